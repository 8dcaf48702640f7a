// Temporary files and file streams on POSIX systems, by UTF-8 or UTF-16 name.
#ifndef _WIN32

#include "platform/os.h"
#include "platform/os/utf8_path.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::os {
namespace {

// Writes a UTF-8 text as terminated UTF-16; its length in units, or 0 when it does not fit.
int ToUtf16(const std::string& text, char16_t* dst, int capacity) {
    if (dst == nullptr || capacity <= 1 || text.empty()) return 0;
    const int units = MultiByteToUtf16(kCodePageUtf8, text.data(), static_cast<int>(text.size()), dst, capacity - 1);
    if (units <= 0) return 0;
    dst[units] = 0;
    return units;
}

bool IsDirectory(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Streams opened here are not handed on to programs the host starts.
std::FILE* OpenCloseOnExec(const char* path, const char* mode) {
    char withFlag[16];
    const size_t n = std::strlen(mode);
    if (n == 0 || n + 2 > sizeof(withFlag)) return nullptr;
    std::memcpy(withFlag, mode, n);
    withFlag[n] = 'e';
    withFlag[n + 1] = 0;
    return std::fopen(path, withFlag);
}

} // namespace

int GetTempDirectory(char16_t* lpszDir, int nCapacity) {
    try {
        const char* env = std::getenv("TMPDIR");
        std::string dir = env && *env && IsDirectory(env) ? env : "/tmp";
        if (dir.back() != '/') dir += '/';
        return ToUtf16(dir, lpszDir, nCapacity);
    } catch (...) {
        return 0;
    }
}

std::FILE* CreateUniqueTempFile(const char16_t* lpszDir, const char16_t* lpszPrefix, char16_t* lpszName,
                                int nCapacity) {
    if (lpszName == nullptr || nCapacity <= 0) return nullptr;
    lpszName[0] = 0;
    try {
        std::string path, prefix;
        if (!detail::Utf16ToUtf8Path(lpszDir, path)) return nullptr;
        detail::Utf16ToUtf8Path(lpszPrefix, prefix);  // an empty prefix is allowed
        if (prefix.find('/') != std::string::npos) return nullptr;
        if (path.back() != '/') path += '/';
        path += prefix;
        path += "XXXXXX";
        // mkostemp creates the file with O_CREAT | O_EXCL and mode 0600: no one
        // else can have made it first, and no one else may read it.
        const int fd = mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0) return nullptr;
        std::FILE* stream = nullptr;
        if (ToUtf16(path, lpszName, nCapacity) > 0) stream = fdopen(fd, "w+b");
        if (stream == nullptr) {
            close(fd);
            unlink(path.c_str());
            lpszName[0] = 0;
        }
        return stream;
    } catch (...) {
        return nullptr;
    }
}

std::FILE* OpenFile(const char* lpszPath, const char* lpszMode) {
    if (lpszPath == nullptr || lpszPath[0] == 0 || lpszMode == nullptr) return nullptr;
    return OpenCloseOnExec(lpszPath, lpszMode);
}

std::FILE* OpenFile(const char16_t* lpszPath, const char16_t* lpszMode) {
    std::string path, mode;
    if (!detail::Utf16ToUtf8Path(lpszPath, path) || !detail::Utf16ToUtf8Path(lpszMode, mode)) return nullptr;
    return OpenFile(path.c_str(), mode.c_str());
}

int RemoveFile(const char* lpszPath) {
    if (lpszPath == nullptr || lpszPath[0] == 0) return -1;
    return std::remove(lpszPath);
}

int RemoveFile(const char16_t* lpszPath) {
    std::string path;
    if (!detail::Utf16ToUtf8Path(lpszPath, path)) return -1;
    return RemoveFile(path.c_str());
}

} // namespace zel::os

#endif // !_WIN32
