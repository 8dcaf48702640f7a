// zsc capture against an Xvfb server that the test starts and stops itself; skipped when Xvfb cannot start.
#include "tools/zsc/png_io.h"

#include "tests/support/scratch.h"
#include "tests/zsc/support.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

// After gtest: Xlib's macros (None, Status, ...) would break its templates.
#include <X11/Xlib.h>
#undef Status  // zsc::Status is a class
#undef None

namespace zsc {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 320, kHeight = 200;
constexpr unsigned long kRootColour = 0x336699, kWindowColour = 0xE0A020;

class XvfbCapture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Xvfb picks a free display itself and writes its number to the pipe, so parallel tests never collide.
        int fds[2];
        if (pipe(fds) != 0) {
            s_skip = "cannot make a pipe for Xvfb";
            return;
        }
        s_server = fork();
        if (s_server == 0) {
            close(fds[0]);
            if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
            const std::string fd = std::to_string(fds[1]);
            const std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (s_server < 0) {
            close(fds[0]);
            s_skip = "cannot fork for Xvfb";
            return;
        }
        std::string number;
        pollfd pfd{fds[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (poll(&pfd, 1, 100) <= 0) continue;
            char buf[16];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;  // Xvfb went away
            number.append(buf, size_t(n));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            int status = 0;
            const bool exited = waitpid(s_server, &status, WNOHANG) == s_server;
            if (exited) s_server = -1;
            s_skip = exited ? "Xvfb exited (status " + std::to_string(WEXITSTATUS(status)) + ")"
                            : "Xvfb gave no display number within 10 s";
            return;
        }
        s_display = ":" + number.substr(0, number.find('\n'));
        s_dpy = XOpenDisplay(s_display.c_str());
        if (!s_dpy) {
            s_skip = "cannot connect to Xvfb on " + s_display;
            return;
        }
        // A known picture: a coloured root and one window on it, kept while this connection lives.
        const Window root = DefaultRootWindow(s_dpy);
        XSetWindowBackground(s_dpy, root, kRootColour);
        XClearWindow(s_dpy, root);
        XSetWindowAttributes attrs{};
        attrs.background_pixel = kWindowColour;
        attrs.override_redirect = True;
        const Window win = XCreateWindow(s_dpy, root, 40, 30, 100, 50, 0, CopyFromParent, InputOutput, CopyFromParent,
                                         CWBackPixel | CWOverrideRedirect, &attrs);
        XMapWindow(s_dpy, win);
        XSync(s_dpy, False);
    }

    static void TearDownTestSuite() {
        if (s_dpy) XCloseDisplay(s_dpy);
        s_dpy = nullptr;
        if (s_server > 0) {
            kill(s_server, SIGTERM);
            waitpid(s_server, nullptr, 0);
        }
        s_server = -1;
    }

    void SetUp() override {
        if (!s_skip.empty()) GTEST_SKIP() << "capture not tested: " << s_skip;
    }

    static inline std::string s_skip;
    static inline std::string s_display;
    static inline pid_t s_server = -1;
    static inline Display* s_dpy = nullptr;
};

void ExpectColour(const Image& img, uint32_t x, uint32_t y, unsigned long rgb, const std::string& what) {
    const Rgb c = PixelAt(img, x, y);
    EXPECT_EQ((unsigned long)(c.r) << 16 | (unsigned long)(c.g) << 8 | c.b, rgb) << what << " at " << x << "," << y;
}

class XvfbCaptureModes : public XvfbCapture, public ::testing::WithParamInterface<bool> {};

TEST_P(XvfbCaptureModes, FramesShowTheScreen) {
    const bool shm = GetParam();
    zel::test::ScratchFolder dir("zsc_capture_");
    const auto r = test::RunZsc(dir.path(), "capture --display " + s_display + " --frames 3 --fps 20 --out cap" +
                                                (shm ? "" : " --no-shm"));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(shm ? "(XShm)" : "(XGetImage)"), std::string::npos) << r.out;
    for (int i = 0; i < 3; ++i) {
        Image img;
        const std::string path = dir / ("cap/frame_0000" + std::to_string(i) + ".png");
        ASSERT_TRUE(ReadPng(path, &img).ok()) << path;
        EXPECT_EQ(img.width, uint32_t(kWidth));
        EXPECT_EQ(img.height, uint32_t(kHeight));
        EXPECT_EQ(img.bits, 32u);
        ExpectColour(img, 5, 5, kRootColour, "root");
        ExpectColour(img, 319, 199, kRootColour, "root");
        ExpectColour(img, 40, 30, kWindowColour, "window");
        ExpectColour(img, 139, 79, kWindowColour, "window");
        ExpectColour(img, 140, 80, kRootColour, "root");
    }
    EXPECT_FALSE(fs::exists(dir / "cap/frame_00003.png"));

    // What capture writes, encode takes: a steady screen costs nothing once the
    // frame after the key frame has sent its JPEG again losslessly.
    const auto enc = test::RunZsc(dir.path(), "encode --codec classic --in cap --out cap.zsc");
    ASSERT_EQ(enc.exitCode, 0) << enc.err;
    const auto insp = test::RunZsc(dir.path(), "inspect cap.zsc");
    const size_t one = insp.out.find("frame 1: "), two = insp.out.find("frame 2: ");
    ASSERT_TRUE(one != std::string::npos && two != std::string::npos) << insp.out;
    const std::string refresh = insp.out.substr(one, two - one);
    EXPECT_NE(refresh.find(" zlib "), std::string::npos) << insp.out;
    EXPECT_EQ(refresh.find(" jpeg "), std::string::npos) << insp.out;
    EXPECT_NE(insp.out.find("frame 2: 0 bytes, unchanged"), std::string::npos) << insp.out;
}

INSTANTIATE_TEST_SUITE_P(Modes, XvfbCaptureModes, ::testing::Values(true, false),
                         [](const auto& testInfo) { return std::string(testInfo.param ? "XShm" : "XGetImage"); });

TEST(Capture, ADisplayThatIsNotThereIsAnErrorAndWritesNothing) {
    zel::test::ScratchFolder dir("zsc_capture_");
    const auto r = test::RunZsc(dir.path(), "capture --display :65000 --frames 2 --out cap");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot open X display"), std::string::npos) << r.err;
    EXPECT_EQ(dir.Entries(), 0u);
}

} // namespace
} // namespace zsc
