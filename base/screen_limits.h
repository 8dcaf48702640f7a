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

// H.264 pictures: the encoder codes the even part of the screen, and every
// SPS a viewer accepts declares exactly that size. OpenH264 codes nothing
// below 16 x 16 and nothing above level 5.2, whose limits the viewer's
// access-unit check enforces too: at most 36864 macroblocks a picture and
// 543 a side (the largest side level 5.2 allows, sqrt(8 x 36864)). 4096 x 2304
// fits; 7680 x 4320 and 16384 x 16 do not.
constexpr uint32_t kH264MinSide = 16;
constexpr uint32_t kH264MaxFrameMbs = 36864;
constexpr uint32_t kH264MaxSideMbs = 543;

// Whether the H.264 family sets up a screen of width x height pixels.
constexpr bool H264ScreenFits(uint32_t width, uint32_t height) {
    if (!ScreenFits(width, height)) return false;
    const uint32_t w = width & ~1u, h = height & ~1u;
    const uint32_t mbsW = (w + 15) / 16, mbsH = (h + 15) / 16;
    return w >= kH264MinSide && h >= kH264MinSide && mbsW <= kH264MaxSideMbs && mbsH <= kH264MaxSideMbs &&
           mbsW * mbsH <= kH264MaxFrameMbs;
}

// H.265 pictures: the encoder codes the even part of the screen. x265 codes
// nothing smaller than one CTU, and its smallest CTU is 16 x 16, which it
// must use while either side is below 32. A stream of 16 x 16 CTUs conforms
// only up to level 4.1 (from level 5 on CTUs are 32 or 64), and x265 opens no
// non-conforming encoder: with such a thin screen the other side stays within
// level 4.1's 4222 (sqrt(8 x 2228224)) once rounded up to the 8-pixel coding
// unit the stream counts in, which is 4216 for an even side. With CTUs of 32
// the screen limits apply alone: level 6 takes sides up to 16888 and
// 35651584 pixels, above any screen ScreenFits accepts.
constexpr uint32_t kH265MinSide = 16;
constexpr uint32_t kH265LargeCtuSide = 32;
constexpr uint32_t kH265SmallCtuMaxSide = 4216;

// Whether the H.265 family sets up a screen of width x height pixels.
constexpr bool H265ScreenFits(uint32_t width, uint32_t height) {
    if (!ScreenFits(width, height)) return false;
    const uint32_t w = width & ~1u, h = height & ~1u;
    if (w < kH265MinSide || h < kH265MinSide) return false;
    if (w >= kH265LargeCtuSide && h >= kH265LargeCtuSide) return true;
    return w <= kH265SmallCtuMaxSide && h <= kH265SmallCtuMaxSide;
}

} // namespace zel

#endif // ZEL_BASE_SCREEN_LIMITS_H
