// CScrollDetect: row-segment hashes kept per frame, block scrolls found by hash and confirmed pixel by pixel, the move of a scrolled area or a dragged window.
#include "classic/CScrollDetect.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

using zel::classic::BlockCount;
using zel::classic::kBlockSize;
using zel::classic::kMoveRecordSize;
using zel::classic::kScrollRecordSize;

namespace {

// Segment hash: sum of v_i * K^(n-1-i) modulo 2^32 over the pixel values
// v_i, so that it can also be rolled along a row one pixel at a time. K is
// odd, so a single changed pixel always changes the hash.
constexpr uint32_t kHashBase = 0x9E3779B1u;
constexpr int32_t kNoOffset = INT32_MIN;
// Rows of a block looked up in the previous frame's column when no
// neighbour's offset fits, and distinct offsets confirmed at most per block.
constexpr uint32_t kProbeRows = 8;
constexpr uint32_t kMaxTries = 6;
// Up to this many columns with changes index their column without the filter.
constexpr uint32_t kUnfilteredColumns = 6;
// Over large areas the move search indexes and looks up one segment hash in
// eight (chosen by the hash, so that the same content is chosen in both
// frames); small areas, which hold few whole segments, use them all.
constexpr uint32_t kMoveSampleMask = 7;
constexpr uint64_t kDenseMovePixels = 1u << 15;
// Fewer unexplained blocks than this are not worth a move search.
constexpr uint32_t kMinMoveBlocks = 4;
// Rolled positions per frame at most: beyond, rows are sampled more sparsely.
constexpr uint64_t kMaxRollPositions = 1u << 17;
// Votes a move needs, and the bytes a block costs roughly when a region
// carries it (a block scroll record costs 7): what a move is judged by.
constexpr uint32_t kMinVotes = 3;
constexpr int64_t kRegionWeight = 256;

inline uint32_t Value32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint32_t Value24(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16; }
inline uint32_t Value16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }

inline uint32_t PixelValue(const uint8_t* p, uint32_t bpp) {
    return bpp == 4 ? Value32(p) : bpp == 3 ? Value24(p) : Value16(p);
}

// w[i] = K^(n-1-i) for the n pixels of the segment.
template <uint32_t Bpp>
uint32_t HashPixels(const uint8_t* p, uint32_t n, const uint32_t* w) {
    uint32_t s = 0;
    if (n == kBlockSize) {
        // A fixed count of independent products: the compiler spreads them over vector lanes.
        for (uint32_t i = 0; i < kBlockSize; ++i) s += PixelValue(p + Bpp * i, Bpp) * w[i];
        return s;
    }
    for (uint32_t i = 0; i < n; ++i) s += PixelValue(p + Bpp * i, Bpp) * w[i];
    return s;
}

inline uint32_t SlotOf(uint32_t hash, uint32_t mask) { return (hash ^ (hash >> 13) ^ (hash >> 24)) & mask; }

inline int64_t VoteKey(int32_t dx, int32_t dy) {
    return (int64_t{dx} << 32) | static_cast<uint32_t>(dy);
}
inline int32_t KeyDx(int64_t key) { return static_cast<int32_t>(key >> 32); }
inline int32_t KeyDy(int64_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key)); }

uint32_t TableSize(uint64_t atLeast) {
    uint32_t n = 64;
    while (n < atLeast && n < (1u << 30)) n <<= 1;
    return n;
}

bool Overlaps(int64_t a0, int64_t a1, int64_t b0, int64_t b1) { return a0 < b1 && b0 < a1; }

} // namespace

CScrollDetect::CScrollDetect()
    : m_Paths{}, m_dwWidth(0), m_dwHeight(0), m_dwBitCount(0), m_dwBpp(0), m_dwLineOffset(0), m_dwCols(0), m_dwRows(0),
      m_Pow{}, m_dwPow31(0), m_pHashPrev(nullptr), m_pHashNext(nullptr), m_pOffset(nullptr), m_pKind(nullptr),
      m_pIndex(nullptr), m_dwIndexMask(0), m_pFilter(nullptr), m_dwStamp(0), m_pMoveIndex(nullptr), m_dwMoveIndexMask(0),
      m_dwMoveStamp(0), m_pVotes(nullptr), m_dwVoteCapacity(0), m_pHistogram(nullptr), m_pStack(nullptr),
      m_iLastOffset(kNoOffset), m_bMove(false), m_MoveDst{}, m_MoveSrc{} {}

CScrollDetect::~CScrollDetect() { Free(); }

void CScrollDetect::Free() {
    std::free(m_pHashPrev);
    std::free(m_pHashNext);
    std::free(m_pOffset);
    std::free(m_pKind);
    std::free(m_pIndex);
    std::free(m_pFilter);
    m_pFilter = nullptr;
    std::free(m_pMoveIndex);
    std::free(m_pVotes);
    std::free(m_pHistogram);
    std::free(m_pStack);
    m_pHashPrev = m_pHashNext = nullptr;
    m_pOffset = nullptr;
    m_pKind = nullptr;
    m_pIndex = m_pMoveIndex = nullptr;
    m_pVotes = nullptr;
    m_pHistogram = m_pStack = nullptr;
    m_dwCols = m_dwRows = 0;
    m_bMove = false;
}

