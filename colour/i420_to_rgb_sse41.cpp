// SSE4.1 computation of the I420 to 32-bit converter, and the fast walk over the picture.
#include "colour/i420_to_rgb.h"

#include <smmintrin.h>

namespace zel::colour {

namespace {

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load4(const uint8_t* p) {
    int32_t w;
    __builtin_memcpy(&w, p, 4);
    return _mm_cvtsi32_si128(w);
}
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Streaming stores (16-byte aligned) write past the caches, for pictures
// larger than they are, and save reading each output line before writing it.
template <bool stream>
inline void Store16(uint8_t* p, __m128i v) {
    if constexpr (stream)
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// A constant the compiler cannot see through: it would otherwise turn each
// multiply by a constant into a longer run of shifts and adds.
inline __m128i Opaque(__m128i v) {
    __asm__("" : "+x"(v));
    return v;
}

// Chroma contributions of the pixel formula per 16-bit chroma lane, with the
// luma's -74 * 16 folded in: 127 (U - 128) - 1184, -25 (U - 128) - 52 (V - 128)
// - 1184 and 102 (V - 128) - 1184, each one multiply and one add.
struct ChromaTerms {
    __m128i b, g, r;
};

inline ChromaTerms Terms(__m128i u16, __m128i v16) {
    ChromaTerms t;
    t.b = _mm_add_epi16(_mm_mullo_epi16(u16, Opaque(_mm_set1_epi16(127))), _mm_set1_epi16(-127 * 128 - 74 * 16));
    t.g = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(u16, Opaque(_mm_set1_epi16(-25))),
                                      _mm_mullo_epi16(v16, Opaque(_mm_set1_epi16(-52)))),
                        _mm_set1_epi16(77 * 128 - 74 * 16));
    t.r = _mm_add_epi16(_mm_mullo_epi16(v16, Opaque(_mm_set1_epi16(102))), _mm_set1_epi16(-102 * 128 - 74 * 16));
    return t;
}

// Each chroma lane twice, for the two pixels of its cell.
inline ChromaTerms DupLow(const ChromaTerms& t) {
    return {_mm_unpacklo_epi16(t.b, t.b), _mm_unpacklo_epi16(t.g, t.g), _mm_unpacklo_epi16(t.r, t.r)};
}
inline ChromaTerms DupHigh(const ChromaTerms& t) {
    return {_mm_unpackhi_epi16(t.b, t.b), _mm_unpackhi_epi16(t.g, t.g), _mm_unpackhi_epi16(t.r, t.r)};
}

// 74 Y plus each term, >> 6, as 16-bit values still to be clamped. Only blue
// can pass 32767 (bright luma with strong U); it saturates, which the clamp to
// 255 makes exact, and saturating before or after adding the folded -1184 is
// the same.
inline void Channels(__m128i y16, const ChromaTerms& t, __m128i* b, __m128i* g, __m128i* r) {
    const __m128i c = _mm_mullo_epi16(y16, Opaque(_mm_set1_epi16(74)));
    *b = _mm_srai_epi16(_mm_adds_epi16(c, t.b), 6);
    *g = _mm_srai_epi16(_mm_add_epi16(c, t.g), 6);
    *r = _mm_srai_epi16(_mm_add_epi16(c, t.r), 6);
}

// Interleaves 16 clamped B, G, R bytes with 255 into 64 output bytes.
template <bool stream>
inline void StoreBgra16(uint8_t* d, __m128i b8, __m128i g8, __m128i r8) {
    const __m128i a8 = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i bgLo = _mm_unpacklo_epi8(b8, g8), bgHi = _mm_unpackhi_epi8(b8, g8);
    const __m128i raLo = _mm_unpacklo_epi8(r8, a8), raHi = _mm_unpackhi_epi8(r8, a8);
    Store16<stream>(d, _mm_unpacklo_epi16(bgLo, raLo));
    Store16<stream>(d + 16, _mm_unpackhi_epi16(bgLo, raLo));
    Store16<stream>(d + 32, _mm_unpacklo_epi16(bgHi, raHi));
    Store16<stream>(d + 48, _mm_unpackhi_epi16(bgHi, raHi));
}

template <bool stream>
inline void StoreBgra8(uint8_t* d, __m128i b8, __m128i g8, __m128i r8) {
    const __m128i a8 = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i bg = _mm_unpacklo_epi8(b8, g8), ra = _mm_unpacklo_epi8(r8, a8);
    Store16<stream>(d, _mm_unpacklo_epi16(bg, ra));
    Store16<stream>(d + 16, _mm_unpackhi_epi16(bg, ra));
}

// 16 pixels of one row, chroma terms already per pixel (lo: 0-7, hi: 8-15).
template <bool stream>
inline void Row16(const uint8_t* y, uint8_t* d, const ChromaTerms& lo, const ChromaTerms& hi) {
    __m128i b0, g0, r0, b1, g1, r1;
    Channels(_mm_cvtepu8_epi16(Load8(y)), lo, &b0, &g0, &r0);
    Channels(_mm_cvtepu8_epi16(Load8(y + 8)), hi, &b1, &g1, &r1);
    StoreBgra16<stream>(d, _mm_packus_epi16(b0, b1), _mm_packus_epi16(g0, g1), _mm_packus_epi16(r0, r1));
}

// 8 pixels of one row from luma and per-pixel 16-bit chroma.
template <bool stream>
inline void Row8(const uint8_t* y, uint8_t* d, const ChromaTerms& t) {
    __m128i b, g, r;
    Channels(_mm_cvtepu8_epi16(Load8(y)), t, &b, &g, &r);
    StoreBgra8<stream>(d, _mm_packus_epi16(b, b), _mm_packus_epi16(g, g), _mm_packus_epi16(r, r));
}

inline __m128i Dup4(const uint8_t* c) {
    const __m128i x = Load4(c);
    return _mm_cvtepu8_epi16(_mm_unpacklo_epi8(x, x));
}

// Strong-edge test per byte: 0xFF where |a - b| >= 32.
inline __m128i Hit(__m128i a, __m128i b) {
    const __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
    const __m128i k32 = _mm_set1_epi8(32);
    return _mm_cmpeq_epi8(_mm_min_epu8(d, k32), k32);
}

// Classifies the one or two blocks whose rows r[0..7] hold (8 or 16 bytes).
inline void ClassifyRows(const __m128i* r, int blocks, uint8_t* flags) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i evenMinusOdd = _mm_set1_epi16(static_cast<short>(0xFF01)); // weights +1, -1
    const __m128i k31 = _mm_set1_epi16(31);
    const __m128i top = Hit(r[1], r[0]);
    const __m128i bottom = Hit(r[7], r[6]);
    // Byte counts of the vertical hits (each hit is -1).
    const __m128i hits = _mm_add_epi8(_mm_add_epi8(top, bottom), _mm_add_epi8(Hit(r[3], r[2]), Hit(r[5], r[4])));
    // Column pairs (0,1), (2,3), ...: even - odd in 16 bits, one hit per lane.
    __m128i pairs = zero;
    for (int i = 0; i < 8; ++i)
        pairs = _mm_add_epi16(pairs, _mm_cmpgt_epi16(_mm_abs_epi16(_mm_maddubs_epi16(r[i], evenMinusOdd)), k31));
    // Both as positive byte counts (a pair count is at most 8 and stays in the
    // low byte of its lane), summed per 8-byte block.
    const __m128i sums = _mm_add_epi64(_mm_sad_epu8(_mm_sub_epi8(zero, hits), zero),
                                       _mm_sad_epu8(_mm_sub_epi16(zero, pairs), zero));
    // The sums are small: a 32-bit compare of each low half will do.
    const int over = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(sums, _mm_set1_epi32(2))));
    const int sharp = (over & 1) | ((over >> 1) & 2);
    const int noTop = _mm_movemask_pd(_mm_castsi128_pd(_mm_cmpeq_epi64(top, zero)));
    const int noBottom = _mm_movemask_pd(_mm_castsi128_pd(_mm_cmpeq_epi64(bottom, zero)));
    const uint32_t packed = PackBlockFlags(sharp, ~noTop, ~noBottom);
    flags[0] = static_cast<uint8_t>(packed);
    if (blocks > 1) flags[1] = static_cast<uint8_t>(packed >> 8);
}

