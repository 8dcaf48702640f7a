// CDecode through IDecode: set-up, hand-over of the picture, moves and block scrolls, and a table of malformed frames.
#include "api/ascodec.h"
#include "classic/CDecode.h"
#include "tests/classic/decoder_frames.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <algorithm>

namespace {

using zel::test::Bytes;
using zel::test::FrameBuilder;
using zel::test::Jpeg;
using zel::test::Picture;
using zel::test::RegionRows;
using zel::test::RowBytesOf;
using zel::test::SamePicture;
using zel::test::TraceCapture;
using zel::test::Zlib;

// Routes the release through DestroyAsDecoder, the counterpart of CreateAsDecoder. A failing
// ASSERT returns from the test at once, and the unique_ptr still gives the decoder back on that
// path. unique_ptr does not call the deleter for a null pointer.
struct DecoderDeleter {
    void operator()(IDecode* d) const { DestroyAsDecoder(d); }
};
using DecoderPtr = std::unique_ptr<IDecode, DecoderDeleter>;

DecoderPtr NewDecoder() { return DecoderPtr(CreateAsDecoder(CDC_VER_CLASSIC)); }

// Region pixels of a recognisable pattern: never zero at any depth, different per seed.
uint32_t Pattern(uint32_t seed, uint32_t x, uint32_t y, uint32_t payloadBits) {
    // Blue and green stay within 0x40..0x7F and red within 0x80..0xBF, so even after 16 bits drop
    // the low two or three bits no channel becomes zero. That matters because a zero pixel in a
    // type 1 region keeps the old picture at 16 and 24 bits. The pattern repeats after 64 columns
    // or rows.
    const uint32_t b = 0x40 | ((x + seed) & 0x3F), g = 0x40 | ((y + 2 * seed) & 0x3F), r = 0x80 | ((x ^ y ^ seed) & 0x3F);
    // Five bits of blue, six of green and five of red, blue lowest. Seed 1 at (0, 0) gives b =
    // 0x41, g = 0x42 and r = 0x81, hence 8 | 16 << 5 | 16 << 11 = 0x8208.
    if (payloadBits == 16) return (b >> 3) | (g >> 2 << 5) | (r >> 3 << 11);
    // Shifts bind tighter than the ors, so the same pixel gives 0x814241 with blue in the lowest
    // byte.
    return b | g << 8 | r << 16;
}

// Regions for a 32-bit screen travel as 24-bit pixels; the fourth byte exists in the finished
// picture but not in the payload.
uint32_t PayloadBits(uint32_t screenBits) { return screenBits == 32 ? 24 : screenBits; }

// The coordinates count from the region's own corner, not from the screen's. A seed and a size
// therefore give the same bytes wherever the region is placed, and the test of single-region calls
// can send one payload to several positions.
Bytes PatternRows(uint32_t seed, const BmpRect& r, uint32_t payloadBits) {
    return RegionRows(r.width, r.height, payloadBits,
                      [&](uint32_t x, uint32_t y) { return Pattern(seed, x, y, payloadBits); });
}

// The region's payload bytes land in the picture; a 32-bit screen gets 0xFF as fourth byte.
void Paint(Picture& pic, uint32_t seed, const BmpRect& r) {
    // The rows are built at payload depth while the picture has screen depth, so the two strides
    // and pixel sizes differ at 32 bits and the copy has to go pixel by pixel. There is no
    // clipping here: callers must pass a rectangle that lies inside the picture.
    const uint32_t payloadBits = PayloadBits(pic.bits);
    const Bytes rows = PatternRows(seed, r, payloadBits);
    const uint64_t line = RowBytesOf(r.width, payloadBits);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            uint8_t* d = pic.At(r.left + x, r.top + y);
            std::memcpy(d, rows.data() + y * line + x * (payloadBits / 8), payloadBits / 8);
            if (pic.bits == 32) d[3] = 0xFF;
        }
}

// Appends a type 1 region whose header carries the payload depth, so 24 for a 32-bit screen. The
// builder comes back by reference, which lets the region be followed by other records of the same
// frame.
FrameBuilder& ZlibRegion(FrameBuilder& f, uint32_t seed, const BmpRect& r, uint32_t screenBits) {
    return f.Region(1, r.left, r.top, r.width, r.height, PayloadBits(screenBits),
                    Zlib(PatternRows(seed, r, PayloadBits(screenBits))));
}

int32_t Decode(IDecode* dec, const Bytes& frame, BmpData* out) {
    // Exactly the frame's bytes, so that any read past them is caught by the sanitizers.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[frame.size() ? frame.size() : 1]);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes. The one-byte allocation above still gives the decoder a real pointer, so an empty
    // frame is told apart from a null one.
    if (!frame.empty()) std::memcpy(copy.get(), frame.data(), frame.size());
    // The copy is freed on return, so a picture that still pointed into the input would be caught
    // when a test compares it. The out record is input as well as output: a pointer already in it
    // is taken as a buffer of the caller's.
    return dec->DecodeData(copy.get(), static_cast<uint32_t>(frame.size()), out);
}

// ---- set-up ----

TEST(DecoderInit, RowLengthAndBufferFollowTheScreen) {
    // The expected line is the row's bytes rounded up to a multiple of four: 33 pixels of 3 bytes
    // are 99, so 100; 33 of 2 bytes are 66, so 68; a single 24-bit pixel takes 4. The last case,
    // 16384 * 2 = 32768, needs no padding.
    struct Case {
        uint32_t width, height, bits, line;
    } cases[] = {{33, 20, 32, 132}, {33, 20, 24, 100}, {33, 20, 16, 68}, {1, 1, 24, 4}, {16384, 2, 16, 32768}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
        DecoderPtr dec = NewDecoder();
        EXPECT_EQ(dec->IsInitialized(), 0);
        ASSERT_EQ(dec->InitDecode(c.width, c.height, c.width, c.height, c.bits), CDC_OK);
        EXPECT_EQ(dec->IsInitialized(), 1);
        BmpData out{};
        // A scroll of block (0, 0) by zero rows copies the block onto itself. It is the smallest
        // way to have the decoder deliver its picture without changing it, and other tests use it
        // for the same purpose.
        ASSERT_EQ(Decode(dec.get(), FrameBuilder().Scroll(0, 0, 0).take(), &out), CDC_OK);
        EXPECT_EQ(out.uiLineOffset, c.line);
        EXPECT_EQ(out.uiBmpWidth, c.width);
        EXPECT_EQ(out.uiBmpHeight, c.height);
        EXPECT_EQ(out.uiBitCount, c.bits);
        // A fresh picture is black, padding included.
        for (uint32_t i = 0; i < c.line * c.height; ++i) ASSERT_EQ(out.pData[i], 0) << "byte " << i;
    }
}

