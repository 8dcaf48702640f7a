// Benchmark screens as dense as real ones: small antialiased text over the whole screen, syntax-coloured code, a spreadsheet grid, a terminal and a photo; and a flat screen beside them.
#ifndef ZEL_BENCH_SCREENS_H
#define ZEL_BENCH_SCREENS_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace zel::bench {

// 32-bit pixels B, G, R, 255, top-down, stride 4 w.
struct Screen {
    int w = 0, h = 0;
    std::vector<uint8_t> px;

    Screen(int width, int height) : w(width), h(height), px(4 * static_cast<size_t>(width) * height) {}
    uint8_t* At(int x, int y) { return &px[4 * (static_cast<size_t>(y) * w + x)]; }
    void Set(int x, int y, int b, int g, int r) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t* p = At(x, y);
        p[0] = static_cast<uint8_t>(std::clamp(b, 0, 255));
        p[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
        p[2] = static_cast<uint8_t>(std::clamp(r, 0, 255));
        p[3] = 255;
    }
    void Fill(int x0, int y0, int x1, int y1, uint32_t rgb) {
        for (int y = std::max(y0, 0); y < std::min(y1, h); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, w); ++x) Set(x, y, rgb & 255, (rgb >> 8) & 255, rgb >> 16);
    }
};

struct Rect {
    int x0, y0, x1, y1;
};

// A small font of made-up glyphs in 7 x 14 cells (about 9 px text, as in
// terminals and dense UIs), rendered with 4 x 4 supersampling. Each glyph keeps
// three coverage planes a third of a pixel apart, so that text can be drawn
// with sub-pixel (LCD) smoothing as desktops do, colour fringes and all.
class Font {
public:
    static constexpr int kCellW = 7, kCellH = 14, kGlyphs = 96;

    Font() {
        std::mt19937 rng(11);
        for (int g = 0; g < kGlyphs; ++g) Render(g, rng);
    }
    // Coverage 0..255 of channel ch (0 B, 1 G, 2 R; red sits left) at (x, y).
    uint8_t Coverage(int glyph, int ch, int x, int y) const { return m_cov[glyph][ch][y * kCellW + x]; }

private:
    struct Stroke {
        float x0, y0, x1, y1;
    };
    // Distance from (px, py) to a segment.
    static float Distance(const Stroke& s, float px, float py) {
        const float dx = s.x1 - s.x0, dy = s.y1 - s.y0;
        const float len = dx * dx + dy * dy;
        float t = len > 0 ? ((px - s.x0) * dx + (py - s.y0) * dy) / len : 0;
        t = std::clamp(t, 0.0f, 1.0f);
        const float ex = s.x0 + t * dx - px, ey = s.y0 + t * dy - py;
        return std::sqrt(ex * ex + ey * ey);
    }
    void Render(int g, std::mt19937& rng) {
        // Letters: a stem or two, bars and bowls within the x-height (rows
        // 5..11), some with an ascender or a descender; the rest punctuation.
        std::vector<Stroke> strokes;
        auto f = [&](int lo, int hi) { return static_cast<float>(lo + static_cast<int>(rng() % (hi - lo + 1))) + 0.5f; };
        const int kind = static_cast<int>(rng() % 10);
        const float top = kind < 3 ? 2.5f : 5.5f, bottom = kind == 3 ? 13.0f : 11.5f;
        if (kind < 8) {
            const float xl = f(0, 1), xr = f(4, 5);
            if (rng() % 3) strokes.push_back({xl, top, xl, bottom});
            if (rng() % 2) strokes.push_back({xr, 5.5f, xr, 11.5f});
            const int bars = 1 + static_cast<int>(rng() % 2);
            for (int i = 0; i < bars; ++i) {
                const float y = f(5, 11);
                strokes.push_back({xl, y, xr, y});
            }
            if (rng() % 3 == 0) strokes.push_back({xl, 11.5f, xr, 5.5f}); // a diagonal, as in k, x, z
            if (rng() % 2) {                                              // a bowl, as in a, b, o
                const float cx = (xl + xr) / 2, cy = 8.5f, rx = (xr - xl) / 2, ry = 3.0f;
                for (int i = 0; i < 12; ++i) {
                    const float a0 = static_cast<float>(i) * 0.5236f, a1 = a0 + 0.5236f;
                    strokes.push_back({cx + rx * std::cos(a0), cy + ry * std::sin(a0), cx + rx * std::cos(a1),
                                       cy + ry * std::sin(a1)});
                }
            }
        } else {
            const float x = f(1, 4);
            strokes.push_back({x, kind == 8 ? 10.5f : 3.5f, x, 11.5f});
        }
        const float half = 0.55f; // strokes about 1.1 px wide
        for (int ch = 0; ch < 3; ++ch) {
            const float shift = (1 - ch) / 3.0f; // R left, B right
            for (int y = 0; y < kCellH; ++y)
                for (int x = 0; x < kCellW; ++x) {
                    int hits = 0;
                    for (int sy = 0; sy < 4; ++sy)
                        for (int sx = 0; sx < 4; ++sx) {
                            const float px = x + (sx + 0.5f) / 4 + shift, py = y + (sy + 0.5f) / 4;
                            for (const Stroke& s : strokes)
                                if (Distance(s, px, py) <= half) {
                                    ++hits;
                                    break;
                                }
                        }
                    m_cov[g][ch][y * kCellW + x] = static_cast<uint8_t>(hits * 255 / 16);
                }
        }
    }
    std::array<std::array<std::array<uint8_t, kCellW * kCellH>, 3>, kGlyphs> m_cov{};
};

