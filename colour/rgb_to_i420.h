// Row-pair kernels of the bitmap to I420 converter, portable and per instruction set.
#ifndef ZEL_COLOUR_RGB_TO_I420_H
#define ZEL_COLOUR_RGB_TO_I420_H

#include "base/cpu_features.h"

#include <cstddef>
#include <cstdint>

namespace zel::colour {

// One pair of source rows into two luma rows and one row of U and V.
using PairToI420Fn = void (*)(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                              uint8_t* v, int width);
// One output chroma row from two source chroma rows (planar sources).
using ChromaRowFn = void (*)(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int count);

// The scalar formulas, shared by the portable rows and the tails of the
// vector rows. `static` so that every file gets its own copy compiled for
// its own instruction set.

// The rounded formulas of the portable computation.
static inline uint8_t LumaRounded(int b, int g, int r) {
    return static_cast<uint8_t>(((25 * b + 129 * g + 66 * r + 128) >> 8) + 16);
}
static inline uint8_t ChromaURounded(int b, int g, int r) {
    return static_cast<uint8_t>(((112 * b - 74 * g - 38 * r + 128) >> 8) + 128);
}
static inline uint8_t ChromaVRounded(int b, int g, int r) {
    return static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}
// The 7-bit luma of the 32-bit fast computation.
static inline uint8_t LumaFast7(int b, int g, int r) {
    return static_cast<uint8_t>(((13 * b + 65 * g + 33 * r) >> 7) + 16);
}
static inline int Avg2(int a, int b) { return (a + b + 1) >> 1; }

// Portable row pairs (reference arithmetic).
void Yuy2ToI420Pair_C(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                      uint8_t* v, int width);
void UyvyToI420Pair_C(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                      uint8_t* v, int width);
void Bgr24ToI420Pair_C(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                       uint8_t* v, int width);
// The truncating formula the 24-bit fast computation uses after its first pair.
void Bgr24ToI420PairTrunc_C(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                            uint8_t* v, int width);
void Bgrx32ToI420Pair_C(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                        uint8_t* v, int width);
// Tail of the 32-bit fast computation: 7-bit luma for columns [from, width) of
// both rows, top-left chroma for the blocks from column `from` (even) on.
void Bgrx32ToI420PairFastTail_C(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1,
                                uint8_t* u, uint8_t* v, int from, int width);
void AverageRows_C(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int count);
void Quad444ToChroma_C(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int count);

#if ZEL_COLOUR_X86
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
// Any width; the fast 32-bit computation.
void Bgrx32ToI420Pair_SSSE3(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                            uint8_t* v, int width);
void Bgrx32ToI420Pair_AVX2(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                           uint8_t* v, int width);
#endif

} // namespace zel::colour

#endif // ZEL_COLOUR_RGB_TO_I420_H
