// The H.264 family through the factories with the real codec: sessions, key frames, size changes, two at once, bad packets.
#if ZEL_HAVE_H264

#include "api/ascodec.h"
#include "tests/support/trace_capture.h"
#include "tests/video/desktop_sequence.h"
#include "tests/video/h264_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using zel::test::DesktopSequence;
using zel::test::ListNals;
using zel::test::NalTypes;
using zel::test::PsnrRgb;
using zel::test::ReferenceViewer;
using zel::test::TraceCapture;

// Tests compare these lists with the whole NalTypes result, so a packet with an extra unit or
// another order fails too.
const std::vector<int> kKeyUnits = {7, 8, 5};  // SPS, PPS, IDR slice
const std::vector<int> kDeltaUnits = {1};      // one non-IDR slice

// Owns one encoder from construction to destruction. Copying is deleted because two copies would
// destroy the same encoder. InitCodec is left to the test, which calls it on enc before the first
// Encode and again for a new size.
struct Sender {
    IEncode* enc = CreateAsEncoder(CDC_VER_H264);
    ~Sender() { DestroyAsEncoder(enc); }
    Sender() = default;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // One packet, or empty with the result in *rc.
    std::vector<uint8_t> Encode(BmpData bmp, bool key, int32_t* rc = nullptr, uint32_t capacity = 8u << 20) {
        // size works both ways: it goes in as the buffer's capacity and comes back as the packet's
        // length.
        std::vector<uint8_t> out(capacity);
        uint32_t size = capacity;
        const int32_t ret = enc->EncodeData(&bmp, key ? 1 : 0, out.data(), &size, nullptr, nullptr, 80);
        if (rc) *rc = ret;
        if (ret != CDC_OK) {
            // A parameter error must leave size as it was passed in, while other failures must set
            // it to 0. The caller gets an empty vector either way, so rc is what tells the
            // failures apart.
            EXPECT_EQ(size, ret == CDC_ERR_PARAM ? capacity : 0u);
            return {};
        }
        // Cuts the buffer down to what was written, so that packet.size() and packet comparisons
        // cover the packet alone.
        out.resize(size);
        return out;
    }
};

// Owns one decoder and the bitmap it draws into. Decode builds its BmpData from w, h and pixels on
// each call, so a test that changes the size has to update all three together and call InitDecode
// again.
struct Viewer {
    IDecode* dec = CreateAsDecoder(CDC_VER_H264);
    uint32_t w, h;
    std::vector<uint8_t> pixels;
    // The 0xEE fill lets a test prove that a refused packet wrote nothing: the buffer must still
    // equal a vector of 0xEE.
    Viewer(uint32_t width, uint32_t height) : w(width), h(height), pixels(size_t{width} * 4 * height, 0xEE) {
        EXPECT_EQ(dec->InitDecode(width, height, width, height, 32), CDC_OK);
    }
    ~Viewer() { DestroyAsDecoder(dec); }
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;
    int32_t Decode(const std::vector<uint8_t>& packet) {
        // Rows are packed without padding, so the stride is w * 4 and pixels must hold w * 4 * h
        // bytes.
        BmpData bmp{pixels.data(), w * 4, w, h, 32};
        return dec->DecodeData(packet.data(), static_cast<uint32_t>(packet.size()), &bmp);
    }
};

// Every packet: type 0x20, its length, then whole NAL units with 4-byte start codes.
void ExpectWellFormed(const std::vector<uint8_t>& packet) {
    // The header reads below need these 5 bytes. A failed ASSERT leaves this helper only; the
    // calling test goes on.
    ASSERT_GE(packet.size(), 5u);
    EXPECT_EQ(packet[0], 0x20);
    uint32_t n;
    // The length starts at offset 1, which is not aligned for a uint32_t, hence memcpy. It leaves
    // out the header: a packet of 105 bytes carries 100.
    std::memcpy(&n, &packet[1], 4);
    EXPECT_EQ(n, packet.size() - 5);
    size_t sum = 0;
    // The unit sizes must add up to the whole payload, so stray bytes before the first unit would
    // leave the sum short.
    for (const auto& nal : ListNals(packet.data() + 5, packet.size() - 5)) sum += nal.size;
    EXPECT_EQ(sum, packet.size() - 5) << "bytes outside the units";
    EXPECT_EQ(0, std::memcmp(&packet[5], "\0\0\0\1", 4));
}

struct SessionSize {
    uint32_t w, h;
};

class H264Session : public testing::TestWithParam<SessionSize> {};

