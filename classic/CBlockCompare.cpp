// CBlockCompare: the block map and difference image of each difference frame, and moves on the reference frame.
#include "classic/CBlockCompare.h"

#include "base/fast_paths.h"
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
    // The pixel size is 1, so x positions and widths on this plane are byte counts. The row
    // product is widened to 64 bits before it can overflow.
    return Plane{b.pData, uint64_t{b.uiLineOffset} * b.uiBmpHeight, b.uiLineOffset, 1};
}

// Black cannot travel as itself at 24 bits (all-zero means "unchanged"): it
// becomes the darkest blue, and that blue one step darker.
inline void PutChanged24(uint8_t* d, const uint8_t* s) {
    // Example, in byte order: 00 00 00 becomes 0E 00 00, and 0E 00 00 becomes 0D 00 00. The result
    // is never three zero bytes, which the viewer would take for an unchanged pixel.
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

// Reads through memcpy because a pixel address need not be aligned for a 16-bit load.
inline uint16_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// The same for 5-6-5 values: 0 becomes 7, and 7 becomes 6.
inline void PutChanged16(uint8_t* d, uint16_t v) {
    // The else matters: with two separate tests a black pixel would go from 0 to 7 and then on to
    // 6. Every other value, 6 included, passes unchanged.
    if (v == 0) v = 7;
    else if (v == 7) v = 6;
    std::memcpy(d, &v, 2);
}

// The depths whose difference image marks unchanged pixels with zero.
struct Pixel24 {
    // The pixel loops step by kBytes, so Same and PutChanged must touch exactly this many bytes.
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
void DiffPixels(uint8_t* dif, const uint8_t* cur, const uint8_t* ref, uint64_t stride, uint32_t width, uint32_t rows) {
    // One stride serves all three pictures, so callers must have checked that their geometry
    // matches. Only width pixels of a row are written; row padding in the difference image keeps
    // its old bytes.
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* s = cur + y * stride;
        const uint8_t* p = ref ? ref + y * stride : nullptr;
        uint8_t* d = dif + y * stride;
        for (uint32_t x = 0; x < width; ++x, s += P::kBytes, d += P::kBytes) {
            // s and d advance with x while p stays at the start of its row, hence the offset on p
            // alone.
            if (p && P::Same(s, p + size_t{x} * P::kBytes)) {
                std::memset(d, 0, P::kBytes);
            } else {
                P::PutChanged(d, s);
            }
        }
    }
}

// The same with a second picture: a pixel is unchanged only where it equals
// both (a null model: no pixel is).
template <typename P>
void DiffPixelsTwice(uint8_t* dif, const uint8_t* cur, const uint8_t* ref, uint64_t stride, const uint8_t* model,
                     uint64_t modelStride, uint32_t width, uint32_t rows) {
    // ref must not be null here, unlike in DiffPixels. The model starts at the block's own first
    // pixel and has its own stride, while the other three point into full frames.
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* s = cur + y * stride;
        const uint8_t* p = ref + y * stride;
        const uint8_t* m = model ? model + y * modelStride : nullptr;
        uint8_t* d = dif + y * stride;
        for (uint32_t x = 0; x < width; ++x, s += P::kBytes, d += P::kBytes) {
            const size_t at = size_t{x} * P::kBytes;
            // Example: a pixel equal to the reference but not to the model is sent, because the
            // viewer holds the model's value and a zero would leave that in place.
            if (m && P::Same(s, p + at) && P::Same(s, m + at)) {
                std::memset(d, 0, P::kBytes);
            } else {
                P::PutChanged(d, s);
            }
        }
    }
}

} // namespace

// The records start zeroed, so comparing or moving returns CDC_ERR_NO_BUFFER until buffers are
// installed. The usual order is SetDifference for the grid and maps, then the two frames, then any
// move, then a comparison. m_MoveDst means something only while m_bMoved is true.
CBlockCompare::CBlockCompare()
    : m_Reference{}, m_Current{}, m_Difference{}, m_pBlockMap(nullptr), m_dwCols(0), m_dwRows(0), m_dwMapSize(0),
      m_pDirty(nullptr), m_dwDirtySize(0), m_pStale(nullptr), m_bMoved(false), m_MoveDst{} {}

// Only the two per-block byte maps belong to this object; frame pixels and the block map are
// borrowed.
CBlockCompare::~CBlockCompare() {
    std::free(m_pDirty);
    std::free(m_pStale);
}

