// Change detection: the difference image and its substitutes, the block map, rectangle forming, move checking and applying.
#include "classic/CBlockCompare.h"
#include "classic/CEncode.h"
#include "tests/classic/encoder_fixtures.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using enc_test::Hex;
using enc_test::Parse;
using enc_test::Record;
using enc_test::Screen;

// A CBlockCompare over screens owned by the test.
struct CompareRig {
    Screen ref, cur, diff;
    std::vector<int16_t> map;
    CBlockCompare cmp;
    CompareRig(uint32_t w, uint32_t h, uint32_t bits) : ref(w, h, bits), cur(w, h, bits), diff(w, h, bits) {
        map.assign(size_t{(w + 31) / 32} * ((h + 31) / 32), 0x5555);
        BmpData d = diff.Bmp();
        EXPECT_EQ(cmp.SetDifference(&d, map.data(), static_cast<uint32_t>(map.size() * 2)), CDC_OK);
        Install();
    }
    void Install() {
        BmpData r = ref.Bmp(), c = cur.Bmp();
        cmp.SetCurrent(&r);
        cmp.SetCurrent(&c);  // the first becomes the reference
    }
};

struct DiffCase {
    uint32_t bits;
    uint32_t refValue, curValue, diffValue;
    const char* what;
};
void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.what; }

class DifferenceImage : public testing::TestWithParam<DiffCase> {};

// One pixel of block 0 changes; another pixel of the same block does not;
// block 1 does not change at all.
TEST_P(DifferenceImage, PixelsOfChangedAndUnchangedBlocks) {
    const DiffCase& c = GetParam();
    CompareRig rig(64, 32, c.bits);
    const uint32_t steady = c.bits == 16 ? 0x1234 : 0x00123456;
    for (Screen* s : {&rig.ref, &rig.cur}) {
        s->Set(10, 10, steady);
        s->Fill(32, 0, 32, 32, steady);
    }
    rig.ref.Set(5, 6, c.refValue);
    rig.cur.Set(5, 6, c.curValue);
    std::fill(rig.diff.px.begin(), rig.diff.px.end(), 0xA5);  // stale contents must not survive

    ASSERT_EQ(rig.cmp.CompareBlocks(), CDC_OK) << c.what;
    EXPECT_NE(rig.map[0], 0);
    EXPECT_EQ(rig.map[1], 0);
    EXPECT_EQ(rig.diff.Get(5, 6), c.diffValue) << c.what << std::hex << ": got 0x" << rig.diff.Get(5, 6);
    // 32 bits carry every pixel of a changed block; 16 and 24 zero the unchanged ones.
    EXPECT_EQ(rig.diff.Get(10, 10), c.bits == 32 ? steady : 0u) << c.what;
    EXPECT_EQ(rig.diff.Get(0, 0), 0u) << c.what;
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 32; x < 64; ++x) ASSERT_EQ(rig.diff.Get(x, y), 0u) << c.what << " unchanged block at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(
    Depths, DifferenceImage,
    testing::Values(DiffCase{24, 0xFFFFFF, 0x000000, 0x00000E, "24: white to black arrives as 0e 00 00"},
                    DiffCase{24, 0xFFFFFF, 0x00000E, 0x00000D, "24: 0e 00 00 arrives one step darker"},
                    DiffCase{24, 0x000000, 0x0000FF, 0x0000FF, "24: other colours as they are"},
                    DiffCase{24, 0x000000, 0x0E0000, 0x0E0000, "24: 0e in the red byte is no substitute"},
                    DiffCase{24, 0x00000E, 0x00000D, 0x00000D, "24: 0d 00 00 itself is no substitute"},
                    DiffCase{16, 0xFFFF, 0x0000, 0x0007, "16: black arrives as 7"},
                    DiffCase{16, 0xFFFF, 0x0007, 0x0006, "16: 7 arrives as 6"},
                    DiffCase{16, 0xFFFF, 0x0006, 0x0006, "16: 6 as it is"},
                    DiffCase{16, 0x0000, 0xF800, 0xF800, "16: red as it is"},
                    DiffCase{32, 0xFFFFFFFF, 0xFF000000, 0xFF000000, "32: black with alpha as it is"},
                    DiffCase{32, 0xFFFFFFFF, 0x00000000, 0x00000000, "32: no substitutes at all"},
                    DiffCase{32, 0x00102030, 0xFF102030, 0xFF102030, "32: the fourth byte alone changes the block"}),
    [](const testing::TestParamInfo<DiffCase>& i) { return "case" + std::to_string(i.index); });

