// CDecode264: the H.264 video decoder over the H.264 decoder library.
#ifndef ZEL_VIDEO_CDECODE264_H
#define ZEL_VIDEO_CDECODE264_H

#include "platform/h264/avc_unit_check.h"
#include "platform/ikp264d.h"
#include "video/CDecodeVideo.h"

#include <cstdint>

class CDecode264 : public CDecodeVideo {
public:
    CDecode264();
    ~CDecode264() override;

    int InitVideoDecoder() override;
    int UinitVideoDecoder() override;
    int DecodeFrame(const uint8_t* pStream, uint32_t dwLen) override;
    void OnPacketLost() override { m_unitCheck.RequireKey(); }
    // zel::H264ScreenFits (base/screen_limits.h), the rule of both sides of the family.
    bool ScreenFits(uint32_t width, uint32_t height) const override;
    // The three-call decode loop and the plane copy, for a unit the check accepted.
    int DecodeCheckedUnit(const uint8_t* pStream, uint32_t dwLen);

    // A key packet by its first units: SPS at byte 4, PPS at byte 25 or an
    // IDR slice at byte 34, each after a start code's last byte.
    static bool IsKeyPacket(const uint8_t* pStream, uint32_t dwLen);

    void* m_hHandle;
    // Every packet passes it before the library sees a byte.
    zel::avc::UnitCheck m_unitCheck;
};

// The decoder library's log callback: printf-style, cut at 1023 characters.
void FunLogDec264(uint64_t uiChannelID, int32_t iLevel, const char* pszFormat, ...);

#endif // ZEL_VIDEO_CDECODE264_H
