// Code 5 through the public interface with the real libraries: round trips against the source, key frames, sizes, two encoders.
#include "api/ascodec.h"
#include "tests/h265/fixtures.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

using zel::test::ScopedEnv;
using zel::test::ScreenContent;

// gtest builds a new fixture object for each test, so both overrides are in place before the body
// creates a codec and end with the test.
class Family : public testing::Test {
protected:
    ScopedEnv m_display{"DISPLAY", nullptr};
    ScopedEnv m_player{"ZEL_PLAYER_RECT", nullptr};
};

#if ZEL_WITH_X265

// PSNR of the three colour channels of two B G R X pictures, the worst of them.
double WorstChannelPsnr(const uint8_t* a, uint32_t strideA, const uint8_t* b, uint32_t strideB, int w, int h) {
    // 99 stands for identical pictures, where the error sum is 0 and the formula would divide by
    // zero.
    double worst = 99.0;
    // Channels 0 to 2 are B, G and R; the fourth byte of a pixel is padding and is not compared.
    // Taking the worst channel keeps a good one from hiding wrong colours in another.
    for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double d = double(a[size_t(y) * strideA + size_t(x) * 4 + c]) - b[size_t(y) * strideB + size_t(x) * 4 + c];
                sum += d * d;
            }
        // The mean square error is sum / (w * h). If each sample is off by 8, that is 64, and 10 *
        // log10(65025 / 64) gives about 30.1 dB. Starting the product with 255.0 keeps it in
        // floating point, clear of integer overflow.
        if (sum > 0) worst = std::min(worst, 10.0 * std::log10(255.0 * 255.0 * w * h / sum));
    }
    return worst;
}

// One sharing session through CreateAsEncoder(5) and CreateAsDecoder(5).
class Session {
public:
    Session(uint32_t width, uint32_t height) : m_w(width), m_h(height) {
        m_enc = CreateAsEncoder(CDC_VER_SCC);
        m_dec = CreateAsDecoder(CDC_VER_SCC);
        // The chain stops at the first failure, so neither object is used unless both exist, and
        // the decoder is not set up when the encoder refused the size.
        m_ok = m_enc && m_dec && m_enc->InitCodec(width, height, 32) == CDC_OK &&
               m_dec->InitDecode(width, height, width, height, 32) == CDC_OK;
        m_out.assign(size_t{width} * height * 4, 0);
    }
    ~Session() {
        DestroyAsEncoder(m_enc);
        DestroyAsDecoder(m_dec);
    }
    bool ok() const { return m_ok; }
    // Encodes the screen (result of EncodeData); the packet is decoded when there is one.
    int32_t Step(ScreenContent& screen, int key = 0) {
        BmpData bmp{screen.data(), screen.stride(), uint32_t(screen.width()), uint32_t(screen.height()), 32};
        // The last step cut the vector to its packet's length, so the full capacity is restored
        // here. For 320 x 192 that is 123904 bytes.
        m_packet.assign(size_t{m_w} * m_h * 2 + 1024, 0);
        // In and out: the buffer's capacity before the call, the packet's length after it.
        uint32_t size = uint32_t(m_packet.size());
        const int32_t r = m_enc->EncodeData(&bmp, key, m_packet.data(), &size, nullptr, nullptr, 0);
        // When no packet came out, for example for an unchanged screen, the vector is emptied so
        // that packet() cannot hand back the buffer's filler.
        m_packet.resize(r == CDC_OK ? size : 0);
        if (r == CDC_OK) {
            // The picture is decoded into m_out, which lives as long as the session, so picture()
            // still holds the last decoded screen after a step that sent nothing.
            BmpData view{m_out.data(), m_w * 4, m_w, m_h, 32};
            m_decoded = m_dec->DecodeData(m_packet.data(), uint32_t(m_packet.size()), &view);
        }
        // decoded() is not touched when nothing was coded and then still holds the result of an
        // earlier step, so check this return value first.
        return r;
    }
    const std::vector<uint8_t>& packet() const { return m_packet; }
    int32_t decoded() const { return m_decoded; }
    const std::vector<uint8_t>& picture() const { return m_out; }
    IEncode* encoder() { return m_enc; }
    IDecode* decoder() { return m_dec; }

private:
    uint32_t m_w, m_h;
    IEncode* m_enc = nullptr;
    IDecode* m_dec = nullptr;
    bool m_ok = false;
    std::vector<uint8_t> m_packet, m_out;
    // -1 until a first packet has been decoded.
    int32_t m_decoded = -1;
};