// Blocks that were changed in one comparison and not in the next read as zero
// again, also where a move used the buffer as scratch.
TEST(DifferenceImageReuse, UnchangedBlocksAreZeroAfterEarlierUse) {
    for (uint32_t bits : {16u, 24u, 32u}) {
        CompareRig rig(96, 64, bits);
        rig.cur.Fill(0, 0, 32, 32, 0x00ABCDEF & (bits == 16 ? 0xFFFF : 0xFFFFFFFF));
        ASSERT_EQ(rig.cmp.CompareBlocks(), CDC_OK);
        ASSERT_NE(rig.diff.Get(3, 3), 0u);

        // Next frame: block 0 as before, block (2, 1) changes.
        rig.ref = rig.cur;
        rig.cur.Fill(64, 32, 32, 32, 0x4321);
        rig.Install();
        ASSERT_EQ(rig.cmp.CompareBlocks(), CDC_OK);
        EXPECT_EQ(rig.map[0], 0);
        EXPECT_NE(rig.map[3 + 2], 0);
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 32; ++x) ASSERT_EQ(rig.diff.Get(x, y), 0u) << bits << " bits at " << x << "," << y;

        // A move scribbles on the difference buffer; the comparison after it still zeroes what did not change.
        rig.ref = rig.cur;
        rig.Install();
        const BmpRect d{40, 0, 20, 20}, s{0, 0, 20, 20};
        ASSERT_EQ(rig.cmp.ApplyMove(&d, &s), CDC_OK);
        // Block 0 is the move's source: unchanged, but the move copied it into the scratch buffer.
        ASSERT_EQ(rig.cmp.CompareBlocks(), CDC_OK);
        ASSERT_EQ(rig.map[0], 0);
        ASSERT_NE(rig.map[1], 0);
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 32; ++x) ASSERT_EQ(rig.diff.Get(x, y), 0u) << bits << " bits after the move at " << x << "," << y;
    }
}

// CompareAndTake over the encoder's pair of frame buffers, which take turns
// as the current frame: a buffer takes the blocks where it is stale and the
// changed ones, and nothing else.
struct PairRig {
    Screen a, b, diff;
    std::vector<int16_t> map;
    CBlockCompare cmp;
    bool aCurrent = false;
    PairRig(uint32_t w, uint32_t h, uint32_t bits) : a(w, h, bits), b(w, h, bits), diff(w, h, bits) {
        map.assign(size_t{(w + 31) / 32} * ((h + 31) / 32), 0);
        BmpData d = diff.Bmp(), bb = b.Bmp();
        EXPECT_EQ(cmp.SetDifference(&d, map.data(), static_cast<uint32_t>(map.size() * 2)), CDC_OK);
        cmp.SetCurrent(&bb);
    }
    // The other buffer becomes current, as in CEncode::EncodeData.
    Screen& Next() {
        aCurrent = !aCurrent;
        Screen& s = aCurrent ? a : b;
        BmpData c = s.Bmp();
        cmp.SetCurrent(&c);
        return s;
    }
    static bool SamePixels(const Screen& x, const Screen& y) {
        for (uint32_t r = 0; r < x.h; ++r)
            for (uint32_t c = 0; c < x.w; ++c)
                if (x.Get(c, r) != y.Get(c, r)) return false;
        return true;
    }
};

