// CEncode264 and CDecode264 against scripted libraries: records, stream assembly, the decode loop, hostile pictures, logs.
#include "tests/h264layer/fake_ikp264.h"
#include "tests/support/trace_capture.h"
#include "tests/unitcheck/avc_units.h"
#include "video/CDecode264.h"
#include "video/CEncode264.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using zel::test::TraceCapture;

// The scripted library is state shared by the whole process, reached through fake264::Encoder()
// and fake264::Decoder(), so it is reset on both sides of each test. Objects local to a test body
// are destroyed before TearDown runs, so their release calls still land in the records of their
// own test.
class AdapterTest : public testing::Test {
protected:
    // Without this a result scripted by an earlier test, such as a failing create, would decide
    // what InitCodec or InitDecode returns here.
    void SetUp() override { fake264::Reset(); }
    void TearDown() override { fake264::Reset(); }
};

// A counting pattern that wraps at 256: Bytes(4, 0) is 0, 1, 2, 3, and Bytes(900, 2) reaches 255
// at index 253 and goes on from 0. A lost, repeated or moved byte therefore shows up in a
// comparison.
std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

// A 32-bit picture of one grey value with the BmpData that describes it. The bitmap points into
// px, so px must be declared first, and a copy of a Frame would still point at the pixels of the
// one it was copied from.
struct Frame {
    std::vector<uint8_t> px;
    BmpData bmp;
    Frame(uint32_t w, uint32_t h) : px(size_t{w} * 4 * h, 0x40), bmp{px.data(), w * 4, w, h, 32} {}
};

// One EncodeData call into a buffer of `capacity` bytes.
struct Packet {
    // The code EncodeData returned, kept beside the bytes because some failures still leave a
    // packet to look at.
    int32_t rc;
    std::vector<uint8_t> bytes;
};
// Passes the capacity in through size and takes the packet length back from it. When EncodeData
// leaves size alone, bytes keeps the full capacity, 65536 by default, and that is how a test sees
// that *pDataSize was not changed.
Packet Encode(CEncode264& enc, Frame& frame, int key, uint32_t capacity = 1 << 16) {
    std::vector<uint8_t> out(capacity);
    uint32_t size = capacity;
    const int32_t rc = enc.EncodeData(&frame.bmp, key, out.data(), &size, nullptr, nullptr, 80);
    // After a parameter error the size is not taken as a length, so the packet is made empty
    // instead.
    out.resize(rc == CDC_ERR_PARAM ? 0 : size);
    return {rc, out};
}

// ---- encoder ----

TEST_F(AdapterTest, EncoderRecordsCarryTheValuesTheLibraryIsDrivenWith) {
    CEncode264 enc;
    EXPECT_EQ(enc.GetType(), 3u);
    // Odd sizes on purpose: the library has to be given 40 x 20, each side rounded down to an even
    // number, as 4:2:0 chroma needs.
    ASSERT_EQ(enc.InitCodec(41, 21, 32), CDC_OK);
    ASSERT_EQ(fake264::Encoder().creates.size(), 1u);
    const IKP264E_CreateParam& c = fake264::Encoder().creates[0];
    // The stream callback is a free function, so the encoder's own address travels as the channel
    // id. An encoder must therefore stay at one address for as long as its library instance lives.
    EXPECT_EQ(c.uiChannelID, reinterpret_cast<uintptr_t>(&enc));  // the stream callback finds its encoder
    EXPECT_EQ(c.iWidth, 40);
    EXPECT_EQ(c.iHeight, 20);
    EXPECT_EQ(c.iRefNum, 1);
    EXPECT_EQ(c.pfMalloc, &FunMallocDec264);
    EXPECT_EQ(c.pfFree, &FunFreeDec264);
    EXPECT_EQ(c.pfLog, &Fun_Log);
    EXPECT_EQ(c.pfStream, &Fun_Stream);
    EXPECT_EQ(c.iThreadNum, 1);
    EXPECT_EQ(c.iShortTermRefFrmCnt, 1);
    EXPECT_EQ(c.iLongTermRefFrmCnt, 0);
    EXPECT_EQ(c.iLongTermRefFrmInterval, 0);
    EXPECT_EQ(c.iReserved, 0);

    ASSERT_EQ(fake264::Encoder().controls.size(), 1u);
    const IKP264E_ControlParam& p = fake264::Encoder().controls[0];
    // The integer fields are laid out in one array so that a single comparison covers them all.
    // The order must match that of expected below, position by position.
    const int32_t ints[] = {p.iQuality, p.iImgWidth, p.iImgHeight, p.iImgStride, p.iBitRate, p.iMaxBitRate,
                            p.iIntraPeriod, p.bEnableFrameSkip, p.iBitsVaryPercent, p.iSpatialLayerNum,
                            p.iTemporalLayerNum, p.iNumRefFrame, p.iEntropyCoding, p.iSliceMode,
                            p.iLoopFilterDisable, p.iLoopFilterAlphaOffset, p.iLoopFilterBetaOffset, p.bEnableDenoise,
                            p.bEnableLongTermRef, p.iPaddingFlag, p.iRCMode, p.iSpsPpsIdStrategy, p.iMinQp, p.iMaxQp,
                            p.bEnableSEI, p.bEnableSceneChange, p.iReserved1, p.iReserved2};
    // The second to fourth values are the rounded width, the height and a stride of 40, which is
    // one byte per luma pixel and not the 160 bytes of a 32-bit row. The 24 and 36 near the end
    // are the QP limits.
    const int32_t expected[] = {2, 40, 20, 40, 700, 3000, 0, 0, 100, 1, 1, 1, 0, 0,
                                0, 0, 0, 0, 0, 0, 1, 0, 24, 36, 0, 1, 20, 0};
    EXPECT_EQ(std::vector<int32_t>(std::begin(ints), std::end(ints)),
              std::vector<int32_t>(std::begin(expected), std::end(expected)));
    // Both floats are small whole numbers that a float holds exactly, so plain equality is enough.
    EXPECT_EQ(p.fFrameRate, 5.0f);
    EXPECT_EQ(p.fPeakRatio, 7.0f);
    // One byte per pixel of stream buffer to start with.
    EXPECT_EQ(enc.StreamCapacity(), 800u);
}

