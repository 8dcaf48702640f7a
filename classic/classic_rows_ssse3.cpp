// SSSE3 row of the classic decoder: 24-bit region pixels widened into a 32-bit picture.
#include "base/fast_path_rows.h"

#include <tmmintrin.h>

namespace zel::classic {

// The common pairing (a 32-bit screen seen at 32 bits) writes every pixel of
// every region this way: one shuffle widens four pixels.
void Widen24To32Row_SSSE3(uint8_t* d, const uint8_t* s, uint32_t n) {
    const __m128i widen = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    uint32_t j = 0;
    // A load takes 16 bytes and uses 12: stop while the other 4 still lie in the row.
    for (; j + 6 <= n; j += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * size_t{j}));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * size_t{j}),
                         _mm_or_si128(_mm_shuffle_epi8(v, widen), alpha));
    }
    Widen24To32Row_C(d + 4 * size_t{j}, s + 3 * size_t{j}, n - j);
}

} // namespace zel::classic
