// zscdec: application/x-zsc frames in, BGRx pictures out, one per frame, the decoder set up from the caps.
#include "gstzscdec.h"

#include "zsc_family.h"
#include "zsc_gap.h"

#include <ascodec.h>

#include <cstring>

// Every GST_*_OBJECT log call below goes to this category through GST_CAT_DEFAULT. The category is
// filled in by class_init, which GObject runs before the first instance exists.
GST_DEBUG_CATEGORY_STATIC(gst_zsc_dec_debug);
#define GST_CAT_DEFAULT gst_zsc_dec_debug

using zscgst::Family;

namespace {

// These ranges bound each side alone. The limit on the area and the rule that video codecs need 32
// bits cannot be written here, so set_format checks them.
const char kSinkCaps[] =
    "application/x-zsc, codec=(string){ classic, h264, h265, board }, width=(int)[ 1, 16384 ], "
    "height=(int)[ 1, 16384 ], bits=(int){ 16, 24, 32 }";
// A framerate of 0/1 is allowed, so streams with a variable or unknown rate can negotiate.
const char kSrcCaps[] =
    "video/x-raw, format=(string)BGRx, width=(int)[ 1, 16384 ], height=(int)[ 1, 16384 ], "
    "framerate=(fraction)[ 0/1, MAX ]";

// This name appears on neither pad template. It stands only in the copy of the caps that
// sink_event hands to the base class.
const char kInnerCapsName[] = "video/x-zsc";

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(kSinkCaps));
GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(kSrcCaps));

} // namespace

struct _GstZscDec {
    GstVideoDecoder parent;

    const Family* family;
    IDecode* decoder;
    guint width, height, bits;
    gboolean have_key;   // a picture that needs no earlier one has been decoded
    guint8* stage;       // video pictures, when the output rows are laid out otherwise
    gsize stage_size;
    gboolean sent;       // a buffer or GAP has gone downstream since the start or the last flush
    GstCaps* refused;    // the caps last refused: upstream offers them again on every push
};

// Also defines gst_zsc_dec_parent_class, which finalize and sink_event chain up to. GObject
// zero-fills new instances, so decoder starts out null and handle_frame can tell that no caps have
// been accepted yet.
G_DEFINE_TYPE(GstZscDec, gst_zsc_dec, GST_TYPE_VIDEO_DECODER)
GST_ELEMENT_REGISTER_DEFINE(zscdec, "zscdec", GST_RANK_PRIMARY, GST_TYPE_ZSC_DEC)

static void gst_zsc_dec_release(GstZscDec* self) {
    // Runs from stop, finalize and set_format, possibly several times on one object, so each
    // pointer is cleared once its memory is gone. The sizes and have_key keep stale values, which
    // is harmless to handle_frame because it tests decoder first.
    DestroyAsDecoder(self->decoder);
    self->decoder = nullptr;
    self->family = nullptr;
    g_free(self->stage);
    self->stage = nullptr;
    self->stage_size = 0;
}

static void gst_zsc_dec_finalize(GObject* object) {
    GstZscDec* self = GST_ZSC_DEC(object);
    gst_zsc_dec_release(self);
    gst_caps_replace(&self->refused, nullptr);
    G_OBJECT_CLASS(gst_zsc_dec_parent_class)->finalize(object);
}

static gboolean gst_zsc_dec_start(GstVideoDecoder* vdec) {
    GST_ZSC_DEC(vdec)->sent = FALSE;
    return TRUE;
}

static gboolean gst_zsc_dec_stop(GstVideoDecoder* vdec) {
    GstZscDec* self = GST_ZSC_DEC(vdec);
    gst_zsc_dec_release(self);
    gst_caps_replace(&self->refused, nullptr);
    return TRUE;
}

static gboolean gst_zsc_dec_flush(GstVideoDecoder* vdec) {
    GstZscDec* self = GST_ZSC_DEC(vdec);
    self->have_key = FALSE;
    self->sent = FALSE;  // after a flush the sinks preroll again
    return TRUE;
}

// Time downstream gets no picture for is covered by a GAP: with the frame's
// time when it has one, else (once, while nothing has gone out) where the
// segment stands.
static void gst_zsc_dec_cover(GstZscDec* self, GstClockTime pts, GstClockTime duration) {
    if (!GST_CLOCK_TIME_IS_VALID(pts) && self->sent) return;
    if (zscgst::PushGap(GST_VIDEO_DECODER_SRC_PAD(self), GST_VIDEO_DECODER_SINK_PAD(self),
                        GST_VIDEO_DECODER_OUTPUT_SEGMENT(self), pts, duration))
        self->sent = TRUE;
}

