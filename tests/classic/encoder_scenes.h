// Synthetic screen sequences built in code: text views that scroll, a window dragged over a patterned wallpaper, an animation.
#ifndef ZEL_TESTS_CLASSIC_ENCODER_SCENES_H
#define ZEL_TESTS_CLASSIC_ENCODER_SCENES_H

// The byte-for-byte test of the encoder with its detection and refresh
// switched off holds digests of the frames these sequences gave before
// either existed: change nothing here that alters a sequence's pixels.

#include "api/ascodec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace scenes {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

inline uint32_t Mix(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    v ^= v >> 16;
    return v;
}
inline uint32_t Mix(uint32_t a, uint32_t b) { return Mix(a * 0x9E3779B9u ^ Mix(b)); }
inline uint32_t Mix(uint32_t a, uint32_t b, uint32_t c) { return Mix(Mix(a, b), c); }

// Pixels as 0xXXRRGGBB, rows in memory order (row 0 first).
struct Canvas {
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> px;
    Canvas() = default;
    Canvas(uint32_t width, uint32_t height, uint32_t fill = 0xFF000000u) : w(width), h(height), px(size_t{w} * h, fill) {}
    uint32_t& At(int x, int y) { return px[size_t(y) * w + size_t(x)]; }
    uint32_t At(int x, int y) const { return px[size_t(y) * w + size_t(x)]; }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < int(w) && y < int(h); }
    void Fill(const Rect& r, uint32_t c) {
        for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, int(h)); ++y)
            for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, int(w)); ++x) At(x, y) = c;
    }
};

// The bytes of a screen of the given depth: 32 bits B, G, R, X; 24 bits
// B, G, R; 16 bits 5-6-5. Rows padded to four bytes (plus extraStride).
inline std::vector<uint8_t> ToBytes(const Canvas& c, uint32_t bits, uint32_t* stride, uint32_t extraStride = 0) {
    *stride = (c.w * bits + 31) / 32 * 4 + extraStride;
    std::vector<uint8_t> out(size_t{*stride} * c.h, 0);
    for (uint32_t y = 0; y < c.h; ++y) {
        uint8_t* row = &out[size_t{y} * *stride];
        for (uint32_t x = 0; x < c.w; ++x) {
            const uint32_t v = c.At(int(x), int(y));
            if (bits == 32) {
                std::memcpy(row + 4 * x, &v, 4);
            } else if (bits == 24) {
                row[3 * x] = uint8_t(v), row[3 * x + 1] = uint8_t(v >> 8), row[3 * x + 2] = uint8_t(v >> 16);
            } else {
                const uint32_t r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
                const uint16_t p = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
                std::memcpy(row + 2 * x, &p, 2);
            }
        }
    }
    return out;
}

// Glyphs of 7 x 12 pixels in a cell of kCellW x kLineH: strokes picked by
// the character's hash, so that every line of text is distinct.
constexpr int kCellW = 8, kLineH = 16;
inline bool GlyphBit(uint32_t ch, int gx, int gy) {
    if (gx < 0 || gx >= 7 || gy < 0 || gy >= 12) return false;
    const uint32_t h = Mix(ch, 77);
    const bool vert = ((h >> (gx % 7)) & 1) && gy >= int((h >> 8) & 3) && gy < 12 - int((h >> 10) & 3);
    const bool horiz = ((h >> (12 + gy % 12)) & 1) && (gy % 3 == 0) && gx >= 1 && gx <= 5;
    return vert != horiz;
}

// A text document shown in an area, scrolled by scrollPx rows: document row
// r lies at area.y + r - scrollPx. Lines differ by seed and number;
// changedLine (if >= 0) shows different text.
struct TextView {
    Rect area;
    uint32_t seed = 1;
    uint32_t bg = 0xFF1E1E1E, fg = 0xFFD4D4D4, accent = 0xFF569CD6;
    int changedLine = -1;

    uint32_t CharAt(int line, int col) const {
        const uint32_t h = Mix(seed, uint32_t(line), line == changedLine ? 999u : 0u);
        const int length = 6 + int(h % uint32_t(std::max(area.w / kCellW, 8)));
        if (col >= length) return ' ';
        const uint32_t c = Mix(h, uint32_t(col));
        return c % 6 == 0 ? ' ' : 33 + c % 94;
    }
    void Paint(Canvas& cv, int scrollPx) const {
        for (int y = std::max(area.y, 0); y < std::min(area.y + area.h, int(cv.h)); ++y) {
            const int docRow = y - area.y + scrollPx;
            const int line = docRow >= 0 ? docRow / kLineH : -1 - (-docRow - 1) / kLineH;
            const int gy = docRow - line * kLineH - 2;
            for (int x = std::max(area.x, 0); x < std::min(area.x + area.w, int(cv.w)); ++x) {
                const int col = (x - area.x - 2) / kCellW;
                const int gx = (x - area.x - 2) - col * kCellW;
                uint32_t v = bg;
                if (x - area.x >= 2 && line >= 0) {
                    const uint32_t ch = CharAt(line, col);
                    if (ch != ' ' && GlyphBit(ch, gx, gy)) v = (Mix(seed, uint32_t(line), uint32_t(col / 5)) % 4 == 0) ? accent : fg;
                }
                cv.At(x, y) = v;
            }
        }
    }
};

