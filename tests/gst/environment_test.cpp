// What the GStreamer test binary needs around the tests: a stand-in when the plugin is not built, and leak-check scope.
#include <gtest/gtest.h>

#if !ZSC_GST_TESTS
TEST(GstPlugin, NotInThisBuild) {
    GTEST_SKIP() << "the GStreamer plugin is not part of this build (GStreamer 1.22 not found, or ZEL_BUILD_GST=OFF)";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// Constructors of GLib and of the plugins' libraries keep allocations for the
// life of the process (GLib's first quark block among them), and so does
// fontconfig's configuration, which timeoverlay's fonts load; none of ours
// runs at load time or in fontconfig. x265 3.5 leaves allocations of its own
// behind on every x265_encoder_open / x265_encoder_close pair (1168 bytes in a
// bare open and close of its superfast preset; its SAO buffers with the
// library's settings). Seeing them needs the full unwinder:
// GLib has no frame pointers. The sanitizer runtime looks the two hooks up by
// name, hence default visibility.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:_dl_init\nleak:FcInitLoadConfigAndFonts\nleak:libx265.so\n";
}
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
#endif
