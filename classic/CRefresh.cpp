// CRefresh: the viewer's approximate blocks carried through moves, block scrolls and regions, and the rectangles chosen to make them exact.
#include "classic/CRefresh.h"

#include "classic/classic_format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using zel::classic::BlockCount;
using zel::classic::kBlockSize;

namespace {

// Content classes, refreshed in this order.
constexpr uint8_t kClassFlat = 1;   // next to no colour change along the rows
constexpr uint8_t kClassText = 2;   // text, lines, UI: many runs of one colour
constexpr uint8_t kClassDense = 3;  // photos, gradients, noise
// The passes of NextRect run from 1 up to this value; 0 is kept for a block whose class is not
// computed yet.
constexpr uint8_t kClassCount = 3;

// Both ranges are half-open, so ranges that only meet do not overlap: 0 to 32 and 32 to 64 give
// false.
bool Overlaps(int64_t a0, int64_t a1, int64_t b0, int64_t b1) { return a0 < b1 && b0 < a1; }

} // namespace

CRefresh::CRefresh()
    : m_dwWidth(0), m_dwHeight(0), m_dwBitCount(0), m_dwCols(0), m_dwRows(0), m_pState(nullptr), m_pNext(nullptr),
      m_pTouched(nullptr), m_pClass(nullptr), m_ucPass(0), m_dwRow(0), m_dwCol(0) {}

CRefresh::~CRefresh() { Free(); }

// Clearing m_pState is what makes Ready false, so the record methods return early until Init
// succeeds again. With the pointers null, a second call does no harm.
void CRefresh::Free() {
    std::free(m_pState);
    std::free(m_pNext);
    std::free(m_pTouched);
    std::free(m_pClass);
    m_pState = m_pNext = m_pTouched = m_pClass = nullptr;
    m_dwCols = m_dwRows = 0;
}

// The old arrays go first, so a failed call leaves the object not ready rather than with its
// former state. Zeroed arrays mean: exact, untouched, class not computed.
int32_t CRefresh::Init(uint32_t width, uint32_t height, uint32_t bitCount) {
    Free();
    if (width == 0 || height == 0 || (bitCount != 16 && bitCount != 24 && bitCount != 32)) return CDC_ERR_PARAM;
    m_dwWidth = width;
    m_dwHeight = height;
    m_dwBitCount = bitCount;
    m_dwCols = BlockCount(width);
    m_dwRows = BlockCount(height);
    const size_t blocks = size_t{m_dwCols} * m_dwRows;
    m_pState = static_cast<uint8_t*>(std::calloc(blocks, 1));
    m_pNext = static_cast<uint8_t*>(std::calloc(blocks, 1));
    m_pTouched = static_cast<uint8_t*>(std::calloc(blocks, 1));
    m_pClass = static_cast<uint8_t*>(std::calloc(blocks, 1));
    if (!m_pState || !m_pNext || !m_pTouched || !m_pClass) {
        Free();
        return CDC_ERR_NO_MEMORY;
    }
    return CDC_OK;
}

// m_pNext is rebuilt from m_pState here, so the records of a frame that never reached Commit are
// forgotten. The cursor of NextRect is rewound too; without this call a finished search would stay
// finished.
void CRefresh::BeginFrame(const int16_t* pMap) {
    if (!Ready()) return;
    const size_t blocks = size_t{m_dwCols} * m_dwRows;
    std::memcpy(m_pNext, m_pState, blocks);
    for (size_t b = 0; b < blocks; ++b) m_pTouched[b] = pMap != nullptr && pMap[b] != 0;
    m_ucPass = kClassFlat;
    m_dwRow = m_dwCol = 0;
}

// Touching every block keeps NextRect from returning anything in this frame, and makes Commit drop
// every cached class.
void CRefresh::SetAll(bool bApproximate) {
    if (!Ready()) return;
    const size_t blocks = size_t{m_dwCols} * m_dwRows;
    std::memset(m_pNext, bApproximate ? 1 : 0, blocks);
    std::memset(m_pTouched, 1, blocks);
}

void CRefresh::Touch(const BmpRect& rect) {
    if (rect.width <= 0 || rect.height <= 0) return;
    const uint32_t c0 = uint32_t(std::max<int>(rect.left, 0)) / kBlockSize;
    const uint32_t r0 = uint32_t(std::max<int>(rect.top, 0)) / kBlockSize;
    const uint32_t c1 = std::min(m_dwCols, BlockCount(uint32_t(std::max(rect.left + rect.width, 0))));
    const uint32_t r1 = std::min(m_dwRows, BlockCount(uint32_t(std::max(rect.top + rect.height, 0))));
    for (uint32_t r = r0; r < r1; ++r)
        for (uint32_t c = c0; c < c1; ++c) m_pTouched[Index(c, r)] = 1;
}

