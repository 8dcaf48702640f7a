// Renders the synthetic desktop frame by frame from a small scene state; every pixel is a pure function of that state.
#include "tools/zsc/synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zsc {
namespace {

// Paints a small desktop with an editor, a photo viewer, a video player and a taskbar, and changes
// it step by step along a planned list of phases. The constructor fixes plan and layout and
// prepares glyphs, wallpaper and photo; after that Next alters a few state members for the phase,
// reports a move if pixels were shifted, and has Render repaint the whole picture. Noise and text
// come from a hash of positions and counters, so Rewind followed by the same calls gives the same
// frames. Pixels are 4 bytes, blue first.
constexpr uint32_t Colour(uint8_t r, uint8_t g, uint8_t b) { return (uint32_t{r} << 16) | (uint32_t{g} << 8) | b; }

// Stores a packed 0xRRGGBB value as blue, green, red and a constant 0xFF. The fourth byte being
// constant keeps it from ever differing between frames.
inline void Put(uint8_t* p, uint32_t c) {
    p[0] = static_cast<uint8_t>(c);
    p[1] = static_cast<uint8_t>(c >> 8);
    p[2] = static_cast<uint8_t>(c >> 16);
    p[3] = 0xFF;
}

inline uint8_t Clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Small deterministic hash for text, noise and glyph shapes.
inline uint32_t Hash(uint32_t x) {
    // Unsigned arithmetic wraps, so results are the same on all hosts. Zero hashes to zero: the
    // photo's first pixel, for example, gets the lowest grain value, -10.
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

const char* const kWords[] = {"int",    "return", "value",  "count", "if",     "for",     "const",  "auto",
                              "frame",  "buffer", "width",  "height", "size",  "rect",    "while",  "static",
                              "result", "index",  "offset", "row",   "pixels", "encoder", "decode", "block",
                              "move",   "region", "stride", "x",     "y",      "bool",    "void",   "struct"};
constexpr int kWordCount = sizeof kWords / sizeof kWords[0];

} // namespace

const char* PhaseName(Phase phase) {
    switch (phase) {
    case Phase::kKey: return "key";
    case Phase::kTyping: return "typing";
    case Phase::kScrolling: return "scrolling";
    case Phase::kDragging: return "dragging";
    case Phase::kVideo: return "video";
    }
    return "?";
}

SyntheticDesktop::SyntheticDesktop(uint32_t width, uint32_t height, uint32_t frames)
    : m_width(std::max(width, kMinWidth)), m_height(std::max(height, kMinHeight)) {
    // Plan: key frames first and midway, the rest shared among the four activities.
    const uint32_t mid = frames >= 3 ? frames / 2 : 0;
    // With 0 frames this wraps, but the loop below does not run; with 1 frame it is 0, but the
    // single frame is a key frame and the division is never reached.
    const uint32_t others = frames - 1 - (mid ? 1 : 0);
    m_plan.reserve(frames);
    uint32_t p = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        if (i == 0 || (mid && i == mid)) {
            m_plan.push_back(Phase::kKey);
        } else {
            // p stays below others, so the quotient is 0 to 3 and the cast counts on the
            // activities holding the values 1 to 4. For 10 frames, key frames fall on 0 and 5,
            // others is 8, and the rest get 1, 1, 2, 2 before the middle and 3, 3, 4, 4 after it.
            m_plan.push_back(static_cast<Phase>(1 + p * 4 / others));
            ++p;
        }
    }

