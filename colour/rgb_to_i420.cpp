// Bitmap to I420 conversion: the exported entry, its plane layouts, dispatch and the portable rows.
#include "colour/rgb_to_i420.h"

#include "base/fast_paths.h"
#include "base/trace.h"
#include "colour/zel_colorspace.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace zel::colour {

// Averages chroma vertically across the two rows, with Avg2 rounding halves up: 10 and 11 give 11.
// In each four-byte group bytes 1 and 3 are U and V, and the even bytes are luma. With an odd
// width the last column gets luma but no chroma sample.
void Yuy2ToI420Pair_C(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                      uint8_t* v, int width) {
    for (int x = 0; x < width / 2; ++x) {
        u[x] = static_cast<uint8_t>(Avg2(src0[4 * x + 1], src1[4 * x + 1]));
        v[x] = static_cast<uint8_t>(Avg2(src0[4 * x + 3], src1[4 * x + 3]));
    }
    for (int i = 0; i < width; ++i) {
        y0[i] = src0[2 * i];
        y1[i] = src1[2 * i];
    }
}

// Same arithmetic as the YUY2 row with the byte positions swapped: chroma at even offsets, luma at
// odd ones.
void UyvyToI420Pair_C(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                      uint8_t* v, int width) {
    for (int x = 0; x < width / 2; ++x) {
        u[x] = static_cast<uint8_t>(Avg2(src0[4 * x], src1[4 * x]));
        v[x] = static_cast<uint8_t>(Avg2(src0[4 * x + 2], src1[4 * x + 2]));
    }
    for (int i = 0; i < width; ++i) {
        y0[i] = src0[2 * i + 1];
        y1[i] = src1[2 * i + 1];
    }
}

void Bgr24ToI420Pair_C(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                       uint8_t* v, int width) {
    // Each of the four pixels gets its own rounded chroma before the average.
    for (int x = 0; x < width / 2; ++x) {
        const uint8_t* px[4] = {src0 + 6 * x, src0 + 6 * x + 3, src1 + 6 * x, src1 + 6 * x + 3};
        int su = 0, sv = 0;
        for (const uint8_t* p : px) {
            su += (112 * p[0] - 74 * p[1] - 38 * p[2] + 128) >> 8;
            sv += (112 * p[2] - 94 * p[1] - 18 * p[0] + 128) >> 8;
        }
        // The sum still lacks the 128 offset, so 512 (4 * 128) adds it before the division by
        // four. Four pure blue pixels give su = 4 * 112 = 448, and (448 + 512) >> 2 = 240.
        u[x] = static_cast<uint8_t>((su + 512) >> 2);
        v[x] = static_cast<uint8_t>((sv + 512) >> 2);
    }
    for (int i = 0; i < width; ++i) {
        y0[i] = LumaRounded(src0[3 * i], src0[3 * i + 1], src0[3 * i + 2]);
        y1[i] = LumaRounded(src1[3 * i], src1[3 * i + 1], src1[3 * i + 2]);
    }
}

// Truncating counterpart of Bgr24ToI420Pair_C: the four pixels are summed first and shifted once,
// with no rounding term, so the two can differ by a step on the same input.
void Bgr24ToI420PairTrunc_C(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                            uint8_t* v, int width) {
    for (int x = 0; x < width / 2; ++x) {
        const uint8_t* a = src0 + 6 * x;
        const uint8_t* b = src1 + 6 * x;
        const int sb = a[0] + a[3] + b[0] + b[3];
        const int sg = a[1] + a[4] + b[1] + b[4];
        const int sr = a[2] + a[5] + b[2] + b[5];
        // The shift by 10 combines the 8-bit coefficient scale with the division by four pixels.
        // Four pure blue pixels give 112 * 1020 = 114240, >> 10 = 111, plus 128 = 239, where the
        // rounded row gives 240.
        u[x] = static_cast<uint8_t>(((112 * sb - 74 * sg - 38 * sr) >> 10) + 128);
        v[x] = static_cast<uint8_t>(((112 * sr - 94 * sg - 18 * sb) >> 10) + 128);
    }
    for (int i = 0; i < width; ++i) {
        const uint8_t* a = src0 + 3 * i;
        const uint8_t* b = src1 + 3 * i;
        y0[i] = static_cast<uint8_t>(((25 * a[0] + 129 * a[1] + 66 * a[2]) >> 8) + 16);
        y1[i] = static_cast<uint8_t>(((25 * b[0] + 129 * b[1] + 66 * b[2]) >> 8) + 16);
    }
}

