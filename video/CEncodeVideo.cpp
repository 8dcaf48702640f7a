// CEncodeVideo: bitmap to I420, the codec call, the video packet, and each encoder's own stream buffer.
#include "video/CEncodeVideo.h"

#include "archive/mufarchive.h"
#include "base/screen_limits.h"
#include "base/trace.h"
#include "base/zel_mem.h"
#include "colour/zel_colorspace.h"
#include "video/video_packet.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using zel::video::kVideoPacketHeader;
using zel::video::kVideoPacketType;

// With null buffers and a size of 0, EncodeData refuses to work until InitCodec has succeeded in
// allocating.
CEncodeVideo::CEncodeVideo()
    : m_Width(0), m_Height(0), m_BitCount(0), m_LineOffsetBmp(0), m_LineOffsetYuv(0), m_pBufferBmp(nullptr),
      m_pBufferYuv(nullptr), m_dwDataSizeBmp(0), m_dwDataSizeYuv(0), m_pStream(nullptr), m_dwStreamSize(0),
      m_dwFrameSize(0), m_bKeyPending(false), m_bCodecCreated(false) {}

// The derived part is already destroyed here, so the codec must have been released in the derived
// destructor.
CEncodeVideo::~CEncodeVideo() {
    StreamFree();
    FreeBuffers();
}

// The recorded sizes are left alone, which is why InitCodec tests the pointers as well before it
// reuses the buffers.
void CEncodeVideo::FreeBuffers() {
    std::free(m_pBufferBmp);
    std::free(m_pBufferYuv);
    m_pBufferBmp = nullptr;
    m_pBufferYuv = nullptr;
}

int32_t CEncodeVideo::InitCodec(uint32_t width, uint32_t height, uint32_t bitCount) {
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_CD, "CEncodeVideo::InitCodec", "CEncodeVideo::InitCodec, init start.");
    // The conversion reads four bytes a pixel whatever the depth.
    if (bitCount != 32 || !ScreenFits(width, height)) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncodeVideo::InitCodec",
                 "CEncodeVideo::InitCodec, unsupported screen width = ", width, ", height = ", height,
                 ", bitCount = ", bitCount);
        return CDC_ERR_PARAM;
    }
    m_Width = width & ~1u;
    m_Height = height & ~1u;
    m_BitCount = bitCount;
    m_LineOffsetYuv = m_Width;
    m_LineOffsetBmp = ((m_Width * bitCount + 31) >> 3) & ~3u;
    const uint32_t sizeBmp = m_LineOffsetBmp * m_Height;
    const uint32_t sizeYuv = (m_Width * m_Height * 3) >> 1;
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_CD, "CEncodeVideo::InitCodec", "CEncodeVideo::InitCodec, m_Width = ", m_Width,
             "m_Height = ", m_Height, "m_BitCount = ", m_BitCount, "m_LineOffsetYuv = ", m_LineOffsetYuv,
             "m_LineOffsetBmp = ", m_LineOffsetBmp, "dwDataSizeYuv = ", sizeYuv, "dwDataSizeBmp = ", sizeBmp);

    if (sizeBmp != m_dwDataSizeBmp || sizeYuv != m_dwDataSizeYuv || m_pBufferBmp == nullptr ||
        m_pBufferYuv == nullptr) {
        FreeBuffers();
        m_pBufferYuv = static_cast<uint8_t*>(std::malloc(sizeYuv));
        m_pBufferBmp = m_pBufferYuv ? static_cast<uint8_t*>(std::malloc(sizeBmp)) : nullptr;
        if (m_pBufferYuv == nullptr || m_pBufferBmp == nullptr) {
            FreeBuffers();
            ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncodeVideo::InitCodec",
                     "CEncodeVideo::InitCodec, m_pBufferYuv or m_pBufferYuv is null.");
            return CDC_ERR_NO_MEMORY;
        }
        m_dwDataSizeBmp = sizeBmp;
        m_dwDataSizeYuv = sizeYuv;
    }
    zel::memset_s(m_pBufferYuv, m_dwDataSizeYuv, 0, m_dwDataSizeYuv);
    zel::memset_s(m_pBufferBmp, m_dwDataSizeBmp, 0, m_dwDataSizeBmp);

    // A new screen size gets a new codec: the old one goes first.
    if (m_bCodecCreated) UinitVideoEncoder();
    m_bCodecCreated = true;
    m_bKeyPending = false;
    int32_t result = CDC_OK;
    if (InitVideoEncoder() != 0) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncodeVideo::InitCodec", "CEncodeVideo::InitCodec, InitVideoEncoder failed.");
        result = CDC_ERR_CODEC_INIT;
    }
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_CD, "CEncodeVideo::InitCodec", "CEncodeVideo::InitCodec, init end. real width = ",
             width, ", real height = ", height, ", aligned width = ", m_Width, ", aligned height = ", m_Height,
             ", dwBitCount = ", bitCount);
    return result;
}

