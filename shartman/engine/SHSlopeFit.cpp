/*
 * Turns lenslet slopes into a wavefront by normal equations or by conjugate gradients over an edge
 * list, and reduces wavefronts to PV and RMS. The rows from BuildFitRows depend only on the
 * samples and the mode count, so one build can serve several FitSlopes calls with other slopes or
 * another choice of lenslets. ReconstructZonal needs no rows, only positions, slopes and the
 * neighbour table. Outputs are reset before the first early return, so a failed call leaves no
 * older values behind.
 */
#include "shartman/engine/SHSlopeFit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace shartman
{

using framework::TDoubleMatrix;
using framework::TDoubleVector;

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

void BuildFitRows(TFitRows& rows, const std::vector<TSampleSet>& samples, int32_t modes)
{
    const auto n = int32_t(samples.size());
    const int32_t u = std::max(0, modes - 1);
    rows.RowsX.Assign(n, u, 0.0);
    rows.RowsY.Assign(n, u, 0.0);
    if (u == 0)
        return;
    for (int32_t k = 0; k < n; ++k)
    {
        const TSampleSet& s = samples[size_t(k)];
        // The rows stay zero and the division by the sample count is avoided. FitSlopes goes by
        // its use flags alone, so those must leave such a lenslet out.
        if (s.empty())
            continue;
        // Term l goes to column l - 1. Piston has no gradient, and a column of zeros for it would
        // make the normal matrix singular.
        for (int32_t l = 1; l < modes; ++l)
        {
            double gx = 0, gy = 0;
            for (const TSample& p : s)
            {
                double dx, dy;
                framework::ZernikeGradient(l, p.X, p.Y, dx, dy);
                gx += dx;
                gy += dy;
            }
            rows.RowsX[k][l - 1] = gx / double(s.size());
            rows.RowsY[k][l - 1] = gy / double(s.size());
        }
    }
}

bool FitSlopes(const TFitRows& rows, const TDoubleVector& sx, const TDoubleVector& sy, const std::vector<bool>& use,
               int32_t modes, TDoubleVector& coefs, double& residual, TDoubleMatrix& covariance)
{
    coefs.clear();
    residual = kNaN;
    covariance.Clear();
    // The rows must have been built for the same mode count; another width is refused.
    const int32_t u = modes - 1;
    if (u < 1 || rows.RowsX.Width() != u || rows.RowsY.Width() != u)
        return false;
    const int32_t n = std::min({rows.RowsX.Height(), int32_t(sx.size()), int32_t(sy.size()), int32_t(use.size())});
    TDoubleMatrix a(u, u, 0.0);
    TDoubleVector b(size_t(u), 0.0);
    int32_t k = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        if (!use[size_t(i)])
            continue;
        ++k;
        const double* rx = rows.RowsX[i];
        const double* ry = rows.RowsY[i];
        // Both slope directions add to one u x u system, so its size does not grow with the
        // lenslets.
        for (int32_t p = 0; p < u; ++p)
        {
            for (int32_t q = 0; q < u; ++q)
                a[p][q] += rx[p] * rx[q] + ry[p] * ry[q];
            b[size_t(p)] += rx[p] * sx[size_t(i)] + ry[p] * sy[size_t(i)];
        }
    }
    // Each lenslet gives two equations, and two more than the unknowns are required. With 10 modes
    // u is 9: 5 lenslets give 10 < 11 and fail, 6 give 12 and pass.
    if (2 * k < u + 2)
        return false;
    TDoubleVector c;
    if (!framework::SolveLinearSystem(a, b, c))
        return false;
    double q = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        if (!use[size_t(i)])
            continue;
        double fx = 0, fy = 0;
        for (int32_t p = 0; p < u; ++p)
        {
            fx += rows.RowsX[i][p] * c[size_t(p)];
            fy += rows.RowsY[i][p] * c[size_t(p)];
        }
        q += (sx[size_t(i)] - fx) * (sx[size_t(i)] - fx) + (sy[size_t(i)] - fy) * (sy[size_t(i)] - fy);
    }
    coefs.assign(size_t(modes), 0.0);
    for (int32_t p = 0; p < u; ++p)
        coefs[size_t(p) + 1] = c[size_t(p)];
    // The residual is the RMS per slope component, over all 2k of them. The covariance below
    // divides by the degrees of freedom instead: for k = 6 and u = 9, 12 here and 3 there.
    residual = std::sqrt(q / std::max(1, 2 * k));
    TDoubleMatrix inv;
    // A failed inversion still returns true with the coefficients set, so test the covariance for
    // being empty before indexing it.
    if (framework::InvertMatrix(a, inv))
    {
        covariance.Assign(modes, modes, 0.0);
        const double f = q / std::max(1, 2 * k - u);
        for (int32_t p = 0; p < u; ++p)
            for (int32_t r = 0; r < u; ++r)
                covariance[p + 1][r + 1] = f * inv[p][r];
    }
    return true;
}