inline int32_t HorizontalSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

// What the U and the V fit of a block share: the downsampled luma of chroma
// rows -1..4 as 16-bit lanes, two rows per vector, with the rows the flags
// leave out set to zero (they add nothing to the sums), a lane mask of the
// rows used, and the luma sums. Rows -1 and 4 are read whatever the flags:
// the walk only fits blocks that have them.
struct BlockLuma {
    __m128i l[3];
    __m128i used[3];
    int n;     // samples: 16, 20 or 24
    int first; // first sample used, of 24
    int32_t sx, sxx;
};

// L of two chroma rows: luma rows r, r + 1 (first chroma row) and r + 2,
// r + 3 (second), each 8 bytes, averaged vertically first, then horizontally,
// each rounding up as pavgb does; the result in 16-bit lanes, 4 per row.
inline __m128i TwoRowsLuma(const uint8_t* r, ptrdiff_t ys) {
    auto pair = [](const uint8_t* lo, const uint8_t* hi) {
        return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(Load8(lo)), reinterpret_cast<const double*>(hi)));
    };
    const __m128i v = _mm_avg_epu8(pair(r, r + 2 * ys), pair(r + ys, r + 3 * ys));
    return _mm_and_si128(_mm_avg_epu8(v, _mm_srli_epi16(v, 8)), _mm_set1_epi16(0x00FF));
}

