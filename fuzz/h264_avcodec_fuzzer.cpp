// Fuzz target: video packets through zel::avc::UnitCheck, the accepted ones into our H.264 decoder layer over libavcodec's h264 decoder (platform/h264/ikp264d_avcodec.cpp).
//
// Input layout, calls and properties: fuzz/h264_layer_steps.h.
#include "fuzz/h264_layer_steps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zel::fuzz::DecodeH264Layer(data, size);
    return 0;
}
