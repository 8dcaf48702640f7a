// The x265 encoder layer: one access unit per picture, IDRs with parameter sets, skipped pictures, the size it codes, its log.
#include "tests/h265/layer_support.h"

#if ZEL_WITH_X265

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

using zel::test::I420;
using zel::test::ScreenContent;

// One open encoder of the layer.
class Layer {
public:
    // Creating the encoder and setting its parameters are two separate calls. The second runs only
    // when the first gave a handle; otherwise m_control records a failure, so ok() covers both
    // steps.
    Layer(int width, int height, int threads = 2) {
        H265E_CREATE_PARAM p = zel::test::CreateRecord(width, height);
        p.uiWppThreadNum = static_cast<uint32_t>(threads);
        m_h = H265E_Create(&p);
        H265E_CONTROL_PARAM c = zel::test::ControlRecord(width, height);
        m_control = m_h ? H265E_Control(m_h, H265E_CTRL_SET_PARAM, &c, nullptr) : H265E_ERR_FAIL;
    }
    ~Layer() { H265E_Delete(m_h); }
    bool ok() const { return m_h != nullptr && m_control == H265E_OK; }
    H265E_HANDLE handle() const { return m_h; }

    // Encodes the picture; the stream is copied out.
    int32_t Encode(I420& pic, bool key, H265E_OUTPUT* out, std::vector<uint8_t>* stream,
                   const H265E_RECT* player = nullptr) {
        // Zeroing the record gives a defined value to the fields not set below.
        H265E_INPUT in{};
        // 1 asks for a key picture, 0 leaves the choice to the encoder, which still makes the
        // first picture of a stream an IDR.
        in.uiType = key ? 1 : 0;
        in.eInputFormat = 1;
        in.iStride[0] = pic.width;
        // 4:2:0 chroma planes are half as wide as luma, so a width of 1366 gives strides of 1366,
        // 683 and 683. The width has to be even for this to hold.
        in.iStride[1] = in.iStride[2] = pic.width / 2;
        in.pucPlane[0] = pic.y();
        in.pucPlane[1] = pic.u();
        in.pucPlane[2] = pic.v();
        // 0 is a real index, pointing at stPlayerWindows[0], so a picture without a player
        // rectangle has to say -1; the zeroed record alone would not say that.
        in.iPlayerWindowsIdx[0] = player ? 0 : -1;
        if (player) in.stPlayerWindows[0] = *player;
        // Callers pass an uninitialised record. Clearing it means that a call that sets no output
        // leaves a null stream of length 0, and the copy below then yields an empty vector.
        std::memset(out, 0, sizeof(*out));
        const int32_t r = H265E_Process(m_h, &in, out);
        // The copy is made whatever the result was, before the handle is used again, so tests can
        // keep the bytes without relying on the encoder's buffer.
        stream->assign(out->pucStream, out->pucStream + out->uiStreamLen);
        return r;
    }

private:
    H265E_HANDLE m_h = nullptr;
    int32_t m_control = H265E_ERR_FAIL;
};

// Reads the format from the SPS in an access unit. With several SPS units the last one decides.
// Without a readable one the failure is recorded but the test goes on, so this suits only units
// that begin with a key picture.
zel::hevc::SpsFormat SpsOf(const std::vector<uint8_t>& au) {
    zel::hevc::SpsFormat f{};
    bool found = false;
    zel::hevc::ForEachNal(au.data(), au.size(), [&](const zel::hevc::NalUnit& n) {
        if (n.type == zel::hevc::kNalSps) found = zel::hevc::ParseSps(n, &f);
    });
    EXPECT_TRUE(found) << "no readable SPS";
    return f;
}

