// CEncode265Scc: creates and drives the H.265 screen-content encoder library, telling it where a video player lies.
#include "video/CEncode265Scc.h"

#include "base/screen_limits.h"
#include "base/trace.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Below each block: the size, then the heap block's address, a pointer-sized
// word each, so that 64-bit addresses fit and the sum cannot wrap.
constexpr size_t kHeaderWords = 2;
// Must stay a power of two, since Fun_AllocScc rounds with the mask kAlignment - 1.
constexpr size_t kAlignment = 16;
// Room for the two header words plus the furthest that rounding can move the block: 2 * 8 + 15 =
// 31 bytes with 64-bit pointers, 2 * 4 + 15 = 23 with 32-bit ones.
constexpr size_t kAllocExtra = kHeaderWords * sizeof(uintptr_t) + kAlignment - 1;

// The record fields of the library's documented inputs, as this encoder sets them.
constexpr int32_t kIntraPeriod = 10000;
constexpr uint32_t kWppThreads = 2;

// The rate control that the create and the control record both carry: the
// encoder is made with it and set to it again, so the two must agree.
template <class Record>
void SetRateControl(Record* r) {
    // Works for both record types because they name these fields alike. The initial value 29 has
    // to lie between the minimum 12 and the maximum 34, and the frame rate is the fraction 30 / 1.
    r->eRCMode = H265E_RC_QUALITY;
    r->iVbvBufSize = 8000;
    r->fQpStep = 3.0f;
    r->iInitQp = 29;
    r->iMinQp = 12;
    r->iMaxQp = 34;
    r->iFrameRateNum = 30;
    r->iFrameRateDen = 1;
}

} // namespace

CEncode265Scc::CEncode265Scc() : m_hEncoder(nullptr) {
    m_nType = CDC_VER_SCC;
}

CEncode265Scc::~CEncode265Scc() {
    // An encoder that never got a library handle has nothing to delete (and no
    // failure to report).
    if (m_hEncoder != nullptr) UinitVideoEncoder();
    // The base destructor frees the stream buffer too; StreamFree clears the pointer, so the
    // second call has no effect.
    StreamFree();
}

// Fills both records from zeroed memory, so the callbacks are null until InitVideoEncoder sets
// them. The two records carry different sizes: the create record a rounded one, the control record
// the size as given.
void CEncode265Scc::Records(uint32_t width, uint32_t height, H265E_CREATE_PARAM* create, H265E_CONTROL_PARAM* control) {
    std::memset(create, 0, sizeof *create);
    // Rounds up to a multiple of 4: 1366 becomes 1369 & ~3 = 1368, while 1368 stays 1368.
    // InitCodec has already made both sides even, so for this encoder the rounding adds 0 or 2.
    create->iPicWidth = static_cast<int32_t>((width + 3) & ~3u);
    create->iPicHeight = static_cast<int32_t>((height + 3) & ~3u);
    create->iIntraPeriod = kIntraPeriod;
    create->bClosedGop = 1;
    create->uiWppThreadNum = kWppThreads;
    SetRateControl(create);
    create->iRdLevel = 3;
    create->bRepeatHeaders = 1;

    std::memset(control, 0, sizeof *control);
    control->iPicWidth = static_cast<int32_t>(width);
    control->iPicHeight = static_cast<int32_t>(height);
    control->iBitRate = 4000;
    control->iMaxBitRate = 20000;
    SetRateControl(control);
    // The memset has already made these three fields 0; the assignments only spell the values out.
    control->bDFDisable = 0;
    control->bSAOLuma = 0;
    control->bSAOChroma = 0;
}

