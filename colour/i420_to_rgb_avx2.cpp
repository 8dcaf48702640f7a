// AVX2 kernels of the I420 to 32-bit converter: nearest-chroma rows 32 pixels a step, 4-block classification.
#include "colour/i420_to_rgb.h"

#include <immintrin.h>

namespace zel::colour {

namespace {

inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Streaming stores (aligned) write past the caches for pictures larger than
// they are, and save the read of every output line before it is written.
template <bool stream>
inline void Store16(uint8_t* p, __m128i v) {
    if constexpr (stream)
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

struct ChromaTerms {
    __m256i b, g, r;
};

// Keeps the compiler from turning a multiply by a constant into shifts and adds.
inline __m256i Opaque(__m256i v) {
    __asm__("" : "+x"(v));
    return v;
}

// 32 pixels of one row. lo holds the chroma terms of pixels 0-15, hi of 16-31,
// each in pixel order, with the luma's -74 * 16 folded in.
template <bool stream>
inline void Row32(const uint8_t* y, uint8_t* d, const ChromaTerms& lo, const ChromaTerms& hi, __m256i k74) {
    const __m256i cLo = _mm256_mullo_epi16(_mm256_cvtepu8_epi16(Load16(y)), k74);
    const __m256i cHi = _mm256_mullo_epi16(_mm256_cvtepu8_epi16(Load16(y + 16)), k74);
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
    // Lane by lane: two 16-byte stores cost what one shuffle and one 32-byte store do.
    Store16<stream>(d, _mm256_castsi256_si128(p0));
    Store16<stream>(d + 16, _mm256_castsi256_si128(p1));
    Store16<stream>(d + 32, _mm256_extracti128_si256(p0, 1));
    Store16<stream>(d + 48, _mm256_extracti128_si256(p1, 1));
    Store16<stream>(d + 64, _mm256_castsi256_si128(p2));
    Store16<stream>(d + 80, _mm256_castsi256_si128(p3));
    Store16<stream>(d + 96, _mm256_extracti128_si256(p2, 1));
    Store16<stream>(d + 112, _mm256_extracti128_si256(p3, 1));
}

inline __m256i Hit(__m256i a, __m256i b) {
    const __m256i d = _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
    const __m256i k32 = _mm256_set1_epi8(32);
    return _mm256_cmpeq_epi8(_mm256_min_epu8(d, k32), k32);
}

} // namespace

namespace {

template <bool stream>
void NearestPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* d0, uint8_t* d1,
                 int width) {
    // 127 (U - 128) - 74 * 16 and so on, as one multiply and one add each.
    const __m256i k74 = Opaque(_mm256_set1_epi16(74)), k127 = Opaque(_mm256_set1_epi16(127));
    const __m256i kGu = Opaque(_mm256_set1_epi16(-25)), kGv = Opaque(_mm256_set1_epi16(-52));
    const __m256i k102 = Opaque(_mm256_set1_epi16(102));
    const __m256i offB = _mm256_set1_epi16(-127 * 128 - 74 * 16), offG = _mm256_set1_epi16(77 * 128 - 74 * 16);
    const __m256i offR = _mm256_set1_epi16(-102 * 128 - 74 * 16);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i u16 = _mm256_cvtepu8_epi16(Load16(u + x / 2));
        const __m256i v16 = _mm256_cvtepu8_epi16(Load16(v + x / 2));
        ChromaTerms t;
        t.b = _mm256_add_epi16(_mm256_mullo_epi16(u16, k127), offB);
        t.g = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(u16, kGu), _mm256_mullo_epi16(v16, kGv)), offG);
        t.r = _mm256_add_epi16(_mm256_mullo_epi16(v16, k102), offR);
        // Samples 0-3, 8-11 | 4-7, 12-15, so that doubling each within its
        // lane gives pixels 0-15 and 16-31 in order.
        t.b = _mm256_permute4x64_epi64(t.b, _MM_SHUFFLE(3, 1, 2, 0));
        t.g = _mm256_permute4x64_epi64(t.g, _MM_SHUFFLE(3, 1, 2, 0));
        t.r = _mm256_permute4x64_epi64(t.r, _MM_SHUFFLE(3, 1, 2, 0));
        const ChromaTerms lo = {_mm256_unpacklo_epi16(t.b, t.b), _mm256_unpacklo_epi16(t.g, t.g),
                                _mm256_unpacklo_epi16(t.r, t.r)};
        const ChromaTerms hi = {_mm256_unpackhi_epi16(t.b, t.b), _mm256_unpackhi_epi16(t.g, t.g),
                                _mm256_unpackhi_epi16(t.r, t.r)};
        Row32<stream>(y0 + x, d0 + 4 * x, lo, hi, k74);
        Row32<stream>(y1 + x, d1 + 4 * x, lo, hi, k74);
    }
    if (x < width)
        (stream ? NearestPairStream_SSE41 : NearestPair_SSE41)(y0 + x, y1 + x, u + x / 2, v + x / 2, d0 + 4 * x,
                                                               d1 + 4 * x, width - x);
}

} // namespace