// Pictures 0 and 5 must be IDRs: the first without being asked for, the other on request. The
// request falls mid-stream, so ordinary pictures are checked on both sides of it, 1 to 4 and 6 to
// 7.
TEST(EncoderLayer, KeyPicturesAreIdrsWithTheirParameterSetsAndTheRestOneUnitEach) {
    ScreenContent screen(640, 360);
    Layer enc(640, 360);
    ASSERT_TRUE(enc.ok());
    H265E_OUTPUT out;
    std::vector<uint8_t> au;
    for (int i = 0; i < 8; ++i) {
        // The screen has to move before each picture; an unchanged one would be skipped with no
        // bytes and fail the length check below.
        screen.Step(i % 2 ? ScreenContent::Activity::kScrolling : ScreenContent::Activity::kVideo);
        I420 pic = zel::test::ToI420(screen, 640, 360);
        const bool key = i == 5;
        ASSERT_EQ(enc.Encode(pic, key, &out, &au), H265E_OK) << "picture " << i;
        ASSERT_GT(out.uiStreamLen, 0u);
        const std::vector<int> types = zel::test::NalTypes(au.data(), au.size());
        if (i == 0 || key) {
            EXPECT_EQ(out.eFrameType, H265E_FRAME_IDR) << "picture " << i;
            // A fatal check, because the lines below index the first four entries.
            ASSERT_GE(types.size(), 4u);
            EXPECT_EQ(types[0], 32);  // VPS
            EXPECT_EQ(types[1], 33);  // SPS
            EXPECT_EQ(types[2], 34);  // PPS
            // 19 and 20 are the two IDR slice types of HEVC, IDR_W_RADL and IDR_N_LP; either is
            // accepted.
            EXPECT_TRUE(types[3] == 19 || types[3] == 20) << "slice type " << types[3];
        } else {
            EXPECT_EQ(out.eFrameType, H265E_FRAME_P) << "picture " << i;
            ASSERT_EQ(types.size(), 1u) << "picture " << i;  // one slice, no SEI
            EXPECT_EQ(types[0], 1);                           // TRAIL_R
        }
    }
}

// The coded width must be a multiple of 8 while the visible size stays the picture's own. 1366 is
// not such a multiple and needs at least 1368 coded columns, 2 of them cropped; 1352 x 760 already
// fits and covers the case with nothing to crop.
TEST(EncoderLayer, StreamCarriesThePicturesOwnEvenSizeThroughAConformanceWindow) {
    struct Case {
        int width, height;
    } cases[] = {{1366, 766}, {1366, 768}, {1364, 766}, {1352, 760}, {642, 362}};
    for (const auto& c : cases) {
        ScreenContent screen(c.width, c.height);
        Layer enc(c.width, c.height);
        ASSERT_TRUE(enc.ok()) << c.width << "x" << c.height;
        I420 pic = zel::test::ToI420(screen, c.width, c.height);
        H265E_OUTPUT out;
        std::vector<uint8_t> au;
        ASSERT_EQ(enc.Encode(pic, false, &out, &au), H265E_OK);
        // No key was asked for, yet the SPS is there because the first picture of a new encoder is
        // an IDR.
        const zel::hevc::SpsFormat f = SpsOf(au);
        EXPECT_EQ(f.visibleWidth, uint32_t(c.width));
        EXPECT_EQ(f.visibleHeight, uint32_t(c.height));
        EXPECT_EQ(f.codedWidth % 8, 0u);
        // chroma_format_idc 1 is 4:2:0, matching the half-width chroma planes that Encode passes.
        EXPECT_EQ(f.chromaFormat, 1u);
        EXPECT_EQ(f.bitDepthLuma, 8u);
    }
}

