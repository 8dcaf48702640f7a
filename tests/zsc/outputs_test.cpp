// zsc's outputs when the disk stands in the way: folders named like outputs, missing parents, read-only and full file systems.
#include "tools/zsc/png_io.h"

#include "tests/support/scratch.h"
#include "tests/zsc/support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

// The zsc binary is built as this test is: GCC and clang say so differently.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

namespace zsc {
namespace {

namespace fs = std::filesystem;
using test::RunShell;
using test::RunZsc;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A folder's entries, hidden ones included: short files by their text, longer ones by
// their size and a checksum, folders as "<folder>".
std::map<std::string, std::string> Contents(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string& seen = out[e.path().filename().string()];
        if (e.is_directory()) {
            seen = "<folder>";
            continue;
        }
        seen = test::ReadFile(e.path().string());
        if (seen.size() > 32)
            seen = "<" + std::to_string(seen.size()) + " bytes, crc " +
                   std::to_string(crc32(0, reinterpret_cast<const Bytef*>(seen.data()), static_cast<uInt>(seen.size()))) +
                   ">";
    }
    return out;
}

// Frames of w x h with noise in one channel, so that neither PNG nor the codecs make them small.
void Pngs(const std::string& dir, uint32_t count, uint32_t w, uint32_t h) {
    fs::create_directories(dir + "in");
    uint32_t state = 2463534242u;
    for (uint32_t i = 0; i < count; ++i) {
        Image img = test::TestPicture(w, h, 32, i);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                state ^= state << 13, state ^= state >> 17, state ^= state << 5;
                img.Row(y)[x * 4 + 2] = static_cast<uint8_t>(state);
            }
        ASSERT_TRUE(WritePng(dir + "in/f" + std::to_string(i) + ".png", img).ok());
    }
}

