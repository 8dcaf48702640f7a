// CMerge: the pixel rules for every pair of depths, and the bounds every merge is held to.
#include "classic/CMerge.h"
#include "tests/classic/decoder_frames.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using zel::test::Bytes;
using zel::test::Hex;
using zel::test::RowBytesOf;
using zel::test::TraceCapture;

// Two frame buffers and a decompression buffer for a small frame, with the
// previous picture filled with one value. After Start() the merge is inside
// a frame whose previous picture is that fill.
class MergeFixture {
public:
    // The decompression buffer is sized for 32-bit rows whatever the frame's depth, so a region up
    // to the frame's size fits at any depth used here, with 64 bytes to spare.
    MergeFixture(uint32_t width, uint32_t height, uint32_t bits)
        : width_(width), height_(height), bits_(bits), line_(static_cast<uint32_t>(RowBytesOf(width, bits))),
          a_(line_ * height), b_(line_ * height), dif_(RowBytesOf(width, 32) * height + 64) {}

    // Must run before the other helpers, since it hands the buffers to the merge and opens the
    // frame. The fill is written low byte first: 0x112233 at 24 bits becomes 33 22 11. Row padding
    // stays zero.
    void Start(uint32_t previous) {
        for (uint32_t y = 0; y < height_; ++y)
            for (uint32_t x = 0; x < width_; ++x)
                for (uint32_t k = 0; k < bits_ / 8; ++k) a_[y * line_ + x * (bits_ / 8) + k] = uint8_t(previous >> 8 * k);
        // a_ is "now" until BeginFrame turns it into the previous picture.
        ASSERT_EQ(merge.SetFrames(a_.data(), b_.data(), width_, height_, bits_, line_, line_, line_ * height_), CDC_OK);
        ASSERT_EQ(merge.SetDif(dif_.data(), width_, height_, 32, line_, static_cast<uint32_t>(dif_.size())), CDC_OK);
        ASSERT_EQ(merge.BeginFrame(), CDC_OK);
    }
    // A region record over the decompression buffer.
    BmpData Region(uint32_t width, uint32_t height, uint32_t bits, uint32_t pixel) {
        // The rows always land at the start of the buffer, so a second call changes the pixels
        // behind a record returned earlier. The region must not exceed the fixture's frame,
        // because the copy below has no check of its own.
        const Bytes rows = zel::test::RegionRows(width, height, bits, [pixel](uint32_t, uint32_t) { return pixel; });
        std::memcpy(dif_.data(), rows.data(), rows.size());
        return BmpData{dif_.data(), static_cast<uint32_t>(RowBytesOf(width, bits)), width, height, bits};
    }
    // Asks the merge for the current buffer instead of assuming b_. At 32 bits the fourth byte is
    // part of the value, which is why expected values for such frames include it.
    uint32_t Now(uint32_t x, uint32_t y) {
        BmpData frame{};
        EXPECT_EQ(merge.GetFrameData(&frame), CDC_OK);
        uint32_t v = 0;
        for (uint32_t k = 0; k < bits_ / 8; ++k) v |= uint32_t{frame.pData[y * frame.uiLineOffset + x * (bits_ / 8) + k]} << 8 * k;
        return v;
    }
    // Holds the previous picture only after Start() and until another BeginFrame swaps the
    // buffers.
    const uint8_t* Previous() const { return a_.data(); }
    // Returns a copy, so a snapshot taken before a merge stays unchanged. Row padding is included,
    // so a comparison also catches writes beyond a row's pixels.
    Bytes NowBytes() {
        BmpData frame{};
        EXPECT_EQ(merge.GetFrameData(&frame), CDC_OK);
        return Bytes(frame.pData, frame.pData + line_ * height_);
    }
    uint8_t* Dif() { return dif_.data(); }
    size_t DifSize() const { return dif_.size(); }

