// Rows and rectangles of pixels: the bitmap row length, and the checked row and plane copies and fills.
#ifndef ZEL_BASE_PLANE_H
#define ZEL_BASE_PLANE_H

#include <cstdint>
#include <cstring>

namespace zel {

// Row length of a device-independent bitmap: whole 32-bit words. 32-bit
// inputs cannot overflow the 64-bit result.
constexpr uint64_t RowBytes(uint32_t width, uint32_t bitCount) {
    return (uint64_t{width} * bitCount + 31) / 32 * 4;
}

// True when the rectangle is non-empty and lies wholly inside a
// frameWidth x frameHeight frame.
constexpr bool RectInside(int64_t left, int64_t top, int64_t width, int64_t height, uint32_t frameWidth,
                          uint32_t frameHeight) {
    return left >= 0 && top >= 0 && width > 0 && height > 0 && left + width <= int64_t{frameWidth} &&
           top + height <= int64_t{frameHeight};
}

// True when rows of rowLen bytes, the first at offset and each next one
// stride further on, all lie inside a buffer of size bytes. Each bound is
// checked before it is used, so nothing overflows.
constexpr bool RowsFit(uint64_t size, uint64_t offset, uint64_t stride, uint64_t rowLen, uint64_t rows) {
    if (rows == 0 || rowLen == 0) return true;
    if (rowLen > size || offset > size - rowLen) return false;
    return rows == 1 || stride == 0 || rows - 1 <= (size - rowLen - offset) / stride;
}

// Copies `rows` rows of rowLen bytes: row i from src + srcOffset + i * srcStride
// to dst + dstOffset + i * dstStride. If any byte would lie outside its buffer
// (sizes in bytes), nothing is copied and the result is false. Rows that
// overlap (within one buffer) are copied correctly.
inline bool CopyRows(uint8_t* dst, uint64_t dstSize, uint64_t dstOffset, uint64_t dstStride, const uint8_t* src,
                     uint64_t srcSize, uint64_t srcOffset, uint64_t srcStride, uint64_t rowLen, uint64_t rows) {
    if (rows == 0 || rowLen == 0) return true;
    if (dst == nullptr || src == nullptr) return false;
    if (!RowsFit(dstSize, dstOffset, dstStride, rowLen, rows) || !RowsFit(srcSize, srcOffset, srcStride, rowLen, rows))
        return false;
    if (dstStride == rowLen && srcStride == rowLen) {
        // Rows back to back on both sides: one copy.
        std::memmove(dst + dstOffset, src + srcOffset, static_cast<size_t>(rowLen * rows));
        return true;
    }
    for (uint64_t i = 0; i < rows; ++i)
        std::memmove(dst + dstOffset + i * dstStride, src + srcOffset + i * srcStride, static_cast<size_t>(rowLen));
    return true;
}

// Fills `rows` rows of rowLen bytes with a value, under the checks of CopyRows.
inline bool FillRows(uint8_t* dst, uint64_t dstSize, uint64_t dstOffset, uint64_t dstStride, uint8_t value,
                     uint64_t rowLen, uint64_t rows) {
    if (rows == 0 || rowLen == 0) return true;
    if (dst == nullptr || !RowsFit(dstSize, dstOffset, dstStride, rowLen, rows)) return false;
    for (uint64_t i = 0; i < rows; ++i)
        std::memset(dst + dstOffset + i * dstStride, value, static_cast<size_t>(rowLen));
    return true;
}

// The pixels of one buffer as a copy, fill or blit sees them: every access
// through a rectangle taken from a frame is checked with Inside() first.
struct Plane {
    uint8_t* p;
    uint64_t size;  // bytes from p to the end of the buffer
    uint64_t line;  // bytes from one row to the next
    uint64_t bpp;   // bytes per pixel (1 for a rectangle measured in bytes)

    // Callers pass x, y >= 0 from 16-bit fields or 32-bit geometry: no overflow.
    uint64_t Offset(int64_t x, int64_t y) const {
        return static_cast<uint64_t>(y) * line + static_cast<uint64_t>(x) * bpp;
    }
    // True when columns [x, x + w) of rows [y, y + h) lie inside the buffer,
    // with no row reaching into the next.
    bool Inside(int64_t x, int64_t y, int64_t w, int64_t h) const {
        return p != nullptr && x >= 0 && y >= 0 && w > 0 && h > 0 && bpp != 0 &&
               (static_cast<uint64_t>(x) + static_cast<uint64_t>(w)) * bpp <= line &&
               RowsFit(size, Offset(x, y), line, static_cast<uint64_t>(w) * bpp, static_cast<uint64_t>(h));
    }
    // Only for a pixel of a rectangle Inside() accepted.
    uint8_t* At(int64_t x, int64_t y) const { return p + Offset(x, y); }
};

// Copies w x h pixels from (sx, sy) of src to (x, y) of dst, or nothing when
// either block leaves its buffer. Overlapping blocks of one buffer come out right.
inline bool CopyPixels(const Plane& dst, int64_t x, int64_t y, const Plane& src, int64_t sx, int64_t sy, int64_t w,
                       int64_t h) {
    if (dst.bpp != src.bpp || !dst.Inside(x, y, w, h) || !src.Inside(sx, sy, w, h)) return false;
    return CopyRows(dst.p, dst.size, dst.Offset(x, y), dst.line, src.p, src.size, src.Offset(sx, sy), src.line,
                    static_cast<uint64_t>(w) * dst.bpp, static_cast<uint64_t>(h));
}

// Sets every byte of w x h pixels at (x, y) to value, or nothing when the
// block leaves the buffer.
inline bool FillPixels(const Plane& dst, int64_t x, int64_t y, int64_t w, int64_t h, uint8_t value) {
    if (!dst.Inside(x, y, w, h)) return false;
    return FillRows(dst.p, dst.size, dst.Offset(x, y), dst.line, value, static_cast<uint64_t>(w) * dst.bpp,
                    static_cast<uint64_t>(h));
}

} // namespace zel

#endif // ZEL_BASE_PLANE_H
