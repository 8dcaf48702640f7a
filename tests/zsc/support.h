// Helpers of the zsc tests: running the zsc binary, a small JSON reader, hex dumps and test pictures.
#ifndef ZSC_TESTS_SUPPORT_H
#define ZSC_TESTS_SUPPORT_H

#include "tools/zsc/image.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zsc::test {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", p[i]);
        if (i) s += ' ';
        s += buf;
    }
    return s;
}
inline std::string Hex(const std::vector<uint8_t>& v) { return Hex(v.data(), v.size()); }

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// How to start zsc in a shell: the binary, behind $ZSC_TEST_WRAPPER when set
// (scripts/memcheck runs it under valgrind so).
inline std::string ZscCommand() {
    const char* wrapper = std::getenv("ZSC_TEST_WRAPPER");
    return std::string(wrapper && *wrapper ? std::string(wrapper) + " " : "") + "'" + ZSC_BINARY + "'";
}

// Runs the zsc binary with arguments (already quoted where needed), in `dir`.
inline RunResult RunZsc(const std::string& dir, const std::string& args, const std::string& env = "") {
    const std::string outPath = dir + "zsc.stdout", errPath = dir + "zsc.stderr";
    const std::string cmd = "cd '" + dir + "' && " + env + (env.empty() ? "" : " ") + ZscCommand() + " " + args +
                            " >'" + outPath + "' 2>'" + errPath + "' </dev/null";
    const int status = std::system(cmd.c_str());
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return r;
}

// Runs the zsc binary in `dir` with its standard error on a pseudo-terminal,
// and its standard output there too when stdoutOnTerminal (else /dev/null):
// err is what the terminal showed.
inline RunResult RunZscOnTerminal(const std::string& dir, const std::vector<std::string>& args, bool stdoutOnTerminal) {
    RunResult r;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return r;
    const pid_t child = fork();
    if (child == 0) {
        if (stdoutOnTerminal)
            dup2(slave, STDOUT_FILENO);
        else if (!freopen("/dev/null", "w", stdout))
            _exit(126);
        dup2(slave, STDERR_FILENO);
        close(master);
        close(slave);
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>("zsc")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(ZSC_BINARY, argv.data());
        _exit(127);
    }
    close(slave);
    char buf[256];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<size_t>(n));
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Runs a shell script in `dir`, with @ZSC@ standing for the zsc command. With
// ownMounts the script runs as root of a user and mount namespace of its own
// (unshare -rm), where it may mount a tmpfs that no one else sees.
inline RunResult RunShell(const std::string& dir, std::string script, bool ownMounts = false) {
    for (size_t at; (at = script.find("@ZSC@")) != std::string::npos;) script.replace(at, 5, ZscCommand());
    WriteFile(dir + "script.sh", script);
    const std::string outPath = dir + "script.stdout", errPath = dir + "script.stderr";
    const std::string cmd = "cd '" + dir + "' && " + (ownMounts ? "unshare -rm " : "") + "sh script.sh >'" + outPath +
                            "' 2>'" + errPath + "' </dev/null";
    const int status = std::system(cmd.c_str());
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    for (const std::string& p : {outPath, errPath, dir + "script.sh"}) std::remove(p.c_str());
    return r;
}

// A JSON value, enough to read the report back.
struct Json {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    bool b = false;
    double n = 0;
    std::string s;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    const Json& operator[](const std::string& key) const {
        static const Json kNone;
        auto it = fields.find(key);
        return it == fields.end() ? kNone : it->second;
    }
    const Json& operator[](size_t i) const {
        static const Json kNone;
        return i < items.size() ? items[i] : kNone;
    }
};

class JsonParser {
public:
    explicit JsonParser(const std::string& text) : m_t(text) {}
    // False on any syntax error or trailing garbage.
    bool Parse(Json* out) {
        if (!Value(out)) return false;
        Space();
        return m_p == m_t.size();
    }

private:
    void Space() {
        while (m_p < m_t.size() && std::isspace(static_cast<unsigned char>(m_t[m_p]))) ++m_p;
    }
    bool Lit(const char* word) {
        const std::string w(word);
        if (m_t.compare(m_p, w.size(), w) != 0) return false;
        m_p += w.size();
        return true;
    }
    bool String(std::string* s) {
        if (m_p >= m_t.size() || m_t[m_p] != '"') return false;
        ++m_p;
        while (m_p < m_t.size() && m_t[m_p] != '"') {
            char c = m_t[m_p++];
            if (c == '\\') {
                if (m_p >= m_t.size()) return false;
                c = m_t[m_p++];
                if (c == 'u') {
                    if (m_p + 4 > m_t.size()) return false;
                    c = static_cast<char>(std::strtol(m_t.substr(m_p, 4).c_str(), nullptr, 16));
                    m_p += 4;
                } else if (c == 'n') {
                    c = '\n';
                }
            }
            s->push_back(c);
        }
        if (m_p >= m_t.size()) return false;
        ++m_p;
        return true;
    }
    bool Value(Json* v) {
        Space();
        if (m_p >= m_t.size()) return false;
        const char c = m_t[m_p];
        if (c == '{') {
            v->kind = Json::kObject;
            ++m_p;
            Space();
            if (m_p < m_t.size() && m_t[m_p] == '}') return ++m_p, true;
            for (;;) {
                Space();
                std::string key;
                if (!String(&key)) return false;
                Space();
                if (m_p >= m_t.size() || m_t[m_p++] != ':') return false;
                if (!Value(&v->fields[key])) return false;
                Space();
                if (m_p < m_t.size() && m_t[m_p] == ',') {
                    ++m_p;
                    continue;
                }
                return m_p < m_t.size() && m_t[m_p++] == '}';
            }
        }
        if (c == '[') {
            v->kind = Json::kArray;
            ++m_p;
            Space();
            if (m_p < m_t.size() && m_t[m_p] == ']') return ++m_p, true;
            for (;;) {
                v->items.emplace_back();
                if (!Value(&v->items.back())) return false;
                Space();
                if (m_p < m_t.size() && m_t[m_p] == ',') {
                    ++m_p;
                    continue;
                }
                return m_p < m_t.size() && m_t[m_p++] == ']';
            }
        }
        if (c == '"') {
            v->kind = Json::kString;
            return String(&v->s);
        }
        if (Lit("true")) return v->kind = Json::kBool, v->b = true, true;
        if (Lit("false")) return v->kind = Json::kBool, v->b = false, true;
        if (Lit("null")) return v->kind = Json::kNull, true;
        char* end = nullptr;
        v->n = std::strtod(m_t.c_str() + m_p, &end);
        if (end == m_t.c_str() + m_p) return false;
        v->kind = Json::kNumber;
        m_p = static_cast<size_t>(end - m_t.c_str());
        return true;
    }

