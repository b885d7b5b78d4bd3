/*
 * Improves a SOR wavefront map by simulating the two defocused images from it and solving again
 * for what is left over. SorForwardCorrection is the entry: it resets the diagnostics, runs
 * RunCorrection inside a solver hold and replaces the result only when at least one iteration was
 * accepted. RunCorrection checks the FFT grid and the disc geometry first, then repeats simulate,
 * blur, compare curvature signals, solve and try a step, keeping a step when the image difference
 * falls. The diagnostics record is filled along the way, so it also explains a run that was
 * skipped or failed. The public helpers at the end measure discs, extend maps and write profiles
 * for these steps.
 */
#include "roddier/core/RoddierSorForward.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"
#include "platform/os/Files.h"
#include "roddier/core/RoddierCore_AdvancedFit.h"
#include "roddier/core/RoddierCore_AdvancedModel.h"
#include "roddier/shared/RoddierProfiler.h"
#include "roddier/shared/RoddierSolverTexts.h"
#include "roddier/shared/RoddierSor.h"
#include "roddier/shared/RoddierZernike.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <vector>

namespace roddier
{
namespace
{

using platform::Format;

// The mean of the samples farther than w from (x0, y0); 0 when there are none.
double BackgroundOutsideWindow(const TDoubleImage& image, double x0, double y0, double w)
{
    double sum = 0;
    int64_t count = 0;
    for (int32_t y = 0; y < image.Height(); ++y)
        for (int32_t x = 0; x < image.Width(); ++x)
            if (std::hypot(x - x0, y - y0) > w)
            {
                sum += image[y][x];
                ++count;
            }
    return count > 0 ? sum / double(count) : 0.0;
}

// One simulated state of both planes after blurring, with the blur widths and the image difference
// that belong to it. They are moved as a unit so that they cannot get out of step.
struct TBlurredPair
{
    TDoubleImage Intra, Extra;
    double SigmaIntra = 0, SigmaExtra = 0;
    double Objective = 0;
};

// Everything the iterations share.
struct TForwardRun
{
    TSimContext Ctx;
    TDoubleImage ObservedIntra, ObservedExtra;
    const TByteMask* Mask = nullptr;
    double LargestBlur = 0;
    double FixedBlur = -1;

