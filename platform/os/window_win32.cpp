// The foreground window on Windows: GetForegroundWindow, its class name and its rectangle.
#ifdef _WIN32

#include "platform/os.h"

#include <cstring>
#include <new>
#include <windows.h>

namespace zel::os {

// Windows needs no connection: the object only marks that there is a window system.
struct WindowSystem {
    int unused;
};

WindowSystem* OpenWindowSystem() { return new (std::nothrow) WindowSystem(); }

void CloseWindowSystem(WindowSystem* pSystem) { delete pSystem; }

bool WindowSystemFailed(WindowSystem* pSystem) { return pSystem == nullptr; }

bool QueryForegroundWindow(WindowSystem* pSystem, ForegroundWindow* pWindow) {
    if (pWindow == nullptr) return false;
    std::memset(pWindow, 0, sizeof(*pWindow));
    if (pSystem == nullptr) return false;
    const HWND hwnd = ::GetForegroundWindow();
    if (hwnd == nullptr) return false;
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 on Windows");
    const int units = ::GetClassNameW(hwnd, reinterpret_cast<LPWSTR>(pWindow->szClassName), kMaxClassNameUnits);
    RECT rect{};
    if (units <= 0 || !::GetWindowRect(hwnd, &rect)) {
        std::memset(pWindow, 0, sizeof(*pWindow));
        return false;
    }
    pWindow->szClassName[kMaxClassNameUnits - 1] = u'\0';
    pWindow->left = rect.left;
    pWindow->top = rect.top;
    pWindow->right = rect.right;
    pWindow->bottom = rect.bottom;
    return true;
}

} // namespace zel::os

#endif // _WIN32
