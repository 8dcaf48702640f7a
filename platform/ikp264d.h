// The H.264 decoder library as the video decoder calls it: its records, callbacks and three calls.
#ifndef ZEL_PLATFORM_IKP264D_H
#define ZEL_PLATFORM_IKP264D_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Every callback gets the create record's uiChannelID back unchanged.
typedef void* (*IKP264D_MallocFn)(uint64_t uiChannelID, uint32_t uiSize);
typedef void (*IKP264D_FreeFn)(uint64_t uiChannelID, void* pMem);
// printf-style: levels 0 error, 1 warning, 2 info, 3 debug, 4 detail.
typedef void (*IKP264D_LogFn)(uint64_t uiChannelID, int32_t iLevel, const char* pszFormat, ...);

// Bits of uiLogMask: which of the library's messages reach pfLog.
enum { IKP264D_LOG_ERROR = 1, IKP264D_LOG_WARNING = 2, IKP264D_LOG_INFO = 4, IKP264D_LOG_DEBUG = 8 };

typedef struct IKP264D_CreateParam {
    uint64_t uiChannelID;
    uint32_t uiLogMask;              // IKP264D_LOG_*; a level reaches pfLog when it and all below it are set
    IKP264D_MallocFn pfMalloc;       // the library's own state comes from here
    IKP264D_FreeFn pfFree;
    IKP264D_LogFn pfLog;             // null: the library is silent
} IKP264D_CreateParam;

typedef struct IKP264D_InArgs {
    const uint8_t* pStream;          // Annex B bytes not yet consumed
    uint32_t uiStreamLen;
    int32_t iFlag;                   // 1: no more input for this picture: give out whatever is held back
} IKP264D_InArgs;

typedef struct IKP264D_OutArgs {
    int32_t DecodeBytes;             // input consumed by this call
    int32_t iFrameType;              // 0 none, 1 IDR, 3 P (as the encoder's output record)
    uint8_t aucReserved0[20];
    int32_t Width;                   // luma samples per row
    int32_t Height;                  // luma rows
    int32_t Stride;                  // bytes between luma rows
    int32_t StrideUV;                // bytes between chroma rows
    uint8_t aucReserved1[28];
    int32_t bFrame;                  // 1: this call gave out a picture, valid until the next call
    uint8_t* pPlane[3];              // luma, Cb, Cr
    uint8_t aucReserved2[8];
} IKP264D_OutArgs;

// Results: 0 a picture or nothing wrong, IKP264D_NO_PICTURE for a call that
// consumed its input without a picture to show, else a failure.
enum {
    IKP264D_NO_PICTURE = (int32_t)0xE0204000,
    IKP264D_ERR_PARAM = (int32_t)0xE0200001,      // a null pointer or a value out of range
    IKP264D_ERR_MEMORY = (int32_t)0xE0200002,     // no memory for the library's state
    IKP264D_ERR_BITSTREAM = (int32_t)0xE0210000   // | the decoder's state bits (low 16): undecodable input
};

int32_t IKP264D_Create(void** phDecoder, const IKP264D_CreateParam* pParam);
int32_t IKP264D_Decode(void* hDecoder, const IKP264D_InArgs* pIn, IKP264D_OutArgs* pOut);
int32_t IKP264D_Delete(void* hDecoder);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && (defined(_WIN32) && !defined(_WIN64) || defined(__i386__))
static_assert(sizeof(IKP264D_CreateParam) == 24, "create record");
static_assert(offsetof(IKP264D_CreateParam, uiLogMask) == 8 && offsetof(IKP264D_CreateParam, pfMalloc) == 12 &&
                  offsetof(IKP264D_CreateParam, pfFree) == 16 && offsetof(IKP264D_CreateParam, pfLog) == 20,
              "create record offsets");
static_assert(sizeof(IKP264D_InArgs) == 12 && offsetof(IKP264D_InArgs, iFlag) == 8, "decode input record");
static_assert(sizeof(IKP264D_OutArgs) == 96, "decode output record");
static_assert(offsetof(IKP264D_OutArgs, Width) == 28 && offsetof(IKP264D_OutArgs, Height) == 32 &&
                  offsetof(IKP264D_OutArgs, Stride) == 36 && offsetof(IKP264D_OutArgs, bFrame) == 72 &&
                  offsetof(IKP264D_OutArgs, pPlane) == 76,
              "decode output record offsets");
#endif

#endif // ZEL_PLATFORM_IKP264D_H
