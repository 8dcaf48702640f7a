// Screen sizes of the video families: encoder and decoder give one answer for every size, and a key frame of every accepted size comes back.
#include "api/ascodec.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using zel::test::TraceCapture;

constexpr int32_t kOk = CDC_OK;
constexpr int32_t kRefused = CDC_ERR_PARAM;

struct SizeCase {
    uint32_t w, h;
    int32_t h264, h265;  // what InitCodec and InitDecode both answer
};

// The edges of each family. H.264: the even part at least 16 a side, at most
// 543 macroblocks a side and 36864 a picture. H.265: the even part at least 16
// a side, and while either even side is below 32 (16-pixel CTUs) the other at
// most 4216; the library's own limits beyond that.
const SizeCase kSizes[] = {
    {1, 1, kRefused, kRefused},
    {2, 2, kRefused, kRefused},
    {15, 15, kRefused, kRefused},
    {16, 16, kOk, kOk},
    {17, 13, kRefused, kRefused},     // even part 16 x 12
    {17, 17, kOk, kOk},               // even part 16 x 16
    {64, 64, kOk, kOk},
    {1366, 768, kOk, kOk},
    {8688, 16, kOk, kRefused},        // 543 macroblocks wide
    {8704, 16, kRefused, kRefused},   // 544
    {16384, 16, kRefused, kRefused},
    {16, 16384, kRefused, kRefused},
    {16384, 2, kRefused, kRefused},
    {4096, 2304, kOk, kOk},           // 36864 macroblocks
    {4096, 2320, kRefused, kOk},      // 37120
    {7680, 4320, kRefused, kOk},
    {4216, 16, kOk, kOk},             // the widest 16-pixel-CTU picture
    {4218, 16, kOk, kRefused},
    {16, 4216, kOk, kOk},
    {16, 4218, kOk, kRefused},
    {4217, 31, kOk, kOk},             // even part 4216 x 30
    {4218, 30, kOk, kRefused},
    {4218, 32, kOk, kOk},             // 32-pixel CTUs: the library's limits alone
    {16384, 32, kRefused, kOk},
    {32, 16384, kRefused, kOk},
    {31, 16384, kRefused, kRefused},  // even part 30: 16-pixel CTUs again
};

struct Family {
    uint32_t type;
    const char* name;
    int32_t SizeCase::*expected;
};

const Family kFamilies[] = {{CDC_VER_H264, "H264", &SizeCase::h264}, {CDC_VER_SCC, "H265", &SizeCase::h265}};

// Test names carry family and size; print those, not the bytes.
void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }
void PrintTo(const SizeCase& s, std::ostream* os) { *os << s.w << "x" << s.h; }

struct EncoderDeleter {
    void operator()(IEncode* e) const { DestroyAsEncoder(e); }
};
struct DecoderDeleter {
    void operator()(IDecode* d) const { DestroyAsDecoder(d); }
};

// Smooth ramps with a few sharp-edged bars: cheap to build at 8K, and a
// picture that did not arrive (or arrived shifted) is far from it.
std::vector<uint8_t> TestScreen(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(size_t{w} * 4 * h);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = px.data() + size_t{y} * w * 4;
        for (uint32_t x = 0; x < w; ++x) {
            const bool bar = (x / 64 + y / 64) % 7 == 0;
            row[x * 4 + 0] = static_cast<uint8_t>(bar ? 30 : (x * 255) / w);
            row[x * 4 + 1] = static_cast<uint8_t>(bar ? 220 : (y * 255) / h);
            row[x * 4 + 2] = static_cast<uint8_t>(bar ? 40 : 128);
            row[x * 4 + 3] = 0;
        }
    }
    return px;
}

// PSNR over B, G and R of the top-left w x h pixels of two bitmaps with rows `stride` apart.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t stride, uint32_t w, uint32_t h) {
    double sse = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (size_t c = 0; c < 3; ++c) {
                const double d = double(a[y * stride + x * 4 + c]) - b[y * stride + x * 4 + c];
                sse += d * d;
            }
    return sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * 3.0 * w * h / sse);
}

class FamilySizes : public testing::TestWithParam<std::tuple<Family, SizeCase>> {};

TEST_P(FamilySizes, EncoderAndDecoderAgreeAndAnAcceptedKeyFrameComesBack) {
    const auto& [family, size] = GetParam();
    std::unique_ptr<IEncode, EncoderDeleter> enc(CreateAsEncoder(family.type));
    std::unique_ptr<IDecode, DecoderDeleter> dec(CreateAsDecoder(family.type));
    if (enc == nullptr || dec == nullptr) GTEST_SKIP() << family.name << " is not wholly in this build";

    const int32_t expected = size.*family.expected;
    int32_t encoded, decoded;
    {
        TraceCapture capture(0);
        encoded = enc->InitCodec(size.w, size.h, 32);
        decoded = dec->InitDecode(size.w, size.h, size.w, size.h, 32);
        if (expected == kRefused) {
            // Refused by the size rule itself, not by a codec library failing later.
            const std::string tail = "unsupported screen width = " + std::to_string(size.w) +
                                     ", height = " + std::to_string(size.h) + ", bitCount = 32";
            EXPECT_TRUE(capture.Contains("[ZC_CD] CEncodeVideo::InitCodec, " + tail));
            EXPECT_TRUE(capture.Contains("[ZC_CD] CDedcodeVideo::InitDecode, " + tail));
        }
    }
    EXPECT_EQ(encoded, decoded);
    EXPECT_EQ(encoded, expected);
    EXPECT_EQ(decoded, expected);
    if (encoded != kOk || decoded != kOk) return;

    const uint32_t stride = size.w * 4;
    std::vector<uint8_t> source = TestScreen(size.w, size.h);
    std::vector<uint8_t> packet(AsCodecMaxFrameBytes(family.type, size.w, size.h, 32));
    uint32_t packetSize = static_cast<uint32_t>(packet.size());
    BmpData in{source.data(), stride, size.w, size.h, 32};
    ASSERT_EQ(enc->EncodeData(&in, 1, packet.data(), &packetSize, nullptr, nullptr, 80), CDC_OK);
    std::vector<uint8_t> shown(source.size(), 0xEE);
    BmpData out{shown.data(), stride, size.w, size.h, 32};
    ASSERT_EQ(dec->DecodeData(packet.data(), packetSize, &out), CDC_OK);
    // The even part is coded; an odd last column or row is not.
    EXPECT_GT(Psnr(source, shown, stride, size.w & ~1u, size.h & ~1u), 25.0);
}

INSTANTIATE_TEST_SUITE_P(Table, FamilySizes, testing::Combine(testing::ValuesIn(kFamilies), testing::ValuesIn(kSizes)),
                         [](const auto& testInfo) {
                             const Family& f = std::get<0>(testInfo.param);
                             const SizeCase& s = std::get<1>(testInfo.param);
                             return std::string(f.name) + "_" + std::to_string(s.w) + "x" + std::to_string(s.h);
                         });

} // namespace
