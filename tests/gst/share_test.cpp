// Screen sharing as users build it: RTP over loopback, capture from an X server, the bare H.264/H.265 stream in stock decoders.
#if ZSC_GST_TESTS

#include "tests/gst/classic_records.h"
#include "tests/gst/desktop.h"
#include "tests/gst/gst_support.h"

#include <gio/gio.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <sstream>
#include <thread>

namespace zsc::gsttest {
namespace {

using namespace std::chrono_literals;

// The reference picture most like the decoded one, and how alike they are.
struct Match {
    // Both values stay 0 when no reference has the right size. The PSNR check of the caller then
    // fails, so index 0 is not mistaken for a match.
    size_t index = 0;
    double psnr = 0;
};

// Pairs pictures by content, since the receiver is a pipeline with a clock of its own and its
// timestamps can't be looked up among the sender's.
Match BestMatch(const std::vector<Frame>& ref, const Frame& out) {
    Match best;
    for (size_t i = 0; i < ref.size(); ++i) {
        if (ref[i].width != out.width || ref[i].height != out.height) continue;
        const double psnr = Compare(ref[i], out).psnr;
        // Strictly greater, so of two equally good references the earlier one wins.
        if (psnr > best.psnr) best = {i, psnr};
    }
    return best;
}

struct ShareCase {
    const char* codec;
    uint32_t type;
};

class Share : public ::testing::TestWithParam<ShareCase> {
protected:
    // GStreamer is initialised before anything else, then a family the library lacks turns into a
    // skip before the test body runs.
    void SetUp() override {
        InitGst();
        if (!FamilyBuilt(GetParam().type))
            GTEST_SKIP() << "the " << GetParam().codec << " family is not part of this build of the library";
    }
};

// rtpgstpay ! udpsink to 127.0.0.1, udpsrc ! rtpgstdepay ! zscdec in a second
// pipeline: every frame arrives and shows the picture that was sent.
TEST_P(Share, RtpOnLoopbackShowsTheScreen) {
    // Port 0 lets the system choose a free port, so tests running side by side don't collide. The
    // caps are spelled out because UDP packets carry none, and the depayloader needs them.
    Pipeline rx("udpsrc name=udp address=127.0.0.1 port=0 "
                "caps=\"application/x-rtp,media=(string)application,clock-rate=(int)90000,"
                "encoding-name=(string)X-GST\" ! rtpgstdepay ! zscdec ! appsink name=out");
    ASSERT_TRUE(rx.ok()) << rx.parse_error();
    Collector out;
    rx.Collect("out", &out);
    // The receiver starts first. Its socket must be bound before the port can be read, and packets
    // sent earlier would be lost, the first key frame among them.
    ASSERT_TRUE(rx.Play());
    // The port the system gave the receiver's socket, bound as the source opened.
    GSocket* socket = nullptr;
    // Reading an object property returns a new reference, as does the call for the local address.
    // Both are released once the port number is known.
    g_object_get(rx.Element("udp"), "used-socket", &socket, nullptr);
    ASSERT_NE(socket, nullptr);
    GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
    ASSERT_NE(local, nullptr);
    const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
    g_object_unref(local);
    g_object_unref(socket);
    ASSERT_GT(port, 0);

    constexpr int kFrames = 30;
    std::ostringstream d;
    // A live source paces the 30 pictures over about a second, so the sender doesn't flood the
    // socket with all of them at once. The receiver learns the stream's caps from the payloader,
    // which repeats them every second.
    d << "videotestsrc is-live=true num-buffers=" << kFrames << " pattern=smpte75 ! timeoverlay ! "
      << "video/x-raw,format=BGRx,width=320,height=240,framerate=30/1 ! tee name=t  t. ! queue ! appsink name=ref  "
      << "t. ! queue ! zscenc key-interval=10 codec=" << GetParam().codec << " ! tee name=e  e. ! queue ! "
      << "appsink name=pkt  e. ! queue ! rtpgstpay config-interval=1 ! udpsink host=127.0.0.1 port=" << port;
    Pipeline tx(d.str());
    ASSERT_TRUE(tx.ok()) << tx.parse_error();
    Collector ref, pkt;
    tx.Collect("ref", &ref);
    tx.Collect("pkt", &pkt);
    ASSERT_EQ(tx.Run(30s), "");
    // Packets are counted and not pictures, because a picture that gave only a gap sends nothing.
    const size_t sent = pkt.Count();
    ASSERT_GT(sent, 0u);
    // Loopback carries them all; a few seconds is plenty for the last to be decoded.
    EXPECT_TRUE(out.WaitFor(sent, 10s)) << out.Count() << " of " << sent << " frames arrived";

    const auto refs = ref.Frames();
    // Taken after the wait, so the copy holds the late arrivals too although the receiver is still
    // running.
    const auto outs = out.Frames();
    ASSERT_FALSE(outs.empty());
    size_t last = 0;
    double worst = 99;
    for (size_t i = 0; i < outs.size(); ++i) {
        SCOPED_TRACE("received picture " + std::to_string(i));
        ASSERT_EQ(outs[i].format, "BGRx");
        const Match m = BestMatch(refs, outs[i]);
        EXPECT_GE(m.psnr, kMinPsnrBars);
        // Equal is allowed: two received pictures may match the same reference best. A smaller
        // index would mean that an older picture was shown after a newer one.
        EXPECT_GE(m.index, last) << "pictures arrive in order";
        last = m.index;
        worst = std::min(worst, m.psnr);
    }
    // With 30 references the last index has to be 29, so a lost tail is noticed even if everything
    // before it matched.
    EXPECT_EQ(last, refs.size() - 1) << "the last picture sent is the last shown";
    std::cout << GetParam().codec << " over RTP: " << sent << " frames sent, " << outs.size()
              << " shown, worst PSNR " << worst << " dB\n";
}

// The bare byte-stream goes through the stock parser and libav's decoder.
TEST_P(Share, ByteStreamPlaysInStockDecoders) {
    const ShareCase& c = GetParam();
    if (c.type == CDC_VER_CLASSIC) GTEST_SKIP() << "the classic family has no stock stream";
    // The names of the stock parser and decoder and the media type come from the table of video
    // families, looked up by type.
    const FamilyCase* f = nullptr;
    for (const auto& v : VideoFamilies())
        if (v.type == c.type) f = &v;
    ASSERT_NE(f, nullptr);
    // These elements belong to other plugins, so a machine without them skips the test.
    for (const char* e : {f->parser, f->decoder})
        if (!HaveElement(e)) GTEST_SKIP() << e << " is not installed (scripts/install-deps)";
    constexpr int kFrames = 20;
    std::ostringstream d;
    // The caps right behind zscenc make it negotiate the bare stream, with one access unit per
    // buffer. The packet branch starts after them and so sees the same bytes as the stock parser.
    d << "videotestsrc num-buffers=" << kFrames << " pattern=smpte75 ! timeoverlay ! "
      << "video/x-raw,format=BGRx,width=320,height=240,framerate=30/1 ! tee name=t  t. ! queue ! appsink name=ref  "
      << "t. ! queue ! zscenc key-interval=10 codec=" << c.codec << " ! " << f->media
      << ",stream-format=byte-stream,alignment=au ! tee name=e  e. ! queue ! appsink name=pkt  e. ! queue ! "
      << f->parser << " ! " << f->decoder << " ! videoconvert ! video/x-raw,format=BGRx ! appsink name=out";
    Pipeline p(d.str());
    ASSERT_TRUE(p.ok()) << p.parse_error();
    Collector ref, pkt, out;
    p.Collect("ref", &ref);
    p.Collect("pkt", &pkt);
    p.Collect("out", &out);
    ASSERT_EQ(p.Run(60s), "");
    const auto pkts = pkt.Frames(), refs = ref.Frames(), outs = out.Frames();
    ASSERT_FALSE(pkts.empty());
    EXPECT_EQ(pkts[0].media, f->media);
    EXPECT_FALSE(pkts[0].delta);
    for (const auto& b : pkts) {
        // Access units of Annex-B units, without the library's packet header.
        ASSERT_GE(b.data.size(), 4u);
        // Either form of the start code counts: 00 00 01 or 00 00 00 01. The size check above
        // covers the read of the fourth byte.
        const bool startCode = (b.data[0] == 0 && b.data[1] == 0 && b.data[2] == 1) ||
                               (b.data[0] == 0 && b.data[1] == 0 && b.data[2] == 0 && b.data[3] == 1);
        EXPECT_TRUE(startCode);
    }
    EXPECT_EQ(outs.size(), pkts.size()) << "the stock decoder shows every access unit";
    double worst = 99;
    for (const auto& o : outs) {
        // Here everything runs in one pipeline and timestamps survive the decoder, so each picture
        // is compared with exactly the one it came from.
        const Frame* in = FindPts(refs, o.pts);
        ASSERT_NE(in, nullptr);
        const double psnr = Compare(*in, o).psnr;
        EXPECT_GE(psnr, kMinPsnrBars);
        worst = std::min(worst, psnr);
    }
    std::cout << c.codec << " byte-stream through " << f->decoder << ": " << outs.size() << " pictures, worst PSNR "
              << worst << " dB\n";
}

INSTANTIATE_TEST_SUITE_P(Families, Share,
                         ::testing::Values(ShareCase{"classic", CDC_VER_CLASSIC}, ShareCase{"h264", CDC_VER_H264},
                                           ShareCase{"h265", CDC_VER_SCC}),
                         [](const ::testing::TestParamInfo<ShareCase>& tp) { return std::string(tp.param.codec); });

// An X server of the test's own, stopped with the test.
class Xvfb {
public:
    // Starts the server and waits until it reports its display. Every failure on the way leaves
    // display() empty, which the test takes as a reason to skip.
    Xvfb(int width, int height) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            // The child inherits the write end across exec. Given -displayfd, the server picks a
            // free display itself and writes its number there, so no fixed number can clash with a
            // running server.
            const std::string fd = std::to_string(fds[1]), screen = std::to_string(width) + "x" +
                                                                     std::to_string(height) + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   "-br", "-noreset", static_cast<char*>(nullptr));
            // Reached only if exec failed. _exit ends the child without running the exit handlers
            // or flushing the output buffers it copied from the test process.
            _exit(127);
        }
        // The parent must give up its write end, or the read below would not see the end of the
        // pipe when the child dies and would wait out the full timeout.
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return;
        }
        // Xvfb writes its display number once it takes connections.
        pollfd pfd{fds[0], POLLIN, 0};
        std::string number;
        // Reads one byte at a time until the newline, the end of the pipe or ten seconds without
        // data. "99" and a newline give ":99"; a child that failed to exec closes the pipe and
        // gives nothing.
        while (poll(&pfd, 1, 10000) > 0) {
            char ch;
            if (read(fds[0], &ch, 1) != 1 || ch == '\n') break;
            number += ch;
        }
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        // The guard matters: kill with -1, the value after a failed fork, would signal every
        // process the user may signal. waitpid then collects the child, so no zombie is left.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// ximagesrc captures an X screen on which the desktop is drawn and redrawn;
