// CEncode: frame buffers, the move check, rectangle forming, and the writing of key and difference frames.
#include "classic/CEncode.h"

#include "base/screen_limits.h"
#include "base/trace.h"
#include "base/zel_mem.h"
#include "archive/mufarchive.h"
#include "classic/classic_format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

using zel::CopyPixels;
using zel::Plane;
using zel::RectInside;
using zel::RowBytes;
using zel::classic::BlockCount;
using zel::classic::kBlockSize;
using zel::classic::MoveRecord;
using zel::classic::kRegionHeaderSize;
using zel::classic::PayloadBitCount;
using zel::classic::RegionHeader;
using zel::classic::WriteMoveRecord;
using zel::classic::WriteRegion;

CEncode::CEncode()
    : m_Width(0), m_Height(0), m_BitCount(0), m_LineOffset(0), m_nFrameIndex(0), m_pFrame{nullptr, nullptr},
      m_pDiff(nullptr), m_dwBufferSize(0), m_pBlockMap(nullptr), m_dwBlockMapSize(0), m_pMoveSave(nullptr),
      m_bDetectMoves(false), m_bRefresh(false), m_dwRefreshBudget(0), m_dwRefreshRawBytes(0), m_bHashPending(false) {
    m_nType = CDC_VER_CLASSIC;
}

CEncode::~CEncode() { FreeBuffers(); }

void CEncode::FreeBuffers() {
    std::free(m_pFrame[0]);
    std::free(m_pFrame[1]);
    std::free(m_pDiff);
    std::free(m_pBlockMap);
    std::free(m_pMoveSave);
    m_pFrame[0] = m_pFrame[1] = m_pDiff = m_pMoveSave = nullptr;
    m_pBlockMap = nullptr;
    m_dwBufferSize = 0;
    m_dwBlockMapSize = 0;
    m_ScrollDetect.Free();
    m_Refresh.Free();
}

void CEncode::ExtControl(uint32_t, uint32_t) {}

int32_t CEncode::InitCodec(uint32_t width, uint32_t height, uint32_t bitCount) {
    // A screen no viewer would set up is refused before anything is
    // allocated, and the encoder is left as it was.
    if (!zel::ScreenFits(width, height) || (bitCount != 16 && bitCount != 24 && bitCount != 32)) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CEncode::InitCodec", "CEncode::InitCodec unsupported screen width = ",
                 width, ", height = ", height, ", bitCount = ", bitCount);
        return CDC_ERR_PARAM;
    }
    m_Width = width;
    m_Height = height;
    m_BitCount = bitCount;
    m_LineOffset = static_cast<uint32_t>(RowBytes(width, bitCount));
    const uint64_t size = uint64_t{m_LineOffset} * height;
    const uint64_t mapSize = uint64_t{BlockCount(width)} * BlockCount(height) * sizeof(int16_t);

    const bool keep = size == m_dwBufferSize && mapSize == m_dwBlockMapSize && m_pFrame[0] && m_pFrame[1] &&
                      m_pDiff && m_pBlockMap && m_pMoveSave;
    if (!keep) {
        FreeBuffers();
        if (size > UINT32_MAX) return CDC_ERR_NO_MEMORY;
        const size_t n = static_cast<size_t>(size);
        m_pFrame[0] = static_cast<uint8_t*>(std::calloc(n, 1));
        m_pFrame[1] = static_cast<uint8_t*>(std::calloc(n, 1));
        m_pDiff = static_cast<uint8_t*>(std::calloc(n, 1));
        m_pMoveSave = static_cast<uint8_t*>(std::malloc(n));
        m_pBlockMap = static_cast<int16_t*>(std::calloc(static_cast<size_t>(mapSize), 1));
        if (!m_pFrame[0] || !m_pFrame[1] || !m_pDiff || !m_pMoveSave || !m_pBlockMap) {
            FreeBuffers();
            return CDC_ERR_NO_MEMORY;
        }
        m_dwBufferSize = static_cast<uint32_t>(size);
        m_dwBlockMapSize = static_cast<uint32_t>(mapSize);
    } else {
        std::memset(m_pFrame[0], 0, m_dwBufferSize);
        std::memset(m_pFrame[1], 0, m_dwBufferSize);
        std::memset(m_pDiff, 0, m_dwBufferSize);
        std::memset(m_pBlockMap, 0, m_dwBlockMapSize);
    }
    m_nFrameIndex = 0;

    BmpData frame0{m_pFrame[0], m_LineOffset, m_Width, m_Height, m_BitCount};
    BmpData frame1{m_pFrame[1], m_LineOffset, m_Width, m_Height, m_BitCount};
    BmpData diff{m_pDiff, m_LineOffset, m_Width, m_Height, m_BitCount};
    m_BlockCompare.SetCurrent(&frame0);
    m_BlockCompare.SetReference(&frame1);
    m_BlockCompare.SetDifference(&diff, m_pBlockMap, m_dwBlockMapSize);
    m_Compress.SetFrame(m_pFrame[0], m_pDiff, m_Width, m_Height, m_BitCount, m_LineOffset);
    return InitFinders();
}

