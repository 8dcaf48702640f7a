// zsc capture against an Xvfb server that the test starts and stops itself; skipped when Xvfb cannot start.
#include "tools/zsc/png_io.h"
#include "tools/zsc/stream.h"

#include "tests/support/scratch.h"
#include "tests/zsc/support.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <tuple>

// After gtest: Xlib's macros (None, Status, ...) would break its templates.
#include <X11/Xlib.h>
#undef Status  // zsc::Status is a class
#undef None

namespace zsc {
namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Xvfb gets its screen in this size, and the pictures are checked against it. The tests also use
// fixed coordinates that depend on it: 319,199 is the last pixel of a 320 x 200 screen.
constexpr int kWidth = 320, kHeight = 200;
// Both are 0xRRGGBB, the form ExpectColour packs a pixel into. They go to X unchanged as pixel
// values, which works on a 24-bit screen with red in the high byte.
constexpr unsigned long kRootColour = 0x336699, kWindowColour = 0xE0A020;

// Holds one server and one connection in static members. GoogleTest calls SetUpTestSuite once per
// suite, so XvfbCapture and the derived XvfbCaptureModes each start their own server in turn
// through the same members. Setup ends either with a reason in s_skip or with s_display and s_dpy
// ready for use.
class XvfbCapture : public ::testing::Test {
protected:
    // A failure here is recorded in s_skip and not reported as a test failure; SetUp then skips
    // each test with that reason.
    static void SetUpTestSuite() {
        // Xvfb picks a free display itself and writes its number to the pipe, so parallel tests never collide.
        int fds[2];
        if (pipe(fds) != 0) {
            s_skip = "cannot make a pipe for Xvfb";
            return;
        }
        s_server = fork();
        if (s_server == 0) {
            // The child keeps just the write end. It has no close-on-exec flag, so it stays open
            // across execlp and Xvfb can use it under the number given to -displayfd.
            close(fds[0]);
            // _exit is used in the child because exit would run the test program's own exit
            // handlers and flush its copied buffers. The codes show up in the skip message: 126
            // for a failed redirect, 127 when Xvfb could not be run.
            if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
            const std::string fd = std::to_string(fds[1]);
            const std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent has to drop its copy of the write end. Otherwise read would not report end of
        // file after Xvfb dies, and the loop below would wait out its full 10 seconds.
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
            // The short timeout lets the loop look at the deadline about ten times a second. A
            // timeout and an interrupted poll are treated alike: try again.
            if (poll(&pfd, 1, 100) <= 0) continue;
            char buf[16];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;  // Xvfb went away
            number.append(buf, size_t(n));
        }
        close(fds[0]);
        // The newline marks a complete number; without it, digits read so far could be the start
        // of a longer one.
        if (number.find('\n') == std::string::npos) {
            int status = 0;
            const bool exited = waitpid(s_server, &status, WNOHANG) == s_server;
            // A successful waitpid has reaped the child, so its pid may be given to another
            // process. Resetting s_server keeps TearDownTestSuite from signalling it. A server
            // that is still running keeps its pid here and is stopped there.
            if (exited) s_server = -1;
            s_skip = exited ? "Xvfb exited (status " + std::to_string(WEXITSTATUS(status)) + ")"
                            : "Xvfb gave no display number within 10 s";
            return;
        }
        // Drops the newline and what follows: "99\n" becomes ":99".
        s_display = ":" + number.substr(0, number.find('\n'));
        s_dpy = XOpenDisplay(s_display.c_str());
        if (!s_dpy) {
            s_skip = "cannot connect to Xvfb on " + s_display;
            return;
        }
        // A known picture: a coloured root and one window on it, kept while this connection lives.
        const Window root = DefaultRootWindow(s_dpy);
        XSetWindowBackground(s_dpy, root, kRootColour);
        // A new background shows only when the window is repainted, so the root has to be cleared
        // after the colour is set.
        XClearWindow(s_dpy, root);
        XSetWindowAttributes attrs{};
        attrs.background_pixel = kWindowColour;
        // Keeps a window manager from placing or framing the window. Its 100 x 50 pixels at 40,30
        // therefore cover x 40 to 139 and y 30 to 79, which the pixel checks count on.
        attrs.override_redirect = True;
        const Window win = XCreateWindow(s_dpy, root, 40, 30, 100, 50, 0, CopyFromParent, InputOutput, CopyFromParent,
                                         CWBackPixel | CWOverrideRedirect, &attrs);
        XMapWindow(s_dpy, win);
        // Waits until the server has handled the requests above. zsc captures over a connection of
        // its own and could otherwise see the screen before it is painted.
        XSync(s_dpy, False);
    }

