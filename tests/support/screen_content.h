// Test and benchmark helper: a synthetic desktop as dense as real screens (small text, code colours, a grid, a video), and PSNR.
#ifndef ZEL_TESTS_SUPPORT_SCREEN_CONTENT_H
#define ZEL_TESTS_SUPPORT_SCREEN_CONTENT_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zel::test {

struct Area {
    int left, top, right, bottom;  // right and bottom exclusive
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// 32-bit B G R X pixels, rows top-down, stride 4 * width. The same size and
// seed give the same pictures. Left: an editor full of small syntax-coloured
// text; right top: a spreadsheet grid; right bottom: a video player whose
// picture changes every frame; a taskbar at the bottom.
class ScreenContent {
public:
    enum class Activity { kStill, kTyping, kScrolling, kVideo, kCaret };

    ScreenContent(int width, int height, uint32_t seed = 1) : m_w(width), m_h(height), m_seed(seed) {
        m_pixels.assign(static_cast<size_t>(m_w) * m_h * 4, 0);
        const int bar = std::max(8, m_h / 30);
        m_editor = {0, 0, m_w * 3 / 5, m_h - bar};
        m_grid = {m_editor.right + 4, 0, m_w, (m_h - bar) / 2};
        m_video = {m_editor.right + 8, m_grid.bottom + 8, m_w - 8, m_h - bar - 8};
        m_taskbar = {0, m_h - bar, m_w, m_h};
        Render();
    }

    int width() const { return m_w; }
    int height() const { return m_h; }
    Area video() const { return m_video; }
    Area editor() const { return m_editor; }
    uint8_t* data() { return m_pixels.data(); }
    const std::vector<uint8_t>& pixels() const { return m_pixels; }
    uint32_t stride() const { return static_cast<uint32_t>(m_w) * 4; }

