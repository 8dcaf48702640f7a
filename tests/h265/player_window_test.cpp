// Player-window detection: the classification table, the rectangle variable, and the X11 step against a real Xvfb window.
#include "api/ascodec.h"
#include "tests/support/scratch.h"
#include "tests/support/screen_content.h"
#include "video/PlayerWindow.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using zel::test::ScopedEnv;
using zel::video::ClassifyWindow;
using zel::video::PlayerInspection;
using zel::video::WindowRect;

// Widens byte by byte, which is right for ASCII names such as those in the table.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Each row gives a class and a rectangle and the expected outcome: index 0 with a player
// rectangle, or -1 with an empty one. The foreground rectangle is checked separately, since a
// window that is no player still reports its own, while the desktop shell's windows report none.
TEST(PlayerWindow, ClassificationTable) {
    // 640 x 480 at (100, 50); right and bottom are edges, not sizes.
    const WindowRect r{100, 50, 740, 530};
    const WindowRect none{0, 0, 0, 0};
    // The position at -32000 is what marks it as minimised; its size, 160 x 28, is positive, so
    // the checks for empty rectangles would not catch it.
    const WindowRect minimised{-32000, -32000, -31840, -31972};
    const struct Case {
        const char* className;
        WindowRect rect;
        int32_t index;
        WindowRect player;
        WindowRect foreground;
    } cases[] = {
        {"MyPlayerWnd", r, 0, r, r},
        {"DisplayHost", r, 0, r, r},  // "play" anywhere in the name
        {"PLAYER", r, -1, none, r},   // case matters
        {"CWmpHost", r, 0, {0, 0, 1366, 766}, r},  // the Windows Media Player host: the whole picture
        {"WMPlayerApp", r, 0, r, r},
        {"XLUEFrameHostWnd", r, 0, r, r},
        {"QiyiPlayer", r, 0, r, r},
        {"BDUIDialog", r, 0, r, r},
        {"MyPlayerWnd", minimised, -1, none, minimised},
        {"MyPlayerWnd", {100, 50, 100, 530}, -1, none, {100, 50, 100, 530}},   // no width
        {"MyPlayerWnd", {100, 50, 740, 40}, -1, none, {100, 50, 740, 40}},     // negative height
        {"MyPlayerWnd", {0, 0, -32000, 10}, -1, none, {0, 0, -32000, 10}},     // minimised right edge
        // A span beyond 32 bits wraps as the window system's arithmetic does.
        {"MyPlayerWnd", {INT32_MIN, 0, INT32_MAX, 10}, -1, none, {INT32_MIN, 0, INT32_MAX, 10}},
        {"Shell_TrayWnd", r, -1, none, none},
        {"Progman", r, -1, none, none},
        {"Shell_TrayWndX", r, -1, none, r},
        {"", none, -1, none, none},
#if !defined(_WIN32)
        // X11 classes of Linux players.
        {"mpv", r, 0, r, r},
        {"vlc", r, 0, r, r},
        {"Totem", r, 0, r, r},
        {"org.gnome.Totem", r, 0, r, r},
        {"io.github.celluloid_player.Celluloid", r, 0, r, r},
        {"Kodi", r, 0, r, r},
        {"Parole", r, 0, r, r},
        {"haruna", r, 0, r, r},
        {"smplayer", r, 0, r, r},
        {"MPlayer", r, 0, r, r},
        {"firefox", r, -1, none, r},
        {"Gnome-terminal", r, -1, none, r},
        {"Code", r, -1, none, r},
#endif
    };
    for (const auto& c : cases) {
        const std::u16string wide = Wide(c.className);
        // The class goes in both narrow and wide. The last two arguments are the picture size,
        // which shows up as the player rectangle in the CWmpHost row.
        const PlayerInspection got = ClassifyWindow(c.className, wide.c_str(), c.rect, 1366, 766);
        EXPECT_EQ(got.iPlayerWindowsIdx, c.index) << c.className;
        EXPECT_EQ(got.player, c.player) << c.className;
        EXPECT_EQ(got.foreground, c.foreground) << c.className;
        EXPECT_EQ(got.IsForegroundWindowMoving, 0);
    }
}