// Two pictures go through one encoder, the first without and the second with a key request, and
// the records the library received are compared afterwards.
TEST_F(AdapterTest, EncoderPictureRecordNamesThePlanesAndTheKeyRequest) {
    CEncode264 enc;
    ASSERT_EQ(enc.InitCodec(40, 20, 32), CDC_OK);
    // At least one unit has to be scripted: a picture for which the library delivers nothing makes
    // EncodeData return CDC_ERR_NO_CHANGE, not CDC_OK.
    fake264::Encoder().units = {Bytes(4, 0)};
    Frame frame(40, 20);
    ASSERT_EQ(Encode(enc, frame, 0).rc, CDC_OK);
    // 7 and not 1, to show that a non-zero request reaches the library as a uiType of exactly 1.
    ASSERT_EQ(Encode(enc, frame, 7).rc, CDC_OK);
    ASSERT_EQ(fake264::Encoder().pictures.size(), 2u);
    for (const IKP264E_InPic& pic : fake264::Encoder().pictures) {
        EXPECT_EQ(pic.pucY, enc.m_pBufferYuv);
        // The planes lie one after another in a single buffer: 40 x 20 = 800 bytes of Y, then 20 x
        // 10 = 200 bytes of U, so V starts at 1000.
        EXPECT_EQ(pic.pucU, enc.m_pBufferYuv + 800);
        EXPECT_EQ(pic.pucV, enc.m_pBufferYuv + 1000);
        EXPECT_EQ(std::vector<uint8_t>(std::begin(pic.aucReserved), std::end(pic.aucReserved)),
                  std::vector<uint8_t>(sizeof pic.aucReserved, 0));
    }
    EXPECT_EQ(fake264::Encoder().pictures[0].uiType, 0);
    EXPECT_EQ(fake264::Encoder().pictures[1].uiType, 1);
}

// The callback gathers the units of one picture in a stream buffer that starts at width x height
// bytes. The rows stay below that size, reach it exactly and go far beyond it, and each time the
// packet must be the plain concatenation of the units.
TEST_F(AdapterTest, UnitsGoOutInDeliveryOrderAndOnesThatDoNotFitGrowTheBuffer) {
    struct Row {
        uint32_t w, h;
        std::vector<size_t> units;
    } rows[] = {
        {40, 20, {10, 20, 30}},
        {16, 16, {246, 10, 9}},    // a 256-byte buffer holding 246: the 10 that would fill it still goes out
        {16, 16, {20, 8, 3000}},   // a key picture far larger than the buffer
    };
    for (const Row& row : rows) {
        // The size of the last unit names the row in a failure message, so it has to differ from
        // row to row: 30, 9 and 3000 here.
        SCOPED_TRACE(row.units.back());
        fake264::Reset();
        CEncode264 enc;
        ASSERT_EQ(enc.InitCodec(row.w, row.h, 32), CDC_OK);
        std::vector<uint8_t> stream;
        fake264::Encoder().units.clear();
        for (size_t i = 0; i < row.units.size(); ++i) {
            // Each unit starts its pattern 50 higher than the one before, so two units sent in the
            // wrong order would not compare equal to stream.
            fake264::Encoder().units.push_back(Bytes(row.units[i], static_cast<uint8_t>(i * 50)));
            stream.insert(stream.end(), fake264::Encoder().units.back().begin(), fake264::Encoder().units.back().end());
        }
        Frame frame(row.w, row.h);
        const Packet packet = Encode(enc, frame, 0);
        ASSERT_EQ(packet.rc, CDC_OK);
        // Five bytes stand before the stream: the type and a 32-bit length. The first row gives 10
        // + 20 + 30 = 60 bytes of stream and a packet of 65.
        ASSERT_EQ(packet.bytes.size(), stream.size() + 5);
        uint32_t n;
        // The length begins at offset 1 and is not aligned for a uint32_t, so it is copied out and
        // not read through a cast pointer.
        std::memcpy(&n, &packet.bytes[1], 4);
        EXPECT_EQ(n, stream.size());
        EXPECT_EQ(std::vector<uint8_t>(packet.bytes.begin() + 5, packet.bytes.end()), stream);
    }
}

// A picture with a unit missing would break every picture after it.
TEST_F(AdapterTest, PictureWithABadUnitIsNotSentAndTheNextIsAKeyPicture) {
    CEncode264 enc;
    ASSERT_EQ(enc.InitCodec(40, 20, 32), CDC_OK);
    // Two units, one of them with a bad size: the good one must not go out alone as if it were the
    // whole picture.
    fake264::Encoder().units = {Bytes(10, 0), Bytes(20, 0)};
    fake264::Encoder().badSizeAt = 1;
    Frame frame(40, 20);
    TraceCapture capture(0);
    const Packet lost = Encode(enc, frame, 0);
    EXPECT_EQ(lost.rc, CDC_ERR_CODEC_FRAME);
    // The size still holds the capacity that went in, 65536, so a caller has to go by the return
    // code and not by the size.
    EXPECT_EQ(lost.bytes.size(), 1u << 16) << "*pDataSize changed";
    // An assertion that stops the test, since the next line indexes the first captured line.
    ASSERT_FALSE(capture.lines().empty());
    // Only the start is compared, because the channel id that follows is the encoder's address and
    // differs from run to run.
    EXPECT_EQ(capture.lines()[0].text.rfind("[ZC_CD] CEncode264::Fun_Stream, size is Invalide!, uiChannelID:", 0), 0u);
    fake264::Encoder().badSizeAt = -1;
    ASSERT_EQ(Encode(enc, frame, 0).rc, CDC_OK);
    ASSERT_EQ(Encode(enc, frame, 0).rc, CDC_OK);
    // Three, since the lost picture had been given to the library as well. The encoder's
    // references may already include it, which is why the following picture has to be a key
    // picture.
    ASSERT_EQ(fake264::Encoder().pictures.size(), 3u);
    // The caller asked for no key picture; the encoder turned the request on by itself after the
    // loss. It does so once, so the picture after this one is ordinary again.
    EXPECT_EQ(fake264::Encoder().pictures[1].uiType, 1);
    EXPECT_EQ(fake264::Encoder().pictures[2].uiType, 0);
}

TEST_F(AdapterTest, NullUnitRecordIsTracedAndIgnored) {
    CEncode264 enc;
    ASSERT_EQ(enc.InitCodec(40, 20, 32), CDC_OK);
    fake264::Encoder().units = {Bytes(10, 3)};
    // The callback is also called with a null record during this picture. That costs a trace line
    // but not the picture: the 15 bytes below are the 5-byte header and the whole 10-byte unit.
    fake264::Encoder().nullRecord = true;
    Frame frame(40, 20);
    TraceCapture capture(0);
    const Packet packet = Encode(enc, frame, 0);
    EXPECT_EQ(packet.rc, CDC_OK);
    EXPECT_EQ(packet.bytes.size(), 15u);
    ASSERT_FALSE(capture.lines().empty());
    EXPECT_EQ(capture.lines()[0].text.rfind("[ZC_CD] CEncode264::Fun_Stream, pstNal is NULL!, uiChannelID:", 0), 0u);
}

