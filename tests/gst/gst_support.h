// GStreamer test helpers: start-up with the build's plugin, pipelines bounded in time, gst-launch-1.0 in a child process, collected frames, comparisons.
#ifndef ZSC_TESTS_GST_SUPPORT_H
#define ZSC_TESTS_GST_SUPPORT_H

#include "api/ascodec.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zsc::gsttest {

// Decoded JPEG and video pictures stay above these. Colour bars are hard on
// 4:2:0 chroma: 28-29 dB for quality 80 JPEG, 25 dB for the video families
// when every bar edge falls on an odd column. The desktop, which is not the
// same upside down, gives 29 dB and more; turned over it gives 8 dB.
constexpr double kMinPsnrBars = 24.0;
constexpr double kMinPsnrDesktop = 28.0;

// Once per process: the build's plugin folder and a registry of the build's
// own; plugins are scanned in this process, since a sanitizer build's plugin
// cannot be loaded by the system's scanner helper.
inline void InitGst() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_setenv("GST_PLUGIN_PATH", ZSC_GST_PLUGIN_DIR, TRUE);
        g_setenv("GST_REGISTRY", ZSC_GST_REGISTRY, TRUE);
        g_setenv("GST_REGISTRY_FORK", "no", TRUE);
        // A scan of the registry loads every plugin of the system, and some keep
        // allocations for good: a child process brings the registry up to date
        // and leaves without the leak check, so this process loads only what
        // its pipelines use.
        const pid_t child = fork();
        if (child == 0) {
            gst_init(nullptr, nullptr);
            _exit(0);
        }
        if (child > 0) waitpid(child, nullptr, 0);
        gst_init(nullptr, nullptr);
        // A critical is a broken promise of some element: stop on it.
        g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FATAL_MASK));
    });
}

struct FamilyCase {
    const char* name;  // zscenc's codec value
    uint32_t type;
    const char* media; // stock caps of the bare stream
    const char* parser;
    const char* decoder; // an independent decoder of the bare stream
};

inline const std::vector<FamilyCase>& VideoFamilies() {
    static const std::vector<FamilyCase> kFamilies = {
        {"h264", CDC_VER_H264, "video/x-h264", "h264parse", "avdec_h264"},
        {"h265", CDC_VER_SCC, "video/x-h265", "h265parse", "avdec_h265"},
    };
    return kFamilies;
}

// True when this build of the library creates both sides of the family.
inline bool FamilyBuilt(uint32_t type) {
    IEncode* enc = CreateAsEncoder(type);
    IDecode* dec = CreateAsDecoder(type);
    const bool ok = enc && dec && enc->GetType() == type && dec->GetType() == type;
    DestroyAsEncoder(enc);
    DestroyAsDecoder(dec);
    return ok;
}

// The decoder alone: a build may decode a family it cannot encode (H.265 without x265).
inline bool DecoderBuilt(uint32_t type) {
    IDecode* dec = CreateAsDecoder(type);
    const bool ok = dec && dec->GetType() == type;
    DestroyAsDecoder(dec);
    return ok;
}

inline bool HaveElement(const char* name) {
    GstElementFactory* f = gst_element_factory_find(name);
    if (f) gst_object_unref(f);
    return f != nullptr;
}

// One buffer as a sink saw it, copied out so that no upstream pool runs dry.
struct Frame {
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    bool delta = false;
    std::string media;  // caps name
    std::string format; // raw video format, empty otherwise
    int width = 0, height = 0, stride = 0;
    std::vector<uint8_t> data;

    const uint8_t* Row(int y) const { return data.data() + static_cast<size_t>(y) * stride; }
};

inline Frame FrameOfSample(GstSample* sample) {
    Frame f;
    GstBuffer* buf = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    f.pts = GST_BUFFER_PTS(buf);
    f.duration = GST_BUFFER_DURATION(buf);
    f.delta = GST_BUFFER_FLAG_IS_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
    const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    if (s) {
        f.media = gst_structure_get_name(s);
        gst_structure_get_int(s, "width", &f.width);
        gst_structure_get_int(s, "height", &f.height);
    }
    GstVideoInfo info;
    if (s && f.media == "video/x-raw" && gst_video_info_from_caps(&info, caps)) {
        f.format = gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info));
        GstVideoFrame vf;
        if (gst_video_frame_map(&vf, &info, buf, GST_MAP_READ)) {
            // Packed formats only: rows of exactly the pixels, whatever the buffer's stride.
            const int pixelBytes = GST_VIDEO_FRAME_COMP_PSTRIDE(&vf, 0);
            f.stride = f.width * pixelBytes;
            f.data.resize(static_cast<size_t>(f.stride) * f.height);
            for (int y = 0; y < f.height; ++y)
                std::memcpy(f.data.data() + static_cast<size_t>(y) * f.stride,
                            static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, 0)) +
                                static_cast<size_t>(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&vf, 0),
                            f.stride);
            gst_video_frame_unmap(&vf);
        }
        return f;
    }
    GstMapInfo map;
    if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
        f.data.assign(map.data, map.data + map.size);
        gst_buffer_unmap(buf, &map);
    }
    return f;
}

