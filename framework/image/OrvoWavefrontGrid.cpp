/*
 * Treats a wavefront map and its byte mask as one square pupil grid and fits, removes, renders,
 * measures, smooths and rotates wavefronts on it. Operations that take both a map and a mask first
 * reduce them to a common grid, so that a mask or map of another size is never read beyond its
 * edges. Cell positions come from PupilCoordinates, which keeps fitted, subtracted and rendered
 * terms on the same coordinates. Zernike fits see a thinned set of cells, while subtraction and
 * rendering visit every set cell. Nothing is kept between calls; results go to the caller's
 * matrices and vectors.
 */
#include "framework/image/OrvoWavefrontGrid.h"

#include "framework/image/shared/OrvoSampling.h"
#include "platform/classlib/FloatText.h"
#include "platform/os/Threads.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace framework
{

namespace
{

constexpr double DegToRad = 0.017453292519943295;
// Rows per thread of a rendered map, below which a thread costs more than it saves.
constexpr int32_t kRowsPerRenderThread = 32;

// The grid of a map: N = its row count, used for the columns too. A cell is a pupil cell only when
// it lies inside the grid, the map and the mask and its mask byte is set.
struct TGrid
{
    int32_t N = 0;
    int32_t Rows = 0;
    int32_t Cols = 0;
};

// N alone fixes the coordinates of a cell, while Rows and Cols bound what may be read. A 100 x 90
// map (rows x columns) with an 80 x 120 mask gives N = 100, Rows = 80 and Cols = 90: coordinates
// are still those of a 100 x 100 grid.
TGrid GridOf(const TDoubleMatrix& map, const TByteMask& mask)
{
    TGrid g;
    g.N = map.Height();
    g.Rows = std::min(g.N, mask.Height());
    g.Cols = std::min({g.N, map.Width(), mask.Width()});
    return g;
}

int32_t CountPupilCells(const TByteMask& mask, const TGrid& g)
{
    int32_t n = 0;
    for (int32_t r = 0; r < g.Rows; ++r)
        for (int32_t c = 0; c < g.Cols; ++c)
            n += mask[r][c] != 0;
    return n;
}

// ceil(sqrt(n / limit)) in single precision, at least 1: the subsampling step that keeps about
// `limit` cells.
int32_t SubsampleStep(int32_t cells, float limit)
{
    // The step applies to rows and columns alike, so the kept share is about 1 / step squared:
    // 240000 cells with a limit of 60000 give sqrt(4) = 2 and keep about 60000. Rounding up keeps
    // the count near or below the limit; 61000 cells already give step 2 and keep about 15000. The
    // minimum of 1 matters for an empty mask, where a step of 0 would leave the loops standing
    // still.
    const float q = std::sqrt(static_cast<float>(cells) / limit);
    return std::max(1, static_cast<int32_t>(std::ceil(q)));
}

// Calls visit(r, c, x, y) for every set mask cell of the first rows x cols cells of a grid of side
// n, row by row, taking every step-th row and column; (x, y) are the cell's pupil coordinates.
template <class F>
void ForEachPupilCell(const TByteMask& mask, int32_t n, int32_t rows, int32_t cols, int32_t step, F visit)
{
    for (int32_t r = 0; r < rows; r += step)
    {
        for (int32_t c = 0; c < cols; c += step)
        {
            if (mask[r][c] == 0)
                continue;
            double x = 0.0;
            double y = 0.0;
            // Takes the full grid side n, not `rows` or `cols`: a smaller mask must not stretch
            // the coordinates of the cells it covers.
            PupilCoordinates(n, c, r, x, y);
            visit(r, c, x, y);
        }
    }
}

// Samples (x, y, value) of the pupil cells on every step-th row and column.
void CollectSamples(const TDoubleMatrix& map, const TByteMask& mask, const TGrid& g, TDoubleVector& xs,
                    TDoubleVector& ys, TDoubleVector& values)
{
    // The samples are appended, so the callers pass empty vectors.
    const int32_t step = SubsampleStep(CountPupilCells(mask, g), 60000.0f);
    ForEachPupilCell(mask, g.N, g.Rows, g.Cols, step,
                     [&](int32_t r, int32_t c, double x, double y)
                     {
                         xs.push_back(x);
                         ys.push_back(y);
                         values.push_back(map[r][c]);
                     });
}

double Bilinear(double v00, double v01, double v10, double v11, double fx, double fy)
{
    return BilinearBlend(v00, v01, v10, v11, fx, fy);
}

} // namespace

void PupilCoordinates(int32_t n, int32_t col, int32_t row, double& x, double& y)
{
    // Single precision on purpose: every map of the suite places its cells with these very values.
    const float fn = static_cast<float>(n);
    // Cell centres lie half a cell inside the edges: for n = 4 the columns are at -0.75, -0.25,
    // 0.25 and 0.75, and row 0 is at y = 0.75.
    const float fx = (static_cast<float>(col) + 0.5f) / fn * 2.0f - 1.0f;
    const float fy = 1.0f - (static_cast<float>(row) + 0.5f) / fn * 2.0f;
    x = fx;
    y = fy;
}

// Here x and y are fractional column and row indices, not pupil coordinates. Positions outside the
// map take the value at its nearest edge.
double SampleMapBilinear(const TDoubleMatrix& map, double x, double y)
{
    const int32_t w = map.Width();
    const int32_t h = map.Height();
    if (w < 2 || h < 2)
        return 0.0;
    // Written so that NaN lands on 0 as well.
    x = x >= 0.0 ? std::min(x, w - 1.000001) : 0.0;
    // The upper bound stays just below the last index so that the cell at + 1 exists: with h = 5,
    // y is at most 3.999999, y0 is 3 and y0 + 1 is the last row.
    y = y >= 0.0 ? std::min(y, h - 1.000001) : 0.0;
    const int32_t x0 = static_cast<int32_t>(x);
    const int32_t y0 = static_cast<int32_t>(y);
    return Bilinear(map[y0][x0], map[y0][x0 + 1], map[y0 + 1][x0], map[y0 + 1][x0 + 1], x - x0, y - y0);
}

// The estimate is the distance from the grid centre to the nearest set cell, so a single stray set
// cell inside the hole lowers it.
double EstimateObstruction(const TByteMask& mask)
{
    const int32_t n = mask.Height();
    const int32_t cols = std::min(n, mask.Width());
    double rMin = 1.0;
    ForEachPupilCell(mask, n, n, cols, 1,
                     [&](int32_t, int32_t, double x, double y) { rMin = std::min(rMin, std::sqrt(x * x + y * y)); });
    // Below 0.02 the pupil counts as unobstructed: in a full 512 x 512 mask the innermost cells
    // lie at about 0.0028, which gives 0. An empty mask leaves rMin at 1 and gives 0 too.
    return (rMin >= 0.02 && rMin < 1.0) ? rMin : 0.0;
}

TDoubleMatrix CopyWavefrontMap(const TDoubleMatrix& map)
{
    return map.Clone();
}

bool FitZernikeOnMask(const TDoubleMatrix& map, const TByteMask& mask, int32_t termCount, TDoubleVector& coefs,
                      int32_t threads)
{
    coefs.clear();
    TDoubleVector xs, ys, values;
    CollectSamples(map, mask, GridOf(map, mask), xs, ys, values);
    return FitZernikeTerms(xs, ys, values, termCount, coefs, threads);
}

// With no terms this succeeds, leaving the map as it is and `coefs` empty. A failed fit also
// leaves the map untouched, because subtraction starts only after the fit has succeeded.
bool RemoveZernikeTerms(TDoubleMatrix& map, const TByteMask& mask, std::span<const int32_t> terms, TDoubleVector& coefs)
{
    coefs.clear();
    if (terms.empty())
        return true;
    const TGrid g = GridOf(map, mask);
    TDoubleVector xs, ys, values;
    CollectSamples(map, mask, g, xs, ys, values);
    if (!FitZernikeSamples(xs, ys, values, terms, coefs))
        return false;
    // The fit may have used a subset of the cells, but the terms are subtracted with step 1 from
    // all pupil cells. Cells outside the mask keep their values.
    ForEachPupilCell(mask, g.N, g.Rows, g.Cols, 1,
                     [&](int32_t r, int32_t c, double x, double y) { map[r][c] -= ZernikeSum(coefs, 0, x, y); });
    return true;
}

void RenderZernikeMap(TDoubleMatrix& map, const TDoubleVector& coefs, int32_t n, const TByteMask& mask, int32_t first,
                      int32_t threads)
{
    map.Assign(n, n, 0.0);
    const int32_t rows = std::min(n, mask.Height());
    const int32_t cols = std::min(n, mask.Width());
    // Every cell is its own sum: bands of rows on threads of their own give the same map.
    const auto band = [&](int32_t r0, int32_t r1)
    {
        for (int32_t r = r0; r < r1; ++r)
            for (int32_t c = 0; c < cols; ++c)
            {
                if (mask[r][c] == 0)
                    continue;
                double x = 0.0;
                double y = 0.0;
                PupilCoordinates(n, c, r, x, y);
                map[r][c] = ZernikeSum(coefs, first, x, y);
            }
    };
    // At least 32 rows go to a band, and the lower bound of 1 covers small maps and thread counts
    // below 1. With 8 threads and 100 rows, 100 / 32 gives 3 bands of up to 34 rows: 0-33, 34-67
    // and 68-99.
    const int32_t bands = std::clamp(std::min(threads, rows / kRowsPerRenderThread), 1, 64);
    const int32_t per = rows / bands + (rows % bands != 0);
    // The bands write disjoint rows, so they need no lock. Because `per` is rounded up, the last
    // bands can start past the end; both bounds are capped at `rows`, which makes such a band
    // empty. With 2049 rows in 64 bands of 33, the last one would start at 2079.
    platform::RunConcurrently(bands, [&](int b) { band(std::min(rows, b * per), std::min(rows, (b + 1) * per)); });
}

void MapPvRms(const TDoubleMatrix& map, const TByteMask& mask, double& pv, double& rms)
{
    pv = 0.0;
    rms = 0.0;
    const TGrid g = GridOf(map, mask);
    int64_t count = 0;
    double sum = 0.0;
    double lo = 0.0;
    double hi = 0.0;
    for (int32_t r = 0; r < g.Rows; ++r)
    {
        for (int32_t c = 0; c < g.Cols; ++c)
        {
            if (mask[r][c] == 0)
                continue;
            const double v = map[r][c];
            // The first pupil cell seeds both extremes. Starting from 0 would widen the range of a
            // map whose values all have the same sign.
            lo = count == 0 ? v : std::min(lo, v);
            hi = count == 0 ? v : std::max(hi, v);
            sum += v;
            ++count;
        }
    }
    if (count == 0)
        return;
    // RMS is taken about the mean, which is why a second pass is needed, and divides by the full
    // count. Values 1, 2 and 3 give pv = 2 and rms = sqrt(2 / 3), about 0.816.
    const double mean = sum / count;
    double sq = 0.0;
    for (int32_t r = 0; r < g.Rows; ++r)
        for (int32_t c = 0; c < g.Cols; ++c)
            if (mask[r][c] != 0)
                sq += (map[r][c] - mean) * (map[r][c] - mean);
    pv = hi - lo;
    rms = std::sqrt(sq / count);
}

// A Gaussian average over pupil cells only: the weighted sum is divided by the weight that
// actually fell on the pupil, so cells outside neither darken the rim nor leak their values in.
// The kernel is separable, so a row pass and a column pass give the full two-dimensional sums.
void SmoothMaskedMap(TDoubleMatrix& map, const TByteMask& mask, double sigma)
{
    // Negated so that a NaN sigma returns here as well.
    if (!(sigma > 0.05))
        return;
    const TGrid g = GridOf(map, mask);
    const int32_t n = g.N;
    if (n <= 0)
        return;
    // Beyond the grid the kernel has no cells to weigh, so a radius above N changes nothing.
    const double wanted = std::ceil(3.0 * sigma);
    // Compared as a double before the cast, since a huge or infinite `wanted` does not fit an
    // int32_t. A sigma of 2 gives radius 6 and 13 kernel entries.
    const int32_t radius = wanted >= n ? n : std::max(1, static_cast<int32_t>(wanted));
    TDoubleVector kernel(size_t(2 * radius + 1));
    for (int32_t k = -radius; k <= radius; ++k)
        kernel[k + radius] = std::exp(-0.5 * (k / sigma) * (k / sigma));
    auto inPupil = [&](int32_t r, int32_t c) { return r < g.Rows && c < g.Cols && mask[r][c] != 0; };

    // v holds the row-wise weighted sums and w the matching weights, both before any division;
    // dividing after the row pass would weigh partly masked rows wrongly.
    TDoubleMatrix v(n, n, 0.0);
    TDoubleMatrix w(n, n, 0.0);
    for (int32_t r = 0; r < n; ++r)
    {
        for (int32_t c = 0; c < n; ++c)
        {
            double sv = 0.0;
            double sw = 0.0;
            const int32_t kEnd = std::min(n - 1, c + radius);
            for (int32_t k = std::max(0, c - radius); k <= kEnd; ++k)
            {
                if (!inPupil(r, k))
                    continue;
                const double gk = kernel[k - c + radius];
                sv += gk * map[r][k];
                sw += gk;
            }
            v[r][c] = sv;
            w[r][c] = sw;
        }
    }
    // The map can be overwritten in place because this pass reads only v and w.
    for (int32_t r = 0; r < g.Rows; ++r)
    {
        for (int32_t c = 0; c < g.Cols; ++c)
        {
            if (mask[r][c] == 0)
                continue;
            double t = 0.0;
            double s = 0.0;
            const int32_t lEnd = std::min(n - 1, r + radius);
            for (int32_t l = std::max(0, r - radius); l <= lEnd; ++l)
            {
                const double gl = kernel[l - r + radius];
                t += gl * v[l][c];
                s += gl * w[l][c];
            }
            if (s > 0.0)
                map[r][c] = t / s;
        }
    }
}

bool ZernikeToAnnularCoefficients(const TDoubleVector& coefs, const TByteMask& mask, TDoubleVector& annular)
{
    annular.clear();
    if (mask.Empty() || coefs.empty())
        return false;
    const int32_t n = mask.Height();
    const TGrid g{n, n, std::min(n, mask.Width())};
    const int32_t step = SubsampleStep(CountPupilCells(mask, g), 40000.0f);
    // The thinned mask keeps the full size, with skipped cells set to 0, so the remaining cells
    // keep their pupil positions.
    TByteMask sub(mask.Height(), mask.Width(), 0);
    for (int32_t r = 0; r < g.Rows; r += step)
        for (int32_t c = 0; c < g.Cols; c += step)
            sub[r][c] = mask[r][c] != 0 ? 1 : 0;

    TZAnnularBasis basis;
    // The minimum is taken in size_t, before the cast, so a very long vector cannot wrap to a
    // small or negative count.
    const int32_t termCount = static_cast<int32_t>(std::min<size_t>(coefs.size(), ZernikeMaxTerms + 1));
    if (!BuildAnnularBasis(sub, termCount, basis))
        return false;
    annular = AnnularBasisApply(basis, coefs);
    // The caller gets one annular coefficient per input coefficient, or false and an empty vector.
    if (annular.size() != coefs.size())
    {
        annular.clear();
        return false;
    }
    return true;
}

// Works backwards: each destination cell looks up the source position that turns onto it, which
// leaves no holes. `dest` and `destMask` are cleared first, so they must not be the same objects
// as `src` and `mask`. Only cells set in the source mask are filled, so the pupil outline does not
// turn with the content.
void RotateWavefrontMap(TDoubleMatrix& dest, const TDoubleMatrix& src, const TByteMask& mask, TByteMask& destMask,
                        double angleDeg)
{
    const TGrid g = GridOf(src, mask);
    const int32_t n = g.N;
    dest.Assign(n, n, 0.0);
    destMask.Assign(n, n, 0);
    const double a = angleDeg * DegToRad;
    const double cosA = std::cos(a);
    const double sinA = std::sin(a);
    auto isPupil = [&](int64_t r, int64_t c)
    { return r >= 0 && c >= 0 && r < g.Rows && c < g.Cols && mask[int32_t(r)][int32_t(c)] != 0; };

    ForEachPupilCell(mask, n, g.Rows, g.Cols, 1,
                     [&](int32_t r, int32_t c, double x, double y)
                     {
                         // Rotates (x, y) and inverts PupilCoordinates to get a fractional source
                         // column and row. At 90 degrees the cell at the right edge (1, 0) reads
                         // the source at the top (0, 1).
                         const double sc = (cosA * x - sinA * y + 1.0) * 0.5 * n - 0.5;
                         const double sr = (1.0 - (sinA * x + cosA * y)) * 0.5 * n - 0.5;
                         if (!std::isfinite(sc) || !std::isfinite(sr))
                             return;
                         const int64_t c0 = static_cast<int64_t>(std::floor(sc));
                         const int64_t r0 = static_cast<int64_t>(std::floor(sr));
                         // Blending needs all four neighbours in the pupil, otherwise a masked
                         // value would leak in. At the rim the nearest cell is used instead, and
                         // if that is masked too the cell stays 0 and unset.
                         if (isPupil(r0, c0) && isPupil(r0, c0 + 1) && isPupil(r0 + 1, c0) && isPupil(r0 + 1, c0 + 1))
                         {
                             const int32_t i0 = int32_t(r0);
                             const int32_t j0 = int32_t(c0);
                             dest[r][c] = Bilinear(src[i0][j0], src[i0][j0 + 1], src[i0 + 1][j0], src[i0 + 1][j0 + 1],
                                                   sc - c0, sr - r0);
                             destMask[r][c] = 1;
                             return;
                         }
                         const int64_t rn = std::clamp<int64_t>(platform::Round(sr), 0, n - 1);
                         const int64_t cn = std::clamp<int64_t>(platform::Round(sc), 0, n - 1);
                         if (isPupil(rn, cn))
                         {
                             dest[r][c] = src[int32_t(rn)][int32_t(cn)];
                             destMask[r][c] = 1;
                         }
                     });
}

// Turns each pair of terms (n, m) and (n, -m) as a two-dimensional vector by m times the angle;
// terms with m = 0 have no direction and stay as copied.
void RotateZernikeCoefficients(TDoubleVector& dest, const TDoubleVector& coefs, double angleDeg)
{
    dest = coefs;
    for (size_t i = 0; i < coefs.size() && i <= size_t(INT32_MAX); ++i)
    {
        int32_t n = 0;
        int32_t m = 0;
        AnsiZernikeNM(int32_t(i), n, m);
        // Each pair is handled once, from its positive m. Its partner has the lower index, so d is
        // in range whenever i is: i = 5 (n = 2, m = 2) pairs with d = 3.
        if (m < 1)
            continue;
        const int32_t d = AnsiZernikeIndex(n, -m);
        // Both old values are read before either is written, so `dest` may be the same vector as
        // `coefs`.
        const double c = coefs[i];
        const double s = coefs[d];
        const double phi = angleDeg * DegToRad * m;
        dest[i] = c * std::cos(phi) - s * std::sin(phi);
        dest[d] = c * std::sin(phi) + s * std::cos(phi);
    }
}

} // namespace framework
