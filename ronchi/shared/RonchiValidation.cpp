// Validation of a joint Ronchigram fit by re-fits, its checks, verdict and status texts.

#include "ronchi/shared/RonchiValidation.h"

#include "framework/image/OrvoZernike.h"
#include "framework/image/shared/OrvoMedian.h"
#include "ronchi/shared/RonchiForward.h"
#include "ronchi/shared/RonchiParallel.h"
#include "ronchi/shared/RonchiUserText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ronchi
{

namespace
{

using TJob = TRonchiValidationJob;
using TKind = TRonchiValidationJob::TKind;

// Keeps the list order, because ValidationJobs passes the values on as InitialModes, which run
// parallel to the mode numbers there.
TDoubleVector ModeValues(const TRonchiModes& modes)
{
    TDoubleVector v;
    for (const TRonchiMode& m : modes)
        v.push_back(m.Value);
    return v;
}

// An index beyond the flag list counts as not fitted, so a short list is never overrun.
bool IsFitted(const TRonchiFitResult& r, size_t i)
{
    return i < r.Fitted.size() && r.Fitted[i];
}

// The largest change of a measured base mode in a re-fit (by position in the mode list); raises
// the per-mode maxima.
double ModeChange(const TRonchiFitResult& base, const TRonchiFitResult& refit, TDoubleVector* maxima)
{
    double largest = 0;
    for (size_t i = 0; i < base.Modes.size() && i < refit.Modes.size(); ++i)
    {
        // The base fit alone decides whether a mode takes part; the flag of the re-fit is not
        // asked.
        if (!IsFitted(base, i))
            continue;
        const double d = std::abs(refit.Modes[i].Value - base.Modes[i].Value);
        largest = std::max(largest, d);
        // Maxima are only ever raised, so one vector passed through several re-fits collects the
        // worst change of each mode: changes of 3, 7 and 5 nm leave 7. EvaluateValidation stores
        // the outcome as SystematicNm.
        if (maxima && i < maxima->size())
            (*maxima)[i] = std::max((*maxima)[i], d);
    }
    return largest;
}

// The pointer leads into the result's own list and is good only while that list stays unchanged;
// null stands for a missing image fit, and callers have to test for it.
const TRonchiImageFit* ImageOf(const TRonchiFitResult& r, size_t i)
{
    return i < r.Images.size() ? &r.Images[i] : nullptr;
}

} // namespace

TRonchiValidationOptions DefaultValidationOptions()
{
    return TRonchiValidationOptions{};
}

// Appends one check with its Warning flag cleared; CheckResidual sets that flag afterwards on the
// last element. A check that was not evaluated is stored as not passed whatever the caller hands
// in, so Evaluated has to be read before Passed.
void AddValidationCheck(TRonchiValidationResult& validation, const std::string& name, bool passed,
                        const std::string& text, bool evaluated, double value, double limit)
{
    TRonchiCheck c;
    c.Name = name;
    c.Evaluated = evaluated;
    c.Passed = passed && evaluated;
    c.Warning = false;
    c.Value = value;
    c.Limit = limit;
    c.Text = text;
    validation.Checks.push_back(std::move(c));
}

// Evaluated is tested first, otherwise a check that could not be made would read as FAILED. A
// warning shows on passed checks alone.
std::string CheckStatusText(const TRonchiCheck& check)
{
    if (!check.Evaluated)
        return "n/a";
    if (check.Passed && check.Warning)
        return "WARNING";
    return check.Passed ? "ok" : "FAILED";
}

// The second argument counts only together with the first: without validation the text is the same
// for either value.
std::string ValidationStateText(bool validated, bool ok)
{
    if (validated && ok)
        return "reliable (all validation checks passed)";
    if (validated)
        return "orientation only - not reliable (validation failed)";
    return "not validated - orientation only";
}

// The warning has to be caught before the general text, because ValidationVerdict clears Ok when
// it sets Warning and the result would otherwise read as failed.
std::string ResultStatusText(bool validated, const TRonchiValidationResult& validation)
{
    if (validated && validation.Warning)
        return "coefficients valid, absolute RMS / PV / Strehl underestimated (validation warning)";
    return ValidationStateText(validated, validated && validation.Ok);
}

// Joins up to three parts: the limits of a single image, the validation state, and a closing
// advice that is added only when one of the others is there. The text is empty only when the
// validation passed with Ok and the number of images is not one.
std::string RonchiCaveatText(const TRonchiObservations& observations, bool validated,
                             const TRonchiValidationResult& validation)
{
    std::string text;
    if (observations.size() == 1)
        text = "The result comes from a single Ronchigram: the astigmatism is not measured (0 in the exported map), "
               "the sign of the aberrations follows the entered side of focus and is not verified, RMS / PV / Strehl "
               "may be underestimated.";
    if (!(validated && validation.Ok))
    {
        if (!text.empty())
            text += " ";
        if (validated && validation.Warning)
            text += "The measured coefficients are valid, but the absolute RMS / PV / Strehl are underestimated "
                    "(validation warning: structure above the fitted modes).";
        else
            text += "The result is " + ValidationStateText(validated, false) + ".";
    }
    if (!text.empty())
        text += " Use the exported wavefront as an orientation only.";
    return text;
}

// Estimates the pixel noise from the difference between a pixel and the mean of its four
// neighbours. Brightness that rises evenly cancels out: neighbours of 10, 12, 10 and 12 around a
// pixel of 11 give 0. When no pixel has its whole cross inside the mask the result is 0, and
// CheckResidual then leaves out its noise ratio.
double LaplacianNoise(const TRonchiObservation& o)
{
    const TDoubleImage& img = o.Image;
    const TByteMask& mask = o.Mask;
    const int32_t w = std::min(img.Width(), mask.Width());
    const int32_t h = std::min(img.Height(), mask.Height());
    std::vector<double> values;
    // The cross reaches one pixel each way, so the border is left out; an image less than 3 pixels
    // wide or high yields no values.
    for (int32_t y = 1; y < h - 1; ++y)
        for (int32_t x = 1; x < w - 1; ++x)
            if (mask[y][x] && mask[y][x - 1] && mask[y][x + 1] && mask[y - 1][x] && mask[y + 1][x])
                values.push_back(
                    std::abs(img[y][x] - 0.25 * (img[y][x - 1] + img[y][x + 1] + img[y - 1][x] + img[y + 1][x])));
    if (values.empty())
        return 0.0;
    // The median keeps a minority of large differences, as at line edges, from setting the result.
    // The factor 1.4826 turns a median absolute deviation into a standard deviation for Gaussian
    // noise. The divisor is the square root of 1 + 4 * 0.25 * 0.25 = 1.25, the factor by which the
    // four-neighbour difference widens independent pixel noise. A median of 0.01 gives about
    // 0.0133.
    return framework::SelectUpperMedian(values.data(), values.data() + values.size(), 0.0) * 1.4826 /
           1.118033988749895;
}

// Gives the RMS over the unit disc of wavefront a minus wavefront b, in the unit of the mode
// values. The modes of b are appended with reversed sign, so the two lists may differ in order and
// length: equal terms cancel in the sum, and a term found in one list alone counts in full.
double WavefrontDifference(const TRonchiModes& a, const TRonchiModes& b)
{
    TRonchiModes diff = a;
    for (const TRonchiMode& m : b)
        diff.push_back(MakeRonchiMode(m.N, m.M, -m.Value));
    double s = 0, s2 = 0;
    int64_t n = 0;
    // The grid has 81 points a side at steps of 1/40 of the pupil radius; the corners outside the
    // disc are skipped.
    for (int32_t i = -40; i <= 40; ++i)
        for (int32_t j = -40; j <= 40; ++j)
        {
            // The quotients in single precision, widened.
            const double x = double(float(i) / 40.0f), y = double(float(j) / 40.0f);
            if (x * x + y * y > 1)
                continue;
            double w = 0, dx = 0, dy = 0;
            EvaluateModes(diff, x, y, w, dx, dy);
            s += w;
            s2 += w * w;
            ++n;
        }
    if (n == 0)
        return 0.0;
    // Taking out the mean removes a constant offset between the wavefronts. For nearly equal ones
    // rounding can push the variance just below zero, hence the floor before the root.
    const double mean = s / double(n);
    return std::sqrt(std::max(0.0, s2 / double(n) - mean * mean));
}

// Lists the re-fits without running them. Each job holds its own observations and options, so the
// jobs can run in parallel, and Kind, Index, Sign and Detail tell the checks which change a result
// belongs to. Index is the start number, an image, or -1 where the change concerns the whole set.
// Three images with fixed angles and positions give 12 geometry jobs, 3 single, 3 leave-out, at
// most one mode count job, and the starts.
std::vector<TJob> ValidationJobs(const TRonchiObservations& observations, const TRonchiFitOptions& fitOptions,
                                 const TRonchiFitResult& base, const TRonchiValidationOptions& options)
{
    std::vector<TJob> jobs;
    const int32_t n = int32_t(observations.size());
    const int32_t m = int32_t(base.Modes.size());
    TRonchiFitOptions refit = fitOptions;
    refit.ExtraStarts = 1;
    // These re-fits begin at the base solution, so that a shift of a mode reflects the altered
    // input and not a different starting point.
    refit.InitialModes = ModeValues(base.Modes);
    auto add = [&](TKind kind, int32_t index, int32_t sign, const std::string& detail, TRonchiObservations obs,
                   const TRonchiFitOptions& opt)
    {
        TJob job;
        job.Kind = kind;
        job.Index = index;
        job.Sign = sign;
        job.Detail = detail;
        job.Observations = std::move(obs);
        job.Options = opt;
        jobs.push_back(std::move(job));
    };
    for (int32_t k = 1; k <= options.Starts; ++k)
    {
        TRonchiFitOptions start = fitOptions;
        start.ExtraStarts = 1;
        // Both seeds depend on the start number alone, so a repeated validation uses the same
        // ones: start 1 takes 5097 here and 778 for the initial modes.
        start.RandomSeed = 97 * k + 5000;
        start.StartSpread = options.StartAmplitudeNm;
        TDoubleVector u;
        RandomVector(u, k + 777, m);
        start.InitialModes.clear();
        for (double v : u)
            start.InitialModes.push_back(options.StartAmplitudeNm * (v - 0.5));
        add(TKind::jkStart, k, 0, "", observations, start);
    }
    // Each geometry change is made downwards and upwards; a PupilRadiusRel of 0.01 scales the
    // radii by 0.99 and 1.01. Pupil radius and line density change in all images together.
    for (int32_t s : {-1, 1})
    {
        TRonchiObservations obs = observations;
        for (TRonchiObservation& o : obs)
            o.Pupil.Radius *= 1 + s * options.PupilRadiusRel;
        add(TKind::jkGeometry, -1, s, "pupil", obs, refit);
        // The first image is the reference and keeps its angle and distance; the others are moved
        // one at a time, which tests errors between the images.
        for (int32_t i = 1; i < n; ++i)
        {
            // An angle tolerance above zero drops this re-fit; the one for z goes by its own
            // tolerance and by PositionFree.
            if (fitOptions.AngleTol <= 0)
            {
                TRonchiObservations a = observations;
                a[size_t(i)].Grating.NormalAngle += s * options.AngleDeg;
                add(TKind::jkGeometry, i, s, "angle", a, refit);
            }
            if (fitOptions.PositionTol <= 0 && !fitOptions.PositionFree)
            {
                TRonchiObservations z = observations;
                // Scaling keeps the sign, and with it the side of focus, as long as ZRel is below
                // 1: -2.5 mm at 0.02 becomes -2.45 and -2.55.
                z[size_t(i)].Grating.Distance *= 1 + s * options.ZRel;
                add(TKind::jkGeometry, i, s, "z", z, refit);
            }
        }
        TRonchiObservations d = observations;
        for (TRonchiObservation& o : d)
            o.Grating.LinesPerMm *= 1 + s * options.DensityRel;
        add(TKind::jkGeometry, -1, s, "density", d, refit);
    }
    {
        TRonchiFitOptions more = refit;
        bool added = false;
        // The three lists grow together and at the end, so the base modes keep their positions, on
        // which ModeChange and CheckModeCount rely. When all five modes are already in the fit
        // there is nothing to add and no job is made.
        for (const auto& [nn, mm] : {std::pair{3, 3}, {3, -3}, {4, 2}, {4, -2}, {6, 0}})
        {
            bool present = false;
            for (size_t i = 0; i < more.ModeN.size() && i < more.ModeM.size(); ++i)
                present = present || (more.ModeN[i] == nn && more.ModeM[i] == mm);
            if (present)
                continue;
            more.ModeN.push_back(nn);
            more.ModeM.push_back(mm);
            more.InitialModes.push_back(0);
            added = true;
        }
        if (added)
            add(TKind::jkModeCount, -1, 0, "", observations, more);
    }
    if (n >= 2)
        for (int32_t i = 0; i < n; ++i)
            add(TKind::jkSingle, i, 0, "", TRonchiObservations{observations[size_t(i)]}, refit);
    // Starts at three images, because leaving one out of two would only repeat the single-image
    // fits above.
    if (n >= 3)
        for (int32_t i = 0; i < n; ++i)
        {
            TRonchiObservations rest;
            for (int32_t j = 0; j < n; ++j)
                if (j != i)
                    rest.push_back(observations[size_t(j)]);
            add(TKind::jkLeaveOut, i, 0, "", rest, refit);
        }
    return jobs;
}

// Sums the checks up: an evaluated check that failed decides against the result, otherwise a
// warning sets Warning, otherwise the result is Ok. Ok and Warning are never both true, so a
// caller that reads Ok alone treats a warning like a failure. Checks that were not evaluated have
// no say.
void ValidationVerdict(TRonchiValidationResult& v)
{
    v.Ok = true;
    v.Warning = false;
    std::string failed, warned;
    int32_t nFailed = 0, nWarned = 0;
    for (const TRonchiCheck& c : v.Checks)
    {
        if (!c.Evaluated)
            continue;
        if (!c.Passed)
        {
            v.Ok = false;
            failed += (failed.empty() ? "" : ", ") + c.Name;
            ++nFailed;
        }
        else if (c.Warning)
        {
            warned += (warned.empty() ? "" : ", ") + c.Name;
            ++nWarned;
        }
    }
    // Warnings are reported only when nothing failed; with a failure the summary names the failed
    // checks alone.
    if (v.Ok && nWarned > 0)
    {
        v.Ok = false;
        v.Warning = true;
        v.Summary = UserFormat("%d check(s) with a warning (%s): the wavefront has structure above the fitted "
                               "modes (zones, turned edge) - the measured coefficients are valid, the absolute "
                               "RMS / PV / Strehl are underestimated.",
                               {nWarned, warned});
    }
    else if (v.Ok)
        v.Summary = "All checks passed: the measured coefficients are determined by the images.";
    else
        v.Summary =
            UserFormat("%d check(s) failed (%s): orientation result only - the absolute RMS / Strehl are not reliable.",
                       {nFailed, failed});
}

namespace
{

// An index outside the list, such as the -1 of a job for the whole set, gives an empty name.
std::string ImageName(const TRonchiObservations& observations, int32_t i)
{
    return i >= 0 && i < int32_t(observations.size()) ? observations[size_t(i)].Name : std::string();
}

// a. Multi-start: a solution of about the same cost elsewhere, or a lower cost the fit missed.
void CheckMultiStart(const TRonchiFitResult& base, const TRonchiValidationOptions& o, const std::vector<TJob>& jobs, TRonchiValidationResult& v)
{
    double spread = 0;
    bool spreadFlag = false;
    std::string lower;
    int32_t marginal = 0;
    for (const TJob& j : jobs)
    {
        if (j.Kind != TKind::jkStart || !j.Ok)
            continue;
        const double ck = j.Result.Cost, c = base.Cost;
        const double dk = WavefrontDifference(j.Result.Modes, base.Modes);
        // Solutions about as good as the base fit enter the spread. With a base cost of 100 and a
        // CostWindow of 1.05, a start that ends at 104 counts and one at 106 does not.
        if (ck <= o.CostWindow * c)
        {
            spread = std::max(spread, dk);
            if (dk > o.SpreadLimitNm)
                spreadFlag = true;
        }
        // A lower cost counts as a missed minimum only if the modes differ as well; otherwise it
        // is the same solution reached a little more closely. With a base cost of 100 and a
        // LowerCostFactor of 0.99, a cost of 98 with differing modes is reported and 99.5 is
        // marginal. The factor 0.999999 below keeps rounding differences out of the marginal
        // count.
        if (ck < o.LowerCostFactor * c && dk > o.ModeDifferenceNm)
            lower += UserFormat(" start %d found a lower cost (%.5g < %.5g, modes differ by %.1f nm).",
                                {j.Index, ck, c, dk});
        else if (ck < 0.999999 * c)
            ++marginal;
    }
    std::string second;
    if (marginal > 0)
        second = UserFormat(" %d start(s) converged to the same solution with a marginally lower cost "
                            "(< %.1f %% or modes within %.1f nm) - not a local minimum.",
                            {marginal, 100 * (1 - o.LowerCostFactor), o.ModeDifferenceNm});
    // Either finding fails the check: a missed lower cost, or a different solution of similar
    // cost. Marginal starts are mentioned in the text only. The percentages are derived from the
    // factors, so a CostWindow of 1.05 prints as 5 %.
    AddValidationCheck(v, "multi-start", lower.empty() && !spreadFlag,
                       UserFormat("%d starts with a spread of %.0f nm: largest RMS difference of solutions "
                                  "with a cost within %.0f %% of the best = %.1f nm.%s%s",
                                  {o.Starts, o.StartAmplitudeNm, 100 * (o.CostWindow - 1), spread, lower, second}),
                       true, spread, o.SpreadLimitNm);
}

// b. Geometry sensitivity: the modes' change under the perturbed pupil, angles, z and density.
void CheckGeometrySensitivity(const TRonchiObservations& observations, const TRonchiFitResult& base, const TRonchiValidationOptions& o, const std::vector<TJob>& jobs, TRonchiValidationResult& v, TDoubleVector& maxima)
{
    double g = 0;
    std::string details;
    for (const TJob& j : jobs)
    {
        if (j.Kind != TKind::jkGeometry || !j.Ok)
            continue;
        const double change = ModeChange(base, j.Result, &maxima);
        g = std::max(g, change);
        // Both signs count towards the largest change and the maxima; the text lists the runs with
        // sign +1.
        if (j.Sign != 1)
            continue;
        // The words have to match the Detail that ValidationJobs writes. Whatever is not
        // recognised falls to the density branch, so a new kind of change needs a branch of its
        // own.
        if (j.Detail == "pupil")
            details += UserFormat(" pupil radius +-%.1f %%: %.1f nm;", {100 * o.PupilRadiusRel, change});
        else if (j.Detail == "angle")
            details +=
                UserFormat(" relative angle of %s +-%.2f deg: %.1f nm;", {ImageName(observations, j.Index), o.AngleDeg, change});
        else if (j.Detail == "z")
            details += UserFormat(" relative z of %s +-%.1f %%: %.1f nm;", {ImageName(observations, j.Index), 100 * o.ZRel, change});
        else
            details += UserFormat(" grating density +-%.1f %%: %.1f nm;", {100 * o.DensityRel, change});
    }
    AddValidationCheck(v, "geometry sensitivity", g <= o.ModeChangeLimitNm,
                       "largest change of a measured mode:" + details, true, g, o.ModeChangeLimitNm);
}

// c. Mode count: the change with the higher modes added.
void CheckModeCount(const TRonchiFitResult& base, const TRonchiValidationOptions& o, const std::vector<TJob>& jobs, TRonchiValidationResult& v, TDoubleVector& maxima)
{
    const size_t modeCount = base.Modes.size();
    double change = 0;
    std::string details;
    for (const TJob& j : jobs)
    {
        if (j.Kind != TKind::jkModeCount || !j.Ok)
            continue;
        // The maxima carry on from the geometry check, so each mode keeps the larger of the two
        // effects.
        change = ModeChange(base, j.Result, &maxima);
        // The added modes follow the base modes, hence the start at modeCount. Their values are
        // shown in the text and do not enter the comparison with the limit.
        for (size_t i = modeCount; i < j.Result.Modes.size(); ++i)
            if (IsFitted(j.Result, i))
                details += UserFormat(" %s %.1f nm;",
                                      {framework::ZernikeTermName(j.Result.Modes[i].N, j.Result.Modes[i].M),
                                       j.Result.Modes[i].Value});
    }
    AddValidationCheck(v, "mode count", change <= o.ModeChangeLimitNm,
                       "largest change of a measured mode with trefoil, secondary astigmatism and secondary "
                       "spherical added; their values:" +
                           details,
                       true, change, o.ModeChangeLimitNm);
}

// d. Single images: each image fitted alone against the joint fit.
void CheckSingleImages(const TRonchiObservations& observations, const TRonchiFitResult& base, const TRonchiValidationOptions& o, const std::vector<TJob>& jobs, TRonchiValidationResult& v)
{
    const int32_t n = int32_t(observations.size());
    // Recorded as not evaluated, so it shows as n/a and does not count in the verdict.
    if (n == 1)
        AddValidationCheck(v, "single images", false, "only one image - there is no joint fit to compare with.", false,
                           0, o.SingleImageLimit);
    else
    {
        std::vector<std::pair<double, int32_t>> ratios;
        std::string details;
        for (const TJob& j : jobs)
        {
            if (j.Kind != TKind::jkSingle || !j.Ok)
                continue;
            const TRonchiImageFit* joint = ImageOf(base, size_t(j.Index));
            const TRonchiImageFit* alone = ImageOf(j.Result, 0);
            if (!joint || !alone)
                continue;
            // Compares the variance left unexplained by the joint fit with that of the image
            // alone: correlations of 0.98 and 0.99 give 0.02 / 0.01 = 2. The floor keeps a nearly
            // perfect lone fit from causing a division by zero.
            ratios.emplace_back((1 - joint->Correlation) / std::max(1e-6, 1 - alone->Correlation), j.Index);
            details +=
                UserFormat(" %s: alone %.4f, joint %.4f;", {ImageName(observations, j.Index), alone->Correlation, joint->Correlation});
        }
        // The first loop finds the largest ratio b and its image, the second the largest ratio c
        // among the others.
        double b = 0, c = 0;
        int32_t bi = -1;
        for (const auto& [r, i] : ratios)
            if (bi < 0 || r > b)
            {
                b = r;
                bi = i;
            }
        for (const auto& [r, i] : ratios)
            if (i != bi)
                c = std::max(c, r);
        // An image is named only if it stands out from the rest. At a limit of 3, ratios of 6 and
        // 2 name the first image, while 6 and 4 name none, although the check fails in both cases.
        if (bi >= 0 && b > o.SingleImageLimit && b >= 2 * c)
            v.SuspectImage = ImageName(observations, bi);
        AddValidationCheck(v, "single images", b <= o.SingleImageLimit,
                           "unexplained variance (1 - correlation) of the joint fit / of the image fitted alone:" +
                               details,
                           true, b, o.SingleImageLimit);
    }
}

// e. Residual: structure the wavefront model does not explain.
void CheckResidual(const TRonchiObservations& observations, const TRonchiFitResult& base, const TRonchiValidationOptions& o, TRonchiValidationResult& v)
{
    double e = 0, f = 0, g = 0;
    std::string details;
    for (size_t i = 0; i < base.Images.size(); ++i)
    {
        const TRonchiImageFit& im = base.Images[i];
        // The warning level depends on how many lines the image shows. Each structure value is
        // divided by its own level below, so that images with different levels can be compared and
        // e above 1 means that at least one of them is past its level.
        const double h = im.PhaseRange < o.LinesThreshold ? o.StructureWarnFew : o.StructureWarnMany;
        const double s = im.Structure;
        const double lap = i < observations.size() ? LaplacianNoise(observations[i]) : 0.0;
        if (lap > 0)
            g = std::max(g, im.ProfileResidual / lap);
        // A level of zero or less switches the warning off for this image; its structure still
        // counts towards the fail limit.
        if (h > 0)
            e = std::max(e, s / h);
        f = std::max(f, s);
        details += UserFormat(" %s: structure %.3f (warning above %.3g; %.1f lines), residual %.4f (without "
                              "the line profile part %.4f), noise along the lines %.4f, modulation %.3f, "
                              "laplacian noise %.4f;",
                              {i < observations.size() ? observations[i].Name : im.Name, s, h, im.PhaseRange,
                               im.Residual, im.ProfileResidual, im.NoiseAlongLines, im.Modulation, lap});
    }
    // The noise ratio alone fails nothing, it needs a structure warning beside it. With a
    // NoiseSafeguard of 5, a ratio of 8 fails at e = 1.2 and passes at e = 0.8.
    const bool passed = f <= o.StructureFailLimit && !(g > o.NoiseSafeguard && e > 1);
    AddValidationCheck(v, "residual", passed,
                       UserFormat("structure of the residual not explained by the wavefront model: residual "
                                  "without the line profile part above the noise along the lines / fringe "
                                  "modulation (worst %.3f, failed above %.3g); safeguard: residual without "
                                  "the line profile part / laplacian pixel noise %.3f (failed above %.3g "
                                  "together with a structure warning):",
                                  {f, o.StructureFailLimit, g, o.NoiseSafeguard}) +
                           details,
                       true, e, 1);
    // Has to come right after the call above, which appends the element with the flag cleared. A
    // failed check carries no warning.
    v.Checks.back().Warning = v.Checks.back().Passed && e > 1;
}

// f. Leave-one-out: the change of the modes with each image left out, and an image that deviates.
void CheckLeaveOneOut(const TRonchiObservations& observations, const TRonchiFitResult& base, const TRonchiValidationOptions& o, const std::vector<TJob>& jobs, TRonchiValidationResult& v)
{
    const int32_t n = int32_t(observations.size());
    const size_t modeCount = base.Modes.size();
    if (n < 3)
        return;
    // The starting values keep a failed re-fit out of the comparison: a change of -1 and the
    // largest residual never stop another image from standing out, and a ratio of 0 keeps the
    // failed one from being named itself.
    std::vector<double> change(size_t(n), -1), ratio(size_t(n), 0),
        res(size_t(n), std::numeric_limits<double>::max());
    std::vector<bool> done(size_t(n), false);
    std::string details;
    bool allOk = true;
    for (int32_t i = 0; i < n; ++i)
    {
        const TJob* job = nullptr;
        for (const TJob& j : jobs)
            if (j.Kind == TKind::jkLeaveOut && j.Index == i)
                job = &j;
        if (job && job->Ok)
        {
            double c = 0, r = 0;
            for (size_t k = 0; k < modeCount && k < job->Result.Modes.size(); ++k)
            {
                // The mode has to be fitted in both results, whereas ModeChange asks the base fit
                // alone.
                if (!IsFitted(base, k) || !IsFitted(job->Result, k))
                    continue;
                const double d = std::abs(job->Result.Modes[k].Value - base.Modes[k].Value);
                const double sb = k < base.Sigma.size() ? base.Sigma[k] : 0.0;
                const double sr = k < job->Result.Sigma.size() ? job->Result.Sigma[k] : 0.0;
                c = std::max(c, d);
                // The change is measured against the limit or three combined sigma, whichever is
                // larger. At a limit of 5 nm and sigmas of 3 and 4 nm the bar is 15 nm: a change
                // of 20 nm gives 1.33, one of 10 nm gives 0.67 and is not significant.
                r = std::max(r, d / std::max(o.ModeChangeLimitNm, 3 * std::sqrt(sb * sb + sr * sr)));
            }
            change[size_t(i)] = c;
            ratio[size_t(i)] = r;
            res[size_t(i)] = job->Result.RmsResidual;
            details += UserFormat(" without %s: %.1f nm (residual %.3f);", {ImageName(observations, i), c, res[size_t(i)]});
        }
        else
        {
            allOk = false;
            details += UserFormat(" without %s: fit failed;", {ImageName(observations, i)});
        }
    }
    double jmax = 0;
    for (double c : change)
        jmax = std::max(jmax, c);
    int32_t deviating = -1;
    for (int32_t i = 0; i < n; ++i)
    {
        // Only a significant change can make an image deviate. It must then stand out from every
        // other one by a factor of 2, in its change or in the residual left without it. Changes of
        // 20, 6 and 8 nm single out the first image; with 20, 12 and 8 the change alone does not.
        // If several qualify, the last one is named.
        if (!(ratio[size_t(i)] > 1))
            continue;
        bool byChange = true, byResidual = true;
        for (int32_t j = 0; j < n; ++j)
            if (j != i)
            {
                byChange = byChange && change[size_t(i)] >= 2 * change[size_t(j)];
                byResidual = byResidual && 2 * res[size_t(i)] <= res[size_t(j)];
            }
        if (byChange || byResidual)
            deviating = i;
    }
    if (deviating >= 0)
    {
        v.DeviatingImage = ImageName(observations, deviating);
        details += " image " + v.DeviatingImage +
                   " deviates from the others (check its side of focus, z and "
                   "orientation).";
    }
    else if (jmax > o.ModeChangeLimitNm)
        details += " no single deviating image identified (similar change for every image: sensitivity of the "
                   "smaller subsets).";
    const std::string factor = "2"; // the factor 2 in the pattern "0.#"
    // A large change by itself does not fail the check; a failed re-fit or a deviating image does.
    // The reported value can therefore lie above the limit in a check that passed.
    AddValidationCheck(v, "leave-one-out", allOk && deviating < 0,
                       "change of the measured modes when one image is left out; an image deviates when its "
                       "change exceeds the limit (or 3 sigma) and is " +
                           factor + "x larger than for every other image, or the set without it fits " + factor +
                           "x better than every other subset:" + details,
                       true, jmax, o.ModeChangeLimitNm);
}

} // namespace

// Expects jobs that have been run and a result without checks, since the checks are appended. The
// geometry and mode count checks fill the maxima, so these are read after both, and the verdict
// comes last because it reads the whole list. With a single image the image set check counts as
// failed, so the verdict cannot be Ok.
void EvaluateValidation(const TRonchiObservations& observations, const TRonchiFitResult& base,
                        const TRonchiValidationOptions& o, const std::vector<TJob>& jobs, TRonchiValidationResult& v)
{
    const size_t modeCount = base.Modes.size();
    const int32_t n = int32_t(observations.size());
    TDoubleVector maxima(modeCount, 0.0);
    CheckMultiStart(base, o, jobs, v);
    CheckGeometrySensitivity(observations, base, o, jobs, v, maxima);
    CheckModeCount(base, o, jobs, v, maxima);
    CheckSingleImages(observations, base, o, jobs, v);
    CheckResidual(observations, base, o, v);
    CheckLeaveOneOut(observations, base, o, jobs, v);
    // g. Image set.
    if (n == 1)
        AddValidationCheck(v, "image set", false,
                           "one Ronchigram only: one component of the wavefront slope, no second image to check the "
                           "result against - limited reliability, the result is an orientation value.",
                           true, 1, 2);

    v.SystematicNm = maxima;
    v.TotalNm.assign(modeCount, 0.0);
    for (size_t i = 0; i < modeCount; ++i)
        if (IsFitted(base, i))
        {
            const double s = i < base.Sigma.size() ? base.Sigma[i] : 0.0;
            // Statistical and systematic error are added in quadrature: a sigma of 3 nm and a
            // largest change of 4 nm give 5 nm. Modes that were not fitted keep 0.
            v.TotalNm[i] = std::sqrt(s * s + maxima[i] * maxima[i]);
        }
    ValidationVerdict(v);
}

// Lists the re-fits, runs them in parallel and judges them together afterwards. False means that
// there is no verdict, because the base fit has no modes or the user stopped; true means that the
// checks were made, not that they passed.
bool ValidateRonchiFit(const TRonchiObservations& observations, const TRonchiFitOptions& fitOptions,
                       const TRonchiFitResult& base, const TRonchiValidationOptions& options,
                       TRonchiValidationResult& validation)
{
    validation = TRonchiValidationResult{};
    if (base.Modes.empty())
        return false;
    std::vector<TJob> jobs = ValidationJobs(observations, fitOptions, base, options);
    TRonchiProgress* progress = fitOptions.Progress;
    if (progress)
    {
        progress->BeginStage(UserFormat("Validation: %d re-fits", {int32_t(jobs.size())}), int32_t(jobs.size()));
        // The work is announced before the first job starts, and per job, because image count and
        // options differ between them.
        for (const TJob& j : jobs)
            progress->AddTotal(FitWorkUnits(int32_t(j.Observations.size()), j.Options));
    }
    RonchiParallelFor(int32_t(jobs.size()),
                      [&](int32_t index, void*)
                      {
                          // Each worker touches its own job only, so no lock is needed, but the
                          // list must not change size while the loop runs.
                          TJob& job = jobs[size_t(index)];
                          job.Result = TRonchiFitResult{};
                          std::string error;
                          // A Refit function, when set, replaces the built-in fit. It is called
                          // from the parallel loop and has to stand concurrent calls. The error
                          // text is dropped; the checks see only Ok.
                          job.Ok = options.Refit ? options.Refit(job.Observations, job.Options, job.Result, error)
                                                 : FitRonchigrams(job.Observations, job.Options, job.Result, error);
                          if (progress)
                              progress->JobDone();
                      });
    // Asked before the evaluation, so that re-fits cut short by a stop are not judged as results.
    if (IsStopped(progress))
    {
        validation.Summary = "Validation stopped by the user.";
        return false;
    }
    EvaluateValidation(observations, base, options, jobs, validation);
    return true;
}

} // namespace ronchi
