// The zsc binary end to end: the demo and its report, encode/inspect/decode of a PNG sequence, and bad input.
#include "tools/zsc/codecs.h"
#include "tools/zsc/frame_listing.h"
#include "tools/zsc/png_io.h"
#include "tools/zsc/stats.h"
#include "tools/zsc/stream.h"

#include "tests/support/classic_frame_reader.h"
#include "tests/support/scratch.h"
#include "tests/zsc/support.h"

#include <gtest/gtest.h>


#include <filesystem>

namespace zsc {
namespace {

namespace fs = std::filesystem;
using test::RunZsc;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool SamePixel(const Image& a, const Image& b, int x, int y) {
    // A negative coordinate turns into a huge unsigned value and fails the same test as one past
    // the edge. A point outside either picture counts as different, which lets callers compare
    // pictures of unequal size.
    if (uint32_t(x) >= a.width || uint32_t(y) >= a.height || uint32_t(x) >= b.width || uint32_t(y) >= b.height)
        return false;
    const Rgb p = PixelAt(a, uint32_t(x), uint32_t(y)), q = PixelAt(b, uint32_t(x), uint32_t(y));
    return p.r == q.r && p.g == q.g && p.b == q.b;
}

// Staged outputs must never be left behind, whatever happened.
void ExpectNoPartials(const std::string& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir))
        EXPECT_FALSE(Contains(e.path().filename().string(), ".partial-")) << e.path();
}

