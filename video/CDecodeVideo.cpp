// CDecodeVideo: packet header, codec call, I420 to 32-bit pixels and the copy of the visible rows to the caller.
#include "video/CDecodeVideo.h"

#include "archive/mufarchive.h"
#include "base/screen_limits.h"
#include "base/trace.h"
#include "base/zel_mem.h"
#include "colour/zel_colorspace.h"
#include "video/video_packet.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Turns one video packet into 32-bit pixels in the caller's bitmap. InitDecode must come first: it
// fixes the geometry, allocates an I420 buffer and a bitmap buffer, and has the codec family
// create its instance. DecodeData then checks the packet header, lets the family's DecodeFrame
// fill the I420 buffer through CheckPlanes and CopyPlane, converts that with Yuv2Rgb and hands
// over the visible rows. Both buffers use sides rounded up to multiples of 4, while the caller's
// rows follow the real screen size, so the final copy depends on how the two layouts compare.
CDecodeVideo::CDecodeVideo()
    : m_dwScreenWidth(0), m_dwScreenHeight(0), m_dwWidth(0), m_dwHeight(0), m_dwBitCount(0), m_iLineOffset(0),
      m_pBufferBmp(nullptr), m_pBufferYuv(nullptr), m_dwDataSizeBmp(0), m_dwDataSizeYuv(0), m_bInit(0),
      m_bCodecCreated(false) {}

// The codec instance is not released here: the derived part is already destroyed at this point and
// UinitVideoDecoder is pure virtual in this class, so a family has to release its own instance in
// its own destructor.
CDecodeVideo::~CDecodeVideo() {
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_PROXY, "CDecodeVideo::~CDecodeVideo", "CDecodeVideo::~CDecodeVideo ");
    std::free(m_pBufferBmp);
    std::free(m_pBufferYuv);
    m_pBufferBmp = nullptr;
    m_pBufferYuv = nullptr;
    m_bInit = 0;
}

// Can be called again for a new screen. Parameters are checked before any member changes, then
// come the geometry, the two buffers and the codec, in that order. The two unnamed bitmap sizes
// are ignored; the layout follows from the screen size alone.
int32_t CDecodeVideo::InitDecode(uint32_t dwScreenWidth, uint32_t dwScreenHeight, uint32_t, uint32_t,
                                 uint32_t bitCount) {
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_CD, "CDecodeVideo::InitDecode", "CDedcodeVideo::InitDecode, init start.");
    // The conversion writes four bytes a pixel whatever the depth.
    if (bitCount != 32 || !ScreenFits(dwScreenWidth, dwScreenHeight)) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CDecodeVideo::InitDecode",
                 "CDedcodeVideo::InitDecode, unsupported screen width = ", dwScreenWidth, ", height = ", dwScreenHeight,
                 ", bitCount = ", bitCount);
        return CDC_ERR_PARAM;
    }
    m_dwScreenWidth = dwScreenWidth;
    m_dwScreenHeight = dwScreenHeight;
    // Rounding up to multiples of 4 makes both sides even, so the chroma planes are exact halves.
    // A 1366 x 768 screen gives m_dwWidth = 1369 & ~3 = 1368 and m_dwHeight = 768.
    m_dwWidth = (dwScreenWidth + 3) & ~3u;
    m_dwHeight = (dwScreenHeight + 3) & ~3u;
    m_dwBitCount = bitCount;
    // Bytes per row, aligned to 4: for a width of 1368, (43776 + 31) >> 3 = 5475, masked to 5472,
    // which is 1368 * 4. This and the two sizes below are 32-bit products, so a ScreenFits
    // override has to refuse screens for which they would wrap.
    m_iLineOffset = static_cast<int32_t>(((m_dwWidth * bitCount + 31) >> 3) & ~3u);
    const uint32_t sizeBmp = static_cast<uint32_t>(m_iLineOffset) * m_dwHeight;
    // I420 takes one byte per pixel for luma and a quarter of that for each chroma plane: 1368 x
    // 768 needs 1050624 * 3 / 2 = 1575936 bytes.
    const uint32_t sizeYuv = (m_dwHeight * m_dwWidth * 3) >> 1;
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecodeVideo::InitDecode", "CDedcodeVideo::InitDecode, dwScreenWidth = ",
             dwScreenWidth, "dwScreenHeight = ", dwScreenHeight, "m_dwWidth = ", m_dwWidth, "m_dwHeight = ", m_dwHeight,
             "m_dwBitCount = ", m_dwBitCount, "m_iLineOffset = ", m_iLineOffset, "dwBmpSize = ", sizeBmp);

    // A buffer of the right size is reused, for example when the width goes from 1366 to 1368,
    // since both round to 1368.
    if (m_pBufferBmp == nullptr || m_dwDataSizeBmp != sizeBmp) {
        std::free(m_pBufferBmp);
        // Pointer and size are cleared before the new allocation, so a failed malloc leaves a null
        // pointer and not a dangling one that the destructor would free again.
        m_pBufferBmp = nullptr;
        m_dwDataSizeBmp = 0;
        m_pBufferBmp = static_cast<uint8_t*>(std::malloc(sizeBmp));
        if (m_pBufferBmp == nullptr) {
            ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CDecodeVideo::InitDecode",
                     "CDedcodeVideo::InitDecode, m_pBufferBmp malloc failed.");
            return CDC_ERR_NO_MEMORY;
        }
        m_dwDataSizeBmp = sizeBmp;
    }
    // A reused buffer still holds the previous picture, so it is cleared too.
    zel::memset_s(m_pBufferBmp, m_dwDataSizeBmp, 0, m_dwDataSizeBmp);

    if (m_pBufferYuv == nullptr || m_dwDataSizeYuv != sizeYuv) {
        std::free(m_pBufferYuv);
        m_pBufferYuv = nullptr;
        // DecodeData tests m_pBufferYuv, so after a failed allocation below it refuses packets
        // with CDC_ERR_PARAM.
        m_dwDataSizeYuv = 0;
        m_pBufferYuv = static_cast<uint8_t*>(std::malloc(sizeYuv));
        if (m_pBufferYuv == nullptr) {
            ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CDecodeVideo::InitDecode",
                     "CDedcodeVideo::InitDecode, m_pBufferYuv malloc failed.");
            return CDC_ERR_NO_MEMORY;
        }
        m_dwDataSizeYuv = sizeYuv;
    }
    zel::memset_s(m_pBufferYuv, m_dwDataSizeYuv, 0, m_dwDataSizeYuv);

    // A new screen size gets a new codec instance: the old one goes first.
    if (m_bCodecCreated && UinitVideoDecoder() != 0) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CDecodeVideo::InitDecode", "CDecodeVideo::InitDecode, Init Video Decoder Error.");
        return CDC_ERR_CODEC_INIT;
    }
    // Set before the call, not after it: if InitVideoDecoder fails halfway, the next InitDecode
    // still runs UinitVideoDecoder on whatever was created. When that release fails, the flag
    // stays set and the release is tried again next time.
    m_bCodecCreated = true;
    if (InitVideoDecoder() != 0) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CDecodeVideo::InitDecode", "CDecodeVideo::InitDecode, Init Video Decoder Error.");
        return CDC_ERR_CODEC_INIT;
    }
    m_bInit = 1;
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_CD, "CDecodeVideo::InitDecode", "CDedcodeVideo::InitDecode, init end.");
    return CDC_OK;
}

