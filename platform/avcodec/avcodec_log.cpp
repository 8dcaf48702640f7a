// libavutil's process-wide log callback: our decoders' lines to their own log callbacks, the rest to libavutil's default.
#include "platform/avcodec/avcodec_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace zel::avcodec {
namespace {

// Static TLS: LeakSanitizer's thread scan crashed on this pointer in the
// library's dynamic TLS once a host (a GStreamer plugin) had dlopen'ed it;
// one pointer fits glibc's reserve for such libraries.
__attribute__((tls_model("initial-exec"))) thread_local const LogSink* t_sink = nullptr;

// Hands a line to the sink's owner. A host log function that logs through
// libavutil itself must not come back to the same sink.
void Deliver(const LogSink& sink, int level, const char* text) {
    const LogSink* const saved = t_sink;
    t_sink = nullptr;
    sink.write(sink.owner, level, text);
    t_sink = saved;
}

void Route(void* context, int level, const char* format, va_list args) {
    const LogSink* const sink = t_sink;
    if (sink == nullptr) {
        av_log_default_callback(context, level, format, args);
        return;
    }
    // AV_LOG_QUIET and lines the sink does not want cost nothing.
    if (format == nullptr || level < 0 || level > sink->maxLevel) return;
    static constexpr char kPrefix[] = "[libavcodec] ";
    char line[1024];
    std::memcpy(line, kPrefix, sizeof kPrefix);
    const size_t start = sizeof kPrefix - 1;
    const int n = std::vsnprintf(line + start, sizeof line - start, format, args);
    if (n <= 0) return;
    size_t end = std::min(start + static_cast<size_t>(n), sizeof line - 1);
    while (end > start && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
    if (end == start) return;  // a bare newline ending a line logged in parts
    line[end] = '\0';
    Deliver(*sink, level, line);
}

} // namespace

void InstallLogRouting() {
    // libavutil has a setter for its callback and no getter, so a callback a
    // host installed before cannot be chained: lines that are not ours go to
    // libavutil's default, as they would without a host callback.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&Route); });
}

ActiveSink::ActiveSink(const LogSink* sink) : m_previous(t_sink) { t_sink = sink; }

ActiveSink::~ActiveSink() { t_sink = m_previous; }

void Write(const LogSink& sink, int level, const char* format, ...) {
    if (level < 0 || level > sink.maxLevel) return;
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) Deliver(sink, level, line);
}

} // namespace zel::avcodec
