// Our H.264 encoder library over OpenH264: screen-content coding, output units through the stream callback.
#include "platform/ikp264e.h"

#include "platform/h264/ikp264e_settings.h"

#include <wels/codec_api.h>

#include <cmath>
#include <cstring>
#include <new>

namespace {

// OpenH264 initialises below this but fails every picture.
constexpr int kMinSide = 16;
// The lowest QP the rate control may choose (see FillWelsParams).
constexpr int kScreenQpFloor = 12;

struct Encoder {
    IKP264E_CreateParam create;
    IKP264E_ControlParam control;
    ISVCEncoder* svc;
    bool initialised;
    int64_t pictures;
};

int32_t LevelFromWels(int level) {
    if (level <= WELS_LOG_ERROR) return 0;
    if (level <= WELS_LOG_WARNING) return 1;
    if (level <= WELS_LOG_INFO) return 2;
    if (level <= WELS_LOG_DEBUG) return 3;
    return 4;
}

// OpenH264 writes to stderr unless a callback takes its lines; every line
// goes to the host's log callback instead, or nowhere.
void OnWelsLog(void* context, int level, const char* text) {
    const auto* e = static_cast<const Encoder*>(context);
    if (e == nullptr || text == nullptr || e->create.pfLog == nullptr) return;
    // The library ends its lines with a newline; the host's log adds its own.
    char line[1024];
    size_t n = std::strlen(text);
    if (n >= sizeof line) n = sizeof line - 1;
    std::memcpy(line, text, n);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    line[n] = '\0';
    e->create.pfLog(e->create.uiChannelID, LevelFromWels(level), line);
}

void RouteLog(Encoder* e) {
    WelsTraceCallback callback = &OnWelsLog;
    void* context = e;
    int level = e->create.pfLog ? WELS_LOG_WARNING : WELS_LOG_QUIET;
    e->svc->SetOption(ENCODER_OPTION_TRACE_CALLBACK, &callback);
    e->svc->SetOption(ENCODER_OPTION_TRACE_CALLBACK_CONTEXT, &context);
    e->svc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level);
}

// The parameters the library starts with, before any control call: the
// same as the video encoder sends.
IKP264E_ControlParam DefaultControl(const IKP264E_CreateParam& c) {
    IKP264E_ControlParam p{};
    p.iQuality = 2;
    p.iImgWidth = c.iWidth;
    p.iImgHeight = c.iHeight;
    p.iImgStride = c.iWidth;
    p.iBitRate = 700;
    p.iMaxBitRate = 3000;
    p.fFrameRate = 5.0f;
    p.iBitsVaryPercent = 100;
    p.iSpatialLayerNum = 1;
    p.iTemporalLayerNum = 1;
    p.iNumRefFrame = 1;
    p.fPeakRatio = 7.0f;
    p.iRCMode = 1;
    p.iMinQp = 24;
    p.iMaxQp = 36;
    p.bEnableSceneChange = 1;
    p.iReserved1 = 20;
    return p;
}

bool Valid(const IKP264E_CreateParam& c, const IKP264E_ControlParam& p) {
    return p.iImgWidth == c.iWidth && p.iImgHeight == c.iHeight && p.iImgStride >= p.iImgWidth &&
           p.iImgStride <= 4 * 16384 && p.iBitRate > 0 && p.iMaxBitRate >= p.iBitRate && p.iMaxBitRate <= 2000000 &&
           std::isfinite(p.fFrameRate) && p.fFrameRate >= 1.0f && p.fFrameRate <= 60.0f && p.iIntraPeriod >= 0 &&
           p.iBitsVaryPercent >= 0 && p.iBitsVaryPercent <= 100 && p.iSpatialLayerNum == 1 &&
           p.iTemporalLayerNum == 1 && p.iNumRefFrame >= 1 && p.iNumRefFrame <= 16 && std::isfinite(p.fPeakRatio) &&
           p.fPeakRatio >= 0.0f && p.fPeakRatio <= 100.0f && p.iLoopFilterDisable >= 0 && p.iLoopFilterDisable <= 2 &&
           p.iLoopFilterAlphaOffset >= -6 && p.iLoopFilterAlphaOffset <= 6 && p.iLoopFilterBetaOffset >= -6 &&
           p.iLoopFilterBetaOffset <= 6 && p.iMinQp >= 0 && p.iMaxQp <= 51 && p.iMinQp <= p.iMaxQp;
}

