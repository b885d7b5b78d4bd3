/*
 * Turns a pair of equally sized images and a pupil mask into a zero-mean difference signal on the
 * mask, in a plain and a folded variant. Both variants estimate a background outside the lit area,
 * sum the positive flux, and compare the images pixel by pixel after normalising each with its own
 * background and flux. The folded variant first derives centre, radii and margins from the mask,
 * then computes one plane of pixel distances that the zone, band and sector steps share. Its order
 * matters: irregular sectors are found before folding so that their light is not folded, their
 * edge band is replaced after folding, and the mean is removed last because both steps change it.
 * Apart from the output arguments, the only state written is the EdgeNote of the hold's run
 * record.
 */
#include "roddier/shared/RoddierCurvature.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace roddier
{

namespace
{

// Stands for a sector without a measured edge radius; it compares unequal even to itself, so
// readers test it with std::isnan or std::isfinite.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = std::numbers::pi;
constexpr double kDegPerRad = 57.29577951308232;

// Distance of a pixel from the centre (std::hypot guards against overflow that pixel offsets never
// reach, at several times the cost).
double Dist(double dx, double dy)
{
    return std::sqrt(dx * dx + dy * dy);
}

// The distance of every pixel from the centre, computed once per signal.
TDoubleImage DistancePlane(int32_t h, int32_t w, double cx, double cy)
{
    TDoubleImage r(h, w);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            r[y][x] = Dist(x - cx, y - cy);
    return r;
}

// atan2 within about 1e-6 rad: octant reduction and a minimax polynomial of atan on 0 .. 1.
double ApproxAtan2(double y, double x)
{
    const double ax = std::abs(x), ay = std::abs(y);
    const double hi = std::max(ax, ay), lo = std::min(ax, ay);
    // Both offsets are zero at the exact centre, where lo / hi would be 0 / 0; the angle is then
    // 0, as with std::atan2.
    if (hi == 0)
        return 0;
    const double t = lo / hi, t2 = t * t;
    double a =
        ((((((-0.0040540580 * t2 + 0.0218612288) * t2 - 0.0559098861) * t2 + 0.0964200441) * t2 - 0.1390853351) * t2 +
          0.1994653599) *
             t2 -
         0.3332985605) *
            t2 * t +
        0.9999993329 * t;
    // The polynomial covers only the first octant, and three reflections restore the rest in this
    // order. For y = -2, x = -1: t = 0.5 gives 0.4636, the swap of axes 1.1071, the negative x
    // 2.0344 and the negative y -2.0344.
    if (ay > ax)
        a = kPi / 2 - a;
    if (x < 0)
        a = kPi - a;
    return y < 0 ? -a : a;
}

} // namespace

int32_t FastSectorIndex(int32_t x, int32_t y, int32_t n, double cx, double cy)
{
    const double f = (ApproxAtan2(y - cy, x - cx) + kPi) / (2 * kPi) * n;
    const double k = std::floor(f);
    // With 90 sectors an angle error of 1e-6 rad shifts f by about 1.4e-5, far below the 1e-3
    // guard, so a pixel accepted here cannot land in a neighbouring sector. For n = 24 the offset
    // (10, 1) gives f = 12.38 and sector 12 at once, while (1, 0) gives f = 12, a boundary, and
    // goes to the exact function.
    if (f - k > 1e-3 && k + 1 - f > 1e-3 && k >= 0 && k < n)
        return int32_t(k);
    return SectorIndex(x, y, n, cx, cy);
}

namespace
{

// The sector of every pixel at a distance from `low` to `limit` (-1 elsewhere), shared by both
// images. The edge radii read nothing nearer than 0.6 R: the interior ring starts there and the
// profile scan at 0.85 R.
std::vector<int32_t> SectorPlane(const TDoubleImage& dist, int32_t n, double cx, double cy, double low, double limit)
{
    // Row-major, like the index y * width + x in the loop and in EdgeRadii; the -1 tells EdgeRadii
    // to skip the pixel.
    std::vector<int32_t> sectors(dist.Size(), -1);
    for (int32_t y = 0; y < dist.Height(); ++y)
        for (int32_t x = 0; x < dist.Width(); ++x)
            if (dist[y][x] >= low && dist[y][x] <= limit)
                sectors[size_t(y) * size_t(dist.Width()) + size_t(x)] = FastSectorIndex(x, y, n, cx, cy);
    return sectors;
}

void EdgeRadii(const TDoubleImage& image, const TByteMask& mask, const TDoubleImage& dist,
               const std::vector<int32_t>& sectors, int32_t n, double r, double margin, double background, double scale,
               TDoubleVector& radii);

void FoldZonesOn(const TByteMask& mask, const TDoubleImage& dist, const TFoldGeometry& g, TByteMask& zones);

double Clamp2(double v)
{
    return std::clamp(v, -2.0, 2.0);
}

// Normalised intensity of a pixel.
double Normalised(double value, double background, double flux)
{
    // The clipping matches the one in PositiveFlux, so the normalised values sum to 1 over the
    // pixels the flux was taken from, whatever the exposure of the image.
    return std::max(0.0, value - background) / flux;
}

// A Poisson problem with Neumann boundary conditions is solvable only for a right-hand side of
// zero mean. Pixels outside the mask are not touched and keep their zero.
void SubtractMaskMean(TDoubleImage& s, const TByteMask& mask)
{
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < mask.Size(); ++i)
        if (mask.Data()[i])
        {
            sum += s.Data()[i];
            ++count;
        }
    if (count == 0)
        return;
    const double mean = sum / double(count);
    for (size_t i = 0; i < mask.Size(); ++i)
        if (mask.Data()[i])
            s.Data()[i] -= mean;
}

// The upper median: the element at index count div 2 of the sorted values.
double UpperMedian(TDoubleVector v)
{
    if (v.empty())
        return 0;
    // The vector is passed by value, so sorting leaves the caller's order intact. For 1, 2, 3, 4
    // the result is 3, not 2.5.
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The signal reads the three arrays pixel by pixel: one size for all.
void CheckSameSize(const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask)
{
    if (intra.Width() != extra.Width() || intra.Height() != extra.Height() || mask.Width() != intra.Width() ||
        mask.Height() != intra.Height())
        throw platform::Exception("The intra and extra images and the mask differ in size.");
}

} // namespace

double BackgroundLevel(const TDoubleImage& image, const TByteMask& exclude)
{
    double sum = 0, sum2 = 0;
    size_t count = 0;
    for (size_t i = 0; i < image.Size(); ++i)
        if (!exclude.Data()[i])
        {
            const double v = image.Data()[i];
            sum += v;
            sum2 += v * v;
            ++count;
        }
    if (count == 0)
        return 0;
    const double mean = sum / double(count);
    // Rounding can make the variance of a nearly constant background slightly negative; without
    // the lower bound its root would be NaN.
    const double sigma = std::sqrt(std::max(0.0, sum2 / double(count) - mean * mean));
    if (sigma == 0)
        return mean;
    // A second pass drops outliers such as stars. With 99 pixels at 10 and one at 1010 the mean is
    // 20 and sigma about 99.5; the bright pixel lies 990 away, beyond 298.5, so the result is 10.
    double kept = 0;
    size_t keptCount = 0;
    for (size_t i = 0; i < image.Size(); ++i)
        if (!exclude.Data()[i] && std::abs(image.Data()[i] - mean) <= 3 * sigma)
        {
            kept += image.Data()[i];
            ++keptCount;
        }
    return keptCount > 0 ? kept / double(keptCount) : mean;
}

double PositiveFlux(const TDoubleImage& image, const TByteMask& include, double background)
{
    // Noise below the background counts as zero instead of cancelling light. A NaN pixel or
    // background also adds nothing, because std::max(0.0, NaN) returns its first argument, so a
    // NaN background ends as zero flux in the callers.
    double flux = 0;
    for (size_t i = 0; i < image.Size(); ++i)
        if (include.Data()[i])
            flux += std::max(0.0, image.Data()[i] - background);
    return flux;
}

void LegacyCurvatureSignal(const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask,
                           TDoubleImage& signal)
{
    CheckSameSize(intra, extra, mask);
    // The mask serves as the exclusion here and as the inclusion for the flux, so background and
    // light come from disjoint pixels.
    const double bgI = BackgroundLevel(intra, mask);
    const double bgE = BackgroundLevel(extra, mask);
    const double fI = PositiveFlux(intra, mask, bgI);
    const double fE = PositiveFlux(extra, mask, bgE);
    // The negated form also refuses a NaN flux.
    if (!(fI > 0) || !(fE > 0))
        throw platform::Exception("Zero flux after background subtraction.");
    // Each normalised image sums to 1 over the mask, so i + e averages 2 / N and the floor is a
    // tenth of that: 0.0002 for 1000 pixels. It keeps the quotient small where both images are
    // almost dark.
    const double floor = (2.0 / CountMask(mask)) * 0.1;
    TDoubleImage s(intra.Height(), intra.Width(), 0.0);
    for (size_t p = 0; p < mask.Size(); ++p)
        if (mask.Data()[p])
        {
            const double i = Normalised(intra.Data()[p], bgI, fI);
            const double e = Normalised(extra.Data()[p], bgE, fE);
            // The difference is relative to the mean of both images: e = 3 i gives 1, and a pixel
            // lit in only one image gives 2 or -2 unless the floor is larger than i + e.
            s.Data()[p] = Clamp2(2 * (e - i) / std::max(i + e, floor));
        }
    SubtractMaskMean(s, mask);
    // Assigned only after the last throw, so a refused pair leaves the caller's signal as it was.
    signal = std::move(s);
}

TFoldGeometry FoldGeometryOf(const TByteMask& mask, const TRoddierSolverSettings& settings)
{
    TFoldGeometry g;
    double sx = 0, sy = 0;
    int64_t count = 0;
    for (int32_t y = 0; y < mask.Height(); ++y)
        for (int32_t x = 0; x < mask.Width(); ++x)
            if (mask[y][x])
            {
                sx += x;
                sy += y;
                ++count;
            }
    // Must come before the divisions by count, which would otherwise make the centre NaN.
    if (count == 0)
        throw platform::Exception("Empty mask.");
    g.MaskPixels = int32_t(count);
    g.CX = sx / double(count);
    g.CY = sy / double(count);
    // A second pass over the mask is needed because the radii are measured from the centre just
    // found.
    double rMax = 0, rMin = std::numeric_limits<double>::infinity();
    for (int32_t y = 0; y < mask.Height(); ++y)
        for (int32_t x = 0; x < mask.Width(); ++x)
            if (mask[y][x])
            {
                const double r = Dist(x - g.CX, y - g.CY);
                rMax = std::max(rMax, r);
                rMin = std::min(rMin, r);
            }
    // Half a pixel moves the radius from the centre of the farthest mask pixel to its rim; RInner
    // is moved the other way for the same reason.
    g.ROuter = rMax + 0.5;
    // Without a positive setting the margin is 15 % of the radius but at least 10 pixels: 15 for a
    // radius of 100, 10 for a radius of 40.
    g.Margin = settings.SorEdgeMargin > 0 ? settings.SorEdgeMargin : std::max(10.0, 0.15 * g.ROuter);
    g.RInner = rMin - 0.5;
    // In a filled disc the nearest mask pixel lies within a pixel of the centre, so RInner stays
    // below 1.5 and no inner edge is assumed.
    g.InnerActive = settings.SorEdgeInner && g.RInner > 1.5;
    // The limit of 0.6 RInner keeps the inner zone away from the centre, where the ray direction
    // becomes ill-defined. With RInner = 20 and Margin = 15 it is 12, so the zone starts at radius
    // 8.
    g.InnerMargin = g.InnerActive ? std::min(0.6 * g.RInner, g.Margin) : 0.0;
    // About one sector per 6 pixels of circumference: a radius of 50 gives 52, a radius of 100 is
    // capped at 90 and a radius of 10 raised to 24. The lower limit stays well above the 12
    // measurable sectors that MarkIrregularSectors needs.
    g.Sectors = int32_t(std::clamp<int64_t>(platform::Round(g.ROuter * 2 * kPi / 6), 24, 90));
    return g;
}

void FoldZones(const TByteMask& mask, const TFoldGeometry& g, TByteMask& zones)
{
    FoldZonesOn(mask, DistancePlane(mask.Height(), mask.Width(), g.CX, g.CY), g, zones);
}

namespace
{

void FoldZonesOn(const TByteMask& mask, const TDoubleImage& dist, const TFoldGeometry& g, TByteMask& zones)
{
    TByteMask z(mask.Height(), mask.Width(), 0);
    for (int32_t y = 0; y < mask.Height(); ++y)
        for (int32_t x = 0; x < mask.Width(); ++x)
        {
            if (mask[y][x])
                continue;
            const double r = dist[y][x];
            // Starting one pixel inside ROuter catches the pixels that the stepped rim of the mask
            // leaves out. With ROuter = 50.5 and Margin = 10 the zone holds the unmasked pixels
            // from just above 49.5 to 60.5.
            if (g.ROuter - 1 < r && r <= g.ROuter + g.Margin)
                z[y][x] = 1;
            else if (g.InnerActive && g.RInner - g.InnerMargin <= r && r < g.RInner + 1)
                z[y][x] = 2;
        }
    zones = std::move(z);
}

// FindIrregularSectors over planes of distance and sector that both images share.
void FindIrregularOn(const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask,
                     const TDoubleImage& dist, int32_t n, double cx, double cy, double r, double margin, double bgI,
                     double bgE, double fI, double fE, TBoolArray& flags, int32_t& count, std::string& note);

} // namespace

void FoldedCurvatureSignal(const TRoddierSolverHold& hold, const TDoubleImage& intra, const TDoubleImage& extra,
                           const TByteMask& mask, TDoubleImage& signal)
{
    CheckSameSize(intra, extra, mask);
    const TFoldGeometry g = FoldGeometryOf(mask, hold.Settings());
    const int32_t w = mask.Width(), h = mask.Height();
    const TDoubleImage dist = DistancePlane(h, w, g.CX, g.CY);
    TByteMask zones;
    FoldZonesOn(mask, dist, g, zones);

    // Support: the mask and the fold zones; the extended support adds the hole of the obstruction.
    TByteMask support(h, w, 0), extended(h, w, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            support[y][x] = (mask[y][x] || zones[y][x]) ? 1 : 0;
            extended[y][x] = (support[y][x] || dist[y][x] < g.RInner + 1) ? 1 : 0;
        }
    // With an active inner edge the middle of the hole, which belongs to no zone, is kept out of
    // the background as well, so that stray light there cannot raise it. The fluxes use the
    // support only, so the middle never counts as signal light either.
    const TByteMask& exclude = g.InnerActive ? extended : support;
    const double bgI = BackgroundLevel(intra, exclude);
    const double bgE = BackgroundLevel(extra, exclude);
    const double fI = PositiveFlux(intra, support, bgI);
    const double fE = PositiveFlux(extra, support, bgE);
    if (!(fI > 0) || !(fE > 0))
        throw platform::Exception("Zero flux after background subtraction.");

    // Held as a double so that 1 / n and 2 / n below are not integer divisions.
    const double n = g.MaskPixels;
    double refSum = 0;
    int64_t refCount = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (mask[y][x])
            {
                const double r = dist[y][x];
                // The reference intensity comes from the ring just inside the edge band, for
                // example 70.5 to 85.5 with ROuter = 100.5 and Margin = 15.
                if (g.ROuter - 2 * g.Margin <= r && r < g.ROuter - g.Margin)
                {
                    refSum += (Normalised(intra[y][x], bgI, fI) + Normalised(extra[y][x], bgE, fE)) / 2;
                    ++refCount;
                }
            }
    // The ring can be empty: with ROuter = 10 and Margin = 10 it spans radii from -10 to 0. The
    // fallback 1 / n is the mean of an image of unit flux spread evenly over the mask, and it also
    // keeps iref from being a zero divisor.
    double iref = refCount > 0 ? refSum / double(refCount) : 0.0;
    if (!(iref > 0))
        iref = 1 / n;
    const double floor = (2 / n) * 0.1;

    TDoubleImage s(h, w, 0.0);
    double bandSum = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (mask[y][x])
            {
                const double r = dist[y][x];
                const double i = Normalised(intra[y][x], bgI, fI);
                const double e = Normalised(extra[y][x], bgE, fE);
                if (r >= g.ROuter - g.Margin || (g.InnerActive && r < g.RInner + g.InnerMargin))
                {
                    // Dividing by the common iref instead of the local i + e keeps the value
                    // linear in the light, so the folded values, scaled alike, can be added to it.
                    // It is not clamped, since a steep edge may exceed 2.
                    s[y][x] = (e - i) / iref;
                    bandSum += std::abs(s[y][x]);
                }
                else
                    s[y][x] = Clamp2(2 * (e - i) / std::max(i + e, floor));
            }

    TBoolArray flags;
    int32_t irregular = 0;
    std::string robustNote;
    if (hold.Settings().SorEdgeRobust)
    {
        FindIrregularOn(intra, extra, mask, dist, g.Sectors, g.CX, g.CY, g.ROuter, g.Margin, bgI, bgE, fI, fE, flags,
                        irregular, robustNote);
        // With 52 sectors the limit is 15.6, so 15 irregular sectors are still treated and 16 are
        // not. Zeroing the count switches off both uses of the flags below, and every sector is
        // folded as usual.
        if (irregular > 0.3 * g.Sectors)
        {
            robustNote = platform::Format("robust edge: %d of %d sectors irregular (> 30 %%), not applied",
                                          {irregular, g.Sectors});
            irregular = 0;
        }
    }

    double outerFolded = 0, innerFolded = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const uint8_t zone = zones[y][x];
            if (zone == 0)
                continue;
            // The count is tested before the flags because flags stays empty when the robust edge
            // is off. Only the outer zone is affected; inner pixels are folded in all sectors.
            if (zone == 1 && irregular >= 1 && flags[size_t(SectorIndex(x, y, g.Sectors, g.CX, g.CY))])
                continue;
            const double v = (Normalised(extra[y][x], bgE, fE) - Normalised(intra[y][x], bgI, fI)) / iref;
            const double r = dist[y][x];
            // The zero radius must be caught before the unit vector divides by it; a zero value
            // would only walk the ray for nothing.
            if (v == 0 || r == 0)
                continue;
            const double ux = (x - g.CX) / r, uy = (y - g.CY) / r;
            double t = r;
            bool found = false;
            int64_t tx = 0, ty = 0;
            // Along the ray towards the centre (outer zone) or away from it (inner zone) in quarter
            // pixels, to the first mask pixel.
            while (!found)
            {
                // Bounds the walk when the ray meets no mask pixel: the outer walk ends at the
                // centre, the inner one two pixels beyond the inner band. The light of such a
                // pixel is dropped.
                if (zone == 1 ? t <= 0 : t >= g.RInner + g.InnerMargin + 2)
                    break;
                t += zone == 1 ? -0.25 : 0.25;
                tx = platform::Round(g.CX + t * ux);
                ty = platform::Round(g.CY + t * uy);
                // The range tests come first, since a rounded position may lie outside the image.
                // With the centre at (50, 50) and the last mask pixel of the row at x = 60, a zone
                // pixel at (62, 50) steps inwards and ends at (60, 50).
                found = tx >= 0 && tx < w && ty >= 0 && ty < h && mask[int32_t(ty)][int32_t(tx)];
            }
            if (!found)
                continue;
            // Added, not assigned: several zone pixels along a ray can end on the same mask pixel,
            // on top of the band value already there.
            s[int32_t(ty)][int32_t(tx)] += v;
            (zone == 1 ? outerFolded : innerFolded) += std::abs(v);
        }

    // Runs after the fold because the regular sectors must be averaged with their folded light for
    // the harmonics to carry the edge slope into the irregular ones.
    if (irregular >= 1)
        ReplaceEdgeBand(s, mask, g.Sectors, flags, robustNote, g.CX, g.CY, g.ROuter, g.Margin);
    SubtractMaskMean(s, mask);

    std::string note = platform::Format(
        "SOR edge fold: outer radius %.2f px, margin %.2f px, folded |signal| %.3g (edge band inside the mask %.3g)",
        {g.ROuter, g.Margin, outerFolded, bandSum});
    if (g.InnerActive)
        note += platform::Format("; inner edge: radius %.2f px, margin %.2f px, folded |signal| %.3g",
                                 {g.RInner, g.InnerMargin, innerFolded});
    if (!robustNote.empty())
        note += "; " + robustNote;
    hold.Run().EdgeNote = note;
    signal = std::move(s);
}

