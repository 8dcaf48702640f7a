// zsc as its users expect a tool to behave: --version, "-" for streams, --json, PSNR on request, frame folders
// that never mix two sessions, 32 bits by default, every codec family listed, and a report that says what made it.
#include "api/ascodec.h"
#include "tools/zsc/codecs.h"
#include "tools/zsc/png_io.h"
#include "tools/zsc/stats.h"
#include "tools/zsc/stream.h"

#include "tests/support/scratch.h"
#include "tests/zsc/support.h"

#include <gtest/gtest.h>


#include <cmath>
#include <filesystem>
#include <iterator>
#include <sstream>

namespace zsc {
namespace {

namespace fs = std::filesystem;
using test::RunShell;
using test::RunZsc;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Five 48 x 32 frames of a desktop-like picture, as RGB PNGs (what screenshot tools write).
void RgbFrames(const std::string& dir, const std::string& folder = "in", uint32_t count = 5) {
    // dir is joined without a separator, so it must end in one, as the path of a ScratchFolder
    // does.
    fs::create_directories(dir + folder);
    // The frame number selects the picture, so a test can make the same source again later to
    // compare with. A failed ASSERT here leaves only this helper, not the test that called it.
    for (uint32_t i = 0; i < count; ++i)
        ASSERT_TRUE(WritePng(dir + folder + "/f" + std::to_string(i) + ".png", test::TestPicture(48, 32, 24, i)).ok());
}

test::Json ParseJson(const std::string& text) {
    test::Json json;
    // EXPECT, because ASSERT cannot be used in a function that returns a value. After a failure
    // the caller goes on with whatever was parsed, and its own checks fail too.
    EXPECT_TRUE(test::JsonParser(text).Parse(&json)) << "not one JSON document: " << text.substr(0, 300);
    return json;
}

// The version fixed when the tests were compiled, as opposed to GetAsCodecVersion, which asks the
// library at run time.
std::string VersionOfHeader() {
    return std::to_string(ZEL_SCREENCODEC_VERSION_MAJOR) + "." + std::to_string(ZEL_SCREENCODEC_VERSION_MINOR) + "." +
           std::to_string(ZEL_SCREENCODEC_VERSION_PATCH);
}

TEST(ZscVersion, NamesTheToolAndTheLibraryItLoaded) {
    zel::test::ScratchFolder dir("zsc_version_");
    const auto r = RunZsc(dir.path(), "--version");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const uint32_t v = GetAsCodecVersion();
    // The number holds the patch in its low byte, the minor version in the next and the major
    // version above them: 0x010203 reads as 1.2.3.
    const std::string loaded =
        std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
    EXPECT_EQ(loaded, VersionOfHeader()) << "the tests link the library they were built with";
    // rfind with position 0 can match only at the start, so this tests for a prefix without
    // searching the whole text.
    EXPECT_EQ(r.out.rfind("zsc " + VersionOfHeader() + "\nlibzel_conf_screencodec " + loaded + " (loaded), ", 0), 0u)
        << r.out;
    EXPECT_TRUE(Contains(r.out, " build\n")) << r.out;
    EXPECT_EQ(r.err, "");
}

// Encode to standard output, inspect and decode from standard input, through real pipes.
TEST(ZscStdio, AStreamGoesThroughPipesAsThroughFiles) {
    zel::test::ScratchFolder dir("zsc_stdio_");
    RgbFrames(dir.path());
    ASSERT_EQ(RunZsc(dir.path(), "encode --codec classic --in in --out file.zsc").exitCode, 0);
    // Each step has its own exit code, so a failure tells which one broke. The first line ends in
    // cat, whose status is what the shell sees; a failed encode shows in the comparison of the two
    // streams below.
    const auto r = RunShell(dir.path(),
                            "@ZSC@ encode --codec classic --in in --out - 2>enc.txt | cat >piped.zsc || exit 10\n"
                            "cat file.zsc | @ZSC@ inspect - >piped.txt || exit 11\n"
                            "@ZSC@ inspect file.zsc >file.txt || exit 12\n"
                            "cat file.zsc | @ZSC@ decode - --out dec >dec.txt || exit 13\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test::ReadFile(dir / "piped.zsc"), test::ReadFile(dir / "file.zsc")) << "the same bytes either way";
    EXPECT_TRUE(Contains(test::ReadFile(dir / "enc.txt"), "standard output: classic, 5 frames (1 key)"))
        << "the summary goes to stderr when stdout carries the stream: " << test::ReadFile(dir / "enc.txt");
    std::string piped = test::ReadFile(dir / "piped.txt"), file = test::ReadFile(dir / "file.txt");
    ASSERT_EQ(piped.rfind("standard input: ", 0), 0u) << piped;
    ASSERT_EQ(file.rfind("file.zsc: ", 0), 0u) << file;
    // The two reports differ only in how they name the source. With that cut off, the rest must be
    // identical.
    EXPECT_EQ(piped.substr(std::string("standard input").size()), file.substr(std::string("file.zsc").size()));
    for (int i = 0; i < 5; ++i) {
        Image decoded, source = test::TestPicture(48, 32, 24, i);
        ASSERT_TRUE(ReadPng(dir / ("dec/frame_0000" + std::to_string(i) + ".png"), &decoded).ok()) << i;
        Fidelity f;
        f.Add(source, decoded);
        // The codec is lossy, so the decoded frames are held to a minimum quality instead of
        // equality.
        EXPECT_GT(f.PsnrY(), 25) << "frame " << i;
    }
}

TEST(ZscStdio, ACutOrForeignPipeIsNamedAndWritesNothing) {
    zel::test::ScratchFolder dir("zsc_stdio_");
    RgbFrames(dir.path());
    ASSERT_EQ(RunZsc(dir.path(), "encode --codec classic --in in --out s.zsc").exitCode, 0);
    // Cutting 10 bytes from the end lands inside the last of the five frames, which is why the
    // message names frame 4.
    const size_t size = fs::file_size(dir / "s.zsc");
    // The scripts cover a stream cut in its last record, one with extra bytes after the end,
    // something that is no stream at all, and one that stops within the header.
    const struct {
        std::string script;
        std::string message;
    } kCases[] = {
        {"head -c " + std::to_string(size - 10) + " s.zsc | @ZSC@ inspect -",
         "zsc: standard input: frame 4: truncated: record announces "},
        {"head -c " + std::to_string(size - 10) + " s.zsc | @ZSC@ decode - --out dec", ", the stream ends after "},
        {"(cat s.zsc; echo x) | @ZSC@ decode - --out dec", "zsc: standard input: bytes after the last of 5 frames"},
        {"echo not a stream | @ZSC@ decode - --out dec", "zsc: standard input: not a .zsc stream"},
        {"head -c 20 s.zsc | @ZSC@ inspect -", "zsc: standard input: truncated header"},
    };
    for (const auto& c : kCases) {
        const auto r = RunShell(dir.path(), c.script);
        // zsc is the last command of each pipe, so its exit code is the one the shell returns.
        EXPECT_EQ(r.exitCode, 1) << c.script;
        EXPECT_TRUE(Contains(r.err, c.message)) << c.script << ": " << r.err;
        // Even when four good frames come before the fault, decode must not leave the folder
        // behind. That is only possible if the output is staged until the whole stream has been
        // read.
        EXPECT_FALSE(fs::exists(dir / "dec")) << c.script;
    }
}

// A binary stream is never written to a terminal.
TEST(ZscStdio, AStreamIsNotWrittenToATerminal) {
    zel::test::ScratchFolder dir("zsc_stdio_");
    RgbFrames(dir.path());
    const test::RunResult r = test::RunZscOnTerminal(dir.path(), {"encode", "--codec", "classic", "--in", "in", "--out", "-"}, true);
    // The command is otherwise valid, so the terminal is the only reason left for refusing.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "zsc: standard output is a terminal")) << r.err;
    EXPECT_FALSE(Contains(r.err, "ZSCF")) << r.err;
}

// --json gives one document with the figures the text gives; --per-frame and --psnr add their parts.
TEST(ZscJson, EncodeInspectAndCodecsPrintOneDocumentEach) {
    zel::test::ScratchFolder dir("zsc_json_");
    RgbFrames(dir.path());
    // Frame 3 gets a 16 x 16 block moved from 0,0 to 8,8; the inspect figures further down are
    // checked against this line.
    test::WriteFile(dir / "m.txt", "3 8 8 16 16 0 0\n");
    // With a key frame every 4 frames, frames 0 and 4 of the five are keys, hence the count of 2
    // below.
    auto r = RunZsc(dir.path(), "encode --codec classic --in in --moves m.txt --key-every 4 --json --per-frame --psnr "
                                "--out s.zsc");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The summary may not go to stderr as well; with --json all figures are in the one document.
    EXPECT_EQ(r.err, "");
    const test::Json enc = ParseJson(r.out);
    EXPECT_EQ(enc["file"].s, "s.zsc");
    EXPECT_EQ(enc["codec"].s, "classic");
    EXPECT_EQ(enc["bits_per_pixel"].n, 32);
    EXPECT_EQ(enc["frames"].n, 5);
    EXPECT_EQ(enc["key_frames"].n, 2);
    EXPECT_GT(enc["psnr_y"].n, 25);
    EXPECT_EQ(enc["about"]["library_version"].s, VersionOfHeader());
    ASSERT_EQ(enc["per_frame"].items.size(), 5u);

    r = RunZsc(dir.path(), "inspect --json s.zsc");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const test::Json insp = ParseJson(r.out);
    EXPECT_EQ(insp["codec"].s, "classic");
    EXPECT_EQ(insp["width"].n, 48);
    EXPECT_EQ(insp["frame_count"].n, 5);
    ASSERT_EQ(insp["frames"].items.size(), 5u);
    double bytes = 0;
    for (size_t i = 0; i < 5; ++i) {
        const test::Json& e = enc["per_frame"][i];
        const test::Json& f = insp["frames"][i];
        // encode and inspect get the size by different ways, one while writing and one from the
        // finished stream, so they must agree frame by frame.
        EXPECT_EQ(e["bytes"].n, f["bytes"].n) << "frame " << i;
        EXPECT_EQ(e["key"].b, f["key"].b) << "frame " << i;
        EXPECT_EQ(e["key"].b, i == 0 || i == 4) << "frame " << i;
        EXPECT_EQ(e["input"].s, "in/f" + std::to_string(i) + ".png");
        bytes += f["bytes"].n;
    }
    // The totals of both documents must equal the sum of the frames, so neither may add header
    // bytes to its figure.
    EXPECT_EQ(enc["bytes"].n, bytes);
    EXPECT_EQ(insp["total_bytes"].n, bytes);
    const test::Json& key = insp["frames"][0]["records"];
    ASSERT_EQ(key.items.size(), 1u) << "a key frame is one region";
    EXPECT_EQ(key[0]["width"].n, 48);
    // The region header says 24 although the stream is listed at 32 bits per pixel: the two
    // figures are separate and need not match.
    EXPECT_EQ(key[0]["bit_count"].n, 24);
    // Frame 3 is not a key frame, so its reported move is sent as a record of its own, and before
    // any region.
    const test::Json& moved = insp["frames"][3]["records"];
    ASSERT_FALSE(moved.items.empty());
    EXPECT_EQ(moved[0]["type"].s, "move");
    EXPECT_EQ(moved[0]["left"].n, 8);
    EXPECT_EQ(moved[0]["src_left"].n, 0);

    r = RunZsc(dir.path(), "codecs --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const test::Json codecs = ParseJson(r.out);
    // The test program reads the same codec table as the tool, so the list must match it in length
    // and order, and a family added to the table is covered without a change here.
    ASSERT_EQ(codecs["codecs"].items.size(), Codecs().size());
    for (size_t i = 0; i < Codecs().size(); ++i) {
        const CodecInfo& c = Codecs()[i];
        EXPECT_EQ(codecs["codecs"][i]["name"].s, c.name);
        EXPECT_EQ(codecs["codecs"][i]["type"].n, c.type);
        // Availability is probed in this process too, so the expected answer follows the machine
        // the test runs on.
        EXPECT_EQ(codecs["codecs"][i]["available"].b, ProbeCodec(c) == CodecState::kAvailable) << c.name;
    }
}

// The PSNR encode reports is that of the pictures a viewer shows: decode the stream and measure it here.
TEST(ZscPsnr, EncodeReportsWhatTheDecodedFramesShow) {
    zel::test::ScratchFolder dir("zsc_psnr_");
    RgbFrames(dir.path());
    for (const char* bits : {"32", "16"}) {
        SCOPED_TRACE(bits);
        const auto r = RunZsc(dir.path(), std::string("encode --codec classic --in in --bits ") + bits +
                                              " --quality 60 --psnr --per-frame --json --out s.zsc");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const test::Json enc = ParseJson(r.out);
        // Without this the second round would fail, since decode refuses a folder that already
        // holds .png files.
        fs::remove_all(dir / "dec");
        ASSERT_EQ(RunZsc(dir.path(), "decode s.zsc --out dec").exitCode, 0);
        Fidelity all;
        for (int i = 0; i < 5; ++i) {
            Image decoded;
            ASSERT_TRUE(ReadPng(dir / ("dec/frame_0000" + std::to_string(i) + ".png"), &decoded).ok());
            // Against what the encoder was handed: the PNG at the encoded depth.
            const Image source = ConvertDepth(test::TestPicture(48, 32, 24, i), uint32_t(std::stoi(bits)));
            Fidelity f;
            // The decoded PNG is brought to the same depth, so both sides are compared in the same
            // form.
            f.Add(source, ConvertDepth(decoded, source.bits));
            all.Merge(f);
            const test::Json& e = enc["per_frame"][size_t(i)];
            EXPECT_EQ(e["exact"].b, f.Exact()) << "frame " << i;
            // An identical frame has no error and so no finite PSNR; for it only the exact flag
            // can be compared.
            if (!f.Exact()) {
                EXPECT_NEAR(e["psnr_y"].n, f.PsnrY(), 1e-3) << "frame " << i;
                EXPECT_NEAR(e["psnr_rgb"].n, f.PsnrRgb(), 1e-3) << "frame " << i;
            }
        }
        // The overall figure comes from the merged measurements, not from the mean of the decibels
        // per frame, which would give another number.
        EXPECT_NEAR(enc["psnr_y"].n, all.PsnrY(), 1e-3);
        EXPECT_NEAR(enc["psnr_rgb"].n, all.PsnrRgb(), 1e-3);
    }
    // The text form says the same, once per frame and once in all.
    const auto r = RunZsc(dir.path(), "encode --codec classic --in in --quality 60 --psnr --per-frame --out s.zsc");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Five frame lines and one summary line.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6) << r.out;
    // The first and the last line are spelled out, with # where a figure stands; the * covers the
    // lines of frames 1 to 4.
    EXPECT_TRUE(test::Matches(r.out, "frame 0: # bytes, key, PSNR Y # dB, PSNR RGB # dB\n*"
                                     "\ns.zsc: classic, 5 frames (1 key), 32 bits per pixel, # bytes, #:1, PSNR Y # dB, "
                                     "PSNR RGB # dB\n"))
        << r.out;
}

// Hosts capture 32-bit pixels, so RGB PNGs are encoded at 32 bits unless --bits says otherwise;
// RGB and RGBA frames mix freely.
TEST(ZscDepth, PngsAreEncodedAt32BitsUnlessBitsChooses) {
    zel::test::ScratchFolder dir("zsc_depth_");
    RgbFrames(dir.path());
    ASSERT_TRUE(WritePng(dir / "in/f2.png", test::TestPicture(48, 32, 32, 2)).ok());  // one RGBA among them
    // The first row passes no option and pins the default. The others must win over it even though
    // the folder holds both 24-bit and 32-bit PNGs.
    for (const auto& [args, bits] : std::vector<std::pair<std::string, uint32_t>>{
             {"", 32}, {" --bits 24", 24}, {" --bits 16", 16}, {" --bits 32", 32}}) {
        const auto r = RunZsc(dir.path(), "encode --codec classic --in in --out s.zsc" + args);
        ASSERT_EQ(r.exitCode, 0) << args << ": " << r.err;
        StreamReader reader;
        ASSERT_TRUE(reader.Open(dir / "s.zsc").ok());
        // The depth is read from the header of the written stream, not from what the tool prints
        // about it.
        EXPECT_EQ(reader.header().bits, bits) << args;
    }
}

// Decoding into a folder of frames would leave two sessions mixed (and a later encode --in would code them as
// one): refused, unless --overwrite, which leaves the new frames and no other .png.
TEST(ZscFrameFolders, AFolderOfFramesIsRefusedOrCleanlyReplaced) {
    zel::test::ScratchFolder dir("zsc_folders_");
    RgbFrames(dir.path(), "long", 5);
    RgbFrames(dir.path(), "short", 3);
    ASSERT_EQ(RunZsc(dir.path(), "encode --codec classic --in long --out long.zsc").exitCode, 0);
    ASSERT_EQ(RunZsc(dir.path(), "encode --codec classic --in short --out short.zsc").exitCode, 0);
    ASSERT_EQ(RunZsc(dir.path(), "decode long.zsc --out dec").exitCode, 0);
    test::WriteFile(dir / "dec/notes.txt", "mine");
    // With the five decoded frames this makes six. The upper-case extension must count as well,
    // and 'S' sorts before 'f', so this is the file that the refusal names.
    ASSERT_TRUE(WritePng(dir / "dec/Shot.PNG", test::TestPicture(8, 8, 24, 9)).ok());

    auto r = RunZsc(dir.path(), "decode short.zsc --out dec");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "zsc: dec: already holds 6 .png files (Shot.PNG, ...); --overwrite replaces them, or name "
                     "a new folder\n");
    // Frame 4 exists only in the longer session, so its presence shows that the refused decode
    // removed nothing.
    EXPECT_TRUE(fs::exists(dir / "dec/frame_00004.png") && fs::exists(dir / "dec/Shot.PNG"));
    // Refused before a display is even looked for.
    r = RunZsc(dir.path(), "capture --display :65000 --frames 1 --out dec");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "zsc: dec: already holds 6 .png files")) << r.err;

