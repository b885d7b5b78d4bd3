/*
 * Measures the quality of an astronomical exposure from its pixels and ranks a set of such frames.
 * For one frame, FindStars estimates background and noise, picks bright local peaks and measures
 * each surviving one with MeasureStar; FrameSharpness then reuses that background and noise, so it
 * has to run second. ScoreFrames needs the whole set, because a score is relative to the set's
 * medians, and it must run before SelectBestFrames and BestFrameIndex, which only read the scores.
 * NaN stands for "not measured" and is left out of medians and rankings instead of counting as
 * zero.
 */
#include "services/OrvoFrameQuality.h"

#include "framework/image/shared/OrvoMedian.h"
#include "platform/classlib/FloatText.h"
#include "services/OrvoParallel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace suite
{

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr double kBorderSamples = 50000.0; // border pixels for the background
constexpr double kNoiseSamples = 200000.0; // pixels for the noise and the percentile
// Turns the median absolute deviation of normally distributed values into their standard
// deviation.
constexpr double kMadToSigma = 1.4826;
// The residual is a pixel minus the mean of four neighbours, so its variance is 1 + 4 * (1/4)^2 =
// 1.25 times that of the pixel.
constexpr double kResidualGain = 1.118033988749895; // sqrt(1.25): deviation of the residual of white noise
// Keeps the noise positive on a perfectly flat image, where the median residual is 0.
constexpr double kMinNoise = 1e-9;
constexpr double kFwhmPerSigma = 2.3548;

constexpr int32_t kMinMeasuredSize = 16; // smaller images have no stars and no sharpness
// Three pixels is also the reach of the sharpness filter: one for the Laplacian plus two for the
// smoothing. Inside this border neither it nor the 5 x 5 peak test reads past the image.
constexpr int32_t kCandidateBorder = 3;
constexpr double kDetectSigmas = 5.0;
constexpr double kNeighbourSigmas = 2.0;
constexpr double kFirstRadius = 8.0;
constexpr double kMinRadius = 6.0;
constexpr double kMaxRadius = 40.0;
constexpr double kCrowdLevel = 0.3;
constexpr double kHaloLimit = 0.15;
constexpr double kSaturatedPart = 0.999;
constexpr int32_t kFrameMaxStars = 200;

// A peak pixel with its raw value; the background is not subtracted.
struct TCand
{
    int32_t X;
    int32_t Y;
    double Value;
};

int32_t RoundToInt(double v)
{
    return static_cast<int32_t>(platform::Round(v));
}

// Sample step of a regular grid that keeps about `samples` of `count` pixels.
int32_t SampleStep(double count, double samples)
{
    // Rounds to the nearest step, so the real count can land on either side of the target. 4000 x
    // 3000 pixels for 200000 samples give sqrt(60) = 7.7, step 8, about 187500 samples. Small
    // images get step 1, meaning every pixel.
    return std::max(1, RoundToInt(std::sqrt(count / samples)));
}

// Median of the numbers of a list (NaN entries left out), reordering it; NaN when none is left.
double MedianInPlace(std::vector<double>& a)
{
    // NaN has no place in an ordering and would upset the selection, so it has to go first.
    a.erase(std::remove_if(a.begin(), a.end(), [](double v) { return std::isnan(v); }), a.end());
    return framework::SelectMedian(a.data(), a.data() + a.size());
}

// The pixel window of a disc of `radius` around (x, y), clipped to the image.
struct TWindow
{
    // Bounds are inclusive. A disc wholly outside the image gives a first index above the last, so
    // loops over the window simply don't run.
    int32_t X0, X1, Y0, Y1;
};

// The box only encloses the disc; callers still test each pixel's distance. With x = 5.4 and
// radius 8, X0 is clipped from -3 to 0 and X1 is 14, if the image is wide enough.
TWindow WindowAround(const TDoubleMatrix& img, double x, double y, double radius)
{
    TWindow w;
    w.X0 = static_cast<int32_t>(std::max(0.0, std::floor(x - radius)));
    w.X1 = static_cast<int32_t>(std::min(double(img.Width() - 1), std::ceil(x + radius)));
    w.Y0 = static_cast<int32_t>(std::max(0.0, std::floor(y - radius)));
    w.Y1 = static_cast<int32_t>(std::min(double(img.Height() - 1), std::ceil(y + radius)));
    return w;
}

// Mean raw value in the outermost 1.5 pixels of the disc, background included, so the caller
// subtracts that. Returns 0 when no pixel falls in the ring.
double RingMean(const TDoubleMatrix& img, double x, double y, double r)
{
    const TWindow w = WindowAround(img, x, y, r);
    double sum = 0;
    int64_t n = 0;
    for (int32_t yy = w.Y0; yy <= w.Y1; ++yy)
    {
        const double* row = img[yy];
        for (int32_t xx = w.X0; xx <= w.X1; ++xx)
        {
            const double d = std::hypot(xx - x, yy - y);
            if (d >= r - 1.5 && d <= r)
            {
                sum += row[xx];
                ++n;
            }
        }
    }
    return n > 0 ? sum / double(n) : 0.0;
}

// Local maximum of its 5 x 5 neighbourhood; of equal values the first in row order wins.
bool IsLocalMaximum(const TDoubleMatrix& img, int32_t x, int32_t y, double v)
{
    // Reads two pixels in each direction without clipping, so the caller must stay at least that
    // far from the edge.
    for (int32_t dy = -2; dy <= 2; ++dy)
    {
        const double* row = img[y + dy];
        for (int32_t dx = -2; dx <= 2; ++dx)
        {
            if (dx == 0 && dy == 0)
                continue;
            const double n = row[x + dx];
            if (n > v)
                return false;
            // Breaks ties on a plateau: of two equal pixels at x = 10 and x = 11 in one row, the
            // right one sees its equal on the left and gives way, so the star isn't listed twice.
            if (n == v && (dy < 0 || (dy == 0 && dx < 0)))
                return false;
        }
    }
    return true;
}

// Lists peaks more than 5 sigma above the background, brightest first. Both FindStars, which stops
// after enough stars, and the early exit in IsCrowded depend on that order. With background 100
// and noise 10, a peak must exceed 150 and its four direct neighbours must reach 120.
std::vector<TCand> FindCandidates(const TDoubleMatrix& img, double bg, double noise)
{
    std::vector<TCand> cands;
    cands.reserve(1024);
    const double detect = bg + kDetectSigmas * noise;
    const double neighbour = bg + kNeighbourSigmas * noise;
    const int32_t w = img.Width();
    const int32_t h = img.Height();
    for (int32_t y = kCandidateBorder; y <= h - 1 - kCandidateBorder; ++y)
    {
        const double* row = img[y];
        for (int32_t x = kCandidateBorder; x <= w - 1 - kCandidateBorder; ++x)
        {
            const double v = row[x];
            // The negated comparison also rejects NaN pixels, and the cheap threshold spares most
            // of the sky the neighbourhood test.
            if (!(v > detect) || !IsLocalMaximum(img, x, y, v))
                continue;
            // Light from a star spreads over adjacent pixels; a lone hot pixel fails here.
            if (row[x - 1] >= neighbour && row[x + 1] >= neighbour && img[y - 1][x] >= neighbour &&
                img[y + 1][x] >= neighbour)
                cands.push_back({x, y, v});
        }
    }
    // Stable, so that equal values keep their row order and runs agree.
    std::stable_sort(cands.begin(), cands.end(), [](const TCand& a, const TCand& b) { return a.Value > b.Value; });
    return cands;
}

// A brighter candidate closer than `radius` to the centroid means the measure is blended.
bool IsCrowded(const std::vector<TCand>& cands, size_t self, double bg, double x, double y, double radius)
{
    // The level is 30 % of this candidate's own height, so fainter neighbours count as well: with
    // background 100 and a peak of 1100, those above 400 do.
    const double level = bg + kCrowdLevel * (cands[self].Value - bg);
    for (size_t i = 0; i < cands.size(); ++i)
    {
        // The list falls in value, so all later candidates are at or below the level too.
        if (!(cands[i].Value > level))
            break;
        if (i != self && std::hypot(cands[i].X - x, cands[i].Y - y) < radius)
            return true;
    }
    return false;
}

// Measuring radius of four half-flux radii within fixed limits: 1.2 gives 6, 3 gives 12 and 12
// gives 40.
double StarRadius(double hfr)
{
    return std::clamp(4.0 * hfr, kMinRadius, kMaxRadius);
}

// Population variance of the values of one row, as count, mean and sum of squared deviations,
// so that rows combine in a fixed order whatever thread computed them.
struct TMoments
{
    int64_t N = 0;
    double Mean = 0;
    double M2 = 0;
};

// Merges two groups without revisiting their values. The single values 1 and 3 give delta 2, mean
// 2 and M2 = 4 * 1 * 1 / 2 = 2, a variance of 1. Empty groups return early, which also avoids
// dividing by zero.
TMoments Combine(const TMoments& a, const TMoments& b)
{
    if (a.N == 0)
        return b;
    if (b.N == 0)
        return a;
    TMoments r;
    r.N = a.N + b.N;
    const double delta = b.Mean - a.Mean;
    r.Mean = a.Mean + delta * double(b.N) / double(r.N);
    r.M2 = a.M2 + b.M2 + delta * delta * double(a.N) * double(b.N) / double(r.N);
    return r;
}

// Binomial weights that add up to 1, so smoothing leaves a uniform area unchanged.
constexpr std::array<double, 5> kSmooth = {1.0 / 16, 4.0 / 16, 6.0 / 16, 4.0 / 16, 1.0 / 16};

// Laplacian of the smoothed image, row by row: each chunk smooths the rows it needs into ring
// buffers of its own (each row once), so the loop shares nothing but the read-only source.
class TSharpCtx
{
public:
    // Keeps a reference to the image, which must outlive this object. The result rows are
    // allocated here, so parallel chunks write to separate elements and nothing is resized while
    // they run.
    explicit TSharpCtx(const TDoubleMatrix& img) : img_(img), rows_(size_t(img.Height())) {}

    // Handles rows lo to hi, both included, and stores one set of moments per row. Chunks running
    // at the same time must not overlap.
    void LaplacianRows(int32_t lo, int32_t hi)
    {
        const size_t w = size_t(img_.Width());
        // The vertical smoothing needs five filtered rows and the Laplacian three smoothed ones;
        // moving down one row then costs just one new row in each ring.
        TRing horiz(5, w), smooth(3, w);
        std::vector<double> lap(w);
        for (int32_t y = lo; y <= hi; ++y)
        {
            for (int32_t sy = y - 1; sy <= y + 1; ++sy)
            {
                if (smooth.Has(sy))
                    continue;
                // Five consecutive rows occupy five different slots, so a new row replaces only
                // one no longer needed: row 5 lands in the slot of row 0.
                for (int32_t hy = sy - 2; hy <= sy + 2; ++hy)
                {
                    if (!horiz.Has(hy))
                        HorizontalRow(hy, horiz.Take(hy));
                }
                VerticalRow(horiz, sy, smooth.Take(sy));
            }
            const double* up = smooth.Get(y - 1);
            const double* mid = smooth.Get(y);
            const double* down = smooth.Get(y + 1);
            size_t n = 0;
            // Written as a sum because w is unsigned and w - 3 would wrap around for a very narrow
            // image.
            for (size_t x = kCandidateBorder; x + kCandidateBorder < w; ++x)
                lap[n++] = mid[x - 1] + mid[x + 1] + up[x] + down[x] - 4 * mid[x];
            TMoments m;
            m.N = int64_t(n);
            double sum = 0;
            for (size_t i = 0; i < n; ++i)
                sum += lap[i];
            // Subtracting the mean in a second pass loses less precision than working from a sum
            // of squares.
            m.Mean = n > 0 ? sum / double(n) : 0;
            for (size_t i = 0; i < n; ++i)
                m.M2 += (lap[i] - m.Mean) * (lap[i] - m.Mean);
            rows_[size_t(y)] = m;
        }
    }

    const std::vector<TMoments>& Rows() const { return rows_; }

private:
    // A few rows of the image's width, each slot remembering which row it holds.
    class TRing
    {
    public:
        // The initial tag matches no real row, so a fresh ring reports every requested row as
        // absent.
        TRing(size_t slots, size_t width) : width_(width), data_(slots * width), tags_(slots, INT32_MIN) {}
        bool Has(int32_t row) const { return tags_[Slot(row)] == row; }
        // Claims the slot before its data exists; the caller must fill the returned buffer at
        // once, since Has already answers true for that row.
        double* Take(int32_t row)
        {
            tags_[Slot(row)] = row;
            return Get(row);
        }
        double* Get(int32_t row) { return data_.data() + Slot(row) * width_; }

    private:
        // The offset keeps slightly negative rows valid, down to -8; without it the unsigned
        // conversion would break the consecutive slot order.
        size_t Slot(int32_t row) const { return size_t(row + 8) % tags_.size(); }
        size_t width_;
        std::vector<double> data_;
        std::vector<int32_t> tags_;
    };

    int32_t ClampRow(int32_t y) const { return std::clamp(y, 0, img_.Height() - 1); }

    void HorizontalRow(int32_t y, double* out) const
    {
        const int32_t w = img_.Width();
        const double* row = img_[ClampRow(y)];
        for (int32_t x = 0; x < w; ++x)
        {
            double s = 0;
            // Positions past the edge repeat the border pixel. This touches only the two outer
            // columns on each side, which the Laplacian doesn't use.
            for (int32_t k = 0; k < 5; ++k)
                s += kSmooth[size_t(k)] * row[std::clamp(x - 2 + k, 0, w - 1)];
            out[x] = s;
        }
    }

    void VerticalRow(TRing& horiz, int32_t y, double* out) const
    {
        const size_t w = size_t(img_.Width());
        const double* r[5];
        for (int32_t k = 0; k < 5; ++k)
            r[k] = horiz.Get(y - 2 + k);
        for (size_t x = 0; x < w; ++x)
        {
            double s = 0;
            for (int32_t k = 0; k < 5; ++k)
                s += kSmooth[size_t(k)] * r[k][x];
            out[x] = s;
        }
    }

    const TDoubleMatrix& img_;
    std::vector<TMoments> rows_;
};

// White noise passing through a linear filter has its variance multiplied by the sum of the
// squared weights; that sum is returned here.
double ComputeNoiseGain()
{
    // The Laplacian applied to the 5 x 5 smoothing kernel, on a 9 x 9 grid.
    double k[9][9] = {};
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 5; ++x)
            k[y + 2][x + 2] = kSmooth[size_t(y)] * kSmooth[size_t(x)];
    double gain = 0;
    // The smoothing kernel fills indices 2 to 6 and the Laplacian widens it by one, so 1 to 7
    // covers all non-zero weights while the neighbour reads stay within the grid.
    for (int32_t y = 1; y < 8; ++y)
    {
        for (int32_t x = 1; x < 8; ++x)
        {
            const double l = k[y][x - 1] + k[y][x + 1] + k[y - 1][x] + k[y + 1][x] - 4 * k[y][x];
            gain += l * l;
        }
    }
    return gain;
}

} // namespace