// The bounds, measured on these sessions: every picture came back at 41 dB
// luma or better and 30 dB RGB or better (RGB is lower on the smallest,
// densest screen, where 4:2:0 loses thin coloured strokes). The bounds sit 3
// dB below those; each plane-copy fault of BoundsCatchPlaneCopyFaults falls
// below one of them (a chroma row off only just: the byte-for-byte comparison
// with the reference decode is what pins the copy down exactly).
constexpr double kMinPsnrLuma = 38.0;
constexpr double kMinPsnrRgb = 27.0;

// Each picture is encoded once and decoded twice, by the library and by the reference. Equality of
// the two checks the library's decoding and copying; the PSNR against the source checks that the
// picture is still the right one.
TEST_P(H264Session, DesktopSessionComesBackCloseToTheSourceAndExactlyAsDecoded) {
    const SessionSize size = GetParam();
    DesktopSequence desktop(size.w, size.h, 6);
    Sender sender;
    ASSERT_EQ(sender.enc->InitCodec(size.w, size.h, 32), CDC_OK);
    Viewer viewer(size.w, size.h);
    ReferenceViewer reference(size.w, size.h);
    // What was encoded: the even part of the screen.
    const uint32_t ew = size.w & ~1u, eh = size.h & ~1u;
    // Running minimums over the session, recorded at the end so that the bounds can be compared
    // with what was really reached.
    double worst = 99, worstLuma = 99;
    for (uint32_t f = 0; f < desktop.frames(); ++f) {
        SCOPED_TRACE("picture " + std::to_string(f));
        const BmpData bmp = desktop.Render(f);
        const auto packet = sender.Encode(bmp, false);
        ASSERT_FALSE(packet.empty());
        ExpectWellFormed(packet);
        // No key picture is requested in this test, so the first packet has to be a key packet of
        // its own accord, and a later key packet would be a failure.
        EXPECT_EQ(NalTypes(packet), f == 0 ? kKeyUnits : kDeltaUnits);
        ASSERT_EQ(viewer.Decode(packet), CDC_OK);
        // The reference has to see each packet in turn, because a delta picture builds on the ones
        // before it.
        ASSERT_TRUE(reference.Decode(packet));
        // 4:2:0 stores one chroma sample per 2 x 2 pixels, so odd sides lose their last column or
        // row: 1365 x 767 is encoded as 1364 x 766.
        EXPECT_EQ(reference.pictureW, static_cast<int>(ew));
        EXPECT_EQ(reference.pictureH, static_cast<int>(eh));
        // This compares the full w x h buffer. On an odd screen the column and row outside the
        // encoded picture must therefore agree with the reference as well.
        ASSERT_TRUE(viewer.pixels == reference.Picture()) << "the library's picture differs from the reference";
        // Only the even area is measured, but the strides remain those of the full screen; using
        // ew * 4 would slant the picture on odd widths.
        const double rgb = PsnrRgb(viewer.pixels.data(), size.w * 4, bmp.pData, bmp.uiLineOffset, ew, eh);
        const double luma = zel::test::PsnrLuma(reference.Yuv().data(), reference.yuvWidth(), bmp, ew, eh);
        worst = std::min(worst, rgb);
        worstLuma = std::min(worstLuma, luma);
        EXPECT_GE(luma, kMinPsnrLuma) << "phase " << desktop.PhaseOf(f);
        EXPECT_GE(rgb, kMinPsnrRgb) << "phase " << desktop.PhaseOf(f);
    }
    RecordProperty("worst_psnr_rgb", std::to_string(worst));
    RecordProperty("worst_psnr_luma", std::to_string(worstLuma));
}