// the capture goes through zscenc ! zscdec and comes out as it went in.
TEST(ScreenCapture, XimagesrcFromXvfbThroughClassic) {
    InitGst();
    if (!HaveElement("ximagesrc")) GTEST_SKIP() << "ximagesrc is not installed (gstreamer1.0-plugins-good)";
    constexpr int kW = 320, kH = 240;
    // Declared before the pipeline and so destroyed after it: the server still runs while
    // ximagesrc is torn down.
    Xvfb server(kW, kH);
    if (server.display().empty()) GTEST_SKIP() << "Xvfb could not start here";
    Display* dpy = XOpenDisplay(server.display().c_str());
    if (!dpy) GTEST_SKIP() << "no connection to Xvfb on " << server.display();
    const int screen = DefaultScreen(dpy);
    // The drawing below hands over 32-bit pixels for a visual of depth 24, so another depth would
    // make the image wrong.
    ASSERT_EQ(DefaultDepth(dpy, screen), 24);
    Window root = RootWindow(dpy, screen);
    GC gc = XCreateGC(dpy, root, 0, nullptr);
    Desktop desk(kW, kH);
    auto draw = [&](int n) {
        std::vector<uint8_t> px = desk.Draw(n);
        XImage* img = XCreateImage(dpy, DefaultVisual(dpy, screen), 24, ZPixmap, 0,
                                   reinterpret_cast<char*>(px.data()), kW, kH, 32, kW * 4);
        XPutImage(dpy, root, gc, img, 0, 0, 0, 0, kW, kH);
        img->data = nullptr;  // the vector owns the pixels
        XDestroyImage(img);
        // Waits until the server has carried out the drawing. Without it the request could still
        // sit in Xlib's buffer when the next capture is made.
        XSync(dpy, False);
    };
    // Drawn before the pipeline exists, so the first capture has a known picture to show.
    draw(0);

    std::ostringstream d;
    // Whole-screen captures without the pointer, which would not be part of the drawn desktop.
    // Twelve at ten a second take a little over a second.
    d << "ximagesrc display-name=" << server.display() << " use-damage=false show-pointer=false num-buffers=12 ! "
      << "video/x-raw,framerate=10/1 ! videoconvert ! video/x-raw,format=BGRx ! tee name=t  t. ! queue ! "
      << "appsink name=ref  t. ! queue ! zscenc key-interval=0 ! tee name=e  e. ! queue ! appsink name=pkt  "
      << "e. ! queue ! zscdec ! appsink name=out";
    Pipeline p(d.str());
    ASSERT_TRUE(p.ok()) << p.parse_error();
    Collector ref, pkt, out;
    p.Collect("ref", &ref);
    p.Collect("pkt", &pkt);
    p.Collect("out", &out);
    std::atomic<bool> done{false};
    // From here until the join only this thread uses the connection, because Xlib was not prepared
    // for use by several threads. ximagesrc opens a connection of its own.
    std::thread painter([&] {
        ref.WaitFor(1, 10s);  // the first capture shows frame 0
        // Up to 39 redraws at least 60 ms apart last over 2.3 seconds, longer than the capture
        // takes, so the screen keeps changing between captures. The limit ends the loop even if
        // done were not set.
        for (int n = 1; !done && n < 40; ++n) {
            std::this_thread::sleep_for(60ms);
            draw(n);
        }
    });
    const std::string result = p.Run(30s);
    // The order counts: stop the painter, join it, and only then free what it draws with. The
    // result is checked last, since leaving the test with a joinable thread would end the whole
    // process.
    done = true;
    painter.join();
    XFreeGC(dpy, gc);
    XCloseDisplay(dpy);
    ASSERT_EQ(result, "");

    const auto refs = ref.Frames(), pkts = pkt.Frames(), outs = out.Frames();
    ASSERT_EQ(refs.size(), 12u);
    ASSERT_EQ(outs.size(), pkts.size());
    ASSERT_FALSE(pkts.empty());
    EXPECT_FALSE(pkts[0].delta);
    // One map serves all packets, as the screen keeps its size. It must see each packet in turn to
    // know which coding wrote a pixel last.
    WriterMap writers(kW, kH, 32);
    size_t exact = 0;
    for (size_t i = 0; i < outs.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const Frame* in = FindPts(refs, outs[i].pts);
        ASSERT_NE(in, nullptr);
        std::string why;
        ASSERT_TRUE(writers.Apply(pkts[i].data, &why)) << why;
        const Comparison zlib = Compare(*in, outs[i], writers.map(), kZlib);
        EXPECT_EQ(zlib.differing, 0u);
        exact += zlib.compared;
        EXPECT_GE(Compare(*in, outs[i]).psnr, kMinPsnrDesktop);
    }
    // The capture is the desktop as drawn: the first picture is frame 0 exactly.
    Frame drawn;
    drawn.format = "BGRx";
    drawn.width = kW, drawn.height = kH, drawn.stride = kW * 4;
    // A fresh Desktop draws frame 0 again, independent of the one the painter went on with. The
    // comparison uses the reference taken before the encoder, so it has to be exact.
    drawn.data = Desktop(kW, kH).Draw(0);
    EXPECT_EQ(Compare(drawn, refs[0]).differing, 0u);
    std::cout << "Xvfb capture: " << refs.size() << " pictures, " << pkts.size() << " frames, " << exact
              << " pixels of zlib regions compared exactly\n";
}

} // namespace
} // namespace zsc::gsttest

#endif // ZSC_GST_TESTS
