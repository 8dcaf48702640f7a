// CEncode264: creates and drives the H.264 encoder library; its output units are collected in this object's stream buffer.
#include "video/CEncode264.h"

#include "base/screen_limits.h"
#include "base/trace.h"

#include <cstdlib>
#include <cstring>

// Encodes I420 pictures into H.264 through the encoder library and hands the result out as one
// contiguous stream. InitVideoEncoder creates the library instance with this object's address as
// its channel number, which is how the plain callback Fun_Stream finds its way back to OnStream.
// During EncodeFrame the library delivers its units through that callback, OnStream appends them
// to the stream buffer, and EncodeFrame then returns the buffer or drops the picture. m_bUnitLost
// carries a failure from the callback to EncodeFrame, since the callback itself returns nothing.
CEncode264::CEncode264() : m_hEncoder(nullptr), m_bUnitLost(false) {
    m_nType = CDC_VER_H264;
}

// The encoder goes before the stream buffer, because the library's callback writes into that
// buffer through this object.
CEncode264::~CEncode264() {
    UinitVideoEncoder();
    StreamFree();
}

// Fills both records from the picture size and fixed settings, without touching the encoder. The
// channel number and the callbacks are left to InitVideoEncoder, so a create record straight from
// here is not yet complete.
void CEncode264::Records(uint32_t width, uint32_t height, IKP264E_CreateParam* create, IKP264E_ControlParam* control) {
    *create = IKP264E_CreateParam{};
    create->iWidth = static_cast<int32_t>(width);
    create->iHeight = static_cast<int32_t>(height);
    create->iRefNum = 1;
    create->iThreadNum = 1;  // every unit reaches Fun_Stream before the encode call returns
    create->iShortTermRefFrmCnt = 1;
    create->iLongTermRefFrmCnt = 0;
    create->iLongTermRefFrmInterval = 0;

    *control = IKP264E_ControlParam{};
    control->iQuality = 2;
    control->iImgWidth = static_cast<int32_t>(width);
    control->iImgHeight = static_cast<int32_t>(height);
    // The stride equals the width because the planes in m_pBufferYuv are packed without padding;
    // EncodeFrame computes its plane offsets on the same assumption.
    control->iImgStride = static_cast<int32_t>(width);
    control->iBitRate = 700;
    control->iMaxBitRate = 3000;
    control->fFrameRate = 5.0f;
    control->iBitsVaryPercent = 100;
    control->iSpatialLayerNum = 1;
    control->iTemporalLayerNum = 1;
    control->iNumRefFrame = 1;
    control->fPeakRatio = 7.0f;
    control->iRCMode = 1;
    // In H.264 a higher QP means coarser quantization, so the minimum bounds the quality from
    // above and the maximum from below. Keep iMinQp no larger than iMaxQp when changing either.
    control->iMinQp = 24;
    control->iMaxQp = 36;
    control->bEnableSceneChange = 1;
    control->iReserved1 = 20;
}