// The same picture with the faults a plane copy could make.
TEST(H264Session, BoundsCatchPlaneCopyFaults) {
    DesktopSequence desktop(640, 360, 1);
    Sender sender;
    ASSERT_EQ(sender.enc->InitCodec(640, 360, 32), CDC_OK);
    ReferenceViewer reference(640, 360);
    const BmpData bmp = desktop.Render(0);
    ASSERT_TRUE(reference.Decode(sender.Encode(bmp, false)));
    const std::vector<uint8_t> good = reference.Yuv();
    // The planes lie one after another: 230400 bytes of luma, then two chroma planes of 320 x 180,
    // 57600 bytes each.
    const size_t luma = 640u * 360, chroma = luma / 4;
    struct Fault {
        const char* what;
        std::vector<uint8_t> yuv;
    };
    std::vector<Fault> faults;
    // Each fault starts from a fresh copy of the good picture, so faults do not add up and each
    // one is judged alone.
    auto add = [&](const char* what, auto change) {
        std::vector<uint8_t> yuv = good;
        change(yuv);
        faults.push_back({what, yuv});
    };
    add("chroma planes swapped", [&](std::vector<uint8_t>& y) {
        // Exchanges the first chroma plane, which starts at luma, with the second, which starts at
        // luma + chroma.
        std::swap_ranges(y.begin() + luma, y.begin() + luma + chroma, y.begin() + luma + chroma);
    });
    // Copies from good, not from y itself: a forward copy within one buffer would overwrite rows
    // before they were read and smear the first row downwards. The top row stays as it was.
    add("luma one row down", [&](std::vector<uint8_t>& y) { std::copy(good.begin(), good.begin() + luma - 640, y.begin() + 640); });
    add("luma one column over", [&](std::vector<uint8_t>& y) { std::copy(good.begin(), good.begin() + luma - 1, y.begin() + 1); });
    add("chroma one row down", [&](std::vector<uint8_t>& y) {
        // A chroma row is 320 bytes. Both planes move as one run, so the last row of the first
        // plane ends up as the first row of the second.
        std::copy(good.begin() + luma, good.begin() + luma + 2 * chroma - 320, y.begin() + luma + 320);
    });
    add("luma rows at a stride off by 8", [&](std::vector<uint8_t>& y) {
        // Row r is read 8 * r bytes too far along, which slants the picture; by row 80 it is a
        // full row off (80 * 648 = 81 * 640). Stopping at 300 rows keeps the reads inside luma:
        // the last ends at 299 * 648 + 640 = 194392 of 230400.
        for (size_t r = 0; r < 300; ++r) std::copy(good.begin() + r * 648, good.begin() + r * 648 + 640, y.begin() + r * 640);
    });
    // Neutral chroma is 128, not 0, so this gives a strong colour cast. The luma plane is as
    // decoded, so the fault has to show in the RGB figure.
    add("no chroma", [&](std::vector<uint8_t>& y) { std::fill(y.begin() + luma, y.end(), 0); });
    for (const Fault& fault : faults) {
        std::vector<uint8_t> rgb(640u * 4 * 360);
        // The conversion takes the height before the width.
        colorspace_convert_from_i420(fault.yuv.data(), rgb.data(), 360, 640);
        const double r = PsnrRgb(rgb.data(), 640 * 4, bmp.pData, bmp.uiLineOffset, 640, 360);
        const double l = zel::test::PsnrLuma(fault.yuv.data(), 640, bmp, 640, 360);
        // One missed bound is enough, since a luma fault and a chroma fault need not show in the
        // same measure.
        EXPECT_TRUE(r < kMinPsnrRgb || l < kMinPsnrLuma) << fault.what << ": RGB " << r << " dB, luma " << l << " dB";
    }
}

// In each of these sizes at least one side is not a multiple of 16, so the coded macroblocks reach
// past the picture and have to be cropped. 1365 x 767 adds odd sides.
INSTANTIATE_TEST_SUITE_P(Sizes, H264Session,
                         testing::Values(SessionSize{1366, 768}, SessionSize{1365, 767}, SessionSize{640, 360},
                                         SessionSize{202, 98}),
                         [](const testing::TestParamInfo<SessionSize>& p) {
                             // GoogleTest allows only letters, digits and underscores in parameter
                             // names, so the sides are joined by an x, as in 1366x768.
                             return std::to_string(p.param.w) + "x" + std::to_string(p.param.h);
                         });

TEST(H264Stream, KeyFrameOnRequestLetsANewViewerJoinMidStream) {
    DesktopSequence desktop(480, 272, 5);
    Sender sender;
    ASSERT_EQ(sender.enc->InitCodec(480, 272, 32), CDC_OK);
    Viewer first(480, 272);
    std::unique_ptr<Viewer> late;
    for (uint32_t f = 0; f < desktop.frames(); ++f) {
        SCOPED_TRACE(f);
        // Picture 9 is the only one requested as a key picture; picture 0 becomes one by itself.
        const bool key = f == 9;
        const auto packet = sender.Encode(desktop.Render(f), key);
        EXPECT_EQ(NalTypes(packet), f == 0 || key ? kKeyUnits : kDeltaUnits);
        ASSERT_EQ(first.Decode(packet), CDC_OK);
        if (f < 9) {
            // A viewer that joins without a key picture gets nothing.
            Viewer early(480, 272);
            // Packet 0 is a key packet, which a fresh viewer could decode, so the refusal is
            // expected from packet 1 on.
            if (f > 0) {
                EXPECT_EQ(early.Decode(packet), CDC_ERR_CODEC_FRAME);
            }
            continue;
        }
        // Pictures before 9 leave the loop body early, so late is created here before its first
        // use below.
        if (key) late = std::make_unique<Viewer>(480, 272);
        ASSERT_EQ(late->Decode(packet), CDC_OK);
        // A key picture refers to nothing earlier, so a viewer without history must match, byte
        // for byte, one that has followed from the start.
        ASSERT_TRUE(late->pixels == first.pixels);
    }
}