int32_t SectorIndex(int32_t x, int32_t y, int32_t n, double cx, double cy)
{
    const double a = std::atan2(y - cy, x - cx);
    const double k = std::floor((a + kPi) / (2 * kPi) * n);
    // A pixel exactly to the left of the centre has the angle pi and would give k = n; the clamp
    // puts it in the last sector, 23 for n = 24.
    return int32_t(std::clamp(k, 0.0, double(n - 1)));
}

double SectorCenterAngle(int32_t k, int32_t n)
{
    // The half step gives the middle of the sector: for n = 24, sector 0 lies at -172.5 degrees
    // and sector 12 at 7.5 degrees.
    return (k + 0.5) * 2 * kPi / n - kPi;
}

bool FitHarmonics(const TDoubleVector& angles, const TDoubleVector& values, const TBoolArray& use, int32_t k,
                  TDoubleVector& coefficients)
{
    // Cleared first so that a failed fit leaves an empty vector, which EvalHarmonics evaluates as
    // 0.
    coefficients.clear();
    if (k < 0)
        return false;
    const int32_t m = 2 * k + 1;
    // The normal equations, with the right-hand side as the extra column m. For k = 3 there are 7
    // unknowns; fewer distinct used angles than that make the matrix singular.
    TDoubleMatrix a(m, m + 1, 0.0);
    TDoubleVector phi(static_cast<size_t>(m));
    for (size_t i = 0; i < angles.size() && i < values.size() && i < use.size(); ++i)
    {
        if (!use[i])
            continue;
        phi[0] = 1;
        for (int32_t j = 1; j <= k; ++j)
        {
            phi[size_t(2 * j - 1)] = std::cos(j * angles[i]);
            phi[size_t(2 * j)] = std::sin(j * angles[i]);
        }
        for (int32_t r = 0; r < m; ++r)
        {
            for (int32_t c = 0; c < m; ++c)
                a[r][c] += phi[size_t(r)] * phi[size_t(c)];
            a[r][m] += phi[size_t(r)] * values[i];
        }
    }
    // Gauss-Jordan with partial pivoting (the first of equal pivots).
    for (int32_t i = 0; i < m; ++i)
    {
        int32_t pivot = i;
        for (int32_t r = i + 1; r < m; ++r)
            if (std::abs(a[r][i]) > std::abs(a[pivot][i]))
                pivot = r;
        // The negated form also takes a NaN pivot as singular.
        if (!(std::abs(a[pivot][i]) >= 1e-12))
            return false;
        if (pivot != i)
            for (int32_t c = 0; c <= m; ++c)
                std::swap(a[i][c], a[pivot][c]);
        // Copied before the loop, which overwrites a[i][i] while later columns still have to be
        // divided by it. The factor f below is copied for the same reason.
        const double p = a[i][i];
        for (int32_t c = 0; c <= m; ++c)
            a[i][c] /= p;
        for (int32_t r = 0; r < m; ++r)
        {
            const double f = a[r][i];
            if (r == i || f == 0)
                continue;
            for (int32_t c = 0; c <= m; ++c)
                a[r][c] -= f * a[i][c];
        }
    }
    coefficients.resize(size_t(m));
    for (int32_t r = 0; r < m; ++r)
        coefficients[size_t(r)] = a[r][m];
    return true;
}

