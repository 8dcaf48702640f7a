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
    // reference: pMoveSrc's pixels of the reference appear at pMoveDst.
    int32_t ApplyMove(const BmpRect* pMoveDst, const BmpRect* pMoveSrc);
    // Compares every block, building the difference image and the block map.
    // CDC_OK if a block changed, CDC_ERR_NO_CHANGE if none did.
    int32_t CompareBlocks();
    // The same, first filling the current frame from pSource (rows
    // dwSourceStride apart, at least a frame row long) row by row as it
    // compares: one pass over the caller's pixels instead of a copy and a
    // comparison.
    int32_t CopyAndCompare(const uint8_t* pSource, uint64_t dwSourceStride);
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
};

#endif // ZEL_CLASSIC_CBLOCKCOMPARE_H