TEST(H264Stream, SizeChangeMidStreamStartsAfreshAtTheNewSize) {
    Sender sender;
    ASSERT_EQ(sender.enc->InitCodec(320, 240, 32), CDC_OK);
    auto viewer = std::make_unique<Viewer>(320, 240);
    DesktopSequence small(320, 240, 2), large(720, 406, 2);
    for (uint32_t f = 0; f < 4; ++f) ASSERT_EQ(viewer->Decode(sender.Encode(small.Render(f), false)), CDC_OK);

    // The same encoder and decoder are initialised again while in use, not replaced, so state left
    // over from 320 x 240 would show in the checks below.
    ASSERT_EQ(sender.enc->InitCodec(720, 406, 32), CDC_OK);
    IDecode* dec = viewer->dec;
    ASSERT_EQ(dec->InitDecode(720, 406, 720, 406, 32), CDC_OK);
    viewer->w = 720;
    viewer->h = 406;
    // The buffer must grow along with w and h: the new picture takes 720 * 4 * 406 = 1169280
    // bytes, the old buffer held 307200.
    viewer->pixels.assign(720u * 4 * 406, 0xEE);
    // An old-size bitmap is refused, a new-size one accepted.
    int32_t rc = 0;
    // This comes before the first picture of the new size, so the loop below also shows that a
    // refused bitmap does not use up the opening key packet.
    EXPECT_TRUE(sender.Encode(small.Render(4), false, &rc).empty());
    EXPECT_EQ(rc, CDC_ERR_PARAM);
    ReferenceViewer reference(720, 406);
    for (uint32_t f = 0; f < large.frames(); ++f) {
        const BmpData bmp = large.Render(f);
        const auto packet = sender.Encode(bmp, false);
        // The key packet at 0 is not requested: a new InitCodec has to restart the stream by
        // itself.
        EXPECT_EQ(NalTypes(packet), f == 0 ? kKeyUnits : kDeltaUnits) << f;
        ASSERT_EQ(viewer->Decode(packet), CDC_OK) << f;
        ASSERT_TRUE(reference.Decode(packet));
        ASSERT_TRUE(viewer->pixels == reference.Picture()) << f;
        EXPECT_GE(PsnrRgb(viewer->pixels.data(), 720 * 4, bmp.pData, bmp.uiLineOffset, 720, 406), kMinPsnrRgb);
    }
}

// Each encoder's packets, alone.
std::vector<std::vector<uint8_t>> Solo(uint32_t w, uint32_t h, uint32_t seed, uint32_t frames) {
    // One step of the third argument covers 4 pictures, rounded up: 12 frames give (12 + 3) / 4 =
    // 3.
    DesktopSequence desktop(w, h, (frames + 3) / 4, seed);
    Sender sender;
    EXPECT_EQ(sender.enc->InitCodec(w, h, 32), CDC_OK);
    std::vector<std::vector<uint8_t>> packets;
    // The key request at picture 5 is part of the expected bytes. Code that compares against these
    // packets must request it at the same picture and use the same size and seed.
    for (uint32_t f = 0; f < frames; ++f) packets.push_back(sender.Encode(desktop.Render(f), f == 5));
    return packets;
}

