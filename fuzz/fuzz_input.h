// The layout of the classic fuzz targets' inputs (a small geometry prefix, then length-prefixed chunks) and their shared steps.
//
// Shared by the targets, which read it, and the seed writer, which builds
// seeds from real encoder output in the same layout.
#ifndef ZEL_FUZZ_FUZZ_INPUT_H
#define ZEL_FUZZ_FUZZ_INPUT_H

#include "api/ascodec.h"
#include "tests/support/classic_frame_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace zel::fuzz {

// Screens the targets set up: large enough for several 32 x 32 block rows and
// columns with partial blocks at the edges, small enough to keep every run fast.
constexpr uint32_t kMaxSide = 256;
// The most chunks (frames or regions) one input is cut into.
constexpr uint32_t kMaxChunks = 8;

struct Chunk {
    std::unique_ptr<uint8_t[]> p;
    size_t n;
};

// Reads little-endian values from the input; past its end every value is 0.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t U16() {
        const uint32_t low = U8();
        return low | U8() << 8;
    }
    uint32_t U32() {
        const uint32_t low = U16();
        return low | U16() << 16;
    }
    size_t Left() const { return size_ - pos_; }
    // The next n bytes (fewer if the input ends first), copied into a heap
    // block of exactly that size so that any read past them is caught.
    Chunk Take(size_t n) {
        n = n < Left() ? n : Left();
        Chunk out{std::unique_ptr<uint8_t[]>(new uint8_t[n ? n : 1]), n};
        if (n) std::memcpy(out.p.get(), data_ + pos_, n);
        pos_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Screen geometry: 5 bytes.
struct Geometry {
    uint32_t width, height, bitCount;
    uint32_t flags;  // bits the target gives a meaning to
};

inline Geometry ReadGeometry(Reader& r, uint32_t maxSide = kMaxSide) {
    Geometry g{};
    g.width = 1 + r.U16() % maxSide;
    g.height = 1 + r.U16() % maxSide;
    const uint32_t b = r.U8();
    static constexpr uint32_t kDepths[3] = {16, 24, 32};
    g.bitCount = kDepths[(b & 3) % 3];
    g.flags = b >> 2;
    return g;
}

// A chunk: 32-bit length, then that many bytes (or what is left).
inline Chunk ReadChunk(Reader& r) { return r.Take(r.U32()); }

// ---- steps of the targets ----

// A classic decoder set up for the geometry; a refusal is itself a finding.
inline IDecode* OpenDecoder(const Geometry& g) {
    IDecode* dec = CreateAsDecoder(CDC_VER_CLASSIC);
    if (dec != nullptr && dec->InitDecode(g.width, g.height, g.width, g.height, g.bitCount) != CDC_OK) std::abort();
    return dec;
}

// Bytes of one row of a screen of the geometry.
inline uint32_t LineBytes(const Geometry& g) { return static_cast<uint32_t>(zel::test::RowBytes(g.width, g.bitCount)); }

// Reads the whole delivered picture, so that a sanitizer flags any part of
// it that lies outside a live buffer; the sum keeps the reads alive.
inline uint32_t TouchPicture(const BmpData& out) {
    uint32_t sum = 0;
    const size_t size = size_t{out.uiLineOffset} * out.uiBmpHeight;
    for (size_t i = 0; i < size; i += 61) sum += out.pData[i];
    if (size) sum += out.pData[size - 1];
    return sum;
}

// ---- building seeds in the same layout ----

inline void PutU16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}
inline void PutGeometry(std::vector<uint8_t>& out, uint32_t width, uint32_t height, uint32_t bitCount, uint32_t flags) {
    PutU16(out, width - 1);
    PutU16(out, height - 1);
    out.push_back(static_cast<uint8_t>((bitCount == 16 ? 0 : bitCount == 24 ? 1 : 2) | flags << 2));
}
inline void PutChunk(std::vector<uint8_t>& out, const uint8_t* p, size_t n) {
    PutU32(out, static_cast<uint32_t>(n));
    out.insert(out.end(), p, p + n);
}

} // namespace zel::fuzz

#endif // ZEL_FUZZ_FUZZ_INPUT_H
