// What a run was made with: the versions of zsc and of the library it loaded, the build type, the processor.
#ifndef ZSC_ABOUT_H
#define ZSC_ABOUT_H

#include "tools/zsc/json.h"

#include <string>
#include <vector>

namespace zsc {

// "2.0.0": this zsc, as built.
std::string ToolVersion();
// "2.0.0": the library loaded at run time (GetAsCodecVersion), which may be another build than zsc's.
std::string LibraryVersion();
// The CMake build type zsc and its library were built with ("Release", "RelWithDebInfo", ...).
std::string BuildType();

struct CpuInfo {
    std::string model;                  // "unknown" where the system does not say
    unsigned logicalCores = 0;
    std::vector<std::string> features;  // the vector extensions the library's fast paths use, as the system names them
};
CpuInfo Cpu();

// One line: "zsc 2.0.0, libzel_conf_screencodec 2.0.0, RelWithDebInfo build, <cpu> (16 logical cores; avx2 ...)".
std::string AboutLine();
// The same as a JSON object.
void AboutJson(JsonWriter& j);

} // namespace zsc

#endif // ZSC_ABOUT_H
