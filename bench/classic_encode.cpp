// Classic encoder speed on a 1920 x 1080 32-bit synthetic desktop, each case interleaved with its peer, with the goals checked.
#include "classic/CBlockCompare.h"
#include "classic/CEncode.h"

#include "bench/ratio.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A workload that stops making sense ends the run: its figures would lie.
[[noreturn]] void Fail(const char* why) {
    std::fprintf(stderr, "classic_encode: %s\n", why);
    std::exit(1);
}

constexpr uint32_t kW = 1920, kH = 1080, kBits = 32, kStride = kW * 4;
constexpr size_t kFrameBytes = size_t{kStride} * kH;

struct Desktop {
    std::vector<uint8_t> px = std::vector<uint8_t>(kFrameBytes);
    void Fill(uint32_t l, uint32_t t, uint32_t w, uint32_t h, uint32_t bgrx) {
        for (uint32_t y = t; y < t + h && y < kH; ++y)
            for (uint32_t x = l; x < l + w && x < kW; ++x) std::memcpy(&px[size_t{y} * kStride + x * 4], &bgrx, 4);
    }
    BmpData Bmp() { return BmpData{px.data(), kStride, kW, kH, kBits}; }
};

// Background, three text windows with title bars, and a photo-like area of
// smooth colour with grain.
Desktop MakeDesktop(uint32_t seed) {
    Desktop d;
    std::mt19937 rng(seed);
    d.Fill(0, 0, kW, kH, 0xFF3A6EA5);
    const uint32_t windows[3][4] = {{60, 80, 820, 600}, {700, 300, 640, 520}, {200, 700, 900, 340}};
    for (const auto& w : windows) {
        d.Fill(w[0], w[1], w[2], w[3], 0xFFFFFFFF);
        d.Fill(w[0], w[1] + w[3] - 28, w[2], 28, 0xFF2B579A);  // title bar (rows run bottom-up)
        for (uint32_t y = w[1] + 10; y + 12 < w[1] + w[3] - 34; y += 16)
            for (uint32_t x = w[0] + 10; x + 6 < w[0] + w[2] - 10; x += 7)
                if (rng() % 5) d.Fill(x, y + rng() % 3, 1 + rng() % 5, 6 + rng() % 5, 0xFF1E1E1E);
    }
    for (uint32_t y = 120; y < 560; ++y)
        for (uint32_t x = 1240; x < 1880; ++x) {
            const uint32_t g = rng() % 9;
            const uint32_t r = (x - 1240) * 200 / 640 + g, gr = (y - 120) * 180 / 440 + g, b = 90 + ((x + y) % 64) + g;
            const uint32_t v = 0xFF000000u | r << 16 | gr << 8 | b;
            std::memcpy(&d.px[size_t{y} * kStride + x * 4], &v, 4);
        }
    return d;
}

// ---- unchanged frame: EncodeData against one memcpy ----

// Encodes the bitmap until a frame of it is unchanged: the blocks the first
// frame sent as JPEG have been refreshed losslessly by then.
void Settle(CEncode& enc, BmpData& bmp, std::vector<uint8_t>& out) {
    for (int i = 0; i < 200; ++i) {
        uint32_t size = static_cast<uint32_t>(out.size());
        if (enc.EncodeData(&bmp, 0, out.data(), &size, nullptr, nullptr, 50) == CDC_ERR_NO_CHANGE) return;
    }
    Fail("the screen does not settle");
}

