// SSSE3 rows of the bitmap to I420 converter: 32-bit pixels (fast formula) and 24-bit pixels.
#include "colour/rgb_to_i420.h"

#include <tmmintrin.h>

namespace zel::colour {

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Weights per B G R X byte for pmaddubsw (pixels unsigned, weights signed).
inline __m128i Weights(int8_t b, int8_t g, int8_t r) { return _mm_setr_epi8(b, g, r, 0, b, g, r, 0, b, g, r, 0, b, g, r, 0); }

// 16 luma bytes of 16 pixels: ((13 B + 65 G + 33 R) >> 7) + 16.
inline __m128i Luma16(__m128i p0, __m128i p1, __m128i p2, __m128i p3) {
    // The weights add up to 111, so a white pixel gives 255 * 111 = 28305, which fits a signed
    // 16-bit lane without saturating. It ends as 221 + 16 = 237, and black as 16.
    const __m128i w = Weights(13, 65, 33);
    const __m128i add16 = _mm_set1_epi16(16);
    // maddubs leaves 13 B + 65 G and 33 R in adjacent lanes, with X weighted by 0; hadd joins them
    // into one sum per pixel, in pixel order.
    __m128i lo = _mm_hadd_epi16(_mm_maddubs_epi16(p0, w), _mm_maddubs_epi16(p1, w));
    __m128i hi = _mm_hadd_epi16(_mm_maddubs_epi16(p2, w), _mm_maddubs_epi16(p3, w));
    lo = _mm_add_epi16(_mm_srli_epi16(lo, 7), add16);
    hi = _mm_add_epi16(_mm_srli_epi16(hi, 7), add16);
    return _mm_packus_epi16(lo, hi);
}

// Blocks of four 2 x 2 averaged pixels: the chroma of both planes, U in the
// low 8 bytes, V in the high 8.
inline __m128i Chroma8(__m128i q01, __m128i q23) {
    // Each set of weights adds up to 0, so any grey gives 0 here and 128 after the bias. The
    // extremes are +-112 * 255 = +-28560, still within 16 bits.
    const __m128i wu = Weights(112, -74, -38), wv = Weights(-18, -94, 112);
    __m128i u = _mm_hadd_epi16(_mm_maddubs_epi16(q01, wu), _mm_maddubs_epi16(q23, wu));
    __m128i v = _mm_hadd_epi16(_mm_maddubs_epi16(q01, wv), _mm_maddubs_epi16(q23, wv));
    // The sums are signed, so the shift must be arithmetic. It rounds down: 28560 becomes 111 and
    // -28560 becomes -112.
    u = _mm_srai_epi16(u, 8);
    v = _mm_srai_epi16(v, 8);
    // The signed pack cannot clip -112..111. Adding 0x80 to a byte wraps, which equals adding 128:
    // -112 is 0x90 and becomes 0x10, or 16.
    return _mm_add_epi8(_mm_packs_epi16(u, v), _mm_set1_epi8(static_cast<char>(0x80)));
}

// avg of horizontally neighbouring pixels of two vectors of vertically
// averaged pixels (pixels 0..3 and 4..7): blocks 0..3.
inline __m128i HorizontalAverage(__m128i a, __m128i b) {
    // The casts only relabel the bits; they give access to a shuffle that picks 32-bit pixels from
    // two registers.
    const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
    // even takes pixels 0, 2, 4, 6 and odd takes 1, 3, 5, 7, so averaging them byte by byte merges
    // each pair per channel.
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_avg_epu8(even, odd);
}

} // namespace

