// CEncode with its own finds: scrolls and moves the caller did not report, and lossless refresh of blocks the viewer holds approximately.
#include "classic/CEncode.h"

#include "base/trace.h"
#include "archive/mufarchive.h"
#include "classic/classic_format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using zel::CopyPixels;
using zel::RowBytes;
using zel::classic::BlockCount;
using zel::classic::kBlockSize;
using zel::classic::kRegionHeaderSize;
using zel::classic::MoveRecord;
using zel::classic::PayloadBitCount;
using zel::classic::RegionHeader;
using zel::classic::ScrollRecord;
using zel::classic::WriteMoveRecord;
using zel::classic::WriteRegion;
using zel::classic::WriteScrollRecord;

namespace {

// "0" turns a feature off; unset or anything else leaves it on.
bool SwitchedOff(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::strcmp(value, "0") == 0;
}

bool Overlaps(uint32_t c, uint32_t r, const BmpRect& rect) {
    const int64_t x0 = int64_t{c} * kBlockSize, y0 = int64_t{r} * kBlockSize;
    return x0 < int64_t{rect.left} + rect.width && int64_t{rect.left} < x0 + kBlockSize &&
           y0 < int64_t{rect.top} + rect.height && int64_t{rect.top} < y0 + kBlockSize;
}

} // namespace

int32_t CEncode::InitFinders() {
    m_bDetectMoves = !SwitchedOff("ZEL_CLASSIC_DETECT_MOVES");
    m_bRefresh = !SwitchedOff("ZEL_CLASSIC_REFRESH");
    m_bHashPending = false;
    m_ScrollDetect.Free();
    m_Refresh.Free();
    // Refresh may fill a frame up to a sixteenth of the raw screen (390 KB at
    // 1920 x 1080) and gathers at most a quarter of it per frame, so that a
    // still screen is exact within a few frames and no frame costs more than
    // a quarter of a full-screen zlib pass.
    const uint64_t raw = RowBytes(m_Width, PayloadBitCount(m_BitCount)) * m_Height;
    m_dwRefreshBudget = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(raw / 16, 64u << 10), UINT32_MAX));
    m_dwRefreshRawBytes = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(raw / 4, 256u << 10), UINT32_MAX));
    int32_t ret = CDC_OK;
    if (m_bDetectMoves) ret = m_ScrollDetect.Init(m_Width, m_Height, m_BitCount, m_LineOffset);
    if (ret == CDC_OK && m_bRefresh) ret = m_Refresh.Init(m_Width, m_Height, m_BitCount);
    if (ret != CDC_OK) {
        FreeBuffers();
        return CDC_ERR_NO_MEMORY;
    }
    return CDC_OK;
}