// Diagonal stripes with speckles: no two nearby rows or columns alike.
inline void Wallpaper(Canvas& cv, uint32_t seed) {
    for (uint32_t y = 0; y < cv.h; ++y)
        for (uint32_t x = 0; x < cv.w; ++x) {
            const uint32_t band = ((x * 3 + y * 5) / 11) & 0x1F;
            const uint32_t speck = Mix(seed, x, y) % 23 == 0 ? 0x202020u : 0u;
            cv.At(int(x), int(y)) = 0xFF000000u | (((0x30 + band * 3) << 16 | (0x50 + band * 2) << 8 | (0x80 + band)) + speck);
        }
}

// A window: one-pixel border, a title bar of kTitleH rows at its top, text inside.
constexpr int kTitleH = 20;
inline void Window(Canvas& cv, const Rect& r, uint32_t seed) {
    cv.Fill(r, 0xFF808080);
    cv.Fill(Rect{r.x + 1, r.y + 1, r.w - 2, kTitleH - 1}, 0xFF2B579A);
    TextView title{Rect{r.x + 4, r.y + 3, std::min(r.w - 8, 80), 14}, seed + 100, 0xFF2B579A, 0xFFFFFFFF, 0xFFFFFFFF};
    title.Paint(cv, 0);
    TextView body{Rect{r.x + 1, r.y + kTitleH, r.w - 2, r.h - kTitleH - 1}, seed, 0xFFFFFFFF, 0xFF000000, 0xFFA31515};
    body.Paint(cv, 0);
}

// A colour field that changes every frame and never reappears shifted.
inline void Plasma(Canvas& cv, const Rect& r, uint32_t t) {
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) {
            const uint32_t ux = uint32_t(x), uy = uint32_t(y);
            const uint32_t red = (ux * 7 + t * 13 + ((uy * uy) >> 5)) & 0xFF;
            const uint32_t green = (uy * 5 + ((ux * uy) >> 7) - t * 9) & 0xFF;
            const uint32_t blue = ((ux + uy + t * 5) * 3 + ((ux * ux) >> 6)) & 0xFF;
            cv.At(x, y) = 0xFF000000u | red << 16 | green << 8 | blue;
        }
}

// One frame of a sequence, with the move a capture side would report.
struct Step {
    Canvas picture;
    bool key = false;
    bool hasHint = false;
    BmpRect hintDst{}, hintSrc{};
};

struct Sequence {
    std::string name;
    uint32_t w = 0, h = 0;
    int frames = 0;
    std::function<Step(int)> frame;
};

// Content that moved by dy rows inside area: the hint a capture side gives
// for a scroll (dy > 0: content moves to higher rows).
inline void ScrollHint(Step& s, const Rect& area, int dy) {
    if (dy == 0) return;
    const int h = area.h - std::abs(dy);
    if (h <= 0) return;
    s.hasHint = true;
    s.hintSrc = BmpRect{int16_t(area.x), int16_t(area.y + std::max(-dy, 0)), int16_t(area.w), int16_t(h)};
    s.hintDst = BmpRect{int16_t(area.x), int16_t(area.y + std::max(dy, 0)), int16_t(area.w), int16_t(h)};
}

// A full-screen terminal: one line, one line, one line, a page, still,
// still, one line back.
inline Sequence Terminal(uint32_t w = 616, uint32_t h = 424) {
    Sequence s{"terminal", w, h, 8, nullptr};
    const int pos[8] = {0, 16, 32, 48, 48 + 26 * kLineH, 48 + 26 * kLineH, 48 + 26 * kLineH, 32 + 26 * kLineH};
    s.frame = [w, h, pos](int i) {
        Step st;
        st.picture = Canvas(w, h);
        const TextView tv{Rect{0, 0, int(w), int(h)}, 11};
        tv.Paint(st.picture, pos[i]);
        st.key = i == 0;
        if (i > 0) ScrollHint(st, tv.area, pos[i - 1] - pos[i]);
        return st;
    };
    return s;
}

