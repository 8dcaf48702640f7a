// Measurements, not checks (disabled by default): H.265 against H.264 at equal PSNR, and what the player rectangle does.
//
//   build/rel/tests/h265_tests --gtest_also_run_disabled_tests --gtest_filter='Measure.*'
//
// Both families code the same synthetic 1920 x 1080 desktops; the pictures a
// viewer gets (CreateAsDecoder) are compared with the source, PSNR of the
// BT.601 luma with the squared errors pooled over the sequence.
#include "api/ascodec.h"
#include "platform/ikp264e.h"
#include "tests/h265/layer_support.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if ZEL_WITH_X265

namespace {

using zel::test::ScopedEnv;
using zel::test::ScreenContent;

// Each sequence has 30 frames: the first screen and 29 steps.
constexpr int kW = 1920, kH = 1080, kFrames = 30;

struct Sequence {
    const char* name;
    std::vector<ScreenContent::Activity> steps;  // one per frame after the first
};

// The order counts: DISABLED_PlayerRectangleHint takes the video sequence by its index 2, and the
// median in the other test expects four entries.
std::vector<Sequence> Sequences() {
    using A = ScreenContent::Activity;
    std::vector<Sequence> s = {{"typing", {}}, {"scrolling", {}}, {"video", {}}, {"mixed", {}}};
    for (int i = 1; i < kFrames; ++i) {
        // A caret step at 3, 6, ... 27 makes 9 of the 29; the other 20 are typing.
        s[0].steps.push_back(i % 3 == 0 ? A::kCaret : A::kTyping);
        s[1].steps.push_back(A::kScrolling);
        // Scrolling at steps 6, 12, 18 and 24 only; the other 25 are video.
        s[2].steps.push_back(i % 6 == 0 ? A::kScrolling : A::kVideo);
        // A cycle of four from step 1: typing, video, caret, scrolling.
        s[3].steps.push_back(i % 4 == 0 ? A::kScrolling : i % 4 == 1 ? A::kTyping : i % 4 == 2 ? A::kVideo : A::kCaret);
    }
    return s;
}

// Squared luma errors, pooled.
struct Pool {
    double sum = 0;
    size_t n = 0;
    // Both pictures are packed rows of w pixels at 4 bytes each. The area's right and bottom edges
    // are exclusive, so {0, 0, w, h} covers the whole picture.
    void Add(const uint8_t* a, const uint8_t* b, int w, int h, zel::test::Area area) {
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x) {
                const double d = zel::test::Luma(a + (size_t(y) * w + x) * 4) - zel::test::Luma(b + (size_t(y) * w + x) * 4);
                sum += d * d;
                ++n;
            }
        (void)h;
    }
    // Pictures without any difference would divide by zero and get 99 dB instead; an empty pool
    // does too. Otherwise a mean squared error of 6.5025 gives 10 * log10(65025 / 6.5025) = 40 dB.
    // Since the errors are pooled first, one bad frame weighs more than it would in a mean of
    // per-frame PSNRs.
    double Psnr() const { return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sum); }
};

struct Point {
    double bytes = 0;
    double psnr = 0;
};

// ---- the two families' encoder layers, at a quality of our choosing ----

std::vector<uint8_t> Packet(const uint8_t* p, size_t n) {
    std::vector<uint8_t> out(n + 5);
    out[0] = 0x20;
    // The length is written lowest byte first: 1000 is 0x3E8 and becomes E8 03 00 00.
    for (int k = 0; k < 4; ++k) out[size_t(1 + k)] = uint8_t(n >> (8 * k));
    // With n at 0 the source pointer may be null, which memcpy does not allow even for no bytes.
    if (n) std::memcpy(out.data() + 5, p, n);
    return out;
}

