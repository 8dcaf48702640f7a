// libavcodec's h264 and hevc decoders set up for peers' units: no delay, no concealment, damage refused.
#include "platform/avcodec/avcodec_session.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

#include <array>
#include <climits>
#include <cstdint>

namespace zel::avcodec {
namespace {

// libavcodec may hand out a picture whose decoding stopped part-way without
// an error (the hevc decoder does when a damaged slice ends early), and what
// it did not decode holds whatever the buffer held: stale or uninitialised
// bytes. So every new picture buffer is marked where decoding must write,
// and a picture still carrying a mark is refused. Every 16 x 16 block of a
// picture lies in one decoded unit (an H.264 macroblock, an H.265 CTB of 16
// or more), and decoding writes all of it; the marks sit where no deblocking
// filter of a neighbouring block reaches (H.264 changes up to 3 samples into
// a macroblock, H.265 up to 3 on either side of each 8 x 8 grid edge), 16 a
// block. Marking and checking a 1080p picture costs about 0.07 ms.
constexpr int kBlock = 16;
constexpr int kMarkOffsets[] = {3, 4, 11, 12};

// The mark at a sample: scattered byte values, so that no flat or smooth
// area ever holds all of a block's marks.
uint8_t MarkValue(int x, int y) {
    static constexpr auto kValues = [] {
        std::array<uint8_t, 256> v{};
        uint32_t h = 0x9E3779B9u;
        for (auto& b : v) {
            h ^= h << 13;
            h ^= h >> 17;
            h ^= h << 5;
            b = static_cast<uint8_t>(h >> 24);
        }
        return v;
    }();
    return kValues[static_cast<uint8_t>(x * 7 + y * 13)];
}

void MarkPicture(const Session::Marked& m) {
    for (int by = 0; by < m.height; by += kBlock)
        for (int dy : kMarkOffsets) {
            const int y = by + dy;
            if (y >= m.height) break;
            uint8_t* const row = m.luma + int64_t{y} * m.stride;
            for (int bx = 0; bx < m.width; bx += kBlock)
                for (int dx : kMarkOffsets)
                    if (bx + dx < m.width) row[bx + dx] = MarkValue(bx + dx, y);
        }
}

// Whether the block at (bx, by) still holds every one of its marks.
bool BlockUndecoded(const Session::Marked& m, int bx, int by) {
    for (int dy : kMarkOffsets) {
        const int y = by + dy;
        if (y >= m.height) break;
        const uint8_t* const row = m.luma + int64_t{y} * m.stride;
        for (int dx : kMarkOffsets)
            if (bx + dx < m.width && row[bx + dx] != MarkValue(bx + dx, y)) return false;
    }
    return true;
}

bool AnyBlockUndecoded(const Session::Marked& m) {
    for (int by = 0; by < m.height; by += kBlock)
        for (int bx = 0; bx < m.width; bx += kBlock)
            if (BlockUndecoded(m, bx, by)) return true;
    return false;
}

int GetBuffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
    const int made = avcodec_default_get_buffer2(ctx, frame, flags);
    auto* s = static_cast<Session*>(ctx->opaque);
    s->marked = {};
    if (made < 0 || (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) ||
        frame->buf[0] == nullptr || frame->data[0] == nullptr)
        return made;
    // The buffer's size as decoded, before the picture is cropped.
    s->marked = {frame->buf[0]->data, frame->data[0], frame->linesize[0], frame->width, frame->height};
    MarkPicture(s->marked);
    return made;
}

// Every setting of the decoder, each with why.
void Configure(AVCodecContext* ctx, int64_t maxPixels, Session* s) {
    // One thread: frame threads hold each picture back by a unit per thread,
    // and with slice threads lines would be logged off the caller's thread.
    ctx->thread_count = 1;
    ctx->thread_type = 0;
    // Out as soon as decoded: our streams have no pictures to reorder.
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // A damaged picture is never shown: nothing guessed in its place, and what
    // libavcodec knows to be incomplete or corrupt is not output.
    ctx->error_concealment = 0;
    ctx->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
    ctx->flags2 &= ~(AV_CODEC_FLAG2_SHOW_ALL | AV_CODEC_FLAG2_CHUNKS | AV_CODEC_FLAG2_FAST);
    // Any error found fails the unit: checksums, bitstream deviations, lengths.
    ctx->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER;
    // A stream cannot make the decoder allocate pictures beyond this.
    ctx->max_pixels = maxPixels;
    // Picture buffers are libavcodec's own, marked as they are made.
    ctx->opaque = s;
    ctx->get_buffer2 = &GetBuffer;
}

Unit Fail(Session* s, int error, const char* what) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    Write(s->sink, AV_LOG_ERROR, "%s: %s", what, text);
    // libavcodec reports a picture beyond max_pixels as a failed allocation,
    // with the stream's size already in the context.
    const bool tooLarge = error == AVERROR(ENOMEM) && s->ctx != nullptr &&
                          (int64_t{s->ctx->width} + 63) / 64 * 64 * s->ctx->height > s->maxPixels;
    Refuse(s);
    if (tooLarge) return Unit::kTooLarge;
    return error == AVERROR(ENOMEM) ? Unit::kNoMemory : Unit::kRefused;
}

// A picture the layers can describe: 8-bit 4:2:0 planes of at least its width.
bool Describable(const AVFrame& f) {
    if (f.format != AV_PIX_FMT_YUV420P && f.format != AV_PIX_FMT_YUVJ420P) return false;
    if (f.width <= 0 || f.height <= 0 || f.data[0] == nullptr || f.data[1] == nullptr || f.data[2] == nullptr)
        return false;
    return f.linesize[0] >= f.width && f.linesize[1] >= (f.width + 1) / 2 && f.linesize[2] == f.linesize[1];
}

