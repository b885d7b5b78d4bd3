/*
 * Turns unwrapped phase into a nanometre wavefront on a square pupil grid. WavefrontFromPhase
 * drives the chain: MakeWavefrontMap samples the phase, then sign, artificial null, Bath
 * astigmatism, test-type factor, smoothing and Zernike fit act in turn on one TIFWavefront. The
 * order matters: the sign must be settled before computed maps are subtracted, and Removed
 * collects what was subtracted at the same scale as Map. ResampleWavefront stands apart from this
 * chain and refits on its own new grid.
 */
#include "interferogram/engine/IFWavefront.h"

#include "framework/image/OrvoWavefrontGrid.h"
#include "framework/image/OrvoZernike.h"
#include "framework/image/shared/OrvoSampling.h"
#include "interferogram/engine/IFFFT.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Progress.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace interferogram
{
namespace
{

// Serves both as the term number given to the fit and as the index into its coefficients, so
// FitSphericalTerm needs at least 13 of them.
constexpr int32_t kSphericalTerm = 12;
constexpr double kMinNullSphericalNm = 20;

std::string F(double value, int32_t digits)
{
    return platform::FormatFixed(value, digits);
}

// About one cell per image pixel across the pupil, within limits: radius 100 gives 200 cells,
// radius 20 gives 64 and radius 400 gives 512.
int32_t GridSizeFor(double radius)
{
    int64_t n = std::clamp<int64_t>(2 * platform::Round(radius), 64, 512);
    return int32_t(n % 2 != 0 ? n + 1 : n);
}

void Negate(TDoubleImage& map)
{
    for (double& v : map.Values())
        v = -v;
}

bool SameShape(const TDoubleImage& a, const TByteMask& b)
{
    return a.Height() == b.Height() && a.Width() == b.Width();
}

// The artificial null of a conic at its centre of curvature, with the automatic sign check.
void SubtractArtificialNull(const TIFImageItem& item, const TIFOptics& optics, const TIFOptions& options,
                            TIFWavefront& w)
{
    const int32_t n = w.GridSize;
    TDoubleImage null;
    ArtificialNullMap(null, n, w.Mask, optics.ConicTarget, optics.RocMm, optics.DiameterMm);
    // Both terms are fitted before anything is subtracted; afterwards the measured map would no
    // longer show the conic's own spherical term.
    const double f = FitSphericalTerm(w.Map, w.Mask);
    const double g = FitSphericalTerm(null, w.Mask);
    // A manual inversion rules out the automatic one. With g = -100 nm, f = 40 nm flips the map,
    // while f = 25 nm is below 0.3 of |g| and leaves the sign alone.
    if (options.AutoInvert && !item.Invert && std::fabs(g) > kMinNullSphericalNm && f * g < 0 &&
        std::fabs(f) > 0.3 * std::fabs(g))
    {
        Negate(w.Map);
        w.Inverted = w.AutoInverted = true;
        w.Notes += "Wavefront inverted automatically: spherical term " + F(f, 0) +
                   " nm had the opposite sign of the artificial null (" + F(g, 0) + " nm).\r\n";
    }
    w.Removed.Assign(n, n, 0.0);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
            if (w.Mask[r][c])
            {
                w.Map[r][c] -= null[r][c];
                w.Removed[r][c] = null[r][c];
            }
    w.Notes += "Artificial null of the conic " + F(optics.ConicTarget, 3) + " subtracted (spherical term " + F(g, 0) +
               " nm OPD).\r\n";
}

// Distance in mm from the interferometer to the mirror; the 0 for other test types makes
// SubtractBathAstigmatism do nothing.
double BathDistance(const TIFOptics& optics)
{
    switch (optics.TestType)
    {
    case TIFTestType::ttCenterOfCurvature:
        return optics.RocMm;
    case TIFTestType::ttAutocollimation:
        return optics.FocalMm;
    default:
        return 0;
    }
}

void SubtractBathAstigmatism(const TIFOptics& optics, TIFWavefront& w)
{
    const double l = BathDistance(optics);
    // Written as negated comparisons so that a NaN separation or distance also ends here, before
    // the division by the cube of l.
    if (!optics.BathCorrection || !(optics.BeamSepMm > 0) || !(l > 0))
        return;
    const int32_t n = w.GridSize;
    // Amplitude D²d²/(16 l³), taken from mm to nm. D = 200, d = 10 and l = 1600 give about 61 nm,
    // reported below as 122 nm peak to valley.
    const double a =
        optics.DiameterMm * optics.DiameterMm * optics.BeamSepMm * optics.BeamSepMm / (16 * l * l * l) * 1e6;
    TDoubleVector coefs(6, 0.0), rotated;
    // The normalised astigmatism term carries a factor of sqrt(6); dividing by it leaves a surface
    // of a·r²·cos 2θ before the rotation to the beam angle.
    coefs[5] = a / std::sqrt(6.0);
    framework::RotateZernikeCoefficients(rotated, coefs, optics.BeamAngleDeg);
    TDoubleImage astig;
    framework::RenderZernikeMap(astig, rotated, n, w.Mask, 0, EngineThreads());
    // Still empty when no artificial null was subtracted; otherwise the astigmatism adds to the
    // null already recorded there.
    if (w.Removed.Empty())
        w.Removed.Assign(n, n, 0.0);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
        {
            w.Map[r][c] -= astig[r][c];
            w.Removed[r][c] += astig[r][c];
        }
    w.Notes += "Bath astigmatism " + F(2 * a, 1) + " nm PV OPD subtracted (beam separation " + F(optics.BeamSepMm, 1) +
               " mm).\r\n";
}

void Scale(TDoubleImage& map, double k)
{
    for (double& v : map.Values())
        v *= k;
}

} // namespace

// Values inside the mask stay as they are, and the caller's mask is not changed: the growth is
// tracked in a local copy. Two passes fill a rim up to two cells wide, diagonals included. An
// empty image or a mask of another shape leaves the image untouched.
void GrowPhaseMap(TDoubleImage& image, const TByteMask& mask, int32_t passes)
{
    if (image.Empty() || !SameShape(image, mask))
        return;
    const int32_t h = image.Height(), w = image.Width();
    TByteMask m(mask);
    for (int32_t pass = 0; pass < passes; ++pass)
    {
        TDoubleImage next(image);
        TByteMask nextMask(m);
        // A pass reads only the previous pass's arrays: bands of rows on the engine's threads
        // give the same values.
        ParallelRanges(size_t(h), 0, 64,
                       [&](size_t begin, size_t end)
                       {
                           for (auto r = int32_t(begin); r < int32_t(end); ++r)
                               for (int32_t c = 0; c < w; ++c)
                               {
                                   if (m[r][c])
                                       continue;
                                   double sum = 0;
                                   int32_t count = 0;
                                   // The window is cut at the image borders. It includes the cell
                                   // itself, which adds nothing because its mask is 0 here.
                                   for (int32_t rr = std::max(r - 1, 0); rr <= std::min(r + 1, h - 1); ++rr)
                                       for (int32_t cc = std::max(c - 1, 0); cc <= std::min(c + 1, w - 1); ++cc)
                                           if (m[rr][cc])
                                           {
                                               sum += image[rr][cc];
                                               ++count;
                                           }
                                   if (count > 0)
                                   {
                                       next[r][c] = sum / count;
                                       nextMask[r][c] = 1;
                                   }
                               }
                       });
        image = std::move(next);
        m = std::move(nextMask);
    }
}

void MakeWavefrontMap(TIFWavefront& w, const TIFPhaseResult& phase, int32_t gridSize, double wavelengthNm,
                      double obstruction, double edgeMaskPct, double obsDX, double obsDY)
{
    w = TIFWavefront{};
    // A phase result without its unwrapped map (or with maps of different shapes) has nothing to
    // sample.
    if (!phase.Ok || phase.Unwrapped.Empty() || !SameShape(phase.Unwrapped, phase.Mask) || !(phase.Radius > 0))
        return;
    int32_t n = gridSize >= 1 ? gridSize : GridSizeFor(phase.Radius);
    // A requested odd size is raised by one, so 101 gives a grid of 102.
    if (n % 2 != 0)
        ++n;
    w.GridSize = n;
    TDoubleImage p(phase.Unwrapped);
    // Bilinear sampling at the rim reads pixels just outside the mask; growing a copy first gives
    // them plausible phase instead of whatever the unmasked pixels hold.
    GrowPhaseMap(p, phase.Mask, 2);
    w.Map.Assign(n, n, 0.0);
    w.Mask.Assign(n, n, 0);
    // The edge mask narrows the pupil from both sides: 2 % with an obstruction of 0.3 keeps radii
    // from 0.306 to 0.98.
    const double ro = 1 - edgeMaskPct / 100;
    const double e = std::clamp(obstruction, 0.0, 0.95);
    const double ri = e * (1 + edgeMaskPct / 100);
    // Two image pixels expressed in pupil radii, matching the two growth passes above.
    const double edge = 2 / phase.Radius;
    // One full turn of phase, 2 pi, counts as one wavelength of path.
    const double toNm = wavelengthNm / (2 * std::numbers::pi);
    const int32_t cols = phase.Mask.Width(), rows = phase.Mask.Height();
    // Every cell is sampled on its own: bands of rows on the engine's threads.
    ParallelRanges(size_t(n), 0, 32,
                   [&](size_t begin, size_t end)
                   {
                       for (auto i = int32_t(begin); i < int32_t(end); ++i)
                           for (int32_t j = 0; j < n; ++j)
                           {
                               double x = 0, y = 0;
                               framework::PupilCoordinates(n, j, i, x, y);
                               const double r = std::sqrt(x * x + y * y);
                               // The obstruction's centre lies at (obsDX, -obsDY): its offset
                               // counts downwards like image rows, while y points up, as in sy
                               // below.
                               const double rs = std::sqrt((x - obsDX) * (x - obsDX) + (y + obsDY) * (y + obsDY));
                               if (!(r <= ro && rs >= ri))
                                   continue;
                               const double sx = phase.CenterX + x * phase.Radius,
                                            sy = phase.CenterY - y * phase.Radius;
                               const auto px = int32_t(std::clamp<int64_t>(platform::Round(sx), 0, cols - 1));
                               const auto py = int32_t(std::clamp<int64_t>(platform::Round(sy), 0, rows - 1));
                               // Holes inside the pupil stay masked out, but cells within two
                               // pixels of either rim are accepted even if their nearest pixel is
                               // not in the mask, since the grown phase covers them.
                               if (phase.Mask[py][px] || r >= ro - edge || rs <= ri + edge)
                               {
                                   w.Map[i][j] = framework::SampleMapBilinear(p, sx, sy) * toNm;
                                   w.Mask[i][j] = 1;
                               }
                           }
                   });
    w.Ok = true;
}

bool WavefrontFromPhase(const TIFImageItem& item, const TIFOptics& optics, const TIFOptions& options,
                        TIFPhaseResult& phase, TIFWavefront& w, const platform::TProgressReport& report)
{
    w = TIFWavefront{};
    platform::CheckProgress(report, "Wavefront", 0.75);
    // The larger of the two obstruction ratios counts, so neither the optics' nor the item's own
    // value can uncover what the other hides.
    MakeWavefrontMap(w, phase, 0, optics.WavelengthNm, std::max(optics.ObstructionRatio, item.Pupil.Obstruction),
                     options.EdgeMaskPct, item.Pupil.ObsDX, item.Pupil.ObsDY);
    if (!w.Ok)
    {
        phase.Error = "no wavefront map";
        return false;
    }
    if (item.Invert)
    {
        Negate(w.Map);
        w.Inverted = true;
        w.Notes += "Wavefront inverted (manual setting).\r\n";
    }
    // A conic of 0 is a sphere, whose null at the centre of curvature is zero everywhere.
    if (optics.TestType == TIFTestType::ttCenterOfCurvature && optics.ArtificialNull && optics.ConicTarget != 0)
        SubtractArtificialNull(item, optics, options, w);
    SubtractBathAstigmatism(optics, w);
    // Applied after the subtractions because the null and the Bath term are path differences of
    // the test as set up, not of a single pass.
    const double k = TestTypeFactor(optics.TestType);
    if (k != 1)
    {
        Scale(w.Map, k);
        Scale(w.Removed, k);
    }
    if (options.SmoothPx > 0)
        framework::SmoothMaskedMap(w.Map, w.Mask, options.SmoothPx);
    w.TermCount = framework::ZernikeTermsForOrder(std::clamp(options.ZernikeOrder, 2, 14));
    bool ok = framework::FitZernikeOnMask(w.Map, w.Mask, w.TermCount, w.Coefs, EngineThreads());
    // Removed gets its own fit with the same number of terms, so its coefficients can be compared
    // with Coefs index by index.
    if (ok && !w.Removed.Empty())
        ok = framework::FitZernikeOnMask(w.Removed, w.Mask, w.TermCount, w.RemovedCoefs, EngineThreads());
    if (!ok)
    {
        phase.Error = "Zernike fit failed";
        w.Ok = false;
        return false;
    }
    return true;
}

// Target and source must be different objects, because the target's arrays are cleared before the
// source is read. A size of 7 or less, or the source's own size, gives a plain copy.
void ResampleWavefront(TIFWavefront& target, const TIFWavefront& source, int32_t gridSize)
{
    target = TIFWavefront(source);
    const int32_t ns = source.GridSize;
    if (gridSize <= 7 || gridSize == ns)
        return;
    target.GridSize = gridSize;
    target.Map.Assign(gridSize, gridSize, 0.0);
    target.Mask.Assign(gridSize, gridSize, 0);
    // A source whose arrays do not hold its grid gives an empty pupil rather than reads outside.
    const bool usable = source.Map.Height() >= ns && source.Map.Width() >= ns && source.Mask.Height() >= ns &&
                        source.Mask.Width() >= ns;
    for (int32_t i = 0; usable && i < gridSize; ++i)
        for (int32_t j = 0; j < gridSize; ++j)
        {
            double x = 0, y = 0;
            framework::PupilCoordinates(gridSize, j, i, x, y);
            // Cell centres lie at half steps, hence the 0.5: on a source of 200 cells, x = 0 falls
            // at 99.5, midway between columns 99 and 100.
            const double sx = (x + 1) / 2 * ns - 0.5, sy = (1 - y) / 2 * ns - 0.5;
            const auto ix = int32_t(std::floor(sx)), iy = int32_t(std::floor(sy));
            if (ix < 0 || iy < 0 || ix + 1 > ns - 1 || iy + 1 > ns - 1)
                continue;
            const auto& m = source.Mask;
            // One masked-out corner is enough to drop the cell, so no value from outside the pupil
            // is blended in; the rim may shrink slightly.
            if (!m[iy][ix] || !m[iy][ix + 1] || !m[iy + 1][ix] || !m[iy + 1][ix + 1])
                continue;
            const double fx = sx - ix, fy = sy - iy;
            const auto& s = source.Map;
            target.Map[i][j] =
                framework::BilinearBlend(s[iy][ix], s[iy][ix + 1], s[iy + 1][ix], s[iy + 1][ix + 1], fx, fy);
            target.Mask[i][j] = 1;
        }
    // The copied coefficients belong to the old grid and are fitted again; if that fails, the map
    // remains but Ok is cleared.
    if (!framework::FitZernikeOnMask(target.Map, target.Mask, source.TermCount, target.Coefs, EngineThreads()))
        target.Ok = false;
}

// The ray from the centre of curvature to the surface is compared with R and doubled. A paraboloid
// (conic -1) with R = 1600 and h = 100 has a sag of 3.125 mm and gives about 6104 nm. rocMm must
// not be zero.
double ArtificialNullOPD(double conic, double rocMm, double heightMm)
{
    const double u = heightMm / rocMm;
    const double q = 1 - (conic + 1) * u * u;
    // The conic does not reach this height, so there is no sag to compute.
    if (q <= 0)
        return 0;
    // This form of the sag has no division by conic + 1 and so also holds for the paraboloid.
    const double s = heightMm * heightMm / (rocMm * (1 + std::sqrt(q)));
    const double z = rocMm - s;
    return 2 * (std::sqrt(heightMm * heightMm + z * z) - rocMm) * 1e6;
}

void ArtificialNullMap(TDoubleImage& map, int32_t gridSize, const TByteMask& mask, double conic, double rocMm,
                       double diameterMm)
{
    map.Assign(gridSize, gridSize, 0.0);
    if (!(rocMm > 0) || !(diameterMm > 0))
        return;
    // A mask smaller than the grid limits the loop; cells beyond it keep 0.
    const int32_t rows = std::min(gridSize, mask.Height()), cols = std::min(gridSize, mask.Width());
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c)
            if (mask[r][c])
            {
                double x = 0, y = 0;
                framework::PupilCoordinates(gridSize, c, r, x, y);
                // Pupil radius 1 is half the diameter: 0.5 on a 200 mm mirror is a height of 50
                // mm.
                map[r][c] = ArtificialNullOPD(conic, rocMm, std::sqrt(x * x + y * y) * diameterMm / 2);
            }
}

// The 0 returned on failure also keeps SubtractArtificialNull from inverting, as its test needs
// two non-zero terms of opposite sign.
double FitSphericalTerm(const TDoubleImage& map, const TByteMask& mask)
{
    // The fit subtracts its terms from the map it is given, so it works on a copy.
    TDoubleImage copy(map);
    TDoubleVector coefs;
    constexpr std::array<int32_t, 5> terms = {0, 1, 2, 4, kSphericalTerm};
    if (!framework::RemoveZernikeTerms(copy, mask, terms, coefs) || coefs.size() < size_t(kSphericalTerm + 1))
        return 0;
    return coefs[kSphericalTerm];
}

} // namespace interferogram
