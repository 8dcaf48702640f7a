// Finding and loading the whiteboard codec library.
#include "board/board_loader.h"

#include "base/zel_mem.h"
#include "base/mc_trace.h"

namespace zel::board {

// Taking the array by reference keeps its size in the type, so sizeof(szFull) covers the whole
// buffer; with a plain pointer it would be the size of the pointer.
bool BuildBoardCodecPath(char16_t (&szFull)[kBoardPathUnits]) {
    constexpr size_t kMaxChars = kBoardPathUnits - 1;
    zel::memset_s(szFull, sizeof(szFull), 0, sizeof(szFull));
    const char16_t* dir = mccfg_get_dll_dir_unicode();
    const char16_t* name = ZEL_BOARDCODEC_FILE_NAME;
    // Checked before copying: a cut-off directory would name some other file.
    if (zel::u16len(dir) + zel::u16len(name) > kMaxChars ||
        zel::wcsncpy_s(szFull, kBoardPathUnits, dir, kMaxChars) != kBoundedOk ||
        zel::wcsncat_s(szFull, kBoardPathUnits, name, zel::u16len(name)) != kBoundedOk) {
        // The directory may already have been copied when the append fails, so the buffer is wiped
        // again to leave no partial path behind.
        zel::memset_s(szFull, sizeof(szFull), 0, sizeof(szFull));
        return false;
    }
    return true;
}

BoardLoad LoadBoardCodec(const char16_t* szFull, BoardCodecRole nRole, os::ModuleHandle& hModule,
                         IBoardCodec*& pCodec) noexcept {
    // Clearing both outputs first means that every early return leaves them defined. After
    // kNoFactory or kNoObject, hModule still holds the module.
    hModule = nullptr;
    pCodec = nullptr;
    if (szFull == nullptr || szFull[0] == 0) return BoardLoad::kNoModule;
    hModule = os::FindLoadedModule(szFull);
    if (hModule == nullptr) hModule = os::LoadModule(szFull);
    if (hModule == nullptr) return BoardLoad::kNoModule;
    auto create = reinterpret_cast<CreateBoardCodecFn>(os::FindModuleSymbol(hModule, ZEL_BOARDCODEC_CREATE_NAME));
    if (create == nullptr) return BoardLoad::kNoFactory;
    // The function is noexcept, so an exception escaping from create would end the process. Caught
    // here, it becomes kNoObject, just like a null result.
    try {
        pCodec = create(nRole);
    } catch (...) {
        pCodec = nullptr;
    }
    return pCodec ? BoardLoad::kLoaded : BoardLoad::kNoObject;
}

int32_t OpenBoardCodec(BoardCodecRole nRole, os::ModuleHandle& hModule, IBoardCodec*& pCodec,
                       BoardPathTrace tracePath, BoardFailureTrace traceFailure) noexcept {
    char16_t szFull[kBoardPathUnits];
    const bool formed = BuildBoardCodecPath(szFull);
    if (tracePath) tracePath(szFull);
    // A path that could not be formed is passed as null, which ends as kNoModule.
    const BoardLoad result = LoadBoardCodec(formed ? szFull : nullptr, nRole, hModule, pCodec);
    if (result == BoardLoad::kLoaded) return CDC_OK;
    if (traceFailure) traceFailure(result);
    // Three different failures share this one code; only traceFailure learns which it was.
    return CDC_ERR_LOAD_LIB;
}

void DestroyBoardCodecObject(os::ModuleHandle hModule, IBoardCodec* pCodec) noexcept {
    if (hModule == nullptr || pCodec == nullptr) return;
    // The library made the object, so its own function releases it, not delete on this side.
    auto destroy = reinterpret_cast<DestroyBoardCodecFn>(os::FindModuleSymbol(hModule, ZEL_BOARDCODEC_DESTROY_NAME));
    if (destroy == nullptr) return;
    try {
        destroy(pCodec);
    } catch (...) {
    }
}

} // namespace zel::board
