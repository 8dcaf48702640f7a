// Progress line: frames done and frames per second, redrawn at most ten times a second.
#include "tools/zsc/progress.h"

#include <unistd.h>

#include <cstdio>

namespace zsc {

// Disabled unless stderr is a terminal, so logs get no redraws.
Progress::Progress(std::string label, uint32_t total)
    : m_label(std::move(label)), m_total(total), m_enabled(::isatty(STDERR_FILENO) == 1),
      m_start(std::chrono::steady_clock::now()), m_last(m_start) {}

Progress::~Progress() { Finish(); }

void Progress::Tick(uint32_t done) {
    if (!m_enabled) return;
    const auto now = std::chrono::steady_clock::now();
    // The last frame skips the 100 ms limit: with a total of 60, Tick(60) draws even 5 ms after
    // Tick(59).
    if (done < m_total && now - m_last < std::chrono::milliseconds(100)) return;
    m_last = now;
    const double secs = std::chrono::duration<double>(now - m_start).count();
    const double fps = secs > 0 ? done / secs : 0;
    std::fprintf(stderr, "\r%s: %u/%u frames, %.1f fps   ", m_label.c_str(), done, m_total, fps);
    std::fflush(stderr);
    m_shown = true;
}

void Progress::Finish() {
    if (m_enabled && m_shown) {
        // Blanks the line: after the label, ": 60/60 frames, 24.0 fps" and its padding take 27 of
        // the 40 extra columns.
        std::fprintf(stderr, "\r%*s\r", int(m_label.size()) + 40, "");
        std::fflush(stderr);
    }
    // Makes the destructor's call harmless after an explicit Finish.
    m_shown = false;
}

} // namespace zsc
