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
    char message[256] = {};
};

void OnPngError(png_structp png, png_const_charp msg) {
    auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
    std::snprintf(ctx->message, sizeof ctx->message, "%s", msg ? msg : "PNG error");
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

struct HeaderInfo {
    uint32_t width, height;
    bool alpha;
};

// Reads up to the first row; false with ctx->message set on failure.
bool ReadHeader(PngContext* ctx, HeaderInfo* hdr) {
    if (setjmp(png_jmpbuf(ctx->png))) return false;
    png_init_io(ctx->png, ctx->file);
    png_set_sig_bytes(ctx->png, 8);
    png_set_user_limits(ctx->png, kMaxSide, kMaxSide);
    png_read_info(ctx->png, ctx->info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(ctx->png, ctx->info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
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
    png_set_bgr(ctx->png);
    if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(ctx->png);
    png_read_update_info(ctx->png, ctx->info);
    if (png_get_rowbytes(ctx->png, ctx->info) != uint64_t{w} * (hdr->alpha ? 4 : 3)) {
        std::snprintf(ctx->message, sizeof ctx->message, "unexpected PNG row layout");
        return false;
    }
    return true;
}

bool ReadRows(PngContext* ctx, png_bytep* rows) {
    if (setjmp(png_jmpbuf(ctx->png))) return false;
    png_read_image(ctx->png, rows);
    png_read_end(ctx->png, nullptr);
    return true;
}

bool WriteAll(PngContext* ctx, const Image* img, png_bytep* rows) {
    if (setjmp(png_jmpbuf(ctx->png))) return false;
    png_init_io(ctx->png, ctx->file);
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
    ctx.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, OnPngError, OnPngWarning);
    ctx.info = ctx.png ? png_create_info_struct(ctx.png) : nullptr;
    Status result;
    HeaderInfo hdr{};
    if (!ctx.info) {
        result = Status::Fail(path + ": out of memory reading PNG");
    } else if (!ReadHeader(&ctx, &hdr)) {
        result = Status::Fail(path + ": bad PNG: " + ctx.message);
    } else if (!out->Reset(hdr.width, hdr.height, hdr.alpha ? 32 : 24)) {
        result = Status::Fail(path + ": picture size " + std::to_string(hdr.width) + "x" + std::to_string(hdr.height) +
                              " is out of range");
    } else {
        std::vector<png_bytep> rows(out->height);
        for (uint32_t y = 0; y < out->height; ++y) rows[y] = out->Row(y);
        if (!ReadRows(&ctx, rows.data())) result = Status::Fail(path + ": bad PNG: " + ctx.message);
    }
    png_destroy_read_struct(&ctx.png, ctx.info ? &ctx.info : nullptr, nullptr);
    std::fclose(ctx.file);
    if (!result) out->Reset(0, 0, 0);
    return result;
}

Status WritePng(const std::string& path, const Image& img) {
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
            for (uint32_t x = 0; x < opaque.width; ++x) row[uint64_t{x} * 4 + 3] = 0xFF;
        }
        src = &opaque;
    }
    StagedFile staged;
    Status st = staged.Open(path);
    if (!st) return st;
    PngContext ctx;
    ctx.file = staged.file();
    ctx.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, OnPngError, OnPngWarning);
    ctx.info = ctx.png ? png_create_info_struct(ctx.png) : nullptr;
    std::vector<png_bytep> rows(src->height);
    for (uint32_t y = 0; y < src->height; ++y) rows[y] = const_cast<png_bytep>(src->Row(y));
    bool ok = ctx.info && WriteAll(&ctx, src, rows.data());
    png_destroy_write_struct(&ctx.png, ctx.info ? &ctx.info : nullptr);
    if (!ok) return Status::Fail(path + ": cannot write PNG: " + (ctx.message[0] ? ctx.message : "out of memory"));
    return staged.Commit();
}

} // namespace zsc
