// The layout of the video packet fuzz targets' inputs (a screen size, then length-prefixed packets), shared with the seed writer.
#ifndef ZEL_FUZZ_VIDEO_INPUT_H
#define ZEL_FUZZ_VIDEO_INPUT_H

#include "fuzz/fuzz_input.h"

#include <cstdint>
#include <vector>

namespace zel::fuzz {

// Screens of 16 to 271 pixels a side: several macroblock rows and columns,
// partial ones at the edges, and still fast to decode.
constexpr uint32_t kVideoMinSide = 16;
constexpr uint32_t kVideoSideRange = 256;

struct VideoGeometry {
    uint32_t width, height;
    uint32_t flags;  // bit 0: the decoder is set up again after the first packet
};

// 5 bytes: width and height (16 bits each, taken modulo the range), flags.
inline VideoGeometry ReadVideoGeometry(Reader& r) {
    VideoGeometry g{};
    g.width = kVideoMinSide + r.U16() % kVideoSideRange;
    g.height = kVideoMinSide + r.U16() % kVideoSideRange;
    g.flags = r.U8();
    return g;
}

inline void PutVideoGeometry(std::vector<uint8_t>& out, uint32_t width, uint32_t height, uint32_t flags) {
    PutU16(out, width - kVideoMinSide);
    PutU16(out, height - kVideoMinSide);
    out.push_back(static_cast<uint8_t>(flags));
}

} // namespace zel::fuzz

#endif // ZEL_FUZZ_VIDEO_INPUT_H