// Only records change hands; no pixel is copied. The stale map says where the two buffers may
// differ, whichever is current, so it still holds when pBmp describes the former reference buffer.
// pBmp must not point at m_Reference itself, which is overwritten before pBmp is read.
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
    // dwMapSize is in bytes, two per entry: a grid of 40 by 30 blocks needs 2400. The upper limit
    // keeps twice the block count within 32 bits. On refusal the earlier map and grid stay
    // installed.
    if (pBlockMap == nullptr || blocks > UINT32_MAX / 2 || dwMapSize < 2 * blocks) return CDC_ERR_PARAM;
    m_pBlockMap = pBlockMap;
    m_dwMapSize = dwMapSize;
    m_dwCols = cols;
    m_dwRows = rows;
    std::memset(m_pBlockMap, 0, static_cast<size_t>(2 * blocks));
    // The maps are reused when the block count is the same, even if the grid's shape changed (40
    // by 30 to 30 by 40), since every entry is reset below. A missing stale map makes each call
    // try the allocation again.
    if (m_dwDirtySize != blocks || m_pStale == nullptr) {
        std::free(m_pDirty);
        std::free(m_pStale);
        // At least one byte is requested, because malloc(0) may return null and would look like a
        // failure.
        m_pDirty = static_cast<uint8_t*>(std::malloc(blocks ? static_cast<size_t>(blocks) : 1));
        m_pStale = static_cast<uint8_t*>(std::malloc(blocks ? static_cast<size_t>(blocks) : 1));
        // The maps exist both or not at all, so one size, m_dwDirtySize, describes both and is 0
        // when they are missing.
        if (m_pDirty == nullptr || m_pStale == nullptr) {
            std::free(m_pDirty);
            std::free(m_pStale);
            m_pDirty = m_pStale = nullptr;
        }
        m_dwDirtySize = m_pDirty ? static_cast<uint32_t>(blocks) : 0;
    }
    // Nothing is known about what the buffers hold yet.
    if (m_pDirty) std::memset(m_pDirty, 1, m_dwDirtySize);
    MarkAllStale();
    return CDC_OK;
}

// The line offset counts too: the pixel loops walk several buffers with a single stride.
bool CBlockCompare::SameGeometry(const BmpData& a, const BmpData& b) const {
    return a.uiBmpWidth == b.uiBmpWidth && a.uiBmpHeight == b.uiBmpHeight && a.uiBitCount == b.uiBitCount &&
           a.uiLineOffset == b.uiLineOffset;
}

// c and r must lie inside the grid, or the unsigned subtractions wrap. Example: in a frame
// kBlockSize + 10 pixels wide, block column 1 starts at kBlockSize and is 10 pixels wide.
CBlockCompare::Block CBlockCompare::BlockAt(uint32_t c, uint32_t r) const {
    const uint32_t x0 = c * kBlockSize, y0 = r * kBlockSize;
    return Block{x0, y0, std::min(kBlockSize, m_Current.uiBmpWidth - x0),
                 std::min(kBlockSize, m_Current.uiBmpHeight - y0)};
}

// The block is cut by the current frame's size, so the difference image must share that geometry;
// Compare checks this before it gets here.
void CBlockCompare::ZeroDifferenceBlock(uint32_t c, uint32_t r) {
    const Block b = BlockAt(c, r);
    FillPixels(FramePlane(m_Difference), b.x, b.y, b.width, b.height, 0);
}

void CBlockCompare::MarkBlocks(uint8_t* pMap, uint32_t cols, uint32_t rows, int64_t left, int64_t top, int64_t width,
                               int64_t height) {
    // A rectangle with a negative origin is ignored, not clipped; one that runs past the right or
    // bottom edge is clipped by the loop bounds below.
    if (pMap == nullptr || width <= 0 || height <= 0 || left < 0 || top < 0) return;
    const uint32_t c0 = static_cast<uint32_t>(left / kBlockSize);
    // The last pixel decides the last block, so a rectangle of width kBlockSize starting at 0
    // marks column 0 only.
    const uint32_t c1 = static_cast<uint32_t>((left + width - 1) / kBlockSize);
    const uint32_t r0 = static_cast<uint32_t>(top / kBlockSize);
    const uint32_t r1 = static_cast<uint32_t>((top + height - 1) / kBlockSize);
    for (uint32_t r = r0; r <= r1 && r < rows; ++r)
        for (uint32_t c = c0; c <= c1 && c < cols; ++c) pMap[uint64_t{r} * cols + c] = 1;
}

