// The classic codec's portable rows: the encoder's copy-and-compare pass and segment hashes, the decoder's 24-to-32 widening.
#include "base/fast_path_rows.h"

#include <cstring>

namespace zel::classic {

// Copies n bytes from src to dst and tells whether they differ from ref.
bool CopyAndDifferRow_C(uint8_t* dst, const uint8_t* src, const uint8_t* ref, size_t n) {
    std::memcpy(dst, src, n);
    return std::memcmp(dst, ref, n) != 0;
}

void SegmentHashes32_C(const uint8_t* p, size_t stride, uint32_t rows, const uint32_t* weights, uint32_t* out) {
    for (uint32_t y = 0; y < rows; ++y, p += stride) {
        uint32_t s = 0;
        for (uint32_t i = 0; i < 32; ++i) {
            uint32_t v;
            std::memcpy(&v, p + 4 * i, 4);
            s += v * weights[i];
        }
        out[y] = s;
    }
}

void Widen24To32Row_C(uint8_t* d, const uint8_t* s, uint32_t n) {
    uint32_t j = 0;
    // Four pixels from three little-endian words, each widened with 0xFF.
    for (; j + 4 <= n; j += 4, s += 12, d += 16) {
        uint32_t w[3];
        std::memcpy(w, s, 12);
        const uint32_t out[4] = {w[0] | 0xFF000000u, (w[0] >> 24) | (w[1] << 8) | 0xFF000000u,
                                 (w[1] >> 16) | (w[2] << 16) | 0xFF000000u, (w[2] >> 8) | 0xFF000000u};
        std::memcpy(d, out, 16);
    }
    for (; j < n; ++j, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 0xFF;
    }
}

} // namespace zel::classic
