// Fuzz target: whole classic frames through IDecode::DecodeData, several in a row on one decoder.
//
// Input: geometry (fuzz_input.h), then up to kMaxChunks length-prefixed frames.
// Flag bits: 0-1 how the caller names its buffer (none, exact, one byte short,
// or the record the previous call handed back), 2 whether the decoder is set
// up a second time between frames.
#include "api/ascodec.h"
#include "fuzz/fuzz_input.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zel::fuzz::Reader in(data, size);
    const zel::fuzz::Geometry g = zel::fuzz::ReadGeometry(in);
    IDecode* dec = zel::fuzz::OpenDecoder(g);
    if (dec == nullptr) return 0;
    const uint32_t line = zel::fuzz::LineBytes(g);
    std::vector<uint8_t> caller(size_t{line} * g.height);
    BmpData out{};
    volatile uint32_t sink = 0;
    for (uint32_t i = 0; i < zel::fuzz::kMaxChunks && in.Left() > 0; ++i) {
        const zel::fuzz::Chunk frame = zel::fuzz::ReadChunk(in);
        switch (g.flags & 3) {
        case 0: out = BmpData{}; break;
        case 1: out = BmpData{caller.data(), line, g.width, g.height, g.bitCount}; break;
        case 2: out = BmpData{caller.data(), line, g.width, g.height - 1, g.bitCount}; break;
        default: break;  // as the last call left it: the decoder's own other buffer
        }
        const int32_t ret = dec->DecodeData(frame.p.get(), static_cast<uint32_t>(frame.n), &out);
        if (frame.n == 0) {
            if (ret != CDC_ERR_PARAM) std::abort();
            continue;
        }
        // Whatever the frame holds, the call succeeds and hands over the whole picture.
        if (ret != CDC_OK || out.pData == nullptr || out.uiBmpWidth != g.width || out.uiBmpHeight != g.height ||
            out.uiBitCount != g.bitCount || out.uiLineOffset != line)
            std::abort();
        sink = sink + zel::fuzz::TouchPicture(out);
        if ((g.flags & 4) && i == 0) {
            if (dec->InitDecode(g.width, g.height, g.width, g.height, g.bitCount) != CDC_OK) std::abort();
            out = BmpData{};
        }
    }
    DestroyAsDecoder(dec);
    return 0;
}