// The background is the median of a band along the image border. The noise comes from the
// difference between pixels and their neighbours, so gentle gradients and broad glow hardly enter
// it.
void BackgroundAndNoise(const TDoubleMatrix& Image, double& Bg, double& Noise)
{
    const int32_t w = Image.Width();
    const int32_t h = Image.Height();
    // The band is 5 % of the shorter side, at least 2 pixels. For 4000 x 3000 it is 150 wide, its
    // area is estimated at 2100000 pixels, and the step becomes 6.
    const int32_t m = std::max(2, RoundToInt(0.05 * std::min(w, h)));
    const int32_t s1 = SampleStep(2.0 * m * (double(w) + h), kBorderSamples);
    std::vector<double> samples;
    for (int32_t y = 0; y < h; y += s1)
    {
        const double* row = Image[y];
        const bool bandRow = y < m || y >= h - m;
        for (int32_t x = 0; x < w; x += s1)
        {
            if (bandRow || x < m || x >= w - m)
                samples.push_back(row[x]);
        }
    }
    Bg = MedianInPlace(samples);

    samples.clear();
    const int32_t s2 = SampleStep(double(w) * h, kNoiseSamples);
    for (int32_t y = 1; y < h - 1; y += s2)
    {
        const double* up = Image[y - 1];
        const double* row = Image[y];
        const double* down = Image[y + 1];
        for (int32_t x = 1; x < w - 1; x += s2)
            samples.push_back(std::abs(row[x] - 0.25 * (row[x - 1] + row[x + 1] + up[x] + down[x])));
    }
    Noise = kMadToSigma * MedianInPlace(samples) / kResidualGain;
    if (Noise <= 0)
        Noise = kMinNoise;
}