TEST(DecoderInit, ScreensOutsideTheLimitsAreRefusedAndChangeNothing) {
    using zel::classic::kMaxScreenSide;
    // Each row breaks one limit or several. The pair of 0xFFFFFFFF sides has a product of 1 in
    // 32-bit arithmetic, so a test of the area alone, done in 32 bits, would let it through.
    struct Case {
        uint32_t width, height, bits;
    } cases[] = {{0, 20, 24},
                 {20, 0, 24},
                 {kMaxScreenSide + 1, 1, 16},
                 {1, kMaxScreenSide + 1, 16},
                 {7680, 4321, 16},  // one row more than the largest area
                 {0xFFFFFFFFu, 0xFFFFFFFFu, 32},
                 {64, 64, 8},
                 {64, 64, 0},
                 {64, 64, 33}};
    DecoderPtr dec = NewDecoder();
    // A sound set-up comes first, so that each refusal can be shown to leave it in force: the
    // decoder stays initialised and goes on delivering a picture 8 pixels wide.
    ASSERT_EQ(dec->InitDecode(8, 8, 8, 8, 24), CDC_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
        // The capture is made anew for each case, so the count below covers this refusal alone.
        // The count is taken before the decode that follows, whose traces would otherwise be added
        // to it.
        TraceCapture capture(0);
        EXPECT_EQ(dec->InitDecode(c.width, c.height, c.width, c.height, c.bits), CDC_ERR_PARAM);
        EXPECT_EQ(capture.lines().size(), 1u);
        EXPECT_EQ(dec->IsInitialized(), 1);
        BmpData out{};
        ASSERT_EQ(Decode(dec.get(), FrameBuilder().Scroll(0, 0, 0).take(), &out), CDC_OK);
        EXPECT_EQ(out.uiBmpWidth, 8u);
    }
}

TEST(DecoderInit, ShortBitmapHeightStillGivesBuffersForEveryScreenRow) {
    for (uint32_t bits : {16u, 24u, 32u}) {
        SCOPED_TRACE(bits);
        DecoderPtr dec = NewDecoder();
        // The bitmap height of 10 is smaller than the screen height of 64. Buffers sized from it
        // would hold 10 rows, while the regions below write down to row 63.
        ASSERT_EQ(dec->InitDecode(96, 64, 96, 10, bits), CDC_OK);
        Picture want(96, 64, bits);
        FrameBuilder f;
        // The second region ends exactly at the last column and row, 64 + 32 = 96 and 32 + 32 =
        // 64, so the very last bytes of the buffer are written.
        const BmpRect all{0, 0, 96, 64}, bottom{64, 32, 32, 32};
        ZlibRegion(f, 3, all, bits);
        ZlibRegion(f, 4, bottom, bits);
        Paint(want, 3, all);
        Paint(want, 4, bottom);
        BmpData out{};
        ASSERT_EQ(Decode(dec.get(), f.take(), &out), CDC_OK);
        EXPECT_EQ(out.uiBmpHeight, 64u);
        EXPECT_TRUE(SamePicture(want, out.pData));
    }
}

TEST(DecoderInit, ReinitialisingClearsThePicture) {
    DecoderPtr dec = NewDecoder();
    ASSERT_EQ(dec->InitDecode(64, 32, 64, 32, 24), CDC_OK);
    FrameBuilder f;
    ZlibRegion(f, 1, BmpRect{0, 0, 64, 32}, 24);
    BmpData out{};
    ASSERT_EQ(Decode(dec.get(), f.take(), &out), CDC_OK);
    // The sizes tempt a set-up to keep its old buffers: 64 x 32 is unchanged, 32 x 64 needs the
    // same 6144 bytes (192 * 32 = 96 * 64), and 40 x 40 needs fewer, 4800. In each case the
    // earlier pixels must be gone.
    for (auto [w, h] : std::initializer_list<std::pair<uint32_t, uint32_t>>{{64, 32}, {32, 64}, {40, 40}}) {
        ASSERT_EQ(dec->InitDecode(w, h, w, h, 24), CDC_OK);
        out = BmpData{};  // the old record names a buffer the new set-up may have freed
        ASSERT_EQ(Decode(dec.get(), FrameBuilder().Scroll(0, 0, 0).take(), &out), CDC_OK);
        EXPECT_TRUE(SamePicture(Picture(w, h, 24), out.pData));
    }
}

// ---- hand-over ----

TEST(DecoderCall, BadArgumentsAndMissingSetUp) {
    DecoderPtr dec = NewDecoder();
    const Bytes frame = FrameBuilder().Scroll(0, 0, 0).take();
    BmpData out{};
    // InitDecode has not been called yet, and still these three calls answer CDC_ERR_PARAM, not
    // CDC_ERR_NO_BUFFER: the arguments are judged before the state of the decoder.
    EXPECT_EQ(dec->DecodeData(frame.data(), 0, &out), CDC_ERR_PARAM);
    EXPECT_EQ(dec->DecodeData(nullptr, 7, &out), CDC_ERR_PARAM);
    EXPECT_EQ(dec->DecodeData(frame.data(), 7, nullptr), CDC_ERR_PARAM);
    {
        TraceCapture capture(0);
        EXPECT_EQ(Decode(dec.get(), frame, &out), CDC_ERR_NO_BUFFER);
        EXPECT_TRUE(capture.Contains("[ZC_AS] CDecode::DecodeData GetFrameData getDataErr = 6"))
            << testing::PrintToString(capture.texts());
    }
    // The single-region form has nothing to hand over either, and says so with an empty record.
    const Bytes payload = Zlib(Bytes(96, 1));
    // The record is filled with non-zero values first, so that the null pointer and zero width
    // checked below must have been written by the call. Unlike the whole-frame form, this one
    // returns CDC_OK without a set-up, so a caller has to look at pData.
    out = BmpData{reinterpret_cast<uint8_t*>(&out), 1, 2, 3, 4};
    EXPECT_EQ(dec->DecodeData(payload.data(), static_cast<uint32_t>(payload.size()), &out, 1, 0, 0, 32, 1, 24), CDC_OK);
    EXPECT_EQ(out.pData, nullptr);
    EXPECT_EQ(out.uiBmpWidth, 0u);
    // A payload of zero bytes is still refused as a bad argument, set-up or not.
    EXPECT_EQ(dec->DecodeData(payload.data(), 0, &out, 1, 0, 0, 32, 1, 24), CDC_ERR_PARAM);
}

TEST(DecoderCall, CallerBufferGetsThePictureOnlyWhenItHoldsIt) {
    const uint32_t w = 40, h = 20, line = 120;
    DecoderPtr dec = NewDecoder();
    ASSERT_EQ(dec->InitDecode(w, h, w, h, 24), CDC_OK);
    FrameBuilder f;
    ZlibRegion(f, 5, BmpRect{0, 0, 40, 20}, 24);
    const Bytes frame = f.take();
    Picture want(w, h, 24);
    Paint(want, 5, BmpRect{0, 0, 40, 20});

    // 0xCC is a filler that marks bytes nobody has written. The buffer is exactly 120 * 20 = 2400
    // bytes, the smallest that can take the picture.
    Bytes exact(line * h, 0xCC);
    BmpData out{exact.data(), line, w, h, 24};
    ASSERT_EQ(Decode(dec.get(), frame, &out), CDC_OK);
    EXPECT_TRUE(SamePicture(want, exact.data()));
    EXPECT_NE(out.pData, exact.data());  // the record names the decoder's own buffer
    EXPECT_TRUE(SamePicture(want, out.pData));

    // One byte short: cleared over the capacity it claims, nothing copied.
    Bytes shortBuf(line * h, 0xCC);
    // The capacity is line length times height, here 2399 * 1, although the vector really has 2400
    // bytes. Bytes 0 to 2398 must be cleared and the last must keep its 0xCC, which shows that the
    // claimed size is respected and not overrun by one.
    out = BmpData{shortBuf.data(), line * h - 1, 1, 1, 24};
    // The same frame is decoded again in each step. It paints the same pixels over the same place,
    // so one expected picture serves for all three calls.
    ASSERT_EQ(Decode(dec.get(), frame, &out), CDC_OK);
    for (size_t i = 0; i + 1 < shortBuf.size(); ++i) ASSERT_EQ(shortBuf[i], 0) << "byte " << i;
    EXPECT_EQ(shortBuf.back(), 0xCC);
    EXPECT_EQ(out.uiLineOffset, line);
    EXPECT_TRUE(SamePicture(want, out.pData));

    // A null pointer with zero sizes means that there is no buffer to fill; the record still comes
    // back naming the decoder's picture.
    out = BmpData{nullptr, 0, 0, 0, 0};
    ASSERT_EQ(Decode(dec.get(), frame, &out), CDC_OK);
    EXPECT_TRUE(SamePicture(want, out.pData));
}

