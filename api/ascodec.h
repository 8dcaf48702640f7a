// Public interface of the screen codec library: codes, records, codec interfaces and factories.
#ifndef ZEL_ASCODEC_H
#define ZEL_ASCODEC_H

#include <stdint.h>

// The library's version; GetAsCodecVersion() tells which one a host loaded.
#define ZEL_SCREENCODEC_VERSION_MAJOR 2
#define ZEL_SCREENCODEC_VERSION_MINOR 0
#define ZEL_SCREENCODEC_VERSION_PATCH 0
#define ZEL_SCREENCODEC_VERSION                                                                \
    ((ZEL_SCREENCODEC_VERSION_MAJOR << 16) | (ZEL_SCREENCODEC_VERSION_MINOR << 8) |             \
     ZEL_SCREENCODEC_VERSION_PATCH)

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
    CDC_ERR_NO_CHANGE = 15,     // encoders: nothing to send; *pDataSize is 0 (the whiteboard bridge
                                // passes on what the board codec reports)
    CDC_ERR_CODEC_FRAME = 22,   // video: the library failed to encode or decode the frame
    CDC_ERR_COLOR_CONVERT = 23, // video: conversion between the bitmap and I420 failed
    CDC_ERR_BUFFER_TOO_SMALL = 24 // encoders: the frame does not fit in the *pDataSize bytes given;
                                  // *pDataSize becomes 0 and the encoder stays as it was before the
                                  // call, so the next frame also carries this one's changes
};

// One bitmap: the caller owns the record and its pixels. Row 0 is at pData,
// the next row uiLineOffset bytes further on (at least the row length
// 4 * floor((uiBmpWidth * uiBitCount + 31) / 32)). Pixels, byte by byte in memory:
//   32 bits: B, G, R, X; the fourth byte does not travel (decoded pictures have 0xFF there).
//   24 bits: B, G, R.
//   16 bits: one little-endian 16-bit word, 5-6-5: blue in bits 0-4, green 5-10, red 11-15.
// The classic codec keeps rows in memory order on both sides (what row 0 shows is up to the
// host); the video codecs (3, 5) read and write row 0 as the top of the picture.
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
    // pDataSize: capacity of pCompData on entry, bytes produced on return;
    // AsCodecMaxFrameBytes() gives a capacity that always holds a frame.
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

    // dwScreenWidth x dwScreenHeight: the sender's screen, the picture every
    // frame rebuilds; bitCount: its depth (the video codecs deliver 32 bits).
    // dwBmpWidth and dwBmpHeight are not used by any family.
    virtual int32_t InitDecode(uint32_t dwScreenWidth, uint32_t dwScreenHeight,
                               uint32_t dwBmpWidth, uint32_t dwBmpHeight, uint32_t bitCount);
    // One compressed region; x, y, width, height are used as signed 16-bit values.
    virtual int32_t DecodeData(const uint8_t* pBuf, uint32_t dwLen, BmpData* pBmpData,
                               uint8_t ucType, uint32_t x, uint32_t y, uint32_t width,
                               uint32_t height, uint32_t bitCount);
    // One whole frame. With pBmpData->pData set, the picture is copied there
    // (classic: uiLineOffset x uiBmpHeight bytes must be there; video: screen
    // height rows of the screen's row length). Classic decoders then set
    // *pBmpData to describe their own buffer, valid until the next decode call
    // but one: pass pData null to read the picture there without a copy.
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
// ZEL_SCREENCODEC_VERSION of the library actually loaded.
ZEL_SC_API uint32_t GetAsCodecVersion(void);
}

// A capacity for EncodeData's output that always holds one frame of the given
// family for a screen of width x height at bitCount bits per pixel; 0 for a
// screen the encoders refuse. Classic: a move record, then per 32 x 32 block
// at most a region header, zlib's own overhead and row padding, and the
// pixels themselves (24 bits for a 32-bit screen) with zlib's worst-case
// growth. Video (3, 5): the packet header and a picture no larger than the
// bitmap itself plus 64 KB. Whiteboard (2): the board library decides; the
// video bound is given as a generous default. CDC_ERR_BUFFER_TOO_SMALL stays
// the safety net for any capacity.
inline uint32_t AsCodecMaxFrameBytes(uint32_t nType, uint32_t width, uint32_t height, uint32_t bitCount) {
    if (width == 0 || height == 0 || width > 16384 || height > 16384 ||
        (uint64_t)width * height > (uint64_t)7680 * 4320 || (bitCount != 16 && bitCount != 24 && bitCount != 32))
        return 0;
    uint64_t bound;
    if (nType == CDC_VER_H264 || nType == CDC_VER_SCC || nType == CDC_VER_BOARD) {
        bound = 5 + (uint64_t)width * height * 4 + 65536;
    } else {
        const uint32_t payloadBits = bitCount == 32 ? 24 : bitCount;
        const uint64_t raw = ((uint64_t)width * payloadBits + 31) / 32 * 4 * height;
        const uint64_t blocks = (uint64_t)((width + 31) / 32) * ((height + 31) / 32);
        bound = 13 + blocks * (17 + 13 + 7 + 32 * 3) + raw + raw / 1024 + 64;
    }
    return bound > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)bound;
}

#endif // ZEL_ASCODEC_H
