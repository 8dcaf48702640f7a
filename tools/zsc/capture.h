// The capture command: frames of a live X11 screen as PNG files, for encode to take a real desktop.
#ifndef ZSC_CAPTURE_H
#define ZSC_CAPTURE_H

#include "tools/zsc/status.h"

#include <ostream>
#include <string>

namespace zsc {

struct CaptureOptions {
    std::string display;  // empty: $DISPLAY
    uint32_t frames = 10;
    double duration = 0;  // seconds, in place of frames when frames is 0
    double fps = 5;
    std::string out;      // a folder of PNG frames; with a codec the stream file, "-" for standard output
    bool useShm = true;   // XShm when the server offers it, XGetImage otherwise
    bool overwrite = false;  // a folder that holds .png files: replace them
    std::string codec;    // empty: PNG frames; else encode each picture as it is captured
    uint32_t keyEvery = 0;
    int quality = 80;
};

// Without a codec, writes frame_00000.png ... as 32-bit (RGBA, opaque)
// pictures of the root window. With one, encodes each picture as soon as it is
// captured into a .zsc stream, showing live figures on stderr while it is a
// terminal and printing a summary to `out` at the end. SIGINT or SIGTERM ends
// the capture early with the frames so far.
Status RunCapture(const CaptureOptions& options, std::ostream& out);

} // namespace zsc

#endif // ZSC_CAPTURE_H