inline const Font& TheFont() {
    static const Font font;
    return font;
}

// One glyph at (x, y) in colour rgb over what is there; lcd: per-channel coverage.
inline void DrawGlyph(Screen& s, const Rect& clip, int glyph, int x, int y, uint32_t rgb, bool lcd) {
    const Font& f = TheFont();
    const int fg[3] = {static_cast<int>(rgb & 255), static_cast<int>((rgb >> 8) & 255), static_cast<int>(rgb >> 16)};
    for (int gy = 0; gy < Font::kCellH; ++gy) {
        const int py = y + gy;
        if (py < clip.y0 || py >= clip.y1) continue;
        for (int gx = 0; gx < Font::kCellW; ++gx) {
            const int px = x + gx;
            if (px < clip.x0 || px >= clip.x1) continue;
            uint8_t* p = s.At(px, py);
            for (int ch = 0; ch < 3; ++ch) {
                const int a = f.Coverage(glyph, lcd ? ch : 1, gx, gy);
                p[ch] = static_cast<uint8_t>((p[ch] * (255 - a) + fg[ch] * a + 127) / 255);
            }
        }
    }
}

// A run of n random glyphs; returns the x after it.
inline int DrawWord(Screen& s, const Rect& clip, std::mt19937& rng, int x, int y, int n, uint32_t rgb, bool lcd) {
    for (int i = 0; i < n; ++i, x += Font::kCellW)
        DrawGlyph(s, clip, static_cast<int>(rng() % Font::kGlyphs), x, y, rgb, lcd);
    return x;
}

// Lines of words filling the rectangle, left-aligned with ragged ends.
inline void DrawParagraphs(Screen& s, const Rect& r, std::mt19937& rng, uint32_t ink, uint32_t link, int lineH,
                           bool lcd) {
    for (int y = r.y0; y + Font::kCellH <= r.y1; y += lineH) {
        if (rng() % 9 == 0) continue; // paragraph break
        const int end = r.x1 - static_cast<int>(rng() % static_cast<uint32_t>(std::max(1, (r.x1 - r.x0) / 4)));
        int x = r.x0;
        while (x + 3 * Font::kCellW < end) {
            const int n = 2 + static_cast<int>(rng() % 8);
            x = DrawWord(s, r, rng, x, y, std::min(n, (end - x) / Font::kCellW), rng() % 12 == 0 ? link : ink, lcd);
            x += Font::kCellW;
        }
    }
}

// A window: title bar with its title, and the client rectangle it returns.
inline Rect DrawWindow(Screen& s, const Rect& r, std::mt19937& rng, uint32_t client) {
    s.Fill(r.x0, r.y0, r.x1, r.y0 + 30, 0x2B579A);
    const Rect bar{r.x0, r.y0, r.x1, r.y0 + 30};
    DrawWord(s, bar, rng, r.x0 + 10, r.y0 + 8, 14, 0xFFFFFF, true);
    for (int i = 0; i < 3; ++i) s.Fill(r.x1 - 30 * (i + 1) + 10, r.y0 + 10, r.x1 - 30 * i - 10, r.y0 + 20, 0xE8E8E8);
    s.Fill(r.x0, r.y0 + 30, r.x1, r.y1, client);
    s.Fill(r.x0, r.y0, r.x0 + 1, r.y1, 0x707070);
    s.Fill(r.x1 - 1, r.y0, r.x1, r.y1, 0x707070);
    return Rect{r.x0 + 1, r.y0 + 30, r.x1 - 1, r.y1};
}

