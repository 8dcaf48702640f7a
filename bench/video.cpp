// H.264 and H.265 family speed at 1920 x 1080: EncodeData and DecodeData beside the raw codec libraries on the same pictures, with our share printed.
//
// Each iteration times, on the same picture and in alternating order, our
// call and the peer's steps: for encoding the I420 conversion and the raw
// library's encode with the same settings (OpenH264's EncodeFrame, x265's
// x265_encoder_encode; the streams are checked to be equal); for decoding the
// raw library's decode (OpenH264's DecodeFrameNoDelay, libde265's push and
// decode) and the I420-to-RGB conversion. What is left of our call is our own
// work: the bitmap copy, the stream assembly and packet, the skip check of
// the H.265 layer, the unit check and plane copy, and the copy to the caller.
#include "api/ascodec.h"
#include "colour/zel_colorspace.h"
#include "platform/h264/ikp264e_settings.h"
#include "video/CEncode264.h"

#include <benchmark/benchmark.h>
#include <libde265/de265.h>
#include <wels/codec_api.h>
#if ZEL_WITH_X265
#include "platform/h265/h265e_settings.h"
#include "video/CEncode265Scc.h"
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Draws repeatable desktop sequences, runs them through the product codec and the raw library
// inside one benchmark iteration, and reports how much of the product's time the library does not
// explain. Content renders and caches the pictures; the BM_ functions feed them to both sides and
// time each with a steady clock. Totals sums the times of one repetition and files the result
// under the benchmark's name in Shares, which PrintShares reads once the benchmarks have run.
// Codecs carry state from picture to picture, so both sides are created anew for a repetition and
// must see the same pictures in the same order.
constexpr uint32_t kW = 1920, kH = 1080, kStride = kW * 4;
// The benchmarks index pictures with index % kPictures, so after picture 23 the content jumps back
// to picture 0 while the codecs keep their state.
constexpr int kPictures = 24;

// ---- content ----

// What changes from one picture to the next.
enum Case { kTyping, kScrolling, kVideo };
const char* CaseName(int c) { return c == kTyping ? "typing" : c == kScrolling ? "scrolling" : "video"; }

