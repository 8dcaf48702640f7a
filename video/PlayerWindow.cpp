// PlayerWindow: the foreground window's class and rectangle, turned into the player fields of the H.265 picture record.
#include "video/PlayerWindow.h"

#include "base/trace.h"
#include "platform/os.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace zel::video {

// Matching is case-sensitive, which is why "Play" and "play" both appear. The header declares this
// array with its extent of 8, so adding a fragment means changing both places.
const char* const kPlayerFragments[8] = {"Play", "play", "CWmp", "WMP", "XLUEFrame", "WndBase", "Qiyi", "BDUIDialog"};

namespace {

#if defined(_WIN32)
// An empty span makes the second loop of IsPlayerClass run zero times here.
constexpr std::span<const char* const> kNoFragments{};
#else
// X11 classes (the class part of WM_CLASS) of the players people run on Linux
// that no Windows fragment finds: mpv, VLC, Totem (GNOME Videos), Celluloid
// (io.github.celluloid_player.Celluloid, which "play" finds too; gnome-mpv
// before), Kodi, Parole, Haruna, Dragon Player, SMPlayer and MPlayer are
// found by "play"/"Play" already.
const char* const kLinuxFragments[] = {"mpv", "vlc", "Totem", "totem", "Celluloid", "celluloid",
                                       "Kodi", "kodi", "Parole", "parole", "haruna"};
#endif

// Compared as whole names through Equal16, unlike the player fragments, which may sit anywhere in
// a class name.
constexpr const char16_t* kShellClasses[] = {u"Shell_TrayWnd", u"Progman"};

// A null a matches nothing, while b must not be null. The loop stops at the first difference or at
// the end of a, so a mere prefix compares unequal.
bool Equal16(const char16_t* a, const char16_t* b) {
    if (a == nullptr) return false;
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// Signed 32-bit difference, wrapping as the window system's own arithmetic
// does (computed unsigned, so that it is defined).
int32_t Span(int32_t from, int32_t to) {
    // From -2147483648 to 2147483647 gives -1, so Unusable rejects a rectangle that wide.
    return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}

// A rectangle the window system gives a minimised window, or one with no area.
bool Unusable(const WindowRect& r) {
    // The coordinate test stands apart from the span tests because a minimised window's rectangle
    // can still have a positive width and height.
    return r.left == os::kMinimisedCoordinate || r.right == os::kMinimisedCoordinate || Span(r.left, r.right) <= 0 ||
           Span(r.top, r.bottom) <= 0;
}

} // namespace

#if defined(_WIN32)
const std::span<const char* const> kPlatformPlayerFragments = kNoFragments;
#else
const std::span<const char* const> kPlatformPlayerFragments{kLinuxFragments};
#endif

bool IsPlayerClass(const char* className) {
    if (className == nullptr || className[0] == '\0') return false;
    for (const char* f : kPlayerFragments)
        if (std::strstr(className, f) != nullptr) return true;
    for (const char* f : kPlatformPlayerFragments)
        if (std::strstr(className, f) != nullptr) return true;
    return false;
}

// The rectangle is tested before the host case, so a minimised "CWmp" window yields -1. With a
// usable 100,100,500,400 and a 1920 x 1080 picture, the same class gives player 0,0,1920,1080 and
// foreground 100,100,500,400. The foreground rectangle is copied even when it is unusable.
PlayerInspection ClassifyWindow(const char* className, const char16_t* className16, const WindowRect& rect,
                                uint32_t width, uint32_t height) {
    PlayerInspection r{-1, {}, {}, 0};
    if (IsPlayerClass(className) && !Unusable(rect)) {
        r.iPlayerWindowsIdx = 0;
        // The Windows Media Player host plays over the whole picture.
        const bool host = std::strstr(className, "CWmp") != nullptr;
        r.player = host ? WindowRect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)} : rect;
    }
    bool shell = false;
    for (const char16_t* s : kShellClasses) shell = shell || Equal16(className16, s);
    if (!shell) r.foreground = rect;
    return r;
}

