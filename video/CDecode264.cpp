// CDecode264: the three-call decode loop over the H.264 decoder library, and the copy of its planes into the I420 buffer.
#include "video/CDecode264.h"

#include "base/screen_limits.h"
#include "base/trace.h"
#include "video/CEncode264.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kNoPicture = IKP264D_NO_PICTURE;
constexpr int kDecodeCalls = 3;
// A picture whose description cannot be right (a row longer than its stride).
constexpr int kPictureRefused = -1;
// A packet the access-unit check refused: the library never saw it.
constexpr int kUnitRefused = -2;

// Serves the traces in DecodeFrame, which name fixed offsets up to 34: for a 10-byte packet,
// offsets 24 to 34 yield 0 instead of a read past the end.
unsigned int ByteAt(const uint8_t* p, uint32_t n, uint32_t i) { return i < n ? p[i] : 0u; }

} // namespace

CDecode264::CDecode264() : m_hHandle(nullptr) {
    m_nType = CDC_VER_H264;
}

CDecode264::~CDecode264() {
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_PROXY, "CDecode264::~CDecode264", "CDecode264::~CDecode264 ");
    if (m_hHandle != nullptr && IKP264D_Delete(m_hHandle) == 0) m_hHandle = nullptr;
}

int CDecode264::InitVideoDecoder() {
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_CD, "CDecode264::InitVideoDecoder", "CDecode264::InitVideoDecoder, init start.");
    IKP264D_CreateParam create{};
    create.uiChannelID = 0;
    // Errors, warnings, info and debug lines of the library reach the log
    // callback, which traces them only when the trace level admits them.
    create.uiLogMask = IKP264D_LOG_ERROR | IKP264D_LOG_WARNING | IKP264D_LOG_INFO | IKP264D_LOG_DEBUG;
    create.pfMalloc = &FunMallocDec264;
    create.pfFree = &FunFreeDec264;
    create.pfLog = &FunLogDec264;
    const int32_t ret = IKP264D_Create(&m_hHandle, &create);
    if (ret != 0) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CDecode264::InitVideoDecoder",
                 "CDecode264::InitVideoDecoder,IKP264D_Create failed,nRet = ", ret);
    }
    // The encoder codes the even part of the screen, so every SPS must declare that.
    m_unitCheck.Reset(m_dwScreenWidth & ~1u, m_dwScreenHeight & ~1u);
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_CD, "CDecode264::InitVideoDecoder", "CDecode264::InitVideoDecoder, init end.");
    return ret;
}

int CDecode264::UinitVideoDecoder() {
    if (m_hHandle != nullptr) {
        const int32_t ret = IKP264D_Delete(m_hHandle);
        // The handle is kept when deletion fails, so InitDecode stops here instead of creating a
        // second instance over it.
        if (ret != 0) return ret;
    }
    m_hHandle = nullptr;
    return 0;
}

bool CDecode264::ScreenFits(uint32_t width, uint32_t height) const { return zel::H264ScreenFits(width, height); }

bool CDecode264::IsKeyPacket(const uint8_t* pStream, uint32_t dwLen) {
    // The length is checked before either byte is read: pair(3, 0x67) needs at least 5 bytes,
    // pair(33, 0x45) at least 35.
    auto pair = [&](uint32_t at, uint8_t b) { return at + 1 < dwLen && pStream[at] == 0x01 && pStream[at + 1] == b; };
    // One match is enough. The null test comes first because the lambda reads through pStream.
    return pStream != nullptr && (pair(3, 0x67) || pair(24, 0x68) || pair(33, 0x45));
}

int CDecode264::DecodeFrame(const uint8_t* pStream, uint32_t dwLen) {
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode264::DecodeFrame", "CDecode264::DecodeFrame, start.");
    const zel::avc::UnitCheck::Verdict verdict = m_unitCheck.Check(pStream, dwLen);
    if (!verdict.accepted) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CDecode264::DecodeFrame", "CDecode264::DecodeFrame, access unit refused: ",
                 verdict.reason != nullptr ? verdict.reason : "");
        return kUnitRefused;
    }
    const int ret = DecodeCheckedUnit(pStream, dwLen);
    // The library's reference pictures are no longer the sender's: only a
    // key unit can put them right.
    if (ret != 0) m_unitCheck.RequireKey();
    return ret;
}

