// The video decoder base with a scripted codec: geometry, the packet header, the copy to the caller, the plane copy.
#include "colour/zel_colorspace.h"
#include "tests/support/trace_capture.h"
#include "video/CDecodeVideo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using zel::test::TraceCapture;

// A codec whose picture is scripted: DecodeFrame records what it was given
// and copies the planes it was told to hand out.
class ScriptedDecoder : public CDecodeVideo {
public:
    // DecodeData accepts packets with type byte 0x20 from this codec, so 99 plays no part in the
    // header check.
    ScriptedDecoder() { m_nType = 99; }
    ~ScriptedDecoder() override = default;

    int InitVideoDecoder() override {
        // Counted before the scripted result is returned, so a failing start shows up in inits
        // too, while a size refused earlier leaves it at 0.
        ++inits;
        return initResult;
    }
    int UinitVideoDecoder() override {
        ++uninits;
        return uninitResult;
    }
    // The outcomes are tried in order: a scripted error, success without a picture, a refused
    // picture, then the copy. Success without a picture leaves the work buffer as it was, so
    // DecodeData converts whatever it already holds.
    int DecodeFrame(const uint8_t* pStream, uint32_t dwLen) override {
        // Recorded ahead of every return, so an empty streams proves that the base held the packet
        // back. Only the address is kept, not the bytes, so it may be compared but not read once
        // the packet is gone.
        streams.push_back({pStream, dwLen});
        if (result != 0) return result;
        if (!hasPicture) return 0;
        // Only kRefused fails the decode. An empty picture goes on to CopyPlane, which must then
        // copy nothing.
        if (CheckPlanes(planes) == PlaneCheck::kRefused) return 1;
        for (int p = 0; p < 3; ++p) CopyPlane(planes, p);
        return 0;
    }

    struct Seen {
        const uint8_t* p;
        uint32_t n;
    };
    int initResult = 0;
    int uninitResult = 0;
    int result = 0;
    bool hasPicture = false;
    // Holds borrowed pointers: the Picture behind them must outlive each DecodeData call that
    // hands it out.
    VideoPlanes planes{};
    std::vector<Seen> streams;
    int inits = 0;
    int uninits = 0;
};

// An I420 picture of its own with padded strides.
struct Picture {
    std::vector<uint8_t> y, u, v;
    // Points into the three vectors above, so a copied Picture would still refer to the original's
    // samples.
    CDecodeVideo::VideoPlanes planes{};
    // Takes sizes no real picture has, since the plane tests need them. Only stride and h decide
    // the allocation; w is passed on as given, so it may be negative or exceed the stride.
    Picture(int64_t w, int64_t h, int64_t stride, uint8_t seed) {
        const int64_t cs = stride / 2;
        // The extra byte keeps data() non-null when h is zero or negative, so a null plane occurs
        // only where a test sets one.
        y.resize(static_cast<size_t>(stride * (h > 0 ? h : 0)) + 1);
        u.resize(static_cast<size_t>(cs * (h > 0 ? h / 2 : 0)) + 1);
        v.resize(u.size());
        // Values wrap at 256. The odd steps 3, 5 and 11 make each plane repeat only after 256
        // bytes and give each its own pattern, so a shifted copy or swapped planes show up.
        for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(seed + i * 3);
        for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(seed + 50 + i * 5);
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(seed + 90 + i * 11);
        planes = {{y.data(), u.data(), v.data()}, w, h, {stride, cs, cs}};
    }
};

