// Figures of a demo run as text tables, an HTML page with inline SVG plots, and JSON.
#ifndef ZSC_REPORT_H
#define ZSC_REPORT_H

#include "tools/zsc/json.h"
#include "tools/zsc/run_results.h"

#include <optional>
#include <ostream>
#include <string>

namespace zsc {

struct Summary {
    uint32_t frames = 0;
    uint32_t keyFrames = 0;
    uint32_t unchangedFrames = 0;
    uint64_t bytes = 0;
    double medianBytes = 0;
    double p95Bytes = 0;
    double ratio = 0;  // raw pixel bytes over coded bytes; 0 when nothing was coded
    Fidelity fidelity;
    uint32_t exactFrames = 0;
    double encodeMs = 0;  // medians per frame
    double decodeMs = 0;
    uint64_t zlibPixels = 0;
    uint64_t zlibDiffering = 0;
    // Classic records: moves, block scrolls, and zlib regions that refreshed unchanged pixels.
    uint32_t moves = 0;
    uint32_t scrollRecords = 0;
    uint32_t refreshRegions = 0;
};

// Over all frames of the run, or over those of one phase.
Summary Summarize(const CodecRun& run, uint32_t width, uint32_t height, uint32_t bits,
                  std::optional<Phase> phase = std::nullopt);

void PrintTables(const DemoResult& result, std::ostream& out);
std::string HtmlReport(const DemoResult& result);
std::string JsonReport(const DemoResult& result);

// Text with &, <, > and quotes escaped for HTML (JSON's escapes are in json.h).
std::string HtmlEscape(const std::string& s);

} // namespace zsc

#endif // ZSC_REPORT_H
