// The encode and decode commands: PNG sequences to .zsc streams and back, through the library.
#ifndef ZSC_TRANSCODE_H
#define ZSC_TRANSCODE_H

#include "tools/zsc/codecs.h"
#include "tools/zsc/status.h"

#include <map>
#include <ostream>
#include <string>

namespace zsc {

struct EncodeOptions {
    std::string codec;
    std::string inDir;
    std::string movesFile;  // optional
    uint32_t keyEvery = 0;  // 0: key frames only at the start and where the size changes
    int quality = 80;
    uint32_t bits = 0;  // 0: as the PNGs are (RGB 24, RGBA 32)
    std::string outFile;
};

struct DecodeOptions {
    std::string inFile;
    std::string outDir;
};

// Moves file: one move per line, "FRAME LEFT TOP WIDTH HEIGHT SRC_LEFT SRC_TOP"
// (frame index counted from 0 in input order); '#' starts a comment.
Status ReadMoves(const std::string& path, uint32_t frameCount, std::map<uint32_t, Move>* moves);

Status RunEncode(const EncodeOptions& options, std::ostream& out);
Status RunDecode(const DecodeOptions& options, std::ostream& out);

// Name of the n-th decoded or captured frame: "frame_00000.png".
std::string FrameFileName(uint32_t index);

} // namespace zsc

#endif // ZSC_TRANSCODE_H