// Builds the type byte, the stream length as 32-bit little-endian, then bytes counting up from 0.
// Packet(12, 0x20, 3) gives 20 03 00 00 00 and 12 stream bytes, 17 in all, with a length that
// disagrees.
std::vector<uint8_t> Packet(size_t streamBytes, uint8_t type = 0x20, uint32_t size = 0xFFFFFFFFu) {
    // 0xFFFFFFFF means "use the true length", so that value cannot be requested as a wrong one;
    // the header test uses 0xFFFFFF00 for a huge length.
    if (size == 0xFFFFFFFFu) size = static_cast<uint32_t>(streamBytes);
    std::vector<uint8_t> p = {type, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                              static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
    for (size_t i = 0; i < streamBytes; ++i) p.push_back(static_cast<uint8_t>(i));
    return p;
}

// The requested size and depth, then the result and the members InitDecode must leave behind:
// internal size, bytes per BGRA line, and the sizes of both buffers.
struct GeometryRow {
    uint32_t w, h, bits;
    int32_t result;
    uint32_t iw, ih;
    int32_t line;
    uint32_t sizeBmp, sizeYuv;
};

// For 10 x 6 the internal size is 12 x 8, a line is 12 * 4 = 48 bytes, the bitmap 48 * 8 = 384 and
// the I420 buffer 12 * 8 * 3 / 2 = 144. Refused rows expect zeros, as each row uses a fresh
// decoder. In the 0xFFFFFFFE row, rounding up in 32 bits would wrap round to 0, so the limit has
// to hold before the rounding.
TEST(DecoderBaseGeometry, InitDecodeRoundsUpToFourAndSizesOrRefuses) {
    const GeometryRow rows[] = {
        {10, 6, 32, CDC_OK, 12, 8, 48, 384, 144},
        {16, 8, 32, CDC_OK, 16, 8, 64, 512, 192},
        {9, 7, 32, CDC_OK, 12, 8, 48, 384, 144},
        {1366, 768, 32, CDC_OK, 1368, 768, 5472, 5472u * 768, 1368u * 768 * 3 / 2},
        {1365, 767, 32, CDC_OK, 1368, 768, 5472, 5472u * 768, 1368u * 768 * 3 / 2},
        {1, 1, 32, CDC_OK, 4, 4, 16, 64, 24},
        {10, 6, 24, CDC_ERR_PARAM, 0, 0, 0, 0, 0},
        {10, 6, 16, CDC_ERR_PARAM, 0, 0, 0, 0, 0},
        {0, 6, 32, CDC_ERR_PARAM, 0, 0, 0, 0, 0},
        {16385, 6, 32, CDC_ERR_PARAM, 0, 0, 0, 0, 0},
        {0xFFFFFFFEu, 0xFFFFFFFEu, 32, CDC_ERR_PARAM, 0, 0, 0, 0, 0},
    };
    for (const GeometryRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + "x" + std::to_string(row.bits));
        ScriptedDecoder dec;
        EXPECT_EQ(dec.InitDecode(row.w, row.h, 0, 0, row.bits), row.result);
        EXPECT_EQ(dec.m_dwWidth, row.iw);
        EXPECT_EQ(dec.m_dwHeight, row.ih);
        EXPECT_EQ(dec.m_iLineOffset, row.line);
        EXPECT_EQ(dec.m_dwDataSizeBmp, row.sizeBmp);
        EXPECT_EQ(dec.m_dwDataSizeYuv, row.sizeYuv);
        EXPECT_EQ(dec.IsInitialized(), row.result == CDC_OK ? 1 : 0);
        // A refused size must never start the codec.
        EXPECT_EQ(dec.inits, row.result == CDC_OK ? 1 : 0);
    }
}

TEST(DecoderBaseGeometry, SecondInitReleasesTheOldInstanceAndKeepsSameSizedBuffers) {
    ScriptedDecoder dec;
    ASSERT_EQ(dec.InitDecode(10, 6, 0, 0, 32), CDC_OK);
    EXPECT_EQ(dec.uninits, 0);
    uint8_t* bmp = dec.m_pBufferBmp;
    uint8_t* yuv = dec.m_pBufferYuv;
    // Non-zero filling makes the clearing visible: the second InitDecode keeps both allocations
    // but must zero them, or the old picture would show in the new session.
    std::memset(bmp, 7, dec.m_dwDataSizeBmp);
    std::memset(yuv, 7, dec.m_dwDataSizeYuv);
    // Both 10 x 6 and 11 x 5 round up to 12 x 8, which is why the pointers may be compared
    // afterwards.
    ASSERT_EQ(dec.InitDecode(11, 5, 0, 0, 32), CDC_OK);  // same internal size
    EXPECT_EQ(dec.uninits, 1);
    EXPECT_EQ(dec.inits, 2);
    EXPECT_EQ(dec.m_pBufferBmp, bmp);
    EXPECT_EQ(dec.m_pBufferYuv, yuv);
    EXPECT_EQ(std::vector<uint8_t>(bmp, bmp + 384), std::vector<uint8_t>(384, 0));
    EXPECT_EQ(std::vector<uint8_t>(yuv, yuv + 144), std::vector<uint8_t>(144, 0));

    // An instance that cannot be released is not replaced.
    TraceCapture capture(0);
    dec.uninitResult = 9;
    EXPECT_EQ(dec.InitDecode(20, 20, 0, 0, 32), CDC_ERR_CODEC_INIT);
    // Still 2: the failed release stops InitDecode before it starts another instance.
    EXPECT_EQ(dec.inits, 2);
    EXPECT_TRUE(capture.Contains("[ZC_CD] CDecodeVideo::InitDecode, Init Video Decoder Error."));
}

