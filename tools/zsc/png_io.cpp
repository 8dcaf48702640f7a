// PNG reading and writing over libpng's classic interface (no gamma or colour management, so values stay exact).
#include "tools/zsc/png_io.h"

#include "tools/zsc/files.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace zsc {
namespace {

// Everything libpng's error path may touch: plain data only, since it longjmps.
struct PngContext {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Filled by OnPngError, cut to 255 characters. While it is empty, WritePngTo reports lack of
    // memory instead.
    char message[256] = {};
};

// libpng requires that an error handler never return. The text is saved first, then the jump lands
// in the latest setjmp, so ReadHeader, ReadRows and WriteAll each set their own: a jump into a
// function that has already returned is undefined.
void OnPngError(png_structp png, png_const_charp msg) {
    auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
    std::snprintf(ctx->message, sizeof ctx->message, "%s", msg ? msg : "PNG error");
    png_longjmp(png, 1);
}

// Warnings are dropped here; with a null handler libpng would print them to stderr itself.
void OnPngWarning(png_structp, png_const_charp) {}

// The header chunk comes first in every PNG: length 13, "IHDR", then width
// and height, big-endian. Read here, ahead of libpng, so that a size the
// library refuses costs nothing.
bool PeekSize(std::FILE* file, uint32_t* width, uint32_t* height) {
    // Expects the file just past the 8-byte signature. The 16 bytes are length, tag, width and
    // height; a width stored as 00 00 07 80 gives 1920. The outputs stay untouched on false.
    unsigned char b[16];
    if (std::fread(b, 1, sizeof b, file) != sizeof b) return false;
    auto be32 = [](const unsigned char* p) {
        // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would
        // not fit a signed int.
        return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
    };
    if (be32(b) != 13 || std::memcmp(b + 4, "IHDR", 4) != 0) return false;
    *width = be32(b + 8);
    *height = be32(b + 12);
    return true;
}

void OnPngWrite(png_structp png, png_bytep data, png_size_t size) {
    auto* file = static_cast<OutFile*>(png_get_io_ptr(png));
    // png_error does not return: it jumps back into WriteAll. The OutFile has kept the system's
    // reason, which WritePngTo prefers to this text.
    if (!file->Write(data, size)) png_error(png, "write failed");
}

// Flushing is left to OutFile::Close. A null callback would select libpng's default, which treats
// the io pointer as a FILE.
void OnPngFlush(png_structp) {}

struct HeaderInfo {
    uint32_t width, height;
    bool alpha;
};

// Reads up to the first row; false with ctx->message set on failure.
bool ReadHeader(PngContext* ctx, HeaderInfo* hdr) {
    if (setjmp(png_jmpbuf(ctx->png))) return false;
    png_init_io(ctx->png, ctx->file);
    // ReadPng has consumed the signature and left the file at offset 8.
    png_set_sig_bytes(ctx->png, 8);
    png_set_user_limits(ctx->png, kMaxSide, kMaxSide);
    png_read_info(ctx->png, ctx->info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(ctx->png, ctx->info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    // Transparency can also come from a tRNS chunk, so a palette picture with one becomes 32-bit.
    const bool trns = png_get_valid(ctx->png, ctx->info, PNG_INFO_tRNS) != 0;
    hdr->width = w;
    hdr->height = h;
    hdr->alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 || trns;
    if (depth == 16) png_set_strip_16(ctx->png);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(ctx->png);
    if ((colour & PNG_COLOR_MASK_COLOR) == 0) {
        if (depth < 8) png_set_expand_gray_1_2_4_to_8(ctx->png);
        png_set_gray_to_rgb(ctx->png);
    }
    if (trns) png_set_tRNS_to_alpha(ctx->png);
    // libpng delivers R G B, while Image stores B G R.
    png_set_bgr(ctx->png);
    if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(ctx->png);
    png_read_update_info(ctx->png, ctx->info);
    // ReadRows lets libpng write straight into the picture, so a row must have exactly the
    // expected length. At width 5 and 24 bits that is 15 bytes, within a padded row of 16.
    if (png_get_rowbytes(ctx->png, ctx->info) != uint64_t{w} * (hdr->alpha ? 4 : 3)) {
        std::snprintf(ctx->message, sizeof ctx->message, "unexpected PNG row layout");
        return false;
    }
    return true;
}

bool ReadRows(PngContext* ctx, png_bytep* rows) {
    // The row pointers belong to the caller, because a longjmp past a vector in this function
    // would skip its destructor.
    if (setjmp(png_jmpbuf(ctx->png))) return false;
    png_read_image(ctx->png, rows);
    // Reads on to the end chunk, so a file damaged after its last row fails too.
    png_read_end(ctx->png, nullptr);
    return true;
}

bool WriteAll(PngContext* ctx, OutFile* file, const Image* img, png_bytep* rows) {
    if (setjmp(png_jmpbuf(ctx->png))) return false;
    png_set_write_fn(ctx->png, file, OnPngWrite, OnPngFlush);
    // Any other depth is written as 24-bit; WritePngTo has converted 16-bit pictures by now.
    const bool alpha = img->bits == 32;
    png_set_IHDR(ctx->png, ctx->info, img->width, img->height, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Screen pictures are large; level 3 costs a few percent of size and halves the time.
    png_set_compression_level(ctx->png, 3);
    png_write_info(ctx->png, ctx->info);
    png_set_bgr(ctx->png);
    png_write_image(ctx->png, rows);
    png_write_end(ctx->png, nullptr);
    return true;
}

} // namespace

Status ReadPng(const std::string& path, Image* out) {
    PngContext ctx;
    ctx.file = std::fopen(path.c_str(), "rb");
    if (!ctx.file) return Status::Fail(path + ": cannot open: " + std::strerror(errno));
    unsigned char sig[8] = {};
    if (std::fread(sig, 1, 8, ctx.file) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
        std::fclose(ctx.file);
        return Status::Fail(path + ": not a PNG file");
    }
    uint32_t declaredWidth = 0, declaredHeight = 0;
    const bool sized = PeekSize(ctx.file, &declaredWidth, &declaredHeight);
    // PeekSize moved past the header fields, which libpng must read again, hence the seek back to
    // offset 8.
    if (!sized || !SizeWithinLimits(declaredWidth, declaredHeight) || std::fseek(ctx.file, 8, SEEK_SET) != 0) {
        std::fclose(ctx.file);
        return Status::Fail(path + (sized ? ": " + SizeLimitMessage(declaredWidth, declaredHeight)
                                          : std::string(": bad PNG: no header chunk after the signature")));
    }
    ctx.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, OnPngError, OnPngWarning);
    ctx.info = ctx.png ? png_create_info_struct(ctx.png) : nullptr;
    Status result;
    HeaderInfo hdr{};
    if (!ctx.info) {
        result = Status::Fail(path + ": out of memory reading PNG");
    } else if (!ReadHeader(&ctx, &hdr)) {
        result = Status::Fail(path + ": bad PNG: " + ctx.message);
    } else if (!out->Reset(hdr.width, hdr.height, hdr.alpha ? 32 : 24)) {
        result = Status::Fail(path + ": " + SizeLimitMessage(hdr.width, hdr.height));
    } else {
        std::vector<png_bytep> rows(out->height);
        for (uint32_t y = 0; y < out->height; ++y) rows[y] = out->Row(y);
        if (!ReadRows(&ctx, rows.data())) result = Status::Fail(path + ": bad PNG: " + ctx.message);
    }
    // Success and failure meet here once the struct creation has been tried, so the structs and
    // the file are released in one place.
    png_destroy_read_struct(&ctx.png, ctx.info ? &ctx.info : nullptr, nullptr);
    std::fclose(ctx.file);
    // No half-decoded picture reaches the caller. The earlier returns, for a file that cannot be
    // opened or is refused by its header, leave *out as it was.
    if (!result) out->Reset(0, 0, 0);
    return result;
}

namespace {

// Writes the whole PNG into an open file and closes it; the failure names the file as the user will see it.
Status WritePngTo(OutFile* file, const Image& img) {
    // Both copies live at function scope because src and the row pointers refer to them until the
    // write ends.
    Image rgb;
    const Image* src = &img;
    if (img.bits == 16) {
        rgb = ConvertDepth(img, 24);
        src = &rgb;
    }
    // Opaque alpha in a copy: the caller's fourth bytes are whatever the codec left.
    Image opaque;
    if (src->bits == 32) {
        opaque = *src;
        for (uint32_t y = 0; y < opaque.height; ++y) {
            uint8_t* row = opaque.Row(y);
            // The fourth byte of pixel x is at 4x + 3, so pixel 2 has its alpha at offset 11.
            for (uint32_t x = 0; x < opaque.width; ++x) row[uint64_t{x} * 4 + 3] = 0xFF;
        }
        src = &opaque;
    }
    PngContext ctx;
    ctx.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, OnPngError, OnPngWarning);
    ctx.info = ctx.png ? png_create_info_struct(ctx.png) : nullptr;
    std::vector<png_bytep> rows(src->height);
    // The cast only satisfies libpng's row type; it swaps the channels in its own row buffer, not
    // in the picture.
    for (uint32_t y = 0; y < src->height; ++y) rows[y] = const_cast<png_bytep>(src->Row(y));
    const bool ok = ctx.info && WriteAll(&ctx, file, src, rows.data());
    png_destroy_write_struct(&ctx.png, ctx.info ? &ctx.info : nullptr);
    // A failed write keeps the system's reason, which Close reports.
    const Status closed = file->Close();
    if (!closed) return closed;
    if (!ok) return Status::Fail(file->shownAs() + ": cannot write PNG: " + (ctx.message[0] ? ctx.message : "out of memory"));
    return {};
}

} // namespace

Status WritePng(const std::string& path, const Image& img) {
    StagedFile staged;
    Status st = staged.Open(path);
    if (!st) return st;
    st = WritePngTo(&staged.out(), img);
    // Leaving before Commit destroys the staged file, which drops the temporary and leaves an
    // existing file at path untouched.
    if (!st) return st;
    return staged.Commit();
}

Status WritePng(StagedDir* dir, const std::string& name, const Image& img) {
    OutFile file;
    Status st = dir->Create(name, &file);
    if (!st) return st;
    // The picture is only staged here; it gets its final name when the caller commits the folder.
    return WritePngTo(&file, img);
}

} // namespace zsc