// A frame that gives no picture: dropped (which sends the events before it),
// its time covered by a GAP, so a sink still waiting to preroll is not left
// waiting for a picture that never comes.
static GstFlowReturn gst_zsc_dec_drop(GstZscDec* self, GstVideoCodecFrame* frame) {
    const GstClockTime pts = frame->pts, duration = frame->duration;
    const GstFlowReturn ret = gst_video_decoder_drop_frame(GST_VIDEO_DECODER(self), frame);
    if (ret == GST_FLOW_OK) gst_zsc_dec_cover(self, pts, duration);
    return ret;
}

// An error that ends the stream. A sink that has had nothing from us yet is
// still waiting to preroll, and once an error is posted the pipeline never
// completes that state change: whatever waits for it waits for good
// (gst-launch-1.0 1.22 does, when the error comes before its main loop runs;
// it then misses the error's quit). A GAP first lets the sinks preroll, and
// the error follows; the stream then ends as upstream stops and sends EOS.
#define ZSC_DEC_FATAL(self, domain, code, text, debug)                         \
    G_STMT_START {                                                             \
        gst_zsc_dec_cover(self, GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE);     \
        GST_ELEMENT_ERROR(self, domain, code, text, debug);                    \
    }                                                                          \
    G_STMT_END

// The frames' caps: the sink template with the width and height downstream
// takes. Frame rate and pixel aspect are left out: the frames need neither,
// and a range of either would leave a caps filter upstream unable to fix its
// caps.
static GstCaps* gst_zsc_dec_getcaps(GstVideoDecoder* vdec, GstCaps* filter) {
    GstCaps* caps = gst_video_decoder_proxy_getcaps(vdec, nullptr, nullptr);
    caps = gst_caps_make_writable(caps);
    for (guint i = 0; i < gst_caps_get_size(caps); ++i)
        gst_structure_remove_fields(gst_caps_get_structure(caps, i), "framerate", "pixel-aspect-ratio", nullptr);
    if (!filter) return caps;
    GstCaps* filtered = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    return filtered;
}

// The base class reads only video/ and image/ caps: it is shown ours under a
// video/ name, with every field as it came.
static gboolean gst_zsc_dec_sink_event(GstVideoDecoder* vdec, GstEvent* event) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        // The parsed caps are borrowed from the event and may be shared with others, so the rename
        // is done on a writable copy.
        GstCaps* inner = gst_caps_copy(caps);
        for (guint i = 0; i < gst_caps_get_size(inner); ++i)
            if (gst_structure_has_name(gst_caps_get_structure(inner, i), "application/x-zsc"))
                gst_structure_set_name(gst_caps_get_structure(inner, i), kInnerCapsName);
        GstEvent* renamed = gst_event_new_caps(inner);
        gst_caps_unref(inner);
        // Keeps the sequence number, by which GStreamer relates events to each other.
        gst_event_set_seqnum(renamed, gst_event_get_seqnum(event));
        // This handler owns the incoming event and must release it, because the replacement goes
        // to the parent in its place. Both the caps and the sequence number have been read by now.
        gst_event_unref(event);
        event = renamed;
    }
    return GST_VIDEO_DECODER_CLASS(gst_zsc_dec_parent_class)->sink_event(vdec, event);
}

// The family's decoder, created when the caps name another family than before.
static gboolean gst_zsc_dec_create(GstZscDec* self, const Family* family) {
    if (self->family == family && self->decoder) return TRUE;
    gst_zsc_dec_release(self);
    IDecode* decoder = CreateAsDecoder(family->type);
    if (!decoder || decoder->GetType() != family->type) {
        DestroyAsDecoder(decoder);
        ZSC_DEC_FATAL(self, LIBRARY, SETTINGS,
                      ("The %s codec (codec=%s) is not part of this build of the screen codec library.",
                       family->title, family->name),
                      ("CreateAsDecoder(%u) gave no decoder of that type", family->type));
        return FALSE;
    }
    self->decoder = decoder;
    self->family = family;
    return TRUE;
}