TEST(DecoderBaseGeometry, CodecThatFailsToStartLeavesBuffersForThePacketPath) {
    ScriptedDecoder dec;
    dec.initResult = 3;
    EXPECT_EQ(dec.InitDecode(16, 8, 0, 0, 32), CDC_ERR_CODEC_INIT);
    EXPECT_EQ(dec.IsInitialized(), 0);
    std::vector<uint8_t> out(512);
    BmpData bmp{out.data(), 64, 16, 8, 32};
    const auto packet = Packet(4);
    // The 9 bytes are the 5-byte header and 4 of stream. DecodeData goes by the buffers, not by
    // IsInitialized(), so the codec is still called after its failed start.
    EXPECT_EQ(dec.DecodeData(packet.data(), 9, &bmp), CDC_OK);
    EXPECT_EQ(dec.streams.size(), 1u);
}

// rowBytes is the visible width times 4. block is set where that equals the internal line length,
// as for 16 x 8 (64 and 64) but not for 1366 x 768 (5464 against 5472).
struct CopyRow {
    uint32_t w, h;
    uint32_t rows, rowBytes;
    bool block;
};

TEST(DecoderBaseData, VisibleRowsReachTheCallerAtItsRowLength) {
    const CopyRow rows[] = {
        {10, 6, 6, 40, false},
        {16, 8, 8, 64, true},
        {9, 7, 7, 36, false},
        {1366, 768, 768, 5464, false},
    };
    for (const CopyRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h));
        ScriptedDecoder dec;
        ASSERT_EQ(dec.InitDecode(row.w, row.h, 0, 0, 32), CDC_OK);
        // The picture fills the whole internal size with no stride padding, so its planes can be
        // joined below without dropping bytes from each row.
        Picture pic(dec.m_dwWidth, dec.m_dwHeight, dec.m_dwWidth, 3);
        dec.hasPicture = true;
        dec.planes = pic.planes;
        const size_t visible = size_t{row.rows} * row.rowBytes;
        // The 64 bytes past the bitmap are a guard area, checked at the end of the loop.
        std::vector<uint8_t> out(visible + 64, 0xEE);
        BmpData bmp{out.data(), row.rowBytes, row.w, row.h, 32};
        TraceCapture capture(2);
        const auto packet = Packet(10);
        ASSERT_EQ(dec.DecodeData(packet.data(), static_cast<uint32_t>(packet.size()), &bmp), CDC_OK);
        EXPECT_EQ(capture.Contains("[ZC_CD] CDecodeVideo::DecodeData, realLineOffset == m_iLineOffset"), row.block);
        // What the converter makes of the picture, row by row at the caller's length.
        std::vector<uint8_t> rgb(dec.m_dwDataSizeBmp);
        // Joins the planes as contiguous I420, leaving out the spare byte at the end of each
        // vector. For 12 x 8 that is 96 + 24 + 24 = 144 bytes.
        std::vector<uint8_t> yuv(pic.y.begin(), pic.y.begin() + size_t{dec.m_dwWidth} * dec.m_dwHeight);
        yuv.insert(yuv.end(), pic.u.begin(), pic.u.begin() + size_t{dec.m_dwWidth} * dec.m_dwHeight / 4);
        yuv.insert(yuv.end(), pic.v.begin(), pic.v.begin() + size_t{dec.m_dwWidth} * dec.m_dwHeight / 4);
        // Height comes before width in this call.
        colorspace_convert_from_i420(yuv.data(), rgb.data(), static_cast<int32_t>(dec.m_dwHeight),
                                     static_cast<int32_t>(dec.m_dwWidth));
        for (uint32_t r = 0; r < row.rows; ++r) {
            // The two sides step differently: for 10 x 6, row 1 starts at byte 40 of the caller's
            // bitmap and byte 48 of the converted one, and the last 8 bytes of each converted row
            // are dropped.
            ASSERT_EQ(0, std::memcmp(&out[size_t{r} * row.rowBytes], &rgb[size_t{r} * dec.m_dwWidth * 4], row.rowBytes))
                << "row " << r;
        }
        for (size_t i = visible; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "written past the bitmap at " << i;
    }
}