    const int W = static_cast<int>(m_width), H = static_cast<int>(m_height);
    m_cellH = H >= 600 ? 14 : H >= 300 ? 10 : 8;
    m_cellW = m_cellH / 2;
    m_lineH = m_cellH + m_cellH / 4;
    m_titleH = m_cellH + 6;
    m_taskbarH = m_cellH + 8;
    // Windows are placed in whole percentages of the picture. TextArea and ContentOf read these
    // rectangles and the cell sizes, so both must be set before the calls below.
    m_editor = {W * 4 / 100, H * 6 / 100, W * 48 / 100, H * 62 / 100};
    m_photoWin = {W * 56 / 100, H * 10 / 100, W * 38 / 100, H * 42 / 100};
    m_videoWin = {W * 56 / 100, H * 58 / 100, W * 26 / 100, H * 28 / 100};
    const Rect text = TextArea();
    m_typedLine = std::max(1, text.h / m_lineH * 2 / 3);
    m_typing = "    total += values[i] * weight;  // running sum of the row ";

    // Needs m_cellW and m_cellH, which give the masks their size.
    BuildGlyphs();

    // Wallpaper: a soft diagonal gradient with two light blobs, like a blurred photo.
    m_wallpaper.resize(size_t(W) * H * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Positions are scaled to 0..1, so the same scene appears at any picture size.
            const double u = double(x) / W, v = double(y) / H;
            const double b1 = std::exp(-((u - 0.3) * (u - 0.3) + (v - 0.7) * (v - 0.7)) * 8);
            const double b2 = std::exp(-((u - 0.8) * (u - 0.8) + (v - 0.3) * (v - 0.3)) * 10);
            const int r = int(30 + 60 * u + 90 * b1 + 40 * b2);
            const int g = int(70 + 50 * v + 60 * b1 + 80 * b2);
            const int b = int(110 + 80 * (1 - u) + 30 * b1 + 90 * b2);
            Put(&m_wallpaper[(size_t(y) * W + x) * 4], Colour(Clamp8(r), Clamp8(g), Clamp8(b)));
        }

    // Photo: sky, sun, hills and grain, sized to the photo window's content.
    const Rect pc = ContentOf({0, 0, m_photoWin.w, m_photoWin.h});
    // At least one pixel, so that the buffer size and the divisions below stay valid for a tiny
    // window.
    m_photoW = std::max(1, pc.w);
    m_photoH = std::max(1, pc.h);
    m_photo.resize(size_t(m_photoW) * m_photoH * 4);
    for (int y = 0; y < m_photoH; ++y)
        for (int x = 0; x < m_photoW; ++x) {
            const double u = double(x) / m_photoW, v = double(y) / m_photoH;
            const double horizon = 0.55 + 0.08 * std::sin(u * 9.0) + 0.04 * std::sin(u * 23.0 + 1.0);
            // Grain from -10 to 10, added alike to the three channels. It is tied to the place
            // within the photo, not on the screen, so a dragged photo keeps its exact pixels.
            const int n = int(Hash(uint32_t(y) * 7919u + uint32_t(x)) % 21) - 10;
            int r, g, b;
            if (v < horizon) {
                const double sun = std::exp(-((u - 0.7) * (u - 0.7) * 40 + (v - 0.25) * (v - 0.25) * 90));
                r = int(90 + 100 * v + 150 * sun);
                g = int(140 + 70 * v + 130 * sun);
                b = int(220 - 40 * v + 20 * sun);
            } else {
                const double t = 0.5 + 0.5 * std::sin(u * 40 + v * 25) * std::cos(v * 60);
                r = int(60 + 50 * t + 40 * (v - horizon));
                g = int(100 + 60 * t);
                b = int(40 + 30 * t);
            }
            Put(&m_photo[(size_t(y) * m_photoW + x) * 4], Colour(Clamp8(r + n), Clamp8(g + n), Clamp8(b + n)));
        }
    // Sets the changing state, which takes the photo's start position from the layout above.
    Rewind();
}

// Puts the moving parts back to the first frame. Plan, layout, glyphs, wallpaper and photo do not
// change after construction and are kept.
void SyntheticDesktop::Rewind() {
    m_next = 0;
    m_typed = 0;
    m_caret = true;
    m_scrollPx = 0;
    m_photoX = m_photoWin.x;
    m_photoY = m_photoWin.y;
    m_videoStep = 0;
}

