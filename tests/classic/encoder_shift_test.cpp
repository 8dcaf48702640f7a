// The classic encoder finds scrolls and moves on its own: block scroll records and the move record, only where pixel-exact.
#include "tests/classic/shift_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

using refread::Record;
using shiftrig::Rig;

constexpr uint8_t kZlib = 1, kJpeg = 2, kMove = 3, kScroll = 4;

class EveryDepth : public testing::TestWithParam<uint32_t> {};
INSTANTIATE_TEST_SUITE_P(Depths, EveryDepth, testing::Values(32u, 24u, 16u),
                         [](const testing::TestParamInfo<uint32_t>& i) { return std::to_string(i.param) + "bit"; });

uint64_t Bytes(const Rig& rig) { return rig.frame.size(); }

// One line up in a full-screen terminal: one move of everything that stayed,
// regions only for the new line.
TEST_P(EveryDepth, TerminalScrolledByOneLineIsOneMove) {
    const scenes::Sequence seq = scenes::Terminal();
    Rig rig(seq.w, seq.h, GetParam());
    ASSERT_EQ(rig.Send(seq.frame(0), false), CDC_OK);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(rig.Send(seq.frame(i), false), CDC_OK);
        ASSERT_EQ(rig.Count(kMove), 1) << rig.Describe();
        const Record m = rig.Of(kMove)[0];
        EXPECT_EQ(m.srcTop - m.top, scenes::kLineH) << rig.Describe();
        EXPECT_EQ(m.left, 0);
        EXPECT_EQ(m.width, int(seq.w));
        EXPECT_GE(m.height, int(seq.h) - 2 * scenes::kLineH);
        EXPECT_EQ(rig.Count(kScroll), 0) << rig.Describe();
        // The new line's rows (and the block rows it shares) come as regions, nothing else.
        for (const Record& r : rig.ref.records)
            if (r.type == kZlib || r.type == kJpeg) {
                EXPECT_GE(r.top + r.height, int(seq.h) - 2 * 32) << rig.Describe();
            }
    }
}

// The other direction, and a jump of 30 lines of a 640-row view: what stays
// on the screen is found whatever the distance.
TEST_P(EveryDepth, PageJumpsAndScrollsBackAreFound) {
    const scenes::Sequence page = scenes::PageScroll();
    Rig rig(page.w, page.h, GetParam());
    ASSERT_EQ(rig.Send(page.frame(0), false), CDC_OK);
    for (int i = 1; i < page.frames; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(rig.Send(page.frame(i), false), CDC_OK);
        ASSERT_EQ(rig.Count(kMove), 1) << rig.Describe();
        const Record m = rig.Of(kMove)[0];
        const int shift = i == 3 ? -30 * scenes::kLineH : 30 * scenes::kLineH;
        EXPECT_EQ(m.srcTop - m.top, shift) << rig.Describe();
        EXPECT_GE(m.height, 640 - 20 - 480 - 16) << rig.Describe();
    }
    const scenes::Sequence term = scenes::Terminal();
    Rig back(term.w, term.h, GetParam());
    ASSERT_EQ(back.Send(term.frame(6), false), CDC_OK);
    ASSERT_EQ(back.Send(term.frame(7), false), CDC_OK);  // one line back up
    ASSERT_EQ(back.Count(kMove), 1) << back.Describe();
    EXPECT_EQ(back.Of(kMove)[0].srcTop - back.Of(kMove)[0].top, -scenes::kLineH);
}

// A terminal scrolling by a line and a log view by three rows in the same
// frames: one becomes the move, the other block scroll records.
TEST_P(EveryDepth, TwoAreasScrolledByDifferentAmountsAreBothFound) {
    const scenes::Sequence seq = scenes::TwoAreas();
    Rig rig(seq.w, seq.h, GetParam());
    ASSERT_EQ(rig.Send(seq.frame(0), false), CDC_OK);
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(rig.Send(seq.frame(i), false), CDC_OK);
        ASSERT_EQ(rig.Count(kMove), 1) << rig.Describe();
        const Record m = rig.Of(kMove)[0];
        const std::vector<Record> scrolls = rig.Of(kScroll);
        // Whichever area the move carries, the other one's blocks scroll by its own amount.
        const int moved = m.srcTop - m.top;
        ASSERT_TRUE(moved == scenes::kLineH || moved == 3) << rig.Describe();
        const int other = moved == 3 ? scenes::kLineH : 3;
        EXPECT_GE(scrolls.size(), 60u) << rig.Describe();
        for (const Record& s : scrolls) {
            EXPECT_EQ(s.offset, other) << rig.Describe();
            if (other == 3) {
                EXPECT_GE(s.blockCol * 32, 336 - 31);
            } else {
                EXPECT_LT(s.blockCol * 32, 312);
            }
        }
    }
}

