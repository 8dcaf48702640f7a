// The .zsc stream file: a header naming codec and geometry, then one length-prefixed record per frame.
#ifndef ZSC_STREAM_H
#define ZSC_STREAM_H

#include "tools/zsc/files.h"
#include "tools/zsc/status.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace zsc {

// Layout, little-endian throughout:
//   header, 28 bytes: "ZSCF", u16 version (1), u16 header size (28), u32 codec
//   type code, u32 width, u32 height, u32 bits per pixel, u32 frame count
//   per frame, 16 bytes then the payload: u32 payload length N, u32 flags,
//   u32 width, u32 height, N bytes as the encoder produced them
constexpr char kStreamMagic[4] = {'Z', 'S', 'C', 'F'};
constexpr uint16_t kStreamVersion = 1;
constexpr uint32_t kStreamHeaderSize = 28;
constexpr uint32_t kFrameHeaderSize = 16;

enum FrameFlags : uint32_t {
    kFrameKey = 1u << 0,        // encoded as a key frame
    kFrameUnchanged = 1u << 1,  // the encoder found nothing to send; no payload
    kFrameResized = 1u << 2,    // the picture size changed here: the codec was set up again
    kFrameKnownFlags = kFrameKey | kFrameUnchanged | kFrameResized,
};

struct StreamHeader {
    uint32_t codecType = 0;
    uint32_t width = 0;  // of the first frame
    uint32_t height = 0;
    uint32_t bits = 0;
    uint32_t frameCount = 0;
};

struct StreamFrame {
    uint32_t flags = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> payload;
};

// "-" names standard input or output wherever a stream is read or written.
inline bool IsStdio(const std::string& path) { return path == "-"; }

class StreamWriter {
public:
    // The file appears under its name only after Finish. To standard output
    // ("-") the stream goes out as it is made, so the header's frame count is
    // written first: `announced` frames must then be appended.
    Status Open(const std::string& path, const StreamHeader& header, uint32_t announced = 0);
    Status Append(const StreamFrame& frame);
    // Writes the final frame count into the header and renames the file into place.
    Status Finish();
    uint32_t framesWritten() const { return m_header.frameCount; }
    // Where the stream goes, for messages: the path, or "standard output".
    const std::string& shownAs() const { return m_path; }

private:
    StagedFile m_file;
    OutFile m_stdout;
    bool m_toStdout = false;
    uint32_t m_announced = 0;
    std::string m_path;
    StreamHeader m_header;
    OutFile& out() { return m_toStdout ? m_stdout : m_file.out(); }
};

class StreamReader {
public:
    // "-" reads standard input; a pipe is read as it comes, with every length
    // checked against what actually arrives.
    Status Open(const std::string& path);
    const StreamHeader& header() const { return m_header; }
    // Next frame into *frame; *done at the end of a well-formed file. A record
    // cut short, a foreign flag, a size out of range or bytes after the last
    // announced frame fail with a message naming the file and frame.
    Status Next(StreamFrame* frame, bool* done);
    uint32_t framesRead() const { return m_index; }
    // Reads every remaining frame and hands each, with its index, to onFrame;
    // stops at the first failure of either.
    Status ForEach(const std::function<Status(uint32_t index, const StreamFrame& frame)>& onFrame);
    ~StreamReader();

private:
    std::FILE* m_file = nullptr;
    bool m_stdin = false;
    bool m_sized = false;  // a regular file: its size is known before reading
    std::string m_path;
    StreamHeader m_header;
    uint64_t m_size = 0;
    uint64_t m_pos = 0;
    uint32_t m_index = 0;
    uint32_t m_lastWidth = 0;
    uint32_t m_lastHeight = 0;
};

// Header and records as bytes, for tests and for writing.
void EncodeStreamHeader(const StreamHeader& h, uint8_t out[kStreamHeaderSize]);
void EncodeFrameHeader(const StreamFrame& f, uint8_t out[kFrameHeaderSize]);

} // namespace zsc

#endif // ZSC_STREAM_H
