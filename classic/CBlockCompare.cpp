// CBlockCompare: the block map and difference image of each difference frame, and moves on the reference frame.
#include "classic/CBlockCompare.h"

#include "classic/classic_format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using zel::CopyPixels;
using zel::FillPixels;
using zel::Plane;
using zel::RectInside;
using zel::RowBytes;
using zel::classic::BlockCount;
using zel::classic::FramePlane;
using zel::classic::kBlockSize;

namespace {

// A frame's whole rows, padding included, as a plane of bytes.
Plane FrameRows(const BmpData& b) {
    return Plane{b.pData, uint64_t{b.uiLineOffset} * b.uiBmpHeight, b.uiLineOffset, 1};
}

// Black cannot travel as itself at 24 bits (all-zero means "unchanged"): it
// becomes the darkest blue, and that blue one step darker.
inline void PutChanged24(uint8_t* d, const uint8_t* s) {
    if (s[1] == 0 && s[2] == 0 && (s[0] == 0 || s[0] == 0x0E)) {
        d[0] = s[0] == 0 ? 0x0E : 0x0D;
        d[1] = 0;
        d[2] = 0;
    } else {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
    }
}

inline uint16_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// The same for 5-6-5 values: 0 becomes 7, and 7 becomes 6.
inline void PutChanged16(uint8_t* d, uint16_t v) {
    if (v == 0) v = 7;
    else if (v == 7) v = 6;
    std::memcpy(d, &v, 2);
}

// The depths whose difference image marks unchanged pixels with zero.
struct Pixel24 {
    static constexpr uint32_t kBytes = 3;
    static bool Same(const uint8_t* a, const uint8_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }
    static void PutChanged(uint8_t* d, const uint8_t* s) { PutChanged24(d, s); }
};
struct Pixel16 {
    static constexpr uint32_t kBytes = 2;
    static bool Same(const uint8_t* a, const uint8_t* b) { return Load16(a) == Load16(b); }
    static void PutChanged(uint8_t* d, const uint8_t* s) { PutChanged16(d, Load16(s)); }
};

// Difference pixels of `rows` rows of `width` pixels; without a reference
// every pixel counts as changed.
template <typename P>
void DiffPixels(uint8_t* dif, const uint8_t* cur, uint64_t curStride, const uint8_t* ref, uint64_t stride,
                uint32_t width, uint32_t rows) {
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* s = cur + y * curStride;
        const uint8_t* p = ref ? ref + y * stride : nullptr;
        uint8_t* d = dif + y * stride;
        for (uint32_t x = 0; x < width; ++x, s += P::kBytes, d += P::kBytes) {
            if (p && P::Same(s, p + size_t{x} * P::kBytes)) {
                std::memset(d, 0, P::kBytes);
            } else {
                P::PutChanged(d, s);
            }
        }
    }
}

} // namespace

CBlockCompare::CBlockCompare()
    : m_Reference{}, m_Current{}, m_Difference{}, m_pBlockMap(nullptr), m_dwCols(0), m_dwRows(0), m_dwMapSize(0),
      m_pDirty(nullptr), m_dwDirtySize(0), m_pUpdated(nullptr) {}

CBlockCompare::~CBlockCompare() {
    std::free(m_pDirty);
    std::free(m_pUpdated);
}

int32_t CBlockCompare::SetCurrent(const BmpData* pBmp) {
    if (pBmp == nullptr) return CDC_ERR_PARAM;
    m_Reference = m_Current;
    m_Current = *pBmp;
    return CDC_OK;
}

int32_t CBlockCompare::SetReference(const BmpData* pBmp) {
    if (pBmp == nullptr) return CDC_ERR_PARAM;
    m_Reference = *pBmp;
    return CDC_OK;
}

