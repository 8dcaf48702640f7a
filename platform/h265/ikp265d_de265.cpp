// The H.265 decoder library over libde265: one access unit in, its picture out in the same call.
#include "platform/ikp265d.h"

#include "platform/h265/hevc_stream.h"

#include <libde265/de265.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Coded sizes are whole CUs of up to 64 samples: the coded picture may be
// this much larger than the visible one the create record allows.
constexpr uint32_t kCodedSlack = 64;

struct Decoder {
    uint32_t channel;
    IKP265D_PFN_ALLOC pfAlloc;
    IKP265D_PFN_FREE pfFree;
    IKP265D_PFN_LOG pfLog;
    uint32_t maxWidth;
    uint32_t maxHeight;
    de265_decoder_context* ctx;
    uint32_t delivered;
};

void Log(const Decoder* d, uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Log(const Decoder* d, uint32_t level, const char* format, ...) {
    if (d->pfLog == nullptr) return;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    d->pfLog(d->channel, level, text);
}

// libde265 keeps its warnings in a queue instead of printing them.
void DrainWarnings(Decoder* d) {
    for (int guard = 0; guard < 1024; ++guard) {
        const de265_error w = de265_get_warning(d->ctx);
        if (w == DE265_OK) return;
        Log(d, IKP265D_LOG_WARNING, "libde265 warning %d: %s", static_cast<int>(w), de265_get_error_text(w));
    }
}

// Refuses, before libde265 sees it, a unit that would make it allocate
// pictures beyond the create record, deliver a format the record cannot
// describe, or decode more than one picture.
int32_t CheckUnit(Decoder* d, const uint8_t* data, size_t size, size_t* nalCount) {
    int32_t result = IKP265D_OK;
    int pictures = 0;
    size_t lastSize = 0;
    *nalCount = zel::hevc::ForEachNal(data, size, [&](const zel::hevc::NalUnit& nal) {
        lastSize = nal.size;
        if (result != IKP265D_OK || nal.layerId != 0) return;  // libde265 drops layers above 0
        if (nal.type == zel::hevc::kNalSps) {
            zel::hevc::SpsFormat f{};
            if (!zel::hevc::ParseSps(nal, &f)) {
                Log(d, IKP265D_LOG_ERROR, "IKP265D_DecodeAU: unreadable SPS of %zu bytes", nal.size);
                result = IKP265D_ERR_STREAM;
            } else if (!zel::hevc::SpsSizesConsistent(f)) {
                Log(d, IKP265D_LOG_ERROR, "IKP265D_DecodeAU: SPS of %u x %u with block sizes that do not fit together",
                    f.codedWidth, f.codedHeight);
                result = IKP265D_ERR_STREAM;
            } else if (f.chromaFormat != 1 || f.bitDepthLuma != 8 || f.bitDepthChroma != 8) {
                Log(d, IKP265D_LOG_ERROR, "IKP265D_DecodeAU: SPS of chroma format %u, %u/%u bits: only 8-bit 4:2:0",
                    f.chromaFormat, f.bitDepthLuma, f.bitDepthChroma);
                result = IKP265D_ERR_UNSUPPORTED;
            } else if (f.visibleWidth > d->maxWidth || f.visibleHeight > d->maxHeight ||
                       f.codedWidth > d->maxWidth + kCodedSlack || f.codedHeight > d->maxHeight + kCodedSlack) {
                Log(d, IKP265D_LOG_ERROR, "IKP265D_DecodeAU: SPS of %u x %u (coded %u x %u) beyond the %u x %u created",
                    f.visibleWidth, f.visibleHeight, f.codedWidth, f.codedHeight, d->maxWidth, d->maxHeight);
                result = IKP265D_ERR_UNSUPPORTED;
            }
        } else if (zel::hevc::StartsPicture(nal) && ++pictures > 1) {
            Log(d, IKP265D_LOG_ERROR, "IKP265D_DecodeAU: more than one picture in one access unit");
            result = IKP265D_ERR_UNSUPPORTED;
        }
    });
    // libde265 keeps a last unit of one byte back and puts the next unit's
    // bytes behind it: what it would decode then is not what was checked.
    if (result == IKP265D_OK && *nalCount > 0 && lastSize == 1) {
        Log(d, IKP265D_LOG_ERROR, "IKP265D_DecodeAU: the unit ends in a NAL unit of one byte");
        result = IKP265D_ERR_STREAM;
    }
    return result;
}

int32_t Decode(Decoder* d, const IKP265D_INARGS& in, IKP265D_OUTARGS* out) {
    if (in.uiStreamLen > 0 && in.pStream == nullptr) {
        Log(d, IKP265D_LOG_ERROR, "IKP265D_DecodeAU: %u bytes at a null address", in.uiStreamLen);
        return IKP265D_ERR_PARAM;
    }
    if (in.uiStreamLen > static_cast<uint32_t>(INT_MAX)) {
        Log(d, IKP265D_LOG_ERROR, "IKP265D_DecodeAU: unit of %u bytes", in.uiStreamLen);
        return IKP265D_ERR_PARAM;
    }
    size_t nalCount = 0;
    if (in.uiStreamLen > 0) {
        const int32_t checked = CheckUnit(d, in.pStream, in.uiStreamLen, &nalCount);
        if (checked != IKP265D_OK) return checked;
        const de265_error pushed =
            de265_push_data(d->ctx, in.pStream, static_cast<int>(in.uiStreamLen), 0, nullptr);
        if (!de265_isOK(pushed)) {
            Log(d, IKP265D_LOG_ERROR, "libde265 refused the data: %s", de265_get_error_text(pushed));
            return pushed == DE265_ERROR_OUT_OF_MEMORY ? IKP265D_ERR_MEMORY : IKP265D_ERR_STREAM;
        }
    }
    // Every call ends its access unit, whatever bEndOfAU says: a unit's
    // picture comes out at once, and libde265 never carries bytes from one
    // call into the next, so each call's check covers all that it decodes.
    de265_push_end_of_frame(d->ctx);

    // Each de265_decode call takes one NAL unit or finishes one picture. The
    // unit is done when every NAL unit is taken and its picture is out (a
    // unit without one ends with `more` 0); the guard only stops a decoder
    // that would not say so.
    int32_t result = IKP265D_OK;
    int more = 1;
    for (size_t step = 0; more && step < 4 * nalCount + 16; ++step) {
        const de265_error err = de265_decode(d->ctx, &more);
        DrainWarnings(d);
        if (err == DE265_ERROR_WAITING_FOR_INPUT_DATA) break;
        if (!de265_isOK(err)) {
            Log(d, IKP265D_LOG_ERROR, "libde265 error %d: %s", static_cast<int>(err), de265_get_error_text(err));
            result = err == DE265_ERROR_OUT_OF_MEMORY ? IKP265D_ERR_MEMORY : IKP265D_ERR_STREAM;
        }
        if (de265_get_number_of_NAL_units_pending(d->ctx) == 0 && de265_peek_next_picture(d->ctx) != nullptr) break;
    }

    // The last picture out is the one this unit made; earlier ones would only
    // be stale. Each stays valid until libde265 decodes again.
    const de265_image* img = nullptr;
    for (int guard = 0; guard < 64; ++guard) {
        const de265_image* next = de265_get_next_picture(d->ctx);
        if (next == nullptr) break;
        img = next;
    }
    out->uiBytesUsed = in.uiStreamLen;
    out->iNalType = -1;
    if (result != IKP265D_OK || img == nullptr) return result;

    const int width = de265_get_image_width(img, 0);
    const int height = de265_get_image_height(img, 0);
    int yStride = 0, uStride = 0, vStride = 0;
    const uint8_t* y = de265_get_image_plane(img, 0, &yStride);
    const uint8_t* u = de265_get_image_plane(img, 1, &uStride);
    const uint8_t* v = de265_get_image_plane(img, 2, &vStride);
    if (de265_get_chroma_format(img) != de265_chroma_420 || de265_get_bits_per_pixel(img, 0) != 8 ||
        de265_get_bits_per_pixel(img, 1) != 8 || width <= 0 || height <= 0 ||
        static_cast<uint32_t>(width) > d->maxWidth || static_cast<uint32_t>(height) > d->maxHeight ||
        y == nullptr || u == nullptr || v == nullptr || yStride < width || uStride < (width + 1) / 2 ||
        uStride != vStride) {
        Log(d, IKP265D_LOG_ERROR, "libde265 delivered a picture of %d x %d the record cannot describe", width,
            height);
        return IKP265D_ERR_UNSUPPORTED;
    }
    int nalType = -1;
    de265_get_image_NAL_header(img, &nalType, nullptr, nullptr, nullptr);
    out->iNalType = nalType;
    out->uiPicNumber = ++d->delivered;
    out->uiPicCount = 1;
    out->uiBitDepth = 8;
    out->uiChromaFormat = 1;
    out->uiDecWidth = static_cast<uint32_t>(width);
    out->uiDecHeight = static_cast<uint32_t>(height);
    out->uiYStride = static_cast<uint32_t>(yStride);
    out->uiUVStride = static_cast<uint32_t>(uStride);
    out->pucOutYUV[0] = y;
    out->pucOutYUV[1] = u;
    out->pucOutYUV[2] = v;
    return IKP265D_OK;
}

} // namespace