// Leaves a border of one pixel left, right and below, and the title bar's height on top: a 384 x
// 372 window with a title of 20 has 382 x 351 inside.
SyntheticDesktop::Rect SyntheticDesktop::ContentOf(const Rect& win) const {
    return {win.x + 1, win.y + m_titleH, win.w - 2, win.h - m_titleH - 1};
}

// Clamps the origin into the picture first, so at least one pixel remains to its right and below
// it and the bounds of the size clamps are in order. The result is never empty.
SyntheticDesktop::Area SyntheticDesktop::TextCrop(uint32_t maxW, uint32_t maxH) const {
    const Rect a = TextArea();
    const int x = std::clamp(a.x, 0, int(m_width) - 1), y = std::clamp(a.y, 0, int(m_height) - 1);
    const int w = std::clamp(std::min(a.w, int(maxW)), 1, int(m_width) - x);
    const int h = std::clamp(std::min(a.h, int(maxH)), 1, int(m_height) - y);
    return {uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h)};
}

// The strip left out on top must be as high as the menu bar that DrawEditor fills, m_cellH + 4;
// change both together.
SyntheticDesktop::Rect SyntheticDesktop::TextArea() const {
    const Rect c = ContentOf(m_editor);
    const int toolbar = m_cellH + 4;
    return {c.x, c.y + toolbar, c.w, c.h - toolbar};
}

// Builds one coverage mask per ASCII code, row by row, with 0 for background and 255 for a stroke.
// DrawText uses these values as blending weights.
void SyntheticDesktop::BuildGlyphs() {
    const int w = m_cellW, h = m_cellH;
    // Strokes stay out of the last column, which separates neighbouring characters and takes the
    // fringe of a right-hand stroke.
    const int gw = std::max(2, w - 1);
    // For a cell 14 high: baseline 10, top of small letters 5, top of capitals 1, descender end
    // 12.
    const int base = h * 3 / 4, xTop = h * 3 / 8, capTop = h / 8, descent = std::min(h - 1, base + h / 8 + 1);
    for (int ch = 0; ch < 128; ++ch) {
        std::vector<uint8_t> m(size_t(w) * h, 0);
        // Drops points outside the cell, so the strokes below need no bounds checks of their own.
        auto dot = [&](int x, int y) {
            if (x >= 0 && x < w && y >= 0 && y < h) m[size_t(y) * w + x] = 255;
        };
        auto vline = [&](int x, int y0, int y1) {
            for (int y = y0; y < y1; ++y) dot(x, y);
        };
        auto hline = [&](int y, int x0, int x1) {
            for (int x = x0; x < x1; ++x) dot(x, y);
        };
        const char c = static_cast<char>(ch);
        if (ch <= ' ' || ch == 127) {
            // blank
        } else if (c == '.' || c == ',') {
            dot(gw / 2, base - 1);
            if (c == ',') dot(gw / 2 - 1, base);
        } else if (c == ':' || c == ';') {
            dot(gw / 2, xTop + 1);
            dot(gw / 2, base - 1);
        } else if (c == '(' || c == '[' || c == '{') {
            vline(gw / 2, capTop + 1, descent - 1);
            dot(gw / 2 + 1, capTop);
            dot(gw / 2 + 1, descent - 1);
        } else if (c == ')' || c == ']' || c == '}') {
            vline(gw / 2, capTop + 1, descent - 1);
            dot(gw / 2 - 1, capTop);
            dot(gw / 2 - 1, descent - 1);
        } else if (c == '=' || c == '-' || c == '+') {
            const int mid = (xTop + base) / 2;
            if (c == '=') {
                hline(mid - 1, 0, gw);
                hline(mid + 1, 0, gw);
            } else {
                hline(mid, 0, gw);
                if (c == '+') vline(gw / 2, mid - gw / 2, mid + gw / 2 + 1);
            }
        } else if (c == '*' || c == '/' || c == '<' || c == '>') {
            // The slash runs from top right to bottom left; the other three share one stroke from
            // top left to bottom right.
            for (int i = 0; i < base - xTop; ++i) dot(c == '/' ? gw - 1 - i * gw / (base - xTop) : i * gw / (base - xTop), xTop + i);
        } else {
            // Letters and digits: a few strokes chosen by the character, with
            // ascenders and descenders where the lower-case letter has them.
            const bool upper = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            // strchr would also find the terminating zero, but character 0 has already been taken
            // by the blank case.
            const bool asc = std::strchr("bdfhklt", c) != nullptr;
            const bool desc = std::strchr("gjpqy", c) != nullptr;
            const int top = upper || asc ? capTop : xTop;
            const int bottom = desc ? descent : base;
            uint32_t bits = Hash(uint32_t(ch) * 2654435761u);
            // None of the six stroke bits set would leave the glyph empty, so it gets a left stem
            // and a top bar.
            if ((bits & 0x3F) == 0) bits |= 0x5;
            if (bits & 1) vline(0, top, bottom);
            if (bits & 2) vline(gw - 1, (bits & 64) ? xTop : top, bottom);
            if (bits & 4) hline(top, 0, gw);
            if (bits & 8) hline((top + bottom) / 2, 0, gw);
            if (bits & 16) hline(bottom - 1, 0, gw);
            if (bits & 32) vline(gw / 2, top, bottom);
            // An ascender or descender needs a stem to show it, whatever strokes the hash picked.
            if (asc && !(bits & 1)) vline(0, capTop, base);
            if (desc) vline(gw - 1, base, descent);
        }
        // Grey fringe right of and below each stroke, as anti-aliased text has.
        std::vector<uint8_t> out = m;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Neighbours are looked up in m while the fringe goes to out; otherwise fringe
                // pixels would grow a fringe themselves.
                if (m[size_t(y) * w + x]) continue;
                const bool left = x > 0 && m[size_t(y) * w + x - 1];
                const bool above = y > 0 && m[size_t(y - 1) * w + x];
                if (left || above) out[size_t(y) * w + x] = left && above ? 110 : 70;
            }
        m_glyphs[ch] = std::move(out);
    }
}

