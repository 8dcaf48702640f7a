// Test helpers for the decoder layers over libavcodec: our encoders' streams, OpenH264's and libde265's own decodes, the layers.
#ifndef ZEL_TESTS_AVCODEC_STREAMS_H
#define ZEL_TESTS_AVCODEC_STREAMS_H

#include "api/ascodec.h"
#include "platform/ikp264d.h"
#include "platform/ikp265d.h"
#include "tests/support/screen_content.h"

#include <libde265/de265.h>
#include <wels/codec_api.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace zel::test {

using Unit = std::vector<uint8_t>;

// The access units of a sharing session through the public encoder: a key
// picture first and at each index of `keys`, P pictures between them. Units
// are packets without their 5-byte header.
inline std::vector<Unit> EncodeSession(uint32_t type, int width, int height, int pictures,
                                       std::initializer_list<int> keys = {}) {
    // Picture 0 shows the untouched screen, so the cycle starts at index 1: picture 1 scrolls, 2
    // plays video, 3 moves the caret and 4 types.
    static constexpr ScreenContent::Activity kSteps[] = {
        ScreenContent::Activity::kTyping, ScreenContent::Activity::kScrolling, ScreenContent::Activity::kVideo,
        ScreenContent::Activity::kCaret};
    std::vector<Unit> units;
    IEncode* enc = CreateAsEncoder(type);
    if (enc == nullptr || enc->InitCodec(uint32_t(width), uint32_t(height), 32) != CDC_OK) {
        // Both failures, no encoder and a refused size, end here with an empty list, which callers
        // detect by comparing the unit count.
        DestroyAsEncoder(enc);
        return units;
    }
    ScreenContent screen(width, height);
    // One buffer of the largest possible packet serves the whole session; each finished unit is
    // copied out before the next picture overwrites it.
    std::vector<uint8_t> packet(AsCodecMaxFrameBytes(type, uint32_t(width), uint32_t(height), 32));
    for (int i = 0; i < pictures; ++i) {
        if (i > 0) screen.Step(kSteps[i % 4]);
        bool key = false;
        for (int k : keys) key = key || k == i;
        BmpData bmp{screen.data(), screen.stride(), uint32_t(width), uint32_t(height), 32};
        // The size goes in as the buffer's capacity and comes back as the packet's length, so it
        // must be set again before every call, retries included.
        uint32_t size = uint32_t(packet.size());
        int32_t r = enc->EncodeData(&bmp, key ? 1 : 0, packet.data(), &size, nullptr, nullptr, 80);
        // On a small screen a step may change nothing the encoder sees: scroll instead.
        for (int retry = 0; r == CDC_ERR_NO_CHANGE && retry < 8; ++retry) {
            // The bitmap descriptor is not rebuilt here, so a retry relies on Step drawing into
            // the same pixel buffer. The key request is repeated too, which keeps unit i matched
            // to picture i.
            screen.Step(ScreenContent::Activity::kScrolling);
            size = uint32_t(packet.size());
            r = enc->EncodeData(&bmp, key ? 1 : 0, packet.data(), &size, nullptr, nullptr, 80);
        }
        // A packet of 5 bytes or fewer has nothing after its header. Any failure discards the
        // units already made, so a caller gets all the pictures or none.
        if (r != CDC_OK || size <= 5) {
            units.clear();
            break;
        }
        // Only the bytes after the header are kept: a 105-byte packet becomes a 100-byte unit.
        units.emplace_back(packet.begin() + 5, packet.begin() + size);
    }
    DestroyAsEncoder(enc);
    return units;
}

// One decoded picture, its planes packed without row padding.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> planes[3];
    bool operator==(const Picture& o) const {
        // Packed planes hold no padding, so decoders with different strides still compare equal
        // when their visible pixels match.
        return width == o.width && height == o.height && planes[0] == o.planes[0] && planes[1] == o.planes[1] &&
               planes[2] == o.planes[2];
    }
};

// Copies the pixels row by row, so the result stays valid after the decoder reuses or frees its
// own buffers. Strides are in bytes and may exceed the row width.
inline Picture Pack(const uint8_t* const planes[3], const int strides[3], int width, int height) {
    Picture p;
    p.width = width;
    p.height = height;
    for (int c = 0; c < 3; ++c) {
        // Chroma planes are half size in both directions, rounded up: a 17 x 16 picture has 9 x 8
        // chroma samples, so an odd last column keeps its colour.
        const int w = c ? (width + 1) / 2 : width, h = c ? (height + 1) / 2 : height;
        for (int r = 0; r < h; ++r)
            p.planes[c].insert(p.planes[c].end(), planes[c] + size_t(r) * size_t(strides[c]),
                               planes[c] + size_t(r) * size_t(strides[c]) + size_t(w));
    }
    return p;
}

