// The converters as hosts reach them: the header from C, the entries by name from the shared library.
#include "colour/zel_colorspace.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <vector>

extern "C" int zel_colour_header_check_c(int32_t* size, uint8_t* firstBlue);

namespace {

TEST(ColourPublicSurface, TheHeaderServesAHostWrittenInC) {
    int32_t size = 0;
    uint8_t blue = 0;
    EXPECT_EQ(1, zel_colour_header_check_c(&size, &blue));
    EXPECT_EQ(12, size);
    EXPECT_GT(blue, 100); // mid grey stays mid grey
    EXPECT_LT(blue, 160);
}

TEST(ColourPublicSurface, TheSharedLibraryExportsBothEntriesWithCLinkage) {
    void* lib = dlopen(ZEL_SHARED_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, lib) << dlerror();
    using ToI420 = int32_t (*)(int32_t, const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t);
    using FromI420 = void (*)(const uint8_t*, uint8_t*, int32_t, int32_t);
    auto toI420 = reinterpret_cast<ToI420>(dlsym(lib, "zel_colorspace_convert_to_i420"));
    auto fromI420 = reinterpret_cast<FromI420>(dlsym(lib, "colorspace_convert_from_i420"));
    ASSERT_NE(nullptr, toI420);
    ASSERT_NE(nullptr, fromI420);

    // The library's copy gives the bytes this binary's copy gives.
    const int w = 24, h = 20;
    std::vector<uint8_t> src(4 * w * h);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + i / 97);
    std::vector<uint8_t> a(w * h * 3 / 2), b(a.size());
    EXPECT_EQ(zel_colorspace_convert_to_i420(ZEL_CS_FORMAT_BGRX32, src.data(), a.data(), w, h, w, w),
              toI420(ZEL_CS_FORMAT_BGRX32, src.data(), b.data(), w, h, w, w));
    EXPECT_EQ(a, b);
    std::vector<uint8_t> pa(4 * w * h), pb(pa.size());
    colorspace_convert_from_i420(a.data(), pa.data(), h, w);
    fromI420(a.data(), pb.data(), h, w);
    EXPECT_EQ(pa, pb);
    // Stays loaded, as in a host: the library keeps its trace settings for the
    // life of the process.
}

} // namespace
