// Order statistics and PSNR of the demo's tables.
#include "tools/zsc/stats.h"

#include "tests/zsc/support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zsc {
namespace {

TEST(Stats, MedianAndNearestRankPercentile) {
    struct Case {
        std::vector<double> v;
        double median, p95;
    } cases[] = {
        {{}, 0, 0},
        {{5}, 5, 5},
        {{4, 1}, 2.5, 4},
        {{3, 1, 2}, 2, 3},
        {{10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1, 10},    // 95 % of 19 is rank 19
        {{10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1, 1},  // 95 % of 20 is rank 19
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(Median(c.v), c.median) << c.v.size() << " values";
        EXPECT_DOUBLE_EQ(Percentile(c.v, 95), c.p95) << c.v.size() << " values";
    }
}

TEST(Stats, PsnrOfAKnownError) {
    Image a = test::TestPicture(10, 10, 32, 0), b = a;
    Fidelity exact;
    exact.Add(a, b);
    EXPECT_TRUE(exact.Exact());
    EXPECT_EQ(PsnrText(exact.PsnrY()), "exact");
    // One pixel's red off by 10: RGB MSE = 100 / 300 samples.
    uint8_t* p = b.Row(4) + 4 * 4;
    p[2] = static_cast<uint8_t>(p[2] >= 10 ? p[2] - 10 : p[2] + 10);
    b.Row(5)[3] = 0x00;  // the fourth byte is not colour
    Fidelity f;
    f.Add(a, b);
    EXPECT_FALSE(f.Exact());
    EXPECT_EQ(f.differingPixels, 1u);
    EXPECT_NEAR(f.PsnrRgb(), 10 * std::log10(255.0 * 255.0 * 300 / 100), 1e-9);
    EXPECT_NEAR(f.PsnrY(), 10 * std::log10(255.0 * 255.0 * 100 / (2.99 * 2.99)), 1e-6);
    // Pooled with an exact frame of the same size, the error spreads over twice the pixels.
    f.Merge(exact);
    EXPECT_NEAR(f.PsnrRgb(), 10 * std::log10(255.0 * 255.0 * 600 / 100), 1e-9);
}

TEST(Stats, PicturesOfDifferentSizesAreNeverExact) {
    Fidelity f;
    f.Add(test::TestPicture(8, 8, 32, 0), test::TestPicture(8, 9, 32, 0));
    EXPECT_FALSE(f.Exact());
    EXPECT_NEAR(f.PsnrRgb(), 0.0, 1e-9);
}

TEST(Stats, DifferingPixelsCountsInsideTheClippedRectangle) {
    Image a = test::TestPicture(16, 16, 24, 0), b = a;
    b.Row(2)[3 * 3] ^= 1;    // (3, 2)
    b.Row(15)[15 * 3] ^= 1;  // (15, 15)
    EXPECT_EQ(DifferingPixels(a, b, 0, 0, 16, 16), 2u);
    EXPECT_EQ(DifferingPixels(a, b, 0, 0, 4, 3), 1u);
    EXPECT_EQ(DifferingPixels(a, b, 4, 0, 8, 8), 0u);
    EXPECT_EQ(DifferingPixels(a, b, -5, -5, 100, 100), 2u);
}

} // namespace
} // namespace zsc
