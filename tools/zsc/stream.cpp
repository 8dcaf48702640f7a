// Writing and reading .zsc stream files; the reader trusts no length before checking it against the file.
#include "tools/zsc/stream.h"

#include "tools/zsc/image.h"
#include "tools/zsc/limits.h"

#include <cerrno>
#include <cstring>

namespace zsc {
namespace {

void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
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
    Put32(out, static_cast<uint32_t>(f.payload.size()));
    Put32(out + 4, f.flags);
    Put32(out + 8, f.width);
    Put32(out + 12, f.height);
}

Status StreamWriter::Open(const std::string& path, const StreamHeader& header) {
    m_path = path;
    m_header = header;
    m_header.frameCount = 0;
    Status st = m_file.Open(path);
    if (!st) return st;
    uint8_t buf[kStreamHeaderSize];
    EncodeStreamHeader(m_header, buf);
    m_file.out().Write(buf, sizeof buf);
    return {};
}

Status StreamWriter::Append(const StreamFrame& frame) {
    if (!m_file.out().isOpen()) return Status::Fail(m_path + ": not open");
    if (frame.payload.size() > UINT32_MAX) return Status::Fail(FrameLabel(m_path, m_header.frameCount) + ": too large");
    uint8_t buf[kFrameHeaderSize];
    EncodeFrameHeader(frame, buf);
    if (!m_file.out().Write(buf, sizeof buf) || !m_file.out().Write(frame.payload.data(), frame.payload.size())) {
        // Close reports the reason the file kept; nothing is left behind.
        const Status failed = m_file.out().Close();
        m_file.Discard();
        return failed;
    }
    ++m_header.frameCount;
    return {};
}

Status StreamWriter::Finish() {
    if (!m_file.out().isOpen()) return Status::Fail(m_path + ": not open");
    uint8_t buf[kStreamHeaderSize];
    EncodeStreamHeader(m_header, buf);
    if (m_file.out().Rewind()) m_file.out().Write(buf, sizeof buf);
    return m_file.Commit();
}

Status StreamReader::ForEach(const std::function<Status(uint32_t, const StreamFrame&)>& onFrame) {
    StreamFrame frame;
    for (;;) {
        bool done = false;
        Status st = Next(&frame, &done);
        if (!st || done) return st;
        st = onFrame(m_index - 1, frame);
        if (!st) return st;
    }
}

StreamReader::~StreamReader() {
    if (m_file) std::fclose(m_file);
}

Status StreamReader::Open(const std::string& path) {
    m_path = path;
    m_file = std::fopen(path.c_str(), "rb");
    if (!m_file) return Status::Fail(path + ": cannot open: " + std::strerror(errno));
    if (std::fseek(m_file, 0, SEEK_END) != 0) return Status::Fail(path + ": cannot seek");
    const long size = std::ftell(m_file);
    if (size < 0 || std::fseek(m_file, 0, SEEK_SET) != 0) return Status::Fail(path + ": cannot seek");
    m_size = static_cast<uint64_t>(size);
    uint8_t buf[kStreamHeaderSize];
    if (m_size < 4 || std::fread(buf, 1, 4, m_file) != 4 || std::memcmp(buf, kStreamMagic, 4) != 0)
        return Status::Fail(path + ": not a .zsc stream (no ZSCF signature)");
    if (m_size < 8 || std::fread(buf + 4, 1, 4, m_file) != 4) return Status::Fail(path + ": truncated header");
    const uint16_t version = Get16(buf + 4), headerSize = Get16(buf + 6);
    if (version != kStreamVersion)
        return Status::Fail(path + ": stream version " + std::to_string(version) + " is not supported (this zsc reads " +
                            std::to_string(kStreamVersion) + ")");
    if (headerSize != kStreamHeaderSize) return Status::Fail(path + ": bad header size " + std::to_string(headerSize));
    if (m_size < kStreamHeaderSize || std::fread(buf + 8, 1, kStreamHeaderSize - 8, m_file) != kStreamHeaderSize - 8)
        return Status::Fail(path + ": truncated header");
    m_header.codecType = Get32(buf + 8);
    m_header.width = Get32(buf + 12);
    m_header.height = Get32(buf + 16);
    m_header.bits = Get32(buf + 20);
    m_header.frameCount = Get32(buf + 24);
    if (!SizeWithinLimits(m_header.width, m_header.height))
        return Status::Fail(path + ": " + SizeLimitMessage(m_header.width, m_header.height));
    if (!IsSupportedBits(m_header.bits))
        return Status::Fail(path + ": " + std::to_string(m_header.bits) + " bits per pixel is not supported");
    // Every record needs its fixed part: a count the file cannot hold is a lie.
    if (uint64_t{m_header.frameCount} * kFrameHeaderSize > m_size - kStreamHeaderSize)
        return Status::Fail(path + ": truncated: header announces " + std::to_string(m_header.frameCount) +
                            " frames, the file cannot hold them");
    m_pos = kStreamHeaderSize;
    m_index = 0;
    m_lastWidth = m_header.width;
    m_lastHeight = m_header.height;
    return {};
}

Status StreamReader::Next(StreamFrame* frame, bool* done) {
    *done = false;
    if (!m_file) return Status::Fail(m_path + ": not open");
    if (m_index == m_header.frameCount) {
        if (m_pos != m_size)
            return Status::Fail(m_path + ": " + std::to_string(m_size - m_pos) + " bytes after the last of " +
                                std::to_string(m_header.frameCount) + " frames");
        *done = true;
        return {};
    }
    const std::string where = FrameLabel(m_path, m_index);
    uint8_t buf[kFrameHeaderSize];
    if (m_size - m_pos < kFrameHeaderSize || std::fread(buf, 1, kFrameHeaderSize, m_file) != kFrameHeaderSize)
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
    if (length > m_size - m_pos)
        return Status::Fail(where + ": truncated: record announces " + std::to_string(length) + " bytes, " +
                            std::to_string(m_size - m_pos) + " remain");
    frame->payload.resize(length);
    if (length != 0 && std::fread(frame->payload.data(), 1, length, m_file) != length)
        return Status::Fail(where + ": read failed");
    m_pos += length;
    m_lastWidth = frame->width;
    m_lastHeight = frame->height;
    ++m_index;
    return {};
}

} // namespace zsc
