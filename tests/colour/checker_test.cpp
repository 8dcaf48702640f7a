// Every fast path against what it must reproduce, checkasm style: seeded random pictures, guarded outputs, byte for byte.
#include "colour/i420_to_rgb.h"
#include "tests/colour/colour_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace zel::test::colour {
namespace {

const int kFormats[] = {ZEL_CS_FORMAT_YUY2, ZEL_CS_FORMAT_UYVY,   ZEL_CS_FORMAT_BGR24,
                        ZEL_CS_FORMAT_BGRX32, ZEL_CS_FORMAT_I422, ZEL_CS_FORMAT_I444};

bool StrideDefinesLayout(int format) { return format != ZEL_CS_FORMAT_I422 && format != ZEL_CS_FORMAT_I444; }

// Names the byte at an offset of a guarded I420 buffer.
std::string WhereInI420(size_t at, const OutLayout& l, int w, int h) {
    const ptrdiff_t off = static_cast<ptrdiff_t>(at) - static_cast<ptrdiff_t>(kGuard);
    char buf[96];
    if (off < 0 || off >= l.extent) {
        std::snprintf(buf, sizeof buf, "guard byte %td", off < 0 ? off : off - l.extent);
        return buf;
    }
    const struct {
        const char* name;
        ptrdiff_t base, stride;
        int rows, cols;
    } planes[] = {{"Y", l.y, l.yStride, h, w}, {"U", l.u, l.cStride, h / 2, w / 2}, {"V", l.v, l.cStride, h / 2, w / 2}};
    for (const auto& p : planes) {
        const ptrdiff_t rel = off - p.base;
        if (rel < 0 || p.stride == 0) continue;
        const ptrdiff_t row = rel / p.stride, col = rel % p.stride;
        if (row < p.rows && col < p.cols) {
            std::snprintf(buf, sizeof buf, "%s row %td col %td (offset %td)", p.name, row, col, off);
            return buf;
        }
    }
    std::snprintf(buf, sizeof buf, "offset %td, outside every plane", off);
    return buf;
}

// One call of one variant against the formulas it must follow, over two
// different pre-fills (so that a byte written or skipped wrongly shows).
// Returns the formulas the call had to follow.
Formulas CheckToI420(const Variant& var, int format, int w, int h, std::mt19937& rng) {
    const int srcStride = StrideDefinesLayout(format) ? w + static_cast<int>(rng() % 4) : static_cast<int>(rng() % 100);
    const int dstStride = StrideDefinesLayout(format) ? w + static_cast<int>(rng() % 4) : static_cast<int>(rng() % 200);
    // Exactly the bytes the source layout has: a read past them is ASan's.
    std::vector<uint8_t> src(SourceBytes(format, w, h, srcStride));
    for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
    const OutLayout layout = LayoutFor(format, w, h, dstStride);
    const uint32_t fill = rng();
    Formulas f;
    for (uint32_t pattern : {fill, ~fill}) {
        Guarded expected(static_cast<size_t>(layout.extent), pattern), actual(static_cast<size_t>(layout.extent), pattern);
        f = FormulasFor(DetectCpuFeatures() & var.mask, format, src.data(), actual.data(), w, h);
        const int32_t want = ModelToI420(format, src.data(), expected.data(), w, h, srcStride, dstStride, f);
        int32_t got;
        {
            ScopedMask mask(var.mask);
            got = zel_colorspace_convert_to_i420(format, src.data(), actual.data(), w, h, srcStride, dstStride);
        }
        EXPECT_EQ(want, got);
        EXPECT_TRUE(SameBytes(expected.bytes, actual.bytes,
                              [&](size_t at) { return WhereInI420(at, layout, w, h); }))
            << var.name << " format " << format << " " << w << "x" << h << " srcStride " << srcStride
            << " dstStride " << dstStride;
        if (::testing::Test::HasFailure()) break;
    }
    return f;
}

TEST(ColourChecker, EveryBitmapVariantMatchesItsFormulasOnSmallPictures) {
    std::mt19937 rng(TestSeed("EveryBitmapVariantMatchesItsFormulasOnSmallPictures"));
    for (const Variant& var : ToI420Variants())
        for (int format : kFormats)
            for (int w = 1; w <= 67; ++w)
                for (int h = 1; h <= 9; ++h) {
                    CheckToI420(var, format, w, h, rng);
                    if (HasFailure()) return;
                }
}

TEST(ColourChecker, EveryBitmapVariantMatchesItsFormulasOnScreens) {
    std::mt19937 rng(TestSeed("EveryBitmapVariantMatchesItsFormulasOnScreens"));
    for (const Variant& var : ToI420Variants())
        for (int format : kFormats)
            for (auto [w, h] : {std::pair{1366, 768}, std::pair{1920, 1080}}) {
                const Formulas f = CheckToI420(var, format, w, h, rng);
                if (HasFailure()) return;
                // The 4:4:4 runs at 1920 must reach the averaging computation
                // (its width and the buffers allow it), or only the portable
                // one would ever be compared.
                if (format == ZEL_CS_FORMAT_I444 && w == 1920) {
                    EXPECT_EQ(((DetectCpuFeatures() & var.mask) & kCpuSse2) != 0, f.fast16) << var.name;
                }
            }
}

// ---- I420 to 32-bit pixels. ----

// A picture that exercises every rule: per 8 x 32 area one of flat, noise,
// text (two levels, thin strokes) with chroma on a line through the two
// levels' chroma, nearly flat luma under wildly varying chroma (steep fits),
// bright text with strong U (saturating blue), and low-contrast text with a
// steep line, whose predictions for the stroke pixels leave 0..255.
std::vector<uint8_t> MakeI420(int w, int h, std::mt19937& rng) {
    const ptrdiff_t area = static_cast<ptrdiff_t>(w) * h;
    const int cw = w / 2, ch = h / 2;
    std::vector<uint8_t> pic(static_cast<size_t>(area + area / 4 + static_cast<ptrdiff_t>(cw) * ch));
    uint8_t* Y = pic.data();
    uint8_t* U = Y + area;
    uint8_t* V = U + area / 4;
    auto uni = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)); };
    enum Kind { kFlat, kNoise, kText, kSteep, kBright, kFaint, kKinds };
    struct Mode {
        int kind, bg, fg, stroke; // stroke: 1 in `stroke` pixels is foreground
        int cb[2], cf[2];          // U and V at the background and foreground level
        int noise;
    };
    // A mode holds for 8 columns and 32 rows, so that the chroma rows above
    // and below a block mostly belong to the same content.
    const int bw = (w + 7) / 8, bh = (h + 31) / 32;
    std::vector<Mode> modes(static_cast<size_t>(bw) * bh);
    for (Mode& m : modes) {
        m.kind = uni(0, kKinds - 1);
        if (m.kind == kText) m.kind = uni(0, 2) ? kText : kFaint; // text twice as often
        m.bg = uni(0, 255);
        const int contrast = m.kind == kFaint ? uni(34, 60) : uni(40, 255);
        m.fg = m.bg + contrast <= 255 ? m.bg + contrast : m.bg - contrast;
        if (m.fg < 0) m.fg = 255 - m.bg;
        if (m.kind == kBright) m.bg = uni(225, 255), m.fg = uni(241, 255) - (uni(0, 1) ? 0 : 100);
        m.stroke = uni(2, 5);
        for (int p = 0; p < 2; ++p) {
            m.cb[p] = uni(0, 255);
            m.cf[p] = m.kind == kFaint ? (m.cb[p] < 128 ? uni(200, 255) : uni(0, 55)) : uni(0, 255);
        }
        if (m.kind == kBright) m.cb[0] = uni(247, 255), m.cf[0] = uni(247, 255);
        m.noise = uni(0, 2);
    }
    auto modeAt = [&](int r, int c) -> const Mode& { return modes[static_cast<size_t>(r / 32) * bw + c / 8]; };
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const Mode& m = modeAt(r, c);
            int v;
            switch (m.kind) {
            case kFlat: v = m.bg; break;
            case kNoise: v = uni(0, 255); break;
            case kSteep: v = m.bg + (uni(0, 15) == 0); break;
            default: v = uni(1, m.stroke) == 1 ? m.fg : m.bg; break;
            }
            Y[static_cast<ptrdiff_t>(r) * w + c] = Clamp(v);
        }
    for (int i = 0; i < ch; ++i)
        for (int j = 0; j < cw; ++j) {
            const Mode& m = modeAt(2 * i, 2 * j);
            const uint8_t* y0 = Y + static_cast<ptrdiff_t>(2 * i) * w + 2 * j;
            const int l = Avg(Avg(y0[0], y0[w]), Avg(y0[1], y0[w + 1]));
            int c[2];
            for (int p = 0; p < 2; ++p) {
                if (m.kind == kNoise || m.kind == kSteep || m.fg == m.bg)
                    c[p] = uni(0, 255);
                else
                    c[p] = m.cb[p] + (l - m.bg) * (m.cf[p] - m.cb[p]) / (m.fg - m.bg) + uni(-m.noise, m.noise);
            }
            U[static_cast<ptrdiff_t>(i) * cw + j] = Clamp(c[0]);
            V[static_cast<ptrdiff_t>(i) * cw + j] = Clamp(c[1]);
        }
    return pic;
}

