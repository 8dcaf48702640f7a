// Classic decoder speed on a 1920 x 1080 32-bit screen: a full-screen zlib region, a JPEG key frame and a hostile frame of moves, each interleaved with the raw library decode or a frame copy.
#include "api/ascodec.h"
#include "archive/mufarchive.h"
#include "platform/imge_image.h"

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
    std::fprintf(stderr, "classic_decode: %s\n", why);
    std::exit(1);
}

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

// Hostile frames: a frame of many moves, each over the whole screen but one
// pixel, and the same frame with one of them: what a viewer pays for a
// sender that repeats the record.
std::vector<uint8_t> Moves(uint32_t count) {
    std::vector<uint8_t> f;
    for (uint32_t i = 0; i < count; ++i) {
        f.push_back(3);
        for (uint32_t v : {0u, 0u, kW - 1, kH - 1, 1u, 1u}) PutU16(f, v);
    }
    return f;
}

// A decoder set up once and a frame decoded into the caller's buffer, or read in place.
struct Decoding {
    IDecode* dec = CreateAsDecoder(CDC_VER_CLASSIC);
    std::vector<uint8_t> picture = std::vector<uint8_t>(kFrameBytes);
    const std::vector<uint8_t>& frame;
    bool inPlace;
    Decoding(const std::vector<uint8_t>& f, bool place) : frame(f), inPlace(place) {
        dec->InitDecode(kW, kH, kW, kH, kBits);
    }
    ~Decoding() { DestroyAsDecoder(dec); }
    Decoding(const Decoding&) = delete;
    Decoding& operator=(const Decoding&) = delete;
    void Run() {
        BmpData out{inPlace ? nullptr : picture.data(), kStride, kW, kH, kBits};
        if (dec->DecodeData(frame.data(), uint32_t(frame.size()), &out) != CDC_OK) Fail("decode failed");
        benchmark::DoNotOptimize(out.pData);
        benchmark::ClobberMemory();
    }
};

struct Uncompress {
    const std::vector<uint8_t>& z = GetPayloads().zlib;
    std::vector<uint8_t> rows = std::vector<uint8_t>(size_t{kStride} * kH);
    void Run() {
        uLongf n = rows.size();
        if (uncompress(rows.data(), &n, z.data(), z.size()) != Z_OK) Fail("uncompress failed");
        benchmark::DoNotOptimize(rows.data());
    }
};

// libjpeg-turbo alone: one handle, output bottom-up BGR into a buffer made once.
struct TurboJpeg {
    const std::vector<uint8_t>& j = GetPayloads().jpeg;
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> rows = std::vector<uint8_t>(size_t{kRow24} * kH);
    ~TurboJpeg() { tjDestroy(tj); }
    TurboJpeg() = default;
    TurboJpeg(const TurboJpeg&) = delete;
    TurboJpeg& operator=(const TurboJpeg&) = delete;
    void Run() {
        if (tjDecompress2(tj, j.data(), j.size(), rows.data(), kW, kRow24, kH, TJPF_BGR, TJFLAG_BOTTOMUP) != 0)
            Fail("tjDecompress2 failed");
        benchmark::DoNotOptimize(rows.data());
    }
};

// libjpeg-turbo straight into a 32-bit picture, as a host would decode a JPEG
// itself: into the bitmap that our decoder fills, so that where its pages lie
// in memory counts for both sides alike.
struct TurboJpeg32 {
    const std::vector<uint8_t>& j = GetPayloads().jpeg;
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t>& rows;
    ~TurboJpeg32() { tjDestroy(tj); }
    explicit TurboJpeg32(std::vector<uint8_t>& bitmap) : rows(bitmap) {}
    TurboJpeg32(const TurboJpeg32&) = delete;
    TurboJpeg32& operator=(const TurboJpeg32&) = delete;
    void Run() {
        if (tjDecompress2(tj, j.data(), j.size(), rows.data(), kW, kStride, kH, TJPF_BGRA, TJFLAG_BOTTOMUP) != 0)
            Fail("tjDecompress2 failed");
        benchmark::DoNotOptimize(rows.data());
    }
};

