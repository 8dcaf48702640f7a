// Tables, the HTML report with its SVG plots, and the JSON figures of a demo run.
#include "tools/zsc/report.h"

#include "tools/zsc/about.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace zsc {
namespace {

// The format must consume exactly one double. Output is cut at 63 characters plus the terminator,
// so a long number is shortened and never runs past the buffer.
std::string Fmt(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// Summarize gives a ratio of 0 when no bytes were coded, and that becomes a dash. From 100 upwards
// the decimal is dropped: 41.32 gives "41.3:1" and 250.4 gives "250:1".
std::string RatioText(double ratio) {
    if (ratio <= 0) return "-";
    return Fmt(ratio >= 100 ? "%.0f:1" : "%.1f:1", ratio);
}

// The index wraps after five colours, so index 5 gets the same blue as index 0. Callers pass a
// run's position, which gives a run the same colour in both plots.
const char* SeriesColour(size_t i) {
    static const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e"};
    return kColours[i % 5];
}

// The switch has no default, so a compiler can warn when a new phase lacks a case. A value that
// matches no case falls through to white.
const char* PhaseColour(Phase p) {
    switch (p) {
    case Phase::kKey: return "#f2e6d9";
    case Phase::kTyping: return "#e8f0fa";
    case Phase::kScrolling: return "#eaf6ea";
    case Phase::kDragging: return "#f8ecf4";
    case Phase::kVideo: return "#f4f4e2";
    }
    return "#ffffff";
}

// The empty optional at the end stands for the whole run: Summarize treats it as no filter, and
// the table code labels it "all". The order here is the row order in both the text and the HTML
// tables.
std::vector<std::optional<Phase>> TableRows() {
    return {Phase::kKey, Phase::kTyping, Phase::kScrolling, Phase::kDragging, Phase::kVideo, std::nullopt};
}

// One line of a plot. The position in values is the frame index, so a frame without a figure needs
// a NaN placeholder to keep later frames in their place.
struct Series {
    std::string name;
    std::string colour;
    std::vector<double> values;  // NaN: no point; +inf: "exact" (drawn on the top line)
};

// A line plot over frame indices with the session's phases as background bands.
std::string SvgPlot(const std::string& title, const std::string& yLabel, const std::vector<Series>& series,
                    const std::vector<Phase>& plan, bool logScale) {
    // The margins leave a plot area of 540 by 230 pixels. The wide right margin holds the legend,
    // the left one the tick labels and the turned axis label.
    const int W = 760, H = 300, L = 70, R = 150, T = 30, B = 40;
    const int pw = W - L - R, ph = H - T - B;
    // The range starts inverted so that the first finite value sets both ends. If none turns up,
    // lo stays infinite, which the check after the loop relies on.
    double lo = INFINITY, hi = -INFINITY;
    bool anyExact = false;
    for (const auto& s : series)
        for (double v : s.values) {
            if (std::isnan(v)) continue;
            // Infinite values are only noted, not ranged. Letting one into hi would make the axis
            // infinite and leave yOf nothing meaningful to divide by.
            if (std::isinf(v)) {
                anyExact = true;
                continue;
            }
            // Zero and negative values have no logarithm, so they may not set the range of a log
            // axis.
            if (logScale && v <= 0) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    // With no finite value to plot, a stand-by range of 1 to 10 (log) or 0 to 1 (linear) keeps the
    // axis drawable. The comma joins both assignments under the one condition.
    if (!std::isfinite(lo)) lo = logScale ? 1 : 0, hi = logScale ? 10 : 1;
    if (logScale) {
        // The log axis is widened to whole powers of ten: values from 812 to 41300 give an axis
        // from 100 to 100000.
        lo = std::pow(10, std::floor(std::log10(lo)));
        hi = std::pow(10, std::ceil(std::log10(hi)));
        // When all values equal the same power of ten, say 1000, both ends round to it. Raising hi
        // to 10000 keeps yOf from dividing by zero.
        if (hi <= lo) hi = lo * 10;
    } else {
        // Going one unit beyond the data before rounding keeps hi above lo even when all values
        // are equal. Values from 38.2 to 44.7 give 37 to 46.
        lo = std::floor(lo - 1);
        hi = std::ceil(hi + 1);
        if (anyExact) hi += 3;  // room for the "exact" line
    }
    const double exactY = T;  // exact points sit on the top edge
    // Maps a value to a pixel row. SVG's y grows downwards, hence 1 - f. Infinity is handled first
    // because it has no place on the scale, and the clamp to lo keeps the logarithm defined. On a
    // log axis from 100 to 100000, the value 1000 has f = 1/3 and lands at 30 + 230 * 2/3, about
    // 183.3.
    auto yOf = [&](double v) -> double {
        if (std::isinf(v)) return exactY;
        const double f = logScale ? (std::log10(std::max(v, lo)) - std::log10(lo)) / (std::log10(hi) - std::log10(lo))
                                  : (v - lo) / (hi - lo);
        return T + ph * (1 - f);
    };
    const size_t n = plan.size();
    // Frames are spread from edge to edge, so with 11 frames they lie 54 pixels apart and frame 5
    // is at x = 340. A single frame is centred, since n - 1 would be zero.
    auto xOf = [&](size_t i) -> double { return L + (n > 1 ? pw * double(i) / double(n - 1) : pw / 2.0); };

    std::ostringstream o;
    o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H << "\" viewBox=\"0 0 " << W
      << " " << H << "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    o << "<text x=\"" << L << "\" y=\"18\" font-size=\"13\" font-weight=\"bold\">" << HtmlEscape(title) << "</text>\n";
    // Phase bands.
    for (size_t i = 0; i < n; ++i) {
        // Each band is centred on its frame and reaches halfway to the neighbours, so the bands
        // meet without gaps. A single frame fills the whole plot.
        const double half = n > 1 ? pw / double(n - 1) / 2 : pw / 2.0;
        // The first and last bands would stick out of the plot by half a spacing and are cut at
        // its edges. With 11 frames, frame 0 covers x from 70 to 97 and frame 1 from 97 to 151.
        const double x0 = std::max<double>(L, xOf(i) - half), x1 = std::min<double>(L + pw, xOf(i) + half);
        o << "<rect x=\"" << x0 << "\" y=\"" << T << "\" width=\"" << (x1 - x0) << "\" height=\"" << ph
          << "\" fill=\"" << PhaseColour(plan[i]) << "\"><title>frame " << i << ": " << PhaseName(plan[i])
          << "</title></rect>\n";
    }
    // SVG paints in document order, so the border comes after the bands, which would otherwise
    // cover its inner half.
    o << "<rect x=\"" << L << "\" y=\"" << T << "\" width=\"" << pw << "\" height=\"" << ph
      << "\" fill=\"none\" stroke=\"#888\"/>\n";
    // Y ticks.
    std::vector<double> ticks;
    // One tick per power of ten. The small tolerance keeps the top tick when repeated
    // multiplication ends a hair above hi.
    if (logScale)
        for (double v = lo; v <= hi * 1.0001; v *= 10) ticks.push_back(v);
    else {
        // Whole-number steps, at least 1 and sized for about six intervals. An axis from 37 to 46
        // gets ceil(9 / 6) = 2, so ticks at 37, 39, 41, 43 and 45.
        const double step = std::max(1.0, std::ceil((hi - lo) / 6));
        for (double v = std::ceil(lo); v <= hi; v += step) ticks.push_back(v);
    }
    for (double v : ticks) {
        const double y = yOf(v);
        o << "<line x1=\"" << L << "\" x2=\"" << L + pw << "\" y1=\"" << y << "\" y2=\"" << y
          << "\" stroke=\"#ccc\" stroke-dasharray=\"2,3\"/>";
        o << "<text x=\"" << L - 6 << "\" y=\"" << y + 4 << "\" text-anchor=\"end\">"
          << (logScale ? ReadableBytes(v) : Fmt("%.0f", v)) << "</text>\n";
    }
    if (anyExact) o << "<text x=\"" << L - 6 << "\" y=\"" << exactY + 4 << "\" text-anchor=\"end\">exact</text>\n";
    o << "<text x=\"14\" y=\"" << T + ph / 2 << "\" transform=\"rotate(-90 14 " << T + ph / 2
      << ")\" text-anchor=\"middle\">" << HtmlEscape(yLabel) << "</text>\n";
    // X ticks.
    const size_t xstep = std::max<size_t>(1, (n + 9) / 10);
    for (size_t i = 0; i < n; i += xstep)
        o << "<text x=\"" << xOf(i) << "\" y=\"" << T + ph + 16 << "\" text-anchor=\"middle\">" << i << "</text>\n";
    o << "<text x=\"" << L + pw / 2 << "\" y=\"" << H - 6 << "\" text-anchor=\"middle\">frame</text>\n";
    // Series.
    for (size_t s = 0; s < series.size(); ++s) {
        const Series& se = series[s];
        std::string path;
        // Values are matched to the plan by index, and any beyond the plan's end are ignored
        // because the x axis has no place for them.
        for (size_t i = 0; i < se.values.size() && i < n; ++i) {
            const double v = se.values[i];
            // A skipped frame leaves no break in the line: the next point is joined straight to
            // the last one drawn. The missing circle is what shows that the frame has no figure.
            if (std::isnan(v) || (logScale && v <= 0 && !std::isinf(v))) continue;
            // The first point that is really plotted, not frame 0 as such, gets the move command;
            // later ones get line commands. Testing for an empty path covers series that start
            // with skipped frames.
            path += (path.empty() ? "M" : " L") + Fmt("%.1f", xOf(i)) + "," + Fmt("%.1f", yOf(v));
        }
        if (!path.empty())
            o << "<path d=\"" << path << "\" fill=\"none\" stroke=\"" << se.colour << "\" stroke-width=\"1.5\"/>\n";
        // The circles follow in a second pass so that they lie on top of the line. They also make
        // a lone point visible, since a path with a single move draws nothing, and their titles
        // give the exact figure on hover.
        for (size_t i = 0; i < se.values.size() && i < n; ++i) {
            const double v = se.values[i];
            if (std::isnan(v) || (logScale && v <= 0)) continue;
            o << "<circle cx=\"" << Fmt("%.1f", xOf(i)) << "\" cy=\"" << Fmt("%.1f", yOf(v)) << "\" r=\"2.5\" fill=\""
              << se.colour << "\"><title>" << HtmlEscape(se.name) << ", frame " << i << ": "
              << (std::isinf(v) ? std::string("exact") : logScale ? Fmt("%.0f bytes", v) : Fmt("%.2f", v))
              << "</title></circle>\n";
        }
        // Legend rows are 16 pixels apart, starting at y = 42. The row is drawn even for a series
        // without a single plotted point.
        const int ly = T + 12 + int(s) * 16;
        o << "<line x1=\"" << L + pw + 12 << "\" x2=\"" << L + pw + 32 << "\" y1=\"" << ly - 4 << "\" y2=\"" << ly - 4
          << "\" stroke=\"" << se.colour << "\" stroke-width=\"2\"/><text x=\"" << L + pw + 38 << "\" y=\"" << ly
          << "\">" << HtmlEscape(se.name) << "</text>\n";
    }
    // The phase legend starts 10 pixels below the next free series row: with two series that is 42
    // + 32 + 10 = 84.
    int ly = T + 12 + int(series.size()) * 16 + 10;
    // The cast relies on the phases being numbered from 0 to kPhaseCount - 1 without gaps.
    // JsonReport counts through them in the same way.
    for (int p = 0; p < kPhaseCount; ++p, ly += 16)
        o << "<rect x=\"" << L + pw + 12 << "\" y=\"" << ly - 10 << "\" width=\"20\" height=\"12\" fill=\""
          << PhaseColour(Phase(p)) << "\" stroke=\"#aaa\"/><text x=\"" << L + pw + 38 << "\" y=\"" << ly << "\">"
          << PhaseName(Phase(p)) << "</text>\n";
    o << "</svg>\n";
    return o.str();
}

using Json = JsonWriter;

// Writes one complete object as a value, so the caller must have written its key first. The zlib
// and record counts of the Summary are not included; JsonReport writes them separately for classic
// runs.
void SummaryJson(Json& j, const Summary& s) {
    j.Open('{');
    j.Key("frames"), j.Int(s.frames);
    j.Key("key_frames"), j.Int(s.keyFrames);
    j.Key("unchanged_frames"), j.Int(s.unchangedFrames);
    j.Key("bytes_total"), j.Int(s.bytes);
    j.Key("bytes_median"), j.Num(s.medianBytes);
    j.Key("bytes_p95"), j.Num(s.p95Bytes);
    j.Key("compression_ratio"), j.Num(s.ratio);
    j.Key("psnr_y"), j.Num(s.fidelity.PsnrY());
    j.Key("psnr_rgb"), j.Num(s.fidelity.PsnrRgb());
    j.Key("exact"), j.Bool(s.fidelity.Exact());
    j.Key("exact_frames"), j.Int(s.exactFrames);
    j.Key("encode_ms_median"), j.Num(s.encodeMs);
    j.Key("decode_ms_median"), j.Num(s.decodeMs);
    j.Close('}');
}

// Classic records of the frames summarised.
void RecordsJson(Json& j, const Summary& s) {
    j.Open('{');
    j.Key("moves"), j.Int(s.moves);
    j.Key("block_scrolls"), j.Int(s.scrollRecords);
    j.Key("refresh_regions"), j.Int(s.refreshRegions);
    j.Close('}');
}

// Shared by the text tables and the HTML page, so both word these counts alike.
std::string RecordsText(const Summary& s) {
    return "records: " + std::to_string(s.moves) + " moves, " + std::to_string(s.scrollRecords) + " block scrolls, " +
           std::to_string(s.refreshRegions) + " refresh regions";
}

} // namespace

// Looks at each input character once, so the ampersands it adds are not escaped again. Calling it
// on text that is already escaped would escape it twice. Apostrophes pass unchanged, so attribute
// values built with it need double quotes.
std::string HtmlEscape(const std::string& s) {
    std::string o;
    for (char c : s) {
        switch (c) {
        case '&': o += "&amp;"; break;
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '"': o += "&quot;"; break;
        default: o += c;
        }
    }
    return o;
}

// Sums counts in one pass and gathers bytes and times in vectors, because medians and percentiles
// need the whole set. Nothing is cached: each table row calls it anew and walks all frames of the
// run. With no matching frame the count stays 0, which callers use to leave the row out.
Summary Summarize(const CodecRun& run, uint32_t width, uint32_t height, uint32_t bits, std::optional<Phase> phase) {
    Summary s;
    std::vector<double> bytes, enc, dec;
    for (const FrameResult& f : run.frames) {
        if (phase && f.phase != *phase) continue;
        ++s.frames;
        // The flags are bools, so adding them counts the frames where they are set.
        s.keyFrames += f.key;
        s.unchangedFrames += f.unchanged;
        s.bytes += f.bytes;
        bytes.push_back(double(f.bytes));
        enc.push_back(f.encodeMs);
        // An unchanged frame records a decode time of 0 because nothing was decoded, and counting
        // it would pull the median down: 0, 0, 4, 5, 6 has the median 4, while the three real
        // times give 5. Encode times and bytes keep these frames.
        if (!f.unchanged) dec.push_back(f.decodeMs);
        // The squared errors are pooled and PSNR is worked out from the sum later. Averaging the
        // PSNR of frames would not do, as a single exact frame is infinite.
        s.fidelity.Merge(f.fidelity);
        s.exactFrames += f.fidelity.Exact();
        s.zlibPixels += f.zlibPixels;
        s.zlibDiffering += f.zlibDiffering;
        s.scrollRecords += f.scrollRecords;
        s.refreshRegions += f.refreshRegions;
        // Moves are counted from the record list itself, while scrolls and refreshes arrive
        // already counted per frame.
        for (const ClassicRecord& rec : f.records) s.moves += rec.type == kCompMove;
    }
    s.medianBytes = Median(bytes);
    s.p95Bytes = Percentile(bytes, 95);
    // Starting with a double keeps the whole product out of 32-bit arithmetic. At 1920 by 1080 and
    // 32 bits a frame is 8,294,400 bytes, so 600 frames come to 4,976,640,000, more than 32 bits
    // hold.
    const double raw = double(width) * height * bits / 8 * s.frames;
    // A selection of nothing but zero-byte frames has no ratio; the 0 stands for that and is
    // printed as a dash. One raw frame of 8,294,400 bytes coded in 82,944 gives 100.
    s.ratio = s.bytes ? raw / double(s.bytes) : 0;
    s.encodeMs = Median(enc);
    s.decodeMs = Median(dec);
    return s;
}

// For each run it prints a title line, the table and, for classic packets, the zlib and record
// lines. The figures come from Summarize, as in the other two reports, so the three agree.
void PrintTables(const DemoResult& r, std::ostream& out) {
    char line[256];
    for (const CodecRun& run : r.runs) {
        // A run that did not take place has no frames to tabulate, so only its state is printed.
        if (!run.available) {
            out << run.codec->name << " (" << run.codec->title << ", type " << run.codec->type
                << "): " << CodecStateText(run.state) << "\n\n";
            continue;
        }
        out << run.codec->name << " (" << run.codec->title << ", type " << run.codec->type << ")"
            << (run.movesWithheld ? ", moves not reported" : "") << ": " << r.width << "x"
            << r.height << ", " << r.bits << " bits per pixel, " << r.plan.size() << " frames, JPEG quality "
            << r.quality << "\n";
        // The column widths here repeat those of the row format below; change the two together or
        // the headings drift from their figures.
        std::snprintf(line, sizeof line, "%-10s %6s %4s %10s %9s %9s %9s %8s %8s %5s %7s %7s\n", "phase", "frames",
                      "key", "bytes", "median", "p95", "ratio", "PSNR Y", "PSNR RGB", "exact", "enc ms", "dec ms");
        out << line;
        for (const auto& phase : TableRows()) {
            const Summary s = Summarize(run, r.width, r.height, r.bits, phase);
            // Leaves out phases that the session did not contain, and the "all" row as well if the
            // run has no frames.
            if (s.frames == 0) continue;
            // The byte count is cast because uint64_t is not unsigned long long on every platform,
            // while %llu demands it. The temporary strings behind c_str() live until the call has
            // returned.
            std::snprintf(line, sizeof line, "%-10s %6u %4u %10llu %9.0f %9.0f %9s %8s %8s %5u %7.2f %7.2f\n",
                          phase ? PhaseName(*phase) : "all", s.frames, s.keyFrames,
                          static_cast<unsigned long long>(s.bytes), s.medianBytes, s.p95Bytes, RatioText(s.ratio).c_str(),
                          PsnrText(s.fidelity.PsnrY()).c_str(), PsnrText(s.fidelity.PsnrRgb()).c_str(), s.exactFrames,
                          s.encodeMs, s.decodeMs);
            out << line;
        }
        const Summary all = Summarize(run, r.width, r.height, r.bits);
        // The number of differing zlib pixels means something only beside the number sent, so the
        // case of none sent is told apart from that of all exact.
        if (run.codec->packet == PacketKind::kClassic) {
            if (all.zlibPixels == 0)
                out << "zlib regions: none sent\n";
            else if (all.zlibDiffering == 0)
                out << "zlib regions: " << all.zlibPixels << " pixels, all decoded exactly\n";
            else
                out << "zlib regions: " << all.zlibPixels << " pixels, " << all.zlibDiffering << " decoded differently\n";
            out << RecordsText(all) << "\n";
        }
        out << "\n";
    }
}

// Builds the page as one string. Pictures and report.json are linked by bare name, so the page has
// to be stored in the same folder as they are.
std::string HtmlReport(const DemoResult& r) {
    std::ostringstream o;
    o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>zsc demo report</title>\n"
         "<style>body{font-family:sans-serif;margin:24px;color:#222;max-width:1200px}"
         "table{border-collapse:collapse;margin:8px 0 20px}td,th{border:1px solid #ccc;padding:3px 8px;"
         "text-align:right}th{background:#f0f0f0}td:first-child,th:first-child{text-align:left}"
         "figure{display:inline-block;margin:8px;vertical-align:top}figure img{max-width:560px;border:1px solid #999;"
         "image-rendering:pixelated}figure img.actual{max-width:none}figcaption{font-size:13px}"
         ".note{color:#666;font-size:13px}"
         ".swatch{display:inline-block;width:12px;height:12px;margin:0 4px 0 10px;border:1px solid #888}</style>"
         "</head><body>\n";
    o << "<h1>zsc demo report</h1>\n<p>Synthetic desktop session: " << r.width << " &times; " << r.height << ", "
      << r.bits << " bits per pixel, " << r.plan.size() << " frames (key frames first and midway; typing, a scrolled "
      << "text area and a dragged window with their moves reported to the encoder; a photo and a small video area). "
      << "JPEG quality " << r.quality << ". The classic codec runs twice: with the moves reported, and without them, "
      << "when it finds scrolls and moves itself.</p>\n";
    o << "<p class=\"note\">Made with " << HtmlEscape(AboutLine()) << ".</p>\n";
    // Every picture opens at full size from its link.
    auto picture = [&o](const std::string& file, const std::string& alt, const std::string& caption, bool actual) {
        o << "<figure><a href=\"" << HtmlEscape(file) << "\"><img src=\"" << HtmlEscape(file) << "\" alt=\""
          << HtmlEscape(alt) << "\"" << (actual ? " class=\"actual\"" : "") << "></a><figcaption>" << caption
          << "</figcaption></figure>\n";
    };
    // Indexes the plan directly, so the plan must not be empty and showcaseFrame must lie within
    // it.
    o << "<h2>Pictures of frame " << r.showcaseFrame << " (" << PhaseName(r.plan[r.showcaseFrame]) << ")</h2>\n";
    o << "<p class=\"note\">Scaled to fit; each opens at full size.</p>\n";
    picture(r.sourceImage, "source", "source", false);
    for (const CodecRun& run : r.runs)
        if (run.available && !run.decodedImage.empty())
            picture(run.decodedImage, run.Label(),
                    "decoded by " + HtmlEscape(run.codec->title) + (run.movesWithheld ? ", moves not reported" : ""),
                    false);
    // The swatches are the key to the map's colours. They are written out here by value, so they
    // have to be kept equal to the colours the maps are painted with.
    for (const CodecRun& run : r.runs)
        if (run.available && !run.regionMapImage.empty())
            picture(run.regionMapImage, "regions",
                    std::string("what the classic codec sent in the difference frames") +
                        (run.movesWithheld ? ", moves not reported" : ", moves reported") +
                        ":<span class=\"swatch\" style=\"background:#2878ff\"></span>zlib"
                        "<span class=\"swatch\" style=\"background:#ff8c1e\"></span>JPEG"
                        "<span class=\"swatch\" style=\"background:#b450dc\"></span>both, in different frames"
                        "<span class=\"swatch\" style=\"background:#14d2c8\"></span>refresh only"
                        "<span class=\"swatch\" style=\"background:#ebd714\"></span>block scrolls only"
                        "<span class=\"swatch\" style=\"background:#28d250\"></span>moved area",
                    false);
    // The source crop decides on the whole section: without it neither the decoded crops nor the
    // difference pictures are shown.
    if (!r.cropSourceImage.empty()) {
        const auto& c = r.textCrop;
        o << "<h2>Text at 1:1</h2>\n<p class=\"note\">The editor's text in frame " << r.showcaseFrame << ", " << c.w
          << " &times; " << c.h << " pixels at (" << c.x << ", " << c.y
          << "), unscaled: the source, what each codec's viewer shows, and where it differs (white: the same pixel; "
             "pale pink to red: a channel off by 1 to 32 levels or more).</p>\n<div>";
        picture(r.cropSourceImage, "source text", "source", true);
        for (const CodecRun& run : r.runs)
            if (run.available && !run.cropImage.empty())
                picture(run.cropImage, run.Label() + " text",
                        HtmlEscape(run.Label()) + ": PSNR Y " + PsnrText(run.cropFidelity.PsnrY()) + ", RGB " +
                            PsnrText(run.cropFidelity.PsnrRgb()),
                        true);
        o << "</div>\n<div>";
        // The differences get a row of their own, in the same run order as the crops above, so the
        // two rows can be compared. Only the crop row starts with the source.
        for (const CodecRun& run : r.runs)
            if (run.available && !run.diffImage.empty())
                picture(run.diffImage, run.Label() + " difference",
                        "difference, " + HtmlEscape(run.Label()) + ": " +
                            std::to_string(run.cropFidelity.differingPixels) + " of " +
                            std::to_string(run.cropFidelity.pixels) + " pixels",
                        true);
        o << "</div>\n";
    }

    o << "<h2>Figures per codec</h2>\n";
    for (const CodecRun& run : r.runs) {
        o << "<h3>" << HtmlEscape(run.codec->title) << " (" << run.codec->name << ", type " << run.codec->type << ")"
          << (run.movesWithheld ? ", moves not reported" : "") << "</h3>\n";
        if (!run.available) {
            o << "<p class=\"note\">Not run: " << CodecStateText(run.state) << ".</p>\n";
            continue;
        }
        // The header cells must stay in the order in which the row loop below writes its figures.
        o << "<table><tr><th>phase</th><th>frames</th><th>key</th><th>bytes</th><th>median</th><th>p95</th>"
             "<th>ratio</th><th>PSNR Y (dB)</th><th>PSNR RGB (dB)</th><th>exact frames</th><th>encode ms</th>"
             "<th>decode ms</th></tr>\n";
        for (const auto& phase : TableRows()) {
            const Summary s = Summarize(run, r.width, r.height, r.bits, phase);
            if (s.frames == 0) continue;
            o << "<tr><td>" << (phase ? PhaseName(*phase) : "<b>all</b>") << "</td><td>" << s.frames << "</td><td>"
              << s.keyFrames << "</td><td>" << s.bytes << "</td><td>" << Fmt("%.0f", s.medianBytes) << "</td><td>"
              << Fmt("%.0f", s.p95Bytes) << "</td><td>" << RatioText(s.ratio) << "</td><td>"
              << PsnrText(s.fidelity.PsnrY()) << "</td><td>" << PsnrText(s.fidelity.PsnrRgb()) << "</td><td>"
              << s.exactFrames << "</td><td>" << Fmt("%.2f", s.encodeMs) << "</td><td>" << Fmt("%.2f", s.decodeMs)
              << "</td></tr>\n";
        }
        o << "</table>\n";
        const Summary all = Summarize(run, r.width, r.height, r.bits);
        // The page leaves this note out when no zlib pixels were sent, where the text tables print
        // "none sent".
        if (run.codec->packet == PacketKind::kClassic && all.zlibPixels)
            o << "<p class=\"note\">zlib regions: " << all.zlibPixels << " pixels, "
              << (all.zlibDiffering ? std::to_string(all.zlibDiffering) + " decoded differently"
                                    : std::string("all decoded exactly"))
              << ".</p>\n";
        if (run.codec->packet == PacketKind::kClassic)
            o << "<p class=\"note\">" << HtmlEscape(RecordsText(all)) << ".</p>\n";
    }
    o << "<p class=\"note\">Bytes per frame as produced by the encoder (an unchanged frame costs 0). Ratio: raw "
         "pixel bytes (width &times; height &times; bits / 8 per frame) over coded bytes. PSNR pools the squared "
         "errors of the frames in the row; Y is BT.601 luma. Times are medians per frame.</p>\n";

    std::vector<Series> bytes, psnr;
    for (size_t i = 0; i < r.runs.size(); ++i) {
        const CodecRun& run = r.runs[i];
        if (!run.available) continue;
        // The colour follows the position among all runs, not among the available ones. If the
        // second run is unavailable, the third still gets the third colour, green.
        Series b{run.Label(), SeriesColour(i), {}}, p{run.Label(), SeriesColour(i), {}};
        for (const FrameResult& f : run.frames) {
            // An unchanged frame becomes a gap, as its size has no place on a log axis. In the
            // PSNR series it keeps its point, and an exact frame's infinity is drawn on the top
            // line.
            b.values.push_back(f.unchanged ? NAN : double(f.bytes));
            p.values.push_back(f.fidelity.PsnrY());
        }
        bytes.push_back(std::move(b));
        psnr.push_back(std::move(p));
    }
    o << "<h2>Per frame</h2>\n"
      << SvgPlot("Bytes per frame", "bytes (log scale)", bytes, r.plan, true)
      << SvgPlot("PSNR per frame (Y)", "dB", psnr, r.plan, false);
    o << "<p class=\"note\">The same figures, frame by frame, are in <a href=\"report.json\">report.json</a>.</p>\n";
    o << "</body></html>\n";
    return o.str();
}

// Writes the same figures as the page, plus every frame and classic record. Inside an object each
// value needs its key written just before it, array entries take none, and each Open needs its
// matching Close on every path, including the early continue for unavailable runs.
std::string JsonReport(const DemoResult& r) {
    Json j;
    j.Open('{');
    j.Key("tool"), j.Str("zsc demo");
    // AboutJson supplies the value for this key, so nothing may be written between the two calls.
    j.Key("about");
    AboutJson(j);
    j.Key("session");
    j.Open('{');
    j.Key("width"), j.Int(r.width);
    j.Key("height"), j.Int(r.height);
    j.Key("bits_per_pixel"), j.Int(r.bits);
    j.Key("frames"), j.Int(r.plan.size());
    j.Key("jpeg_quality"), j.Sint(r.quality);
    j.Key("phases");
    j.Open('[');
    // One entry per planned frame, so the position in the array is the frame index.
    for (Phase p : r.plan) j.Str(PhaseName(p));
    j.Close(']');
    j.Close('}');
    j.Key("images");
    j.Open('{');
    j.Key("frame"), j.Int(r.showcaseFrame);
    j.Key("source"), j.Str(r.sourceImage);
    j.Key("region_map");
    // This key holds a single picture name or null. The maps of the individual runs are under
    // region_maps below.
    if (r.regionMapImage.empty()) j.Null();
    else j.Str(r.regionMapImage);
    j.Key("decoded");
    j.Open('{');
    // The classic codec can appear twice under one name, so the run without reported moves gets a
    // suffix; otherwise the object would have duplicate keys. The comma keeps key and value
    // together under the one condition.
    for (const CodecRun& run : r.runs)
        if (run.available && !run.decodedImage.empty())
            j.Key(std::string(run.codec->name) + (run.movesWithheld ? "-no-moves" : "")), j.Str(run.decodedImage);
    j.Close('}');
    j.Key("region_maps");
    j.Open('{');
    for (const CodecRun& run : r.runs)
        if (run.available && !run.regionMapImage.empty())
            j.Key(std::string(run.codec->name) + (run.movesWithheld ? "-no-moves" : "")), j.Str(run.regionMapImage);
    j.Close('}');
    j.Key("text_crop");
    // This object is written in any case, unlike the page's text section, which depends on the
    // source crop.
    j.Open('{');
    j.Key("left"), j.Int(r.textCrop.x);
    j.Key("top"), j.Int(r.textCrop.y);
    j.Key("width"), j.Int(r.textCrop.w);
    j.Key("height"), j.Int(r.textCrop.h);
    j.Key("source"), j.Str(r.cropSourceImage);
    j.Key("decoded");
    j.Open('{');
    for (const CodecRun& run : r.runs)
        if (run.available && !run.cropImage.empty()) {
            j.Key(std::string(run.codec->name) + (run.movesWithheld ? "-no-moves" : ""));
            j.Open('{');
            j.Key("image"), j.Str(run.cropImage);
            j.Key("difference"), j.Str(run.diffImage);
            j.Key("psnr_y"), j.Num(run.cropFidelity.PsnrY());
            j.Key("psnr_rgb"), j.Num(run.cropFidelity.PsnrRgb());
            j.Key("differing_pixels"), j.Int(run.cropFidelity.differingPixels);
            j.Close('}');
        }
    // Closes decoded, then text_crop, then images.
    j.Close('}');
    j.Close('}');
    j.Close('}');
    j.Key("codecs");
    j.Open('[');
    // Unavailable runs are listed too, with a note in place of figures, so readers should check
    // "available" before looking for a summary.
    for (const CodecRun& run : r.runs) {
        j.Open('{');
        j.Key("name"), j.Str(run.codec->name);
        j.Key("type"), j.Int(run.codec->type);
        j.Key("moves_reported"), j.Bool(!run.movesWithheld);
        j.Key("available"), j.Bool(run.available);
        if (!run.available) {
            j.Key("note"), j.Str(CodecStateText(run.state));
            j.Close('}');
            continue;
        }
        j.Key("summary");
        SummaryJson(j, Summarize(run, r.width, r.height, r.bits));
        j.Key("phases");
        j.Open('{');
        // Phases without frames have no key at all, so a reader must not expect all of them.
        for (int p = 0; p < kPhaseCount; ++p) {
            const Summary s = Summarize(run, r.width, r.height, r.bits, Phase(p));
            if (s.frames == 0) continue;
            j.Key(PhaseName(Phase(p)));
            SummaryJson(j, s);
        }
        j.Close('}');
        if (run.codec->packet == PacketKind::kClassic) {
            const Summary all = Summarize(run, r.width, r.height, r.bits);
            j.Key("zlib_regions");
            j.Open('{');
            j.Key("pixels"), j.Int(all.zlibPixels);
            j.Key("differing_pixels"), j.Int(all.zlibDiffering);
            // Also true when no zlib pixels were sent, as none can differ then; "pixels" tells the
            // two cases apart.
            j.Key("exact"), j.Bool(all.zlibDiffering == 0);
            j.Close('}');
            j.Key("records");
            RecordsJson(j, all);
            j.Key("records_per_phase");
            j.Open('{');
            // Mirrors the phases object above, with the same phases left out, so the two can be
            // joined by phase name.
            for (int p = 0; p < kPhaseCount; ++p) {
                const Summary s = Summarize(run, r.width, r.height, r.bits, Phase(p));
                if (s.frames == 0) continue;
                j.Key(PhaseName(Phase(p)));
                RecordsJson(j, s);
            }
            j.Close('}');
        }
        j.Key("frames");
        j.Open('[');
        for (const FrameResult& f : run.frames) {
            j.Open('{');
            j.Key("index"), j.Int(f.index);
            j.Key("phase"), j.Str(PhaseName(f.phase));
            j.Key("key"), j.Bool(f.key);
            j.Key("unchanged"), j.Bool(f.unchanged);
            j.Key("bytes"), j.Int(f.bytes);
            j.Key("encode_ms"), j.Num(f.encodeMs);
            j.Key("decode_ms"), j.Num(f.decodeMs);
            j.Key("psnr_y"), j.Num(f.fidelity.PsnrY());
            j.Key("psnr_rgb"), j.Num(f.fidelity.PsnrRgb());
            j.Key("exact"), j.Bool(f.fidelity.Exact());
            // These keys exist only for classic packets; frames of other codecs end with "exact".
            if (run.codec->packet == PacketKind::kClassic) {
                j.Key("zlib_pixels"), j.Int(f.zlibPixels);
                j.Key("zlib_differing_pixels"), j.Int(f.zlibDiffering);
                j.Key("block_scrolls"), j.Int(f.scrollRecords);
                j.Key("refresh_regions"), j.Int(f.refreshRegions);
                j.Key("records");
                j.Open('[');
                for (const ClassicRecord& rec : f.records) {
                    j.Open('{');
                    j.Key("type"), j.Str(ClassicTypeName(rec.type));
                    j.Key("left"), j.Sint(rec.left);
                    j.Key("top"), j.Sint(rec.top);
                    j.Key("width"), j.Sint(rec.width);
                    j.Key("height"), j.Sint(rec.height);
                    // Every record has a type and a rectangle; the rest depends on the type. A
                    // move adds its source position, a scroll its block and offset, a region its
                    // depth and payload size. A record that fits none of these keeps the rectangle
                    // alone.
                    if (rec.type == kCompMove) {
                        j.Key("src_left"), j.Sint(rec.srcLeft);
                        j.Key("src_top"), j.Sint(rec.srcTop);
                    } else if (rec.type == kCompScroll) {
                        j.Key("block_col"), j.Int(rec.blockCol);
                        j.Key("block_row"), j.Int(rec.blockRow);
                        j.Key("offset"), j.Sint(rec.scrollOffset);
                    } else if (rec.IsRegion()) {
                        j.Key("bit_count"), j.Int(rec.bitCount);
                        j.Key("payload_bytes"), j.Int(rec.payloadBytes);
                    }
                    j.Close('}');
                }
                j.Close(']');
                // Present only when parsing the frame reported a problem, so the key's absence
                // means that none was recorded.
                if (!f.parseProblem.empty()) j.Key("problem"), j.Str(f.parseProblem);
            }
            j.Close('}');
        }
        j.Close(']');
        j.Close('}');
    }
    j.Close(']');
    j.Close('}');
    // Added after the root object is closed, so that the text ends with a line break.
    j.str() += "\n";
    return j.str();
}

} // namespace zsc
