// The joint Ronchigram fit in stages, on the engine of RonchiFit.cpp. Steps of FitRonchigrams:
//   1. checks of the image count, the mode list and every set-up;
//   2. the context, the set layout and the modes the set cannot measure;
//   3. the start vector and a grating-shift search per image;
//   4. stage 1: photometry and geometry with the modes held at 0, then the prior weights;
//   5. mode start values, or a start scan of spherical aberration;
//   6. the final stage: perturbed starts of the full fit in parallel, mode diagnostics, and the
//      dropping of one undetermined mode per pass;
//   7. the result: modes, per-image diagnostics, the wavefront grid and the warnings.
// A stop request is honoured before each shift search, after stage 1, before each final pass
// and before the result is assembled.

#include "framework/image/OrvoZernike.h"
#include "platform/classlib/Format.h"
#include "roddier/shared/RoddierZernike.h"
#include "ronchi/shared/RonchiFit.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <numbers>

namespace ronchi
{

namespace
{

// Checked by CheckFitInput before a context is built; the error text takes its number from here,
// so the two cannot drift apart.
constexpr int32_t kMaxImages = 8;
constexpr double kRadToDeg = 180 / std::numbers::pi;
constexpr const char* kStopped = "Stopped by the user.";

// Z(4,0) is treated apart from the other modes: StartModes scans it over a grid when there are no
// start values, and PerturbedStarts leaves it at its base value.
bool IsSpherical(int32_t n, int32_t m)
{
    return n == 4 && m == 0;
}

// The index of the last Z(4,0) in the list, -1 when there is none.
int32_t SphericalIndex(const TRonchiFitOptions& o)
{
    // Goes only to the shorter of the two lists, because the public work estimates reach this code
    // without CheckFitInput having compared the lengths.
    int32_t found = -1;
    for (size_t m = 0; m < std::min(o.ModeN.size(), o.ModeM.size()); ++m)
        if (IsSpherical(o.ModeN[m], o.ModeM[m]))
            found = int32_t(m);
    return found;
}

// Start values count only as a complete set, one per listed mode; a list of another length is
// ignored and the spherical scan runs instead. An empty mode list with empty InitialModes also
// counts as complete.
bool HasStartValues(const TRonchiFitOptions& o)
{
    return o.InitialModes.size() == o.ModeN.size() && o.ModeN.size() == o.ModeM.size();
}

// One candidate of a multi-start run. Params is input and output: the start point goes in and the
// fitted parameters replace it.
struct TStartRun
{
    TParams Params;
    double Cost = 0;
    int32_t Iterations = 0;
};

// Runs every start with its own copy of the parameters in one parallel loop; the index of the
// lowest cost (the first on ties).
int32_t RunStarts(const TFitContext& c, std::vector<TStartRun>& starts, int32_t iterations, const TDoubleVector& signs)
{
    // The context is shared read-only by all starts, so SetFreeParameters must have finished
    // before this call. Each task writes only its own element, which is why no lock is needed.
    RonchiParallelFor(int32_t(starts.size()),
                      [&](int32_t s, void*)
                      {
                          TStartRun& run = starts[size_t(s)];
                          run.Cost = LevenbergMarquardt(c, run.Params, iterations, signs, run.Iterations);
                      });
    // The strict comparison keeps the lowest index on equal costs, so the choice does not depend
    // on which thread finished first. The list must not be empty: the callers index it with the
    // returned value.
    int32_t best = 0;
    for (int32_t s = 1; s < int32_t(starts.size()); ++s)
        if (starts[size_t(s)].Cost < starts[size_t(best)].Cost)
            best = s;
    return best;
}

// Mask pixels within the image, in the context's pixel order, as (row, column).
template <class F> void ForEachPupilPixel(const TRonchiObservation& o, F&& f)
{
    // Image and mask may differ in size; only their common area is visited.
    const int32_t rows = std::min(o.Mask.Height(), o.Image.Height());
    const int32_t cols = std::min(o.Mask.Width(), o.Image.Width());
    // j counts mask pixels, not grid positions. ImageFit uses it as an index into the residuals,
    // phases and cleaned values, so this row-major order must stay the same as that of the
    // context's Pixels.
    int32_t j = 0;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c)
            if (o.Mask[r][c] != 0)
                f(j++, r, c);
}

// Turns the parameter block of image i and its slice of the residual vector into the reported
// numbers and maps. `offset` is the number of pixels in all earlier images: after images of 1000
// and 1200 pixels the third one starts at 2200.
TRonchiImageFit ImageFit(const TFitContext& c, const TRonchiObservation& o, const TRonchiFitOptions& options,
                         const TParams& p, int32_t i, int32_t offset, const TDoubleVector& residuals)
{
    TRonchiImageFit fit;
    fit.Name = o.Name;
    const double* v = p.data() + ImageParamBase(c, i);
    const TImageData& img = c.Images[size_t(i)];
    // The entered distance plus two corrections, one shared by the set and one of this image: -10
    // mm entered, 0.05 common and 0.01 own give -9.94 mm. The angle below is built the same way,
    // in radians, and converted at the end.
    fit.Distance = img.Distance + p[size_t(CommonDistanceParam(c))] + v[ipDistance];
    fit.Offset = v[ipOffset];
    fit.NormalAngle = (img.NormalAngle + p[size_t(CommonAngleParam(c))] + v[ipAngle]) * kRadToDeg;
    fit.DarkLevel = v[ipDark];
    fit.Contrast = v[ipContrast];
    fit.LineBlur = v[ipBlur];
    fit.Duty = v[ipDuty];
    fit.GradientX = v[ipGradientX];
    fit.GradientY = v[ipGradientY];
    fit.GradientR = v[ipGradientR];
    fit.Veil = v[ipVeil];

    const int32_t h = int32_t(img.Pixels.size());
    fit.ModelImage = TDoubleImage(o.Image.Height(), o.Image.Width(), 0.0);
    fit.ResidualImage = TDoubleImage(o.Image.Height(), o.Image.Width(), 0.0);
    // Marks the pixels actually visited, so ImageNoiseStats gets a mask of the image's size even
    // when the observation's mask has another one.
    TByteMask used(o.Image.Height(), o.Image.Width(), 0);
    TDoubleVector model(size_t(h), 0.0);
    double si = 0, sm = 0, sii = 0, smm = 0, sim = 0, rr = 0;
    ForEachPupilPixel(o,
                      [&](int32_t j, int32_t r, int32_t col)
                      {
                          const double res = residuals[size_t(offset + j)];
                          const double image = o.Image[r][col];
                          // Residuals are model minus image, so adding one to the intensity gives
                          // the model value back without evaluating the model again.
                          const double m = image + res;
                          fit.ModelImage[r][col] = m;
                          fit.ResidualImage[r][col] = res;
                          used[r][col] = 1;
                          model[size_t(j)] = m;
                          si += image;
                          sm += m;
                          sii += image * image;
                          smm += m * m;
                          sim += image * m;
                          rr += res * res;
                      });
    // Without pupil pixels the RMS and the correlation stay 0 instead of dividing by zero.
    if (h > 0)
    {
        fit.Residual = std::sqrt(rr / h);
        // Pearson correlation from the running sums. The floor of 1e-30 keeps the root and the
        // division valid when image or model is constant or rounding makes the product slightly
        // negative.
        fit.Correlation = (sim - si * sm / h) / std::sqrt(std::max(1e-30, (sii - si * si / h) * (smm - sm * sm / h)));
    }
    TDoubleVector phases, cleaned;
    // Must run before ImageNoiseStats, which works on the phases and cleaned residuals filled
    // here.
    fit.ProfileResidual = LineProfileResidual(c, p, i, offset, residuals, &phases, &cleaned);
    ImageNoiseStats(used, phases, cleaned, model, fit, fit.ProfileResidual);
    // The phase and cleaned maps are optional, while the model and residual maps above are always
    // filled. An empty phase list leaves both optional maps empty.
    if (options.KeepMaps && !phases.empty())
    {
        fit.PhaseImage = TDoubleImage(o.Image.Height(), o.Image.Width(), 0.0);
        fit.CleanResidualImage = TDoubleImage(o.Image.Height(), o.Image.Width(), 0.0);
        ForEachPupilPixel(o,
                          [&](int32_t j, int32_t r, int32_t col)
                          {
                              fit.PhaseImage[r][col] = phases[size_t(j)];
                              fit.CleanResidualImage[r][col] = cleaned[size_t(j)];
                          });
    }
    return fit;
}

} // namespace