// Reads m_pState and writes m_pNext, so source and destination may overlap and the order in which
// blocks are visited does not matter. What earlier records of the frame left in a block under dst
// is replaced.
void CRefresh::ApplyMove(const BmpRect& dst, const BmpRect& src) {
    if (!Ready() || dst.width <= 0 || dst.height <= 0) return;
    const int64_t dx = int64_t{dst.left} - src.left, dy = int64_t{dst.top} - src.top;
    const int64_t dx1 = int64_t{dst.left} + dst.width, dy1 = int64_t{dst.top} + dst.height;
    for (uint32_t r = 0; r < m_dwRows; ++r) {
        // The last row of blocks ends at the picture's edge, so it can still count as whole: at
        // height 1080, block row 33 spans 1056 to 1080, not 1088.
        const int64_t by0 = int64_t{r} * kBlockSize, by1 = std::min<int64_t>(by0 + kBlockSize, m_dwHeight);
        if (!Overlaps(by0, by1, dst.top, dy1)) continue;
        for (uint32_t c = 0; c < m_dwCols; ++c) {
            const int64_t bx0 = int64_t{c} * kBlockSize, bx1 = std::min<int64_t>(bx0 + kBlockSize, m_dwWidth);
            if (!Overlaps(bx0, bx1, dst.left, dx1)) continue;
            // The part of the block inside dst comes from the previous
            // picture's blocks under it at the source; the rest stays.
            const int64_t ix0 = std::max<int64_t>(bx0, dst.left) - dx, ix1 = std::min<int64_t>(bx1, dx1) - dx;
            const int64_t iy0 = std::max<int64_t>(by0, dst.top) - dy, iy1 = std::min<int64_t>(by1, dy1) - dy;
            const bool whole = bx0 >= dst.left && bx1 <= dx1 && by0 >= dst.top && by1 <= dy1;
            // A block only partly inside dst keeps some of its old pixels, so its own old state
            // counts as well; a block wholly inside takes its state from the source alone.
            uint8_t approx = whole ? 0 : m_pState[Index(c, r)];
            // One approximate source block is enough. With src.left 16 and dst.left 32, the block
            // at 32 to 64 takes columns 16 to 48, so source block columns 0 and 1 are both read.
            // The ends are exclusive, hence the minus 1.
            for (int64_t sr = iy0 / kBlockSize; sr <= (iy1 - 1) / kBlockSize && sr < m_dwRows; ++sr)
                for (int64_t sc = ix0 / kBlockSize; sc <= (ix1 - 1) / kBlockSize && sc < m_dwCols; ++sc)
                    approx |= m_pState[Index(uint32_t(sc), uint32_t(sr))];
            m_pNext[Index(c, r)] = approx;
            m_pTouched[Index(c, r)] = 1;
        }
    }
}

void CRefresh::ApplyBlockScroll(uint32_t c, uint32_t r, int32_t dwOffset) {
    if (!Ready() || c >= m_dwCols || r >= m_dwRows) return;
    const int64_t y0 = int64_t{r} * kBlockSize + dwOffset;
    const int64_t y1 = std::min<int64_t>(int64_t{r} * kBlockSize + kBlockSize, m_dwHeight) + dwOffset;
    uint8_t approx = 0;
    // The shifted rows can straddle two blocks: block row 2 with offset 8 reads rows 72 to 103, so
    // block rows 2 and 3 are combined.
    for (int64_t sr = std::max<int64_t>(y0, 0) / kBlockSize; sr <= (y1 - 1) / kBlockSize && sr < m_dwRows; ++sr)
        approx |= m_pState[Index(c, uint32_t(sr))];
    m_pNext[Index(c, r)] = approx;
    m_pTouched[Index(c, r)] = 1;
}

// The last record to reach a block decides its state, so calls must follow the order in which the
// frame's records are applied. The flag is kept per block: a rectangle starting at column 40 marks
// the block that starts at 32.
void CRefresh::MarkRegion(const BmpRect& rect, bool bApproximate) {
    if (!Ready() || rect.width <= 0 || rect.height <= 0) return;
    const uint32_t c0 = uint32_t(std::max<int>(rect.left, 0)) / kBlockSize;
    const uint32_t r0 = uint32_t(std::max<int>(rect.top, 0)) / kBlockSize;
    const uint32_t c1 = std::min(m_dwCols, BlockCount(uint32_t(rect.left + rect.width)));
    const uint32_t r1 = std::min(m_dwRows, BlockCount(uint32_t(rect.top + rect.height)));
    for (uint32_t r = r0; r < r1; ++r)
        for (uint32_t c = c0; c < c1; ++c) {
            m_pNext[Index(c, r)] = bApproximate ? 1 : 0;
            m_pTouched[Index(c, r)] = 1;
        }
}

void CRefresh::Commit() {
    if (!Ready()) return;
    const size_t blocks = size_t{m_dwCols} * m_dwRows;
    std::memcpy(m_pState, m_pNext, blocks);
    // A block with new content is classified afresh when it is next a candidate.
    for (size_t b = 0; b < blocks; ++b)
        if (m_pTouched[b]) m_pClass[b] = 0;
}