// The same buffer is passed in every call and edited in place, so a change can be told only from
// the samples, not from the address.
TEST(EncoderLayer, AnUnchangedPictureIsSkippedWithoutBytesUnlessAKeyIsAsked) {
    ScreenContent screen(320, 192);
    Layer enc(320, 192);
    ASSERT_TRUE(enc.ok());
    I420 pic = zel::test::ToI420(screen, 320, 192);
    H265E_OUTPUT out;
    std::vector<uint8_t> au;
    ASSERT_EQ(enc.Encode(pic, false, &out, &au), H265E_OK);
    EXPECT_EQ(out.eFrameType, H265E_FRAME_IDR);

    // A skip is not an error: the call returns OK, and the frame type and zero length tell the
    // caller that there is nothing to send.
    ASSERT_EQ(enc.Encode(pic, false, &out, &au), H265E_OK);
    EXPECT_EQ(out.eFrameType, H265E_FRAME_SKIP);
    EXPECT_EQ(out.uiStreamLen, 0u);

    // One changed sample anywhere, in any plane, is a change.
    const size_t probes[] = {0, pic.data.size() / 3, size_t(320) * 192 + 7, pic.data.size() - 1};
    // At 320 x 192 with tightly packed planes the probes are samples 0 and 30720 in luma, 61447 in
    // the first chroma plane and 92159, the last sample of the second.
    for (size_t at : probes) {
        // Flipping one bit changes the value by 16 whatever it was. The edit is not undone, so
        // each round starts from the picture the previous one left.
        pic.data[at] ^= 0x10;
        ASSERT_EQ(enc.Encode(pic, false, &out, &au), H265E_OK);
        EXPECT_EQ(out.eFrameType, H265E_FRAME_P) << "sample " << at;
        EXPECT_GT(out.uiStreamLen, 0u);
        // The repeat shows that the comparison is with the picture coded last, not with the first
        // one of the stream.
        ASSERT_EQ(enc.Encode(pic, false, &out, &au), H265E_OK);
        EXPECT_EQ(out.eFrameType, H265E_FRAME_SKIP) << "repeat of sample " << at;
    }

    // Asked for a key picture, an unchanged one is coded all the same.
    ASSERT_EQ(enc.Encode(pic, true, &out, &au), H265E_OK);
    EXPECT_EQ(out.eFrameType, H265E_FRAME_IDR);
    EXPECT_GT(out.uiStreamLen, 0u);
}

TEST(EncoderLayer, ANearlyStillScreenStaysAboveTheQpFloor) {
    // A caret blinking over still text: without a floor the quality mode
    // refines the picture down to QP 13, costing kilobytes per blink.
    ScreenContent screen(640, 360);
    Layer enc(640, 360);
    ASSERT_TRUE(enc.ok());
    H265E_OUTPUT out;
    std::vector<uint8_t> au;
    size_t lateBytes = 0;
    for (int i = 0; i < 40; ++i) {
        screen.Step(ScreenContent::Activity::kCaret);
        I420 pic = zel::test::ToI420(screen, 640, 360);
        ASSERT_EQ(enc.Encode(pic, false, &out, &au), H265E_OK);
        // The first picture is the IDR and is left out; the floor is checked on the pictures that
        // follow it.
        if (i > 0) {
            // 29 is the QP of the control record, as the refusal test's log message also shows;
            // the floor lies 9 below it, at 20.
            EXPECT_GE(out.iAvgQp, 29 - 9) << "picture " << i;
        }
        // Pictures 30 to 39 are summed, once the quality has had time to settle. That makes ten,
        // hence the division by 10 below.
        if (i >= 30) lateBytes += out.uiStreamLen;
    }
    EXPECT_LT(lateBytes / 10, 2000u) << "a blink costs " << lateBytes / 10 << " bytes";
}

