// Stands in for the GStreamer tests in a build without the plugin.
#include <gtest/gtest.h>

#if !ZSC_GST_TESTS
TEST(GstPlugin, NotInThisBuild) {
    GTEST_SKIP() << "the GStreamer plugin is not part of this build (GStreamer 1.22 not found, or ZEL_BUILD_GST=OFF)";
}
#endif