// Text and photo come from a generator with a fixed seed and stay unchanged after construction.
// Render repaints the whole buffer, so a picture depends on the case and t alone, not on what was
// rendered before.
class Desktop {
public:
    explicit Desktop(Case what) : case_(what), px_(size_t{kStride} * kH), rng_(7) {
        for (auto& line : text_) {
            line.resize(300);
            // About one glyph in seven is 0, which Text treats as a blank; the others are 1 to 250
            // and serve as bit patterns.
            for (auto& g : line) g = static_cast<uint8_t>(rng_() % 7 == 0 ? 0 : 1 + rng_() % 250);
        }
        photo_.resize(size_t{640} * 400 * 4);
        for (uint32_t y = 0; y < 400; ++y)
            for (uint32_t x = 0; x < 640; ++x) {
                const int n = static_cast<int>(rng_() % 17);
                // Packed as 0xAARRGGBB, which lies in memory as B, G, R, 255 on a little-endian
                // machine. At x = 320 with n = 8, red is 60 + 75 + 8 = 143. The clamp keeps a
                // channel within its 8 bits, so it cannot spill into its neighbour if the
                // constants change.
                const uint32_t v = 0xFF000000u | uint32_t(std::clamp(60 + int(x) * 150 / 640 + n, 0, 255)) << 16 |
                                   uint32_t(std::clamp(90 + int(y) * 120 / 400 + n, 0, 255)) << 8 |
                                   uint32_t(std::clamp(140 + int((x * y) % 80) + n, 0, 255));
                std::memcpy(&photo_[(size_t{y} * 640 + x) * 4], &v, 4);
            }
    }
    // Picture t: a few characters typed, the full-height text scrolled by a
    // line, or the video area playing.
    BmpData Render(int t) {
        // The layers below are painted back to front, so their order matters: the video has to
        // follow the sheet and photo it covers, and the task bar hides the photo's last 38 rows.
        Fill(0, 0, kW, kH, 0xFF3A6EA5u);
        // Full-height small-font text on the left, a line being typed at the bottom.
        Fill(0, 0, 960, kH - 40, 0xFFFFFFFFu);
        // The block holds 1032 / 11 = 93 rows of 952 / 6 = 158 columns. Typing grows the last row
        // from 40 glyphs at t = 0 to 109 at t = 23; the 300 of the other cases is cut to 158, a
        // full row.
        Text(4, 4, 952, kH - 48, case_ == kScrolling ? t : 0, case_ == kTyping ? 40 + t * 3 : 300, false);
        // Syntax-coloured code on the right.
        Fill(964, 0, 956, 420, 0xFF1E1E1Eu);
        Text(968, 4, 948, 412, 17, 300, true);
        // A spreadsheet grid with numbers.
        Fill(964, 424, 956, 250, 0xFFFFFFFFu);
        for (uint32_t y = 424; y < 674; y += 18) Fill(964, y, 956, 1, 0xFFD0D0D0u);
        for (uint32_t x = 964; x < 1920; x += 80) Fill(x, 424, 1, 250, 0xFFD0D0D0u);
        Text(968, 428, 948, 242, 40, 300, false);
        // A photo, or a playing video area over it.
        for (uint32_t y = 0; y < 400; ++y)
            std::memcpy(&px_[size_t{678 + y} * kStride + 1100 * 4], &photo_[size_t{y} * 640 * 4], 640 * 4);
        // Covers rows 440 to 979, so the top of the sheet and a strip of the photo stay visible
        // and still.
        if (case_ == kVideo) Video(960, 440, 960, 540, t);
        Fill(0, kH - 40, kW, 40, 0xFF202020u);  // task bar
        // The result points into px_, which the next Render overwrites; a caller that keeps the
        // picture must copy it first.
        return BmpData{px_.data(), kStride, kW, kH, 32};
    }

private:
    // Clips at the right and bottom edges. The coordinates are unsigned, so a rectangle cannot
    // start left of or above the picture.
    void Fill(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t v) {
        for (uint32_t y = y0; y < y0 + h && y < kH; ++y)
            for (uint32_t x = x0; x < x0 + w && x < kW; ++x) std::memcpy(&px_[size_t{y} * kStride + x * 4], &v, 4);
    }
    // 6 x 10 cells; `first` is the first line shown, `typed` glyphs of the last.
    void Text(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, int first, int typed, bool code) {
        const uint32_t colours[4] = {code ? 0xFFD4D4D4u : 0xFF1E1E1Eu, 0xFF569CD6u, 0xFF6A9955u, 0xFFCE9178u};
        // Partial rows and columns are dropped, so a height of 412 gives 37 rows. That division is
        // what keeps glyphs inside the rectangle: pixels are written below without clipping, and
        // the rectangle itself must lie within the picture.
        const uint32_t rows = h / 11, cols = w / 6;
        for (uint32_t r = 0; r < rows; ++r) {
            // Raising first by one moves the text up by one row, 11 pixels. The index wraps after
            // the 400 stored lines; first must not be negative, since the sum is unsigned.
            const auto& line = text_[(first + r) % text_.size()];
            const uint32_t shown = r + 1 == rows ? std::min<uint32_t>(uint32_t(typed), cols) : cols;
            for (uint32_t c = 0; c < shown; ++c) {
                const uint8_t g = line[c % line.size()];
                if (g == 0) continue;
                // The colour changes every 7 columns and belongs to the row on screen, not to the
                // stored line, so a scrolled line also changes its colours.
                const uint32_t colour = colours[(r + c / 7) % 4];
                // A pixel is set when bit (gx + gy) % 8 of the glyph is set and it lies on every
                // fourth row or on an even column. Glyph 1 gives the four pixels (0,0), (4,4),
                // (2,6) and (0,8). Painting 5 x 9 of a 6 x 11 pitch leaves the gaps between
                // characters and lines.
                for (uint32_t gy = 0; gy < 9; ++gy)
                    for (uint32_t gx = 0; gx < 5; ++gx)
                        if (((g >> ((gx + gy) % 8)) & 1) && (gy % 4 == 0 || gx % 2 == 0))
                            std::memcpy(&px_[size_t{y0 + r * 11 + gy} * kStride + (x0 + c * 6 + gx) * 4], &colour, 4);
            }
        }
    }
    void Video(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, int t) {
        // Seeding with t gives picture t the same grain in any run, while neighbouring pictures
        // get different grain.
        std::mt19937 grain(static_cast<uint32_t>(t));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // From one picture to the next the pattern moves 0.4 * 37 = 14.8 pixels left and
                // 0.25 * 29 = 7.25 pixels down, so the motion falls between whole pixels.
                const double fx = x / 37.0 + t * 0.4, fy = y / 29.0 - t * 0.25;
                const int n = static_cast<int>(grain() % 10);
                const auto c = [&](double p) {
                    // The wave spans 18 to 238 and the grain adds at most 9, so values stay
                    // between 18 and 247. The argument p shifts the phase to give the three
                    // channels different waves.
                    return uint32_t(std::clamp(128 + 110 * std::sin(fx + p) * std::cos(fy - p) + n, 0.0, 255.0));
                };
                const uint32_t v = 0xFF000000u | c(0) << 16 | c(2) << 8 | c(4);
                std::memcpy(&px_[size_t{y0 + y} * kStride + (x0 + x) * 4], &v, 4);
            }
    }

    Case case_;
    std::vector<uint8_t> px_, photo_;
    std::mt19937 rng_;
    // The 400 empty lines exist before the constructor's body runs, which then sizes and fills
    // them.
    std::vector<std::vector<uint8_t>> text_ = std::vector<std::vector<uint8_t>>(400);
};