TEST(H264Stream, TwoEncodersAndTwoDecodersAtOnceGiveWhatEachGivesAlone) {
    constexpr uint32_t kFrames = 12;
    // These are the expected packets for both halves of the test. The comparison is byte for byte,
    // so it relies on equal input giving equal output; seeds 1 and 2 must match those used below.
    const auto soloA = Solo(320, 240, 1, kFrames), soloB = Solo(352, 288, 2, kFrames);
    {
        // Interleaved on one thread, with a third encoder that comes and goes
        // in the middle.
        DesktopSequence da(320, 240, 3, 1), db(352, 288, 3, 2), dc(160, 120, 3, 3);
        Sender a, b;
        ASSERT_EQ(a.enc->InitCodec(320, 240, 32), CDC_OK);
        ASSERT_EQ(b.enc->InitCodec(352, 288, 32), CDC_OK);
        auto c = std::make_unique<Sender>();
        ASSERT_EQ(c->enc->InitCodec(160, 120, 32), CDC_OK);
        Viewer va(320, 240), vb(352, 288);
        for (uint32_t f = 0; f < kFrames; ++f) {
            const auto pa = a.Encode(da.Render(f), f == 5);
            // The third encoder runs between A and B, so state shared among encoders would disturb
            // their packets.
            if (c) {
                EXPECT_FALSE(c->Encode(dc.Render(f), false).empty());
            }
            const auto pb = b.Encode(db.Render(f), f == 5);
            ASSERT_TRUE(pa == soloA[f]) << "encoder A, picture " << f;
            ASSERT_TRUE(pb == soloB[f]) << "encoder B, picture " << f;
            ASSERT_EQ(va.Decode(pa), CDC_OK);
            ASSERT_EQ(vb.Decode(pb), CDC_OK);
            // Destroyed after its picture 6, so A and B still have pictures 7 to 11 in which to
            // show damage from its teardown.
            if (f == kFrames / 2) c.reset();
        }
    }
    // On two threads, each its own encoder and decoder.
    std::vector<uint8_t> threadA, threadB;
    // The first failure is stored in *error and ends the run; an empty string means it went
    // through. *last is set only on success. kFrames needs no capture because it is constexpr.
    auto run = [](uint32_t w, uint32_t h, uint32_t seed, const std::vector<std::vector<uint8_t>>* solo,
                  std::vector<uint8_t>* last, std::string* error) {
        DesktopSequence d(w, h, 3, seed);
        Sender s;
        if (s.enc->InitCodec(w, h, 32) != CDC_OK) return void(*error = "init");
        Viewer v(w, h);
        for (uint32_t f = 0; f < kFrames; ++f) {
            const auto p = s.Encode(d.Render(f), f == 5);
            if (p != (*solo)[f]) return void(*error = "packet " + std::to_string(f) + " differs");
            if (v.Decode(p) != CDC_OK) return void(*error = "decode " + std::to_string(f));
        }
        *last = v.pixels;
    };
    std::string errorA, errorB;
    // The threads get pointers to locals of this test, so both joins must come before those go
    // away. Each writes its own string and vector and only reads the solo packets, so no lock is
    // needed.
    std::thread ta(run, 320, 240, 1, &soloA, &threadA, &errorA);
    std::thread tb(run, 352, 288, 2, &soloB, &threadB, &errorB);
    ta.join();
    tb.join();
    EXPECT_EQ(errorA, "");
    EXPECT_EQ(errorB, "");
    // The same last pictures as one viewer alone.
    Viewer alone(352, 288);
    for (const auto& p : soloB) ASSERT_EQ(alone.Decode(p), CDC_OK);
    EXPECT_TRUE(threadB == alone.pixels);
}

TEST(H264Stream, PacketThatDoesNotFitIsNotWrittenAndTheNextIsAKeyPicture) {
    DesktopSequence desktop(320, 240, 4);
    Sender sender;
    ASSERT_EQ(sender.enc->InitCodec(320, 240, 32), CDC_OK);
    Viewer viewer(320, 240);
    ReferenceViewer reference(320, 240);
    for (uint32_t f = 0; f < 8; ++f) {
        SCOPED_TRACE(f);
        int32_t rc = 0;
        const BmpData bmp = desktop.Render(f);
        if (f == 4) {
            // The encoder is told of 16 bytes, and the 32 behind them are a guard. All 48 must
            // still be 0xEE afterwards, which catches both a partial write and one past the stated
            // size.
            std::vector<uint8_t> out(16 + 32, 0xEE);
            uint32_t size = 16;
            BmpData copy = bmp;
            EXPECT_EQ(sender.enc->EncodeData(&copy, 0, out.data(), &size, nullptr, nullptr, 80),
                      CDC_ERR_BUFFER_TOO_SMALL);
            EXPECT_EQ(size, 0u);
            EXPECT_EQ(out, std::vector<uint8_t>(48, 0xEE));
            // Neither viewer receives anything for picture 4, just as a real receiver would not.
            continue;
        }
        const auto packet = sender.Encode(bmp, false, &rc);
        // Picture 5 has to be a key picture without being asked for: a delta could refer to
        // picture 4, which no viewer has.
        EXPECT_EQ(NalTypes(packet), f == 0 || f == 5 ? kKeyUnits : kDeltaUnits);
        ASSERT_EQ(viewer.Decode(packet), CDC_OK);
        ASSERT_TRUE(reference.Decode(packet));
        ASSERT_TRUE(viewer.pixels == reference.Picture());
    }
}

TEST(H264Stream, ScreensBelowSixteenPixelsAreRefusedAtInit) {
    // Each side is tried as the width and as the height, against a 64 that is large enough, so one
    // checked side cannot hide the other.
    for (uint32_t side : {2u, 8u, 14u}) {
        Sender sender;
        EXPECT_EQ(sender.enc->InitCodec(side, 64, 32), CDC_ERR_PARAM) << side;
        EXPECT_EQ(sender.enc->InitCodec(64, side, 32), CDC_ERR_PARAM) << side;
    }
}

