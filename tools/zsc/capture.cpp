// X11 screen capture: XShm into shared memory when the server allows it, XGetImage otherwise.
#include "tools/zsc/capture.h"

#include "tools/zsc/codecs.h"
#include "tools/zsc/files.h"
#include "tools/zsc/image.h"
#include "tools/zsc/png_io.h"
#include "tools/zsc/progress.h"
#include "tools/zsc/stats.h"
#include "tools/zsc/stream.h"
#include "tools/zsc/transcode.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <signal.h>
#include <sys/shm.h>
#include <unistd.h>
// Xlib names its result type Status, as a macro; ours is a class.
#undef Status

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>

namespace zsc {
namespace {

// XShmAttach fails asynchronously (for instance over a remote connection); catch it here.
bool g_xError = false;
// Replaces Xlib's default handler, which would end the process. It just records the error for
// AttachShm; Xlib ignores the return value.
int OnXError(Display*, XErrorEvent*) {
    g_xError = true;
    return 0;
}

// Position of the lowest set bit: 0xFF00 gives 8. The test for zero keeps an empty mask from
// looping forever.
int CountShift(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++s;
    return s;
}
int CountBits(unsigned long mask) {
    int n = 0;
    for (; mask; mask >>= 1) n += int(mask & 1);
    return n;
}

// Brings a channel of any width to 8 bits. Wider ones lose their low bits: 10 bits shift right by
// 2. Narrower ones repeat their high bits below, so full intensity stays full: 5-bit 31 becomes
// 248 | 7 = 255, where a bare shift would stop at 248.
uint8_t Channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    const unsigned long v = (pixel & mask) >> CountShift(mask);
    const int bits = CountBits(mask);
    if (bits >= 8) return uint8_t(v >> (bits - 8));
    return uint8_t((v << (8 - bits)) | (v >> std::max(0, 2 * bits - 8)));
}

// Into 32-bit B G R X: the common 24/32-bit TrueColor layout by rows, others pixel by pixel.
void ToImage(XImage* xi, Image* img) {
    // With these masks and byte order the memory already holds B, G, R and a filler byte, so rows
    // can be copied without XGetPixel. The loops run over the size of img, so the caller must have
    // set it to match xi.
    const bool direct = xi->bits_per_pixel == 32 && xi->red_mask == 0xFF0000 && xi->green_mask == 0xFF00 &&
                        xi->blue_mask == 0xFF && xi->byte_order == LSBFirst;
    for (uint32_t y = 0; y < img->height; ++y) {
        uint8_t* row = img->Row(y);
        if (direct) {
            // Rows are stepped by the X image's own stride, which may include padding.
            const uint8_t* src = reinterpret_cast<const uint8_t*>(xi->data) + size_t(y) * xi->bytes_per_line;
            for (uint32_t x = 0; x < img->width; ++x) {
                row[x * 4 + 0] = src[x * 4 + 0];
                row[x * 4 + 1] = src[x * 4 + 1];
                row[x * 4 + 2] = src[x * 4 + 2];
                // The filler byte is set here rather than copied, so equal screens give equal
                // pictures.
                row[x * 4 + 3] = 0xFF;
            }
            continue;
        }
        for (uint32_t x = 0; x < img->width; ++x) {
            // XGetPixel deals with the image's byte order and pixel size; the masks then pick out
            // the channels.
            const unsigned long p = XGetPixel(xi, int(x), int(y));
            row[x * 4 + 0] = Channel(p, xi->blue_mask);
            row[x * 4 + 1] = Channel(p, xi->green_mask);
            row[x * 4 + 2] = Channel(p, xi->red_mask);
            row[x * 4 + 3] = 0xFF;
        }
    }
}

// Owns the display connection and, when attached, the shared segment. Open must succeed before
// Grab; size, visual and depth are read once there and kept for all frames.
class Grabber {
public:
    // The server is told to detach while the connection is still open, then the image structure
    // and our mapping go, and the connection is closed last. An Open that failed early leaves null
    // pointers, which are skipped.
    ~Grabber() {
        if (m_shmImage) {
            XShmDetach(m_dpy, &m_shm);
            XDestroyImage(m_shmImage);
            shmdt(m_shm.shmaddr);
        }
        if (m_dpy) XCloseDisplay(m_dpy);
    }

