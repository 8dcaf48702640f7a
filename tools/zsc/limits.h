// The screen limits zsc checks pictures and streams against before allocating: the library's own, from one place.
#ifndef ZSC_LIMITS_H
#define ZSC_LIMITS_H

#include <cstdint>
#include <string>

// The library keeps one set of limits for encoder and decoder in base/; older
// trees had them beside the classic decoder.
#if __has_include("base/screen_limits.h")
#include "base/screen_limits.h"
#define ZSC_LIBRARY_LIMITS zel
#else
#include "classic/CDecode.h"
#define ZSC_LIBRARY_LIMITS zel::classic
#endif

namespace zsc {

// A picture the library would refuse is refused here first, before a buffer
// of its declared size exists.
constexpr uint32_t kMaxSide = ZSC_LIBRARY_LIMITS::kMaxScreenSide;
constexpr uint64_t kMaxPixels = ZSC_LIBRARY_LIMITS::kMaxScreenPixels;
#undef ZSC_LIBRARY_LIMITS

constexpr bool SizeWithinLimits(uint64_t width, uint64_t height) {
    return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

// "picture size WxH is beyond the library's limits (...)", for any size SizeWithinLimits refuses.
inline std::string SizeLimitMessage(uint64_t width, uint64_t height) {
    return "picture size " + std::to_string(width) + "x" + std::to_string(height) +
           " is beyond the library's limits (sides 1 to " + std::to_string(kMaxSide) + ", at most " +
           std::to_string(kMaxPixels) + " pixels)";
}

} // namespace zsc

#endif // ZSC_LIMITS_H
