// Damaged and hostile units through the layers over libavcodec: refused without a picture, and the next key picture recovers.
#include "tests/avcodec/streams.h"
#include "tests/h265/layer_support.h"

#if ZEL_WITH_X265
#include "platform/h265/h265e_settings.h"
#include <x265.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>

namespace {

using zel::test::EncodeSession;
using zel::test::Picture;
using zel::test::Unit;

constexpr int kW = 320, kH = 192;

// libavcodec set up as the layers set it up, every picture buffer filled
// with `fill` before decoding: two fills giving different pictures show
// samples the decoder never wrote. Nothing when libavcodec refuses.
std::optional<Picture> DecodeAlone(AVCodecID codec, const Unit& u, uint8_t fill) {
    static thread_local uint8_t t_fill;
    t_fill = fill;
    const AVCodec* c = avcodec_find_decoder(codec);
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    ctx->thread_count = 1;
    ctx->flags = (ctx->flags | AV_CODEC_FLAG_LOW_DELAY) & ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
    ctx->error_concealment = 0;
    ctx->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER;
    ctx->get_buffer2 = [](AVCodecContext* s, AVFrame* f, int flags) {
        const int r = avcodec_default_get_buffer2(s, f, flags);
        for (int p = 0; r >= 0 && p < 3; ++p)
            for (int row = 0; row < (p ? (f->height + 1) / 2 : f->height); ++row)
                std::memset(f->data[p] + ptrdiff_t(row) * f->linesize[p], t_fill, size_t(f->linesize[p]));
        return r;
    };
    std::optional<Picture> out;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    pkt->data = const_cast<uint8_t*>(u.data());
    pkt->size = int(u.size());
    if (avcodec_open2(ctx, c, nullptr) == 0 && avcodec_send_packet(ctx, pkt) == 0 &&
        avcodec_receive_frame(ctx, frame) == 0) {
        const uint8_t* planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
        out = zel::test::Pack(planes, frame->linesize, frame->width, frame->height);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

enum class Outcome {
    kFailed,     // the call reported an error
    kNothing,    // the call succeeded without a picture
    kDelivered,
};

// A decoder layer as the damage tests drive it: a unit in, a picture or not.
struct Layer {
    std::function<Outcome(const Unit&, Picture*)> decode;
};

Layer Make264(std::shared_ptr<zel::test::Layer264> l) {
    return {[l](const Unit& u, Picture* p) {
        IKP264D_OutArgs out;
        const bool key = u.size() > 4 && (u[4] & 0x1F) == 7;
        const int32_t r = l->Decode(u, key, &out);
        EXPECT_EQ(r == 0, out.bFrame == 1) << "a picture must come with success, and only with it";
        if (r == IKP264D_NO_PICTURE) return Outcome::kNothing;
        if (r != 0) return Outcome::kFailed;
        *p = zel::test::Layer264::Of(out);
        return Outcome::kDelivered;
    }};
}

Layer Make265(std::shared_ptr<zel::test::Layer265> l) {
    return {[l](const Unit& u, Picture* p) {
        IKP265D_OUTARGS out;
        const int32_t r = l->Decode(u, &out);
        EXPECT_TRUE(r == IKP265D_OK || out.uiPicCount == 0) << "a failure gives no picture";
        if (r != IKP265D_OK) return Outcome::kFailed;
        if (out.uiPicCount != 1) return Outcome::kNothing;
        *p = zel::test::Layer265::Of(out);
        return Outcome::kDelivered;
    }};
}

// The payload of the unit's last slice NAL unit.
zel::test::NalSpan LastSlice(const Unit& u, bool h265) {
    zel::test::NalSpan slice{0, 0};
    for (const auto& n : zel::test::Nals(u)) {
        const int type = h265 ? (u[n.begin] >> 1) & 0x3F : u[n.begin] & 0x1F;
        if (h265 ? type < 32 : (type == 1 || type == 5)) slice = n;
    }
    return slice;
}

Unit FlipEvery(Unit u, bool h265, size_t step) {
    const auto s = LastSlice(u, h265);
    for (size_t i = s.begin + 8; i < s.begin + s.size; i += step) u[i] ^= 0xA5;
    return u;
}

Unit CutAt(Unit u, size_t keep) {
    u.resize(std::min(keep, u.size()));
    return u;
}

// The first single-bit flip in the slice data (at one of 64 places) after
// which libavcodec stops decoding part-way through the picture.
std::optional<Unit> FlipEndingTheSliceEarly(const Unit& key, AVCodecID codec, bool h265) {
    const auto s = LastSlice(key, h265);
    for (size_t k = 1; k < 64; ++k) {
        Unit d = key;
        d[s.begin + 8 + (s.size - 16) * k / 64] ^= 0x20;
        const auto zeros = DecodeAlone(codec, d, 0x00), ones = DecodeAlone(codec, d, 0xFF);
        if (zeros && ones && !(*zeros == *ones)) return d;
    }
    return std::nullopt;
}

struct Stream {
    const char* name;
    uint32_t type;
    AVCodecID codec;
};

std::vector<Stream> Streams() {
    std::vector<Stream> s;
    s.push_back({"H.264", CDC_VER_H264, AV_CODEC_ID_H264});
#if ZEL_WITH_X265
    s.push_back({"H.265", CDC_VER_SCC, AV_CODEC_ID_HEVC});
#endif
    return s;
}

Layer MakeLayer(const Stream& s) {
    if (s.type == CDC_VER_H264) return Make264(std::make_shared<zel::test::Layer264>());
    return Make265(std::make_shared<zel::test::Layer265>(kW, kH));
}

// The pictures of a clean decode of the whole session by our layer.
std::vector<Picture> CleanPictures(const Stream& s, const std::vector<Unit>& units) {
    Layer layer = MakeLayer(s);
    std::vector<Picture> pictures(units.size());
    for (size_t i = 0; i < units.size(); ++i) EXPECT_EQ(layer.decode(units[i], &pictures[i]), Outcome::kDelivered);
    return pictures;
}

// Keys at 0, 3 and 6. Unit 3 arrives damaged: it and the P pictures that lean
// on it give no picture, and the key picture at 6 brings the stream back.
TEST(Damage, ADamagedKeyUnitGivesNoPictureUntilTheNextKeyUnit) {
    for (const Stream& s : Streams()) {
        const std::vector<Unit> units = EncodeSession(s.type, kW, kH, 8, {3, 6});
        ASSERT_EQ(units.size(), 8u) << s.name;
        const std::vector<Picture> clean = CleanPictures(s, units);
        const bool h265 = s.type == CDC_VER_SCC;
        const Unit& key = units[3];
        const auto slice = LastSlice(key, h265);
        std::vector<std::pair<std::string, Unit>> damage = {
            {"cut in the middle of its slice", CutAt(key, slice.begin + slice.size / 2)},
            {"cut before its slice data", CutAt(key, slice.begin + 3)},
        };
        if (!h265) {
            // CAVLC: libavcodec finds these itself.
            damage.push_back({"slice bytes flipped throughout", FlipEvery(key, h265, 61)});
            damage.push_back({"cut by its last byte", CutAt(key, key.size() - 1)});
        }
        // libavcodec's hevc decoder stops at such a flip without a word and
        // hands out the picture; its h264 decoder refuses every one of them.
        const auto early = FlipEndingTheSliceEarly(key, s.codec, h265);
        if (h265) {
            ASSERT_TRUE(early.has_value()) << "no flip makes libavcodec stop early: move the places";
        }
        if (early) damage.push_back({"a flipped bit that ends decoding part-way", *early});
        for (const auto& [what, bad] : damage) {
            SCOPED_TRACE(std::string(s.name) + ", key unit " + what);
            Layer layer = MakeLayer(s);
            Picture p;
            for (size_t i = 0; i < 3; ++i) ASSERT_EQ(layer.decode(units[i], &p), Outcome::kDelivered) << i;
            EXPECT_EQ(layer.decode(bad, &p), Outcome::kFailed);
            EXPECT_EQ(layer.decode(units[4], &p), Outcome::kFailed) << "a P picture on a refused key picture";
            EXPECT_EQ(layer.decode(units[5], &p), Outcome::kFailed);
            for (size_t i = 6; i < 8; ++i) {
                ASSERT_EQ(layer.decode(units[i], &p), Outcome::kDelivered) << i;
                EXPECT_TRUE(p == clean[i]) << i << ": " << zel::test::FirstDifference(p, clean[i]);
            }
        }
    }
}

// Single flipped bits at 48 places of a key picture's slice: each unit is
// refused, or its picture is one libavcodec wrote in full. A picture with
// samples the decoder never wrote (they differ with the buffer's former
// content) is never delivered.
TEST(Damage, NoPictureWithSamplesTheDecoderNeverWroteIsDelivered) {
    for (const Stream& s : Streams()) {
        const std::vector<Unit> units = EncodeSession(s.type, kW, kH, 1);
        ASSERT_EQ(units.size(), 1u) << s.name;
        const bool h265 = s.type == CDC_VER_SCC;
        const auto slice = LastSlice(units[0], h265);
        int partial = 0;
        for (size_t k = 0; k < 48; ++k) {
            Unit d = units[0];
            const size_t at = slice.begin + 8 + (slice.size - 16) * k / 48;
            d[at] ^= 0x08;
            SCOPED_TRACE(std::string(s.name) + ", bit 3 of byte " + std::to_string(at) + " flipped");
            const auto zeros = DecodeAlone(s.codec, d, 0x00), ones = DecodeAlone(s.codec, d, 0xFF);
            const bool whole = zeros && ones && *zeros == *ones;
            partial += zeros && ones && !whole;
            Picture p;
            if (MakeLayer(s).decode(d, &p) == Outcome::kDelivered) {
                ASSERT_TRUE(whole) << "a picture the decoder did not finish was delivered";
                EXPECT_TRUE(p == *zeros);
            }
        }
        RecordProperty(std::string(s.name) + "_partial_pictures", partial);
    }
}

// Seeded random damage of real units (bytes changed, units cut, noise):
// whatever a damaged unit leaves in the decoder, the next key unit decodes
// exactly as in a clean decode. (A unit asking for pictures of delay once
// made libavcodec hold back every later picture.)
TEST(Damage, AfterAnyDamagedUnitTheNextKeyUnitDecodesExactly) {
    for (const Stream& s : Streams()) {
        const std::vector<Unit> units = EncodeSession(s.type, kW, kH, 4);
        ASSERT_EQ(units.size(), 4u) << s.name;
        const std::vector<Picture> clean = CleanPictures(s, units);
        std::mt19937 rng(20270103u + s.type);
        Layer layer = MakeLayer(s);
        Picture p;
        int shown = 0;
        for (int i = 0; i < 150; ++i) {
            Unit d = units[rng() % units.size()];
            if (i % 5 == 0) {
                d.assign(rng() % 400, 0);
                for (auto& b : d) b = uint8_t(rng());
                if (d.size() > 4) d[0] = d[1] = 0, d[2] = 1;
            } else {
                for (uint32_t e = 1 + rng() % 6; e > 0; --e) d[rng() % d.size()] = uint8_t(rng());
                if (rng() % 4 == 0) d.resize(rng() % (d.size() + 1));
            }
            shown += layer.decode(d, &p) == Outcome::kDelivered;
            SCOPED_TRACE(std::string(s.name) + ", after damaged unit " + std::to_string(i));
            ASSERT_EQ(layer.decode(units[0], &p), Outcome::kDelivered);
            ASSERT_TRUE(p == clean[0]) << zel::test::FirstDifference(p, clean[0]);
        }
        RecordProperty(std::string(s.name) + "_damaged_units_shown", shown);
    }
}

std::vector<Unit> ReadPackets(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<Unit> units;
    for (size_t at = 0; at + 4 <= all.size();) {
        const uint32_t n = uint32_t(all[at]) | uint32_t(all[at + 1]) << 8 | uint32_t(all[at + 2]) << 16 |
                           uint32_t(all[at + 3]) << 24;
        at += 4;
        if (n > all.size() - at || n < 5) return {};
        units.emplace_back(all.begin() + long(at + 5), all.begin() + long(at + n));  // without the packet header
        at += n;
    }
    return units;
}

// Two packets on which OpenH264's decoder writes past a heap buffer: refused,
// with nothing on stderr, and a real stream of that screen decodes after them.
TEST(Damage, ThePacketsThatOverflowOpenH264AreRefusedAndTheStreamGoesOn) {
    const std::vector<Unit> packets = ReadPackets(ZEL_AVCODEC_FIXTURE_DIR "/h264_two_packet_overflow.pk");
    ASSERT_EQ(packets.size(), 2u);
    const std::vector<Unit> units = EncodeSession(CDC_VER_H264, 17, 16, 2);
    ASSERT_EQ(units.size(), 2u);
    zel::test::StderrCapture err;
    auto layer = std::make_shared<zel::test::Layer264>();
    Layer l = Make264(layer);
    zel::test::OpenH264 reference;
    Picture p, expected;
    for (const Unit& packet : packets) EXPECT_EQ(l.decode(packet, &p), Outcome::kFailed);
    for (const Unit& u : units) {
        ASSERT_EQ(l.decode(u, &p), Outcome::kDelivered);
        ASSERT_TRUE(reference.Decode(u, &expected));
        EXPECT_TRUE(p == expected);
    }
    EXPECT_EQ(err.Text(), "");
}

#if ZEL_WITH_X265
// A key picture from x265 with the layer's settings and a decoded-picture
// hash (MD5) behind it, as the encoder would send when asked to.
Unit HashedKeyUnit() {
    H265E_CREATE_PARAM create = zel::test::CreateRecord(kW, kH);
    H265E_CONTROL_PARAM control = zel::test::ControlRecord(kW, kH);
    x265_param* p = x265_param_alloc();
    char pools[16];
    Unit unit;
    if (p == nullptr || ConfigureX265(create, control, p, pools, sizeof pools) != nullptr) return unit;
    p->decodedPictureHashSEI = 1;
    p->logLevel = X265_LOG_NONE;
    x265_encoder* e = x265_encoder_open(p);
    zel::test::ScreenContent screen(kW, kH);
    zel::test::I420 yuv = zel::test::ToI420(screen, kW, kH);
    x265_picture pic;
    x265_picture_init(p, &pic);
    pic.planes[0] = yuv.y();
    pic.planes[1] = yuv.u();
    pic.planes[2] = yuv.v();
    pic.stride[0] = kW;
    pic.stride[1] = pic.stride[2] = kW / 2;
    pic.sliceType = X265_TYPE_IDR;
    x265_nal* nals = nullptr;
    uint32_t count = 0;
    if (e != nullptr && x265_encoder_encode(e, &nals, &count, &pic, nullptr) == 1)
        for (uint32_t i = 0; i < count; ++i) unit.insert(unit.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
    if (e != nullptr) x265_encoder_close(e);
    x265_param_free(p);
    return unit;
}

// An SPS that the layer's own reading of the unit does not see (a start code
// right after a NAL unit header: libavcodec cuts there, the layer's reading
// does not) may still not bring pictures beyond the decoder's size: far
// larger ones are not even allocated, those within the allowed area are
// refused once decoded.
TEST(Damage, PicturesBeyondTheDecodersSizeAreRefusedEvenWithAnSpsHiddenFromTheCheck) {
    const std::vector<Unit> units = EncodeSession(CDC_VER_SCC, 640, 360, 1);
    ASSERT_EQ(units.size(), 1u);
    Unit hidden;
    for (const auto& n : zel::test::Nals(units[0])) {
        hidden.insert(hidden.end(), {0, 0, 1});
        if (((units[0][n.begin] >> 1) & 0x3F) == zel::hevc::kNalSps) hidden.insert(hidden.end(), {0, 0, 1});
        hidden.insert(hidden.end(), units[0].begin() + long(n.begin), units[0].begin() + long(n.begin + n.size));
    }
    size_t spsSeen = 0;
    zel::hevc::ForEachNal(hidden.data(), hidden.size(),
                          [&](const zel::hevc::NalUnit& n) { spsSeen += n.type == zel::hevc::kNalSps; });
    ASSERT_EQ(spsSeen, 0u) << "the SPS is not hidden from the layer's reading";
    ASSERT_EQ(DecodeAlone(AV_CODEC_ID_HEVC, hidden, 0).has_value(), true) << "libavcodec does not decode it";
    const struct Row {
        int maxWidth, maxHeight;
        int32_t result;
    } rows[] = {
        {320, 192, IKP265D_ERR_UNSUPPORTED},  // the area is beyond what libavcodec may allocate
        {600, 400, IKP265D_ERR_UNSUPPORTED},  // 640 x 360 fits the area, not the width
        {640, 360, IKP265D_OK},
    };
    for (const Row& row : rows) {
        zel::test::Layer265 layer(row.maxWidth, row.maxHeight);
        IKP265D_OUTARGS out;
        EXPECT_EQ(layer.Decode(hidden, &out), row.result) << row.maxWidth << " x " << row.maxHeight;
        EXPECT_EQ(out.uiPicCount, row.result == IKP265D_OK ? 1u : 0u);
    }
}

// With the hash in the stream, libavcodec checks every picture it decodes to
// the end: no damaged picture comes out at all.
TEST(Damage, WithPictureHashesNoDamagedPictureComesOut) {
    const Unit key = HashedKeyUnit();
    ASSERT_FALSE(key.empty());
    Picture clean;
    ASSERT_EQ(Make265(std::make_shared<zel::test::Layer265>(kW, kH)).decode(key, &clean), Outcome::kDelivered);
    const auto slice = LastSlice(key, true);
    int refused = 0;
    for (size_t k = 0; k < 48; ++k) {
        Unit d = key;
        const size_t at = slice.begin + 8 + (slice.size - 16) * k / 48;
        d[at] ^= 0x08;
        Picture p;
        if (Make265(std::make_shared<zel::test::Layer265>(kW, kH)).decode(d, &p) == Outcome::kDelivered) {
            EXPECT_TRUE(p == clean) << "byte " << at << ": " << zel::test::FirstDifference(p, clean);
        } else {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
}
#endif

} // namespace
