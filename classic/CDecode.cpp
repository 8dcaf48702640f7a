// CDecode: frame buffers, record parsing, and the hand-over of the decoded picture.
#include "classic/CDecode.h"

#include "base/trace.h"
#include "base/zel_mem.h"
#include "archive/mufarchive.h"
#include "classic/classic_format.h"

#include <cstdlib>
#include <cstring>

using zel::classic::RowBytes;

CDecode::CDecode()
    : m_Width(0), m_Height(0), m_BitCount(0), m_LineOffset(0), m_pFrame{nullptr, nullptr}, m_pDiff(nullptr),
      m_dwBufferSize(0), m_bInitialized(0), m_dwDiffSize(0) {
    m_nType = CDC_VER_CLASSIC;
}

CDecode::~CDecode() {
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_PROXY, "CDecode::~CDecode", "CDecode::~CDecode");
    FreeBuffers();
    m_bInitialized = 0;
}

void CDecode::FreeBuffers() {
    for (uint8_t*& frame : m_pFrame) {
        std::free(frame);
        frame = nullptr;
    }
    std::free(m_pDiff);
    m_pDiff = nullptr;
}

int32_t CDecode::InitDecode(uint32_t dwScreenWidth, uint32_t dwScreenHeight, uint32_t /*dwBmpWidth*/,
                            uint32_t /*dwBmpHeight*/, uint32_t bitCount) {
    // The picture is always dwScreenHeight rows tall, so that is what the
    // buffers hold, whatever dwBmpHeight says.
    if (dwScreenWidth == 0 || dwScreenHeight == 0 || dwScreenWidth > zel::classic::kMaxScreenSide ||
        dwScreenHeight > zel::classic::kMaxScreenSide ||
        uint64_t{dwScreenWidth} * dwScreenHeight > zel::classic::kMaxScreenPixels ||
        (bitCount != 16 && bitCount != 24 && bitCount != 32)) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CDecode::InitDecode", "CDecode::InitDecode unsupported screen width = ",
                 dwScreenWidth, ", height = ", dwScreenHeight, ", bitCount = ", bitCount);
        return CDC_ERR_PARAM;
    }
    m_Width = dwScreenWidth;
    m_Height = dwScreenHeight;
    m_BitCount = bitCount;
    m_LineOffset = static_cast<uint32_t>(RowBytes(dwScreenWidth, bitCount));
    const uint32_t frameSize = m_LineOffset * dwScreenHeight;
    const uint32_t diffLine = static_cast<uint32_t>(RowBytes(dwScreenWidth, zel::classic::kDiffBitCount));
    const uint32_t diffSize = diffLine * dwScreenHeight;

    const bool keep = frameSize == m_dwBufferSize && diffSize == m_dwDiffSize && m_pFrame[0] && m_pFrame[1] && m_pDiff;
    if (!keep) {
        FreeBuffers();
        m_dwBufferSize = 0;
        m_dwDiffSize = 0;
        m_pFrame[0] = static_cast<uint8_t*>(std::malloc(frameSize));
        m_pFrame[1] = static_cast<uint8_t*>(std::malloc(frameSize));
        m_pDiff = static_cast<uint8_t*>(std::malloc(diffSize));
        if (!m_pFrame[0] || !m_pFrame[1] || !m_pDiff) {
            FreeBuffers();
            m_Merge.Clear();
            m_Uncompress.Clear();
            return CDC_ERR_NO_MEMORY;
        }
        m_dwBufferSize = frameSize;
        m_dwDiffSize = diffSize;
    }
    // The first previous picture is black, as the encoder's first reference is.
    zel::memset_s(m_pFrame[0], frameSize, 0, frameSize);
    zel::memset_s(m_pFrame[1], frameSize, 0, frameSize);
    zel::memset_s(m_pDiff, diffSize, 0, diffSize);

    m_Merge.SetFrames(m_pFrame[0], m_pFrame[1], m_Width, m_Height, m_BitCount, m_LineOffset, m_LineOffset, frameSize);
    m_Merge.SetDif(m_pDiff, m_Width, m_Height, zel::classic::kDiffBitCount, diffLine, diffSize);
    m_Uncompress.SetBuffer(m_pDiff, m_Width, m_Height, zel::classic::kDiffBitCount, diffLine);
    m_bInitialized = 1;
    return CDC_OK;
}

bool CDecode::ApplyRegion(const uint8_t* pPayload, uint32_t dwSize, uint8_t ucType, const BmpRect& rect,
                          uint32_t dwBitCount, BmpData* pResult) {
    if (!CUncompress::HasMethod(ucType)) {
        ZC_TRACE(ZC_LEVEL_WARNING, ZC_TAG_AS, "CDecode::DecodeData",
                 "CDecode::DecodeData no decompressor, region skipped, ucType = ", ucType);
        return false;
    }
    // Sign-extended: a negative size becomes a region no buffer can hold.
    BmpData region{nullptr, 0, static_cast<uint32_t>(int32_t{rect.width}), static_cast<uint32_t>(int32_t{rect.height}),
                   dwBitCount};
    const int32_t unCompressErr = m_Uncompress.UncompressData(pPayload, dwSize, ucType, &region);
    if (unCompressErr != CDC_OK) {
        // The buffer does not hold this region's rows: merging it would show another region's pixels.
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CDecode::DecodeData", "CDecode::DecodeData UncompressData unCompressErr = ",
                 unCompressErr);
        return false;
    }
    const int32_t mergeDataErr = m_Merge.MergeData(&region, &rect, pResult, ucType, m_Uncompress.RegionBytes());
    m_Uncompress.ReleaseImage();
    if (mergeDataErr != CDC_OK) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CDecode::DecodeData", "CDecode::DecodeData MergeData mergeDataErr = ",
                 mergeDataErr);
        return false;
    }
    return true;
}

