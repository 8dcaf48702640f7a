// The classic encoder sends the blocks a viewer holds only as JPEG again as exact zlib regions while they stay unchanged, within a byte budget per frame.
#include "tests/classic/shift_rig.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>

namespace {

using refread::Record;
using shiftrig::Rig;
using zel::test::ScopedEnv;

constexpr uint8_t kZlib = 1, kJpeg = 2, kMove = 3, kScroll = 4;

class Refresh : public testing::TestWithParam<uint32_t> {};
INSTANTIATE_TEST_SUITE_P(Depths, Refresh, testing::Values(32u, 24u, 16u),
                         [](const testing::TestParamInfo<uint32_t>& i) { return std::to_string(i.param) + "bit"; });

// Text on a light background, a dark terminal, flat panels and a photo-like
// gradient with grain: what a key frame's JPEG blurs.
scenes::Canvas Desktop(uint32_t w, uint32_t h) {
    scenes::Canvas c(w, h, 0xFFE8ECF0);
    scenes::TextView(scenes::Rect{8, 8, int(w) / 2 - 16, int(h) / 2 - 16}, 3, 0xFFFFFFFF, 0xFF000000, 0xFFA31515)
        .Paint(c, 0);
    scenes::TextView(scenes::Rect{8, int(h) / 2, int(w) / 2 - 16, int(h) / 2 - 8}, 4).Paint(c, 0);
    for (int y = 8; y < int(h) - 8; ++y)
        for (int x = int(w) / 2 + 8; x < int(w) - 8; ++x) {
            const uint32_t g = scenes::Mix(uint32_t(x), uint32_t(y)) % 9;
            c.At(x, y) = 0xFF000000u | (uint32_t(x * 200 / int(w)) + g) << 16 | (uint32_t(y * 180 / int(h)) + g) << 8 |
                         (90 + uint32_t(x + y) % 64 + g);
        }
    return c;
}

// Sends the same picture until the encoder has nothing left to send; gives
// the number of frames it took, or -1 past the limit.
int FramesUntilStill(Rig& rig, const scenes::Canvas& pic, int limit, uint32_t budget, uint64_t* bytes = nullptr) {
    for (int n = 0; n < limit; ++n) {
        const int32_t ret = rig.Send(pic);
        if (ret == CDC_ERR_NO_CHANGE) return n;
        EXPECT_EQ(ret, CDC_OK);
        EXPECT_LE(rig.frame.size(), budget) << "frame " << n;
        for (const Record& r : rig.ref.records) EXPECT_EQ(r.type, kZlib) << "a still screen is refreshed with zlib only";
        if (bytes) *bytes += rig.frame.size();
        if (testing::Test::HasFailure()) return -1;
    }
    return -1;
}

// After a key frame the still screen becomes exact on both readers, every
// frame within the budget, and then nothing more is sent.
TEST_P(Refresh, StillScreenBecomesExactWithinTheBudget) {
    const scenes::Canvas pic = Desktop(480, 320);
    for (uint32_t budget : {0u, 6000u}) {
        SCOPED_TRACE(budget);
        Rig rig(pic.w, pic.h, GetParam());
        if (budget) rig.enc->m_dwRefreshBudget = budget;
        budget = rig.enc->m_dwRefreshBudget;
        ASSERT_EQ(rig.Send(pic, true), CDC_OK);
        EXPECT_FALSE(rig.AllExact());
        const int frames = FramesUntilStill(rig, pic, 400, budget);
        ASSERT_GE(frames, 1);
        EXPECT_TRUE(rig.AllExact()) << rig.exactPixels << " of " << pic.w * pic.h;
        EXPECT_EQ(rig.enc->m_Refresh.ApproximateBlocks(), 0u);
        if (budget == 6000) {
            EXPECT_GE(frames, 10) << "the small budget spreads the refresh";
        } else {
            EXPECT_LE(frames, 6);
        }
    }
}

// Flat and text blocks are refreshed before photo-like ones.
TEST_P(Refresh, TextBeforePhotos) {
    const scenes::Canvas pic = Desktop(480, 320);
    Rig rig(pic.w, pic.h, GetParam());
    rig.enc->m_dwRefreshBudget = 6000;
    ASSERT_EQ(rig.Send(pic, true), CDC_OK);
    int lastText = -1, firstPhoto = 1 << 20;
    for (int n = 0; n < 80; ++n) {
        if (rig.Send(pic) == CDC_ERR_NO_CHANGE) break;
        for (const Record& r : rig.ref.records) {
            // The photo starts at column 248: blocks from column 256 on hold nothing else.
            if (r.left >= 256) firstPhoto = std::min(firstPhoto, n);
            else if (r.left + r.width <= 224) lastText = std::max(lastText, n);
        }
    }
    ASSERT_GE(lastText, 0);
    EXPECT_LE(lastText, firstPhoto) << "photo blocks refreshed in frame " << firstPhoto << ", text still in frame "
                                    << lastText;
    EXPECT_TRUE(rig.AllExact());
}

// Blocks that keep changing are left alone until they stop; then they too
// become exact and the screen is still.
TEST_P(Refresh, ChangingBlocksWaitUntilTheyStop) {
    const scenes::Sequence anim = scenes::Animation();
    const scenes::Rect plasma{64, 48, 256, 192};
    Rig rig(anim.w, anim.h, GetParam());
    ASSERT_EQ(rig.Send(anim.frame(0), false), CDC_OK);
    scenes::Canvas pic = anim.frame(0).picture;
    bool sawJpeg = false;
    for (int t = 1; t < 12; ++t) {
        SCOPED_TRACE(t);
        scenes::Plasma(pic, plasma, uint32_t(t) * 3);
        ASSERT_EQ(rig.Send(pic), CDC_OK);
        for (const Record& r : rig.ref.records) {
            sawJpeg |= r.type == kJpeg;
            // From the third frame on the rest is exact: only the animation is sent.
            if (t >= 3) {
                EXPECT_TRUE(r.left >= plasma.x / 32 * 32 && r.left + r.width <= (plasma.x + plasma.w + 31) / 32 * 32 &&
                            r.top >= plasma.y / 32 * 32 && r.top + r.height <= (plasma.y + plasma.h + 31) / 32 * 32)
                    << rig.Describe();
            }
        }
    }
    if (GetParam() != 16) {
        EXPECT_TRUE(sawJpeg);
    }
    EXPECT_FALSE(rig.AllExact());
    const int frames = FramesUntilStill(rig, pic, 20, rig.enc->m_dwRefreshBudget);
    EXPECT_GE(frames, 1);
    EXPECT_TRUE(rig.AllExact());
}

// Lossy content that scrolled is still lossy where it landed, and is made
// exact once the scrolling stops.
TEST_P(Refresh, ScrolledLossyTextIsRefreshedWhereItLanded) {
    const scenes::Sequence seq = scenes::Terminal();
    Rig rig(seq.w, seq.h, GetParam());
    ASSERT_EQ(rig.Send(seq.frame(0), false), CDC_OK);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(rig.Send(seq.frame(i), false), CDC_OK);
        EXPECT_EQ(rig.Count(kMove), 1) << rig.Describe();
    }
    const int frames = FramesUntilStill(rig, seq.frame(3).picture, 20, rig.enc->m_dwRefreshBudget);
    EXPECT_GE(frames, 1);
    EXPECT_TRUE(rig.AllExact());
}