struct H264Collect {
    std::vector<uint8_t> units;
};
void* Malloc264(uint64_t, uint32_t n) { return std::malloc(n); }
void Free264(uint64_t, void* p) { std::free(p); }
// The channel number is the address of an H264Collect, set in EncodeH264. Units are appended, so
// several calls for one picture end up in one stream.
void Stream264(uint64_t channel, int32_t, const IKP264E_NAL* nal) {
    auto* c = reinterpret_cast<H264Collect*>(static_cast<uintptr_t>(channel));
    if (nal && nal->iNalSize > 0) c->units.insert(c->units.end(), nal->pucNal, nal->pucNal + nal->iNalSize);
}

// The H.264 family's settings (those of CEncode264) at another bit rate.
std::vector<std::vector<uint8_t>> EncodeH264(const std::vector<std::vector<uint8_t>>& frames, int kbps) {
    H264Collect collect;
    IKP264E_CreateParam cp{};
    // The encoder hands this number back to Stream264, which turns it into the pointer again.
    // `collect` therefore has to outlive the handle, which is deleted before this function
    // returns.
    cp.uiChannelID = reinterpret_cast<uintptr_t>(&collect);
    cp.iWidth = kW;
    cp.iHeight = kH;
    cp.iRefNum = 1;
    cp.pfMalloc = Malloc264;
    cp.pfFree = Free264;
    cp.pfStream = Stream264;
    cp.iThreadNum = 1;
    cp.iShortTermRefFrmCnt = 1;
    void* h = nullptr;
    std::vector<std::vector<uint8_t>> packets;
    if (IKP264E_Create(&h, &cp) != 0) return packets;
    IKP264E_ControlParam c{};
    c.iQuality = 2;
    c.iImgWidth = kW;
    c.iImgHeight = kH;
    c.iImgStride = kW;
    c.iBitRate = kbps;
    // Keeps the peak in the proportion 3000 to 700: 350 gives 1500 and 1400 gives 6000.
    // Multiplying first avoids the loss of an integer division.
    c.iMaxBitRate = kbps * 3000 / 700;
    c.fFrameRate = 5.0f;
    c.iBitsVaryPercent = 100;
    c.iSpatialLayerNum = 1;
    c.iTemporalLayerNum = 1;
    c.iNumRefFrame = 1;
    c.fPeakRatio = 7.0f;
    c.iRCMode = 1;
    c.iMinQp = 24;
    c.iMaxQp = 36;
    c.bEnableSceneChange = 1;
    c.iReserved1 = 20;
    IKP264E_Control(h, IKP264E_CTRL_SET_PARAM, &c);
    std::vector<uint8_t> yuv(size_t(kW) * kH * 3 / 2);
    for (size_t i = 0; i < frames.size(); ++i) {
        // `yuv` is reused for every frame; the plane pointers below follow the I420 order of Y, U,
        // V without padding.
        zel_colorspace_convert_to_i420(ZEL_CS_FORMAT_BGRX32, frames[i].data(), yuv.data(), kW, kH, kW, kW);
        IKP264E_InPic in{};
        in.pucY = yuv.data();
        in.pucU = yuv.data() + kW * kH;
        in.pucV = yuv.data() + kW * kH * 5 / 4;
        // 1 for the first picture and 0 for the rest.
        in.uiType = i == 0;
        IKP264E_OutParam out{};
        // Emptied before each call, or a packet would repeat the units of all earlier pictures.
        collect.units.clear();
        IKP264E_Encode(h, &in, &out);
        // One packet for each frame, also when no units came, because Score pairs packets and
        // frames by index.
        packets.push_back(Packet(collect.units.data(), collect.units.size()));
    }
    IKP264E_Delete(h);
    return packets;
}

