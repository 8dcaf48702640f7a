// CBlockCompare: block-by-block change detection between the new frame and the reference, and moves applied to the reference.
#ifndef ZEL_CLASSIC_CBLOCKCOMPARE_H
#define ZEL_CLASSIC_CBLOCKCOMPARE_H

#include "api/ascodec.h"
#include "base/plane.h"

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
    // The same with the caller's rows (dwSourceStride apart, each at least a
    // frame row long) as the current frame, compared with the reference where
    // they lie: an unchanged frame only reads. Each changed block is then
    // copied into the reference, its old pixels first into pUndo (a buffer of
    // the reference's geometry) when one is given, so that the reference ends
    // up holding the new frame. m_Current is left alone.
    int32_t CompareAndUpdate(const uint8_t* pSource, uint64_t dwSourceStride, uint8_t* pUndo);
    // Puts the blocks the last CompareAndUpdate changed back into the
    // reference from pUndo.
    void UndoUpdate(const uint8_t* pUndo);
    // Makes the difference image carry every pixel of the current frame as a
    // changed pixel (black substitutes at 16 and 24 bits), so that a zlib
    // payload of it rebuilds the whole picture whatever the viewer held.
    int32_t FillDifferenceFromCurrent();

    uint32_t BlockCols() const { return m_dwCols; }
    uint32_t BlockRows() const { return m_dwRows; }

    BmpData m_Reference;
    BmpData m_Current;
    BmpData m_Difference;
    int16_t* m_pBlockMap;  // not owned

private:
    enum class Source { kCurrent, kUpdateReference };
    int32_t Compare(Source mode, const uint8_t* pSource, uint64_t dwSourceStride, uint8_t* pUndo);
    bool SameGeometry(const BmpData& a, const BmpData& b) const;
    // Block (c, r) in pixels: its origin and its size, cut at the frame's edges.
    struct Block {
        uint32_t x, y, width, height;
    };
    Block BlockAt(uint32_t c, uint32_t r) const;
    void ZeroDifferenceBlock(uint32_t c, uint32_t r);
    void MarkDirty(int64_t left, int64_t top, int64_t width, int64_t height);
    void DiffBlock(uint32_t c, uint32_t r, const zel::Plane& cur);
    // The reference and a buffer of its geometry (the undo copy).
    zel::Plane ReferencePlane(uint8_t* p) const;

    uint32_t m_dwCols;
    uint32_t m_dwRows;
    uint32_t m_dwMapSize;
    // One byte per block: nonzero where the difference image may hold
    // nonzero pixels. Unchanged blocks must read as zero, and clearing only
    // these keeps an unchanged frame from costing a full-frame clear. Null
    // (allocation failed) means every unchanged block is cleared.
    uint8_t* m_pDirty;
    uint32_t m_dwDirtySize;
    // One byte per block: nonzero where the last CompareAndUpdate copied the
    // new frame into the reference (with the dirty map's size, or null).
    uint8_t* m_pUpdated;
};

#endif // ZEL_CLASSIC_CBLOCKCOMPARE_H
