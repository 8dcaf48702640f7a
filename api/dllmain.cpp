// Library load: the banner written when the library is attached to a process.
#include "base/trace.h"

namespace {

void WriteAttachBanner() {
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_AS, "DllMain", "zel_conf_screencodec.dll attach, Version: 2.0.0.0, Build Time: ",
             __DATE__, ", ", __TIME__);
}

} // namespace

#if defined(_WIN32)
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) WriteAttachBanner();
    return TRUE;  // attach, detach and thread notifications all succeed
}
#else
// Runs once when the shared library is loaded into a process.
__attribute__((constructor)) static void ZelScreenCodecAttach() { WriteAttachBanner(); }
#endif
