// Bounded memory and string helpers: copies that are told their destination's size.
#ifndef ZEL_BASE_ZEL_MEM_H
#define ZEL_BASE_ZEL_MEM_H

#include <cstddef>
#include <cstdint>

namespace zel {

// Result of the bounded helpers: 0 on success, else the reason.
enum BoundedResult { kBoundedOk = 0, kBoundedInvalid = 22 /* EINVAL */, kBoundedRange = 34 /* ERANGE */ };

// Copies count bytes into dst of dstSize bytes. A null source or a count
// larger than dstSize clears all of dst instead and reports the failure.
int memcpy_s(void* dst, size_t dstSize, const void* src, size_t count);
// Fills count bytes of dst (of dstSize bytes) with value; a count larger than
// dstSize fills dstSize bytes and reports the failure.
int memset_s(void* dst, size_t dstSize, int value, size_t count);
// Copies at most count characters of src and a terminator into dst of dstSize
// characters. When they do not fit, dst becomes empty and the call fails.
int strncpy_s(char* dst, size_t dstSize, const char* src, size_t count);
int wcsncpy_s(char16_t* dst, size_t dstSize, const char16_t* src, size_t count);
// Appends at most count characters of src to the terminated text in dst; when
// the result does not fit, dst becomes empty and the call fails.
int wcsncat_s(char16_t* dst, size_t dstSize, const char16_t* src, size_t count);

// Length of a UTF-16 text, without terminator.
size_t u16len(const char16_t* s);

// Copies n bytes to d past the caches where d allows it (16-byte aligned, on
// x86): for a picture the copy's writer does not read back, whose lines then
// need not be read first. StreamFence orders those stores before what follows.
void StreamCopy(uint8_t* d, const uint8_t* s, size_t n);
void StreamFence();

} // namespace zel

#endif // ZEL_BASE_ZEL_MEM_H