// Refresh never makes a frame overflow the caller's buffer, and a frame
// given back (too small for its changes) leaves the encoder as it was.
TEST_P(Refresh, SmallBuffersAndFramesGivenBack) {
    const scenes::Sequence seq = scenes::Terminal();
    Rig rig(seq.w, seq.h, GetParam());
    ASSERT_EQ(rig.Send(seq.frame(0), false), CDC_OK);
    // A still screen with a 3000-byte buffer: refresh regions that fit, or none.
    int fitted = 0;
    for (int n = 0; n < 40; ++n) {
        const int32_t ret = rig.Send(seq.frame(0).picture, false, nullptr, nullptr, 3000);
        ASSERT_TRUE(ret == CDC_OK || ret == CDC_ERR_NO_CHANGE) << ret;
        if (ret == CDC_OK) ++fitted;
    }
    EXPECT_GT(fitted, 0);
    // A scroll in a buffer too small for it is given back; sent again in a
    // large buffer it decodes exactly where it must.
    EXPECT_EQ(rig.Send(seq.frame(1).picture, false, nullptr, nullptr, 64), CDC_ERR_BUFFER_TOO_SMALL);
    ASSERT_EQ(rig.Send(seq.frame(1), false), CDC_OK);
    EXPECT_EQ(rig.Count(kMove), 1) << rig.Describe();
    ASSERT_EQ(rig.Send(seq.frame(2), false), CDC_OK);
    EXPECT_EQ(rig.Count(kMove), 1) << rig.Describe();
}

// Each switch alone: no detection means no records of its own; no refresh
// means an unchanged screen gives no frame right after the key frame.
TEST(Switches, EachTurnsItsFeatureOff) {
    const scenes::Sequence seq = scenes::Terminal();
    {
        ScopedEnv off("ZEL_CLASSIC_DETECT_MOVES", "0");
        Rig rig(seq.w, seq.h, 32);
        ASSERT_EQ(rig.Send(seq.frame(0), false), CDC_OK);
        for (int i = 1; i <= 4; ++i) {
            ASSERT_EQ(rig.Send(seq.frame(i), false), CDC_OK);
            EXPECT_EQ(rig.Count(kMove) + rig.Count(kScroll), 0);
        }
        EXPECT_GE(FramesUntilStill(rig, seq.frame(4).picture, 20, rig.enc->m_dwRefreshBudget), 0);
        EXPECT_TRUE(rig.AllExact());
    }
    {
        ScopedEnv off("ZEL_CLASSIC_REFRESH", "0");
        Rig rig(seq.w, seq.h, 32);
        ASSERT_EQ(rig.Send(seq.frame(0), false), CDC_OK);
        ASSERT_EQ(rig.Send(seq.frame(1), false), CDC_OK);
        EXPECT_EQ(rig.Count(kMove), 1);
        EXPECT_EQ(rig.Send(seq.frame(1), false), CDC_ERR_NO_CHANGE);
    }
    // Anything but "0" leaves a feature on.
    {
        ScopedEnv on("ZEL_CLASSIC_REFRESH", "1");
        Rig rig(seq.w, seq.h, 32);
        ASSERT_EQ(rig.Send(seq.frame(0), false), CDC_OK);
        EXPECT_EQ(rig.Send(seq.frame(0), false), CDC_OK);
    }
}

} // namespace