    // Plane 0 is INTRA and plane 1 is EXTRA. The sum of squares is taken before any blur, and the
    // sharp images are handed back for the blur fit.
    double SharpObjective(const TDoubleImage& extended, TDoubleImage& sharpIntra, TDoubleImage& sharpExtra)
    {
        SimulatePlaneImage(Ctx, 0, extended, sharpIntra);
        SimulatePlaneImage(Ctx, 1, extended, sharpExtra);
        return SumSquaredDifference(sharpIntra, ObservedIntra) + SumSquaredDifference(sharpExtra, ObservedExtra);
    }
    // Each plane gets its own blur width, and the objective is computed from the blurred images.
    // One call costs two simulations and two blur fits, which makes it the main work of each trial
    // step. The objective before blurring is returned only on request.
    TBlurredPair Blurred(const TDoubleImage& extended, double* sharp = nullptr)
    {
        TDoubleImage sharpIntra, sharpExtra;
        const double s = SharpObjective(extended, sharpIntra, sharpExtra);
        if (sharp)
            *sharp = s;
        TBlurredPair b;
        FitBlurSigma(sharpIntra, ObservedIntra, b.Intra, b.SigmaIntra, LargestBlur, FixedBlur);
        FitBlurSigma(sharpExtra, ObservedExtra, b.Extra, b.SigmaExtra, LargestBlur, FixedBlur);
        b.Objective = SumSquaredDifference(b.Intra, ObservedIntra) + SumSquaredDifference(b.Extra, ObservedExtra);
        return b;
    }
};

// Changes `map` itself by removing its pupil mean, so callers pass a copy they own. `out` then
// holds that map with values filled in up to two pixels beyond the mask.
void Extended(TDoubleImage& out, TDoubleImage& map, const TIntArray& px, const TIntArray& py, const TByteMask& mask)
{
    RemoveMeanOnPupil(map, px, py);
    ExtendMapOutsideMask(out, map, mask, 2);
}

// Radius of the geometric light cone at the given defocus, in pixels. At 20 mm defocus, f/10 and 5
// um pixels, 20 / (2 * 10) = 1 mm, and 1 / 0.005 gives 200 px. A scale of zero or less counts as
// 1.
double PlaneDiscPx(double defocusMm, double fRatio, double pixelUm, double scale)
{
    const double s = scale > 0 ? scale : 1.0;
    return defocusMm / (2 * fRatio) / (pixelUm * s / 1000);
}

// Invalid input throws, while a run that is merely unsuitable sets d.Message and returns. In both
// cases `corrected` stays unfilled and d.AcceptedIterations stays 0.
void RunCorrection(const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask,
                   const TRoddierInstrument& instrument, const TRoddierCalibration& calibration,
                   const TAdvancedOptions& options, int32_t iterations, const TWavefrontResult& result,
                   TSORForwardDiagnostics& d, TDoubleImage& corrected, const TRoddierSolverHold& hold)
{
    ValidateAdvancedInput(intra, extra, mask, instrument, calibration, options);
    const int32_t width = intra.Width(), height = intra.Height();
    if (result.Wavefront.Width() != width || result.Wavefront.Height() != height)
        throw platform::Exception("SOR map size does not match the images.");
    // Zero counts as positive, so the sign is never 0.
    const int32_t sign = options.DefocusSign < 0 ? -1 : 1;

    std::string message, profileText;
    int32_t n = 0, precise = 0;
    double step = 0;
    bool fastFallback = false;
    ChooseFFTGrid(message, width, height, instrument, calibration, options, n, precise, step, profileText,
                  fastFallback);
    if (!message.empty())
        throw platform::Exception(message);
    d.ForwardGrid = n;
    // A grid equal to the precise one goes on; a coarser one ends the run, because the solver
    // would take simulation errors for wavefront errors.
    if (fastFallback || n < precise)
    {
        d.Message = Format("SOR forward correction skipped: FFT grid %d below the precise grid %d (aliasing would be "
                           "fitted into the map)",
                           {n, precise});
        return;
    }

    TForwardRun run;
    run.Mask = &mask;
    InitSimContext(run.Ctx, width, height, mask, calibration, instrument, n, sign, step, options, true,
                   hold.Settings());
    // The normalised copies serve the objectives and blur fits only; the curvature signal and the
    // geometry check below use the images as passed in.
    NormaliseObservedImage(run.ObservedIntra, intra, mask);
    NormaliseObservedImage(run.ObservedExtra, extra, mask);
    TIntArray px, py;
    MaskSampleCoordinates(hold, mask, px, py);
    TDoubleImage observedSignal;
    // Computed once, since the observation does not change; the loop recomputes only the model's
    // signal.
    ComputeCurvatureSignal(hold, intra, extra, mask, observedSignal);

    // The clone matters because Extended subtracts the mean in place, and the caller's result must
    // stay as it is until a step has been accepted.
    TDoubleImage current = result.Wavefront.Clone(), extended;
    Extended(extended, current, px, py, mask);

    const double r = calibration.DiscRadiusPx;
    // The blur limit grows with the disc but never drops below 3 px: a radius of 100 px allows 15
    // px, a radius of 10 px still allows 3.
    run.LargestBlur = std::max(3.0, 0.15 * r);
    run.FixedBlur = hold.Settings().SorForwardBlur;
    TBlurredPair blurred = run.Blurred(extended, &d.SharpStartObjective);
    // The final widths start out equal to the first ones, so they remain meaningful when no
    // iteration is accepted.
    d.StartBlurIntraPx = d.FinalBlurIntraPx = blurred.SigmaIntra;
    d.StartBlurExtraPx = d.FinalBlurExtraPx = blurred.SigmaExtra;
    double j = blurred.Objective;
    d.BlurredStartObjective = d.BlurredFinalObjective = j;

    // Samples beyond this radius serve as background. The margin is at least 10 px: a disc of 40
    // px gets a window of 50, one of 100 px a window of 115.
    const double w = r + std::max(10.0, 0.15 * r);
    // Pixel centres lie on whole numbers, so an image 256 wide has its centre at 127.5.
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
    // Two percent of the radius, but at least 0.75 px, which applies below a radius of 37.5 px.
    const double tolerance = std::max(0.75, 0.02 * r);

    // Optional output, written only when the variable holds a file name. The second file uses a
    // flat wavefront, which shows the model's disc size without any influence of the map. A failed
    // write throws and so ends the correction.
    if (const char* profile = std::getenv("RODDIER_SOR_FORWARD_PROFILE"); profile && *profile)
    {
        WriteRadialProfileCsv(profile, intra, extra, blurred.Intra, blurred.Extra, w);
        TDoubleImage zero, zeroIntra, zeroExtra;
        zero.Assign(height, width, 0.0);
        SimulatePlaneImage(run.Ctx, 0, zero, zeroIntra);
        SimulatePlaneImage(run.Ctx, 1, zero, zeroExtra);
        double x = 0, y = 0, rI = 0, rE = 0;
        DiscMoments(zeroIntra, x, y, rI, cx, cy, w);
        DiscMoments(zeroExtra, x, y, rE, cx, cy, w);
        AppendForwardLog(d, Format("W = 0 model radius INTRA %.2f, EXTRA %.2f px; disc radius %.2f px, grid %d, pupil "
                                   "step %.5f mm, %d pupil points",
                                   {rI, rE, r, n, step, run.Ctx.SampleCount}));
        WriteRadialProfileCsv(std::string(profile) + ".zero.csv", intra, extra, zeroIntra, zeroExtra, w);
    }

    // Geometry check.
    const double f = instrument.FocalLengthMm / instrument.ApertureMm;
    d.ModelDiscIntraPx = PlaneDiscPx(ResolvePlaneDefocus(options.IntraDefocusMm, calibration.DefocusMm), f,
                                     calibration.PixelUm, options.IntraScale);
    d.ModelDiscExtraPx = PlaneDiscPx(ResolvePlaneDefocus(options.ExtraDefocusMm, calibration.DefocusMm), f,
                                     calibration.PixelUm, options.ExtraScale);
    double oxI, oyI, orI, mxI, myI, mrI, oxE, oyE, orE, mxE, myE, mrE;
    // Observed and modelled images are measured in the same window, so the differences of their
    // centres can be compared directly.
    DiscMoments(intra, oxI, oyI, orI, cx, cy, w);
    DiscMoments(blurred.Intra, mxI, myI, mrI, cx, cy, w);
    DiscMoments(extra, oxE, oyE, orE, cx, cy, w);
    DiscMoments(blurred.Extra, mxE, myE, mrE, cx, cy, w);
    const double dIx = oxI - mxI, dIy = oyI - myI, dEx = oxE - mxE, dEy = oyE - myE;
    d.CentreOffsetIntraPx = std::hypot(dIx, dIy);
    d.CentreOffsetExtraPx = std::hypot(dEx, dEy);
    // The offsets are averaged as vectors, so opposite shifts cancel: +3 px in INTRA and -3 px in
    // EXTRA give a mean of 0, although each plane reports 3. Only this mean is tested against the
    // tolerance.
    d.MeanCentreOffsetPx = std::hypot((dIx + dEx) / 2, (dIy + dEy) / 2);
    // The edge radii go into the report and do not decide the check, yet measuring them throws
    // when an image has no clear plateau or edge.
    d.EdgeIntraPx = HalfPlateauEdgeRadius(intra, cx, cy, r, w);
    d.EdgeIntraModelPx = HalfPlateauEdgeRadius(blurred.Intra, cx, cy, r, w);
    d.EdgeExtraPx = HalfPlateauEdgeRadius(extra, cx, cy, r, w);
    d.EdgeExtraModelPx = HalfPlateauEdgeRadius(blurred.Extra, cx, cy, r, w);
    d.GeometryText =
        Format("model disc from defocus INTRA %.2f / EXTRA %.2f px, mask %.2f px; half-plateau edge "
               "INTRA %.2f / model %.2f px, EXTRA %.2f / %.2f px; mean centre offset %.2f px (INTRA "
               "%.2f, EXTRA %.2f); tolerance %.2f px",
               {d.ModelDiscIntraPx, d.ModelDiscExtraPx, r, d.EdgeIntraPx, d.EdgeIntraModelPx, d.EdgeExtraPx,
                d.EdgeExtraModelPx, d.MeanCentreOffsetPx, d.CentreOffsetIntraPx, d.CentreOffsetExtraPx, tolerance});
    std::string reason;
    // With a radius of 100 px the tolerance is 2 px, so a model disc of 102.5 px in either plane
    // stops the run. Iterating on a wrong scale or centre would push the geometry error into the
    // map.
    if (std::abs(d.ModelDiscIntraPx - r) > tolerance || std::abs(d.ModelDiscExtraPx - r) > tolerance)
        reason = "the defocus does not match the disc diameter";
    else if (d.MeanCentreOffsetPx > tolerance)
        reason = "disc centre of the model differs from the images";
    if (!reason.empty())
    {
        d.Message = Format("SOR forward correction skipped: %s (%s)", {reason, d.GeometryText});
        return;
    }

    // Iterations.
    double q = 1;
    // When forced, every step is taken even if the objective rises.
    const bool force = hold.Settings().SorForwardForce;
    for (int32_t it = 1; it <= iterations; ++it)
    {
        TDoubleImage modelSignal, rhs, correction;
        // Uses the blurred model of the last accepted state, so each iteration solves only for the
        // remaining difference.
        ComputeCurvatureSignal(hold, blurred.Intra, blurred.Extra, mask, modelSignal);
        // Samples outside the pupil stay zero; the loop below fills only the mask's coordinates.
        rhs.Assign(height, width, 0.0);
        for (size_t k = 0; k < px.size(); ++k)
            rhs[py[k]][px[k]] = observedSignal[py[k]][px[k]] - modelSignal[py[k]][px[k]];
        RunSor(hold, rhs, mask, options.SorIterations, correction, calibration.MapScaleNm, options.SorOmega);
        bool accepted = false;
        // Up to four step sizes are tried, each half the one before. The factor q lives outside
        // the iteration loop and is never raised again: a step accepted at 0.25 makes the next
        // iteration start at 0.25.
        for (int32_t attempt = 0; attempt < 4 && !accepted; ++attempt)
        {
            TDoubleImage trial = current.Clone(), trialExtended;
            for (size_t k = 0; k < px.size(); ++k)
                trial[py[k]][px[k]] += q * correction[py[k]][px[k]];
            // Also removes the mean of `trial`, so the map kept on acceptance is free of an
            // overall offset.
            Extended(trialExtended, trial, px, py, mask);
            TBlurredPair next = run.Blurred(trialExtended);
            // Equal is not enough, and a NaN objective fails the comparison, so neither is
            // accepted unless forced.
            if (next.Objective < j || force)
            {
                // Logged before the assignments below, while j still holds the old objective.
                AppendForwardLog(d, Format("it %d omega %.3g: %s -> %s, blur %.2f / %.2f px",
                                           {it, q, ScientificText(j), ScientificText(next.Objective), next.SigmaIntra,
                                            next.SigmaExtra}));
                current = std::move(trial);
                blurred = std::move(next);
                d.FinalBlurIntraPx = blurred.SigmaIntra;
                d.FinalBlurExtraPx = blurred.SigmaExtra;
                j = blurred.Objective;
                accepted = true;
            }
            else
                q /= 2;
        }
        if (!accepted)
        {
            // q has been halved once more after the last failure, so 2 * q is the smallest factor
            // really tried: starting from 1, q ends at 0.0625 and the log shows 0.125.
            AppendForwardLog(d, Format("it %d: no decrease down to omega %.3g, stopped", {it, 2 * q}));
            break;
        }
        ++d.AcceptedIterations;
    }

    d.BlurredFinalObjective = j;
    // Filled only after an accepted step; the caller tests the same count before it reads the map.
    if (d.AcceptedIterations > 0)
        corrected = std::move(current);
    d.Message =
        Format("SOR forward correction: %d of %d iterations accepted, objective %s -> %s (sharp model at "
               "start %s), blur sigma INTRA %.2f -> %.2f, EXTRA %.2f -> %.2f px, grid %d; %s",
               {d.AcceptedIterations, iterations, ScientificText(d.BlurredStartObjective),
                ScientificText(d.BlurredFinalObjective), ScientificText(d.SharpStartObjective), d.StartBlurIntraPx,
                d.FinalBlurIntraPx, d.StartBlurExtraPx, d.FinalBlurExtraPx, n, d.GeometryText});
}

} // namespace

void SorForwardCorrection(const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask,
                          const TRoddierInstrument& instrument, const TRoddierCalibration& calibration,
                          const TAdvancedOptions& options, int32_t iterations, TWavefrontResult& result,
                          TSORForwardDiagnostics& diagnostics, const TRoddierSolverSettings& settings)
{
    TSORForwardDiagnostics& d = diagnostics;
    d = TSORForwardDiagnostics{};
    d.RequestedIterations = iterations;
    const double t0 = ProfileNowMs();
    // With nothing to do, the result stays untouched and the diagnostics hold only the requested
    // count and the time.
    if (iterations <= 0)
    {
        d.ElapsedMs = ProfileNowMs() - t0;
        return;
    }
    try
    {
        // The inner solves run inside a solver hold of their own, whose diagnostics are dropped
        // (the incoming solve's stay its caller's); the Zernike fit of the corrected map takes
        // the hold itself.
        TDoubleImage corrected;
        {
            const TRoddierSolverHold hold(settings);
            RunCorrection(intra, extra, mask, instrument, calibration, options, iterations, result, d, corrected, hold);
        }
        if (d.AcceptedIterations > 0)
        {
            result = FitResultFromMap(corrected, mask, options, result);
            // Set only after the fit has returned. If the fit throws, AcceptedIterations can be
            // above 0 while Applied is false, so Applied is the flag that tells whether the result
            // was replaced.
            d.Applied = true;
        }
    }
    catch (const std::exception& e)
    {
        // Whatever diagnostics were gathered before the exception are kept; only the flag and the
        // message are overwritten.
        d.Applied = false;
        d.Message = std::string("SOR forward correction failed: ") + e.what();
    }
    catch (...)
    {
        d.Applied = false;
        d.Message = "SOR forward correction failed: unknown error";
    }
    d.ElapsedMs = ProfileNowMs() - t0;
}

// Each pass grows the valid area by one pixel in all eight directions, giving a new pixel the mean
// of its valid neighbours: neighbours 4, 6 and 8 give 6. Pixels the passes do not reach keep the
// value they had in `map`.
void ExtendMapOutsideMask(TDoubleImage& out, const TDoubleImage& map, const TByteMask& mask, int32_t passes)
{
    out = map.Clone();
    const int32_t w = map.Width(), h = map.Height();
    std::vector<uint8_t> valid(size_t(w) * size_t(h), 0);
    // Where the mask is smaller than the map, the uncovered pixels count as outside.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            valid[size_t(y) * size_t(w) + size_t(x)] = y < mask.Height() && x < mask.Width() && mask[y][x] != 0;
    for (int32_t pass = 0; pass < passes; ++pass)
    {
        // New pixels are marked in a copy, so they do not feed their neighbours within the same
        // pass. Marking them at once would let values spread along the scan direction and make the
        // result lopsided.
        std::vector<uint8_t> next = valid;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                if (valid[size_t(y) * size_t(w) + size_t(x)])
                    continue;
                double sum = 0;
                int32_t count = 0;
                for (int32_t yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy)
                    for (int32_t xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx)
                        if (valid[size_t(yy) * size_t(w) + size_t(xx)])
                        {
                            sum += out[yy][xx];
                            ++count;
                        }
                if (count > 0)
                {
                    out[y][x] = sum / count;
                    next[size_t(y) * size_t(w) + size_t(x)] = 1;
                }
            }
        valid.swap(next);
    }
}

