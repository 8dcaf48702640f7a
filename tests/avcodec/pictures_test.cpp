// Our encoders' streams through the layers over libavcodec: every picture out of its own call, byte for byte as OpenH264 and libde265 decode it.
#include "tests/avcodec/streams.h"

#include <gtest/gtest.h>

namespace {

using zel::test::EncodeSession;
using zel::test::Picture;
using zel::test::Unit;

struct Size {
    int width, height;
};

// Key pictures at 0 and 5, P pictures between and after them.
constexpr int kPictures = 8;


// The fixture holds no state. Each test builds its own encoder session and decoders from the size
// parameter, so no reference picture carries over from one size to the next.
class H264Pictures : public testing::TestWithParam<Size> {};

TEST_P(H264Pictures, EachUnitsPictureComesOutOfItsCallAsOpenH264DecodesIt) {
    const Size size = GetParam();
    const std::vector<Unit> units = EncodeSession(CDC_VER_H264, size.width, size.height, kPictures, {5});
    // EncodeSession returns an empty list when encoding fails, so this check also stops the test
    // before the loop indexes units that do not exist.
    ASSERT_EQ(units.size(), size_t(kPictures));
    zel::test::Layer264 ours;
    ASSERT_EQ(ours.created, 0);
    zel::test::OpenH264 reference;
    for (int i = 0; i < kPictures; ++i) {
        SCOPED_TRACE("unit " + std::to_string(i));
        // These indices must match the key list given to EncodeSession above: picture 0 is a key
        // without being asked for, and 5 is the one requested.
        const bool key = i == 0 || i == 5;
        IKP264D_OutArgs out;
        ASSERT_EQ(ours.Decode(units[size_t(i)], key, &out), 0);
        ASSERT_EQ(out.bFrame, 1) << "the picture did not come out of the call that carries it";
        EXPECT_EQ(out.DecodeBytes, int32_t(units[size_t(i)].size()));
        EXPECT_EQ(out.iFrameType, key ? 1 : 3);
        Picture expected;
        // The reference has to be fed every unit in the same order as the layer, because a P
        // picture is rebuilt from pictures decoded before it.
        ASSERT_TRUE(reference.Decode(units[size_t(i)], &expected));
        // The encoder codes the even part of the screen.
        EXPECT_EQ(expected.width, size.width & ~1);
        // Clearing the lowest bit rounds an odd size down: 161 x 101 is expected as 160 x 100, and
        // 17 x 16 as 16 x 16.
        EXPECT_EQ(expected.height, size.height & ~1);
        const Picture got = zel::test::Layer264::Of(out);
        // Stopping at the first mismatch matters, since later P pictures would inherit the damage
        // and report differences that say nothing about their own decoding.
        ASSERT_TRUE(got == expected) << "first difference: " << zel::test::FirstDifference(got, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, H264Pictures,
                         testing::Values(Size{1366, 768}, Size{161, 101}, Size{17, 16}, Size{1352, 64}),
                         [](const testing::TestParamInfo<Size>& i) {
                             // The suffix becomes part of the test name, where GoogleTest accepts
                             // only letters, digits and underscores, hence "1366x768" with no
                             // spaces.
                             return std::to_string(i.param.width) + "x" + std::to_string(i.param.height);
                         });


#if ZEL_WITH_X265

class H265Pictures : public testing::TestWithParam<Size> {};

TEST_P(H265Pictures, EachUnitsPictureComesOutOfItsCallAsLibde265DecodesIt) {
    const Size size = GetParam();
    const std::vector<Unit> units = EncodeSession(CDC_VER_SCC, size.width, size.height, kPictures, {5});
    ASSERT_EQ(units.size(), size_t(kPictures));
    // The layer gets the screen size as its maximum, odd values included, although the coded
    // picture may be one column or row smaller.
    zel::test::Layer265 ours(size.width, size.height);
    ASSERT_EQ(ours.created, IKP265D_OK);
    zel::test::Libde265 reference;
    for (int i = 0; i < kPictures; ++i) {
        SCOPED_TRACE("unit " + std::to_string(i));
        const bool key = i == 0 || i == 5;
        IKP265D_OUTARGS out;
        ASSERT_EQ(ours.Decode(units[size_t(i)], &out), IKP265D_OK);
        ASSERT_EQ(out.uiPicCount, 1u) << "the picture did not come out of the call that carries it";
        // Picture numbers start at 1 and keep counting across the second key picture: unit 0 gives
        // 1, unit 5 gives 6.
        EXPECT_EQ(out.uiPicNumber, uint32_t(i + 1));
        EXPECT_EQ(out.uiBytesUsed, uint32_t(units[size_t(i)].size()));
        if (key) {
            // H.265 has two IDR types, 19 when leading pictures may follow and 20 when none do;
            // either is accepted, so the test does not depend on the encoder's choice.
            EXPECT_TRUE(out.iNalType == 19 || out.iNalType == 20) << out.iNalType;  // IDR
        } else {
            EXPECT_EQ(out.iNalType, 1);  // TRAIL_R
        }
        Picture expected;
        ASSERT_TRUE(reference.Decode(units[size_t(i)], &expected));
        const Picture got = zel::test::Layer265::Of(out);
        ASSERT_TRUE(got == expected) << "first difference: " << zel::test::FirstDifference(got, expected);
    }
}

// 161 x 101 is coded as 160 x 100; 1352 is where libde265's chroma rows are
// not half its luma rows apart.
INSTANTIATE_TEST_SUITE_P(Sizes, H265Pictures,
                         testing::Values(Size{1366, 768}, Size{161, 101}, Size{1352, 64}, Size{64, 64}),
                         [](const testing::TestParamInfo<Size>& i) {
                             return std::to_string(i.param.width) + "x" + std::to_string(i.param.height);
                         });

#endif  // ZEL_WITH_X265

} // namespace
