// Writing and reading .zsc stream files; the reader trusts no length before checking it against the file.
#include "tools/zsc/stream.h"

#include "api/ascodec.h"
#include "tools/zsc/image.h"
#include "tools/zsc/limits.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zsc {
namespace {

// Turns frames into .zsc bytes and back. StreamWriter wants Open, then Append per frame, then
// Finish; its m_header.frameCount starts at zero and counts what was really written, while
// standard output needs the count announced up front. StreamReader checks the header in Open and
// one record per Next call, and ForEach loops over Next. For a regular file m_pos and m_size bound
// each length before the read; for a pipe the bytes that arrive are the bound.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    // Shifting fixes the byte order in the file whatever the byte order of the host.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
    // Each byte is widened to unsigned first: a plain byte promotes to int, where a top byte of
    // 0x80 or more shifted by 24 would reach the sign bit.
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

std::string FrameLabel(const std::string& path, uint32_t index) { return path + ": frame " + std::to_string(index); }

} // namespace

void EncodeStreamHeader(const StreamHeader& h, uint8_t out[kStreamHeaderSize]) {
    std::memcpy(out, kStreamMagic, 4);
    Put16(out + 4, kStreamVersion);
    Put16(out + 6, static_cast<uint16_t>(kStreamHeaderSize));
    Put32(out + 8, h.codecType);
    Put32(out + 12, h.width);
    Put32(out + 16, h.height);
    Put32(out + 20, h.bits);
    Put32(out + 24, h.frameCount);
}

void EncodeFrameHeader(const StreamFrame& f, uint8_t out[kFrameHeaderSize]) {
    // The cast would cut a payload of 4 GiB or more; Append refuses those before it calls this.
    Put32(out, static_cast<uint32_t>(f.payload.size()));
    Put32(out + 4, f.flags);
    Put32(out + 8, f.width);
    Put32(out + 12, f.height);
}

Status StreamWriter::Open(const std::string& path, const StreamHeader& header, uint32_t announced) {
    m_toStdout = IsStdio(path);
    m_path = m_toStdout ? "standard output" : path;
    m_header = header;
    // A count passed in by the caller is dropped. From here the field grows with each appended
    // frame and also serves as the frame index in error messages.
    m_header.frameCount = 0;
    m_announced = announced;
    uint8_t buf[kStreamHeaderSize];
    if (m_toStdout) {
        if (::isatty(STDOUT_FILENO) == 1)
            return Status::Fail("standard output is a terminal: a .zsc stream is binary; redirect it or name a file");
        m_stdout.OpenStdout();
        // The announced count goes into a copy, so that m_header can go on counting from zero and
        // Finish can compare the two.
        StreamHeader h = m_header;
        h.frameCount = announced;
        EncodeStreamHeader(h, buf);
    } else {
        Status st = m_file.Open(path);
        if (!st) return st;
        // This header says zero frames and holds the place; Finish writes over it once the count
        // is known.
        EncodeStreamHeader(m_header, buf);
    }
    out().Write(buf, sizeof buf);
    return {};
}

Status StreamWriter::Append(const StreamFrame& frame) {
    if (!out().isOpen()) return Status::Fail(m_path + ": not open");
    if (frame.payload.size() > UINT32_MAX) return Status::Fail(FrameLabel(m_path, m_header.frameCount) + ": too large");
    // A file's header can be corrected at the end, but one already sent down a pipe cannot, so an
    // extra frame is refused before any of its bytes go out.
    if (m_toStdout && m_header.frameCount == m_announced)
        return Status::Fail(m_path + ": more frames than the " + std::to_string(m_announced) + " announced");
    uint8_t buf[kFrameHeaderSize];
    EncodeFrameHeader(frame, buf);
    if (!out().Write(buf, sizeof buf) || !out().Write(frame.payload.data(), frame.payload.size())) {
        // Close reports the reason the file kept; nothing is left behind.
        const Status failed = out().Close();
        m_file.Discard();
        return failed;
    }
    // Counted after both header and payload were accepted, so a failed frame is not included.
    ++m_header.frameCount;
    return {};
}

