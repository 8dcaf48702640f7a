// H.265 encoders set up, used and released on four threads at once: each gives what it gives alone (run it under TSan too).
#include "api/ascodec.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>
#include <vector>

#if ZEL_WITH_X265

namespace {

constexpr uint32_t kW = 192, kH = 128;
constexpr int kThreads = 4;
constexpr int kRounds = 3;

struct EncoderDeleter {
    void operator()(IEncode* e) const { DestroyAsEncoder(e); }
};
using Encoder = std::unique_ptr<IEncode, EncoderDeleter>;

// A screen that differs from seed to seed, so that crossed encoders would show.
std::vector<uint8_t> Screen(uint32_t seed) {
    std::vector<uint8_t> px(size_t{kW} * 4 * kH);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i / 4 % kW) * seed + (i / (4 * kW)) * 3 + i % 4 * 40);
    return px;
}

// The key frame of `seed`'s screen from an encoder set up for it; empty on any failure.
std::vector<uint8_t> KeyFrame(IEncode* enc, uint32_t seed) {
    std::vector<uint8_t> screen = Screen(seed);
    BmpData bmp{screen.data(), kW * 4, kW, kH, 32};
    std::vector<uint8_t> packet(AsCodecMaxFrameBytes(CDC_VER_SCC, kW, kH, 32));
    uint32_t size = static_cast<uint32_t>(packet.size());
    if (enc->EncodeData(&bmp, 1, packet.data(), &size, nullptr, nullptr, 0) != CDC_OK) return {};
    packet.resize(size);
    return packet;
}

// The threads' opens come first in the test, before any encoder of its own:
// run alone (--gtest_filter) they are the process's first x265 opens, when
// x265 and libnuma still set up their process-wide state.
TEST(ConcurrentOpen, FourEncodersOpenedAndClosedAtOnceEachGiveWhatTheyGiveAlone) {
    // No player window to ask about: every picture is coded the same way on every run.
    zel::test::ScopedEnv display("DISPLAY", nullptr);
    zel::test::ScopedEnv player("ZEL_PLAYER_RECT", nullptr);
    std::vector<std::vector<int32_t>> init(kRounds, std::vector<int32_t>(kThreads, -1));
    std::vector<std::vector<std::vector<uint8_t>>> got(kRounds, std::vector<std::vector<uint8_t>>(kThreads));
    for (int round = 0; round < kRounds; ++round) {
        // Every thread waits for all the others before it opens and again
        // before it closes, so that opens meet opens and closes meet closes.
        std::latch opening(kThreads), closing(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, round, t] {
                Encoder enc(CreateAsEncoder(CDC_VER_SCC));
                opening.arrive_and_wait();
                init[round][t] = enc ? enc->InitCodec(kW, kH, 32) : -1;
                if (init[round][t] == CDC_OK) got[round][t] = KeyFrame(enc.get(), uint32_t(t + 1));
                closing.arrive_and_wait();
                enc.reset();
            });
        }
        for (std::thread& th : threads) th.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        Encoder enc(CreateAsEncoder(CDC_VER_SCC));
        ASSERT_NE(enc, nullptr);
        ASSERT_EQ(enc->InitCodec(kW, kH, 32), CDC_OK);
        const std::vector<uint8_t> solo = KeyFrame(enc.get(), uint32_t(t + 1));
        ASSERT_FALSE(solo.empty()) << t;
        for (int round = 0; round < kRounds; ++round) {
            EXPECT_EQ(init[round][t], CDC_OK) << "round " << round << ", thread " << t;
            EXPECT_EQ(got[round][t], solo) << "round " << round << ", thread " << t;
        }
    }
}

} // namespace

#endif // ZEL_WITH_X265
