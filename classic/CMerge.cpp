// CMerge: frame start, region merge with bit-depth conversion, moves and block scrolls.
#include "classic/CMerge.h"

#include "base/fast_paths.h"
#include "base/trace.h"
#include "base/zel_mem.h"
#include "classic/classic_format.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

using zel::CopyPixels;
using zel::Plane;
using zel::RectInside;

uint64_t BytesPerPixel(uint32_t bitCount) { return bitCount / 8u; }

bool RectInFrame(const BmpData& frame, int64_t x, int64_t y, int64_t w, int64_t h) {
    return RectInside(x, y, w, h, frame.uiBmpWidth, frame.uiBmpHeight);
}

bool CoversFrame(const BmpData& frame, int64_t x, int64_t y, int64_t w, int64_t h) {
    return x == 0 && y == 0 && w == frame.uiBmpWidth && h == frame.uiBmpHeight;
}

// The region's rows must lie in the decompression buffer, whatever its record
// claims: a record pointing elsewhere gets no bytes at all, unless its caller
// vouches for regionBytes bytes there (rows held by the image library).
Plane DifPlane(const BmpData& dif, const uint8_t* buffer, uint32_t size, uint32_t regionBytes) {
    if (regionBytes != 0) return Plane{dif.pData, regionBytes, dif.uiLineOffset, BytesPerPixel(dif.uiBitCount)};
    const uintptr_t at = reinterpret_cast<uintptr_t>(dif.pData);
    const uintptr_t base = reinterpret_cast<uintptr_t>(buffer);
    const bool inside = buffer != nullptr && at >= base && at - base < size;
    return Plane{dif.pData, inside ? size - (at - base) : 0, dif.uiLineOffset, BytesPerPixel(dif.uiBitCount)};
}

// The rule a pair of depths follows. Frame 16 from region 24 is the pairing a
// 16-bit screen meets for every JPEG region (the image library decodes to 24
// bits), so it converts instead of dropping the picture.
enum class Rule { kNothing, kCopy32, kKeep24, kKeep16, k24to32, k16to32, k32to24, k24to16 };

Rule RuleFor(uint32_t frameBits, uint32_t regionBits) {
    switch (frameBits * 100 + regionBits) {
    case 3232: return Rule::kCopy32;
    case 2424: return Rule::kKeep24;
    case 1616: return Rule::kKeep16;
    case 3224: return Rule::k24to32;
    case 3216: return Rule::k16to32;
    case 2432: return Rule::k32to24;
    case 1624: return Rule::k24to16;
    default: return Rule::kNothing;
    }
}

// Per-row merges. keep: a region pixel whose bytes are all zero means
// "unchanged", and the pixel of the picture under construction stays as it
// is. That picture started as a copy of the previous one, so this is the
// previous pixel, except where this frame's move or block scroll already put
// the content the encoder compared against: taking the previous picture's
// pixel there would undo the move inside the region.
//
// The 16- and 24-bit difference images cannot carry black either (all zero
// means "unchanged"): the encoder sends it as the darkest blue (0e 00 00, or
// the value 7) and that blue as one step darker (0d 00 00, or 6). Undoing the
// exchange gives black, the colour of nearly all text, back exactly; only a
// pixel that really was the darker blue comes out one step lighter.
void Unswap24(uint8_t* p) {
    if (p[1] != 0 || p[2] != 0) return;
    if (p[0] == 0x0E) p[0] = 0;
    else if (p[0] == 0x0D) p[0] = 0x0E;
}
uint32_t Unswap16(uint32_t v) { return v == 7 ? 0 : v == 6 ? 7 : v; }

void RowKeep24(uint8_t* d, const uint8_t* s, uint32_t n, bool keep) {
    if (!keep) {
        std::memcpy(d, s, size_t{n} * 3);
        return;
    }
    for (uint32_t j = 0; j < n; ++j, d += 3, s += 3) {
        if (s[0] == 0 && s[1] == 0 && s[2] == 0) continue;
        std::memcpy(d, s, 3);
        Unswap24(d);
    }
}