// The H.265 family's settings (those of CEncode265Scc) at another quality.
std::vector<std::vector<uint8_t>> EncodeH265(const std::vector<std::vector<uint8_t>>& frames, int quality) {
    H265E_CREATE_PARAM p = zel::test::CreateRecord(kW, kH);
    H265E_HANDLE h = H265E_Create(&p);
    H265E_CONTROL_PARAM c = zel::test::ControlRecord(kW, kH);
    c.iInitQp = quality;
    // Leaves the rate control at least 5 steps above the chosen quality: 23, 26 and 29 keep the
    // limit of 34, and 32 raises it to 37.
    c.iMaxQp = std::max(34, quality + 5);
    std::vector<std::vector<uint8_t>> packets;
    if (h == nullptr || H265E_Control(h, H265E_CTRL_SET_PARAM, &c, nullptr) != H265E_OK) return packets;
    std::vector<uint8_t> yuv(size_t(kW) * kH * 3 / 2);
    for (size_t i = 0; i < frames.size(); ++i) {
        zel_colorspace_convert_to_i420(ZEL_CS_FORMAT_BGRX32, frames[i].data(), yuv.data(), kW, kH, kW, kW);
        H265E_INPUT in{};
        in.eInputFormat = 1;
        in.iStride[0] = kW;
        in.iStride[1] = in.iStride[2] = kW / 2;
        in.pucPlane[0] = yuv.data();
        in.pucPlane[1] = yuv.data() + kW * kH;
        in.pucPlane[2] = yuv.data() + kW * kH * 5 / 4;
        in.iPlayerWindowsIdx[0] = -1;
        H265E_OUTPUT out{};
        H265E_Process(h, &in, &out);
        // An empty vector holds the place of a picture without output, so later packets keep the
        // index of their frame.
        packets.push_back(out.uiStreamLen ? Packet(out.pucStream, out.uiStreamLen) : std::vector<uint8_t>());
    }
    H265E_Delete(h);
    return packets;
}

// Decodes through the public decoder; a frame without a packet keeps the
// viewer's picture, as a host does.
Point Score(uint32_t type, const std::vector<std::vector<uint8_t>>& frames,
            const std::vector<std::vector<uint8_t>>& packets, std::vector<double>* areaPsnr = nullptr,
            const std::vector<zel::test::Area>& areas = {}) {
    Point pt;
    IDecode* dec = CreateAsDecoder(type);
    dec->InitDecode(kW, kH, kW, kH, 32);
    // Kept across the whole sequence: the decoder draws into it, and a frame without a packet
    // leaves it as it was. It starts as zeros.
    std::vector<uint8_t> view(size_t(kW) * kH * 4);
    BmpData bmp{view.data(), kW * 4, kW, kH, 32};
    Pool all;
    std::vector<Pool> parts(areas.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i < packets.size() && !packets[i].empty()) {
            dec->DecodeData(packets[i].data(), uint32_t(packets[i].size()), &bmp);
            // Counts the whole packet, its five-byte header included, for both families.
            pt.bytes += double(packets[i].size());
        }
        // Also done for a frame without a packet: the old picture is then measured against the new
        // source, so a skipped change costs PSNR.
        all.Add(frames[i].data(), view.data(), kW, kH, {0, 0, kW, kH});
        for (size_t a = 0; a < areas.size(); ++a) parts[a].Add(frames[i].data(), view.data(), kW, kH, areas[a]);
    }
    DestroyAsDecoder(dec);
    pt.psnr = all.Psnr();
    // Appended in the order of `areas`, behind whatever the vector already holds.
    if (areaPsnr)
        for (const auto& p : parts) areaPsnr->push_back(p.Psnr());
    return pt;
}

