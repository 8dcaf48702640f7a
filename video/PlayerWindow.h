// PlayerWindow: whether the foreground window is a video player and where it lies, for the H.265 encoder's picture record.
#ifndef ZEL_VIDEO_PLAYERWINDOW_H
#define ZEL_VIDEO_PLAYERWINDOW_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zel::os {
struct WindowSystem;
}

namespace zel::video {

// Screen coordinates, right and bottom exclusive; all zero means none.
struct WindowRect {
    int32_t left, top, right, bottom;
    bool operator==(const WindowRect&) const = default;
};

struct PlayerInspection {
    int32_t iPlayerWindowsIdx;  // 0 when the foreground window is a player with a usable rectangle, else -1
    WindowRect player;          // its rectangle, or the whole picture for the Windows Media Player host
    WindowRect foreground;      // the foreground window's rectangle; zero for the shell's own windows
    int32_t IsForegroundWindowMoving;  // always 0
};

// Fragments of player class names, in the order they are tried: the Windows
// players' classes, then those of this platform's players.
extern const char* const kPlayerFragments[8];
extern const std::span<const char* const> kPlatformPlayerFragments;

// True when the narrow class name contains a player fragment (case matters).
bool IsPlayerClass(const char* className);

// The classification, from the foreground window's class name (narrow for
// the fragments, UTF-16 for the shell's classes), its rectangle and the
// picture size. Keeps nothing and asks nothing of the window system.
PlayerInspection ClassifyWindow(const char* className, const char16_t* className16, const WindowRect& rect,
                                uint32_t width, uint32_t height);

// Reads "left,top,right,bottom" (four integers, a non-empty rectangle); false otherwise.
bool ParsePlayerRect(const char* text, WindowRect* rect);

// The inspection an encoder runs before every picture: the platform step
// (the window system's foreground window) and the classification. The
// environment variable ZEL_PLAYER_RECT, read when the inspector is made,
// names a player rectangle in its place, for hosts without a window system
// and for evaluation. One per encoder; the connection to the window system
// is opened on the first picture and kept.
class PlayerWindowInspector {
public:
    PlayerWindowInspector();
    ~PlayerWindowInspector();
    PlayerWindowInspector(const PlayerWindowInspector&) = delete;
    PlayerWindowInspector& operator=(const PlayerWindowInspector&) = delete;

    PlayerInspection Inspect(uint32_t width, uint32_t height);

private:
    bool m_bOverride = false;
    WindowRect m_override{};
    os::WindowSystem* m_pSystem = nullptr;
    // A display that cannot be reached is asked again at most this often.
    std::chrono::steady_clock::time_point m_nextTry{};
};

} // namespace zel::video

#endif // ZEL_VIDEO_PLAYERWINDOW_H