void RowKeep16(uint8_t* d, const uint8_t* s, uint32_t n, bool keep) {
    if (!keep) {
        std::memcpy(d, s, size_t{n} * 2);
        return;
    }
    for (uint32_t j = 0; j < n; ++j, d += 2, s += 2) {
        const uint32_t v = s[0] | (uint32_t{s[1]} << 8);
        if (v == 0) continue;
        const uint32_t w = Unswap16(v);
        d[0] = static_cast<uint8_t>(w);
        d[1] = static_cast<uint8_t>(w >> 8);
    }
}

void Row16to32(uint8_t* d, const uint8_t* s, uint32_t n, bool keep) {
    for (uint32_t j = 0; j < n; ++j, d += 4, s += 2) {
        uint32_t v = s[0] | (uint32_t{s[1]} << 8);
        if (keep) {
            if (v == 0) continue;
            v = Unswap16(v);
        }
        d[0] = static_cast<uint8_t>(v << 3);
        d[1] = static_cast<uint8_t>((v >> 3) & 0xFC);
        d[2] = static_cast<uint8_t>((v >> 8) & 0xF8);
        d[3] = 0xFF;
    }
}

void Row32to24(uint8_t* d, const uint8_t* s, uint32_t n, bool keep) {
    for (uint32_t j = 0; j < n; ++j, d += 3, s += 4) {
        if (keep && s[0] == 0 && s[1] == 0 && s[2] == 0) continue;
        std::memcpy(d, s, 3);
    }
}

void Row24to16(uint8_t* d, const uint8_t* s, uint32_t n, bool keep) {
    for (uint32_t j = 0; j < n; ++j, d += 2, s += 3) {
        uint8_t p[3] = {s[0], s[1], s[2]};
        if (keep) {
            if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
            Unswap24(p);
        }
        // Nearest 5-6-5 levels: the inverse of widening each channel by repeating its top bits.
        const uint32_t b5 = (p[0] * 31u + 127) / 255, g6 = (p[1] * 63u + 127) / 255, r5 = (p[2] * 31u + 127) / 255;
        const uint32_t v = b5 | g6 << 5 | r5 << 11;
        d[0] = static_cast<uint8_t>(v);
        d[1] = static_cast<uint8_t>(v >> 8);
    }
}

} // namespace

CMerge::CMerge()
    : m_BlockLast{}, m_BlockNow{}, m_BlockDif{}, m_pDifBuffer(nullptr), m_dwDifSize(0), m_dwFrameSize(0),
      m_bCopyPending(false), m_dwRegionBytes(0), m_pMirror(nullptr), m_dwMirrorSize(0), m_bMirrorFilled(false) {}

void CMerge::SetMirror(uint8_t* pMirror, uint64_t dwSize) {
    m_pMirror = pMirror;
    m_dwMirrorSize = pMirror ? dwSize : 0;
    m_bMirrorFilled = false;
}

CMerge::~CMerge() = default;

int32_t CMerge::SetFrames(uint8_t* pNow, uint8_t* pLast, uint32_t dwWidth, uint32_t dwHeight, uint32_t dwBitCount,
                          uint32_t dwLineNow, uint32_t dwLineLast, uint32_t dwFrameSize) {
    if (pNow == nullptr || pLast == nullptr) return CDC_ERR_PARAM;
    if (dwBitCount != 16 && dwBitCount != 24 && dwBitCount != 32) return CDC_ERR_PARAM;
    // Whole rows (padding included) must fit: BeginFrame copies them.
    const uint64_t rowBytes = zel::RowBytes(dwWidth, dwBitCount);
    const Plane now{pNow, dwFrameSize, dwLineNow, 1};
    const Plane last{pLast, dwFrameSize, dwLineLast, 1};
    if (!now.Inside(0, 0, static_cast<int64_t>(rowBytes), dwHeight) ||
        !last.Inside(0, 0, static_cast<int64_t>(rowBytes), dwHeight))
        return CDC_ERR_PARAM;
    m_BlockNow = BmpData{pNow, dwLineNow, dwWidth, dwHeight, dwBitCount};
    m_BlockLast = BmpData{pLast, dwLineLast, dwWidth, dwHeight, dwBitCount};
    m_dwFrameSize = dwFrameSize;
    return CDC_OK;
}

