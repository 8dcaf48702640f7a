// CEncode: the classic screen encoder, turning successive desktop bitmaps into key and difference frames.
#ifndef ZEL_CLASSIC_CENCODE_H
#define ZEL_CLASSIC_CENCODE_H

#include "api/ascodec.h"
#include "base/plane.h"
#include "classic/CBlockCompare.h"
#include "classic/CCompress.h"
#include "classic/CRefresh.h"
#include "classic/CScrollDetect.h"

#include <cstdint>

class CMufArchive;

class CEncode : public IEncode {
public:
    CEncode();
    ~CEncode() override;
    CEncode(const CEncode&) = delete;
    CEncode& operator=(const CEncode&) = delete;

    int32_t InitCodec(uint32_t width, uint32_t height, uint32_t bitCount) override;
    int32_t EncodeData(BmpData* pBmpData, int keyFrame, uint8_t* pCompData, uint32_t* pDataSize, BmpRect* pMoveDst,
                       BmpRect* pMoveSrc, int iQuality) override;
    void ExtControl(uint32_t dwParam1, uint32_t dwParam2) override;

    // Checks and clips a reported move in place; 1 if it can be applied, else 0.
    int CheckMoveRect(BmpRect* pMoveDst, BmpRect* pMoveSrc);
    // Grows a rectangle of changed blocks from block (col, row): the run of
    // changed blocks to the right, then down while every block below it
    // changed. Bounds are exclusive.
    void FindRect(uint32_t col, uint32_t row, uint32_t* pRight, uint32_t* pBottom) const;
    void ClearRect(uint32_t colBegin, uint32_t colEnd, uint32_t rowBegin, uint32_t rowEnd);
    // Writes the rectangle as one region record, zlib or JPEG, whichever is
    // shorter; pOut (dwCapacity bytes) is scratch for both payloads. *pType
    // (if given) receives the record type written.
    int32_t EncodeRect(CMufArchive& ar, const BmpRect& rect, uint8_t* pOut, uint32_t dwCapacity,
                       uint8_t* pType = nullptr);

    uint32_t m_Width;
    uint32_t m_Height;
    uint32_t m_BitCount;
    uint32_t m_LineOffset;
    uint32_t m_nFrameIndex;
    uint8_t* m_pFrame[2];
    uint8_t* m_pDiff;
    uint32_t m_dwBufferSize;
    int16_t* m_pBlockMap;
    uint32_t m_dwBlockMapSize;
    CBlockCompare m_BlockCompare;
    CCompress m_Compress;
    // What a move overwrote in the reference, kept until the frame is known
    // to fit so that a frame given back undoes the move too.
    uint8_t* m_pMoveSave;
    // Found by the encoder itself: scrolls and moves (ZEL_CLASSIC_DETECT_MOVES
    // = 0 turns it off), and blocks the viewer holds only approximately,
    // sent again losslessly while they stay unchanged (ZEL_CLASSIC_REFRESH =
    // 0). Both read by InitCodec; with both off the frames are those of
    // block comparison alone.
    CScrollDetect m_ScrollDetect;
    CRefresh m_Refresh;
    bool m_bDetectMoves;
    bool m_bRefresh;
    // A frame grows to at most this many bytes with refresh regions, and
    // they gather at most m_dwRefreshRawBytes of pixel rows (zlib's time).
    uint32_t m_dwRefreshBudget;
    uint32_t m_dwRefreshRawBytes;

private:
    // What EncodeData changes before it knows the frame can be delivered.
    struct Snapshot {
        uint32_t frameIndex;
        BmpData reference;
        BmpData current;
        int32_t quality;
        BmpRect moveDst;
        BmpRect moveSrc;
        bool moveApplied;
        BmpRect appliedDst;
        uint8_t* appliedReference;
    };

    int32_t EncodeDifference(CMufArchive& ar, const BmpData& bitmap, uint8_t* pCompData, uint32_t dwCapacity,
                             BmpRect* pMoveDst, BmpRect* pMoveSrc, Snapshot& snapshot);
    int32_t EncodeKey(CMufArchive& ar, uint8_t* pCompData, uint32_t dwCapacity, int iQuality, uint8_t* pType);
    // Regions for the changed blocks left in the block map.
    int32_t EncodeRegions(CMufArchive& ar, uint8_t* pCompData, uint32_t dwCapacity);
    // The rest of a difference frame when detection or refresh is on
    // (classic/CEncodeShift.cpp): shift records, regions, refresh regions.
    int32_t EncodeShifted(CMufArchive& ar, uint8_t* pCompData, uint32_t dwCapacity, int32_t compared,
                          const BmpRect* pMoveDst, const BmpRect* pMoveSrc, const Snapshot& snapshot);
    int32_t EncodeRefresh(CMufArchive& ar, uint8_t* pCompData, uint32_t dwCapacity);
    int32_t InitFinders();
    // After a key frame that reached the caller, and after a difference frame.
    void KeyFrameDelivered(uint8_t ucType);
    void FrameDelivered();
    bool m_bHashPending;  // the detector hashed the frame being encoded
        // One of the frame buffers, and the move save buffer holding rows of
    // `width` pixels back to back, as checked planes.
    zel::Plane FrameBuffer(uint8_t* pFrame) const;
    zel::Plane MoveSave(int16_t width) const;
    void SaveMoveTarget(const BmpRect& dst, Snapshot& snapshot);
    void Restore(const Snapshot& snapshot, BmpRect* pMoveDst, BmpRect* pMoveSrc);
    void FreeBuffers();
};

#endif // ZEL_CLASSIC_CENCODE_H
