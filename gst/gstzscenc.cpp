// zscenc: raw desktop pictures in, the library's frames (or the bare H.264/H.265 stream) out, one per picture.
#include "gstzscenc.h"

#include "zsc_family.h"
#include "zsc_gap.h"

#include <ascodec.h>

#include <algorithm>
#include <cstring>

GST_DEBUG_CATEGORY_STATIC(gst_zsc_enc_debug);
#define GST_CAT_DEFAULT gst_zsc_enc_debug

using zscgst::Family;

namespace {

// Used both by the property's param spec and by the instance init, so the default shown to users
// and the value in the struct stay equal.
constexpr int kDefaultQuality = 80;
constexpr guint kDefaultKeyInterval = 250;

// PROP_0 only takes up the zero, since GObject property ids must be positive.
enum { PROP_0, PROP_CODEC, PROP_QUALITY, PROP_KEY_INTERVAL };

// Each format named here needs an entry in BitsOfFormatName; set_format refuses a format whose
// depth comes back as 0. The upper bound of both sides equals kMaxSide.
const char kSinkCaps[] =
    "video/x-raw, format=(string){ BGRx, BGRA, BGR, RGB16 }, width=(int)[ 1, 16384 ], height=(int)[ 1, 16384 ], "
    "framerate=(fraction)[ 0/1, MAX ]";
// Sides start at 2 because set_format rounds the coded size down to even, and a side of 1 would
// become 0. Only getcaps offers this narrower set; the pad template is shared by all codecs and
// stays wide.
const char kSinkCapsVideo[] =
    "video/x-raw, format=(string){ BGRx, BGRA }, width=(int)[ 2, 16384 ], height=(int)[ 2, 16384 ], "
    "framerate=(fraction)[ 0/1, MAX ]";
const char kSrcCaps[] =
    "application/x-zsc, codec=(string){ classic, h264, h265, board }, width=(int)[ 1, 16384 ], "
    "height=(int)[ 1, 16384 ], bits=(int){ 16, 24, 32 }; "
    "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au; "
    "video/x-h265, stream-format=(string)byte-stream, alignment=(string)au";

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(kSinkCaps));
GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(kSrcCaps));

} // namespace

struct _GstZscEnc {
    // The parent struct must stay the first member, as GObject casts between the two types rely on
    // it.
    GstVideoEncoder parent;

    // Properties, under the object lock.
    guint codec;
    gint quality;
    // 0 turns periodic key frames off.
    guint key_interval;

    // Streaming state.
    const Family* family;
    IEncode* encoder;
    GstVideoCodecState* input_state;
    guint width, height, bits;
    gboolean bare_stream;  // video/x-h264 or x-h265: the packet without its header
    guint8* out;           // the encoder's output buffer
    gsize out_capacity;
    gsize out_limit;       // how far it may grow on CDC_ERR_BUFFER_TOO_SMALL
    guint8* stage;         // rows as the library takes them, when the input's differ
    gsize stage_stride;
    guint64 since_key;     // pictures since the last key frame
    gboolean need_key;
    gboolean sent;         // a buffer or GAP has gone downstream since the start or the last flush
    GstCaps* refused;      // the input caps last refused: upstream offers them again on every push
};

G_DEFINE_TYPE(GstZscEnc, gst_zsc_enc, GST_TYPE_VIDEO_ENCODER)
GST_ELEMENT_REGISTER_DEFINE(zscenc, "zscenc", GST_RANK_NONE, GST_TYPE_ZSC_ENC)

static void gst_zsc_enc_release(GstZscEnc* self) {
    DestroyAsEncoder(self->encoder);
    self->encoder = nullptr;
    g_free(self->out);
    self->out = nullptr;
    self->out_capacity = self->out_limit = 0;
    g_free(self->stage);
    self->stage = nullptr;
    self->stage_stride = 0;
    if (self->input_state) gst_video_codec_state_unref(self->input_state);
    self->input_state = nullptr;
    gst_caps_replace(&self->refused, nullptr);
    self->sent = FALSE;
}

// Time downstream gets no picture for is covered by a GAP: with the picture's
// time when it has one, else (once, while nothing has gone out) where the
// segment stands.
static void gst_zsc_enc_cover(GstZscEnc* self, GstClockTime pts, GstClockTime duration) {
    if (!GST_CLOCK_TIME_IS_VALID(pts) && self->sent) return;
    if (zscgst::PushGap(GST_VIDEO_ENCODER_SRC_PAD(self), GST_VIDEO_ENCODER_SINK_PAD(self),
                        GST_VIDEO_ENCODER_OUTPUT_SEGMENT(self), pts, duration))
        self->sent = TRUE;
}

