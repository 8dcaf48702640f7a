// libavutil's process-wide log callback: our decoders' lines to their own log callbacks, the rest to the host's.
#include "platform/avcodec/avcodec_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <memory>
#include <mutex>
#include <new>

namespace zel::avcodec {
namespace {

// Static TLS: LeakSanitizer's thread scan crashed on this pointer in the
// library's dynamic TLS once a host (a GStreamer plugin) had dlopen'ed it;
// one pointer fits glibc's reserve for such libraries.
__attribute__((tls_model("initial-exec"))) thread_local const LogSink* t_sink = nullptr;
std::atomic<AvLogCallback> g_previous{&av_log_default_callback};

// Hands a line to the sink's owner. A host log function that logs through
// libavutil itself must reach the host's callback, not come back here.
void Deliver(const LogSink& sink, int level, const char* text) {
    const LogSink* const saved = t_sink;
    t_sink = nullptr;
    sink.write(sink.owner, level, text);
    t_sink = saved;
}

void Route(void* context, int level, const char* format, va_list args) {
    const LogSink* const sink = t_sink;
    if (sink == nullptr) {
        const AvLogCallback previous = g_previous.load(std::memory_order_acquire);
        if (previous != nullptr) previous(context, level, format, args);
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

// The file-backed part of each writable segment of libavutil: its
// initialised data, where it keeps the log callback pointer.
struct Segments {
    const void* anchor;  // an address inside libavutil's code
    struct Span {
        const uint8_t* begin;
        size_t size;
    } spans[4];
    int count;
};

int CollectSegments(dl_phdr_info* info, size_t, void* data) {
    auto* s = static_cast<Segments*>(data);
    const auto anchor = reinterpret_cast<uintptr_t>(s->anchor);
    bool mine = false;
    for (int i = 0; i < info->dlpi_phnum && !mine; ++i) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        const uintptr_t begin = info->dlpi_addr + p.p_vaddr;
        mine = p.p_type == PT_LOAD && anchor >= begin && anchor - begin < p.p_memsz;
    }
    if (!mine) return 0;
    for (int i = 0; i < info->dlpi_phnum && s->count < 4; ++i) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        if (p.p_type == PT_LOAD && (p.p_flags & PF_W) && p.p_filesz > 0)
            s->spans[s->count++] = {reinterpret_cast<const uint8_t*>(info->dlpi_addr + p.p_vaddr), p.p_filesz};
    }
    return 1;
}

// libavutil has a setter for its callback and no getter. Its callback lives
// in a pointer of libavutil's initialised data: the one word there that
// av_log_set_callback changes to ours held the callback it replaced. Anything
// else found (no such word, several) leaves libavutil's default in its place.
AvLogCallback InstallAndTakePrevious() {
    Segments s{};
    s.anchor = reinterpret_cast<const void*>(&av_log_set_callback);
    dl_iterate_phdr(&CollectSegments, &s);
    size_t total = 0;
    for (int i = 0; i < s.count; ++i) total += s.spans[i].size;
    std::unique_ptr<uint8_t[]> before(total > 0 ? new (std::nothrow) uint8_t[total] : nullptr);
    for (size_t i = 0, at = 0; before && i < static_cast<size_t>(s.count); at += s.spans[i].size, ++i)
        std::memcpy(before.get() + at, s.spans[i].begin, s.spans[i].size);

    av_log_set_callback(&Route);
    if (!before) return &av_log_default_callback;
    const auto ours = reinterpret_cast<uintptr_t>(&Route);
    uintptr_t found = 0;
    int matches = 0;
    for (size_t i = 0, at = 0; i < static_cast<size_t>(s.count); at += s.spans[i].size, ++i) {
        const uint8_t* const base = s.spans[i].begin;
        const size_t skip = (alignof(uintptr_t) - reinterpret_cast<uintptr_t>(base) % alignof(uintptr_t)) %
                            alignof(uintptr_t);
        for (size_t k = skip; k + sizeof(uintptr_t) <= s.spans[i].size; k += sizeof(uintptr_t)) {
            uintptr_t now, then;
            std::memcpy(&now, base + k, sizeof now);
            std::memcpy(&then, before.get() + at + k, sizeof then);
            if (now == ours && then != ours) {
                found = then;
                ++matches;
            }
        }
    }
    if (matches != 1) return &av_log_default_callback;
    return reinterpret_cast<AvLogCallback>(found);
}

} // namespace

void InstallLogRouting() {
    static std::once_flag once;
    std::call_once(once, [] { g_previous.store(InstallAndTakePrevious(), std::memory_order_release); });
}

AvLogCallback PreviousCallback() { return g_previous.load(std::memory_order_acquire); }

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
