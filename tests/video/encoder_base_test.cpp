// The video encoder base with a scripted codec: geometry, the bitmap copy, packets, key frames, the stream buffer.
#include "colour/zel_colorspace.h"
#include "tests/support/hex_dump.h"
#include "tests/support/trace_capture.h"
#include "video/CEncodeVideo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using zel::test::Hex;
using zel::test::TraceCapture;

// A codec whose output is scripted: each picture delivers the given units
// through the stream buffer, as a library with an output callback would.
class ScriptedEncoder : public CEncodeVideo {
public:
    ScriptedEncoder() { m_nType = 99; }
    // The release call is made here because a virtual call from the base destructor would no
    // longer reach this class's override.
    ~ScriptedEncoder() override { UinitVideoEncoder(); }

    // The attempt is counted before the scripted result is looked at, so a failed start counts
    // too. StreamAlloc belongs in this hook: it sizes the stream buffer from the geometry that
    // InitCodec has already set, and it runs again at each new start.
    int InitVideoEncoder() override {
        ++inits;
        if (initResult != 0) return initResult;
        return StreamAlloc() ? 0 : -1;
    }
    int UinitVideoEncoder() override {
        ++uninits;
        return 0;
    }
    // Plays back one picture. The inputs are recorded first, then either the scripted code is
    // returned with a null stream and size 0, or the units go through the stream buffer and the
    // result points into that buffer.
    int EncodeFrame(uint8_t** ppStream, uint32_t* pStreamSize, int keyFrame) override {
        // Recorded before the result is checked, so pictures that fail also leave an entry. The
        // lost-picture test counts on this.
        keys.push_back(keyFrame);
        // A copy is taken because the base reuses its YUV buffer for the next picture.
        yuvSeen.assign(m_pBufferYuv, m_pBufferYuv + m_dwDataSizeYuv);
        *ppStream = nullptr;
        *pStreamSize = 0;
        if (result != 0) return result;
        // Resets the fill level, so that this picture's units do not follow those of the previous
        // one.
        StreamBegin();
        // The stream pointer is fetched only after this loop, since an append that grows the
        // buffer may move it.
        for (const auto& unit : units)
            if (!StreamAppend(unit.data(), static_cast<uint32_t>(unit.size()))) return -1;
        *ppStream = StreamData();
        *pStreamSize = StreamFill();
        return 0;
    }

    int initResult = 0;
    // Any value other than 0 is returned from EncodeFrame before a unit is delivered.
    int result = 0;
    // Stays set between calls, so later pictures send the same units again until a test replaces
    // them. When empty, the packet is only the header.
    std::vector<std::vector<uint8_t>> units;
    // One entry for each EncodeFrame call. It holds the flag the base passed down, which can
    // differ from the one the test gave to EncodeData.
    std::vector<int> keys;
    // Holds the last picture only.
    std::vector<uint8_t> yuvSeen;
    int inits = 0;
    int uninits = 0;
};

// Counts up from `first` and wraps after 255, so Bytes(6000, 3) reaches 0 at index 253. Runs that
// start where the last one ended join up: 90 bytes from 0, 10 from 90 and 9 from 100 equal
// Bytes(109, 0).
std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

// A 32-bit bitmap with its own row length, filled with a pattern.
struct Bitmap {
    std::vector<uint8_t> pixels;
    // Points into `pixels`, so a copy of this struct would still refer to the pixels of the
    // original.
    BmpData bmp{};
    // The row length is independent of the width and may even be shorter than w * 4, which the row
    // copy test uses.
    Bitmap(uint32_t w, uint32_t h, uint32_t stride, uint8_t seed = 1) : pixels(size_t{stride} * h) {
        // Because 7 is odd, the pattern passes through all 256 values before it repeats. With
        // 80-byte rows and seed 1, row 0 starts at 1 and row 1 at 561 mod 256 = 49, so mixed-up
        // rows show.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + seed);
        bmp = {pixels.data(), stride, w, h, 32};
    }
};