// How many plane fits of the picture accept (portable rules): proof that a
// run compared rebuilt chroma and not only nearest chroma.
int AcceptedFits(const std::vector<uint8_t>& pic, int w, int h) {
    const ptrdiff_t area = static_cast<ptrdiff_t>(w) * h;
    const uint8_t* U = pic.data() + area;
    const uint8_t* V = U + area / 4;
    int accepted = 0;
    for (int k = 1; k < BlockRowCount(h); ++k)
        for (int m = 0; m < w / 8; ++m) {
            const uint8_t* yb = pic.data() + static_cast<ptrdiff_t>(8 * k) * w + 8 * m;
            const uint8_t flags = ClassifyBlock_C(yb, w);
            if (!(flags & kBlockSharp)) continue;
            ChromaModel model;
            const ptrdiff_t c = static_cast<ptrdiff_t>(4 * k) * (w / 2) + 4 * m;
            accepted += FitChromaModel_C(yb, w, U + c, w / 2, flags, &model);
            accepted += FitChromaModel_C(yb, w, V + c, w / 2, flags, &model);
        }
    return accepted;
}

std::string WhereInBgra(size_t at, int w, size_t extent) {
    const ptrdiff_t off = static_cast<ptrdiff_t>(at) - static_cast<ptrdiff_t>(kGuard);
    char buf[80];
    if (off < 0 || off >= static_cast<ptrdiff_t>(extent))
        std::snprintf(buf, sizeof buf, "guard byte %td", off < 0 ? off : off - static_cast<ptrdiff_t>(extent));
    else
        std::snprintf(buf, sizeof buf, "row %td col %td byte %td", off / (4 * w), off % (4 * w) / 4, off % 4);
    return buf;
}