inline BlockLuma DownsampleLuma(const uint8_t* y, ptrdiff_t ys, uint8_t flags) {
    BlockLuma bl;
    const bool top = flags & kBlockTopEdge, bottom = flags & kBlockBottomEdge;
    const __m128i all = _mm_set1_epi32(-1);
    bl.used[0] = _mm_unpacklo_epi64(top ? all : _mm_setzero_si128(), all);
    bl.used[1] = all;
    bl.used[2] = _mm_unpacklo_epi64(all, bottom ? all : _mm_setzero_si128());
    bl.n = 16 + 4 * top + 4 * bottom;
    bl.first = top ? 0 : 4;
    bl.l[0] = _mm_and_si128(TwoRowsLuma(y - 2 * ys, ys), bl.used[0]);
    bl.l[1] = TwoRowsLuma(y + 2 * ys, ys);
    bl.l[2] = _mm_and_si128(TwoRowsLuma(y + 6 * ys, ys), bl.used[2]);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(bl.l[0], bl.l[1]), bl.l[2]);
    const __m128i sq = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(bl.l[0], bl.l[0]), _mm_madd_epi16(bl.l[1], bl.l[1])),
                                     _mm_madd_epi16(bl.l[2], bl.l[2]));
    bl.sx = HorizontalSum(_mm_madd_epi16(sum, ones));
    bl.sxx = HorizontalSum(sq);
    return bl;
}

inline __m128i ChromaRows(const uint8_t* r0, const uint8_t* r1) {
    int32_t second;
    __builtin_memcpy(&second, r1, 4);
    return _mm_cvtepu8_epi16(_mm_insert_epi32(Load4(r0), second, 1));
}

