// What the tests' board codec library records and what a test tells it to answer.
#ifndef ZEL_TESTS_BOARD_FAKE_BOARD_CODEC_H
#define ZEL_TESTS_BOARD_FAKE_BOARD_CODEC_H

#include <stdint.h>

extern "C" {

// One call of a board codec object: its slot, the object, and its arguments,
// values and pointers each in the order they were passed.
struct FakeBoardCall {
    int32_t slot;
    const void* self;
    uint32_t values[5];
    const void* pointers[5];
};

constexpr int kFakeBoardMaxCalls = 64;
constexpr int kFakeBoardMaxObjects = 16;

struct FakeBoardState {
    // Set by a test: what each slot returns, a slot that throws (-1 none),
    // whether CreateBoardCodec gives null or throws, whether DestroyBoardCodec
    // throws, and how many bytes EncodeData reports and writes (a pattern).
    int32_t results[8];
    int32_t throwFromSlot;
    int32_t createGivesNull;
    int32_t createThrows;
    int32_t destroyThrows;
    uint32_t encodedBytes;

    // Recorded by the library.
    int32_t createCount;
    int32_t createRoles[kFakeBoardMaxObjects];
    const void* created[kFakeBoardMaxObjects];
    int32_t destroyCount;
    const void* destroyed[kFakeBoardMaxObjects];
    int32_t callCount;
    FakeBoardCall calls[kFakeBoardMaxCalls];
};

typedef FakeBoardState* (*FakeBoardStateFn)();
typedef void (*FakeBoardResetFn)();

} // extern "C"

#endif // ZEL_TESTS_BOARD_FAKE_BOARD_CODEC_H
