// Seeds of the H.265 packet fuzz target, made from real encoder output; every committed seed replays and decodes.
//
// With ZEL_FUZZ_SEED_DIR set (and x265 in the build) the seeds are written
// there, in fuzz/corpus/h265_packet_fuzzer/ below it:
//   ZEL_FUZZ_SEED_DIR=fuzz/corpus build/rel/tests/h265_tests --gtest_filter='FuzzSeeds.*'
#include "api/ascodec.h"
#include "fuzz/h265_packet.h"
#include "tests/support/scratch.h"
#include "tests/support/screen_content.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using zel::test::ScreenContent;

const std::string kSeedDir = std::string(ZEL_H265_DATA_DIR) + "/../../../fuzz/corpus/h265_packet_fuzzer";

// Packets in an input of the target's layout.
size_t Packets(const std::vector<uint8_t>& input) {
    zel::fuzz::Reader r(input.data(), input.size());
    zel::fuzz::ReadGeometry(r);
    size_t n = 0;
    while (r.Left() > 0 && n < zel::fuzz::kMaxChunks) {
        zel::fuzz::ReadChunk(r);
        ++n;
    }
    return n;
}

// Every packet of a real session gives a picture, except after the decoder
// was set up again ("_again"): its first picture is then the last it gets,
// the rest refer to pictures it no longer has.
int ExpectedPictures(const std::string& name, const std::vector<uint8_t>& input) {
    const bool again = name.size() > 6 && name.compare(name.size() - 6, 6, "_again") == 0;
    return again ? 1 : static_cast<int>(Packets(input));
}

#if ZEL_WITH_X265
// A key frame, typing, video and a scroll as the encoder codes them, in the target's layout.
std::vector<uint8_t> Session(uint32_t width, uint32_t height, uint32_t flags) {
    std::vector<uint8_t> seed;
    zel::fuzz::PutGeometry(seed, width, height, 32, flags);
    zel::test::ScopedEnv display("DISPLAY", nullptr);
    IEncode* enc = CreateAsEncoder(CDC_VER_SCC);
    EXPECT_NE(enc, nullptr);
    if (enc == nullptr || enc->InitCodec(width, height, 32) != CDC_OK) return {};
    ScreenContent screen(static_cast<int>(width), static_cast<int>(height));
    const ScreenContent::Activity steps[] = {ScreenContent::Activity::kStill, ScreenContent::Activity::kScrolling,
                                             ScreenContent::Activity::kVideo, ScreenContent::Activity::kScrolling};
    for (const auto a : steps) {
        screen.Step(a);
        BmpData bmp{screen.data(), screen.stride(), width, height, 32};
        std::vector<uint8_t> packet(size_t{width} * height * 4 + 1024);
        uint32_t size = uint32_t(packet.size());
        if (enc->EncodeData(&bmp, 0, packet.data(), &size, nullptr, nullptr, 0) == CDC_OK)
            zel::fuzz::PutChunk(seed, packet.data(), size);
    }
    DestroyAsEncoder(enc);
    return seed;
}

TEST(FuzzSeeds, RealPacketsDecodeInTheTargetsLayoutAndAreWrittenWhenAsked) {
    const struct {
        const char* name;
        uint32_t width, height, flags;
    } seeds[] = {{"96x64", 96, 64, 0}, {"161x101_odd", 161, 101, 0}, {"256x144", 256, 144, 0},
                 {"128x96_again", 128, 96, 2}, {"128x96_no_buffer", 128, 96, 1}};
    const char* dir = std::getenv("ZEL_FUZZ_SEED_DIR");
    for (const auto& s : seeds) {
        const std::vector<uint8_t> seed = Session(s.width, s.height, s.flags);
        ASSERT_FALSE(seed.empty()) << s.name;
        // Every packet of a real session gives a picture (a no-change frame has no packet).
        EXPECT_EQ(Packets(seed), 4u) << s.name;
        EXPECT_EQ(zel::fuzz::DecodeH265Packets(seed.data(), seed.size()), ExpectedPictures(s.name, seed)) << s.name;
        if (dir != nullptr) {
            const fs::path folder = fs::path(dir) / "h265_packet_fuzzer";
            fs::create_directories(folder);
            std::ofstream(folder / s.name, std::ios::binary)
                .write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
        }
    }
}
#endif

TEST(FuzzSeeds, CommittedSeedsReplayAndTheirPacketsDecode) {
    size_t seeds = 0;
    for (const auto& entry : fs::directory_iterator(kSeedDir)) {
        std::ifstream f(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(zel::fuzz::DecodeH265Packets(bytes.data(), bytes.size()),
                  ExpectedPictures(entry.path().filename().string(), bytes))
            << entry.path();
        ++seeds;
    }
    EXPECT_GE(seeds, 5u);
}

} // namespace
