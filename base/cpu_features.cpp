// Processor feature detection for the fast paths, over the compiler's CPUID intrinsics.
#include "base/cpu_features.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if ZEL_ARCH_X86
#  if defined(_MSC_VER) && !defined(__clang__)
#    include <intrin.h>
#  else
#    include <cpuid.h>
#  endif
#endif

namespace zel {

namespace {

// What one pass over the identification instruction found.
struct CpuIdentity {
    uint32_t maxLeaf = 0;
    char vendor[13] = {};
    uint32_t leaf1Eax = 0, leaf1Ecx = 0, leaf1Edx = 0;
    uint32_t leaf7Ebx = 0;
    uint64_t xcr0 = 0;
};

#if ZEL_ARCH_X86
void Cpuid(uint32_t leaf, uint32_t sub, uint32_t regs[4]) {
#  if defined(_MSC_VER) && !defined(__clang__)
    int r[4];
    __cpuidex(r, static_cast<int>(leaf), static_cast<int>(sub));
    for (int i = 0; i < 4; ++i) regs[i] = static_cast<uint32_t>(r[i]);
#  else
    __cpuid_count(leaf, sub, regs[0], regs[1], regs[2], regs[3]);
#  endif
}

uint64_t ReadXcr0() {
#  if defined(_MSC_VER) && !defined(__clang__)
    return _xgetbv(0);
#  else
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
#  endif
}
#endif

CpuIdentity Identify() {
    CpuIdentity id;
#if ZEL_ARCH_X86
#  if defined(_MSC_VER) && !defined(__clang__)
    uint32_t regs[4];
    Cpuid(0, 0, regs);
    id.maxLeaf = regs[0];
#  else
    // 0 both when there is no CPUID (flag bit 21 does not toggle) and when the
    // highest basic leaf is 0.
    id.maxLeaf = __get_cpuid_max(0, nullptr);
    uint32_t regs[4] = {};
    if (id.maxLeaf != 0) Cpuid(0, 0, regs);
#  endif
    if (id.maxLeaf == 0) return id;
    std::memcpy(id.vendor + 0, &regs[1], 4);
    std::memcpy(id.vendor + 4, &regs[3], 4);
    std::memcpy(id.vendor + 8, &regs[2], 4);
    Cpuid(1, 0, regs);
    id.leaf1Eax = regs[0];
    id.leaf1Ecx = regs[2];
    id.leaf1Edx = regs[3];
    if (id.maxLeaf >= 7) {
        Cpuid(7, 0, regs);
        id.leaf7Ebx = regs[1];
    }
    const bool osxsave = (id.leaf1Ecx >> 27) & 1;
    if (osxsave) id.xcr0 = ReadXcr0();
#endif
    return id;
}

bool EnvSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// The switches a user chasing a bug sets; read whenever flags are computed.
uint32_t ApplyDisableSwitches(uint32_t word) {
    if (EnvSet("ZEL_DISABLE_SIMD")) return 0;
    if (EnvSet("ZEL_DISABLE_SSSE3")) word &= ~static_cast<uint32_t>(kCpuSsse3);
    if (EnvSet("ZEL_DISABLE_AVX2")) word &= ~static_cast<uint32_t>(kCpuAvx2);
    return word;
}

// SSE to SSE4.2 as leaf 1 reports them.
uint32_t SseFeatures(const CpuIdentity& id) {
    if (id.maxLeaf == 0) return 0;
    const uint32_t edx = id.leaf1Edx, ecx = id.leaf1Ecx;
    uint32_t bits = 0;
    if ((edx >> 25) & 1) bits |= kCpuSse;
    if ((edx >> 26) & 1) bits |= kCpuSse2;
    if ((ecx >> 0) & 1) bits |= kCpuSse3;
    if ((ecx >> 9) & 1) bits |= kCpuSsse3;
    if ((ecx >> 19) & 1) bits |= kCpuSse41;
    if ((ecx >> 20) & 1) bits |= kCpuSse42;
    return bits;
}

uint32_t FeatureWord(const CpuIdentity& id) {
    if (id.maxLeaf == 0) return 0;
    const uint32_t ecx = id.leaf1Ecx;
    if (!((id.leaf1Edx >> 23) & 1)) return 0; // no MMX: nothing else is used either
    uint32_t word = kCpuMmx | SseFeatures(id);
    // AVX2 also needs the system to save the YMM registers.
    const bool avx = (ecx >> 28) & 1;
    if (avx && (id.xcr0 & 6) == 6 && ((id.leaf7Ebx >> 5) & 1)) word |= kCpuAvx2;

    if (std::strcmp(id.vendor, "GenuineIntel") == 0) {
        const uint32_t family = ((id.leaf1Eax >> 8) & 0xF) + ((id.leaf1Eax >> 20) & 0xFF);
        const uint32_t model = ((id.leaf1Eax >> 4) & 0xF) + 16 * ((id.leaf1Eax >> 16) & 0xF);
        if (family == 6 && (model == 9 || model == 13 || model == 14)) word &= ~static_cast<uint32_t>(kCpuSse2);
    }
    return word;
}

constexpr uint32_t kUnknown = 0x80000000u;
// Beside the feature word: whether CPUID has a leaf 1 at all.
constexpr uint32_t kHasLeaf1 = 0x40000000u;

std::atomic<uint32_t> g_testMask{~0u};
std::atomic<uint32_t> g_detections{0};
// The feature word after the switches, detected on first use. A plain relaxed
// word: two threads detecting at once store the same value.
std::atomic<uint32_t> g_kept{kUnknown};

uint32_t KeptDetection() {
    uint32_t kept = g_kept.load(std::memory_order_relaxed);
    if (kept == kUnknown) {
        g_detections.fetch_add(1, std::memory_order_relaxed);
        const CpuIdentity id = Identify();
        kept = ApplyDisableSwitches(FeatureWord(id)) | (id.maxLeaf >= 1 ? kHasLeaf1 : 0);
        g_kept.store(kept, std::memory_order_relaxed);
    }
    return kept;
}

} // namespace

uint32_t DetectCpuFeatures() {
    return ApplyDisableSwitches(FeatureWord(Identify()));
}

uint32_t FastPathFeatures() {
    return KeptDetection() & ~kHasLeaf1 & g_testMask.load(std::memory_order_relaxed);
}

int ProcessorLevel() {
    // Whether there is a leaf 1 is known from the kept detection; the level
    // itself costs one CPUID a call.
    const uint32_t kept = KeptDetection();
    const uint32_t mask = g_testMask.load(std::memory_order_relaxed);
    CpuIdentity id;
#if ZEL_ARCH_X86
    if (kept & kHasLeaf1) {
        uint32_t regs[4];
        Cpuid(1, 0, regs);
        id.maxLeaf = 1;
        id.leaf1Ecx = regs[2];
        id.leaf1Edx = regs[3];
    }
#endif
    // The level reads leaf 1 as it stands: unlike the feature word it has no
    // MMX or vendor rule.
    const uint32_t present = ApplyDisableSwitches(SseFeatures(id)) & mask;
    static constexpr uint32_t kOrder[] = {kCpuSse, kCpuSse2, kCpuSse3, kCpuSsse3, kCpuSse41, kCpuSse42};
    int level = 0;
    while (level < 6 && (present & kOrder[level])) ++level;
    return level;
}

void SetCpuMaskForTesting(uint32_t mask) { g_testMask.store(mask, std::memory_order_relaxed); }

void ResetCpuCacheForTesting() {
    g_kept.store(kUnknown, std::memory_order_relaxed);
    g_detections.store(0, std::memory_order_relaxed);
}

uint32_t CpuDetectionCountForTesting() { return g_detections.load(std::memory_order_relaxed); }

} // namespace zel
