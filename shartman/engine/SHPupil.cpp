/*
 * Estimates the illuminated pupil from the lenslet fluxes and supplies the geometry of the
 * reconstruction. AutoPupil works in image pixels, while the subsamples and the mask use pupil
 * units with outer radius 1 and share InPupilAnnulus as their single rule for what lies inside.
 * NullSlopes differentiates NullTestWavefront, which in turn rests on ConicSag, to give the slopes
 * expected from a conic mirror.
 */
#include "shartman/engine/SHPupil.h"

#include <algorithm>
#include <cmath>

namespace shartman
{

TSHPupil AutoPupil(const TSHReference& ref, const TSHImageEvals& evals, double e)
{
    TSHPupil pupil;
    const size_t n = ref.Spots.size();
    if (!ref.Valid || n == 0)
        return pupil;
    int32_t m = 0;
    for (const TSHImageEval& ev : evals)
        m += ev.Ok ? 1 : 0;
    if (m == 0)
        return pupil;

    std::vector<int32_t> validCount(n, 0);
    std::vector<double> flux(n, 0.0);
    for (const TSHImageEval& ev : evals)
    {
        if (!ev.Ok)
            continue;
        for (size_t k = 0; k < n && k < ev.Spots.size(); ++k)
        {
            validCount[k] += ev.Spots[k].Valid ? 1 : 0;
            if (ev.Spots[k].Found && std::isfinite(ev.Spots[k].Flux))
                flux[k] += std::max(0.0, ev.Spots[k].Flux);
        }
    }
    // Divides by all usable images, so one in which the spot was not found counts as zero flux.
    for (double& f : flux)
        f /= m;
    // Half the usable images, rounded up: 2 of 3, 2 of 4, 1 of 1.
    const int32_t need = std::max(1, (m + 1) / 2);
    std::vector<bool> well(n);
    int32_t wellCount = 0;
    for (size_t k = 0; k < n; ++k)
    {
        well[k] = validCount[k] >= need;
        wellCount += well[k] ? 1 : 0;
    }

    const TLatticeCells cells(ref.Spots);
    std::vector<double> rel(n, 0.0);
    std::vector<double> near;
    for (size_t k = 0; k < n; ++k)
    {
        near.clear();
        for (int64_t dc = -2; dc <= 2; ++dc)
            for (int64_t dr = -2; dr <= 2; ++dr)
            {
                const int32_t j = cells.Find(ref.Spots[k].Col + dc, ref.Spots[k].Row + dr);
                if (j >= 0 && well[size_t(j)])
                    near.push_back(flux[size_t(j)]);
            }
        if (near.empty())
            continue;
        std::sort(near.begin(), near.end());
        // The local median over the 5 x 5 block serves as full brightness, so a slow change of
        // illumination across the pupil does not pass for an edge.
        const double mid = near[near.size() / 2];
        if (mid > 0)
            rel[k] = flux[k] / mid;
    }

    double wsum = 0, cx = 0, cy = 0;
    for (size_t k = 0; k < n; ++k)
    {
        bool interior = rel[k] >= 0.5;
        for (int64_t dc = -1; dc <= 1 && interior; ++dc)
            for (int64_t dr = -1; dr <= 1 && interior; ++dr)
            {
                if (dc == 0 && dr == 0)
                    continue;
                const int32_t j = cells.Find(ref.Spots[k].Col + dc, ref.Spots[k].Row + dr);
                // A missing or dim neighbour makes this an edge lenslet and stops both loops.
                interior = j >= 0 && rel[size_t(j)] >= 0.5;
            }
        // Interior lenslets count as whole cells, so flux ripple does not alter the area; an edge
        // lenslet at 0.4 of the local flux adds 0.4 of a cell.
        const double w = interior ? 1.0 : std::clamp(rel[k], 0.0, 1.0);
        wsum += w;
        cx += w * ref.Spots[k].X;
        cy += w * ref.Spots[k].Y;
    }
    if (wellCount < 4 || !(wsum > 0))
        return pupil;
    // The cap at 0.9 keeps 1 - e * e at 0.19 or more for the division below.
    e = std::clamp(std::isnan(e) ? 0.0 : e, 0.0, 0.9);
    pupil.CenterX = cx / wsum;
    pupil.CenterY = cy / wsum;
    // Solves area = pi R^2 (1 - e^2) for R: 100 cells of 400 px^2 with e = 0 give about 112.8 px.
    pupil.Radius = std::sqrt(wsum * LensletCellArea(ref) / (M_PI * (1 - e * e)));
    pupil.Valid = std::isfinite(pupil.Radius) && std::isfinite(pupil.CenterX) && std::isfinite(pupil.CenterY);
    return pupil;
}

double LensletCellArea(const TSHReference& ref)
{
    const TSHGrid& g = ref.Grid;
    // The area of the parallelogram spanned by the two steps, which also holds for a skewed
    // lattice.
    const double a = std::abs(g.ColStepX * g.RowStepY - g.RowStepX * g.ColStepY);
    return a > 0 ? a : g.Pitch * g.Pitch;
}

bool InPupilAnnulus(double x, double y, double e)
{
    const double r2 = x * x + y * y;
    return r2 >= e * e && r2 <= 1;
}

void LensletSubSamples(TSampleSet& set, double x, double y, double ax, double ay, double bx, double by, double e)
{
    set.clear();
    for (int32_t i = 0; i < 5; ++i)
        for (int32_t k = 0; k < 5; ++k)
        {
            // Both offsets run through -0.4, -0.2, 0, 0.2 and 0.4 of a step. Points outside the
            // annulus are dropped, so the set can end up empty.
            const double u = (i + 0.5) / 5 - 0.5, v = (k + 0.5) / 5 - 0.5;
            const double px = x + u * ax + v * bx, py = y + u * ay + v * by;
            if (InPupilAnnulus(px, py, e))
                set.push_back({px, py});
        }
}

void MakePupilMask(framework::TByteMask& mask, int32_t n, double e)
{
    mask.Assign(n, n, 0);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            mask[i][j] = InPupilAnnulus((j + 0.5) / n * 2 - 1, 1 - (i + 0.5) / n * 2, e) ? 1 : 0;
}

double ConicSag(double k, double r, double radius)
{
    const double r2 = radius * radius;
    return r2 / (r * (1 + std::sqrt(std::max(0.0, 1 - (1 + k) * r2 / (r * r)))));
}

double NullTestWavefront(double k, double r, double a, double rho)
{
    const double rr = rho * a;
    const double z = ConicSag(k, r, rr);
    // Twice the path difference from the centre of curvature, in nm for lengths in mm. A sphere, k
    // = 0, gives 0 up to rounding.
    return -2 * (std::sqrt(rr * rr + (r - z) * (r - z)) - r) * 1000000;
}

void NullSlopes(const TSampleSet& samples, double k, double r, double a, double& sx, double& sy)
{
    sx = sy = 0;
    if (samples.empty())
        return;
    for (const TSample& s : samples)
    {
        const double rho = std::hypot(s.X, s.Y);
        // The slope vanishes at the centre by symmetry; the sample still counts in the mean.
        if (rho < 1e-9)
            continue;
        // The lower point stops at 0, so the divisor uses the actual width of the step.
        const double lo = std::max(0.0, rho - 1e-4);
        const double d = (NullTestWavefront(k, r, a, rho + 1e-4) - NullTestWavefront(k, r, a, lo)) / (rho + 1e-4 - lo);
        sx += d * s.X / rho;
        sy += d * s.Y / rho;
    }
    sx /= double(samples.size());
    sy /= double(samples.size());
}

} // namespace shartman