    CMerge merge;

private:
    // Members are initialised in declaration order, so line_ has to stay ahead of the buffers that
    // are sized from it.
    uint32_t width_, height_, bits_, line_;
    Bytes a_, b_, dif_;
};

// previousPixel and expected are in the frame's depth, regionPixel in the region's. Type 1 is
// zlib, where zero usually means unchanged, so black travels as 0x0E and 0x0E itself as 0x0D; at
// 16 bits 7 stands for black and 6 for 7. Type 2 is JPEG and has no such codes. Depth changes
// shift bits without rounding: 0x1234 splits into 2, 17 and 20 and expands to 10 44 A0, while
// 0x100408 packs to 2, 1 and 1, giving 0x1021.
struct RuleRow {
    const char* name;
    uint32_t frameBits, regionBits;
    uint8_t ucType;
    uint32_t regionPixel, previousPixel, expected;
};

// Pixel values little-endian: 0xFF000000 is the bytes 00 00 00 FF.
const RuleRow kRules[] = {
    {"f32_r24_zero_is_black_not_kept", 32, 24, 1, 0x000000, 0x11223344, 0xFF000000},
    {"f32_r24_copies_and_sets_alpha", 32, 24, 1, 0x0A0B0C, 0x11223344, 0xFF0A0B0C},
    {"f24_r24_zlib_zero_keeps_previous", 24, 24, 1, 0x000000, 0x112233, 0x112233},
    {"f24_r24_jpeg_zero_is_black", 24, 24, 2, 0x000000, 0x112233, 0x000000},
    {"f24_r24_type_0x11_is_a_plain_copy", 24, 24, 0x11, 0x000000, 0x112233, 0x000000},
    {"f24_r24_nonzero_copied", 24, 24, 1, 0x010000, 0x112233, 0x010000},
    {"f24_r24_zlib_darkest_blue_is_black", 24, 24, 1, 0x00000E, 0x112233, 0x000000},
    {"f24_r24_zlib_darker_blue_is_darkest", 24, 24, 1, 0x00000D, 0x112233, 0x00000E},
    {"f24_r24_zlib_other_blue_as_is", 24, 24, 1, 0x00000C, 0x112233, 0x00000C},
    {"f24_r24_zlib_not_pure_blue_as_is", 24, 24, 1, 0x00010E, 0x112233, 0x00010E},
    {"f24_r24_jpeg_blue_as_is", 24, 24, 2, 0x00000E, 0x112233, 0x00000E},
    {"f16_r16_zlib_value_7_is_black", 16, 16, 1, 0x0007, 0xABCD, 0x0000},
    {"f16_r16_zlib_value_6_is_7", 16, 16, 1, 0x0006, 0xABCD, 0x0007},
    {"f16_r16_jpeg_value_7_as_is", 16, 16, 2, 0x0007, 0xABCD, 0x0007},
    {"f32_r16_zlib_value_7_is_black", 32, 16, 1, 0x0007, 0x11223344, 0xFF000000},
    {"f32_r24_darkest_blue_as_is", 32, 24, 1, 0x00000E, 0x11223344, 0xFF00000E},
    {"f24_r32_darkest_blue_as_is", 24, 32, 1, 0x0000000E, 0x445566, 0x00000E},
    {"f16_r24_zlib_darkest_blue_is_black", 16, 24, 1, 0x00000E, 0x1357, 0x0000},
    {"f16_r16_zlib_zero_keeps_previous", 16, 16, 1, 0x0000, 0xABCD, 0xABCD},
    {"f16_r16_jpeg_zero_is_black", 16, 16, 2, 0x0000, 0xABCD, 0x0000},
    {"f16_r16_nonzero_copied", 16, 16, 1, 0x0001, 0xABCD, 0x0001},
    {"f32_r16_white_expands", 32, 16, 1, 0xFFFF, 0x11223344, 0xFFF8FCF8},
    {"f32_r16_expands_each_channel", 32, 16, 2, 0x1234, 0x11223344, 0xFF1044A0},
    {"f32_r16_zlib_zero_keeps_all_four_bytes", 32, 16, 1, 0x0000, 0x11223344, 0x11223344},
    {"f32_r16_jpeg_zero_is_black", 32, 16, 2, 0x0000, 0x11223344, 0xFF000000},
    {"f32_r32_copies_four_bytes", 32, 32, 1, 0x00000000, 0x11223344, 0x00000000},
    {"f24_r32_zero_judged_on_three_bytes", 24, 32, 1, 0xFF000000, 0x445566, 0x445566},
    {"f24_r32_drops_fourth_byte", 24, 32, 1, 0x99010203, 0x445566, 0x010203},
    {"f16_r24_jpeg_white_packs", 16, 24, 2, 0xFFFFFF, 0xABCD, 0xFFFF},
    {"f16_r24_packs_top_bits", 16, 24, 2, 0x100408, 0xABCD, 0x1021},
    {"f16_r24_zlib_zero_keeps_previous", 16, 24, 1, 0x000000, 0x1357, 0x1357},
    {"f24_r16_writes_nothing", 24, 16, 1, 0x1234, 0x445566, 0x445566},
    {"f16_r32_writes_nothing", 16, 32, 1, 0x12345678, 0x1357, 0x1357},
    {"f24_r8_writes_nothing", 24, 8, 1, 0x12, 0x445566, 0x445566},
};

