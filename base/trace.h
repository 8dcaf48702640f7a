// ZC_TRACE: composes a trace message only when the configured level admits it.
#ifndef ZEL_BASE_TRACE_H
#define ZEL_BASE_TRACE_H

#include "base/mc_trace.h"

// Module tags.
#define ZC_TAG_AS "[ZC_AS] "
#define ZC_TAG_CD "[ZC_CD] "
#define ZC_TAG_PROXY "[ZC_APIProxy] "

// Trace levels.
enum { ZC_LEVEL_ERROR = 0, ZC_LEVEL_WARNING = 1, ZC_LEVEL_INFO = 2, ZC_LEVEL_DEBUG = 3 };

namespace zel::trace {

// The file name without its folders, found at compile time.
constexpr const char* BaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

template <typename... Values>
inline void Append(MC_Text_Stream& s, const Values&... values) {
    (s << ... << values);
}

} // namespace zel::trace

// ZC_TRACE(level, tag, "Class::Function", "text", value, ...): the arguments after
// the function name are appended in order, each through its own overload; none
// of them is evaluated unless the level admits the message.
#define ZC_TRACE(level, tag, func, ...)                                                       \
    do {                                                                                      \
        if (mc_trace_level() >= (level)) {                                                    \
            MC_Text_Stream zc_stream_(1024, 32);                                              \
            zc_stream_.set_phone_term(4);                                                     \
            if (mc_get_trace_file_line()) {                                                   \
                constexpr const char* zc_file_ = ::zel::trace::BaseName(__FILE__);            \
                zc_stream_ << "[" << zc_file_ << ": " << static_cast<int>(__LINE__) << " "    \
                           << (func) << " ] ";                                                \
            }                                                                                 \
            zc_stream_ << (tag);                                                              \
            ::zel::trace::Append(zc_stream_, __VA_ARGS__);                                    \
            mc_trace_write((level), zc_stream_);                                              \
        }                                                                                     \
    } while (0)

#endif // ZEL_BASE_TRACE_H