TEST(PlayerWindow, RectangleVariableReadsFourIntegersOfANonEmptyRectangle) {
    const struct {
        const char* text;
        bool ok;
        WindowRect rect;
    } cases[] = {
        {"100,50,740,530", true, {100, 50, 740, 530}},
        {"-10,-20,30,40", true, {-10, -20, 30, 40}},
        {"100,50,740", false, {}},
        {"100,50,740,530,1", false, {}},
        {"a,b,c,d", false, {}},
        {"100,50,740,530x", false, {}},
        {"740,50,100,530", false, {}},  // right before left
        {"0,0,0,0", false, {}},
        {"99999999999,0,1,1", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        // Filled with ones, so that a parser which reports success without writing anything fails
        // the comparison. After a refusal the contents are not checked.
        WindowRect got{1, 1, 1, 1};
        EXPECT_EQ(zel::video::ParsePlayerRect(c.text, &got), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(got, c.rect) << c.text;
        }
    }
}

TEST(PlayerWindow, WithoutADisplayThereIsNoWindow) {
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv rect("ZEL_PLAYER_RECT", nullptr);
    zel::video::PlayerWindowInspector inspector;
    // Asked repeatedly, because an inspector is used for picture after picture and a failed first
    // look must not change later answers.
    for (int i = 0; i < 3; ++i) {
        const PlayerInspection got = inspector.Inspect(1366, 766);
        EXPECT_EQ(got.iPlayerWindowsIdx, -1);
        EXPECT_EQ(got.player, (WindowRect{0, 0, 0, 0}));
        EXPECT_EQ(got.foreground, (WindowRect{0, 0, 0, 0}));
    }
    // A display that does not exist is the same.
    ScopedEnv nowhere("DISPLAY", ":987");
    // A fresh inspector, so that nothing the first one may have kept from its own lookups decides
    // the answer.
    zel::video::PlayerWindowInspector lost;
    EXPECT_EQ(lost.Inspect(1366, 766).iPlayerWindowsIdx, -1);
}

// An Xvfb server of its own for the life of the object; display() is empty
// when it could not start.
class Xvfb {
public:
    // Forks, starts the server in the child and waits in the parent for the display number on a
    // pipe. Each failure leaves m_display empty, which makes the X11Window tests skip.
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            // The child keeps only the write end. It stays open across execlp, and its number goes
            // to -displayfd as text.
            close(fds[0]);
            const int devnull = open("/dev/null", O_RDWR);
            // Keeps the server's own messages out of the test output.
            dup2(devnull, 1);
            dup2(devnull, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            // Reached only if Xvfb could not be executed. _exit leaves out the exit handlers and
            // stdio buffers copied from the test process, which exit would run and flush a second
            // time.
            _exit(127);
        }
        // While the parent held a write end, the read below would not see the end of the pipe if
        // the child died early.
        close(fds[1]);
        if (m_pid < 0) {
            close(fds[0]);
            return;
        }
        // Xvfb writes its display number when it is ready.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        // Reads one byte at a time and waits up to 10 seconds for each. A newline, a closed pipe
        // or a timeout ends the loop.
        while (poll(&p, 1, 10000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        // "99" and a newline become ":99".
        if (!number.empty()) m_display = ":" + number;
    }
    // Waiting after the signal reaps the child and makes sure the server is gone before the next
    // test starts its own.
    ~Xvfb() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Google Test builds a new fixture for each test, so each has a server of its own, without windows
// or an active window left by another. No window manager runs there: windows stay where they are
// put, and the tests set the active window themselves.
class X11Window : public testing::Test {
protected:
    void SetUp() override {
        if (m_server.display().empty()) GTEST_SKIP() << "Xvfb could not be started: the X11 step is not tested here";
        m_dpy = XOpenDisplay(m_server.display().c_str());
        ASSERT_NE(m_dpy, nullptr);
    }
    void TearDown() override {
        // TearDown runs even when SetUp skipped or failed, and then there is no connection to
        // close.
        if (m_dpy) XCloseDisplay(m_dpy);
    }
    Window Make(const char* cls, int x, int y, unsigned w, unsigned h) {
        // A border width of 0 makes the outer rectangle equal to x, y, w and h, which the
        // expectations rely on.
        const Window win = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), x, y, w, h, 0, 0, 0);
        XClassHint hint;
        // XClassHint takes pointers to non-const characters, so the names are put in strings of
        // their own that live until XSetClassHint has read them.
        std::string instance = "instance", klass = cls;
        hint.res_name = instance.data();
        hint.res_class = klass.data();
        XSetClassHint(m_dpy, win, &hint);
        XMapWindow(m_dpy, win);
        // The inspector connects to the server separately. XSync waits until the server has
        // handled these requests, so the other connection sees their effect.
        XSync(m_dpy, False);
        return win;
    }
    // Writes the root window property in which a window manager would name the active window.
    void SetActive(Window win) {
        const Atom active = XInternAtom(m_dpy, "_NET_ACTIVE_WINDOW", False);
        // Xlib takes items of format 32 as an array of long; a Window has that size, so its
        // address can be passed directly.
        XChangeProperty(m_dpy, DefaultRootWindow(m_dpy), active, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&win), 1);
        XSync(m_dpy, False);
    }
    // The variables are set only for this call, and the inspector is new each time, so an answer
    // reflects the server's present state.
    PlayerInspection Inspect() {
        ScopedEnv display("DISPLAY", m_server.display().c_str());
        ScopedEnv rect("ZEL_PLAYER_RECT", nullptr);
        zel::video::PlayerWindowInspector inspector;
        return inspector.Inspect(1280, 800);
    }

    // Outlives the connection: TearDown closes m_dpy before the members are destroyed and the
    // server is stopped.
    Xvfb m_server;
    Display* m_dpy = nullptr;
};