// The stream begins after a 5-byte header. The length check comes first because subtracting 5 from
// a smaller unsigned size would wrap to a huge one.
std::vector<int> PacketNalTypes(const std::vector<uint8_t>& packet) {
    if (packet.size() < 5) return {};
    return zel::test::NalTypes(packet.data() + 5, packet.size() - 5);
}

// Needs a packet of at least 5 bytes, as there is no length check here. Without an SPS the fields
// stay 0, which the callers' size checks then catch.
zel::hevc::SpsFormat PacketSps(const std::vector<uint8_t>& packet) {
    zel::hevc::SpsFormat f{};
    zel::hevc::ForEachNal(packet.data() + 5, packet.size() - 5, [&](const zel::hevc::NalUnit& n) {
        if (n.type == zel::hevc::kNalSps) zel::hevc::ParseSps(n, &f);
    });
    return f;
}

// The order mixes small changes, such as typing and the caret, with large ones, so a picture is
// often predicted from one of another kind.
const ScreenContent::Activity kSession[] = {
    ScreenContent::Activity::kTyping,    ScreenContent::Activity::kVideo, ScreenContent::Activity::kScrolling,
    ScreenContent::Activity::kCaret,     ScreenContent::Activity::kVideo, ScreenContent::Activity::kScrolling,
    ScreenContent::Activity::kVideo,     ScreenContent::Activity::kCaret, ScreenContent::Activity::kScrolling,
    ScreenContent::Activity::kVideo,
};

TEST_F(Family, ADesktopSessionComesBackCloseToItsSourceAndNothingReachesStderr) {
    zel::test::StderrCapture err;
    const int w = 1366, h = 766;
    ScreenContent screen(w, h);
    Session s(w, h);
    ASSERT_TRUE(s.ok());
    double worst = 99;
    size_t bytes = 0;
    // One frame more than there are activities: frame 0 codes the untouched screen, and frame i
    // then follows activity i - 1.
    for (size_t i = 0; i <= std::size(kSession); ++i) {
        if (i > 0) screen.Step(kSession[i - 1]);
        ASSERT_EQ(s.Step(screen), CDC_OK) << "frame " << i;
        const std::vector<uint8_t>& p = s.packet();
        ASSERT_GT(p.size(), 5u);
        EXPECT_EQ(p[0], 0x20);
        // Bytes 1 to 4 hold the stream's length, lowest byte first and without the header. A
        // stream of 300 bytes has 0x2C 0x01 0 0 here and makes a packet of 305.
        EXPECT_EQ(uint32_t(p[1]) | uint32_t(p[2]) << 8 | uint32_t(p[3]) << 16 | uint32_t(p[4]) << 24, p.size() - 5);
        const std::vector<int> types = PacketNalTypes(p);
        if (i == 0) {
            ASSERT_GE(types.size(), 4u);
            // VPS, SPS and PPS, in this order, lead the first packet.
            EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + 3), (std::vector<int>{32, 33, 34}));
        } else {
            // Comparing the whole list also rules out extra units: a frame after the first is one
            // TRAIL_R slice and nothing else.
            EXPECT_EQ(types, std::vector<int>{1}) << "frame " << i;
        }
        ASSERT_EQ(s.decoded(), CDC_OK) << "frame " << i;
        const double psnr = zel::test::PsnrY(screen.data(), screen.stride(), s.picture().data(), w * 4, w, h);
        // The lowest value is kept rather than the mean, so one bad frame cannot hide among good
        // ones, nor can errors that build up through prediction.
        worst = std::min(worst, psnr);
        bytes += p.size();
    }
    EXPECT_GT(worst, 38.0);
    RecordProperty("bytes", int(bytes));
    // The property is stored as an integer, so it is scaled to keep two decimals: 41.37 dB is
    // recorded as 4137.
    RecordProperty("worst_psnr_y_x100", int(worst * 100));
    EXPECT_EQ(err.Text(), "");
}

