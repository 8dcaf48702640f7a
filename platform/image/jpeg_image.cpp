// The image library over libjpeg-turbo: JPEG writing and reading for the classic codec's regions.
//
// Built on the TurboJPEG API rather than the libjpeg one: it reports every
// error as a return value, where libjpeg needs setjmp/longjmp across our C++
// frames; it takes bottom-up BGR and BGRX rows as they lie (TJFLAG_BOTTOMUP),
// so the common case needs no copy; and tjDecompressHeader3 gives a JPEG's
// size before any pixel memory exists, so a hostile header is refused before
// it can make us allocate or decode anything. LoadInto alone goes through
// the libjpeg API (see DecodeRows).
#include "platform/imge_image.h"

#include "archive/mufarchive.h"
#include "base/plane.h"
#include "base/zel_mem.h"

#include <turbojpeg.h>

#include <csetjmp>
#include <cstdio>

extern "C" {
#include <jpeglib.h>
}

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

namespace {

using zel::RowBytes;

// Largest side a JPEG can have (libjpeg's JPEG_MAX_DIMENSION).
constexpr int64_t kMaxJpegSide = 65500;
// No region payload comes near this; a bigger archive is not read into memory.
constexpr uint32_t kMaxJpegBytes = 256u << 20;
// From this quality on the chroma keeps full resolution: coloured text edges
// are what a high quality is asked for on a screen.
constexpr int32_t kFullChromaQuality = 90;

// Frees TurboJPEG handles and buffers on every way out.
struct TjHandle {
    tjhandle h = nullptr;
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
};
struct TjBuffer {
    unsigned char* p = nullptr;
    ~TjBuffer() {
        if (p) tjFree(p);
    }
};
struct MallocBuffer {
    uint8_t* p = nullptr;
    ~MallocBuffer() { std::free(p); }
};

// True when a property's name is exactly the given ASCII text; the name may
// be narrow or UTF-16, and is read no further than its terminator or length.
bool NameIs(const CMufString& name, const char* text) {
    if (name.m_pText == nullptr) return false;
    const size_t len = std::strlen(text);
    if (name.m_wLength != 0 && name.m_wLength != len) return false;
    auto at = [&name](size_t i) -> uint32_t {
        return name.m_nEncoding == 1 ? static_cast<const char16_t*>(name.m_pText)[i]
                                     : static_cast<const unsigned char*>(name.m_pText)[i];
    };
    for (size_t i = 0; i < len; ++i)
        if (at(i) != static_cast<unsigned char>(text[i])) return false;
    // Without a length the name ends at its terminator.
    return name.m_wLength != 0 || at(len) == 0;
}

// The quality a property list asks for: kImgeDefaultQuality without a
// "quality" entry, -1 when the entry is not a 16-bit integer from 1 to 100.
int32_t QualityFrom(const MufPropertyList* pList) {
    if (pList == nullptr || pList->dwCount == 0) return kImgeDefaultQuality;
    if (pList->pProperties == nullptr) return -1;
    for (uint32_t i = 0; i < pList->dwCount; ++i) {
        const MufProperty& prop = pList->pProperties[i];
        if (!NameIs(prop.name, "quality")) continue;
        if (prop.value.m_nKind != 5) return -1;
        int16_t q = 0;
        std::memcpy(&q, prop.value.m_value.m_bytes, sizeof(q));
        return q >= 1 && q <= 100 ? q : -1;
    }
    return kImgeDefaultQuality;
}

// Expands 5-6-5 rows to BGR by repeating each channel's top bits into its
// low ones, so that full intensity stays 255 and black stays 0.
void Expand565(const uint8_t* src, uint64_t srcStride, uint8_t* dst, uint64_t dstStride, uint32_t width,
               uint32_t rows) {
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* s = src + y * srcStride;
        uint8_t* d = dst + y * dstStride;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = uint32_t{s[2 * x]} | uint32_t{s[2 * x + 1]} << 8;
            const uint32_t b = v & 0x1F, g = (v >> 5) & 0x3F, r = v >> 11;
            d[3 * x] = static_cast<uint8_t>(b << 3 | b >> 2);
            d[3 * x + 1] = static_cast<uint8_t>(g << 2 | g >> 4);
            d[3 * x + 2] = static_cast<uint8_t>(r << 3 | r >> 2);
        }
    }
}

// Rows straight where they belong, and copied elsewhere while in the cache,
// need the libjpeg API, whose fatal errors call error_exit, which must not
// return: it jumps back into DecodeRows, whose frame holds only plain data,
// so that no C++ destructor is skipped. Warnings (a damaged stream) and more
// than kMaxScans progressive scans stop the decode as they stop TurboJPEG's
// (TJFLAG_STOPONWARNING, TJFLAG_LIMITSCANS), and the colour conversion is
// TurboJPEG's own, so the rows are the bytes tjDecompress2 gives.
constexpr int kMaxScans = 500;

