// Public interface of the screen codec library: codes, records, codec interfaces and factories.
#ifndef ZEL_ASCODEC_H
#define ZEL_ASCODEC_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(ZEL_SCREENCODEC_BUILD)
#    define ZEL_SC_API __declspec(dllexport)
#  else
#    define ZEL_SC_API __declspec(dllimport)
#  endif
#else
#  define ZEL_SC_API __attribute__((visibility("default")))
#endif

// Type codes: the factory argument and what GetType() reports. Every code
// other than 2, 3 and 5 selects the classic codec, which reports 0.
enum CdcVersion {
    CDC_VER_CLASSIC = 0,
    CDC_VER_BOARD = 2,
    CDC_VER_H264 = 3,
    CDC_VER_SCC = 5
};

// Result codes shared by every operation; 0 is success.
enum CdcResult {
    CDC_OK = 0,
    CDC_ERR_PARAM = 2,          // null argument, missing buffer, or a bitmap unlike the one set up
    CDC_ERR_LOAD_LIB = 3,
    CDC_ERR_NO_BOARD = 4,       // whiteboard bridge: no board codec object to forward to
    CDC_ERR_NO_BUFFER = 6,      // classic encoder: a frame or work buffer is not set up
    CDC_ERR_CODEC_INIT = 8,     // video: encoder or decoder library could not be initialised
    CDC_ERR_NO_MEMORY = 12,     // frame buffers could not be allocated
    CDC_ERR_ZIB_FAILD = 13,     // classic key frame: neither JPEG nor zlib gave usable output
    CDC_ERR_DECOMPRESS = 14,    // classic decoder, internal: a region could not be decompressed
    CDC_ERR_NO_CHANGE = 15,     // encoders: nothing to send; *pDataSize is 0
    CDC_ERR_CODEC_FRAME = 22,   // video: the library failed to encode or decode the frame
    CDC_ERR_COLOR_CONVERT = 23, // video: conversion between the bitmap and I420 failed
    CDC_ERR_BUFFER_TOO_SMALL = 24 // encoders: the frame does not fit in the *pDataSize bytes given;
                                  // *pDataSize becomes 0 and the encoder stays as it was before the
                                  // call, so the next frame also carries this one's changes
};

// One bitmap: the caller owns the record and its pixels. Row 0 is at pData,
// the next row uiLineOffset bytes further on.
struct BmpData {
    uint8_t* pData;
    uint32_t uiLineOffset;
    uint32_t uiBmpWidth;
    uint32_t uiBmpHeight;
    uint32_t uiBitCount;
};

// A rectangle in pixels, origin at the bitmap's first row and column.
struct BmpRect {
    int16_t left;
    int16_t top;
    int16_t width;
    int16_t height;
};

#if defined(__cplusplus) && (defined(_WIN32) && !defined(_WIN64) || defined(__i386__))
static_assert(sizeof(BmpData) == 20, "BmpData is a 20-byte record on 32-bit targets");
#endif
#if defined(__cplusplus)
static_assert(sizeof(BmpRect) == 8, "BmpRect is an 8-byte record");
#endif

// The encoder interface. An object of this class alone codes nothing: its
// operations answer CDC_ERR_PARAM. Concrete encoders come from CreateAsEncoder.
class ZEL_SC_API IEncode {
public:
    IEncode();
    IEncode(const IEncode& other);
    IEncode& operator=(const IEncode& other);
    virtual ~IEncode();

    virtual int32_t InitCodec(uint32_t width, uint32_t height, uint32_t bitCount);
    // pDataSize: capacity of pCompData on entry, bytes produced on return.
    // pMoveDst/pMoveSrc: optional moved area, in the new and in the previous frame.
    // iQuality: JPEG quality, 10 to 100.
    virtual int32_t EncodeData(BmpData* pBmpData, int keyFrame, uint8_t* pCompData,
                               uint32_t* pDataSize, BmpRect* pMoveDst, BmpRect* pMoveSrc,
                               int iQuality);
    virtual void ExtControl(uint32_t dwParam1, uint32_t dwParam2);

    uint32_t GetType() const;

protected:
    uint32_t m_nType;
};

// The decoder interface. An object of this class alone decodes nothing.
class ZEL_SC_API IDecode {
public:
    IDecode();
    IDecode(const IDecode& other);
    IDecode& operator=(const IDecode& other);
    virtual ~IDecode();

    virtual int32_t InitDecode(uint32_t dwScreenWidth, uint32_t dwScreenHeight,
                               uint32_t dwBmpWidth, uint32_t dwBmpHeight, uint32_t bitCount);
    // One compressed region; x, y, width, height are used as signed 16-bit values.
    virtual int32_t DecodeData(const uint8_t* pBuf, uint32_t dwLen, BmpData* pBmpData,
                               uint8_t ucType, uint32_t x, uint32_t y, uint32_t width,
                               uint32_t height, uint32_t bitCount);
    // One whole frame.
    virtual int32_t DecodeData(const uint8_t* pBuf, uint32_t dwLen, BmpData* pBmpData);
    virtual int IsInitialized();
    virtual void ExtControl(uint32_t dwParam1, uint32_t dwParam2);

    uint32_t GetType() const;

protected:
    uint32_t m_nType;
};

extern "C" {
ZEL_SC_API IEncode* CreateAsEncoder(uint32_t nType);
ZEL_SC_API IDecode* CreateAsDecoder(uint32_t nType);
ZEL_SC_API void DestroyAsEncoder(IEncode* pEncoder);
ZEL_SC_API void DestroyAsDecoder(IDecode* pDecoder);
}

#endif // ZEL_ASCODEC_H
