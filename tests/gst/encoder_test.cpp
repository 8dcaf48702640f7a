// zscenc on its own: timestamps, latency, key frames on request and by interval, gaps for unchanged screens, setup errors.
#if ZSC_GST_TESTS

#include "tests/gst/classic_records.h"
#include "tests/gst/harness.h"

#include <gst/video/video.h>

namespace zsc::gsttest {
namespace {

using namespace std::chrono_literals;

// A picture lasts 100 ms, which agrees with the framerate=10/1 that RawCaps announces; timestamps
// of n * kFrame would contradict the caps if only one of the two were changed.
constexpr GstClockTime kFrame = GST_SECOND / 10;
// The first test spells 96 and 64 out again in its expected caps string, so a new size has to be
// entered there too.
constexpr int kW = 96, kH = 64;

// For tests that pick their own codec: unlike ZscEncFamily it skips nothing, so a test that needs
// a certain family or element has to check for it.
class ZscEnc : public ::testing::Test {
protected:
    void SetUp() override { InitGst(); }
};

// The codec string starts the element and the type chooses the checks and the skip, so the two
// must name the same family.
struct Family {
    const char* codec;
    uint32_t type;
};

// A frame that needs no earlier one, read from its bytes: the classic key
// frame's single whole-screen region, or a video packet with an IDR/IRAP unit.
bool IsKeyFrame(const Family& f, const std::vector<uint8_t>& frame, int width, int height) {
    if (f.type == CDC_VER_CLASSIC) return IsClassicKey(frame, width, height);
    // A video packet is the byte 0x20, a four-byte little-endian length and then that many bytes:
    // a packet of 105 bytes must say 100. The size is tested first because the length is read from
    // bytes 1 to 4.
    if (frame.size() < 5 || frame[0] != 0x20 || Le32(&frame[1]) + 5 != frame.size()) return false;
    // Looks for the start code 00 00 01 with one more byte behind it. The longer form 00 00 00 01
    // is found too, one position later.
    for (size_t i = 5; i + 3 < frame.size(); ++i) {
        if (frame[i] != 0 || frame[i + 1] != 0 || frame[i + 2] != 1) continue;
        const uint8_t h = frame[i + 3];
        // H.264 keeps the unit type in the low five bits: 0x65 gives 5, an IDR slice, while 0x67
        // gives 7, a parameter set, and the scan goes on. H.265 keeps it in the six bits above the
        // lowest: 0x26 gives 19, inside the IRAP range of 16 to 21.
        if (f.type == CDC_VER_H264 ? (h & 0x1f) == 5 : ((h >> 1) & 0x3f) >= 16 && ((h >> 1) & 0x3f) <= 21)
            return true;
    }
    return false;
}

class ZscEncFamily : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override {
        InitGst();
        // FamilyBuilt wants both encoder and decoder, so a family that can only be encoded is
        // skipped as well. A skip in SetUp keeps the test body from running.
        if (!FamilyBuilt(GetParam().type))
            GTEST_SKIP() << "the " << GetParam().codec << " family is not part of this build of the library";
    }
    // A key frame is flagged as one; a classic difference frame may cover the
    // whole screen, and then reads like a key frame.
    void ExpectFlagMatches(bool delta, const std::vector<uint8_t>& bytes) const {
        const bool key = IsKeyFrame(GetParam(), bytes, kW, kH);
        if (GetParam().type == CDC_VER_CLASSIC) {
            // Fails only for a packet that is neither flagged delta nor shaped like a key frame.
            EXPECT_TRUE(delta || key) << "a key frame flagged as such has the form of one";
        } else {
            // Checked both ways: an IDR packet flagged delta fails, and so does a packet without
            // one that lacks the flag.
            EXPECT_EQ(delta, !key) << "the flag says what the packet is";
        }
    }
    std::string Element(const char* properties) const {
        return std::string("zscenc codec=") + GetParam().codec + " " + properties;
    }
};

TEST_P(ZscEncFamily, EveryPictureComesOutAtOnceWithItsTimestamps) {
    // With an interval of 0 no key frame comes by count, so only picture 0 may lack the delta
    // flag.
    Harness h(Element("key-interval=0"));
    h.SetCaps(RawCaps(kW, kH));
    Desktop desk(kW, kH);
    for (int n = 0; n < 5; ++n) {
        SCOPED_TRACE("picture " + std::to_string(n));
        // Starting at 5 s tells timestamps that were passed through from ones counted up from
        // zero.
        const GstClockTime pts = 5 * GST_SECOND + n * kFrame;
        ASSERT_EQ(h.Push(desk.Draw(n), pts, kFrame), GST_FLOW_OK);
        // Nothing is held back: the frame is out before the next picture goes in.
        std::vector<uint8_t> bytes;
        GstClockTime outPts = 0, outDur = 0;
        bool delta = false;
        ASSERT_TRUE(h.TryPull(&bytes, &outPts, &outDur, &delta));
        EXPECT_EQ(outPts, pts);
        EXPECT_EQ(outDur, kFrame);
        EXPECT_EQ(delta, n != 0);
        ExpectFlagMatches(delta, bytes);
    }
    // Both start at 1, so the zeros expected below must come from the call.
    GstClockTime min = 1, max = 1;
    gst_video_encoder_get_latency(GST_VIDEO_ENCODER(h.element()), &min, &max);
    EXPECT_EQ(min, 0u);
    EXPECT_EQ(max, 0u);
    GstCaps* caps = gst_caps_from_string(h.OutputCaps().c_str());
    ASSERT_NE(caps, nullptr);
    GstCaps* expected = gst_caps_from_string(("application/x-zsc, codec=(string)" + std::string(GetParam().codec) +
                                              ", width=(int)96, height=(int)64, bits=(int)32, framerate=(fraction)10/1")
                                                 .c_str());
    // The output caps may carry further fields and still be a subset; a listed field that is
    // absent or has another value fails.
    EXPECT_TRUE(gst_caps_is_subset(caps, expected)) << h.OutputCaps();
    gst_caps_unref(expected);
    gst_caps_unref(caps);
}

TEST_P(ZscEncFamily, AnUnchangedScreenIsAGapNotAStall) {
    Harness h(Element("key-interval=0"));
    h.SetCaps(RawCaps(kW, kH));
    Desktop desk(kW, kH);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(h.Push(desk.Draw(0), 0, kFrame), GST_FLOW_OK);
    ASSERT_TRUE(h.TryPull(&bytes));
    // Reading the events also empties the queue of what the stream's start put there, so each
    // later read holds only what one repeat caused.
    auto events = h.Events(GST_EVENT_GAP);
    EXPECT_TRUE(events.empty());
    // A video encoder may first refine the picture it sent, and the classic
    // codec first sends its JPEG key frame again losslessly; each such packet
    // comes out as usual, and then nothing more is sent.
    std::string story;
    bool gapSeen = false;
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE("repeat " + std::to_string(n));
        ASSERT_EQ(h.Push(desk.pixels(), n * kFrame, kFrame), GST_FLOW_OK);
        GstClockTime pts = 0;
        bool delta = false;
        const bool sent = h.TryPull(&bytes, &pts, nullptr, &delta);
        events = h.Events(GST_EVENT_GAP);
        if (sent) {
            if (GetParam().type == static_cast<uint32_t>(CDC_VER_CLASSIC)) {
                // For the classic codec, packet, gap, gap passes and gap, packet fails. The video
                // families may send a packet after a gap.
                EXPECT_FALSE(gapSeen) << "the classic codec sends nothing for an unchanged screen once it is exact";
            }
            EXPECT_EQ(pts, n * kFrame);
            EXPECT_TRUE(delta);
            EXPECT_TRUE(events.empty());
            story += " packet of " + std::to_string(bytes.size()) + " bytes,";
            continue;
        }
        // Has to stop the test on failure, since events[0] is read next.
        ASSERT_EQ(events.size(), 1u) << "a picture gives a packet or a gap";
        GstClockTime ts = 0, dur = 0;
        gst_event_parse_gap(events[0], &ts, &dur);
        EXPECT_EQ(ts, n * kFrame);
        EXPECT_EQ(dur, kFrame);
        // Events hands its references to the caller, so they are released once the gap has been
        // parsed.
        UnrefAll(events);
        story += " gap,";
        gapSeen = true;
    }
    std::cout << GetParam().codec << ", the same picture three times:" << story << "\n";
    // Three refining packets in a row are accepted from a video family, so only the classic codec
    // must have reached a gap.
    if (GetParam().type == static_cast<uint32_t>(CDC_VER_CLASSIC)) {
        EXPECT_TRUE(gapSeen) << "an unchanged screen ends in gaps";
    }
    GstClockTime pts = 0;
    bool delta = false;
    // The repeats used timestamps 1 to 3, so the changed picture is number 4. It must be a
    // difference frame: gaps do not make the encoder start over.
    ASSERT_EQ(h.Push(desk.Draw(1), 4 * kFrame, kFrame), GST_FLOW_OK);
    ASSERT_TRUE(h.TryPull(&bytes, &pts, nullptr, &delta));
    EXPECT_EQ(pts, 4 * kFrame);
    EXPECT_TRUE(delta);
}

