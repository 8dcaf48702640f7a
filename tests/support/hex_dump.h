// Test helper: bytes as spaced hex, for mismatch messages that show both sides.
#ifndef ZEL_TESTS_SUPPORT_HEX_DUMP_H
#define ZEL_TESTS_SUPPORT_HEX_DUMP_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zel::test {

inline std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x ", p[i]);
        s += b;
    }
    return s;
}

inline std::string Hex(const std::vector<uint8_t>& v) { return Hex(v.data(), v.size()); }

} // namespace zel::test

#endif // ZEL_TESTS_SUPPORT_HEX_DUMP_H