TEST(CompareAndTake, TheCurrentBufferHoldsTheFrameAndAnUnchangedFrameWritesNothing) {
    for (uint32_t bits : {16u, 24u, 32u}) {
        PairRig rig(100, 70, bits);
        Screen source(100, 70, bits, 12);
        std::mt19937 rng(bits);
        for (auto& v : source.px) v = static_cast<uint8_t>(rng());

        // Nothing is known about the buffers at first: the whole frame is taken.
        Screen* cur = &rig.Next();
        ASSERT_EQ(rig.cmp.CompareAndTake(source.px.data(), source.stride), CDC_OK);
        ASSERT_TRUE(PairRig::SamePixels(*cur, source)) << bits;

        // One block changes: the other buffer is made whole from its stale blocks and takes it.
        source.Fill(40, 35, 5, 3, 0x5A5A5A);
        cur = &rig.Next();
        ASSERT_EQ(rig.cmp.CompareAndTake(source.px.data(), source.stride), CDC_OK);
        ASSERT_TRUE(PairRig::SamePixels(*cur, source)) << bits;
        int changed = 0;
        for (int16_t e : rig.map) changed += e != 0;
        EXPECT_EQ(changed, 1) << bits;

        // Twice the same frame: the second time both buffers already hold it.
        cur = &rig.Next();
        ASSERT_EQ(rig.cmp.CompareAndTake(source.px.data(), source.stride), CDC_ERR_NO_CHANGE);
        ASSERT_TRUE(PairRig::SamePixels(*cur, source)) << bits;
        cur = &rig.Next();
        // A probe pixel outside every stale block: a comparison that finds no
        // change must not write it (nor anything else).
        cur->Set(3, 3, cur->Get(3, 3) ^ 1);
        const std::vector<uint8_t> before = cur->px;
        ASSERT_EQ(rig.cmp.CompareAndTake(source.px.data(), source.stride), CDC_ERR_NO_CHANGE);
        EXPECT_EQ(cur->px, before) << bits;
    }
}

TEST(CompareAndTake, AMovedTargetIsTakenAndStaysStale) {
    for (uint32_t bits : {16u, 24u, 32u}) {
        PairRig rig(96, 64, bits);
        Screen source(96, 64, bits);
        std::mt19937 rng(bits + 7);
        for (auto& v : source.px) v = static_cast<uint8_t>(rng());
        rig.Next();
        ASSERT_EQ(rig.cmp.CompareAndTake(source.px.data(), source.stride), CDC_OK);
        rig.Next();
        ASSERT_EQ(rig.cmp.CompareAndTake(source.px.data(), source.stride), CDC_ERR_NO_CHANGE);

        // The new frame is the reference with a rectangle moved: the move
        // makes the comparison find nothing, and the current buffer still
        // holds the moved pixels.
        Screen* ref = rig.aCurrent ? &rig.a : &rig.b;
        Screen* cur = &rig.Next();
        for (uint32_t y = 0; y < 20; ++y)
            for (uint32_t x = 0; x < 20; ++x) source.Set(50 + x, 40 + y, ref->Get(5 + x, 3 + y));
        const BmpRect d{50, 40, 20, 20}, s{5, 3, 20, 20};
        ASSERT_EQ(rig.cmp.ApplyMove(&d, &s), CDC_OK);
        ASSERT_EQ(rig.cmp.CompareAndTake(source.px.data(), source.stride), CDC_ERR_NO_CHANGE);
        ASSERT_TRUE(PairRig::SamePixels(*cur, source)) << bits;

        // The encoder puts the reference's pixels back (as it does before
        // scroll detection, or for a frame given back): the next comparison
        // takes the move's target again.
        Screen original(96, 64, bits);
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 96; ++x) original.Set(x, y, source.Get(x, y));
        for (uint32_t y = 0; y < 20; ++y)
            for (uint32_t x = 0; x < 20; ++x) ref->Set(50 + x, 40 + y, 0x13579B);
        cur = &rig.Next();
        ASSERT_EQ(rig.cmp.CompareAndTake(source.px.data(), source.stride), CDC_ERR_NO_CHANGE);
        EXPECT_TRUE(PairRig::SamePixels(*cur, original)) << bits;
    }
}

