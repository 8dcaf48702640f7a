// The largest screen any codec of the library sets up, the same on the sharing and the viewing side.
#ifndef ZEL_BASE_SCREEN_LIMITS_H
#define ZEL_BASE_SCREEN_LIMITS_H

#include <cstdint>

namespace zel {

// A side of 16384 pixels stays well inside the 32767 that a classic record's
// signed 16-bit fields can name and holds four 4K monitors side by side
// (15360). The area is that of an 8K screen (7680 x 4320, or 2 x 2 4K
// monitors), the largest desktop a viewer meets and the most the image layer
// decodes in one JPEG, so a key frame of any accepted screen can be read. At 32
// bits a frame is then at most 133 MB and every size computed from it fits the
// 32-bit fields that carry it. An encoder refuses what a decoder would refuse,
// so no sender can produce frames that no viewer accepts.
constexpr uint32_t kMaxScreenSide = 16384;
constexpr uint64_t kMaxScreenPixels = uint64_t{7680} * 4320;
static_assert(kMaxScreenPixels * 4 <= UINT32_MAX, "frame sizes must fit in 32 bits");

// Whether a screen of width x height pixels is within the limits above.
constexpr bool ScreenFits(uint32_t width, uint32_t height) {
    return width != 0 && height != 0 && width <= kMaxScreenSide && height <= kMaxScreenSide &&
           uint64_t{width} * height <= kMaxScreenPixels;
}

} // namespace zel

#endif // ZEL_BASE_SCREEN_LIMITS_H
