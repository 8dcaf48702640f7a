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
    double fps = 5;
    std::string outDir;
    bool useShm = true;  // XShm when the server offers it, XGetImage otherwise
};

// Writes frame_00000.png ... as 32-bit (RGBA, opaque) pictures of the root window.
Status RunCapture(const CaptureOptions& options, std::ostream& out);

} // namespace zsc

#endif // ZSC_CAPTURE_H
