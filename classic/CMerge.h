// CMerge: the classic decoder's picture, and the merge of regions, moves and block scrolls into it.
#ifndef ZEL_CLASSIC_CMERGE_H
#define ZEL_CLASSIC_CMERGE_H

#include "api/ascodec.h"

#include <cstdint>

// Holds the picture under construction and the previous one in two buffers
// that it uses alternately, and applies the records of a frame to it. Every
// rectangle is checked against the frame and against the buffers, in 64 bits,
// before a pixel moves; a record that fails the check changes nothing. In a
// zlib difference image (type 1) at 16 or 24 bits an all-zero pixel leaves the
// picture as it stands, and the blues that stand in for black become black.
class CMerge {
public:
    CMerge();
    CMerge(const CMerge&) = delete;
    CMerge& operator=(const CMerge&) = delete;
    ~CMerge();

    // pNow becomes the picture under construction, pLast the previous one.
    // dwFrameSize is the capacity of each buffer; the geometry must fit it.
    int32_t SetFrames(uint8_t* pNow, uint8_t* pLast, uint32_t dwWidth, uint32_t dwHeight, uint32_t dwBitCount,
                      uint32_t dwLineNow, uint32_t dwLineLast, uint32_t dwFrameSize);
    // The decompression buffer of dwDifSize bytes: every region merged later
    // must lie inside it. A null buffer leaves the description as it is.
    int32_t SetDif(uint8_t* pDif, uint32_t dwWidth, uint32_t dwHeight, uint32_t dwBitCount, uint32_t dwLineOffset,
                   uint32_t dwDifSize);
    int32_t Clear();

    // Starts a frame: the picture delivered last becomes the previous one and
    // the new picture starts as its copy (made when a record first needs it,
    // or not at all when a region overwrites the whole frame).
    int32_t BeginFrame();
    // Merges the decompressed region *pDif at *pRect; on success *pResult
    // describes the picture. The region's rows lie in the decompression
    // buffer, or, when dwDifBytes is not 0, in that many bytes at pDif->pData
    // (rows the image library decoded).
    int32_t MergeData(const BmpData* pDif, const BmpRect* pRect, BmpData* pResult, uint8_t ucType,
                      uint32_t dwDifBytes = 0);
    // A second picture of the frame's layout (dwSize bytes, the caller's, say)
    // that the next merge of a region covering a 32-bit frame also writes,
    // row by row while each row is in the cache; null stops it. MirrorFilled
    // tells whether a merge since wrote every row of it.
    void SetMirror(uint8_t* pMirror, uint64_t dwSize);
    bool MirrorFilled() const { return m_bMirrorFilled; }
    // For a region that its decompressor writes straight into the picture
    // and that covers the whole frame: the picture's rows (null when there is
    // none), then WholeFrameWritten once every pixel is in, so that the copy
    // of the previous picture is not made. Until then that copy is still due.
    uint8_t* PictureRows() const { return FramesReady() ? m_BlockNow.pData : nullptr; }
    void WholeFrameWritten() { m_bCopyPending = false; }
    // Resets the picture to the previous one, then copies the previous
    // picture's rectangle at pSrc's origin to *pDst.
    int32_t MoveRect(const BmpRect* pDst, const BmpRect* pSrc);
    // Whether MoveRect would apply this move (both rectangles inside the frame).
    bool MoveApplies(const BmpRect* pDst, const BmpRect* pSrc) const;
    // Block (blockCol, blockRow) of the 32 x 32 grid takes the previous
    // picture's rows dwOffset (two's complement) further on.
    int32_t ScrollBlock(uint8_t blockCol, uint8_t blockRow, uint32_t dwOffset);
    int32_t GetFrameData(BmpData* pOut);

private:
    int32_t Merge(BmpData* pNow, BmpData* pLast, BmpData* pDif, const BmpRect* pRect, uint8_t ucType);
    int32_t Merge24to32(BmpData* pNow, BmpData* pDif, const BmpRect* pRect);
    bool FramesReady() const;
    // Copies the previous picture into the new one if BeginFrame left that pending.
    void StartFromPrevious();

    BmpData m_BlockLast;
    BmpData m_BlockNow;
    BmpData m_BlockDif;
    // Capacities the records must stay within.
    uint8_t* m_pDifBuffer;
    uint32_t m_dwDifSize;
    uint32_t m_dwFrameSize;
    bool m_bCopyPending;  // the new picture is not yet a copy of the previous one
    uint32_t m_dwRegionBytes;  // MergeData's dwDifBytes while it runs
    uint8_t* m_pMirror;
    uint64_t m_dwMirrorSize;
    bool m_bMirrorFilled;
};

#endif // ZEL_CLASSIC_CMERGE_H
