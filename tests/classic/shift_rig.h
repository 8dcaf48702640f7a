// Encoder tests' rig: each frame goes to the library's decoder and to the reference reader, and every pixel either must be exact is checked.
#ifndef ZEL_TESTS_CLASSIC_SHIFT_RIG_H
#define ZEL_TESTS_CLASSIC_SHIFT_RIG_H

#include "api/ascodec.h"
#include "classic/CEncode.h"
#include "tests/classic/encoder_scenes.h"
#include "tests/classic/reference_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace shiftrig {

class Rig {
public:
    uint32_t w, h, bits;
    std::unique_ptr<CEncode> enc = std::make_unique<CEncode>();
    IDecode* dec = nullptr;
    refread::Reader ref;
    std::vector<uint8_t> source;  // the last frame encoded, as the encoder saw it
    uint32_t sourceStride = 0;
    std::vector<uint8_t> frame;   // the last frame's bytes
    int32_t ret = 0;
    uint8_t* shown = nullptr;  // the library decoder's picture
    uint32_t shownStride = 0;

    Rig(uint32_t width, uint32_t height, uint32_t bitCount) : w(width), h(height), bits(bitCount), ref(width, height, bitCount) {
        EXPECT_EQ(enc->InitCodec(w, h, bits), CDC_OK);
        dec = CreateAsDecoder(CDC_VER_CLASSIC);
        EXPECT_EQ(dec->InitDecode(w, h, w, h, bits), CDC_OK);
    }
    ~Rig() { DestroyAsDecoder(dec); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Encodes a picture, hands the frame to both readers and checks them.
    // Gives the encoder's result.
    int32_t Send(const scenes::Canvas& pic, bool key = false, const BmpRect* hintDst = nullptr,
                 const BmpRect* hintSrc = nullptr, uint32_t capacity = 0) {
        source = scenes::ToBytes(pic, bits, &sourceStride);
        BmpData bmp{source.data(), sourceStride, w, h, bits};
        if (capacity == 0) capacity = w * h * 4 + (1u << 16);
        frame.assign(capacity, 0);
        uint32_t size = capacity;
        BmpRect d{}, s{};
        if (hintDst) d = *hintDst, s = *hintSrc;
        ret = enc->EncodeData(&bmp, key ? 1 : 0, frame.data(), &size, hintDst ? &d : nullptr, hintDst ? &s : nullptr, 50);
        frame.resize(size);
        if (ret == CDC_ERR_NO_CHANGE) {
            EXPECT_EQ(size, 0u);
            ref.records.clear();
            return ret;
        }
        if (ret != CDC_OK) return ret;
        EXPECT_TRUE(ref.Apply(frame.data(), frame.size())) << ref.error;
        BmpData out{};
        EXPECT_EQ(dec->DecodeData(frame.data(), static_cast<uint32_t>(frame.size()), &out), CDC_OK);
        shown = out.pData;
        shownStride = out.uiLineOffset;
        Check();
        return ret;
    }
    int32_t Send(const scenes::Step& st, bool hints) {
        return Send(st.picture, st.key, hints && st.hasHint ? &st.hintDst : nullptr,
                    hints && st.hasHint ? &st.hintSrc : nullptr);
    }

    const uint8_t* Src(uint32_t x, uint32_t y) const { return &source[size_t{y} * sourceStride + size_t{x} * (bits / 8)]; }
    const uint8_t* Shown(uint32_t x, uint32_t y) const { return shown + size_t{y} * shownStride + size_t{x} * (bits / 8); }

    // Every pixel that derives from lossless data alone must show the
    // source: on the reference reader as the zlib image carries it (black as
    // its stand-in at 16 and 24 bits), on the library's decoder as itself.
    // At 32 bits both readers must show the same picture everywhere.
    void Check() {
        uint64_t refWrong = 0, decWrong = 0, differ = 0, exact = 0;
        std::string first;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* r = ref.Px(ref.last, int(x), int(y));
                const uint8_t* d = Shown(x, y);
                if (bits == 32 && std::memcmp(r, d, 3) != 0) ++differ;
                if (!ref.lastExact[size_t{y} * w + x]) continue;
                ++exact;
                const uint32_t sv = refread::PixelAt(Src(x, y), bits), rv = refread::PixelAt(r, bits);
                const uint32_t dv = refread::PixelAt(d, bits);
                const bool refOk = rv == sv || rv == refread::StandIn(sv, bits);
                if (!refOk) ++refWrong;
                // The library's decoder gives black back from its stand-in;
                // only the darker blue itself comes back one step lighter.
                const bool decOk = dv == sv || (sv == refread::StandIn(0x0E, bits) && bits == 24 && dv == 0x0E) ||
                                   (sv == 6 && bits == 16 && dv == 7);
                if (!decOk) ++decWrong;
                if ((!refOk || !decOk) && first.empty()) {
                    char b[160];
                    std::snprintf(b, sizeof b, "first at (%u, %u): source %06x, reference reader %06x, decoder %06x", x, y,
                                  sv, rv, dv);
                    first = b;
                }
            }
        exactPixels = exact;
        EXPECT_EQ(refWrong, 0u) << "pixels the reference reader shows wrong where they must be exact; " << first;
        EXPECT_EQ(decWrong, 0u) << "pixels the decoder shows wrong where they must be exact; " << first;
        EXPECT_EQ(differ, 0u) << "pixels where the two readers differ at 32 bits";
    }
    uint64_t exactPixels = 0;

    bool AllExact() const { return exactPixels == uint64_t{w} * h; }
    int Count(uint8_t type) const { return ref.Count(type); }
    std::vector<refread::Record> Of(uint8_t type) const {
        std::vector<refread::Record> out;
        for (const refread::Record& r : ref.records)
            if (r.type == type) out.push_back(r);
        return out;
    }
    std::string Describe() const {
        std::string s;
        char b[96];
        for (const refread::Record& r : ref.records) {
            if (r.type == 3)
                std::snprintf(b, sizeof b, "move (%d,%d) %dx%d from (%d,%d); ", r.left, r.top, r.width, r.height,
                              r.srcLeft, r.srcTop);
            else if (r.type == 4)
                std::snprintf(b, sizeof b, "scroll [%d,%d] %+d; ", r.blockCol, r.blockRow, r.offset);
            else
                std::snprintf(b, sizeof b, "%s (%d,%d) %dx%d %u B; ", r.type == 1 ? "zlib" : "jpeg", r.left, r.top,
                              r.width, r.height, r.size);
            s += b;
        }
        return s;
    }
};

} // namespace shiftrig

#endif // ZEL_TESTS_CLASSIC_SHIFT_RIG_H
