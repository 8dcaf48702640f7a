// SSE2 rows of the bitmap to I420 converter: packed 4:2:2 and planar chroma.
#include "colour/rgb_to_i420.h"

#include <emmintrin.h>

namespace zel::colour {

namespace {

// The unaligned forms let rows start at any address.
inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// 16 pixels of two packed 4:2:2 rows; lumaOdd says where the Y bytes sit.
template <bool lumaOdd>
void Packed422Pair(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                   int width) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    // Either way a 16-bit lane ends up holding one byte value, 0 to 255, so the unsigned packs
    // below never clip.
    auto pick = [&](__m128i x, bool odd) { return odd ? _mm_srli_epi16(x, 8) : _mm_and_si128(x, lowBytes); };
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i a0 = Load(src0 + 2 * x), a1 = Load(src0 + 2 * x + 16);
        const __m128i b0 = Load(src1 + 2 * x), b1 = Load(src1 + 2 * x + 16);
        // Whole rows are averaged, luma included; the averaged luma is dropped when pick keeps the
        // chroma bytes alone. The average rounds up, so 10 and 11 give 11.
        const __m128i c0 = _mm_avg_epu8(a0, b0), c1 = _mm_avg_epu8(a1, b1);
        const __m128i uv = _mm_packus_epi16(pick(c0, !lumaOdd), pick(c1, !lumaOdd)); // U V U V ...
        // Sixteen pixels yield 8 U and 8 V samples, so the zero upper half of the pack is left
        // unstored.
        Store8(u + x / 2, _mm_packus_epi16(_mm_and_si128(uv, lowBytes), _mm_setzero_si128()));
        Store8(v + x / 2, _mm_packus_epi16(_mm_srli_epi16(uv, 8), _mm_setzero_si128()));
        Store(y0 + x, _mm_packus_epi16(pick(a0, lumaOdd), pick(a1, lumaOdd)));
        Store(y1 + x, _mm_packus_epi16(pick(b0, lumaOdd), pick(b1, lumaOdd)));
    }
    // x is a multiple of 16 here, so x / 2 is exact. For width 40 the scalar row gets the last 8
    // pixels, from source byte 64 and chroma sample 16.
    if (x < width)
        (lumaOdd ? UyvyToI420Pair_C : Yuy2ToI420Pair_C)(src0 + 2 * x, src1 + 2 * x, y0 + x, y1 + x, u + x / 2,
                                                        v + x / 2, width - x);
}

} // namespace

void Yuy2ToI420Pair_SSE2(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                         uint8_t* v, int width) {
    // Y0 U Y1 V keeps luma in the even bytes.
    Packed422Pair<false>(src0, src1, y0, y1, u, v, width);
}

void UyvyToI420Pair_SSE2(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                         uint8_t* v, int width) {
    // U Y0 V Y1 keeps luma in the odd bytes.
    Packed422Pair<true>(src0, src1, y0, y1, u, v, width);
}

void AverageRows_SSE2(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int count) {
    int i = 0;
    for (; i + 16 <= count; i += 16) Store(dst + i, _mm_avg_epu8(Load(src0 + i), Load(src1 + i)));
    for (; i < count; ++i) dst[i] = static_cast<uint8_t>(Avg2(src0[i], src1[i]));
}

// count is in output samples, so each source row must hold 2 * count bytes. Rounding up twice can
// exceed the true mean: columns 0, 1 and 0, 0 average to 1 and 0, then to 1, though the mean is
// 0.25.
void Quad444ToChromaAvg_SSE2(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int count) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    int j = 0;
    for (; j + 16 <= count; j += 16) {
        // Vertical first, then horizontal, each rounding up.
        const __m128i v0 = _mm_avg_epu8(Load(src0 + 2 * j), Load(src1 + 2 * j));
        const __m128i v1 = _mm_avg_epu8(Load(src0 + 2 * j + 16), Load(src1 + 2 * j + 16));
        // Masking and shifting line up left and right neighbours in the same 16-bit lane.
        const __m128i h0 = _mm_avg_epu16(_mm_and_si128(v0, lowBytes), _mm_srli_epi16(v0, 8));
        const __m128i h1 = _mm_avg_epu16(_mm_and_si128(v1, lowBytes), _mm_srli_epi16(v1, 8));
        Store(dst + j, _mm_packus_epi16(h0, h1));
    }
    for (; j < count; ++j)
        dst[j] = static_cast<uint8_t>(Avg2(Avg2(src0[2 * j], src1[2 * j]), Avg2(src0[2 * j + 1], src1[2 * j + 1])));
}

} // namespace zel::colour
