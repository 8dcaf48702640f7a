// The H.265 decoder library over libavcodec's hevc decoder: one access unit in, its picture out in the same call.
#include "platform/ikp265d.h"

#include "platform/avcodec/avcodec_session.h"
#include "platform/h265/hevc_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Coded sizes are whole CUs of up to 64 samples: the coded picture may be
// this much larger than the visible one the create record allows.
constexpr int64_t kCodedSlack = 64;
// libavcodec rounds a picture's width up to its stride alignment before it
// compares the area with its limit.
constexpr int64_t kAlignSlack = 64;

// Lives in one block from the caller's pfAlloc. The session's log sink keeps a pointer back to it,
// so it must not be moved or copied. IKP265D_Create fills it by member order, so a new field has
// to be added there at the same position.
struct Decoder {
    uint32_t channel;
    IKP265D_PFN_ALLOC pfAlloc;
    IKP265D_PFN_FREE pfFree;
    IKP265D_PFN_LOG pfLog;
    uint32_t maxWidth;
    uint32_t maxHeight;
    uint32_t delivered;
    zel::avcodec::Session session;
};

// libavcodec's levels grow as messages matter less, so fatal and panic fall under the error test,
// and verbose or debug lines end up as info.
uint32_t LevelFromAv(int level) {
    if (level <= AV_LOG_ERROR) return IKP265D_LOG_ERROR;
    if (level <= AV_LOG_WARNING) return IKP265D_LOG_WARNING;
    return IKP265D_LOG_INFO;
}

// The sink's callback, with the Decoder as owner. It calls pfLog without a null test;
// IKP265D_Create sets the sink's maxLevel to -1 when there is no callback.
void WriteLine(void* owner, int level, const char* text) {
    const auto* d = static_cast<const Decoder*>(owner);
    d->pfLog(d->channel, LevelFromAv(level), text);
}