// Measures the flux-weighted centre and a radius from the second moment, after subtracting the
// mean level outside the window. Throws when no positive flux remains.
void DiscMoments(const TDoubleImage& image, double& centreX, double& centreY, double& radius, double windowX,
                 double windowY, double windowRadius)
{
    const double background = BackgroundOutsideWindow(image, windowX, windowY, windowRadius);
    double flux = 0, sx = 0, sy = 0;
    for (int32_t y = 0; y < image.Height(); ++y)
        for (int32_t x = 0; x < image.Width(); ++x)
            if (std::hypot(x - windowX, y - windowY) <= windowRadius)
            {
                const double v = image[y][x] - background;
                flux += v;
                sx += v * x;
                sy += v * y;
            }
    // Written as a negation so that a NaN flux is caught too.
    if (!(flux > 0))
        throw platform::Exception("No disc flux for the geometry check.");
    centreX = sx / flux;
    centreY = sy / flux;
    double s2 = 0;
    for (int32_t y = 0; y < image.Height(); ++y)
        for (int32_t x = 0; x < image.Width(); ++x)
            if (std::hypot(x - windowX, y - windowY) <= windowRadius)
                s2 += (image[y][x] - background) * ((x - centreX) * (x - centreX) + (y - centreY) * (y - centreY));
    // A uniform disc of radius R has a mean squared distance of R * R / 2, hence the factor 2: for
    // R = 100 the mean is 5000, and the root of 10000 returns 100. The lower bound keeps the root
    // real when samples below the background make the sum negative.
    radius = std::sqrt(std::max(0.0, 2 * s2 / flux));
}

