/*
 * Builds the text blocks that a pair evaluation joins into its report: input scales, SOR run and
 * astigmatism note. The functions keep no state and mostly format figures the caller has already
 * worked out, choosing between wordings where a setting or value calls for it. Each non-empty
 * block ends with CR LF, so blocks can be appended without a separator.
 */
#include "roddier/core/PairEvaluationText.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "roddier/shared/RoddierSolverTexts.h"

#include <cmath>

namespace roddier
{

std::string ScaleText(const TScaleTextInput& in)
{
    const double sI = in.IntraScale, sE = in.ExtraScale;
    std::string t = "Scales (HiResolution stage 1):\r\n";
    // The values are matched to the placeholders by position, so a changed text needs the same
    // change in the list: loaded sizes, two wording choices, solver input sizes, then the scales.
    t += platform::Format(
        "  Loaded images: INTRA %d x %d px, EXTRA %d x %d px; %s%s -> solver input INTRA %d x %d, EXTRA %d x %d px; "
        "resampling s_I %.4f, s_E %.4f\r\n",
        {in.IntraWidth, in.IntraHeight, in.ExtraWidth, in.ExtraHeight,
         in.RegisterOn ? "registered (" + RegistrationMethodName(in.Method) + ")"
                       : std::string("centred without registration"),
         in.RotateExtra ? ", EXTRA rotated 180 deg" : "", in.InputIntraWidth, in.InputIntraHeight, in.InputExtraWidth,
         in.InputExtraHeight, sI, sE});
    t += "  Input files: INTRA " + in.IntraInfo + "; EXTRA " + in.ExtraInfo + "\r\n";
    // The words "and scale" appear when either factor differs from 1 by more than 1e-12: scales 1
    // and 1.02 give "shift and scale", while rounding noise still reads as a plain shift.
    if (in.RegisterOn)
        t += platform::Format("  Registration resampling: %s, one transform (shift%s) per image%s",
                              {in.Method == TRegistrationMethod::rmGradientCorrelation
                                   ? "bilinear crop (gradient correlation)"
                                   : "bicubic about the disc centre (exact copy for an integer shift)",
                               std::abs(sI - 1) > 1e-12 || std::abs(sE - 1) > 1e-12 ? " and scale" : "", "\r\n"});
    else
        t += "  Centring without registration: bicubic about the common centre (exact copy for an integer shift)\r\n";
    if (!in.HeaderWarnings.empty())
        t += "  WARNING: " + in.HeaderWarnings + "\r\n";
    return t;
}

std::string ExponentText(double value)
{
    return ExpText(value, 3);
}

std::string SorReportText(const TSorReportInput& in)
{
    // Binning and Residual are each used twice: binning as the pixel factor and as sensor px per
    // map px, the residual as a number and as the convergence verdict. The effective pixel is
    // printed as given, not recomputed from pixel size and binning.
    return platform::Format(
        "  SOR (TIE): map %d x %d px = %.4f um per map px (camera pixel %.4f um x binning %.3f, no software "
        "scale)\r\n"
        "  Pupil on the map: diameter %.2f map px, %.0f active map px; one reconstruction sample = 1 map px = %.3f "
        "sensor px (x binning)\r\n"
        "  Zernike fit: radial order %d, %d coefficients reported; no FFT model\r\n"
        "  SOR: %d iterations (%s), omega %s (%s), relative residual of the Neumann-Poisson system %s %s, "
        "incompatible source mean %s, last relative sweep change %s\r\n",
        {in.Width, in.Height, in.EffectivePixelUm, in.PixelSizeUm, in.Binning, in.PupilDiameterPx, in.MaskSamples,
         in.Binning, in.ZernikeOrder, in.CoefficientCount, in.Iterations, in.Backend,
         platform::FormatFixed(in.Omega, 4), SorOmegaText(in.Settings), ExponentText(in.Residual),
         SorConvergenceText(in.Residual), ExponentText(in.SourceMean), ExponentText(in.SweepChange)});
}

std::string AstigmatismNoteText(double astigmatismNm, bool doublePass, double ellipticityPx)
{
    // A NaN ellipticity means there is nothing to state; the empty text lets the caller append the
    // result without a test. The astigmatism must arrive already doubled for a double pass, as the
    // flag adds words and no factor.
    if (std::isnan(ellipticityPx))
        return "";
    return platform::Format("  Astigmatism %.2f nm%s = differential edge ellipticity %.3f px between INTRA and "
                            "EXTRA (edge systematics ~%.1f px)",
                            {astigmatismNm, doublePass ? " (measured, double pass)" : "", ellipticityPx, 0.1}) +
           "\r\n";
}

} // namespace roddier
