// Seeds for the classic fuzz targets, made from real encoder output in the targets' input layout.
//
// The test checks that the layout reads back as written and that every seed
// decodes. With ZEL_FUZZ_SEED_DIR set it also writes the seeds there, one
// folder per target (the committed ones live in fuzz/corpus/):
//   ZEL_FUZZ_SEED_DIR=fuzz/corpus build-dec/tests/classic_tests --gtest_filter='FuzzSeeds.*'
#include "api/ascodec.h"
#include "fuzz/fuzz_input.h"
#include "tests/classic/decoder_frames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using zel::test::Bytes;
using zel::test::Desktop;
using zel::test::FrameBuilder;
using zel::test::Records;

// Encodes a scripted desktop session at several sizes and depths, packs the resulting frames into
// fuzz inputs, and proves the inputs by decoding them again. Control runs from Sessions through
// Record to Seeds, and the test consumes the result. A seed's target decides how its bytes are
// laid out, how the test reads them back and which folder they are written to. Writer and reader
// share no description of the layout, so a field added or reordered in Seeds must change in the
// test's loop too.
struct Seed {
    std::string target, name;
    Bytes bytes;
};

// The frames stay in encoding order, because those after the key frame build on the picture left
// by the ones before.
struct Session {
    uint32_t width, height, bits;
    std::vector<Bytes> frames;
};

// A key frame, typing, a photo panel change and a moved window, as the encoder makes them.
Session Record(uint32_t w, uint32_t h, uint32_t bits) {
    // A failed set-up returns this with no frames, which the test's count of four then reports.
    Session s{w, h, bits, {}};
    IEncode* enc = CreateAsEncoder(CDC_VER_CLASSIC);
    EXPECT_NE(enc, nullptr);
    if (enc == nullptr || enc->InitCodec(w, h, bits) != CDC_OK) return s;
    Desktop d(w, h, bits);
    // Captures the desktop by reference, so a call encodes whatever is drawn at that moment. A
    // failed or empty encode adds no frame.
    auto send = [&](int key, BmpRect* dst, BmpRect* src) {
        Bytes out(size_t{w} * h * 4 + 4096);
        // Goes in as the buffer's capacity and comes back as the encoded length. For 96 x 64 the
        // capacity is 24576 + 4096 = 28672 bytes.
        uint32_t size = static_cast<uint32_t>(out.size());
        BmpData bmp = d.Bitmap();
        if (enc->EncodeData(&bmp, key, out.data(), &size, dst, src, 80) == CDC_OK && size > 0) {
            out.resize(size);
            s.frames.push_back(out);
        }
    };
    d.Draw(10, 5, 0);
    send(1, nullptr, nullptr);
    for (int ch = 0; ch < 4; ++ch) d.Glyph(14 + ch * 7, 50, ch);
    send(0, nullptr, nullptr);
    d.Draw(10, 5, 40);
    // Draw repaints the whole screen, so the typed glyphs are drawn again. Otherwise this frame
    // would also carry their removal, not just the new photo phase.
    for (int ch = 0; ch < 4; ++ch) d.Glyph(14 + ch * 7, 50, ch);
    send(0, nullptr, nullptr);
    Desktop moved(w, h, bits);
    moved.Draw(30, 17, 40);
    d = moved;
    // Both rectangles have the size Window draws, at its new and old origins. They reach past the
    // screen: 17 + 70 = 87 rows against heights of 64 and 70.
    BmpRect dst{30, 17, 110, 70}, src{10, 5, 110, 70};
    send(0, &dst, &src);
    DestroyAsEncoder(enc);
    return s;
}

std::vector<Session> Sessions() {
    std::vector<Session> out;
    for (uint32_t bits : {16u, 24u, 32u}) {
        out.push_back(Record(96, 64, bits));
        out.push_back(Record(130, 70, bits));
    }
    return out;
}

std::string Name(const Session& s) {
    return std::to_string(s.bits) + "bit_" + std::to_string(s.width) + "x" + std::to_string(s.height);
}