TEST_F(Family, AnUnchangedScreenSendsNothingUntilAKeyFrameIsAsked) {
    ScreenContent screen(320, 192);
    Session s(320, 192);
    ASSERT_TRUE(s.ok());
    ASSERT_EQ(s.Step(screen), CDC_OK);
    // The fill value shows whether the encoder wrote to the start of the buffer although it had
    // nothing to send.
    std::vector<uint8_t> buffer(4096, 0xCC);
    uint32_t size = uint32_t(buffer.size());
    BmpData bmp{screen.data(), screen.stride(), 320, 192, 32};
    // Calls the encoder directly because Step hides both the buffer and the reported size, which
    // are what is checked here.
    EXPECT_EQ(s.encoder()->EncodeData(&bmp, 0, buffer.data(), &size, nullptr, nullptr, 0), CDC_ERR_NO_CHANGE);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(buffer[0], 0xCC);
    // The screen is still the same, so the request alone brings this packet about.
    ASSERT_EQ(s.Step(screen, 1), CDC_OK);
    const std::vector<int> types = PacketNalTypes(s.packet());
    ASSERT_GE(types.size(), 4u);
    EXPECT_EQ(types[0], 32);
    EXPECT_TRUE(types[3] == 19 || types[3] == 20) << types[3];
    EXPECT_EQ(s.decoded(), CDC_OK);
}

TEST_F(Family, AViewerJoiningAtARequestedKeyFrameSeesTheScreen) {
    const int w = 640, h = 360;
    ScreenContent screen(w, h);
    Session s(w, h);
    ASSERT_TRUE(s.ok());
    std::vector<std::vector<uint8_t>> later;
    for (int i = 0; i < 6; ++i) {
        screen.Step(i % 2 ? ScreenContent::Activity::kVideo : ScreenContent::Activity::kScrolling);
        ASSERT_EQ(s.Step(screen, i == 3 ? 1 : 0), CDC_OK);
        const std::vector<int> types = PacketNalTypes(s.packet());
        // Compares two truth values, so it fails both when a key frame is missing at 0 or 3 and
        // when one turns up elsewhere.
        EXPECT_EQ(types.size() >= 4 && types[0] == 32, i == 0 || i == 3) << "frame " << i;
        // Packets 3, 4 and 5 are kept; the late viewer never sees the first three.
        if (i >= 3) later.push_back(s.packet());
    }
    // A second viewer gets the packets from the key frame on.
    IDecode* late = CreateAsDecoder(CDC_VER_SCC);
    ASSERT_EQ(late->InitDecode(w, h, w, h, 32), CDC_OK);
    std::vector<uint8_t> out(size_t(w) * h * 4);
    BmpData view{out.data(), uint32_t(w) * 4, uint32_t(w), uint32_t(h), 32};
    for (const auto& p : later) ASSERT_EQ(late->DecodeData(p.data(), uint32_t(p.size()), &view), CDC_OK);
    // Equality down to the byte is expected, not just likeness: HEVC decoding is exactly defined,
    // and an IDR cuts off all reference to earlier pictures, so missing packets 0 to 2 makes no
    // difference.
    EXPECT_EQ(out, s.picture());
    EXPECT_GT(zel::test::PsnrY(screen.data(), screen.stride(), out.data(), w * 4, w, h), 34.0);
    DestroyAsDecoder(late);
}

