// Run-time loading of libraries on Windows.
#ifdef _WIN32

#include "platform/os.h"

#include <windows.h>

namespace zel::os {
namespace {

LPCWSTR Wide(const char16_t* s) { return reinterpret_cast<LPCWSTR>(s); }

} // namespace

ModuleHandle FindLoadedModule(const char16_t* lpszPath) {
    // A null name would give the program's own module.
    if (lpszPath == nullptr || lpszPath[0] == 0) return nullptr;
    return GetModuleHandleW(Wide(lpszPath));
}

ModuleHandle LoadModule(const char16_t* lpszPath) {
    if (lpszPath == nullptr || lpszPath[0] == 0) return nullptr;
    // Its dependencies are looked for in its own folder first.
    return LoadLibraryExW(Wide(lpszPath), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* FindModuleSymbol(ModuleHandle hModule, const char* lpszName) {
    if (hModule == nullptr || lpszName == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(hModule), lpszName));
}

void ReleaseModule(ModuleHandle hModule) {
    if (hModule) FreeLibrary(static_cast<HMODULE>(hModule));
}

} // namespace zel::os

#endif // _WIN32