// A web page or document: menu line, a heading, then small text to the bottom.
inline void DrawArticle(Screen& s, const Rect& r, std::mt19937& rng, bool lcd) {
    const Rect c = DrawWindow(s, r, rng, 0xFFFFFF);
    s.Fill(c.x0, c.y0, c.x1, c.y0 + 24, 0xF0F0F0);
    for (int x = c.x0 + 8; x + 60 < c.x1; x += 70) DrawWord(s, c, rng, x, c.y0 + 5, 5, 0x202020, true);
    const Rect body{c.x0 + 16, c.y0 + 34, c.x1 - 16, c.y1 - 4};
    // A bold heading: the same glyphs twice, one pixel apart.
    std::mt19937 heading(rng());
    for (int dx = 0; dx < 2; ++dx) {
        std::mt19937 h2 = heading;
        DrawWord(s, body, h2, body.x0 + dx, body.y0, 20, 0x101010, true);
    }
    DrawParagraphs(s, Rect{body.x0, body.y0 + 24, body.x1, body.y1}, rng, 0x202020, 0x0645AD, 16, lcd);
}

// A code editor in a dark theme: line numbers, indentation, syntax colours.
inline void DrawCode(Screen& s, const Rect& r, std::mt19937& rng) {
    const Rect c = DrawWindow(s, r, rng, 0x1E1E1E);
    const uint32_t colours[] = {0xD4D4D4, 0x569CD6, 0xCE9178, 0x9CDCFE, 0x4EC9B0, 0xDCDCAA, 0xC586C0, 0xB5CEA8};
    s.Fill(c.x0, c.y0, c.x0 + 6 * Font::kCellW, c.y1, 0x252526);
    int indent = 0;
    for (int y = c.y0 + 4; y + Font::kCellH <= c.y1; y += 17) {
        DrawWord(s, c, rng, c.x0 + 4, y, 4, 0x858585, true); // line number
        if (rng() % 7 == 0) continue;                       // blank line
        indent = std::clamp(indent + static_cast<int>(rng() % 3) - 1, 0, 6);
        int x = c.x0 + 8 * Font::kCellW + indent * 4 * Font::kCellW;
        const int end = c.x1 - static_cast<int>(rng() % static_cast<uint32_t>(std::max(1, (c.x1 - c.x0) / 2)));
        if (rng() % 6 == 0) { // a comment line
            DrawWord(s, c, rng, x, y, std::max(0, (end - x) / Font::kCellW), 0x6A9955, true);
            continue;
        }
        while (x + 2 * Font::kCellW < end) {
            const int n = 1 + static_cast<int>(rng() % 9);
            x = DrawWord(s, c, rng, x, y, n, colours[rng() % 8], true);
            x += Font::kCellW * (rng() % 3 == 0 ? 0 : 1);
        }
    }
}

// A spreadsheet: header row and column, grid lines, numbers, some filled cells.
inline void DrawSheet(Screen& s, const Rect& r, std::mt19937& rng) {
    const Rect c = DrawWindow(s, r, rng, 0xFFFFFF);
    const int cellW = 72, cellH = 20, headW = 40;
    s.Fill(c.x0, c.y0, c.x1, c.y0 + cellH, 0xE6E6E6);
    s.Fill(c.x0, c.y0, c.x0 + headW, c.y1, 0xE6E6E6);
    for (int y = c.y0 + cellH; y + cellH <= c.y1; y += cellH)
        for (int x = c.x0 + headW; x + cellW <= c.x1; x += cellW) {
            const int k = static_cast<int>(rng() % 20);
            if (k == 0) s.Fill(x, y, x + cellW, y + cellH, 0xC6EFCE);
            if (k == 1) s.Fill(x, y, x + cellW, y + cellH, 0xFFEB9C);
            if (k < 16) { // a number, right-aligned
                const int n = 2 + static_cast<int>(rng() % 7);
                DrawWord(s, Rect{x, y, x + cellW, y + cellH}, rng, x + cellW - 4 - n * Font::kCellW, y + 3, n,
                         k == 2 ? 0x9C0006 : 0x000000, false);
            }
        }
    for (int y = c.y0; y < c.y1; y += cellH) s.Fill(c.x0, y, c.x1, y + 1, 0xD4D4D4);
    for (int x = c.x0 + headW; x < c.x1; x += cellW) s.Fill(x, c.y0, x + 1, c.y1, 0xD4D4D4);
    for (int y = c.y0 + cellH; y + cellH <= c.y1; y += cellH)
        DrawWord(s, c, rng, c.x0 + 6, y + 3, 3, 0x444444, false);
    for (int x = c.x0 + headW; x + cellW <= c.x1; x += cellW)
        DrawWord(s, c, rng, x + cellW / 2 - 4, c.y0 + 3, 1, 0x444444, false);
}