TEST(DecoderBaseData, OnlyAPacketWhoseHeaderMatchesReachesTheCodec) {
    ScriptedDecoder dec;
    ASSERT_EQ(dec.InitDecode(16, 8, 0, 0, 32), CDC_OK);
    std::vector<uint8_t> out(512, 0xEE);
    BmpData bmp{out.data(), 64, 16, 8, 32};
    struct Row {
        std::vector<uint8_t> packet;
        bool handedOver;
    } rows[] = {
        {Packet(12), true},
        {Packet(1), true},
        {Packet(0), true},                      // header only: an empty stream, the codec's to refuse
        {Packet(12, 0x77), false},              // another type byte
        {Packet(12, 0x00), false},
        {Packet(12, 0x20, 3), false},           // a length that disagrees
        {Packet(12, 0x20, 13), false},
        {Packet(12, 0x20, 0xFFFFFF00u), false},
        {{0x20, 0x01, 0x02}, false},            // shorter than the header
        {{0x20}, false},
    };
    TraceCapture capture(0);
    for (const Row& row : rows) {
        // Cleared per row so that the count and the emptiness check speak for this packet alone.
        dec.streams.clear();
        const int32_t ret = dec.DecodeData(row.packet.data(), static_cast<uint32_t>(row.packet.size()), &bmp);
        if (row.handedOver) {
            ASSERT_EQ(ret, CDC_OK);
            ASSERT_EQ(dec.streams.size(), 1u);
            // The codec gets the caller's own memory just past the header, not a copy.
            EXPECT_EQ(dec.streams[0].p, row.packet.data() + 5);
            EXPECT_EQ(dec.streams[0].n, row.packet.size() - 5);
        } else {
            EXPECT_EQ(ret, CDC_ERR_CODEC_FRAME) << "packet of " << row.packet.size() << " bytes";
            EXPECT_TRUE(dec.streams.empty());
        }
    }
    // The figures come from the 0x77 row: 0x77 is 119, and 12 stream bytes plus the 5-byte header
    // make 17.
    EXPECT_TRUE(capture.Contains(
        "[ZC_CD] CDecodeVideo::DecodeData, packet header refused. ucType = 119, dwSize = 12, dwLen = 17"));
}

TEST(DecoderBaseData, RefusalsAndFailuresLeaveTheCallersBitmapAlone) {
    ScriptedDecoder dec;
    std::vector<uint8_t> out(512, 0xEE);
    BmpData bmp{out.data(), 64, 16, 8, 32};
    const auto packet = Packet(4);
    // No buffers before InitDecode.
    EXPECT_EQ(dec.DecodeData(packet.data(), 9, &bmp), CDC_ERR_PARAM);
    EXPECT_EQ(dec.DecodeData(packet.data(), 9, &bmp, 1, 0, 0, 4, 4, 32), CDC_ERR_PARAM);
    ASSERT_EQ(dec.InitDecode(16, 8, 0, 0, 32), CDC_OK);
    TraceCapture capture(0);
    EXPECT_EQ(dec.DecodeData(nullptr, 9, &bmp), CDC_ERR_PARAM);
    // A zero length is a parameter error, whereas a length of 1 to 4 bytes counts as a bad packet
    // and gives CDC_ERR_CODEC_FRAME.
    EXPECT_EQ(dec.DecodeData(packet.data(), 0, &bmp), CDC_ERR_PARAM);
    EXPECT_EQ(dec.DecodeData(packet.data(), 9, nullptr), CDC_ERR_PARAM);
    EXPECT_TRUE(capture.Contains("[ZC_CD] CDecodeVideo::DecodeData, pBmpData or pBuf or dwLen or m_pBufferYuv is NULL "));
    // The region form checks its arguments and does nothing else.
    EXPECT_EQ(dec.DecodeData(nullptr, 9, &bmp, 1, 0, 0, 4, 4, 32), CDC_ERR_PARAM);
    EXPECT_EQ(dec.DecodeData(packet.data(), 9, &bmp, 1, 0, 0, 4, 4, 32), CDC_OK);
    EXPECT_TRUE(dec.streams.empty());
    dec.result = -5;
    // The codec's own number is not passed on: -5 here and the 1 for a refused picture both become
    // CDC_ERR_CODEC_FRAME.
    EXPECT_EQ(dec.DecodeData(packet.data(), 9, &bmp), CDC_ERR_CODEC_FRAME);
    EXPECT_TRUE(capture.Contains("[ZC_CD] CDecodeVideo::DecodeData, Decode Frame Error!"));
    // Covers every failure above at once, since out is not refilled between the calls.
    EXPECT_EQ(out, std::vector<uint8_t>(512, 0xEE));

    // No pixel pointer: success, nothing written.
    dec.result = 0;
    BmpData nowhere{nullptr, 64, 16, 8, 32};
    EXPECT_EQ(dec.DecodeData(packet.data(), 9, &nowhere), CDC_OK);
    EXPECT_TRUE(capture.Contains("[ZC_CD] CDecodeVideo::DecodeData, pDst is null."));
}

