// Routing of libavcodec's log lines to the decoder whose call made them, and of every other line to libavutil's default.
#ifndef ZEL_PLATFORM_AVCODEC_AVCODEC_LOG_H
#define ZEL_PLATFORM_AVCODEC_AVCODEC_LOG_H

#include <cstdarg>

namespace zel::avcodec {

// Where one decoder's lines go. Lines above maxLevel (libavutil's AV_LOG_*
// numbering, larger is chattier) are dropped before they are formatted.
struct LogSink {
    int maxLevel;
    void (*write)(void* owner, int level, const char* text);  // text: one line, no newline
    void* owner;
};

// libavutil's log callback is one for the whole process. The first call
// installs ours; later calls do nothing. Lines made outside our calls go to
// av_log_default_callback. A host that wants FFmpeg's lines itself installs
// its callback after its first video decoder exists, and then receives our
// decoders' lines too.
void InstallLogRouting();

// While an object lives, the lines libavcodec logs on this thread belong to
// `sink`. The decoders run on the caller's thread alone, so every line logged
// during one of our calls into libavcodec is that decoder's, whatever object
// libavcodec names as its context. Scopes nest.
class ActiveSink {
public:
    explicit ActiveSink(const LogSink* sink);
    ~ActiveSink();
    ActiveSink(const ActiveSink&) = delete;
    ActiveSink& operator=(const ActiveSink&) = delete;

private:
    const LogSink* m_previous;
};

// Sends one line of our own to a sink, under the same level filter.
void Write(const LogSink& sink, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

} // namespace zel::avcodec

#endif // ZEL_PLATFORM_AVCODEC_AVCODEC_LOG_H
