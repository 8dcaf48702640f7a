// Fuzz target: single classic regions through the region form of IDecode::DecodeData.
//
// Input: geometry (fuzz_input.h), then up to kMaxChunks regions, each the
// header fields as arguments (type 1 byte, x, y, width, height 2 bytes each,
// taken as signed; bitCount 4 bytes) followed by a length-prefixed payload.
#include "api/ascodec.h"
#include "fuzz/fuzz_input.h"

#include <cstdlib>

namespace {

// Sign-extends a 16-bit field, as a peer's header would carry it.
uint32_t Signed16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zel::fuzz::Reader in(data, size);
    const zel::fuzz::Geometry g = zel::fuzz::ReadGeometry(in);
    IDecode* dec = zel::fuzz::OpenDecoder(g);
    if (dec == nullptr) return 0;
    volatile uint32_t sink = 0;
    for (uint32_t i = 0; i < zel::fuzz::kMaxChunks && in.Left() > 0; ++i) {
        const uint8_t type = static_cast<uint8_t>(in.U8());
        const uint32_t x = Signed16(in.U16()), y = Signed16(in.U16());
        const uint32_t width = Signed16(in.U16()), height = Signed16(in.U16());
        const uint32_t bitCount = in.U32();
        const zel::fuzz::Chunk payload = zel::fuzz::ReadChunk(in);
        BmpData out{};
        const int32_t ret = dec->DecodeData(payload.p.get(), static_cast<uint32_t>(payload.n), &out, type, x, y,
                                            width, height, bitCount);
        if (ret != (payload.n == 0 ? CDC_ERR_PARAM : CDC_OK)) std::abort();
        if (payload.n == 0) continue;
        // Merged or skipped, the record describes the whole picture.
        if (out.pData == nullptr || out.uiBmpWidth != g.width || out.uiBmpHeight != g.height) std::abort();
        sink = sink + zel::fuzz::TouchPicture(out);
    }
    DestroyAsDecoder(dec);
    return 0;
}