int32_t CMerge::SetDif(uint8_t* pDif, uint32_t dwWidth, uint32_t dwHeight, uint32_t dwBitCount,
                       uint32_t dwLineOffset, uint32_t dwDifSize) {
    if (pDif == nullptr) return CDC_ERR_PARAM;
    m_BlockDif = BmpData{pDif, dwLineOffset, dwWidth, dwHeight, dwBitCount};
    m_pDifBuffer = pDif;
    m_dwDifSize = dwDifSize;
    return CDC_OK;
}

int32_t CMerge::Clear() {
    m_BlockLast = BmpData{};
    m_BlockNow = BmpData{};
    m_BlockDif = BmpData{};
    m_pDifBuffer = nullptr;
    m_dwDifSize = 0;
    m_dwFrameSize = 0;
    m_bCopyPending = false;
    return CDC_OK;
}

bool CMerge::FramesReady() const { return m_BlockNow.pData != nullptr && m_BlockLast.pData != nullptr; }

int32_t CMerge::BeginFrame() {
    if (!FramesReady()) return CDC_ERR_NO_BUFFER;
    std::swap(m_BlockNow.pData, m_BlockLast.pData);
    std::swap(m_BlockNow.uiLineOffset, m_BlockLast.uiLineOffset);
    // The copy of the previous picture waits for the first record that needs
    // it: a key frame overwrites every pixel and needs none.
    m_bCopyPending = true;
    return CDC_OK;
}

void CMerge::StartFromPrevious() {
    if (!m_bCopyPending || !FramesReady()) return;
    const uint64_t rowBytes = zel::RowBytes(m_BlockLast.uiBmpWidth, m_BlockLast.uiBitCount);
    const Plane now{m_BlockNow.pData, m_dwFrameSize, m_BlockNow.uiLineOffset, 1};
    const Plane last{m_BlockLast.pData, m_dwFrameSize, m_BlockLast.uiLineOffset, 1};
    CopyPixels(now, 0, 0, last, 0, 0, static_cast<int64_t>(rowBytes), m_BlockLast.uiBmpHeight);
    m_bCopyPending = false;
}

int32_t CMerge::MergeData(const BmpData* pDif, const BmpRect* pRect, BmpData* pResult, uint8_t ucType,
                          uint32_t dwDifBytes) {
    if (pDif == nullptr || pRect == nullptr) return CDC_ERR_PARAM;
    if (!FramesReady()) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CMerge::MergeData", "m_BlockNow.pData = ",
                 static_cast<void*>(m_BlockNow.pData), ", m_BlockLast.pData =", static_cast<void*>(m_BlockLast.pData));
        return CDC_ERR_NO_BUFFER;
    }
    m_BlockDif = *pDif;
    m_dwRegionBytes = dwDifBytes;
    const int32_t ret = Merge(&m_BlockNow, &m_BlockLast, &m_BlockDif, pRect, ucType);
    m_dwRegionBytes = 0;
    if (ret != CDC_OK) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CMerge::MergeData", " CMerge::MergeData error", ret);
        return ret;
    }
    StartFromPrevious();  // a record that wrote nothing leaves the picture to be completed here
    if (pResult) *pResult = m_BlockNow;
    return CDC_OK;
}