// Returns 0, the library's code when creation fails, or CDC_ERR_NO_MEMORY without a stream buffer.
// The control record needs the handle, so it can be sent only after IKP264E_Create.
int CEncode264::InitVideoEncoder() {
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_CD, "CEncode264::InitVideoEncoder", "CEncode264::InitVideoEncoder, init start.");
    IKP264E_CreateParam create;
    IKP264E_ControlParam control;
    Records(m_Width, m_Height, &create, &control);
    // Fun_Stream casts this number back to the object, so the object must stay at this address for
    // as long as the encoder exists.
    create.uiChannelID = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
    create.pfMalloc = &FunMallocDec264;
    create.pfFree = &FunFreeDec264;
    create.pfLog = &Fun_Log;
    create.pfStream = &Fun_Stream;
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncode264::InitVideoEncoder",
             "CEncode264::InitVideoEncoder, create parameters: m_Width = ", m_Width, ", m_Height = ", m_Height,
             ", iRefNum = ", create.iRefNum, ", iThreadNum = ", create.iThreadNum, ", iShortTermRefFrmCnt = ",
             create.iShortTermRefFrmCnt, ", iLongTermRefFrmCnt = ", create.iLongTermRefFrmCnt,
             ", iLongTermRefFrmInterval = ", create.iLongTermRefFrmInterval);
    const int32_t created = IKP264E_Create(&m_hEncoder, &create);
    if (created != 0) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncode264::InitVideoEncoder",
                 "CEncode264::InitVideoEncoder, IKP264E_Create failed, nRet = ", created);
        return created;
    }

    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncode264::InitVideoEncoder",
             "CEncode264::InitVideoEncoder, control parameters: iQuality = ", control.iQuality, ", iImgWidth = ",
             control.iImgWidth, ", iImgHeight = ", control.iImgHeight, ", iImgStride = ", control.iImgStride,
             ", iBitRate = ", control.iBitRate, ", iMaxBitRate = ", control.iMaxBitRate, ", fFrameRate = ",
             control.fFrameRate, ", fPeakRatio = ", control.fPeakRatio);
    const int32_t controlled = IKP264E_Control(m_hEncoder, IKP264E_CTRL_SET_PARAM, &control);
    // A refused control record does not end the initialization: the code is logged and the handle
    // from IKP264E_Create stays in use.
    if (controlled != 0) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncode264::InitVideoEncoder",
                 "CEncode264::InitVideoEncoder,IKP264E_Control failed,nRet = ", controlled);
    }
    if (!StreamAlloc()) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncode264::InitVideoEncoder",
                 "CEncode264::InitVideoEncoder, stream buffer allocation failed.");
        // The encoder already exists here and stays in m_hEncoder; UinitVideoEncoder, which the
        // destructor also calls, deletes it.
        return CDC_ERR_NO_MEMORY;
    }
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_CD, "CEncode264::InitVideoEncoder", "CEncode264::InitVideoEncoder, init end.");
    return 0;
}

// The handle is forgotten even when the library reports an error, so a second call does nothing
// and EncodeFrame then answers -1.
int CEncode264::UinitVideoEncoder() {
    if (m_hEncoder != nullptr) {
        const int32_t ret = IKP264E_Delete(m_hEncoder);
        if (ret != 0) {
            ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncode264::UinitVideoEncoder",
                     "CEncode264::UinitVideoEncoder() failed! ret = ", ret);
        }
    }
    m_hEncoder = nullptr;
    return 0;
}

bool CEncode264::ScreenFits(uint32_t width, uint32_t height) const { return zel::H264ScreenFits(width, height); }

// On success *ppStream points into this object's stream buffer and is not a copy, so the caller
// has to use it before the next EncodeFrame starts the buffer again. CDC_ERR_NO_CHANGE means that
// there is nothing to send, -1 that there is no encoder or a unit was lost; other nonzero values
// come from the library.
int CEncode264::EncodeFrame(uint8_t** ppStream, uint32_t* pStreamSize, int keyFrame) {
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncode264::EncodeFrame", "CEncode264::EncodeFrame, start.");
    IKP264E_InPic in;
    IKP264E_OutParam out;
    std::memset(&in, 0, sizeof in);
    std::memset(&out, 0, sizeof out);
    // The planes lie back to back, and size_t keeps the product from being computed in 32 bits on
    // a 64-bit build. At 1280 x 720 the luma plane has 921600 bytes, so U starts there and V at
    // 921600 * 5 / 4 = 1152000.
    const size_t lumaSize = size_t{m_Width} * m_Height;
    in.pucY = m_pBufferYuv;
    in.pucU = m_pBufferYuv + lumaSize;
    in.pucV = m_pBufferYuv + lumaSize * 5 / 4;
    in.uiType = keyFrame;
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncode264::EncodeFrame", "CEncode264::EncodeFrame, m_Width = ", m_Width,
             ", m_Height = ", m_Height, ", uiType = ", in.uiType);
    // The buffer and the flag are reset before the encode call because the callbacks run inside
    // it. OnStream can only set the flag, so a loss in one picture would otherwise condemn the
    // next ones too.
    StreamBegin();
    m_bUnitLost = false;
    *ppStream = nullptr;
    *pStreamSize = 0;
    if (m_hEncoder == nullptr) {
        // InitCodec did not get an encoder: nothing to ask.
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncode264::EncodeFrame", "CEncode264::EncodeFrame, no encoder.");
        return -1;
    }

    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncode264::EncodeFrame", "CEncode264::EncodeFrame, IKP264E_Encode Start.");
    // The units arrive through OnStream during this call. The out record is not read afterwards;
    // the size comes from the stream buffer.
    const int32_t ret = IKP264E_Encode(m_hEncoder, &in, &out);
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncode264::EncodeFrame", "CEncode264::EncodeFrame, IKP264E_Encode End.");
    if (ret == 0) {
        // Tested before the empty case: if the picture's one unit was lost, the buffer is empty as
        // well, and the loss would be reported as CDC_ERR_NO_CHANGE.
        if (m_bUnitLost) {
            // A picture with a unit missing would break every picture after
            // it at the viewer: nothing goes out, and the next is a key frame.
            ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncode264::EncodeFrame",
                     "CEncode264::EncodeFrame, a unit was lost, picture dropped.");
            StreamBegin();
            return -1;
        }
        if (StreamFill() == 0) {
            // A picture the library skipped: there is nothing a viewer could
            // decode, so nothing is sent.
            ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncode264::EncodeFrame",
                     "CEncode264::EncodeFrame, no output, nothing to send.");
            return CDC_ERR_NO_CHANGE;
        }
        *ppStream = StreamData();
        *pStreamSize = StreamFill();
        if (StreamData() == nullptr) {
            ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncode264::EncodeFrame", "CEncode264::EncodeFrame, *pData is null.");
        }
        ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncode264::EncodeFrame",
                 "CEncode264::EncodeFrame, IKP264E_Encode success, total size:", *pStreamSize);
    } else {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncode264::EncodeFrame", "CEncode264::EncodeFrame, IKP264E_Encode failed, nRet:",
                 ret);
        // Units delivered before the failure are discarded, and the caller's pointer and size keep
        // the null and 0 set above.
        StreamBegin();
    }
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "CEncode264::EncodeFrame", "CEncode264::EncodeFrame, end.");
    return ret;
}

