// The classic encoder end to end: key and difference frames, refusals, quality, fallbacks, frames that do not fit.
#include "classic/CEncode.h"
#include "tests/classic/classic_switches.h"
#include "tests/classic/encoder_fixtures.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using enc_test::Hex;
using enc_test::Inflate;
using enc_test::Parse;
using enc_test::Record;
using enc_test::RowLen;
using enc_test::Screen;
using enc_test::Viewer;
using zel::test::TraceCapture;

constexpr uint32_t kBig = 16u << 20;

// An encoder, the screen it is given, and a viewer that applies its frames.
struct Rig {
    std::unique_ptr<CEncode> enc = std::make_unique<CEncode>();
    Screen screen;
    Viewer viewer;
    std::vector<uint8_t> out;
    uint32_t size = 0;
    std::vector<Record> records;

    Rig(uint32_t w, uint32_t h, uint32_t bits, uint32_t extraStride = 0)
        : screen(w, h, bits, extraStride), viewer(w, h, bits) {
        EXPECT_EQ(enc->InitCodec(w, h, bits), CDC_OK);
    }

    int32_t Encode(int key, uint32_t capacity = kBig, BmpRect* d = nullptr, BmpRect* s = nullptr, int quality = 50) {
        out.assign(size_t{capacity} + 64, 0xCD);  // guard bytes after the capacity
        size = capacity;
        BmpData bmp = screen.Bmp();
        const int32_t ret = enc->EncodeData(&bmp, key, out.data(), &size, d, s, quality);
        for (size_t i = capacity; i < out.size(); ++i) EXPECT_EQ(out[i], 0xCD) << "written past the capacity at " << i;
        records.clear();
        return ret;
    }
    // Parses the last frame and hands it to the viewer.
    bool Deliver() {
        std::string why;
        if (!Parse(out.data(), size, &records, &why)) {
            ADD_FAILURE() << why;
            return false;
        }
        if (!viewer.Apply(out.data(), size)) {
            ADD_FAILURE() << viewer.error;
            return false;
        }
        return true;
    }
    std::vector<uint8_t> Frame() const { return {out.begin(), out.begin() + size}; }
};

// A desktop-like 32-bit picture: a light background, a dark title bar, text-like strokes, a gradient "photo".
void PaintDesktop(Screen& s, uint32_t seed) {
    std::mt19937 rng(seed);
    s.Fill(0, 0, s.w, s.h, 0xFFE8ECF0);
    s.Fill(40, 40, s.w / 2, 24, 0xFF203040);
    for (uint32_t y = 80; y + 10 < s.h && y < 400; y += 14)
        for (uint32_t x = 50; x < s.w / 2; x += 7)
            if (rng() % 3) s.Fill(x, y, 4, 9, 0xFF101010);
    for (uint32_t y = s.h / 2; y < s.h - 10; ++y)
        for (uint32_t x = s.w / 2 + 20; x < s.w - 20; ++x)
            s.Set(x, y, 0xFF000000 | ((x * 255 / s.w) << 16) | ((y * 255 / s.h) << 8) | ((x + y) & 0xFF));
}

TEST(KeyFrame, HeaderBytesAndJpegOfTheWholeScreen) {
    Rig rig(1920, 1080, 32);
    PaintDesktop(rig.screen, 1);
    rig.screen.Fill(0, 0, 1920, 8, 0xFFFF0000);     // memory row 0: the picture's bottom line
    rig.screen.Fill(0, 1072, 1920, 8, 0xFF0000FF);  // last rows in memory: its top line
    ASSERT_EQ(rig.Encode(1, kBig, nullptr, nullptr, 80), CDC_OK);
    const std::vector<uint8_t> head(rig.out.begin(), rig.out.begin() + 13);
    const std::vector<uint8_t> want = {0x02, 0x00, 0x00, 0x00, 0x00, 0x80, 0x07, 0x38, 0x04, 0x18, 0x00, 0x00, 0x00};
    EXPECT_EQ(head, want) << "got  " << Hex(head) << "\nwant " << Hex(want);
    const uint32_t n = enc_test::Le32(&rig.out[13]);
    EXPECT_EQ(rig.size, 17 + n);
    ASSERT_TRUE(rig.Deliver());
    ASSERT_EQ(rig.records.size(), 1u);
    EXPECT_LE(enc_test::MeanChannelError(rig.viewer.pic, rig.screen), 3.0);
    // Decoded top line first, the image starts with the last memory rows (blue).
    int w = 0, h = 0;
    tjhandle tj = tjInitDecompress();
    int ss = 0, cs = 0;
    ASSERT_EQ(tjDecompressHeader3(tj, rig.records[0].payload.data(), n, &w, &h, &ss, &cs), 0);
    std::vector<uint8_t> top(size_t(w) * 3 * h);
    ASSERT_EQ(tjDecompress2(tj, rig.records[0].payload.data(), n, top.data(), w, w * 3, h, TJPF_BGR, 0), 0);
    tjDestroy(tj);
    EXPECT_GT(top[0], 200);  // blue
    EXPECT_LT(top[2], 60);
    EXPECT_GT(top[size_t(h - 1) * w * 3 + 2], 200);  // red at the bottom
}