int32_t CScrollDetect::Init(uint32_t width, uint32_t height, uint32_t bitCount, uint32_t lineOffset) {
    Free();
    if (width == 0 || height == 0 || (bitCount != 16 && bitCount != 24 && bitCount != 32)) return CDC_ERR_PARAM;
    m_Paths = zel::FastPathTable();
    m_dwWidth = width;
    m_dwHeight = height;
    m_dwBitCount = bitCount;
    m_dwBpp = bitCount / 8;
    m_dwLineOffset = lineOffset;
    m_dwCols = BlockCount(width);
    m_dwRows = BlockCount(height);
    const uint64_t blocks = uint64_t{m_dwCols} * m_dwRows;
    const uint64_t hashes = uint64_t{m_dwCols} * height;
    const uint32_t indexSize = TableSize(uint64_t{height} * 2);
    // One segment in eight of every row, twice over for a sparse table.
    const uint32_t moveIndexSize = TableSize(hashes / (kMoveSampleMask + 1) * 2 + 64);
    m_dwVoteCapacity = 1u << 14;
    m_pHashPrev = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(hashes), sizeof(uint32_t)));
    m_pHashNext = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(hashes), sizeof(uint32_t)));
    m_pOffset = static_cast<int32_t*>(std::malloc(static_cast<size_t>(blocks) * sizeof(int32_t)));
    m_pKind = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(blocks), 1));
    m_pIndex = static_cast<IndexSlot*>(std::calloc(indexSize, sizeof(IndexSlot)));
    m_pFilter = static_cast<uint64_t*>(std::calloc(size_t{1} << (kFilterBits - 6), sizeof(uint64_t)));
    m_pMoveIndex = static_cast<IndexSlot*>(std::calloc(moveIndexSize, sizeof(IndexSlot)));
    m_pVotes = static_cast<Vote*>(std::malloc(size_t{m_dwVoteCapacity} * sizeof(Vote)));
    m_pHistogram = static_cast<uint32_t*>(std::calloc(m_dwCols + 1, sizeof(uint32_t)));
    m_pStack = static_cast<uint32_t*>(std::calloc(m_dwCols + 1, sizeof(uint32_t)));
    if (!m_pHashPrev || !m_pHashNext || !m_pOffset || !m_pKind || !m_pIndex || !m_pFilter || !m_pMoveIndex || !m_pVotes ||
        !m_pHistogram || !m_pStack) {
        Free();
        return CDC_ERR_NO_MEMORY;
    }
    m_dwIndexMask = indexSize - 1;
    m_dwMoveIndexMask = moveIndexSize - 1;
    m_dwStamp = m_dwMoveStamp = 0;
    for (uint64_t i = 0; i < blocks; ++i) m_pOffset[i] = kNoOffset;
    uint32_t p = 1;
    for (int i = 31; i >= 0; --i) {
        m_Pow[i] = p;
        p *= kHashBase;
    }
    m_Pow[32] = 0;
    m_dwPow31 = m_Pow[0];
    m_iLastOffset = kNoOffset;
    return CDC_OK;
}

bool CScrollDetect::Inside(uint32_t c, uint32_t r, const BmpRect& rect) const {
    const int64_t x0 = int64_t{c} * kBlockSize, y0 = int64_t{r} * kBlockSize;
    return x0 >= rect.left && y0 >= rect.top && x0 + BlockWidth(c) <= int64_t{rect.left} + rect.width &&
           y0 + BlockHeight(r) <= int64_t{rect.top} + rect.height;
}

uint32_t CScrollDetect::BlockWidth(uint32_t c) const { return std::min(kBlockSize, m_dwWidth - c * kBlockSize); }
uint32_t CScrollDetect::BlockHeight(uint32_t r) const { return std::min(kBlockSize, m_dwHeight - r * kBlockSize); }

uint32_t CScrollDetect::SegmentHash(const uint8_t* pPixels, uint32_t nPixels) const {
    if (pPixels == nullptr || nPixels == 0 || nPixels > kBlockSize) return 0;
    const uint32_t* w = m_Pow + (kBlockSize - nPixels);
    switch (m_dwBpp) {
    case 4: return HashPixels<4>(pPixels, nPixels, w);
    case 3: return HashPixels<3>(pPixels, nPixels, w);
    default: return HashPixels<2>(pPixels, nPixels, w);
    }
}

void CScrollDetect::HashBlockRows(const uint8_t* pFrame, uint32_t c, uint32_t y0, uint32_t y1) {
    const uint32_t bw = BlockWidth(c);
    uint32_t* out = Column(m_pHashNext, c);
    if (m_dwBpp == 4 && bw == kBlockSize && y1 > y0) {
        m_Paths.segmentHashes32(Pixel(pFrame, int64_t{c} * kBlockSize, y0), m_dwLineOffset, y1 - y0, m_Pow, out + y0);
        return;
    }
    for (uint32_t y = y0; y < y1; ++y) out[y] = SegmentHash(Pixel(pFrame, int64_t{c} * kBlockSize, y), bw);
}

void CScrollDetect::HashFrame(const uint8_t* pFrame) {
    if (!Ready() || pFrame == nullptr) return;
    for (uint32_t c = 0; c < m_dwCols; ++c) HashBlockRows(pFrame, c, 0, m_dwHeight);
}