void Bgrx32ToI420Pair_C(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                        uint8_t* v, int width) {
    // Chroma from the top-left pixel of each block alone; an odd last column
    // gets no luma either.
    for (int x = 0; x < width / 2; ++x) {
        const uint8_t* p = src0 + 8 * x;
        u[x] = ChromaURounded(p[0], p[1], p[2]);
        v[x] = ChromaVRounded(p[0], p[1], p[2]);
    }
    // The bound is the width rounded down to even: at width 5, columns 0 to 3 are written and
    // y0[4] and y1[4] keep their old contents.
    for (int i = 0; i < 2 * (width / 2); ++i) {
        y0[i] = LumaRounded(src0[4 * i], src0[4 * i + 1], src0[4 * i + 2]);
        y1[i] = LumaRounded(src1[4 * i], src1[4 * i + 1], src1[4 * i + 2]);
    }
}

// Starts chroma at block from / 2, so an odd `from` would recompute a block that begins one column
// earlier. Unlike Bgrx32ToI420Pair_C, luma runs right up to `width`, including an odd last column.
// LumaFast7 is not interchangeable with LumaRounded: white gives 237 here and 235 there.
void Bgrx32ToI420PairFastTail_C(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1,
                                uint8_t* u, uint8_t* v, int from, int width) {
    for (int x = from / 2; x < width / 2; ++x) {
        const uint8_t* p = src0 + 8 * x;
        u[x] = ChromaURounded(p[0], p[1], p[2]);
        v[x] = ChromaVRounded(p[0], p[1], p[2]);
    }
    for (int i = from; i < width; ++i) {
        y0[i] = LumaFast7(src0[4 * i], src0[4 * i + 1], src0[4 * i + 2]);
        y1[i] = LumaFast7(src1[4 * i], src1[4 * i + 1], src1[4 * i + 2]);
    }
}

void AverageRows_C(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int count) {
    for (int i = 0; i < count; ++i) dst[i] = static_cast<uint8_t>(Avg2(src0[i], src1[i]));
}

// Reads 2 * count samples from each row and writes count. The + 2 rounds to nearest: 1, 1, 2, 2
// sum to 6, and (6 + 2) >> 2 = 2.
void Quad444ToChroma_C(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int count) {
    for (int j = 0; j < count; ++j)
        dst[j] = static_cast<uint8_t>((src0[2 * j] + src0[2 * j + 1] + src1[2 * j] + src1[2 * j + 1] + 2) >> 2);
}