// The decoder set up for the screen the caps describe, or an error posted.
static gboolean gst_zsc_dec_init_decoder(GstZscDec* self, const GstCaps* caps) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const Family* family = zscgst::FamilyByName(gst_structure_get_string(s, "codec"));
    gint width = 0, height = 0, bits = 0;
    if (!family || !gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height) ||
        !gst_structure_get_int(s, "bits", &bits)) {
        ZSC_DEC_FATAL(self, STREAM, FORMAT, ("The caps name no codec, width, height or bits."),
                      ("%" GST_PTR_FORMAT, caps));
        return FALSE;
    }
    // The caps may come from the network: set up nothing larger than a screen can be.
    if (width < 1 || height < 1 || static_cast<guint>(width) > zscgst::kMaxSide ||
        static_cast<guint>(height) > zscgst::kMaxSide ||
        guint64(width) * guint64(height) > zscgst::kMaxPixels || (bits != 16 && bits != 24 && bits != 32) ||
        (family->video && bits != 32)) {
        ZSC_DEC_FATAL(self, STREAM, FORMAT,
                      ("The %s codec cannot decode %dx%d pictures at %d bits.", family->title, width, height, bits),
                      (nullptr));
        return FALSE;
    }
    if (!gst_zsc_dec_create(self, family)) return FALSE;
    const int32_t rc = self->decoder->InitDecode(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                                 static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                                 static_cast<uint32_t>(bits));
    if (rc != CDC_OK) {
        char name[32];
        ZSC_DEC_FATAL(self, LIBRARY, INIT,
                      ("The %s decoder refused %dx%d pictures at %d bits.", family->title, width, height, bits),
                      ("InitDecode: %s", zscgst::ResultName(rc, name, sizeof name)));
        gst_zsc_dec_release(self);
        return FALSE;
    }
    self->width = static_cast<guint>(width);
    self->height = static_cast<guint>(height);
    self->bits = static_cast<guint>(bits);
    return TRUE;
}

static gboolean gst_zsc_dec_set_format(GstVideoDecoder* vdec, GstVideoCodecState* state) {
    GstZscDec* self = GST_ZSC_DEC(vdec);
    // Refused once, the same caps are refused again without another error.
    if (self->refused && gst_caps_is_equal(self->refused, state->caps)) return FALSE;
    if (!gst_zsc_dec_init_decoder(self, state->caps)) {
        gst_caps_replace(&self->refused, state->caps);
        return FALSE;
    }
    self->have_key = FALSE;
    g_free(self->stage);
    self->stage = nullptr;
    self->stage_size = 0;

    GstVideoCodecState* out =
        gst_video_decoder_set_output_state(vdec, GST_VIDEO_FORMAT_BGRx, self->width, self->height, state);
    gst_video_colorimetry_from_string(&out->info.colorimetry, GST_VIDEO_COLORIMETRY_SRGB);
    gst_video_codec_state_unref(out);
    gst_video_decoder_set_latency(vdec, 0, 0);
    if (!gst_video_decoder_negotiate(vdec)) {
        ZSC_DEC_FATAL(self, CORE, NEGOTIATION, ("Downstream refused BGRx pictures of %ux%u.", self->width,
                                                self->height),
                      ("gst_video_decoder_negotiate failed"));
        return FALSE;
    }
    gst_caps_replace(&self->refused, nullptr);
    GST_INFO_OBJECT(self, "%s decoder set up for %ux%u at %u bits", self->family->name, self->width, self->height,
                    self->bits);
    return TRUE;
}

static bool gst_zsc_dec_is_key(GstZscDec* self, GstVideoCodecFrame* frame, const guint8* data, gsize len) {
    // The length test comes first so that the subtraction cannot wrap; a packet of just the header
    // is not a key.
    if (self->family->video)
        return len > zscgst::kVideoHeader &&
               zscgst::IsVideoKeyPacket(*self->family, data + zscgst::kVideoHeader, len - zscgst::kVideoHeader);
    // Judged from the bytes and the negotiated format, so the sender's buffer flags do not count
    // here.
    if (self->family->type == CDC_VER_CLASSIC)
        return zscgst::IsClassicKeyFrame(data, len, self->width, self->height, self->bits);
    // The board codec's frames are its own: trust the sender's flags.
    return GST_VIDEO_CODEC_FRAME_IS_SYNC_POINT(frame);
}