    Status Open(const std::string& name, bool useShm) {
        // An explicit name wins over DISPLAY; an unset variable counts as empty and is reported
        // below.
        m_name = name.empty() ? (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") : name;
        if (m_name.empty()) return Status::Fail("no display: give --display or set DISPLAY");
        m_dpy = XOpenDisplay(m_name.c_str());
        if (!m_dpy) return Status::Fail("cannot open X display " + m_name);
        const int screen = DefaultScreen(m_dpy);
        m_root = RootWindow(m_dpy, screen);
        m_visual = DefaultVisual(m_dpy, screen);
        m_depth = DefaultDepth(m_dpy, screen);
        m_width = uint32_t(DisplayWidth(m_dpy, screen));
        m_height = uint32_t(DisplayHeight(m_dpy, screen));
        // On other visuals a pixel is an index or grey level, to which the channel masks used by
        // ToImage do not apply.
        if (m_visual->c_class != TrueColor && m_visual->c_class != DirectColor)
            return Status::Fail("display " + m_name + ": only TrueColor screens can be captured");
        // Refused before any picture or segment of that size is allocated.
        if (!SizeWithinLimits(m_width, m_height))
            return Status::Fail("display " + m_name + ": " + SizeLimitMessage(m_width, m_height));
        // AttachShm reports no failure: it leaves m_shmImage null, and Grab then uses XGetImage.
        if (useShm && XShmQueryExtension(m_dpy)) AttachShm();
        return {};
    }

    Status Grab(Image* img) {
        // A picture that already fits keeps its buffer, so a caller passing the same Image for
        // each frame avoids a new allocation.
        if (img->width != m_width || img->height != m_height || img->bits != 32) img->Reset(m_width, m_height, 32);
        if (m_shmImage) {
            // If this fails, the frame falls through to XGetImage; the segment is kept and tried
            // again on the next call.
            if (XShmGetImage(m_dpy, m_root, m_shmImage, 0, 0, AllPlanes)) {
                ToImage(m_shmImage, img);
                return {};
            }
        }
        XImage* xi = XGetImage(m_dpy, m_root, 0, 0, m_width, m_height, AllPlanes, ZPixmap);
        if (!xi) return Status::Fail("display " + m_name + ": XGetImage failed");
        ToImage(xi, img);
        // XGetImage allocates a new image for each call, so it is released once its pixels are
        // copied.
        XDestroyImage(xi);
        return {};
    }

    bool usingShm() const { return m_shmImage != nullptr; }
    const std::string& name() const { return m_name; }
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }

private:
    void AttachShm() {
        XImage* xi = XShmCreateImage(m_dpy, m_visual, unsigned(m_depth), ZPixmap, nullptr, &m_shm, m_width, m_height);
        if (!xi) return;
        // The size comes from the stride Xlib chose, not from the width, as rows may be padded.
        // The segment is open to this user alone.
        m_shm.shmid = shmget(IPC_PRIVATE, size_t(xi->bytes_per_line) * xi->height, IPC_CREAT | 0600);
        if (m_shm.shmid < 0) {
            XDestroyImage(xi);
            return;
        }
        // The segment is attached before it is marked for removal: the mark takes effect once the
        // last user detaches, and Linux still lets the server attach by id after it.
        m_shm.shmaddr = xi->data = static_cast<char*>(shmat(m_shm.shmid, nullptr, 0));
        m_shm.readOnly = False;
        // Marked for removal now, so it goes away with the process whatever happens.
        shmctl(m_shm.shmid, IPC_RMID, nullptr);
        // shmat signals failure with the address -1, not null. The image's data pointer is cleared
        // first so that XDestroyImage does not take it for memory to free.
        if (m_shm.shmaddr == reinterpret_cast<char*>(-1)) {
            xi->data = nullptr;
            XDestroyImage(xi);
            return;
        }
        // The flag is cleared and the handler installed before the request is sent. XSync then
        // waits until the server has dealt with it, so a refusal arrives while OnXError is still
        // in place; the previous handler returns after that.
        g_xError = false;
        XErrorHandler old = XSetErrorHandler(OnXError);
        const bool attached = XShmAttach(m_dpy, &m_shm);
        XSync(m_dpy, False);
        XSetErrorHandler(old);
        // XShmAttach returning true merely means the request was sent; the flag tells whether the
        // server accepted it. On failure our own mapping is undone as well.
        if (!attached || g_xError) {
            xi->data = nullptr;
            XDestroyImage(xi);
            shmdt(m_shm.shmaddr);
            return;
        }
        // Set last, because Grab and the destructor take a non-null image to mean a segment the
        // server has attached.
        m_shmImage = xi;
    }