int32_t CEncode::EncodeShifted(CMufArchive& ar, uint8_t* pCompData, uint32_t dwCapacity, int32_t compared,
                               const BmpRect* pMoveDst, const BmpRect* pMoveSrc, const Snapshot& snapshot) {
    if (compared != CDC_OK && compared != CDC_ERR_NO_CHANGE) return compared;
    const bool changed = compared == CDC_OK;
    const bool reported = pMoveDst != nullptr && pMoveSrc != nullptr;
    const BmpData previous = m_BlockCompare.m_Reference;
    const uint8_t* cur = m_BlockCompare.m_Current.pData;
    const uint32_t cols = BlockCount(m_Width), rows = BlockCount(m_Height);

    // A reported move was applied to the reference for the comparison. Block
    // scrolls and a viewer's zero pixels refer to the previous picture as it
    // was, so it is put back.
    bool pristine = !reported;
    if (reported && snapshot.moveApplied) {
        const BmpRect& d = snapshot.appliedDst;
        pristine = CopyPixels(FrameBuffer(snapshot.appliedReference), d.left, d.top, MoveSave(d.width), 0, 0, d.width,
                              d.height);
    }

    const bool detect = m_bDetectMoves && m_ScrollDetect.Ready() && pristine;
    if (m_bDetectMoves && m_ScrollDetect.Ready() && (changed || reported)) {
        if (detect) m_ScrollDetect.HashChanged(cur, m_pBlockMap, pMoveDst);
        else m_ScrollDetect.HashFrame(cur);
        m_bHashPending = true;
    }
    if (detect && changed) m_ScrollDetect.Find(previous.pData, cur, m_pBlockMap, !reported);

    BmpRect dst{}, src{};
    bool anyMove = reported;
    if (reported) {
        dst = *pMoveDst;
        src = *pMoveSrc;
    } else if (detect && changed && m_ScrollDetect.HasMove()) {
        dst = m_ScrollDetect.MoveDst();
        src = m_ScrollDetect.MoveSrc();
        anyMove = true;
        if (!WriteMoveRecord(ar, MoveRecord{dst.left, dst.top, dst.width, dst.height, src.left, src.top}))
            return CDC_ERR_NO_MEMORY;
        ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_AS, "CEncode::EncodeData", " CEncode::EncodeData, move found: l:",
                 static_cast<int>(dst.left), ", t:", static_cast<int>(dst.top), ", w:", static_cast<int>(dst.width),
                 ", h:", static_cast<int>(dst.height), ", from l:", static_cast<int>(src.left), ", t:",
                 static_cast<int>(src.top));
    }
    const bool refresh = m_bRefresh && m_Refresh.Ready();
    if (refresh) {
        m_Refresh.BeginFrame(m_pBlockMap);
        if (anyMove) m_Refresh.ApplyMove(dst, src);
    }

    if (detect && changed) {
        uint32_t scrolls = 0;
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < cols; ++c) {
                const uint8_t kind = m_ScrollDetect.Kind(c, r);
                if (kind == kShiftNone) continue;
                m_pBlockMap[uint64_t{r} * cols + c] = 0;
                if (kind != kShiftByBlock) continue;
                const int32_t offset = m_ScrollDetect.BlockOffset(c, r);
                if (!WriteScrollRecord(ar, ScrollRecord{static_cast<uint8_t>(c), static_cast<uint8_t>(r), offset}))
                    return CDC_ERR_NO_MEMORY;
                if (refresh) m_Refresh.ApplyBlockScroll(c, r, offset);
                ++scrolls;
            }
        if (scrolls)
            ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_AS, "CEncode::EncodeData", " CEncode::EncodeData, block scrolls:", scrolls);
    }

    if (changed) {
        // At 16 and 24 bits a zero pixel keeps what the viewer has: on some
        // viewers the previous picture's pixel, on others the one this
        // frame's move put there. It may stand only where both are right;
        // and a block the viewer holds approximately is sent whole, so that
        // zlib makes it exact.
        if (m_BitCount != 32) {
            uint8_t model[CScrollDetect::kModelBlockBytes];
            for (uint32_t r = 0; r < rows; ++r)
                for (uint32_t c = 0; c < cols; ++c) {
                    if (m_pBlockMap[uint64_t{r} * cols + c] == 0) continue;
                    if (refresh && (m_Refresh.WasApproximate(c, r) || m_Refresh.IsApproximate(c, r))) {
                        m_BlockCompare.DiffBlockAgainst(c, r, nullptr, 0);
                    } else if (anyMove && Overlaps(c, r, dst)) {
                        CScrollDetect::MoveModelBlock(previous, c, r, dst, src, model);
                        m_BlockCompare.DiffBlockAgainst(c, r, model, CScrollDetect::ModelStride(previous));
                    }
                }
        }
        const int32_t ret = EncodeRegions(ar, pCompData, dwCapacity);
        if (ret != CDC_OK) return ret;
    }
    if (refresh) {
        const int32_t ret = EncodeRefresh(ar, pCompData, dwCapacity);
        if (ret != CDC_OK) return ret;
    }
    return ar.GetLength() == 0 ? CDC_ERR_NO_CHANGE : CDC_OK;
}

