// Pictures as the library sees them: rows of 16-, 24- or 32-bit pixels in memory order, DIB row length.
#ifndef ZSC_IMAGE_H
#define ZSC_IMAGE_H

#include "tools/zsc/limits.h"

#include <cstdint>
#include <vector>

struct BmpData;

namespace zsc {

constexpr uint64_t RowBytes(uint32_t width, uint32_t bits) { return (uint64_t{width} * bits + 31) / 32 * 4; }

constexpr bool IsSupportedBits(uint32_t bits) { return bits == 16 || bits == 24 || bits == 32; }

// Pixels: 32 bits B G R X, 24 bits B G R, 16 bits little-endian 5-6-5 (blue low).
// Row 0 is the top of the picture; each row is RowBytes long, padding zero.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bits = 0;
    uint32_t stride = 0;
    std::vector<uint8_t> pixels;

    // Sizes and clears the picture; false (and empty) for a geometry beyond the library's limits or depths.
    bool Reset(uint32_t w, uint32_t h, uint32_t bitsPerPixel);
    bool Empty() const { return pixels.empty(); }
    uint8_t* Row(uint32_t y) { return pixels.data() + uint64_t{y} * stride; }
    const uint8_t* Row(uint32_t y) const { return pixels.data() + uint64_t{y} * stride; }
    // The record a codec reads from or writes into; valid while the picture lives.
    BmpData AsBmp();
};

struct Rgb {
    uint8_t r, g, b;
};

// Colour of one pixel, 16-bit values widened by repeating their high bits.
Rgb PixelAt(const Image& img, uint32_t x, uint32_t y);

// The same picture at another depth (16 bits keeps the high bits of each channel).
Image ConvertDepth(const Image& src, uint32_t bits);

// True when both pictures have the same size and every pixel the same colour;
// the fourth byte of 32-bit pixels is not part of the colour.
bool SameColours(const Image& a, const Image& b);

} // namespace zsc

#endif // ZSC_IMAGE_H