// Reads only finished results, so it runs last: Modes, Fitted, PoorlyDetermined, Unmeasurable,
// Estimate and EstimateSigma must all have one entry per listed mode. The sentences are appended
// in a fixed order, from the modes through the layout to the single images.
void AddFitWarnings(const TRonchiObservations& obs, const TRonchiFitOptions& o, bool twoDirections,
                    TRonchiFitResult& result)
{
    const size_t modes = result.Modes.size();
    for (size_t m = 0; m < modes; ++m)
        if (result.PoorlyDetermined[m])
            AppendSentence(result.Warnings,
                           platform::Format("%s poorly determined (estimate %.0f +- %.0f nm, limited by the set-up "
                                            "tolerance) - not used.",
                                            {framework::ZernikeTermName(result.Modes[m].N, result.Modes[m].M),
                                             result.Estimate[m], result.EstimateSigma[m]}));
    // Distances are compared by magnitude, so images at -10 mm and +10 mm count as one distance. A
    // single image never triggers the advice about a second distance.
    bool sameDistance = obs.size() > 1;
    for (const TRonchiObservation& ob : obs)
        if (std::abs(std::abs(ob.Grating.Distance) - std::abs(obs[0].Grating.Distance)) > 1e-9)
            sameDistance = false;
    bool astigmatismPoor = false;
    for (size_t m = 0; m < modes; ++m)
        if (result.PoorlyDetermined[m] && result.Modes[m].N == 2 && std::abs(result.Modes[m].M) == 2)
            astigmatismPoor = true;
    if (sameDistance && astigmatismPoor)
        AppendSentence(result.Warnings,
                       platform::Format("At one grating distance the astigmatism cannot be told from an error of the "
                                        "relative grating turn (tolerance %.2g deg) and position (%.2g mm): add "
                                        "images at a second distance, or enter smaller tolerances when the set-up is "
                                        "known better.",
                                        {o.AngleTol, o.PositionTol}));
    // Each mode gets at most one sentence here: unmeasurable comes first, and a poorly determined
    // mode is skipped because the first loop has already reported it with its estimate. What
    // remains was dropped without a usable estimate.
    for (size_t m = 0; m < modes; ++m)
    {
        const std::string name = framework::ZernikeTermName(result.Modes[m].N, result.Modes[m].M);
        if (result.Unmeasurable[m])
            AppendSentence(result.Warnings,
                           platform::Format("%s is not measurable with this image set (set to 0).", {name}));
        else if (!result.Fitted[m] && !result.PoorlyDetermined[m])
            AppendSentence(result.Warnings,
                           platform::Format("%s is not determined by these images (set to 0).", {name}));
    }
    const TRonchiSetLayout& l = result.Layout;
    // Needed only when unmeasurable astigmatism is kept in the fit; otherwise the loop above has
    // already named the affected modes.
    if (!o.DropUnmeasurableAstigmatism && !twoDirections)
        AppendSentence(result.Warnings,
                       "Only one grating orientation: the astigmatism along the lines is not measurable.");
    if (o.DropUnmeasurableAstigmatism && l.GroupCount == 1 && l.BothSidesInGroup && l.AstigLeakage > 0.05)
        AppendSentence(result.Warnings,
                       platform::Format("The lines are %.1f deg from the image axis: the measured %s contains up to "
                                        "%.0f %% of the unmeasurable %s.",
                                        {l.LineAxisAngle, AstigmatismModeName(!l.Astig0Unmeasurable),
                                         100 * l.AstigLeakage, AstigmatismModeName(l.Astig0Unmeasurable)}));
    if (result.MaxCorrelation > 0.95)
        AppendSentence(result.Warnings,
                       platform::Format("Strongly correlated parameters (|r| = %.2f): coefficients uncertain.",
                                        {result.MaxCorrelation}));
    // An image with a correlation of 0, as ImageFit leaves for one without pupil pixels, is
    // reported here too.
    for (const TRonchiImageFit& im : result.Images)
        if (im.Correlation < 0.8)
            AppendSentence(result.Warnings,
                           platform::Format("%s: poor agreement of model and image (correlation %.2f).",
                                            {im.Name, im.Correlation}));
}