Status StreamWriter::Finish() {
    if (!out().isOpen()) return Status::Fail(m_path + ": not open");
    if (m_toStdout) {
        // Closing comes first, so a write error is reported in preference to a count that does not
        // match.
        const Status closed = m_stdout.Close();
        if (!closed) return closed;
        // Append stops at the announced number, so a mismatch here means too few frames.
        if (m_header.frameCount != m_announced)
            return Status::Fail(m_path + ": " + std::to_string(m_header.frameCount) + " frames written, " +
                                std::to_string(m_announced) + " announced");
        return {};
    }
    uint8_t buf[kStreamHeaderSize];
    EncodeStreamHeader(m_header, buf);
    // The final header has the same 28 bytes as the placeholder, so writing it at the start leaves
    // the records behind it untouched.
    if (m_file.out().Rewind()) m_file.out().Write(buf, sizeof buf);
    return m_file.Commit();
}

// Calls Next until it fails or reports the end, and returns that status, which is success at the
// end. One StreamFrame is reused for all calls, so onFrame must copy whatever it wants to keep
// after returning.
Status StreamReader::ForEach(const std::function<Status(uint32_t, const StreamFrame&)>& onFrame) {
    StreamFrame frame;
    for (;;) {
        bool done = false;
        Status st = Next(&frame, &done);
        if (!st || done) return st;
        // Next has already advanced m_index past this frame, hence the minus one.
        st = onFrame(m_index - 1, frame);
        if (!st) return st;
    }
}

StreamReader::~StreamReader() {
    // Standard input belongs to the process and stays open.
    if (m_file && !m_stdin) std::fclose(m_file);
}

Status StreamReader::Open(const std::string& path) {
    m_stdin = IsStdio(path);
    m_path = m_stdin ? "standard input" : path;
    m_file = m_stdin ? stdin : std::fopen(path.c_str(), "rb");
    if (!m_file) return Status::Fail(path + ": cannot open: " + std::strerror(errno));
    // A regular file tells its size, against which every length is checked
    // before anything is read; a pipe is read as it comes.
    struct stat st {};
    m_sized = !m_stdin && ::fstat(::fileno(m_file), &st) == 0 && S_ISREG(st.st_mode);
    // The 0 for a pipe is no real size; comparisons with m_size therefore come after a test of
    // m_sized.
    m_size = m_sized ? static_cast<uint64_t>(st.st_size) : 0;
    uint8_t buf[kStreamHeaderSize];
    // The header is read in steps of 4, 4 and 20 bytes, so a foreign file fails on its signature
    // and another version on its number before the rest of the layout is relied on.
    if ((m_sized && m_size < 4) || std::fread(buf, 1, 4, m_file) != 4 || std::memcmp(buf, kStreamMagic, 4) != 0)
        return Status::Fail(m_path + ": not a .zsc stream (no ZSCF signature)");
    if ((m_sized && m_size < 8) || std::fread(buf + 4, 1, 4, m_file) != 4) return Status::Fail(m_path + ": truncated header");
    const uint16_t version = Get16(buf + 4), headerSize = Get16(buf + 6);
    if (version != kStreamVersion)
        return Status::Fail(m_path + ": stream version " + std::to_string(version) +
                            " is not supported (this zsc reads " + std::to_string(kStreamVersion) + ")");
    if (headerSize != kStreamHeaderSize) return Status::Fail(m_path + ": bad header size " + std::to_string(headerSize));
    // For a regular file this also keeps the subtraction of the header size further down from
    // wrapping. Two announced frames, for instance, need 2 * 16 bytes after the header, so at
    // least 60 in all.
    if ((m_sized && m_size < kStreamHeaderSize) ||
        std::fread(buf + 8, 1, kStreamHeaderSize - 8, m_file) != kStreamHeaderSize - 8)
        return Status::Fail(m_path + ": truncated header");
    m_header.codecType = Get32(buf + 8);
    m_header.width = Get32(buf + 12);
    m_header.height = Get32(buf + 16);
    m_header.bits = Get32(buf + 20);
    m_header.frameCount = Get32(buf + 24);
    if (!SizeWithinLimits(m_header.width, m_header.height))
        return Status::Fail(m_path + ": " + SizeLimitMessage(m_header.width, m_header.height));
    if (!IsSupportedBits(m_header.bits))
        return Status::Fail(m_path + ": " + std::to_string(m_header.bits) + " bits per pixel is not supported");
    // Every record needs its fixed part: a count the file cannot hold is a lie.
    if (m_sized && uint64_t{m_header.frameCount} * kFrameHeaderSize > m_size - kStreamHeaderSize)
        return Status::Fail(m_path + ": truncated: header announces " + std::to_string(m_header.frameCount) +
                            " frames, the file cannot hold them");
    m_pos = kStreamHeaderSize;
    m_index = 0;
    // The first record is compared with the header's size, so it too needs the resized flag if it
    // differs.
    m_lastWidth = m_header.width;
    m_lastHeight = m_header.height;
    return {};
}

