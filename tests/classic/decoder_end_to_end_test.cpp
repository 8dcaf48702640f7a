// Encoder to decoder through the public API: key frames, typing, a moved window, an unchanged screen, at 16, 24 and 32 bits.
#include "api/ascodec.h"
#include "tests/classic/classic_switches.h"
#include "tests/classic/decoder_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using zel::test::Bytes;
using zel::test::Desktop;
using zel::test::Hex;
using zel::test::Picture;
using zel::test::Record;
using zel::test::Records;
using zel::test::Rgb;

// A JPEG region must come back within this of its source. At quality 90 the
// image library keeps full chroma; the synthetic desktop (flat areas, one-pixel
// text strokes, a smooth photo panel) then decodes at 39 to 44 dB at every
// depth, while a wrong row order, a shifted region or swapped channels
// drop far below 30 dB. The margin covers the coarser 5-6-5 pixels of a
// 16-bit screen and another JPEG library version.
constexpr double kMinPsnr = 30.0;
constexpr int kQuality = 90;

// Channels of a pixel as the viewer shows it, for PSNR.
Rgb Shown(const Picture& p, uint32_t x, uint32_t y) {
    const uint8_t* q = p.At(x, y);
    if (p.bits == 16) {
        const uint32_t v = q[0] | q[1] << 8;
        return Rgb{uint8_t((v >> 11) << 3), uint8_t(((v >> 5) & 63) << 2), uint8_t((v & 31) << 3)};
    }
    return Rgb{q[2], q[1], q[0]};
}

double Psnr(const Picture& a, const uint8_t* b, int x0, int y0, int w, int h) {
    const Picture pb = Picture::Of(b, a.width, a.height, a.bits);
    double sum = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            const Rgb p = Shown(a, x, y), q = Shown(pb, x, y);
            sum += (p.r - q.r) * (p.r - q.r) + (p.g - q.g) * (p.g - q.g) + (p.b - q.b) * (p.b - q.b);
        }
    const double mse = sum / (3.0 * w * h);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The pixel a zlib region delivers for a source pixel that changed: the
// source itself, black included. Only the darker of the two blues that stand
// in for black on the way (0d 00 00 at 24 bits, 6 at 16) arrives one step
// lighter; a 32-bit pixel arrives with 0xFF as fourth byte.
void Delivered(uint8_t* out, const uint8_t* src, uint32_t bits) {
    if (bits == 32) {
        std::memcpy(out, src, 3);
        out[3] = 0xFF;
    } else if (bits == 24) {
        std::memcpy(out, src, 3);
        if (src[0] == 0x0D && src[1] == 0 && src[2] == 0) out[0] = 0x0E;
    } else {
        const uint32_t v = src[0] | src[1] << 8;
        const uint32_t d = v == 6 ? 7 : v;
        out[0] = uint8_t(d);
        out[1] = uint8_t(d >> 8);
    }
}

// What the decoder shows for frames of block comparison alone, whose zero
// pixels keep lossy pixels as they are; the encoder's own scrolls, moves and
// refresh are tested with the encoder.
class EndToEnd : public testing::TestWithParam<uint32_t> {
protected:
    zel::test::BlockComparisonOnly classic_;
    static constexpr uint32_t kW = 200, kH = 120;

    void SetUp() override {
        bits_ = GetParam();
        enc_ = CreateAsEncoder(CDC_VER_CLASSIC);
        dec_ = CreateAsDecoder(CDC_VER_CLASSIC);
        ASSERT_NE(enc_, nullptr);
        ASSERT_NE(dec_, nullptr);
        ASSERT_EQ(enc_->InitCodec(kW, kH, bits_), CDC_OK);
        ASSERT_EQ(dec_->InitDecode(kW, kH, kW, kH, bits_), CDC_OK);
        shown_ = Picture(kW, kH, bits_);
        lastSource_ = Picture(kW, kH, bits_);
    }
    void TearDown() override {
        DestroyAsEncoder(enc_);
        DestroyAsDecoder(dec_);
    }