// Runs the demo once and checks its three outputs against each other: the console lines, the files
// in the report folder and the figures in report.json.
TEST(ZscDemo, SmallSessionWritesReportAndClassicZlibRegionsDecodeExactly) {
    zel::test::ScratchFolder dir("zsc_demo_");
    // Without the test runs' leak suppressions, as a user runs it: a
    // sanitizer build of zsc must have nothing to say either.
    const auto r = RunZsc(dir.path(), "demo --out out --size 256x160 --frames 6", "LSAN_OPTIONS=");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "") << "stderr is not a terminal: no progress expected";
    for (const CodecInfo& c : Codecs()) {
        const std::string head = std::string(c.name) + " (" + c.title + ", type " + std::to_string(c.type) + ")";
        // The test probes the codecs itself and expects zsc to have come to the same result, so it
        // holds in builds with different sets of codecs. An available codec's line goes on with
        // the picture size, another's with the text of its state.
        const CodecState state = ProbeCodec(c);
        EXPECT_TRUE(Contains(r.out, head + (state == CodecState::kAvailable ? ": 256x160" : std::string(": ") +
                                                                                              CodecStateText(state))))
            << r.out;
    }
    for (const char* f : {"report.html", "report.json", "source.png", "decoded-classic.png", "regions-classic.png"})
        EXPECT_TRUE(fs::is_regular_file(dir / ("out/" + std::string(f)))) << f;
    ExpectNoPartials(dir.path());

    const std::string html = test::ReadFile(dir / "out/report.html");
    EXPECT_TRUE(Contains(html, "<html")) << html.substr(0, 200);
    EXPECT_TRUE(Contains(html, "Bytes per frame") && Contains(html, "PSNR per frame"));
    EXPECT_GE(std::count(html.begin(), html.end(), '\n'), 10);
    size_t svgs = 0;
    // Restarting one character past each match finds the next tag. The two drawings expected go
    // with the two chart titles checked above.
    for (size_t p = html.find("<svg"); p != std::string::npos; p = html.find("<svg", p + 1)) ++svgs;
    EXPECT_EQ(svgs, 2u);

    test::Json json;
    ASSERT_TRUE(test::JsonParser(test::ReadFile(dir / "out/report.json")).Parse(&json)) << "report.json is not JSON";
    EXPECT_EQ(json["session"]["width"].n, 256);
    EXPECT_EQ(json["session"]["height"].n, 160);
    EXPECT_EQ(json["session"]["frames"].n, 6);
    // The classic codec twice: with the session's moves, and without them.
    const test::Json* classic = nullptr;
    // Two entries in the report have the name "classic", and moves_reported tells them apart. The
    // variable classic ends up at the run without moves, whose files are named classic-no-moves.
    // Both pointers refer into json, which has to stay alive and unaltered while they are used.
    const test::Json* withMoves = nullptr;
    for (const test::Json& c : json["codecs"].items) {
        const CodecInfo* info = FindCodec(c["name"].s);
        ASSERT_NE(info, nullptr) << c["name"].s;
        EXPECT_EQ(c["available"].b, CodecAvailable(*info)) << info->name;
        // The conditional picks which of the two pointers is assigned. Should one run be missing,
        // its pointer stays null and the ASSERTs after the loop stop the test before it is used.
        if (c["name"].s == "classic") (c["moves_reported"].b ? withMoves : classic) = &c;
    }
    ASSERT_NE(classic, nullptr);
    ASSERT_NE(withMoves, nullptr);
    EXPECT_TRUE(fs::is_regular_file(dir / "out/regions-classic-no-moves.png"));
    EXPECT_EQ(json["images"]["region_maps"]["classic-no-moves"].s, "regions-classic-no-moves.png");
    // Records counted per run, per phase and per frame.
    double scrolls = 0, refreshes = 0;
    // Adds up the frames' own counts, so that the totals reported for the run can be compared with
    // them.
    for (const test::Json& f : (*classic)["frames"].items) {
        scrolls += f["block_scrolls"].n;
        refreshes += f["refresh_regions"].n;
        if (f["key"].b) {
            EXPECT_EQ(f["refresh_regions"].n, 0) << "a key frame refreshes nothing";
        }
    }
    EXPECT_EQ((*classic)["records"]["block_scrolls"].n, scrolls);
    EXPECT_EQ((*classic)["records"]["refresh_regions"].n, refreshes);
    EXPECT_GT(refreshes, 0) << "the key frame's JPEG is refreshed where the screen stays";
    EXPECT_EQ((*classic)["summary"]["frames"].n, 6);
    EXPECT_EQ((*classic)["summary"]["key_frames"].n, 2);
    EXPECT_GT((*classic)["zlib_regions"]["pixels"].n, 0) << "the session should send zlib regions";
    EXPECT_TRUE((*classic)["zlib_regions"]["exact"].b);
    const auto& frames = (*classic)["frames"].items;
    ASSERT_EQ(frames.size(), 6u);
    double bytes = 0;
    for (const test::Json& f : frames) {
        // Zlib regions are lossless, so not one pixel may differ, even in a frame whose other
        // regions are JPEG.
        EXPECT_EQ(f["zlib_differing_pixels"].n, 0) << "frame " << f["index"].n;
        bytes += f["bytes"].n;
        if (f["key"].b) {
            ASSERT_EQ(f["records"].items.size(), 1u) << "a key frame is one region";
            EXPECT_EQ(f["records"][0]["width"].n, 256);
            EXPECT_EQ(f["records"][0]["height"].n, 160);
        }
        // Decoded pictures resemble the source: a gross fault (flipped rows, wrong channels) falls far below this.
        EXPECT_TRUE(f["exact"].b || f["psnr_y"].n > 25) << "frame " << f["index"].n << ": " << f["psnr_y"].n;
    }
    // The sum is kept in a double because the parser's numbers are compared as such. Byte counts
    // of this size are exact in it, so plain equality works.
    EXPECT_EQ((*classic)["summary"]["bytes_total"].n, bytes);
}

// The tiny sequence: frames 0 to 4 at 96 x 64 (2 repeats 1, 3 moves a block of 1
// as the moves file reports), then 5 and 6 at 80 x 48.
struct Sequence {
    // Kept at 32 bits whatever depth the PNG files have; the round trip converts them itself
    // before comparing.
    std::vector<Image> frames;
};