class MergeRuleTest : public testing::TestWithParam<RuleRow> {};

TEST_P(MergeRuleTest, RegionPixelMeetsPreviousPixel) {
    const RuleRow& row = GetParam();
    // The region covers columns 1 and 2 of row 1 in a 4 x 3 frame, which leaves a pixel to check
    // on all four sides.
    MergeFixture fx(4, 3, row.frameBits);
    fx.Start(row.previousPixel);
    const BmpData region = fx.Region(2, 1, row.regionBits, row.regionPixel);
    const BmpRect rect{1, 1, 2, 1};
    BmpData result{};
    // Pairs whose rows are named "writes_nothing" must also return CDC_OK; they differ just in
    // leaving the previous pixel in place.
    ASSERT_EQ(fx.merge.MergeData(&region, &rect, &result, row.ucType), CDC_OK);
    EXPECT_EQ(fx.Now(1, 1), row.expected) << std::hex << "got 0x" << fx.Now(1, 1) << ", want 0x" << row.expected;
    EXPECT_EQ(fx.Now(2, 1), row.expected);
    // Outside the rectangle the previous picture stays.
    for (auto [x, y] : std::initializer_list<std::pair<uint32_t, uint32_t>>{{0, 1}, {3, 1}, {1, 0}, {2, 2}})
        EXPECT_EQ(fx.Now(x, y), row.previousPixel) << "at " << x << ", " << y;
    // The result describes the whole frame, not the 2 x 1 region that was merged.
    EXPECT_EQ(result.uiBmpWidth, 4u);
    EXPECT_EQ(result.uiBitCount, row.frameBits);
}

// GoogleTest builds the test names from these, so a row's name must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pairs, MergeRuleTest, testing::ValuesIn(kRules),
                         [](const testing::TestParamInfo<RuleRow>& param) { return std::string(param.param.name); });

