// The fast-path table: filled once from the processor's features, portable rows first, then each instruction set's.
#include "base/fast_paths.h"

#include "base/cpu_features.h"
#include "base/fast_path_rows.h"

#include <atomic>

namespace zel {

namespace {

constexpr uint32_t kLevel5 = kCpuSse | kCpuSse2 | kCpuSse3 | kCpuSsse3 | kCpuSse41;

FastPaths Fill(uint32_t features) {
    FastPaths t{};
    // Every entry works on every target.
    t.copyAndDiffer = classic::CopyAndDifferRow_C;
    t.widen24To32 = classic::Widen24To32Row_C;
    t.segmentHashes32 = classic::SegmentHashes32_C;
    t.yuy2Pair = colour::Yuy2ToI420Pair_C;
    t.uyvyPair = colour::UyvyToI420Pair_C;
    t.bgrx32Pair = colour::Bgrx32ToI420Pair_C;
    t.bgr24PairWide = colour::Bgr24ToI420Pair_C;
    t.i422ChromaAligned = colour::AverageRows_C;
    t.i444ChromaAligned = colour::Quad444ToChroma_C;
    t.i420ToBgraFast = colour::I420ToBgra_C;

    // The 24-bit fast computation's formula is a matter of MMX, whatever
    // runs it.
    if (features & kCpuMmx) t.bgr24PairWide = colour::Bgr24ToI420PairTrunc_C;

#if ZEL_ARCH_X86
    if (features & kCpuSse2) {
        t.copyAndDiffer = classic::CopyAndDifferRow_SSE2;
        t.yuy2Pair = colour::Yuy2ToI420Pair_SSE2;
        t.uyvyPair = colour::UyvyToI420Pair_SSE2;
        t.i422ChromaAligned = colour::AverageRows_SSE2;
        t.i444ChromaAligned = colour::Quad444ToChromaAvg_SSE2;
    }
    if (features & kCpuSsse3) {
        t.widen24To32 = classic::Widen24To32Row_SSSE3;
        t.bgrx32Pair = colour::Bgrx32ToI420Pair_SSSE3;
        if (features & kCpuMmx) t.bgr24PairWide = colour::Bgr24ToI420PairTrunc_SSSE3;
    }
    if ((features & kLevel5) == kLevel5) t.i420ToBgraFast = colour::I420ToBgra_SSE41;
    if (features & kCpuAvx2) {
        t.segmentHashes32 = classic::SegmentHashes32_AVX2;
        // AVX2 rows stand in for the SSSE3 and SSE4.1 ones, never alone.
        if (features & kCpuSsse3) t.bgrx32Pair = colour::Bgrx32ToI420Pair_AVX2;
        if ((features & kLevel5) == kLevel5) t.i420ToBgraFast = colour::I420ToBgra_AVX2;
    }
#endif
    return t;
}

constexpr uint32_t kNotFilled = 0xFFFFFFFFu;

// The table and the feature word it was filled from. g_filler lets one thread
// fill it; a thread that finds it busy uses a table of its own for its call.
FastPaths g_table{};
std::atomic<uint32_t> g_filledFrom{kNotFilled};
std::atomic<bool> g_filler{false};

} // namespace

FastPaths FastPathTable() {
    const uint32_t features = FastPathFeatures();
    if (g_filledFrom.load(std::memory_order_acquire) == features) return g_table;
    const FastPaths fresh = Fill(features);
    bool idle = false;
    if (g_filler.compare_exchange_strong(idle, true, std::memory_order_acquire)) {
        g_filledFrom.store(kNotFilled, std::memory_order_relaxed);
        g_table = fresh;
        g_filledFrom.store(features, std::memory_order_release);
        g_filler.store(false, std::memory_order_release);
    }
    return fresh;
}

} // namespace zel
