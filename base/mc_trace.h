// The trace facility of the surrounding SDK, as the library calls it.
#ifndef ZEL_BASE_MC_TRACE_H
#define ZEL_BASE_MC_TRACE_H

// Every folder traces, so the facility's declaration stands on the ground
// floor; platform/trace/ holds our stand-in for the facility itself.

#include <cstdint>
#include <cstddef>

// Current verbosity: 0 error, 1 warning, 2 info, 3 debug; negative means silent.
int mc_trace_level();
// Non-zero when every message starts with its source location.
int mc_get_trace_file_line();
// Writes one message of the given level; the result carries no meaning.
int mc_trace_write(int level, const char* text);
// Directory of the SDK's libraries, ending in a separator, so that a file
// name can be appended directly. Valid until the next call on the same thread.
const char16_t* mccfg_get_dll_dir_unicode();

// Text builder for one message. The buffer is fixed at construction and never
// grows: a message longer than it is cut, so tracing never fails or throws.
class MC_Text_Stream {
public:
    // nCapacity: bytes of text the message may hold (terminator excluded);
    // nNumberWidth: the most characters a single formatted number may take.
    MC_Text_Stream(int nCapacity, int nNumberWidth);
    virtual ~MC_Text_Stream();
    MC_Text_Stream(const MC_Text_Stream&) = delete;
    MC_Text_Stream& operator=(const MC_Text_Stream&) = delete;

    // The kind of sink the text is meant for; 4 is a plain log line with no
    // terminator of its own (the writer ends the line).
    void set_phone_term(int nTerm);

    MC_Text_Stream& operator<<(const char* s);
    MC_Text_Stream& operator<<(char* s);
    MC_Text_Stream& operator<<(const wchar_t* s);
    MC_Text_Stream& operator<<(const char16_t* s);
    MC_Text_Stream& operator<<(int v);
    MC_Text_Stream& operator<<(short v);
    MC_Text_Stream& operator<<(long v);
    MC_Text_Stream& operator<<(unsigned long v);
    MC_Text_Stream& operator<<(unsigned int v);
    MC_Text_Stream& operator<<(unsigned char v);
    MC_Text_Stream& operator<<(unsigned long long v);
    MC_Text_Stream& operator<<(float v);
    MC_Text_Stream& operator<<(void* p);

    operator char*();

private:
    void AppendText(const char* s, size_t n);
    void AppendNumber(const char* fmt, ...);

    char* m_pText = nullptr;
    size_t m_nCapacity = 0;
    size_t m_nLength = 0;
    int m_nNumberWidth = 0;
    int m_nTerm = 0;
    char m_szEmpty[1] = {0};
};

// Test support: a sink that receives every written message in place of the
// normal destination, and a way to re-read the environment.
using mc_trace_sink_fn = void (*)(int level, const char* text, void* user);
void mc_trace_set_sink(mc_trace_sink_fn fn, void* user);
// Re-reads ZEL_TRACE_LEVEL, ZEL_TRACE_FILE_LINE and ZEL_TRACE_FILE.
void mc_trace_reload_config();
// Overrides the level and the location flag until the next reload.
void mc_trace_override(int level, int fileLine);

#endif // ZEL_BASE_MC_TRACE_H