double EvalHarmonics(const TDoubleVector& coefficients, double theta)
{
    if (coefficients.empty())
        return 0;
    double v = coefficients[0];
    // The size is 2 K + 1, so 7 coefficients mean order 3.
    const size_t k = (coefficients.size() - 1) / 2;
    for (size_t j = 1; j <= k; ++j)
        v += coefficients[2 * j - 1] * std::cos(double(j) * theta) + coefficients[2 * j] * std::sin(double(j) * theta);
    return v;
}

namespace
{

void EdgeRadii(const TDoubleImage& image, const TByteMask& mask, const TDoubleImage& dist,
               const std::vector<int32_t>& sectors, int32_t n, double r, double margin, double background, double scale,
               TDoubleVector& radii)
{
    radii.assign(size_t(std::max(n, 0)), kNaN);
    if (n <= 0)
        return;
    // Bins are one pixel wide. With r + margin = 60.5 there are 63 of them, so the largest index,
    // floor(60.5) = 60, always fits.
    const int32_t bins = int32_t(std::ceil(r + margin)) + 2;
    std::vector<double> binSum(size_t(n) * size_t(bins), 0.0), interiorSum(size_t(n), 0.0);
    std::vector<int64_t> binCount(binSum.size(), 0), interiorCount(size_t(n), 0);
    for (int32_t y = 0; y < image.Height(); ++y)
        for (int32_t x = 0; x < image.Width(); ++x)
        {
            const double d = dist[y][x];
            const int32_t s = sectors[size_t(y) * size_t(image.Width()) + size_t(x)];
            if (s < 0 || !(d <= r + margin))
                continue;
            // Unlike Normalised, this keeps values below the background negative, so that noise
            // averages out in the faint bins beyond the edge.
            const double v = (image[y][x] - background) / scale;
            if (mask[y][x] && 0.6 * r <= d && d <= 0.85 * r)
            {
                interiorSum[size_t(s)] += v;
                ++interiorCount[size_t(s)];
            }
            // The profile takes pixels inside and outside the mask, as the edge of the light may
            // lie beyond the mask; only the interior mean is limited to mask pixels.
            const int32_t b = int32_t(std::floor(d));
            if (b >= 0 && b < bins)
            {
                binSum[size_t(s) * size_t(bins) + size_t(b)] += v;
                ++binCount[size_t(s) * size_t(bins) + size_t(b)];
            }
        }
    for (int32_t s = 0; s < n; ++s)
    {
        if (interiorCount[size_t(s)] <= 0)
            continue;
        const double mean = interiorSum[size_t(s)] / double(interiorCount[size_t(s)]);
        // Without positive interior light, half of it is no usable threshold; the sector keeps its
        // NaN and later counts as irregular.
        if (!(mean > 0))
            continue;
        const double half = 0.5 * mean;
        double prev = kNaN;
        for (int32_t j = int32_t(std::floor(0.85 * r)); j < bins; ++j)
        {
            if (j < 0)
                continue;
            const size_t at = size_t(s) * size_t(bins) + size_t(j);
            // A narrow sector can have no pixel in a bin; prev then still holds the last filled
            // one.
            if (binCount[at] == 0)
                continue;
            const double cur = binSum[at] / double(binCount[at]);
            if (cur < half)
            {
                // Interpolates linearly between bin centres one pixel apart. With prev = 0.8, cur
                // = 0.2, half = 0.5 and j = 50 the radius is 50.5 - 0.3 / 0.6 = 50.0. If the first
                // filled bin is already below half, there is nothing to interpolate from and its
                // centre is taken.
                radii[size_t(s)] = (!std::isnan(prev) && prev > cur) ? j + 0.5 - (half - cur) / (prev - cur) : j + 0.5;
                break;
            }
            prev = cur;
        }
    }
}

} // namespace