namespace {

// Where the three output planes lie.
struct Planes {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    ptrdiff_t yStride;
    // Shared by the U and V planes.
    ptrdiff_t cStride;
};

// a * b + c in 64 bits for operands >= 0; -1 when an operand is -1 (an
// earlier overflow) or the result would not fit.
int64_t MulAdd(int64_t a, int64_t b, int64_t c) {
    if (a < 0 || b < 0 || c < 0) return -1;
    // Dividing the remaining room by `a` tests the product without computing it, since signed
    // overflow would be undefined. The zero test protects the division.
    if (a != 0 && b > (INT64_MAX - c) / a) return -1;
    return a * b + c;
}

// Bytes from the start of the buffer to the end of the last byte touched, or
// -1 when that does not fit in an address offset.
int64_t Fits(int64_t extent) { return extent >= 0 && static_cast<uint64_t>(extent) <= PTRDIFF_MAX ? extent : -1; }

// Source rows are read in pairs, top to bottom of the picture; a bottom-up
// source is walked from its last stored row.
void ConvertRowPairs(PairToI420Fn first, PairToI420Fn rest, const uint8_t* src, ptrdiff_t srcRowBytes,
                     bool bottomUp, const Planes& p, int width, int height) {
    for (int pair = 0; pair < height / 2; ++pair) {
        const ptrdiff_t r0 = 2 * static_cast<ptrdiff_t>(pair), r1 = r0 + 1;
        // For a bottom-up source of height 4, pair 0 reads stored rows 3 and 2, and pair 1 reads
        // rows 1 and 0. With an odd height the picture's last row belongs to no pair, so neither
        // its luma nor its chroma is written.
        const uint8_t* s0 = src + (bottomUp ? height - 1 - r0 : r0) * srcRowBytes;
        const uint8_t* s1 = src + (bottomUp ? height - 1 - r1 : r1) * srcRowBytes;
        (pair == 0 ? first : rest)(s0, s1, p.y + r0 * p.yStride, p.y + r1 * p.yStride, p.u + pair * p.cStride,
                                   p.v + pair * p.cStride, width);
    }
}

// Tells whether the arguments describe a picture whose every touched byte can
// be addressed; the strides of codes 2, 3, 8 and 12 must hold a whole row.
bool Describable(int32_t format, int64_t width, int64_t height, int64_t srcStride, int64_t dstStride) {
    switch (format) {
    case ZEL_CS_FORMAT_YUY2:
    case ZEL_CS_FORMAT_UYVY:
    case ZEL_CS_FORMAT_BGRX32: {
        // Source strides count pixels here, which is why they are compared with the width directly
        // and multiplied by bpp below.
        if (srcStride < width || dstStride < width) return false;
        const int64_t bpp = format == ZEL_CS_FORMAT_BGRX32 ? 4 : 2;
        // The last row counts only its pixels, not its padding: BGRX32 at width 4, height 2 and
        // stride 5 needs 20 + 16 = 36 bytes. Relies on the caller having rejected sizes below 1.
        const int64_t srcEnd = MulAdd(height - 1, MulAdd(bpp, srcStride, 0), bpp * width);
        const int64_t lumaEnd = MulAdd(dstStride, height, 0);
        // If lumaEnd is -1, lumaEnd / 4 becomes 0, but the inner call also receives lumaEnd as its
        // addend and passes the failure on.
        const int64_t chromaEnd = MulAdd(lumaEnd / 4, 1, MulAdd(height / 2, (dstStride + 1) / 2, lumaEnd));
        return Fits(srcEnd) >= 0 && Fits(chromaEnd) >= 0;
    }
    case ZEL_CS_FORMAT_BGR24: {
        if (dstStride < width) return false;
        const int64_t srcEnd = MulAdd(3 * width, height, 0);
        const int64_t lumaEnd = MulAdd(dstStride, height, 0);
        const int64_t chromaEnd = MulAdd(lumaEnd / 4, 1, MulAdd(height / 2, width / 2, lumaEnd));
        return Fits(srcEnd) >= 0 && Fits(chromaEnd) >= 0;
    }
    case ZEL_CS_FORMAT_I422:
    case ZEL_CS_FORMAT_I444: {
        // Three full planes bound both the larger source, I444, and the output. The strides are
        // not examined because ConvertPlanar derives its own from the width.
        return Fits(MulAdd(3, MulAdd(width, height, 0), 0)) >= 0;
    }
    default:
        return false;
    }
}

bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

void ConvertPacked(int32_t format, const uint8_t* src, uint8_t* dst, int width, int height, int srcStride,
                   int dstStride) {
    const ptrdiff_t s = dstStride;
    const ptrdiff_t lumaBytes = s * height;
    // V starts a quarter of the luma size after U. With dstStride 8 and height 4, U is at offset
    // 32, V at 40, and chroma rows are 4 bytes apart.
    Planes p{dst, dst + lumaBytes, dst + lumaBytes + lumaBytes / 4, s, (s + 1) / 2};
    const FastPaths fast = FastPathTable();
    PairToI420Fn fn = fast.bgrx32Pair;
    ptrdiff_t bpp = 4;
    if (format == ZEL_CS_FORMAT_YUY2 || format == ZEL_CS_FORMAT_UYVY) {
        fn = format == ZEL_CS_FORMAT_YUY2 ? fast.yuy2Pair : fast.uyvyPair;
        bpp = 2;
    }
    ConvertRowPairs(fn, fn, src, bpp * srcStride, false, p, width, height);
}

// Source rows are taken as 3 * width bytes with no padding, stored bottom-up.
void ConvertBgr24(const uint8_t* src, uint8_t* dst, int width, int height, int dstStride) {
    const ptrdiff_t lumaBytes = static_cast<ptrdiff_t>(dstStride) * height;
    // dstStride only sets where the planes start; rows within them are packed at width and width /
    // 2.
    Planes p{dst, dst + lumaBytes, dst + lumaBytes + lumaBytes / 4, width, width / 2};
    // The first pair always takes the portable formula.
    const PairToI420Fn rest = width % 16 == 0 ? FastPathTable().bgr24PairWide : Bgr24ToI420Pair_C;
    ConvertRowPairs(Bgr24ToI420Pair_C, rest, src, 3 * static_cast<ptrdiff_t>(width), true, p, width, height);
}

void ConvertPlanar(int32_t format, const uint8_t* src, uint8_t* dst, int width, int height) {
    const ptrdiff_t area = static_cast<ptrdiff_t>(width) * height;
    // Both luma planes are packed at width, so one copy covers every row, including an odd last
    // one. memmove keeps it correct when the buffers overlap.
    std::memmove(dst, src, static_cast<size_t>(area));

    const bool i444 = format == ZEL_CS_FORMAT_I444;
    const uint8_t* srcU = src + area;
    // I422 chroma is half width but full height, so each plane takes area / 2. At 4x2 the source
    // has U at 8 and V at 12, while the output has U at 8 and V at 10.
    const uint8_t* srcV = i444 ? src + 2 * area : src + 3 * area / 2;
    const ptrdiff_t srcStride = i444 ? width : width / 2;
    uint8_t* dstU = dst + area;
    uint8_t* dstV = dst + 5 * area / 4;
    const ptrdiff_t dstStride = width / 2;

    // The aligned rows are chosen only if every row start is a multiple of 16, which takes both
    // the plane pointers and the strides. The width tests together admit only multiples of 32.
    const bool aligned = ((width + 1) / 2) % 16 == 0 && srcStride % 16 == 0 && dstStride % 16 == 0 &&
                         Aligned16(srcU) && Aligned16(srcV) && Aligned16(dstU) && Aligned16(dstV);
    ChromaRowFn fn = i444 ? Quad444ToChroma_C : AverageRows_C;
    if (aligned) {
        const FastPaths fast = FastPathTable();
        fn = i444 ? fast.i444ChromaAligned : fast.i422ChromaAligned;
    }
    // H / 2 rows of width / 2 samples: the chroma planes of the picture and no
    // further, whatever the parity of the size.
    for (int i = 0; i < height / 2; ++i) {
        const ptrdiff_t r0 = 2 * static_cast<ptrdiff_t>(i) * srcStride;
        fn(srcU + r0, srcU + r0 + srcStride, dstU + i * dstStride, width / 2);
        fn(srcV + r0, srcV + r0 + srcStride, dstV + i * dstStride, width / 2);
    }
}

} // namespace

} // namespace zel::colour

