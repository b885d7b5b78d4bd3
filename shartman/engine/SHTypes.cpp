/*
 * Supplies the default records, turns user percentages into detection fractions, checks the tested
 * optics and names the modes and grades. The functions keep no state and can be called in any
 * order.
 */
#include "shartman/engine/SHTypes.h"

#include <algorithm>
#include <cmath>

namespace shartman
{

namespace
{

// min(hi, max(lo, v)); NaN gives lo, so a broken setting cannot reach the detection as NaN.
double ClampPct(double v, double lo, double hi)
{
    if (std::isnan(v))
        return lo;
    return std::min(hi, std::max(lo, v));
}

} // namespace

TSHSystem DefaultSystem()
{
    return TSHSystem{};
}

TSHOptions DefaultOptions()
{
    return TSHOptions{};
}

TSpotOptions SpotOptionsFromOptions(const TSHOptions& options)
{
    TSpotOptions o;
    // A setting of 15 gives 0.15, 0 is raised to 0.01 and 120 is cut to 0.9.
    o.ThresholdFraction = ClampPct(options.ThresholdPct, 1, 90) / 100;
    o.MinFluxFraction = ClampPct(options.MinFluxPct, 1, 95) / 100;
    return o;
}

// The chain stops at the first failure, so msg holds one message at most, and a passing system
// clears what the caller left in it. At the centre of curvature a diameter of 200 needs a radius
// of 300 or more.
void CheckSystem(std::string& msg, const TSHSystem& system)
{
    const bool coc = system.TestMode == TSHTestMode::tmCenterOfCurvature;
    // Written as negated passes, so that NaN fails each check like an out-of-range value.
    if (!(system.DiameterMm > 0))
        msg = "Enter the aperture diameter.";
    else if (!(system.FocalMm > 0))
        msg = coc ? "Enter the radius of curvature." : "Enter the focal length.";
    else if (!(system.ObstructionPct >= 0 && system.ObstructionPct <= 80))
        msg = "The central obstruction must be 0 .. 80 % of the diameter.";
    else if (coc && !(system.FocalMm >= 1.5 * system.DiameterMm))
        msg = "The mirror is too fast for the centre of curvature model (R < 1.5 D).";
    else
        msg.clear();
}

std::string TestModeText(TSHTestMode mode)
{
    switch (mode)
    {
    case TSHTestMode::tmSinglePass:
        return "single pass";
    case TSHTestMode::tmDoublePass:
        return "double pass (autocollimation)";
    case TSHTestMode::tmCenterOfCurvature:
        return "mirror at the centre of curvature";
    }
    // Reached only by a value outside the enumerators.
    return "single pass";
}

std::string SHReliabilityName(TSHReliability grade)
{
    switch (grade)
    {
    case TSHReliability::srLimited:
        return "LIMITED";
    case TSHReliability::srNormal:
        return "NORMAL";
    case TSHReliability::srHigh:
        return "HIGH";
    case TSHReliability::srLow:
        break;
    }
    // srLow and values outside the enumerators share this return, so an unknown grade reads as the
    // worst.
    return "LOW";
}

} // namespace shartman