int CEncode::CheckMoveRect(BmpRect* pMoveDst, BmpRect* pMoveSrc) {
    if (pMoveDst == nullptr || pMoveSrc == nullptr) return 0;
    // Sums are taken in int: the 16-bit fields cannot overflow there.
    int dl = pMoveDst->left, dt = pMoveDst->top, dw = pMoveDst->width, dh = pMoveDst->height;
    int sl = pMoveSrc->left, st = pMoveSrc->top, sw = pMoveSrc->width, sh = pMoveSrc->height;
    const int w = static_cast<int>(m_Width), h = static_cast<int>(m_Height);

    if (dw == 0 || dh == 0 || dw != sw || dh != sh || (dl == sl && dt == st)) return 0;
    // A negative size names no rectangle at all.
    if (dw < 0 || dh < 0) return 0;
    if (!(dt + dh > 0 && st + sh > 0 && dl + dw > 0 && sl + sw > 0 && dt < h && st < h && dl < w && sl < w))
        return 0;
    if (dt <= 0 || st <= 0) {
        const int d = std::min(dt, st);
        dt -= d;
        st -= d;
        dh += d;
        sh += d;
    }
    if (dl <= 0 || sl <= 0) {
        const int d = std::min(dl, sl);
        dl -= d;
        sl -= d;
        dw += d;
        sw += d;
    }
    if (dt + dh >= h || st + sh >= h) dh = sh = h - std::max(dt, st);
    // The right edge like the bottom one, so that no copy of the move leaves the frame.
    if (dl + dw >= w || sl + sw >= w) dw = sw = w - std::max(dl, sl);

    *pMoveDst = BmpRect{static_cast<int16_t>(dl), static_cast<int16_t>(dt), static_cast<int16_t>(dw),
                        static_cast<int16_t>(dh)};
    *pMoveSrc = BmpRect{static_cast<int16_t>(sl), static_cast<int16_t>(st), static_cast<int16_t>(sw),
                        static_cast<int16_t>(sh)};
    if (dw == 0 || dw != sw || dh == 0 || dh != sh) return 0;
    return RectInside(dl, dt, dw, dh, m_Width, m_Height) && RectInside(sl, st, sw, sh, m_Width, m_Height) ? 1 : 0;
}

void CEncode::FindRect(uint32_t col, uint32_t row, uint32_t* pRight, uint32_t* pBottom) const {
    const uint32_t cols = BlockCount(m_Width), rows = BlockCount(m_Height);
    uint32_t right = col + 1;
    while (right < cols && m_pBlockMap[uint64_t{row} * cols + right] != 0) ++right;
    uint32_t bottom = row + 1;
    for (; bottom < rows; ++bottom) {
        const int16_t* line = m_pBlockMap + uint64_t{bottom} * cols;
        if (std::find(line + col, line + right, int16_t{0}) != line + right) break;
    }
    *pRight = right;
    *pBottom = bottom;
}

void CEncode::ClearRect(uint32_t colBegin, uint32_t colEnd, uint32_t rowBegin, uint32_t rowEnd) {
    const uint32_t cols = BlockCount(m_Width), rows = BlockCount(m_Height);
    colEnd = std::min(colEnd, cols);
    rowEnd = std::min(rowEnd, rows);
    for (uint32_t r = rowBegin; r < rowEnd; ++r)
        for (uint32_t c = colBegin; c < colEnd; ++c) m_pBlockMap[uint64_t{r} * cols + c] = 0;
}

