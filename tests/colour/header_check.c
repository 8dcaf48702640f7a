/* The converters' public header as a C host sees it: both entries called from C. */
#include "zel_colorspace.h"

#include <string.h>

/* Converts a 4 x 2 grey bitmap to I420 and back; returns the I420 size result
 * and the blue byte of the first pixel through the out parameters. */
int zel_colour_header_check_c(int32_t* size, uint8_t* firstBlue) {
    uint8_t bgrx[4 * 4 * 2];
    uint8_t i420[12];
    uint8_t bgra[4 * 4 * 2];
    memset(bgrx, 128, sizeof bgrx);
    *size = zel_colorspace_convert_to_i420(ZEL_CS_FORMAT_BGRX32, bgrx, i420, 4, 2, 4, 4);
    colorspace_convert_from_i420(i420, bgra, 2, 4);
    *firstBlue = bgra[0];
    return bgra[3] == 255;
}