TEST(DecoderCall, WholeFrameCallsHandOutTwoBuffersInTurn) {
    DecoderPtr dec = NewDecoder();
    ASSERT_EQ(dec->InitDecode(64, 32, 64, 32, 32), CDC_OK);
    // The frames change opposite halves in turn. The second picture needs the left half of the
    // first, and the third needs the right half of the second, so each buffer must be brought up
    // to date before the new region is merged into it.
    const BmpRect left{0, 0, 32, 32}, right{32, 0, 32, 32};
    FrameBuilder f1, f2, f3;
    ZlibRegion(f1, 1, left, 32);
    ZlibRegion(f2, 2, right, 32);
    ZlibRegion(f3, 3, left, 32);
    Picture p1(64, 32, 32);
    Paint(p1, 1, left);
    Picture p2 = p1;
    Paint(p2, 2, right);
    Picture p3 = p2;
    Paint(p3, 3, left);

    // Three separate empty records are used, so no call finds a buffer of an earlier one in its
    // record and the pointers compared below are purely the decoder's choice.
    BmpData a{}, b{}, c{};
    ASSERT_EQ(Decode(dec.get(), f1.take(), &a), CDC_OK);
    EXPECT_TRUE(SamePicture(p1, a.pData));
    ASSERT_EQ(Decode(dec.get(), f2.take(), &b), CDC_OK);
    EXPECT_NE(a.pData, b.pData);
    EXPECT_TRUE(SamePicture(p1, a.pData));  // still the previous picture
    EXPECT_TRUE(SamePicture(p2, b.pData));
    ASSERT_EQ(Decode(dec.get(), f3.take(), &c), CDC_OK);
    // The third call returns to the first buffer and overwrites it. A delivered picture therefore
    // lasts through one further whole-frame call and is gone with the one after that; a caller who
    // needs it longer must copy it.
    EXPECT_EQ(c.pData, a.pData);
    EXPECT_TRUE(SamePicture(p3, c.pData));
    EXPECT_TRUE(SamePicture(p2, b.pData));
}

TEST(DecoderCall, SingleRegionCallsAreFramesOfTheirOwn) {
    DecoderPtr dec = NewDecoder();
    ASSERT_EQ(dec->InitDecode(64, 32, 64, 32, 24), CDC_OK);
    const BmpRect r{32, 0, 32, 32};
    // The one payload serves all three calls below, each naming its own position in the arguments:
    // type, left, top, width, height and bit depth, in that order.
    const Bytes payload = Zlib(PatternRows(7, r, 24));
    Picture want(64, 32, 24);
    Paint(want, 7, r);
    BmpData first{};
    ASSERT_EQ(dec->DecodeData(payload.data(), static_cast<uint32_t>(payload.size()), &first, 1, 32, 0, 32, 32, 24),
              CDC_OK);
    EXPECT_EQ(first.uiBmpWidth, 64u);
    EXPECT_EQ(first.uiLineOffset, 192u);
    EXPECT_TRUE(SamePicture(want, first.pData));

    // A region that does not fit is skipped: the picture as it was comes back, in the other buffer.
    TraceCapture capture(0);
    BmpData second{};
    // Column 33 plus 32 gives 65, one more than the screen's 64. The call still returns CDC_OK, so
    // the trace is what tells a skipped region from a merged one.
    ASSERT_EQ(dec->DecodeData(payload.data(), static_cast<uint32_t>(payload.size()), &second, 1, 33, 0, 32, 32, 24),
              CDC_OK);
    EXPECT_NE(second.pData, first.pData);
    EXPECT_EQ(second.uiBmpWidth, 64u);
    EXPECT_TRUE(SamePicture(want, second.pData));
    EXPECT_TRUE(capture.Contains("[ZC_AS] CDecode::DecodeData MergeData mergeDataErr = 2"));

    // Arguments are taken as 16-bit values: 0x10020 is column 32.
    BmpData third{};
    ASSERT_EQ(dec->DecodeData(payload.data(), static_cast<uint32_t>(payload.size()), &third, 1, 0x10020, 0, 32, 32, 24),
              CDC_OK);
    EXPECT_TRUE(SamePicture(want, third.pData));
}

TEST(DecoderCall, DestroyingAClassicDecoderIsSilentButForItsOwnFarewell) {
    TraceCapture capture(3);
    // All these version codes must give the classic decoder, which the type value of 0 and the
    // cast to CDecode confirm.
    for (uint32_t code : {0u, 1u, 4u, 7u, 0xFFFFFFFFu}) {
        IDecode* dec = CreateAsDecoder(code);
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(dec->GetType(), 0u);
        EXPECT_NE(dynamic_cast<CDecode*>(dec), nullptr);
        ASSERT_EQ(dec->InitDecode(16, 16, 16, 16, 16), CDC_OK);
        // Drops what creation and InitDecode may have traced, so that the single line counted
        // below can come only from the destruction.
        capture.Clear();
        DestroyAsDecoder(dec);
        ASSERT_EQ(capture.lines().size(), 1u);
        EXPECT_EQ(capture.lines()[0].text, "[ZC_APIProxy] CDecode::~CDecode");
        EXPECT_EQ(capture.lines()[0].level, 2);
    }
}