int32_t CEncode::EncodeRect(CMufArchive& ar, const BmpRect& rect, uint8_t* pOut, uint32_t dwCapacity, uint8_t* pType) {
    if (pOut == nullptr || dwCapacity == 0) return CDC_ERR_PARAM;
    const uint32_t start = ar.GetCurrentPos();
    const uint32_t bitCount = PayloadBitCount(m_BitCount);

    uint32_t zsize = dwCapacity;
    m_Compress.CompressData(pOut, &zsize, kCompressZlib, rect);
    RegionHeader header{CDC_COMP_ZLIB, rect.left, rect.top, rect.width, rect.height, bitCount, zsize};
    bool written = WriteRegion(ar, header, pOut);

    uint32_t jsize = dwCapacity;
    const int32_t jret = m_Compress.CompressData(pOut, &jsize, kCompressJpeg, rect);
    // A zlib attempt that failed (size 0) must not beat a JPEG that worked.
    const bool jpegMade = jret == CDC_OK && jsize != 0 && jsize <= dwCapacity;
    if (jpegMade && (zsize == 0 || jsize < zsize)) {
        ar.Truncate(start);
        header.ucType = CDC_COMP_JPEG;
        header.dwSize = jsize;
        written = WriteRegion(ar, header, pOut);
    } else if (zsize == 0) {
        // Neither payload fits: an empty record would lose the region for good.
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CEncode::EncodeRect", "CEncode::EncodeRect, no payload fits, capacity:",
                 dwCapacity, ", Rect: l:", static_cast<int>(rect.left), ", t:", static_cast<int>(rect.top),
                 ", w:", static_cast<int>(rect.width), ", h:", static_cast<int>(rect.height));
        return CDC_ERR_BUFFER_TOO_SMALL;
    }
    if (pType) *pType = header.ucType;
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_AS, "CEncode::EncodeRect", " CEncode::EncodeRect, size:", jsize, ", dwZibSize:",
             zsize, ", Rect: l:", static_cast<int>(rect.left), ", t:", static_cast<int>(rect.top), ", w:",
             static_cast<int>(rect.width), ", h:", static_cast<int>(rect.height));
    return written ? CDC_OK : CDC_ERR_NO_MEMORY;
}

Plane CEncode::FrameBuffer(uint8_t* pFrame) const {
    return Plane{pFrame, m_dwBufferSize, m_LineOffset, m_BitCount / 8};
}

Plane CEncode::MoveSave(int16_t width) const {
    // The rectangle's rows back to back.
    const uint64_t bpp = m_BitCount / 8;
    return Plane{m_pMoveSave, m_dwBufferSize, uint64_t(width < 0 ? 0 : width) * bpp, bpp};
}

void CEncode::SaveMoveTarget(const BmpRect& dst, Snapshot& snapshot) {
    snapshot.appliedReference = m_BlockCompare.m_Reference.pData;
    snapshot.appliedDst = dst;
    snapshot.moveApplied = CopyPixels(MoveSave(dst.width), 0, 0, FrameBuffer(snapshot.appliedReference), dst.left,
                                      dst.top, dst.width, dst.height);
}

void CEncode::Restore(const Snapshot& snapshot, BmpRect* pMoveDst, BmpRect* pMoveSrc) {
    if (snapshot.moveApplied) {
        const BmpRect& d = snapshot.appliedDst;
        CopyPixels(FrameBuffer(snapshot.appliedReference), d.left, d.top, MoveSave(d.width), 0, 0, d.width, d.height);
    }
    m_nFrameIndex = snapshot.frameIndex;
    m_BlockCompare.m_Reference = snapshot.reference;
    m_BlockCompare.m_Current = snapshot.current;
    m_Compress.SetQuality(snapshot.quality);
    if (pMoveDst) *pMoveDst = snapshot.moveDst;
    if (pMoveSrc) *pMoveSrc = snapshot.moveSrc;
}

