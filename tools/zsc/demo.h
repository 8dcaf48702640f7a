// The demo command: the synthetic session through every codec of the build, measured, with its report.
#ifndef ZSC_DEMO_H
#define ZSC_DEMO_H

#include "tools/zsc/status.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zsc {

struct DemoOptions {
    std::string outDir = "zsc-out";
    std::vector<std::string> codecs;  // empty: every family
    uint32_t frames = 60;
    uint32_t width = 1920;
    uint32_t height = 1080;
    int quality = 80;
};

// Parses "WxH".
bool ParseSize(const std::string& text, uint32_t* width, uint32_t* height);

// Runs the session, writes the report folder and prints the tables to out.
Status RunDemo(const DemoOptions& options, std::ostream& out);

} // namespace zsc

#endif // ZSC_DEMO_H
