// CCompress: gathering a rectangle's rows, zlib payloads of the difference image, JPEG payloads of the current frame.
#include "classic/CCompress.h"

#include "base/trace.h"
#include "base/zel_mem.h"
#include "archive/mufarchive.h"
#include "classic/classic_format.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

using zel::CopyPixels;
using zel::FillPixels;
using zel::Plane;
using zel::RectInside;
using zel::RowBytes;
using zel::classic::PayloadBitCount;

namespace {

// Used until SetQuality accepts another value; it lies within that method's range of 10 to 100.
constexpr int32_t kDefaultQuality = 50;

// Drops the fourth byte of each 32-bit pixel.
void Bgrx32ToBgr24(const uint8_t* src, uint8_t* dst, uint32_t width) {
    uint32_t x = 0;
    // Four pixels per step through whole words: the compiler keeps this in registers.
    for (; x + 4 <= width; x += 4, src += 16, dst += 12) {
        // Copied out with memcpy because the rows need not be aligned for 32-bit access.
        uint32_t p[4];
        std::memcpy(p, src, 16);
        // Example: pixels 00112233, 00445566, 00778899 and 00AABBCC give the words 66112233,
        // 88994455 and AABBCC77. Stored low byte first, they are the twelve colour bytes in order,
        // so this step relies on a little-endian machine.
        const uint32_t w0 = (p[0] & 0xFFFFFF) | p[1] << 24;
        const uint32_t w1 = (p[1] >> 8 & 0xFFFF) | p[2] << 16;
        const uint32_t w2 = (p[2] >> 16 & 0xFF) | p[3] << 8;
        std::memcpy(dst, &w0, 4);
        std::memcpy(dst + 4, &w1, 4);
        std::memcpy(dst + 8, &w2, 4);
    }
    // The last pixels, at most three: a width of 10 takes two steps of four and leaves 2 here.
    for (; x < width; ++x, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
}

} // namespace

// Each payload is made in two stages: CopyRegion gathers the rectangle into m_pWork, then zlib or
// the JPEG encoder reads it from there. The two methods share that buffer, so one object serves
// one call at a time, and SetFrame must come first.
CCompress::CCompress()
    : m_BmpNow{}, m_BmpDif{}, m_pWork(nullptr), m_dwWorkSize(0), m_pJpegArchive(nullptr),
      m_nQuality(kDefaultQuality) {
    // A failed allocation leaves null, which JpegCompress tests for; zlib payloads do not need the
    // archive.
    m_pJpegArchive = new (std::nothrow) CMufArchive(nullptr, 0, kMufGrowBy);
}

CCompress::~CCompress() {
    // The work buffer and the archive are owned; the frame pointers are borrowed and must outlive
    // their use here.
    std::free(m_pWork);
    delete m_pJpegArchive;
}

int32_t CCompress::SetFrame(uint8_t* pNow, uint8_t* pDif, uint32_t width, uint32_t height, uint32_t bitCount,
                            uint32_t lineOffset) {
    if (pNow == nullptr || pDif == nullptr) return CDC_ERR_PARAM;
    // Both pictures get the same geometry, which lets one bitmap header and one work buffer serve
    // either.
    m_BmpNow = BmpData{pNow, lineOffset, width, height, bitCount};
    m_BmpDif = BmpData{pDif, lineOffset, width, height, bitCount};
    // Sized for the whole frame at its own depth, so any rectangle inside it fits; 32-bit pixels
    // even shrink to three bytes when gathered.
    const uint64_t need = RowBytes(width, bitCount) * height;
    if (need > UINT32_MAX) return CDC_ERR_NO_MEMORY;
    // The buffer only grows: a smaller frame keeps the larger one, and its old contents.
    if (need > m_dwWorkSize || m_pWork == nullptr) {
        std::free(m_pWork);
        // Zeroed before the allocation, so that a failure does not leave a size with no buffer
        // behind it.
        m_dwWorkSize = 0;
        m_pWork = static_cast<uint8_t*>(std::calloc(need ? static_cast<size_t>(need) : 1, 1));
        if (m_pWork == nullptr) return CDC_ERR_NO_MEMORY;
        m_dwWorkSize = static_cast<uint32_t>(need);
    }
    return CDC_OK;
}

int32_t CCompress::SetQuality(int32_t nQuality) {
    // A value out of range is refused and the earlier quality stays in force.
    if (nQuality < 10 || nQuality > 100) return CDC_ERR_PARAM;
    m_nQuality = nQuality;
    return CDC_OK;
}

// *pSize holds the room in pOut on entry and the payload's length on success.
int32_t CCompress::CompressData(uint8_t* pOut, uint32_t* pSize, int32_t nMethod, const BmpRect& rect) {
    if (pOut == nullptr || pSize == nullptr) return CDC_ERR_PARAM;
    if (m_pWork == nullptr) return CDC_ERR_NO_BUFFER;
    switch (nMethod) {
    case kCompressZlib:
        return ZibCompress(pOut, pSize, rect);
    case kCompressJpeg:
        return JpegCompress(pOut, pSize, rect);
    default:
        // Any other method produces nothing and leaves *pSize as it was.
        return CDC_OK;
    }
}

// Returns 0, 1 or 2 rather than a CDC code. *pSize is the room on entry and becomes the gathered
// size only on success.
int32_t CCompress::CopyRegion(const BmpRect& rect, uint32_t* pSize, int32_t nSource) {
    if (m_pWork == nullptr || pSize == nullptr) return 1;
    if (nSource != kSourceDifference && nSource != kSourceCurrent) return 2;
    const BmpData& bmp = nSource == kSourceDifference ? m_BmpDif : m_BmpNow;
    if (bmp.pData == nullptr || !RectInside(rect.left, rect.top, rect.width, rect.height, bmp.uiBmpWidth, bmp.uiBmpHeight))
        return 1;
    const uint32_t bits = bmp.uiBitCount;
    const uint32_t width = static_cast<uint32_t>(rect.width);
    const uint32_t height = static_cast<uint32_t>(rect.height);
    // Asks for room for the full frame height at the rectangle's width, which is more than the
    // rectangle may need: 10 pixels at 32 bits in a frame of 100 rows requires 4000 bytes, even
    // for 5 rows.
    if (uint64_t{bmp.uiBmpHeight} * RowBytes(width, bits) > *pSize) return 1;
    // Example: 10 pixels at 24 bits are 30 bytes, padded to 32.
    const uint64_t workRow = RowBytes(width, PayloadBitCount(bits));
    const uint64_t gathered = workRow * height;
    const uint64_t stride = bmp.uiLineOffset;
    // Both measured in bytes: payload rows are padded to whole words.
    const Plane frame{bmp.pData, stride * bmp.uiBmpHeight, stride, 1};
    const Plane work{m_pWork, m_dwWorkSize, workRow, 1};
    // RectInside has ruled out a negative left, so the conversion is sound. Example: left 5 at 16
    // bits starts at byte 10.
    const uint64_t colOffset = uint64_t(rect.left) * bits / 8;
    if (!work.Inside(0, 0, static_cast<int64_t>(workRow), height)) return 1;
    // Only the gathered rows are cleared: the rest of the work buffer is never read.
    if (bits == 32) {
        const uint64_t pixelBytes = uint64_t{width} * 3;
        // The source is checked at four bytes a pixel, the work rows at their narrower width.
        if (!frame.Inside(static_cast<int64_t>(colOffset), rect.top, int64_t{width} * 4, height)) return 1;
        for (uint32_t i = 0; i < height; ++i) {
            uint8_t* dst = work.At(0, i);
            Bgrx32ToBgr24(frame.At(static_cast<int64_t>(colOffset), int64_t{rect.top} + i), dst, width);
            // Clears the padding, so that bytes left from an earlier payload are not sent and
            // equal pictures give equal rows.
            std::memset(dst + pixelBytes, 0, static_cast<size_t>(workRow - pixelBytes));
        }
    } else {
        // A row's tail beyond the frame row (never for rectangles on the
        // block grid) is sent as zeros rather than read from the next row.
        const uint64_t take = std::min<uint64_t>(workRow, stride > colOffset ? stride - colOffset : 0);
        if (!CopyPixels(work, 0, 0, frame, static_cast<int64_t>(colOffset), rect.top, static_cast<int64_t>(take),
                        height))
            return 1;
        // Example: a 24-bit frame 101 pixels wide has rows of 304 bytes. A rectangle at left 99, 2
        // pixels wide, starts at byte 297 and wants 8 bytes; 7 are taken and 1 is zeroed.
        if (take < workRow)
            FillPixels(work, static_cast<int64_t>(take), 0, static_cast<int64_t>(workRow - take), height, 0);
    }
    *pSize = static_cast<uint32_t>(gathered);
    return 0;
}

int32_t CCompress::ZibCompress(uint8_t* pOut, uint32_t* pSize, const BmpRect& rect) {
    if (pOut == nullptr || pSize == nullptr) return CDC_ERR_PARAM;
    uint32_t gathered = m_dwWorkSize;
    // Failure is reported through a size of 0 together with CDC_OK, here and after compress, so
    // callers must look at the size.
    if (CopyRegion(rect, &gathered, kSourceDifference) != 0) {
        *pSize = 0;
        return CDC_OK;
    }
    // zlib wants its own length type, which can be wider than 32 bits. It carries the room in and
    // the length out, and compress fails if the room is too small.
    uLongf zsize = *pSize;
    const int err = compress(pOut, &zsize, m_pWork, gathered);
    if (err != Z_OK || zsize == 0) {
        ZC_TRACE(ZC_LEVEL_WARNING, ZC_TAG_AS, "CCompress::ZibCompress",
                 " CScreenBlock::ZibBufferToZlib , Zlib buffer failed, err:", err, ", nSizeZlib = ",
                 static_cast<unsigned long>(zsize));
        *pSize = 0;
    } else {
        *pSize = static_cast<uint32_t>(zsize);
    }
    return CDC_OK;
}

void CCompress::FillBitmapHeader(BITMAPINFOHEADER* pHeader, const BmpRect& rect) const {
    if (pHeader == nullptr) return;
    std::memset(pHeader, 0, sizeof(*pHeader));
    // The depth after gathering, not the frame's own, because the header describes the rows in
    // m_pWork.
    const uint32_t bits = PayloadBitCount(m_BmpNow.uiBitCount);
    pHeader->biSize = sizeof(BITMAPINFOHEADER);
    pHeader->biWidth = rect.width;
    pHeader->biHeight = rect.height;  // positive: rows gathered in memory order are bottom-up
    pHeader->biPlanes = 1;
    pHeader->biBitCount = static_cast<uint16_t>(bits);
    pHeader->biCompression = kImgeBiRgb;
    // Negative sides count as 0 so they cannot turn into huge unsigned values. Example: 10 by 4 at
    // 24 bits is 32 * 4 = 128 bytes.
    pHeader->biSizeImage = static_cast<uint32_t>(RowBytes(static_cast<uint32_t>(rect.width < 0 ? 0 : rect.width), bits) *
                                                 static_cast<uint32_t>(rect.height < 0 ? 0 : rect.height));
}

int32_t CCompress::JpegCompress(uint8_t* pOut, uint32_t* pSize, const BmpRect& rect) {
    if (pOut == nullptr || pSize == nullptr) return CDC_ERR_PARAM;
    uint32_t gathered = m_dwWorkSize;
    // Takes the current frame rather than the difference image. Unlike ZibCompress, failures come
    // back as nonzero results and leave *pSize alone.
    if (CopyRegion(rect, &gathered, kSourceCurrent) != 0) return 1;
    BITMAPINFOHEADER header;
    FillBitmapHeader(&header, rect);

    IMgeImage* image = nullptr;
    int32_t ret = CreateImageObject(&image);
    // Skipped if creation failed, so both failures share the exit below, which destroys the image.
    if (ret == 0) ret = image->OpenAs(&header, m_pWork, 0);
    if (ret != 0) {
        DestroyImageObject(image);
        ZC_TRACE(ZC_LEVEL_WARNING, ZC_TAG_AS, "CCompress::JpegCompress", " CScreenBlock::ZibBufferToZlib , OpenAs failed, nRet:",
                 ret);
        return 1;
    }
    image->SetOption(0);
    if (m_pJpegArchive == nullptr) {
        DestroyImageObject(image);
        ZC_TRACE(ZC_LEVEL_WARNING, ZC_TAG_AS, "CCompress::JpegCompress",
                 " CScreenBlock::ZibBufferToZlib , Jpeg buffer failed, nRet:", static_cast<int>(IMGE_ERR_NO_MEMORY));
        return CDC_ERR_ZIB_FAILD;
    }
    // The archive keeps its memory from call to call.
    m_pJpegArchive->Truncate(0);

    MufProperty quality;
    quality.name = "quality";
    // The quality is at most 100, so the narrowing to 16 bits loses nothing.
    quality.value.SetNumber(5, static_cast<int16_t>(m_nQuality));
    MufPropertyList properties{1, &quality};
    ret = image->SaveAs(m_pJpegArchive, IMGE_FORMAT_JPEG, &properties);
    // Destroyed before the result is tested, so that success and failure both release it.
    DestroyImageObject(image);
    if (ret != 0) {
        ZC_TRACE(ZC_LEVEL_WARNING, ZC_TAG_AS, "CCompress::JpegCompress",
                 " CScreenBlock::ZibBufferToZlib , Jpeg buffer failed, nRet:", ret);
        return CDC_ERR_ZIB_FAILD;
    }
    const uint32_t length = m_pJpegArchive->m_nLength;
    // The archive grows on its own and knows nothing of the caller's room, so the length is
    // checked before the copy.
    if (length > *pSize || length > m_pJpegArchive->m_nCapacity || m_pJpegArchive->m_pBuffer == nullptr)
        return CDC_ERR_ZIB_FAILD;
    // *pSize still means the room in pOut here; it is replaced by the length only after the copy.
    zel::memcpy_s(pOut, *pSize, m_pJpegArchive->m_pBuffer, length);
    *pSize = length;
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_AS, "CCompress::JpegCompress", " CCompress::JpegCompress, size:", length,
             ", Rect: l:", static_cast<int>(rect.left), ", t:", static_cast<int>(rect.top), ", w:",
             static_cast<int>(rect.width), ", h:", static_cast<int>(rect.height));
    return CDC_OK;
}