int32_t CEncode::EncodeDifference(CMufArchive& ar, const BmpData& bitmap, uint8_t* pCompData, uint32_t dwCapacity,
                                  BmpRect* pMoveDst, BmpRect* pMoveSrc, Snapshot& snapshot) {
    bool moved = false;
    if (pMoveDst && pMoveSrc && CheckMoveRect(pMoveDst, pMoveSrc)) {
        const MoveRecord move{pMoveDst->left, pMoveDst->top, pMoveDst->width, pMoveDst->height, pMoveSrc->left,
                              pMoveSrc->top};
        if (!WriteMoveRecord(ar, move)) return CDC_ERR_NO_MEMORY;
        SaveMoveTarget(*pMoveDst, snapshot);
        m_BlockCompare.ApplyMove(pMoveDst, pMoveSrc);
        moved = true;
    }
    // The move changes only the reference, so the new frame can arrive during
    // the comparison: the frame buffer that becomes current takes only the
    // blocks that differ from the reference, and those where it is stale.
    const int32_t compared = m_BlockCompare.CompareAndTake(bitmap.pData, bitmap.uiLineOffset);
    if (m_bDetectMoves || m_bRefresh)
        return EncodeShifted(ar, pCompData, dwCapacity, compared, moved ? pMoveDst : nullptr,
                             moved ? pMoveSrc : nullptr, snapshot);
    if (compared == CDC_ERR_NO_CHANGE) return moved ? CDC_OK : CDC_ERR_NO_CHANGE;
    if (compared != CDC_OK) return compared;
    return EncodeRegions(ar, pCompData, dwCapacity);
}

int32_t CEncode::EncodeRegions(CMufArchive& ar, uint8_t* pCompData, uint32_t dwCapacity) {
    const uint32_t cols = BlockCount(m_Width), rows = BlockCount(m_Height);
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            if (m_pBlockMap[uint64_t{r} * cols + c] == 0) continue;
            uint32_t right = 0, bottom = 0;
            FindRect(c, r, &right, &bottom);
            ClearRect(c, right, r, bottom);
            const uint32_t left = c * kBlockSize, top = r * kBlockSize;
            const uint32_t width = std::min((right - c) * kBlockSize, m_Width - left);
            const uint32_t height = std::min((bottom - r) * kBlockSize, m_Height - top);
            const BmpRect rect{static_cast<int16_t>(left), static_cast<int16_t>(top), static_cast<int16_t>(width),
                               static_cast<int16_t>(height)};
            uint8_t type = 0;
            const int32_t ret = EncodeRect(ar, rect, pCompData, dwCapacity, &type);
            ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_AS, "CEncode::EncodeData", " CEncode::EncodeRect, nEncodeRect:", ret);
            if (ret == CDC_OK && m_bRefresh) m_Refresh.MarkRegion(rect, type == CDC_COMP_JPEG);
            if (ret == CDC_ERR_NO_MEMORY) return ret;
            // A region that cannot be carried, or a frame already past the
            // capacity, ends the frame: the rest could not be delivered anyway.
            if (ret != CDC_OK || ar.m_nLength > dwCapacity) return CDC_ERR_BUFFER_TOO_SMALL;
        }
    }
    return CDC_OK;
}

