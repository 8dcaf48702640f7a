// Processor features for the fast paths: CPUID, the disable switches and a test mask.
#ifndef ZEL_BASE_CPU_FEATURES_H
#define ZEL_BASE_CPU_FEATURES_H

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#  define ZEL_ARCH_X86 1
#else
#  define ZEL_ARCH_X86 0
#endif

namespace zel {

// Bits of the processor-feature word. MMX, SSE2 and SSSE3 keep the values the
// colour converters have always used; the others are ours.
enum CpuFeature : uint32_t {
    kCpuMmx = 0x8,
    kCpuSse = 0x10,
    kCpuSse2 = 0x40,
    kCpuSse3 = 0x80,
    kCpuSsse3 = 0x400,
    kCpuSse41 = 0x800,
    kCpuSse42 = 0x1000,
    kCpuAvx2 = 0x2000,
};

// Runs the detection now: the feature word from CPUID (0 without CPUID, without
// a basic leaf or without MMX; SSE2 withdrawn on the Intel family 6 models 9,
// 13 and 14), less what ZEL_DISABLE_SIMD, ZEL_DISABLE_SSSE3 and
// ZEL_DISABLE_AVX2 turn off. The test mask is not applied.
uint32_t DetectCpuFeatures();

// The word the fast-path table (base/fast_paths.h) is filled from. The first
// call runs the detection and keeps its result for the rest of the process;
// the test mask applies on every call.
uint32_t FastPathFeatures();

// The I420 converter's processor level, determined anew on every call (one
// CPUID): how many of SSE, SSE2, SSE3, SSSE3, SSE4.1, SSE4.2 leaf 1 reports in
// a row, after the disable switches and the test mask.
int ProcessorLevel();

// Test hooks. The mask is ANDed into what FastPathFeatures and ProcessorLevel
// return (all ones by default); the reset forgets the kept detection so that
// the next call detects again; the count says how often that detection ran.
void SetCpuMaskForTesting(uint32_t mask);
void ResetCpuCacheForTesting();
uint32_t CpuDetectionCountForTesting();

} // namespace zel

#endif // ZEL_BASE_CPU_FEATURES_H