// An error that ends the stream. A sink that has had nothing from us yet is
// still waiting to preroll, and once an error is posted the pipeline never
// completes that state change: whatever waits for it waits for good
// (gst-launch-1.0 1.22 does, when the error comes before its main loop runs;
// it then misses the error's quit). A GAP first lets the sinks preroll, and
// the error follows; the stream then ends as upstream stops and sends EOS.
#define ZSC_ENC_FATAL(self, domain, code, text, debug)                         \
    G_STMT_START {                                                             \
        gst_zsc_enc_cover(self, GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE);     \
        GST_ELEMENT_ERROR(self, domain, code, text, debug);                    \
    }                                                                          \
    G_STMT_END

// Applications may set properties from any thread while pictures flow, hence the object lock.
// codec is picked up by start and getcaps, the other two afresh for each picture.
static void gst_zsc_enc_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    GstZscEnc* self = GST_ZSC_ENC(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_CODEC:
        // The enum's values are the library's factory type codes, so the number can go to
        // CreateAsEncoder without a lookup.
        self->codec = static_cast<guint>(g_value_get_enum(value));
        break;
    case PROP_QUALITY:
        self->quality = g_value_get_int(value);
        break;
    case PROP_KEY_INTERVAL:
        self->key_interval = g_value_get_uint(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_zsc_enc_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    GstZscEnc* self = GST_ZSC_ENC(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_CODEC:
        g_value_set_enum(value, static_cast<gint>(self->codec));
        break;
    case PROP_QUALITY:
        g_value_set_int(value, self->quality);
        break;
    case PROP_KEY_INTERVAL:
        g_value_set_uint(value, self->key_interval);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_zsc_enc_finalize(GObject* object) {
    // Our resources go first: the parent's finalize ends the object, and self must not be touched
    // after it.
    gst_zsc_enc_release(GST_ZSC_ENC(object));
    G_OBJECT_CLASS(gst_zsc_enc_parent_class)->finalize(object);
}

static gboolean gst_zsc_enc_start(GstVideoEncoder* venc) {
    GstZscEnc* self = GST_ZSC_ENC(venc);
    GST_OBJECT_LOCK(self);
    const guint codec = self->codec;
    GST_OBJECT_UNLOCK(self);

    self->family = zscgst::FamilyByType(codec);
    if (!self->family) {
        GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("Unknown codec type %u.", codec), (nullptr));
        return FALSE;
    }
    // Unknown codes fall back to the classic codec, so the type reported must match too.
    self->encoder = CreateAsEncoder(codec);
    if (!self->encoder || self->encoder->GetType() != codec) {
        DestroyAsEncoder(self->encoder);
        self->encoder = nullptr;
        GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS,
                          ("The %s codec (codec=%s) is not part of this build of the screen codec library.",
                           self->family->title, self->family->name),
                          ("CreateAsEncoder(%u) gave no encoder of that type", codec));
        return FALSE;
    }
    self->need_key = TRUE;
    self->since_key = 0;
    self->sent = FALSE;
    return TRUE;
}

static gboolean gst_zsc_enc_stop(GstVideoEncoder* venc) {
    gst_zsc_enc_release(GST_ZSC_ENC(venc));
    return TRUE;
}

static gboolean gst_zsc_enc_flush(GstVideoEncoder* venc) {
    GstZscEnc* self = GST_ZSC_ENC(venc);
    self->need_key = TRUE;
    self->sent = FALSE;  // after a flush the sinks preroll again
    return TRUE;
}

static GstCaps* gst_zsc_enc_getcaps(GstVideoEncoder* venc, GstCaps* filter) {
    GstZscEnc* self = GST_ZSC_ENC(venc);
    GST_OBJECT_LOCK(self);
    // Looked up from the property and not read from self->family, because caps can be queried
    // before start has set that field.
    const Family* family = zscgst::FamilyByType(self->codec);
    GST_OBJECT_UNLOCK(self);
    // The video families code 32-bit pictures of at least two pixels each way.
    GstCaps* ours = gst_caps_from_string(family && family->video ? kSinkCapsVideo : kSinkCaps);
    // Narrows our caps by the size and frame rate limits downstream sets and by the filter. The
    // result is a new reference for the caller, so only ours is released here.
    GstCaps* caps = gst_video_encoder_proxy_getcaps(venc, ours, filter);
    gst_caps_unref(ours);
    return caps;
}

// Room for any frame: a JPEG of noise at quality 100 stays under six bytes per
// pixel of 16-pixel-padded size, and every other payload is smaller.
static gsize OutputCapacity(guint width, guint height) {
    // Each side is rounded up to a multiple of 16 and the product is taken in 64 bits. 1920x1080
    // pads to 1920x1088, or 2,088,960 pixels; six bytes each plus 1 MiB give 13,582,336 bytes.
    const guint64 padded = guint64{(width + 15u) & ~15u} * ((height + 15u) & ~15u);
    // The cap exists because EncodeData takes the buffer size as a 32-bit number. The largest
    // picture allowed, 16384x16384, needs 1,611,661,312 bytes and stays below it.
    return static_cast<gsize>(std::min<guint64>(padded * 6 + (1u << 20), G_MAXUINT32));
}

static gboolean gst_zsc_enc_alloc(GstZscEnc* self) {
    g_free(self->out);
    g_free(self->stage);
    self->stage = nullptr;
    self->stage_stride = 0;
    self->out_capacity = OutputCapacity(self->width, self->height);
    self->out_limit = static_cast<gsize>(std::min<guint64>(guint64{self->out_capacity} * 16, G_MAXUINT32));
    self->out = static_cast<guint8*>(g_try_malloc(self->out_capacity));
    if (self->family->bottomUp) {
        self->stage_stride = static_cast<gsize>(zscgst::RowBytes(self->width, self->bits));
        self->stage = static_cast<guint8*>(g_try_malloc(self->stage_stride * self->height));
    }
    if (!self->out || (self->family->bottomUp && !self->stage)) {
        g_free(self->out);
        self->out = nullptr;
        self->out_capacity = 0;
        ZSC_ENC_FATAL(self, RESOURCE, NO_SPACE_LEFT,
                      ("Could not allocate the output buffers for %ux%u pictures.", self->width, self->height),
                      (nullptr));
        return FALSE;
    }
    return TRUE;
}

// The caps downstream takes, in its order of preference: ours, or the bare stream of a video family.
static GstCaps* gst_zsc_enc_pick_output(GstZscEnc* self, guint width, guint height) {
    // Built with the coded size the caller passes, not the input size, so downstream sees the
    // dimensions the frames really have.
    GstCaps* offer = gst_caps_new_simple("application/x-zsc", "codec", G_TYPE_STRING, self->family->name, "width",
                                         G_TYPE_INT, static_cast<gint>(width), "height", G_TYPE_INT,
                                         static_cast<gint>(height), "bits", G_TYPE_INT,
                                         static_cast<gint>(self->bits), nullptr);
    // media is null for classic and board, which leaves application/x-zsc as their only offer.
    if (self->family->media)
        gst_caps_append(offer, gst_caps_new_simple(self->family->media, "stream-format", G_TYPE_STRING, "byte-stream",
                                                   "alignment", G_TYPE_STRING, "au", nullptr));
    GstCaps* allowed = gst_pad_get_allowed_caps(GST_VIDEO_ENCODER_SRC_PAD(self));
    if (!allowed) return offer;  // not linked yet: our own caps first
    // FIRST keeps the order of the allowed caps: if downstream lists video/x-h264 before
    // application/x-zsc, the bare stream comes out on top.
    GstCaps* chosen = gst_caps_intersect_full(allowed, offer, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(allowed);
    gst_caps_unref(offer);
    if (gst_caps_is_empty(chosen)) {
        // Empty caps become null, the one failure value set_format has to test for.
        gst_caps_unref(chosen);
        return nullptr;
    }
    return chosen;
}

// The library's encoder set up for the input pictures, or an error posted.
static gboolean gst_zsc_enc_init_codec(GstZscEnc* self, const GstVideoInfo* info) {
    const char* format = gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(info));
    const guint bits = zscgst::BitsOfFormatName(format);
    const guint width = static_cast<guint>(GST_VIDEO_INFO_WIDTH(info));
    const guint height = static_cast<guint>(GST_VIDEO_INFO_HEIGHT(info));
    if (bits == 0 || (self->family->video && bits != 32) || width == 0 || height == 0 || width > zscgst::kMaxSide ||
        height > zscgst::kMaxSide) {
        ZSC_ENC_FATAL(self, CORE, NEGOTIATION,
                      ("The %s codec does not take %s pictures of %ux%u.", self->family->title, format, width, height),
                      (nullptr));
        return FALSE;
    }
    const int32_t rc = self->encoder->InitCodec(width, height, bits);
    if (rc != CDC_OK) {
        char name[32];
        if (rc == CDC_ERR_NO_BOARD)
            ZSC_ENC_FATAL(self, LIBRARY, INIT,
                          ("The whiteboard codec library (zel_conf_boardcodec.dll in the library folder) is "
                           "not available."),
                          ("InitCodec: %s", zscgst::ResultName(rc, name, sizeof name)));
        else
            ZSC_ENC_FATAL(self, LIBRARY, SETTINGS,
                          ("The %s encoder refused %ux%u pictures at %u bits.", self->family->title, width, height,
                           bits),
                          ("InitCodec: %s", zscgst::ResultName(rc, name, sizeof name)));
        return FALSE;
    }
    self->width = width;
    self->height = height;
    self->bits = bits;
    return gst_zsc_enc_alloc(self);
}

// Output caps downstream takes, negotiated, or an error posted.
static gboolean gst_zsc_enc_set_output(GstZscEnc* self, GstVideoCodecState* state) {
    GstVideoEncoder* venc = GST_VIDEO_ENCODER(self);
    // The video encoders code the even size; an odd last column or row is left out.
    const guint codedWidth = self->family->video ? self->width & ~1u : self->width;
    const guint codedHeight = self->family->video ? self->height & ~1u : self->height;
    GstCaps* caps = gst_zsc_enc_pick_output(self, codedWidth, codedHeight);
    if (!caps) {
        ZSC_ENC_FATAL(self, CORE, NEGOTIATION,
                      ("Downstream takes neither application/x-zsc nor the bare stream of the %s codec.",
                       self->family->title),
                      (nullptr));
        return FALSE;
    }
    caps = gst_caps_truncate(caps);
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    self->bare_stream = !gst_structure_has_name(s, "application/x-zsc");
    GstVideoCodecState* out = gst_video_encoder_set_output_state(venc, caps, state);
    out->info.width = static_cast<gint>(codedWidth);
    out->info.height = static_cast<gint>(codedHeight);
    // Pixels of a video family travel as limited-range BT.601 I420; the
    // library's own frames carry RGB, so no colorimetry is claimed for them.
    if (self->bare_stream)
        gst_video_colorimetry_from_string(&out->info.colorimetry, GST_VIDEO_COLORIMETRY_BT601);
    else
        std::memset(&out->info.colorimetry, 0, sizeof out->info.colorimetry);
    out->info.chroma_site = GST_VIDEO_CHROMA_SITE_UNKNOWN;
    gst_video_codec_state_unref(out);
    if (!gst_video_encoder_negotiate(venc)) {
        ZSC_ENC_FATAL(self, CORE, NEGOTIATION, ("Downstream refused the output caps of the %s codec.",
                                                self->family->title),
                      ("gst_video_encoder_negotiate failed"));
        return FALSE;
    }
    return TRUE;
}

static gboolean gst_zsc_enc_set_format(GstVideoEncoder* venc, GstVideoCodecState* state) {
    GstZscEnc* self = GST_ZSC_ENC(venc);
    // Refused once, the same caps are refused again without another error.
    if (self->refused && gst_caps_is_equal(self->refused, state->caps)) return FALSE;
    if (!self->encoder) {
        ZSC_ENC_FATAL(self, CORE, NEGOTIATION, ("The encoder was not started."), (nullptr));
        return FALSE;
    }
    if (!gst_zsc_enc_init_codec(self, &state->info)) {
        gst_caps_replace(&self->refused, state->caps);
        return FALSE;
    }
    if (!gst_zsc_enc_set_output(self, state)) return FALSE;
    gst_caps_replace(&self->refused, nullptr);
    if (self->input_state) gst_video_codec_state_unref(self->input_state);
    self->input_state = gst_video_codec_state_ref(state);
    self->need_key = TRUE;
    gst_video_encoder_set_latency(venc, 0, 0);
    GST_INFO_OBJECT(self, "%s encoder set up for %ux%u at %u bits, output %s", self->family->name, self->width,
                    self->height, self->bits, self->bare_stream ? self->family->media : "application/x-zsc");
    return TRUE;
}

// The rows as the library takes them: classic and board frames are bottom-up,
// the video encoders read the picture top-down as it is.
static bool gst_zsc_enc_bitmap(GstZscEnc* self, const GstVideoFrame* frame, BmpData* bmp) {
    // The accepted formats are all packed, so plane 0 holds the whole picture.
    const guint8* data = static_cast<const guint8*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0));
    const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0);
    // Refuses negative strides and rows too short for their pixels, which would make the row reads
    // run past the data. At 1920 pixels and 32 bits a row needs at least 7680 bytes.
    if (stride <= 0 || static_cast<guint64>(stride) < guint64{self->width} * (self->bits / 8)) return false;
    bmp->uiBmpWidth = self->width;
    bmp->uiBmpHeight = self->height;
    bmp->uiBitCount = self->bits;
    if (self->family->bottomUp) {
        // Flips the picture into the stage, which gst_zsc_enc_alloc sized for this same width,
        // height and depth.
        zscgst::CopyRows(data, static_cast<size_t>(stride), self->stage, self->stage_stride, self->width,
                         self->height, self->bits, true);
        bmp->pData = self->stage;
        bmp->uiLineOffset = static_cast<uint32_t>(self->stage_stride);
    } else {
        // The video encoders read at most four bytes per pixel of each row.
        bmp->pData = const_cast<guint8*>(data);
        // The input's own stride, which may be wider than the pixels. bmp only borrows the mapped
        // memory here, so the frame has to stay mapped until encoding is over.
        bmp->uiLineOffset = static_cast<uint32_t>(stride);
    }
    return true;
}