void CScrollDetect::HashChanged(const uint8_t* pFrame, const int16_t* pMap, const BmpRect* pMoved) {
    if (!Ready() || pFrame == nullptr || pMap == nullptr) return;
    std::memcpy(m_pHashNext, m_pHashPrev, size_t{m_dwCols} * m_dwHeight * sizeof(uint32_t));
    for (uint32_t r = 0; r < m_dwRows; ++r) {
        const uint32_t y0 = r * kBlockSize, y1 = y0 + BlockHeight(r);
        for (uint32_t c = 0; c < m_dwCols; ++c) {
            bool hash = pMap[uint64_t{r} * m_dwCols + c] != 0;
            if (!hash && pMoved) {
                const int64_t x0 = int64_t{c} * kBlockSize;
                hash = Overlaps(x0, x0 + BlockWidth(c), pMoved->left, int64_t{pMoved->left} + pMoved->width) &&
                       Overlaps(y0, y1, pMoved->top, int64_t{pMoved->top} + pMoved->height);
            }
            if (hash) HashBlockRows(pFrame, c, y0, y1);
        }
    }
}

void CScrollDetect::Commit() { std::swap(m_pHashPrev, m_pHashNext); }

// ---- vertical shifts of single blocks ----

bool CScrollDetect::VerifyShift(const uint8_t* pPrev, const uint8_t* pCur, uint32_t c, uint32_t r, int32_t d) const {
    if (d == 0 || d == kNoOffset) return false;
    const int64_t y0 = int64_t{r} * kBlockSize, bh = BlockHeight(r);
    if (y0 + d < 0 || y0 + bh + d > m_dwHeight) return false;
    const uint32_t* hc = Column(m_pHashNext, c) + y0;
    const uint32_t* hp = Column(m_pHashPrev, c) + (y0 + d);
    for (int64_t k = 0; k < bh; ++k)
        if (hc[k] != hp[k]) return false;
    const int64_t x0 = int64_t{c} * kBlockSize;
    const size_t len = size_t{BlockWidth(c)} * m_dwBpp;
    for (int64_t k = 0; k < bh; ++k)
        if (std::memcmp(Pixel(pCur, x0, y0 + k), Pixel(pPrev, x0, y0 + k + d), len) != 0) return false;
    return true;
}

void CScrollDetect::BuildColumnIndex(uint32_t c) {
    if (++m_dwStamp == 0) {
        for (uint32_t i = 0; i <= m_dwIndexMask; ++i) m_pIndex[i].stamp = 0;
        m_dwStamp = 1;
    }
    const uint32_t* col = Column(m_pHashPrev, c);
    for (uint32_t y = 0; y < m_dwHeight; ++y) {
        const uint32_t h = col[y];
        for (uint32_t i = SlotOf(h, m_dwIndexMask);; i = (i + 1) & m_dwIndexMask) {
            IndexSlot& s = m_pIndex[i];
            if (s.stamp != m_dwStamp) {
                s = IndexSlot{h, m_dwStamp, static_cast<int32_t>(y), 0, 1};
                break;
            }
            if (s.hash == h) {
                ++s.count;
                break;
            }
        }
    }
}

// Which hash values the previous frame's rows have, all columns together:
// a block none of whose probe rows is there cannot have scrolled, and its
// column needs no index.
void CScrollDetect::BuildFilter() {
    std::memset(m_pFilter, 0, (size_t{1} << (kFilterBits - 6)) * sizeof(uint64_t));
    const uint64_t n = uint64_t{m_dwCols} * m_dwHeight;
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t bit = FilterBit(m_pHashPrev[i]);
        m_pFilter[bit >> 6] |= uint64_t{1} << (bit & 63);
    }
}

const CScrollDetect::IndexSlot* CScrollDetect::FindInColumn(uint32_t hash) const {
    for (uint32_t i = SlotOf(hash, m_dwIndexMask);; i = (i + 1) & m_dwIndexMask) {
        const IndexSlot& s = m_pIndex[i];
        if (s.stamp != m_dwStamp) return nullptr;
        if (s.hash == hash) return &s;
    }
}

