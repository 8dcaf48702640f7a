// Bitmap to I420: the reference colours on both computations, the fast chroma boundary, rows left alone, bad arguments.
#include "tests/colour/colour_reference.h"
#include "base/trace.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace zel::test::colour {
namespace {

// ---- Reference colours ----

struct ColourRow {
    const char* name;
    // The components stand in the order in which a 32-bit source pixel stores them, so red is
    // written 0, 0, 255 and goes into bytes 0, 1 and 2 as it is.
    uint8_t b, g, r;
    // The two computations round differently and are compared exactly, without a tolerance: white
    // has a luma of 237 in the fast column and 235 in the portable one. A change of one step in
    // either computation needs a new value in its column.
    uint8_t fast[3], portable[3]; // Y, U, V
};

const ColourRow kColours[] = {
    {"black", 0, 0, 0, {16, 128, 128}, {16, 128, 128}},
    {"white", 255, 255, 255, {237, 128, 128}, {235, 128, 128}},
    {"grey", 128, 128, 128, {127, 128, 128}, {126, 128, 128}},
    {"red", 0, 0, 255, {81, 90, 239}, {82, 90, 240}},
    {"green", 0, 255, 0, {145, 54, 34}, {144, 54, 34}},
    {"blue", 255, 0, 0, {41, 239, 110}, {41, 240, 110}},
};

class BitmapVariants : public ::testing::TestWithParam<Variant> {};

// A uniform picture 32 wide (two whole fast steps) gives the table's values in
// every sample, from the column of the computation the variant runs.
TEST_P(BitmapVariants, UniformColoursGiveTheReferenceValues) {
    const Variant& var = GetParam();
    // The fast column applies only when the processor has SSSE3 and the variant's mask keeps it.
    // On a processor without it the same variant is held to the portable column.
    const bool fast = (DetectCpuFeatures() & var.mask) & kCpuSsse3;
    const int w = 32, h = 4;
    for (const ColourRow& row : kColours) {
        std::vector<uint8_t> src(4 * w * h);
        for (int i = 0; i < w * h; ++i) {
            src[4 * i] = row.b;
            src[4 * i + 1] = row.g;
            src[4 * i + 2] = row.r;
            // This byte changes from pixel to pixel while the colour does not, so a conversion
            // that let it into its sums would no longer give uniform planes.
            src[4 * i + 3] = static_cast<uint8_t>(i * 37); // ignored
        }
        std::vector<uint8_t> dst(w * h * 3 / 2, 0);
        ScopedMask mask(var.mask);
        ASSERT_EQ(w * h * 3 / 2, zel_colorspace_convert_to_i420(ZEL_CS_FORMAT_BGRX32, src.data(), dst.data(), w, h, w, w));
        const uint8_t* want = fast ? row.fast : row.portable;
        std::vector<uint8_t> expected(dst.size());
        // At 32 x 4 the luma fills offsets 0 to 127, U runs from 128 to 159 and V from 160 to 191.
        // The planes follow each other without gaps because the destination stride equals the
        // width.
        for (size_t i = 0; i < expected.size(); ++i)
            expected[i] = i < static_cast<size_t>(w * h) ? want[0] : i < static_cast<size_t>(w * h * 5 / 4) ? want[1] : want[2];
        EXPECT_TRUE(SameBytes(expected, dst, [](size_t at) { return "offset " + std::to_string(at); }))
            << row.name << " on " << var.name;
    }
}

// The fast chroma averages the 2 x 2 block only within whole 16-pixel steps;
// the blocks after them (all of them below 16 pixels) take the top-left pixel
// with the rounded formula, and luma stays fast in every column.
TEST_P(BitmapVariants, FastChromaStopsAtTheLastWholeStep) {
    const Variant& var = GetParam();
    if (!((DetectCpuFeatures() & var.mask) & kCpuSsse3)) GTEST_SKIP() << "portable computation";
    // 1366 is 85 steps of 16 pixels and 6 pixels more, so both chroma rules occur in one row. 15
    // has no whole step, and its odd last column gets a luma sample but no chroma sample.
    for (int w : {1366, 15}) {
        const int h = 2;
        // Each block: top-left (200, 40, 10), the others (20, 160, 240); the
        // two chroma rules give different bytes for it.
        std::vector<uint8_t> src(4 * w * h);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                uint8_t* p = &src[4 * (r * w + c)];
                // Only the top-left pixel of a block has the first colour, so a chroma sample
                // shows whether it was made from that pixel alone or from all four.
                const bool tl = r == 0 && c % 2 == 0;
                p[0] = tl ? 200 : 20;
                p[1] = tl ? 40 : 160;
                p[2] = tl ? 10 : 240;
            }
        // The average is taken in two levels, pairs first, because rounding at each level can
        // differ from rounding a sum of four. Blue goes from 200 and 20 to 110, then with 20 to
        // 65.
        const int avgB = Avg(Avg(200, 20), Avg(20, 20)), avgG = Avg(Avg(40, 160), Avg(160, 160)),
                  avgR = Avg(Avg(10, 240), Avg(240, 240));
        const uint8_t averagedU = UFast(avgB, avgG, avgR), topLeftU = UPortable(200, 40, 10);
        const uint8_t averagedV = VFast(avgB, avgG, avgR), topLeftV = VPortable(200, 40, 10);
        // If both rules gave the same byte for this block, the loop below would pass wherever the
        // boundary lay. These two checks keep the chosen colours useful when someone changes them.
        ASSERT_NE(averagedU, topLeftU);
        ASSERT_NE(averagedV, topLeftV);

        std::vector<uint8_t> dst(w * h * 3 / 2 + 1, 0x5A);
        ScopedMask mask(var.mask);
        zel_colorspace_convert_to_i420(ZEL_CS_FORMAT_BGRX32, src.data(), dst.data(), w, h, w, w);
        const uint8_t* u = dst.data() + w * h;
        // The V plane starts w * h / 4 bytes after U, rounded down: 683 bytes at width 1366 and 7
        // at width 15, which is also the number of samples checked in each plane.
        const uint8_t* v = u + w * h / 4;
        const int averaged = 8 * (w / 16); // chroma samples 0..679 at 1366, none at 15
        for (int j = 0; j < w / 2; ++j) {
            EXPECT_EQ(j < averaged ? averagedU : topLeftU, u[j]) << "U sample " << j << " of width " << w;
            EXPECT_EQ(j < averaged ? averagedV : topLeftV, v[j]) << "V sample " << j << " of width " << w;
        }
        // Luma is held to the fast formula in the columns past the last whole step too, so a
        // fallback to the portable formula there would show wherever the two differ.
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                EXPECT_EQ(r == 0 && c % 2 == 0 ? YFast(200, 40, 10) : YFast(20, 160, 240), dst[r * w + c])
                    << "luma row " << r << " column " << c << " of width " << w;
    }
}

