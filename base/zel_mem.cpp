// Bounded memory and string helpers.
#include "base/zel_mem.h"

#include "base/cpu_features.h"

#include <cstring>
#if ZEL_ARCH_X86
#include <emmintrin.h>
#endif

namespace zel {

// Bounded copies and fills check the destination and its size before they write, and report
// failure through a result code. The string copies share one template for both character widths,
// which measures the source first so that nothing is written until the fit is known. The streaming
// copy stands apart: it has no size check and leaves its fence to the caller.
int memcpy_s(void* dst, size_t dstSize, const void* src, size_t count) {
    if (!dst) return kBoundedInvalid;
    if (!src || count > dstSize) {
        if (dstSize) std::memset(dst, 0, dstSize);
        return src ? kBoundedRange : kBoundedInvalid;
    }
    // memmove lets source and destination overlap.
    if (count) std::memmove(dst, src, count);
    return kBoundedOk;
}

int memset_s(void* dst, size_t dstSize, int value, size_t count) {
    if (!dst) return kBoundedInvalid;
    size_t n = count > dstSize ? dstSize : count;
    if (n) std::memset(dst, value, n);
    return count > dstSize ? kBoundedRange : kBoundedOk;
}

namespace {

template <typename Ch>
size_t BoundedLen(const Ch* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

template <typename Ch>
int CopyN(Ch* dst, size_t dstSize, const Ch* src, size_t count) {
    if (!dst || dstSize == 0) return kBoundedInvalid;
    if (!src) { dst[0] = 0; return kBoundedInvalid; }
    size_t n = BoundedLen(src, count);
    // Equality fails too, since the terminator needs a place: with dstSize 4, "abc" fits but
    // "abcd" does not.
    if (n >= dstSize) { dst[0] = 0; return kBoundedRange; }
    std::memcpy(dst, src, n * sizeof(Ch));
    dst[n] = 0;
    return kBoundedOk;
}

} // namespace

int strncpy_s(char* dst, size_t dstSize, const char* src, size_t count) { return CopyN(dst, dstSize, src, count); }

int wcsncpy_s(char16_t* dst, size_t dstSize, const char16_t* src, size_t count) {
    return CopyN(dst, dstSize, src, count);
}

int wcsncat_s(char16_t* dst, size_t dstSize, const char16_t* src, size_t count) {
    if (!dst || dstSize == 0) return kBoundedInvalid;
    // The scan stops at dstSize, so an unterminated dst is not read past its end.
    size_t have = BoundedLen(dst, dstSize);
    if (have == dstSize) { dst[0] = 0; return kBoundedInvalid; }  // not terminated within its size
    if (!src) { dst[0] = 0; return kBoundedInvalid; }
    size_t n = BoundedLen(src, count);
    if (have + n >= dstSize) { dst[0] = 0; return kBoundedRange; }
    std::memcpy(dst + have, src, n * sizeof(char16_t));
    dst[have + n] = 0;
    return kBoundedOk;
}

size_t u16len(const char16_t* s) {
    size_t n = 0;
    if (s) while (s[n]) ++n;
    return n;
}

void StreamCopy(uint8_t* d, const uint8_t* s, size_t n) {
#if ZEL_ARCH_X86
    // Streaming stores fault on an address that is not 16-byte aligned; the source may have any
    // alignment.
    if ((reinterpret_cast<uintptr_t>(d) & 15) == 0) {
        size_t i = 0;
        for (; i + 64 <= n; i += 64)
            for (size_t k = 0; k < 64; k += 16)
                _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + k),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + k)));
        for (; i + 16 <= n; i += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
        // For n = 100, one 64-byte block and two 16-byte steps leave 4 bytes for this copy.
        std::memcpy(d + i, s + i, n - i);
        return;
    }
#endif
    std::memcpy(d, s, n);
}

void StreamFence() {
#if ZEL_ARCH_X86
    // Streaming stores are weakly ordered, so one fence after a run of copies is needed before
    // another thread is told the data is ready.
    _mm_sfence();
#endif
}

} // namespace zel
