// CDecode265Scc: one access unit per packet through the H.265 decoder library, and the copy of its planes into the I420 buffer.
#include "video/CDecode265Scc.h"

#include "base/screen_limits.h"
#include "base/trace.h"

#include <cstdlib>
#include <cstring>

namespace {

// The library's code for a creation without memory.
constexpr int32_t kCreateNoMemory = static_cast<int32_t>(0xF0402000u);
// A decoded picture that cannot be right (a row longer than its stride).
constexpr int kPictureRefused = -1;
// The library succeeded but delivered nothing usable.
constexpr int kNoPicture = 1;
// A packet the access-unit check refused: the library never saw it.
constexpr int kUnitRefused = -2;

} // namespace

// No library instance is created yet, because its size limits come from m_dwWidth and m_dwHeight,
// which are 0 until InitDecode sets them.
CDecode265Scc::CDecode265Scc() : m_hHandle(nullptr) {
    m_nType = CDC_VER_SCC;
}

// By the time the base destructor runs, this class's part is gone and a virtual call would no
// longer reach UinitVideoDecoder. The library instance is therefore deleted here.
CDecode265Scc::~CDecode265Scc() {
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_PROXY, "CDecode265Scc::~CDecode265Scc", "CDecode265Scc::~CDecode265Scc ");
    if (m_hHandle != nullptr && IKP265D_Delete(m_hHandle) == 0) m_hHandle = nullptr;
}

int CDecode265Scc::InitVideoDecoder() {
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_CD, "CDecode265Scc::InitVideoDecoder", "CDecode265Scc::InitVideoDecoder, init start.");
    IKP265D_VERSION version;
    std::memset(&version, 0, sizeof version);
    IKP265D_GetVersion(&version);
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode265Scc::InitVideoDecoder", "CDecode265Scc::IKP265D_GetVersion cVersionChar:",
             static_cast<void*>(version.cVersionChar));
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode265Scc::InitVideoDecoder", "CDecode265Scc::IKP265D_GetVersion cReleaseTime:",
             static_cast<void*>(version.cReleaseTime));
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode265Scc::InitVideoDecoder",
             "CDecode265Scc::IKP265D_GetVersion uiCompileVersion:", version.uiCompileVersion);

    IKP265D_CREATE_PARAM create;
    std::memset(&create, 0, sizeof create);
    create.uiChannelID = 0;
    create.iMaxWidth = static_cast<int32_t>(m_dwWidth);
    create.iMaxHeight = static_cast<int32_t>(m_dwHeight);
    create.iMaxRefNum = 1;
    create.iMaxVPSNum = 1;
    create.iMaxSPSNum = 1;
    create.iMaxPPSNum = 1;
    create.uiBitDepth = 8;
    create.eThreadType = 0;
    create.bLowDelay = 1;
    create.pfAlloc = &Alloc_FunH265;
    create.pfFree = &Free_FunH265;
    create.pfLog = &Log_FunH265;
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode265Scc::InitVideoDecoder", "CDecode265Scc::InitVideoDecoder, iMaxWidth = ",
             create.iMaxWidth, ", param.iMaxHeight = ", create.iMaxHeight, ", param.iMaxRefNum = ", create.iMaxRefNum,
             ", param.uiBitDepth = ", create.uiBitDepth, ", param.iMaxVPSNum = ", create.iMaxVPSNum,
             ", param.iMaxSPSNum = ", create.iMaxSPSNum, ", param.iMaxPPSNum = ", create.iMaxPPSNum,
             ", param.eThreadType = ", create.eThreadType);
    const int32_t ret = IKP265D_Create(&m_hHandle, &create);
    if (ret == kCreateNoMemory) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CDecode265Scc::InitVideoDecoder", "CH265Decoder::Init, malloc failed, ret = ",
                 ret);
    } else if (ret != 0) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CDecode265Scc::InitVideoDecoder",
                 "CH265Decoder::Init, IKP265D_Create failed, ret = ", ret);
    } else {
        ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_CD, "CDecode265Scc::InitVideoDecoder", "CH265Decoder::Init, successed. nWidth = ",
                 m_dwWidth, ", nHeight = ", m_dwHeight, ", m_hHandle  = ", m_hHandle);
    }
    // The encoder codes the even part of the screen, so every SPS must declare that.
    m_unitCheck.Reset(m_dwScreenWidth & ~1u, m_dwScreenHeight & ~1u);
    return ret;
}

// Without a handle this succeeds and does nothing, so it can follow a failed creation or be called
// twice. If the library refuses the deletion, the handle stays in place for another attempt.
int CDecode265Scc::UinitVideoDecoder() {
    if (m_hHandle != nullptr) {
        const int32_t ret = IKP265D_Delete(m_hHandle);
        if (ret != 0) return ret;
    }
    m_hHandle = nullptr;
    return 0;
}

bool CDecode265Scc::ScreenFits(uint32_t width, uint32_t height) const { return zel::H265ScreenFits(width, height); }

int CDecode265Scc::DecodeFrame(const uint8_t* pStream, uint32_t dwLen) {
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode265Scc::DecodeFrame", "CDecode265Scc::DecodeFrame, start. pStream:",
             static_cast<void*>(const_cast<uint8_t*>(pStream)), ",dwLen:", dwLen);
    const zel::hevc::UnitCheck::Verdict verdict = m_unitCheck.Check(pStream, dwLen);
    if (!verdict.accepted) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CDecode265Scc::DecodeFrame",
                 "CDecode265Scc::DecodeFrame, access unit refused: ", verdict.reason != nullptr ? verdict.reason : "");
        return kUnitRefused;
    }
    const int ret = DecodeCheckedUnit(pStream, dwLen);
    // The library's reference pictures are no longer the sender's: only a
    // key unit can put them right.
    if (ret != 0) m_unitCheck.RequireKey();
    return ret;
}

