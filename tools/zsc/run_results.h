// What a demo run measured: per frame, per codec, and for the whole session; read by the report.
#ifndef ZSC_RUN_RESULTS_H
#define ZSC_RUN_RESULTS_H

#include "tools/zsc/codecs.h"
#include "tools/zsc/frame_listing.h"
#include "tools/zsc/stats.h"
#include "tools/zsc/synth.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zsc {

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
    // Block scroll records, and zlib regions over pixels that did not change
    // since the last frame (the encoder's lossless refresh of what it had
    // sent as JPEG).
    uint32_t scrollRecords = 0;
    uint32_t refreshRegions = 0;
};

struct CodecRun {
    const CodecInfo* codec = nullptr;
    bool available = false;
    CodecState state = CodecState::kNotInBuild;
    // The session's moves withheld from the encoder (the classic codec's
    // second run: what its own detection finds).
    bool movesWithheld = false;
    std::vector<FrameResult> frames;
    std::string decodedImage;    // file names in the output folder
    std::string regionMapImage;  // classic runs only
    std::string cropImage;       // the text crop of the decoded showcase frame, at 1:1
    std::string diffImage;       // where that crop differs from the source's
    Fidelity cropFidelity;
    // "classic", "classic, moves not reported".
    std::string Label() const { return std::string(codec->name) + (movesWithheld ? ", moves not reported" : ""); }
};

struct DemoResult {
    uint32_t width = 0, height = 0, bits = 32;
    int quality = 0;
    std::vector<Phase> plan;
    uint32_t showcaseFrame = 0;
    std::string sourceImage;     // file names in the output folder
    std::string regionMapImage;  // empty without the classic codec
    SyntheticDesktop::Area textCrop{};
    std::string cropSourceImage;
    std::vector<CodecRun> runs;
};

} // namespace zsc

#endif // ZSC_RUN_RESULTS_H