// Output buffer with guard bytes after the capacity.
struct Output {
    std::vector<uint8_t> bytes;
    // Goes in as the capacity and comes back as the packet size, which is why GuardIntact takes
    // the capacity as an argument.
    uint32_t size;
    // The usable part is filled with 0xEE as well as the 32 guard bytes, so tests can also detect
    // writes inside the capacity.
    explicit Output(uint32_t capacity) : bytes(capacity + 32, 0xEE), size(capacity) {}
    // With capacity 0 this checks the whole buffer, not just the guard.
    bool GuardIntact(uint32_t capacity) const {
        for (size_t i = capacity; i < bytes.size(); ++i)
            if (bytes[i] != 0xEE) return false;
        return true;
    }
};

// One requested geometry and what the encoder should hold afterwards. For refused rows the last
// five fields are 0, the state of an encoder that was never set up.
struct GeometryRow {
    uint32_t width, height, bits;
    int32_t result;
    uint32_t alignedW, alignedH, lineBmp, sizeBmp, sizeYuv;
};

// Sizes are rounded down to even numbers: 21 x 11 becomes 20 x 10, with 20 * 4 = 80 bytes a row,
// 80 * 10 = 800 for the bitmap and 20 * 10 * 3 / 2 = 300 for YUV. The 0x80000002 row guards
// against wrap-around: times 4 in 32 bits it gives 8, the same row length as the valid 2 x 2 case.
TEST(EncoderBaseGeometry, InitCodecAlignsAndSizesOrRefuses) {
    const GeometryRow rows[] = {
        {21, 11, 32, CDC_OK, 20, 10, 80, 800, 300},
        {40, 20, 32, CDC_OK, 40, 20, 160, 3200, 1200},
        {1366, 768, 32, CDC_OK, 1366, 768, 5464, 5464u * 768, 1366u * 768 * 3 / 2},
        {1365, 767, 32, CDC_OK, 1364, 766, 5456, 5456u * 766, 1364u * 766 * 3 / 2},
        {2, 2, 32, CDC_OK, 2, 2, 8, 16, 6},
        // Depths the 32-bit conversion would read past, and sizes with nothing
        // to encode or beyond the screen limits, are refused.
        {30, 10, 24, CDC_ERR_PARAM, 0, 0, 0, 0, 0},
        {30, 10, 16, CDC_ERR_PARAM, 0, 0, 0, 0, 0},
        {1, 100, 32, CDC_ERR_PARAM, 0, 0, 0, 0, 0},
        {100, 1, 32, CDC_ERR_PARAM, 0, 0, 0, 0, 0},
        {0, 0, 32, CDC_ERR_PARAM, 0, 0, 0, 0, 0},
        {16386, 16, 32, CDC_ERR_PARAM, 0, 0, 0, 0, 0},
        {0x80000002u, 0x80000002u, 32, CDC_ERR_PARAM, 0, 0, 0, 0, 0},
    };
    for (const GeometryRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + "x" + std::to_string(row.bits));
        // A new encoder for each row, so that a refused row is compared with zeros and not with
        // the geometry of the row before.
        ScriptedEncoder enc;
        EXPECT_EQ(enc.InitCodec(row.width, row.height, row.bits), row.result);
        EXPECT_EQ(enc.m_Width, row.alignedW);
        EXPECT_EQ(enc.m_Height, row.alignedH);
        EXPECT_EQ(enc.m_LineOffsetBmp, row.lineBmp);
        EXPECT_EQ(enc.m_LineOffsetYuv, row.alignedW);
        EXPECT_EQ(enc.m_dwDataSizeBmp, row.sizeBmp);
        EXPECT_EQ(enc.m_dwDataSizeYuv, row.sizeYuv);
        EXPECT_EQ(enc.m_pBufferBmp != nullptr, row.result == CDC_OK);
        // The stream buffer holds one byte per pixel.
        EXPECT_EQ(enc.StreamCapacity(), row.alignedW * row.alignedH);
        // A refusal has to come before the codec is started.
        EXPECT_EQ(enc.inits, row.result == CDC_OK ? 1 : 0);
    }
}

