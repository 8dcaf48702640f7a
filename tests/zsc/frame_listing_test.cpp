// Frame parsers of inspect: classic records read as the decoder reads them, video packets and their codec units.
#include "tools/zsc/frame_listing.h"

#include "tests/zsc/support.h"

#include <gtest/gtest.h>

namespace zsc {
namespace {

// Byte builder for fixtures.
struct Bytes {
    // Public, because tests hand it to the parsers and one patches a length into it afterwards.
    std::vector<uint8_t> v;
    // push_back returns nothing; the comma then yields the builder itself, which is what lets
    // calls be chained.
    Bytes& u8(uint8_t x) { return v.push_back(x), *this; }
    // Low byte first: 1920 is 0x0780 and becomes 80 07.
    Bytes& u16(uint16_t x) { return u8(uint8_t(x)).u8(uint8_t(x >> 8)); }
    Bytes& u32(uint32_t x) { return u16(uint16_t(x)).u16(uint16_t(x >> 16)); }
    Bytes& raw(std::initializer_list<uint8_t> b) { return v.insert(v.end(), b), *this; }
    Bytes& fill(size_t n, uint8_t x) { return v.insert(v.end(), n, x), *this; }
    // Appends one region record: a type byte, four 16-bit coordinates, then bit count and payload
    // length in 32 bits each, 1 + 8 + 4 + 4 = 17 header bytes, followed by n filler bytes.
    // Negative coordinates go in as two's complement, so -1 becomes FF FF.
    Bytes& region(uint8_t type, int16_t l, int16_t t, int16_t w, int16_t h, uint32_t bits, uint32_t n) {
        return u8(type).u16(uint16_t(l)).u16(uint16_t(t)).u16(uint16_t(w)).u16(uint16_t(h)).u32(bits).u32(n).fill(n, 0x5A);
    }
};

TEST(ClassicParse, KeyFrameOfAFullHdScreen) {
    // The first 13 bytes of a 1920 x 1080 key frame, then the JPEG length and payload.
    Bytes b;
    // After the type byte come left 0, top 0, width 80 07 = 0x0780 = 1920, height 38 04 = 0x0438 =
    // 1080 and bit count 0x18 = 24.
    b.raw({0x02, 0x00, 0x00, 0x00, 0x00, 0x80, 0x07, 0x38, 0x04, 0x18, 0x00, 0x00, 0x00}).u32(5).fill(5, 0xFF);
    const ClassicFrame f = ParseClassicFrame(b.v.data(), b.v.size());
    ASSERT_EQ(f.records.size(), 1u) << test::Hex(b.v);
    EXPECT_TRUE(f.problem.empty()) << f.problem;
    const ClassicRecord& r = f.records[0];
    EXPECT_EQ(r.type, kCompJpeg);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.width, 1920);
    EXPECT_EQ(r.height, 1080);
    EXPECT_EQ(r.bitCount, 24u);
    EXPECT_EQ(r.payloadBytes, 5u);
}

TEST(ClassicParse, MoveThenRegionsInOrderWithOffsets) {
    Bytes b;
    // A move is a type byte and six 16-bit values, 13 bytes without payload: to 100,50 with size
    // 200 x 80, from 100,90.
    b.raw({0x03, 0x64, 0x00, 0x32, 0x00, 0xc8, 0x00, 0x50, 0x00, 0x64, 0x00, 0x5a, 0x00});
    b.region(kCompZlib, 32, 64, 32, 32, 24, 7);
    // A block scroll takes 7 bytes: type, column, row and a signed 32-bit offset, here stored as
    // FB FF FF FF.
    b.u8(kCompScroll).u8(2).u8(3).u32(uint32_t(-5));
    b.region(0x11, -1, 0, 1, 1, 16, 0);
    const ClassicFrame f = ParseClassicFrame(b.v.data(), b.v.size());
    ASSERT_EQ(f.records.size(), 4u) << test::Hex(b.v);
    EXPECT_TRUE(f.problem.empty()) << f.problem;
    EXPECT_EQ(f.records[0].type, kCompMove);
    EXPECT_EQ(f.records[0].left, 100);
    EXPECT_EQ(f.records[0].top, 50);
    EXPECT_EQ(f.records[0].width, 200);
    EXPECT_EQ(f.records[0].height, 80);
    EXPECT_EQ(f.records[0].srcLeft, 100);
    EXPECT_EQ(f.records[0].srcTop, 90);
    EXPECT_EQ(f.records[1].offset, 13u);
    EXPECT_EQ(f.records[1].payloadBytes, 7u);
    // The move takes 13 bytes and the zlib region 17 + 7, so the scroll record starts at 37.
    EXPECT_EQ(f.records[2].offset, 13u + 17u + 7u);
    EXPECT_EQ(f.records[2].blockCol, 2);
    EXPECT_EQ(f.records[2].blockRow, 3);
    EXPECT_EQ(f.records[2].scrollOffset, -5);
    // Any other type byte starts a region header, as the decoder reads it.
    EXPECT_EQ(f.records[3].type, 0x11);
    EXPECT_TRUE(f.records[3].IsRegion());
    EXPECT_EQ(f.records[3].left, -1);
    EXPECT_EQ(ClassicTypeName(0x11), "type 0x11");
}

struct CutCase {
    // Also used as the test name, so it may hold only letters, digits and underscores.
    const char* name;
    std::vector<uint8_t> bytes;
    size_t records;       // read before the fault
    const char* problem;  // part of the message
};

// Test names carry the case; print that, not the bytes.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

std::vector<CutCase> CutCases() {
    Bytes one;
    // One whole region of 17 + 4 = 21 bytes comes first in each case, so the faulty record starts
    // at offset 21 and one record is read before it.
    one.region(kCompZlib, 0, 0, 32, 32, 24, 4);
    auto with = [&](std::initializer_list<uint8_t> tail) {
        // Works on a copy, so that no tail ends up in the next case.
        Bytes b = one;
        b.raw(tail);
        return b.v;
    };
    Bytes longPayload = one;
    // The header is complete, but it announces 1000 bytes and only 10 follow. Such a region is not
    // counted among the records.
    longPayload.u8(kCompJpeg).u16(0).u16(0).u16(8).u16(8).u32(24).u32(1000).fill(10, 0);
    return {
        {"RegionHeaderCut", with({kCompZlib, 0, 0, 0}), 1, "region header at offset 21 needs 17 bytes, 4 remain"},
        {"MoveCut", with({kCompMove, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), 1, "move record at offset 21 needs 13 bytes, 12"},
        {"ScrollCut", with({kCompScroll, 1, 1}), 1, "block scroll record at offset 21 needs 7 bytes, 3"},
        {"PayloadPastEnd", longPayload.v, 1, "announces 1000 payload bytes, 10 remain"},
    };
}

class ClassicCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(ClassicCut, StopsWhereTheDecoderWouldAndSaysWhy) {
    const CutCase& c = GetParam();
    const ClassicFrame f = ParseClassicFrame(c.bytes.data(), c.bytes.size());
    // What was read before the fault is kept, so a damaged frame can still be listed up to that
    // point.
    EXPECT_EQ(f.records.size(), c.records) << test::Hex(c.bytes);
    EXPECT_NE(f.problem.find(c.problem), std::string::npos) << f.problem;
}

// ValuesIn copies the cases, and the names in them are string literals, so nothing refers to the
// temporary vector later.
INSTANTIATE_TEST_SUITE_P(Cases, ClassicCut, ::testing::ValuesIn(CutCases()),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(VideoParse, H264UnitsWithFourAndThreeByteStartCodes) {
    Bytes b;
    b.u8(0x20).u32(0);  // length patched below
    b.raw({0, 0, 0, 1, 0x67, 0x42, 0x00});  // SPS
    b.raw({0, 0, 0, 1, 0x68, 0xCE});        // PPS
    // The low five bits of 0x65 give type 5. The single zero near the end belongs to the slice and
    // must not be taken for a start code.
    b.raw({0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x21});  // IDR slice
    // The length field leaves out the 5-byte packet header: 7 + 6 + 8 = 21.
    const uint32_t n = uint32_t(b.v.size() - 5);
    for (int i = 0; i < 4; ++i) b.v[1 + i] = uint8_t(n >> (8 * i));
    const VideoPacket p = ParseVideoPacket(b.v.data(), b.v.size(), VideoCodec::kH264);
    EXPECT_TRUE(p.problem.empty()) << p.problem;
    EXPECT_EQ(p.type, 0x20);
    EXPECT_EQ(p.declaredBytes, n);
    ASSERT_EQ(p.units.size(), 3u) << test::Hex(b.v);
    EXPECT_EQ(p.units[0].type, 7);
    // The size includes the start code, 4 + 3 bytes. The SPS ends in a zero directly before the
    // next four-byte start code; that zero must stay with the SPS.
    EXPECT_EQ(p.units[0].bytes, 7u);
    EXPECT_EQ(p.units[1].type, 8);
    // Unit offsets count from the end of the packet header, so the PPS starts at 7, not 12.
    EXPECT_EQ(p.units[1].offset, 7u);
    EXPECT_EQ(p.units[2].type, 5);
    EXPECT_EQ(p.units[2].bytes, 8u);
    EXPECT_STREQ(UnitName(VideoCodec::kH264, 5), "IDR slice");
}

TEST(VideoParse, H265UnitTypesComeFromTheSecondToSeventhBits) {
    Bytes b;
    // Two units of six bytes each: 4 + 2 and 3 + 3.
    b.u8(0x20).u32(12);
    b.raw({0, 0, 0, 1, 0x40, 0x01});  // VPS (32)
    b.raw({0, 0, 1, 0x26, 0x01, 0xAF});  // IDR_W_RADL (19)
    const VideoPacket p = ParseVideoPacket(b.v.data(), b.v.size(), VideoCodec::kH265);
    EXPECT_TRUE(p.problem.empty()) << p.problem;
    ASSERT_EQ(p.units.size(), 2u);
    // In H.265 the type sits above the lowest bit: 0x40 >> 1 is 32, and 0x26 >> 1 is 19.
    EXPECT_EQ(p.units[0].type, 32);
    EXPECT_EQ(p.units[1].type, 19);
    EXPECT_STREQ(UnitName(VideoCodec::kH265, 32), "VPS");
    EXPECT_STREQ(UnitName(VideoCodec::kH265, 19), "IDR slice");
}

// One broken packet and a part of the message it must give.
struct PacketFault {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* problem;
};

// Test names carry the case; print that, not the bytes.
void PrintTo(const PacketFault& c, std::ostream* os) { *os << c.name; }

class VideoFault : public ::testing::TestWithParam<PacketFault> {};

TEST_P(VideoFault, IsReported) {
    const PacketFault& c = GetParam();
    const VideoPacket p = ParseVideoPacket(c.bytes.data(), c.bytes.size(), VideoCodec::kH264);
    EXPECT_NE(p.problem.find(c.problem), std::string::npos) << p.problem << " for " << test::Hex(c.bytes);
}

// Each packet is right except for its one fault, so that no other check can answer first.
// WrongType, for example, has a matching length of 4 and a valid start code, and GarbageFirst has
// a matching length of 5 with one stray byte before the start code.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoFault,
    ::testing::Values(PacketFault{"ShorterThanHeader", {0x20, 1, 0}, "shorter than its 5-byte header"},
                      PacketFault{"WrongType", {0x21, 4, 0, 0, 0, 0, 0, 1, 0x65}, "type byte 0x21, not 0x20"},
                      PacketFault{"LengthMismatch", {0x20, 9, 0, 0, 0, 0, 0, 1, 0x65}, "length field says 9 bytes, 4 follow"},
                      PacketFault{"NoStartCode", {0x20, 3, 0, 0, 0, 0x65, 0x88, 0x80}, "no start code"},
                      PacketFault{"GarbageFirst", {0x20, 5, 0, 0, 0, 0x99, 0, 0, 1, 0x65}, "1 bytes before the first"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

} // namespace
} // namespace zsc
