// The OpenH264 settings the H.264 encoder layer codes with, for the layer and for a benchmark that runs OpenH264 beside it.
#ifndef ZEL_PLATFORM_H264_IKP264E_SETTINGS_H
#define ZEL_PLATFORM_H264_IKP264E_SETTINGS_H

#include "platform/ikp264e.h"

#include <wels/codec_api.h>

// Sets the fields of s (from GetDefaultParams) that the two records decide:
// usage, size, rate control, entropy coding, references, QP range, threads,
// loop filter and the key-picture ratio, each commented where it is set.
void FillWelsParams(const IKP264E_CreateParam& c, const IKP264E_ControlParam& p, SEncParamExt* s);

#endif // ZEL_PLATFORM_H264_IKP264E_SETTINGS_H