// A region over the whole frame spares the copy of the previous picture only
// when it writes every pixel; every other frame must still start from it.
TEST(DecoderCall, WholeFrameRegionsAndFramesThatStartFromThePreviousPicture) {
    for (uint32_t bits : {16u, 24u, 32u}) {
        SCOPED_TRACE(bits);
        const uint32_t pb = PayloadBits(bits);
        // 70 x 40 is no multiple of the 32-pixel block in either direction, and at 24 bits a row
        // has 210 bytes of pixels in a padded line, so full coverage cannot be mistaken for a
        // matter of whole blocks.
        const BmpRect all{0, 0, 70, 40};
        DecoderPtr dec = NewDecoder();
        ASSERT_EQ(dec->InitDecode(70, 40, 70, 40, bits), CDC_OK);
        BmpData out{};
        // A plain copy over everything (0x11: zlib, no pixel kept).
        FrameBuilder key;
        key.Region(0x11, 0, 0, 70, 40, pb, Zlib(PatternRows(1, all, pb)));
        ASSERT_EQ(Decode(dec.get(), key.take(), &out), CDC_OK);
        Picture want(70, 40, bits);
        Paint(want, 1, all);
        ASSERT_TRUE(SamePicture(want, out.pData));

        // A zlib difference image over everything: its zero pixels keep the picture (at 32 bits they are black).
        auto sparse = [&](uint32_t x, uint32_t y) { return (x + y) % 3 == 0 ? 0u : Pattern(2, x, y, pb); };
        FrameBuilder diff;
        diff.Region(1, 0, 0, 70, 40, pb, Zlib(RegionRows(70, 40, pb, sparse)));
        ASSERT_EQ(Decode(dec.get(), diff.take(), &out), CDC_OK);
        // Works the rule out by hand. Pixel (0, 0) is zero in the difference image: at 16 and 24
        // bits it keeps its value from the first frame, at 32 bits it becomes 0xFF000000. Pixel
        // (1, 0) takes pattern 2 at all three depths.
        for (uint32_t y = 0; y < 40; ++y)
            for (uint32_t x = 0; x < 70; ++x)
                if (sparse(x, y) != 0 || bits == 32) want.Set(x, y, bits == 32 ? sparse(x, y) | 0xFF000000u : sparse(x, y));
        ASSERT_TRUE(SamePicture(want, out.pData));

        // Whole-frame regions that are skipped, and a block scroll: each starts from the picture above.
        const Bytes frames[] = {
            FrameBuilder().Region(2, 0, 0, 70, 40, 24, Jpeg(PatternRows(3, BmpRect{0, 0, 70, 39}, 24), 70, 39, 24)).take(),
            FrameBuilder().Region(1, 0, 0, 71, 40, pb, Zlib(PatternRows(3, BmpRect{0, 0, 71, 40}, pb))).take(),
            FrameBuilder().Region(0x11, 0, 0, 70, 40, pb, Zlib(Bytes(10, 1))).take(),
        };
        // All three headers claim the whole screen or more, yet none may count as writing every
        // pixel: the JPEG has 39 rows where the header says 40, the second region is 71 pixels
        // wide on a screen of 70, and the third inflates to 10 bytes. Sparing the copy on the
        // strength of the header alone would lose the picture.
        for (const Bytes& f : frames) {
            ASSERT_EQ(Decode(dec.get(), f, &out), CDC_OK);
            EXPECT_TRUE(SamePicture(want, out.pData));
        }
        ASSERT_EQ(Decode(dec.get(), FrameBuilder().Scroll(1, 0, 3).take(), &out), CDC_OK);
        const Picture before = want;
        // Block column 1 covers columns 32 to 63, and offset 3 makes rows 0 to 31 take rows 3 to
        // 34, all within the 40 rows of the screen. The rest of the picture must come from the
        // previous frame.
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 32; x < 64; ++x) want.Set(x, y, before.Get(x, y + 3));
        EXPECT_TRUE(SamePicture(want, out.pData));
    }
}

// ---- moves and block scrolls ----

// A decoder whose previous picture holds pattern 9 over the whole screen.
class MoveScrollTest : public testing::TestWithParam<uint32_t> {
protected:
    // Must run first in each test: until then there is no decoder and previous_ is empty. The
    // sizes are cast because BmpRect holds 16-bit values, so they have to stay below 32768.
    void Start(uint32_t w, uint32_t h) {
        bits_ = GetParam();
        dec_ = NewDecoder();
        ASSERT_EQ(dec_->InitDecode(w, h, w, h, bits_), CDC_OK);
        FrameBuilder f;
        ZlibRegion(f, 9, BmpRect{0, 0, static_cast<int16_t>(w), static_cast<int16_t>(h)}, bits_);
        BmpData out{};
        ASSERT_EQ(Decode(dec_.get(), f.take(), &out), CDC_OK);
        // The starting picture is taken from what the decoder delivered, not painted afresh, so
        // the tests that follow judge just the change their own frame makes.
        previous_ = Picture::Of(out.pData, w, h, bits_);
    }
    // Decodes a frame; the picture it delivers is the previous one of the next.
    const uint8_t* Run(const Bytes& frame) {
        BmpData out{};
        // EXPECT is needed here because the ASSERT macros return without a value and so cannot be
        // used in a function that returns one.
        EXPECT_EQ(Decode(dec_.get(), frame, &out), CDC_OK);
        if (out.pData) next_ = Picture::Of(out.pData, previous_.width, previous_.height, bits_);
        return out.pData;
    }
    // The frame must turn the previous picture into want.
    void Expect(const Picture& want, const Bytes& frame) {
        // The caller builds want from previous_ before this body runs, so it refers to the picture
        // before the frame. Only afterwards does previous_ move on, which lets a test call Expect
        // several times in a row. It takes the delivered picture, not want, so one wrong frame
        // does not make the following checks fail with it.
        EXPECT_TRUE(SamePicture(want, Run(frame)));
        previous_ = next_;
    }
    // The previous picture with rows [y0, y0 + n) of columns [x0, x0 + w) taken from `from`.
    Picture Shifted(uint32_t x0, uint32_t y0, uint32_t w, uint32_t n, uint32_t fromX, uint32_t fromY) const {
        // Pixels are read from previous_ and written to a copy, so overlapping source and
        // destination give the same result as separate ones. Both rectangles must already be cut
        // to the screen, since no edge is checked here.
        Picture want = previous_;
        for (uint32_t k = 0; k < n; ++k)
            for (uint32_t x = 0; x < w; ++x) want.Set(x0 + x, y0 + k, previous_.Get(fromX + x, fromY + k));
        return want;
    }
    uint32_t bits_ = 0;
    DecoderPtr dec_;
    // previous_ is the picture the next frame starts from; next_ holds the one Run has just taken
    // over, until Expect passes it on.
    Picture previous_, next_;
};

TEST_P(MoveScrollTest, AMoveAloneCopiesTheRectangleFromThePreviousPicture) {
    Start(120, 100);
    // The rectangle at (10, 60) of the previous frame shows at (30, 20), 50 x 30 pixels.
    Expect(Shifted(30, 20, 50, 30, 10, 60), FrameBuilder().Move(30, 20, 50, 30, 10, 60).take());
}

TEST_P(MoveScrollTest, AMoveDiscardsRegionsMergedBeforeIt) {
    Start(120, 100);
    FrameBuilder f;
    ZlibRegion(f, 2, BmpRect{0, 0, 32, 32}, bits_);
    // The region of seed 2 comes earlier in the same frame and is sound, yet it is missing from
    // the expected picture: a move that applies starts again from the previous picture. Records
    // whose result must survive have to come after the last such move.
    f.Move(64, 0, 32, 32, 0, 64);
    Expect(Shifted(64, 0, 32, 32, 0, 64), f.take());
}

TEST_P(MoveScrollTest, MoveOntoItsOwnSourceUsesThePreviousPicture) {
    // A copy made in place from the top down would read rows it had already written: row 0 would
    // go to row 5, from there to row 10, and so on down the picture.
    Start(120, 100);
    // Overlapping source and destination: the source is the unchanged previous picture.
    Expect(Shifted(5, 5, 100, 90, 0, 0), FrameBuilder().Move(5, 5, 100, 90, 0, 0).take());
}

TEST_P(MoveScrollTest, BlockScrollTakesRowsFurtherOn) {
    Start(120, 100);
    // Block row 1 with offset -8: rows 32..63 take the previous rows 24..55.
    Expect(Shifted(0, 32, 32, 32, 0, 24), FrameBuilder().Scroll(0, 1, -8).take());
    // Moving down the picture: block (1, 0) takes rows 5..36.
    Expect(Shifted(32, 0, 32, 32, 32, 5), FrameBuilder().Scroll(1, 0, 5).take());
}

