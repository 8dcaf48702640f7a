// The operating-system layer's module calls: finding, loading with dependencies beside the library, symbols, release.
#include "platform/os.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <link.h>
#include <string>
#include <vector>

namespace {

const std::string kProbePath = ZEL_TEST_DEP_PROBE_PATH;
const std::string kProbeHelper = ZEL_TEST_DEP_PROBE_HELPER_NAME;

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::vector<char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteAll(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

using ValueFn = int (*)();

// Passes every section header of a library's bytes through edit.
template <typename Edit>
void EditSections(std::vector<char>& bytes, const ElfW(Ehdr)& header, Edit edit) {
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const size_t at = header.e_shoff + i * sizeof(ElfW(Shdr));
        if (at + sizeof(ElfW(Shdr)) > bytes.size()) break;
        ElfW(Shdr) section;
        std::memcpy(&section, bytes.data() + at, sizeof(section));
        edit(section);
        std::memcpy(bytes.data() + at, &section, sizeof(section));
    }
}

TEST(Module, DependencyBesideTheLibraryIsFoundAndReleaseUnloadsBoth) {
    const std::u16string path = U16(kProbePath);
    ASSERT_EQ(zel::os::FindLoadedModule(path.c_str()), nullptr);
    // The system's own search does not find the dependency: only the folder does.
    void* plain = dlopen(kProbePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_EQ(plain, nullptr);
    if (plain) dlclose(plain);

    zel::os::ModuleHandle module = zel::os::LoadModule(path.c_str());
    ASSERT_NE(module, nullptr) << dlerror();
    auto value = reinterpret_cast<ValueFn>(zel::os::FindModuleSymbol(module, "zel_dep_probe_value"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 42);
    EXPECT_EQ(zel::os::FindModuleSymbol(module, "no_such_symbol"), nullptr);

    // Finding takes no reference: one release unloads the library and its dependency.
    EXPECT_EQ(zel::os::FindLoadedModule(path.c_str()), module);
    EXPECT_EQ(zel::os::FindLoadedModule(path.c_str()), module);
    zel::os::ReleaseModule(module);
    EXPECT_EQ(zel::os::FindLoadedModule(path.c_str()), nullptr);
    void* helper = dlopen(kProbeHelper.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_EQ(helper, nullptr);
    if (helper) dlclose(helper);

    // And it loads again.
    module = zel::os::LoadModule(path.c_str());
    ASSERT_NE(module, nullptr);
    zel::os::ReleaseModule(module);
}

TEST(Module, NothingStandsForTheWholeProcess) {
    // An empty or missing name, or a null handle, must never mean "the program itself".
    EXPECT_EQ(zel::os::FindLoadedModule(nullptr), nullptr);
    EXPECT_EQ(zel::os::FindLoadedModule(u""), nullptr);
    EXPECT_EQ(zel::os::LoadModule(nullptr), nullptr);
    EXPECT_EQ(zel::os::LoadModule(u""), nullptr);
    EXPECT_EQ(zel::os::FindModuleSymbol(nullptr, "malloc"), nullptr);
    zel::os::ReleaseModule(nullptr);
    EXPECT_EQ(zel::os::LoadModule(u"/nonexistent/zel/libnothing.so"), nullptr);
}

// Damaged copies of the probe library: the loader reads their headers to look
// for dependencies and must neither crash nor read outside what it was given.
TEST(Module, DamagedLibrariesAreRefusedSafely) {
    const std::vector<char> original = ReadAll(kProbePath);
    ASSERT_GT(original.size(), sizeof(ElfW(Ehdr)));
    ElfW(Ehdr) header;
    std::memcpy(&header, original.data(), sizeof(header));

    struct Damage {
        const char* what;
        void (*apply)(std::vector<char>&, const ElfW(Ehdr)&);
    } damages[] = {
        {"text file", [](std::vector<char>& b, const ElfW(Ehdr)&) { b.assign({'h', 'e', 'l', 'l', 'o'}); }},
        {"header only", [](std::vector<char>& b, const ElfW(Ehdr)&) { b.resize(sizeof(ElfW(Ehdr))); }},
        {"sections past the end",
         [](std::vector<char>& b, const ElfW(Ehdr)&) {
             const ElfW(Off) off = ~ElfW(Off){0} - 16;
             std::memcpy(b.data() + offsetof(ElfW(Ehdr), e_shoff), &off, sizeof(off));
         }},
        {"too many sections",
         [](std::vector<char>& b, const ElfW(Ehdr)&) {
             const ElfW(Half) n = 0xFFFF;
             std::memcpy(b.data() + offsetof(ElfW(Ehdr), e_shnum), &n, sizeof(n));
         }},
        {"dynamic and string tables out of range",
         [](std::vector<char>& b, const ElfW(Ehdr)& h) {
             const size_t size = b.size();
             EditSections(b, h, [size](ElfW(Shdr)& s) {
                 if (s.sh_type != SHT_DYNAMIC && s.sh_type != SHT_STRTAB) return;
                 s.sh_offset = size - 8;
                 s.sh_size = 4096;
             });
         }},
        {"needed names past the string table",
         [](std::vector<char>& b, const ElfW(Ehdr)& h) {
             EditSections(b, h, [](ElfW(Shdr)& s) {
                 if (s.sh_type == SHT_STRTAB) s.sh_size = 1;  // every name now starts past its table
             });
         }},
    };
    zel::test::ScratchFolder folder("zel_module_");
    ASSERT_FALSE(folder.path().empty());
    int n = 0;
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        std::vector<char> bytes = original;
        damage.apply(bytes, header);
        // A fresh name each time: the loader keeps what it has seen by name.
        const std::string path = folder.path() + "damaged" + std::to_string(n++) + ".so";
        ASSERT_TRUE(WriteAll(path, bytes));
        // Without its dependency found beside it, none of these can load.
        zel::os::ModuleHandle module = zel::os::LoadModule(U16(path).c_str());
        EXPECT_EQ(module, nullptr);
        zel::os::ReleaseModule(module);
    }
}

} // namespace
