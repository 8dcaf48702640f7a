// CScrollDetect: finds content of the previous frame that reappears shifted in the new one, as block scrolls and one move.
#ifndef ZEL_CLASSIC_CSCROLLDETECT_H
#define ZEL_CLASSIC_CSCROLLDETECT_H

#include "api/ascodec.h"
#include "base/fast_paths.h"
#include "classic/classic_format.h"

#include <cstdint>

// Per block of the 32 x 32 grid: what explains its new content.
enum CShiftKind : uint8_t {
    kShiftNone = 0,    // nothing: a region must carry it
    kShiftByMove = 1,  // the move record reproduces it exactly
    kShiftByBlock = 2  // a block scroll record reproduces it exactly
};

// Keeps a hash of every row segment of 32 pixels (one per block column and
// frame row) of the frame the viewer was last sent, updated only where blocks
// changed, and matches the changed blocks of a new frame against it. Nothing
// is reported unless the pixels are equal: a shift found here reproduces the
// new frame exactly from the previous one.
//
// All buffers are allocated by Init; a frame allocates nothing.
class CScrollDetect {
public:
    CScrollDetect();
    ~CScrollDetect();
    CScrollDetect(const CScrollDetect&) = delete;
    CScrollDetect& operator=(const CScrollDetect&) = delete;

    // Frame geometry of both frames; the hashes start as those of an
    // all-zero frame, which is what encoder and viewer start from.
    int32_t Init(uint32_t width, uint32_t height, uint32_t bitCount, uint32_t lineOffset);
    void Free();
    bool Ready() const { return m_pHashPrev != nullptr; }

    // Hashes of the new frame: every row (key frames), or only the rows of
    // the blocks marked in pMap and of those that pMoved (may be null)
    // overlaps, the rest being the previous frame's.
    void HashFrame(const uint8_t* pFrame);
    void HashChanged(const uint8_t* pFrame, const int16_t* pMap, const BmpRect* pMoved);
    // The new frame was delivered: its hashes become the previous frame's.
    void Commit();

    // Searches the blocks marked in pMap (changed between pPrev and pCur,
    // both frame buffers) for exact shifts; bFindMove also looks for the one
    // move of the frame (the caller reported none). HashChanged must have run
    // for pCur.
    void Find(const uint8_t* pPrev, const uint8_t* pCur, const int16_t* pMap, bool bFindMove);

    // Results of Find.
    bool HasMove() const { return m_bMove; }
    const BmpRect& MoveDst() const { return m_MoveDst; }
    const BmpRect& MoveSrc() const { return m_MoveSrc; }
    uint8_t Kind(uint32_t c, uint32_t r) const { return m_pKind[uint64_t{r} * m_dwCols + c]; }
    // Row offset of a kShiftByBlock block: its source rows lie this far on.
    int32_t BlockOffset(uint32_t c, uint32_t r) const { return m_pOffset[uint64_t{r} * m_dwCols + c]; }

    // Whether block (c, r) of pCur equals the picture a viewer builds from
    // pPrev with the move dst <- src applied.
    bool BlockMatchesMove(const uint8_t* pPrev, const uint8_t* pCur, uint32_t c, uint32_t r, const BmpRect& dst,
                          const BmpRect& src) const;
    // Writes that picture's block (c, r) to pOut (kModelBlockBytes), rows
    // ModelStride(prev) bytes apart. dst and src must lie inside the frame.
    static constexpr uint32_t kModelBlockBytes = zel::classic::kBlockSize * zel::classic::kBlockSize * 4;
    static uint32_t ModelStride(const BmpData& prev) { return zel::classic::kBlockSize * (prev.uiBitCount / 8); }
    static void MoveModelBlock(const BmpData& prev, uint32_t c, uint32_t r, const BmpRect& dst, const BmpRect& src,
                               uint8_t* pOut);

    // Hash of one row segment of up to 32 pixels, as the tables keep them.
    uint32_t SegmentHash(const uint8_t* pPixels, uint32_t nPixels) const;

private:
    struct IndexSlot {
        uint32_t hash;
        uint32_t stamp;
        int32_t row;    // first row (vertical index) or pixel row (move index)
        int32_t col;    // block column (move index)
        uint32_t count; // rows with this hash
    };
    struct Vote {
        int64_t key;  // (dx, dy) packed
        int32_t x, y; // where the current frame's segment starts
    };

