// Encoding PNG sequences into .zsc streams and decoding them back, as a host drives the codecs.
#include "tools/zsc/transcode.h"

#include "tools/zsc/about.h"
#include "tools/zsc/files.h"
#include "tools/zsc/json.h"
#include "tools/zsc/png_io.h"
#include "tools/zsc/progress.h"
#include "tools/zsc/stats.h"
#include "tools/zsc/stream.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace zsc {

// The index is padded to five digits so that names sort in frame order: 7 gives frame_00007.png.
// From 100000 on the name grows a digit and that order no longer holds. The longest 32-bit index
// still fits the buffer: 20 characters and the terminator.
std::string FrameFileName(uint32_t index) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "frame_%05u.png", index);
    return buf;
}

// Fills moves with at most one entry per frame, and lines, when given, with the file line each
// came from, so that later errors can point at it. Both maps are cleared first, but a failure part
// way leaves the entries read so far, so callers must not use them unless the status is good.
Status ReadMoves(const std::string& path, uint32_t frameCount, std::map<uint32_t, Move>* moves,
                 std::map<uint32_t, uint32_t>* lines) {
    moves->clear();
    if (lines) lines->clear();
    std::ifstream in(path);
    if (!in) return Status::Fail(path + ": cannot open");
    std::string line;
    for (uint32_t lineNo = 1; std::getline(in, line); ++lineNo) {
        // A # starts a comment anywhere in the line. A line left blank by this is skipped below
        // but still counts in lineNo, so reported numbers match the file.
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream fields(line);
        std::string probe;
        // Reading one word tells a blank line, which is allowed, from a malformed one. If that
        // word ends the line, the stream is left at end of file, and str() does not reset that
        // state: without clear() the number reads below would fail.
        if (!(fields >> probe)) continue;
        fields.clear();
        fields.str(line);
        long long v[7];
        int n = 0;
        while (n < 7 && fields >> v[n]) ++n;
        std::string rest;
        const std::string where = path + ":" + std::to_string(lineNo);
        // Too few numbers, a word that is no number and one too large for long long all stop the
        // count before 7. Anything after the seventh number is caught by rest: "3 0 0 10 10 5 5x"
        // reads seven values and leaves "x".
        if (n != 7 || (fields.clear(), fields >> rest))
            return Status::Fail(where + ": expected FRAME LEFT TOP WIDTH HEIGHT SRC_LEFT SRC_TOP");
        // Compared as long long, before the cast below, so a negative or huge frame number is
        // refused instead of wrapping to a valid one.
        if (v[0] < 0 || v[0] >= frameCount)
            return Status::Fail(where + ": frame " + std::to_string(v[0]) + " is not one of the " +
                                std::to_string(frameCount) + " input frames");
        // Starts at 1 because the frame number has its own bound. Negative positions pass here:
        // the picture's size is not known yet, so CheckMoveInside settles that for each frame.
        for (int i = 1; i < 7; ++i)
            if (v[i] < -32768 || v[i] > 32767) return Status::Fail(where + ": values must fit in 16 bits");
        if (v[3] <= 0 || v[4] <= 0) return Status::Fail(where + ": width and height must be positive");
        const uint32_t frame = uint32_t(v[0]);
        // Encode takes a single move per frame. Without this test a second line would silently
        // replace the first.
        if (moves->count(frame)) return Status::Fail(where + ": a second move for frame " + std::to_string(frame));
        (*moves)[frame] = Move{int32_t(v[1]), int32_t(v[2]), int32_t(v[3]), int32_t(v[4]), int32_t(v[5]), int32_t(v[6])};
        if (lines) (*lines)[frame] = lineNo;
    }
    return {};
}

// Tests both the destination and the source rectangle against the frame's size. When both leave
// the picture, the message names the destination.
Status CheckMoveInside(const Move& m, uint32_t width, uint32_t height, const std::string& where) {
    // The encoder would clip or drop such a move; a capture side never reports one, so the file is wrong.
    auto inside = [&](int64_t left, int64_t top) {
        // Sums are made in 64 bits so that they cannot overflow. Touching the edge is allowed: in
        // a picture 160 wide, left 100 with width 60 passes and left 101 fails.
        return left >= 0 && top >= 0 && left + m.width <= int64_t{width} && top + m.height <= int64_t{height};
    };
    const bool dst = inside(m.left, m.top), src = inside(m.srcLeft, m.srcTop);
    if (dst && src) return {};
    return Status::Fail(where + ": the move's " + (dst ? "source" : "rectangle") + " (" +
                        std::to_string(dst ? m.srcLeft : m.left) + "," + std::to_string(dst ? m.srcTop : m.top) + ") " +
                        std::to_string(m.width) + "x" + std::to_string(m.height) + " leaves the " +
                        std::to_string(width) + "x" + std::to_string(height) + " picture");
}