// Doubles the output buffer up to out_limit and returns false when the limit is reached or memory
// runs out. The old contents are not copied, since the caller encodes the picture again from the
// start.
static bool gst_zsc_enc_grow(GstZscEnc* self) {
    if (self->out_capacity >= self->out_limit) return false;
    const gsize capacity = static_cast<gsize>(std::min<guint64>(guint64{self->out_capacity} * 2, self->out_limit));
    // The new buffer is obtained before the old one is freed, so a failure leaves out and
    // out_capacity matching each other.
    guint8* out = static_cast<guint8*>(g_try_malloc(capacity));
    if (!out) return false;
    g_free(self->out);
    self->out = out;
    self->out_capacity = capacity;
    GST_INFO_OBJECT(self, "output buffer grown to %" G_GSIZE_FORMAT " bytes", capacity);
    return true;
}

// A picture that gives no frame: finished without output (which sends the
// events before it), its time covered by a GAP so nothing waits for it.
static GstFlowReturn gst_zsc_enc_drop(GstZscEnc* self, GstVideoCodecFrame* frame) {
    const GstClockTime pts = frame->pts, duration = frame->duration;
    const GstFlowReturn ret = gst_video_encoder_finish_frame(GST_VIDEO_ENCODER(self), frame);
    if (ret == GST_FLOW_OK) gst_zsc_enc_cover(self, pts, duration);
    return ret;
}