TEST(CompareAndTake, ASmallChangeCatchesUpTheReference) {
    for (uint32_t bits : {16u, 24u, 32u}) {
        PairRig rig(96, 64, bits);
        Screen source(96, 64, bits);
        std::mt19937 rng(bits + 11);
        for (auto& v : source.px) v = static_cast<uint8_t>(rng());
        // Every block is stale after the first frame: more than one block refuses.
        Screen* cur = &rig.Next();
        ASSERT_EQ(rig.cmp.CompareAndTake(source.px.data(), source.stride), CDC_OK);
        Screen* ref = rig.aCurrent ? &rig.b : &rig.a;
        const std::vector<uint8_t> refBefore = ref->px;
        EXPECT_FALSE(rig.cmp.CatchUpReference(1)) << bits;
        EXPECT_EQ(ref->px, refBefore) << bits;
        EXPECT_FALSE(rig.cmp.BuffersAgree());
        ASSERT_TRUE(rig.cmp.CatchUpReference(6)) << bits;
        EXPECT_TRUE(PairRig::SamePixels(*ref, source)) << bits;
        EXPECT_TRUE(rig.cmp.BuffersAgree());

        // One block changes: one block to catch up; the next comparison then finds nothing stale.
        source.Fill(70, 40, 3, 3, 0x0F0F0F);
        cur = &rig.Next();
        ASSERT_EQ(rig.cmp.CompareAndTake(source.px.data(), source.stride), CDC_OK);
        ASSERT_TRUE(rig.cmp.CatchUpReference(1)) << bits;
        ref = rig.aCurrent ? &rig.b : &rig.a;
        EXPECT_TRUE(PairRig::SamePixels(*ref, source)) << bits;
        EXPECT_TRUE(PairRig::SamePixels(*cur, source)) << bits;
    }
}

TEST(BlockMap, DepthsThatAreNotComparedMarkEveryBlock) {
    CompareRig rig(70, 40, 8);
    rig.cur.px.assign(rig.cur.px.size(), 0x77);
    EXPECT_EQ(rig.cmp.CompareBlocks(), CDC_ERR_NO_CHANGE);
    for (int16_t e : rig.map) EXPECT_EQ(e, kBlockNotCompared);
}

TEST(BlockMap, MissingBuffersAndShortMaps) {
    CBlockCompare cmp;
    EXPECT_EQ(cmp.CompareBlocks(), CDC_ERR_NO_BUFFER);
    EXPECT_EQ(cmp.SetCurrent(nullptr), CDC_ERR_PARAM);
    const BmpRect r{0, 0, 1, 1};
    EXPECT_EQ(cmp.ApplyMove(&r, &r), CDC_ERR_NO_BUFFER);
    Screen s(64, 64, 32);
    BmpData b = s.Bmp();
    std::vector<int16_t> map(4, 0x1111);
    EXPECT_EQ(cmp.SetDifference(&b, map.data(), 7), CDC_ERR_PARAM);  // 4 entries need 8 bytes
    EXPECT_EQ(map[0], 0x1111);
    EXPECT_EQ(cmp.SetDifference(&b, map.data(), 8), CDC_OK);
    EXPECT_EQ(map[3], 0);
}

// ---- rectangles, through whole difference frames ----

struct RectCase {
    const char* what;
    uint32_t w, h, bits;
    std::vector<std::pair<uint32_t, uint32_t>> blocks;  // changed blocks (col, row); {pixel x, y} when pixel is set
    bool pixel;
    std::vector<std::tuple<int, int, int, int>> rects;
};
void PrintTo(const RectCase& c, std::ostream* os) { *os << c.what; }

class Rectangles : public testing::TestWithParam<RectCase> {};

TEST_P(Rectangles, FormedFromTheBlockMapInOrder) {
    const RectCase& c = GetParam();
    CEncode enc;
    ASSERT_EQ(enc.InitCodec(c.w, c.h, c.bits), CDC_OK);
    Screen s(c.w, c.h, c.bits);
    for (auto [a, b] : c.blocks) {
        if (c.pixel) s.Set(a, b, 0x00112233 & (c.bits == 16 ? 0xFFFF : 0xFFFFFF));
        else s.Fill(a * 32, b * 32, 32, 32, 0x00808080 & (c.bits == 16 ? 0xFFFF : 0xFFFFFF));
    }
    std::vector<uint8_t> out(8u << 20);
    uint32_t size = static_cast<uint32_t>(out.size());
    BmpData bmp = s.Bmp();
    ASSERT_EQ(enc.EncodeData(&bmp, 0, out.data(), &size, nullptr, nullptr, 50), CDC_OK) << c.what;
    std::vector<Record> recs;
    std::string why;
    ASSERT_TRUE(Parse(out.data(), size, &recs, &why)) << why;
    std::vector<std::tuple<int, int, int, int>> got;
    for (const Record& r : recs) {
        EXPECT_TRUE(r.type == 1 || r.type == 2);
        EXPECT_EQ(r.bitCount, c.bits == 32 ? 24u : c.bits);
        got.emplace_back(r.left, r.top, r.width, r.height);
    }
    EXPECT_EQ(got, c.rects) << c.what;
}

