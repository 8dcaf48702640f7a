// The demo: generate the session, run it through each codec the build has, measure, and write the report folder.
#include "tools/zsc/demo.h"

#include "tools/zsc/about.h"
#include "tools/zsc/files.h"
#include "tools/zsc/png_io.h"
#include "tools/zsc/progress.h"
#include "tools/zsc/report.h"
#include "tools/zsc/run_results.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace zsc {
namespace {

// The steady clock never steps back, so a change of the system time during a run cannot spoil a
// measurement.
double MsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The result of Write is not looked at here: OutFile keeps its first error, and Close returns it.
Status WriteText(StagedDir* dir, const std::string& name, const std::string& text) {
    OutFile f;
    Status st = dir->Create(name, &f);
    if (!st) return st;
    f.Write(text.data(), text.size());
    return f.Close();
}

// Per-pixel class of what the classic codec sent: 1 zlib, 2 JPEG, 4 moved,
// 8 block scroll, 16 refresh (a zlib region over unchanged pixels; refresh[i]
// tells for records[i]).
void MarkRecords(std::vector<uint8_t>* map, uint32_t width, uint32_t height, const std::vector<ClassicRecord>& records,
                 const std::vector<bool>& refresh) {
    for (size_t i = 0; i < records.size(); ++i) {
        const ClassicRecord& r = records[i];
        uint8_t bit = 0;
        // Held in 64 bits so that left + w cannot overflow. A scroll record names a block of 32 by
        // 32 pixels: blockCol 3 covers columns 96 to 127.
        int64_t left = r.left, top = r.top, w = r.width, h = r.height;
        if (r.type == kCompZlib) bit = refresh[i] ? 16 : 1;
        else if (r.type == kCompJpeg) bit = 2;
        else if (r.type == kCompMove) bit = 4;
        else if (r.type == kCompScroll) bit = 8, left = 32 * int64_t{r.blockCol}, top = 32 * int64_t{r.blockRow}, w = h = 32;
        // A record of another type leaves no mark.
        if (!bit) continue;
        // Clips the region to the map, which has no room for pixels outside the picture: left -10
        // with width 30 marks columns 0 to 19. A region wholly outside, or with no area, leaves
        // the loops below empty.
        const int64_t x0 = std::max<int64_t>(left, 0), y0 = std::max<int64_t>(top, 0);
        const int64_t x1 = std::min<int64_t>(left + w, width);
        const int64_t y1 = std::min<int64_t>(top + h, height);
        // Bits are added, not replaced, so the map gathers the whole session: a pixel sent as zlib
        // in one frame and as JPEG in another ends as 3.
        for (int64_t y = y0; y < y1; ++y)
            for (int64_t x = x0; x < x1; ++x) (*map)[size_t(y) * width + size_t(x)] |= bit;
    }
}

// The source dimmed, with zlib and JPEG regions, block scrolls and refresh
// regions tinted and moved areas outlined.
Image RegionMap(const Image& source, const std::vector<uint8_t>& map) {
    // The map needs one entry per source pixel, row by row without padding, as MarkRecords fills
    // it.
    Image out;
    out.Reset(source.width, source.height, 24);
    const uint32_t w = source.width, h = source.height;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = out.Row(y);
        for (uint32_t x = 0; x < w; ++x) {
            const Rgb c = PixelAt(source, x, y);
            const int grey = (c.r * 3 + c.g * 6 + c.b) / 10;
            // The weights above add up to 10, so grey stays within 0 to 255 and the dimmed value
            // within 40 to 125. That leaves the tints room to stand out.
            int r = 40 + grey / 3, g = 40 + grey / 3, b = 40 + grey / 3;
            const uint8_t m = map[size_t(y) * w + x];
            const bool zl = m & 1, jp = m & 2;
            // Tints are chosen by rank: zlib and JPEG first (with a colour of their own where both
            // occurred), then refresh, then block scroll. A pixel with several bits shows only the
            // highest.
            if (zl || jp) {
                const int tr = zl && jp ? 180 : zl ? 40 : 255, tg = zl && jp ? 80 : zl ? 120 : 140,
                          tb = zl && jp ? 220 : zl ? 255 : 30;
                // One part picture to two parts tint. A white source pixel, dimmed to 125, becomes
                // 68, 121, 211 in red, green and blue under zlib alone.
                r = (r + tr * 2) / 3, g = (g + tg * 2) / 3, b = (b + tb * 2) / 3;
            } else if (m & 16) {  // refreshed, and never sent otherwise
                r = (r + 20 * 2) / 3, g = (g + 210 * 2) / 3, b = (b + 200 * 2) / 3;
            } else if (m & 8) {  // block scrolls alone
                r = (r + 235 * 2) / 3, g = (g + 215 * 2) / 3, b = (b + 20 * 2) / 3;
            }
            // Outline of moved areas: a moved pixel next to one that was not.
            if (m & 4) {
                // The border tests must stay ahead of the neighbour tests: they end the expression
                // before a read could leave the map.
                const bool edge = x == 0 || y == 0 || x + 1 == w || y + 1 == h || !(map[size_t(y) * w + x - 1] & 4) ||
                                  !(map[size_t(y) * w + x + 1] & 4) || !(map[size_t(y - 1) * w + x] & 4) ||
                                  !(map[size_t(y + 1) * w + x] & 4);
                // The outline replaces whatever tint the pixel got above; moved pixels inside the
                // area keep theirs.
                if (edge) r = 40, g = 210, b = 80;
            }
            uint8_t* p = row + size_t(x) * 3;
            // Rows are stored blue, green, red.
            p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r);
        }
    }
    return out;
}

