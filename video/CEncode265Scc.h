// CEncode265Scc: the H.265 screen-content video encoder over the H.265 encoder library, and the callbacks it hands the library.
#ifndef ZEL_VIDEO_CENCODE265SCC_H
#define ZEL_VIDEO_CENCODE265SCC_H

#include "platform/h265e.h"
#include "video/CEncodeVideo.h"
#include "video/PlayerWindow.h"

#include <cstdarg>
#include <cstdint>

class CEncode265Scc : public CEncodeVideo {
public:
    CEncode265Scc();
    ~CEncode265Scc() override;

    int InitVideoEncoder() override;
    int UinitVideoEncoder() override;
    int EncodeFrame(uint8_t** ppStream, uint32_t* pStreamSize, int keyFrame) override;
    // zel::H265ScreenFits (base/screen_limits.h), the rule of both sides of the family.
    bool ScreenFits(uint32_t width, uint32_t height) const override;

    // The create and control records this encoder hands the library for a
    // width x height screen, callbacks left unset (the benchmark configures a
    // raw x265 from the same records).
    static void Records(uint32_t width, uint32_t height, H265E_CREATE_PARAM* create, H265E_CONTROL_PARAM* control);

    void* m_hEncoder;

private:
    // Asks where a video player lies before every picture.
    zel::video::PlayerWindowInspector m_inspector;
};

// Callbacks of the H.265 encoder library (plain functions, no shared state).
// Blocks of Fun_AllocScc are 16-byte aligned; the pointer-sized word below
// the block holds the heap block's address, the word below that the size.
void* Fun_AllocScc(uint32_t uiSize);
void Fun_FreeScc(void* pMem);
void Fun_LogScc(uint32_t uChannelID, int32_t iLevel, const char* pszFormat, va_list args);

#endif // ZEL_VIDEO_CENCODE265SCC_H
