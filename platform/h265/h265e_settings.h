// The x265 settings the H.265 encoder layer codes with, for the layer and for a benchmark that runs x265 beside it.
#ifndef ZEL_PLATFORM_H265_H265E_SETTINGS_H
#define ZEL_PLATFORM_H265_H265E_SETTINGS_H

#include "platform/h265e.h"

#include <x265.h>

#include <cstddef>

// Sets every field of p from the two records: preset, tune, threads, GOP,
// search, filters, adaptive quantisation and rate control. x265 keeps a
// pointer to `pools` (the thread pool's description): it must outlive the
// encoder. Null on success, else what is wrong.
const char* ConfigureX265(const H265E_CREATE_PARAM& create, const H265E_CONTROL_PARAM& control, x265_param* p,
                          char* pools, size_t poolsSize);

#endif // ZEL_PLATFORM_H265_H265E_SETTINGS_H