// The picture through the library's encoder, the output buffer grown while
// the frame does not fit: *rc the library's result, *size the bytes written.
// False, with a warning posted, when the picture cannot be read.
static bool gst_zsc_enc_encode(GstZscEnc* self, GstVideoCodecFrame* frame, bool key, int32_t* rc, uint32_t* size) {
    GST_OBJECT_LOCK(self);
    const int quality = self->quality;
    GST_OBJECT_UNLOCK(self);
    GstVideoFrame vframe;
    if (!gst_video_frame_map(&vframe, &self->input_state->info, frame->input_buffer, GST_MAP_READ)) {
        GST_ELEMENT_WARNING(self, STREAM, FORMAT, ("A picture could not be read; it is left out."), (nullptr));
        return false;
    }
    BmpData bmp{};
    if (!gst_zsc_enc_bitmap(self, &vframe, &bmp)) {
        gst_video_frame_unmap(&vframe);
        GST_ELEMENT_WARNING(self, STREAM, FORMAT, ("A picture's rows are shorter than its width; it is left out."),
                            (nullptr));
        return false;
    }
    for (;;) {
        *size = static_cast<uint32_t>(std::min<gsize>(self->out_capacity, G_MAXUINT32));
        *rc = self->encoder->EncodeData(&bmp, key ? 1 : 0, self->out, size, nullptr, nullptr, quality);
        // The encoder is left as before the call: the same picture again, with more room.
        if (*rc != CDC_ERR_BUFFER_TOO_SMALL || !gst_zsc_enc_grow(self)) break;
    }
    gst_video_frame_unmap(&vframe);
    return true;
}

