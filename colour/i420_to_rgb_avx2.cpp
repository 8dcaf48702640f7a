// AVX2 computation of the I420 to 32-bit converter: four blocks a step for the classification and the model fits, each output pixel written once.
#include "colour/i420_to_rgb.h"

#include <immintrin.h>

namespace zel::colour {

namespace {

inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

struct ChromaTerms {
    __m256i b, g, r;
};

// Keeps the compiler from turning a multiply by a constant into shifts and adds.
inline __m256i Opaque(__m256i v) {
    __asm__("" : "+x"(v));
    return v;
}

// The multipliers of the pixel formula, loaded once per row pair. The
// chroma ones act on U, V byte pairs: the coefficients fit signed bytes and
// no sum passes 2^15, so one multiply-add gives a channel's chroma term.
struct Coefficients {
    __m256i k74, pairB, pairG, pairR, offB, offG, offR;
    Coefficients()
        : k74(Opaque(_mm256_set1_epi16(74))), pairB(_mm256_set1_epi16(127)),
          pairG(_mm256_set1_epi16(static_cast<short>(-52 * 256 + (256 - 25)))), pairR(_mm256_set1_epi16(102 * 256)),
          // 127 (U - 128) - 74 * 16 and so on: a multiply-add and one add each.
          offB(_mm256_set1_epi16(-127 * 128 - 74 * 16)), offG(_mm256_set1_epi16(77 * 128 - 74 * 16)),
          offR(_mm256_set1_epi16(-102 * 128 - 74 * 16)) {}
    // uv: the U and V byte of each pixel side by side.
    ChromaTerms PairTerms(__m256i uv) const {
        return {_mm256_add_epi16(_mm256_maddubs_epi16(uv, pairB), offB),
                _mm256_add_epi16(_mm256_maddubs_epi16(uv, pairG), offG),
                _mm256_add_epi16(_mm256_maddubs_epi16(uv, pairR), offR)};
    }
};

// Pixel order of the 16-bit lanes: a vector "lo" holds pixels 0-3, 8-11 |
// 4-7, 12-15 of 32, "hi" pixels 16-19, 24-27 | 20-23, 28-31. After the pack
// to bytes and the interleaving unpacks, each 256-bit result is then 8
// neighbouring pixels, stored whole.
inline void Store32(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// 32 pixels of one row from their luma and the chroma terms of each pixel,
// both in the order above.
inline void Pixels32(__m256i yLo, __m256i yHi, uint8_t* d, const ChromaTerms& lo, const ChromaTerms& hi,
                     const Coefficients& k) {
    const __m256i cLo = _mm256_mullo_epi16(yLo, k.k74);
    const __m256i cHi = _mm256_mullo_epi16(yHi, k.k74);
    // Only blue can pass 32767; saturation is exact after the clamp to 255.
    const __m256i b = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_adds_epi16(cLo, lo.b), 6),
                                          _mm256_srai_epi16(_mm256_adds_epi16(cHi, hi.b), 6));
    const __m256i g = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_add_epi16(cLo, lo.g), 6),
                                          _mm256_srai_epi16(_mm256_add_epi16(cHi, hi.g), 6));
    const __m256i r = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_add_epi16(cLo, lo.r), 6),
                                          _mm256_srai_epi16(_mm256_add_epi16(cHi, hi.r), 6));
    // Bytes per lane after the pack: pixels 0-3, 8-11, 16-19, 24-27 | 4-7,
    // 12-15, 20-23, 28-31.
    const __m256i a = _mm256_set1_epi8(static_cast<char>(0xFF));
    const __m256i bgLo = _mm256_unpacklo_epi8(b, g), bgHi = _mm256_unpackhi_epi8(b, g);
    const __m256i raLo = _mm256_unpacklo_epi8(r, a), raHi = _mm256_unpackhi_epi8(r, a);
    Store32(d, _mm256_unpacklo_epi16(bgLo, raLo));      // 0-3 | 4-7
    Store32(d + 32, _mm256_unpackhi_epi16(bgLo, raLo)); // 8-11 | 12-15
    Store32(d + 64, _mm256_unpacklo_epi16(bgHi, raHi)); // 16-19 | 20-23
    Store32(d + 96, _mm256_unpackhi_epi16(bgHi, raHi)); // 24-27 | 28-31
}

// The luma of 32 pixels, *lo and *hi in the order above.
inline void Luma32(const uint8_t* y, __m256i* lo, __m256i* hi) {
    const __m256i q = _mm256_permutevar8x32_epi32(Load32(y), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    *lo = _mm256_unpacklo_epi8(q, _mm256_setzero_si256());
    *hi = _mm256_unpackhi_epi8(q, _mm256_setzero_si256());
}

// A row's 32 chroma values as bytes, in the order that packing the lo and hi
// vectors of Luma32's order gives: pixels 0-3, 8-11, 16-19, 24-27 | 4-7,
// 12-15, 20-23, 28-31. The nearest ones from the 16 samples under them:
inline __m256i NearestChromaBytes(const uint8_t* c) {
    return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(Load16(c)),
                               _mm256_setr_epi8(0, 0, 1, 1, 4, 4, 5, 5, 8, 8, 9, 9, 12, 12, 13, 13,
                                                2, 2, 3, 3, 6, 6, 7, 7, 10, 10, 11, 11, 14, 14, 15, 15));
}

// 32 pixels of two rows that share their chroma row.
inline void Nearest32Pair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* d0,
                          uint8_t* d1, const Coefficients& k) {
    const __m256i u8 = NearestChromaBytes(u), v8 = NearestChromaBytes(v);
    const ChromaTerms lo = k.PairTerms(_mm256_unpacklo_epi8(u8, v8)), hi = k.PairTerms(_mm256_unpackhi_epi8(u8, v8));
    __m256i yLo, yHi;
    Luma32(y0, &yLo, &yHi);
    Pixels32(yLo, yHi, d0, lo, hi, k);
    Luma32(y1, &yLo, &yHi);
    Pixels32(yLo, yHi, d1, lo, hi, k);
}

void NearestPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* d0, uint8_t* d1,
                 int width, const Coefficients& k) {
    int x = 0;
    for (; x + 32 <= width; x += 32)
        Nearest32Pair(y0 + x, y1 + x, u + x / 2, v + x / 2, d0 + 4 * x, d1 + 4 * x, k);
    if (x < width)
        NearestPair_SSE41(y0 + x, y1 + x, u + x / 2, v + x / 2, d0 + 4 * x, d1 + 4 * x, width - x);
}

inline __m256i Hit(__m256i a, __m256i b) {
    const __m256i d = _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
    const __m256i k32 = _mm256_set1_epi8(32);
    return _mm256_cmpeq_epi8(_mm256_min_epu8(d, k32), k32);
}

// Flags of the four blocks whose rows start at y, block 0 in the low byte.
inline uint32_t ClassifyGroup(const uint8_t* y, ptrdiff_t ys) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i r[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) r[i] = Load32(y + i * ys);
    // Every tested pair lies within one column or one column pair (2k,
    // 2k + 1): when each column pair spans less than 32, nothing is strong.
    __m256i hiv = r[0], lov = r[0];
#pragma GCC unroll 8
    for (int i = 1; i < 8; ++i) hiv = _mm256_max_epu8(hiv, r[i]), lov = _mm256_min_epu8(lov, r[i]);
    const __m256i span = _mm256_subs_epu8(_mm256_max_epu8(hiv, _mm256_srli_epi16(hiv, 8)),
                                          _mm256_min_epu8(lov, _mm256_srli_epi16(lov, 8)));
    if (_mm256_testz_si256(_mm256_subs_epu8(span, _mm256_set1_epi8(31)), _mm256_set1_epi16(0x00FF))) return 0;
    const __m256i evenMinusOdd = _mm256_set1_epi16(static_cast<short>(0xFF01)); // weights +1, -1
    const __m256i k31 = _mm256_set1_epi16(31);
    const __m256i top = Hit(r[1], r[0]);
    const __m256i bottom = Hit(r[7], r[6]);
    // Byte counts of the vertical hits (each hit is -1).
    const __m256i hits = _mm256_add_epi8(_mm256_add_epi8(top, bottom), _mm256_add_epi8(Hit(r[3], r[2]), Hit(r[5], r[4])));
    // Column pairs (0,1), (2,3), ...: even - odd in 16 bits, one hit per lane.
    __m256i pairs = zero;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const __m256i d = _mm256_abs_epi16(_mm256_maddubs_epi16(r[i], evenMinusOdd));
        pairs = _mm256_add_epi16(pairs, _mm256_cmpgt_epi16(d, k31));
    }
    // Both as positive byte counts (a pair count is at most 8 and stays in the
    // low byte of its lane), summed per 8-byte block.
    const __m256i total = _mm256_sad_epu8(_mm256_sub_epi8(zero, hits), zero);
    const __m256i totalPairs = _mm256_sad_epu8(_mm256_sub_epi16(zero, pairs), zero);
    const __m256i sums = _mm256_add_epi64(total, totalPairs);
    const int sharp = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(sums, _mm256_set1_epi64x(2))));
    const int noTop = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(top, zero)));
    const int noBottom = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(bottom, zero)));
    return PackBlockFlags(sharp, ~noTop, ~noBottom);
}

// True when each of the four blocks has one U value and one V value over
// chroma rows -1..4 (grey text, say): every fit then has M = 0 and rejects,
// whatever the classification says.
inline bool UniformChroma(const uint8_t* u, const uint8_t* v, ptrdiff_t cs) {
    auto rows = [&](int j) {
        return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(v + j * cs), reinterpret_cast<const __m128i*>(u + j * cs));
    };
    const __m256i top = rows(-1);
    const __m256i first = _mm256_shuffle_epi8(
        top, _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12));
    __m256i same = _mm256_cmpeq_epi8(top, first);
#pragma GCC unroll 5
    for (int j = 0; j <= 4; ++j) same = _mm256_and_si256(same, _mm256_cmpeq_epi8(rows(j), first));
    return _mm256_testc_si256(same, _mm256_set1_epi8(-1));
}

// ---- Model fits of four blocks at once ----
//
// Lanes of the fit: (block, plane) = (0,U) (1,U) (0,V) (1,V) | (2,U) (3,U)
// (2,V) (3,V), the order in which horizontal adds leave per-block sums.

// Truncating quotients of 32-bit integers through doubles: for |n| < 2^31 the
// rounded quotient never crosses an integer, so truncating it is exact.
inline __m256i DivideTruncating(__m256i n, __m256i d) {
    auto half = [](__m128i nn, __m128i dd) {
        return _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(nn), _mm256_cvtepi32_pd(dd)));
    };
    return _mm256_set_m128i(half(_mm256_extracti128_si256(n, 1), _mm256_extracti128_si256(d, 1)),
                            half(_mm256_castsi256_si128(n), _mm256_castsi256_si128(d)));
}

// t / n truncating toward zero for |t| < 2^31 and n = 20 or 24 (16 gives
// garbage, unused): |t| times the rounded reciprocal is off by less than 2^-26,
// and the fraction of |t| / n is 0 or at least 1/24, so adding 2^-20 before
// truncating lands exact multiples on their quotient and nothing beyond it.
inline __m256i DivideBySmall(__m256i t, __m256i n) {
    const __m256i at = _mm256_abs_epi32(t);
    const __m256d inv = _mm256_set1_pd(1.0 / 20), inv24 = _mm256_set1_pd(1.0 / 24), eps = _mm256_set1_pd(0x1p-20);
    auto half = [&](__m128i x, __m128i nn) {
        const __m256d r = _mm256_blendv_pd(inv, inv24, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(nn, _mm_set1_epi32(24)))));
        return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(x), r), eps));
    };
    const __m256i q = _mm256_set_m128i(half(_mm256_extracti128_si256(at, 1), _mm256_extracti128_si256(n, 1)),
                                       half(_mm256_castsi256_si128(at), _mm256_castsi256_si128(n)));
    return _mm256_sign_epi32(q, t);
}