// With an odd height the last row of the picture is not converted: the
// buffer keeps what it held there. The portable 32-bit computation also
// leaves an odd last column alone.
TEST_P(BitmapVariants, OddLastRowKeepsWhatTheBufferHeld) {
    const Variant& var = GetParam();
    // Both sizes are odd on purpose. The row that must stay untouched is row 4, offsets 132 to
    // 164, and the odd last column of the first row is offset 32.
    const int w = 33, h = 5;
    for (int format : {ZEL_CS_FORMAT_YUY2, ZEL_CS_FORMAT_UYVY, ZEL_CS_FORMAT_BGR24, ZEL_CS_FORMAT_BGRX32}) {
        std::vector<uint8_t> src(SourceBytes(format, w, h, w), 0x77);
        // The filler has to differ from the luma that 0x77 source bytes convert to, since a sample
        // equal to it is read below as not written.
        std::vector<uint8_t> dst(w * h * 2, 0xC3);
        ScopedMask mask(var.mask);
        zel_colorspace_convert_to_i420(format, src.data(), dst.data(), w, h, w, w);
        for (int c = 0; c < w; ++c) EXPECT_EQ(0xC3, dst[(h - 1) * w + c]) << "format " << format << " column " << c;
        const bool fast12 = (DetectCpuFeatures() & var.mask) & kCpuSsse3;
        // Only the 32-bit format has two outcomes for the odd last column. The three other formats
        // must have written it, whichever variant runs.
        if (format == ZEL_CS_FORMAT_BGRX32)
            EXPECT_EQ(fast12 ? YFast(0x77, 0x77, 0x77) : 0xC3, dst[w - 1]) << "odd last column";
        else
            EXPECT_NE(0xC3, dst[w - 1]);
    }
}

