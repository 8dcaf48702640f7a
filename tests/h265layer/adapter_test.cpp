// The H.265 adapters over scripted libraries: the records they hand over, skipped and oversized pictures, failures, hostile planes.
#include "tests/h265layer/fake_ikp265.h"

#include "api/ascodec.h"
#include "colour/zel_colorspace.h"
#include "tests/support/scratch.h"
#include "tests/support/trace_capture.h"
#include "tests/unitcheck/hevc_units.h"
#include "video/CDecode265Scc.h"
#if ZEL_WITH_X265
#include "video/CEncode265Scc.h"
#endif

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zel::test::ScopedEnv;
using zel::test::TraceCapture;

// Matches only the start of a captured line: rfind with position 0 can succeed nowhere but at
// offset 0. Callers can therefore leave off a variable tail such as a return code, but must spell
// out the "[ZC_CD]" prefix.
bool HasLine(const TraceCapture& c, const std::string& start) {
    for (const auto& l : c.lines())
        if (l.text.rfind(start, 0) == 0) return true;
    return false;
}

#if ZEL_WITH_X265

// An encoder with no window system and no player override, over the fake.
class FakeEncoderTest : public testing::Test {
protected:
    // The scripted encoder is shared by all tests through fake::TheEncoder(), so records, queued
    // replies and failure switches are cleared on both sides of a test. Tests that go through
    // several cases also call Reset() between them, because their counts start from zero.
    void SetUp() override { fake::Reset(); }
    void TearDown() override { fake::Reset(); }

    // A 32-bit bitmap of the size, encoded once.
    static int32_t Encode(IEncode* enc, uint32_t w, uint32_t h, int key, std::vector<uint8_t>* packet,
                          uint32_t capacity = 0) {
        // Four bytes per pixel without row padding, which is why the stride in the BmpData below
        // is w * 4.
        std::vector<uint8_t> pixels(size_t{w} * h * 4, 0x40);
        BmpData bmp{pixels.data(), w * 4, w, h, 32};
        // A capacity of 0 stands for the default of w * h * 4 + 64 bytes, 12352 for 64 x 48. A
        // test that needs an exact fit passes its own number.
        packet->assign(capacity ? capacity : size_t{w} * h * 4 + 64, 0xCC);
        // EncodeData reads the room in the packet from size and writes the packet's length back to
        // it, so it has to be set anew before each call.
        uint32_t size = static_cast<uint32_t>(packet->size());
        const int32_t r = enc->EncodeData(&bmp, key, packet->data(), &size, nullptr, nullptr, 0);
        // After a failure the packet is left empty, so a test cannot mistake the 0xCC filler for
        // output.
        packet->resize(r == CDC_OK ? size : 0);
        return r;
    }

    // As members these are in place before SetUp and the test body run, and so before any encoder
    // is created. The player rectangle test puts a ScopedEnv of its own on top of m_player in an
    // inner scope.
    ScopedEnv m_display{"DISPLAY", nullptr};
    ScopedEnv m_player{"ZEL_PLAYER_RECT", nullptr};
};

