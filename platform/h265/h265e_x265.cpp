// The H.265 screen-content encoder library over x265: settings for desktops, skipped pictures, player-area quantisers.
#include "platform/h265e.h"
#include "platform/h265/h265e_settings.h"

#include <x265.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Largest side x265 is asked to code; also bounds every size computed here.
constexpr int kMaxSide = 16384;
// Most wavefront threads worth having: a 1080p picture has 34 CTU rows.
constexpr uint32_t kMaxWppThreads = 16;
// In quality mode the QP floor lies at most this far below the quality asked
// for: below it a nearly still screen keeps refining itself (measured: down to
// QP 13, 5 to 39 KB per repeated picture) for nothing a viewer can see.
constexpr int kQpFloorBelowQuality = 9;
// Quantiser offsets from the player rectangle: coarser over the moving video,
// where detail is lost on the eye anyway, finer over the text around it.
constexpr float kPlayerQpOffset = 6.0f;
constexpr float kOutsidePlayerQpOffset = -3.0f;
// x265 reads the offsets only with adaptive quantisation on; this strength
// keeps its own variance-based offsets negligible (1.0 costs 3 dB on text).
constexpr double kAqStrength = 0.01;
// quantOffsets are one value per 16 x 16 block of the picture.
constexpr int kQuantBlock = 16;

struct Encoder {
    uint32_t channel;
    H265E_PFN_LOG pfLog;
    H265E_PFN_ALLOC pfAlloc;
    H265E_PFN_FREE pfFree;
    H265E_CREATE_PARAM create;

    x265_param* param;     // settings of the open encoder
    x265_encoder* encoder; // null until H265E_CTRL_SET_PARAM succeeds
    x265_picture* picture;
    char pools[16];        // x265 keeps the pointer: the string lives here

    int width;             // coded size of the open encoder
    int height;
    uint8_t* previous;     // the last picture coded, Y then U then V without padding
    size_t previousSize;
    bool havePrevious;
    float* offsets;        // quantOffsets, blocksX * blocksY
    int blocksX;
    int blocksY;
    bool forceIdr;
    int64_t pts;
};

// x265 builds and tears down its thread pools inside x265_encoder_open and
// x265_encoder_close, and the NUMA queries it makes there (libnuma's own
// globals) race when two encoders open at once on two threads. Every open and
// close of the process goes through this one lock; encoding needs none.
std::mutex& X265LifecycleMutex() {
    static std::mutex m;
    return m;
}

x265_encoder* OpenX265(x265_param* p) {
    std::lock_guard<std::mutex> lock(X265LifecycleMutex());
    return x265_encoder_open(p);
}

void CloseX265(x265_encoder* encoder) {
    std::lock_guard<std::mutex> lock(X265LifecycleMutex());
    x265_encoder_close(encoder);
}

void Log(const Encoder* e, int32_t level, const char* format, ...) {
    if (e == nullptr || e->pfLog == nullptr) return;
    va_list args;
    va_start(args, format);
    e->pfLog(e->channel, level, format, args);
    va_end(args);
}

void LogTo(const H265E_CREATE_PARAM* p, int32_t level, const char* format, ...) {
    if (p == nullptr || p->pfLog == nullptr) return;
    va_list args;
    va_start(args, format);
    p->pfLog(p->uiChannelID, level, format, args);
    va_end(args);
}

void* Allocate(const Encoder* e, size_t size) {
    if (size == 0 || size > UINT32_MAX) return nullptr;
    return e->pfAlloc(static_cast<uint32_t>(size));
}

void Release(const Encoder* e, void* p) {
    if (p != nullptr) e->pfFree(p);
}

void CloseEncoder(Encoder* e) {
    if (e->encoder != nullptr) CloseX265(e->encoder);
    e->encoder = nullptr;
    if (e->picture != nullptr) x265_picture_free(e->picture);
    e->picture = nullptr;
    if (e->param != nullptr) x265_param_free(e->param);
    e->param = nullptr;
    Release(e, e->previous);
    e->previous = nullptr;
    e->previousSize = 0;
    e->havePrevious = false;
    Release(e, e->offsets);
    e->offsets = nullptr;
    e->blocksX = e->blocksY = 0;
    e->width = e->height = 0;
}