    std::string m_name;
    Display* m_dpy = nullptr;
    Window m_root = 0;
    Visual* m_visual = nullptr;
    int m_depth = 0;
    uint32_t m_width = 0, m_height = 0;
    XShmSegmentInfo m_shm{};
    XImage* m_shmImage = nullptr;
};

// While it lives, SIGINT (Ctrl-C) and SIGTERM end the capture after the frame in hand instead of the process.
volatile std::sig_atomic_t g_stopRequested = 0;
// Does nothing but set the flag, which is all a signal handler may do without care; the capture
// loops poll it.
void OnStopSignal(int) { g_stopRequested = 1; }

class StopOnSignal {
public:
    StopOnSignal() {
        // Cleared before the handlers go in, so a stop from an earlier capture does not end this
        // one and a new signal is not lost.
        g_stopRequested = 0;
        struct sigaction sa {};
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &m_oldInt);
        sigaction(SIGTERM, &sa, &m_oldTerm);
        // A shell starts background jobs with SIGINT ignored, so that Ctrl-C leaves them alone: so do we.
        if (m_oldInt.sa_handler == SIG_IGN) sigaction(SIGINT, &m_oldInt, nullptr);
    }
    // Restores what was there before, so once the capture is over a signal acts as it did
    // previously.
    ~StopOnSignal() {
        sigaction(SIGINT, &m_oldInt, nullptr);
        sigaction(SIGTERM, &m_oldTerm, nullptr);
    }
    bool stopped() const { return g_stopRequested != 0; }

private:
    struct sigaction m_oldInt {}, m_oldTerm {};
};

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The live line of an encoding capture: figures over the last second, redrawn at most ten times a second,
// on stderr while it is a terminal.
class LiveFigures {
public:
    // When stderr is not a terminal, Add still updates its window but draws nothing.
    LiveFigures(std::string label, uint32_t total)
        : m_label(std::move(label)), m_total(total), m_enabled(::isatty(STDERR_FILENO) == 1) {}
    // Clears the line on early returns too, so an error message does not land behind leftover
    // figures.
    ~LiveFigures() { Finish(); }

