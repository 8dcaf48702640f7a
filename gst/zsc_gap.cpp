// GAP events for both elements: a picture left out, or downstream let preroll before an error.
#include "zsc_gap.h"

namespace zscgst {

bool PushGap(GstPad* pad, const GstSegment& segment, GstClockTime pts, GstClockTime duration) {
    if (!GST_CLOCK_TIME_IS_VALID(pts)) {
        const bool time = segment.format == GST_FORMAT_TIME;
        pts = time && GST_CLOCK_TIME_IS_VALID(segment.position) ? segment.position : time ? segment.start : 0;
        duration = GST_CLOCK_TIME_NONE;
    }
    return gst_pad_push_event(pad, gst_event_new_gap(pts, duration)) == TRUE;
}

} // namespace zscgst
