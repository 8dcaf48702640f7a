// What the viewer's access-unit check costs beside the decode it guards, and what decoding over libavcodec costs beside the libraries it replaced.
//
// Streams of our own encoders at 1920 x 1080 on a dense desktop (a key
// picture, then pictures of typing or of the text scrolling). Each figure
// times its two sides interleaved in one process, over the whole stream:
//   - the check alone (a fresh check taking every unit, as the viewer's does)
//     against the viewer's whole DecodeData of the same packets;
//   - libavcodec's h264 and hevc decoders, called directly with the layers'
//     settings, against OpenH264's and libde265's decoders on the same bytes.
#include "api/ascodec.h"
#include "bench/ratio.h"
#include "bench/screens.h"
#include "platform/h264/avc_unit_check.h"
#include "platform/h265/hevc_unit_check.h"

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <libde265/de265.h>
#include <wels/codec_api.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kW = 1920, kH = 1080, kPictures = 12;

using Packets = std::vector<std::vector<uint8_t>>;

// Typing changes a few cells of text a picture; scrolling moves the left
// half of the screen up by a text line.
void Change(zel::bench::Screen& s, bool scrolling, int picture) {
    if (scrolling) {
        const size_t row = size_t{4} * kW, half = row / 2, step = 14;
        std::vector<uint8_t> top(step * half);
        for (size_t y = 0; y < step; ++y) std::memcpy(&top[y * half], &s.px[y * row], half);
        for (size_t y = 0; y + step < kH; ++y) std::memcpy(&s.px[y * row], &s.px[(y + step) * row], half);
        for (size_t y = 0; y < step; ++y) std::memcpy(&s.px[(kH - step + y) * row], &top[y * half], half);
        return;
    }
    for (int k = 0; k < 6; ++k) s.Fill(80 + picture * 14 + k * 300, 200 + k * 90, 87 + picture * 14 + k * 300, 214 + k * 90, 0x101010 * k);
}

Packets Encode(int type, bool scrolling) {
    zel::bench::Screen screen = zel::bench::DenseDesktop(kW, kH);
    IEncode* enc = CreateAsEncoder(type);
    Packets packets;
    if (enc == nullptr || enc->InitCodec(kW, kH, 32) != CDC_OK) std::abort();
    std::vector<uint8_t> out(AsCodecMaxFrameBytes(type, kW, kH, 32));
    for (int i = 0; i < kPictures; ++i) {
        if (i > 0) Change(screen, scrolling, i);
        BmpData bmp{screen.px.data(), uint32_t{4} * kW, kW, kH, 32};
        uint32_t size = static_cast<uint32_t>(out.size());
        if (enc->EncodeData(&bmp, 0, out.data(), &size, nullptr, nullptr, 80) != CDC_OK) std::abort();
        packets.emplace_back(out.begin(), out.begin() + size);
    }
    DestroyAsEncoder(enc);
    return packets;
}

template <typename Check>
void CheckAll(Check& check, const Packets& packets) {
    check.Reset(kW, kH);
    for (const auto& p : packets)
        if (!check.Check(p.data() + 5, p.size() - 5).accepted) std::abort();
}

// The viewer's whole DecodeData over the stream; the key picture puts its
// references right each time round.
class Viewer {
public:
    explicit Viewer(int type) : m_dec(CreateAsDecoder(type)), m_out(size_t{4} * kW * kH) {
        if (m_dec == nullptr || m_dec->InitDecode(kW, kH, kW, kH, 32) != CDC_OK) std::abort();
    }
    ~Viewer() { DestroyAsDecoder(m_dec); }
    void Decode(const Packets& packets) {
        BmpData bmp{m_out.data(), uint32_t{4} * kW, kW, kH, 32};
        for (const auto& p : packets)
            if (m_dec->DecodeData(p.data(), static_cast<uint32_t>(p.size()), &bmp) != CDC_OK) std::abort();
    }

private:
    IDecode* m_dec;
    std::vector<uint8_t> m_out;
};