// Everything an appsink receives, copied out as it arrives.
class Collector {
public:
    void Attach(GstElement* appsink) {
        GstAppSinkCallbacks cb{};
        cb.new_sample = &Collector::OnSample;
        g_object_set(appsink, "sync", FALSE, nullptr);
        gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &cb, this, nullptr);
    }
    std::vector<Frame> Frames() {
        std::lock_guard<std::mutex> lock(m_);
        return frames_;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_);
        return frames_.size();
    }
    bool WaitFor(size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, timeout, [&] { return frames_.size() >= n; });
    }

private:
    static GstFlowReturn OnSample(GstAppSink* sink, gpointer user) {
        auto* self = static_cast<Collector*>(user);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample) return GST_FLOW_ERROR;
        Frame f = FrameOfSample(sample);
        gst_sample_unref(sample);
        {
            std::lock_guard<std::mutex> lock(self->m_);
            self->frames_.push_back(std::move(f));
        }
        self->cv_.notify_all();
        return GST_FLOW_OK;
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Frame> frames_;
};

// A pipeline from a gst-launch description, torn down with the object.
class Pipeline {
public:
    explicit Pipeline(const std::string& description) {
        GError* err = nullptr;
        pipeline_ = gst_parse_launch(description.c_str(), &err);
        if (err) {
            error_ = err->message;
            g_error_free(err);
            if (pipeline_) gst_object_unref(pipeline_);
            pipeline_ = nullptr;
        }
    }
    ~Pipeline() {
        if (!pipeline_) return;
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    bool ok() const { return pipeline_ != nullptr; }
    const std::string& parse_error() const { return error_; }
    GstElement* get() const { return pipeline_; }
    // An element by name; the pipeline keeps its reference.
    GstElement* Element(const char* name) const {
        GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline_), name);
        if (e) gst_object_unref(e);
        return e;
    }
    void Collect(const char* appsink, Collector* collector) { collector->Attach(Element(appsink)); }

    bool Play() { return gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE; }

    // Waits for the end of the stream: "" then, else the error's text or "timed out".
    std::string WaitEos(std::chrono::milliseconds timeout) {
        GstBus* bus = gst_element_get_bus(pipeline_);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string result = "timed out";
        for (;;) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) break;
            GstMessage* msg = gst_bus_timed_pop_filtered(
                bus, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count(),
                static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
            if (!msg) break;
            if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) {
                gst_message_unref(msg);
                result.clear();
                break;
            }
            GError* err = nullptr;
            gchar* debug = nullptr;
            const bool warning = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_WARNING;
            if (warning)
                gst_message_parse_warning(msg, &err, &debug);
            else
                gst_message_parse_error(msg, &err, &debug);
            std::string text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(msg))) + ": " + err->message +
                               (debug ? std::string(" (") + debug + ")" : "");
            g_error_free(err);
            g_free(debug);
            gst_message_unref(msg);
            if (warning) {
                warnings_.push_back(text);
                continue;
            }
            result = text;
            break;
        }
        gst_object_unref(bus);
        return result;
    }
    std::string Run(std::chrono::milliseconds timeout) {
        if (!Play()) return "could not start: " + WaitEos(std::chrono::milliseconds(2000));
        return WaitEos(timeout);
    }
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    GstElement* pipeline_ = nullptr;
    std::string error_;
    std::vector<std::string> warnings_;
};

// What gst-launch-1.0 did with a pipeline: its exit code (-1 when it did not
// exit by itself), whether it was stopped at the time limit, its standard error.
struct LaunchResult {
    int exitCode = -1;
    bool killed = false;
    std::string err;
};

// The sanitizer runtimes this process runs with: a sanitizer build's plugin
// loads into gst-launch-1.0 only with them preloaded. Empty in other builds.
inline std::string SanitizerRuntimes() {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("/libasan.so") != std::string::npos || name.find("/libubsan.so") != std::string::npos) {
                auto* list = static_cast<std::string*>(data);
                *list += (list->empty() ? "" : ":") + name;
            }
            return 0;
        },
        &found);
    return found;
}

// The environment of a gst-launch-1.0 child: ours (the plugin folder and
// registry among it) without the whiteboard codec library's folder, with the
// sanitizer runtimes when this build has them.
inline std::vector<std::string> LaunchEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ZEL_DLL_DIR=", 12) != 0 && std::strncmp(*e, "LD_PRELOAD=", 11) != 0 &&
            std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
            env.push_back(*e);
    const std::string preload = SanitizerRuntimes();
    if (!preload.empty()) {
        env.push_back("LD_PRELOAD=" + preload);
        env.push_back("ASAN_OPTIONS=detect_leaks=0");  // GStreamer's own allocations left at exit
    }
    return env;
}

