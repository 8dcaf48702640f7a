// I420 to 32-bit pixels: reference colours, block rows and rebuilt chroma, classification, model fit, bad sizes.
#include "colour/i420_to_rgb.h"
#include "tests/colour/colour_reference.h"
#include "base/trace.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zel::test::colour {
namespace {

// An I420 picture built pixel by pixel.
struct Picture {
    int w, h;
    std::vector<uint8_t> bytes;
    Picture(int width, int height)
        : w(width), h(height),
          bytes(static_cast<size_t>(width * height + width * height / 4 + (width / 2) * (height / 2))) {}
    uint8_t& Y(int r, int c) { return bytes[static_cast<size_t>(r * w + c)]; }
    uint8_t& U(int i, int j) { return bytes[static_cast<size_t>(w * h + i * (w / 2) + j)]; }
    uint8_t& V(int i, int j) { return bytes[static_cast<size_t>(w * h + w * h / 4 + i * (w / 2) + j)]; }
};

std::vector<uint8_t> Convert(const Variant& var, const std::vector<uint8_t>& src, int w, int h) {
    std::vector<uint8_t> dst(4 * static_cast<size_t>(w) * h, 0x11);
    ScopedMask mask(var.mask);
    colorspace_convert_from_i420(src.data(), dst.data(), h, w);
    return dst;
}

std::string Pixel(size_t at, int w) {
    return "row " + std::to_string(at / 4 / w) + " col " + std::to_string(at / 4 % w) + " byte " + std::to_string(at % 4);
}

class PixelVariants : public ::testing::TestWithParam<Variant> {};

// ---- Reference colours: uniform pictures have no edges, so every pixel is
// the pixel formula of its own samples. ----

struct YuvRow {
    uint8_t y, u, v;
    uint8_t b, g, r;
};

const YuvRow kYuvColours[] = {
    {16, 128, 128, 0, 0, 0},       {235, 128, 128, 253, 253, 253}, {255, 128, 128, 255, 255, 255},
    {126, 128, 128, 127, 127, 127}, {82, 90, 240, 0, 0, 254},       {144, 54, 34, 1, 253, 0},
    {41, 240, 110, 251, 0, 0},      {0, 0, 0, 0, 135, 0},
    // Blue past 16 bits before the clamp (74 * 239 + 127 * 127 > 32767, and
    // 74 * 225 + 127 * 127, 74 * 239 + 127 * 119 just so).
    {255, 255, 128, 255, 226, 255}, {241, 255, 128, 255, 210, 255}, {255, 247, 128, 255, 229, 255},
    {0, 255, 255, 233, 0, 183},
};

TEST_P(PixelVariants, UniformColoursGiveTheReferenceValues) {
    const int w = 40, h = 24; // two block rows of five blocks
    for (const YuvRow& row : kYuvColours) {
        Picture pic(w, h);
        for (int i = 0; i < w * h; ++i) pic.bytes[static_cast<size_t>(i)] = row.y;
        for (int i = 0; i < h / 2; ++i)
            for (int j = 0; j < w / 2; ++j) pic.U(i, j) = row.u, pic.V(i, j) = row.v;
        std::vector<uint8_t> want(4 * w * h);
        for (int i = 0; i < w * h; ++i) {
            want[4 * i] = row.b, want[4 * i + 1] = row.g, want[4 * i + 2] = row.r, want[4 * i + 3] = 255;
        }
        EXPECT_TRUE(SameBytes(want, Convert(GetParam(), pic.bytes, w, h), [&](size_t at) { return Pixel(at, w); }))
            << "Y U V " << int(row.y) << " " << int(row.u) << " " << int(row.v);
    }
}

// ---- Block rows and rebuilt chroma, on a picture whose fits are known. ----

// Luma rises by 40 from every even column to the next (32 strong edges in
// each block, none between the rows tested vertically) and by 40 every two
// rows: downsampled luma 70, 110, 150, 190 per chroma row. U lies exactly on
// the line (L * a + b) >> 8; V alternates 20, 230 across the columns, which
// has no correlation with the luma, so its fit rejects (M = 0).
Picture Staircase(int w, int h, int32_t a, int32_t b) {
    static const int kBase[4] = {50, 90, 130, 170};
    Picture pic(w, h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) pic.Y(r, c) = static_cast<uint8_t>(kBase[(r / 2) % 4] + (c & 1) * 40);
    for (int i = 0; i < h / 2; ++i)
        for (int j = 0; j < w / 2; ++j) {
            const int l = kBase[i % 4] + 20;
            pic.U(i, j) = static_cast<uint8_t>((l * a + b) >> 8);
            pic.V(i, j) = j % 2 ? 230 : 20;
        }
    return pic;
}

struct RebuildRow {
    int w, h;
    unsigned rebuiltBlockRows; // bit k: block row k takes the model
};

// H = 8: no block row. 12 and 16: only block row 0, which is never rebuilt.
// 20 and 24: block row 1 is. 27 (odd): block rows 1 and 2, and rows 24-26
// with nearest chroma. Widths 12 and 20 leave 4 columns after the blocks.
const RebuildRow kRebuildRows[] = {{16, 8, 0},  {16, 12, 0},  {16, 16, 0},  {16, 20, 2},  {12, 20, 2},
                                   {20, 20, 2}, {16, 24, 2},  {24, 27, 6},  {12, 16, 0}};

// What the picture must become: the model's U in the blocks of the rebuilt
// block rows, nearest chroma everywhere else.
std::vector<uint8_t> Expected(Picture& pic, const RebuildRow& row, int32_t a, int32_t b) {
    std::vector<uint8_t> out(4 * static_cast<size_t>(pic.w) * pic.h);
    for (int r = 0; r < pic.h; ++r)
        for (int c = 0; c < pic.w; ++c) {
            const int i = r / 2 < pic.h / 2 ? r / 2 : pic.h / 2 - 1;
            const bool rebuilt = ((row.rebuiltBlockRows >> (r / 8)) & 1) && c < 8 * (pic.w / 8);
            const int y = pic.Y(r, c);
            const int u = rebuilt ? Clamp((y * a + b) >> 8) : pic.U(i, c / 2);
            RefBgra(&out[4 * static_cast<size_t>(r * pic.w + c)], y, u, pic.V(i, c / 2));
        }
    return out;
}

TEST_P(PixelVariants, OnlyBlockRowsAfterTheFirstRebuildChromaAndEachPlaneDecidesAlone) {
    // Slope 1/2: U = Y / 2 + 10 for every pixel of a rebuilt block.
    const int32_t a = 128, b = 2560;
    {
        Picture pic = Staircase(16, 20, a, b);
        ChromaModel m{};
        ASSERT_TRUE(FitChromaModel_C(&pic.Y(8, 0), 16, &pic.U(4, 0), 8, 0, &m));
        ASSERT_EQ(a, m.a);
        ASSERT_EQ(b, m.b);
        ASSERT_FALSE(FitChromaModel_C(&pic.Y(8, 0), 16, &pic.V(4, 0), 8, 0, &m));
    }
    for (const RebuildRow& row : kRebuildRows) {
        Picture pic = Staircase(row.w, row.h, a, b);
        const std::vector<uint8_t> want = Expected(pic, row, a, b);
        EXPECT_TRUE(SameBytes(want, Convert(GetParam(), pic.bytes, row.w, row.h),
                              [&](size_t at) { return Pixel(at, row.w); }))
            << row.w << "x" << row.h;
        if (row.rebuiltBlockRows) {
            // The rebuilt picture differs from plain nearest chroma.
            const RebuildRow none{row.w, row.h, 0};
            EXPECT_NE(want, Expected(pic, none, a, b));
        }
    }
}

TEST_P(PixelVariants, PredictionsOutsideTheSampleRangeAreClamped) {
    // Slope 2: U = 2 Y - 140, below 0 for Y = 50 and above 255 for Y = 210.
    const int32_t a = 512, b = -35840;
    const RebuildRow row{16, 20, 2};
    Picture pic = Staircase(row.w, row.h, a, b);
    ChromaModel m{};
    ASSERT_TRUE(FitChromaModel_C(&pic.Y(8, 0), 16, &pic.U(4, 0), 8, 0, &m));
    ASSERT_EQ(a, m.a);
    ASSERT_EQ(b, m.b);
    EXPECT_TRUE(SameBytes(Expected(pic, row, a, b), Convert(GetParam(), pic.bytes, row.w, row.h),
                          [&](size_t at) { return Pixel(at, row.w); }));
}

// Every byte of the output is written, once, for any size from 2 x 2, odd
// ones included: two different pre-fills give the same picture, and nothing
// around it changes.
TEST_P(PixelVariants, EveryOutputByteIsWrittenForAnySize) {
    std::mt19937 rng(TestSeed("EveryOutputByteIsWrittenForAnySize"));
    for (int w = 2; w <= 26; ++w)
        for (int h = 2; h <= 26; ++h) {
            Picture pic(w, h);
            for (uint8_t& x : pic.bytes) x = static_cast<uint8_t>(rng());
            const size_t n = 4 * static_cast<size_t>(w) * h;
            Guarded a(n, 1), b(n, 2);
            const Guarded a0 = a, b0 = b;
            {
                ScopedMask mask(GetParam().mask);
                colorspace_convert_from_i420(pic.bytes.data(), a.data(), h, w);
                colorspace_convert_from_i420(pic.bytes.data(), b.data(), h, w);
            }
            ASSERT_TRUE(std::equal(a.data(), a.data() + n, b.data())) << w << "x" << h;
            for (size_t g = 0; g < kGuard; ++g) {
                ASSERT_EQ(a0.bytes[g], a.bytes[g]) << w << "x" << h;
                ASSERT_EQ(a0.bytes[kGuard + n + g], a.bytes[kGuard + n + g]) << w << "x" << h;
            }
            for (size_t p = 3; p < n; p += 4) ASSERT_EQ(255, a.data()[p]);
        }
}

INSTANTIATE_TEST_SUITE_P(Cpu, PixelVariants, ::testing::ValuesIn(FromI420Variants()),
                         [](const ::testing::TestParamInfo<Variant>& param) { return std::string(param.param.name); });

// ---- Classification ----

struct EdgeRow {
    const char* name;
    std::vector<std::array<int, 4>> fills;
    uint8_t flags;
};

// Each fill is {row, first column, last column, value} on a block of 100s.
const EdgeRow kEdgeRows[] = {
    {"flat", {}, 0},
    {"two strong steps, a third of 31", {{3, 0, 1, 132}, {3, 2, 2, 131}, {3, 3, 3, 120}}, 0},
    {"three strong steps of exactly 32", {{3, 0, 2, 132}, {3, 3, 3, 120}}, kBlockSharp},
    {"steps between rows 0 and 1 flag the top", {{1, 0, 1, 132}}, kBlockTopEdge},
    {"steps between rows 6 and 7 flag the bottom, downwards too", {{7, 0, 1, 68}}, kBlockBottomEdge},
    {"sharp with both edge rows", {{1, 0, 3, 200}, {7, 4, 7, 0}}, kBlockSharp | kBlockTopEdge | kBlockBottomEdge},
    {"rows 1 and 2 are not compared",
     {{2, 0, 7, 200}, {3, 0, 7, 200}, {4, 0, 7, 200}, {5, 0, 7, 200}, {6, 0, 7, 200}, {7, 0, 7, 200}}, 0},
    {"columns 1 and 2 are not compared", {{0, 2, 7, 200}, {1, 2, 7, 200}, {2, 2, 7, 200}, {3, 2, 7, 200},
                                          {4, 2, 7, 200}, {5, 2, 7, 200}, {6, 2, 7, 200}, {7, 2, 7, 200}}, 0},
    {"columns 0 and 1 are", {{0, 1, 1, 200}, {1, 1, 1, 200}, {2, 1, 1, 200}, {3, 1, 1, 200},
                             {4, 1, 1, 200}, {5, 1, 1, 200}, {6, 1, 1, 200}, {7, 1, 1, 200}}, kBlockSharp},
};

TEST(PixelClassification, CountsStrongEdgesWhereTheyAreTested) {
    using ClassifyFn = void (*)(const uint8_t*, ptrdiff_t, int, uint8_t*);
    std::vector<std::pair<const char*, ClassifyFn>> computations = {
        {"portable", [](const uint8_t* y, ptrdiff_t s, int n, uint8_t* f) {
             for (int m = 0; m < n; ++m) f[m] = ClassifyBlock_C(y + 8 * m, s);
         }}};
    if (CpuHas(kCpuSse41)) computations.push_back({"sse41", ClassifyBlocks_SSE41});
    if (CpuHas(kCpuSse41 | kCpuAvx2)) computations.push_back({"avx2", ClassifyBlocks_AVX2});
    for (const EdgeRow& row : kEdgeRows) {
        // The block repeated 5 times across, so that every step width meets it.
        const int w = 40;
        std::vector<uint8_t> luma(8 * w, 100);
        for (int m = 0; m < 5; ++m)
            for (const auto& f : row.fills)
                for (int c = f[1]; c <= f[2]; ++c) luma[static_cast<size_t>(f[0] * w + 8 * m + c)] = static_cast<uint8_t>(f[3]);
        for (const auto& [name, fn] : computations) {
            uint8_t flags[5];
            fn(luma.data(), w, 5, flags);
            for (int m = 0; m < 5; ++m) EXPECT_EQ(row.flags, flags[m]) << row.name << ", " << name << ", block " << m;
        }
    }
}

// ---- Model fit ----

using FitFn = bool (*)(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, uint8_t, ChromaModel*);

// The AVX2 fit of four blocks at once, with the block under test first and
// three flat ones beside it (not sharp: they take no fit).
bool FitInGroup_AVX2(const uint8_t* y, ptrdiff_t ys, const uint8_t* c, ptrdiff_t cs, uint8_t flags, ChromaModel* m) {
    uint8_t luma[12][32] = {}, chroma[6][16] = {};
    for (int r = 0; r < 12; ++r)
        for (int x = 0; x < 8; ++x) luma[r][x] = y[(r - 2) * ys + x];
    for (int j = 0; j < 6; ++j)
        for (int x = 0; x < 4; ++x) chroma[j][x] = c[(j - 1) * cs + x];
    const uint8_t group[4] = {static_cast<uint8_t>(flags | kBlockSharp), 0, 0, 0};
    ChromaModel models[8];
    const int fit = FitBlockGroup_AVX2(&luma[2][0], 32, &chroma[1][0], &chroma[1][0], 16, group, models);
    if (fit & 1) *m = models[0];
    return (fit & 1) != 0;
}

std::vector<std::pair<const char*, FitFn>> FitComputations() {
    std::vector<std::pair<const char*, FitFn>> out = {{"portable", FitChromaModel_C}};
    if (CpuHas(kCpuSse41)) out.push_back({"sse41", FitChromaModel_SSE41});
    if (CpuHas(kCpuSse41 | kCpuAvx2)) out.push_back({"avx2 group", FitInGroup_AVX2});
    return out;
}

// Luma rows -2..9 and chroma rows -1..4 around one block.
struct FitBlock {
    uint8_t luma[12][8];
    uint8_t chroma[6][4];
    const uint8_t* y() const { return &luma[2][0]; }
    const uint8_t* c() const { return &chroma[1][0]; }
};

// Two kinds of cells: column 0 with luma l0 and chroma c0, the others with
// l1 and c1. For the 16-sample fit D = 3 (l1 - l0)^2 and M = 3 (l1 - l0)(c1 - c0),
// so a = 256 (c1 - c0) / (l1 - l0), truncated.
FitBlock TwoLevels(int l0, int l1, int c0, int c1) {
    FitBlock f;
    for (auto& r : f.luma)
        for (int c = 0; c < 8; ++c) r[c] = static_cast<uint8_t>(c < 2 ? l0 : l1);
    for (auto& r : f.chroma)
        for (int c = 0; c < 4; ++c) r[c] = static_cast<uint8_t>(c == 0 ? c0 : c1);
    return f;
}

struct SlopeRow {
    int dl, dc;
    bool accepts;
    int32_t a;
};

const SlopeRow kSlopes[] = {
    {64, 1, false, 0}, {64, -1, false, 0}, // a = +-4
    {51, 1, true, 5},  {51, -1, true, -5}, {64, 2, true, 8},
};

TEST(PixelModelFit, SlopesBelowFiveIn256thsReject) {
    for (const SlopeRow& row : kSlopes) {
        const FitBlock f = TwoLevels(100, 100 + row.dl, 100, 100 + row.dc);
        for (const auto& [name, fit] : FitComputations()) {
            ChromaModel m{};
            EXPECT_EQ(row.accepts, fit(f.y(), 8, f.c(), 4, 0, &m)) << name << " dl " << row.dl << " dc " << row.dc;
            if (row.accepts) {
                EXPECT_EQ(row.a, m.a) << name;
            }
        }
    }
}

// The fit written out once more from its formulas, in 64 bits throughout:
// a, b and the residual sum E (unbounded), or nothing when D, M or the slope
// reject first.
struct RefFitResult {
    bool candidate;
    int64_t a, b, e;
    int n;
};

RefFitResult RefFit(const FitBlock& f, uint8_t flags) {
    const int j0 = (flags & kBlockTopEdge) ? -1 : 0, j1 = (flags & kBlockBottomEdge) ? 4 : 3;
    std::vector<int64_t> l, c;
    for (int j = j0; j <= j1; ++j)
        for (int x = 0; x < 4; ++x) {
            const uint8_t* r0 = &f.luma[2 + 2 * j][0];
            const uint8_t* r1 = &f.luma[3 + 2 * j][0];
            l.push_back(Avg(Avg(r0[2 * x], r1[2 * x]), Avg(r0[2 * x + 1], r1[2 * x + 1])));
            c.push_back(f.chroma[1 + j][x]);
        }
    const int64_t n = static_cast<int64_t>(l.size());
    int64_t sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < l.size(); ++i) sx += l[i], sy += c[i], sxx += l[i] * l[i], sxy += l[i] * c[i];
    RefFitResult r{false, 0, 0, 0, static_cast<int>(n)};
    int64_t d, m;
    if (n == 16) {
        d = sxx - ((sx * sx) >> 4);
        m = sxy - ((sx * sy) >> 4);
        if (d == 0 || m == 0) return r;
        r.a = (m * 256) / d;
        if (r.a > -5 && r.a < 5) return r;
        r.b = (sy * 256 - r.a * sx) >> 4;
    } else {
        d = (n * sxx - sx * sx) >> 3;
        m = n * sxy - sx * sy;
        if (d == 0 || m == 0) return r;
        r.a = (m * 32) / d;
        if (r.a > -5 && r.a < 5) return r;
        r.b = (sy * 256 - r.a * sx) / n;
    }
    r.candidate = true;
    for (size_t i = 0; i < l.size(); ++i) {
        const int64_t err = ((l[i] * r.a + r.b) >> 8) - c[i];
        r.e += err * err;
    }
    return r;
}

