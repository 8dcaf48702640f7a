// Test helpers: a scratch folder on the real file system, a scoped environment variable, virtual-table entries.
#ifndef ZEL_TESTS_SUPPORT_SCRATCH_H
#define ZEL_TESTS_SUPPORT_SCRATCH_H

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>

namespace zel::test {

// A fresh folder under the temporary directory, removed with everything in
// it. path() ends in a separator; empty if the folder could not be made.
class ScratchFolder {
public:
    explicit ScratchFolder(const char* prefix = "zel_scratch_") {
        std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
        if (mkdtemp(tmpl.data())) path_ = tmpl + "/";
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + name; }
    size_t Entries() const {
        std::error_code ec;
        return static_cast<size_t>(
            std::distance(std::filesystem::directory_iterator(path_, ec), std::filesystem::directory_iterator()));
    }
    // A folder below this one, made on disk, whose path with its trailing
    // separator is exactly `length` characters long; empty if none can be.
    std::string Nested(size_t length) const {
        std::string dir = path_;
        while (!dir.empty() && dir.size() < length) {
            const size_t room = length - dir.size();
            if (room < 2) return "";  // a component needs a character and its separator
            dir += std::string(room - 1 > 200 ? 100 : room - 1, 'd') + "/";
        }
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        return dir.size() == length ? dir : "";
    }

private:
    std::string path_;
};

// Sets (or, with null, unsets) an environment variable while it lives, then
// puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1);
        else unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

#if defined(__GNUC__) && !defined(_WIN32)
// The entry of a virtual member in its class's table under the Itanium ABI,
// where a pointer to a virtual member holds 1 + the entry's byte offset.
template <typename Member>
std::ptrdiff_t VtableEntry(Member member) {
    struct {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    } raw;
    static_assert(sizeof(raw) == sizeof(member), "a pointer to member function is two words");
    std::memcpy(&raw, &member, sizeof(raw));
    return (raw.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}
#endif

} // namespace zel::test

#endif // ZEL_TESTS_SUPPORT_SCRATCH_H
