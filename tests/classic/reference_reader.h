// A second, minimal reader of classic frames, written from the frame layout and merge rules alone, that also tracks which pixels must be exact.
#ifndef ZEL_TESTS_CLASSIC_REFERENCE_READER_H
#define ZEL_TESTS_CLASSIC_REFERENCE_READER_H

// It applies the records as the format's reader does, not as the library's
// CMerge does: a zlib pixel of all zero bytes takes the PREVIOUS picture's
// pixel (not the one this frame's move or block scroll put there), the
// stand-ins for black are shown as they arrive (dark blue), and a 16-bit
// screen ignores JPEG regions (24-bit payloads) altogether. An encoder whose
// frames come out right here and through CDecode is safe on both kinds of
// viewer.
//
// Beside each pixel it keeps whether its value derives from lossless data
// only (zlib pixels, zero-keeps of exact pixels, and moves and block scrolls
// of exact pixels); a JPEG region clears that mark. Initially every pixel is
// exact: viewer and encoder both start from an all-zero picture.

#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace refread {

struct Record {
    uint8_t type = 0;
    int left = 0, top = 0, width = 0, height = 0;  // regions and moves
    int srcLeft = 0, srcTop = 0;                   // moves
    int blockCol = 0, blockRow = 0;                // block scrolls
    int32_t offset = 0;                            // block scrolls
    uint32_t bitCount = 0, size = 0;               // regions
};

inline uint32_t Rd16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
inline uint32_t Rd32(const uint8_t* p) { return Rd16(p) | Rd16(p + 2) << 16; }
inline int S16(const uint8_t* p) { return static_cast<int16_t>(Rd16(p)); }

class Reader {
public:
    uint32_t w, h, bits, bpp, line;
    std::vector<uint8_t> last, now;
    std::vector<uint8_t> lastExact, nowExact;  // one byte per pixel
    std::vector<Record> records;               // of the last frame
    std::string error;

    Reader(uint32_t width, uint32_t height, uint32_t bitCount)
        : w(width), h(height), bits(bitCount), bpp(bitCount / 8), line((width * bitCount + 31) / 32 * 4),
          last(size_t{line} * height, 0), now(last), lastExact(size_t{width} * height, 1), nowExact(lastExact) {}

    uint8_t* Px(std::vector<uint8_t>& b, int x, int y) { return &b[size_t(y) * line + size_t(x) * bpp]; }
    const uint8_t* Px(const std::vector<uint8_t>& b, int x, int y) const { return &b[size_t(y) * line + size_t(x) * bpp]; }

    // Reads one whole frame; false (with error set) on anything this
    // encoder must never write: an unknown or cut record, a region outside
    // the frame, a payload that does not decode to its rectangle.
    bool Apply(const uint8_t* p, size_t n) {
        records.clear();
        now = last;  // the frame starts as a copy of the previous picture
        nowExact = lastExact;
        size_t pos = 0;
        bool regionSeen = false;
        while (pos < n) {
            Record r;
            r.type = p[pos++];
            if (r.type == 3) {
                if (n - pos < 12) return Fail("cut move record");
                if (regionSeen || !records.empty()) return Fail("move record not first in its frame");
                r.left = S16(p + pos), r.top = S16(p + pos + 2), r.width = S16(p + pos + 4), r.height = S16(p + pos + 6);
                r.srcLeft = S16(p + pos + 8), r.srcTop = S16(p + pos + 10);
                pos += 12;
                if (!Inside(r.left, r.top, r.width, r.height) || !Inside(r.srcLeft, r.srcTop, r.width, r.height))
                    return Fail("move outside the frame");
                now = last;
                nowExact = lastExact;
                for (int y = 0; y < r.height; ++y) {
                    std::memcpy(Px(now, r.left, r.top + y), Px(last, r.srcLeft, r.srcTop + y), size_t(r.width) * bpp);
                    std::memcpy(&nowExact[size_t(r.top + y) * w + size_t(r.left)],
                                &lastExact[size_t(r.srcTop + y) * w + size_t(r.srcLeft)], size_t(r.width));
                }
            } else if (r.type == 4) {
                if (n - pos < 6) return Fail("cut block scroll record");
                if (regionSeen) return Fail("block scroll after a region");
                r.blockCol = p[pos], r.blockRow = p[pos + 1];
                r.offset = static_cast<int32_t>(Rd32(p + pos + 2));
                pos += 6;
                const uint32_t x0 = 32u * uint32_t(r.blockCol), y0 = 32u * uint32_t(r.blockRow);
                const uint32_t ys = y0 + static_cast<uint32_t>(r.offset);  // modulo 2^32
                if (x0 >= w || y0 >= h || ys >= h) return Fail("block scroll the reader would skip");
                const uint32_t bw = std::min(32u, w - x0);
                const uint32_t rowsCopied = std::min({h - y0, h - ys, 32u});
                if (rowsCopied < std::min(32u, h - y0)) return Fail("block scroll that leaves rows of its block");
                for (uint32_t k = 0; k < rowsCopied; ++k) {
                    std::memcpy(Px(now, int(x0), int(y0 + k)), Px(last, int(x0), int(ys + k)), size_t{bw} * bpp);
                    std::memcpy(&nowExact[size_t(y0 + k) * w + x0], &lastExact[size_t(ys + k) * w + x0], bw);
                }
            } else if (r.type == 1 || r.type == 2) {
                if (n - pos < 16) return Fail("cut region header");
                r.left = S16(p + pos), r.top = S16(p + pos + 2), r.width = S16(p + pos + 4), r.height = S16(p + pos + 6);
                r.bitCount = Rd32(p + pos + 8), r.size = Rd32(p + pos + 12);
                pos += 16;
                if (r.size > n - pos) return Fail("payload past the frame");
                if (!Inside(r.left, r.top, r.width, r.height)) return Fail("region outside the frame");
                if (!MergeRegion(r, p + pos)) return false;
                pos += r.size;
                regionSeen = true;
            } else {
                return Fail("record type " + std::to_string(r.type));
            }
            records.push_back(r);
        }
        last = now;
        lastExact = nowExact;
        return true;
    }

