// Test helpers shared by the tests and the fuzz targets: the row length of a bitmap in 64 bits, and one strict reader of classic frames.
//
// Written from the frame layout alone, independently of the library's own
// record writers and readers, so that a mistake they share cannot hide.
#ifndef ZEL_TESTS_SUPPORT_CLASSIC_FRAME_READER_H
#define ZEL_TESTS_SUPPORT_CLASSIC_FRAME_READER_H

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zel::test {

// Bytes of one row of a device-independent bitmap: whole 32-bit words.
constexpr uint64_t RowBytes(uint32_t width, uint32_t bits) { return (uint64_t{width} * bits + 31) / 32 * 4; }

// One record of a classic frame, as it lies in the frame's bytes.
struct FrameRecord {
    uint8_t type = 0;   // 1 zlib, 2 JPEG, 3 move, 4 block scroll
    size_t offset = 0;  // of the type byte
    // Regions and moves.
    int32_t left = 0, top = 0, width = 0, height = 0;
    // Moves: where the rectangle comes from in the previous picture.
    int32_t srcLeft = 0, srcTop = 0;
    // Regions: the header's bit count, and where the payload lies in the frame.
    uint32_t bitCount = 0;
    size_t payloadOffset = 0;
    uint32_t payloadSize = 0;
    // Block scrolls.
    uint32_t blockCol = 0, blockRow = 0;
    int32_t scrollOffset = 0;
};

// What a frame may hold. The defaults accept every whole record of the four
// types; an encoder's frames are read with at most one move (the first
// record) and the screen given, so that every rectangle must lie in it, and a
// block scroll's block and all the rows it takes from the previous picture too.
struct FrameRules {
    bool scrolls = true;
    bool moveFirstOnly = false;
    uint32_t screenWidth = 0;  // 0: rectangles are not checked against a screen
    uint32_t screenHeight = 0;
};

// Reads every record; false, with the reason in *why, unless every byte
// belongs to a whole record the rules allow. Lengths are checked against what
// remains before anything is read past them.
inline bool ReadFrame(const uint8_t* f, size_t n, std::vector<FrameRecord>* out, std::string* why,
                      const FrameRules& rules = {}) {
    out->clear();
    auto s16 = [f](size_t at) { return int32_t(int16_t(uint16_t(f[at] | f[at + 1] << 8))); };
    auto u32 = [f](size_t at) {
        return uint32_t{f[at]} | uint32_t{f[at + 1]} << 8 | uint32_t{f[at + 2]} << 16 | uint32_t{f[at + 3]} << 24;
    };
    auto fail = [why](size_t at, const std::string& what) {
        *why = what + " at offset " + std::to_string(at);
        return false;
    };
    // A positive rectangle wholly inside the screen, when there is one.
    auto inside = [&rules](int32_t l, int32_t t, int32_t w, int32_t h) {
        if (w <= 0 || h <= 0) return false;
        if (rules.screenWidth == 0) return true;
        return l >= 0 && t >= 0 && int64_t{l} + w <= rules.screenWidth && int64_t{t} + h <= rules.screenHeight;
    };
    size_t at = 0;
    while (at < n) {
        FrameRecord r;
        r.type = f[at];
        r.offset = at;
        const size_t left = n - at;
        switch (r.type) {
        case 1:
        case 2: {
            if (left < 17) return fail(at, "short region header");
            r.left = s16(at + 1), r.top = s16(at + 3), r.width = s16(at + 5), r.height = s16(at + 7);
            r.bitCount = u32(at + 9);
            r.payloadSize = u32(at + 13);
            r.payloadOffset = at + 17;
            if (r.payloadSize > left - 17) return fail(at, "payload runs past the frame");
            if (!inside(r.left, r.top, r.width, r.height)) return fail(at, "region outside the screen");
            at += 17 + size_t{r.payloadSize};
            break;
        }
        case 3:
            if (left < 13) return fail(at, "short move record");
            if (rules.moveFirstOnly && at != 0) return fail(at, "move record after the first");
            r.left = s16(at + 1), r.top = s16(at + 3), r.width = s16(at + 5), r.height = s16(at + 7);
            r.srcLeft = s16(at + 9), r.srcTop = s16(at + 11);
            if (!inside(r.left, r.top, r.width, r.height) || !inside(r.srcLeft, r.srcTop, r.width, r.height))
                return fail(at, "move outside the screen");
            at += 13;
            break;
        case 4:
            if (!rules.scrolls) return fail(at, "block scroll record");
            if (left < 7) return fail(at, "short block scroll record");
            r.blockCol = f[at + 1], r.blockRow = f[at + 2];
            r.scrollOffset = int32_t(u32(at + 3));
            if (rules.screenWidth != 0) {
                const int64_t y0 = 32 * int64_t{r.blockRow}, ys = y0 + r.scrollOffset;
                const int64_t rows = std::min<int64_t>(32, int64_t{rules.screenHeight} - y0);
                if (32 * int64_t{r.blockCol} >= rules.screenWidth || rows <= 0 || ys < 0 ||
                    ys + rows > rules.screenHeight)
                    return fail(at, "block scroll outside the screen");
            }
            at += 7;
            break;
        default:
            return fail(at, "unknown record type " + std::to_string(r.type));
        }
        out->push_back(r);
    }
    return true;
}

} // namespace zel::test

#endif // ZEL_TESTS_SUPPORT_CLASSIC_FRAME_READER_H