// Relies on InitDecode zeroing the work buffer and on a decode that succeeds without a picture.
// Zero samples are not black, because neutral chroma is 128: they convert to a green of 135 with
// the other two colours at 0 and alpha at 255.
TEST(DecoderBaseData, PictureBeforeAnyDecodedOneIsTheConvertedZeroSamples) {
    ScriptedDecoder dec;
    ASSERT_EQ(dec.InitDecode(16, 8, 0, 0, 32), CDC_OK);
    std::vector<uint8_t> out(512, 0xEE);
    BmpData bmp{out.data(), 64, 16, 8, 32};
    const auto packet = Packet(4);
    ASSERT_EQ(dec.DecodeData(packet.data(), 9, &bmp), CDC_OK);
    for (size_t i = 0; i < out.size(); i += 4) {
        ASSERT_EQ(out[i], 0);
        ASSERT_EQ(out[i + 1], 135);
        ASSERT_EQ(out[i + 2], 0);
        ASSERT_EQ(out[i + 3], 255);
    }
}

// ---- the plane copy, against pictures a library should never hand out ----

struct PlaneRow {
    const char* what;
    int64_t w, h, stride;
    bool nullY, nullU, nullV;
    CDecodeVideo::PlaneCheck check;
    // The smaller of picture and work buffer on each axis, or 0 where the luma plane must stay
    // untouched.
    int64_t cols, rows;  // luma area expected to change
};

