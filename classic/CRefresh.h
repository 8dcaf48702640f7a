// CRefresh: which blocks the viewer holds only approximately (JPEG), and which of them to send again losslessly.
#ifndef ZEL_CLASSIC_CREFRESH_H
#define ZEL_CLASSIC_CREFRESH_H

#include "api/ascodec.h"

#include <cstdint>

// One entry per block of the 32 x 32 grid, for the picture the viewer holds:
// exact, or approximate since a JPEG region (or the key frame) carried it.
// Moves and block scrolls carry the state along with the pixels. A frame
// works on a copy that becomes the viewer's state only when the frame is
// delivered (Commit).
//
// Refresh picks blocks that are approximate and untouched by the frame
// (unchanged, not shifted, in no region), cheapest content first: flat
// blocks, then text and line art, then photo-like blocks, whose JPEG is
// closest to exact and whose zlib payload is the largest.
class CRefresh {
public:
    CRefresh();
    ~CRefresh();
    CRefresh(const CRefresh&) = delete;
    CRefresh& operator=(const CRefresh&) = delete;

    // Every block exact: what encoder and viewer hold after initialisation.
    int32_t Init(uint32_t width, uint32_t height, uint32_t bitCount);
    void Free();
    bool Ready() const { return m_pState != nullptr; }

    // Starts a frame from the viewer's state. pMap (may be null): the blocks
    // that changed, which the frame touches whatever it sends for them.
    void BeginFrame(const int16_t* pMap);
    // A key frame: every block exact or every block approximate.
    void SetAll(bool bApproximate);
    // The viewer shows the previous picture's src at dst (a move record).
    void ApplyMove(const BmpRect& dst, const BmpRect& src);
    // Block (c, r) shows the previous picture's rows dwOffset further on.
    void ApplyBlockScroll(uint32_t c, uint32_t r, int32_t dwOffset);
    // A region carried the rectangle's pixels exactly (zlib) or not (JPEG).
    void MarkRegion(const BmpRect& rect, bool bApproximate);
    // The frame was delivered.
    void Commit();

    // Before this frame's records, and after those applied so far.
    bool WasApproximate(uint32_t c, uint32_t r) const { return m_pState[Index(c, r)] != 0; }
    bool IsApproximate(uint32_t c, uint32_t r) const { return m_pNext[Index(c, r)] != 0; }
    // Approximate blocks of the viewer's state.
    uint32_t ApproximateBlocks() const;

    // The next rectangle of blocks to refresh in this frame, at most
    // dwMaxBlocks blocks, classified from pCurrent (the frame being encoded,
    // which equals the previous one in every untouched block). Blocks it
    // returns count as touched.
    bool NextRect(const BmpData& current, uint32_t dwMaxBlocks, BmpRect* pRect);

private:
    uint64_t Index(uint32_t c, uint32_t r) const { return uint64_t{r} * m_dwCols + c; }
    bool Eligible(uint64_t b) const { return m_pNext[b] != 0 && !m_pTouched[b]; }
    uint8_t Classify(const BmpData& current, uint32_t c, uint32_t r) const;
    void Touch(const BmpRect& rect);

    uint32_t m_dwWidth, m_dwHeight, m_dwBitCount;
    uint32_t m_dwCols, m_dwRows;
    uint8_t* m_pState;    // the viewer's picture: 0 exact, 1 approximate
    uint8_t* m_pNext;     // after this frame's records
    uint8_t* m_pTouched;  // changed or written by this frame
    uint8_t* m_pClass;    // content class of an untouched block, 0 until computed
    uint8_t m_ucPass;     // NextRect's cursor: content class, block row, column
    uint32_t m_dwRow, m_dwCol;
};

#endif // ZEL_CLASSIC_CREFRESH_H
