// AVX2 kernels of the I420 to 32-bit converter: nearest-chroma rows 32 pixels a step, 4-block classification.
#include "colour/i420_to_rgb.h"

#include <immintrin.h>

namespace zel::colour {

namespace {

inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store32(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

struct ChromaTerms {
    __m256i b, g, r;
};

// 32 pixels of one row. lo holds the chroma terms of pixels 0-15, hi of 16-31,
// each in pixel order.
inline void Row32(const uint8_t* y, uint8_t* d, const ChromaTerms& lo, const ChromaTerms& hi) {
    const __m256i k74 = _mm256_set1_epi16(74), k1184 = _mm256_set1_epi16(74 * 16);
    const __m256i cLo = _mm256_sub_epi16(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(Load16(y)), k74), k1184);
    const __m256i cHi = _mm256_sub_epi16(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(Load16(y + 16)), k74), k1184);
    // Only blue can pass 32767; saturation is exact after the clamp to 255.
    const __m256i b = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_adds_epi16(cLo, lo.b), 6),
                                          _mm256_srai_epi16(_mm256_adds_epi16(cHi, hi.b), 6));
    const __m256i g = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_add_epi16(cLo, lo.g), 6),
                                          _mm256_srai_epi16(_mm256_add_epi16(cHi, hi.g), 6));
    const __m256i r = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_add_epi16(cLo, lo.r), 6),
                                          _mm256_srai_epi16(_mm256_add_epi16(cHi, hi.r), 6));
    // Bytes per lane after the pack: pixels 0-7, 16-23 | 8-15, 24-31.
    const __m256i a = _mm256_set1_epi8(static_cast<char>(0xFF));
    const __m256i bgLo = _mm256_unpacklo_epi8(b, g), bgHi = _mm256_unpackhi_epi8(b, g); // 0-7|8-15, 16-23|24-31
    const __m256i raLo = _mm256_unpacklo_epi8(r, a), raHi = _mm256_unpackhi_epi8(r, a);
    const __m256i p0 = _mm256_unpacklo_epi16(bgLo, raLo); // 0-3 | 8-11
    const __m256i p1 = _mm256_unpackhi_epi16(bgLo, raLo); // 4-7 | 12-15
    const __m256i p2 = _mm256_unpacklo_epi16(bgHi, raHi); // 16-19 | 24-27
    const __m256i p3 = _mm256_unpackhi_epi16(bgHi, raHi); // 20-23 | 28-31
    Store32(d, _mm256_permute2x128_si256(p0, p1, 0x20));
    Store32(d + 32, _mm256_permute2x128_si256(p0, p1, 0x31));
    Store32(d + 64, _mm256_permute2x128_si256(p2, p3, 0x20));
    Store32(d + 96, _mm256_permute2x128_si256(p2, p3, 0x31));
}

inline __m256i Hit(__m256i a, __m256i b) {
    const __m256i d = _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
    const __m256i k32 = _mm256_set1_epi8(32);
    return _mm256_cmpeq_epi8(_mm256_min_epu8(d, k32), k32);
}

} // namespace

void NearestPair_AVX2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* d0,
                      uint8_t* d1, int width) {
    const __m256i k128 = _mm256_set1_epi16(128);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i e = _mm256_sub_epi16(_mm256_cvtepu8_epi16(Load16(u + x / 2)), k128);
        const __m256i f = _mm256_sub_epi16(_mm256_cvtepu8_epi16(Load16(v + x / 2)), k128);
        ChromaTerms t;
        t.b = _mm256_mullo_epi16(e, _mm256_set1_epi16(127));
        t.g = _mm256_add_epi16(_mm256_mullo_epi16(e, _mm256_set1_epi16(-25)),
                               _mm256_mullo_epi16(f, _mm256_set1_epi16(-52)));
        t.r = _mm256_mullo_epi16(f, _mm256_set1_epi16(102));
        // Samples 0-3, 8-11 | 4-7, 12-15, so that doubling each within its
        // lane gives pixels 0-15 and 16-31 in order.
        t.b = _mm256_permute4x64_epi64(t.b, _MM_SHUFFLE(3, 1, 2, 0));
        t.g = _mm256_permute4x64_epi64(t.g, _MM_SHUFFLE(3, 1, 2, 0));
        t.r = _mm256_permute4x64_epi64(t.r, _MM_SHUFFLE(3, 1, 2, 0));
        const ChromaTerms lo = {_mm256_unpacklo_epi16(t.b, t.b), _mm256_unpacklo_epi16(t.g, t.g),
                                _mm256_unpacklo_epi16(t.r, t.r)};
        const ChromaTerms hi = {_mm256_unpackhi_epi16(t.b, t.b), _mm256_unpackhi_epi16(t.g, t.g),
                                _mm256_unpackhi_epi16(t.r, t.r)};
        Row32(y0 + x, d0 + 4 * x, lo, hi);
        Row32(y1 + x, d1 + 4 * x, lo, hi);
    }
    if (x < width) NearestPair_SSE41(y0 + x, y1 + x, u + x / 2, v + x / 2, d0 + 4 * x, d1 + 4 * x, width - x);
}

void ClassifyBlocks_AVX2(const uint8_t* y, ptrdiff_t ys, int count, uint8_t* flags) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i even = _mm256_set1_epi16(0x00FF);
    int m = 0;
    for (; m + 4 <= count; m += 4) {
        __m256i r[8];
        for (int i = 0; i < 8; ++i) r[i] = Load32(y + i * ys + 8 * m);
        const __m256i top = Hit(r[1], r[0]);
        const __m256i bottom = Hit(r[7], r[6]);
        __m256i hits = _mm256_sub_epi8(_mm256_sub_epi8(zero, top), bottom);
        hits = _mm256_sub_epi8(_mm256_sub_epi8(hits, Hit(r[3], r[2])), Hit(r[5], r[4]));
        for (int i = 0; i < 8; ++i)
            hits = _mm256_sub_epi8(hits, _mm256_and_si256(Hit(r[i], _mm256_srli_epi16(r[i], 8)), even));
        alignas(32) int64_t total[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(total), _mm256_sad_epu8(hits, zero));
        const uint32_t topBits = static_cast<uint32_t>(_mm256_movemask_epi8(top));
        const uint32_t bottomBits = static_cast<uint32_t>(_mm256_movemask_epi8(bottom));
        for (int b = 0; b < 4; ++b) {
            uint8_t f = total[b] >= 3 ? kBlockSharp : 0;
            if ((topBits >> (8 * b)) & 0xFF) f |= kBlockTopEdge;
            if ((bottomBits >> (8 * b)) & 0xFF) f |= kBlockBottomEdge;
            flags[m + b] = f;
        }
    }
    if (m < count) ClassifyBlocks_SSE41(y + 8 * m, ys, count - m, flags + m);
}

void I420ToBgra_AVX2(const uint8_t* src, uint8_t* dst, int height, int width) {
    static const FastKernels kKernels = {NearestPair_AVX2, ClassifyBlocks_AVX2};
    I420ToBgraFast(kKernels, src, dst, height, width);
}

} // namespace zel::colour
