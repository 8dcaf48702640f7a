// CUncompress: zlib and JPEG region payloads, the method a type byte selects, and payloads that must fail.
#include "classic/CUncompress.h"
#include "tests/classic/decoder_frames.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using zel::test::Bytes;
using zel::test::Hex;
using zel::test::Jpeg;
using zel::test::RegionRows;
using zel::test::RowBytesOf;
using zel::test::TraceCapture;
using zel::test::Zlib;

// A decompressor over a buffer for a 64 x 32 frame at 32 bits (8192 bytes).
class UncompressTest : public testing::Test {
protected:
    // Every byte starts as 0xEE, so a test can tell whether a call wrote into the buffer. The last
    // argument of SetBuffer is the row length in bytes: 64 pixels * 4 = 256.
    void SetUp() override {
        buffer_.assign(RowBytesOf(kWidth, 32) * kHeight, 0xEE);
        ASSERT_EQ(uncompress_.SetBuffer(buffer_.data(), kWidth, kHeight, 32, 256), CDC_OK);
    }
    // Hands back the result code unchecked, so the same helper serves payloads that must decode
    // and payloads that must fail.
    int32_t Run(const Bytes& payload, uint8_t type, BmpData* region) {
        return uncompress_.UncompressData(payload.data(), static_cast<uint32_t>(payload.size()), type, region);
    }
    static constexpr uint32_t kWidth = 64, kHeight = 32;
    Bytes buffer_;
    CUncompress uncompress_;
};

// Each channel varies without carrying into the next at the sizes used here. At (31, 31) the value
// is 0x2F7D4F: 0x10 + 31, 0x20 + 3 * 31 and 0x30 + 31.
uint32_t Gradient(uint32_t x, uint32_t y) { return 0x102030u + x * 0x010000u + y * 0x000301u; }

TEST_F(UncompressTest, ZlibRegionComesBackExactAndDescribed) {
    const Bytes rows = RegionRows(32, 32, 24, Gradient);
    ASSERT_EQ(rows.size(), 3072u);
    // The pointer and line offset go in empty; the call has to fill them in.
    BmpData region{nullptr, 0, 32, 32, 24};
    ASSERT_EQ(Run(Zlib(rows), 1, &region), CDC_OK);
    EXPECT_EQ(region.pData, buffer_.data());
    // Rows are packed at the region's own width, 32 * 3 = 96 bytes, and not at the 256 bytes of a
    // frame row.
    EXPECT_EQ(region.uiLineOffset, 96u);
    EXPECT_EQ(region.uiBmpWidth, 32u);
    EXPECT_EQ(region.uiBmpHeight, 32u);
    EXPECT_EQ(region.uiBitCount, 24u);
    EXPECT_EQ(0, std::memcmp(buffer_.data(), rows.data(), rows.size())) << Hex(buffer_.data(), 24) << "\n" << Hex(rows.data(), 24);
}

