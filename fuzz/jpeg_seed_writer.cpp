// Writes image_load_fuzzer seeds: small JPEGs of every kind a sender's JPEG library can produce, made with libjpeg.
//
//   build-fuzz/fuzz/jpeg_seed_writer fuzz/corpus/image_load_fuzzer
//
// Each seed is the fuzz target's input: the decode limit (width - 1 and
// height - 1, 16 bits each, little-endian), then the JPEG. The pictures are
// small screen-like scenes (flat areas, hard edges, a gradient) at sizes that
// are not whole MCUs, so that edge blocks and upsampling of partial MCUs are
// in the corpus from the start.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// jpeglib.h expects size_t and FILE to be declared before it.
#include <jpeglib.h>

namespace {

struct Kind {
    const char* name;
    bool grey;
    int hSamp, vSamp;  // luma sampling factors; chroma stays 1 x 1
    bool progressive;
    int restartRows;  // restart marker every this many MCU rows, 0: none
    bool arithmetic;
    bool optimize;
    int quality;
    unsigned width, height;
    bool limitIsSize;  // the limit exactly the picture's size, else larger
};

constexpr Kind kKinds[] = {
    {"baseline_420", false, 2, 2, false, 0, false, false, 80, 61, 37, true},
    {"baseline_420_optimized", false, 2, 2, false, 0, false, true, 50, 48, 33, false},
    {"progressive_420", false, 2, 2, true, 0, false, false, 80, 61, 37, true},
    {"progressive_444", false, 1, 1, true, 0, false, false, 90, 45, 29, false},
    {"grey", true, 1, 1, false, 0, false, false, 80, 53, 31, true},
    {"grey_progressive", true, 1, 1, true, 0, false, false, 75, 40, 24, false},
    {"baseline_444", false, 1, 1, false, 0, false, false, 95, 50, 30, true},
    {"baseline_422", false, 2, 1, false, 0, false, false, 80, 57, 21, true},
    {"baseline_411", false, 4, 1, false, 0, false, false, 80, 70, 18, true},
    {"progressive_411", false, 4, 1, true, 0, false, false, 70, 67, 19, false},
    {"restart_420", false, 2, 2, false, 1, false, false, 80, 64, 48, true},
    {"restart_444", false, 1, 1, false, 1, false, false, 85, 33, 26, true},
    {"restart_progressive_420", false, 2, 2, true, 1, false, false, 80, 64, 48, false},
    {"arithmetic_420", false, 2, 2, false, 0, true, false, 80, 40, 30, true},
};

// A screen in miniature: a title bar, a window with "text" strokes, a gradient photo corner.
std::vector<uint8_t> Scene(unsigned w, unsigned h) {
    std::vector<uint8_t> rgb(size_t{w} * h * 3);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t{y} * w + x) * 3];
            uint8_t r = 58, g = 110, b = 165;  // wallpaper
            if (y < 6) r = 43, g = 87, b = 154;  // title bar
            else if (x > 2 && x + 3 < w && y > 8 && y + 3 < h) {
                r = g = b = 250;
                if ((y - 9) % 7 < 4 && (x * 5 + y) % 11 < 3) r = g = b = 20;  // text
            }
            if (x * 3 > w * 2 && y * 2 > h) r = uint8_t(x * 7), g = uint8_t(y * 9), b = uint8_t(200 - x - y);
            p[0] = r, p[1] = g, p[2] = b;
        }
    return rgb;
}

std::vector<uint8_t> Compress(const Kind& k) {
    const std::vector<uint8_t> rgb = Scene(k.width, k.height);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = k.width;
    c.image_height = k.height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    if (k.grey) jpeg_set_colorspace(&c, JCS_GRAYSCALE);
    jpeg_set_quality(&c, k.quality, TRUE);
    if (!k.grey) {
        c.comp_info[0].h_samp_factor = k.hSamp;
        c.comp_info[0].v_samp_factor = k.vSamp;
        for (int i = 1; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    }
    if (k.progressive) jpeg_simple_progression(&c);
    c.restart_in_rows = k.restartRows;
    c.arith_code = k.arithmetic ? TRUE : FALSE;
    c.optimize_coding = k.optimize ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        const uint8_t* row = &rgb[size_t{c.next_scanline} * k.width * 3];
        JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> jpeg(out, out + size);
    std::free(out);
    return jpeg;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    for (const Kind& k : kKinds) {
        const std::vector<uint8_t> jpeg = Compress(k);
        const unsigned limitW = k.limitIsSize ? k.width : 1024, limitH = k.limitIsSize ? k.height : 1024;
        std::vector<uint8_t> seed = {uint8_t(limitW - 1), uint8_t((limitW - 1) >> 8), uint8_t(limitH - 1),
                                     uint8_t((limitH - 1) >> 8)};
        seed.insert(seed.end(), jpeg.begin(), jpeg.end());
        const std::string path = std::string(argv[1]) + "/jpeg_" + k.name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(seed.data(), 1, seed.size(), f) != seed.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "%s: cannot write\n", path.c_str());
            return 1;
        }
        std::printf("%s: %zu bytes, %ux%u\n", path.c_str(), seed.size(), k.width, k.height);
    }
    return 0;
}
