// CBlockCompare: block-by-block change detection between the new frame and the reference, and moves applied to the reference.
#ifndef ZEL_CLASSIC_CBLOCKCOMPARE_H
#define ZEL_CLASSIC_CBLOCKCOMPARE_H

#include "api/ascodec.h"

#include <cstdint>

// Map entry of a block that could not be compared (a depth other than 16, 24, 32).
constexpr int16_t kBlockNotCompared = -1;
// Map entry of a changed block.
constexpr int16_t kBlockChanged = 1;

// The three frame records and the block map all describe buffers that
// CEncode owns; every record has the same geometry.
class CBlockCompare {
public:
    CBlockCompare();
    ~CBlockCompare();
    CBlockCompare(const CBlockCompare&) = delete;
    CBlockCompare& operator=(const CBlockCompare&) = delete;

    // The current frame becomes the reference and pBmp the current frame.
    int32_t SetCurrent(const BmpData* pBmp);
    int32_t SetReference(const BmpData* pBmp);
    // Installs the difference image and, if it holds 2 x cols x rows bytes,
    // the block map, which is then cleared.
    int32_t SetDifference(const BmpData* pBmp, int16_t* pBlockMap, uint32_t dwMapSize);
    // Applies a move accepted (and clipped) by CEncode::CheckMoveRect to the
    // reference: pMoveSrc's pixels of the reference appear at pMoveDst. The
    // blocks under pMoveDst become stale, and stay stale after the next
    // comparison, since the encoder may put the reference's pixels back.
    int32_t ApplyMove(const BmpRect* pMoveDst, const BmpRect* pMoveSrc);
    // Compares every block, building the difference image and the block map.
    // CDC_OK if a block changed, CDC_ERR_NO_CHANGE if none did.
    int32_t CompareBlocks();
    // The same for the caller's frame pSource (rows dwSourceStride apart, at
    // least a frame row long), which the current frame then holds (its
    // pixels; row padding is not copied). The current and the reference
    // frame are the encoder's pair of buffers: they are taken to be equal
    // except in the blocks marked stale. pSource is compared with the
    // reference where it lies; a stale block takes pSource's pixels as its
    // rows are compared, and any other block only if it changed. With no
    // block stale, an unchanged frame writes nothing.
    int32_t CompareAndTake(const uint8_t* pSource, uint64_t dwSourceStride);
    // The two frame buffers may differ anywhere (a key frame went into one).
    void MarkAllStale();
    // No block is stale: the current and the reference frame buffer hold the same pixels.
    bool BuffersAgree() const;
    // With at most maxBlocks stale blocks, copies them from the current frame
    // into the reference, so that both buffers hold the current picture, and
    // returns true; with more, changes nothing and returns false.
    bool CatchUpReference(uint64_t maxBlocks);
    // Makes the difference image carry every pixel of the current frame as a
    // changed pixel (black substitutes at 16 and 24 bits), so that a zlib
    // payload of it rebuilds the whole picture whatever the viewer held.
    int32_t FillDifferenceFromCurrent();
    // Rewrites difference block (c, r) of a changed block. At 16 and 24 bits
    // a pixel travels as "unchanged" (zero) only where the current frame
    // equals both the reference and pModel, the block as the viewer holds it
    // once this frame's shifts are applied (rows dwModelStride apart); with
    // no model every pixel travels. At 32 bits every pixel travels anyway.
    int32_t DiffBlockAgainst(uint32_t c, uint32_t r, const uint8_t* pModel, uint32_t dwModelStride);

    uint32_t BlockCols() const { return m_dwCols; }
    uint32_t BlockRows() const { return m_dwRows; }

    BmpData m_Reference;
    BmpData m_Current;
    BmpData m_Difference;
    int16_t* m_pBlockMap;  // not owned

private:
    int32_t Compare(const uint8_t* pSource, uint64_t dwSourceStride);
    bool SameGeometry(const BmpData& a, const BmpData& b) const;
    // Block (c, r) in pixels: its origin and its size, cut at the frame's edges.
    struct Block {
        uint32_t x, y, width, height;
    };
    Block BlockAt(uint32_t c, uint32_t r) const;
    void ZeroDifferenceBlock(uint32_t c, uint32_t r);
    static void MarkBlocks(uint8_t* pMap, uint32_t cols, uint32_t rows, int64_t left, int64_t top, int64_t width,
                           int64_t height);
    void MarkDirty(int64_t left, int64_t top, int64_t width, int64_t height);
    void DiffBlock(uint32_t c, uint32_t r);

    uint32_t m_dwCols;
    uint32_t m_dwRows;
    uint32_t m_dwMapSize;
    // One byte per block: nonzero where the difference image may hold
    // nonzero pixels. Unchanged blocks must read as zero, and clearing only
    // these keeps an unchanged frame from costing a full-frame clear. Null
    // (allocation failed) means every unchanged block is cleared.
    uint8_t* m_pDirty;
    uint32_t m_dwDirtySize;
    // One byte per block, as many as m_pDirty: nonzero where the current
    // and the reference frame buffers may differ. Null: anywhere.
    uint8_t* m_pStale;
    // The target of the last move applied, stale again after the comparison.
    bool m_bMoved;
    BmpRect m_MoveDst;
};

#endif // ZEL_CLASSIC_CBLOCKCOMPARE_H
