// Test helper: scripted stand-ins for the H.264 encoder and decoder libraries, recording every call.
#ifndef ZEL_TESTS_H264LAYER_FAKE_IKP264_H
#define ZEL_TESTS_H264LAYER_FAKE_IKP264_H

#include "platform/ikp264d.h"
#include "platform/ikp264e.h"

#include <cstdint>
#include <vector>

namespace fake264 {

struct EncoderCalls {
    // Script.
    int32_t createResult = 0;
    int32_t controlResult = 0;
    int32_t encodeResult = 0;
    int32_t deleteResult = 0;
    std::vector<std::vector<uint8_t>> units;  // delivered during each encode call
    int32_t badSizeAt = -1;                   // this unit is delivered with size -1
    bool nullRecord = false;                  // one call with a null unit record first
    // Record.
    std::vector<IKP264E_CreateParam> creates;
    std::vector<IKP264E_ControlParam> controls;
    std::vector<IKP264E_InPic> pictures;
    std::vector<void*> handles;  // in creation order, with what each was created with
    std::vector<uint64_t> channels;
    std::vector<IKP264E_StreamFn> streams;
    std::vector<void*> deleted;
};

struct DecodeStep {
    int32_t result = 0;
    IKP264D_OutArgs out{};        // copied into the caller's record, DecodeBytes from `consume`
    int32_t consume = kConsumeAll;  // DecodeBytes
    static constexpr int32_t kConsumeAll = INT32_MIN;  // all that is left
};

struct DecoderCalls {
    int32_t createResult = 0;
    int32_t deleteResult = 0;
    std::vector<DecodeStep> steps;  // one per call; past the end: NO_PICTURE, all consumed
    std::vector<IKP264D_CreateParam> creates;
    std::vector<IKP264D_InArgs> inputs;
    std::vector<void*> handles;
    std::vector<void*> deleted;
};

EncoderCalls& Encoder();
DecoderCalls& Decoder();
void Reset();

} // namespace fake264

#endif // ZEL_TESTS_H264LAYER_FAKE_IKP264_H