    // Encodes the desktop and decodes the frame; false when nothing changed.
    bool Send(Desktop& d, int key, BmpRect* moveDst = nullptr, BmpRect* moveSrc = nullptr) {
        Bytes out(kW * kH * 4 + 4096);
        uint32_t size = uint32_t(out.size());
        BmpData bmp = d.Bitmap();
        const int32_t ret = enc_->EncodeData(&bmp, key, out.data(), &size, moveDst, moveSrc, kQuality);
        if (ret == CDC_ERR_NO_CHANGE) {
            EXPECT_EQ(size, 0u);
            return false;
        }
        EXPECT_EQ(ret, CDC_OK);
        out.resize(size);
        frame_ = out;
        BmpData pic{};
        std::unique_ptr<uint8_t[]> exact(new uint8_t[size]);
        std::memcpy(exact.get(), out.data(), size);
        EXPECT_EQ(dec_->DecodeData(exact.get(), size, &pic), CDC_OK);
        EXPECT_EQ(pic.uiBmpWidth, kW);
        before_ = shown_;
        shown_ = Picture::Of(pic.pData, kW, kH, bits_);
        sourceBefore_ = lastSource_;
        lastSource_ = d.pic();
        return true;
    }

    // Checks the last frame: every zlib region exact, every JPEG region and
    // the whole picture within the bound, everything else as it was (after the move).
    void CheckFrame(const Desktop& d) {
        const Picture& src = d.pic();
        const uint32_t bpp = bits_ / 8;
        // The picture and the encoder's reference as the frame's move leaves them.
        Picture base = before_, reference = sourceBefore_;
        for (const Record& r : Records(frame_)) {
            if (r.type == 3) {
                for (int y = 0; y < r.height; ++y) {
                    std::memcpy(base.At(r.left, r.top + y), before_.At(r.srcLeft, r.srcTop + y), size_t(r.width) * bpp);
                    std::memcpy(reference.At(r.left, r.top + y), sourceBefore_.At(r.srcLeft, r.srcTop + y),
                                size_t(r.width) * bpp);
                }
                continue;
            }
            ASSERT_TRUE(r.type == 1 || r.type == 2) << int(r.type);
            if (r.type == 2) {
                EXPECT_GE(Psnr(src, shown_.bytes.data(), r.left, r.top, r.width, r.height), kMinPsnr)
                    << "JPEG region " << r.left << "," << r.top << " " << r.width << "x" << r.height;
            }
            for (int y = r.top; y < r.top + r.height; ++y)
                for (int x = r.left; x < r.left + r.width; ++x) {
                    uint8_t want[4] = {};
                    const bool changed = bits_ == 32 || std::memcmp(src.At(x, y), reference.At(x, y), bpp) != 0;
                    if (r.type == 1) {
                        if (changed) Delivered(want, src.At(x, y), bits_);
                        else std::memcpy(want, base.At(x, y), bpp);  // the picture as it stood, moves included
                        ASSERT_EQ(0, std::memcmp(want, shown_.At(x, y), bpp))
                            << "zlib region pixel " << x << "," << y << " want " << Hex(want, bpp) << " got "
                            << Hex(shown_.At(x, y), bpp);
                    }
                    std::memcpy(base.At(x, y), shown_.At(x, y), bpp);
                }
        }
        // Outside the records nothing moved. (No PSNR over the whole picture
        // here: at 16 bits the blue that stands in for black costs zlib regions
        // up to 10 dB against the source, by design of the format.)
        EXPECT_TRUE(zel::test::SamePicture(base, shown_.bytes.data()));
    }

    uint32_t bits_ = 0;
    IEncode* enc_ = nullptr;
    IDecode* dec_ = nullptr;
    Bytes frame_;
    Picture shown_, before_;              // the decoded picture after and before the last frame
    Picture lastSource_, sourceBefore_;   // the encoded desktop likewise
};

