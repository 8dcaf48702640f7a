// Colour converters interleaved with libyuv in one run: bitmap to I420 and I420 to 32-bit pixels, with the ratio ours / libyuv and its goal.
#include "base/cpu_features.h"
#include "colour/zel_colorspace.h"

#include "bench/ratio.h"

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// ---- Pictures ----

struct Bgrx {
    int w, h;
    std::vector<uint8_t> px; // B G R X, top-down, stride 4 w
    void Set(int x, int y, int b, int g, int r) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t* p = &px[4 * (static_cast<size_t>(y) * w + x)];
        p[0] = static_cast<uint8_t>(b), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(r), p[3] = 255;
    }
    void Fill(int x0, int y0, int x1, int y1, int b, int g, int r) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) Set(x, y, b, g, r);
    }
};

// Lines of 1-pixel strokes in 7 x 13 cells, like small UI text.
void DrawText(Bgrx& img, std::mt19937& rng, int x0, int y0, int x1, int y1, int b, int g, int r) {
    static std::vector<std::vector<std::pair<int, int>>> glyphs;
    if (glyphs.empty()) {
        std::mt19937 grng(7);
        for (int i = 0; i < 64; ++i) {
            std::vector<std::pair<int, int>> dots;
            for (int s = 0; s < 3; ++s) {
                const bool vertical = grng() % 2;
                const int at = static_cast<int>(grng() % (vertical ? 6 : 9)), from = static_cast<int>(grng() % 4);
                for (int k = from; k < from + 4 + static_cast<int>(grng() % 5); ++k)
                    dots.emplace_back(vertical ? at : k % 6, vertical ? 1 + k : 2 + at);
            }
            glyphs.push_back(dots);
        }
    }
    for (int y = y0; y + 13 <= y1; y += 17) {
        int x = x0;
        const int lineEnd = x0 + static_cast<int>(rng() % static_cast<uint32_t>(x1 - x0));
        while (x + 7 <= lineEnd) {
            if (rng() % 6 == 0) { // word gap
                x += 5;
                continue;
            }
            for (auto [dx, dy] : glyphs[rng() % glyphs.size()]) img.Set(x + dx, y + dy, b, g, r);
            x += 7;
        }
    }
}