double LineAngleDifference(double a, double b)
{
    // Lines repeat after 180 degrees, so the difference is first reduced to [0, 180) and then
    // mirrored at 90. For 170 and 5 degrees, 165 becomes 15; for 350 and 10 degrees, 340 becomes
    // 160 and then 20.
    const double d = std::abs(a - b);
    double c = d - 180 * std::floor(d / 180);
    if (c > 90)
        c = 180 - c;
    return c;
}

void AppendSentence(std::string& text, const std::string& sentence)
{
    if (!text.empty())
        text += ' ';
    text += sentence;
}

std::string AstigmatismModeName(bool zeroDegrees)
{
    return zeroDegrees ? "Astigmatism 0 deg" : "Astigmatism 45 deg";
}

// Must count the same grid as the scan loop in StartModes: steps of 40 nm from -SphericalScan to
// +SphericalScan. The default of 600 nm gives 1200 / 40 + 1 = 31 starts. The small addend keeps a
// range that is an exact multiple of 40 from losing its last step to rounding.
int32_t SphericalScanStarts(const TRonchiFitOptions& options)
{
    if (SphericalIndex(options) < 0 || HasStartValues(options))
        return 0;
    return int32_t(std::floor((2 * options.SphericalScan + 1e-9) / 40)) + 1;
}

int32_t FitWorkUnits(int32_t imageCount, const TRonchiFitOptions& options)
{
    // Covers stage 1, the mode start (8 iterations, or 8 per scan start) and the first final pass;
    // FinalPass adds the units of later passes itself. With the defaults that is 80 + 8 * 31 =
    // 328, plus 7 * 80 = 560, so 888 per image. The sum is formed in 64 bits and capped before it
    // is narrowed.
    const int64_t it = options.MaxIterations;
    const int64_t c = HasStartValues(options) ? it + 8 : it + 8 * int64_t(SphericalScanStarts(options));
    const int64_t units = (c + (std::max(0, options.ExtraStarts) + 1) * it) * std::max(1, imageCount);
    return int32_t(std::min<int64_t>(units, 33554431));
}