int32_t Initialise(Encoder* e, const IKP264E_ControlParam& p) {
    if (e->initialised) {
        e->svc->Uninitialize();
        e->initialised = false;
    }
    SEncParamExt s;
    if (e->svc->GetDefaultParams(&s) != cmResultSuccess) return IKP264E_ERR_CODEC;
    FillWelsParams(e->create, p, &s);
    if (e->svc->InitializeExt(&s) != cmResultSuccess) return IKP264E_ERR_CODEC;
    e->initialised = true;
    int format = videoFormatI420;
    int vary = p.iBitsVaryPercent;
    if (e->svc->SetOption(ENCODER_OPTION_DATAFORMAT, &format) != cmResultSuccess ||
        e->svc->SetOption(ENCODER_OPTION_BITS_VARY_PERCENTAGE, &vary) != cmResultSuccess) {
        e->svc->Uninitialize();
        e->initialised = false;
        return IKP264E_ERR_CODEC;
    }
    e->control = p;
    e->pictures = 0;
    return 0;
}

void Release(Encoder* e) {
    if (e->svc != nullptr) {
        if (e->initialised) e->svc->Uninitialize();
        WelsDestroySVCEncoder(e->svc);
    }
    const IKP264E_FreeFn freeFn = e->create.pfFree;
    const uint64_t channel = e->create.uiChannelID;
    e->~Encoder();
    freeFn(channel, e);
}

} // namespace