bool FitPlane(const BlockLuma& bl, const uint8_t* c, ptrdiff_t cs, ChromaModel* model) {
    __m128i cv[3];
    cv[0] = _mm_and_si128(ChromaRows(c - cs, c), bl.used[0]);
    cv[1] = ChromaRows(c + cs, c + 2 * cs);
    cv[2] = _mm_and_si128(ChromaRows(c + 3 * cs, c + 4 * cs), bl.used[2]);
    // Uniform chroma (grey text, say) has M = 0: rejected before any sum.
    const __m128i first = _mm_shuffle_epi32(_mm_shufflelo_epi16(cv[1], 0), 0);
    __m128i differ = _mm_and_si128(_mm_xor_si128(cv[0], first), bl.used[0]);
    differ = _mm_or_si128(differ, _mm_xor_si128(cv[1], first));
    differ = _mm_or_si128(differ, _mm_and_si128(_mm_xor_si128(cv[2], first), bl.used[2]));
    if (_mm_testz_si128(differ, differ)) return false;
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i csum = _mm_add_epi16(_mm_add_epi16(cv[0], cv[1]), cv[2]);
    const __m128i cross = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(bl.l[0], cv[0]), _mm_madd_epi16(bl.l[1], cv[1])),
                                        _mm_madd_epi16(bl.l[2], cv[2]));
    const int32_t sx = bl.sx, sxx = bl.sxx;
    const int32_t sy = HorizontalSum(_mm_madd_epi16(csum, ones));
    const int32_t sxy = HorizontalSum(cross);
    const int n = bl.n;

    int32_t a;
    int64_t b;
    if (!SolveChromaModel(n, sx, sy, sxx, sxy, &a, &b)) return false;

    const int32_t absA = a < 0 ? -a : a;
    const int64_t absB = b < 0 ? -b : b;
    if (absA > 32767 || absB > (int64_t{1} << 24)) {
        // Steep slopes (nearly flat luma under varying chroma): the 64-bit test.
        alignas(16) int16_t l[24], ch[24];
        for (int i = 0; i < 3; ++i) {
            _mm_store_si128(reinterpret_cast<__m128i*>(l + 8 * i), bl.l[i]);
            _mm_store_si128(reinterpret_cast<__m128i*>(ch + 8 * i), cv[i]);
        }
        if (!ResidualWithinLimit(l + bl.first, ch + bl.first, n, a, b)) return false;
    } else {
        // The error ((L a + b) >> 8) - C is (L a - 256 C + b) >> 8, and
        // L a - 256 C is one pmaddwd of (L, C) with (a, -256); everything stays
        // below 2^25. An error above 48 alone exceeds 100 n (n <= 24), so the
        // errors may saturate to 16 bits, and once none is above 48 their
        // squares sum exactly.
        const __m128i weights = _mm_set1_epi32((a & 0xFFFF) | (-256 * 65536));
        const __m128i vb = _mm_set1_epi32(static_cast<int32_t>(b));
        const __m128i limit = _mm_set1_epi16(48);
        __m128i over = _mm_setzero_si128(), squares = _mm_setzero_si128();
        for (int i = 0; i < 3; ++i) {
            const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(bl.l[i], cv[i]), weights), vb), 8);
            const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(bl.l[i], cv[i]), weights), vb), 8);
            // Unused rows give 0; -32768 is lifted so that its magnitude shows.
            const __m128i err = _mm_max_epi16(_mm_and_si128(_mm_packs_epi32(lo, hi), bl.used[i]), _mm_set1_epi16(-32767));
            over = _mm_or_si128(over, _mm_cmpgt_epi16(_mm_abs_epi16(err), limit));
            squares = _mm_add_epi32(squares, _mm_madd_epi16(err, err));
        }
        if (!_mm_testz_si128(over, over) || HorizontalSum(squares) > 100 * n) return false;
    }
    model->a = a;
    model->b = b;
    return true;
}

inline __m128i Predict8(__m128i y8, const ChromaModel& m) {
    const __m128i va = _mm_set1_epi32(m.a), vb = _mm_set1_epi32(static_cast<int32_t>(m.b));
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(_mm_cvtepu8_epi32(y8), va), vb), 8);
    const __m128i hi =
        _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(y8, 4)), va), vb), 8);
    // Saturating to 16 bits keeps the side of the clamp.
    const __m128i p = _mm_packs_epi32(lo, hi);
    return _mm_min_epi16(_mm_max_epi16(p, _mm_setzero_si128()), _mm_set1_epi16(255));
}

} // namespace

namespace {

template <bool stream>
void NearestPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* d0, uint8_t* d1,
                 int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const ChromaTerms t = Terms(_mm_cvtepu8_epi16(Load8(u + x / 2)), _mm_cvtepu8_epi16(Load8(v + x / 2)));
        const ChromaTerms lo = DupLow(t), hi = DupHigh(t);
        Row16<stream>(y0 + x, d0 + 4 * x, lo, hi);
        Row16<stream>(y1 + x, d1 + 4 * x, lo, hi);
    }
    for (; x + 8 <= width; x += 8) {
        const ChromaTerms t = Terms(Dup4(u + x / 2), Dup4(v + x / 2));
        Row8<stream>(y0 + x, d0 + 4 * x, t);
        Row8<stream>(y1 + x, d1 + 4 * x, t);
    }
    for (; x < width; x += 2) {
        const int cu = u[x / 2], cv = v[x / 2];
        PutBgra(d0 + 4 * x, y0[x], cu, cv);
        PutBgra(d0 + 4 * x + 4, y0[x + 1], cu, cv);
        PutBgra(d1 + 4 * x, y1[x], cu, cv);
        PutBgra(d1 + 4 * x + 4, y1[x + 1], cu, cv);
    }
}