void SectorEdgeRadii(const TDoubleImage& image, const TByteMask& mask, int32_t n, double cx, double cy, double r,
                     double margin, double background, double scale, TDoubleVector& radii)
{
    const TDoubleImage dist = DistancePlane(image.Height(), image.Width(), cx, cy);
    // SectorPlane runs before EdgeRadii can turn down n <= 0, so it gets at least 1; zero sectors
    // would give SectorIndex an upper clamp bound below its lower one.
    EdgeRadii(image, mask, dist,
              SectorPlane(dist, std::max(n, 1), cx, cy, std::min(0.6 * r, std::floor(0.85 * r)), r + margin), n, r,
              margin, background, scale, radii);
}

void MarkIrregularSectors(const TDoubleVector& radii, int32_t n, TBoolArray& raw)
{
    // Existing marks survive the resize and are never cleared here, which lets a caller collect
    // the sectors of both images in one array.
    raw.resize(size_t(n), 0);
    TBoolArray use(static_cast<size_t>(n));
    TDoubleVector angles(static_cast<size_t>(n)), residual(static_cast<size_t>(n), 0.0);
    for (int32_t k = 0; k < n; ++k)
    {
        use[size_t(k)] = std::isfinite(radii[size_t(k)]);
        angles[size_t(k)] = SectorCenterAngle(k, n);
    }
    double threshold = 1;
    // The first pass fits all finite radii, the second only those within the threshold, so that
    // outliers no longer pull the curve. Residuals are computed for every finite radius, so a
    // sector rejected in the first pass can still be accepted by the second fit.
    for (int pass = 0; pass < 2; ++pass)
    {
        const auto used = std::count(use.begin(), use.end(), uint8_t(1));
        TDoubleVector fit;
        if (used < 12 || !FitHarmonics(angles, radii, use, 3, fit))
        {
            std::fill(raw.begin(), raw.end(), uint8_t(1));
            return;
        }
        TDoubleVector absUsed;
        for (int32_t k = 0; k < n; ++k)
        {
            residual[size_t(k)] =
                std::isfinite(radii[size_t(k)]) ? radii[size_t(k)] - EvalHarmonics(fit, angles[size_t(k)]) : 0.0;
            if (use[size_t(k)])
                absUsed.push_back(std::abs(residual[size_t(k)]));
        }
        // The threshold scales with the typical scatter but never drops below one pixel: a median
        // residual of 0.1 gives 1.0, one of 0.5 gives about 2.22. Without the lower limit a very
        // clean edge would have tiny deviations marked.
        threshold = std::max(1.0, 4.4478 * UpperMedian(absUsed));
        for (int32_t k = 0; k < n; ++k)
            use[size_t(k)] = std::isfinite(radii[size_t(k)]) && std::abs(residual[size_t(k)]) <= threshold;
    }
    for (int32_t k = 0; k < n; ++k)
        if (!std::isfinite(radii[size_t(k)]) || std::abs(residual[size_t(k)]) > threshold)
            raw[size_t(k)] = 1;
}

