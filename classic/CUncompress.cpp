// CUncompress: zlib regions with zlib's one-shot uncompress, JPEG regions through the image library.
#include "classic/CUncompress.h"

#include "base/trace.h"
#include "archive/mufarchive.h"
#include "classic/classic_format.h"
#include "platform/imge_image.h"

#include <zlib.h>

namespace {

// Ends the use of an image object on every path out of JpegUncompress that
// does not hand it on.
class ImageHolder {
public:
    ImageHolder() {
        // A failed creation leaves the pointer null, so get() is the one test for success and the
        // destructor has nothing to release.
        if (CreateImageObject(&m_pImage) != 0) m_pImage = nullptr;
    }
    ~ImageHolder() {
        if (m_pImage) m_pImage->Release();
    }
    // A copy would release the same image a second time.
    ImageHolder(const ImageHolder&) = delete;
    ImageHolder& operator=(const ImageHolder&) = delete;
    IMgeImage* get() const { return m_pImage; }
    // Gives up the reference: the destructor then does nothing, and whoever takes the pointer must
    // call Release on it.
    IMgeImage* release() {
        IMgeImage* image = m_pImage;
        m_pImage = nullptr;
        return image;
    }

private:
    IMgeImage* m_pImage = nullptr;
};

bool IsPixelDepth(uint64_t bitCount) { return bitCount == 16 || bitCount == 24 || bitCount == 32; }

} // namespace

CUncompress::CUncompress()
    : m_BmpOut{}, m_pOutBuf(nullptr), m_dwOutBufSize(0), m_dwMaxWidth(0), m_dwMaxHeight(0), m_BmpBuffer{},
      m_dwRegionBytes(0), m_pImage(nullptr) {}

// The image is the only thing owned here; the pixel buffer is borrowed and stays with whoever
// passed it to SetBuffer.
CUncompress::~CUncompress() { ReleaseImage(); }

// Rows of a JPEG result live inside the image, so m_BmpOut must stop pointing at them once it
// goes. Without an image this returns early, and the description and byte count of a zlib result
// stay as they are.
void CUncompress::ReleaseImage() {
    if (m_pImage == nullptr) return;
    m_pImage->Release();
    m_pImage = nullptr;
    m_BmpOut = m_BmpBuffer;
    m_dwRegionBytes = 0;
}

int32_t CUncompress::SetBuffer(uint8_t* pBuf, uint32_t dwWidth, uint32_t dwHeight, uint32_t dwBitCount,
                               uint32_t dwLineOffset) {
    if (pBuf == nullptr) return CDC_ERR_PARAM;
    const uint64_t size = zel::RowBytes(dwWidth, dwBitCount) * dwHeight;
    // The size is computed in 64 bits and must fit the 32-bit m_dwOutBufSize. Both checks come
    // before any change, so a refused call leaves the earlier buffer and result in place.
    if (size > UINT32_MAX) return CDC_ERR_PARAM;
    ReleaseImage();
    m_BmpOut = BmpData{pBuf, dwLineOffset, dwWidth, dwHeight, dwBitCount};
    m_BmpBuffer = m_BmpOut;
    m_dwRegionBytes = 0;
    m_pOutBuf = pBuf;
    m_dwOutBufSize = static_cast<uint32_t>(size);
    m_dwMaxWidth = dwWidth;
    m_dwMaxHeight = dwHeight;
    return CDC_OK;
}

// Forgets the buffer without freeing it. With m_pOutBuf null, zlib and JPEG regions fail with
// CDC_ERR_DECOMPRESS until SetBuffer is called again.
int32_t CUncompress::Clear() {
    ReleaseImage();
    m_BmpOut = BmpData{};
    m_BmpBuffer = BmpData{};
    m_dwRegionBytes = 0;
    m_pOutBuf = nullptr;
    m_dwOutBufSize = 0;
    m_dwMaxWidth = 0;
    m_dwMaxHeight = 0;
    return CDC_OK;
}

