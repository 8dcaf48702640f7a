// Figures of a run: order statistics of byte counts and times, and picture fidelity as PSNR.
#ifndef ZSC_STATS_H
#define ZSC_STATS_H

#include "tools/zsc/image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zsc {

// Median and nearest-rank percentile (p in 0..100); 0 for an empty set.
double Median(std::vector<double> values);
double Percentile(std::vector<double> values, double p);

// Squared errors of decoded pictures against their sources, pooled over any
// number of frames. Y is BT.601 luma; RGB pools the three channels.
struct Fidelity {
    double sumSqY = 0;
    double sumSqRgb = 0;
    uint64_t pixels = 0;
    uint64_t differingPixels = 0;

    // Pictures of different sizes count every pixel as differing at full scale.
    void Add(const Image& source, const Image& decoded);
    void Merge(const Fidelity& other);
    bool Exact() const { return pixels > 0 && differingPixels == 0; }
    // +infinity when exact.
    double PsnrY() const;
    double PsnrRgb() const;
};

// "exact", or the PSNR with two decimals.
std::string PsnrText(double psnr);

// Bytes with a decimal unit and three significant digits: "812 B", "41.3 kB", "1.21 MB", "3.40 GB".
std::string ReadableBytes(double bytes);

// Pixels inside the rectangle (clipped to both pictures) whose colours differ.
uint64_t DifferingPixels(const Image& a, const Image& b, int32_t left, int32_t top, int32_t width, int32_t height);

} // namespace zsc

#endif // ZSC_STATS_H
