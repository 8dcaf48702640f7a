// Argument parsing with CLI11 and dispatch to the commands.
#include "tools/zsc/cli.h"

#include "api/ascodec.h"
#include "tools/zsc/about.h"
#include "tools/zsc/capture.h"
#include "tools/zsc/codecs.h"
#include "tools/zsc/demo.h"
#include "tools/zsc/frame_listing.h"
#include "tools/zsc/json.h"
#include "tools/zsc/stream.h"
#include "tools/zsc/transcode.h"

#include <CLI/CLI.hpp>

#include <sstream>

namespace zsc {

// Turns a command line into one command run and an exit code. RunCli binds the options to fields
// of the option structs or to locals, so a value preset there stands when its option is left out.
// After parsing, a chain of subcommand tests runs the chosen command, and the Status it gives back
// decides between 0, 1 and 2. Text goes through the two streams passed in, and a command that
// sends its stream to standard output is given the error stream for its messages. ListCodecs is
// the one command whose body is here: it probes each codec and prints tab-separated lines or one
// JSON object.
static Status ListCodecs(bool json, std::ostream& out) {
    JsonWriter j;
    if (json) {
        j.Open('{');
        j.Key("codecs");
        j.Open('[');
    }
    for (const CodecInfo& c : Codecs()) {
        const CodecState state = ProbeCodec(c);
        std::string libraries = c.libraries;
        if (c.type == CDC_VER_BOARD && state != CodecState::kNotInBuild)
            libraries += ", looked for in " + BoardLibraryFolder();
        if (!json) {
            out << c.name << "\ttype " << c.type << "\t" << c.title << "\t" << CodecStateText(state) << "\t" << libraries
                << "\n";
            continue;
        }
        j.Open('{');
        j.Key("name"), j.Str(c.name);
        j.Key("type"), j.Int(c.type);
        j.Key("title"), j.Str(c.title);
        // For a bridge whose library is missing (kNoLibrary) this gives available false, in_build
        // true and library_found false, so a reader can tell a missing library from a missing
        // family.
        j.Key("available"), j.Bool(state == CodecState::kAvailable);
        j.Key("in_build"), j.Bool(state != CodecState::kNotInBuild);
        j.Key("library_found"), j.Bool(state == CodecState::kAvailable);
        j.Key("state"), j.Str(CodecStateText(state));
        j.Key("libraries"), j.Str(libraries);
        j.Close('}');
    }
    // Closes in reverse order of opening: the codecs array first, then "about" is added beside it
    // while the outer object is still open. Nothing is printed until the whole document is built.
    if (json) {
        j.Close(']');
        j.Key("about");
        AboutJson(j);
        j.Close('}');
        out << j.str() << "\n";
    }
    return {};
}

static std::string VersionText() {
    return "zsc " + ToolVersion() + "\nlibzel_conf_screencodec " + LibraryVersion() + " (loaded), " + BuildType() +
           " build";
}

int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"zsc: runs desktop pictures through the screen codecs of libzel_conf_screencodec", "zsc"};
    // Exactly one subcommand must be given; none at all is a parse error. The dispatch below
    // relies on this, since it has no branch for the case where no command matched.
    app.require_subcommand(1);
    app.set_version_flag("--version", VersionText, "print the versions of zsc and of the library it loaded");
    app.footer("Codecs: " + CodecNames() +
               ". Wherever a .zsc stream is read or written, - stands for standard input or output.\n"
               "Exit status: 0 success; 1 the command failed (nothing written); 2 usage error (bad command line).\n"
               "Messages start with \"zsc: \". zsc COMMAND --help lists a command's options; man zsc tells more.\n");

    DemoOptions demo;
    // Kept as text because WxH is two numbers in one value; ParseSize splits it into demo.width
    // and demo.height after parsing.
    std::string demoSize = "1920x1080";
    auto* demoCmd = app.add_subcommand("demo", "encode and decode a synthetic desktop session with every codec");
    demoCmd->add_option("--out", demo.outDir, "report folder")->capture_default_str();
    demoCmd->add_option("--codec", demo.codecs, "codec families to run (" + CodecNames() + "); default all");
    demoCmd->add_option("--frames", demo.frames, "frames in the session")->capture_default_str();
    demoCmd->add_option("--size", demoSize, "picture size WxH")->capture_default_str();
    demoCmd->add_option("--quality", demo.quality, "JPEG quality 10 to 100")->capture_default_str();

    EncodeOptions enc;
    auto* encCmd = app.add_subcommand("encode", "encode a folder of PNG frames into a .zsc stream");
    // A missing required option makes app.parse throw, so the command never starts and the exit
    // code is 2.
    encCmd->add_option("--codec", enc.codec, CodecNames())->required();
    encCmd->add_option("--in", enc.inDir, "folder of PNG frames, taken in natural name order")->required();
    encCmd->add_option("--moves", enc.movesFile, "moves reported to the encoder, one per line");
    encCmd->add_option("--key-every", enc.keyEvery, "force a key frame every N frames (0: first only)")
        ->capture_default_str();
    encCmd->add_option("--quality", enc.quality, "JPEG quality 10 to 100")->capture_default_str();
    encCmd->add_option("--bits", enc.bits, "encode at 16, 24 or 32 bits per pixel (default 32)");
    encCmd->add_option("--out", enc.outFile, "stream file to write, - for standard output")->required();
    encCmd->add_flag("--psnr", enc.psnr, "decode every frame and report PSNR (Y and RGB) against what was encoded");
    encCmd->add_flag("--per-frame", enc.perFrame, "one line (or JSON object) per frame: flags and bytes");
    encCmd->add_flag("--json", enc.json, "print a JSON document instead of text");

    DecodeOptions dec;
    auto* decCmd = app.add_subcommand("decode", "decode a .zsc stream into PNG frames");
    decCmd->add_option("file", dec.inFile, "stream file, - for standard input")->required();
    decCmd->add_option("--out", dec.outDir, "folder for frame_NNNNN.png")->required();
    decCmd->add_flag("--overwrite", dec.overwrite,
                     "into a folder that holds .png files: replace them (the other .png files are removed)");

    std::string inspectFile;
    bool inspectJson = false;
    auto* inspCmd = app.add_subcommand("inspect", "list the frames of a .zsc stream and what each holds");
    inspCmd->add_option("file", inspectFile, "stream file, - for standard input")->required();
    inspCmd->add_flag("--json", inspectJson, "print a JSON document instead of text");

    CaptureOptions cap;
    auto* capCmd = app.add_subcommand("capture", "capture an X11 screen into PNG frames, or encode it as it is captured");
    capCmd->add_option("--display", cap.display, "X display, as :1 (default: $DISPLAY)");
    // Both option pointers are kept: one to declare that --frames and --duration cannot be given
    // together, the other to ask after parsing whether --duration was given.
    auto* capFrames = capCmd->add_option("--frames", cap.frames, "frames to capture")->capture_default_str();
    auto* capDuration = capCmd->add_option("--duration", cap.duration, "seconds to capture, in place of --frames");
    capFrames->excludes(capDuration);
    capCmd->add_option("--fps", cap.fps, "frames per second")->capture_default_str();
    capCmd->add_option("--out", cap.out, "folder for frame_NNNNN.png; with --codec the stream file, - for standard output")
        ->required();
    auto* capCodec = capCmd->add_option("--codec", cap.codec, "encode as it captures (" + CodecNames() + ")");
    // Given without --codec this is a usage error rather than a value silently ignored, as PNG
    // frames have no key frames.
    capCmd->add_option("--key-every", cap.keyEvery, "with --codec: a key frame every N frames (0: first only)")
        ->needs(capCodec);
    capCmd->add_option("--quality", cap.quality, "with --codec: JPEG quality 10 to 100")->needs(capCodec);
    capCmd->add_flag("--overwrite", cap.overwrite, "into a folder that holds .png files: replace them")
        ->excludes(capCodec);
    // The flag can only switch something on, while CaptureOptions stores the opposite sense, so it
    // lands in a local and is inverted at dispatch.
    bool noShm = false;
    capCmd->add_flag("--no-shm", noShm, "use XGetImage even when XShm is there");

    bool codecsJson = false;
    auto* codecsCmd = app.add_subcommand("codecs", "list the codec families, whether this build has them and "
                                                   "whether the library behind each was found");
    codecsCmd->add_flag("--json", codecsJson, "print a JSON document instead of text");

    // CLI11 reports help and version requests as exceptions derived from ParseError. Their
    // handlers must stay ahead of the ParseError one, or --help would end as a usage error with
    // code 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        std::ostringstream o, e2;
        // Lets CLI11 compose the help, that of the subcommand if one was named, into a local
        // stream, so that it reaches the caller's `out` instead of std::cout.
        app.exit(e, o, e2);
        out << o.str();
        return 0;
    } catch (const CLI::CallForAllHelp& e) {
        std::ostringstream o, e2;
        app.exit(e, o, e2);
        out << o.str();
        return 0;
    } catch (const CLI::CallForVersion& e) {
        // The exception's text is what VersionText returned.
        out << e.what() << "\n";
        return 0;
    } catch (const CLI::ParseError& e) {
        // Before any command, CLI11 only says that one is required; name what it could not place.
        std::string what = e.what();
        // For "zsc foo" the remaining list is {"foo"} and no subcommand was matched, so the
        // message becomes "foo: not a command or option of zsc". Once a subcommand has matched,
        // CLI11's own wording is kept.
        const std::vector<std::string> rest = app.remaining();
        if (app.get_subcommands().empty() && !rest.empty())
            what = rest.front() + ": not a command or option of zsc";
        err << "zsc: " << what << " (zsc --help lists the commands, zsc COMMAND --help their options)\n";
        return 2;
    }

    // A default Status means success, so a branch that reports nothing leads to exit code 0.
    Status st;
    // Text meant for the user goes to stderr when stdout carries a stream.
    if (*demoCmd) {
        // A malformed size is found only after CLI11 has accepted the line, so it is returned as a
        // usage error by hand to give the same exit code 2.
        if (!ParseSize(demoSize, &demo.width, &demo.height)) st = Status::Usage("--size " + demoSize + ": expected WxH, as 1920x1080");
        else st = RunDemo(demo, out);
    } else if (*encCmd) {
        st = RunEncode(enc, IsStdio(enc.outFile) ? err : out);
    } else if (*decCmd) {
        st = RunDecode(dec, out);
    } else if (*inspCmd) {
        st = InspectStream(inspectFile, out, inspectJson);
    } else if (*capCmd) {
        cap.useShm = !noShm;
        // Zero frames is how CaptureOptions says that the duration counts; without this the
        // default of 10 would remain set beside the duration.
        if (!capDuration->empty()) cap.frames = 0;
        // The codec is tested too because "-" means standard output only for a stream; without a
        // codec, cap.out names a folder.
        st = RunCapture(cap, !cap.codec.empty() && IsStdio(cap.out) ? err : out);
    } else if (*codecsCmd) {
        st = ListCodecs(codecsJson, out);
    }
    if (!st) {
        // Flushed first so that what the command already printed comes before the error when both
        // streams end in the same place.
        out.flush();
        err << "zsc: " << st.message() << "\n";
        return st.usage() ? 2 : 1;
    }
    return 0;
}

} // namespace zsc