TEST(PixelModelFit, ResidualAtTheLimitAcceptsAndOneMoreRejects) {
    // Fixed seed: the search finds the same two blocks every run.
    std::mt19937 rng(1);
    for (uint8_t flags : {uint8_t{0}, uint8_t{kBlockBottomEdge}, uint8_t{kBlockTopEdge | kBlockBottomEdge}}) {
        const int n = flags == 0 ? 16 : flags == kBlockBottomEdge ? 20 : 24;
        bool found[2] = {false, false};
        for (int trial = 0; trial < 500000 && !(found[0] && found[1]); ++trial) {
            FitBlock f = TwoLevels(60, 160, 40, 140);
            for (auto& r : f.chroma)
                for (auto& c : r) c = static_cast<uint8_t>(c + static_cast<int>(rng() % 35) - 17);
            const RefFitResult ref = RefFit(f, flags);
            if (!ref.candidate) continue;
            const int which = ref.e == 100 * n ? 0 : ref.e == 100 * n + 1 ? 1 : -1;
            if (which < 0 || found[which]) continue;
            found[which] = true;
            for (const auto& [name, fit] : FitComputations()) {
                ChromaModel m{};
                const bool ok = fit(f.y(), 8, f.c(), 4, flags, &m);
                EXPECT_EQ(which == 0, ok) << name << ", n " << n << ", E " << ref.e;
                if (ok) {
                    EXPECT_EQ(ref.a, m.a) << name;
                    EXPECT_EQ(ref.b, m.b) << name;
                }
            }
        }
        EXPECT_TRUE(found[0] && found[1]) << "no block with E at the limit for n " << n;
    }
}

