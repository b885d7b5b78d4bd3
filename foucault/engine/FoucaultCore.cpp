/*
 * Turns knife-edge readings of a concave mirror's zones into a radial surface profile, wavefront
 * figures, a best-fitting conic, uncertainties and a reliability grade. EvaluateFoucault drives
 * it: validated geometry and signed readings fill a TZoneData, run zeros are separated from zone
 * means, the means become slope differences from the target conic, and these are integrated on a
 * radial grid and referred to a best sphere. Zone results, the focus test, the conic fit and the
 * Monte Carlo errors build on that, so the order of the calls matters. EvaluateAstigmatism then
 * compares runs on two axes and calls EvaluateFoucault again for each axis alone. The random
 * generator keeps its state in a global that every Monte Carlo run reseeds.
 */
#include "foucault/engine/FoucaultCore.h"

#include "framework/image/shared/OrvoMedian.h"
#include "platform/classlib/Format.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace foucault
{

using framework::FloatToFixedStr;
using framework::GaussianFactor;

namespace
{

// Stands for "no value" throughout: a zone without a reading, an undefined sigma or a conic that
// could not be fitted. Arithmetic passes it on, so the sums below have to skip it explicitly.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kMonteCarloTrials = 200;
constexpr int32_t kZeroPasses = 50;
// A fixed seed makes the error estimates repeatable: the same readings and settings draw the same
// random numbers and give the same sigmas.
constexpr uint64_t kMcSeed = 12345;

// Shared by all callers in the process and advanced by every McUniform call. An evaluation that
// reaches its Monte Carlo step overwrites whatever state was here before.
uint64_t gMcState = kMcSeed;

// A reading that takes part: an infinite value is no more a reading than NaN.
bool IsReading(double v)
{
    return std::isfinite(v);
}

void AppendLine(std::string& text, const std::string& line)
{
    if (!text.empty())
        text += "\r\n";
    text += line;
}

// Factor k from a difference in readings to a difference in the normal intercept.
// PrepareProfileCalc multiplies by it, ZoneResults divides by it to go back to the scale of the
// micrometer.
double SourceFactor(const TFoucaultMirror& mirror)
{
    // A fixed source moves the image twice as far as the normal intercept moves.
    return mirror.Source == TFoucaultSource::fsFixed ? 0.5 : 1.0;
}

// The run's readings that count, in zone order (c x reading, NaN where not read).
TDoubleVector SignedReadings(const TReadingRun& run, int32_t zones, double c)
{
    // Every zone starts as NaN and is filled from finite readings, so infinities end up as NaN
    // too. Later steps can therefore test with isnan alone.
    TDoubleVector v(size_t(zones), kNaN);
    for (int32_t m = 0; m < zones; ++m)
    {
        const double r = RunReading(run, m);
        if (IsReading(r))
            v[size_t(m)] = c * r;
    }
    return v;
}

// Uses the same finite test as SignedReadings, so the count agrees with the number of entries
// there that are not NaN.
int32_t ReadCount(const TReadingRun& run, int32_t zones)
{
    int32_t n = 0;
    for (int32_t m = 0; m < zones; ++m)
        n += IsReading(RunReading(run, m)) ? 1 : 0;
    return n;
}

// Reliability notes and their grade.
struct TGrade
{
    // Starts at the best grade and can only go down, which relies on the enumerators rising in
    // value from low to high. A note is kept even when its own grade does not lower the result.
    TFoucaultReliability Grade = TFoucaultReliability::frHigh;
    std::string Notes;

    void Add(TFoucaultReliability grade, const std::string& note)
    {
        if (int32_t(grade) < int32_t(Grade))
            Grade = grade;
        AppendLine(Notes, "- " + note);
    }
};

// Finds astigmatism along the two axes from the run zeros: a different radius of curvature in one
// section shifts all the readings of its runs together. It needs RunZeros, the wavefront figures
// and the Total figures already in the result, and RunZeros[j] must belong to usedRuns[j].
void EvaluateAstigmatism(TFoucaultResult& result, const TFoucaultMirror& mirror, const TCouderZones& zones,
                         const TReadingRuns& runs, const std::vector<int32_t>& usedRuns)
{
    const int32_t zoneCount = int32_t(zones.size());
    int32_t n[2] = {0, 0};
    double sumZ[2] = {0, 0}, sumZ2[2] = {0, 0}, sumE2[2] = {0, 0};
    for (size_t j = 0; j < usedRuns.size(); ++j)
    {
        const TReadingRun& run = runs[size_t(usedRuns[j])];
        const int32_t g = RunAxisClass(run);
        const int32_t read = ReadCount(run, zoneCount);
        double e = mirror.ReadingErrorMm;
        // Runs taken from images bring an error per zone. Their median, with each error raised to
        // at least 0.005 mm, replaces the entered reading error; without usable sigmas the entered
        // one stays.
        if (run.FromImages || run.FromSingle)
        {
            TDoubleVector sigmas;
            for (int32_t m = 0; m < zoneCount; ++m)
                if (IsReading(RunReading(run, m)) && size_t(m) < run.Sigmas.size() &&
                    !std::isnan(run.Sigmas[size_t(m)]))
                    sigmas.push_back(std::max(run.Sigmas[size_t(m)], 0.005));
            if (!sigmas.empty())
                e = SortedMedian(std::move(sigmas));
        }
        const double z = result.RunZeros[j];
        ++n[g];
        sumZ[g] += z;
        sumZ2[g] += z * z;
        // A run zero is a mean over the zones read, so its variance is e squared over their
        // number: e = 0.05 mm with 5 zones adds 0.0025 / 5 = 0.0005.
        sumE2[g] += e * e / std::max(1, read);
    }
    result.AstigRuns0 = n[0];
    result.AstigRuns90 = n[1];
    // With runs on one axis only there is nothing to compare, and the Total figures stay as the
    // caller set them. This return also ends the recursion below, because the nested evaluations
    // keep the runs of a single axis class.
    if (n[0] == 0 || n[1] == 0)
        return;
    double mean[2], var[2];
    for (int g = 0; g < 2; ++g)
    {
        mean[g] = sumZ[g] / n[g];
        // Variance of the mean zero as predicted from the reading errors: the sum of the variances
        // over n squared.
        var[g] = sumE2[g] / (double(n[g]) * n[g]);
        if (n[g] > 1)
        {
            // The same variance from the observed spread of the zeros; the larger of the two is
            // used. Zeros 0.1 and 0.3 give a mean square of 0.05 less 0.04, so 0.01, times 2 / 1 /
            // 2 = 0.01, a standard error of 0.1 mm. Rounding can make the difference slightly
            // negative, hence the clamp at zero.
            const double scatter = std::max(0.0, sumZ2[g] / n[g] - mean[g] * mean[g]) * n[g] / (n[g] - 1) / n[g];
            var[g] = std::max(var[g], scatter);
        }
    }
    const double k = SourceFactor(mirror);
    const double R = mirror.RocMm, a = mirror.DiameterMm / 2;
    result.AstigValid = true;
    result.AstigDeltaRMm = k * (mean[0] - mean[1]);
    result.AstigDeltaRSigmaMm = k * std::sqrt(var[0] + var[1]);
    // Over the half diameter a, the two sections differ in sag by a² dR / (2 R²). Each departs by
    // half of that from the mean surface, and reflection doubles it again. With a = 100, R = 2000
    // and dR = 0.1 mm this is 0.000125 mm, an amplitude of -125 nm and a PV of 250 nm.
    result.AstigAmplitudeNm = -result.AstigDeltaRMm / (2 * R * R) * a * a * 1e6;
    result.AstigPvNm = 2 * std::abs(result.AstigAmplitudeNm);
    result.AstigPvSigmaNm = result.AstigDeltaRSigmaMm / (2 * R * R) * a * a * 1e6 * 2;
    result.AstigRmsNm = result.AstigPvNm / 4.898979485566356;
    result.AstigSignificant = std::abs(result.AstigDeltaRMm) > 2 * result.AstigDeltaRSigmaMm;

    // The astigmatic term averages to zero around every full ring while the profile is constant
    // there, so the two are uncorrelated and their squares add: 30 nm and 40 nm give 50 nm.
    result.TotalRmsNm =
        std::sqrt(result.WavefrontRmsNm * result.WavefrontRmsNm + result.AstigRmsNm * result.AstigRmsNm);
    result.TotalStrehl = GaussianFactor(result.TotalRmsNm, mirror.WavelengthNm);
    {
        TDoubleMatrix map;
        TByteMask mask;
        // Peak-to-valley values do not add in quadrature, so the combined wavefront is sampled and
        // its extremes are taken. AstigValid and AstigAmplitudeNm must be set before this call,
        // because the map reads them. An odd size of 129 puts a pixel exactly on the centre and on
        // the rim along both axes.
        BuildFoucaultWavefrontMap(result, mirror, 129, map, mask);
        double lo = INFINITY, hi = -INFINITY;
        for (int32_t i = 0; i < map.Height(); ++i)
            for (int32_t j = 0; j < map.Width(); ++j)
                if (mask[i][j])
                {
                    lo = std::min(lo, map[i][j]);
                    hi = std::max(hi, map[i][j]);
                }
        // If no pixel lies inside the mask, lo stays above hi and TotalPvNm keeps the value it
        // had.
        if (hi >= lo)
            result.TotalPvNm = hi - lo;
    }

    AppendLine(result.AstigText,
               platform::Format("- runs on the axis 0 deg: %d, on the axis 90 deg: %d (a common zero of "
                                "the micrometer is assumed - do not reset it between the runs)",
                                {n[0], n[1]}));
    AppendLine(result.AstigText, result.AstigDeltaRMm < 0
                                     ? "- the section along the axis 90 deg has the longer radius of curvature"
                                     : "- the section along the axis 0 deg has the longer radius of curvature");
    if (!result.AstigSignificant)
        AppendLine(result.AstigText, "- the difference is below 2 sigma - no significant astigmatism");
    if (n[0] < 2 || n[1] < 2)
        AppendLine(result.AstigText, "- one run on an axis: a drift of the micrometer zero between the runs looks like "
                                     "astigmatism (alternate the axes 0, 90, 0, 90 ... and repeat)");
    AppendLine(result.AstigText, "- only the component along the axes 0 / 90 deg is measured (astigmatism at 45 deg "
                                 "needs the axes 45 / 135 deg)");

    const double lambda = mirror.WavelengthNm;
    // The warning needs both a significant difference and a PV above an eighth of the wavelength,
    // for example above 68.75 nm at 550 nm.
    if (result.AstigSignificant && result.AstigPvNm > lambda / 8)
        AppendLine(result.Warnings,
                   platform::Format("Astigmatism: wavefront PV %.1f nm (lambda/%.1f) from the axes 0 / 90 deg.",
                                    {result.AstigPvNm, lambda / std::max(result.AstigPvNm, 1e-9)}));

    for (int32_t g = 0; g < 2; ++g)
    {
        // Evaluates each axis by itself on a local list in which the runs of the other class are
        // disabled; the caller's runs are left unchanged. Where such an evaluation fails, for
        // instance for lack of usable runs, the figures of that axis remain NaN.
        TReadingRuns alone = runs;
        for (TReadingRun& run : alone)
            if (RunAxisClass(run) != g)
                run.Enabled = false;
        const TFoucaultResult axis = EvaluateFoucault(mirror, zones, alone);
        if (axis.Ok)
        {
            result.AxisPvNm[size_t(g)] = axis.WavefrontPvNm;
            result.AxisRmsNm[size_t(g)] = axis.WavefrontRmsNm;
            result.AxisConic[size_t(g)] = axis.BestConic;
        }
    }
}

} // namespace

// --- Data model and geometry -------------------------------------------------------------------

TFoucaultMirror DefaultFoucaultMirror()
{
    return TFoucaultMirror{};
}

// Returns an empty string when everything is in order, otherwise the first problem found. The
// formulas further down rely on these limits: divisions by the diameter and the radius of
// curvature, and zone centres that rise from the middle outwards.
std::string ValidateFoucault(const TFoucaultMirror& mirror, const TCouderZones& zones)
{
    const double D = mirror.DiameterMm, R = mirror.RocMm;
    // Each check is written so that NaN and infinities fail it.
    if (!(D > 0) || !std::isfinite(D))
        return "The mirror diameter must be greater than zero.";
    if (!(R >= D) || !std::isfinite(R))
        return "The radius of curvature must be greater than the diameter.";
    if (!(mirror.WavelengthNm >= 200 && mirror.WavelengthNm <= 2000))
        return "The wavelength must be 200 - 2000 nm.";
    if (!(mirror.ConicTarget >= -50 && mirror.ConicTarget <= 50))
        return "The target conic constant must be -50 .. 50.";
    if (!(mirror.ObstructionMm >= 0 && mirror.ObstructionMm < 0.9 * D))
        return "The obstruction must be 0 .. 90 % of the diameter.";
    if (zones.size() < 2)
        return "At least 2 zones of the Couder mask are needed.";
    if (zones.size() > size_t(FoucaultMaxZones))
        return platform::Format("At most %d zones are supported.", {FoucaultMaxZones});
    for (size_t i = 0; i < zones.size(); ++i)
    {
        const int32_t n = int32_t(i) + 1;
        const double r1 = zones[i].InnerMm, r2 = zones[i].OuterMm;
        // Being written in the positive, this also rejects a NaN radius, so the plain comparisons
        // below are enough. An infinite outer radius passes here and is caught by the next check.
        if (!(r1 >= 0 && r1 < r2))
            return platform::Format("Zone %d: the inner radius must be smaller than the outer radius.", {n});
        if (r2 > D / 2 + 1e-6)
            return platform::Format("Zone %d: the outer radius exceeds the mirror radius.", {n});
        // Zones must be listed from the centre outwards; a pair in the wrong order is reported as
        // an overlap. Gaps between zones are allowed, and 1e-6 mm of overlap is accepted as
        // rounding.
        if (i > 0 && r1 < zones[i - 1].OuterMm - 1e-6)
            return platform::Format("Zone %d overlaps zone %d.", {n, n - 1});
    }
    return "";
}

double ZoneCentre(const TFoucaultMirror& mirror, const TCouderZone& zone)
{
    // The root mean square radius splits the zone's ring into two equal areas, so it lies slightly
    // outside the arithmetic middle: 30 and 40 mm give 35.36 mm instead of 35 mm.
    if (mirror.ZoneCenter == TZoneCenterMode::zcRMS)
        return std::sqrt((zone.InnerMm * zone.InnerMm + zone.OuterMm * zone.OuterMm) / 2);
    return (zone.InnerMm + zone.OuterMm) / 2;
}

// Equal steps in the square of the radius give rings of equal area. A diameter of 200 with 4 zones
// and no inner hole gives the edges 0, 50, 70.7, 86.6 and 100 mm. Neighbouring zones share an
// edge, and a count below 1 or a diameter that is not positive leaves the list empty.
void MakeEqualAreaZones(TCouderZones& zones, int32_t count, double diameter, double innerRadius)
{
    zones.clear();
    if (count < 1 || !(diameter > 0))
        return;
    const double a = diameter / 2;
    // The inner radius is limited to 0 .. 90 % of the mirror radius, so that there is still width
    // left to divide.
    double b = innerRadius;
    if (b < 0)
        b = 0;
    if (b > 0.9 * a)
        b = 0.9 * a;
    for (int32_t i = 0; i < count; ++i)
        zones.push_back(
            {std::sqrt(b * b + (a * a - b * b) * i / count), std::sqrt(b * b + (a * a - b * b) * (i + 1) / count)});
}

// Sorts any angle into axis 0 or axis 90, where 45 to 134 degrees count as 90. The remainder keeps
// the sign of its operand, so 180 is added before the second one: -90 becomes 90 and gives class
// 1, -30 becomes 150 and gives class 0.
int32_t RunAxisClass(const TReadingRun& run)
{
    const int32_t a = (run.Axis % 180) + 180;
    const int32_t b = a % 180;
    return b >= 45 && b <= 134 ? 1 : 0;
}

// Depth of the conic at radius r. This form of the equation does not subtract two nearly equal
// numbers and needs no special case at K = -1, where it reduces to r² / (2R): r = 100 and R = 2000
// give 2.5 mm.
double ConicSag(double r, double R, double K)
{
    double q = R * R - (1 + K) * r * r;
    // For a large K the conic may not reach out to r; the clamp keeps the square root real there.
    if (q < 0)
        q = 0;
    return r * r / (R + std::sqrt(q));
}

// Derivative of the sag, from differentiating r² - 2Rz + (1 + K)z² = 0 with respect to r.
double ConicSlope(double r, double R, double K)
{
    return r / (R - (1 + K) * ConicSag(r, R, K));
}

// The point where the surface normal at r meets the axis, z + r / slope, simplifies to R - K z. A
// sphere gives R for every zone; a paraboloid with a sag of 2.5 mm gives R + 2.5 mm.
double NormalIntercept(double r, double R, double K)
{
    return R - K * ConicSag(r, R, K);
}

// Traces a ray from a source on the axis at R to the mirror at radius r, reflects it about the
// local normal and returns where it crosses the axis again.
double FixedSourceCrossing(double r, double R, double K)
{
    if (r <= 0)
        return R;
    const double z = ConicSag(r, R, K), g = ConicSlope(r, R, K);
    const double len = std::hypot(r, z - R);
    const double dx = r / len, dz = (z - R) / len;
    const double nn = std::sqrt(1 + g * g);
    const double nx = -g / nn, nz = 1 / nn;
    const double dot = dx * nx + dz * nz;
    const double rx = dx - 2 * dot * nx, rz = dz - 2 * dot * nz;
    // A reflected ray parallel to the axis has no crossing; R is returned in place of a division
    // by nearly zero.
    if (std::abs(rx) < 1e-15)
        return R;
    return z + (-r / rx) * rz;
}

// Reading expected for a conic K, counted from the centre of curvature and positive away from the
// mirror. For a source that moves with the knife it is the normal intercept minus R, written
// without that subtraction. With K = -1, R = 2000 and r = 100 it is 2.5 mm, and about 5 mm with a
// fixed source.
double IdealReading(const TFoucaultMirror& mirror, double r, double K)
{
    if (mirror.Source == TFoucaultSource::fsFixed)
        return FixedSourceCrossing(r, mirror.RocMm, K) - mirror.RocMm;
    return -K * ConicSag(r, mirror.RocMm, K);
}

double TargetReading(const TFoucaultMirror& mirror, double r)
{
    return IdealReading(mirror, r, mirror.ConicTarget);
}

// --- Evaluation helpers ------------------------------------------------------------------------

TProfileGrid BuildProfileGrid(const TFoucaultMirror& mirror)
{
    TProfileGrid grid;
    grid.R.resize(FoucaultProfilePoints);
    grid.W.resize(FoucaultProfilePoints);
    const int32_t last = FoucaultProfilePoints - 1;
    for (int32_t i = 0; i <= last; ++i)
    {
        const double r = mirror.DiameterMm / 2 * i / last;
        grid.R[size_t(i)] = r;
        // A thin ring has an area proportional to its radius, so r itself serves as the weight;
        // common factors cancel because the sums are normalised. Points behind the obstruction get
        // zero and do not count in the mean, RMS or PV.
        grid.W[size_t(i)] = r >= mirror.ObstructionMm / 2 ? r : 0;
    }
    grid.W[0] = 0;
    // The last point closes the trapezoidal sum and so represents half a step.
    grid.W[size_t(last)] = grid.R[size_t(last)] / 2;
    return grid;
}

TDoubleVector ProfileRadii(const TFoucaultMirror& mirror)
{
    return BuildProfileGrid(mirror).R;
}

// A run may hold fewer values than there are zones: any index outside its list reads as NaN, the
// same as a zone not measured.
double RunReading(const TReadingRun& run, int32_t zone)
{
    if (zone < 0 || size_t(zone) >= run.Values.size())
        return kNaN;
    return run.Values[size_t(zone)];
}

double SortedMedian(TDoubleVector a)
{
    if (a.empty())
        return kNaN;
    // Values that are all numbers take the shared selection (the same value); with NaN among
    // them the insertion sort's order stands, as it always did.
    if (std::none_of(a.begin(), a.end(), [](double v) { return std::isnan(v); }))
        return framework::SelectMedian(a.data(), a.data() + a.size());
    // Comparisons with NaN are false, so a NaN stays in its place and smaller values do not move
    // past it: 3, NaN, 1 keeps its order and the median is NaN.
    for (size_t i = 1; i < a.size(); ++i)
    {
        const double v = a[i];
        size_t j = i;
        while (j > 0 && a[j - 1] > v)
        {
            a[j] = a[j - 1];
            --j;
        }
        a[j] = v;
    }
    const size_t n = a.size();
    return n % 2 == 1 ? a[n / 2] : (a[n / 2 - 1] + a[n / 2]) / 2;
}

// Converts zone readings into slope differences from the target conic. The lists in the result
// hold the used zones only, so their index runs behind the zone index as soon as a zone is
// skipped. The zone centres must rise, because the lists go on to InterpolateZones.
TProfileCalc PrepareProfileCalc(const TFoucaultMirror& mirror, const TDoubleVector& h, const TDoubleVector& ideal,
                                const TDoubleVector& means, const std::vector<bool>& used, double& offset)
{
    TProfileCalc calc;
    const double R = mirror.RocMm, K = mirror.ConicTarget, k = SourceFactor(mirror);
    offset = 0;
    int32_t n = 0;
    for (size_t m = 0; m < h.size(); ++m)
        if (used[m])
        {
            // The micrometer zero is arbitrary, so the mean departure from the ideal readings is
            // taken out; only differences between zones carry the shape.
            offset += means[m] - ideal[m];
            ++n;
        }
    if (n > 0)
        offset /= n;
    for (size_t m = 0; m < h.size(); ++m)
    {
        if (!used[m])
            continue;
        const double z = ConicSag(h[m], R, K);
        const double qt = NormalIntercept(h[m], R, K);
        // Measured normal intercept: the target's, plus the zone's remaining departure scaled by
        // the source factor.
        const double qm = qt + k * (means[m] - offset - ideal[m]);
        calc.Radii.push_back(h[m]);
        // The slope follows from the intercept q as h / (q - z). With h = 100 and q - z = 2000 the
        // target slope is 0.05; an intercept 0.1 mm longer lowers it by about 2.5e-6.
        calc.SlopeDiff.push_back(h[m] / (qm - z) - h[m] / (qt - z));
        // Derivative of that slope with respect to the intercept, that is, the change in slope per
        // millimetre of shift of the reference. FitReference uses it to move the reference sphere.
        calc.SlopeDeriv.push_back(-h[m] / ((qm - z) * (qm - z)));
    }
    calc.Count = int32_t(calc.Radii.size());
    return calc;
}

// Piecewise linear slope between zone centres, of which the first n entries count and must rise.
// Beyond the outermost centre the line through the last two is continued.
double InterpolateZones(const TDoubleVector& xs, const TDoubleVector& ys, int32_t n, double x)
{
    if (n <= 0)
        return 0;
    auto line = [](double x0, double y0, double x1, double y1, double x)
    {
        if (std::abs(x1 - x0) < 1e-12)
            return y1;
        return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
    };
    // Inside the first zone the line runs to the origin, because a surface symmetric about the
    // axis has no slope at its centre. A single zone uses this same line for all radii.
    if (x <= xs[0])
        return line(0, 0, xs[0], ys[0], x);
    const size_t last = size_t(n) - 1;
    if (x >= xs[last])
    {
        if (n == 1)
            return line(0, 0, xs[0], ys[0], x);
        return line(xs[last - 1], ys[last - 1], xs[last], ys[last], x);
    }
    for (size_t i = 0; i < last; ++i)
        if (x <= xs[i + 1])
            return line(xs[i], ys[i], xs[i + 1], ys[i + 1], x);
    // An ordinary x has returned by now, at the latest in the last interval; a NaN radius fails
    // every comparison and ends here.
    return ys[last];
}

// Cumulative trapezoidal integral of the slope, giving the height above the centre. The height
// starts at zero, an arbitrary constant that FitReference removes later with the mean.
TDoubleVector IntegrateOnGrid(const TProfileGrid& grid, const TDoubleVector& xs, const TDoubleVector& ys, int32_t n)
{
    TDoubleVector s(grid.R.size(), 0.0);
    double previous = InterpolateZones(xs, ys, n, grid.R.empty() ? 0 : grid.R[0]);
    for (size_t i = 1; i < grid.R.size(); ++i)
    {
        const double g = InterpolateZones(xs, ys, n, grid.R[i]);
        s[i] = s[i - 1] + (previous + g) / 2 * (grid.R[i] - grid.R[i - 1]);
        previous = g;
    }
    return s;
}

// Mean, RMS about that mean and PV, weighted by ring area. Points of zero weight are left out of
// the PV too, which excludes the obstructed part and the centre point itself.
void WeightedProfileStats(const TProfileGrid& grid, const TDoubleVector& values, double& pv, double& rms, double& mean)
{
    double W = 0, sx = 0, sxx = 0;
    double lo = INFINITY, hi = -INFINITY;
    for (size_t i = 0; i < values.size() && i < grid.W.size(); ++i)
    {
        const double w = grid.W[i], x = values[i];
        W += w;
        sx += w * x;
        sxx += w * x * x;
        if (w > 0)
        {
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
    }
    // Without any weight there is nothing to average; zeros are returned so that no division by
    // zero takes place.
    if (!(W > 0))
    {
        pv = rms = mean = 0;
        return;
    }
    mean = sx / W;
    rms = std::sqrt(std::max(0.0, sxx / W - mean * mean));
    pv = hi - lo;
}

// Integration is linear in the slopes, so the profile for a reference shifted by t is s0 + t * s1.
// Two integrations therefore cover all shifts, and the fit reduces to finding a single number.
void FitReference(const TFoucaultMirror& mirror, const TProfileGrid& grid, TProfileCalc& calc)
{
    const TDoubleVector s0 = IntegrateOnGrid(grid, calc.Radii, calc.SlopeDiff, calc.Count);
    const TDoubleVector s1 = IntegrateOnGrid(grid, calc.Radii, calc.SlopeDeriv, calc.Count);
    const size_t n = grid.R.size();
    double W = 0, m0 = 0, m1 = 0;
    for (size_t i = 0; i < n; ++i)
    {
        W += grid.W[i];
        m0 += grid.W[i] * s0[i];
        m1 += grid.W[i] * s1[i];
    }
    if (W > 0)
    {
        m0 /= W;
        m1 /= W;
    }
    double num = 0, den = 0;
    for (size_t i = 0; i < n; ++i)
    {
        num += grid.W[i] * (s0[i] - m0) * (s1[i] - m1);
        den += grid.W[i] * (s1[i] - m1) * (s1[i] - m1);
    }
    // Least squares solution for the smallest weighted RMS: minus the covariance of s0 and s1 over
    // the variance of s1. Without any variance the shift stays zero.
    double p = den > 0 ? -num / den : 0;
    if (mirror.Reference == TReferenceMode::rmMinPV)
    {
        // PV as a function of the shift. It is a maximum of straight lines minus a minimum of
        // straight lines and hence convex, which is what lets the search below drop a third of the
        // interval at each step.
        auto pvAt = [&](double t)
        {
            double lo = INFINITY, hi = -INFINITY;
            for (size_t i = 0; i < n; ++i)
                if (grid.W[i] > 0)
                {
                    const double v = s0[i] + t * s1[i];
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            return hi >= lo ? hi - lo : 0.0;
        };
        // The bracket is centred on the least squares shift: p = 1 gives d = 7, so the search runs
        // from -6 to 8. After 120 steps, each keeping two thirds, the width is below 1e-20 of the
        // start in theory, and rounding sets the limit.
        const double d = 5 + 2 * std::abs(p);
        double lo = p - d, hi = p + d;
        for (int step = 0; step < 120; ++step)
        {
            const double t1 = lo + (hi - lo) / 3, t2 = hi - (hi - lo) / 3;
            if (pvAt(t1) < pvAt(t2))
                hi = t2;
            else
                lo = t1;
        }
        p = (lo + hi) / 2;
    }
    TDoubleVector P(n);
    for (size_t i = 0; i < n; ++i)
        P[i] = s0[i] + p * s1[i];
    double pv, rms, mean;
    WeightedProfileStats(grid, P, pv, rms, mean);
    // Heights are stored about their weighted mean; this does not alter the PV or RMS just
    // computed.
    for (double& v : P)
        v -= mean;
    calc.SurfaceMm = std::move(P);
    calc.ReferenceShift = p;
    calc.PvMm = pv;
    calc.RmsMm = rms;
}

// Linear interpolation in the surface profile, in nanometres. It computes the index directly, so
// ProfileR must be evenly spaced from zero, as BuildProfileGrid makes it. Radii beyond the rim
// give the rim value; zero, negative or NaN radii give the centre value.
double ProfileValueAt(const TFoucaultResult& result, double r)
{
    const size_t n = result.ProfileR.size();
    if (n < 2 || result.ProfileNm.size() < n)
        return 0;
    const TDoubleVector& P = result.ProfileNm;
    if (!(r > 0))
        return P[0];
    const double last = result.ProfileR[n - 1];
    if (r >= last)
        return P[n - 1];
    const double t = r / last * double(n - 1);
    // Position t splits into a cell and a fraction: t = 33.25 mixes points 33 and 34 in the ratio
    // 0.75 to 0.25. The limit n - 2 keeps i + 1 inside the list.
    const size_t i = std::min(size_t(t), n - 2);
    const double f = t - double(i);
    return P[i] * (1 - f) + P[i + 1] * f;
}

// Wavefront figures of a given surface profile in millimetres, one value for each point of the
// standard grid; another length throws. Unlike FitReference it starts from heights, not slopes,
// and takes out a best-fitting r² term, the approximate effect of a change of the reference
// radius.
void ReferenceProfile(const TDoubleVector& profile, const TFoucaultMirror& mirror, double& wavefrontPvNm,
                      double& wavefrontRmsNm)
{
    if (profile.size() != size_t(FoucaultProfilePoints))
        throw EFoucaultError("ReferenceProfile: the profile must have FoucaultProfilePoints values.");
    const TProfileGrid grid = BuildProfileGrid(mirror);
    const size_t n = grid.R.size();
    double W = 0, mp = 0, mq = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double q = grid.R[i] * grid.R[i];
        W += grid.W[i];
        mp += grid.W[i] * profile[i];
        mq += grid.W[i] * q;
    }
    double coefficient = 0;
    if (W > 0)
    {
        mp /= W;
        mq /= W;
        double cov = 0, var = 0;
        for (size_t i = 0; i < n; ++i)
        {
            const double dq = grid.R[i] * grid.R[i] - mq;
            cov += grid.W[i] * (profile[i] - mp) * dq;
            var += grid.W[i] * dq * dq;
        }
        if (var > 0)
            coefficient = -cov / var;
    }
    TDoubleVector rest(n);
    for (size_t i = 0; i < n; ++i)
        rest[i] = profile[i] + coefficient * grid.R[i] * grid.R[i];
    double pv, rms, mean;
    WeightedProfileStats(grid, rest, pv, rms, mean);
    // The factor combines 2, as reflection doubles a surface error, with 1e6 from millimetres to
    // nanometres.
    wavefrontPvNm = 2e6 * pv;
    wavefrontRmsNm = 2e6 * rms;
}

// Largest transverse aberration over the zones, as a multiple of the tolerance, with the focus
// moved by t from the fitted reference. The aberration is the slope error times R. The tolerance
// must not be zero; MilliesLacroixBestFocus checks that before it calls here.
double MilliesLacroixRatio(const TProfileCalc& calc, double R, double tolerance, double obstructionRadius, double t)
{
    double worst = 0;
    for (int32_t j = 0; j < calc.Count; ++j)
        if (calc.Radii[size_t(j)] >= obstructionRadius)
        {
            const double ta = R * (calc.SlopeDiff[size_t(j)] + (calc.ReferenceShift + t) * calc.SlopeDeriv[size_t(j)]);
            worst = std::max(worst, std::abs(ta) / tolerance);
        }
    return worst;
}

// Finds the focus shift that makes the worst zone as good as possible. Each zone's aberration is
// the absolute value of a line in t, so the worst of them is convex and has no false minimum. No
// zones or no positive tolerance give a ratio and shift of zero.
void MilliesLacroixBestFocus(const TProfileCalc& calc, double R, double tolerance, double obstructionRadius,
                             double& ratio, double& shift)
{
    ratio = shift = 0;
    if (calc.Count <= 0 || !(tolerance > 0))
        return;
    auto Q = [&](double t) { return MilliesLacroixRatio(calc, R, tolerance, obstructionRadius, t); };
    double lo = 0, hi = 0;
    for (int32_t j = 0; j < calc.Count; ++j)
        if (std::abs(calc.SlopeDeriv[size_t(j)]) > 1e-30 && calc.Radii[size_t(j)] >= obstructionRadius)
        {
            // Shift at which this zone's aberration vanishes. The best focus lies between the
            // smallest and largest of these; lo and hi start at zero, so the interval also
            // contains the unshifted focus.
            const double tj = -calc.SlopeDiff[size_t(j)] / calc.SlopeDeriv[size_t(j)] - calc.ReferenceShift;
            lo = std::min(lo, tj);
            hi = std::max(hi, tj);
        }
    constexpr double phi = 0.6180339887498949;
    // With this ratio one inner point of the old interval is an inner point of the new one, so a
    // step costs one evaluation. On 0 .. 1 the points are 0.382 and 0.618; after dropping the left
    // part, 0.618 becomes the new x1.
    double x1 = hi - phi * (hi - lo), x2 = lo + phi * (hi - lo);
    double q1 = Q(x1), q2 = Q(x2);
    for (int step = 0; step < 200 && hi - lo >= 1e-9; ++step)
    {
        if (q2 < q1)
        {
            lo = x1;
            x1 = x2;
            q1 = q2;
            x2 = lo + phi * (hi - lo);
            q2 = Q(x2);
        }
        else
        {
            hi = x2;
            x2 = x1;
            q2 = q1;
            x1 = hi - phi * (hi - lo);
            q1 = Q(x1);
        }
    }
    double t = (lo + hi) / 2;
    ratio = Q(t);
    const double atZero = Q(0);
    // The search stops within a small distance of the minimum. If no shift at all is at least as
    // good, exactly zero is reported instead of a tiny leftover.
    if (atZero <= ratio)
    {
        t = 0;
        ratio = atZero;
    }
    shift = t;
}

// Weighted least squares fit of reading = C + IdealReading(h, K), where C takes up the unknown
// zero of the micrometer. The model is not linear in K, so it is solved by repeated linear steps
// from the target conic. Fewer than two used zones leave both outputs NaN, and two zones give a
// conic without a sigma.
void FitBestConic(const TFoucaultMirror& mirror, const TDoubleVector& h, const TDoubleVector& means,
                  const TDoubleVector& weights, const std::vector<bool>& used, double& conic, double& sigma)
{
    conic = kNaN;
    sigma = kNaN;
    int32_t n = 0;
    for (size_t m = 0; m < h.size(); ++m)
        n += used[m] ? 1 : 0;
    if (n < 2)
        return;
    double K = mirror.ConicTarget, C = 0;
    struct TSums
    {
        double Sw = 0, Se = 0, See = 0, Sd = 0, Sed = 0, Sdd = 0;
    };
    auto sums = [&](double K, double C)
    {
        TSums s;
        for (size_t m = 0; m < h.size(); ++m)
        {
            if (!used[m])
                continue;
            const double y = IdealReading(mirror, h[m], K);
            // Sensitivity of the ideal reading to K by a small forward difference, which works for
            // both kinds of source without a formula for each.
            const double e = (IdealReading(mirror, h[m], K + 1e-4) - y) / 1e-4;
            const double d = means[m] - (C + y);
            const double w = weights[m];
            s.Sw += w;
            s.Se += w * e;
            s.See += w * e * e;
            s.Sd += w * d;
            s.Sed += w * e * d;
            s.Sdd += w * d * d;
        }
        return s;
    };
    TSums last;
    for (int step = 0; step < 8; ++step)
    {
        last = sums(K, C);
        const double det = last.Sw * last.See - last.Se * last.Se;
        // When all zones react to K alike, K cannot be told apart from the constant C and the
        // equations have no unique solution; the current values are kept.
        if (std::abs(det) < 1e-30)
            break;
        C += (last.See * last.Sd - last.Se * last.Sed) / det;
        const double dK = (last.Sw * last.Sed - last.Se * last.Sd) / det;
        K += dK;
        if (std::abs(dK) < 1e-9)
            break;
    }
    conic = K;
    // Two parameters are fitted, so at least three zones are needed before the residuals say
    // anything about the error. The sums are taken again at the final K and C.
    if (n >= 3 && last.See > 0)
    {
        const TSums s = sums(K, C);
        const double det = s.Sw * s.See - s.Se * s.Se;
        // The residual variance with n - 2 degrees of freedom, times the K element of the inverse
        // matrix, which is Sw / det.
        if (det > 0)
            sigma = std::sqrt(s.Sdd / (n - 2) * s.Sw / det);
    }
}

// --- Monte Carlo generator ---------------------------------------------------------------------

double McUniform()
{
    // The unsigned product wraps modulo 2^64, which is part of the generator. The upper 53 bits
    // fill a double, and the added half keeps the result above zero, so the logarithm in McGauss
    // stays finite.
    gMcState = gMcState * 6364136223846793005ull + 1442695040888963407ull;
    return (double(gMcState >> 11) + 0.5) * 0x1p-53;
}

double McGauss()
{
    // Two uniform draws make one normal value with mean 0 and deviation 1. They are taken in
    // separate statements because the order of calls inside one expression is not fixed, and
    // swapping them would change the sequence.
    const double u1 = McUniform();
    const double u2 = McUniform();
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
}

// A caller that needs its own sequence to continue across an evaluation has to save it with
// McState first and restore it here afterwards.
void McSetState(uint64_t state)
{
    gMcState = state;
}

uint64_t McState()
{
    return gMcState;
}

// --- The evaluation ----------------------------------------------------------------------------

namespace
{

// The zone data of one evaluation, from the readings of the used runs to the weights of the conic fit.
struct TZoneData
{
    // Lists per zone have M entries, while Readings and Z run parallel to UsedRuns. The helpers
    // fill the rest in turn: zeros and means, then scatter and counts, then sigmas and weights.
    int32_t M = 0;                    // zones
    std::vector<int32_t> UsedRuns;    // indices into the runs
    std::vector<TDoubleVector> Readings; // per used run, signed
    TDoubleVector H, Ideal;           // zone centres and target readings
    TDoubleVector Z, A;               // run zeros, zone means
    std::vector<bool> Used;
    std::vector<int32_t> Counts;
    TDoubleVector Scatter, Sigma, Weights;
    double MaxScatter = 0;
};

// Run zeros and zone means, alternately, so that every run's zero is free.
void RunZerosAndZoneMeans(TZoneData& zd)
{
    // Models each reading as run zero plus zone mean and improves the two in turn. Runs of 1, 2, 3
    // and 3, 4, 5 give zone means 2, 3, 4 and zeros -1 and +1 in the first pass. When runs miss
    // different zones the two influence each other, and more passes are needed to settle.
    const int32_t M = zd.M;
    const size_t N = zd.UsedRuns.size();
    const std::vector<TDoubleVector>& readings = zd.Readings;
    TDoubleVector& Z = zd.Z;
    TDoubleVector& A = zd.A;
    // Run zeros and zone means.
    Z.assign(N, 0.0);
    A.assign(static_cast<size_t>(M), kNaN);
    auto zoneMeans = [&]
    {
        for (int32_t m = 0; m < M; ++m)
        {
            double sum = 0;
            int32_t count = 0;
            for (size_t j = 0; j < N; ++j)
                if (!std::isnan(readings[j][size_t(m)]))
                {
                    sum += readings[j][size_t(m)] - Z[j];
                    ++count;
                }
            A[size_t(m)] = count > 0 ? sum / count : kNaN;
        }
    };
    for (int pass = 0; pass < kZeroPasses; ++pass)
    {
        zoneMeans();
        for (size_t j = 0; j < N; ++j)
        {
            double sum = 0;
            int32_t count = 0;
            for (int32_t m = 0; m < M; ++m)
                if (!std::isnan(readings[j][size_t(m)]) && !std::isnan(A[size_t(m)]))
                {
                    sum += readings[j][size_t(m)] - Z[j] - A[size_t(m)];
                    ++count;
                }
            if (count > 0)
                Z[j] += sum / count;
        }
        // A constant could be moved from all zeros to all means without changing the fit. Holding
        // the mean of the zeros at zero removes that freedom.
        double meanZ = 0;
        for (double z : Z)
            meanZ += z;
        meanZ /= double(N);
        for (double& z : Z)
            z -= meanZ;
    }
}

// The scatter of each zone's readings about its mean; the measured zones.
void ZoneScatter(TZoneData& zd, TFoucaultResult& result)
{
    const int32_t M = zd.M;
    const size_t N = zd.UsedRuns.size();
    const std::vector<TDoubleVector>& readings = zd.Readings;
    const TDoubleVector& Z = zd.Z;
    const TDoubleVector& A = zd.A;
    std::vector<bool>& used = zd.Used;
    std::vector<int32_t>& counts = zd.Counts;
    TDoubleVector& scatter = zd.Scatter;
    double& maxScatter = zd.MaxScatter;
    // Scatter per zone.
    used.assign(static_cast<size_t>(M), false);
    counts.assign(static_cast<size_t>(M), 0);
    scatter.assign(static_cast<size_t>(M), 0.0);
    maxScatter = 0;
    for (int32_t m = 0; m < M; ++m)
    {
        double ss = 0;
        int32_t n = 0;
        for (size_t j = 0; j < N; ++j)
            if (!std::isnan(readings[j][size_t(m)]))
            {
                const double d = readings[j][size_t(m)] - Z[j] - A[size_t(m)];
                ss += d * d;
                ++n;
            }
        counts[size_t(m)] = n;
        used[size_t(m)] = n > 0;
        // Standard error of the zone mean. The middle factor widens it because fitting the run
        // zeros has already absorbed part of the spread. Two runs with residuals +0.1 and -0.1
        // give 0.141 * 1.414 / 1.414 = 0.141 mm. A zone with a single reading keeps zero.
        if (n >= 2)
            scatter[size_t(m)] = std::sqrt(ss / (n - 1)) * std::sqrt(double(N) / std::max<double>(1, double(N) - 1)) /
                                 std::sqrt(double(n));
        maxScatter = std::max(maxScatter, scatter[size_t(m)]);
        result.ZonesMeasured += used[size_t(m)] ? 1 : 0;
    }
}

// Final standard errors, and the weights of the conic fit with a floor of half their median.
void ZoneSigmasAndWeights(TZoneData& zd, const TFoucaultMirror& mirror, const TReadingRun& first,
                          const TFoucaultResult& result)
{
    const int32_t M = zd.M;
    const std::vector<bool>& used = zd.Used;
    const std::vector<int32_t>& counts = zd.Counts;
    const TDoubleVector& scatter = zd.Scatter;
    TDoubleVector& sigma = zd.Sigma;
    TDoubleVector& weights = zd.Weights;
    // Final standard errors and the weights of the conic fit.
    sigma.assign(static_cast<size_t>(M), 0.0);
    weights.assign(static_cast<size_t>(M), 0.0);
    TDoubleVector usedSigmas;
    for (int32_t m = 0; m < M; ++m)
    {
        const size_t i = size_t(m);
        if (result.FromSeries)
        {
            // FromSeries is set only when Sigmas has one entry per zone, so this index is in
            // range. A NaN sigma falls back to the entered reading error.
            const double s = std::isnan(first.Sigmas[i]) ? mirror.ReadingErrorMm : first.Sigmas[i];
            sigma[i] = std::max(s, 0.005);
        }
        else if (result.MultiRun && counts[i] >= 2)
            sigma[i] = scatter[i];
        else
            sigma[i] = std::max(scatter[i], mirror.ReadingErrorMm / std::sqrt(double(std::max(1, counts[i]))));
        if (used[i])
            usedSigmas.push_back(sigma[i]);
    }
    // The floor stops a zone with a chance agreement of its readings from dominating the conic
    // fit, and keeps the weights finite at zero sigma. Sigmas 0.02, 0.04 and 0.001 give a floor of
    // 0.01, so the last zone weighs about 9900 instead of 1000000.
    double floor = 1e-4;
    const double median = SortedMedian(usedSigmas);
    if (median / 2 > floor)
        floor = median / 2;
    for (int32_t m = 0; m < M; ++m)
        weights[size_t(m)] = 1 / (sigma[size_t(m)] * sigma[size_t(m)] + floor * floor);
}

// Each zone's result: the reading referred to the best reference sphere, its slope error and transverse
// aberration against the Millies-Lacroix tolerance.
void ZoneResults(const TZoneData& zd, const TFoucaultMirror& mirror, const TProfileCalc& calc, double offset,
                 TFoucaultResult& result)
{
    const int32_t M = zd.M;
    const TDoubleVector& h = zd.H;
    const TDoubleVector& ideal = zd.Ideal;
    const TDoubleVector& A = zd.A;
    const std::vector<bool>& used = zd.Used;
    const std::vector<int32_t>& counts = zd.Counts;
    const TDoubleVector& sigma = zd.Sigma;
    const double k = SourceFactor(mirror);
    const double R = mirror.RocMm, D = mirror.DiameterMm, lambdaMm = mirror.WavelengthNm * 1e-6;
    // For 550 nm, R = 2000 and D = 200 mm this gives 0.00055 * 1.22 * 1000 / 200 = 0.00336 mm.
    const double tolerance = 1.22 * lambdaMm * (R / 2) / D;
    const double obstructionRadius = mirror.ObstructionMm / 2;
    result.Zones.resize(static_cast<size_t>(M));
    // Runs through the compact lists of the calc, which hold used zones only, while m counts all
    // zones. It must advance for used zones alone, or slopes would be assigned to the wrong zone.
    size_t j = 0;
    for (int32_t m = 0; m < M; ++m)
    {
        TZoneResult& z = result.Zones[size_t(m)];
        z.CentreMm = h[size_t(m)];
        z.IdealMm = ideal[size_t(m)];
        z.Used = used[size_t(m)];
        z.ReadingCount = counts[size_t(m)];
        z.SigmaMm = sigma[size_t(m)];
        // Reads ProfileR and ProfileNm, so the profile must already be stored in the result.
        z.SurfaceNm = ProfileValueAt(result, h[size_t(m)]);
        z.TolMm = tolerance;
        if (z.Used)
        {
            // The reference shift is a length on the normal intercept; dividing by k turns it into
            // a reading. With a fixed source a shift of 0.1 mm counts as 0.2 mm.
            z.DiffMm = A[size_t(m)] - offset - ideal[size_t(m)] + result.ReferenceShift / k;
            z.MeasuredMm = ideal[size_t(m)] + z.DiffMm;
            z.SlopeError = calc.SlopeDiff[j] + result.ReferenceShift * calc.SlopeDeriv[j];
            z.TaMm = R * z.SlopeError;
            if (z.CentreMm >= obstructionRadius && tolerance > 0)
                result.MlRatioRef = std::max(result.MlRatioRef, std::abs(z.TaMm) / tolerance);
            ++j;
        }
        else
            z.DiffMm = z.MeasuredMm = z.SlopeError = z.TaMm = kNaN;
    }
}

// Monte Carlo propagation of the zone errors into PV, RMS and Strehl.
void MonteCarloSigmas(const TZoneData& zd, const TFoucaultMirror& mirror, const TProfileGrid& grid,
                      TFoucaultResult& result)
{
    // Repeats the slope conversion and the reference fit with each used zone mean disturbed by its
    // own sigma, then takes the spread of the resulting figures. The conic is not part of this;
    // its error comes from FitBestConic.
    const int32_t M = zd.M;
    const TDoubleVector& h = zd.H;
    const TDoubleVector& ideal = zd.Ideal;
    const TDoubleVector& A = zd.A;
    const std::vector<bool>& used = zd.Used;
    const TDoubleVector& sigma = zd.Sigma;
    McSetState(kMcSeed);
    double s[3] = {0, 0, 0}, s2[3] = {0, 0, 0};
    TDoubleVector trial(static_cast<size_t>(M));
    for (int32_t t = 0; t < kMonteCarloTrials; ++t)
    {
        for (int32_t m = 0; m < M; ++m)
            trial[size_t(m)] = used[size_t(m)] ? A[size_t(m)] + sigma[size_t(m)] * McGauss() : kNaN;
        double trialOffset = 0;
        TProfileCalc tc = PrepareProfileCalc(mirror, h, ideal, trial, used, trialOffset);
        FitReference(mirror, grid, tc);
        const double v[3] = {tc.PvMm * 2e6, tc.RmsMm * 2e6, GaussianFactor(tc.RmsMm * 2e6, mirror.WavelengthNm)};
        for (int q = 0; q < 3; ++q)
        {
            s[q] += v[q];
            s2[q] += v[q] * v[q];
        }
    }
    double sd[3];
    for (int q = 0; q < 3; ++q)
    {
        const double mean = s[q] / kMonteCarloTrials;
        // Standard deviation over the trials from the running sums, with a clamp against a small
        // negative difference from rounding.
        sd[q] = std::sqrt(std::max(0.0, s2[q] / kMonteCarloTrials - mean * mean));
    }
    result.SigmaPvNm = sd[0];
    result.SigmaRmsNm = sd[1];
    result.SigmaStrehl = sd[2];
}

// The reliability grade and its notes.
void GradeReliability(const TFoucaultMirror& mirror, const TCouderZones& zones, size_t N, TFoucaultResult& result)
{
    // Needs ZonesMeasured, the series flags and SigmaRmsNm, so it has to run after the Monte Carlo
    // step. Each finding can lower the grade, and the worst one decides.
    const double D = mirror.DiameterMm;
    // Reliability grade.
    TGrade grade;
    const double lambda = mirror.WavelengthNm;
    if (result.ZonesMeasured < 3)
        grade.Add(TFoucaultReliability::frLow,
                  platform::Format("only %d zones measured (at least 5 recommended)", {result.ZonesMeasured}));
    else if (result.ZonesMeasured == 3)
        grade.Add(TFoucaultReliability::frLimited,
                  platform::Format("only %d zones measured (at least 5 recommended)", {result.ZonesMeasured}));
    else if (result.ZonesMeasured == 4)
        grade.Add(TFoucaultReliability::frNormal,
                  platform::Format("%d zones measured (at least 5 recommended)", {result.ZonesMeasured}));
    if (result.FromSingleImage)
        grade.Add(TFoucaultReliability::frNormal, "readings from a single Foucaultgram - the uncertainty comes from "
                                                  "the fit of the intensity (no repeated runs)");
    else if (result.FromSeries)
        grade.Add(TFoucaultReliability::frNormal, "readings from one series of Foucaultgrams - the uncertainty comes "
                                                  "from the fit of the nulls (no repeated runs)");
    else if (N == 1)
        grade.Add(TFoucaultReliability::frLimited,
                  "a single run - the scatter of the readings is unknown, the uncertainty is estimated from the "
                  "entered reading accuracy " +
                      FloatToFixedStr(mirror.ReadingErrorMm, 3) + " mm");
    else if (N == 2)
        grade.Add(TFoucaultReliability::frNormal, "only 2 runs (3 or more recommended)");
    const std::string rmsText = "uncertainty of the wavefront RMS " + FloatToFixedStr(result.SigmaRmsNm, 1);
    // Only the strictest limit that is exceeded gets a note. At 550 nm the limits are 27.5, 13.75
    // and 6.875 nm.
    if (result.SigmaRmsNm > lambda / 20)
        grade.Add(TFoucaultReliability::frLow, rmsText + " nm is larger than lambda/20");
    else if (result.SigmaRmsNm > lambda / 40)
        grade.Add(TFoucaultReliability::frLimited, rmsText + " nm is larger than lambda/40");
    else if (result.SigmaRmsNm > lambda / 80)
        grade.Add(TFoucaultReliability::frNormal, rmsText + " nm is larger than lambda/80");
    // Slopes are measured at the zones only. For a 200 mm mirror this note appears when the first
    // zone starts beyond 35 mm, the next one when the last zone ends before 90 mm.
    if (zones.front().InnerMm > 0.35 * D / 2)
        grade.Add(TFoucaultReliability::frNormal,
                  "the innermost zone starts far from the centre - the central part is extrapolated");
    if (zones.back().OuterMm < 0.9 * D / 2)
        grade.Add(TFoucaultReliability::frNormal,
                  "the outermost zone ends before 90 % of the radius - the edge is extrapolated");
    result.Reliability = grade.Grade;
    result.ReliabilityText =
        grade.Notes.empty() ? "- enough zones and runs, small scatter of the readings" : grade.Notes;
}

} // namespace

// The readings of the enabled runs to the mirror's profile, figures, zones, conic, uncertainties and grade.
TFoucaultResult EvaluateFoucault(const TFoucaultMirror& mirror, const TCouderZones& zones, const TReadingRuns& runs)
{
    // Bad input is reported through ErrorText and an early return; Ok becomes true only at the
    // very end, so callers should test it before using the figures.
    TFoucaultResult result;
    result.ErrorText = ValidateFoucault(mirror, zones);
    if (!result.ErrorText.empty())
        return result;
    const TProfileGrid grid = BuildProfileGrid(mirror);
    TZoneData zd;
    const int32_t M = zd.M = int32_t(zones.size());
    // Brings the readings to the sign of IdealReading, which grows away from the mirror.
    const double c = mirror.ReadingsIncreaseAway ? 1 : -1;
    const double R = mirror.RocMm, D = mirror.DiameterMm, lambdaMm = mirror.WavelengthNm * 1e-6;

    // Used runs and their readings.
    for (size_t j = 0; j < runs.size(); ++j)
        if (runs[j].Enabled && ReadCount(runs[j], M) >= 2)
        {
            // A run needs at least two zones, since its own zero is free and a single reading
            // would be absorbed by it entirely.
            zd.UsedRuns.push_back(int32_t(j));
            zd.Readings.push_back(SignedReadings(runs[j], M, c));
        }
    if (zd.UsedRuns.empty())
    {
        result.ErrorText = "No run with readings of at least 2 zones is enabled.";
        return result;
    }
    const size_t N = zd.UsedRuns.size();
    zd.H.assign(static_cast<size_t>(M), 0.0);
    zd.Ideal.assign(static_cast<size_t>(M), 0.0);
    for (int32_t m = 0; m < M; ++m)
    {
        zd.H[size_t(m)] = ZoneCentre(mirror, zones[size_t(m)]);
        zd.Ideal[size_t(m)] = TargetReading(mirror, zd.H[size_t(m)]);
    }
    RunZerosAndZoneMeans(zd);
    ZoneScatter(zd, result);
    if (result.ZonesMeasured < 2)
    {
        result.ErrorText = "At least 2 zones must have a reading.";
        return result;
    }
    const TReadingRun& first = runs[size_t(zd.UsedRuns[0])];
    result.MultiRun = N > 1;
    // Sigmas from the fit of the images are used only for a lone run with one sigma per zone; with
    // more runs the scatter between them takes over.
    result.FromSeries = N == 1 && (first.FromImages || first.FromSingle) && first.Sigmas.size() == size_t(M);
    result.FromSingleImage = result.FromSeries && first.FromSingle;
    ZoneSigmasAndWeights(zd, mirror, first, result);
    result.RunsUsed = int32_t(N);
    result.RunZeros = zd.Z;
    for (int32_t j : zd.UsedRuns)
        result.RunNames.push_back(runs[size_t(j)].Name);

    // Profile and reference.
    const TDoubleVector& h = zd.H;
    const TDoubleVector& ideal = zd.Ideal;
    const TDoubleVector& A = zd.A;
    const std::vector<bool>& used = zd.Used;
    double offset = 0;
    TProfileCalc calc = PrepareProfileCalc(mirror, h, ideal, A, used, offset);
    FitReference(mirror, grid, calc);
    // The reference shift and the profile have to be stored before ZoneResults, which reads both
    // from the result.
    result.ReferenceShift = calc.ReferenceShift;
    result.ProfileR = grid.R;
    result.ProfileNm.resize(calc.SurfaceMm.size());
    for (size_t i = 0; i < calc.SurfaceMm.size(); ++i)
        result.ProfileNm[i] = calc.SurfaceMm[i] * 1e6;
    result.SurfacePvNm = calc.PvMm * 1e6;
    result.SurfaceRmsNm = calc.RmsMm * 1e6;
    // Light meets the surface error on the way in and again on the way out, so the wavefront error
    // is twice the surface error.
    result.WavefrontPvNm = 2 * result.SurfacePvNm;
    result.WavefrontRmsNm = 2 * result.SurfaceRmsNm;
    result.Strehl = GaussianFactor(result.WavefrontRmsNm, mirror.WavelengthNm);
    ZoneResults(zd, mirror, calc, offset, result);
    const double tolerance = 1.22 * lambdaMm * (R / 2) / D;
    const double obstructionRadius = mirror.ObstructionMm / 2;
    MilliesLacroixBestFocus(calc, R, tolerance, obstructionRadius, result.MlRatioBest, result.MlShiftMm);
    result.MlPassed = result.MlRatioBest <= 1;

    FitBestConic(mirror, h, A, zd.Weights, used, result.BestConic, result.BestConicSigma);
    // Correction reached as a share of the target: a fitted -0.95 against a target of -1 gives 95
    // %. For a spherical target the ratio has no meaning and is NaN.
    result.ConicPercent = std::abs(mirror.ConicTarget) > 1e-9 ? result.BestConic / mirror.ConicTarget * 100 : kNaN;
    MonteCarloSigmas(zd, mirror, grid, result);
    if (mirror.ObstructionMm > 0)
    {
        int32_t behind = 0;
        // Such zones still contribute to the slopes and to the conic fit; they are left out of the
        // tolerance ratios only.
        for (int32_t m = 0; m < M; ++m)
            behind += used[size_t(m)] && h[size_t(m)] < obstructionRadius ? 1 : 0;
        if (behind > 0)
            AppendLine(result.Warnings,
                       platform::Format("%d zone(s) with the centre behind the central obstruction (%.0f mm) - they do "
                                        "not take part in the image (not used for the Millies-Lacroix test).",
                                        {behind, mirror.ObstructionMm}));
    }

    // Totals start equal to the figures without astigmatism. EvaluateAstigmatism replaces them
    // when both axes have runs, so these assignments must come first.
    result.TotalPvNm = result.WavefrontPvNm;
    result.TotalRmsNm = result.WavefrontRmsNm;
    result.TotalStrehl = result.Strehl;
    result.AxisPvNm = {kNaN, kNaN};
    result.AxisRmsNm = {kNaN, kNaN};
    result.AxisConic = {kNaN, kNaN};
    EvaluateAstigmatism(result, mirror, zones, runs, zd.UsedRuns);
    GradeReliability(mirror, zones, N, result);

    // Warnings.
    const double maxScatter = zd.MaxScatter;
    if (N == 1 && !result.FromSeries)
        AppendLine(result.Warnings, "Single run: the scatter of the readings is not known.");
    if (M - result.ZonesMeasured > 0)
        AppendLine(result.Warnings,
                   platform::Format("%d zone(s) without a reading - the profile is interpolated there.",
                                    {M - result.ZonesMeasured}));
    if (result.MultiRun && maxScatter > 0.1)
        AppendLine(result.Warnings, "Large scatter of the readings (standard error up to " +
                                        FloatToFixedStr(maxScatter, 3) + " mm) - check the runs.");
    result.Ok = true;
    return result;
}

// Samples the wavefront on an n x n grid whose inscribed circle is the mirror's rim. The mask is 1
// on the mirror and 0 outside it and behind the obstruction, where the map stays 0. A size below 1
// gives an empty map and mask.
void BuildFoucaultWavefrontMap(const TFoucaultResult& result, const TFoucaultMirror& mirror, int32_t n,
                               TDoubleMatrix& map, TByteMask& mask)
{
    if (n < 1)
    {
        map = TDoubleMatrix();
        mask = TByteMask();
        return;
    }
    map = TDoubleMatrix(n, n, 0.0);
    mask = TByteMask(n, n, 0);
    // The centre and the radius in pixels are the same number: n = 129 gives 64 for both. With n =
    // 1 the radius is zero, so the divisions by e are guarded and the single pixel takes the
    // centre value.
    const double c = (n - 1) / 2.0, e = c;
    const double inner = mirror.DiameterMm > 0 ? mirror.ObstructionMm / mirror.DiameterMm * e : 0;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
        {
            const double dx = j - c, dy = i - c;
            const double rho = std::sqrt(dx * dx + dy * dy);
            if (!(rho >= inner && rho <= e))
                continue;
            mask[i][j] = 1;
            double v = 2 * ProfileValueAt(result, e > 0 ? rho / e * mirror.DiameterMm / 2 : 0);
            if (result.AstigValid && e > 0)
                v += result.AstigAmplitudeNm * (dx * dx - dy * dy) / (e * e);
            map[i][j] = v;
        }
}

} // namespace foucault
