/*
 * Measures three properties of the telescope pupil from defocused star discs: the ratio of the
 * central obstruction, its offset from the centre, and the deformation of the outer edge.
 * PlanesInUse picks the planes, the edge tracers turn each disc into radii over angle, and
 * DiscModels propagates a trial pupil to the same planes. The same measurement then runs on the
 * data and on the model discs, and their ratio or difference corrects the trial value, so a bias
 * common to both cancels. Offset and edge shape are also extrapolated over 1 / z through
 * TLineSums. In mode dsmScale the result is handed back for use; otherwise it is just reported in
 * text and warning.
 */
#include "roddier/multiplane/DiffractionPupilFromDiscs.h"

#include "platform/classlib/FloatText.h"
#include "roddier/multiplane/DiffractionChecks.h"
#include "roddier/multiplane/DiffractionPositions.h"
#include "roddier/multiplane/DiffractionSolver.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

namespace roddier
{
namespace
{

using framework::TDoubleImage;

// Marks a value that could not be measured; test it with std::isnan, since NaN compares unequal
// even to itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The nine-term least-squares fit of the pupil edge fails only for a pivot below 1e-12.
constexpr double kEdgeFitMinPivot = 1e-12;

std::string F(const char* pattern, double v)
{
    return platform::FormatFloat(pattern, v);
}

// The planes in use with their geometries (a centre that is not finite taken from the bright
// centroid when that succeeds).
void PlanesInUse(const TMeasurementPlaneArray& planes, std::vector<size_t>& inUse, TPlaneGeometryArray& geometries)
{
    // Both lists grow together: geometries[k] belongs to planes[inUse[k]]. The model images and
    // the image copies made later use the same index k, not the plane index.
    inUse.clear();
    geometries.clear();
    for (size_t i = 0; i < planes.size(); ++i)
    {
        if (!planes[i].Enabled)
            continue;
        TPlaneGeometry g = PlaneGeometryOf(planes[i]);
        double x = 0, y = 0;
        // One coordinate that is not finite is enough to replace both, so the centre never mixes
        // an entered coordinate with a measured one. When the centroid fails, the centre from
        // PlaneGeometryOf stays.
        if ((!std::isfinite(planes[i].CentreX) || !std::isfinite(planes[i].CentreY)) &&
            BrightCentroid(planes[i].Image, x, y))
        {
            g.CentreX = x;
            g.CentreY = y;
        }
        inUse.push_back(i);
        geometries.push_back(g);
    }
}

// The model image of every plane in use (empty at z = 0) with the pupil; false with the plan's error.
bool DiscModels(const TPlaneGeometryArray& geometries, const TPupilModel& pupil, const TDiffractionOptions& options,
                std::vector<TDoubleImage>& models, std::string& error)
{
    // The plan decides the sampling, and the pupil is rebuilt with plan.PupilSamples before
    // propagation. The sampling of the pupil passed in therefore does not set the model's
    // sampling, and callers may pass a coarse one of 16 samples.
    models.clear();
    TPropagationPlan plan;
    if (!BuildPropagationPlan(geometries, PropagationSettingsOf(options), plan, error, GridDiameter(pupil),
                              pupil.FocalLengthMm, pupil.WavelengthNm))
        return false;
    TPupilModel rebuilt;
    RebuildPupil(rebuilt, pupil, plan.PupilSamples, std::max(1, options.PupilEdgeSubsamples));
    // The wavefront map must be made from the rebuilt pupil, as its size follows that pupil's
    // Samples.
    const TDoubleImage opd = GivenWavefrontOpd(rebuilt, options);
    TMultiPlanePropagator propagator(rebuilt, geometries, plan);
    // Resizing first keeps one entry for each geometry; a plane at z = 0 keeps a default image,
    // which callers recognise by Size() == 0.
    models.resize(geometries.size());
    for (size_t k = 0; k < geometries.size(); ++k)
        if (geometries[k].ZMm != 0)
            propagator.Forward(int32_t(k), models[k], opd, false);
    return true;
}

// A disc below 20 px radius or with fewer than 120 edge points is refused, because the edge and
// shadow fits need enough pixels and directions. The measurement in m is meaningful to the caller
// only on true.
bool Qualifies(const TDoubleImage& image, double obstruction, TDiscMeasurement& m)
{
    return MeasureDisc(image, m, obstruction) && m.Valid && m.Radius >= 20 && m.EdgePoints >= 120;
}

// Takes a copy and sorts it itself, so the input may be in any order but must not be empty. An
// even count averages the two middle values: {9, 1, 4, 2} gives (2 + 4) / 2 = 3.
double MedianOfSorted(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

// The earlier coefficients are used only when their count equals the number of modes for
// options.Order; otherwise they cannot be assigned to modes and a zero map is returned.
TDoubleImage GivenWavefrontOpd(const TPupilModel& pupil, const TDiffractionOptions& options)
{
    TMpIntArray n, m;
    if (!options.PreviousCoefficients.empty() &&
        size_t(BuildModeList(options.Order, n, m)) == options.PreviousCoefficients.size())
    {
        TDoubleImage map;
        ZernikeOpdMap(map, pupil, n, m, options.PreviousCoefficients);
        return map;
    }
    return TDoubleImage(pupil.Samples, pupil.Samples, 0.0);
}

// Walks outward from the disc centre along 180 rays, 2 degrees apart, and records where the
// brightness climbs back above the level halfway between background and plateau. A ray that meets
// no dark sample, or leaves the image first, adds nothing. radii and angles stay paired, and the
// return value is the number of rays with an edge.
int32_t TraceShadowEdge(const TDoubleImage& image, const TDiscMeasurement& disc, TDoubleVector& radii,
                        TDoubleVector& angles)
{
    radii.clear();
    angles.clear();
    // Written as !(a > b) so that NaN is refused as well.
    if (!disc.Valid || !(disc.Radius > 0) || !(disc.Plateau > disc.Background))
        return 0;
    const double threshold = disc.Background + 0.5 * (disc.Plateau - disc.Background);
    const double cx = disc.CenterX, cy = disc.CenterY, big = disc.Radius;
    for (int32_t i = 0; i < 180; ++i)
    {
        const double t = 2 * std::numbers::pi * i / 180;
        const double c = std::cos(t), s = std::sin(t);
        bool dark = false, havePrev = false;
        double rPrev = 0, vPrev = 0;
        // Stopping at 95 % of the radius keeps the walk inside the outer disc edge. With a radius
        // of 100 px it runs from 3 to 95 px in quarter-pixel steps.
        for (double r = 0.03 * big; r <= 0.95 * big; r += 0.25)
        {
            double a = 0, b = 0, d = 0;
            if (!SampleBilinear(image, cx + (r - 0.5) * c, cy + (r - 0.5) * s, a) ||
                !SampleBilinear(image, cx + r * c, cy + r * s, b) ||
                !SampleBilinear(image, cx + (r + 0.5) * c, cy + (r + 0.5) * s, d))
                break;
            // The median of three samples half a pixel apart along the ray, so that one outlying
            // sample does not pass for an edge: 10, 90, 20 gives max(10, min(90, 20)) = 20.
            const double v = std::max(std::min(a, b), std::min(std::max(a, b), d));
            if (v < threshold)
                dark = true;
            else if (dark)
            {
                // Linear interpolation between the last dark sample and this one. With threshold
                // 50, 40 at r = 30 and 60 at r = 30.25, the edge lies at 30 + 10 / 20 * 0.25 =
                // 30.125.
                const double edge = havePrev && v > vPrev ? rPrev + (threshold - vPrev) / (v - vPrev) * (r - rPrev) : r;
                radii.push_back(edge);
                angles.push_back(t);
                break;
            }
            rPrev = r;
            vPrev = v;
            havePrev = true;
        }
    }
    return int32_t(radii.size());
}

// Needs an edge on at least 60 of the 180 rays, else returns NaN. The median keeps a minority of
// badly traced rays from pulling the radius.
double ShadowRadiusPx(const TDoubleImage& image, const TDiscMeasurement& disc)
{
    TDoubleVector radii, angles;
    if (TraceShadowEdge(image, disc, radii, angles) < 60)
        return kNaN;
    return MedianOfSorted(radii);
}

// Compares the shadow-to-disc ratio of the data with that of a model having a known obstruction.
// True means that a measurement was made, not that the obstruction changed: it differs from the
// entered value only after success in mode dsmScale. dataRatio may already be set when a later
// step returns false.
bool MeasureObstructionFromDiscs(const TMeasurementPlaneArray& planes, const TPupilModel& pupil,
                                 const TDiffractionOptions& options, double& obstruction, double& dataRatio,
                                 std::string& text, std::string& warning)
{
    const double entered = pupil.Obstruction;
    // Set before any early return, so that every failure leaves the entered obstruction in force.
    obstruction = entered;
    dataRatio = kNaN;
    text.clear();
    warning.clear();
    const TDiscScaleMode mode = options.ObstructionFromDiscs;
    if (mode == TDiscScaleMode::dsmOff)
        return false;
    std::vector<size_t> inUse;
    TPlaneGeometryArray geometries;
    PlanesInUse(planes, inUse, geometries);
    double o = entered, qd = 0, qm = 0;
    // The second pass repeats the comparison with a model built from the corrected ratio, which
    // removes most of the error left when the entered value was far off. With nothing entered
    // there is no ratio to scale, so one pass suffices.
    const int32_t passes = mode == TDiscScaleMode::dsmScale && entered > 0 ? 2 : 1;
    for (int32_t pass = 0; pass < passes; ++pass)
    {
        double dataShadow = 0, dataRadius = 0, modelShadow = 0, modelRadius = 0;
        bool intra = false, extra = false;
        std::vector<TDoubleImage> models;
        if (o > 0)
        {
            // The trial pupil keeps the entered edge harmonics but has a centred obstruction of
            // the current ratio o.
            TPupilModel trial;
            BuildPupil(trial, pupil.Samples, 1, pupil.EdgeHarmonics, pupil.DiameterMm, o, pupil.FocalLengthMm,
                       pupil.WavelengthNm, 0, 0);
            std::string error;
            if (!DiscModels(geometries, trial, options, models, error))
            {
                text = "not measured (" + error + ")";
                return false;
            }
        }
        for (size_t k = 0; k < inUse.size(); ++k)
        {
            const TMeasurementPlane& p = planes[inUse[k]];
            // The radius expected from geometry is tested before the image is measured, and a NaN
            // radius is skipped too.
            if (!p.HasPosition || p.ZMm == 0 ||
                !(GeometricDiscRadiusPx(pupil, p.ZMm, (p.PitchXUm + p.PitchYUm) / 2) >= 20))
                continue;
            TDiscMeasurement m;
            if (!Qualifies(p.Image, o, m))
                continue;
            double shadow = ShadowRadiusPx(p.Image, m);
            // With no obstruction assumed, a missing shadow is a valid answer and counts as radius
            // 0. With one assumed, the plane is left out, since it has nothing to compare with the
            // model.
            if (std::isnan(shadow))
            {
                if (o > 0)
                    continue;
                shadow = 0;
            }
            // Data are added only after the model disc of the same plane has been measured too.
            // Both ratios thus cover the same planes; otherwise their quotient would mix different
            // defocus distances.
            if (!models.empty())
            {
                TDiscMeasurement mm;
                if (models[k].Size() == 0 || !MeasureDisc(models[k], mm, o) || !mm.Valid)
                    continue;
                const double ms = ShadowRadiusPx(models[k], mm);
                if (std::isnan(ms))
                    continue;
                modelShadow += ms;
                modelRadius += mm.Radius;
            }
            dataShadow += shadow;
            dataRadius += m.Radius;
            (p.ZMm < 0 ? intra : extra) = true;
        }
        if (!intra || !extra || !(dataRadius > 0))
        {
            text = "not measured (needs defocused discs >= 20 px with a measurable shadow on both sides of the focus)";
            return false;
        }
        // A ratio of sums weights large discs more than small ones: shadows of 30 and 9 px in
        // discs of 100 and 30 px give 39 / 130 = 0.3.
        qd = dataShadow / dataRadius;
        dataRatio = qd;
        // Without an entered obstruction there is no model ratio to divide by, so the data ratio
        // is just reported, with a warning above 0.1.
        if (o <= 0)
        {
            text = "obstruction 0 entered; shadow in the discs " + F("0.000", qd);
            if (qd > 0.1)
                warning = "the discs show a central shadow (ratio " + F("0.00", qd) + ") but no obstruction is entered";
            return true;
        }
        if (!(modelRadius > 0))
        {
            text = "not measured (no shadow in the model)";
            return false;
        }
        qm = modelShadow / modelRadius;
        if (mode == TDiscScaleMode::dsmScale)
        {
            // The model tells how a true ratio appears in a diffracted disc. From o = 0.30 with
            // data 0.33 and model 0.31 follows 0.30 * 0.33 / 0.31 = 0.319; once the model matches
            // the data, the factor is 1 and o stays.
            o = o * qd / qm;
            // Tested in each pass, so that no model is built from an implausible ratio. The
            // distance limit is measured from the entered value, not from the previous pass.
            if (o < 0.02 || o > 0.8 || std::abs(o - entered) > 0.15)
            {
                warning = "obstruction from the discs " + F("0.000", o) + " implausible (entered " +
                          F("0.000", entered) + ") - entered value used";
                text = "measured " + F("0.000", o) + ", not used";
                return false;
            }
        }
    }
    if (mode == TDiscScaleMode::dsmScale)
    {
        obstruction = o;
        text = "central obstruction from the shadows in the discs " + F("0.000", o) + " (entered " +
               F("0.000", entered) + "; data " + F("0.000", qd) + ", model " + F("0.000", qm) +
               " of the shadow / disc radius)";
        return true;
    }
    // In this mode a single pass ran with the entered ratio, so qm belongs to it and one scaling
    // gives the estimate.
    const double od = entered * qd / qm;
    text = "central obstruction entered " + F("0.000", entered) + ", from the shadows in the discs " + F("0.000", od) +
           " (not used)";
    if (std::abs(od - entered) > 0.02)
        warning = "the shadows in the discs indicate the obstruction " + F("0.000", od) + ", entered " +
                  F("0.000", entered) +
                  " (the joint fit is sensitive to it) - check the obstruction or use ObstructionFromDiscs=scale";
    return true;
}

// Finds the shadow centre relative to the disc centre, in units of the disc radius. Seen from a
// slightly displaced point, a circle's radius varies as r0 + a cos t + b sin t, where (a, b) is
// the displacement; the fit moves the trial centre by it and retraces. dx and dy remain 0 on
// failure.
bool ShadowCentreOffset(const TDoubleImage& image, const TDiscMeasurement& disc, double& dx, double& dy)
{
    dx = dy = 0;
    if (!disc.Valid || !(disc.Radius > 0))
        return false;
    TDiscMeasurement work = disc;
    // The first-order formula holds for small displacements, so the trace is repeated from the
    // improved centre, where the remaining step is smaller.
    for (int32_t pass = 0; pass < 4; ++pass)
    {
        TDoubleVector radii, angles;
        if (TraceShadowEdge(image, work, radii, angles) < 120)
            return false;
        std::vector<double> sorted = radii;
        std::sort(sorted.begin(), sorted.end());
        const double m = sorted[sorted.size() / 2];
        std::vector<double> normal(9, 0.0), right(3, 0.0);
        int32_t used = 0;
        for (size_t k = 0; k < radii.size(); ++k)
        {
            // Drops rays whose edge is more than 30 % off the median; with a median of 30 px,
            // radii from 21 to 39 px remain.
            if (std::abs(radii[k] - m) > 0.3 * m)
                continue;
            const double f[3] = {1, std::cos(angles[k]), std::sin(angles[k])};
            for (int32_t i = 0; i < 3; ++i)
            {
                right[size_t(i)] += f[i] * radii[k];
                for (int32_t j = 0; j < 3; ++j)
                    normal[size_t(3 * i + j)] += f[i] * f[j];
            }
            ++used;
        }
        // The solver leaves the solution in right: {30, 2, -1} means a mean radius of 30 px and a
        // centre to be moved by +2 and -1 px.
        if (used < 90 || !SolveGaussJordan(normal, right))
            return false;
        work.CenterX += right[1];
        work.CenterY += right[2];
        // Measured from the original disc centre, so small steps cannot add up to a runaway over
        // the passes.
        if (std::hypot(work.CenterX - disc.CenterX, work.CenterY - disc.CenterY) > 0.3 * disc.Radius)
            return false;
    }
    dx = (work.CenterX - disc.CenterX) / disc.Radius;
    dy = (work.CenterY - disc.CenterY) / disc.Radius;
    return true;
}

namespace
{

// Straight lines v = v0 + b s over the pairs (s, v) of every component; the intercepts v0.
struct TLineSums
{
    // The sums over s are shared by the components; Sv and Ssv hold one entry per component. A
    // vector passed to Add must not be longer than the count given to the constructor.
    double N = 0, Ss = 0, Sss = 0;
    std::vector<double> Sv, Ssv;
    explicit TLineSums(size_t components) : Sv(components, 0.0), Ssv(components, 0.0) {}
    void Add(double s, const std::vector<double>& v)
    {
        N += 1;
        Ss += s;
        Sss += s * s;
        for (size_t k = 0; k < v.size(); ++k)
        {
            Sv[k] += v[k];
            Ssv[k] += s * v[k];
        }
    }
    // Solves the two normal equations for the value at s = 0. Points (-0.1, 3) and (0.1, 5) give N
    // = 2, Ss = 0, Sss = 0.02, Sv = 8, det = 0.04 and the intercept 0.02 * 8 / 0.04 = 4. Fewer
    // than two different s make det vanish, and the fit fails.
    bool Intercepts(std::vector<double>& out) const
    {
        const double det = N * Sss - Ss * Ss;
        if (std::abs(det) < 1e-30)
            return false;
        out.resize(Sv.size());
        for (size_t k = 0; k < Sv.size(); ++k)
            out[k] = (Sss * Sv[k] - Ss * Ssv[k]) / det;
        return true;
    }
};

// Calls `use` for every defocused plane whose disc qualifies; `use` tells whether the disc counts.
// Fills the line sums over s = 1 / z and returns the count; `sides` tells that both sides count.
int32_t ForQualifyingDiscs(const TPlaneGeometryArray& geometries, const std::vector<TDoubleImage>& images,
                           double obstruction, TLineSums& sums, bool& sides,
                           const std::function<bool(size_t, const TDiscMeasurement&, std::vector<double>&)>& use)
{
    bool intra = false, extra = false;
    int32_t count = 0;
    for (size_t k = 0; k < geometries.size() && k < images.size(); ++k)
    {
        const TPlaneGeometry& g = geometries[k];
        TDiscMeasurement m;
        std::vector<double> values;
        // The tests run from left to right: `use` sees just discs that already qualify, and a
        // plane it declines enters neither the sums, the count nor the sides.
        if (g.ZMm == 0 || images[k].Size() == 0 || !Qualifies(images[k], obstruction, m) || !use(k, m, values))
            continue;
        (g.ZMm > 0 ? extra : intra) = true;
        // A contribution that falls off as 1 / z goes into the slope, so the intercept keeps the
        // part that is the same at every defocus. Planes on both sides of s = 0 make this an
        // interpolation.
        sums.Add(1 / g.ZMm, values);
        ++count;
    }
    sides = intra && extra;
    return count;
}

} // namespace

// Returns the obstruction offset in the pupil frame, in pupil radii, as the intercept over 1 / z.
// x and y are 0 on failure, while count still tells how many discs qualified.
bool FitObstructionOffset(const TPlaneGeometryArray& geometries, const std::vector<TDoubleImage>& images,
                          double obstruction, double& x, double& y, int32_t& count)
{
    x = y = 0;
    TLineSums sums(2);
    bool sides = false;
    count = ForQualifyingDiscs(
        geometries, images, obstruction, sums, sides,
        [&](size_t k, const TDiscMeasurement& m, std::vector<double>& values)
        {
            const TPlaneGeometry& g = geometries[k];
            double dx = 0, dy = 0;
            if (!ShadowCentreOffset(images[k], m, dx, dy))
                return false;
            // The flips are undone before the rotation, in the same order as in
            // EdgeHarmonicsOfDisc; swapping them would change the direction.
            if (g.FlipX)
                dx = -dx;
            if (g.FlipY)
                dy = -dy;
            // The pupil appears turned by 180 degrees on the other side of the focus. Without
            // flips or rotation, dx = 0.04 at z = +5 and dx = -0.04 at z = -5 both become x =
            // -0.04; without the sign they would cancel.
            const double r = g.Rotation, turn = g.ZMm > 0 ? -1.0 : 1.0;
            values = {turn * (dx * std::cos(r) - dy * std::sin(r)), turn * (dx * std::sin(r) + dy * std::cos(r))};
            return true;
        });
    std::vector<double> out;
    if (!sides || !sums.Intercepts(out))
        return false;
    x = out[0];
    y = out[1];
    return true;
}

// Corrects the offset by the difference between data and model discs. `used` starts as a copy of
// the pupil, so it is complete on every return, and it is replaced only in mode dsmScale with an
// accepted offset.
void MeasureObstructionOffsetFromDiscs(const TMeasurementPlaneArray& planes, const TPupilModel& pupil,
                                       const TDiffractionOptions& options, TPupilModel& used, std::string& text,
                                       std::string& warning)
{
    used = TPupilModel(pupil);
    text.clear();
    warning.clear();
    if (!(pupil.Obstruction > 0))
        return;
    std::vector<size_t> inUse;
    TPlaneGeometryArray geometries;
    PlanesInUse(planes, inUse, geometries);
    std::vector<TDoubleImage> images;
    for (size_t i : inUse)
        images.push_back(planes[i].Image.Clone());
    double dataX = 0, dataY = 0;
    int32_t dataCount = 0;
    if (!FitObstructionOffset(geometries, images, pupil.Obstruction, dataX, dataY, dataCount))
    {
        text = "not measured (needs defocused discs >= 20 px with a shadow on both sides of the focus)";
        return;
    }
    const bool scale = options.ObstructionOffsetFromDiscs == TDiscScaleMode::dsmScale;
    double ox = pupil.ObstructionOffsetX, oy = pupil.ObstructionOffsetY;
    TPupilModel working(pupil);
    for (int32_t pass = 0; pass < (scale ? 2 : 1); ++pass)
    {
        std::vector<TDoubleImage> models;
        std::string error;
        if (!DiscModels(geometries, working, options, models, error))
        {
            text = "not measured (" + error + ")";
            return;
        }
        double modelX = 0, modelY = 0;
        int32_t modelCount = 0;
        if (!FitObstructionOffset(geometries, models, pupil.Obstruction, modelX, modelY, modelCount))
        {
            text = "not measured (model discs)";
            return;
        }
        // A difference rather than a ratio, since an offset may be 0. Starting at 0 with data 0.05
        // and model 0.01 gives 0.04; if the model with 0.04 then shows 0.048, the second pass
        // gives 0.042.
        ox += dataX - modelX;
        oy += dataY - modelY;
        if (std::hypot(ox, oy) > 0.2)
        {
            text = "implausible, not used";
            warning = "offset of the obstruction from the discs above 20 % of the pupil radius - centred obstruction "
                      "used";
            return;
        }
        TPupilModel next;
        // Sixteen samples are enough here, because DiscModels samples the pupil anew.
        BuildPupil(next, 16, 1, pupil.EdgeHarmonics, pupil.DiameterMm, pupil.Obstruction, pupil.FocalLengthMm,
                   pupil.WavelengthNm, ox, oy);
        working = std::move(next);
    }
    const double size = std::hypot(ox, oy);
    const std::string base = "offset of the obstruction " + F("0.00", 100 * size) + " % of the pupil radius at " +
                             F("0", std::atan2(oy, ox) * 180 / std::numbers::pi) + " deg (" +
                             std::to_string(dataCount) + " discs)";
    if (scale && size < 0.02)
        text = base + ", below 2 % - centred obstruction used";
    else if (scale)
    {
        BuildPupil(used, pupil.Samples, 1, pupil.EdgeHarmonics, pupil.DiameterMm, pupil.Obstruction,
                   pupil.FocalLengthMm, pupil.WavelengthNm, ox, oy);
        // BuildPupil receives no amplitude terms, so they are carried over by hand; without this
        // the new pupil would lose them.
        used.AmplitudeN = pupil.AmplitudeN;
        used.AmplitudeM = pupil.AmplitudeM;
        used.AmplitudeCoefficients = pupil.AmplitudeCoefficients;
        text = base + ", used";
    }
    else
    {
        text = base + " (not used)";
        if (size > 0.02)
            warning = base + ": the joint fit turns it into coma; use ObstructionOffsetFromDiscs=scale";
    }
}

// Walks inward from outside the disc along 360 rays to its outer edge, converts each direction to
// the pupil frame and fits the outline. Coming from outside, the first rise above the threshold is
// the rim, so the central shadow does not interfere.
bool EdgeHarmonicsOfDisc(const TDoubleImage& image, const TDiscMeasurement& disc, const TPlaneGeometry& geometry,
                         const TDoubleVector& defectAngles, TDoubleVector& harmonics)
{
    harmonics.clear();
    if (!disc.Valid || !(disc.Radius > 0) || !(disc.Plateau > disc.Background))
        return false;
    const double threshold = disc.Background + 0.5 * (disc.Plateau - disc.Background);
    const double big = disc.Radius;
    std::vector<double> phis, radii;
    for (int32_t k = 0; k < 360; ++k)
    {
        const double t = 2 * std::numbers::pi * k / 360;
        const double c = std::cos(t), s = std::sin(t);
        bool havePrev = false;
        double rPrev = 0, vPrev = 0;
        for (double r = 1.4 * big; r >= 0.6 * big; r -= 0.25)
        {
            double a = 0, b = 0, d = 0;
            // Samples off the image are skipped instead of ending the ray, because an inward walk
            // can start outside the image and enter it later.
            if (!SampleBilinear(image, disc.CenterX + (r - 0.5) * c, disc.CenterY + (r - 0.5) * s, a) ||
                !SampleBilinear(image, disc.CenterX + r * c, disc.CenterY + r * s, b) ||
                !SampleBilinear(image, disc.CenterX + (r + 0.5) * c, disc.CenterY + (r + 0.5) * s, d))
                continue;
            const double v = std::max(std::min(a, b), std::min(std::max(a, b), d));
            if (havePrev && vPrev < threshold && v >= threshold)
            {
                // r decreases along the walk, so the interpolated part is subtracted: threshold
                // 50, 40 at 100.25 and 60 at 100 give 100.125.
                const double edge = v > vPrev ? rPrev - (threshold - vPrev) / (v - vPrev) * (rPrev - r) : r;
                const double pc = geometry.FlipX ? -c : c, ps = geometry.FlipY ? -s : s;
                const double rg = geometry.Rotation;
                double phi = std::atan2(pc * std::sin(rg) + ps * std::cos(rg), pc * std::cos(rg) - ps * std::sin(rg));
                // The half turn matches the sign change in FitObstructionOffset. phi need not be
                // wrapped afterwards, as it is used just in sines and cosines.
                if (geometry.ZMm > 0)
                    phi += std::numbers::pi;
                bool masked = false;
                // The defect angles are in radians in the pupil frame, so the test must follow the
                // conversion of phi. Comparing cosines makes it independent of full turns.
                for (double psi : defectAngles)
                    masked = masked || std::cos(phi - psi) > 0.9887710779360424;
                if (!masked)
                {
                    phis.push_back(phi);
                    radii.push_back(edge);
                }
                break;
            }
            rPrev = r;
            vPrev = v;
            havePrev = true;
        }
    }
    // At least half of the 360 rays must yield an unmasked edge, or the harmonics would rest on
    // too small a part of the rim.
    return phis.size() >= 180 && FitOutlineHarmonics(phis, radii, harmonics);
}

// Fits the radius by a constant and cosine and sine terms of orders 1 to 4, three times, dropping
// outliers between the fits. The result is six values relative to the mean radius: cosine and sine
// for m = 2, 3 and 4. phis and radii must have equal lengths.
bool FitOutlineHarmonics(const TDoubleVector& phis, const TDoubleVector& radii, TDoubleVector& harmonics)
{
    harmonics.clear();
    const auto basis = [](double phi, double* f)
    {
        f[0] = 1;
        for (int32_t m = 1; m <= 4; ++m)
        {
            f[2 * m - 1] = std::cos(m * phi);
            f[2 * m] = std::sin(m * phi);
        }
    };
    std::vector<bool> in(phis.size(), true);
    std::vector<double> x;
    for (int32_t fit = 0; fit < 3; ++fit)
    {
        std::vector<double> normal(81, 0.0), right(9, 0.0);
        for (size_t k = 0; k < phis.size(); ++k)
        {
            if (!in[k])
                continue;
            double f[9];
            basis(phis[k], f);
            for (int32_t i = 0; i < 9; ++i)
            {
                right[size_t(i)] += f[i] * radii[k];
                for (int32_t j = 0; j < 9; ++j)
                    normal[size_t(9 * i + j)] += f[i] * f[j];
            }
        }
        if (!SolveGaussJordan(normal, right, kEdgeFitMinPivot))
            return false;
        x = right;
        // The last fit is final; its residuals are not needed, as no further selection follows.
        if (fit == 2)
            break;
        double sum = 0;
        int32_t used = 0;
        std::vector<double> residual(phis.size());
        for (size_t k = 0; k < phis.size(); ++k)
        {
            double f[9], model = 0;
            basis(phis[k], f);
            for (int32_t i = 0; i < 9; ++i)
                model += x[size_t(i)] * f[i];
            residual[k] = radii[k] - model;
            if (in[k])
            {
                sum += residual[k] * residual[k];
                ++used;
            }
        }
        // Nine fitted terms reduce the degrees of freedom, and the lower bound of 1 avoids
        // division by zero or a negative count.
        const double sigma = std::sqrt(sum / std::max(1, used - 9));
        // Every point is judged anew, so one dropped earlier can return when the fit improves. The
        // small addend keeps points of a perfect outline, where sigma is practically 0.
        for (size_t k = 0; k < phis.size(); ++k)
            in[k] = std::abs(residual[k]) <= 3 * sigma + 1e-9;
    }
    if (!(x[0] > 0))
        return false;
    // Starts at index 3 because terms 1 and 2 describe a shifted centre, not a shape. With a mean
    // radius of 200 px, a cosine term of 4 px for m = 2 becomes 0.02.
    for (int32_t i = 3; i < 9; ++i)
        harmonics.push_back(x[size_t(i)] / x[0]);
    return true;
}

// Extrapolates each of the six harmonics over 1 / z on its own. A disc whose outline fit fails is
// left out, so the vectors added have exactly six entries.
bool FitEdgeHarmonics(const TPlaneGeometryArray& geometries, const std::vector<TDoubleImage>& images,
                      const TDoubleVector& defectAngles, double obstruction, TDoubleVector& harmonics, int32_t& count)
{
    harmonics.clear();
    TLineSums sums(6);
    bool sides = false;
    count = ForQualifyingDiscs(geometries, images, obstruction, sums, sides,
                               [&](size_t k, const TDiscMeasurement& m, std::vector<double>& values)
                               { return EdgeHarmonicsOfDisc(images[k], m, geometries[k], defectAngles, values); });
    std::vector<double> out;
    if (!sides || !sums.Intercepts(out))
        return false;
    harmonics = out;
    return true;
}

std::string EdgeHarmonicsText(const TDoubleVector& h)
{
    std::string t;
    for (int32_t m = 2; m <= 4; ++m)
    {
        const size_t k = size_t(2 * (m - 2));
        // Missing entries count as 0, so an empty vector reads as a circle.
        const double c = k < h.size() ? h[k] : 0.0, s = k + 1 < h.size() ? h[k + 1] : 0.0;
        // c cos(m phi) + s sin(m phi) peaks at atan2(s, c) / m, one of m equivalent directions.
        // For m = 2, c = 0 and s = 0.02 this is 2 % at 45 deg.
        t += (m > 2 ? ", " : "") + std::string("m = ") + std::to_string(m) + " " + F("0.00", 100 * std::hypot(c, s)) +
             " % at " + F("0", std::atan2(s, c) / m * 180 / std::numbers::pi) + " deg";
    }
    return t;
}

// Measures the edge shape common to the discs against model discs. harmonics is filled only in
// mode dsmScale with a plausible shape; a plain report also returns true but leaves it empty.
bool MeasurePupilShapeFromDiscs(const TMeasurementPlaneArray& planes, const TPupilModel& pupil,
                                const TDiffractionOptions& options, TDoubleVector& harmonics, std::string& text,
                                std::string& warning)
{
    harmonics.clear();
    text.clear();
    warning.clear();
    const TDiscScaleMode mode = options.PupilShapeFromDiscs;
    if (mode == TDiscScaleMode::dsmOff)
        return false;
    std::vector<size_t> inUse;
    TPlaneGeometryArray geometries;
    PlanesInUse(planes, inUse, geometries);
    std::vector<TDoubleImage> images;
    for (size_t i : inUse)
        images.push_back(planes[i].Image.Clone());
    TDoubleVector data;
    int32_t dataCount = 0;
    if (!FitEdgeHarmonics(geometries, images, options.DefectAngles, pupil.Obstruction, data, dataCount))
    {
        text = "not measured (needs defocused discs >= 20 px on both sides of the focus)";
        return false;
    }
    const bool scale = mode == TDiscScaleMode::dsmScale;
    // Starts from a circle and not from pupil.EdgeHarmonics, so the result is the whole shape, not
    // an addition to the harmonics already in the pupil.
    TDoubleVector shape(6, 0.0);
    for (int32_t pass = 0; pass < (scale ? 2 : 1); ++pass)
    {
        TPupilModel trial;
        BuildPupil(trial, 16, 1, shape, pupil.DiameterMm, pupil.Obstruction, pupil.FocalLengthMm, pupil.WavelengthNm, 0,
                   0);
        std::vector<TDoubleImage> models;
        std::string error;
        if (!DiscModels(geometries, trial, options, models, error))
        {
            text = "not measured (" + error + ")";
            return false;
        }
        TDoubleVector model;
        int32_t modelCount = 0;
        if (!FitEdgeHarmonics(geometries, models, options.DefectAngles, pupil.Obstruction, model, modelCount))
        {
            text = "not measured (model discs)";
            return false;
        }
        // Subtracting the model's harmonics removes what a trial pupil shows anyway. Data 0.030
        // and 0.004 for the circle give 0.026; a second model showing 0.029 changes this to 0.027.
        for (size_t k = 0; k < 6; ++k)
            shape[k] = (scale ? shape[k] : 0.0) + data[k] - model[k];
    }
    double biggest = 0;
    // Cosine and sine are combined into one amplitude per order, so the limits do not depend on
    // the orientation of the deformation.
    for (size_t k = 0; k < 6; k += 2)
        biggest = std::max(biggest, std::hypot(shape[k], shape[k + 1]));
    const std::string list = EdgeHarmonicsText(shape);
    if (scale)
    {
        if (biggest > 0.1)
        {
            warning = "pupil edge shape from the discs implausible (" + list + ") - circular pupil used";
            text = "measured " + list + ", not used";
            return false;
        }
        harmonics = shape;
        text = "pupil edge from the " + std::to_string(dataCount) +
               " defocused discs (common edge harmonics, model bias removed): " + list;
        return true;
    }
    text = "common deformation of the disc edges (" + std::to_string(dataCount) +
           " discs, vs a circular pupil): " + list + " (not used)";
    if (biggest > 0.01)
        warning = "the disc edges share a deformation up to " + F("0.0", 100 * biggest) +
                  " % (shape of the projected pupil: vignetting, stop, tilted detector or processing) that a circular "
                  "pupil cannot represent - the joint fit turns it into harmonic modes (astigmatism, trefoil); use "
                  "PupilShapeFromDiscs=scale";
    return true;
}

} // namespace roddier