    void Add(Clock::time_point at, uint64_t bytes, double encodeMs, uint32_t done) {
        m_window.push_back({at, bytes, encodeMs});
        while (m_window.size() > 2 && at - m_window.front().at > std::chrono::seconds(1)) m_window.pop_front();
        // The 100 ms limit is waived for the final frame, so the last figures drawn include it.
        if (!m_enabled || (done < m_total && at - m_lastDraw < std::chrono::milliseconds(100))) return;
        m_lastDraw = at;
        // With a single frame there is no interval, so the span is 0 and both rates show as 0
        // instead of dividing by it.
        const double span = m_window.size() > 1 ? MsBetween(m_window.front().at, at) / 1000.0 : 0;
        uint64_t windowBytes = 0;
        std::vector<double> ms;
        for (size_t i = 0; i < m_window.size(); ++i) {
            if (i > 0) windowBytes += m_window[i].bytes;  // bytes sent over the span after the first frame
            ms.push_back(m_window[i].encodeMs);
        }
        // The window holds one frame more than it has intervals: 31 frames spread over one second
        // make 30 fps. For the same reason the first frame's bytes are left out of the rate.
        const double fps = span > 0 ? double(m_window.size() - 1) / span : 0;
        const double rate = span > 0 ? double(windowBytes) / span : 0;
        // The carriage return redraws over the same line, and the trailing blanks cover the end of
        // a slightly longer one.
        std::fprintf(stderr, "\r%s: %u/%u frames, %.1f fps, %s/s, encode %.1f ms   ", m_label.c_str(), done, m_total, fps,
                     ReadableBytes(rate).c_str(), Median(ms));
        std::fflush(stderr);
        m_shown = true;
    }
    void Finish() {
        if (m_enabled && m_shown) {
            // Pads an empty string to the label's length plus 72 columns, blanking the figures,
            // and returns to the line's start. m_shown makes a second call do nothing.
            std::fprintf(stderr, "\r%*s\r", int(m_label.size()) + 72, "");
            std::fflush(stderr);
        }
        m_shown = false;
    }

private:
    struct Point {
        Clock::time_point at;
        uint64_t bytes;
        double encodeMs;
    };
    std::string m_label;
    uint32_t m_total;
    bool m_enabled;
    bool m_shown = false;
    Clock::time_point m_lastDraw{};
    std::deque<Point> m_window;
};

