// The histogram painter's display range, column values, transfer curve and statistics line.

#include "capture/app/core/uHistogramColumns.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace capture
{

int32_t HistogramDisplayRange(const std::vector<uint32_t>& counts, int64_t total, int32_t fullScale, bool zoom)
{
    const int32_t full = std::max(1, fullScale);
    // Without zoom, or without pixels to find a percentage of, the axis covers the full scale.
    if (!zoom || total <= 0)
        return full;
    const double need = 0.9995 * static_cast<double>(total);
    double sum = 0;
    for (size_t i = 0; i < counts.size(); ++i)
    {
        sum += counts[i];
        if (sum >= need)
        {
            // Level 1000 gives an axis to 1250. Level 8 gives 10, which is raised to 16, but a
            // full scale below 16 still wins because min is applied last.
            const float scaled = 1.25f * static_cast<float>(i);
            return std::min(full, std::max(16, static_cast<int32_t>(std::lround(scaled))));
        }
    }
    // Reached when the counts add up to less than 99.95 % of total, so that no level meets the
    // threshold.
    return full;
}

std::vector<double> HistogramColumnValues(const std::vector<uint32_t>& counts, double shift, int32_t fullScale,
                                          int32_t range, int32_t width)
{
    std::vector<double> values(static_cast<size_t>(std::max(0, width)), 0.0);
    if (width <= 0 || counts.empty())
        return values;
    const int64_t last = static_cast<int64_t>(counts.size()) - 1;
    // The limit of one full scale either way keeps the level offset small enough for the index
    // arithmetic below; a shift that isn't finite counts as none.
    const double s = std::isfinite(shift) ? std::clamp(shift, -1.0, 1.0) : 0.0;
    const int64_t o = std::llround(s * fullScale);
    for (int32_t x = 0; x < width; ++x)
    {
        // A column covers the levels from its own start to just before the next column's start:
        // with width 100 and range 1000, column 3 sums 30 to 39. When there are more columns than
        // levels, hi is raised to lo, so neighbouring columns repeat a level instead of leaving
        // gaps.
        const int64_t lo = std::llround(static_cast<double>(x) / width * range);
        const int64_t hi = std::max<int64_t>(std::llround(static_cast<double>(x + 1) / width * range) - 1, lo);
        // Subtracting the offset moves the picture right: with an offset of 5, the column for 30
        // to 39 sums levels 25 to 34. A column that falls wholly outside the array gets a > b and
        // stays 0.
        const int64_t a = std::max<int64_t>(lo - o, 0);
        const int64_t b = std::min(hi - o, last);
        double sum = 0;
        for (int64_t i = a; i <= b; ++i)
            sum += counts[static_cast<size_t>(i)];
        values[static_cast<size_t>(x)] = std::log1p(sum);
    }
    return values;
}

int32_t HistogramColumnY(double value, double vmax, int32_t height)
{
    const double top = std::max(1.0, vmax);
    const int32_t band = std::max(0, height - kHistTextBand);
    // With a height of 118 the band is 100 pixels, so a value of 0 lies at y = 117 and vmax at 17,
    // just below the text.
    return height - static_cast<int32_t>(std::lround(std::clamp(value / top, 0.0, 1.0) * band)) - 1;
}

std::vector<int32_t> TransferCurveY(const TByteLUT& table, double shift, int32_t fullScale, int32_t range,
                                    int32_t width, int32_t height)
{
    // The curve starts as a flat line on the bottom row, which is also the answer for an empty
    // table.
    std::vector<int32_t> ys(static_cast<size_t>(std::max(0, width)), height - 1);
    if (table.empty() || width <= 0)
        return ys;
    const double s = std::isfinite(shift) ? shift : 0.0;
    const int64_t lastIndex = static_cast<int64_t>(table.size()) - 1;
    const int32_t band = std::max(0, height - kHistTextBand);
    for (int32_t x = 0; x < width; ++x)
    {
        // Positions beyond either end of the table take its first or last entry, so a shifted
        // curve runs on level to the edge, where the columns would be empty.
        const int64_t level =
            std::clamp<int64_t>(std::llround(static_cast<double>(x) / width * range - s * fullScale), 0, lastIndex);
        ys[static_cast<size_t>(x)] = (height - 1) - (table[static_cast<size_t>(level)] * band) / 255;
    }
    return ys;
}

std::string HistogramStatsText(const THistogram& histogram, int32_t channel, int32_t range)
{
    char text[192];
    if (channel >= 1 && channel <= 3 && histogram.Channels == 3)
    {
        const size_t c = static_cast<size_t>(channel - 1);
        // The divisor is at least 1, so a channel without pixels shows a mean of 0 and doesn't
        // divide by zero.
        const double mean = static_cast<double>(histogram.ChannelSum[c]) /
                            static_cast<double>(std::max<int64_t>(histogram.ChannelCount[c], 1));
        static const char* kNames[] = {"R", "G", "B"};
        std::snprintf(text, sizeof text, "%s: min %d  max %d  mean %.1f  median %d   (axis 0\u2013%d)", kNames[c],
                      histogram.ChannelMin[c], histogram.ChannelMax[c], mean,
                      HistogramChannelMedian(histogram, channel - 1), range);
    }
    else
        std::snprintf(text, sizeof text, "min %d  max %d  mean %.1f  median %d   (axis 0\u2013%d)", histogram.Min,
                      histogram.Max, histogram.Mean, HistogramMedian(histogram), range);
    return text;
}

} // namespace capture