// On entry *pDataSize is the capacity of pCompData; on success it becomes the packet's length. The
// last three parameters are not used.
int32_t CEncodeVideo::EncodeData(BmpData* pBmpData, int keyFrame, uint8_t* pCompData, uint32_t* pDataSize, BmpRect*,
                                 BmpRect*, int) {
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncodeVideo::EncodeData", "==> CEncodeVideo::EncodeData, encode start.");
    if (pBmpData == nullptr || pCompData == nullptr || pDataSize == nullptr || m_pBufferBmp == nullptr ||
        m_pBufferYuv == nullptr) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncodeVideo::EncodeData",
                 "CEncodeVideo::EncodeData, pBmpData or pCompData or pDataSize or m_pBufferBmp or m_pBufferYuv is "
                 "NULL.");
        return CDC_ERR_PARAM;
    }
    // A bitmap one pixel wider or taller than the even size set up passes; its
    // last column or row is not encoded.
    if (m_Width == 0 || m_Width != (pBmpData->uiBmpWidth & ~1u) || m_Height == 0 ||
        m_Height != (pBmpData->uiBmpHeight & ~1u) || m_BitCount == 0 || m_BitCount != pBmpData->uiBitCount) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CEncodeVideo::EncodeData", "CEncodeVideo::EncodeData, m_Width is NULL.");
        return CDC_ERR_PARAM;
    }
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncodeVideo::EncodeData", "CEncodeVideo::EncodeData, pBmpData->uiBmpWidth = ",
             pBmpData->uiBmpWidth, ", m_Width = ", m_Width, ", pBmpData->uiBmpHeight = ", pBmpData->uiBmpHeight,
             ", m_Height = ", m_Height, ", pBmpData->uiBitCount = ", pBmpData->uiBitCount, ", m_BitCount = ",
             m_BitCount);
    if (pBmpData->pData == nullptr) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncodeVideo::EncodeData",
                 "CEncodeVideo::EncodeData, pBmpData->pData is null or m_pBufferBmp is null.");
        return CDC_ERR_PARAM;
    }

    // A bitmap laid out exactly as our buffer is converted where it lies: the
    // same bytes reach the converter without a pass over the whole screen.
    const uint8_t* source = m_pBufferBmp;
    // In this case m_pBufferBmp is not updated, and the caller's memory must stay valid until the
    // conversion is done.
    if (pBmpData->uiLineOffset == m_LineOffsetBmp) {
        source = pBmpData->pData;
    } else {
        // Rows keep their stored order; a caller's row shorter than ours
        // leaves the rest of our row as it was.
        const uint32_t rowBytes = std::min(pBmpData->uiLineOffset, m_LineOffsetBmp);
        // Copies only as many rows and bytes as the even size needs. A 1367-pixel row of 5468
        // bytes contributes 5464, so its last pixel is left out. The offsets are computed in
        // size_t so that they cannot wrap at 32 bits.
        const uint8_t* src = pBmpData->pData;
        for (uint32_t row = 0; row < m_Height; ++row) {
            const size_t at = size_t{row} * m_LineOffsetBmp;
            std::memcpy(m_pBufferBmp + at, src + size_t{row} * pBmpData->uiLineOffset, rowBytes);
        }
    }

    // Read now, because *pDataSize is overwritten with the result later.
    const uint32_t capacity = *pDataSize;
    CMufArchive ar(pCompData, capacity, kMufGrowBy);
    ar.m_nLength = 0;
    ar.m_bAttached = 1;
    ar.Seek(0, 0);

    Rgb2Yuv(source);
    if (m_pBufferYuv == nullptr) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncodeVideo::EncodeData", "CEncodeVideo::RGB to YUV Error!");
        return CDC_ERR_COLOR_CONVERT;
    }

    uint8_t* stream = nullptr;
    uint32_t streamSize = 0;
    // A key frame owed from an earlier failure is added to the caller's own request.
    const int wantKey = (keyFrame != 0 || m_bKeyPending) ? 1 : 0;
    const int result = EncodeFrame(&stream, &streamSize, wantKey);
    if (result == -1) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncodeVideo::EncodeData", "CEncodeVideo::Encode Frame Error!");
        m_bKeyPending = true;
        return CDC_ERR_CODEC_FRAME;
    }
    if (result == CDC_ERR_NO_CHANGE) {
        ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncodeVideo::EncodeData", "CEncodeVideo::EncodeData, CDC_ERR_NO_CHANGE.");
        *pDataSize = 0;
        // m_bKeyPending is left as it is, so an owed key frame survives a skipped picture.
        return CDC_ERR_NO_CHANGE;
    }
    // Keeps the length field in step with the bytes that follow it: without a stream the length is
    // 0.
    if (stream == nullptr) streamSize = 0;
    // Added in 64 bits, as a 32-bit sum could wrap and pass the check: 0xFFFFFFFD + 5 would become
    // 2. With a capacity of 1000, a stream of 995 bytes fits and one of 996 does not.
    const uint64_t packetSize = uint64_t{streamSize} + kVideoPacketHeader;
    if (packetSize > capacity) {
        // Never written past the caller's capacity; the viewer misses this
        // picture, so the next one starts afresh.
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncodeVideo::EncodeData",
                 "CEncodeVideo::EncodeData, packet does not fit, size:", static_cast<unsigned long long>(packetSize),
                 ", *pDataSize = ", capacity);
        m_bKeyPending = true;
        *pDataSize = 0;
        return CDC_ERR_BUFFER_TOO_SMALL;
    }
    // Type, length, then stream: this order is the packet's layout.
    ar.Write(kVideoPacketType);
    ar.Write(streamSize);
    ar.Write(static_cast<const void*>(stream), streamSize);
    *pDataSize = ar.GetLength();
    // Only a picture the codec made as asked clears a pending key frame.
    m_bKeyPending = result != CDC_OK;
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncodeVideo::EncodeData", "<== CEncodeVideo::EncodeData, size:", *pDataSize);
    return result;
}