int CDecode265Scc::DecodeCheckedUnit(const uint8_t* pStream, uint32_t dwLen) {
    IKP265D_INARGS in;
    std::memset(&in, 0, sizeof in);
    in.pStream = pStream;
    in.uiStreamLen = dwLen;
    in.bEndOfAU = 1;
    IKP265D_OUTARGS out;
    std::memset(&out, 0, sizeof out);
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode265Scc::DecodeFrame", "CDecode265Scc::DecodeFrame, IKP265D_DecodeAU Start.");
    const int32_t ret = IKP265D_DecodeAU(m_hHandle, &in, &out);
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode265Scc::DecodeFrame", "CDecode265Scc::DecodeFrame, IKP265D_DecodeAU End.");
    if (ret != 0) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CDecode265Scc::DecodeFrame",
                 "CDecode265Scc::DecodeFrame, IKP265D_DecodeFrame Failed, eRet:", ret);
        return ret;
    }
    if (out.uiDecWidth == 0 || out.uiDecHeight == 0 || m_pBufferBmp == nullptr || out.pucOutYUV[0] == nullptr ||
        out.pucOutYUV[1] == nullptr || out.pucOutYUV[2] == nullptr) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CDecode265Scc::DecodeFrame", "CDecode265Scc::DecodeFrame, ",
                 ", uiDecWidth  = ", out.uiDecWidth, ", uiDecHeight  = ", out.uiDecHeight, ", uiYStride  = ",
                 out.uiYStride, ", uiUVStride  = ", out.uiUVStride, ",outArgs.pucOutYUV[0]:",
                 static_cast<void*>(const_cast<uint8_t*>(out.pucOutYUV[0])), ",outArgs.pucOutYUV[1]:",
                 static_cast<void*>(const_cast<uint8_t*>(out.pucOutYUV[1])), ",outArgs.pucOutYUV[2]:",
                 static_cast<void*>(const_cast<uint8_t*>(out.pucOutYUV[2])), ",outArgs.uiYStride:", out.uiYStride,
                 ",outArgs.uiUVStride:", out.uiUVStride);
        return kNoPicture;
    }
    // Chroma rows are uiUVStride apart: the library's chroma stride is not
    // always half its luma stride (1360 and 688 at 1352 wide). A library that
    // leaves it 0 gets half the luma stride.
    const int64_t chromaStride = out.uiUVStride != 0 ? int64_t{out.uiUVStride} : int64_t{out.uiYStride} / 2;
    const VideoPlanes planes{{out.pucOutYUV[0], out.pucOutYUV[1], out.pucOutYUV[2]},
                             int64_t{out.uiDecWidth},
                             int64_t{out.uiDecHeight},
                             {int64_t{out.uiYStride}, chromaStride, chromaStride}};
    if (CheckPlanes(planes) != PlaneCheck::kCopy) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CDecode265Scc::DecodeFrame",
                 "CDecode265Scc::DecodeFrame, picture refused. uiDecWidth = ", out.uiDecWidth, ", uiDecHeight = ",
                 out.uiDecHeight, ", uiYStride = ", out.uiYStride, ", uiUVStride = ", out.uiUVStride);
        return kPictureRefused;
    }
    // Only what lies inside the work buffer is copied; rows and columns it
    // does not reach keep what they held.
    CopyPlane(planes, 0);
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode265Scc::DecodeFrame", "CDecode265Scc::DecodeFrame, MEMCPY LUMA SUCCESS");
    CopyPlane(planes, 1);
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode265Scc::DecodeFrame", "CDecode265Scc::DecodeFrame, MEMCPY Cr SUCCESS");
    CopyPlane(planes, 2);
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode265Scc::DecodeFrame", "CDecode265Scc::DecodeFrame, MEMCPY Cb SUCCESS");
    return 0;
}

void* Alloc_FunH265(uint32_t uiChannelID, uint32_t uiSize) {
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode265Scc::Alloc_FunH265", "CH265Decoder::Alloc_FunH265 uiChannelID = ",
             uiChannelID, ", uiSize= ", uiSize);
    // The result of malloc(0) varies between C libraries; a zero request gets null on each of
    // them.
    if (uiSize == 0) return nullptr;
    void* p = std::malloc(uiSize);
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode265Scc::Alloc_FunH265", "CDecoder265scc::Alloc_FunH265 uiChannelID = ",
             uiChannelID, ", pData= ", p);
    return p;
}

void Free_FunH265(uint32_t uiChannelID, void* pMem) {
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode265Scc::Free_FunH265", "CDecoder265scc::Free_FunH265 uiChannelID = ",
             uiChannelID, ", pMem= ", pMem);
    if (pMem != nullptr) std::free(pMem);
}

// The variable arguments are never read: the trace receives the address of the format string, not
// the finished message. The library's level is ignored too, and each call is traced at debug
// level.
void Log_FunH265(uint32_t uiChannelID, uint32_t, const char* pszMsg, ...) {
    if (pszMsg == nullptr) return;
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode265Scc::Log_FunH265", "CDecoder265scc::Log_FunH265 uiChannelID = ",
             uiChannelID, ", pszMsg= ", static_cast<void*>(const_cast<char*>(pszMsg)));
}