// Where two pictures first differ, for a failure message.
inline std::string FirstDifference(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height)
        return std::to_string(a.width) + " x " + std::to_string(a.height) + " against " + std::to_string(b.width) +
               " x " + std::to_string(b.height);
    // The sizes are equal by now, so planes filled by Pack have equal lengths and an index bounded
    // by the first picture is valid in the second.
    for (int c = 0; c < 3; ++c)
        for (size_t i = 0; i < a.planes[c].size(); ++i)
            if (a.planes[c][i] != b.planes[c][i])
                return "plane " + std::to_string(c) + " byte " + std::to_string(i) + ": " +
                       std::to_string(a.planes[c][i]) + " against " + std::to_string(b.planes[c][i]);
    return "none";
}

// Lines our layers sent to their log callbacks, with their channel and level.
struct LogLine {
    uint64_t channel;
    int level;
    std::string text;
};
// Decoders on several threads write to the same list, so each access takes the lock. Channels keep
// their lines apart.
struct LayerLog {
    std::mutex lock;
    std::vector<LogLine> lines;
    void Add(uint64_t channel, int level, const char* text) {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back({channel, level, text});
    }
    // Drops the lines of all channels, so it belongs before a test creates its decoders, not while
    // another decoder is still logging.
    void Clear() {
        std::lock_guard<std::mutex> g(lock);
        lines.clear();
    }
    // Returns a copy in order of arrival, which the caller can walk without holding the lock while
    // decoders keep adding lines.
    std::vector<LogLine> Of(uint64_t channel) {
        std::lock_guard<std::mutex> g(lock);
        std::vector<LogLine> mine;
        for (const auto& l : lines)
            if (l.channel == channel) mine.push_back(l);
        return mine;
    }
};
inline LayerLog& Log() {
    // The static local of an inline function is one object for the whole program, and its first
    // use is thread-safe, so decoder threads may be the first to reach it.
    static LayerLog log;
    return log;
}

// Our H.264 decoder library, called as CDecode264 calls it.
class Layer264 {
public:
    static constexpr uint32_t kAllLines = IKP264D_LOG_ERROR | IKP264D_LOG_WARNING | IKP264D_LOG_INFO | IKP264D_LOG_DEBUG;
    // A constructor cannot return the library's result, so it is kept in `created` for the test to
    // check. The handle starts null, and the destructor deletes only a handle that was set.
    explicit Layer264(uint64_t channel = 264, uint32_t mask = kAllLines, IKP264D_LogFn log = &Line) {
        IKP264D_CreateParam p{};
        p.uiChannelID = channel;
        p.uiLogMask = mask;
        p.pfMalloc = [](uint64_t, uint32_t n) -> void* { return std::malloc(n); };
        p.pfFree = [](uint64_t, void* m) { std::free(m); };
        p.pfLog = log;
        created = IKP264D_Create(&handle, &p);
    }
    ~Layer264() {
        if (handle != nullptr) IKP264D_Delete(handle);
    }
    Layer264(const Layer264&) = delete;
    Layer264& operator=(const Layer264&) = delete;
    // One unit in one call, with the flag the adapter starts with.
    int32_t Decode(const Unit& u, bool key, IKP264D_OutArgs* out) {
        // The last field is the inverse of key: 0 for a key unit, 1 for one that depends on
        // earlier pictures.
        IKP264D_InArgs in{u.data(), uint32_t(u.size()), key ? 0 : 1};
        // Clearing first means that fields the decoder does not write, for instance when it
        // refuses a unit, read as zero instead of the previous call's values.
        std::memset(out, 0, sizeof *out);
        return IKP264D_Decode(handle, &in, out);
    }
    static Picture Of(const IKP264D_OutArgs& o) {
        // The layer reports one stride for both chroma planes, so it is repeated to fit the three
        // strides Pack expects.
        const int strides[3] = {o.Stride, o.StrideUV, o.StrideUV};
        return Pack(o.pPlane, strides, o.Width, o.Height);
    }
    void* handle = nullptr;
    int32_t created = -1;

    static void Line(uint64_t channel, int32_t level, const char* format, ...) {
        // vsnprintf cuts longer messages at 1099 characters plus the terminator, so a test should
        // search for text near the start of a line.
        char text[1100];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        Log().Add(channel, level, text);
    }
};

// Our H.265 decoder library, called as CDecode265Scc calls it.
class Layer265 {
public:
    Layer265(int maxWidth, int maxHeight, uint32_t channel = 265) {
        IKP265D_CREATE_PARAM p{};
        p.uiChannelID = channel;
        p.iMaxWidth = maxWidth;
        p.iMaxHeight = maxHeight;
        p.uiBitDepth = 8;
        p.bLowDelay = 1;
        p.pfAlloc = [](uint32_t, uint32_t n) -> void* { return std::malloc(n); };
        p.pfFree = [](uint32_t, void* m) { std::free(m); };
        p.pfLog = &Line;
        created = IKP265D_Create(&handle, &p);
    }
    ~Layer265() {
        if (handle != nullptr) IKP265D_Delete(handle);
    }
    Layer265(const Layer265&) = delete;
    Layer265& operator=(const Layer265&) = delete;
    int32_t Decode(const Unit& u, IKP265D_OUTARGS* out) {
        IKP265D_INARGS in{u.data(), uint32_t(u.size()), 0, 0, 1, 0};
        return IKP265D_DecodeAU(handle, &in, out);
    }
    static Picture Of(const IKP265D_OUTARGS& o) {
        const int strides[3] = {int(o.uiYStride), int(o.uiUVStride), int(o.uiUVStride)};
        return Pack(o.pucOutYUV, strides, int(o.uiDecWidth), int(o.uiDecHeight));
    }
    IKP265D_HANDLE handle = nullptr;
    int32_t created = -1;

private:
    static void Line(uint32_t channel, uint32_t level, const char* msg, ...) { Log().Add(channel, int(level), msg); }
};

