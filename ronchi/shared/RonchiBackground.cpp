#include "ronchi/shared/RonchiBackground.h"

#include "framework/image/shared/OrvoLinear.h"
#include "platform/classlib/Format.h"
#include "ronchi/shared/RonchiPreprocess.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ronchi
{

namespace
{

// Ascending with NaN last: a total order, so samples that hold NaN keep the sort defined.
// A function object, so that the sorts and selections inline it.
struct TNaNLastLess
{
    bool operator()(double a, double b) const { return a < b || (std::isnan(b) && !std::isnan(a)); }
};
constexpr TNaNLastLess NaNLastLess{};

int32_t RoundHalfEven(double v)
{
    return int32_t(std::nearbyint(v));
}

struct TTile
{
    int32_t X0, X1, Y0, Y1; // first and last column and row
};

TTile TileBounds(int32_t w, int32_t h, int32_t nx, int32_t ny, int32_t a, int32_t b)
{
    return {w * b / nx, w * (b + 1) / nx - 1, h * a / ny, h * (a + 1) / ny - 1};
}

// The value VecQuantile gives at q without sorting the whole vector: the element of that rank
// by selection (the columns, rows and tiles of a large frame each need one).
double Quantile(TVec& values, double q)
{
    const int32_t n = int32_t(values.size());
    if (n < 1)
        return 0.0;
    const int32_t index = std::clamp(RoundHalfEven(q * (n - 1)), 0, n - 1);
    std::nth_element(values.begin(), values.begin() + index, values.end(), NaNLastLess);
    return values[size_t(index)];
}

} // namespace

double VecQuantile(TVec& values, int32_t n, double q)
{
    n = std::min(n, int32_t(values.size()));
    if (n < 1)
        return 0.0;
    std::sort(values.begin(), values.begin() + n, NaNLastLess);
    const int32_t index = std::clamp(RoundHalfEven(q * (n - 1)), 0, n - 1);
    return values[size_t(index)];
}

int32_t PolyTermCount(int32_t degree)
{
    return (degree + 1) * (degree + 2) / 2;
}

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

double PolyEval(const TVec& coefs, int32_t degree, double x, double y)
{
    double terms[10];
    PolyTerms(degree, x, y, terms);
    double v = 0.0;
    for (int32_t t = 0; t < PolyTermCount(degree) && size_t(t) < coefs.size(); ++t)
        v += coefs[size_t(t)] * terms[t];
    return v;
}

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
    if (used < m + 2)
        return false;
    const double floor = 1e-12 * std::max(1.0, std::abs(a[0][0]));
    TVec solved(size_t(m), 0.0);
    if (!framework::SolveLinearSystem<double>(a, b, m, floor, solved))
        return false;
    coefs = std::move(solved);
    return true;
}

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
        if (!changed)
            break;
    }
    return true;
}

double PixelNoise(const TDoubleImage& image)
{
    const int32_t w = image.Width();
    const int32_t h = image.Height();
    if (w < 3 || h < 3)
        return 0.0;
    const int32_t step = RonchiSampleStep(w, h);
    TVec d;
    for (int32_t r = 0; r < h; r += step)
        for (int32_t c = 0; c < w - 1; c += step)
            d.push_back(std::abs(image[r][c + 1] - image[r][c]));
    if (d.size() < 16)
        return 0.0;
    return 1.4826 * VecQuantile(d, int32_t(d.size()), 0.5) / std::sqrt(2.0);
}