// Sorts the images into groups of similar line direction and counts the images on each side of
// focus per group. From this it decides which astigmatism terms cannot be measured. It does not
// read pixels, only the entered angles and distances. An empty set gives no groups and leaves the
// averages below uncomputed.
TRonchiSetLayout AnalyzeSetLayout(const TRonchiObservations& observations)
{
    TRonchiSetLayout l;
    l.ImageCount = int32_t(observations.size());
    bool before = false;
    bool behind = false;
    for (const TRonchiObservation& o : observations)
    {
        const double a = o.Grating.NormalAngle;
        // Folds the normal into [0, 180): -10 and 350 degrees both become 170.
        const double theta = a - 180 * std::floor(a / 180);
        int32_t group = -1;
        // An image joins the first group whose normal lies within 30 degrees. A group keeps the
        // direction of its first member and is not averaged: for 0, 25 and 50 degrees in this
        // order, 25 joins the group at 0 and 50 opens a new one.
        for (int32_t g = 0; g < l.GroupCount; ++g)
            if (LineAngleDifference(l.GroupNormal[size_t(g)], theta) <= 30)
            {
                group = g;
                break;
            }
        if (group < 0)
        {
            group = l.GroupCount++;
            l.GroupNormal.push_back(theta);
            l.GroupBefore.push_back(0);
            l.GroupBehind.push_back(0);
        }
        l.ImageGroup.push_back(group);
        // Negative distances count as before focus, all others as behind, the same split as in
        // ImageSigns.
        if (o.Grating.Distance < 0)
        {
            ++l.GroupBefore[size_t(group)];
            before = true;
        }
        else
        {
            ++l.GroupBehind[size_t(group)];
            behind = true;
        }
    }
    l.OneSideOnly = !(before && behind);
    // Stays true when all images are on one side of focus or when each group has both sides. It
    // turns false when the set as a whole has both sides but some group has only one.
    l.SidesConsistent = true;
    for (int32_t g = 0; g < l.GroupCount; ++g)
    {
        if (l.GroupBefore[size_t(g)] > 0 && l.GroupBehind[size_t(g)] > 0)
            l.BothSidesInGroup = true;
        else if (!l.OneSideOnly)
            l.SidesConsistent = false;
    }
    if (l.GroupCount == 1)
    {
        double cm = 0;
        double sm = 0;
        for (const TRonchiObservation& o : observations)
        {
            const double t = o.Grating.NormalAngle * std::numbers::pi / 180;
            // Averaging over the doubled angle makes normals 180 degrees apart count as equal.
            // Averaging the plain angles of 179 and 1 would give 90 instead of a direction near 0.
            cm += std::cos(2 * t);
            sm += std::sin(2 * t);
        }
        cm /= l.ImageCount;
        sm /= l.ImageCount;
        // With one line direction and one side of focus, both astigmatism terms are ruled out;
        // images on both sides leave one of them measurable.
        if (!l.BothSidesInGroup)
        {
            l.Astig0Unmeasurable = true;
            l.Astig45Unmeasurable = true;
        }
        else
        {
            // The larger mean tells which axis the lines are closer to. A normal at 0 gives cm =
            // 1, sm = 0 and rules out the 0 degree term; a normal at 45 gives cm near 0, sm = 1
            // and rules out the 45 degree term.
            if (std::abs(cm) >= std::abs(sm))
                l.Astig0Unmeasurable = true;
            else
                l.Astig45Unmeasurable = true;
            // The ratio of the smaller to the larger mean runs from 0 to 1. For a normal at 5
            // degrees, cos 10 = 0.985 and sin 10 = 0.174 give 0.176, and half its arctangent
            // returns the 5 degrees. The angle is measured from the nearest multiple of 45
            // degrees, so it never exceeds 22.5.
            l.AstigLeakage = std::min(std::abs(cm), std::abs(sm)) / std::max({1e-12, std::abs(cm), std::abs(sm)});
            l.LineAxisAngle = 0.5 * std::atan(l.AstigLeakage) * kRadToDeg;
        }
    }
    return l;
}

roddier::TWavefrontResult BuildRonchiWavefront(const TRonchiModes& modes, int32_t mapSize, bool excludeComa,
                                               bool excludeAstigmatism, bool excludeSpherical, double obstruction)
{
    roddier::TWavefrontResult w;
    // The minimum of 16 also keeps the half width c above zero. For a size of 241, c is 120 and
    // the columns 0, 120 and 240 fall on -1, 0 and 1, so the pupil edge touches the border of the
    // grid.
    const int32_t s = std::max(16, mapSize);
    const double c = (s - 1) / 2.0;
    w.Signal = TDoubleImage(s, s, 0.0);
    w.Wavefront = TDoubleImage(s, s, 0.0);
    w.Mask = TByteMask(s, s, 0);
    // The re-fit goes to order 4 at least, and higher when a listed mode needs it.
    int32_t order = 4;
    for (const TRonchiMode& m : modes)
        order = std::max(order, m.N);
    for (int32_t r = 0; r < s; ++r)
        for (int32_t q = 0; q < s; ++q)
        {
            const double x = (q - c) / c;
            const double y = (r - c) / c;
            const double rr = x * x + y * y;
            // Points outside the unit circle or inside the central obstruction keep mask 0 and
            // wavefront 0.
            if (rr > 1 || rr < obstruction * obstruction)
                continue;
            double value, dx, dy;
            EvaluateModes(modes, x, y, value, dx, dy);
            w.Mask[r][q] = 1;
            w.Wavefront[r][q] = value;
        }
    // The annular fit keeps its basis in process-wide state.
    TRonchiSharedLock shared;
    TDoubleImage modalMap;
    roddier::FitAnnularZernike(w.Wavefront, w.Mask, order, true, true, excludeComa, excludeAstigmatism,
                               excludeSpherical, w.Coefficients, modalMap, w.FilteredMap, w.ModalRms, w.ModalPv,
                               w.FilteredRms, w.FilteredPv);
    return w;
}