int32_t CMerge::Merge(BmpData* pNow, BmpData* pLast, BmpData* pDif, const BmpRect* pRect, uint8_t ucType) {
    if (pRect == nullptr) return CDC_ERR_PARAM;
    const int64_t left = pRect->left, top = pRect->top, width = pRect->width, height = pRect->height;
    if (!RectInFrame(*pNow, left, top, width, height)) {
        if (left + width > pNow->uiBmpWidth || top + height > pNow->uiBmpHeight) {
            ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CMerge::Merge",
                     "CMerge::Merge === decode size expection : rcBmp->left+rcBmp->width) = ",
                     static_cast<int>(left + width), ", pNow->uiBmpWidth = ", pNow->uiBmpWidth,
                     "(rcBmp->top+rcBmp->height) = ", static_cast<int>(top + height), ", pNow->uiBmpHeight = ",
                     pNow->uiBmpHeight);
        }
        return CDC_ERR_PARAM;
    }
    const Rule rule = RuleFor(pNow->uiBitCount, pDif->uiBitCount);
    if (rule == Rule::k24to32) return Merge24to32(pNow, pDif, pRect);
    if (pNow->pData == nullptr || pLast->pData == nullptr || pDif->pData == nullptr) return CDC_ERR_PARAM;
    if (rule == Rule::kNothing) return CDC_OK;

    const Plane now{pNow->pData, m_dwFrameSize, pNow->uiLineOffset, BytesPerPixel(pNow->uiBitCount)};
    const Plane dif = DifPlane(*pDif, m_pDifBuffer, m_dwDifSize, m_dwRegionBytes);
    if (width > pDif->uiBmpWidth || height > pDif->uiBmpHeight || !dif.Inside(0, 0, width, height) ||
        !now.Inside(left, top, width, height))
        return CDC_ERR_PARAM;

    const bool keep = ucType == CDC_COMP_ZLIB;
    // Every pixel of the frame written, none kept: the previous picture is not needed.
    if (keep || !CoversFrame(*pNow, left, top, width, height)) StartFromPrevious();
    m_bCopyPending = false;
    const uint32_t n = static_cast<uint32_t>(width);
    for (int64_t i = 0; i < height; ++i) {
        uint8_t* d = now.At(left, top + i);
        const uint8_t* s = dif.At(0, i);
        switch (rule) {
        case Rule::kCopy32: std::memcpy(d, s, size_t{n} * 4); break;
        case Rule::kKeep24: RowKeep24(d, s, n, keep); break;
        case Rule::kKeep16: RowKeep16(d, s, n, keep); break;
        case Rule::k16to32: Row16to32(d, s, n, keep); break;
        case Rule::k32to24: Row32to24(d, s, n, keep); break;
        case Rule::k24to16: Row24to16(d, s, n, keep); break;
        default: break;
        }
    }
    return CDC_OK;
}

// A 32-bit screen travels as 24-bit regions that carry every pixel, so the
// previous picture is never consulted and black stays black.
int32_t CMerge::Merge24to32(BmpData* pNow, BmpData* pDif, const BmpRect* pRect) {
    if (pNow->pData == nullptr || m_BlockLast.pData == nullptr || pDif->pData == nullptr) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CMerge::Merge24to32", "CMerge::Merge24to32. pDataCurrent:",
                 static_cast<void*>(pNow->pData), ", pDataLast:", static_cast<void*>(m_BlockLast.pData),
                 ", pDataDif:", static_cast<void*>(pDif->pData));
        return CDC_ERR_PARAM;
    }
    const int64_t left = pRect->left, top = pRect->top, width = pRect->width, height = pRect->height;
    const Plane now{pNow->pData, m_dwFrameSize, pNow->uiLineOffset, 4};
    const Plane dif = DifPlane(*pDif, m_pDifBuffer, m_dwDifSize, m_dwRegionBytes);
    if (width > pDif->uiBmpWidth || height > pDif->uiBmpHeight || !dif.Inside(0, 0, width, height) ||
        !now.Inside(left, top, width, height))
        return CDC_ERR_PARAM;
    const bool whole = CoversFrame(*pNow, left, top, width, height);
    if (!whole) StartFromPrevious();
    m_bCopyPending = false;
    // Every pixel of every region of a 32-bit screen goes this way. A region
    // that covers the frame goes into the mirror too, each row copied while
    // it is in the cache: one pass where a copy of the finished picture would
    // be another.
    const Plane mirror{m_pMirror, m_dwMirrorSize, pNow->uiLineOffset, 4};
    const bool mirrored = whole && mirror.Inside(0, 0, width, height);
    const zel::Widen24To32RowFn widen = zel::FastPathTable().widen24To32;
    for (int64_t i = 0; i < height; ++i) {
        uint8_t* row = now.At(left, top + i);
        widen(row, dif.At(0, i), static_cast<uint32_t>(width));
        if (mirrored) zel::StreamCopy(mirror.At(0, i), row, static_cast<size_t>(width) * 4);
    }
    if (mirrored) zel::StreamFence();
    m_bMirrorFilled = mirrored;
    return CDC_OK;
}

