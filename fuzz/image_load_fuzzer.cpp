// Fuzz target: the image library's Load, as the classic decoder calls it for a JPEG region.
//
// Input: the decode limit (width and height, 2 bytes each, 1 to 1024), then
// the JPEG bytes, read through an archive over a buffer of exactly their size.
#include "archive/mufarchive.h"
#include "platform/imge_image.h"

#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t maxWidth = 1 + (data[0] | data[1] << 8) % 1024;
    const uint32_t maxHeight = 1 + (data[2] | data[3] << 8) % 1024;
    const size_t n = size - 4;
    std::unique_ptr<uint8_t[]> jpeg(new uint8_t[n ? n : 1]);
    if (n) std::memcpy(jpeg.get(), data + 4, n);

    IMgeImage* image = nullptr;
    if (CreateImageObject(&image) != 0 || image == nullptr) return 0;
    CMufArchive archive(jpeg.get(), static_cast<uint32_t>(n), kMufGrowBy);
    archive.m_nLength = static_cast<uint32_t>(n);
    archive.m_bAttached = 1;
    image->SetDecodeLimit(maxWidth, maxHeight);
    if (image->Load(&archive) == 0) {
        image->SetOption(0);
        uint8_t* bits = image->GetBits();
        BITMAPINFO* info = image->GetInfo();
        if (bits == nullptr || info == nullptr) std::abort();
        const BITMAPINFOHEADER& h = info->bmiHeader;
        // What the decoder relies on: a bottom-up image within the limit, rows as the header says.
        if (h.biWidth <= 0 || h.biHeight <= 0 || static_cast<uint32_t>(h.biWidth) > maxWidth ||
            static_cast<uint32_t>(h.biHeight) > maxHeight || (h.biBitCount != 24 && h.biBitCount != 32 && h.biBitCount != 16))
            std::abort();
        const uint64_t line = (uint64_t(h.biWidth) * h.biBitCount + 31) / 32 * 4;
        const uint64_t bytes = line * uint64_t(h.biHeight);
        volatile uint32_t sum = bits[bytes - 1];
        for (uint64_t i = 0; i < bytes; i += 61) sum = sum + bits[i];
    } else if (image->GetBits() != nullptr) {
        std::abort();  // a failed load holds no image
    }
    image->Release();
    return 0;
}
