// The public header's version and output-capacity helpers, checked through the public API.
#include "api/ascodec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(Version, HeaderLibraryAndProjectAgree) {
    EXPECT_EQ(GetAsCodecVersion(), uint32_t(ZEL_SCREENCODEC_VERSION));
    const std::string header = std::to_string(ZEL_SCREENCODEC_VERSION_MAJOR) + "." +
                               std::to_string(ZEL_SCREENCODEC_VERSION_MINOR) + "." +
                               std::to_string(ZEL_SCREENCODEC_VERSION_PATCH);
    EXPECT_EQ(header, ZEL_PROJECT_VERSION);
}

TEST(Capacity, ScreensTheEncodersRefuseHaveNoCapacity) {
    for (const uint32_t type : {0u, 2u, 3u, 5u}) {
        EXPECT_EQ(AsCodecMaxFrameBytes(type, 0, 10, 32), 0u);
        EXPECT_EQ(AsCodecMaxFrameBytes(type, 16385, 10, 32), 0u);
        EXPECT_EQ(AsCodecMaxFrameBytes(type, 7681, 4320, 32), 0u);
        EXPECT_EQ(AsCodecMaxFrameBytes(type, 64, 64, 8), 0u);
        EXPECT_GT(AsCodecMaxFrameBytes(type, 7680, 4320, 32), 7680u * 4320u * 3u);
    }
}

// Noise is the worst a screen can be: every block changes, JPEG and zlib
// both grow. A frame of it must fit in exactly the capacity the header gives.
TEST(Capacity, ClassicFramesOfNoiseFitTheBound) {
    std::mt19937 rng(7);
    struct Screen {
        uint32_t w, h, bits;
    };
    for (const Screen s : {Screen{1, 1, 32}, Screen{33, 17, 16}, Screen{67, 35, 24}, Screen{640, 480, 32},
                           Screen{1365, 767, 24}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + "x" + std::to_string(s.bits));
        IEncode* enc = CreateAsEncoder(CDC_VER_CLASSIC);
        ASSERT_NE(enc, nullptr);
        ASSERT_EQ(enc->InitCodec(s.w, s.h, s.bits), CDC_OK);
        const uint32_t line = (s.w * s.bits + 31) / 32 * 4;
        std::vector<uint8_t> pixels(size_t{line} * s.h);
        const uint32_t capacity = AsCodecMaxFrameBytes(CDC_VER_CLASSIC, s.w, s.h, s.bits);
        std::vector<uint8_t> out(capacity);
        for (int frame = 0; frame < 3; ++frame) {
            for (uint8_t& p : pixels) p = static_cast<uint8_t>(rng());
            BmpData bmp{pixels.data(), line, s.w, s.h, s.bits};
            uint32_t size = capacity;
            // Quality 100 makes the largest JPEG; the shorter payload still wins.
            EXPECT_EQ(enc->EncodeData(&bmp, frame == 0, out.data(), &size, nullptr, nullptr, 100), CDC_OK);
            EXPECT_GT(size, 0u);
            EXPECT_LE(size, capacity);
        }
        DestroyAsEncoder(enc);
    }
}

} // namespace