INSTANTIATE_TEST_SUITE_P(Cpu, BitmapVariants, ::testing::ValuesIn(ToI420Variants()),
                         [](const ::testing::TestParamInfo<Variant>& param) { return std::string(param.param.name); });

// ---- The result and arguments that convert nothing ----

struct ArgumentRow {
    const char* name;
    int format;
    bool nullSrc, nullDst;
    int width, height, srcStride, dstStride;
    // The value follows from the destination stride and the height alone, as stride * height * 3 /
    // 2 with an odd stride counted one lower: 21 and 10 give 300, not 315. It does not tell
    // whether anything was converted, as a null source also yields 300. A product that does not
    // fit in 32 bits gives -1.
    int32_t result;
    // True means the buffer must change without a warning; false means it must stay as it was and
    // one warning must be traced.
    bool converts;
};

const ArgumentRow kArguments[] = {
    {"even picture", 12, false, false, 20, 10, 20, 20, 300, true},
    {"odd stride is smaller than the picture", 12, false, false, 21, 10, 21, 21, 300, true},
    {"planar source ignores both strides", 15, false, false, 20, 10, 3, 20, 300, true},
    {"null source", 12, true, false, 20, 10, 20, 20, 300, false},
    {"null destination", 12, false, true, 20, 10, 20, 20, 300, false},
    {"zero width", 12, false, false, 0, 10, 20, 20, 300, false},
    {"zero height", 12, false, false, 20, 0, 20, 20, 0, false},
    {"negative width", 2, false, false, -4, 10, 20, 20, 300, false},
    {"negative height", 3, false, false, 20, -10, 20, 20, -300, false},
    {"unknown format 0", 0, false, false, 20, 10, 20, 20, 300, false},
    {"unknown format 7", 7, false, false, 20, 10, 20, 20, 300, false},
    {"unknown format 13", 13, false, false, 20, 10, 20, 20, 300, false},
    {"source rows shorter than the picture", 12, false, false, 20, 10, 19, 20, 300, false},
    {"negative source stride", 2, false, false, 20, 10, -20, 20, 300, false},
    {"luma rows shorter than the picture", 12, false, false, 20, 10, 20, 18, 270, false},
    {"24-bit picture wider than its stride", 8, false, false, 20, 10, 0, 18, 270, false},
    {"negative destination stride", 16, false, false, 20, 10, 20, -20, -300, true},
    {"result beyond 32 bits", 12, false, false, 20, 2, 20, INT32_MAX, -1, false},
    {"negative result beyond 32 bits", 15, false, false, 20, 2, 20, INT32_MIN, -1, false},
};

class Arguments : public ::testing::TestWithParam<ArgumentRow> {};