// libavcodec as the layers set it up: one thread, zero delay, damage refused.
class RawAvcodec {
public:
    explicit RawAvcodec(AVCodecID id) {
        const AVCodec* codec = avcodec_find_decoder(id);
        m_ctx = avcodec_alloc_context3(codec);
        m_ctx->thread_count = 1;
        m_ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        m_ctx->err_recognition = AV_EF_EXPLODE;
        if (avcodec_open2(m_ctx, codec, nullptr) != 0) std::abort();
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
    }
    ~RawAvcodec() {
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_ctx);
    }
    void Decode(const Packets& packets) {
        for (const auto& p : packets) {
            m_packet->data = const_cast<uint8_t*>(p.data() + 5);
            m_packet->size = static_cast<int>(p.size() - 5);
            if (avcodec_send_packet(m_ctx, m_packet) != 0 || avcodec_receive_frame(m_ctx, m_frame) != 0) std::abort();
        }
    }

private:
    AVCodecContext* m_ctx = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
};

class RawOpenH264 {
public:
    RawOpenH264() {
        if (WelsCreateDecoder(&m_dec) != 0) std::abort();
        SDecodingParam param{};
        param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
        param.eEcActiveIdc = ERROR_CON_DISABLE;
        m_dec->Initialize(&param);
    }
    ~RawOpenH264() {
        m_dec->Uninitialize();
        WelsDestroyDecoder(m_dec);
    }
    void Decode(const Packets& packets) {
        for (const auto& p : packets) {
            uint8_t* planes[3] = {};
            SBufferInfo info{};
            m_dec->DecodeFrameNoDelay(p.data() + 5, static_cast<int>(p.size() - 5), planes, &info);
            if (info.iBufferStatus != 1) std::abort();
        }
    }

private:
    ISVCDecoder* m_dec = nullptr;
};

class RawDe265 {
public:
    RawDe265() : m_ctx(de265_new_decoder()) {}
    ~RawDe265() { de265_free_decoder(m_ctx); }
    void Decode(const Packets& packets) {
        for (const auto& p : packets) {
            de265_push_data(m_ctx, p.data() + 5, static_cast<int>(p.size() - 5), 0, nullptr);
            de265_push_end_of_frame(m_ctx);
            int more = 1;
            while (more && de265_decode(m_ctx, &more) == DE265_OK) {
                if (de265_peek_next_picture(m_ctx) != nullptr) break;
            }
            if (de265_get_next_picture(m_ctx) == nullptr) std::abort();
        }
    }

private:
    de265_decoder_context* m_ctx;
};

} // namespace

int main(int argc, char** argv) {
    zel::bench::Report report("unit_check", argc, argv);
    av_log_set_level(AV_LOG_QUIET);
    for (const bool scrolling : {false, true}) {
        const std::string what = scrolling ? "scrolling" : "typing";
        const Packets h264 = Encode(CDC_VER_H264, scrolling);
        Viewer viewer264(CDC_VER_H264);
        zel::avc::UnitCheck check264;
        report.Ratio("H.264 check / DecodeData, " + what, {"check", [&] { CheckAll(check264, h264); }},
                     {"DecodeData", [&] { viewer264.Decode(h264); }}, zel::bench::AtMost(0.02));
        RawAvcodec avc(AV_CODEC_ID_H264);
        RawOpenH264 openh264;
        report.Ratio("H.264 libavcodec / OpenH264, " + what, {"libavcodec", [&] { avc.Decode(h264); }},
                     {"OpenH264", [&] { openh264.Decode(h264); }}, zel::bench::NoGoal());
#if ZEL_WITH_X265
        const Packets h265 = Encode(CDC_VER_SCC, scrolling);
        Viewer viewer265(CDC_VER_SCC);
        zel::hevc::UnitCheck check265;
        report.Ratio("H.265 check / DecodeData, " + what, {"check", [&] { CheckAll(check265, h265); }},
                     {"DecodeData", [&] { viewer265.Decode(h265); }}, zel::bench::AtMost(0.02));
        RawAvcodec hevc(AV_CODEC_ID_HEVC);
        RawDe265 de265;
        report.Ratio("H.265 libavcodec / libde265, " + what, {"libavcodec", [&] { hevc.Decode(h265); }},
                     {"libde265", [&] { de265.Decode(h265); }}, zel::bench::NoGoal());
#endif
    }
    return report.Finish();
}