// X and Y go in as a starting guess and come out as the centroid. The method finds a local
// background, centres twice, then derives flux, half-flux radius, eccentricity and width from the
// same window. It returns false when no positive signal remains.
bool MeasureStar(const TDoubleMatrix& Image, double Bg, double Radius, double& X, double& Y, double& Flux, double& Hfr,
                 double& Fwhm, double& Ecc)
{
    // Local background from the ring just outside the measuring radius.
    std::vector<double> ring;
    {
        const TWindow w = WindowAround(Image, X, Y, Radius + 4);
        for (int32_t y = w.Y0; y <= w.Y1; ++y)
        {
            for (int32_t x = w.X0; x <= w.X1; ++x)
            {
                const double d = std::hypot(x - X, y - Y);
                if (d >= Radius && d <= Radius + 4)
                    ring.push_back(Image[y][x]);
            }
        }
    }
    // A ring cut down by the image edge to fewer than 8 pixels is too small for a median, so the
    // frame's background serves instead.
    const double b = ring.size() >= 8 ? MedianInPlace(ring) : Bg;

    double cx = X;
    double cy = Y;
    TWindow win{};
    // The second pass recentres the disc on the first centroid, so an off-centre start doesn't cut
    // off one side of the star.
    for (int pass = 0; pass < 2; ++pass)
    {
        win = WindowAround(Image, cx, cy, Radius);
        double f = 0, sx = 0, sy = 0;
        for (int32_t y = win.Y0; y <= win.Y1; ++y)
        {
            const double* row = Image[y];
            for (int32_t x = win.X0; x <= win.X1; ++x)
            {
                const double dx = x - cx, dy = y - cy;
                const double v = row[x] - b;
                // Only pixels above the background pull on the centroid; negative weights could
                // push it outside the star.
                if (dx * dx + dy * dy <= Radius * Radius && v > 0)
                {
                    f += v;
                    sx += v * x;
                    sy += v * y;
                }
            }
        }
        if (!(f > 0))
            return false;
        cx = sx / f;
        cy = sy / f;
    }

    // Every later sum runs over the second window, with distances from the second centroid.
    auto forPixels = [&](auto&& visit)
    {
        for (int32_t y = win.Y0; y <= win.Y1; ++y)
        {
            const double* row = Image[y];
            for (int32_t x = win.X0; x <= win.X1; ++x)
                visit(x - cx, y - cy, row[x] - b);
        }
    };

    // Unlike the centroid, the flux includes negative differences, so noise around the background
    // tends to cancel out. A NaN inside the radius makes the sum NaN and fails the check below.
    double flux = 0, fr = 0;
    forPixels(
        [&](double dx, double dy, double v)
        {
            const double r = std::sqrt(dx * dx + dy * dy);
            if (r <= Radius)
            {
                flux += v;
                fr += v * r;
            }
        });
    if (!(flux > 0))
        return false;
    // Flux-weighted mean distance from the centroid: equal flux at distances 0 and 2 gives 1. The
    // floor keeps the radii derived from it above zero.
    const double hfr = std::max(0.1, fr / flux);

    // Second moments grow with the squared distance, so faint noise far out would dominate them;
    // hence the tighter radius and positive values only.
    double sw = 0, sxx = 0, syy = 0, sxy = 0;
    forPixels(
        [&](double dx, double dy, double v)
        {
            if (std::sqrt(dx * dx + dy * dy) <= 3 * hfr && v > 0)
            {
                sw += v;
                sxx += v * dx * dx;
                syy += v * dy * dy;
                sxy += v * dx * dy;
            }
        });
    if (!(sw > 0))
        return false;
    const double mxx = sxx / sw, myy = syy / sw, mxy = sxy / sw;
    // The eigenvalues of the moment matrix are the variances along the long and short axes. With
    // mxx = 4, myy = 1 and mxy = 0, root is 1.5, the axes are 4 and 1, and the eccentricity is
    // sqrt(1 - 1/4) = 0.87.
    const double root = std::sqrt((mxx - myy) * (mxx - myy) / 4 + mxy * mxy);
    const double l1 = (mxx + myy) / 2 + root;
    const double l2 = std::max(0.0, (mxx + myy) / 2 - root);
    const double ecc = l1 > 0 ? std::sqrt(std::max(0.0, 1 - l2 / l1)) : 0.0;

    double peak = 0;
    // Staying near the centre keeps a neighbouring star in the window from raising the peak, and
    // with it the threshold of the fit.
    const double peakR = 2 * hfr + 1;
    forPixels(
        [&](double dx, double dy, double v)
        {
            if (dx * dx + dy * dy <= peakR * peakR && v > peak)
                peak = v;
        });

    // Gaussian fit of ln(v) against r^2 over the core, weighted by v^2.
    double s0 = 0, s1 = 0, s2 = 0, t0 = 0, t1 = 0;
    const double fitR = 3 * hfr + 1;
    forPixels(
        [&](double dx, double dy, double v)
        {
            const double r2 = dx * dx + dy * dy;
            if (v >= 0.4 * peak && r2 <= fitR * fitR)
            {
                const double wgt = v * v;
                const double l = std::log(v);
                s0 += wgt;
                s1 += wgt * r2;
                s2 += wgt * r2 * r2;
                t0 += wgt * l;
                t1 += wgt * r2 * l;
            }
        });
    double fwhm = kNaN;
    // The determinant vanishes when the core pixels all lie at one distance, for instance a single
    // pixel; no slope can be fitted then. The tolerance is relative, so it works for bright and
    // faint stars alike.
    const double det = s0 * s2 - s1 * s1;
    if (s0 > 0 && std::abs(det) > 1e-12 * s0 * s2)
    {
        // For a Gaussian the slope is -1 / (2 sigma^2): k = -0.125 gives sigma 2 and a width of
        // 4.71. A slope that doesn't fall is no star profile and leaves the width NaN.
        const double k = (s0 * t1 - s1 * t0) / det;
        if (k < 0)
            fwhm = kFwhmPerSigma * std::sqrt(-1 / (2 * k));
    }
    // Falls back on the mean of the two axis variances, so a measured star still gets a width.
    if (std::isnan(fwhm))
        fwhm = kFwhmPerSigma * std::sqrt((l1 + l2) / 2);

    // Results are written only after every check has passed, so a failed call leaves the caller's
    // values untouched.
    X = cx;
    Y = cy;
    Flux = flux;
    Hfr = hfr;
    Fwhm = fwhm;
    Ecc = ecc;
    return true;
}