struct Pictures {
    std::vector<std::vector<uint8_t>> frames;
};
// Draws a case on first use and keeps it for later repetitions and for the decode benchmarks.
// References stay valid when another case is added, because a std::map does not move its elements.
// One case takes 24 * 8,294,400 bytes, about 199 MB.
const Pictures& Content(Case what) {
    static std::map<int, Pictures> cache;
    Pictures& p = cache[what];
    if (p.frames.empty()) {
        Desktop d(what);
        for (int t = 0; t < kPictures; ++t) {
            const BmpData b = d.Render(t);
            // Copied at once, because b points into the buffer that the next Render reuses.
            p.frames.emplace_back(b.pData, b.pData + size_t{kStride} * kH);
        }
    }
    return p;
}

// ---- the raw peer: OpenH264 with our layer's settings ----

ISVCEncoder* RawEncoder() {
    ISVCEncoder* e = nullptr;
    WelsCreateSVCEncoder(&e);
    int quiet = WELS_LOG_QUIET;
    e->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    IKP264E_CreateParam create;
    IKP264E_ControlParam control;
    // The settings come from the product encoder's own function, so a change there reaches the
    // peer too; without equal settings the stream comparison in BM_Encode would fail.
    CEncode264::Records(kW, kH, &create, &control);
    SEncParamExt p;
    // The defaults go in first and FillWelsParams then overrides its part of them; the other way
    // round the defaults would erase our settings.
    e->GetDefaultParams(&p);
    FillWelsParams(create, control, &p);
    e->InitializeExt(&p);
    int format = videoFormatI420, vary = control.iBitsVaryPercent;
    // These two options follow InitializeExt because OpenH264 accepts them on an initialised
    // encoder. The caller owns the result and must uninitialise and destroy it.
    e->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    e->SetOption(ENCODER_OPTION_BITS_VARY_PERCENTAGE, &vary);
    return e;
}

// Encodes one I420 picture and returns its bitstream as one block, to be compared with our packet.
// The index must keep rising across passes over the sequence, as the timestamp is made from it.
std::vector<uint8_t> RawEncode(ISVCEncoder* e, uint8_t* yuv, int64_t index) {
    SSourcePicture pic{};
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = kW;
    pic.iPicHeight = kH;
    pic.iStride[0] = kW;
    pic.iStride[1] = pic.iStride[2] = kW / 2;
    pic.pData[0] = yuv;
    // Planes lie back to back: U starts after 1920 * 1080 = 2,073,600 luma bytes, and V a quarter
    // of that further on, at 2,592,000.
    pic.pData[1] = yuv + kW * kH;
    pic.pData[2] = yuv + kW * kH * 5 / 4;
    pic.uiTimeStamp = index * 200;
    SFrameBSInfo info;
    std::memset(&info, 0, sizeof info);
    e->EncodeFrame(&pic, &info);
    std::vector<uint8_t> out;
    for (int i = 0; i < info.iLayerNum; ++i) {
        const auto& layer = info.sLayerInfo[i];
        size_t n = 0;
        // The NAL units of a layer follow each other in pBsBuf, so their summed lengths give the
        // bytes to copy. With no layers the result is empty.
        for (int k = 0; k < layer.iNalCount; ++k) n += static_cast<size_t>(layer.pNalLengthInByte[k]);
        out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + n);
    }
    return out;
}

// ---- what each repetition found ----

struct Share {
    std::vector<double> own, ours, peer, part2;  // per repetition: share of own work, ms per picture
    const char* peerName = "OpenH264";
};
// Keyed by benchmark name, so the repetitions of one benchmark gather in one entry, and the table
// comes out in alphabetical order rather than in the order run.
std::map<std::string, Share>& Shares() {
    static std::map<std::string, Share> s;
    return s;
}

