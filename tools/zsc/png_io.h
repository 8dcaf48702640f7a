// PNG files in and out: RGB becomes 24-bit pixels, RGBA 32-bit, written back the same way.
#ifndef ZSC_PNG_IO_H
#define ZSC_PNG_IO_H

#include "tools/zsc/files.h"
#include "tools/zsc/image.h"
#include "tools/zsc/status.h"

#include <string>

namespace zsc {

// Reads a PNG of any colour type. Pictures with an alpha channel give 32-bit
// pixels (alpha in the fourth byte), the others 24-bit; 16-bit channels keep
// their high byte; palette and grey are expanded. A size beyond the library's
// limits is refused from the file's header, before anything is allocated.
Status ReadPng(const std::string& path, Image* out);

// Writes 32-bit pictures as RGBA with an opaque alpha (codecs do not carry the
// fourth byte), 24- and 16-bit pictures as RGB. The file appears complete or not at all.
Status WritePng(const std::string& path, const Image& img);
// The same, as the file `name` of a staged folder.
Status WritePng(StagedDir* dir, const std::string& name, const Image& img);

} // namespace zsc

#endif // ZSC_PNG_IO_H