// Rows 2 pair and 2 pair + 1 of a rebuilt block.
template <bool stream>
void RebuildPair(const uint8_t* y, ptrdiff_t ys, const uint8_t* u, const uint8_t* v, ptrdiff_t cs, uint8_t* d,
                 ptrdiff_t ds, const RebuiltBlock& blk, int pair) {
    for (int r = 2 * pair; r < 2 * pair + 2; ++r) {
        const __m128i y8 = Load8(y + r * ys);
        const __m128i u16 = blk.fitU ? Predict8(y8, blk.u) : Dup4(u + (r >> 1) * cs);
        const __m128i v16 = blk.fitV ? Predict8(y8, blk.v) : Dup4(v + (r >> 1) * cs);
        Row8<stream>(y + r * ys, d + r * ds, Terms(u16, v16));
    }
}

} // namespace

void NearestPair_SSE41(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* d0,
                       uint8_t* d1, int width) {
    NearestPair<false>(y0, y1, u, v, d0, d1, width);
}

void NearestPairStream_SSE41(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* d0,
                             uint8_t* d1, int width) {
    NearestPair<true>(y0, y1, u, v, d0, d1, width);
}

void RebuildPair_SSE41(const uint8_t* y, ptrdiff_t ys, const uint8_t* u, const uint8_t* v, ptrdiff_t cs, uint8_t* d,
                       ptrdiff_t ds, const RebuiltBlock& blk, int pair) {
    RebuildPair<false>(y, ys, u, v, cs, d, ds, blk, pair);
}

void RebuildPairStream_SSE41(const uint8_t* y, ptrdiff_t ys, const uint8_t* u, const uint8_t* v, ptrdiff_t cs,
                             uint8_t* d, ptrdiff_t ds, const RebuiltBlock& blk, int pair) {
    RebuildPair<true>(y, ys, u, v, cs, d, ds, blk, pair);
}

void ClassifyBlocks_SSE41(const uint8_t* y, ptrdiff_t ys, int count, uint8_t* flags) {
    __m128i r[8];
    int m = 0;
    for (; m + 2 <= count; m += 2) {
        for (int i = 0; i < 8; ++i) r[i] = Load16(y + i * ys + 8 * m);
        ClassifyRows(r, 2, flags + m);
    }
    if (m < count) {
        for (int i = 0; i < 8; ++i) r[i] = Load8(y + i * ys + 8 * m);
        ClassifyRows(r, 1, flags + m);
    }
}

bool FitChromaModel_SSE41(const uint8_t* y, ptrdiff_t ys, const uint8_t* c, ptrdiff_t cs, uint8_t flags,
                          ChromaModel* model) {
    return FitPlane(DownsampleLuma(y, ys, flags), c, cs, model);
}

