// PNG input and output: exact round trips, the depth a file gives, expansion of other colour types, refusals.
#include "tools/zsc/png_io.h"

#include "tests/support/scratch.h"
#include "tests/zsc/support.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>

namespace zsc {
namespace {

// Callers pass the whole stride, so a failed comparison prints the row padding as well as the
// pixels.
std::string RowHex(const Image& img, uint32_t y, uint32_t bytes) { return test::Hex(img.Row(y), bytes); }

// The parameter is the depth in bits of the picture that is written, not of the one read back.
class PngRoundTrip : public ::testing::TestWithParam<uint32_t> {};

// Writes a picture at the given depth, reads it back and compares colours through PixelAt rather
// than raw bytes, because a 16-bit source returns at 24 bits and its rows then have another
// layout.
TEST_P(PngRoundTrip, ColoursComeBackExactlyAtTheSameDepth) {
    zel::test::ScratchFolder dir("zsc_png_");
    const uint32_t bits = GetParam();
    const Image src = test::TestPicture(37, 11, bits, 3);
    ASSERT_TRUE(WritePng(dir / "a.png", src).ok());
    Image back;
    ASSERT_TRUE(ReadPng(dir / "a.png", &back).ok());
    // 16-bit pictures are stored as RGB and come back at 24 bits.
    EXPECT_EQ(back.bits, bits == 32 ? 32u : 24u);
    // These must stop the test on a mismatch: the loops below index both pictures by the size of
    // the source.
    ASSERT_EQ(back.width, src.width);
    ASSERT_EQ(back.height, src.height);
    for (uint32_t y = 0; y < src.height; ++y)
        for (uint32_t x = 0; x < src.width; ++x) {
            const Rgb a = PixelAt(src, x, y), b = PixelAt(back, x, y);
            ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b)
                << "pixel " << x << "," << y << ": " << RowHex(src, y, src.stride) << " vs " << RowHex(back, y, back.stride);
        }
    if (bits == 32) {
        EXPECT_EQ(back.Row(0)[3], 0xFF) << "alpha is written opaque";
    }
    EXPECT_EQ(dir.Entries(), 1u) << "temporary file left behind";
}

INSTANTIATE_TEST_SUITE_P(Depths, PngRoundTrip, ::testing::Values(16u, 24u, 32u));

// Writes a grey or palette PNG with libpng directly, as other tools produce them.
void WriteSpecialPng(const std::string& path, int colourType, int bitDepth) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    // Each row is four pixels: 2 bytes with a 4-bit palette, 4 in 8-bit grey, 8 in 16-bit grey,
    // all within the 16-byte rows below.
    png_set_IHDR(png, info, 4, 2, bitDepth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A palette picture needs its PLTE chunk set before png_write_info, which writes it out. Two
    // entries suffice, since only indices 0 and 1 occur.
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[2] = {{10, 20, 30}, {200, 100, 50}};
        png_set_PLTE(png, info, palette, 2);
    }
    png_write_info(png, info);
    // Two rows; values chosen per type so the expected colours are simple.
    uint8_t rows[2][16] = {};
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        rows[0][0] = 0x10;  // 4-bit indices: 1, 0, 0, 0
    } else if (bitDepth == 16) {
        // PNG stores samples high byte first, so a reader that swapped the bytes would give 0xFF
        // here instead of 0x80.
        rows[0][0] = 0x80, rows[0][1] = 0xFF;  // first pixel 0x80ff: high byte 0x80
    } else {
        rows[0][0] = 77;
    }
    png_bytep ptrs[2] = {rows[0], rows[1]};
    png_write_image(png, ptrs);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes the buffered bytes, which has to happen before the test opens the same path
    // for reading.
    std::fclose(f);
}

struct Special {
    const char* name;
    int colourType, bitDepth;
    // Colour expected at pixel 0,0, the one pixel the test compares.
    Rgb first;
};

// Test names carry the case; print that, not the bytes.
void PrintTo(const Special& c, std::ostream* os) { *os << c.name; }

class PngExpansion : public ::testing::TestWithParam<Special> {};

TEST_P(PngExpansion, OtherColourTypesBecomeRgb) {
    zel::test::ScratchFolder dir("zsc_png_");
    WriteSpecialPng(dir / "s.png", GetParam().colourType, GetParam().bitDepth);
    Image img;
    const Status st = ReadPng(dir / "s.png", &img);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(img.bits, 24u);
    const Rgb c = PixelAt(img, 0, 0), e = GetParam().first;
    EXPECT_EQ(c.r, e.r);
    EXPECT_EQ(c.g, e.g);
    EXPECT_EQ(c.b, e.b);
}

