// The screen limits zsc checks pictures and streams against before allocating: the library's own, from one place.
#ifndef ZSC_LIMITS_H
#define ZSC_LIMITS_H

#include "base/screen_limits.h"

#include <cstdint>
#include <string>

namespace zsc {

// A picture the library would refuse is refused here first, before a buffer
// of its declared size exists: the library's own limits, for encoder and decoder alike.
constexpr uint32_t kMaxSide = zel::kMaxScreenSide;
constexpr uint64_t kMaxPixels = zel::kMaxScreenPixels;

constexpr bool SizeWithinLimits(uint64_t width, uint64_t height) {
    return width <= UINT32_MAX && height <= UINT32_MAX &&
           zel::ScreenFits(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

// "picture size WxH is beyond the library's limits (...)", for any size SizeWithinLimits refuses.
inline std::string SizeLimitMessage(uint64_t width, uint64_t height) {
    return "picture size " + std::to_string(width) + "x" + std::to_string(height) +
           " is beyond the library's limits (sides 1 to " + std::to_string(kMaxSide) + ", at most " +
           std::to_string(kMaxPixels) + " pixels)";
}

} // namespace zsc

#endif // ZSC_LIMITS_H