void CBlockCompare::MarkDirty(int64_t left, int64_t top, int64_t width, int64_t height) {
    MarkBlocks(m_pDirty, m_dwCols, m_dwRows, left, top, width, height);
}

void CBlockCompare::MarkAllStale() {
    // Without the map there is nothing to set, since a null map already means stale everywhere.
    if (m_pStale) std::memset(m_pStale, 1, m_dwDirtySize);
}

bool CBlockCompare::CatchUpReference(uint64_t maxBlocks) {
    // The grid is compared with the current frame as well, because a frame record can be replaced
    // without SetDifference rebuilding the maps.
    if (m_pStale == nullptr || m_Current.pData == nullptr || m_Reference.pData == nullptr ||
        !SameGeometry(m_Current, m_Reference) || m_dwCols != BlockCount(m_Current.uiBmpWidth) ||
        m_dwRows != BlockCount(m_Current.uiBmpHeight))
        return false;
    // Marks are written only as 0 or 1, so counting ones finds every stale block. Counting comes
    // before any copy, so that a refusal leaves the reference untouched.
    const uint64_t stale = static_cast<uint64_t>(std::count(m_pStale, m_pStale + m_dwDirtySize, uint8_t{1}));
    if (stale > maxBlocks) return false;
    const Plane cur = FramePlane(m_Current), ref = FramePlane(m_Reference);
    for (uint32_t r = 0; r < m_dwRows && stale; ++r)
        for (uint32_t c = 0; c < m_dwCols; ++c) {
            uint8_t& s = m_pStale[uint64_t{r} * m_dwCols + c];
            if (!s) continue;
            const Block b = BlockAt(c, r);
            if (!CopyPixels(ref, b.x, b.y, cur, b.x, b.y, b.width, b.height)) return false;
            // Cleared only once the block is copied: if a later copy fails, the blocks not yet
            // done are still marked.
            s = 0;
        }
    return true;
}

bool CBlockCompare::BuffersAgree() const {
    // A null map gives false, since the buffers may then differ anywhere.
    return m_pStale != nullptr && std::find(m_pStale, m_pStale + m_dwDirtySize, uint8_t{1}) == m_pStale + m_dwDirtySize;
}

int32_t CBlockCompare::ApplyMove(const BmpRect* pMoveDst, const BmpRect* pMoveSrc) {
    // The difference image serves as scratch space here, so it must be installed although no
    // difference is computed.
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
    // The difference image now holds raw reference pixels at the source rectangle. Marking it
    // dirty makes the next comparison clear the blocks there that turn out unchanged; otherwise
    // they would read as changed pixels.
    MarkDirty(s.left, s.top, s.width, s.height);
    CopyPixels(reference, d.left, d.top, difference, s.left, s.top, d.width, d.height);
    // The current frame buffer must take the moved pixels where the
    // comparison finds them unchanged.
    MarkBlocks(m_pStale, m_dwCols, m_dwRows, d.left, d.top, d.width, d.height);
    // A comparison that takes a caller's frame uses this to mark the target stale again, then
    // resets it. CompareBlocks leaves it set.
    m_bMoved = true;
    m_MoveDst = d;
    return CDC_OK;
}

// Reads the new pixels from the current frame buffer, not from the caller's frame, so Compare must
// have copied the block there first.
void CBlockCompare::DiffBlock(uint32_t c, uint32_t r) {
    const Block b = BlockAt(c, r);
    const Plane cur = FramePlane(m_Current), ref = FramePlane(m_Reference), dif = FramePlane(m_Difference);
    if (!cur.Inside(b.x, b.y, b.width, b.height) || !ref.Inside(b.x, b.y, b.width, b.height)) return;
    switch (m_Current.uiBitCount) {
    case 32:
        // Every pixel of a changed block travels as it is.
        CopyPixels(dif, b.x, b.y, cur, b.x, b.y, b.width, b.height);
        break;
    case 24:
        // At yields bare pointers that the pixel loop follows without further checks, so the
        // difference block is range-checked here.
        if (dif.Inside(b.x, b.y, b.width, b.height))
            DiffPixels<Pixel24>(dif.At(b.x, b.y), cur.At(b.x, b.y), ref.At(b.x, b.y), cur.line, b.width, b.height);
        break;
    case 16:
        if (dif.Inside(b.x, b.y, b.width, b.height))
            DiffPixels<Pixel16>(dif.At(b.x, b.y), cur.At(b.x, b.y), ref.At(b.x, b.y), cur.line, b.width, b.height);
        break;
    default:
        break;
    }
}