// Runs one variant and the portable computation on the same picture and
// pre-fills; both outputs must be the same bytes.
// The output starts `offset` bytes into its buffer (an unaligned one too).
void CheckFromI420(const Variant& var, const Variant& portable, const std::vector<uint8_t>& pic, int w, int h,
                   uint32_t fill, size_t offset = 0) {
    const size_t extent = 4 * static_cast<size_t>(w) * static_cast<size_t>(h);
    for (uint32_t pattern : {fill, ~fill}) {
        Guarded expected(extent + offset, pattern), actual(extent + offset, pattern);
        {
            ScopedMask mask(portable.mask);
            colorspace_convert_from_i420(pic.data(), expected.data() + offset, h, w);
        }
        {
            ScopedMask mask(var.mask);
            colorspace_convert_from_i420(pic.data(), actual.data() + offset, h, w);
        }
        ASSERT_TRUE(SameBytes(expected.bytes, actual.bytes,
                              [&](size_t at) { return WhereInBgra(at - offset, w, extent); }))
            << var.name << " " << w << "x" << h << " at offset " << offset;
    }
}

TEST(ColourChecker, EveryPixelVariantMatchesThePortableComputation) {
    std::mt19937 rng(TestSeed("EveryPixelVariantMatchesThePortableComputation"));
    const std::vector<Variant> variants = FromI420Variants();
    ASSERT_STREQ("portable", variants[0].name);
    int accepted = 0;
    // Heights below 11 have no block row; the others reach block rows 1 and 2,
    // edge flags from the rows above and below, and odd leftovers.
    const int heights[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 16, 19, 20, 27, 35};
    for (int w = 1; w <= 67; ++w)
        for (int h : heights) {
            const std::vector<uint8_t> pic = MakeI420(w, h, rng);
            if (w >= 2 && h >= 2) accepted += AcceptedFits(pic, w, h);
            const uint32_t fill = rng();
            for (size_t v = 1; v < variants.size(); ++v) {
                CheckFromI420(variants[v], variants[0], pic, w, h, fill);
                if (HasFatalFailure()) return;
            }
        }
    EXPECT_GT(accepted, 500) << "the pictures must rebuild chroma somewhere";
}