void CScrollDetect::FindBlockShifts(const uint8_t* pPrev, const uint8_t* pCur, const int16_t* pMap) {
    const uint32_t cols = m_dwCols;
    const uint64_t blocks = uint64_t{cols} * m_dwRows;
    for (uint64_t b = 0; b < blocks; ++b) m_pOffset[b] = kNoOffset;
    // The filter costs a pass over all hashes: worth it only when many
    // columns would otherwise each build an index.
    uint32_t changedColumns = 0;
    for (uint32_t c = 0; c < cols; ++c)
        for (uint32_t r = 0; r < m_dwRows; ++r)
            if (pMap[uint64_t{r} * cols + c] != 0) {
                ++changedColumns;
                break;
            }
    bool filtered = changedColumns <= kUnfilteredColumns;
    for (uint32_t c = 0; c < cols; ++c) {
        bool indexed = false;
        int32_t lastInColumn = kNoOffset;
        const uint32_t* hc = Column(m_pHashNext, c);
        for (uint32_t r = 0; r < m_dwRows; ++r) {
            const uint64_t b = uint64_t{r} * cols + c;
            if (pMap[b] == 0) continue;
            int32_t tried[kMaxTries];
            uint32_t nTried = 0;
            int32_t found = kNoOffset;
            auto attempt = [&](int32_t d) {
                if (d == kNoOffset || d == 0 || nTried == kMaxTries) return false;
                for (uint32_t i = 0; i < nTried; ++i)
                    if (tried[i] == d) return false;
                tried[nTried++] = d;
                return VerifyShift(pPrev, pCur, c, r, d);
            };
            // Scrolled areas are large: the offset of a neighbour, of this
            // column or of the last scroll usually fits.
            const int32_t neighbours[4] = {r > 0 ? m_pOffset[b - cols] : kNoOffset,
                                           c > 0 ? m_pOffset[b - 1] : kNoOffset, lastInColumn, m_iLastOffset};
            for (int32_t d : neighbours)
                if (attempt(d)) {
                    found = d;
                    break;
                }
            const uint32_t y0 = r * kBlockSize, bh = BlockHeight(r);
            const uint32_t step = std::max(1u, bh / kProbeRows);
            if (found == kNoOffset) {
                if (!filtered) {
                    BuildFilter();
                    filtered = true;
                }
                // A block that scrolled has every row somewhere in the previous
                // frame: one probe row that is nowhere rules it out.
                bool any = true;
                if (changedColumns > kUnfilteredColumns)
                    for (uint32_t k = 0; k < bh && any; k += step) any = MayHold(hc[y0 + k]);
                if (any && !indexed) {
                    BuildColumnIndex(c);
                    indexed = true;
                }
                for (uint32_t k = 0; any && k < bh && found == kNoOffset && nTried < kMaxTries; k += step) {
                    // Only a row that appears once in the column names an offset.
                    const IndexSlot* s = FindInColumn(hc[y0 + k]);
                    if (s == nullptr || s->count != 1) continue;
                    const int32_t d = s->row - static_cast<int32_t>(y0 + k);
                    if (attempt(d)) found = d;
                }
            }
            m_pOffset[b] = found;
            if (found != kNoOffset) lastInColumn = m_iLastOffset = found;
        }
    }
}

// ---- the move ----

bool CScrollDetect::RowMatches(const uint8_t* pPrev, const uint8_t* pCur, int64_t x0, int64_t x1, int64_t y,
                               int32_t dx, int32_t dy) const {
    return std::memcmp(Pixel(pCur, x0, y), Pixel(pPrev, x0 - dx, y - dy), size_t(x1 - x0) * m_dwBpp) == 0;
}

bool CScrollDetect::PixelsEqual(const uint8_t* a, const uint8_t* b) const {
    return PixelValue(a, m_dwBpp) == PixelValue(b, m_dwBpp);
}

// Pixels of row y that match going right from x (left when step is -1), at
// most limit of them.
int64_t CScrollDetect::MatchRun(const uint8_t* pPrev, const uint8_t* pCur, int64_t x, int64_t y, int32_t dx,
                                int32_t dy, int64_t limit, int step) const {
    const uint8_t* c = Pixel(pCur, x, y);
    const uint8_t* p = Pixel(pPrev, x - dx, y - dy);
    const int64_t advance = int64_t{step} * m_dwBpp;
    int64_t n = 0;
    while (n < limit && PixelsEqual(c, p)) {
        ++n;
        c += advance;
        p += advance;
    }
    return n;
}

// Grows [x0, x1) x [y0, y1), whose pixels all equal the previous frame's
// (dx, dy) away, edge by edge while the next rows or columns match too.
// Rows first: a seed one row high would take in any pixel beside it that
// happens to match, and then no other row would. Columns are measured row
// by row (how far each row matches), which reads memory in order.
void CScrollDetect::GrowRect(const uint8_t* pPrev, const uint8_t* pCur, int32_t dx, int32_t dy, int64_t* x0,
                             int64_t* y0, int64_t* x1, int64_t* y1) const {
    const int64_t w = m_dwWidth, h = m_dwHeight;
    for (int pass = 0; pass < 2; ++pass) {
        while (*y0 > 0 && *y0 - 1 - dy >= 0 && RowMatches(pPrev, pCur, *x0, *x1, *y0 - 1, dx, dy)) --*y0;
        while (*y1 < h && *y1 - dy < h && RowMatches(pPrev, pCur, *x0, *x1, *y1, dx, dy)) ++*y1;
        int64_t left = std::min<int64_t>(*x0, *x0 - dx), right = std::min<int64_t>(w - *x1, w - (*x1 - dx));
        for (int64_t y = *y0; y < *y1 && left > 0; ++y) left = MatchRun(pPrev, pCur, *x0 - 1, y, dx, dy, left, -1);
        for (int64_t y = *y0; y < *y1 && right > 0; ++y) right = MatchRun(pPrev, pCur, *x1, y, dx, dy, right, 1);
        if (left <= 0 && right <= 0 && pass > 0) break;
        *x0 -= std::max<int64_t>(left, 0);
        *x1 += std::max<int64_t>(right, 0);
    }
}

