// Classic encoder's own scroll and move detection and lossless refresh at 1920 x 1080: their cost in frame copies, bytes and encode times of scrolling, dragging and animated sequences, frames until a still screen is exact.
//
// The detection's cost goes through bench/ratio.h (detection and a frame
// copy interleaved in each repetition). The sequence tables that follow time
// each encoder configuration on the same frame in turn, and give medians over
// the repetitions with their interquartile range.
#include "classic/CBlockCompare.h"
#include "classic/CEncode.h"
#include "classic/CScrollDetect.h"
#include "bench/ratio.h"
#include "tests/classic/encoder_scenes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kW = 1920, kH = 1080;

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Spread {
    double median = 0, p25 = 0, p75 = 0;
};
// Nearest-rank quantiles of a copy, so the caller's order of values survives the sort. With the
// seven repetitions main asks for, the indices are 0.25 * 6 + 0.5 = 2, 0.5 * 6 + 0.5 = 3 (3.5 cut)
// and 0.75 * 6 + 0.5 = 5. No values are interpolated.
Spread SpreadOf(std::vector<double> v) {
    Spread s;
    // Without this, size() - 1 would wrap around and at() would index far outside the vector; an
    // empty input gives three zeros.
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    auto at = [&](double f) { return v[static_cast<size_t>(f * double(v.size() - 1) + 0.5)]; };
    s.median = at(0.5), s.p25 = at(0.25), s.p75 = at(0.75);
    return s;
}

// ---- detection alone, against one copy of the frame ----

struct DetectCase {
    // More than a label: DetectionCost looks for "(found)" in it, and a name without that text
    // marks a case where no move is expected and a goal may apply.
    const char* name;
    scenes::Canvas before, after;
};

std::vector<DetectCase> DetectCases() {
    std::vector<DetectCase> cases;
    scenes::Canvas base(kW, kH);
    scenes::Wallpaper(base, 3);
    const scenes::TextView view{scenes::Rect{100, 60, 1000, 900}, 5, 0xFFFFFFFF, 0xFF000000, 0xFFA31515};
    view.Paint(base, 0);
    {
        DetectCase c{"every pixel changed, nothing moved", base, base};
        // Adds 3 to each of the three low bytes. The lowest byte differs for every pixel even
        // where the sum wraps, as with white, so no pixel stays as it was.
        for (uint32_t& p : c.after.px) p += 0x00030303;
        cases.push_back(c);
    }
    {
        DetectCase c{"full-screen animation", base, base};
        scenes::Plasma(c.before, scenes::Rect{0, 0, int(kW), int(kH)}, 1);
        scenes::Plasma(c.after, scenes::Rect{0, 0, int(kW), int(kH)}, 2);
        cases.push_back(c);
    }
    {
        DetectCase c{"video area 640 x 360", base, base};
        scenes::Plasma(c.before, scenes::Rect{1200, 600, 640, 360}, 1);
        scenes::Plasma(c.after, scenes::Rect{1200, 600, 640, 360}, 2);
        cases.push_back(c);
    }
    {
        DetectCase c{"one glyph typed", base, base};
        c.after.Fill(scenes::Rect{300, 300, 7, 12}, 0xFF000000);
        cases.push_back(c);
    }
    {
        DetectCase c{"full-screen terminal, one line (found)", scenes::Canvas(kW, kH), scenes::Canvas(kW, kH)};
        const scenes::TextView term{scenes::Rect{0, 0, int(kW), int(kH)}, 7};
        term.Paint(c.before, 0);
        term.Paint(c.after, scenes::kLineH);
        cases.push_back(c);
    }
    {
        DetectCase c{"text view, 120 rows (found)", base, base};
        // The base already holds this view painted at offset 0, so repainting it at 120 is enough
        // to make the scrolled frame.
        view.Paint(c.after, 120);
        cases.push_back(c);
    }
    {
        DetectCase c{"window dragged (found)", base, base};
        scenes::Window(c.before, scenes::Rect{400, 300, 600, 450}, 9);
        // The same window moved by 37 and -23 pixels. Neither is a multiple of the 32-pixel block
        // size, so the move cannot be seen by matching whole blocks at block positions.
        scenes::Window(c.after, scenes::Rect{437, 277, 600, 450}, 9);
        cases.push_back(c);
    }
    return cases;
}