void NearestPair_AVX2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* d0,
                      uint8_t* d1, int width) {
    NearestPair<false>(y0, y1, u, v, d0, d1, width);
}

void NearestPairStream_AVX2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* d0,
                            uint8_t* d1, int width) {
    NearestPair<true>(y0, y1, u, v, d0, d1, width);
}

void ClassifyBlocks_AVX2(const uint8_t* y, ptrdiff_t ys, int count, uint8_t* flags) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i evenMinusOdd = _mm256_set1_epi16(static_cast<short>(0xFF01)); // weights +1, -1
    const __m256i k31 = _mm256_set1_epi16(31);
    int m = 0;
    for (; m + 4 <= count; m += 4) {
        __m256i r[8];
        for (int i = 0; i < 8; ++i) r[i] = Load32(y + i * ys + 8 * m);
        // Every tested pair lies within one column or one column pair (2k,
        // 2k + 1): when each column pair spans less than 32, nothing is strong.
        __m256i hiv = r[0], lov = r[0];
        for (int i = 1; i < 8; ++i) hiv = _mm256_max_epu8(hiv, r[i]), lov = _mm256_min_epu8(lov, r[i]);
        const __m256i span = _mm256_subs_epu8(_mm256_max_epu8(hiv, _mm256_srli_epi16(hiv, 8)),
                                              _mm256_min_epu8(lov, _mm256_srli_epi16(lov, 8)));
        if (_mm256_testz_si256(_mm256_subs_epu8(span, _mm256_set1_epi8(31)), _mm256_set1_epi16(0x00FF))) {
            __builtin_memset(flags + m, 0, 4);
            continue;
        }
        const __m256i top = Hit(r[1], r[0]);
        const __m256i bottom = Hit(r[7], r[6]);
        // Byte counts of the vertical hits (each hit is -1).
        __m256i hits = _mm256_add_epi8(_mm256_add_epi8(top, bottom), _mm256_add_epi8(Hit(r[3], r[2]), Hit(r[5], r[4])));
        // Column pairs (0,1), (2,3), ...: even - odd in 16 bits, one hit per lane.
        __m256i pairs = zero;
        for (int i = 0; i < 8; ++i) {
            const __m256i d = _mm256_abs_epi16(_mm256_maddubs_epi16(r[i], evenMinusOdd));
            pairs = _mm256_add_epi16(pairs, _mm256_cmpgt_epi16(d, k31));
        }
        // Both as positive byte counts (a pair count is at most 8 and stays
        // in the low byte of its lane), summed per 8-byte block.
        const __m256i total = _mm256_sad_epu8(_mm256_sub_epi8(zero, hits), zero);
        const __m256i totalPairs = _mm256_sad_epu8(_mm256_sub_epi16(zero, pairs), zero);
        const __m256i sums = _mm256_add_epi64(total, totalPairs);
        const int sharp = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(sums, _mm256_set1_epi64x(2))));
        const int noTop = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(top, zero)));
        const int noBottom = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(bottom, zero)));
        const uint32_t four = PackBlockFlags(sharp, ~noTop, ~noBottom);
        __builtin_memcpy(flags + m, &four, 4);
    }
    if (m < count) ClassifyBlocks_SSE41(y + 8 * m, ys, count - m, flags + m);
}

namespace {

// The model's chroma for 8 pixels of two rows each ([row r | row r + 1]),
// clamped, as 16-bit lanes in that order.
inline __m256i Predict16(const uint8_t* y0, const uint8_t* y1, const ChromaModel& m) {
    const __m256i va = _mm256_set1_epi32(m.a), vb = _mm256_set1_epi32(static_cast<int32_t>(m.b));
    auto row = [&](const uint8_t* y) {
        const __m256i y32 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y)));
        return _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(y32, va), vb), 8);
    };
    // Saturating to 16 bits keeps the side of the clamp.
    const __m256i p = _mm256_permute4x64_epi64(_mm256_packs_epi32(row(y0), row(y1)), _MM_SHUFFLE(3, 1, 2, 0));
    return _mm256_min_epi16(_mm256_max_epi16(p, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}

// The cell's chroma, each sample twice, for both rows of the cell.
inline __m256i Nearest16(const uint8_t* c) {
    int32_t w;
    __builtin_memcpy(&w, c, 4);
    const __m128i x = _mm_cvtsi32_si128(w);
    return _mm256_broadcastsi128_si256(_mm_cvtepu8_epi16(_mm_unpacklo_epi8(x, x)));
}

} // namespace