namespace
{

void FindIrregularOn(const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask,
                     const TDoubleImage& dist, int32_t n, double cx, double cy, double r, double margin, double bgIntra,
                     double bgExtra, double fluxIntra, double fluxExtra, TBoolArray& flags, int32_t& count,
                     std::string& note)
{
    // The lower limit must cover both the interior ring and the first profile bin, which starts at
    // floor(0.85 r). For r = 2 that bin starts at 1, below 0.6 r = 1.2.
    const std::vector<int32_t> sectors =
        SectorPlane(dist, n, cx, cy, std::min(0.6 * r, std::floor(0.85 * r)), r + margin);
    TDoubleVector radiiI, radiiE;
    EdgeRadii(intra, mask, dist, sectors, n, r, margin, bgIntra, fluxIntra, radiiI);
    EdgeRadii(extra, mask, dist, sectors, n, r, margin, bgExtra, fluxExtra, radiiE);
    TBoolArray raw(size_t(n), 0);
    // Both calls add to the same array, so a sector that is irregular in either image counts for
    // the pair.
    MarkIrregularSectors(radiiI, n, raw);
    MarkIrregularSectors(radiiE, n, raw);
    flags.assign(size_t(n), 0);
    std::string list;
    count = 0;
    for (int32_t k = 0; k < n; ++k)
    {
        // Each mark spreads to both neighbours, wrapping around the circle; adding n keeps the
        // index from going negative at k = 0. With only sector 0 of 24 marked, sectors 23, 0 and 1
        // are flagged and count is 3, while the note lists just the centre of sector 0.
        flags[size_t(k)] = raw[size_t(k)] || raw[size_t((k - 1 + n) % n)] || raw[size_t((k + 1) % n)];
        count += flags[size_t(k)] ? 1 : 0;
        if (flags[size_t(k)] && raw[size_t(k)])
            list += platform::Format(" %.0f", {SectorCenterAngle(k, n) * kDegPerRad});
    }
    note = count < 1
               ? platform::Format("robust edge: no irregular sector (%d sectors)", {n})
               : platform::Format("robust edge: %d of %d sectors irregular (centres at%s deg, image x axis, y down)",
                                  {count, n, list});
}

} // namespace

