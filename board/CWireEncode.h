// CWireEncode: the encoder of type code 2, forwarding every call to the whiteboard codec library.
#ifndef ZEL_BOARD_CWIREENCODE_H
#define ZEL_BOARD_CWIREENCODE_H

#include "api/ascodec.h"
#include "platform/boardcodec.h"
#include "platform/os.h"

// Loads the board codec library when it is made and forwards InitCodec,
// EncodeData and ExtControl to the library's object. Without an object the
// forwarded operations answer CDC_ERR_NO_BOARD for the whole life of the bridge.
class CWireEncode : public IEncode {
public:
    CWireEncode();
    CWireEncode(const CWireEncode&) = delete;
    CWireEncode& operator=(const CWireEncode&) = delete;
    ~CWireEncode() override;

    int32_t InitCodec(uint32_t width, uint32_t height, uint32_t bitCount) override;
    int32_t EncodeData(BmpData* pBmpData, int keyFrame, uint8_t* pCompData, uint32_t* pDataSize, BmpRect* pMoveDst,
                       BmpRect* pMoveSrc, int iQuality) override;
    void ExtControl(uint32_t dwParam1, uint32_t dwParam2) override;

private:
    // 0, or CDC_ERR_LOAD_LIB when there is no object; only traced, never passed on.
    int32_t InitBoardEncode();

    zel::os::ModuleHandle m_hBoardCodecModule;
    IBoardCodec* m_pBoardCodec;
};

#endif // ZEL_BOARD_CWIREENCODE_H