// Collects up to MaxStars isolated, unsaturated stars, starting with the brightest. Bg and Noise
// are set even when the list stays empty. A Saturation of 0 or less turns the saturation test off.
void FindStars(TOrvoStarMeasures& Stars, const TDoubleMatrix& Image, int32_t MaxStars, double& Bg, double& Noise,
               double Saturation)
{
    Stars.clear();
    BackgroundAndNoise(Image, Bg, Noise);
    const int32_t w = Image.Width();
    const int32_t h = Image.Height();
    if (w < kMinMeasuredSize || h < kMinMeasuredSize || MaxStars <= 0)
        return;

    const std::vector<TCand> cands = FindCandidates(Image, Bg, Noise);
    // Limits the work on frames full of peaks that fail: 200 wanted stars allow 1000 measured
    // candidates. Saturated ones are skipped before they count.
    const int64_t budget = 4 * int64_t(MaxStars) + 200;
    int64_t started = 0;
    for (size_t i = 0; i < cands.size() && int32_t(Stars.size()) < MaxStars && started < budget; ++i)
    {
        const TCand& c = cands[i];
        if (Saturation > 0 && c.Value >= kSaturatedPart * Saturation)
            continue;
        ++started;
        double x = c.X, y = c.Y, flux, hfr, fwhm, ecc;
        if (!MeasureStar(Image, Bg, kFirstRadius, x, y, flux, hfr, fwhm, ecc))
            continue;
        // The first call used a fixed radius and moved x and y, perhaps towards a neighbour, so
        // the second starts again from the peak with a radius suited to the star.
        x = c.X;
        y = c.Y;
        if (!MeasureStar(Image, Bg, StarRadius(hfr), x, y, flux, hfr, fwhm, ecc))
            continue;
        // The third call keeps the improved centroid and takes its radius from the better
        // half-flux radius.
        const double r3 = StarRadius(hfr);
        if (!MeasureStar(Image, Bg, r3, x, y, flux, hfr, fwhm, ecc))
            continue;
        if (IsCrowded(cands, i, Bg, x, y, r3))
            continue;
        // The whole disc must lie inside the image, otherwise flux and shape would come from a
        // clipped star.
        if (!(x >= r3 && x <= w - 1 - r3 && y >= r3 && y <= h - 1 - r3))
            continue;
        // A star has faded at its measuring radius, while a nebula knot or galaxy has not. With
        // background 100 and a peak of 1100, a ring mean above 250 rejects it.
        if (RingMean(Image, x, y, r3) - Bg > kHaloLimit * (c.Value - Bg))
            continue;
        Stars.push_back({x, y, flux, hfr, fwhm, ecc, c.Value});
    }
}

