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
    // A command line the tool cannot act on (an option's value out of range,
    // options that exclude each other): nothing was tried. Exit code 2.
    static Status Usage(std::string message) {
        Status s = Fail(std::move(message));
        s.m_usage = true;
        return s;
    }
    bool ok() const { return m_ok; }
    bool usage() const { return m_usage; }
    explicit operator bool() const { return m_ok; }
    const std::string& message() const { return m_message; }

private:
    bool m_ok = true;
    bool m_usage = false;
    std::string m_message;
};

} // namespace zsc

#endif // ZSC_STATUS_H