// Accepts the call and ignores both parameters.
void CEncodeVideo::ExtControl(uint32_t, uint32_t) {}

bool CEncodeVideo::ScreenFits(uint32_t width, uint32_t height) const {
    // An even part of 0 would leave nothing to encode.
    return zel::ScreenFits(width, height) && width >= 2 && height >= 2;
}

void CEncodeVideo::Rgb2Yuv() { Rgb2Yuv(m_pBufferBmp); }

void CEncodeVideo::Rgb2Yuv(const uint8_t* pSource) {
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncodeVideo::Rgb2Yuv", "CEncodeVideo::Rgb2Yuv, Rgb2Yuv start. m_pBufferBmp:",
             static_cast<void*>(m_pBufferBmp), "m_pBufferYuv:", static_cast<void*>(m_pBufferYuv),
             "m_Height:", m_Height, "m_Width:", m_Width);
    const int32_t converted =
        zel_colorspace_convert_to_i420(ZEL_CS_FORMAT_BGRX32, pSource, m_pBufferYuv, static_cast<int32_t>(m_Width),
                                       static_cast<int32_t>(m_Height), static_cast<int32_t>(m_Width),
                                       static_cast<int32_t>(m_Width));
    // Compared as signed 64-bit values, so a negative result counts as too short. Against the
    // unsigned product, -1 would turn into 4294967295 and look like success.
    if (int64_t{converted} < int64_t{(m_Width * m_Height * 3) >> 1}) {
        ZC_TRACE(ZC_LEVEL_WARNING, ZC_TAG_CD, "CEncodeVideo::Rgb2Yuv",
                 "CEncodeVideo::Rgb2Yuv zel_colorspace_convert_to_i420 convert error");
    }
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncodeVideo::Rgb2Yuv", "CEncodeVideo::Rgb2Yuv, Rgb2Yuv end.");
}

// ---- the stream buffer ----

