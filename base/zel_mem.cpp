// Bounded memory and string helpers.
#include "base/zel_mem.h"

#include <cstring>

namespace zel {

int memcpy_s(void* dst, size_t dstSize, const void* src, size_t count) {
    if (!dst) return kBoundedInvalid;
    if (!src || count > dstSize) {
        if (dstSize) std::memset(dst, 0, dstSize);
        return src ? kBoundedRange : kBoundedInvalid;
    }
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

} // namespace zel
