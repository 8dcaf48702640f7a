// CEncodeVideo: the common video encoder: geometry, work buffers, I420 conversion, the video packet and the stream buffer.
#ifndef ZEL_VIDEO_CENCODEVIDEO_H
#define ZEL_VIDEO_CENCODEVIDEO_H

#include "api/ascodec.h"

#include <cstdint>

// How a codec family plugs in
// ---------------------------
// A family derives from CEncodeVideo and implements only the three codec
// operations; InitCodec and EncodeData are done here once for every family.
//
//   InitVideoEncoder()  create the codec for m_Width x m_Height and call
//                       StreamAlloc(); 0 on success. InitCodec calls
//                       UinitVideoEncoder() first whenever an earlier
//                       InitVideoEncoder ran, so a family never has to release
//                       an old codec itself.
//   UinitVideoEncoder() release the codec; the family's destructor calls it
//                       (this base's destructor frees every buffer, the
//                       stream buffer included).
//   EncodeFrame(&p, &n, key)
//                       encode the picture in m_pBufferYuv; on return p/n is the
//                       bitstream, normally StreamData()/StreamFill(). -1 for a
//                       failure, CDC_ERR_NO_CHANGE when there is no picture, 0
//                       otherwise. `key` is 1 when a key frame is wanted: the
//                       host asked, or the viewer missed the previous picture.
//
// The stream buffer belongs to each encoder object, so any number of encoders
// may live and work at once, on any threads. Its rules:
//   capacity    m_dwStreamSize, set to m_Width x m_Height by StreamAlloc
//               whenever that product differs from the capacity (the buffer
//               is then freed and allocated zeroed again);
//   fill level  m_dwFrameSize, the bytes of the current picture, always below
//               the capacity: a unit that would reach the last byte grows the
//               buffer first, so no output unit is ever dropped;
//   contents    all zero beyond the fill level.
// The calls:
//   StreamAlloc()            (re)allocate as above; false without memory.
//   StreamBegin()            start a picture: fill level 0 (buffer all zero).
//   StreamAppend(p, n)       add one output unit in delivery order, growing
//                            the buffer when it does not fit; false when it
//                            cannot grow (nothing added: fail the picture).
//   StreamAssign(p, n)       the picture's whole bitstream, copied to the
//                            start (nothing to copy when p is StreamData());
//                            grows like StreamAppend; false when it cannot.
//   StreamFree()             release; capacity and fill level 0.
//   StreamData(), StreamFill(), StreamCapacity()
//
// What EncodeData does around EncodeFrame: the bitmap is copied and converted;
// a packet that does not fit the caller's buffer is not written
// (CDC_ERR_BUFFER_TOO_SMALL, *pDataSize 0); CDC_ERR_NO_CHANGE sets *pDataSize
// to 0 as for every encoder of the library; after any picture that did not
// reach the caller (too small, codec failure) the next one is a key frame,
// since the codec's reference has moved on without the viewer.
class CEncodeVideo : public IEncode {
public:
    CEncodeVideo();
    ~CEncodeVideo() override;
    CEncodeVideo(const CEncodeVideo&) = delete;
    CEncodeVideo& operator=(const CEncodeVideo&) = delete;

    // Only 32-bit bitmaps: the conversion reads four bytes per pixel. Other
    // depths, and screens outside the library's limits, are refused with
    // CDC_ERR_PARAM and leave the encoder as it was.
    int32_t InitCodec(uint32_t width, uint32_t height, uint32_t bitCount) override;
    int32_t EncodeData(BmpData* pBmpData, int keyFrame, uint8_t* pCompData, uint32_t* pDataSize, BmpRect* pMoveDst,
                       BmpRect* pMoveSrc, int iQuality) override;
    void ExtControl(uint32_t dwParam1, uint32_t dwParam2) override;

    virtual int InitVideoEncoder() = 0;
    virtual int UinitVideoEncoder() = 0;
    virtual int EncodeFrame(uint8_t** ppStream, uint32_t* pStreamSize, int keyFrame) = 0;
    // Whether the family codes a width x height screen; InitCodec refuses any
    // other with CDC_ERR_PARAM before it allocates. A family overrides it with
    // exactly the rule of its decoder's ScreenFits, so that no sender makes a
    // stream its viewers refuse. Here: the library's limits and an even part
    // of at least 2 x 2.
    virtual bool ScreenFits(uint32_t width, uint32_t height) const;

    // Bitmap buffer (or 32-bit rows laid out as it is) to I420 buffer.
    void Rgb2Yuv();
    void Rgb2Yuv(const uint8_t* pSource);

    // The stream buffer (see above).
    bool StreamAlloc();
    void StreamBegin();
    bool StreamAppend(const uint8_t* pData, uint32_t dwLen);
    bool StreamAssign(const uint8_t* pData, uint32_t dwLen);
    void StreamFree();
    uint8_t* StreamData() const { return m_pStream; }
    uint32_t StreamFill() const { return m_dwFrameSize; }
    uint32_t StreamCapacity() const { return m_dwStreamSize; }

    // The longest bitstream one picture may have: its packet's length must
    // fit the 32-bit size the host passes.
    static constexpr uint32_t kMaxStreamBytes = UINT32_MAX - 4096;

    uint32_t m_Width;
    uint32_t m_Height;
    uint32_t m_BitCount;
    uint32_t m_LineOffsetBmp;
    uint32_t m_LineOffsetYuv;
    uint8_t* m_pBufferBmp;
    uint8_t* m_pBufferYuv;
    uint32_t m_dwDataSizeBmp;
    uint32_t m_dwDataSizeYuv;

    // The stream buffer of this object.
    uint8_t* m_pStream;
    uint32_t m_dwStreamSize;
    uint32_t m_dwFrameSize;

    // The next picture must be a key frame whatever the host asks.
    bool m_bKeyPending;
    // InitVideoEncoder has run since the last release.
    bool m_bCodecCreated;

private:
    bool StreamReserve(uint64_t dwNeeded);
    void FreeBuffers();
};

#endif // ZEL_VIDEO_CENCODEVIDEO_H
