// CDecodeVideo: the common video decoder: geometry, work buffers, the packet header, I420 to 32-bit pixels, the copy to the caller.
#ifndef ZEL_VIDEO_CDECODEVIDEO_H
#define ZEL_VIDEO_CDECODEVIDEO_H

#include "api/ascodec.h"

#include <cstdint>

// How a codec family plugs in
// ---------------------------
// A family derives from CDecodeVideo and implements only:
//   InitVideoDecoder()   create the codec instance; 0 on success. InitDecode
//                        calls UinitVideoDecoder() first whenever an earlier
//                        InitVideoDecoder ran, and fails with
//                        CDC_ERR_CODEC_INIT if that release fails.
//   UinitVideoDecoder()  release it; 0, or the library's code (instance kept).
//   DecodeFrame(p, n)    decode one bitstream and put the picture into
//                        m_pBufferYuv with CheckPlanes and CopyPlane; 0 on
//                        success.
// The family describes the library's picture in a VideoPlanes record and
// never writes m_pBufferYuv itself: CheckPlanes refuses what cannot be a
// picture (a negative size or stride, a stride below the row's width) and
// CopyPlane copies only what lies inside the work buffer, in 64-bit
// arithmetic, leaving the rest of the buffer as it was.
class CDecodeVideo : public IDecode {
public:
    // One decoded picture as a codec library hands it out. Sizes are those of
    // the luma plane; each chroma plane has half of them, rounded down.
    struct VideoPlanes {
        const uint8_t* pPlane[3];  // luma, first chroma (read as U), second chroma (read as V)
        int64_t iWidth;
        int64_t iHeight;
        int64_t iStride[3];        // bytes from one row to the next, per plane
    };
    enum class PlaneCheck { kCopy, kEmpty, kRefused };

    CDecodeVideo();
    ~CDecodeVideo() override;
    CDecodeVideo(const CDecodeVideo&) = delete;
    CDecodeVideo& operator=(const CDecodeVideo&) = delete;

    // Only 32-bit bitmaps: the conversion writes four bytes per pixel. Other
    // depths, and screens outside the library's limits, are refused with
    // CDC_ERR_PARAM and leave the decoder as it was.
    int32_t InitDecode(uint32_t dwScreenWidth, uint32_t dwScreenHeight, uint32_t dwBmpWidth, uint32_t dwBmpHeight,
                       uint32_t bitCount) override;
    int32_t DecodeData(const uint8_t* pBuf, uint32_t dwLen, BmpData* pBmpData, uint8_t ucType, uint32_t x, uint32_t y,
                       uint32_t width, uint32_t height, uint32_t bitCount) override;
    int32_t DecodeData(const uint8_t* pBuf, uint32_t dwLen, BmpData* pBmpData) override;
    int IsInitialized() override;
    void ExtControl(uint32_t dwParam1, uint32_t dwParam2) override;

    virtual int InitVideoDecoder() = 0;
    virtual int UinitVideoDecoder() = 0;
    virtual int DecodeFrame(const uint8_t* pStream, uint32_t dwLen) = 0;
    // A packet refused before DecodeFrame (its header was wrong) is a lost
    // picture all the same: a family whose pictures depend on earlier ones
    // waits for the next key unit.
    virtual void OnPacketLost() {}
    // Whether the family shows a dwScreenWidth x dwScreenHeight screen;
    // InitDecode refuses any other with CDC_ERR_PARAM before it allocates. A
    // family overrides it with the rule of its encoder's. Here: the library's
    // limits.
    virtual bool ScreenFits(uint32_t width, uint32_t height) const;

    // I420 buffer to bitmap buffer (or to rows laid out as it is); 0, or
    // CDC_ERR_PARAM without buffers.
    int Yuv2Rgb();
    int Yuv2Rgb(uint8_t* pTarget);

    // kEmpty: nothing to copy (a side of 0). kRefused: not a picture.
    PlaneCheck CheckPlanes(const VideoPlanes& planes) const;
    // Copies plane 0, 1 or 2 of a checked picture into m_pBufferYuv, clipped
    // to the work buffer; a null plane is skipped.
    void CopyPlane(const VideoPlanes& planes, int plane);

    uint32_t m_dwScreenWidth;
    uint32_t m_dwScreenHeight;
    uint32_t m_dwWidth;
    uint32_t m_dwHeight;
    uint32_t m_dwBitCount;
    int32_t m_iLineOffset;
    uint8_t* m_pBufferBmp;
    uint8_t* m_pBufferYuv;
    uint32_t m_dwDataSizeBmp;
    uint32_t m_dwDataSizeYuv;
    int32_t m_bInit;
    // InitVideoDecoder has run since the last release.
    bool m_bCodecCreated;
};

#endif // ZEL_VIDEO_CDECODEVIDEO_H