// Finds where the ring-averaged brightness first drops below half the plateau, scanning outwards
// in rings a quarter pixel wide.
double HalfPlateauEdgeRadius(const TDoubleImage& image, double centreX, double centreY, double discRadius,
                             double windowRadius)
{
    const double background = BackgroundOutsideWindow(image, centreX, centreY, windowRadius);
    // A window of 115 px gives 461; the arrays have one element more, so index `bins` itself is
    // still valid.
    const int32_t bins = int32_t(std::ceil(4 * windowRadius)) + 1;
    std::vector<double> sum(size_t(bins) + 1, 0.0);
    std::vector<int64_t> count(size_t(bins) + 1, 0);
    for (int32_t y = 0; y < image.Height(); ++y)
        for (int32_t x = 0; x < image.Width(); ++x)
        {
            const double b = std::floor(4 * std::hypot(x - centreX, y - centreY));
            // Compared as a double before the conversion to an index, so distant corner pixels are
            // dropped.
            if (b <= bins)
            {
                sum[size_t(b)] += image[y][x] - background;
                ++count[size_t(b)];
            }
        }
    auto value = [&](int32_t b) { return sum[size_t(b)] / double(count[size_t(b)]); };
    double plateau = 0;
    int32_t used = 0;
    for (int32_t b = 0; b <= bins; ++b)
    {
        const double centre = (b + 0.5) / 4;
        // The plateau is taken between 60 and 90 % of the disc radius, away from the centre and
        // the edge. Each ring counts equally, however many samples it holds.
        if (count[size_t(b)] > 0 && centre >= 0.6 * discRadius && centre <= 0.9 * discRadius)
        {
            plateau += value(b);
            ++used;
        }
    }
    if (used == 0 || !(plateau / used > 0))
        throw platform::Exception("No disc plateau for the geometry check.");
    const double half = plateau / used / 2;
    bool havePrevious = false;
    double previous = 0;
    // Starts at 90 % of the radius, since 0.9 * 4 = 3.6 rings per pixel; for 100 px that is ring
    // 360. A dip further inside is therefore not mistaken for the edge.
    for (int32_t b = std::max(0, int32_t(std::floor(3.6 * discRadius)));; ++b)
    {
        if (b >= bins)
            throw platform::Exception("Disc edge not found inside the geometry window.");
        // Rings this narrow can hold no sample at all, and their mean would divide by zero.
        if (count[size_t(b)] == 0)
            continue;
        const double p = value(b);
        if (p < half)
        {
            // Interpolates between the last two rings. With half = 0.5, previous = 0.6, p = 0.4
            // and b = 400, the ring centre is 100.125 and the correction 0.1 * 0.25 / 0.2 = 0.125,
            // which gives 100 px. If the first ring read is already below half, its centre is
            // returned.
            if (havePrevious && previous > p)
                return (b + 0.5) / 4 - (half - p) * 0.25 / (previous - p);
            return (b + 0.5) / 4;
        }
        havePrevious = true;
        previous = p;
    }
}

