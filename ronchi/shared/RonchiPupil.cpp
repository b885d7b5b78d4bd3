// Pupil detection on a Ronchigram: band filling by a grey closing, the disc measurement and the
// four refinement stages.

#include "framework/image/shared/OrvoCircleFit.h"
#include "framework/image/shared/OrvoMedian.h"
#include "roddier/shared/RoddierPupilGeometry.h"
#include "ronchi/shared/RonchiGeometry.h"
#include "ronchi/shared/RonchiParallel.h"
#include "ronchi/shared/RonchiPreprocess.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ronchi
{

namespace
{

// Relies on the default rounding mode, in which 2.5 gives 2 and 3.5 gives 4.
int32_t RoundHalfEven(double v)
{
    return int32_t(std::nearbyint(v));
}

// The value at index (n - 1) div 2 of the sorted values.
double LowerMedian(std::vector<double> values)
{
    std::vector<double> scratch;
    return framework::SelectLowerMedian(values.data(), values.data() + values.size(), 0.0, scratch);
}

double MedianOf(const std::vector<double>& values)
{
    return MedianOfRange(values, 0, int32_t(values.size()));
}

double Distance(const TRonchiCircle& a, const TRonchiCircle& b)
{
    return std::hypot(a.CenterX - b.CenterX, a.CenterY - b.CenterY);
}

// The position along a ray of the crossing of `level` between samples i - 1 and i.
double CrossingFraction(double before, double after, double level, bool downward)
{
    // 0 means the crossing lies at the first sample, 1 at the second. Going down from 100 to 60
    // through 70 gives 30 / 40 = 0.75. The floor of 1e-12 prevents a division by zero for equal
    // samples.
    return downward ? (before - level) / std::max(before - after, 1e-12)
                    : (level - before) / std::max(after - before, 1e-12);
}

} // namespace

TRonchiFrameOptions DefaultFrameOptions()
{
    return TRonchiFrameOptions{};
}

// Blurs the rows and then the columns, which gives the same weights as a two-dimensional Gaussian
// at far less cost. Each sum is divided by the weights that fell inside the image, so borders do
// not darken. A sigma that is zero, negative or NaN returns a plain copy.
TDoubleImage GaussBlur(const TDoubleImage& image, double sigma)
{
    const int32_t w = image.Width();
    const int32_t h = image.Height();
    if (w < 1 || h < 1 || !(sigma > 0))
        return image.Clone();
    // The kernel ends at three sigmas: sigma 1 gives 7 weights, sigma 4 gives 25. They are not
    // normalised here, because the divisor depends on the position.
    const int32_t r = std::max(1, int32_t(std::ceil(3 * sigma)));
    std::vector<double> k(static_cast<size_t>(2 * r + 1));
    for (int32_t i = -r; i <= r; ++i)
        k[size_t(i + r)] = std::exp(-0.5 * (i / sigma) * (i / sigma));
    TDoubleImage rows(h, w, 0.0);
    for (int32_t y = 0; y < h; ++y)
    {
        const double* in = image[y];
        double* out = rows[y];
        for (int32_t x = 0; x < w; ++x)
        {
            double s = 0, ws = 0;
            for (int32_t i = std::max(-r, -x); i <= std::min(r, w - 1 - x); ++i)
            {
                s += k[size_t(i + r)] * in[x + i];
                ws += k[size_t(i + r)];
            }
            out[x] = s / ws;
        }
    }
    TDoubleImage out(h, w, 0.0);
    std::vector<double> s(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y)
    {
        std::fill(s.begin(), s.end(), 0.0);
        double wsum = 0;
        // Adds whole weighted rows instead of walking down columns, which reads memory in order.
        // The weight sum is the same for the whole output row, so one is enough.
        for (int32_t i = std::max(-r, -y); i <= std::min(r, h - 1 - y); ++i)
        {
            const double kw = k[size_t(i + r)];
            const double* in = rows[y + i];
            for (int32_t x = 0; x < w; ++x)
                s[size_t(x)] += kw * in[x];
            wsum += kw;
        }
        double* o = out[y];
        for (int32_t x = 0; x < w; ++x)
            o[x] = s[size_t(x)] / wsum;
    }
    return out;
}

// Returns false when the position cannot be sampled, and then sets the value to 0 again, whatever
// the call left in it.
bool BilinearSample(const TDoubleImage& image, double x, double y, double& value)
{
    value = 0.0;
    if (roddier::BilinearAt(image, x, y, value))
        return true;
    value = 0.0;
    return false;
}

// The circle is written only on success. The flags must leave out entries that hold no point,
// because callers keep zeros as coordinates for rays without an edge.
bool FitCircleAlgebraic(const std::vector<double>& xs, const std::vector<double>& ys, const std::vector<uint8_t>& flags,
                        TRonchiCircle& circle)
{
    framework::TFittedCircle fit;
    if (!framework::FitCircleAlgebraic(xs, ys, flags, framework::kCircleRuleElimination, fit))
        return false;
    circle = {fit.CenterX, fit.CenterY, fit.Radius};
    return true;
}

namespace
{

// The running maximum (or minimum) of one row into `out`, with the scratch rows reused between
// calls (a large filter runs it for every row and half-width).
struct TSlidingScratch
{
    std::vector<double> Ext, Fwd, Bwd;
};

// Finds each window's extreme in a fixed number of steps per sample, whatever the radius. The
// extended row is cut into blocks as long as the window, so a window touches at most two: `bwd`
// covers its part up to the end of the first block and `fwd` the part from the start of the
// second. For the row 3 1 4 with radius 1 the maxima are 3 4 4.
template <bool TakeMaximum>
void SlidingInto(const double* row, int32_t n, int32_t radius, double* out, TSlidingScratch& s)
{
    auto pick = [](double a, double b) { return TakeMaximum ? std::max(a, b) : std::min(a, b); };
    const int32_t block = 2 * radius + 1;
    const int32_t m = n + 2 * radius;
    s.Ext.resize(size_t(m));
    s.Fwd.resize(size_t(m));
    s.Bwd.resize(size_t(m));
    double* ext = s.Ext.data();
    double* fwd = s.Fwd.data();
    double* bwd = s.Bwd.data();
    // Repeats the end samples `radius` times on both sides, so the window of output i is ext[i] ..
    // ext[i + 2 radius]. `n` must be at least 1, or the clamp has no valid range.
    for (int32_t j = 0; j < m; ++j)
        ext[j] = row[std::clamp(j - radius, 0, n - 1)];
    for (int32_t j = 0; j < m; ++j)
        fwd[j] = j % block == 0 ? ext[j] : pick(fwd[j - 1], ext[j]);
    // The last block may be cut short, so the scan also has to restart at the final sample.
    for (int32_t j = m - 1; j >= 0; --j)
        bwd[j] = (j % block == block - 1 || j == m - 1) ? ext[j] : pick(bwd[j + 1], ext[j]);
    for (int32_t i = 0; i < n; ++i)
        out[i] = pick(bwd[i], fwd[i + 2 * radius]);
}

// Radius 0 is a regular case here: the top and bottom rows of a disc have half-width 0 and need
// the row unchanged.
void Sliding(const double* row, int32_t n, int32_t radius, bool takeMaximum, double* out, TSlidingScratch& s)
{
    if (radius <= 0)
        std::copy(row, row + n, out);
    else if (takeMaximum)
        SlidingInto<true>(row, n, radius, out, s);
    else
        SlidingInto<false>(row, n, radius, out, s);
}

// Rows of the output of DiscMaxMinFilter per parallel index.
constexpr int32_t kFilterRows = 16;

// Output row y of the disc filter: the maximum (minimum) over the rows y - radius .. y + radius
// (clamped) of the row-filtered image of each row's half-width.
void CombineFilteredRows(const std::vector<TDoubleImage>& filtered, const std::vector<int32_t>& half, int32_t radius,
                         int32_t y, bool takeMaximum, double* o)
{
    // half[0] belongs to the top row of the disc, and its filtered image always exists, so the
    // size can be taken from it.
    const int32_t h = filtered[size_t(half[0])].Height();
    const int32_t w = filtered[size_t(half[0])].Width();
    const double* first = filtered[size_t(half[0])][std::clamp(y - radius, 0, h - 1)];
    std::copy(first, first + w, o);
    // The output already holds the row at -radius, so the loop starts one further down.
    for (int32_t dy = -radius + 1; dy <= radius; ++dy)
    {
        const double* in = filtered[size_t(half[size_t(dy + radius)])][std::clamp(y + dy, 0, h - 1)];
        if (takeMaximum)
            for (int32_t x = 0; x < w; ++x)
                o[x] = std::max(o[x], in[x]);
        else
            for (int32_t x = 0; x < w; ++x)
                o[x] = std::min(o[x], in[x]);
    }
}

} // namespace

TLine SlidingMaxMin(const TLine& row, int32_t radius, bool takeMaximum)
{
    const int32_t n = int32_t(row.size());
    if (n == 0 || radius <= 0)
        return row;
    TLine out(row.size());
    TSlidingScratch scratch;
    Sliding(row.data(), n, radius, takeMaximum, out.data(), scratch);
    return out;
}

// Treats the disc as a stack of horizontal runs: each row is filtered once per distinct run
// length, then the runs are combined vertically. Radius 3 has half-widths 0 2 2 3 2 2 0, so three
// filtered images serve seven rows. Outside the image the nearest edge sample counts.
TDoubleImage DiscMaxMinFilter(const TDoubleImage& image, int32_t radius, bool takeMaximum)
{
    const int32_t w = image.Width();
    const int32_t h = image.Height();
    if (w < 1 || h < 1 || radius <= 0)
        return image.Clone();
    std::vector<int32_t> half(static_cast<size_t>(2 * radius + 1));
    // The small addition keeps a root that comes out a hair below a whole number from being
    // floored to one less.
    for (int32_t dy = -radius; dy <= radius; ++dy)
        half[size_t(dy + radius)] = int32_t(std::floor(std::sqrt(double(radius * radius - dy * dy)) + 1e-9));
    // One row-filtered image per distinct half-width; each row is filtered on its own, so the
    // images and the output rows may be made on several threads.
    std::vector<TDoubleImage> filtered(static_cast<size_t>(radius + 1));
    std::vector<int32_t> widths;
    // An empty entry marks a half-width not met before. All images are allocated here, before the
    // threads start, so that each parallel index only fills its own image.
    for (int32_t hw : half)
        if (filtered[size_t(hw)].Empty())
        {
            filtered[size_t(hw)] = TDoubleImage(h, w, 0.0);
            widths.push_back(hw);
        }
    RonchiParallelFor(int32_t(widths.size()),
                      [&](int32_t k, void*)
                      {
                          const int32_t hw = widths[size_t(k)];
                          TDoubleImage& f = filtered[size_t(hw)];
                          TSlidingScratch scratch;
                          for (int32_t y = 0; y < h; ++y)
                              Sliding(image[y], w, hw, takeMaximum, f[y], scratch);
                      });
    TDoubleImage out(h, w, 0.0);
    // Reads every filtered image, so it may start only after the first loop has returned. With 100
    // rows there are 7 blocks, the last one covering rows 96 to 99.
    RonchiParallelFor((h + kFilterRows - 1) / kFilterRows,
                      [&](int32_t b, void*)
                      {
                          for (int32_t y = b * kFilterRows; y < std::min(h, (b + 1) * kFilterRows); ++y)
                              CombineFilteredRows(filtered, half, radius, y, takeMaximum, out[y]);
                      });
    return out;
}

// The maximum fills dark gaps narrower than the disc, and the minimum then moves the outer edges
// back. In the opposite order narrow bright bands would vanish instead.
TDoubleImage DiscClosing(const TDoubleImage& image, int32_t radius)
{
    return DiscMaxMinFilter(DiscMaxMinFilter(image, radius, true), radius, false);
}

// The range may reach past either end and is cut to the existing values: start 10 and count 16 in
// a list of 20 use ten values. An empty range gives 0. The end is computed in 64 bits so that
// start + count cannot overflow.
double MedianOfRange(const std::vector<double>& values, int32_t start, int32_t count)
{
    const int32_t n = int32_t(values.size());
    const int32_t a = std::clamp(start, 0, n);
    const int32_t b = std::clamp(int64_t(start) + count, int64_t(a), int64_t(n));
    if (b <= a)
        return 0.0;
    // The 50th percentile's rank: for an even count the middle one that rounds to even.
    std::vector<double> part(values.begin() + a, values.begin() + b), scratch;
    return framework::SelectPercentile(part.data(), part.data() + part.size(), 50, 0.0, scratch);
}

// Closes the dark bands so that the pupil becomes one bright disc. The pupil's size is estimated
// from the bright pixels, taken as half its area, and the closing runs on a binned copy to limit
// its cost. With 62832 bright pixels the diameter is 400, the closing radius 120, the bin size 2
// and the radius in bins 60. The caller gets the radius in full-size pixels.
TDoubleImage FillPupilBands(const TDoubleImage& image, int32_t& closingRadius)
{
    const int32_t w = image.Width();
    const int32_t h = image.Height();
    const double p5 = RonchiPercentile(image, 5);
    const double p995 = RonchiPercentile(image, 99.5);
    const double limit = p5 + 0.25 * (p995 - p5);
    int64_t bright = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            bright += image[y][x] > limit ? 1 : 0;
    // Single precision, as the band cover of about half the pupil is only an estimate anyway.
    const float diameter =
        std::min(2.0f * std::sqrt(2.0f * float(bright) / std::numbers::pi_v<float>), float(std::min(w, h)));
    closingRadius = std::max(2, RoundHalfEven(0.3 * double(diameter)));
    // Aims at about 250 bins across the pupil, so the closing costs about the same for large and
    // small images.
    const int32_t f = std::max(1, RoundHalfEven(double(diameter) / 250));
    const int32_t bw = std::max(1, w / f);
    const int32_t bh = std::max(1, h / f);
    TDoubleImage binned(bh, bw, 0.0);
    for (int32_t by = 0; by < bh; ++by)
        for (int32_t bx = 0; bx < bw; ++bx)
        {
            double s = 0;
            int32_t n = 0;
            for (int32_t y = by * f; y < std::min(h, (by + 1) * f); ++y)
                for (int32_t x = bx * f; x < std::min(w, (bx + 1) * f); ++x)
                {
                    s += image[y][x];
                    ++n;
                }
            binned[by][bx] = n > 0 ? s / n : p5;
        }
    // Bins of one pixel average nothing, so a light blur damps the noise that the maximum filter
    // would otherwise spread.
    if (f == 1)
        binned = GaussBlur(binned, 1.0);
    const int32_t g = std::max(2, RoundHalfEven(double(closingRadius) / f));
    // The maximum can push a pupil at the image edge g cells outwards. The padding has room for
    // that plus two cells of background, from which the minimum can bring the edge back.
    const int32_t pad = g + 2;
    TDoubleImage padded(bh + 2 * pad, bw + 2 * pad, p5);
    for (int32_t y = 0; y < bh; ++y)
        std::copy(binned[y], binned[y] + bw, padded[y + pad] + pad);
    const TDoubleImage closed = DiscClosing(padded, g);
    TDoubleImage out(h, w, p5);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            // Maps pixel centres to bin centres: with bins of 2, pixels 0 and 1 lie at -0.25 and
            // 0.25 around bin 0, before the padding offset. Without the half-pixel terms the disc
            // would shift. Positions that cannot be sampled keep the background p5.
            double v = 0;
            if (BilinearSample(closed, (x + 0.5) / f - 0.5 + pad, (y + 0.5) / f - 0.5 + pad, v))
                out[y][x] = v;
        }
    return out;
}

