// Encoder test fixtures: screens built in code, an independent frame parser, and a small model viewer.
#ifndef ZEL_TESTS_CLASSIC_ENCODER_FIXTURES_H
#define ZEL_TESTS_CLASSIC_ENCODER_FIXTURES_H

#include "api/ascodec.h"
#include "tests/support/classic_frame_reader.h"
#include "tests/support/hex_dump.h"

#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace enc_test {

inline uint32_t RowLen(uint32_t width, uint32_t bits) { return static_cast<uint32_t>(zel::test::RowBytes(width, bits)); }

using zel::test::Hex;

// A screen bitmap in memory order. Pixel values: 32 bits 0xAARRGGBB (stored
// B, G, R, A), 24 bits 0xRRGGBB (stored B, G, R), 16 bits the 5-6-5 value.
struct Screen {
    uint32_t w = 0, h = 0, bits = 0, stride = 0;
    std::vector<uint8_t> px;

    Screen() = default;
    Screen(uint32_t width, uint32_t height, uint32_t bitCount, uint32_t extraStride = 0)
        : w(width), h(height), bits(bitCount), stride(RowLen(width, bitCount) + extraStride),
          px(size_t{stride} * height, 0) {}

    BmpData Bmp() { return BmpData{px.data(), stride, w, h, bits}; }
    uint8_t* At(uint32_t x, uint32_t y) { return &px[size_t{y} * stride + size_t{x} * (bits / 8)]; }
    const uint8_t* At(uint32_t x, uint32_t y) const { return &px[size_t{y} * stride + size_t{x} * (bits / 8)]; }