// Averages each image over rings one pixel wide around the image centre. All four images must have
// the same size, because centre, ring count and samples per ring are taken from the observed INTRA
// image alone.
void WriteRadialProfileCsv(const std::string& fileName, const TDoubleImage& observedIntra,
                           const TDoubleImage& observedExtra, const TDoubleImage& modelIntra,
                           const TDoubleImage& modelExtra, double windowRadius)
{
    const double cx = (observedIntra.Width() - 1) / 2.0, cy = (observedIntra.Height() - 1) / 2.0;
    const int32_t rMax = int32_t(std::ceil(std::min(cx, cy)));
    // In the file's column order.
    const TDoubleImage* images[4] = {&observedIntra, &modelIntra, &observedExtra, &modelExtra};
    std::vector<int64_t> count(size_t(rMax) + 1, 0);
    std::vector<double> profile[4];
    for (int32_t k = 0; k < 4; ++k)
    {
        const TDoubleImage& img = *images[k];
        profile[k].assign(size_t(rMax) + 1, 0.0);
        const double background = BackgroundOutsideWindow(img, cx, cy, windowRadius);
        double flux = 0;
        for (int32_t y = 0; y < img.Height(); ++y)
            for (int32_t x = 0; x < img.Width(); ++x)
                if (std::hypot(x - cx, y - cy) <= windowRadius)
                    flux += img[y][x] - background;
        for (int32_t y = 0; y < img.Height(); ++y)
            for (int32_t x = 0; x < img.Width(); ++x)
            {
                const int64_t r = std::llround(std::hypot(x - cx, y - cy));
                if (r > rMax)
                    continue;
                // Counted for the first image only, since the ring populations are the same for
                // all four.
                if (k == 0)
                    ++count[size_t(r)];
                // Dividing by the flux inside the window puts observed and simulated images on a
                // common scale, so their columns can be compared directly.
                profile[k][size_t(r)] += (img[y][x] - background) / flux;
            }
    }
    std::string text = "r_px,obs_intra,model_intra,obs_extra,model_extra\n";
    for (int32_t r = 0; r <= rMax; ++r)
        if (count[size_t(r)] > 0)
        {
            const double c = double(count[size_t(r)]);
            text += std::to_string(r);
            for (int32_t k = 0; k < 4; ++k)
                text += "," + ExpText(profile[size_t(k)][size_t(r)] / c, 7);
            text += "\n";
        }
    std::string error;
    if (!platform::ReplaceFileContents(fileName, text, &error))
        throw platform::Exception(error.empty() ? "Cannot write " + fileName + "." : error);
}

void AppendForwardLog(TSORForwardDiagnostics& diagnostics, const std::string& note)
{
    if (!diagnostics.LogText.empty())
        diagnostics.LogText += "; ";
    diagnostics.LogText += note;
}

std::string ScientificText(double value)
{
    return ExpText(value, 4);
}

} // namespace roddier