// Looks for the outer edge along 720 rays between 0.5 and 1.5 radii and fits a circle through the
// crossings, dropping outliers. On an early return the circle is unchanged and both measures are
// 0.
void RefinePupilRadial(const TDoubleImage& image, TRonchiCircle& circle, double background, double plateau,
                       double& edgeScatter, double& rimFraction)
{
    edgeScatter = 0;
    rimFraction = 0;
    constexpr int32_t kRays = 720;
    const double r = circle.Radius;
    // Number of quarter-pixel samples in 12 % of the radius: 96 for a radius of 200.
    const int32_t back = RoundHalfEven(0.12 * r / 0.25);
    std::vector<double> ex(kRays), ey(kRays);
    std::vector<uint8_t> has(kRays, 0);
    int32_t edges = 0;
    TLine s;
    for (int32_t k = 0; k < kRays; ++k)
    {
        const double t = 2 * std::numbers::pi * k / kRays;
        const double c = std::cos(t), sn = std::sin(t);
        s.clear();
        for (int32_t i = 0; 0.5 * r + 0.25 * i <= 1.5 * r; ++i)
        {
            const double rho = 0.5 * r + 0.25 * i;
            double v = 0;
            if (!BilinearSample(image, circle.CenterX + rho * c, circle.CenterY + rho * sn, v))
                break;
            s.push_back(v);
        }
        int32_t e = -1;
        // The outermost sample that still reaches 15 % of the plateau height marks the rough end
        // of the disc; the half-level crossing is refined from it.
        for (int32_t i = 0; i < int32_t(s.size()); ++i)
            if (s[size_t(i)] - background >= 0.15 * (plateau - background))
                e = i;
        if (e < 1)
            continue;
        // The brightest sample just inside that end serves as the ray's own plateau, so a dim part
        // of the rim is measured at its own half height. Background 100 and local maximum 900 give
        // a level of 500.
        double q = background;
        for (int32_t i = std::max(0, e - back); i <= e; ++i)
            q = std::max(q, s[size_t(i)]);
        const double level = background + 0.5 * (q - background);
        int32_t found = -1;
        // Later hits overwrite earlier ones, so the outermost falling crossing counts and not that
        // of a dark band further in.
        for (int32_t i = 1; i < int32_t(s.size()); ++i)
            if (s[size_t(i - 1)] >= level && level > s[size_t(i)])
                found = i;
        if (found < 0)
            continue;
        const double rho =
            0.5 * r + 0.25 * (found - 1 + CrossingFraction(s[size_t(found - 1)], s[size_t(found)], level, true));
        ex[size_t(k)] = circle.CenterX + rho * c;
        ey[size_t(k)] = circle.CenterY + rho * sn;
        has[size_t(k)] = 1;
        ++edges;
    }
    if (edges < 32)
        return;
    std::vector<uint8_t> flags = has;
    TRonchiCircle fit;
    double sigma = 0;
    int32_t flagged = edges;
    // Each round tests all found edges again, so a point dropped by a poor early fit can return.
    for (int32_t round = 0; round < 8; ++round)
    {
        if (!FitCircleAlgebraic(ex, ey, flags, fit))
            return;
        std::vector<double> res(kRays, 0.0), absFlagged;
        for (int32_t k = 0; k < kRays; ++k)
            if (has[size_t(k)])
            {
                res[size_t(k)] = std::hypot(ex[size_t(k)] - fit.CenterX, ey[size_t(k)] - fit.CenterY) - fit.Radius;
                if (flags[size_t(k)])
                    absFlagged.push_back(std::abs(res[size_t(k)]));
            }
        // The floor of 0.3 pixel stops a very good fit from rejecting nearly all of its own
        // points.
        sigma = std::max(0.3, 1.4826 * LowerMedian(absFlagged));
        flagged = 0;
        for (int32_t k = 0; k < kRays; ++k)
        {
            // The limits are uneven: points inside the circle are dropped beyond 2 sigmas, points
            // outside only beyond 3, so edges pulled inwards lose their influence sooner.
            flags[size_t(k)] = has[size_t(k)] && -2 * sigma < res[size_t(k)] && res[size_t(k)] < 3 * sigma;
            flagged += flags[size_t(k)];
        }
        if (flagged < 32)
            return;
    }
    const int32_t w = image.Width(), h = image.Height();
    // Rejects a degenerate fit whose centre lies more than one image size outside the image.
    if (fit.Radius > 0 && fit.CenterX >= -w && fit.CenterX <= 2.0 * w && fit.CenterY >= -h && fit.CenterY <= 2.0 * h)
    {
        circle = fit;
        edgeScatter = sigma;
        rimFraction = double(flagged) / kRays;
    }
}

