// The classic encoder with scroll and move detection and lossless refresh switched off writes the frames it always wrote.
#include "classic/CEncode.h"
#include "tests/classic/encoder_scenes.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using zel::test::ScopedEnv;

// Every frame's result, length and bytes, folded into one CRC-32 per run.
struct RunDigest {
    // Zero is the starting value zlib's crc32 expects; each later call takes the previous result,
    // so the value depends on the order of the frames as well as their bytes.
    uint32_t crc = 0;
    uint64_t bytes = 0;
    std::string frames;  // per frame "result:size:crc", for the message on a mismatch
};

// One encoder serves the whole sequence, so a frame is encoded against the state the earlier ones
// left, and the frames must be sent in order from 0.
RunDigest EncodeRun(const scenes::Sequence& seq, uint32_t bits, bool hints) {
    RunDigest d;
    CEncode enc;
    EXPECT_EQ(enc.InitCodec(seq.w, seq.h, bits), CDC_OK);
    // Four bytes a pixel plus 4096 spare at every depth, so 16-bit and 24-bit runs get more room
    // than their raw picture needs.
    std::vector<uint8_t> out(size_t{seq.w} * seq.h * 4 + 4096);
    for (int i = 0; i < seq.frames; ++i) {
        scenes::Step st = seq.frame(i);
        uint32_t stride = 0;
        // The bitmap below only points into these bytes, so they have to outlive the EncodeData
        // call.
        std::vector<uint8_t> px = scenes::ToBytes(st.picture, bits, &stride);
        BmpData bmp{px.data(), stride, seq.w, seq.h, bits};
        // The size goes in as the capacity and comes back as the frame's length, so it is set
        // again for every frame.
        uint32_t size = static_cast<uint32_t>(out.size());
        BmpRect dst = st.hintDst, src = st.hintSrc;
        const bool hint = hints && st.hasHint;
        const int32_t ret = enc.EncodeData(&bmp, st.key ? 1 : 0, out.data(), &size, hint ? &dst : nullptr,
                                           hint ? &src : nullptr, 50);
        // The result is hashed rather than asserted, so a return code other than CDC_OK is
        // compared too. With a size of 0 the second crc32 call changes nothing, and these two
        // words alone mark the frame.
        const uint32_t head[2] = {static_cast<uint32_t>(ret), size};
        d.crc = crc32(d.crc, reinterpret_cast<const Bytef*>(head), sizeof head);
        d.crc = crc32(d.crc, out.data(), size);
        d.bytes += size;
        char line[64];
        // This CRC starts from 0 for each frame, unlike the running one, so the first entry that
        // differs points at the frame where the output changed.
        std::snprintf(line, sizeof line, "%d:%u:%08lx ", ret, size, crc32(0, out.data(), size));
        d.frames += line;
    }
    return d;
}

// Recorded from the encoder as it was before it detected scrolls and moves
// or refreshed lossy blocks (JPEG bytes as libjpeg-turbo 2.1.5 writes them).
struct Expected {
    // Lookup key in the form sequence/bits/none or hints; it must match the string the test
    // builds.
    const char* run;
    uint32_t crc;
    uint64_t bytes;
};
// Five sequences at three depths, with and without hints, give 30 rows. The animation rows are the
// same either way.
const Expected kBaseline[] = {
    {"terminal/32/none", 0xdf56c9f2u, 134506},
    {"terminal/32/hints", 0x346cbfacu, 70261},
    {"terminal/24/none", 0x54597296u, 178839},
    {"terminal/24/hints", 0xd2d7198cu, 76295},
    {"terminal/16/none", 0x55c4b210u, 147479},
    {"terminal/16/hints", 0x49cb0823u, 70968},
    {"two_areas/32/none", 0xca20c02bu, 159212},
    {"two_areas/32/hints", 0x944555efu, 110291},
    {"two_areas/24/none", 0x9c2512f1u, 193598},
    {"two_areas/24/hints", 0x19b6e6dbu, 119587},
    {"two_areas/16/none", 0x2cc40f87u, 173933},
    {"two_areas/16/hints", 0x0fc8def2u, 113962},
    {"drag/32/none", 0x52304a09u, 84730},
    {"drag/32/hints", 0xa796ad9cu, 59437},
    {"drag/24/none", 0xff00ff9au, 80456},
    {"drag/24/hints", 0x5b54537du, 54389},
    {"drag/16/none", 0x2699a8b1u, 72451},
    {"drag/16/hints", 0xc8b39f86u, 52607},
    {"inexact_scroll/32/none", 0x2c3d05a2u, 53821},
    {"inexact_scroll/32/hints", 0x653d5012u, 35531},
    {"inexact_scroll/24/none", 0xf568c684u, 64150},
    {"inexact_scroll/24/hints", 0xc08833b8u, 35917},
    {"inexact_scroll/16/none", 0x6f847b3au, 58791},
    {"inexact_scroll/16/hints", 0x6f3375d1u, 35947},
    {"animation/32/none", 0xbe3eab99u, 88047},
    {"animation/32/hints", 0xbe3eab99u, 88047},
    {"animation/24/none", 0xbe3eab99u, 88047},
    {"animation/24/hints", 0xbe3eab99u, 88047},
    {"animation/16/none", 0x9fea390eu, 89719},
    {"animation/16/hints", 0x9fea390eu, 89719},
};

TEST(SwitchesOff, FramesAreThoseOfTheEncoderWithoutDetectionOrRefresh) {
    // Both switches are set before the first encoder is made and stay in scope until the last run
    // is done.
    ScopedEnv detect("ZEL_CLASSIC_DETECT_MOVES", "0");
    ScopedEnv refresh("ZEL_CLASSIC_REFRESH", "0");
    std::map<std::string, Expected> expected;
    for (const Expected& e : kBaseline) expected[e.run] = e;
    std::string table;
    for (const scenes::Sequence& seq : scenes::BaselineSequences())
        for (uint32_t bits : {32u, 24u, 16u})
            for (bool hints : {false, true}) {
                const std::string run = seq.name + "/" + std::to_string(bits) + (hints ? "/hints" : "/none");
                const RunDigest d = EncodeRun(seq, bits, hints);
                char line[160];
                std::snprintf(line, sizeof line, "    {\"%s\", 0x%08xu, %llu},\n", run.c_str(), d.crc,
                              static_cast<unsigned long long>(d.bytes));
                // Added before the lookup, so a run with no recorded digest is still in the
                // printed table.
                table += line;
                auto it = expected.find(run);
                if (it == expected.end()) {
                    ADD_FAILURE() << "no recorded digest for " << run;
                    continue;
                }
                EXPECT_EQ(d.crc, it->second.crc) << run << ": frames " << d.frames;
                EXPECT_EQ(d.bytes, it->second.bytes) << run;
            }
    // The rows are printed in the syntax of kBaseline, for all runs and not just those that
    // differ.
    if (HasFailure()) std::printf("digests of this build:\n%s", table.c_str());
}

} // namespace