// Runs each screen size through creation, control and one picture, and compares the records the
// library received. Odd sizes first lose their last column or row, then only the create record is
// rounded up: 1365 x 767 becomes 1364 x 766 for control and planes, and 1364 x 768 for creation.
TEST_F(FakeEncoderTest, RecordsCarryTheRoundedCreateSizeTheRealControlSizeAndTheStrides) {
    const struct {
        uint32_t width, height;        // given to InitCodec
        int32_t createW, createH;      // create record: the even size rounded up to 4
        int32_t controlW, controlH;    // control record: the even size
    } cases[] = {{1366, 766, 1368, 768, 1366, 766}, {1366, 768, 1368, 768, 1366, 768},
                 {1365, 767, 1364, 768, 1364, 766}, {1920, 1080, 1920, 1080, 1920, 1080}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // The creates, controls and inputs lists grow with every encoder, and the size checks
        // below expect exactly one entry for this case.
        fake::Reset();
        IEncode* enc = CreateAsEncoder(CDC_VER_SCC);
        ASSERT_NE(enc, nullptr);
        ASSERT_EQ(enc->InitCodec(c.width, c.height, 32), CDC_OK);
        const fake::Encoder& f = fake::TheEncoder();
        ASSERT_EQ(f.creates.size(), 1u);
        const H265E_CREATE_PARAM& cr = f.creates[0];
        EXPECT_EQ(cr.iPicWidth, c.createW);
        EXPECT_EQ(cr.iPicHeight, c.createH);
        EXPECT_EQ(cr.iIntraPeriod, 10000);
        EXPECT_EQ(cr.bClosedGop, 1);
        EXPECT_EQ(cr.uiWppThreadNum, 2u);
        EXPECT_EQ(cr.eRCMode, 3);
        EXPECT_EQ(cr.iVbvBufSize, 8000);
        EXPECT_EQ(cr.fQpStep, 3.0f);
        EXPECT_EQ(cr.iInitQp, 29);
        EXPECT_EQ(cr.iMinQp, 12);
        EXPECT_EQ(cr.iMaxQp, 34);
        EXPECT_EQ(cr.iFrameRateNum, 30);
        EXPECT_EQ(cr.iFrameRateDen, 1);
        EXPECT_EQ(cr.iRdLevel, 3);
        EXPECT_EQ(cr.bRepeatHeaders, 1);
        // The library has to be given the adapter's own callbacks; their behaviour is tested on
        // its own in the SccCallbacks tests below.
        EXPECT_EQ(cr.pfAlloc, &Fun_AllocScc);
        EXPECT_EQ(cr.pfFree, &Fun_FreeScc);
        EXPECT_EQ(cr.pfLog, &Fun_LogScc);
        ASSERT_EQ(f.controls.size(), 1u);
        const H265E_CONTROL_PARAM& co = f.controls[0];
        EXPECT_EQ(co.iPicWidth, c.controlW);
        EXPECT_EQ(co.iPicHeight, c.controlH);
        EXPECT_EQ(co.iBitRate, 4000);
        EXPECT_EQ(co.iMaxBitRate, 20000);
        EXPECT_EQ(co.eRCMode, 3);
        EXPECT_EQ(co.iVbvBufSize, 8000);
        EXPECT_EQ(co.iInitQp, 29);
        EXPECT_EQ(co.bDFDisable, 0);
        EXPECT_EQ(co.bSAOLuma, 0);
        EXPECT_EQ(co.bSAOChroma, 0);

        std::vector<uint8_t> packet;
        ASSERT_EQ(Encode(enc, c.width, c.height, 0, &packet), CDC_OK);
        ASSERT_EQ(f.inputs.size(), 1u);
        const H265E_INPUT& in = f.inputs[0];
        // The planes lie in one I420 block of the even size, not of the rounded create size. For
        // 1366 x 766 luma takes 1046356 bytes and each chroma plane 683 x 383 = 261589, so U
        // starts at 1046356 and V at 1307945, which is luma * 5 / 4.
        const ptrdiff_t luma = ptrdiff_t{c.controlW} * c.controlH;
        EXPECT_EQ(in.uiType, 0u);
        EXPECT_EQ(in.eInputFormat, 1);
        EXPECT_EQ(in.iReserved1, 2);
        EXPECT_EQ(in.iStride[0], c.controlW);
        EXPECT_EQ(in.iStride[1], c.controlW / 2);
        EXPECT_EQ(in.iStride[2], c.controlW / 2);
        EXPECT_EQ(in.pucPlane[1] - in.pucPlane[0], luma);
        EXPECT_EQ(in.pucPlane[2] - in.pucPlane[0], luma * 5 / 4);
        EXPECT_EQ(in.iPlayerWindowsIdx[0], -1);  // no window system here
        for (int k = 1; k < H265E_MAX_PLAYER_WINDOWS; ++k) EXPECT_EQ(in.iPlayerWindowsIdx[k], 0);
        EXPECT_EQ(in.IsForegroundWindowMoving, 0);
        EXPECT_NE(f.streamAddressesIn[0], nullptr);
        // The 100 bytes of the fake's picture, behind the packet header.
        ASSERT_EQ(packet.size(), 105u);
        // The header is the type byte followed by the length as four little-endian bytes. A length
        // of 100 fits in the lowest of them, and 5 + 100 gives the 105 bytes checked above.
        EXPECT_EQ(packet[0], 0x20);
        EXPECT_EQ(packet[1], 100);
        DestroyAsEncoder(enc);
    }
}

// The frame kind alone does not decide whether a picture was skipped; the number of bytes does.
// Two replies of the same kind are queued, and the encoder takes them in order: the empty one must
// come back as CDC_ERR_NO_CHANGE, the one with seven bytes as an ordinary packet.
TEST_F(FakeEncoderTest, KindTenWithoutBytesIsNoChangeWithBytesItIsAPicture) {
    IEncode* enc = CreateAsEncoder(CDC_VER_SCC);
    ASSERT_EQ(enc->InitCodec(64, 48, 32), CDC_OK);
    fake::Encoder& f = fake::TheEncoder();
    f.replies.push_back({H265E_OK, H265E_FRAME_SKIP, {}, false});
    f.replies.push_back({H265E_OK, H265E_FRAME_SKIP, {1, 2, 3, 4, 5, 6, 7}, false});
    std::vector<uint8_t> pixels(64 * 48 * 4, 0);
    BmpData bmp{pixels.data(), 256, 64, 48, 32};
    std::vector<uint8_t> out(4096, 0xCC);
    uint32_t size = 4096;
    TraceCapture trace(3);
    EXPECT_EQ(enc->EncodeData(&bmp, 0, out.data(), &size, nullptr, nullptr, 0), CDC_ERR_NO_CHANGE);
    // The length is set to zero along with the no-change result, so a caller that looks only at
    // the size sends nothing.
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(out[0], 0xCC);  // nothing written
    EXPECT_TRUE(HasLine(trace, "[ZC_CD] CEncode265Scc::Encode, skip frame."));
    // The call before left size at 0, and the next one would read that as a packet with no room.
    size = 4096;
    ASSERT_EQ(enc->EncodeData(&bmp, 0, out.data(), &size, nullptr, nullptr, 0), CDC_OK);
    // Five header bytes and the seven of the stream.
    ASSERT_EQ(size, 12u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 12),
              (std::vector<uint8_t>{0x20, 7, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}));
    DestroyAsEncoder(enc);
}

