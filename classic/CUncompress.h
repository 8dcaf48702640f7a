// CUncompress: turns a region payload of a classic frame back into pixel rows.
#ifndef ZEL_CLASSIC_CUNCOMPRESS_H
#define ZEL_CLASSIC_CUNCOMPRESS_H

#include "api/ascodec.h"

#include <cstdint>

class IMgeImage;

// Decompresses one region at a time and describes the rows it produced: a
// zlib region's in the buffer it is lent (a whole frame of the deepest pixel
// format a region can carry), a JPEG region's where the image library decoded
// them, in an image object held until ReleaseImage, so that they are merged
// without another copy. Nothing is ever written past a buffer, and a region
// whose rows are not all delivered fails instead of showing stale bytes.
class CUncompress {
public:
    CUncompress();
    CUncompress(const CUncompress&) = delete;
    CUncompress& operator=(const CUncompress&) = delete;
    ~CUncompress();

    // The buffer holds rowBytes(dwWidth, dwBitCount) x dwHeight bytes; a JPEG
    // larger than dwWidth x dwHeight is refused before it is decoded.
    int32_t SetBuffer(uint8_t* pBuf, uint32_t dwWidth, uint32_t dwHeight, uint32_t dwBitCount,
                      uint32_t dwLineOffset);
    int32_t Clear();

    // pBmp gives the region's width, height and bits per pixel on entry and
    // receives the description of the decompressed rows. CDC_OK,
    // CDC_ERR_PARAM or CDC_ERR_DECOMPRESS.
    int32_t UncompressData(const uint8_t* pData, uint32_t dwLen, uint8_t ucType, BmpData* pBmp);

    // Bytes readable from the pixel pointer of the last successful result.
    uint32_t RegionBytes() const { return m_dwRegionBytes; }
    // Ends the image object behind a JPEG result; the description returns to
    // the whole buffer. Called once the region is merged (and by every
    // UncompressData, Clear and the destructor).
    void ReleaseImage();

    // True when the type byte selects a decompressor (low four bits 1 or 2).
    static bool HasMethod(uint8_t ucType);

    // Decodes a JPEG payload of exactly dwWidth x dwHeight pixels straight
    // into 32-bit rows at pDst (dwStride apart, bottom line first as the
    // region's rows lie), the pixels that merging UncompressData's rows into
    // a 32-bit picture would give, and into pCopy too when not null. False,
    // with no trace, when it cannot: the rows may then be partly written, and
    // UncompressData says why.
    bool JpegInto(const uint8_t* pData, uint32_t dwLen, uint8_t* pDst, uint64_t dwStride, uint32_t dwWidth,
                  uint32_t dwHeight, uint8_t* pCopy);

private:
    int32_t ZibUncompress(const uint8_t* pData, uint32_t* pdwLen, BmpData* pBmp);
    int32_t JpegUncompress(const uint8_t* pData, uint32_t* pdwLen, BmpData* pBmp);

    BmpData m_BmpOut;
    uint8_t* m_pOutBuf;
    uint32_t m_dwOutBufSize;
    // The frame's size: no region's image can be larger.
    uint32_t m_dwMaxWidth;
    uint32_t m_dwMaxHeight;
    BmpData m_BmpBuffer;      // the whole buffer, as SetBuffer described it
    uint32_t m_dwRegionBytes;
    IMgeImage* m_pImage;  // holds the rows of the last JPEG result
};

#endif // ZEL_CLASSIC_CUNCOMPRESS_H
