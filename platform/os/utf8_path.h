// Conversion of UTF-16 paths to the UTF-8 the POSIX calls take.
#ifndef ZEL_PLATFORM_OS_UTF8_PATH_H
#define ZEL_PLATFORM_OS_UTF8_PATH_H

#include "platform/os.h"

#include <string>

namespace zel::os::detail {

// A terminated UTF-16 text as UTF-8. False for a null or empty text, or when
// the result cannot be held; the caller then has nothing to pass on.
inline bool Utf16ToUtf8Path(const char16_t* lpszText, std::string& out) noexcept {
    out.clear();
    if (lpszText == nullptr || lpszText[0] == 0) return false;
    int units = 0;
    while (lpszText[units] != 0) {
        if (units == 1 << 20) return false;  // no path is this long
        ++units;
    }
    const int bytes = Utf16ToMultiByte(kCodePageUtf8, lpszText, units, nullptr, 0);
    if (bytes <= 0) return false;
    try {
        out.resize(static_cast<size_t>(bytes));
    } catch (...) {
        return false;
    }
    return Utf16ToMultiByte(kCodePageUtf8, lpszText, units, out.data(), bytes) == bytes;
}

} // namespace zel::os::detail

#endif // ZEL_PLATFORM_OS_UTF8_PATH_H
