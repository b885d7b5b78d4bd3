/*
 * Measures the fixed offset of each column and each row of an image from the pixels outside the
 * mirror, and subtracts the offsets that look real. RemoveSensorBanding drives it: for each
 * direction it takes a noise level, then a profile of line medians, then the agreement of two
 * half-line profiles. Both directions are measured on the untouched image at the same time, and
 * the image is changed only after both are done. NaN stands for a noise level that can't be
 * measured, and it stops the whole correction.
 */
#include "interferogram/engine/IFBanding.h"

#include "framework/image/shared/OrvoMedian.h"
#include "interferogram/engine/IFFFT.h"
#include "platform/classlib/FloatText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace interferogram
{

namespace
{

// Outside the disc of 1.15 R around the outline.
struct TOutside
{
    // Holds the squared radius, so the test per pixel needs no square root.
    double cx, cy, r2;
    explicit TOutside(const TIFPupil& p) : cx(p.CX), cy(p.CY), r2(1.15 * p.R * 1.15 * p.R) {}
    bool operator()(int32_t x, int32_t y) const { return (x - cx) * (x - cx) + (y - cy) * (y - cy) > r2; }
};

} // namespace

double MedianOfFirst(std::vector<double>& a, int32_t n)
{
    n = std::min<int32_t>(n, int32_t(a.size()));
    if (n <= 0)
        return std::numeric_limits<double>::quiet_NaN();
    // A selection, not a sort: only the middle of the order is needed (the banding profiles take
    // a median per line and per window).
    return framework::SelectMedian(a.data(), a.data() + n);
}

double BandingNoiseLevel(const TDoubleImage& image, const TIFPupil& pupil, bool vertical)
{
    const int32_t h = image.Height(), w = image.Width();
    if (h < 4 || w < 4)
        return std::numeric_limits<double>::quiet_NaN();
    // Thins large images to roughly 200000 samples: 2000 x 1600 pixels give sqrt(16) = 4, so every
    // fourth pixel of every fourth row is taken.
    const int32_t step = int32_t(std::max<int64_t>(1, platform::Round(std::sqrt(double(w) * h / 200000.0))));
    const TOutside outside(pupil);
    std::vector<double> samples;
    for (int32_t y = 0; y < h; y += step)
        for (int32_t x = 0; x < w - 1; x += step)
        {
            double d;
            if (!vertical)
            {
                if (!outside(x, y) || !outside(x + 1, y))
                    continue;
                d = std::fabs(image[y][x + 1] - image[y][x]);
            }
            else
            {
                // The x loop already stops one short of the edge, but y runs to the last row,
                // which has no neighbour below.
                if (y >= h - 1 || !outside(x, y) || !outside(x, y + 1))
                    continue;
                d = std::fabs(image[y + 1][x] - image[y][x]);
            }
            if (std::isfinite(d))
                samples.push_back(d);
        }
    if (samples.size() < 100)
        return std::numeric_limits<double>::quiet_NaN();
    // 1.4826 turns the median of absolute values into a standard deviation for Gaussian noise. A
    // difference of two pixels carries the noise of both, hence the division by sqrt(2).
    return MedianOfFirst(samples, int32_t(samples.size())) * 1.4826 / std::sqrt(2.0);
}

// Works in two passes: the level of each line in parallel, then one serial pass that takes off the
// local trend. A line without a usable level keeps the profile value 0, so subtracting the profile
// leaves it alone.
double BandingProfile(const TDoubleImage& image, const TIFPupil& pupil, bool columns, std::vector<double>& profile,
                      int32_t& count, int32_t half)
{
    const int32_t h = image.Height(), w = image.Width();
    const int32_t lines = columns ? w : h, length = columns ? h : w;
    const TOutside outside(pupil);
    profile.assign(size_t(lines), 0.0);
    std::vector<double> level(size_t(lines), 0.0);
    // Bytes and not vector<bool>, whose packed bits would make threads that write neighbouring
    // lines race.
    std::vector<uint8_t> valid(size_t(lines), 0);
    // A half line has about half the pixels, so it gets by with half the minimum.
    const size_t least = half == 0 ? 30 : 15;
    // Each line's level is its own median: bands of lines on the engine's threads.
    ParallelRanges(size_t(lines), 0, 64,
                   [&](size_t begin, size_t end)
                   {
                       std::vector<double> samples;
                       samples.reserve(size_t(length));
                       for (auto k = int32_t(begin); k < int32_t(end); ++k)
                       {
                           samples.clear();
                           for (int32_t i = 0; i < length; ++i)
                           {
                               const int32_t x = columns ? k : i, y = columns ? i : k;
                               if (!outside(x, y))
                                   continue;
                               const double along = columns ? y - pupil.CY : x - pupil.CX;
                               // The line through the centre belongs to half 1, so no pixel is
                               // counted in both halves.
                               if ((half == 1 && along > 0) || (half == 2 && along <= 0))
                                   continue;
                               const double v = image[y][x];
                               if (std::isfinite(v))
                                   samples.push_back(v);
                           }
                           if (samples.size() >= least)
                           {
                               valid[size_t(k)] = 1;
                               level[size_t(k)] = MedianOfFirst(samples, int32_t(samples.size()));
                           }
                       }
                   });
    count = 0;
    double sum = 0;
    std::vector<double> window;
    for (int32_t k = 0; k < lines; ++k)
    {
        if (!valid[k])
            continue;
        window.clear();
        // A window of up to 31 lines around k, cut at the image edges. Its median follows slow
        // changes of the background, so what is left in the profile is the offset against the
        // neighbours.
        for (int32_t j = std::max(0, k - 15); j <= std::min(lines - 1, k + 15); ++j)
            if (valid[j])
                window.push_back(level[j]);
        // With four or fewer levels the median would lean too much on the line itself.
        if (window.size() <= 4)
            continue;
        profile[k] = level[k] - MedianOfFirst(window, int32_t(window.size()));
        sum += profile[k] * profile[k];
        ++count;
    }
    return count > 0 ? std::sqrt(sum / count) : 0.0;
}

// A real sensor offset runs along the whole line and shows in both halves, while noise and stray
// light tend to differ between them.
double BandingConsistency(const TDoubleImage& image, const TIFPupil& pupil, bool columns)
{
    std::vector<double> a, b;
    int32_t ca = 0, cb = 0;
    BandingProfile(image, pupil, columns, a, ca, 1);
    BandingProfile(image, pupil, columns, b, cb, 2);
    double ab = 0, aa = 0, bb = 0;
    int32_t n = 0;
    // A zero marks a line that had no profile in that half, so it is left out of the sums.
    for (size_t k = 0; k < std::min(a.size(), b.size()); ++k)
        if (a[k] != 0 && b[k] != 0)
        {
            ++n;
            ab += a[k] * b[k];
            aa += a[k] * a[k];
            bb += b[k] * b[k];
        }
    return n >= 20 && aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

bool RemoveSensorBanding(TDoubleImage& image, const TIFPupil& pupil, double& columnRms, double& rowRms)
{
    columnRms = rowRms = 0;
    if (!pupil.Valid)
        return false;
    const int32_t h = image.Height(), w = image.Width();
    // Estimates how many pixels of a line beside the mirror are averaged: h = 1200 and R = 400
    // give (1200 - 920) / 2 + 1 = 141. The floor of 1 covers a mirror that fills the image.
    const double nC = std::max(1.0, (h - 2.3 * pupil.R) * 0.5 + 1), nR = std::max(1.0, (w - 2.3 * pupil.R) * 0.5 + 1);
    std::vector<double> colProfile, rowProfile;
    double nv = 0, nh = 0;
    // The column and the row pattern are measured on the same image, each on its own: side by side.
    const auto measure = [&](bool columns, double& noise, std::vector<double>& profile, double& rms)
    {
        // The differences run along the lines being measured, so a constant offset of a line
        // cancels and does not raise the noise.
        noise = BandingNoiseLevel(image, pupil, columns);
        if (std::isnan(noise))
            return;
        int32_t count = 0;
        rms = BandingProfile(image, pupil, columns, profile, count, 0);
        // The pattern must cover a quarter of the lines and exceed the noise expected of a line
        // level. With 141 pixels that limit is 3.75 / 11.9, about 0.32 of the pixel noise.
        if (count < (columns ? w : h) / 4 || rms < 3.75 * noise / std::sqrt(columns ? nC : nR) ||
            BandingConsistency(image, pupil, columns) < 0.6)
            rms = 0;
    };
    RunSideBySide([&] { measure(true, nv, colProfile, columnRms); }, [&] { measure(false, nh, rowProfile, rowRms); });
    // One unmeasurable noise level drops both directions, even if the other one passed; the RMS
    // values are reset to match the unchanged image.
    if (std::isnan(nv) || std::isnan(nh) || (columnRms == 0 && rowRms == 0))
    {
        columnRms = rowRms = 0;
        return false;
    }
    for (int32_t y = 0; y < h; ++y)
    {
        double* row = image[y];
        // The RMS doubles as the switch: 0 means that the profile was turned down, though its
        // vector may still be filled.
        for (int32_t x = 0; x < w && columnRms != 0; ++x)
            row[x] -= colProfile[x];
        for (int32_t x = 0; x < w && rowRms != 0; ++x)
            row[x] -= rowProfile[y];
    }
    return true;
}

} // namespace interferogram