    static void TearDownTestSuite() {
        // Closing the connection also destroys the window, so this comes after the last test and
        // before the server is stopped.
        if (s_dpy) XCloseDisplay(s_dpy);
        s_dpy = nullptr;
        // The check matters beyond tidiness: kill with -1 would signal each process the user may
        // signal, and with 0 the test's own process group. The waitpid then reaps the server so no
        // zombie stays behind.
        if (s_server > 0) {
            kill(s_server, SIGTERM);
            waitpid(s_server, nullptr, 0);
        }
        s_server = -1;
    }

    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the bodies can use s_display
        // without checking it.
        if (!s_skip.empty()) GTEST_SKIP() << "capture not tested: " << s_skip;
    }

    // Empty means that the server is up and the picture is drawn.
    static inline std::string s_skip;
    static inline std::string s_display;
    static inline pid_t s_server = -1;
    static inline Display* s_dpy = nullptr;
};

// Compares exactly, so it suits captured PNGs but not frames that went through a lossy codec;
// ExpectScreen is for those. Channels 0x33, 0x66 and 0x99 pack to 0x336699.
void ExpectColour(const Image& img, uint32_t x, uint32_t y, unsigned long rgb, const std::string& what) {
    const Rgb c = PixelAt(img, x, y);
    EXPECT_EQ((unsigned long)(c.r) << 16 | (unsigned long)(c.g) << 8 | c.b, rgb) << what << " at " << x << "," << y;
}

// The parameter is true for shared-memory capture and false for a run with --no-shm.
class XvfbCaptureModes : public XvfbCapture, public ::testing::WithParamInterface<bool> {};

