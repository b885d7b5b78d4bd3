/*
 * Turns image samples and calculation records into grey pictures, short file notes, pair-check
 * messages and report texts. No state is kept between calls, so every result depends on the
 * arguments alone. For display, GreyPicture asks DisplayRange once for the black and white points
 * and then maps every sample through GreyLevel, which relies on the two points being different.
 * The text functions are independent of each other, except that callers are expected to ask
 * DmKeptSorStart before they show DmKeptSorText.
 */
#include "roddier/app/MainCalcRules.h"

#include "framework/image/shared/OrvoMedian.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "roddier/shared/RoddierSolverTexts.h"

#include <algorithm>
#include <cmath>

namespace roddier
{

namespace
{

// Maps a fraction to a rank in n sorted samples: for n = 401, 0.0025 gives 1 and 0.9975 gives 399.
// n must be at least 1, because n - 1 is unsigned and would wrap at 0; DisplayRange returns before
// that case.
int32_t SampleIndex(double fraction, size_t n)
{
    const int64_t i = platform::Round(fraction * double(n - 1));
    return int32_t(std::clamp<int64_t>(i, 0, int64_t(n) - 1));
}

} // namespace

void DisplayRange(const TDoubleImage& image, double& lo, double& hi)
{
    // Works on a copy of the finite samples: the selection gets writable pointers, and a NaN has
    // no place in a sorted order.
    std::vector<double> v;
    v.reserve(image.Size());
    for (double x : image.Values())
        if (std::isfinite(x))
            v.push_back(x);
    // An image without finite samples still needs two different limits, since GreyLevel divides by
    // hi - lo.
    if (v.empty())
    {
        lo = 0;
        hi = 1;
        return;
    }
    const int32_t iLo = SampleIndex(0.0025, v.size()), iHi = SampleIndex(0.9975, v.size());
    std::vector<double> scratch;
    hi = framework::SelectRank(v.data(), v.data() + v.size(), size_t(iHi), scratch);
    lo = framework::SelectRank(v.data(), v.data() + v.size(), size_t(iLo), scratch);
    // The two ranks can meet although the image is not flat. With 999 samples of 0 and one of 5,
    // ranks 2 and 997 both hold 0; the minimum and maximum then give the range 0 to 5, so the
    // single bright pixel stays visible.
    if (std::abs(hi - lo) <= 1e-30)
    {
        const auto [mn, mx] = std::minmax_element(v.begin(), v.end());
        lo = *mn;
        hi = *mx;
        // A constant image ends here: with all samples at 7 the range is 7 to 8 and every one of
        // them maps to 0.
        if (std::abs(hi - lo) <= 1e-30)
            hi = lo + 1;
    }
}

// Values outside the range saturate at 0 or 255. For lo = 100 and hi = 300, the value 200 gives
// 0.5 and 127.5, which rounds to 128. hi must differ from lo.
uint8_t GreyLevel(double value, double lo, double hi)
{
    // NaN compares false with both bounds, so it would pass through the clamp into the integer
    // rounding.
    if (std::isnan(value))
        return 0;
    const double t = std::clamp((value - lo) / (hi - lo), 0.0, 1.0);
    return uint8_t(platform::Round(255 * t));
}

std::vector<uint8_t> GreyPicture(const TDoubleImage& image)
{
    double lo = 0, hi = 1;
    DisplayRange(image, lo, hi);
    std::vector<uint8_t> grey(image.Size());
    const double* v = image.Data();
    // Byte i belongs to sample i, so the layout is kept. Samples left out of the range still get a
    // byte: NaN and minus infinity 0, plus infinity 255.
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = GreyLevel(v[i], lo, hi);
    return grey;
}

// With autoText "2.5", an edit holding " 2.5 " becomes "0", while "2.50" counts as the user's own
// entry and stays. The comparison is of text, not of numbers.
std::string ClearAutoFilledText(const std::string& editText, const std::string& autoText)
{
    // An empty autoText means nothing was filled in; without this test an edit the user left blank
    // would turn into "0".
    if (!autoText.empty() && autoText == platform::Trim(editText))
        return "0";
    return editText;
}

std::string FitsLoadInfo(int32_t bitpix, int32_t width, int32_t height, int32_t planes)
{
    std::string info = platform::Format("FITS BITPIX %d, %d x %d px", {bitpix, width, height});
    if (planes > 1)
        info += platform::Format(", %d planes (first used)", {planes});
    return info;
}

std::string PictureLoadInfo(const std::string& fileName)
{
    return platform::ExtractFileExt(fileName) + " via 24-bit RGB (8 bits per channel)";
}

std::string PictureDescription(const std::string& fileName, int32_t width, int32_t height)
{
    // The escapes are the UTF-8 bytes of the dash. The blank after them also ends the last escape;
    // a hex digit placed there would be read as part of it.
    return platform::Format("%s: %d \xE2\x80\x94 %d px", {platform::ExtractFileExt(fileName), width, height});
}

// The search is case-sensitive and takes everything after the first match: "16 bit; calibrated:
// dark" gives ", calibrated: dark".
std::string CalibrationNote(const std::string& info)
{
    const size_t at = info.find("calibrated:");
    return at == std::string::npos ? std::string() : ", " + info.substr(at);
}

std::string JoinHeaderWarnings(const std::string& intraWarnings, const std::string& extraWarnings)
{
    std::string text;
    if (!intraWarnings.empty())
        text = "INTRA: " + intraWarnings;
    if (!extraWarnings.empty())
    {
        if (!text.empty())
            text += "; ";
        text += "EXTRA: " + extraWarnings;
    }
    return text;
}

// The checks run from the most basic problem to the most specific, and the first hit is returned.
// An image counts as loaded only when both its width and height are positive.
std::string PairProblemText(const TPairCheckInput& in)
{
    const bool intra = in.IntraWidth > 0 && in.IntraHeight > 0;
    const bool extra = in.ExtraWidth > 0 && in.ExtraHeight > 0;
    if (!intra && !extra)
        return "No INTRA/EXTRA image pair is loaded. Load the intra-focal image first, then the extra-focal image.";
    if (!intra)
        return "The INTRA (intra-focal) image is missing. Load it first, then load the EXTRA image again.";
    if (!extra)
        return "The EXTRA (extra-focal) image is missing. Load the extra-focal image.";
    // This branch returns before the originals are compared, so images of different sizes pass as
    // long as their crops agree.
    if (in.RegisterOn)
    {
        // Must come before the comparison of the crops, because two absent crops of 0 x 0 would
        // count as equal.
        if (in.CropIntraWidth <= 0 || in.CropIntraHeight <= 0 || in.CropExtraWidth <= 0 || in.CropExtraHeight <= 0)
            return "Registration is enabled, but the current INTRA/EXTRA pair has not been registered (the "
                   "registration is discarded whenever an image is loaded or the 180 deg EXTRA rotation is "
                   "changed).\r\nRun Registration, or disable registration to analyse the original images directly.";
        if (in.CropIntraWidth != in.CropExtraWidth || in.CropIntraHeight != in.CropExtraHeight)
            return platform::Format("The registered crops have incompatible dimensions: INTRA %d x %d px, EXTRA %d "
                                    "x %d px. Repeat the registration.",
                                    {in.CropIntraWidth, in.CropIntraHeight, in.CropExtraWidth, in.CropExtraHeight});
        // Written as a negated comparison so that a NaN correlation is refused too. The other
        // registration methods are not judged by this value.
        if (in.Method == TRegistrationMethod::rmGradientCorrelation && !(in.Correlation > 0))
            return platform::Format("The registration did not produce a valid correlation (%.3f). Check the images "
                                    "and repeat the registration.",
                                    {in.Correlation});
        return "";
    }
    if (in.IntraWidth != in.ExtraWidth || in.IntraHeight != in.ExtraHeight)
        return platform::Format("Registration is disabled, therefore the original INTRA and EXTRA images are analysed "
                                "directly and must have identical dimensions.\r\nINTRA: %d x %d px, EXTRA: %d x %d "
                                "px.\r\nEnable registration (it crops both images to a common size) or use images "
                                "of equal size.",
                                {in.IntraWidth, in.IntraHeight, in.ExtraWidth, in.ExtraHeight});
    return "";
}

std::string CalculationStatusText(bool registerOn, double filteredRms, double modalRms, double sorResidual,
                                  const std::string& smallDefocusWarning, const std::string& causticsWarning,
                                  const std::string& solveNote)
{
    // Both wordings take the same two numbers in the same order, so a placeholder changed in one
    // must be changed in the other.
    std::string s = platform::Format(
        registerOn ? "Calculation completed from registered images. Filtered RMS %.3f nm; modal RMS of all fitted "
                     "modes %.3f nm."
                   : "Calculation completed without registration. Filtered RMS %.3f nm; modal RMS of all fitted "
                     "modes %.3f nm.",
        {filteredRms, modalRms});
    if (!solveNote.empty())
        s += " " + solveNote;
    // A residual of exactly 0.001 gives no warning, and neither does a NaN or infinite one.
    if (std::isfinite(sorResidual) && sorResidual > 0.001)
        s += " WARNING: SOR " + SorConvergenceText(sorResidual);
    if (!smallDefocusWarning.empty())
        s += " WARNING: " + smallDefocusWarning;
    if (!causticsWarning.empty())
        s += " WARNING: " + causticsWarning;
    return s;
}

bool DmKeptSorStart(const TAdvancedDiagnostics& d, TAdvancedPairKernel kernel)
{
    return kernel == TAdvancedPairKernel::apkDM && !d.Improved;
}

// Each part falls back to a fixed sentence when the fit left its text empty. The closing full stop
// is added here, so KeptText is expected without one.
std::string DmKeptSorText(const TAdvancedDiagnostics& d)
{
    const std::string summary =
        d.StatusText.empty() ? std::string("No improvement: SOR result retained.") : d.StatusText;
    const std::string reason =
        d.KeptText.empty() ? std::string("the diffraction model did not lower the joint objective of both images")
                           : d.KeptText;
    return summary + " Reason: " + reason + ".";
}

std::string TimingLogHeading(const std::string& localTime, int32_t threads, bool threadLibrary, double tolerance)
{
    return "OrvoRoddier timing log, started " + localTime + "\r\n" +
           platform::Format("FFTW threads %d (thread library %s), SOR stop tolerance %g",
                            {threads, threadLibrary ? "available" : "not available", tolerance}) +
           "\r\n\r\n";
}

std::string DmTimingText(const TAdvancedDiagnostics& d, int32_t startSorIterations)
{
    // Without evaluations the mean is shown as 0.00 instead of dividing by zero; 500 ms over 200
    // evaluations gives 2.50.
    const double perEvaluation = d.Evaluations > 0 ? d.ObjectiveMs / d.Evaluations : 0;
    return platform::Format(
               "DM: grid %d x %d (%s profile, precise grid %d), search %s, start SOR iterations %d\r\nDM: passes %d, "
               "model evaluations %d, FFT %d, improved %s\r\nDM times [ms]: start SOR %.1f, setup %.1f, modes %.1f, "
               "search %.1f (objective %.1f = %.2f per evaluation), final %.1f, total %.1f",
               {d.GridSize, d.GridSize, d.ProfileText, d.PreciseGrid, d.OptimizerText, startSorIterations, d.Passes,
                d.Evaluations, d.FftCount, d.Improved ? "yes" : "no", d.SorMs, d.SetupMs, d.BasisMs, d.SearchMs,
                d.ObjectiveMs, perEvaluation, d.FinishMs, d.TotalMs}) +
           "\r\n";
}

} // namespace roddier