TEST(Merge, UnchangedPixelsOfAZlibRegionKeepWhatAMoveBroughtThere) {
    // The encoder compares against its reference after the move, so an
    // all-zero pixel inside the moved area means "as the move left it".
    for (uint32_t bits : {16u, 24u}) {
        SCOPED_TRACE(bits);
        // Frame and region share one depth here. 32 is left out because a 32-bit region over a
        // 32-bit frame copies zero pixels instead of keeping what was there.
        MergeFixture fx(8, 4, bits);
        fx.Start(0x0102);
        Bytes region = Bytes(RowBytesOf(2, bits) * 1, 0);  // two unchanged pixels
        std::memcpy(fx.Dif(), region.data(), region.size());
        BmpData dif{fx.Dif(), static_cast<uint32_t>(RowBytesOf(2, bits)), 2, 1, bits};
        // Give the previous picture a distinct pixel at (6, 3), move it to (1, 1).
        BmpData frame{};
        ASSERT_EQ(fx.merge.GetFrameData(&frame), CDC_OK);
        // The source is the last two pixels of the last row, an exact fit: 6 + 2 = 8 and 3 + 1 =
        // 4.
        const BmpRect src{6, 3, 2, 1}, dst{1, 1, 2, 1};
        uint8_t* previous = const_cast<uint8_t*>(fx.Previous());
        // Written after BeginFrame has made its copy, so the current picture does not have this
        // value. Finding it at the destination proves that MoveRect reads from the previous
        // picture.
        std::memset(previous + 3 * frame.uiLineOffset + 6 * (bits / 8), 0x77, 2 * (bits / 8));
        ASSERT_EQ(fx.merge.MoveRect(&dst, &src), CDC_OK);
        const BmpRect rect{1, 1, 2, 1};
        // The move has to come first: these zero pixels keep whatever is in the current frame at
        // this point. A null result record is accepted.
        ASSERT_EQ(fx.merge.MergeData(&dif, &rect, nullptr, 1), CDC_OK);
        const uint32_t moved = bits == 16 ? 0x7777 : 0x777777;
        EXPECT_EQ(fx.Now(1, 1), moved) << std::hex << fx.Now(1, 1);
        EXPECT_EQ(fx.Now(2, 1), moved);
    }
}

TEST(Merge, RectanglePastTheRightEdgeIsRefusedAndTraced) {
    MergeFixture fx(120, 80, 24);
    fx.Start(0x010101);
    const Bytes before = fx.NowBytes();
    TraceCapture capture(0);
    const BmpData region = fx.Region(32, 32, 24, 0xFFFFFF);
    // Just the width is at fault: 100 + 32 = 132 exceeds 120, while 32 rows fit in 80. The merge
    // is refused as a whole, not clipped to the 20 columns that would fit.
    const BmpRect rect{100, 0, 32, 32};
    EXPECT_EQ(fx.merge.MergeData(&region, &rect, nullptr, 2), CDC_ERR_PARAM);
    EXPECT_EQ(fx.NowBytes(), before);
    EXPECT_TRUE(capture.Contains("[ZC_AS] CMerge::Merge === decode size expection : rcBmp->left+rcBmp->width) = 132, "
                                 "pNow->uiBmpWidth = 120(rcBmp->top+rcBmp->height) = 32, pNow->uiBmpHeight = 80"))
        << testing::PrintToString(capture.texts());
    // A refusal leaves two traces, the one above with the computed edges and this one from the
    // calling method. Both are compared by their text, so rewording a trace breaks the test.
    EXPECT_TRUE(capture.Contains("[ZC_AS]  CMerge::MergeData error2"));
}

TEST(Merge, RectanglesOutsideTheFrameOrEmptyWriteNothing) {
    // 17 + 16 = 33 and 9 + 16 = 25 miss the 32 x 24 frame by one pixel. 32767 + 32767 = 65534
    // would wrap to -2 in 16 bits and seem to fit, so the edges need a wider type. -32768 + 32767
    // = -1 ends before the frame begins.
    const BmpRect rects[] = {
        {-1, 0, 8, 8}, {0, -1, 8, 8}, {0, 0, 0, 8}, {0, 0, 8, 0}, {0, 0, -8, 8}, {0, 0, 8, -8},
        {17, 0, 16, 8}, {0, 9, 8, 16}, {32767, 32767, 32767, 32767}, {-32768, -32768, 32767, 32767},
    };
    for (const BmpRect& rect : rects) {
        SCOPED_TRACE(testing::Message() << rect.left << "," << rect.top << "," << rect.width << "," << rect.height);
        // A new fixture per rectangle keeps a write wrongly let through by one case from showing
        // up in the next.
        MergeFixture fx(32, 24, 32);
        fx.Start(0x80808080);
        const Bytes before = fx.NowBytes();
        const BmpData region = fx.Region(16, 16, 24, 0x123456);
        EXPECT_EQ(fx.merge.MergeData(&region, &rect, nullptr, 1), CDC_ERR_PARAM);
        EXPECT_EQ(fx.NowBytes(), before);
    }
}

