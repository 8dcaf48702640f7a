// The video packet both video families send: a type byte, the bitstream's length (32-bit little-endian), the bitstream.
#ifndef ZEL_VIDEO_VIDEO_PACKET_H
#define ZEL_VIDEO_VIDEO_PACKET_H

#include <cstdint>

namespace zel::video {

constexpr uint8_t kVideoPacketType = 0x20;
constexpr uint32_t kVideoPacketHeader = 5;

} // namespace zel::video

#endif // ZEL_VIDEO_VIDEO_PACKET_H
