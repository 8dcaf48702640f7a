// Fuzz target: video packets through zel::hevc::UnitCheck, the accepted ones into our H.265 decoder layer over libde265 (platform/h265/ikp265d_de265.cpp).
//
// Input layout, calls and properties: fuzz/h265_layer_steps.h.
#include "fuzz/h265_layer_steps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zel::fuzz::DecodeH265Layer(data, size);
    return 0;
}