void Bgrx32ToI420Pair_SSSE3(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                            uint8_t* v, int width) {
    const int n = width & ~15; // averaged chroma only over whole 16-pixel steps
    for (int x = 0; x < n; x += 16) {
        const uint8_t* s0 = src0 + 4 * x;
        const uint8_t* s1 = src1 + 4 * x;
        const __m128i a0 = Load(s0), a1 = Load(s0 + 16), a2 = Load(s0 + 32), a3 = Load(s0 + 48);
        const __m128i b0 = Load(s1), b1 = Load(s1 + 16), b2 = Load(s1 + 32), b3 = Load(s1 + 48);
        // Vertical averaging comes first, then horizontal, and both round up. Swapping the two
        // could change the result by one.
        const __m128i q01 = HorizontalAverage(_mm_avg_epu8(a0, b0), _mm_avg_epu8(a1, b1));
        const __m128i q23 = HorizontalAverage(_mm_avg_epu8(a2, b2), _mm_avg_epu8(a3, b3));
        const __m128i uv = Chroma8(q01, q23);
        Store8(u + x / 2, uv);
        // Store8 writes the low half, so V is moved down from the high 8 bytes.
        Store8(v + x / 2, _mm_srli_si128(uv, 8));
        // Luma uses the unaveraged rows, one output row for each source row.
        Store(y0 + x, Luma16(a0, a1, a2, a3));
        Store(y1 + x, Luma16(b0, b1, b2, b3));
    }
    // The tail takes the row starts and the pixel range n to width, so the pointers must not be
    // advanced here.
    if (n < width) Bgrx32ToI420PairFastTail_C(src0, src1, y0, y1, u, v, n, width);
}

namespace {

// The B, G and R bytes of 16 packed 24-bit pixels.
struct Channels {
    // Byte i of each vector belongs to pixel i.
    __m128i b, g, r;
};

// Reads exactly 48 bytes, the size of 16 pixels, so the last full step stays inside the row.
inline Channels Split24(const uint8_t* p) {
    const __m128i p0 = Load(p), p1 = Load(p + 16), p2 = Load(p + 32);
    auto pick = [](__m128i x, __m128i idx) { return _mm_shuffle_epi8(x, idx); };
    // A shuffle index with its top bit set writes 0, so the three partial results can be merged
    // with OR.
    const int8_t z = -1;
    Channels c;
    // B of pixel i is byte 3 * i: pixel 6 is byte 18, index 2 of p1, and pixel 11 is byte 33,
    // index 1 of p2. G and R follow at one and two bytes further.
    c.b = _mm_or_si128(_mm_or_si128(pick(p0, _mm_setr_epi8(0, 3, 6, 9, 12, 15, z, z, z, z, z, z, z, z, z, z)),
                                    pick(p1, _mm_setr_epi8(z, z, z, z, z, z, 2, 5, 8, 11, 14, z, z, z, z, z))),
                       pick(p2, _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, 1, 4, 7, 10, 13)));
    c.g = _mm_or_si128(_mm_or_si128(pick(p0, _mm_setr_epi8(1, 4, 7, 10, 13, z, z, z, z, z, z, z, z, z, z, z)),
                                    pick(p1, _mm_setr_epi8(z, z, z, z, z, 0, 3, 6, 9, 12, 15, z, z, z, z, z))),
                       pick(p2, _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, 2, 5, 8, 11, 14)));
    c.r = _mm_or_si128(_mm_or_si128(pick(p0, _mm_setr_epi8(2, 5, 8, 11, 14, z, z, z, z, z, z, z, z, z, z, z)),
                                    pick(p1, _mm_setr_epi8(z, z, z, z, z, 1, 4, 7, 10, 13, z, z, z, z, z, z))),
                       pick(p2, _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, 0, 3, 6, 9, 12, 15)));
    return c;
}

