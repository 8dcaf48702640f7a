// Classic decoder speed on a 1920 x 1080 32-bit screen: a full-screen zlib region and a JPEG key frame, each beside the raw library decode of the same payload.
#include "api/ascodec.h"
#include "archive/mufarchive.h"
#include "platform/imge_image.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kW = 1920, kH = 1080, kBits = 32, kStride = kW * 4, kRow24 = kW * 3;
constexpr size_t kFrameBytes = size_t{kStride} * kH;

// A desktop: background, text windows, a photo-like panel with grain.
std::vector<uint8_t> MakeDesktop() {
    std::vector<uint8_t> px(kFrameBytes);
    std::mt19937 rng(7);
    auto put = [&](uint32_t x, uint32_t y, uint32_t bgrx) { std::memcpy(&px[size_t{y} * kStride + x * 4], &bgrx, 4); };
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) put(x, y, 0xFF3A6EA5);
    const uint32_t windows[3][4] = {{60, 80, 820, 600}, {700, 300, 640, 520}, {200, 700, 900, 340}};
    for (const auto& w : windows)
        for (uint32_t y = w[1]; y < w[1] + w[3]; ++y)
            for (uint32_t x = w[0]; x < w[0] + w[2]; ++x)
                put(x, y, (y % 16 < 9 && (x * 7 + y / 16 * 13 + rng() % 3) % 9 < 3) ? 0xFF1E1E1E : 0xFFFFFFFF);
    for (uint32_t y = 120; y < 560; ++y)
        for (uint32_t x = 1240; x < 1880; ++x) {
            const uint32_t g = rng() % 9;
            put(x, y, 0xFF000000u | ((x - 1240) * 200 / 640 + g) << 16 | ((y - 120) * 180 / 440 + g) << 8 | (90 + (x + y) % 64 + g));
        }
    return px;
}

struct Payloads {
    std::vector<uint8_t> zlibFrame, zlib;  // a full-screen zlib region: the frame, and its payload alone
    std::vector<uint8_t> jpegFrame, jpeg;  // the encoder's key frame, and its JPEG alone
};

void PutU16(std::vector<uint8_t>& f, uint32_t v) {
    f.push_back(uint8_t(v));
    f.push_back(uint8_t(v >> 8));
}
void PutU32(std::vector<uint8_t>& f, uint32_t v) {
    PutU16(f, v & 0xFFFF);
    PutU16(f, v >> 16);
}

const Payloads& GetPayloads() {
    static const Payloads p = [] {
        Payloads out;
        std::vector<uint8_t> desktop = MakeDesktop();
        // A 32-bit screen's region travels as its 24-bit pixels, every one of them.
        std::vector<uint8_t> rows(size_t{kRow24} * kH);
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) std::memcpy(&rows[size_t{y} * kRow24 + x * 3], &desktop[size_t{y} * kStride + x * 4], 3);
        uLongf n = compressBound(rows.size());
        out.zlib.resize(n);
        compress(out.zlib.data(), &n, rows.data(), rows.size());
        out.zlib.resize(n);
        out.zlibFrame.push_back(1);
        for (uint32_t v : {0u, 0u, kW, kH}) PutU16(out.zlibFrame, v);
        PutU32(out.zlibFrame, 24);
        PutU32(out.zlibFrame, uint32_t(n));
        out.zlibFrame.insert(out.zlibFrame.end(), out.zlib.begin(), out.zlib.end());

        IEncode* enc = CreateAsEncoder(CDC_VER_CLASSIC);
        enc->InitCodec(kW, kH, kBits);
        BmpData bmp{desktop.data(), kStride, kW, kH, kBits};
        out.jpegFrame.resize(kFrameBytes);
        uint32_t size = uint32_t(out.jpegFrame.size());
        enc->EncodeData(&bmp, 1, out.jpegFrame.data(), &size, nullptr, nullptr, 80);
        out.jpegFrame.resize(size);
        DestroyAsEncoder(enc);
        if (size > 17 && out.jpegFrame[0] == 2) out.jpeg.assign(out.jpegFrame.begin() + 17, out.jpegFrame.end());
        return out;
    }();
    return p;
}

// Whole-frame decoding: frame start, decompression, merge, and the copy into
// the caller's buffer, or none when the caller reads the picture in place.
void DecodeFrames(benchmark::State& state, const std::vector<uint8_t>& frame, bool inPlace) {
    IDecode* dec = CreateAsDecoder(CDC_VER_CLASSIC);
    dec->InitDecode(kW, kH, kW, kH, kBits);
    std::vector<uint8_t> picture(kFrameBytes);
    for (auto _ : state) {
        BmpData out{inPlace ? nullptr : picture.data(), kStride, kW, kH, kBits};
        if (dec->DecodeData(frame.data(), uint32_t(frame.size()), &out) != CDC_OK) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.pData);
        benchmark::ClobberMemory();
    }
    DestroyAsDecoder(dec);
}

