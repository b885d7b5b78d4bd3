/*
 * Runs the joint wavefront fit several times and merges the passes into one wavefront and one
 * diagnostics record. RunReconstruction drives the order: plane positions, pupil from the discs,
 * first fit, optional refits with a masked or corrected pupil, then the weight check. Its fits go
 * through ReconstructWithGainEstimation, which adds passes when planes lack a gain. The stages
 * share the diagnostics record, a working copy of the options, the working planes and the current
 * pupil. A fit overwrites the diagnostics, so whatever a later stage needs from an earlier fit
 * must be copied out before the next one starts.
 */
#include "roddier/multiplane/DiffractionReconstruction.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "roddier/multiplane/DiffractionObjective.h"
#include "roddier/multiplane/DiffractionPositions.h"
#include "roddier/multiplane/DiffractionPupilFromDiscs.h"
#include "roddier/multiplane/DiffractionSolver.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace roddier
{
namespace
{

using platform::Format;
using platform::FormatFloat;

// Marks a diagnostics value as not available; it compares false with everything, so readers must
// test with std::isfinite.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// With an unknown focus offset the fit determines the positions itself, so this mode rules out
// scaling the positions from the discs, the warm start between stages and the weight check.
bool UnknownOffset(const TDiffractionOptions& o)
{
    return o.PositionMode == TDiffractionPositionMode::dpoUnknownFocusOffset;
}

// The texts and warnings of the three pupil measurements.
struct TPupilTexts
{
    std::string Obstruction, ObstructionWarning;
    std::string Shape, ShapeWarning;
    std::string Offset, OffsetWarning;
};

// Measures obstruction, outline and obstruction offset in that order, each on the pupil left by
// the step before. The start is always the caller's pupil, not the old content of current, so
// calling it again replaces the earlier corrections instead of adding to them. With a mode that is
// neither dsmOff nor dsmScale, the first two steps yield texts but leave the pupil alone.
void MeasurePupilFromDiscs(const TMeasurementPlaneArray& planes, const TPupilModel& pupil, const TDiffractionOptions& o,
                           TPupilModel& current, TPupilTexts& t)
{
    current = TPupilModel(pupil);
    t = TPupilTexts();
    if (o.ObstructionFromDiscs != TDiscScaleMode::dsmOff)
    {
        ReportProgress(o.Report, "measuring the central obstruction in the discs ...");
        double obstruction = pupil.Obstruction, ratio = kNaN;
        MeasureObstructionFromDiscs(planes, pupil, o, obstruction, ratio, t.Obstruction, t.ObstructionWarning);
        // The exact comparison works because obstruction starts as a copy of the pupil's value: as
        // long as the measurement leaves it untouched, no rebuild happens.
        if (o.ObstructionFromDiscs == TDiscScaleMode::dsmScale && obstruction != pupil.Obstruction)
            BuildPupil(current, pupil.Samples, 1, pupil.EdgeHarmonics, pupil.DiameterMm, obstruction,
                       pupil.FocalLengthMm, pupil.WavelengthNm, 0, 0);
    }
    if (o.PupilShapeFromDiscs != TDiscScaleMode::dsmOff)
    {
        ReportProgress(o.Report, "measuring the shape of the pupil edge in the discs ...");
        TDoubleVector harmonics;
        if (MeasurePupilShapeFromDiscs(planes, current, o, harmonics, t.Shape, t.ShapeWarning) &&
            o.PupilShapeFromDiscs == TDiscScaleMode::dsmScale && !harmonics.empty())
        {
            // Built in a separate object because the arguments are read from current, which must
            // stay intact until the new pupil is complete.
            TPupilModel shaped;
            BuildPupil(shaped, current.Samples, 1, harmonics, current.DiameterMm, current.Obstruction,
                       current.FocalLengthMm, current.WavelengthNm, 0, 0);
            current = std::move(shaped);
        }
    }
    // Tests the obstruction after the first step, so a ratio just taken from the discs counts, and
    // a pupil without obstruction skips the step.
    if (o.ObstructionOffsetFromDiscs != TDiscScaleMode::dsmOff && current.Obstruction > 0)
    {
        ReportProgress(o.Report, "measuring the offset of the obstruction in the discs ...");
        TPupilModel used;
        MeasureObstructionOffsetFromDiscs(planes, current, o, used, t.Offset, t.OffsetWarning);
        current = std::move(used);
    }
}

// Root of the plain sum of squares, not divided by the count; this equals the RMS over the pupil
// when the coefficients belong to orthonormal modes. Coefficients 0.03 and 0.04 give 0.05.
double RmsOf(const TDoubleVector& v)
{
    double s = 0;
    for (double x : v)
        s += x * x;
    return std::sqrt(s);
}

} // namespace

// Turns the fitted line of variance against level into camera terms. The gain is 1 / b, its error
// the slope error over b squared, and the background noise in electrons sqrt(a) / b. With b = 0.5,
// a slope error of 0.01 and a = 4 the text gives 2.000 +- 0.040 e/ADU and 4.00 e (2.00 ADU).
std::string NoiseFitText(const TNoiseFit& f)
{
    if (!f.Valid)
        return Format("%s: not usable (%s)", {f.Source, f.Reason});
    const double b = f.SlopeADUPerElectron, a = f.VarianceAtZeroADU2;
    std::string t =
        Format("%s: gain %s +- %s e/ADU, background noise %s e (%s ADU), %d samples in %d bins up to %s ADU",
               {f.Source, FormatFloat("0.000", 1 / b), FormatFloat("0.000", f.SlopeSigma / (b * b)),
                FormatFloat("0.00", std::sqrt(a) / b), FormatFloat("0.00", std::sqrt(a)), f.SampleCount, f.BinCount,
                FormatFloat("0", f.MaxLevelADU)});
    if (f.ExcessCoefficient > 0)
        t += Format(
            ", excess noise %s %% of the signal (C %s)",
            {FormatFloat("0.0#", 100 * std::sqrt(f.ExcessCoefficient)), FormatFloat("0.##E+00", f.ExcessCoefficient)});
    return t;
}

// Estimates the noise from the images alone, without a fitted wavefront. Callers here only report
// it as a comparison; the gain used for fitting comes from the fit residuals.
void NoiseFromImageDifferences(TNoiseFit& fit, const TMeasurementPlaneArray& planes, const TPupilModel& pupil,
                               const TDiffractionOptions& options)
{
    (void)options;
    // The planes are prepared with the background noise model whatever the options ask for, since
    // the gain is not known at this point.
    TObjectiveSettings settings = DefaultObjectiveSettings();
    settings.Variance = TDiffractionVarianceModel::dvmBackground;
    TPreparedPlaneArray prepared;
    TPlaneGeometryArray geometries;
    TDoubleVector radii;
    for (const TMeasurementPlane& p : planes)
    {
        if (!p.Enabled)
            continue;
        TPlaneGeometry g = PlaneGeometryOf(p);
        // A plane without an entered centre takes the bright centroid. If that fails too, the
        // centre stays not finite in the geometry passed on.
        if (!std::isfinite(p.CentreX) || !std::isfinite(p.CentreY))
        {
            double x = 0, y = 0;
            if (BrightCentroid(p.Image, x, y))
            {
                g.CentreX = x;
                g.CentreY = y;
            }
        }
        // The smaller pitch gives the larger radius in pixels: 1 mm is 200 px at 5 um but 100 px
        // at 10 um.
        const double pitch = std::min(p.PitchXUm, p.PitchYUm);
        TPreparedPlane pp;
        PreparePlane(
            pp, p, g, settings, framework::TDoubleImage(),
            BackgroundRadiusPx(pupil.DiameterMm, pupil.FocalLengthMm, PlaneWavelength(p, pupil), p.ZMm, pitch));
        // The three arrays are parallel: one entry per enabled plane, in the same order, so they
        // must be appended together.
        prepared.push_back(std::move(pp));
        geometries.push_back(g);
        radii.push_back(GeometricDiscRadiusPx(pupil, p.ZMm, pitch));
    }
    fit = TNoiseFit();
    fit.Source = "image differences";
    ImageNoiseSamples(fit, prepared, geometries, radii, pupil.Obstruction);
    fit.Source = "image differences";
}

// Copies all planes, disabled ones included, so that indices into the new array still match the
// input. An entered gain, and the read noise that goes with it, is kept; only enabled planes with
// a gain of zero or less get the estimate. A slope of 0.5 ADU per electron and a variance of 4 ADU
// squared become 2 e/ADU and 4 e. The slope must be positive, which callers secure by passing
// valid fits.
void ApplyEstimatedGain(TMeasurementPlaneArray& planes2, const TMeasurementPlaneArray& planes, const TNoiseFit& fit)
{
    planes2.clear();
    for (const TMeasurementPlane& p : planes)
    {
        TMeasurementPlane q(p);
        if (q.Enabled && q.GainElectronsPerADU <= 0)
        {
            q.GainElectronsPerADU = 1 / fit.SlopeADUPerElectron;
            q.ReadNoiseElectrons = std::sqrt(fit.VarianceAtZeroADU2) / fit.SlopeADUPerElectron;
        }
        planes2.push_back(std::move(q));
    }
}

// Only these two settings make the estimate worthwhile; with others ReconstructWithGainEstimation
// does a single pass even if EstimateGain is set.
bool GainEstimationApplies(const TDiffractionOptions& options)
{
    return options.Variance == TDiffractionVarianceModel::dvmGainReadNoise ||
           options.Criterion == TDiffractionCriterion::dcPoissonGauss;
}

// A gain of zero or below means not entered. Disabled planes do not count, so they cannot trigger
// the extra fits.
int32_t CountPlanesWithoutGain(const TMeasurementPlaneArray& planes)
{
    int32_t count = 0;
    for (const TMeasurementPlane& p : planes)
        count += p.Enabled && p.GainElectronsPerADU <= 0 ? 1 : 0;
    return count;
}

// Decides whether a second fit with the gain is worth its time: the slope moved by more than 5 %
// or the background variance by more than 15 %. A slope going from 0.50 to 0.53 (6 %) triggers it,
// 0.50 to 0.52 (4 %) does not. The previous fit is the divisor.
bool GainChanged(const TNoiseFit& previous, const TNoiseFit& current)
{
    return std::abs(current.SlopeADUPerElectron / previous.SlopeADUPerElectron - 1) > 0.05 ||
           std::abs(current.VarianceAtZeroADU2 / previous.VarianceAtZeroADU2 - 1) > 0.15;
}

// Adds both astigmatism terms, m = 2 and m = -2, in quadrature, so the value does not depend on
// the axis: 30 and 40 nm give 50 nm. Modes absent from the fit contribute nothing.
double AstigmatismRms(const TDiffractionDiagnostics& diag)
{
    double s = 0;
    for (size_t k = 0; k < diag.ModeN.size() && k < diag.ModeM.size() && k < diag.Coefficients.size(); ++k)
        if (diag.ModeN[k] == 2 && std::abs(diag.ModeM[k]) == 2)
            s += diag.Coefficients[k] * diag.Coefficients[k];
    return std::sqrt(s);
}

// Compares the largest and smallest reduced chi-square of the defocused planes. Both limits must
// be passed: 150 against 12 dominates, 150 against 20 does not, and 90 against 1 does not either.
// With one usable plane or none the answer is false.
bool OnePlaneDominates(const TDiffractionDiagnostics& diag)
{
    double lo = std::numeric_limits<double>::infinity(), hi = 0;
    for (const TPlaneDiagnostics& p : diag.Planes)
        if (p.ZMm != 0 && std::isfinite(p.ReducedChi2) && p.ReducedChi2 > 0)
        {
            lo = std::min(lo, p.ReducedChi2);
            hi = std::max(hi, p.ReducedChi2);
        }
    return hi > 100 && hi > 10 * lo;
}

// Changes the masks in place, and RunReconstruction keeps these planes, so the masked pixels stay
// out of the later fits and the weight check. True means that the defect list was usable;
// individual planes may still have been skipped.
bool MaskEdgeDefectPixels(TMeasurementPlaneArray& planes, const TDiffractionDiagnostics& diag)
{
    const size_t defects = diag.DefectX.size(), fitted = diag.Planes.size();
    // DefectCentres must hold an x, y pair for each defect in each fitted plane; any other size
    // would make the index arithmetic below read wrong pairs or run past the end.
    if (defects == 0 || fitted == 0 || diag.DefectCentres.size() != 2 * defects * fitted)
        return false;
    for (size_t p = 0; p < fitted; ++p)
    {
        const double radius = p < diag.DefectRadiusPx.size() ? diag.DefectRadiusPx[p] : 0.0;
        // The diagnostics list only the fitted planes, so the position p there can differ from the
        // index into planes. The negated comparison also rejects a NaN radius.
        const int32_t index = diag.Planes[p].PlaneIndex;
        if (!(radius > 0) || index < 0 || size_t(index) >= planes.size())
            continue;
        TMeasurementPlane& plane = planes[size_t(index)];
        const int32_t w = plane.Image.Width(), h = plane.Image.Height();
        // An existing mask of the image's size is extended, so pixels already invalid stay so. A
        // mask of another size, such as an empty one, is replaced by one with every pixel valid.
        framework::TByteMask mask = plane.ValidMask.Width() == w && plane.ValidMask.Height() == h
                                        ? plane.ValidMask.Clone()
                                        : framework::TByteMask(h, w, uint8_t(1));
        for (size_t k = 0; k < defects; ++k)
        {
            // Pairs are stored defect by defect, with the planes inside. For 3 fitted planes,
            // defect 1 and plane 2 the pair starts at 2 * (1 * 3 + 2) = 10.
            const double cx = diag.DefectCentres[2 * (k * fitted + p)];
            const double cy = diag.DefectCentres[2 * (k * fitted + p) + 1];
            // The box about the circle is clipped to the image. A defect wholly outside gives an
            // empty range and masks nothing.
            const int32_t r0 = std::max(0, int32_t(std::floor(cy - radius)));
            const int32_t r1 = std::min(h - 1, int32_t(std::ceil(cy + radius)));
            const int32_t c0 = std::max(0, int32_t(std::floor(cx - radius)));
            const int32_t c1 = std::min(w - 1, int32_t(std::ceil(cx + radius)));
            for (int32_t r = r0; r <= r1; ++r)
                for (int32_t c = c0; c <= c1; ++c)
                    if (std::hypot(c - cx, r - cy) <= radius)
                        mask[r][c] = 0;
        }
        plane.ValidMask = std::move(mask);
    }
    return true;
}

void ReconstructWithGainEstimation(TWavefrontResult& result, const TMeasurementPlaneArray& planes,
                                   const TPupilModel& pupil, const TDiffractionOptions& options,
                                   TDiffractionDiagnostics& diag)
{
    // 1.
    const int32_t without = CountPlanesWithoutGain(planes);
    if (!options.EstimateGain || !GainEstimationApplies(options) || without <= 0)
    {
        ReconstructPass(result, planes, pupil, options, diag);
        return;
    }
    // 2., 3.
    const double started = DiffractionClockMs();
    // Factor from a focus offset in mm to the coefficient of Z(2,0), needed for the warm start
    // below.
    const double k = FocusPriorFactor(pupil);
    TNoiseFit background;
    NoiseFromImageDifferences(background, planes, pupil, options);
    // 4. Fit 1 with the background noise model.
    TDiffractionOptions o1 = options;
    // This noise model and criterion need no gain, so the fit can run before one is known; its
    // residuals then supply the estimate. Leave-one-out is left to a later pass, which restores
    // the caller's setting.
    o1.Variance = TDiffractionVarianceModel::dvmBackground;
    o1.Criterion = TDiffractionCriterion::dcLeastSquares;
    o1.LeaveOneOut = false;
    ReconstructPass(result, planes, pupil, o1, diag);
    // Saved now because the next pass overwrites diag.
    const std::string firstStart = diag.StartText;
    const double firstAstigmatism = diag.StartAstigmatismNm;
    int32_t total = diag.Evaluations;
    const TNoiseFit first = diag.ResidualNoise;
    std::string running = "fit 1 (background noise): " + NoiseFitText(first);
    // Builds options that start from the solution currently in diag, so it must be called before
    // the next pass replaces it. With an unknown focus offset the Z(2,0) start is set from the
    // fitted offset instead of its coefficient. The start astigmatism of the first fit is handed
    // on, so later passes keep the same reference.
    const auto warm = [&](const TDiffractionOptions& base)
    {
        TDiffractionOptions o = base;
        o.Start = TDiffractionInitialization::dinGiven;
        o.GivenStart = diag.Coefficients;
        if (UnknownOffset(o) && std::isfinite(diag.FocusOffsetMm))
            for (size_t m = 0; m < diag.ModeN.size() && m < o.GivenStart.size(); ++m)
                if (diag.ModeN[m] == 2 && diag.ModeM[m] == 0)
                    o.GivenStart[m] = diag.FocusOffsetMm * k;
        if (std::isfinite(firstAstigmatism))
            o.StartAstigmatismNm = firstAstigmatism;
        return o;
    };
    if (first.Valid)
    {
        // 5. One or two fits with the estimated gain.
        TNoiseFit g = first, last;
        int32_t fits = 1;
        for (int32_t i = 1; i <= 2; ++i)
        {
            const TDiffractionOptions o = warm(options);
            TMeasurementPlaneArray planes2;
            // Starts from the original planes each time. Applying the gain to planes2 again would
            // change nothing, because its gains would already count as entered.
            ApplyEstimatedGain(planes2, planes, g);
            ReconstructPass(result, planes2, pupil, o, diag);
            total += diag.Evaluations;
            ++fits;
            last = diag.ResidualNoise;
            running += Format("; fit %d (gain %s e/ADU): %s",
                              {i + 1, FormatFloat("0.000", 1 / g.SlopeADUPerElectron), NoiseFitText(last)});
            // A third fit runs only if the second found a valid and clearly different gain. On
            // leaving the loop g is still the noise the final fit was run with, and that is the
            // gain reported; the final residuals appear only in the text and the excess warning.
            if (!(last.Valid && GainChanged(g, last) && i == 1))
                break;
            g = last;
        }
        // 6.
        const double b = g.SlopeADUPerElectron;
        // diag describes the last pass alone, so the summed evaluations and the start values of
        // fit 1 are put back here.
        diag.Evaluations = total;
        diag.StartText = Format("%d fits with the estimated noise, the first from %s", {fits, firstStart});
        diag.StartAstigmatismNm = firstAstigmatism;
        diag.BackgroundNoise = background;
        diag.GainEstimated = true;
        diag.EstimatedGain = 1 / b;
        diag.EstimatedBackgroundNoiseE = std::sqrt(g.VarianceAtZeroADU2) / b;
        diag.NoiseText = Format("gain estimated from the fit residuals for %d plane(s) without an entered gain: %s +- "
                                "%s e/ADU, background noise %s e; %s; %s",
                                {without, FormatFloat("0.000", 1 / b), FormatFloat("0.000", g.SlopeSigma / (b * b)),
                                 FormatFloat("0.00", diag.EstimatedBackgroundNoiseE), running,
                                 NoiseFitText(background) + " (diagnostic only)"});
        // An excess coefficient C stands for a noise of sqrt(C) times the signal, so the 0.02
        // limit is 2 %: C = 0.0009 gives 3 % and a warning.
        if (last.Valid && last.ExcessCoefficient > 0 && std::sqrt(last.ExcessCoefficient) > 0.02)
            AppendNote(diag.Warnings, Format("residual noise grows faster than photon noise (excess %s %% of the "
                                             "signal: seeing / scintillation, flat field or model error)",
                                             {FormatFloat("0.0", 100 * std::sqrt(last.ExcessCoefficient))}));
    }
    else
    {
        // 7. Not estimable: the fit with the background model stands.
        if (options.LeaveOneOut)
        {
            // Fit 1 ran without leave-one-out. If the caller asked for it, the same model is
            // fitted once more from its own solution with the option on; otherwise fit 1 is
            // already the result.
            TDiffractionOptions o = warm(o1);
            o.LeaveOneOut = true;
            ReconstructPass(result, planes, pupil, o, diag);
            total += diag.Evaluations;
            diag.StartText = firstStart;
            diag.StartAstigmatismNm = firstAstigmatism;
        }
        diag.Evaluations = total;
        diag.BackgroundNoise = background;
        diag.EstimatedGain = diag.EstimatedBackgroundNoiseE = kNaN;
        diag.NoiseText = "gain not entered and not estimable - " + running + "; " + NoiseFitText(background) +
                         "; background noise model used";
        AppendNote(diag.Warnings, "gain could not be estimated (" + first.Reason +
                                      "): background noise only - enter the gain of the camera");
    }
    // 8.
    diag.ElapsedMs = DiffractionClockMs() - started;
}

// Triples the weights of one side of the focus at a time and measures how far the wavefront moves.
// A solution that fits both sides equally well hardly shifts. It writes only to the text, weight
// and warning fields of diag; the wavefront and coefficients of the main fit stay as they are, and
// the evaluations of the two refits are not counted.
void CheckPlaneWeights(const TMeasurementPlaneArray& planes, const TPupilModel& pupil,
                       const TDiffractionOptions& options, TDiffractionDiagnostics& diag)
{
    // 1.
    bool intra = false, extra = false;
    for (const TMeasurementPlane& p : planes)
        if (p.Enabled && p.HasPosition)
        {
            intra = intra || p.ZMm < 0;
            extra = extra || p.ZMm > 0;
        }
    if (!intra || !extra || !options.UserWeights || UnknownOffset(options))
    {
        diag.ReliabilityText = "not available (needs known positions on both sides of the focus and user weights)";
        return;
    }
    // 2.
    TDiffractionOptions o = options;
    // Both refits start from the finished solution, so the difference reflects the weights and not
    // another starting point.
    o.Start = TDiffractionInitialization::dinGiven;
    o.GivenStart = diag.Coefficients;
    o.LeaveOneOut = false;
    if (std::isfinite(diag.StartAstigmatismNm))
        o.StartAstigmatismNm = diag.StartAstigmatismNm;
    // 3.
    double change[2] = {0, 0};
    for (int32_t j = 1; j <= 2; ++j)
    {
        ReportProgress(options.Report, Format("reliability check: plane weights %d of 2 ...", {j}));
        // A fresh copy per side, so the first tripling does not carry over into the second.
        TMeasurementPlaneArray copy = planes;
        for (TMeasurementPlane& p : copy)
            if ((j == 1 && p.ZMm > 0) || (j == 2 && p.ZMm < 0))
                p.Weight *= 3;
        TWavefrontResult scratch;
        TDiffractionDiagnostics d;
        ReconstructWithGainEstimation(scratch, copy, pupil, o, d);
        double s = 0;
        for (size_t k = 0; k < diag.ModeN.size() && k < diag.Coefficients.size(); ++k)
        {
            // Focus is left out, since it is not counted as a change of the wavefront. The other
            // modes are matched by their n and m, not by position; a mode missing in the refit
            // counts as zero.
            if (diag.ModeN[k] == 2 && diag.ModeM[k] == 0)
                continue;
            double other = 0;
            for (size_t q = 0; q < d.ModeN.size() && q < d.Coefficients.size(); ++q)
                if (d.ModeN[q] == diag.ModeN[k] && d.ModeM[q] == diag.ModeM[k])
                    other = d.Coefficients[q];
            s += (other - diag.Coefficients[k]) * (other - diag.Coefficients[k]);
        }
        change[j - 1] = std::sqrt(s);
    }
    // 4.
    diag.WeightChangeNm = std::max(change[0], change[1]);
    std::string verdict;
    // Comes first because a small change proves little when one plane outweighs the rest even
    // after tripling. The words NOT CONCL are searched for below, so text and search must change
    // together.
    if (OnePlaneDominates(diag) && options.Variance != TDiffractionVarianceModel::dvmBalanced)
        verdict = "NOT CONCLUSIVE, one plane dominates the criterion";
    else if (diag.WeightChangeNm <= 5)
        verdict = "reliable";
    else if (diag.WeightChangeNm <= 10)
        verdict = "caution";
    else
        verdict = "UNRELIABLE, use DM / SOR";
    // 5.
    const double reference = std::isfinite(diag.StartAstigmatismNm) ? diag.StartAstigmatismNm : 0.0;
    const bool elongated =
        std::isfinite(diag.DiscElongation) && diag.DiscElongation > 0.01 && AstigmatismRms(diag) - reference > 5;
    // Only lowers a good verdict; caution or worse keeps its text, though the elongation still
    // leads to a warning below.
    if (elongated && verdict == "reliable")
        verdict = Format("caution, discs elongated by %s %% with fitted astigmatism %s nm (SOR start %s nm): rough "
                         "surface / caustics or blur may be fitted as astigmatism - compare with DM / SOR",
                         {FormatFloat("0.0", 100 * diag.DiscElongation), FormatFloat("0.0", AstigmatismRms(diag)),
                          FormatFloat("0.0", reference)});
    // 6.
    diag.ReliabilityText =
        Format("weights x 3 of z > 0 / z < 0 change the wavefront by %s / %s nm RMS (without Z(2,0)): %s",
               {FormatFloat("0.0", change[0]), FormatFloat("0.0", change[1]), verdict});
    if (diag.WeightChangeNm > 10)
        AppendNote(diag.Warnings, "RESULT UNRELIABLE, use DM / SOR: " + diag.ReliabilityText);
    else if (diag.WeightChangeNm > 5 || verdict.find("NOT CONCL") != std::string::npos || elongated)
        AppendNote(diag.Warnings, "reliability: " + diag.ReliabilityText);
}

namespace
{

void RunReconstruction(TWavefrontResult& result, const TMeasurementPlaneArray& planes, const TPupilModel& pupil,
                       const TDiffractionOptions& options, TDiffractionDiagnostics& diag)
{
    // 1.
    result = TWavefrontResult();
    ResetDiffractionDiagnostics(diag);
    const double started = DiffractionClockMs();
    TDiffractionOptions o = options;
    // 2. Plane positions against the discs.
    std::string note, discText, discWarning;
    // The fit would move the positions itself, so scaling them beforehand would be a second
    // correction of the same quantity. The discs are then only compared, and the note says so.
    if (o.DiscScale == TDiscScaleMode::dsmScale && (UnknownOffset(o) || o.FitPlanePositions))
    {
        o.DiscScale = TDiscScaleMode::dsmCheck;
        note = "positions from the discs not applied (unknown focus offset / position corrections fit the positions "
               "themselves) - only checked; ";
    }
    TMeasurementPlaneArray fitPlanes = planes;
    TDoubleVector measured, model, scales;
    bool discValues = false;
    if (o.DiscScale != TDiscScaleMode::dsmOff)
    {
        ReportProgress(options.Report, "checking the plane positions against the discs ...");
        try
        {
            TMeasurementPlaneArray scaled;
            CheckPlanePositions(planes, pupil, o, scaled, measured, model, scales, discText, discWarning);
            fitPlanes = std::move(scaled);
            discValues = true;
        }
        catch (const EDiffractionCancelled&)
        {
            throw;
        }
        catch (const std::exception& e)
        {
            // A failed check is not fatal: the fit goes on with the entered positions, and
            // discValues stays false, so the disc values per plane are reported as NaN.
            fitPlanes = TMeasurementPlaneArray(planes);
            measured.clear();
            model.clear();
            scales.clear();
            discText = std::string("not checked (") + e.what() + ")";
            discWarning.clear();
        }
    }
    // 3. Pupil from the discs and the first fit.
    TPupilModel current;
    TPupilTexts texts;
    MeasurePupilFromDiscs(fitPlanes, pupil, o, current, texts);
    ProfileMark("pupil measured, first fit");
    ReconstructWithGainEstimation(result, fitPlanes, current, o, diag);
    const std::string firstStart = diag.StartText;
    const double firstAstigmatism = diag.StartAstigmatismNm;
    // 4. Warm start of the later fits.
    const char* warmValue = std::getenv("RODDIER_MP_WARM");
    // The warm start between stages is off unless the environment variable is exactly 1; without
    // it each stage starts as the options say.
    const bool warm = !UnknownOffset(o) && warmValue && std::string(warmValue) == "1";
    int32_t earlier = 0;
    bool refitted = false;
    // Must run after one fit and before the next, as it takes the evaluations and coefficients
    // from diag. It changes o itself, so a warm start also applies to the stages that follow.
    const auto prepareNextPass = [&]()
    {
        earlier += diag.Evaluations;
        refitted = true;
        if (!warm)
            return;
        o.Start = TDiffractionInitialization::dinGiven;
        o.GivenStart = diag.Coefficients;
        if (std::isfinite(firstAstigmatism))
            o.StartAstigmatismNm = firstAstigmatism;
    };
    // 5. Edge defects and re-measurement.
    std::string edgeText;
    bool edgeStage = false;
    if (o.RemeasureWithFit || o.MaskEdgeDefects)
    {
        edgeStage = true;
        bool second = o.RemeasureWithFit;
        // Taken before the second fit, whose diagnostics replace this text.
        edgeText = diag.EdgeDefectText;
        if (o.MaskEdgeDefects)
        {
            if (MaskEdgeDefectPixels(fitPlanes, diag))
            {
                edgeText += " - masked";
                second = true;
                // The directions of the defects in radians, for the outline measurement: a defect
                // at x = 0, y = 1 gives pi / 2. The list replaces any angles passed in by the
                // caller.
                o.DefectAngles.clear();
                for (size_t k = 0; k < diag.DefectX.size() && k < diag.DefectY.size(); ++k)
                    o.DefectAngles.push_back(std::atan2(diag.DefectY[k], diag.DefectX[k]));
            }
        }
        else if (!edgeText.empty())
            edgeText += " (not masked)";
        // Has to be set before the pupil is measured again, because the disc models take their
        // wavefront from these coefficients.
        if (o.RemeasureWithFit)
            o.PreviousCoefficients = diag.Coefficients;
        // With masking alone and no usable defect list nothing has changed, so the second fit is
        // skipped.
        if (second)
        {
            MeasurePupilFromDiscs(fitPlanes, pupil, o, current, texts);
            ReportProgress(options.Report, "second pass with the measured pupil ...");
            prepareNextPass();
            ReconstructWithGainEstimation(result, fitPlanes, current, o, diag);
        }
    }
    // 6. Pupil amplitude from the even residual.
    std::string amplitudeText;
    if (o.AmplitudeFromResiduals && !o.FitPupilAmplitude)
    {
        amplitudeText = "not available (needs defocused discs on both sides of the focus)";
        // The largest outline harmonic, as the amplitude of its cosine and sine pair: 0.012 and
        // 0.016 give 0.020. Above 0.015 the terms with |m| > 1 are zeroed, and only the
        // rotationally symmetric ones and those with |m| = 1 are corrected.
        double dMax = 0;
        for (size_t k = 0; k + 1 < current.EdgeHarmonics.size(); k += 2)
            dMax = std::max(dMax, std::hypot(current.EdgeHarmonics[k], current.EdgeHarmonics[k + 1]));
        for (int32_t i = 1; i <= 3; ++i)
        {
            if (diag.EvenAmplitudeCoefficients.empty())
                break;
            TDoubleVector terms = diag.EvenAmplitudeCoefficients;
            if (dMax > 0.015)
                for (size_t k = 0; k < terms.size() && k < diag.EvenAmplitudeM.size(); ++k)
                    if (std::abs(diag.EvenAmplitudeM[k]) > 1)
                        terms[k] = 0;
            const double r = RmsOf(terms);
            if (i == 1)
                amplitudeText =
                    Format("even residual %s %% (log-amplitude RMS), not applied", {FormatFloat("0.00", 100 * r)});
            // Below 0.2 % log-amplitude another fit is not worthwhile; on the first pass the text
            // then says not applied.
            if (r < 0.002)
                break;
            TPupilModel copy = current;
            // The first correction brings its own mode list. Later ones are added index by index,
            // which relies on each fit returning the even terms in the same mode order.
            if (current.AmplitudeCoefficients.empty())
            {
                copy.AmplitudeN = diag.EvenAmplitudeN;
                copy.AmplitudeM = diag.EvenAmplitudeM;
                copy.AmplitudeCoefficients = terms;
            }
            else
                for (size_t k = 0; k < copy.AmplitudeCoefficients.size() && k < terms.size(); ++k)
                    copy.AmplitudeCoefficients[k] += terms[k];
            const double big = RmsOf(copy.AmplitudeCoefficients);
            // Tested on the copy, so the pupil and the fit of the previous pass remain the result.
            if (big > 0.3)
            {
                amplitudeText = Format("log-amplitude RMS %s implausible, further correction not applied",
                                       {FormatFloat("0.000", big)});
                break;
            }
            ReportProgress(options.Report, Format("pupil amplitude from the even residual, pass %d ...", {i}));
            TPupilModel rebuilt;
            RebuildPupil(rebuilt, copy, current.Samples, 1);
            current = std::move(rebuilt);
            // Intensity is the square of the amplitude, so its logarithm varies twice as much:
            // 0.05 becomes 200 * 0.05 = 10 %.
            amplitudeText = Format("log-amplitude RMS %s (intensity RMS ~%s %%), %d pass(es):",
                                   {FormatFloat("0.000", big), FormatFloat("0.0", 200 * big), i});
            for (size_t k = 0; k < current.AmplitudeCoefficients.size(); ++k)
                amplitudeText += Format(" (%d,%d)=%s", {current.AmplitudeN[k], current.AmplitudeM[k],
                                                        FormatFloat("0.000", current.AmplitudeCoefficients[k])});
            prepareNextPass();
            ReconstructWithGainEstimation(result, fitPlanes, current, o, diag);
        }
    }
    // 7. Evaluations and the start of the first fit.
    diag.Evaluations += earlier;
    if (refitted)
    {
        // Restored before the weight check, which uses the start astigmatism as its reference.
        diag.StartText = firstStart;
        diag.StartAstigmatismNm = firstAstigmatism;
        if (o.Start != options.Start)
            diag.StartText += "; further passes from the previous solution";
    }
    // 8. Reliability.
    diag.WeightChangeNm = kNaN;
    diag.ReliabilityText.clear();
    if (o.WeightCheck)
        CheckPlaneWeights(fitPlanes, current, o, diag);
    // 9. The stage texts.
    ProfileMark("reconstruction done");
    diag.AmplitudeCorrectionText = amplitudeText;
    diag.ObstructionOffsetText = texts.Offset;
    // Puts back the text of the first fit with its masking remark, since the last fit may have
    // seen the defects already masked.
    if (edgeStage && !edgeText.empty())
        diag.EdgeDefectText = edgeText;
    diag.PupilEdgeText = texts.Shape;
    diag.DiscPositionText = note + discText;
    diag.ObstructionText = texts.Obstruction;
    diag.ObstructionUsed = current.Obstruction;
    for (const std::string* w : {&texts.OffsetWarning, &texts.ShapeWarning, &discWarning, &texts.ObstructionWarning})
        AppendNote(diag.Warnings, *w);
    // 10. Disc values per plane.
    for (TPlaneDiagnostics& p : diag.Planes)
    {
        // Disc values are indexed by input plane, while diag.Planes lists the fitted ones, hence
        // the lookup through PlaneIndex. Without values the scale is 1, meaning an unchanged
        // position.
        const size_t i = size_t(p.PlaneIndex);
        if (discValues && p.PlaneIndex >= 0 && i < measured.size() && i < model.size() && i < scales.size())
        {
            p.DiscRadiusPx = measured[i];
            p.ModelDiscRadiusPx = model[i];
            p.PositionScale = scales[i];
        }
        else
        {
            p.DiscRadiusPx = p.ModelDiscRadiusPx = kNaN;
            p.PositionScale = 1;
        }
    }
    // 11.
    diag.ElapsedMs = DiffractionClockMs() - started;
}

} // namespace

void ReconstructMultiPlane(TWavefrontResult& result, const TMeasurementPlaneArray& planes, const TPupilModel& pupil,
                           const TDiffractionOptions& options, TDiffractionDiagnostics& diag)
{
    // The stages write result and diag in place, so an exception can strike when they are half
    // filled; the whole run therefore goes through ResetOnFailure.
    ResetOnFailure(result, diag, [&] { RunReconstruction(result, planes, pupil, options, diag); });
}

} // namespace roddier
