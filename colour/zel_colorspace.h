/* Colour converters of the screen codec: bitmaps to I420, and I420 to 32-bit pixels. */
#ifndef ZEL_COLORSPACE_H
#define ZEL_COLORSPACE_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(ZEL_SCREENCODEC_BUILD)
#    define ZEL_COLORSPACE_API __declspec(dllexport)
#  else
#    define ZEL_COLORSPACE_API __declspec(dllimport)
#  endif
#else
#  define ZEL_COLORSPACE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Source layouts of zel_colorspace_convert_to_i420. */
enum ZelColorspaceFormat {
    ZEL_CS_FORMAT_YUY2 = 2,   /* packed 4:2:2, Y0 U Y1 V; row stride 2 * srcStride bytes */
    ZEL_CS_FORMAT_UYVY = 3,   /* packed 4:2:2, U Y0 V Y1; row stride 2 * srcStride bytes */
    ZEL_CS_FORMAT_BGR24 = 8,  /* B G R, rows bottom-up, row stride 3 * width bytes */
    ZEL_CS_FORMAT_BGRX32 = 12, /* B G R X, rows top-down, row stride 4 * srcStride bytes */
    ZEL_CS_FORMAT_I422 = 15,  /* planar 4:2:2: Y, then U and V of width / 2 by height */
    ZEL_CS_FORMAT_I444 = 16   /* planar 4:4:4: Y, U, V of width by height each */
};

/*
 * Converts a picture of width x height pixels into the I420 buffer at dst.
 * The Y plane has stride dstStride; U follows at dst + dstStride * height and V
 * at U + dstStride * height / 4, both with stride (dstStride + 1) / 2 (codes 15
 * and 16 use width and width / 2 instead; code 8 uses them as strides but
 * places the chroma planes by dstStride). Returns 3 * (dstStride / 2) * height,
 * converted or not; a null buffer, a size or stride that cannot describe the
 * picture, or an unknown format converts nothing. -1 when that value does not
 * fit in 32 bits (nothing is converted then either).
 */
ZEL_COLORSPACE_API int32_t zel_colorspace_convert_to_i420(int32_t format, const uint8_t* src, uint8_t* dst,
                                                          int32_t width, int32_t height, int32_t srcStride,
                                                          int32_t dstStride);

/*
 * Converts the I420 picture at src (Y of width x height, then U and V of
 * width / 2 x height / 2, no row padding) into width x height pixels of bytes
 * B, G, R, 255 at dst, rows top-down with stride 4 * width. Chroma in 8 x 8
 * blocks with sharp luma edges is rebuilt from the luma where a straight-line
 * model fits. Null buffers or a size below 2 x 2 write nothing.
 */
ZEL_COLORSPACE_API void colorspace_convert_from_i420(const uint8_t* src, uint8_t* dst, int32_t height,
                                                     int32_t width);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_COLORSPACE_H */