    void Step(Activity a) {
        switch (a) {
        case Activity::kStill:
            return;
        case Activity::kTyping:
            m_typed += 3;
            break;
        case Activity::kScrolling:
            m_scroll += 1;
            break;
        case Activity::kVideo:
            m_videoFrame += 1;
            break;
        case Activity::kCaret:
            m_caret = !m_caret;
            break;
        }
        Render();
    }

private:
    static uint32_t Hash(uint32_t x) {
        x ^= x >> 16;
        x *= 0x7feb352dU;
        x ^= x >> 15;
        x *= 0x846ca68bU;
        x ^= x >> 16;
        return x;
    }
    // Smooth value noise in [0, 1] over a lattice of whole coordinates.
    double Noise(double x, double y, uint32_t octave) const {
        const double fx = std::floor(x), fy = std::floor(y);
        const int ix = int(fx), iy = int(fy);
        const double tx = x - fx, ty = y - fy;
        auto at = [&](int i, int j) {
            return double(Hash(uint32_t(i) * 73856093u ^ uint32_t(j) * 19349663u ^ (octave + m_seed) * 83492791u) &
                          0xffff) /
                   65535.0;
        };
        const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
        const double top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * sx;
        const double bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * sx;
        return top + (bottom - top) * sy;
    }
    void Put(int x, int y, uint32_t bgr) {
        if (x < 0 || y < 0 || x >= m_w || y >= m_h) return;
        uint8_t* p = &m_pixels[(static_cast<size_t>(y) * m_w + x) * 4];
        p[0] = static_cast<uint8_t>(bgr);
        p[1] = static_cast<uint8_t>(bgr >> 8);
        p[2] = static_cast<uint8_t>(bgr >> 16);
        p[3] = 0;
    }
    void Fill(const Area& a, uint32_t bgr) {
        for (int y = std::max(a.top, 0); y < std::min(a.bottom, m_h); ++y)
            for (int x = std::max(a.left, 0); x < std::min(a.right, m_w); ++x) Put(x, y, bgr);
    }
    // A 6 x 9 glyph drawn from strokes picked by the character's hash.
    void Glyph(int x0, int y0, uint32_t code, uint32_t bgr, const Area& clip) {
        if (code % 7 == 0) return;  // a space
        const uint32_t h = Hash(code * 2654435761u + m_seed);
        for (int s = 0; s < 6; ++s) {
            if (!((h >> s) & 1)) continue;
            for (int t = 0; t < 7; ++t) {
                int x, y;
                switch (s) {
                case 0: x = 0; y = 1 + t; break;             // left stem
                case 1: x = 4; y = 1 + t; break;             // right stem
                case 2: x = t * 4 / 6; y = 1; break;         // top bar
                case 3: x = t * 4 / 6; y = 4; break;         // middle bar
                case 4: x = t * 4 / 6; y = 7; break;         // bottom bar
                default: x = 2; y = 2 + (t % 6); break;      // centre stem
                }
                const int px = x0 + x, py = y0 + y;
                if (px >= clip.left && px < clip.right && py >= clip.top && py < clip.bottom) Put(px, py, bgr);
            }
        }
    }
    void Render() {
        // Wallpaper: a soft gradient under everything.
        for (int y = 0; y < m_h; ++y)
            for (int x = 0; x < m_w; ++x)
                Put(x, y, (uint32_t(40 + y * 60 / std::max(m_h, 1)) << 16) | (uint32_t(70 + x * 40 / std::max(m_w, 1)) << 8) | 110);
        // Editor: white, lines of coloured words; scrolling moves whole lines.
        Fill(m_editor, 0xfdfdfd);
        static const uint32_t kColours[] = {0x202020, 0x0000a0, 0x008000, 0xa03000, 0x800080};
        const int lineH = 11, cellW = 6;
        const Area text{m_editor.left + 4, m_editor.top + 2, m_editor.right - 4, m_editor.bottom - 2};
        for (int row = 0; text.top + row * lineH < text.bottom; ++row) {
            const int line = row + m_scroll;
            const int y = text.top + row * lineH;
            const uint32_t indent = Hash(uint32_t(line) + 77) % 4;
            int chars = 20 + int(Hash(uint32_t(line) * 3 + 1) % 70);
            if (line == 5) chars += m_typed;
            uint32_t colour = kColours[0];
            for (int c = 0; c < chars; ++c) {
                const uint32_t code = Hash(uint32_t(line) * 131 + uint32_t(c));
                if (code % 7 == 0) colour = kColours[Hash(code) % 5];
                const int x = text.left + int(indent) * 4 * cellW + c * cellW;
                if (x + cellW > text.right) break;
                Glyph(x, y, code, colour, text);
            }
            if (line == 5 && m_caret) {
                const int x = text.left + int(indent) * 4 * cellW + chars * cellW;
                for (int k = 0; k < lineH - 1; ++k) Put(x, y + k, 0x000000);
            }
        }
        // Spreadsheet: grid lines and numbers.
        Fill(m_grid, 0xffffff);
        for (int y = m_grid.top; y < m_grid.bottom; y += 14)
            for (int x = m_grid.left; x < m_grid.right; ++x) Put(x, y, 0xc0c0c0);
        for (int x = m_grid.left; x < m_grid.right; x += 56)
            for (int y = m_grid.top; y < m_grid.bottom; ++y) Put(x, y, 0xc0c0c0);
        for (int y = m_grid.top + 3; y + 10 < m_grid.bottom; y += 14)
            for (int x = m_grid.left + 4; x + 50 < m_grid.right; x += 56)
                for (int d = 0; d < 6; ++d) Glyph(x + d * 7, y, Hash(uint32_t(x * 31 + y + d)) | 1, 0x303030, m_grid);
        // Video: a textured scene panning at a pace that is not a whole number
        // of pixels, with an object crossing it and a little grain, like a
        // decoded camera picture.
        const double pan = m_videoFrame * 2.6;
        const double objX = m_video.left + std::fmod(m_videoFrame * 5.0, double(std::max(1, m_video.width())));
        const double objY = m_video.top + m_video.height() * 0.5;
        const double objR = std::max(4.0, m_video.height() * 0.15);
        for (int y = m_video.top; y < m_video.bottom; ++y)
            for (int x = m_video.left; x < m_video.right; ++x) {
                const double sx = x - m_video.left + pan, sy = y - m_video.top + pan * 0.3;
                // The finest detail is new in every picture, as in filmed
                // scenes (leaves, water, faces moving on their own).
                const double n = 0.5 * Noise(sx / 24.0, sy / 24.0, 1) + 0.3 * Noise(sx / 6.0, sy / 6.0, 2) +
                                 0.2 * Noise(sx / 2.5, sy / 2.5, 3 + m_videoFrame);
                const int grain = int(Hash(uint32_t(x * 7919 + y * 104729) + m_videoFrame * 977u) % 7) - 3;
                int r = int(60 + 150 * n), g = int(90 + 110 * n), bl = int(40 + 90 * (1.0 - n));
                const double dx = x - objX, dy = y - objY;
                if (dx * dx + dy * dy < objR * objR) {
                    r = 220 - int(40 * Noise(dx / 3.0, dy / 3.0, 4));
                    g = 60;
                    bl = 50;
                }
                r = std::clamp(r + grain, 0, 255);
                g = std::clamp(g + grain, 0, 255);
                bl = std::clamp(bl + grain, 0, 255);
                Put(x, y, (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(bl));
            }
        Fill(m_taskbar, 0x303844);
    }

    int m_w, m_h;
    uint32_t m_seed;
    std::vector<uint8_t> m_pixels;
    Area m_editor{}, m_grid{}, m_video{}, m_taskbar{};
    int m_typed = 0;
    int m_scroll = 0;
    uint32_t m_videoFrame = 0;
    bool m_caret = true;
};

// BT.601 studio-range luma of a B G R pixel, as the converters use it.
inline double Luma(const uint8_t* p) { return 16.0 + (65.481 * p[2] + 128.553 * p[1] + 24.966 * p[0]) / 255.0; }

// PSNR of the luma of two B G R X pictures over an area (whole picture when
// the area is empty); 99 when they are equal there.
inline double PsnrY(const uint8_t* a, uint32_t strideA, const uint8_t* b, uint32_t strideB, int width, int height,
                    Area area = {0, 0, 0, 0}) {
    if (area.right <= area.left || area.bottom <= area.top) area = {0, 0, width, height};
    double sum = 0;
    size_t n = 0;
    for (int y = std::max(area.top, 0); y < std::min(area.bottom, height); ++y)
        for (int x = std::max(area.left, 0); x < std::min(area.right, width); ++x) {
            const double d = Luma(a + size_t(y) * strideA + size_t(x) * 4) - Luma(b + size_t(y) * strideB + size_t(x) * 4);
            sum += d * d;
            ++n;
        }
    if (n == 0 || sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// PSNR of two 8-bit planes.
inline double PsnrPlane(const uint8_t* a, size_t strideA, const uint8_t* b, size_t strideB, int width, int height) {
    double sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double d = double(a[y * strideA + x]) - double(b[y * strideB + x]);
            sum += d * d;
        }
    if (sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(width) * height / sum);
}

} // namespace zel::test

#endif // ZEL_TESTS_SUPPORT_SCREEN_CONTENT_H