bool CScrollDetect::BlockMatchesMove(const uint8_t* pPrev, const uint8_t* pCur, uint32_t c, uint32_t r,
                                     const BmpRect& dst, const BmpRect& src) const {
    const int64_t bx0 = int64_t{c} * kBlockSize, bx1 = bx0 + BlockWidth(c);
    const int64_t by0 = int64_t{r} * kBlockSize, by1 = by0 + BlockHeight(r);
    const int64_t dx = int64_t{dst.left} - src.left, dy = int64_t{dst.top} - src.top;
    const int64_t mx0 = std::max<int64_t>(bx0, dst.left), mx1 = std::min<int64_t>(bx1, int64_t{dst.left} + dst.width);
    for (int64_t y = by0; y < by1; ++y) {
        const bool rowInside = y >= dst.top && y < int64_t{dst.top} + dst.height && mx0 < mx1;
        if (!rowInside) {
            if (std::memcmp(Pixel(pCur, bx0, y), Pixel(pPrev, bx0, y), size_t(bx1 - bx0) * m_dwBpp) != 0) return false;
            continue;
        }
        if (mx0 > bx0 && std::memcmp(Pixel(pCur, bx0, y), Pixel(pPrev, bx0, y), size_t(mx0 - bx0) * m_dwBpp) != 0)
            return false;
        if (std::memcmp(Pixel(pCur, mx0, y), Pixel(pPrev, mx0 - dx, y - dy), size_t(mx1 - mx0) * m_dwBpp) != 0)
            return false;
        if (mx1 < bx1 && std::memcmp(Pixel(pCur, mx1, y), Pixel(pPrev, mx1, y), size_t(bx1 - mx1) * m_dwBpp) != 0)
            return false;
    }
    return true;
}

void CScrollDetect::MoveModelBlock(const BmpData& prev, uint32_t c, uint32_t r, const BmpRect& dst,
                                   const BmpRect& src, uint8_t* pOut) {
    const zel::Plane from = zel::classic::FramePlane(prev);
    const zel::Plane to{pOut, kModelBlockBytes, ModelStride(prev), prev.uiBitCount / 8u};
    const int64_t bx0 = int64_t{c} * kBlockSize, bx1 = std::min<int64_t>(bx0 + kBlockSize, prev.uiBmpWidth);
    const int64_t by0 = int64_t{r} * kBlockSize, by1 = std::min<int64_t>(by0 + kBlockSize, prev.uiBmpHeight);
    const int64_t dx = int64_t{dst.left} - src.left, dy = int64_t{dst.top} - src.top;
    const int64_t mx0 = std::max<int64_t>(bx0, dst.left), mx1 = std::min<int64_t>(bx1, int64_t{dst.left} + dst.width);
    const int64_t my0 = std::max<int64_t>(by0, dst.top), my1 = std::min<int64_t>(by1, int64_t{dst.top} + dst.height);
    zel::CopyPixels(to, 0, 0, from, bx0, by0, bx1 - bx0, by1 - by0);
    if (mx0 < mx1 && my0 < my1)
        zel::CopyPixels(to, mx0 - bx0, my0 - by0, from, mx0 - dx, my0 - dy, mx1 - mx0, my1 - my0);
}

// What a move saves: the changed blocks it reproduces, each worth the record
// or region it spares.
int64_t CScrollDetect::ScoreMove(const uint8_t* pPrev, const uint8_t* pCur, const int16_t* pMap, const BmpRect& dst,
                                 const BmpRect& src) const {
    const uint32_t c0 = uint32_t(dst.left) / kBlockSize, c1 = uint32_t(dst.left + dst.width - 1) / kBlockSize;
    const uint32_t r0 = uint32_t(dst.top) / kBlockSize, r1 = uint32_t(dst.top + dst.height - 1) / kBlockSize;
    int64_t score = 0;
    for (uint32_t r = r0; r <= r1 && r < m_dwRows; ++r)
        for (uint32_t c = c0; c <= c1 && c < m_dwCols; ++c) {
            const uint64_t b = uint64_t{r} * m_dwCols + c;
            // Blocks wholly inside dst match: the rectangle was grown pixel by pixel.
            if (pMap[b] == 0 || (!Inside(c, r, dst) && !BlockMatchesMove(pPrev, pCur, c, r, dst, src))) continue;
            score += m_pOffset[b] != kNoOffset ? kScrollRecordSize : kRegionWeight;
        }
    return score;
}

// The largest rectangle of blocks that scrolled by d or, unchanged, show
// the same as if they had (blank parts of a scrolled page), with at least one
// that scrolled (the largest rectangle under a histogram, row by row).
bool CScrollDetect::LargestShiftRect(const uint8_t* pPrev, const uint8_t* pCur, const int16_t* pMap, int32_t d,
                                     uint32_t* pC0, uint32_t* pR0, uint32_t* pC1, uint32_t* pR1) {
    const uint32_t cols = m_dwCols;
    std::memset(m_pHistogram, 0, (cols + 1) * sizeof(uint32_t));
    uint64_t best = 0;
    for (uint32_t r = 0; r < m_dwRows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            const uint64_t b = uint64_t{r} * cols + c;
            const bool fits = m_pOffset[b] == d || (pMap[b] == 0 && VerifyShift(pPrev, pCur, c, r, d));
            m_pHistogram[c] = fits ? m_pHistogram[c] + 1 : 0;
        }
        uint32_t top = 0;
        for (uint32_t c = 0; c <= cols; ++c) {
            const uint32_t hc = c < cols ? m_pHistogram[c] : 0;
            while (top > 0 && m_pHistogram[m_pStack[top - 1]] >= hc) {
                const uint32_t height = m_pHistogram[m_pStack[--top]];
                const uint32_t left = top > 0 ? m_pStack[top - 1] + 1 : 0;
                const uint64_t area = uint64_t{height} * (c - left);
                if (height == 0 || area <= best) continue;
                // Worth a move only if some block in it did scroll.
                bool scrolled = false;
                for (uint32_t rr = r + 1 - height; rr <= r && !scrolled; ++rr)
                    for (uint32_t cc = left; cc < c && !scrolled; ++cc) scrolled = m_pOffset[uint64_t{rr} * cols + cc] == d;
                if (!scrolled) continue;
                best = area;
                *pC0 = left, *pC1 = c, *pR1 = r + 1, *pR0 = r + 1 - height;
            }
            if (c < cols) m_pStack[top++] = c;
        }
    }
    return best > 0;
}

