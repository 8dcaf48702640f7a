// Parsers for what a codec frame holds (classic records, video packets and their codec units) and the inspect listing.
#ifndef ZSC_FRAME_LISTING_H
#define ZSC_FRAME_LISTING_H

#include "tools/zsc/status.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zsc {

enum ClassicType : uint8_t { kCompZlib = 1, kCompJpeg = 2, kCompMove = 3, kCompScroll = 4 };
constexpr uint32_t kRegionHeaderBytes = 17;
constexpr uint32_t kMoveRecordBytes = 13;
constexpr uint32_t kScrollRecordBytes = 7;

// One record of a classic frame. Region fields for region records (any type
// but 3 and 4), move fields for type 3, block fields for type 4.
struct ClassicRecord {
    uint32_t offset = 0;  // of the type byte within the frame
    uint8_t type = 0;
    int16_t left = 0, top = 0, width = 0, height = 0;
    uint32_t bitCount = 0;
    uint32_t payloadBytes = 0;
    int16_t srcLeft = 0, srcTop = 0;
    uint8_t blockCol = 0, blockRow = 0;
    int32_t scrollOffset = 0;

    bool IsRegion() const { return type != kCompMove && type != kCompScroll; }
};

struct ClassicFrame {
    std::vector<ClassicRecord> records;
    // Empty for a frame read to its end; else why reading stopped, as a reader would.
    std::string problem;
};

// Reads the records the way the decoder does: types 3 and 4 are moves and block
// scrolls, every other byte starts a region header.
ClassicFrame ParseClassicFrame(const uint8_t* data, size_t size);

enum class VideoCodec { kH264, kH265 };

struct CodecUnit {
    uint32_t offset = 0;  // of the start code within the stream
    uint32_t bytes = 0;   // start code included
    uint8_t type = 0;
};

struct VideoPacket {
    uint8_t type = 0;
    uint32_t declaredBytes = 0;  // the length field
    uint32_t streamBytes = 0;    // what follows the five header bytes
    std::vector<CodecUnit> units;
    std::string problem;
};

constexpr uint8_t kVideoPacketType = 0x20;
constexpr uint32_t kVideoHeaderBytes = 5;

VideoPacket ParseVideoPacket(const uint8_t* data, size_t size, VideoCodec codec);
const char* UnitName(VideoCodec codec, uint8_t type);
// Name of a classic record type: "zlib", "jpeg", "move", "scroll", else "type 0xNN".
std::string ClassicTypeName(uint8_t type);

// Lists every frame of a .zsc file ("-": standard input) and what it holds, as text or as one JSON document.
Status InspectStream(const std::string& path, std::ostream& out, bool json = false);

} // namespace zsc

#endif // ZSC_FRAME_LISTING_H