// The high four bits must not matter: 0x21 acts as 1 and 0x12 as 2, while 0x20 acts as 0 and 0xFF
// as 15, which have no method.
TEST_F(UncompressTest, LowFourBitsOfTheTypeChooseTheMethod) {
    const Bytes rows = RegionRows(16, 8, 24, Gradient);
    const Bytes zlib = Zlib(rows);
    const Bytes jpeg = Jpeg(rows, 16, 8, 24);
    ASSERT_FALSE(jpeg.empty());
    struct Case {
        uint8_t type;
        const Bytes* payload;
        bool decodes;
    } cases[] = {{0x01, &zlib, true}, {0x21, &zlib, true}, {0x02, &jpeg, true}, {0x12, &jpeg, true},
                 {0x00, &zlib, false}, {0x20, &zlib, false}, {0x03, &zlib, false}, {0xFF, &jpeg, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        // Types without a method are expected to report the full 64 x 32 buffer, so each case
        // installs it again instead of relying on what the previous case left behind.
        ASSERT_EQ(uncompress_.SetBuffer(buffer_.data(), kWidth, kHeight, 32, 256), CDC_OK);
        std::fill(buffer_.begin(), buffer_.end(), 0xEE);
        BmpData region{nullptr, 0, 16, 8, 24};
        // A type without a method still returns CDC_OK, so the result code alone does not show
        // that anything was decoded; HasMethod does.
        EXPECT_EQ(Run(*c.payload, c.type, &region), CDC_OK);
        EXPECT_EQ(CUncompress::HasMethod(c.type), c.decodes);
        // Nothing decompressed: the record still describes the whole buffer.
        EXPECT_EQ(region.uiBmpWidth, c.decodes ? 16u : kWidth);
        // zlib rows land in the buffer; JPEG rows stay with the image library until released.
        const bool inBuffer = c.decodes && (c.type & 0x0F) == 1;
        // The first byte is a reliable probe because no Gradient channel in a 16 x 8 region
        // reaches 0xEE; the largest is 0x37.
        EXPECT_EQ(buffer_[0] != 0xEE, inBuffer);
        // The pointer leaves the buffer in one case only, a decoded JPEG.
        EXPECT_EQ(region.pData == buffer_.data(), !c.decodes || inBuffer);
        uncompress_.ReleaseImage();
    }
}

// Both bad arguments are tried with types 0 and 0x20 too, which accept any other payload without
// decoding it, so the argument check has to come before the choice of method.
TEST_F(UncompressTest, EmptyPayloadIsRefusedWhateverTheType) {
    // A real address, so that only the zero length can be the reason for the refusal.
    const uint8_t byte = 0;
    for (uint8_t type : {0, 1, 2, 0x11, 0x20}) {
        BmpData region{nullptr, 0, 16, 8, 24};
        EXPECT_EQ(uncompress_.UncompressData(&byte, 0, type, &region), CDC_ERR_PARAM);
        EXPECT_EQ(uncompress_.UncompressData(nullptr, 10, type, &region), CDC_ERR_PARAM);
        EXPECT_EQ(region.pData, nullptr);  // left as it was
    }
}

TEST_F(UncompressTest, ZlibPayloadsThatCannotFillTheRegionFail) {
    const Bytes rows = RegionRows(32, 32, 24, Gradient);
    Bytes cut = Zlib(rows);
    cut.resize(cut.size() - 4);  // stream without its check value
    Bytes corrupt = Zlib(rows);
    // The flip is in the middle, leaving the stream's header intact, so the damage can only be
    // noticed while inflating or at the check value.
    corrupt[corrupt.size() / 2] ^= 0x55;
    // Sizes sit just past a limit where possible: 8193 bytes for a buffer of 8192, or 3071 for
    // rows of 3072. The oversized region needs 96 * 4096 = 393216 bytes, and 0xFFFFFFE0 is -32
    // when read as signed.
    struct Case {
        const char* what;
        Bytes payload;
        BmpData region;
    } cases[] = {
        {"inflates past the buffer", Zlib(Bytes(buffer_.size() + 1, 7)), {nullptr, 0, 32, 32, 24}},
        {"stream ends short", cut, {nullptr, 0, 32, 32, 24}},
        {"stream cut in half", Bytes(cut.begin(), cut.begin() + cut.size() / 2), {nullptr, 0, 32, 32, 24}},
        {"corrupt stream", corrupt, {nullptr, 0, 32, 32, 24}},
        {"one byte fewer than the rows", Zlib(Bytes(rows.begin(), rows.end() - 1)), {nullptr, 0, 32, 32, 24}},
        {"not zlib at all", Bytes(40, 0xA5), {nullptr, 0, 32, 32, 24}},
        {"rows larger than the buffer", Zlib(rows), {nullptr, 0, 32, 0x1000, 24}},
        {"negative width", Zlib(rows), {nullptr, 0, 0xFFFFFFE0u, 32, 24}},
        {"zero height", Zlib(rows), {nullptr, 0, 32, 0, 24}},
        {"eight-bit rows", Zlib(rows), {nullptr, 0, 32, 32, 8}},
        {"absurd bit count", Zlib(rows), {nullptr, 0, 32, 32, 0xFFFFFFFFu}},
    };
    // A good region first: a failure must leave its description in place.
    const Bytes small = RegionRows(8, 4, 24, Gradient);
    // No failing case uses 8 x 4, so finding those values in a record later proves they came from
    // this region.
    BmpData first{nullptr, 0, 8, 4, 24};
    ASSERT_EQ(Run(Zlib(small), 1, &first), CDC_OK);
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The record is overwritten even on failure: a caller asking for 32 x 32 gets 8 x 4 back,
        // so the result code must be checked before the record is used.
        EXPECT_EQ(Run(c.payload, 1, &c.region), CDC_ERR_DECOMPRESS);
        EXPECT_EQ(c.region.uiBmpWidth, 8u);
        EXPECT_EQ(c.region.uiBmpHeight, 4u);
        EXPECT_EQ(c.region.uiLineOffset, 24u);
    }
}

TEST_F(UncompressTest, JpegRowsComeBackInMemoryOrder) {
    // Row y (memory order) has brightness 16 * y; the image's top line is the last row.
    const Bytes rows = RegionRows(16, 16, 24, [](uint32_t, uint32_t y) { return 0x010101u * (16 * y); });
    BmpData region{nullptr, 0, 16, 16, 24};
    ASSERT_EQ(Run(Jpeg(rows, 16, 16, 24, 100), 2, &region), CDC_OK);
    EXPECT_EQ(region.uiLineOffset, 48u);
    ASSERT_EQ(uncompress_.RegionBytes(), 48u * 16);
    // Byte 20 is the third byte of pixel 6; the pixels are grey, so the channel does not matter.
    // Row 15 reads offset 740 and expects about 240, where flipped rows would give about 0. The
    // tolerance of 6 allows for JPEG loss.
    for (uint32_t y = 0; y < 16; ++y)
        EXPECT_NEAR(region.pData[y * 48 + 20], 16 * y, 6) << "row " << y;
    // Once released, the description returns to the whole buffer.
    uncompress_.ReleaseImage();
    BmpData after{nullptr, 0, 16, 16, 24};
    // Type 0x20 decodes nothing and so just reports the current description. The payload still
    // needs one byte, since an empty one is refused.
    EXPECT_EQ(Run(Bytes(1, 0), 0x20, &after), CDC_OK);
    EXPECT_EQ(after.pData, buffer_.data());
    EXPECT_EQ(after.uiBmpWidth, kWidth);
}

