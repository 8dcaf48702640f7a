// libavcodec's log lines: ours to the layer's callback under its mask and never to stderr, every other line to libavutil's default.
#include "platform/avcodec/avcodec_log.h"
#include "tests/avcodec/streams.h"
#include "tests/h265/layer_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using zel::test::EncodeSession;
using zel::test::LogLine;
using zel::test::Unit;

// An IDR slice naming a PPS that was never sent: libavcodec says so, as an error.
const Unit kOrphanSlice = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF, 0xFE, 0xF6, 0xF0, 0xFE, 0x05};

TEST(AvcodecLog, OurDecodersLinesReachTheirCallbackAndNothingReachesStderr) {
    zel::test::Log().Clear();
    zel::test::StderrCapture err;
    {
        zel::test::Layer264 h264(1);
        zel::test::Layer265 h265(64, 64, 2);
        IKP264D_OutArgs o264;
        EXPECT_NE(h264.Decode(kOrphanSlice, true, &o264), 0);
        IKP265D_OUTARGS o265;
        EXPECT_EQ(h265.Decode({0, 0, 1, 0x26, 0x01, 0xAF, 0x00, 0x11}, &o265), IKP265D_ERR_STREAM);  // an IDR slice
        const std::vector<Unit> units = EncodeSession(CDC_VER_H264, 64, 64, 2);
        ASSERT_EQ(units.size(), 2u);
        for (const Unit& u : units) EXPECT_EQ(h264.Decode(u, &u == &units[0], &o264), 0);
    }
    EXPECT_EQ(err.Text(), "");
    auto has = [](const std::vector<LogLine>& lines, int level, const std::string& part) {
        for (const auto& l : lines)
            if (l.level == level && l.text.find(part) != std::string::npos) return true;
        return false;
    };
    const std::vector<LogLine> lines264 = zel::test::Log().Of(1), lines265 = zel::test::Log().Of(2);
    EXPECT_TRUE(has(lines264, 0, "[libavcodec] non-existing PPS 0 referenced"));
    EXPECT_TRUE(has(lines264, 0, "libavcodec refused the unit"));
    EXPECT_TRUE(has(lines264, 3, "[libavcodec] nal_unit_type: 5(IDR)"));  // debug lines with every bit of the mask
    EXPECT_TRUE(has(lines265, IKP265D_LOG_ERROR, "libavcodec refused the unit"));
    for (const auto& l : lines265) EXPECT_LE(l.level, uint32_t(IKP265D_LOG_INFO)) << l.text;
}

// A level reaches the log when its bit and every bit below it are set.
TEST(AvcodecLog, TheMaskDecidesWhichLevelsReachTheCallback) {
    const struct Row {
        uint32_t mask;
        int highest;  // the highest level that may arrive, -1 for none
    } rows[] = {
        {0, -1},
        {IKP264D_LOG_WARNING, -1},
        {IKP264D_LOG_ERROR, 0},
        {IKP264D_LOG_ERROR | IKP264D_LOG_INFO, 0},
        {IKP264D_LOG_ERROR | IKP264D_LOG_WARNING, 1},
        {IKP264D_LOG_ERROR | IKP264D_LOG_WARNING | IKP264D_LOG_INFO, 2},
        {zel::test::Layer264::kAllLines, 3},
    };
    std::vector<Unit> units = {kOrphanSlice};
    for (const Unit& u : EncodeSession(CDC_VER_H264, 64, 64, 2)) units.push_back(u);
    for (const Row& row : rows) {
        SCOPED_TRACE("mask " + std::to_string(row.mask));
        zel::test::Log().Clear();
        {
            zel::test::Layer264 layer(3, row.mask);
            IKP264D_OutArgs out;
            for (const Unit& u : units) layer.Decode(u, true, &out);
        }
        const std::vector<LogLine> lines = zel::test::Log().Of(3);
        int highest = -1;
        for (const auto& l : lines) highest = std::max(highest, l.level);
        if (row.highest < 0) {
            EXPECT_TRUE(lines.empty()) << lines.front().text;
        } else {
            EXPECT_FALSE(lines.empty());
            EXPECT_LE(highest, row.highest) << "a line above the mask";
        }
    }
}

void RelayThroughLibavutil(uint64_t, int32_t, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char text[1100];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    av_log(nullptr, AV_LOG_INFO, "relayed: %s\n", text);
}

// A host whose log function itself logs through libavutil: its line goes
// where libavutil's default puts it, and does not come back to the decoder.
TEST(AvcodecLog, AHostLogFunctionThatLogsThroughLibavutilDoesNotComeBack) {
    zel::test::StderrCapture err;
    {
        zel::test::Layer264 layer(4, IKP264D_LOG_ERROR, &RelayThroughLibavutil);
        IKP264D_OutArgs out;
        EXPECT_NE(layer.Decode(kOrphanSlice, true, &out), 0);
    }
    const std::string text = err.Text();
    EXPECT_NE(text.find("relayed: "), std::string::npos) << text;
    EXPECT_EQ(text.find("relayed: relayed"), std::string::npos) << text;
}

// Decoders on two threads: each one's lines reach its own callback alone.
TEST(AvcodecLog, EachDecodersLinesStayWithItOnItsThread) {
    zel::test::Log().Clear();
    std::vector<Unit> clean;
    clean = EncodeSession(CDC_VER_H264, 64, 64, 3);
    ASSERT_EQ(clean.size(), 3u);
    std::thread noisy([] {
        zel::test::Layer264 layer(10, IKP264D_LOG_ERROR);
        IKP264D_OutArgs out;
        for (int i = 0; i < 200; ++i) layer.Decode(kOrphanSlice, true, &out);
    });
    std::thread quiet([&clean] {
        zel::test::Layer264 layer(11, IKP264D_LOG_ERROR);
        IKP264D_OutArgs out;
        for (int i = 0; i < 200; ++i)
            for (const Unit& u : clean) EXPECT_EQ(layer.Decode(u, &u == &clean[0], &out), 0);
    });
    noisy.join();
    quiet.join();
    EXPECT_GE(zel::test::Log().Of(10).size(), 200u);  // at least our own line, each time
    EXPECT_TRUE(zel::test::Log().Of(11).empty()) << zel::test::Log().Of(11).front().text;
}

// Without a host callback, a host's lines go where libavutil's default puts
// them (stderr), ours still to our callback alone.
TEST(AvcodecLog, WithoutAHostCallbackTheHostsLinesGoToLibavutilsDefault) {
    const std::string command = std::string(ZEL_AVCODEC_LOG_DEFAULT) + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    std::array<char, 512> buf;
    while (std::fgets(buf.data(), int(buf.size()), p) != nullptr) out += buf.data();
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_NE(out.find("foreign line 42"), std::string::npos) << out;
    EXPECT_EQ(out.find("PPS"), std::string::npos) << out;
    const size_t at = out.find("our lines: ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_GT(std::atoi(out.c_str() + at + 11), 0) << out;
}

} // namespace
