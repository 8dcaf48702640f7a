// The classic frame's record layout: bytes written, fields read back, short records, payload depths and blocks.
#include "classic/classic_format.h"
#include "tests/support/hex_dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace zel::classic;

using zel::test::Hex;

// Copies the first m_nLength bytes of the archive, so a comparison against it also fails when a
// writer emits too many or too few bytes.
std::vector<uint8_t> Bytes(const CMufArchive& ar) { return {ar.m_pBuffer, ar.m_pBuffer + ar.m_nLength}; }

// Each row runs one writer on a fresh archive and compares the whole result with literal bytes.
// Multi-byte fields are little-endian: the width 1920 is 0x0780 and appears as 80 07.
TEST(FrameFormat, RecordBytes) {
    struct Row {
        const char* what;
        std::vector<uint8_t> want;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*write)(CMufArchive&);
    };
    const Row rows[] = {
        // The key frame header of a 1920 x 1080 screen at 32 bits, payload length 0x01020304.
        {"key frame header",
         {0x02, 0x00, 0x00, 0x00, 0x00, 0x80, 0x07, 0x38, 0x04, 0x18, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01},
         [](CMufArchive& ar) {
             // PayloadBitCount(32) is 24, which is why the depth field in the expected bytes is
             // 0x18 and not 0x20.
             EXPECT_TRUE(WriteRegionHeader(ar, {CDC_COMP_JPEG, 0, 0, 1920, 1080, PayloadBitCount(32), 0x01020304}));
         }},
        // (100, 90) of the previous frame moved to (100, 50), 200 x 80.
        {"move record",
         {0x03, 0x64, 0x00, 0x32, 0x00, 0xc8, 0x00, 0x50, 0x00, 0x64, 0x00, 0x5a, 0x00},
         [](CMufArchive& ar) { EXPECT_TRUE(WriteMoveRecord(ar, {100, 50, 200, 80, 100, 90})); }},
        {"negative fields are two's complement",
         {0x03, 0xff, 0xff, 0xfe, 0xff, 0x01, 0x00, 0x01, 0x00, 0x00, 0x80, 0xff, 0x7f},
         [](CMufArchive& ar) { EXPECT_TRUE(WriteMoveRecord(ar, {-1, -2, 1, 1, -32768, 32767})); }},
        {"block scroll record",
         {0x04, 0x02, 0x05, 0xf0, 0xff, 0xff, 0xff},
         [](CMufArchive& ar) { EXPECT_TRUE(WriteScrollRecord(ar, {2, 5, -16})); }},
        {"zlib region with payload",
         {0x01, 0x20, 0x00, 0x40, 0x00, 0x16, 0x00, 0x18, 0x00, 0x10, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
          0xaa, 0xbb, 0xcc},
         [](CMufArchive& ar) {
             const uint8_t payload[] = {0xaa, 0xbb, 0xcc};
             // The payload goes in as a bare pointer, so the last header field, 3, has to match
             // the array's length. The record is then 17 header bytes plus 3 payload bytes.
             EXPECT_TRUE(WriteRegion(ar, {CDC_COMP_ZLIB, 32, 64, 22, 24, 16, 3}, payload));
         }},
    };
    for (const Row& r : rows) {
        CMufArchive ar(nullptr, 0, kMufGrowBy);
        r.write(ar);
        EXPECT_EQ(Bytes(ar), r.want) << r.what << "\n got  " << Hex(Bytes(ar)) << "\n want " << Hex(r.want);
    }
}

// Writes three records back to back and reads them in the same order. Every reader must stop
// exactly at the next type byte, or the checks that follow it fail.
TEST(FrameFormat, ReadersGiveBackWhatWritersWrote) {
    CMufArchive ar(nullptr, 0, kMufGrowBy);
    // A negative left and a top above 255 show that the sign and both bytes of a field survive the
    // round trip.
    const RegionHeader region{CDC_COMP_JPEG, -32, 1056, 1366, 24, 24, 77};
    const MoveRecord move{0, 0, 100, 40, 0, 30};
    const ScrollRecord scroll{59, 33, -7};
    ASSERT_TRUE(WriteMoveRecord(ar, move));
    ASSERT_TRUE(WriteScrollRecord(ar, scroll));
    ASSERT_TRUE(WriteRegionHeader(ar, region));
    // Writing leaves the position at the end, so go back to the first record's type byte.
    ar.Seek(0, 0);

    uint8_t type = 0;
    ar.Read(type);
    EXPECT_EQ(type, CDC_COMP_MOVE);
    MoveRecord m{};
    ASSERT_TRUE(ReadMoveFields(ar, &m));
    EXPECT_EQ(m.width, 100);
    EXPECT_EQ(m.height, 40);
    EXPECT_EQ(m.srcTop, 30);
    ar.Read(type);
    EXPECT_EQ(type, CDC_COMP_SCROLL);
    ScrollRecord s{};
    ASSERT_TRUE(ReadScrollFields(ar, &s));
    EXPECT_EQ(s.blockCol, 59);
    EXPECT_EQ(s.blockRow, 33);
    EXPECT_EQ(s.dwOffset, -7);
    ar.Read(type);
    RegionHeader h{};
    // The type byte has already been consumed here, so it is passed in for the reader to store in
    // ucType.
    ASSERT_TRUE(ReadRegionFields(ar, type, &h));
    EXPECT_EQ(h.ucType, CDC_COMP_JPEG);
    EXPECT_EQ(h.left, -32);
    EXPECT_EQ(h.top, 1056);
    EXPECT_EQ(h.width, 1366);
    EXPECT_EQ(h.height, 24);
    EXPECT_EQ(h.bitCount, 24u);
    EXPECT_EQ(h.dwSize, 77u);
    // The records take 13, 7 and 17 bytes; all 37 must have been read.
    EXPECT_EQ(BytesLeft(ar), 0u);
}

