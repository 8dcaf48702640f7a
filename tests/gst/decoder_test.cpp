// zscdec on its own: damaged and random input, difference frames before a key frame, new sizes, refused caps.
#if ZSC_GST_TESTS

#include "tests/gst/classic_records.h"
#include "tests/gst/harness.h"

#include <random>

namespace zsc::gsttest {
namespace {

using namespace std::chrono_literals;

// 100 ms, the period of the framerate=10/1 that ZscCaps writes, so n * kFrame is the time of the
// nth frame.
constexpr GstClockTime kFrame = GST_SECOND / 10;
constexpr int kW = 96, kH = 64;

// With the defaults, ("h264", 96, 64) gives
// "application/x-zsc,codec=h264,width=96,height=64,bits=32,framerate=10/1".
std::string ZscCaps(const char* codec, int width, int height, int bits = 32) {
    return std::string("application/x-zsc,codec=") + codec + ",width=" + std::to_string(width) +
           ",height=" + std::to_string(height) + ",bits=" + std::to_string(bits) + ",framerate=10/1";
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> v;
    for (int x : values) v.push_back(static_cast<uint8_t>(x));
    return v;
}

// Low byte first, and bits above the sixteenth are cut off: 0xffe0 goes out as e0 ff, which a
// reader of signed 16-bit values takes for -32.
void PutLe16(std::vector<uint8_t>& v, int x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
// Low half first, so 5000 (0x1388) becomes 88 13 00 00.
void PutLe32(std::vector<uint8_t>& v, uint32_t x) {
    PutLe16(v, static_cast<int>(x & 0xffff));
    PutLe16(v, static_cast<int>(x >> 16));
}

// A region record header with the given fields and `payload` bytes of 0x5a after it.
std::vector<uint8_t> Region(int type, int left, int top, int w, int h, uint32_t bits, uint32_t size,
                            size_t payload) {
    // The header comes to 17 bytes: one for the type, four 16-bit fields and two 32-bit ones.
    // `size` is written as given and not checked against `payload`, so a row can declare more
    // bytes than it carries.
    std::vector<uint8_t> v{static_cast<uint8_t>(type)};
    PutLe16(v, left), PutLe16(v, top), PutLe16(v, w), PutLe16(v, h);
    PutLe32(v, bits), PutLe32(v, size);
    v.insert(v.end(), payload, 0x5a);
    return v;
}

// One row of the parameter table: `codec` goes into the caps and the test's name, `type` picks the
// encoder and decoder of the library.
struct Family {
    const char* codec;
    uint32_t type;
};

class ZscDec : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override {
        InitGst();
        // Both sides must be built, since the input is encoded here before it is decoded. A skip
        // in SetUp also keeps the test body from running.
        if (!FamilyBuilt(GetParam().type))
            GTEST_SKIP() << "the " << GetParam().codec << " family is not part of this build of the library";
        // The tests rely on this order: frame 0 is a key frame and the later ones build on it. A
        // failed ASSERT in SetUp stops the test before its body can index a missing frame.
        frames_ = EncodeDesktop(GetParam().codec, kW, kH, 4);
        ASSERT_EQ(frames_.size(), 4u);
        ASSERT_TRUE(frames_[0].key);
        // The picture the key frame decodes to, from a decoder that saw nothing else.
        Harness clean("zscdec");
        clean.SetCaps(ZscCaps(GetParam().codec, kW, kH));
        ASSERT_EQ(clean.Push(frames_[0].bytes, 0, kFrame), GST_FLOW_OK);
        ASSERT_TRUE(clean.TryPull(&keyPicture_));
        // 96 * 64 * 4 = 24576 bytes, the size other tests hold every picture at these caps to.
        ASSERT_EQ(keyPicture_.size(), static_cast<size_t>(kW * kH * 4));
    }

    // Damage of every kind the network can bring, for this family's frames.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> DamagedFrames() const {
        const auto& key = frames_[0].bytes;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> rows = {
            {"no bytes", {}},
            {"one byte", Bytes({0x01})},
            {"four zero bytes", Bytes({0, 0, 0, 0})},
            {"key frame cut by one byte", std::vector<uint8_t>(key.begin(), key.end() - 1)},
            {"key frame cut in half", std::vector<uint8_t>(key.begin(), key.begin() + key.size() / 2)},
            {"key frame and a byte more", [&] {
                 auto v = key;
                 v.push_back(0);
                 return v;
             }()},
        };
        auto flipped = key;
        // Bytes 17, 24, 31 and so on change, and they do change, as the XOR value is not zero. The
        // first 17 stay, so a video packet keeps its type byte and length field and the damage
        // reaches the stream behind them.
        for (size_t i = 17; i < flipped.size(); i += 7) flipped[i] ^= 0xa5;
        rows.push_back({"key frame with its payload scrambled", flipped});
        if (GetParam().type == CDC_VER_CLASSIC) {
            // Declares 5000 bytes of payload and carries 10.
            rows.push_back({"region whose payload runs past the end", Region(1, 0, 0, 32, 32, 24, 5000, 10)});
            // 32767 * 32767 * 4 is 4294705156, more than a signed 32-bit size can hold.
            rows.push_back({"region as large as coordinates go", Region(1, 0, 0, 0x7fff, 0x7fff, 24, 16, 16)});
            // 0xffe0 is -32 as a signed 16-bit value, so the 64x64 region would span -32 to 31 and
            // overlap the picture in part.
            rows.push_back({"region of negative place", Region(1, 0xffe0, 0xffe0, 64, 64, 24, 16, 16)});
            // Starts at x = 88 and is 32 wide, so it would end at 120 in a picture 96 wide.
            rows.push_back({"region past the right edge", Region(2, kW - 8, 0, 32, 32, 24, 16, 16)});
            rows.push_back({"region of 16 bits on a 32-bit screen", Region(1, 0, 0, 32, 32, 16, 16, 16)});
            rows.push_back({"region of an unknown type", Region(0x7f, 0, 0, 32, 32, 24, 16, 16)});
            // After the type byte, as little-endian 16-bit values: 0, 0, 32767, 32767, 0, 0. The
            // next row has 0, 0, 16, 16, -32768, -32768, a small block with a far-off origin.
            rows.push_back({"move out of the picture", Bytes({3, 0, 0, 0, 0, 0xff, 0x7f, 0xff, 0x7f, 0, 0, 0, 0})});
            rows.push_back({"move from outside", Bytes({3, 0, 0, 0, 0, 16, 0, 16, 0, 0x00, 0x80, 0x00, 0x80})});
            // The last four bytes, read little-endian, are 0x7fffffff, so adding any positive
            // coordinate overflows a signed 32-bit int. The next row has a small offset of 8 and
            // puts the large values in the two bytes before it.
            rows.push_back({"scroll by a huge offset", Bytes({4, 0, 0, 0xff, 0xff, 0xff, 0x7f})});
            rows.push_back({"scroll of a block past the edge", Bytes({4, 200, 200, 8, 0, 0, 0})});
        } else {
            // A video packet is a type byte, a little-endian 32-bit length and the stream.
            // Flipping bit 6 of the lowest length byte makes the declared length wrong by exactly
            // 64, up or down.
            std::vector<uint8_t> liar = key;
            liar[1] ^= 0x40;  // length field disagrees with the packet
            rows.push_back({"video packet whose length field lies", liar});
            rows.push_back({"video packet of the wrong type", [&] {
                                auto v = key;
                                v[0] = 0x21;
                                return v;
                            }()});
            // The type byte and the length of 64 are correct here, so the packet's framing holds
            // and the fault lies in the stream alone.
            std::vector<uint8_t> junk{0x20};
            PutLe32(junk, 64);
            for (int i = 0; i < 64; ++i) junk.push_back(static_cast<uint8_t>(i * 37));
            // Overwrites the first four stream bytes with the start code 00 00 01 and a unit
            // header: 0x65 is H.264 unit type 5 (0x65 & 31), 0x26 is H.265 unit type 19 (0x26 >>
            // 1), both IDR pictures.
            junk[5] = 0, junk[6] = 0, junk[7] = 1, junk[8] = GetParam().type == CDC_VER_H264 ? 0x65 : 0x26;
            rows.push_back({"IDR unit header over junk", junk});
            // Five bytes in all: the length of 0 agrees with the packet, so nothing but the
            // missing stream is wrong.
            std::vector<uint8_t> empty{0x20};
            PutLe32(empty, 0);
            rows.push_back({"video packet with an empty stream", empty});
        }
        return rows;
    }

