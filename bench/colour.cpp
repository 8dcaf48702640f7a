// Colour converters interleaved with libyuv in one run on dense desktops and a flat screen: bitmap to I420 and I420 to 32-bit pixels, with the ratio ours / libyuv and its goal.
#include "base/cpu_features.h"
#include "colour/zel_colorspace.h"

#include "bench/ratio.h"
#include "bench/screens.h"

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---- Pictures ----

// A screen's 32-bit pixels: the dense desktop, the same with fringed text
// everywhere, or one colour.
struct Bgrx {
    int w = 0, h = 0;
    std::vector<uint8_t> px; // B G R X, top-down, stride 4 w
};

Bgrx Picture(const std::string& kind, int w, int h) {
    zel::bench::Screen s = kind == "flat" ? zel::bench::FlatScreen(w, h) : zel::bench::DenseDesktop(w, h, kind == "desktop-lcd");
    return Bgrx{w, h, std::move(s.px)};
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
        s.bgrx = Picture(kind, w, h);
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

// One conversion of a picture by one implementation into an output buffer
// that every side of a comparison shares: where a large picture's pages lie
// in memory moved one side against another by up to a tenth at 3840 x 2160.
struct Conversion {
    const Sources& s;
    int format;  // 0: from I420 to 32-bit pixels
    int w, h;
    Impl impl;
    std::vector<uint8_t>& dst;
    Conversion(const Sources& src, int fmt, int width, int height, Impl which, std::vector<uint8_t>& out)
        : s(src), format(fmt), w(width), h(height), impl(which), dst(out) {}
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
    std::vector<uint8_t> out((format ? 3 : 8) * static_cast<size_t>(w) * h / 2);
    Conversion ours(s, format, w, h, Impl::kOurs, out), peer(s, format, w, h, Impl::kLibyuv, out),
        portable(s, format, w, h, Impl::kPortable, out);
    report.Ratio(what + ": ours / libyuv", {"ours", [&] { ours.Run(); }}, {"libyuv", [&] { peer.Run(); }}, goal);
    report.Ratio(what + ": portable / libyuv", {"portable", [&] { portable.Run(); }}, {"libyuv", [&] { peer.Run(); }},
                 zel::bench::NoGoal());
}

} // namespace

int main(int argc, char** argv) {
    using zel::bench::AtMost;
    zel::bench::Report report("colour", argc, argv);
    // The goals: the bitmap converter at most 0.9x libyuv on every screen; the
    // I420 one at most 1.2x on the desktop and 1.0x on a flat screen. The
    // desktop with fringed text everywhere is the densest case, shown beside.
    const struct {
        int w, h;
    } screens[] = {{1366, 768}, {1920, 1080}, {3840, 2160}};
    for (const auto& sc : screens)
        for (const char* kind : {"desktop", "desktop-lcd", "flat"}) {
            const std::string k = kind;
            const std::string size = std::to_string(sc.w) + "x" + std::to_string(sc.h);
            if (k != "desktop-lcd")
                Compare(report, "to_i420 bgrx32 " + k + " " + size, ZEL_CS_FORMAT_BGRX32, k, sc.w, sc.h, AtMost(0.9));
            Compare(report, "from_i420 " + k + " " + size, 0, k, sc.w, sc.h,
                    k == "flat" ? AtMost(1.0) : k == "desktop" ? AtMost(1.2) : zel::bench::NoGoal());
        }
    const char* formatNames[] = {"yuy2", "uyvy", "bgr24", "i422", "i444"};
    const int formats[] = {ZEL_CS_FORMAT_YUY2, ZEL_CS_FORMAT_UYVY, ZEL_CS_FORMAT_BGR24, ZEL_CS_FORMAT_I422,
                           ZEL_CS_FORMAT_I444};
    for (int i = 0; i < 5; ++i)
        Compare(report, std::string("to_i420 ") + formatNames[i] + " desktop 1920x1080", formats[i], "desktop", 1920,
                1080, zel::bench::NoGoal());
    return report.Finish();
}
