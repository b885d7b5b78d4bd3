/*
 * Finds straight bright streaks by estimating the noise, smoothing the star-free residual,
 * thresholding it and letting the remaining pixels vote for lines. DetectTrails then works
 * greedily: it takes the strongest counter, fits an axis to the points near it, measures the
 * segment and takes its points out of the vote before looking again. The point list and the
 * accumulator must stay in step, so a point goes inactive exactly when its votes are subtracted.
 * An image without a positive noise estimate yields no lines.
 */
#include "services/OrvoTrails.h"

#include "framework/image/shared/OrvoMedian.h"
#include "platform/classlib/FloatText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace suite
{

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Sets the sampling stride in RobustNoise: 4656 x 3520 pixels give sqrt(81.9) = 9.05, so every 9th
// row and column is read, about 203000 samples.
constexpr double kNoiseSamples = 200000.0;
constexpr int32_t kMinSamples = 10;
// For normally distributed noise, the median absolute deviation times this factor equals the
// standard deviation.
constexpr double kMadToSigma = 1.4826;
constexpr int32_t kMinHeight = 8;
// Half-degree steps over half a turn; the other half would describe the same lines with the
// distance's sign reversed.
constexpr int32_t kAngles = 360;
constexpr double kLineBand = 3.0;    // pixels either side of a line that belong to it
constexpr int32_t kProfileBins = 80; // half-pixel bins across the line, -20..+20
constexpr double kProfileReach = 20.0;
// Must not be below kProfileReach, or the box would cut off pixels that belong in the outer bins.
constexpr double kProfileWindow = 22.0; // the segment's box is widened by this for the profile
constexpr double kPeakSigmas = 10.0;
constexpr int64_t kMaxThresholdSteps = 1000000;

struct TPoint
{
    int32_t X, Y;
    bool Active;
};

// The vote accumulator: one counter per angle and distance bin.
class THough
{
public:
    // A line through a pixel lies at a distance of -d_..d_ from the origin, so adding d_ gives
    // bins 0..2 * d_. A 4 x 3 image has d_ = 5 and 11 bins per angle.
    THough(int32_t w, int32_t h)
        : d_(static_cast<int32_t>(std::ceil(std::sqrt(double(w) * w + double(h) * h)))), bins_(2 * d_ + 1),
          counts_(size_t(kAngles) * size_t(bins_), 0), cos_(kAngles), sin_(kAngles)
    {
        for (int32_t k = 0; k < kAngles; ++k)
        {
            cos_[size_t(k)] = std::cos(k * M_PI / kAngles);
            sin_[size_t(k)] = std::sin(k * M_PI / kAngles);
        }
    }

    void Vote(const TPoint& p, int32_t delta)
    {
        for (int32_t k = 0; k < kAngles; ++k)
        {
            // The rounding depends on the point and the angle alone, so a later vote of -1 hits
            // the same bins as the vote of +1.
            const auto r = static_cast<int32_t>(std::nearbyint(p.X * cos_[size_t(k)] + p.Y * sin_[size_t(k)] + d_));
            counts_[size_t(k) * size_t(bins_) + size_t(r)] += delta;
        }
    }

    // The largest counter (first in order of angle, then bin) and the mean of all.
    void Peak(int32_t& k, int32_t& r, int32_t& value, double& mean) const
    {
        int64_t sum = 0;
        size_t best = 0;
        for (size_t i = 0; i < counts_.size(); ++i)
        {
            sum += counts_[i];
            if (counts_[i] > counts_[best])
                best = i;
        }
        k = static_cast<int32_t>(best / size_t(bins_));
        r = static_cast<int32_t>(best % size_t(bins_));
        value = counts_[best];
        mean = double(sum) / double(counts_.size());
    }

    // Drops a peak that led to no line. The points behind it still count as voters, so a later
    // vote of -1 can take this counter below zero; the counters have to be signed.
    void Clear(int32_t k, int32_t r) { counts_[size_t(k) * size_t(bins_) + size_t(r)] = 0; }
    double Theta(int32_t k) const { return k * M_PI / kAngles; }
    int32_t D() const { return d_; }

private:
    int32_t d_;
    int32_t bins_;
    std::vector<int32_t> counts_;
    std::vector<double> cos_, sin_;
};

// A line through (Cx, Cy) along (cos Phi, sin Phi): position along it and signed distance.
struct TAxis
{
    // C and S must form a unit vector for both results to be in pixels. With centre (10, 10), C =
    // 1 and S = 0, the point (14, 13) is 4 along and 3 across.
    double Cx, Cy, C, S;
    double Along(double x, double y) const { return (x - Cx) * C + (y - Cy) * S; }
    double Across(double x, double y) const { return -(x - Cx) * S + (y - Cy) * C; }
};

struct TBox
{
    int32_t X0, X1, Y0, Y1;
};

// The bounding box of the segment t0..t1 on the axis, widened by `extra` and clipped.
TBox SegmentBox(const TAxis& a, double t0, double t1, double extra, int32_t w, int32_t h)
{
    const double xa = a.Cx + t0 * a.C, ya = a.Cy + t0 * a.S, xb = a.Cx + t1 * a.C, yb = a.Cy + t1 * a.S;
    // Keeps indices valid for a segment that leaves the image; a box wholly outside collapses onto
    // the border, where the callers' distance tests still decide. Needs n of at least 1.
    auto clip = [](double v, int32_t n) { return static_cast<int32_t>(std::clamp(v, 0.0, double(n - 1))); };
    return {clip(std::floor(std::min(xa, xb) - extra), w), clip(std::ceil(std::max(xa, xb) + extra), w),
            clip(std::floor(std::min(ya, yb) - extra), h), clip(std::ceil(std::max(ya, yb) + extra), h)};
}

std::vector<uint8_t> StarMap(const TDoubleMatrix& stars, int32_t w, int32_t h, const TOrvoTrailOptions& o)
{
    std::vector<uint8_t> map(size_t(w) * size_t(h), 0);
    if (stars.Width() != w || stars.Height() != h)
        return map;
    double ms = 0;
    const double ss = RobustNoise(stars, ms);
    if (!(ss > 0))
        return map;
    const double level = ms + o.StarKappa * ss;
    const int32_t r = o.StarRadius;
    for (int32_t y = 0; y < h; ++y)
    {
        const double* row = stars[y];
        for (int32_t x = 0; x < w; ++x)
        {
            // The negated test skips NaN as well.
            if (!(row[x] > level))
                continue;
            for (int32_t yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
                std::fill(map.begin() + int64_t(yy) * w + std::max(0, x - r),
                          map.begin() + int64_t(yy) * w + std::min(w - 1, x + r) + 1, uint8_t(1));
        }
    }
    return map;
}

// The 3 x 3 mean of the finite-or-infinite (not NaN) pixels less `m`; NaN on star pixels.
TDoubleMatrix SmoothedResidual(const TDoubleMatrix& img, double m, const std::vector<uint8_t>& stars)
{
    const int32_t w = img.Width(), h = img.Height();
    // Star pixels and pixels without a usable neighbour stay NaN, and the isfinite tests of the
    // later steps pass over them.
    TDoubleMatrix s(h, w, kNaN);
    for (int32_t y = 0; y < h; ++y)
    {
        double* out = s[y];
        for (int32_t x = 0; x < w; ++x)
        {
            if (stars[size_t(y) * size_t(w) + size_t(x)])
                continue;
            double sum = 0;
            int32_t n = 0;
            for (int32_t yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy)
            {
                const double* row = img[yy];
                for (int32_t xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx)
                {
                    // Star neighbours still enter the mean; the star map suppresses just the
                    // output pixel. Dividing by the count n, not by 9, keeps borders and NaN gaps
                    // from lowering the mean.
                    if (!std::isnan(row[xx]))
                    {
                        sum += row[xx];
                        ++n;
                    }
                }
            }
            if (n > 0)
                out[x] = sum / n - m;
        }
    }
    return s;
}

int64_t CountAbove(const TDoubleMatrix& s, double t)
{
    int64_t n = 0;
    for (const double v : s.Values())
        n += std::isfinite(v) && v > t;
    return n;
}

// Raises the threshold by `step` until at most `limit` pixels exceed it. Counting runs on the
// sorted values above the first threshold, so even a threshold far too low ends quickly.
double RaiseThreshold(const TDoubleMatrix& s, double t, double step, int64_t limit)
{
    // The loop below needs a step above zero; the caller has tested sigma2 for that.
    if (CountAbove(s, t) <= limit)
        return t;
    std::vector<double> above;
    for (const double v : s.Values())
    {
        if (std::isfinite(v) && v > t)
            above.push_back(v);
    }
    std::sort(above.begin(), above.end());
    // Counts values strictly above x, as CountAbove does. The values left out can't matter,
    // because t never falls.
    auto count = [&](double x) { return int64_t(above.end() - std::upper_bound(above.begin(), above.end(), x)); };
    for (int64_t i = 0; count(t) > limit; ++i)
    {
        if (i == kMaxThresholdSteps)
        {
            // Jump to just below the value that leaves `limit` pixels above it.
            const double target = above[above.size() - size_t(limit) - 1];
            // Moves by whole steps and leaves the last one to the line below. With t = 0, step 0.5
            // and target 7, floor(14) - 1 = 13 steps reach 6.5 and the last one 7, where the
            // target itself no longer counts.
            t += std::max(0.0, std::floor((target - t) / step) - 1) * step;
        }
        t += step;
    }
    return t;
}

} // namespace

TOrvoTrailOptions DefaultTrailOptions()
{
    return TOrvoTrailOptions{};
}

// Two medians in a row, so that a few bright pixels hardly move the result. If more than half of
// the samples are equal the noise is 0, which the callers take as no usable estimate.
double RobustNoise(const TDoubleMatrix& Image, double& Median)
{
    Median = 0;
    const int32_t w = Image.Width(), h = Image.Height();
    const auto step =
        static_cast<int32_t>(std::max<int64_t>(1, platform::Round(std::sqrt(double(w) * double(h) / kNoiseSamples))));
    std::vector<double> samples;
    for (int32_t y = 0; y < h; y += step)
    {
        const double* row = Image[y];
        for (int32_t x = 0; x < w; x += step)
        {
            if (std::isfinite(row[x]))
                samples.push_back(row[x]);
        }
    }
    if (int32_t(samples.size()) < kMinSamples)
        return 0;
    double* first = samples.data();
    double* last = first + samples.size();
    Median = framework::SelectUpperMedian(first, last, 0.0);
    // The deviations overwrite the samples, so first and last serve the second median too.
    for (double& v : samples)
        v = std::abs(v - Median);
    return kMadToSigma * framework::SelectUpperMedian(first, last, 0.0);
}

namespace
{

// The smoothed residual's samples above the threshold: the points that vote.
std::vector<TPoint> PointsAbove(const TDoubleMatrix& s, double t)
{
    std::vector<TPoint> points;
    for (int32_t y = 0; y < s.Height(); ++y)
    {
        const double* row = s[y];
        for (int32_t x = 0; x < s.Width(); ++x)
        {
            if (std::isfinite(row[x]) && row[x] > t)
                points.push_back({x, y, true});
        }
    }
    return points;
}

// The principal axis of the points of `near`.
TAxis PrincipalAxis(const std::vector<TPoint>& points, const std::vector<size_t>& near)
{
    // `near` must not be empty, as the centroid divides by its size.
    double cx = 0, cy = 0;
    for (const size_t i : near)
    {
        cx += points[i].X;
        cy += points[i].Y;
    }
    cx /= double(near.size());
    cy /= double(near.size());
    double sxx = 0, syy = 0, sxy = 0;
    for (const size_t i : near)
    {
        const double dx = points[i].X - cx, dy = points[i].Y - cy;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    // Half of this angle is the direction of greatest spread, with no special case for vertical
    // lines. Points on y = x have sxx = syy and sxy > 0, so atan2 gives pi/2 and phi is pi/4.
    const double phi = 0.5 * std::atan2(2 * sxy, sxx - syy);
    return TAxis{cx, cy, std::cos(phi), std::sin(phi)};
}

// The longest run of positions along the axis without a gap above `maxGap`: its ends t0 .. t1.
void LongestRun(const std::vector<double>& along, double maxGap, double& t0, double& t1)
{
    std::vector<double> sorted = along;
    std::sort(sorted.begin(), sorted.end());
    size_t bestStart = 0, bestLen = 0, start = 0;
    // The pass beyond the last index closes the final run; the size test comes first so that
    // sorted[i] isn't read there. The input must not be empty.
    for (size_t i = 1; i <= sorted.size(); ++i)
    {
        if (i == sorted.size() || sorted[i] - sorted[i - 1] > maxGap)
        {
            // Runs are compared by their number of points, not by length, and the first wins a
            // tie. Positions 0, 1, 2, 50, 51 with maxGap 40 split at the gap of 48 and give 0..2.
            if (i - start > bestLen)
            {
                bestStart = start;
                bestLen = i - start;
            }
            start = i;
        }
    }
    t0 = sorted[bestStart];
    t1 = sorted[bestStart + bestLen - 1];
}

// The share of the run's whole pixels along the axis that hold a point.
double RunFill(const std::vector<double>& along, double t0, double t1)
{
    // Points in the same cell count once. Positions 0, 0.7, 1.1 and 9.5 fall in cells 0, 0, 1 and
    // 9: 3 of trunc(9.5) + 1 = 10 cells, a fill of 0.3.
    std::vector<int64_t> cells;
    for (const double a : along)
    {
        if (a >= t0 && a <= t1)
            cells.push_back(static_cast<int64_t>(std::floor(a - t0)));
    }
    std::sort(cells.begin(), cells.end());
    const auto distinct = std::unique(cells.begin(), cells.end()) - cells.begin();
    return double(distinct) / std::max(1.0, std::trunc(t1 - t0) + 1);
}

// The profile across the segment t0 .. t1 in half-pixel bins, stars left out: the contrast at the centre in
// noise units and the half width out to where the mean falls below two of its sigmas.
void CrossProfile(const TDoubleMatrix& image, const std::vector<uint8_t>& stars, const TAxis& axis, double t0,
                  double t1, double m, double sigma, double& contrast, double& halfWidth)
{
    const int32_t w = image.Width(), h = image.Height();
    double binSum[kProfileBins] = {};
    int64_t binCount[kProfileBins] = {};
    const TBox pbox = SegmentBox(axis, t0, t1, kProfileWindow, w, h);
    for (int32_t y = pbox.Y0; y <= pbox.Y1; ++y)
    {
        const double* row = image[y];
        for (int32_t x = pbox.X0; x <= pbox.X1; ++x)
        {
            const double a = axis.Along(x, y);
            if (a < t0 || a > t1 || std::isnan(row[x]) || stars[size_t(y) * size_t(w) + size_t(x)])
                continue;
            const double d = axis.Across(x, y);
            if (std::abs(d) >= kProfileReach)
                continue;
            // The branches mirror each other about the axis: 0.4 goes to bin 40 and -0.4 to 39,
            // 19.9 to 79 and -19.9 to 0. The reach test above keeps the index inside the arrays.
            const int32_t bin = d >= 0 ? 40 + int32_t(std::floor(2 * d)) : 39 - int32_t(std::floor(-2 * d));
            binSum[bin] += row[x] - m;
            ++binCount[bin];
        }
    }
    const int64_t centre = binCount[39] + binCount[40];
    contrast = centre > 0 ? (binSum[39] + binSum[40]) / double(centre) / sigma : 0.0;
    halfWidth = 0.5;
    for (int32_t i = 0; i < 40; ++i)
    {
        const int64_t n = binCount[40 + i] + binCount[39 - i];
        if (n < 1)
            break;
        const double mu = (binSum[40 + i] + binSum[39 - i]) / double(n);
        // The mean of n pixels scatters by sigma / sqrt(n): with sigma 4 and n = 100 the mean must
        // reach 0.8. If i = 0..4 pass and 5 fails, the half width is 2.5; it never drops below
        // 0.5.
        if (mu < 2 * sigma / std::sqrt(double(n)))
            break;
        halfWidth = (i + 1) * 0.5;
    }
}

// The line's points vote no more, whether or not it is a trail.
void RetireLinePoints(std::vector<TPoint>& points, THough& hough, const TAxis& axis, double halfWidth, double t0,
                      double t1, double maxGap)
{
    for (TPoint& p : points)
    {
        if (!p.Active)
            continue;
        const double a = axis.Along(p.X, p.Y);
        // The limits end at maxGap past the run, so another segment on the same line beyond a
        // larger gap can keep its votes and form a later peak.
        if (std::abs(axis.Across(p.X, p.Y)) <= halfWidth + kLineBand && a >= t0 - maxGap && a <= t1 + maxGap)
        {
            hough.Vote(p, -1);
            p.Active = false;
        }
    }
}

// The trail's line, widened by the margin, and its pixels marked in the mask.
TOrvoTrailLine MaskTrail(TOrvoTrailMask& mask, const TAxis& axis, double t0, double t1, double halfWidth,
                         const TOrvoTrailOptions& options, int32_t w, int32_t h)
{
    // A half width of 2.5 with a margin of 2 gives wd = 4.5, and each end moves out by 6.5. The
    // stored ends are not clipped to the image.
    const double wd = halfWidth + options.Margin;
    const double e0 = t0 - wd - options.Margin, e1 = t1 + wd + options.Margin;
    TOrvoTrailLine line;
    line.X1 = axis.Cx + e0 * axis.C;
    line.Y1 = axis.Cy + e0 * axis.S;
    line.X2 = axis.Cx + e1 * axis.C;
    line.Y2 = axis.Cy + e1 * axis.S;
    line.HalfWidth = wd;
    const TBox mbox = SegmentBox(axis, e0, e1, wd + 1, w, h);
    for (int32_t y = mbox.Y0; y <= mbox.Y1; ++y)
    {
        for (int32_t x = mbox.X0; x <= mbox.X1; ++x)
        {
            const double a = axis.Along(x, y);
            if (a < e0 || a > e1 || std::abs(axis.Across(x, y)) > wd)
                continue;
            uint8_t& mark = mask[size_t(y) * size_t(w) + size_t(x)];
            // Pixels already marked by an earlier trail or by the caller are not counted again.
            if (mark == 0)
            {
                mark = 1;
                ++line.Masked;
            }
        }
    }
    return line;
}

} // namespace

// Hough transform of the points above the noise of the star-free residual; each strong peak's points give a
// segment, which is a trail when it is long and filled enough.
void DetectTrails(TOrvoTrailLines& Lines, const TDoubleMatrix& Image, const TOrvoTrailOptions& Options,
                  TOrvoTrailMask& Mask, const TDoubleMatrix& StarImage)
{
    Lines.clear();
    const int32_t w = Image.Width(), h = Image.Height();
    if (h < kMinHeight)
        return;
    const size_t area = size_t(w) * size_t(h);
    if (Mask.size() != area)
        Mask.assign(area, 0);
    const int32_t minPoints = std::max(1, Options.MinPoints);

    double m = 0;
    const double sigma = RobustNoise(Image, m);
    if (!(sigma > 0))
        return;
    const std::vector<uint8_t> stars = StarMap(StarImage, w, h, Options);
    const TDoubleMatrix s = SmoothedResidual(Image, m, stars);
    // Averaging changes the noise, so the threshold uses the smoothed residual's own median and
    // sigma; CrossProfile reads the raw image and takes m and sigma.
    double m2 = 0;
    const double sigma2 = RobustNoise(s, m2);
    if (!(sigma2 > 0))
        return;
    // At most 5 percent of the pixels may vote, which bounds the cost, as each vote touches 360
    // counters.
    const double t = RaiseThreshold(s, m2 + Options.Kappa * sigma2, sigma2, int64_t(area) / 20);
    std::vector<TPoint> points = PointsAbove(s, t);
    if (int32_t(points.size()) < minPoints)
        return;

    THough hough(w, h);
    for (const TPoint& p : points)
        hough.Vote(p, 1);

    int64_t examined = 0, found = 0;
    // An examined peak spends one unit and an accepted trail a second. MaxLines = 8 gives 12:
    // twelve rejected peaks or six trails.
    const int64_t budget = int64_t(Options.MaxLines) + 4;
    std::vector<size_t> near;
    std::vector<double> along;
    while (examined + found < budget)
    {
        int32_t pk, pr, peak;
        double mean;
        hough.Peak(pk, pr, peak, mean);
        // This is the greatest counter, so once it fails no other could pass. With a mean of 25 it
        // needs 25 + 10 * 5 = 75 votes.
        if (peak < minPoints || peak < mean + kPeakSigmas * std::sqrt(std::max(1.0, mean)))
            break;
        ++examined;

        const double theta = hough.Theta(pk), rho = pr - hough.D();
        const double ct = std::cos(theta), st = std::sin(theta);
        near.clear();
        for (size_t i = 0; i < points.size(); ++i)
        {
            if (points[i].Active && std::abs(points[i].X * ct + points[i].Y * st - rho) <= kLineBand)
                near.push_back(i);
        }
        if (int32_t(near.size()) < minPoints)
        {
            // Without this the next pass would find the same peak again.
            hough.Clear(pk, pr);
            continue;
        }
        const TAxis axis = PrincipalAxis(points, near);
        // The points are chosen again around the fitted axis because the angle grid is coarse: a
        // quarter of a degree shifts a line by 8.7 pixels at a distance of 2000, well outside the
        // band.
        near.clear();
        along.clear();
        for (size_t i = 0; i < points.size(); ++i)
        {
            if (points[i].Active && std::abs(axis.Across(points[i].X, points[i].Y)) <= kLineBand)
            {
                near.push_back(i);
                along.push_back(axis.Along(points[i].X, points[i].Y));
            }
        }
        if (int32_t(near.size()) < minPoints)
        {
            hough.Clear(pk, pr);
            continue;
        }

        double t0 = 0, t1 = 0, contrast = 0, halfWidth = 0;
        LongestRun(along, Options.MaxGap, t0, t1);
        const double fill = RunFill(along, t0, t1);
        CrossProfile(Image, stars, axis, t0, t1, m, sigma, contrast, halfWidth);
        // Needs the half width from CrossProfile, and must precede the test below, whose
        // `continue` would otherwise leave the peak in place. The run's own points lie within the
        // band, so at least these go.
        RetireLinePoints(points, hough, axis, halfWidth, t0, t1, Options.MaxGap);
        if (!(t1 - t0 >= Options.MinLength && fill >= Options.MinFill))
            continue;
        TOrvoTrailLine line = MaskTrail(Mask, axis, t0, t1, halfWidth, Options, w, h);
        line.Fill = fill;
        line.Contrast = contrast;
        Lines.push_back(line);
        ++found;
    }
}

} // namespace suite