using Clock = std::chrono::steady_clock;
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One repetition's times, per call of each side: our call, the peer's codec
// step and the peer's conversion.
struct Totals {
    // A benchmark function creates a new Totals on each run, so the sums cover one repetition.
    double ours = 0, raw = 0, conv = 0;
    int64_t n = 0;
    void Add(benchmark::State& state, Clock::duration o, Clock::duration r, Clock::duration c) {
        // Google Benchmark is told the time of our call alone, in seconds; the peer's times reach
        // the output through the counters and the table.
        state.SetIterationTime(std::chrono::duration<double>(o).count());
        ours += Ms(o), raw += Ms(r), conv += Ms(c);
        ++n;
    }
    // Our own work's share goes to the table; the counters name the peer's parts.
    void Record(benchmark::State& state, const std::string& name, const char* peerName, const char* rawCounter,
                const char* convCounter) const {
        const double calls = static_cast<double>(n);
        Share& s = Shares()[name];
        s.peerName = peerName;
        s.ours.push_back(ours / calls);
        s.peer.push_back(raw / calls);
        s.part2.push_back(conv / calls);
        // With 10 ms for ours, 8 ms for the codec and 1.5 ms for the conversion, the share is 0.5
        // / 10 = 0.05. It can come out negative when noise makes the peer's steps slower than our
        // whole call.
        s.own.push_back((ours - raw - conv) / ours);
        state.counters[rawCounter] = raw / calls;
        state.counters[convCounter] = conv / calls;
        state.counters["own_share"] = (ours - raw - conv) / ours;
    }
};

// Our encoder's packets of a sequence, which starts with its key picture.
std::vector<std::vector<uint8_t>> OurPackets(uint8_t family, const Pictures& content) {
    std::vector<std::vector<uint8_t>> packets;
    IEncode* enc = CreateAsEncoder(family);
    enc->InitCodec(kW, kH, 32);
    std::vector<uint8_t> out(8u << 20);
    for (int t = 0; t < kPictures; ++t) {
        std::vector<uint8_t> frame = content.frames[static_cast<size_t>(t)];
        BmpData bmp{frame.data(), kStride, kW, kH, 32};
        // Goes in as the capacity of out and comes back as the packet's length, hence the reset
        // for each picture.
        uint32_t size = static_cast<uint32_t>(out.size());
        // A key picture is requested for picture 0 only, so that a decoder can start, or start
        // again, at the first packet.
        enc->EncodeData(&bmp, t == 0, out.data(), &size, nullptr, nullptr, 80);
        packets.emplace_back(out.begin(), out.begin() + size);
    }
    DestroyAsEncoder(enc);
    return packets;
}

// Expects one packet per picture, since it divides by kPictures and not by the number of packets.
// A kilobyte here is 1000 bytes.
double KiloBytesPerPicture(const std::vector<std::vector<uint8_t>>& packets) {
    double bytes = 0;
    for (const auto& p : packets) bytes += static_cast<double>(p.size());
    return bytes / kPictures / 1000;
}

// A decoded picture's planes gathered into one I420 buffer for the
// conversion (not part of the peer's time).
void GatherI420(const uint8_t* const planes[3], const int64_t strides[3], uint8_t* yuv) {
    for (int p = 0; p < 3; ++p) {
        const uint32_t w = p ? kW / 2 : kW, h = p ? kH / 2 : kH;
        uint8_t* dst = yuv + (p == 0 ? 0 : p == 1 ? kW * kH : kW * kH * 5 / 4);
        // Copies row by row because a decoder's stride may exceed the visible width; the padding
        // is left behind and the result is tightly packed, as the conversion call expects.
        for (uint32_t r = 0; r < h; ++r) std::memcpy(dst + size_t{r} * w, planes[p] + r * strides[p], w);
    }
}

