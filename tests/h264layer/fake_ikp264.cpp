// Test helper: scripted stand-ins for the H.264 encoder and decoder libraries (linked in place of the real ones).
#include "tests/h264layer/fake_ikp264.h"

#include <cstring>

namespace fake264 {

// Script and record share one function-local static, so a test that writes through this reference
// changes what the C entry points below read.
EncoderCalls& Encoder() {
    static EncoderCalls calls;
    return calls;
}
DecoderCalls& Decoder() {
    static DecoderCalls calls;
    return calls;
}
// Assigning in place clears script and record together, and references a test already took from
// Encoder() or Decoder() stay valid.
void Reset() {
    Encoder() = EncoderCalls{};
    Decoder() = DecoderCalls{};
}

namespace {
// Distinct handles that ASan would notice being used after their delete.
void* NewHandle() { return new int(0); }
} // namespace

} // namespace fake264

using fake264::Decoder;
using fake264::Encoder;

extern "C" int32_t IKP264E_Create(void** phEncoder, const IKP264E_CreateParam* pParam) {
    Encoder().creates.push_back(*pParam);
    // The parameters are recorded before this check, so a refused creation counts in creates but
    // adds nothing to handles, channels or streams.
    if (Encoder().createResult != 0) {
        *phEncoder = nullptr;
        return Encoder().createResult;
    }
    *phEncoder = fake264::NewHandle();
    // These three lists grow together; IKP264E_Encode relies on one index meaning the same
    // creation in all of them.
    Encoder().handles.push_back(*phEncoder);
    Encoder().channels.push_back(pParam->uiChannelID);
    Encoder().streams.push_back(pParam->pfStream);
    return 0;
}

extern "C" int32_t IKP264E_Control(void*, int32_t iCmd, void* pParam) {
    if (iCmd == IKP264E_CTRL_SET_PARAM) Encoder().controls.push_back(*static_cast<IKP264E_ControlParam*>(pParam));
    return Encoder().controlResult;
}

extern "C" int32_t IKP264E_Encode(void* hEncoder, const IKP264E_InPic* pIn, IKP264E_OutParam*) {
    auto& e = Encoder();
    e.pictures.push_back(*pIn);
    // The channel and callback the handle was created with.
    uint64_t channel = 0;
    IKP264E_StreamFn stream = nullptr;
    // The scan runs to the end, so the last match wins: a new handle may reuse a deleted one's
    // address, and then the newer channel and callback count.
    for (size_t i = 0; i < e.handles.size(); ++i)
        if (e.handles[i] == hEncoder) channel = e.channels[i], stream = e.streams[i];
    // Reached for an unknown handle and for one created with a null callback. The picture is
    // already recorded by then.
    if (stream == nullptr) return IKP264E_ERR_PARAM;
    if (e.encodeResult != 0) return e.encodeResult;
    if (e.nullRecord) stream(channel, 0, nullptr);
    for (size_t i = 0; i < e.units.size(); ++i) {
        // The record points into the script's own storage and is delivered before this call
        // returns. The default badSizeAt of -1 matches no index.
        const IKP264E_NAL nal{e.units[i].data(),
                              static_cast<int32_t>(i) == e.badSizeAt ? -1 : static_cast<int32_t>(e.units[i].size())};
        stream(channel, 0, &nal);
    }
    return 0;
}

extern "C" int32_t IKP264E_Delete(void* hEncoder) {
    Encoder().deleted.push_back(hEncoder);
    // A scripted failure records the attempt but leaves the handle allocated.
    if (Encoder().deleteResult != 0) return Encoder().deleteResult;
    delete static_cast<int*>(hEncoder);
    return 0;
}

extern "C" int32_t IKP264D_Create(void** phDecoder, const IKP264D_CreateParam* pParam) {
    Decoder().creates.push_back(*pParam);
    if (Decoder().createResult != 0) {
        *phDecoder = nullptr;
        return Decoder().createResult;
    }
    *phDecoder = fake264::NewHandle();
    Decoder().handles.push_back(*phDecoder);
    return 0;
}

extern "C" int32_t IKP264D_Decode(void*, const IKP264D_InArgs* pIn, IKP264D_OutArgs* pOut) {
    auto& d = Decoder();
    // Taken before the push, so the first call plays steps[0].
    const size_t call = d.inputs.size();
    d.inputs.push_back(*pIn);
    if (call >= d.steps.size()) {
        pOut->DecodeBytes = static_cast<int32_t>(pIn->uiStreamLen);
        return IKP264D_NO_PICTURE;
    }
    const fake264::DecodeStep& step = d.steps[call];
    *pOut = step.out;
    // Set after the copy, which would otherwise overwrite it. The marker is INT32_MIN, so 0 and
    // small negative counts can be scripted as they are.
    pOut->DecodeBytes = step.consume == fake264::DecodeStep::kConsumeAll ? static_cast<int32_t>(pIn->uiStreamLen) : step.consume;
    return step.result;
}

extern "C" int32_t IKP264D_Delete(void* hDecoder) {
    Decoder().deleted.push_back(hDecoder);
    if (Decoder().deleteResult != 0) return Decoder().deleteResult;
    delete static_cast<int*>(hDecoder);
    return 0;
}