using namespace zel::colour;

// Returns the I420 byte count derived from dstStride and height, or -1 if it does not fit in 32
// bits. The count is a multiple of 3, so -1 is unambiguous. A rejected call returns the same count
// as a successful one, so the result does not tell whether anything was converted.
extern "C" ZEL_COLORSPACE_API int32_t zel_colorspace_convert_to_i420(int32_t format, const uint8_t* src,
                                                                     uint8_t* dst, int32_t width, int32_t height,
                                                                     int32_t srcStride, int32_t dstStride) {
    // Widened before multiplying so the range test sees the true value. An odd stride is halved
    // downwards; 1920 by 1080 gives 3 * 960 * 1080 = 3110400.
    const int64_t size = 3 * static_cast<int64_t>(dstStride / 2) * height;
    if (size > INT32_MAX || size < INT32_MIN) {
        ZC_TRACE(ZC_LEVEL_WARNING, ZC_TAG_AS, "zel_colorspace_convert_to_i420",
                 "zel_colorspace_convert_to_i420, picture too large: dstStride ", static_cast<int>(dstStride),
                 ", height ", static_cast<int>(height));
        return -1;
    }
    const int32_t result = static_cast<int32_t>(size);
    // The order matters: Describable runs only once width and height are known to be positive.
    if (src == nullptr || dst == nullptr || width <= 0 || height <= 0 ||
        !Describable(format, width, height, srcStride, dstStride)) {
        ZC_TRACE(ZC_LEVEL_WARNING, ZC_TAG_AS, "zel_colorspace_convert_to_i420",
                 "zel_colorspace_convert_to_i420, nothing converted: format ", static_cast<int>(format),
                 ", src ", const_cast<void*>(static_cast<const void*>(src)), ", dst ", static_cast<void*>(dst), ", width ",
                 static_cast<int>(width), ", height ", static_cast<int>(height), ", srcStride ",
                 static_cast<int>(srcStride), ", dstStride ", static_cast<int>(dstStride));
        return result;
    }
    switch (format) {
    case ZEL_CS_FORMAT_YUY2:
    case ZEL_CS_FORMAT_UYVY:
    case ZEL_CS_FORMAT_BGRX32:
        ConvertPacked(format, src, dst, width, height, srcStride, dstStride);
        break;
    case ZEL_CS_FORMAT_BGR24:
        ConvertBgr24(src, dst, width, height, dstStride);
        break;
    // Only I422 and I444 get here, since Describable turns away unknown formats.
    default:
        ConvertPlanar(format, src, dst, width, height);
        break;
    }
    return result;
}
