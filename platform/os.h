// Operating-system services the library needs, behind one small interface.
#ifndef ZEL_PLATFORM_OS_H
#define ZEL_PLATFORM_OS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zel::os {

// Code pages, as the Windows text conversion calls number them.
constexpr unsigned kCodePageAnsi = 0;      // the process's own narrow charset
constexpr unsigned kCodePageUtf8 = 65001;

// Narrow text of srcLen bytes to UTF-16. With dst null, returns the units the
// result needs; else writes at most dstLen units and returns how many, or 0
// when they do not fit. No terminator is added. Malformed input becomes U+FFFD;
// nothing past srcLen is read. Returns 0 for an unknown code page.
int MultiByteToUtf16(unsigned codePage, const char* src, int srcLen, char16_t* dst, int dstLen);

// UTF-16 text of srcLen units to narrow text, with the same conventions.
// Unpaired surrogates become U+FFFD.
int Utf16ToMultiByte(unsigned codePage, const char16_t* src, int srcLen, char* dst, int dstLen);

// ---- modules ----

// A loaded library; null means none.
using ModuleHandle = void*;

// The module of that path if it is already loaded, without taking a reference
// of its own: the handle is good for as long as whoever loaded it keeps it.
ModuleHandle FindLoadedModule(const char16_t* lpszPath);
// Loads the library at that path, looking for its dependencies in its own
// folder first. Null on failure. The reference is released with ReleaseModule.
ModuleHandle LoadModule(const char16_t* lpszPath);
// The exported symbol of that name, or null.
void* FindModuleSymbol(ModuleHandle hModule, const char* lpszName);
// Drops a reference taken by LoadModule.
void ReleaseModule(ModuleHandle hModule);

// ---- temporary files and file streams ----

// Units of the longest path the temporary-file calls handle, terminator included.
constexpr int kMaxPathUnits = 260;

// The directory for temporary files (TMPDIR when it names a directory, else
// /tmp), ending in a separator and terminated. Returns its length in units
// without the terminator, or 0 when there is none or it does not fit.
int GetTempDirectory(char16_t* lpszDir, int nCapacity);
// Creates a new, empty file with a unique name in lpszDir whose name starts
// with lpszPrefix. The file is created atomically (it cannot exist before)
// and readable and writable by its owner only. Its terminated path goes to
// lpszName (nCapacity units) and the file is returned open for reading and
// writing ("wb+"). Null, and nothing left behind, on failure.
std::FILE* CreateUniqueTempFile(const char16_t* lpszDir, const char16_t* lpszPrefix, char16_t* lpszName,
                                int nCapacity);
// fopen with a UTF-16 or UTF-8 path and mode; null on failure.
std::FILE* OpenFile(const char16_t* lpszPath, const char16_t* lpszMode);
std::FILE* OpenFile(const char* lpszPath, const char* lpszMode);
// Removes the file; 0 on success.
int RemoveFile(const char16_t* lpszPath);
int RemoveFile(const char* lpszPath);

// ---- the foreground window ----

// Units of a window class name, terminator included.
constexpr int kMaxClassNameUnits = 256;
// Left and top of a window that is not on screen (minimised), as Windows reports them.
constexpr int32_t kMinimisedCoordinate = -32000;

struct ForegroundWindow {
    char16_t szClassName[kMaxClassNameUnits];  // terminated; empty when there is no window
    int32_t left, top, right, bottom;          // screen coordinates, right and bottom exclusive;
                                               // all zero when there is no window
};

// A connection to the window system, kept between queries by whoever opened it.
struct WindowSystem;
// Null when there is no window system to ask: on X11, no DISPLAY, no X
// client library at run time, or a display that does not answer.
WindowSystem* OpenWindowSystem();
void CloseWindowSystem(WindowSystem* pSystem);
// The window the user works with: its class name and its rectangle. False,
// with an empty name and a zero rectangle, when there is none or a query
// fails. On X11 that window is _NET_ACTIVE_WINDOW, else the input focus (or
// its nearest ancestor with a class), its class the class part of WM_CLASS,
// and its rectangle the window's own area in root coordinates; a window that
// is not viewable is reported as a minimised one is on Windows.
bool QueryForegroundWindow(WindowSystem* pSystem, ForegroundWindow* pWindow);
// True once the connection has broken; close it and open a new one.
bool WindowSystemFailed(WindowSystem* pSystem);

} // namespace zel::os

#endif // ZEL_PLATFORM_OS_H