TEST(EncoderBaseGeometry, InitCodecTracesTheGeometry) {
    TraceCapture capture(2);
    ScriptedEncoder enc;
    ASSERT_EQ(enc.InitCodec(21, 11, 32), CDC_OK);
    EXPECT_TRUE(capture.Contains("[ZC_CD] CEncodeVideo::InitCodec, init start."));
    // The fields follow one another without separators, and the two literals join into one string,
    // so the trace must match down to the missing spaces.
    EXPECT_TRUE(capture.Contains("[ZC_CD] CEncodeVideo::InitCodec, m_Width = 20m_Height = 10m_BitCount = 32"
                                 "m_LineOffsetYuv = 20m_LineOffsetBmp = 80dwDataSizeYuv = 300dwDataSizeBmp = 800"));
    // The closing line gives the requested size next to the rounded one.
    EXPECT_TRUE(capture.Contains("[ZC_CD] CEncodeVideo::InitCodec, init end. real width = 21, real height = 11, "
                                 "aligned width = 20, aligned height = 10, dwBitCount = 32"));
}

TEST(EncoderBaseGeometry, CodecThatFailsToStartGivesCodecInit) {
    TraceCapture capture(0);
    ScriptedEncoder enc;
    // The codec's own code 5 does not reach the caller; InitCodec replaces it with
    // CDC_ERR_CODEC_INIT. EncodeData differs here: it hands a positive library code through.
    enc.initResult = 5;
    EXPECT_EQ(enc.InitCodec(40, 20, 32), CDC_ERR_CODEC_INIT);
    EXPECT_TRUE(capture.Contains("[ZC_CD] CEncodeVideo::InitCodec, InitVideoEncoder failed."));
}

TEST(EncoderBaseGeometry, SecondInitReleasesTheOldCodecAndKeepsSameSizedBuffers) {
    ScriptedEncoder enc;
    ASSERT_EQ(enc.InitCodec(40, 20, 32), CDC_OK);
    // The first InitCodec has no running codec to release.
    EXPECT_EQ(enc.uninits, 0);
    uint8_t* bmp = enc.m_pBufferBmp;
    uint8_t* yuv = enc.m_pBufferYuv;
    uint8_t* stream = enc.StreamData();
    // Non-zero filling makes it visible below that the second InitCodec clears the buffers even
    // when it keeps them.
    std::memset(bmp, 0x5A, enc.m_dwDataSizeBmp);
    std::memset(yuv, 0x5A, enc.m_dwDataSizeYuv);

    // 41 x 21 rounds down to 40 x 20, so the codec is restarted while all three buffers stay at
    // their addresses.
    ASSERT_EQ(enc.InitCodec(41, 21, 32), CDC_OK);  // same aligned size
    EXPECT_EQ(enc.uninits, 1);
    EXPECT_EQ(enc.inits, 2);
    EXPECT_EQ(enc.m_pBufferBmp, bmp);
    EXPECT_EQ(enc.m_pBufferYuv, yuv);
    EXPECT_EQ(enc.StreamData(), stream);
    EXPECT_EQ(std::vector<uint8_t>(bmp, bmp + enc.m_dwDataSizeBmp), std::vector<uint8_t>(enc.m_dwDataSizeBmp, 0));
    EXPECT_EQ(std::vector<uint8_t>(yuv, yuv + enc.m_dwDataSizeYuv), std::vector<uint8_t>(enc.m_dwDataSizeYuv, 0));

    ASSERT_EQ(enc.InitCodec(64, 32, 32), CDC_OK);  // a new size: new buffers, new codec
    EXPECT_EQ(enc.uninits, 2);
    EXPECT_EQ(enc.m_dwDataSizeBmp, 64u * 4 * 32);
    EXPECT_EQ(enc.StreamCapacity(), 64u * 32);

    // A refused size changes nothing.
    EXPECT_EQ(enc.InitCodec(64, 32, 24), CDC_ERR_PARAM);
    // Still 2: the parameters are checked before the old codec is released, so a refused call
    // leaves the running one in place.
    EXPECT_EQ(enc.uninits, 2);
    EXPECT_EQ(enc.m_Width, 64u);
    EXPECT_EQ(enc.m_BitCount, 32u);
}

