// GstHarness around one element: desktop pictures in, buffers and events out.
#ifndef ZSC_TESTS_GST_HARNESS_H
#define ZSC_TESTS_GST_HARNESS_H

#include "tests/gst/desktop.h"
#include "tests/gst/gst_support.h"

#include <gst/check/gstharness.h>

#include <string>
#include <vector>

namespace zsc::gsttest {

class Harness {
public:
    // A gst-launch description of one element, as "zscenc codec=classic".
    explicit Harness(const std::string& element) : h_(gst_harness_new_parse(element.c_str())) {}
    ~Harness() { gst_harness_teardown(h_); }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    GstHarness* get() const { return h_; }
    // The element itself, inside the bin that a parsed description makes.
    GstElement* element() const {
        if (!GST_IS_BIN(h_->element)) return h_->element;
        GstElement* inner = nullptr;
        GstIterator* it = gst_bin_iterate_elements(GST_BIN(h_->element));
        GValue item = G_VALUE_INIT;
        if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) inner = GST_ELEMENT(g_value_get_object(&item));
        g_value_unset(&item);
        gst_iterator_free(it);
        return inner;  // the bin keeps its reference
    }
    void SetCaps(const std::string& caps) { gst_harness_set_src_caps_str(h_, caps.c_str()); }

    GstFlowReturn Push(const std::vector<uint8_t>& bytes, GstClockTime pts, GstClockTime duration,
                       bool delta = false) {
        GstBuffer* buf = bytes.empty() ? gst_buffer_new() : gst_buffer_new_memdup(bytes.data(), bytes.size());
        GST_BUFFER_PTS(buf) = pts;
        GST_BUFFER_DURATION(buf) = duration;
        if (delta) GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
        return gst_harness_push(h_, buf);
    }
    // The next output buffer, if there is one now.
    bool TryPull(std::vector<uint8_t>* bytes, GstClockTime* pts = nullptr, GstClockTime* duration = nullptr,
                 bool* delta = nullptr) {
        GstBuffer* buf = gst_harness_try_pull(h_);
        if (!buf) return false;
        GstMapInfo map;
        gst_buffer_map(buf, &map, GST_MAP_READ);
        bytes->assign(map.data, map.data + map.size);
        gst_buffer_unmap(buf, &map);
        if (pts) *pts = GST_BUFFER_PTS(buf);
        if (duration) *duration = GST_BUFFER_DURATION(buf);
        if (delta) *delta = GST_BUFFER_FLAG_IS_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
        gst_buffer_unref(buf);
        return true;
    }
    // Downstream events that came out so far, of one type; the others are dropped.
    std::vector<GstEvent*> Events(GstEventType type) {
        std::vector<GstEvent*> found;
        while (GstEvent* ev = gst_harness_try_pull_event(h_)) {
            if (GST_EVENT_TYPE(ev) == type)
                found.push_back(ev);
            else
                gst_event_unref(ev);
        }
        return found;
    }
    std::vector<GstEvent*> UpstreamEvents(GstEventType type) {
        std::vector<GstEvent*> found;
        while (GstEvent* ev = gst_harness_try_pull_upstream_event(h_)) {
            if (GST_EVENT_TYPE(ev) == type)
                found.push_back(ev);
            else
                gst_event_unref(ev);
        }
        return found;
    }
    // Caps on the harness's sink side: what the element sends.
    std::string OutputCaps() {
        GstCaps* caps = gst_pad_get_current_caps(h_->sinkpad);
        if (!caps) return "";
        gchar* s = gst_caps_to_string(caps);
        std::string r = s;
        g_free(s);
        gst_caps_unref(caps);
        return r;
    }

private:
    GstHarness* h_;
};

inline void UnrefAll(std::vector<GstEvent*>& events) {
    for (GstEvent* e : events) gst_event_unref(e);
    events.clear();
}

inline std::string RawCaps(int width, int height, const char* format = "BGRx") {
    return "video/x-raw,format=" + std::string(format) + ",width=" + std::to_string(width) +
           ",height=" + std::to_string(height) + ",framerate=10/1";
}

// Frames of the desktop as one family's encoder makes them, with their key flags.
struct Encoded {
    std::vector<uint8_t> bytes;
    bool key;
};

inline std::vector<Encoded> EncodeDesktop(const char* codec, int width, int height, int frames) {
    Harness enc(std::string("zscenc key-interval=0 codec=") + codec);
    enc.SetCaps(RawCaps(width, height));
    Desktop desk(width, height);
    std::vector<Encoded> out;
    for (int n = 0; n < frames; ++n) {
        EXPECT_EQ(enc.Push(desk.Draw(n), n * GST_SECOND / 10, GST_SECOND / 10), GST_FLOW_OK);
        Encoded e;
        bool delta = true;
        if (enc.TryPull(&e.bytes, nullptr, nullptr, &delta)) {
            e.key = !delta;
            out.push_back(std::move(e));
        }
    }
    return out;
}

} // namespace zsc::gsttest

#endif // ZSC_TESTS_GST_HARNESS_H