bool CMerge::MoveApplies(const BmpRect* pDst, const BmpRect* pSrc) const {
    if (!FramesReady() || pDst == nullptr || pSrc == nullptr) return false;
    const int64_t w = pDst->width, h = pDst->height;
    if (!RectInFrame(m_BlockNow, pDst->left, pDst->top, w, h) || !RectInFrame(m_BlockLast, pSrc->left, pSrc->top, w, h))
        return false;
    const uint64_t bpp = BytesPerPixel(m_BlockNow.uiBitCount);
    const Plane now{m_BlockNow.pData, m_dwFrameSize, m_BlockNow.uiLineOffset, bpp};
    const Plane last{m_BlockLast.pData, m_dwFrameSize, m_BlockLast.uiLineOffset, bpp};
    return now.Inside(pDst->left, pDst->top, w, h) && last.Inside(pSrc->left, pSrc->top, w, h);
}

int32_t CMerge::MoveRect(const BmpRect* pDst, const BmpRect* pSrc) {
    if (!FramesReady()) return CDC_ERR_NO_BUFFER;
    if (pDst == nullptr || pSrc == nullptr) return CDC_ERR_PARAM;
    // Both rectangles inside the frame, or the record is skipped and the picture left alone.
    if (!MoveApplies(pDst, pSrc)) return CDC_OK;
    const int64_t w = pDst->width, h = pDst->height;
    const uint64_t bpp = BytesPerPixel(m_BlockNow.uiBitCount);
    const Plane now{m_BlockNow.pData, m_dwFrameSize, m_BlockNow.uiLineOffset, bpp};
    const Plane last{m_BlockLast.pData, m_dwFrameSize, m_BlockLast.uiLineOffset, bpp};

    // Undo what this frame merged so far: a move comes first in its frame.
    m_bCopyPending = true;
    StartFromPrevious();
    CopyPixels(now, pDst->left, pDst->top, last, pSrc->left, pSrc->top, w, h);
    return CDC_OK;
}

int32_t CMerge::ScrollBlock(uint8_t blockCol, uint8_t blockRow, uint32_t dwOffset) {
    if (!FramesReady()) return CDC_ERR_NO_BUFFER;
    const int64_t width = m_BlockNow.uiBmpWidth, height = m_BlockNow.uiBmpHeight;
    const int64_t x0 = int64_t{32} * blockCol, y0 = int64_t{32} * blockRow;
    const int64_t ys = y0 + static_cast<int32_t>(dwOffset);
    // Source rows above row 0 or below the last row: skipped.
    if (x0 >= width || y0 >= height || ys < 0 || ys >= height) return CDC_OK;
    const int64_t bw = std::min<int64_t>(32, width - x0);
    const int64_t n = std::min({height - y0, height - ys, int64_t{32}});
    const uint64_t bpp = BytesPerPixel(m_BlockNow.uiBitCount);
    const Plane now{m_BlockNow.pData, m_dwFrameSize, m_BlockNow.uiLineOffset, bpp};
    const Plane last{m_BlockLast.pData, m_dwFrameSize, m_BlockLast.uiLineOffset, bpp};
    StartFromPrevious();
    CopyPixels(now, x0, y0, last, x0, ys, bw, n);
    return CDC_OK;
}

int32_t CMerge::GetFrameData(BmpData* pOut) {
    if (m_BlockNow.pData == nullptr) return CDC_ERR_NO_BUFFER;
    if (pOut == nullptr) return CDC_ERR_PARAM;
    StartFromPrevious();
    *pOut = m_BlockNow;
    return CDC_OK;
}