// The adapter must not cut a stream at the size of its own buffer. Here the buffer has 64 * 48 =
// 3072 bytes and the stream 9216, so the packet comes to 9221 bytes with its header.
TEST_F(FakeEncoderTest, AStreamLongerThanTheStreamBufferGoesOutWhole) {
    IEncode* enc = CreateAsEncoder(CDC_VER_SCC);
    ASSERT_EQ(enc->InitCodec(64, 48, 32), CDC_OK);
    // The stream buffer holds 64 x 48 bytes; this picture has three times that.
    std::vector<uint8_t> big(64 * 48 * 3);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    fake::TheEncoder().replies.push_back({H265E_OK, H265E_FRAME_IDR, big, false});
    std::vector<uint8_t> packet;
    // The capacity is exactly the stream plus five header bytes, so this also checks that a packet
    // which just fits is accepted.
    ASSERT_EQ(Encode(enc, 64, 48, 0, &packet, uint32_t(big.size() + 5)), CDC_OK);
    ASSERT_EQ(packet.size(), big.size() + 5);
    EXPECT_EQ(std::vector<uint8_t>(packet.begin() + 5, packet.end()), big);
    DestroyAsEncoder(enc);
}

// Covers three ways a picture can fail: the library's failure code, a code the adapter has no
// special meaning for, and success with a length of 50 but no stream behind it. Each must give
// CDC_ERR_CODEC_FRAME, leave the output alone and turn the following picture into a key frame.
TEST_F(FakeEncoderTest, FailedPicturesSendNothingAndTheNextOneIsAKeyFrame) {
    const struct {
        const char* name;
        fake::EncoderReply reply;
    } cases[] = {
        {"library failure", {H265E_ERR_FAIL, H265E_FRAME_NONE, {}, false}},
        {"another library code", {7, H265E_FRAME_P, {9, 9}, false}},
        {"a length without a stream", {H265E_OK, H265E_FRAME_P, std::vector<uint8_t>(50, 1), true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Reset();
        IEncode* enc = CreateAsEncoder(CDC_VER_SCC);
        ASSERT_EQ(enc->InitCodec(64, 48, 32), CDC_OK);
        // Only the first picture gets a scripted reply. The second finds the queue empty and is
        // answered with the fake's default picture, which is why it succeeds.
        fake::TheEncoder().replies.push_back(c.reply);
        std::vector<uint8_t> pixels(64 * 48 * 4, 0);
        BmpData bmp{pixels.data(), 256, 64, 48, 32};
        std::vector<uint8_t> out(4096, 0xCC);
        uint32_t size = 4096;
        EXPECT_EQ(enc->EncodeData(&bmp, 0, out.data(), &size, nullptr, nullptr, 0), CDC_ERR_CODEC_FRAME);
        EXPECT_EQ(out[0], 0xCC);
        size = 4096;
        EXPECT_EQ(enc->EncodeData(&bmp, 0, out.data(), &size, nullptr, nullptr, 0), CDC_OK);
        ASSERT_EQ(fake::TheEncoder().inputs.size(), 2u);
        // Both calls passed 0 as the key argument, so the type of 1 comes from the adapter
        // remembering the failure, not from the caller.
        EXPECT_EQ(fake::TheEncoder().inputs[1].uiType, 1u);
        DestroyAsEncoder(enc);
    }
}

TEST_F(FakeEncoderTest, KeyFrameRequestsReachTheLibrary) {
    IEncode* enc = CreateAsEncoder(CDC_VER_SCC);
    ASSERT_EQ(enc->InitCodec(64, 48, 32), CDC_OK);
    std::vector<uint8_t> packet;
    // Every call here succeeds, so no key frame is forced by an earlier failure and the recorded
    // types reflect the caller's requests alone.
    for (int key : {0, 1, 0, 7, 0}) ASSERT_EQ(Encode(enc, 64, 48, key, &packet), CDC_OK);
    std::vector<uint32_t> types;
    for (const auto& in : fake::TheEncoder().inputs) types.push_back(in.uiType);
    // Any nonzero request is passed on as 1, as the 7 shows. A request lasts for one picture, and
    // the first picture is not marked by the adapter when the caller passes 0.
    EXPECT_EQ(types, (std::vector<uint32_t>{0, 1, 0, 1, 0}));
    DestroyAsEncoder(enc);
}

// Initialisation can stop at two points that need different cleanup. If creation fails there is no
// library handle, so nothing may be deleted; if control fails the handle already exists and has to
// be deleted exactly once. The caller sees CDC_ERR_CODEC_INIT in both cases.
TEST_F(FakeEncoderTest, CreationAndControlFailuresAreCodecInitFailures) {
    {
        fake::TheEncoder().failCreate = true;
        IEncode* enc = CreateAsEncoder(CDC_VER_SCC);
        TraceCapture trace(3);
        EXPECT_EQ(enc->InitCodec(64, 48, 32), CDC_ERR_CODEC_INIT);
        EXPECT_TRUE(HasLine(trace, "[ZC_CD] CEncode265Scc::InitVideoEncoder, H265E_Create failed, nRet = 0"));
        // The control call needs the handle that creation gives, so it must not be made after a
        // failed creation.
        EXPECT_TRUE(fake::TheEncoder().controls.empty());
        // The handle the library never gave is not deleted, and no failure is
        // reported for it when the encoder goes.
        auto* scc = dynamic_cast<CEncode265Scc*>(enc);
        // UinitVideoEncoder is not reached through the IEncode pointer here, so the test goes to
        // the concrete class to call it directly. The cast yields null if the factory returned
        // another class.
        ASSERT_NE(scc, nullptr);
        trace.Clear();
        // Called directly without a library encoder, it returns 3 and traces a failure.
        // Destruction must stay silent in the same state, so the trace is cleared between the two
        // checks.
        EXPECT_EQ(scc->UinitVideoEncoder(), 3);
        EXPECT_TRUE(HasLine(trace, "[ZC_CD] CEncode265Scc::UinitVideoEncoder, H265E delete failed"));
        trace.Clear();
        DestroyAsEncoder(enc);
        EXPECT_FALSE(HasLine(trace, "[ZC_CD] CEncode265Scc::UinitVideoEncoder"));
        EXPECT_EQ(fake::TheEncoder().deletes, 0);
    }
    fake::Reset();
    {
        fake::TheEncoder().controlResult = H265E_ERR_FAIL;
        IEncode* enc = CreateAsEncoder(CDC_VER_SCC);
        TraceCapture trace(3);
        EXPECT_EQ(enc->InitCodec(64, 48, 32), CDC_ERR_CODEC_INIT);
        EXPECT_TRUE(HasLine(trace, "[ZC_CD] CEncode265Scc::InitVideoEncoder, H265E init failed, error code = -1"));
        DestroyAsEncoder(enc);
        // Checked after destruction, so it covers the whole life of the encoder: the handle is
        // released once, neither leaked nor deleted twice.
        EXPECT_EQ(fake::TheEncoder().deletes, 1);
    }
}

// Each InitCodec builds a new library encoder, even when the size stays the same as in the third
// call. Three creations therefore go with two deletions before the encoder is destroyed, and the
// last instance goes with it.
TEST_F(FakeEncoderTest, ASecondInitCodecReleasesTheFirstLibraryEncoder) {
    IEncode* enc = CreateAsEncoder(CDC_VER_SCC);
    ASSERT_EQ(enc->InitCodec(64, 48, 32), CDC_OK);
    ASSERT_EQ(enc->InitCodec(128, 96, 32), CDC_OK);
    ASSERT_EQ(enc->InitCodec(128, 96, 32), CDC_OK);
    EXPECT_EQ(fake::TheEncoder().creates.size(), 3u);
    EXPECT_EQ(fake::TheEncoder().deletes, 2);
    // At most one instance at a time means that the old one is deleted before the new one is
    // created; creating first would bring this to 2.
    EXPECT_EQ(fake::TheEncoder().maxLive, 1);
    DestroyAsEncoder(enc);
    EXPECT_EQ(fake::TheEncoder().live, 0);
}

// A valid ZEL_PLAYER_RECT takes the place of the window system for every picture, while a
// malformed one is traced and then ignored. The variable has to be set before CreateAsEncoder,
// since the complaint is expected right after creation and before InitCodec.
TEST_F(FakeEncoderTest, ThePlayerRectangleOfTheEnvironmentReachesEveryPicture) {
    {
        ScopedEnv rect("ZEL_PLAYER_RECT", "100,50,740,530");
        IEncode* enc = CreateAsEncoder(CDC_VER_SCC);
        ASSERT_EQ(enc->InitCodec(1366, 766, 32), CDC_OK);
        std::vector<uint8_t> packet;
        ASSERT_EQ(Encode(enc, 1366, 766, 0, &packet), CDC_OK);
        ASSERT_EQ(Encode(enc, 1366, 766, 0, &packet), CDC_OK);
        for (const auto& in : fake::TheEncoder().inputs) {
            // Entry 0 holds 0 when there is a player rectangle and -1 when there is none, as the
            // second half of this test shows.
            EXPECT_EQ(in.iPlayerWindowsIdx[0], 0);
            EXPECT_EQ(in.stPlayerWindows[0].left, 100);
            EXPECT_EQ(in.stPlayerWindows[0].top, 50);
            EXPECT_EQ(in.stPlayerWindows[0].right, 740);
            EXPECT_EQ(in.stPlayerWindows[0].bottom, 530);
            // The rectangle is also handed over as the foreground window.
            EXPECT_EQ(in.stforegroundWindow.right, 740);
        }
        DestroyAsEncoder(enc);
    }
    fake::Reset();
    {
        ScopedEnv rect("ZEL_PLAYER_RECT", "100,50,740");
        TraceCapture trace(1);
        IEncode* enc = CreateAsEncoder(CDC_VER_SCC);
        EXPECT_TRUE(HasLine(trace, "[ZC_CD] PlayerWindow, ZEL_PLAYER_RECT is not left,top,right,bottom: 100,50,740"));
        ASSERT_EQ(enc->InitCodec(64, 48, 32), CDC_OK);
        std::vector<uint8_t> packet;
        ASSERT_EQ(Encode(enc, 64, 48, 0, &packet), CDC_OK);
        // Three numbers instead of four make the whole value invalid. No partial rectangle is
        // used, and encoding goes on as if the variable were not set.
        EXPECT_EQ(fake::TheEncoder().inputs[0].iPlayerWindowsIdx[0], -1);
        DestroyAsEncoder(enc);
    }
}

// Callbacks of the encoder library: the allocator's header, the log's levels.
void LogThrough(int32_t level, const char* format, ...) {
    // Fun_LogScc takes a va_list, as the library passes it, so the variable arguments have to be
    // packed here first. The channel 7 used below turns up in the expected texts.
    va_list args;
    va_start(args, format);
    Fun_LogScc(7, level, format, args);
    va_end(args);
}

// The sizes lie around the 16-byte alignment and a page, with 0 among them: unlike the decoder's
// allocator, this one returns a real block for it.
TEST(SccCallbacks, AllocationsAreSixteenByteAlignedWithPointerSizedHeaderWords) {
    for (uint32_t size : {0u, 1u, 15u, 16u, 100u, 4095u, 1u << 20}) {
        void* p = Fun_AllocScc(size);
        ASSERT_NE(p, nullptr) << size;
        const auto at = reinterpret_cast<uintptr_t>(p);
        EXPECT_EQ(at % 16, 0u) << size;
        const uintptr_t* header = static_cast<const uintptr_t*>(p);
        // The word below: the heap block, which starts no later than the two
        // header words and no earlier than the alignment allows.
        EXPECT_LE(header[-1], at - 2 * sizeof(uintptr_t)) << size;
        // With 8-byte words, a pointer of 0x1020 has its header at 0x1010 and 0x1018, so the heap
        // block must start between 0x1001 and 0x1010. Fun_FreeScc is given only the aligned
        // pointer, so the start of the block has to be recoverable from the header.
        EXPECT_GE(header[-1], at - 2 * sizeof(uintptr_t) - 15) << size;
        EXPECT_EQ(header[-2], size) << size;
        std::memset(p, 0xA5, size);  // all of it is ours (ASan sees any byte beyond)
        Fun_FreeScc(p);
    }
    // Freeing null must do nothing; there is no header in front of it to read.
    Fun_FreeScc(nullptr);
}

// Of the four messages only the first is traced, and at trace level 0. Levels 0 and 2 are dropped,
// and so is a level 1 message with a null format, which must not reach the formatter.
TEST(SccCallbacks, OnlyLevelOneMessagesAreTracedAsErrorsFormattedAndCut) {
    TraceCapture trace(3);
    LogThrough(1, "x265 refused %d x %d", 1366, 767);
    LogThrough(0, "level zero %d", 1);
    LogThrough(2, "a warning");
    LogThrough(1, nullptr);
    ASSERT_EQ(trace.lines().size(), 1u);
    EXPECT_EQ(trace.lines()[0].level, 0);
    EXPECT_EQ(trace.lines()[0].text, "[ZC_CD] CEncode265Scc::Fun_LogScc uChannelID: 7, pszMsg: x265 refused 1366 x 767");
    trace.Clear();
    const std::string longText(600, 'x');
    LogThrough(1, "%s", longText.c_str());
    ASSERT_EQ(trace.lines().size(), 1u);
    // The limit applies to the formatted message alone: 511 of its 600 characters remain, and the
    // prefix with the channel comes on top.
    EXPECT_EQ(trace.lines()[0].text, "[ZC_CD] CEncode265Scc::Fun_LogScc uChannelID: 7, pszMsg: " + std::string(511, 'x'));
}

#endif // ZEL_WITH_X265

TEST(SccCallbacks, DecoderAllocatorAndLog) {
    // A request for zero bytes yields null here, so the library gets no block that it would have
    // to free.
    EXPECT_EQ(Alloc_FunH265(3, 0), nullptr);
    void* p = Alloc_FunH265(3, 64);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0, 64);
    Free_FunH265(3, p);
    Free_FunH265(3, nullptr);
    TraceCapture trace(3);
    // A null message is dropped without a trace line.
    Log_FunH265(3, 1, nullptr);
    EXPECT_TRUE(trace.lines().empty());
    const char* msg = "libde265 warning";
    Log_FunH265(3, 1, msg);
    ASSERT_EQ(trace.lines().size(), 1u);
    EXPECT_EQ(trace.lines()[0].text.rfind("[ZC_CD] CDecoder265scc::Log_FunH265 uiChannelID = 3, pszMsg= ", 0), 0u);
}

// ---- the decoder ----

class FakeDecoderTest : public testing::Test {
protected:
    void SetUp() override { fake::Reset(); }
    void TearDown() override { fake::Reset(); }
};

namespace hb = zel::test::hevc;

// A key unit (VPS, SPS, PPS, one IDR slice) for a w x h screen.
std::vector<uint8_t> KeyUnit(uint32_t w = 64, uint32_t h = 48) {
    // The same parameter objects go into the parameter sets and into the slice, because the slice
    // is written to match them. The size must equal the one given to InitDecode, or the adapter
    // refuses the unit. The defaults fit the 64 x 48 decoders below.
    hb::SpsParams sps;
    sps.width = w;
    sps.height = h;
    const hb::PpsParams pps;
    return hb::Stream({hb::Vps(), hb::Sps(sps), hb::Pps(pps), hb::Slice({}, sps, pps)});
}

// A unit of one P slice after that key unit, naming the PPS of id `ppsId`.
std::vector<uint8_t> PUnit(uint32_t ppsId = 0) {
    // These sets only shape the slice and are not put in the unit, so it can be decoded only after
    // a key unit has supplied them. An id other than 0 names a PPS that KeyUnit() does not send.
    const hb::SpsParams sps;
    const hb::PpsParams pps;
    hb::SliceParams s;
    s.type = 1;  // TRAIL_R
    s.sliceType = 1;
    s.ppsId = ppsId;
    return hb::Stream({hb::Slice(s, sps, pps)});
}

// The packet our encoder sends: type 0x20, the bitstream's length, the
// bitstream; `type` and `lengthError` spoil the header.
std::vector<uint8_t> Packet(const std::vector<uint8_t>& bitstream, uint8_t type = 0x20, int64_t lengthError = 0) {
    // The sum is signed and 64 bits wide so that a negative error works: 300 bytes with -1 give
    // 299. Only the length field changes, the bytes behind it stay complete, so the header and the
    // real size of the packet disagree.
    const uint32_t n = static_cast<uint32_t>(int64_t(bitstream.size()) + lengthError);
    std::vector<uint8_t> packet(5 + bitstream.size());
    const uint8_t header[5] = {type, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    std::copy(std::begin(header), std::end(header), packet.begin());
    std::copy(bitstream.begin(), bitstream.end(), packet.begin() + 5);
    return packet;
}

// The pixel a uniform I420 picture of these values converts to.
std::vector<uint8_t> UniformPixel(uint8_t y, uint8_t u, uint8_t v) {
    // An 8 x 8 picture takes 96 bytes: 64 of Y, then 16 of U at offset 64 and 16 of V at offset
    // 80. The expected colour comes from the converter itself, so the tests check which samples
    // were used and not the colour arithmetic.
    const int w = 8, h = 8;
    std::vector<uint8_t> yuv(w * h * 3 / 2);
    std::memset(yuv.data(), y, w * h);
    std::memset(yuv.data() + w * h, u, w * h / 4);
    std::memset(yuv.data() + w * h * 5 / 4, v, w * h / 4);
    std::vector<uint8_t> rgb(w * h * 4);
    colorspace_convert_from_i420(yuv.data(), rgb.data(), h, w);
    // The fourth byte of the pixel is left out; callers compare three bytes per pixel.
    return {rgb[0], rgb[1], rgb[2]};
}

TEST_F(FakeDecoderTest, CreateRecordAndTheUnitHandedOver) {
    IDecode* dec = CreateAsDecoder(CDC_VER_SCC);
    ASSERT_EQ(dec->InitDecode(1366, 766, 0, 0, 32), CDC_OK);
    const fake::Decoder& f = fake::TheDecoder();
    ASSERT_EQ(f.creates.size(), 1u);
    const IKP265D_CREATE_PARAM& c = f.creates[0];
    EXPECT_EQ(c.uiChannelID, 0u);
    // The maximum size is rounded up from the screen size, 1366 x 766 to 1368 x 768, while the
    // bitmap below keeps the real one.
    EXPECT_EQ(c.iMaxWidth, 1368);
    EXPECT_EQ(c.iMaxHeight, 768);
    EXPECT_EQ(c.iMaxRefNum, 1);
    EXPECT_EQ(c.iMaxVPSNum, 1);
    EXPECT_EQ(c.iMaxSPSNum, 1);
    EXPECT_EQ(c.iMaxPPSNum, 1);
    EXPECT_EQ(c.uiBitDepth, 8u);
    EXPECT_EQ(c.eThreadType, 0);
    EXPECT_EQ(c.bLowDelay, 1);
    EXPECT_EQ(c.pfAlloc, &Alloc_FunH265);
    EXPECT_EQ(c.pfFree, &Free_FunH265);
    EXPECT_EQ(c.pfLog, &Log_FunH265);
    std::vector<uint8_t> pixels(1366 * 766 * 4);
    BmpData bmp{pixels.data(), 1366 * 4, 1366, 766, 32};
    const std::vector<uint8_t> key = KeyUnit(1366, 766);
    // A header other than our encoder's hands nothing over.
    const struct {
        const char* what;
        uint8_t type;
        int64_t lengthError;
    } headers[] = {{"type 0x21", 0x21, 0}, {"a length one short", 0x20, -1}, {"a length one over", 0x20, 1},
                   {"a length past the packet", 0x20, 0xffff}};
    // The length must equal the number of bytes behind the header exactly; one too few is refused
    // just like one too many. All these packets carry a good key unit, so only the header can be
    // the reason for the refusal.
    for (const auto& h : headers) {
        SCOPED_TRACE(h.what);
        const std::vector<uint8_t> packet = Packet(key, h.type, h.lengthError);
        EXPECT_EQ(dec->DecodeData(packet.data(), uint32_t(packet.size()), &bmp), CDC_ERR_CODEC_FRAME);
        EXPECT_TRUE(f.units.empty());
    }
    // The whole packet after its five header bytes.
    const std::vector<uint8_t> packet = Packet(key);
    // No reply is queued, so the fake returns no picture and the result is the same code as for a
    // refused header. The recorded unit is what shows that this packet got through.
    EXPECT_EQ(dec->DecodeData(packet.data(), uint32_t(packet.size()), &bmp), CDC_ERR_CODEC_FRAME);  // no picture
    ASSERT_EQ(f.units.size(), 1u);
    EXPECT_EQ(f.units[0], key);
    DestroyAsDecoder(dec);
}

// The packet always holds a good 64 x 48 key unit while the scripted picture claims other
// dimensions, so the adapter cannot rely on the two agreeing. Larger pictures are cropped to the
// screen, smaller ones fill its top left part, and strides too short for a row, a missing plane or
// a zero width are refused. A 3000 x 24 picture, for example, paints 64 x 24.
TEST_F(FakeDecoderTest, HostilePicturesAreCopiedOnlyWithinTheWorkBufferOrRefused) {
    const int W = 64, H = 48;
    // Painted areas end on 8 x 8 blocks, so that no block mixes the picture
    // with the zeros around it (the converter rebuilds such blocks' chroma).
    const struct Case {
        const char* name;
        fake::DecoderReply reply;
        int32_t result;
        int paintedW, paintedH;  // the picture's pixels in the caller's bitmap
    } cases[] = {
        {"exact", {IKP265D_OK, 64, 48, 64, 32, 120, 90, 160}, CDC_OK, 64, 48},
        {"padded strides", {IKP265D_OK, 64, 48, 128, 64, 120, 90, 160}, CDC_OK, 64, 48},
        // libde265 at 1352 wide: chroma rows 688 apart, not 1360 / 2.
        {"chroma stride not half the luma stride", {IKP265D_OK, 64, 48, 80, 48, 120, 90, 160}, CDC_OK, 64, 48},
        {"far larger than the screen", {IKP265D_OK, 5000, 4000, 5000, 2500, 120, 90, 160}, CDC_OK, 64, 48},
        {"wider only", {IKP265D_OK, 3000, 24, 3000, 1500, 120, 90, 160}, CDC_OK, 64, 24},
        {"smaller", {IKP265D_OK, 32, 24, 32, 16, 120, 90, 160}, CDC_OK, 32, 24},
        {"huge stride", {IKP265D_OK, 64, 8, 1u << 20, 1u << 19, 120, 90, 160}, CDC_OK, 64, 8},
        {"luma stride below the width", {IKP265D_OK, 64, 48, 32, 32, 120, 90, 160}, CDC_ERR_CODEC_FRAME, 0, 0},
        {"chroma stride below its width", {IKP265D_OK, 64, 48, 64, 16, 120, 90, 160}, CDC_ERR_CODEC_FRAME, 0, 0},
        {"a plane missing", {IKP265D_OK, 64, 48, 64, 32, 120, 90, 160, true}, CDC_ERR_CODEC_FRAME, 0, 0},
        {"no width", {IKP265D_OK, 0, 48, 64, 32, 120, 90, 160}, CDC_ERR_CODEC_FRAME, 0, 0},
        {"library failure", {IKP265D_ERR_STREAM}, CDC_ERR_CODEC_FRAME, 0, 0},
    };
    const std::vector<uint8_t> expected = UniformPixel(120, 90, 160);
    const std::vector<uint8_t> untouched = UniformPixel(0, 0, 0);  // what InitDecode's zeros convert to
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Reset();
        IDecode* dec = CreateAsDecoder(CDC_VER_SCC);
        ASSERT_EQ(dec->InitDecode(W, H, 0, 0, 32), CDC_OK);
        fake::TheDecoder().replies.push_back(c.reply);
        // The filler differs from both expected colours, which separates pixels that were never
        // written from those converted out of the zeroed work buffer.
        std::vector<uint8_t> pixels(W * H * 4, 0x77);
        BmpData bmp{pixels.data(), W * 4, W, H, 32};
        const std::vector<uint8_t> packet = Packet(KeyUnit(W, H));
        ASSERT_EQ(dec->DecodeData(packet.data(), uint32_t(packet.size()), &bmp), c.result);
        // The unit reached the library in every case, so a refusal here is about the returned
        // picture and not about the bitstream.
        ASSERT_EQ(fake::TheDecoder().units.size(), 1u);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint8_t* p = &pixels[(size_t(y) * W + x) * 4];
                const bool painted = x < c.paintedW && y < c.paintedH;
                if (c.result != CDC_OK) {
                    ASSERT_EQ(p[0], 0x77) << x << "," << y;  // the caller's bitmap is not touched
                } else {
                    // On success the whole screen is converted, not only the part the picture
                    // covers, so pixels outside it show the converted zeros and not the filler.
                    const std::vector<uint8_t>& want = painted ? expected : untouched;
                    ASSERT_EQ(std::vector<uint8_t>(p, p + 3), want) << x << "," << y;
                }
            }
        DestroyAsDecoder(dec);
    }
}