int32_t CDecodeVideo::DecodeData(const uint8_t* pBuf, uint32_t dwLen, BmpData* pBmpData, uint8_t, uint32_t, uint32_t,
                                 uint32_t, uint32_t, uint32_t) {
    return (pBuf != nullptr && dwLen != 0 && pBmpData != nullptr && m_pBufferYuv != nullptr) ? CDC_OK : CDC_ERR_PARAM;
}

// Nothing is written to the caller's bitmap until the header has passed and DecodeFrame has
// succeeded. pBmpData->pData needs room for m_dwScreenHeight rows of the screen's own row size,
// because no capacity is read from pBmpData.
int32_t CDecodeVideo::DecodeData(const uint8_t* pBuf, uint32_t dwLen, BmpData* pBmpData) {
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecodeVideo::DecodeData", "CDecodeVideo::DecodeData, decode start. pBuf = ",
             static_cast<void*>(const_cast<uint8_t*>(pBuf)), ", dwLen = ", dwLen, ", pBmpData = ",
             static_cast<void*>(pBmpData));
    if (pBmpData == nullptr || pBuf == nullptr || dwLen == 0 || m_pBufferYuv == nullptr) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CDecodeVideo::DecodeData",
                 "CDecodeVideo::DecodeData, pBmpData or pBuf or dwLen or m_pBufferYuv is NULL ");
        return CDC_ERR_PARAM;
    }

    // The archive only reads the caller's bytes.
    CMufArchive ar(const_cast<uint8_t*>(pBuf), dwLen, kMufGrowBy);
    ar.m_nLength = dwLen;
    ar.m_bAttached = 1;
    ar.Seek(0, 0);
    uint8_t ucType = 0;
    uint32_t dwSize = 0;
    ar.Read(ucType);
    ar.Read(dwSize);
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecodeVideo::DecodeData", "CDecodeVideo::DecodeData, ucType = ", ucType,
             ", dwSize = ", dwSize);
    // Our encoders write the type byte and the bitstream's exact length; a
    // packet that says otherwise is damaged or not one of ours, and its bytes
    // never reach a decoder library.
    using zel::video::kVideoPacketHeader;
    // The length test comes first because dwLen - kVideoPacketHeader is unsigned and would wrap
    // for a shorter packet. A packet of kVideoPacketHeader + 100 bytes must carry dwSize = 100.
    if (dwLen < kVideoPacketHeader || ucType != zel::video::kVideoPacketType || dwSize != dwLen - kVideoPacketHeader) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CDecodeVideo::DecodeData",
                 "CDecodeVideo::DecodeData, packet header refused. ucType = ", ucType, ", dwSize = ", dwSize,
                 ", dwLen = ", dwLen);
        OnPacketLost();
        return CDC_ERR_CODEC_FRAME;
    }
    // The clamp keeps dwLen - pos from wrapping. A packet that is just a header with dwSize = 0
    // passes the check above, so DecodeFrame has to cope with an empty bitstream.
    const uint32_t pos = std::min(ar.GetCurrentPos(), dwLen);
    // OnPacketLost is not called on this path: the family sees the failure inside its own
    // DecodeFrame and has to note there that a picture was lost.
    if (DecodeFrame(pBuf + pos, dwLen - pos) != 0) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CDecodeVideo::DecodeData", "CDecodeVideo::DecodeData, Decode Frame Error!");
        return CDC_ERR_CODEC_FRAME;
    }
    if (m_pBufferBmp == nullptr) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CDecodeVideo::DecodeData", "CDecodeVideo::DecodeData, YUV to RGB Error!");
        return CDC_ERR_COLOR_CONVERT;
    }
    // Row size of the caller's bitmap, computed from the unrounded width: 1366 gives 5464 bytes
    // against 5472 internally. 1920 gives 7680 for both.
    const uint32_t realLineOffset = ((m_dwScreenWidth * m_dwBitCount + 31) >> 3) & ~3u;
    const uint32_t lineOffset = static_cast<uint32_t>(m_iLineOffset);
    uint8_t* pDst = pBmpData->pData;
    const uint8_t* pSrc = m_pBufferBmp;
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecodeVideo::DecodeData", "CDecodeVideo::DecodeData, m_pBufferBmp = ",
             static_cast<void*>(m_pBufferBmp), ", m_iLineOffset = ", m_iLineOffset, ", m_dwWidth = ", m_dwWidth,
             ", m_dwHeight = ", m_dwHeight, ", m_dwBitCount = ", m_dwBitCount, ", pSrc = ",
             static_cast<void*>(const_cast<uint8_t*>(pSrc)), ", pDst", static_cast<void*>(pDst),
             ", realLineOffset = ", realLineOffset);
    // A caller's bitmap laid out exactly as ours (a screen whose sides are
    // multiples of 4) receives the conversion itself: the same bytes, one
    // pass over the screen fewer.
    if (pDst != nullptr && realLineOffset == lineOffset && m_dwScreenHeight == m_dwHeight) {
        ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_CD, "CDecodeVideo::DecodeData",
                 "CDecodeVideo::DecodeData, realLineOffset == m_iLineOffset");
        // The result needs no check, since both pointers Yuv2Rgb tests were found non-null above.
        // m_pBufferBmp keeps its older content on this path.
        Yuv2Rgb(pDst);
        ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecodeVideo::DecodeData", "CDecodeVideo::DecodeData, Decode End");
        return CDC_OK;
    }
    Yuv2Rgb();
    if (pDst == nullptr) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CDecodeVideo::DecodeData", "CDecodeVideo::DecodeData, pDst is null.");
    } else if (realLineOffset == lineOffset) {
        ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_CD, "CDecodeVideo::DecodeData",
                 "CDecodeVideo::DecodeData, realLineOffset == m_iLineOffset");
        // Equal rows but a rounded height: at 1920 x 1078 the internal picture has 1080 rows, and
        // one block copy of 1078 rows leaves the last two behind.
        const size_t bytes = size_t{m_dwScreenHeight} * realLineOffset;
        zel::memcpy_s(pDst, bytes, pSrc, bytes);
    } else {
        // The caller's rows are narrower: the internal padding columns and the
        // padding rows below the screen stay behind.
        for (uint32_t row = 0; row < m_dwScreenHeight; ++row) {
            // Each pass copies one visible row, then the source advances by the padded row size
            // and the destination by the narrower one.
            zel::memcpy_s(pDst, realLineOffset, pSrc, realLineOffset);
            pSrc += lineOffset;
            pDst += realLineOffset;
        }
    }
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecodeVideo::DecodeData", "CDecodeVideo::DecodeData, Decode End");
    return CDC_OK;
}