// Computed on first use; the language guarantees that concurrent first calls initialise it once.
double SharpNoiseGain()
{
    static const double gain = ComputeNoiseGain();
    return gain;
}

// Variance of the smoothed Laplacian, less the share noise adds, divided by the squared signal
// height so that a brighter exposure doesn't look sharper. A signal of 4 with amplitude 200 gives
// 4 / 40000 * 10000 = 1. Images too small to measure give NaN.
double FrameSharpness(const TDoubleMatrix& Image, double Bg, double Noise)
{
    const int32_t w = Image.Width();
    const int32_t h = Image.Height();
    if (w < kMinMeasuredSize || h < kMinMeasuredSize)
        return kNaN;

    TSharpCtx ctx(Image);
    const int32_t lo = kCandidateBorder, hi = h - 1 - kCandidateBorder;
    OrvoParallelFor(
        lo, hi, [&ctx](int32_t a, int32_t b) { ctx.LaplacianRows(a, b); }, 8);
    TMoments all;
    for (int32_t y = lo; y <= hi; ++y)
        all = Combine(all, ctx.Rows()[size_t(y)]);
    if (all.N < 10)
        return kNaN;
    const double var = all.M2 / double(all.N);
    // The noise share is an estimate and can exceed the variance of a blank frame, hence the floor
    // at 0.
    const double signal = std::max(0.0, var - SharpNoiseGain() * Noise * Noise);

    // A high percentile instead of the maximum keeps a few hot pixels from setting the amplitude.
    const double amplitude = framework::ImagePercentile(Image, 99.5) - Bg;
    if (amplitude <= 0)
        return 0;
    return signal / (amplitude * amplitude) * 10000;
}