// Residual sums within 15% of the limit, where a fast computation that
// decides from sums and bounds must look at the samples: every computation
// decides each of them as the formulas do.
TEST(PixelModelFit, ResidualsNearTheLimitDecideAsTheFormulas) {
    std::mt19937 rng(TestSeed("ResidualsNearTheLimitDecideAsTheFormulas"));
    int near = 0;
    for (int trial = 0; trial < 200000; ++trial) {
        const uint8_t flags = static_cast<uint8_t>((trial & 1 ? kBlockTopEdge : 0) | (trial & 2 ? kBlockBottomEdge : 0));
        const int l0 = static_cast<int>(rng() % 200), l1 = l0 + 20 + static_cast<int>(rng() % 36);
        const int c0 = static_cast<int>(rng() % 256), c1 = static_cast<int>(rng() % 256);
        FitBlock f = TwoLevels(l0, l1, c0, c1);
        const int noise = 10 + static_cast<int>(rng() % 20);
        for (auto& r : f.chroma)
            for (auto& c : r) c = static_cast<uint8_t>(std::clamp(c + static_cast<int>(rng() % (2 * noise + 1)) - noise, 0, 255));
        const RefFitResult ref = RefFit(f, flags);
        if (!ref.candidate || ref.e < 85 * ref.n || ref.e > 115 * ref.n) continue;
        ++near;
        for (const auto& [name, fit] : FitComputations()) {
            ChromaModel m{};
            const bool ok = fit(f.y(), 8, f.c(), 4, flags, &m);
            ASSERT_EQ(ref.e <= 100 * ref.n, ok) << name << ", n " << ref.n << ", E " << ref.e << ", trial " << trial;
            if (ok) {
                ASSERT_EQ(ref.a, m.a) << name;
                ASSERT_EQ(ref.b, m.b) << name;
            }
        }
    }
    EXPECT_GT(near, 2000);
}

