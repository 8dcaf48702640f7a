// The exported interfaces, the codec factories and their destroy functions.
#include "api/ascodec.h"

#include "api/codec_factory.h"
#include "base/trace.h"

// ---- IEncode / IDecode ----
// The default constructors leave m_nType as they find it: the factories hand
// every object zero-filled storage, and each concrete constructor stores its code.

IEncode::IEncode() {}  // NOLINT(cppcoreguidelines-pro-type-member-init)
IEncode::IEncode(const IEncode& other) : m_nType(other.m_nType) {}
IEncode& IEncode::operator=(const IEncode& other) {
    m_nType = other.m_nType;
    return *this;
}
IEncode::~IEncode() {}
int32_t IEncode::InitCodec(uint32_t, uint32_t, uint32_t) { return CDC_ERR_PARAM; }
int32_t IEncode::EncodeData(BmpData*, int, uint8_t*, uint32_t* pDataSize, BmpRect*, BmpRect*, int) {
    if (pDataSize) *pDataSize = 0;
    return CDC_ERR_PARAM;
}
void IEncode::ExtControl(uint32_t, uint32_t) {}
uint32_t IEncode::GetType() const { return m_nType; }

IDecode::IDecode() {}  // NOLINT(cppcoreguidelines-pro-type-member-init)
IDecode::IDecode(const IDecode& other) : m_nType(other.m_nType) {}
IDecode& IDecode::operator=(const IDecode& other) {
    m_nType = other.m_nType;
    return *this;
}
IDecode::~IDecode() {}
int32_t IDecode::InitDecode(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return CDC_ERR_PARAM; }
int32_t IDecode::DecodeData(const uint8_t*, uint32_t, BmpData*, uint8_t, uint32_t, uint32_t, uint32_t, uint32_t,
                            uint32_t) {
    return CDC_ERR_PARAM;
}
int32_t IDecode::DecodeData(const uint8_t*, uint32_t, BmpData*) { return CDC_ERR_PARAM; }
int IDecode::IsInitialized() { return 0; }
void IDecode::ExtControl(uint32_t, uint32_t) {}
uint32_t IDecode::GetType() const { return m_nType; }

extern "C" ZEL_SC_API uint32_t GetAsCodecVersion(void) { return ZEL_SCREENCODEC_VERSION; }

// ---- factories ----

extern "C" ZEL_SC_API IEncode* CreateAsEncoder(uint32_t nType) {
    switch (nType) {
    case CDC_VER_BOARD:
        return zel::CreateBoardEncoder();
    case CDC_VER_H264:
        ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_AS, "CreateAsEncoder", "CAsDataView::InitEncode H264");
        return zel::CreateH264Encoder();
    case CDC_VER_SCC:
        ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_AS, "CreateAsEncoder", "CAsDataView::InitEncode SCC");
        return zel::CreateSccEncoder();
    default:
        return zel::CreateClassicEncoder();
    }
}

extern "C" ZEL_SC_API IDecode* CreateAsDecoder(uint32_t nType) {
    switch (nType) {
    case CDC_VER_BOARD:
        ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_CD, "CreateAsDecoder", "CAsDataView::InitDecode board");
        return zel::CreateBoardDecoder();
    case CDC_VER_H264:
        ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_CD, "CreateAsDecoder", "CAsDataView::InitDecode H264");
        return zel::CreateH264Decoder();
    case CDC_VER_SCC:
        ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_CD, "CreateAsDecoder", "CAsDataView::InitDecode SCC");
        return zel::CreateSccDecoder();
    default:
        return zel::CreateClassicDecoder();
    }
}

// ---- destroy functions ----
// Each checks at run time that the object really is of the family its type
// code names; an object that fails the check is left alone unless the
// decoder rules below say otherwise.

extern "C" ZEL_SC_API void DestroyAsEncoder(IEncode* pEncoder) {
    if (pEncoder == nullptr) return;
    if (zel::IsEncoderOfFamily(pEncoder, pEncoder->GetType())) delete pEncoder;
}

extern "C" ZEL_SC_API void DestroyAsDecoder(IDecode* pDecoder) {
    if (pDecoder == nullptr) {
        ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_PROXY, "DestroyAsDecoder", "DestroyAsDecoder pDecoder is NULL");
        return;
    }
    const uint32_t type = pDecoder->GetType();
    if (zel::IsDecoderOfFamily(pDecoder, type)) {
        delete pDecoder;
        return;
    }
    switch (type) {
    case CDC_VER_H264:
    case CDC_VER_SCC:
        return;  // not ours to guess about: leave it alive
    case CDC_VER_BOARD:
        ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_PROXY, "DestroyAsDecoder", "DestroyAsDecoder CDC_VER_BOARD nType is error");
        break;
    default:
        ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_PROXY, "DestroyAsDecoder", "DestroyAsDecoder default nType is error");
        break;
    }
    delete pDecoder;
}
