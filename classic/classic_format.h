// The classic frame's records: type codes, sizes, record writers and readers, and a frame record as a plane.
#ifndef ZEL_CLASSIC_CLASSIC_FORMAT_H
#define ZEL_CLASSIC_CLASSIC_FORMAT_H

#include "api/ascodec.h"
#include "archive/mufarchive.h"
#include "base/plane.h"

#include <cstdint>

// First byte of every record.
enum CdcCompType : uint8_t {
    CDC_COMP_ZLIB = 1,    // region, zlib payload (a difference image at 16 and 24 bits)
    CDC_COMP_JPEG = 2,    // region, JPEG payload
    CDC_COMP_MOVE = 3,    // rectangle moved from the previous frame; at most one, first
    CDC_COMP_SCROLL = 4   // one 32 x 32 block shifted vertically; read, never written
};

namespace zel::classic {

constexpr uint32_t kBlockSize = 32;
// Fixed parts of the records, type byte included.
constexpr uint32_t kRegionHeaderSize = 17;
constexpr uint32_t kMoveRecordSize = 13;
constexpr uint32_t kScrollRecordSize = 7;

// Bits per pixel of a region's payload rows: a 32-bit screen travels at 24.
constexpr uint32_t PayloadBitCount(uint32_t screenBitCount) { return screenBitCount == 32 ? 24 : screenBitCount; }

// Blocks needed to cover a number of pixels.
constexpr uint32_t BlockCount(uint32_t pixels) { return pixels / kBlockSize + (pixels % kBlockSize != 0); }

// Region record: header fields in stream order; dwSize payload bytes follow.
struct RegionHeader {
    uint8_t ucType;
    int16_t left;
    int16_t top;
    int16_t width;
    int16_t height;
    uint32_t bitCount;
    uint32_t dwSize;
};

// Move record: (left, top, width, height) of the new frame shows the previous
// frame's same-sized rectangle at (srcLeft, srcTop).
struct MoveRecord {
    int16_t left;
    int16_t top;
    int16_t width;
    int16_t height;
    int16_t srcLeft;
    int16_t srcTop;
};

// Block scroll record: block (blockCol, blockRow) shows the previous frame's
// rows dwOffset further on.
struct ScrollRecord {
    uint8_t blockCol;
    uint8_t blockRow;
    int32_t dwOffset;
};

// Bytes between the archive's position and its end.
inline uint32_t BytesLeft(CMufArchive& ar) {
    const uint32_t length = ar.GetLength();
    const uint32_t pos = ar.GetCurrentPos();
    return length > pos ? length - pos : 0;
}

// ---- writers: each gives true when every byte of the record reached the archive ----

// The archive's Write reports nothing, so success is judged by how far the position moved.
inline bool WriteBytes(CMufArchive& ar, const void* p, uint32_t n) {
    if (n == 0) return true;
    if (p == nullptr) return false;
    const uint32_t before = ar.GetCurrentPos();
    ar.Write(p, n);
    return uint64_t{ar.GetCurrentPos()} == uint64_t{before} + n;
}

inline bool WriteRegionHeader(CMufArchive& ar, const RegionHeader& h) {
    const uint32_t before = ar.GetCurrentPos();
    ar.Write(h.ucType);
    ar.Write(static_cast<uint16_t>(h.left));
    ar.Write(static_cast<uint16_t>(h.top));
    ar.Write(static_cast<uint16_t>(h.width));
    ar.Write(static_cast<uint16_t>(h.height));
    ar.Write(h.bitCount);
    ar.Write(h.dwSize);
    return uint64_t{ar.GetCurrentPos()} == uint64_t{before} + kRegionHeaderSize;
}

// The header and h.dwSize bytes of payload.
inline bool WriteRegion(CMufArchive& ar, const RegionHeader& h, const uint8_t* pPayload) {
    return WriteRegionHeader(ar, h) && WriteBytes(ar, pPayload, h.dwSize);
}

inline bool WriteMoveRecord(CMufArchive& ar, const MoveRecord& m) {
    const uint32_t before = ar.GetCurrentPos();
    ar.Write(uint8_t{CDC_COMP_MOVE});
    ar.Write(static_cast<uint16_t>(m.left));
    ar.Write(static_cast<uint16_t>(m.top));
    ar.Write(static_cast<uint16_t>(m.width));
    ar.Write(static_cast<uint16_t>(m.height));
    ar.Write(static_cast<uint16_t>(m.srcLeft));
    ar.Write(static_cast<uint16_t>(m.srcTop));
    return uint64_t{ar.GetCurrentPos()} == uint64_t{before} + kMoveRecordSize;
}

inline bool WriteScrollRecord(CMufArchive& ar, const ScrollRecord& s) {
    const uint32_t before = ar.GetCurrentPos();
    ar.Write(uint8_t{CDC_COMP_SCROLL});
    ar.Write(s.blockCol);
    ar.Write(s.blockRow);
    ar.Write(s.dwOffset);
    return uint64_t{ar.GetCurrentPos()} == uint64_t{before} + kScrollRecordSize;
}

// ---- readers: called after the type byte; false, with nothing read, when
// the rest of the fixed part does not fit in what the archive holds ----

inline bool ReadRegionFields(CMufArchive& ar, uint8_t ucType, RegionHeader* h) {
    if (h == nullptr || BytesLeft(ar) < kRegionHeaderSize - 1) return false;
    uint16_t left = 0, top = 0, width = 0, height = 0;
    h->ucType = ucType;
    ar.Read(left);
    ar.Read(top);
    ar.Read(width);
    ar.Read(height);
    ar.Read(h->bitCount);
    ar.Read(h->dwSize);
    h->left = static_cast<int16_t>(left);
    h->top = static_cast<int16_t>(top);
    h->width = static_cast<int16_t>(width);
    h->height = static_cast<int16_t>(height);
    return true;
}

inline bool ReadMoveFields(CMufArchive& ar, MoveRecord* m) {
    if (m == nullptr || BytesLeft(ar) < kMoveRecordSize - 1) return false;
    uint16_t v[6] = {};
    for (uint16_t& x : v) ar.Read(x);
    m->left = static_cast<int16_t>(v[0]);
    m->top = static_cast<int16_t>(v[1]);
    m->width = static_cast<int16_t>(v[2]);
    m->height = static_cast<int16_t>(v[3]);
    m->srcLeft = static_cast<int16_t>(v[4]);
    m->srcTop = static_cast<int16_t>(v[5]);
    return true;
}

inline bool ReadScrollFields(CMufArchive& ar, ScrollRecord* s) {
    if (s == nullptr || BytesLeft(ar) < kScrollRecordSize - 1) return false;
    ar.Read(s->blockCol);
    ar.Read(s->blockRow);
    ar.Read(s->dwOffset);
    return true;
}

// ---- geometry ----

// A frame record's pixels (uiLineOffset x uiBmpHeight bytes, as the record
// promises) as a checked plane.
inline Plane FramePlane(const BmpData& frame) {
    return Plane{frame.pData, uint64_t{frame.uiLineOffset} * frame.uiBmpHeight, frame.uiLineOffset,
                 frame.uiBitCount / 8u};
}

} // namespace zel::classic

#endif // ZEL_CLASSIC_CLASSIC_FORMAT_H