// Measures the rim again within a narrow zone of an already good circle, on 1440 rays from r - 12
// to r + 10 in quarter-pixel steps. The result is the number of points kept; 0 means the circle
// was not changed.
int32_t RefinePupilEdgeFine(const TDoubleImage& image, TRonchiCircle& circle, double background, double plateau)
{
    const double r = circle.Radius;
    if (!(r >= 20 && plateau > background))
        return 0;
    constexpr int32_t kRays = 1440;
    constexpr int32_t kSamples = 89;
    std::vector<double> ex, ey;
    double s[kSamples];
    for (int32_t k = 0; k < kRays; ++k)
    {
        const double t = 2 * std::numbers::pi * k / kRays;
        const double c = std::cos(t), sn = std::sin(t);
        bool inside = true;
        // A ray that leaves the image is dropped whole, because the averages below need all of
        // their samples.
        for (int32_t i = 0; i < kSamples && inside; ++i)
        {
            const double rho = r - 12 + 0.25 * i;
            inside = BilinearSample(image, circle.CenterX + rho * c, circle.CenterY + rho * sn, s[i]);
        }
        if (!inside)
            continue;
        // Radii r - 10 .. r - 4 are samples 8 .. 32, r + 4 .. r + 8 are 64 .. 80.
        double in = 0, out = 0;
        for (int32_t i = 8; i <= 32; ++i)
            in += s[i];
        for (int32_t i = 64; i <= 80; ++i)
            out += s[i];
        in /= 25;
        out /= 17;
        // Uses only rays with a bright band at the rim and a clear fall beyond it. With background
        // 100 and plateau 1100 the inside must reach 850 and the fall 600; a dark band at the rim
        // fails and cannot pull the edge inwards.
        if (in - background < 0.75 * (plateau - background) || in - out < 0.6 * (plateau - background))
            continue;
        const double level = (in + out) / 2;
        // Starts where the inner averaging zone ends, at r - 4, and takes the first fall through
        // the half level.
        for (int32_t i = 33; i < kSamples; ++i)
            if (s[i - 1] >= level && level > s[i])
            {
                const double rho = r - 12 + 0.25 * (i - 1 + CrossingFraction(s[i - 1], s[i], level, true));
                ex.push_back(circle.CenterX + rho * c);
                ey.push_back(circle.CenterY + rho * sn);
                break;
            }
    }
    if (ex.size() < 48)
        return 0;
    std::vector<uint8_t> flags(ex.size(), 1);
    TRonchiCircle fit;
    int32_t kept = int32_t(ex.size());
    for (int32_t round = 0; round < 5; ++round)
    {
        if (!FitCircleAlgebraic(ex, ey, flags, fit))
            return 0;
        std::vector<double> res(ex.size(), 0.0), absFlagged;
        for (size_t i = 0; i < ex.size(); ++i)
            if (flags[i])
            {
                res[i] = std::hypot(ex[i] - fit.CenterX, ey[i] - fit.CenterY) - fit.Radius;
                absFlagged.push_back(std::abs(res[i]));
            }
        const double sigma = 1.4826 * LowerMedian(absFlagged);
        kept = 0;
        for (size_t i = 0; i < ex.size(); ++i)
        {
            // Unlike in RefinePupilRadial, a point once dropped stays out; its residual is no
            // longer computed and reads 0, so the old flag must be part of the test.
            flags[i] = flags[i] && std::abs(res[i]) < 3 * std::max(sigma, 0.1);
            kept += flags[i];
        }
        if (kept < 48)
            return 0;
    }
    // This stage may only correct a good start: for a radius of 200, a change of more than 10
    // pixels in radius or centre is refused.
    if (std::abs(fit.Radius - r) <= 0.05 * r && Distance(fit, circle) <= 0.05 * r)
    {
        circle = fit;
        return kept;
    }
    return 0;
}