// A key frame on request, from upstream (a viewer asking) or from downstream
// of the source (a forced event in the stream), and announced downstream.
TEST_P(ZscEncFamily, ForceKeyUnitGivesAKeyFrame) {
    for (bool upstream : {true, false}) {
        SCOPED_TRACE(upstream ? "upstream request" : "downstream event");
        // A new element for each direction, so the second request cannot profit from the first.
        Harness h(Element("key-interval=0"));
        h.SetCaps(RawCaps(kW, kH));
        Desktop desk(kW, kH);
        std::vector<uint8_t> bytes;
        bool delta = false;
        // Two pictures bring the encoder past its opening key frame; unless the second is a delta,
        // a key frame later would prove nothing about the request.
        for (int n = 0; n < 2; ++n) {
            ASSERT_EQ(h.Push(desk.Draw(n), n * kFrame, kFrame), GST_FLOW_OK);
            ASSERT_TRUE(h.TryPull(&bytes, nullptr, nullptr, &delta));
        }
        ASSERT_TRUE(delta);
        // Empties the queue, so that an announcement found later belongs to this request.
        auto announced = h.Events(GST_EVENT_CUSTOM_DOWNSTREAM);
        UnrefAll(announced);
        // The upstream request names no running time, which asks for a key frame as soon as
        // possible. The downstream event carries 2 * kFrame, 200 ms, the timestamp of the next
        // picture. The harness takes over either event.
        if (upstream)
            ASSERT_TRUE(gst_harness_push_upstream_event(
                h.get(), gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 1)));
        else
            ASSERT_TRUE(gst_harness_push_event(h.get(), gst_video_event_new_downstream_force_key_unit(
                                                            2 * kFrame, 2 * kFrame, 2 * kFrame, TRUE, 1)));
        ASSERT_EQ(h.Push(desk.Draw(2), 2 * kFrame, kFrame), GST_FLOW_OK);
        ASSERT_TRUE(h.TryPull(&bytes, nullptr, nullptr, &delta));
        EXPECT_FALSE(delta);
        EXPECT_TRUE(IsKeyFrame(GetParam(), bytes, kW, kH));
        announced = h.Events(GST_EVENT_CUSTOM_DOWNSTREAM);
        bool sawForceKeyUnit = false;
        // Other events share the custom downstream type, so each one is asked whether it is a key
        // unit event.
        for (GstEvent* e : announced) sawForceKeyUnit |= gst_video_event_is_force_key_unit(e);
        EXPECT_TRUE(sawForceKeyUnit);
        UnrefAll(announced);
        // And back to difference frames.
        ASSERT_EQ(h.Push(desk.Draw(3), 3 * kFrame, kFrame), GST_FLOW_OK);
        ASSERT_TRUE(h.TryPull(&bytes, nullptr, nullptr, &delta));
        EXPECT_TRUE(delta);
    }
}