TEST(ColourChecker, EveryPixelVariantMatchesThePortableComputationOnScreens) {
    std::mt19937 rng(TestSeed("EveryPixelVariantMatchesThePortableComputationOnScreens"));
    const std::vector<Variant> variants = FromI420Variants();
    // 3840 x 2160 is past the size from which the SSE4.1 walk streams its
    // rows; once more with an output that is not 16-byte aligned, which it
    // cannot stream.
    for (auto [w, h, offset] : {std::tuple{1366, 768, 0}, std::tuple{1920, 1080, 0}, std::tuple{3840, 2160, 0},
                                std::tuple{3840, 2160, 4}}) {
        const std::vector<uint8_t> pic = MakeI420(w, h, rng);
        EXPECT_GT(AcceptedFits(pic, w, h), 3000);
        const uint32_t fill = rng();
        for (size_t v = 1; v < variants.size(); ++v) {
            CheckFromI420(variants[v], variants[0], pic, w, h, fill, static_cast<size_t>(offset));
            if (HasFatalFailure()) return;
        }
    }
}

// The pieces of the fast computation on their own, against the portable ones,
// so that a difference is found where it arises.
TEST(ColourChecker, FastClassificationMatchesPortable) {
    std::mt19937 rng(TestSeed("FastClassificationMatchesPortable"));
    if (!CpuHas(kCpuSse41)) GTEST_SKIP() << "no SSE4.1";
    const int w = 8 * 37; // 37 blocks: 4-, 2- and 1-block steps
    std::vector<uint8_t> luma(static_cast<size_t>(w) * 8);
    for (int trial = 0; trial < 400; ++trial) {
        // Steps around the threshold of 32, in both directions.
        const int base = static_cast<int>(rng() % 200);
        for (uint8_t& b : luma) b = static_cast<uint8_t>(base + (rng() % 3 == 0 ? static_cast<int>(rng() % 50) : 0));
        std::vector<uint8_t> want(37), sse(37), avx(37);
        for (int m = 0; m < 37; ++m) want[static_cast<size_t>(m)] = ClassifyBlock_C(luma.data() + 8 * m, w);
        ClassifyBlocks_SSE41(luma.data(), w, 37, sse.data());
        EXPECT_TRUE(SameBytes(want, sse, [](size_t at) { return "block " + std::to_string(at); })) << "sse41";
        if (CpuHas(kCpuAvx2)) {
            ClassifyBlocks_AVX2(luma.data(), w, 37, avx.data());
            EXPECT_TRUE(SameBytes(want, avx, [](size_t at) { return "block " + std::to_string(at); })) << "avx2";
        }
        if (HasFailure()) return;
    }
}

TEST(ColourChecker, FastModelFitMatchesPortable) {
    std::mt19937 rng(TestSeed("FastModelFitMatchesPortable"));
    if (!CpuHas(kCpuSse41)) GTEST_SKIP() << "no SSE4.1";
    int accepted = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        // A 12 x 8 luma window (rows -2..9 of the block) and 6 chroma rows.
        const int w = 8;
        const std::vector<uint8_t> pic = MakeI420(w, 12, rng);
        const uint8_t* y = pic.data() + 2 * w;
        const uint8_t* c = pic.data() + 12 * w + (w / 2); // chroma row 1 is the block's row 0
        const uint8_t flags = static_cast<uint8_t>((trial & 1 ? kBlockTopEdge : 0) | (trial & 2 ? kBlockBottomEdge : 0));
        ChromaModel a{-1, -1}, b{-1, -1};
        const bool okC = FitChromaModel_C(y, w, c, w / 2, flags, &a);
        const bool okF = FitChromaModel_SSE41(y, w, c, w / 2, flags, &b);
        ASSERT_EQ(okC, okF) << "trial " << trial << " flags " << int(flags);
        if (okC) {
            ++accepted;
            ASSERT_EQ(a.a, b.a) << "trial " << trial;
            ASSERT_EQ(a.b, b.b) << "trial " << trial;
        }
    }
    EXPECT_GT(accepted, 500);
}