struct JpegErrors {
    jpeg_error_mgr mgr;
    jmp_buf escape;
};

[[noreturn]] void JpegFail(j_common_ptr c) { longjmp(reinterpret_cast<JpegErrors*>(c->err)->escape, 1); }

void JpegMessage(j_common_ptr c, int level) {
    if (level < 0) JpegFail(c);
}

void JpegProgress(j_common_ptr c) {
    if (c->is_decompressor && reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > kMaxScans) JpegFail(c);
}

// Decodes a JPEG of exactly width x height pixels into 32-bit rows B, G, R,
// 255 at dst, bottom line first, stride bytes apart, and into copy too.
int32_t DecodeRows(const uint8_t* data, uint32_t size, uint8_t* dst, uint8_t* copy, uint64_t stride, uint32_t width,
                   uint32_t height) {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    jpeg_progress_mgr progress{};
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = JpegFail;
    errors.mgr.emit_message = JpegMessage;
    if (setjmp(errors.escape)) {
        jpeg_destroy_decompress(&cinfo);
        return IMGE_ERR_CODEC;
    }
    jpeg_create_decompress(&cinfo);
    progress.progress_monitor = JpegProgress;
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, data, size);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGRA;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_width != width || cinfo.output_height != height || cinfo.output_components != 4) {
        jpeg_destroy_decompress(&cinfo);
        return IMGE_ERR_CODEC;
    }
    constexpr unsigned kBatch = 16;
    JSAMPROW rows[kBatch];
    const size_t rowBytes = size_t{width} * 4;
    while (cinfo.output_scanline < height) {
        const unsigned first = cinfo.output_scanline;
        const unsigned want = height - first < kBatch ? height - first : kBatch;
        for (unsigned i = 0; i < want; ++i) rows[i] = dst + (height - 1 - (first + i)) * stride;
        const unsigned got = jpeg_read_scanlines(&cinfo, rows, want);
        if (got == 0) JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));  // a suspending source: cannot happen in memory
        if (copy)
            for (unsigned i = 0; i < got; ++i) zel::StreamCopy(copy + (height - 1 - (first + i)) * stride, rows[i], rowBytes);
    }
    if (copy) zel::StreamFence();
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return IMGE_OK;
}

class CJpegImage final : public IMgeImage {
public:
    ~CJpegImage() override { Clear(); }

    int32_t Load(CMufArchive* pArchive) override;
    int32_t OpenAs(const BITMAPINFOHEADER* pHeader, const void* pBits, int32_t nReserved) override;
    int32_t SaveAs(CMufArchive* pArchive, int32_t nFormat, const MufPropertyList* pProperties) override;
    uint8_t* GetBits() override { return m_pBits; }
    BITMAPINFO* GetInfo() override { return m_pBits ? &m_Info : nullptr; }
    int32_t SetOption(int32_t nOption) override;
    void Release() override { delete this; }
    int32_t SetDecodeLimit(uint32_t dwMaxWidth, uint32_t dwMaxHeight) override {
        m_dwMaxWidth = dwMaxWidth;
        m_dwMaxHeight = dwMaxHeight;
        return IMGE_OK;
    }
    int32_t LoadInto(CMufArchive* pArchive, uint8_t* pDst, uint64_t dwStride, uint32_t dwWidth, uint32_t dwHeight,
                     uint8_t* pCopy) override;

private:
    // The JPEG bytes of the rest of the archive (in place, or copied into
    // data), a handle and the image's size, checked against the decode
    // limits before anything is decoded.
    struct Source {
        MallocBuffer data;
        const uint8_t* bytes = nullptr;
        uint32_t size = 0;
        TjHandle tj;
        int width = 0, height = 0;
    };
    int32_t Open(CMufArchive* pArchive, Source* src) const;
    void Clear() {
        std::free(m_pOwned);
        m_pOwned = nullptr;
        m_pBits = nullptr;
        std::memset(&m_Info, 0, sizeof(m_Info));
    }

    BITMAPINFO m_Info{};
    uint8_t* m_pBits = nullptr;   // the rows described by m_Info: borrowed, or m_pOwned
    uint8_t* m_pOwned = nullptr;  // decoded rows
    int32_t m_nOption = IMGE_OPT_DEFAULT;
    uint32_t m_dwMaxWidth = 0;
    uint32_t m_dwMaxHeight = 0;
};

int32_t CJpegImage::SetOption(int32_t nOption) {
    if (nOption & ~(IMGE_OPT_FULL_CHROMA | IMGE_OPT_FAST_DCT)) return IMGE_ERR_PARAM;
    m_nOption = nOption;
    return IMGE_OK;
}

