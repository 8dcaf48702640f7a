// Frame parsers and the inspect listing; each reads only inside the bytes it is given.
#include "tools/zsc/frame_listing.h"

#include "tools/zsc/codecs.h"
#include "tools/zsc/json.h"
#include "tools/zsc/stream.h"

#include <cstdio>

namespace zsc {
namespace {

// Little-endian reader over a bounded buffer.
class Cursor {
public:
    // Reads are not bounds-checked and move the position forward, so a caller must compare left()
    // with the bytes it is about to take. The buffer is borrowed and must outlive the cursor.
    Cursor(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    size_t pos() const { return m_pos; }
    size_t left() const { return m_size - m_pos; }
    uint8_t U8() { return m_data[m_pos++]; }
    // Low byte first: bytes 34 12 give 0x1234. Callers cast the result to int16_t for coordinates,
    // so FF FF becomes -1.
    uint16_t U16() {
        const uint16_t v = static_cast<uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
        m_pos += 2;
        return v;
    }
    uint32_t U32() {
        uint32_t v = 0;
        // Each byte is widened to uint32_t before the shift; as a plain int, a top byte of 0x80 or
        // more would be shifted into the sign bit.
        for (int i = 0; i < 4; ++i) v |= uint32_t{m_data[m_pos + i]} << (8 * i);
        m_pos += 4;
        return v;
    }
    void Skip(size_t n) { m_pos += n; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

std::string Hex8(uint8_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", v);
    return buf;
}

// Both counts include the type byte. Callers have already consumed it, so they pass left() + 1.
std::string CutShort(const char* what, size_t offset, uint32_t need, size_t left) {
    return std::string(what) + " at offset " + std::to_string(offset) + " needs " + std::to_string(need) +
           " bytes, " + std::to_string(left) + " remain";
}

} // namespace

std::string ClassicTypeName(uint8_t type) {
    switch (type) {
    case kCompZlib: return "zlib";
    case kCompJpeg: return "jpeg";
    case kCompMove: return "move";
    case kCompScroll: return "scroll";
    default: return "type " + Hex8(type);
    }
}

// Walks the frame record by record; the type byte decides the layout and thus where the next
// record starts. Nothing marks record boundaries, so after a record that does not fit there is no
// way to resume: parsing stops, the complete records before it are kept and `problem` says why. An
// empty frame gives no records and no problem.
ClassicFrame ParseClassicFrame(const uint8_t* data, size_t size) {
    ClassicFrame frame;
    Cursor c(data, size);
    while (c.left() > 0) {
        ClassicRecord r;
        r.offset = static_cast<uint32_t>(c.pos());
        r.type = c.U8();
        if (r.type == kCompMove) {
            // The type byte is already read, hence the minus one: a move is 1 + 6 * 2 = 13 bytes,
            // of which 12 must still be there. This check covers the six reads below.
            if (c.left() < kMoveRecordBytes - 1) {
                frame.problem = CutShort("move record", r.offset, kMoveRecordBytes, c.left() + 1);
                break;
            }
            r.left = static_cast<int16_t>(c.U16());
            r.top = static_cast<int16_t>(c.U16());
            r.width = static_cast<int16_t>(c.U16());
            r.height = static_cast<int16_t>(c.U16());
            r.srcLeft = static_cast<int16_t>(c.U16());
            r.srcTop = static_cast<int16_t>(c.U16());
        } else if (r.type == kCompScroll) {
            // 1 type byte, 2 block bytes and a 4-byte offset make 7, so 6 must remain.
            if (c.left() < kScrollRecordBytes - 1) {
                frame.problem = CutShort("block scroll record", r.offset, kScrollRecordBytes, c.left() + 1);
                break;
            }
            r.blockCol = c.U8();
            r.blockRow = c.U8();
            r.scrollOffset = static_cast<int32_t>(c.U32());
        } else {
            // 1 type byte, four 2-byte fields and two 4-byte fields make 17, so 16 must remain. An
            // unknown type lands here too and is read as a region.
            if (c.left() < kRegionHeaderBytes - 1) {
                frame.problem = CutShort("region header", r.offset, kRegionHeaderBytes, c.left() + 1);
                break;
            }
            r.left = static_cast<int16_t>(c.U16());
            r.top = static_cast<int16_t>(c.U16());
            r.width = static_cast<int16_t>(c.U16());
            r.height = static_cast<int16_t>(c.U16());
            r.bitCount = c.U32();
            r.payloadBytes = c.U32();
            // The announced size comes from the data, so it is compared with what remains before
            // Skip; a larger value would move the position past the end and make left() wrap
            // round. A 20-byte frame with one region has 3 bytes left after the header: a payload
            // of 3 ends the frame exactly, 4 is reported as a problem.
            if (r.payloadBytes > c.left()) {
                frame.problem = "region at offset " + std::to_string(r.offset) + " announces " +
                                std::to_string(r.payloadBytes) + " payload bytes, " + std::to_string(c.left()) +
                                " remain";
                break;
            }
            c.Skip(r.payloadBytes);
        }
        // Reached by complete records alone; the breaks above leave a cut-short one out of the
        // list.
        frame.records.push_back(r);
    }
    return frame;
}

// The two codecs number their units differently, so a type means nothing without its codec: 20 is
// an extension slice in H.264 and an IDR slice in H.265. The result is a string literal, so
// callers need not free it.
const char* UnitName(VideoCodec codec, uint8_t type) {
    if (codec == VideoCodec::kH264) {
        switch (type) {
        case 1: return "slice";
        case 2: case 3: case 4: return "slice partition";
        case 5: return "IDR slice";
        case 6: return "SEI";
        case 7: return "SPS";
        case 8: return "PPS";
        case 9: return "access unit delimiter";
        case 10: return "end of sequence";
        case 11: return "end of stream";
        case 12: return "filler";
        case 14: return "prefix";
        case 15: return "subset SPS";
        case 20: return "extension slice";
        default: return "other";
        }
    }
    // From here on the type is an H.265 one; 0 to 9 are the ordinary slices, and gaps in the
    // numbering fall through to "other".
    if (type <= 9) return "slice";
    switch (type) {
    case 16: case 17: case 18: return "BLA slice";
    case 19: case 20: return "IDR slice";
    case 21: return "CRA slice";
    case 32: return "VPS";
    case 33: return "SPS";
    case 34: return "PPS";
    case 35: return "access unit delimiter";
    case 36: return "end of sequence";
    case 37: return "end of bitstream";
    case 38: return "filler";
    case 39: return "prefix SEI";
    case 40: return "suffix SEI";
    default: return "other";
    }
}

// Checks the 5-byte header (type, then little-endian length), then splits what follows into units
// at the start codes. `problem` holds the first fault found, and apart from a packet too short for
// its header, units are still listed when there is one.
VideoPacket ParseVideoPacket(const uint8_t* data, size_t size, VideoCodec codec) {
    VideoPacket pkt;
    if (size < kVideoHeaderBytes) {
        pkt.problem = "packet of " + std::to_string(size) + " bytes is shorter than its 5-byte header";
        return pkt;
    }
    Cursor c(data, size);
    pkt.type = c.U8();
    pkt.declaredBytes = c.U32();
    // Cannot go below zero, as shorter packets have returned above. The units are searched in
    // these actual bytes, not in the declared length, so a wrong length field cannot lead the scan
    // outside the buffer.
    pkt.streamBytes = static_cast<uint32_t>(size - kVideoHeaderBytes);
    if (pkt.type != kVideoPacketType) pkt.problem = "type byte " + Hex8(pkt.type) + ", not " + Hex8(kVideoPacketType);
    else if (pkt.declaredBytes != pkt.streamBytes)
        pkt.problem = "length field says " + std::to_string(pkt.declaredBytes) + " bytes, " +
                      std::to_string(pkt.streamBytes) + " follow";
    // Annex B: units begin at 00 00 01 (or 00 00 00 01).
    const uint8_t* s = data + kVideoHeaderBytes;
    const size_t n = pkt.streamBytes;
    std::vector<std::pair<size_t, size_t>> starts;  // start code position, header position
    // Written as i + 2 < n because n - 2 would wrap for a stream of fewer than two bytes.
    for (size_t i = 0; i + 2 < n; ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            // A zero just before 00 00 01 is counted as part of a four-byte start code. For 00 00
            // 00 01 67 the match is at i = 1, the code position becomes 0 and the header position
            // 4.
            const size_t codeAt = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
            starts.emplace_back(codeAt, i + 3);
            // Together with the loop's own step this continues at the byte after the start code.
            i += 2;
        }
    }
    // A packet with no stream bytes at all is not reported here, and an earlier header problem is
    // kept.
    if (starts.empty() && n > 0 && pkt.problem.empty()) pkt.problem = "no start code in the stream";
    if (!starts.empty() && starts[0].first != 0 && pkt.problem.empty())
        pkt.problem = std::to_string(starts[0].first) + " bytes before the first start code";
    for (size_t k = 0; k < starts.size(); ++k) {
        CodecUnit u;
        u.offset = static_cast<uint32_t>(starts[k].first);
        // A unit runs up to the next start code, the last one to the end of the stream, so the
        // units cover everything from the first start code on without gaps.
        const size_t end = k + 1 < starts.size() ? starts[k + 1].first : n;
        u.bytes = static_cast<uint32_t>(end - starts[k].first);
        const size_t h = starts[k].second;
        // A stream that ends right after a start code has no header byte, and the type stays 0.
        // H.264 keeps the type in the low five bits (0x67 gives 7, SPS), H.265 in the six bits
        // above the lowest (0x40 gives 32, VPS).
        if (h < n) u.type = codec == VideoCodec::kH264 ? (s[h] & 0x1F) : ((s[h] >> 1) & 0x3F);
        pkt.units.push_back(u);
    }
    return pkt;
}

// Each word brings its own leading comma, so the text can follow the byte count directly and is
// empty when no flag is set.
static std::string FlagsText(uint32_t flags) {
    std::string s;
    if (flags & kFrameKey) s += ", key";
    if (flags & kFrameResized) s += ", resized";
    if (flags & kFrameUnchanged) s += ", unchanged";
    return s;
}

namespace {

// Adds keys to the frame object the caller has open and leaves closing it to the caller.
void ClassicJson(JsonWriter& j, const ClassicFrame& cf) {
    j.Key("records");
    j.Open('[');
    for (const ClassicRecord& r : cf.records) {
        j.Open('{');
        j.Key("offset"), j.Int(r.offset);
        j.Key("type"), j.Str(ClassicTypeName(r.type));
        // Fields a record type does not use are left out rather than written as zeros; moves and
        // regions share the rectangle.
        if (r.type == kCompScroll) {
            j.Key("block_col"), j.Int(r.blockCol);
            j.Key("block_row"), j.Int(r.blockRow);
            j.Key("offset_rows"), j.Sint(r.scrollOffset);
        } else {
            j.Key("left"), j.Sint(r.left);
            j.Key("top"), j.Sint(r.top);
            j.Key("width"), j.Sint(r.width);
            j.Key("height"), j.Sint(r.height);
        }
        if (r.type == kCompMove) {
            j.Key("src_left"), j.Sint(r.srcLeft);
            j.Key("src_top"), j.Sint(r.srcTop);
        } else if (r.IsRegion()) {
            j.Key("bit_count"), j.Int(r.bitCount);
            j.Key("payload_bytes"), j.Int(r.payloadBytes);
        }
        j.Close('}');
    }
    j.Close(']');
    // The key is present only when parsing stopped early, so its absence means the frame was read
    // to its end.
    if (!cf.problem.empty()) j.Key("problem"), j.Str(cf.problem);
}

// Like ClassicJson, writes into the caller's open frame object. "problem" goes beside "packet",
// not inside it, so it sits at the same level for classic and video frames.
void PacketJson(JsonWriter& j, const VideoPacket& pkt, VideoCodec vc) {
    j.Key("packet");
    j.Open('{');
    j.Key("type"), j.Int(pkt.type);
    j.Key("length"), j.Int(pkt.declaredBytes);
    j.Key("units");
    j.Open('[');
    for (const CodecUnit& u : pkt.units) {
        j.Open('{');
        j.Key("offset"), j.Int(u.offset);
        j.Key("type"), j.Int(u.type);
        j.Key("name"), j.Str(UnitName(vc, u.type));
        j.Key("bytes"), j.Int(u.bytes);
        j.Close('}');
    }
    j.Close(']');
    j.Close('}');
    if (!pkt.problem.empty()) j.Key("problem"), j.Str(pkt.problem);
}

} // namespace

// Reads the header, then lets the reader hand over the frames one at a time to the lambda, which
// parses and prints them. Text goes out as frames arrive, JSON at the end.
Status InspectStream(const std::string& path, std::ostream& out, bool json) {
    StreamReader reader;
    Status st = reader.Open(path);
    if (!st) return st;
    const std::string shown = IsStdio(path) ? "standard input" : path;
    const StreamHeader& h = reader.header();
    const CodecInfo* codec = FindCodecByType(h.codecType);
    // A codec type that is not found is listed as classic records; the codec name then reads
    // "unknown codec" in text and null in JSON.
    const PacketKind kind = codec ? codec->packet : PacketKind::kClassic;
    // Matters for video packets alone; for other kinds the H.264 value is a filler that is not
    // used.
    const VideoCodec vc = kind == PacketKind::kH265 ? VideoCodec::kH265 : VideoCodec::kH264;
    // The JSON document is printed only once the whole stream has been read: a damaged stream gives no half document.
    JsonWriter j;
    if (json) {
        j.Open('{');
        j.Key("file"), j.Str(path);
        j.Key("codec");
        if (codec) j.Str(codec->name);
        else j.Null();
        j.Key("type"), j.Int(h.codecType);
        j.Key("width"), j.Int(h.width);
        j.Key("height"), j.Int(h.height);
        j.Key("bits_per_pixel"), j.Int(h.bits);
        j.Key("frame_count"), j.Int(h.frameCount);
        j.Key("frames");
        j.Open('[');
    } else {
        out << shown << ": " << (codec ? codec->name : "unknown codec") << " (type " << h.codecType << "), " << h.width
            << "x" << h.height << ", " << h.bits << " bits per pixel, " << h.frameCount << " frames\n";
    }
    uint64_t total = 0;
    // The lambda returns success for every frame: a malformed payload is shown as that frame's
    // problem and does not stop the listing.
    st = reader.ForEach([&](uint32_t index, const StreamFrame& frame) -> Status {
        total += frame.payload.size();
        if (json) {
            j.Open('{');
            j.Key("index"), j.Int(index);
            j.Key("bytes"), j.Int(frame.payload.size());
            j.Key("key"), j.Bool(frame.flags & kFrameKey);
            j.Key("unchanged"), j.Bool(frame.flags & kFrameUnchanged);
            j.Key("resized"), j.Bool(frame.flags & kFrameResized);
            j.Key("width"), j.Int(frame.width);
            j.Key("height"), j.Int(frame.height);
            // An empty payload gets no "records" or "packet" key; parsed as a video packet, it
            // would be reported as shorter than its header.
            if (!frame.payload.empty()) {
                if (kind == PacketKind::kClassic)
                    ClassicJson(j, ParseClassicFrame(frame.payload.data(), frame.payload.size()));
                else if (kind != PacketKind::kOpaque)
                    PacketJson(j, ParseVideoPacket(frame.payload.data(), frame.payload.size(), vc), vc);
            }
            j.Close('}');
            return {};
        }
        out << "frame " << index << ": " << frame.payload.size() << " bytes" << FlagsText(frame.flags);
        if (frame.flags & kFrameResized) out << ", " << frame.width << "x" << frame.height;
        out << "\n";
        // Opaque payloads have no parser here, so their frame line is all that is shown.
        if (frame.payload.empty() || kind == PacketKind::kOpaque) return {};
        if (kind == PacketKind::kClassic) {
            const ClassicFrame cf = ParseClassicFrame(frame.payload.data(), frame.payload.size());
            for (const ClassicRecord& r : cf.records) {
                out << "  @" << r.offset << " " << ClassicTypeName(r.type);
                if (r.type == kCompMove)
                    out << " (" << r.left << "," << r.top << ") " << r.width << "x" << r.height << " from ("
                        << r.srcLeft << "," << r.srcTop << ")\n";
                else if (r.type == kCompScroll)
                    out << " block (" << unsigned{r.blockCol} << "," << unsigned{r.blockRow} << ") offset "
                        << r.scrollOffset << " rows\n";
                else
                    out << " (" << r.left << "," << r.top << ") " << r.width << "x" << r.height << ", " << r.bitCount
                        << " bits, " << r.payloadBytes << " payload bytes\n";
            }
            if (!cf.problem.empty()) out << "  ! " << cf.problem << "\n";
        } else {
            const VideoPacket pkt = ParseVideoPacket(frame.payload.data(), frame.payload.size(), vc);
            out << "  packet type " << Hex8(pkt.type) << ", length "
                << pkt.declaredBytes << ", " << pkt.units.size() << " units\n";
            for (const CodecUnit& u : pkt.units)
                out << "  @" << u.offset << " " << UnitName(vc, u.type) << " (" << unsigned{u.type} << "), " << u.bytes
                    << " bytes\n";
            if (!pkt.problem.empty()) out << "  ! " << pkt.problem << "\n";
        }
        return {};
    });
    // In JSON mode nothing has been written to `out` at this point; in text mode the lines of
    // earlier frames have.
    if (!st) return st;
    if (json) {
        // Closes the "frames" array; the outer object stays open for the total.
        j.Close(']');
        j.Key("total_bytes"), j.Int(total);
        j.Close('}');
        out << j.str() << "\n";
        return {};
    }
    // The sum counts payload bytes, not headers; the frame count is the one from the stream
    // header.
    out << "total " << total << " bytes in " << h.frameCount << " frames\n";
    return {};
}

} // namespace zsc