void BM_Encode(benchmark::State& state, Case what) {
    const Pictures& content = Content(what);
    IEncode* enc = CreateAsEncoder(CDC_VER_H264);
    enc->InitCodec(kW, kH, 32);
    ISVCEncoder* raw = RawEncoder();
    std::vector<uint8_t> out(8u << 20), yuv(size_t{kW} * kH * 3 / 2);
    Totals totals;
    double bytes = 0;
    int64_t index = 0;
    bool same = true;
    for (auto _ : state) {
        // A private copy for both sides, so the cached picture stays as drawn. It is made outside
        // the timed spans and does not count.
        std::vector<uint8_t> frame = content.frames[static_cast<size_t>(index % kPictures)];
        BmpData bmp{frame.data(), kStride, kW, kH, 32};
        uint32_t size = static_cast<uint32_t>(out.size());
        std::vector<uint8_t> peer;
        Clock::duration ours{}, conv{}, encode{};
        auto runOurs = [&] {
            const auto t0 = Clock::now();
            enc->EncodeData(&bmp, 0, out.data(), &size, nullptr, nullptr, 80);
            ours = Clock::now() - t0;
        };
        auto runPeer = [&] {
            const auto t0 = Clock::now();
            // The conversion is timed apart from the encode, with t1 ending one span and starting
            // the next, so no time between them is lost.
            zel_colorspace_convert_to_i420(12, frame.data(), yuv.data(), kW, kH, kW, kW);
            const auto t1 = Clock::now();
            // The encode time includes gathering the layers into a vector, not just the library
            // call.
            peer = RawEncode(raw, yuv.data(), index);
            encode = Clock::now() - t1;
            conv = t1 - t0;
        };
        // Whoever runs second may find the picture already in the cache. Even iterations start
        // with the peer and odd ones with ours, which spreads that advantage over both.
        if (index % 2) runOurs(), runPeer();
        else runPeer(), runOurs();
        // Our packet carries 5 bytes ahead of the codec's stream, and the rest must match byte for
        // byte. The length is compared first, so memcmp runs only when both buffers hold that many
        // bytes. One mismatch keeps same false for the rest of the repetition.
        same &= size == peer.size() + 5 && std::memcmp(out.data() + 5, peer.data(), peer.size()) == 0;
        bytes += size;
        totals.Add(state, ours, encode, conv);
        ++index;
    }
    if (!same) state.SkipWithError("our stream differs from raw OpenH264's: not the same work");
    totals.Record(state, std::string("encode ") + CaseName(what), "OpenH264", "openh264_ms", "to_i420_ms");
    state.counters["kB_per_picture"] = bytes / static_cast<double>(index) / 1000;
    raw->Uninitialize();
    WelsDestroySVCEncoder(raw);
    DestroyAsEncoder(enc);
}

void BM_Decode(benchmark::State& state, Case what) {
    const Pictures& content = Content(what);
    // Encoded before the loop by our own encoder, so both decoders read identical streams and no
    // encoding time is measured.
    const std::vector<std::vector<uint8_t>> packets = OurPackets(CDC_VER_H264, content);
    IDecode* dec = CreateAsDecoder(CDC_VER_H264);
    dec->InitDecode(kW, kH, kW, kH, 32);
    ISVCDecoder* raw = nullptr;
    WelsCreateDecoder(&raw);
    int quiet = WELS_LOG_QUIET;
    raw->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
    SDecodingParam param{};
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    // Turns off error concealment, so the peer does no repair work on top of plain decoding.
    param.eEcActiveIdc = ERROR_CON_DISABLE;
    raw->Initialize(&param);
    std::vector<uint8_t> pixels(size_t{kStride} * kH), rawPixels(size_t{kStride} * kH);
    // Zeroed so that the conversion has defined input even if the decoder has not delivered a
    // picture yet.
    std::vector<uint8_t> yuv(size_t{kW} * kH * 3 / 2, 0);
    Totals totals;
    int64_t index = 0;
    for (auto _ : state) {
        const auto& packet = packets[static_cast<size_t>(index % kPictures)];
        Clock::duration ours{}, decode{}, conv{};
        auto runOurs = [&] {
            BmpData bmp{pixels.data(), kStride, kW, kH, 32};
            const auto t0 = Clock::now();
            dec->DecodeData(packet.data(), static_cast<uint32_t>(packet.size()), &bmp);
            ours = Clock::now() - t0;
        };
        auto runPeer = [&] {
            uint8_t* planes[3] = {};
            SBufferInfo info{};
            const auto t0 = Clock::now();
            // Skips the 5 leading bytes, which belong to our packet format and not to the H.264
            // stream.
            raw->DecodeFrameNoDelay(packet.data() + 5, static_cast<int>(packet.size() - 5), planes, &info);
            decode = Clock::now() - t0;
            // The conversion is timed on the decoded picture; gathering its
            // planes is not part of the peer's time.
            if (info.iBufferStatus == 1) {
                // OpenH264 reports one stride for luma and one shared by both chroma planes, so
                // the second is used twice.
                const int64_t luma = info.UsrData.sSystemBuffer.iStride[0], chroma = info.UsrData.sSystemBuffer.iStride[1];
                const int64_t strides[3] = {luma, chroma, chroma};
                GatherI420(planes, strides, yuv.data());
            }
            const auto t1 = Clock::now();
            // Takes height before width, unlike the conversion to I420 in the encode benchmarks.
            colorspace_convert_from_i420(yuv.data(), rawPixels.data(), kH, kW);
            conv = Clock::now() - t1;
        };
        if (index % 2) runOurs(), runPeer();
        else runPeer(), runOurs();
        totals.Add(state, ours, decode, conv);
        ++index;
    }
    totals.Record(state, std::string("decode ") + CaseName(what), "OpenH264", "openh264_ms", "to_rgb_ms");
    state.counters["kB_per_picture"] = KiloBytesPerPicture(packets);
    raw->Uninitialize();
    WelsDestroyDecoder(raw);
    DestroyAsDecoder(dec);
}