// The image library layer's Load alone: where the decoder's JPEG time goes.
void ImageLoad() {
    std::vector<uint8_t> j = GetPayloads().jpeg;
    IMgeImage* image = nullptr;
    CreateImageObject(&image);
    CMufArchive archive(nullptr, 0, kMufGrowBy);
    archive.AttachForReading(j.data(), uint32_t(j.size()));
    image->SetDecodeLimit(kW, kH);
    if (image->Load(&archive) != 0) Fail("Load failed");
    benchmark::DoNotOptimize(image->GetBits());
    image->Release();
}

// One frame copied with both buffers in the cache (warm), and after the
// cache was filled with other data (cold), as it is after a decode.
struct FrameCopy {
    std::vector<uint8_t> a = std::vector<uint8_t>(kFrameBytes, 3), b = std::vector<uint8_t>(kFrameBytes, 1);
    std::vector<uint8_t> other = std::vector<uint8_t>(size_t{64} << 20, 5);
    void Evict() {
        for (size_t i = 0; i < other.size(); i += 64) other[i]++;
    }
    void Run() {
        std::memcpy(b.data(), a.data(), kFrameBytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
};

} // namespace

int main(int argc, char** argv) {
    using zel::bench::AtMost;
    using zel::bench::NoGoal;
    zel::bench::Report report("classic_decode", argc, argv);
    const Payloads& p = GetPayloads();
    if (p.jpeg.empty()) Fail("the key frame is not one JPEG region");
    FrameCopy copy;
    const zel::bench::Side cold{"memcpy cold", [&] { copy.Run(); }, [&] { copy.Evict(); }};
    const zel::bench::Side warm{"memcpy warm", [&] { copy.Run(); }};
    Uncompress unz;
    {
        Decoding dec(p.zlibFrame, false), inPlace(p.zlibFrame, true);
        report.InUnits("zlib full screen: our work in cold frame memcpys", {"DecodeData", [&] { dec.Run(); }},
                       {{"uncompress", [&] { unz.Run(); }}}, cold, "copies", AtMost(3));
        report.InUnits("zlib full screen: our work in warm frame memcpys", {"DecodeData", [&] { dec.Run(); }},
                       {{"uncompress", [&] { unz.Run(); }}}, warm, "copies", NoGoal());
        report.InUnits("zlib full screen, read in place: our work in cold memcpys",
                       {"DecodeData in place", [&] { inPlace.Run(); }}, {{"uncompress", [&] { unz.Run(); }}}, cold,
                       "copies", NoGoal());
    }
    {
        TurboJpeg raw;
        Decoding dec(p.jpegFrame, false), inPlace(p.jpegFrame, true);
        // The picture delivered into the caller's bitmap, against decoding the
        // JPEG straight into a 32-bit one: at most 1.1x.
        TurboJpeg32 raw32(dec.picture);
        report.Ratio("JPEG key frame: DecodeData into the caller's bitmap / TurboJPEG into a 32-bit one",
                     {"DecodeData", [&] { dec.Run(); }}, {"TurboJPEG 32-bit", [&] { raw32.Run(); }}, AtMost(1.1));
        report.Over("JPEG key frame: DecodeData over the raw 24-bit decode", {"DecodeData", [&] { dec.Run(); }},
                    {"TurboJPEG", [&] { raw.Run(); }}, NoGoal());
        report.Over("JPEG key frame, read in place: over the raw decode", {"DecodeData in place", [&] { inPlace.Run(); }},
                    {"TurboJPEG", [&] { raw.Run(); }}, NoGoal());
        report.Over("JPEG key frame: the image library's Load over TurboJPEG", {"Load", [] { ImageLoad(); }},
                    {"TurboJPEG", [&] { raw.Run(); }}, NoGoal());
    }
    {
        const std::vector<uint8_t> hostile = Moves(10000), one = Moves(1);
        Decoding many(hostile, true), single(one, true);
        report.InUnits("hostile frame (10000 whole-screen moves, 130 KB) in cold frame memcpys",
                       {"DecodeData", [&] { many.Run(); }}, {}, cold, "copies", NoGoal());
        report.InUnits("one-move frame in cold frame memcpys", {"DecodeData", [&] { single.Run(); }}, {}, cold, "copies",
                       NoGoal());
    }
    return report.Finish();
}