// The encoder is set up as 20 x 10. A bitmap may match that exactly or be the odd size one above
// it; one pixel less or two more is refused.
TEST(EncoderBaseData, BitmapMustMatchTheSetUpGeometry) {
    ScriptedEncoder enc;
    ASSERT_EQ(enc.InitCodec(21, 11, 32), CDC_OK);
    enc.units = {Bytes(3, 1)};
    struct Row {
        uint32_t w, h, bits;
        int32_t result;
    } rows[] = {
        {21, 11, 32, CDC_OK},  // one pixel wider and taller than the even size: passes
        {20, 10, 32, CDC_OK},
        {22, 12, 32, CDC_ERR_PARAM},
        {22, 10, 32, CDC_ERR_PARAM},
        {20, 12, 32, CDC_ERR_PARAM},
        {19, 10, 32, CDC_ERR_PARAM},
        {20, 10, 24, CDC_ERR_PARAM},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + "x" + std::to_string(row.bits));
        TraceCapture capture(0);
        // 88 bytes a row is enough for the widest case, 22 pixels.
        Bitmap bitmap(row.w, row.h, 4 * 22);
        // Only the record claims another depth; the pixel memory stays laid out for 32 bits.
        bitmap.bmp.uiBitCount = row.bits;
        Output out(256);
        EXPECT_EQ(enc.EncodeData(&bitmap.bmp, 0, out.bytes.data(), &out.size, nullptr, nullptr, 0), row.result);
        if (row.result == CDC_ERR_PARAM) {
            EXPECT_EQ(out.size, 256u);  // untouched
            // The same message is expected for a mismatch in width, height or depth.
            EXPECT_TRUE(capture.Contains("[ZC_AS] CEncodeVideo::EncodeData, m_Width is NULL."));
        } else {
            // 5 header bytes and the 3-byte unit.
            EXPECT_EQ(out.size, 8u);
        }
    }
}

TEST(EncoderBaseData, NullArgumentsAndMissingBuffersGiveParam) {
    ScriptedEncoder enc;
    Bitmap bitmap(20, 10, 80);
    Output out(256);
    // Before InitCodec there are no work buffers.
    EXPECT_EQ(enc.EncodeData(&bitmap.bmp, 0, out.bytes.data(), &out.size, nullptr, nullptr, 0), CDC_ERR_PARAM);
    ASSERT_EQ(enc.InitCodec(20, 10, 32), CDC_OK);
    EXPECT_EQ(enc.EncodeData(nullptr, 0, out.bytes.data(), &out.size, nullptr, nullptr, 0), CDC_ERR_PARAM);
    EXPECT_EQ(enc.EncodeData(&bitmap.bmp, 0, nullptr, &out.size, nullptr, nullptr, 0), CDC_ERR_PARAM);
    EXPECT_EQ(enc.EncodeData(&bitmap.bmp, 0, out.bytes.data(), nullptr, nullptr, nullptr, 0), CDC_ERR_PARAM);
    TraceCapture capture(0);
    // The record itself is valid here and only its pixel pointer is null, a case with its own
    // trace message.
    bitmap.bmp.pData = nullptr;
    EXPECT_EQ(enc.EncodeData(&bitmap.bmp, 0, out.bytes.data(), &out.size, nullptr, nullptr, 0), CDC_ERR_PARAM);
    EXPECT_TRUE(capture.Contains("[ZC_CD] CEncodeVideo::EncodeData, pBmpData->pData is null or m_pBufferBmp is null."));
    EXPECT_TRUE(enc.keys.empty());  // the codec was never asked
    EXPECT_EQ(out.size, 256u);
}

