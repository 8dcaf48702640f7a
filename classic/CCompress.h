// CCompress: turns one rectangle of the screen into a zlib or JPEG region payload.
#ifndef ZEL_CLASSIC_CCOMPRESS_H
#define ZEL_CLASSIC_CCOMPRESS_H

#include "api/ascodec.h"
#include "platform/imge_image.h"

#include <cstdint>

class CMufArchive;

// Payload methods of CompressData.
enum CCompressMethod : int32_t {
    kCompressZlib = 1,  // the rectangle of the difference image, zlib
    kCompressJpeg = 2   // the rectangle of the current frame, JPEG
};

// Sources of CopyRegion.
enum CCompressSource : int32_t {
    kSourceDifference = 1,
    kSourceCurrent = 2
};

class CCompress {
public:
    CCompress();
    ~CCompress();
    CCompress(const CCompress&) = delete;
    CCompress& operator=(const CCompress&) = delete;

    // Both records take the frame geometry; the work buffer grows to hold a
    // whole frame's rows.
    int32_t SetFrame(uint8_t* pNow, uint8_t* pDif, uint32_t width, uint32_t height, uint32_t bitCount,
                     uint32_t lineOffset);
    // 10 to 100; anything else is refused and the quality kept.
    int32_t SetQuality(int32_t nQuality);
    int32_t GetQuality() const { return m_nQuality; }
    // *pSize: capacity of pOut on entry, payload length on return.
    int32_t CompressData(uint8_t* pOut, uint32_t* pSize, int32_t nMethod, const BmpRect& rect);
    int32_t ZibCompress(uint8_t* pOut, uint32_t* pSize, const BmpRect& rect);
    int32_t JpegCompress(uint8_t* pOut, uint32_t* pSize, const BmpRect& rect);

    // Gathers the rectangle's pixel rows (32 bits sent as 24) into the work
    // buffer. *pSize: capacity on entry, bytes gathered on return.
    int32_t CopyRegion(const BmpRect& rect, uint32_t* pSize, int32_t nSource);
    void FillBitmapHeader(BITMAPINFOHEADER* pHeader, const BmpRect& rect) const;

    const uint8_t* WorkBuffer() const { return m_pWork; }

    BmpData m_BmpNow;
    BmpData m_BmpDif;
    uint8_t* m_pWork;
    uint32_t m_dwWorkSize;
    CMufArchive* m_pJpegArchive;
    int32_t m_nQuality;
};

#endif // ZEL_CLASSIC_CCOMPRESS_H
