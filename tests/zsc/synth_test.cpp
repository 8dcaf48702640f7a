// The synthetic desktop: its plan of phases, repeatable pixels, and moves that tell the truth.
#include "tools/zsc/synth.h"

#include "tests/zsc/support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zsc {
namespace {

TEST(Synth, PlanHasKeyFramesFirstAndMidwayAndEveryActivityInOrder) {
    // Six frames is the tightest plan tested: two key frames leave four, one for each activity.
    // The odd count 7 puts the second key at index 3, as 7 / 2 rounds down.
    for (uint32_t n : {6u, 7u, 60u}) {
        SyntheticDesktop gen(256, 160, n);
        const std::vector<Phase>& plan = gen.plan();
        ASSERT_EQ(plan.size(), n);
        EXPECT_EQ(plan[0], Phase::kKey);
        EXPECT_EQ(plan[n / 2], Phase::kKey);
        EXPECT_EQ(std::count(plan.begin(), plan.end(), Phase::kKey), 2) << n << " frames";
        // The order check compares enumerator values, so it relies on the activities being
        // declared in the order they are played.
        Phase last = Phase::kTyping;
        for (Phase p : plan) {
            // The key frame midway interrupts the activities and is left out of the comparison.
            if (p == Phase::kKey) continue;
            EXPECT_GE(int(p), int(last)) << "activities out of order in " << n << " frames";
            last = p;
        }
        for (Phase p : {Phase::kTyping, Phase::kScrolling, Phase::kDragging, Phase::kVideo})
            EXPECT_NE(std::find(plan.begin(), plan.end(), p), plan.end()) << PhaseName(p) << " missing, " << n;
    }
    // A single frame leaves no room for a second key or an activity.
    EXPECT_EQ(SyntheticDesktop(256, 160, 1).plan(), std::vector<Phase>{Phase::kKey});
}

TEST(Synth, SameArgumentsGiveTheSamePixelsAndRewindStartsOver) {
    SyntheticDesktop a(200, 120, 8), b(200, 120, 8);
    Image fa, fb;
    SynthFrame ia, ib;
    // Copies of the pixels are kept because fa is overwritten by each call; they are what the
    // replay after Rewind is compared with.
    std::vector<std::vector<uint8_t>> first;
    while (a.Next(&fa, &ia)) {
        ASSERT_TRUE(b.Next(&fb, &ib));
        ASSERT_EQ(fa.pixels, fb.pixels);
        first.push_back(fa.pixels);
    }
    // b has advanced in step with a, so it must run out at the same frame.
    EXPECT_FALSE(b.Next(&fb, &ib));
    a.Rewind();
    for (const auto& px : first) {
        ASSERT_TRUE(a.Next(&fa, &ia));
        EXPECT_EQ(fa.pixels, px);
    }
}

// Every reported move is true: the new frame's destination rectangle holds the
// previous frame's source rectangle pixel for pixel, and activities change the picture.
class SynthMoves : public ::testing::TestWithParam<std::pair<uint32_t, uint32_t>> {};

TEST_P(SynthMoves, ReportedMovesMatchThePixels) {
    const auto [w, h] = GetParam();
    SyntheticDesktop gen(w, h, 24);
    Image prev, cur;
    SynthFrame info;
    int moves[kPhaseCount] = {};
    // The first frame is taken outside the loop, so that each later one has a predecessor to
    // compare with.
    ASSERT_TRUE(gen.Next(&prev, &info));
    EXPECT_EQ(prev.bits, 32u);
    EXPECT_EQ(prev.width, w);
    while (gen.Next(&cur, &info)) {
        // Key frames are exempt: one may repeat the picture before it.
        if (info.phase != Phase::kKey) {
            EXPECT_NE(cur.pixels, prev.pixels) << PhaseName(info.phase) << " changed nothing";
        }
        if (info.hasMove) {
            ++moves[int(info.phase)];
            const Move& m = info.move;
            // Both rectangles are checked before any row is read, as the comparison below would
            // otherwise run outside the pictures.
            ASSERT_TRUE(m.left >= 0 && m.top >= 0 && m.left + m.width <= int(w) && m.top + m.height <= int(h));
            ASSERT_TRUE(m.srcLeft >= 0 && m.srcTop >= 0 && m.srcLeft + m.width <= int(w) && m.srcTop + m.height <= int(h));
            for (int y = 0; y < m.height; ++y) {
                // The destination is read from the new frame and the source from the previous one,
                // at 4 bytes per pixel.
                const uint8_t* d = cur.Row(uint32_t(m.top + y)) + size_t(m.left) * 4;
                const uint8_t* s = prev.Row(uint32_t(m.srcTop + y)) + size_t(m.srcLeft) * 4;
                ASSERT_TRUE(std::equal(d, d + size_t(m.width) * 4, s))
                    << PhaseName(info.phase) << " move, row " << y << ": " << test::Hex(d, 16) << " vs " << test::Hex(s, 16);
            }
        }
        // Done for key frames too, so prev is the immediate predecessor whatever the phase.
        std::swap(prev, cur);
    }
    // Without these counts the test would pass if no move were ever reported. Typing and video
    // must report none.
    EXPECT_GT(moves[int(Phase::kScrolling)], 0);
    EXPECT_GT(moves[int(Phase::kDragging)], 0);
    EXPECT_EQ(moves[int(Phase::kTyping)] + moves[int(Phase::kVideo)], 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SynthMoves,
                         ::testing::Values(std::make_pair(256u, 160u), std::make_pair(1366u, 768u),
                                           std::make_pair(160u, 100u)));

} // namespace
} // namespace zsc