// Makes up the text of a line from its number alone, so the document has no end, needs no storage,
// and a line reads the same wherever it is scrolled. The typed line is the exception: it shows the
// first m_typed characters of m_typing.
std::string SyntheticDesktop::LineText(int line) const {
    if (line == m_typedLine) return m_typing.substr(0, m_typed);
    const uint32_t h = Hash(uint32_t(line) * 40503u + 17u);
    if (h % 7 == 0) return "";
    // Indents by 0, 4, 8 or 12 spaces; the line then gets 2 to 8 words.
    std::string s(size_t((h >> 3) % 4) * 4, ' ');
    if (h % 5 == 0) s += "// ";
    const int words = 2 + int((h >> 8) % 7);
    for (int i = 0; i < words; ++i) {
        const uint32_t wh = Hash(h + uint32_t(i) * 97u);
        s += kWords[wh % kWordCount];
        s += (wh >> 8) % 5 == 0 ? "(" : (wh >> 8) % 7 == 0 ? " = " : " ";
    }
    if (h % 3 == 0) s += ";";
    return s;
}

namespace {

// Half-open bounds: x1 and y1 are the first column and row outside.
struct Clip {
    int x0, y0, x1, y1;
};

void FillRect(Image* img, int x, int y, int w, int h, uint32_t colour, Clip clip) {
    const int x0 = std::max({x, clip.x0, 0}), y0 = std::max({y, clip.y0, 0});
    const int x1 = std::min({x + w, clip.x1, int(img->width)}), y1 = std::min({y + h, clip.y1, int(img->height)});
    if (x0 >= x1 || y0 >= y1) return;
    uint8_t* first = img->Row(uint32_t(y0)) + size_t(x0) * 4;
    // One row is filled pixel by pixel and then copied to the rows below it.
    for (int i = x0; i < x1; ++i) Put(first + size_t(i - x0) * 4, colour);
    for (int row = y0 + 1; row < y1; ++row)
        std::memcpy(img->Row(uint32_t(row)) + size_t(x0) * 4, first, size_t(x1 - x0) * 4);
}

// Copies BGRX rows of a w x h source to (x, y), clipped.
void Blit(Image* img, const uint8_t* src, int w, int h, int x, int y, Clip clip) {
    const int x0 = std::max({x, clip.x0, 0}), y0 = std::max({y, clip.y0, 0});
    const int x1 = std::min({x + w, clip.x1, int(img->width)}), y1 = std::min({y + h, clip.y1, int(img->height)});
    if (x0 >= x1 || y0 >= y1) return;
    // The source offset skips what was clipped away: at x = -10, x0 is 0 and each row starts at
    // source pixel 10. Source rows are packed without padding.
    for (int row = y0; row < y1; ++row)
        std::memcpy(img->Row(uint32_t(row)) + size_t(x0) * 4, src + (size_t(row - y) * w + (x0 - x)) * 4,
                    size_t(x1 - x0) * 4);
}

Clip Screen(const Image* img) { return {0, 0, int(img->width), int(img->height)}; }

} // namespace