// OpenH264's decoder called directly, as its own layer sets it up.
class OpenH264 {
public:
    OpenH264() {
        WelsCreateDecoder(&m_dec);
        int quiet = WELS_LOG_QUIET;
        // Set before Initialize, so that the library's own trace output is already off while it
        // starts up.
        m_dec->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
        SDecodingParam p{};
        p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
        // With concealment off, a damaged unit or a missing reference gives an error instead of an
        // invented picture that would pass as a reference.
        p.eEcActiveIdc = ERROR_CON_DISABLE;
        m_dec->Initialize(&p);
    }
    ~OpenH264() {
        m_dec->Uninitialize();
        WelsDestroyDecoder(m_dec);
    }
    OpenH264(const OpenH264&) = delete;
    OpenH264& operator=(const OpenH264&) = delete;
    // False when the unit gave no picture.
    bool Decode(const Unit& u, Picture* out) {
        uint8_t* planes[3] = {};
        SBufferInfo info{};
        // A zero return alone does not prove there is a picture; iBufferStatus is 1 only when the
        // planes are ready to be read.
        if (m_dec->DecodeFrameNoDelay(u.data(), int(u.size()), planes, &info) != 0 || info.iBufferStatus != 1)
            return false;
        const auto& sb = info.UsrData.sSystemBuffer;
        const int strides[3] = {sb.iStride[0], sb.iStride[1], sb.iStride[1]};
        *out = Pack(planes, strides, sb.iWidth, sb.iHeight);
        return true;
    }

private:
    ISVCDecoder* m_dec = nullptr;
};

// libde265 called directly, as its own layer drives it.
class Libde265 {
public:
    Libde265() : m_ctx(de265_new_decoder()) {
        // Picture hashes in the stream are not verified, so a mismatch shows up in the pixel
        // comparison and not as a decoding error.
        de265_set_parameter_bool(m_ctx, DE265_DECODER_PARAM_BOOL_SEI_CHECK_HASH, 0);
    }
    ~Libde265() { de265_free_decoder(m_ctx); }
    Libde265(const Libde265&) = delete;
    Libde265& operator=(const Libde265&) = delete;
    bool Decode(const Unit& u, Picture* out) {
        if (!de265_isOK(de265_push_data(m_ctx, u.data(), int(u.size()), 0, nullptr))) return false;
        // Marks the picture as complete. Without it libde265 would wait for the next unit's start
        // code before finishing this one, and the picture would come out a call late.
        de265_push_end_of_frame(m_ctx);
        int more = 1;
        // Decoding advances in steps until a picture is ready, no work remains or input runs out;
        // the limit of 1000 keeps a decoder that makes no progress from hanging the test.
        for (int guard = 0; more && guard < 1000; ++guard) {
            const de265_error err = de265_decode(m_ctx, &more);
            if (err == DE265_ERROR_WAITING_FOR_INPUT_DATA) break;
            if (!de265_isOK(err)) return false;
            // Peeking leaves the picture in the output queue, so the call after the loop can still
            // take it.
            if (de265_peek_next_picture(m_ctx) != nullptr) break;
        }
        const de265_image* img = de265_get_next_picture(m_ctx);
        if (img == nullptr) return false;
        const uint8_t* planes[3];
        int strides[3];
        // Each plane's stride is asked for separately, because a chroma stride need not be half
        // the luma stride.
        for (int c = 0; c < 3; ++c) planes[c] = de265_get_image_plane(img, c, &strides[c]);
        *out = Pack(planes, strides, de265_get_image_width(img, 0), de265_get_image_height(img, 0));
        return true;
    }

private:
    de265_decoder_context* m_ctx;
};

// Annex B NAL units of a unit: where each payload begins (after its start code) and its size.
struct NalSpan {
    size_t begin, size;
};
// In 00 00 00 01 65 AA 00 00 00 01 41 the start codes match at 1 and 7, so payloads begin at 4 and
// 10. The first end, 7, moves back over one zero to 6, giving sizes 2 and 1.
inline std::vector<NalSpan> Nals(const Unit& u) {
    std::vector<size_t> starts;
    // Adding to i rather than subtracting from the size keeps units shorter than three bytes from
    // wrapping the unsigned bound; they simply give no NAL units.
    for (size_t i = 0; i + 3 <= u.size(); ++i)
        if (u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1) starts.push_back(i + 3);
    std::vector<NalSpan> nals;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : u.size();
        while (end > starts[k] && u[end - 1] == 0) --end;  // the next start code's leading zero
        nals.push_back({starts[k], end - starts[k]});
    }
    return nals;
}

} // namespace zel::test

#endif // ZEL_TESTS_AVCODEC_STREAMS_H
