// I420 to 32-bit pixels: the exported entry, its dispatch and the portable computation.
#include "colour/i420_to_rgb.h"

#include "base/cpu_features.h"
#include "base/fast_paths.h"
#include "base/trace.h"
#include "colour/zel_colorspace.h"

#include <cstdint>

namespace zel::colour {

namespace {

// The threshold is inclusive and works in both directions: 140 against 108 is strong, 139 against
// 108 is not.
bool Strong(int a, int b) {
    const int d = a - b;
    return d >= 32 || d <= -32;
}

inline int Avg2(int p, int q) { return (p + q + 1) >> 1; }

} // namespace

// Tested pairs stay inside the 2 x 2 cells that share one chroma sample, so a step between rows 1
// and 2 goes unseen. One strong column sets an edge flag, which can therefore appear without
// kBlockSharp.
uint8_t ClassifyBlock_C(const uint8_t* y, ptrdiff_t s) {
    int count = 0;
    uint8_t flags = 0;
    for (int c = 0; c < 8; ++c)
        if (Strong(y[s + c], y[c])) {
            ++count;
            flags |= kBlockTopEdge;
        }
    for (int c = 0; c < 8; ++c)
        if (Strong(y[7 * s + c], y[6 * s + c])) {
            ++count;
            flags |= kBlockBottomEdge;
        }
    for (int c = 0; c < 8; ++c) count += Strong(y[3 * s + c], y[2 * s + c]);
    for (int c = 0; c < 8; ++c) count += Strong(y[5 * s + c], y[4 * s + c]);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; c += 2) count += Strong(y[r * s + c + 1], y[r * s + c]);
    if (count >= 3) flags |= kBlockSharp;
    return flags;
}

// The rows named by the edge flags must exist: top reads luma rows -2 and -1, bottom luma rows 8
// and 9. The model is written only when the result is true.
bool FitChromaModel_C(const uint8_t* y, ptrdiff_t ys, const uint8_t* c, ptrdiff_t cs, uint8_t flags,
                      ChromaModel* model) {
    // One chroma row above and below the block when its edge rows are sharp.
    const int j0 = (flags & kBlockTopEdge) ? -1 : 0;
    const int j1 = (flags & kBlockBottomEdge) ? 4 : 3;
    // Room for six chroma rows of four samples; n ends at 16, 20 or 24.
    int16_t l[24], ch[24];
    int n = 0;
    for (int j = j0; j <= j1; ++j) {
        const uint8_t* r0 = y + 2 * j * ys;
        const uint8_t* r1 = r0 + ys;
        for (int x = 0; x < 4; ++x) {
            // Vertical first, and the order matters: columns (0, 0) and (1, 3) give 0 and 2, then
            // 1, while horizontal first would give 2. RowLuma in the AVX2 code averages in the
            // same order.
            l[n] = static_cast<int16_t>(Avg2(Avg2(r0[2 * x], r1[2 * x]), Avg2(r0[2 * x + 1], r1[2 * x + 1])));
            ch[n] = c[j * cs + x];
            ++n;
        }
    }
    int32_t sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = 0; i < n; ++i) {
        sx += l[i];
        sy += ch[i];
        sxx += l[i] * l[i];
        sxy += l[i] * ch[i];
    }
    int32_t a;
    int64_t b;
    if (!SolveChromaModel(n, sx, sy, sxx, sxy, &a, &b)) return false;
    // With 16 samples the limit is 1600, so a single sample off by 41 (1681) rejects the model.
    if (!ResidualWithinLimit(l, ch, n, a, b)) return false;
    model->a = a;
    model->b = b;
    return true;
}

namespace {

// The three planes of the input, and the nearest chroma of any pixel. An odd
// last row or column (outside what the decoder passes) reuses the chroma of
// the cell before it, so that nothing past the planes is read.
struct I420Planes {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    int width, height, cw, ch;

