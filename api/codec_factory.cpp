// The families this build contains; a family that is not built creates nothing.
#include "api/codec_factory.h"

#include "board/CWireDecode.h"
#include "board/CWireEncode.h"
#include "classic/CDecode.h"
#include "classic/CEncode.h"
#if ZEL_HAVE_H264
#include "video/CDecode264.h"
#include "video/CEncode264.h"
#endif
#include "video/CDecode265Scc.h"
#if ZEL_WITH_X265
#include "video/CEncode265Scc.h"
#endif

namespace zel {

// The class built here has to agree with the one IsEncoderOfFamily tests for the code the object
// reports; otherwise DestroyAsEncoder would not delete it.
IEncode* CreateClassicEncoder() { return CreateZeroed<CEncode>(); }
IEncode* CreateBoardEncoder() { return CreateZeroed<CWireEncode>(); }
#if ZEL_HAVE_H264
IEncode* CreateH264Encoder() { return CreateZeroed<CEncode264>(); }
#else
// CreateAsEncoder hands this null straight to its caller; it does not fall back to the classic
// encoder.
IEncode* CreateH264Encoder() { return nullptr; }
#endif
#if ZEL_WITH_X265
IEncode* CreateSccEncoder() { return CreateZeroed<CEncode265Scc>(); }
#else
IEncode* CreateSccEncoder() { return nullptr; }
#endif
IDecode* CreateClassicDecoder() { return CreateZeroed<CDecode>(); }
IDecode* CreateBoardDecoder() { return CreateZeroed<CWireDecode>(); }
#if ZEL_HAVE_H264
IDecode* CreateH264Decoder() { return CreateZeroed<CDecode264>(); }
#else
IDecode* CreateH264Decoder() { return nullptr; }
#endif
// Not tied to ZEL_WITH_X265, unlike the encoder: a build that cannot encode type 5 can still
// decode it.
IDecode* CreateSccDecoder() { return CreateZeroed<CDecode265Scc>(); }

bool IsEncoderOfFamily(IEncode* pEncoder, uint32_t nType) {
    switch (nType) {
    case CDC_VER_BOARD:
        return dynamic_cast<CWireEncode*>(pEncoder) != nullptr;
    case CDC_VER_H264:
#if ZEL_HAVE_H264
        return dynamic_cast<CEncode264*>(pEncoder) != nullptr;
#else
        return false;
#endif
    case CDC_VER_SCC:
#if ZEL_WITH_X265
        return dynamic_cast<CEncode265Scc*>(pEncoder) != nullptr;
#else
        return false;
#endif
    // Mirrors the default of CreateAsEncoder, so an object reporting 0 or, say, 7 is tested as
    // classic. A null pointer gives false, because dynamic_cast passes null through.
    default:
        return dynamic_cast<CEncode*>(pEncoder) != nullptr;
    }
}

// False has a different effect per code in DestroyAsDecoder: for 3 and 5 the object stays alive,
// for the others it is traced and deleted anyway.
bool IsDecoderOfFamily(IDecode* pDecoder, uint32_t nType) {
    switch (nType) {
    case CDC_VER_BOARD:
        return dynamic_cast<CWireDecode*>(pDecoder) != nullptr;
    case CDC_VER_H264:
#if ZEL_HAVE_H264
        return dynamic_cast<CDecode264*>(pDecoder) != nullptr;
#else
        return false;
#endif
    case CDC_VER_SCC:
        return dynamic_cast<CDecode265Scc*>(pDecoder) != nullptr;
    default:
        return dynamic_cast<CDecode*>(pDecoder) != nullptr;
    }
}

} // namespace zel
