// Colour tests' own transcriptions of the conversion formulas and the variants of both converters.
#ifndef ZEL_TESTS_COLOUR_COLOUR_REFERENCE_H
#define ZEL_TESTS_COLOUR_COLOUR_REFERENCE_H

#include "base/fast_path_rows.h"
#include "colour/zel_colorspace.h"
#include "tests/support/fast_path_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace zel::test::colour {

using namespace ::zel::colour;

// ---- Variants of the two converters, through the test mask. ----

// Every variant of the bitmap converter this processor has.
inline std::vector<Variant> ToI420Variants() {
    // SSE3 stays in this mask but SSSE3 does not, so FormulasFor leaves fast12 off while the SSE2
    // paths remain open.
    const uint32_t sse2 = kCpuMmx | kCpuSse | kCpuSse2 | kCpuSse3;
    // Each entry holds a name, the mask of features left visible to the converter, and the
    // features the processor needs for the entry to run. The portable entry hides everything and
    // needs nothing.
    const std::vector<Variant> all = {
        {"portable", 0, 0},
        {"sse2", sse2, kCpuMmx | kCpuSse2},
        {"ssse3", ~static_cast<uint32_t>(kCpuAvx2), kCpuMmx | kCpuSse2 | kCpuSsse3},
        {"avx2", ~0u, kCpuMmx | kCpuSse2 | kCpuSsse3 | kCpuAvx2},
    };
    std::vector<Variant> out;
    for (const Variant& v : all)
        if (CpuHas(v.needs)) out.push_back(v);
    return out;
}

// Every variant of the I420 converter this processor has (level 5 selects the fast one).
inline std::vector<Variant> FromI420Variants() {
    const uint32_t level5 = kCpuSse | kCpuSse2 | kCpuSse3 | kCpuSsse3 | kCpuSse41;
    // Clearing SSE4.1 alone is enough for the portable entry: level 5 needs all five bits, so the
    // other features can stay visible.
    const std::vector<Variant> all = {
        {"portable", ~static_cast<uint32_t>(kCpuSse41), 0},
        {"sse41", ~static_cast<uint32_t>(kCpuAvx2), level5},
        {"avx2", ~0u, level5 | kCpuAvx2},
    };
    std::vector<Variant> out;
    for (const Variant& v : all)
        if (CpuHas(v.needs)) out.push_back(v);
    return out;
}

// ---- Bitmap to I420: plane layout and formulas. ----

struct OutLayout {
    ptrdiff_t y, u, v;      // plane offsets from dst
    ptrdiff_t yStride, cStride;
    ptrdiff_t extent;       // bytes from dst to the end of the last plane
};

// With w 16, h 4, s 20, YUY2 puts U at 80 and V at 100 with strides 20 and 10. BGR24 keeps those
// offsets but packs its rows at 16 and 8. I422 and I444 ignore s: U at 64, V at 80.
inline OutLayout LayoutFor(int format, int w, int h, int s) {
    OutLayout l{};
    const ptrdiff_t W = w, H = h, S = s;
    if (format == ZEL_CS_FORMAT_I422 || format == ZEL_CS_FORMAT_I444) {
        l = {0, W * H, 5 * W * H / 4, W, W / 2, 0};
    } else if (format == ZEL_CS_FORMAT_BGR24) {
        l = {0, S * H, S * H + S * H / 4, W, W / 2, 0};
    } else {
        l = {0, S * H, S * H + S * H / 4, S, (S + 1) / 2, 0};
    }
    // The last row counts only its W pixels, not the padding up to the stride.
    const ptrdiff_t lumaEnd = (H - 1) * l.yStride + W;
    // A one-row picture has no chroma rows, hence the 0.
    const ptrdiff_t chromaEnd = H >= 2 ? l.v + (H / 2 - 1) * l.cStride + W / 2 : 0;
    l.extent = lumaEnd > chromaEnd ? lumaEnd : chromaEnd;
    // Keeps dst + l.v within the buffer or just past its end even without chroma rows: for 16 x 1
    // with s 16, luma ends at 16 but V starts at 20.
    if (l.extent < l.v) l.extent = l.v;
    return l;
}