struct GeometryCase {
    uint32_t w, h, bits;
    int32_t result;
    uint32_t lineOffset, blockMapBytes;
};

TEST(InitCodec, GeometryAndRefusals) {
    const GeometryCase rows[] = {
        {33, 20, 32, CDC_OK, 132, 4},        {33, 20, 24, CDC_OK, 100, 4},     {1366, 768, 24, CDC_OK, 4100, 43 * 24 * 2},
        {1920, 1080, 16, CDC_OK, 3840, 60 * 34 * 2}, {16384, 1, 16, CDC_OK, 32768, 512 * 2},
        // Every screen a viewer refuses: 8 bits, a side over 16384, an area over 7680 x 4320.
        {1, 1, 8, CDC_ERR_PARAM, 0, 0},      {16385, 8, 32, CDC_ERR_PARAM, 0, 0}, {8, 16385, 16, CDC_ERR_PARAM, 0, 0},
        {16384, 2026, 16, CDC_ERR_PARAM, 0, 0}, {7681, 4320, 16, CDC_ERR_PARAM, 0, 0}, {32767, 32767, 32, CDC_ERR_PARAM, 0, 0},
        {0, 20, 32, CDC_ERR_PARAM, 0, 0},    {20, 0, 32, CDC_ERR_PARAM, 0, 0}, {20, 20, 0, CDC_ERR_PARAM, 0, 0},
        {20, 20, 48, CDC_ERR_PARAM, 0, 0},   {20, 20, 4, CDC_ERR_PARAM, 0, 0},    {20, 20, 15, CDC_ERR_PARAM, 0, 0},   {32768, 8, 32, CDC_ERR_PARAM, 0, 0}, {8, 40000, 32, CDC_ERR_PARAM, 0, 0},
    };
    for (const GeometryCase& r : rows) {
        CEncode enc;
        ASSERT_EQ(enc.InitCodec(64, 64, 24), CDC_OK);
        EXPECT_EQ(enc.InitCodec(r.w, r.h, r.bits), r.result) << r.w << "x" << r.h << "x" << r.bits;
        if (r.result == CDC_OK) {
            EXPECT_EQ(enc.m_LineOffset, r.lineOffset);
            EXPECT_EQ(enc.m_dwBufferSize, r.lineOffset * r.h);
            EXPECT_EQ(enc.m_dwBlockMapSize, r.blockMapBytes);
        } else {
            // A refused geometry leaves the encoder as it was.
            EXPECT_EQ(enc.m_Width, 64u);
            EXPECT_EQ(enc.m_LineOffset, 192u);
            EXPECT_NE(enc.m_pFrame[0], nullptr);
        }
    }
    TraceCapture capture(0);
    CEncode enc;
    EXPECT_EQ(enc.InitCodec(16385, 8, 32), CDC_ERR_PARAM);
    EXPECT_TRUE(capture.Contains("[ZC_AS] CEncode::InitCodec unsupported screen width = 16385, height = 8, bitCount = 32"));
}

TEST(InitCodec, SameSizeKeepsAndClearsTheBuffers) {
    Rig rig(64, 64, 32);
    rig.screen.Fill(0, 0, 64, 64, 0xFF336699);
    ASSERT_EQ(rig.Encode(0), CDC_OK);
    uint8_t* f0 = rig.enc->m_pFrame[0];
    uint8_t* f1 = rig.enc->m_pFrame[1];
    ASSERT_EQ(rig.enc->InitCodec(64, 64, 32), CDC_OK);
    EXPECT_EQ(rig.enc->m_pFrame[0], f0);
    EXPECT_EQ(rig.enc->m_pFrame[1], f1);
    EXPECT_EQ(rig.enc->m_nFrameIndex, 0u);
    // The reference is black again: the same picture is sent once more.
    EXPECT_EQ(rig.Encode(0), CDC_OK);
    EXPECT_GT(rig.size, 0u);
}

