// The shared library's own translation unit; all code comes from the static library.
#include "api/ascodec.h"