namespace {

// What the report needs of a frame once its payload has been written.
struct EncodedFrame {
    uint32_t flags = 0;
    uint32_t width = 0, height = 0;
    uint64_t bytes = 0;
    Fidelity fidelity;  // with --psnr
};

// Each word brings its own leading comma, so the result can follow the byte count directly: a key
// frame that is also unchanged gives ", key, unchanged".
std::string FlagsWords(uint32_t flags) {
    std::string s;
    if (flags & kFrameKey) s += ", key";
    if (flags & kFrameResized) s += ", resized";
    if (flags & kFrameUnchanged) s += ", unchanged";
    return s;
}

std::string PsnrWords(const Fidelity& f) {
    return ", PSNR Y " + PsnrText(f.PsnrY()) + (f.Exact() ? "" : " dB") + ", PSNR RGB " + PsnrText(f.PsnrRgb()) +
           (f.Exact() ? "" : " dB");
}

// Writes into the object the caller has open, so the totals and the per-frame entries share the
// same keys.
void FidelityJson(JsonWriter& j, const Fidelity& f) {
    j.Key("psnr_y"), j.Num(f.PsnrY());
    j.Key("psnr_rgb"), j.Num(f.PsnrRgb());
    j.Key("exact"), j.Bool(f.Exact());
}

} // namespace