// A record cut short is refused without reading into it.
TEST(FrameFormat, ShortRecordsAreRefused) {
    struct Row {
        const char* what;
        uint32_t available;  // bytes after the type byte
        bool (*read)(CMufArchive&);
        bool expected;
    };
    // Each pair sits on the boundary of the field sizes: a region has four 2-byte and two 4-byte
    // fields (16), a move six 2-byte fields (12), a scroll two single bytes and a 4-byte offset
    // (6).
    const Row rows[] = {
        {"region 15", 15, [](CMufArchive& a) { RegionHeader h{}; return ReadRegionFields(a, 1, &h); }, false},
        {"region 16", 16, [](CMufArchive& a) { RegionHeader h{}; return ReadRegionFields(a, 1, &h); }, true},
        {"move 11", 11, [](CMufArchive& a) { MoveRecord m{}; return ReadMoveFields(a, &m); }, false},
        {"move 12", 12, [](CMufArchive& a) { MoveRecord m{}; return ReadMoveFields(a, &m); }, true},
        {"scroll 5", 5, [](CMufArchive& a) { ScrollRecord s{}; return ReadScrollFields(a, &s); }, false},
        {"scroll 6", 6, [](CMufArchive& a) { ScrollRecord s{}; return ReadScrollFields(a, &s); }, true},
    };
    for (const Row& r : rows) {
        std::vector<uint8_t> bytes(r.available, 0x11);
        CMufArchive ar(nullptr, 0, kMufGrowBy);
        ar.AttachForReading(bytes.data(), r.available);
        EXPECT_EQ(r.read(ar), r.expected) << r.what;
        // A refused read must leave the position at 0, while an accepted one consumes exactly the
        // record's fields.
        EXPECT_EQ(ar.GetCurrentPos(), r.expected ? r.available : 0u) << r.what;
    }
}

// An archive that takes no bytes: every writer must say so.
class FullArchive : public CMufArchive {
public:
    FullArchive() : CMufArchive(nullptr, 0, kMufGrowBy) {}
    // Dropping the bytes leaves the archive's length and position unchanged. The using declaration
    // below keeps the base class's other Write overloads visible, which this override would
    // otherwise hide.
    void Write(const void*, uint32_t) override {}
    using CMufArchive::Write;
};

TEST(FrameFormat, WritersReportLostBytes) {
    FullArchive ar;
    const uint8_t payload[4] = {1, 2, 3, 4};
    EXPECT_FALSE(WriteRegionHeader(ar, {1, 0, 0, 1, 1, 24, 0}));
    EXPECT_FALSE(WriteRegion(ar, {1, 0, 0, 1, 1, 24, 4}, payload));
    EXPECT_FALSE(WriteMoveRecord(ar, {0, 0, 1, 1, 1, 1}));
    EXPECT_FALSE(WriteScrollRecord(ar, {0, 0, 1}));
    EXPECT_FALSE(WriteBytes(ar, payload, 4));
    // Writing zero bytes loses nothing, so it succeeds even here.
    EXPECT_TRUE(WriteBytes(ar, payload, 0));
}

// Blocks are 32 pixels wide and a partial one counts: 1366 / 32 is 42.7, giving 43.
TEST(FrameFormat, PayloadDepthAndBlocks) {
    EXPECT_EQ(PayloadBitCount(32), 24u);
    EXPECT_EQ(PayloadBitCount(24), 24u);
    EXPECT_EQ(PayloadBitCount(16), 16u);
    EXPECT_EQ(BlockCount(1366), 43u);
    EXPECT_EQ(BlockCount(1080), 34u);
    EXPECT_EQ(BlockCount(32), 1u);
    EXPECT_EQ(BlockCount(0), 0u);
    // Adding 31 before dividing would wrap in 32 bits and give 0 here; the right count is 2^27.
    EXPECT_EQ(BlockCount(0xFFFFFFFFu), 0x8000000u);
}

TEST(FrameFormat, AFrameRecordIsAPlaneOfItsRowsAndDepth) {
    // One byte is enough, since only the pointer and the geometry are checked.
    uint8_t pixels[1];
    const BmpData frame{pixels, 7684, 1921, 1080, 32};
    const zel::Plane plane = FramePlane(frame);
    EXPECT_EQ(plane.p, pixels);
    EXPECT_EQ(plane.size, uint64_t{7684} * 1080);
    EXPECT_EQ(plane.line, 7684u);
    EXPECT_EQ(plane.bpp, 4u);
    EXPECT_TRUE(plane.Inside(0, 0, 1921, 1080));
    // A row of 1921 pixels at 4 bytes fills all 7684 bytes of the line; 1922 pixels would need
    // 7688.
    EXPECT_FALSE(plane.Inside(0, 0, 1922, 1080)) << "a row must not reach into the next";
}

} // namespace
