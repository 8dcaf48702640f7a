// The image library the classic codec makes and reads its JPEG regions with.
#ifndef ZEL_PLATFORM_IMGE_IMAGE_H
#define ZEL_PLATFORM_IMGE_IMAGE_H

#include <cstdint>

class CMufArchive;
struct MufProperty;

#if defined(_WIN32)
#  include <windows.h>
#else
// The device-independent bitmap header of Windows, fields in their order there.
struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;  // positive: the first stored row is the bottom line
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

struct RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
#endif

static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is a 40-byte record");

// biCompression of plain pixel rows. At 16 bits the rows are 5-6-5 (blue in
// the low five bits), the layout the classic codec sends.
constexpr uint32_t kImgeBiRgb = 0;

// Format codes of SaveAs.
enum ImgeFormat : int32_t {
    IMGE_FORMAT_JPEG = 4
};

// Results of the image operations; 0 is success.
enum ImgeResult : int32_t {
    IMGE_OK = 0,
    IMGE_ERR_PARAM = 1,        // null or malformed argument, bad property value
    IMGE_ERR_UNSUPPORTED = 2,  // a pixel layout or format code the library does not handle
    IMGE_ERR_NO_MEMORY = 3,
    IMGE_ERR_CODEC = 4,        // the JPEG could not be made or is corrupt
    IMGE_ERR_WRITE = 5,        // the archive did not take every byte
    IMGE_ERR_READ = 6,         // the archive gave no bytes
    IMGE_ERR_TOO_LARGE = 7,    // the image exceeds the decode limit or the JPEG format's
    IMGE_ERR_NO_IMAGE = 8      // SaveAs before a successful OpenAs or Load
};

// SetOption bits; 0 restores the defaults. They steer SaveAs only.
enum ImgeOption : int32_t {
    IMGE_OPT_DEFAULT = 0,
    IMGE_OPT_FULL_CHROMA = 1,  // always 4:4:4 (default: 4:2:0 below quality 90, 4:4:4 from 90 on)
    IMGE_OPT_FAST_DCT = 2      // the faster, less exact integer DCT
};

// Options handed to SaveAs: a count and that many properties. Only "quality"
// (variant kind 5, a 16-bit integer from 1 to 100) is understood; other
// names are ignored. Without it the quality is kImgeDefaultQuality.
struct MufPropertyList {
    uint32_t dwCount;
    MufProperty* pProperties;
};

constexpr int32_t kImgeDefaultQuality = 75;
// What Load decodes at most unless SetDecodeLimit says less: an 8K screen.
constexpr uint32_t kImgeDefaultMaxPixels = 7680u * 4320u;

// One image: either opened from caller's pixel rows (OpenAs) or decoded from a
// JPEG (Load). Objects come from CreateImageObject and end with Release or
// DestroyImageObject, either of which destroys the object.
class IMgeImage {
public:
    // Decodes the JPEG that fills the rest of the archive, read through its
    // virtual Read. Afterwards the image is bottom-up, 24-bit BGR rows padded
    // to 4 bytes. On failure the object holds no image.
    virtual int32_t Load(CMufArchive* pArchive) = 0;
    // Takes pixel rows described by pHeader: 16 (5-6-5), 24 (BGR) or 32 (BGRX)
    // bits, rows padded to 4 bytes, bottom-up for a positive biHeight. The
    // rows are borrowed: they must stay valid until SaveAs has run. nReserved
    // must be 0.
    virtual int32_t OpenAs(const BITMAPINFOHEADER* pHeader, const void* pBits, int32_t nReserved) = 0;
    // Writes the image as one complete baseline JPEG through the archive's
    // virtual Write, at its current position.
    virtual int32_t SaveAs(CMufArchive* pArchive, int32_t nFormat, const MufPropertyList* pProperties) = 0;
    // The pixel rows and the header of the image held; null when none.
    virtual uint8_t* GetBits() = 0;
    virtual BITMAPINFO* GetInfo() = 0;
    virtual int32_t SetOption(int32_t nOption) = 0;
    // Destroys the object.
    virtual void Release() = 0;
    // Bounds what Load accepts: a JPEG wider or taller than this is refused
    // before anything is decoded. 0 for either means no bound of that kind
    // beyond kImgeDefaultMaxPixels, which always holds.
    virtual int32_t SetDecodeLimit(uint32_t dwMaxWidth, uint32_t dwMaxHeight) = 0;
    // Decodes the JPEG that fills the rest of the archive straight into the
    // caller's rows: dwWidth x dwHeight 32-bit pixels B, G, R, 255, bottom
    // line first, dwStride bytes apart, exactly what Load's rows widened by
    // 0xFF would be; pCopy, when not null, receives the same rows at the
    // same offsets, each few rows copied as soon as they are decoded. A JPEG
    // of another size, or beyond the decode limit, is refused before any row
    // is written; a damaged one fails with rows partly written. The object
    // holds no image afterwards.
    virtual int32_t LoadInto(CMufArchive* pArchive, uint8_t* pDst, uint64_t dwStride, uint32_t dwWidth,
                             uint32_t dwHeight, uint8_t* pCopy) = 0;

protected:
    virtual ~IMgeImage() = default;
};

// Stores a new image object in *ppImage; nonzero (and null stored) on failure.
int32_t CreateImageObject(IMgeImage** ppImage);
// Destroys an object made by CreateImageObject; null is ignored.
void DestroyImageObject(IMgeImage* pImage);

#endif // ZEL_PLATFORM_IMGE_IMAGE_H