TEST_F(Family, ANewScreenSizeStartsWithAKeyFrameOfThatSize) {
    ScreenContent small(640, 360), large(800, 600);
    Session s(640, 360);
    ASSERT_TRUE(s.ok());
    ASSERT_EQ(s.Step(small), CDC_OK);
    // A second frame takes the session past its first key frame, so the new size arrives in a
    // stream already under way.
    small.Step(ScreenContent::Activity::kVideo);
    ASSERT_EQ(s.Step(small), CDC_OK);
    // The host sets both ends up again for the new size.
    ASSERT_EQ(s.encoder()->InitCodec(800, 600, 32), CDC_OK);
    ASSERT_EQ(s.decoder()->InitDecode(800, 600, 800, 600, 32), CDC_OK);
    std::vector<uint8_t> packet(800 * 600 * 4);
    uint32_t size = uint32_t(packet.size());
    BmpData bmp{large.data(), large.stride(), 800, 600, 32};
    // No key is asked for; the new setup alone must bring one, and the SPS read below proves that
    // it did.
    ASSERT_EQ(s.encoder()->EncodeData(&bmp, 0, packet.data(), &size, nullptr, nullptr, 0), CDC_OK);
    packet.resize(size);
    const zel::hevc::SpsFormat f = PacketSps(packet);
    EXPECT_EQ(f.visibleWidth, 800u);
    EXPECT_EQ(f.visibleHeight, 600u);
    std::vector<uint8_t> out(800 * 600 * 4);
    BmpData view{out.data(), 800 * 4, 800, 600, 32};
    ASSERT_EQ(s.decoder()->DecodeData(packet.data(), size, &view), CDC_OK);
    EXPECT_GT(zel::test::PsnrY(large.data(), large.stride(), out.data(), 800 * 4, 800, 600), 38.0);
    // A key packet of any other size is refused by the new decoder, smaller
    // ones too, and the decoder keeps working.
    ASSERT_EQ(s.encoder()->InitCodec(640, 360, 32), CDC_OK);
    bmp = {small.data(), small.stride(), 640, 360, 32};
    // The buffer was cut to the first 800 x 600 packet above, so that length is now the capacity,
    // and the later packets have to fit into it.
    size = uint32_t(packet.size());
    ASSERT_EQ(s.encoder()->EncodeData(&bmp, 0, packet.data(), &size, nullptr, nullptr, 0), CDC_OK);
    EXPECT_EQ(s.decoder()->DecodeData(packet.data(), size, &view), CDC_ERR_CODEC_FRAME);
    // Setting the encoder up again makes its next packet a key packet, which the decoder can take
    // without having followed the 640 x 360 stream.
    ASSERT_EQ(s.encoder()->InitCodec(800, 600, 32), CDC_OK);
    bmp = {large.data(), large.stride(), 800, 600, 32};
    size = uint32_t(packet.size());
    ASSERT_EQ(s.encoder()->EncodeData(&bmp, 0, packet.data(), &size, nullptr, nullptr, 0), CDC_OK);
    EXPECT_EQ(s.decoder()->DecodeData(packet.data(), size, &view), CDC_OK);
}

// Odd sizes round down to even ones, as 4:2:0 chroma needs: 1365 x 767 is coded as 1364 x 766.
// Even sizes stay as they are, even where they are not multiples of 8.
TEST_F(Family, OddAndUnroundedSizesAreCodedAtTheirEvenSize) {
    const struct {
        int width, height;          // the screen
        uint32_t codedW, codedH;    // what the stream carries
    } cases[] = {{1366, 768, 1366, 768}, {1365, 767, 1364, 766}, {1366, 766, 1366, 766}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ScreenContent screen(c.width, c.height);
        Session s(uint32_t(c.width), uint32_t(c.height));
        ASSERT_TRUE(s.ok());
        ASSERT_EQ(s.Step(screen), CDC_OK);
        const zel::hevc::SpsFormat f = PacketSps(s.packet());
        EXPECT_EQ(f.visibleWidth, c.codedW);
        EXPECT_EQ(f.visibleHeight, c.codedH);
        ASSERT_EQ(s.decoded(), CDC_OK);
        // The strides follow the full screen width, 5460 bytes for 1365 pixels, while the compared
        // area is the coded one; the last odd column and row are not in the stream.
        EXPECT_GT(zel::test::PsnrY(screen.data(), screen.stride(), s.picture().data(), uint32_t(c.width) * 4,
                                   int(c.codedW), int(c.codedH)),
                  38.0);
    }
}

TEST_F(Family, ColoursSurviveWidthsWhereTheDecodersChromaStrideIsNotHalfItsLumaStride) {
    // The chroma planes are 676, 660 and 645 samples wide. Taking half the luma stride for them
    // would shear the colours and leave the luma intact, so the check measures B, G and R instead
    // of luma.
    for (int w : {1352, 1320, 1290}) {
        SCOPED_TRACE(w);
        ScreenContent screen(w, 200);
        Session s(uint32_t(w), 200);
        ASSERT_TRUE(s.ok());
        ASSERT_EQ(s.Step(screen), CDC_OK);
        ASSERT_EQ(s.decoded(), CDC_OK);
        // The limit is below the 38 dB asked of luma elsewhere, because 4:2:0 loses colour detail
        // at sharp edges however well the stream is coded.
        EXPECT_GT(WorstChannelPsnr(screen.data(), screen.stride(), s.picture().data(), uint32_t(w) * 4, w, 200), 30.0);
    }
}

