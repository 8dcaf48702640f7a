// Our H.264 decoder library over OpenH264: one whole access unit per call, pictures with their padded strides.
#include "platform/ikp264d.h"

#include <wels/codec_api.h>

#include <cstring>
#include <new>

namespace {

struct Decoder {
    IKP264D_CreateParam create;
    ISVCDecoder* svc;
    bool initialised;
};

int32_t LevelFromWels(int level) {
    if (level <= WELS_LOG_ERROR) return 0;
    if (level <= WELS_LOG_WARNING) return 1;
    if (level <= WELS_LOG_INFO) return 2;
    if (level <= WELS_LOG_DEBUG) return 3;
    return 4;
}

// OpenH264 writes to stderr unless a callback takes its lines.
void OnWelsLog(void* context, int level, const char* text) {
    const auto* d = static_cast<const Decoder*>(context);
    if (d == nullptr || text == nullptr || d->create.pfLog == nullptr) return;
    char line[1024];
    size_t n = std::strlen(text);
    if (n >= sizeof line) n = sizeof line - 1;
    std::memcpy(line, text, n);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    line[n] = '\0';
    // The text is an argument, never a format.
    d->create.pfLog(d->create.uiChannelID, LevelFromWels(level), "%s", line);
}

// The library's level from the mask: the highest level whose bit and every
// bit below it are set.
int WelsLevelFromMask(const IKP264D_CreateParam& c) {
    if (c.pfLog == nullptr) return WELS_LOG_QUIET;
    int level = WELS_LOG_QUIET;
    for (uint32_t bit = IKP264D_LOG_ERROR; bit <= IKP264D_LOG_DEBUG && (c.uiLogMask & bit); bit <<= 1)
        level = static_cast<int>(bit);
    return level;
}

void Release(Decoder* d) {
    if (d->svc != nullptr) {
        if (d->initialised) d->svc->Uninitialize();
        WelsDestroyDecoder(d->svc);
    }
    const IKP264D_FreeFn freeFn = d->create.pfFree;
    const uint64_t channel = d->create.uiChannelID;
    d->~Decoder();
    freeFn(channel, d);
}

void FillPicture(const SBufferInfo& info, uint8_t* const planes[3], IKP264D_OutArgs* out) {
    out->Width = info.UsrData.sSystemBuffer.iWidth;
    out->Height = info.UsrData.sSystemBuffer.iHeight;
    out->Stride = info.UsrData.sSystemBuffer.iStride[0];
    out->StrideUV = info.UsrData.sSystemBuffer.iStride[1];
    for (int i = 0; i < 3; ++i) out->pPlane[i] = planes[i];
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
    auto* d = new (storage) Decoder{c, nullptr, false};
    if (WelsCreateDecoder(&d->svc) != 0 || d->svc == nullptr) {
        d->svc = nullptr;
        Release(d);
        return IKP264D_ERR_MEMORY;
    }
    WelsTraceCallback callback = &OnWelsLog;
    void* context = d;
    int level = WelsLevelFromMask(c);
    d->svc->SetOption(DECODER_OPTION_TRACE_CALLBACK, &callback);
    d->svc->SetOption(DECODER_OPTION_TRACE_CALLBACK_CONTEXT, &context);
    d->svc->SetOption(DECODER_OPTION_TRACE_LEVEL, &level);

    SDecodingParam param;
    std::memset(&param, 0, sizeof param);
    // Plain AVC: the stream has no SVC extension units to wait for.
    param.sVideoProperty.size = sizeof(param.sVideoProperty);
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    // No concealment: a damaged unit gives no picture rather than a guessed
    // one, and the viewer keeps the last good picture until the next key unit.
    param.eEcActiveIdc = ERROR_CON_DISABLE;
    // No decoder threads (DECODER_OPTION_NUM_OF_THREADS): they gave wrong pixels here.
    if (d->svc->Initialize(&param) != 0) {
        Release(d);
        return IKP264D_ERR_MEMORY;
    }
    d->initialised = true;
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

    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info;
    std::memset(&info, 0, sizeof info);
    DECODING_STATE state = dsErrorFree;
    if (pIn->uiStreamLen != 0) {
        // The whole access unit at once: a Baseline picture comes out of the
        // call that carries it.
        state = d->svc->DecodeFrameNoDelay(pIn->pStream, static_cast<int>(pIn->uiStreamLen), planes, &info);
        pOut->DecodeBytes = static_cast<int32_t>(pIn->uiStreamLen);
    } else if (pIn->iFlag == 1) {
        // Nothing more comes for this picture: anything still held back.
        state = d->svc->FlushFrame(planes, &info);
    }
    if (state != dsErrorFree) return IKP264D_ERR_BITSTREAM | (static_cast<int32_t>(state) & 0xFFFF);
    if (info.iBufferStatus != 1) return IKP264D_NO_PICTURE;
    FillPicture(info, planes, pOut);
    return 0;
}

extern "C" int32_t IKP264D_Delete(void* hDecoder) {
    if (hDecoder == nullptr) return IKP264D_ERR_PARAM;
    Release(static_cast<Decoder*>(hDecoder));
    return 0;
}
