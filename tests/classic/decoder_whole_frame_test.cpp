// Frames of one region over a whole 32-bit screen, which the decoder writes straight into its picture and the caller's buffer: the same bytes as the region merged the usual way.
#include "api/ascodec.h"
#include "classic/classic_format.h"
#include "tests/classic/decoder_frames.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using zel::test::Bytes;
using zel::test::FrameBuilder;
using zel::test::Picture;
using zel::test::SamePicture;
using zel::test::TraceCapture;

// Owns a decoder set up for a w x h screen at 32 bits.
struct Viewer {
    IDecode* dec = CreateAsDecoder(CDC_VER_CLASSIC);
    uint32_t w, h;
    Viewer(uint32_t width, uint32_t height) : w(width), h(height) {
        EXPECT_EQ(dec->InitDecode(w, h, w, h, 32), CDC_OK);
    }
    ~Viewer() { DestroyAsDecoder(dec); }
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;
    // Decodes a frame into a caller's buffer (or in place): the picture the
    // decoder hands back, and what the caller's buffer received.
    Picture Frame(const Bytes& frame, Picture* caller) {
        BmpData out{caller ? caller->bytes.data() : nullptr, w * 4, w, h, 32};
        EXPECT_EQ(dec->DecodeData(frame.data(), uint32_t(frame.size()), &out), CDC_OK);
        return Picture::Of(out.pData, w, h, 32);
    }
    // The region form: the payload merged the usual way, through the image
    // library's rows and the 24-to-32 merge.
    Picture Region(const Bytes& payload, uint8_t type) {
        BmpData out{};
        EXPECT_EQ(dec->DecodeData(payload.data(), uint32_t(payload.size()), &out, type, 0, 0, w, h, 24), CDC_OK);
        return Picture::Of(out.pData, w, h, 32);
    }
};

// Bottom-up BGR rows of a busy picture: gradients, grain and one-pixel strokes.
Bytes BusyRows(uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    return zel::test::RegionRows(w, h, 24, [&](uint32_t x, uint32_t y) {
        if ((x * 7 + y * 3) % 11 == 0) return 0u;
        return ((x * 255 / w) << 16) | ((y * 255 / h) << 8) | static_cast<uint32_t>(rng() & 0x3F);
    });
}

// JPEG key frames at the qualities that switch the image library between
// chroma layouts, at sizes that are not whole blocks: the caller's buffer,
// the picture handed back, a decode in place and the region merged through
// the image library's rows all hold the same bytes.
TEST(WholeFrameRegion, JpegKeyFrameDecodedStraightEqualsTheMergedRegion) {
    for (auto [w, h] : {std::pair{200u, 120u}, std::pair{333u, 221u}, std::pair{64u, 64u}})
        for (int quality : {10, 50, 89, 90, 100}) {
            const Bytes jpeg = zel::test::Jpeg(BusyRows(w, h, w + quality), int32_t(w), int32_t(h), 24, quality);
            ASSERT_FALSE(jpeg.empty());
            const Bytes frame = FrameBuilder().Region(CDC_COMP_JPEG, 0, 0, int32_t(w), int32_t(h), 24, jpeg).take();
            Viewer direct(w, h), inPlace(w, h), merged(w, h);
            Picture caller(w, h, 32);
            std::memset(caller.bytes.data(), 0x77, caller.bytes.size());
            const Picture shown = direct.Frame(frame, &caller);
            const Picture want = merged.Region(jpeg, CDC_COMP_JPEG);
            EXPECT_TRUE(SamePicture(want, shown.bytes.data())) << w << "x" << h << " q" << quality;
            EXPECT_TRUE(SamePicture(want, caller.bytes.data())) << "caller's buffer, " << w << "x" << h << " q" << quality;
            EXPECT_TRUE(SamePicture(want, inPlace.Frame(frame, nullptr).bytes.data())) << "in place";
        }
}

// A zlib region over the whole screen is widened into both at once.
TEST(WholeFrameRegion, ZlibRegionOverTheScreenReachesTheCallerAsMerged) {
    const uint32_t w = 131, h = 67;
    const Bytes rows = BusyRows(w, h, 5);
    const Bytes z = zel::test::Zlib(rows);
    const Bytes frame = FrameBuilder().Region(CDC_COMP_ZLIB, 0, 0, int32_t(w), int32_t(h), 24, z).take();
    Viewer direct(w, h), merged(w, h);
    Picture caller(w, h, 32);
    const Picture shown = direct.Frame(frame, &caller);
    const Picture want = merged.Region(z, CDC_COMP_ZLIB);
    EXPECT_TRUE(SamePicture(want, shown.bytes.data()));
    EXPECT_TRUE(SamePicture(want, caller.bytes.data()));
}

// A key frame whose JPEG is damaged shows nothing of itself: the picture, and
// the caller's buffer, hold the previous picture, and the failure is traced
// as before. A frame of more than one record, or a region short of the whole
// screen, takes the usual way and still reaches the caller.
TEST(WholeFrameRegion, DamagedKeyFrameLeavesThePreviousPictureEverywhere) {
    const uint32_t w = 96, h = 64;
    Viewer v(w, h);
    const Bytes first = zel::test::Jpeg(BusyRows(w, h, 1), int32_t(w), int32_t(h), 24, 70);
    Picture caller(w, h, 32);
    const Picture previous =
        v.Frame(FrameBuilder().Region(CDC_COMP_JPEG, 0, 0, int32_t(w), int32_t(h), 24, first).take(), &caller);

    Bytes damaged = zel::test::Jpeg(BusyRows(w, h, 2), int32_t(w), int32_t(h), 24, 70);
    damaged.resize(damaged.size() * 2 / 3);  // the entropy-coded rows end early
    TraceCapture capture(0);
    Picture after(w, h, 32);
    std::memset(after.bytes.data(), 0x11, after.bytes.size());
    const Picture shown =
        v.Frame(FrameBuilder().Region(CDC_COMP_JPEG, 0, 0, int32_t(w), int32_t(h), 24, damaged).take(), &after);
    EXPECT_TRUE(SamePicture(previous, shown.bytes.data()));
    EXPECT_TRUE(SamePicture(previous, after.bytes.data()));
    EXPECT_TRUE(capture.Contains("[ZC_AS] CUncompress::JpegUncompress lerr = 4"));
    EXPECT_TRUE(capture.Contains("[ZC_AS] CDecode::DecodeData UncompressData unCompressErr = 14"));

    // Two records, a region over the left half and one over the right.
    const Bytes left = zel::test::Jpeg(BusyRows(48, h, 3), 48, int32_t(h), 24, 60);
    const Bytes right = zel::test::Jpeg(BusyRows(48, h, 4), 48, int32_t(h), 24, 60);
    Viewer a(w, h), b(w, h);
    Picture callerA(w, h, 32);
    const Picture halves = a.Frame(FrameBuilder()
                                       .Region(CDC_COMP_JPEG, 0, 0, 48, int32_t(h), 24, left)
                                       .Region(CDC_COMP_JPEG, 48, 0, 48, int32_t(h), 24, right)
                                       .take(),
                                   &callerA);
    EXPECT_TRUE(SamePicture(halves, callerA.bytes.data()));
    const Picture half = b.Frame(FrameBuilder().Region(CDC_COMP_JPEG, 0, 0, 48, int32_t(h), 24, left).take(), nullptr);
    for (uint32_t y = 0; y < h; ++y) EXPECT_EQ(0, std::memcmp(half.At(0, y), halves.At(0, y), 48 * 4)) << "row " << y;
}

} // namespace