// Writes the pictures as PNG files plus the moves file, and returns the originals for the
// comparison after decoding. The name dir is joined to file names directly, so it has to end with
// a slash.
Sequence MakeSequence(const std::string& dir, uint32_t pngBits) {
    Sequence s;
    s.frames.push_back(test::TestPicture(96, 64, 32, 1));
    s.frames.push_back(test::TestPicture(96, 64, 32, 2));
    s.frames.push_back(s.frames[1]);
    // Starts as a copy of frame 1, whose picture frame 2 shares. At 4 bytes a pixel, each of the
    // 32 rows copies 128 bytes to byte 256 of a row 32 further down, which puts the block at (64,
    // 32).
    Image moved = s.frames[1];
    // Block (0, 0, 32, 32) of frame 2 moved to (64, 32).
    for (uint32_t y = 0; y < 32; ++y)
        std::memcpy(moved.Row(32 + y) + 64 * 4, s.frames[1].Row(y), 32 * 4);
    s.frames.push_back(moved);
    s.frames.push_back(test::TestPicture(96, 64, 32, 5));
    s.frames.push_back(test::TestPicture(80, 48, 32, 6));
    s.frames.push_back(test::TestPicture(80, 48, 32, 7));
    fs::create_directories(dir + "in");
    // The names run from shot0 to shot6, so their alphabetical order is the order of the sequence.
    // Ten or more frames would need padded numbers for that.
    for (size_t i = 0; i < s.frames.size(); ++i) {
        const Image png = pngBits == 32 ? s.frames[i] : ConvertDepth(s.frames[i], 24);
        EXPECT_TRUE(WritePng(dir + "in/shot" + std::to_string(i) + ".png", png).ok());
    }
    // The fields are frame, target left and top, width, height, then source left and top: in frame
    // 3 the 32 x 32 block at (0, 0) goes to (64, 32). This must agree with the copy made above.
    test::WriteFile(dir + "moves.txt", "# dragged block\n3 64 32 32 32 0 0\n");
    return s;
}

// The parameter is the stream's depth in bits per pixel.
class ZscRoundTrip : public ::testing::TestWithParam<uint32_t> {};