// Asks for the version, creates the encoder, sets the control record and then allocates the stream
// buffer. A null handle ends it at once with -1. Later failures also give -1 but keep the handle,
// which the next InitCodec or the destructor releases.
int CEncode265Scc::InitVideoEncoder() {
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_CD, "CEncode265Scc::InitVideoEncoder", "CEncode265Scc::InitVideoEncoder, init start.");
    H265E_VERSION version;
    std::memset(&version, 0, sizeof version);
    const int32_t versionRet = H265E_GetVersion(&version);
    // Both texts are traced as C strings, so a terminator is forced in case the library filled an
    // array to its last byte. If the version call fails, its result is only traced and start-up
    // continues.
    version.cVersionChar[sizeof version.cVersionChar - 1] = '\0';
    version.cReleaseTime[sizeof version.cReleaseTime - 1] = '\0';
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncode265Scc::InitVideoEncoder",
             "CEncode265Scc::InitVideoEncoder, H265E_GetVersion ret = ", versionRet);
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncode265Scc::InitVideoEncoder",
             "CEncode265Scc::InitVideoEncoder, H265E_GetVersion cVersionChar = ",
             static_cast<const char*>(version.cVersionChar), ", cReleaseTime = ",
             static_cast<const char*>(version.cReleaseTime), ", uiCompileVersion = ", version.uiCompileVersion);

    H265E_CREATE_PARAM create;
    H265E_CONTROL_PARAM control;
    Records(m_Width, m_Height, &create, &control);
    // The callbacks must be in the record before H265E_Create, which receives them with it.
    // Allocation and release belong together: Fun_FreeScc can only release blocks laid out by
    // Fun_AllocScc.
    create.pfLog = &Fun_LogScc;
    create.pfAlloc = &Fun_AllocScc;
    create.pfFree = &Fun_FreeScc;
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncode265Scc::InitVideoEncoder",
             "CEncode265Scc::InitVideoEncoder, create parameters: m_Width = ", m_Width, ", m_Height = ", m_Height,
             ", iIntraPeriod = ", create.iIntraPeriod, ", uiWppThreadNum = ", create.uiWppThreadNum, ", eRCMode = ",
             create.eRCMode, ", iVbvBufSize = ", create.iVbvBufSize);
    m_hEncoder = H265E_Create(&create);
    if (m_hEncoder == nullptr) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncode265Scc::InitVideoEncoder",
                 "CEncode265Scc::InitVideoEncoder, H265E_Create failed, nRet = ", 0);
        return -1;
    }

    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncode265Scc::InitVideoEncoder",
             "CEncode265Scc::InitVideoEncoder, control parameters: m_Width = ", m_Width, ", m_Height = ", m_Height,
             ", bSAOChroma = ", control.bSAOChroma, ", bSAOLuma = ", control.bSAOLuma, ", bDFDisable = ",
             control.bDFDisable);
    int result = 0;
    // Only -1 counts as a failure here; any other value is accepted.
    if (H265E_Control(m_hEncoder, H265E_CTRL_SET_PARAM, &control, nullptr) == -1) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncode265Scc::InitVideoEncoder",
                 "CEncode265Scc::InitVideoEncoder, H265E init failed, error code = ", -1);
        result = -1;
    }
    // Tried even after a refused control record, so one start can log both failures.
    if (!StreamAlloc()) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncode265Scc::InitVideoEncoder",
                 "CEncode265Scc::InitVideoEncoder, stream buffer allocation failed.");
        result = -1;
    }
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_CD, "CEncode265Scc::InitVideoEncoder", "CEncode265Scc::InitVideoEncoder, init end.");
    return result;
}

// Returns 3 and logs an error when there is no handle, for example when InitCodec runs again after
// a failed create. InitCodec does not look at the result.
int CEncode265Scc::UinitVideoEncoder() {
    if (m_hEncoder == nullptr) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncode265Scc::UinitVideoEncoder",
                 "CEncode265Scc::UinitVideoEncoder, H265E delete failed");
        return 3;
    }
    H265E_Delete(m_hEncoder);
    // Cleared so that the destructor, which tests the handle, does not delete the encoder a second
    // time.
    m_hEncoder = nullptr;
    return 0;
}

bool CEncode265Scc::ScreenFits(uint32_t width, uint32_t height) const { return zel::H265ScreenFits(width, height); }