TEST(EncoderLayer, PlayerRectangleMovesBitsFromTheVideoToTheText) {
    // A video playing beside text that scrolls now and then: with the player's
    // rectangle the text comes out sharper, and pictures in which only the
    // video moves cost fewer bytes, paid for by the video.
    const int w = 640, h = 360, frames = 16;
    // text and video hold the mean luma PSNR in dB of their areas over the run.
    struct Result {
        size_t bytes = 0;  // of the pictures in which only the video moved
        double text = 0, video = 0;
    };
    // Both runs build a fresh screen, encoder and decoder from the same settings, so the hint is
    // the only difference between them. The checks inside are EXPECTs because gtest's fatal
    // ASSERTs need a function returning void.
    auto run = [&](bool hint) {
        Result r;
        ScreenContent screen(w, h);
        Layer enc(w, h);
        IKP265D_CREATE_PARAM dp = zel::test::DecoderRecord(w, h);
        IKP265D_HANDLE dec = nullptr;
        EXPECT_EQ(IKP265D_Create(&dec, &dp), IKP265D_OK);
        const zel::test::Area v = screen.video(), e = screen.editor();
        const H265E_RECT player{v.left, v.top, v.right, v.bottom};
        for (int i = 0; i < frames; ++i) {
            screen.Step(ScreenContent::Activity::kVideo);
            // Pictures 0, 4, 8 and 12 scroll, which leaves 12 of the 16 in the byte count. The
            // costly IDR at picture 0 is among those left out.
            const bool scroll = i % 4 == 0;
            if (scroll) screen.Step(ScreenContent::Activity::kScrolling);
            I420 pic = zel::test::ToI420(screen, w, h);
            H265E_OUTPUT out;
            std::vector<uint8_t> au;
            EXPECT_EQ(enc.Encode(pic, false, &out, &au, hint ? &player : nullptr), H265E_OK);
            if (!scroll) r.bytes += au.size();
            IKP265D_INARGS in{au.data(), uint32_t(au.size()), 0, 0, 1, 0};
            IKP265D_OUTARGS o{};
            EXPECT_EQ(IKP265D_DecodeAU(dec, &in, &o), IKP265D_OK);
            EXPECT_EQ(o.uiPicCount, 1u);
            // Without a picture there are no output planes to read, so the run stops here.
            if (o.uiPicCount != 1) break;
            // The area starts at top * stride + left in both pictures, but the source rows are w
            // apart and the decoder's are uiYStride apart; mixing the two would compare different
            // places.
            r.text += zel::test::PsnrPlane(pic.y() + size_t(e.top) * w + e.left, w,
                                           o.pucOutYUV[0] + size_t(e.top) * o.uiYStride + e.left, o.uiYStride,
                                           e.width(), e.height()) / frames;
            r.video += zel::test::PsnrPlane(pic.y() + size_t(v.top) * w + v.left, w,
                                            o.pucOutYUV[0] + size_t(v.top) * o.uiYStride + v.left, o.uiYStride,
                                            v.width(), v.height()) / frames;
        }
        IKP265D_Delete(dec);
        return r;
    };
    const Result plain = run(false), hinted = run(true);
    // All six figures go into each failure message, since one of them alone does not show the
    // trade between text, video and bytes.
    const std::string figures = "bytes " + std::to_string(plain.bytes) + " -> " + std::to_string(hinted.bytes) +
                                ", text " + std::to_string(plain.text) + " -> " + std::to_string(hinted.text) +
                                " dB, video " + std::to_string(plain.video) + " -> " + std::to_string(hinted.video) +
                                " dB";
    EXPECT_LT(hinted.bytes, plain.bytes) << figures;
    EXPECT_GT(hinted.text, plain.text + 1.0) << figures;
    EXPECT_LT(hinted.video, plain.video) << figures;
}