int32_t CEncode::EncodeRefresh(CMufArchive& ar, uint8_t* pCompData, uint32_t dwCapacity) {
    const uint32_t bitCount = PayloadBitCount(m_BitCount);
    const uint64_t blockRaw = RowBytes(kBlockSize, bitCount) * kBlockSize;
    const uint64_t limit = std::min<uint64_t>(dwCapacity, m_dwRefreshBudget);
    // A rectangle's rows stay below the budget, so that one always fits a quiet frame.
    const uint64_t blocks = uint64_t{BlockCount(m_Width)} * BlockCount(m_Height);
    const uint64_t maxBlocks = std::clamp<uint64_t>(m_dwRefreshBudget / (blockRaw + blockRaw / 8), 1, blocks);
    const BmpData current = m_BlockCompare.m_Current;
    // Compressed bytes per byte of rows, as the last rectangle came out: each
    // next rectangle is sized to what is left of the budget.
    double ratio = 0.5;
    uint64_t gathered = 0;
    int misses = 0;
    BmpRect rect{};
    while (gathered < m_dwRefreshRawBytes) {
        const uint64_t used = uint64_t{ar.GetLength()} + kRegionHeaderSize;
        if (used + 64 > limit) break;
        const uint64_t fit = static_cast<uint64_t>(double(limit - used) / (ratio * double(blockRaw) * 1.15 + 1.0));
        if (fit == 0 || !m_Refresh.NextRect(current, static_cast<uint32_t>(std::min(fit, maxBlocks)), &rect)) break;
        const uint32_t c0 = uint32_t(rect.left) / kBlockSize, r0 = uint32_t(rect.top) / kBlockSize;
        const uint32_t c1 = BlockCount(uint32_t(rect.left + rect.width)), r1 = BlockCount(uint32_t(rect.top + rect.height));
        for (uint32_t r = r0; r < r1; ++r)
            for (uint32_t c = c0; c < c1; ++c) m_BlockCompare.DiffBlockAgainst(c, r, nullptr, 0);
        const uint64_t rows = RowBytes(uint32_t(rect.width), bitCount) * uint32_t(rect.height);
        gathered += rows;
        uint32_t size = dwCapacity;
        m_Compress.CompressData(pCompData, &size, kCompressZlib, rect);
        if (size == 0) break;
        ratio = std::max(double(size) / double(rows), 0.01);
        // Larger than what is left: a later, quieter frame sends it.
        if (used + size > limit) {
            if (++misses == 2) break;
            continue;
        }
        const RegionHeader header{CDC_COMP_ZLIB, rect.left, rect.top, rect.width, rect.height, bitCount, size};
        if (!WriteRegion(ar, header, pCompData)) return CDC_ERR_NO_MEMORY;
        m_Refresh.MarkRegion(rect, false);
        ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_AS, "CEncode::EncodeData", " CEncode::EncodeData, refresh size:", size,
                 ", Rect: l:", static_cast<int>(rect.left), ", t:", static_cast<int>(rect.top), ", w:",
                 static_cast<int>(rect.width), ", h:", static_cast<int>(rect.height));
    }
    return CDC_OK;
}

void CEncode::KeyFrameDelivered(uint8_t ucType) {
    if (m_bRefresh && m_Refresh.Ready()) {
        m_Refresh.BeginFrame(nullptr);
        m_Refresh.SetAll(ucType != CDC_COMP_ZLIB);
        m_Refresh.Commit();
    }
    if (m_bDetectMoves && m_ScrollDetect.Ready()) {
        m_ScrollDetect.HashFrame(m_BlockCompare.m_Current.pData);
        m_ScrollDetect.Commit();
    }
    m_bHashPending = false;
}

void CEncode::FrameDelivered() {
    if (m_bHashPending) m_ScrollDetect.Commit();
    m_bHashPending = false;
    if (m_bRefresh && m_Refresh.Ready()) m_Refresh.Commit();
}