Status CaptureIntoStream(const CaptureOptions& opt, const CodecInfo& codec, uint32_t frames, Grabber& grabber,
                         std::ostream& out) {
    // The encoder is set up before the output is opened, so a codec that refuses the screen's size
    // leaves no output begun.
    EncoderSession enc;
    Status st = enc.Create(codec);
    if (!st) return st;
    const uint32_t w = grabber.width(), h = grabber.height();
    st = enc.Init(w, h, 32);
    if (!st) return Status::Fail("display " + grabber.name() + ": " + st.message());
    StreamWriter writer;
    StreamHeader header;
    header.codecType = codec.type;
    header.width = w;
    header.height = h;
    header.bits = 32;
    st = writer.Open(opt.out, header, frames);
    if (!st) return st;

    // Installed once the setup is done; until then a signal ends the process as usual.
    const StopOnSignal stop;
    LiveFigures live("capture " + std::string(codec.name), frames);
    Image img;
    std::vector<uint8_t> coded;
    std::vector<double> encodeMs, grabMs, bytesPerFrame;
    uint64_t total = 0;
    uint32_t keys = 0, unchangedFrames = 0, late = 0, captured = 0;
    const auto period = std::chrono::duration<double>(1.0 / opt.fps);
    const auto start = Clock::now();
    Clock::time_point firstGrab{}, lastGrab{};
    for (uint32_t i = 0; i < frames && !stop.stopped(); ++i) {
        // Each slot is counted from the start, not from the previous frame, so delays do not add
        // up: at 25 fps frame 50 is due at 2 s however long the others took.
        const auto slot = start + std::chrono::duration_cast<Clock::duration>(period * i);
        // Late means more than a whole period behind, over 40 ms at 25 fps. Such a frame is still
        // captured: the sleep returns at once and the loop catches up.
        if (Clock::now() > slot + std::chrono::duration_cast<Clock::duration>(period)) ++late;
        std::this_thread::sleep_until(slot);
        // Looks again because the signal may have come during the wait.
        if (stop.stopped()) break;
        const auto t0 = Clock::now();
        if (i == 0) firstGrab = t0;
        lastGrab = t0;
        st = grabber.Grab(&img);
        if (!st) return Status::Fail(st.message() + " (frame " + std::to_string(i) + ")");
        const auto t1 = Clock::now();
        // The first frame is a key in any case. With keyEvery 30, frames 0, 30 and 60 are keys;
        // with 0 there is no further one.
        const bool key = i == 0 || (opt.keyEvery && i % opt.keyEvery == 0);
        bool unchanged = false;
        st = enc.Encode(img, key, nullptr, opt.quality, &coded, &unchanged);
        const auto t2 = Clock::now();
        if (!st) return Status::Fail("frame " + std::to_string(i) + ": " + st.message());
        StreamFrame frame;
        frame.flags = (key ? uint32_t{kFrameKey} : 0u) | (unchanged ? uint32_t{kFrameUnchanged} : 0u);
        frame.width = w;
        frame.height = h;
        // The buffer is lent to the frame for Append and taken back afterwards, so its storage can
        // serve the next Encode. The error return in between may leave it behind, as nothing uses
        // it again.
        frame.payload = std::move(coded);
        const uint64_t bytes = frame.payload.size();
        st = writer.Append(frame);
        if (!st) return st;
        coded = std::move(frame.payload);
        ++captured;
        total += bytes;
        keys += key;
        unchangedFrames += unchanged;
        grabMs.push_back(MsBetween(t0, t1));
        encodeMs.push_back(MsBetween(t1, t2));
        bytesPerFrame.push_back(double(bytes));
        live.Add(t2, bytes, encodeMs.back(), captured);
    }
    const double seconds = MsBetween(start, Clock::now()) / 1000.0;
    // Standard output announced its frame count up front: the frames an interruption left out
    // go as "unchanged", so that the stream stays whole and the viewer keeps the last picture.
    const uint32_t padded = IsStdio(opt.out) ? frames - captured : 0;
    // These records carry no payload, as the format demands of unchanged frames. Stopped after 40
    // of 100 frames, 60 are added; they count neither as captured nor in the statistics.
    for (uint32_t i = 0; i < padded; ++i) {
        StreamFrame frame;
        frame.flags = kFrameUnchanged;
        frame.width = w;
        frame.height = h;
        st = writer.Append(frame);
        if (!st) return st;
    }
    st = writer.Finish();
    // Clears the live line before the status is examined, so both the summary and an error start
    // on a clean line.
    live.Finish();
    if (!st) return st;

    char line[512];
    // The rate kept: frames over the time between the first and the last grab.
    const double grabSpan = MsBetween(firstGrab, lastGrab) / 1000.0;
    // Grabs are one more than the intervals between them: 101 grabs over 4 s make 25 fps. With no
    // frame or one, the rate is given as 0.
    const double fps = captured > 1 && grabSpan > 0 ? double(captured - 1) / grabSpan : 0;
    out << writer.shownAs() << ": " << codec.name << ", " << captured << " frames (" << keys << " key, "
        << unchangedFrames << " unchanged) of " << w << "x" << h << " from display " << grabber.name() << " ("
        << (grabber.usingShm() ? "XShm" : "XGetImage") << ")";
    if (captured < frames)
        out << ", stopped after " << captured << " of " << frames
            << (padded ? " (the rest written as unchanged frames)" : "");
    out << "\n";
    // The byte rate uses the whole run, including the encoding of the last frame, whereas fps uses
    // the span between grabs.
    std::snprintf(line, sizeof line,
                  "  %.2f s, %.2f fps (asked %.4g, %u frames late), %s in all, %s/s, %s per frame (median)\n", seconds,
                  fps, opt.fps, late, ReadableBytes(double(total)).c_str(),
                  ReadableBytes(seconds > 0 ? double(total) / seconds : 0).c_str(),
                  ReadableBytes(Median(bytesPerFrame)).c_str());
    out << line;
    // The 100th percentile is the largest value.
    std::snprintf(line, sizeof line, "  encode ms: median %.2f, p95 %.2f, max %.2f; capture ms: median %.2f\n",
                  Median(encodeMs), Percentile(encodeMs, 95), Percentile(encodeMs, 100), Median(grabMs));
    out << line;
    return {};
}

