// CEncode264: the H.264 video encoder over the H.264 encoder library, and the callbacks it hands the library.
#ifndef ZEL_VIDEO_CENCODE264_H
#define ZEL_VIDEO_CENCODE264_H

#include "platform/ikp264e.h"
#include "video/CEncodeVideo.h"

#include <cstdint>

class CEncode264 : public CEncodeVideo {
public:
    CEncode264();
    ~CEncode264() override;

    int InitVideoEncoder() override;
    int UinitVideoEncoder() override;
    int EncodeFrame(uint8_t** ppStream, uint32_t* pStreamSize, int keyFrame) override;
    // zel::H264ScreenFits (base/screen_limits.h), the rule of both sides of the family.
    bool ScreenFits(uint32_t width, uint32_t height) const override;

    // The create and control records this encoder hands the library for a
    // width x height screen, channel and callbacks left unset (the benchmark
    // configures a raw OpenH264 from the same records).
    static void Records(uint32_t width, uint32_t height, IKP264E_CreateParam* create, IKP264E_ControlParam* control);

    // The library's stream callback for this object's picture in progress.
    void OnStream(uint64_t uiChannelID, int32_t iThreadIdx, const IKP264E_NAL* pstNal);

    void* m_hEncoder;

private:
    // A unit of the picture in progress could not be kept.
    bool m_bUnitLost;
};

// Callbacks of the H.264 libraries (plain functions). The channel identifier
// an encoder hands the library is the object's own address, so that the
// stream callback reaches the encoder whose picture is being coded.
void* FunMallocDec264(uint64_t uiChannelID, uint32_t uiSize);
void FunFreeDec264(uint64_t uiChannelID, void* pMem);
void Fun_Log(uint64_t uiChannelID, int32_t iLevel, const char* pszMsg);
void Fun_Stream(uint64_t uiChannelID, int32_t iThreadIdx, const IKP264E_NAL* pstNal);

#endif // ZEL_VIDEO_CENCODE264_H