TEST(EncoderBaseData, RowsAreCopiedAtTheirOwnLengthAndConverted) {
    // A caller row longer than ours (padding) and one shorter than ours.
    for (uint32_t stride : {4u * 20 + 12, 4u * 20, 4u * 20 - 8}) {
        SCOPED_TRACE(stride);
        ScriptedEncoder enc;
        ASSERT_EQ(enc.InitCodec(20, 10, 32), CDC_OK);
        Bitmap bitmap(20, 10, stride);
        Output out(64);
        // No units are scripted, so the packet is the bare header and 64 bytes are plenty.
        ASSERT_EQ(enc.EncodeData(&bitmap.bmp, 0, out.bytes.data(), &out.size, nullptr, nullptr, 0), CDC_OK);
        // The expected work buffer, with rows of 80 bytes. For the 72-byte stride the copy stops
        // at 72, so the last two pixels of each row stay zero instead of showing the start of the
        // next row.
        std::vector<uint8_t> packed(80u * 10, 0);
        for (uint32_t r = 0; r < 10; ++r)
            std::memcpy(&packed[r * 80u], &bitmap.pixels[size_t{r} * stride], std::min(stride, 80u));
        // (A bitmap laid out as the buffer is converted where it lies.)
        if (stride != 80) {
            EXPECT_EQ(std::vector<uint8_t>(enc.m_pBufferBmp, enc.m_pBufferBmp + enc.m_dwDataSizeBmp), packed);
        }
        std::vector<uint8_t> yuv(300, 0);
        // Runs the same converter over the expected rows, so this test checks which pixels reach
        // the conversion and not the colour arithmetic.
        zel_colorspace_convert_to_i420(12, packed.data(), yuv.data(), 20, 10, 20, 20);
        EXPECT_EQ(enc.yuvSeen, yuv);
    }
}

TEST(EncoderBasePacket, HeaderThenTheStreamAndNothingMore) {
    ScriptedEncoder enc;
    ASSERT_EQ(enc.InitCodec(40, 20, 32), CDC_OK);
    enc.units = {Bytes(100, 0x10)};
    Bitmap bitmap(40, 20, 160);
    Output out(200);
    TraceCapture capture(3);
    ASSERT_EQ(enc.EncodeData(&bitmap.bmp, 0, out.bytes.data(), &out.size, nullptr, nullptr, 0), CDC_OK);
    ASSERT_EQ(out.size, 105u);
    // After the first byte comes the stream length in four bytes, lowest byte first: 0x64 is 100.
    // The header itself is not counted in it.
    std::vector<uint8_t> expected = {0x20, 0x64, 0x00, 0x00, 0x00};
    const auto stream = Bytes(100, 0x10);
    expected.insert(expected.end(), stream.begin(), stream.end());
    EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin(), out.bytes.begin() + 105), expected)
        << Hex(out.bytes.data(), 105) << "\nvs\n" << Hex(expected);
    // Covers the unused room from 105 to 199 as well as the guard bytes.
    for (size_t i = 105; i < out.bytes.size(); ++i) ASSERT_EQ(out.bytes[i], 0xEE) << i;
    EXPECT_TRUE(capture.Contains("[ZC_CD] <== CEncodeVideo::EncodeData, size:105"));
}

TEST(EncoderBasePacket, UnitsAreConcatenatedInDeliveryOrder) {
    ScriptedEncoder enc;
    ASSERT_EQ(enc.InitCodec(40, 20, 32), CDC_OK);
    enc.units = {Bytes(10, 0x01), Bytes(20, 0x40), Bytes(30, 0x80)};
    Bitmap bitmap(40, 20, 160);
    Output out(100);
    ASSERT_EQ(enc.EncodeData(&bitmap.bmp, 0, out.bytes.data(), &out.size, nullptr, nullptr, 0), CDC_OK);
    ASSERT_EQ(out.size, 65u);
    // The length is the sum of the units, 10 + 20 + 30 = 60, and the packet adds 5 for the header.
    EXPECT_EQ(out.bytes[1], 60);
    std::vector<uint8_t> stream;
    for (const auto& u : enc.units) stream.insert(stream.end(), u.begin(), u.end());
    EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin() + 5, out.bytes.begin() + 65), stream);
}

TEST(EncoderBasePacket, NoChangeWritesNothingAndReportsSizeZero) {
    ScriptedEncoder enc;
    ASSERT_EQ(enc.InitCodec(40, 20, 32), CDC_OK);
    enc.result = CDC_ERR_NO_CHANGE;
    Bitmap bitmap(40, 20, 160);
    Output out(100);
    TraceCapture capture(3);
    EXPECT_EQ(enc.EncodeData(&bitmap.bmp, 0, out.bytes.data(), &out.size, nullptr, nullptr, 0), CDC_ERR_NO_CHANGE);
    // Not even a header is sent, unlike the library code case below, which reports 5 bytes.
    EXPECT_EQ(out.size, 0u);
    EXPECT_TRUE(out.GuardIntact(0));
    EXPECT_TRUE(capture.Contains("[ZC_CD] CEncodeVideo::EncodeData, CDC_ERR_NO_CHANGE."));
}

