// Pictures through zscenc ! zscdec for every family of the build, compared with what went in; sizes changing mid-stream.
#if ZSC_GST_TESTS

#include "tests/gst/classic_records.h"
#include "tests/gst/desktop.h"
#include "tests/gst/gst_support.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>
#include <sstream>

namespace zsc::gsttest {
namespace {

using namespace std::chrono_literals;

// Runs pictures through zscenc and zscdec in one pipeline and compares what comes back with what
// went in. Tees feed three collectors: the pictures the encoder received, its packets and the
// decoded pictures, later joined by timestamp. A pad probe on the encoder counts the pictures that
// gave no packet, so that the totals still add up. Both tests fill these collectors and hand them
// to one shared check, which expects exact pixels where zlib wrote last and a minimum PSNR
// elsewhere. Collectors and probe are attached before the pipeline starts, since anything sent
// earlier would be missing from the totals.
struct RoundTripCase {
    const char* codec;
    uint32_t type;
    const char* format;
    int width, height;
};

// GoogleTest finds this overload when it prints a parameter, so a failure reads "h264 BGRA
// 321x241" instead of a byte dump. The summary line of CheckRoundTrip uses it too.
std::ostream& operator<<(std::ostream& os, const RoundTripCase& c) {
    return os << c.codec << " " << c.format << " " << c.width << "x" << c.height;
}

// Counts what leaves the encoder: GAP events stand for the pictures it had nothing to send for.
struct GapCounter {
    // Raised on the encoder's streaming thread and read by the test thread, hence atomic.
    std::atomic<int> gaps{0};
    std::mutex m;
    std::vector<GstClockTime> times;

