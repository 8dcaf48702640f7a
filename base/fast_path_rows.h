// Every row the fast-path table chooses from, portable and per instruction set, with where each one lives.
#ifndef ZEL_BASE_FAST_PATH_ROWS_H
#define ZEL_BASE_FAST_PATH_ROWS_H

#include "base/cpu_features.h"

#include <cstddef>
#include <cstdint>

// Each subsystem defines its rows beside its own code: the portable twin in a
// file compiled for every target, each instruction set's row in a file of
// that suffix compiled for that set alone. A row runs only when the table put
// it there. Rows with one name do the same work and give the same bytes,
// except where a comment says which formula a row follows.

// classic/classic_rows.cpp, classic/classic_rows_sse2.cpp, classic/classic_rows_ssse3.cpp,
// classic/classic_rows_avx2.cpp
namespace zel::classic {

bool CopyAndDifferRow_C(uint8_t* dst, const uint8_t* src, const uint8_t* ref, size_t n);
void Widen24To32Row_C(uint8_t* dst, const uint8_t* src, uint32_t n);
void SegmentHashes32_C(const uint8_t* p, size_t stride, uint32_t rows, const uint32_t* weights, uint32_t* out);

#if ZEL_ARCH_X86
bool CopyAndDifferRow_SSE2(uint8_t* dst, const uint8_t* src, const uint8_t* ref, size_t n);
void Widen24To32Row_SSSE3(uint8_t* dst, const uint8_t* src, uint32_t n);
void SegmentHashes32_AVX2(const uint8_t* p, size_t stride, uint32_t rows, const uint32_t* weights, uint32_t* out);
#endif

} // namespace zel::classic

// colour/rgb_to_i420.cpp, colour/rgb_to_i420_sse2.cpp, _ssse3.cpp, _avx2.cpp;
// colour/i420_to_rgb.cpp, colour/i420_to_rgb_sse41.cpp, _avx2.cpp
namespace zel::colour {

void Yuy2ToI420Pair_C(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                      uint8_t* v, int width);
void UyvyToI420Pair_C(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                      uint8_t* v, int width);
// The rounded formulas of the portable computation.
void Bgr24ToI420Pair_C(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                       uint8_t* v, int width);
// The truncating formula the 24-bit fast computation uses after its first pair.
void Bgr24ToI420PairTrunc_C(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                            uint8_t* v, int width);
// The portable formula; the SSSE3 and AVX2 rows follow the fast one.
void Bgrx32ToI420Pair_C(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                        uint8_t* v, int width);
void AverageRows_C(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int count);
// (a + b + c + d + 2) >> 2; the SSE2 row averages averages instead.
void Quad444ToChroma_C(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int count);
void I420ToBgra_C(const uint8_t* src, uint8_t* dst, int height, int width);

#if ZEL_ARCH_X86
void Yuy2ToI420Pair_SSE2(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                         uint8_t* v, int width);
void UyvyToI420Pair_SSE2(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                         uint8_t* v, int width);
// Any count; same bytes as AverageRows_C.
void AverageRows_SSE2(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int count);
// count a multiple of 8: avg(avg(top-left, bottom-left), avg(top-right, bottom-right)).
void Quad444ToChromaAvg_SSE2(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int count);
// width a multiple of 16; the truncating formula.
void Bgr24ToI420PairTrunc_SSSE3(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1,
                                uint8_t* u, uint8_t* v, int width);
// Any width; the fast 32-bit computation. AVX2 changes the step, never a byte.
void Bgrx32ToI420Pair_SSSE3(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                            uint8_t* v, int width);
void Bgrx32ToI420Pair_AVX2(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                           uint8_t* v, int width);
void I420ToBgra_SSE41(const uint8_t* src, uint8_t* dst, int height, int width);
void I420ToBgra_AVX2(const uint8_t* src, uint8_t* dst, int height, int width);
#endif

} // namespace zel::colour

#endif // ZEL_BASE_FAST_PATH_ROWS_H
