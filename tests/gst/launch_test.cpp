// gst-launch-1.0 on pipelines the elements refuse: each ends by itself, non-zero, with the element's own error.
#if ZSC_GST_TESTS

#include "tests/gst/gst_support.h"

#include <iostream>

namespace zsc::gsttest {
namespace {

using namespace std::chrono_literals;

// Each pipeline runs a few times: with the error posted before the sinks had
// prerolled, most runs of these on one CPU hung until they were killed.
constexpr int kRuns = 3;
constexpr auto kLimit = 20s;

enum class Fails {
    kEncoderRefuses,  // the family's encoder refuses the size at set-up (or the family is not built)
    kNoBoard,         // the whiteboard codec library is not installed
    kCapsRefused,     // zscdec refuses the caps before it creates a decoder
    kDecoderRefuses,  // the family's decoder refuses the size at set-up (or the family is not built)
};

struct Refusal {
    const char* name;
    bool encoder;      // zscenc, else zscdec
    const char* codec;
    int width, height, bits;
    Fails fails;
    const char* downstream = "fakesink";
};

const Refusal kRefusals[] = {
    {"h264_15x15", true, "h264", 15, 15, 32, Fails::kEncoderRefuses},
    {"h264_17x13", true, "h264", 17, 13, 32, Fails::kEncoderRefuses},
    {"h264_16384x2", true, "h264", 16384, 2, 32, Fails::kEncoderRefuses},
    {"h264_15x15_into_a_parser", true, "h264", 15, 15, 32, Fails::kEncoderRefuses, "h264parse ! fakesink"},
    {"h264_above_36864_macroblocks", true, "h264", 4096, 2320, 32, Fails::kEncoderRefuses},
    {"h265_15x15", true, "h265", 15, 15, 32, Fails::kEncoderRefuses},
    {"h265_17x13", true, "h265", 17, 13, 32, Fails::kEncoderRefuses},
    {"h265_16384x2", true, "h265", 16384, 2, 32, Fails::kEncoderRefuses},
    {"board_encoder", true, "board", 64, 48, 32, Fails::kNoBoard},
    {"classic_16384x16384_frames", false, "classic", 16384, 16384, 32, Fails::kCapsRefused},
    {"classic_16384x16384_frames_into_videoconvert", false, "classic", 16384, 16384, 32, Fails::kCapsRefused,
     "videoconvert ! fakesink"},
    {"h264_frames_of_24_bits", false, "h264", 64, 48, 24, Fails::kCapsRefused},
    {"h264_15x15_frames", false, "h264", 15, 15, 32, Fails::kDecoderRefuses},
    {"board_decoder", false, "board", 64, 48, 32, Fails::kDecoderRefuses},
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

uint32_t TypeOf(const char* codec) {
    const std::string c = codec;
    return c == "h264" ? CDC_VER_H264 : c == "h265" ? CDC_VER_SCC : c == "board" ? CDC_VER_BOARD : CDC_VER_CLASSIC;
}

bool EncoderBuilt(uint32_t type) {
    IEncode* enc = CreateAsEncoder(type);
    const bool ok = enc && enc->GetType() == type;
    DestroyAsEncoder(enc);
    return ok;
}

// Pictures from videotestsrc into zscenc, or fixed caps over a few frames of
// noise into zscdec (the caps filter upstream of it must take them as they are).
std::string PipelineOf(const Refusal& r) {
    const std::string size = ",width=" + std::to_string(r.width) + ",height=" + std::to_string(r.height);
    if (r.encoder)
        return "videotestsrc num-buffers=3 ! video/x-raw,format=BGRx" + size + " ! zscenc codec=" + r.codec + " ! " +
               r.downstream;
    return std::string("fakesrc num-buffers=3 sizetype=fixed sizemax=64 filltype=random ! application/x-zsc,codec=") +
           r.codec + size + ",bits=" + std::to_string(r.bits) + " ! zscdec ! " + r.downstream;
}

// How gst-launch-1.0 starts the line of the element's error.
std::string ErrorLineOf(const Refusal& r) {
    return std::string("ERROR: from element /GstPipeline:pipeline0/") +
           (r.encoder ? "GstZscEnc:zscenc0: " : "GstZscDec:zscdec0: ");
}

// What the element's error says.
std::string ErrorTextOf(const Refusal& r) {
    const std::string picture =
        std::to_string(r.width) + "x" + std::to_string(r.height) + " pictures at " + std::to_string(r.bits) + " bits.";
    const uint32_t type = TypeOf(r.codec);
    switch (r.fails) {
    case Fails::kEncoderRefuses:
        return EncoderBuilt(type) ? "encoder refused " + picture : "is not part of this build";
    case Fails::kNoBoard:
        return "is not available.";
    case Fails::kCapsRefused:
        return "cannot decode " + picture;
    case Fails::kDecoderRefuses:
        return DecoderBuilt(type) ? "decoder refused " + picture : "is not part of this build";
    }
    return "";
}

class Launch : public ::testing::TestWithParam<Refusal> {
protected:
    void SetUp() override {
        InitGst();
        gchar* tool = g_find_program_in_path("gst-launch-1.0");
        if (!tool) GTEST_SKIP() << "gst-launch-1.0 is not installed (gstreamer1.0-tools)";
        g_free(tool);
    }
};

// The pipeline ends by itself, gst-launch-1.0 fails, and the first error it
// reports is the element's, saying what was refused; no element downstream
// complains of events out of order on the way.
TEST_P(Launch, RefusedPipelineEndsWithTheElementsError) {
    const Refusal& r = GetParam();
    const std::string pipeline = PipelineOf(r);
    const std::string line = ErrorLineOf(r), text = ErrorTextOf(r);
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(pipeline + ", run " + std::to_string(run + 1));
        const LaunchResult result = RunLaunch(pipeline, kLimit);
        ASSERT_FALSE(result.killed) << "still running after " << kLimit.count() << " s; it printed:\n" << result.err;
        ASSERT_NE(result.exitCode, 127) << result.err;
        EXPECT_NE(result.exitCode, 0) << result.err;
        const size_t first = result.err.find("ERROR: from element");
        ASSERT_NE(first, std::string::npos) << result.err;
        const std::string firstLine = result.err.substr(first, result.err.find('\n', first) - first);
        EXPECT_EQ(firstLine.rfind(line, 0), 0u) << firstLine;
        EXPECT_NE(firstLine.find(text), std::string::npos) << firstLine;
        EXPECT_EQ(result.err.find("-WARNING **"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("-CRITICAL **"), std::string::npos) << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Pipelines, Launch, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& tp) {
                             return std::string(tp.param.encoder ? "zscenc_" : "zscdec_") + tp.param.name;
                         });

} // namespace
} // namespace zsc::gsttest

#endif // ZSC_GST_TESTS