// Every picture the viewer does not get makes the next one a key frame.
TEST(EncoderBasePacket, LostPicturesMakeTheNextOneAKeyFrame) {
    // One way to lose a picture. In the first two rows the codec fails; in the last two it
    // succeeds, but the 105-byte packet does not fit.
    struct Row {
        const char* what;
        int codecResult;
        uint32_t capacity;
        int32_t result;
        uint32_t sizeAfter;
    } rows[] = {
        {"codec failure", -1, 200, CDC_ERR_CODEC_FRAME, 200},
        {"library code", 7, 200, 7, 5},
        {"one byte short", 0, 104, CDC_ERR_BUFFER_TOO_SMALL, 0},
        {"no room at all", 0, 0, CDC_ERR_BUFFER_TOO_SMALL, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TraceCapture capture(0);
        ScriptedEncoder enc;
        ASSERT_EQ(enc.InitCodec(40, 20, 32), CDC_OK);
        enc.units = {Bytes(100, 0)};
        Bitmap bitmap(40, 20, 160);
        Output first(200);
        // One delivered picture comes first, so that the later key frame can only be due to the
        // loss.
        ASSERT_EQ(enc.EncodeData(&bitmap.bmp, 0, first.bytes.data(), &first.size, nullptr, nullptr, 0), CDC_OK);

        enc.result = row.codecResult;
        Output out(row.capacity);
        EXPECT_EQ(enc.EncodeData(&bitmap.bmp, 0, out.bytes.data(), &out.size, nullptr, nullptr, 0), row.result);
        EXPECT_EQ(out.size, row.sizeAfter);
        EXPECT_TRUE(out.GuardIntact(row.capacity));
        // The size must be checked before the header is written, so a packet that does not fit
        // leaves no partial data.
        if (row.result == CDC_ERR_BUFFER_TOO_SMALL) {
            for (uint32_t i = 0; i < row.capacity; ++i) ASSERT_EQ(out.bytes[i], 0xEE) << "written although too small";
        }
        if (row.codecResult == -1) {
            EXPECT_TRUE(capture.Contains("[ZC_CD] CEncodeVideo::Encode Frame Error!"));
        }
        if (row.codecResult == 7) {
            // The library's code reaches the host with an empty packet.
            EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin(), out.bytes.begin() + 5),
                      (std::vector<uint8_t>{0x20, 0, 0, 0, 0}));
        }

        enc.result = 0;
        Output next(200);
        ASSERT_EQ(enc.EncodeData(&bitmap.bmp, 0, next.bytes.data(), &next.size, nullptr, nullptr, 0), CDC_OK);
        Output after(200);
        ASSERT_EQ(enc.EncodeData(&bitmap.bmp, 0, after.bytes.data(), &after.size, nullptr, nullptr, 0), CDC_OK);
        // In order: the delivered picture, the lost one, the next one raised to a key frame
        // although the caller passed 0, and one more that is ordinary again because the key frame
        // got through.
        EXPECT_EQ(enc.keys, (std::vector<int>{0, 0, 1, 0}));
    }
}

TEST(EncoderBasePacket, PacketExactlyTheCapacityFits) {
    ScriptedEncoder enc;
    ASSERT_EQ(enc.InitCodec(40, 20, 32), CDC_OK);
    enc.units = {Bytes(100, 0)};
    Bitmap bitmap(40, 20, 160);
    // 5 + 100 bytes exactly; the table above has the other side of this limit, 104, which is
    // refused.
    Output out(105);
    EXPECT_EQ(enc.EncodeData(&bitmap.bmp, 1, out.bytes.data(), &out.size, nullptr, nullptr, 0), CDC_OK);
    EXPECT_EQ(out.size, 105u);
    EXPECT_TRUE(out.GuardIntact(105));
    // A key frame asked for by the caller is passed on to the codec.
    EXPECT_EQ(enc.keys, (std::vector<int>{1}));
}

