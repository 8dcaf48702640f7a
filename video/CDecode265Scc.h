// CDecode265Scc: the H.265 video decoder over the H.265 decoder library.
#ifndef ZEL_VIDEO_CDECODE265SCC_H
#define ZEL_VIDEO_CDECODE265SCC_H

#include "platform/h265/hevc_unit_check.h"
#include "platform/ikp265d.h"
#include "video/CDecodeVideo.h"

#include <cstdint>

class CDecode265Scc : public CDecodeVideo {
public:
    CDecode265Scc();
    ~CDecode265Scc() override;

    int InitVideoDecoder() override;
    int UinitVideoDecoder() override;
    int DecodeFrame(const uint8_t* pStream, uint32_t dwLen) override;
    void OnPacketLost() override { m_unitCheck.RequireKey(); }
    // zel::H265ScreenFits (base/screen_limits.h), the rule of both sides of the family.
    bool ScreenFits(uint32_t width, uint32_t height) const override;
    // One library call and the plane copy, for a unit the check accepted.
    int DecodeCheckedUnit(const uint8_t* pStream, uint32_t dwLen);

    void* m_hHandle;
    // Every packet passes it before the library sees a byte.
    zel::hevc::UnitCheck m_unitCheck;
};

// Callbacks of the H.265 decoder library (plain functions).
void* Alloc_FunH265(uint32_t uiChannelID, uint32_t uiSize);
void Free_FunH265(uint32_t uiChannelID, void* pMem);
void Log_FunH265(uint32_t uiChannelID, uint32_t uiLevel, const char* pszMsg, ...);

#endif // ZEL_VIDEO_CDECODE265SCC_H