bool CUncompress::HasMethod(uint8_t ucType) {
    // The upper four bits are ignored: 0x12 selects JPEG, while 0x13 gives 3, a move, which has no
    // decompressor.
    const uint8_t method = ucType & 0x0F;
    return method == CDC_COMP_ZLIB || method == CDC_COMP_JPEG;
}

bool CUncompress::JpegInto(const uint8_t* pData, uint32_t dwLen, uint8_t* pDst, uint64_t dwStride, uint32_t dwWidth,
                           uint32_t dwHeight, uint8_t* pCopy) {
    if (pData == nullptr || dwLen == 0 || pDst == nullptr || dwWidth > m_dwMaxWidth || dwHeight > m_dwMaxHeight)
        return false;
    // Ends the previous JPEG result too, so pixel pointers taken from it are invalid after this
    // call, whether or not it succeeds.
    ReleaseImage();
    ImageHolder image;
    if (image.get() == nullptr) return false;
    CMufArchive archive(nullptr, 0, kMufGrowBy);
    archive.AttachForReading(pData, dwLen);
    image.get()->SetDecodeLimit(m_dwMaxWidth, m_dwMaxHeight);
    return image.get()->LoadInto(&archive, pDst, dwStride, dwWidth, dwHeight, pCopy) == 0;
}

int32_t CUncompress::UncompressData(const uint8_t* pData, uint32_t dwLen, uint8_t ucType, BmpData* pBmp) {
    if (pData == nullptr || dwLen == 0 || pBmp == nullptr) return CDC_ERR_PARAM;
    ReleaseImage();
    int32_t ret = CDC_OK;
    // A working copy: the methods take the payload length in it and leave the decoded byte count
    // there, which goes no further.
    uint32_t len = dwLen;
    switch (ucType & 0x0F) {
    case CDC_COMP_ZLIB: ret = ZibUncompress(pData, &len, pBmp); break;
    case CDC_COMP_JPEG: ret = JpegUncompress(pData, &len, pBmp); break;
    default: break;
    }
    *pBmp = m_BmpOut;
    return ret;
}

int32_t CUncompress::ZibUncompress(const uint8_t* pData, uint32_t* pdwLen, BmpData* pBmp) {
    if (pData == nullptr || pdwLen == nullptr || *pdwLen == 0 || pBmp == nullptr) return CDC_ERR_PARAM;
    // The length is saved before it is zeroed, so failures from here on report no decoded bytes.
    const uint32_t srcLen = *pdwLen;
    *pdwLen = 0;
    if (m_pOutBuf == nullptr || !IsPixelDepth(pBmp->uiBitCount)) return CDC_ERR_DECOMPRESS;
    // The rows the region needs, which must all come out of the stream.
    const uint64_t rowBytes = zel::RowBytes(pBmp->uiBmpWidth, pBmp->uiBitCount);
    const uint64_t need = rowBytes * pBmp->uiBmpHeight;
    // An empty region is refused as well as one too big for the buffer. A 64 x 32 region at 24
    // bits has rows of 192 bytes and needs 6144.
    if (need == 0 || need > m_dwOutBufSize) return CDC_ERR_DECOMPRESS;

    // In: the room in the whole buffer; out: the bytes written. With 6144 needed, a stream of 6143
    // bytes fails, while a longer one passes if it fits the buffer.
    uLongf produced = m_dwOutBufSize;
    if (uncompress(m_pOutBuf, &produced, pData, srcLen) != Z_OK || produced < need) return CDC_ERR_DECOMPRESS;
    *pdwLen = static_cast<uint32_t>(produced);
    m_BmpOut = BmpData{m_pOutBuf, static_cast<uint32_t>(rowBytes), pBmp->uiBmpWidth, pBmp->uiBmpHeight,
                       pBmp->uiBitCount};
    m_dwRegionBytes = m_dwOutBufSize;
    return CDC_OK;
}