// Walks each ray from outside towards the centre, so the first rise belongs to the outer rim or to
// something beyond it, not to an inner band. A histogram of the radii then picks the rim and a
// circle is fitted. `margin` widens the distances around the rise, in pixels, for blurred images.
// Use `result` only when the return value is true, since a refused fit is also stored there.
bool FindPupilEdgeInward(const TDoubleImage& image, const TRonchiCircle& start, double dark, double bright,
                         double margin, TRonchiCircle& result, double& edgeScatter, double& rimFraction)
{
    result = start;
    edgeScatter = 0;
    rimFraction = 0;
    const double c = start.Radius;
    if (!(c >= 20 && bright > dark))
        return false;
    const double rise = 0.12 * (bright - dark);
    const int32_t w = image.Width(), h = image.Height();
    constexpr int32_t kRays = 720;
    std::vector<double> radii(kRays, 0.0), ex(kRays, 0.0), ey(kRays, 0.0);
    std::vector<uint8_t> has(kRays, 0);
    TLine s;
    for (int32_t k = 0; k < kRays; ++k)
    {
        const double t = 2 * std::numbers::pi * k / kRays;
        const double dx = std::cos(t), dy = std::sin(t);
        // The ray ends at 1.3 radii or at the image border, whichever comes first. The bounds of
        // 1e-9 avoid dividing by a direction component near 0.
        double edge = 1.3 * c;
        if (dx > 1e-9)
            edge = std::min(edge, (w - 1 - start.CenterX) / dx);
        else if (dx < -1e-9)
            edge = std::min(edge, -start.CenterX / dx);
        if (dy > 1e-9)
            edge = std::min(edge, (h - 1 - start.CenterY) / dy);
        else if (dy < -1e-9)
            edge = std::min(edge, -start.CenterY / dy);
        const double limit = edge - 0.5;
        // A ray needs enough background beyond the expected rim: with a radius of 200 it must
        // reach at least 218 pixels.
        if (limit < 1.06 * c + 6)
            continue;
        s.clear();
        // Sample 0 is the outermost one, so rising indices mean falling radii in all that follows.
        for (int32_t i = 0; limit - 0.25 * i >= 0.7 * c; ++i)
        {
            const double rho = limit - 0.25 * i;
            double v = 0;
            if (!BilinearSample(image, start.CenterX + rho * dx, start.CenterY + rho * dy, v))
                break;
            s.push_back(v);
        }
        const int32_t n = int32_t(s.size());
        if (n < 48)
            continue;
        const double outside = MedianOfRange(s, 0, 16);
        int32_t d = -1;
        for (int32_t i = 0; i < n && d < 0; ++i)
            if (s[size_t(i)] > outside + rise)
                d = i;
        // Makes sure the window for the inside level fits on the ray. With margin 0 it covers
        // samples d + 8 to d + 23, which is 2 to 6 pixels past the rise.
        if (d < 0 || d + 24 >= n || d + RoundHalfEven((6 + margin) * 4) >= n)
            continue;
        const double inside = MedianOfRange(s, d + RoundHalfEven((2 + margin) * 4), 16);
        if (inside - outside < 0.15 * (bright - dark))
            continue;
        const double level = (inside + outside) / 2;
        // Steps back before the rise, since the half level may already be reached before sample d.
        // A ray that is at the level from the first sample on shows no crossing and is skipped.
        const int32_t m = std::max(1, d - RoundHalfEven((3 + margin) * 4));
        int32_t i = m;
        while (i < n && s[size_t(i)] < level)
            ++i;
        if (i >= n || i <= m || !(s[size_t(i - 1)] < level))
            continue;
        const double rho =
            limit - 0.25 * (i - 1) - 0.25 * CrossingFraction(s[size_t(i - 1)], s[size_t(i)], level, false);
        radii[size_t(k)] = rho;
        ex[size_t(k)] = start.CenterX + rho * dx;
        ey[size_t(k)] = start.CenterY + rho * dy;
        has[size_t(k)] = 1;
    }
    std::vector<double> found;
    for (int32_t k = 0; k < kRays; ++k)
        if (has[size_t(k)])
            found.push_back(radii[size_t(k)]);
    if (found.size() < 48)
        return false;
    // The rim is the outermost strong peak of the histogram of edge radii (inner band edges
    // make peaks further in).
    const double typical = MedianOf(found);
    const double lo = *std::min_element(found.begin(), found.end());
    const double hi = *std::max_element(found.begin(), found.end());
    const double bin = 0.01 * typical;
    if (!(bin > 0))
        return false;
    const int32_t bins = int32_t((hi - lo) / bin) + 1;
    // The largest radius belongs in the last bin; the limit in the counting loop guards against
    // rounding beyond it.
    std::vector<int32_t> counts(size_t(bins), 0), smooth(size_t(bins), 0);
    for (double v : found)
        ++counts[size_t(std::min(bins - 1, int32_t((v - lo) / bin)))];
    // Sums over three bins keep a rim that straddles a bin border from being split into two weak
    // peaks.
    for (int32_t b = 0; b < bins; ++b)
        smooth[size_t(b)] =
            counts[size_t(b)] + (b > 0 ? counts[size_t(b - 1)] : 0) + (b + 1 < bins ? counts[size_t(b + 1)] : 0);
    const int32_t peak = *std::max_element(smooth.begin(), smooth.end());
    int32_t chosen = -1;
    // Scans from the outside and stops at the first bin with 40 % of the highest sum and a tenth
    // of all edges. Counts of 10, 60, 40 and 2 give sums 70, 110, 102 and 42: the 42 is below 44,
    // so 102 is chosen.
    for (int32_t b = bins - 1; b >= 0 && chosen < 0; --b)
        if (smooth[size_t(b)] >= 0.4 * peak && smooth[size_t(b)] >= 0.1 * double(found.size()))
            chosen = b;
    if (chosen < 0)
        return false;
    // The scan stops on the outer flank of a peak, so this climbs inwards to its top, from 102 to
    // 110 in that example.
    while (chosen > 0 && smooth[size_t(chosen - 1)] > smooth[size_t(chosen)])
        --chosen;
    const double centre = lo + (chosen + 0.5) * bin;
    std::vector<uint8_t> kept(kRays, 0);
    int32_t nKept = 0;
    // Only edges within 3 % of the typical radius around the peak start the fit; edges of inner
    // bands and of stray light stay out.
    for (int32_t k = 0; k < kRays; ++k)
        if (has[size_t(k)] && std::abs(radii[size_t(k)] - centre) <= 0.03 * typical)
        {
            kept[size_t(k)] = 1;
            ++nKept;
        }
    if (nKept < 48)
        return false;
    TRonchiCircle fit;
    double sigma = 0;
    for (int32_t round = 0; round < 6; ++round)
    {
        if (!FitCircleAlgebraic(ex, ey, kept, fit))
            return false;
        std::vector<double> res(kRays, 0.0), absKept;
        for (int32_t k = 0; k < kRays; ++k)
            if (has[size_t(k)])
            {
                res[size_t(k)] = std::hypot(ex[size_t(k)] - fit.CenterX, ey[size_t(k)] - fit.CenterY) - fit.Radius;
                if (kept[size_t(k)])
                    absKept.push_back(std::abs(res[size_t(k)]));
            }
        sigma = std::max(0.1, 1.4826 * MedianOf(absKept));
        nKept = 0;
        for (int32_t k = 0; k < kRays; ++k)
        {
            // Tests all found edges and not just those near the peak, so rim points left out by an
            // off-centre start can join once the circle has moved.
            kept[size_t(k)] = has[size_t(k)] && std::abs(res[size_t(k)]) < 3 * sigma;
            nKept += kept[size_t(k)];
        }
        if (nKept < 48)
            return false;
    }
    result = fit;
    edgeScatter = sigma;
    rimFraction = double(nKept) / kRays;
    // A fit that moved more than 15 % of the starting radius is taken to have found something
    // else.
    return fit.Radius > 0 && std::abs(fit.Radius - c) <= 0.15 * c && Distance(fit, start) <= 0.15 * c;
}

