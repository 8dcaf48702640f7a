// Compiled for i386 only (no code generated): the H.264 library records keep their 32-bit sizes and offsets.
#include "platform/ikp264d.h"
#include "platform/ikp264e.h"

static_assert(sizeof(void*) == 4, "this check is meant for a 32-bit target");