TEST(EncodeData, RefusesBadArgumentsWithSizeUnchanged) {
    TraceCapture capture(0);
    CEncode fresh;
    Screen s(64, 64, 24);
    BmpData bmp = s.Bmp();
    std::vector<uint8_t> out(4096);
    uint32_t size = 4096;
    EXPECT_EQ(fresh.EncodeData(&bmp, 0, out.data(), &size, nullptr, nullptr, 50), CDC_ERR_PARAM);
    EXPECT_EQ(size, 4096u);

    CEncode enc;
    ASSERT_EQ(enc.InitCodec(64, 64, 24), CDC_OK);
    EXPECT_EQ(enc.EncodeData(nullptr, 0, out.data(), &size, nullptr, nullptr, 50), CDC_ERR_PARAM);
    EXPECT_EQ(enc.EncodeData(&bmp, 0, nullptr, &size, nullptr, nullptr, 50), CDC_ERR_PARAM);
    EXPECT_EQ(enc.EncodeData(&bmp, 0, out.data(), nullptr, nullptr, nullptr, 50), CDC_ERR_PARAM);
    BmpData noPixels = bmp;
    noPixels.pData = nullptr;
    EXPECT_EQ(enc.EncodeData(&noPixels, 0, out.data(), &size, nullptr, nullptr, 50), CDC_ERR_PARAM);
    EXPECT_EQ(size, 4096u);
    ASSERT_GE(capture.lines().size(), 5u);
    for (const auto& l : capture.lines()) {
        EXPECT_EQ(l.text, "[ZC_AS] CEncode::EncodeData pBmpData is NULL ");
        EXPECT_EQ(l.level, 0);
    }
}

TEST(EncodeData, RefusesABitmapUnlikeTheInitialisedOne) {
    TraceCapture capture(0);
    CEncode enc;
    ASSERT_EQ(enc.InitCodec(1366, 768, 24), CDC_OK);
    Screen s(1366, 768, 32);
    BmpData bmp = s.Bmp();
    std::vector<uint8_t> out(4096);
    uint32_t size = 4096;
    EXPECT_EQ(enc.EncodeData(&bmp, 0, out.data(), &size, nullptr, nullptr, 50), CDC_ERR_PARAM);
    EXPECT_EQ(size, 4096u);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].text,
              "[ZC_AS] CEncode::EncodeData m_Width is NULL pBmpData->uiBmpWidth = 1366, m_Width = 1366, "
              "pBmpData->uiBmpHeight = 768, m_Height = 768, pBmpData->uiBitCount = 32, m_BitCount = 24");
}

// Rows shorter than the encoder's row length would be read past their end.
TEST(EncodeData, RefusesRowsShorterThanTheRowLength) {
    TraceCapture capture(0);
    struct Row {
        uint32_t bits, lineOffset;
        int32_t result;
    } rows[] = {{24, 99, CDC_ERR_PARAM}, {24, 100, CDC_OK}, {24, 4096, CDC_OK}, {32, 131, CDC_ERR_PARAM},
                {32, 0, CDC_ERR_PARAM},  {16, 68, CDC_OK},  {16, 67, CDC_ERR_PARAM}};
    for (const Row& r : rows) {
        CEncode enc;
        ASSERT_EQ(enc.InitCodec(33, 20, r.bits), CDC_OK);
        // Exactly as many bytes as the bitmap claims: a read past them shows under the sanitizers.
        const size_t bytes = r.lineOffset ? size_t{r.lineOffset} * 19 + (r.lineOffset < RowLen(33, r.bits) ? r.lineOffset : RowLen(33, r.bits)) : 1;
        std::vector<uint8_t> pixels(bytes, 0x42);
        BmpData bmp{pixels.data(), r.lineOffset, 33, 20, r.bits};
        std::vector<uint8_t> out(1 << 16);
        uint32_t size = static_cast<uint32_t>(out.size());
        EXPECT_EQ(enc.EncodeData(&bmp, 0, out.data(), &size, nullptr, nullptr, 50), r.result)
            << r.bits << " bits, rows of " << r.lineOffset;
        if (r.result != CDC_OK) {
            EXPECT_EQ(size, out.size());
        }
    }
    EXPECT_TRUE(capture.Contains(
        "[ZC_AS] CEncode::EncodeData pBmpData->uiLineOffset is too short, uiLineOffset = 99, m_LineOffset = 100"));
}

