// libavcodec's log lines: ours to the layer's callback under its mask and never to stderr, a host's own to the host's callback.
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

// The host's own libavutil callback, installed before any decoder of ours
// exists, as a program that logs FFmpeg itself would.
struct HostLine {
    void* context;
    int level;
    std::string text;
};
std::mutex g_hostLock;
std::vector<HostLine> g_hostLines;

void HostCallback(void* context, int level, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> lock(g_hostLock);
    g_hostLines.push_back({context, level, text});
}
const bool g_hostInstalled = [] {
    av_log_set_callback(&HostCallback);
    return true;
}();

std::vector<HostLine> TakeHostLines() {
    std::lock_guard<std::mutex> lock(g_hostLock);
    std::vector<HostLine> lines;
    lines.swap(g_hostLines);
    return lines;
}

// An IDR slice naming a PPS that was never sent: libavcodec says so, as an error.
const Unit kOrphanSlice = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF, 0xFE, 0xF6, 0xF0, 0xFE, 0x05};

TEST(AvcodecLog, OurDecodersLinesReachTheirCallbackAndNothingReachesStderrOrTheHost) {
    ASSERT_TRUE(g_hostInstalled);
    zel::test::Log().Clear();
    TakeHostLines();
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
    EXPECT_TRUE(TakeHostLines().empty()) << "a line of our decoders reached the host's callback";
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

TEST(AvcodecLog, AHostsOwnLinesReachTheCallbackInstalledBeforeOurs) {
    zel::test::Layer264 layer;  // our callback is in place from the first decoder on
    ASSERT_EQ(layer.created, 0);
    EXPECT_EQ(zel::avcodec::PreviousCallback(), &HostCallback);
    TakeHostLines();
    AVCodecContext* foreign = avcodec_alloc_context3(nullptr);
    ASSERT_NE(foreign, nullptr);
    av_log(foreign, AV_LOG_ERROR, "foreign line %d\n", 42);
    av_log(nullptr, AV_LOG_WARNING, "line of no context\n");
    const std::vector<HostLine> lines = TakeHostLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].context, foreign);
    EXPECT_EQ(lines[0].level, AV_LOG_ERROR);
    EXPECT_EQ(lines[0].text, "foreign line 42\n");
    EXPECT_EQ(lines[1].context, nullptr);
    EXPECT_EQ(lines[1].text, "line of no context\n");
    avcodec_free_context(&foreign);
}

void RelayThroughLibavutil(uint64_t, int32_t, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char text[1100];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    av_log(nullptr, AV_LOG_INFO, "relayed: %s\n", text);
}

// A host whose log function itself logs through libavutil: its line is the
// host's, and does not come back to the decoder.
TEST(AvcodecLog, AHostLogFunctionThatLogsThroughLibavutilReachesTheHost) {
    TakeHostLines();
    {
        zel::test::Layer264 layer(4, IKP264D_LOG_ERROR, &RelayThroughLibavutil);
        IKP264D_OutArgs out;
        EXPECT_NE(layer.Decode(kOrphanSlice, true, &out), 0);
    }
    const std::vector<HostLine> lines = TakeHostLines();
    ASSERT_FALSE(lines.empty());
    for (const auto& l : lines) EXPECT_EQ(l.text.rfind("relayed: ", 0), 0u) << l.text;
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