// Images below the minimum size return the defaults with no measurement made.
TOrvoFrameQuality MeasureFrameQuality(const TDoubleMatrix& Image, double Saturation)
{
    TOrvoFrameQuality q = DefaultFrameQuality();
    const int32_t w = Image.Width();
    const int32_t h = Image.Height();
    if (w < kMinMeasuredSize || h < kMinMeasuredSize)
        return q;

    TOrvoStarMeasures stars;
    FindStars(stars, Image, kFrameMaxStars, q.Bg, q.Noise, Saturation);
    q.Valid = true;
    q.Stars = static_cast<int32_t>(stars.size());
    if (!stars.empty())
    {
        // Medians keep a few misshapen or blended stars from shifting the frame's figures.
        std::vector<double> hfr, fwhm, ecc;
        for (const auto& s : stars)
        {
            hfr.push_back(s.Hfr);
            fwhm.push_back(s.Fwhm);
            ecc.push_back(s.Ecc);
        }
        q.Hfr = MedianInPlace(hfr);
        q.Fwhm = MedianInPlace(fwhm);
        q.Ecc = MedianInPlace(ecc);
    }
    q.Sharp = FrameSharpness(Image, q.Bg, q.Noise);

    // Starting at minus infinity gives the true peak even when all values are negative; the flag
    // tells an image of nothing but NaN apart.
    double peak = -std::numeric_limits<double>::infinity();
    bool any = false;
    int64_t saturated = 0;
    const double satLevel = kSaturatedPart * Saturation;
    for (const double v : Image.Values())
    {
        if (std::isnan(v))
            continue;
        any = true;
        peak = std::max(peak, v);
        if (Saturation > 0 && v >= satLevel)
            ++saturated;
    }
    q.Peak = any ? peak : kNaN;
    q.Sat = double(saturated) / (double(w) * h);
    return q;
}