TEST(H264Stream, KeyPictureOfATinyScreenLargerThanOneBytePerPixelArrivesWhole) {
    // At 16 x 16 a noisy IDR is larger than the 256 bytes the stream buffer starts with.
    const uint32_t side = 16;
    std::vector<uint8_t> noise(size_t{side} * side * 4);
    std::mt19937 rng(5);
    // A fixed seed keeps the noise the same from run to run, and with it the premise about the
    // packet size below.
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    Sender sender;
    ASSERT_EQ(sender.enc->InitCodec(side, side, 32), CDC_OK);
    const auto packet = sender.Encode(BmpData{noise.data(), side * 4, side, side, 32}, true);
    // The limit is 16 * 16 + 5 = 261 bytes: 256 of payload plus the packet header. A smaller
    // packet would leave the case untested, so the test stops here.
    ASSERT_GT(packet.size(), size_t{side} * side + 5) << "the premise: an IDR bigger than the stream buffer's first size";
    ExpectWellFormed(packet);
    EXPECT_EQ(NalTypes(packet), kKeyUnits);
    Viewer viewer(side, side);
    ASSERT_EQ(viewer.Decode(packet), CDC_OK);
    // Noise loses most of its detail and colour in 4:2:0, so the bound is far below kMinPsnrRgb;
    // it only has to tell the picture from an unrelated one.
    EXPECT_GE(PsnrRgb(viewer.pixels.data(), side * 4, noise.data(), side * 4, side, side), 10.0);
}

// Noise is the most a picture can cost; it fits the capacity the public header promises.
TEST(H264Stream, PicturesOfNoiseFitTheHeadersCapacity) {
    const uint32_t capacity = AsCodecMaxFrameBytes(CDC_VER_H264, 320, 240, 32);
    ASSERT_GT(capacity, 0u);
    Sender sender;
    ASSERT_EQ(sender.enc->InitCodec(320, 240, 32), CDC_OK);
    std::mt19937 rng(3);
    std::vector<uint8_t> noise(320u * 4 * 240);
    for (int f = 0; f < 4; ++f) {
        // Fresh noise for each picture leaves the delta pictures nothing useful to predict from,
        // so they are costly as well.
        for (auto& b : noise) b = static_cast<uint8_t>(rng());
        int32_t rc = 0;
        const auto packet = sender.Encode(BmpData{noise.data(), 320 * 4, 320, 240, 32}, f == 0, &rc, capacity);
        // This is the check that counts: on failure Encode returns an empty packet, which would
        // meet the size bound below.
        EXPECT_EQ(rc, CDC_OK) << f;
        EXPECT_LE(packet.size(), capacity);
    }
}

// ---- bad packets ----

// Packets stored as 32-bit little-endian lengths, each followed by the packet.
std::vector<std::vector<uint8_t>> ReadPackets(const std::string& name) {
    std::vector<std::vector<uint8_t>> packets;
    const std::string dirs = ZEL_VIDEO_FIXTURE_DIRS;
    // Tries the colon-separated folders in order until one yields packets. With "a:b" from goes 0,
    // 2, 4, and 4 is past the length 3, so the loop ends.
    for (size_t from = 0; from <= dirs.size() && packets.empty();) {
        const size_t to = std::min(dirs.find(':', from), dirs.size());
        std::FILE* f = std::fopen((dirs.substr(from, to - from) + "/" + name).c_str(), "rb");
        // Has to move on before the continue below, or a folder without the file would be tried
        // for ever.
        from = to + 1;
        if (f == nullptr) continue;
        uint8_t len[4];
        while (std::fread(len, 1, 4, f) == 4) {
            // The top byte is widened to uint32_t first, since shifting a promoted int by 24 could
            // reach the sign bit. Bytes 10 27 00 00 (hex) give 10000.
            const uint32_t n = len[0] | len[1] << 8 | len[2] << 16 | uint32_t{len[3]} << 24;
            std::vector<uint8_t> p(n);
            // An overlong length or a short body ends the reading; packets already read are kept,
            // so callers check the count.
            if (n > (1u << 20) || std::fread(p.data(), 1, n, f) != n) break;
            packets.push_back(std::move(p));
        }
        std::fclose(f);
    }
    return packets;
}

