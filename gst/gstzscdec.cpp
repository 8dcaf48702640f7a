// zscdec: application/x-zsc frames in, BGRx pictures out, one per frame, the decoder set up from the caps.
#include "gstzscdec.h"

#include "zsc_family.h"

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

    // Set and cleared together with decoder, so code that has found a decoder may read family
    // without a check of its own.
    const Family* family;
    // Owned by the element: made in set_format, destroyed in gst_zsc_dec_release.
    IDecode* decoder;
    // The values of the last caps that InitDecode accepted; the records passed to DecodeData are
    // built from them.
    guint width, height, bits;
    gboolean have_key;   // a picture that needs no earlier one has been decoded
    guint8* stage;       // video pictures, when the output rows are laid out otherwise
    // Row bytes times height, for example 1920 * 4 * 1080 = 8294400. It holds for the present caps
    // because set_format frees the stage whenever it succeeds.
    gsize stage_size;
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
    // Covers an object that is freed without having been stopped. It must come before the parent's
    // finalize, after which self is no longer valid.
    gst_zsc_dec_release(GST_ZSC_DEC(object));
    G_OBJECT_CLASS(gst_zsc_dec_parent_class)->finalize(object);
}

static gboolean gst_zsc_dec_stop(GstVideoDecoder* vdec) {
    // With decoder null, the next caps build a new one even if they name the same codec.
    gst_zsc_dec_release(GST_ZSC_DEC(vdec));
    return TRUE;
}

static gboolean gst_zsc_dec_flush(GstVideoDecoder* vdec) {
    // The decoder object and its setup stay. Frames after a seek may build on a picture that was
    // skipped, so difference frames are dropped until the next key frame.
    GST_ZSC_DEC(vdec)->have_key = FALSE;
    return TRUE;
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

// Runs when the base class has parsed the renamed caps. The caps are checked before anything is
// changed, so refused caps leave an earlier decoder and its sizes as they were; a failure after
// that point leaves no decoder.
static gboolean gst_zsc_dec_set_format(GstVideoDecoder* vdec, GstVideoCodecState* state) {
    GstZscDec* self = GST_ZSC_DEC(vdec);
    const GstStructure* s = gst_caps_get_structure(state->caps, 0);
    const Family* family = zscgst::FamilyByName(gst_structure_get_string(s, "codec"));
    gint width = 0, height = 0, bits = 0;
    if (!family || !gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height) ||
        !gst_structure_get_int(s, "bits", &bits)) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("The caps name no codec, width, height or bits."),
                          ("%" GST_PTR_FORMAT, state->caps));
        return FALSE;
    }
    // The caps may come from the network: set up nothing larger than a screen can be.
    if (width < 1 || height < 1 || static_cast<guint>(width) > zscgst::kMaxSide ||
        static_cast<guint>(height) > zscgst::kMaxSide ||
        guint64(width) * guint64(height) > zscgst::kMaxPixels || (bits != 16 && bits != 24 && bits != 32) ||
        (family->video && bits != 32)) {
        // One case that the pad template lets through and this stops is codec=h264 with bits=24:
        // the video path works in pixels of 4 bytes, so it needs 32.
        GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                          ("The %s codec cannot decode %dx%d pictures at %d bits.", family->title, width, height,
                           bits),
                          (nullptr));
        return FALSE;
    }

    // The same codec with a new size or depth keeps its decoder object and just runs InitDecode
    // again; another codec needs a new object.
    if (self->family != family || !self->decoder) {
        gst_zsc_dec_release(self);
        IDecode* decoder = CreateAsDecoder(family->type);
        // The type is compared as well, so a decoder of another type is not used under this
        // family. The release above has cleared family and decoder, so later caps try again from
        // the start.
        if (!decoder || decoder->GetType() != family->type) {
            DestroyAsDecoder(decoder);
            GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS,
                              ("The %s codec (codec=%s) is not part of this build of the screen codec library.",
                               family->title, family->name),
                              ("CreateAsDecoder(%u) gave no decoder of that type", family->type));
            return FALSE;
        }
        self->decoder = decoder;
        self->family = family;
    }
    // Done for all accepted caps, even when they repeat the present size.
    const int32_t rc = self->decoder->InitDecode(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                                 static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                                 static_cast<uint32_t>(bits));
    if (rc != CDC_OK) {
        char name[32];
        GST_ELEMENT_ERROR(self, LIBRARY, INIT,
                          ("The %s decoder refused %dx%d pictures at %d bits.", family->title, width, height, bits),
                          ("InitDecode: %s", zscgst::ResultName(rc, name, sizeof name)));
        // Without a decoder, handle_frame answers NOT_NEGOTIATED instead of decoding with a setup
        // that was refused.
        gst_zsc_dec_release(self);
        return FALSE;
    }
    self->width = static_cast<guint>(width);
    self->height = static_cast<guint>(height);
    self->bits = static_cast<guint>(bits);
    // Decoding starts over after a setup, so the first frame decoded has to be a key frame again.
    self->have_key = FALSE;
    // The stage was sized for the old picture. gst_zsc_dec_video allocates a new one when it first
    // needs it.
    g_free(self->stage);
    self->stage = nullptr;
    self->stage_size = 0;

    // Passing the input state as reference carries over fields such as the framerate. The returned
    // state is a reference of our own, hence the unref below.
    GstVideoCodecState* out =
        gst_video_decoder_set_output_state(vdec, GST_VIDEO_FORMAT_BGRx, self->width, self->height, state);
    // Has to precede the negotiate call, which builds the output caps from this info.
    gst_video_colorimetry_from_string(&out->info.colorimetry, GST_VIDEO_COLORIMETRY_SRGB);
    gst_video_codec_state_unref(out);
    // Each frame is finished or dropped within its own handle_frame call and none is held back, so
    // the element adds no delay.
    gst_video_decoder_set_latency(vdec, 0, 0);
    GST_INFO_OBJECT(self, "%s decoder set up for %ux%u at %u bits", family->name, self->width, self->height,
                    self->bits);
    return gst_video_decoder_negotiate(vdec);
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
    // The pointer and row step start empty, and the decoder is expected to fill them in.
    BmpData bmp{nullptr, 0, self->width, self->height, self->bits};
    *rc = self->decoder->DecodeData(data, static_cast<uint32_t>(len), &bmp);
    // There are two results: the return value is for the pipeline, and rc is for this one frame. A
    // refused frame is therefore FLOW_OK with rc set, and handle_frame turns that into a decode
    // error.
    if (*rc != CDC_OK) return GST_FLOW_OK;
    // RowsToBgrx trusts these numbers, so a record with another size or depth, or with rows
    // shorter than the picture's, is refused before any pixel is read.
    if (!bmp.pData || bmp.uiBmpWidth != self->width || bmp.uiBmpHeight != self->height ||
        bmp.uiBitCount != self->bits || bmp.uiLineOffset < zscgst::RowBytes(self->width, self->bits)) {
        *rc = CDC_ERR_PARAM;
        return GST_FLOW_OK;
    }
    // Allocated after decoding, so a refused frame takes no output buffer.
    GstFlowReturn ret = gst_video_decoder_allocate_output_frame(GST_VIDEO_DECODER(self), frame);
    if (ret != GST_FLOW_OK) return ret;
    GstVideoCodecState* state = gst_video_decoder_get_output_state(GST_VIDEO_DECODER(self));
    GstVideoFrame out;
    const gboolean mapped = gst_video_frame_map(&out, &state->info, frame->output_buffer, GST_MAP_WRITE);
    // The mapped frame holds its own copy of the video info, so the state can go now.
    gst_video_codec_state_unref(state);
    if (!mapped) return GST_FLOW_ERROR;
    // The two row steps are separate because the output buffer may pad its rows. The flip of
    // bottom-up pictures happens here too.
    zscgst::RowsToBgrx(bmp.pData, bmp.uiLineOffset, self->bits, static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 0)),
                       static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&out, 0)), self->width, self->height,
                       self->family->bottomUp);
    gst_video_frame_unmap(&out);
    return GST_FLOW_OK;
}

