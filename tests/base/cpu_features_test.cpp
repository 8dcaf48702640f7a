// Processor features of the fast paths: CPUID, the level, the disable switches, the one detection and the test mask.
#include "base/cpu_features.h"
#include "colour/zel_colorspace.h"
#include "tests/support/fast_path_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace zel::test {
namespace {

using CpuSwitches = CpuSwitchesUnset;

#if ZEL_ARCH_X86
TEST_F(CpuSwitches, FeatureWordAgreesWithTheCompiler) {
    __builtin_cpu_init();
    const uint32_t word = DetectCpuFeatures();
    // The double negation makes both sides true or false: the builtin and the mask return some
    // non-zero number, not necessarily 1.
    EXPECT_EQ(!!__builtin_cpu_supports("mmx"), !!(word & kCpuMmx));
    EXPECT_EQ(!!__builtin_cpu_supports("sse2"), !!(word & kCpuSse2));
    EXPECT_EQ(!!__builtin_cpu_supports("ssse3"), !!(word & kCpuSsse3));
    EXPECT_EQ(!!__builtin_cpu_supports("sse4.1"), !!(word & kCpuSse41));
    EXPECT_EQ(!!__builtin_cpu_supports("avx2"), !!(word & kCpuAvx2));
    const bool inOrder[] = {!!__builtin_cpu_supports("sse"),   !!__builtin_cpu_supports("sse2"),
                            !!__builtin_cpu_supports("sse3"),  !!__builtin_cpu_supports("ssse3"),
                            !!__builtin_cpu_supports("sse4.1"), !!__builtin_cpu_supports("sse4.2")};
    // Counts from the front and stops at the first gap, so a later feature does not raise the
    // level when an earlier one is absent.
    int level = 0;
    while (level < 6 && inOrder[level]) ++level;
    EXPECT_EQ(level, ProcessorLevel());
}
#endif

TEST_F(CpuSwitches, LevelCountsFeaturesUpToTheFirstMissing) {
    // The processor may lack some features itself, so its own level caps the expected one and the
    // test also holds on older machines.
    const int full = ProcessorLevel();
    struct {
        uint32_t cleared;
        int level;
    } rows[] = {{kCpuSse, 0}, {kCpuSse2, 1}, {kCpuSse3, 2}, {kCpuSsse3, 3}, {kCpuSse41, 4}, {kCpuSse42, 5}, {0, 6}};
    for (const auto& row : rows) {
        // Only one bit is cleared. Without SSSE3, for example, the level is 3 although the bits
        // for SSE4.1 and SSE4.2 may still be set.
        ScopedMask mask(~row.cleared);
        EXPECT_EQ(row.level < full ? row.level : full, ProcessorLevel()) << "without " << std::hex << row.cleared;
    }
}

TEST_F(CpuSwitches, DisableSwitchesTurnFeaturesOff) {
    const uint32_t word = DetectCpuFeatures();
    setenv("ZEL_DISABLE_AVX2", "1", 1);
    EXPECT_EQ(word & ~static_cast<uint32_t>(kCpuAvx2), DetectCpuFeatures());
    // The switches add up, so AVX2 stays off here. "yes" works as well as "1".
    setenv("ZEL_DISABLE_SSSE3", "yes", 1);
    EXPECT_EQ(word & ~static_cast<uint32_t>(kCpuAvx2 | kCpuSsse3), DetectCpuFeatures());
    // SSSE3 is the fourth step, so without it the level cannot pass 3.
    EXPECT_LE(ProcessorLevel(), 3);
    setenv("ZEL_DISABLE_SIMD", "1", 1);
    EXPECT_EQ(0u, DetectCpuFeatures());
    EXPECT_EQ(0, ProcessorLevel());
    // "0" and an empty value leave things on.
    for (const char* off : {"0", ""}) {
        for (const char* name : kNames) setenv(name, off, 1);
        EXPECT_EQ(word, DetectCpuFeatures()) << "value '" << off << "'";
    }
}

// Code 12 on one picture, and which of its two formulas the luma followed.
enum class Formula { kFast, kPortable };
// The result on a white picture tells which path ran, without any hook into the converter. Of the
// 48 bytes in dst, 16 * 2 * 3 / 2, only the first luma byte is looked at.
Formula BgrxFormula() {
    const int w = 16, h = 2;
    std::vector<uint8_t> src(4 * w * h, 255), dst(w * h * 3 / 2, 0);
    zel_colorspace_convert_to_i420(ZEL_CS_FORMAT_BGRX32, src.data(), dst.data(), w, h, w, w);
    return dst[0] == 237 ? Formula::kFast : Formula::kPortable; // white: 237 fast, 235 portable
}

TEST_F(CpuSwitches, FeaturesAreDetectedOnFirstUseAndKeptForEveryFastPath) {
    if (!CpuHas(kCpuSsse3)) GTEST_SKIP() << "no SSSE3";
    // The CpuHas call above does not count as a detection, since the counter is still 0 here.
    EXPECT_EQ(0u, CpuDetectionCountForTesting());
    EXPECT_EQ(Formula::kFast, BgrxFormula());
    EXPECT_EQ(Formula::kFast, BgrxFormula());
    EXPECT_EQ(1u, CpuDetectionCountForTesting()) << "one detection for the 32-bit path";
    // A switch set later does not reach the kept features...
    setenv("ZEL_DISABLE_SSSE3", "1", 1);
    EXPECT_EQ(Formula::kFast, BgrxFormula());
    // ...but a process that starts with it (here: a detection forgotten) does.
    ResetCpuCacheForTesting();
    EXPECT_EQ(Formula::kPortable, BgrxFormula());
    // The other fast computations, and the level, use the same detection.
    std::vector<uint8_t> src(64, 1), dst(64, 0);
    zel_colorspace_convert_to_i420(ZEL_CS_FORMAT_YUY2, src.data(), dst.data(), 4, 2, 4, 4);
    colorspace_convert_from_i420(src.data(), dst.data(), 2, 2);
    // The reset also cleared the counter. One detection has therefore served the BGRX conversion
    // after it and the two conversions here.
    EXPECT_EQ(1u, CpuDetectionCountForTesting());
}

TEST_F(CpuSwitches, TheLevelFollowsTheSwitchesAtOnce) {
    const int before = ProcessorLevel();
    setenv("ZEL_DISABLE_SIMD", "1", 1);
    // The level reads the switches on each call and is not kept, unlike the features used by the
    // fast paths.
    EXPECT_EQ(0, ProcessorLevel());
    unsetenv("ZEL_DISABLE_SIMD");
    EXPECT_EQ(before, ProcessorLevel());
}

TEST_F(CpuSwitches, TheMaskAppliesToCachedFlagsToo) {
    if (!CpuHas(kCpuSsse3)) GTEST_SKIP() << "no SSSE3";
    EXPECT_EQ(Formula::kFast, BgrxFormula());
    {
        // The mask is applied when a feature is asked for, on top of the kept flags. Lifting it
        // brings the fast path back without a new detection.
        ScopedMask mask(~static_cast<uint32_t>(kCpuSsse3));
        EXPECT_EQ(Formula::kPortable, BgrxFormula());
    }
    EXPECT_EQ(Formula::kFast, BgrxFormula());
}

TEST_F(CpuSwitches, ConcurrentFirstCallsAgree) {
    std::vector<Formula> seen(4);
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and the results are read after the joins, so the
    // vector needs no lock.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = BgrxFormula(); });
    for (std::thread& t : threads) t.join();
    for (Formula f : seen) EXPECT_EQ(CpuHas(kCpuSsse3) ? Formula::kFast : Formula::kPortable, f);
}

} // namespace
} // namespace zel::test
