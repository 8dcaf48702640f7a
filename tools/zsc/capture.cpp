// X11 screen capture: XShm into shared memory when the server allows it, XGetImage otherwise.
#include "tools/zsc/capture.h"

#include "tools/zsc/files.h"
#include "tools/zsc/image.h"
#include "tools/zsc/png_io.h"
#include "tools/zsc/progress.h"
#include "tools/zsc/transcode.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
// Xlib names its result type Status, as a macro; ours is a class.
#undef Status

#include <chrono>
#include <cstdlib>
#include <thread>

namespace zsc {
namespace {

// XShmAttach fails asynchronously (for instance over a remote connection); catch it here.
bool g_xError = false;
int OnXError(Display*, XErrorEvent*) {
    g_xError = true;
    return 0;
}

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

uint8_t Channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    const unsigned long v = (pixel & mask) >> CountShift(mask);
    const int bits = CountBits(mask);
    if (bits >= 8) return uint8_t(v >> (bits - 8));
    return uint8_t((v << (8 - bits)) | (v >> std::max(0, 2 * bits - 8)));
}

// Into 32-bit B G R X: the common 24/32-bit TrueColor layout by rows, others pixel by pixel.
void ToImage(XImage* xi, Image* img) {
    const bool direct = xi->bits_per_pixel == 32 && xi->red_mask == 0xFF0000 && xi->green_mask == 0xFF00 &&
                        xi->blue_mask == 0xFF && xi->byte_order == LSBFirst;
    for (uint32_t y = 0; y < img->height; ++y) {
        uint8_t* row = img->Row(y);
        if (direct) {
            const uint8_t* src = reinterpret_cast<const uint8_t*>(xi->data) + size_t(y) * xi->bytes_per_line;
            for (uint32_t x = 0; x < img->width; ++x) {
                row[x * 4 + 0] = src[x * 4 + 0];
                row[x * 4 + 1] = src[x * 4 + 1];
                row[x * 4 + 2] = src[x * 4 + 2];
                row[x * 4 + 3] = 0xFF;
            }
            continue;
        }
        for (uint32_t x = 0; x < img->width; ++x) {
            const unsigned long p = XGetPixel(xi, int(x), int(y));
            row[x * 4 + 0] = Channel(p, xi->blue_mask);
            row[x * 4 + 1] = Channel(p, xi->green_mask);
            row[x * 4 + 2] = Channel(p, xi->red_mask);
            row[x * 4 + 3] = 0xFF;
        }
    }
}

class Grabber {
public:
    ~Grabber() {
        if (m_shmImage) {
            XShmDetach(m_dpy, &m_shm);
            XDestroyImage(m_shmImage);
            shmdt(m_shm.shmaddr);
        }
        if (m_dpy) XCloseDisplay(m_dpy);
    }

    Status Open(const std::string& name, bool useShm) {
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
        if (m_visual->c_class != TrueColor && m_visual->c_class != DirectColor)
            return Status::Fail("display " + m_name + ": only TrueColor screens can be captured");
        if (!SizeWithinLimits(m_width, m_height))
            return Status::Fail("display " + m_name + ": " + SizeLimitMessage(m_width, m_height));
        if (useShm && XShmQueryExtension(m_dpy)) AttachShm();
        return {};
    }

    Status Grab(Image* img) {
        if (img->width != m_width || img->height != m_height || img->bits != 32) img->Reset(m_width, m_height, 32);
        if (m_shmImage) {
            if (XShmGetImage(m_dpy, m_root, m_shmImage, 0, 0, AllPlanes)) {
                ToImage(m_shmImage, img);
                return {};
            }
        }
        XImage* xi = XGetImage(m_dpy, m_root, 0, 0, m_width, m_height, AllPlanes, ZPixmap);
        if (!xi) return Status::Fail("display " + m_name + ": XGetImage failed");
        ToImage(xi, img);
        XDestroyImage(xi);
        return {};
    }

    bool usingShm() const { return m_shmImage != nullptr; }
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }

private:
    void AttachShm() {
        XImage* xi = XShmCreateImage(m_dpy, m_visual, unsigned(m_depth), ZPixmap, nullptr, &m_shm, m_width, m_height);
        if (!xi) return;
        m_shm.shmid = shmget(IPC_PRIVATE, size_t(xi->bytes_per_line) * xi->height, IPC_CREAT | 0600);
        if (m_shm.shmid < 0) {
            XDestroyImage(xi);
            return;
        }
        m_shm.shmaddr = xi->data = static_cast<char*>(shmat(m_shm.shmid, nullptr, 0));
        m_shm.readOnly = False;
        // Marked for removal now, so it goes away with the process whatever happens.
        shmctl(m_shm.shmid, IPC_RMID, nullptr);
        if (m_shm.shmaddr == reinterpret_cast<char*>(-1)) {
            xi->data = nullptr;
            XDestroyImage(xi);
            return;
        }
        g_xError = false;
        XErrorHandler old = XSetErrorHandler(OnXError);
        const bool attached = XShmAttach(m_dpy, &m_shm);
        XSync(m_dpy, False);
        XSetErrorHandler(old);
        if (!attached || g_xError) {
            xi->data = nullptr;
            XDestroyImage(xi);
            shmdt(m_shm.shmaddr);
            return;
        }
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

} // namespace

Status RunCapture(const CaptureOptions& opt, std::ostream& out) {
    if (opt.frames < 1 || opt.frames > 100000) return Status::Fail("--frames: 1 to 100000");
    if (!(opt.fps > 0 && opt.fps <= 240)) return Status::Fail("--fps: more than 0, at most 240");
    // The output folder first: a path that cannot be written is refused without a display.
    StagedDir dir;
    Status st = dir.Open(opt.outDir);
    if (!st) return st;
    Grabber grabber;
    st = grabber.Open(opt.display, opt.useShm);
    if (!st) return st;
    Progress progress("capture", opt.frames);
    Image img;
    const auto start = std::chrono::steady_clock::now();
    const auto period = std::chrono::duration<double>(1.0 / opt.fps);
    for (uint32_t i = 0; i < opt.frames; ++i) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * i));
        st = grabber.Grab(&img);
        if (!st) return Status::Fail(st.message() + " (frame " + std::to_string(i) + ")");
        st = WritePng(&dir, FrameFileName(i), img);
        if (!st) return st;
        progress.Tick(i + 1);
    }
    st = dir.Commit();
    if (!st) return st;
    progress.Finish();
    out << opt.outDir << ": " << opt.frames << " frames of " << grabber.width() << "x" << grabber.height() << " ("
        << (grabber.usingShm() ? "XShm" : "XGetImage") << ")\n";
    return {};
}

} // namespace zsc
