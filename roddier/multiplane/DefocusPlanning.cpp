// Defocus planning: validation, the quantities of the plan, then the messages in a fixed order
// (small defocus, order attenuation, disc size, the method's own checks, the closing
// recommendation). Comparisons are strict as the thresholds are quoted to the user: a disc of
// exactly 150 px or F of exactly 0.2 stays in the lower class.

#include "roddier/multiplane/DefocusPlanning.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "roddier/core/RoddierCore_Advanced.h"
#include "roddier/multiplane/DiffractionPropagation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace roddier
{
namespace
{

// The least W020 in waves. It is both the limit below which PlanDefocus warns and the floor of
// OrderDefocusWaves, so a change moves both.
constexpr double kMinWaves = 15;
// Upper end of the band where the highest order counts as unattenuated. The divisor 6.4 in
// PlanDefocus is 32 * 0.2, so the two must change together.
constexpr double kOrderFactorTarget = 0.2;
constexpr double kOrderFactorStrong = 0.55;

// The first failed rule's text; empty for a valid input. NaN fails every "greater than" rule.
std::string ValidationError(const TDefocusInput& in)
{
    // The positivity rules also protect later divisions: PlanDefocus divides by the aperture, the
    // effective pixel, the wavelength and W020 without testing them again.
    if (!(in.ApertureMm > 0))
        return "Aperture must be greater than zero.";
    if (!(in.FocalLengthMm > 0))
        return "Focal length must be greater than zero.";
    if (!(in.PixelSizeUm > 0))
        return "Pixel size must be greater than zero.";
    if (!(in.Binning > 0))
        return "Binning must be greater than zero.";
    if (!(in.WavelengthNm > 0))
        return "Wavelength must be greater than zero.";
    if (!(in.DefocusWaves > 0))
        return "The number of defocus waves must be greater than zero.";
    if (in.MaxOrder < 2 || in.MaxOrder > 20)
        return "The Zernike order must be from 2 to 20.";
    // Checked for the multi-plane method only; the pair methods ignore the near value. Zero passes
    // and means no near planes, while a near value equal to the outer one fails, which keeps the
    // plane positions distinct and ascending.
    if (in.Method == TDefocusMethod::dfmMultiPlane &&
        !(in.NearDefocusWaves >= 0 && in.NearDefocusWaves < in.DefocusWaves))
        return "The near-focus defocus must be from 0 to less than the outer defocus.";
    if (in.ImageSizePx < 0)
        return "The image size must not be negative.";
    return {};
}

// Messages for the two pair methods, read from OrderFactor, OrderGain, OrderDefocusWaves and
// DiscPx, which PlanDefocus must have filled before.
void AddPairMessages(const TDefocusInput& in, TDefocusPlan& plan)
{
    const int32_t n = in.MaxOrder;
    // Order 10 at 5 waves gives F = 100 / 160 = 0.625, a warning that asks for 15.6 waves; at 10
    // waves F is 0.3125, a note with a gain of 0.85 - 0.25 = 60 %. F up to 0.2 is silent.
    if (plan.OrderFactor > kOrderFactorStrong)
        AddPlanMessage(plan, TDefocusLevel::dflWarning,
                       platform::Format("F_%d = %.2f: order %d is strongly attenuated; W020 >= %.1f waves needed for "
                                        "F_%d <= %.1f",
                                        {n, plan.OrderFactor, n, plan.OrderDefocusWaves, n, kOrderFactorTarget}));
    else if (plan.OrderFactor > kOrderFactorTarget)
        AddPlanMessage(
            plan, TDefocusLevel::dflNote,
            platform::Format(
                "F_%d = %.2f: order %d is attenuated to about %.0f %%; W020 >= %.1f waves gives "
                "F_%d <= %.1f",
                {n, plan.OrderFactor, n, 100 * plan.OrderGain, plan.OrderDefocusWaves, n, kOrderFactorTarget}));

    // From 150 to 400 px, both included, nothing is said, so the disc leaves the level alone
    // there. The 200 - 300 px in the texts is advice and is not tested.
    if (plan.DiscPx < 100)
        AddPlanMessage(plan, TDefocusLevel::dflWarning,
                       platform::Format("disc %.0f px: few pixels across the pupil, high orders are lost; the model "
                                        "recommends >= %.0f px, better %.0f - %.0f px (more defocus, a smaller pixel "
                                        "or no binning)",
                                        {plan.DiscPx, 150.0, 200.0, 300.0}));
    else if (plan.DiscPx < 150)
        AddPlanMessage(plan, TDefocusLevel::dflNote,
                       platform::Format("disc %.0f px: the model recommends >= %.0f px, better %.0f - %.0f px",
                                        {plan.DiscPx, 150.0, 200.0, 300.0}));
    else if (plan.DiscPx > 400)
        AddPlanMessage(plan, TDefocusLevel::dflNote,
                       platform::Format("disc %.0f px: the signal per nanometre falls as 1/dz and the light spreads "
                                        "over a larger area - more noise for the same exposure; %.0f - %.0f px is "
                                        "enough (binning or less defocus)",
                                        {plan.DiscPx, 200.0, 300.0}));
}

// Unlike the pair messages, these leave out disc size and order attenuation. They judge the near
// planes and the sampling, then append a closing line of level dflOK, which does not raise the
// level.
void AddMultiPlaneMessages(const TDefocusInput& in, TDefocusPlan& plan)
{
    if (in.NearDefocusWaves <= 0)
        AddPlanMessage(plan, TDefocusLevel::dflNote,
                       "without near-focus planes the method uses the pair and the focus only; planes with W020 1 - 3 "
                       "waves carry the strongest phase diversity");
    else if (in.NearDefocusWaves < 1 || in.NearDefocusWaves > 3)
        AddPlanMessage(plan, TDefocusLevel::dflNote,
                       platform::Format("near-focus planes %.1f waves: the strongest phase diversity is at W020 1 - 3 "
                                        "waves",
                                        {in.NearDefocusWaves}));
    // The Nyquist pitch is lambda N / 2, so a ratio above 2 means a pixel more than four times too
    // coarse. That is why the text prints twice the ratio.
    if (plan.PixelPerLambdaN > 2)
        AddPlanMessage(plan, TDefocusLevel::dflNote,
                       platform::Format("pixel %.2f um = %.1f x lambda N/2 (Nyquist %.2f um): the planes near focus "
                                        "are undersampled and carry less information; a slower beam, a smaller pixel "
                                        "or no binning helps",
                                        {plan.EffectivePixelUm, 2 * plan.PixelPerLambdaN, plan.LambdaNUm / 2}));
    CheckMultiPlaneGrid(in, plan);
    AddPlanMessage(
        plan, TDefocusLevel::dflOK,
        "judge the result by the reliability (sensitivity to the plane weights) and compare it with SOR / DM "
        "on the outer pair");
}

} // namespace

// The factor 1e-6 turns nanometres into millimetres. At f/10, 550 nm and 20 waves this is 8 * 100
// * 0.00055 * 20 = 8.8 mm, for one side of focus.
double DefocusMmForWaves(const TDefocusInput& input, double focalRatio, double waves)
{
    return 8 * focalRatio * focalRatio * input.WavelengthNm * 1e-6 * waves;
}

int32_t RecommendedImageSizePx(double discDiameterPx)
{
    const double d = discDiameterPx > 0 ? discDiameterPx : 0.0; // NaN counts as 0
    // Twice a whole number plus 25 is odd, so the crop has a central pixel. A disc of 176 px gives
    // 2 * 110 + 25 = 245 px, and no disc gives 25 px.
    const double size = 2 * std::ceil(0.625 * d) + 25;
    // A disc beyond any detector keeps the largest odd size rather than overflowing.
    return size < std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(size)
                                                      : std::numeric_limits<int32_t>::max();
}

void AddPlanMessage(TDefocusPlan& plan, TDefocusLevel level, const std::string& text)
{
    switch (level)
    {
    case TDefocusLevel::dflNote:
        plan.Messages.push_back("Note: " + text);
        break;
    case TDefocusLevel::dflWarning:
        plan.Messages.push_back("Warning: " + text);
        break;
    default:
        plan.Messages.push_back(text);
        break;
    }
    // The level only rises, so it ends as the worst message whatever their order. This relies on
    // the enumerators being declared from mildest to most severe.
    plan.Level = std::max(plan.Level, level);
}

// Reads the focal ratio, effective pixel, defocus, disc and image size from the plan, so these
// must be set first. The results of the geometry are copied into a calibration record as if
// measured from an image, which lets the pair solver's own chooser pick the grid.
void CheckDmGrid(const TDefocusInput& input, TDefocusPlan& plan)
{
    TRoddierInstrument instrument;
    instrument.ApertureMm = input.ApertureMm;
    instrument.FocalLengthMm = input.FocalLengthMm;
    instrument.PixelSizeUm = input.PixelSizeUm;
    instrument.Binning = input.Binning;
    instrument.WavelengthNm = input.WavelengthNm;
    instrument.DefocusMm = plan.DefocusMm;
    TRoddierCalibration calibration;
    calibration.FRatio = plan.FocalRatio;
    calibration.PixelUm = plan.EffectivePixelUm;
    calibration.DiscRadiusPx = plan.DiscPx / 2;
    calibration.DiscDiameterPx = plan.DiscPx;
    calibration.DefocusMm = plan.DefocusMm;

    std::string message, profile;
    int32_t grid = 0, precise = 0;
    double stepMm = 0;
    bool fastFallback = false;
    ChooseFFTGrid(message, plan.ImageSizePx, plan.ImageSizePx, instrument, calibration, DefaultAdvancedOptions(), grid,
                  precise, stepMm, profile, fastFallback);
    // A message from the chooser is taken as failure, and the grid outputs are then left unused.
    // The rest of the plan stays valid.
    if (!message.empty())
    {
        plan.FftGrid = 0;
        plan.GridText = "DM FFT grid: does not fit (see the recommendation)";
        AddPlanMessage(plan, TDefocusLevel::dflWarning, "the DM grid does not fit: " + message);
        return;
    }
    plan.FftGrid = grid;
    plan.GridText =
        platform::Format("DM FFT grid %d (%s), pupil step %s mm, image %d x %d px",
                         {grid, profile, platform::FormatFloat("0.0000", stepMm), plan.ImageSizePx, plan.ImageSizePx});
    if (fastFallback)
        AddPlanMessage(plan, TDefocusLevel::dflNote,
                       platform::Format("the precise DM grid %d exceeds %d - the fast profile is used; a smaller image "
                                        "crop keeps the precise grid",
                                        {precise, DmAutoGridLimit}));
}

// Builds a synthetic set of planes symmetric about focus and lets the propagation planner size a
// common grid for them. It needs FocalRatio, EffectivePixelUm, DefocusMm and NearDefocusMm from
// the plan.
void CheckMultiPlaneGrid(const TDefocusInput& input, TDefocusPlan& plan)
{
    std::vector<double> positions;
    // The focus plane at 0 is present in both sets, giving five planes with near defocus and three
    // without.
    if (plan.NearDefocusMm > 0)
        positions = {-plan.DefocusMm, -plan.NearDefocusMm, 0, plan.NearDefocusMm, plan.DefocusMm};
    else
        positions = {-plan.DefocusMm, 0, plan.DefocusMm};
    TPlaneGeometryArray planes;
    for (const double z : positions)
    {
        TPlaneGeometry g;
        // A crop given by the user applies to every plane. Otherwise each plane gets a crop for
        // its own disc, so inner planes are smaller than ImageSizePx, which follows the outer
        // disc. The focus plane has no geometric disc and would get 25 px, hence the minimum of
        // 33.
        const int32_t size =
            input.ImageSizePx >= 1
                ? input.ImageSizePx
                : std::max(33, RecommendedImageSizePx(std::abs(z) / (plan.FocalRatio * plan.EffectivePixelUm * 0.001)));
        g.Width = g.Height = size;
        g.PitchXUm = g.PitchYUm = plan.EffectivePixelUm;
        // Pixel centres count from 0, so a 245 px crop is centred at 122; an even size given by
        // the user is centred between two pixels.
        g.CentreX = g.CentreY = (size - 1) / 2.0;
        g.ZMm = z;
        planes.push_back(g);
    }
    TPropagationPlan propagation;
    std::string error;
    if (!BuildPropagationPlan(planes, DefaultPropagationSettings(), propagation, error, input.ApertureMm,
                              input.FocalLengthMm, input.WavelengthNm))
    {
        plan.FftGrid = 0;
        plan.GridText = "Multi-plane FFT grid: does not fit (see the recommendation)";
        AddPlanMessage(plan, TDefocusLevel::dflWarning, "the Multi-plane grid does not fit: " + error);
        return;
    }
    plan.FftGrid = propagation.GridSize;
    plan.GridText =
        platform::Format("Multi-plane FFT grid %d, pupil %d samples, %d planes",
                         {propagation.GridSize, propagation.PupilSamples, static_cast<int32_t>(positions.size())});
}

// Fills the numbers first and the messages second, because the message and grid helpers read the
// plan instead of recomputing it. Only invalid input returns false; warnings still return true.
bool PlanDefocus(const TDefocusInput& input, TDefocusPlan& plan, std::string& error)
{
    plan = TDefocusPlan();
    error = ValidationError(input);
    if (!error.empty())
        return false;

    const double W = input.DefocusWaves, lambda = input.WavelengthNm;
    const int32_t n = input.MaxOrder;
    const double N = input.FocalLengthMm / input.ApertureMm;
    // All later pixel counts refer to binned pixels, as does the image size.
    const double p = input.PixelSizeUm * input.Binning;
    plan.FocalRatio = N;
    plan.EffectivePixelUm = p;
    plan.LambdaNUm = lambda * 0.001 * N;
    plan.PixelPerLambdaN = p / plan.LambdaNUm;
    plan.DefocusMm = DefocusMmForWaves(input, N, W);
    plan.TravelMm = 2 * plan.DefocusMm;
    // Geometric disc: defocus over focal ratio, in binned pixels. With 8.8 mm at f/10 and 5 um
    // pixels it is 0.88 mm, or 176 px.
    plan.DiscPx = plan.DefocusMm / N * 1000 / p;
    plan.EdgeBlurFraction = 1 / std::sqrt(2 * W);
    // The fraction refers to the radius, hence the division by 2. At 20 waves it is 1 / sqrt(40) =
    // 0.158, about 13.9 px on a 176 px disc.
    plan.EdgeBlurPx = plan.EdgeBlurFraction * plan.DiscPx / 2;
    plan.OrderFactor = double(n) * n / (32 * W);
    // The gain steps at the target: it is 1 at F = 0.2 and about 0.69 just above. The floor of 0
    // takes effect from F = 1.0625, where the line would turn negative.
    plan.OrderGain = plan.OrderFactor <= kOrderFactorTarget ? 1.0 : std::max(0.0, 0.85 - 0.8 * plan.OrderFactor);
    // The W020 at which F falls to 0.2, but at least 15 waves. Order 9 needs 12.7 and gets 15;
    // order 20 gets 62.5.
    plan.OrderDefocusWaves = std::max(kMinWaves, double(n) * n / 6.4);
    // The disc formula solved for W020 at a disc of 200 px. At f/10, 550 nm and 5 um it is 1000 /
    // 44 = 22.7 waves; the larger of this and the order's demand becomes the suggestion.
    const double discWaves = 200 * p / (8 * N * lambda * 0.001);
    plan.SuggestedDefocusWaves = std::max(discWaves, plan.OrderDefocusWaves);
    const bool multiPlane = input.Method == TDefocusMethod::dfmMultiPlane;
    if (multiPlane)
    {
        // For the pair methods both near fields stay 0, whatever the input holds.
        plan.NearDefocusMm = DefocusMmForWaves(input, N, input.NearDefocusWaves);
        plan.NearDiscPx = plan.NearDefocusMm / N * 1000 / p;
    }
    plan.ImageSizePx = input.ImageSizePx >= 1 ? input.ImageSizePx : RecommendedImageSizePx(plan.DiscPx);

    if (W < kMinWaves)
    {
        if (multiPlane)
            AddPlanMessage(plan, TDefocusLevel::dflWarning,
                           platform::Format("W020 %.1f < %.0f waves: no plane defines the pupil edge well and the SOR "
                                            "start is attenuated; use at least %.0f waves for the outer planes",
                                            {W, kMinWaves, kMinWaves}));
        else
            AddPlanMessage(plan, TDefocusLevel::dflWarning,
                           platform::Format("W020 %.1f < %.0f waves: the Fresnel blur of the disc edge (%.0f %% of the "
                                            "radius) attenuates zones, a turned edge and spherical aberration; use a "
                                            "larger defocus or the Multi-plane method",
                                            {W, kMinWaves, 100 * plan.EdgeBlurFraction}));
    }
    if (!multiPlane)
        AddPairMessages(input, plan);

    switch (input.Method)
    {
    case TDefocusMethod::dfmSOR:
        plan.GridText = "SOR: no FFT grid (Poisson equation on the disc pixels)";
        break;
    case TDefocusMethod::dfmDM:
        CheckDmGrid(input, plan);
        // This note raises the level, so a DM plan with an order below 12 does not reach the
        // closing recommendation.
        if (n < 12)
            AddPlanMessage(plan, TDefocusLevel::dflNote,
                           "for high orders evaluate DM with the Zernike order >= 12 (the resolution is given by the "
                           "pixels across the disc, not by the FFT grid)");
        break;
    case TDefocusMethod::dfmMultiPlane:
        AddMultiPlaneMessages(input, plan);
        break;
    }

    // Reached only if no note or warning was added above, including those from the grid checks, so
    // it has to stay last.
    if (plan.Level == TDefocusLevel::dflOK)
    {
        if (multiPlane)
            AddPlanMessage(plan, TDefocusLevel::dflOK,
                           "Recommended: the planes are within the range of the physical model.");
        else
            AddPlanMessage(plan, TDefocusLevel::dflOK,
                           platform::Format("Recommended: W020 %.0f waves and the disc %.0f px are within the range "
                                            "of the physical model (disc %.0f - %.0f px, F_%d <= %.1f).",
                                            {W, plan.DiscPx, 200.0, 300.0, n, kOrderFactorTarget}));
    }
    return true;
}

} // namespace roddier