Status StreamReader::Next(StreamFrame* frame, bool* done) {
    *done = false;
    if (!m_file) return Status::Fail(m_path + ": not open");
    if (m_index == m_header.frameCount) {
        if (m_sized && m_pos != m_size)
            return Status::Fail(m_path + ": " + std::to_string(m_size - m_pos) + " bytes after the last of " +
                                std::to_string(m_header.frameCount) + " frames");
        if (!m_sized && std::fgetc(m_file) != EOF)
            return Status::Fail(m_path + ": bytes after the last of " + std::to_string(m_header.frameCount) + " frames");
        *done = true;
        return {};
    }
    const std::string where = FrameLabel(m_path, m_index);
    uint8_t buf[kFrameHeaderSize];
    if ((m_sized && m_size - m_pos < kFrameHeaderSize) || std::fread(buf, 1, kFrameHeaderSize, m_file) != kFrameHeaderSize)
        return Status::Fail(where + ": truncated record header");
    m_pos += kFrameHeaderSize;
    const uint32_t length = Get32(buf);
    frame->flags = Get32(buf + 4);
    frame->width = Get32(buf + 8);
    frame->height = Get32(buf + 12);
    if (frame->flags & ~uint32_t{kFrameKnownFlags}) return Status::Fail(where + ": unknown flags " + std::to_string(frame->flags));
    if (!SizeWithinLimits(frame->width, frame->height))
        return Status::Fail(where + ": " + SizeLimitMessage(frame->width, frame->height));
    if ((frame->width != m_lastWidth || frame->height != m_lastHeight) && !(frame->flags & kFrameResized))
        return Status::Fail(where + ": picture size changes to " + std::to_string(frame->width) + "x" +
                            std::to_string(frame->height) + " without the resized flag");
    if ((frame->flags & kFrameResized) && !(frame->flags & kFrameKey))
        return Status::Fail(where + ": resized frame that is not a key frame");
    if ((frame->flags & kFrameUnchanged) && length != 0) return Status::Fail(where + ": unchanged frame with a payload");
    if (!(frame->flags & kFrameUnchanged) && length == 0) return Status::Fail(where + ": empty frame not marked unchanged");
    if (m_sized && length > m_size - m_pos)
        return Status::Fail(where + ": truncated: record announces " + std::to_string(length) + " bytes, " +
                            std::to_string(m_size - m_pos) + " remain");
    // No encoder makes more of a frame than the header's capacity for its
    // screen: a longer record is refused before one byte of it is buffered.
    const uint32_t most = AsCodecMaxFrameBytes(m_header.codecType, frame->width, frame->height, m_header.bits);
    if (length > most)
        return Status::Fail(where + ": record announces " + std::to_string(length) + " bytes, more than the " +
                            std::to_string(most) + " any frame of codec type " + std::to_string(m_header.codecType) +
                            " takes at " + std::to_string(frame->width) + "x" + std::to_string(frame->height) + ", " +
                            std::to_string(m_header.bits) + " bits");
    if (m_sized) {
        frame->payload.resize(length);
        if (length != 0 && std::fread(frame->payload.data(), 1, length, m_file) != length)
            return Status::Fail(where + ": read failed");
    } else {
        // The length is the sender's word, bounded above by the screen: memory
        // is touched only as the bytes really arrive, and the reservation
        // spares the copies of a growing buffer.
        constexpr size_t kChunk = size_t{1} << 20;
        frame->payload.clear();
        frame->payload.reserve(length);
        size_t got = 0;
        while (got < length) {
            const size_t want = std::min<size_t>(length - got, kChunk);
            frame->payload.resize(got + want);
            const size_t n = std::fread(frame->payload.data() + got, 1, want, m_file);
            got += n;
            if (n != want)
                return Status::Fail(where + ": truncated: record announces " + std::to_string(length) +
                                    " bytes, the stream ends after " + std::to_string(got));
        }
    }
    m_pos += length;
    m_lastWidth = frame->width;
    m_lastHeight = frame->height;
    ++m_index;
    return {};
}

} // namespace zsc
