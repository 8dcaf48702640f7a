// Test helper: the classic encoder as block comparison alone, without the scrolls, moves and refresh it finds by itself.
#ifndef ZEL_TESTS_CLASSIC_CLASSIC_SWITCHES_H
#define ZEL_TESTS_CLASSIC_CLASSIC_SWITCHES_H

#include "tests/support/scratch.h"

namespace zel::test {

// Both switches off while it lives; CEncode::InitCodec reads them, so it
// must be made before the encoder is initialised.
struct BlockComparisonOnly {
    ScopedEnv detect{"ZEL_CLASSIC_DETECT_MOVES", "0"};
    ScopedEnv refresh{"ZEL_CLASSIC_REFRESH", "0"};
};

} // namespace zel::test

#endif // ZEL_TESTS_CLASSIC_CLASSIC_SWITCHES_H
