// Run-time loading of libraries on POSIX systems, over dlopen and dlsym.
#ifndef _WIN32

#include "platform/os.h"
#include "platform/os/utf8_path.h"

#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zel::os {
namespace {

// Dependencies of dependencies are followed this deep and no deeper.
constexpr int kMaxDependencyDepth = 4;
// Bounds on what is read from a library's headers before it is loaded.
constexpr size_t kMaxSections = 4096;
constexpr size_t kMaxTableBytes = 1u << 20;

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

bool ReadAt(int fd, void* dst, size_t count, uint64_t offset, uint64_t fileSize) {
    if (offset > fileSize || count > fileSize - offset) return false;
    auto* p = static_cast<char*>(dst);
    while (count > 0) {
        const ssize_t got = pread(fd, p, count, static_cast<off_t>(offset));
        if (got <= 0) return false;
        p += got;
        offset += static_cast<uint64_t>(got);
        count -= static_cast<size_t>(got);
    }
    return true;
}

// The names a shared object of this process's own kind lists as its direct
// dependencies (DT_NEEDED), read from its section headers. Anything that is
// not such an object, or looks damaged, lists nothing: the loader then
// decides on its own.
std::vector<std::string> NeededLibraries(const std::string& path) {
    std::vector<std::string> names;
    Descriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return names;
    const auto size = static_cast<uint64_t>(st.st_size);

    ElfW(Ehdr) header{};
    if (!ReadAt(file.fd, &header, sizeof(header), 0, size)) return names;
    constexpr unsigned char kOwnClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != kOwnClass ||
        header.e_shentsize != sizeof(ElfW(Shdr)) || header.e_shnum == 0 || header.e_shnum > kMaxSections)
        return names;
    std::vector<ElfW(Shdr)> sections(header.e_shnum);
    if (!ReadAt(file.fd, sections.data(), sections.size() * sizeof(ElfW(Shdr)), header.e_shoff, size)) return names;

    for (const ElfW(Shdr)& dynamic : sections) {
        if (dynamic.sh_type != SHT_DYNAMIC || dynamic.sh_link >= sections.size()) continue;
        const ElfW(Shdr)& strings = sections[dynamic.sh_link];
        if (strings.sh_type != SHT_STRTAB || dynamic.sh_size > kMaxTableBytes || strings.sh_size > kMaxTableBytes ||
            strings.sh_size == 0)
            return names;
        std::vector<ElfW(Dyn)> entries(dynamic.sh_size / sizeof(ElfW(Dyn)));
        std::vector<char> text(strings.sh_size);
        if (!ReadAt(file.fd, entries.data(), entries.size() * sizeof(ElfW(Dyn)), dynamic.sh_offset, size) ||
            !ReadAt(file.fd, text.data(), text.size(), strings.sh_offset, size))
            return names;
        for (const ElfW(Dyn)& entry : entries) {
            if (entry.d_tag == DT_NULL) break;
            if (entry.d_tag != DT_NEEDED || entry.d_un.d_val >= text.size()) continue;
            const char* name = text.data() + entry.d_un.d_val;
            const void* end = std::memchr(name, 0, text.size() - entry.d_un.d_val);
            // A name with a separator is a path of its own, not something to look for beside us.
            if (end != nullptr && name[0] != 0 && std::strchr(name, '/') == nullptr) names.emplace_back(name);
        }
        break;
    }
    return names;
}

// Loads the library, first loading those of its dependencies that lie in its
// own folder and are not loaded yet, each the same way. Once the library holds
// them, the references taken here are dropped again.
void* LoadWithDependencies(const std::string& path, int depth) {
    std::vector<void*> preloaded;
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && depth < kMaxDependencyDepth) {
        const std::string folder = path.substr(0, slash + 1);
        for (const std::string& name : NeededLibraries(path)) {
            if (void* loaded = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
                dlclose(loaded);
                continue;
            }
            const std::string beside = folder + name;
            if (access(beside.c_str(), F_OK) != 0) continue;  // left to the loader's own search
            if (void* dependency = LoadWithDependencies(beside, depth + 1)) preloaded.push_back(dependency);
        }
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    for (void* dependency : preloaded) dlclose(dependency);
    return handle;
}

} // namespace

ModuleHandle FindLoadedModule(const char16_t* lpszPath) {
    std::string path;
    if (!detail::Utf16ToUtf8Path(lpszPath, path)) return nullptr;  // an empty name would mean the program itself
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    // RTLD_NOLOAD still counts a reference; hand it back so that finding takes none.
    if (handle) dlclose(handle);
    return handle;
}

ModuleHandle LoadModule(const char16_t* lpszPath) {
    std::string path;
    if (!detail::Utf16ToUtf8Path(lpszPath, path)) return nullptr;
    try {
        return LoadWithDependencies(path, 0);
    } catch (...) {
        return nullptr;  // out of memory while looking at the dependencies
    }
}

void* FindModuleSymbol(ModuleHandle hModule, const char* lpszName) {
    // dlsym with a null handle would search the whole process.
    if (hModule == nullptr || lpszName == nullptr) return nullptr;
    return dlsym(hModule, lpszName);
}

void ReleaseModule(ModuleHandle hModule) {
    if (hModule) dlclose(hModule);
}

} // namespace zel::os

#endif // !_WIN32
