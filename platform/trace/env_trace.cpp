// The trace facility over the environment: level, location flag and destination from ZEL_TRACE_*.
#include "base/mc_trace.h"
#include "platform/os.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <string>

namespace {

// Also the result for a level that is unset or cannot be parsed.
constexpr int kSilent = -1;

// The two atomics are read without the lock, so checking the level stays cheap; the destination
// fields are used only while holding it.
struct TraceConfig {
    std::atomic<int> level{kSilent};
    std::atomic<int> fileLine{0};
    std::mutex lock;         // guards file, sink and sinkUser
    FILE* file = nullptr;    // null: stderr
    mc_trace_sink_fn sink = nullptr;
    void* sinkUser = nullptr;
};

// The whole string must be a decimal number from -1 to 100: "5" gives 5, while "5x" and "101" give
// kSilent. errno is cleared first because strtol sets it on overflow but never resets it.
int ParseLevel(const char* s) {
    if (!s || !*s) return kSilent;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (errno != 0 || *end != '\0' || v < -1 || v > 100) return kSilent;
    return static_cast<int>(v);
}

void LoadFromEnvironment(TraceConfig& c) {
    c.level.store(ParseLevel(std::getenv("ZEL_TRACE_LEVEL")), std::memory_order_relaxed);
    const char* fl = std::getenv("ZEL_TRACE_FILE_LINE");
    c.fileLine.store(fl && std::strcmp(fl, "1") == 0 ? 1 : 0, std::memory_order_relaxed);
    // Writers hold the same lock while using the file, so it cannot be closed under one of them.
    // An installed sink is left in place.
    std::lock_guard<std::mutex> g(c.lock);
    if (c.file) std::fclose(c.file);
    c.file = nullptr;
    const char* path = std::getenv("ZEL_TRACE_FILE");
    // Append mode lets a reload with the same path continue the file instead of truncating it.
    if (path && *path) c.file = std::fopen(path, "a");  // unopenable: fall back to stderr
}

TraceConfig& Config() {
    // Built on first use, so that messages written during library load work.
    // Static storage that is never destroyed: traces may run in static
    // destructors, and nothing is left on the heap when the library unloads.
    alignas(TraceConfig) static unsigned char storage[sizeof(TraceConfig)];
    // The language runs this initialiser once, and other threads arriving meanwhile wait for it.
    // LoadFromEnvironment gets the object as an argument because calling Config() from inside
    // would re-enter the initialisation.
    static TraceConfig* config = [] {
        auto* c = new (storage) TraceConfig;
        LoadFromEnvironment(*c);
        return c;
    }();
    return *config;
}

} // namespace

int mc_trace_level() { return Config().level.load(std::memory_order_relaxed); }

int mc_get_trace_file_line() { return Config().fileLine.load(std::memory_order_relaxed); }

// Doesn't filter by level: the value is only handed to the sink, so callers compare with
// mc_trace_level() themselves. Returns 0 only for null text.
int mc_trace_write(int level, const char* text) {
    if (!text) return 0;
    TraceConfig& c = Config();
    std::lock_guard<std::mutex> g(c.lock);
    if (c.sink) {
        // The sink runs with the lock held, so it must not write a trace, replace the sink or
        // reload the configuration: the mutex is not recursive.
        c.sink(level, text, c.sinkUser);
        return 1;
    }
    FILE* out = c.file ? c.file : stderr;
    std::fprintf(out, "%s\n", text);
    // Flushing each message hands it to the system at once, so it is not lost in the buffer if the
    // process crashes.
    std::fflush(out);
    return 1;
}

// Because sinks run under this lock, the previous one is no longer executing once this returns on
// another thread. A null fn sends output back to the file or stderr.
void mc_trace_set_sink(mc_trace_sink_fn fn, void* user) {
    TraceConfig& c = Config();
    std::lock_guard<std::mutex> g(c.lock);
    c.sink = fn;
    c.sinkUser = user;
}

void mc_trace_reload_config() { LoadFromEnvironment(Config()); }

// Stores the level without ParseLevel's range check. The values last until the next override or
// reload.
void mc_trace_override(int level, int fileLine) {
    Config().level.store(level, std::memory_order_relaxed);
    Config().fileLine.store(fileLine ? 1 : 0, std::memory_order_relaxed);
}

// The pointer refers to a string owned by the calling thread; the next call on that thread, or the
// thread's end, invalidates it.
const char16_t* mccfg_get_dll_dir_unicode() {
    thread_local std::u16string dir;
    std::string narrow;
    if (const char* env = std::getenv("ZEL_DLL_DIR"); env && *env) {
        narrow = env;
    } else {
        Dl_info info{};
        // Looking up this function's own address yields the path of the binary that contains it:
        // "/opt/lib/libx.so" becomes "/opt/lib/", and a bare file name becomes "./".
        if (dladdr(reinterpret_cast<void*>(&mccfg_get_dll_dir_unicode), &info) && info.dli_fname) {
            narrow = info.dli_fname;
            size_t slash = narrow.rfind('/');
            narrow = slash == std::string::npos ? std::string("./") : narrow.substr(0, slash);
        }
    }
    if (!narrow.empty() && narrow.back() != '/') narrow += '/';
    // The first call, without a destination, only counts units; the second fills the string sized
    // from that count.
    int n = zel::os::MultiByteToUtf16(zel::os::kCodePageUtf8, narrow.data(), static_cast<int>(narrow.size()),
                                      nullptr, 0);
    dir.assign(static_cast<size_t>(n), u'\0');
    if (n > 0) zel::os::MultiByteToUtf16(zel::os::kCodePageUtf8, narrow.data(), static_cast<int>(narrow.size()),
                                         dir.data(), n);
    return dir.c_str();
}

