// What the two elements know about each codec family: names, depths, row order, key packets, pixel rows.
#ifndef ZSC_GST_FAMILY_H
#define ZSC_GST_FAMILY_H

#include <glib-object.h>

#include <cstddef>
#include <cstdint>

namespace zscgst {

// Largest picture side: classic coordinates are signed 16-bit, and a side this
// long already makes frame buffers of a gigabyte.
constexpr uint32_t kMaxSide = 16384;
// Largest picture (pixels) a decoder is set up for on the word of its caps,
// which may come from the network: an 8K screen and a little more.
constexpr uint64_t kMaxPixels = uint64_t{8192} * 8192;

struct Family {
    uint32_t type;        // factory type code
    const char* name;     // property value and caps "codec" field
    const char* title;    // for messages
    bool video;           // packet 0x20 + length + Annex-B stream; 32 bits only
    bool bottomUp;        // frames carry rows bottom-up, as Windows hosts' DIBs do
    const char* media;    // stock caps of the bare stream, or null
};

// classic, h264, h265, board, in the enum's order.
const Family* Families(size_t* count);
const Family* FamilyByType(uint32_t type);
const Family* FamilyByName(const char* name);

// GType of the "codec" property: values are the factory type codes.
GType CodecEnumType();

// "CDC_ERR_PARAM (2)"; the buffer is static storage per code or the given one.
const char* ResultName(int32_t code, char* buffer, size_t size);

constexpr uint64_t RowBytes(uint32_t width, uint32_t bits) { return (uint64_t{width} * bits + 31) / 32 * 4; }

// Bits per pixel of a raw format the encoder takes, 0 for any other.
uint32_t BitsOfFormatName(const char* format);

// True when a packet can be decoded on its own: a classic key frame (one
// region covering the screen whose pixels need no previous picture) or a video
// packet with an IDR / IRAP picture. Reads only the len bytes given.
bool IsClassicKeyFrame(const uint8_t* data, size_t len, uint32_t width, uint32_t height, uint32_t bits);
bool IsVideoKeyPacket(const Family& family, const uint8_t* stream, size_t len);

// Video packet header: 0x20 and the little-endian length of what follows.
constexpr size_t kVideoHeader = 5;
bool VideoPacketValid(const uint8_t* data, size_t len);

// Copies height rows of width pixels at bits per pixel between two layouts,
// the source read top-down or bottom-up; padding up to dstStride is cleared.
void CopyRows(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, uint32_t width,
              uint32_t height, uint32_t bits, bool flip);

// Rows of 16-, 24- or 32-bit pixels widened to B G R X (X 0xff), flipped when
// asked. 5-6-5 channels repeat their high bits, as videoconvert does.
void RowsToBgrx(const uint8_t* src, size_t srcStride, uint32_t bits, uint8_t* dst, size_t dstStride,
                uint32_t width, uint32_t height, bool flip);

} // namespace zscgst

#endif // ZSC_GST_FAMILY_H
