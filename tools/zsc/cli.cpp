// Argument parsing with CLI11 and dispatch to the commands.
#include "tools/zsc/cli.h"

#include "tools/zsc/capture.h"
#include "tools/zsc/codecs.h"
#include "tools/zsc/demo.h"
#include "tools/zsc/frame_listing.h"
#include "tools/zsc/transcode.h"

#include <CLI/CLI.hpp>

#include <sstream>

namespace zsc {

static Status ListCodecs(std::ostream& out) {
    for (const CodecInfo& c : Codecs())
        out << c.name << "\ttype " << c.type << "\t" << c.title << "\t"
            << Availability(c) << "\n";
    return {};
}

int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"zsc: runs desktop pictures through the screen codecs of libzel_conf_screencodec"};
    app.require_subcommand(1);

    DemoOptions demo;
    std::string demoSize = "1920x1080";
    auto* demoCmd = app.add_subcommand("demo", "encode and decode a synthetic desktop session with every codec");
    demoCmd->add_option("--out", demo.outDir, "report folder")->capture_default_str();
    demoCmd->add_option("--codec", demo.codecs, "codec families to run (" + CodecNames() + "); default all");
    demoCmd->add_option("--frames", demo.frames, "frames in the session")->capture_default_str();
    demoCmd->add_option("--size", demoSize, "picture size WxH")->capture_default_str();
    demoCmd->add_option("--quality", demo.quality, "JPEG quality 10 to 100")->capture_default_str();

    EncodeOptions enc;
    auto* encCmd = app.add_subcommand("encode", "encode a folder of PNG frames into a .zsc stream");
    encCmd->add_option("--codec", enc.codec, CodecNames())->required();
    encCmd->add_option("--in", enc.inDir, "folder of PNG frames, taken in natural name order")->required();
    encCmd->add_option("--moves", enc.movesFile, "moves reported to the encoder, one per line");
    encCmd->add_option("--key-every", enc.keyEvery, "force a key frame every N frames (0: first only)")
        ->capture_default_str();
    encCmd->add_option("--quality", enc.quality, "JPEG quality 10 to 100")->capture_default_str();
    encCmd->add_option("--bits", enc.bits, "encode at 16, 24 or 32 bits per pixel (default: as the PNGs)");
    encCmd->add_option("--out", enc.outFile, "stream file to write")->required();

    DecodeOptions dec;
    auto* decCmd = app.add_subcommand("decode", "decode a .zsc stream into PNG frames");
    decCmd->add_option("file", dec.inFile, "stream file")->required();
    decCmd->add_option("--out", dec.outDir, "folder for frame_NNNNN.png")->required();

    std::string inspectFile;
    auto* inspCmd = app.add_subcommand("inspect", "list the frames of a .zsc stream and what each holds");
    inspCmd->add_option("file", inspectFile, "stream file")->required();

    CaptureOptions cap;
    auto* capCmd = app.add_subcommand("capture", "capture an X11 screen into PNG frames");
    capCmd->add_option("--display", cap.display, "X display, as :1 (default: $DISPLAY)");
    capCmd->add_option("--frames", cap.frames, "frames to capture")->capture_default_str();
    capCmd->add_option("--fps", cap.fps, "frames per second")->capture_default_str();
    capCmd->add_option("--out", cap.outDir, "folder for frame_NNNNN.png")->required();
    bool noShm = false;
    capCmd->add_flag("--no-shm", noShm, "use XGetImage even when XShm is there");

    auto* codecsCmd = app.add_subcommand("codecs", "list the codec families and whether this build has them");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 prints help to the first stream, errors to the second.
        std::ostringstream o, e2;
        const int rc = app.exit(e, o, e2);
        out << o.str();
        err << e2.str();
        return rc == 0 ? 0 : 2;
    }

    Status st;
    if (*demoCmd) {
        if (!ParseSize(demoSize, &demo.width, &demo.height)) {
            err << "zsc demo: --size " << demoSize << ": expected WxH, as 1920x1080\n";
            return 2;
        }
        st = RunDemo(demo, out);
    } else if (*encCmd) {
        st = RunEncode(enc, out);
    } else if (*decCmd) {
        st = RunDecode(dec, out);
    } else if (*inspCmd) {
        st = InspectStream(inspectFile, out);
    } else if (*capCmd) {
        cap.useShm = !noShm;
        st = RunCapture(cap, out);
    } else if (*codecsCmd) {
        st = ListCodecs(out);
    }
    if (!st) {
        out.flush();
        err << "zsc: " << st.message() << "\n";
        return 1;
    }
    return 0;
}

} // namespace zsc
