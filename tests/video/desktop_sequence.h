// Test helper: a synthetic desktop session in 32-bit top-down pixels: typing, a scroll, a dragged window, a video area.
#ifndef ZEL_TESTS_VIDEO_DESKTOP_SEQUENCE_H
#define ZEL_TESTS_VIDEO_DESKTOP_SEQUENCE_H

#include "api/ascodec.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace zel::test {

// Frames are produced in order; the same size and seed give the same pixels.
// Phases of `phaseFrames` pictures each: typing into an editor, scrolling it,
// dragging a window across the wallpaper, then a playing video area.
class DesktopSequence {
public:
    enum Phase { kTyping, kScrolling, kDragging, kVideo, kPhases };

    DesktopSequence(uint32_t width, uint32_t height, uint32_t phaseFrames, uint32_t seed = 1)
        : w_(width), h_(height), phaseFrames_(phaseFrames), stride_(width * 4), pixels_(size_t{stride_} * height),
          rng_(seed) {
        // Text lines: rows of glyph-like strokes, 7 x 12 cells.
        for (int line = 0; line < 400; ++line) {
            std::vector<uint8_t> glyphs;
            const int n = 10 + static_cast<int>(rng_() % 60);
            for (int i = 0; i < n; ++i) glyphs.push_back(static_cast<uint8_t>(rng_() % 5 == 0 ? 0 : 1 + rng_() % 250));
            lines_.push_back(glyphs);
        }
    }

    uint32_t width() const { return w_; }
    uint32_t height() const { return h_; }
    uint32_t frames() const { return phaseFrames_ * kPhases; }
    Phase PhaseOf(uint32_t frame) const { return static_cast<Phase>(std::min<uint32_t>(frame / phaseFrames_, kVideo)); }

    // Renders picture `frame` and returns its record.
    BmpData Render(uint32_t frame) {
        const Phase phase = PhaseOf(frame);
        const uint32_t step = frame % phaseFrames_;
        const uint32_t typed = phase == kTyping ? step * 3 : phaseFrames_ * 3;
        const int scroll = phase == kScrolling ? static_cast<int>(step) * 12 : phase > kScrolling ? phaseFrames_ * 12 : 0;
        const int drag = phase == kDragging ? static_cast<int>(step) : phase > kDragging ? static_cast<int>(phaseFrames_) : 0;
        const uint32_t video = phase == kVideo ? step : 0;

        Wallpaper();
        // Editor window on the left two thirds, text scrolled by `scroll` pixels.
        const Rect editor{8, 8, static_cast<int>(w_ * 2 / 3), static_cast<int>(h_) - 16};
        Window(editor, 0xFFFFFFFFu);
        Text(editor, scroll, typed);
        // A small window dragged diagonally.
        const int dx = static_cast<int>(w_) / 3 + drag * static_cast<int>(w_) / 40;
        const int dy = static_cast<int>(h_) / 5 + drag * static_cast<int>(h_) / 60;
        const Rect dragged{dx, dy, static_cast<int>(w_) / 4, static_cast<int>(h_) / 4};
        Window(dragged, 0xFFF0F0E0u);
        Text(dragged, 0, 1u << 30);
        // A video area in the lower right: moving colours and grain.
        const Rect player{static_cast<int>(w_) * 5 / 8, static_cast<int>(h_) * 5 / 8, static_cast<int>(w_) / 3,
                          static_cast<int>(h_) / 3};
        Video(player, video, phase == kVideo);
        return BmpData{pixels_.data(), stride_, w_, h_, 32};
    }

private:
    struct Rect {
        int x, y, w, h;
    };

    void Put(int x, int y, uint32_t bgrx) {
        if (x < 0 || y < 0 || x >= static_cast<int>(w_) || y >= static_cast<int>(h_)) return;
        std::memcpy(&pixels_[size_t(y) * stride_ + size_t(x) * 4], &bgrx, 4);
    }
    void Fill(const Rect& r, uint32_t bgrx) {
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x) Put(x, y, bgrx);
    }
    void Wallpaper() {
        for (uint32_t y = 0; y < h_; ++y)
            for (uint32_t x = 0; x < w_; ++x)
                Put(static_cast<int>(x), static_cast<int>(y),
                    0xFF000000u | (40 + y * 60 / h_) << 16 | (80 + x * 40 / w_) << 8 | (140 + (x + y) % 32));
    }
    void Window(const Rect& r, uint32_t body) {
        Fill(r, body);
        Fill({r.x, r.y, r.w, 20}, 0xFF2B579Au);  // title bar
        Fill({r.x + r.w - 18, r.y + 3, 14, 14}, 0xFFE81123u);
    }
    // Lines of glyphs in dark text with syntax colours; `typed` glyphs of
    // the first line are shown (the rest of it is being typed).
    void Text(const Rect& r, int scroll, uint32_t typed) {
        const int top = r.y + 24, bottom = r.y + r.h - 2, left = r.x + 6, right = r.x + r.w - 6;
        const uint32_t colours[4] = {0xFF1E1E1Eu, 0xFF0000C0u, 0xFF008000u, 0xFFA31515u};
        for (int line = 0; line < static_cast<int>(lines_.size()); ++line) {
            const int y0 = top + line * 16 - scroll;
            if (y0 + 12 <= top || y0 >= bottom) continue;
            const auto& glyphs = lines_[static_cast<size_t>(line)];
            const size_t shown = line == 0 ? std::min<size_t>(typed, glyphs.size()) : glyphs.size();
            for (size_t g = 0; g < shown; ++g) {
                const int x0 = left + static_cast<int>(g) * 7;
                if (x0 + 6 > right || glyphs[g] == 0) continue;
                const uint32_t colour = colours[(line + g / 6) % 4];
                const uint8_t shape = glyphs[g];
                for (int gy = 0; gy < 10; ++gy)
                    for (int gx = 0; gx < 5; ++gx) {
                        const bool on = (gx == 0 && (shape & 1)) || (gx == 4 && (shape & 2)) ||
                                        (gy == 0 && (shape & 4)) || (gy == 9 && (shape & 8)) ||
                                        (gy == 5 && (shape & 16)) || (gx == 2 && (shape & 32));
                        const int py = y0 + 1 + gy;
                        if (on && py >= top && py < bottom) Put(x0 + gx, py, colour);
                    }
            }
        }
        if (typed < (1u << 30) && (typed / 3) % 2 == 0) Fill({left + static_cast<int>(typed) * 7, top, 1, 12}, 0xFF000000u);
    }
    void Video(const Rect& r, uint32_t t, bool playing) {
        std::mt19937 grain(playing ? 1000 + t : 7);
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) {
                const double fx = x / 23.0 + t * 0.35, fy = y / 17.0 - t * 0.2;
                const int n = static_cast<int>(grain() % 12);
                const auto c = [&](double phase) {
                    return static_cast<uint32_t>(std::clamp(128 + 100 * std::sin(fx + phase) * std::cos(fy) + n, 0.0, 255.0));
                };
                Put(r.x + x, r.y + y, 0xFF000000u | c(0) << 16 | c(2.1) << 8 | c(4.2));
            }
    }

    uint32_t w_, h_, phaseFrames_, stride_;
    std::vector<uint8_t> pixels_;
    std::mt19937 rng_;
    std::vector<std::vector<uint8_t>> lines_;
};

} // namespace zel::test

#endif // ZEL_TESTS_VIDEO_DESKTOP_SEQUENCE_H
