// Encoding PNG sequences into .zsc streams and decoding them back, as a host drives the codecs.
#include "tools/zsc/transcode.h"

#include "tools/zsc/files.h"
#include "tools/zsc/png_io.h"
#include "tools/zsc/progress.h"
#include "tools/zsc/stream.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace zsc {

std::string FrameFileName(uint32_t index) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "frame_%05u.png", index);
    return buf;
}

Status ReadMoves(const std::string& path, uint32_t frameCount, std::map<uint32_t, Move>* moves) {
    moves->clear();
    std::ifstream in(path);
    if (!in) return Status::Fail(path + ": cannot open");
    std::string line;
    for (uint32_t lineNo = 1; std::getline(in, line); ++lineNo) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream fields(line);
        std::string probe;
        if (!(fields >> probe)) continue;
        fields.clear();
        fields.str(line);
        long long v[7];
        int n = 0;
        while (n < 7 && fields >> v[n]) ++n;
        std::string rest;
        const std::string where = path + ":" + std::to_string(lineNo);
        if (n != 7 || (fields.clear(), fields >> rest))
            return Status::Fail(where + ": expected FRAME LEFT TOP WIDTH HEIGHT SRC_LEFT SRC_TOP");
        if (v[0] < 0 || v[0] >= frameCount)
            return Status::Fail(where + ": frame " + std::to_string(v[0]) + " is not one of the " +
                                std::to_string(frameCount) + " input frames");
        for (int i = 1; i < 7; ++i)
            if (v[i] < -32768 || v[i] > 32767) return Status::Fail(where + ": values must fit in 16 bits");
        if (v[3] <= 0 || v[4] <= 0) return Status::Fail(where + ": width and height must be positive");
        const uint32_t frame = uint32_t(v[0]);
        if (moves->count(frame)) return Status::Fail(where + ": a second move for frame " + std::to_string(frame));
        (*moves)[frame] = Move{int32_t(v[1]), int32_t(v[2]), int32_t(v[3]), int32_t(v[4]), int32_t(v[5]), int32_t(v[6])};
    }
    return {};
}