bool CScrollDetect::VerticalMoveCandidate(const uint8_t* pPrev, const uint8_t* pCur, const int16_t* pMap,
                                          BmpRect* pDst, BmpRect* pSrc, int64_t* pScore) {
    // The offsets found, most frequent first (a frame has few).
    struct Count {
        int32_t d;
        uint32_t n;
    } counts[16];
    uint32_t nCounts = 0;
    const uint64_t blocks = uint64_t{m_dwCols} * m_dwRows;
    for (uint64_t b = 0; b < blocks; ++b) {
        const int32_t d = m_pOffset[b];
        if (d == kNoOffset) continue;
        uint32_t i = 0;
        while (i < nCounts && counts[i].d != d) ++i;
        if (i < nCounts) ++counts[i].n;
        else if (nCounts < 16) counts[nCounts++] = Count{d, 1};
    }
    std::sort(counts, counts + nCounts, [](const Count& a, const Count& b) { return a.n > b.n; });
    bool any = false;
    for (uint32_t i = 0; i < std::min(nCounts, 3u); ++i) {
        uint32_t c0 = 0, r0 = 0, c1 = 0, r1 = 0;
        if (!LargestShiftRect(pPrev, pCur, pMap, counts[i].d, &c0, &r0, &c1, &r1)) continue;
        const int32_t dy = -counts[i].d;
        int64_t x0 = int64_t{c0} * kBlockSize, x1 = std::min<int64_t>(int64_t{c1} * kBlockSize, m_dwWidth);
        int64_t y0 = int64_t{r0} * kBlockSize, y1 = std::min<int64_t>(int64_t{r1} * kBlockSize, m_dwHeight);
        GrowRect(pPrev, pCur, 0, dy, &x0, &y0, &x1, &y1);
        const BmpRect dst{int16_t(x0), int16_t(y0), int16_t(x1 - x0), int16_t(y1 - y0)};
        const BmpRect src{int16_t(x0), int16_t(y0 - dy), int16_t(x1 - x0), int16_t(y1 - y0)};
        const int64_t score = ScoreMove(pPrev, pCur, pMap, dst, src);
        if (score <= *pScore) continue;
        *pScore = score;
        *pDst = dst;
        *pSrc = src;
        any = true;
    }
    return any;
}

