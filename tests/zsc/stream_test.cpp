// The .zsc stream file: its byte layout, a round trip, and a reader that refuses every kind of damaged file.
#include "tools/zsc/stream.h"

#include "api/ascodec.h"
#include "tests/support/scratch.h"
#include "tests/zsc/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>

namespace zsc {
namespace {

using test::Hex;

// Builds a record in memory. The payload is taken by value and moved, so callers can pass a braced
// list or a sized vector. Nothing is checked here, so contradictory frames can be built too.
StreamFrame Frame(uint32_t flags, uint32_t w, uint32_t h, std::vector<uint8_t> payload) {
    StreamFrame f;
    f.flags = flags;
    f.width = w;
    f.height = h;
    f.payload = std::move(payload);
    return f;
}

// Pins the format to literal bytes. The round-trip test alone would still pass if the writer and
// reader changed byte order together.
TEST(StreamFormat, HeaderAndRecordBytesAreLittleEndian) {
    StreamHeader h;
    h.codecType = 3;
    h.width = 1920;
    h.height = 1080;
    h.bits = 32;
    h.frameCount = 2;
    uint8_t buf[kStreamHeaderSize];
    EncodeStreamHeader(h, buf);
    // The four-byte fields start at offset 8: codec type, width (1920 = 0x780, so 80 07 00 00),
    // height, bits and frame count at 24. The damage table patches these same offsets. The 1c 00
    // at offset 6 equals the 28 bytes of the header itself.
    EXPECT_EQ(Hex(buf, sizeof buf),
              "5a 53 43 46 01 00 1c 00 03 00 00 00 80 07 00 00 38 04 00 00 20 00 00 00 02 00 00 00");
    uint8_t rec[kFrameHeaderSize];
    EncodeFrameHeader(Frame(kFrameKey | kFrameResized, 640, 480, std::vector<uint8_t>(300)), rec);
    // A record header is payload length, flags, width and height, four bytes each. The length
    // comes from the payload's size: 300 = 0x12c gives 2c 01 00 00.
    EXPECT_EQ(Hex(rec, sizeof rec), "2c 01 00 00 05 00 00 00 80 02 00 00 e0 01 00 00");
}

TEST(StreamFormat, WhatIsWrittenReadsBackFrameByFrame) {
    zel::test::ScratchFolder dir("zsc_stream_");
    const std::string path = dir / "s.zsc";
    // Covers a key frame, an unchanged frame with no payload, a plain frame, and a size change,
    // which needs the resized flag because 32x16 differs from the 64x48 before it.
    const std::vector<StreamFrame> frames = {
        Frame(kFrameKey, 64, 48, {1, 2, 3, 4, 5}),
        Frame(kFrameUnchanged, 64, 48, {}),
        Frame(0, 64, 48, {9}),
        Frame(kFrameKey | kFrameResized, 32, 16, std::vector<uint8_t>(1000, 0xAB)),
    };
    StreamWriter w;
    StreamHeader h;
    h.codecType = 0;
    h.width = 64;
    h.height = 48;
    h.bits = 24;
    ASSERT_TRUE(w.Open(path, h).ok());
    for (const auto& f : frames) ASSERT_TRUE(w.Append(f).ok());
    // The stream must not appear under its final name until Finish succeeds, so nobody can pick up
    // a half-written file.
    EXPECT_FALSE(std::filesystem::exists(path)) << "visible before Finish";
    ASSERT_TRUE(w.Finish().ok());
    EXPECT_EQ(dir.Entries(), 1u) << "temporary file left behind";

    StreamReader r;
    ASSERT_TRUE(r.Open(path).ok());
    // The test never sets h.frameCount, so the 4 read back here comes from the writer's own count
    // of Append calls.
    EXPECT_EQ(r.header().frameCount, frames.size());
    EXPECT_EQ(r.header().bits, 24u);
    for (const auto& expected : frames) {
        StreamFrame got;
        // Starts as true so that Next has to clear it; a reader that left it untouched would fail
        // the check below.
        bool done = true;
        ASSERT_TRUE(r.Next(&got, &done).ok());
        ASSERT_FALSE(done);
        EXPECT_EQ(got.flags, expected.flags);
        EXPECT_EQ(got.width, expected.width);
        EXPECT_EQ(got.height, expected.height);
        EXPECT_EQ(Hex(got.payload), Hex(expected.payload));
    }
    StreamFrame last;
    // The opposite start value: the call after the last frame must succeed and set done, so the
    // end of the stream is not an error.
    bool done = false;
    ASSERT_TRUE(r.Next(&last, &done).ok());
    EXPECT_TRUE(done);
}

// A well-formed two-frame file as bytes, for the damage table below.
std::string GoodFile() {
    StreamHeader h;
    h.width = 64;
    h.height = 48;
    h.bits = 32;
    h.frameCount = 2;
    uint8_t hb[kStreamHeaderSize];
    EncodeStreamHeader(h, hb);
    std::string s(reinterpret_cast<char*>(hb), sizeof hb);
    // The first payload must stay 20 bytes long, because kSecondRecord is computed from that
    // number.
    for (const auto& f : {Frame(kFrameKey, 64, 48, std::vector<uint8_t>(20, 7)), Frame(0, 64, 48, {4, 5})}) {
        uint8_t fb[kFrameHeaderSize];
        EncodeFrameHeader(f, fb);
        s.append(reinterpret_cast<char*>(fb), sizeof fb);
        s.append(f.payload.begin(), f.payload.end());
    }
    return s;
}

// Overwrites four bytes in place, lowest first: 70000 = 0x11170 becomes 70 11 01 00. There is no
// bounds check, so at + 4 must not exceed the size of s.
void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// A one-frame 64 x 48, 32-bit classic file whose key frame has `length` bytes, all there.
std::string OneFrameFile(uint32_t length) {
    StreamHeader h;
    h.width = 64;
    h.height = 48;
    h.bits = 32;
    h.frameCount = 1;
    uint8_t hb[kStreamHeaderSize];
    EncodeStreamHeader(h, hb);
    uint8_t fb[kFrameHeaderSize];
    // Only the payload's size matters here, as it fills the length field; the payload bytes are
    // appended separately below.
    EncodeFrameHeader(Frame(kFrameKey, 64, 48, std::vector<uint8_t>(length, 3)), fb);
    return std::string(reinterpret_cast<char*>(hb), sizeof hb) + std::string(reinterpret_cast<char*>(fb), sizeof fb) +
           std::string(length, '\3');
}

// The most a frame of OneFrameFile's screen can take.
uint32_t OneFrameCapacity() { return AsCodecMaxFrameBytes(CDC_VER_CLASSIC, 64, 48, 32); }

struct DamageCase {
    // Becomes the suffix of the test's name, so it must be unique and hold only characters that
    // are valid in an identifier.
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. The bytes are
    // built when the test runs, afresh for each case.
    std::string (*make)();
    const char* message;  // part of the error
};

// Test names carry the case; print that, not the bytes.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

constexpr size_t kFirstRecord = kStreamHeaderSize;
// With a 28-byte header and 16-byte record headers, the records of GoodFile start at 28 and 64,
// and the file ends at 82. Within a record, +4 is the flags, +8 the width and +12 the height.
constexpr size_t kSecondRecord = kStreamHeaderSize + kFrameHeaderSize + 20;

const DamageCase kDamage[] = {
    {"Empty", [] { return std::string(); }, "not a .zsc stream"},
    {"ForeignFile", [] { return std::string("\x89PNG\r\n\x1a\n0000000000000000000000000000", 36); }, "not a .zsc stream"},
    {"NewerVersion", [] { auto s = GoodFile(); s[4] = 2; return s; }, "version 2 is not supported"},
    {"HeaderCut", [] { return GoodFile().substr(0, 20); }, "truncated header"},
    {"SizeZero", [] { auto s = GoodFile(); Put32(s, 12, 0); return s; }, "picture size 0x48 is beyond the library's limits"},
    {"SizeHuge", [] { auto s = GoodFile(); Put32(s, 16, 70000); return s; }, "picture size 64x70000 is beyond"},
    // Both sides allowed, the area not: refused before a picture of it exists.
    {"AreaHuge", [] { auto s = GoodFile(); Put32(s, 12, 8192); Put32(s, 16, 8192); return s; },
     "picture size 8192x8192 is beyond the library's limits"},
    {"FrameAreaHuge",
     [] {
         auto s = GoodFile();
         // The resized flag makes the change of size legal in itself, so the reader gets as far as
         // judging the area.
         Put32(s, kSecondRecord + 4, kFrameKey | kFrameResized);
         Put32(s, kSecondRecord + 8, 16384);
         Put32(s, kSecondRecord + 12, 16384);
         return s;
     },
     "frame 1: picture size 16384x16384 is beyond the library's limits"},
    {"BitsUnsupported", [] { auto s = GoodFile(); Put32(s, 20, 8); return s; }, "8 bits per pixel"},
    {"CountBeyondFile", [] { auto s = GoodFile(); Put32(s, 24, 0x40000000); return s; }, "cannot hold them"},
    {"RecordHeaderCut", [] { return GoodFile().substr(0, kSecondRecord + 7); }, "frame 1: truncated record header"},
    {"PayloadCut", [] { auto s = GoodFile(); return s.substr(0, s.size() - 1); }, "frame 1: truncated"},
    {"PayloadLengthLies", [] { auto s = GoodFile(); Put32(s, kFirstRecord, 0xFFFFFFF0u); return s; },
     "frame 0: truncated: record announces 4294967280 bytes"},
    {"UnknownFlag", [] { auto s = GoodFile(); Put32(s, kSecondRecord + 4, 0x80); return s; }, "frame 1: unknown flags"},
    {"SizeChangeWithoutFlag", [] { auto s = GoodFile(); Put32(s, kSecondRecord + 8, 32); return s; },
     "frame 1: picture size changes to 32x48 without the resized flag"},
    {"UnchangedWithPayload", [] { auto s = GoodFile(); Put32(s, kSecondRecord + 4, kFrameUnchanged); return s; },
     "frame 1: unchanged frame with a payload"},
    {"EmptyNotMarkedUnchanged",
     [] {
         auto s = GoodFile().substr(0, kSecondRecord);
         // The count drops to 1 along with the second record; otherwise the file would also be
         // wrong for lacking a frame it announces.
         Put32(s, 24, 1);
         Put32(s, kFirstRecord, 0);
         return s.substr(0, kFirstRecord + kFrameHeaderSize);
     },
     "frame 0: empty frame not marked unchanged"},
    {"TrailingBytes", [] { return GoodFile() + "xyz"; }, "3 bytes after the last of 2 frames"},
    // Every byte is in the file, but no encoder makes that much of a 64 x 48 frame.
    {"RecordLongerThanAnyFrame", [] { return OneFrameFile(OneFrameCapacity() + 1); },
     "frame 0: record announces 9835 bytes, more than the 9834 any frame of codec type 0 takes at 64x48, 32 bits"},
    {"ResizedRecordLongerThanItsScreenTakes",
     [] {
         // The record's own screen bounds it: 16 x 16 takes far less than the header's 64 x 48.
         auto s = OneFrameFile(2000);
         // Without the resized flag, a size other than the header's would be the fault reported.
         // The 2000 bytes would fit a 64x48 frame, whose limit is 9834, so only the limit for
         // 16x16 can refuse them.
         Put32(s, kFirstRecord + 4, kFrameKey | kFrameResized);
         Put32(s, kFirstRecord + 8, 16);
         Put32(s, kFirstRecord + 12, 16);
         return s;
     },
     "frame 0: record announces 2000 bytes, more than the"},
};

class StreamDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(StreamDamage, ReaderNamesTheFaultAndStops) {
    zel::test::ScratchFolder dir("zsc_stream_");
    const std::string path = dir / "bad.zsc";
    test::WriteFile(path, GetParam().make());
    StreamReader r;
    // Some faults show up in Open and others only in Next, so both feed the same status and the
    // loop stops at the first failure.
    Status st = r.Open(path);
    StreamFrame f;
    bool done = false;
    while (st.ok() && !done) st = r.Next(&f, &done);
    ASSERT_FALSE(st.ok()) << "read to the end without complaint";
    // The message must name the file as well as the fault.
    EXPECT_NE(st.message().find(path), std::string::npos) << st.message();
    EXPECT_NE(st.message().find(GetParam().message), std::string::npos) << st.message();
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamDamage, ::testing::ValuesIn(kDamage),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The accepted side of the limit: 9834 bytes read, while RecordLongerThanAnyFrame shows that 9835
// are refused.
TEST(StreamFormat, ARecordOfTheFullCapacityReads) {
    zel::test::ScratchFolder dir("zsc_stream_");
    test::WriteFile(dir / "full.zsc", OneFrameFile(OneFrameCapacity()));
    StreamReader r;
    ASSERT_TRUE(r.Open(dir / "full.zsc").ok());
    StreamFrame f;
    bool done = false;
    const Status st = r.Next(&f, &done);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(f.payload.size(), OneFrameCapacity());
}

// zsc decode - with standard input a pipe that announces a 4 GB record and
// then sends zeros: it must refuse from the record's header, so it reads
// almost nothing of them and stays small. Without the check it would buffer
// all 256 MB offered before finding the stream cut.
TEST(StreamFromAPipe, ARecordClaimingFourGigabytesIsRefusedBeforeItsBytesAreRead) {
    zel::test::ScratchFolder dir("zsc_stream_");
    std::string head = OneFrameFile(0);
    // Only the length field is changed; the header and the rest of the record stay valid, so the
    // length is the one thing to refuse.
    Put32(head, kFirstRecord, UINT32_MAX);
    int feed[2];
    ASSERT_EQ(::pipe(feed), 0);
    const std::string errPath = dir / "err.txt";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(feed[0], STDIN_FILENO);
        ::close(feed[0]);
        ::close(feed[1]);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_WRONLY);
        // Codes 126 and 127 mark a failed setup or exec, which the check for exit code 1 tells
        // apart from a refusal by zsc. _exit leaves without running the test process's own exit
        // handlers in the child.
        if (err < 0 || null < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(126);
        ::dup2(err, STDERR_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::execl(ZSC_BINARY, "zsc", "decode", "-", "--out", "dec", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(feed[0]);
    // A write after the reader has gone fails with EPIPE instead of ending the test.
    struct sigaction ignore {}, previous {};
    // Set after the fork on purpose: an ignored signal stays ignored across exec, so zsc would
    // otherwise inherit it.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    constexpr size_t kOffered = size_t{256} << 20;
    const std::vector<char> zeros(size_t{1} << 20, 0);
    size_t sent = 0;
    bool open = ::write(feed[1], head.data(), head.size()) == static_cast<ssize_t>(head.size());
    while (open && sent < kOffered) {
        // A write may take fewer bytes than offered, so the returned count is added up, not the
        // buffer size.
        const ssize_t n = ::write(feed[1], zeros.data(), zeros.size());
        open = n > 0;
        if (open) sent += static_cast<size_t>(n);
    }
    ::close(feed[1]);
    ::sigaction(SIGPIPE, &previous, nullptr);
    int status = 0;
    struct rusage usage {};
    // wait4 returns the resource usage of this one child, which the memory check below needs. The
    // write end is closed by now, so a child still reading would reach end of input and not hang.
    ASSERT_EQ(::wait4(child, &status, 0, &usage), child);

    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = test::ReadFile(errPath);
    EXPECT_NE(err.find("zsc: standard input: frame 0: record announces 4294967295 bytes, more than the 9834 any frame"),
              std::string::npos)
        << err;
    // Linux gives ru_maxrss in kilobytes, so the limit is 100 MB, well under the 256 MB on offer.
    EXPECT_LT(usage.ru_maxrss, 100 * 1024) << "peak resident KB";
    // Counts what the pipe accepted, including bytes still in its buffer that zsc never read, so
    // the limit is 16 MB and not zero.
    EXPECT_LT(sent, size_t{16} << 20) << "zeros taken from the pipe";
    EXPECT_FALSE(std::filesystem::exists(dir / "dec"));
}

TEST(StreamFormat, AnUnfinishedWriterLeavesNoFile) {
    zel::test::ScratchFolder dir("zsc_stream_");
    {
        StreamWriter w;
        StreamHeader h;
        h.width = h.height = 8;
        h.bits = 32;
        ASSERT_TRUE(w.Open(dir / "x.zsc", h).ok());
        ASSERT_TRUE(w.Append(Frame(kFrameKey, 8, 8, {1})).ok());
    }
    // The writer went out of scope without Finish. Counting the folder's entries also catches a
    // leftover temporary file, which a check for x.zsc alone would miss.
    EXPECT_EQ(dir.Entries(), 0u);
}

} // namespace
} // namespace zsc
