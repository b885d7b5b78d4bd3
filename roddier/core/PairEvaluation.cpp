/*
 * Takes one INTRA/EXTRA pair from the input checks to a finished result. EvaluatePair checks the
 * disc and then runs Evaluate, which prepares mask and calibration, solves by the chosen mode,
 * appends the notes and finally removes the artificial-star term. The steps share one result
 * record and fill it as they go, so after a failure it still holds what the earlier steps wrote.
 * Refusals and exceptions end up as caption and text in that record; a stop request is passed on
 * to the caller.
 */
#include "roddier/core/PairEvaluation.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "roddier/core/ArtificialStarCorrection.h"
#include "roddier/core/RoddierCore_AdvancedText.h"
#include "roddier/core/RoddierCudaSOR.h"
#include "roddier/core/RoddierSorForward.h"
#include "roddier/shared/RoddierProfiler.h"
#include "roddier/shared/RoddierSolverTexts.h"
#include "roddier/shared/RoddierZernike.h"

#include <algorithm>

namespace roddier
{

namespace
{

// Writes the two texts and nothing else: the caller has to leave by itself, and the fields filled
// so far stay as they are.
void Refuse(TPairEvaluationResult& out, const std::string& caption, const std::string& text)
{
    out.ErrorCaption = caption;
    out.Error = text;
}

// The part of the evaluation's progress that the solve fills: after the checks, before the notes.
constexpr double kSolveStart = 0.2, kSolveEnd = 0.9;

// The SOR solve with its report lines; the forward correction when it is asked for.
void SolveBySor(const TPairEvaluationInput& in, const TByteMask& mask, const TRoddierCalibration& calibration,
                TPairEvaluationResult& out)
{
    const int32_t n = in.SorForwardIterations;
    const double r = in.DiscDiameterPx / 2;
    platform::CheckProgress(in.Report, "SOR", kSolveStart);
    std::string edgeText;
    {
        // The solve's figures and texts are taken before the hold ends: another solve may follow at once.
        const TRoddierSolverHold hold(in.Settings);
        // The last argument is false when a forward correction follows: the autocollimation
        // halving then waits until that correction has worked on the unhalved wavefront.
        out.Wavefront = SolvePair(hold, in.Intra, in.Extra, mask, calibration.MapScaleNm, in.SorIterations, 1.65,
                                  in.ZernikeOrder, in.RemoveTilt, in.RemoveDefocus, in.RemoveComa,
                                  in.RemoveAstigmatism, in.RemoveSpherical, in.Autocollimation && n < 1);
        out.Sor = SorRunRecord(hold);
        out.SorBackend = SorBackendText(out.Sor);
        edgeText = SorEdgeModeText(hold.Settings());
    }
    out.SorRan = true;
    out.SorIterations = out.Sor.IterationsDone;
    TSorReportInput sor;
    sor.Width = in.Intra.Width();
    sor.Height = in.Intra.Height();
    sor.EffectivePixelUm = calibration.PixelUm;
    sor.PixelSizeUm = in.Instrument.PixelSizeUm;
    sor.Binning = in.Instrument.Binning;
    sor.PupilDiameterPx = 2 * r;
    sor.MaskSamples = CountMask(mask);
    sor.ZernikeOrder = in.ZernikeOrder;
    // This count and the figures below are copied before the forward correction updates
    // out.Wavefront, so the report block describes the SOR run itself and the correction gets a
    // line of its own.
    sor.CoefficientCount = int32_t(out.Wavefront.Coefficients.size());
    sor.Iterations = out.Sor.IterationsDone;
    sor.Backend = out.SorBackend;
    sor.Omega = out.Sor.OmegaUsed;
    sor.Residual = out.Sor.Residual;
    sor.SourceMean = out.Sor.SourceMean;
    sor.SweepChange = out.Sor.SweepChange;
    sor.Settings = in.Settings;
    const std::string sorText = SorReportText(sor);
    std::string forwardLine;
    if (n > 0)
    {
        platform::CheckProgress(in.Report, "SOR forward correction", 0.6);
        TSORForwardDiagnostics forward;
        SorForwardCorrection(in.Intra, in.Extra, mask, in.Instrument, calibration, in.Dm, n, out.Wavefront, forward,
                             in.Settings);
        // Halving comes after the forward correction and completes the case left out by the flag
        // given to SolvePair; done in both places it would quarter the wavefront.
        if (in.Autocollimation)
            HalveWavefrontResult(out.Wavefront);
        forwardLine = platform::Format("  %s (%.1f s)", {forward.Message, forward.ElapsedMs / 1000}) + "\r\n";
    }
    out.Source = "single pair, SOR (TIE)";
    out.Backend = out.SorBackend;
    out.Report = ScaleText(in.Scale) + sorText + "  SOR disc edge: " + edgeText + "\r\n" + forwardLine;
}

// The diffraction-model solve with its report lines.
void SolveByDm(const TPairEvaluationInput& in, const TByteMask& mask, const TRoddierCalibration& calibration,
               TPairEvaluationResult& out)
{
    platform::CheckProgress(in.Report, "DM", kSolveStart);
    // Set before the solve, so a fit that raises leaves DmStarted true and DmDone false. The
    // diagnostics are emptied at the same point and cannot carry figures from elsewhere.
    out.DmStarted = true;
    out.Dm = TAdvancedDiagnostics{};
    // The edge mode the seed of the fit is solved with.
    const std::string edgeText = SorEdgeModeText(in.Settings);
    // A copy, because the input is const and the report in the options is replaced below. The
    // wrapper maps the fit's 0.5 to 0.2 + 0.7 * 0.5 = 0.55, clamps fractions outside 0 to 1, and
    // hands the outer report's answer back to the fit.
    TAdvancedOptions options = in.Dm;
    // The fit counts its own way from 0 to 1; the bar goes on from where the evaluation is.
    if (in.Report)
        options.Report = [report = in.Report](const std::string& stage, double fraction)
        { return report(stage, kSolveStart + (kSolveEnd - kSolveStart) * std::clamp(fraction, 0.0, 1.0)); };
    // An empty SolveKernel raises std::bad_function_call here, which EvaluatePair turns into a
    // "Reconstruction error".
    in.SolveKernel(in.Intra, in.Extra, mask, calibration, options, in.Settings, out.Wavefront, out.Dm);
    out.DmDone = true;
    out.Backend = out.Dm.BackendText;
    if (out.Dm.ContextReused)
        out.Backend += ", CUDA context reused";
    if (!out.Dm.ProfileText.empty())
        out.Backend += ", DM grid " + out.Dm.ProfileText;
    out.Source = "single pair, DM (diffraction model)";
    std::string diagnostics;
    AdvancedDiagnosticsText(diagnostics, out.Dm, "  ");
    out.Report = ScaleText(in.Scale) + diagnostics + "  SOR disc edge (DM start): " + edgeText + "\r\n";
}

// The notes after the solve: astigmatism, caustics, measurement advice.
void AddNotes(const TPairEvaluationInput& in, TPairEvaluationResult& out)
{
    // The ellipticity belongs to the double-pass wavefront that shaped the recorded discs, so in
    // autocollimation the single-pass figure is doubled first: 40 nm in the coefficients enters
    // the note as 80 nm.
    const double astigmatism = AstigmatismMagnitude(out.Wavefront.Coefficients) * (in.Autocollimation ? 2.0 : 1.0);
    const double ellipticity = AstigmatismEllipticityPx(astigmatism, out.Calibration.FRatio, out.Calibration.PixelUm);
    out.Report += AstigmatismNoteText(astigmatism, in.Autocollimation, ellipticity);
    // The optional is dereferenced without a test. That relies on Prepare, which sets it before it
    // can return true; a new path to this function has to set it as well.
    if (!out.CausticsWarning->empty())
        out.Report += "  WARNING: " + *out.CausticsWarning + "\r\n";
    std::string advice;
    AddReliabilityNotes(advice, 1, "    ", ellipticity, in.DiscDiameterPx);
    if (!advice.empty())
        out.Report += "  Measurement advice:\r\n" + advice;
}

// FiniteDistanceText stays unset when the correction is off, and also when it was tried but
// removed nothing. A NaN distance fails the comparison with 0 and gets the "no valid distance"
// text.
void CorrectArtificialStar(const TPairEvaluationInput& in, TPairEvaluationResult& out)
{
    if (!in.CompensateStar)
        return;
    if (in.Autocollimation)
        out.FiniteDistanceText = "Artificial-star correction: not applied in autocollimation mode.";
    else if (in.StarDistanceM > 0)
    {
        const double w040 =
            ApplyArtificialStarCorrection(out.Wavefront, in.Instrument, in.StarDistanceM, in.DiscDiameterPx / 2);
        if (w040 != 0)
            out.FiniteDistanceText =
                platform::Format("Artificial-star correction: W040 = %.1f nm (rho^4 term at pupil edge) for %.2f m "
                                 "removed; Zernike fit recomputed.",
                                 {w040, in.StarDistanceM});
    }
    else
        out.FiniteDistanceText = "Artificial-star correction: enabled, but no valid distance entered - not applied.";
}

// The mask, the caustics and the calibration; false after a refusal.
bool Prepare(const TPairEvaluationInput& in, TByteMask& mask, TPairEvaluationResult& out)
{
    const double r = in.DiscDiameterPx / 2, o = in.Obstruction;
    const int32_t w = in.Intra.Width(), h = in.Intra.Height();
    // Keeps one pixel between the disc and the nearer border: a 200 x 180 image admits a radius up
    // to 89, so a diameter of 178 px.
    if (r > std::min(w, h) / 2.0 - 1)
    {
        Refuse(out, "Mask",
               "The specified disc does not fit inside the analyzed image. Please check disc size in "
               "(Tools/Disc measurement).");
        return false;
    }
    MakeAnnularMask(mask, w, h, (w - 1) / 2.0, (h - 1) / 2.0, r, r * o);
    out.CausticsWarning = CausticsWarningText(DiscCausticRatio(in.Intra, (w - 1) / 2.0, (h - 1) / 2.0, r, o),
                                              DiscCausticRatio(in.Extra, (w - 1) / 2.0, (h - 1) / 2.0, r, o));
    std::string message;
    // The mask has to exist by now, since its sample count is one of the calibration's inputs.
    if (!BuildRoddierCalibration(in.Instrument, in.DefocusSign, out.Calibration, message, r, CountMask(mask), o))
    {
        Refuse(out, "Calibration", message);
        return false;
    }
    // The flag is cleared after the build because the build fills the calibration record.
    if (in.DefocusDerived)
        out.Calibration.DefocusSpecified = false;
    return true;
}

// From the checks to the stored result; raises what a step raised.
void Evaluate(const TPairEvaluationInput& in, TPairEvaluationResult& out)
{
    ProfileBegin(TProfilePhase::ppPreparation);
    TByteMask mask;
    const bool prepared = Prepare(in, mask, out);
    // The phase is closed before the refusal is looked at, so a refused pair ends it too.
    ProfileEnd(TProfilePhase::ppPreparation);
    if (!prepared)
        return;
    // Raised after Prepare, so a disc or calibration refusal with its own caption takes precedence
    // over bad solver options.
    if (!in.OptionsError.empty())
        throw platform::Exception(in.OptionsError);
    const TRoddierCalibration calibration = out.Calibration;
    if (in.ModeIndex == 0)
        SolveBySor(in, mask, calibration, out);
    else if (in.ModeIndex == 1)
        SolveByDm(in, mask, calibration, out);
    else
        throw platform::Exception("Unknown wavefront reconstruction mode.");
    // The result is complete: from here on it replaces the previous one.
    out.Stored = true;
    // The notes read the coefficients as the solve left them, before the star correction refits
    // them. If this step or a later one raises, Stored is already true while Done stays false.
    AddNotes(in, out);
    platform::CheckProgress(in.Report, "artificial-star correction", kSolveEnd);
    CorrectArtificialStar(in, out);
    out.Done = true;
}

} // namespace

bool CheckPairDisc(double discDiameterPx, double obstruction, TPairEvaluationResult& out)
{
    // Written as a negation so that NaN is refused as well; the obstruction test below does the
    // same. A diameter of exactly 4 and an obstruction of exactly 0.95 are both refused.
    if (!(discDiameterPx > 4))
    {
        Refuse(out, "Disc diameter", "Enter the actual outer diameter of the defocused disc in pixels.");
        return false;
    }
    if (!(obstruction >= 0) || obstruction >= 0.95)
    {
        Refuse(out, "Obstruction", "Obstruction must be from 0 to less than 95%.");
        return false;
    }
    return true;
}

std::string PairMemoryError(int64_t width, int64_t height, int64_t machineBytes)
{
    // In doubles: a lying header's sides would overflow the product of integers.
    const double needed = double(width) * double(height) * double(kPairBytesPerPixel);
    // Two pictures of 4000 x 4000 need 16e6 * 224 = 3.584e9 bytes, shown as 3.3 GB because the
    // text divides by 2^30. On a machine of 2 GB this line is passed and the message is built.
    if (machineBytes <= 0 || needed <= double(machineBytes))
        return {};
    const auto gb = [](double bytes) { return platform::FormatFloat("0.0", bytes / 1073741824.0); };
    return platform::Format("the picture has %d x %d pixels: a pair of them needs about %s GB, more than the %s GB "
                            "of this machine",
                            {width, height, gb(needed), gb(double(machineBytes))});
}

TPairEvaluationResult EvaluatePair(const TPairEvaluationInput& in)
{
    TPairEvaluationResult out;
    platform::CheckProgress(in.Report, "checks", 0);
    // This check and the first progress call stand outside the try block; a bad disc returns with
    // its own caption before any image work.
    if (!CheckPairDisc(in.DiscDiameterPx, in.Obstruction, out))
        return out;
    try
    {
        Evaluate(in, out);
    }
    catch (const platform::EStopped&)
    {
        // This handler has to stand before the general one, which could otherwise report a stop as
        // a failed reconstruction.
        throw;
    }
    catch (const std::exception& e)
    {
        Refuse(out, "Reconstruction error", e.what());
    }
    return out;
}

} // namespace roddier