// The result has the full size of the area even where the area reaches past the picture; only the
// part inside is copied. From a 1920 wide picture, an area at x 1800 with width 480 copies 120
// pixels a row. The inner min keeps the unsigned subtraction from wrapping when the area starts
// beyond the right edge.
Image Crop(const Image& img, const SyntheticDesktop::Area& a) {
    Image out;
    out.Reset(a.w, a.h, img.bits);
    const uint32_t bytes = img.bits / 8;
    for (uint32_t y = 0; y < a.h && a.y + y < img.height; ++y)
        std::memcpy(out.Row(y), img.Row(a.y + y) + size_t(a.x) * bytes,
                    size_t(std::min(a.w, img.width - std::min(a.x, img.width))) * bytes);
    return out;
}

// White where the decoded pixel is the source's; pale pink to red as the largest channel difference grows
// (full red from 32 levels), so that small losses around glyphs stay visible.
Image DifferencePicture(const Image& source, const Image& decoded) {
    Image out;
    out.Reset(source.width, source.height, 24);
    for (uint32_t y = 0; y < source.height; ++y) {
        uint8_t* row = out.Row(y);
        for (uint32_t x = 0; x < source.width; ++x) {
            const Rgb a = PixelAt(source, x, y);
            // Where the decoded picture is smaller than the source, the missing pixels count as
            // black.
            const Rgb b = y < decoded.height && x < decoded.width ? PixelAt(decoded, x, y) : Rgb{0, 0, 0};
            const int d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
            // A difference of 1 gives 194, 16 gives 100, and 32 or more gives 0. The jump from 255
            // to 194 makes even a loss of one level visible.
            const uint8_t fade = d == 0 ? 255 : uint8_t(std::max(0, 200 - 200 * std::min(d, 32) / 32));
            uint8_t* p = row + size_t(x) * 3;
            p[0] = fade, p[1] = fade, p[2] = 255;
        }
    }
    return out;
}

// True when the rectangle shows the same pixels in both pictures.
bool SamePixels(const Image& a, const Image& b, int64_t left, int64_t top, int64_t width, int64_t height) {
    // An empty rectangle, one that leaves the picture, or pictures of different size count as not
    // the same. These checks also come before the narrowing to int below.
    if (a.width != b.width || a.height != b.height || left < 0 || top < 0 || width <= 0 || height <= 0 ||
        left + width > a.width || top + height > a.height)
        return false;
    return DifferingPixels(a, b, int(left), int(top), int(width), int(height)) == 0;
}

