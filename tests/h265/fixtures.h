// Stored H.265 streams for the decoder tests: access units, each behind its 32-bit little-endian length.
#ifndef ZEL_TESTS_H265_FIXTURES_H
#define ZEL_TESTS_H265_FIXTURES_H

#include "tests/h265/layer_support.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zel::test {

using AccessUnits = std::vector<std::vector<uint8_t>>;

inline std::string FixturePath(const std::string& name) { return std::string(ZEL_H265_DATA_DIR) + "/" + name; }

inline AccessUnits ReadUnits(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    AccessUnits units;
    for (size_t pos = 0; pos + 4 <= all.size();) {
        const uint32_t n = uint32_t(all[pos]) | uint32_t(all[pos + 1]) << 8 | uint32_t(all[pos + 2]) << 16 |
                           uint32_t(all[pos + 3]) << 24;
        pos += 4;
        if (n > all.size() - pos) return {};
        units.emplace_back(all.begin() + long(pos), all.begin() + long(pos + n));
        pos += n;
    }
    return units;
}

inline bool WriteUnits(const std::string& path, const AccessUnits& units) {
    std::ofstream f(path, std::ios::binary);
    for (const auto& u : units) {
        const uint32_t n = uint32_t(u.size());
        const char len[4] = {char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
        f.write(len, 4);
        f.write(reinterpret_cast<const char*>(u.data()), std::streamsize(u.size()));
    }
    return bool(f);
}

// The pictures the stored streams were made from.
struct FixtureStream {
    const char* name;
    int width, height;
    int frames;
};
inline const FixtureStream kFixtureStreams[] = {
    {"screen_640x360.aus", 640, 360, 6},  // key picture, then scrolling and video
    {"wide_1352x64.aus", 1352, 64, 2},    // libde265's chroma rows are 688 apart there, not 1360 / 2
};

// The source of picture `frame` of a stored stream.
inline I420 FixturePicture(const FixtureStream& f, int frame) {
    ScreenContent screen(f.width, f.height);
    for (int i = 1; i <= frame; ++i)
        screen.Step(i % 2 ? ScreenContent::Activity::kScrolling : ScreenContent::Activity::kVideo);
    return ToI420(screen, f.width, f.height);
}

} // namespace zel::test

#endif // ZEL_TESTS_H265_FIXTURES_H