bool QpInRange(int qp) { return qp >= 0 && qp <= 51; }

} // namespace

const char* ConfigureX265(const H265E_CREATE_PARAM& cr, const H265E_CONTROL_PARAM& c, x265_param* p, char* pools,
                          size_t poolsSize) {
    // superfast + zerolatency: no B pictures, no lookahead, no cu-tree, one
    // frame thread, so every picture's access unit comes out of its own call.
    if (x265_param_default_preset(p, "superfast", "zerolatency") != 0)
        return "x265 has no superfast preset or zerolatency tune";
    // x265 prints to stderr and nowhere else; it stays silent, and what it
    // refuses is reported through the log callback from its results.
    p->logLevel = X265_LOG_NONE;
    p->bEnablePsnr = 0;
    p->bEnableSsim = 0;

    p->sourceWidth = c.iPicWidth;   // the picture's own even size: x265 pads to its CU size and
    p->sourceHeight = c.iPicHeight; // writes the conformance window that crops the padding
    p->internalCsp = X265_CSP_I420;
    p->fpsNum = static_cast<uint32_t>(c.iFrameRateNum);
    p->fpsDenom = static_cast<uint32_t>(c.iFrameRateDen);
    // Pictures narrower or lower than one 32 x 32 CTU need the smaller CTU.
    if (c.iPicWidth < 32 || c.iPicHeight < 32) {
        p->maxCUSize = 16;
        p->rc.qgSize = 16;
    }

    // Parallelism: wavefronts on a pool of the create record's threads, never
    // frame threads (they hold pictures back).
    p->frameNumThreads = 1;
    const uint32_t threads = std::min(cr.uiWppThreadNum, kMaxWppThreads);
    if (threads > 1) {
        p->bEnableWavefront = 1;
        std::snprintf(pools, poolsSize, "%u", threads);
    } else {
        p->bEnableWavefront = 0;
        std::snprintf(pools, poolsSize, "none");
    }
    p->numaPools = pools;
    p->lookaheadSlices = 0;

    // GOP: the intra period as keyint (none: only on request), closed GOPs so
    // that a key picture is an IDR a viewer can join at, with VPS/SPS/PPS in
    // front of every one, and no informational SEI (2.4 KB of encoder text).
    p->keyframeMax = cr.iIntraPeriod > 0 ? cr.iIntraPeriod : -1;
    p->bOpenGOP = cr.bClosedGop ? 0 : 1;
    p->bRepeatHeaders = cr.bRepeatHeaders ? 1 : 0;
    p->bEmitInfoSEI = cr.bInfoSei ? 1 : 0;
    p->decodedPictureHashSEI = 0;
    p->scenecutThreshold = 0;  // a switched window is cheaper as a P picture with intra blocks

    // Search for screen content (measured on desktop recordings against
    // superfast alone): superfast's motion search misses scrolls; uneven
    // multi-hexagon over a 128-pixel range finds them, rd 3 and transform skip
    // keep text edges cheap, and psycho-visual rd spends bits on grain that
    // text does not have.
    p->searchMethod = X265_UMH_SEARCH;
    p->searchRange = 128;
    p->rdLevel = std::clamp(cr.iRdLevel, 1, 6);
    p->bEnableTransformSkip = 1;
    p->psyRd = cr.bPsyRd ? 2.0 : 0.0;
    p->psyRdoq = 0.0;

    // Loop filters from the control record; x265 has one SAO switch for both planes.
    p->bEnableLoopFilter = c.bDFDisable ? 0 : 1;
    p->deblockingFilterTCOffset = std::clamp(c.iDFTcOffset, -6, 6);
    p->deblockingFilterBetaOffset = std::clamp(c.iDFBetaOffset, -6, 6);
    p->bEnableSAO = (c.bSAOLuma || c.bSAOChroma) ? 1 : 0;

    // Adaptive quantisation only so that the player-area offsets are read.
    p->rc.aqMode = X265_AQ_VARIANCE;
    p->rc.aqStrength = kAqStrength;

    // Rate control from the record.
    const bool vbv = c.iVbvBufSize > 0 && c.iMaxBitRate > 0;
    switch (c.eRCMode) {
    case H265E_RC_CQP:
        p->rc.rateControlMode = X265_RC_CQP;
        p->rc.qp = c.iInitQp;
        break;
    case H265E_RC_CBR:
        p->rc.rateControlMode = X265_RC_ABR;
        p->rc.bitrate = c.iBitRate;
        p->rc.vbvMaxBitrate = c.iBitRate;
        p->rc.vbvBufferSize = c.iVbvBufSize > 0 ? c.iVbvBufSize : c.iBitRate;
        break;
    case H265E_RC_ABR:
        p->rc.rateControlMode = X265_RC_ABR;
        p->rc.bitrate = c.iBitRate;
        if (vbv) {
            p->rc.vbvMaxBitrate = c.iMaxBitRate;
            p->rc.vbvBufferSize = c.iVbvBufSize;
        }
        break;
    case H265E_RC_QUALITY:
        p->rc.rateControlMode = X265_RC_CRF;
        p->rc.rfConstant = c.iInitQp;
        if (vbv) {
            p->rc.vbvMaxBitrate = c.iMaxBitRate;
            p->rc.vbvBufferSize = c.iVbvBufSize;
        }
        break;
    default:
        return "H265E_Control: unknown rate-control mode";
    }
    int qpMin = c.iMinQp;
    if (c.eRCMode == H265E_RC_QUALITY) qpMin = std::max(qpMin, c.iInitQp - kQpFloorBelowQuality);
    p->rc.qpMin = qpMin;
    p->rc.qpMax = c.iMaxQp;
    if (c.fQpStep >= 1.0f && c.fQpStep <= 51.0f) p->rc.qpStep = static_cast<int>(std::lround(c.fQpStep));
    return nullptr;
}