int32_t CJpegImage::OpenAs(const BITMAPINFOHEADER* pHeader, const void* pBits, int32_t nReserved) {
    Clear();
    if (pHeader == nullptr || pBits == nullptr || nReserved != 0) return IMGE_ERR_PARAM;
    const BITMAPINFOHEADER& h = *pHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER)) return IMGE_ERR_PARAM;
    if (h.biPlanes != 1 || h.biCompression != kImgeBiRgb) return IMGE_ERR_UNSUPPORTED;
    if (h.biBitCount != 16 && h.biBitCount != 24 && h.biBitCount != 32) return IMGE_ERR_UNSUPPORTED;
    const int64_t width = h.biWidth;
    const int64_t height = h.biHeight < 0 ? -int64_t{h.biHeight} : int64_t{h.biHeight};
    if (width <= 0 || height == 0) return IMGE_ERR_PARAM;
    if (width > kMaxJpegSide || height > kMaxJpegSide) return IMGE_ERR_TOO_LARGE;
    const uint64_t size = RowBytes(static_cast<uint32_t>(width), h.biBitCount) * static_cast<uint64_t>(height);
    // A header that says its rows are shorter than its geometry needs is not to be believed.
    if (h.biSizeImage != 0 && h.biSizeImage < size) return IMGE_ERR_PARAM;
    m_Info.bmiHeader = h;
    m_Info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    m_Info.bmiHeader.biSizeImage = static_cast<uint32_t>(size);
    m_pBits = static_cast<uint8_t*>(const_cast<void*>(pBits));
    return IMGE_OK;
}

int32_t CJpegImage::SaveAs(CMufArchive* pArchive, int32_t nFormat, const MufPropertyList* pProperties) {
    if (pArchive == nullptr) return IMGE_ERR_PARAM;
    if (nFormat != IMGE_FORMAT_JPEG) return IMGE_ERR_UNSUPPORTED;
    if (m_pBits == nullptr) return IMGE_ERR_NO_IMAGE;
    const int32_t quality = QualityFrom(pProperties);
    if (quality < 0) return IMGE_ERR_PARAM;

    const BITMAPINFOHEADER& h = m_Info.bmiHeader;
    const uint32_t width = static_cast<uint32_t>(h.biWidth);
    const uint32_t height = static_cast<uint32_t>(h.biHeight < 0 ? -int64_t{h.biHeight} : int64_t{h.biHeight});
    const uint8_t* src = m_pBits;
    uint64_t pitch = RowBytes(width, h.biBitCount);
    int pixelFormat = h.biBitCount == 32 ? TJPF_BGRX : TJPF_BGR;
    MallocBuffer expanded;
    if (h.biBitCount == 16) {
        // TurboJPEG takes no 16-bit pixels: widen them to BGR first.
        const uint64_t dstPitch = RowBytes(width, 24);
        expanded.p = static_cast<uint8_t*>(std::malloc(dstPitch * height));
        if (expanded.p == nullptr) return IMGE_ERR_NO_MEMORY;
        Expand565(m_pBits, pitch, expanded.p, dstPitch, width, height);
        src = expanded.p;
        pitch = dstPitch;
    }

    const bool fullChroma = (m_nOption & IMGE_OPT_FULL_CHROMA) || quality >= kFullChromaQuality;
    int flags = h.biHeight > 0 ? TJFLAG_BOTTOMUP : 0;
    if (m_nOption & IMGE_OPT_FAST_DCT) flags |= TJFLAG_FASTDCT;

    TjHandle tj;
    tj.h = tjInitCompress();
    if (tj.h == nullptr) return IMGE_ERR_NO_MEMORY;
    TjBuffer jpeg;
    unsigned long jpegSize = 0;
    if (tjCompress2(tj.h, src, static_cast<int>(width), static_cast<int>(pitch), static_cast<int>(height),
                    pixelFormat, &jpeg.p, &jpegSize, fullChroma ? TJSAMP_444 : TJSAMP_420, quality, flags) != 0 ||
        jpeg.p == nullptr || jpegSize == 0) {
        return IMGE_ERR_CODEC;
    }
    if (jpegSize > UINT32_MAX) return IMGE_ERR_TOO_LARGE;
    const uint32_t before = pArchive->GetCurrentPos();
    pArchive->Write(static_cast<const void*>(jpeg.p), static_cast<uint32_t>(jpegSize));
    // The archive's Write reports nothing: the position shows whether every byte landed.
    if (uint64_t{pArchive->GetCurrentPos()} != uint64_t{before} + jpegSize) return IMGE_ERR_WRITE;
    return IMGE_OK;
}

