// I420 to 32-bit pixels: block classification, the chroma model and the per-computation entry points.
#ifndef ZEL_COLOUR_I420_TO_RGB_H
#define ZEL_COLOUR_I420_TO_RGB_H

#include "base/fast_path_rows.h"

#include <cstddef>
#include <cstdint>

namespace zel::colour {

// Result bits of the block classification.
enum BlockFlag : uint8_t {
    kBlockSharp = 1,       // at least 3 strong luma edges
    kBlockBottomEdge = 8,  // strong step between rows 6 and 7
    kBlockTopEdge = 16,    // strong step between rows 0 and 1
};

// chroma = (Y * a + b) >> 8, a and b in 1/256. b stays in the 64 bits it is
// computed in (a * Sx is a 64-bit product), so that nothing is cut off before
// the residual test has had its say.
struct ChromaModel {
    int32_t a;
    int64_t b;
};

// Block rows stop at least 3 luma rows above the bottom, so that the chroma row
// below a block always exists.
static inline int BlockRowCount(int height) {
    const int rem = height % 8;
    return rem <= 2 ? (height >> 3) - 1 : height >> 3;
}

// Byte i of kSpreadBits[x] is bit i of x: four 1-bit results to four bytes.
static constexpr uint32_t kSpreadBits[16] = {
    0x00000000, 0x00000001, 0x00000100, 0x00000101, 0x00010000, 0x00010001, 0x00010100, 0x00010101,
    0x01000000, 0x01000001, 0x01000100, 0x01000101, 0x01010000, 0x01010001, 0x01010100, 0x01010101};

// Block flags of up to four blocks from their sharp, top and bottom bits.
static inline uint32_t PackBlockFlags(int sharp, int top, int bottom) {
    return kSpreadBits[sharp & 15] * kBlockSharp | kSpreadBits[top & 15] * kBlockTopEdge |
           kSpreadBits[bottom & 15] * kBlockBottomEdge;
}

static inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The pixel formula: bytes B, G, R, 255.
static inline void PutBgra(uint8_t* d, int y, int u, int v) {
    const int c = 74 * (y - 16), e = u - 128, f = v - 128;
    d[0] = Clamp255((c + 127 * e) >> 6);
    d[1] = Clamp255((c - 25 * e - 52 * f) >> 6);
    d[2] = Clamp255((c + 102 * f) >> 6);
    d[3] = 255;
}

// The edges of a picture that the fast walks leave to plain code, over the
// planes of an I420 picture of width x height at y (u, v after it), output
// at dst. An odd last column or row (outside what the decoder passes) reuses
// the chroma of the cell before it, so that nothing past the planes is read.
struct I420Edges {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    uint8_t* dst;
    ptrdiff_t w, cw, ds;
    int ch, evenWidth;

    I420Edges(const uint8_t* src, uint8_t* out, int height, int width)
        : y(src), u(src + static_cast<ptrdiff_t>(width) * height),
          v(u + static_cast<ptrdiff_t>(width) * height / 4), dst(out), w(width), cw(width / 2), ds(4 * w),
          ch(height / 2), evenWidth(width & ~1) {}

    // Nearest chroma over columns [x0, x1) of rows r and r + 1: the even
    // columns through pair(y0, y1, u, v, d0, d1, count), an odd last one here.
    template <class Pair>
    void NearestPairs(ptrdiff_t r, int x0, int x1, const Pair& pair) const {
        const uint8_t* y0 = y + r * w;
        const uint8_t* ur = u + (r / 2) * cw;
        const uint8_t* vr = v + (r / 2) * cw;
        uint8_t* d0 = dst + r * ds;
        const int evenEnd = x1 < evenWidth ? x1 : evenWidth;
        if (evenEnd > x0) pair(y0 + x0, y0 + w + x0, ur + x0 / 2, vr + x0 / 2, d0 + 4 * x0, d0 + ds + 4 * x0, evenEnd - x0);
        if (x1 > evenWidth) {
            PutBgra(d0 + 4 * evenWidth, y0[evenWidth], ur[cw - 1], vr[cw - 1]);
            PutBgra(d0 + ds + 4 * evenWidth, y0[w + evenWidth], ur[cw - 1], vr[cw - 1]);
        }
    }

