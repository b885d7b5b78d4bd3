#pragma once
// The screen-transfer function of displayed images: a black point, a white point and a midtones
// balance chosen from the image's median and median absolute deviation, so that the background
// shows as a dark grey and faint detail becomes visible, with a linear stretch instead for
// images whose bright part would otherwise burn out. Pure functions, no GUI library.

#include <cstdint>
#include <span>

namespace framework
{

struct TOrvoStf
{
    double Shadows = 0.0;
    double Highlights = 1.0;
    double Midtones = 0.5;
};

// Bins 0 .. 65535 of the automatic stretch; bin b stands for the level b / 65535.
constexpr int32_t StfHistogramBins = 65536;

// Inline: the image renderer calls them once per shown pixel.
inline double MidtonesTransfer(double m, double x)
{
    if (x <= 0)
        return 0;
    if (x >= 1)
        return 1;
    if (m == 0.5)
        return x;
    return (m - 1) * x / ((2 * m - 1) * x - m);
}

// Display value 0 .. 1 of a normalised value v.
inline double StfApply(const TOrvoStf& stf, double v)
{
    const double span = stf.Highlights - stf.Shadows;
    const double t = (v - stf.Shadows) / (span > 0.000001 ? span : 0.000001);
    if (t <= 0)
        return 0;
    if (t >= 1)
        return 1;
    return MidtonesTransfer(stf.Midtones, t);
}
// The first bin at which the running count exceeds Nearest(total * fraction); highBin when none.
int32_t HistogramQuantileBin(std::span<const uint32_t> hist, int32_t highBin, int64_t total, double fraction);
// Whether the bright part of the image would burn out under `stf`.
bool HighlightClipTest(std::span<const uint32_t> hist, int32_t highBin, int32_t bins, int32_t medianBin,
                       const TOrvoStf& stf, double mad);
TOrvoStf AutoStretchParams(std::span<const uint32_t> hist, int32_t highBin, int64_t total, int32_t bins,
                           int32_t medianBin, double targetBackground, double shadowClip);
// Histogram over lo .. hi of the finite samples, their median bin and AutoStretchParams.
TOrvoStf AutoStretchSamples(std::span<const double> samples, double lo, double hi, double targetBackground,
                            double shadowClip);

} // namespace framework