// The check stands before the library: a unit it refuses is never handed
// over, and once the library has failed on a unit the check accepted, P units
// wait for the next key unit, since the library's reference pictures are no
// longer the sender's.
TEST_F(FakeDecoderTest, RefusedUnitsNeverReachTheLibraryAndAFailureWaitsForTheNextKeyUnit) {
    // How the scripted library answers a unit that reaches it.
    enum class Answer { kRefused /* must not reach it */, kPicture, kFailure };
    // One packet and what should become of it. The last two members have defaults, so most steps
    // give only the bitstream and the answer.
    struct Step {
        std::vector<uint8_t> bitstream;
        Answer answer;
        uint8_t type = 0x20;      // of the packet header
        int64_t lengthError = 0;  // added to the length the header gives
    };
    const std::vector<uint8_t> key = KeyUnit(), p = PUnit();
    std::vector<uint8_t> lookalike = {0, 0, 0, 1, 0x40, 0x01, 0x0c, 0x01};  // a VPS header and no VPS
    // The filler has no zero bytes and so no further start code: the unit stays a single one that
    // begins like a VPS.
    lookalike.resize(40, 0x11);
    const struct Row {
        const char* what;
        std::vector<Step> steps;
    } rows[] = {
        {"a P unit first", {{p, Answer::kRefused}, {key, Answer::kPicture}, {p, Answer::kPicture}}},
        {"bytes that only look like a key unit", {{lookalike, Answer::kRefused}, {key, Answer::kPicture}}},
        {"a key unit of another screen size",
         {{KeyUnit(128, 48), Answer::kRefused}, {p, Answer::kRefused}, {key, Answer::kPicture}}},
        {"a refusal between P units",
         {{key, Answer::kPicture},
          {p, Answer::kPicture},
          {PUnit(5), Answer::kRefused},  // an unknown PPS
          {p, Answer::kRefused},
          {key, Answer::kPicture},
          {p, Answer::kPicture}}},
        {"the library fails on the key unit",
         {{key, Answer::kFailure}, {p, Answer::kRefused}, {key, Answer::kPicture}, {p, Answer::kPicture}}},
        {"the library fails on a P unit",
         {{key, Answer::kPicture},
          {p, Answer::kFailure},
          {p, Answer::kRefused},
          {key, Answer::kPicture},
          {p, Answer::kPicture}}},
        {"the library fails on two key units in a row",
         {{key, Answer::kFailure}, {key, Answer::kFailure}, {p, Answer::kRefused}, {key, Answer::kPicture}}},
        {"packet headers not of our encoder",
         {{key, Answer::kRefused, 0x21},
          {key, Answer::kRefused, 0x20, 1},
          {key, Answer::kRefused, 0x20, -1},
          {key, Answer::kPicture}}},
        {"a packet lost to its header is a lost reference",
         {{key, Answer::kPicture}, {p, Answer::kRefused, 0x21}, {p, Answer::kRefused}, {key, Answer::kPicture}}},
    };
    const int W = 64, H = 48;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts with a new decoder that has seen no key unit, so the steps of a row
        // depend only on one another.
        fake::Reset();
        IDecode* dec = CreateAsDecoder(CDC_VER_SCC);
        ASSERT_EQ(dec->InitDecode(W, H, 0, 0, 32), CDC_OK);
        fake::Decoder& lib = fake::TheDecoder();
        std::vector<uint8_t> pixels(W * H * 4);
        BmpData bmp{pixels.data(), W * 4, W, H, 32};
        for (size_t k = 0; k < row.steps.size(); ++k) {
            const Step& step = row.steps[k];
            SCOPED_TRACE("step " + std::to_string(k));
            // An answer only for a unit that should reach the library; a call
            // the adapter should not make gets the default "no picture".
            lib.replies.clear();
            if (step.answer == Answer::kPicture) lib.replies.push_back({IKP265D_OK, 64, 48, 64, 32, 120, 90, 160});
            if (step.answer == Answer::kFailure) lib.replies.push_back({IKP265D_ERR_STREAM});
            // Units pile up over the steps of a row, so each step counts from where the last one
            // ended.
            const size_t before = lib.units.size();
            // Restored before every step, otherwise the picture of an earlier step would look like
            // a change made by this one.
            std::memset(pixels.data(), 0x77, pixels.size());
            const std::vector<uint8_t> packet = Packet(step.bitstream, step.type, step.lengthError);
            // A refusal and a library failure give the caller the same code. The unit count below
            // tells them apart: 0 more for a refusal, 1 more for a failure.
            EXPECT_EQ(dec->DecodeData(packet.data(), uint32_t(packet.size()), &bmp),
                      step.answer == Answer::kPicture ? CDC_OK : CDC_ERR_CODEC_FRAME);
            ASSERT_EQ(lib.units.size() - before, step.answer == Answer::kRefused ? 0u : 1u);
            // The caller's bitmap changes only with a picture.
            EXPECT_EQ(pixels[0] == 0x77, step.answer != Answer::kPicture);
            if (step.answer != Answer::kRefused) {
                // The library must get the bitstream without the five header bytes and otherwise
                // unchanged. A refused step is left out because the list may still be empty then.
                EXPECT_EQ(lib.units.back(), step.bitstream);
            }
        }
        DestroyAsDecoder(dec);
    }
}