// Classic and board: the decoder keeps the picture (bottom-up, at the stream's
// depth) in its own buffer and names it in the record; it is widened into the frame.
static GstFlowReturn gst_zsc_dec_picture(GstZscDec* self, GstVideoCodecFrame* frame, const guint8* data, gsize len,
                                         int32_t* rc) {
    BmpData bmp{nullptr, 0, self->width, self->height, self->bits};
    *rc = self->decoder->DecodeData(data, static_cast<uint32_t>(len), &bmp);
    if (*rc != CDC_OK) return GST_FLOW_OK;
    if (!bmp.pData || bmp.uiBmpWidth != self->width || bmp.uiBmpHeight != self->height ||
        bmp.uiBitCount != self->bits || bmp.uiLineOffset < zscgst::RowBytes(self->width, self->bits)) {
        *rc = CDC_ERR_PARAM;
        return GST_FLOW_OK;
    }
    GstFlowReturn ret = gst_video_decoder_allocate_output_frame(GST_VIDEO_DECODER(self), frame);
    if (ret != GST_FLOW_OK) return ret;
    GstVideoCodecState* state = gst_video_decoder_get_output_state(GST_VIDEO_DECODER(self));
    GstVideoFrame out;
    const gboolean mapped = gst_video_frame_map(&out, &state->info, frame->output_buffer, GST_MAP_WRITE);
    gst_video_codec_state_unref(state);
    if (!mapped) {
        ZSC_DEC_FATAL(self, STREAM, DECODE, ("A decoded picture could not be written out."), (nullptr));
        return GST_FLOW_ERROR;
    }
    zscgst::RowsToBgrx(bmp.pData, bmp.uiLineOffset, self->bits, static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 0)),
                       static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&out, 0)), self->width, self->height,
                       self->family->bottomUp);
    gst_video_frame_unmap(&out);
    return GST_FLOW_OK;
}

// Video: the decoder writes top-down BGRx rows of 4 x width bytes where the record points.
static GstFlowReturn gst_zsc_dec_video(GstZscDec* self, GstVideoCodecFrame* frame, const guint8* data, gsize len,
                                       int32_t* rc) {
    GstFlowReturn ret = gst_video_decoder_allocate_output_frame(GST_VIDEO_DECODER(self), frame);
    if (ret != GST_FLOW_OK) return ret;
    GstVideoCodecState* state = gst_video_decoder_get_output_state(GST_VIDEO_DECODER(self));
    GstVideoFrame out;
    const gboolean mapped = gst_video_frame_map(&out, &state->info, frame->output_buffer, GST_MAP_WRITE);
    gst_video_codec_state_unref(state);
    if (!mapped) {
        ZSC_DEC_FATAL(self, STREAM, DECODE, ("A decoded picture could not be written out."), (nullptr));
        return GST_FLOW_ERROR;
    }
    const gsize rowBytes = gsize{self->width} * 4;
    guint8* plane = static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 0));
    const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(&out, 0);
    const bool direct = stride > 0 && static_cast<gsize>(stride) == rowBytes;
    if (!direct && !self->stage) {
        self->stage_size = rowBytes * self->height;
        self->stage = static_cast<guint8*>(g_try_malloc(self->stage_size));
        if (!self->stage) {
            gst_video_frame_unmap(&out);
            ZSC_DEC_FATAL(self, RESOURCE, NO_SPACE_LEFT, ("Could not allocate a picture buffer."), (nullptr));
            return GST_FLOW_ERROR;
        }
    }
    BmpData bmp{direct ? plane : self->stage, static_cast<uint32_t>(rowBytes), self->width, self->height, 32};
    *rc = self->decoder->DecodeData(data, static_cast<uint32_t>(len), &bmp);
    if (*rc == CDC_OK && !direct)
        zscgst::RowsToBgrx(self->stage, rowBytes, 32, plane, static_cast<size_t>(stride), self->width, self->height,
                           false);
    gst_video_frame_unmap(&out);
    return GST_FLOW_OK;
}

// One frame's bytes through the decoder. GST_FLOW_OK with a picture in the
// frame, or with *waiting (a difference frame before any key frame) or
// *fault (why the frame gives no picture) set; any other result is fatal.
static GstFlowReturn gst_zsc_dec_decode(GstZscDec* self, GstVideoCodecFrame* frame, const guint8* data, gsize size,
                                        const char** fault, int32_t* rc, bool* waiting) {
    if (size == 0 || size > G_MAXUINT32) {
        *fault = "a frame of no bytes or too many";
        return GST_FLOW_OK;
    }
    if (self->family->video && !zscgst::VideoPacketValid(data, size)) {
        *fault = "a video packet whose header does not match its length";
        return GST_FLOW_OK;
    }
    const bool key = gst_zsc_dec_is_key(self, frame, data, size);
    if (!self->have_key && !key) {
        *waiting = true;
        return GST_FLOW_OK;
    }
    const GstFlowReturn ret = self->family->video ? gst_zsc_dec_video(self, frame, data, size, rc)
                                                  : gst_zsc_dec_picture(self, frame, data, size, rc);
    if (ret != GST_FLOW_OK) return ret;
    if (*rc != CDC_OK) {
        *fault = "the decoder refused a frame";
        return GST_FLOW_OK;
    }
    if (key) GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(frame);
    self->have_key = TRUE;
    return GST_FLOW_OK;
}