// Every setting of the library in one place, each with why.
void FillWelsParams(const IKP264E_CreateParam& c, const IKP264E_ControlParam& p, SEncParamExt* s) {
    // Screen tools (motion search for scrolls and drags, text-friendly mode
    // decisions): about 2 dB over camera mode on desktops.
    s->iUsageType = SCREEN_CONTENT_REAL_TIME;
    s->iPicWidth = c.iWidth;
    s->iPicHeight = c.iHeight;
    // Rate control by bit rate, from the host's target and ceiling in kbit/s.
    s->iRCMode = p.iRCMode == 0 ? RC_QUALITY_MODE : p.iRCMode == 2 ? RC_BUFFERBASED_MODE : RC_BITRATE_MODE;
    s->iTargetBitrate = p.iBitRate * 1000;
    s->iMaxBitrate = p.iMaxBitRate * 1000;
    s->fMaxFrameRate = p.fFrameRate;
    s->iSpatialLayerNum = 1;
    s->iTemporalLayerNum = 1;
    SSpatialLayerConfig& layer = s->sSpatialLayers[0];
    layer.iVideoWidth = c.iWidth;
    layer.iVideoHeight = c.iHeight;
    layer.fFrameRate = p.fFrameRate;
    layer.iSpatialBitrate = s->iTargetBitrate;
    layer.iMaxSpatialBitrate = s->iMaxBitrate;
    // CAVLC is Constrained Baseline: every picture comes out of the decoder
    // with the access unit that carries it. CABAC would save 3-14 % but holds
    // each picture back by one unit.
    s->iEntropyCodingModeFlag = p.iEntropyCoding == 1 ? 1 : 0;
    layer.uiProfileIdc = s->iEntropyCodingModeFlag ? PRO_MAIN : PRO_BASELINE;
    // One slice: a key unit is SPS, PPS and one slice, nothing else.
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    // iQuality: the encoder's effort, 0 low to 2 high. In screen-content mode
    // the three came within 0.3 dB and 5 % of time of each other on desktops.
    s->iComplexityMode = p.iQuality <= 0 ? LOW_COMPLEXITY : p.iQuality == 1 ? MEDIUM_COMPLEXITY : HIGH_COMPLEXITY;
    s->uiIntraPeriod = static_cast<unsigned>(p.iIntraPeriod);
    // One reference: more, and long-term ones, gave nothing on screens.
    s->iNumRefFrame = c.iShortTermRefFrmCnt > p.iNumRefFrame ? c.iShortTermRefFrmCnt : p.iNumRefFrame;
    s->bEnableLongTermReference = p.bEnableLongTermRef != 0 || c.iLongTermRefFrmCnt > 0;
    s->iLTRRefNum = s->bEnableLongTermReference ? 2 : 0;
    if (c.iLongTermRefFrmInterval > 0) s->iLtrMarkPeriod = static_cast<unsigned>(c.iLongTermRefFrmInterval);
    // The same parameter set ids in every key unit: any key unit restarts any decoder.
    s->eSpsPpsIdStrategy = p.iSpsPpsIdStrategy == 0 ? CONSTANT_ID : INCREASING_ID;
    s->bEnableSSEI = p.bEnableSEI != 0;
    s->bPrefixNalAddingCtrl = false;
    s->iPaddingFlag = p.iPaddingFlag != 0 ? 1 : 0;
    // With frame skip on, 4-9 of 20 desktop pictures were dropped under a
    // 700 kbit/s target, leaving the viewer on stale pictures as bad as
    // 12.3 dB; off, every picture is coded.
    s->bEnableFrameSkip = p.bEnableFrameSkip != 0;
    // The QP floor: with a floor of 24 (or the library's own, 26) the rate
    // control stayed at 30-40 % of a 700 kbit/s target on a desktop session
    // and text stayed soft (39-40 dB); a floor of 12 lets it reach the
    // target (42.8 dB). A host that asks for less still gets less. The
    // ceiling is the host's: 36 and 51 gave the same stream.
    s->iMinQp = p.iMinQp < kScreenQpFloor ? p.iMinQp : kScreenQpFloor;
    s->iMaxQp = p.iMaxQp;
    s->uiMaxNalSize = 0;
    s->iMultipleThreadIdc = static_cast<unsigned short>(c.iThreadNum > 0 ? c.iThreadNum : 1);
    s->bUseLoadBalancing = false;
    s->iLoopFilterDisableIdc = p.iLoopFilterDisable;
    s->iLoopFilterAlphaC0Offset = p.iLoopFilterAlphaOffset;
    s->iLoopFilterBetaOffset = p.iLoopFilterBetaOffset;
    s->bEnableDenoise = p.bEnableDenoise != 0;
    // Not available in screen mode: asking for them only earns a warning.
    s->bEnableAdaptiveQuant = false;
    s->bEnableBackgroundDetection = false;
    // Scene-change detection, denoising, and the bit-variation option below
    // changed nothing measurable in screen mode; they follow the host.
    s->bEnableSceneChangeDetect = p.bEnableSceneChange != 0;
    // A key picture's bits against an average one, in percent: 7.0 (700 %)
    // gave 0.4 dB over the library's 400 % and 1.2 dB over 100 % on a session.
    s->iIdrBitrateRatio = static_cast<int>(std::lround(p.fPeakRatio * 100.0f));
    // Sizes that are not a multiple of 16 are coded with a cropping window.
    s->bEnableFrameCroppingFlag = true;
}

extern "C" int32_t IKP264E_Create(void** phEncoder, const IKP264E_CreateParam* pParam) {
    if (phEncoder == nullptr || pParam == nullptr) return IKP264E_ERR_PARAM;
    *phEncoder = nullptr;
    const IKP264E_CreateParam& c = *pParam;
    if (c.pfMalloc == nullptr || c.pfFree == nullptr || c.pfStream == nullptr || c.iWidth < kMinSide || c.iHeight < kMinSide ||
        (c.iWidth & 1) != 0 || (c.iHeight & 1) != 0 || c.iWidth > 16384 || c.iHeight > 16384 || c.iRefNum < 0 ||
        c.iThreadNum < 0 || c.iThreadNum > 16 || c.iShortTermRefFrmCnt < 0 || c.iShortTermRefFrmCnt > 16 ||
        c.iLongTermRefFrmCnt < 0 || c.iLongTermRefFrmInterval < 0)
        return IKP264E_ERR_PARAM;
    void* storage = c.pfMalloc(c.uiChannelID, sizeof(Encoder));
    if (storage == nullptr) return IKP264E_ERR_MEMORY;
    auto* e = new (storage) Encoder{c, {}, nullptr, false, 0};
    if (WelsCreateSVCEncoder(&e->svc) != 0 || e->svc == nullptr) {
        e->svc = nullptr;
        Release(e);
        return IKP264E_ERR_MEMORY;
    }
    RouteLog(e);
    // Started at once with the defaults, so that a size the library cannot
    // code is refused here and not at the first picture.
    if (const int32_t ret = Initialise(e, DefaultControl(c)); ret != 0) {
        Release(e);
        return ret;
    }
    *phEncoder = e;
    return 0;
}

