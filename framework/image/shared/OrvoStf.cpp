/*
 * Derives display stretch parameters from a histogram: shadows and midtones come from the median
 * and the spread around it, placing the median at the target background. Raw samples are first
 * binned to 0..65535 and then take the same path as a ready histogram. A second test on the
 * stretched result may replace the midtones curve by a linear one with a lowered highlight point.
 */
#include "framework/image/shared/OrvoStf.h"

#include "framework/image/shared/OrvoMedian.h"
#include "platform/classlib/FloatText.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace framework
{

namespace
{

// Counts are kept per bin; a histogram shorter than highBin + 1 reads as zeros beyond its end.
uint32_t Count(std::span<const uint32_t> hist, int64_t bin)
{
    return bin >= 0 && bin < int64_t(hist.size()) ? hist[size_t(bin)] : 0u;
}

} // namespace

int32_t HistogramQuantileBin(std::span<const uint32_t> hist, int32_t highBin, int64_t total, double fraction)
{
    // With total 1000 and fraction 0.5 the threshold is 500, so the bin holding the 501st sample
    // is returned.
    const int64_t threshold = platform::Round(double(total) * fraction);
    int64_t running = 0;
    for (int32_t b = 0; b <= highBin; ++b)
    {
        running += Count(hist, b);
        if (running > threshold)
            return b;
    }
    return highBin;
}

bool HighlightClipTest(std::span<const uint32_t> hist, int32_t highBin, int32_t bins, int32_t medianBin,
                       const TOrvoStf& stf, double mad)
{
    // The midtones function with balance 1 - m inverts the one with balance m, so g is the bin
    // that the stretch would display at 0.98.
    const double shown98 = MidtonesTransfer(1 - stf.Midtones, 0.98);
    const int64_t g = platform::Round((stf.Shadows + shown98 * (stf.Highlights - stf.Shadows)) * bins);
    // 7.413 is 5 x 1.4826: five standard deviations above the median, estimated from the MAD.
    const int64_t r = platform::Round(medianBin + 7.413 * mad);
    if (g <= r)
        return false;
    int64_t total = 0, above = 0;
    for (int64_t b = std::max<int64_t>(r, 0); b <= highBin; ++b)
    {
        total += Count(hist, b);
        if (b >= g)
            above += Count(hist, b);
    }
    return above >= 100 && double(above) > 0.4 * double(total);
}

TOrvoStf AutoStretchParams(std::span<const uint32_t> hist, int32_t highBin, int64_t total, int32_t bins,
                           int32_t medianBin, double targetBackground, double shadowClip)
{
    TOrvoStf stf;
    if (highBin == -1 || total <= 0 || bins < 1)
        return stf;
    const int32_t med = std::clamp(medianBin, 0, std::max(highBin, 0));

    // Median absolute deviation in bins: grow a window around the median on both sides at once.
    int64_t count = Count(hist, med);
    int32_t i = med, j = med;
    // The window stops once it holds more than half the samples; at a histogram edge only the
    // other side keeps growing, hence the larger distance below.
    while (count <= total / 2 && (i > 0 || j < highBin))
    {
        if (i > 0)
            count += Count(hist, --i);
        if (j < highBin)
            count += Count(hist, ++j);
    }
    const double mad = std::max(std::max(j - med, med - i), 1);

    const double level = double(med) / bins;
    stf.Shadows = std::clamp(level + shadowClip * 1.4826 * mad / bins, 0.0, 1.0);
    stf.Highlights = 1;
    const double t = (level - stf.Shadows) / (1 - stf.Shadows);
    // Solves for the balance that maps t to the target background, as the function is its own
    // inverse in that argument.
    const double m = t <= 0 ? 0 : t >= 1 ? 1 : MidtonesTransfer(targetBackground, t);
    stf.Midtones = std::clamp(m, 0.0001, 0.9999);

    if (HighlightClipTest(hist, highBin, bins, med, stf, mad))
    {
        const int32_t r = HistogramQuantileBin(hist, highBin, total, 0.9995);
        // Shadows 0.1 and a quantile at 0.5 give 0.1 + 1.05 x 0.4 = 0.52.
        stf.Highlights =
            std::min(std::max(stf.Shadows + 1.05 * (double(r) / bins - stf.Shadows), stf.Shadows + 0.01), 1.0);
        // A balance of 0.5 makes the midtones curve the identity.
        stf.Midtones = 0.5;
    }
    return stf;
}

TOrvoStf AutoStretchSamples(std::span<const double> samples, double lo, double hi, double targetBackground,
                            double shadowClip)
{
    // Also catches NaN limits.
    if (!(hi > lo))
        hi = lo + 1;
    const double scale = 65535.0 / (hi - lo);
    std::vector<uint32_t> hist(StfHistogramBins, 0u);
    int64_t total = 0;
    for (const double v : samples)
    {
        if (!std::isfinite(v))
            continue;
        // Clamped in doubles first, so that far samples cannot overflow the integer; nearbyint
        // rounds halves to even like platform::Round, without a call per sample.
        const double x = std::clamp((v - lo) * scale, 0.0, 65535.0);
        ++hist[size_t(std::nearbyint(x))];
        ++total;
    }
    const auto median = total > 0 ? int32_t(HistogramRank(hist, uint64_t(total / 2), 0)) : 0;
    return AutoStretchParams(hist, 65535, total, 65535, median, targetBackground, shadowClip);
}

} // namespace framework