TEST_F(X11Window, TheActiveWindowsClassAndRootRectangleAreAsked) {
    const Window player = Make("MyPlayerWnd", 120, 80, 640, 360);
    const Window editor = Make("Gedit", 10, 20, 300, 200);
    SetActive(player);
    PlayerInspection got = Inspect();
    EXPECT_EQ(got.iPlayerWindowsIdx, 0);
    // Position plus size: 120 + 640 = 760 and 80 + 360 = 440.
    EXPECT_EQ(got.player, (WindowRect{120, 80, 760, 440}));
    EXPECT_EQ(got.foreground, (WindowRect{120, 80, 760, 440}));

    // Both windows are still mapped; only the property changed. That shows the answer comes from
    // the active window, not from any player on screen.
    SetActive(editor);
    got = Inspect();
    EXPECT_EQ(got.iPlayerWindowsIdx, -1);
    EXPECT_EQ(got.player, (WindowRect{0, 0, 0, 0}));
    EXPECT_EQ(got.foreground, (WindowRect{10, 20, 310, 220}));

    // A window that is not on screen counts as minimised.
    SetActive(player);
    // The property still names this window, so the result comes from its being unmapped. The
    // foreground moves to -32000 and keeps its width of 640.
    XUnmapWindow(m_dpy, player);
    XSync(m_dpy, False);
    got = Inspect();
    EXPECT_EQ(got.iPlayerWindowsIdx, -1);
    EXPECT_EQ(got.foreground.left, -32000);
    EXPECT_EQ(got.foreground.right, -32000 + 640);
}