int32_t CJpegImage::Open(CMufArchive* pArchive, Source* src) const {
    if (pArchive == nullptr) return IMGE_ERR_PARAM;
    const uint32_t length = pArchive->GetLength();
    const uint32_t pos = pArchive->GetCurrentPos();
    if (length <= pos) return IMGE_ERR_READ;
    if (length - pos > kMaxJpegBytes) return IMGE_ERR_TOO_LARGE;
    // The plain memory archive's bytes are read where they lie (a key
    // frame's JPEG is most of a megabyte). Any other archive is read through
    // its own Read, into a buffer of ours.
    uint32_t lent = 0;
    src->bytes = typeid(*pArchive) == typeid(CMufArchive) ? pArchive->ReadableFrom(&lent) : nullptr;
    if (src->bytes != nullptr && lent == length - pos) {
        src->size = lent;
        pArchive->SeekTo(pos + lent);
    } else {
        src->data.p = static_cast<uint8_t*>(std::malloc(length - pos));
        if (src->data.p == nullptr) return IMGE_ERR_NO_MEMORY;
        src->size = pArchive->Read(src->data.p, length - pos);
        if (src->size == 0 || src->size > length - pos) return IMGE_ERR_READ;
        src->bytes = src->data.p;
    }

    src->tj.h = tjInitDecompress();
    if (src->tj.h == nullptr) return IMGE_ERR_NO_MEMORY;
    int subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(src->tj.h, src->bytes, src->size, &src->width, &src->height, &subsamp, &colorspace) != 0)
        return IMGE_ERR_CODEC;
    // Size is checked before any pixel memory is taken or any scan decoded.
    if (src->width <= 0 || src->height <= 0) return IMGE_ERR_CODEC;
    if ((m_dwMaxWidth && static_cast<uint32_t>(src->width) > m_dwMaxWidth) ||
        (m_dwMaxHeight && static_cast<uint32_t>(src->height) > m_dwMaxHeight) ||
        uint64_t(src->width) * uint64_t(src->height) > kImgeDefaultMaxPixels) {
        return IMGE_ERR_TOO_LARGE;
    }
    return IMGE_OK;
}

int32_t CJpegImage::LoadInto(CMufArchive* pArchive, uint8_t* pDst, uint64_t dwStride, uint32_t dwWidth,
                             uint32_t dwHeight, uint8_t* pCopy) {
    Clear();
    if (pDst == nullptr || dwWidth == 0 || dwHeight == 0 || dwStride < uint64_t{dwWidth} * 4) return IMGE_ERR_PARAM;
    Source src;
    const int32_t opened = Open(pArchive, &src);
    if (opened != IMGE_OK) return opened;
    if (static_cast<uint32_t>(src.width) != dwWidth || static_cast<uint32_t>(src.height) != dwHeight)
        return IMGE_ERR_PARAM;
    return DecodeRows(src.bytes, src.size, pDst, pCopy, dwStride, dwWidth, dwHeight);
}

int32_t CJpegImage::Load(CMufArchive* pArchive) {
    Clear();
    Source src;
    const int32_t opened = Open(pArchive, &src);
    if (opened != IMGE_OK) return opened;
    const int width = src.width, height = src.height;
    const uint64_t pitch = RowBytes(static_cast<uint32_t>(width), 24);
    const uint64_t size = pitch * static_cast<uint64_t>(height);
    auto* pixels = static_cast<uint8_t*>(std::malloc(size));
    if (pixels == nullptr) return IMGE_ERR_NO_MEMORY;
    // A warning (a truncated or damaged stream) stops the decode: no partial image is handed out.
    const int flags = TJFLAG_BOTTOMUP | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    if (tjDecompress2(src.tj.h, src.bytes, src.size, pixels, width, static_cast<int>(pitch), height, TJPF_BGR,
                      flags) != 0) {
        std::free(pixels);
        return IMGE_ERR_CODEC;
    }
    // A successful decode wrote every pixel; only the padding after each row
    // is cleared, so that no stale heap bytes are handed out.
    const uint64_t used = uint64_t(width) * 3;
    if (pitch > used) {
        for (uint64_t y = 0; y < static_cast<uint64_t>(height); ++y)
            std::memset(pixels + y * pitch + used, 0, pitch - used);
    }
    m_pOwned = pixels;
    m_pBits = pixels;
    BITMAPINFOHEADER& h = m_Info.bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = kImgeBiRgb;
    h.biSizeImage = static_cast<uint32_t>(size);
    return IMGE_OK;
}

} // namespace

int32_t CreateImageObject(IMgeImage** ppImage) {
    if (ppImage == nullptr) return IMGE_ERR_PARAM;
    *ppImage = new (std::nothrow) CJpegImage();
    return *ppImage ? IMGE_OK : IMGE_ERR_NO_MEMORY;
}

void DestroyImageObject(IMgeImage* pImage) {
    if (pImage) pImage->Release();
}