// Four neighbouring blocks fitted at once against the portable fit of each,
// on text whose chroma lies on a line through its luma plus noise of every
// strength: no noise accepts from the sums alone, strong noise rejects from
// them, and the noise around the residual limit leaves the decision to the
// samples. Steep and faint lines and saturating predictions are mixed in.
TEST(ColourChecker, FastGroupFitMatchesPortable) {
    if (!CpuHas(kCpuSse41 | kCpuAvx2)) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(TestSeed("FastGroupFitMatchesPortable"));
    const int w = 32, h = 12; // luma rows -2..9 of a block row, four blocks
    std::vector<uint8_t> Y(static_cast<size_t>(w) * h), U(16 * 6), V(16 * 6);
    auto uni = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)); };
    int accepted = 0, rejected = 0;
    for (int trial = 0; trial < 30000; ++trial) {
        const int bg = uni(0, 255), fg = uni(0, 1) ? uni(0, 255) : (bg < 128 ? bg + uni(32, 60) : bg - uni(32, 60));
        for (uint8_t& b : Y) b = static_cast<uint8_t>(uni(1, uni(2, 5)) == 1 ? fg : bg);
        if (trial % 7 == 0) // nearly flat luma: steep lines
            for (uint8_t& b : Y) b = static_cast<uint8_t>(bg + (uni(0, 15) == 0));
        const int noise = trial % 5 == 0 ? 0 : uni(0, 30);
        for (int p = 0; p < 2; ++p) {
            std::vector<uint8_t>& C = p ? V : U;
            const int c0 = uni(0, 255), c1 = uni(0, 255);
            for (int j = 0; j < 6; ++j)
                for (int x = 0; x < 16; ++x) {
                    const uint8_t* r = &Y[static_cast<size_t>(2 * j) * w + 2 * x];
                    const int l = (((r[0] + r[w] + 1) >> 1) + ((r[1] + r[w + 1] + 1) >> 1) + 1) >> 1;
                    const int c = fg == bg ? c0 : c0 + (l - bg) * (c1 - c0) / (fg - bg);
                    C[static_cast<size_t>(j) * 16 + x] = static_cast<uint8_t>(std::clamp(c + uni(-noise, noise), 0, 255));
                }
        }
        const uint8_t* y = Y.data() + 2 * w;
        uint8_t flags[4];
        for (int b = 0; b < 4; ++b) flags[b] = ClassifyBlock_C(y + 8 * b, w);
        if (trial % 3 == 0) // the edge rows in or out whatever the luma says
            for (uint8_t& f : flags) f = static_cast<uint8_t>(kBlockSharp | (rng() % 2 ? kBlockTopEdge : 0) | (rng() % 2 ? kBlockBottomEdge : 0));
        ChromaModel fast[8];
        const int got = FitBlockGroup_AVX2(y, w, U.data() + 16, V.data() + 16, 16, flags, fast);
        for (int b = 0; b < 4; ++b)
            for (int p = 0; p < 2; ++p) {
                ChromaModel want{};
                const bool ok = (flags[b] & kBlockSharp) &&
                                FitChromaModel_C(y + 8 * b, w, (p ? V : U).data() + 16 + 4 * b, 16, flags[b], &want);
                ASSERT_EQ(ok, ((got >> (2 * b + p)) & 1) != 0)
                    << "trial " << trial << " block " << b << " plane " << p << " flags " << int(flags[b]);
                if (ok) {
                    ASSERT_EQ(want.a, fast[2 * b + p].a) << "trial " << trial;
                    ASSERT_EQ(want.b, fast[2 * b + p].b) << "trial " << trial;
                }
                (ok ? accepted : rejected) += (flags[b] & kBlockSharp) != 0;
            }
    }
    EXPECT_GT(accepted, 10000);
    EXPECT_GT(rejected, 10000);
}

} // namespace
} // namespace zel::test::colour