// Blends the glyph masks over what is already in the picture, so the background must be painted
// first. Text may start outside the clip rectangle, as a partly scrolled line does; the hidden
// part is skipped.
void SyntheticDesktop::DrawText(Image* img, const std::string& text, int x, int y, uint32_t colour,
                                const Rect& clipRect) const {
    const Clip clip{std::max(clipRect.x, 0), std::max(clipRect.y, 0), std::min(clipRect.x + clipRect.w, int(img->width)),
                    std::min(clipRect.y + clipRect.h, int(img->height))};
    const int fr = int(colour >> 16) & 255, fg = int(colour >> 8) & 255, fb = int(colour) & 255;
    for (size_t i = 0; i < text.size(); ++i) {
        const int gx = x + int(i) * m_cellW;
        // Cells advance to the right, so nothing after this one can be visible, whereas a cell
        // left of the clip may still be followed by visible ones.
        if (gx >= clip.x1) break;
        if (gx + m_cellW <= clip.x0) continue;
        // The mask keeps the index within the 128 glyphs for bytes of 128 and above too.
        const std::vector<uint8_t>& g = m_glyphs[static_cast<unsigned char>(text[i]) & 127];
        for (int row = 0; row < m_cellH; ++row) {
            const int py = y + row;
            if (py < clip.y0 || py >= clip.y1) continue;
            uint8_t* line = img->Row(uint32_t(py));
            for (int col = 0; col < m_cellW; ++col) {
                const int px = gx + col;
                const int a = g[size_t(row) * m_cellW + col];
                if (!a || px < clip.x0 || px >= clip.x1) continue;
                uint8_t* p = line + size_t(px) * 4;
                // Weight 255 gives exactly the text colour. A fringe weight of 110 takes 252 with
                // text at 30 to 157.
                p[0] = uint8_t(p[0] + (fb - p[0]) * a / 255);
                p[1] = uint8_t(p[1] + (fg - p[1]) * a / 255);
                p[2] = uint8_t(p[2] + (fr - p[2]) * a / 255);
            }
        }
    }
}

void SyntheticDesktop::DrawWallpaper(Image* img) const {
    // Covers the full picture, so nothing of the previous frame shows through.
    for (uint32_t y = 0; y < m_height; ++y) std::memcpy(img->Row(y), &m_wallpaper[size_t(y) * m_width * 4], size_t(m_width) * 4);
}