// The encoder's frame of `size` bytes out as the frame's buffer, flagged as what it is.
static GstFlowReturn gst_zsc_enc_send(GstZscEnc* self, GstVideoCodecFrame* frame, uint32_t size, bool key) {
    const guint8* payload = self->out;
    gsize length = size;
    bool sync = key;
    if (self->family->video) {
        if (!zscgst::VideoPacketValid(self->out, size)) {
            gst_zsc_enc_drop(self, frame);
            ZSC_ENC_FATAL(self, STREAM, ENCODE, ("The %s encoder wrote a malformed packet.", self->family->title),
                          ("%u bytes", size));
            return GST_FLOW_ERROR;
        }
        // The encoder library may start a new picture group by itself.
        sync = zscgst::IsVideoKeyPacket(*self->family, self->out + zscgst::kVideoHeader, size - zscgst::kVideoHeader);
        if (self->bare_stream) {
            payload += zscgst::kVideoHeader;
            length -= zscgst::kVideoHeader;
        }
    }
    GstFlowReturn ret = gst_video_encoder_allocate_output_frame(GST_VIDEO_ENCODER(self), frame, length);
    if (ret != GST_FLOW_OK) {
        gst_zsc_enc_drop(self, frame);
        if (ret != GST_FLOW_FLUSHING)
            ZSC_ENC_FATAL(self, RESOURCE, NO_SPACE_LEFT, ("Could not allocate an output buffer."),
                          ("%" G_GSIZE_FORMAT " bytes: %s", length, gst_flow_get_name(ret)));
        return ret;
    }
    gst_buffer_fill(frame->output_buffer, 0, payload, length);
    if (sync) {
        GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(frame);
        self->since_key = 1;
        self->need_key = FALSE;
    } else {
        GST_VIDEO_CODEC_FRAME_UNSET_SYNC_POINT(frame);
        self->since_key++;
    }
    GST_LOG_OBJECT(self, "%s frame of %" G_GSIZE_FORMAT " bytes", sync ? "key" : "difference", length);
    ret = gst_video_encoder_finish_frame(GST_VIDEO_ENCODER(self), frame);
    if (ret == GST_FLOW_OK) self->sent = TRUE;
    return ret;
}