// Bjøntegaard-style rate difference of b against a: the mean log-rate gap over
// the PSNR range both cover, with the curves interpolated linearly.
double RateDifference(std::vector<Point> a, std::vector<Point> b) {
    // logRate walks each curve upwards in PSNR, so both are sorted first. They are copies; the
    // caller's order stays. Neither may be empty, since front() and back() are read.
    auto byPsnr = [](const Point& x, const Point& y) { return x.psnr < y.psnr; };
    std::sort(a.begin(), a.end(), byPsnr);
    std::sort(b.begin(), b.end(), byPsnr);
    // Curves from 30 to 40 dB and from 32 to 43 dB are compared from 32 to 40 dB only, so nothing
    // is extrapolated.
    const double lo = std::max(a.front().psnr, b.front().psnr), hi = std::min(a.back().psnr, b.back().psnr);
    // Without a shared range there is no rate to compare, and the result is not a number.
    if (hi <= lo) return std::nan("");
    auto logRate = [](const std::vector<Point>& c, double q) {
        for (size_t i = 1; i < c.size(); ++i)
            if (q <= c[i].psnr) {
                // The share of the way between two neighbouring points. With 100000 bytes at 36 dB
                // and 1000000 at 40 dB, q = 38 gives t = 0.5 and a log rate of 5.5. The lower
                // bound of 1e-9 prevents a division by zero when both points have the same PSNR.
                const double t = (q - c[i - 1].psnr) / std::max(1e-9, c[i].psnr - c[i - 1].psnr);
                return std::log10(c[i - 1].bytes) + t * (std::log10(c[i].bytes) - std::log10(c[i - 1].bytes));
            }
        // Reached when rounding puts q just above the last point.
        return std::log10(c.back().bytes);
    };
    double sum = 0;
    const int steps = 200;
    // Both ends are sampled, which makes 201 values; hence the division by steps + 1 below.
    for (int k = 0; k <= steps; ++k) {
        const double q = lo + (hi - lo) * k / steps;
        sum += logRate(b, q) - logRate(a, q);
    }
    // Turns the mean log gap back into a ratio: a gap of -0.301 gives 0.5 - 1 = -0.5, half the
    // bytes for b, and a gap of 0.301 gives +1, twice the bytes.
    return std::pow(10.0, sum / (steps + 1)) - 1.0;
}

std::vector<std::vector<uint8_t>> Render(const Sequence& s, uint32_t seed) {
    ScreenContent screen(kW, kH, seed);
    // The screen before any step is frame 0, so there is one frame more than there are steps.
    std::vector<std::vector<uint8_t>> frames = {screen.pixels()};
    for (const auto a : s.steps) {
        screen.Step(a);
        frames.push_back(screen.pixels());
    }
    return frames;
}

// Codes through the public encoder at its own settings, unlike EncodeH264 and EncodeH265, where
// the caller picks the rate or quality.
std::vector<std::vector<uint8_t>> EncodePublic(uint32_t type, const std::vector<std::vector<uint8_t>>& frames) {
    IEncode* enc = CreateAsEncoder(type);
    enc->InitCodec(kW, kH, 32);
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> out(size_t(kW) * kH * 4);
    for (size_t i = 0; i < frames.size(); ++i) {
        BmpData bmp{const_cast<uint8_t*>(frames[i].data()), kW * 4, kW, kH, 32};
        // Goes in as the room in `out` and comes back as the packet's length, so it is set anew
        // for each frame.
        uint32_t size = uint32_t(out.size());
        const int32_t r = enc->EncodeData(&bmp, i == 0, out.data(), &size, nullptr, nullptr, 80);
        // Any result but CDC_OK becomes an empty packet, which Score treats as a frame that sent
        // nothing.
        packets.push_back(r == CDC_OK ? std::vector<uint8_t>(out.begin(), out.begin() + size) : std::vector<uint8_t>());
    }
    DestroyAsEncoder(enc);
    return packets;
}

