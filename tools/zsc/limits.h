// The screen limits zsc checks pictures and streams against before allocating: the library's own, from one place.
#ifndef ZSC_LIMITS_H
#define ZSC_LIMITS_H

#include "classic/CDecode.h"

#include <cstdint>
#include <string>

namespace zsc {

// A picture the library's decoders would refuse is refused here first, before
// a buffer of its declared size exists.
constexpr uint32_t kMaxSide = zel::classic::kMaxScreenSide;
constexpr uint64_t kMaxPixels = zel::classic::kMaxScreenPixels;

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