bool ReconstructZonal(const std::vector<TZonalInput>& lenslets, int32_t count, const std::vector<int32_t>& neighbours,
                      int32_t entries, TDoubleVector& values)
{
    values.clear();
    const int32_t n = std::min(count, int32_t(lenslets.size()));
    if (n < 4 || entries < 1 || int64_t(neighbours.size()) < int64_t(n) * entries)
        return false;
    struct TEdge
    {
        int32_t I, J;
        double G;
    };
    std::vector<TEdge> edges;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t e = 0; e < entries; ++e)
        {
            // Each pair is taken once, from its lower index, which also drops the -1 entries. A
            // neighbour listed only under the higher index gives no edge.
            const int32_t j = neighbours[size_t(i) * size_t(entries) + size_t(e)];
            if (j <= i || j >= n)
                continue;
            const TZonalInput& a = lenslets[size_t(i)];
            const TZonalInput& b = lenslets[size_t(j)];
            // Mean slope of the two ends times the step between them, the expected value at j
            // minus that at i. X slopes of 10 and 14 over a step of 0.1 in X alone give 1.2 nm.
            const double g = 0.5 * (a.SlopeX + b.SlopeX) * (b.PupilX - a.PupilX) +
                             0.5 * (a.SlopeY + b.SlopeY) * (b.PupilY - a.PupilY);
            edges.push_back({i, j, g});
        }
    // Connecting n lenslets takes at least n - 1 edges. The count does not prove that they are
    // connected; separate groups have no height relation to each other.
    if (int64_t(edges.size()) < int64_t(n) - 1)
        return false;
    TDoubleVector rhs(size_t(n), 0.0);
    for (const TEdge& e : edges)
    {
        rhs[size_t(e.J)] += e.G;
        rhs[size_t(e.I)] -= e.G;
    }
    auto apply = [&](const TDoubleVector& v, TDoubleVector& out)
    {
        // Edge differences cancel for a constant vector, so this tiny diagonal term keeps the
        // matrix positive definite. The loop also overwrites out, which needs no clearing
        // beforehand.
        for (int32_t i = 0; i < n; ++i)
            out[size_t(i)] = 1e-9 * v[size_t(i)];
        for (const TEdge& e : edges)
        {
            const double d = v[size_t(e.I)] - v[size_t(e.J)];
            out[size_t(e.I)] += d;
            out[size_t(e.J)] -= d;
        }
    };
    auto dot = [n](const TDoubleVector& a, const TDoubleVector& b)
    {
        double s = 0;
        for (int32_t i = 0; i < n; ++i)
            s += a[size_t(i)] * b[size_t(i)];
        return s;
    };
    TDoubleVector v(size_t(n), 0.0), r = rhs, p = rhs, q(size_t(n), 0.0);
    double rr = dot(r, r);
    const double rr0 = rr;
    const int64_t cap = 5 * int64_t(n) + 200;
    // rr is a squared norm, so 1e-20 means a residual reduced by 1e-10. Zero slopes skip the loop
    // and give zeros; reaching the cap keeps the values found so far.
    for (int64_t it = 0; it < cap && rr > 1e-20 * std::max(rr0, 1e-30); ++it)
    {
        apply(p, q);
        const double pq = dot(p, q);
        // Written negated so that a NaN stops here too, before the division.
        if (!(pq > 0))
            break;
        const double alpha = rr / pq;
        for (int32_t i = 0; i < n; ++i)
        {
            v[size_t(i)] += alpha * p[size_t(i)];
            r[size_t(i)] -= alpha * q[size_t(i)];
        }
        const double rr1 = dot(r, r);
        for (int32_t i = 0; i < n; ++i)
            p[size_t(i)] = r[size_t(i)] + (rr1 / rr) * p[size_t(i)];
        rr = rr1;
    }
    // Slopes fix only differences between lenslets, so the free constant is settled by making the
    // mean zero.
    double mean = 0;
    for (double x : v)
        mean += x;
    mean /= n;
    for (double& x : v)
        x -= mean;
    values = std::move(v);
    return true;
}

// The RMS is taken about the mean of the masked pixels, so an offset of the map changes neither
// figure. Values 1, 2 and 3 give PV 2 and RMS 0.816.
void MapStatistics(const framework::TDoubleImage& map, const framework::TByteMask& mask, double& pv, double& rms)
{
    pv = rms = kNaN;
    if (map.Height() != mask.Height() || map.Width() != mask.Width())
        return;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo, sum = 0;
    int64_t count = 0;
    for (size_t i = 0; i < map.Size(); ++i)
        if (mask.Data()[i] != 0)
        {
            const double v = map.Data()[i];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            sum += v;
            ++count;
        }
    if (count == 0)
        return;
    const double mean = sum / double(count);
    double ss = 0;
    for (size_t i = 0; i < map.Size(); ++i)
        if (mask.Data()[i] != 0)
            ss += (map.Data()[i] - mean) * (map.Data()[i] - mean);
    pv = hi - lo;
    rms = std::sqrt(ss / double(count));
}

void AnnularStatistics(const framework::TZAnnularBasis& basis, const TDoubleVector& coefs,
                       const std::vector<bool>& excluded, double& pv, double& rms)
{
    pv = rms = kNaN;
    if (!basis.Valid || basis.PixelCount <= 0)
        return;
    // The exclusion flags below index these converted terms, not the coefficients passed in. Terms
    // beyond the end of the flags are included.
    const TDoubleVector a = framework::AnnularBasisApply(basis, coefs);
    const int32_t t = std::min(int32_t(a.size()), basis.Basis.Height());
    const int32_t np = std::min(basis.PixelCount, basis.Basis.Width());
    double lo = std::numeric_limits<double>::infinity(), hi = -lo, s = 0, s2 = 0;
    for (int32_t i = 0; i < np; ++i)
    {
        double w = 0;
        for (int32_t l = 0; l < t; ++l)
            if (!(size_t(l) < excluded.size() && excluded[size_t(l)]) && a[size_t(l)] != 0)
                w += a[size_t(l)] * basis.Basis[l][i];
        lo = std::min(lo, w);
        hi = std::max(hi, w);
        s += w;
        s2 += w * w;
    }
    pv = hi - lo;
    const double mean = s / np;
    // Rounding can bring the difference slightly below zero for a nearly constant wavefront;
    // without the clamp the root would be NaN.
    rms = std::sqrt(std::max(0.0, s2 / np - mean * mean));
}

} // namespace shartman