    // The probe keeps a bare pointer to this object and has no destroy notify, so the object has
    // to stay alive while the encoder can still send events.
    void Attach(GstElement* encoder) {
        GstPad* pad = gst_element_get_static_pad(encoder, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &GapCounter::Probe, this, nullptr);
        // gst_element_get_static_pad returned a reference of our own. Dropping it leaves the probe
        // in place, because the element still holds the pad.
        gst_object_unref(pad);
    }
    // Static, as GStreamer calls it through a C function pointer and passes the object back as
    // user data. The mask lets through every downstream event, caps and end of stream included, so
    // the type is checked before parsing.
    static GstPadProbeReturn Probe(GstPad*, GstPadProbeInfo* info, gpointer user) {
        GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(ev) == GST_EVENT_GAP) {
            auto* self = static_cast<GapCounter*>(user);
            GstClockTime ts, dur;
            gst_event_parse_gap(ev, &ts, &dur);
            std::lock_guard<std::mutex> lock(self->m);
            self->times.push_back(ts);
            self->gaps++;
        }
        // OK passes the event on. Dropping it would hide the gap from the elements downstream.
        return GST_PAD_PROBE_OK;
    }
};

// The checks every round trip shares: one packet per picture or a gap, one
// picture out per packet with its timestamp, key frames where asked for and
// unflagged, and the decoded pictures equal (zlib regions) or close to the input.
void CheckRoundTrip(const RoundTripCase& c, const std::vector<Frame>& ref, const std::vector<Frame>& pkt,
                    const std::vector<Frame>& out, int gaps, int keyInterval, double minPsnr) {
    const bool video = c.type == CDC_VER_H264 || c.type == CDC_VER_SCC;
    ASSERT_FALSE(ref.empty());
    // With 24 pictures, 20 packets need 4 gaps. A picture that vanished without either shows up
    // here.
    EXPECT_EQ(pkt.size() + gaps, ref.size()) << "every picture gives a packet or a gap";
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(out.size(), pkt.size()) << "one picture out per packet, none held back";
    ASSERT_FALSE(pkt[0].delta) << "the first packet is a key frame";

    // Stays null for the video families. For classic the first pass builds it, since no picture
    // has the width -1 that lastWidth starts with.
    std::unique_ptr<WriterMap> writers;
    int lastWidth = -1, lastHeight = -1;
    double worst = 99;
    size_t exact = 0;
    for (size_t i = 0; i < pkt.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        EXPECT_EQ(out[i].pts, pkt[i].pts);
        EXPECT_EQ(out[i].duration, pkt[i].duration);
        // Packets and inputs can't be paired by position: after a gap, packet i belongs to a later
        // picture than input i.
        const Frame* in = FindPts(ref, pkt[i].pts);
        ASSERT_NE(in, nullptr) << "an output timestamp that no input had";
        EXPECT_EQ(out[i].format, "BGRx");
        // Clearing the lowest bit rounds down to even: 321x241 becomes 320x240, while classic
        // keeps 333x250.
        const int ew = video ? in->width & ~1 : in->width, eh = video ? in->height & ~1 : in->height;
        ASSERT_EQ(out[i].width, ew);
        ASSERT_EQ(out[i].height, eh);
        // The position among the inputs, not among the packets. Key frames fall due by input
        // number, so a gap must not shift the count: with an interval of 8 they are due at 0, 8
        // and 16.
        const size_t index = static_cast<size_t>(in - ref.data());
        if (keyInterval > 0 && index % keyInterval == 0) {
            EXPECT_FALSE(pkt[i].delta) << "a key frame was due";
        }

        // Declared outside the branch because expect may point to it until the end of the pass.
        Frame cropped;
        const Frame* expect = in;
        if (ew != in->width || eh != in->height) {
            // The video families code the even size: the last column and row are left out.
            cropped = *in;
            cropped.width = ew;
            cropped.height = eh;
            cropped.data.clear();
            // Integer division gives the bytes per pixel even if a row is padded, as long as the
            // padding is smaller than the width in bytes: 1284 / 321 = 4.
            const size_t pix = in->stride / in->width;
            for (int y = 0; y < eh; ++y) cropped.data.insert(cropped.data.end(), in->Row(y), in->Row(y) + ew * pix);
            // The copied rows lie back to back, so the old stride would make the comparison drift
            // further with each row.
            cropped.stride = static_cast<int>(ew * pix);
            expect = &cropped;
        }
        if (!video) {
            // A difference frame may cover the whole screen too; a key frame always does.
            if (!pkt[i].delta) {
                EXPECT_TRUE(IsClassicKey(pkt[i].data, in->width, in->height));
            }
            // The map has the size of one picture, so a new size needs a new map. Everything in it
            // must then come from a key frame, as a difference would refer to pixels of the old
            // size.
            if (in->width != lastWidth || in->height != lastHeight) {
                EXPECT_FALSE(pkt[i].delta) << "a new size starts with a key frame";
                // One side of each comparison is a std::string, so the text is compared and not
                // two pointers.
                const int bits = c.format == std::string("RGB16") ? 16 : c.format == std::string("BGR") ? 24 : 32;
                writers = std::make_unique<WriterMap>(in->width, in->height, bits);
                lastWidth = in->width, lastHeight = in->height;
            }
            std::string why;
            // Every packet has to be applied, in order: pixels that a difference frame leaves
            // alone keep the writer of an earlier packet. After a failure the map no longer
            // matches the picture, so the test stops.
            ASSERT_TRUE(writers->Apply(pkt[i].data, &why)) << why;
            // Only pixels whose last writer was a zlib region must be equal. The rest may differ
            // and are held to the PSNR limit below.
            const Comparison zlib = Compare(*expect, out[i], writers->map(), kZlib);
            EXPECT_EQ(zlib.differing, 0u) << "of " << zlib.compared << " pixels last written by zlib regions";
            exact += zlib.compared;
        }
        const Comparison all = Compare(*expect, out[i]);
        worst = std::min(worst, all.psnr);
        EXPECT_GE(all.psnr, minPsnr);
    }
    std::cout << c << ": " << pkt.size() << " packets, " << gaps << " gaps, worst PSNR " << worst << " dB";
    if (!video) std::cout << ", " << exact << " pixels from zlib regions compared exactly";
    std::cout << "\n";
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {
protected:
    // A skip in SetUp keeps the test body from running, so a library without this family reports a
    // skip and not a failure.
    void SetUp() override {
        InitGst();
        if (!FamilyBuilt(GetParam().type))
            GTEST_SKIP() << "the " << GetParam().codec << " family is not part of this build of the library";
    }
};

// videotestsrc's colour bars with a running clock over them: flat areas, sharp
// edges and a small changing text area, as on a desktop.
TEST_P(RoundTrip, VideoTestSourceComesBackAsItWentIn) {
    const RoundTripCase& c = GetParam();
    constexpr int kFrames = 24, kKeyInterval = 8;
    std::ostringstream d;
    // The reference branch starts after the caps filter, so it holds the converted pictures the
    // encoder really gets. Each branch has its own queue and thus its own thread; without them one
    // branch could block the tee while the others wait for data.
    d << "videotestsrc num-buffers=" << kFrames << " pattern=smpte75 ! timeoverlay font-desc=\"Sans 14\" ! "
      << "videoconvert ! video/x-raw,format=" << c.format << ",width=" << c.width << ",height=" << c.height
      << ",framerate=30/1 ! tee name=t  t. ! queue ! appsink name=ref  t. ! queue ! zscenc name=enc codec="
      << c.codec << " key-interval=" << kKeyInterval
      << " ! tee name=e  e. ! queue ! appsink name=pkt  e. ! queue ! zscdec ! appsink name=out";
    Pipeline p(d.str());
    ASSERT_TRUE(p.ok()) << p.parse_error();
    Collector ref, pkt, out;
    GapCounter gaps;
    p.Collect("ref", &ref);
    p.Collect("pkt", &pkt);
    p.Collect("out", &out);
    gaps.Attach(p.Element("enc"));
    ASSERT_EQ(p.Run(60s), "");
    EXPECT_EQ(ref.Count(), static_cast<size_t>(kFrames));
    CheckRoundTrip(c, ref.Frames(), pkt.Frames(), out.Frames(), gaps.gaps, kKeyInterval, kMinPsnrBars);
}

// The desktop through appsrc, with the screen size changing twice mid-stream.
TEST_P(RoundTrip, SizeChangesMidStreamGiveNewCaps) {
    const RoundTripCase& c = GetParam();
    // The reference is taken after videoconvert, in the tested format, although the source pushes
    // BGRx. With key-interval=0 no key frame falls due by count, which the 0 passed to
    // CheckRoundTrip mirrors.
    Pipeline p(std::string("appsrc name=src format=time ! videoconvert ! video/x-raw,format=") + c.format +
               " ! tee name=t  t. ! queue ! appsink name=ref  t. ! queue ! zscenc name=enc key-interval=0 codec=" +
               c.codec + " ! tee name=e  e. ! queue ! appsink name=pkt  e. ! queue ! zscdec ! appsink name=out");
    ASSERT_TRUE(p.ok()) << p.parse_error();
    Collector ref, pkt, out;
    GapCounter gaps;
    p.Collect("ref", &ref);
    p.Collect("pkt", &pkt);
    p.Collect("out", &out);
    gaps.Attach(p.Element("enc"));
    ASSERT_TRUE(p.Play());

    GstAppSrc* src = GST_APP_SRC(p.Element("src"));
    // For 320x240 this gives five pictures, five of 400x304 and four of 320x240 again, 14 in all.
    // Both steps are even, so an odd size stays odd.
    const struct {
        int w, h, frames;
    } kSizes[] = {{c.width, c.height, 5}, {c.width + 80, c.height + 64, 5}, {c.width, c.height, 4}};
    // Runs on across the sizes. Timestamps therefore keep rising and stay unique, which the lookup
    // by timestamp needs.
    int n = 0;
    for (const auto& size : kSizes) {
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT, size.w,
                                            "height", G_TYPE_INT, size.h, "framerate", GST_TYPE_FRACTION, 10, 1,
                                            nullptr);
        // Has to come before the first buffer of this size, or its bytes would be read with the
        // old width and height. The source keeps what it needs, so our reference is released at
        // once.
        gst_app_src_set_caps(src, caps);
        gst_caps_unref(caps);
        Desktop desk(size.w, size.h);
        for (int i = 0; i < size.frames; ++i, ++n) {
            const auto& px = desk.Draw(n);
            // A copy, because the pipeline may still hold the buffer when the next picture is
            // drawn.
            GstBuffer* buf = gst_buffer_new_memdup(px.data(), px.size());
            // Ten pictures a second, as the caps say: picture 5 gets 500 ms.
            GST_BUFFER_PTS(buf) = n * GST_SECOND / 10;
            GST_BUFFER_DURATION(buf) = GST_SECOND / 10;
            // The push takes over the buffer, so it is not unreferenced here.
            ASSERT_EQ(gst_app_src_push_buffer(src, buf), GST_FLOW_OK);
        }
    }
    // Without this the pipeline would wait for more pictures and WaitEos would run into its limit.
    gst_app_src_end_of_stream(src);
    ASSERT_EQ(p.WaitEos(60s), "");
    const auto outs = out.Frames();
    ASSERT_EQ(ref.Count(), static_cast<size_t>(n));
    CheckRoundTrip(c, ref.Frames(), pkt.Frames(), outs, gaps.gaps, 0, kMinPsnrDesktop);
    // The decoder followed the sizes.
    const int even = (c.type == CDC_VER_H264 || c.type == CDC_VER_SCC) ? ~1 : ~0;
    ASSERT_FALSE(outs.empty());
    EXPECT_EQ(outs.front().width, c.width & even);
    bool sawLarger = false;
    // One picture of the larger size is enough; 321x241 grows to 401x305 and is expected as
    // 400x304.
    for (const auto& f : outs) sawLarger |= f.width == ((c.width + 80) & even) && f.height == ((c.height + 64) & even);
    EXPECT_TRUE(sawLarger);
    EXPECT_EQ(outs.back().width, c.width & even);
}

// Odd sizes are there for a reason: 333 BGR pixels take 999 bytes, which GStreamer pads to 1000 a
// row, and 321x241 forces the video families to crop.
INSTANTIATE_TEST_SUITE_P(
    Families, RoundTrip,
    ::testing::Values(RoundTripCase{"classic", CDC_VER_CLASSIC, "BGRx", 320, 240},
                      RoundTripCase{"classic", CDC_VER_CLASSIC, "BGRA", 333, 250},
                      RoundTripCase{"classic", CDC_VER_CLASSIC, "BGR", 333, 250},
                      RoundTripCase{"classic", CDC_VER_CLASSIC, "RGB16", 320, 240},
                      RoundTripCase{"h264", CDC_VER_H264, "BGRx", 320, 240},
                      RoundTripCase{"h264", CDC_VER_H264, "BGRA", 321, 241},
                      RoundTripCase{"h265", CDC_VER_SCC, "BGRx", 320, 240},
                      RoundTripCase{"h265", CDC_VER_SCC, "BGRA", 321, 241}),
    [](const ::testing::TestParamInfo<RoundTripCase>& tp) {
        // Test names may hold only letters, digits and underscores and must be unique, so format
        // and size are both part of it: "classic_BGR_333x250".
        return std::string(tp.param.codec) + "_" + tp.param.format + "_" + std::to_string(tp.param.width) + "x" +
               std::to_string(tp.param.height);
    });

} // namespace
} // namespace zsc::gsttest

#endif // ZSC_GST_TESTS