// One block for each library call that can fail: encode, create and control. Every block has its
// own encoder, and the resets stand between the blocks so that an encoder is gone before the
// records it wrote to are cleared.
TEST_F(AdapterTest, LibraryResultsReachTheHost) {
    Frame frame(40, 20);
    {
        // An encode error: an empty packet and the library's code; the next picture is a key picture.
        CEncode264 enc;
        ASSERT_EQ(enc.InitCodec(40, 20, 32), CDC_OK);
        fake264::Encoder().encodeResult = 0x1234;
        TraceCapture capture(0);
        const Packet packet = Encode(enc, frame, 0);
        // The library's code passes through unchanged instead of being mapped to a CDC_ERR value.
        // 0x1234 is the 4660 of the trace line.
        EXPECT_EQ(packet.rc, 0x1234);
        EXPECT_EQ(packet.bytes, (std::vector<uint8_t>{0x20, 0, 0, 0, 0}));
        EXPECT_TRUE(capture.Contains("[ZC_CD] CEncode264::EncodeFrame, IKP264E_Encode failed, nRet:4660"));
        fake264::Encoder().encodeResult = 0;
        fake264::Encoder().units = {Bytes(3, 0)};
        ASSERT_EQ(Encode(enc, frame, 0).rc, CDC_OK);
        // The key request after a failed encode comes from the encoder, as the caller passed 0.
        EXPECT_EQ(fake264::Encoder().pictures.back().uiType, 1);
        // No output at all: nothing to send.
        fake264::Encoder().units.clear();
        std::vector<uint8_t> out(64);
        uint32_t size = 64;
        // Called directly and not through Encode, because the value left in size is part of what
        // is checked: 0, beside a return code that is not CDC_OK.
        EXPECT_EQ(enc.EncodeData(&frame.bmp, 0, out.data(), &size, nullptr, nullptr, 80), CDC_ERR_NO_CHANGE);
        EXPECT_EQ(size, 0u);
    }
    fake264::Reset();
    {
        // A failed create: InitCodec reports it, and EncodeData asks no library.
        fake264::Encoder().createResult = -7;
        CEncode264 enc;
        TraceCapture capture(0);
        EXPECT_EQ(enc.InitCodec(40, 20, 32), CDC_ERR_CODEC_INIT);
        EXPECT_TRUE(capture.Contains("[ZC_CD] CEncode264::InitVideoEncoder, IKP264E_Create failed, nRet = -7"));
        // After a failed create the object can still be called; it answers with an error before
        // any picture reaches the library, as the empty list below shows.
        EXPECT_EQ(Encode(enc, frame, 0).rc, CDC_ERR_CODEC_FRAME);
        EXPECT_TRUE(fake264::Encoder().pictures.empty());
    }
    fake264::Reset();
    {
        // A failed control is traced only.
        fake264::Encoder().controlResult = -9;
        CEncode264 enc;
        TraceCapture capture(0);
        // Unlike a failed create, this leaves an encoder that counts as set up, so the trace line
        // is the only sign of it.
        EXPECT_EQ(enc.InitCodec(40, 20, 32), CDC_OK);
        EXPECT_TRUE(capture.Contains("[ZC_CD] CEncode264::InitVideoEncoder,IKP264E_Control failed,nRet = -9"));
    }
}

// InitCodec may be called again on a live encoder, for a new size. The inner scope makes the
// destructor run before the records are read, so that each handle can be seen released once and in
// order.
TEST_F(AdapterTest, SecondInitCodecReleasesTheFirstEncoder) {
    {
        CEncode264 enc;
        ASSERT_EQ(enc.InitCodec(40, 20, 32), CDC_OK);
        ASSERT_EQ(enc.InitCodec(64, 32, 32), CDC_OK);
        ASSERT_EQ(fake264::Encoder().handles.size(), 2u);
        ASSERT_EQ(fake264::Encoder().deleted.size(), 1u);
        EXPECT_EQ(fake264::Encoder().deleted[0], fake264::Encoder().handles[0]);
        EXPECT_EQ(fake264::Encoder().creates[1].iWidth, 64);
        // The stream buffer follows the new size, 64 x 32 = 2048 bytes, and does not stay at the
        // 800 of the first set-up.
        EXPECT_EQ(enc.StreamCapacity(), 64u * 32);
    }
    // The destructor releases the second.
    ASSERT_EQ(fake264::Encoder().deleted.size(), 2u);
    EXPECT_EQ(fake264::Encoder().deleted[1], fake264::Encoder().handles[1]);
    // A delete that fails is traced, and the handle is forgotten all the same.
    fake264::Reset();
    fake264::Encoder().deleteResult = 5;
    auto enc = std::make_unique<CEncode264>();
    ASSERT_EQ(enc->InitCodec(40, 20, 32), CDC_OK);
    TraceCapture capture(0);
    EXPECT_EQ(enc->UinitVideoEncoder(), 0);
    EXPECT_EQ(enc->m_hEncoder, nullptr);
    EXPECT_TRUE(capture.Contains("[ZC_CD] CEncode264::UinitVideoEncoder() failed! ret = 5"));
    // The fake's handle is an int on the heap, which a delete that reports failure leaves
    // allocated. The encoder has forgotten it by now, so the test frees it to keep leak checkers
    // quiet.
    delete static_cast<int*>(fake264::Encoder().handles[0]);
}

// Two encoders take turns on the one scripted library. The callback finds its object through the
// channel id alone, so a mix-up would show as the wrong length or the wrong pattern.
TEST_F(AdapterTest, EachEncodersUnitsReachThatEncoder) {
    CEncode264 a, b;
    ASSERT_EQ(a.InitCodec(40, 20, 32), CDC_OK);
    ASSERT_EQ(b.InitCodec(40, 20, 32), CDC_OK);
    Frame frame(40, 20);
    for (int i = 0; i < 5; ++i) {
        fake264::Encoder().units = {Bytes(30 + i, 1)};
        const Packet pa = Encode(a, frame, 0);
        // The scripted units are shared by both encoders, so they are replaced right before each
        // call. At 900 bytes and more these also outgrow b's initial 800-byte stream buffer, while
        // a's stay well inside.
        fake264::Encoder().units = {Bytes(900 + i, 2)};
        const Packet pb = Encode(b, frame, 0);
        EXPECT_EQ(pa.bytes.size(), 35u + i);
        EXPECT_EQ(pb.bytes.size(), 905u + i);
        EXPECT_EQ(std::vector<uint8_t>(pa.bytes.begin() + 5, pa.bytes.end()), Bytes(30 + i, 1));
        EXPECT_EQ(std::vector<uint8_t>(pb.bytes.begin() + 5, pb.bytes.end()), Bytes(900 + i, 2));
    }
}

