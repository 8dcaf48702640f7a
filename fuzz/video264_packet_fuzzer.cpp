// Fuzz target: H.264 video packets through IDecode::DecodeData of type code 3, several in a row on one decoder.
//
// Input: a screen size and flags (video_input.h), then up to kMaxChunks
// length-prefixed packets, each copied into a heap block of exactly its size.
#include "api/ascodec.h"
#include "fuzz/video_input.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zel::fuzz::Reader in(data, size);
    const zel::fuzz::VideoGeometry g = zel::fuzz::ReadVideoGeometry(in);
    IDecode* dec = CreateAsDecoder(CDC_VER_H264);
    if (dec == nullptr) return 0;  // a build without the family
    if (dec->InitDecode(g.width, g.height, g.width, g.height, 32) != CDC_OK) std::abort();
    const uint32_t line = g.width * 4;
    std::vector<uint8_t> caller(size_t{line} * g.height);
    BmpData out{caller.data(), line, g.width, g.height, 32};
    volatile uint32_t sink = 0;
    for (uint32_t i = 0; i < zel::fuzz::kMaxChunks && in.Left() > 0; ++i) {
        const zel::fuzz::Chunk packet = zel::fuzz::ReadChunk(in);
        const int32_t ret = dec->DecodeData(packet.p.get(), static_cast<uint32_t>(packet.n), &out);
        // Nothing but a picture, a refused empty packet or a decode failure.
        if (packet.n == 0 ? ret != CDC_ERR_PARAM : ret != CDC_OK && ret != CDC_ERR_CODEC_FRAME) std::abort();
        sink = sink + zel::fuzz::TouchPicture(out);
        if ((g.flags & 1) && i == 0 && dec->InitDecode(g.width, g.height, g.width, g.height, 32) != CDC_OK)
            std::abort();
    }
    DestroyAsDecoder(dec);
    return 0;
}