    std::vector<Encoded> frames_;
    std::vector<uint8_t> keyPicture_;
};

// Each damaged frame is decoded or dropped, never a crash or a stall, and the
// next key frame brings the right picture back.
TEST_P(ZscDec, DamagedFramesAreDroppedOrDecodedAndTheNextKeyFrameRecovers) {
    // Both states matter: without a key frame there is no earlier picture to build on, with one
    // the damage can land on a valid picture.
    for (bool afterKey : {false, true}) {
        for (const auto& [name, bytes] : DamagedFrames()) {
            SCOPED_TRACE(name + (afterKey ? ", after a key frame" : ", as the first frame"));
            // A new decoder for each row, so that no row inherits the state an earlier one left.
            Harness h("zscdec");
            h.SetCaps(ZscCaps(GetParam().codec, kW, kH));
            std::vector<uint8_t> picture;
            if (afterKey) {
                ASSERT_EQ(h.Push(frames_[0].bytes, 0, kFrame), GST_FLOW_OK);
                ASSERT_TRUE(h.TryPull(&picture));
            }
            // The last argument is true for input that is not a key frame; the difference frame
            // test passes !key there. Damage must not surface as a flow error, which would end the
            // stream. Pictures it does yield are drained next, or the pull after the key frame
            // would return one of them.
            EXPECT_EQ(h.Push(bytes, kFrame, kFrame, true), GST_FLOW_OK);
            while (h.TryPull(&picture)) EXPECT_EQ(picture.size(), keyPicture_.size());
            ASSERT_EQ(h.Push(frames_[0].bytes, 2 * kFrame, kFrame), GST_FLOW_OK);
            ASSERT_TRUE(h.TryPull(&picture));
            EXPECT_EQ(picture, keyPicture_);
        }
    }
}

// Random bytes and mutated real frames, seeded; every outcome is a picture of the right size or nothing.
TEST_P(ZscDec, RandomInputNeverCrashes) {
    // Each family gets its own sequence, the same on every run. The tests take rng() with % and no
    // standard distribution, whose results differ between libraries.
    const uint32_t seed = 20240517u + GetParam().type;
    std::cout << "seed " << seed << "\n";
    std::mt19937 rng(seed);
    // One decoder takes all 300 inputs, so whatever state one of them leaves is carried into the
    // next.
    Harness h("zscdec");
    h.SetCaps(ZscCaps(GetParam().codec, kW, kH));
    ASSERT_EQ(h.Push(frames_[0].bytes, 0, kFrame), GST_FLOW_OK);
    std::vector<uint8_t> picture;
    int pictures = 0;
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> input;
        // A third of the inputs are pure noise of 0 to 599 bytes, the rest are real frames with
        // edits.
        if (i % 3 == 0) {
            input.resize(rng() % 600);
            for (auto& b : input) b = static_cast<uint8_t>(rng());
            // Gives the noise the type byte of a video packet; left random, it would match in
            // about one input of 256 and the rest could be turned away at the first byte.
            if (!input.empty() && GetParam().type != CDC_VER_CLASSIC) input[0] = 0x20;
        } else {
            input = frames_[rng() % frames_.size()].bytes;
            // One to eight edits, which may hit the same place or write the value already there,
            // so an input can come out unchanged.
            const int edits = 1 + static_cast<int>(rng() % 8);
            for (int e = 0; e < edits && !input.empty(); ++e) input[rng() % input.size()] = static_cast<uint8_t>(rng());
            // One time in four the frame is cut to between 0 bytes and its full length; the + 1
            // allows the full length and avoids a modulo by zero.
            if (rng() % 4 == 0) input.resize(rng() % (input.size() + 1));
        }
        ASSERT_EQ(h.Push(input, (i + 1) * kFrame, kFrame, true), GST_FLOW_OK) << "input " << i;
        while (h.TryPull(&picture)) {
            ASSERT_EQ(picture.size(), keyPicture_.size());
            pictures++;
        }
    }
    std::cout << pictures << " of 300 damaged inputs gave a picture\n";
    // The last random input is stamped 300 * kFrame, so this key frame still lies later in time.
    ASSERT_EQ(h.Push(frames_[0].bytes, 400 * kFrame, kFrame), GST_FLOW_OK);
    ASSERT_TRUE(h.TryPull(&picture));
    EXPECT_EQ(picture, keyPicture_);
}