std::vector<std::pair<uint32_t, uint32_t>> AllBlocks(uint32_t cols, uint32_t rows) {
    std::vector<std::pair<uint32_t, uint32_t>> v;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) v.emplace_back(c, r);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Maps, Rectangles,
    testing::Values(
        RectCase{"one pixel at (40, 70)", 640, 480, 32, {{40, 70}}, true, {{32, 64, 32, 32}}},
        RectCase{"run first, then down", 64, 64, 24, {{0, 0}, {1, 0}, {0, 1}}, false, {{0, 0, 64, 32}, {0, 32, 32, 32}}},
        RectCase{"down when the run is one block", 64, 64, 24, {{0, 0}, {0, 1}, {1, 1}}, false,
                 {{0, 0, 32, 64}, {32, 32, 32, 32}}},
        RectCase{"every block of 1366 x 768", 1366, 768, 24, AllBlocks(43, 24), false, {{0, 0, 1366, 768}}},
        RectCase{"right edge block is 22 wide", 1366, 768, 32, {{42, 3}}, false, {{1344, 96, 22, 32}}},
        RectCase{"bottom edge block row is 24 tall", 1920, 1080, 16, {{5, 33}, {6, 33}}, false, {{160, 1056, 64, 24}}},
        RectCase{"memory order: rows first", 128, 64, 32, {{2, 0}, {0, 1}}, false, {{64, 0, 32, 32}, {0, 32, 32, 32}}},
        RectCase{"an L becomes two rectangles", 128, 64, 24, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}}, false,
                 {{0, 0, 96, 32}, {0, 32, 64, 32}}},
        RectCase{"a gap splits a row", 160, 32, 16, {{0, 0}, {1, 0}, {3, 0}}, false, {{0, 0, 64, 32}, {96, 0, 32, 32}}},
        RectCase{"a tiny screen", 5, 3, 24, {{4, 2}}, true, {{0, 0, 5, 3}}}),
    [](const testing::TestParamInfo<RectCase>& i) { return "case" + std::to_string(i.index); });

// ---- move checking ----

struct MoveCase {
    const char* what;
    BmpRect dst, src;
    int accepted;
    BmpRect dstAfter, srcAfter;
};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.what; }

class MoveCheck : public testing::TestWithParam<MoveCase> {};