Status RunEncode(const EncodeOptions& opt, std::ostream& out) {
    const CodecInfo* codec = FindCodec(opt.codec);
    if (!codec) return Status::Fail("--codec " + opt.codec + ": unknown codec (known: " + CodecNames() + ")");
    if (opt.bits && !IsSupportedBits(opt.bits)) return Status::Fail("--bits: 16, 24 or 32");
    if (opt.bits && codec->requiredBits && opt.bits != codec->requiredBits)
        return Status::Fail("--bits " + std::to_string(opt.bits) + ": the " + codec->name + " codec takes " +
                            std::to_string(codec->requiredBits) + "-bit frames");
    if (opt.quality < 10 || opt.quality > 100) return Status::Fail("--quality: 10 to 100");
    std::vector<std::string> inputs;
    Status st = ListPngs(opt.inDir, &inputs);
    if (!st) return st;
    std::map<uint32_t, Move> moves;
    if (!opt.movesFile.empty()) {
        st = ReadMoves(opt.movesFile, uint32_t(inputs.size()), &moves);
        if (!st) return st;
    }
    EncoderSession enc;
    st = enc.Create(*codec);
    if (!st) return st;

    StreamWriter writer;
    Progress progress("encode", uint32_t(inputs.size()));
    Image img;
    uint32_t inputBits = 0, width = 0, height = 0, streamBits = 0, keys = 0;
    uint64_t total = 0, raw = 0;
    std::vector<uint8_t> coded;
    for (uint32_t i = 0; i < inputs.size(); ++i) {
        const std::string where = inputs[i] + " (frame " + std::to_string(i) + ")";
        st = ReadPng(inputs[i], &img);
        if (!st) return Status::Fail(st.message() + " (frame " + std::to_string(i) + ")");
        if (i == 0) inputBits = img.bits;
        // A host's capture keeps one depth; without --bits the frames must agree.
        if (!opt.bits && img.bits != inputBits)
            return Status::Fail(where + ": " + std::to_string(img.bits) + " bits per pixel (" +
                                (img.bits == 32 ? "RGBA" : "RGB") + "), the frames before it have " +
                                std::to_string(inputBits) + "; give --bits to convert them all");
        const uint32_t bits = opt.bits ? opt.bits : codec->requiredBits ? codec->requiredBits : img.bits;
        if (img.bits != bits) img = ConvertDepth(img, bits);
        StreamFrame frame;
        frame.width = img.width;
        frame.height = img.height;
        const bool resized = i > 0 && (img.width != width || img.height != height);
        if (i == 0 || resized) {
            if (i == 0) {
                streamBits = bits;
                StreamHeader h;
                h.codecType = codec->type;
                h.width = img.width;
                h.height = img.height;
                h.bits = bits;
                st = writer.Open(opt.outFile, h);
                if (!st) return st;
            }
            st = enc.Init(img.width, img.height, bits);
            if (!st) return Status::Fail(where + ": " + st.message());
            width = img.width;
            height = img.height;
        }
        const bool key = i == 0 || resized || (opt.keyEvery && i % opt.keyEvery == 0);
        const auto mv = moves.find(i);
        bool unchanged = false;
        st = enc.Encode(img, key, mv != moves.end() ? &mv->second : nullptr, opt.quality, &coded, &unchanged);
        if (!st) return Status::Fail(where + ": " + st.message());
        frame.flags = (key ? uint32_t{kFrameKey} : 0u) | (resized ? uint32_t{kFrameResized} : 0u) |
                      (unchanged ? uint32_t{kFrameUnchanged} : 0u);
        frame.payload = std::move(coded);
        total += frame.payload.size();
        raw += uint64_t{img.width} * img.height * bits / 8;
        keys += key;
        st = writer.Append(frame);
        if (!st) return st;
        coded = std::move(frame.payload);
        progress.Tick(i + 1);
    }
    st = writer.Finish();
    if (!st) return st;
    progress.Finish();
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.1f", total ? double(raw) / double(total) : 0.0);
    out << opt.outFile << ": " << codec->name << ", " << inputs.size() << " frames (" << keys << " key), "
        << streamBits << " bits per pixel, " << total << " bytes, " << ratio << ":1\n";
    return {};
}

Status RunDecode(const DecodeOptions& opt, std::ostream& out) {
    StreamReader reader;
    Status st = reader.Open(opt.inFile);
    if (!st) return st;
    const StreamHeader& h = reader.header();
    const CodecInfo* codec = FindCodecByType(h.codecType);
    if (!codec)
        return Status::Fail(opt.inFile + ": codec type " + std::to_string(h.codecType) + " is not one zsc knows (" +
                            CodecNames() + ")");
    DecoderSession dec;
    st = dec.Create(*codec);
    if (!st) return Status::Fail(opt.inFile + ": " + st.message());
    st = dec.Init(h.width, h.height, h.bits);
    if (!st) return Status::Fail(opt.inFile + ": " + st.message());
    StagedDir dir;
    st = dir.Open(opt.outDir);
    if (!st) return st;
    Progress progress("decode", h.frameCount);
    st = reader.ForEach([&](uint32_t index, const StreamFrame& frame) -> Status {
        const std::string where = opt.inFile + ": frame " + std::to_string(index);
        if (frame.flags & kFrameResized) {
            const Status init = dec.Init(frame.width, frame.height, h.bits);
            if (!init) return Status::Fail(where + ": " + init.message());
        }
        if (!(frame.flags & kFrameUnchanged)) {
            const Status decoded = dec.Decode(frame.payload);
            if (!decoded) return Status::Fail(where + ": " + decoded.message());
        }
        const Status written = WritePng(&dir, FrameFileName(index), dec.picture());
        progress.Tick(index + 1);
        return written;
    });
    if (!st) return st;
    st = dir.Commit();
    if (!st) return st;
    progress.Finish();
    out << opt.outDir << ": " << h.frameCount << " frames decoded (" << codec->name << ", " << h.bits
        << " bits per pixel)\n";
    return {};
}

} // namespace zsc