// Follows one sequence through the three commands. The stream is first read with StreamReader and
// checked frame by frame, then the text of inspect is checked, and last the decoded pictures are
// compared with the sources, using the records collected on the way.
TEST_P(ZscRoundTrip, EncodeInspectDecodeATinySequence) {
    const uint32_t bits = GetParam();
    zel::test::ScratchFolder dir("zsc_roundtrip_");
    // The 16-bit run also starts from 24-bit PNG files; the reduction to 16 bits is then left to
    // encode.
    const Sequence seq = MakeSequence(dir.path(), bits == 32 ? 32 : 24);
    // At 32 bits the option is left out, so that run also checks that the default depth is 32.
    const std::string bitsArg = bits == 32 ? "" : " --bits " + std::to_string(bits);
    auto r = RunZsc(dir.path(), "encode --codec classic --in in --moves moves.txt --key-every 4 --quality 90 --out s.zsc" + bitsArg);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Frames 0 and 4 are key frames by --key-every 4, and frame 5 is one because the picture size
    // changes from 96 x 64 to 80 x 48. That makes three.
    EXPECT_TRUE(Contains(r.out, "7 frames (3 key)")) << r.out;

    // The stream as written.
    StreamReader reader;
    ASSERT_TRUE(reader.Open(dir / "s.zsc").ok());
    EXPECT_EQ(reader.header().codecType, 0u);
    EXPECT_EQ(reader.header().bits, bits);
    EXPECT_EQ(reader.header().frameCount, 7u);
    std::vector<StreamFrame> frames;
    for (;;) {
        StreamFrame f;
        bool done = false;
        // The end of the stream comes through done and not as an error, so a stream that breaks
        // off fails the test here.
        ASSERT_TRUE(reader.Next(&f, &done).ok());
        if (done) break;
        frames.push_back(std::move(f));
    }
    ASSERT_EQ(frames.size(), 7u);
    EXPECT_EQ(frames[0].flags, uint32_t{kFrameKey});
    // Frame 2 repeats frame 1, which went as JPEG: the encoder sends it again
    // losslessly (zlib regions only) rather than nothing.
    EXPECT_EQ(frames[2].flags, 0u);
    const ClassicFrame refresh = ParseClassicFrame(frames[2].payload.data(), frames[2].payload.size());
    // Without this check an empty record list would pass the loop below without testing anything.
    ASSERT_FALSE(refresh.records.empty());
    for (const ClassicRecord& rec : refresh.records) EXPECT_EQ(rec.type, kCompZlib);
    EXPECT_EQ(frames[4].flags, uint32_t{kFrameKey}) << "--key-every 4";
    EXPECT_EQ(frames[5].flags, uint32_t{kFrameKey | kFrameResized});
    EXPECT_EQ(frames[5].width, 80u);
    // The key frame forced by the new size has just been sent, so frame 6 is an ordinary one.
    EXPECT_EQ(frames[6].flags, 0u);
    // Every frame whole, as an encoder writes it, with every rectangle on its screen.
    std::vector<std::vector<zel::test::FrameRecord>> records(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        zel::test::FrameRules rules;
        rules.scrolls = false;
        rules.moveFirstOnly = true;
        // The bounds come from each frame and not from the header, because the last two frames are
        // smaller than the first five.
        rules.screenWidth = frames[i].width;
        rules.screenHeight = frames[i].height;
        std::string why;
        // Besides checking the frame, this fills records[i], which the move checks and the
        // comparison of zlib regions below depend on.
        EXPECT_TRUE(zel::test::ReadFrame(frames[i].payload.data(), frames[i].payload.size(), &records[i], &why, rules))
            << "frame " << i << ": " << why;
    }
    ASSERT_FALSE(records[3].empty()) << test::Hex(frames[3].payload);
    // The move has to be the first record: it copies pixels from the previous picture, which a
    // region drawn earlier could already have overwritten.
    EXPECT_EQ(records[3][0].type, kCompMove);
    EXPECT_EQ(records[3][0].left, 64);
    EXPECT_EQ(records[3][0].top, 32);
    EXPECT_EQ(records[3][0].srcLeft, 0);

    r = RunZsc(dir.path(), "inspect s.zsc");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "classic (type 0), 96x64, " + std::to_string(bits) + " bits per pixel, 7 frames")) << r.out;
    // Searching for "frame 2: " alone would also accept a frame listed as unchanged, so that
    // wording is ruled out separately.
    EXPECT_TRUE(Contains(r.out, "frame 2: ") && !Contains(r.out, "frame 2: 0 bytes, unchanged\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, ", key, resized, 80x48\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "  @0 move (64,32) 32x32 from (0,0)\n")) << r.out;
    // The regions of a 32-bit stream are listed with 24 bits, while the stream itself counts as
    // 32. At 16 and 24 the two figures agree.
    EXPECT_TRUE(Contains(r.out, "(0,0) 80x48, " + std::to_string(bits == 32 ? 24 : bits) + " bits, ")) << r.out;

    r = RunZsc(dir.path(), "decode s.zsc --out dec");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ExpectNoPartials(dir.path());
    Image prev;
    for (size_t i = 0; i < seq.frames.size(); ++i) {
        Image decoded;
        const std::string path = dir / ("dec/frame_0000" + std::to_string(i) + ".png");
        ASSERT_TRUE(ReadPng(path, &decoded).ok()) << path;
        // The source is brought to the stream's depth first. What 16 bits cannot hold is thus not
        // counted as an error of the codec.
        const Image source = ConvertDepth(seq.frames[i], bits);
        ASSERT_EQ(decoded.width, source.width) << "frame " << i;
        ASSERT_EQ(decoded.height, source.height) << "frame " << i;
        // A 16-bit stream is written out as 24-bit PNG files, so there are just two possible
        // depths here.
        EXPECT_EQ(decoded.bits, bits == 32 ? 32u : 24u);
        // zlib regions are lossless. At 32 bits they carry every pixel; at 16 and 24
        // only those that changed at that depth, the others keep what the viewer had.
        const Image before = i > 0 ? ConvertDepth(seq.frames[i - 1], bits) : Image();
        for (const zel::test::FrameRecord& rec : records[i]) {
            // JPEG regions are lossy and get no exact check; the PSNR limit below covers them.
            if (rec.type != kCompZlib) continue;
            uint64_t wrong = 0;
            // Counts wrong pixels per region, leaving out those the encoder need not have sent. In
            // frame 5 the size differs from frame 4, so each pixel of a region counts as sent. In
            // frame 6 at 16 or 24 bits, one equal to its predecessor is passed over.
            for (int y = rec.top; y < rec.top + rec.height; ++y)
                for (int x = rec.left; x < rec.left + rec.width; ++x) {
                    // A frame that repeats its predecessor sends only refresh
                    // regions, which carry every pixel at every depth.
                    const bool sent = bits == 32 || before.width != source.width || before.height != source.height ||
                                      i == 2 || !SamePixel(source, before, x, y);
                    if (sent && !SamePixel(source, decoded, x, y)) ++wrong;
                }
            EXPECT_EQ(wrong, 0u) << "frame " << i << " zlib region (" << rec.left << "," << rec.top << ") " << rec.width
                                 << "x" << rec.height;
        }
        Fidelity f;
        f.Add(source, decoded);
        // A loose limit for the whole picture, lossy parts included. It catches a damaged or
        // misplaced picture, not a slight loss of quality.
        EXPECT_GT(f.PsnrY(), 25) << "frame " << i;
        // Frame 0 cannot get here, as its flags were found to be exactly kFrameKey, so prev holds
        // a picture by then.
        if (frames[i].flags & kFrameUnchanged) {
            EXPECT_TRUE(SameColours(decoded, prev)) << "frame " << i;
        }
        prev = decoded;
    }
    // The sequence has seven frames, numbered 0 to 6.
    EXPECT_FALSE(fs::exists(dir / "dec/frame_00007.png"));
}

