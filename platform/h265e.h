// The H.265 screen-content encoder library, as the library calls it: records, callbacks and five calls.
#ifndef ZEL_PLATFORM_H265E_H
#define ZEL_PLATFORM_H265E_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Results. Every failure of a call is H265E_ERR_FAIL; what failed goes to the
// log callback.
constexpr int32_t H265E_OK = 0;
constexpr int32_t H265E_ERR_FAIL = -1;

// Control codes of H265E_Control.
constexpr int32_t H265E_CTRL_SET_PARAM = 1;  // apply an H265E_CONTROL_PARAM and (re)open the encoder

// Rate-control modes (eRCMode).
enum H265E_RC_MODE : int32_t {
    H265E_RC_CQP = 0,      // every picture at iInitQp
    H265E_RC_CBR = 1,      // iBitRate, with the VBV at iBitRate too
    H265E_RC_ABR = 2,      // iBitRate on average, VBV at iMaxBitRate / iVbvBufSize
    H265E_RC_QUALITY = 3   // constant quality iInitQp (x265's CRF), capped by the VBV at
                           // iMaxBitRate / iVbvBufSize: what screens want (few bits while little moves)
};

// Picture kinds in the output record.
enum H265E_FRAME_TYPE : int32_t {
    H265E_FRAME_NONE = 0,
    H265E_FRAME_IDR = 1,   // VPS, SPS and PPS, then an IDR slice: a viewer can start here
    H265E_FRAME_I = 2,
    H265E_FRAME_P = 3,
    H265E_FRAME_SKIP = 10  // identical to the previous picture: no bitstream
};

// Levels given to the log callback; the layer writes nothing anywhere else.
enum H265E_LOG_LEVEL : int32_t { H265E_LOG_ERROR = 1, H265E_LOG_WARNING = 2, H265E_LOG_INFO = 3 };

// Allocation for the layer's own state: blocks of at most 2^32 - 1 bytes,
// 16-byte aligned. The layer asks for nothing per picture.
typedef void* (*H265E_PFN_ALLOC)(uint32_t uiSize);
typedef void (*H265E_PFN_FREE)(void* pMem);
// pszFormat is a printf format whose arguments are in args.
typedef void (*H265E_PFN_LOG)(uint32_t uChannelID, int32_t iLevel, const char* pszFormat, va_list args);

struct H265E_VERSION {
    char cVersionChar[48];   // "x265 <version>, layer <version>", terminated
    char cReleaseTime[28];   // build date of the layer, terminated
    uint32_t uiCompileVersion;  // x265's API build number
};

struct H265E_CREATE_PARAM {
    uint32_t uiChannelID;      // handed back to the log callback
    int32_t iPicWidth;         // largest picture the encoder will be given (the control record
    int32_t iPicHeight;        // sets the coded size, up to this)
    int32_t iReserved0;
    int32_t iIntraPeriod;      // pictures from one IDR to the next (x265 keyint); 0 or less: only on request
    int32_t bClosedGop;        // nonzero: closed GOPs, so every key picture is an IDR (x265 open-gop=0)
    int32_t iReserved1;
    int32_t iReserved2;
    uint32_t uiWppThreadNum;   // wavefront threads of the encoder's own pool (x265 wpp, pools);
                               // 0 or 1: one thread, no pool
    uint32_t uiReserved3;
    int32_t eRCMode;           // H265E_RC_MODE; the control record's fields take over
    int32_t iVbvBufSize;
    float fQpStep;
    int32_t iInitQp;
    int32_t iMinQp;
    int32_t iMaxQp;
    int32_t iFrameRateNum;
    int32_t iFrameRateDen;
    int32_t bInfoSei;          // nonzero: x265's informational SEI (2.4 KB) on the first picture
    int32_t iRdLevel;          // x265 rd, 1 to 6
    int32_t bPsyRd;            // nonzero: psycho-visual rate-distortion (costs sharpness of text)
    int32_t bRepeatHeaders;    // nonzero: VPS, SPS and PPS before every IDR (x265 repeat-headers)
    H265E_PFN_LOG pfLog;
    void* pvReserved;
    H265E_PFN_ALLOC pfAlloc;
    H265E_PFN_FREE pfFree;
    uint32_t uiReserved4;
};

struct H265E_CONTROL_PARAM {
    int32_t iPicWidth;       // coded size: even, at most the create record's; the stream carries
    int32_t iPicHeight;      // exactly this size (a conformance window crops x265's padding)
    int32_t iBitRate;        // kbit/s, for the CBR and ABR modes
    int32_t iMaxBitRate;     // kbit/s, VBV rate (x265 vbv-maxrate)
    int32_t eRCMode;         // H265E_RC_MODE
    int32_t iVbvBufSize;     // kbit (x265 vbv-bufsize); 0: no VBV
    float fQpStep;           // largest QP change from one picture to the next (x265 qpstep)
    int32_t iInitQp;         // QP of CQP, quality (CRF) of H265E_RC_QUALITY
    int32_t iMinQp;          // QP range; in H265E_RC_QUALITY the floor is at least iInitQp - 9, so
                             // that a nearly still screen does not refine itself to ever lower QPs
    int32_t iMaxQp;
    int32_t iFrameRateNum;   // frames per second, as a fraction
    int32_t iFrameRateDen;
    int32_t iReserved0;
    int32_t iReserved1;
    int32_t bDFDisable;      // nonzero: no deblocking
    int32_t iDFTcOffset;     // deblocking offsets, -6 to 6
    int32_t iDFBetaOffset;
    int32_t bSAOLuma;        // SAO on when either is set (x265 has one switch for both)
    int32_t bSAOChroma;
};

