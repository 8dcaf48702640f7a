// One libavcodec video decoder as both decoder layers use it: one access unit in, its picture out of the same call.
#ifndef ZEL_PLATFORM_AVCODEC_AVCODEC_SESSION_H
#define ZEL_PLATFORM_AVCODEC_AVCODEC_SESSION_H

#include "platform/avcodec/avcodec_log.h"

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace zel::avcodec {

// What one access unit gave.
enum class Unit {
    kPicture,    // session.frame holds the unit's picture, 8-bit 4:2:0, until the next call
    kNoPicture,  // nothing to show and nothing wrong (parameter sets alone, say)
    kRefused,    // undecodable or damaged: nothing is shown until the next key picture
    kTooLarge,   // pictures beyond the decoder's limit, refused before they were allocated
    kNoMemory,
};

// Lives inside a layer's own state (whose memory the host's callbacks give);
// everything of libavcodec's is made by Open and released by Close.
struct Session {
    AVCodecID codec;
    int64_t maxPixels;
    AVCodecContext* ctx;  // null after a reset that found no memory: made again at the next unit
    AVPacket* packet;   // reused for every unit
    AVFrame* frame;     // the picture delivered by the last call
    LogSink sink;
    // The luma plane of the picture buffer made last, marked where decoding
    // has to write (see avcodec_session.cpp).
    struct Marked {
        const uint8_t* buffer;  // the buffer's start, which the delivered picture must share
        uint8_t* luma;
        int stride, width, height;
    } marked;
    int64_t units;      // access units sent so far, each unit's number as its time stamp
    bool needKey;       // at the start and after a refusal: only a key picture may be shown
};

// Opens the decoder for `codec` with every picture beyond maxPixels refused
// before it is allocated. 0, or an AVERROR code; Close is due either way.
int Open(Session* s, AVCodecID codec, int64_t maxPixels);
void Close(Session* s);

// Decodes one whole access unit (Annex B). A damaged unit, or a picture
// libavcodec marks as damaged or late, is refused.
Unit DecodeUnit(Session* s, const uint8_t* data, size_t size);

// Drops the picture just decoded and everything the decoder holds (the
// layer's refusal of a size or format it may not deliver, or of a unit):
// the decoder starts afresh at the next key picture.
void Refuse(Session* s);

// libavcodec's version, for the version records.
unsigned Version();

} // namespace zel::avcodec

#endif // ZEL_PLATFORM_AVCODEC_AVCODEC_SESSION_H