uint32_t CRefresh::ApproximateBlocks() const {
    if (!Ready()) return 0;
    const size_t blocks = size_t{m_dwCols} * m_dwRows;
    // Counting the value 1 suffices because the arrays hold only 0 or 1; combining states with OR
    // keeps it so.
    return static_cast<uint32_t>(std::count(m_pState, m_pState + blocks, uint8_t{1}));
}

// Colour changes along every other row: JPEG blurs them, zlib pays for them.
template <uint32_t Bpp>
uint32_t ChangesAlongRows(const uint8_t* p, uint64_t line, uint32_t bw, uint32_t bh) {
    uint32_t changes = 0;
    for (uint32_t y = 0; y < bh; y += 2, p += 2 * line) {
        uint32_t last = 0;
        // Copying Bpp bytes into a zeroed word lets 2, 3 and 4 byte pixels be compared as one
        // integer. Starting from the row's first pixel avoids counting a change between rows.
        std::memcpy(&last, p, Bpp);
        for (uint32_t x = 1; x < bw; ++x) {
            uint32_t v = 0;
            std::memcpy(&v, p + size_t{x} * Bpp, Bpp);
            changes += v != last;
            last = v;
        }
    }
    return changes;
}

uint8_t CRefresh::Classify(const BmpData& current, uint32_t c, uint32_t r) const {
    const uint32_t bpp = current.uiBitCount / 8;
    const uint32_t x0 = c * kBlockSize, y0 = r * kBlockSize;
    const uint32_t bw = std::min(kBlockSize, m_dwWidth - x0), bh = std::min(kBlockSize, m_dwHeight - y0);
    const uint8_t* p = current.pData + uint64_t{y0} * current.uiLineOffset + uint64_t{x0} * bpp;
    const uint32_t changes = bpp == 4   ? ChangesAlongRows<4>(p, current.uiLineOffset, bw, bh)
                             : bpp == 3 ? ChangesAlongRows<3>(p, current.uiLineOffset, bw, bh)
                                        : ChangesAlongRows<2>(p, current.uiLineOffset, bw, bh);
    // Rounds up to match the rows sampled: 5 rows give rows 0, 2 and 4. A full block has 512
    // sampled pixels, so up to 8 changes are flat, up to 204 are text, and from 205 on it is
    // dense.
    const uint32_t pixels = bw * ((bh + 1) / 2);
    if (changes * 64 <= pixels) return kClassFlat;
    if (changes * 5 <= pixels * 2) return kClassText;
    return kClassDense;
}

// Each call resumes at the saved cursor. The rectangle's blocks are only touched, not made exact;
// that takes a MarkRegion call before Commit.
bool CRefresh::NextRect(const BmpData& current, uint32_t dwMaxBlocks, BmpRect* pRect) {
    if (!Ready() || pRect == nullptr || current.pData == nullptr || current.uiBmpWidth != m_dwWidth ||
        current.uiBmpHeight != m_dwHeight || current.uiBitCount != m_dwBitCount || dwMaxBlocks == 0)
        return false;
    const uint32_t cols = m_dwCols;
    auto ready = [&](uint32_t c, uint32_t r, uint8_t pass) {
        const uint64_t b = Index(c, r);
        if (!Eligible(b)) return false;
        // The class is cached across frames, so a block that stays still is not read again until a
        // Commit finds it touched.
        if (m_pClass[b] == 0) m_pClass[b] = Classify(current, c, r);
        return m_pClass[b] == pass;
    };
    for (; m_ucPass <= kClassCount; ++m_ucPass, m_dwRow = 0, m_dwCol = 0) {
        for (; m_dwRow < m_dwRows; ++m_dwRow, m_dwCol = 0) {
            for (; m_dwCol < cols; ++m_dwCol) {
                const uint32_t c = m_dwCol, r = m_dwRow;
                if (!ready(c, r, m_ucPass)) continue;
                // The run to the right, then down while every block below it qualifies.
                uint32_t right = c + 1;
                while (right < cols && right - c < dwMaxBlocks && ready(right, r, m_ucPass)) ++right;
                const uint32_t runLength = right - c;
                uint32_t bottom = r + 1;
                // Tests the size with one more row included: with a limit of 10 and a run of 4, a
                // second row makes 8 and is tried, a third would make 12 and ends the growth.
                while (bottom < m_dwRows && (bottom - r + 1) * runLength <= dwMaxBlocks) {
                    bool all = true;
                    for (uint32_t x = c; x < right && all; ++x) all = ready(x, bottom, m_ucPass);
                    if (!all) break;
                    ++bottom;
                }
                const uint32_t left = c * kBlockSize, top = r * kBlockSize;
                *pRect = BmpRect{static_cast<int16_t>(left), static_cast<int16_t>(top),
                                 static_cast<int16_t>(std::min(right * kBlockSize, m_dwWidth) - left),
                                 static_cast<int16_t>(std::min(bottom * kBlockSize, m_dwHeight) - top)};
                // Keeps the lower rows of this rectangle from being returned again when the cursor
                // reaches them.
                Touch(*pRect);
                m_dwCol = right;
                return true;
            }
        }
    }
    // The cursor now stands past the last class, so further calls return false until BeginFrame.
    return false;
}
