// Test helper: captures the trace lines written while it lives.
#ifndef ZEL_TESTS_SUPPORT_TRACE_CAPTURE_H
#define ZEL_TESTS_SUPPORT_TRACE_CAPTURE_H

#include "base/mc_trace.h"

#include <string>
#include <utility>
#include <vector>

namespace zel::test {

// Collects trace messages in a vector while an object of this type lives. The constructor
// overrides the trace levels and registers Sink with the object's own address, Sink appends each
// message to lines_, and the destructor removes the sink before it reloads the configuration.
// Because that address is registered, the object cannot be copied.
class TraceCapture {
public:
    struct Line {
        int level;
        std::string text;
    };

    explicit TraceCapture(int level = 3, int fileLine = 0) {
        mc_trace_override(level, fileLine);
        mc_trace_set_sink(&TraceCapture::Sink, this);
    }
    ~TraceCapture() {
        mc_trace_set_sink(nullptr, nullptr);
        mc_trace_reload_config();
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    const std::vector<Line>& lines() const { return lines_; }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& l : lines_) out.push_back(l.text);
        return out;
    }
    // Compares whole messages, not parts of them, so even a trailing space in the traced text must
    // be given.
    bool Contains(const std::string& text) const {
        for (const auto& l : lines_)
            if (l.text == text) return true;
        return false;
    }
    void Clear() { lines_.clear(); }

private:
    static void Sink(int level, const char* text, void* user) {
        static_cast<TraceCapture*>(user)->lines_.push_back({level, text});
    }
    std::vector<Line> lines_;
};

} // namespace zel::test

#endif // ZEL_TESTS_SUPPORT_TRACE_CAPTURE_H