// ---- the stream buffer ----

TEST(EncoderBaseStream, AUnitThatDoesNotFitGrowsTheBufferInsteadOfBeingDropped) {
    ScriptedEncoder enc;
    ASSERT_EQ(enc.InitCodec(10, 10, 32), CDC_OK);
    ASSERT_EQ(enc.StreamCapacity(), 100u);
    enc.StreamBegin();
    // The three runs continue one another, so the joined stream can be compared with a single
    // Bytes(109, 0).
    const auto a = Bytes(90, 0), b = Bytes(10, 90), c = Bytes(9, 100);
    ASSERT_TRUE(enc.StreamAppend(a.data(), 90));
    // Exactly the free room: would fill the last byte, so the buffer grows.
    ASSERT_TRUE(enc.StreamAppend(b.data(), 10));
    ASSERT_TRUE(enc.StreamAppend(c.data(), 9));
    EXPECT_EQ(enc.StreamFill(), 109u);
    // Strictly greater, because at least one byte after the data stays free.
    EXPECT_GT(enc.StreamCapacity(), 109u);
    EXPECT_EQ(std::vector<uint8_t>(enc.StreamData(), enc.StreamData() + 109), Bytes(109, 0));
    // Beyond the fill level the buffer is all zero, and a new picture clears it.
    for (uint32_t i = 109; i < enc.StreamCapacity(); ++i) ASSERT_EQ(enc.StreamData()[i], 0) << i;
    enc.StreamBegin();
    EXPECT_EQ(enc.StreamFill(), 0u);
    for (uint32_t i = 0; i < enc.StreamCapacity(); ++i) ASSERT_EQ(enc.StreamData()[i], 0) << i;
}

TEST(EncoderBaseStream, KeyFrameOfATinyScreenLargerThanOneBytePerPixelGoesOutWhole) {
    ScriptedEncoder enc;
    ASSERT_EQ(enc.InitCodec(64, 64, 32), CDC_OK);
    // The stream buffer starts at 64 * 64 = 4096 bytes, so the third unit makes it grow while the
    // first two are already in it.
    enc.units = {Bytes(20, 1), Bytes(8, 2), Bytes(6000, 3)};  // 6028 > 64 x 64
    Bitmap bitmap(64, 64, 256);
    Output out(8192);
    ASSERT_EQ(enc.EncodeData(&bitmap.bmp, 1, out.bytes.data(), &out.size, nullptr, nullptr, 0), CDC_OK);
    ASSERT_EQ(out.size, 6033u);
    // Skips the 5-byte header and the 28 bytes of the first two units.
    EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin() + 5 + 28, out.bytes.begin() + 6033), Bytes(6000, 3));
}

TEST(EncoderBaseStream, AssignCopiesToTheStartAndAcceptsItsOwnBuffer) {
    ScriptedEncoder enc;
    ASSERT_EQ(enc.InitCodec(10, 10, 32), CDC_OK);
    const auto big = Bytes(70, 5), small = Bytes(30, 9);
    ASSERT_TRUE(enc.StreamAssign(big.data(), 70));
    ASSERT_TRUE(enc.StreamAssign(small.data(), 30));
    EXPECT_EQ(enc.StreamFill(), 30u);
    EXPECT_EQ(std::vector<uint8_t>(enc.StreamData(), enc.StreamData() + 30), small);
    // Bytes 30 to 69 still held the longer first stream, so the second assign has to clear them.
    for (uint32_t i = 30; i < 100; ++i) ASSERT_EQ(enc.StreamData()[i], 0) << i;
    // A library that wrote straight into the buffer: nothing to copy.
    std::memcpy(enc.StreamData(), big.data(), 70);
    ASSERT_TRUE(enc.StreamAssign(enc.StreamData(), 70));
    EXPECT_EQ(std::vector<uint8_t>(enc.StreamData(), enc.StreamData() + 70), big);
    // ... but it cannot claim more than the buffer holds, nor a place inside it.
    EXPECT_FALSE(enc.StreamAssign(enc.StreamData(), 100));
    EXPECT_FALSE(enc.StreamAssign(enc.StreamData() + 10, 20));
    // A longer stream from elsewhere grows the buffer.
    const auto huge = Bytes(250, 1);
    ASSERT_TRUE(enc.StreamAssign(huge.data(), 250));
    EXPECT_EQ(std::vector<uint8_t>(enc.StreamData(), enc.StreamData() + 250), huge);
    // A null unit with a length is refused and leaves the fill level at 250.
    EXPECT_FALSE(enc.StreamAppend(nullptr, 4));
    EXPECT_EQ(enc.StreamFill(), 250u);
}