// The library's message is data. Used as a format, its %s would read an argument that was never
// passed and its %n would write through one.
TEST_F(AdapterTest, EncoderLogLineIsTracedAsTextNeverAsAFormat) {
    TraceCapture capture(2);
    Fun_Log(1, 0, "rate %s %n 100%");
    // A null message must be dropped without a line, which is why exactly one line is expected
    // below.
    Fun_Log(1, 0, nullptr);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "[ZC_CD] CEncode::Fun_Log, pszMsg= rate %s %n 100%");
    EXPECT_EQ(capture.lines()[0].level, 2);
    // The allocation callbacks handed to the library have edge cases of their own: a request for
    // no bytes gives null, and freeing null is accepted.
    EXPECT_EQ(FunMallocDec264(0, 0), nullptr);
    void* p = FunMallocDec264(0, 16);
    EXPECT_NE(p, nullptr);
    FunFreeDec264(0, p);
    FunFreeDec264(0, nullptr);
}

// ---- decoder ----

// A decoder for a screen of w x h (16 x 16: the smallest the family sets up), and packets for it.
struct Receiver {
    // The decoder under test, set up by the constructor. The pixels start as 0xEE, so a bitmap
    // that was not written can be told from one that was.
    CDecode264 dec;
    std::vector<uint8_t> pixels;
    explicit Receiver(uint32_t w = 16, uint32_t h = 16) : pixels(size_t{w} * 4 * h, 0xEE) {
        // EXPECT and not ASSERT, because the fatal form returns from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(dec.InitDecode(w, h, w, h, 32), CDC_OK);
        w_ = w;
        h_ = h;
    }
    // The stream behind a packet header of type 0x20 and the stream's length, as our encoder writes it;
    // `type` and `lengthError` spoil that header.
    int32_t Decode(const std::vector<uint8_t>& stream, uint8_t type = 0x20, int64_t lengthError = 0) {
        // The sum is made in 64 bits so that a negative lengthError works: a 40-byte stream with
        // -1 announces 39.
        const uint32_t n = static_cast<uint32_t>(int64_t(stream.size()) + lengthError);
        // The length goes out lowest byte first. A stream of 300 bytes, 0x12C, gives 2C 01 00 00
        // after the type byte.
        std::vector<uint8_t> packet = {type, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        packet.insert(packet.end(), stream.begin(), stream.end());
        BmpData bmp{pixels.data(), w_ * 4, w_, h_, 32};
        return dec.DecodeData(packet.data(), static_cast<uint32_t>(packet.size()), &bmp);
    }
    // A key unit the library decodes without a picture, so that P units pass the
    // access-unit check; its records are dropped and the bitmap is not touched.
    void Prime();
    uint32_t w_, h_;
};

namespace ab = zel::test::avc;

// A key unit for a w x h screen: SPS, PPS and one IDR slice behind 4-byte start codes.
std::vector<uint8_t> KeyStream(uint32_t w = 16, uint32_t h = 16) {
    // Width and height go into the SPS, and the decoder refuses a key unit whose size is not that
    // of its screen, so they must match the Receiver that decodes it.
    return ab::Packet({ab::Sps(ab::SpsFields{}.Coded(w, h)), ab::Pps({}), ab::Slice({})});
}
// A P unit of one slice, after a key unit.
std::vector<uint8_t> DeltaStream(uint32_t frameNum = 1) { return ab::Packet({ab::PSlice(frameNum)}); }

void Receiver::Prime() {
    fake264::DecodeStep empty;
    empty.out.bFrame = 1;  // success, and a picture of no size
    fake264::Decoder().steps = {empty};
    const std::vector<uint8_t> key = KeyStream(w_, h_);
    // DecodeFrame takes the bare stream without the 5-byte packet header, so the step that writes
    // the bitmap is not reached.
    EXPECT_EQ(dec.DecodeFrame(key.data(), static_cast<uint32_t>(key.size())), 0);
    EXPECT_EQ(fake264::Decoder().inputs.size(), 1u);
    // Steps and inputs are cleared together: the n-th step answers the n-th call since the last
    // clear, and callers count both from 0 after priming. The create and delete records stay.
    fake264::Decoder().steps.clear();
    fake264::Decoder().inputs.clear();
}

// Follows the library instance through create, size change and destruction, and then through a
// release and a create that fail. At no time may a decoder own two instances or lose one that it
// could not release.
TEST_F(AdapterTest, DecoderCreateRecordAndLifetime) {
    {
        Receiver r;
        EXPECT_EQ(r.dec.GetType(), 3u);
        ASSERT_EQ(fake264::Decoder().creates.size(), 1u);
        const IKP264D_CreateParam& c = fake264::Decoder().creates[0];
        EXPECT_EQ(c.uiChannelID, 0u);
        EXPECT_EQ(c.uiLogMask, 15u);
        EXPECT_EQ(c.pfMalloc, &FunMallocDec264);
        EXPECT_EQ(c.pfFree, &FunFreeDec264);
        EXPECT_EQ(c.pfLog, &FunLogDec264);
        // A size change: the first instance goes before the second comes.
        ASSERT_EQ(r.dec.InitDecode(32, 16, 32, 16, 32), CDC_OK);
        ASSERT_EQ(fake264::Decoder().deleted.size(), 1u);
        EXPECT_EQ(fake264::Decoder().deleted[0], fake264::Decoder().handles[0]);
        EXPECT_EQ(fake264::Decoder().creates.size(), 2u);
    }
    EXPECT_EQ(fake264::Decoder().deleted.size(), 2u);

    // An instance that cannot be released is kept, and no second one is made.
    fake264::Reset();
    // On the heap, so that the test chooses the moment of destruction and can capture what the
    // destructors trace.
    auto r = std::make_unique<Receiver>();
    fake264::Decoder().deleteResult = 4;
    EXPECT_EQ(r->dec.InitDecode(32, 16, 32, 16, 32), CDC_ERR_CODEC_INIT);
    // Still one create: a release that fails ends InitDecode before a second instance is asked
    // for, and the old handle stays in place for a later attempt.
    EXPECT_EQ(fake264::Decoder().creates.size(), 1u);
    EXPECT_EQ(r->dec.m_hHandle, fake264::Decoder().handles[0]);
    // The release has to work again now, or the destructor below could not give the kept instance
    // back.
    fake264::Decoder().deleteResult = 0;
    TraceCapture capture(2);
    r.reset();
    EXPECT_TRUE(capture.Contains("[ZC_APIProxy] CDecode264::~CDecode264 "));
    EXPECT_TRUE(capture.Contains("[ZC_APIProxy] CDecodeVideo::~CDecodeVideo "));

    // A create that fails: InitDecode reports it.
    fake264::Reset();
    fake264::Decoder().createResult = -3;
    // A bare CDecode264, since the constructor of Receiver expects InitDecode to succeed.
    CDecode264 dec;
    TraceCapture failed(0);
    EXPECT_EQ(dec.InitDecode(16, 16, 16, 16, 32), CDC_ERR_CODEC_INIT);
    EXPECT_TRUE(failed.Contains("[ZC_CD] CDecode264::InitVideoDecoder,IKP264D_Create failed,nRet = -3"));
}

// One packet leads to at most three library calls, and the first picture ends the loop. The flag
// is 0 for a key packet and 1 for a P packet, except that the third call passes 1 for both.
TEST_F(AdapterTest, DecodeLoopFlagsFollowTheKindOfPacket) {
    struct Row {
        const char* what;
        std::vector<uint8_t> stream;
        int pictureAtCall;  // 0: never
        std::vector<int32_t> flags;
        int32_t result;
    } rows[] = {
        {"key, no picture", KeyStream(), 0, {0, 0, 1}, CDC_ERR_CODEC_FRAME},
        {"key, picture at once", KeyStream(), 1, {0}, CDC_OK},
        {"key, picture at the second call", KeyStream(), 2, {0, 0}, CDC_OK},
        {"key, picture at the third call", KeyStream(), 3, {0, 0, 1}, CDC_OK},
        {"delta, no picture", DeltaStream(), 0, {1, 1, 1}, CDC_ERR_CODEC_FRAME},
        {"delta, picture at once", DeltaStream(), 1, {1}, CDC_OK},
        {"delta, picture at the third call", DeltaStream(), 3, {1, 1, 1}, CDC_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fake264::Reset();
        Receiver r;
        r.Prime();  // P units pass the check only after a key unit
        // The decode step holds raw pointers into these planes, so they have to outlive the Decode
        // call. With a stride of 64 only the first 16 bytes of each luma row belong to the
        // picture.
        std::vector<uint8_t> y(64 * 8, 1), u(32 * 4, 2), v(32 * 4, 3);
        for (int call = 1; call <= 3; ++call) {
            fake264::DecodeStep step;
            step.result = IKP264D_NO_PICTURE;
            if (call == row.pictureAtCall) {
                step.result = 0;
                step.out.bFrame = 1;
                step.out.Width = 16;
                step.out.Height = 8;
                step.out.Stride = 64;
                step.out.pPlane[0] = y.data();
                step.out.pPlane[1] = u.data();
                step.out.pPlane[2] = v.data();
            }
            fake264::Decoder().steps.push_back(step);
        }
        EXPECT_EQ(r.Decode(row.stream), row.result);
        // The recorded flags check two things at once: the value given to each call and, by their
        // number, where the loop stopped.
        std::vector<int32_t> flags;
        for (const auto& in : fake264::Decoder().inputs) flags.push_back(in.iFlag);
        EXPECT_EQ(flags, row.flags);
    }
}

// The scripted library reports how much it consumed. The next call must start that much further
// on, with the count limited to what is left, so that pointer and length always stay inside the
// packet.
TEST_F(AdapterTest, DecodeLoopAdvancesByWhatTheLibraryConsumedAndNeverPastTheEnd) {
    Receiver r;
    const auto stream = KeyStream();
    fake264::DecodeStep first, second, third;
    first.result = IKP264D_NO_PICTURE;
    first.consume = 10;
    second.result = IKP264D_NO_PICTURE;
    second.consume = 1000;  // more than is left
    third.result = IKP264D_NO_PICTURE;
    fake264::Decoder().steps = {first, second, third};
    const uint32_t length = static_cast<uint32_t>(stream.size());
    // These two bounds keep the script meaningful: the first step must end inside the stream and
    // the second must ask for more than remains.
    ASSERT_GT(length, 10u);
    ASSERT_LT(length, 1000u);
    EXPECT_EQ(r.Decode(stream), CDC_ERR_CODEC_FRAME);
    const auto& in = fake264::Decoder().inputs;
    ASSERT_EQ(in.size(), 3u);
    EXPECT_EQ(in[0].uiStreamLen, length);
    EXPECT_EQ(in[1].pStream, in[0].pStream + 10);
    EXPECT_EQ(in[1].uiStreamLen, length - 10);
    // 1000 was cut to the length - 10 bytes that were left. The third call is still made, with the
    // pointer at the end and a length of 0.
    EXPECT_EQ(in[2].pStream, in[0].pStream + length);
    EXPECT_EQ(in[2].uiStreamLen, 0u);

    // A negative count consumes nothing.
    fake264::Reset();
    Receiver again;
    fake264::DecodeStep negative;
    negative.result = IKP264D_NO_PICTURE;
    negative.consume = -5;
    fake264::Decoder().steps = {negative};
    again.Decode(stream);
    // The script has one step only; the second call gets the fake's default answer, and all that
    // matters here is where that call starts.
    ASSERT_GE(fake264::Decoder().inputs.size(), 2u);
    EXPECT_EQ(fake264::Decoder().inputs[1].pStream, fake264::Decoder().inputs[0].pStream);
}

// A call has two outcomes, the result code and the output record, and they can disagree. The work
// buffer shows whether the planes were copied, the bitmap whether the packet as a whole was
// accepted.
TEST_F(AdapterTest, DecoderResultsAndWhatIsCopiedWithThem) {
    std::vector<uint8_t> y(64 * 8, 0x60), u(32 * 4, 0x70), v(32 * 4, 0x80);
    fake264::DecodeStep picture;
    picture.out.bFrame = 1;
    picture.out.Width = 16;
    picture.out.Height = 8;
    picture.out.Stride = 64;
    picture.out.pPlane[0] = y.data();
    picture.out.pPlane[1] = u.data();
    picture.out.pPlane[2] = v.data();
    {
        // A failure: nothing copied, the caller's bitmap untouched.
        Receiver r;
        fake264::DecodeStep failure = picture;
        // The record still describes a complete picture, so only the result code can keep it from
        // being copied. 0x5151 is the 20817 of the trace line.
        failure.result = 0x5151;
        fake264::Decoder().steps = {failure};
        TraceCapture capture(0);
        EXPECT_EQ(r.Decode(KeyStream()), CDC_ERR_CODEC_FRAME);
        // A real failure ends the loop at once; only "no picture" leads to another call.
        EXPECT_EQ(fake264::Decoder().inputs.size(), 1u);
        EXPECT_TRUE(capture.Contains("[ZC_CD] CDecode264::DecodeFrame,IKP264D_Decode failed,nRet:20817"));
        EXPECT_EQ(r.dec.m_pBufferYuv[0], 0);
        EXPECT_EQ(r.pixels, std::vector<uint8_t>(16 * 4 * 16, 0xEE));
    }
    fake264::Reset();
    {
        // "No picture" on the first call goes on; a picture at the second is success.
        Receiver r;
        fake264::DecodeStep none;
        none.result = IKP264D_NO_PICTURE;
        fake264::Decoder().steps = {none, picture};
        EXPECT_EQ(r.Decode(KeyStream()), CDC_OK);
        EXPECT_EQ(r.dec.m_pBufferYuv[0], 0x60);
    }
    fake264::Reset();
    {
        // "No picture" on the last call fails the packet, though the planes were copied.
        Receiver r;
        // The opposite mismatch: the planes are filled in while the result and bFrame both say
        // there is no picture.
        fake264::DecodeStep last = picture;
        last.result = IKP264D_NO_PICTURE;
        last.out.bFrame = 0;
        fake264::DecodeStep none;
        none.result = IKP264D_NO_PICTURE;
        r.Prime();
        fake264::Decoder().steps = {none, none, last};
        EXPECT_EQ(r.Decode(DeltaStream()), CDC_ERR_CODEC_FRAME);
        // The planes did reach the work buffer, yet the conversion into the caller's bitmap was
        // not made, so its pixels are still 0xEE. Data in the work buffer is therefore no sign of
        // success.
        EXPECT_EQ(r.dec.m_pBufferYuv[0], 0x60);
        EXPECT_EQ(r.pixels, std::vector<uint8_t>(16 * 4 * 16, 0xEE));
    }
}

// Bytes of the given length, zero but where `bytes` says.
std::vector<uint8_t> Raw(size_t length, const std::vector<std::pair<size_t, uint8_t>>& bytes) {
    std::vector<uint8_t> s(length, 0);
    // at() throws for an offset outside the length, so a mistyped row fails instead of writing
    // past the vector.
    for (const auto& [at, value] : bytes) s.at(at) = value;
    return s;
}

// Units behind 3-byte start codes with their header bytes at the given offsets;
// zero bytes, which the byte stream allows between units, fill the gaps.
std::vector<uint8_t> UnitsAt(const std::vector<std::pair<size_t, ab::Bytes>>& units) {
    // Each offset is that of the unit's header byte, and the start code takes the three bytes
    // before it. For {5, sps} the vector grows to 2 zeros, 00 00 01 fills offsets 2 to 4, and the
    // unit begins at 5. Offsets must be at least 3 and ascending.
    std::vector<uint8_t> s;
    for (const auto& [at, unit] : units) {
        EXPECT_GE(at, s.size() + 3) << "the unit before ends past " << at;
        // The maximum keeps the vector from shrinking and cutting the previous unit when an offset
        // is too small; the expectation above has reported that by then but does not stop the
        // function.
        s.resize(std::max(s.size(), at - 3), 0);
        s.insert(s.end(), {0, 0, 1});
        s.insert(s.end(), unit.begin(), unit.end());
    }
    return s;
}

// The check stands before the library: a unit it refuses is never handed
// over, and once the library has failed on a unit the check accepted, P units
// wait for the next key unit, since the library's reference pictures are no
// longer the sender's.
TEST_F(AdapterTest, RefusedUnitsNeverReachTheLibraryAndAFailureWaitsForTheNextKeyUnit) {
    // How the scripted library answers a unit that reaches it.
    enum class Answer { kRefused /* must not reach it */, kPicture, kFailure };
    // One packet and what must become of it. The last two members have defaults, so most rows give
    // only a stream and an answer.
    struct Step {
        std::vector<uint8_t> stream;
        Answer answer;
        uint8_t type = 0x20;       // of the packet header
        int64_t lengthError = 0;   // added to the length the header gives
    };
    const std::vector<uint8_t> key = KeyStream();
    // The first five bytes would satisfy a test of the start alone. What follows does not parse as
    // an SPS, so the check has to read the unit itself.
    std::vector<uint8_t> lookalike(40, 0x11);  // a start code, an SPS header byte, and no SPS
    const uint8_t head[] = {0, 0, 0, 1, 0x67};
    std::copy(std::begin(head), std::end(head), lookalike.begin());
    // A P slice that names picture parameter set 3. Its frame number 2 is the one due after
    // DeltaStream(1), so the number is not what gets it refused.
    const std::vector<uint8_t> unknownPps =
        ab::Packet({ab::Slice({.nalType = 1, .refIdc = 2, .sliceType = 5, .ppsId = 3, .frameNum = 2})});
    // Rows are independent, but the steps within a row share one decoder, so their order is the
    // test. A kRefused on a well-formed P unit means the decoder is still waiting for a key unit,
    // and the key units with kPicture show that the wait ends.
    const struct Row {
        const char* what;
        std::vector<Step> steps;
    } rows[] = {
        {"a P unit first",
         {{DeltaStream(), Answer::kRefused}, {key, Answer::kPicture}, {DeltaStream(), Answer::kPicture}}},
        {"bytes that only look like a key unit",
         {{lookalike, Answer::kRefused}, {key, Answer::kPicture}}},
        {"a key unit of another screen size",
         {{KeyStream(32, 16), Answer::kRefused}, {DeltaStream(), Answer::kRefused}, {key, Answer::kPicture}}},
        {"a refusal between P units",
         {{key, Answer::kPicture},
          {DeltaStream(1), Answer::kPicture},
          {unknownPps, Answer::kRefused},
          {DeltaStream(3), Answer::kRefused},
          {key, Answer::kPicture},
          {DeltaStream(1), Answer::kPicture}}},
        {"the library fails on the key unit",
         {{key, Answer::kFailure},
          {DeltaStream(), Answer::kRefused},
          {key, Answer::kPicture},
          {DeltaStream(), Answer::kPicture}}},
        {"the library fails on a P unit",
         {{key, Answer::kPicture},
          {DeltaStream(1), Answer::kFailure},
          {DeltaStream(2), Answer::kRefused},
          {key, Answer::kPicture},
          {DeltaStream(1), Answer::kPicture}}},
        {"the library fails on two key units in a row",
         {{key, Answer::kFailure},
          {key, Answer::kFailure},
          {DeltaStream(), Answer::kRefused},
          {key, Answer::kPicture}}},
        {"packet headers not of our encoder",
         {{key, Answer::kRefused, 0x21},
          {key, Answer::kRefused, 0x20, 1},
          {key, Answer::kRefused, 0x20, -1},
          {key, Answer::kPicture}}},
        {"a packet lost to its header is a lost reference",
         {{key, Answer::kPicture},
          {DeltaStream(1), Answer::kRefused, 0x21},
          {DeltaStream(2), Answer::kRefused},
          {key, Answer::kPicture}}},
    };
    std::vector<uint8_t> y(16 * 16, 0x61), u(8 * 8, 0x71), v(8 * 8, 0x81);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fake264::Reset();
        Receiver r;
        auto& lib = fake264::Decoder();
        for (size_t k = 0; k < row.steps.size(); ++k) {
            const Step& step = row.steps[k];
            SCOPED_TRACE("step " + std::to_string(k));
            // One answer for the call this unit would make; a call the adapter
            // should not make gets the default "no picture".
            const size_t before = lib.inputs.size();
            // Steps are matched to calls by position, and refused units make no call. Cutting the
            // list to the number of calls made so far lines the next answer up with the next call.
            lib.steps.resize(before);
            if (step.answer != Answer::kRefused) {
                fake264::DecodeStep answer;
                // A failure gets the same full picture record as a success, so the last check of
                // the loop can show that its planes are ignored.
                answer.result = step.answer == Answer::kFailure ? 0x5151 : 0;
                answer.out.bFrame = 1;
                answer.out.Width = 16;
                answer.out.Height = 16;
                answer.out.Stride = 16;
                answer.out.pPlane[0] = y.data();
                answer.out.pPlane[1] = u.data();
                answer.out.pPlane[2] = v.data();
                lib.steps.push_back(answer);
            }
            // Cleared for every step, so a 0x61 found afterwards was copied during this step and
            // is not left over from an earlier one.
            std::memset(r.dec.m_pBufferYuv, 0, r.dec.m_dwDataSizeYuv);
            const int32_t rc = r.Decode(step.stream, step.type, step.lengthError);
            EXPECT_EQ(rc, step.answer == Answer::kPicture ? CDC_OK : CDC_ERR_CODEC_FRAME);
            // A refusal and a library failure return the same code, so the number of calls is what
            // tells them apart. An accepted unit makes exactly one, since a picture and a failure
            // both end the loop.
            ASSERT_EQ(lib.inputs.size() - before, step.answer == Answer::kRefused ? 0u : 1u);
            if (step.answer == Answer::kRefused) continue;
            // The library is given the stream alone, without the 5-byte packet header.
            EXPECT_EQ(lib.inputs.back().uiStreamLen, step.stream.size());
            // A picture is copied only on success.
            EXPECT_EQ(r.dec.m_pBufferYuv[0], step.answer == Answer::kPicture ? 0x61 : 0);
        }
    }
}

// Pictures a library should never describe: the copy stays inside the work
// buffer (1368 x 768 for a 1366 x 768 screen) whatever the record says.
TEST_F(AdapterTest, HostileOutputRecordsNeverTakeTheCopyOutsideTheWorkBuffer) {
    // One output record and the luma area it may change. Columns and rows are the smaller of the
    // picture and the work buffer: 4000 x 3000 is cut to 1368 x 768, while 1366 leaves the last
    // two columns alone. A record refused for its strides or signs changes nothing.
    struct Row {
        const char* what;
        int32_t w, h, stride, strideUV;
        bool nullY, nullUV;
        int32_t result;
        int64_t cols, rows;  // the luma area that must change
    } rows[] = {
        {"1366 into 1368", 1366, 768, 1440, 720, false, false, CDC_OK, 1366, 768},
        {"smaller", 640, 480, 640, 320, false, false, CDC_OK, 640, 480},
        {"wider and taller", 4000, 3000, 4096, 2048, false, false, CDC_OK, 1368, 768},
        {"stride below width", 1366, 768, 1000, 500, false, false, CDC_ERR_CODEC_FRAME, 0, 0},
        {"chroma stride below its width", 1366, 768, 1440, 300, false, false, CDC_ERR_CODEC_FRAME, 0, 0},
        {"negative stride", 1366, 768, -1440, -720, false, false, CDC_ERR_CODEC_FRAME, 0, 0},
        {"negative width", -1366, 768, 1440, 720, false, false, CDC_ERR_CODEC_FRAME, 0, 0},
        {"negative height", 1366, -768, 1440, 720, false, false, CDC_ERR_CODEC_FRAME, 0, 0},
        {"huge sizes", 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, true, true, CDC_OK, 0, 0},
        {"null luma", 1366, 768, 1440, 720, true, false, CDC_OK, 0, 0},
        {"null chroma", 1366, 768, 1440, 720, false, true, CDC_OK, 1366, 768},
        {"no picture", 0, 0, 0, 0, true, true, CDC_OK, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fake264::Reset();
        Receiver r(1366, 768);
        // A value to recognise untouched bytes by, so that the loops below can check what must not
        // be written as well as what must.
        std::memset(r.dec.m_pBufferYuv, 0xAB, r.dec.m_dwDataSizeYuv);
        // Planes exactly as large as the record says (none for impossible records).
        const bool real = row.w > 0 && row.h > 0 && row.stride > 0 && row.w < 10000;
        // With no spare bytes, a copy that reads past a plane leaves its heap block, which
        // AddressSanitizer reports.
        std::vector<uint8_t> y(real ? size_t(row.stride) * row.h : 0), u(real ? size_t(row.strideUV) * (row.h / 2) : 0),
            v(u.size());
        // 251 does not divide the strides: with 1440 each row starts 185 further into the pattern
        // than the one above, so a copy with the wrong stride does not match. The 241 for chroma
        // does the same.
        for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i % 251);
        for (size_t i = 0; i < u.size(); ++i) u[i] = v[i] = static_cast<uint8_t>(i % 241);
        fake264::DecodeStep step;
        step.out.bFrame = 1;
        step.out.Width = row.w;
        step.out.Height = row.h;
        step.out.Stride = row.stride;
        step.out.StrideUV = row.strideUV;
        // For records without planes the pointer is 16, which is not null but cannot be read. Such
        // a record has to be refused for its numbers, as a null test would let it through.
        step.out.pPlane[0] = row.nullY ? nullptr : y.empty() ? reinterpret_cast<uint8_t*>(16) : y.data();
        step.out.pPlane[1] = row.nullUV ? nullptr : u.empty() ? reinterpret_cast<uint8_t*>(16) : u.data();
        step.out.pPlane[2] = row.nullUV ? nullptr : v.empty() ? reinterpret_cast<uint8_t*>(16) : v.data();
        fake264::Decoder().steps = {step};
        // The key unit carries the real screen size so that it passes the check and the odd record
        // comes into play.
        EXPECT_EQ(r.Decode(KeyStream(1366, 768)), row.result);
        const uint8_t* out = r.dec.m_pBufferYuv;
        for (int64_t rr = 0; rr < 768; ++rr)
            for (int64_t c = 0; c < 1368; ++c) {
                const bool copied = rr < row.rows && c < row.cols;
                // The source is looked up only for copied pixels, since the index may lie outside
                // y for the others.
                ASSERT_EQ(out[rr * 1368 + c], copied ? y[size_t(rr * row.stride + c)] : 0xAB) << rr << "," << c;
            }
        // Chroma is judged apart from luma: with a null luma plane it is still copied, and with
        // null chroma planes only the luma is.
        const bool chroma = row.result == CDC_OK && !row.nullUV && real;
        for (int64_t rr = 0; rr < 384; ++rr)
            for (int64_t c = 0; c < 684; ++c) {
                // Half the picture, limited to the 684 x 384 chroma plane. A width of 1366 gives
                // 683 columns and leaves the last one at 0xAB; 4000 gives 2000 and is cut to 684.
                const bool copied = chroma && rr < std::min(row.h / 2, 384) && c < std::min(row.w / 2, 684);
                // The first chroma plane follows the luma directly, at 1368 x 768 = 1050624, with
                // rows of 684 bytes.
                ASSERT_EQ(out[1368 * 768 + rr * 684 + c], copied ? u[size_t(rr * row.strideUV + c)] : 0xAB)
                    << "chroma " << rr << "," << c;
            }
    }
}

// IsKeyPacket looks at fixed places only, a 0x01 and a header byte at offsets 3 and 4, 24 and 25,
// or 33 and 34, and its answer just picks the flag and the trace line. Whether a unit may go to
// the library is decided by the separate check, so the columns key and reaches vary independently.
TEST_F(AdapterTest, KeyPacketsAreToldByTheirFirstUnitsAndShortStreamsAreNotReadPast) {
    const ab::Bytes sps = ab::Sps(ab::SpsFields{}.Coded(16, 16)), pps = ab::Pps({});
    // The two slices differ in their header byte: at offset 34, 0x45 is taken for a key packet and
    // 0x65 is not.
    const ab::Bytes idr = ab::Slice({}), idr2 = ab::Slice({.refIdc = 2});  // headers 0x65 and 0x45
    struct Row {
        const char* what;
        std::vector<uint8_t> stream;
        bool afterKey;  // decoded after a key unit
        bool key;       // what IsKeyPacket says
        bool reaches;   // the check lets it through to the library
    } rows[] = {
        {"SPS first", KeyStream(), false, true, true},
        {"PPS at 24", UnitsAt({{5, sps}, {25, pps}, {40, idr}}), false, true, true},
        {"IDR at 33", UnitsAt({{5, sps}, {20, pps}, {34, idr2}}), false, true, true},
        // A real key unit laid out otherwise goes to the library with the P flag.
        {"OpenH264's own IDR header 0x65", UnitsAt({{5, sps}, {20, pps}, {34, idr}}), false, false, true},
        {"a P unit", DeltaStream(), true, false, true},
        {"a P unit before any key unit", DeltaStream(), false, false, false},
        // Fragments no unit check takes: IsKeyPacket reads them within their length, and so does the check.
        {"SPS pair alone", Raw(40, {{3, 0x01}, {4, 0x67}}), false, true, false},
        {"PPS pair cut by the end", Raw(25, {{24, 0x01}}), false, false, false},
        {"IDR pair cut by the end", Raw(34, {{33, 0x01}}), false, false, false},
        {"20 bytes, not an SPS", Raw(20, {{3, 0x01}, {4, 0x41}}), true, false, false},
        {"5 bytes", Raw(5, {{3, 0x01}, {4, 0x67}}), false, true, false},
        {"4 bytes", Raw(4, {{3, 0x01}}), false, false, false},
        {"empty", {}, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const size_t length = row.stream.size();
        // A heap block of exactly the stream's length: a read past it is an error under ASan.
        std::unique_ptr<uint8_t[]> stream(new uint8_t[length ? length : 1]);
        std::copy(row.stream.begin(), row.stream.end(), stream.get());
        // Static and without a decoder, so it is asked first, before any state could influence the
        // answer.
        EXPECT_EQ(CDecode264::IsKeyPacket(stream.get(), static_cast<uint32_t>(length)), row.key);
        fake264::Reset();
        Receiver r;
        if (row.afterKey) r.Prime();
        // Started after Prime, so the lines of the priming key unit are not mistaken for those of
        // the row.
        TraceCapture capture(3);
        // DecodeFrame and not DecodeData, so that the pointer the library receives can be compared
        // with the block allocated here.
        const int ret = r.dec.DecodeFrame(stream.get(), static_cast<uint32_t>(length));
        const auto& in = fake264::Decoder().inputs;
        auto traced = [&](const std::string& prefix) {
            for (const auto& line : capture.lines())
                if (line.text.rfind(prefix, 0) == 0) return true;
            return false;
        };
        const bool keyLine = traced("[ZC_CD] CDecode264::DecodeFrame, SPS or PPS or I frame.");
        const bool deltaLine = traced("[ZC_CD] CDecode264::DecodeFrame, P frame.");
        if (row.reaches) {
            EXPECT_EQ(keyLine, row.key);
            EXPECT_EQ(deltaLine, !row.key);
            ASSERT_FALSE(in.empty());
            // The library reads the caller's bytes in place; no copy is made in between.
            EXPECT_EQ(in[0].pStream, stream.get());
            EXPECT_EQ(in[0].uiStreamLen, length);
            EXPECT_EQ(in[0].iFlag, row.key ? 0 : 1);
        } else {
            EXPECT_NE(ret, 0);
            EXPECT_TRUE(in.empty());
            EXPECT_TRUE(traced("[ZC_CD] CDecode264::DecodeFrame, access unit refused: "));
            // A refused unit must not be traced as a key or P frame either, even when IsKeyPacket
            // says yes, as for "SPS pair alone".
            EXPECT_FALSE(keyLine || deltaLine);
        }
    }
}

// Three calls, one with a text that is too long, one ordinary and one with a null format. Each
// call with a format gives two lines, a head line at level 2 and the message at a level taken from
// the library's, and the null one gives neither.
TEST_F(AdapterTest, DecoderLogIsFormattedCutAndTracedAtTheLibrarysLevel) {
    TraceCapture capture(3);
    const std::string longText(2000, 'x');
    FunLogDec264(7, 7, "%s", longText.c_str());
    FunLogDec264(7, 0, "error %d in %s", 42, "slice");
    FunLogDec264(7, 1, nullptr);
    std::vector<TraceCapture::Line> logs;
    for (const auto& line : capture.lines())
        if (line.text.rfind("[ZC_CD] [h264_log]", 0) == 0) logs.push_back(line);
    ASSERT_EQ(logs.size(), 2u);
    // Library level 7 comes out as trace level 2, while level 0 of the second message stays 0.
    EXPECT_EQ(logs[0].level, 2);
    // Cut to 1023 characters, then to the 1024 a trace line holds.
    EXPECT_EQ(logs[0].text, ("[ZC_CD] [h264_log]" + std::string(1023, 'x')).substr(0, 1024));
    EXPECT_EQ(logs[1].level, 0);
    EXPECT_EQ(logs[1].text, "[ZC_CD] [h264_log]error 42 in slice");
    size_t heads = 0;
    for (const auto& line : capture.lines())
        heads += line.text.rfind("[ZC_CD] Log_FunH264 uiChannelID = 7, pszMsg= ", 0) == 0 && line.level == 2;
    // Two heads for three calls: the null format is dropped before the head line is written.
    EXPECT_EQ(heads, 2u);
}

} // namespace