static GstFlowReturn gst_zsc_dec_handle_frame(GstVideoDecoder* vdec, GstVideoCodecFrame* frame) {
    GstZscDec* self = GST_ZSC_DEC(vdec);
    if (!self->decoder) {
        gst_zsc_dec_drop(self, frame);
        ZSC_DEC_FATAL(self, CORE, NEGOTIATION, ("A frame came before the decoder was set up."), (nullptr));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    GstFlowReturn ret = GST_FLOW_OK;
    GstMapInfo map;
    if (!gst_buffer_map(frame->input_buffer, &map, GST_MAP_READ)) {
        gst_zsc_dec_drop(self, frame);
        GST_VIDEO_DECODER_ERROR(self, 1, STREAM, DECODE, ("A frame could not be read."), (nullptr), ret);
        return ret;
    }
    const gsize len = map.size;
    const char* fault = nullptr;
    int32_t rc = CDC_OK;
    bool waiting = false;
    ret = gst_zsc_dec_decode(self, frame, map.data, map.size, &fault, &rc, &waiting);
    gst_buffer_unmap(frame->input_buffer, &map);
    if (ret != GST_FLOW_OK) {
        gst_video_decoder_drop_frame(vdec, frame);
        return ret;
    }
    if (waiting) {
        // A difference frame needs the picture before it: wait for a key frame and ask for one.
        GST_DEBUG_OBJECT(self, "difference frame before the first key frame dropped");
        gst_video_decoder_request_sync_point(vdec, frame, static_cast<GstVideoDecoderRequestSyncPointFlags>(0));
        return gst_zsc_dec_drop(self, frame);
    }
    if (fault) {
        char name[32];
        gst_zsc_dec_drop(self, frame);
        GST_VIDEO_DECODER_ERROR(self, 1, STREAM, DECODE, ("A damaged frame was left out."),
                                ("%s (%" G_GSIZE_FORMAT " bytes): %s", fault, len,
                                 zscgst::ResultName(rc, name, sizeof name)),
                                ret);
        return ret;
    }
    ret = gst_video_decoder_finish_frame(vdec, frame);
    if (ret == GST_FLOW_OK) self->sent = TRUE;
    return ret;
}

static void gst_zsc_dec_class_init(GstZscDecClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstVideoDecoderClass* vdec_class = GST_VIDEO_DECODER_CLASS(klass);

    gobject_class->finalize = gst_zsc_dec_finalize;

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "Screen codec decoder", "Codec/Decoder/Video",
        "Decodes application/x-zsc frames of the zel screen codec library (classic block codec, H.264, H.265 or "
        "the whiteboard bridge, as the caps' codec field says) into BGRx pictures; a new size in the caps sets "
        "the decoder up again",
        "zel_conf_screencodec");

    vdec_class->start = GST_DEBUG_FUNCPTR(gst_zsc_dec_start);
    vdec_class->stop = GST_DEBUG_FUNCPTR(gst_zsc_dec_stop);
    vdec_class->getcaps = GST_DEBUG_FUNCPTR(gst_zsc_dec_getcaps);
    vdec_class->flush = GST_DEBUG_FUNCPTR(gst_zsc_dec_flush);
    vdec_class->sink_event = GST_DEBUG_FUNCPTR(gst_zsc_dec_sink_event);
    vdec_class->set_format = GST_DEBUG_FUNCPTR(gst_zsc_dec_set_format);
    vdec_class->handle_frame = GST_DEBUG_FUNCPTR(gst_zsc_dec_handle_frame);

    GST_DEBUG_CATEGORY_INIT(gst_zsc_dec_debug, "zscdec", 0, "screen codec decoder");
}

static void gst_zsc_dec_init(GstZscDec* self) {
    GstVideoDecoder* vdec = GST_VIDEO_DECODER(self);
    // Every buffer is one whole frame; nothing is parsed out of a byte stream.
    gst_video_decoder_set_packetized(vdec, TRUE);
    // Makes the base class refuse data that arrives before any caps.
    gst_video_decoder_set_needs_format(vdec, TRUE);
}