TEST_F(FakeDecoderTest, ASecondInitDecodeReleasesTheFirstInstance) {
    IDecode* dec = CreateAsDecoder(CDC_VER_SCC);
    ASSERT_EQ(dec->InitDecode(64, 48, 0, 0, 32), CDC_OK);
    ASSERT_EQ(dec->InitDecode(128, 96, 0, 0, 32), CDC_OK);
    EXPECT_EQ(fake::TheDecoder().creates.size(), 2u);
    EXPECT_EQ(fake::TheDecoder().deletes, 1);
    // Two creations and one deletion leave only the 128 x 96 instance, which goes when the decoder
    // is destroyed.
    EXPECT_EQ(fake::TheDecoder().live, 1);
    DestroyAsDecoder(dec);
    EXPECT_EQ(fake::TheDecoder().live, 0);
}

// One code has a message of its own: 0xF0402000, which is -264232960 as a signed 32-bit number, is
// reported as a failed allocation. The other code gets the general creation message. The caller
// sees CDC_ERR_CODEC_INIT for both, so only the trace tells them apart.
TEST_F(FakeDecoderTest, CreationFailuresAreTracedByTheirCode) {
    const struct {
        int32_t code;
        const char* trace;
    } cases[] = {{static_cast<int32_t>(0xF0402000u), "[ZC_CD] CH265Decoder::Init, malloc failed, ret = -264232960"},
                 {IKP265D_ERR_PARAM, "[ZC_CD] CH265Decoder::Init, IKP265D_Create failed, ret = -264237056"}};
    for (const auto& c : cases) {
        fake::Reset();
        fake::TheDecoder().createResult = c.code;
        IDecode* dec = CreateAsDecoder(CDC_VER_SCC);
        TraceCapture trace(0);
        EXPECT_EQ(dec->InitDecode(64, 48, 0, 0, 32), CDC_ERR_CODEC_INIT);
        EXPECT_TRUE(HasLine(trace, c.trace)) << c.trace;
        // A decoder whose creation failed must not report itself as initialised, and destroying it
        // afterwards has to work.
        EXPECT_EQ(dec->IsInitialized(), 0);
        DestroyAsDecoder(dec);
    }
}

} // namespace
