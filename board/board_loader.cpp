// Finding and loading the whiteboard codec library.
#include "board/board_loader.h"

#include "api/zel_mem.h"
#include "platform/mc_trace.h"

namespace zel::board {

bool BuildBoardCodecPath(char16_t (&szFull)[kBoardPathUnits]) {
    constexpr size_t kMaxChars = kBoardPathUnits - 1;
    zel::memset_s(szFull, sizeof(szFull), 0, sizeof(szFull));
    const char16_t* dir = mccfg_get_dll_dir_unicode();
    const char16_t* name = ZEL_BOARDCODEC_FILE_NAME;
    // Checked before copying: a cut-off directory would name some other file.
    if (zel::u16len(dir) + zel::u16len(name) > kMaxChars ||
        zel::wcsncpy_s(szFull, kBoardPathUnits, dir, kMaxChars) != kBoundedOk ||
        zel::wcsncat_s(szFull, kBoardPathUnits, name, zel::u16len(name)) != kBoundedOk) {
        zel::memset_s(szFull, sizeof(szFull), 0, sizeof(szFull));
        return false;
    }
    return true;
}

os::ModuleHandle OpenBoardCodecModule(const char16_t* szFull) {
    if (szFull == nullptr || szFull[0] == 0) return nullptr;
    if (os::ModuleHandle loaded = os::FindLoadedModule(szFull)) return loaded;
    return os::LoadModule(szFull);
}

CreateBoardCodecFn FindCreateBoardCodec(os::ModuleHandle hModule) {
    return reinterpret_cast<CreateBoardCodecFn>(os::FindModuleSymbol(hModule, ZEL_BOARDCODEC_CREATE_NAME));
}

IBoardCodec* CreateBoardCodecObject(CreateBoardCodecFn pCreate, BoardCodecRole nRole) noexcept {
    if (pCreate == nullptr) return nullptr;
    try {
        return pCreate(nRole);
    } catch (...) {
        return nullptr;
    }
}

void DestroyBoardCodecObject(os::ModuleHandle hModule, IBoardCodec* pCodec) noexcept {
    if (hModule == nullptr || pCodec == nullptr) return;
    auto destroy = reinterpret_cast<DestroyBoardCodecFn>(os::FindModuleSymbol(hModule, ZEL_BOARDCODEC_DESTROY_NAME));
    if (destroy == nullptr) return;
    try {
        destroy(pCodec);
    } catch (...) {
    }
}

} // namespace zel::board