int CDecode264::DecodeCheckedUnit(const uint8_t* pStream, uint32_t dwLen) {
    const bool key = IsKeyPacket(pStream, dwLen);
    if (key) {
        ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode264::DecodeFrame",
                 "CDecode264::DecodeFrame, SPS or PPS or I frame. pStream[3](0x01) = ", ByteAt(pStream, dwLen, 3),
                 ", pStream[4](0x67)", ByteAt(pStream, dwLen, 4), ", pStream[24](0x01) = ", ByteAt(pStream, dwLen, 24),
                 ", pStream[25](0x68) = ", ByteAt(pStream, dwLen, 25), ", pStream[33](0x01) = ",
                 ByteAt(pStream, dwLen, 33), ", pStream[34](0x45) = ", ByteAt(pStream, dwLen, 34));
    } else {
        ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode264::DecodeFrame",
                 "CDecode264::DecodeFrame, P frame. pStream[3](0x01) = ", ByteAt(pStream, dwLen, 3),
                 ", pStream[4](0x41)", ByteAt(pStream, dwLen, 4));
    }
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode264::DecodeFrame", "CDecode264::DecodeFrame, pStream = ",
             static_cast<void*>(const_cast<uint8_t*>(pStream)), " dwLen = ", dwLen);

    IKP264D_InArgs in{pStream, dwLen, key ? 0 : 1};
    IKP264D_OutArgs out;
    std::memset(&out, 0, sizeof out);
    int32_t ret = 0;
    for (int call = 0; call < kDecodeCalls; ++call) {
        ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode264::DecodeFrame", "CDecode264::DecodeFrame, IKP264D_Decode Start.");
        ret = IKP264D_Decode(m_hHandle, &in, &out);
        ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode264::DecodeFrame", "CDecode264::DecodeFrame, IKP264D_Decode End.");
        if (ret != 0 && ret != kNoPicture) {
            ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CDecode264::DecodeFrame",
                     "CDecode264::DecodeFrame,IKP264D_Decode failed,nRet:", ret);
            return ret;
        }
        // Never past what is left, whatever the library claims.
        const uint32_t used = out.DecodeBytes <= 0 ? 0u
                              : static_cast<uint32_t>(out.DecodeBytes) > in.uiStreamLen
                                  ? in.uiStreamLen
                                  : static_cast<uint32_t>(out.DecodeBytes);
        if (in.pStream != nullptr) in.pStream += used;
        in.uiStreamLen -= used;
        ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode264::DecodeFrame", "CDecode264::DecodeFrame, outArgs.DecodeBytes = ",
                 out.DecodeBytes, " outArgs.DecodeBytes = ", out.DecodeBytes);
        if (out.bFrame == 1) break;
        if (call == kDecodeCalls - 2) in.iFlag = 1;
    }

    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode264::DecodeFrame", "CDecode264::DecodeFrame, outArgs.Height = ",
             out.Height, " m_dwWidth = ", m_dwWidth, " outArgs.Width = ", out.Width, " outArgs.Stride = ", out.Stride);
    // Chroma rows are half a luma row apart unless the library says otherwise.
    const int64_t chromaStride = out.StrideUV > 0 ? out.StrideUV : out.Stride / 2;
    const VideoPlanes planes{{out.pPlane[0], out.pPlane[1], out.pPlane[2]},
                             out.Width,
                             out.Height,
                             {out.Stride, chromaStride, chromaStride}};
    switch (CheckPlanes(planes)) {
    case PlaneCheck::kRefused:
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CDecode264::DecodeFrame", "CDecode264::DecodeFrame, picture refused. Width = ",
                 out.Width, ", Height = ", out.Height, ", Stride = ", out.Stride, ", StrideUV = ", out.StrideUV);
        return kPictureRefused;
    case PlaneCheck::kEmpty:
        break;  // the I420 buffer keeps the previous picture
    case PlaneCheck::kCopy:
        CopyPlane(planes, 0);
        ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode264::DecodeFrame", "CDecode264::DecodeFrame, MEMCPY LUMA SUCCESS");
        CopyPlane(planes, 1);
        ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode264::DecodeFrame", "CDecode264::DecodeFrame, MEMCPY Cr SUCCESS");
        CopyPlane(planes, 2);
        ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode264::DecodeFrame", "CDecode264::DecodeFrame, MEMCPY Cb SUCCESS");
        break;
    }
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode264::DecodeFrame", "CDecode264::DecodeFrame, end.");
    return ret;
}

void FunLogDec264(uint64_t uiChannelID, int32_t iLevel, const char* pszFormat, ...) {
    if (pszFormat == nullptr) return;
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_CD, "CDecode264::FunLogDec264", "Log_FunH264 uiChannelID = ",
             static_cast<unsigned long long>(uiChannelID), ", pszMsg= ", static_cast<void*>(const_cast<char*>(pszFormat)));
    // Levels 0 to 3 pass unchanged; anything else, such as 7 or -1, is traced as information.
    const int level = iLevel >= 0 && iLevel <= 3 ? iLevel : ZC_LEVEL_INFO;
    // Formatted only for a line that will be written.
    if (mc_trace_level() < level) return;
    char text[1024];
    va_list args;
    va_start(args, pszFormat);
    // A 1500-character message returns 1500 but stores 1023 characters and the terminator, so only
    // a negative result needs handling.
    const int n = std::vsnprintf(text, sizeof text, pszFormat, args);
    va_end(args);
    if (n < 0) text[0] = '\0';
    text[sizeof text - 1] = '\0';
    ZC_TRACE(level, ZC_TAG_CD, "CDecode264::FunLogDec264", "[h264_log]", static_cast<const char*>(text));
}