TEST(Measure, DISABLED_H265AgainstH264AtEqualPsnr) {
    // Without a display or a rectangle in the environment no player window is found, so the
    // figures do not depend on the desktop the test runs on.
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv player("ZEL_PLAYER_RECT", nullptr);
    // Entries of equal index only share a printed line; they need not match in PSNR.
    // RateDifference compares the two curves as a whole.
    const int rates[] = {350, 700, 1400, 2800};   // H.264 kbit/s at 5 pictures a second
    const int qualities[] = {23, 26, 29, 32};     // H.265 quality (CRF)
    std::printf("%-10s %-8s %10s %8s   %-8s %10s %8s\n", "sequence", "h264", "bytes", "PSNR-Y", "h265", "bytes",
                "PSNR-Y");
    std::vector<double> differences;
    for (const Sequence& s : Sequences()) {
        const auto frames = Render(s, 1);
        std::vector<Point> h264, h265;
        for (int k = 0; k < 4; ++k) {
            h264.push_back(Score(CDC_VER_H264, frames, EncodeH264(frames, rates[k])));
            h265.push_back(Score(CDC_VER_SCC, frames, EncodeH265(frames, qualities[k])));
            std::printf("%-10s %4d kb/s %10.0f %8.2f   CRF %2d   %10.0f %8.2f\n", s.name, rates[k], h264.back().bytes,
                        h264.back().psnr, qualities[k], h265.back().bytes, h265.back().psnr);
        }
        // One point for each family at its built-in settings. It is printed beside the curves and
        // takes no part in `diff`.
        const Point d264 = Score(CDC_VER_H264, frames, EncodePublic(CDC_VER_H264, frames));
        const Point d265 = Score(CDC_VER_SCC, frames, EncodePublic(CDC_VER_SCC, frames));
        const double diff = RateDifference(h264, h265);
        differences.push_back(diff);
        std::printf("%-10s as built: h264 %.0f bytes %.2f dB, h265 %.0f bytes %.2f dB; h265 bytes at equal PSNR: %+.1f %%\n",
                    s.name, d264.bytes, d264.psnr, d265.bytes, d265.psnr, 100 * diff);
    }
    std::sort(differences.begin(), differences.end());
    // With four sorted values the median is the mean of the middle two, entries 1 and 2.
    std::printf("h265 against h264 at equal PSNR over %zu sequences: median %+.1f %% [%+.1f, %+.1f]\n",
                differences.size(), 100 * (differences[1] + differences[2]) / 2, 100 * differences.front(),
                100 * differences.back());
}

TEST(Measure, DISABLED_PlayerRectangleHint) {
    ScopedEnv display("DISPLAY", nullptr);
    const Sequence video = Sequences()[2];
    std::printf("%-5s %-5s %10s %10s %10s %10s %10s\n", "seed", "hint", "bytes", "P bytes", "text dB", "video dB",
                "all dB");
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        const auto frames = Render(video, seed);
        // Built from the seed that Render used, to ask where the editor and video areas of these
        // frames lie.
        const ScreenContent layout(kW, kH, seed);
        const zel::test::Area text = layout.editor(), v = layout.video();
        for (int hint = 0; hint < 2; ++hint) {
            // The form ParsePlayerRect reads: left, top, right, bottom, separated by commas.
            const std::string rect = std::to_string(v.left) + "," + std::to_string(v.top) + "," +
                                     std::to_string(v.right) + "," + std::to_string(v.bottom);
            // Set before EncodePublic creates its encoder. In the pass without the hint the
            // variable is removed, so a value from outside cannot turn that pass into a hinted
            // one.
            ScopedEnv player("ZEL_PLAYER_RECT", hint ? rect.c_str() : nullptr);
            const auto packets = EncodePublic(CDC_VER_SCC, frames);
            std::vector<double> areas;
            const Point pt = Score(CDC_VER_SCC, frames, packets, &areas, {text, v});
            // "P bytes" leaves out the first packet, the key frame, so that its size does not hide
            // what the hint does to the later pictures.
            std::printf("%-5u %-5s %10.0f %10.0f %10.2f %10.2f %10.2f\n", seed, hint ? "yes" : "no", pt.bytes,
                        pt.bytes - double(packets[0].size()), areas[0], areas[1], pt.psnr);
        }
    }
}

} // namespace

#endif // ZEL_WITH_X265