std::vector<Seed> Seeds(const std::vector<Session>& sessions) {
    std::vector<Seed> seeds;
    uint32_t flags = 0;
    for (const Session& s : sessions) {
        // Whole frames, in order, one caller-buffer mode per seed.
        Bytes frame;
        // The counter runs on across sessions, so the six sessions get flags 0 to 5.
        zel::fuzz::PutGeometry(frame, s.width, s.height, s.bits, flags++ % 8);
        for (const Bytes& f : s.frames) zel::fuzz::PutChunk(frame, f.data(), f.size());
        seeds.push_back({"classic_frame_fuzzer", Name(s), frame});

        // Each region alone, its header fields as the region call's arguments.
        Bytes regions;
        zel::fuzz::PutGeometry(regions, s.width, s.height, s.bits, 0);
        bool jpegTaken = false;
        for (const Bytes& f : s.frames)
            for (const zel::test::Record& r : Records(f)) {
                // Moves (3) and scrolls (4) carry no payload, so they cannot become region calls.
                if (r.type != 1 && r.type != 2) continue;
                regions.push_back(r.type);
                // The mask keeps the low 16 bits: -1 is stored as 0xFFFF and becomes -1 again
                // through the test's int16_t cast.
                for (int v : {r.left, r.top, r.width, r.height}) zel::fuzz::PutU16(regions, static_cast<uint32_t>(v) & 0xFFFF);
                zel::fuzz::PutU32(regions, r.bitCount);
                zel::fuzz::PutChunk(regions, f.data() + r.payload, r.size);
                // One JPEG per session for the image library: limit = the screen.
                if (r.type == 2 && !jpegTaken) {
                    Bytes jpeg;
                    // The limits are stored less one, 129 for a width of 130. Together they take
                    // four bytes, so the JPEG starts at index 4.
                    zel::fuzz::PutU16(jpeg, (s.width - 1) & 0xFFFF);
                    zel::fuzz::PutU16(jpeg, (s.height - 1) & 0xFFFF);
                    jpeg.insert(jpeg.end(), f.begin() + r.payload, f.begin() + r.payload + r.size);
                    seeds.push_back({"image_load_fuzzer", Name(s), jpeg});
                    jpegTaken = true;
                }
            }
        seeds.push_back({"classic_region_fuzzer", Name(s), regions});
    }
    // The encoder writes no block scrolls: one hand-built frame of them after a zlib key frame.
    Bytes scroll;
    zel::fuzz::PutGeometry(scroll, 100, 70, 24, 0);
    // Tiles of 10 x 10 pixels make displaced blocks visible. The red byte never falls below 0x20,
    // so no pixel is all zero, which a zlib region would take as unchanged.
    const Bytes key = zel::test::Zlib(zel::test::RegionRows(100, 70, 24, [](uint32_t x, uint32_t y) { return 0x204060u + (x / 10) * 0x081008u + (y / 10) * 0x100800u; }));
    const Bytes keyFrame = FrameBuilder().Region(1, 0, 0, 100, 70, 24, key).take();
    // Offsets of both signs are covered; -8 travels as F8 FF FF FF.
    const Bytes scrolls = FrameBuilder().Scroll(0, 1, -8).Scroll(2, 0, 12).Scroll(3, 2, -30).Move(0, 0, 20, 20, 50, 40).take();
    zel::fuzz::PutChunk(scroll, keyFrame.data(), keyFrame.size());
    zel::fuzz::PutChunk(scroll, scrolls.data(), scrolls.size());
    seeds.push_back({"classic_frame_fuzzer", "24bit_100x70_scrolls", scroll});
    return seeds;
}

TEST(FuzzSeeds, LayoutReadsBackAndEverySeedDecodes) {
    const std::vector<Session> sessions = Sessions();
    for (const Session& s : sessions) {
        SCOPED_TRACE(Name(s));
        EXPECT_EQ(s.frames.size(), 4u);
    }
    const std::vector<Seed> seeds = Seeds(sessions);
    for (const Seed& seed : seeds) {
        SCOPED_TRACE(seed.target + "/" + seed.name);
        // Image seeds have no geometry prefix, so they must not reach the reader below.
        if (seed.target == "image_load_fuzzer") {
            EXPECT_EQ(seed.bytes[4], 0xFF);  // a JPEG begins with its SOI marker
            EXPECT_EQ(seed.bytes[5], 0xD8);
            continue;
        }
        zel::fuzz::Reader in(seed.bytes.data(), seed.bytes.size());
        const zel::fuzz::Geometry g = zel::fuzz::ReadGeometry(in);
        IDecode* dec = CreateAsDecoder(CDC_VER_CLASSIC);
        ASSERT_EQ(dec->InitDecode(g.width, g.height, g.width, g.height, g.bitCount), CDC_OK);
        int chunks = 0;
        while (in.Left() > 0) {
            BmpData out{};
            if (seed.target == "classic_frame_fuzzer") {
                const zel::fuzz::Chunk f = zel::fuzz::ReadChunk(in);
                ASSERT_GT(f.n, 0u);
                EXPECT_EQ(dec->DecodeData(f.p.get(), static_cast<uint32_t>(f.n), &out), CDC_OK);
            } else {
                const uint8_t type = static_cast<uint8_t>(in.U8());
                // Declarators are evaluated left to right, so the reads follow the layout. Reads
                // placed directly in the call's arguments would have no fixed order.
                const int16_t x = static_cast<int16_t>(in.U16()), y = static_cast<int16_t>(in.U16());
                const int16_t w = static_cast<int16_t>(in.U16()), h = static_cast<int16_t>(in.U16());
                const uint32_t bitCount = in.U32();
                const zel::fuzz::Chunk p = zel::fuzz::ReadChunk(in);
                ASSERT_GT(p.n, 0u);
                EXPECT_EQ(dec->DecodeData(p.p.get(), static_cast<uint32_t>(p.n), &out, type, x, y, w, h, bitCount), CDC_OK);
            }
            // The record started zeroed, so this shows the decoder filled it in, and with the
            // whole screen's width even for a single region.
            EXPECT_EQ(out.uiBmpWidth, g.width);
            ++chunks;
        }
        // A seed holding just its geometry would skip the loop and otherwise pass.
        EXPECT_GT(chunks, 0);
        DestroyAsDecoder(dec);
    }
    // The geometry prefix names the sessions' screens.
    Bytes prefix;
    zel::fuzz::PutGeometry(prefix, 130, 70, 32, 5);
    zel::fuzz::Reader in(prefix.data(), prefix.size());
    const zel::fuzz::Geometry g = zel::fuzz::ReadGeometry(in);
    EXPECT_EQ(g.width, 130u);
    EXPECT_EQ(g.height, 70u);
    EXPECT_EQ(g.bitCount, 32u);
    EXPECT_EQ(g.flags, 5u);

    if (const char* dir = std::getenv("ZEL_FUZZ_SEED_DIR")) {
        for (const Seed& seed : seeds) {
            const std::filesystem::path folder = std::filesystem::path(dir) / seed.target;
            std::filesystem::create_directories(folder);
            // Binary mode keeps bytes equal to a newline from being translated on some platforms.
            // An existing seed of the same name is overwritten.
            std::ofstream(folder / seed.name, std::ios::binary)
                .write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
        }
    }
}

} // namespace
