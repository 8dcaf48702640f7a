// Helpers of the H.265 layer tests: callbacks, records filled as the adapters fill them, I420 pictures, stderr capture.
#ifndef ZEL_TESTS_H265_LAYER_SUPPORT_H
#define ZEL_TESTS_H265_LAYER_SUPPORT_H

#include "colour/zel_colorspace.h"
#include "platform/h265/hevc_stream.h"
#include "platform/ikp265d.h"
#include "tests/support/screen_content.h"
#if ZEL_WITH_X265
#include "platform/h265e.h"
#endif

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace zel::test {

// Log lines the layers sent, across all channels.
inline std::mutex& LogMutex() {
    // A static inside an inline function is one object for all translation units, built at first
    // use, so callbacks and tests lock the same mutex.
    static std::mutex m;
    return m;
}
// Returns a bare reference: whoever reads or changes the lines holds LogMutex() meanwhile, as
// ClearLog, LogContains and both log callbacks do.
inline std::vector<std::string>& LogLines() {
    static std::vector<std::string> lines;
    return lines;
}
inline void ClearLog() {
    std::lock_guard<std::mutex> lock(LogMutex());
    LogLines().clear();
}
// Matches any substring of a stored line. Lines begin with the level, as in "2: text", so a test
// can look for the level together with the words.
inline bool LogContains(const std::string& part) {
    std::lock_guard<std::mutex> lock(LogMutex());
    for (const auto& l : LogLines())
        if (l.find(part) != std::string::npos) return true;
    return false;
}

#if ZEL_WITH_X265
// aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up to 16: 100
// becomes 112, and 112 stays.
inline void* EncAlloc(uint32_t size) { return std::aligned_alloc(16, (size + 15u) & ~15u); }
inline void EncFree(void* p) { std::free(p); }
inline void EncLog(uint32_t, int32_t level, const char* format, va_list args) {
    // vsnprintf cuts the text at 511 characters and ends it with a null, so a longer message is
    // stored shortened.
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    std::lock_guard<std::mutex> lock(LogMutex());
    LogLines().push_back(std::to_string(level) + ": " + text);
}

// The create and control records as the adapter fills them for a picture.
inline H265E_CREATE_PARAM CreateRecord(int width, int height) {
    H265E_CREATE_PARAM p{};
    // Rounded up to a multiple of 4: 161 x 101 becomes 164 x 104, while 640 x 360 stays.
    // ControlRecord carries the exact size.
    p.iPicWidth = (width + 3) & ~3;
    p.iPicHeight = (height + 3) & ~3;
    p.iIntraPeriod = 10000;
    p.bClosedGop = 1;
    p.uiWppThreadNum = 2;
    p.eRCMode = H265E_RC_QUALITY;
    p.iVbvBufSize = 8000;
    p.fQpStep = 3.0f;
    p.iInitQp = 29;
    p.iMinQp = 12;
    p.iMaxQp = 34;
    p.iFrameRateNum = 30;
    p.iFrameRateDen = 1;
    p.iRdLevel = 3;
    p.bRepeatHeaders = 1;
    p.pfLog = EncLog;
    p.pfAlloc = EncAlloc;
    p.pfFree = EncFree;
    return p;
}
inline H265E_CONTROL_PARAM ControlRecord(int width, int height) {
    H265E_CONTROL_PARAM c{};
    c.iPicWidth = width;
    c.iPicHeight = height;
    c.iBitRate = 4000;
    c.iMaxBitRate = 20000;
    c.eRCMode = H265E_RC_QUALITY;
    c.iVbvBufSize = 8000;
    c.fQpStep = 3.0f;
    c.iInitQp = 29;
    c.iMinQp = 12;
    c.iMaxQp = 34;
    c.iFrameRateNum = 30;
    c.iFrameRateDen = 1;
    return c;
}
#endif

// malloc(0) may return either null or a pointer; a size of 0 gives null here on every platform.
inline void* DecAlloc(uint32_t, uint32_t size) { return size ? std::malloc(size) : nullptr; }
inline void DecFree(uint32_t, void* p) { std::free(p); }
// The variable arguments are not formatted: the line keeps the message with its placeholders, so a
// test has to search for the raw format text.
inline void DecLog(uint32_t, uint32_t level, const char* msg, ...) {
    std::lock_guard<std::mutex> lock(LogMutex());
    LogLines().push_back(std::to_string(level) + ": " + (msg ? msg : "(null)"));
}
inline IKP265D_CREATE_PARAM DecoderRecord(int maxWidth, int maxHeight) {
    IKP265D_CREATE_PARAM p{};
    p.iMaxWidth = maxWidth;
    p.iMaxHeight = maxHeight;
    p.iMaxRefNum = 1;
    p.iMaxVPSNum = 1;
    p.iMaxSPSNum = 1;
    p.iMaxPPSNum = 1;
    p.uiBitDepth = 8;
    p.bLowDelay = 1;
    p.pfAlloc = DecAlloc;
    p.pfFree = DecFree;
    p.pfLog = DecLog;
    return p;
}

// An I420 picture without row padding: Y, then U, then V.
struct I420 {
    int width = 0, height = 0;
    std::vector<uint8_t> data;
    uint8_t* y() { return data.data(); }
    uint8_t* u() { return data.data() + size_t(width) * height; }
    // U takes a quarter of the luma size, so V starts at 5/4 of it. For 640 x 360, U is at 230400,
    // V at 288000, and the data ends at 345600. This holds for even widths and heights.
    uint8_t* v() { return data.data() + size_t(width) * height * 5 / 4; }
    const uint8_t* y() const { return data.data(); }
    const uint8_t* u() const { return data.data() + size_t(width) * height; }
    const uint8_t* v() const { return data.data() + size_t(width) * height * 5 / 4; }
};

inline I420 ToI420(const ScreenContent& s, int width, int height) {
    I420 p;
    p.width = width;
    p.height = height;
    p.data.assign(size_t(width) * height * 3 / 2, 0);
    // The screen may be wider than the picture: the converter reads `stride` pixels a row.
    zel_colorspace_convert_to_i420(ZEL_CS_FORMAT_BGRX32, s.pixels().data(), p.data.data(), width, height, s.width(),
                                   width);
    return p;
}

// The NAL unit types of an access unit, in order.
inline std::vector<int> NalTypes(const uint8_t* data, size_t size) {
    std::vector<int> types;
    hevc::ForEachNal(data, size, [&](const hevc::NalUnit& n) { types.push_back(n.type); });
    return types;
}

// Everything written to file descriptor 2 while it lives.
class StderrCapture {
public:
    StderrCapture() {
        // Text still buffered from before belongs to the old stderr and must leave before
        // descriptor 2 is redirected.
        std::fflush(stderr);
        char name[] = "/tmp/zel_stderr_XXXXXX";
        m_fd = mkstemp(name);
        // The name goes at once; the file itself lives until its last descriptor closes, so
        // nothing stays in /tmp even if the test dies.
        unlink(name);
        m_saved = dup(2);
        dup2(m_fd, 2);
    }
    ~StderrCapture() {
        Restore();
        if (m_fd >= 0) close(m_fd);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Ends the capture: later output goes to the real stderr again. A second call returns the same
    // text, since reading starts from the beginning each time.
    std::string Text() {
        Restore();
        std::string s;
        char buf[4096];
        // Descriptor 2 was a duplicate of m_fd and shared its file offset, which now stands behind
        // the captured text.
        lseek(m_fd, 0, SEEK_SET);
        ssize_t n;
        while ((n = read(m_fd, buf, sizeof(buf))) > 0) s.append(buf, size_t(n));
        return s;
    }

private:
    // Runs from Text() and again from the destructor; m_saved at -1 makes the second run do
    // nothing. The flush comes before dup2 so that buffered text still reaches the file.
    void Restore() {
        if (m_saved >= 0) {
            std::fflush(stderr);
            dup2(m_saved, 2);
            close(m_saved);
            m_saved = -1;
        }
    }
    int m_fd = -1;
    int m_saved = -1;
};

} // namespace zel::test

#endif // ZEL_TESTS_H265_LAYER_SUPPORT_H