TEST_P(ZscEncFamily, KeyIntervalCountsPictures) {
    Harness h(Element("key-interval=3"));
    h.SetCaps(RawCaps(kW, kH));
    Desktop desk(kW, kH);
    // Eight pictures cover three key frames, numbers 0, 3 and 6, and so two full intervals.
    for (int n = 0; n < 8; ++n) {
        ASSERT_EQ(h.Push(desk.Draw(n), n * kFrame, kFrame), GST_FLOW_OK);
        std::vector<uint8_t> bytes;
        bool delta = false;
        ASSERT_TRUE(h.TryPull(&bytes, nullptr, nullptr, &delta));
        EXPECT_EQ(delta, n % 3 != 0) << "picture " << n;
        ExpectFlagMatches(delta, bytes);
    }
}

// The codec name becomes the end of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Families, ZscEncFamily,
                         ::testing::Values(Family{"classic", CDC_VER_CLASSIC}, Family{"h264", CDC_VER_H264},
                                           Family{"h265", CDC_VER_SCC}),
                         [](const ::testing::TestParamInfo<Family>& tp) { return std::string(tp.param.codec); });

// Classic frames carry their rows bottom-up, as a Windows host's bitmaps do:
// the key frame's JPEG, read by a stock JPEG decoder, is the picture upright
// and in its colours.
TEST_F(ZscEnc, ClassicKeyFrameJpegIsUprightForStockDecoders) {
    if (!HaveElement("jpegdec")) GTEST_SKIP() << "jpegdec is not installed (gstreamer1.0-plugins-good)";
    constexpr int w = 160, hgt = 96;
    Harness h("zscenc key-interval=0 quality=95");
    h.SetCaps(RawCaps(w, hgt));
    Desktop desk(w, hgt);
    std::vector<uint8_t> key;
    ASSERT_EQ(h.Push(desk.Draw(0), 0, kFrame), GST_FLOW_OK);
    ASSERT_TRUE(h.TryPull(&key));
    ASSERT_TRUE(IsClassicKey(key, w, hgt));
    ASSERT_EQ(key[0], 2) << "a JPEG region";

    Pipeline p("appsrc name=src caps=image/jpeg ! jpegdec ! videoconvert ! video/x-raw,format=BGRx ! appsink name=out");
    ASSERT_TRUE(p.ok()) << p.parse_error();
    Collector out;
    // Attached before Play, so the callback is in place when the first picture arrives.
    p.Collect("out", &out);
    ASSERT_TRUE(p.Play());
    // The JPEG stream begins after 17 bytes of region data, which a stock decoder could not read.
    GstBuffer* jpeg = gst_buffer_new_memdup(key.data() + 17, key.size() - 17);
    GstElement* src = p.Element("src");
    GstFlowReturn ret = GST_FLOW_ERROR;
    g_signal_emit_by_name(src, "push-buffer", jpeg, &ret);
    // Emitting push-buffer does not take over the caller's reference, unlike
    // gst_app_src_push_buffer, so it is released here.
    gst_buffer_unref(jpeg);
    ASSERT_EQ(ret, GST_FLOW_OK);
    // Without this the sink would never see the end of the stream and WaitEos would time out.
    g_signal_emit_by_name(src, "end-of-stream", &ret);
    ASSERT_EQ(p.WaitEos(std::chrono::seconds(20)), "");
    const auto frames = out.Frames();
    ASSERT_EQ(frames.size(), 1u);

    Frame upright;
    // PixelBgr picks the byte order by this name. The stride has no padding, just as FrameOfSample
    // packs the decoded rows.
    upright.format = "BGRx";
    upright.width = w, upright.height = hgt, upright.stride = w * 4;
    upright.data = desk.pixels();
    Frame flipped = upright;
    // Row 0 receives row 95, row 95 receives row 0.
    for (int y = 0; y < hgt; ++y)
        std::copy(upright.Row(hgt - 1 - y), upright.Row(hgt - 1 - y) + w * 4, flipped.data.begin() + y * w * 4);
    Frame swapped = upright;
    // Exchanges bytes 0 and 2 of each pixel, blue and red; green and the fourth byte stay.
    for (size_t i = 0; i + 3 < swapped.data.size(); i += 4) std::swap(swapped.data[i], swapped.data[i + 2]);
    const double asSent = Compare(upright, frames[0]).psnr, turned = Compare(flipped, frames[0]).psnr,
                 redForBlue = Compare(swapped, frames[0]).psnr;
    std::cout << "key frame JPEG through jpegdec against the picture: " << asSent << " dB upright, " << turned
              << " dB turned over, " << redForBlue << " dB with red and blue exchanged\n";
    // jpegdec's 4:2:0 upsampling is plainer than the library's: 24-25 dB on coloured text.
    EXPECT_GE(asSent, 21.0);
    // A margin of 10 dB means a tenth of the squared error: with 24 dB upright, the wrong versions
    // must stay below 14 dB.
    EXPECT_GT(asSent, turned + 10);
    EXPECT_GT(asSent, redForBlue + 10);
}