// (Block comparison alone: refresh would first make the regions' JPEG exact.)
TEST(EncodeData, NothingChangedGivesNoBytes) {
    zel::test::BlockComparisonOnly classic;
    TraceCapture capture(0);
    Rig rig(320, 200, 32);
    // All black after InitCodec: the viewer already shows that.
    EXPECT_EQ(rig.Encode(0), CDC_ERR_NO_CHANGE);
    EXPECT_EQ(rig.size, 0u);
    EXPECT_TRUE(capture.Contains("[ZC_AS] CDC_ERR_NO_CHANGE "));
    PaintDesktop(rig.screen, 2);
    EXPECT_EQ(rig.Encode(0), CDC_OK);
    EXPECT_GT(rig.size, 0u);
    EXPECT_EQ(rig.Encode(0), CDC_ERR_NO_CHANGE);
    EXPECT_EQ(rig.size, 0u);
}

// A window dragged upwards, reported as a move: the frame is the move record
// alone (block comparison alone: refresh would also resend the JPEG regions).
TEST(EncodeData, ConfirmedMoveIsTheWholeFrame) {
    zel::test::BlockComparisonOnly classic;
    Rig rig(640, 480, 32);
    PaintDesktop(rig.screen, 3);
    ASSERT_EQ(rig.Encode(0), CDC_OK);
    ASSERT_TRUE(rig.Deliver());
    const Screen before = rig.screen;
    for (uint32_t y = 0; y < 80; ++y)
        std::memcpy(rig.screen.At(100, 50 + y), before.At(100, 90 + y), 200 * 4);
    BmpRect dst{100, 50, 200, 80}, src{100, 90, 200, 80};
    ASSERT_EQ(rig.Encode(0, kBig, &dst, &src), CDC_OK);
    const std::vector<uint8_t> want = {0x03, 0x64, 0x00, 0x32, 0x00, 0xc8, 0x00, 0x50, 0x00, 0x64, 0x00, 0x5a, 0x00};
    EXPECT_EQ(rig.Frame(), want) << "got  " << Hex(rig.Frame()) << "\nwant " << Hex(want);
}

// Moves past the frame's edges are clipped in the caller's records and in the
// move record, and the viewer's copy stays inside its frame.
TEST(EncodeData, MovesAreClippedAtEveryEdge) {
    struct Row {
        BmpRect dst, src, dstAfter, srcAfter;
    } rows[] = {
        {{560, 10, 120, 40}, {520, 10, 120, 40}, {560, 10, 80, 40}, {520, 10, 80, 40}},
        {{0, -10, 100, 50}, {0, 20, 100, 50}, {0, 0, 100, 40}, {0, 30, 100, 40}},
        {{50, 0, 100, 40}, {-20, 0, 100, 40}, {70, 0, 80, 40}, {0, 0, 80, 40}},
        {{0, 400, 100, 100}, {0, 450, 100, 100}, {0, 400, 100, 30}, {0, 450, 100, 30}},
    };
    for (const Row& r : rows) {
        Rig rig(640, 480, 24);
        PaintDesktop(rig.screen, 4);
        ASSERT_EQ(rig.Encode(0), CDC_OK);
        ASSERT_TRUE(rig.Deliver());
        rig.viewer.pic = rig.screen;  // past the lossy first frame: from here on every byte must match
        const Screen before = rig.screen;
        for (int y = 0; y < r.dstAfter.height; ++y)
            std::memcpy(rig.screen.At(r.dstAfter.left, r.dstAfter.top + y), before.At(r.srcAfter.left, r.srcAfter.top + y),
                        size_t(r.dstAfter.width) * 3);
        BmpRect d = r.dst, s = r.src;
        ASSERT_EQ(rig.Encode(0, kBig, &d, &s), CDC_OK);
        EXPECT_EQ(0, std::memcmp(&d, &r.dstAfter, sizeof d));
        EXPECT_EQ(0, std::memcmp(&s, &r.srcAfter, sizeof s));
        ASSERT_TRUE(rig.Deliver());
        ASSERT_GE(rig.records.size(), 1u);
        EXPECT_EQ(rig.records[0].type, 3);
        EXPECT_EQ(rig.records[0].width, r.dstAfter.width);
        EXPECT_EQ(rig.viewer.pic.px, rig.screen.px);
    }
    // A key frame leaves the caller's records alone.
    Rig rig(640, 480, 24);
    BmpRect d{600, 0, 100, 40}, s{500, 0, 100, 40};
    const BmpRect d0 = d, s0 = s;
    ASSERT_EQ(rig.Encode(1, kBig, &d, &s), CDC_OK);
    EXPECT_EQ(0, std::memcmp(&d, &d0, sizeof d));
    EXPECT_EQ(0, std::memcmp(&s, &s0, sizeof s));
}