bool CEncodeVideo::StreamAlloc() {
    // Starts with one byte per pixel, 1049088 for 1366 x 768; StreamReserve enlarges it when a
    // picture needs more.
    const uint32_t capacity = m_Width * m_Height;
    // A buffer that has grown no longer matches this size and is replaced by one of the starting
    // size.
    if (m_pStream != nullptr && capacity == m_dwStreamSize) {
        StreamBegin();
        return true;
    }
    StreamFree();
    if (capacity == 0) return false;
    m_pStream = static_cast<uint8_t*>(std::calloc(capacity, 1));
    if (m_pStream == nullptr) return false;
    m_dwStreamSize = capacity;
    return true;
}

void CEncodeVideo::StreamBegin() {
    // Only the bytes the last picture used can be non-zero.
    if (m_pStream != nullptr) zel::memset_s(m_pStream, m_dwStreamSize, 0, m_dwFrameSize);
    // Reset only after the clearing above, which uses the old fill level as its length.
    m_dwFrameSize = 0;
}

// Makes room for dwNeeded bytes in total, not in addition. Growing moves the buffer, so addresses
// taken from StreamData before it are no longer valid.
bool CEncodeVideo::StreamReserve(uint64_t dwNeeded) {
    // The fill level stays below the capacity.
    if (m_pStream != nullptr && dwNeeded < m_dwStreamSize) return true;
    if (dwNeeded >= kMaxStreamBytes) return false;
    const uint64_t doubled = uint64_t{m_dwStreamSize} * 2;
    // At least doubles, or takes what is needed plus one. From 1000 bytes, a need of 1200 gives
    // 2000 and a need of 5000 gives 5001. The upper limit cannot cut below the need, because
    // larger needs were refused above.
    const uint64_t capacity = std::min<uint64_t>(std::max<uint64_t>(doubled, dwNeeded + 1), kMaxStreamBytes);
    auto* fresh = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(capacity), 1));
    // The old buffer and its contents are still intact at this point.
    if (fresh == nullptr) return false;
    if (m_pStream != nullptr && m_dwFrameSize != 0) std::memcpy(fresh, m_pStream, m_dwFrameSize);
    std::free(m_pStream);
    m_pStream = fresh;
    m_dwStreamSize = static_cast<uint32_t>(capacity);
    return true;
}

// Adds to the end or changes nothing: on failure the bytes and the fill level are as before. A
// length of 0 succeeds even with a null pointer.
bool CEncodeVideo::StreamAppend(const uint8_t* pData, uint32_t dwLen) {
    if (dwLen == 0) return true;
    if (pData == nullptr) return false;
    if (!StreamReserve(uint64_t{m_dwFrameSize} + dwLen)) return false;
    std::memcpy(m_pStream + m_dwFrameSize, pData, dwLen);
    m_dwFrameSize += dwLen;
    return true;
}

// Replaces the contents, where StreamAppend extends them. A stream that already starts at the
// buffer's first byte is only given its new length.
bool CEncodeVideo::StreamAssign(const uint8_t* pData, uint32_t dwLen) {
    if (m_pStream != nullptr && pData == m_pStream && dwLen < m_dwStreamSize) {
        // Already in place; what lay beyond it from an earlier picture goes.
        if (dwLen < m_dwFrameSize) std::memset(m_pStream + dwLen, 0, m_dwFrameSize - dwLen);
        m_dwFrameSize = dwLen;
        return true;
    }
    if (dwLen != 0 && pData == nullptr) return false;
    // The source may lie in our own buffer, which growing would free.
    const auto at = reinterpret_cast<uintptr_t>(pData), base = reinterpret_cast<uintptr_t>(m_pStream);
    // Refuses a source that starts inside the buffer but was not accepted above, such as one at a
    // later offset or one as long as the whole capacity.
    if (m_pStream != nullptr && at >= base && at - base < m_dwStreamSize) return false;
    // Must come after the checks on the source, since it clears the bytes of the previous picture.
    StreamBegin();
    return StreamAppend(pData, dwLen);
}

// Can be called repeatedly. The capacity of 0 makes the next StreamReserve size the buffer by need
// alone.
void CEncodeVideo::StreamFree() {
    std::free(m_pStream);
    m_pStream = nullptr;
    m_dwStreamSize = 0;
    m_dwFrameSize = 0;
}