// ---- MC_Text_Stream ----

MC_Text_Stream::MC_Text_Stream(int nCapacity, int nNumberWidth)
    : m_nNumberWidth(nNumberWidth > 0 ? nNumberWidth : 32) {
    if (nCapacity > 0) {
        // The extra byte is for the terminator and is not part of m_nCapacity. If the allocation
        // fails, appends do nothing and the text reads as m_szEmpty.
        m_pText = new (std::nothrow) char[static_cast<size_t>(nCapacity) + 1];
        if (m_pText) {
            m_nCapacity = static_cast<size_t>(nCapacity);
            m_pText[0] = '\0';
        }
    }
}

MC_Text_Stream::~MC_Text_Stream() { delete[] m_pText; }

void MC_Text_Stream::set_phone_term(int nTerm) { m_nTerm = nTerm; }

// Text that doesn't fit is cut silently, and the buffer stays terminated. With capacity 10 and 8
// bytes used, a 5-byte append copies 2.
void MC_Text_Stream::AppendText(const char* s, size_t n) {
    if (!m_pText || !s) return;
    size_t room = m_nCapacity - m_nLength;
    if (n > room) n = room;
    std::memcpy(m_pText + m_nLength, s, n);
    m_nLength += n;
    m_pText[m_nLength] = '\0';
}

void MC_Text_Stream::AppendNumber(const char* fmt, ...) {
    char buf[128];
    // The width caps the characters kept and doesn't pad: width 4 turns 123456 into "1234". Widths
    // of 128 or more become 127, so width + 1 never exceeds buf.
    size_t width = static_cast<size_t>(m_nNumberWidth) < sizeof(buf) ? static_cast<size_t>(m_nNumberWidth)
                                                                    : sizeof(buf) - 1;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, width + 1, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the untruncated length, so the stored text is measured instead of using n.
    AppendText(buf, std::strlen(buf));
}

MC_Text_Stream& MC_Text_Stream::operator<<(const char* s) {
    if (s) AppendText(s, std::strlen(s));
    return *this;
}
MC_Text_Stream& MC_Text_Stream::operator<<(char* s) { return *this << static_cast<const char*>(s); }

MC_Text_Stream& MC_Text_Stream::operator<<(const char16_t* s) {
    if (!s) return *this;
    // The scan stops at m_nCapacity units, since each unit yields at least one byte and more could
    // not fit.
    size_t n = 0;
    while (s[n] && n < m_nCapacity) ++n;
    char buf[256];
    // Convert in slices; a slice boundary inside a surrogate pair costs one
    // replacement character, which is harmless in a trace.
    for (size_t i = 0; i < n; i += 64) {
        int len = static_cast<int>(n - i < 64 ? n - i : 64);
        // A unit needs at most 3 bytes in UTF-8, so 64 units take at most 192 and always fit buf.
        int out = zel::os::Utf16ToMultiByte(zel::os::kCodePageUtf8, s + i, len, buf, sizeof(buf));
        AppendText(buf, static_cast<size_t>(out));
    }
    return *this;
}

MC_Text_Stream& MC_Text_Stream::operator<<(const wchar_t* s) {
    if (!s) return *this;
    char buf[8];
    std::mbstate_t st{};
    for (size_t i = 0; s[i] && i < m_nCapacity; ++i) {
        size_t n = std::wcrtomb(buf, s[i], &st);
        // A character the current locale cannot encode becomes '?'. The conversion state is
        // unspecified after such an error, so it is reset before the next one.
        if (n == static_cast<size_t>(-1)) { AppendText("?", 1); st = {}; }
        else AppendText(buf, n);
    }
    return *this;
}

MC_Text_Stream& MC_Text_Stream::operator<<(int v) { AppendNumber("%d", v); return *this; }
MC_Text_Stream& MC_Text_Stream::operator<<(short v) { AppendNumber("%d", static_cast<int>(v)); return *this; }
MC_Text_Stream& MC_Text_Stream::operator<<(long v) { AppendNumber("%ld", v); return *this; }
MC_Text_Stream& MC_Text_Stream::operator<<(unsigned long v) { AppendNumber("%lu", v); return *this; }
MC_Text_Stream& MC_Text_Stream::operator<<(unsigned int v) { AppendNumber("%u", v); return *this; }
// Prints the numeric value, so 65 appears as "65" and not "A".
MC_Text_Stream& MC_Text_Stream::operator<<(unsigned char v) {
    AppendNumber("%u", static_cast<unsigned>(v));
    return *this;
}
MC_Text_Stream& MC_Text_Stream::operator<<(unsigned long long v) { AppendNumber("%llu", v); return *this; }
MC_Text_Stream& MC_Text_Stream::operator<<(float v) { AppendNumber("%g", static_cast<double>(v)); return *this; }
MC_Text_Stream& MC_Text_Stream::operator<<(void* p) { AppendNumber("%p", p); return *this; }

// The stream keeps ownership: the pointer is valid only while the stream lives, and later appends
// change the text it shows.
MC_Text_Stream::operator char*() { return m_pText ? m_pText : m_szEmpty; }