// With no source the new pixels are already in the current frame; nothing is copied and the stale
// map is left alone.
int32_t CBlockCompare::CompareBlocks() { return Compare(nullptr, 0); }

int32_t CBlockCompare::CompareAndTake(const uint8_t* pSource, uint64_t dwSourceStride) {
    // A null source is refused because Compare would take it as a request to compare the current
    // frame in place.
    if (pSource == nullptr || dwSourceStride < m_Current.uiLineOffset) return CDC_ERR_PARAM;
    return Compare(pSource, dwSourceStride);
}

// Works one row of blocks at a time: the first pass compares pixel rows and marks changed blocks,
// the second brings the difference image, the current frame and the dirty and stale maps in line
// with those marks.
int32_t CBlockCompare::Compare(const uint8_t* pSource, uint64_t dwSourceStride) {
    if (m_Current.pData == nullptr || m_Reference.pData == nullptr || m_Difference.pData == nullptr ||
        m_pBlockMap == nullptr) {
        return CDC_ERR_NO_BUFFER;
    }
    const uint32_t cols = m_dwCols, rows = m_dwRows;
    if (!SameGeometry(m_Current, m_Reference) || !SameGeometry(m_Current, m_Difference) ||
        cols != BlockCount(m_Current.uiBmpWidth) || rows != BlockCount(m_Current.uiBmpHeight) ||
        RowBytes(m_Current.uiBmpWidth, m_Current.uiBitCount) > m_Current.uiLineOffset) {
        return CDC_ERR_NO_BUFFER;  // the installed buffers do not belong together
    }
    const Plane current = FrameRows(m_Current), reference = FrameRows(m_Reference);
    const uint64_t stride = current.line;
    const uint32_t height = m_Current.uiBmpHeight;
    // The caller's rows: every one a frame row long, the last one no longer.
    const bool empty = stride == 0 || height == 0;
    // Example: 3 rows of 100 bytes set 128 apart span 2 * 128 + 100 = 356 bytes. Counting a full
    // stride for the last row would claim bytes the caller may not have.
    const uint64_t sourceSize = pSource && !empty ? uint64_t{height - 1} * dwSourceStride + stride : 0;
    // Plane takes a writable pointer, hence the cast; the source is only read.
    const Plane source{const_cast<uint8_t*>(pSource), sourceSize, dwSourceStride, 1};
    // The row loops below use bare pointers from At, so every row of each buffer is proved to be
    // in range here.
    if (!empty && (!current.Inside(0, 0, stride, height) || !reference.Inside(0, 0, stride, height) ||
                   (pSource && !source.Inside(0, 0, stride, height)))) {
        return CDC_ERR_NO_BUFFER;
    }
    const uint64_t blocks = uint64_t{cols} * rows;
    std::memset(m_pBlockMap, 0, static_cast<size_t>(2 * blocks));
    const uint32_t bits = m_Current.uiBitCount;
    if (bits != 16 && bits != 24 && bits != 32) {
        // The copy is made without comparing, so nothing is known about where the buffers now
        // differ. The difference image is not touched, and the map entries tell this result from a
        // real "no change".
        if (pSource) {
            CopyPixels(current, 0, 0, source, 0, 0, stride, height);
            MarkAllStale();
        }
        for (uint64_t i = 0; i < blocks; ++i) m_pBlockMap[i] = kBlockNotCompared;
        return CDC_ERR_NO_CHANGE;
    }

    const uint32_t b = bits / 8;
    const uint32_t width = m_Current.uiBmpWidth;
    // Padding is left out, so differing padding bytes never count as a change: 101 pixels at 24
    // bits compare 303 bytes.
    const size_t rowLen = size_t{width} * b;
    const size_t blockLen = size_t{kBlockSize} * b;
    const Plane curPixels = FramePlane(m_Current);
    // The same source measured in pixels, for copying blocks by pixel coordinates.
    const Plane srcPixels{source.p, source.size, source.line, b};
    const zel::CopyAndDifferRowFn copyAndDiffer = zel::FastPathTable().copyAndDiffer;
    uint64_t changed = 0;
    for (uint32_t r = 0; r < rows; ++r) {
        int16_t* map = m_pBlockMap + uint64_t{r} * cols;
        const uint32_t y0 = r * kBlockSize;
        const uint32_t y1 = std::min(y0 + kBlockSize, height);
        uint8_t* stale = m_pStale ? m_pStale + uint64_t{r} * cols : nullptr;
        // Without the stale map every block is stale.
        bool allStale = pSource != nullptr, anyStale = false;
        if (pSource && stale) {
            // If all of the row's blocks are stale, each pixel row is copied and compared in one
            // call. In a mixed row only the stale runs are copied.
            allStale = std::find(stale, stale + cols, uint8_t{0}) == stale + cols;
            anyStale = !allStale && std::find(stale, stale + cols, uint8_t{1}) != stale + cols;
        }
        // Number of blocks already marked in this row of blocks; once it reaches cols, no further
        // comparison can add anything.
        uint32_t marked = 0;
        // Whole rows first: an unchanged row costs one memcmp, and only rows
        // that differ are looked at block by block. A stale block takes the
        // caller's pixels whether they changed or not, while its rows are in
        // cache; any other block is only read.
        for (uint32_t y = y0; y < y1; ++y) {
            const uint8_t* cur = pSource ? source.At(0, y) : current.At(0, y);
            const uint8_t* ref = reference.At(0, y);
            bool differ;
            if (allStale) {
                // Called even when every block is already marked, because the copy into the
                // current frame is still needed.
                differ = copyAndDiffer(current.At(0, y), cur, ref, rowLen);
            } else {
                // The runs of stale blocks, each one copy.
                for (uint32_t c = 0; anyStale && c < cols;) {
                    if (!stale[c]) {
                        ++c;
                        continue;
                    }
                    // Example: flags 0 1 1 0 1 give two copies, blocks 1 to 2 and block 4.
                    uint32_t e = c + 1;
                    while (e < cols && stale[e]) ++e;
                    // The last block may be narrower than kBlockSize, so the run is cut at the end
                    // of the pixels.
                    const size_t begin = size_t{c} * blockLen, end = std::min(size_t{e} * blockLen, rowLen);
                    std::memcpy(current.At(static_cast<int64_t>(begin), y), cur + begin, end - begin);
                    c = e;
                }
                differ = marked < cols && std::memcmp(cur, ref, rowLen) != 0;
            }
            if (!differ || marked == cols) continue;
            for (uint32_t c = 0; c < cols; ++c) {
                // One differing row settles a block, so it is not compared again.
                if (map[c]) continue;
                const size_t off = size_t{c} * blockLen;
                const size_t len = std::min(blockLen, rowLen - off);
                if (std::memcmp(cur + off, ref + off, len) != 0) {
                    map[c] = kBlockChanged;
                    ++marked;
                }
            }
        }
        uint8_t* dirty = m_pDirty ? m_pDirty + uint64_t{r} * cols : nullptr;
        // Runs only after all pixel rows of these blocks are compared, since until then a zero
        // entry may still become changed.
        for (uint32_t c = 0; c < cols; ++c) {
            if (map[c]) {
                ++changed;
                // A changed block that was not stale is copied in now; the
                // two buffers differ there until the next comparison.
                if (pSource && stale && !stale[c]) {
                    const Block blk = BlockAt(c, r);
                    CopyPixels(curPixels, blk.x, blk.y, srcPixels, blk.x, blk.y, blk.width, blk.height);
                }
                // Set after the test above, which needs the flag as it stood during the row pass.
                // The reference still holds the old pixels here.
                if (pSource && stale) stale[c] = 1;
                DiffBlock(c, r);
                if (dirty) dirty[c] = 1;
            } else {
                // Both buffers now agree here: a stale block has just taken pixels equal to the
                // reference, and any other block agreed already.
                if (pSource && stale) stale[c] = 0;
                // A block already known to be zero is not cleared again, so a still picture costs
                // no writes to the difference image.
                if (!dirty || dirty[c]) {
                    ZeroDifferenceBlock(c, r);
                    if (dirty) dirty[c] = 0;
                }
            }
        }
    }
    if (pSource && m_bMoved) {
        // Must follow the loop, which cleared these flags wherever the moved pixels matched the
        // new frame.
        MarkBlocks(m_pStale, cols, rows, m_MoveDst.left, m_MoveDst.top, m_MoveDst.width, m_MoveDst.height);
        m_bMoved = false;
    }
    return changed ? CDC_OK : CDC_ERR_NO_CHANGE;
}

