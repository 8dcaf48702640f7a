// Our H.264 decoder library over libavcodec's h264 decoder: one whole access unit per call, its picture out at once.
#include "platform/ikp264d.h"

#include "base/screen_limits.h"
#include "platform/avcodec/avcodec_session.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <new>

namespace {

// Pictures within level 5.2, the most the library sets up: larger ones are
// refused, and libavcodec allocates nothing beyond the area (plus a row of
// alignment).
constexpr int64_t kMaxSide = int64_t{zel::kH264MaxSideMbs} * 16;
constexpr int64_t kMaxPixels = int64_t{zel::kH264MaxFrameMbs} * 256 + 64 * kMaxSide;

// The low 16 bits of IKP264D_ERR_BITSTREAM: the bits OpenH264's layer gives
// for the same conditions, so that a trace reads alike in either build.
constexpr int32_t kStateBitstreamError = 0x0004;
constexpr int32_t kStateOutOfMemory = 0x4000;
constexpr int32_t kStatePictureTooLarge = 0x8000;

struct Decoder {
    IKP264D_CreateParam create;
    zel::avcodec::Session session;
};

int32_t LevelFromAv(int level) {
    if (level <= AV_LOG_ERROR) return 0;
    if (level <= AV_LOG_WARNING) return 1;
    if (level <= AV_LOG_VERBOSE) return 2;
    if (level <= AV_LOG_DEBUG) return 3;
    return 4;
}

// The chattiest libavutil level the mask admits: a level reaches the log when
// its bit and every bit below it are set.
int MaxAvLevel(const IKP264D_CreateParam& c) {
    if (c.pfLog == nullptr) return -1;
    static constexpr int kLevels[] = {AV_LOG_ERROR, AV_LOG_WARNING, AV_LOG_VERBOSE, AV_LOG_DEBUG};
    int level = -1;
    for (int i = 0; i < 4 && (c.uiLogMask & (1u << i)); ++i) level = kLevels[i];
    return level;
}

void WriteLine(void* owner, int level, const char* text) {
    const auto* d = static_cast<const Decoder*>(owner);
    // The text is an argument, never a format.
    d->create.pfLog(d->create.uiChannelID, LevelFromAv(level), "%s", text);
}

void Release(Decoder* d) {
    zel::avcodec::Close(&d->session);
    const IKP264D_FreeFn freeFn = d->create.pfFree;
    const uint64_t channel = d->create.uiChannelID;
    d->~Decoder();
    freeFn(channel, d);
}

bool WithinLevel(const AVFrame& f) {
    const int64_t mbsW = (int64_t{f.width} + 15) / 16, mbsH = (int64_t{f.height} + 15) / 16;
    return f.width <= kMaxSide && f.height <= kMaxSide && mbsW * mbsH <= zel::kH264MaxFrameMbs;
}

int32_t FrameType(const AVFrame& f) {
    if (f.key_frame) return 1;
    return f.pict_type == AV_PICTURE_TYPE_P ? 3 : 0;
}

void FillPicture(const AVFrame& f, IKP264D_OutArgs* out) {
    out->iFrameType = FrameType(f);
    out->Width = f.width;
    out->Height = f.height;
    out->Stride = f.linesize[0];
    out->StrideUV = f.linesize[1];
    for (int i = 0; i < 3; ++i) out->pPlane[i] = f.data[i];
    out->bFrame = 1;
}

} // namespace

extern "C" int32_t IKP264D_Create(void** phDecoder, const IKP264D_CreateParam* pParam) {
    if (phDecoder == nullptr || pParam == nullptr) return IKP264D_ERR_PARAM;
    *phDecoder = nullptr;
    const IKP264D_CreateParam& c = *pParam;
    if (c.pfMalloc == nullptr || c.pfFree == nullptr) return IKP264D_ERR_PARAM;
    void* storage = c.pfMalloc(c.uiChannelID, sizeof(Decoder));
    if (storage == nullptr) return IKP264D_ERR_MEMORY;
    auto* d = new (storage) Decoder{c, {}};
    d->session.sink = {MaxAvLevel(c), &WriteLine, d};
    if (zel::avcodec::Open(&d->session, AV_CODEC_ID_H264, kMaxPixels) != 0) {
        zel::avcodec::Write(d->session.sink, AV_LOG_ERROR, "IKP264D_Create: libavcodec's h264 decoder does not open");
        Release(d);
        return IKP264D_ERR_MEMORY;
    }
    *phDecoder = d;
    return 0;
}

extern "C" int32_t IKP264D_Decode(void* hDecoder, const IKP264D_InArgs* pIn, IKP264D_OutArgs* pOut) {
    auto* d = static_cast<Decoder*>(hDecoder);
    if (d == nullptr || pIn == nullptr || pOut == nullptr || (pIn->pStream == nullptr && pIn->uiStreamLen != 0) ||
        pIn->uiStreamLen > 0x7FFFFFFFu)
        return IKP264D_ERR_PARAM;
    pOut->DecodeBytes = 0;
    pOut->bFrame = 0;
    pOut->iFrameType = 0;
    // Nothing is ever held back, so a call without bytes (flag 1 or not) only
    // ends the previous picture's life.
    const zel::avcodec::Unit unit = zel::avcodec::DecodeUnit(&d->session, pIn->pStream, pIn->uiStreamLen);
    pOut->DecodeBytes = static_cast<int32_t>(pIn->uiStreamLen);
    switch (unit) {
    case zel::avcodec::Unit::kNoMemory:
        return IKP264D_ERR_BITSTREAM | kStateOutOfMemory;
    case zel::avcodec::Unit::kRefused:
        return IKP264D_ERR_BITSTREAM | kStateBitstreamError;
    case zel::avcodec::Unit::kTooLarge:
        return IKP264D_ERR_BITSTREAM | kStatePictureTooLarge;
    case zel::avcodec::Unit::kNoPicture:
        return IKP264D_NO_PICTURE;
    case zel::avcodec::Unit::kPicture:
        break;
    }
    const AVFrame& f = *d->session.frame;
    if (!WithinLevel(f)) {
        zel::avcodec::Write(d->session.sink, AV_LOG_ERROR, "IKP264D_Decode: a picture of %d x %d is beyond level 5.2",
                            f.width, f.height);
        zel::avcodec::Refuse(&d->session);
        return IKP264D_ERR_BITSTREAM | kStatePictureTooLarge;
    }
    FillPicture(f, pOut);
    return 0;
}

extern "C" int32_t IKP264D_Delete(void* hDecoder) {
    if (hDecoder == nullptr) return IKP264D_ERR_PARAM;
    Release(static_cast<Decoder*>(hDecoder));
    return 0;
}