// ((25 B + 129 G + 66 R) >> 8) + 16: the sum stays below 2^16, so 16-bit
// lanes hold it when read as unsigned.
inline __m128i LumaTrunc(const Channels& c) {
    const __m128i zero = _mm_setzero_si128();
    // The channels are widened to 16 bits because 129 does not fit the signed byte weights of
    // maddubs. White sums to 220 * 255 = 56100, above the signed range, so the shift must be
    // logical; the result is 219 + 16 = 235.
    auto half = [&](__m128i b, __m128i g, __m128i r) {
        __m128i s = _mm_add_epi16(_mm_mullo_epi16(b, _mm_set1_epi16(25)), _mm_mullo_epi16(g, _mm_set1_epi16(129)));
        s = _mm_add_epi16(s, _mm_mullo_epi16(r, _mm_set1_epi16(66)));
        return _mm_add_epi16(_mm_srli_epi16(s, 8), _mm_set1_epi16(16));
    };
    const __m128i lo = half(_mm_unpacklo_epi8(c.b, zero), _mm_unpacklo_epi8(c.g, zero), _mm_unpacklo_epi8(c.r, zero));
    const __m128i hi = half(_mm_unpackhi_epi8(c.b, zero), _mm_unpackhi_epi8(c.g, zero), _mm_unpackhi_epi8(c.r, zero));
    return _mm_packus_epi16(lo, hi);
}

// ((w0 * SumB + w1 * SumG + w2 * SumR) >> 10) + 128 for 8 blocks, in bytes.
inline __m128i ChromaTrunc(__m128i sb, __m128i sg, __m128i sr, int16_t w0, int16_t w1, int16_t w2) {
    // The sums need 32-bit lanes, as 1020 * 112 = 114240 overflows 16 bits. B and G are
    // interleaved so that madd yields one weighted sum per block; R is paired with zeros to match.
    const __m128i wbg = _mm_setr_epi16(w0, w1, w0, w1, w0, w1, w0, w1);
    const __m128i wr = _mm_setr_epi16(w2, 0, w2, 0, w2, 0, w2, 0);
    const __m128i zero = _mm_setzero_si128();
    const __m128i add = _mm_set1_epi32(128);
    __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(sb, sg), wbg),
                               _mm_madd_epi16(_mm_unpacklo_epi16(sr, zero), wr));
    __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(sb, sg), wbg),
                               _mm_madd_epi16(_mm_unpackhi_epi16(sr, zero), wr));
    // Shifting by 10 divides by 4 pixels and by 256 at once, rounding down. The range is -112..111
    // before the 128 is added, so 16..239 after.
    lo = _mm_add_epi32(_mm_srai_epi32(lo, 10), add);
    hi = _mm_add_epi32(_mm_srai_epi32(hi, 10), add);
    const __m128i w = _mm_packs_epi32(lo, hi);
    // The 8 results appear in both halves; the low one is what the caller stores.
    return _mm_packus_epi16(w, w);
}

} // namespace

void Bgr24ToI420PairTrunc_SSSE3(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1,
                                uint8_t* u, uint8_t* v, int width) {
    // With weights of 1, maddubs adds horizontal neighbours. The pixels must be its first operand,
    // the one read as unsigned.
    const __m128i ones = _mm_set1_epi8(1);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const Channels a = Split24(src0 + 3 * x);
        const Channels b = Split24(src1 + 3 * x);
        // Sums over each 2 x 2 block, at most 1020.
        const __m128i sb = _mm_add_epi16(_mm_maddubs_epi16(a.b, ones), _mm_maddubs_epi16(b.b, ones));
        const __m128i sg = _mm_add_epi16(_mm_maddubs_epi16(a.g, ones), _mm_maddubs_epi16(b.g, ones));
        const __m128i sr = _mm_add_epi16(_mm_maddubs_epi16(a.r, ones), _mm_maddubs_epi16(b.r, ones));
        // Block sums stay exact until the single final shift, unlike the 32-bit path, which rounds
        // at each averaging step.
        Store8(u + x / 2, ChromaTrunc(sb, sg, sr, 112, -74, -38));
        Store8(v + x / 2, ChromaTrunc(sb, sg, sr, -18, -94, 112));
        Store(y0 + x, LumaTrunc(a));
        Store(y1 + x, LumaTrunc(b));
    }
    // For width 20 the scalar row gets the last 4 pixels, from source byte 48 and chroma sample 8.
    if (x < width)
        Bgr24ToI420PairTrunc_C(src0 + 3 * x, src1 + 3 * x, y0 + x, y1 + x, u + x / 2, v + x / 2, width - x);
}

} // namespace zel::colour
