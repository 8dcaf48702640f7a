// The scripted H.265 libraries: the five encoder calls and the four decoder calls, answering from fake::TheEncoder/TheDecoder.
#include "tests/h265layer/fake_ikp265.h"

#include <algorithm>
#include <cstring>

namespace fake {

#if ZEL_WITH_X265
// The object is built on first use and never moves, so a reference taken once stays good for the
// rest of the test.
Encoder& TheEncoder() {
    static Encoder e;
    return e;
}
#endif

Decoder& TheDecoder() {
    static Decoder d;
    return d;
}

// Everything recorded and queued is replaced in place, counters included. Destroy the adapters
// first: a handle deleted after the reset would be counted against a creation no longer on record.
void Reset() {
#if ZEL_WITH_X265
    TheEncoder() = Encoder();
#endif
    TheDecoder() = Decoder();
}

} // namespace fake

#if ZEL_WITH_X265

namespace {
int g_handle;  // any address will do as a handle
}

int32_t H265E_GetVersion(H265E_VERSION* pVersion) {
    std::memset(pVersion, 0, sizeof(*pVersion));
    std::strcpy(pVersion->cVersionChar, "fake");
    return H265E_OK;
}

H265E_HANDLE H265E_Create(const H265E_CREATE_PARAM* pParam) {
    fake::Encoder& e = fake::TheEncoder();
    // Recorded before the failure is decided, so a refused creation is counted as well.
    e.creates.push_back(*pParam);
    if (e.failCreate) return nullptr;
    ++e.live;
    // The high-water mark shows whether two encoders ever overlapped, which the final count cannot
    // tell.
    if (e.live > e.maxLive) e.maxLive = e.live;
    return &g_handle;
}

int32_t H265E_Control(H265E_HANDLE, int32_t, void* pParam, void*) {
    fake::Encoder& e = fake::TheEncoder();
    e.controls.push_back(*static_cast<const H265E_CONTROL_PARAM*>(pParam));
    return e.controlResult;
}

int32_t H265E_Process(H265E_HANDLE, const H265E_INPUT* pInput, H265E_OUTPUT* pOutput) {
    fake::Encoder& e = fake::TheEncoder();
    // The record is copied, but its plane pointers still refer to the adapter's buffers, so tests
    // compare them and do not read through them.
    e.inputs.push_back(*pInput);
    e.streamAddressesIn.push_back(pOutput->pucStream);
    fake::EncoderReply r;
    if (!e.replies.empty()) {
        r = e.replies.front();
        e.replies.pop_front();
    } else {
        r.stream.assign(100, 0x5a);
    }
    // The bytes must outlive this call, and the reply is a local. They stay valid until the next
    // picture or reset.
    e.current = r.stream;
    pOutput->eFrameType = r.kind;
    // The length is reported even when the pointer is withheld, which gives the case of a length
    // without a stream.
    pOutput->uiStreamLen = static_cast<uint32_t>(r.stream.size());
    pOutput->pucStream = r.nullStream ? nullptr : e.current.data();
    return r.result;
}

void H265E_Delete(H265E_HANDLE) {
    fake::Encoder& e = fake::TheEncoder();
    ++e.deletes;
    --e.live;
}

#endif // ZEL_WITH_X265

int32_t IKP265D_GetVersion(IKP265D_VERSION* pVersion) {
    std::memset(pVersion, 0, sizeof(*pVersion));
    return IKP265D_OK;
}

int32_t IKP265D_Create(IKP265D_HANDLE* phDecoder, const IKP265D_CREATE_PARAM* pParam) {
    fake::Decoder& d = fake::TheDecoder();
    d.creates.push_back(*pParam);
    // The caller's handle is left as it was when creation fails.
    if (d.createResult != IKP265D_OK) return d.createResult;
    ++d.live;
    static int handle;
    *phDecoder = &handle;
    return IKP265D_OK;
}

int32_t IKP265D_DecodeAU(IKP265D_HANDLE, const IKP265D_INARGS* pIn, IKP265D_OUTARGS* pOut) {
    fake::Decoder& d = fake::TheDecoder();
    d.units.emplace_back(pIn->pStream, pIn->pStream + pIn->uiStreamLen);
    std::memset(pOut, 0, sizeof(*pOut));
    // An empty queue means success without a picture, unlike the encoder, which makes up 100
    // bytes.
    if (d.replies.empty()) return IKP265D_OK;
    const fake::DecoderReply r = d.replies.front();
    d.replies.pop_front();
    if (r.result != IKP265D_OK) return r.result;
    // Chroma has half the rows and half the width. The 64-bit type keeps rows times stride from
    // overflowing.
    const uint64_t rows[3] = {r.height, r.height / 2, r.height / 2};
    const uint64_t strides[3] = {r.yStride, r.uvStride, r.uvStride};
    const uint64_t widths[3] = {r.width, r.width / 2, r.width / 2};
    const uint8_t values[3] = {r.y, r.u, r.v};
    for (int c = 0; c < 3; ++c) {
        // Exactly as large as the description: a read past it is a fault ASan
        // sees. The padding at the end of each row holds 0xEE, so that rows
        // read at a wrong stride show.
        d.planes[c].assign(static_cast<size_t>(rows[c] * strides[c]), 0xEE);
        // The smaller of width and stride is filled, so a picture 64 wide with a stride of 32
        // stays inside its plane.
        for (uint64_t row = 0; row < rows[c]; ++row)
            std::memset(d.planes[c].data() + row * strides[c], values[c],
                        static_cast<size_t>(std::min(widths[c], strides[c])));
        pOut->pucOutYUV[c] = d.planes[c].empty() ? nullptr : d.planes[c].data();
    }
    if (r.nullPlane) pOut->pucOutYUV[1] = nullptr;
    pOut->uiDecWidth = r.width;
    pOut->uiDecHeight = r.height;
    pOut->uiYStride = r.yStride;
    pOut->uiUVStride = r.uvStride;
    pOut->uiPicCount = 1;
    return IKP265D_OK;
}

int32_t IKP265D_Delete(IKP265D_HANDLE) {
    fake::Decoder& d = fake::TheDecoder();
    ++d.deletes;
    --d.live;
    return IKP265D_OK;
}
