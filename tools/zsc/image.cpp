// Picture storage, pixel access and depth conversion.
#include "tools/zsc/image.h"

#include "api/ascodec.h"

namespace zsc {

// The old picture is dropped before the checks, so a refusal leaves an empty picture with zero
// sizes, never the previous one.
bool Image::Reset(uint32_t w, uint32_t h, uint32_t bitsPerPixel) {
    pixels.clear();
    width = height = bits = stride = 0;
    if (!SizeWithinLimits(w, h) || !IsSupportedBits(bitsPerPixel)) return false;
    width = w;
    height = h;
    bits = bitsPerPixel;
    // Rows are padded to 4 bytes: 3 pixels of 24 bits take 9 bytes and get a stride of 12.
    stride = static_cast<uint32_t>(RowBytes(w, bitsPerPixel));
    pixels.assign(uint64_t{stride} * h, 0);
    return true;
}

// pData points into `pixels`, so a later Reset makes the record stale.
BmpData Image::AsBmp() {
    BmpData bmp{};
    bmp.pData = pixels.data();
    bmp.uiLineOffset = stride;
    bmp.uiBmpWidth = width;
    bmp.uiBmpHeight = height;
    bmp.uiBitCount = bits;
    return bmp;
}

Rgb PixelAt(const Image& img, uint32_t x, uint32_t y) {
    const uint8_t* row = img.Row(y);
    switch (img.bits) {
    case 32: {
        const uint8_t* p = row + uint64_t{x} * 4;
        return {p[2], p[1], p[0]};
    }
    case 24: {
        const uint8_t* p = row + uint64_t{x} * 3;
        return {p[2], p[1], p[0]};
    }
    default: {
        const uint8_t* p = row + uint64_t{x} * 2;
        const unsigned v = p[0] | (p[1] << 8);
        // The high bits fill the low ones so that full intensity stays full: 31 becomes 248 | 7 =
        // 255, and 63 becomes 252 | 3 = 255.
        const unsigned r5 = (v >> 11) & 31, g6 = (v >> 5) & 63, b5 = v & 31;
        return {static_cast<uint8_t>((r5 << 3) | (r5 >> 2)), static_cast<uint8_t>((g6 << 2) | (g6 >> 4)),
                static_cast<uint8_t>((b5 << 3) | (b5 >> 2))};
    }
    }
}

static void PutPixel(Image& img, uint32_t x, uint32_t y, Rgb c) {
    uint8_t* row = img.Row(y);
    switch (img.bits) {
    case 32: {
        uint8_t* p = row + uint64_t{x} * 4;
        p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 0xFF;
        break;
    }
    case 24: {
        uint8_t* p = row + uint64_t{x} * 3;
        p[0] = c.b, p[1] = c.g, p[2] = c.r;
        break;
    }
    default: {
        uint8_t* p = row + uint64_t{x} * 2;
        // Dropping the low bits undoes PixelAt's widening exactly, so 16-bit colours survive a
        // trip through 24 or 32 bits.
        const unsigned v = ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3);
        p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8);
        break;
    }
    }
}

Image ConvertDepth(const Image& src, uint32_t bits) {
    // At equal depth the copy is byte for byte, fourth bytes included.
    if (src.bits == bits) return src;
    Image out;
    // An unsupported depth returns an empty picture, which callers can test with Empty().
    if (!out.Reset(src.width, src.height, bits)) return out;
    for (uint32_t y = 0; y < src.height; ++y)
        for (uint32_t x = 0; x < src.width; ++x) PutPixel(out, x, y, PixelAt(src, x, y));
    return out;
}

// Depths may differ, since PixelAt brings both to 8 bits per channel. Two empty pictures compare
// equal.
bool SameColours(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x) {
            const Rgb p = PixelAt(a, x, y), q = PixelAt(b, x, y);
            if (p.r != q.r || p.g != q.g || p.b != q.b) return false;
        }
    return true;
}

} // namespace zsc