int32_t CEncode::EncodeKey(CMufArchive& ar, uint8_t* pCompData, uint32_t dwCapacity, int iQuality, uint8_t* pType) {
    const BmpRect rect{0, 0, static_cast<int16_t>(m_Width), static_cast<int16_t>(m_Height)};
    const uint32_t bitCount = PayloadBitCount(m_BitCount);
    int32_t ret = m_Compress.SetQuality(iQuality);
    if (ret != CDC_OK) ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CEncode::EncodeData", "CEncode::EncodeData, ret = ", ret);

    uint8_t type = CDC_COMP_JPEG;
    uint32_t size = dwCapacity;
    ret = m_Compress.CompressData(pCompData, &size, kCompressJpeg, rect);
    if (ret != CDC_OK || size == 0 || size == dwCapacity) {
        ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_AS, "CEncode::EncodeData",
                 "CEncode::EncodeData, CompressData, Key Frame, Jpeg failed! ret = ", ret, ", *pDataSize = ",
                 dwCapacity, ", dwTempSize = ", size);
        // The difference image is stale in a key frame: make it carry the whole
        // current picture, so that the zlib region rebuilds it on any viewer.
        m_BlockCompare.FillDifferenceFromCurrent();
        type = CDC_COMP_ZLIB;
        size = dwCapacity;
        ret = m_Compress.CompressData(pCompData, &size, kCompressZlib, rect);
        if (ret != CDC_OK || size == 0 || size == dwCapacity) {
            ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_AS, "CEncode::EncodeData",
                     "CEncode::EncodeData, CompressData, Key Frame, Zlib failed! ret = ", ret, ", *pDataSize = ",
                     dwCapacity, ", dwTempSize = ", size);
            size = 0;
        }
    }
    int32_t result = CDC_OK;
    if (ret != CDC_OK || size == 0) {
        // zlib always fits in its bound: below it the caller's buffer may be
        // all that is wrong, and a larger one carries the key frame.
        const uint64_t raw = RowBytes(m_Width, bitCount) * m_Height;
        if (uint64_t{dwCapacity} < kRegionHeaderSize + uint64_t{compressBound(static_cast<uLong>(raw))})
            return CDC_ERR_BUFFER_TOO_SMALL;
        ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_AS, "CEncode::EncodeData",
                 "CEncode::EncodeData, CDC_ERR_ZIB_FAILD, Zlib failed! ret = ", ret, ", *pDataSize = ", 0);
        result = CDC_ERR_ZIB_FAILD;
        size = 0;
    }
    const RegionHeader header{type, 0, 0, rect.width, rect.height, bitCount, size};
    if (!WriteRegion(ar, header, pCompData)) return CDC_ERR_NO_MEMORY;
    *pType = type;
    return result;
}