int CDecodeVideo::IsInitialized() { return m_bInit; }

void CDecodeVideo::ExtControl(uint32_t, uint32_t) {}

bool CDecodeVideo::ScreenFits(uint32_t width, uint32_t height) const { return zel::ScreenFits(width, height); }

int CDecodeVideo::Yuv2Rgb() { return Yuv2Rgb(m_pBufferBmp); }

// pTarget must hold the full padded picture, m_iLineOffset * m_dwHeight bytes, not just the
// visible screen. That is why DecodeData passes the caller's bitmap directly when both layouts are
// equal and otherwise goes through m_pBufferBmp.
int CDecodeVideo::Yuv2Rgb(uint8_t* pTarget) {
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecodeVideo::Yuv2Rgb", "CDecodeVideo::Yuv2Rgb, Yuv2Rgb start.");
    if (m_pBufferYuv == nullptr || pTarget == nullptr) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CDecodeVideo::Yuv2Rgb", "CDecodeVideo::Yuv2Rgb m_pBufferYuv == NULL");
        return CDC_ERR_PARAM;
    }
    // The converter takes the height before the width.
    colorspace_convert_from_i420(m_pBufferYuv, pTarget, static_cast<int32_t>(m_dwHeight),
                                 static_cast<int32_t>(m_dwWidth));
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecodeVideo::Yuv2Rgb", "CDecodeVideo::Yuv2Rgb, Yuv2Rgb end.");
    return CDC_OK;
}

