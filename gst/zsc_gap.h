// GAP events: how both elements tell downstream that a stretch of the stream brings no picture.
#ifndef ZSC_GST_GAP_H
#define ZSC_GST_GAP_H

#include <gst/gst.h>

namespace zscgst {

// Pushes a GAP for [pts, pts + duration) out of pad. A pts of none stands for
// where the segment has got to (its start when nothing has gone out, 0 before
// any segment). True when downstream took it.
bool PushGap(GstPad* pad, const GstSegment& segment, GstClockTime pts, GstClockTime duration);

} // namespace zscgst

#endif // ZSC_GST_GAP_H