int32_t CBlockCompare::SetDifference(const BmpData* pBmp, int16_t* pBlockMap, uint32_t dwMapSize) {
    if (pBmp == nullptr) return CDC_ERR_PARAM;
    m_Difference = *pBmp;
    const uint32_t cols = BlockCount(pBmp->uiBmpWidth);
    const uint32_t rows = BlockCount(pBmp->uiBmpHeight);
    const uint64_t blocks = uint64_t{cols} * rows;
    if (pBlockMap == nullptr || blocks > UINT32_MAX / 2 || dwMapSize < 2 * blocks) return CDC_ERR_PARAM;
    m_pBlockMap = pBlockMap;
    m_dwMapSize = dwMapSize;
    m_dwCols = cols;
    m_dwRows = rows;
    std::memset(m_pBlockMap, 0, static_cast<size_t>(2 * blocks));
    if (m_dwDirtySize != blocks || m_pUpdated == nullptr) {
        std::free(m_pDirty);
        std::free(m_pUpdated);
        m_pDirty = static_cast<uint8_t*>(std::malloc(blocks ? static_cast<size_t>(blocks) : 1));
        m_pUpdated = static_cast<uint8_t*>(std::calloc(blocks ? static_cast<size_t>(blocks) : 1, 1));
        if (m_pDirty == nullptr || m_pUpdated == nullptr) {
            std::free(m_pDirty);
            std::free(m_pUpdated);
            m_pDirty = m_pUpdated = nullptr;
        }
        m_dwDirtySize = m_pDirty ? static_cast<uint32_t>(blocks) : 0;
    }
    if (m_pUpdated) std::memset(m_pUpdated, 0, m_dwDirtySize);
    // Nothing is known about what the buffer holds yet.
    if (m_pDirty) std::memset(m_pDirty, 1, m_dwDirtySize);
    return CDC_OK;
}

bool CBlockCompare::SameGeometry(const BmpData& a, const BmpData& b) const {
    return a.uiBmpWidth == b.uiBmpWidth && a.uiBmpHeight == b.uiBmpHeight && a.uiBitCount == b.uiBitCount &&
           a.uiLineOffset == b.uiLineOffset;
}

CBlockCompare::Block CBlockCompare::BlockAt(uint32_t c, uint32_t r) const {
    const uint32_t x0 = c * kBlockSize, y0 = r * kBlockSize;
    return Block{x0, y0, std::min(kBlockSize, m_Reference.uiBmpWidth - x0),
                 std::min(kBlockSize, m_Reference.uiBmpHeight - y0)};
}

void CBlockCompare::ZeroDifferenceBlock(uint32_t c, uint32_t r) {
    const Block b = BlockAt(c, r);
    FillPixels(FramePlane(m_Difference), b.x, b.y, b.width, b.height, 0);
}

void CBlockCompare::MarkDirty(int64_t left, int64_t top, int64_t width, int64_t height) {
    if (m_pDirty == nullptr || width <= 0 || height <= 0) return;
    const uint32_t c0 = static_cast<uint32_t>(left / kBlockSize);
    const uint32_t c1 = static_cast<uint32_t>((left + width - 1) / kBlockSize);
    const uint32_t r0 = static_cast<uint32_t>(top / kBlockSize);
    const uint32_t r1 = static_cast<uint32_t>((top + height - 1) / kBlockSize);
    for (uint32_t r = r0; r <= r1 && r < m_dwRows; ++r)
        for (uint32_t c = c0; c <= c1 && c < m_dwCols; ++c) m_pDirty[uint64_t{r} * m_dwCols + c] = 1;
}

int32_t CBlockCompare::ApplyMove(const BmpRect* pMoveDst, const BmpRect* pMoveSrc) {
    if (m_Reference.pData == nullptr || m_Difference.pData == nullptr) return CDC_ERR_NO_BUFFER;
    if (pMoveDst == nullptr || pMoveSrc == nullptr) return CDC_ERR_PARAM;
    const BmpRect& d = *pMoveDst;
    const BmpRect& s = *pMoveSrc;
    const uint32_t w = m_Reference.uiBmpWidth, h = m_Reference.uiBmpHeight;
    // Only a move that lies wholly inside the frame is applied; CheckMoveRect
    // never accepts another, and the copies below must not leave the frame.
    if (!SameGeometry(m_Reference, m_Difference) || d.width != s.width || d.height != s.height ||
        !RectInside(d.left, d.top, d.width, d.height, w, h) || !RectInside(s.left, s.top, s.width, s.height, w, h) ||
        m_Reference.uiBitCount % 8 != 0) {
        return CDC_ERR_PARAM;
    }
    const Plane reference = FramePlane(m_Reference);
    const Plane difference = FramePlane(m_Difference);
    // Through the difference buffer, so that overlapping rectangles come out right.
    CopyPixels(difference, s.left, s.top, reference, s.left, s.top, s.width, s.height);
    MarkDirty(s.left, s.top, s.width, s.height);
    CopyPixels(reference, d.left, d.top, difference, s.left, s.top, d.width, d.height);
    return CDC_OK;
}

Plane CBlockCompare::ReferencePlane(uint8_t* p) const {
    Plane plane = FramePlane(m_Reference);
    plane.p = p;
    return plane;
}