// The record goes in with 32 bits and comes back with 24, so callers must take depth and row
// length from the result: 16 * 3 = 48 bytes, not 64.
TEST_F(UncompressTest, JpegOfAThirtyTwoBitScreenArrivesAtTwentyFourBits) {
    const Bytes rows = RegionRows(16, 8, 32, [](uint32_t x, uint32_t y) { return 0xFF000000u | Gradient(x, y); });
    BmpData region{nullptr, 0, 16, 8, 32};
    ASSERT_EQ(Run(Jpeg(rows, 16, 8, 32), 2, &region), CDC_OK);
    EXPECT_EQ(region.uiBitCount, 24u);
    EXPECT_EQ(region.uiLineOffset, 48u);
}

TEST_F(UncompressTest, JpegOfAnotherSizeThanItsHeaderFailsAndNamesBoth) {
    const Bytes jpeg = Jpeg(RegionRows(64, 32, 24, Gradient), 64, 32, 24);
    TraceCapture capture(0);
    // The image fits the 64 x 32 frame exactly, so the header's height of 31 is the only thing
    // wrong.
    BmpData region{nullptr, 0, 64, 31, 24};
    EXPECT_EQ(Run(jpeg, 2, &region), CDC_ERR_DECOMPRESS);
    EXPECT_TRUE(capture.Contains("[ZC_AS] CUncompress::JpegUncompress stDifBmp.uiBmpWidth = 64, "
                                 "pInfoTemp->bmiHeader.biWidth = 64, stDifBmp.uiBmpHeight = 31, "
                                 "pInfoTemp->bmiHeader.biHeight = 32"))
        << testing::PrintToString(capture.texts());
}

TEST_F(UncompressTest, JpegThatCannotBeReadFailsWithTheLibraryResult) {
    const Bytes good = Jpeg(RegionRows(16, 8, 24, Gradient), 16, 8, 24);
    struct Case {
        const char* what;
        Bytes payload;
        const char* trace;
    } cases[] = {
        {"not a JPEG", Bytes(64, 0x5A), "[ZC_AS] CUncompress::JpegUncompress lerr = 4"},
        {"cut in half", Bytes(good.begin(), good.begin() + good.size() / 2), "[ZC_AS] CUncompress::JpegUncompress lerr = 4"},
        // Wider than the frame: refused before any pixel is decoded.
        {"wider than the frame", Jpeg(RegionRows(65, 8, 24, Gradient), 65, 8, 24), "[ZC_AS] CUncompress::JpegUncompress lerr = 7"},
        {"taller than the frame", Jpeg(RegionRows(8, 33, 24, Gradient), 8, 33, 24), "[ZC_AS] CUncompress::JpegUncompress lerr = 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case keeps a trace from an earlier one from satisfying the check.
        TraceCapture capture(0);
        // The oversized images disagree with this 16 x 8 header as well, so only the traced
        // result, 7, shows that the frame limit stopped them.
        BmpData region{nullptr, 0, 16, 8, 24};
        EXPECT_EQ(Run(c.payload, 2, &region), CDC_ERR_DECOMPRESS);
        EXPECT_TRUE(capture.Contains(c.trace)) << testing::PrintToString(capture.texts());
    }
}

// Uses no fixture, because SetUp would install a buffer.
TEST(Uncompress, WithoutABufferNothingIsDecompressed) {
    CUncompress uncompress;
    const Bytes rows = RegionRows(8, 8, 24, Gradient);
    for (const Bytes& payload : {Zlib(rows), Jpeg(rows, 8, 8, 24)}) {
        for (uint8_t type : {1, 2}) {
            BmpData region{nullptr, 0, 8, 8, 24};
            EXPECT_EQ(uncompress.UncompressData(payload.data(), static_cast<uint32_t>(payload.size()), type, &region),
                      CDC_ERR_DECOMPRESS);
            // Unlike a failure with a buffer installed, this one leaves the record untouched.
            EXPECT_EQ(region.pData, nullptr);
        }
    }
    EXPECT_EQ(uncompress.SetBuffer(nullptr, 8, 8, 24, 24), CDC_ERR_PARAM);
}

} // namespace