TEST_P(Arguments, GiveTheSizeFormulaAndConvertOnlyWhatTheyDescribe) {
    const ArgumentRow& row = GetParam();
    std::vector<uint8_t> src(4 * 32 * 12, 0x40);
    Guarded dst(32 * 12 * 2, 99);
    // The copy includes the guard bytes around the buffer, so for a row that converts nothing a
    // write just outside the picture is caught as well.
    const std::vector<uint8_t> before = dst.bytes;
    // The capture has to exist before the call, or the warning would be traced with nobody
    // collecting it.
    TraceCapture capture(ZC_LEVEL_WARNING);
    const int32_t result = zel_colorspace_convert_to_i420(row.format, row.nullSrc ? nullptr : src.data(),
                                                          row.nullDst ? nullptr : dst.data(), row.width, row.height,
                                                          row.srcStride, row.dstStride);
    EXPECT_EQ(row.result, result);
    if (row.converts) {
        EXPECT_NE(before, dst.bytes);
        EXPECT_TRUE(capture.lines().empty());
    } else {
        EXPECT_EQ(before, dst.bytes) << "the buffer must stay as it was";
        ASSERT_EQ(1u, capture.lines().size());
        EXPECT_EQ(ZC_LEVEL_WARNING, capture.lines()[0].level);
        // A position of 0 means that the line begins with this prefix; finding it further along
        // the text is not enough.
        EXPECT_EQ(0u, capture.lines()[0].text.find("[ZC_AS] zel_colorspace_convert_to_i420, "))
            << capture.lines()[0].text;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Arguments, ::testing::ValuesIn(kArguments),
                         [](const ::testing::TestParamInfo<ArgumentRow>& param) {
                             // GoogleTest does not accept spaces or punctuation in parameter
                             // names, so only letters and digits are kept: "unknown format 7"
                             // becomes "unknownformat7". Two rows must still differ after that,
                             // because names have to be unique.
                             std::string name;
                             for (const char* p = param.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// Planar sources of odd size: the chroma planes of the picture (H / 2 rows of
// W / 2 samples) and nothing past them, on either side.
TEST(BitmapPlanar, OddSizesStayWithinThePlanes) {
    for (const Variant& var : ToI420Variants())
        for (int format : {ZEL_CS_FORMAT_I422, ZEL_CS_FORMAT_I444}) {
            const int w = 5, h = 3;
            std::vector<uint8_t> src(SourceBytes(format, w, h, 0));
            for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 11);
            Guarded dst(w * h * 3 / 2, 7);
            const std::vector<uint8_t> before = dst.bytes;
            ScopedMask mask(var.mask);
            zel_colorspace_convert_to_i420(format, src.data(), dst.data(), w, h, w, w);
            // At 5 x 3 the U plane starts at 15 and V at 5 * 15 / 4 = 18, with one row of two
            // samples in each. Offsets 17, 20 and 21 belong to no plane and must keep their bytes.
            const ptrdiff_t u = w * h, v = 5 * w * h / 4;
            for (size_t i = 0; i < dst.bytes.size(); ++i) {
                // The offset is signed because the guard in front of the picture gives negative
                // values, which an unsigned type would turn into huge ones.
                const ptrdiff_t off = static_cast<ptrdiff_t>(i) - static_cast<ptrdiff_t>(kGuard);
                const bool inPlane = (off >= 0 && off < w * h) || (off >= u && off < u + 2) || (off >= v && off < v + 2);
                if (!inPlane) {
                    EXPECT_EQ(before[i], dst.bytes[i]) << var.name << " format " << format << " offset " << off;
                }
            }
            // U plane of the source at 15: rows of 2 (4:2:2) or 5 (4:4:4) samples.
            const int want = format == ZEL_CS_FORMAT_I422 ? Avg(src[15], src[17])
                                                          : (src[15] + src[16] + src[20] + src[21] + 2) >> 2;
            // With source bytes of i * 11, 4:2:2 averages 165 and 187 to 176, and 4:4:4 gives (165
            // + 176 + 220 + 231 + 2) >> 2 = 198.
            EXPECT_EQ(want, dst.data()[u]) << "U from source chroma rows 0 and 1, format " << format;
        }
}

} // namespace
} // namespace zel::test::colour