// ---- the plane copy ----

CDecodeVideo::PlaneCheck CDecodeVideo::CheckPlanes(const VideoPlanes& planes) const {
    // Negative sides are tested before zero ones, so a picture of -1 x 0 is refused and not
    // reported as empty.
    if (planes.iWidth < 0 || planes.iHeight < 0) return PlaneCheck::kRefused;
    if (planes.iWidth == 0 || planes.iHeight == 0) return PlaneCheck::kEmpty;
    for (int plane = 0; plane < 3; ++plane) {
        const int64_t width = plane == 0 ? planes.iWidth : planes.iWidth / 2;
        const int64_t height = plane == 0 ? planes.iHeight : planes.iHeight / 2;
        // A plane that is not there, or has no rows to copy, needs no stride.
        if (planes.pPlane[plane] == nullptr || width == 0 || height == 0) continue;
        // The width is above 0 here, so this also refuses zero and negative strides. A luma row of
        // 1366 with a stride of 1360 fails, because its rows would overlap.
        if (planes.iStride[plane] < width) return PlaneCheck::kRefused;
    }
    return PlaneCheck::kCopy;
}

void CDecodeVideo::CopyPlane(const VideoPlanes& planes, int plane) {
    if (m_pBufferYuv == nullptr || plane < 0 || plane > 2 || planes.pPlane[plane] == nullptr) return;
    // Checked again for each plane, so one bad stride stops the copy of the other planes as well,
    // even if the family did not call CheckPlanes.
    if (CheckPlanes(planes) != PlaneCheck::kCopy) return;
    const uint64_t lumaSize = uint64_t{m_dwWidth} * m_dwHeight;
    // The planes lie back to back. For 1368 x 768, U starts at 1050624 and V at 1050624 * 5 / 4 =
    // 1313280; V's 684 * 384 = 262656 bytes then end exactly at 1575936, the size allocated by
    // InitDecode.
    const uint64_t dstOffset = plane == 0 ? 0 : plane == 1 ? lumaSize : lumaSize * 5 / 4;
    const uint64_t dstStride = plane == 0 ? m_dwWidth : m_dwWidth / 2;
    const uint64_t dstRows = plane == 0 ? m_dwHeight : m_dwHeight / 2;
    const int64_t srcWidth = plane == 0 ? planes.iWidth : planes.iWidth / 2;
    const int64_t srcRows = plane == 0 ? planes.iHeight : planes.iHeight / 2;
    // The library's picture may differ from the work buffer in size. A decoded 1920 x 1088 picture
    // on a 1920 x 1080 screen loses its last 8 luma rows, while a smaller one leaves the remaining
    // columns and rows unchanged.
    const uint64_t cols = std::min<uint64_t>(static_cast<uint64_t>(srcWidth), dstStride);
    const uint64_t rows = std::min<uint64_t>(static_cast<uint64_t>(srcRows), dstRows);
    if (cols == 0 || rows == 0) return;
    // The cast cannot meet a negative value: with cols and rows above 0, CheckPlanes has compared
    // this plane's stride with its width.
    const uint64_t stride = static_cast<uint64_t>(planes.iStride[plane]);
    const uint8_t* src = planes.pPlane[plane];
    uint8_t* dst = m_pBufferYuv + dstOffset;
    for (uint64_t row = 0; row < rows; ++row) {
        std::memcpy(dst + row * dstStride, src + row * stride, static_cast<size_t>(cols));
    }
}