    void Set(uint32_t x, uint32_t y, uint32_t v) {
        uint8_t* p = At(x, y);
        for (uint32_t i = 0; i < bits / 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint32_t Get(uint32_t x, uint32_t y) const {
        const uint8_t* p = At(x, y);
        uint32_t v = 0;
        for (uint32_t i = 0; i < bits / 8; ++i) v |= uint32_t{p[i]} << (8 * i);
        return v;
    }
    void Fill(uint32_t l, uint32_t t, uint32_t fw, uint32_t fh, uint32_t v) {
        for (uint32_t y = t; y < t + fh && y < h; ++y)
            for (uint32_t x = l; x < l + fw && x < w; ++x) Set(x, y, v);
    }
};

// One record as the frame carries it.
struct Record {
    uint8_t type = 0;
    int16_t left = 0, top = 0, width = 0, height = 0;
    int16_t srcLeft = 0, srcTop = 0;  // moves
    uint32_t bitCount = 0;            // regions
    std::vector<uint8_t> payload;     // regions
};


inline int16_t Le16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

// Strict parse of an encoder's frame with the shared reader: every byte in a
// whole record of type 1, 2 or 3, a move only as the first record and, when
// the screen is given, every rectangle inside it.
inline bool Parse(const uint8_t* p, size_t n, std::vector<Record>* out, std::string* why, uint32_t screenWidth = 0,
                  uint32_t screenHeight = 0) {
    out->clear();
    zel::test::FrameRules rules;
    rules.scrolls = false;
    rules.moveFirstOnly = true;
    rules.screenWidth = screenWidth;
    rules.screenHeight = screenHeight;
    std::vector<zel::test::FrameRecord> records;
    if (!zel::test::ReadFrame(p, n, &records, why, rules)) return false;
    for (const zel::test::FrameRecord& f : records) {
        Record r;
        r.type = f.type;
        r.left = static_cast<int16_t>(f.left);
        r.top = static_cast<int16_t>(f.top);
        r.width = static_cast<int16_t>(f.width);
        r.height = static_cast<int16_t>(f.height);
        r.srcLeft = static_cast<int16_t>(f.srcLeft);
        r.srcTop = static_cast<int16_t>(f.srcTop);
        r.bitCount = f.bitCount;
        if (f.type != 3) r.payload.assign(p + f.payloadOffset, p + f.payloadOffset + f.payloadSize);
        out->push_back(std::move(r));
    }
    return true;
}

inline std::vector<uint8_t> Inflate(const std::vector<uint8_t>& z, size_t expected) {
    std::vector<uint8_t> out(expected + 1);
    uLongf len = out.size();
    if (uncompress(out.data(), &len, z.data(), z.size()) != Z_OK) return {};
    out.resize(len);
    return out;
}

// Decodes a JPEG payload bottom-up, 24-bit rows padded to 4 bytes.
inline std::vector<uint8_t> DecodeJpeg(const std::vector<uint8_t>& j, int* w, int* h) {
    tjhandle tj = tjInitDecompress();
    int ss = 0, cs = 0;
    std::vector<uint8_t> out;
    if (tjDecompressHeader3(tj, j.data(), j.size(), w, h, &ss, &cs) == 0) {
        out.resize(size_t{RowLen(static_cast<uint32_t>(*w), 24)} * *h);
        if (tjDecompress2(tj, j.data(), j.size(), out.data(), *w, static_cast<int>(RowLen(static_cast<uint32_t>(*w), 24)),
                          *h, TJPF_BGR, TJFLAG_BOTTOMUP) != 0)
            out.clear();
    }
    tjDestroy(tj);
    return out;
}

// What a viewer shows after applying frames, written from the frame layout
// alone. Zlib regions merge with "all-zero keeps" at 16 and 24 bits; a 32-bit
// screen gets three bytes per pixel (the fourth is not compared).
struct Viewer {
    Screen pic;
    std::string error;
    explicit Viewer(uint32_t w, uint32_t h, uint32_t bits) : pic(w, h, bits) {}

    bool Apply(const uint8_t* frame, size_t n) {
        std::vector<Record> recs;
        if (!Parse(frame, n, &recs, &error, pic.w, pic.h)) return false;
        const Screen prev = pic;
        const uint32_t bpp = pic.bits / 8;
        for (const Record& r : recs) {
            if (r.type == 3) {
                for (int y = 0; y < r.height; ++y)
                    std::memcpy(pic.At(r.left, r.top + y), prev.At(r.srcLeft, r.srcTop + y), size_t(r.width) * bpp);
                continue;
            }
            const uint32_t w = static_cast<uint32_t>(r.width), h = static_cast<uint32_t>(r.height);
            if (r.left < 0 || r.top < 0 || r.left + w > pic.w || r.top + h > pic.h) return error = "region outside", false;
            std::vector<uint8_t> rows;
            uint32_t rbits = r.bitCount;
            if (r.type == 1) {
                rows = Inflate(r.payload, size_t{RowLen(w, rbits)} * h);
                if (rows.size() != size_t{RowLen(w, rbits)} * h) return error = "zlib payload of the wrong size", false;
            } else {
                int jw = 0, jh = 0;
                rows = DecodeJpeg(r.payload, &jw, &jh);
                if (rows.empty() || jw != r.width || jh != r.height) return error = "bad JPEG payload", false;
                rbits = 24;
            }
            const uint32_t rl = RowLen(w, rbits), rb = rbits / 8;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    const uint8_t* s = &rows[size_t{y} * rl + size_t{x} * rb];
                    uint8_t* d = pic.At(r.left + x, r.top + y);
                    if (pic.bits == 16 && rbits == 24) {  // JPEG of a 16-bit screen
                        const uint16_t v = static_cast<uint16_t>((s[2] >> 3) << 11 | (s[1] >> 2) << 5 | (s[0] >> 3));
                        d[0] = v & 0xFF;
                        d[1] = v >> 8;
                        continue;
                    }
                    bool zero = true;
                    for (uint32_t k = 0; k < rb; ++k) zero = zero && s[k] == 0;
                    if (r.type == 1 && zero && pic.bits != 32) continue;
                    std::memcpy(d, s, rb);
                }
        }
        return true;
    }
};

// Largest per-channel difference between two screens over the first three
// bytes (or the 16-bit value) of every pixel.
inline int MaxChannelError(const Screen& a, const Screen& b) {
    int worst = 0;
    for (uint32_t y = 0; y < a.h; ++y)
        for (uint32_t x = 0; x < a.w; ++x) {
            if (a.bits == 16) {
                if (a.Get(x, y) != b.Get(x, y)) worst = std::max(worst, 256);
                continue;
            }
            for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(a.At(x, y)[k] - b.At(x, y)[k]));
        }
    return worst;
}

// Mean absolute difference per channel (first three bytes of each pixel):
// JPEG's loss judged over a picture rather than at its worst edge.
inline double MeanChannelError(const Screen& a, const Screen& b) {
    uint64_t sum = 0;
    for (uint32_t y = 0; y < a.h; ++y)
        for (uint32_t x = 0; x < a.w; ++x)
            for (int k = 0; k < 3; ++k) sum += static_cast<uint64_t>(std::abs(a.At(x, y)[k] - b.At(x, y)[k]));
    return static_cast<double>(sum) / (3.0 * a.w * a.h);
}

} // namespace enc_test

#endif // ZEL_TESTS_CLASSIC_ENCODER_FIXTURES_H
