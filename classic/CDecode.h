// CDecode: the classic screen decoder behind IDecode.
#ifndef ZEL_CLASSIC_CDECODE_H
#define ZEL_CLASSIC_CDECODE_H

#include "api/ascodec.h"
#include "base/screen_limits.h"
#include "classic/CMerge.h"
#include "classic/CUncompress.h"
#include "platform/imge_image.h"

#include <cstdint>

namespace zel::classic {

// The screen limits are the library's own; a key frame of the largest screen
// must stay within what the image layer decodes.
using zel::kMaxScreenPixels;
using zel::kMaxScreenSide;
static_assert(kMaxScreenPixels <= kImgeDefaultMaxPixels, "a key frame of every accepted screen must decode");

// Regions are decompressed at up to this depth (a 32-bit region in a 16- or
// 24-bit frame still fits the decompression buffer).
constexpr uint32_t kDiffBitCount = 32;

} // namespace zel::classic

class CDecode : public IDecode {
public:
    CDecode();
    CDecode(const CDecode&) = delete;
    CDecode& operator=(const CDecode&) = delete;
    ~CDecode() override;

    // dwBmpWidth and dwBmpHeight are not used: the picture has the screen's
    // size. CDC_OK, CDC_ERR_PARAM (no screen, a screen above the limits, a
    // depth other than 16, 24 or 32) or CDC_ERR_NO_MEMORY.
    int32_t InitDecode(uint32_t dwScreenWidth, uint32_t dwScreenHeight, uint32_t dwBmpWidth, uint32_t dwBmpHeight,
                       uint32_t bitCount) override;
    int32_t DecodeData(const uint8_t* pBuf, uint32_t dwLen, BmpData* pBmpData, uint8_t ucType, uint32_t x, uint32_t y,
                       uint32_t width, uint32_t height, uint32_t bitCount) override;
    int32_t DecodeData(const uint8_t* pBuf, uint32_t dwLen, BmpData* pBmpData) override;
    int IsInitialized() override;
    void ExtControl(uint32_t dwParam1, uint32_t dwParam2) override;

private:
    void FreeBuffers();
    // Offset of the last move record of the frame that applies (0 when none does).
    uint32_t LastMoveOffset(const uint8_t* pBuf, uint32_t dwLen) const;
    // Decompresses and merges one region; false when it was skipped.
    bool ApplyRegion(const uint8_t* pPayload, uint32_t dwSize, uint8_t ucType, const BmpRect& rect,
                     uint32_t dwBitCount, BmpData* pResult);

    uint32_t m_Width;
    uint32_t m_Height;
    uint32_t m_BitCount;
    uint32_t m_LineOffset;
    uint8_t* m_pFrame[2];
    uint8_t* m_pDiff;
    uint32_t m_dwBufferSize;  // each frame buffer
    CMerge m_Merge;
    CUncompress m_Uncompress;
    int32_t m_bInitialized;
    uint32_t m_dwDiffSize;  // the decompression buffer
};

#endif // ZEL_CLASSIC_CDECODE_H