// Downsampled luma L of one chroma row of the four blocks (luma rows r and
// r + 1, 32 columns): 16 lanes, averaged vertically, then horizontally,
// each rounding up.
inline __m256i RowLuma(const uint8_t* r, ptrdiff_t ys) {
    const __m256i v = _mm256_avg_epu8(Load32(r), Load32(r + ys));
    return _mm256_and_si256(_mm256_avg_epu8(v, _mm256_srli_epi16(v, 8)), _mm256_set1_epi16(0x00FF));
}

// Each block's flags in the fit lanes.
inline __m256i LaneFlags(uint32_t flags4) {
    return _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(flags4)),
                                              _mm256_setr_epi32(0, 8, 0, 8, 16, 24, 16, 24)),
                            _mm256_set1_epi32(0xFF));
}

// The residual test done exactly, sample by sample, for the fit lanes whose
// sums could not decide it; a and b satisfy |a| < 2^17, |b| < 2^25, so that
// L a + b stays in 32 bits. Returns the lanes that pass.
__attribute__((noinline)) int ExactResiduals(const uint8_t* y, ptrdiff_t ys, const uint8_t* u, const uint8_t* v, ptrdiff_t cs,
                   uint32_t flags4, __m256i a8, __m256i b8, __m256i n8) {
    // Samples as 32-bit lanes: columns 0-3 | 8-11 (blocks 0 | 2) and 4-7 |
    // 12-15 (blocks 1 | 3); the model of each lane's block beside them.
    const __m256i evenIdx = _mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4), oddIdx = _mm256_setr_epi32(1, 1, 1, 1, 5, 5, 5, 5);
    const __m256i two = _mm256_set1_epi32(2);
    const __m256i aU[2] = {_mm256_permutevar8x32_epi32(a8, evenIdx), _mm256_permutevar8x32_epi32(a8, oddIdx)};
    const __m256i bU[2] = {_mm256_permutevar8x32_epi32(b8, evenIdx), _mm256_permutevar8x32_epi32(b8, oddIdx)};
    const __m256i aV[2] = {_mm256_permutevar8x32_epi32(a8, _mm256_add_epi32(evenIdx, two)),
                           _mm256_permutevar8x32_epi32(a8, _mm256_add_epi32(oddIdx, two))};
    const __m256i bV[2] = {_mm256_permutevar8x32_epi32(b8, _mm256_add_epi32(evenIdx, two)),
                           _mm256_permutevar8x32_epi32(b8, _mm256_add_epi32(oddIdx, two))};
    // Rows -1 and 4 count only in blocks with the edge flag.
    const __m256i f = _mm256_set1_epi32(static_cast<int>(flags4));
    const __m256i fEven = _mm256_srlv_epi32(f, _mm256_setr_epi32(0, 0, 0, 0, 16, 16, 16, 16));
    const __m256i fOdd = _mm256_srlv_epi32(f, _mm256_setr_epi32(8, 8, 8, 8, 24, 24, 24, 24));
    auto has = [](__m256i fl, int bit) {
        return _mm256_cmpeq_epi32(_mm256_and_si256(fl, _mm256_set1_epi32(bit)), _mm256_set1_epi32(bit));
    };
    const __m256i topMask[2] = {has(fEven, kBlockTopEdge), has(fOdd, kBlockTopEdge)};
    const __m256i bottomMask[2] = {has(fEven, kBlockBottomEdge), has(fOdd, kBlockBottomEdge)};
    const __m256i zero = _mm256_setzero_si256();
    // An error of 49 alone exceeds the largest limit (2400): errors are cut to
    // +-49, which keeps every square and sum small and decides the same.
    const __m256i lim = _mm256_set1_epi32(49), negLim = _mm256_set1_epi32(-49);
    __m256i eU[2] = {zero, zero}, eV[2] = {zero, zero};
#pragma GCC unroll 6
    for (int j = -1; j <= 4; ++j) {
        const __m256i l16 = RowLuma(y + 2 * j * ys, ys);
        const __m256i u16 = _mm256_cvtepu8_epi16(Load16(u + j * cs));
        const __m256i v16 = _mm256_cvtepu8_epi16(Load16(v + j * cs));
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            const __m256i l32 = h ? _mm256_unpackhi_epi16(l16, zero) : _mm256_unpacklo_epi16(l16, zero);
            const __m256i u32 = h ? _mm256_unpackhi_epi16(u16, zero) : _mm256_unpacklo_epi16(u16, zero);
            const __m256i v32 = h ? _mm256_unpackhi_epi16(v16, zero) : _mm256_unpacklo_epi16(v16, zero);
            __m256i du = _mm256_sub_epi32(_mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(l32, aU[h]), bU[h]), 8), u32);
            __m256i dv = _mm256_sub_epi32(_mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(l32, aV[h]), bV[h]), 8), v32);
            du = _mm256_max_epi32(_mm256_min_epi32(du, lim), negLim);
            dv = _mm256_max_epi32(_mm256_min_epi32(dv, lim), negLim);
            if (j == -1) du = _mm256_and_si256(du, topMask[h]), dv = _mm256_and_si256(dv, topMask[h]);
            if (j == 4) du = _mm256_and_si256(du, bottomMask[h]), dv = _mm256_and_si256(dv, bottomMask[h]);
            eU[h] = _mm256_add_epi32(eU[h], _mm256_mullo_epi32(du, du));
            eV[h] = _mm256_add_epi32(eV[h], _mm256_mullo_epi32(dv, dv));
        }
    }
    // Per lane [b0 b0 b1 b1 | b2 b2 b3 b3], then the fit lanes.
    const __m256i e = _mm256_hadd_epi32(_mm256_hadd_epi32(eU[0], eU[1]), _mm256_hadd_epi32(eV[0], eV[1]));
    const __m256i over = _mm256_cmpgt_epi32(e, _mm256_mullo_epi32(n8, _mm256_set1_epi32(100)));
    return ~_mm256_movemask_ps(_mm256_castsi256_ps(over)) & 0xFF;
}