// ---- H.265: our family beside raw x265 and raw libde265 ----

#if ZEL_WITH_X265
// The records CEncode265Scc gives the layer, so that the raw x265 beside it
// gets the same settings (the streams are checked to be equal).
x265_encoder* RawX265(x265_param** param, char* pools, size_t poolsSize) {
    // Returns null if the parameters cannot be allocated or configured, or if x265 does not open.
    // The parameters are handed back through param and stay with the caller, which needs them for
    // each picture and frees them after closing the encoder.
    H265E_CREATE_PARAM create;
    H265E_CONTROL_PARAM control;
    CEncode265Scc::Records(kW, kH, &create, &control);
    *param = x265_param_alloc();
    if (*param == nullptr || ConfigureX265(create, control, *param, pools, poolsSize) != nullptr) return nullptr;
    return x265_encoder_open(*param);
}

std::vector<uint8_t> RawX265Encode(x265_encoder* e, x265_param* p, uint8_t* yuv, int64_t index) {
    // x265_picture_init sets the pictures up from the encoder's parameters; the planes and strides
    // must be filled in afterwards or they would be reset.
    x265_picture pic, out;
    x265_picture_init(p, &pic);
    x265_picture_init(p, &out);
    pic.planes[0] = yuv;
    pic.planes[1] = yuv + kW * kH;
    pic.planes[2] = yuv + kW * kH * 5 / 4;
    pic.stride[0] = kW;
    pic.stride[1] = pic.stride[2] = kW / 2;
    pic.pts = index;
    // The first picture is forced to be an IDR; later ones, including picture 0 on a second pass,
    // are left to x265, because index does not wrap.
    pic.sliceType = index == 0 ? X265_TYPE_IDR : X265_TYPE_AUTO;
    x265_nal* nals = nullptr;
    uint32_t count = 0;
    std::vector<uint8_t> au;
    // A return of 1 means that a picture came out. Otherwise the result stays empty and the
    // caller's comparison with our packet fails. The payloads are x265's memory, so they are
    // copied before the next call.
    if (x265_encoder_encode(e, &nals, &count, &pic, &out) == 1)
        for (uint32_t i = 0; i < count; ++i) au.insert(au.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
    return au;
}

void BM_Encode265(benchmark::State& state, Case what) {
    const Pictures& content = Content(what);
    IEncode* enc = CreateAsEncoder(CDC_VER_SCC);
    enc->InitCodec(kW, kH, 32);
    x265_param* param = nullptr;
    // Declared here so that it lives as long as the encoder configured with it.
    char pools[16];
    x265_encoder* raw = RawX265(&param, pools, sizeof pools);
    if (raw == nullptr) {
        // The error is set before the loop is entered, and the function returns without running
        // it.
        state.SkipWithError("x265 does not open with the layer's settings");
        return;
    }
    std::vector<uint8_t> out(8u << 20), yuv(size_t{kW} * kH * 3 / 2);
    Totals totals;
    double bytes = 0;
    int64_t index = 0;
    bool same = true;
    for (auto _ : state) {
        std::vector<uint8_t> frame = content.frames[static_cast<size_t>(index % kPictures)];
        BmpData bmp{frame.data(), kStride, kW, kH, 32};
        uint32_t size = static_cast<uint32_t>(out.size());
        std::vector<uint8_t> peer;
        Clock::duration ours{}, conv{}, encode{};
        auto runOurs = [&] {
            const auto t0 = Clock::now();
            enc->EncodeData(&bmp, 0, out.data(), &size, nullptr, nullptr, 80);
            ours = Clock::now() - t0;
        };
        auto runPeer = [&] {
            const auto t0 = Clock::now();
            zel_colorspace_convert_to_i420(12, frame.data(), yuv.data(), kW, kH, kW, kW);
            const auto t1 = Clock::now();
            peer = RawX265Encode(raw, param, yuv.data(), index);
            encode = Clock::now() - t1;
            conv = t1 - t0;
        };
        if (index % 2) runOurs(), runPeer();
        else runPeer(), runOurs();
        // As for H.264, 5 bytes of our own precede the stream; the byte comparison proves that
        // both sides did the same encoding work, without which the share would mean nothing.
        same &= size == peer.size() + 5 && std::memcmp(out.data() + 5, peer.data(), peer.size()) == 0;
        bytes += size;
        totals.Add(state, ours, encode, conv);
        ++index;
    }
    if (!same) state.SkipWithError("our stream differs from raw x265's: not the same work");
    totals.Record(state, std::string("h265 encode ") + CaseName(what), "x265", "x265_ms", "to_i420_ms");
    state.counters["kB_per_picture"] = bytes / static_cast<double>(index) / 1000;
    x265_encoder_close(raw);
    x265_param_free(param);
    DestroyAsEncoder(enc);
}

void BM_Decode265(benchmark::State& state, Case what) {
    const Pictures& content = Content(what);
    const std::vector<std::vector<uint8_t>> packets = OurPackets(CDC_VER_SCC, content);
    IDecode* dec = CreateAsDecoder(CDC_VER_SCC);
    dec->InitDecode(kW, kH, kW, kH, 32);
    de265_decoder_context* raw = de265_new_decoder();
    // Leaves out the check of picture hashes carried in the stream, which would add to the peer's
    // time.
    de265_set_parameter_bool(raw, DE265_DECODER_PARAM_BOOL_SEI_CHECK_HASH, 0);
    std::vector<uint8_t> pixels(size_t{kStride} * kH), rawPixels(size_t{kStride} * kH);
    std::vector<uint8_t> yuv(size_t{kW} * kH * 3 / 2, 0);
    Totals totals;
    int64_t index = 0;
    bool pictures = true;
    for (auto _ : state) {
        // Every pass over the sequence starts at its key picture, for both.
        const auto& packet = packets[static_cast<size_t>(index % kPictures)];
        Clock::duration ours{}, decode{}, conv{};
        auto runOurs = [&] {
            BmpData bmp{pixels.data(), kStride, kW, kH, 32};
            const auto t0 = Clock::now();
            // The &= does not short-circuit, so the decode still runs after an earlier failure,
            // and that failure is remembered.
            pictures &= dec->DecodeData(packet.data(), static_cast<uint32_t>(packet.size()), &bmp) == CDC_OK;
            ours = Clock::now() - t0;
        };
        auto runPeer = [&] {
            const auto t0 = Clock::now();
            de265_push_data(raw, packet.data() + 5, static_cast<int>(packet.size() - 5), 0, nullptr);
            // Tells libde265 that the picture's data is complete, so it can decode now instead of
            // waiting for the start of the next one.
            de265_push_end_of_frame(raw);
            // Decode until the picture is out (libde265's own loop).
            const de265_image* img = nullptr;
            // Ends when a picture is out, when nothing more is to be done, or when the decoder
            // reports an error or wants more data; in the last three cases img may stay null,
            // which the code below records.
            for (int more = 1; more && img == nullptr;) {
                const de265_error err = de265_decode(raw, &more);
                if (err == DE265_ERROR_WAITING_FOR_INPUT_DATA || !de265_isOK(err)) break;
                img = de265_get_next_picture(raw);
            }
            decode = Clock::now() - t0;
            pictures &= img != nullptr;
            // The conversion is timed on the decoded picture; gathering its
            // planes is not part of the peer's time.
            if (img != nullptr) {
                const uint8_t* planes[3];
                int64_t strides[3];
                for (int p = 0; p < 3; ++p) {
                    int stride = 0;
                    planes[p] = de265_get_image_plane(img, p, &stride);
                    strides[p] = stride;
                }
                // The planes belong to the decoder, so they are copied out before it is called
                // again.
                GatherI420(planes, strides, yuv.data());
            }
            const auto t1 = Clock::now();
            colorspace_convert_from_i420(yuv.data(), rawPixels.data(), kH, kW);
            conv = Clock::now() - t1;
        };
        if (index % 2) runOurs(), runPeer();
        else runPeer(), runOurs();
        totals.Add(state, ours, decode, conv);
        ++index;
    }
    if (!pictures) state.SkipWithError("a packet gave no picture");
    totals.Record(state, std::string("h265 decode ") + CaseName(what), "libde265", "libde265_ms", "to_rgb_ms");
    state.counters["kB_per_picture"] = KiloBytesPerPicture(packets);
    de265_free_decoder(raw);
    DestroyAsDecoder(dec);
}
#endif // ZEL_WITH_X265

// The pictures of the sequence in turn: each iteration count covers every
// picture equally.
constexpr int kRepetitions = 9;
// UseManualTime makes Google Benchmark take the times set in Totals::Add. The fixed iteration
// count keeps a run to whole passes over the sequence and adds no trial runs, so Shares gains one
// value per repetition.
#define ZEL_VIDEO_CASE(fn, name, what, iterations)                                                          \
    BENCHMARK_CAPTURE(fn, name, what)->UseManualTime()->Iterations(iterations)->Repetitions(kRepetitions)->Unit( \
        benchmark::kMillisecond)
// 24 * 2 = 48 iterations, two passes. Any new count should stay a multiple of kPictures.
ZEL_VIDEO_CASE(BM_Encode, typing, kTyping, kPictures * 2);
ZEL_VIDEO_CASE(BM_Encode, scrolling, kScrolling, kPictures);
ZEL_VIDEO_CASE(BM_Encode, video, kVideo, kPictures);
ZEL_VIDEO_CASE(BM_Decode, typing, kTyping, kPictures * 4);
ZEL_VIDEO_CASE(BM_Decode, scrolling, kScrolling, kPictures * 2);
ZEL_VIDEO_CASE(BM_Decode, video, kVideo, kPictures * 2);
#if ZEL_WITH_X265
ZEL_VIDEO_CASE(BM_Encode265, typing, kTyping, kPictures);
ZEL_VIDEO_CASE(BM_Encode265, scrolling, kScrolling, kPictures);
ZEL_VIDEO_CASE(BM_Encode265, video, kVideo, kPictures);
ZEL_VIDEO_CASE(BM_Decode265, typing, kTyping, kPictures * 2);
ZEL_VIDEO_CASE(BM_Decode265, scrolling, kScrolling, kPictures * 2);
ZEL_VIDEO_CASE(BM_Decode265, video, kVideo, kPictures * 2);
#endif

// Takes its own copy to sort and interpolates between neighbours. Nine values at q = 0.25 give
// position 2, the third smallest; four values at q = 0.5 give position 1.5, halfway between the
// second and third. An empty list gives 0.
double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double pos = q * static_cast<double>(v.size() - 1);
    const size_t lo = static_cast<size_t>(pos);
    // Keeps the upper neighbour inside the list when q is 1 or there is a single value.
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}
double Median(const std::vector<double>& v) { return Quantile(v, 0.5); }