INSTANTIATE_TEST_SUITE_P(Depths, ZscRoundTrip, ::testing::Values(32u, 24u, 16u));

// One row of the table below. The test calls setup in a fresh folder, runs zsc with args there and
// expects the exit code, the messages and no output. Rows where there is no output to look for
// name one that nothing creates, such as "none".
struct BadInput {
    const char* name;
    // A plain function pointer: it takes the named helpers below as well as lambdas, as long as
    // they capture nothing.
    void (*setup)(const std::string& dir);
    const char* args;
    std::vector<std::string> messages;  // each must appear on stderr
    const char* output;                 // must not exist afterwards
    int exitCode = 1;                   // 2: the command line itself is at fault
};

// Test names carry the case; print that, not the bytes.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

// Three pictures of 40 x 32, f0 to f2. The error texts for moves and the size in WithStreamHeader
// repeat these numbers.
void ThreePngs(const std::string& dir) {
    fs::create_directories(dir + "in");
    for (int i = 0; i < 3; ++i) WritePng(dir + "in/f" + std::to_string(i) + ".png", test::TestPicture(40, 32, 32, i));
}

// The result of encode is not checked here. If it fails, the case that uses the stream misses its
// expected message.
void GoodStream(const std::string& dir) {
    ThreePngs(dir);
    RunZsc(dir, "encode --codec classic --in in --out good.zsc");
}

// A good stream less its last ten bytes.
void CutStream(const std::string& dir) {
    GoodStream(dir);
    // The stream has three frames and the cut falls in the last, which is why the cases expect
    // "frame 2: truncated".
    const std::string s = test::ReadFile(dir + "good.zsc");
    test::WriteFile(dir + "cut.zsc", s.substr(0, s.size() - 10));
}

// Writes a stream of one key frame under a codec type of the caller's choice. That gives the tests
// streams which encode here could not make, such as type 9 or a family this build has no encoder
// for.
void WithStreamHeader(const std::string& dir, uint32_t codecType) {
    StreamWriter w;
    StreamHeader h;
    h.codecType = codecType;
    h.width = 40;
    h.height = 32;
    h.bits = 32;
    w.Open(dir + "s.zsc", h);
    StreamFrame f;
    f.flags = kFrameKey;
    f.width = 40;
    f.height = 32;
    f.payload = {0x20, 1, 0, 0, 0, 0};
    w.Append(f);
    // Finish comes last, after the frame is appended, and completes the file.
    w.Finish();
}