int32_t CDecode::DecodeData(const uint8_t* pBuf, uint32_t dwLen, BmpData* pBmpData) {
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode::DecodeData", "CDecode::DecodeData.222 pBuf = ",
             static_cast<void*>(const_cast<uint8_t*>(pBuf)), ", pBmpData = ", static_cast<void*>(pBmpData),
             ", dwLen = ", dwLen);
    if (pBmpData == nullptr || pBuf == nullptr || dwLen == 0) return CDC_ERR_PARAM;
    m_Merge.BeginFrame();

    // Reads the caller's bytes in place; the archive never owns them.
    CMufArchive mufFrame(const_cast<uint8_t*>(pBuf), dwLen, kMufGrowBy);
    mufFrame.Seek(0, 0);
    mufFrame.m_nLength = dwLen;
    mufFrame.m_bAttached = 1;

    while (mufFrame.GetCurrentPos() < dwLen) {
        uint8_t ucType = 0;
        mufFrame.Read(ucType);
        ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode::DecodeData", "CDecode::DecodeData.NO CDC_COMP_DECODE_20 ucType = ",
                 ucType);
        bool complete = true;
        if (ucType == CDC_COMP_MOVE) {
            zel::classic::MoveRecord move{};
            complete = zel::classic::ReadMoveFields(mufFrame, &move);
            if (complete) {
                const BmpRect dst{move.left, move.top, move.width, move.height};
                const BmpRect src{move.srcLeft, move.srcTop, move.width, move.height};
                m_Merge.MoveRect(&dst, &src);
            }
        } else if (ucType == CDC_COMP_SCROLL) {
            zel::classic::ScrollRecord scroll{};
            complete = zel::classic::ReadScrollFields(mufFrame, &scroll);
            if (complete) m_Merge.ScrollBlock(scroll.blockCol, scroll.blockRow, static_cast<uint32_t>(scroll.dwOffset));
        } else {
            zel::classic::RegionHeader header{};
            complete = zel::classic::ReadRegionFields(mufFrame, ucType, &header);
            if (complete) {
                const uint32_t pos = mufFrame.GetCurrentPos();
                if (header.dwSize > dwLen - pos) {
                    ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CDecode::DecodeData",
                             "CDecode::DecodeData dwSize > dwLen - mufFrame.GetCurrentPos() dwSize = ", header.dwSize,
                             ", dwLen = ", dwLen, ", mufFrame.GetCurrentPos() = ", pos);
                    break;
                }
                const BmpRect rect{header.left, header.top, header.width, header.height};
                ApplyRegion(pBuf + pos, header.dwSize, ucType, rect, header.bitCount, nullptr);
                // Past the payload, whatever the decompressor consumed.
                mufFrame.m_nPos = pos + header.dwSize;
            }
        }
        if (!complete) {
            ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CDecode::DecodeData",
                     "CDecode::DecodeData record cut short, ucType = ", ucType, ", dwLen = ", dwLen,
                     ", mufFrame.GetCurrentPos() = ", mufFrame.GetCurrentPos());
            break;
        }
    }

    BmpData frame{};
    const int32_t getDataErr = m_Merge.GetFrameData(&frame);
    if (getDataErr != CDC_OK) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CDecode::DecodeData", "CDecode::DecodeData GetFrameData getDataErr = ",
                 getDataErr);
        return getDataErr;
    }
    if (pBmpData->pData != nullptr) {
        // The caller's buffer as it describes itself; too small a buffer comes back cleared.
        const uint64_t capacity = uint64_t{pBmpData->uiLineOffset} * pBmpData->uiBmpHeight;
        zel::memcpy_s(pBmpData->pData, static_cast<size_t>(capacity), frame.pData, m_dwBufferSize);
    }
    *pBmpData = BmpData{frame.pData, m_LineOffset, m_Width, m_Height, m_BitCount};
    return CDC_OK;
}

int32_t CDecode::DecodeData(const uint8_t* pBuf, uint32_t dwLen, BmpData* pBmpData, uint8_t ucType, uint32_t x,
                            uint32_t y, uint32_t width, uint32_t height, uint32_t bitCount) {
    if (pBmpData == nullptr || pBuf == nullptr || dwLen == 0) return CDC_ERR_PARAM;
    m_Merge.BeginFrame();
    const BmpRect rect{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(width),
                       static_cast<int16_t>(height)};
    BmpData result{};
    // A skipped region leaves the picture as it was, and that is what the caller gets.
    if (!ApplyRegion(pBuf, dwLen, ucType, rect, bitCount, &result) && m_Merge.GetFrameData(&result) != CDC_OK)
        result = BmpData{};
    *pBmpData = result;
    return CDC_OK;
}

int CDecode::IsInitialized() { return m_bInitialized; }

void CDecode::ExtControl(uint32_t /*dwParam1*/, uint32_t /*dwParam2*/) {}