// Describes the picture and the windows on the screen to the library, runs it, and brings the
// result into the stream buffer. The outputs are written only on success; EncodeData passes them
// in as null and 0, so the other paths leave it with no stream.
int CEncode265Scc::EncodeFrame(uint8_t** ppStream, uint32_t* pStreamSize, int keyFrame) {
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncode265Scc::EncodeFrame", "CEncode265Scc::EncodeFrame, start.");
    H265E_INPUT input;
    std::memset(&input, 0, sizeof input);
    // Any non-zero request becomes exactly 1.
    input.uiType = keyFrame ? 1u : 0u;
    input.eInputFormat = 1;
    input.iReserved0 = 0;
    input.iReserved1 = 2;
    input.iStride[0] = static_cast<int32_t>(m_Width);
    // The width is even, so half of it is exact: luma rows of 1366 bytes go with chroma rows of
    // 683.
    input.iStride[1] = static_cast<int32_t>(m_Width / 2);
    input.iStride[2] = static_cast<int32_t>(m_Width / 2);
    const size_t lumaSize = size_t{m_Width} * m_Height;
    input.pucPlane[0] = m_pBufferYuv;
    input.pucPlane[1] = m_pBufferYuv + lumaSize;
    input.pucPlane[2] = m_pBufferYuv + lumaSize * 5 / 4;
    input.iPlayerWindowsIdx[0] = -1;
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncode265Scc::EncodeFrame", "CEncode265Scc::EncodeFrame, m_Width = ", m_Width,
             ", m_Height = ", m_Height, ", uiType = ", input.uiType, ", m_pBufferYuv = ",
             static_cast<void*>(m_pBufferYuv));

    // Asked anew for every picture, since windows can move or close between two of them. The index
    // in the answer replaces the -1 set above.
    const zel::video::PlayerInspection window = m_inspector.Inspect(m_Width, m_Height);
    input.iPlayerWindowsIdx[0] = window.iPlayerWindowsIdx;
    input.stPlayerWindows[0] = {window.player.left, window.player.top, window.player.right, window.player.bottom};
    input.stforegroundWindow = {window.foreground.left, window.foreground.top, window.foreground.right,
                                window.foreground.bottom};
    input.IsForegroundWindowMoving = window.IsForegroundWindowMoving;

    H265E_OUTPUT output;
    std::memset(&output, 0, sizeof output);
    // The library is given this object's buffer, but afterwards the address is read back from the
    // record. StreamAssign therefore handles both a stream already in place and one that lies
    // elsewhere.
    output.pucStream = StreamData();
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncode265Scc::EncodeFrame", "CEncode265Scc::EncodeFrame, H265E_Process Start.");
    const int32_t ret = H265E_Process(m_hEncoder, &input, &output);
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncode265Scc::EncodeFrame", "CEncode265Scc::EncodeFrame, H265E_Process End.");

    // All three conditions must hold for a skipped picture. CDC_ERR_NO_CHANGE makes EncodeData
    // report a size of 0 without asking for a key frame.
    if (ret == 0 && output.uiStreamLen == 0 && output.eFrameType == H265E_FRAME_SKIP) {
        ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncode265Scc::EncodeFrame", "CEncode265Scc::Encode, skip frame.");
        return CDC_ERR_NO_CHANGE;
    }
    int result = ret;
    if (ret == 0) {
        // Copied into this object's buffer, which grows to the picture: never
        // past its end, and never a picture cut short.
        if (!StreamAssign(output.pucStream, output.uiStreamLen)) {
            ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncode265Scc::EncodeFrame",
                     "CEncode265Scc::EncodeFrame, stream of ", output.uiStreamLen, " bytes at ",
                     static_cast<void*>(output.pucStream), " cannot be kept, stream buffer of ", StreamCapacity());
            // EncodeData treats -1 as a codec failure and asks for a key frame next time.
            result = -1;
        } else {
            *ppStream = StreamData();
            *pStreamSize = StreamFill();
            ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncode265Scc::EncodeFrame",
                     "CEncode265Scc::EncodeFrame, IKP265E_Encode success, total size:", *pStreamSize);
        }
    } else {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncode265Scc::EncodeFrame",
                 "CEncode265Scc::Encode, ERROR: KP266 Encoder error. Error Code = ", ret);
        // A failed picture is a failure, whatever the library's code: no
        // empty packet goes out, and the next picture is a key frame.
        result = -1;
    }
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncode265Scc::EncodeFrame", "CEncode265Scc::EncodeFrame, end.");
    return result;
}

// Takes a larger heap block, rounds up to a 16-byte boundary and keeps two words below the address
// it returns. A size of 0 still gives a block that is not null. On failure the result is null and
// the size is logged.
void* Fun_AllocScc(uint32_t uiSize) {
    void* block = nullptr;
    // The test matters where size_t has 32 bits: a size close to 4 GiB plus the extra bytes would
    // wrap round to a tiny allocation.
    if (uint64_t{uiSize} <= uint64_t{SIZE_MAX} - kAllocExtra) block = std::malloc(size_t{uiSize} + kAllocExtra);
    if (block == nullptr) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncode265Scc::Fun_AllocScc", "CEncode265Scc::Malloc failed, size = ", uiSize);
        return nullptr;
    }
    const uintptr_t base = reinterpret_cast<uintptr_t>(block);
    // With 64-bit pointers, a heap block at 0x1008 gives 0x1008 + 31 = 0x1027, rounded down to
    // 0x1020. The header words then lie at 0x1018 and 0x1010, both still inside the heap block.
    const uintptr_t aligned = (base + kAllocExtra) & ~uintptr_t{kAlignment - 1};
    auto* header = reinterpret_cast<uintptr_t*>(aligned);
    // Fun_FreeScc reads this word to find the address that malloc returned; the returned address
    // itself must not go to free.
    header[-1] = base;
    header[-2] = uiSize;
    return reinterpret_cast<void*>(aligned);
}

// Accepts null or an address from Fun_AllocScc. For any other pointer the word below it would not
// be a heap address.
void Fun_FreeScc(void* pMem) {
    if (pMem == nullptr) return;
    std::free(reinterpret_cast<void*>(static_cast<uintptr_t*>(pMem)[-1]));
}

void Fun_LogScc(uint32_t uChannelID, int32_t iLevel, const char* pszFormat, va_list args) {
    // Together with the next test, this lets only level 1 through.
    if (pszFormat == nullptr || iLevel > 1) return;
    // Formatted only for a line that will be written.
    if (iLevel != 1 || mc_trace_level() < ZC_LEVEL_ERROR) return;
    char text[512];
    // A message longer than 511 characters is cut and still terminated, so only a negative result
    // needs handling.
    const int n = std::vsnprintf(text, sizeof text, pszFormat, args);
    // After a formatting error the array's contents cannot be relied on, so an empty text is
    // logged.
    if (n < 0) text[0] = '\0';
    ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncode265Scc::Fun_LogScc", "CEncode265Scc::Fun_LogScc uChannelID: ", uChannelID,
             ", pszMsg: ", static_cast<const char*>(text));
}
