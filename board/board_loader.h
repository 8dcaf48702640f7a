// Finding and loading the whiteboard codec library, shared by both bridge classes.
#ifndef ZEL_BOARD_BOARD_LOADER_H
#define ZEL_BOARD_BOARD_LOADER_H

#include "api/ascodec.h"
#include "base/trace.h"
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

// Tells a bridge what loading meets: the path once it is built (empty when it
// cannot be formed), and why no object came of it.
using BoardPathTrace = void (*)(const char16_t* szFull);
using BoardFailureTrace = void (*)(BoardLoad why);

// What each bridge's constructor runs: builds the path, hands it to tracePath,
// loads the library and asks it for an object of nRole; traceFailure hears why
// there is none. Either trace may be null. hModule and pCodec receive what was
// found. CDC_OK, or CDC_ERR_LOAD_LIB when there is no object.
int32_t OpenBoardCodec(BoardCodecRole nRole, os::ModuleHandle& hModule, IBoardCodec*& pCodec,
                       BoardPathTrace tracePath, BoardFailureTrace traceFailure) noexcept;

// The loading messages, one text for both bridges. A macro, so that each
// bridge's lines carry its own location and function name.
#define ZEL_BOARD_FAILURE_TRACE(func)                                                \
    [](::zel::board::BoardLoad why) {                                               \
        if (why == ::zel::board::BoardLoad::kNoModule)                              \
            ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_PROXY, func,                            \
                     "CWireEncode::InitBoardCodec, m_hBoardCodecModule = NULL");    \
        else if (why == ::zel::board::BoardLoad::kNoFactory)                        \
            ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_PROXY, func,                            \
                     "CWireEncode::InitBoardCodec, pCreateBoardCodec = NULL");      \
    }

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
