// CWireDecode: loading the board codec library and forwarding the decoder's calls to it.
#include "board/CWireDecode.h"

#include "base/trace.h"
#include "board/board_loader.h"

using namespace zel::board;

// Both members start null and the result of InitBoardDecode is dropped, so a failed load shows
// later only as a null m_pBoardCodec.
CWireDecode::CWireDecode() : m_hBoardCodecModule(nullptr), m_pBoardCodec(nullptr) {
    m_nType = CDC_VER_BOARD;
    InitBoardDecode();  // a bridge without a library is still made; it answers CDC_ERR_NO_BOARD
}

// Both members are filled by reference. When the library loads but yields no object, the module
// handle stays set and m_pBoardCodec is null, which is why the forwarding methods test the object
// and not the module.
int32_t CWireDecode::InitBoardDecode() {
    // The decoder names the path it tries before anything is loaded.
    return OpenBoardCodec(
        kBoardCodecDecode, m_hBoardCodecModule, m_pBoardCodec,
        [](const char16_t* szFull) {
            ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_PROXY, "CWireDecode::InitBoardDecode",
                     "CWireEncode::InitBoardCodec, szFull =", szFull);
        },
        ZEL_BOARD_FAILURE_TRACE("CWireDecode::InitBoardDecode"));
}

CWireDecode::~CWireDecode() {
    // This has to come before the members are cleared: the handle is needed to look up the
    // library's destroy function, and the pointer is its argument.
    DestroyBoardCodecObject(m_hBoardCodecModule, m_pBoardCodec);
    m_pBoardCodec = nullptr;
    m_hBoardCodecModule = nullptr;  // the library itself stays loaded
}

int32_t CWireDecode::InitDecode(uint32_t dwScreenWidth, uint32_t dwScreenHeight, uint32_t dwBmpWidth,
                                uint32_t dwBmpHeight, uint32_t bitCount) {
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_PROXY, "CWireDecode::InitDecode", "CWireDecode::InitDecode");
    // The test stays outside the forwarded call because a null dereference is not a C++ exception
    // that ForwardToBoard could catch. A throwing library gives the same code, so the caller
    // cannot tell the two cases apart.
    if (m_pBoardCodec == nullptr) return CDC_ERR_NO_BOARD;
    return ForwardToBoard([&] {
        return m_pBoardCodec->InitDecode(dwScreenWidth, dwScreenHeight, dwBmpWidth, dwBmpHeight, bitCount);
    });
}

int32_t CWireDecode::DecodeData(const uint8_t*, uint32_t, BmpData*, uint8_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                uint32_t) {
    return CDC_OK;
}

int32_t CWireDecode::DecodeData(const uint8_t* pBuf, uint32_t dwLen, BmpData* pBmpData) {
    if (m_pBoardCodec == nullptr) return CDC_ERR_NO_BOARD;
    const int32_t nRet = ForwardToBoard([&] { return m_pBoardCodec->DecodeData(pBuf, dwLen, pBmpData); });
    // CDC_ERR_NO_CHANGE counts as success for the choice of trace level only; the caller still
    // receives it unchanged.
    if (nRet == CDC_OK || nRet == CDC_ERR_NO_CHANGE) {
        ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CWireDecode::DecodeData",
                 "CWireDecode::DecodeData.CDC_COMP_DECODE_20 success nRet = ", static_cast<int>(nRet));
    } else {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CWireDecode::DecodeData",
                 "CWireDecode::DecodeData.CDC_COMP_DECODE_20 fail nRet = ", static_cast<int>(nRet));
    }
    return nRet;
}

int CWireDecode::IsInitialized() { return 1; }

// Control parameters are dropped here, whereas the encoder's bridge forwards them to the library.
void CWireDecode::ExtControl(uint32_t, uint32_t) {}
