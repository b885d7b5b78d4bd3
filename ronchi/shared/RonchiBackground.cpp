/*
 * Estimates a smooth background and the column and row offsets of an image, and subtracts each
 * when it stands out against the contrast of the grating bands. RemoveRonchiBackground measures
 * that contrast first, splits each row into columns inside and outside 1.15 pupil radii, and fits
 * a polynomial of degree 1 to 3 to medians of tiles outside. SubtractBackground then measures
 * column offsets against this model, row offsets against the model plus the columns, and writes
 * the result; TRonchiBackgroundInfo carries the figures and decisions from step to step.
 * FlattenBackground reuses the tile, quantile and polynomial helpers over the whole frame. The
 * parallel parts write to separate slots that are read afterwards in a fixed order.
 */
#include "ronchi/shared/RonchiBackground.h"

#include "framework/image/shared/OrvoLinear.h"
#include "framework/image/shared/OrvoMedian.h"
#include "platform/classlib/Format.h"
#include "ronchi/shared/RonchiParallel.h"
#include "ronchi/shared/RonchiPreprocess.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace ronchi
{

namespace
{

// Ascending with NaN last: a total order, so samples that hold NaN keep the sort defined.
// A function object, so that the sorts and selections inline it.
struct TNaNLastLess
{
    // With a plain a < b, a NaN would compare as equal to every number, which breaks the strict
    // weak ordering std::sort requires. Here 3 comes before NaN, NaN does not come before 3, and
    // two NaN are equivalent.
    bool operator()(double a, double b) const { return a < b || (std::isnan(b) && !std::isnan(a)); }
};
constexpr TNaNLastLess NaNLastLess{};

int32_t RoundHalfEven(double v)
{
    return int32_t(std::nearbyint(v));
}

// Both ends are inclusive, so a tile is X1 - X0 + 1 columns wide.
struct TTile
{
    int32_t X0, X1, Y0, Y1; // first and last column and row
};

// Neighbouring tiles share the same integer quotient as their border, so they cover the image
// without gap or overlap even when the size does not divide evenly. For w = 100 and nx = 3 the
// columns are 0..32, 33..65 and 66..99. The products are formed in int32_t, so w * nx and h * ny
// must fit it.
TTile TileBounds(int32_t w, int32_t h, int32_t nx, int32_t ny, int32_t a, int32_t b)
{
    return {w * b / nx, w * (b + 1) / nx - 1, h * a / ny, h * (a + 1) / ny - 1};
}

// The value VecQuantile gives at q without sorting the whole vector: the element of that rank
// by selection (the columns, rows and tiles of a large frame each need one). NaN ranks last, as
// in VecQuantile; it is set aside first so that the selection compares plain numbers.
double Quantile(TVec& values, double q)
{
    const int32_t n = int32_t(values.size());
    if (n < 1)
        return 0.0;
    // The result is an element of the vector, not an interpolation: four values at q = 0.5 give
    // rank 1.5, rounded to 2, which is the third smallest.
    const int32_t index = std::clamp(RoundHalfEven(q * (n - 1)), 0, n - 1);
    // The partition reorders the caller's vector, so a vector passed here must not be paired by
    // index with another one afterwards.
    const auto numbers = std::partition(values.begin(), values.end(), [](double v) { return !std::isnan(v); });
    // The rank counts the NaN as well. With five values of which three are NaN, the median has
    // rank 2 while the numbers fill ranks 0 and 1, so the result is NaN.
    if (values.begin() + index >= numbers)
        return std::numeric_limits<double>::quiet_NaN();
    std::vector<double> scratch;
    return framework::SelectRank(values.data(), values.data() + (numbers - values.begin()), size_t(index), scratch);
}

} // namespace

// Sorts the first n elements in place and leaves them sorted. RemoveRonchiBackground depends on
// that to read a second quantile from the same vector; callers that still need the old order pass
// a copy. An empty range gives 0.
double VecQuantile(TVec& values, int32_t n, double q)
{
    n = std::min(n, int32_t(values.size()));
    if (n < 1)
        return 0.0;
    std::sort(values.begin(), values.begin() + n, NaNLastLess);
    const int32_t index = std::clamp(RoundHalfEven(q * (n - 1)), 0, n - 1);
    return values[size_t(index)];
}

// Gives 1, 3, 6 and 10 terms for degrees 0 to 3. The term arrays in PolyEval and PolyFitLsq hold
// ten elements, so degree 3 is the highest they can take.
int32_t PolyTermCount(int32_t degree)
{
    return (degree + 1) * (degree + 2) / 2;
}

// Terms are ordered by total degree and, within one degree, by falling power of x: 1, x, y, x^2,
// xy, y^2 and so on. For degree 2 at x = 2, y = 3 this gives 1, 2, 3, 4, 6, 9. Fitted coefficients
// are stored in this order and TRowModel repeats it, so the two must change together.
void PolyTerms(int32_t degree, double x, double y, double* terms)
{
    degree = std::clamp(degree, 0, 3);
    const double xp[4] = {1, x, x * x, x * x * x};
    const double yp[4] = {1, y, y * y, y * y * y};
    int32_t t = 0;
    for (int32_t i = 0; i <= degree; ++i)
        for (int32_t k = 0; k <= i; ++k)
            terms[t++] = xp[i - k] * yp[k];
}

// A coefficient vector shorter than the degree needs is read as if the missing terms were zero; an
// empty one evaluates to 0.
double PolyEval(const TVec& coefs, int32_t degree, double x, double y)
{
    double terms[10];
    PolyTerms(degree, x, y, terms);
    double v = 0.0;
    for (int32_t t = 0; t < PolyTermCount(degree) && size_t(t) < coefs.size(); ++t)
        v += coefs[size_t(t)] * terms[t];
    return v;
}

// Linear least squares through the normal equations: a collects the products of the terms with
// each other and b their products with the values. On failure coefs is left empty, because it is
// cleared at the start and filled after a successful solve.
bool PolyFitLsq(const TVec& xs, const TVec& ys, const TVec& vs, const std::vector<bool>& flags, int32_t degree,
                TVec& coefs)
{
    coefs.clear();
    const int32_t m = PolyTermCount(degree);
    double a[10][10] = {};
    double b[10] = {};
    double t[10];
    int32_t used = 0;
    for (size_t s = 0; s < vs.size(); ++s)
    {
        // A sample without a flag is left out, just like one whose flag is false.
        if (s >= flags.size() || !flags[s])
            continue;
        ++used;
        PolyTerms(degree, xs[s], ys[s], t);
        for (int32_t k = 0; k < m; ++k)
        {
            for (int32_t l = 0; l < m; ++l)
                a[k][l] += t[k] * t[l];
            b[k] += t[k] * vs[s];
        }
    }
    // At least two samples more than unknowns are required: 5 for degree 1, 8 for degree 2 and 12
    // for degree 3.
    if (used < m + 2)
        return false;
    // The first term is the constant 1, so a[0][0] is the number of samples used and the floor
    // grows with it: 40 samples give 4e-11.
    const double floor = 1e-12 * std::max(1.0, std::abs(a[0][0]));
    TVec solved(size_t(m), 0.0);
    if (!framework::SolveLinearSystem<double>(a, b, m, floor, solved))
        return false;
    coefs = std::move(solved);
    return true;
}

// Iterated clipping: each round fits the kept samples, derives sigma from their residuals and then
// judges all samples again, so one that was dropped can return when the fit moves. The limits
// below and above the model are separate, which lets FlattenBackground reject bright samples
// sooner than dark ones. A false result means that some round had too few samples or no solution.
bool PolyFitRobust(const TVec& xs, const TVec& ys, const TVec& vs, int32_t degree, double low, double high, TVec& coefs,
                   double& sigma)
{
    std::vector<bool> flags(vs.size(), true);
    sigma = 0.0;
    for (int32_t round = 0; round < 10; ++round)
    {
        if (!PolyFitLsq(xs, ys, vs, flags, degree, coefs))
            return false;
        TVec residuals;
        for (size_t s = 0; s < vs.size(); ++s)
            if (flags[s])
                residuals.push_back(std::abs(vs[s] - PolyEval(coefs, degree, xs[s], ys[s])));
        // 1.4826 times the median absolute residual estimates the standard deviation of Gaussian
        // noise while ignoring a minority of outliers. The lower limit matters for an exact fit:
        // with sigma 0 the strict comparisons below would drop even samples with residual 0.
        sigma = std::max(1e-9, 1.4826 * VecQuantile(residuals, int32_t(residuals.size()), 0.5));
        bool changed = false;
        for (size_t s = 0; s < vs.size(); ++s)
        {
            const double r = vs[s] - PolyEval(coefs, degree, xs[s], ys[s]);
            const bool keep = -low * sigma < r && r < high * sigma;
            if (keep != flags[s])
                changed = true;
            flags[s] = keep;
        }
        // An unchanged selection would give the same fit again, so the iteration has converged.
        if (!changed)
            break;
    }
    return true;
}

// Differences of horizontal neighbours cancel most of a smooth structure and leave noise. A
// difference of two independent pixels scatters sqrt(2) times as much as one pixel, hence the
// division: a median difference of 2 gives 1.4826 * 2 / 1.4142, about 2.10. Images under 3 pixels
// a side, or with fewer than 16 differences, give 0.
double PixelNoise(const TDoubleImage& image)
{
    const int32_t w = image.Width();
    const int32_t h = image.Height();
    if (w < 3 || h < 3)
        return 0.0;
    // The step thins out the pairs in both directions, but the two pixels of a pair stay adjacent.
    const int32_t step = RonchiSampleStep(w, h);
    TVec d;
    for (int32_t r = 0; r < h; r += step)
        for (int32_t c = 0; c < w - 1; c += step)
            d.push_back(std::abs(image[r][c + 1] - image[r][c]));
    if (d.size() < 16)
        return 0.0;
    return 1.4826 * VecQuantile(d, int32_t(d.size()), 0.5) / std::sqrt(2.0);
}

namespace
{

// A copy of the image, in the storage the target already has when its size fits (no fresh pages
// for a large frame).
void CopyInto(const TDoubleImage& image, TDoubleImage& target)
{
    // When the target already shares its pixels with the image, neither branch runs, since there
    // is nothing to copy.
    if (target.Width() == image.Width() && target.Height() == image.Height() && target.Data() != image.Data())
        std::copy(image.Data(), image.Data() + image.Size(), target.Data());
    else if (target.Data() != image.Data())
        target = image.Clone();
}

// The columns In0..In1 of one row that lie within the outside radius (In0 > In1 when none): the
// rest of the row is outside. Found from the square root and settled by the pixel test itself,
// so that every pixel falls on the same side as (x - cx)^2 + (y - cy)^2 > limit^2 puts it.
struct TInsideSpan
{
    int32_t In0, In1;
};

// Gives one span per image row. With centre (50, 50) and limit2 = 100, row 56 has dy2 = 36 and
// half = 8, so its span is 42..58; both end pixels sit exactly on the limit and count as inside.
std::vector<TInsideSpan> InsideSpans(int32_t w, int32_t h, double cx, double cy, double limit2)
{
    std::vector<TInsideSpan> spans(static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y)
    {
        const double dy2 = (y - cy) * (y - cy);
        auto inside = [&](int32_t x) { return !((x - cx) * (x - cx) + dy2 > limit2); };
        const double half = limit2 - dy2 >= 0 ? std::sqrt(limit2 - dy2) : -1.0;
        // The centre is limited to -1..w before rounding, so a pupil centre far off the frame
        // cannot overflow the conversion to int32_t.
        int32_t c = std::clamp(int32_t(std::lround(std::clamp(cx, -1.0, double(w)))), 0, w - 1);
        // The column nearest the centre is the first to be inside; when it is not, none is.
        if (!inside(c))
        {
            // An empty span makes the whole row outside: in ForOutside the left loop then ends at
            // column -1 and the right one starts at 0.
            spans[size_t(y)] = {0, -1};
            continue;
        }
        // The square root can land a pixel off through rounding, so the loops first extend the
        // span while the next pixel is inside, then shrink it while the end pixel is not. The end
        // stays at or left of c, which is known to be inside.
        int32_t lo = int32_t(std::clamp(std::ceil(cx - half), 0.0, double(c)));
        while (lo > 0 && inside(lo - 1))
            --lo;
        while (lo < c && !inside(lo))
            ++lo;
        int32_t hi = int32_t(std::clamp(std::floor(cx + half), double(c), double(w - 1)));
        while (hi < w - 1 && inside(hi + 1))
            ++hi;
        while (hi > c && !inside(hi))
            --hi;
        spans[size_t(y)] = {lo, hi};
    }
    return spans;
}

// Calls f(x) for the outside columns of x0..x1 in one row, in ascending order.
template <typename F> void ForOutside(const TInsideSpan& span, int32_t x0, int32_t x1, F&& f)
{
    const int32_t a = std::min(x1, span.In0 - 1);
    for (int32_t x = x0; x <= a; ++x)
        f(x);
    for (int32_t x = std::max(x0, span.In1 + 1); x <= x1; ++x)
        f(x);
}

int32_t OutsideCount(const TInsideSpan& span, int32_t x0, int32_t x1)
{
    const int32_t left = std::max(0, std::min(x1, span.In0 - 1) - x0 + 1);
    const int32_t right = std::max(0, x1 - std::max(x0, span.In1 + 1) + 1);
    return left + right;
}

// PolyEval along one row for a degree fixed at compile time: the powers of y once per row, every
// term and sum in PolyEval's own order, so the values are the same to the last bit.
template <int32_t Degree> class TRowModel
{
public:
    // Missing coefficients become zero, as in PolyEval. The radius is a divisor and must not be 0;
    // RemoveRonchiBackground has rejected radii under 16 before it gets here.
    TRowModel(const TVec& coefs, double cx, double cy, double radius) : cx_(cx), cy_(cy), radius_(radius)
    {
        for (size_t t = 0; t < std::size(coefs_); ++t)
            coefs_[t] = t < coefs.size() ? coefs[t] : 0.0;
    }
    // Must be called before the pixels of each row are evaluated, because the powers of y are kept
    // as state. For that reason every parallel block works on its own copy of the model.
    void SetRow(int32_t y)
    {
        const double v = (y - cy_) / radius_;
        yp_[0] = 1;
        yp_[1] = v;
        yp_[2] = v * v;
        yp_[3] = v * v * v;
    }
    double operator()(int32_t x) const
    {
        // The same pupil coordinates as the tile samples of the fit: distance from the centre in
        // units of the radius.
        const double u = (x - cx_) / radius_;
        const double xp[4] = {1, u, u * u, u * u * u};
        double v = 0.0;
        int32_t t = 0;
        for (int32_t i = 0; i <= Degree; ++i)
            for (int32_t k = 0; k <= i; ++k, ++t)
                v += coefs_[t] * (xp[i - k] * yp_[k]);
        return v;
    }

private:
    double coefs_[(Degree + 1) * (Degree + 2) / 2];
    double cx_, cy_, radius_;
    double yp_[4] = {1, 0, 0, 0};
};

// Calls f(model) with the row model of the fitted degree.
template <typename F> void WithRowModel(int32_t degree, const TVec& coefs, double cx, double cy, double radius, F&& f)
{
    // Each case instantiates f for another model type, so f must accept any of them, such as a
    // generic lambda. The default branch takes degree 3.
    switch (degree)
    {
    case 1:
        f(TRowModel<1>(coefs, cx, cy, radius));
        break;
    case 2:
        f(TRowModel<2>(coefs, cx, cy, radius));
        break;
    default:
        f(TRowModel<3>(coefs, cx, cy, radius));
        break;
    }
}

// The column and row offsets of the residuals outside the pupil, then the corrected image when
// the gradient or the stripes are removed (False, `corrected` untouched, otherwise). The model
// is evaluated row by row where it is needed: at the outside pixels for the residuals, and
// everywhere only in the final pass when it is subtracted.
template <typename TModel>
bool SubtractBackground(const TDoubleImage& image, const std::vector<TInsideSpan>& spans, const TModel& rowModel,
                        double pedestal, TDoubleImage& corrected, TRonchiBackgroundInfo& info)
{
    const int32_t w = image.Width();
    const int32_t h = image.Height();
    // Column offsets of the residuals outside the pupil. The residuals of a block of columns are
    // gathered in one row-major sweep (a column-by-column walk of a large frame misses the cache
    // on every pixel); the blocks run in parallel, each writing only its own columns, and the
    // sums below run in column order, so the figures do not depend on the threads.
    constexpr int32_t kBlock = 64;
    TVec colOffset(size_t(w), 0.0);
    TVec colScatter(size_t(w), 0.0);
    std::vector<int32_t> colCount(size_t(w), 0);
    RonchiParallelFor((w + kBlock - 1) / kBlock,
                      [&](int32_t index, void*)
                      {
                          const int32_t x0 = index * kBlock;
                          const int32_t x1 = std::min(w, x0 + kBlock) - 1;
                          TModel model = rowModel;
                          std::vector<TVec> block(size_t(x1 - x0 + 1));
                          for (TVec& v : block)
                              v.reserve(size_t(h));
                          for (int32_t y = 0; y < h; ++y)
                          {
                              const double* row = image[y];
                              model.SetRow(y);
                              ForOutside(spans[size_t(y)], x0, x1,
                                         [&](int32_t c) { block[size_t(c - x0)].push_back(row[c] - model(c)); });
                          }
                          TVec dev;
                          for (int32_t x = x0; x <= x1; ++x)
                          {
                              TVec& res = block[size_t(x - x0)];
                              const int32_t n = int32_t(res.size());
                              // A column with fewer than 16 outside pixels keeps count 0, which
                              // marks it as unmeasured in everything that follows.
                              if (n < 16)
                                  continue;
                              // The median first; the deviations from it do not depend on the
                              // order the selection leaves the residuals in.
                              const double offset = Quantile(res, 0.5);
                              dev.clear();
                              for (double r : res)
                                  dev.push_back(std::abs(r - offset));
                              colOffset[size_t(x)] = offset;
                              colScatter[size_t(x)] = 1.4826 * Quantile(dev, 0.5);
                              colCount[size_t(x)] = n;
                          }
                      });
    TVec scatters, colNoise, validOffsets;
    for (int32_t x = 0; x < w; ++x)
        if (colCount[size_t(x)] > 0)
        {
            const double s = colScatter[size_t(x)];
            scatters.push_back(s);
            // This is the variance of a median: for Gaussian noise its standard error is about
            // 1.2533 * s / sqrt(n). A scatter of 4 over 100 pixels gives 0.2513, a standard error
            // of about 0.5.
            colNoise.push_back((1.2533 * s) * (1.2533 * s) / colCount[size_t(x)]);
            validOffsets.push_back(colOffset[size_t(x)]);
        }
    TVec rowOffset(size_t(h), 0.0);
    // With fewer than 16 measured columns, stripes are neither judged nor removed and the stripe
    // figures in info stay 0.
    if (validOffsets.size() >= 16)
    {
        double mean = 0.0;
        for (double s : scatters)
            mean += s;
        info.OutsideNoise = mean / double(scatters.size());
        double noise = 0.0;
        for (double v : colNoise)
            noise += v;
        info.StripeNoiseRms = std::sqrt(noise / double(colNoise.size()));
        TVec copy = validOffsets;
        const double median = VecQuantile(copy, int32_t(copy.size()), 0.5);
        double sum2 = 0.0;
        for (int32_t x = 0; x < w; ++x)
        {
            if (colCount[size_t(x)] > 0)
            {
                // Taking off the median leaves the offsets centred, so removing the stripes does
                // not shift the general level of the image. Unmeasured columns get offset 0 and
                // are not corrected.
                colOffset[size_t(x)] -= median;
                sum2 += colOffset[size_t(x)] * colOffset[size_t(x)];
            }
            else
                colOffset[size_t(x)] = 0.0;
        }
        info.StripeRms = std::sqrt(sum2 / double(validOffsets.size()));

        // Row offsets of what the columns leave, in parallel blocks of rows.
        std::vector<int32_t> rowCount(size_t(h), 0);
        // The column offsets must be final before this runs, since each row subtracts them from
        // its residuals. Otherwise the column pattern would add scatter to the row medians.
        RonchiParallelFor((h + kBlock - 1) / kBlock,
                          [&](int32_t index, void*)
                          {
                              TModel model = rowModel;
                              TVec res;
                              res.reserve(size_t(w));
                              for (int32_t y = index * kBlock; y < std::min(h, (index + 1) * kBlock); ++y)
                              {
                                  const double* row = image[y];
                                  const TInsideSpan& span = spans[size_t(y)];
                                  const int32_t n = OutsideCount(span, 0, w - 1);
                                  if (n < 16)
                                      continue;
                                  res.clear();
                                  model.SetRow(y);
                                  ForOutside(span, 0, w - 1,
                                             [&](int32_t x)
                                             { res.push_back(row[x] - model(x) - colOffset[size_t(x)]); });
                                  rowOffset[size_t(y)] = Quantile(res, 0.5);
                                  rowCount[size_t(y)] = n;
                              }
                          });
        TVec rowNoise, validRows;
        for (int32_t y = 0; y < h; ++y)
            if (rowCount[size_t(y)] > 0)
            {
                // A row has no scatter of its own here; the mean scatter of the columns stands in
                // for it.
                rowNoise.push_back((1.2533 * info.OutsideNoise) * (1.2533 * info.OutsideNoise) / rowCount[size_t(y)]);
                validRows.push_back(rowOffset[size_t(y)]);
            }
        if (validRows.size() >= 16)
        {
            TVec rows = validRows;
            const double rowMedian = VecQuantile(rows, int32_t(rows.size()), 0.5);
            double rowSum2 = 0.0;
            for (int32_t y = 0; y < h; ++y)
            {
                if (rowCount[size_t(y)] > 0)
                {
                    rowOffset[size_t(y)] -= rowMedian;
                    rowSum2 += rowOffset[size_t(y)] * rowOffset[size_t(y)];
                }
                else
                    rowOffset[size_t(y)] = 0.0;
            }
            double rn = 0.0;
            for (double v : rowNoise)
                rn += v;
            // Both directions are combined as a mean square: a column RMS of 3 and a row RMS of 1
            // give sqrt((9 + 1) / 2), about 2.24. The expected noise is combined in the same way,
            // so the two stay comparable.
            info.StripeRms = std::sqrt((info.StripeRms * info.StripeRms + rowSum2 / double(validRows.size())) / 2);
            info.StripeNoiseRms =
                std::sqrt((info.StripeNoiseRms * info.StripeNoiseRms + rn / double(rowNoise.size())) / 2);
        }
        else
            std::fill(rowOffset.begin(), rowOffset.end(), 0.0);
        // The stripes must be both real and relevant: more than twice what noise in the medians
        // would produce, and more than 0.3 % of the band contrast. With a contrast of 1000 the RMS
        // has to exceed 3.
        info.StripesRemoved = info.StripeRms > 2 * info.StripeNoiseRms && info.StripeRms > 0.003 * info.BandAmplitude;
    }

    if (!info.GradientRemoved && !info.StripesRemoved)
        return false;
    // A fresh image when the output is the input itself (its pixels are read to the end) or has
    // another size; otherwise the output's own storage.
    const bool alias = corrected.Data() == image.Data();
    TDoubleImage fresh;
    if (alias || corrected.Width() != w || corrected.Height() != h)
        fresh = TDoubleImage(h, w);
    // An empty fresh means that the storage of corrected is reused, so no separate flag is needed.
    TDoubleImage& target = fresh.Empty() ? corrected : fresh;
    RonchiParallelFor((h + kBlock - 1) / kBlock,
                      [&](int32_t index, void*)
                      {
                          TModel model = rowModel;
                          for (int32_t y = index * kBlock; y < std::min(h, (index + 1) * kBlock); ++y)
                          {
                              const double* in = image[y];
                              double* out = target[y];
                              model.SetRow(y);
                              for (int32_t x = 0; x < w; ++x)
                              {
                                  double v = in[x];
                                  // The pedestal puts the typical outside level back, so the
                                  // background becomes flat without dropping to zero. A pixel of
                                  // 130 with a model of 110 and a pedestal of 100 becomes 120.
                                  if (info.GradientRemoved)
                                      v = v - model(x) + pedestal;
                                  if (info.StripesRemoved)
                                      v = v - colOffset[size_t(x)] - rowOffset[size_t(y)];
                                  out[x] = v;
                              }
                          }
                      });
    if (!fresh.Empty())
        corrected = std::move(fresh);
    return true;
}

} // namespace

// info is reset at the start and filled as the steps succeed, so a false result can still carry
// figures, for example GradientFitted true with a gradient too weak to remove.
bool RemoveRonchiBackground(const TDoubleImage& image, double cx, double cy, double radius, double obstruction,
                            TDoubleImage& corrected, TRonchiBackgroundInfo& info)
{
    info = TRonchiBackgroundInfo{};
    const int32_t w = image.Width();
    const int32_t h = image.Height();
    auto unchanged = [&]
    {
        CopyInto(image, corrected);
        return false;
    };
    // Written as a negated condition so that a NaN radius is turned away as well.
    if (!(w >= 32 && h >= 32 && radius >= 16))
        return unchanged();
    const double outside2 = (1.15 * radius) * (1.15 * radius);

    // The band contrast inside the pupil.
    TVec band;
    // The contrast comes from a ring that stays clear of the central obstruction and of the pupil
    // edge. For radius 100 and obstruction 0.3 it runs from 40 to 90 pixels; reading every second
    // row and column is enough for percentiles.
    const double inner = std::max(0.2, obstruction + 0.1) * radius;
    const double outer = 0.9 * radius;
    for (int32_t y = std::max(0, int32_t(std::floor(cy - outer))); y <= std::min(h - 1, int32_t(std::ceil(cy + outer)));
         y += 2)
        for (int32_t x = std::max(0, int32_t(std::floor(cx - outer)));
             x <= std::min(w - 1, int32_t(std::ceil(cx + outer))); x += 2)
        {
            const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            if (d2 <= outer * outer && d2 >= inner * inner)
                band.push_back(image[y][x]);
        }
    if (band.size() < 100)
        return unchanged();
    const int32_t nb = int32_t(band.size());
    const double p5 = VecQuantile(band, nb, 0.05);
    // The call above has left band sorted, so P95 is read directly by the same rank rule. The two
    // lines cannot be swapped.
    const double p95 = band[size_t(std::clamp(RoundHalfEven(0.95 * (nb - 1)), 0, nb - 1))];
    info.BandAmplitude = p95 - p5;
    // Rejects a flat image and a NaN alike. The later thresholds and the percentages in Text
    // compare with or divide by this amplitude, so it has to be positive.
    if (!(info.BandAmplitude > 0))
        return unchanged();

    // The outside region row by row: everything but one span of columns.
    const std::vector<TInsideSpan> spans = InsideSpans(w, h, cx, cy, outside2);

    // Tiles of the outside region.
    const int32_t t = std::max(12, RoundHalfEven(radius / 5));
    const int32_t nx = std::max(1, w / t);
    const int32_t ny = std::max(1, h / t);
    // Each row of tiles in parallel, each tile writing only its own slot; the samples are then
    // taken in tile order.
    struct TTileSample
    {
        bool Used = false;
        double X = 0, Y = 0, Value = 0;
    };
    std::vector<TTileSample> samples(size_t(nx) * size_t(ny));
    RonchiParallelFor(ny,
                      [&](int32_t a, void*)
                      {
                          TVec pixels;
                          for (int32_t b = 0; b < nx; ++b)
                          {
                              const TTile tile = TileBounds(w, h, nx, ny, a, b);
                              int64_t n = 0;
                              for (int32_t y = tile.Y0; y <= tile.Y1; ++y)
                                  n += OutsideCount(spans[size_t(y)], tile.X0, tile.X1);
                              const int32_t area = (tile.X1 - tile.X0 + 1) * (tile.Y1 - tile.Y0 + 1);
                              // A tile counts when about half of it or more lies outside the
                              // pupil: a 20 by 20 tile needs 200 pixels. Skipped tiles keep Used
                              // false.
                              if (n < area / 2 || n < 16)
                                  continue;
                              // Sums of whole pixel indices: exact, whatever the order.
                              int64_t sx = 0;
                              int64_t sy = 0;
                              pixels.clear();
                              for (int32_t y = tile.Y0; y <= tile.Y1; ++y)
                              {
                                  const double* row = image[y];
                                  ForOutside(spans[size_t(y)], tile.X0, tile.X1,
                                             [&](int32_t x)
                                             {
                                                 pixels.push_back(row[x]);
                                                 sx += x;
                                                 sy += y;
                                             });
                              }
                              TTileSample& sample = samples[size_t(a) * size_t(nx) + size_t(b)];
                              sample.Used = true;
                              // The sample sits at the centroid of the pixels that were used, not
                              // at the tile centre, since the pupil may cut a tile on one side.
                              sample.X = (double(sx) / double(n) - cx) / radius;
                              sample.Y = (double(sy) / double(n) - cy) / radius;
                              sample.Value = Quantile(pixels, 0.5);
                          }
                      });
    TVec xs, ys, vs;
    bool octants[8] = {};
    for (const TTileSample& sample : samples)
        if (sample.Used)
        {
            xs.push_back(sample.X);
            ys.push_back(sample.Y);
            vs.push_back(sample.Value);
            // The angle from -pi to pi is mapped to 0..8; an angle of exactly pi would give 8 and
            // is folded into octant 7. A tile straight to the right has angle 0 and falls into
            // octant 4.
            const int32_t o = std::clamp(
                int32_t(std::floor((std::atan2(sample.Y, sample.X) + std::numbers::pi) / (2 * std::numbers::pi) * 8)),
                0, 7);
            octants[o] = true;
        }
    info.TileCount = int32_t(vs.size());
    const int32_t marked = int32_t(std::count(std::begin(octants), std::end(octants), true));
    // The degree depends on how many tiles there are and on how far round the pupil they reach,
    // because the model is extrapolated across the pupil, where it has no samples. Forty tiles in
    // only 5 octants give degree 2.
    int32_t degree = -1;
    if (info.TileCount >= 30 && marked >= 7)
        degree = 3;
    else if (info.TileCount >= 15 && marked >= 5)
        degree = 2;
    else if (info.TileCount >= 6 && marked >= 2)
        degree = 1;
    if (degree < 0)
        return unchanged();
    TVec coefs;
    double sigma = 0.0;
    // A failed fit is tried again with fewer terms, which needs fewer samples, down to a plane.
    while (degree >= 1 && !PolyFitRobust(xs, ys, vs, degree, 3, 3, coefs, sigma))
        --degree;
    if (degree < 1)
        return unchanged();
    info.GradientFitted = true;
    info.Degree = degree;
    double lo = 0.0;
    double hi = 0.0;
    bool first = true;
    // The strength of the gradient is judged over the pupil itself, on a grid of sixteenths of the
    // radius limited to the unit disc.
    for (int32_t i = -16; i <= 16; ++i)
        for (int32_t j = -16; j <= 16; ++j)
            if (i * i + j * j <= 256)
            {
                const double v = PolyEval(coefs, degree, i / 16.0, j / 16.0);
                lo = first ? v : std::min(lo, v);
                hi = first ? v : std::max(hi, v);
                first = false;
            }
    info.GradientPV = hi - lo;
    info.GradientRemoved = info.GradientPV > 0.02 * info.BandAmplitude;
    double pedestal = 0.0;
    if (info.GradientRemoved)
    {
        // VecQuantile sorts its argument, so a copy keeps vs aligned with xs and ys.
        TVec tiles = vs;
        pedestal = VecQuantile(tiles, int32_t(tiles.size()), 0.5);
    }
    bool subtracted = false;
    // WithRowModel returns nothing, so the result comes back through the captured variable.
    WithRowModel(degree, coefs, cx, cy, radius,
                 [&](auto model) { subtracted = SubtractBackground(image, spans, model, pedestal, corrected, info); });
    if (!subtracted)
        return unchanged();
    if (info.GradientRemoved)
        info.Text = platform::Format("background gradient %.0f %% of the bands removed (degree %d)",
                                     {100 * info.GradientPV / info.BandAmplitude, info.Degree});
    if (info.StripesRemoved)
    {
        if (!info.Text.empty())
            info.Text += ", ";
        info.Text += platform::Format("column / row stripes %.1f %% of the bands removed",
                                      {100 * info.StripeRms / info.BandAmplitude});
    }
    return true;
}

// Fits a degree 2 surface to a low quantile of each tile and subtracts it over the whole frame.
// The copy and the zero are set first, so each early return already leaves a valid result.
void FlattenBackground(const TDoubleImage& image, TDoubleImage& flattened, double& peakToValley)
{
    flattened = image.Clone();
    peakToValley = 0.0;
    const int32_t w = image.Width();
    const int32_t h = image.Height();
    if (w < 32 || h < 32)
        return;
    // Coordinates are measured from the image centre in units of half the shorter side. The tile
    // positions and the final loop must use the same scale, or the fitted surface would be
    // misplaced.
    const double big = std::min(w, h) / 2.0;
    const int32_t t = std::max(8, std::min(w, h) / 12);
    const int32_t nx = std::max(1, w / t);
    const int32_t ny = std::max(1, h / t);
    TVec xs, ys, vs;
    for (int32_t a = 0; a < ny; ++a)
        for (int32_t b = 0; b < nx; ++b)
        {
            const TTile tile = TileBounds(w, h, nx, ny, a, b);
            TVec pixels;
            for (int32_t y = tile.Y0; y <= tile.Y1; ++y)
                for (int32_t x = tile.X0; x <= tile.X1; ++x)
                    pixels.push_back(image[y][x]);
            xs.push_back(((tile.X0 + tile.X1) / 2.0 - w / 2.0) / big);
            ys.push_back(((tile.Y0 + tile.Y1) / 2.0 - h / 2.0) / big);
            // The 20 % quantile follows the dark part of a tile, so bright bands have less
            // influence on the surface.
            vs.push_back(VecQuantile(pixels, int32_t(pixels.size()), 0.2));
        }
    if (vs.size() < 12)
        return;
    TVec coefs;
    double sigma = 0.0;
    // Samples are dropped beyond 1.5 sigma above the surface but only beyond 4 sigma below it,
    // which keeps the fit on the darker background.
    if (!PolyFitRobust(xs, ys, vs, 2, 4, 1.5, coefs, sigma))
        return;
    double lo = 0.0;
    double hi = 0.0;
    for (size_t s = 0; s < vs.size(); ++s)
    {
        const double v = PolyEval(coefs, 2, xs[s], ys[s]);
        lo = s == 0 ? v : std::min(lo, v);
        hi = s == 0 ? v : std::max(hi, v);
    }
    // lo, added back in the loop below, is the model's lowest value over the tiles: where the
    // model equals lo a pixel keeps its value, elsewhere it changes by lo minus the model.
    peakToValley = hi - lo;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            flattened[y][x] = image[y][x] - PolyEval(coefs, 2, (x - w / 2.0) / big, (y - h / 2.0) / big) + lo;
}

} // namespace ronchi
