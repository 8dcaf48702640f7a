// Fuzz target: the image library's Load, as the classic decoder calls it for a JPEG region.
//
// Input: the decode limit (width and height, 2 bytes each, 1 to 1024), then
// the JPEG bytes, read through an archive over a buffer of exactly their size.
//
// What it cannot reach: libjpeg-turbo is the system's, built without coverage
// instrumentation and without AddressSanitizer. libFuzzer sees only the edges
// of our layer (the header read, the limit, the row layout), under a hundred
// points, and every JPEG kind looks the same to it, so it mutates the
// entropy-coded data blind and cannot steer into Huffman or arithmetic
// decoding, progressive refinement, restart markers, upsampling or colour
// conversion; an overrun inside libjpeg-turbo's own buffers is caught only
// where it reaches memory that AddressSanitizer guards through its
// interceptors. To keep those paths running anyway, the seeds hold every kind
// a sender's JPEG library produces (baseline, optimised, progressive, grey,
// 4:4:4, 4:2:2, 4:2:0, 4:1:1, restart markers, arithmetic coding; written by
// jpeg_seed_writer) and image_load_fuzzer.options keeps them all in the
// corpus although they add no coverage. Reaching inside needs libjpeg-turbo
// rebuilt with -fsanitize=fuzzer-no-link,address (from its source package)
// and linked in place of the system's.
#include "archive/mufarchive.h"
#include "platform/imge_image.h"
#include "tests/support/classic_frame_reader.h"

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
    CMufArchive archive(nullptr, 0, kMufGrowBy);
    archive.AttachForReading(jpeg.get(), static_cast<uint32_t>(n));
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
        const uint64_t line = zel::test::RowBytes(static_cast<uint32_t>(h.biWidth), h.biBitCount);
        const uint64_t bytes = line * uint64_t(h.biHeight);
        volatile uint32_t sum = bits[bytes - 1];
        for (uint64_t i = 0; i < bytes; i += 61) sum = sum + bits[i];
    } else if (image->GetBits() != nullptr) {
        std::abort();  // a failed load holds no image
    }
    image->Release();
    return 0;
}
