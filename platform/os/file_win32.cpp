// Temporary files and file streams on Windows, by UTF-8 or UTF-16 name.
#ifdef _WIN32

#define _CRT_RAND_S
#include "platform/os.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <stdio.h>
#include <windows.h>

namespace zel::os {
namespace {

// Carries out the temporary-file and stream calls through the wide-character Windows and C runtime
// functions, so names do not depend on the process's ANSI code page. UTF-16 names are passed on by
// reinterpreting the pointer, which works because wchar_t has 16 bits on Windows. UTF-8 names are
// first converted into a stack buffer of kMaxPathUnits, which limits their length. The functions
// share no state, and a returned stream belongs to the caller.
LPCWSTR Wide(const char16_t* s) { return reinterpret_cast<LPCWSTR>(s); }

// A terminated UTF-8 text as terminated UTF-16 in a buffer of kMaxPathUnits; false when it does not fit.
bool FromUtf8(const char* text, wchar_t (&dst)[kMaxPathUnits]) {
    // Four bytes of UTF-8 at most per unit: anything longer cannot fit.
    const size_t n = strnlen(text, kMaxPathUnits * 4);
    // A result of 1040 (260 * 4) means no terminator was found in that span. Empty text fails here
    // too.
    if (n == 0 || n == kMaxPathUnits * 4) return false;
    const int units =
        MultiByteToUtf16(kCodePageUtf8, text, static_cast<int>(n), reinterpret_cast<char16_t*>(dst), kMaxPathUnits - 1);
    if (units <= 0) return false;
    dst[units] = 0;
    return true;
}

} // namespace

int GetTempDirectory(char16_t* lpszDir, int nCapacity) {
    if (lpszDir == nullptr || nCapacity <= 0) return 0;
    const DWORD n = GetTempPathW(static_cast<DWORD>(nCapacity), reinterpret_cast<LPWSTR>(lpszDir));
    // When the buffer is too small, GetTempPathW returns the size needed, terminator included. A
    // 10-unit directory gives 10 for nCapacity 11, but 11 for nCapacity 10, which becomes 0.
    return n > 0 && n < static_cast<DWORD>(nCapacity) ? static_cast<int>(n) : 0;
}

std::FILE* CreateUniqueTempFile(const char16_t* lpszDir, const char16_t* lpszPrefix, char16_t* lpszName,
                                int nCapacity) {
    if (lpszDir == nullptr || lpszName == nullptr || nCapacity <= 0) return nullptr;
    lpszName[0] = 0;
    // Owner only: a protected DACL granting full access to the file's owner alone.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return nullptr;
    SECURITY_ATTRIBUTES security{sizeof(security), descriptor, FALSE};
    const size_t dirLen = wcslen(Wide(lpszDir));
    const bool slash = dirLen > 0 && (lpszDir[dirLen - 1] == u'\\' || lpszDir[dirLen - 1] == u'/');
    std::FILE* stream = nullptr;
    for (int attempt = 0; attempt < 16 && stream == nullptr; ++attempt) {
        unsigned int r1 = 0, r2 = 0;
        if (rand_s(&r1) != 0 || rand_s(&r2) != 0) break;
        const int n = _snwprintf(reinterpret_cast<wchar_t*>(lpszName), static_cast<size_t>(nCapacity),
                                 L"%ls%ls%ls%08x%08x.tmp", Wide(lpszDir), slash ? L"" : L"\\",
                                 lpszPrefix ? Wide(lpszPrefix) : L"", r1, r2);
        // Truncation gives a negative count, and a count equal to nCapacity leaves no terminator.
        // Directory C:\T with prefix ab makes 4 + 1 + 2 + 16 + 4 = 27 units, so nCapacity must be
        // at least 28.
        if (n < 0 || n >= nCapacity) break;
        // CREATE_NEW fails if the name exists: the file is ours from its first moment.
        HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(lpszName), GENERIC_READ | GENERIC_WRITE, 0, &security,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            break;
        }
        // Ownership moves from handle to descriptor to stream, so a failure closes only the latest
        // owner.
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
        } else if ((stream = _fdopen(fd, "w+b")) == nullptr) {
            _close(fd);
        }
        if (stream == nullptr) {
            // The file was opened without sharing, so it can be deleted only after the close
            // above.
            DeleteFileW(reinterpret_cast<LPCWSTR>(lpszName));
            break;
        }
    }
    // Failures inside the loop break instead of returning, so the descriptor is freed here.
    LocalFree(descriptor);
    if (stream == nullptr) lpszName[0] = 0;
    return stream;
}

std::FILE* OpenFile(const char16_t* lpszPath, const char16_t* lpszMode) {
    if (lpszPath == nullptr || lpszPath[0] == 0 || lpszMode == nullptr) return nullptr;
    return _wfopen(Wide(lpszPath), Wide(lpszMode));
}

std::FILE* OpenFile(const char* lpszPath, const char* lpszMode) {
    wchar_t path[kMaxPathUnits], mode[kMaxPathUnits];
    if (lpszPath == nullptr || lpszMode == nullptr || !FromUtf8(lpszPath, path) || !FromUtf8(lpszMode, mode))
        return nullptr;
    return _wfopen(path, mode);
}

int RemoveFile(const char16_t* lpszPath) {
    if (lpszPath == nullptr || lpszPath[0] == 0) return -1;
    return _wremove(Wide(lpszPath));
}

int RemoveFile(const char* lpszPath) {
    wchar_t path[kMaxPathUnits];
    // Returns -1 for an unconvertible name, the same value _wremove gives on failure.
    if (lpszPath == nullptr || !FromUtf8(lpszPath, path)) return -1;
    return _wremove(path);
}

} // namespace zel::os

#endif // _WIN32