TEST_P(ZscDec, DifferenceFramesBeforeAKeyFrameAreDroppedAndAKeyFrameRequested) {
    Harness h("zscdec");
    h.SetCaps(ZscCaps(GetParam().codec, kW, kH));
    std::vector<uint8_t> picture;
    ASSERT_FALSE(frames_[1].key);
    ASSERT_EQ(h.Push(frames_[1].bytes, kFrame, kFrame, true), GST_FLOW_OK);
    EXPECT_FALSE(h.TryPull(&picture));
    auto requests = h.UpstreamEvents(GST_EVENT_CUSTOM_UPSTREAM);
    bool asked = false;
    // Other custom upstream events may be in the list, so one force-key-unit request among them is
    // enough.
    for (GstEvent* e : requests) asked |= gst_video_event_is_force_key_unit(e);
    EXPECT_TRUE(asked) << "the decoder asks upstream for a key frame";
    UnrefAll(requests);
    // The same decoder now gets the whole sequence. Frame 1, dropped at 0.1 s, comes again at 0.3
    // s behind its key frame and must give a picture this time.
    for (size_t i = 0; i < frames_.size(); ++i) {
        ASSERT_EQ(h.Push(frames_[i].bytes, (i + 2) * kFrame, kFrame, !frames_[i].key), GST_FLOW_OK);
        GstClockTime pts = 0;
        ASSERT_TRUE(h.TryPull(&picture, &pts)) << "frame " << i;
        EXPECT_EQ(pts, (i + 2) * kFrame);
    }
}