// Halves round up, so nested calls can exceed the true mean: Avg(Avg(1, 0), Avg(0, 0)) is 1,
// though the mean is 0.25.
inline int Avg(int a, int b) { return (a + b + 1) >> 1; }
// White gives (56100 + 128) >> 8 = 219, plus 16 = 235; black gives 16.
inline uint8_t YPortable(int b, int g, int r) { return static_cast<uint8_t>(((25 * b + 129 * g + 66 * r + 128) >> 8) + 16); }
// The weights sum to zero, so every grey gives 128. Negative sums rely on the right shift rounding
// down.
inline uint8_t UPortable(int b, int g, int r) { return static_cast<uint8_t>(((112 * b - 74 * g - 38 * r + 128) >> 8) + 128); }
inline uint8_t VPortable(int b, int g, int r) { return static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128); }
// Seven-bit weights without rounding: white gives 28305 >> 7 = 221, plus 16 = 237, against 235
// from YPortable.
inline uint8_t YFast(int b, int g, int r) { return static_cast<uint8_t>(((13 * b + 65 * g + 33 * r) >> 7) + 16); }
// Without the 128 the shift rounds down: for g = 1 alone, -74 >> 8 is -1 and the result 127, where
// UPortable gives 128.
inline uint8_t UFast(int b, int g, int r) { return static_cast<uint8_t>(((112 * b - 74 * g - 38 * r) >> 8) + 128); }
inline uint8_t VFast(int b, int g, int r) { return static_cast<uint8_t>(((112 * r - 94 * g - 18 * b) >> 8) + 128); }

// Which formula each format's run should follow.
struct Formulas {
    // Each flag is read for one format only: fast12 for BGRX32, fast8 for BGR24, fast16 for I444.
    // The other formats have a single formula.
    bool fast12 = false; // SSSE3
    bool fast8 = false;  // MMX and width a multiple of 16
    bool fast16 = false; // SSE2 and the alignment conditions
};

inline bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// The formulas a variant must follow for this call.
inline Formulas FormulasFor(uint32_t features, int format, const uint8_t* src, uint8_t* dst, int w, int h) {
    Formulas f;
    f.fast12 = features & kCpuSsse3;
    f.fast8 = (features & kCpuMmx) && w % 16 == 0;
    // Only I444 depends on addresses, so src and dst must be the very buffers the converter is
    // given, not copies with another alignment.
    if (format == ZEL_CS_FORMAT_I444) {
        const ptrdiff_t area = static_cast<ptrdiff_t>(w) * h;
        // Together the width tests demand a multiple of 32: 48 fails because its half, 24, is not
        // a multiple of 16. The dst offsets tested are the U and V starts from LayoutFor.
        f.fast16 = (features & kCpuSse2) && ((w + 1) / 2) % 16 == 0 && w % 16 == 0 && (w / 2) % 16 == 0 &&
                   Aligned16(src + area) && Aligned16(src + 2 * area) && Aligned16(dst + area) &&
                   Aligned16(dst + 5 * area / 4);
    }
    return f;
}