struct H265E_RECT {
    int32_t left;
    int32_t top;
    int32_t right;   // exclusive
    int32_t bottom;  // exclusive
};

constexpr int H265E_MAX_PLAYER_WINDOWS = 10;

struct H265E_INPUT {
    uint32_t uiType;             // 1: this picture becomes an IDR with its parameter sets
    int32_t eInputFormat;        // 1: planar 4:2:0, 8 bits (the only one)
    int32_t iReserved0;
    int32_t iReserved1;
    int32_t iStride[3];          // bytes per row of Y, U, V
    uint8_t* pucPlane[3];        // Y, U, V
    // Slot k names a video player when iPlayerWindowsIdx[k] >= 0 and its
    // rectangle is not empty; picture coordinates. The encoder spends fewer bits there.
    int32_t iPlayerWindowsIdx[H265E_MAX_PLAYER_WINDOWS];
    H265E_RECT stPlayerWindows[H265E_MAX_PLAYER_WINDOWS];
    H265E_RECT stforegroundWindow;
    int32_t IsForegroundWindowMoving;
};

struct H265E_OUTPUT {
    int32_t eFrameType;          // H265E_FRAME_TYPE
    int32_t iAvgQp;              // the picture's average QP, rounded
    uint32_t uiPoc;              // picture order count since the last IDR
    uint32_t auiReserved0[21];
    // The picture's access unit, Annex B: NAL units with start codes, back to
    // back. It stays valid until the next H265E_Process or H265E_Delete of the
    // same encoder. The address given on entry is not written to.
    uint8_t* pucStream;
    uint32_t uiStreamLen;
    uint32_t auiReserved1[610];
};

// Handle of one encoder; encoders share nothing.
typedef void* H265E_HANDLE;

// Fills the version record; H265E_OK.
int32_t H265E_GetVersion(H265E_VERSION* pVersion);
// A new encoder, or null (bad record, no memory; the reason goes to the log
// callback when there is one).
H265E_HANDLE H265E_Create(const H265E_CREATE_PARAM* pParam);
// With H265E_CTRL_SET_PARAM, pParam is an H265E_CONTROL_PARAM and pOut is
// unused: the encoder is opened with it (again), and its next picture is an
// IDR. H265E_OK or H265E_ERR_FAIL (then there is no open encoder).
int32_t H265E_Control(H265E_HANDLE hEncoder, int32_t iCode, void* pParam, void* pOut);
// Encodes one picture of the control record's size into one access unit, or
// reports it skipped (kind H265E_FRAME_SKIP, length 0) when it equals the
// previous picture and no IDR was asked for. H265E_OK or H265E_ERR_FAIL; after
// a failure the next picture is an IDR.
int32_t H265E_Process(H265E_HANDLE hEncoder, const H265E_INPUT* pInput, H265E_OUTPUT* pOutput);
void H265E_Delete(H265E_HANDLE hEncoder);

#if defined(_WIN32) && !defined(_WIN64) || defined(__i386__)
static_assert(sizeof(H265E_VERSION) == 80 && offsetof(H265E_VERSION, cReleaseTime) == 48 &&
                  offsetof(H265E_VERSION, uiCompileVersion) == 76,
              "version record");
static_assert(sizeof(H265E_CREATE_PARAM) == 108, "create record");
static_assert(offsetof(H265E_CREATE_PARAM, iPicWidth) == 4 && offsetof(H265E_CREATE_PARAM, iIntraPeriod) == 16 &&
                  offsetof(H265E_CREATE_PARAM, uiWppThreadNum) == 32 && offsetof(H265E_CREATE_PARAM, eRCMode) == 40 &&
                  offsetof(H265E_CREATE_PARAM, fQpStep) == 48 && offsetof(H265E_CREATE_PARAM, iFrameRateNum) == 64 &&
                  offsetof(H265E_CREATE_PARAM, iRdLevel) == 76 && offsetof(H265E_CREATE_PARAM, bRepeatHeaders) == 84 &&
                  offsetof(H265E_CREATE_PARAM, pfLog) == 88 && offsetof(H265E_CREATE_PARAM, pfAlloc) == 96 &&
                  offsetof(H265E_CREATE_PARAM, pfFree) == 100,
              "create record fields");
static_assert(sizeof(H265E_CONTROL_PARAM) == 76 && offsetof(H265E_CONTROL_PARAM, fQpStep) == 24 &&
                  offsetof(H265E_CONTROL_PARAM, iFrameRateDen) == 44 && offsetof(H265E_CONTROL_PARAM, bDFDisable) == 56 &&
                  offsetof(H265E_CONTROL_PARAM, bSAOLuma) == 68 && offsetof(H265E_CONTROL_PARAM, bSAOChroma) == 72,
              "control record");
static_assert(sizeof(H265E_INPUT) == 260 && offsetof(H265E_INPUT, iStride) == 16 &&
                  offsetof(H265E_INPUT, pucPlane) == 28 && offsetof(H265E_INPUT, iPlayerWindowsIdx) == 40 &&
                  offsetof(H265E_INPUT, stPlayerWindows) == 80 && offsetof(H265E_INPUT, stforegroundWindow) == 240 &&
                  offsetof(H265E_INPUT, IsForegroundWindowMoving) == 256,
              "input picture record");
static_assert(sizeof(H265E_OUTPUT) == 2544 && offsetof(H265E_OUTPUT, pucStream) == 96 &&
                  offsetof(H265E_OUTPUT, uiStreamLen) == 100,
              "output record");
#endif

#endif // ZEL_PLATFORM_H265E_H
