// AVX2 rows of the bitmap to I420 converter: 32-bit pixels, 32 per step, fast formula.
#include "colour/rgb_to_i420.h"

#include <immintrin.h>

namespace zel::colour {

namespace {

inline __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void Store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

inline __m256i Weights(int8_t b, int8_t g, int8_t r) {
    return _mm256_setr_epi8(b, g, r, 0, b, g, r, 0, b, g, r, 0, b, g, r, 0, b, g, r, 0, b, g, r, 0, b, g, r, 0, b,
                            g, r, 0);
}

// 32 luma bytes of 32 pixels (p0 = pixels 0..7, ...).
inline __m256i Luma32(__m256i p0, __m256i p1, __m256i p2, __m256i p3) {
    const __m256i w = Weights(13, 65, 33);
    const __m256i add16 = _mm256_set1_epi16(16);
    // hadd works within 128-bit lanes: lo holds pixels 0-3, 8-11 | 4-7, 12-15.
    __m256i lo = _mm256_hadd_epi16(_mm256_maddubs_epi16(p0, w), _mm256_maddubs_epi16(p1, w));
    __m256i hi = _mm256_hadd_epi16(_mm256_maddubs_epi16(p2, w), _mm256_maddubs_epi16(p3, w));
    lo = _mm256_add_epi16(_mm256_srli_epi16(lo, 7), add16);
    hi = _mm256_add_epi16(_mm256_srli_epi16(hi, 7), add16);
    // Bytes now in groups of four pixels: 0 2 4 6 | 1 3 5 7 (in units of 4).
    const __m256i packed = _mm256_packus_epi16(lo, hi);
    return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Horizontal average of neighbouring vertically averaged pixels: a = pixels
// 0..7, b = 8..15 give blocks 0 1 4 5 | 2 3 6 7.
inline __m256i HorizontalAverage(__m256i a, __m256i b) {
    const __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
    const __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm256_avg_epu8(even, odd);
}

} // namespace

void Bgrx32ToI420Pair_AVX2(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                           uint8_t* v, int width) {
    const int n = width & ~15;
    const __m256i wu = Weights(112, -74, -38), wv = Weights(-18, -94, 112);
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    // Word order 0 4 1 5 2 6 3 7 within each lane puts the blocks back in order.
    const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3,
                                           10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    int x = 0;
    for (; x + 32 <= n; x += 32) {
        const uint8_t* s0 = src0 + 4 * x;
        const uint8_t* s1 = src1 + 4 * x;
        const __m256i a0 = Load(s0), a1 = Load(s0 + 32), a2 = Load(s0 + 64), a3 = Load(s0 + 96);
        const __m256i b0 = Load(s1), b1 = Load(s1 + 32), b2 = Load(s1 + 64), b3 = Load(s1 + 96);
        // Blocks 0 1 4 5 | 2 3 6 7 and 8 9 12 13 | 10 11 14 15.
        const __m256i q01 = HorizontalAverage(_mm256_avg_epu8(a0, b0), _mm256_avg_epu8(a1, b1));
        const __m256i q23 = HorizontalAverage(_mm256_avg_epu8(a2, b2), _mm256_avg_epu8(a3, b3));
        __m256i cu = _mm256_hadd_epi16(_mm256_maddubs_epi16(q01, wu), _mm256_maddubs_epi16(q23, wu));
        __m256i cv = _mm256_hadd_epi16(_mm256_maddubs_epi16(q01, wv), _mm256_maddubs_epi16(q23, wv));
        cu = _mm256_srai_epi16(cu, 8);
        cv = _mm256_srai_epi16(cv, 8);
        // Lane 0: U of blocks 0 1 4 5 8 9 12 13, V of the same; lane 1: the others.
        __m256i uv = _mm256_add_epi8(_mm256_packs_epi16(cu, cv), bias);
        uv = _mm256_permute4x64_epi64(uv, _MM_SHUFFLE(3, 1, 2, 0)); // U of both lanes, then V
        uv = _mm256_shuffle_epi8(uv, order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), _mm256_castsi256_si128(uv));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), _mm256_extracti128_si256(uv, 1));
        Store(y0 + x, Luma32(a0, a1, a2, a3));
        Store(y1 + x, Luma32(b0, b1, b2, b3));
    }
    // A last 16-pixel step and the tail.
    if (x < width) Bgrx32ToI420Pair_SSSE3(src0 + 4 * x, src1 + 4 * x, y0 + x, y1 + x, u + x / 2, v + x / 2, width - x);
}

} // namespace zel::colour
