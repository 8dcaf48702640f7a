// The demo command: the synthetic session through every codec of the build, measured, with its report.
#ifndef ZSC_DEMO_H
#define ZSC_DEMO_H

#include "tools/zsc/codecs.h"
#include "tools/zsc/frame_listing.h"
#include "tools/zsc/stats.h"
#include "tools/zsc/status.h"
#include "tools/zsc/synth.h"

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

struct FrameResult {
    uint32_t index = 0;
    Phase phase = Phase::kKey;
    bool key = false;
    bool unchanged = false;
    uint64_t bytes = 0;
    double encodeMs = 0;
    double decodeMs = 0;  // 0 for an unchanged frame: nothing to decode
    Fidelity fidelity;
    // Classic frames: what was sent, and how the zlib regions came back.
    std::vector<ClassicRecord> records;
    std::string parseProblem;
    uint64_t zlibPixels = 0;
    uint64_t zlibDiffering = 0;
};

struct CodecRun {
    const CodecInfo* codec = nullptr;
    bool available = false;
    std::vector<FrameResult> frames;
    std::string decodedImage;  // file name in the output folder
};

struct DemoResult {
    uint32_t width = 0, height = 0, bits = 32;
    int quality = 0;
    std::vector<Phase> plan;
    uint32_t showcaseFrame = 0;
    std::string sourceImage;     // file names in the output folder
    std::string regionMapImage;  // empty without the classic codec
    std::vector<CodecRun> runs;
};

// Parses "WxH".
bool ParseSize(const std::string& text, uint32_t* width, uint32_t* height);

// Runs the session, writes the report folder and prints the tables to out.
Status RunDemo(const DemoOptions& options, std::ostream& out);

} // namespace zsc

#endif // ZSC_DEMO_H
