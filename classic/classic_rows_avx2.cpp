// AVX2 row of the classic encoder: the scroll detection's segment hashes of a 32-bit frame.
#include "base/fast_path_rows.h"

#include <immintrin.h>

namespace zel::classic {

// Eight products at a time; sums modulo 2^32 in any order are the portable row's.
void SegmentHashes32_AVX2(const uint8_t* p, size_t stride, uint32_t rows, const uint32_t* weights, uint32_t* out) {
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights));
    const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 8));
    const __m256i w2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 16));
    const __m256i w3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 24));
    for (uint32_t y = 0; y < rows; ++y, p += stride) {
        const __m256i* v = reinterpret_cast<const __m256i*>(p);
        __m256i a = _mm256_mullo_epi32(_mm256_loadu_si256(v), w0);
        a = _mm256_add_epi32(a, _mm256_mullo_epi32(_mm256_loadu_si256(v + 1), w1));
        a = _mm256_add_epi32(a, _mm256_mullo_epi32(_mm256_loadu_si256(v + 2), w2));
        a = _mm256_add_epi32(a, _mm256_mullo_epi32(_mm256_loadu_si256(v + 3), w3));
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
        out[y] = static_cast<uint32_t>(_mm_cvtsi128_si32(s));
    }
}

} // namespace zel::classic