// Holds the calling process to the first CPU it may run on.
inline void PinToOneCpu() {
    cpu_set_t allowed, one;
    CPU_ZERO(&one);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof one, &one);
            return;
        }
}

// Runs gst-launch-1.0 on a description (words apart by single spaces, none
// quoted) with the build's plugin, in a child
// process held to a single CPU: its streaming thread then runs ahead of its
// main thread, the order in which an application is most likely to see an
// error before it is ready for it. Stopped after `limit`.
inline LaunchResult RunLaunch(const std::string& description, std::chrono::seconds limit) {
    InitGst();
    LaunchResult r;
    char errPath[] = "/tmp/zsc_gst_launch_XXXXXX";
    const int errFd = mkstemp(errPath);
    if (errFd < 0) return r;
    // Everything the child needs is made before the fork: it only execs.
    std::vector<std::string> env = LaunchEnvironment();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // One argument a word, as a shell gives them: gst-launch-1.0 quotes an
    // argument with spaces in it into a single word.
    std::vector<std::string> words{"gst-launch-1.0"};
    for (size_t at = 0; at < description.size();) {
        const size_t end = std::min(description.find(' ', at), description.size());
        if (end > at) words.push_back(description.substr(at, end - at));
        at = end + 1;
    }
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        PinToOneCpu();
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(errFd);
    if (child > 0) {
        setpgid(child, child);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (done == 0) {
            r.killed = true;
            kill(-child, SIGKILL);
            waitpid(child, &status, 0);
        } else if (done == child && WIFEXITED(status)) {
            r.exitCode = WEXITSTATUS(status);
        }
    }
    if (FILE* f = std::fopen(errPath, "rb")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) r.err.append(buf, n);
        std::fclose(f);
    }
    std::remove(errPath);
    return r;
}

// B G R of a pixel of a packed frame, widened as videoconvert does.
inline void PixelBgr(const Frame& f, int x, int y, uint8_t bgr[3]) {
    const uint8_t* p = f.Row(y);
    if (f.format == "BGRx" || f.format == "BGRA") {
        p += x * 4;
        bgr[0] = p[0], bgr[1] = p[1], bgr[2] = p[2];
    } else if (f.format == "BGR") {
        p += x * 3;
        bgr[0] = p[0], bgr[1] = p[1], bgr[2] = p[2];
    } else if (f.format == "RGB16") {
        const unsigned v = p[x * 2] | p[x * 2 + 1] << 8;
        const unsigned b = v & 31, g = (v >> 5) & 63, r = v >> 11;
        bgr[0] = static_cast<uint8_t>(b << 3 | b >> 2);
        bgr[1] = static_cast<uint8_t>(g << 2 | g >> 4);
        bgr[2] = static_cast<uint8_t>(r << 3 | r >> 2);
    } else {
        ADD_FAILURE() << "no pixel reader for " << f.format;
        bgr[0] = bgr[1] = bgr[2] = 0;
    }
}

// Compares a decoded picture with the picture that went in, over the pixels
// `mask` selects (all when empty): PSNR in dB over B, G, R (99 when equal),
// and how many selected pixels differ at all.
struct Comparison {
    double psnr = 99;
    size_t differing = 0;
    size_t compared = 0;
};

inline Comparison Compare(const Frame& in, const Frame& out, const std::vector<uint8_t>& mask = {},
                          uint8_t select = 1) {
    Comparison c;
    if (in.width != out.width || in.height != out.height) {
        ADD_FAILURE() << "picture " << out.width << "x" << out.height << ", expected " << in.width << "x"
                      << in.height;
        c.psnr = 0;
        return c;
    }
    double sse = 0;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            if (!mask.empty() && mask[static_cast<size_t>(y) * in.width + x] != select) continue;
            uint8_t a[3], b[3];
            PixelBgr(in, x, y, a);
            PixelBgr(out, x, y, b);
            bool differs = false;
            for (int k = 0; k < 3; ++k) {
                const double d = double(a[k]) - double(b[k]);
                sse += d * d;
                differs |= d != 0;
            }
            c.differing += differs;
            c.compared++;
        }
    if (c.compared && sse > 0) c.psnr = 10 * std::log10(255.0 * 255.0 * 3 * c.compared / sse);
    return c;
}

inline const Frame* FindPts(const std::vector<Frame>& frames, GstClockTime pts) {
    for (const auto& f : frames)
        if (f.pts == pts) return &f;
    return nullptr;
}

} // namespace zsc::gsttest

#endif // ZSC_TESTS_GST_SUPPORT_H