    // The short session has three frames, so frames 3 and 4 of the long one and Shot.PNG have to
    // be deleted, not just overwritten by name, while notes.txt must survive.
    r = RunZsc(dir.path(), "decode short.zsc --out dec --overwrite");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "dec")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"frame_00000.png", "frame_00001.png", "frame_00002.png", "notes.txt"}));
    EXPECT_EQ(test::ReadFile(dir / "dec/notes.txt"), "mine");
    // Encoding the folder again is the use that a mix of sessions would spoil: stale frames would
    // raise the count above 3.
    r = RunZsc(dir.path(), "encode --codec classic --in dec --out again.zsc");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "again.zsc: classic, 3 frames")) << r.out;
    // A folder without .png files takes new frames as before.
    fs::create_directory(dir / "other");
    // A file that is not a .png does not make the folder count as one of frames, so no --overwrite
    // is needed.
    test::WriteFile(dir / "other/readme", "x");
    EXPECT_EQ(RunZsc(dir.path(), "decode short.zsc --out other").exitCode, 0);
}

// Every family is listed, the whiteboard bridge too, with whether its library is there.
TEST(ZscCodecs, TheWhiteboardBridgeSaysWhetherItsLibraryWasFound) {
    zel::test::ScratchFolder dir("zsc_codecs_");
    // The variable points at the empty scratch folder, so the whiteboard library cannot be found
    // there, whatever the machine has installed.
    auto r = RunZsc(dir.path(), "codecs", "ZEL_DLL_DIR=" + dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The columns are separated by tabs, and scripts may split on them, so the separators are
    // checked together with the text.
    for (const CodecInfo& c : Codecs())
        EXPECT_TRUE(Contains(r.out, std::string(c.name) + "\ttype " + std::to_string(c.type) + "\t")) << r.out;
    EXPECT_TRUE(Contains(r.out, "board\ttype 2\twhiteboard codec bridge\twhiteboard library not found\t"
                                "zel_conf_boardcodec.dll, loaded at run time, looked for in " + dir.path() + "\n"))
        << r.out;
    RgbFrames(dir.path());
    r = RunZsc(dir.path(), "encode --codec board --in in --out b.zsc", "ZEL_DLL_DIR=" + dir.path());
    EXPECT_EQ(r.exitCode, 1);
    // The whole message is compared: it has to name the codec, the missing library, the folder
    // that was searched and the variable that changes it.
    EXPECT_EQ(r.err, "zsc: the board codec (type 2) needs the whiteboard codec library: no zel_conf_boardcodec.dll in " +
                         dir.path() + " (ZEL_DLL_DIR names another folder)\n");
#ifdef ZSC_TEST_BOARD_DIR
    // Built only when ZSC_TEST_BOARD_DIR is defined; it names the folder of the tests' own
    // library. The same commands then have to succeed with nothing changed but the environment.
    const std::string withLibrary = std::string("ZEL_DLL_DIR=") + ZSC_TEST_BOARD_DIR;
    r = RunZsc(dir.path(), "codecs", withLibrary);
    EXPECT_TRUE(Contains(r.out, "board\ttype 2\twhiteboard codec bridge\tavailable\t")) << r.out;
    // The tests' library codes nothing: every frame is one with nothing to send, and the stream says so.
    r = RunZsc(dir.path(), "encode --codec board --in in --out b.zsc", withLibrary);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunZsc(dir.path(), "inspect b.zsc", withLibrary);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A frame with nothing to send still has an entry in the stream, with 0 bytes, so the frame
    // count stays at 5.
    EXPECT_TRUE(Contains(r.out, "b.zsc: board (type 2), 48x32, 32 bits per pixel, 5 frames\nframe 0: 0 bytes, key, "
                                "unchanged\n"))
        << r.out;
#endif
}

// The report: pictures that open at full size, the editor's text at 1:1 from the source and each codec with where
// it differs, what made the figures, readable byte axes, and the exact-frame count on the console too.
TEST(ZscReport, ShowsTextAtOneToOneAndSaysWhatMadeIt) {
    zel::test::ScratchFolder dir("zsc_report_");
    // A small picture, few frames and a single codec keep the run short.
    const auto r = RunZsc(dir.path(), "demo --out out --size 320x200 --frames 6 --codec classic");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string html = test::ReadFile(dir / "out/report.html");
    const test::Json json = ParseJson(test::ReadFile(dir / "out/report.json"));

    // Every picture is a link to its own file, and the file is there.
    size_t pictures = 0;
    for (size_t at = html.find("<img src=\""); at != std::string::npos; at = html.find("<img src=\"", at + 1), ++pictures) {
        // 10 is the length of the text searched for, so start is the first character of the file
        // name, which runs up to the next quote.
        const size_t start = at + 10;
        const std::string file = html.substr(start, html.find('"', start) - start);
        // The link must stand directly around its picture and lead to the same file, so a click
        // opens that picture at full size.
        EXPECT_TRUE(Contains(html, "<a href=\"" + file + "\"><img src=\"" + file + "\"")) << file;
        EXPECT_TRUE(fs::is_regular_file(dir / ("out/" + file))) << file;
    }
    // The source and its text, then per classic run (moves reported, and not) its decoded frame, regions,
    // text and difference.
    EXPECT_EQ(pictures, 2u + 2u * 4u);

    // The crops are the pictures' own pixels, unscaled.
    const test::Json& crop = json["images"]["text_crop"];
    // The crop rectangle is given in pixels of the full picture, so adding cx and cy to a position
    // in the crop gives the matching position in the source.
    const uint32_t cx = uint32_t(crop["left"].n), cy = uint32_t(crop["top"].n);
    const uint32_t cw = uint32_t(crop["width"].n), ch = uint32_t(crop["height"].n);
    // An empty crop would let the pixel loops below pass without comparing anything.
    ASSERT_GT(cw, 50u);
    ASSERT_GT(ch, 50u);
    Image source, decoded, sourceCrop, decodedCrop, diff;
    ASSERT_TRUE(ReadPng(dir / "out/source.png", &source).ok());
    ASSERT_TRUE(ReadPng(dir / "out/decoded-classic.png", &decoded).ok());
    ASSERT_TRUE(ReadPng(dir / ("out/" + crop["source"].s), &sourceCrop).ok());
    ASSERT_TRUE(ReadPng(dir / ("out/" + crop["decoded"]["classic"]["image"].s), &decodedCrop).ok());
    ASSERT_TRUE(ReadPng(dir / ("out/" + crop["decoded"]["classic"]["difference"].s), &diff).ok());
    ASSERT_EQ(sourceCrop.width, cw);
    ASSERT_EQ(sourceCrop.height, ch);
    ASSERT_EQ(decodedCrop.width, cw);
    ASSERT_EQ(diff.width, cw);
    ASSERT_EQ(diff.height, ch);
    uint64_t differing = 0;
    for (uint32_t y = 0; y < ch; ++y)
        for (uint32_t x = 0; x < cw; ++x) {
            // For each position the full pictures are read first, then the three crops. The crops
            // must repeat the full pictures exactly, which scaled or recompressed ones would not.
            const Rgb s = PixelAt(source, cx + x, cy + y), d = PixelAt(decoded, cx + x, cy + y);
            const Rgb sc = PixelAt(sourceCrop, x, y), dc = PixelAt(decodedCrop, x, y), m = PixelAt(diff, x, y);
            ASSERT_TRUE(s.r == sc.r && s.g == sc.g && s.b == sc.b) << "source crop at " << x << "," << y;
            ASSERT_TRUE(d.r == dc.r && d.g == dc.g && d.b == dc.b) << "decoded crop at " << x << "," << y;
            const bool same = s.r == d.r && s.g == d.g && s.b == d.b;
            differing += !same;
            // The difference picture is pure white exactly where source and decoded pixel agree,
            // so a changed pixel may take any colour but white.
            ASSERT_EQ(m.r == 255 && m.g == 255 && m.b == 255, same) << "difference at " << x << "," << y;
        }
    // The count is made here from the full pictures and must equal the one in the report.
    EXPECT_EQ(crop["decoded"]["classic"]["differing_pixels"].n, double(differing));
    EXPECT_TRUE(Contains(html, "class=\"actual\"")) << "the crops are shown unscaled";

    // What made the figures, in both.
    const test::Json& about = json["about"];
    EXPECT_EQ(about["zsc_version"].s, VersionOfHeader());
    EXPECT_EQ(about["library_version"].s, VersionOfHeader());
    // Build type and processor depend on the machine, so these are only checked for being filled
    // in; the HTML is then compared with the same values from the JSON.
    EXPECT_FALSE(about["build_type"].s.empty());
    EXPECT_FALSE(about["cpu"]["model"].s.empty());
    EXPECT_GT(about["cpu"]["logical_cores"].n, 0);
    EXPECT_TRUE(Contains(html, "Made with zsc " + VersionOfHeader() + ", libzel_conf_screencodec " + VersionOfHeader() +
                                   ", " + about["build_type"].s + " build, " + about["cpu"]["model"].s))
        << html;
    EXPECT_TRUE(Contains(r.out, "zsc " + VersionOfHeader() + ", libzel_conf_screencodec")) << r.out;

    // The bytes plot reads in units, never as long digit strings.
    const size_t plot = html.find("Bytes per frame");
    ASSERT_NE(plot, std::string::npos);
    // Cuts out the one plot that follows the heading, so that ticks of other plots cannot satisfy
    // or break the checks.
    const std::string svg = html.substr(plot, html.find("</svg>", plot) - plot);
    EXPECT_TRUE(test::ContainsMatch(svg, "># kB</text>") || test::ContainsMatch(svg, "># MB</text>"))
        << svg.substr(0, 2000);
    EXPECT_FALSE(test::ContainsMatch(svg, ">####</text>")) << "a tick without its unit: " << svg.substr(0, 2000);

    // The console table counts exact frames as the HTML does.
    const std::string header = "phase      frames  key      bytes    median       p95     ratio   PSNR Y PSNR RGB exact";
    // Compared with its spacing, because the columns are aligned by width.
    EXPECT_TRUE(Contains(r.out, header)) << r.out;
    // The "all" row of the first table: its tenth column is the count of exact frames.
    const size_t row = r.out.find("\nall ");
    // The leading newline ties the match to the start of a row, so "all " inside other text is not
    // taken.
    ASSERT_NE(row, std::string::npos) << r.out;
    // Takes the row without its newlines: it starts at row + 1 and ends before the next line
    // break.
    std::istringstream cells(r.out.substr(row + 1, r.out.find('\n', row + 1) - row - 1));
    std::vector<std::string> cell{std::istream_iterator<std::string>(cells), std::istream_iterator<std::string>()};
    // Each PSNR heading is two words but its value is one cell, so the exact count is at index 9,
    // after phase, frames, key, three sizes, ratio and two PSNR values. Two more cells follow it.
    ASSERT_EQ(cell.size(), 12u) << r.out;
    EXPECT_EQ(cell[1], "6");
    EXPECT_EQ(cell[2], "2");
    const test::Json* classic = nullptr;
    // The run is looked up by name, because the list holds more than one run and its order should
    // not matter here.
    for (const test::Json& c : json["codecs"].items)
        if (c["name"].s == "classic") classic = &c;
    ASSERT_NE(classic, nullptr);
    // Console and JSON must agree on the number; the value itself depends on the pictures and is
    // not fixed here.
    EXPECT_EQ(std::stod(cell[9]), (*classic)["summary"]["exact_frames"].n);
}

} // namespace
} // namespace zsc
