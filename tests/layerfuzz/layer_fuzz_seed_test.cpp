// Seeds of the decoder-layer fuzz targets: made from our encoders' committed packet seeds and the overflow fixtures, and replayed through the layers of this build.
//
// The layer targets read the public-API targets' layout, so those seeds serve
// as they are; the fixtures (packets stored as length + packet) only need a
// screen in front. With ZEL_FUZZ_SEED_DIR set the seeds are written there, in
// fuzz/corpus/<target>/ below it:
//   ZEL_FUZZ_SEED_DIR=fuzz/corpus build/rel/tests/layerfuzz_tests --gtest_filter='LayerFuzzSeeds.*'
#include "fuzz/h264_layer_steps.h"
#include "fuzz/h265_layer_steps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const fs::path kRoot = ZEL_LAYER_FUZZ_ROOT;

Bytes ReadFile(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

enum class Codec { kH264, kH265 };

// Where a seed comes from: a committed seed of a public-API target (its flag
// byte replaced when asked), or a fixture of stored packets given a screen.
struct SeedSource {
    const char* name;
    Codec codec;
    const char* from;    // below the source tree
    bool fixture;
    uint32_t width, height;  // the fixture's screen
    int flags;               // -1: as in the source
    // What replaying it must do on either layer of the codec.
    uint32_t packets, accepted, pictures;
};

// A key picture, typing, a scroll, a key picture asked for and typing: six
// packets, all decoded. Set up again after the first, the P pictures are
// refused until that second key picture. Both overflowing units are refused
// before any layer sees them.
constexpr SeedSource kSeeds[] = {
    {"64x48", Codec::kH264, "fuzz/corpus/video264_packet_fuzzer/64x48", false, 0, 0, -1, 6, 6, 6},
    {"100x70", Codec::kH264, "fuzz/corpus/video264_packet_fuzzer/100x70", false, 0, 0, -1, 6, 6, 6},
    {"64x48_reinit", Codec::kH264, "fuzz/corpus/video264_packet_fuzzer/64x48", false, 0, 0, 1, 6, 3, 3},
    {"two_packet_overflow", Codec::kH264, "tests/unitcheck/data/h264_two_packet_overflow.pk", true, 17, 16, 0, 2, 0,
     0},
    {"two_packet_overflow_clean", Codec::kH264, "tests/upstream/data/h264_two_packet_overflow_clean.pk", true, 17, 16,
     0, 2, 0, 0},
    {"96x64", Codec::kH265, "fuzz/corpus/h265_packet_fuzzer/96x64", false, 0, 0, -1, 4, 4, 4},
    {"161x101_odd", Codec::kH265, "fuzz/corpus/h265_packet_fuzzer/161x101_odd", false, 0, 0, -1, 4, 4, 4},
    {"128x96_again", Codec::kH265, "fuzz/corpus/h265_packet_fuzzer/128x96_again", false, 0, 0, -1, 4, 1, 1},
};

Bytes MakeSeed(const SeedSource& s) {
    Bytes source = ReadFile(kRoot / s.from);
    if (!s.fixture) {
        // Both layouts keep their flags in the fifth byte, H.265's above two depth bits.
        if (s.flags >= 0 && source.size() >= 5)
            source[4] = static_cast<uint8_t>(s.codec == Codec::kH264 ? s.flags : (source[4] & 3) | s.flags << 2);
        return source;
    }
    Bytes seed;
    if (s.codec == Codec::kH264)
        zel::fuzz::PutVideoGeometry(seed, s.width, s.height, static_cast<uint32_t>(s.flags));
    else
        zel::fuzz::PutGeometry(seed, s.width, s.height, 32, static_cast<uint32_t>(s.flags));
    seed.insert(seed.end(), source.begin(), source.end());
    return seed;
}

// The targets whose layer this build's library holds.
#if ZEL_VIDEO_DECODER_AVCODEC
constexpr const char* kH264Target = "h264_avcodec_fuzzer";
constexpr const char* kH265Target = "h265_avcodec_fuzzer";
#else
constexpr const char* kH264Target = "h264_openh264_fuzzer";
constexpr const char* kH265Target = "h265_de265_fuzzer";
#endif
constexpr const char* kOtherH264Target = ZEL_VIDEO_DECODER_AVCODEC ? "h264_openh264_fuzzer" : "h264_avcodec_fuzzer";
constexpr const char* kOtherH265Target = ZEL_VIDEO_DECODER_AVCODEC ? "h265_de265_fuzzer" : "h265_avcodec_fuzzer";

zel::fuzz::LayerRun Replay(Codec codec, const Bytes& input) {
    return codec == Codec::kH264 ? zel::fuzz::DecodeH264Layer(input.data(), input.size())
                                 : zel::fuzz::DecodeH265Layer(input.data(), input.size());
}

TEST(LayerFuzzSeeds, EachSeedDoesWhatItsStreamShouldAndIsCommittedForBothLayers) {
    const char* dir = std::getenv("ZEL_FUZZ_SEED_DIR");
    for (const SeedSource& s : kSeeds) {
        SCOPED_TRACE(s.name);
        const Bytes seed = MakeSeed(s);
        ASSERT_GT(seed.size(), 5u);
        const zel::fuzz::LayerRun run = Replay(s.codec, seed);
        EXPECT_EQ(run.packets, s.packets);
        EXPECT_EQ(run.accepted, s.accepted);
        EXPECT_EQ(run.pictures, s.pictures);
        EXPECT_EQ(run.failed, 0u);
        const bool h264 = s.codec == Codec::kH264;
        for (const char* target : {h264 ? kH264Target : kH265Target, h264 ? kOtherH264Target : kOtherH265Target}) {
            if (dir != nullptr) {
                const fs::path folder = fs::path(dir) / target;
                fs::create_directories(folder);
                std::ofstream(folder / s.name, std::ios::binary)
                    .write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
            }
            EXPECT_TRUE(ReadFile(kRoot / "fuzz/corpus" / target / s.name) == seed) << target << " lacks this seed";
        }
    }
}

// Every committed seed of this build's layer targets, findings included,
// replays without a failed property (which would abort here).
TEST(LayerFuzzSeeds, CommittedSeedsReplayThroughThisBuildsLayers) {
    struct {
        const char* target;
        Codec codec;
    } targets[] = {{kH264Target, Codec::kH264}, {kH265Target, Codec::kH265}};
    for (const auto& t : targets) {
        size_t seeds = 0;
        for (const auto& entry : fs::directory_iterator(kRoot / "fuzz/corpus" / t.target)) {
            SCOPED_TRACE(entry.path().string());
            EXPECT_GT(Replay(t.codec, ReadFile(entry.path())).packets, 0u);
            ++seeds;
        }
        EXPECT_GE(seeds, t.codec == Codec::kH264 ? 5u : 3u) << t.target;
    }
}

} // namespace