struct Unchanged {
    Desktop d = MakeDesktop(1);
    CEncode enc;
    std::vector<uint8_t> out = std::vector<uint8_t>(kFrameBytes);
    std::vector<uint8_t> copy = std::vector<uint8_t>(kFrameBytes, 1);
    BmpData bmp = d.Bmp();
    Unchanged() {
        enc.InitCodec(kW, kH, kBits);
        Settle(enc, bmp, out);
    }
    void Encode() {
        uint32_t size = static_cast<uint32_t>(out.size());
        const int32_t ret = enc.EncodeData(&bmp, 0, out.data(), &size, nullptr, nullptr, 50);
        if (ret != CDC_ERR_NO_CHANGE) Fail("an unchanged frame changed");
        benchmark::DoNotOptimize(ret);
    }
    void Memcpy() {
        std::memcpy(copy.data(), d.px.data(), kFrameBytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
};

// ---- CompareBlocks on an unchanged frame against memcmp ----

struct Compare {
    Desktop a = MakeDesktop(2), b = MakeDesktop(2), diff;
    std::vector<int16_t> map = std::vector<int16_t>(60 * 34);
    CBlockCompare cmp;
    BmpData ba = a.Bmp(), bb = b.Bmp(), bd = diff.Bmp();
    Compare() {
        cmp.SetDifference(&bd, map.data(), static_cast<uint32_t>(map.size() * 2));
        cmp.SetCurrent(&ba);
        cmp.SetCurrent(&bb);
        cmp.CompareBlocks();
    }
    void Blocks() {
        const int32_t ret = cmp.CompareBlocks();
        if (ret != CDC_ERR_NO_CHANGE) Fail("identical frames differ");
        benchmark::DoNotOptimize(ret);
    }
    void Memcmp() {
        int r = std::memcmp(a.px.data(), b.px.data(), kFrameBytes);
        benchmark::DoNotOptimize(r);
    }
};

// ---- changed frames: the whole EncodeData, and zlib and JPEG alone on the same bytes ----

// Two screens that differ either in one block (a glyph typed in a text
// window) or everywhere (the whole desktop a shade lighter).
struct ChangePair {
    Desktop a, b;
    BmpRect rect;
};

ChangePair MakePair(bool fullScreen) {
    ChangePair p{MakeDesktop(3), MakeDesktop(3), {}};
    if (fullScreen) {
        for (size_t i = 0; i < kFrameBytes; ++i)
            if (i % 4 != 3) p.b.px[i] = static_cast<uint8_t>(p.b.px[i] < 0xF0 ? p.b.px[i] + 12 : p.b.px[i] - 12);
        p.rect = BmpRect{0, 0, kW, kH};
    } else {
        p.b.Fill(330, 400, 5, 9, 0xFF1E1E1E);  // block (10, 12)
        p.b.Fill(336, 402, 2, 7, 0xFF1E1E1E);
        p.rect = BmpRect{320, 384, 32, 32};
    }
    return p;
}

// The payload sources as the encoder gathers them: the difference rows and the current rows.
struct Gathered {
    std::vector<uint8_t> diffRows, currentRows;
};

Gathered GatherOnce(ChangePair& p) {
    CEncode enc;
    enc.InitCodec(kW, kH, kBits);
    std::vector<uint8_t> out(kFrameBytes);
    BmpData ba = p.a.Bmp(), bb = p.b.Bmp();
    uint32_t size = static_cast<uint32_t>(out.size());
    enc.EncodeData(&ba, 0, out.data(), &size, nullptr, nullptr, 50);
    size = static_cast<uint32_t>(out.size());
    enc.EncodeData(&bb, 0, out.data(), &size, nullptr, nullptr, 50);
    Gathered g;
    uint32_t n = enc.m_Compress.m_dwWorkSize;
    enc.m_Compress.CopyRegion(p.rect, &n, kSourceDifference);
    g.diffRows.assign(enc.m_Compress.WorkBuffer(), enc.m_Compress.WorkBuffer() + n);
    n = enc.m_Compress.m_dwWorkSize;
    enc.m_Compress.CopyRegion(p.rect, &n, kSourceCurrent);
    g.currentRows.assign(enc.m_Compress.WorkBuffer(), enc.m_Compress.WorkBuffer() + n);
    return g;
}

// The whole EncodeData of the change, and zlib and JPEG alone on the bytes it compresses.
struct Change {
    ChangePair p;
    Gathered g;
    CEncode enc;
    std::vector<uint8_t> out = std::vector<uint8_t>(kFrameBytes);
    BmpData frames[2];
    uint32_t rowBytes;
    std::vector<uint8_t> blockA, blockB;
    int next = 1;
    std::vector<uint8_t> zlibOut;
    const bool fullScreen;

    explicit Change(bool full) : p(MakePair(full)), g(GatherOnce(p)), fullScreen(full) {
        enc.InitCodec(kW, kH, kBits);
        frames[0] = p.a.Bmp();
        frames[1] = p.b.Bmp();
        Settle(enc, frames[0], out);
        // Typing lands in the one capture buffer: the block is swapped in place
        // (a few hundred bytes). A full-screen change alternates two buffers.
        rowBytes = p.rect.width * 4u;
        blockA.resize(size_t{rowBytes} * p.rect.height);
        blockB.resize(blockA.size());
        for (int y = 0; y < p.rect.height; ++y) {
            const size_t at = size_t(p.rect.top + y) * kStride + size_t(p.rect.left) * 4;
            std::memcpy(&blockA[size_t(y) * rowBytes], &p.a.px[at], rowBytes);
            std::memcpy(&blockB[size_t(y) * rowBytes], &p.b.px[at], rowBytes);
        }
        zlibOut.resize(compressBound(g.diffRows.size()));
    }
    void Encode() {
        BmpData* frame = &frames[0];
        if (fullScreen) {
            frame = &frames[next];
        } else {
            const std::vector<uint8_t>& block = next ? blockB : blockA;
            for (int y = 0; y < p.rect.height; ++y)
                std::memcpy(&p.a.px[size_t(p.rect.top + y) * kStride + size_t(p.rect.left) * 4],
                            &block[size_t(y) * rowBytes], rowBytes);
        }
        uint32_t size = static_cast<uint32_t>(out.size());
        if (enc.EncodeData(frame, 0, out.data(), &size, nullptr, nullptr, 50) != CDC_OK) Fail("no frame");
        next ^= 1;
    }
    void Zlib() {
        uLongf n = zlibOut.size();
        compress(zlibOut.data(), &n, g.diffRows.data(), g.diffRows.size());
        benchmark::DoNotOptimize(n);
    }
    // TurboJPEG as the image layer drives it: a handle per image, 4:2:0 at quality 50, bottom-up BGR.
    void Jpeg() {
        const int w = p.rect.width, h = p.rect.height, pitch = (w * 24 + 31) / 32 * 4;
        tjhandle tj = tjInitCompress();
        unsigned char* jpeg = nullptr;
        unsigned long n = 0;
        tjCompress2(tj, g.currentRows.data(), w, pitch, h, TJPF_BGR, &jpeg, &n, TJSAMP_420, 50, TJFLAG_BOTTOMUP);
        benchmark::DoNotOptimize(n);
        tjFree(jpeg);
        tjDestroy(tj);
    }
};

} // namespace

int main(int argc, char** argv) {
    using zel::bench::AtMost;
    zel::bench::Report report("classic_encode", argc, argv);
    // An unchanged frame is compared where the caller's bitmap lies and
    // writes nothing: at most 1.3 frame copies; a frame with one changed
    // block costs at most 1.5 copies beyond its zlib and JPEG work.
    Unchanged u;
    report.Ratio("unchanged frame: EncodeData / memcpy of the frame", {"EncodeData", [&] { u.Encode(); }},
                 {"memcpy", [&] { u.Memcpy(); }}, AtMost(1.3));
    {
        Compare c;
        report.Ratio("unchanged frame: CompareBlocks / memcmp of the frames", {"CompareBlocks", [&] { c.Blocks(); }},
                     {"memcmp", [&] { c.Memcmp(); }}, AtMost(1.5));
    }
    {
        Change c(false);
        report.InUnits("one changed block: EncodeData beyond zlib and JPEG, in frame copies",
                       {"EncodeData", [&] { c.Encode(); }},
                       {{"zlib alone", [&] { c.Zlib(); }}, {"JPEG alone", [&] { c.Jpeg(); }}},
                       {"memcpy", [&] { u.Memcpy(); }}, "copies", AtMost(1.5));
    }
    {
        Change c(true);
        report.Share("full-screen change: our share of EncodeData", {"EncodeData", [&] { c.Encode(); }},
                     {{"zlib alone", [&] { c.Zlib(); }}, {"JPEG alone", [&] { c.Jpeg(); }}}, AtMost(0.10));
    }
    return report.Finish();
}
