// CWireDecode: the decoder of type code 2, forwarding every call to the whiteboard codec library.
#ifndef ZEL_BOARD_CWIREDECODE_H
#define ZEL_BOARD_CWIREDECODE_H

#include "api/ascodec.h"
#include "platform/boardcodec.h"
#include "platform/os.h"

// Loads the board codec library when it is made and forwards InitDecode and
// the whole-frame DecodeData to the library's object, which it hands back to
// the library when it is destroyed. Without an object the forwarded
// operations answer CDC_ERR_NO_BOARD.
class CWireDecode : public IDecode {
public:
    CWireDecode();
    CWireDecode(const CWireDecode&) = delete;
    CWireDecode& operator=(const CWireDecode&) = delete;
    ~CWireDecode() override;

    int32_t InitDecode(uint32_t dwScreenWidth, uint32_t dwScreenHeight, uint32_t dwBmpWidth, uint32_t dwBmpHeight,
                       uint32_t bitCount) override;
    // Regions do not exist in the board format: nothing to do.
    int32_t DecodeData(const uint8_t* pBuf, uint32_t dwLen, BmpData* pBmpData, uint8_t ucType, uint32_t x,
                       uint32_t y, uint32_t width, uint32_t height, uint32_t bitCount) override;
    int32_t DecodeData(const uint8_t* pBuf, uint32_t dwLen, BmpData* pBmpData) override;
    // Always 1: the board codec keeps its own state.
    int IsInitialized() override;
    void ExtControl(uint32_t dwParam1, uint32_t dwParam2) override;

private:
    // 0, or CDC_ERR_LOAD_LIB when there is no object; only traced, never passed on.
    int32_t InitBoardDecode();

    zel::os::ModuleHandle m_hBoardCodecModule;
    IBoardCodec* m_pBoardCodec;
};

#endif // ZEL_BOARD_CWIREDECODE_H