// The U and the V model of every sharp block among four neighbours in block
// row 1 or below, y, u and v at the first block's origin, are fitted in
// three steps: the sums (SumGroup), the lines (SolveLines), and the residual
// tests the sums leave open (Accepted).
//
// The sums of every lane come from whole-row vector operations. The residual
// test is decided from them where it can be: with g = L a + b - 256 C and
// h = g - 127.5 per sample, E = sum (floor(g / 256))^2, and
// |sqrt(E) - |h| / 256| <= 127.5 sqrt(N) / 256, so |h|^2 (a sum of the same
// sums) accepts below (2432.5)^2 N and rejects above (2687.5)^2 N. Between
// the two bounds the samples are gone through once more.
struct GroupSums {
    __m256i sx, sxx, sy, sxy, syy;
};

inline void SumGroup(const uint8_t* y, ptrdiff_t ys, const uint8_t* u, const uint8_t* v, ptrdiff_t cs, uint32_t flags4,
                     GroupSums* out) {
    // Block b's four chroma columns are 64-bit lane b.
    const __m256i f64 = _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(static_cast<int>(flags4)));
    auto has64 = [&](int bit) {
        return _mm256_cmpeq_epi64(_mm256_and_si256(f64, _mm256_set1_epi64x(bit)), _mm256_set1_epi64x(bit));
    };
    const __m256i topMask = has64(kBlockTopEdge), bottomMask = has64(kBlockBottomEdge);
    const __m256i zero = _mm256_setzero_si256();
    // Rows 0..3, then -1 and 4, where a block without the edge flag takes
    // nothing: every sum accumulates row by row.
    __m256i sL, sU, sV, sLL, sLU, sLV, sUU, sVV;
    {
        const __m256i l16 = RowLuma(y, ys);
        const __m256i u16 = _mm256_cvtepu8_epi16(Load16(u)), v16 = _mm256_cvtepu8_epi16(Load16(v));
        sL = l16, sU = u16, sV = v16;
        sLL = _mm256_madd_epi16(l16, l16), sLU = _mm256_madd_epi16(l16, u16), sLV = _mm256_madd_epi16(l16, v16);
        sUU = _mm256_madd_epi16(u16, u16), sVV = _mm256_madd_epi16(v16, v16);
    }
    auto add = [&](int j, __m256i mask, bool masked) {
        __m256i l16 = RowLuma(y + 2 * j * ys, ys);
        __m256i u16 = _mm256_cvtepu8_epi16(Load16(u + j * cs)), v16 = _mm256_cvtepu8_epi16(Load16(v + j * cs));
        if (masked) l16 = _mm256_and_si256(l16, mask), u16 = _mm256_and_si256(u16, mask), v16 = _mm256_and_si256(v16, mask);
        sL = _mm256_add_epi16(sL, l16), sU = _mm256_add_epi16(sU, u16), sV = _mm256_add_epi16(sV, v16);
        sLL = _mm256_add_epi32(sLL, _mm256_madd_epi16(l16, l16));
        sLU = _mm256_add_epi32(sLU, _mm256_madd_epi16(l16, u16));
        sLV = _mm256_add_epi32(sLV, _mm256_madd_epi16(l16, v16));
        sUU = _mm256_add_epi32(sUU, _mm256_madd_epi16(u16, u16));
        sVV = _mm256_add_epi32(sVV, _mm256_madd_epi16(v16, v16));
        // Row by row: regrouping the sums would keep every row's products
        // alive at once, more than there are registers.
        __asm__("" : "+x"(sL), "+x"(sU), "+x"(sV), "+x"(sLL), "+x"(sLU), "+x"(sLV), "+x"(sUU), "+x"(sVV));
    };
    add(1, zero, false);
    add(2, zero, false);
    add(3, zero, false);
    add(-1, topMask, true);
    add(4, bottomMask, true);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i pL = _mm256_madd_epi16(sL, ones);
    out->sx = _mm256_hadd_epi32(pL, pL);
    out->sxx = _mm256_hadd_epi32(sLL, sLL);
    out->sy = _mm256_hadd_epi32(_mm256_madd_epi16(sU, ones), _mm256_madd_epi16(sV, ones));
    out->sxy = _mm256_hadd_epi32(sLU, sLV);
    out->syy = _mm256_hadd_epi32(sUU, sVV);
}

// A group's lines: slopes, offsets and sample counts per fit lane, the lanes
// that accept, and those whose residual test the sums leave open.
struct Solved {
    __m256i a, b, n;
    int fit, unsure;
};

