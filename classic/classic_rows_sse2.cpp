// SSE2 row of the classic encoder: the copy-and-compare pass over the caller's rows.
#include "base/fast_path_rows.h"

#include <emmintrin.h>

#include <cstring>

namespace zel::classic {

// One pass: the row is read once, where a copy followed by a comparison reads
// it twice. (A row-sized memcpy also ends in "rep movsb", which is slow
// between buffers whose distance is a multiple of the page size, as frame
// buffers usually are.)
bool CopyAndDifferRow_SSE2(uint8_t* dst, const uint8_t* src, const uint8_t* ref, size_t n) {
    __m128i acc = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
        const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
        const __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), a0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 16), a1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 32), a2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 48), a3);
        const __m128i d0 = _mm_xor_si128(a0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + i)));
        const __m128i d1 = _mm_xor_si128(a1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + i + 16)));
        const __m128i d2 = _mm_xor_si128(a2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + i + 32)));
        const __m128i d3 = _mm_xor_si128(a3, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + i + 48)));
        acc = _mm_or_si128(acc, _mm_or_si128(_mm_or_si128(d0, d1), _mm_or_si128(d2, d3)));
    }
    bool differ = _mm_movemask_epi8(_mm_cmpeq_epi8(acc, _mm_setzero_si128())) != 0xFFFF;
    if (i < n) {
        std::memcpy(dst + i, src + i, n - i);
        differ = differ || std::memcmp(dst + i, ref + i, n - i) != 0;
    }
    return differ;
}

} // namespace zel::classic