void SyntheticDesktop::DrawWindowFrame(Image* img, const Rect& r, const std::string& title, bool active) const {
    const Clip s = Screen(img);
    // Fills the whole window in the border colour; the title goes on top here, and the caller must
    // paint the content afterwards.
    FillRect(img, r.x, r.y, r.w, r.h, Colour(60, 60, 66), s);
    // Title bar gradient depends only on the column within the window, so a dragged window moves as it is.
    for (int i = 1; i < r.w - 1; ++i) {
        const int t = i * 255 / std::max(1, r.w);
        const uint32_t c = active ? Colour(Clamp8(30 + t / 5), Clamp8(80 + t / 4), Clamp8(170 + t / 6))
                                  : Colour(Clamp8(110 + t / 8), Clamp8(120 + t / 8), Clamp8(140 + t / 8));
        FillRect(img, r.x + i, r.y + 1, 1, m_titleH - 1, c, s);
    }
    const Rect bar{r.x + 1, r.y + 1, r.w - 2, m_titleH - 1};
    DrawText(img, title, r.x + m_cellW, r.y + 3, Colour(255, 255, 255), bar);
    // Buttons run from right to left, the rightmost one red. With a title of 20 they are 14 pixels
    // wide and 18 apart.
    for (int k = 0; k < 3; ++k)
        FillRect(img, r.x + r.w - (k + 1) * (m_titleH - 2) - 2, r.y + 3, m_titleH - 6, m_titleH - 6,
                 k == 0 ? Colour(200, 70, 60) : Colour(200, 200, 205), s);
}

void SyntheticDesktop::DrawTextArea(Image* img) const {
    const Rect a = TextArea();
    const Clip clip{a.x, a.y, a.x + a.w, a.y + a.h};
    const int gutter = m_cellW * 5;
    FillRect(img, a.x, a.y, a.w, a.h, Colour(252, 252, 250), clip);
    FillRect(img, a.x, a.y, gutter, a.h, Colour(236, 236, 240), clip);
    // Every row is drawn from its place in the document, so scrolled rows are the earlier frame's rows moved.
    const int first = m_scrollPx / m_lineH;
    // Pixels of the first visible line that lie above the area. Next scrolls by whole lines, so
    // this is 0 for now; other steps would show a cut line at the top.
    const int shift = m_scrollPx % m_lineH;
    for (int k = 0;; ++k) {
        const int line = first + k;
        const int y = a.y - shift + k * m_lineH;
        if (y >= a.y + a.h) break;
        const std::string number = std::to_string(line + 1);
        // Right-aligned with one blank cell before the text, which leaves room for four digits in
        // the gutter of five cells.
        DrawText(img, number, a.x + gutter - int(number.size() + 1) * m_cellW, y + 1, Colour(140, 140, 150), a);
        const std::string text = LineText(line);
        // The typed line is left out because its words would otherwise all change colour at the
        // moment the second slash appears.
        const bool comment = text.find("//") != std::string::npos && line != m_typedLine;
        // Colour words the way an editor highlights them.
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find(' ', pos);
            if (end == std::string::npos) end = text.size();
            // Two spaces in a row give an empty word, which draws nothing but still moves pos on,
            // so columns stay aligned. An opening bracket gets no space after it from LineText, so
            // "value(count" is a single word.
            const std::string word = text.substr(pos, end - pos);
            uint32_t c = Colour(30, 30, 34);
            if (comment) c = Colour(40, 130, 60);
            else if (word == "int" || word == "for" || word == "if" || word == "return" || word == "const" ||
                     word == "while" || word == "static" || word == "bool" || word == "void" || word == "struct" ||
                     word == "auto")
                c = Colour(30, 60, 200);
            else if (!word.empty() && word.back() == '(')
                c = Colour(150, 70, 20);
            DrawText(img, word, a.x + gutter + m_cellW + int(pos) * m_cellW, y + 1, c, a);
            pos = end + 1;
        }
        if (line == m_typedLine && m_caret)
            FillRect(img, a.x + gutter + m_cellW + int(text.size()) * m_cellW, y, 1, m_lineH, Colour(0, 0, 0), clip);
    }
}

