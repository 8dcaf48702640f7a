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
    uint32_t bits = 0;  // 0: 32, as hosts capture, whatever the PNGs hold
    std::string outFile;  // "-": standard output
    bool psnr = false;      // decode each frame and measure it against what was encoded
    bool perFrame = false;  // a line (or JSON object) per frame
    bool json = false;
};

struct DecodeOptions {
    std::string inFile;  // "-": standard input
    std::string outDir;
    bool overwrite = false;  // replace the .png files an existing folder holds
};

// Moves file: one move per line, "FRAME LEFT TOP WIDTH HEIGHT SRC_LEFT SRC_TOP"
// (frame index counted from 0 in input order); '#' starts a comment. `lines`,
// when given, receives the line of each frame's move.
Status ReadMoves(const std::string& path, uint32_t frameCount, std::map<uint32_t, Move>* moves,
                 std::map<uint32_t, uint32_t>* lines = nullptr);

// Fails, naming the moves file's line, when either rectangle of the move leaves a width x height picture.
Status CheckMoveInside(const Move& move, uint32_t width, uint32_t height, const std::string& where);

// Text goes to `out` (the caller passes standard error when the stream goes to standard output).
Status RunEncode(const EncodeOptions& options, std::ostream& out);
Status RunDecode(const DecodeOptions& options, std::ostream& out);

// Name of the n-th decoded or captured frame: "frame_00000.png".
std::string FrameFileName(uint32_t index);

} // namespace zsc

#endif // ZSC_TRANSCODE_H