// A window dragged over a patterned wallpaper in both directions and partly
// off the screen: the move carries it, regions the wallpaper it uncovered.
TEST_P(EveryDepth, DraggedWindowIsFoundInBothDirections) {
    const scenes::Sequence seq = scenes::Drag();
    Rig rig(seq.w, seq.h, GetParam());
    ASSERT_EQ(rig.Send(seq.frame(0), false), CDC_OK);
    uint64_t withDetection = 0;
    for (int i = 1; i < seq.frames; ++i) {
        SCOPED_TRACE(i);
        const scenes::Step st = seq.frame(i);
        const int32_t ret = rig.Send(st, false);
        if (!st.hasHint) continue;  // the still frames
        ASSERT_EQ(ret, CDC_OK);
        ASSERT_EQ(rig.Count(kMove), 1) << rig.Describe();
        const Record m = rig.Of(kMove)[0];
        EXPECT_EQ(m.left - m.srcLeft, st.hintDst.left - st.hintSrc.left) << rig.Describe();
        EXPECT_EQ(m.top - m.srcTop, st.hintDst.top - st.hintSrc.top) << rig.Describe();
        // Nearly the whole window (a border pixel may match the wallpaper it lands on).
        BmpRect want = st.hintDst;
        if (want.left < 0) want.width = int16_t(want.width + want.left), want.left = 0;
        EXPECT_GE(m.width, want.width - 2) << rig.Describe();
        EXPECT_GE(m.height, want.height - 2) << rig.Describe();
        EXPECT_LE(std::abs(m.left - want.left), 1) << rig.Describe();
        EXPECT_LE(std::abs(m.top - want.top), 1) << rig.Describe();
        withDetection += Bytes(rig);
    }
    // What the hints give, for comparison: detection costs at most a little more.
    Rig hinted(seq.w, seq.h, GetParam());
    ASSERT_EQ(hinted.Send(seq.frame(0), false), CDC_OK);
    uint64_t withHints = 0;
    for (int i = 1; i < seq.frames; ++i) {
        const scenes::Step st = seq.frame(i);
        hinted.Send(st, true);
        if (st.hasHint) withHints += Bytes(hinted);
    }
    EXPECT_LE(withDetection, withHints + withHints / 4) << withDetection << " against " << withHints;
}

// A line that changed inside the scrolled text: the shift covers the rest,
// and the changed line's blocks are sent (the rig checks them exact).
TEST_P(EveryDepth, ScrollWithAChangedLineShiftsOnlyWhatMatches) {
    const scenes::Sequence seq = scenes::InexactScroll();
    Rig rig(seq.w, seq.h, GetParam());
    ASSERT_EQ(rig.Send(seq.frame(0), false), CDC_OK);
    ASSERT_EQ(rig.Send(seq.frame(1), false), CDC_OK);
    // Line 9 moved to rows 128-143 and shows other text.
    const int changedTop = 9 * scenes::kLineH - scenes::kLineH;
    bool regionOverChangedLine = false;
    for (const Record& r : rig.ref.records) {
        if (r.type == kZlib || r.type == kJpeg)
            regionOverChangedLine |= r.top <= changedTop && r.top + r.height >= changedTop + scenes::kLineH;
        if (r.type == kScroll) {
            const int y0 = r.blockRow * 32;
            EXPECT_FALSE(y0 < changedTop + scenes::kLineH && changedTop < y0 + 32)
                << "a block holding the changed line is claimed as shifted: " << rig.Describe();
        }
    }
    EXPECT_TRUE(regionOverChangedLine) << rig.Describe();
    ASSERT_GE(rig.Count(kMove), 1) << rig.Describe();
    const Record m = rig.Of(kMove)[0];
    EXPECT_FALSE(m.top < changedTop + scenes::kLineH && changedTop < m.top + m.height && m.srcTop - m.top == 16 &&
                 m.height > int(seq.h) - 40)
        << "the move spans the changed line: " << rig.Describe();
    // The next frame scrolls plainly again.
    ASSERT_EQ(rig.Send(seq.frame(2), false), CDC_OK);
    EXPECT_EQ(rig.Count(kMove), 1) << rig.Describe();
}