// The bitmap converter written straight from its formulas, one pixel at a time.
inline int32_t ModelToI420(int format, const uint8_t* src, uint8_t* dst, int w, int h, int srcStride, int dstStride,
                           const Formulas& f) {
    // Depends only on dstStride and h, whatever the format. An odd stride is halved first: stride
    // 5 and h 2 give 3 * 2 * 2 = 12, not 15.
    const int32_t result = static_cast<int32_t>(3 * static_cast<int64_t>(dstStride / 2) * h);
    const OutLayout l = LayoutFor(format, w, h, dstStride);
    uint8_t* Y = dst + l.y;
    uint8_t* U = dst + l.u;
    uint8_t* V = dst + l.v;
    auto y = [&](int r, int c) -> uint8_t& { return Y[r * l.yStride + c]; };
    auto u = [&](int i, int j) -> uint8_t& { return U[i * l.cStride + j]; };
    auto v = [&](int i, int j) -> uint8_t& { return V[i * l.cStride + j]; };
    switch (format) {
    case ZEL_CS_FORMAT_YUY2:
    case ZEL_CS_FORMAT_UYVY: {
        const bool yuy2 = format == ZEL_CS_FORMAT_YUY2;
        // Four bytes carry two pixels, Y U Y V or U Y V Y, so chroma steps by 4 bytes and luma by
        // 2.
        const int yOff = yuy2 ? 0 : 1, uOff = yuy2 ? 1 : 0, vOff = yuy2 ? 3 : 2;
        // Rows go in pairs, so the last row of an odd height is not written: h 5 fills luma rows 0
        // to 3.
        for (int p = 0; p < h / 2; ++p) {
            // srcStride counts pixels, hence the factor 2 for bytes.
            const uint8_t* s0 = src + 2 * static_cast<ptrdiff_t>(srcStride) * (2 * p);
            const uint8_t* s1 = s0 + 2 * static_cast<ptrdiff_t>(srcStride);
            for (int j = 0; j < w / 2; ++j) {
                u(p, j) = static_cast<uint8_t>(Avg(s0[4 * j + uOff], s1[4 * j + uOff]));
                v(p, j) = static_cast<uint8_t>(Avg(s0[4 * j + vOff], s1[4 * j + vOff]));
            }
            for (int c = 0; c < w; ++c) {
                y(2 * p, c) = s0[2 * c + yOff];
                y(2 * p + 1, c) = s1[2 * c + yOff];
            }
        }
        break;
    }
    case ZEL_CS_FORMAT_BGRX32: {
        // Columns in whole groups of 16. For w 22, n is 16: with fast12, chroma columns 0 to 7 are
        // averaged and 8 to 10 take the portable formula.
        const int n = 16 * (w / 16);
        for (int p = 0; p < h / 2; ++p) {
            const uint8_t* s0 = src + 4 * static_cast<ptrdiff_t>(srcStride) * (2 * p);
            const uint8_t* s1 = s0 + 4 * static_cast<ptrdiff_t>(srcStride);
            for (int j = 0; j < w / 2; ++j) {
                const uint8_t* tl = s0 + 8 * j;
                if (f.fast12 && 2 * j + 1 < n) {
                    const uint8_t *tr = tl + 4, *bl = s1 + 8 * j, *br = bl + 4;
                    int ch[3];
                    // Vertical pairs must be averaged first. With tl 0, bl 1, tr 2, br 1 this
                    // gives Avg(1, 2) = 2, while horizontal pairs first would give Avg(1, 1) = 1.
                    for (int k = 0; k < 3; ++k) ch[k] = Avg(Avg(tl[k], bl[k]), Avg(tr[k], br[k]));
                    u(p, j) = UFast(ch[0], ch[1], ch[2]);
                    v(p, j) = VFast(ch[0], ch[1], ch[2]);
                } else {
                    // Chroma comes from the top left pixel alone; the other three have no
                    // influence.
                    u(p, j) = UPortable(tl[0], tl[1], tl[2]);
                    v(p, j) = VPortable(tl[0], tl[1], tl[2]);
                }
            }
            // An odd last column gets luma only with fast12, which uses YFast past n as well;
            // otherwise it stays unwritten.
            const int cols = f.fast12 ? w : 2 * (w / 2);
            for (int r = 0; r < 2; ++r) {
                const uint8_t* s = r ? s1 : s0;
                for (int c = 0; c < cols; ++c)
                    y(2 * p + r, c) = f.fast12 ? YFast(s[4 * c], s[4 * c + 1], s[4 * c + 2])
                                               : YPortable(s[4 * c], s[4 * c + 1], s[4 * c + 2]);
            }
        }
        break;
    }
    case ZEL_CS_FORMAT_BGR24: {
        for (int p = 0; p < h / 2; ++p) {
            // Output rows 2p and 2p + 1 come from the stored rows counted from the bottom.
            const uint8_t* s0 = src + 3 * static_cast<ptrdiff_t>(w) * (h - 1 - 2 * p);
            // For h 4, pair 0 reads stored rows 3 and 2. Rows are packed at 3 * w bytes, so
            // srcStride plays no part.
            const uint8_t* s1 = src + 3 * static_cast<ptrdiff_t>(w) * (h - 2 - 2 * p);
            // The first row pair keeps the rounded formulas even when fast8 is set.
            const bool trunc = f.fast8 && p >= 1;
            for (int j = 0; j < w / 2; ++j) {
                const uint8_t* px[4] = {s0 + 6 * j, s0 + 6 * j + 3, s1 + 6 * j, s1 + 6 * j + 3};
                if (trunc) {
                    int sb = 0, sg = 0, sr = 0;
                    for (const uint8_t* q : px) sb += q[0], sg += q[1], sr += q[2];
                    // The shift by 10 divides by 256 and by the four pixels at once, so nothing is
                    // rounded in between.
                    u(p, j) = static_cast<uint8_t>(((112 * sb - 74 * sg - 38 * sr) >> 10) + 128);
                    v(p, j) = static_cast<uint8_t>(((112 * sr - 94 * sg - 18 * sb) >> 10) + 128);
                } else {
                    int su = 0, sv = 0;
                    for (const uint8_t* q : px) {
                        su += (112 * q[0] - 74 * q[1] - 38 * q[2] + 128) >> 8;
                        sv += (112 * q[2] - 94 * q[1] - 18 * q[0] + 128) >> 8;
                    }
                    // 512 is four times the 128 offset. Each pixel was rounded already, but this
                    // division rounds down: a sum of -1 gives 511 >> 2 = 127.
                    u(p, j) = static_cast<uint8_t>((su + 512) >> 2);
                    v(p, j) = static_cast<uint8_t>((sv + 512) >> 2);
                }
            }
            for (int r = 0; r < 2; ++r) {
                const uint8_t* s = r ? s1 : s0;
                for (int c = 0; c < w; ++c) {
                    const int b = s[3 * c], g = s[3 * c + 1], rr = s[3 * c + 2];
                    // The missing 128 shows in dark pixels: b = g = r = 1 gives 16 here and 17
                    // from YPortable.
                    y(2 * p + r, c) = trunc ? static_cast<uint8_t>(((25 * b + 129 * g + 66 * rr) >> 8) + 16)
                                            : YPortable(b, g, rr);
                }
            }
        }
        break;
    }
    case ZEL_CS_FORMAT_I422:
    case ZEL_CS_FORMAT_I444: {
        const ptrdiff_t area = static_cast<ptrdiff_t>(w) * h;
        // Luma is copied whole, an odd last row included; both strides are ignored.
        for (ptrdiff_t i = 0; i < area; ++i) dst[i] = src[i];
        const bool i444 = format == ZEL_CS_FORMAT_I444;
        const ptrdiff_t ss = i444 ? w : w / 2;
        // For 16 x 4 the second chroma plane starts at 96 in I422 and at 128 in I444.
        const uint8_t* planes[2] = {src + area, i444 ? src + 2 * area : src + 3 * area / 2};
        for (int plane = 0; plane < 2; ++plane)
            for (int i = 0; i < h / 2; ++i) {
                const uint8_t* a = planes[plane] + 2 * i * ss;
                const uint8_t* b = a + ss;
                for (int j = 0; j < w / 2; ++j) {
                    int out;
                    // I422 is already halved across, so only rows are averaged. For I444 samples
                    // 1, 0, 0, 0 the fast16 form gives 1 and the single rounding gives 0.
                    if (!i444)
                        out = Avg(a[j], b[j]);
                    else if (f.fast16)
                        out = Avg(Avg(a[2 * j], b[2 * j]), Avg(a[2 * j + 1], b[2 * j + 1]));
                    else
                        out = (a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1] + 2) >> 2;
                    (plane ? v(i, j) : u(i, j)) = static_cast<uint8_t>(out);
                }
            }
        break;
    }
    // An unknown format writes nothing, yet the size result is still returned.
    default:
        break;
    }
    return result;
}