// The reference is not consulted and the block map is not changed.
int32_t CBlockCompare::FillDifferenceFromCurrent() {
    if (m_Current.pData == nullptr || m_Difference.pData == nullptr) return CDC_ERR_NO_BUFFER;
    if (!SameGeometry(m_Current, m_Difference) ||
        RowBytes(m_Current.uiBmpWidth, m_Current.uiBitCount) > m_Current.uiLineOffset) {
        return CDC_ERR_NO_BUFFER;
    }
    const uint32_t width = m_Current.uiBmpWidth, height = m_Current.uiBmpHeight;
    const uint32_t bits = m_Current.uiBitCount;
    if (bits == 24 || bits == 16) {
        // The null reference passed below makes every pixel count as changed, so no zero pixel is
        // left in the image.
        const Plane cur = FramePlane(m_Current), dif = FramePlane(m_Difference);
        if (cur.Inside(0, 0, width, height) && dif.Inside(0, 0, width, height)) {
            if (bits == 24)
                DiffPixels<Pixel24>(dif.At(0, 0), cur.At(0, 0), nullptr, cur.line, width, height);
            else
                DiffPixels<Pixel16>(dif.At(0, 0), cur.At(0, 0), nullptr, cur.line, width, height);
        }
    } else {
        // Copies by bytes, so the depth need not be a whole number of bytes per pixel. At 32 bits
        // pixels need no substitute for black.
        CopyPixels(FrameRows(m_Difference), 0, 0, FrameRows(m_Current), 0, 0,
                   static_cast<int64_t>(RowBytes(width, bits)), height);
    }
    // Every block now holds picture data, so the next comparison must clear each one it finds
    // unchanged.
    if (m_pDirty) std::memset(m_pDirty, 1, m_dwDirtySize);
    return CDC_OK;
}