// The two packets that overflow OpenH264's decoder heap, as stored and with
// their junk and header faults removed, on a viewer of the screen they came
// with and of the size their SPS declares: every packet is refused, the
// caller's bitmap is untouched, and our own key picture then decodes.
TEST(H264BadInput, PacketsThatOverflowedOpenH264AreRefusedThroughThePublicApi) {
    const struct {
        const char* file;
        uint32_t w, h;
    } variants[] = {
        {"h264_two_packet_overflow.pk", 17, 16},
        {"h264_two_packet_overflow_clean.pk", 17, 16},
        {"h264_two_packet_overflow_clean.pk", 64, 48},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(std::string(v.file) + " at " + std::to_string(v.w) + " x " + std::to_string(v.h));
        const auto packets = ReadPackets(v.file);
        // ReadPackets returns an empty list when no folder has the file, so a missing fixture
        // fails here and does not pass as a loop over nothing.
        ASSERT_EQ(packets.size(), 2u);
        Viewer viewer(v.w, v.h);
        for (const auto& p : packets) EXPECT_EQ(viewer.Decode(p), CDC_ERR_CODEC_FRAME);
        // Must come before the first good packet, which overwrites the fill.
        EXPECT_EQ(viewer.pixels, std::vector<uint8_t>(size_t{v.w} * 4 * v.h, 0xEE)) << "the bitmap was touched";
        DesktopSequence desktop(v.w, v.h, 5);
        Sender sender;
        ASSERT_EQ(sender.enc->InitCodec(v.w, v.h, 32), CDC_OK);
        EXPECT_EQ(viewer.Decode(sender.Encode(desktop.Render(0), true)), CDC_OK);
        // The same packets again, now on a decoder with a running stream, where they must be
        // refused just as on a fresh one.
        for (const auto& p : packets) EXPECT_EQ(viewer.Decode(p), CDC_ERR_CODEC_FRAME);
        EXPECT_EQ(viewer.Decode(sender.Encode(desktop.Render(1), false)), CDC_ERR_CODEC_FRAME)
            << "a P picture after refused packets waits for the next key picture";
        EXPECT_EQ(viewer.Decode(sender.Encode(desktop.Render(2), true)), CDC_OK);
    }
}

// rfind with position 0 can match only at the start of the text, which makes it a starts-with
// test.
bool HasLineStartingWith(const TraceCapture& capture, const std::string& start) {
    for (const std::string& text : capture.texts())
        if (text.rfind(start, 0) == 0) return true;
    return false;
}