// Checks the circle against the unfilled image with the inward search, run twice so that the
// second search starts from a better centre. The circle changes only when the search is convincing
// and differs enough.
void RefinePupilAtBlur(const TDoubleImage& raw, TRonchiCircle& circle, double dark, double bright, double blurSigma)
{
    const double s = std::max(blurSigma, 1.0);
    const TDoubleImage blurred = GaussBlur(raw, s);
    TRonchiCircle first, second;
    double scatter = 0, fraction = 0;
    // The margin grows with the blur, because a softer edge needs more distance to reach its
    // levels: 0 pixels at sigma 1 and 6 at sigma 4.
    if (!FindPupilEdgeInward(blurred, circle, dark, bright, 2 * (s - 1), first, scatter, fraction))
        return;
    if (!FindPupilEdgeInward(blurred, first, dark, bright, 2 * (s - 1), second, scatter, fraction))
        return;
    // Scatter and fraction come from the second search. At least 144 of the 720 rays must support
    // the rim.
    if (fraction < 0.2 || scatter > 0.015 * second.Radius ||
        std::abs(second.Radius - circle.Radius) > 0.15 * circle.Radius)
        return;
    // Small differences leave the earlier, finer result in place. For a radius of 400 that means
    // up to 4 pixels without extra blur, but only 1 pixel on a noisy image that needed it.
    const double tolerance = s > 1 ? 0.0025 : 0.01;
    if (std::abs(second.Radius - circle.Radius) <= tolerance * circle.Radius &&
        Distance(second, circle) <= tolerance * circle.Radius)
        return;
    circle = second;
}