static GstFlowReturn gst_zsc_enc_handle_frame(GstVideoEncoder* venc, GstVideoCodecFrame* frame) {
    GstZscEnc* self = GST_ZSC_ENC(venc);
    if (!self->encoder || !self->input_state || !self->out) {
        gst_zsc_enc_drop(self, frame);
        ZSC_ENC_FATAL(self, CORE, NEGOTIATION, ("A picture came before the encoder was set up."), (nullptr));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    GST_OBJECT_LOCK(self);
    const guint keyInterval = self->key_interval;
    GST_OBJECT_UNLOCK(self);
    const bool key = self->need_key || GST_VIDEO_CODEC_FRAME_IS_FORCE_KEYFRAME(frame) ||
                     (keyInterval != 0 && self->since_key >= keyInterval);

    int32_t rc = CDC_OK;
    uint32_t size = 0;
    if (!gst_zsc_enc_encode(self, frame, key, &rc, &size)) return gst_zsc_enc_drop(self, frame);
    if (rc == CDC_ERR_NO_CHANGE || (rc == CDC_OK && size == 0)) {
        // Nothing to send: downstream gets a GAP for the picture's time.
        self->since_key++;
        return gst_zsc_enc_drop(self, frame);
    }
    if (rc != CDC_OK || size > self->out_capacity) {
        char name[32];
        gst_zsc_enc_drop(self, frame);
        if (rc == CDC_ERR_BUFFER_TOO_SMALL)
            ZSC_ENC_FATAL(self, RESOURCE, NO_SPACE_LEFT,
                          ("A frame did not fit in %" G_GSIZE_FORMAT " bytes.", self->out_capacity),
                          ("EncodeData: %s", zscgst::ResultName(rc, name, sizeof name)));
        else
            ZSC_ENC_FATAL(self, STREAM, ENCODE, ("The %s encoder failed on a picture.", self->family->title),
                          ("EncodeData: %s, %u bytes", zscgst::ResultName(rc, name, sizeof name), size));
        return GST_FLOW_ERROR;
    }
    return gst_zsc_enc_send(self, frame, size, key);
}

static void gst_zsc_enc_class_init(GstZscEncClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstVideoEncoderClass* venc_class = GST_VIDEO_ENCODER_CLASS(klass);

    gobject_class->set_property = gst_zsc_enc_set_property;
    gobject_class->get_property = gst_zsc_enc_get_property;
    gobject_class->finalize = gst_zsc_enc_finalize;

    // Changeable only up to the READY state, because start reads the codec once and creates the
    // encoder from it.
    g_object_class_install_property(
        gobject_class, PROP_CODEC,
        g_param_spec_enum("codec", "Codec",
                          "Codec family of the screen codec library. classic takes BGRx, BGRA, BGR and RGB16 and "
                          "sends changed blocks as zlib or JPEG; h264 and h265 take BGRx/BGRA and can also give "
                          "the bare byte-stream to stock H.264/H.265 elements; board forwards to the whiteboard "
                          "codec library when it is installed. A family this build of the library lacks stops the "
                          "element with an error when it starts",
                          zscgst::CodecEnumType(), CDC_VER_CLASSIC,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                   GST_PARAM_MUTABLE_READY)));
    // Can be changed while playing, since handle_frame reads it for each picture.
    g_object_class_install_property(
        gobject_class, PROP_QUALITY,
        g_param_spec_int("quality", "JPEG quality",
                         "JPEG quality of the classic codec (10 to 100), taken at each key frame; difference "
                         "frames keep the quality of the last key frame. The video families ignore it",
                         10, 100, kDefaultQuality,
                         static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                  GST_PARAM_MUTABLE_PLAYING)));
    g_object_class_install_property(
        gobject_class, PROP_KEY_INTERVAL,
        g_param_spec_uint("key-interval", "Key frame interval",
                          "Pictures from one key frame to the next, so that a viewer who joins late gets a whole "
                          "picture (0: key frames only at the start, after a size change and on force-key-unit "
                          "requests)",
                          0, G_MAXUINT, kDefaultKeyInterval,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                   GST_PARAM_MUTABLE_PLAYING)));

    // The templates are class-wide; the base class creates the sink and src pads from them, so the
    // names must stay "sink" and "src".
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "Screen codec encoder", "Codec/Encoder/Video",
        "Encodes desktop pictures with the zel screen codec library (classic block codec, H.264, H.265 or the "
        "whiteboard bridge) into application/x-zsc frames, or for H.264/H.265 into a byte-stream",
        "zel_conf_screencodec");

    // The base class calls start first, then set_format for each new input format, handle_frame
    // for each picture, and stop at the end; getcaps may come at other times.
    venc_class->start = GST_DEBUG_FUNCPTR(gst_zsc_enc_start);
    venc_class->stop = GST_DEBUG_FUNCPTR(gst_zsc_enc_stop);
    venc_class->flush = GST_DEBUG_FUNCPTR(gst_zsc_enc_flush);
    venc_class->getcaps = GST_DEBUG_FUNCPTR(gst_zsc_enc_getcaps);
    venc_class->set_format = GST_DEBUG_FUNCPTR(gst_zsc_enc_set_format);
    venc_class->handle_frame = GST_DEBUG_FUNCPTR(gst_zsc_enc_handle_frame);

    // Lists the enum type in the plugin's generated documentation, since it is registered by the
    // plugin itself.
    gst_type_mark_as_plugin_api(zscgst::CodecEnumType(), static_cast<GstPluginAPIFlags>(0));
    // The class is set up before its first instance exists, so the category is ready before any
    // method logs to it.
    GST_DEBUG_CATEGORY_INIT(gst_zsc_enc_debug, "zscenc", 0, "screen codec encoder");
}

// The param specs lack the CONSTRUCT flag, so GObject does not apply their defaults and they have
// to be repeated here. The other fields start out as zero.
static void gst_zsc_enc_init(GstZscEnc* self) {
    self->codec = CDC_VER_CLASSIC;
    self->quality = kDefaultQuality;
    self->key_interval = kDefaultKeyInterval;
}