Status CaptureIntoFolder(const CaptureOptions& opt, uint32_t frames, Grabber& grabber, std::ostream& out) {
    // Frames of two captures in one folder would be encoded as one session.
    StagedDir dir;
    // With kReplace or kRefuse the caller's overwrite option decides what happens to pictures
    // already in the folder.
    Status st = dir.Open(opt.out, opt.overwrite ? ExistingPngs::kReplace : ExistingPngs::kRefuse);
    if (!st) return st;
    const StopOnSignal stop;
    Progress progress("capture", frames);
    Image img;
    uint32_t captured = 0;
    const auto start = Clock::now();
    const auto period = std::chrono::duration<double>(1.0 / opt.fps);
    for (uint32_t i = 0; i < frames && !stop.stopped(); ++i) {
        // The same schedule from a common start as for a stream, but late frames are not counted.
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * i));
        if (stop.stopped()) break;
        st = grabber.Grab(&img);
        if (!st) return Status::Fail(st.message() + " (frame " + std::to_string(i) + ")");
        st = WritePng(&dir, FrameFileName(i), img);
        if (!st) return st;
        ++captured;
        progress.Tick(i + 1);
    }
    // Returns before Commit, so an interruption ahead of the first frame does not put an empty
    // result in the folder's place.
    if (captured == 0) return Status::Fail("stopped before the first frame; nothing was written");
    // An interrupted capture commits the frames it has; an error in the loop returns without
    // reaching this.
    st = dir.Commit();
    if (!st) return st;
    progress.Finish();
    out << opt.out << ": " << captured << " frames of " << grabber.width() << "x" << grabber.height() << " ("
        << (grabber.usingShm() ? "XShm" : "XGetImage") << ")";
    if (captured < frames) out << ", stopped after " << captured << " of " << frames;
    out << "\n";
    return {};
}

} // namespace

Status RunCapture(const CaptureOptions& opt, std::ostream& out) {
    // Written as a negated range so that NaN, which fails every comparison, is refused as well.
    if (!(opt.fps > 0 && opt.fps <= 240)) return Status::Usage("--fps: more than 0, at most 240");
    uint32_t frames = opt.frames;
    // A frame count given by the caller wins, and the duration is then not even checked; 0 means
    // derive it.
    if (frames == 0) {
        if (!(opt.duration > 0 && opt.duration <= 86400)) return Status::Usage("--duration: more than 0, at most 86400 seconds");
        // 2.5 s at 25 fps is 62.5 and rounds to 63, while 0.01 s at 10 fps would round to 0 and is
        // raised to one frame. The largest product, 86400 * 240, fits 32 bits and is caught by the
        // limit below.
        frames = uint32_t(std::max(1.0, std::round(opt.duration * opt.fps)));
    }
    if (frames < 1 || frames > 1000000) return Status::Usage("--frames: 1 to 1000000");
    if (opt.quality < 10 || opt.quality > 100) return Status::Usage("--quality: 10 to 100");
    // Stays null when no codec is named, which selects the folder of PNG files at the end.
    const CodecInfo* codec = nullptr;
    if (!opt.codec.empty()) {
        codec = FindCodec(opt.codec);
        if (!codec) return Status::Usage("--codec " + opt.codec + ": unknown codec (known: " + CodecNames() + ")");
        const CodecState state = ProbeCodec(*codec);
        if (state != CodecState::kAvailable) return Status::Fail(UnavailableMessage(*codec, state));
        // The output first: a path that cannot be written is refused without a display.
        if (!IsStdio(opt.out)) {
            const Status parent = CheckParentFolder(opt.out);
            if (!parent) return parent;
        }
    } else {
        // Refused without a display, too.
        StagedDir probe;
        // Opened with the same policy as the real capture and dropped at the end of this block,
        // before CaptureIntoFolder opens its own.
        Status st = probe.Open(opt.out, opt.overwrite ? ExistingPngs::kReplace : ExistingPngs::kRefuse);
        if (!st) return st;
    }
    // Declared here so that the connection outlives the capture, which borrows it by reference.
    Grabber grabber;
    Status st = grabber.Open(opt.display, opt.useShm);
    if (!st) return st;
    return codec ? CaptureIntoStream(opt, *codec, frames, grabber, out) : CaptureIntoFolder(opt, frames, grabber, out);
}

} // namespace zsc