void CBlockCompare::DiffBlock(uint32_t c, uint32_t r, const Plane& cur) {
    const Block b = BlockAt(c, r);
    const Plane ref = FramePlane(m_Reference), dif = FramePlane(m_Difference);
    if (!cur.Inside(b.x, b.y, b.width, b.height) || !ref.Inside(b.x, b.y, b.width, b.height)) return;
    switch (m_Reference.uiBitCount) {
    case 32:
        // Every pixel of a changed block travels as it is.
        CopyPixels(dif, b.x, b.y, cur, b.x, b.y, b.width, b.height);
        break;
    case 24:
        if (dif.Inside(b.x, b.y, b.width, b.height))
            DiffPixels<Pixel24>(dif.At(b.x, b.y), cur.At(b.x, b.y), cur.line, ref.At(b.x, b.y), ref.line, b.width,
                                b.height);
        break;
    case 16:
        if (dif.Inside(b.x, b.y, b.width, b.height))
            DiffPixels<Pixel16>(dif.At(b.x, b.y), cur.At(b.x, b.y), cur.line, ref.At(b.x, b.y), ref.line, b.width,
                                b.height);
        break;
    default:
        break;
    }
}

int32_t CBlockCompare::CompareBlocks() { return Compare(Source::kCurrent, nullptr, 0, nullptr); }

int32_t CBlockCompare::CompareAndUpdate(const uint8_t* pSource, uint64_t dwSourceStride, uint8_t* pUndo) {
    if (pSource == nullptr || dwSourceStride < m_Reference.uiLineOffset) return CDC_ERR_PARAM;
    return Compare(Source::kUpdateReference, pSource, dwSourceStride, pUndo);
}

void CBlockCompare::UndoUpdate(const uint8_t* pUndo) {
    if (m_pUpdated == nullptr || pUndo == nullptr || m_Reference.pData == nullptr) return;
    const Plane ref = FramePlane(m_Reference), undo = ReferencePlane(const_cast<uint8_t*>(pUndo));
    for (uint32_t r = 0; r < m_dwRows; ++r)
        for (uint32_t c = 0; c < m_dwCols; ++c) {
            uint8_t& updated = m_pUpdated[uint64_t{r} * m_dwCols + c];
            if (!updated) continue;
            const Block b = BlockAt(c, r);
            CopyPixels(ref, b.x, b.y, undo, b.x, b.y, b.width, b.height);
            updated = 0;
        }
}