// The quality property reaches the library's key frames.
TEST_F(ZscEnc, QualityShapesKeyFrames) {
    // An interval of 1 makes the second, identical picture a key frame too, where otherwise a
    // difference frame or a gap could follow.
    Harness h("zscenc key-interval=1 quality=95");
    h.SetCaps(RawCaps(kW * 2, kH * 2));
    Desktop desk(kW * 2, kH * 2);
    std::vector<uint8_t> fine, coarse;
    ASSERT_EQ(h.Push(desk.Draw(0), 0, kFrame), GST_FLOW_OK);
    ASSERT_TRUE(h.TryPull(&fine));
    // Set between two pictures on the running element, so the change must take effect without a
    // restart.
    g_object_set(h.element(), "quality", 10, nullptr);
    ASSERT_EQ(h.Push(desk.Draw(0), kFrame, kFrame), GST_FLOW_OK);
    ASSERT_TRUE(h.TryPull(&coarse));
    ASSERT_TRUE(IsClassicKey(fine, kW * 2, kH * 2));
    ASSERT_TRUE(IsClassicKey(coarse, kW * 2, kH * 2));
    EXPECT_LT(coarse.size() * 2, fine.size()) << "quality 10 against 95";
}

// The video families take 32-bit pictures only, of at least two pixels each way.
TEST_F(ZscEnc, SinkCapsFollowTheFamily) {
    struct Row {
        const char* codec;
        const char* formats;
        int minWidth;
    } rows[] = {{"classic", "BGRx BGRA BGR RGB16", 1}, {"h264", "BGRx BGRA", 2}, {"board", "BGRx BGRA BGR RGB16", 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.codec);
        GstElement* enc = gst_element_factory_make("zscenc", nullptr);
        ASSERT_NE(enc, nullptr);
        // Parses the codec from its text form. It comes before the query because the answer
        // depends on it.
        gst_util_set_object_arg(G_OBJECT(enc), "codec", row.codec);
        GstPad* sink = gst_element_get_static_pad(enc, "sink");
        GstCaps* caps = gst_pad_query_caps(sink, nullptr);
        std::string formats;
        int minWidth = 0;
        for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
            const GstStructure* s = gst_caps_get_structure(caps, i);
            const GValue* list = gst_structure_get_value(s, "format");
            // Formats are joined in the order of the caps, so the expected strings depend on order
            // as well as content.
            for (guint k = 0; list && k < gst_value_list_get_size(list); ++k)
                formats += std::string(formats.empty() ? "" : " ") +
                           g_value_get_string(gst_value_list_get_value(list, k));
            minWidth = gst_value_get_int_range_min(gst_structure_get_value(s, "width"));
        }
        EXPECT_EQ(formats, row.formats);
        EXPECT_EQ(minWidth, row.minWidth);
        gst_caps_unref(caps);
        gst_object_unref(sink);
        gst_object_unref(enc);
    }
}