    uint32_t Cols() const { return m_dwCols; }
    uint32_t BlockWidth(uint32_t c) const;
    // Whether block (c, r) lies wholly inside rect.
    bool Inside(uint32_t c, uint32_t r, const BmpRect& rect) const;
    uint32_t BlockHeight(uint32_t r) const;
    const uint8_t* Pixel(const uint8_t* frame, int64_t x, int64_t y) const {
        return frame + uint64_t(y) * m_dwLineOffset + uint64_t(x) * m_dwBpp;
    }
    uint32_t* Column(uint32_t* table, uint32_t c) const { return table + uint64_t{c} * m_dwHeight; }
    void HashBlockRows(const uint8_t* pFrame, uint32_t c, uint32_t y0, uint32_t y1);

    // Vertical shifts of single blocks.
    bool VerifyShift(const uint8_t* pPrev, const uint8_t* pCur, uint32_t c, uint32_t r, int32_t d) const;
    void BuildColumnIndex(uint32_t c);
    void BuildFilter();
    bool MayHold(uint32_t hash) const { return (m_pFilter[FilterBit(hash) >> 6] >> (FilterBit(hash) & 63)) & 1; }
    static uint32_t FilterBit(uint32_t hash) { return (hash * 0x2545F491u) >> (32 - kFilterBits); }
    static constexpr uint32_t kFilterBits = 19;
    bool PixelsEqual(const uint8_t* a, const uint8_t* b) const;
    const IndexSlot* FindInColumn(uint32_t hash) const;
    void FindBlockShifts(const uint8_t* pPrev, const uint8_t* pCur, const int16_t* pMap);

    // The move.
    bool LargestShiftRect(const uint8_t* pPrev, const uint8_t* pCur, const int16_t* pMap, int32_t d, uint32_t* pC0,
                          uint32_t* pR0, uint32_t* pC1, uint32_t* pR1);
    void GrowRect(const uint8_t* pPrev, const uint8_t* pCur, int32_t dx, int32_t dy, int64_t* x0, int64_t* y0,
                  int64_t* x1, int64_t* y1) const;
    bool RowMatches(const uint8_t* pPrev, const uint8_t* pCur, int64_t x0, int64_t x1, int64_t y, int32_t dx,
                    int32_t dy) const;
    int64_t MatchRun(const uint8_t* pPrev, const uint8_t* pCur, int64_t x, int64_t y, int32_t dx, int32_t dy,
                     int64_t limit, int step) const;
    int64_t ScoreMove(const uint8_t* pPrev, const uint8_t* pCur, const int16_t* pMap, const BmpRect& dst,
                      const BmpRect& src) const;
    // The best of the offsets found, by ScoreMove above *pScore (updated).
    bool VerticalMoveCandidate(const uint8_t* pPrev, const uint8_t* pCur, const int16_t* pMap, BmpRect* pDst,
                               BmpRect* pSrc, int64_t* pScore);
    bool FreeMoveCandidate(const uint8_t* pPrev, const uint8_t* pCur, const int16_t* pMap, const BmpRect* pTried,
                           const BmpRect* pTriedSrc, BmpRect* pDst, BmpRect* pSrc);
    void TopVotes(uint32_t nVotes, uint32_t* pStart, uint32_t* pCount);
    template <uint32_t Bpp>
    void ScanRow(const uint8_t* row, int64_t xa, int64_t xEnd, uint32_t y, uint32_t mask, uint32_t* pVotes);
    void ApplyMoveToKinds(const uint8_t* pPrev, const uint8_t* pCur, const int16_t* pMap);

    zel::FastPaths m_Paths;  // taken from the table by Init
    uint32_t m_dwWidth, m_dwHeight, m_dwBitCount, m_dwBpp, m_dwLineOffset;
    uint32_t m_dwCols, m_dwRows;
    uint32_t m_Pow[33];     // m_Pow[i] = K^(31 - i), the weight of pixel i of a whole segment
    uint32_t m_dwPow31;     // K^31, for the rolling hash
    uint32_t* m_pHashPrev;  // cols x height, column-major: the previous frame
    uint32_t* m_pHashNext;  // the new frame
    int32_t* m_pOffset;     // per block
    uint8_t* m_pKind;       // per block
    IndexSlot* m_pIndex;    // vertical index of one column
    uint32_t m_dwIndexMask;
    uint64_t* m_pFilter;  // one bit per hash value class of the previous frame's rows
    uint32_t m_dwStamp;
    IndexSlot* m_pMoveIndex;  // segments of the previous frame's changed blocks
    uint32_t m_dwMoveIndexMask;
    uint32_t m_dwMoveStamp;
    Vote* m_pVotes;
    uint32_t m_dwVoteCapacity;
    uint32_t* m_pHistogram;  // per block column, for the largest rectangle
    uint32_t* m_pStack;
    int32_t m_iLastOffset;  // of the last block scroll found, tried first
    bool m_bMove;
    BmpRect m_MoveDst, m_MoveSrc;
};

#endif // ZEL_CLASSIC_CSCROLLDETECT_H
