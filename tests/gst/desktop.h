// A synthetic desktop in BGRx for the tests: flat wallpaper, windows with title bars and text-like glyph rows, one window moving.
#ifndef ZSC_TESTS_GST_DESKTOP_H
#define ZSC_TESTS_GST_DESKTOP_H

#include <cstdint>
#include <vector>

namespace zsc::gsttest {

struct Bgrx {
    uint8_t b, g, r;
};

class Desktop {
public:
    Desktop(int width, int height) : w_(width), h_(height), pixels_(static_cast<size_t>(width) * height * 4) {}

    // Frame n: the same desktop, with the last window n * 7 pixels further right and a new line of text.
    const std::vector<uint8_t>& Draw(int n) {
        Fill(0, 0, w_, h_, {0x70, 0x50, 0x20});  // wallpaper
        Window(w_ / 16, h_ / 12, w_ / 2, h_ / 2, {0xf0, 0xf0, 0xf0}, 0, 4);
        Window(w_ / 3, h_ / 3, w_ / 2, h_ / 2, {0x28, 0x28, 0x28}, 1, 4 + n % 5);
        Window((w_ / 10 + n * 7) % (w_ / 2 + 1), h_ / 2, w_ / 3, h_ / 3, {0xff, 0xff, 0xe0}, 2, 3);
        return pixels_;
    }
    const std::vector<uint8_t>& pixels() const { return pixels_; }

private:
    void Fill(int x0, int y0, int w, int h, Bgrx c) {
        for (int y = y0 < 0 ? 0 : y0; y < y0 + h && y < h_; ++y)
            for (int x = x0 < 0 ? 0 : x0; x < x0 + w && x < w_; ++x) {
                uint8_t* p = &pixels_[(static_cast<size_t>(y) * w_ + x) * 4];
                p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 0xff;
            }
    }
    // A window: border, title bar, and `lines` rows of 6x9 glyph cells drawn from a seeded pattern.
    void Window(int x0, int y0, int w, int h, Bgrx paper, int seed, int lines) {
        Fill(x0 - 1, y0 - 1, w + 2, h + 2, {0x10, 0x10, 0x10});
        Fill(x0, y0, w, h, paper);
        Fill(x0, y0, w, 14, {0xc0, 0x70, 0x30});
        const Bgrx ink = paper.g > 0x80 ? Bgrx{0x20, 0x20, 0x20} : Bgrx{0x40, 0xe0, 0x80};
        uint32_t state = 2166136261u + static_cast<uint32_t>(seed) * 16777619u;
        for (int line = 0; line < lines; ++line)
            for (int cx = x0 + 4; cx + 6 <= x0 + w - 4; cx += 6) {
                state = state * 1103515245u + 12345u;
                const uint32_t glyph = state >> 8;
                if ((glyph & 7) == 0) continue;  // a space
                for (int gy = 0; gy < 7; ++gy)
                    for (int gx = 0; gx < 5; ++gx)
                        if ((glyph >> ((gy * 5 + gx) % 23)) & 1) Fill(cx + gx, y0 + 18 + line * 11 + gy, 1, 1, ink);
            }
    }

    int w_, h_;
    std::vector<uint8_t> pixels_;
};

} // namespace zsc::gsttest

#endif // ZSC_TESTS_GST_DESKTOP_H