// Sorts the votes and finds the two translations with the most.
void CScrollDetect::TopVotes(uint32_t nVotes, uint32_t* pStart, uint32_t* pCount) {
    std::sort(m_pVotes, m_pVotes + nVotes, [](const Vote& a, const Vote& b) {
        return a.key != b.key ? a.key < b.key : a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    pStart[0] = pStart[1] = pCount[0] = pCount[1] = 0;
    for (uint32_t i = 0; i < nVotes;) {
        uint32_t j = i + 1;
        while (j < nVotes && m_pVotes[j].key == m_pVotes[i].key) ++j;
        const uint32_t n = j - i;
        if (n > pCount[0]) {
            pStart[1] = pStart[0], pCount[1] = pCount[0];
            pStart[0] = i, pCount[0] = n;
        } else if (n > pCount[1]) {
            pStart[1] = i, pCount[1] = n;
        }
        i = j;
    }
}

// Rolls the segment hash along one row of the current frame from xa to
// xEnd and votes for every unique match in the move index.
template <uint32_t Bpp>
void CScrollDetect::ScanRow(const uint8_t* row, int64_t xa, int64_t xEnd, uint32_t y, uint32_t mask,
                            uint32_t* pVotes) {
    uint32_t h = HashPixels<Bpp>(row + xa * Bpp, kBlockSize, m_Pow);
    uint32_t nVotes = *pVotes;
    const uint32_t pow31 = m_dwPow31, slotMask = m_dwMoveIndexMask, stamp = m_dwMoveStamp;
    for (int64_t x = xa;; ++x) {
        if ((h & mask) == 0) {
            for (uint32_t i = SlotOf(h >> 3, slotMask);; i = (i + 1) & slotMask) {
                const IndexSlot& s = m_pMoveIndex[i];
                if (s.stamp != stamp) break;
                if (s.hash != h) continue;
                const int32_t dx = static_cast<int32_t>(x - int64_t{s.col} * kBlockSize);
                const int32_t dy = static_cast<int32_t>(int64_t{y} - s.row);
                if (s.count == 1 && (dx != 0 || dy != 0) && nVotes < m_dwVoteCapacity)
                    m_pVotes[nVotes++] = Vote{VoteKey(dx, dy), static_cast<int32_t>(x), static_cast<int32_t>(y)};
                break;
            }
        }
        if (x + 1 >= xEnd) break;
        h = (h - PixelValue(row + x * Bpp, Bpp) * pow31) * kHashBase + PixelValue(row + (x + kBlockSize) * Bpp, Bpp);
    }
    *pVotes = nVotes;
}

// A dragged window: segments of the previous frame's changed blocks, found
// again at any column in sampled rows of the current frame's unexplained
// blocks, vote for a translation; the best one is grown into a rectangle.
bool CScrollDetect::FreeMoveCandidate(const uint8_t* pPrev, const uint8_t* pCur, const int16_t* pMap,
                                      const BmpRect* pTried, const BmpRect* pTriedSrc, BmpRect* pDst, BmpRect* pSrc) {
    const uint32_t cols = m_dwCols;
    uint64_t pendingPixels = 0;
    uint32_t pending = 0;
    for (uint32_t r = 0; r < m_dwRows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            const uint64_t b = uint64_t{r} * cols + c;
            if (pMap[b] != 0 && m_pOffset[b] == kNoOffset) {
                ++pending;
                pendingPixels += uint64_t{BlockWidth(c)} * BlockHeight(r);
            }
        }
    if (pending < kMinMoveBlocks || m_dwWidth < kBlockSize) return false;

    uint64_t changedRows = 0;
    for (uint32_t r = 0; r < m_dwRows; ++r)
        for (uint32_t c = 0; c < cols; ++c)
            if (pMap[uint64_t{r} * cols + c] != 0 && BlockWidth(c) == kBlockSize) changedRows += BlockHeight(r);
    const uint32_t mask =
        pendingPixels <= kDenseMovePixels && changedRows <= (m_dwMoveIndexMask + 1) / 2 ? 0 : kMoveSampleMask;
    if (++m_dwMoveStamp == 0) {
        for (uint32_t i = 0; i <= m_dwMoveIndexMask; ++i) m_pMoveIndex[i].stamp = 0;
        m_dwMoveStamp = 1;
    }
    // At most half the table is filled, whatever the content's hashes, so that a probe always ends.
    uint32_t entries = 0;
    const uint32_t maxEntries = (m_dwMoveIndexMask + 1) / 2;
    for (uint32_t r = 0; r < m_dwRows && entries < maxEntries; ++r)
        for (uint32_t c = 0; c < cols && entries < maxEntries; ++c) {
            if (pMap[uint64_t{r} * cols + c] == 0 || BlockWidth(c) != kBlockSize) continue;
            const uint32_t* col = Column(m_pHashPrev, c);
            for (uint32_t y = r * kBlockSize; y < r * kBlockSize + BlockHeight(r) && entries < maxEntries; ++y) {
                const uint32_t h = col[y];
                if ((h & mask) != 0) continue;
                for (uint32_t i = SlotOf(h >> 3, m_dwMoveIndexMask);; i = (i + 1) & m_dwMoveIndexMask) {
                    IndexSlot& s = m_pMoveIndex[i];
                    if (s.stamp != m_dwMoveStamp) {
                        s = IndexSlot{h, m_dwMoveStamp, static_cast<int32_t>(y), static_cast<int32_t>(c), 1};
                        ++entries;
                        break;
                    }
                    if (s.hash == h) {
                        ++s.count;
                        break;
                    }
                }
            }
        }

    const uint32_t step = static_cast<uint32_t>(
        std::max<uint64_t>(1, (pendingPixels + kMaxRollPositions - 1) / kMaxRollPositions));
    uint32_t nVotes = 0;
    const uint32_t bpp = m_dwBpp;
    // Rows y with y % every == 0, leaving out those with y % skip == 0.
    auto scan = [&](uint32_t every, uint32_t skip) {
        for (uint32_t r = 0; r < m_dwRows && nVotes < m_dwVoteCapacity; ++r) {
            for (uint32_t c = 0; c < cols;) {
                const uint64_t b = uint64_t{r} * cols + c;
                if (pMap[b] == 0 || m_pOffset[b] != kNoOffset) {
                    ++c;
                    continue;
                }
                uint32_t ce = c + 1;
                while (ce < cols && pMap[b + (ce - c)] != 0 && m_pOffset[b + (ce - c)] == kNoOffset) ++ce;
                const int64_t xa = int64_t{c} * kBlockSize;
                const int64_t xEnd = std::min<int64_t>(int64_t{ce} * kBlockSize, int64_t{m_dwWidth} - kBlockSize + 1);
                c = ce;
                if (xEnd <= xa) continue;
                const uint32_t yStart = (r * kBlockSize + every - 1) / every * every;
                for (uint32_t y = yStart; y < r * kBlockSize + BlockHeight(r) && nVotes < m_dwVoteCapacity; y += every) {
                    if (skip && y % skip == 0) continue;
                    const uint8_t* row = Pixel(pCur, 0, y);
                    switch (bpp) {
                    case 4: ScanRow<4>(row, xa, xEnd, y, mask, &nVotes); break;
                    case 3: ScanRow<3>(row, xa, xEnd, y, mask, &nVotes); break;
                    default: ScanRow<2>(row, xa, xEnd, y, mask, &nVotes); break;
                    }
                }
            }
        }
    };
    // A quarter of the rows first: where nothing moved, nothing votes, and
    // the rest is not looked at.
    uint32_t bestStart[2] = {0, 0}, bestCount[2] = {0, 0};
    scan(step * 4, 0);
    TopVotes(nVotes, bestStart, bestCount);
    if (bestCount[0] < kMinVotes) return false;
    scan(step, step * 4);
    TopVotes(nVotes, bestStart, bestCount);
    bool any = false;
    int64_t bestArea = 0;
    for (int k = 0; k < 2; ++k) {
        if (bestCount[k] < kMinVotes) continue;
        const int32_t dx = KeyDx(m_pVotes[bestStart[k]].key), dy = KeyDy(m_pVotes[bestStart[k]].key);
        // A vertical shift the block offsets found has been grown already.
        if (pTried && dx == pTried->left - pTriedSrc->left && dy == pTried->top - pTriedSrc->top) continue;
        // Seeds spread over the votes: a window's rows all move, but a seed
        // row may also match beyond the window and stop the growth early.
        const uint32_t seeds[3] = {bestStart[k], bestStart[k] + bestCount[k] / 2, bestStart[k] + bestCount[k] - 1};
        BmpRect grown{};
        for (uint32_t s : seeds) {
            int64_t x0 = m_pVotes[s].x, y0 = m_pVotes[s].y, x1 = x0 + kBlockSize, y1 = y0 + 1;
            // A seed inside what an earlier one grew grows the same rectangle.
            if (x0 >= grown.left && x1 <= int64_t{grown.left} + grown.width && y0 >= grown.top &&
                y1 <= int64_t{grown.top} + grown.height)
                continue;
            if (x0 - dx < 0 || x1 - dx > m_dwWidth || y0 - dy < 0 || y1 - dy > m_dwHeight) continue;
            if (!RowMatches(pPrev, pCur, x0, x1, y0, dx, dy)) continue;  // the hash alone proves nothing
            GrowRect(pPrev, pCur, dx, dy, &x0, &y0, &x1, &y1);
            grown = BmpRect{int16_t(x0), int16_t(y0), int16_t(x1 - x0), int16_t(y1 - y0)};
            const int64_t area = (x1 - x0) * (y1 - y0);
            if (area <= bestArea || x1 - x0 < kBlockSize || y1 - y0 < 2) continue;
            bestArea = area;
            *pDst = BmpRect{int16_t(x0), int16_t(y0), int16_t(x1 - x0), int16_t(y1 - y0)};
            *pSrc = BmpRect{int16_t(x0 - dx), int16_t(y0 - dy), int16_t(x1 - x0), int16_t(y1 - y0)};
            any = true;
        }
    }
    return any;
}

void CScrollDetect::ApplyMoveToKinds(const uint8_t* pPrev, const uint8_t* pCur, const int16_t* pMap) {
    const uint64_t blocks = uint64_t{m_dwCols} * m_dwRows;
    std::memset(m_pKind, kShiftNone, static_cast<size_t>(blocks));
    for (uint32_t r = 0; r < m_dwRows; ++r)
        for (uint32_t c = 0; c < m_dwCols; ++c) {
            const uint64_t b = uint64_t{r} * m_dwCols + c;
            if (pMap[b] == 0) continue;
            if (m_bMove) {
                const int64_t x0 = int64_t{c} * kBlockSize, y0 = int64_t{r} * kBlockSize;
                if (Overlaps(x0, x0 + BlockWidth(c), m_MoveDst.left, int64_t{m_MoveDst.left} + m_MoveDst.width) &&
                    Overlaps(y0, y0 + BlockHeight(r), m_MoveDst.top, int64_t{m_MoveDst.top} + m_MoveDst.height) &&
                    (Inside(c, r, m_MoveDst) || BlockMatchesMove(pPrev, pCur, c, r, m_MoveDst, m_MoveSrc))) {
                    m_pKind[b] = kShiftByMove;
                    continue;
                }
            }
            // Block scroll records name blocks by one byte each.
            if (m_pOffset[b] != kNoOffset && c <= UINT8_MAX && r <= UINT8_MAX) m_pKind[b] = kShiftByBlock;
        }
}

void CScrollDetect::Find(const uint8_t* pPrev, const uint8_t* pCur, const int16_t* pMap, bool bFindMove) {
    m_bMove = false;
    if (!Ready() || pPrev == nullptr || pCur == nullptr || pMap == nullptr) return;
    FindBlockShifts(pPrev, pCur, pMap);
    if (bFindMove) {
        BmpRect dst{}, src{}, vdst{}, vsrc{};
        int64_t best = kMoveRecordSize;
        int64_t score = best;
        const bool vertical = VerticalMoveCandidate(pPrev, pCur, pMap, &vdst, &vsrc, &score);
        if (vertical) {
            best = score;
            m_bMove = true, m_MoveDst = vdst, m_MoveSrc = vsrc;
        }
        if (FreeMoveCandidate(pPrev, pCur, pMap, vertical ? &vdst : nullptr, vertical ? &vsrc : nullptr, &dst, &src)) {
            const int64_t freeScore = ScoreMove(pPrev, pCur, pMap, dst, src);
            if (freeScore > best) {
                best = freeScore;
                m_bMove = true, m_MoveDst = dst, m_MoveSrc = src;
            }
        }
    }
    ApplyMoveToKinds(pPrev, pCur, pMap);
}