int32_t IKP265D_GetVersion(IKP265D_VERSION* pVersion) {
    if (pVersion == nullptr) return IKP265D_ERR_PARAM;
    std::memset(pVersion, 0, sizeof(*pVersion));
    std::snprintf(pVersion->cVersionChar, sizeof(pVersion->cVersionChar), "libde265 %s, layer 1.0",
                  de265_get_version());
    std::snprintf(pVersion->cReleaseTime, sizeof(pVersion->cReleaseTime), "%s", __DATE__);
    pVersion->uiCompileVersion = de265_get_version_number();
    return IKP265D_OK;
}

int32_t IKP265D_Create(IKP265D_HANDLE* phDecoder, const IKP265D_CREATE_PARAM* pParam) {
    if (phDecoder == nullptr) return IKP265D_ERR_PARAM;
    *phDecoder = nullptr;
    if (pParam == nullptr || pParam->pfAlloc == nullptr || pParam->pfFree == nullptr || pParam->iMaxWidth <= 0 ||
        pParam->iMaxHeight <= 0 || (pParam->uiBitDepth != 0 && pParam->uiBitDepth != 8) ||
        pParam->eThreadType != 0) {
        if (pParam != nullptr && pParam->pfLog != nullptr)
            pParam->pfLog(pParam->uiChannelID, IKP265D_LOG_ERROR,
                          "IKP265D_Create: needs both memory callbacks, a size, 8 bits and thread type 0");
        return IKP265D_ERR_PARAM;
    }
    void* block = pParam->pfAlloc(pParam->uiChannelID, sizeof(Decoder));
    if (block == nullptr) return IKP265D_ERR_MEMORY;
    std::memset(block, 0, sizeof(Decoder));
    auto* d = new (block) Decoder();
    d->channel = pParam->uiChannelID;
    d->pfAlloc = pParam->pfAlloc;
    d->pfFree = pParam->pfFree;
    d->pfLog = pParam->pfLog;
    d->maxWidth = static_cast<uint32_t>(pParam->iMaxWidth);
    d->maxHeight = static_cast<uint32_t>(pParam->iMaxHeight);
    d->ctx = de265_new_decoder();
    if (d->ctx == nullptr) {
        Log(d, IKP265D_LOG_ERROR, "IKP265D_Create: libde265 has no memory for a decoder");
        d->~Decoder();
        pParam->pfFree(pParam->uiChannelID, block);
        return IKP265D_ERR_MEMORY;
    }
    // Nothing uses the result of a hash check; it only costs time.
    de265_set_parameter_bool(d->ctx, DE265_DECODER_PARAM_BOOL_SEI_CHECK_HASH, 0);
    *phDecoder = d;
    return IKP265D_OK;
}

int32_t IKP265D_DecodeAU(IKP265D_HANDLE hDecoder, const IKP265D_INARGS* pIn, IKP265D_OUTARGS* pOut) {
    auto* d = static_cast<Decoder*>(hDecoder);
    if (d == nullptr || pIn == nullptr || pOut == nullptr) return IKP265D_ERR_PARAM;
    std::memset(pOut, 0, sizeof(*pOut));
    return Decode(d, *pIn, pOut);
}

int32_t IKP265D_Delete(IKP265D_HANDLE hDecoder) {
    auto* d = static_cast<Decoder*>(hDecoder);
    if (d == nullptr) return IKP265D_ERR_PARAM;
    de265_free_decoder(d->ctx);
    const IKP265D_PFN_FREE pfFree = d->pfFree;
    const uint32_t channel = d->channel;
    d->~Decoder();
    pfFree(channel, d);
    return IKP265D_OK;
}