bool RemoveRonchiBackground(const TDoubleImage& image, double cx, double cy, double radius, double obstruction,
                            TDoubleImage& corrected, TRonchiBackgroundInfo& info)
{
    info = TRonchiBackgroundInfo{};
    corrected = image.Clone();
    const int32_t w = image.Width();
    const int32_t h = image.Height();
    if (!(w >= 32 && h >= 32 && radius >= 16))
        return false;
    const double outside2 = (1.15 * radius) * (1.15 * radius);
    auto outside = [&](int32_t x, int32_t y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) > outside2; };

    // The band contrast inside the pupil.
    TVec band;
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
        return false;
    const int32_t nb = int32_t(band.size());
    const double p5 = VecQuantile(band, nb, 0.05);
    const double p95 = band[size_t(std::clamp(RoundHalfEven(0.95 * (nb - 1)), 0, nb - 1))];
    info.BandAmplitude = p95 - p5;
    if (!(info.BandAmplitude > 0))
        return false;

    // Tiles of the outside region.
    const int32_t t = std::max(12, RoundHalfEven(radius / 5));
    const int32_t nx = std::max(1, w / t);
    const int32_t ny = std::max(1, h / t);
    TVec xs, ys, vs;
    bool octants[8] = {};
    for (int32_t a = 0; a < ny; ++a)
        for (int32_t b = 0; b < nx; ++b)
        {
            const TTile tile = TileBounds(w, h, nx, ny, a, b);
            TVec pixels;
            double sx = 0.0;
            double sy = 0.0;
            for (int32_t y = tile.Y0; y <= tile.Y1; ++y)
                for (int32_t x = tile.X0; x <= tile.X1; ++x)
                    if (outside(x, y))
                    {
                        pixels.push_back(image[y][x]);
                        sx += x;
                        sy += y;
                    }
            const int32_t n = int32_t(pixels.size());
            const int32_t area = (tile.X1 - tile.X0 + 1) * (tile.Y1 - tile.Y0 + 1);
            if (n < area / 2 || n < 16)
                continue;
            const double px = (sx / n - cx) / radius;
            const double py = (sy / n - cy) / radius;
            xs.push_back(px);
            ys.push_back(py);
            vs.push_back(Quantile(pixels, 0.5));
            const int32_t o = std::clamp(
                int32_t(std::floor((std::atan2(py, px) + std::numbers::pi) / (2 * std::numbers::pi) * 8)), 0, 7);
            octants[o] = true;
        }
    info.TileCount = int32_t(vs.size());
    const int32_t marked = int32_t(std::count(std::begin(octants), std::end(octants), true));
    int32_t degree = -1;
    if (info.TileCount >= 30 && marked >= 7)
        degree = 3;
    else if (info.TileCount >= 15 && marked >= 5)
        degree = 2;
    else if (info.TileCount >= 6 && marked >= 2)
        degree = 1;
    if (degree < 0)
        return false;
    TVec coefs;
    double sigma = 0.0;
    while (degree >= 1 && !PolyFitRobust(xs, ys, vs, degree, 3, 3, coefs, sigma))
        --degree;
    if (degree < 1)
        return false;
    info.GradientFitted = true;
    info.Degree = degree;
    double lo = 0.0;
    double hi = 0.0;
    bool first = true;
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
    // The model at the outside pixels (for the residuals), and everywhere only when it is
    // subtracted.
    TDoubleImage model(h, w, 0.0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (info.GradientRemoved || outside(x, y))
                model[y][x] = PolyEval(coefs, degree, (x - cx) / radius, (y - cy) / radius);
    double pedestal = 0.0;
    if (info.GradientRemoved)
    {
        TVec tiles = vs;
        pedestal = VecQuantile(tiles, int32_t(tiles.size()), 0.5);
    }

    // Column offsets of the residuals outside the pupil.
    TVec colOffset(size_t(w), 0.0);
    std::vector<bool> colValid(size_t(w), false);
    TVec scatters, colNoise, validOffsets;
    // The residuals of a block of columns are gathered in one row-major sweep (a column-by-column
    // walk of a large frame misses the cache on every pixel).
    constexpr int32_t kBlock = 64;
    std::vector<TVec> block(kBlock);
    for (int32_t x = 0; x < w; ++x)
    {
        if (x % kBlock == 0)
        {
            const int32_t last = std::min(w, x + kBlock);
            for (TVec& v : block)
                v.clear();
            for (int32_t y = 0; y < h; ++y)
            {
                const double* row = image[y];
                const double* mrow = model[y];
                for (int32_t c = x; c < last; ++c)
                    if (outside(c, y))
                        block[size_t(c - x)].push_back(row[c] - mrow[c]);
            }
        }
        TVec& res = block[size_t(x % kBlock)];
        const int32_t n = int32_t(res.size());
        if (n < 16)
            continue;
        TVec copy = res;
        const double offset = Quantile(copy, 0.5);
        TVec dev;
        for (double r : res)
            dev.push_back(std::abs(r - offset));
        const double s = 1.4826 * Quantile(dev, 0.5);
        colOffset[size_t(x)] = offset;
        colValid[size_t(x)] = true;
        scatters.push_back(s);
        colNoise.push_back((1.2533 * s) * (1.2533 * s) / n);
        validOffsets.push_back(offset);
    }
    TVec rowOffset(size_t(h), 0.0);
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
            if (colValid[size_t(x)])
            {
                colOffset[size_t(x)] -= median;
                sum2 += colOffset[size_t(x)] * colOffset[size_t(x)];
            }
            else
                colOffset[size_t(x)] = 0.0;
        }
        info.StripeRms = std::sqrt(sum2 / double(validOffsets.size()));

        // Row offsets of what the columns leave.
        std::vector<bool> rowValid(size_t(h), false);
        TVec rowNoise, validRows;
        for (int32_t y = 0; y < h; ++y)
        {
            TVec res;
            for (int32_t x = 0; x < w; ++x)
                if (outside(x, y))
                    res.push_back(image[y][x] - model[y][x] - colOffset[size_t(x)]);
            const int32_t n = int32_t(res.size());
            if (n < 16)
                continue;
            rowOffset[size_t(y)] = Quantile(res, 0.5);
            rowValid[size_t(y)] = true;
            rowNoise.push_back((1.2533 * info.OutsideNoise) * (1.2533 * info.OutsideNoise) / n);
            validRows.push_back(rowOffset[size_t(y)]);
        }
        if (validRows.size() >= 16)
        {
            TVec rows = validRows;
            const double rowMedian = VecQuantile(rows, int32_t(rows.size()), 0.5);
            double rowSum2 = 0.0;
            for (int32_t y = 0; y < h; ++y)
            {
                if (rowValid[size_t(y)])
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
            info.StripeRms = std::sqrt((info.StripeRms * info.StripeRms + rowSum2 / double(validRows.size())) / 2);
            info.StripeNoiseRms =
                std::sqrt((info.StripeNoiseRms * info.StripeNoiseRms + rn / double(rowNoise.size())) / 2);
        }
        else
            std::fill(rowOffset.begin(), rowOffset.end(), 0.0);
        info.StripesRemoved = info.StripeRms > 2 * info.StripeNoiseRms && info.StripeRms > 0.003 * info.BandAmplitude;
    }

    if (!info.GradientRemoved && !info.StripesRemoved)
        return false;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            double v = image[y][x];
            if (info.GradientRemoved)
                v = v - model[y][x] + pedestal;
            if (info.StripesRemoved)
                v = v - colOffset[size_t(x)] - rowOffset[size_t(y)];
            corrected[y][x] = v;
        }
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

void FlattenBackground(const TDoubleImage& image, TDoubleImage& flattened, double& peakToValley)
{
    flattened = image.Clone();
    peakToValley = 0.0;
    const int32_t w = image.Width();
    const int32_t h = image.Height();
    if (w < 32 || h < 32)
        return;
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
            vs.push_back(VecQuantile(pixels, int32_t(pixels.size()), 0.2));
        }
    if (vs.size() < 12)
        return;
    TVec coefs;
    double sigma = 0.0;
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
    peakToValley = hi - lo;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            flattened[y][x] = image[y][x] - PolyEval(coefs, 2, (x - w / 2.0) / big, (y - h / 2.0) / big) + lo;
}

} // namespace ronchi