void SyntheticDesktop::DrawEditor(Image* img) {
    DrawWindowFrame(img, m_editor, "notes.cpp - Editor", false);
    const Rect c = ContentOf(m_editor);
    const Clip clip{c.x, c.y, c.x + c.w, c.y + c.h};
    FillRect(img, c.x, c.y, c.w, m_cellH + 4, Colour(225, 225, 230), clip);
    DrawText(img, "File  Edit  View  Build  Help", c.x + m_cellW, c.y + 2, Colour(20, 20, 20), c);
    DrawTextArea(img);
}

void SyntheticDesktop::DrawPhoto(Image* img, const Rect& win) const {
    DrawWindowFrame(img, win, "harbour.jpg - Viewer", true);
    const Rect c = ContentOf(win);
    // The photo was made to the content size of m_photoWin, so win must have that same width and
    // height to be filled completely.
    Blit(img, m_photo.data(), m_photoW, m_photoH, c.x, c.y, {c.x, c.y, c.x + c.w, c.y + c.h});
}

// The picture depends on m_videoStep and position alone, so the player stands still in phases that
// do not advance the step.
void SyntheticDesktop::DrawVideo(Image* img) {
    DrawWindowFrame(img, m_videoWin, "Player", false);
    const Rect c = ContentOf(m_videoWin);
    const int x0 = std::max(c.x, 0), y0 = std::max(c.y, 0);
    const int x1 = std::min(c.x + c.w, int(m_width)), y1 = std::min(c.y + c.h, int(m_height));
    const double t = m_videoStep * 0.35;
    // The disc's centre swings between 10 and 90 percent of the width and 15 and 85 percent of the
    // height.
    const int bx = c.x + int((0.5 + 0.4 * std::sin(t * 0.9)) * c.w), by = c.y + int((0.5 + 0.35 * std::cos(t * 1.3)) * c.h);
    const int br = std::max(3, c.h / 6);
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = img->Row(uint32_t(y));
        const double v = double(y - c.y) / std::max(1, c.h);
        for (int x = x0; x < x1; ++x) {
            const double u = double(x - c.x) / std::max(1, c.w);
            // Three sines give -3 to 3, so red can run from -60 to 300 before noise and needs the
            // clamp below.
            const double p = std::sin(u * 7 + t) + std::sin(v * 9 - t * 1.3) + std::sin((u + v) * 5 + t * 0.7);
            // Noise from -6 to 6; with the step in the hash, it changes from one video frame to
            // the next.
            const int n = int(Hash(uint32_t(y) * 131u + uint32_t(x) * 7u + m_videoStep * 7919u) % 13) - 6;
            int r = int(120 + 60 * p) + n, g = int(90 + 40 * std::cos(p)) + n, b = int(140 - 50 * p) + n;
            const int dx = x - bx, dy = y - by;
            if (dx * dx + dy * dy <= br * br) r = 240 + n, g = 220 + n, b = 60 + n;
            Put(row + size_t(x) * 4, Colour(Clamp8(r), Clamp8(g), Clamp8(b)));
        }
    }
}