void Log(const Decoder* d, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Log(const Decoder* d, int level, const char* format, ...) {
    // With no pfLog the limit is -1, below AV_LOG_ERROR, so this return also keeps the null
    // callback from being called.
    if (level > d->session.sink.maxLevel) return;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    d->pfLog(d->channel, LevelFromAv(level), text);
}

// An SPS this layer may not decode: pictures beyond the create record, or a
// format the output record cannot describe; refused before libavcodec sees it.
int32_t CheckSps(const Decoder* d, const zel::hevc::NalUnit& nal) {
    zel::hevc::SpsFormat f{};
    if (!zel::hevc::ParseSps(nal, &f)) {
        Log(d, AV_LOG_ERROR, "IKP265D_DecodeAU: unreadable SPS of %zu bytes", nal.size);
        return IKP265D_ERR_STREAM;
    }
    if (!zel::hevc::SpsSizesConsistent(f)) {
        Log(d, AV_LOG_ERROR, "IKP265D_DecodeAU: SPS of %u x %u with block sizes that do not fit together",
            f.codedWidth, f.codedHeight);
        return IKP265D_ERR_STREAM;
    }
    // Deliver writes 8 bits and chroma format 1 as constants; this test is what makes them true.
    if (f.chromaFormat != 1 || f.bitDepthLuma != 8 || f.bitDepthChroma != 8) {
        Log(d, AV_LOG_ERROR, "IKP265D_DecodeAU: SPS of chroma format %u, %u/%u bits: only 8-bit 4:2:0",
            f.chromaFormat, f.bitDepthLuma, f.bitDepthChroma);
        return IKP265D_ERR_UNSUPPORTED;
    }
    // The visible size must fit exactly, the coded size may exceed it by the slack. Created for
    // 1920 x 1080, a coded height of 1088 passes (limit 1144), but a visible height of 1088 does
    // not. The slack is 64-bit, so the sums cannot wrap.
    if (f.visibleWidth > d->maxWidth || f.visibleHeight > d->maxHeight || f.codedWidth > d->maxWidth + kCodedSlack ||
        f.codedHeight > d->maxHeight + kCodedSlack) {
        Log(d, AV_LOG_ERROR, "IKP265D_DecodeAU: SPS of %u x %u (coded %u x %u) beyond the %u x %u created",
            f.visibleWidth, f.visibleHeight, f.codedWidth, f.codedHeight, d->maxWidth, d->maxHeight);
        return IKP265D_ERR_UNSUPPORTED;
    }
    return IKP265D_OK;
}

// The unit's SPS and pictures, before libavcodec sees them; *nalType gets the
// type of the slices of the unit's picture.
int32_t CheckUnit(const Decoder* d, const uint8_t* data, size_t size, int* nalType) {
    int32_t result = IKP265D_OK;
    int pictures = 0;
    zel::hevc::ForEachNal(data, size, [&](const zel::hevc::NalUnit& nal) {
        // The walk goes on after a refusal, so this keeps the first error from being overwritten.
        if (result != IKP265D_OK) return;
        // An H.265 NAL unit header takes two bytes, so the size is tested before layerId and type
        // are used.
        if (nal.size < 2) {
            Log(d, AV_LOG_ERROR, "IKP265D_DecodeAU: a NAL unit shorter than its header");
            result = IKP265D_ERR_STREAM;
        } else if (nal.layerId != 0) {
            return;  // libavcodec decodes the base layer alone
        } else if (nal.type == zel::hevc::kNalSps) {
            result = CheckSps(d, nal);
        } else if (zel::hevc::StartsPicture(nal)) {
            // The output record describes one picture per call. A unit without any picture passes,
            // and *nalType keeps the caller's value.
            if (++pictures > 1) {
                Log(d, AV_LOG_ERROR, "IKP265D_DecodeAU: more than one picture in one access unit");
                result = IKP265D_ERR_UNSUPPORTED;
            }
            *nalType = nal.type;
        }
    });
    return result;
}

// Fills the record with the frame's own plane pointers and copies no samples, so they are good
// only while the session's frame still holds this picture.
int32_t Deliver(Decoder* d, int nalType, IKP265D_OUTARGS* out) {
    const AVFrame& f = *d->session.frame;
    // Checks the size of the frame itself, not the one the SPS declared. A negative size would
    // become a huge unsigned value and be refused too.
    if (static_cast<uint32_t>(f.width) > d->maxWidth || static_cast<uint32_t>(f.height) > d->maxHeight) {
        Log(d, AV_LOG_ERROR, "libavcodec delivered a picture of %d x %d beyond the %u x %u created", f.width, f.height,
            d->maxWidth, d->maxHeight);
        zel::avcodec::Refuse(&d->session);
        return IKP265D_ERR_UNSUPPORTED;
    }
    out->iNalType = nalType;
    // Numbers start at 1, and a picture refused above uses none up.
    out->uiPicNumber = ++d->delivered;
    out->uiPicCount = 1;
    out->uiBitDepth = 8;
    out->uiChromaFormat = 1;
    out->uiDecWidth = static_cast<uint32_t>(f.width);
    out->uiDecHeight = static_cast<uint32_t>(f.height);
    out->uiYStride = static_cast<uint32_t>(f.linesize[0]);
    out->uiUVStride = static_cast<uint32_t>(f.linesize[1]);
    for (int c = 0; c < 3; ++c) out->pucOutYUV[c] = f.data[c];
    return IKP265D_OK;
}

int32_t Decode(Decoder* d, const IKP265D_INARGS& in, IKP265D_OUTARGS* out) {
    if (in.uiStreamLen > 0 && in.pStream == nullptr) {
        Log(d, AV_LOG_ERROR, "IKP265D_DecodeAU: %u bytes at a null address", in.uiStreamLen);
        return IKP265D_ERR_PARAM;
    }
    // libavcodec counts packet bytes in an int.
    if (in.uiStreamLen > static_cast<uint32_t>(INT_MAX)) {
        Log(d, AV_LOG_ERROR, "IKP265D_DecodeAU: unit of %u bytes", in.uiStreamLen);
        return IKP265D_ERR_PARAM;
    }
    // 0 is a real NAL unit type, so the zeroed record would name one; -1 says there is no picture.
    out->iNalType = -1;
    int nalType = -1;
    const int32_t checked = CheckUnit(d, in.pStream, in.uiStreamLen, &nalType);
    if (checked != IKP265D_OK) {
        zel::avcodec::Refuse(&d->session);
        return checked;
    }
    // Every call is one whole access unit, whatever bEndOfAU says.
    const zel::avcodec::Unit unit = zel::avcodec::DecodeUnit(&d->session, in.pStream, in.uiStreamLen);
    // The whole unit counts as used whatever the decoder says of it; after the earlier returns the
    // count stays 0.
    out->uiBytesUsed = in.uiStreamLen;
    switch (unit) {
    case zel::avcodec::Unit::kNoMemory:
        return IKP265D_ERR_MEMORY;
    case zel::avcodec::Unit::kRefused:
        return IKP265D_ERR_STREAM;
    case zel::avcodec::Unit::kTooLarge:
        return IKP265D_ERR_UNSUPPORTED;
    // Success without a picture: the caller can tell by uiPicCount 0 and iNalType -1.
    case zel::avcodec::Unit::kNoPicture:
        return IKP265D_OK;
    case zel::avcodec::Unit::kPicture:
        break;
    }
    return Deliver(d, nalType, out);
}

// A bit depth of 0 is taken as 8, and pfLog may be null. Sizes above 0 make the later casts to
// unsigned exact.
bool CreateRecordUsable(const IKP265D_CREATE_PARAM* p) {
    return p != nullptr && p->pfAlloc != nullptr && p->pfFree != nullptr && p->iMaxWidth > 0 && p->iMaxHeight > 0 &&
           (p->uiBitDepth == 0 || p->uiBitDepth == 8) && p->eThreadType == 0;
}

// Also runs after a failed Open. The session is closed first, and pfFree and channel are copied
// out because the Decoder can't be read once destroyed.
void Release(Decoder* d) {
    zel::avcodec::Close(&d->session);
    const IKP265D_PFN_FREE pfFree = d->pfFree;
    const uint32_t channel = d->channel;
    d->~Decoder();
    pfFree(channel, d);
}

} // namespace

