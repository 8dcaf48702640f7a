// Test helpers for the classic decoder: a byte-level frame builder, payload makers, pictures and hex diffs.
#ifndef ZEL_TESTS_CLASSIC_DECODER_FRAMES_H
#define ZEL_TESTS_CLASSIC_DECODER_FRAMES_H

#include "archive/mufarchive.h"
#include "platform/imge_image.h"
#include "tests/support/classic_frame_reader.h"
#include "tests/support/hex_dump.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace zel::test {

using Bytes = std::vector<uint8_t>;

// Writes classic frame records byte by byte, little-endian, independently of
// the library's own record writers, so that a shared mistake cannot hide.
class FrameBuilder {
public:
    FrameBuilder& U8(uint32_t v) {
        bytes_.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    FrameBuilder& U16(int32_t v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
    FrameBuilder& U32(uint32_t v) { return U16(static_cast<int32_t>(v & 0xFFFF)).U16(static_cast<int32_t>(v >> 16)); }
    FrameBuilder& Raw(const Bytes& b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    // A region header announcing dwSize bytes, without the payload.
    FrameBuilder& RegionHeader(uint8_t type, int32_t left, int32_t top, int32_t width, int32_t height,
                               uint32_t bitCount, uint32_t dwSize) {
        return U8(type).U16(left).U16(top).U16(width).U16(height).U32(bitCount).U32(dwSize);
    }
    FrameBuilder& Region(uint8_t type, int32_t left, int32_t top, int32_t width, int32_t height, uint32_t bitCount,
                         const Bytes& payload) {
        return RegionHeader(type, left, top, width, height, bitCount, static_cast<uint32_t>(payload.size()))
            .Raw(payload);
    }
    FrameBuilder& Move(int32_t left, int32_t top, int32_t width, int32_t height, int32_t srcLeft, int32_t srcTop) {
        return U8(3).U16(left).U16(top).U16(width).U16(height).U16(srcLeft).U16(srcTop);
    }
    FrameBuilder& Scroll(uint32_t blockCol, uint32_t blockRow, int32_t offset) {
        return U8(4).U8(blockCol).U8(blockRow).U32(static_cast<uint32_t>(offset));
    }
    // Drops the last n bytes.
    FrameBuilder& Cut(size_t n) {
        bytes_.resize(bytes_.size() > n ? bytes_.size() - n : 0);
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }
    Bytes take() { return std::move(bytes_); }

private:
    Bytes bytes_;
};

inline uint64_t RowBytesOf(uint32_t width, uint32_t bits) { return RowBytes(width, bits); }

// Region rows of width x height pixels at `bits`, padding zero, each pixel's
// bytes from pixel(x, y) (its low bytes are used).
inline Bytes RegionRows(uint32_t width, uint32_t height, uint32_t bits,
                        const std::function<uint32_t(uint32_t, uint32_t)>& pixel) {
    const uint64_t line = RowBytesOf(width, bits);
    Bytes rows(line * height, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = pixel(x, y);
            for (uint32_t b = 0; b < bits / 8; ++b) rows[y * line + x * (bits / 8) + b] = static_cast<uint8_t>(v >> (8 * b));
        }
    return rows;
}

inline Bytes Zlib(const Bytes& raw) {
    uLongf size = compressBound(raw.size());
    Bytes out(size);
    EXPECT_EQ(compress(out.data(), &size, raw.data(), raw.size()), Z_OK);
    out.resize(size);
    return out;
}

// A JPEG of the given bottom-up rows through the image library.
inline Bytes Jpeg(const Bytes& rows, int32_t width, int32_t height, uint16_t bits, int quality = 95) {
    IMgeImage* image = nullptr;
    if (CreateImageObject(&image) != 0) return {};
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = bits;
    header.biCompression = kImgeBiRgb;
    Bytes out;
    if (image->OpenAs(&header, rows.data(), 0) == 0) {
        CMufArchive archive(nullptr, 0, kMufGrowBy);
        MufProperty property;
        property.name = "quality";
        property.value.SetNumber(5, static_cast<int16_t>(quality));
        const MufPropertyList list{1, &property};
        if (image->SaveAs(&archive, IMGE_FORMAT_JPEG, &list) == 0)
            out.assign(archive.m_pBuffer, archive.m_pBuffer + archive.m_nLength);
    }
    image->Release();
    return out;
}

// A picture as the decoder delivers it: rows in memory order.
struct Picture {
    uint32_t width = 0, height = 0, bits = 0;
    uint64_t line = 0;
    Bytes bytes;

    Picture() = default;
    Picture(uint32_t w, uint32_t h, uint32_t b) : width(w), height(h), bits(b), line(RowBytesOf(w, b)), bytes(line * h, 0) {}
    static Picture Of(const uint8_t* p, uint32_t w, uint32_t h, uint32_t b) {
        Picture pic(w, h, b);
        pic.bytes.assign(p, p + pic.bytes.size());
        return pic;
    }
    uint8_t* At(uint32_t x, uint32_t y) { return bytes.data() + y * line + x * (bits / 8); }
    const uint8_t* At(uint32_t x, uint32_t y) const { return bytes.data() + y * line + x * (bits / 8); }
    void Set(uint32_t x, uint32_t y, uint32_t v) {
        for (uint32_t b = 0; b < bits / 8; ++b) At(x, y)[b] = static_cast<uint8_t>(v >> (8 * b));
    }
    uint32_t Get(uint32_t x, uint32_t y) const {
        uint32_t v = 0;
        for (uint32_t b = 0; b < bits / 8; ++b) v |= uint32_t{At(x, y)[b]} << (8 * b);
        return v;
    }
};

// Equal pictures, or the first differing pixel with both rows around it in hex.
inline ::testing::AssertionResult SamePicture(const Picture& want, const uint8_t* got) {
    for (uint32_t y = 0; y < want.height; ++y)
        for (uint32_t x = 0; x < want.width; ++x) {
            const uint32_t bpp = want.bits / 8;
            const size_t at = y * want.line + x * bpp;
            if (std::memcmp(want.bytes.data() + at, got + at, bpp) != 0) {
                const uint32_t from = x >= 2 ? x - 2 : 0;
                const size_t n = std::min<size_t>(6, want.width - from) * bpp;
                const size_t start = y * want.line + from * bpp;
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") differs; from column " << from
                       << "\n  want: " << Hex(want.bytes.data() + start, n) << "\n  got:  " << Hex(got + start, n);
            }
        }
    return ::testing::AssertionSuccess();
}

struct Rgb {
    uint8_t r, g, b;
};

// A desktop of the given depth, drawn in RGB and stored as the screen's pixels.
class Desktop {
public:
    Desktop(uint32_t w, uint32_t h, uint32_t bits) : pic_(w, h, bits) {}
    void Set(uint32_t x, uint32_t y, Rgb c) {
        if (x >= pic_.width || y >= pic_.height) return;
        uint8_t* p = pic_.At(x, y);
        if (pic_.bits == 16) {
            const uint32_t v = (c.b >> 3) | (c.g >> 2 << 5) | (c.r >> 3 << 11);
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
            return;
        }
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
        if (pic_.bits == 32) p[3] = 0x5A;  // the fourth byte does not travel
    }
    void Fill(int x0, int y0, int w, int h, Rgb c) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) Set(x, y, c);
    }
    // Background, a window with a title bar and lines of "text", and a photo
    // panel 70 columns and 50 rows from the far corner.
    void Draw(int winX, int winY, int photoPhase) {
        for (uint32_t y = 0; y < pic_.height; ++y)
            for (uint32_t x = 0; x < pic_.width; ++x) Set(x, y, Rgb{40, uint8_t(90 + y / 4), 140});
        Window(winX, winY);
        const int px = int(pic_.width) - 70, py = int(pic_.height) - 50;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x)
                Set(px + x, py + y, Rgb{uint8_t(100 + x * 2 + photoPhase), uint8_t(60 + y * 3), uint8_t(200 - x - y + photoPhase)});
    }
    void Window(int x0, int y0) {
        Fill(x0, y0, 110, 70, Rgb{250, 250, 250});
        Fill(x0, y0, 110, 9, Rgb{30, 60, 160});
        for (int line = 0; line < 5; ++line)
            for (int ch = 0; ch < 14; ++ch) Glyph(x0 + 4 + ch * 7, y0 + 14 + line * 11, (line * 14 + ch) % 5);
    }
    // A 5 x 8 glyph of pure black strokes, different per kind.
    void Glyph(int x0, int y0, int kind) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 5; ++x)
                if ((x == kind % 5) || (y == (kind * 3) % 8) || (x + y == kind + 3)) Set(x0 + x, y0 + y, Rgb{0, 0, 0});
    }
    BmpData Bitmap() { return BmpData{pic_.bytes.data(), uint32_t(pic_.line), pic_.width, pic_.height, pic_.bits}; }
    const Picture& pic() const { return pic_; }

private:
    Picture pic_;
};

struct Record {
    uint8_t type;
    int left, top, width, height;
    int srcLeft, srcTop;          // move records
    uint32_t bitCount, size;      // region records: their header fields
    size_t payload;               // region records: where the payload starts
};

// The records of a frame, read with the shared strict reader; a frame that is
// not whole fails the test.
inline std::vector<Record> Records(const Bytes& f) {
    std::vector<FrameRecord> read;
    std::string why;
    if (!ReadFrame(f.data(), f.size(), &read, &why)) ADD_FAILURE() << "not a whole classic frame: " << why;
    std::vector<Record> out;
    for (const FrameRecord& r : read)
        out.push_back(Record{r.type, r.left, r.top, r.width, r.height, r.srcLeft, r.srcTop, r.bitCount, r.payloadSize,
                             r.payloadOffset});
    return out;
}

} // namespace zel::test

#endif // ZEL_TESTS_CLASSIC_DECODER_FRAMES_H