void BM_Zlib_DecodeData(benchmark::State& state) { DecodeFrames(state, GetPayloads().zlibFrame, false); }
BENCHMARK(BM_Zlib_DecodeData)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
void BM_Zlib_DecodeInPlace(benchmark::State& state) { DecodeFrames(state, GetPayloads().zlibFrame, true); }
BENCHMARK(BM_Zlib_DecodeInPlace)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_Zlib_Uncompress(benchmark::State& state) {
    const std::vector<uint8_t>& z = GetPayloads().zlib;
    std::vector<uint8_t> rows(size_t{kStride} * kH);
    for (auto _ : state) {
        uLongf n = rows.size();
        if (uncompress(rows.data(), &n, z.data(), z.size()) != Z_OK) state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_Zlib_Uncompress)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_Jpeg_DecodeData(benchmark::State& state) {
    if (GetPayloads().jpeg.empty()) state.SkipWithError("the key frame is not JPEG");
    DecodeFrames(state, GetPayloads().jpegFrame, false);
}
BENCHMARK(BM_Jpeg_DecodeData)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
void BM_Jpeg_DecodeInPlace(benchmark::State& state) {
    if (GetPayloads().jpeg.empty()) state.SkipWithError("the key frame is not JPEG");
    DecodeFrames(state, GetPayloads().jpegFrame, true);
}
BENCHMARK(BM_Jpeg_DecodeInPlace)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// libjpeg-turbo alone: one handle, output bottom-up BGR into a buffer made once.
void BM_Jpeg_TurboJpeg(benchmark::State& state) {
    const std::vector<uint8_t>& j = GetPayloads().jpeg;
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> rows(size_t{kRow24} * kH);
    for (auto _ : state) {
        if (tjDecompress2(tj, j.data(), j.size(), rows.data(), kW, kRow24, kH, TJPF_BGR, TJFLAG_BOTTOMUP) != 0)
            state.SkipWithError("tjDecompress2 failed");
        benchmark::DoNotOptimize(rows.data());
    }
    tjDestroy(tj);
}
BENCHMARK(BM_Jpeg_TurboJpeg)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The image library layer's Load alone: where the decoder's JPEG time goes.
void BM_Jpeg_ImageLoad(benchmark::State& state) {
    std::vector<uint8_t> j = GetPayloads().jpeg;
    for (auto _ : state) {
        IMgeImage* image = nullptr;
        CreateImageObject(&image);
        CMufArchive archive(j.data(), uint32_t(j.size()), kMufGrowBy);
        archive.m_nLength = uint32_t(j.size());
        archive.m_bAttached = 1;
        image->SetDecodeLimit(kW, kH);
        if (image->Load(&archive) != 0) state.SkipWithError("Load failed");
        benchmark::DoNotOptimize(image->GetBits());
        image->Release();
    }
}
BENCHMARK(BM_Jpeg_ImageLoad)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// One frame copied with both buffers in the cache (warm), and after the
// cache was filled with other data (cold), as it is after a decode.
void FrameMemcpy(benchmark::State& state, bool cold) {
    std::vector<uint8_t> a(kFrameBytes, 3), b(kFrameBytes, 1), other(size_t{64} << 20, 5);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            for (size_t i = 0; i < other.size(); i += 64) other[i]++;
            benchmark::ClobberMemory();
            state.ResumeTiming();
        }
        std::memcpy(b.data(), a.data(), kFrameBytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}
void BM_Frame_Memcpy(benchmark::State& state) { FrameMemcpy(state, false); }
BENCHMARK(BM_Frame_Memcpy)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
void BM_Frame_MemcpyCold(benchmark::State& state) { FrameMemcpy(state, true); }
BENCHMARK(BM_Frame_MemcpyCold)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// Per-iteration times by benchmark name, in microseconds: the run itself, or
// the median when repetitions are asked for.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> us;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const bool take = r.run_type == Run::RT_Iteration ? r.repetitions <= 1 : r.aggregate_name == "median";
            if (!take || r.error_occurred) continue;
            const std::string name = r.run_name.function_name;
            us[name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Collector c;
    benchmark::RunSpecifiedBenchmarks(&c);
    auto& t = c.us;
    auto has = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (!t.count(n)) return false;
        return true;
    };
    std::printf("\n");
    if (has({"BM_Zlib_DecodeData", "BM_Zlib_DecodeInPlace", "BM_Zlib_Uncompress", "BM_Frame_Memcpy", "BM_Frame_MemcpyCold"})) {
        const double ours = t["BM_Zlib_DecodeData"] - t["BM_Zlib_Uncompress"];
        const double inPlace = t["BM_Zlib_DecodeInPlace"] - t["BM_Zlib_Uncompress"];
        std::printf("zlib full screen, our work in frame memcpys (cold):  %5.2f  (goal <= 3; ours %.0f us = DecodeData %.0f - uncompress %.0f; memcpy cold %.0f us, warm %.0f us)\n",
                    ours / t["BM_Frame_MemcpyCold"], ours, t["BM_Zlib_DecodeData"], t["BM_Zlib_Uncompress"],
                    t["BM_Frame_MemcpyCold"], t["BM_Frame_Memcpy"]);
        std::printf("zlib full screen, read in place, in memcpys (cold):  %5.2f  (ours %.0f us)\n",
                    inPlace / t["BM_Frame_MemcpyCold"], inPlace);
    }
    if (has({"BM_Jpeg_DecodeData", "BM_Jpeg_DecodeInPlace", "BM_Jpeg_TurboJpeg", "BM_Jpeg_ImageLoad"})) {
        const double raw = t["BM_Jpeg_TurboJpeg"];
        std::printf("JPEG key frame, DecodeData over the raw decode:     %5.1f%%  (goal <= 10%%; DecodeData %.0f us, TurboJPEG %.0f us)\n",
                    100.0 * (t["BM_Jpeg_DecodeData"] / raw - 1), t["BM_Jpeg_DecodeData"], raw);
        std::printf("JPEG key frame, read in place, over the raw decode: %5.1f%%  (DecodeData %.0f us)\n",
                    100.0 * (t["BM_Jpeg_DecodeInPlace"] / raw - 1), t["BM_Jpeg_DecodeInPlace"]);
        std::printf("  of which the image library's Load over TurboJPEG: %5.1f%%\n", 100.0 * (t["BM_Jpeg_ImageLoad"] / raw - 1));
    }
    benchmark::Shutdown();
    return 0;
}