namespace
{

// 1. The image count, the mode list and every image's set-up.
bool CheckFitInput(const TRonchiObservations& observations, const TRonchiFitOptions& o, std::string& error)
{
    const int32_t n = int32_t(observations.size());
    if (n < 1 || n > kMaxImages)
    {
        error = platform::Format("The Ronchi fit needs 1 to %d images.", {kMaxImages});
        return false;
    }
    if (o.ModeN.size() != o.ModeM.size())
    {
        error = "Invalid mode list.";
        return false;
    }
    for (const TRonchiObservation& ob : observations)
    {
        error = CheckRonchiSetup(o.Optics, ob.Grating);
        // The sign of the distance gives the side of focus, and zero belongs to neither side.
        if (error.empty() && ob.Grating.Distance == 0)
            error = "The grating distance from focus of " + ob.Name + " must not be zero.";
        // A line direction that is no number would make every cost NaN and the fit report
        // NaN terms as a success.
        if (error.empty() && !std::isfinite(ob.Grating.NormalAngle))
            error = "The grating line direction of " + ob.Name + " must be a number.";
        // A pupil radius of 0 would put every pixel at an infinite pupil position.
        if (error.empty() && !(ob.Pupil.Radius > 0 && std::isfinite(ob.Pupil.Radius) &&
                               std::isfinite(ob.Pupil.CenterX) && std::isfinite(ob.Pupil.CenterY)))
            error = "The pupil of " + ob.Name + " must have a radius greater than zero.";
        if (!error.empty())
            return false;
    }
    const int32_t modes = int32_t(o.ModeN.size());
    // An empty mode list passes; the fit then determines photometry and geometry alone.
    for (int32_t m = 0; m < modes; ++m)
    {
        const int32_t nn = o.ModeN[size_t(m)];
        const int32_t mm = o.ModeM[size_t(m)];
        if (nn < 2 || nn > 12 || (nn == 2 && mm == 0))
        {
            error = platform::Format("Mode Z(%d,%d) cannot be fitted (piston, tilt and defocus are not measured by "
                                     "Ronchi).",
                                     {nn, mm});
            return false;
        }
    }
    return true;
}

// 2. The result's per-mode lists, the set layout and the modes the set cannot measure.
void PrepareFitResult(const TRonchiObservations& observations, const TRonchiFitOptions& o, TRonchiFitResult& result)
{
    // Each list gets one entry per listed mode, in the order of the options. Modes itself stays
    // empty until AssembleFitResult appends the final coefficients.
    const int32_t modes = int32_t(o.ModeN.size());
    result.Fitted.assign(size_t(modes), true);
    result.PoorlyDetermined.assign(size_t(modes), false);
    result.Estimate.assign(size_t(modes), 0.0);
    result.EstimateSigma.assign(size_t(modes), 0.0);
    result.Unmeasurable.assign(size_t(modes), false);
    result.Sigma.assign(size_t(modes), 0.0);
    result.Layout = AnalyzeSetLayout(observations);
    result.PositionFree = o.PositionFree;
    result.PupilWarning = o.PupilWarning;
    result.PupilRadiusMismatch = o.PupilRadiusMismatch;
    for (int32_t m = 0; m < modes; ++m)
        if (o.ModeN[size_t(m)] == 2)
        {
            const int32_t mm = o.ModeM[size_t(m)];
            // Z(2,2) is the 0 degree term and Z(2,-2) the 45 degree term of the layout. A mode
            // marked here starts as not fitted, so it is neither perturbed nor a candidate for
            // dropping, and it stays at 0.
            result.Unmeasurable[size_t(m)] =
                o.DropUnmeasurableAstigmatism &&
                ((mm == 2 && result.Layout.Astig0Unmeasurable) || (mm == -2 && result.Layout.Astig45Unmeasurable));
            if (result.Unmeasurable[size_t(m)])
                result.Fitted[size_t(m)] = false;
        }
}

// The sign of each image's grating distance; whether the lines run in two directions.
bool ImageSigns(const TRonchiObservations& observations, TDoubleVector& signs)
{
    const int32_t n = int32_t(observations.size());
    signs.assign(static_cast<size_t>(n), 1.0);
    bool twoDirections = false;
    for (int32_t i = 0; i < n; ++i)
    {
        signs[size_t(i)] = observations[size_t(i)].Grating.Distance < 0 ? -1.0 : 1.0;
        // Image 0 is also the first member of the first layout group, and the limit is the same 30
        // degrees. The answer therefore agrees with GroupCount > 1 as long as both limits are
        // changed together.
        if (LineAngleDifference(observations[size_t(i)].Grating.NormalAngle, observations[0].Grating.NormalAngle) > 30)
            twoDirections = true;
    }
    return twoDirections;
}

// 3. The start vector: full contrast, half duty, the entered blur.
TParams StartVector(const TFitContext& c, const TRonchiObservations& observations)
{
    const int32_t n = int32_t(observations.size());
    // Everything not set below starts at 0, including the modes, the common shift and rotation,
    // the dark level, the gradients and the veil.
    TParams p(size_t(ParamCount(c)), 0.0);
    for (int32_t i = 0; i < n; ++i)
    {
        double* v = p.data() + ImageParamBase(c, i);
        v[ipContrast] = 1;
        v[ipDuty] = 0.5;
        // The start blur ends up between 0.12 and 0.45: an entered 0.05 becomes 0.12, and 0.6
        // becomes 0.45.
        const double blur = observations[size_t(i)].Grating.LineBlur;
        // A NaN blur takes the floor value, as a comparison with NaN fails.
        v[ipBlur] = std::clamp(blur > 0.12 ? blur : 0.12, 0.02, 0.45);
    }
    return p;
}

// 3. The grating shift of image i on a grid of 1/24 period.
void FindGratingShift(const TFitContext& c, TParams& p, int32_t i)
{
    double& offset = p[size_t(ImageParamBase(c, i) + ipOffset)];
    const double nu = c.Images[size_t(i)].LinesPerMm;
    double bestCost = 0;
    int32_t bestV = 0;
    for (int32_t v = 0; v < 24; ++v)
    {
        // The offset is in mm: at 5 lines per mm the period is 0.2 mm, one step is 0.0083 mm and v
        // = 12 is half a period.
        offset = v / (24 * nu);
        const double cost = ImageCost(c, p, i);
        if (v == 0 || cost < bestCost)
        {
            bestCost = cost;
            bestV = v;
        }
    }
    // The loop leaves the last trial, 23/24 of a period, in the parameter vector, so the best one
    // has to be written back.
    offset = bestV / (24 * nu);
}

// 4. Stage 1: photometry and geometry with the modes held at 0.
void FitPhotometryAndGeometry(TFitContext& c, const TRonchiObservations& observations, const TRonchiFitOptions& o,
                              const TRonchiFitResult& result, TParams& p, const TDoubleVector& signs)
{
    // The priors are off in this stage: their weights are set only afterwards, by SetPriorWeights,
    // which is handed the parameters found here.
    c.PositionWeight = c.AngleWeight = c.SamePositionWeight = 0;
    SetFreeParameters(c, observations, o, result.Fitted, false, true, true);
    // This count is discarded, as is the one in StartModes; the reported iterations cover the
    // final passes only.
    int32_t iterations = 0;
    LevenbergMarquardt(c, p, o.MaxIterations, signs, iterations);
}

// 5. Mode start values, or the spherical scan.
void StartModes(TFitContext& c, const TRonchiObservations& observations, const TRonchiFitOptions& o,
                const TRonchiFitResult& result, TParams& p, const TDoubleVector& signs)
{
    const int32_t modes = int32_t(o.ModeN.size());
    int32_t iterations = 0;
    const int32_t sph = SphericalIndex(o);
    if (HasStartValues(o))
    {
        // Unmeasurable modes ignore their start value and stay at 0, since nothing later would
        // move them.
        for (int32_t m = 0; m < modes; ++m)
            if (!result.Unmeasurable[size_t(m)])
                p[size_t(m)] = o.InitialModes[size_t(m)];
        // The modes are held during these 8 iterations, so the start values reach the final stage
        // unchanged.
        SetFreeParameters(c, observations, o, result.Fitted, false, false, false);
        LevenbergMarquardt(c, p, 8, signs, iterations);
    }
    else if (sph >= 0)
    {
        std::vector<TStartRun> starts;
        // The grid runs in steps of 40 nm and must match SphericalScanStarts, which the progress
        // total is based on. The small addend keeps the upper end in the loop despite rounding.
        for (double s = -o.SphericalScan; s <= o.SphericalScan + 1e-9; s += 40)
        {
            TStartRun run;
            run.Params = p;
            run.Params[size_t(sph)] = s;
            starts.push_back(std::move(run));
        }
        if (!starts.empty())
        {
            // With the modes held, each start keeps its own spherical value and the costs compare
            // the grid points directly. The winner hands over its whole parameter vector, not just
            // the coefficient.
            SetFreeParameters(c, observations, o, result.Fitted, false, false, false);
            p = std::move(starts[size_t(RunStarts(c, starts, 8, signs))].Params);
        }
    }
}

// 6. The perturbed starts around `base`: the first is `base` itself.
std::vector<TStartRun> PerturbedStarts(const TParams& base, const TRonchiFitOptions& o, const TRonchiFitResult& result,
                                       int32_t extra)
{
    const int32_t modes = int32_t(o.ModeN.size());
    std::vector<TStartRun> starts(size_t(extra + 1));
    starts[0].Params = base;
    for (int32_t s = 1; s <= extra; ++s)
    {
        // The count must use the same condition as the loop that consumes the random values, or
        // the index k would run past the vector.
        int32_t perturbed = 0;
        for (int32_t m = 0; m < modes; ++m)
            if (result.Fitted[size_t(m)] && !IsSpherical(o.ModeN[size_t(m)], o.ModeM[size_t(m)]))
                ++perturbed;
        TDoubleVector r;
        // The seed depends only on the start's number, so a repeated fit draws the same starts.
        RandomVector(r, o.RandomSeed + s, perturbed);
        TParams q = base;
        int32_t k = 0;
        for (int32_t m = 0; m < modes; ++m)
            if (result.Fitted[size_t(m)] && !IsSpherical(o.ModeN[size_t(m)], o.ModeM[size_t(m)]))
                q[size_t(m)] = base[size_t(m)] + o.StartSpread * (r[size_t(k++)] - 0.5);
        starts[size_t(s)].Params = std::move(q);
    }
    return starts;
}

// 6. The mode to drop after a pass: one the fit cannot separate, else the least determined above the sigma
// limit; -1 for none.
int32_t ModeToDrop(const TRonchiFitOptions& o, const TRonchiFitResult& result, const TDoubleVector& inflation,
                   const TDoubleVector& sigma, bool inverseOk)
{
    const int32_t modes = int32_t(o.ModeN.size());
    int32_t drop = -1;
    // The first search needs an inflation above 400 and, if the matrix could be inverted, a sigma
    // above four times the limit (60 nm at the default 15). Of these the largest sigma goes. Such
    // a mode goes before one with a larger sigma but low inflation.
    for (int32_t m = 0; m < modes; ++m)
        if (result.Fitted[size_t(m)] && inflation[size_t(m)] > 400 &&
            (!inverseOk || sigma[size_t(m)] > 4 * o.SigmaLimit) &&
            (drop < 0 || sigma[size_t(m)] > sigma[size_t(drop)]))
            drop = m;
    // Reached only when no mode met the stricter test. With a limit of 15 nm and sigmas of 12, 20
    // and 40, the mode with 40 is dropped.
    if (drop < 0)
        for (int32_t m = 0; m < modes; ++m)
            if (result.Fitted[size_t(m)] && sigma[size_t(m)] > o.SigmaLimit &&
                (drop < 0 || sigma[size_t(m)] > sigma[size_t(drop)]))
                drop = m;
    return drop;
}

// What the final stage leaves for the result.
struct TFinalStage
{
    TDoubleVector Inflation, Sigma;
    double MaxCorrelation = 0;
    bool InverseOk = false;
    double BestCost = 0;
};

// 6. One pass of the final stage: the perturbed starts in parallel, the mode diagnostics and a dropped mode.
// False when no further pass is needed.
bool FinalPass(TFitContext& c, const TRonchiObservations& observations, const TRonchiFitOptions& o,
               TRonchiFitResult& result, TParams& p, const TDoubleVector& signs, int32_t pass, TFinalStage& f)
{
    const int32_t n = int32_t(observations.size());
    const int32_t modes = int32_t(o.ModeN.size());
    const int32_t extra = std::max(0, o.ExtraStarts);
    // The first pass is already part of FitWorkUnits; only repeats caused by a dropped mode extend
    // the total. For 4 images and the defaults that is 80 * 4 * 7 = 2240 units.
    if (pass > 1 && o.Progress != nullptr)
        o.Progress->AddTotal(o.MaxIterations * n * (extra + 1));
    const TParams base = p;
    std::vector<TStartRun> starts = PerturbedStarts(base, o, result, extra);
    // Changes the shared context, so it has to come before the parallel starts. It also takes the
    // modes dropped by the previous pass out of the free set.
    SetFreeParameters(c, observations, o, result.Fitted, true, true, true);
    const int32_t best = RunStarts(c, starts, o.MaxIterations, signs);
    for (const TStartRun& run : starts)
    {
        result.Iterations += run.Iterations;
        ++result.Starts;
    }
    // The winner becomes the base of the next pass, so a repeat continues from the best parameters
    // instead of the start vector.
    p = starts[size_t(best)].Params;
    f.BestCost = starts[size_t(best)].Cost;
    ModeDiagnostics(c, p, f.Inflation, f.Sigma, f.MaxCorrelation, f.InverseOk);
    const TDoubleVector& sigma = f.Sigma;
    const int32_t drop = ModeToDrop(o, result, f.Inflation, sigma, f.InverseOk);
    if (drop < 0)
        return false;
    result.Fitted[size_t(drop)] = false;
    // Up to four times the limit the value is still worth reporting as an estimate: with 15 nm, a
    // sigma of 40 is kept as poorly determined, while one of 80 is dropped without a number.
    if (sigma[size_t(drop)] <= 4 * o.SigmaLimit)
    {
        result.PoorlyDetermined[size_t(drop)] = true;
        result.Estimate[size_t(drop)] = p[size_t(drop)];
        result.EstimateSigma[size_t(drop)] = sigma[size_t(drop)];
    }
    // Must follow the saving of the estimate. A mode that is no longer free keeps whatever value
    // it has, so it is set to 0 here to take it out of the model.
    p[size_t(drop)] = 0;
    // Every repeat has lost one mode, so with 5 modes the sixth pass has none left to drop. This
    // bound only states that limit.
    return pass < modes + 1;
}

// 7. The result: modes, per-image diagnostics, the wavefront grid and the warnings.
bool AssembleFitResult(TFitContext& c, const TRonchiObservations& observations, const TRonchiFitOptions& o,
                       bool twoDirections, const TParams& p, const TFinalStage& f, TRonchiFitResult& result,
                       std::string& error)
{
    const int32_t n = int32_t(observations.size());
    const int32_t modes = int32_t(o.ModeN.size());
    const double bestCost = f.BestCost;
    const TDoubleVector& sigma = f.Sigma;
    const double maxCorrelation = f.MaxCorrelation;
    result.Cost = bestCost;
    // Dropped and unmeasurable modes are listed as well, with coefficient 0 and sigma 0, so the
    // indices stay aligned with the options.
    for (int32_t m = 0; m < modes; ++m)
    {
        result.Modes.push_back(MakeRonchiMode(o.ModeN[size_t(m)], o.ModeM[size_t(m)], p[size_t(m)]));
        result.Sigma[size_t(m)] = result.Fitted[size_t(m)] ? sigma[size_t(m)] : 0.0;
    }
    result.MaxCorrelation = maxCorrelation;
    result.CommonOffset = p[size_t(CommonDistanceParam(c))];
    result.CommonRotation = p[size_t(CommonAngleParam(c))] * kRadToDeg;

    TDoubleVector residuals;
    TDoubleMatrix jtj;
    TDoubleVector jtr;
    // The parallel starts keep no residuals, so they are formed once more at the final parameters
    // for all images, without the normal equations.
    EvaluateResiduals(c, p, false, {}, residuals, jtj, jtr, -1);
    // Divided by the pixel count and not by ResidualCount, which also includes three prior terms
    // per image.
    result.RmsResidual = std::sqrt(PixelCost(c, residuals) / std::max(1, c.PixelCount));
    int32_t offset = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        result.Images.push_back(ImageFit(c, observations[size_t(i)], o, p, i, offset, residuals));
        // Advances in the order in which the images' pixels lie in the residual vector; each image
        // then reads its own slice.
        offset += int32_t(c.Images[size_t(i)].Pixels.size());
    }
    try
    {
        result.Wavefront = BuildRonchiWavefront(result.Modes, o.MapSize, o.ExcludeComa, o.ExcludeAstigmatism,
                                                o.ExcludeSpherical, o.Optics.Obstruction);
    }
    catch (const std::exception& e)
    {
        // A failed re-fit leaves no half-built result behind.
        result = TRonchiFitResult{};
        error = e.what();
        return false;
    }
    AddFitWarnings(observations, o, twoDirections, result);
    return true;
}

} // namespace

