// Fuzz target: H.265 video packets through IDecode::DecodeData of code 5, several in a row on one decoder.
#include "fuzz/h265_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zel::fuzz::DecodeH265Packets(data, size);
    return 0;
}
