/*
 * Holds the settings, input checks and FFT grid choice of the diffraction-model fit. Environment
 * texts are parsed and clamped during static initialisation and stored in the shared solver
 * settings. For a fit, the plane defocus and inputs are validated by raising, whereas an unusable
 * grid is reported through a message. ChooseFFTGrid derives the pupil step and grid size from
 * optics and image extent, CheckFFTGrid reduces that to its message, and FillGridDiagnostics turns
 * the chosen grid into the figures of the report.
 */
#include "roddier/core/RoddierCore_Advanced.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "roddier/shared/RoddierZernike.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace roddier
{
namespace
{

// An unset variable and an empty one look the same to the caller. The view points into the
// environment itself, so it is to be used at once and not kept.
std::string_view EnvText(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

// The unit's initialisation: the environment applies before any fit.
[[maybe_unused]] const bool settingsApplied = (InitAdvancedSettings(), true);

// Grid sizes are worked out in doubles; anything beyond this bound (or not a number) is no grid.
constexpr double kGridBound = 1073741824.0; // 2^30

// The next power of two of a size worked out in doubles; 2^31 for a size that is not a number or
// beyond 2^30 (never a usable grid), 1 below 1.
int64_t NextPowerOfTwoOf(double v)
{
    // The negated comparison catches NaN too, and it bounds the doubling loop below. A size of
    // 1000 gives 1024, and 1024 stays 1024.
    if (!(v <= kGridBound))
        return int64_t(1) << 31;
    int64_t p = 1;
    while (double(p) < v)
        p <<= 1;
    return p;
}

bool PowerOfTwo(int64_t n)
{
    // A power of two has a single bit set, so n & (n - 1) clears it: 64 & 63 = 0, but 96 & 95 =
    // 64. The first test is needed because 0 would pass the second.
    return n >= 1 && (n & (n - 1)) == 0;
}

// ceil of a double as a 64-bit size, saturated for values that are not numbers or too large.
int64_t CeilSize(double v)
{
    if (!(v <= kGridBound))
        return int64_t(1) << 31;
    return int64_t(std::ceil(v));
}

int32_t GridText(int64_t n)
{
    // Narrows a size for texts and int32 outputs; the saturated 2^31 would not fit and becomes
    // 2147483647.
    return int32_t(std::min<int64_t>(n, std::numeric_limits<int32_t>::max()));
}

double PositiveOrOne(double s)
{
    // A scale of 0 or NaN means "not given" and counts as 1.
    return s > 0 ? s : 1.0;
}

} // namespace

void GpuContextCounts(int32_t& created, int32_t& reused)
{
    created = GpuContextsCreated;
    reused = GpuContextsReused;
}

void InitAdvancedSettings()
{
    ApplyAdvancedSettings(EnvText("RODDIER_DM_PIXEL_SUBSAMPLES"), EnvText("RODDIER_SOR_FORWARD"),
                          EnvText("RODDIER_SOR_FORWARD_FORCE"), EnvText("RODDIER_SOR_FORWARD_BLUR"));
}

void ApplyAdvancedSettings(std::string_view subsamples, std::string_view forward, std::string_view force,
                           std::string_view blur)
{
    int32_t value = 0;
    // Text that is no integer gives the default and numbers are clamped: "abc" becomes 2 and "12"
    // becomes 8. The forward count below works alike, with default 0 and range 0 to 20.
    const int32_t pixelSubsamples = std::clamp(platform::TryIniStrToInt(subsamples, value) ? value : 2, 1, 8);
    const int32_t forwardIterations = std::clamp(platform::TryIniStrToInt(forward, value) ? value : 0, 0, 20);
    std::string text(blur);
    // A decimal comma is accepted, so "0,5" reads as 0.5. Empty, unreadable, negative and NaN
    // input all end as -1, which keeps "no blur given" apart from a blur of 0.
    std::replace(text.begin(), text.end(), ',', '.');
    double b = 0;
    const double forwardBlur = platform::TryStrToFloat(text, b) && b >= 0 ? b : -1.0;
    // All texts are parsed beforehand, so the callback just assigns and the four values change in
    // one call. The force switch takes exactly "1"; "true" or " 1" leave it off.
    ChangeSolverSettings(
        [&](TRoddierSolverSettings& s)
        {
            s.PixelSubsamples = pixelSubsamples;
            s.SorForwardIterations = forwardIterations;
            s.SorForwardForce = force == "1";
            s.SorForwardBlur = forwardBlur;
        });
}

TAdvancedOptions DefaultAdvancedOptions()
{
    return TAdvancedOptions{};
}

void TakeMappingResampling(TAdvancedOptions& options, const TPupilMappingResult& mapping)
{
    options.IntraResampleX = mapping.IntraFractionX;
    options.IntraResampleY = mapping.IntraFractionY;
    options.ExtraResampleX = mapping.ExtraFractionX;
    options.ExtraResampleY = mapping.ExtraFractionY;
}

double ResolvePlaneDefocus(double planeDefocusMm, double calibrationDefocusMm)
{
    if (!std::isfinite(planeDefocusMm) || planeDefocusMm < 0)
        throw platform::Exception(
            "Plane defocus must be a finite non-negative magnitude; use zero for calibration fallback.");
    // Zero selects the calibration's defocus: 0 with 1.5 mm gives 1.5, and 2 with 1.5 gives 2. The
    // check that follows is therefore mainly for the calibration value, which has not been looked
    // at until here.
    const double z = planeDefocusMm == 0 ? calibrationDefocusMm : planeDefocusMm;
    if (!std::isfinite(z) || z <= 0)
        throw platform::Exception("Resolved plane defocus must be finite and greater than zero.");
    return z;
}

void ValidateAdvancedInput(const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask,
                           const TRoddierInstrument& instrument, const TRoddierCalibration& calibration,
                           const TAdvancedOptions& options)
{
    std::string error;
    // The checks run from general to specific and the first failure raises, so later ones can
    // build on earlier ones; the mode count below, for instance, is asked for an order already
    // known to be in range.
    if (!ValidateRoddierInstrument(instrument, error))
        throw platform::Exception(error);
    const int32_t w = intra.Width(), h = intra.Height();
    if (w < 16 || h < 16 || extra.Width() != w || extra.Height() != h || mask.Height() != h)
        throw platform::Exception("Invalid advanced input dimensions.");
    // All rows of one array share the width of row 0; a mask of another width is the case left.
    if (mask.Width() != w)
        throw platform::Exception("Nonrectangular image or mask.");
    const double intraMm = ResolvePlaneDefocus(options.IntraDefocusMm, calibration.DefocusMm);
    const double extraMm = ResolvePlaneDefocus(options.ExtraDefocusMm, calibration.DefocusMm);
    if (!(intraMm > 0 && extraMm > 0 && calibration.DiscRadiusPx > 2 && CountMask(mask) >= 20))
        throw platform::Exception("Resolved nonzero defocus and pupil mask required.");
    // Zero is admitted because the grid code reads it as a scale of 1.
    for (const double s : {options.IntraScale, options.ExtraScale})
        if (!std::isfinite(s) || s < 0)
            throw platform::Exception("Invalid normalized image sampling scale.");
    if (options.ZernikeOrder < 2 || options.ZernikeOrder > DmMaxZernikeOrder)
        throw platform::Exception(platform::Format("Zernike order must be 2 through %d.", {DmMaxZernikeOrder}));
    // Comparisons with NaN are false, so NaN steps fail here. MinStep needs no finiteness test of
    // its own, being bounded by an InitialStep that must be finite.
    if (!(options.MaxPasses >= 1 && options.InitialStep > 0 && options.MinStep > 0 &&
          options.InitialStep >= options.MinStep) ||
        !std::isfinite(options.InitialStep))
        throw platform::Exception("Invalid advanced optimization options.");
    const std::string memory =
        CheckZernikeMemory(ZernikeModeCount(options.ZernikeOrder), w * h, "DM optimization modes");
    if (!memory.empty())
        throw platform::Exception(memory);
}

// An empty message means the grid can be used. All outputs are reset first, and size, step and
// profile text are set before the final test, so a rejected grid can still be shown.
void ChooseFFTGrid(std::string& message, int32_t width, int32_t height, const TRoddierInstrument& instrument,
                   const TRoddierCalibration& calibration, const TAdvancedOptions& options, int32_t& n,
                   int32_t& preciseGrid, double& pupilStepMm, std::string& profileText, bool& fastFallback)
{
    message.clear();
    fastFallback = false;
    n = preciseGrid = 0;
    pupilStepMm = 0;
    profileText.clear();
    const double lambda = instrument.WavelengthNm, f = instrument.FocalLengthMm, d = instrument.ApertureMm;
    const double c = calibration.PixelUm, r = calibration.DiscRadiusPx;
    // lambda x f in um x mm: the field of the grid on the detector is this over the pupil step.
    const double lambdaF = lambda * 1e-6 * f * 1000;

    // At least 128 pupil samples are laid across the aperture: a disc radius of 50 px gives 100,
    // raised to 128, and a step of 200 / 128 = 1.5625 mm for a 200 mm aperture.
    const double across = std::max(double(CeilSize(2 * r)), 128.0);
    double step = d / across;
    const double s = PositiveOrOne(std::max(options.IntraScale, options.ExtraScale));
    const double extent = std::max(width, height) * c * s;
    const double h = extent * 0.5;
    // The field lambdaF / step must exceed 1.2 times the image extent, else the step is refined to
    // give 1.25 times. With 550 nm, f = 1000 mm and 256 px of 5 um, lambdaF is 550 and the extent
    // 1280 um; 550 / 1.5625 = 352 is too small, so the step becomes 550 / 1600 = 0.34375 mm.
    if (lambdaF / step <= 2.4 * h)
        step = lambdaF / (2.5 * h);
    const int64_t g = CeilSize(d / step) + 8;
    // The smaller scale gives the finer detector pitch and so the larger grid, whereas the extent
    // above uses the larger scale; each takes the more demanding image.
    const double pitch = c * std::min(PositiveOrOne(options.IntraScale), PositiveOrOne(options.ExtraScale));
    // The precise grid holds four times the pupil samples and four FFT steps per pitch, the fast
    // one two of each. In the example g = 582 + 8 = 590, so p covers max(2360, 1280) with 4096 and
    // q covers max(1180, 640) with 2048.
    const int64_t p = NextPowerOfTwoOf(std::max(double(4 * g), double(CeilSize(4 * lambdaF / (step * pitch)))));
    const int64_t q = NextPowerOfTwoOf(std::max(double(2 * g), double(CeilSize(2 * lambdaF / (step * pitch)))));
    int64_t grid = p;
    profileText = "precise";
    const bool automatic = options.ManualGrid == 0;
    if (automatic && options.GridProfile == TAdvancedGridProfile::agpFast)
    {
        if (g + 8 > q)
            profileText = "fast (fallback to precise)";
        else
        {
            grid = q;
            profileText = "fast";
        }
    }
    // A precise grid above the automatic limit gives way to the fast one if that fits.
    // fastFallback and the profile text record the switch, while preciseGrid still returns p.
    if (automatic && options.GridProfile == TAdvancedGridProfile::agpPrecise && grid > DmAutoGridLimit && g + 8 <= q &&
        q <= DmAutoGridLimit)
    {
        grid = q;
        profileText = platform::Format("fast (precise grid %d > %d)", {GridText(p), DmAutoGridLimit});
        fastFallback = true;
    }
    int64_t limit = DmAutoGridLimit;
    // Any nonzero manual size replaces the automatic choice and brings its own limit; it still has
    // to pass the same test for power of two, pupil size and limit.
    if (!automatic)
    {
        grid = options.ManualGrid;
        profileText = "manual";
        limit = DmManualGridLimit;
    }
    n = GridText(grid);
    preciseGrid = GridText(p);
    pupilStepMm = step;

    if (PowerOfTwo(grid) && grid >= g + 8 && grid <= limit)
    {
        if (lambdaF / step <= extent * 1.1)
            message = "Detector field aliases on FFT grid.";
        return;
    }
    if (automatic)
    {
        const std::string suffix = options.GridProfile == TAdvancedGridProfile::agpPrecise && p > DmAutoGridLimit
                                       ? " (also with the fast profile)"
                                       : "";
        const int64_t smaller = std::min(grid, q);
        // The manual size is suggested only when it would pass: the grid failed for being over the
        // automatic limit, the pupil fits into q, and the smaller candidate is within the manual
        // limit.
        const std::string hint = grid > limit && g + 8 <= q && smaller <= DmManualGridLimit
                                     ? platform::Format(" or set the manual grid %d", {GridText(smaller)})
                                     : "";
        message = platform::Format("FFT grid %d too small or >%d%s; crop images, reduce binning, adjust geometry%s.",
                                   {GridText(grid), int32_t(limit), suffix, hint});
    }
    else
        message = platform::Format(
            "FFT grid %d: must be a power of two from %d to %d; crop images, reduce binning or adjust geometry.",
            {options.ManualGrid, GridText(NextPowerOfTwoOf(double(g + 8))), DmManualGridLimit});
}

std::string CheckFFTGrid(int32_t width, int32_t height, const TRoddierInstrument& instrument,
                         const TRoddierCalibration& calibration, const TAdvancedOptions& options)
{
    std::string message, profile;
    int32_t n = 0, precise = 0;
    double step = 0;
    bool fallback = false;
    // Runs the same choice as a real fit, so a check made beforehand cannot disagree with it for
    // equal inputs; the other outputs are dropped.
    ChooseFFTGrid(message, width, height, instrument, calibration, options, n, precise, step, profile, fallback);
    return message;
}

void FillGridDiagnostics(TAdvancedDiagnostics& d, int32_t width, int32_t height, int32_t maskPixels,
                         int32_t modelSamples, int32_t n, const TRoddierInstrument& instrument,
                         const TRoddierCalibration& calibration, double pupilStepMm, const TAdvancedOptions& options)
{
    const double r = calibration.DiscRadiusPx, aperture = instrument.ApertureMm;
    d.GeometryValid = true;
    d.MapWidth = width;
    d.MapHeight = height;
    d.CameraPixelUm = instrument.PixelSizeUm;
    d.Binning = instrument.Binning;
    d.EffectivePixelUm = calibration.PixelUm;
    d.IntraScale = PositiveOrOne(options.IntraScale);
    d.ExtraScale = PositiveOrOne(options.ExtraScale);
    d.DiscRadiusPx = r;
    d.ActiveMapPixels = maskPixels;
    d.ApertureMm = aperture;
    d.PupilStepMm = pupilStepMm;
    d.SamplesAcross = pupilStepMm > 0 ? aperture / pupilStepMm : 0;
    d.ActiveSamples = modelSamples;
    // Pupil step over the pupil length of one map pixel: 200 mm over a 100 px disc is 2 mm per px,
    // so a 0.34375 mm step covers about 0.17 px.
    d.MapPxPerSample = aperture > 0 && r > 0 ? pupilStepMm / (aperture / (2 * r)) : 0;
    // The FFT's detector step is lambda f / (n * step): 0.55 mm2 / (4096 * 0.34375 mm) gives about
    // 0.39 um, and a 5 um map pixel then spans 12.8 FFT steps. It is 0 without a grid, and the two
    // ratios below are then left untouched to avoid dividing by it.
    d.DetectorStepUm = n > 0 && pupilStepMm > 0
                           ? instrument.WavelengthNm * 1e-6 * instrument.FocalLengthMm / (n * pupilStepMm) * 1000
                           : 0;
    if (d.DetectorStepUm > 0)
    {
        d.IntraFftPerMapPx = calibration.PixelUm * d.IntraScale / d.DetectorStepUm;
        d.ExtraFftPerMapPx = calibration.PixelUm * d.ExtraScale / d.DetectorStepUm;
    }
    if (options.ManualGrid != 0)
        d.RequestedText = platform::Format("manual %d", {options.ManualGrid});
    else
        d.RequestedText = options.GridProfile == TAdvancedGridProfile::agpFast ? "auto fast" : "auto precise";
    d.RadialOrder = options.ZernikeOrder;
    d.DefocusIncluded = options.IncludeDefocus;
}

} // namespace roddier