namespace {

bool CheckControl(const Encoder* e, const H265E_CONTROL_PARAM& c) {
    const H265E_CREATE_PARAM& cr = e->create;
    if (c.iPicWidth < 16 || c.iPicHeight < 16 || (c.iPicWidth & 1) || (c.iPicHeight & 1) ||
        c.iPicWidth > cr.iPicWidth || c.iPicHeight > cr.iPicHeight) {
        Log(e, H265E_LOG_ERROR,
            "H265E_Control: picture %d x %d is not even, below 16 x 16 or larger than the %d x %d created",
            c.iPicWidth, c.iPicHeight, cr.iPicWidth, cr.iPicHeight);
        return false;
    }
    if (c.iFrameRateNum <= 0 || c.iFrameRateDen <= 0) {
        Log(e, H265E_LOG_ERROR, "H265E_Control: frame rate %d / %d", c.iFrameRateNum, c.iFrameRateDen);
        return false;
    }
    if (!QpInRange(c.iInitQp) || !QpInRange(c.iMinQp) || !QpInRange(c.iMaxQp) || c.iMinQp > c.iMaxQp) {
        Log(e, H265E_LOG_ERROR, "H265E_Control: QP %d with range %d to %d is not within 0 to 51", c.iInitQp,
            c.iMinQp, c.iMaxQp);
        return false;
    }
    if ((c.eRCMode == H265E_RC_CBR || c.eRCMode == H265E_RC_ABR) && c.iBitRate <= 0) {
        Log(e, H265E_LOG_ERROR, "H265E_Control: bit rate %d kbit/s", c.iBitRate);
        return false;
    }
    if (c.iMaxBitRate < 0 || c.iVbvBufSize < 0) {
        Log(e, H265E_LOG_ERROR, "H265E_Control: VBV %d kbit/s, %d kbit", c.iMaxBitRate, c.iVbvBufSize);
        return false;
    }
    return true;
}

int32_t SetParam(Encoder* e, const H265E_CONTROL_PARAM& c) {
    CloseEncoder(e);
    if (!CheckControl(e, c)) return H265E_ERR_FAIL;

    e->param = x265_param_alloc();
    e->picture = x265_picture_alloc();
    if (e->param == nullptr || e->picture == nullptr) {
        Log(e, H265E_LOG_ERROR, "H265E_Control: x265 has no memory for its settings");
        CloseEncoder(e);
        return H265E_ERR_FAIL;
    }
    if (const char* error = ConfigureX265(e->create, c, e->param, e->pools, sizeof(e->pools))) {
        Log(e, H265E_LOG_ERROR, "%s (%d)", error, c.eRCMode);
        CloseEncoder(e);
        return H265E_ERR_FAIL;
    }

    const size_t lumaSize = static_cast<size_t>(c.iPicWidth) * static_cast<size_t>(c.iPicHeight);
    e->previousSize = lumaSize + lumaSize / 2;
    e->previous = static_cast<uint8_t*>(Allocate(e, e->previousSize));
    e->blocksX = (c.iPicWidth + kQuantBlock - 1) / kQuantBlock;
    e->blocksY = (c.iPicHeight + kQuantBlock - 1) / kQuantBlock;
    e->offsets = static_cast<float*>(
        Allocate(e, static_cast<size_t>(e->blocksX) * static_cast<size_t>(e->blocksY) * sizeof(float)));
    if (e->previous == nullptr || e->offsets == nullptr) {
        Log(e, H265E_LOG_ERROR, "H265E_Control: no memory for a %d x %d picture", c.iPicWidth, c.iPicHeight);
        CloseEncoder(e);
        return H265E_ERR_FAIL;
    }

    e->encoder = OpenX265(e->param);
    if (e->encoder == nullptr) {
        Log(e, H265E_LOG_ERROR,
            "H265E_Control: x265_encoder_open refused the settings (%d x %d, rate-control mode %d, QP %d, %d to %d)",
            c.iPicWidth, c.iPicHeight, c.eRCMode, c.iInitQp, e->param->rc.qpMin, c.iMaxQp);
        CloseEncoder(e);
        return H265E_ERR_FAIL;
    }
    e->width = c.iPicWidth;
    e->height = c.iPicHeight;
    e->havePrevious = false;
    e->forceIdr = true;
    e->pts = 0;
    return H265E_OK;
}

// Compares the picture with the previous one and leaves a copy of it there.
// Rows before the first difference are equal, so the copy starts at that row:
// the whole call costs one pass over the picture either way.
bool SameAsPrevious(Encoder* e, const H265E_INPUT& in) {
    const int widths[3] = {e->width, e->width / 2, e->width / 2};
    const int heights[3] = {e->height, e->height / 2, e->height / 2};
    bool same = e->havePrevious;
    uint8_t* dst = e->previous;
    for (int c = 0; c < 3; ++c) {
        const uint8_t* src = in.pucPlane[c];
        const size_t stride = static_cast<size_t>(in.iStride[c]);
        const size_t w = static_cast<size_t>(widths[c]);
        for (int y = 0; y < heights[c]; ++y, src += stride, dst += w) {
            if (same) {
                if (std::memcmp(dst, src, w) == 0) continue;
                same = false;
            }
            std::memcpy(dst, src, w);
        }
    }
    e->havePrevious = true;
    return same;
}

// One offset per 16 x 16 block: coarser for blocks wholly inside a player
// rectangle, finer for the rest while a player is on screen, none otherwise.
void FillOffsets(Encoder* e, const H265E_INPUT& in) {
    const size_t count = static_cast<size_t>(e->blocksX) * static_cast<size_t>(e->blocksY);
    bool anyPlayer = false;
    for (int k = 0; k < H265E_MAX_PLAYER_WINDOWS && !anyPlayer; ++k) {
        const H265E_RECT& r = in.stPlayerWindows[k];
        anyPlayer = in.iPlayerWindowsIdx[k] >= 0 && r.right > r.left && r.bottom > r.top && r.right > 0 &&
                    r.bottom > 0 && r.left < e->width && r.top < e->height;
    }
    if (!anyPlayer) {
        std::fill(e->offsets, e->offsets + count, 0.0f);
        return;
    }
    std::fill(e->offsets, e->offsets + count, kOutsidePlayerQpOffset);
    for (int k = 0; k < H265E_MAX_PLAYER_WINDOWS; ++k) {
        if (in.iPlayerWindowsIdx[k] < 0) continue;
        const H265E_RECT& r = in.stPlayerWindows[k];
        // Blocks wholly inside, in 64 bits so that no rectangle can wrap.
        const int64_t bx0 = (std::max<int64_t>(r.left, 0) + kQuantBlock - 1) / kQuantBlock;
        const int64_t by0 = (std::max<int64_t>(r.top, 0) + kQuantBlock - 1) / kQuantBlock;
        // A block cut by the picture's right or bottom edge counts as inside
        // when the rectangle reaches that edge.
        const int64_t right = r.right >= e->width ? int64_t(e->blocksX) * kQuantBlock : int64_t(r.right);
        const int64_t bottom = r.bottom >= e->height ? int64_t(e->blocksY) * kQuantBlock : int64_t(r.bottom);
        const int64_t bx1 = std::min<int64_t>(right / kQuantBlock, e->blocksX);
        const int64_t by1 = std::min<int64_t>(bottom / kQuantBlock, e->blocksY);
        for (int64_t by = by0; by < by1; ++by)
            for (int64_t bx = bx0; bx < bx1; ++bx)
                e->offsets[static_cast<size_t>(by) * static_cast<size_t>(e->blocksX) + static_cast<size_t>(bx)] =
                    kPlayerQpOffset;
    }
}

bool CheckInput(const Encoder* e, const H265E_INPUT& in) {
    if (in.eInputFormat != 1) {
        Log(e, H265E_LOG_ERROR, "H265E_Process: input format %d is not planar 4:2:0", in.eInputFormat);
        return false;
    }
    const int widths[3] = {e->width, e->width / 2, e->width / 2};
    for (int c = 0; c < 3; ++c) {
        if (in.pucPlane[c] == nullptr || in.iStride[c] < widths[c]) {
            Log(e, H265E_LOG_ERROR, "H265E_Process: plane %d missing or its stride %d below %d", c, in.iStride[c],
                widths[c]);
            return false;
        }
    }
    return true;
}

int32_t FrameType(int sliceType) {
    switch (sliceType) {
    case X265_TYPE_IDR:
        return H265E_FRAME_IDR;
    case X265_TYPE_I:
        return H265E_FRAME_I;
    default:
        return H265E_FRAME_P;
    }
}

int32_t Process(Encoder* e, const H265E_INPUT& in, H265E_OUTPUT* out) {
    if (e->encoder == nullptr) {
        Log(e, H265E_LOG_ERROR, "H265E_Process: no open encoder (H265E_Control failed or was not called)");
        return H265E_ERR_FAIL;
    }
    if (!CheckInput(e, in)) return H265E_ERR_FAIL;

    const bool idr = in.uiType == 1 || e->forceIdr;
    if (SameAsPrevious(e, in) && !idr) {
        out->eFrameType = H265E_FRAME_SKIP;
        out->pucStream = nullptr;
        out->uiStreamLen = 0;
        return H265E_OK;
    }
    FillOffsets(e, in);

    x265_picture* pic = e->picture;
    x265_picture_init(e->param, pic);
    pic->colorSpace = X265_CSP_I420;
    pic->bitDepth = 8;
    for (int c = 0; c < 3; ++c) {
        pic->planes[c] = in.pucPlane[c];
        pic->stride[c] = in.iStride[c];
    }
    pic->sliceType = idr ? X265_TYPE_IDR : X265_TYPE_AUTO;
    pic->pts = e->pts++;
    // Always given: x265 sizes a recycled picture's offset array only when the
    // first picture that used it had offsets.
    pic->quantOffsets = e->offsets;

    x265_picture picOut;
    x265_picture_init(e->param, &picOut);
    x265_nal* nals = nullptr;
    uint32_t nalCount = 0;
    const int got = x265_encoder_encode(e->encoder, &nals, &nalCount, pic, &picOut);
    bool ok = got == 1 && nals != nullptr && nalCount > 0;
    if (!ok) {
        Log(e, H265E_LOG_ERROR, "H265E_Process: x265_encoder_encode gave %d with %u NAL units", got, nalCount);
    }
    // x265 places the units of one call back to back; anything else would not
    // be one stream.
    uint64_t length = 0;
    for (uint32_t i = 0; ok && i < nalCount; ++i) {
        if (nals[i].payload != nals[0].payload + length) {
            Log(e, H265E_LOG_ERROR, "H265E_Process: x265's NAL unit %u does not follow the one before it", i);
            ok = false;
        }
        length += nals[i].sizeBytes;
    }
    if (ok && length > UINT32_MAX) {
        Log(e, H265E_LOG_ERROR, "H265E_Process: access unit of %llu bytes", static_cast<unsigned long long>(length));
        ok = false;
    }
    if (!ok) {
        // The viewer's picture and x265's reference now differ: start again.
        e->havePrevious = false;
        e->forceIdr = true;
        return H265E_ERR_FAIL;
    }
    e->forceIdr = false;
    out->eFrameType = FrameType(picOut.sliceType);
    out->iAvgQp = static_cast<int32_t>(std::lround(picOut.frameData.qp));
    out->uiPoc = static_cast<uint32_t>(picOut.poc);
    out->pucStream = nals[0].payload;
    out->uiStreamLen = static_cast<uint32_t>(length);
    return H265E_OK;
}

} // namespace