// A family the build lacks, or a board codec library that is not installed,
// stops the pipeline with an error that says so.
TEST_F(ZscEnc, MissingFamiliesAreClearErrors) {
    // The last field is a fragment the error must contain; the rest of the message is free to
    // change.
    struct Row {
        const char* codec;
        uint32_t type;
        const char* says;
    } rows[] = {{"h264", CDC_VER_H264, "not part of this build"},
                {"h265", CDC_VER_SCC, "not part of this build"},
                {"board", CDC_VER_BOARD, "whiteboard codec library"}};
    // Unset for the whole process and not restored, so tests that run later see it unset too.
    g_unsetenv("ZEL_DLL_DIR");
    int ran = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.codec);
        // The board row is never skipped, so at least one case runs even in a build with both
        // video families.
        if (row.type != CDC_VER_BOARD && FamilyBuilt(row.type)) {
            std::cout << row.codec << " is in this build: nothing to check\n";
            continue;
        }
        Pipeline p(std::string("videotestsrc num-buffers=2 ! video/x-raw,format=BGRx,width=64,height=48 ! zscenc codec=") +
                   row.codec + " ! fakesink");
        // The description must parse even for a family that is not built; the error is expected
        // only when the pipeline runs.
        ASSERT_TRUE(p.ok()) << p.parse_error();
        // If nothing goes wrong, the two buffers end the stream and the result is empty, which
        // fails the search below. Run may put "could not start: " before the error, hence a search
        // and not a comparison.
        const std::string result = p.Run(20s);
        EXPECT_NE(result.find(row.says), std::string::npos) << result;
        ran++;
    }
    EXPECT_GT(ran, 0);
}

} // namespace
} // namespace zsc::gsttest

#endif // ZSC_GST_TESTS