// Rates frames against the set's median, where a typical frame lands near 1 before deductions. If
// no frame is valid, or none has the chosen measure, it returns before touching any score.
void ScoreFrames(TOrvoFrameQualities& Qualities)
{
    std::vector<double> counts, values;
    for (const auto& q : Qualities)
    {
        if (q.Valid)
            counts.push_back(q.Stars);
    }
    if (counts.empty())
        return;
    const double n = MedianInPlace(counts);
    // One measure serves the whole set, since scores from star size and from sharpness can't be
    // compared with each other.
    const bool starMode = n >= 3;
    for (const auto& q : Qualities)
    {
        const double v = starMode ? q.Hfr : q.Sharp;
        if (q.Valid && !std::isnan(v))
            values.push_back(v);
    }
    if (values.empty())
        return;
    const double m = MedianInPlace(values);

    for (auto& q : Qualities)
    {
        q.Score = kNaN;
        if (!q.Valid)
            continue;
        double score = 0;
        if (starMode)
        {
            // A valid frame without a positive star size keeps score 0 and ranks last, yet still
            // counts as scored.
            if (q.Hfr > 0)
            {
                // Smaller stars are better, so the median is on top: median 2 and own 2.5 give
                // 0.8. Sharpness below is divided the other way round.
                score = m / q.Hfr;
                // Only clear elongation costs: eccentricity 0.8 multiplies the score by 0.7.
                if (q.Ecc > 0.5)
                    score *= 1 - (q.Ecc - 0.5);
                // Having fewer stars than 80 % of the median suggests cloud or haze: with a median
                // of 100, 80 stars cost nothing and 40 halve the score.
                score *= std::min(1.0, q.Stars / std::max(1.0, 0.8 * n));
            }
        }
        else if (!std::isnan(q.Sharp) && m > 0)
            score = q.Sharp / m;
        // A saturated share of 0.4 % takes off 20 %; from 1 % on, the deduction stays at one half.
        if (!std::isnan(q.Sat))
            score *= 1 - std::min(0.5, 50 * q.Sat);
        q.Score = score;
    }
}