// Every frame of the animation differs and none is a shift of the last.
TEST_P(EveryDepth, AnimationIsNotTakenForAScroll) {
    const scenes::Sequence seq = scenes::Animation();
    Rig rig(seq.w, seq.h, GetParam());
    ASSERT_EQ(rig.Send(seq.frame(0), false), CDC_OK);
    for (int i = 1; i < seq.frames; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(rig.Send(seq.frame(i), false), CDC_OK);
        EXPECT_EQ(rig.Count(kMove), 0) << rig.Describe();
        EXPECT_EQ(rig.Count(kScroll), 0) << rig.Describe();
    }
}

// With the caller's move the encoder still finds what the move does not
// explain: the log view's three-row scroll beside the reported terminal scroll.
TEST_P(EveryDepth, BlockScrollsBesideTheReportedMove) {
    const scenes::Sequence seq = scenes::TwoAreas();
    Rig rig(seq.w, seq.h, GetParam());
    ASSERT_EQ(rig.Send(seq.frame(0), true), CDC_OK);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        const scenes::Step st = seq.frame(i);
        ASSERT_EQ(rig.Send(st, true), CDC_OK);
        ASSERT_EQ(rig.Count(kMove), 1);
        const Record m = rig.Of(kMove)[0];
        EXPECT_EQ(m.left, st.hintDst.left);
        EXPECT_EQ(m.top, st.hintDst.top);
        EXPECT_GE(rig.Count(kScroll), 60) << rig.Describe();
    }
}

// Block scroll records name a block by one byte: on a screen wider than 256
// blocks, a scroll beyond block column 255 travels as regions (and the
// larger scroll at the left as the move).
TEST(WideScreen, BlocksPastColumn255AreNotNamedByAScrollRecord) {
    const uint32_t w = 8448, h = 160;
    scenes::Canvas a(w, h, 0xFF808080), b(w, h, 0xFF808080);
    const scenes::TextView left{scenes::Rect{0, 0, 4000, int(h)}, 71}, right{scenes::Rect{8256, 0, 160, int(h)}, 72};
    left.Paint(a, 0), left.Paint(b, scenes::kLineH);
    right.Paint(a, 0), right.Paint(b, 3);
    Rig rig(w, h, 32);
    ASSERT_EQ(rig.Send(a, true), CDC_OK);
    ASSERT_EQ(rig.Send(b), CDC_OK);
    ASSERT_EQ(rig.Count(kMove), 1);
    EXPECT_LE(rig.Of(kMove)[0].left + rig.Of(kMove)[0].width, 8258);  // the flat grey beside it may come along
    EXPECT_EQ(rig.Count(kScroll), 0) << rig.Describe();
}

