// What the decoder-layer fuzz targets share: an input's tally, the callbacks they give a layer, property checks and the read of a delivered plane.
//
// Those targets put each packet through our access-unit check and, when it is
// accepted, straight into a decoder layer (platform/ikp264d.h, ikp265d.h) the
// way the video adapters call it. Every packet of their inputs keeps its
// 5-byte video packet header, which is skipped unread, so that the public-API
// targets' seeds serve as they are.
#ifndef ZEL_FUZZ_LAYER_STEPS_H
#define ZEL_FUZZ_LAYER_STEPS_H

#include "fuzz/fuzz_input.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zel::fuzz {

// The type byte and 32-bit length in front of every packet's bitstream.
constexpr size_t kLayerPacketHeader = 5;

// What one input did; the seed tests compare it with what a stream should do.
struct LayerRun {
    uint32_t packets = 0;   // read from the input
    uint32_t accepted = 0;  // passed the check and went to the layer
    uint32_t failed = 0;    // accepted, but the layer refused it or gave no picture
    uint32_t pictures = 0;  // delivered, each of the checked size and read whole
};

// A property that does not hold: the input is a finding.
inline void Require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "decoder layer fuzz: %s\n", what);
    std::abort();
}

// The bitstream after a packet's header; its end is the end of the packet's
// own heap block, so a read past it is caught.
struct Bitstream {
    const uint8_t* data;
    size_t size;
};
inline Bitstream AfterHeader(const Chunk& packet) {
    const size_t skip = packet.n < kLayerPacketHeader ? packet.n : kLayerPacketHeader;
    return Bitstream{packet.p.get() + skip, packet.n - skip};
}

// Reads each byte of `rows` rows of `width` bytes, `stride` apart, so that
// AddressSanitizer reports a plane smaller than the layer describes it.
inline uint32_t ReadRows(const uint8_t* plane, int64_t width, int64_t rows, int64_t stride) {
    uint32_t sum = 0;
    for (int64_t r = 0; r < rows; ++r) {
        const uint8_t* row = plane + r * stride;
        for (int64_t x = 0; x < width; ++x) sum += row[x];
    }
    return sum;
}

// The memory callbacks of both layers' create records (channel first).
template <typename Channel>
void* LayerAlloc(Channel, uint32_t size) {
    return size != 0 ? std::malloc(size) : nullptr;
}
template <typename Channel>
void LayerFree(Channel, void* p) {
    std::free(p);
}

// The H.264 layer's log callback formats its line as printf would; the
// H.265 layer's passes plain text. Both are read whole.
inline void LogH264Line(uint64_t, int32_t, const char* format, ...) {
    if (format == nullptr) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    volatile size_t n = std::strlen(line);
    (void)n;
}
inline void LogH265Line(uint32_t, uint32_t, const char* text, ...) {
    if (text == nullptr) return;
    volatile size_t n = std::strlen(text);
    (void)n;
}

} // namespace zel::fuzz

#endif // ZEL_FUZZ_LAYER_STEPS_H