const BadInput kBadInputs[] = {
    {"NotAPng", [](const std::string& d) { ThreePngs(d); test::WriteFile(d + "in/f1.png", "plain text"); },
     "encode --codec classic --in in --out out.zsc", {"in/f1.png: not a PNG file (frame 1)"}, "out.zsc"},
    {"CutPng",
     [](const std::string& d) {
         ThreePngs(d);
         const std::string png = test::ReadFile(d + "in/f2.png");
         // The start of the file stays intact, so it is still recognised as PNG and fails later
         // than the plain text in NotAPng. The 30 bytes take away the closing 12-byte IEND chunk
         // and the end of what stands before it.
         test::WriteFile(d + "in/f2.png", png.substr(0, png.size() - 30));
     },
     "encode --codec classic --in in --out out.zsc", {"in/f2.png: bad PNG", "(frame 2)"}, "out.zsc"},
    {"UnreadablePng", [](const std::string& d) { ThreePngs(d); fs::remove(d + "in/f0.png"); fs::create_symlink(d + "gone", d + "in/f0.png"); },
     "encode --codec classic --in in --out out.zsc", {"in/f0.png: cannot open", "(frame 0)"}, "out.zsc"},
    {"MoveOffTheScreen",
     [](const std::string& d) { ThreePngs(d); test::WriteFile(d + "m.txt", "# fine\n1 0 0 8 8 0 0\n2 36 0 8 8 0 0\n"); },
     "encode --codec classic --in in --moves m.txt --out out.zsc",
     {"m.txt:3: frame 2: the move's rectangle (36,0) 8x8 leaves the 40x32 picture"}, "out.zsc"},
    {"MoveFromOffTheScreen",
     [](const std::string& d) { ThreePngs(d); test::WriteFile(d + "m.txt", "1 0 0 8 8 0 -1\n"); },
     "encode --codec classic --in in --moves m.txt --out out.zsc",
     {"m.txt:1: frame 1: the move's source (0,-1) 8x8 leaves the 40x32 picture"}, "out.zsc"},
    {"QualityOutOfRange", ThreePngs, "encode --codec classic --in in --quality 5 --out out.zsc", {"--quality: 10 to 100"},
     "out.zsc", 2},
    {"BitsNotADepth", ThreePngs, "encode --codec classic --in in --bits 8 --out out.zsc", {"--bits: 16, 24 or 32"},
     "out.zsc", 2},
    {"JsonBesideAStreamOnStdout", ThreePngs, "encode --codec classic --in in --json --out -",
     {"--json and --out - both want standard output"}, "none", 2},
    {"EmptyFolder", [](const std::string& d) { fs::create_directories(d + "in"); },
     "encode --codec classic --in in --out out.zsc", {"in: no .png files"}, "out.zsc"},
    {"UnknownCodec", ThreePngs, "encode --codec vp8 --in in --out out.zsc", {"unknown codec", "classic|board|h264|h265"},
     "out.zsc", 2},
    {"BadMovesFile", [](const std::string& d) { ThreePngs(d); test::WriteFile(d + "m.txt", "1 2 3\n"); },
     "encode --codec classic --in in --moves m.txt --out out.zsc", {"m.txt:1: expected FRAME"}, "out.zsc"},
    {"TruncatedStream",
     CutStream,
     "decode cut.zsc --out dec", {"cut.zsc: frame 2: truncated"}, "dec"},
    {"ForeignStream", [](const std::string& d) { WritePng(d + "x.zsc", test::TestPicture(8, 8, 32, 0)); },
     "decode x.zsc --out dec", {"x.zsc: not a .zsc stream"}, "dec"},
    {"UnknownCodecType", [](const std::string& d) { WithStreamHeader(d, 9); }, "decode s.zsc --out dec",
     {"s.zsc: codec type 9 is not one zsc knows"}, "dec"},
    {"InspectTruncated",
     CutStream,
     "inspect cut.zsc", {"cut.zsc: frame 2: truncated"}, "none"},
    {"DecodeIntoAFolderOfFrames",
     [](const std::string& d) {
         GoodStream(d);
         fs::create_directories(d + "dec");
         // The setup itself puts frame_00000.png there, so the case looks for frame_00001.png to
         // see that decode wrote nothing.
         WritePng(d + "dec/frame_00000.png", test::TestPicture(8, 8, 32, 0));
     },
     "decode good.zsc --out dec", {"dec: already holds 1 .png file (frame_00000.png); --overwrite replaces them"},
     "dec/frame_00001.png"},
    {"DemoTooSmall", [](const std::string&) {}, "demo --size 10x10 --out rep", {"the demo takes"}, "rep", 2},
    {"DemoBadSize", [](const std::string&) {}, "demo --size 640 --out rep", {"expected WxH"}, "rep", 2},
    {"DemoUnknownCodec", [](const std::string&) {}, "demo --codec vp8 --out rep", {"unknown codec"}, "rep", 2},
};