    const std::string& m_t;
    size_t m_p = 0;
};

// A few hundred bytes that declare a picture of width x height: signature, IHDR, a small IDAT, IEND.
inline std::string TinyPngDeclaring(uint32_t width, uint32_t height) {
    auto chunk = [](const std::string& type, const std::string& data) {
        std::string c;
        for (int i = 3; i >= 0; --i) c.push_back(static_cast<char>(data.size() >> (8 * i)));
        c += type + data;
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4), static_cast<uInt>(c.size() - 4));
        for (int i = 3; i >= 0; --i) c.push_back(static_cast<char>(crc >> (8 * i)));
        return c;
    };
    std::string ihdr;
    for (uint32_t v : {width, height})
        for (int i = 3; i >= 0; --i) ihdr.push_back(static_cast<char>(v >> (8 * i)));
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
    const std::string zeros(300, '\0');
    std::string idat(compressBound(zeros.size()), '\0');
    uLongf n = idat.size();
    compress(reinterpret_cast<Bytef*>(idat.data()), &n, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
    idat.resize(n);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", "");
}

// A picture with a gradient, a few sharp edges and a marker that depends on `seed`.
// True when `pattern` matches the whole of `text`: '*' stands for any run of characters (none too),
// '#' for a number (one or more digits and dots), every other character for itself. Small enough for
// the tests' figures; std::regex trips GCC 12's uninitialised-use warning under the sanitizers.
inline bool Matches(const std::string& text, const std::string& pattern) {
    const size_t n = text.size(), m = pattern.size();
    auto number = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    // at[j]: pattern[0, j) matches text[0, i) for the current i.
    std::vector<char> at(m + 1, 0), next(m + 1, 0);
    at[0] = 1;
    for (size_t j = 1; j <= m && pattern[j - 1] == '*'; ++j) at[j] = 1;
    for (size_t i = 1; i <= n; ++i) {
        const char c = text[i - 1];
        next.assign(m + 1, 0);
        for (size_t j = 1; j <= m; ++j) {
            const char p = pattern[j - 1];
            if (p == '*') next[j] = next[j - 1] || at[j];
            else if (p == '#') next[j] = number(c) && (at[j - 1] || at[j]);
            else next[j] = c == p && at[j - 1];
        }
        at.swap(next);
    }
    return at[m] != 0;
}
// The same anywhere in the text.
inline bool ContainsMatch(const std::string& text, const std::string& pattern) {
    return Matches(text, "*" + pattern + "*");
}

inline Image TestPicture(uint32_t w, uint32_t h, uint32_t bits, uint32_t seed) {
    Image img;
    img.Reset(w, h, 32);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = img.Row(y) + x * 4;
            const bool edge = ((x / 8) + (y / 8)) % 5 == 0;
            p[0] = static_cast<uint8_t>(edge ? 20 : x * 3);
            p[1] = static_cast<uint8_t>(edge ? 230 : y * 5);
            p[2] = static_cast<uint8_t>((x + seed * 37) % 7 == 0 ? 250 : 90);
            p[3] = 0xFF;
        }
    const uint32_t mx = (seed * 13) % (w > 8 ? w - 8 : 1), my = (seed * 7) % (h > 8 ? h - 8 : 1);
    for (uint32_t y = my; y < my + 8 && y < h; ++y)
        for (uint32_t x = mx; x < mx + 8 && x < w; ++x) {
            uint8_t* p = img.Row(y) + x * 4;
            p[0] = 255, p[1] = 255, p[2] = 255;
        }
    return bits == 32 ? img : ConvertDepth(img, bits);
}

} // namespace zsc::test

#endif // ZSC_TESTS_SUPPORT_H