TEST(Merge, RegionRecordMustLieInTheDecompressionBuffer) {
    MergeFixture fx(32, 24, 24);
    fx.Start(0x808080);
    const Bytes before = fx.NowBytes();
    const BmpRect rect{0, 0, 16, 16};
    BmpData good = fx.Region(16, 16, 24, 0x123456);
    // Exactly the 16 rows of 48 bytes the region needs, so this case can fail only for lying
    // outside the decompression buffer.
    Bytes elsewhere(16 * 48, 0x77);
    // Each case spoils one property of the good record. A row length of 0x10000000 times 16 rows
    // is 2^32, which is 0 in 32-bit arithmetic, so the extent has to be computed wider. Starting
    // 15 rows before the end leaves the sixteenth row wholly outside.
    struct Case {
        const char* what;
        BmpData region;
    } cases[] = {
        {"rows longer than the buffer", BmpData{good.pData, 0x10000000, 16, 16, 24}},
        {"start at the buffer's end", BmpData{fx.Dif() + fx.DifSize(), good.uiLineOffset, 16, 16, 24}},
        {"rows in another buffer", BmpData{elsewhere.data(), good.uiLineOffset, 16, 16, 24}},
        {"last rows past the end", BmpData{fx.Dif() + fx.DifSize() - 15 * good.uiLineOffset, good.uiLineOffset, 16, 16, 24}},
        {"region narrower than the rectangle", BmpData{good.pData, good.uiLineOffset, 15, 16, 24}},
        {"region shorter than the rectangle", BmpData{good.pData, good.uiLineOffset, 16, 15, 24}},
        {"row shorter than its pixels", BmpData{good.pData, 8, 16, 16, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fx.merge.MergeData(&c.region, &rect, nullptr, 2), CDC_ERR_PARAM);
        EXPECT_EQ(fx.NowBytes(), before);
    }
    // The unaltered record passes with the same rectangle and type, so the refusals above come
    // from the altered fields, and they have not left the merge unusable.
    EXPECT_EQ(fx.merge.MergeData(&good, &rect, nullptr, 2), CDC_OK);
    EXPECT_NE(fx.NowBytes(), before);
}

TEST(Merge, NullRegionPixelsAreTracedByTheCommonPairing) {
    MergeFixture fx(8, 8, 32);
    fx.Start(0);
    TraceCapture capture(0);
    const BmpData region{nullptr, 24, 8, 8, 24};
    const BmpRect rect{0, 0, 8, 8};
    EXPECT_EQ(fx.merge.MergeData(&region, &rect, nullptr, 1), CDC_ERR_PARAM);
    // Stops the test here if nothing was traced, since the next lines index the first entry.
    ASSERT_FALSE(capture.lines().empty());
    // A search limited to position 0 tests for a prefix. The pointer printed after it changes from
    // run to run, so only the fixed parts of the text are compared.
    EXPECT_EQ(capture.lines()[0].text.rfind("[ZC_AS] CMerge::Merge24to32. pDataCurrent:", 0), 0u) << capture.lines()[0].text;
    EXPECT_NE(capture.lines()[0].text.find(", pDataDif:(nil)"), std::string::npos) << capture.lines()[0].text;
}

TEST(Merge, WithoutFramesEveryOperationReportsTheMissingBuffer) {
    CMerge merge;
    TraceCapture capture(0);
    Bytes dif(64);
    // Four rows of 12 bytes fit in the 64-byte buffer and the rectangle matches, so the missing
    // frames are what the errors report.
    const BmpData region{dif.data(), 12, 4, 4, 24};
    const BmpRect rect{0, 0, 4, 4};
    EXPECT_EQ(merge.BeginFrame(), CDC_ERR_NO_BUFFER);
    EXPECT_EQ(merge.MergeData(&region, &rect, nullptr, 1), CDC_ERR_NO_BUFFER);
    EXPECT_EQ(merge.MoveRect(&rect, &rect), CDC_ERR_NO_BUFFER);
    EXPECT_EQ(merge.ScrollBlock(0, 0, 0), CDC_ERR_NO_BUFFER);
    BmpData out{};
    EXPECT_EQ(merge.GetFrameData(&out), CDC_ERR_NO_BUFFER);
    // Five calls failed, yet one line is expected, so most of these paths must stay silent.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "[ZC_AS] m_BlockNow.pData = (nil), m_BlockLast.pData =(nil)");
    // Null arguments give the parameter error even without frames, so they are checked before the
    // buffers. These calls come after the trace count so that they cannot affect it.
    EXPECT_EQ(merge.MergeData(nullptr, &rect, nullptr, 1), CDC_ERR_PARAM);
    EXPECT_EQ(merge.MergeData(&region, nullptr, nullptr, 1), CDC_ERR_PARAM);
}

TEST(Merge, SetFramesRefusesGeometryItsBuffersCannotHold) {
    CMerge merge;
    // 33 pixels of 24 bits take 99 bytes, padded to a row of 100, and 20 rows make 2000. The
    // refused calls below each change one argument: a null buffer, a size one byte short, a short
    // row or a depth of 8.
    Bytes a(100 * 20), b(100 * 20);
    EXPECT_EQ(merge.SetFrames(nullptr, b.data(), 33, 20, 24, 100, 100, 2000), CDC_ERR_PARAM);
    EXPECT_EQ(merge.SetFrames(a.data(), b.data(), 33, 20, 24, 100, 100, 1999), CDC_ERR_PARAM);
    EXPECT_EQ(merge.SetFrames(a.data(), b.data(), 33, 20, 24, 99, 99, 2000), CDC_ERR_PARAM);  // rows shorter than 33 pixels
    EXPECT_EQ(merge.SetFrames(a.data(), b.data(), 33, 20, 8, 100, 100, 2000), CDC_ERR_PARAM);
    // The same object accepts valid geometry after four refusals.
    EXPECT_EQ(merge.SetFrames(a.data(), b.data(), 33, 20, 24, 100, 100, 2000), CDC_OK);
}

TEST(Merge, BeginFrameAlternatesBuffersAndCopiesThePreviousPicture) {
    Bytes a(12 * 2, 0), b(12 * 2, 0);
    // Bytes 1 to 24 differ from each other and from b's zeros, so the later comparison cannot pass
    // without a real and correctly placed copy.
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i + 1);
    CMerge merge;
    ASSERT_EQ(merge.SetFrames(a.data(), b.data(), 4, 2, 24, 12, 12, 24), CDC_OK);
    BmpData first{}, second{};
    ASSERT_EQ(merge.BeginFrame(), CDC_OK);
    ASSERT_EQ(merge.GetFrameData(&first), CDC_OK);
    // SetFrames takes the first buffer as current, so the first BeginFrame makes b current and a
    // the previous picture. The pointer leads into the caller's own buffer, not to a copy.
    EXPECT_EQ(first.pData, b.data());
    EXPECT_EQ(a, b) << Hex(b.data(), b.size());
    ASSERT_EQ(merge.BeginFrame(), CDC_OK);
    ASSERT_EQ(merge.GetFrameData(&second), CDC_OK);
    // The second frame is back in a, so a pointer obtained for one frame refers to the previous
    // picture once the next begins, and to a buffer being redrawn one frame later.
    EXPECT_EQ(second.pData, a.data());
}

} // namespace