int32_t IKP265D_GetVersion(IKP265D_VERSION* pVersion) {
    if (pVersion == nullptr) return IKP265D_ERR_PARAM;
    std::memset(pVersion, 0, sizeof(*pVersion));
    // The version packs major, minor and micro as 16, 8 and 8 bits: 0x010203 prints as 1.2.3.
    const unsigned v = zel::avcodec::Version();
    std::snprintf(pVersion->cVersionChar, sizeof(pVersion->cVersionChar), "libavcodec %u.%u.%u, layer 1.0", v >> 16,
                  (v >> 8) & 0xFF, v & 0xFF);
    std::snprintf(pVersion->cReleaseTime, sizeof(pVersion->cReleaseTime), "%s", __DATE__);
    pVersion->uiCompileVersion = v;
    return IKP265D_OK;
}

int32_t IKP265D_Create(IKP265D_HANDLE* phDecoder, const IKP265D_CREATE_PARAM* pParam) {
    // The handle is cleared before the other checks and set only at the end, so a failed create
    // leaves it null.
    if (phDecoder == nullptr) return IKP265D_ERR_PARAM;
    *phDecoder = nullptr;
    if (!CreateRecordUsable(pParam)) {
        // No Decoder exists yet for Log, so the callback is called straight from the record, which
        // may itself be null.
        if (pParam != nullptr && pParam->pfLog != nullptr)
            pParam->pfLog(pParam->uiChannelID, IKP265D_LOG_ERROR,
                          "IKP265D_Create: needs both memory callbacks, a size, 8 bits and thread type 0");
        return IKP265D_ERR_PARAM;
    }
    void* block = pParam->pfAlloc(pParam->uiChannelID, sizeof(Decoder));
    if (block == nullptr) return IKP265D_ERR_MEMORY;
    auto* d = new (block) Decoder{pParam->uiChannelID, pParam->pfAlloc, pParam->pfFree, pParam->pfLog,
                                  static_cast<uint32_t>(pParam->iMaxWidth), static_cast<uint32_t>(pParam->iMaxHeight),
                                  0, {}};
    d->session.sink = {d->pfLog != nullptr ? AV_LOG_INFO : -1, &WriteLine, d};
    // For 1920 x 1080 this gives (1920 + 64 + 64) * (1080 + 64) = 2342912 pixels. The 64-bit
    // factors keep large sizes from overflowing an int.
    const int64_t maxPixels = (int64_t{pParam->iMaxWidth} + kCodedSlack + kAlignSlack) *
                              (int64_t{pParam->iMaxHeight} + kCodedSlack);
    const int opened = zel::avcodec::Open(&d->session, AV_CODEC_ID_HEVC, maxPixels);
    if (opened != 0) {
        Log(d, AV_LOG_ERROR, "IKP265D_Create: libavcodec's hevc decoder does not open");
        // Gives the block back through pfFree; Log has to come before it, since it reads the
        // Decoder.
        Release(d);
        return IKP265D_ERR_MEMORY;
    }
    *phDecoder = d;
    return IKP265D_OK;
}

int32_t IKP265D_DecodeAU(IKP265D_HANDLE hDecoder, const IKP265D_INARGS* pIn, IKP265D_OUTARGS* pOut) {
    auto* d = static_cast<Decoder*>(hDecoder);
    if (d == nullptr || pIn == nullptr || pOut == nullptr) return IKP265D_ERR_PARAM;
    // Clears the record first, so nothing from an earlier call remains in it when Decode fails.
    std::memset(pOut, 0, sizeof(*pOut));
    return Decode(d, *pIn, pOut);
}

// A null handle is an error here, not a no-op. Afterwards the handle points to memory already
// returned through pfFree.
int32_t IKP265D_Delete(IKP265D_HANDLE hDecoder) {
    auto* d = static_cast<Decoder*>(hDecoder);
    if (d == nullptr) return IKP265D_ERR_PARAM;
    Release(d);
    return IKP265D_OK;
}
