// The one table of fast paths: each processor-specific row of every subsystem is chosen here, once per process.
#ifndef ZEL_BASE_FAST_PATHS_H
#define ZEL_BASE_FAST_PATHS_H

#include <cstddef>
#include <cstdint>

namespace zel {

// Copies n bytes from src to dst and tells whether they differ from ref.
using CopyAndDifferRowFn = bool (*)(uint8_t* dst, const uint8_t* src, const uint8_t* ref, size_t n);
// n 24-bit pixels to 32-bit ones whose fourth byte is 0xFF.
using Widen24To32RowFn = void (*)(uint8_t* dst, const uint8_t* src, uint32_t n);
// The hashes of `rows` segments of 32 32-bit pixels, one per row from p on
// (rows stride bytes apart): out[i] = sum of pixel j's value times weights[j],
// modulo 2^32.
using SegmentHashesFn = void (*)(const uint8_t* p, size_t stride, uint32_t rows, const uint32_t* weights,
                                 uint32_t* out);
// One pair of source rows into two luma rows and one row of U and V.
using PairToI420Fn = void (*)(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                              uint8_t* v, int width);
// One output chroma row from two source chroma rows (planar sources).
using ChromaRowFn = void (*)(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int count);
// A whole I420 picture to 32-bit pixels.
using I420ToBgraFn = void (*)(const uint8_t* src, uint8_t* dst, int height, int width);

// An entry is the row a call runs when its own conditions (widths, alignment,
// the processor level) allow a fast row at all; otherwise the caller runs
// the portable row of the same kind itself.
struct FastPaths {
    // Classic codec: the encoder's pass over the caller's rows, and the
    // decoder's merge of 24-bit regions into a 32-bit picture.
    CopyAndDifferRowFn copyAndDiffer;
    Widen24To32RowFn widen24To32;
    // The encoder's scroll detection: row segments of a 32-bit frame hashed.
    SegmentHashesFn segmentHashes32;

    // Bitmap to I420: packed 4:2:2 and 32-bit row pairs, the 24-bit row pairs
    // after the first of a picture whose width is a multiple of 16, and the
    // planar chroma rows when widths, strides and planes are multiples of 16.
    PairToI420Fn yuy2Pair;
    PairToI420Fn uyvyPair;
    PairToI420Fn bgrx32Pair;
    PairToI420Fn bgr24PairWide;
    ChromaRowFn i422ChromaAligned;
    ChromaRowFn i444ChromaAligned;

    // I420 to 32-bit pixels, on a processor of level 5 or more.
    I420ToBgraFn i420ToBgraFast;

    // The video families convert through the colour entries; rows of their
    // own join here.
};

// The table for the features this process may use: the portable row in every
// entry first, then the rows of each instruction set that the processor has
// and no ZEL_DISABLE_* switch turns off (the switches are read once, at the
// first call), always less the test mask. Filled at the first call and kept;
// handed out as a copy, so a caller works with one consistent set. Two threads
// that make the first call at the same time both fill it, with the same rows.
// The test hooks of base/cpu_features.h take effect at the next call; they
// are not for use while other threads convert.
FastPaths FastPathTable();

} // namespace zel

#endif // ZEL_BASE_FAST_PATHS_H