TEST_P(MoveScrollTest, BlockScrollIsCutAtTheRightAndBottomEdges) {
    // The number of rows copied is the least of three: 32, what is left below the block, and what
    // is left below the source row. The last case gives min(32, 100 - 32, 100 - 90) = 10, and rows
    // 42 to 63 of the block keep the previous picture.
    Start(120, 100);
    // Block column 3 starts at 96: 24 columns remain.
    Expect(Shifted(96, 0, 24, 32, 96, 4), FrameBuilder().Scroll(3, 0, 4).take());
    // Block row 3 starts at 96: 4 rows remain.
    Expect(Shifted(0, 96, 32, 4, 0, 90), FrameBuilder().Scroll(0, 3, -6).take());
    // The source reaches the bottom after 10 rows.
    Expect(Shifted(0, 32, 32, 10, 0, 90), FrameBuilder().Scroll(0, 1, 58).take());
}

TEST_P(MoveScrollTest, SeveralScrollsInOneFrameEachReadThePreviousPicture) {
    Start(120, 100);
    Picture want = Shifted(0, 32, 32, 32, 0, 40);
    // The second scroll fills rows 64 to 95 from rows 56 to 87. Rows 56 to 63 have just been
    // written by the first scroll, so reading them from the picture under construction would put
    // previous rows 64 to 71 there instead of 56 to 63.
    for (uint32_t k = 0; k < 32; ++k)
        for (uint32_t x = 0; x < 32; ++x) want.Set(x, 64 + k, previous_.Get(x, 56 + k));
    Expect(want, FrameBuilder().Scroll(0, 1, 8).Scroll(0, 2, -8).take());
}

// The rules applied plainly, record by record: a move starts the picture again
// from the previous one, then copies its rectangle; a scroll copies a block's
// rows from further on in the previous picture; a region paints its pixels.
struct MixRecord {
    // One flat struct serves for the three kinds; fields that do not belong to a record's kind
    // stay zero. The records are filled by position, so a change to the order of the fields must
    // be repeated in the test that builds them.
    enum Kind { kMove, kScroll, kRegion } kind;
    BmpRect rect;          // moves: destination; regions: the region
    int srcLeft, srcTop;   // moves
    int col, row, offset;  // scrolls
    uint32_t seed;         // regions
};

bool InsideScreen(const Picture& p, int x, int y, int w, int h) {
    // Empty and negative sizes count as outside. The sums are made in 64 bits, so large values
    // cannot overflow and slip past the comparison; a rectangle that ends exactly at the edge is
    // inside.
    return w > 0 && h > 0 && x >= 0 && y >= 0 && int64_t{x} + w <= p.width && int64_t{y} + h <= p.height;
}

Picture ApplyPlainly(const Picture& previous, const std::vector<MixRecord>& records) {
    Picture now = previous;
    for (const MixRecord& r : records) {
        if (r.kind == MixRecord::kMove) {
            // A move with either rectangle off the screen is dropped before the restart below, so
            // it does not discard what earlier records of the frame have drawn.
            if (!InsideScreen(previous, r.rect.left, r.rect.top, r.rect.width, r.rect.height) ||
                !InsideScreen(previous, r.srcLeft, r.srcTop, r.rect.width, r.rect.height))
                continue;
            // The restart and the copy both use the picture before the frame, so after several
            // good moves just the last of them shows.
            now = previous;
            for (int y = 0; y < r.rect.height; ++y)
                for (int x = 0; x < r.rect.width; ++x)
                    now.Set(r.rect.left + x, r.rect.top + y, previous.Get(r.srcLeft + x, r.srcTop + y));
        } else if (r.kind == MixRecord::kScroll) {
            const int x0 = 32 * r.col, y0 = 32 * r.row, ys = y0 + r.offset;
            const int w = int(previous.width), h = int(previous.height);
            // A scroll does nothing when its block starts off the screen or its first source row
            // lies above or below the picture. A source that starts inside but runs out is
            // shortened instead.
            if (x0 >= w || y0 >= h || ys < 0 || ys >= h) continue;
            // After the checks above all three values are at least 1. With a height of 150, row 4
            // and offset 10 give y0 = 128 and ys = 138, hence min(22, 12, 32) = 12 rows.
            const int n = std::min({h - y0, h - ys, 32});
            // The block's width is cut as well: on a screen of 200 columns, block column 6 covers
            // 192 to 199, so 8 columns instead of 32.
            for (int k = 0; k < n; ++k)
                for (int x = x0; x < std::min(w, x0 + 32); ++x) now.Set(x, y0 + k, previous.Get(x, ys + k));
        } else {
            // No edge is checked for regions, so the generator of the records must keep them on
            // the screen.
            Paint(now, r.seed, r.rect);
        }
    }
    return now;
}

