// Finding and loading the whiteboard codec library, shared by both bridge classes.
#ifndef ZEL_BOARD_BOARD_LOADER_H
#define ZEL_BOARD_BOARD_LOADER_H

#include "api/ascodec.h"
#include "platform/boardcodec.h"
#include "platform/os.h"

#include <cstddef>

namespace zel::board {

// The full path of the library, terminator included, fits in this many units.
constexpr size_t kBoardPathUnits = 260;

// Writes the directory of the SDK's libraries followed directly by the
// library's file name into the zero-filled szFull. A path of more than 259
// characters cannot be formed: szFull stays empty and the result is false.
bool BuildBoardCodecPath(char16_t (&szFull)[kBoardPathUnits]);

// How far loading got.
enum class BoardLoad { kLoaded, kNoModule, kNoFactory, kNoObject };

// Opens the library of that path (the module already loaded if there is one,
// else loaded now with its dependencies looked for in its own folder) and asks
// its CreateBoardCodec for an object of that role. hModule and pCodec receive
// what was found, null for what was not. A null or empty path loads nothing.
BoardLoad LoadBoardCodec(const char16_t* szFull, BoardCodecRole nRole, os::ModuleHandle& hModule,
                         IBoardCodec*& pCodec) noexcept;

// Hands the object to the library's DestroyBoardCodec when both are there;
// whatever the library throws stays here.
void DestroyBoardCodecObject(os::ModuleHandle hModule, IBoardCodec* pCodec) noexcept;

// Runs one forwarded call. The library is outside code: an exception thrown
// by it must not reach the host, and the call then counts as not forwarded.
template <typename Call>
int32_t ForwardToBoard(Call&& call) noexcept {
    try {
        return call();
    } catch (...) {
        return CDC_ERR_NO_BOARD;
    }
}

} // namespace zel::board

#endif // ZEL_BOARD_BOARD_LOADER_H
