// The families this build contains; a family that is not built creates nothing.
#include "api/codec_factory.h"

#include "board/CWireDecode.h"
#include "board/CWireEncode.h"
#include "classic/CDecode.h"
#include "classic/CEncode.h"

namespace zel {

IEncode* CreateClassicEncoder() { return CreateZeroed<CEncode>(); }
IEncode* CreateBoardEncoder() { return CreateZeroed<CWireEncode>(); }
IEncode* CreateH264Encoder() { return nullptr; }
IEncode* CreateSccEncoder() { return nullptr; }
IDecode* CreateClassicDecoder() { return CreateZeroed<CDecode>(); }
IDecode* CreateBoardDecoder() { return CreateZeroed<CWireDecode>(); }
IDecode* CreateH264Decoder() { return nullptr; }
IDecode* CreateSccDecoder() { return nullptr; }

bool IsEncoderOfFamily(IEncode* pEncoder, uint32_t nType) {
    switch (nType) {
    case CDC_VER_BOARD:
        return dynamic_cast<CWireEncode*>(pEncoder) != nullptr;
    default:
        return dynamic_cast<CEncode*>(pEncoder) != nullptr;
    }
}

bool IsDecoderOfFamily(IDecode* pDecoder, uint32_t nType) {
    switch (nType) {
    case CDC_VER_BOARD:
        return dynamic_cast<CWireDecode*>(pDecoder) != nullptr;
    default:
        return dynamic_cast<CDecode*>(pDecoder) != nullptr;
    }
}

} // namespace zel