// Source bytes a format reads for a picture, with a row stride of srcStride pixels.
inline size_t SourceBytes(int format, int w, int h, int srcStride) {
    // h must be at least 1 for the formats that use H - 1, since the subtraction is unsigned.
    const size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h), S = static_cast<size_t>(srcStride);
    switch (format) {
    case ZEL_CS_FORMAT_YUY2:
    case ZEL_CS_FORMAT_UYVY: return (H - 1) * 2 * S + 2 * W;
    case ZEL_CS_FORMAT_BGR24: return 3 * W * H;
    case ZEL_CS_FORMAT_BGRX32: return (H - 1) * 4 * S + 4 * W;
    // The first term is where the second chroma plane starts, the second its size: 96 + 32 = 128
    // for 16 x 4.
    case ZEL_CS_FORMAT_I422: return 3 * W * H / 2 + (W / 2) * H;
    case ZEL_CS_FORMAT_I444: return 3 * W * H;
    default: return 0;
    }
}

// ---- I420 to 32-bit pixels. ----

inline uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The pixel formula: B, G, R, 255.
inline void RefBgra(uint8_t* d, int y, int u, int v) {
    // The sums stay in int and are clamped only after the shift, so large values are not cut
    // early. Y 235 with neutral chroma gives 74 * 219 >> 6 = 253.
    const int dd = y - 16, e = u - 128, f = v - 128;
    d[0] = Clamp((74 * dd + 127 * e) >> 6);
    d[1] = Clamp((74 * dd - 25 * e - 52 * f) >> 6);
    d[2] = Clamp((74 * dd + 102 * f) >> 6);
    d[3] = 255;
}

} // namespace zel::test::colour

#endif // ZEL_TESTS_COLOUR_COLOUR_REFERENCE_H