// The zlib payload is the difference image in region rows.
TEST(EncodeData, ZlibPayloadIsTheDifferenceImage) {
    struct Row {
        uint32_t bits;
        uint32_t w;  // screen width: 54 puts the second block at the right edge, 22 wide
    } rows[] = {{24, 54}, {16, 54}, {32, 54}};
    for (const Row& r : rows) {
        Rig rig(r.w, 32, r.bits);
        const uint32_t white = r.bits == 16 ? 0xFFFF : 0xFFFFFF;
        rig.screen.Fill(0, 0, r.w, 32, white);
        ASSERT_EQ(rig.Encode(0), CDC_OK);
        rig.screen.Set(40, 3, 0);                        // to black
        rig.screen.Set(41, 3, r.bits == 16 ? 7 : 0x0E);  // to the first substitute
        rig.screen.Set(50, 30, r.bits == 16 ? 0xF800 : 0x123456);
        ASSERT_EQ(rig.Encode(0), CDC_OK);
        std::string why;
        ASSERT_TRUE(Parse(rig.out.data(), rig.size, &rig.records, &why)) << why;
        ASSERT_EQ(rig.records.size(), 1u);
        const Record& rec = rig.records[0];
        ASSERT_EQ(rec.type, 1) << "flat content: zlib is the shorter";
        EXPECT_EQ(rec.left, 32);
        EXPECT_EQ(rec.width, 22);
        const uint32_t pb = r.bits == 32 ? 24 : r.bits;
        const uint32_t rl = RowLen(22, pb);
        const auto rows_ = Inflate(rec.payload, size_t{rl} * 32);
        ASSERT_EQ(rows_.size(), size_t{rl} * 32);
        Screen want(22, 32, pb);
        if (r.bits == 32) {
            want.Fill(0, 0, 22, 32, white);
            want.Set(8, 3, 0);
            want.Set(9, 3, 0x0E);
            want.Set(18, 30, 0x123456);
        } else {
            want.Set(8, 3, r.bits == 16 ? 7 : 0x0E);
            want.Set(9, 3, r.bits == 16 ? 6 : 0x0D);
            want.Set(18, 30, r.bits == 16 ? 0xF800 : 0x123456);
        }
        for (uint32_t y = 0; y < 32; ++y) {
            const std::vector<uint8_t> got(rows_.begin() + y * rl, rows_.begin() + y * rl + 22 * pb / 8);
            const std::vector<uint8_t> exp(want.At(0, y), want.At(0, y) + 22 * pb / 8);
            ASSERT_EQ(got, exp) << r.bits << " bits, row " << y << "\n got  " << Hex(got) << "\n want " << Hex(exp);
            if (r.bits == 32) {
                EXPECT_EQ(rows_[y * rl + rl - 1], 0) << "padding of a 32-bit screen is zero";
            }
        }
    }
}

// Region content decides the payload: JPEG only when strictly shorter, and
// a JPEG that does not fit the capacity leaves the zlib record.
TEST(EncodeData, ShorterPayloadWinsAndFailedJpegKeepsZlib) {
    struct Row {
        const char* what;
        bool noise;
        uint32_t capacity16, capacity24;  // by the payload's depth
        uint8_t type;
    } rows[] = {
        {"flat block: zlib", false, kBig, kBig, 1},
        {"noise: JPEG", true, kBig, kBig, 2},
        {"flat block, JPEG longer than the capacity: zlib", false, 200, 200, 1},
        {"noise, zlib longer than the capacity: JPEG", true, 1500, 2500, 2},
    };
    for (uint32_t bits : {16u, 24u, 32u}) {
        for (const Row& r : rows) {
            Rig rig(64, 64, bits);
            std::mt19937 rng(5);
            const uint32_t mask = bits == 16 ? 0xFFFF : 0xFFFFFF;
            for (uint32_t y = 0; y < 32; ++y)
                for (uint32_t x = 32; x < 64; ++x) rig.screen.Set(x, y, r.noise ? (rng() & mask) | 0x0821 : 0x405060 & mask);
            const uint32_t capacity = bits == 16 ? r.capacity16 : r.capacity24;
            ASSERT_EQ(rig.Encode(0, capacity, nullptr, nullptr, 50), CDC_OK) << bits << " bits, " << r.what;
            ASSERT_TRUE(rig.Deliver()) << r.what;
            ASSERT_EQ(rig.records.size(), 1u) << r.what;
            EXPECT_EQ(rig.records[0].type, r.type) << bits << " bits, " << r.what;
            EXPECT_FALSE(rig.records[0].payload.empty()) << r.what;
            if (r.type == 1) {
                EXPECT_EQ(enc_test::MaxChannelError(rig.viewer.pic, rig.screen), 0) << bits << " bits, " << r.what;
            }
        }
    }
}