// A terminal: light grey on black, full lines, a coloured prompt.
inline void DrawTerminal(Screen& s, const Rect& r, std::mt19937& rng) {
    const Rect c = DrawWindow(s, r, rng, 0x0C0C0C);
    for (int y = c.y0 + 2; y + Font::kCellH <= c.y1; y += Font::kCellH + 1) {
        int x = c.x0 + 4;
        if (rng() % 4 == 0) {
            x = DrawWord(s, c, rng, x, y, 8, 0x16C60C, true);
            x = DrawWord(s, c, rng, x + Font::kCellW, y, 6, 0x3B78FF, true);
        }
        const int end = c.x1 - static_cast<int>(rng() % static_cast<uint32_t>(std::max(1, c.x1 - c.x0)));
        while (x + Font::kCellW < end) {
            x = DrawWord(s, c, rng, x + Font::kCellW, y, std::min(1 + static_cast<int>(rng() % 10), (end - x) / Font::kCellW),
                         0xCCCCCC, true);
        }
    }
}

// A photo: smooth colourful shapes with edges, shading and grain.
inline void DrawPhoto(Screen& s, const Rect& r, std::mt19937& rng) {
    const Rect c = DrawWindow(s, r, rng, 0x202020);
    const int w = c.x1 - c.x0, h = c.y1 - c.y0;
    struct Blob {
        float x, y, rad;
        int b, g, r;
    };
    std::vector<Blob> blobs;
    for (int i = 0; i < 12; ++i)
        blobs.push_back({static_cast<float>(rng() % static_cast<uint32_t>(w)), static_cast<float>(rng() % static_cast<uint32_t>(h)),
                         static_cast<float>(20 + rng() % static_cast<uint32_t>(std::max(21, h / 3))),
                         static_cast<int>(rng() % 256), static_cast<int>(rng() % 256), static_cast<int>(rng() % 256)});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float t = 0.011f * x, u = 0.017f * y;
            int b = static_cast<int>(110 + 60 * std::sin(t + u)), g = static_cast<int>(120 + 50 * std::cos(0.7f * t - u)),
                rr = static_cast<int>(100 + 70 * std::sin(1.3f * u));
            for (const Blob& bl : blobs) {
                const float dx = x - bl.x, dy = y - bl.y;
                const float d = std::sqrt(dx * dx + dy * dy);
                if (d < bl.rad) {
                    const float shade = 1.0f - 0.5f * d / bl.rad;
                    b = static_cast<int>(bl.b * shade), g = static_cast<int>(bl.g * shade), rr = static_cast<int>(bl.r * shade);
                }
            }
            const int grain = static_cast<int>(rng() % 13) - 6;
            s.Set(c.x0 + x, c.y0 + y, b + grain, g + grain, rr + grain);
        }
}

// The desktop of a busy screen: every window full of small text (a web page,
// code, a spreadsheet, a terminal) and a photo, over a taskbar. The page's
// text is smoothed in grey, as browsers often draw it, the code's and the
// terminal's with LCD fringes; so drawn, the I420 converter as it was before
// its rework took 1.9x to 2.4x libyuv's time on it, about what it took on
// real screens (1.7x to 2.5x). lcdEverywhere
// smooths the page with fringes too: the densest case, with chroma edges in
// every line of text.
inline Screen DenseDesktop(int w, int h, bool lcdEverywhere = false) {
    Screen s(w, h);
    std::mt19937 rng(2024);
    s.Fill(0, 0, w, h, 0x1F4E79);
    const int bar = 40, top = h - bar;
    const int midX = w / 2, rightY = top * 11 / 20, leftY = top * 3 / 5;
    const int photoX = midX + (w - midX) * 2 / 5;
    DrawArticle(s, Rect{0, 0, midX, leftY}, rng, lcdEverywhere);
    DrawSheet(s, Rect{0, leftY, midX, top}, rng);
    DrawCode(s, Rect{midX, 0, w, rightY}, rng);
    DrawTerminal(s, Rect{midX, rightY, photoX, top}, rng);
    DrawPhoto(s, Rect{photoX, rightY, w, top}, rng);
    s.Fill(0, top, w, h, 0x202020);
    const Rect taskbar{0, top, w, h};
    for (int x = 8; x + 32 < w / 2; x += 44) s.Fill(x, top + 4, x + 32, top + 36, rng() & 0xFFFFFF);
    DrawWord(s, taskbar, rng, w - 90, top + 6, 5, 0xFFFFFF, true);
    DrawWord(s, taskbar, rng, w - 90, top + 22, 10, 0xFFFFFF, true);
    return s;
}

// One colour over the whole screen.
inline Screen FlatScreen(int w, int h) {
    Screen s(w, h);
    s.Fill(0, 0, w, h, 0x306090);
    return s;
}

} // namespace zel::bench

#endif // ZEL_BENCH_SCREENS_H