// Video: the decoder writes top-down BGRx rows of 4 x width bytes where the record points.
static GstFlowReturn gst_zsc_dec_video(GstZscDec* self, GstVideoCodecFrame* frame, const guint8* data, gsize len,
                                       int32_t* rc) {
    // Unlike in gst_zsc_dec_picture, the buffer comes before decoding, since the decoder may write
    // straight into it.
    GstFlowReturn ret = gst_video_decoder_allocate_output_frame(GST_VIDEO_DECODER(self), frame);
    if (ret != GST_FLOW_OK) return ret;
    GstVideoCodecState* state = gst_video_decoder_get_output_state(GST_VIDEO_DECODER(self));
    GstVideoFrame out;
    const gboolean mapped = gst_video_frame_map(&out, &state->info, frame->output_buffer, GST_MAP_WRITE);
    gst_video_codec_state_unref(state);
    if (!mapped) return GST_FLOW_ERROR;
    const gsize rowBytes = gsize{self->width} * 4;
    guint8* plane = static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 0));
    const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(&out, 0);
    // The decoder's rows are packed, so it can write into the plane only if that has no padding.
    // At width 1366 a row is 5464 bytes; a plane with rows aligned to 16 bytes has a stride of
    // 5472 and goes through the stage.
    const bool direct = stride > 0 && static_cast<gsize>(stride) == rowBytes;
    // Allocated once and reused for later frames. g_try_malloc returns null on failure, where
    // g_malloc would end the process.
    if (!direct && !self->stage) {
        self->stage_size = rowBytes * self->height;
        self->stage = static_cast<guint8*>(g_try_malloc(self->stage_size));
        if (!self->stage) {
            gst_video_frame_unmap(&out);
            GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT, ("Could not allocate a picture buffer."), (nullptr));
            return GST_FLOW_ERROR;
        }
    }
    BmpData bmp{direct ? plane : self->stage, static_cast<uint32_t>(rowBytes), self->width, self->height, 32};
    *rc = self->decoder->DecodeData(data, static_cast<uint32_t>(len), &bmp);
    // Both sides are 32-bit and top-down, so this changes just the row step. After a failed decode
    // nothing is copied, and handle_frame drops the frame with its buffer.
    if (*rc == CDC_OK && !direct)
        zscgst::RowsToBgrx(self->stage, rowBytes, 32, plane, static_cast<size_t>(stride), self->width, self->height,
                           false);
    gst_video_frame_unmap(&out);
    return GST_FLOW_OK;
}