// One frame copied after the cache was filled with other data (cold), or
// with both buffers in the cache (warm).
struct FrameCopy {
    // The size of b comes from a, so a must stay declared before it.
    std::vector<uint8_t> a = std::vector<uint8_t>(size_t{kW} * kH * 4, 3), b = std::vector<uint8_t>(a.size(), 1);
    std::vector<uint8_t> other = std::vector<uint8_t>(size_t{64} << 20, 5);
    // One write in every 64 bytes touches each cache line of that size: 1,048,576 writes over 64
    // MiB, about eight times the 8,294,400 bytes of a frame. It is kept apart from Run so that the
    // cold sides can pass it as a separate step.
    void Evict() {
        for (size_t i = 0; i < other.size(); i += 64) other[i]++;
    }
    void Run() {
        std::memcpy(b.data(), a.data(), a.size());
        // Nothing reads b, so without these two calls the compiler could drop the copy being
        // measured.
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
};

// The two frames of a case, their block map, and a detector that has the
// first frame's hashes.
struct Detection {
    std::vector<uint8_t> a, b, diff;
    std::vector<int16_t> map;
    uint32_t stride = 0;
    long changed = 0;
    CScrollDetect det;
    explicit Detection(const DetectCase& dc) {
        a = scenes::ToBytes(dc.before, 32, &stride);
        b = scenes::ToBytes(dc.after, 32, &stride);
        diff.assign(a.size(), 0);
        // One entry per 32 x 32 block with partial blocks rounded up: 60 columns by 34 rows, 2040
        // entries. The last row covers only 24 pixel rows.
        map.assign(size_t{(kW + 31) / 32} * ((kH + 31) / 32), 0);
        CBlockCompare cmp;
        BmpData ba{a.data(), stride, kW, kH, 32}, bb{b.data(), stride, kW, kH, 32}, bd{diff.data(), stride, kW, kH, 32};
        // The map's size is passed in bytes, 2 per entry, so 4080 here. The comparer and its three
        // bitmap descriptors end with the constructor; the map it filled is what Run needs later.
        cmp.SetDifference(&bd, map.data(), static_cast<uint32_t>(map.size() * 2));
        cmp.SetCurrent(&ba);
        cmp.SetCurrent(&bb);
        cmp.CompareBlocks();
        changed = std::count_if(map.begin(), map.end(), [](int16_t m) { return m != 0; });
        // The order matters: the first frame is hashed and committed before Run hashes the second
        // one against the block map. Run itself never commits, so it can be repeated on the same
        // pair of frames.
        det.Init(kW, kH, 32, stride);
        det.HashFrame(a.data());
        det.Commit();
    }
    // What the encoder runs for a changed frame when no move is reported.
    void Run() {
        det.HashChanged(b.data(), map.data(), nullptr);
        det.Find(a.data(), b.data(), map.data(), true);
        benchmark::DoNotOptimize(det.HasMove());
    }
};

void DetectionCost(zel::bench::Report& report) {
    using zel::bench::AtMost;
    using zel::bench::NoGoal;
    FrameCopy copy;
    const zel::bench::Side cold{"memcpy cold", [&] { copy.Run(); }, [&] { copy.Evict(); }};
    const zel::bench::Side warm{"memcpy warm", [&] { copy.Run(); }};
    // Each case is measured twice, against a cold and a warm copy. Detection and copy get the same
    // cache treatment within a comparison, so the ratio does not mix a cold side with a warm one.
    for (const DetectCase& dc : DetectCases()) {
        Detection d(dc);
        const std::string name = std::string(dc.name) + " (" + std::to_string(d.changed) + " blocks)";
        const bool nothing = std::strstr(dc.name, "(found)") == nullptr;
        // True when all 2040 blocks changed. Only such a case without an expected move has the 1.5
        // copies goal, and only cold; the 640 x 360 video area, for example, is reported without
        // one.
        const bool full = d.changed == long{(kW + 31) / 32} * ((kH + 31) / 32);
        report.InUnits("detection, " + name + ", in cold frame memcpys",
                       {"detection cold", [&] { d.Run(); }, [&] { copy.Evict(); }}, {}, cold, "copies",
                       nothing && full ? AtMost(1.5) : NoGoal());
        report.InUnits("detection, " + name + ", in warm frame memcpys", {"detection warm", [&] { d.Run(); }}, {},
                       warm, "copies", NoGoal());
    }
}

// ---- whole sequences through EncodeData ----

struct Config {
    const char* name;
    // The first two are set in the encoder when MakeEncoder builds it; hints is applied by
    // Sequences, which passes or withholds the rectangles at each call.
    bool detect, refresh, hints;
};
// The order is relied on: entry 0 is the base of the size ratios in Sequences, and StillScreen
// takes entry 3 for refresh without hints.
const Config kConfigs[] = {
    {"block comparison, no hints", false, false, false},
    {"block comparison, hints", false, false, true},
    {"detection only, no hints", true, false, false},
    {"detection + refresh, no hints", true, true, false},
    {"detection + refresh, hints", true, true, true},
};
constexpr int kConfigCount = sizeof(kConfigs) / sizeof(kConfigs[0]);

// The switches travel through environment variables: "0" turns a feature off and an unset variable
// leaves it on. They are in place during both construction and InitCodec and are removed
// afterwards, so one configuration does not leak into the next encoder. Values set by the user
// before the run are discarded too.
std::unique_ptr<CEncode> MakeEncoder(const Config& c) {
    auto set = [](const char* name, bool on) {
        if (on) unsetenv(name);
        else setenv(name, "0", 1);
    };
    set("ZEL_CLASSIC_DETECT_MOVES", c.detect);
    set("ZEL_CLASSIC_REFRESH", c.refresh);
    auto enc = std::make_unique<CEncode>();
    enc->InitCodec(kW, kH, 32);
    unsetenv("ZEL_CLASSIC_DETECT_MOVES");
    unsetenv("ZEL_CLASSIC_REFRESH");
    return enc;
}

void Sequences(int reps) {
    std::printf("\nSequences at 1920 x 1080, 32 bits, through EncodeData; configurations interleaved frame by frame;\n"
                "%d repetitions; bytes of the whole sequence; encode time per difference frame (the mean over the\n"
                "sequence) and of its slowest difference frame, each the median (IQR) over the repetitions\n", reps);
    const std::vector<scenes::Sequence> seqs = {scenes::Terminal(kW, kH), scenes::TwoAreas(kW, kH), scenes::Drag(kW, kH),
                                                scenes::InexactScroll(kW, kH), scenes::Animation(kW, kH),
                                                scenes::PageScroll(kW, kH)};
    // Room for a raw frame plus 1 MiB.
    std::vector<uint8_t> out(size_t{kW} * kH * 4 + (1 << 20));
    for (const scenes::Sequence& seq : seqs) {
        // All frames are painted and converted before the first encode, so that work stays out of
        // the times and every configuration and repetition gets the same pixels.
        std::vector<scenes::Step> steps;
        std::vector<std::vector<uint8_t>> pixels;
        uint32_t stride = 0;
        for (int i = 0; i < seq.frames; ++i) {
            steps.push_back(seq.frame(i));
            pixels.push_back(scenes::ToBytes(steps.back().picture, 32, &stride));
        }
        uint64_t bytes[kConfigCount] = {};
        std::vector<double> mean[kConfigCount], slowest[kConfigCount];
        for (int rep = 0; rep < reps; ++rep) {
            // Encoders carry state from frame to frame, so each repetition starts the sequence
            // with new ones.
            std::unique_ptr<CEncode> enc[kConfigCount];
            for (int c = 0; c < kConfigCount; ++c) enc[c] = MakeEncoder(kConfigs[c]);
            double sum[kConfigCount] = {}, worst[kConfigCount] = {};
            int diffFrames = 0;
            for (int i = 0; i < seq.frames; ++i) {
                // Key frames are left out of the times but their bytes still count in the totals.
                diffFrames += steps[size_t(i)].key ? 0 : 1;
                for (int k = 0; k < kConfigCount; ++k) {
                    // With five configurations, frame 0 of repetition 0 runs 0 1 2 3 4 and frame 1
                    // runs 1 2 3 4 0, so the cost of going first, with the frame's pixels not yet
                    // in the cache, is spread over all of them.
                    const int c = (k + i + rep) % kConfigCount;  // a different order every frame
                    BmpData bmp{pixels[size_t(i)].data(), stride, kW, kH, 32};
                    // Copied for each call, so nothing done to the rectangles by one encoder can
                    // reach the next configuration.
                    BmpRect d = steps[size_t(i)].hintDst, s = steps[size_t(i)].hintSrc;
                    const bool hint = kConfigs[c].hints && steps[size_t(i)].hasHint;
                    // In and out: the buffer's capacity before the call, the frame's byte count
                    // after it, so it must be set again each time.
                    uint32_t size = static_cast<uint32_t>(out.size());
                    const auto t0 = Clock::now();
                    enc[c]->EncodeData(&bmp, steps[size_t(i)].key, out.data(), &size, hint ? &d : nullptr,
                                       hint ? &s : nullptr, 50);
                    const double t = MsSince(t0);
                    if (!steps[size_t(i)].key) sum[c] += t, worst[c] = std::max(worst[c], t);
                    // The input is the same in each repetition, so the first one is enough for the
                    // byte totals.
                    if (rep == 0) bytes[c] += size;
                }
            }
            for (int c = 0; c < kConfigCount; ++c) {
                // The maximum keeps a sequence made of key frames alone from dividing by zero; its
                // mean is then 0.
                mean[c].push_back(sum[c] / std::max(diffFrames, 1));
                slowest[c].push_back(worst[c]);
            }
        }
        std::printf("\n%s (%d frames)\n", seq.name.c_str(), seq.frames);
        for (int c = 0; c < kConfigCount; ++c) {
            const Spread m = SpreadOf(mean[c]), w = SpreadOf(slowest[c]);
            std::printf("  %-32s %9llu bytes (%.3fx)   %6.2f ms (%.2f-%.2f) per frame, slowest %6.2f ms (%.2f-%.2f)\n",
                        kConfigs[c].name, static_cast<unsigned long long>(bytes[c]),
                        double(bytes[c]) / double(bytes[0]), m.median, m.p25, m.p75, w.median, w.p25, w.p75);
        }
    }
}

// ---- a still screen after a key frame ----

scenes::Canvas StillDesktop() {
    scenes::Canvas c(kW, kH, 0xFFE8ECF0);
    scenes::TextView(scenes::Rect{8, 8, int(kW) / 2 - 16, int(kH) / 2 - 16}, 3, 0xFFFFFFFF, 0xFF000000, 0xFFA31515)
        .Paint(c, 0);
    scenes::TextView(scenes::Rect{8, int(kH) / 2, int(kW) / 2 - 16, int(kH) / 2 - 8}, 4).Paint(c, 0);
    scenes::Window(c, scenes::Rect{int(kW) / 2 + 8, 8, int(kW) / 2 - 16, int(kH) / 3}, 8);
    for (int y = int(kH) / 3 + 24; y < int(kH) - 8; ++y)
        for (int x = int(kW) / 2 + 8; x < int(kW) - 8; ++x) {
            // Grain of 0 to 8 computed from the pixel's position. The channels peak at 199 + 8,
            // 178 + 8 and 90 + 63 + 8, all below 256, so none spills into its neighbour when
            // shifted together.
            const uint32_t g = scenes::Mix(uint32_t(x), uint32_t(y)) % 9;
            c.At(x, y) = 0xFF000000u | (uint32_t(x * 200 / int(kW)) + g) << 16 | (uint32_t(y * 180 / int(kH)) + g) << 8 |
                         (90 + uint32_t(x + y) % 64 + g);
        }
    return c;
}

void StillScreen() {
    std::printf("\nA still 1920 x 1080 screen after a JPEG key frame (text, a terminal, a window and a photo-like\n"
                "half): refresh frames until nothing is left to send\n");
    const scenes::Canvas pic = StillDesktop();
    uint32_t stride = 0;
    std::vector<uint8_t> px = scenes::ToBytes(pic, 32, &stride);
    std::vector<uint8_t> out(size_t{kW} * kH * 4 + (1 << 20));
    auto enc = MakeEncoder(kConfigs[3]);
    BmpData bmp{px.data(), stride, kW, kH, 32};
    uint32_t size = static_cast<uint32_t>(out.size());
    // The second argument asks for a key frame; the loop below passes 0 with the same bitmap, so
    // whatever it still sends is refresh.
    enc->EncodeData(&bmp, 1, out.data(), &size, nullptr, nullptr, 50);
    std::printf("  key frame %u bytes; budget %u bytes per frame\n", size, enc->m_dwRefreshBudget);
    uint64_t total = 0;
    std::vector<double> ms;
    int frames = 0;
    for (; frames < 100; ++frames) {
        size = static_cast<uint32_t>(out.size());
        const auto t0 = Clock::now();
        const int32_t ret = enc->EncodeData(&bmp, 0, out.data(), &size, nullptr, nullptr, 50);
        ms.push_back(MsSince(t0));
        // Leaves before the counter moves on: frames then holds the number of refresh frames sent,
        // while ms.back() is the time of this last call that found nothing to send.
        if (ret == CDC_ERR_NO_CHANGE) break;
        total += size;
        std::printf("  frame %d: %u bytes, %.1f ms\n", frames + 1, size, ms.back());
    }
    std::printf("  exact after %d frames, %llu bytes in all; the frame after: no change, %.2f ms\n", frames,
                static_cast<unsigned long long>(total), ms.back());
}

} // namespace

int main(int argc, char** argv) {
    // --figures: the detection's figures alone (what scripts/bench collects);
    // every other option is the reporter's.
    bool tables = true, list = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        // Taken out of the list because the reporter is handed the rest. Index 0, the program
        // name, is never examined.
        if (i > 0 && std::strcmp(argv[i], "--figures") == 0) {
            tables = false;
            continue;
        }
        // Noted here but still passed on, since the reporter handles it; this program only needs
        // to know that the tables must be skipped.
        list |= i > 0 && std::strcmp(argv[i], "--list") == 0;
        args.push_back(argv[i]);
    }
    zel::bench::Report report("classic_scroll", static_cast<int>(args.size()), args.data());
    DetectionCost(report);
    const int ret = report.Finish();
    // The long tables follow only a full run that met its goals; a failed result is returned at
    // once as the exit code.
    if (ret != 0 || list || !tables) return ret;
    Sequences(7);
    StillScreen();
    return 0;
}