TEST_P(EndToEnd, KeyFrameThenTypingThenAnUnchangedScreen) {
    Desktop d(kW, kH, bits_);
    d.Draw(20, 10, 0);
    ASSERT_TRUE(Send(d, 1));
    ASSERT_EQ(Records(frame_).size(), 1u);
    EXPECT_EQ(Records(frame_)[0].type, 2);  // a key frame is one JPEG image
    EXPECT_GE(Psnr(d.pic(), shown_.bytes.data(), 0, 0, kW, kH), kMinPsnr);

    // Typing: a few glyphs at a time in the window's last line, some crossing block borders.
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        for (int ch = 0; ch < 3; ++ch) d.Glyph(24 + (step * 3 + ch) * 7, 10 + 70 - 10, step + ch);
        ASSERT_TRUE(Send(d, 0));
        CheckFrame(d);
    }
    // The blues that stand in for black on the way, typed themselves: the
    // darkest comes back exactly, the darker one step lighter.
    const uint8_t blue = bits_ == 16 ? 56 : 14, darker = bits_ == 16 ? 48 : 13;
    d.Fill(30, 60, 6, 6, Rgb{0, 0, blue});
    d.Fill(40, 60, 6, 6, Rgb{0, 0, darker});
    ASSERT_TRUE(Send(d, 0));
    CheckFrame(d);
    // Text deleted: pixels turn back from black to white, which zlib carries exactly.
    d.Fill(24, 70, 90, 8, Rgb{250, 250, 250});
    ASSERT_TRUE(Send(d, 0));
    CheckFrame(d);

    EXPECT_FALSE(Send(d, 0));  // nothing changed: no frame at all
}

TEST_P(EndToEnd, PhotoPanelChangesTravelAsJpegOrZlibAndBothDecode) {
    Desktop d(kW, kH, bits_);
    d.Draw(20, 10, 0);
    ASSERT_TRUE(Send(d, 1));
    bool sawJpeg = false;
    for (int phase = 1; phase <= 3; ++phase) {
        SCOPED_TRACE(phase);
        d.Draw(20, 10, phase * 17);
        ASSERT_TRUE(Send(d, 0));
        for (const Record& r : Records(frame_)) sawJpeg = sawJpeg || r.type == 2;
        CheckFrame(d);
    }
    // At 16 bits the panel's 5-6-5 rows compress so well that zlib always wins.
    if (bits_ != 16) {
        EXPECT_TRUE(sawJpeg) << "the smooth photo panel should have travelled as JPEG at least once";
    }
}

TEST_P(EndToEnd, MovedWindowTravelsAsAMoveRecordAndTextInItStaysRight) {
    Desktop d(kW, kH, bits_);
    d.Draw(20, 10, 0);
    ASSERT_TRUE(Send(d, 1));
    // Make the decoder's picture of the window exact first, so the move carries exact pixels.
    d.Fill(20, 10, 110, 70, Rgb{250, 250, 251});
    ASSERT_TRUE(Send(d, 0));
    d.Window(20, 10);
    ASSERT_TRUE(Send(d, 0));
    CheckFrame(d);

    // The window moves by (+44, +26); then a character is typed into it at its new place.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const int fromX = 20 + round * 44, fromY = 10 + round * 26, toX = fromX + 44, toY = fromY + 26;
        Desktop next(kW, kH, bits_);
        next.Draw(toX, toY, 0);
        if (round == 1) next.Glyph(toX + 60, toY + 30, 2);
        BmpRect dst{int16_t(toX), int16_t(toY), 110, 70}, src{int16_t(fromX), int16_t(fromY), 110, 70};
        d = next;
        ASSERT_TRUE(Send(d, 0, &dst, &src));
        const std::vector<Record> records = Records(frame_);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records[0].type, 3);
        CheckFrame(d);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, EndToEnd, testing::Values(16u, 24u, 32u),
                         [](const testing::TestParamInfo<uint32_t>& p) { return std::to_string(p.param) + "bit"; });

} // namespace