// Without a branch, and always in line: the chains of multiplies and divides
// of two groups solved side by side then overlap.
__attribute__((always_inline)) inline Solved SolveLines(uint32_t flags4, const GroupSums& sums) {
    const __m256i Sx = sums.sx, Sxx = sums.sxx, Sy = sums.sy, Sxy = sums.sxy;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i fl = LaneFlags(flags4);
    const __m256i n = _mm256_add_epi32(_mm256_set1_epi32(16),
                                       _mm256_add_epi32(_mm256_srli_epi32(_mm256_and_si256(fl, _mm256_set1_epi32(kBlockTopEdge)), 2),
                                                        _mm256_srli_epi32(_mm256_and_si256(fl, _mm256_set1_epi32(kBlockBottomEdge)), 1)));
    const __m256i sharp = _mm256_cmpeq_epi32(_mm256_and_si256(fl, _mm256_set1_epi32(kBlockSharp)), _mm256_set1_epi32(kBlockSharp));
    const __m256i is16 = _mm256_cmpeq_epi32(n, _mm256_set1_epi32(16));

    // The line through the samples, both rounding forms, then the one of each lane.
    const __m256i sx2 = _mm256_mullo_epi32(Sx, Sx), sxsy = _mm256_mullo_epi32(Sx, Sy);
    const __m256i d = _mm256_blendv_epi8(_mm256_srai_epi32(_mm256_sub_epi32(_mm256_mullo_epi32(n, Sxx), sx2), 3),
                                         _mm256_sub_epi32(Sxx, _mm256_srai_epi32(sx2, 4)), is16);
    const __m256i m = _mm256_blendv_epi8(_mm256_sub_epi32(_mm256_mullo_epi32(n, Sxy), sxsy),
                                         _mm256_sub_epi32(Sxy, _mm256_srai_epi32(sxsy, 4)), is16);
    // M times 256 or 32: below 2^31 for 8-bit samples.
    const __m256i km = _mm256_sllv_epi32(m, _mm256_blendv_epi8(_mm256_set1_epi32(5), _mm256_set1_epi32(8), is16));
    __m256i ok = _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpeq_epi32(d, zero), _mm256_cmpeq_epi32(m, zero)), sharp);
    // |a| < 5 exactly when |K M| < 5 D.
    ok = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_add_epi32(d, _mm256_slli_epi32(d, 2)), _mm256_abs_epi32(km)), ok);

    // Lanes where D is 0 divide too; they are rejected already.
    const __m256i a = DivideTruncating(km, d);
    // An accepted model predicts every sample within 48 at two luma values
    // at least, so |a| < 2^17 and |b| < 2^25: larger ones reject, and below
    // them a Sx and L a + b stay in 32 bits.
    ok = _mm256_and_si256(ok, _mm256_cmpgt_epi32(_mm256_set1_epi32(1 << 17), _mm256_abs_epi32(a)));
    const __m256i t = _mm256_sub_epi32(_mm256_slli_epi32(Sy, 8), _mm256_mullo_epi32(a, Sx));
    const __m256i b = _mm256_blendv_epi8(DivideBySmall(t, n), _mm256_srai_epi32(t, 4), is16);
    ok = _mm256_and_si256(ok, _mm256_cmpgt_epi32(_mm256_set1_epi32(1 << 25), _mm256_abs_epi32(b)));
    const int okBits = _mm256_movemask_ps(_mm256_castsi256_ps(ok));
    const __m256i Syy = sums.syy;

    // |h|^2 = a^2 Sxx + 2 a b' Sx + N b'^2 + 65536 Syy - 512 a Sxy - 512 b' Sy
    // with b' = b - 127.5, in floats: each product and sum is off by at most
    // 2^-23 of its size and every term is at most the sum of the three
    // squares, so the error stays below 2^-18 of that sum; the bounds times N
    // are off by less than 24. The margin covers both.
    const __m256 fa = _mm256_cvtepi32_ps(a), fb = _mm256_sub_ps(_mm256_cvtepi32_ps(b), _mm256_set1_ps(127.5f));
    const __m256 fn = _mm256_cvtepi32_ps(n);
    const __m256 squares = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(fa, fa), _mm256_cvtepi32_ps(Sxx)), _mm256_mul_ps(_mm256_mul_ps(fn, fb), fb)),
        _mm256_mul_ps(_mm256_set1_ps(65536.0f), _mm256_cvtepi32_ps(Syy)));
    const __m256 cross = _mm256_sub_ps(
        _mm256_mul_ps(_mm256_add_ps(fa, fa), _mm256_mul_ps(fb, _mm256_cvtepi32_ps(Sx))),
        _mm256_mul_ps(_mm256_set1_ps(512.0f),
                      _mm256_add_ps(_mm256_mul_ps(fa, _mm256_cvtepi32_ps(Sxy)), _mm256_mul_ps(fb, _mm256_cvtepi32_ps(Sy)))));
    const __m256 h2 = _mm256_add_ps(squares, cross);
    const __m256 margin = _mm256_add_ps(_mm256_mul_ps(squares, _mm256_set1_ps(0x1p-16f)), _mm256_mul_ps(fn, _mm256_set1_ps(64.0f)));
    const int accept = _mm256_movemask_ps(
        _mm256_cmp_ps(_mm256_add_ps(h2, margin), _mm256_mul_ps(fn, _mm256_set1_ps(2432.5f * 2432.5f)), _CMP_LE_OQ));
    const int reject = _mm256_movemask_ps(
        _mm256_cmp_ps(_mm256_sub_ps(h2, margin), _mm256_mul_ps(fn, _mm256_set1_ps(2687.5f * 2687.5f)), _CMP_GT_OQ));
    return Solved{a, b, n, okBits & accept, okBits & ~accept & ~reject};
}

// The accepted fit lanes of a group once the open residual tests are done.
inline int Accepted(const Solved& s, const uint8_t* y, ptrdiff_t ys, const uint8_t* u, const uint8_t* v, ptrdiff_t cs,
                    uint32_t flags4) {
    return s.unsure ? s.fit | (s.unsure & ExactResiduals(y, ys, u, v, cs, flags4, s.a, s.b, s.n)) : s.fit;
}

// ---- Output of a group with rebuilt blocks ----

// A group's models laid out for its pixels, per plane and half (index
// 2 * plane + half; half 0 is blocks 0-1, pixels 0-15): the model of each
// block over its 8 pixels; per plane, bytes all ones over the pixels that
// take a model, in the order of a row's packed chroma (ChromaBytes2).
//
// Slopes below 64 (|a| < 2^14, every one seen on screens) take the 16-bit
// form: with a = 256 ah + al and b = 256 bh + bl, al and bl in 0..255,
// (Y a + b) >> 8 = Y ah + bh + ((Y al + bl) >> 8) exactly, Y al + bl fits 16
// bits unsigned and Y ah + ((Y al + bl) >> 8) fits 16 bits signed; adding bh
// (saturated to 16 bits) with saturation keeps the side of the clamp, since
// |Y ah| + 255 < 2^15 - 2^14. Other groups take 32-bit lanes.
struct GroupModels {
    // Both 128-bit lanes of every one of these are alike: each is kept once.
    __m128i p[4][4]; // 16-bit: ah, al, bh, bl; 32-bit: a, b four times per lane
    __m128i use[2];
    bool narrow;
    __m256i P(int i, int k) const { return _mm256_broadcastsi128_si256(p[i][k]); }
    __m256i Use(int plane) const { return _mm256_broadcastsi128_si256(use[plane]); }
};

inline __m128i Low(__m256i v) { return _mm256_castsi256_si128(v); }