// Options, codec, input list and moves are checked before the output is opened, so a mistake in
// them leaves no stream behind. The loop then encodes frame by frame, and any error returns before
// writer.Finish().
Status RunEncode(const EncodeOptions& opt, std::ostream& out) {
    const CodecInfo* codec = FindCodec(opt.codec);
    if (!codec) return Status::Usage("--codec " + opt.codec + ": unknown codec (known: " + CodecNames() + ")");
    if (opt.bits && !IsSupportedBits(opt.bits)) return Status::Usage("--bits: 16, 24 or 32");
    // Zero on either side means no constraint: opt.bits was not given, or the codec does not
    // demand a depth.
    if (opt.bits && codec->requiredBits && opt.bits != codec->requiredBits)
        return Status::Usage("--bits " + std::to_string(opt.bits) + ": the " + codec->name + " codec takes " +
                             std::to_string(codec->requiredBits) + "-bit frames");
    if (opt.quality < 10 || opt.quality > 100) return Status::Usage("--quality: 10 to 100");
    // The report and the stream's bytes would otherwise be mixed in one output.
    if (opt.json && IsStdio(opt.outFile))
        return Status::Usage("--json and --out - both want standard output: name a stream file");
    const CodecState state = ProbeCodec(*codec);
    if (state != CodecState::kAvailable) return Status::Fail(UnavailableMessage(*codec, state));
    std::vector<std::string> inputs;
    Status st = ListPngs(opt.inDir, &inputs);
    if (!st) return st;
    std::map<uint32_t, Move> moves;
    std::map<uint32_t, uint32_t> moveLines;
    if (!opt.movesFile.empty()) {
        st = ReadMoves(opt.movesFile, uint32_t(inputs.size()), &moves, &moveLines);
        if (!st) return st;
    }
    EncoderSession enc;
    st = enc.Create(*codec);
    if (!st) return st;
    DecoderSession dec;  // with --psnr: the viewer's side
    if (opt.psnr) {
        st = dec.Create(*codec);
        if (!st) return st;
    }

    // Hosts capture 32-bit pixels: that is the default whatever the PNG holds (RGB, RGBA, grey, palette).
    const uint32_t bits = opt.bits ? opt.bits : codec->requiredBits ? codec->requiredBits : 32;
    StreamWriter writer;
    Progress progress("encode", uint32_t(inputs.size()));
    Image img;
    uint32_t width = 0, height = 0, keys = 0, unchangedFrames = 0;
    uint64_t total = 0, raw = 0;
    Fidelity fidelity;
    std::vector<EncodedFrame> perFrame;
    std::vector<uint8_t> coded;
    for (uint32_t i = 0; i < inputs.size(); ++i) {
        const std::string where = inputs[i] + " (frame " + std::to_string(i) + ")";
        st = ReadPng(inputs[i], &img);
        if (!st) return Status::Fail(st.message() + " (frame " + std::to_string(i) + ")");
        // The sessions are initialised for one depth, so each picture is brought to it first. PSNR
        // is then measured against the converted picture and does not count what the conversion
        // lost.
        if (img.bits != bits) img = ConvertDepth(img, bits);
        StreamFrame frame;
        frame.width = img.width;
        frame.height = img.height;
        // Frame 0 has no earlier size to differ from. Without i > 0 it would be compared with 0x0
        // and flagged as resized.
        const bool resized = i > 0 && (img.width != width || img.height != height);
        if (i == 0 || resized) {
            // The stream is opened here because its header needs the first picture's size. Later
            // sizes travel with their frames, marked by kFrameResized.
            if (i == 0) {
                StreamHeader h;
                h.codecType = codec->type;
                h.width = img.width;
                h.height = img.height;
                h.bits = bits;
                st = writer.Open(opt.outFile, h, uint32_t(inputs.size()));
                if (!st) return st;
            }
            st = enc.Init(img.width, img.height, bits);
            if (!st) return Status::Fail(where + ": " + st.message());
            if (opt.psnr) {
                st = dec.Init(img.width, img.height, bits);
                if (!st) return Status::Fail(where + ": " + st.message());
            }
            width = img.width;
            height = img.height;
        }
        // A new size always forces a key frame. keyEvery 0 means no periodic ones, and testing it
        // first avoids a division by zero. The schedule counts from frame 0: with 30, a resize at
        // frame 31 adds a key there and the next still comes at 60.
        const bool key = i == 0 || resized || (opt.keyEvery && i % opt.keyEvery == 0);
        const auto mv = moves.find(i);
        // Runs after width and height are updated, so a move on a resized frame is checked against
        // the new size.
        if (mv != moves.end()) {
            st = CheckMoveInside(mv->second, width, height,
                                 opt.movesFile + ":" + std::to_string(moveLines[i]) + ": frame " + std::to_string(i));
            if (!st) return st;
        }
        bool unchanged = false;
        st = enc.Encode(img, key, mv != moves.end() ? &mv->second : nullptr, opt.quality, &coded, &unchanged);
        if (!st) return Status::Fail(where + ": " + st.message());
        frame.flags = (key ? uint32_t{kFrameKey} : 0u) | (resized ? uint32_t{kFrameResized} : 0u) |
                      (unchanged ? uint32_t{kFrameUnchanged} : 0u);
        frame.payload = std::move(coded);
        EncodedFrame done;
        done.flags = frame.flags;
        done.width = img.width;
        done.height = img.height;
        done.bytes = frame.payload.size();
        if (opt.psnr) {
            // An unchanged frame is not decoded, just as in RunDecode: the decoder keeps its last
            // picture, and the comparison below uses that.
            if (!unchanged) {
                st = dec.Decode(frame.payload);
                if (!st) return Status::Fail(where + ": " + st.message());
            }
            done.fidelity.Add(img, dec.picture());
            fidelity.Merge(done.fidelity);
        }
        total += frame.payload.size();
        // Widening the first factor keeps the whole product in 64 bits: 16384 x 16384 x 32 is
        // 2^33, too large for 32.
        raw += uint64_t{img.width} * img.height * bits / 8;
        keys += key;
        unchangedFrames += unchanged;
        st = writer.Append(frame);
        if (!st) return st;
        // Hands the buffer back so that the next Encode can reuse its memory. Sizes must be taken
        // from frame.payload before this.
        coded = std::move(frame.payload);
        if (opt.perFrame) perFrame.push_back(done);
        progress.Tick(i + 1);
    }
    st = writer.Finish();
    if (!st) return st;
    progress.Finish();
    // Guards against dividing by zero when no payload bytes were produced. Example: 8,294,400 raw
    // bytes in 414,720 coded ones give 20.
    const double ratio = total ? double(raw) / double(total) : 0.0;
    if (opt.json) {
        JsonWriter j;
        j.Open('{');
        j.Key("file"), j.Str(opt.outFile);
        j.Key("codec"), j.Str(codec->name);
        j.Key("type"), j.Int(codec->type);
        j.Key("bits_per_pixel"), j.Int(bits);
        j.Key("frames"), j.Int(inputs.size());
        j.Key("key_frames"), j.Int(keys);
        j.Key("unchanged_frames"), j.Int(unchangedFrames);
        j.Key("bytes"), j.Int(total);
        j.Key("raw_bytes"), j.Int(raw);
        j.Key("compression_ratio"), j.Num(ratio);
        if (opt.psnr) FidelityJson(j, fidelity);
        if (opt.perFrame) {
            j.Key("per_frame");
            j.Open('[');
            // One entry was added per input, in order, so the same index serves perFrame and
            // inputs.
            for (size_t i = 0; i < perFrame.size(); ++i) {
                const EncodedFrame& f = perFrame[i];
                j.Open('{');
                j.Key("index"), j.Int(i);
                j.Key("input"), j.Str(inputs[i]);
                j.Key("key"), j.Bool(f.flags & kFrameKey);
                j.Key("unchanged"), j.Bool(f.flags & kFrameUnchanged);
                j.Key("resized"), j.Bool(f.flags & kFrameResized);
                j.Key("width"), j.Int(f.width);
                j.Key("height"), j.Int(f.height);
                j.Key("bytes"), j.Int(f.bytes);
                if (opt.psnr) FidelityJson(j, f.fidelity);
                j.Close('}');
            }
            j.Close(']');
        }
        j.Key("about");
        AboutJson(j);
        j.Close('}');
        out << j.str() << "\n";
        return {};
    }
    // The list is empty unless opt.perFrame was set, so no further test is needed.
    for (size_t i = 0; i < perFrame.size(); ++i) {
        const EncodedFrame& f = perFrame[i];
        out << "frame " << i << ": " << f.bytes << " bytes" << FlagsWords(f.flags);
        if (f.flags & kFrameResized) out << ", " << f.width << "x" << f.height;
        if (opt.psnr) out << PsnrWords(f.fidelity);
        out << "\n";
    }
    char ratioText[32];
    std::snprintf(ratioText, sizeof ratioText, "%.1f", ratio);
    out << writer.shownAs() << ": " << codec->name << ", " << inputs.size() << " frames (" << keys << " key), " << bits
        << " bits per pixel, " << total << " bytes, " << ratioText << ":1";
    if (opt.psnr) out << PsnrWords(fidelity);
    out << "\n";
    return {};
}

