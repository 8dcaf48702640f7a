// The classic codec's fast rows against their portable twins: seeded random rows, guarded outputs, byte for byte.
#include "base/fast_path_rows.h"
#include "base/fast_paths.h"
#include "tests/support/fast_path_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zel::test {
namespace {

using namespace ::zel::classic;

// The variants of the classic rows this processor has, through the test mask.
std::vector<Variant> ClassicVariants() {
    const std::vector<Variant> all = {
        {"portable", 0, 0},
        {"sse2", kCpuMmx | kCpuSse | kCpuSse2 | kCpuSse3, kCpuSse2},
        {"ssse3", ~0u & ~static_cast<uint32_t>(kCpuAvx2), kCpuSse2 | kCpuSsse3},
        {"avx2", ~0u, kCpuAvx2},
    };
    std::vector<Variant> out;
    for (const Variant& v : all)
        if (CpuHas(v.needs)) out.push_back(v);
    return out;
}

// Every length up to three of the copy's 64-byte steps and a bit, then rows of
// real screens at 16, 24 and 32 bits, none of them a whole number of steps.
std::vector<size_t> CopyLengths() {
    std::vector<size_t> n;
    for (size_t i = 1; i <= 200; ++i) n.push_back(i);
    for (size_t i : {1366u * 2, 1366u * 3, 1921u * 4, 3840u * 3 + 2, 15360u * 4 + 12}) n.push_back(i);
    return n;
}

std::string Where(size_t at, size_t n) {
    const ptrdiff_t off = static_cast<ptrdiff_t>(at) - static_cast<ptrdiff_t>(kGuard);
    if (off < 0 || off >= static_cast<ptrdiff_t>(n))
        return "guard byte " + std::to_string(off < 0 ? off : off - static_cast<ptrdiff_t>(n));
    return "byte " + std::to_string(off);
}

TEST(ClassicChecker, CopyAndDifferMatchesThePortableRow) {
    std::mt19937 rng(TestSeed("CopyAndDifferMatchesThePortableRow"));
    const std::vector<Variant> variants = ClassicVariants();
    ASSERT_STREQ("portable", variants[0].name);
    for (const Variant& var : variants) {
        CopyAndDifferRowFn row;
        {
            ScopedMask mask(var.mask);
            row = FastPathTable().copyAndDiffer;
        }
        if (var.mask != 0) {
            EXPECT_NE(row, CopyAndDifferRow_C) << var.name << " must reach the fast row";
        }
        for (size_t n : CopyLengths()) {
            // Exactly n bytes of source and reference: a read past them is ASan's.
            std::vector<uint8_t> src(n);
            for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
            // The same row, one byte changed (in the vector steps or the tail), or many.
            for (int kind = 0; kind < 4; ++kind) {
                std::vector<uint8_t> ref = src;
                if (kind == 1) ref[rng() % n] ^= static_cast<uint8_t>(1 + rng() % 255);
                if (kind == 2) ref[n - 1] ^= 0x80;
                if (kind == 3)
                    for (uint8_t& b : ref) b = static_cast<uint8_t>(rng());
                const bool differs = ref != src;
                const uint32_t fill = rng();
                for (uint32_t pattern : {fill, ~fill}) {
                    Guarded expected(n, pattern), actual(n, pattern);
                    const bool want = CopyAndDifferRow_C(expected.data(), src.data(), ref.data(), n);
                    const bool got = row(actual.data(), src.data(), ref.data(), n);
                    EXPECT_EQ(want, got) << var.name << " length " << n << " kind " << kind;
                    EXPECT_EQ(differs, want) << "portable row, length " << n << " kind " << kind;
                    EXPECT_TRUE(std::equal(src.begin(), src.end(), expected.data())) << "the portable row copies";
                    EXPECT_TRUE(SameBytes(expected.bytes, actual.bytes, [n](size_t at) { return Where(at, n); }))
                        << var.name << " length " << n << " kind " << kind;
                    if (HasFailure()) return;
                }
            }
        }
    }
}

TEST(ClassicChecker, Widen24To32MatchesThePortableRow) {
    std::mt19937 rng(TestSeed("Widen24To32MatchesThePortableRow"));
    const std::vector<Variant> variants = ClassicVariants();
    std::vector<uint32_t> widths;
    for (uint32_t w = 1; w <= 67; ++w) widths.push_back(w);
    for (uint32_t w : {255u, 1366u, 1921u, 3841u}) widths.push_back(w);
    for (const Variant& var : variants) {
        Widen24To32RowFn row;
        {
            ScopedMask mask(var.mask);
            row = FastPathTable().widen24To32;
        }
        if (var.mask & kCpuSsse3) {
            EXPECT_NE(row, Widen24To32Row_C) << var.name << " must reach the fast row";
        }
        for (uint32_t n : widths) {
            // Exactly the row's 3n bytes: the vector row must stop its 16-byte loads in time.
            std::vector<uint8_t> src(3 * size_t{n});
            for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
            const size_t out = 4 * size_t{n};
            const uint32_t fill = rng();
            for (uint32_t pattern : {fill, ~fill}) {
                Guarded expected(out, pattern), actual(out, pattern);
                Widen24To32Row_C(expected.data(), src.data(), n);
                row(actual.data(), src.data(), n);
                for (uint32_t x = 0; x < n; ++x) {
                    const uint8_t* p = expected.data() + 4 * size_t{x};
                    const uint8_t* s = src.data() + 3 * size_t{x};
                    ASSERT_TRUE(p[0] == s[0] && p[1] == s[1] && p[2] == s[2] && p[3] == 0xFF)
                        << "portable row, pixel " << x << " of " << n;
                }
                ASSERT_TRUE(SameBytes(expected.bytes, actual.bytes, [out](size_t at) { return Where(at, out); }))
                    << var.name << " width " << n;
            }
        }
    }
}

// The segment hashes of the scroll detection: the same 32-bit sums whatever
// the row, over rows of random pixels and of few colours (what screens hold),
// a row count that is no multiple of a step, and a stride with a gap.
TEST(ClassicChecker, SegmentHashesMatchThePortableRow) {
    std::mt19937 rng(TestSeed("SegmentHashesMatchThePortableRow"));
    const std::vector<Variant> variants = ClassicVariants();
    uint32_t weights[32];
    uint32_t p = 1;
    for (int i = 31; i >= 0; --i, p *= 0x9E3779B1u) weights[i] = p;
    for (const Variant& var : variants) {
        SegmentHashesFn row;
        {
            ScopedMask mask(var.mask);
            row = FastPathTable().segmentHashes32;
        }
        if (var.mask & kCpuAvx2) {
            EXPECT_NE(row, SegmentHashes32_C) << var.name << " must reach the fast row";
        }
        for (uint32_t rows : {1u, 2u, 7u, 33u}) {
            for (size_t stride : {size_t{128}, size_t{7680 + 4}}) {
                // Exactly what the rows span: a read past the last segment is ASan's.
                std::vector<uint8_t> src(stride * (rows - 1) + 128);
                const bool few = rng() % 2 == 0;
                for (uint8_t& b : src) b = static_cast<uint8_t>(few ? (rng() % 3) * 0x55 : rng());
                const size_t out = sizeof(uint32_t) * rows;
                const uint32_t fill = rng();
                Guarded expected(out, fill), actual(out, fill);
                SegmentHashes32_C(src.data(), stride, rows, weights, reinterpret_cast<uint32_t*>(expected.data()));
                row(src.data(), stride, rows, weights, reinterpret_cast<uint32_t*>(actual.data()));
                // The portable row is the definition: sum of pixel times weight.
                uint32_t first = 0;
                for (uint32_t i = 0; i < 32; ++i) {
                    uint32_t v;
                    std::memcpy(&v, src.data() + 4 * i, 4);
                    first += v * weights[i];
                }
                uint32_t got = 0;
                std::memcpy(&got, expected.data(), 4);
                ASSERT_EQ(first, got) << "portable row";
                ASSERT_TRUE(SameBytes(expected.bytes, actual.bytes, [out](size_t at) { return Where(at, out); }))
                    << var.name << " rows " << rows << " stride " << stride;
            }
        }
    }
}

} // namespace
} // namespace zel::test
