// Reads the region records of classic frames to tell which pixels a zlib region wrote last, so they can be compared exactly.
#ifndef ZSC_TESTS_GST_CLASSIC_RECORDS_H
#define ZSC_TESTS_GST_CLASSIC_RECORDS_H

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zsc::gsttest {

enum Writer : uint8_t { kUnwritten = 0, kZlib = 1, kJpeg = 2 };

inline uint32_t Le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
inline uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

// Per picture pixel (rows top-down), which kind of region wrote it last. The
// elements carry classic frames bottom-up, so memory row r is picture row
// height - 1 - r. A zlib pixel of all zero bytes on a 16- or 24-bit screen
// means "unchanged" and leaves the earlier writer in place. The moves and
// block scrolls the encoder finds itself carry the writers of the pixels they
// copy from the previous picture.
class WriterMap {
public:
    WriterMap(int width, int height, int bits) : width_(width), height_(height), bits_(bits) {
        map_.assign(static_cast<size_t>(width) * height, kUnwritten);
    }
    const std::vector<uint8_t>& map() const { return map_; }

    // Applies one frame; false with a reason for a frame that does not parse.
    bool Apply(const std::vector<uint8_t>& frame, std::string* why) {
        const std::vector<uint8_t> previous = map_;
        size_t pos = 0;
        while (pos < frame.size()) {
            const uint8_t type = frame[pos];
            if (type == 3 || type == 4) {
                if (!Shift(frame, &pos, previous, why)) return false;
                continue;
            }
            if (pos + 17 > frame.size()) {
                *why = "a region header past the end";
                return false;
            }
            const uint8_t* h = frame.data() + pos;
            const int left = static_cast<int16_t>(Le16(h + 1)), top = static_cast<int16_t>(Le16(h + 3));
            const int w = static_cast<int16_t>(Le16(h + 5)), hh = static_cast<int16_t>(Le16(h + 7));
            const uint32_t regionBits = Le32(h + 9), size = Le32(h + 13);
            if (pos + 17 + size > frame.size() || left < 0 || top < 0 || w < 1 || hh < 1 || left + w > width_ ||
                top + hh > height_) {
                *why = "a region outside the picture or its payload";
                return false;
            }
            std::vector<uint8_t> pixels;
            if (type == 1 && bits_ != 32 && !Inflate(h + 17, size, w, hh, regionBits, &pixels)) {
                *why = "a zlib payload that does not inflate";
                return false;
            }
            const size_t rowBytes = (static_cast<size_t>(w) * regionBits + 31) / 32 * 4;
            const size_t pixelBytes = regionBits / 8;
            for (int i = 0; i < hh; ++i) {
                const int y = height_ - 1 - (top + i);
                for (int x = 0; x < w; ++x) {
                    if (!pixels.empty()) {
                        const uint8_t* p = pixels.data() + i * rowBytes + x * pixelBytes;
                        bool zero = true;
                        for (size_t k = 0; k < pixelBytes; ++k) zero &= p[k] == 0;
                        if (zero) continue;
                    }
                    map_[static_cast<size_t>(y) * width_ + left + x] = type == 1 ? kZlib : kJpeg;
                }
            }
            pos += 17 + size;
        }
        return true;
    }

private:
    // Copies writers of memory rows from the previous picture: a move record
    // (which starts the picture again from the previous one) or a block scroll.
    bool Shift(const std::vector<uint8_t>& frame, size_t* pos, const std::vector<uint8_t>& previous, std::string* why) {
        const uint8_t* r = frame.data() + *pos;
        const bool move = r[0] == 3;
        if (*pos + (move ? 13 : 7) > frame.size()) {
            *why = "a move or scroll record past the end";
            return false;
        }
        int dx = 0, dy = 0, sx = 0, sy = 0, w = 0, h = 0;
        if (move) {
            dx = static_cast<int16_t>(Le16(r + 1)), dy = static_cast<int16_t>(Le16(r + 3));
            w = static_cast<int16_t>(Le16(r + 5)), h = static_cast<int16_t>(Le16(r + 7));
            sx = static_cast<int16_t>(Le16(r + 9)), sy = static_cast<int16_t>(Le16(r + 11));
            map_ = previous;
        } else {
            dx = sx = 32 * r[1], dy = 32 * r[2];
            sy = dy + static_cast<int32_t>(Le32(r + 3));
            w = std::min(32, width_ - dx), h = std::min({32, height_ - dy, height_ - sy});
        }
        if (dx < 0 || dy < 0 || sx < 0 || sy < 0 || w < 1 || h < 1 || dx + w > width_ || sx + w > width_ ||
            dy + h > height_ || sy + h > height_) {
            *why = "a move or scroll record outside the picture";
            return false;
        }
        for (int i = 0; i < h; ++i)
            for (int x = 0; x < w; ++x)
                map_[static_cast<size_t>(height_ - 1 - (dy + i)) * width_ + dx + x] =
                    previous[static_cast<size_t>(height_ - 1 - (sy + i)) * width_ + sx + x];
        *pos += move ? 13 : 7;
        return true;
    }

    static bool Inflate(const uint8_t* src, uint32_t size, int w, int h, uint32_t bits, std::vector<uint8_t>* out) {
        const size_t rowBytes = (static_cast<size_t>(w) * bits + 31) / 32 * 4;
        out->assign(rowBytes * h, 0);
        uLongf len = static_cast<uLongf>(out->size());
        return uncompress(out->data(), &len, src, size) == Z_OK && len == out->size();
    }

    int width_, height_, bits_;
    std::vector<uint8_t> map_;
};

// One region record covering the whole screen: what a classic key frame is.
inline bool IsClassicKey(const std::vector<uint8_t>& f, int width, int height) {
    return f.size() >= 17 && (f[0] == 1 || f[0] == 2) && Le16(&f[1]) == 0 && Le16(&f[3]) == 0 &&
           Le16(&f[5]) == static_cast<uint32_t>(width) && Le16(&f[7]) == static_cast<uint32_t>(height) &&
           Le32(&f[13]) + 17 == f.size();
}

} // namespace zsc::gsttest

#endif // ZSC_TESTS_GST_CLASSIC_RECORDS_H