void Stream(const std::string& dir, uint32_t count, uint32_t w, uint32_t h) {
    Pngs(dir, count, w, h);
    const auto r = RunZsc(dir, "encode --codec classic --in in --out good.zsc");
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// No staged output may be left behind, and no message may name one.
void ExpectNoPartials(const std::string& dir, const std::string& messages) {
    EXPECT_FALSE(Contains(messages, ".partial-")) << messages;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        EXPECT_FALSE(Contains(e.path().filename().string(), ".partial-")) << e.path();
}

// A name of the output folder taken by a folder refuses the whole output: no
// frame moves in, a file of the same name is not replaced, the rest stays.
TEST(ZscOutputs, AFolderNamedLikeAnOutputStopsItBeforeAnythingMovesIn) {
    const struct {
        const char* args;
        const char* folder;
        const char* blocker;
    } kCases[] = {
        {"decode good.zsc --out dec --overwrite", "dec", "frame_00002.png"},
        {"demo --size 256x160 --frames 4 --codec classic --out dec", "dec", "report.json"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args);
        zel::test::ScratchFolder dir("zsc_outputs_");
        Stream(dir.path(), 4, 64, 48);
        const std::string folder = dir / c.folder;
        fs::create_directories(folder + "/" + c.blocker);
        test::WriteFile(folder + "/frame_00000.png", "old");
        test::WriteFile(folder + "/source.png", "old");
        test::WriteFile(folder + "/notes.txt", "mine");
        const auto before = Contents(folder);
        const auto r = RunZsc(dir.path(), c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "zsc: " + std::string(c.folder) + "/" + c.blocker +
                             ": a folder of that name is in the way; nothing was written\n");
        EXPECT_EQ(Contents(folder), before);
        ExpectNoPartials(dir.path(), r.err);
        // Out of the way, the same command fills the folder and keeps what else was there (but, for frames
        // written with --overwrite, any other .png: a later encode --in would take it for a frame).
        fs::remove(folder + "/" + c.blocker);
        ASSERT_EQ(RunZsc(dir.path(), c.args).exitCode, 0);
        EXPECT_TRUE(fs::is_regular_file(folder + "/" + c.blocker));
        EXPECT_EQ(test::ReadFile(folder + "/notes.txt"), "mine");
        EXPECT_EQ(fs::exists(folder + "/source.png"), !Contains(c.args, "--overwrite"));
    }
}

// Every command treats a missing parent the same way: refused by name, and nothing created.
TEST(ZscOutputs, MissingParentFoldersAreRefusedByEveryCommand) {
    zel::test::ScratchFolder dir("zsc_outputs_");
    Stream(dir.path(), 2, 40, 32);
    const auto before = Contents(dir.path());
    const struct {
        const char* args;
        const char* output;
    } kCases[] = {
        {"encode --codec classic --in in --out a/b/out.zsc", "a/b/out.zsc"},
        {"decode good.zsc --out a/b/dec", "a/b/dec"},
        {"decode good.zsc --out a/b/dec/", "a/b/dec"},
        {"demo --size 256x160 --frames 3 --codec classic --out a/b/rep", "a/b/rep"},
        {"capture --display :65000 --frames 1 --out a/b/cap", "a/b/cap"},
    };
    for (const auto& c : kCases) {
        const auto r = RunZsc(dir.path(), c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args;
        EXPECT_EQ(r.err, "zsc: " + std::string(c.output) +
                             ": cannot create: folder a/b does not exist (zsc makes no parent folders)\n")
            << c.args;
        EXPECT_EQ(Contents(dir.path()), before) << c.args;
    }
}

// A file size limit makes writes fail with EFBIG, as a full disk does with
// ENOSPC: the message names the final path and the reason, and nothing stays.
TEST(ZscOutputs, AFileSizeLimitFailsTheWriteAndLeavesNothing) {
    zel::test::ScratchFolder dir("zsc_outputs_");
    Stream(dir.path(), 3, 320, 240);
    fs::create_directory(dir / "old");
    test::WriteFile(dir / "old/frame_00000.png", "old");
    ASSERT_GT(fs::file_size(dir / "in/f0.png"), 40u * 1024);
    ASSERT_GT(fs::file_size(dir / "good.zsc"), 40u * 1024);
    // 64 blocks of 512 bytes: every output here is larger.
    const auto r = RunShell(dir.path(),
                            "ulimit -f 64\n"
                            "@ZSC@ encode --codec classic --in in --out out.zsc 2>enc.err; echo encode=$?\n"
                            "@ZSC@ decode good.zsc --out dec 2>dec.err; echo decode=$?\n"
                            "@ZSC@ decode good.zsc --out old --overwrite 2>old.err; echo old=$?\n");
    EXPECT_EQ(r.out, "encode=1\ndecode=1\nold=1\n") << r.err;
    const std::string reason = std::strerror(EFBIG);
    EXPECT_EQ(test::ReadFile(dir / "enc.err"), "zsc: out.zsc: cannot write: " + reason + "\n");
    EXPECT_EQ(test::ReadFile(dir / "dec.err"), "zsc: dec/frame_00000.png: cannot write: " + reason + "\n");
    EXPECT_EQ(test::ReadFile(dir / "old.err"), "zsc: old/frame_00000.png: cannot write: " + reason + "\n");
    EXPECT_FALSE(fs::exists(dir / "out.zsc"));
    EXPECT_FALSE(fs::exists(dir / "dec"));
    EXPECT_EQ(Contents(dir / "old"), (std::map<std::string, std::string>{{"frame_00000.png", "old"}}));
    ExpectNoPartials(dir.path(), "");
}

// The output of a sandboxed script: a tmpfs at m/ of the given options; false when this machine allows no such sandbox.
bool InSandbox(const std::string& dir, const std::string& mountOptions, const std::string& body, test::RunResult* r) {
    *r = RunShell(dir, "mkdir -p m && mount -t tmpfs -o " + mountOptions + " zsc-test m 2>/dev/null || exit 77\n" + body,
                  true);
    return r->exitCode != 77 && !Contains(r->err, "unshare");
}

// A read-only file system: each kind of output fails with the system's reason and the disk stays as it was.
TEST(ZscOutputs, AReadOnlyFileSystemIsReportedWithTheReasonAndLeftAsItWas) {
    zel::test::ScratchFolder dir("zsc_outputs_");
    Stream(dir.path(), 2, 40, 32);
    test::RunResult r;
    if (!InSandbox(dir.path(), "size=1m",
                   "mkdir m/dec && echo keep >m/dec/keep && mount -o remount,ro m || exit 77\n"
                   "@ZSC@ decode good.zsc --out m/dec 2>1.err; echo $?\n"
                   "@ZSC@ decode good.zsc --out m/new 2>2.err; echo $?\n"
                   "@ZSC@ encode --codec classic --in in --out m/out.zsc 2>3.err; echo $?\n"
                   "ls -A m m/dec\n",
                   &r))
        GTEST_SKIP() << "no user and mount namespace here (unshare -rm) to mount a read-only tmpfs in";
    EXPECT_EQ(r.out, "1\n1\n1\nm:\ndec\n\nm/dec:\nkeep\n") << r.err;
    const std::string reason = std::strerror(EROFS);
    EXPECT_EQ(test::ReadFile(dir / "1.err"), "zsc: m/dec: cannot write into it: " + reason + "\n");
    EXPECT_EQ(test::ReadFile(dir / "2.err"), "zsc: m/new: cannot create: " + reason + "\n");
    EXPECT_EQ(test::ReadFile(dir / "3.err"), "zsc: m/out.zsc: cannot create: " + reason + "\n");
}

// A disk that fills up midway: the frame that does not fit is named with its
// final path, and neither a new folder nor an existing one keeps anything of the run.
TEST(ZscOutputs, AFullDiskFailsMidwayAndLeavesTheDiskAsItWas) {
    zel::test::ScratchFolder dir("zsc_outputs_");
    Stream(dir.path(), 4, 320, 240);
    const auto ref = RunZsc(dir.path(), "decode good.zsc --out ref");
    ASSERT_EQ(ref.exitCode, 0) << ref.err;
    // Room for the first two frames and a little more, in whole pages; not for the stream.
    const uint64_t page = 4096;
    const uint64_t room =
        (fs::file_size(dir / "ref/frame_00000.png") + page - 1) / page * page +
        (fs::file_size(dir / "ref/frame_00001.png") + page - 1) / page * page + page;
    // And a second one with room for half the stream.
    const uint64_t streamRoom = fs::file_size(dir / "good.zsc") / 2 / page * page;
    test::RunResult r;
    if (!InSandbox(dir.path(), "size=" + std::to_string(room),
                   "mkdir m/old && echo old >m/old/frame_00000.png\n"
                   "@ZSC@ decode good.zsc --out m/dec 2>1.err; echo $?\n"
                   "@ZSC@ decode good.zsc --out m/old --overwrite 2>2.err; echo $?\n"
                   "mkdir s && mount -t tmpfs -o size=" + std::to_string(streamRoom) + " zsc-test s || exit 77\n"
                   "@ZSC@ encode --codec classic --in in --out s/out.zsc >/dev/null 2>3.err; echo $?\n"
                   "ls -A m m/old s; cat m/old/frame_00000.png\n",
                   &r))
        GTEST_SKIP() << "no user and mount namespace here (unshare -rm) to mount a small tmpfs in";
    EXPECT_EQ(r.out, "1\n1\n1\nm:\nold\n\nm/old:\nframe_00000.png\n\ns:\nold\n") << r.err;
    const std::string reason = std::strerror(ENOSPC);
    const std::string dec = test::ReadFile(dir / "1.err"), old = test::ReadFile(dir / "2.err");
    EXPECT_TRUE(Contains(dec, "zsc: m/dec/frame_0000") && Contains(dec, ".png: cannot write: " + reason)) << dec;
    EXPECT_FALSE(Contains(dec, "frame_00000") || Contains(dec, "frame_00001")) << "should fail midway: " << dec;
    EXPECT_TRUE(Contains(old, "zsc: m/old/frame_0000") && Contains(old, ".png: cannot write: " + reason)) << old;
    EXPECT_EQ(test::ReadFile(dir / "3.err"), "zsc: s/out.zsc: cannot write: " + reason + "\n");
    ExpectNoPartials(dir.path(), dec + old);
}

// A few hundred bytes declaring 16384 x 16384 are refused from the PNG header,
// under an address-space limit far below what such a picture would take.
TEST(ZscOutputs, AHugeDeclaredPngIsRefusedBeforeAnythingIsAllocated) {
    zel::test::ScratchFolder dir("zsc_outputs_");
    fs::create_directory(dir / "in");
    test::WriteFile(dir / "in/f0.png", test::TinyPngDeclaring(16384, 16384));
    // Sanitizers and valgrind reserve address space of their own: no limit under them.
    const char* wrapper = std::getenv("ZSC_TEST_WRAPPER");
    const bool limited = !kAddressSanitizer && !(wrapper && *wrapper);
    const auto r = RunShell(dir.path(), std::string(limited ? "ulimit -v 262144\n" : "") +
                                            "@ZSC@ encode --codec classic --in in --out out.zsc");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "zsc: in/f0.png: picture size 16384x16384 is beyond the library's limits (sides 1 to 16384, at "
                     "most 33177600 pixels) (frame 0)\n");
    EXPECT_FALSE(fs::exists(dir / "out.zsc"));
}

} // namespace
} // namespace zsc