struct KeyFallbackCase {
    uint32_t bits;
};

class KeyFrameFallback : public testing::TestWithParam<uint32_t> {};

// A key frame whose JPEG cannot be used goes out as zlib of the whole current
// picture, not of whatever the last difference frame left behind.
TEST_P(KeyFrameFallback, ZlibCarriesTheCurrentPicture) {
    const uint32_t bits = GetParam();
    TraceCapture capture(2);
    Rig rig(64, 64, bits);
    const uint32_t mask = bits == 16 ? 0xFFFF : 0xFFFFFF;
    rig.screen.Fill(0, 0, 64, 64, 0x00A0B0C0 & mask);
    rig.screen.Fill(0, 0, 8, 8, 0);  // black needs its substitute at 16 and 24 bits
    ASSERT_EQ(rig.Encode(0), CDC_OK);
    ASSERT_TRUE(rig.Deliver());
    rig.screen.Fill(32, 32, 32, 32, 0x00102030 & mask);
    // A flat screen: zlib is tiny, every JPEG is hundreds of bytes.
    ASSERT_EQ(rig.Encode(1, 300), CDC_OK);
    ASSERT_TRUE(rig.Deliver());
    ASSERT_EQ(rig.records.size(), 1u);
    const Record& rec = rig.records[0];
    EXPECT_EQ(rec.type, 1);
    EXPECT_EQ(rec.width, 64);
    EXPECT_EQ(rec.height, 64);
    // Decoded on a viewer that started from nothing, it is the current screen.
    Viewer fresh(64, 64, bits);
    ASSERT_TRUE(fresh.Apply(rig.out.data(), rig.size)) << fresh.error;
    Screen want = rig.screen;
    if (bits != 32) want.Fill(0, 0, 8, 8, bits == 16 ? 7 : 0x0E);
    EXPECT_EQ(enc_test::MaxChannelError(fresh.pic, want), 0);
    EXPECT_TRUE(capture.Contains("[ZC_AS] CEncode::EncodeData, CompressData, Key Frame, Jpeg failed! ret = 13, "
                                 "*pDataSize = 300, dwTempSize = 300"));
}

INSTANTIATE_TEST_SUITE_P(Depths, KeyFrameFallback, testing::Values(16u, 24u, 32u));

// A key frame that no payload fits in the caller's buffer (not even the empty
// record) is reported as too small, whatever the buffer's size below what zlib
// could need, and the reference stays as the viewer has it.
TEST(KeyFrame, BuffersTooSmallForEveryPayloadAreReportedAsSuch) {
    TraceCapture capture(2);
    Rig rig(64, 64, 24);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) rig.screen.Set(x, y, (x + y) << 17 | (y * 4) << 8 | (x * 4) | 0x010101);
    for (const uint32_t capacity : {16u, 17u, 40u, 300u}) {
        SCOPED_TRACE(capacity);
        EXPECT_EQ(rig.Encode(1, capacity), CDC_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(rig.size, 0u);
    }
    EXPECT_FALSE(capture.Contains("CDC_ERR_ZIB_FAILD"));
    // The viewer got nothing: the next difference frame still brings the whole picture.
    ASSERT_EQ(rig.Encode(0), CDC_OK);
    ASSERT_TRUE(rig.Deliver());
    EXPECT_LE(enc_test::MeanChannelError(rig.viewer.pic, rig.screen), 3.0);
}

