// Progress of long work on stderr, only when stderr is a terminal.
#ifndef ZSC_PROGRESS_H
#define ZSC_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace zsc {

class Progress {
public:
    Progress(std::string label, uint32_t total);
    ~Progress();
    void Tick(uint32_t done);
    void Finish();

private:
    std::string m_label;
    uint32_t m_total;
    bool m_enabled;
    bool m_shown = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_last;
};

} // namespace zsc

#endif // ZSC_PROGRESS_H