// One parameter vector and one context travel through all stages. Each stage starts from the
// parameters the previous one left, and only the calling thread changes the context, between
// parallel runs. On any failure the caller gets false and a reason in `error`; a stop or a failed
// wavefront re-fit also clears the result.
bool FitRonchigrams(const TRonchiObservations& observations, const TRonchiFitOptions& options, TRonchiFitResult& result,
                    std::string& error)
{
    result = TRonchiFitResult{};
    error.clear();
    const TRonchiFitOptions& o = options;
    if (!CheckFitInput(observations, o, error))
        return false;
    // A stop leaves no result behind.
    auto stopped = [&]
    {
        if (!IsStopped(o.Progress))
            return false;
        error = kStopped;
        result = TRonchiFitResult{};
        return true;
    };
    if (stopped())
        return false;

    TFitContext c = BuildFitContext(observations, o);
    PrepareFitResult(observations, o, result);
    TDoubleVector signs;
    const bool twoDirections = ImageSigns(observations, signs);
    TParams p = StartVector(c, observations);
    for (int32_t i = 0; i < int32_t(observations.size()); ++i)
    {
        if (stopped())
            return false;
        FindGratingShift(c, p, i);
    }
    FitPhotometryAndGeometry(c, observations, o, result, p, signs);
    if (stopped())
        return false;
    // Placed between stage 1 and the mode start because it takes the fitted photometry and
    // geometry as input; from here on the priors hold the geometry.
    SetPriorWeights(c, p, o);
    StartModes(c, observations, o, result, p, signs);
    TFinalStage stage;
    // Ends when FinalPass finds nothing more to drop, which takes at most one pass more than there
    // are modes.
    for (int32_t pass = 1;; ++pass)
    {
        if (stopped())
            return false;
        if (!FinalPass(c, observations, o, result, p, signs, pass, stage))
            break;
    }
    // FinalPass does not report a stop itself, so one raised during the last pass is caught here,
    // before unfinished parameters are turned into a result.
    if (stopped())
        return false;
    return AssembleFitResult(c, observations, o, twoDirections, p, stage, result, error);
}

} // namespace ronchi