void I420ToBgraFast(const FastKernels& k, const uint8_t* src, uint8_t* dst, int height, int width) {
    const I420Edges edges(src, dst, height, width);
    const ptrdiff_t w = edges.w, cw = edges.cw, ds = edges.ds;
    const uint8_t* py = edges.y;
    const uint8_t* pu = edges.u;
    const uint8_t* pv = edges.v;

    // An output larger than the caches goes out with streaming stores when its
    // rows allow them. Streamed rows are written once, left to right, around
    // the rebuilt blocks (writing into a line just streamed would wait for it
    // to come back); cached rows are written whole at the widest step and the
    // rebuilt blocks over them.
    constexpr double kStreamBytes = 16.0 * 1024 * 1024;
    const bool stream = k.nearestStream != nullptr && k.rebuildStream != nullptr &&
                        4.0 * width * height > kStreamBytes && (reinterpret_cast<uintptr_t>(dst) & 15) == 0 &&
                        ds % 16 == 0;
    const NearestPairFn nearest = stream ? k.nearestStream : k.nearest;

    auto nearestPair = [&](ptrdiff_t r, int x0, int x1) { edges.NearestPairs(r, x0, x1, nearest); };

    constexpr int kChunk = 256; // blocks at a time: their rows stay in the cache
    uint8_t flags[kChunk + 16] = {}; // read 16 at a time
    RebuiltBlock rebuilt[kChunk];
    int rebuiltAt[kChunk];
    const int blockRows = BlockRowCount(height);
    const int blocks = width >> 3;
    for (int br = 0; br < blockRows; ++br) {
        const ptrdiff_t r0 = 8 * static_cast<ptrdiff_t>(br);
        const uint8_t* yRow = py + r0 * w;
        const ptrdiff_t cRow = 4 * br * cw;
        for (int m0 = 0; m0 == 0 || m0 < blocks; m0 += kChunk) {
            const int count = blocks - m0 < kChunk ? blocks - m0 : kChunk;
            int nRebuilt = 0;
            // Block row 0 is never rebuilt: it has no chroma row above.
            if (br >= 1 && count > 0) {
                k.classify(yRow + 8 * m0, w, count, flags);
                // Only the sharp blocks go on: walk them as set bits, 16 flags
                // a step, rather than testing every block.
                for (int i0 = 0; i0 < count; i0 += 16) {
                    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + i0));
                    unsigned sharp = static_cast<unsigned>(
                        _mm_movemask_epi8(_mm_slli_epi16(_mm_and_si128(f, _mm_set1_epi8(kBlockSharp)), 7)));
                    if (count - i0 < 16) sharp &= (1u << (count - i0)) - 1;
                    while (sharp) {
                        const int i = i0 + __builtin_ctz(sharp);
                        sharp &= sharp - 1;
                        const int m = m0 + i;
                        const BlockLuma bl = DownsampleLuma(yRow + 8 * m, w, flags[i]);
                        RebuiltBlock& blk = rebuilt[nRebuilt];
                        blk.fitU = FitPlane(bl, pu + cRow + 4 * m, cw, &blk.u);
                        blk.fitV = FitPlane(bl, pv + cRow + 4 * m, cw, &blk.v);
                        if (blk.fitU || blk.fitV) rebuiltAt[nRebuilt++] = m;
                    }
                }
            }
            const int x0 = 8 * m0;
            const int x1 = m0 + count >= blocks ? width : 8 * (m0 + count);
            auto rebuild = [&](RebuildFn fn, int i, int pair) {
                const int m = rebuiltAt[i];
                fn(yRow + 8 * m, w, pu + cRow + 4 * m, pv + cRow + 4 * m, cw, dst + r0 * ds + 32 * m, ds, rebuilt[i],
                   pair);
            };
            if (stream) {
                for (int q = 0; q < 4; ++q) {
                    int x = x0;
                    for (int i = 0; i < nRebuilt; ++i) {
                        if (8 * rebuiltAt[i] > x) nearestPair(r0 + 2 * q, x, 8 * rebuiltAt[i]);
                        rebuild(k.rebuildStream, i, q);
                        x = 8 * rebuiltAt[i] + 8;
                    }
                    if (x1 > x) nearestPair(r0 + 2 * q, x, x1);
                }
            } else {
                for (int q = 0; q < 4; ++q) nearestPair(r0 + 2 * q, x0, x1);
                for (int i = 0; i < nRebuilt; ++i)
                    for (int q = 0; q < 4; ++q) rebuild(k.rebuild, i, q);
            }
            if (m0 + count >= blocks) break;
        }
    }
    ptrdiff_t r = blockRows > 0 ? 8 * static_cast<ptrdiff_t>(blockRows) : 0;
    for (; r + 1 < height; r += 2) nearestPair(r, 0, width);
    if (r < height) edges.OddLastRow(r);
    if (stream) _mm_sfence(); // streamed stores visible before the caller reads
}

void I420ToBgra_SSE41(const uint8_t* src, uint8_t* dst, int height, int width) {
    static const FastKernels kKernels = {NearestPair_SSE41, NearestPairStream_SSE41, ClassifyBlocks_SSE41,
                                         RebuildPair_SSE41, RebuildPairStream_SSE41};
    I420ToBgraFast(kKernels, src, dst, height, width);
}

} // namespace zel::colour
