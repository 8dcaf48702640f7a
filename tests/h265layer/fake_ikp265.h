// Scripted stand-ins for the H.265 encoder and decoder libraries: they record what the adapters hand them and answer as told.
// Linked ahead of the library in h265layer_tests, they take the place of the layers over x265 and libde265.
#ifndef ZEL_TESTS_H265LAYER_FAKE_IKP265_H
#define ZEL_TESTS_H265LAYER_FAKE_IKP265_H

#include "platform/ikp265d.h"
#if ZEL_WITH_X265
#include "platform/h265e.h"
#endif

#include <cstdint>
#include <deque>
#include <vector>

namespace fake {

#if ZEL_WITH_X265
struct EncoderReply {
    int32_t result = H265E_OK;
    int32_t kind = H265E_FRAME_P;
    std::vector<uint8_t> stream;     // handed out from the fake's own memory
    bool nullStream = false;         // report the stream's length with a null address
};

struct Encoder {
    // What the adapter handed over.
    std::vector<H265E_CREATE_PARAM> creates;
    std::vector<H265E_CONTROL_PARAM> controls;
    std::vector<H265E_INPUT> inputs;
    std::vector<uint8_t*> streamAddressesIn;  // the output record's address on entry
    int deletes = 0;
    int live = 0;
    int maxLive = 0;
    // How to answer.
    bool failCreate = false;
    int32_t controlResult = H265E_OK;
    std::deque<EncoderReply> replies;  // one per H265E_Process; empty: a P picture of 100 bytes
    std::vector<uint8_t> current;      // the stream of the last answer
};
Encoder& TheEncoder();
#endif

struct DecoderReply {
    int32_t result = IKP265D_OK;
    // The picture described, and planes made to match: luma of yStride x
    // height, chroma of uvStride x height / 2, filled with the given values
    // up to each row's width and with 0xEE beyond it.
    uint32_t width = 0, height = 0, yStride = 0, uvStride = 0;
    uint8_t y = 0, u = 0, v = 0;
    bool nullPlane = false;
};

struct Decoder {
    std::vector<IKP265D_CREATE_PARAM> creates;
    std::vector<std::vector<uint8_t>> units;  // bytes of every unit decoded
    int deletes = 0;
    int live = 0;
    int32_t createResult = IKP265D_OK;
    std::deque<DecoderReply> replies;  // one per IKP265D_DecodeAU; empty: no picture
    std::vector<uint8_t> planes[3];
};
Decoder& TheDecoder();

// Forgets everything recorded and scripted.
void Reset();

} // namespace fake

#endif // ZEL_TESTS_H265LAYER_FAKE_IKP265_H
