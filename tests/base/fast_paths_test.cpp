// The fast-path table: portable rows first, then each instruction set's rows as the processor, switches and mask allow.
#include "base/fast_path_rows.h"
#include "base/fast_paths.h"
#include "tests/support/fast_path_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace zel::test {
namespace {

using namespace ::zel::classic;
using namespace ::zel::colour;

// What every entry of the table must be for a feature word.
FastPaths Expected(uint32_t f) {
    // The initialiser is positional, so these ten names must follow the order in which FastPaths
    // declares its entries; a swap between two entries of one function type would still compile.
    FastPaths t{CopyAndDifferRow_C,  Widen24To32Row_C,   SegmentHashes32_C, Yuy2ToI420Pair_C,
                UyvyToI420Pair_C,    Bgrx32ToI420Pair_C, Bgr24ToI420Pair_C, AverageRows_C,
                Quad444ToChroma_C,   I420ToBgra_C};
    // The MMX bit changes one entry even outside the x86 block: it swaps one portable row for
    // another, so a mask of kCpuMmx alone does not give the same table as mask 0.
    if (f & kCpuMmx) t.bgr24PairWide = Bgr24ToI420PairTrunc_C;
#if ZEL_ARCH_X86
    // All five bits must be present. With SSSE3 masked off, the SSE4.1 and AVX2 bits may still be
    // set, yet i420ToBgraFast stays I420ToBgra_C.
    const uint32_t level5 = kCpuSse | kCpuSse2 | kCpuSse3 | kCpuSsse3 | kCpuSse41;
    if (f & kCpuSse2) {
        t.copyAndDiffer = CopyAndDifferRow_SSE2;
        t.yuy2Pair = Yuy2ToI420Pair_SSE2;
        t.uyvyPair = UyvyToI420Pair_SSE2;
        t.i422ChromaAligned = AverageRows_SSE2;
        t.i444ChromaAligned = Quad444ToChromaAvg_SSE2;
    }
    if (f & kCpuSsse3) {
        t.widen24To32 = Widen24To32Row_SSSE3;
        // AVX2 counts here only together with SSSE3, whereas segmentHashes32 below asks for AVX2
        // alone. Clearing kCpuSsse3 therefore takes this entry back to C but leaves the AVX2
        // hashes in place.
        t.bgrx32Pair = (f & kCpuAvx2) ? Bgrx32ToI420Pair_AVX2 : Bgrx32ToI420Pair_SSSE3;
        if (f & kCpuMmx) t.bgr24PairWide = Bgr24ToI420PairTrunc_SSSE3;
    }
    if ((f & level5) == level5) t.i420ToBgraFast = (f & kCpuAvx2) ? I420ToBgra_AVX2 : I420ToBgra_SSE41;
    if (f & kCpuAvx2) t.segmentHashes32 = SegmentHashes32_AVX2;
#endif
    return t;
}

// Compares function pointers entry by entry and goes on after a mismatch, so one run shows each
// wrong row. An entry added to FastPaths goes unchecked until it gets a line here.
void ExpectTable(const FastPaths& want, const FastPaths& got, const std::string& what) {
    EXPECT_EQ(want.copyAndDiffer, got.copyAndDiffer) << what;
    EXPECT_EQ(want.widen24To32, got.widen24To32) << what;
    EXPECT_EQ(want.segmentHashes32, got.segmentHashes32) << what;
    EXPECT_EQ(want.yuy2Pair, got.yuy2Pair) << what;
    EXPECT_EQ(want.uyvyPair, got.uyvyPair) << what;
    EXPECT_EQ(want.bgrx32Pair, got.bgrx32Pair) << what;
    EXPECT_EQ(want.bgr24PairWide, got.bgr24PairWide) << what;
    EXPECT_EQ(want.i422ChromaAligned, got.i422ChromaAligned) << what;
    EXPECT_EQ(want.i444ChromaAligned, got.i444ChromaAligned) << what;
    EXPECT_EQ(want.i420ToBgraFast, got.i420ToBgraFast) << what;
}

using FastPathTableTest = CpuSwitchesUnset;

TEST_F(FastPathTableTest, WithoutFeaturesEveryEntryIsPortable) {
    ScopedMask none(0);
    ExpectTable(Expected(0), FastPathTable(), "mask 0");
}

// The mask reaches every entry, at once and in both directions.
TEST_F(FastPathTableTest, TheMaskChoosesAmongTheRowsTheProcessorHas) {
    const uint32_t word = DetectCpuFeatures();
    // The list starts and ends with all bits set, so the table must shrink and then grow back.
    // Each mask is combined with the detected word, which lets the test run on a processor that
    // lacks some of the features.
    const uint32_t masks[] = {~0u,
                              0,
                              kCpuMmx,
                              kCpuMmx | kCpuSse | kCpuSse2 | kCpuSse3,
                              ~static_cast<uint32_t>(kCpuAvx2),
                              ~static_cast<uint32_t>(kCpuSse41),
                              ~static_cast<uint32_t>(kCpuSsse3),
                              ~static_cast<uint32_t>(kCpuMmx),
                              ~0u};
    for (uint32_t mask : masks) {
        ScopedMask scoped(mask);
        ExpectTable(Expected(word & mask), FastPathTable(), "mask " + std::to_string(mask));
    }
    EXPECT_EQ(1u, CpuDetectionCountForTesting()) << "a mask refills the table without detecting again";
}

TEST_F(FastPathTableTest, SwitchesTurnRowsOffForTheWholeProcess) {
    struct Row {
        const char* name;
        // The feature bits the switch takes away; ~0u takes them all, so that row expects the same
        // table as Expected(0).
        uint32_t cleared;
    } rows[] = {{"ZEL_DISABLE_SIMD", ~0u}, {"ZEL_DISABLE_SSSE3", kCpuSsse3}, {"ZEL_DISABLE_AVX2", kCpuAvx2}};
    const uint32_t word = DetectCpuFeatures();
    for (const Row& r : rows) {
        setenv(r.name, "1", 1);
        ResetCpuCacheForTesting();  // as a process started with the switch
        const FastPaths table = FastPathTable();
        ExpectTable(Expected(word & ~r.cleared), table, r.name);
        // The classic rows are reached as the colour ones are.
        if (r.cleared == ~0u) {
            // Named outright, so that this check does not rest on Expected.
            EXPECT_EQ(table.copyAndDiffer, CopyAndDifferRow_C);
            EXPECT_EQ(table.widen24To32, Widen24To32Row_C);
        }
        unsetenv(r.name);
        // Set later, a switch leaves the table as it was filled.
        ResetCpuCacheForTesting();
        const FastPaths before = FastPathTable();
        setenv(r.name, "1", 1);
        ExpectTable(before, FastPathTable(), std::string(r.name) + " set after the first call");
        unsetenv(r.name);
    }
}

TEST_F(FastPathTableTest, ConcurrentFirstCallsFillTheSameTable) {
    // Sized before the threads start, so no element moves and each thread writes only its own. The
    // joins order those writes before the comparisons, and this body asks for the processor's
    // features only afterwards.
    std::vector<FastPaths> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = FastPathTable(); });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < seen.size(); ++i)
        ExpectTable(Expected(DetectCpuFeatures()), seen[i], "thread " + std::to_string(i));
}

} // namespace
} // namespace zel::test