// The last argument turns each name into part of the test's name, so names must be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Types, PngExpansion,
                         ::testing::Values(Special{"Grey8", PNG_COLOR_TYPE_GRAY, 8, {77, 77, 77}},
                                           Special{"Grey16", PNG_COLOR_TYPE_GRAY, 16, {0x80, 0x80, 0x80}},
                                           Special{"Palette4", PNG_COLOR_TYPE_PALETTE, 4, {200, 100, 50}}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(PngRead, RefusesWhatIsNotAWholePng) {
    zel::test::ScratchFolder dir("zsc_png_");
    const Image src = test::TestPicture(40, 30, 24, 1);
    ASSERT_TRUE(WritePng(dir / "good.png", src).ok());
    const std::string good = test::ReadFile(dir / "good.png");
    test::WriteFile(dir / "text.png", "hello, this is not a picture");
    test::WriteFile(dir / "cut.png", good.substr(0, good.size() / 2));
    std::string corrupt = good;
    // Byte 20 follows the 8-byte signature, the chunk length and type (4 each) and the 4-byte
    // width, so it is the top byte of the height: 30 turns into 0x5500001E.
    corrupt[20] = static_cast<char>(corrupt[20] ^ 0x55);  // inside IHDR: its CRC no longer matches
    test::WriteFile(dir / "crc.png", corrupt);
    for (const char* name : {"text.png", "cut.png", "crc.png", "missing.png"}) {
        Image img;
        const Status st = ReadPng(dir / name, &img);
        EXPECT_FALSE(st.ok()) << name;
        // The message has to carry the full path, and a failed read has to leave the picture
        // empty.
        EXPECT_NE(st.message().find(dir / name), std::string::npos) << st.message();
        EXPECT_TRUE(img.Empty()) << name;
    }
}

// Sizes the library refuses are refused from the header, before any picture
// buffer exists; a size within the limits gets as far as the (short) pixel data.
TEST(PngRead, ADeclaredSizeBeyondTheLimitsIsRefusedFromTheHeader) {
    zel::test::ScratchFolder dir("zsc_png_");
    // The pairs sit on both sides of each limit: 7680 x 4320 is exactly 33177600 pixels and
    // passes, one more column does not; 16385 x 1 has a tiny area but too long a side.
    const struct {
        uint32_t width, height;
        bool refused;
    } kCases[] = {{16384, 16384, true}, {8192, 8192, true}, {16385, 1, true}, {1, 16385, true}, {0, 16, true},
                  {7681, 4320, true}, {7680, 4320, false}, {16384, 16, false}};
    for (const auto& c : kCases) {
        const std::string path = dir / "huge.png";
        const std::string png = test::TinyPngDeclaring(c.width, c.height);
        EXPECT_LT(png.size(), 500u);
        test::WriteFile(path, png);
        Image img;
        const Status st = ReadPng(path, &img);
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        // Sizes within the limits fail too, for want of pixel data; only the wording checked next
        // tells the two refusals apart.
        EXPECT_FALSE(st.ok()) << size;
        // Compared with the flag in both directions: a refused size must open with this text, an
        // allowed one must not.
        EXPECT_EQ(st.message().find(path + ": picture size " + size + " is beyond the library's limits") == 0, c.refused)
            << st.message();
        EXPECT_TRUE(img.Empty()) << size;
    }
}

TEST(PngWrite, UnwritablePlaceFailsWithoutLeavingAFile) {
    zel::test::ScratchFolder dir("zsc_png_");
    const Status st = WritePng(dir / "no/such/folder/a.png", test::TestPicture(8, 8, 32, 0));
    EXPECT_FALSE(st.ok());
    // Zero entries means that neither the missing parents nor a temporary file were created.
    EXPECT_EQ(dir.Entries(), 0u);
}

TEST(ImageDepth, SixteenBitsKeepsTheHighBitsAndWidensBack) {
    Image img;
    ASSERT_TRUE(img.Reset(1, 1, 24));
    img.Row(0)[0] = 0xFF, img.Row(0)[1] = 0x84, img.Row(0)[2] = 0x13;  // B G R
    // The packed value is 2 << 11 | 33 << 5 | 31 = 0x143F, stored low byte first.
    const Image h = ConvertDepth(img, 16);
    // r 0x13 -> 2, g 0x84 -> 33, b 0xff -> 31: 00010 100001 11111
    EXPECT_EQ(test::Hex(h.Row(0), 2), "3f 14");
    // Widening fills the low bits from the high ones: 33 gives 0x84 | 0x02 = 0x86, and 31 reaches
    // 0xFF where a plain shift would stop at 0xF8.
    const Rgb c = PixelAt(h, 0, 0);
    EXPECT_EQ(c.r, 0x10);
    EXPECT_EQ(c.g, 0x86);
    EXPECT_EQ(c.b, 0xFF);
    EXPECT_EQ(h.stride, 4u) << "rows are padded to four bytes";
}

TEST(ImageDepth, RefusesGeometryOutOfRange) {
    Image img;
    EXPECT_FALSE(img.Reset(0, 10, 32));
    EXPECT_FALSE(img.Reset(kMaxSide + 1, 10, 32));
    EXPECT_FALSE(img.Reset(kMaxSide, kMaxSide, 32)) << "both sides allowed, the area not";
    EXPECT_TRUE(img.Reset(kMaxSide, 16, 16));
    EXPECT_FALSE(img.Reset(10, 10, 8));
    // The Reset before last succeeded, so this shows that a refused Reset also drops the picture
    // held until then.
    EXPECT_TRUE(img.Empty());
    // The tool's own limits have to stay equal to the library's; changing one side alone fails
    // here.
    EXPECT_EQ(kMaxSide, zel::kMaxScreenSide);
    EXPECT_EQ(kMaxPixels, zel::kMaxScreenPixels);
}

} // namespace
} // namespace zsc