int32_t H265E_GetVersion(H265E_VERSION* pVersion) {
    if (pVersion == nullptr) return H265E_ERR_FAIL;
    std::memset(pVersion, 0, sizeof(*pVersion));
    std::snprintf(pVersion->cVersionChar, sizeof(pVersion->cVersionChar), "x265 %s, layer 1.0", x265_version_str);
    std::snprintf(pVersion->cReleaseTime, sizeof(pVersion->cReleaseTime), "%s", __DATE__);
    pVersion->uiCompileVersion = X265_BUILD;
    return H265E_OK;
}

H265E_HANDLE H265E_Create(const H265E_CREATE_PARAM* pParam) {
    if (pParam == nullptr) return nullptr;
    if (pParam->pfAlloc == nullptr || pParam->pfFree == nullptr) {
        LogTo(pParam, H265E_LOG_ERROR, "H265E_Create: no allocation or release callback");
        return nullptr;
    }
    if (pParam->iPicWidth < 16 || pParam->iPicHeight < 16 || pParam->iPicWidth > kMaxSide ||
        pParam->iPicHeight > kMaxSide) {
        LogTo(pParam, H265E_LOG_ERROR, "H265E_Create: picture %d x %d outside 16 to %d", pParam->iPicWidth,
              pParam->iPicHeight, kMaxSide);
        return nullptr;
    }
    void* block = pParam->pfAlloc(sizeof(Encoder));
    if (block == nullptr) {
        LogTo(pParam, H265E_LOG_ERROR, "H265E_Create: no memory");
        return nullptr;
    }
    std::memset(block, 0, sizeof(Encoder));
    auto* e = new (block) Encoder();
    e->channel = pParam->uiChannelID;
    e->pfLog = pParam->pfLog;
    e->pfAlloc = pParam->pfAlloc;
    e->pfFree = pParam->pfFree;
    e->create = *pParam;
    return e;
}