    int Count(uint8_t type) const {
        return int(std::count_if(records.begin(), records.end(), [type](const Record& r) { return r.type == type; }));
    }

private:
    bool Fail(const std::string& why) {
        error = why;
        return false;
    }
    bool Inside(int x, int y, int rw, int rh) const {
        return x >= 0 && y >= 0 && rw > 0 && rh > 0 && x + rw <= int(w) && y + rh <= int(h);
    }

    bool MergeRegion(const Record& r, const uint8_t* payload) {
        std::vector<uint8_t> rows;
        uint32_t rbits = r.bitCount;
        const uint32_t rw = uint32_t(r.width), rh = uint32_t(r.height);
        if (r.type == 1) {
            const size_t expect = size_t{(rw * rbits + 31) / 32 * 4} * rh;
            rows.resize(expect + 1);
            uLongf len = rows.size();
            if (uncompress(rows.data(), &len, payload, r.size) != Z_OK || len != expect)
                return Fail("zlib payload that does not give its rectangle");
        } else {
            tjhandle tj = tjInitDecompress();
            int jw = 0, jh = 0, ss = 0, cs = 0;
            bool ok = tjDecompressHeader3(tj, payload, r.size, &jw, &jh, &ss, &cs) == 0 && jw == r.width && jh == r.height;
            if (ok) {
                rows.resize(size_t{(rw * 24 + 31) / 32 * 4} * rh);
                ok = tjDecompress2(tj, payload, r.size, rows.data(), jw, int((rw * 24 + 31) / 32 * 4), jh, TJPF_BGR,
                                   TJFLAG_BOTTOMUP) == 0;
            }
            tjDestroy(tj);
            if (!ok) return Fail("JPEG payload that does not give its rectangle");
            rbits = 24;  // the decoded image's own depth
        }
        const uint32_t rl = (rw * rbits + 31) / 32 * 4, rb = rbits / 8;
        const bool keep = r.type == 1;
        for (uint32_t y = 0; y < rh; ++y)
            for (uint32_t x = 0; x < rw; ++x) {
                const int fx = r.left + int(x), fy = r.top + int(y);
                const uint8_t* s = &rows[size_t{y} * rl + size_t{x} * rb];
                uint8_t* d = Px(now, fx, fy);
                uint8_t& exact = nowExact[size_t(fy) * w + size_t(fx)];
                const bool zero = std::all_of(s, s + rb, [](uint8_t b) { return b == 0; });
                if (bits == 32 && rbits == 24) {  // every pixel copied, the fourth byte 0xFF
                    std::memcpy(d, s, 3);
                    d[3] = 0xFF;
                    exact = r.type == 1;
                } else if (bits == rbits && (bits == 24 || bits == 16)) {
                    if (keep && zero) {
                        std::memcpy(d, Px(last, fx, fy), bpp);
                        exact = lastExact[size_t(fy) * w + size_t(fx)];
                    } else {
                        std::memcpy(d, s, bpp);
                        exact = r.type == 1;
                    }
                } else {
                    // Nothing is written for this pairing (a 16-bit screen's
                    // JPEG): the pixel no longer shows what was meant.
                    exact = 0;
                }
            }
        return true;
    }
};

// What a zlib difference image turns a source pixel into at 16 and 24 bits:
// black travels as the darkest blue, that blue as one step darker.
inline uint32_t StandIn(uint32_t v, uint32_t bits) {
    if (bits == 24) return v == 0 ? 0x0E : v == 0x0E ? 0x0D : v;
    if (bits == 16) return v == 0 ? 7 : v == 7 ? 6 : v;
    return v;
}

inline uint32_t PixelAt(const uint8_t* p, uint32_t bits) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < (bits == 32 ? 3u : bits / 8); ++i) v |= uint32_t{p[i]} << (8 * i);
    return v;
}

} // namespace refread

#endif // ZEL_TESTS_CLASSIC_REFERENCE_READER_H
