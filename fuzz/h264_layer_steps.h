// The H.264 decoder-layer fuzz targets' steps: each packet through zel::avc::UnitCheck, then the accepted ones through the linked IKP264D layer.
//
// Input: the layout of video264_packet_fuzzer (video_input.h: a screen of 16
// to 271 pixels a side and a flag byte, then up to kMaxChunks length-prefixed
// packets, each with its 5-byte header, which is skipped). The check is reset
// to the even part of the screen, as the viewer's H.264 decoder sets it up.
// Flag bit 0: after the first packet the layer is deleted and created again
// and the check reset, as when the viewer sets its decoder up again.
//
// A unit the check accepts is decoded as the adapter does it: up to three
// IKP264D_Decode calls, flags 0, 0, 1 for a packet it takes for a key packet
// (1, 1, 1 otherwise), the input advanced by what each call consumed, until a
// call gives a picture. A failure, or no picture, makes the check wait for a
// key unit. Properties, each a finding when it fails: the check accepts only a
// key unit after it was reset or told to wait for one; the layer takes the
// arguments as valid and consumes no more than it was given; a picture comes
// only with success, exactly of the checked size, with strides at least its
// width, and every byte of its rows can be read.
#ifndef ZEL_FUZZ_H264_LAYER_STEPS_H
#define ZEL_FUZZ_H264_LAYER_STEPS_H

#include "fuzz/layer_steps.h"
#include "fuzz/video_input.h"
#include "platform/h264/avc_unit_check.h"
#include "platform/ikp264d.h"

#include <cstring>
#include <memory>

namespace zel::fuzz {

namespace h264_layer {

constexpr int kDecodeCalls = 3;

// The adapter's key packet: bytes 3 and 4 a start code's end and an SPS
// header, or bytes 24 and 25 one and a PPS, or bytes 33 and 34 one and an IDR slice.
inline bool LooksLikeKeyPacket(const uint8_t* p, size_t n) {
    auto pair = [&](size_t at, uint8_t type) { return at + 1 < n && p[at] == 0x01 && p[at + 1] == type; };
    return pair(3, 0x67) || pair(24, 0x68) || pair(33, 0x45);
}

inline void* Create() {
    IKP264D_CreateParam create{};
    create.uiLogMask = IKP264D_LOG_ERROR | IKP264D_LOG_WARNING | IKP264D_LOG_INFO | IKP264D_LOG_DEBUG;
    create.pfMalloc = &LayerAlloc<uint64_t>;
    create.pfFree = &LayerFree<uint64_t>;
    create.pfLog = &LogH264Line;
    void* handle = nullptr;
    Require(IKP264D_Create(&handle, &create) == 0 && handle != nullptr, "IKP264D_Create failed");
    return handle;
}

inline void Delete(void* handle) { Require(IKP264D_Delete(handle) == 0, "IKP264D_Delete failed"); }

inline void CheckPicture(const IKP264D_OutArgs& out, uint32_t width, uint32_t height, volatile uint32_t* sink) {
    Require(out.Width == static_cast<int32_t>(width) && out.Height == static_cast<int32_t>(height),
            "a picture of another size than the checked one");
    Require(out.Stride >= out.Width && out.StrideUV >= out.Width / 2, "a stride below the picture's width");
    Require(out.pPlane[0] != nullptr && out.pPlane[1] != nullptr && out.pPlane[2] != nullptr, "a null plane");
    uint32_t sum = ReadRows(out.pPlane[0], out.Width, out.Height, out.Stride);
    for (int c = 1; c < 3; ++c) sum += ReadRows(out.pPlane[c], out.Width / 2, out.Height / 2, out.StrideUV);
    *sink = *sink + sum;
}

// One checked unit, called as the adapter calls it. The last call's result.
inline int32_t DecodeUnit(void* handle, Bitstream unit, uint32_t width, uint32_t height, LayerRun& run,
                          volatile uint32_t* sink) {
    IKP264D_InArgs in{unit.data, static_cast<uint32_t>(unit.size), LooksLikeKeyPacket(unit.data, unit.size) ? 0 : 1};
    IKP264D_OutArgs out;
    std::memset(&out, 0, sizeof out);
    int32_t ret = 0;
    for (int call = 0; call < kDecodeCalls; ++call) {
        const uint32_t left = in.uiStreamLen;
        ret = IKP264D_Decode(handle, &in, &out);
        Require(ret != IKP264D_ERR_PARAM, "IKP264D_Decode took the adapter's arguments as invalid");
        if (ret != 0 && ret != IKP264D_NO_PICTURE) {
            Require(out.bFrame != 1, "a picture with a failure");
            return ret;
        }
        Require(out.DecodeBytes >= 0 && static_cast<uint32_t>(out.DecodeBytes) <= left,
                "consumed more than it was given");
        in.pStream += out.DecodeBytes;
        in.uiStreamLen -= static_cast<uint32_t>(out.DecodeBytes);
        if (out.bFrame == 1) {
            Require(ret == 0, "a picture with a no-picture result");
            CheckPicture(out, width, height, sink);
            ++run.pictures;
            return ret;
        }
        if (call == kDecodeCalls - 2) in.iFlag = 1;
    }
    return ret;
}

} // namespace h264_layer

inline LayerRun DecodeH264Layer(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const VideoGeometry g = ReadVideoGeometry(in);
    const uint32_t width = g.width & ~1u, height = g.height & ~1u;
    // About 90 KB: not on the stack.
    const auto check = std::make_unique<zel::avc::UnitCheck>();
    check->Reset(width, height);
    bool waitKey = true;
    void* handle = h264_layer::Create();
    LayerRun run;
    volatile uint32_t sink = 0;
    for (uint32_t i = 0; i < kMaxChunks && in.Left() > 0; ++i) {
        const Chunk packet = ReadChunk(in);
        const Bitstream unit = AfterHeader(packet);
        ++run.packets;
        const zel::avc::UnitCheck::Verdict v = check->Check(unit.data, unit.size);
        Require(v.accepted == (v.reason == nullptr) && (v.accepted || !v.key), "a verdict that contradicts itself");
        if (v.accepted) {
            Require(v.key || !waitKey, "a non-key unit accepted while waiting for a key unit");
            waitKey = false;
            ++run.accepted;
            if (h264_layer::DecodeUnit(handle, unit, width, height, run, &sink) != 0) {
                ++run.failed;
                check->RequireKey();
                waitKey = true;
            }
        }
        if ((g.flags & 1) && i == 0) {
            h264_layer::Delete(handle);
            handle = h264_layer::Create();
            check->Reset(width, height);
            waitKey = true;
        }
    }
    h264_layer::Delete(handle);
    return run;
}

} // namespace zel::fuzz

#endif // ZEL_FUZZ_H264_LAYER_STEPS_H