inline __m256i Twice16(__m256i x) {
    return _mm256_or_si256(_mm256_and_si256(x, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(x, 16));
}

inline void LayOut(int fit, __m256i a8, __m256i b8, GroupModels* g) {
    const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i use8 = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(fit), bits), bits);
    const __m256i wide = _mm256_or_si256(_mm256_cmpgt_epi32(a8, _mm256_set1_epi32(16383)),
                                         _mm256_cmpgt_epi32(_mm256_set1_epi32(-16384), a8));
    g->narrow = _mm256_testz_si256(wide, use8);
    __m256i src[4];
    if (g->narrow) {
        src[0] = Twice16(_mm256_srai_epi32(a8, 8));
        src[1] = Twice16(_mm256_and_si256(a8, _mm256_set1_epi32(255)));
        const __m256i bh = _mm256_srai_epi32(b8, 8);
        src[2] = Twice16(_mm256_max_epi32(_mm256_min_epi32(bh, _mm256_set1_epi32(32767)), _mm256_set1_epi32(-32768)));
        src[3] = Twice16(_mm256_and_si256(b8, _mm256_set1_epi32(255)));
    }
    // Packed chroma holds block j of the group in dword j of each 128-bit
    // lane; fit lane of (block, plane) is (block & 1) + 2 plane + 4 (block >> 1).
    g->use[0] = Low(_mm256_permutevar8x32_epi32(use8, _mm256_setr_epi32(0, 1, 4, 5, 0, 1, 4, 5)));
    g->use[1] = Low(_mm256_permutevar8x32_epi32(use8, _mm256_setr_epi32(2, 3, 6, 7, 2, 3, 6, 7)));
#pragma GCC unroll 2
    for (int plane = 0; plane < 2; ++plane)
#pragma GCC unroll 2
        for (int half = 0; half < 2; ++half) {
            const int f = 4 * half + 2 * plane; // fit lane of the half's first block
            // 16-bit lanes of block f, f + 1 four times each, per 128-bit lane.
            const __m256i idx = _mm256_setr_epi32(f, f, f + 1, f + 1, f, f, f + 1, f + 1);
            const int i = 2 * plane + half;
            if (g->narrow) {
#pragma GCC unroll 4
                for (int k = 0; k < 4; ++k) g->p[i][k] = Low(_mm256_permutevar8x32_epi32(src[k], idx));
            } else {
                // The two unpacked halves of 16 pixels are one block each.
                g->p[i][0] = Low(_mm256_permutevar8x32_epi32(a8, _mm256_set1_epi32(f)));
                g->p[i][1] = Low(_mm256_permutevar8x32_epi32(b8, _mm256_set1_epi32(f)));
                g->p[i][2] = Low(_mm256_permutevar8x32_epi32(a8, _mm256_set1_epi32(f + 1)));
                g->p[i][3] = Low(_mm256_permutevar8x32_epi32(b8, _mm256_set1_epi32(f + 1)));
            }
        }
}

// The model's prediction (Y a + b) >> 8 for 16 pixels of two blocks, y16 in
// the order of Luma32, saturated to 16 bits: on the side of the clamp that
// the pack to bytes then applies.
template <bool narrow>
inline __m256i Predicted16(__m256i y16, const GroupModels& g, int i) {
    if constexpr (narrow) {
        const __m256i t = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(y16, g.P(i, 1)), g.P(i, 3)), 8);
        return _mm256_adds_epi16(_mm256_add_epi16(_mm256_mullo_epi16(y16, g.P(i, 0)), t), g.P(i, 2));
    } else {
        // The first block's pixels and the second's as 32-bit lanes: the pack
        // puts them back in order.
        const __m256i zero = _mm256_setzero_si256();
        const __m256i p0 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_unpacklo_epi16(y16, zero), g.P(i, 0)), g.P(i, 1)), 8);
        const __m256i p1 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_unpackhi_epi16(y16, zero), g.P(i, 2)), g.P(i, 3)), 8);
        return _mm256_packs_epi32(p0, p1);
    }
}

// The model's prediction for 16 pixels of each of two rows, params loaded once.
template <bool narrow>
inline void Predicted16x2(__m256i y0, __m256i y1, const GroupModels& g, int i, __m256i* p0, __m256i* p1) {
    if constexpr (narrow) {
        const __m256i ah = g.P(i, 0), al = g.P(i, 1), bh = g.P(i, 2), bl = g.P(i, 3);
        auto one = [&](__m256i y16) {
            const __m256i t = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(y16, al), bl), 8);
            return _mm256_adds_epi16(_mm256_add_epi16(_mm256_mullo_epi16(y16, ah), t), bh);
        };
        *p0 = one(y0), *p1 = one(y1);
    } else {
        *p0 = Predicted16<false>(y0, g, i), *p1 = Predicted16<false>(y1, g, i);
    }
}

// The chroma of one plane over the two rows of a pair: the nearest bytes
// with the model's clamped prediction over the pixels that take it.
template <bool narrow>
inline void ChromaBytes2(__m256i y0Lo, __m256i y0Hi, __m256i y1Lo, __m256i y1Hi, __m256i nearest, const GroupModels& g,
                         int plane, __m256i* c0, __m256i* c1) {
    // Both halves always: which of them take a model changes from group to
    // group, and a branch on it missed often enough to cost more (1-3%).
    __m256i lo0, lo1, hi0, hi1;
    Predicted16x2<narrow>(y0Lo, y1Lo, g, 2 * plane, &lo0, &lo1);
    Predicted16x2<narrow>(y0Hi, y1Hi, g, 2 * plane + 1, &hi0, &hi1);
    const __m256i use = g.Use(plane);
    *c0 = _mm256_blendv_epi8(nearest, _mm256_packus_epi16(lo0, hi0), use);
    *c1 = _mm256_blendv_epi8(nearest, _mm256_packus_epi16(lo1, hi1), use);
}

