// Operating-system services the library needs, behind one small interface.
#ifndef ZEL_PLATFORM_OS_H
#define ZEL_PLATFORM_OS_H

#include <cstddef>

namespace zel::os {

// Code pages, as the Windows text conversion calls number them.
constexpr unsigned kCodePageAnsi = 0;      // the process's own narrow charset
constexpr unsigned kCodePageUtf8 = 65001;

// Narrow text of srcLen bytes to UTF-16. With dst null, returns the units the
// result needs; else writes at most dstLen units and returns how many, or 0
// when they do not fit. No terminator is added. Malformed input becomes U+FFFD;
// nothing past srcLen is read. Returns 0 for an unknown code page.
int MultiByteToUtf16(unsigned codePage, const char* src, int srcLen, char16_t* dst, int dstLen);

// UTF-16 text of srcLen units to narrow text, with the same conventions.
// Unpaired surrogates become U+FFFD.
int Utf16ToMultiByte(unsigned codePage, const char16_t* src, int srcLen, char* dst, int dstLen);

} // namespace zel::os

#endif // ZEL_PLATFORM_OS_H
