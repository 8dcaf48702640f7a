// GAP events for both elements: a picture left out, or downstream let preroll before an error.
#include "zsc_gap.h"

namespace zscgst {

bool PushGap(GstPad* src, GstPad* sink, const GstSegment& segment, GstClockTime pts, GstClockTime duration) {
    if (!GST_CLOCK_TIME_IS_VALID(pts)) {
        const bool time = segment.format == GST_FORMAT_TIME;
        pts = time && GST_CLOCK_TIME_IS_VALID(segment.position) ? segment.position : time ? segment.start : 0;
        duration = GST_CLOCK_TIME_NONE;
    }
    // Every stream opens with its stream-start; downstream would see the GAP
    // (and whatever it sends on because of it) before one otherwise.
    if (GstEvent* started = gst_pad_get_sticky_event(src, GST_EVENT_STREAM_START, 0)) {
        gst_event_unref(started);
    } else if (GstEvent* start = gst_pad_get_sticky_event(sink, GST_EVENT_STREAM_START, 0)) {
        gst_pad_push_event(src, start);
    }
    return gst_pad_push_event(src, gst_event_new_gap(pts, duration)) == TRUE;
}

} // namespace zscgst
