// Test helpers for the H.264 family: NAL unit listing, PSNR, and a reference decode straight through OpenH264.
#ifndef ZEL_TESTS_VIDEO_H264_SUPPORT_H
#define ZEL_TESTS_VIDEO_H264_SUPPORT_H

#include "api/ascodec.h"
#include "colour/zel_colorspace.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zel::test {

struct Nal {
    int type;
    size_t size;  // with its start code
};

// The units of an Annex B stream, split at 4-byte start codes.
inline std::vector<Nal> ListNals(const uint8_t* p, size_t n) {
    std::vector<Nal> nals;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0 && p[i + 3] == 1) starts.push_back(i);
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : n;
        nals.push_back({p[starts[k] + 4] & 0x1F, end - starts[k]});
    }
    return nals;
}

inline std::vector<int> NalTypes(const std::vector<uint8_t>& packet) {
    std::vector<int> types;
    if (packet.size() < 5) return types;
    for (const Nal& n : ListNals(packet.data() + 5, packet.size() - 5)) types.push_back(n.type);
    return types;
}

// PSNR over B, G and R of the top-left w x h pixels of two 32-bit bitmaps.
inline double PsnrRgb(const uint8_t* a, uint32_t strideA, const uint8_t* b, uint32_t strideB, uint32_t w, uint32_t h) {
    double sse = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = double(a[size_t(y) * strideA + x * 4 + c]) - b[size_t(y) * strideB + x * 4 + c];
                sse += d * d;
            }
    if (sse == 0) return 99.0;
    return 10 * std::log10(255.0 * 255.0 * 3.0 * w * h / sse);
}

// PSNR of the luma of a decoded I420 picture (rows `stride` apart) against
// the luma the library's own converter makes of the source bitmap: the
// codec's loss alone, without that of 4:2:0.
inline double PsnrLuma(const uint8_t* decoded, uint32_t stride, const BmpData& source, uint32_t w, uint32_t h) {
    std::vector<uint8_t> packed(size_t{w} * 4 * h), yuv(size_t{w} * h * 3 / 2);
    for (uint32_t r = 0; r < h; ++r)
        std::memcpy(&packed[size_t{r} * w * 4], source.pData + size_t{r} * source.uiLineOffset, size_t{w} * 4);
    zel_colorspace_convert_to_i420(12, packed.data(), yuv.data(), static_cast<int32_t>(w), static_cast<int32_t>(h),
                                   static_cast<int32_t>(w), static_cast<int32_t>(w));
    double sse = 0;
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) {
            const double d = double(decoded[size_t{r} * stride + c]) - yuv[size_t{r} * w + c];
            sse += d * d;
        }
    return sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * w * h / sse);
}

// What a viewer of screenW x screenH must show for a stream, computed
// without the library's decoder: OpenH264 decodes each packet's bitstream,
// the planes go into an I420 buffer rounded up to multiples of 4 (zero
// where the picture does not reach), the library's converter turns it into
// pixels, and the visible rows are kept.
class ReferenceViewer {
public:
    ReferenceViewer(uint32_t screenW, uint32_t screenH)
        : sw_(screenW), sh_(screenH), w_((screenW + 3) & ~3u), h_((screenH + 3) & ~3u),
          yuv_(size_t{w_} * h_ * 3 / 2, 0), rgb_(size_t{w_} * h_ * 4) {
        WelsCreateDecoder(&dec_);
        int quiet = WELS_LOG_QUIET;
        dec_->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
        SDecodingParam p{};
        p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
        p.eEcActiveIdc = ERROR_CON_DISABLE;
        dec_->Initialize(&p);
    }
    ~ReferenceViewer() {
        dec_->Uninitialize();
        WelsDestroyDecoder(dec_);
    }
    ReferenceViewer(const ReferenceViewer&) = delete;
    ReferenceViewer& operator=(const ReferenceViewer&) = delete;

    // False when the packet gave no picture.
    bool Decode(const std::vector<uint8_t>& packet) {
        uint8_t* planes[3] = {};
        SBufferInfo info{};
        if (packet.size() <= 5) return false;
        if (dec_->DecodeFrameNoDelay(packet.data() + 5, static_cast<int>(packet.size() - 5), planes, &info) != 0 ||
            info.iBufferStatus != 1)
            return false;
        const auto& sb = info.UsrData.sSystemBuffer;
        for (int p = 0; p < 3; ++p) {
            const uint32_t pw = p ? w_ / 2 : w_, ph = p ? h_ / 2 : h_;
            const uint32_t cw = std::min<uint32_t>(p ? sb.iWidth / 2 : sb.iWidth, pw);
            const uint32_t ch = std::min<uint32_t>(p ? sb.iHeight / 2 : sb.iHeight, ph);
            uint8_t* dst = yuv_.data() + (p == 0 ? 0 : p == 1 ? size_t{w_} * h_ : size_t{w_} * h_ * 5 / 4);
            for (uint32_t r = 0; r < ch; ++r)
                std::memcpy(dst + size_t{r} * pw, planes[p] + size_t{r} * sb.iStride[p ? 1 : 0], cw);
        }
        pictureW = sb.iWidth;
        pictureH = sb.iHeight;
        return true;
    }
    // The caller's bitmap: screenW x screenH pixels, rows 4 x screenW apart.
    std::vector<uint8_t> Picture() {
        colorspace_convert_from_i420(yuv_.data(), rgb_.data(), static_cast<int32_t>(h_), static_cast<int32_t>(w_));
        std::vector<uint8_t> out(size_t{sw_} * 4 * sh_);
        for (uint32_t r = 0; r < sh_; ++r) std::memcpy(&out[size_t{r} * sw_ * 4], &rgb_[size_t{r} * w_ * 4], sw_ * 4);
        return out;
    }
    // The I420 picture the converter was given, rows of the rounded-up width.
    const std::vector<uint8_t>& Yuv() const { return yuv_; }
    uint32_t yuvWidth() const { return w_; }
    int pictureW = 0, pictureH = 0;

private:
    uint32_t sw_, sh_, w_, h_;
    std::vector<uint8_t> yuv_, rgb_;
    ISVCDecoder* dec_ = nullptr;
};

} // namespace zel::test

#endif // ZEL_TESTS_VIDEO_H264_SUPPORT_H