TEST(H264BadInput, DamagedPacketsFailCleanlyAndTheNextKeyPictureDecodes) {
    DesktopSequence desktop(320, 240, 3);
    Sender sender;
    ASSERT_EQ(sender.enc->InitCodec(320, 240, 32), CDC_OK);
    std::vector<std::vector<uint8_t>> good;
    // Key packets are 0, by itself, and 3, on request. Packets 0 and 1 supply the damaged rows,
    // and 3 to 5 are the intact stream that follows each of them.
    for (uint32_t f = 0; f < 6; ++f) good.push_back(sender.Encode(desktop.Render(f), f == 3));

    std::mt19937 rng(11);
    std::vector<uint8_t> garbage(3000);
    for (auto& b : garbage) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> startCodes = {0x20, 0, 0, 0, 0};
    for (int i = 0; i < 200; ++i) startCodes.insert(startCodes.end(), {0, 0, 0, 1, static_cast<uint8_t>(rng())});
    const std::vector<uint8_t> classic = {0x01, 0x00, 0x02, 0x00, 0x10, 0x00, 0x10, 0x00, 0x20};
    std::vector<uint8_t> flipped = good[0];
    // Starts past the 5-byte header and the 28 bytes of parameter sets, so the damage falls in the
    // slice. The length is unchanged, so the header still matches.
    for (size_t i = 40; i < flipped.size(); i += 97) flipped[i] ^= 0x5A;
    // A cut packet with its header made to match, so that its units, not its
    // header, are what is refused.
    auto cut = [](const std::vector<uint8_t>& packet, size_t bytes) {
        // bytes counts the 5-byte header too, so it must be at least 5 and no more than the
        // packet's size. A cut to 1005 bytes stores 1000, as E8 03 00 00 (hex).
        std::vector<uint8_t> p(packet.begin(), packet.begin() + bytes);
        const uint32_t n = static_cast<uint32_t>(bytes - 5);
        for (int i = 0; i < 4; ++i) p[1 + i] = static_cast<uint8_t>(n >> (8 * i));
        return p;
    };
    struct Row {
        const char* what;
        std::vector<uint8_t> packet;
        bool mayDecode;  // the library may make something of what is left
    } rows[] = {
        {"header only", {0x20, 0, 0, 0, 0}, false},
        {"shorter than the header", {0x20, 0x10}, false},
        {"random bytes", garbage, false},
        {"start codes and random headers", startCodes, true},
        {"a classic frame", classic, false},
        {"the key packet cut in half", cut(good[0], good[0].size() / 2), true},
        {"the key packet cut in half, its header as it was",
         std::vector<uint8_t>(good[0].begin(), good[0].begin() + good[0].size() / 2), false},
        {"the key packet without its slice", cut(good[0], 5 + 28), false},
        {"the key packet with flipped bits", flipped, true},
        {"a delta packet before any key", good[1], false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new viewer for each row: the delta packet must meet a decoder that has seen no key
        // picture, and the bitmap check needs the untouched fill.
        Viewer viewer(320, 240);
        TraceCapture capture(0);
        const int32_t rc = viewer.Decode(row.packet);
        // Where a decoder may conceal damage, either result is accepted; the checks on a refusal
        // and on the recovery apply all the same.
        if (row.mayDecode) {
            EXPECT_TRUE(rc == CDC_OK || rc == CDC_ERR_CODEC_FRAME) << rc;
        } else {
            EXPECT_EQ(rc, CDC_ERR_CODEC_FRAME);
        }
        if (rc == CDC_ERR_CODEC_FRAME) {
            EXPECT_EQ(viewer.pixels, std::vector<uint8_t>(320u * 4 * 240, 0xEE)) << "the bitmap was touched";
            // Refused by its header, or by the access-unit check or the library.
            EXPECT_TRUE(capture.Contains("[ZC_CD] CDecodeVideo::DecodeData, Decode Frame Error!") ||
                        HasLineStartingWith(capture, "[ZC_CD] CDecodeVideo::DecodeData, packet header refused."));
        }
        // The stream's next key picture puts the viewer right.
        ReferenceViewer reference(320, 240);
        // The reference starts at key packet 3 and never saw the damaged one, so equality shows
        // that nothing of it lingers in the viewer.
        for (uint32_t f = 3; f < 6; ++f) {
            ASSERT_EQ(viewer.Decode(good[f]), CDC_OK) << f;
            ASSERT_TRUE(reference.Decode(good[f]));
            ASSERT_TRUE(viewer.pixels == reference.Picture()) << f;
        }
    }
}

// ---- the libraries' own lines ----

// The decoder library's own lines, as its layer marks them.
#if ZEL_VIDEO_DECODER_AVCODEC
constexpr char kDecoderLinePrefix[] = "[ZC_CD] [h264_log][libavcodec]";
#else
constexpr char kDecoderLinePrefix[] = "[ZC_CD] [h264_log][OpenH264]";
#endif

// Points file descriptor 2 at a temporary file while both codecs run, then measures the file. This
// also catches library code that writes to the descriptor without going through stdio.
TEST(H264Log, TheLibrariesLinesReachTheTraceAndNeverStderr) {
    // Empties stdio's buffer first, so that earlier output is not counted as the libraries' own.
    std::fflush(stderr);
    // mkstemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/zel_h264_stderr_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const int saved = dup(2);
    dup2(fd, 2);
    std::vector<std::string> encoderLines, decoderLines;
    {
        // The capture and both codecs live in this block, so whatever they print on destruction
        // still falls inside the redirected span.
        TraceCapture capture(3);
        DesktopSequence desktop(320, 240, 1);
        Sender sender;
        sender.enc->InitCodec(320, 240, 32);
        Viewer viewer(320, 240);
        for (uint32_t f = 0; f < 2; ++f) viewer.Decode(sender.Encode(desktop.Render(f), false));
        for (const auto& line : capture.lines()) {
            if (line.text.rfind("[ZC_CD] CEncode::Fun_Log, pszMsg= [OpenH264]", 0) == 0) encoderLines.push_back(line.text);
            if (line.text.rfind(kDecoderLinePrefix, 0) == 0) decoderLines.push_back(line.text);
        }
    }
    // Pushes out buffered text while descriptor 2 still points to the file; after the dup2 below
    // it would reach the real stderr and escape the count.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    // Seeking to the end returns the file's length, that is, the number of bytes that reached
    // stderr.
    const off_t written = lseek(fd, 0, SEEK_END);
    close(fd);
    std::remove(path);
    EXPECT_EQ(written, 0) << "something reached stderr";
    // Lines from both libraries must have been captured; otherwise an empty stderr could just mean
    // that they logged nothing.
    EXPECT_FALSE(encoderLines.empty());
    EXPECT_FALSE(decoderLines.empty());
}

} // namespace

#endif // ZEL_HAVE_H264