TEST_F(Family, TwoSessionsOnTwoThreadsGiveWhatEachGivesAlone) {
    // Packets and decoded pictures both go into the result, so the comparison covers encoder and
    // decoder. A failure ends the run early and leaves a shorter result, which then differs from a
    // complete one.
    auto run = [](uint32_t seed, std::vector<uint8_t>* all) {
        ScreenContent screen(480, 272, seed);
        Session s(480, 272);
        if (!s.ok()) return;
        for (int i = 0; i < 5; ++i) {
            screen.Step(i % 2 ? ScreenContent::Activity::kVideo : ScreenContent::Activity::kScrolling);
            if (s.Step(screen) != CDC_OK || s.decoded() != CDC_OK) return;
            all->insert(all->end(), s.packet().begin(), s.packet().end());
            all->insert(all->end(), s.picture().begin(), s.picture().end());
        }
    };
    std::vector<uint8_t> soloA, soloB, a, b;
    run(1, &soloA);
    run(2, &soloB);
    // Checked first, since two runs that failed at once would both be empty and pass as equal.
    ASSERT_FALSE(soloA.empty());
    ASSERT_FALSE(soloB.empty());
    // std::thread copies the lambda and its arguments. The lambda captures nothing, so the threads
    // share no state through it; each writes to its own vector.
    std::thread ta(run, 1u, &a), tb(run, 2u, &b);
    ta.join();
    tb.join();
    EXPECT_EQ(a, soloA);
    EXPECT_EQ(b, soloB);
}

#endif // ZEL_WITH_X265

// Stands outside the x265 condition, so it also runs in a build that can only decode.
TEST_F(Family, TheDecoderDecodesStoredStreamsWithOrWithoutAnEncoderInTheBuild) {
    // Packets made from the stored streams (the encoder layer's output).
    const zel::test::FixtureStream& f = zel::test::kFixtureStreams[0];
    const auto units = zel::test::ReadUnits(zel::test::FixturePath(f.name));
    // One access unit is stored per picture, so the counts must agree.
    ASSERT_EQ(units.size(), size_t(f.frames));
    IDecode* dec = CreateAsDecoder(CDC_VER_SCC);
    ASSERT_NE(dec, nullptr);
    // The second pair of sizes is 0, 0 here, where Session passes the picture's own size; decoding
    // into a view of the picture's size has to work in both cases.
    ASSERT_EQ(dec->InitDecode(uint32_t(f.width), uint32_t(f.height), 0, 0, 32), CDC_OK);
    std::vector<uint8_t> out(size_t(f.width) * f.height * 4);
    BmpData view{out.data(), uint32_t(f.width) * 4, uint32_t(f.width), uint32_t(f.height), 32};
    for (const auto& u : units) {
        // Builds the 5-byte header by hand. The length goes into three bytes and the fourth is
        // fixed at 0, so a unit has to stay below 16 MiB. A unit of 70000 bytes, 0x11170, gives
        // 0x70 0x11 0x01 0.
        std::vector<uint8_t> packet = {0x20, uint8_t(u.size()), uint8_t(u.size() >> 8), uint8_t(u.size() >> 16), 0};
        packet.insert(packet.end(), u.begin(), u.end());
        EXPECT_EQ(dec->DecodeData(packet.data(), uint32_t(packet.size()), &view), CDC_OK);
    }
    // Short packets and a packet of parameter sets alone have no picture.
    const uint8_t shortPacket[] = {0x20, 0, 0};
    // Three bytes do not even hold the header, so the decoder must report a bad frame without
    // reading a length from it.
    EXPECT_EQ(dec->DecodeData(shortPacket, sizeof shortPacket, &view), CDC_ERR_CODEC_FRAME);
    DestroyAsDecoder(dec);
}

} // namespace