// The stream's header chooses the codec and the first size. Both are tried before the output
// folder is opened, so an unusable stream fails without touching it.
Status RunDecode(const DecodeOptions& opt, std::ostream& out) {
    const std::string shown = IsStdio(opt.inFile) ? "standard input" : opt.inFile;
    StreamReader reader;
    Status st = reader.Open(opt.inFile);
    if (!st) return st;
    const StreamHeader& h = reader.header();
    const CodecInfo* codec = FindCodecByType(h.codecType);
    if (!codec)
        return Status::Fail(shown + ": codec type " + std::to_string(h.codecType) + " is not one zsc knows (" +
                            CodecNames() + ")");
    DecoderSession dec;
    st = dec.Create(*codec);
    if (!st) return Status::Fail(shown + ": " + st.message());
    st = dec.Init(h.width, h.height, h.bits);
    if (!st) return Status::Fail(shown + ": " + st.message());
    // Frames of two sessions in one folder would be encoded as one by a later encode --in.
    StagedDir dir;
    st = dir.Open(opt.outDir, opt.overwrite ? ExistingPngs::kReplace : ExistingPngs::kRefuse);
    if (!st) return st;
    Progress progress("decode", h.frameCount);
    st = reader.ForEach([&](uint32_t index, const StreamFrame& frame) -> Status {
        const std::string where = shown + ": frame " + std::to_string(index);
        // Must come before Decode: the payload was coded for the new size. The depth stays that of
        // the header for the whole stream.
        if (frame.flags & kFrameResized) {
            const Status init = dec.Init(frame.width, frame.height, h.bits);
            if (!init) return Status::Fail(where + ": " + init.message());
        }
        // For an unchanged frame the previous picture is written again under the new index, so the
        // numbering has no gaps.
        if (!(frame.flags & kFrameUnchanged)) {
            const Status decoded = dec.Decode(frame.payload);
            if (!decoded) return Status::Fail(where + ": " + decoded.message());
        }
        const Status written = WritePng(&dir, FrameFileName(index), dec.picture());
        progress.Tick(index + 1);
        return written;
    });
    if (!st) return st;
    // Reached only if ForEach reported success; an earlier error returns without committing the
    // staged files. The summary waits for the commit too.
    st = dir.Commit();
    if (!st) return st;
    progress.Finish();
    out << opt.outDir << ": " << h.frameCount << " frames decoded (" << codec->name << ", " << h.bits
        << " bits per pixel)\n";
    return {};
}

} // namespace zsc