// One row pair of a group with rebuilt blocks; y, u, v and d at the pair's
// first row.
template <bool narrow>
inline void RebuiltRowPair(const uint8_t* y, ptrdiff_t ys, const uint8_t* u, const uint8_t* v, uint8_t* d, ptrdiff_t ds,
                           const GroupModels& g, const Coefficients& k) {
    const __m256i nu = NearestChromaBytes(u), nv = NearestChromaBytes(v);
    __m256i y0Lo, y0Hi, y1Lo, y1Hi;
    Luma32(y, &y0Lo, &y0Hi);
    Luma32(y + ys, &y1Lo, &y1Hi);
    __m256i u0, u1, v0, v1;
    ChromaBytes2<narrow>(y0Lo, y0Hi, y1Lo, y1Hi, nu, g, 0, &u0, &u1);
    ChromaBytes2<narrow>(y0Lo, y0Hi, y1Lo, y1Hi, nv, g, 1, &v0, &v1);
    Pixels32(y0Lo, y0Hi, d, k.PairTerms(_mm256_unpacklo_epi8(u0, v0)), k.PairTerms(_mm256_unpackhi_epi8(u0, v0)), k);
    Pixels32(y1Lo, y1Hi, d + ds, k.PairTerms(_mm256_unpacklo_epi8(u1, v1)), k.PairTerms(_mm256_unpackhi_epi8(u1, v1)), k);
}

void RebuiltRowPair(const uint8_t* y, ptrdiff_t ys, const uint8_t* u, const uint8_t* v, uint8_t* d, ptrdiff_t ds,
                    const GroupModels& g, const Coefficients& k) {
    if (g.narrow)
        RebuiltRowPair<true>(y, ys, u, v, d, ds, g, k);
    else
        RebuiltRowPair<false>(y, ys, u, v, d, ds, g, k);
}

// ---- Single blocks: the model's chroma for 8 pixels of two rows each ----

// [row r | row r + 1], clamped, as 16-bit lanes in that order.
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
    Store16(d0, _mm256_castsi256_si128(p0));
    Store16(d0 + 16, _mm256_castsi256_si128(p1));
    Store16(d1, _mm256_extracti128_si256(p0, 1));
    Store16(d1 + 16, _mm256_extracti128_si256(p1, 1));
}

// ---- The walk ----