// Runs the session through a fresh encoder and decoder and appends one FrameResult per frame to
// run->frames. The frame numbered showcase is handed out as source and as decoded. regionMap
// gathers marks over the run and may be null; otherwise it must hold width * height entries. The
// first failure ends the run.
Status RunCodec(const CodecInfo& codec, SyntheticDesktop& gen, const DemoOptions& opt, uint32_t showcase,
                CodecRun* run, Image* showcaseSource, Image* showcaseDecoded, std::vector<uint8_t>* regionMap) {
    EncoderSession enc;
    DecoderSession dec;
    Status st = enc.Create(codec);
    if (st) st = dec.Create(codec);
    if (st) st = enc.Init(opt.width, opt.height, 32);
    if (st) st = dec.Init(opt.width, opt.height, 32);
    if (!st) return st;
    // All runs share one generator, so each has to start it again to see the session from its
    // first frame.
    gen.Rewind();
    Image frame;
    SynthFrame info;
    std::vector<uint8_t> coded;
    Progress progress("demo " + run->Label(), gen.frameCount());
    Image previous;
    for (uint32_t i = 0; gen.Next(&frame, &info); ++i) {
        FrameResult fr;
        fr.index = i;
        fr.phase = info.phase;
        fr.key = info.key;
        bool unchanged = false;
        auto t0 = std::chrono::steady_clock::now();
        // With moves withheld the encoder gets a null move, as for a frame that has none.
        const bool reported = info.hasMove && !run->movesWithheld;
        st = enc.Encode(frame, info.key, reported ? &info.move : nullptr, opt.quality, &coded, &unchanged);
        fr.encodeMs = MsSince(t0);
        if (!st) return Status::Fail("demo frame " + std::to_string(i) + ": " + st.message());
        fr.unchanged = unchanged;
        fr.bytes = coded.size();
        // With nothing sent there is nothing to decode: the decoder's picture stays as it was, and
        // the fidelity below compares that picture with the new frame.
        if (!unchanged) {
            t0 = std::chrono::steady_clock::now();
            st = dec.Decode(coded);
            fr.decodeMs = MsSince(t0);
            if (!st) return Status::Fail("demo frame " + std::to_string(i) + ": " + st.message());
        }
        fr.fidelity.Add(frame, dec.picture());
        if (codec.packet == PacketKind::kClassic && !coded.empty()) {
            ClassicFrame cf = ParseClassicFrame(coded.data(), coded.size());
            std::vector<bool> refresh(cf.records.size(), false);
            for (size_t k = 0; k < cf.records.size(); ++k) {
                const ClassicRecord& r = cf.records[k];
                if (r.type == kCompZlib) {
                    // Negative sizes are raised to 0 before the unsigned conversion, which would
                    // turn them into huge counts.
                    fr.zlibPixels += uint64_t(std::max<int>(r.width, 0)) * uint64_t(std::max<int>(r.height, 0));
                    // Pixels in the zlib region that still differ from the source after decoding.
                    fr.zlibDiffering += DifferingPixels(frame, dec.picture(), r.left, r.top, r.width, r.height);
                    // A refresh is judged source against source: the region was sent although the
                    // frame before showed the same pixels there. Key frames are not counted.
                    refresh[k] = !info.key && SamePixels(frame, previous, r.left, r.top, r.width, r.height);
                    fr.refreshRegions += refresh[k];
                }
                fr.scrollRecords += r.type == kCompScroll;
            }
            // Has to run before the records are moved into the result below. Key frames stay out
            // of the map.
            if (!info.key && regionMap) MarkRecords(regionMap, opt.width, opt.height, cf.records, refresh);
            fr.records = std::move(cf.records);
            fr.parseProblem = std::move(cf.problem);
        }
        if (i == showcase) {
            *showcaseSource = frame;
            *showcaseDecoded = dec.picture();
        }
        run->frames.push_back(std::move(fr));
        // Replaced only at the end, since the refresh test above needs the frame before this one.
        previous = frame;
        progress.Tick(i + 1);
    }
    return {};
}

} // namespace

// Splits at the first x or X: "1920x1080" gives 1920 and 1080, while "x100" and "100x" fail. In
// "1x2x3" the second part is "2x3", which is no number. *width may already be set when the height
// fails.
bool ParseSize(const std::string& text, uint32_t* width, uint32_t* height) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
    auto number = [](const std::string& s, uint32_t* v) {
        // Digits only, so signs and spaces are refused, and at most six of them, so the value fits
        // 32 bits. Zero passes here; RunDemo checks the range.
        if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        *v = uint32_t(std::strtoul(s.c_str(), nullptr, 10));
        return true;
    };
    return number(text.substr(0, x), width) && number(text.substr(x + 1), height);
}