// CheckPlanes judges sizes and strides, not pointers: a null plane still gives kCopy and is
// skipped by CopyPlane, while the other planes are copied.
TEST(DecoderBasePlanes, CopyStaysInsideTheWorkBufferWhateverThePictureSays) {
    // The work buffer: 1368 x 768 (a 1366 x 768 screen).
    const PlaneRow rows[] = {
        {"exact size", 1368, 768, 1440, false, false, false, CDecodeVideo::PlaneCheck::kCopy, 1368, 768},
        {"1366 wide into 1368", 1366, 768, 1440, false, false, false, CDecodeVideo::PlaneCheck::kCopy, 1366, 768},
        {"smaller", 640, 480, 704, false, false, false, CDecodeVideo::PlaneCheck::kCopy, 640, 480},
        {"wider and taller", 2000, 1200, 2048, false, false, false, CDecodeVideo::PlaneCheck::kCopy, 1368, 768},
        {"odd sizes", 1365, 767, 1365, false, false, false, CDecodeVideo::PlaneCheck::kCopy, 1365, 767},
        {"stride below width", 1368, 768, 1000, false, false, false, CDecodeVideo::PlaneCheck::kRefused, 0, 0},
        {"negative stride", 1368, 768, -1440, false, false, false, CDecodeVideo::PlaneCheck::kRefused, 0, 0},
        {"negative width", -4, 768, 1440, false, false, false, CDecodeVideo::PlaneCheck::kRefused, 0, 0},
        {"negative height", 1368, -2, 1440, false, false, false, CDecodeVideo::PlaneCheck::kRefused, 0, 0},
        {"zero height", 1368, 0, 1440, false, false, false, CDecodeVideo::PlaneCheck::kEmpty, 0, 0},
        {"null luma", 1368, 768, 1440, true, false, false, CDecodeVideo::PlaneCheck::kCopy, 0, 0},
        {"null chroma", 1368, 768, 1440, false, true, true, CDecodeVideo::PlaneCheck::kCopy, 1368, 768},
        {"all null", 1368, 768, 1440, true, true, true, CDecodeVideo::PlaneCheck::kCopy, 0, 0},
        {"one row", 1368, 1, 1440, false, false, false, CDecodeVideo::PlaneCheck::kCopy, 1368, 1},
    };
    for (const PlaneRow& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedDecoder dec;
        ASSERT_EQ(dec.InitDecode(1366, 768, 0, 0, 32), CDC_OK);
        const size_t lumaSize = size_t{dec.m_dwWidth} * dec.m_dwHeight;
        // Marks every byte, so the loops below catch writes outside the expected area as well as
        // wrong samples inside it.
        std::memset(dec.m_pBufferYuv, 0xAB, dec.m_dwDataSizeYuv);
        // A negative stride cannot size the vectors, so they are built with 1440 and the scripted
        // stride is put into the planes afterwards.
        Picture pic(row.w, row.h, row.stride < 0 ? 1440 : row.stride, 1);
        CDecodeVideo::VideoPlanes planes = pic.planes;
        planes.iStride[0] = row.stride;
        planes.iStride[1] = planes.iStride[2] = row.stride / 2;
        if (row.nullY) planes.pPlane[0] = nullptr;
        if (row.nullU) planes.pPlane[1] = nullptr;
        if (row.nullV) planes.pPlane[2] = nullptr;
        ASSERT_EQ(dec.CheckPlanes(planes), row.check);
        // Called whatever the verdict, unlike in DecodeFrame, so CopyPlane has to hold back by
        // itself.
        for (int p = 0; p < 3; ++p) dec.CopyPlane(planes, p);  // a refused picture copies nothing

        const uint8_t* y = dec.m_pBufferYuv;
        for (int64_t r = 0; r < dec.m_dwHeight; ++r) {
            for (int64_t c = 0; c < dec.m_dwWidth; ++c) {
                const bool copied = r < row.rows && c < row.cols;
                // The source is indexed only inside the copied area, which keeps a negative stride
                // or a missing row from being read by the test itself.
                const uint8_t want = copied ? pic.y[static_cast<size_t>(r * row.stride + c)] : 0xAB;
                ASSERT_EQ(y[r * dec.m_dwWidth + c], want) << "luma " << r << "," << c;
            }
        }
        // Looks at nullU alone, which works because the table sets nullU and nullV together; a row
        // with just one of them null needs a separate expectation per plane.
        const bool chroma = row.check == CDecodeVideo::PlaneCheck::kCopy && !row.nullU;
        const int64_t cw = dec.m_dwWidth / 2, ch = dec.m_dwHeight / 2;
        // Halves round down: 1365 x 767 copies 682 x 383 chroma samples, and a single luma row
        // copies none. The 2000 x 1200 picture is capped at 684 x 384.
        const int64_t ccols = chroma ? std::min<int64_t>(row.w / 2, cw) : 0;
        const int64_t crows = chroma ? std::min<int64_t>(row.h / 2, ch) : 0;
        for (int plane = 1; plane <= 2; ++plane) {
            // U follows the luma at 1368 * 768 = 1050624, and V follows a quarter of that later,
            // at 1313280.
            const uint8_t* c = dec.m_pBufferYuv + lumaSize + (plane == 2 ? lumaSize / 4 : 0);
            const std::vector<uint8_t>& src = plane == 1 ? pic.u : pic.v;
            for (int64_t r = 0; r < ch; ++r) {
                for (int64_t col = 0; col < cw; ++col) {
                    const bool copied = r < crows && col < ccols;
                    const uint8_t want = copied ? src[static_cast<size_t>(r * (row.stride / 2) + col)] : 0xAB;
                    ASSERT_EQ(c[r * cw + col], want) << "chroma " << plane << " " << r << "," << col;
                }
            }
        }
    }
}

TEST(DecoderBasePlanes, RefusedPictureFailsTheDecodeAndKeepsThePreviousOne) {
    ScriptedDecoder dec;
    ASSERT_EQ(dec.InitDecode(16, 8, 0, 0, 32), CDC_OK);
    Picture good(16, 8, 32, 9);
    dec.hasPicture = true;
    dec.planes = good.planes;
    std::vector<uint8_t> out(512, 0xEE);
    BmpData bmp{out.data(), 64, 16, 8, 32};
    const auto packet = Packet(4);
    ASSERT_EQ(dec.DecodeData(packet.data(), 9, &bmp), CDC_OK);
    const std::vector<uint8_t> first = out;
    Picture bad(16, 8, 32, 200);
    dec.planes = bad.planes;
    // A luma stride of 8 under a width of 16 spoils only one plane, yet the whole picture is
    // refused before any plane is copied.
    dec.planes.iStride[0] = 8;
    EXPECT_EQ(dec.DecodeData(packet.data(), 9, &bmp), CDC_ERR_CODEC_FRAME);
    // The seeds 9 and 200 give different samples, so a conversion of the bad picture would not
    // pass for the first one.
    EXPECT_EQ(out, first);
    // Compares the first luma row only, where the source's stride of 32 does not matter.
    EXPECT_EQ(0, std::memcmp(dec.m_pBufferYuv, good.y.data(), 16));
}

} // namespace