TEST_P(MoveCheck, ClipsInPlaceOrRejects) {
    const MoveCase& c = GetParam();
    CEncode enc;
    ASSERT_EQ(enc.InitCodec(640, 480, 32), CDC_OK);
    BmpRect d = c.dst, s = c.src;
    EXPECT_EQ(enc.CheckMoveRect(&d, &s), c.accepted) << c.what;
    auto str = [](const BmpRect& r) {
        std::string t = "(";
        for (int v : {int(r.left), int(r.top), int(r.width), int(r.height)}) {
            if (t.size() > 1) t += ", ";
            t += std::to_string(v);
        }
        return t + ")";
    };
    EXPECT_TRUE(std::memcmp(&d, &c.dstAfter, sizeof d) == 0) << c.what << ": dst " << str(d) << " want " << str(c.dstAfter);
    EXPECT_TRUE(std::memcmp(&s, &c.srcAfter, sizeof s) == 0) << c.what << ": src " << str(s) << " want " << str(c.srcAfter);
    if (c.accepted) {
        // Whatever is accepted lies inside the frame on both sides.
        EXPECT_GE(d.left, 0);
        EXPECT_GE(s.left, 0);
        EXPECT_LE(d.left + d.width, 640);
        EXPECT_LE(s.left + s.width, 640);
        EXPECT_LE(d.top + d.height, 480);
        EXPECT_LE(s.top + s.height, 480);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moves, MoveCheck,
    testing::Values(
        MoveCase{"top clipped", {0, -10, 100, 50}, {0, 20, 100, 50}, 1, {0, 0, 100, 40}, {0, 30, 100, 40}},
        MoveCase{"left clipped", {50, 0, 100, 40}, {-20, 0, 100, 40}, 1, {70, 0, 80, 40}, {0, 0, 80, 40}},
        MoveCase{"bottom clipped", {0, 400, 100, 100}, {0, 450, 100, 100}, 1, {0, 400, 100, 30}, {0, 450, 100, 30}},
        MoveCase{"right clipped (destination)", {600, 0, 100, 40}, {500, 0, 100, 40}, 1, {600, 0, 40, 40},
                 {500, 0, 40, 40}},
        MoveCase{"right clipped (source)", {500, 10, 100, 40}, {580, 10, 100, 40}, 1, {500, 10, 60, 40},
                 {580, 10, 60, 40}},
        MoveCase{"all four edges", {0, 0, 32767, 32767}, {1, 1, 32767, 32767}, 1, {0, 0, 639, 479}, {1, 1, 639, 479}},
        MoveCase{"inside, untouched", {100, 50, 200, 80}, {100, 90, 200, 80}, 1, {100, 50, 200, 80}, {100, 90, 200, 80}},
        MoveCase{"sizes differ", {0, 0, 10, 10}, {5, 5, 10, 11}, 0, {0, 0, 10, 10}, {5, 5, 10, 11}},
        MoveCase{"zero width", {0, 0, 0, 10}, {5, 5, 0, 10}, 0, {0, 0, 0, 10}, {5, 5, 0, 10}},
        MoveCase{"same origin", {7, 7, 10, 10}, {7, 7, 10, 10}, 0, {7, 7, 10, 10}, {7, 7, 10, 10}},
        MoveCase{"right of the frame", {700, 0, 10, 10}, {0, 0, 10, 10}, 0, {700, 0, 10, 10}, {0, 0, 10, 10}},
        MoveCase{"above the frame", {0, -50, 10, 10}, {0, 0, 10, 10}, 0, {0, -50, 10, 10}, {0, 0, 10, 10}},
        MoveCase{"negative sizes", {10, 10, -5, 10}, {20, 10, -5, 10}, 0, {10, 10, -5, 10}, {20, 10, -5, 10}},
        MoveCase{"far left, reaching nowhere", {-32768, 0, 32767, 10}, {0, 0, 32767, 10}, 0, {-32768, 0, 32767, 10},
                 {0, 0, 32767, 10}},
        MoveCase{"clipped to nothing", {0, 0, 10, 10}, {639, 0, 10, 10}, 1, {0, 0, 1, 10}, {639, 0, 1, 10}}),
    [](const testing::TestParamInfo<MoveCase>& i) { return "case" + std::to_string(i.index); });

// The moved reference equals a plain copy made from a snapshot, overlap or not.
TEST(ApplyMove, MatchesACopyFromTheOldReference) {
    const unsigned seed = 99;
    std::mt19937 rng(seed);
    const struct {
        BmpRect d, s;
    } moves[] = {{{10, 12, 50, 40}, {14, 9, 50, 40}}, {{14, 9, 50, 40}, {10, 12, 50, 40}}, {{0, 0, 64, 64}, {0, 1, 64, 63}},
                 {{0, 1, 64, 63}, {0, 0, 64, 63}},   {{30, 30, 3, 3}, {31, 31, 3, 3}}};
    for (uint32_t bits : {16u, 24u, 32u}) {
        for (const auto& m : moves) {
            if (m.d.height != m.s.height) continue;
            CompareRig rig(64, 64, bits);
            for (auto& b : rig.ref.px) b = static_cast<uint8_t>(rng());
            rig.Install();
            const Screen before = rig.ref;
            ASSERT_EQ(rig.cmp.ApplyMove(&m.d, &m.s), CDC_OK);
            Screen want = before;
            const uint32_t bpp = bits / 8;
            for (int y = 0; y < m.d.height; ++y)
                std::memcpy(want.At(m.d.left, m.d.top + y), before.At(m.s.left, m.s.top + y), size_t(m.d.width) * bpp);
            ASSERT_EQ(rig.ref.px, want.px) << bits << " bits, seed " << seed;
        }
    }
    // A move that leaves the frame is not applied at all.
    CompareRig rig(64, 64, 32);
    const Screen before = rig.ref;
    const BmpRect d{40, 0, 30, 10}, s{0, 0, 30, 10};
    EXPECT_EQ(rig.cmp.ApplyMove(&d, &s), CDC_ERR_PARAM);
    EXPECT_EQ(rig.ref.px, before.px);
}

} // namespace