// Drops the lowest-scoring frames beyond the given percentage. Frames without a score stay flagged
// as kept and don't count towards it.
void SelectBestFrames(TOrvoKeepFlags& Keep, const TOrvoFrameQualities& Qualities, double Percent)
{
    Keep.assign(Qualities.size(), true);
    std::vector<size_t> scored;
    for (size_t i = 0; i < Qualities.size(); ++i)
    {
        if (!std::isnan(Qualities[i].Score))
            scored.push_back(i);
    }
    if (scored.empty())
        return;
    std::stable_sort(scored.begin(), scored.end(),
                     [&](size_t a, size_t b) { return Qualities[a].Score > Qualities[b].Score; });
    Percent = std::isnan(Percent) ? 0.0 : std::clamp(Percent, 0.0, 100.0);
    const double s = double(scored.size());
    // Rounds up, so 50 % of 5 frames keeps 3, and at least one scored frame remains even at 0 %.
    // The small subtraction stops a floating-point excess over a whole number from keeping one
    // frame too many.
    const double k = std::clamp(std::ceil(s * Percent / 100 - 1e-9), 1.0, s);
    for (size_t i = size_t(k); i < scored.size(); ++i)
        Keep[scored[i]] = false;
}

// Returns -1 when no frame has a score; among equal scores the earliest frame wins.
int32_t BestFrameIndex(const TOrvoFrameQualities& Qualities)
{
    int32_t best = -1;
    for (size_t i = 0; i < Qualities.size(); ++i)
    {
        const double s = Qualities[i].Score;
        if (!std::isnan(s) && (best < 0 || s > Qualities[size_t(best)].Score))
            best = static_cast<int32_t>(i);
    }
    return best;
}

} // namespace suite