class ZscBadInput : public ::testing::TestWithParam<BadInput> {};

// Runs the same checks for each row of kBadInputs, so a new kind of bad input needs just a new
// row.
TEST_P(ZscBadInput, FailsClearlyAndWritesNothing) {
    const BadInput& c = GetParam();
    zel::test::ScratchFolder dir("zsc_bad_");
    c.setup(dir.path());
    const auto r = RunZsc(dir.path(), c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    // With a start position of 0, rfind can match at the beginning only, so this tests that the
    // text starts with "zsc: ".
    EXPECT_EQ(r.err.rfind("zsc: ", 0), 0u) << r.err;
    // One newline in total means that no second message or stack of follow-up errors came after
    // the first.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one message, one line: " << r.err;
    for (const std::string& m : c.messages) EXPECT_TRUE(Contains(r.err, m)) << "wanted \"" << m << "\" in: " << r.err;
    EXPECT_FALSE(fs::exists(dir / c.output)) << c.output;
    ExpectNoPartials(dir.path());
}

INSTANTIATE_TEST_SUITE_P(Cases, ZscBadInput, ::testing::ValuesIn(kBadInputs),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A family this build lacks, or whose library is not there, is named and refused, wherever it is asked for.
TEST(ZscBadInput, CodecsNotInThisBuildAreRefusedByName) {
    for (const CodecInfo& c : Codecs()) {
        const CodecState state = ProbeCodec(c);
        // Where a build has each codec available, the loop skips them all and the test passes
        // without checking anything.
        if (state == CodecState::kAvailable) continue;
        zel::test::ScratchFolder dir("zsc_missing_");
        ThreePngs(dir.path());
        // The stream carries the type number of the codec that is absent, so decode has to
        // recognise the family before it can refuse it.
        WithStreamHeader(dir.path(), c.type);
        const std::string phrase = std::string("the ") + c.name + " codec (type " + std::to_string(c.type) + ")";
        // Two reasons are told apart: the codec is supported but its library was not found, or it
        // was not built in. A build that has just the decoder gives the second for encode and
        // demo.
        const std::string why = state == CodecState::kNoLibrary ? "no zel_conf_boardcodec.dll in" : "is not in this build";
        // The demo is given out.zsc as its folder name too, so one check for that name covers each
        // command.
        std::vector<std::string> refused = {"encode --codec " + std::string(c.name) + " --in in --out out.zsc",
                                            "demo --codec " + std::string(c.name) + " --out out.zsc"};
        // A build may decode a family it cannot encode (H.265 without x265).
        if (state != CodecState::kDecoderOnly) refused.push_back("decode s.zsc --out out.zsc");
        for (const std::string& args : refused) {
            const auto r = RunZsc(dir.path(), args);
            // The exit code is 1 and not 2, because the codec's name is a valid one. An unknown
            // name such as vp8 is a usage error and gives 2.
            EXPECT_EQ(r.exitCode, 1) << args;
            EXPECT_TRUE(Contains(r.err, phrase) && Contains(r.err, why)) << args << ": " << r.err;
            EXPECT_FALSE(fs::exists(dir / "out.zsc")) << args;
        }
        // The codecs command still lists the family, on a line with tabs between the fields and
        // its state at the end.
        const auto r = RunZsc(dir.path(), "codecs");
        EXPECT_TRUE(Contains(r.out, std::string(c.name) + "\ttype " + std::to_string(c.type) + "\t" + c.title + "\t" +
                                        CodecStateText(state)))
            << r.out;
    }
}

// Progress goes to stderr only when it is a terminal: here a pseudo-terminal.
TEST(ZscCli, ProgressShowsOnATerminal) {
    zel::test::ScratchFolder dir("zsc_cli_");
    const test::RunResult r = test::RunZscOnTerminal(
        dir.path(), {"demo", "--size", "256x160", "--frames", "6", "--codec", "classic", "--out", dir / "rep"}, false);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Looks for the line of the last frame, 6/6, so progress has to be shown up to the end of the
    // run.
    EXPECT_TRUE(Contains(r.err, "demo classic: 6/6 frames,") && Contains(r.err, " fps")) << r.err;
}

// One rule for the whole tool: a command line it cannot act on exits with 2, before anything is made,
// with one "zsc: " line saying what is wrong; --help says so.
TEST(ZscCli, UsageErrorsExitWithTwo) {
    // Neither x nor a exists in the test folder. Exit code 2 therefore also shows that the options
    // are checked before an input is opened, since a missing input would be a failure of the
    // command itself.
    const struct {
        const char* args;
        const char* message;
    } kCases[] = {
        {"", "A subcommand is required"},
        {"frobnicate", "frobnicate: not a command or option of zsc"},
        {"--bogus", "--bogus: not a command or option of zsc"},
        {"encode --in x", "--codec is required"},
        {"encode --codec classic --in x --out y --key-every -1", "--key-every"},
        {"inspect a b", "not expected: b"},
        {"demo --frames 0 --out r", "--frames: 1 to 10000"},
        {"demo --quality 200 --out r", "--quality: 10 to 100"},
        {"capture --fps 0 --out c", "--fps: more than 0"},
        {"capture --duration 0 --out c", "--duration: more than 0"},
        {"capture --frames 2 --duration 1 --out c", "--frames excludes --duration"},
        {"capture --quality 50 --out c", "--quality requires --codec"},
        {"capture --codec classic --overwrite --out c.zsc", "--codec excludes --overwrite"},
        {"capture --codec vp8 --out c.zsc", "--codec vp8: unknown codec"},
    };
    // The cases share one folder, which works because none may leave anything in it. The count
    // after the loop covers them together.
    zel::test::ScratchFolder dir("zsc_cli_");
    for (const auto& c : kCases) {
        const auto r = RunZsc(dir.path(), c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args << ": " << r.err;
        EXPECT_EQ(r.err.rfind("zsc: ", 0), 0u) << c.args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
        EXPECT_TRUE(Contains(r.err, c.message)) << c.args << ": " << r.err;
        // Standard output may be carrying a stream, so a usage error must put nothing there.
        EXPECT_EQ(r.out, "") << c.args;
    }
    EXPECT_EQ(dir.Entries(), 0u) << "a usage error makes nothing";
    const auto help = RunZsc(dir.path(), "--help");
    EXPECT_EQ(help.exitCode, 0);
    // A new command has to be added to this list by hand for its place in the help text to be
    // checked.
    for (const char* cmd : {"demo", "encode", "decode", "inspect", "capture", "codecs"})
        EXPECT_TRUE(Contains(help.out, cmd)) << help.out;
    EXPECT_TRUE(Contains(help.out, "Exit status: 0 success; 1 the command failed (nothing written); 2 usage error"))
        << help.out;
    EXPECT_TRUE(Contains(help.out, "- stands for standard input or output")) << help.out;
    EXPECT_TRUE(Contains(help.out, "Usage: zsc ")) << help.out;
}

} // namespace
} // namespace zsc