// A frame that gives no picture leaves a GAP of its time downstream, so a
// sink waiting to preroll, or a mixer waiting for this input, goes on.
TEST_P(ZscDec, AFrameThatGivesNoPictureIsAGapOfItsTime) {
    struct Row {
        const char* name;
        bool keyFirst;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"a difference frame before any key frame", false, frames_[1].bytes},
        {"no bytes after a key frame", true, {}},
        {"one byte as the first frame", false, Bytes({0x01})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h("zscdec");
        h.SetCaps(ZscCaps(GetParam().codec, kW, kH));
        std::vector<uint8_t> picture;
        if (row.keyFirst) {
            ASSERT_EQ(h.Push(frames_[0].bytes, 0, kFrame), GST_FLOW_OK);
            ASSERT_TRUE(h.TryPull(&picture));
        }
        // Checked before the bad frame goes in, so the one GAP counted below can be put down to
        // that frame.
        auto earlier = h.Events(GST_EVENT_GAP);
        EXPECT_TRUE(earlier.empty()) << "a decoded picture is no GAP";
        UnrefAll(earlier);
        // Stamped 0.3 s while the key frame was at 0, so a GAP carrying the earlier frame's time
        // would show.
        ASSERT_EQ(h.Push(row.bytes, 3 * kFrame, kFrame, true), GST_FLOW_OK);
        EXPECT_FALSE(h.TryPull(&picture));
        auto gaps = h.Events(GST_EVENT_GAP);
        ASSERT_EQ(gaps.size(), 1u);
        GstClockTime ts = 0, duration = 0;
        gst_event_parse_gap(gaps[0], &ts, &duration);
        EXPECT_EQ(ts, 3 * kFrame);
        EXPECT_EQ(duration, kFrame);
        UnrefAll(gaps);
    }
}