// A terminal and a log view side by side scrolling by different amounts
// (a line, and three rows), beside a static panel; then still.
inline Sequence TwoAreas(uint32_t w = 640, uint32_t h = 480) {
    Sequence s{"two_areas", w, h, 8, nullptr};
    s.frame = [w, h](int i) {
        Step st;
        st.picture = Canvas(w, h, 0xFFC0C0C0);
        const int t = std::min(i, 5);
        const TextView left{Rect{8, 8, 304, int(h) - 40}, 21};
        const TextView log{Rect{336, 24, int(w) - 352, int(h) - 80}, 22, 0xFFFFFFFF, 0xFF000000, 0xFF00000E};
        left.Paint(st.picture, t * kLineH);
        log.Paint(st.picture, t * 3);
        TextView panel{Rect{0, int(h) - 24, int(w), 24}, 23, 0xFF303030, 0xFFFFFFFF, 0xFF00FF00};
        panel.Paint(st.picture, 0);
        st.key = i == 0;
        if (i > 0 && i <= 5) ScrollHint(st, left.area, -kLineH);
        return st;
    };
    return s;
}

// A window dragged over a patterned wallpaper: right and up, again, then
// left and down, still, then partly off the left edge.
inline Sequence Drag(uint32_t w = 640, uint32_t h = 480) {
    Sequence s{"drag", w, h, 7, nullptr};
    static const int kPos[7][2] = {{60, 170}, {97, 147}, {134, 124}, {84, 135}, {84, 135}, {84, 135}, {-40, 150}};
    s.frame = [w, h](int i) {
        Step st;
        st.picture = Canvas(w, h);
        Wallpaper(st.picture, 5);
        const Rect win{kPos[i][0], kPos[i][1], 260, 180};
        Window(st.picture, win, 31);
        st.key = i == 0;
        if (i > 0 && (kPos[i][0] != kPos[i - 1][0] || kPos[i][1] != kPos[i - 1][1])) {
            st.hasHint = true;
            st.hintDst = BmpRect{int16_t(win.x), int16_t(win.y), int16_t(win.w), int16_t(win.h)};
            st.hintSrc = BmpRect{int16_t(kPos[i - 1][0]), int16_t(kPos[i - 1][1]), int16_t(win.w), int16_t(win.h)};
        }
        return st;
    };
    return s;
}

// A scroll by one line in which one visible line also changed, then a plain
// scroll by one line.
inline Sequence InexactScroll(uint32_t w = 480, uint32_t h = 352) {
    Sequence s{"inexact_scroll", w, h, 3, nullptr};
    s.frame = [w, h](int i) {
        Step st;
        st.picture = Canvas(w, h);
        TextView tv{Rect{0, 0, int(w), int(h)}, 41};
        if (i >= 1) tv.changedLine = 9;
        tv.Paint(st.picture, i * kLineH);
        st.key = i == 0;
        if (i > 0) ScrollHint(st, tv.area, -kLineH);
        return st;
    };
    return s;
}

// An animated area over a wallpaper beside static text: every frame changes,
// nothing moves.
inline Sequence Animation(uint32_t w = 480, uint32_t h = 352) {
    Sequence s{"animation", w, h, 6, nullptr};
    s.frame = [w, h](int i) {
        Step st;
        st.picture = Canvas(w, h);
        Wallpaper(st.picture, 9);
        Plasma(st.picture, Rect{64, 48, 256, 192}, uint32_t(i) * 3);
        TextView tv{Rect{340, 40, 120, 280}, 51};
        tv.Paint(st.picture, 0);
        st.key = i == 0;
        return st;
    };
    return s;
}

// The sequences whose frames the switched-off encoder must reproduce.
inline std::vector<Sequence> BaselineSequences() { return {Terminal(), TwoAreas(), Drag(), InexactScroll(), Animation()}; }

// A tall text view paged down and up by 30 lines (480 of 640 rows), with a
// status line that stays.
inline Sequence PageScroll(uint32_t w = 480, uint32_t h = 640) {
    Sequence s{"page_scroll", w, h, 4, nullptr};
    s.frame = [w, h](int i) {
        static const int kPos[4] = {0, 30 * kLineH, 60 * kLineH, 30 * kLineH};
        Step st;
        st.picture = Canvas(w, h, 0xFF404040);
        const TextView tv{Rect{0, 0, int(w), int(h) - 20}, 61, 0xFFFFFFFF, 0xFF202020, 0xFF0000C0};
        tv.Paint(st.picture, kPos[i]);
        TextView status{Rect{0, int(h) - 18, int(w), 16}, 62, 0xFF404040, 0xFFFFFFFF, 0xFFFFFF00};
        status.Paint(st.picture, 0);
        st.key = i == 0;
        if (i > 0) ScrollHint(st, tv.area, kPos[i - 1] - kPos[i]);
        return st;
    };
    return s;
}

} // namespace scenes

#endif // ZEL_TESTS_CLASSIC_ENCODER_SCENES_H