// Goes from coarse to fine: the band-filled image gives a first disc, two radial passes improve
// it, and the last two stages return to unfilled data. When it returns false the frame has not
// been written.
bool DetectRonchiPupil(const TDoubleImage& image, const TRonchiFrameOptions& options, TRonchiFrame& frame,
                       std::string& error)
{
    error.clear();
    constexpr const char* kNoContrast = "The image has no contrast.";
    double p5 = RonchiPercentile(image, 5);
    double p995 = RonchiPercentile(image, 99.5);
    // Written as a negated comparison so that NaN levels count as no contrast too. An empty image
    // ends here as well, with both levels 0.
    if (!(p5 < p995))
    {
        error = kNoContrast;
        return false;
    }
    const double noise = PixelNoise(image);
    double sigma = 1.0;
    TDoubleImage blurred;
    if (noise > 0.02 * (p995 - p5))
    {
        // The blur grows with the noise: 5 % of the spread gives sigma 1.41, anything above about
        // 14 % stays at 4.
        sigma = std::clamp(noise / (0.03544907701811032 * (p995 - p5)), 1.0, 4.0);
        blurred = GaussBlur(image, sigma);
        // Blurring narrows the spread, and the last stage compares these levels with a blurred
        // image, so they are measured again.
        p5 = RonchiPercentile(blurred, 5);
        p995 = RonchiPercentile(blurred, 99.5);
        if (!(p5 < p995))
        {
            error = kNoContrast;
            return false;
        }
    }
    const TDoubleImage& working = blurred.Empty() ? image : blurred;
    int32_t closing = 0;
    // Takes the unblurred image, because the filling does its own averaging by bins or by a light
    // blur.
    const TDoubleImage filled = FillPupilBands(image, closing);
    roddier::TDiscMeasurement disc;
    if (!roddier::MeasureDisc(filled, disc, options.Obstruction))
    {
        error = "Pupil not found: " + disc.Error;
        return false;
    }
    TRonchiCircle circle{disc.CenterX, disc.CenterY, disc.Radius};
    frame.EdgeScatter = disc.EdgeRms;
    // The second pass casts its rays from the improved centre, which makes them meet the rim more
    // squarely.
    for (int32_t pass = 0; pass < 2; ++pass)
        RefinePupilRadial(filled, circle, disc.Background, disc.Plateau, frame.EdgeScatter, frame.RimFraction);
    // The filled image is interpolated from bins, so the fine stage needs the real pixels. Its
    // result can be ignored, as a failure leaves the circle as it was.
    RefinePupilEdgeFine(working, circle, disc.Background, disc.Plateau);
    RefinePupilAtBlur(image, circle, p5, p995, sigma);
    frame.CenterX = circle.CenterX;
    frame.CenterY = circle.CenterY;
    frame.Radius = circle.Radius;
    return true;
}

} // namespace ronchi