// Long random sequences of typing, flat repaints, drags (reported or not)
// and scrolls of random areas by random amounts: whatever the encoder finds,
// both readers show exactly what must be exact.
TEST_P(EveryDepth, RandomSequencesStayExactOnBothReaders) {
    const uint32_t bits = GetParam();
    for (int hints = 0; hints < 2; ++hints) {
        SCOPED_TRACE(hints ? "moves reported" : "no moves reported");
        const uint32_t seed = 7000 + bits + uint32_t(hints);
        uint32_t state = seed;
        auto rnd = [&](uint32_t n) { return (state = scenes::Mix(state, 12345)) % n; };
        scenes::Canvas pic(300, 190, 0xFFFFFFFF);
        scenes::TextView(scenes::Rect{0, 0, 300, 190}, seed).Paint(pic, 0);
        Rig rig(pic.w, pic.h, bits);
        int shifts = 0;
        for (int f = 0; f < 40; ++f) {
            SCOPED_TRACE(f);
            BmpRect d{}, s{};
            bool reported = false;
            const scenes::Canvas old = pic;
            switch (rnd(5)) {
            case 0:  // typing
                pic.Fill(scenes::Rect{int(rnd(290)), int(rnd(180)), int(1 + rnd(8)), int(1 + rnd(10))},
                         0xFF000000u | scenes::Mix(uint32_t(f)));
                break;
            case 1:  // a flat window, black or stand-in blue included
                pic.Fill(scenes::Rect{int(rnd(250)), int(rnd(150)), int(20 + rnd(80)), int(20 + rnd(60))},
                         rnd(3) == 0 ? 0xFF000000u : rnd(2) ? 0xFF00000Eu : 0xFF000000u | scenes::Mix(uint32_t(f), 3));
                break;
            case 2:
            case 3: {  // content moved: vertically inside an area, or anywhere (a drag)
                const bool vertical = rnd(2) == 0;
                const int w = 40 + int(rnd(120)), h = 30 + int(rnd(100));
                const int sl = int(rnd(300 - w)), st = int(rnd(190 - h));
                const int dl = vertical ? sl : std::clamp(sl + int(rnd(81)) - 40, 0, 300 - w);
                const int dt = std::clamp(st + int(rnd(61)) - 30, 0, 190 - h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) pic.At(dl + x, dt + y) = old.At(sl + x, st + y);
                d = BmpRect{int16_t(dl), int16_t(dt), int16_t(w), int16_t(h)};
                s = BmpRect{int16_t(sl), int16_t(st), int16_t(w), int16_t(h)};
                reported = hints != 0;
                break;
            }
            default:
                break;  // nothing changes
            }
            const bool key = f == 0 || f == 23;
            const int32_t ret = rig.Send(pic, key, reported ? &d : nullptr, reported ? &s : nullptr);
            ASSERT_TRUE(ret == CDC_OK || ret == CDC_ERR_NO_CHANGE) << ret;
            shifts += rig.Count(kMove) + rig.Count(kScroll);
        }
        EXPECT_GT(shifts, 5);
    }
}

// Odd screens (narrower than a block, not a whole number of blocks, a few
// rows high), every depth, small buffers now and then: content scrolled,
// dragged, repainted or left alone at random. Both readers stay exact where
// they must, and every result is one the encoder promises.
TEST(OddScreens, RandomChangesStayExact) {
    uint32_t state = 4242;
    auto rnd = [&](uint32_t n) { return (state = scenes::Mix(state, 777)) % n; };
    for (int run = 0; run < 24; ++run) {
        const uint32_t w = 1 + rnd(150), h = 1 + rnd(110), bits = (rnd(3) + 2) * 8;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(bits));
        scenes::Canvas pic(w, h, 0xFF202020);
        scenes::TextView(scenes::Rect{0, 0, int(w), int(h)}, uint32_t(run)).Paint(pic, 0);
        Rig rig(w, h, bits);
        for (int f = 0; f < 12; ++f) {
            SCOPED_TRACE(f);
            const scenes::Canvas old = pic;
            const int rw = 1 + int(rnd(w)), rh = 1 + int(rnd(h));
            const int sx = int(rnd(w - uint32_t(rw) + 1)), sy = int(rnd(h - uint32_t(rh) + 1));
            const int dx = int(rnd(w - uint32_t(rw) + 1)), dy = int(rnd(h - uint32_t(rh) + 1));
            switch (rnd(4)) {
            case 0:  // moved: anywhere, or up and down in place
                for (int y = 0; y < rh; ++y)
                    for (int x = 0; x < rw; ++x) pic.At((rnd(2) ? dx : sx) + x, dy + y) = old.At(sx + x, sy + y);
                break;
            case 1:
                pic.Fill(scenes::Rect{sx, sy, rw, rh}, rnd(2) ? 0xFF000000u : 0xFF000000u | scenes::Mix(uint32_t(f)));
                break;
            case 2:
                scenes::Plasma(pic, scenes::Rect{sx, sy, rw, rh}, uint32_t(f));
                break;
            default:
                break;
            }
            const uint32_t capacity = rnd(4) == 0 ? 32 + rnd(400) : 0;
            const int32_t ret = rig.Send(pic, f == 0 || rnd(9) == 0, nullptr, nullptr, capacity);
            ASSERT_TRUE(ret == CDC_OK || ret == CDC_ERR_NO_CHANGE || (capacity && ret == CDC_ERR_BUFFER_TOO_SMALL)) << ret;
        }
    }
}

} // namespace