int32_t CBlockCompare::DiffBlockAgainst(uint32_t c, uint32_t r, const uint8_t* pModel, uint32_t dwModelStride) {
    if (m_Current.pData == nullptr || m_Reference.pData == nullptr || m_Difference.pData == nullptr)
        return CDC_ERR_NO_BUFFER;
    // c and r are checked before BlockAt, whose subtractions rely on them.
    if (!SameGeometry(m_Current, m_Reference) || !SameGeometry(m_Current, m_Difference) || c >= m_dwCols ||
        r >= m_dwRows)
        return CDC_ERR_PARAM;
    const Block b = BlockAt(c, r);
    const Plane cur = FramePlane(m_Current), ref = FramePlane(m_Reference), dif = FramePlane(m_Difference);
    if (!cur.Inside(b.x, b.y, b.width, b.height) || !ref.Inside(b.x, b.y, b.width, b.height) ||
        !dif.Inside(b.x, b.y, b.width, b.height))
        return CDC_ERR_PARAM;
    // The whole block is rewritten, so whatever DiffBlock left there is replaced. The block map is
    // not consulted; choosing a changed block is up to the caller.
    switch (m_Current.uiBitCount) {
    case 32:
        CopyPixels(dif, b.x, b.y, cur, b.x, b.y, b.width, b.height);
        break;
    case 24:
        DiffPixelsTwice<Pixel24>(dif.At(b.x, b.y), cur.At(b.x, b.y), ref.At(b.x, b.y), cur.line, pModel, dwModelStride,
                                 b.width, b.height);
        break;
    case 16:
        DiffPixelsTwice<Pixel16>(dif.At(b.x, b.y), cur.At(b.x, b.y), ref.At(b.x, b.y), cur.line, pModel, dwModelStride,
                                 b.width, b.height);
        break;
    default:
        return CDC_ERR_PARAM;
    }
    // Keeps the promise of the dirty map, so that the block is cleared once it no longer changes.
    if (m_pDirty) m_pDirty[uint64_t{r} * m_dwCols + c] = 1;
    return CDC_OK;
}
