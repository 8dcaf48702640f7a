// Versions, build type and processor, for --version, the report and the JSON outputs.
#include "tools/zsc/about.h"

#include "api/ascodec.h"

#include <fstream>
#include <sstream>
#include <thread>

#ifndef ZSC_VERSION
#error "ZSC_VERSION is set by the build"
#endif
#ifndef ZSC_BUILD_TYPE
// Lets the file compile when the build passes no type.
#define ZSC_BUILD_TYPE "unknown"
#endif

namespace zsc {

std::string ToolVersion() { return ZSC_VERSION; }

std::string LibraryVersion() {
    // The version is packed with the major number from bit 16 up and 8 bits each for the other
    // two: 0x020003 reads as "2.0.3".
    const uint32_t v = GetAsCodecVersion();
    return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

// Also covers a macro defined as an empty literal, whose first character is the terminator.
std::string BuildType() { return ZSC_BUILD_TYPE[0] ? ZSC_BUILD_TYPE : "unknown"; }

CpuInfo Cpu() {
    CpuInfo cpu;
    cpu.model = "unknown";
    // The standard library may return 0 here when the count is not known.
    cpu.logicalCores = std::thread::hardware_concurrency();
    std::ifstream in("/proc/cpuinfo");
    std::string line, flags;
    bool haveModel = false;
    // Stops once both entries are found, so the repeated blocks of further processors are not
    // read. If the file cannot be opened, the model stays "unknown".
    while (std::getline(in, line) && (!haveModel || flags.empty())) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        // For an all-blank key the search gives npos, and npos + 1 wraps to 0, so the whole key is
        // erased.
        key.erase(key.find_last_not_of(" \t") + 1);
        std::string value = colon + 1 < line.size() ? line.substr(colon + 1) : "";
        value.erase(0, value.find_first_not_of(" \t"));
        if (!haveModel && key == "model name") {
            cpu.model = value;
            haveModel = true;
        } else if (flags.empty() && key == "flags") {
            // The outer spaces let the first and last flag be found as whole words; searching "
            // avx " does not hit "avx2".
            flags = " " + value + " ";
        }
    }
    for (const char* f : {"sse2", "ssse3", "sse4_1", "sse4_2", "avx", "avx2", "avx512f", "asimd"})
        if (flags.find(std::string(" ") + f + " ") != std::string::npos) cpu.features.push_back(f);
    return cpu;
}

std::string AboutLine() {
    const CpuInfo cpu = Cpu();
    std::ostringstream o;
    o << "zsc " << ToolVersion() << ", libzel_conf_screencodec " << LibraryVersion() << ", " << BuildType()
      << " build, " << cpu.model << " (" << cpu.logicalCores << " logical cores";
    if (!cpu.features.empty()) {
        o << ";";
        for (const std::string& f : cpu.features) o << " " << f;
    }
    o << ")";
    return o.str();
}

void AboutJson(JsonWriter& j) {
    const CpuInfo cpu = Cpu();
    j.Open('{');
    j.Key("zsc_version"), j.Str(ToolVersion());
    j.Key("library_version"), j.Str(LibraryVersion());
    j.Key("build_type"), j.Str(BuildType());
    j.Key("cpu");
    j.Open('{');
    j.Key("model"), j.Str(cpu.model);
    j.Key("logical_cores"), j.Int(cpu.logicalCores);
    // The array is written even when empty, whereas AboutLine leaves its feature part out.
    j.Key("features");
    j.Open('[');
    for (const std::string& f : cpu.features) j.Str(f);
    j.Close(']');
    j.Close('}');
    j.Close('}');
}

} // namespace zsc
