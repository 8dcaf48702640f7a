// Outcome of a tool step: success, or a message that names the file and frame at fault.
#ifndef ZSC_STATUS_H
#define ZSC_STATUS_H

#include <string>
#include <utility>

namespace zsc {

class Status {
public:
    Status() = default;
    static Status Fail(std::string message) {
        Status s;
        s.m_ok = false;
        s.m_message = std::move(message);
        return s;
    }
    bool ok() const { return m_ok; }
    explicit operator bool() const { return m_ok; }
    const std::string& message() const { return m_message; }

private:
    bool m_ok = true;
    std::string m_message;
};

} // namespace zsc

#endif // ZSC_STATUS_H