int32_t CBlockCompare::Compare(Source mode, const uint8_t* pSource, uint64_t dwSourceStride, uint8_t* pUndo) {
    const bool update = mode == Source::kUpdateReference;
    if ((!update && m_Current.pData == nullptr) || m_Reference.pData == nullptr || m_Difference.pData == nullptr ||
        m_pBlockMap == nullptr || (update && m_pUpdated == nullptr)) {
        return CDC_ERR_NO_BUFFER;
    }
    // The frame compared with the reference: the current one, or the caller's
    // rows in place.
    const BmpData& frame = update ? m_Reference : m_Current;
    const uint32_t cols = m_dwCols, rows = m_dwRows;
    if ((!update && !SameGeometry(m_Current, m_Reference)) || !SameGeometry(frame, m_Difference) ||
        cols != BlockCount(frame.uiBmpWidth) || rows != BlockCount(frame.uiBmpHeight) ||
        RowBytes(frame.uiBmpWidth, frame.uiBitCount) > frame.uiLineOffset) {
        return CDC_ERR_NO_BUFFER;  // the installed buffers do not belong together
    }
    const Plane reference = FrameRows(m_Reference);
    const Plane current = update ? reference : FrameRows(m_Current);
    const uint64_t stride = reference.line;
    const uint32_t height = frame.uiBmpHeight;
    // The caller's rows: every one a frame row long, the last one no longer.
    const bool empty = stride == 0 || height == 0;
    const uint64_t sourceSize = pSource && !empty ? uint64_t{height - 1} * dwSourceStride + stride : 0;
    const Plane source{const_cast<uint8_t*>(pSource), sourceSize, dwSourceStride, 1};
    if (!empty && (!current.Inside(0, 0, stride, height) || !reference.Inside(0, 0, stride, height) ||
                   (pSource && !source.Inside(0, 0, stride, height)))) {
        return CDC_ERR_NO_BUFFER;
    }
    const uint64_t blocks = uint64_t{cols} * rows;
    std::memset(m_pBlockMap, 0, static_cast<size_t>(2 * blocks));
    const uint32_t bits = frame.uiBitCount;
    if (bits != 16 && bits != 24 && bits != 32) {
        // Nothing to compare: the frame is taken in whole.
        if (update) {
            if (pUndo) CopyPixels(Plane{pUndo, reference.size, stride, 1}, 0, 0, reference, 0, 0, stride, height);
            CopyPixels(reference, 0, 0, source, 0, 0, stride, height);
            if (pUndo) std::memset(m_pUpdated, 1, static_cast<size_t>(blocks));
        }
        for (uint64_t i = 0; i < blocks; ++i) m_pBlockMap[i] = kBlockNotCompared;
        return CDC_ERR_NO_CHANGE;
    }

    const uint32_t b = bits / 8;
    const size_t rowLen = size_t{frame.uiBmpWidth} * b;
    const size_t blockLen = size_t{kBlockSize} * b;
    // The frame's pixels as DiffBlock reads them.
    Plane pixels = FramePlane(frame);
    if (update) pixels = Plane{const_cast<uint8_t*>(pSource), sourceSize, dwSourceStride, b};
    if (update) std::memset(m_pUpdated, 0, static_cast<size_t>(blocks));
    const Plane undo = ReferencePlane(pUndo), ref = FramePlane(m_Reference);
    uint64_t changed = 0;
    for (uint32_t r = 0; r < rows; ++r) {
        int16_t* map = m_pBlockMap + uint64_t{r} * cols;
        const uint32_t y0 = r * kBlockSize;
        const uint32_t y1 = std::min(y0 + kBlockSize, height);
        uint32_t marked = 0;
        // Whole rows first: an unchanged row costs one memcmp, and only rows
        // that differ are looked at block by block. Nothing is written here.
        for (uint32_t y = y0; y < y1; ++y) {
            if (marked == cols) break;
            const uint8_t* cur = update ? source.At(0, y) : current.At(0, y);
            const uint8_t* refRow = reference.At(0, y);
            if (std::memcmp(cur, refRow, rowLen) == 0) continue;
            for (uint32_t c = 0; c < cols; ++c) {
                if (map[c]) continue;
                const size_t off = size_t{c} * blockLen;
                const size_t len = std::min(blockLen, rowLen - off);
                if (std::memcmp(cur + off, refRow + off, len) != 0) {
                    map[c] = kBlockChanged;
                    ++marked;
                }
            }
        }
        uint8_t* dirty = m_pDirty ? m_pDirty + uint64_t{r} * cols : nullptr;
        for (uint32_t c = 0; c < cols; ++c) {
            if (map[c]) {
                ++changed;
                DiffBlock(c, r, pixels);
                if (dirty) dirty[c] = 1;
                if (update) {
                    // The reference takes the block, its old pixels kept first.
                    const Block blk = BlockAt(c, r);
                    if (pUndo) CopyPixels(undo, blk.x, blk.y, ref, blk.x, blk.y, blk.width, blk.height);
                    CopyPixels(ref, blk.x, blk.y, pixels, blk.x, blk.y, blk.width, blk.height);
                    m_pUpdated[uint64_t{r} * cols + c] = pUndo != nullptr;
                }
            } else if (!dirty || dirty[c]) {
                ZeroDifferenceBlock(c, r);
                if (dirty) dirty[c] = 0;
            }
        }
    }
    return changed ? CDC_OK : CDC_ERR_NO_CHANGE;
}

int32_t CBlockCompare::FillDifferenceFromCurrent() {
    if (m_Current.pData == nullptr || m_Difference.pData == nullptr) return CDC_ERR_NO_BUFFER;
    if (!SameGeometry(m_Current, m_Difference) ||
        RowBytes(m_Current.uiBmpWidth, m_Current.uiBitCount) > m_Current.uiLineOffset) {
        return CDC_ERR_NO_BUFFER;
    }
    const uint32_t width = m_Current.uiBmpWidth, height = m_Current.uiBmpHeight;
    const uint32_t bits = m_Current.uiBitCount;
    if (bits == 24 || bits == 16) {
        const Plane cur = FramePlane(m_Current), dif = FramePlane(m_Difference);
        if (cur.Inside(0, 0, width, height) && dif.Inside(0, 0, width, height)) {
            if (bits == 24)
                DiffPixels<Pixel24>(dif.At(0, 0), cur.At(0, 0), cur.line, nullptr, dif.line, width, height);
            else
                DiffPixels<Pixel16>(dif.At(0, 0), cur.At(0, 0), cur.line, nullptr, dif.line, width, height);
        }
    } else {
        CopyPixels(FrameRows(m_Difference), 0, 0, FrameRows(m_Current), 0, 0,
                   static_cast<int64_t>(RowBytes(width, bits)), height);
    }
    if (m_pDirty) std::memset(m_pDirty, 1, m_dwDirtySize);
    return CDC_OK;
}
