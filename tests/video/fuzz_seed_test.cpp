// Seeds for the H.264 packet fuzz target, made from real encoder output in the target's input layout.
//
// The test checks that every seed reads back as written and decodes. With
// ZEL_FUZZ_SEED_DIR set it also writes them there (the committed ones live in
// fuzz/corpus/):
//   ZEL_FUZZ_SEED_DIR=fuzz/corpus build/rel/tests/video_tests --gtest_filter='VideoFuzzSeeds.*'
#if ZEL_HAVE_H264

#include "api/ascodec.h"
#include "fuzz/video_input.h"
#include "tests/video/desktop_sequence.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Seed {
    std::string name;
    std::vector<uint8_t> bytes;
};

// A key picture, typing, a scroll and a key picture on request, as the encoder makes them.
std::vector<std::vector<uint8_t>> Record(uint32_t w, uint32_t h, uint32_t frames) {
    zel::test::DesktopSequence desktop(w, h, (frames + 3) / 4);
    IEncode* enc = CreateAsEncoder(CDC_VER_H264);
    EXPECT_EQ(enc->InitCodec(w, h, 32), CDC_OK);
    std::vector<std::vector<uint8_t>> packets;
    for (uint32_t f = 0; f < frames; ++f) {
        BmpData bmp = desktop.Render(f);
        std::vector<uint8_t> out(1 << 20);
        uint32_t size = static_cast<uint32_t>(out.size());
        EXPECT_EQ(enc->EncodeData(&bmp, f == frames - 2 ? 1 : 0, out.data(), &size, nullptr, nullptr, 80), CDC_OK);
        out.resize(size);
        packets.push_back(out);
    }
    DestroyAsEncoder(enc);
    return packets;
}

std::vector<Seed> MakeSeeds() {
    std::vector<Seed> seeds;
    struct Session {
        uint32_t w, h, flags;
    } sessions[] = {{64, 48, 0}, {100, 70, 0}, {160, 96, 1}, {271, 130, 0}};
    for (const Session& s : sessions) {
        const auto packets = Record(s.w, s.h, 6);
        std::vector<uint8_t> seed;
        zel::fuzz::PutVideoGeometry(seed, s.w, s.h, s.flags);
        for (const auto& p : packets) zel::fuzz::PutChunk(seed, p.data(), p.size());
        seeds.push_back({std::to_string(s.w) + "x" + std::to_string(s.h) + (s.flags ? "_reinit" : ""), seed});
    }
    return seeds;
}

TEST(VideoFuzzSeeds, SeedsReadBackAndDecode) {
    const char* dir = std::getenv("ZEL_FUZZ_SEED_DIR");
    for (const Seed& seed : MakeSeeds()) {
        SCOPED_TRACE(seed.name);
        zel::fuzz::Reader in(seed.bytes.data(), seed.bytes.size());
        const zel::fuzz::VideoGeometry g = zel::fuzz::ReadVideoGeometry(in);
        IDecode* dec = CreateAsDecoder(CDC_VER_H264);
        ASSERT_EQ(dec->InitDecode(g.width, g.height, g.width, g.height, 32), CDC_OK);
        std::vector<uint8_t> picture(size_t{g.width} * 4 * g.height);
        BmpData out{picture.data(), g.width * 4, g.width, g.height, 32};
        int packets = 0;
        while (in.Left() > 0) {
            const zel::fuzz::Chunk packet = zel::fuzz::ReadChunk(in);
            EXPECT_EQ(dec->DecodeData(packet.p.get(), static_cast<uint32_t>(packet.n), &out), CDC_OK) << packets;
            ++packets;
        }
        EXPECT_EQ(packets, 6);
        DestroyAsDecoder(dec);
        if (dir) {
            const std::filesystem::path folder = std::filesystem::path(dir) / "video264_packet_fuzzer";
            std::filesystem::create_directories(folder);
            std::ofstream(folder / seed.name, std::ios::binary)
                .write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
        }
    }
}

} // namespace

#endif // ZEL_HAVE_H264