TEST(PixelModelFit, SteepSlopesOfNearlyFlatLumaAreComputedWithoutOverflow) {
    // 23 luma cells of 100 and one of 101 under chroma 0 and 255: the slope
    // passes 2^16 in 256ths, where the products leave the fast path's 32-bit
    // lanes; the residual then rejects in both computations.
    FitBlock f = TwoLevels(100, 100, 0, 0);
    f.luma[4][2] = f.luma[4][3] = f.luma[5][2] = f.luma[5][3] = 101; // chroma row 1, cell 1
    f.chroma[2][1] = 255;
    const uint8_t flags = kBlockTopEdge | kBlockBottomEdge;
    const RefFitResult ref = RefFit(f, flags);
    ASSERT_TRUE(ref.candidate);
    ASSERT_GT(ref.a, 65536);
    ASSERT_GT(ref.e, 2400);
    for (const auto& [name, fit] : FitComputations()) {
        ChromaModel m{};
        EXPECT_FALSE(fit(f.y(), 8, f.c(), 4, flags, &m)) << name;
    }
}

// ---- Arguments that convert nothing ----

struct SizeRow {
    const char* name;
    bool nullSrc, nullDst;
    int h, w;
};

const SizeRow kSizes[] = {
    {"null source", true, false, 16, 16}, {"null destination", false, true, 16, 16},
    {"zero height", false, false, 0, 16}, {"zero width", false, false, 16, 0},
    {"one row", false, false, 1, 16},     {"one column", false, false, 16, 1},
    {"negative height", false, false, -16, 16}, {"negative width", false, false, 16, -16},
    {"largest size", false, false, INT_MAX, INT_MAX},
};

TEST(PixelArguments, WithoutAPictureNothingIsWritten) {
    for (const SizeRow& row : kSizes) {
        std::vector<uint8_t> src(16 * 16 * 3 / 2, 0x80);
        Guarded dst(4 * 16 * 16, 5);
        const std::vector<uint8_t> before = dst.bytes;
        TraceCapture capture(ZC_LEVEL_WARNING);
        colorspace_convert_from_i420(row.nullSrc ? nullptr : src.data(), row.nullDst ? nullptr : dst.data(), row.h, row.w);
        EXPECT_EQ(before, dst.bytes) << row.name;
        ASSERT_EQ(1u, capture.lines().size()) << row.name;
        EXPECT_EQ(0u, capture.lines()[0].text.find("[ZC_CD] colorspace_convert_from_i420, nothing converted"))
            << capture.lines()[0].text;
    }
}

} // namespace
} // namespace zel::test::colour