TEST_P(ZscDec, NewCapsSetTheDecoderUpForTheNewSize) {
    // 160x96, or 61440 bytes a picture against 24576, so a decoder still set up for the old size
    // fails the size check.
    const auto larger = EncodeDesktop(GetParam().codec, kW + 64, kH + 32, 1);
    ASSERT_EQ(larger.size(), 1u);
    Harness h("zscdec");
    std::vector<uint8_t> picture;
    h.SetCaps(ZscCaps(GetParam().codec, kW, kH));
    ASSERT_EQ(h.Push(frames_[0].bytes, 0, kFrame), GST_FLOW_OK);
    ASSERT_TRUE(h.TryPull(&picture));
    EXPECT_EQ(picture.size(), static_cast<size_t>(kW * kH * 4));
    h.SetCaps(ZscCaps(GetParam().codec, kW + 64, kH + 32));
    ASSERT_EQ(h.Push(larger[0].bytes, kFrame, kFrame), GST_FLOW_OK);
    ASSERT_TRUE(h.TryPull(&picture));
    EXPECT_EQ(picture.size(), static_cast<size_t>((kW + 64) * (kH + 32) * 4));
    // The literals are kW + 64 and kH + 32 worked out by hand and must change along with them.
    EXPECT_NE(h.OutputCaps().find("width=(int)160, height=(int)96"), std::string::npos) << h.OutputCaps();
    // And back.
    h.SetCaps(ZscCaps(GetParam().codec, kW, kH));
    // Compared byte for byte with the clean decoder's picture, so anything left from the larger
    // size would show.
    ASSERT_EQ(h.Push(frames_[0].bytes, 2 * kFrame, kFrame), GST_FLOW_OK);
    ASSERT_TRUE(h.TryPull(&picture));
    EXPECT_EQ(picture, keyPicture_);
}

INSTANTIATE_TEST_SUITE_P(Families, ZscDec,
                         ::testing::Values(Family{"classic", CDC_VER_CLASSIC}, Family{"h264", CDC_VER_H264},
                                           Family{"h265", CDC_VER_SCC}),
                         [](const ::testing::TestParamInfo<Family>& tp) { return std::string(tp.param.codec); });

// Caps the decoder refuses: it is set up for nothing, and frames are not negotiated.
TEST(ZscDecCaps, CapsBeyondWhatAScreenCanBeAreRefused) {
    InitGst();
    // `refused` is worked out at run time for the plain video rows, by DecoderBuilt and not
    // FamilyBuilt, since a build may decode what it cannot encode. The two large classic rows
    // share a width, so the width alone is no ground for refusal.
    struct Row {
        std::string caps;
        bool refused;
    } rows[] = {
        {ZscCaps("classic", 16384, 16384), true},  // a gigapixel of frame buffers
        {ZscCaps("classic", 16384, 64), false},
        {ZscCaps("h264", 64, 48, 24), true},        // the video families are 32-bit
        {ZscCaps("h264", 64, 48), !DecoderBuilt(CDC_VER_H264)},
        {ZscCaps("h265", 64, 48), !DecoderBuilt(CDC_VER_SCC)},
        {"application/x-zsc,codec=classic,width=64,bits=32,framerate=10/1", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.caps);
        Harness h("zscdec");
        h.SetCaps(row.caps);
        // Three bytes that make no frame: with accepted caps they are dropped and the push still
        // returns OK, so the result depends on the caps alone.
        const GstFlowReturn ret = h.Push(Bytes({1, 2, 3}), 0, kFrame);
        if (row.refused)
            EXPECT_EQ(ret, GST_FLOW_NOT_NEGOTIATED);
        else
            EXPECT_EQ(ret, GST_FLOW_OK);
    }
}

// Caps named in full in a filter upstream are fixed as they stand: the
// decoder's caps query adds no frame rate or pixel aspect range the filter
// would have to fix, whatever the elements downstream take.
TEST(ZscDecCaps, CapsInFullInAFilterUpstreamNeedNothingMore) {
    InitGst();
    // The first sink takes any caps, the second chain fixes a pixel format behind a converter.
    const char* downstreams[] = {"fakesink", "videoconvert ! video/x-raw,format=I420 ! fakesink"};
    for (const char* downstream : downstreams) {
        SCOPED_TRACE(downstream);
        Pipeline p(std::string("fakesrc num-buffers=2 sizetype=fixed sizemax=64 filltype=zero ! "
                               "application/x-zsc,codec=classic,width=64,height=48,bits=32 ! zscdec ! ") +
                   downstream);
        // Must come before Run, which uses the pipeline without checking that it was made.
        ASSERT_TRUE(p.ok()) << p.parse_error();
        // Frames of zeros are no key frames: dropped, and the stream simply ends.
        EXPECT_EQ(p.Run(20s), "");
    }
}

} // namespace
} // namespace zsc::gsttest

#endif // ZSC_GST_TESTS