// A desktop: wallpaper, windows with title bars and text, a photo, a taskbar.
Bgrx Desktop(int w, int h) {
    Bgrx img{w, h, std::vector<uint8_t>(4 * static_cast<size_t>(w) * h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.Set(x, y, 120 + 80 * x / w, 60 + 60 * y / h, 30 + 40 * (x + y) / (w + h));
    std::mt19937 rng(42);
    const int windows = 5;
    for (int i = 0; i < windows; ++i) {
        const int ww = w / 3 + static_cast<int>(rng() % static_cast<uint32_t>(w / 3));
        const int wh = h / 3 + static_cast<int>(rng() % static_cast<uint32_t>(h / 3));
        const int x0 = static_cast<int>(rng() % static_cast<uint32_t>(w - ww)), y0 = static_cast<int>(rng() % static_cast<uint32_t>(h - wh - 40));
        img.Fill(x0, y0, x0 + ww, y0 + 28, 200, 120, 40);                 // title bar
        DrawText(img, rng, x0 + 8, y0 + 8, x0 + ww / 2, y0 + 24, 255, 255, 255);
        img.Fill(x0, y0 + 28, x0 + ww, y0 + wh, 250, 250, 250);           // client area
        if (i == windows - 1) {
            // A photo: smooth, colourful, noisy.
            for (int y = y0 + 40; y < y0 + wh - 10; ++y)
                for (int x = x0 + 10; x < x0 + ww - 10; ++x) {
                    const double t = 0.01 * x, s = 0.013 * y;
                    img.Set(x, y, static_cast<int>(128 + 100 * std::sin(t + s)) + static_cast<int>(rng() % 9),
                            static_cast<int>(128 + 90 * std::cos(0.7 * t - s)) + static_cast<int>(rng() % 9),
                            static_cast<int>(128 + 80 * std::sin(1.3 * s)) + static_cast<int>(rng() % 9));
                }
        } else {
            DrawText(img, rng, x0 + 10, y0 + 40, x0 + ww - 10, y0 + wh - 10, 30, 30, 30);
            DrawText(img, rng, x0 + 10, y0 + 48, x0 + ww / 2, y0 + wh / 2, 200, 80, 20); // links
            DrawText(img, rng, x0 + ww / 2, y0 + 90, x0 + ww - 10, y0 + wh - 30, 30, 30, 200);
        }
    }
    img.Fill(0, h - 40, w, h, 40, 30, 30); // taskbar
    for (int x = 8; x + 32 < w / 2; x += 44) img.Fill(x, h - 36, x + 32, h - 4, rng() % 256, rng() % 256, rng() % 256);
    DrawText(img, rng, w - 120, h - 30, w - 10, h - 10, 255, 255, 255);
    return img;
}

Bgrx Flat(int w, int h) {
    Bgrx img{w, h, std::vector<uint8_t>(4 * static_cast<size_t>(w) * h)};
    img.Fill(0, 0, w, h, 0x90, 0x60, 0x30);
    return img;
}

// One picture in every source layout the converters take.
struct Sources {
    Bgrx bgrx;
    std::vector<uint8_t> i420, yuy2, uyvy, bgr24, i422, i444;
};

Sources& Get(const std::string& kind, int w, int h) {
    static std::map<std::string, std::unique_ptr<Sources>> cache;
    const std::string key = kind + std::to_string(w) + "x" + std::to_string(h);
    auto& slot = cache[key];
    if (!slot) {
        slot = std::make_unique<Sources>();
        Sources& s = *slot;
        s.bgrx = kind == "desktop" ? Desktop(w, h) : Flat(w, h);
        const uint8_t* argb = s.bgrx.px.data();
        const size_t area = static_cast<size_t>(w) * h;
        // The viewer's input: what our encoder side makes of the picture.
        s.i420.resize(area * 3 / 2);
        zel_colorspace_convert_to_i420(ZEL_CS_FORMAT_BGRX32, argb, s.i420.data(), w, h, w, w);
        s.yuy2.resize(2 * area);
        libyuv::ARGBToYUY2(argb, 4 * w, s.yuy2.data(), 2 * w, w, h);
        s.uyvy.resize(2 * area);
        libyuv::ARGBToUYVY(argb, 4 * w, s.uyvy.data(), 2 * w, w, h);
        s.bgr24.resize(3 * area);
        libyuv::ARGBToRGB24(argb, 4 * w, s.bgr24.data(), 3 * w, w, h);
        s.i422.resize(2 * area);
        libyuv::ARGBToI422(argb, 4 * w, s.i422.data(), w, s.i422.data() + area, w / 2,
                           s.i422.data() + area + area / 2, w / 2, w, h);
        s.i444.resize(3 * area);
        libyuv::ARGBToI444(argb, 4 * w, s.i444.data(), w, s.i444.data() + area, w, s.i444.data() + 2 * area, w, w, h);
    }
    return *slot;
}

// ---- Benchmarks ----

enum class Impl { kOurs, kPortable, kLibyuv };

// Our code with every fast path masked off, for the portable times.
struct Mask {
    explicit Mask(Impl impl) : on(impl == Impl::kPortable) {
        if (on) zel::SetCpuMaskForTesting(0);
    }
    ~Mask() {
        if (on) zel::SetCpuMaskForTesting(~0u);
    }
    bool on;
};

// Libyuv's call for each of our formats (its "ARGB" and "RGB24" are B G R (A) in memory).
int LibyuvToI420(int format, const Sources& s, uint8_t* y, uint8_t* u, uint8_t* v, int w, int h) {
    const size_t area = static_cast<size_t>(w) * h;
    switch (format) {
    case ZEL_CS_FORMAT_YUY2: return libyuv::YUY2ToI420(s.yuy2.data(), 2 * w, y, w, u, w / 2, v, w / 2, w, h);
    case ZEL_CS_FORMAT_UYVY: return libyuv::UYVYToI420(s.uyvy.data(), 2 * w, y, w, u, w / 2, v, w / 2, w, h);
    case ZEL_CS_FORMAT_BGR24: // bottom-up: a negative height
        return libyuv::RGB24ToI420(s.bgr24.data(), 3 * w, y, w, u, w / 2, v, w / 2, w, -h);
    case ZEL_CS_FORMAT_I422:
        return libyuv::I422ToI420(s.i422.data(), w, s.i422.data() + area, w / 2, s.i422.data() + area + area / 2,
                                  w / 2, y, w, u, w / 2, v, w / 2, w, h);
    case ZEL_CS_FORMAT_I444:
        return libyuv::I444ToI420(s.i444.data(), w, s.i444.data() + area, w, s.i444.data() + 2 * area, w, y, w, u,
                                  w / 2, v, w / 2, w, h);
    default: return libyuv::ARGBToI420(s.bgrx.px.data(), 4 * w, y, w, u, w / 2, v, w / 2, w, h);
    }
}

const uint8_t* OurSource(int format, const Sources& s) {
    switch (format) {
    case ZEL_CS_FORMAT_YUY2: return s.yuy2.data();
    case ZEL_CS_FORMAT_UYVY: return s.uyvy.data();
    case ZEL_CS_FORMAT_BGR24: return s.bgr24.data();
    case ZEL_CS_FORMAT_I422: return s.i422.data();
    case ZEL_CS_FORMAT_I444: return s.i444.data();
    default: return s.bgrx.px.data();
    }
}

// One conversion of a picture by one implementation, its output buffer made once.
struct Conversion {
    const Sources& s;
    int format;  // 0: from I420 to 32-bit pixels
    int w, h;
    Impl impl;
    std::vector<uint8_t> dst;
    Conversion(const Sources& src, int fmt, int width, int height, Impl which)
        : s(src), format(fmt), w(width), h(height), impl(which),
          dst((fmt ? 3 : 8) * static_cast<size_t>(width) * height / 2) {}
    void Run() {
        const size_t area = static_cast<size_t>(w) * h;
        Mask mask(impl);
        if (format == 0) {
            const uint8_t* y = s.i420.data();
            if (impl == Impl::kLibyuv)
                libyuv::I420ToARGB(y, w, y + area, w / 2, y + area + area / 4, w / 2, dst.data(), 4 * w, w, h);
            else
                colorspace_convert_from_i420(y, dst.data(), h, w);
        } else if (impl == Impl::kLibyuv) {
            LibyuvToI420(format, s, dst.data(), dst.data() + area, dst.data() + area + area / 4, w, h);
        } else {
            zel_colorspace_convert_to_i420(format, OurSource(format, s), dst.data(), w, h, w, w);
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
};

// Ours beside libyuv with its goal, and our portable code beside libyuv for reference.
void Compare(zel::bench::Report& report, const std::string& what, int format, const std::string& kind, int w, int h,
             zel::bench::Goal goal) {
    const Sources& s = Get(kind, w, h);
    Conversion ours(s, format, w, h, Impl::kOurs), peer(s, format, w, h, Impl::kLibyuv),
        portable(s, format, w, h, Impl::kPortable);
    report.Ratio(what + ": ours / libyuv", {"ours", [&] { ours.Run(); }}, {"libyuv", [&] { peer.Run(); }}, goal);
    report.Ratio(what + ": portable / libyuv", {"portable", [&] { portable.Run(); }}, {"libyuv", [&] { peer.Run(); }},
                 zel::bench::NoGoal());
}

} // namespace

int main(int argc, char** argv) {
    using zel::bench::AtMost;
    zel::bench::Report report("colour", argc, argv);
    const struct {
        int w, h;
    } screens[] = {{1920, 1080}, {3840, 2160}, {1366, 768}};
    for (const auto& sc : screens)
        for (const char* kind : {"desktop", "flat"}) {
            if (sc.w == 1366 && std::string(kind) == "flat") continue;
            const std::string size = std::to_string(sc.w) + "x" + std::to_string(sc.h);
            const bool flat = std::string(kind) == "flat";
            Compare(report, "to_i420 bgrx32 " + std::string(kind) + " " + size, ZEL_CS_FORMAT_BGRX32, kind, sc.w, sc.h,
                    AtMost(1.0));
            Compare(report, "from_i420 " + std::string(kind) + " " + size, 0, kind, sc.w, sc.h, AtMost(flat ? 1.2 : 1.5));
        }
    const char* formatNames[] = {"yuy2", "uyvy", "bgr24", "i422", "i444"};
    const int formats[] = {ZEL_CS_FORMAT_YUY2, ZEL_CS_FORMAT_UYVY, ZEL_CS_FORMAT_BGR24, ZEL_CS_FORMAT_I422,
                           ZEL_CS_FORMAT_I444};
    for (int i = 0; i < 5; ++i)
        Compare(report, std::string("to_i420 ") + formatNames[i] + " desktop 1920x1080", formats[i], "desktop", 1920,
                1080, zel::bench::NoGoal());
    return report.Finish();
}
