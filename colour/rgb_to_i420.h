// Row-pair kernels of the bitmap to I420 converter, portable and per instruction set.
#ifndef ZEL_COLOUR_RGB_TO_I420_H
#define ZEL_COLOUR_RGB_TO_I420_H

#include "base/fast_path_rows.h"
#include "base/fast_paths.h"

#include <cstddef>
#include <cstdint>

namespace zel::colour {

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

// The rows the fast-path table chooses from are declared in
// base/fast_path_rows.h; these are their pieces.

// Tail of the 32-bit fast computation: 7-bit luma for columns [from, width) of
// both rows, top-left chroma for the blocks from column `from` (even) on.
void Bgrx32ToI420PairFastTail_C(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1,
                                uint8_t* u, uint8_t* v, int from, int width);

} // namespace zel::colour

#endif // ZEL_COLOUR_RGB_TO_I420_H