TEST(KeyFrame, QualityIsKeptRefusedAndRestored) {
    TraceCapture capture(0);
    auto keyPayload = [](CEncode& enc, Screen& s, int q) {
        std::vector<uint8_t> out(1 << 20);
        uint32_t size = static_cast<uint32_t>(out.size());
        BmpData bmp = s.Bmp();
        EXPECT_EQ(enc.EncodeData(&bmp, 1, out.data(), &size, nullptr, nullptr, q), CDC_OK);
        return std::vector<uint8_t>(out.begin(), out.begin() + size);
    };
    Screen s(64, 64, 32);
    PaintDesktop(s, 7);
    std::mt19937 rng(8);
    for (uint32_t y = 0; y < 64; y += 2)
        for (uint32_t x = 0; x < 64; ++x) s.Set(x, y, rng());
    struct Fresh {
        CEncode enc;
        Fresh() { EXPECT_EQ(enc.InitCodec(64, 64, 32), CDC_OK); }
    };
    Fresh a, b, c;
    const auto q50 = keyPayload(a.enc, s, 50);
    EXPECT_EQ(keyPayload(b.enc, s, 5), q50) << "no quality accepted yet: 50";
    EXPECT_TRUE(capture.Contains("[ZC_AS] CEncode::EncodeData, ret = 2"));
    const auto q80 = keyPayload(c.enc, s, 80);
    EXPECT_NE(q80, q50);
    EXPECT_EQ(keyPayload(c.enc, s, 101), q80) << "a refused quality keeps the previous one";
    EXPECT_EQ(keyPayload(c.enc, s, 9), q80);
    EXPECT_NE(keyPayload(c.enc, s, 10), q80);
    EXPECT_NE(keyPayload(c.enc, s, 100), q80);
    // Difference frames do not touch the quality.
    Rig rig(64, 64, 32);
    rig.screen = s;
    ASSERT_EQ(rig.Encode(0, kBig, nullptr, nullptr, 90), CDC_OK);
    EXPECT_EQ(rig.enc->m_Compress.GetQuality(), 50);
}

// Changes that need more than the caller's buffer: nothing is delivered,
// nothing is written past the capacity, and the encoder behaves as if it had
// never seen the frame, so the next one still rebuilds the right picture.
TEST(EncodeData, FrameThatDoesNotFitIsGivenBack) {
    for (uint32_t bits : {16u, 24u, 32u}) {
        TraceCapture capture(0);
        Rig rig(256, 128, bits);
        const uint32_t mask = bits == 16 ? 0xFFFF : 0xFFFFFF;
        rig.screen.Fill(0, 0, 256, 128, 0x00C0C0C0 & mask);
        rig.screen.Fill(10, 10, 100, 60, 0x00305070 & mask);
        ASSERT_EQ(rig.Encode(0), CDC_OK);
        ASSERT_TRUE(rig.Deliver());

        // The window moves right by 40 and many separate blocks change.
        const Screen before = rig.screen;
        rig.screen.Fill(10, 10, 100, 60, 0x00C0C0C0 & mask);
        rig.screen.Fill(50, 10, 100, 60, 0x00305070 & mask);
        for (uint32_t c = 0; c < 8; c += 2)
            for (uint32_t r = 2; r < 4; ++r) rig.screen.Fill(c * 32 + 3, r * 32 + 3, 5, 5, ((0x00112233 * (c + r + 1)) & mask) | 1);
        BmpRect d{50, 10, 100, 60}, s{10, 10, 100, 60};
        const BmpRect d0 = d, s0 = s;
        ASSERT_EQ(rig.Encode(0, 100, &d, &s), CDC_ERR_BUFFER_TOO_SMALL) << bits;
        EXPECT_EQ(rig.size, 0u);
        EXPECT_EQ(0, std::memcmp(&d, &d0, sizeof d)) << "the caller's move comes back as it was given";
        EXPECT_EQ(0, std::memcmp(&s, &s0, sizeof s));
        EXPECT_GE(capture.lines().size(), 1u);

        // The same screen once more, with room: it decodes on the viewer that never got the lost frame.
        ASSERT_EQ(rig.Encode(0, kBig, &d, &s), CDC_OK) << bits;
        ASSERT_TRUE(rig.Deliver());
        for (const Record& rec : rig.records) ASSERT_NE(rec.type, 2) << "flat content should travel as zlib";
        EXPECT_EQ(rig.viewer.pic.px, rig.screen.px) << bits << " bits";
        (void)before;
    }
}

