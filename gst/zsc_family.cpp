// The family table, the codec enum, result names, key-packet detection and the row copies of both elements.
#include "zsc_family.h"

#include <ascodec.h>

#include <cstdio>
#include <cstring>

namespace zscgst {

namespace {

// The names must match the codec values in the encoder's source caps and the nicks in
// CodecEnumType. In each row exactly one of video and bottomUp is set, and media is given only for
// video rows.
const Family kFamilies[] = {
    {CDC_VER_CLASSIC, "classic", "classic block codec", false, true, nullptr},
    {CDC_VER_H264, "h264", "H.264 screen content", true, false, "video/x-h264"},
    {CDC_VER_SCC, "h265", "H.265 screen content", true, false, "video/x-h265"},
    {CDC_VER_BOARD, "board", "whiteboard codec bridge", false, true, nullptr},
};

// Built byte by byte, so it works at any address and on hosts of either byte order.
uint32_t Le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
// Bytes 10 27 00 00 give 0x2710, which is 10000.
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

} // namespace

const Family* Families(size_t* count) {
    *count = G_N_ELEMENTS(kFamilies);
    // Static storage: callers must not free it, and pointers into it stay valid.
    return kFamilies;
}

// Returns null for a code outside the table, which the encoder's start reports as an error.
const Family* FamilyByType(uint32_t type) {
    for (const auto& f : kFamilies)
        if (f.type == type) return &f;
    return nullptr;
}

const Family* FamilyByName(const char* name) {
    if (!name) return nullptr;
    // The match is exact and case-sensitive.
    for (const auto& f : kFamilies)
        if (std::strcmp(f.name, name) == 0) return &f;
    return nullptr;
}

GType CodecEnumType() {
    static gsize type = 0;
    // GLib keeps a pointer to this array instead of copying it, so it must be static, and the zero
    // row marks its end.
    static const GEnumValue kValues[] = {
        {CDC_VER_CLASSIC, "classic block codec: changed 32x32 blocks as zlib or JPEG, whichever is shorter",
         "classic"},
        {CDC_VER_H264, "H.264 screen-content coding", "h264"},
        {CDC_VER_SCC, "H.265 screen-content coding", "h265"},
        {CDC_VER_BOARD, "bridge to the whiteboard codec library loaded at run time", "board"},
        {0, nullptr, nullptr},
    };
    // Two threads may ask at once; the once guard lets one of them register the type and makes the
    // other wait, as a type name can be registered only once.
    if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstZscCodec", kValues));
    return static_cast<GType>(type);
}

// Codes outside the table are written to the caller's buffer, as in "result 99", so the returned
// text may live only as long as that buffer.
const char* ResultName(int32_t code, char* buffer, size_t size) {
    static const struct {
        int32_t code;
        const char* name;
    } kNames[] = {
        {CDC_OK, "CDC_OK (0)"},
        {CDC_ERR_PARAM, "CDC_ERR_PARAM (2)"},
        {CDC_ERR_LOAD_LIB, "CDC_ERR_LOAD_LIB (3)"},
        {CDC_ERR_NO_BOARD, "CDC_ERR_NO_BOARD (4)"},
        {CDC_ERR_NO_BUFFER, "CDC_ERR_NO_BUFFER (6)"},
        {CDC_ERR_CODEC_INIT, "CDC_ERR_CODEC_INIT (8)"},
        {CDC_ERR_NO_MEMORY, "CDC_ERR_NO_MEMORY (12)"},
        {CDC_ERR_ZIB_FAILD, "CDC_ERR_ZIB_FAILD (13)"},
        {CDC_ERR_DECOMPRESS, "CDC_ERR_DECOMPRESS (14)"},
        {CDC_ERR_NO_CHANGE, "CDC_ERR_NO_CHANGE (15)"},
        {CDC_ERR_CODEC_FRAME, "CDC_ERR_CODEC_FRAME (22)"},
        {CDC_ERR_COLOR_CONVERT, "CDC_ERR_COLOR_CONVERT (23)"},
        {CDC_ERR_BUFFER_TOO_SMALL, "CDC_ERR_BUFFER_TOO_SMALL (24)"},
    };
    for (const auto& n : kNames)
        if (n.code == code) return n.name;
    std::snprintf(buffer, size, "result %d", static_cast<int>(code));
    return buffer;
}

uint32_t BitsOfFormatName(const char* format) {
    if (!format) return 0;
    // Alpha and padding make no difference here, as both layouts take four bytes per pixel.
    if (!std::strcmp(format, "BGRx") || !std::strcmp(format, "BGRA")) return 32;
    if (!std::strcmp(format, "BGR")) return 24;
    if (!std::strcmp(format, "RGB16")) return 16;
    return 0;
}

bool IsClassicKeyFrame(const uint8_t* data, size_t len, uint32_t width, uint32_t height, uint32_t bits) {
    // A key frame is one region record at (0, 0) of the screen's size and nothing else.
    if (len < 17 || (data[0] != 1 && data[0] != 2)) return false;
    if (Le16(data + 1) != 0 || Le16(data + 3) != 0 || Le16(data + 5) != width || Le16(data + 7) != height)
        return false;
    // The sum is taken in 64 bits; in 32 bits a length of 0xffffffff plus 17 would wrap to 16.
    // With 5000 data bytes the packet must be 5017 long.
    if (uint64_t{Le32(data + 13)} + 17 != len) return false;
    // A zlib region of a 16- or 24-bit screen keeps unchanged pixels from the previous picture.
    return data[0] == 2 || bits == 32;
}

bool IsVideoKeyPacket(const Family& family, const uint8_t* stream, size_t len) {
    // Walk the start codes; the byte after each is a unit header.
    for (size_t i = 0; i + 3 < len; ++i) {
        // A four-byte start code 00 00 00 01 is found as well, one position later.
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
        const uint8_t header = stream[i + 3];
        if (family.type == CDC_VER_H264) {
            // The low five bits are the unit type: 0x65 gives 5.
            if ((header & 0x1f) == 5) return true;  // IDR slice
        } else {
            // H.265 keeps the type in the six bits above the lowest: 0x26 gives 19, an IDR
            // picture. Any family other than h264 is read this way.
            const uint32_t type = (header >> 1) & 0x3f;
            if (type >= 16 && type <= 21) return true;  // BLA, IDR, CRA
        }
        // Together with the loop's own step this moves past the three start code bytes to the unit
        // header.
        i += 2;
    }
    return false;
}

bool VideoPacketValid(const uint8_t* data, size_t len) {
    // The length test comes first, so the header bytes are read only when present. The stored
    // length must match exactly: 1000 goes with a packet of 1005 bytes.
    return len >= kVideoHeader && data[0] == 0x20 && uint64_t{Le32(data + 1)} + kVideoHeader == len;
}

// Both strides must cover at least a row's pixels, and the two buffers must not overlap.
void CopyRows(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, uint32_t width,
              uint32_t height, uint32_t bits, bool flip) {
    const size_t rowBytes = size_t{width} * (bits / 8);
    for (uint32_t y = 0; y < height; ++y) {
        // When flipping three rows, output row 0 takes source row 2, row 1 takes row 1 and row 2
        // takes row 0.
        const uint8_t* s = src + (flip ? height - 1 - y : y) * srcStride;
        uint8_t* d = dst + y * dstStride;
        std::memcpy(d, s, rowBytes);
        // Keeps leftovers in the buffer from reaching the encoder as padding.
        if (dstStride > rowBytes) std::memset(d + rowBytes, 0, dstStride - rowBytes);
    }
}

// Unlike CopyRows, this leaves any padding after the pixels of a dst row untouched.
void RowsToBgrx(const uint8_t* src, size_t srcStride, uint32_t bits, uint8_t* dst, size_t dstStride,
                uint32_t width, uint32_t height, bool flip) {
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + (flip ? height - 1 - y : y) * srcStride;
        uint8_t* d = dst + y * dstStride;
        switch (bits) {
        case 32:
            // Already four bytes per pixel, so the fourth byte is carried over unchanged.
            std::memcpy(d, s, size_t{width} * 4);
            break;
        case 24:
            for (uint32_t x = 0; x < width; ++x, s += 3, d += 4) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = 0xff;
            }
            break;
        case 16:
            for (uint32_t x = 0; x < width; ++x, s += 2, d += 4) {
                const uint32_t v = Le16(s);
                const uint32_t b = v & 0x1f, g = (v >> 5) & 0x3f, r = v >> 11;
                // Repeating the high bits stretches the range to its full width: 31 becomes 248 |
                // 7 = 255, and 16 becomes 128 | 4 = 132.
                d[0] = static_cast<uint8_t>(b << 3 | b >> 2);
                d[1] = static_cast<uint8_t>(g << 2 | g >> 4);
                d[2] = static_cast<uint8_t>(r << 3 | r >> 2);
                d[3] = 0xff;
            }
            break;
        // Any other depth leaves dst unwritten.
        default:
            break;
        }
    }
}

} // namespace zscgst