extern "C" int32_t IKP264E_Control(void* hEncoder, int32_t iCmd, void* pParam) {
    auto* e = static_cast<Encoder*>(hEncoder);
    if (e == nullptr || pParam == nullptr || iCmd != IKP264E_CTRL_SET_PARAM) return IKP264E_ERR_PARAM;
    IKP264E_ControlParam p;
    std::memcpy(&p, pParam, sizeof p);
    if (!Valid(e->create, p)) return IKP264E_ERR_PARAM;
    if (e->initialised && std::memcmp(&p, &e->control, sizeof p) == 0) return 0;
    const IKP264E_ControlParam previous = e->control;
    if (const int32_t ret = Initialise(e, p); ret != 0) {
        Initialise(e, previous);  // keep coding with what worked
        return ret;
    }
    return 0;
}

extern "C" int32_t IKP264E_Encode(void* hEncoder, const IKP264E_InPic* pIn, IKP264E_OutParam* pOut) {
    auto* e = static_cast<Encoder*>(hEncoder);
    if (e == nullptr || pIn == nullptr || pOut == nullptr || pIn->pucY == nullptr || pIn->pucU == nullptr ||
        pIn->pucV == nullptr)
        return IKP264E_ERR_PARAM;
    std::memset(pOut, 0, sizeof *pOut);
    if (!e->initialised) return IKP264E_ERR_STATE;

    SSourcePicture pic{};
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = e->create.iWidth;
    pic.iPicHeight = e->create.iHeight;
    pic.iStride[0] = e->control.iImgStride;
    pic.iStride[1] = pic.iStride[2] = e->control.iImgStride / 2;
    pic.pData[0] = pIn->pucY;
    pic.pData[1] = pIn->pucU;
    pic.pData[2] = pIn->pucV;
    pic.uiTimeStamp = std::llround(static_cast<double>(e->pictures) * 1000.0 / e->control.fFrameRate);
    // An IDR carries its SPS and PPS with it (constant ids).
    if (pIn->uiType == 1) e->svc->ForceIntraFrame(true);

    SFrameBSInfo info;
    std::memset(&info, 0, sizeof info);
    if (e->svc->EncodeFrame(&pic, &info) != cmResultSuccess) return IKP264E_ERR_CODEC;
    ++e->pictures;

    // Units in bitstream order, each exactly as the encoder wrote it.
    int32_t total = 0, count = 0;
    for (int l = 0; l < info.iLayerNum; ++l) {
        const SLayerBSInfo& layer = info.sLayerInfo[l];
        uint8_t* at = layer.pBsBuf;
        for (int n = 0; n < layer.iNalCount; ++n) {
            const IKP264E_NAL nal{at, layer.pNalLengthInByte[n]};
            e->create.pfStream(e->create.uiChannelID, 0, &nal);
            at += layer.pNalLengthInByte[n];
            total += layer.pNalLengthInByte[n];
            ++count;
        }
    }
    switch (info.eFrameType) {
    case videoFrameTypeIDR: pOut->iFrameType = IKP264E_FRAME_IDR; break;
    case videoFrameTypeI: pOut->iFrameType = IKP264E_FRAME_I; break;
    case videoFrameTypeP: pOut->iFrameType = IKP264E_FRAME_P; break;
    default: pOut->iFrameType = IKP264E_FRAME_NONE; break;
    }
    pOut->iFrameSize = total;
    pOut->iNalCount = count;
    return 0;
}

extern "C" int32_t IKP264E_Delete(void* hEncoder) {
    if (hEncoder == nullptr) return IKP264E_ERR_PARAM;
    Release(static_cast<Encoder*>(hEncoder));
    return 0;
}