constexpr double kShareGoal = 0.05;

void PrintShares() {
    std::printf("\nOur own work (bitmap copy, packet, plane copy, copy to the caller) as a share of our call,\n"
                "median over %d repetitions [min, max]; goal <= 5 %%:\n", kRepetitions);
    // With ZEL_BENCH_GOALS naming a file, each share is a line of scripts/bench's table too.
    const char* goalsPath = std::getenv("ZEL_BENCH_GOALS");
    // Opened for appending, so lines already there are kept. If the variable is unset or the file
    // does not open, goals is null and only the printed table appears.
    std::FILE* goals = goalsPath ? std::fopen(goalsPath, "a") : nullptr;
    for (const auto& [name, s] : Shares()) {
        // The name decides which conversion is labelled, so benchmark names must contain "encode"
        // or they are shown as decoding. This also matches the "h265 encode" names.
        const bool enc = name.find("encode") != std::string::npos;
        const char* part2 = enc ? "to I420" : "to RGB ";
        // The minimum and maximum are dereferenced without a check for emptiness, which holds
        // because Record creates an entry and fills its lists in the same call.
        std::printf("  %-20s own %5.2f %% [%5.2f, %5.2f]   ours %6.2f ms   %-8s %6.2f ms   %s %5.2f ms\n",
                    name.c_str(), 100 * Median(s.own), 100 * *std::min_element(s.own.begin(), s.own.end()),
                    100 * *std::max_element(s.own.begin(), s.own.end()), Median(s.ours), s.peerName, Median(s.peer),
                    part2, Median(s.part2));
        if (goals)
            std::fprintf(goals, "video\t%s: our own work in our call\t%.1f%%\t%.1f-%.1f%%\t<= %.1f%%\t%s\tours %.2f ms, %s %.2f ms, %s %.2f ms\n",
                         name.c_str(), 100 * Median(s.own), 100 * Quantile(s.own, 0.25), 100 * Quantile(s.own, 0.75),
                         100 * kShareGoal, Median(s.own) <= kShareGoal ? "yes" : "NO", Median(s.ours), s.peerName,
                         Median(s.peer), part2, Median(s.part2));
    }
    if (goals) std::fclose(goals);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the options it knows from argv; anything left over ends the program
    // with 1 before a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Must follow the runs, which fill Shares. Benchmarks left out by a filter have no entry and
    // so no row.
    PrintShares();
    return 0;
}