// strtol skips leading blanks, so "0, 0, 640, 480" is accepted, but a blank before a comma is
// refused. *rect is written only on success.
bool ParsePlayerRect(const char* text, WindowRect* rect) {
    if (text == nullptr || rect == nullptr) return false;
    long v[4];
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        // strtol sets errno on overflow but never clears it, so a stale value would reject a good
        // number.
        errno = 0;
        v[i] = std::strtol(p, &end, 10);
        // end == p means no digits were found. The range test matters where long has 64 bits; with
        // 32 bits, errno already reports the overflow.
        if (end == p || errno != 0 || v[i] < INT32_MIN || v[i] > INT32_MAX) return false;
        p = end;
        if (i < 3) {
            if (*p != ',') return false;
            ++p;
        }
    }
    if (*p != '\0') return false;
    const WindowRect r{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
                       static_cast<int32_t>(v[3])};
    // Subtracting in 64 bits keeps the sign right for extreme coordinates, where Span would wrap.
    if (int64_t{r.right} - r.left <= 0 || int64_t{r.bottom} - r.top <= 0) return false;
    *rect = r;
    return true;
}

// When the text does not parse, m_bOverride stays false and Inspect falls back to the window
// system.
PlayerWindowInspector::PlayerWindowInspector() {
    const char* text = std::getenv("ZEL_PLAYER_RECT");
    if (text == nullptr || text[0] == '\0') return;
    m_bOverride = ParsePlayerRect(text, &m_override);
    if (!m_bOverride) {
        ZC_TRACE(ZC_LEVEL_WARNING, ZC_TAG_CD, "PlayerWindow::PlayerWindow",
                 "PlayerWindow, ZEL_PLAYER_RECT is not left,top,right,bottom: ", text);
    }
}

PlayerWindowInspector::~PlayerWindowInspector() { os::CloseWindowSystem(m_pSystem); }

PlayerInspection PlayerWindowInspector::Inspect(uint32_t width, uint32_t height) {
    PlayerInspection r{-1, {}, {}, 0};
    if (m_bOverride) {
        // The override bypasses classification, so width and height play no part and both
        // rectangles are the same.
        r = {0, m_override, m_override, 0};
    } else {
        // Dropping a failed connection first lets the step below reopen it within the same call,
        // since m_nextTry is pushed forward only by a failed open.
        if (m_pSystem != nullptr && os::WindowSystemFailed(m_pSystem)) {
            os::CloseWindowSystem(m_pSystem);
            m_pSystem = nullptr;
        }
        const auto now = std::chrono::steady_clock::now();
        if (m_pSystem == nullptr && now >= m_nextTry) {
            m_pSystem = os::OpenWindowSystem();
            if (m_pSystem == nullptr) m_nextTry = now + std::chrono::seconds(2);
        }
        os::ForegroundWindow window{};
        os::QueryForegroundWindow(m_pSystem, &window);
        // Three bytes per UTF-16 unit is enough even for UTF-8, where a surrogate pair takes four
        // bytes for two units.
        char narrow[os::kMaxClassNameUnits * 3] = {};
        const int units = static_cast<int>(std::char_traits<char16_t>::length(window.szClassName));
        const int bytes = units > 0 ? os::Utf16ToMultiByte(os::kCodePageAnsi, window.szClassName, units, narrow,
                                                           static_cast<int>(sizeof(narrow)) - 1)
                                    : 0;
        // A failed or empty conversion leaves an empty name, which IsPlayerClass rejects.
        narrow[bytes > 0 ? bytes : 0] = '\0';
        r = ClassifyWindow(narrow, window.szClassName, {window.left, window.top, window.right, window.bottom}, width,
                           height);
        if (r.iPlayerWindowsIdx < 0) {
            ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "PlayerWindow::Inspect", "PlayerWindow::Inspect, class name: ",
                     static_cast<const char*>(narrow), ", PlayerWindowsIdx = -1.");
        } else {
            ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "PlayerWindow::Inspect", "PlayerWindow::Inspect, class name: ",
                     static_cast<const char*>(narrow));
        }
    }
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "PlayerWindow::Inspect", "PlayerWindow::Inspect, player rect: left = ",
             r.player.left, ", top = ", r.player.top, ", right = ", r.player.right, ", bottom = ", r.player.bottom);
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "PlayerWindow::Inspect", "PlayerWindow::Inspect, iPlayerWindowsIdx[0] = ",
             r.iPlayerWindowsIdx, ", IsForegroundWindowMoving = ", r.IsForegroundWindowMoving);
    return r;
}

} // namespace zel::video