void FindIrregularSectors(const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask, int32_t n,
                          double cx, double cy, double r, double margin, double bgIntra, double bgExtra,
                          double fluxIntra, double fluxExtra, TBoolArray& flags, int32_t& count, std::string& note)
{
    FindIrregularOn(intra, extra, mask, DistancePlane(mask.Height(), mask.Width(), cx, cy), n, cx, cy, r, margin,
                    bgIntra, bgExtra, fluxIntra, fluxExtra, flags, count, note);
}

void ReplaceEdgeBand(TDoubleImage& signal, const TByteMask& mask, int32_t n, const TBoolArray& flags, std::string& note,
                     double cx, double cy, double r, double margin)
{
    std::vector<double> sum(size_t(n), 0.0);
    std::vector<int64_t> count(size_t(n), 0);
    for (int32_t y = 0; y < mask.Height(); ++y)
        for (int32_t x = 0; x < mask.Width(); ++x)
            if (mask[y][x] && Dist(x - cx, y - cy) >= r - margin)
            {
                const int32_t s = SectorIndex(x, y, n, cx, cy);
                sum[size_t(s)] += signal[y][x];
                ++count[size_t(s)];
            }
    TDoubleVector angles(static_cast<size_t>(n)), means(static_cast<size_t>(n), 0.0);
    TBoolArray regular(size_t(n), 0);
    int32_t nReg = 0;
    for (int32_t k = 0; k < n; ++k)
    {
        angles[size_t(k)] = SectorCenterAngle(k, n);
        // A sector without band pixels has no mean, and its placeholder 0 would distort the fit.
        regular[size_t(k)] = !flags[size_t(k)] && count[size_t(k)] > 0;
        if (regular[size_t(k)])
        {
            means[size_t(k)] = sum[size_t(k)] / double(count[size_t(k)]);
            ++nReg;
        }
    }
    // The order grows with the data, so that the 2 k + 1 unknowns stay below the number of regular
    // sectors: 17 give order 5, 19 or more give order 6. Fewer than 7 give an order below 2, and
    // the signal is left unchanged.
    const int32_t k = std::min(6, (nReg - 1) / 3);
    TDoubleVector fit;
    if (k < 2 || !FitHarmonics(angles, means, regular, k, fit))
    {
        note += ", replacement failed (too few regular sectors)";
        return;
    }
    for (int32_t y = 0; y < mask.Height(); ++y)
        for (int32_t x = 0; x < mask.Width(); ++x)
            if (mask[y][x] && Dist(x - cx, y - cy) >= r - margin)
            {
                const int32_t s = SectorIndex(x, y, n, cx, cy);
                // All band pixels of a flagged sector get one value, the fit at the sector's
                // centre angle; regular sectors keep their measured signal.
                if (flags[size_t(s)])
                    signal[y][x] = EvalHarmonics(fit, angles[size_t(s)]);
            }
    note += platform::Format(", edge band replaced by harmonics up to order %d", {k});
}

} // namespace roddier