void Convert(const uint8_t* src, uint8_t* dst, int height, int width) {
    const I420Edges edges(src, dst, height, width);
    const ptrdiff_t w = edges.w, cw = edges.cw, ds = edges.ds;
    const uint8_t* py = edges.y;
    const uint8_t* pu = edges.u;
    const uint8_t* pv = edges.v;
    const Coefficients k;

    auto nearestPair = [&](ptrdiff_t r, int x0, int x1) {
        edges.NearestPairs(r, x0, x1, [&](const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                          uint8_t* d0, uint8_t* d1, int n) { NearestPair(y0, y1, u, v, d0, d1, n, k); });
    };

    // Groups of four blocks go a chunk at a time through each step in turn
    // (classification, sums, solving), each a loop whose steps do not wait on
    // one another, then the chunk's pixels are written row pair by row pair,
    // in long runs. The analysis and the output each go in one burst: spread
    // among each other they ran slower, even where the picture comes from
    // memory. Plain stores throughout: the caller reads the picture next,
    // and streaming it past the caches cost more than it saved even at
    // 3840 x 2160.
    // 64 groups (2048 pixels): long runs of each row per step, about 26 KB of
    // sums, models and their layouts on the stack.
    constexpr int kChunk = 64;
    // A picture larger than the caches comes from memory: up to a dozen rows
    // at once are read first by the classification, more streams than the
    // processor follows on its own.
    const bool prefetch = 4.0 * width * height > 16.0 * 1024 * 1024;
    struct Fitted {
        __m256i a, b;
        int fit;
    };
    Fitted models[kChunk];
    // A chunk's sums are done with once it is solved, before its models are laid out.
    union {
        GroupSums sums[kChunk];
        GroupModels laid[kChunk];
    } scratch;
    GroupSums* const sums = scratch.sums;
    GroupModels* const laid = scratch.laid;
    uint32_t candFlags[kChunk];
    int candAt[kChunk], rebuiltAt[kChunk];
    RebuiltBlock tail[3];
    int tailAt[3];
    const int blockRows = BlockRowCount(height);
    const int blocks = width >> 3;
    const int groups = blocks >> 2;
    for (int br = 0; br < blockRows; ++br) {
        const ptrdiff_t r0 = 8 * static_cast<ptrdiff_t>(br);
        const uint8_t* yRow = py + r0 * w;
        const uint8_t* uRow = pu + 4 * br * cw;
        const uint8_t* vRow = pv + 4 * br * cw;
        uint8_t* dRow = dst + r0 * ds;
        int pending = 0; // first group not yet written
        for (int g0 = 0; g0 < groups; g0 += kChunk) {
            const int count = groups - g0 < kChunk ? groups - g0 : kChunk;
            int nRebuilt = 0;
            // Block row 0 is never rebuilt: it has no chroma row above.
            if (br >= 1) {
                int nCand = 0;
                for (int i = 0; i < count; ++i) {
                    const int x = 32 * (g0 + i);
                    if (prefetch && x + 288 <= width) {
                        // The rows this block row reads first, 256 pixels ahead.
                        if ((i & 1) == 0)
                            for (int j = 2; j < 10; ++j) _mm_prefetch(reinterpret_cast<const char*>(yRow + j * w + x + 256), _MM_HINT_T0);
                        if ((i & 3) == 0)
                            for (int j = 1; j < 5; ++j) {
                                _mm_prefetch(reinterpret_cast<const char*>(uRow + j * cw + x / 2 + 128), _MM_HINT_T0);
                                _mm_prefetch(reinterpret_cast<const char*>(vRow + j * cw + x / 2 + 128), _MM_HINT_T0);
                            }
                    }
                    if (UniformChroma(uRow + x / 2, vRow + x / 2, cw)) continue;
                    const uint32_t flags4 = ClassifyGroup(yRow + x, w);
                    candFlags[nCand] = flags4;
                    candAt[nCand] = g0 + i;
                    nCand += (flags4 & 0x01010101u) != 0;
                }
                for (int c = 0; c < nCand; ++c) {
                    const int x = 32 * candAt[c];
                    SumGroup(yRow + x, w, uRow + x / 2, vRow + x / 2, cw, candFlags[c], &sums[c]);
                }
                auto keep = [&](int c, const Solved& line) {
                    const int x = 32 * candAt[c];
                    const int fit = Accepted(line, yRow + x, w, uRow + x / 2, vRow + x / 2, cw, candFlags[c]);
                    models[nRebuilt] = Fitted{line.a, line.b, fit};
                    rebuiltAt[nRebuilt] = candAt[c];
                    nRebuilt += fit != 0;
                };
                // Two groups a step: 1-2% faster than one at 1920 x 1080.
                int c = 0;
                for (; c + 2 <= nCand; c += 2) {
                    const Solved first = SolveLines(candFlags[c], sums[c]);
                    const Solved second = SolveLines(candFlags[c + 1], sums[c + 1]);
                    keep(c, first);
                    keep(c + 1, second);
                }
                if (c < nCand) keep(c, SolveLines(candFlags[c], sums[c]));
            }
            // Row pair by row pair: long runs along two rows at a time, a
            // rebuilt group's two rows where it lies. The nearest run after
            // the chunk's last rebuilt group goes on in the next chunk.
            const int stop = g0 + count >= groups ? g0 + count : nRebuilt ? rebuiltAt[nRebuilt - 1] + 1 : pending;
            for (int i = 0; i < nRebuilt; ++i) LayOut(models[i].fit, models[i].a, models[i].b, &laid[i]);
            for (int q = 0; q < 4 && stop > pending; ++q) {
                const ptrdiff_t r = r0 + 2 * q;
                const uint8_t* y0 = py + r * w;
                const uint8_t* u0 = uRow + q * cw;
                const uint8_t* v0 = vRow + q * cw;
                uint8_t* d0 = dst + r * ds;
                int g = pending;
                for (int i = 0; i <= nRebuilt; ++i) {
                    const int end = i < nRebuilt ? rebuiltAt[i] : stop;
                    if (end > g)
                        NearestPair(y0 + 32 * g, y0 + w + 32 * g, u0 + 16 * g, v0 + 16 * g, d0 + 128 * g, d0 + ds + 128 * g,
                                    32 * (end - g), k);
                    if (i == nRebuilt) break;
                    RebuiltRowPair(y0 + 32 * end, w, u0 + 16 * end, v0 + 16 * end, d0 + 128 * end, ds, laid[i], k);
                    g = end + 1;
                }
            }
            pending = stop;
        }
        // The blocks that make no group of four, one by one, and the columns
        // after the last block.
        int nTail = 0;
        if (br >= 1 && blocks > 4 * groups) {
            uint8_t flags[3];
            const int m0 = 4 * groups;
            ClassifyBlocks_SSE41(yRow + 8 * m0, w, blocks - m0, flags);
            for (int m = m0; m < blocks; ++m) {
                if (!(flags[m - m0] & kBlockSharp)) continue;
                RebuiltBlock& blk = tail[nTail];
                blk.fitU = FitChromaModel_SSE41(yRow + 8 * m, w, uRow + 4 * m, cw, flags[m - m0], &blk.u);
                blk.fitV = FitChromaModel_SSE41(yRow + 8 * m, w, vRow + 4 * m, cw, flags[m - m0], &blk.v);
                if (blk.fitU || blk.fitV) tailAt[nTail++] = m;
            }
        }
        if (32 * groups < width)
            for (int q = 0; q < 4; ++q) {
                const ptrdiff_t r = r0 + 2 * q;
                int x = 32 * groups;
                for (int i = 0; i < nTail; ++i) {
                    const int at = 8 * tailAt[i];
                    if (at > x) nearestPair(r, x, at);
                    RebuildPair(yRow + at, w, uRow + at / 2, vRow + at / 2, cw, dRow + 4 * at, ds, tail[i], q);
                    x = at + 8;
                }
                if (width > x) nearestPair(r, x, width);
            }
    }
    ptrdiff_t r = blockRows > 0 ? 8 * static_cast<ptrdiff_t>(blockRows) : 0;
    for (; r + 1 < height; r += 2) nearestPair(r, 0, width);
    if (r < height) edges.OddLastRow(r);
}

} // namespace

void ClassifyBlocks_AVX2(const uint8_t* y, ptrdiff_t ys, int count, uint8_t* flags) {
    int m = 0;
    for (; m + 4 <= count; m += 4) {
        const uint32_t four = ClassifyGroup(y + 8 * m, ys);
        __builtin_memcpy(flags + m, &four, 4);
    }
    if (m < count) ClassifyBlocks_SSE41(y + 8 * m, ys, count - m, flags + m);
}

int FitBlockGroup_AVX2(const uint8_t* y, ptrdiff_t ys, const uint8_t* u, const uint8_t* v, ptrdiff_t cs,
                       const uint8_t flags[4], ChromaModel models[8]) {
    uint32_t flags4;
    __builtin_memcpy(&flags4, flags, 4);
    GroupSums sums;
    SumGroup(y, ys, u, v, cs, flags4, &sums);
    const Solved line = SolveLines(flags4, sums);
    const int fit = Accepted(line, y, ys, u, v, cs, flags4);
    alignas(32) int32_t a[8], b[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(a), line.a);
    _mm256_store_si256(reinterpret_cast<__m256i*>(b), line.b);
    int out = 0;
    for (int lane = 0; lane < 8; ++lane) {
        if (!((fit >> lane) & 1)) continue;
        const int block = (lane & 1) + 2 * (lane >> 2), plane = (lane >> 1) & 1;
        out |= 1 << (2 * block + plane);
        models[2 * block + plane] = ChromaModel{a[lane], b[lane]};
    }
    return out;
}

void I420ToBgra_AVX2(const uint8_t* src, uint8_t* dst, int height, int width) { Convert(src, dst, height, width); }

} // namespace zel::colour