namespace {

template <bool stream>
void RebuildPair(const uint8_t* y, ptrdiff_t ys, const uint8_t* u, const uint8_t* v, ptrdiff_t cs, uint8_t* d,
                 ptrdiff_t ds, const RebuiltBlock& blk, int pair) {
    const __m256i k74 = Opaque(_mm256_set1_epi16(74));
    const __m256i a8 = _mm256_set1_epi8(static_cast<char>(0xFF));
    const int r = 2 * pair;
    const uint8_t* y0 = y + r * ys;
    const uint8_t* y1 = y0 + ys;
    const __m256i u16 = blk.fitU ? Predict16(y0, y1, blk.u) : Nearest16(u + pair * cs);
    const __m256i v16 = blk.fitV ? Predict16(y0, y1, blk.v) : Nearest16(v + pair * cs);
    const __m256i tb = _mm256_add_epi16(_mm256_mullo_epi16(u16, Opaque(_mm256_set1_epi16(127))),
                                        _mm256_set1_epi16(-127 * 128 - 74 * 16));
    const __m256i tg = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(u16, Opaque(_mm256_set1_epi16(-25))),
                                                         _mm256_mullo_epi16(v16, Opaque(_mm256_set1_epi16(-52)))),
                                        _mm256_set1_epi16(77 * 128 - 74 * 16));
    const __m256i tr = _mm256_add_epi16(_mm256_mullo_epi16(v16, Opaque(_mm256_set1_epi16(102))),
                                        _mm256_set1_epi16(-102 * 128 - 74 * 16));
    const __m128i rows = _mm_castpd_si128(_mm_loadh_pd(
        _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y0))), reinterpret_cast<const double*>(y1)));
    const __m256i c = _mm256_mullo_epi16(_mm256_cvtepu8_epi16(rows), k74);
    // Only blue can pass 32767; saturation is exact after the clamp to 255.
    const __m256i b = _mm256_srai_epi16(_mm256_adds_epi16(c, tb), 6);
    const __m256i g = _mm256_srai_epi16(_mm256_add_epi16(c, tg), 6);
    const __m256i rr = _mm256_srai_epi16(_mm256_add_epi16(c, tr), 6);
    const __m256i bg = _mm256_unpacklo_epi8(_mm256_packus_epi16(b, b), _mm256_packus_epi16(g, g));
    const __m256i ra = _mm256_unpacklo_epi8(_mm256_packus_epi16(rr, rr), a8);
    const __m256i p0 = _mm256_unpacklo_epi16(bg, ra); // pixels 0-3 of row r | of row r + 1
    const __m256i p1 = _mm256_unpackhi_epi16(bg, ra); // pixels 4-7
    uint8_t* d0 = d + r * ds;
    uint8_t* d1 = d0 + ds;
    Store16<stream>(d0, _mm256_castsi256_si128(p0));
    Store16<stream>(d0 + 16, _mm256_castsi256_si128(p1));
    Store16<stream>(d1, _mm256_extracti128_si256(p0, 1));
    Store16<stream>(d1 + 16, _mm256_extracti128_si256(p1, 1));
}

} // namespace

void RebuildPair_AVX2(const uint8_t* y, ptrdiff_t ys, const uint8_t* u, const uint8_t* v, ptrdiff_t cs, uint8_t* d,
                      ptrdiff_t ds, const RebuiltBlock& blk, int pair) {
    RebuildPair<false>(y, ys, u, v, cs, d, ds, blk, pair);
}

void RebuildPairStream_AVX2(const uint8_t* y, ptrdiff_t ys, const uint8_t* u, const uint8_t* v, ptrdiff_t cs,
                            uint8_t* d, ptrdiff_t ds, const RebuiltBlock& blk, int pair) {
    RebuildPair<true>(y, ys, u, v, cs, d, ds, blk, pair);
}

void I420ToBgra_AVX2(const uint8_t* src, uint8_t* dst, int height, int width) {
    static const FastKernels kKernels = {NearestPair_AVX2, NearestPairStream_AVX2, ClassifyBlocks_AVX2,
                                         RebuildPair_AVX2, RebuildPairStream_AVX2};
    I420ToBgraFast(kKernels, src, dst, height, width);
}

} // namespace zel::colour
