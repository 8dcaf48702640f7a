// The H.265 decoder-layer fuzz targets' steps: each packet through zel::hevc::UnitCheck, then the accepted ones through the linked IKP265D layer.
//
// Input: the layout of h265_packet_fuzzer (fuzz_input.h's geometry: a screen
// of 1 to 256 pixels a side, the depth bits ignored, then up to kMaxChunks
// length-prefixed packets, each with its 5-byte header, which is skipped). A
// screen the H.265 family does not set up (a side below 16) decodes nothing.
// The layer is created as the viewer's H.265 decoder creates it (its limits
// the screen rounded up to 4) and the check reset to the even part of the
// screen. Flag bit 1: after the first packet the layer is deleted and created
// again and the check reset, as when the viewer sets its decoder up again.
//
// A unit the check accepts goes to the layer in one IKP265D_DecodeAU call, as
// the adapter makes it. A failure, or no picture, makes the check wait for a
// key unit. Properties, each a finding when it fails: the check accepts only a
// key unit after it was reset, refused a unit or was told to wait for one;
// the layer takes the arguments as valid and, on success, uses every byte;
// a success without a picture describes none; a picture is exactly of the
// checked size, 8-bit 4:2:0, with strides at least its width, and every byte
// of its rows can be read.
#ifndef ZEL_FUZZ_H265_LAYER_STEPS_H
#define ZEL_FUZZ_H265_LAYER_STEPS_H

#include "base/screen_limits.h"
#include "fuzz/layer_steps.h"
#include "platform/h265/hevc_unit_check.h"
#include "platform/ikp265d.h"

#include <cstring>
#include <memory>

namespace zel::fuzz {

namespace h265_layer {

inline IKP265D_HANDLE Create(uint32_t screenWidth, uint32_t screenHeight) {
    IKP265D_CREATE_PARAM create;
    std::memset(&create, 0, sizeof create);
    create.iMaxWidth = static_cast<int32_t>((screenWidth + 3) & ~3u);
    create.iMaxHeight = static_cast<int32_t>((screenHeight + 3) & ~3u);
    create.iMaxRefNum = 1;
    create.iMaxVPSNum = 1;
    create.iMaxSPSNum = 1;
    create.iMaxPPSNum = 1;
    create.uiBitDepth = 8;
    create.eThreadType = 0;
    create.bLowDelay = 1;
    create.pfAlloc = &LayerAlloc<uint32_t>;
    create.pfFree = &LayerFree<uint32_t>;
    create.pfLog = &LogH265Line;
    IKP265D_HANDLE handle = nullptr;
    Require(IKP265D_Create(&handle, &create) == IKP265D_OK && handle != nullptr, "IKP265D_Create failed");
    return handle;
}

inline void Delete(IKP265D_HANDLE handle) { Require(IKP265D_Delete(handle) == IKP265D_OK, "IKP265D_Delete failed"); }

inline void CheckPicture(const IKP265D_OUTARGS& out, uint32_t width, uint32_t height, volatile uint32_t* sink) {
    Require(out.uiDecWidth == width && out.uiDecHeight == height, "a picture of another size than the checked one");
    Require(out.uiBitDepth == 8 && out.uiChromaFormat == 1, "a picture that is not 8-bit 4:2:0");
    Require(out.uiYStride >= out.uiDecWidth && out.uiUVStride >= out.uiDecWidth / 2,
            "a stride below the picture's width");
    Require(out.pucOutYUV[0] != nullptr && out.pucOutYUV[1] != nullptr && out.pucOutYUV[2] != nullptr, "a null plane");
    uint32_t sum = ReadRows(out.pucOutYUV[0], out.uiDecWidth, out.uiDecHeight, out.uiYStride);
    for (int c = 1; c < 3; ++c) sum += ReadRows(out.pucOutYUV[c], out.uiDecWidth / 2, out.uiDecHeight / 2, out.uiUVStride);
    *sink = *sink + sum;
}

// One checked unit, as the adapter hands it over. Whether it gave a picture.
inline bool DecodeUnit(IKP265D_HANDLE handle, Bitstream unit, uint32_t width, uint32_t height, LayerRun& run,
                       volatile uint32_t* sink) {
    IKP265D_INARGS in;
    std::memset(&in, 0, sizeof in);
    in.pStream = unit.data;
    in.uiStreamLen = static_cast<uint32_t>(unit.size);
    in.bEndOfAU = 1;
    IKP265D_OUTARGS out;
    std::memset(&out, 0, sizeof out);
    const int32_t ret = IKP265D_DecodeAU(handle, &in, &out);
    Require(ret != IKP265D_ERR_PARAM, "IKP265D_DecodeAU took the adapter's arguments as invalid");
    if (ret != IKP265D_OK) return false;
    Require(out.uiBytesUsed == in.uiStreamLen, "a success that leaves bytes unused");
    Require(out.uiPicCount <= 1, "more than one picture from one unit");
    if (out.uiPicCount == 0) {
        Require(out.uiDecWidth == 0 && out.uiDecHeight == 0 && out.pucOutYUV[0] == nullptr,
                "no picture, yet one described");
        return false;
    }
    CheckPicture(out, width, height, sink);
    ++run.pictures;
    return true;
}

} // namespace h265_layer

inline LayerRun DecodeH265Layer(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const Geometry g = ReadGeometry(in);
    LayerRun run;
    if (!zel::H265ScreenFits(g.width, g.height)) return run;
    const uint32_t width = g.width & ~1u, height = g.height & ~1u;
    // About 55 KB: not on the stack.
    const auto check = std::make_unique<zel::hevc::UnitCheck>();
    check->Reset(width, height);
    bool waitKey = true;
    IKP265D_HANDLE handle = h265_layer::Create(g.width, g.height);
    volatile uint32_t sink = 0;
    for (uint32_t i = 0; i < kMaxChunks && in.Left() > 0; ++i) {
        const Chunk packet = ReadChunk(in);
        const Bitstream unit = AfterHeader(packet);
        ++run.packets;
        const zel::hevc::UnitCheck::Verdict v = check->Check(unit.data, unit.size);
        Require(v.accepted == (v.reason == nullptr) && (v.accepted || !v.key), "a verdict that contradicts itself");
        if (!v.accepted) {
            waitKey = true;
        } else {
            Require(v.key || !waitKey, "a non-key unit accepted while waiting for a key unit");
            waitKey = false;
            ++run.accepted;
            if (!h265_layer::DecodeUnit(handle, unit, width, height, run, &sink)) {
                ++run.failed;
                check->RequireKey();
                waitKey = true;
            }
        }
        if ((g.flags & 2) && i == 0) {
            h265_layer::Delete(handle);
            handle = h265_layer::Create(g.width, g.height);
            check->Reset(width, height);
            waitKey = true;
        }
    }
    h265_layer::Delete(handle);
    return run;
}

} // namespace zel::fuzz

#endif // ZEL_FUZZ_H265_LAYER_STEPS_H
