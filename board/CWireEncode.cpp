// CWireEncode: loading the board codec library and forwarding the encoder's calls to it.
#include "board/CWireEncode.h"

#include "base/trace.h"
#include "board/board_loader.h"

using namespace zel::board;

CWireEncode::CWireEncode() : m_hBoardCodecModule(nullptr), m_pBoardCodec(nullptr) {
    m_nType = CDC_VER_BOARD;
    InitBoardEncode();  // a bridge without a library is still made; it answers CDC_ERR_NO_BOARD
}

int32_t CWireEncode::InitBoardEncode() {
    // The argument says what the object is for. The decoder asks with 1; the
    // encoder asks with 0, a defined value the library can tell from the
    // decoder's, so that each gets an object of its own kind.
    return OpenBoardCodec(kBoardCodecEncode, m_hBoardCodecModule, m_pBoardCodec, nullptr,
                          ZEL_BOARD_FAILURE_TRACE("CWireEncode::InitBoardEncode"));
}

CWireEncode::~CWireEncode() {
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_PROXY, "CWireEncode::~CWireEncode", "CWireEncode::~CWireEncode...");
    // The object is the library's: it goes back the way it came, as the decoder's does.
    DestroyBoardCodecObject(m_hBoardCodecModule, m_pBoardCodec);
    m_pBoardCodec = nullptr;
    m_hBoardCodecModule = nullptr;  // the library itself stays loaded
}

int32_t CWireEncode::InitCodec(uint32_t width, uint32_t height, uint32_t bitCount) {
    if (m_pBoardCodec == nullptr) return CDC_ERR_NO_BOARD;
    return ForwardToBoard([&] { return m_pBoardCodec->InitCodec(width, height, bitCount); });
}

int32_t CWireEncode::EncodeData(BmpData* pBmpData, int keyFrame, uint8_t* pCompData, uint32_t* pDataSize,
                                BmpRect* pMoveDst, BmpRect* pMoveSrc, int iQuality) {
    if (m_pBoardCodec == nullptr) return CDC_ERR_NO_BOARD;
    return ForwardToBoard([&] {
        return m_pBoardCodec->EncodeData(pBmpData, keyFrame, pCompData, pDataSize, pMoveDst, pMoveSrc, iQuality);
    });
}

void CWireEncode::ExtControl(uint32_t dwParam1, uint32_t dwParam2) {
    if (m_pBoardCodec == nullptr) return;
    ForwardToBoard([&] {
        m_pBoardCodec->ExtControl(dwParam1, dwParam2);
        return CDC_OK;
    });
}