// The sign is tested before the cast, since a size of -1 would become 4294967295. A null pointer
// is accepted only with a size of 0.
void CEncode264::OnStream(uint64_t uiChannelID, int32_t iThreadIdx, const IKP264E_NAL* pstNal) {
    // Units are kept in delivery order, exactly as delivered; one that does
    // not fit grows the buffer.
    if (pstNal->iNalSize >= 0 && (pstNal->pucNal != nullptr || pstNal->iNalSize == 0) &&
        StreamAppend(pstNal->pucNal, static_cast<uint32_t>(pstNal->iNalSize)))
        return;
    // The library is not told about the loss and may deliver further units, which are still
    // appended; EncodeFrame discards the whole picture once the call returns.
    m_bUnitLost = true;
    ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncode264::Fun_Stream", "CEncode264::Fun_Stream, size is Invalide!, uiChannelID:",
             static_cast<unsigned long long>(uiChannelID), ", iThreadIdx:", iThreadIdx, ", m_dwStreamSize:",
             m_dwStreamSize, ", m_dwFrameSize:", m_dwFrameSize, ", iNalSize:", pstNal->iNalSize);
}

// ---- callbacks ----

void* FunMallocDec264(uint64_t, uint32_t uiSize) { return uiSize == 0 ? nullptr : std::malloc(uiSize); }

// Pairs with the std::malloc in FunMallocDec264, so the two have to change together.
void FunFreeDec264(uint64_t, void* pMem) {
    if (pMem != nullptr) std::free(pMem);
}

// The library's level is ignored, and its messages are traced at the info level.
void Fun_Log(uint64_t, int32_t, const char* pszMsg) {
    if (pszMsg == nullptr) return;
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_CD, "CEncode::Fun_Log", "CEncode::Fun_Log, pszMsg= ", pszMsg);
}

// Reverses the cast made in InitVideoEncoder. A null unit or a channel number of 0 is logged and
// dropped without setting m_bUnitLost.
void Fun_Stream(uint64_t uiChannelID, int32_t iThreadIdx, const IKP264E_NAL* pstNal) {
    auto* encoder = reinterpret_cast<CEncode264*>(static_cast<uintptr_t>(uiChannelID));
    if (pstNal == nullptr || encoder == nullptr) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "CEncode264::Fun_Stream", "CEncode264::Fun_Stream, pstNal is NULL!, uiChannelID:",
                 static_cast<unsigned long long>(uiChannelID), ", iThreadIdx:", iThreadIdx);
        return;
    }
    encoder->OnStream(uiChannelID, iThreadIdx, pstNal);
}
