// JSON output for the tool's machine-readable forms (--json, report.json): escaping, and a writer that places the commas.
#ifndef ZSC_JSON_H
#define ZSC_JSON_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zsc {

inline std::string JsonEscape(const std::string& s) {
    std::string o;
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            o += buf;
        } else {
            o += char(c);
        }
    }
    return o;
}

// Values in order, objects and arrays opened and closed by hand; doubles that are not finite become null.
class JsonWriter {
public:
    void Open(char c) {
        Sep();
        m_s += c;
        m_first = true;
    }
    void Close(char c) {
        m_s += c;
        m_first = false;
    }
    void Key(const std::string& k) {
        Sep();
        // Appended piece by piece: prepending to a temporary trips GCC 12's -Wrestrict at -O3.
        m_s += '"';
        m_s += JsonEscape(k);
        m_s += "\":";
        m_first = true;  // the value follows without a comma
    }
    void Str(const std::string& v) {
        Sep();
        m_s += '"';
        m_s += JsonEscape(v);
        m_s += '"';
    }
    void Num(double v) {
        Sep();
        if (!std::isfinite(v)) {
            m_s += "null";
            return;
        }
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.6g", v);
        m_s += buf;
    }
    void Int(uint64_t v) {
        Sep();
        m_s += std::to_string(v);
    }
    void Sint(int64_t v) {
        Sep();
        m_s += std::to_string(v);
    }
    void Bool(bool v) {
        Sep();
        m_s += v ? "true" : "false";
    }
    void Null() {
        Sep();
        m_s += "null";
    }
    std::string& str() { return m_s; }

private:
    void Sep() {
        if (!m_first) m_s += ",";
        m_first = false;
    }
    std::string m_s;
    bool m_first = true;
};

} // namespace zsc

#endif // ZSC_JSON_H