int32_t CEncode::EncodeData(BmpData* pBmpData, int keyFrame, uint8_t* pCompData, uint32_t* pDataSize,
                            BmpRect* pMoveDst, BmpRect* pMoveSrc, int iQuality) {
    if (pBmpData == nullptr || pCompData == nullptr || pDataSize == nullptr || m_pFrame[0] == nullptr ||
        m_pBlockMap == nullptr || pBmpData->pData == nullptr) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CEncode::EncodeData", "CEncode::EncodeData pBmpData is NULL ");
        return CDC_ERR_PARAM;
    }
    if (m_Width == 0 || m_Width != pBmpData->uiBmpWidth || m_Height == 0 || m_Height != pBmpData->uiBmpHeight ||
        m_BitCount == 0 || m_BitCount != pBmpData->uiBitCount) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CEncode::EncodeData",
                 "CEncode::EncodeData m_Width is NULL pBmpData->uiBmpWidth = ", pBmpData->uiBmpWidth,
                 ", m_Width = ", m_Width, ", pBmpData->uiBmpHeight = ", pBmpData->uiBmpHeight, ", m_Height = ",
                 m_Height, ", pBmpData->uiBitCount = ", pBmpData->uiBitCount, ", m_BitCount = ", m_BitCount);
        return CDC_ERR_PARAM;
    }
    // Every row copy takes m_LineOffset bytes: a shorter caller row would be read past.
    if (pBmpData->uiLineOffset < m_LineOffset) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CEncode::EncodeData",
                 "CEncode::EncodeData pBmpData->uiLineOffset is too short, uiLineOffset = ", pBmpData->uiLineOffset,
                 ", m_LineOffset = ", m_LineOffset);
        return CDC_ERR_PARAM;
    }
    const uint32_t capacity = *pDataSize;

    Snapshot snapshot{};
    snapshot.frameIndex = m_nFrameIndex;
    snapshot.reference = m_BlockCompare.m_Reference;
    snapshot.current = m_BlockCompare.m_Current;
    snapshot.quality = m_Compress.GetQuality();
    if (pMoveDst) snapshot.moveDst = *pMoveDst;
    if (pMoveSrc) snapshot.moveSrc = *pMoveSrc;

    m_nFrameIndex = m_nFrameIndex == 0 ? 1 : 0;
    uint8_t* frame = m_pFrame[m_nFrameIndex];
    // A difference frame takes the bitmap inside the comparison, only where
    // it changed; a key frame copies it here, and the two frame buffers may
    // then differ anywhere.
    if (keyFrame != 0) {
        // Whole rows, padding included; the caller's last row need be no longer than ours.
        const Plane source{pBmpData->pData, uint64_t{m_Height - 1} * pBmpData->uiLineOffset + m_LineOffset,
                           pBmpData->uiLineOffset, 1};
        const Plane target{frame, m_dwBufferSize, m_LineOffset, 1};
        CopyPixels(target, 0, 0, source, 0, 0, m_LineOffset, m_Height);
        m_BlockCompare.MarkAllStale();
    }
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_AS, "CEncode::EncodeData", "CEncode::EncodeData begin ");

    // Its own growing buffer, given back on every way out.
    CMufArchive ar(nullptr, 0, kMufGrowBy);

    BmpData current{frame, m_LineOffset, m_Width, m_Height, m_BitCount};
    m_BlockCompare.SetCurrent(&current);
    m_Compress.SetFrame(frame, m_pDiff, m_Width, m_Height, m_BitCount, m_LineOffset);

    m_bHashPending = false;
    uint8_t keyType = 0;
    int32_t result = keyFrame == 0 ? EncodeDifference(ar, *pBmpData, pCompData, capacity, pMoveDst, pMoveSrc, snapshot)
                                   : EncodeKey(ar, pCompData, capacity, iQuality, &keyType);
    if (result == CDC_ERR_NO_CHANGE) {
        // Nothing changed and nothing moved: when both frame buffers hold the
        // picture, the next frame is compared with the same buffer as this
        // one, so that a run of unchanged frames reads two frames' worth of
        // memory and not three.
        if (m_BlockCompare.BuffersAgree()) {
            m_nFrameIndex = snapshot.frameIndex;
            m_BlockCompare.m_Reference = snapshot.reference;
            m_BlockCompare.m_Current = snapshot.current;
        }
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CEncode::EncodeData", "CDC_ERR_NO_CHANGE ");
        *pDataSize = 0;
        return CDC_ERR_NO_CHANGE;
    }
    if (result == CDC_OK || result == CDC_ERR_ZIB_FAILD) {
        if (ar.m_nLength > capacity) result = CDC_ERR_BUFFER_TOO_SMALL;
    }
    if (result != CDC_OK) {
        // The viewer will not get this picture: the reference stays the one it has.
        Restore(snapshot, keyFrame ? nullptr : pMoveDst, keyFrame ? nullptr : pMoveSrc);
        if (result == CDC_ERR_BUFFER_TOO_SMALL) {
            ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CEncode::EncodeData",
                     "CEncode::EncodeData, frame does not fit, size:", ar.m_nLength, ", *pDataSize = ", capacity);
        } else if (result == CDC_ERR_NO_MEMORY) {
            ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CEncode::EncodeData", "CEncode::EncodeData, frame archive out of memory");
        }
        if (result != CDC_ERR_ZIB_FAILD) {
            *pDataSize = 0;
            return result;
        }
    }
    // Only a frame (the empty key-frame record included) that fits gets here.
    zel::memcpy_s(pCompData, capacity, ar.m_pBuffer, ar.m_nLength);
    *pDataSize = ar.m_nLength;
    ar.Free();
    // An empty key-frame record leaves the viewer's picture as it was.
    if (keyFrame) {
        KeyFrameDelivered(result == CDC_OK ? keyType : uint8_t{CDC_COMP_JPEG});
    } else {
        FrameDelivered();
        // A small change is copied into the reference too, and the next frame
        // is compared with the same buffer as this one (see above).
        if (m_BlockCompare.CatchUpReference(uint64_t{m_BlockCompare.BlockCols()} * m_BlockCompare.BlockRows() / 4)) {
            m_nFrameIndex = snapshot.frameIndex;
            m_BlockCompare.m_Reference = snapshot.reference;
            m_BlockCompare.m_Current = snapshot.current;
        }
    }
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_AS, "CEncode::EncodeData", " CEncode::EncodeData, size:", *pDataSize);
    return result;
}