int32_t H265E_Control(H265E_HANDLE hEncoder, int32_t iCode, void* pParam, void* /*pOut*/) {
    auto* e = static_cast<Encoder*>(hEncoder);
    if (e == nullptr) return H265E_ERR_FAIL;
    if (iCode != H265E_CTRL_SET_PARAM || pParam == nullptr) {
        Log(e, H265E_LOG_ERROR, "H265E_Control: unknown code %d or no record", iCode);
        return H265E_ERR_FAIL;
    }
    return SetParam(e, *static_cast<const H265E_CONTROL_PARAM*>(pParam));
}

int32_t H265E_Process(H265E_HANDLE hEncoder, const H265E_INPUT* pInput, H265E_OUTPUT* pOutput) {
    auto* e = static_cast<Encoder*>(hEncoder);
    if (e == nullptr || pInput == nullptr || pOutput == nullptr) {
        Log(e, H265E_LOG_ERROR, "H265E_Process: no encoder, input or output record");
        return H265E_ERR_FAIL;
    }
    return Process(e, *pInput, pOutput);
}

void H265E_Delete(H265E_HANDLE hEncoder) {
    auto* e = static_cast<Encoder*>(hEncoder);
    if (e == nullptr) return;
    CloseEncoder(e);
    const H265E_PFN_FREE pfFree = e->pfFree;
    e->~Encoder();
    pfFree(e);
}
