// The H.265 packet fuzz target's steps, shared with the test that replays its seeds.
//
// Input: geometry (fuzz_input.h; the depth byte's low bits are ignored, video
// screens are 32-bit), then up to kMaxChunks length-prefixed video packets,
// each decoded in turn by one CreateAsDecoder(5) object into a caller bitmap of
// exactly the screen's size. Flag bits: 0 the caller passes no pixel buffer,
// 1 the decoder is set up again after the first packet.
#ifndef ZEL_FUZZ_H265_PACKET_H
#define ZEL_FUZZ_H265_PACKET_H

#include "api/ascodec.h"
#include "base/screen_limits.h"
#include "fuzz/fuzz_input.h"

#include <cstdlib>
#include <vector>

namespace zel::fuzz {

// Decodes every packet of the input; aborts when a property fails. The
// number of packets that gave a picture.
inline int DecodeH265Packets(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const Geometry g = ReadGeometry(in);
    IDecode* dec = CreateAsDecoder(CDC_VER_SCC);
    if (dec == nullptr) return 0;
    const int32_t init = dec->InitDecode(g.width, g.height, g.width, g.height, 32);
    // A screen the family does not set up (a side below 16) is refused as a bad argument, and only such a screen.
    if (!zel::H265ScreenFits(g.width, g.height)) {
        if (init != CDC_ERR_PARAM) std::abort();
        DestroyAsDecoder(dec);
        return 0;
    }
    if (init != CDC_OK) std::abort();
    const uint32_t line = g.width * 4;
    std::vector<uint8_t> caller(size_t{line} * g.height);
    BmpData out{(g.flags & 1) ? nullptr : caller.data(), line, g.width, g.height, 32};
    int pictures = 0;
    volatile uint32_t sink = 0;
    for (uint32_t i = 0; i < kMaxChunks && in.Left() > 0; ++i) {
        const Chunk packet = ReadChunk(in);
        const int32_t ret = dec->DecodeData(packet.p.get(), static_cast<uint32_t>(packet.n), &out);
        // An empty packet is a bad argument; any other either decodes or is a codec failure.
        if (packet.n == 0 ? ret != CDC_ERR_PARAM : (ret != CDC_OK && ret != CDC_ERR_CODEC_FRAME)) std::abort();
        if (ret == CDC_OK) {
            ++pictures;
            if (out.pData != nullptr) sink = sink + TouchPicture(out);
        }
        if ((g.flags & 2) && i == 0 && dec->InitDecode(g.width, g.height, g.width, g.height, 32) != CDC_OK)
            std::abort();
    }
    DestroyAsDecoder(dec);
    return pictures;
}

} // namespace zel::fuzz

#endif // ZEL_FUZZ_H265_PACKET_H