// Frames of many moves, alone or between regions and scrolls, build exactly the
// picture of the plain rules (decoding them no longer restarts the picture per move).
TEST_P(MoveScrollTest, ManyMovesMixedWithRegionsAndScrollsBuildThePlainRulesPicture) {
    const uint32_t w = 200, h = 150;
    Start(w, h);
    // The fixed seed makes a failure repeatable with the same standard library. Another library
    // may give other records, because the standard leaves the method of uniform_int_distribution
    // open.
    std::mt19937 rng(20261224u);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (const int mix : {0, 1, 2, 3}) {  // 0: moves only; 1-3: more regions and scrolls
        std::vector<MixRecord> records;
        FrameBuilder f;
        // The moves-only frame is much longer, although each move that applies wipes out the one
        // before. Its expected picture is therefore the previous one with a single rectangle
        // copied.
        const int count = mix == 0 ? 5000 : 400;
        for (int i = 0; i < count; ++i) {
            // The draw decides the share of each kind: 0 is a move, 1 a scroll and anything higher
            // a region. Mix 1 draws from 0 to 3, so about half are regions; mix 3 draws from 0 to
            // 5, so about two thirds are.
            const int kind = mix == 0 ? 0 : pick(0, 2 + mix);
            if (kind == 0) {
                // Mostly moves that apply, some that leave the screen and must not count.
                const int mw = pick(1, 120), mh = pick(1, 100);
                // Values inside braces are evaluated from left to right, which keeps the sequence
                // of random draws fixed; plain function arguments would not promise that. The
                // explicit int16_t casts are needed because braces refuse a narrowing conversion.
                MixRecord r{MixRecord::kMove, BmpRect{int16_t(pick(-10, w - 1)), int16_t(pick(-10, h - 1)), int16_t(mw),
                                                      int16_t(mh)},
                            pick(0, w - 1), pick(0, h - 1), 0, 0, 0, 0};
                f.Move(r.rect.left, r.rect.top, mw, mh, r.srcLeft, r.srcTop);
                records.push_back(r);
            } else if (kind == 1) {
                // The ranges go past the screen on purpose. Block column 7 starts at 224 of 200
                // columns and row 5 at 160 of 150 rows, and an offset of up to 200 either way can
                // put the source above or below the picture.
                MixRecord r{MixRecord::kScroll, {}, 0, 0, pick(0, 7), pick(0, 5), pick(-200, 200), 0};
                f.Scroll(r.col, r.row, r.offset);
                records.push_back(r);
            } else {
                // The size is drawn first, because it limits the position: left goes up to w - rw,
                // so a region may touch the edge but not cross it.
                const int16_t rw = int16_t(pick(1, 40)), rh = int16_t(pick(1, 40));
                MixRecord r{MixRecord::kRegion,
                            BmpRect{int16_t(pick(0, w - rw)), int16_t(pick(0, h - rh)), rw, rh}, 0, 0, 0, 0, 0,
                            uint32_t(pick(1, 1000))};
                ZlibRegion(f, r.seed, r.rect, bits_);
                records.push_back(r);
            }
        }
        SCOPED_TRACE("mix " + std::to_string(mix));
        // Both sides come from the same records, one through the encoder and the decoder, the
        // other through ApplyPlainly. Each mix starts from the picture the one before it left.
        Expect(ApplyPlainly(previous_, records), f.take());
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, MoveScrollTest, testing::Values(16u, 24u, 32u));

// ---- malformed frames ----
// Every frame is: a good region G, the record under test, a good region T.
// The picture must show G, the record's own region when it is sound, and T
// unless the record ends the parse; the trace must say why.

constexpr uint32_t kW = 96, kH = 64;
// The screen is three blocks wide and two high. G takes the top left block and T the top right
// one, which leaves the middle block and the lower row for the record under test.
const BmpRect kG{0, 0, 32, 32}, kT{64, 32, 32, 32};
// Four different seeds, so a mismatch can show whose pixels ended up in the wrong place.
constexpr uint32_t kSeedKey = 11, kSeedG = 12, kSeedT = 13, kSeedRecord = 14;

// The name becomes part of a GoogleTest name, so it has to be unique and limited to letters,
// digits and underscores. Each entry runs at three depths, which is why the record is a function
// of bits and not a fixed row of bytes.
struct Bad {
    const char* name;
    std::function<void(FrameBuilder&, uint32_t bits)> record;
    bool endsParse;     // the record is the frame's last, and nothing after it is read
    const char* trace;  // a trace line that begins so, or null
    BmpRect applied;    // the record's own region when it is sound (else width 0)
};

void RegionOf(FrameBuilder& f, uint32_t bits, const BmpRect& r) { ZlibRegion(f, kSeedRecord, r, bits); }
// The width and height can be set apart from the region's header, for payloads that disagree with
// it. The JPEG entries pass 24 for bits, since their pixels are 24-bit at any screen depth.
Bytes RowsFor(uint32_t bits, int w = 32, int h = 32) {
    return PatternRows(kSeedRecord, BmpRect{0, 0, static_cast<int16_t>(w), static_cast<int16_t>(h)}, PayloadBits(bits));
}
// Sized for 32-bit pixels at all depths: 96 * 4 * 64 = 24576 bytes. Inflating to exactly this much
// is accepted even for a small region; one byte more makes the region fail.
uint32_t DiffBufferSize() { return static_cast<uint32_t>(RowBytesOf(kW, 32) * kH); }

// These texts are compared letter for letter with the start of a trace line, unusual spellings
// included, so a change of wording in the decoder or the merger has to be made here too.
const char kOutside[] = "[ZC_AS] CMerge::Merge === decode size expection";
const char kMergeErr[] = "[ZC_AS] CDecode::DecodeData MergeData mergeDataErr = 2";
const char kUnzipErr[] = "[ZC_AS] CDecode::DecodeData UncompressData unCompressErr = 14";
const char kTooLong[] = "[ZC_AS] CDecode::DecodeData dwSize > dwLen - mufFrame.GetCurrentPos() dwSize = ";
const char kCut[] = "[ZC_AS] CDecode::DecodeData record cut short";

// Many entries sit on either side of a limit: left 64 + 32 = 96 fits and 65 + 32 = 97 does not; a
// scroll from row 32 + 32 = 64 is the first with no source row. What decides endsParse is whether
// the next record can still be found. A region with a sound length but a bad payload is stepped
// over, while a header cut short or a length past the end leaves no place to go on from.
const Bad kBadFrames[] = {
    {"region_at_right_edge", [](FrameBuilder& f, uint32_t b) { RegionOf(f, b, {64, 0, 32, 32}); }, false, nullptr, {64, 0, 32, 32}},
    {"region_past_right_edge", [](FrameBuilder& f, uint32_t b) { RegionOf(f, b, {65, 0, 32, 32}); }, false, kOutside, {}},
    {"region_at_bottom_edge", [](FrameBuilder& f, uint32_t b) { RegionOf(f, b, {32, 32, 32, 32}); }, false, nullptr, {32, 32, 32, 32}},
    {"region_past_bottom_edge", [](FrameBuilder& f, uint32_t b) { RegionOf(f, b, {32, 33, 32, 32}); }, false, kOutside, {}},
    {"region_far_past_both_edges", [](FrameBuilder& f, uint32_t b) { RegionOf(f, b, {32767, 32767, 32, 32}); }, false, kOutside, {}},
    {"negative_left", [](FrameBuilder& f, uint32_t b) { RegionOf(f, b, {-1, 0, 32, 32}); }, false, kMergeErr, {}},
    {"negative_top", [](FrameBuilder& f, uint32_t b) { RegionOf(f, b, {0, -32, 32, 32}); }, false, kMergeErr, {}},
    {"zero_width", [](FrameBuilder& f, uint32_t b) { f.Region(1, 32, 0, 0, 32, PayloadBits(b), Zlib(RowsFor(b))); }, false, kUnzipErr, {}},
    {"zero_height", [](FrameBuilder& f, uint32_t b) { f.Region(1, 32, 0, 32, 0, PayloadBits(b), Zlib(RowsFor(b))); }, false, kUnzipErr, {}},
    {"negative_width", [](FrameBuilder& f, uint32_t b) { f.Region(1, 64, 0, -32, 32, PayloadBits(b), Zlib(RowsFor(b))); }, false, kUnzipErr, {}},
    {"negative_height", [](FrameBuilder& f, uint32_t b) { f.Region(1, 32, 32, 32, -32, PayloadBits(b), Zlib(RowsFor(b))); }, false, kUnzipErr, {}},
    {"jpeg_negative_size", [](FrameBuilder& f, uint32_t b) { f.Region(2, 64, 32, -32, -32, 24, Jpeg(RowsFor(24), 32, 32, 24)); (void)b; }, false, "[ZC_AS] CUncompress::JpegUncompress stDifBmp.uiBmpWidth = -32", {}},
    {"empty_payload", [](FrameBuilder& f, uint32_t b) { f.Region(1, 32, 0, 32, 32, PayloadBits(b), {}); }, false, "[ZC_AS] CDecode::DecodeData UncompressData unCompressErr = 2", {}},
    {"dwsize_past_end_by_one", [](FrameBuilder& f, uint32_t b) { const Bytes z = Zlib(RowsFor(b)); f.RegionHeader(1, 32, 0, 32, 32, PayloadBits(b), uint32_t(z.size() + 1)).Raw(z); }, true, kTooLong, {}},
    {"dwsize_ffffffff", [](FrameBuilder& f, uint32_t b) { f.RegionHeader(1, 32, 0, 32, 32, PayloadBits(b), 0xFFFFFFFFu).Raw(Zlib(RowsFor(b))); }, true, kTooLong, {}},
    {"dwsize_7fffffff", [](FrameBuilder& f, uint32_t b) { f.RegionHeader(2, 32, 0, 32, 32, PayloadBits(b), 0x7FFFFFFFu).U8(0); }, true, kTooLong, {}},
    {"region_header_cut_by_one", [](FrameBuilder& f, uint32_t b) { f.RegionHeader(1, 32, 0, 32, 32, PayloadBits(b), 0).Cut(1); }, true, kCut, {}},
    {"region_type_byte_alone", [](FrameBuilder& f, uint32_t) { f.U8(1); }, true, kCut, {}},
    {"move_cut_by_one", [](FrameBuilder& f, uint32_t) { f.Move(0, 0, 8, 8, 8, 8).Cut(1); }, true, kCut, {}},
    {"move_type_byte_alone", [](FrameBuilder& f, uint32_t) { f.U8(3); }, true, kCut, {}},
    {"scroll_cut_by_one", [](FrameBuilder& f, uint32_t) { f.Scroll(0, 0, 0).Cut(1); }, true, kCut, {}},
    {"scroll_type_byte_alone", [](FrameBuilder& f, uint32_t) { f.U8(4); }, true, kCut, {}},
    {"zlib_inflates_past_buffer", [](FrameBuilder& f, uint32_t b) { f.Region(1, 32, 0, 32, 32, PayloadBits(b), Zlib(Bytes(DiffBufferSize() + 1, 9))); }, false, kUnzipErr, {}},
    {"zlib_inflates_whole_frame_for_small_region", [](FrameBuilder& f, uint32_t b) { Bytes big = RowsFor(b); big.resize(DiffBufferSize(), 0x42); f.Region(1, 32, 0, 32, 32, PayloadBits(b), Zlib(big)); }, false, nullptr, {32, 0, 32, 32}},
    {"zlib_stream_ends_short", [](FrameBuilder& f, uint32_t b) { Bytes z = Zlib(RowsFor(b)); z.resize(z.size() - 4); f.Region(1, 32, 0, 32, 32, PayloadBits(b), z); }, false, kUnzipErr, {}},
    {"zlib_inflates_to_fewer_bytes_than_rows", [](FrameBuilder& f, uint32_t b) { Bytes r = RowsFor(b); r.pop_back(); f.Region(1, 32, 0, 32, 32, PayloadBits(b), Zlib(r)); }, false, kUnzipErr, {}},
    {"zlib_garbage", [](FrameBuilder& f, uint32_t b) { f.Region(1, 32, 0, 32, 32, PayloadBits(b), Bytes(50, 0xC3)); }, false, kUnzipErr, {}},
    {"zlib_bitcount_8", [](FrameBuilder& f, uint32_t b) { f.Region(1, 32, 0, 32, 32, 8, Zlib(RowsFor(b))); }, false, kUnzipErr, {}},
    {"zlib_bitcount_huge", [](FrameBuilder& f, uint32_t b) { f.Region(1, 32, 0, 32, 32, 0xFFFFFFFFu, Zlib(RowsFor(b))); }, false, kUnzipErr, {}},
    {"jpeg_size_differs_from_header", [](FrameBuilder& f, uint32_t) { f.Region(2, 32, 0, 32, 31, 24, Jpeg(RowsFor(24), 32, 32, 24)); }, false, "[ZC_AS] CUncompress::JpegUncompress stDifBmp.uiBmpWidth = 32, pInfoTemp->bmiHeader.biWidth = 32, stDifBmp.uiBmpHeight = 31, pInfoTemp->bmiHeader.biHeight = 32", {}},
    {"jpeg_wider_than_frame", [](FrameBuilder& f, uint32_t) { f.Region(2, 0, 0, 32, 8, 24, Jpeg(RowsFor(24, 97, 8), 97, 8, 24)); }, false, "[ZC_AS] CUncompress::JpegUncompress lerr = 7", {}},
    {"jpeg_cut_in_half", [](FrameBuilder& f, uint32_t) { Bytes j = Jpeg(RowsFor(24), 32, 32, 24); j.resize(j.size() / 2); f.Region(2, 32, 0, 32, 32, 24, j); }, false, "[ZC_AS] CUncompress::JpegUncompress lerr = ", {}},
    {"jpeg_region_past_right_edge", [](FrameBuilder& f, uint32_t) { f.Region(2, 65, 0, 32, 32, 24, Jpeg(RowsFor(24), 32, 32, 24)); }, false, kOutside, {}},
    {"jpeg_garbage", [](FrameBuilder& f, uint32_t) { f.Region(2, 32, 0, 32, 32, 24, Bytes(80, 0xFF)); }, false, "[ZC_AS] CUncompress::JpegUncompress lerr = ", {}},
    {"move_destination_leaves_frame", [](FrameBuilder& f, uint32_t) { f.Move(65, 0, 32, 32, 0, 0); }, false, nullptr, {}},
    {"move_source_leaves_frame", [](FrameBuilder& f, uint32_t) { f.Move(0, 0, 32, 32, 0, 33); }, false, nullptr, {}},
    {"move_negative_source", [](FrameBuilder& f, uint32_t) { f.Move(0, 0, 32, 32, -1, 0); }, false, nullptr, {}},
    {"move_negative_size", [](FrameBuilder& f, uint32_t) { f.Move(40, 40, -8, -8, 50, 50); }, false, nullptr, {}},
    {"move_zero_size", [](FrameBuilder& f, uint32_t) { f.Move(0, 0, 0, 0, 10, 10); }, false, nullptr, {}},
    {"move_extreme_fields", [](FrameBuilder& f, uint32_t) { f.Move(32767, 32767, 32767, 32767, -32768, -32768); }, false, nullptr, {}},
    {"scroll_source_above_row_0", [](FrameBuilder& f, uint32_t) { f.Scroll(0, 0, -8); }, false, nullptr, {}},
    {"scroll_source_below_last_row", [](FrameBuilder& f, uint32_t) { f.Scroll(0, 1, 32); }, false, nullptr, {}},
    {"scroll_column_outside", [](FrameBuilder& f, uint32_t) { f.Scroll(3, 0, 0); }, false, nullptr, {}},
    {"scroll_row_outside", [](FrameBuilder& f, uint32_t) { f.Scroll(0, 2, -1); }, false, nullptr, {}},
    {"scroll_offset_int_max", [](FrameBuilder& f, uint32_t) { f.Scroll(1, 1, 0x7FFFFFFF); }, false, nullptr, {}},
    {"scroll_offset_int_min", [](FrameBuilder& f, uint32_t) { f.Scroll(1, 1, INT32_MIN); }, false, nullptr, {}},
    {"scroll_block_255", [](FrameBuilder& f, uint32_t) { f.Scroll(255, 255, -8000); }, false, nullptr, {}},
    {"type_0_region_is_skipped", [](FrameBuilder& f, uint32_t b) { f.Region(0, 32, 0, 32, 32, PayloadBits(b), Zlib(RowsFor(b))); }, false, "[ZC_AS] CDecode::DecodeData no decompressor, region skipped, ucType = 0", {}},
    {"type_0x20_region_is_skipped", [](FrameBuilder& f, uint32_t b) { f.Region(0x20, 32, 0, 32, 32, PayloadBits(b), Zlib(RowsFor(b))); }, false, "[ZC_AS] CDecode::DecodeData no decompressor, region skipped, ucType = 32", {}},
    {"type_0x21_region_is_zlib", [](FrameBuilder& f, uint32_t b) { f.Region(0x21, 32, 0, 32, 32, PayloadBits(b), Zlib(RowsFor(b))); }, false, nullptr, {32, 0, 32, 32}},
    {"type_0xff_region_is_skipped", [](FrameBuilder& f, uint32_t b) { f.Region(0xFF, 32, 0, 32, 32, PayloadBits(b), Zlib(RowsFor(b))); }, false, "[ZC_AS] CDecode::DecodeData no decompressor", {}},
};

// Points into the table instead of copying the entry; the table has static storage and outlives
// the test run.
struct BadCase {
    const Bad* bad;
    uint32_t bits;
};

// GoogleTest would otherwise print the struct's bytes, padding included.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.bad->name << " at " << c.bits << " bits"; }

class MalformedFrameTest : public testing::TestWithParam<BadCase> {};

TEST_P(MalformedFrameTest, PictureStaysSoundAndTheCallSucceeds) {
    const Bad& bad = *GetParam().bad;
    const uint32_t bits = GetParam().bits;
    DecoderPtr dec = NewDecoder();
    ASSERT_EQ(dec->InitDecode(kW, kH, kW, kH, bits), CDC_OK);
    const BmpRect all{0, 0, kW, kH};
    FrameBuilder key;
    // The whole screen is first filled with a seed of its own, so that a pixel wrongly cleared or
    // overwritten anywhere differs from what is expected.
    ZlibRegion(key, kSeedKey, all, bits);
    BmpData out{};
    ASSERT_EQ(Decode(dec.get(), key.take(), &out), CDC_OK);

    FrameBuilder f;
    ZlibRegion(f, kSeedG, kG, bits);
    bad.record(f, bits);
    // For a record that ends the parse, T must not even be added. Its bytes would complete a
    // header that was cut short, or make a length that is one too long fit the frame.
    if (!bad.endsParse) ZlibRegion(f, kSeedT, kT, bits);

    Picture want(kW, kH, bits);
    Paint(want, kSeedKey, all);
    Paint(want, kSeedG, kG);
    // The painting follows the order of the records, since later ones cover earlier ones. In
    // region_at_right_edge the record's rectangle equals kT, so T's pixels end up on top.
    if (bad.applied.width > 0) Paint(want, kSeedRecord, bad.applied);
    if (!bad.endsParse) Paint(want, kSeedT, kT);

    // Opened after the key frame and the building of the test frame, so the lines searched below
    // belong to the one decode under test.
    TraceCapture capture(3);
    // Whatever the record holds, the call has to return CDC_OK. A malformed record costs its own
    // region or the rest of the frame, not the picture.
    ASSERT_EQ(Decode(dec.get(), f.bytes(), &out), CDC_OK);
    EXPECT_EQ(out.uiBmpWidth, kW);
    EXPECT_EQ(out.uiBmpHeight, kH);
    EXPECT_TRUE(SamePicture(want, out.pData));
    if (bad.trace) {
        bool found = false;
        // rfind with position 0 can match just at the start of the text, which makes it a test for
        // a prefix. The prefixes may stop before values that vary, such as a library's error code.
        for (const auto& line : capture.lines()) found = found || line.text.rfind(bad.trace, 0) == 0;
        EXPECT_TRUE(found) << "no trace beginning \"" << bad.trace << "\" in " << testing::PrintToString(capture.texts());
    } else {
        // Entries without an expected trace may produce lines of other levels, but none of level
        // 0. That covers moves and scrolls that leave the screen: they are ignored without a level
        // 0 line.
        for (const auto& line : capture.lines()) EXPECT_NE(line.level, 0) << line.text;
    }
}

std::vector<BadCase> AllBadCases() {
    std::vector<BadCase> cases;
    for (const Bad& bad : kBadFrames)
        for (uint32_t bits : {16u, 24u, 32u}) cases.push_back({&bad, bits});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedFrameTest, testing::ValuesIn(AllBadCases()),
                         [](const testing::TestParamInfo<BadCase>& param) {
                             // Gives names such as zero_width_16, so that one entry at one depth
                             // can be picked with a filter.
                             return std::string(param.param.bad->name) + "_" + std::to_string(param.param.bits);
                         });

TEST(MalformedFrame, SecondRegionTooLongLeavesTheFirstAndNamesTheValues) {
    DecoderPtr dec = NewDecoder();
    ASSERT_EQ(dec->InitDecode(kW, kH, kW, kH, 24), CDC_OK);
    FrameBuilder f;
    ZlibRegion(f, kSeedG, kG, 24);
    // Taken before the header is added: the end of G plus the 17 bytes of a region header, which
    // is the position the decoder has reached when it judges the length.
    const uint32_t headerEnd = static_cast<uint32_t>(f.bytes().size()) + 17;
    // The header promises 100 bytes and 99 follow, so the length is too long by exactly one.
    f.RegionHeader(1, 32, 0, 32, 32, 24, 100).Raw(Bytes(99, 0));
    // There is no key frame in this test, so everything outside G is still the black of a fresh
    // set-up.
    Picture want(kW, kH, 24);
    Paint(want, kSeedG, kG);
    TraceCapture capture(0);
    BmpData out{};
    // The frame is read through bytes() and not take(), because its length is needed again for the
    // expected text.
    ASSERT_EQ(Decode(dec.get(), f.bytes(), &out), CDC_OK);
    EXPECT_TRUE(SamePicture(want, out.pData));
    const std::string expected = "[ZC_AS] CDecode::DecodeData dwSize > dwLen - mufFrame.GetCurrentPos() dwSize = 100, dwLen = " +
                                 std::to_string(f.bytes().size()) + ", mufFrame.GetCurrentPos() = " + std::to_string(headerEnd);
    EXPECT_TRUE(capture.Contains(expected)) << expected << "\n" << testing::PrintToString(capture.texts());
}

TEST(MalformedFrame, TypeTracesNameEveryRecordRead) {
    DecoderPtr dec = NewDecoder();
    ASSERT_EQ(dec->InitDecode(kW, kH, kW, kH, 24), CDC_OK);
    FrameBuilder f;
    // The three kinds of record stand in one frame in the order move, scroll, region, which the
    // trace must repeat as types 3, 4 and 1.
    f.Move(0, 0, 8, 8, 8, 8).Scroll(0, 0, 0);
    ZlibRegion(f, 1, kG, 24);
    TraceCapture capture(3);
    BmpData out{};
    ASSERT_EQ(Decode(dec.get(), f.bytes(), &out), CDC_OK);
    const std::string prefix = "[ZC_CD] CDecode::DecodeData.NO CDC_COMP_DECODE_20 ucType = ";
    std::vector<std::string> types;
    // Keeps what follows the prefix up to the end of the line, so the comparison also fails if
    // anything is written after the type number.
    for (const auto& line : capture.lines())
        if (line.text.rfind(prefix, 0) == 0) types.push_back(line.text.substr(prefix.size()));
    EXPECT_EQ(types, (std::vector<std::string>{"3", "4", "1"}));
    // Stops the test here if nothing was traced, since the next checks read the first line.
    ASSERT_FALSE(capture.lines().empty());
    // The buffer's address differs from run to run, so the line is checked in two pieces: its
    // beginning, and the length that follows the address.
    EXPECT_EQ(capture.lines()[0].text.rfind("[ZC_CD] CDecode::DecodeData.222 pBuf = ", 0), 0u);
    EXPECT_NE(capture.lines()[0].text.find(", dwLen = " + std::to_string(f.bytes().size())), std::string::npos);
}

} // namespace
