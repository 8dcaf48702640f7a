// The H.265 decoder library, as the library calls it: records, callbacks and four calls.
#ifndef ZEL_PLATFORM_IKP265D_H
#define ZEL_PLATFORM_IKP265D_H

#include <cstddef>
#include <cstdint>

// Results: 0 is success.
constexpr int32_t IKP265D_OK = 0;
constexpr int32_t IKP265D_ERR_PARAM = static_cast<int32_t>(0xF0401000u);        // null or inconsistent argument
constexpr int32_t IKP265D_ERR_MEMORY = static_cast<int32_t>(0xF0402000u);       // out of memory
constexpr int32_t IKP265D_ERR_STREAM = static_cast<int32_t>(0xF0403000u);       // the stream cannot be decoded
constexpr int32_t IKP265D_ERR_UNSUPPORTED = static_cast<int32_t>(0xF0404000u);  // larger than the create record
                                                                                // allows, not 8-bit 4:2:0, or
                                                                                // more than one picture in the unit

// Levels given to the log callback; the layer writes nothing anywhere else.
enum IKP265D_LOG_LEVEL : uint32_t { IKP265D_LOG_ERROR = 1, IKP265D_LOG_WARNING = 2, IKP265D_LOG_INFO = 3 };

// Allocation for the layer's own state (not for pictures).
typedef void* (*IKP265D_PFN_ALLOC)(uint32_t uiChannelID, uint32_t uiSize);
typedef void (*IKP265D_PFN_FREE)(uint32_t uiChannelID, void* pMem);
// pszMsg is plain text, not a format; no further arguments are passed.
typedef void (*IKP265D_PFN_LOG)(uint32_t uiChannelID, uint32_t uiLevel, const char* pszMsg, ...);

struct IKP265D_VERSION {
    char cVersionChar[48];   // "<decoder library> <version>, layer <version>" (libde265 or libavcodec), terminated
    char cReleaseTime[28];   // build date of the layer, terminated
    uint32_t uiCompileVersion;  // the decoder library's numeric version
};

struct IKP265D_CREATE_PARAM {
    uint32_t uiChannelID;    // handed back to every callback
    int32_t iMaxWidth;       // a stream whose pictures are wider or taller is refused before it is
    int32_t iMaxHeight;      // decoded, so that a stream cannot make the decoder allocate more
    int32_t iMaxRefNum;      // accepted for the record's sake: the decoder keeps what the stream asks
    int32_t iMaxVPSNum;
    int32_t iMaxSPSNum;
    int32_t iMaxPPSNum;
    uint32_t uiBitDepth;     // 8: the only depth delivered; 0 means 8
    uint32_t uiReserved0;
    int32_t eThreadType;     // 0: everything on the caller's thread (the decoder without worker threads)
    int32_t bLowDelay;       // 1: every access unit's picture comes out of the same call (always so)
    uint32_t uiReserved1;
    IKP265D_PFN_ALLOC pfAlloc;
    IKP265D_PFN_FREE pfFree;
    IKP265D_PFN_LOG pfLog;
};

struct IKP265D_INARGS {
    const uint8_t* pStream;  // Annex B bytes
    uint32_t uiStreamLen;
    uint32_t uiReserved0;
    uint32_t uiReserved1;
    int32_t bEndOfAU;        // 1: the bytes are one whole access unit (every call is taken as one)
    uint32_t uiReserved2;
};

struct IKP265D_OUTARGS {
    uint32_t uiBytesUsed;    // bytes of the input taken (all of them, on success)
    int32_t iNalType;        // NAL unit type of the delivered picture's slices, -1 without a picture
    uint32_t uiPicNumber;    // pictures this decoder has delivered, this one included
    uint32_t uiPicCount;     // pictures delivered by this call: 0 or 1
    uint32_t uiBitDepth;
    uint32_t uiChromaFormat; // 1: 4:2:0
    uint32_t uiDecWidth;     // the picture's size after its conformance window
    uint32_t uiDecHeight;
    uint32_t uiYStride;      // bytes from one luma row to the next
    uint32_t uiUVStride;     // bytes from one chroma row to the next; not always uiYStride / 2
    uint32_t auiReserved0[14];
    // Y, U, V of the picture, valid until the next call on the same decoder.
    const uint8_t* pucOutYUV[3];
    uint32_t auiReserved1[31];
};

typedef void* IKP265D_HANDLE;

int32_t IKP265D_GetVersion(IKP265D_VERSION* pVersion);
// A new decoder in *phDecoder (null on failure). IKP265D_OK, IKP265D_ERR_PARAM
// or IKP265D_ERR_MEMORY.
int32_t IKP265D_Create(IKP265D_HANDLE* phDecoder, const IKP265D_CREATE_PARAM* pParam);
// Decodes one whole access unit. On IKP265D_OK the output record holds its
// picture (uiPicCount 1) or nothing (uiPicCount 0, sizes 0, planes null: a
// unit of parameter sets alone, say). A stream error keeps the decoder usable
// for the next unit.
int32_t IKP265D_DecodeAU(IKP265D_HANDLE hDecoder, const IKP265D_INARGS* pIn, IKP265D_OUTARGS* pOut);
int32_t IKP265D_Delete(IKP265D_HANDLE hDecoder);

#if defined(_WIN32) && !defined(_WIN64) || defined(__i386__)
static_assert(sizeof(IKP265D_VERSION) == 80 && offsetof(IKP265D_VERSION, cReleaseTime) == 48 &&
                  offsetof(IKP265D_VERSION, uiCompileVersion) == 76,
              "version record");
static_assert(sizeof(IKP265D_CREATE_PARAM) == 60 && offsetof(IKP265D_CREATE_PARAM, uiBitDepth) == 28 &&
                  offsetof(IKP265D_CREATE_PARAM, eThreadType) == 36 && offsetof(IKP265D_CREATE_PARAM, pfAlloc) == 48 &&
                  offsetof(IKP265D_CREATE_PARAM, pfFree) == 52 && offsetof(IKP265D_CREATE_PARAM, pfLog) == 56,
              "create record");
static_assert(sizeof(IKP265D_INARGS) == 24 && offsetof(IKP265D_INARGS, uiStreamLen) == 4 &&
                  offsetof(IKP265D_INARGS, bEndOfAU) == 16,
              "decode input record");
static_assert(sizeof(IKP265D_OUTARGS) == 232 && offsetof(IKP265D_OUTARGS, uiDecWidth) == 24 &&
                  offsetof(IKP265D_OUTARGS, uiDecHeight) == 28 && offsetof(IKP265D_OUTARGS, uiYStride) == 32 &&
                  offsetof(IKP265D_OUTARGS, uiUVStride) == 36 && offsetof(IKP265D_OUTARGS, pucOutYUV) == 96,
              "decode output record");
#endif

#endif // ZEL_PLATFORM_IKP265D_H
