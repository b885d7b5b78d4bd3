/*
 * Fits a smooth polynomial to the sky background of an image and subtracts it. GradientTiles lays
 * the grid, GradientTileValue reduces a tile to one robust value, and FitPlane solves for the
 * coefficients while dropping outlying tiles. FitGradientModel runs this for up to three planes,
 * and SubtractGradientModel evaluates the result per pixel. Fit and subtraction share the
 * normalised coordinates and the term order of GradientTerms, so these must change together.
 */
#include "capture/stacking/uGradientModel.h"

#include "capture/pipeline/uParallel.h"
#include "framework/image/shared/OrvoLinear.h"
#include "framework/image/shared/OrvoMedian.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace capture
{

namespace
{

constexpr int32_t kMinSize = 32;
constexpr double kClipSigmas = 2.5;
constexpr double kRejectSigmas = 2.5;
constexpr int32_t kMaxSolves = 4;
constexpr double kPivotMin = 1e-12;

// Reorders the vector it is given, so callers pass data whose order no longer matters.
double TileMedian(std::vector<double>& v)
{
    return framework::SelectUpperMedian(v.data(), v.data() + v.size(), 0.0);
}

bool MaySample(const std::vector<float>& weights, bool useWeights, size_t pixel)
{
    return !useWeights || weights[pixel] > 0;
}

// Rows of the row-major n x n normal matrix, indexed as m[row][col] by the shared solver.
struct TSquareRows
{
    double* Data;
    int32_t N;
    double* operator[](int32_t row) const { return Data + size_t(row * N); }
};

struct TTile
{
    double Cx = 0, Cy = 0, Value = 0;
    bool Used = false;
};

double Surface(const std::array<double, 10>& coef, int32_t n, int32_t degree, double x, double y)
{
    double t[10];
    GradientTerms(degree, x, y, t);
    double s = 0;
    for (int32_t i = 0; i < n; ++i)
        s += coef[size_t(i)] * t[i];
    return s;
}

// Robust least squares of one plane over its tiles; false when too few tiles were left.
bool FitPlane(std::vector<TTile>& tiles, int32_t degree, std::array<double, 10>& coef)
{
    const int32_t n = GradientTermCount(degree);
    coef.fill(0);
    bool enough = false;
    // The first solve uses the tiles that gave a value; each later one repeats it without the
    // tiles rejected in between.
    for (int32_t solve = 0; solve < kMaxSolves; ++solve)
    {
        std::array<double, 100> m{};
        std::array<double, 10> r{};
        int32_t used = 0;
        for (const TTile& t : tiles)
        {
            if (!t.Used)
                continue;
            ++used;
            double terms[10];
            GradientTerms(degree, t.Cx, t.Cy, terms);
            for (int32_t i = 0; i < n; ++i)
            {
                for (int32_t j = 0; j < n; ++j)
                    m[size_t(i * n + j)] += terms[i] * terms[j];
                r[size_t(i)] += terms[i] * t.Value;
            }
        }
        // Twice as many tiles as unknowns are required: 6 for a plane, 12 for degree 2, 20 for
        // degree 3. A 4 x 4 grid has 16 tiles and so cannot carry degree 3.
        enough = used >= 2 * n;
        if (!enough)
            break;
        std::array<double, 10> x{};
        TSquareRows rows{m.data(), n};
        if (!framework::SolveLinearSystem(rows, r, n, kPivotMin, x))
            break;
        coef = x;
        // No rejection after the last solve, so the Used marks still describe the tiles that
        // entered the final coefficients.
        if (solve == kMaxSolves - 1)
            break;
        std::vector<double> res;
        for (const TTile& t : tiles)
            if (t.Used)
                res.push_back(std::fabs(t.Value - Surface(coef, n, degree, t.Cx, t.Cy)));
        // The factor turns a median absolute deviation into a standard deviation for normally
        // distributed residuals. A median residual of 2 gives sigma 2.97, and tiles more than
        // about 7.4 off the surface are dropped.
        const double sigma = 1.4826 * TileMedian(res);
        // With sigma 0 the limit would be 0 too, and tiles with the slightest residual would go.
        // The negated test also stops on NaN.
        if (!(sigma > 0))
            break;
        for (TTile& t : tiles)
            if (t.Used && std::fabs(t.Value - Surface(coef, n, degree, t.Cx, t.Cy)) > kRejectSigmas * sigma)
                t.Used = false;
    }
    return enough;
}

} // namespace

int32_t GradientTermCount(int32_t Degree)
{
    // Gives 3, 6 and 10 terms for degrees 1, 2 and 3.
    return (Degree + 1) * (Degree + 2) / 2;
}

void GradientTerms(int32_t Degree, double X, double Y, double* Terms)
{
    Terms[0] = 1;
    Terms[1] = X;
    Terms[2] = Y;
    if (Degree >= 2)
    {
        Terms[3] = X * X;
        Terms[4] = X * Y;
        Terms[5] = Y * Y;
    }
    if (Degree >= 3)
    {
        Terms[6] = X * X * X;
        Terms[7] = X * X * Y;
        Terms[8] = X * Y * Y;
        Terms[9] = Y * Y * Y;
    }
}

TGradientTiles GradientTiles(int32_t Width, int32_t Height)
{
    TGradientTiles t;
    // About 64 pixels per tile, but 4 to 32 tiles per axis: width 1920 gives 30 tiles of 64, width
    // 4000 gives 32 of 125. The division remainder belongs to no tile: at width 1000, 15 tiles of
    // 66 cover 990 columns and the last 10 are not sampled.
    t.Nx = std::clamp(Width / 64, 4, 32);
    t.Ny = std::clamp(Height / 64, 4, 32);
    t.Tw = Width / t.Nx;
    t.Th = Height / t.Ny;
    return t;
}

bool GradientTileValue(const float* Image, const std::vector<float>& Weights, int32_t Width, int32_t Height,
                       int32_t Planes, int32_t Plane, int32_t TileX, int32_t TileY, double& Value)
{
    const TGradientTiles g = GradientTiles(Width, Height);
    const bool useWeights = Weights.size() >= size_t(Width) * size_t(Height);
    const int32_t x0 = TileX * g.Tw, y0 = TileY * g.Th;
    const int32_t x1 = x0 + g.Tw - 1, y1 = y0 + g.Th - 1;
    std::vector<double> samples;
    samples.reserve(size_t((g.Tw + 1) / 2) * size_t((g.Th + 1) / 2));
    auto collect = [&](double clip)
    {
        samples.clear();
        // Steps of two in both directions visit a quarter of the pixels.
        for (int32_t y = y0; y <= y1; y += 2)
            for (int32_t x = x0; x <= x1; x += 2)
            {
                const size_t pixel = size_t(y) * size_t(Width) + size_t(x);
                if (!MaySample(Weights, useWeights, pixel))
                    continue;
                const double v = Image[pixel * size_t(Planes) + size_t(Plane)];
                if (v <= clip)
                    samples.push_back(v);
            }
    };
    // The first pass has no upper limit, yet NaN pixels fail the comparison and are left out.
    collect(std::numeric_limits<double>::infinity());
    const int64_t positions = int64_t((g.Tw + 1) / 2) * ((g.Th + 1) / 2);
    // At least half of the visited positions must be usable: a 64 x 64 tile has 1024 positions and
    // needs 512 samples. The empty test matters when half the positions rounds down to 0.
    if (int64_t(samples.size()) < positions / 2 || samples.empty())
        return false;
    std::vector<double> work = samples;
    const double med = TileMedian(work);
    for (double& v : work)
        v = std::fabs(v - med);
    // `work` was reordered; the deviations are order-free, so its median is the MAD.
    const double mad = TileMedian(work);
    // Clipping is on the bright side only, where stars lie. With median 100 and MAD 2 the limit is
    // about 107.4; the floor of 0.5 keeps it above the median in a perfectly flat tile, here at
    // 101.25.
    const double clip = med + kClipSigmas * std::max(1.4826 * mad, 0.5);
    collect(clip);
    Value = samples.empty() ? med : TileMedian(samples);
    return true;
}

TGradientModel FitGradientModel(const float* Image, const std::vector<float>& Weights, int32_t Width, int32_t Height,
                                int32_t Planes, int32_t Degree)
{
    TGradientModel model;
    model.Degree = std::clamp(Degree, 1, 3);
    model.Planes = std::min(Planes, 3);
    // Too small an image returns a model with no valid plane, which SubtractGradientModel applies
    // as no change.
    if (Width < kMinSize || Height < kMinSize || model.Planes < 1)
        return model;
    const TGradientTiles g = GradientTiles(Width, Height);
    model.TileCount = g.Nx * g.Ny;
    const int32_t n = GradientTermCount(model.Degree);

    for (int32_t p = 0; p < model.Planes; ++p)
    {
        // The tiles are independent: their medians are taken in bands of tile rows.
        std::vector<TTile> tiles(size_t(model.TileCount));
        ParallelForBands(
            0, g.Ny - 1,
            [&](int32_t from, int32_t to, int32_t)
            {
                for (int32_t ty = from; ty <= to; ++ty)
                    for (int32_t tx = 0; tx < g.Nx; ++tx)
                    {
                        TTile& t = tiles[size_t(ty) * size_t(g.Nx) + size_t(tx)];
                        const int32_t x0 = tx * g.Tw, y0 = ty * g.Th;
                        // Centre of the tile, with pixel centres at +0.5, mapped to -1 .. 1. Tile
                        // 0 of ten 64-pixel tiles at width 640 has its centre at 32 pixels, hence
                        // -0.9. SubtractGradientModel maps pixels the same way.
                        t.Cx = ((x0 + (x0 + g.Tw - 1)) / 2.0 + 0.5) / Width * 2 - 1;
                        t.Cy = ((y0 + (y0 + g.Th - 1)) / 2.0 + 0.5) / Height * 2 - 1;
                        t.Used = GradientTileValue(Image, Weights, Width, Height, Planes, p, tx, ty, t.Value);
                    }
            },
            1);
        std::array<double, 10> coef{};
        // A plane with too few tiles stays invalid and is left unchanged; the other planes are
        // still fitted.
        if (!FitPlane(tiles, model.Degree, coef))
            continue;
        double sum = 0, lo = std::numeric_limits<double>::infinity(), hi = -lo;
        int32_t used = 0;
        // Rejected tiles count here too, since the mean and range describe the surface over the
        // whole grid, not the data behind it.
        for (const TTile& t : tiles)
        {
            const double s = Surface(coef, n, model.Degree, t.Cx, t.Cy);
            sum += s;
            lo = std::min(lo, s);
            hi = std::max(hi, s);
            used += t.Used ? 1 : 0;
        }
        model.Mean[size_t(p)] = sum / double(tiles.size());
        if (p == 0)
        {
            model.TilesUsed = used;
            model.Range = hi - lo;
        }
        model.Coef[size_t(p)] = coef;
        model.Valid[size_t(p)] = true;
    }
    return model;
}

void SubtractGradientModel(float* Image, int32_t Width, int32_t Height, int32_t Planes, const TGradientModel& Model)
{
    const int32_t n = GradientTermCount(std::clamp(Model.Degree, 1, 3));
    for (int32_t p = 0; p < std::min(Model.Planes, Planes); ++p)
    {
        if (!Model.Valid[size_t(p)])
            continue;
        const std::array<double, 10>& c = Model.Coef[size_t(p)];
        for (int32_t row = 0; row < Height; ++row)
        {
            const double y = double(float((row + 0.5) / Height * 2 - 1));
            // The terms in y are the same along a row: fold them into per-power coefficients of x.
            const double k0 = c[0] + c[2] * y + (n > 3 ? c[5] * y * y : 0) + (n > 6 ? c[9] * y * y * y : 0);
            const double k1 = c[1] + (n > 3 ? c[4] * y : 0) + (n > 6 ? c[8] * y * y : 0);
            const double k2 = (n > 3 ? c[3] : 0) + (n > 6 ? c[7] * y : 0);
            const double k3 = n > 6 ? c[6] : 0;
            float* out = Image + size_t(row) * size_t(Width) * size_t(Planes) + size_t(p);
            for (int32_t col = 0; col < Width; ++col)
            {
                const double x = (col + 0.5) / Width * 2 - 1;
                // Horner's scheme in x, with the powers of y already folded into the four
                // coefficients.
                const double s = k0 + x * (k1 + x * (k2 + x * k3));
                // Only the deviation from the mean level is removed: with mean 500 and surface 520
                // the pixel loses 20, with surface 480 it gains 20.
                out[size_t(col) * size_t(Planes)] =
                    float(out[size_t(col) * size_t(Planes)] - (s - Model.Mean[size_t(p)]));
            }
        }
    }
}

TGradientSummary RemoveGradient(float* Image, const std::vector<float>& Weights, int32_t Width, int32_t Height,
                                int32_t Planes, int32_t Degree)
{
    const TGradientModel m = FitGradientModel(Image, Weights, Width, Height, Planes, Degree);
    SubtractGradientModel(Image, Width, Height, Planes, m);
    return {m.TileCount, m.TilesUsed, m.Range};
}

} // namespace capture
