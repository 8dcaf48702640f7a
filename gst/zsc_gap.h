// GAP events: how both elements tell downstream that a stretch of the stream brings no picture.
#ifndef ZSC_GST_GAP_H
#define ZSC_GST_GAP_H

#include <gst/gst.h>

namespace zscgst {

// Pushes a GAP for [pts, pts + duration) out of src. A pts of none stands for
// where the segment has got to (its start when nothing has gone out, 0 before
// any segment). A stream not yet begun downstream (the base classes hold the
// first events until output caps are set) is begun with the stream-start that
// came in on sink. True when downstream took the GAP.
bool PushGap(GstPad* src, GstPad* sink, const GstSegment& segment, GstClockTime pts, GstClockTime duration);

} // namespace zscgst

#endif // ZSC_GST_GAP_H
