// Test helper for every fast path: variants selected through the test mask, seeds, guarded outputs, byte comparison.
#ifndef ZEL_TESTS_SUPPORT_FAST_PATH_CHECK_H
#define ZEL_TESTS_SUPPORT_FAST_PATH_CHECK_H

#include "base/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace zel::test {

// ---- Variants: which fast paths a run may use, through the test mask. ----

struct Variant {
    const char* name;
    uint32_t mask;  // handed to SetCpuMaskForTesting
    uint32_t needs; // features the processor must have for the variant to exist
};

inline bool CpuHas(uint32_t needs) { return (DetectCpuFeatures() & needs) == needs; }

// A test fixture: the disable switches unset and the detection forgotten
// around each test, whatever the environment the tests were started in; the
// switches and the full mask come back afterwards.
class CpuSwitchesUnset : public ::testing::Test {
protected:
    static constexpr const char* kNames[] = {"ZEL_DISABLE_SIMD", "ZEL_DISABLE_SSSE3", "ZEL_DISABLE_AVX2"};
    void SetUp() override {
        for (const char* name : kNames) {
            const char* v = std::getenv(name);
            saved_.push_back(v ? std::string(v) : std::string("\x01unset"));
            unsetenv(name);
        }
        ResetCpuCacheForTesting();
    }
    void TearDown() override {
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i] == "\x01unset")
                unsetenv(kNames[i]);
            else
                setenv(kNames[i], saved_[i].c_str(), 1);
        }
        SetCpuMaskForTesting(~0u);
        ResetCpuCacheForTesting();
    }
    std::vector<std::string> saved_;
};

// Sets the mask for the life of the object.
class ScopedMask {
public:
    explicit ScopedMask(uint32_t mask) { SetCpuMaskForTesting(mask); }
    ~ScopedMask() { SetCpuMaskForTesting(~0u); }
    ScopedMask(const ScopedMask&) = delete;
    ScopedMask& operator=(const ScopedMask&) = delete;
};

// The seed of a randomised test: ZEL_TEST_SEED when set, else a fresh one;
// printed either way so that a failure can be replayed.
inline uint32_t TestSeed(const char* test) {
    uint32_t seed;
    if (const char* s = std::getenv("ZEL_TEST_SEED"))
        seed = static_cast<uint32_t>(std::strtoul(s, nullptr, 0));
    else
        seed = std::random_device{}();
    std::printf("[ seed     ] %s: ZEL_TEST_SEED=%u\n", test, seed);
    return seed;
}

// ---- Guarded output buffers and byte comparison. ----

constexpr size_t kGuard = 64;

// A buffer of `size` bytes with kGuard bytes on each side, all filled from the
// pattern generator; the copy tells whether anything outside was touched.
struct Guarded {
    std::vector<uint8_t> bytes;
    explicit Guarded(size_t size, uint32_t pattern) : bytes(size + 2 * kGuard) {
        std::mt19937 rng(pattern);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    }
    uint8_t* data() { return bytes.data() + kGuard; }
};

inline std::string HexRow(const uint8_t* p, size_t from, size_t to, size_t mark) {
    std::string s;
    char buf[8];
    for (size_t i = from; i < to; ++i) {
        std::snprintf(buf, sizeof buf, i == mark ? "[%02x]" : " %02x ", p[i]);
        s += buf;
    }
    return s;
}

// Byte-for-byte comparison; on a mismatch, where it is (by the describer) and
// both sides in hex around it.
inline ::testing::AssertionResult SameBytes(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual,
                                            const std::function<std::string(size_t)>& where) {
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << "sizes differ: " << expected.size() << " vs " << actual.size();
    size_t first = expected.size(), count = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        if (expected[i] != actual[i]) {
            if (first == expected.size()) first = i;
            ++count;
        }
    if (count == 0) return ::testing::AssertionSuccess();
    const size_t from = first >= 8 ? first - 8 : 0;
    const size_t to = first + 8 < expected.size() ? first + 8 : expected.size();
    return ::testing::AssertionFailure() << count << " bytes differ, first at " << where(first) << "\n  expected:"
                                         << HexRow(expected.data(), from, to, first)
                                         << "\n  actual:  " << HexRow(actual.data(), from, to, first);
}

} // namespace zel::test

#endif // ZEL_TESTS_SUPPORT_FAST_PATH_CHECK_H
