// Order statistics and PSNR.
#include "tools/zsc/stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zsc {

// Boils samples and picture pairs down to single figures. Median and Percentile reorder their own
// copies, so the caller's order stays. Fidelity gathers squared errors and pixel counts through
// Add and Merge, and the sums become decibels just when PsnrY or PsnrRgb is asked; figures pooled
// over frames thus weigh pixels equally instead of averaging decibels. The remaining functions
// format figures and count differing pixels in a rectangle.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    const size_t n = values.size();
    // Afterwards nothing before the middle exceeds it, so for an even count the lower middle is
    // the maximum of the front half: {4, 1, 3, 2} gives hi 3, lo 2 and 2.5.
    std::nth_element(values.begin(), values.begin() + n / 2, values.end());
    const double hi = values[n / 2];
    if (n % 2) return hi;
    const double lo = *std::max_element(values.begin(), values.begin() + n / 2);
    return (lo + hi) / 2;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank: the smallest value with at least p percent at or below it.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
    // Ranks count from 1: with 10 values, p = 95 gives 9.5, rank 10, index 9. p = 0 gives rank 0
    // and takes the smallest value.
    const size_t index = rank < 1 ? 0 : std::min(values.size() - 1, static_cast<size_t>(rank) - 1);
    return values[index];
}

static double Luma(Rgb c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

void Fidelity::Add(const Image& source, const Image& decoded) {
    const uint64_t n = uint64_t{source.width} * source.height;
    if (source.width != decoded.width || source.height != decoded.height) {
        // With every sample off by 255, such a frame alone comes out at 0 dB.
        pixels += n;
        differingPixels += n;
        sumSqY += 255.0 * 255.0 * static_cast<double>(n);
        sumSqRgb += 3 * 255.0 * 255.0 * static_cast<double>(n);
        return;
    }
    pixels += n;
    for (uint32_t y = 0; y < source.height; ++y)
        for (uint32_t x = 0; x < source.width; ++x) {
            const Rgb a = PixelAt(source, x, y), b = PixelAt(decoded, x, y);
            if (a.r == b.r && a.g == b.g && a.b == b.b) continue;
            ++differingPixels;
            const double dy = Luma(a) - Luma(b);
            const double dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
            sumSqY += dy * dy;
            sumSqRgb += dr * dr + dg * dg + db * db;
        }
}

void Fidelity::Merge(const Fidelity& other) {
    sumSqY += other.sumSqY;
    sumSqRgb += other.sumSqRgb;
    pixels += other.pixels;
    differingPixels += other.differingPixels;
}

static double Psnr(double sumSq, double samples) {
    if (samples <= 0) return 0;
    // Keeps a zero error sum out of the division below.
    if (sumSq <= 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 * samples / sumSq);
}

double Fidelity::PsnrY() const { return Exact() ? std::numeric_limits<double>::infinity() : Psnr(sumSqY, double(pixels)); }
double Fidelity::PsnrRgb() const {
    return Exact() ? std::numeric_limits<double>::infinity() : Psnr(sumSqRgb, 3.0 * double(pixels));
}

std::string PsnrText(double psnr) {
    if (std::isinf(psnr)) return "exact";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", psnr);
    return buf;
}

std::string ReadableBytes(double bytes) {
    static const char* kUnits[] = {"B", "kB", "MB", "GB", "TB"};
    int unit = 0;
    double v = bytes < 0 ? 0 : bytes;
    // Rounded first, so that 999.7 kB reads as 1.00 MB rather than 1000 kB.
    while (unit < 4 && std::round(v * 100) / 100 >= 999.5) v /= 1000, ++unit;
    char buf[32];
    // The limits sit where rounding adds a digit: 9.996 would print as 10.00, so it drops to one
    // decimal and reads 10.0.
    if (unit == 0) std::snprintf(buf, sizeof buf, "%.0f B", v);
    else std::snprintf(buf, sizeof buf, v < 9.995 ? "%.2f %s" : v < 99.95 ? "%.1f %s" : "%.0f %s", v, kUnits[unit]);
    return buf;
}

uint64_t DifferingPixels(const Image& a, const Image& b, int32_t left, int32_t top, int32_t width, int32_t height) {
    // The sums are 64-bit so that left + width cannot overflow; a rectangle outside the pictures
    // leaves the loops empty and the count 0.
    const int64_t x0 = std::max<int64_t>(left, 0), y0 = std::max<int64_t>(top, 0);
    const int64_t x1 = std::min<int64_t>({int64_t{left} + width, a.width, b.width});
    const int64_t y1 = std::min<int64_t>({int64_t{top} + height, a.height, b.height});
    uint64_t n = 0;
    for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x) {
            const Rgb p = PixelAt(a, uint32_t(x), uint32_t(y)), q = PixelAt(b, uint32_t(x), uint32_t(y));
            if (p.r != q.r || p.g != q.g || p.b != q.b) ++n;
        }
    return n;
}

} // namespace zsc