TEST_P(XvfbCaptureModes, FramesShowTheScreen) {
    const bool shm = GetParam();
    zel::test::ScratchFolder dir("zsc_capture_");
    const auto r = test::RunZsc(dir.path(), "capture --display " + s_display + " --frames 3 --fps 20 --out cap" +
                                                (shm ? "" : " --no-shm"));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The output names the method used, so a run that fell back from shared memory to XGetImage
    // fails here even if its pictures are right.
    EXPECT_NE(r.out.find(shm ? "(XShm)" : "(XGetImage)"), std::string::npos) << r.out;
    for (int i = 0; i < 3; ++i) {
        Image img;
        // File numbers have five digits and start at 0. The fixed "0000" prefix works for i up to
        // 9.
        const std::string path = dir / ("cap/frame_0000" + std::to_string(i) + ".png");
        ASSERT_TRUE(ReadPng(path, &img).ok()) << path;
        EXPECT_EQ(img.width, uint32_t(kWidth));
        EXPECT_EQ(img.height, uint32_t(kHeight));
        EXPECT_EQ(img.bits, 32u);
        ExpectColour(img, 5, 5, kRootColour, "root");
        ExpectColour(img, 319, 199, kRootColour, "root");
        // 40,30 is the window's first pixel and 139,79 its last, while 140,80 lies just past the
        // corner. A picture shifted by one pixel fails at one of them.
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
    // Cuts out the listing of frame 1 alone, so that the JPEG of key frame 0 cannot satisfy or
    // spoil the two searches below.
    const std::string refresh = insp.out.substr(one, two - one);
    EXPECT_NE(refresh.find(" zlib "), std::string::npos) << insp.out;
    EXPECT_EQ(refresh.find(" jpeg "), std::string::npos) << insp.out;
    EXPECT_NE(insp.out.find("frame 2: 0 bytes, unchanged"), std::string::npos) << insp.out;
}

INSTANTIATE_TEST_SUITE_P(Modes, XvfbCaptureModes, ::testing::Values(true, false),
                         [](const auto& testInfo) { return std::string(testInfo.param ? "XShm" : "XGetImage"); });

// Starts zsc in `dir` with its stdout and stderr in files there, or stderr on a pseudo-terminal (*terminal set).
pid_t StartZsc(const std::string& dir, const std::vector<std::string>& args, int* terminal = nullptr) {
    int master = -1, slave = -1;
    // Fails before the fork, so the caller sees -1 and there is no child to wait for.
    if (terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        // The folder is changed first because zsc.out, zsc.err and the relative paths in args are
        // meant to land in dir. It also means that a relative ZSC_BINARY would be looked up from
        // dir.
        if (chdir(dir.c_str()) != 0 || !freopen("zsc.out", "w", stdout)) _exit(126);
        if (terminal) dup2(slave, STDERR_FILENO);
        else if (!freopen("zsc.err", "w", stderr)) _exit(126);
        if (master >= 0) close(master), close(slave);
        std::vector<char*> argv{const_cast<char*>("zsc")};
        // The pointers refer to the strings in args, which stay alive in the child until execv
        // replaces it. The casts are there because execv takes non-const pointers.
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(ZSC_BINARY, argv.data());
        _exit(127);
    }
    if (terminal) {
        // With the parent's copy closed, the child holds the slave side alone. The reader of the
        // master then gets an end when zsc exits, where it would otherwise block for good.
        close(slave);
        *terminal = master;
    }
    return child;
}

// The exit code of a child, or -1 if it has not ended within `seconds` (it is then killed).
int WaitFor(pid_t child, int seconds) {
    int status = 0;
    // Polls every 50 ms, 20 times a second: 30 seconds make 600 rounds. A child ended by a signal
    // gives -1 too, so an exit code of 0 proves a normal end.
    for (int i = 0; i < seconds * 20; ++i) {
        if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(child, SIGKILL);
    // Blocks until the killed child is reaped, so that none outlives the test.
    waitpid(child, &status, 0);
    return -1;
}

std::vector<StreamFrame> ReadStream(const std::string& path, StreamHeader* header) {
    StreamReader reader;
    std::vector<StreamFrame> frames;
    const Status opened = reader.Open(path);
    EXPECT_TRUE(opened.ok()) << opened.message();
    // ASSERT macros cannot be used in a function that returns a value, hence the plain return. On
    // this path the caller's header stays untouched and the list is empty.
    if (!opened) return frames;
    *header = reader.header();
    const Status read = reader.ForEach([&](uint32_t, const StreamFrame& f) -> Status {
        frames.push_back(f);
        return {};
    });
    EXPECT_TRUE(read.ok()) << read.message();
    return frames;
}

void ExpectScreen(const Image& img, const std::string& what) {
    // A failed ASSERT here leaves just this helper; the calling test goes on.
    ASSERT_EQ(img.width, uint32_t(kWidth)) << what;
    ASSERT_EQ(img.height, uint32_t(kHeight)) << what;
    // Lossy key frame: the colours within a few levels, the window where it stands.
    for (const auto& [x, y, rgb] : std::vector<std::tuple<uint32_t, uint32_t, unsigned long>>{
             {5, 5, kRootColour}, {300, 180, kRootColour}, {60, 50, kWindowColour}, {120, 60, kWindowColour}}) {
        // The sample points lie well inside the root or the window, away from the edges where JPEG
        // mixes neighbouring colours. 0x336699 splits into 51, 102 and 153, and each channel may
        // be off by 8.
        const Rgb c = PixelAt(img, x, y);
        EXPECT_NEAR(c.r, int(rgb >> 16 & 0xFF), 8) << what << " at " << x << "," << y;
        EXPECT_NEAR(c.g, int(rgb >> 8 & 0xFF), 8) << what << " at " << x << "," << y;
        EXPECT_NEAR(c.b, int(rgb & 0xFF), 8) << what << " at " << x << "," << y;
    }
}

// Encoding as it captures: a stream of the screen, a summary with the rates it kept, and frames that decode to it.
TEST_F(XvfbCapture, EncodesAsItCapturesAndSumsUp) {
    zel::test::ScratchFolder dir("zsc_capture_");
    const auto r = test::RunZsc(dir.path(), "capture --display " + s_display +
                                                " --codec classic --frames 4 --fps 20 --key-every 3 --out s.zsc");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "") << "stderr is not a terminal: no live figures";
    // Figures that depend on timing are left open, the others are fixed. With --key-every 3,
    // frames 0 and 3 of the four are key frames, hence "2 key".
    EXPECT_TRUE(test::Matches(r.out, "s.zsc: classic, 4 frames (2 key, # unchanged) of 320x200 from display " +
                                         s_display + " (*)\n"
                                         "  # s, # fps (asked 20, # frames late), # *B in all, # *B/s, # *B per frame "
                                         "(median)\n"
                                         "  encode ms: median #, p95 #, max #; capture ms: median #\n"))
        << r.out;
    StreamHeader h;
    const std::vector<StreamFrame> frames = ReadStream(dir / "s.zsc", &h);
    EXPECT_EQ(h.codecType, 0u);
    EXPECT_EQ(h.bits, 32u);
    ASSERT_EQ(frames.size(), 4u);
    // Key frames where asked (between them a still screen sends at most the lossless refresh of its key frame).
    EXPECT_EQ(frames[0].flags, uint32_t{kFrameKey});
    // Just the key bit is tested, because a frame in between may be a refresh or be flagged
    // unchanged. Frames 0 and 3 are compared whole, so a further flag on them fails.
    EXPECT_EQ(frames[1].flags & kFrameKey, 0u);
    EXPECT_EQ(frames[2].flags & kFrameKey, 0u);
    EXPECT_EQ(frames[3].flags, uint32_t{kFrameKey});
    ASSERT_EQ(test::RunZsc(dir.path(), "decode s.zsc --out dec").exitCode, 0);
    for (int i = 0; i < 4; ++i) {
        Image img;
        ASSERT_TRUE(ReadPng(dir / ("dec/frame_0000" + std::to_string(i) + ".png"), &img).ok());
        ExpectScreen(img, "frame " + std::to_string(i));
    }
}

// --duration counts frames at the rate asked; "-" sends the stream to a pipe and the summary to stderr.
TEST_F(XvfbCapture, ADurationOfStreamGoesToStandardOutput) {
    zel::test::ScratchFolder dir("zsc_capture_");
    const auto r = test::RunShell(dir.path(), "@ZSC@ capture --display " + s_display +
                                                  " --codec classic --duration 0.5 --fps 10 --out - 2>sum.txt | "
                                                  "@ZSC@ decode - --out dec");
    // A pipeline normally returns the status of its last command, here the decoder. Trouble in the
    // capture shows in sum.txt, which is why that is printed and checked as well. Half a second at
    // 10 fps makes 5 frames, the last numbered 4.
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << test::ReadFile(dir / "sum.txt");
    EXPECT_TRUE(Contains(r.out, "dec: 5 frames decoded (classic, 32 bits per pixel)")) << r.out;
    EXPECT_TRUE(Contains(test::ReadFile(dir / "sum.txt"), "standard output: classic, 5 frames (1 key, "))
        << test::ReadFile(dir / "sum.txt");
    Image img;
    ASSERT_TRUE(ReadPng(dir / "dec/frame_00004.png", &img).ok());
    ExpectScreen(img, "frame 4");
}

// On a terminal, the figures of the last second are redrawn as the capture runs.
TEST_F(XvfbCapture, LiveFiguresShowOnATerminal) {
    zel::test::ScratchFolder dir("zsc_capture_");
    int terminal = -1;
    const pid_t child = StartZsc(dir.path(), {"capture", "--display", s_display, "--codec", "classic", "--frames", "6",
                                              "--fps", "10", "--out", "s.zsc"},
                                 &terminal);
    ASSERT_GT(child, 0);
    std::string seen;
    char buf[256];
    // Reads until the child has closed the terminal, which Linux reports on the master as an error
    // and not as end of file; either ends the loop. This has to come before WaitFor, since a child
    // whose terminal output is not drained could block on it.
    for (ssize_t n; (n = read(terminal, buf, sizeof buf)) > 0;) seen.append(buf, size_t(n));
    close(terminal);
    EXPECT_EQ(WaitFor(child, 30), 0) << seen;
    EXPECT_TRUE(test::ContainsMatch(seen, "\rcapture classic: #/6 frames, # fps, # *B/s, encode # ms")) << seen;
    EXPECT_TRUE(Contains(test::ReadFile(dir / "zsc.out"), "s.zsc: classic, 6 frames")) << test::ReadFile(dir / "zsc.out");
}

// Ctrl-C ends a long capture with the frames so far: the file is a whole stream, standard output gets the
// frames it announced (the missing ones as unchanged), and the summary says it stopped.
TEST_F(XvfbCapture, AnInterruptEndsTheCaptureWithAWholeStream) {
    zel::test::ScratchFolder dir("zsc_capture_");
    const pid_t child = StartZsc(dir.path(), {"capture", "--display", s_display, "--codec", "classic", "--duration",
                                              "60", "--fps", "20", "--out", "s.zsc"});
    ASSERT_GT(child, 0);
    // Gives zsc time to start and take some frames. At 20 fps, 0.7 seconds make about 14, far from
    // the 1200 that 60 seconds would give.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    kill(child, SIGINT);
    // If SIGINT had simply killed the process, WaitFor would return -1. A 0 means that zsc caught
    // the signal and finished its work.
    EXPECT_EQ(WaitFor(child, 20), 0) << test::ReadFile(dir / "zsc.err");
    StreamHeader h;
    const std::vector<StreamFrame> frames = ReadStream(dir / "s.zsc", &h);
    EXPECT_GE(frames.size(), 1u);
    EXPECT_LT(frames.size(), 1200u);
    // The header must count the frames that are really in the file, not the 1200 asked for.
    EXPECT_EQ(h.frameCount, frames.size());
    EXPECT_TRUE(Contains(test::ReadFile(dir / "zsc.out"), ", stopped after " + std::to_string(frames.size()) + " of 1200"))
        << test::ReadFile(dir / "zsc.out");

    // The same to a pipe, stopped by SIGTERM (a shell's background job ignores SIGINT).
    const auto r = test::RunShell(dir.path(), "@ZSC@ capture --display " + s_display +
                                                  " --codec classic --duration 60 --fps 20 --out - >piped.zsc 2>sum.txt &\n"
                                                  "sleep 0.7; kill -TERM $!; wait $!\n");
    // The script ends with wait on the background job, so this is the exit status of the capture
    // itself.
    EXPECT_EQ(r.exitCode, 0) << test::ReadFile(dir / "sum.txt");
    const std::vector<StreamFrame> piped = ReadStream(dir / "piped.zsc", &h);
    // The full 60 x 20 frames, although the capture ran for less than a second.
    ASSERT_EQ(piped.size(), 1200u);
    EXPECT_EQ(piped[0].flags, uint32_t{kFrameKey});
    EXPECT_EQ(piped.back().flags, uint32_t{kFrameUnchanged});
    EXPECT_TRUE(Contains(test::ReadFile(dir / "sum.txt"), "(the rest written as unchanged frames)"))
        << test::ReadFile(dir / "sum.txt");
}

// Uses no fixture, so it runs even where Xvfb cannot start.
TEST(Capture, ADisplayThatIsNotThereIsAnErrorAndWritesNothing) {
    zel::test::ScratchFolder dir("zsc_capture_");
    const auto r = test::RunZsc(dir.path(), "capture --display :65000 --frames 2 --out cap");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot open X display"), std::string::npos) << r.err;
    // Counts what is in the folder, so a leftover temporary file would fail this as well as a cap
    // folder.
    EXPECT_EQ(dir.Entries(), 0u);
}

} // namespace
} // namespace zsc