void SyntheticDesktop::DrawTaskbar(Image* img) const {
    const int y = int(m_height) - m_taskbarH;
    const Clip s = Screen(img);
    FillRect(img, 0, y, int(m_width), m_taskbarH, Colour(32, 36, 44), s);
    FillRect(img, 2, y + 2, m_taskbarH * 2, m_taskbarH - 4, Colour(50, 110, 200), s);
    const Rect bar{0, y, int(m_width), m_taskbarH};
    DrawText(img, "Start", 4, y + 4, Colour(255, 255, 255), bar);
    const char* apps[] = {"Editor", "Viewer", "Player", "Terminal"};
    for (int i = 0; i < 4; ++i) {
        // Buttons are 11 cells wide at a pitch of 12, which leaves one cell between them.
        const int x = m_taskbarH * 2 + 8 + i * m_cellW * 12;
        FillRect(img, x, y + 2, m_cellW * 11, m_taskbarH - 4, Colour(55, 60, 72), s);
        DrawText(img, apps[i], x + m_cellW, y + 4, Colour(230, 230, 235), bar);
    }
    // The clock is fixed text, so the taskbar looks the same in each frame.
    DrawText(img, "12:34", int(m_width) - m_cellW * 7, y + 4, Colour(230, 230, 235), bar);
}

// Paints from back to front: the photo window comes after editor and player because it is dragged
// across them. Changing the order changes which window hides which.
void SyntheticDesktop::Render(Image* img) {
    DrawWallpaper(img);
    DrawEditor(img);
    DrawVideo(img);
    DrawPhoto(img, {m_photoX, m_photoY, m_photoWin.w, m_photoWin.h});
    DrawTaskbar(img);
}

// Advances the state for the next planned phase, then renders it. After the last frame it returns
// false and leaves *img and *info as they were.
bool SyntheticDesktop::Next(Image* img, SynthFrame* info) {
    if (m_next >= m_plan.size()) return false;
    *info = SynthFrame{};
    info->phase = m_plan[m_next];
    info->key = info->phase == Phase::kKey;
    switch (info->phase) {
    case Phase::kKey:
        // A key frame changes no state, so the one midway shows the same picture as the frame
        // before it.
        break;
    case Phase::kTyping:
        // Two more characters per frame. Once the text is complete, further typing frames look
        // alike.
        m_typed = std::min(m_typing.size(), m_typed + 2);
        break;
    case Phase::kScrolling: {
        // The caret stays: it lives in the document and scrolls with it.
        const Rect a = TextArea();
        // Three lines, or one where the area is no taller than four, so that most of the text
        // remains in view.
        const int step = a.h > 4 * m_lineH ? 3 * m_lineH : m_lineH;
        if (step < a.h) {
            m_scrollPx += step;
            info->hasMove = true;
            // Destination and size come first, then the source corner. With an area 333 high and a
            // step of 51, the lower 282 rows move to the top; the 51 rows below them are new and
            // not part of the move.
            info->move = {a.x, a.y, a.w, a.h - step, a.x, a.y + step};
        }
        break;
    }
    case Phase::kDragging: {
        m_caret = false;  // the dragged window has the focus now
        const int maxX = int(m_width) - m_photoWin.w, maxY = int(m_height) - m_taskbarH - m_photoWin.h;
        // Moves left and down until a limit, 16 and 9 pixels per frame at 800 x 600. The limits
        // keep the window above the taskbar, and max(0, ...) keeps the clamp bounds in order.
        const int nx = std::clamp(m_photoX - std::max(1, int(m_width) / 48), 0, std::max(0, maxX));
        const int ny = std::clamp(m_photoY + std::max(1, int(m_height) / 64), 0, std::max(0, maxY));
        // Once the window rests against both limits nothing moves, and no move is reported.
        if (nx != m_photoX || ny != m_photoY) {
            info->hasMove = true;
            // Filled in before the position is updated, since the source is where the window was
            // in the previous frame.
            info->move = {nx, ny, m_photoWin.w, m_photoWin.h, m_photoX, m_photoY};
            m_photoX = nx;
            m_photoY = ny;
        }
        break;
    }
    case Phase::kVideo:
        m_caret = false;
        ++m_videoStep;
        break;
    }
    // The buffer is set up again just when its geometry differs; otherwise it is reused, as Render
    // paints over all of it.
    if (img->width != m_width || img->height != m_height || img->bits != 32) img->Reset(m_width, m_height, 32);
    Render(img);
    ++m_next;
    return true;
}

} // namespace zsc