    I420Planes(const uint8_t* src, int w, int h) : y(src), width(w), height(h), cw(w / 2), ch(h / 2) {
        const ptrdiff_t area = static_cast<ptrdiff_t>(w) * h;
        u = src + area;
        v = u + area / 4;
    }
    // Needs cw and ch of at least 1, or the clamp would yield -1; the exported entry refuses
    // smaller pictures. At width 5, cw is 2 and column 4 takes cell 1.
    ptrdiff_t ChromaAt(int r, int c) const {
        const int cr = (r >> 1) < ch ? r >> 1 : ch - 1;
        const int cc = (c >> 1) < cw ? c >> 1 : cw - 1;
        return static_cast<ptrdiff_t>(cr) * cw + cc;
    }
    // Columns [c0, c1) of row r with nearest chroma.
    void NearestRow(uint8_t* dst, int r, int c0, int c1) const {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * width;
        const ptrdiff_t k0 = ChromaAt(r, 0);
        for (int c = c0; c < c1; ++c) {
            const ptrdiff_t k = k0 + ((c >> 1) < cw ? c >> 1 : cw - 1);
            PutBgra(dst + (row + c) * 4, y[row + c], u[k], v[k]);
        }
    }
};

// With a = 512, b = -2560 and luma 100: 48640 >> 8 = 190. ResidualWithinLimit uses the same
// flooring shift, so it judges this value before the clamp.
int Predict(int luma, const ChromaModel& m) {
    return Clamp255(static_cast<int>((static_cast<int64_t>(luma) * m.a + m.b) >> 8));
}

} // namespace

void I420ToBgra_C(const uint8_t* src, uint8_t* dst, int height, int width) {
    // The planes take width before height, the reverse of this function's parameters.
    const I420Planes p(src, width, height);
    const int blockRows = BlockRowCount(height);
    const int blocks = width >> 3;
    for (int k = 0; k < blockRows; ++k) {
        for (int m = 0; m < blocks; ++m) {
            const uint8_t* yb = p.y + static_cast<ptrdiff_t>(8 * k) * width + 8 * m;
            const ptrdiff_t cOrigin = static_cast<ptrdiff_t>(4 * k) * p.cw + 4 * m;
            const uint8_t flags = ClassifyBlock_C(yb, width);
            ChromaModel mu{}, mv{};
            bool fitU = false, fitV = false;
            // Block row 0 has nothing above it, so a top-edge fit there would read before the
            // planes. The AVX2 walk skips that row too, which keeps both outputs alike.
            if ((flags & kBlockSharp) && k >= 1) {
                fitU = FitChromaModel_C(yb, width, p.u + cOrigin, p.cw, flags, &mu);
                fitV = FitChromaModel_C(yb, width, p.v + cOrigin, p.cw, flags, &mv);
            }
            for (int r = 8 * k; r < 8 * k + 8; ++r)
                for (int c = 8 * m; c < 8 * m + 8; ++c) {
                    const ptrdiff_t at = static_cast<ptrdiff_t>(r) * width + c;
                    const ptrdiff_t kc = p.ChromaAt(r, c);
                    const int luma = p.y[at];
                    // Each plane decides alone: a fitted one gets chroma from the pixel's own
                    // luma, the other keeps the nearest sample.
                    PutBgra(dst + at * 4, luma, fitU ? Predict(luma, mu) : p.u[kc], fitV ? Predict(luma, mv) : p.v[kc]);
                }
        }
        for (int r = 8 * k; r < 8 * k + 8; ++r) p.NearestRow(dst, r, 8 * blocks, width);
    }
    // Height 19 has two block rows, leaving rows 16 to 18 here. Height 2 makes BlockRowCount
    // return -1, hence the start at 0.
    for (int r = blockRows > 0 ? 8 * blockRows : 0; r < height; ++r) p.NearestRow(dst, r, 0, width);
}

} // namespace zel::colour

using namespace zel::colour;

extern "C" ZEL_COLORSPACE_API void colorspace_convert_from_i420(const uint8_t* src, uint8_t* dst, int32_t height,
                                                                int32_t width) {
    // 4 * width * height must be an address offset as well.
    const bool sized = width >= 2 && height >= 2 &&
                       static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= PTRDIFF_MAX / 4;
    // Refusal leaves dst untouched, and with no return value only the trace tells of it.
    if (src == nullptr || dst == nullptr || !sized) {
        ZC_TRACE(ZC_LEVEL_WARNING, ZC_TAG_CD, "colorspace_convert_from_i420",
                 "colorspace_convert_from_i420, nothing converted: src ", const_cast<void*>(static_cast<const void*>(src)),
                 ", dst ", static_cast<void*>(dst), ", height ", static_cast<int>(height), ", width ",
                 static_cast<int>(width));
        return;
    }
    // The level is asked on every call; which fast computation runs is the table's.
    if (zel::ProcessorLevel() >= 5)
        zel::FastPathTable().i420ToBgraFast(src, dst, height, width);
    else
        I420ToBgra_C(src, dst, height, width);
}