// The picture that came out: this unit's, undamaged, and a key picture when
// the stream has to start again.
Unit CheckPicture(Session* s) {
    const AVFrame& f = *s->frame;
    if (f.pts != s->units) {
        Write(s->sink, AV_LOG_ERROR, "a picture of an earlier unit came out (unit %lld, picture of %lld)",
              static_cast<long long>(s->units), static_cast<long long>(f.pts));
        Refuse(s);
        return Unit::kRefused;
    }
    if (f.decode_error_flags != 0 || (f.flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        Write(s->sink, AV_LOG_ERROR, "the picture is damaged (error flags %#x, frame flags %#x)",
              static_cast<unsigned>(f.decode_error_flags), static_cast<unsigned>(f.flags));
        Refuse(s);
        return Unit::kRefused;
    }
    if (f.buf[0] == nullptr || f.buf[0]->data != s->marked.buffer || AnyBlockUndecoded(s->marked)) {
        Write(s->sink, AV_LOG_ERROR, "the picture is not decoded to its end");
        Refuse(s);
        return Unit::kRefused;
    }
    if (s->needKey && !f.key_frame) {
        Write(s->sink, AV_LOG_WARNING, "a picture that is not a key picture, while waiting for one");
        Refuse(s);
        return Unit::kRefused;
    }
    if (!Describable(f)) {
        Write(s->sink, AV_LOG_ERROR, "a picture of format %d, %d x %d, strides %d/%d/%d, cannot be delivered", f.format,
              f.width, f.height, f.linesize[0], f.linesize[1], f.linesize[2]);
        Refuse(s);
        return Unit::kRefused;
    }
    s->needKey = false;
    return Unit::kPicture;
}

// A new decoder context. Nothing of the old one survives, not even what
// libavcodec never lowers again once a stream raised it (the number of
// pictures it holds back for reordering).
int OpenContext(Session* s) {
    const AVCodec* decoder = avcodec_find_decoder(s->codec);
    if (decoder == nullptr) return AVERROR_DECODER_NOT_FOUND;
    s->ctx = avcodec_alloc_context3(decoder);
    if (s->ctx == nullptr) return AVERROR(ENOMEM);
    Configure(s->ctx, s->maxPixels, s);
    const int opened = avcodec_open2(s->ctx, decoder, nullptr);
    if (opened < 0) avcodec_free_context(&s->ctx);
    return opened;
}

// 0, or libavcodec's refusal of the unit.
int Send(Session* s, const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return AVERROR(EINVAL);
    // libavcodec copies a packet that has no buffer of its own (it needs
    // padding behind the bytes), so the caller's bytes are only read.
    AVPacket* const p = s->packet;
    p->data = const_cast<uint8_t*>(data);
    p->size = static_cast<int>(size);
    p->pts = p->dts = ++s->units;
    const int sent = avcodec_send_packet(s->ctx, p);
    p->data = nullptr;
    p->size = 0;
    return sent;
}

} // namespace

int Open(Session* s, AVCodecID codec, int64_t maxPixels) {
    s->codec = codec;
    s->maxPixels = maxPixels;
    s->ctx = nullptr;
    s->units = 0;
    s->needKey = true;
    InstallLogRouting();
    const ActiveSink active(&s->sink);
    s->packet = av_packet_alloc();
    s->frame = av_frame_alloc();
    if (s->packet == nullptr || s->frame == nullptr) return AVERROR(ENOMEM);
    return OpenContext(s);
}

void Close(Session* s) {
    const ActiveSink active(&s->sink);
    av_frame_free(&s->frame);
    av_packet_free(&s->packet);
    avcodec_free_context(&s->ctx);
}

Unit DecodeUnit(Session* s, const uint8_t* data, size_t size) {
    const ActiveSink active(&s->sink);
    av_frame_unref(s->frame);
    s->marked = {};  // a picture this unit delivers is made by this unit
    if (size == 0) return Unit::kNoPicture;
    if (s->ctx == nullptr) {
        const int opened = OpenContext(s);
        if (opened < 0) return Fail(s, opened, "libavcodec's decoder does not open again");
    }
    const int sent = Send(s, data, size);
    if (sent < 0) return Fail(s, sent, "libavcodec refused the unit");
    // No delay: a unit's picture is out by now, or the unit has none. A
    // decoder that has begun to hold pictures back cannot show this stream.
    const int received = avcodec_receive_frame(s->ctx, s->frame);
    if (s->ctx->has_b_frames != 0) {
        Write(s->sink, AV_LOG_ERROR, "the stream asks for %d pictures of delay", s->ctx->has_b_frames);
        Refuse(s);
        return Unit::kRefused;
    }
    if (received == AVERROR(EAGAIN)) return Unit::kNoPicture;
    if (received < 0) return Fail(s, received, "libavcodec gave no picture");
    return CheckPicture(s);
}

void Refuse(Session* s) {
    const ActiveSink active(&s->sink);
    av_frame_unref(s->frame);
    // Whatever a refused unit left behind (references, parameter sets, a
    // delay) goes with the old context; the stream starts again at its next
    // key unit, which carries its parameter sets.
    avcodec_free_context(&s->ctx);
    OpenContext(s);
    s->needKey = true;
}

unsigned Version() { return avcodec_version(); }

} // namespace zel::avcodec