TEST(EncoderBaseStream, SizeChangeReallocatesAtOneBytePerPixel) {
    ScriptedEncoder enc;
    ASSERT_EQ(enc.InitCodec(10, 10, 32), CDC_OK);
    const auto big = Bytes(500, 1);
    ASSERT_TRUE(enc.StreamAppend(big.data(), 500));  // grown beyond 100
    // The geometry is unchanged, yet the grown buffer goes back to 10 * 10 = 100 bytes, because
    // the restarted codec calls StreamAlloc again.
    ASSERT_EQ(enc.InitCodec(10, 10, 32), CDC_OK);
    EXPECT_EQ(enc.StreamCapacity(), 100u);
    EXPECT_EQ(enc.StreamFill(), 0u);
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(enc.StreamData()[i], 0) << i;
}

// Two encoders with their own streams, interleaved, on one thread and on two.
TEST(EncoderBaseStream, TwoEncodersNeverShareTheirStreams) {
    // Encodes pictures and compares each packet with the units just scripted. Differences go into
    // the caller's list instead of gtest macros, as this also runs on worker threads.
    auto run = [](ScriptedEncoder& enc, uint8_t seed, int pictures, std::vector<std::string>* failures) {
        Bitmap bitmap(40, 20, 160);
        for (int i = 0; i < pictures; ++i) {
            // Lengths and contents change with the picture number, so leftovers of an earlier
            // picture would show. The largest total, 56 + 712 = 768, stays below the 40 * 20 = 800
            // bytes of the stream buffer, so it does not grow here.
            enc.units = {Bytes(50 + (i % 7), static_cast<uint8_t>(seed + i)), Bytes(700 + i % 13, seed)};
            Output out(4096);
            if (enc.EncodeData(&bitmap.bmp, 0, out.bytes.data(), &out.size, nullptr, nullptr, 0) != CDC_OK) {
                failures->push_back("encode failed");
                return;
            }
            std::vector<uint8_t> expected;
            for (const auto& u : enc.units) expected.insert(expected.end(), u.begin(), u.end());
            if (std::vector<uint8_t>(out.bytes.begin() + 5, out.bytes.begin() + out.size) != expected)
                failures->push_back("picture " + std::to_string(i) + " differs");
        }
    };
    auto a = std::make_unique<ScriptedEncoder>(), b = std::make_unique<ScriptedEncoder>();
    ASSERT_EQ(a->InitCodec(40, 20, 32), CDC_OK);
    ASSERT_EQ(b->InitCodec(40, 20, 32), CDC_OK);
    std::vector<std::string> fa, fb;
    // Switching after each picture would reveal a stream buffer or fill level common to both
    // encoders.
    for (int i = 0; i < 20; ++i) {
        run(*a, 1, 1, &fa);
        run(*b, 101, 1, &fb);
    }
    b.reset();  // the first one to go takes nothing of the other's
    run(*a, 3, 5, &fa);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(fa.empty()) << fa.front();
    EXPECT_TRUE(fb.empty()) << fb.front();

    b = std::make_unique<ScriptedEncoder>();
    ASSERT_EQ(b->InitCodec(40, 20, 32), CDC_OK);
    // Each thread has its own encoder and its own failure list, so the test needs no lock.
    std::thread ta([&] { run(*a, 7, 300, &fa); });
    std::thread tb([&] { run(*b, 77, 300, &fb); });
    // Both threads must have ended before the lists are read.
    ta.join();
    tb.join();
    EXPECT_TRUE(fa.empty()) << fa.front();
    EXPECT_TRUE(fb.empty()) << fb.front();
}

} // namespace