// SetActive is not called here, so the property is missing on this new server and the inspector
// has to fall back on the input focus.
TEST_F(X11Window, WithoutAnActiveWindowTheInputFocusAndItsClassedAncestorCount) {
    const Window player = Make("vlc", 200, 100, 320, 240);
    // The focus on a child without a class of its own: its parent's class counts.
    const Window child = XCreateSimpleWindow(m_dpy, player, 10, 10, 50, 50, 0, 0, 0);
    // The server refuses the focus to a window that is not viewable, so the child is mapped before
    // XSetInputFocus.
    XMapWindow(m_dpy, child);
    XSync(m_dpy, False);
    XSetInputFocus(m_dpy, child, RevertToParent, CurrentTime);
    XSync(m_dpy, False);
    PlayerInspection got = Inspect();
    EXPECT_EQ(got.iPlayerWindowsIdx, 0);
    // The parent's rectangle, 200 + 320 and 100 + 240, not the 50 x 50 of the child that holds the
    // focus.
    EXPECT_EQ(got.player, (WindowRect{200, 100, 520, 340}));

    // PointerRoot is a special focus value and not a window, so there is no class or rectangle to
    // ask for.
    XSetInputFocus(m_dpy, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(m_dpy, False);
    got = Inspect();
    EXPECT_EQ(got.iPlayerWindowsIdx, -1);
    EXPECT_EQ(got.foreground, (WindowRect{0, 0, 0, 0}));
}

#if ZEL_WITH_X265
// What the encoder makes of a few pictures of a desktop with a video area.
std::vector<std::vector<uint8_t>> EncodeSession() {
    zel::test::ScreenContent screen(640, 360);
    IEncode* enc = CreateAsEncoder(CDC_VER_SCC);
    std::vector<std::vector<uint8_t>> packets;
    if (enc == nullptr || enc->InitCodec(640, 360, 32) != CDC_OK) return packets;
    for (int i = 0; i < 4; ++i) {
        screen.Step(zel::test::ScreenContent::Activity::kVideo);
        BmpData bmp{screen.data(), screen.stride(), 640, 360, 32};
        std::vector<uint8_t> packet(640 * 360 * 4);
        // In: the room in the buffer, 921600 bytes. Out: the packet's length, to which the buffer
        // is cut before it is kept.
        uint32_t size = uint32_t(packet.size());
        // Stopping here gives fewer than four packets, which the caller's size checks report.
        if (enc->EncodeData(&bmp, 0, packet.data(), &size, nullptr, nullptr, 0) != CDC_OK) break;
        packet.resize(size);
        packets.push_back(packet);
    }
    DestroyAsEncoder(enc);
    return packets;
}

// Codes the same pictures three times: without a display, with an ordinary window active and with
// a player window active. The first session is the reference for the other two.
TEST_F(X11Window, APlayerWindowOnTheDisplayChangesThePicturesTheEncoderMakes) {
    const zel::test::Area v = zel::test::ScreenContent(640, 360).video();
    ScopedEnv rect("ZEL_PLAYER_RECT", nullptr);
    std::vector<std::vector<uint8_t>> plain, other, player;
    {
        // The inner scope limits the missing display to the reference session; the server's
        // display is set only after it.
        ScopedEnv display("DISPLAY", nullptr);
        plain = EncodeSession();
    }
    ScopedEnv display("DISPLAY", m_server.display().c_str());
    // Covers the video area exactly, as the player window will, so the class name is the only
    // difference between the two windows.
    const Window editor = Make("Gedit", v.left, v.top, unsigned(v.width()), unsigned(v.height()));
    SetActive(editor);
    other = EncodeSession();
    const Window window = Make("MyPlayerWnd", v.left, v.top, unsigned(v.width()), unsigned(v.height()));
    SetActive(window);
    player = EncodeSession();
    // Checked with ASSERT because the loop below indexes both lists up to 3.
    ASSERT_EQ(plain.size(), 4u);
    EXPECT_EQ(other, plain);  // a window that is no player changes nothing
    ASSERT_EQ(player.size(), 4u);
    size_t plainBytes = 0, playerBytes = 0;
    // Starts at 1: the first picture is coded whole and would blur a comparison meant for the
    // pictures in which only the video moves.
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_NE(player[i], plain[i]) << "picture " << i;
        plainBytes += plain[i].size();
        playerBytes += player[i].size();
    }
    // The video is coded coarser: the pictures in which only it moves are smaller.
    EXPECT_LT(playerBytes, plainBytes);
}
#endif

} // namespace