TEST(EncoderLayer, RefusalsAreReportedThroughTheLogAndNothingReachesStderr) {
    // Messages left by earlier tests could otherwise satisfy the LogContains checks at the end.
    zel::test::ClearLog();
    zel::test::StderrCapture err;
    {
        // Larger than created, odd, and a create record without allocator.
        H265E_CREATE_PARAM p = zel::test::CreateRecord(320, 192);
        H265E_HANDLE h = H265E_Create(&p);
        ASSERT_NE(h, nullptr);
        H265E_CONTROL_PARAM c = zel::test::ControlRecord(640, 192);
        EXPECT_EQ(H265E_Control(h, H265E_CTRL_SET_PARAM, &c, nullptr), H265E_ERR_FAIL);
        c = zel::test::ControlRecord(320, 191);
        EXPECT_EQ(H265E_Control(h, H265E_CTRL_SET_PARAM, &c, nullptr), H265E_ERR_FAIL);
        c = zel::test::ControlRecord(320, 192);
        c.iMinQp = 40;  // above the maximum
        EXPECT_EQ(H265E_Control(h, H265E_CTRL_SET_PARAM, &c, nullptr), H265E_ERR_FAIL);
        // Left zeroed on purpose: the input format is 0 and there are no planes.
        H265E_INPUT in{};
        H265E_OUTPUT out{};
        EXPECT_EQ(H265E_Process(h, &in, &out), H265E_ERR_FAIL);  // no open encoder after the refusals
        // A good record opens it again; x265's own chatter stays silent.
        c = zel::test::ControlRecord(320, 192);
        EXPECT_EQ(H265E_Control(h, H265E_CTRL_SET_PARAM, &c, nullptr), H265E_OK);
        // The same input fails again, now for another reason: the encoder is open, so the record
        // itself is examined and the log names input format 0.
        EXPECT_EQ(H265E_Process(h, &in, &out), H265E_ERR_FAIL);  // a record without planes
        H265E_Delete(h);
        p.pfAlloc = nullptr;
        EXPECT_EQ(H265E_Create(&p), nullptr);
    }
    EXPECT_EQ(err.Text(), "");
    EXPECT_TRUE(zel::test::LogContains("larger than the 320 x 192 created"));
    EXPECT_TRUE(zel::test::LogContains("QP 29 with range 40 to 34"));
    EXPECT_TRUE(zel::test::LogContains("no open encoder"));
    EXPECT_TRUE(zel::test::LogContains("input format 0"));
    EXPECT_TRUE(zel::test::LogContains("no allocation or release callback"));
}

TEST(EncoderLayer, TwoEncodersOnTwoThreadsGiveWhatEachGivesAlone) {
    // A failed picture gives an empty result. The return spells out the vector type because a
    // lambda's returns must all deduce the same one.
    auto session = [](int seed) {
        ScreenContent screen(480, 272, uint32_t(seed));
        Layer enc(480, 272);
        std::vector<uint8_t> all;
        for (int i = 0; i < 6; ++i) {
            screen.Step(i % 2 ? ScreenContent::Activity::kScrolling : ScreenContent::Activity::kVideo);
            I420 pic = zel::test::ToI420(screen, 480, 272);
            H265E_OUTPUT out;
            std::vector<uint8_t> au;
            if (enc.Encode(pic, false, &out, &au) != H265E_OK) return std::vector<uint8_t>();
            all.insert(all.end(), au.begin(), au.end());
        }
        return all;
    };
    const std::vector<uint8_t> soloA = session(1), soloB = session(2);
    // Two failed sessions would both be empty and compare equal, so the solo run must have
    // produced something first.
    ASSERT_FALSE(soloA.empty());
    std::vector<uint8_t> a, b;
    // Each thread writes its own vector, and the main thread reads them after the joins, so the
    // test needs no lock.
    std::thread ta([&] { a = session(1); });
    std::thread tb([&] { b = session(2); });
    ta.join();
    tb.join();
    EXPECT_EQ(a, soloA);
    EXPECT_EQ(b, soloB);
}

TEST(EncoderLayer, VersionNamesX265) {
    H265E_VERSION v;
    ASSERT_EQ(H265E_GetVersion(&v), H265E_OK);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(std::string(v.cVersionChar).rfind("x265 ", 0), 0u) << v.cVersionChar;
    EXPECT_GT(v.uiCompileVersion, 0u);
    EXPECT_GT(std::strlen(v.cReleaseTime), 0u);
}

} // namespace

#endif // ZEL_WITH_X265