// Options and codecs are checked before any folder is made. The output is then staged, and an
// early return lets the StagedDir destructor drop it.
Status RunDemo(const DemoOptions& opt, std::ostream& out) {
    if (opt.width < SyntheticDesktop::kMinWidth || opt.height < SyntheticDesktop::kMinHeight || opt.width > 7680 ||
        opt.height > 4320)
        return Status::Usage("--size " + std::to_string(opt.width) + "x" + std::to_string(opt.height) +
                            ": the demo takes 160x100 to 7680x4320");
    if (opt.frames < 1 || opt.frames > 10000) return Status::Usage("--frames: 1 to 10000");
    if (opt.quality < 10 || opt.quality > 100) return Status::Usage("--quality: 10 to 100");

    DemoResult result;
    result.width = opt.width;
    result.height = opt.height;
    result.quality = opt.quality;
    std::vector<const CodecInfo*> wanted;
    if (opt.codecs.empty()) {
        for (const CodecInfo& c : Codecs()) wanted.push_back(&c);
    } else {
        for (const std::string& name : opt.codecs) {
            const CodecInfo* c = FindCodec(name);
            if (!c) return Status::Usage("--codec " + name + ": unknown codec (known: " + CodecNames() + ")");
            // Named on purpose: a family this build lacks is an error, not a note.
            const CodecState state = ProbeCodec(*c);
            if (state != CodecState::kAvailable) return Status::Fail("--codec " + name + ": " + UnavailableMessage(*c, state));
            // A family named twice runs once.
            if (std::find(wanted.begin(), wanted.end(), c) == wanted.end()) wanted.push_back(c);
        }
    }
    bool any = false;
    for (const CodecInfo* c : wanted) {
        CodecRun run;
        run.codec = c;
        run.state = ProbeCodec(*c);
        run.available = run.state == CodecState::kAvailable;
        any |= run.available;
        result.runs.push_back(run);
        // The classic codec once more without the moves, to show what its own
        // detection of scrolls and moves recovers.
        if (run.available && c->packet == PacketKind::kClassic) {
            // The same entry is pushed a second time with only this flag changed, right behind the
            // run with moves.
            run.movesWithheld = true;
            result.runs.push_back(run);
        }
    }
    // Reached with no codec named; a named family that is unavailable has already returned above.
    if (!any) return Status::Fail("no codec family is in this build of the library (known: " + CodecNames() + ")");

    SyntheticDesktop gen(opt.width, opt.height, opt.frames);
    result.plan = gen.plan();
    // Index of the last frame: 59 for 60 frames.
    result.showcaseFrame = opt.frames - 1;
    StagedDir dir;
    Status st = dir.Open(opt.outDir);
    if (!st) return st;

    Image source, decoded;
    std::vector<uint8_t> regionMap;
    result.textCrop = gen.TextCrop(480, 240);
    for (CodecRun& run : result.runs) {
        if (!run.available) continue;
        const bool classic = run.codec->packet == PacketKind::kClassic;
        // Cleared for each classic run, so that marks of the run with moves do not show in the map
        // of the one without.
        if (classic) regionMap.assign(size_t(opt.width) * opt.height, 0);
        st = RunCodec(*run.codec, gen, opt, result.showcaseFrame, &run, &source, &decoded, classic ? &regionMap : nullptr);
        if (!st) return st;
        // Keeps the files of the two classic runs apart.
        const std::string suffix = run.movesWithheld ? "-no-moves" : "";
        run.decodedImage = "decoded-" + std::string(run.codec->name) + suffix + ".png";
        st = WritePng(&dir, run.decodedImage, decoded);
        if (!st) return st;
        const Image sourceCrop = Crop(source, result.textCrop), decodedCrop = Crop(decoded, result.textCrop);
        run.cropFidelity.Add(sourceCrop, decodedCrop);
        run.cropImage = "text-" + std::string(run.codec->name) + suffix + ".png";
        run.diffImage = "text-diff-" + std::string(run.codec->name) + suffix + ".png";
        st = WritePng(&dir, run.cropImage, decodedCrop);
        if (st) st = WritePng(&dir, run.diffImage, DifferencePicture(sourceCrop, decodedCrop));
        if (!st) return st;
        if (classic) {
            run.regionMapImage = "regions-classic" + suffix + ".png";
            // The result as a whole points to the map of the run with moves.
            if (!run.movesWithheld) result.regionMapImage = run.regionMapImage;
            st = WritePng(&dir, run.regionMapImage, RegionMap(source, regionMap));
            if (!st) return st;
        }
    }
    // The source picture is the one the last run left; at least one run took place, as checked
    // above.
    result.sourceImage = "source.png";
    result.cropSourceImage = "text-source.png";
    st = WritePng(&dir, result.sourceImage, source);
    if (st) st = WritePng(&dir, result.cropSourceImage, Crop(source, result.textCrop));
    // The reports come after the loop, which fills in the figures and image names of the runs.
    if (st) st = WriteText(&dir, "report.html", HtmlReport(result));
    if (st) st = WriteText(&dir, "report.json", JsonReport(result));
    // Only now does the output appear under its final name; the tables are printed once that has
    // succeeded.
    if (st) st = dir.Commit();
    if (!st) return st;
    out << AboutLine() << "\n\n";
    PrintTables(result, out);
    out << "report: " << opt.outDir << "/report.html (figures in report.json)\n";
    return {};
}

} // namespace zsc