int32_t CUncompress::JpegUncompress(const uint8_t* pData, uint32_t* pdwLen, BmpData* pBmp) {
    if (pData == nullptr || pdwLen == nullptr || pBmp == nullptr) return CDC_ERR_PARAM;
    // JPEG rows are not written to this buffer, but without it no frame size has been set to check
    // the image against.
    if (m_pOutBuf == nullptr) return CDC_ERR_DECOMPRESS;
    ImageHolder image;
    if (image.get() == nullptr) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CUncompress::JpegUncompress", "CUncompress::JpegUncompress lerr = ",
                 static_cast<int>(IMGE_ERR_NO_MEMORY));
        return CDC_ERR_DECOMPRESS;
    }
    // Reads the payload in place; the archive never owns it.
    CMufArchive archive(nullptr, 0, kMufGrowBy);
    archive.AttachForReading(pData, *pdwLen);

    // No region is larger than the frame: refuse a bigger image before it is decoded.
    image.get()->SetDecodeLimit(m_dwMaxWidth, m_dwMaxHeight);
    const int32_t lerr = image.get()->Load(&archive);
    if (lerr != 0) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CUncompress::JpegUncompress", "CUncompress::JpegUncompress lerr = ", lerr);
        return CDC_ERR_DECOMPRESS;
    }
    image.get()->SetOption(0);
    uint8_t* pBits = image.get()->GetBits();
    BITMAPINFO* pInfoTemp = image.get()->GetInfo();
    if (pBits == nullptr || pInfoTemp == nullptr) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CUncompress::JpegUncompress", "CUncompress::JpegUncompress pBits = ",
                 static_cast<void*>(pBits), ", pInfoTemp = ", static_cast<void*>(pInfoTemp));
        return CDC_ERR_DECOMPRESS;
    }
    const BITMAPINFOHEADER& header = pInfoTemp->bmiHeader;
    // Widened before the sign changes, because negating the smallest 32-bit height would overflow.
    const int64_t rows = header.biHeight < 0 ? -int64_t{header.biHeight} : int64_t{header.biHeight};
    if (header.biWidth <= 0 || rows == 0 || !IsPixelDepth(header.biBitCount)) return CDC_ERR_DECOMPRESS;
    const uint64_t rowBytes = zel::RowBytes(static_cast<uint32_t>(header.biWidth), header.biBitCount);
    const uint64_t decoded = rowBytes * static_cast<uint64_t>(rows);
    // The buffer's size caps the image even though its rows stay outside it, and keeps the 32-bit
    // casts below lossless. With a 1920 x 1080 buffer at 24 bits (6220800 bytes), an image that
    // size decoded at 32 bits (8294400) is refused.
    if (decoded > m_dwOutBufSize) return CDC_ERR_DECOMPRESS;
    // Signed comparison: an image stored top line first never matches.
    if (int64_t{header.biWidth} != static_cast<int32_t>(pBmp->uiBmpWidth) ||
        int64_t{header.biHeight} != static_cast<int32_t>(pBmp->uiBmpHeight)) {
        ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_AS, "CUncompress::JpegUncompress",
                 "CUncompress::JpegUncompress stDifBmp.uiBmpWidth = ", static_cast<int>(pBmp->uiBmpWidth),
                 ", pInfoTemp->bmiHeader.biWidth = ", static_cast<int>(header.biWidth),
                 ", stDifBmp.uiBmpHeight = ", static_cast<int>(pBmp->uiBmpHeight),
                 ", pInfoTemp->bmiHeader.biHeight = ", static_cast<int>(header.biHeight));
        return CDC_ERR_DECOMPRESS;
    }
    // The rows stay where the library decoded them (bottom line first, which
    // is row 0 in memory order) and are merged from there.
    *pdwLen = static_cast<uint32_t>(decoded);
    // Depth and row length come from the decoded image, not from the region's header, so the
    // caller must read the rows by the returned description.
    m_BmpOut = BmpData{pBits, static_cast<uint32_t>(rowBytes), static_cast<uint32_t>(header.biWidth),
                       static_cast<uint32_t>(rows), header.biBitCount};
    m_dwRegionBytes = static_cast<uint32_t>(decoded);
    // Ownership moves only after the last check, so each earlier return lets the holder release
    // the image. m_pImage must be null here or its old image would leak; UncompressData ensures
    // that by calling ReleaseImage first.
    m_pImage = image.release();
    return CDC_OK;
}