    // An odd last row r: the chroma of the last chroma row.
    void OddLastRow(ptrdiff_t r) const {
        const uint8_t* ur = u + (ch - 1) * cw;
        const uint8_t* vr = v + (ch - 1) * cw;
        for (ptrdiff_t c = 0; c < w; ++c) {
            const ptrdiff_t cc = (c >> 1) < cw ? c >> 1 : cw - 1;
            PutBgra(dst + r * ds + 4 * c, y[r * w + c], ur[cc], vr[cc]);
        }
    }
};

// The line through n (L, C) pairs (n = 16, 20 or 24) from their sums, slope a
// and offset b in 1/256: false when D or M is 0 or |a| < 5. The 16-sample form
// divides the cross terms by 16 before subtracting, the larger ones multiply by
// n. For 8-bit samples the sums, D and M fit 32 bits; a * Sx is taken in 64.
static inline bool SolveChromaModel(int n, int32_t sx, int32_t sy, int32_t sxx, int32_t sxy, int32_t* a,
                                    int64_t* b) {
    if (n == 16) {
        const int32_t d = sxx - ((sx * sx) >> 4);
        const int32_t m = sxy - ((sx * sy) >> 4);
        if (d == 0 || m == 0) return false;
        // |a| < 5 exactly when |256 M| < 5 D: no division for those.
        if ((m < 0 ? -m : m) * 256 < 5 * d) return false;
        *a = (m * 256) / d;
        *b = (static_cast<int64_t>(sy) * 256 - static_cast<int64_t>(*a) * sx) >> 4;
    } else {
        const int32_t d = (n * sxx - sx * sx) >> 3;
        const int32_t m = n * sxy - sx * sy;
        if (d == 0 || m == 0) return false;
        if (static_cast<int64_t>(m < 0 ? -m : m) * 32 < 5 * static_cast<int64_t>(d)) return false;
        *a = (m * 32) / d;
        const int64_t t = static_cast<int64_t>(sy) * 256 - static_cast<int64_t>(*a) * sx;
        *b = n == 20 ? t / 20 : t / 24; // constant divisors, truncating toward zero
    }
    return true;
}

// Residual test of a model over n (L, C) pairs: accepts when the sum of squared
// errors stays within 100 n. Summing stops once past the limit, so the terms of
// a wild slope cannot overflow.
static inline bool ResidualWithinLimit(const int16_t* l, const int16_t* c, int n, int32_t a, int64_t b) {
    const int64_t limit = 100 * n;
    int64_t e = 0;
    for (int i = 0; i < n; ++i) {
        const int64_t d = ((static_cast<int64_t>(l[i]) * a + b) >> 8) - c[i];
        e += d * d;
        if (e > limit) return false;
    }
    return true;
}

// Pieces of the portable computation (the whole one, I420ToBgra_C, and the
// fast ones are in base/fast_path_rows.h). y points at the block's first luma
// sample; c at the block's first sample of one chroma plane.
uint8_t ClassifyBlock_C(const uint8_t* y, ptrdiff_t yStride);
bool FitChromaModel_C(const uint8_t* y, ptrdiff_t yStride, const uint8_t* c, ptrdiff_t cStride, uint8_t flags,
                      ChromaModel* model);

#if ZEL_ARCH_X86
// Pieces of the fast computation. Nearest-chroma conversion of two luma rows
// sharing one chroma row, width even; block classification of `count`
// neighbouring blocks.
using NearestPairFn = void (*)(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                               uint8_t* d0, uint8_t* d1, int width);
using ClassifyBlocksFn = void (*)(const uint8_t* y, ptrdiff_t yStride, int count, uint8_t* flags);
// A block whose chroma takes a model in one plane or both. An accepted model
// predicts within 48 of every sample in 0..255 at two distinct luma values at
// least, so |a| < 2^17 and |b| < 2^25, and Y * a + b fits 32 bits for every Y.
struct RebuiltBlock {
    bool fitU, fitV;
    ChromaModel u, v;
};
// Writes rows 2 pair and 2 pair + 1 of such a block; y, u, v and d at its origin.
using RebuildFn = void (*)(const uint8_t* y, ptrdiff_t yStride, const uint8_t* u, const uint8_t* v,
                           ptrdiff_t cStride, uint8_t* d, ptrdiff_t dStride, const RebuiltBlock& block, int pair);
// The ...Stream kernels write with streaming stores and need the output rows
// 16-byte aligned.
struct FastKernels {
    NearestPairFn nearest;
    NearestPairFn nearestStream;
    ClassifyBlocksFn classify;
    RebuildFn rebuild;
    RebuildFn rebuildStream;
};

void NearestPair_SSE41(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* d0,
                       uint8_t* d1, int width);
void NearestPairStream_SSE41(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* d0,
                             uint8_t* d1, int width);
void ClassifyBlocks_SSE41(const uint8_t* y, ptrdiff_t yStride, int count, uint8_t* flags);
void RebuildPair_SSE41(const uint8_t* y, ptrdiff_t yStride, const uint8_t* u, const uint8_t* v, ptrdiff_t cStride,
                       uint8_t* d, ptrdiff_t dStride, const RebuiltBlock& block, int pair);
void RebuildPairStream_SSE41(const uint8_t* y, ptrdiff_t yStride, const uint8_t* u, const uint8_t* v,
                             ptrdiff_t cStride, uint8_t* d, ptrdiff_t dStride, const RebuiltBlock& block, int pair);
// Reads luma rows -2..9 and chroma rows -1..4 of the block whatever the flags.
bool FitChromaModel_SSE41(const uint8_t* y, ptrdiff_t yStride, const uint8_t* c, ptrdiff_t cStride, uint8_t flags,
                          ChromaModel* model);
// The SSE4.1 walk over the picture with the given kernels.
void I420ToBgraFast(const FastKernels& kernels, const uint8_t* src, uint8_t* dst, int height, int width);

void ClassifyBlocks_AVX2(const uint8_t* y, ptrdiff_t yStride, int count, uint8_t* flags);
// Both fits of each sharp block among four neighbours (flags[b] from the
// classification; block row 1 or below), y, u and v at the first block's
// origin: bit 2 b + p of the result says that plane p (0 U, 1 V) of block b
// accepted, with its model in models[2 b + p].
int FitBlockGroup_AVX2(const uint8_t* y, ptrdiff_t yStride, const uint8_t* u, const uint8_t* v, ptrdiff_t cStride,
                       const uint8_t flags[4], ChromaModel models[8]);
#endif

} // namespace zel::colour

#endif // ZEL_COLOUR_I420_TO_RGB_H
