// The H.264 encoder library as the video encoder calls it: its records, callbacks and four calls.
#ifndef ZEL_PLATFORM_IKP264E_H
#define ZEL_PLATFORM_IKP264E_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Every callback gets the create record's uiChannelID back unchanged: the
// caller's way to find its own state from a plain function.
typedef void* (*IKP264E_MallocFn)(uint64_t uiChannelID, uint32_t uiSize);
typedef void (*IKP264E_FreeFn)(uint64_t uiChannelID, void* pMem);
// One finished line of text, levels 0 error, 1 warning, 2 info, 3 debug, 4 detail.
typedef void (*IKP264E_LogFn)(uint64_t uiChannelID, int32_t iLevel, const char* pszMsg);

// One output unit: an Annex B NAL unit with its 4-byte start code.
typedef struct IKP264E_NAL {
    uint8_t* pucNal;
    int32_t iNalSize;
} IKP264E_NAL;
// Called during IKP264E_Encode, once per unit, in bitstream order; the unit's
// bytes are valid only during the call.
typedef void (*IKP264E_StreamFn)(uint64_t uiChannelID, int32_t iThreadIdx, const IKP264E_NAL* pstNal);

typedef struct IKP264E_CreateParam {
    uint64_t uiChannelID;
    int32_t iWidth;                   // even, 16 to 16384 pixels
    int32_t iHeight;                  // even, 16 to 16384
    int32_t iRefNum;                  // reference pictures
    IKP264E_MallocFn pfMalloc;        // the library's own state comes from here
    IKP264E_FreeFn pfFree;
    IKP264E_LogFn pfLog;              // null: the library is silent
    IKP264E_StreamFn pfStream;        // required
    int32_t iThreadNum;               // 1: everything on the caller's thread
    int32_t iShortTermRefFrmCnt;
    int32_t iLongTermRefFrmCnt;       // 0: no long-term references
    int32_t iLongTermRefFrmInterval;
    int32_t iReserved;
} IKP264E_CreateParam;

// Control code 0: the coding parameters, before the first picture.
enum { IKP264E_CTRL_SET_PARAM = 0 };

typedef struct IKP264E_ControlParam {
    int32_t iQuality;                 // 0 fastest .. 2 best
    int32_t iImgWidth;                // the create record's width
    int32_t iImgHeight;               // the create record's height
    int32_t iImgStride;               // luma stride of the pictures; chroma rows are iImgStride / 2 apart
    int32_t iBitRate;                 // kbit/s target
    int32_t iMaxBitRate;              // kbit/s ceiling
    float fFrameRate;                 // pictures per second
    int32_t iIntraPeriod;             // pictures between key frames; 0: only the first and those asked for
    int32_t bEnableFrameSkip;         // rate control may drop pictures
    int32_t iBitsVaryPercent;         // how far a picture's size may stray from the rate's share, 0..100
    int32_t iSpatialLayerNum;         // 1
    int32_t iTemporalLayerNum;        // 1
    int32_t iNumRefFrame;             // 1
    int32_t iEntropyCoding;           // 0 CAVLC (Baseline: no reordering delay), 1 CABAC
    int32_t iSliceMode;               // 0: one slice per picture
    float fPeakRatio;                 // a key picture's share of bits against an average picture
    int32_t iLoopFilterDisable;       // 0 on, 1 off, 2 off at slice edges
    int32_t iLoopFilterAlphaOffset;   // -6..6
    int32_t iLoopFilterBetaOffset;    // -6..6
    int32_t bEnableDenoise;
    int32_t bEnableLongTermRef;
    int32_t iPaddingFlag;             // 0: never pad to reach the rate
    int32_t iRCMode;                  // 1: rate control by bit rate
    int32_t iSpsPpsIdStrategy;        // 0: the same parameter set ids in every key picture
    int32_t iMinQp;                   // the QP range the host allows; the library may go lower (see its layer)
    int32_t iMaxQp;
    int32_t bEnableSEI;               // 0: no SEI units in the stream
    int32_t bEnableSceneChange;       // 1: detect a new screen and code it as such
    int32_t iReserved1;               // no setting of the library: ignored
    int32_t iReserved2;
} IKP264E_ControlParam;

typedef struct IKP264E_InPic {
    uint8_t* pucY;
    uint8_t* pucU;
    uint8_t* pucV;
    int32_t uiType;                   // 1: this picture is a key picture with its parameter sets
    uint8_t aucReserved[460];
} IKP264E_InPic;

// Frame types in the output record.
enum { IKP264E_FRAME_NONE = 0, IKP264E_FRAME_IDR = 1, IKP264E_FRAME_I = 2, IKP264E_FRAME_P = 3 };

typedef struct IKP264E_OutParam {
    int32_t iFrameType;               // IKP264E_FRAME_*
    int32_t iFrameSize;               // bytes delivered through pfStream
    int32_t iNalCount;
    uint8_t aucReserved[52];
} IKP264E_OutParam;

// Results: 0 success, else one of these.
enum {
    IKP264E_ERR_PARAM = (int32_t)0xE0100001,   // a null pointer or a value out of range
    IKP264E_ERR_MEMORY = (int32_t)0xE0100002,  // no memory for the library's state
    IKP264E_ERR_CODEC = (int32_t)0xE0100003,   // the encoder refused the parameters or the picture
    IKP264E_ERR_STATE = (int32_t)0xE0100004    // no parameters the encoder could start with
};

int32_t IKP264E_Create(void** phEncoder, const IKP264E_CreateParam* pParam);
int32_t IKP264E_Control(void* hEncoder, int32_t iCmd, void* pParam);
int32_t IKP264E_Encode(void* hEncoder, const IKP264E_InPic* pIn, IKP264E_OutParam* pOut);
int32_t IKP264E_Delete(void* hEncoder);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && (defined(_WIN32) && !defined(_WIN64) || defined(__i386__))
static_assert(sizeof(IKP264E_CreateParam) == 56, "create record");
static_assert(offsetof(IKP264E_CreateParam, iWidth) == 8 && offsetof(IKP264E_CreateParam, iRefNum) == 16 &&
                  offsetof(IKP264E_CreateParam, pfMalloc) == 20 && offsetof(IKP264E_CreateParam, pfStream) == 32 &&
                  offsetof(IKP264E_CreateParam, iThreadNum) == 36 &&
                  offsetof(IKP264E_CreateParam, iLongTermRefFrmInterval) == 48,
              "create record offsets");
static_assert(sizeof(IKP264E_ControlParam) == 120, "control record");
static_assert(offsetof(IKP264E_ControlParam, fFrameRate) == 24 && offsetof(IKP264E_ControlParam, fPeakRatio) == 60 &&
                  offsetof(IKP264E_ControlParam, iRCMode) == 88 && offsetof(IKP264E_ControlParam, iMinQp) == 96 &&
                  offsetof(IKP264E_ControlParam, iReserved1) == 112,
              "control record offsets");
static_assert(sizeof(IKP264E_InPic) == 476 && offsetof(IKP264E_InPic, uiType) == 12, "input picture record");
static_assert(sizeof(IKP264E_OutParam) == 64, "output record");
static_assert(sizeof(IKP264E_NAL) == 8 && offsetof(IKP264E_NAL, iNalSize) == 4, "output unit record");
#endif

#endif // ZEL_PLATFORM_IKP264E_H
