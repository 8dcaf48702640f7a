// The codec families the tool knows, and encoder/decoder sessions over the library's public factories.
#ifndef ZSC_CODECS_H
#define ZSC_CODECS_H

#include "tools/zsc/image.h"
#include "tools/zsc/status.h"

#include <cstdint>
#include <string>
#include <vector>

class IEncode;
class IDecode;
struct BmpRect;

namespace zsc {

// What a family's frames look like, for inspect: classic records, a video packet of H.264 or H.265 units,
// or bytes only the family's own library reads (the whiteboard codec's).
enum class PacketKind { kClassic, kH264, kH265, kOpaque };

// One row per family; a family joins the tool by a row here.
struct CodecInfo {
    const char* name;        // as given to --codec
    uint32_t type;           // factory type code
    const char* title;       // for tables and the report
    PacketKind packet;
    uint32_t requiredBits;   // 0: takes 16, 24 and 32 bits; else only this depth
    const char* libraries;   // what the family stands on, for codecs
};

// Whether a family can be used: its code is in this build of the library and
// the library behind it is there (the whiteboard codec library is looked for
// at run time; the others are linked when the library is built).
enum class CodecState { kAvailable, kDecoderOnly, kNotInBuild, kNoLibrary };
CodecState ProbeCodec(const CodecInfo& codec);
// "available", "not in this build (decoder only)", "not in this build", "whiteboard library not found"
const char* CodecStateText(CodecState state);
// Why a family that is not available cannot be used, naming it and what is missing.
std::string UnavailableMessage(const CodecInfo& codec, CodecState state);
// Where the whiteboard bridge looks for its library: $ZEL_DLL_DIR, else the loaded library's folder.
std::string BoardLibraryFolder();

const std::vector<CodecInfo>& Codecs();
const CodecInfo* FindCodec(const std::string& name);
const CodecInfo* FindCodecByType(uint32_t type);
// "classic|board|h264|h265"
std::string CodecNames();

// True when this build of the library creates both an encoder and a decoder of the family, and they work.
bool CodecAvailable(const CodecInfo& codec);
// Each side alone: a build may decode a family it cannot encode.
bool EncoderAvailable(const CodecInfo& codec);
bool DecoderAvailable(const CodecInfo& codec);
// CodecStateText(ProbeCodec(codec)).
std::string Availability(const CodecInfo& codec);

// A move reported with a frame: dst in the new frame, src in the previous one.
struct Move {
    int32_t left, top, width, height;
    int32_t srcLeft, srcTop;
};

class EncoderSession {
public:
    EncoderSession() = default;
    EncoderSession(const EncoderSession&) = delete;
    EncoderSession& operator=(const EncoderSession&) = delete;
    ~EncoderSession();

    Status Create(const CodecInfo& codec);
    // Sets the codec up for a picture geometry (again, when the size changes).
    Status Init(uint32_t width, uint32_t height, uint32_t bits);
    // Encodes one picture. *unchanged when the codec had nothing to send (out empty).
    Status Encode(Image& frame, bool key, const Move* move, int quality, std::vector<uint8_t>* out,
                  bool* unchanged);

private:
    const CodecInfo* m_codec = nullptr;
    IEncode* m_enc = nullptr;
    std::vector<uint8_t> m_buffer;
};

class DecoderSession {
public:
    DecoderSession() = default;
    DecoderSession(const DecoderSession&) = delete;
    DecoderSession& operator=(const DecoderSession&) = delete;
    ~DecoderSession();

    Status Create(const CodecInfo& codec);
    // Sets up for a geometry and clears the picture.
    Status Init(uint32_t width, uint32_t height, uint32_t bits);
    // Decodes one frame on top of the previous picture.
    Status Decode(const std::vector<uint8_t>& data);
    Image& picture() { return m_picture; }

private:
    const CodecInfo* m_codec = nullptr;
    IDecode* m_dec = nullptr;
    Image m_picture;
};

// Text of a library result code, as "CDC_ERR_PARAM (2)".
std::string ResultName(int32_t code);

} // namespace zsc

#endif // ZSC_CODECS_H