// Every path out gives the frame back to the base class exactly once, by drop_frame or
// finish_frame, and it must not be touched afterwards.
static GstFlowReturn gst_zsc_dec_handle_frame(GstVideoDecoder* vdec, GstVideoCodecFrame* frame) {
    GstZscDec* self = GST_ZSC_DEC(vdec);
    if (!self->decoder) {
        gst_video_decoder_drop_frame(vdec, frame);
        return GST_FLOW_NOT_NEGOTIATED;
    }
    GstMapInfo map;
    if (!gst_buffer_map(frame->input_buffer, &map, GST_MAP_READ)) {
        GstFlowReturn ret = GST_FLOW_OK;
        // Adds 1 to the base class's error count. The macro sets ret to OK while the count is
        // tolerated and to an error beyond that, so one bad frame does not end the stream.
        GST_VIDEO_DECODER_ERROR(self, 1, STREAM, DECODE, ("A frame could not be read."), (nullptr), ret);
        gst_video_decoder_drop_frame(vdec, frame);
        return ret;
    }

    // Kept for the error message, which is written after the buffer is unmapped.
    const gsize len = map.size;
    GstFlowReturn ret = GST_FLOW_OK;
    const char* fault = nullptr;
    int32_t rc = CDC_OK;
    // DecodeData takes a 32-bit length, so a larger size would be cut short by the cast.
    if (map.size == 0 || map.size > G_MAXUINT32) {
        fault = "a frame of no bytes or too many";
    } else if (self->family->video && !zscgst::VideoPacketValid(map.data, map.size)) {
        fault = "a video packet whose header does not match its length";
    } else {
        // Worked out before decoding but recorded only after success: a damaged key frame does not
        // open the way for difference frames.
        const bool key = gst_zsc_dec_is_key(self, frame, map.data, map.size);
        if (!self->have_key && !key) {
            // A difference frame needs the picture before it: wait for a key frame and ask for one.
            gst_buffer_unmap(frame->input_buffer, &map);
            GST_DEBUG_OBJECT(self, "difference frame before the first key frame dropped");
            // Asks upstream for a key frame. It needs the frame, so it comes before the drop; the
            // flags of 0 leave the handling of other frames unchanged.
            gst_video_decoder_request_sync_point(vdec, frame, static_cast<GstVideoDecoderRequestSyncPointFlags>(0));
            return gst_video_decoder_drop_frame(vdec, frame);
        }
        ret = self->family->video ? gst_zsc_dec_video(self, frame, map.data, map.size, &rc)
                                  : gst_zsc_dec_picture(self, frame, map.data, map.size, &rc);
        if (ret == GST_FLOW_OK && rc != CDC_OK) fault = "the decoder refused a frame";
        if (ret == GST_FLOW_OK && rc == CDC_OK) {
            // Marks the frame even when the sender did not flag it, as the bytes may show a key
            // frame that the buffer flags miss.
            if (key) GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(frame);
            // Once set, it stays set through difference frames and damaged ones; flush and newly
            // accepted caps clear it.
            self->have_key = self->have_key || key;
        }
    }
    // The mapping has to end before the frame is given away below, because that may free the input
    // buffer.
    gst_buffer_unmap(frame->input_buffer, &map);

    // Flow results such as flushing or a failed allocation are not the fault of the data, so they
    // are passed on without counting a decode error.
    if (ret != GST_FLOW_OK) {
        gst_video_decoder_drop_frame(vdec, frame);
        return ret;
    }
    if (fault) {
        char name[32];
        GST_VIDEO_DECODER_ERROR(self, 1, STREAM, DECODE, ("A damaged frame was left out."),
                                ("%s (%" G_GSIZE_FORMAT " bytes): %s", fault, len,
                                 zscgst::ResultName(rc, name, sizeof name)),
                                ret);
        gst_video_decoder_drop_frame(vdec, frame);
        return ret;
    }
    return gst_video_decoder_finish_frame(vdec, frame);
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

    // There is no start method: set_format does the setup, since the codec and size are unknown
    // until caps arrive.
    vdec_class->stop = GST_DEBUG_FUNCPTR(gst_zsc_dec_stop);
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
