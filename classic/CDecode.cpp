// CDecode: frame buffers, record parsing, and the hand-over of the decoded picture.
#include "classic/CDecode.h"

#include "base/trace.h"
#include "base/zel_mem.h"
#include "archive/mufarchive.h"
#include "classic/classic_format.h"

#include <cstdlib>
#include <cstring>

using zel::RowBytes;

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
    if (!zel::ScreenFits(dwScreenWidth, dwScreenHeight) || (bitCount != 16 && bitCount != 24 && bitCount != 32)) {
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

namespace {

// One record of a frame as the walker parsed it.
struct FrameRecord {
    uint32_t dwOffset = 0;  // where its type byte lies
    uint8_t ucType = 0;
    zel::classic::MoveRecord move{};
    zel::classic::ScrollRecord scroll{};
    zel::classic::RegionHeader region{};
    uint32_t dwPayloadPos = 0;  // regions: where the payload starts
};

enum class WalkStep { kRecord, kEnd, kCutShort, kPayloadPastEnd };

// Walks the records of a frame in the caller's bytes, which it never owns.
// Parsing alone decides where each record ends, so every walk of the same
// bytes meets the same records.
class FrameWalker {
public:
    FrameWalker(const uint8_t* pBuf, uint32_t dwLen) : m_Frame(nullptr, 0, kMufGrowBy), m_dwLen(dwLen) {
        m_Frame.AttachForReading(pBuf, dwLen);
    }

    WalkStep Next(FrameRecord* r) {
        if (m_Frame.GetCurrentPos() >= m_dwLen) return WalkStep::kEnd;
        *r = FrameRecord{};
        r->dwOffset = m_Frame.GetCurrentPos();
        m_Frame.Read(r->ucType);
        if (r->ucType == CDC_COMP_MOVE)
            return zel::classic::ReadMoveFields(m_Frame, &r->move) ? WalkStep::kRecord : WalkStep::kCutShort;
        if (r->ucType == CDC_COMP_SCROLL)
            return zel::classic::ReadScrollFields(m_Frame, &r->scroll) ? WalkStep::kRecord : WalkStep::kCutShort;
        if (!zel::classic::ReadRegionFields(m_Frame, r->ucType, &r->region)) return WalkStep::kCutShort;
        r->dwPayloadPos = m_Frame.GetCurrentPos();
        if (r->region.dwSize > m_dwLen - r->dwPayloadPos) return WalkStep::kPayloadPastEnd;
        // Past the payload, whatever the decompressor will consume.
        m_Frame.SeekTo(r->dwPayloadPos + r->region.dwSize);
        return WalkStep::kRecord;
    }

    uint32_t Position() { return m_Frame.GetCurrentPos(); }

private:
    CMufArchive m_Frame;
    uint32_t m_dwLen;
};

// True when the frame is one region record covering the whole width x height
// screen, which *pRecord then describes.
bool OneRegionOverTheFrame(const uint8_t* pBuf, uint32_t dwLen, uint32_t width, uint32_t height, FrameRecord* pRecord) {
    FrameWalker walker(pBuf, dwLen);
    FrameRecord& r = *pRecord;
    if (walker.Next(&r) != WalkStep::kRecord || r.ucType == CDC_COMP_MOVE || r.ucType == CDC_COMP_SCROLL) return false;
    const zel::classic::RegionHeader h = r.region;
    FrameRecord next;
    return h.left == 0 && h.top == 0 && h.width == static_cast<int32_t>(width) &&
           h.height == static_cast<int32_t>(height) && walker.Next(&next) == WalkStep::kEnd;
}

BmpRect MoveDestination(const zel::classic::MoveRecord& m) { return BmpRect{m.left, m.top, m.width, m.height}; }
BmpRect MoveSource(const zel::classic::MoveRecord& m) { return BmpRect{m.srcLeft, m.srcTop, m.width, m.height}; }

} // namespace

uint32_t CDecode::LastMoveOffset(const uint8_t* pBuf, uint32_t dwLen) const {
    FrameWalker walker(pBuf, dwLen);
    FrameRecord r;
    uint32_t last = 0;
    while (walker.Next(&r) == WalkStep::kRecord) {
        if (r.ucType != CDC_COMP_MOVE) continue;
        const BmpRect dst = MoveDestination(r.move), src = MoveSource(r.move);
        if (m_Merge.MoveApplies(&dst, &src)) last = r.dwOffset;
    }
    return last;
}

int32_t CDecode::DecodeData(const uint8_t* pBuf, uint32_t dwLen, BmpData* pBmpData) {
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode::DecodeData", "CDecode::DecodeData.222 pBuf = ",
             static_cast<void*>(const_cast<uint8_t*>(pBuf)), ", pBmpData = ", static_cast<void*>(pBmpData),
             ", dwLen = ", dwLen);
    if (pBmpData == nullptr || pBuf == nullptr || dwLen == 0) return CDC_ERR_PARAM;
    m_Merge.BeginFrame();

    // A move starts the picture again from the previous one, so nothing
    // before the last move that applies can show. Records before it are only
    // parsed: a frame costs time linear in its bytes, however many moves it holds.
    const uint32_t firstShown = LastMoveOffset(pBuf, dwLen);

    // A frame of one region over the whole of a 32-bit screen (a key frame,
    // say) is written into the caller's buffer as it is merged, rather than
    // copied there afterwards.
    const uint64_t capacity = uint64_t{pBmpData->uiLineOffset} * pBmpData->uiBmpHeight;
    FrameRecord whole;
    const bool oneRegion = m_BitCount == 32 && OneRegionOverTheFrame(pBuf, dwLen, m_Width, m_Height, &whole);
    const bool direct = oneRegion && pBmpData->pData != nullptr && capacity >= m_dwBufferSize;
    m_Merge.SetMirror(direct ? pBmpData->pData : nullptr, m_dwBufferSize);
    // Such a region as a JPEG is decoded straight into the picture, and into
    // the caller's buffer as it goes: no rows in between to widen and copy.
    bool decoded = false;
    if (oneRegion && (whole.ucType & 0x0F) == CDC_COMP_JPEG && m_Merge.PictureRows() != nullptr) {
        decoded = m_Uncompress.JpegInto(pBuf + whole.dwPayloadPos, whole.region.dwSize, m_Merge.PictureRows(),
                                        m_LineOffset, m_Width, m_Height, direct ? pBmpData->pData : nullptr);
        // Once every pixel is in, the previous picture is not needed. A failed
        // decode leaves rows half written, but the copy of the previous
        // picture is still due and covers them, and the usual way below says
        // why it failed.
        if (decoded) m_Merge.WholeFrameWritten();
    }

    FrameWalker walker(pBuf, dwLen);
    FrameRecord r;
    for (;;) {
        const WalkStep step = walker.Next(&r);
        if (step == WalkStep::kEnd) break;
        ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CDecode::DecodeData", "CDecode::DecodeData.NO CDC_COMP_DECODE_20 ucType = ",
                 r.ucType);
        if (step == WalkStep::kPayloadPastEnd) {
            ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CDecode::DecodeData",
                     "CDecode::DecodeData dwSize > dwLen - mufFrame.GetCurrentPos() dwSize = ", r.region.dwSize,
                     ", dwLen = ", dwLen, ", mufFrame.GetCurrentPos() = ", r.dwPayloadPos);
            break;
        }
        if (step == WalkStep::kCutShort) {
            ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CDecode::DecodeData",
                     "CDecode::DecodeData record cut short, ucType = ", r.ucType, ", dwLen = ", dwLen,
                     ", mufFrame.GetCurrentPos() = ", walker.Position());
            break;
        }
        if (r.dwOffset < firstShown || decoded) continue;
        if (r.ucType == CDC_COMP_MOVE) {
            const BmpRect dst = MoveDestination(r.move), src = MoveSource(r.move);
            m_Merge.MoveRect(&dst, &src);
        } else if (r.ucType == CDC_COMP_SCROLL) {
            m_Merge.ScrollBlock(r.scroll.blockCol, r.scroll.blockRow, static_cast<uint32_t>(r.scroll.dwOffset));
        } else {
            const BmpRect rect{r.region.left, r.region.top, r.region.width, r.region.height};
            ApplyRegion(pBuf + r.dwPayloadPos, r.region.dwSize, r.ucType, rect, r.region.bitCount, nullptr);
        }
    }

    const bool delivered = direct && (decoded || m_Merge.MirrorFilled());
    m_Merge.SetMirror(nullptr, 0);
    BmpData frame{};
    const int32_t getDataErr = m_Merge.GetFrameData(&frame);
    if (getDataErr != CDC_OK) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CDecode::DecodeData", "CDecode::DecodeData GetFrameData getDataErr = ",
                 getDataErr);
        return getDataErr;
    }
    if (pBmpData->pData != nullptr && !delivered) {
        // The caller's buffer as it describes itself; too small a buffer comes back cleared.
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