TEST(KeyFrame, KeyFrameThatDoesNotFitIsGivenBack) {
    Rig rig(128, 64, 32);
    PaintDesktop(rig.screen, 9);
    ASSERT_EQ(rig.Encode(0), CDC_OK);
    ASSERT_TRUE(rig.Deliver());
    const Screen shown = rig.viewer.pic;
    PaintDesktop(rig.screen, 10);
    rig.screen.Fill(0, 0, 128, 10, 0xFF00FF00);
    // Learn the key frame's size, then offer exactly the payload's size: the payload fits, the record does not.
    Rig probe(128, 64, 32);
    probe.screen = rig.screen;
    ASSERT_EQ(probe.Encode(1, kBig, nullptr, nullptr, 70), CDC_OK);
    const uint32_t payload = probe.size - 17;
    ASSERT_EQ(rig.Encode(1, payload + 16, nullptr, nullptr, 70), CDC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(rig.size, 0u);
    EXPECT_EQ(rig.enc->m_Compress.GetQuality(), 50) << "the quality of a frame given back is not kept";
    ASSERT_EQ(rig.Encode(0), CDC_OK);
    ASSERT_TRUE(rig.Deliver());
    EXPECT_LE(enc_test::MeanChannelError(rig.viewer.pic, rig.screen), 3.0);
    EXPECT_NE(rig.viewer.pic.px, shown.px);
}

// A long run of frames at every depth: typing, window drags reported as
// moves, flat repaints; the viewer always ends up with the screen. (Block
// comparison alone: this viewer knows neither block scrolls nor the stand-ins
// for black, which refresh sends for the black background.)
TEST(EncodeData, SequencesDecodeToTheScreen) {
    zel::test::BlockComparisonOnly classic;
    for (uint32_t bits : {16u, 24u, 32u}) {
        const unsigned seed = 1000 + bits;
        std::mt19937 rng(seed);
        Rig rig(300, 170, bits, bits == 16 ? 8 : 0);  // 16 bits with rows longer than needed
        const uint32_t mask = bits == 16 ? 0xFFFF : 0xFFFFFF;
        // Never black nor a substitute, so that every pixel arrives exactly.
        auto colour = [&] { return ((rng() & mask) | (bits == 16 ? 0x0821 : 0x010101)) | (bits == 32 ? 0xFF000000 : 0); };
        for (int frame = 0; frame < 40; ++frame) {
            BmpRect d{}, s{};
            bool move = false;
            switch (rng() % 4) {
            case 0: {  // typing
                const uint32_t x = rng() % 290, y = rng() % 160;
                rig.screen.Fill(x, y, 1 + rng() % 8, 1 + rng() % 10, colour());
                break;
            }
            case 1: {  // a flat window appears
                rig.screen.Fill(rng() % 250, rng() % 120, 20 + rng() % 80, 20 + rng() % 60, colour());
                break;
            }
            case 2: {  // a drag, reported; the uncovered area gets a background
                const int w = 40 + rng() % 60, h = 30 + rng() % 40;
                const int sl = rng() % 200, st = rng() % 100;
                const int dl = sl + static_cast<int>(rng() % 61) - 30, dt = st + static_cast<int>(rng() % 41) - 20;
                d = BmpRect{int16_t(dl), int16_t(dt), int16_t(w), int16_t(h)};
                s = BmpRect{int16_t(sl), int16_t(st), int16_t(w), int16_t(h)};
                BmpRect cd = d, cs = s;
                if (rig.enc->CheckMoveRect(&cd, &cs)) {
                    const Screen old = rig.screen;
                    for (int y = 0; y < cd.height; ++y)
                        std::memcpy(rig.screen.At(cd.left, cd.top + y), old.At(cs.left, cs.top + y),
                                    size_t(cd.width) * (bits / 8));
                }
                move = true;
                break;
            }
            default:
                break;  // nothing changes
            }
            const int key = frame % 17 == 16;
            const int32_t ret = rig.Encode(key, kBig, move ? &d : nullptr, move ? &s : nullptr, 60);
            ASSERT_TRUE(ret == CDC_OK || ret == CDC_ERR_NO_CHANGE) << ret << " at frame " << frame;
            if (ret == CDC_OK) {
                ASSERT_TRUE(rig.Deliver());
            }
            const int tolerance = key ? 64 : 0;
            bool anyJpeg = false;
            for (const Record& r : rig.records) anyJpeg = anyJpeg || r.type == 2;
            if (!anyJpeg) {
                ASSERT_LE(enc_test::MaxChannelError(rig.viewer.pic, rig.screen), tolerance)
                    << bits << " bits, seed " << seed << ", frame " << frame;
            }
            if (key) rig.viewer.pic = rig.screen;  // lossy key frame: continue from the exact screen
        }
    }
}

TEST(Factory, ClassicCodesMakeAClassicEncoder) {
    for (uint32_t code : {0u, 1u, 4u, 7u, 0xFFFFFFFFu}) {
        IEncode* enc = CreateAsEncoder(code);
        ASSERT_NE(enc, nullptr);
        EXPECT_NE(dynamic_cast<CEncode*>(enc), nullptr);
        EXPECT_EQ(enc->GetType(), 0u);
        EXPECT_EQ(enc->InitCodec(64, 48, 32), CDC_OK);
        enc->ExtControl(1, 2);
        DestroyAsEncoder(enc);
    }
}

} // namespace
