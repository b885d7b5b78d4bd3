/*
 * Turns mount status and driver values into the texts, colours and button states a panel shows.
 * Rate names are first classified into kinds, and the resulting index table then decides which
 * tracking button matches the reported rate. Non-finite numbers stand for values the driver did
 * not supply and lead to a substitute text. Apart from the park request, which keeps its own
 * pending flag and start tick, nothing is remembered between calls.
 */
#include "capture/panels/core/uMountRules.h"

#include "capture/sky/core/uAstroCalc.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"

#include <cmath>

namespace capture
{

namespace
{

// Fixed decimals with the point whatever the locale (the window's locale may use a comma).
std::string Fixed(double value, int digits)
{
    return platform::FormatFixed(value, digits);
}

bool Has(const std::string& s, std::string_view part)
{
    return s.find(part) != std::string::npos;
}

// Degrees per second of the sidereal rate (15.041067″ per second).
constexpr double kSiderealDegPerSec = 0.004178074166666667;

} // namespace

int32_t ClassifyTrackRate(std::string_view name)
{
    const std::string n = platform::LowerCase(name);
    if (Has(n, "hvězd") || Has(n, "sider"))
        return int32_t(TTrackKind::tkSidereal);
    // Must stay ahead of the lunar test: "slun" contains "lun", so a solar name would otherwise be
    // classified as lunar.
    if (Has(n, "slun") || Has(n, "sol"))
        return int32_t(TTrackKind::tkSolar);
    if (Has(n, "měs") || Has(n, "lun"))
        return int32_t(TTrackKind::tkLunar);
    return -1;
}

std::array<int32_t, 4> RatesOfKinds(const std::vector<std::string>& names)
{
    std::array<int32_t, 4> rates{-1, -1, -1, -1};
    // From the last to the first, so that the first name of a kind wins.
    for (size_t i = names.size(); i-- > 0;)
        if (const int32_t kind = ClassifyTrackRate(names[i]); kind >= 0)
            rates[size_t(kind)] = int32_t(i);
    return rates;
}

TStateText MountStateText(const TMountStatus& s, bool manualMotion, bool pulseGuiding)
{
    TStateText t;
    // The first true condition wins, so a parked mount reads "parked" even if it also reports
    // tracking.
    t.Text = s.AtPark       ? "parked"
             : s.Slewing    ? "slewing…"
             : manualMotion ? "manual motion"
             : pulseGuiding ? "guide pulse"
             : s.Tracking   ? "tracking"
                            : "stopped (not tracking)";
    if (s.AtHome)
        t.Text += ", home position";
    // Chosen separately from the text: a guide pulse during tracking keeps the OK colour, and only
    // slewing or manual motion shows busy.
    t.Colour = s.Slewing || manualMotion ? TStateColour::scBusy
               : s.Tracking              ? TStateColour::scOk
                                         : TStateColour::scText;
    return t;
}

std::string TrackingText(const TMountStatus& s, const std::vector<std::string>& rateNames)
{
    if (s.AtPark || !s.Tracking)
        return "off";
    if (s.TrackingRateIndex < 0 || size_t(s.TrackingRateIndex) >= rateNames.size())
        return "on";
    return rateNames[size_t(s.TrackingRateIndex)];
}

std::array<bool, 4> PressedTrackKinds(const TMountStatus& s, const std::array<int32_t, 4>& ratesOfKinds)
{
    std::array<bool, 4> pressed{};
    const bool off = s.AtPark || !s.Tracking;
    pressed[size_t(TTrackKind::tkNone)] = off;
    // The check for a negative entry matters because an unknown current rate may also be -1, and
    // two missing values would then compare equal and press a button.
    for (size_t k = 0; k < 3; ++k)
        pressed[k] = !off && ratesOfKinds[k] >= 0 && ratesOfKinds[k] == s.TrackingRateIndex;
    return pressed;
}

std::string GuideRateText(bool connected, bool canPulseGuide, double rateRA, double rateDec)
{
    if (!connected)
        return "–";
    if (!canPulseGuide)
        return "the mount does not support it";
    if (!std::isfinite(rateRA) || !std::isfinite(rateDec))
        return "the driver does not report it";
    // Rates arrive in degrees per second; 0.002089 divided by the sidereal rate shows as 0.50×.
    return "RA " + Fixed(rateRA / kSiderealDegPerSec, 2) + "×, Dec " + Fixed(rateDec / kSiderealDegPerSec, 2) +
           "× sidereal";
}

std::string AltAzText(double alt, double az)
{
    if (!std::isfinite(alt))
        return "–";
    return Fixed(alt, 2) + "° / " + Fixed(az, 2) + "°";
}

std::string SiderealHaText(double siderealTime, double ra)
{
    if (!std::isfinite(siderealTime))
        return "–";
    if (!std::isfinite(ra))
        return FormatRA(siderealTime);
    const double ha = HourAngle(ra, siderealTime);
    // Only the plus sign is added here, since a negative number brings its own minus.
    return FormatRA(siderealTime) + " / " + (ha >= 0 ? "+" : "") + Fixed(ha, 2) + " h";
}

std::string FieldRotationText(bool altAz, bool siteKnown, double latitude, double alt, double az)
{
    if (!altAz)
        return "equatorial";
    if (siteKnown)
    {
        const double rate = FieldRotationRate(alt, az, latitude);
        // A rate that is not finite falls through to the plain "alt-az" text.
        if (std::isfinite(rate))
            return Fixed(rate, 3) + "°/min";
    }
    return "alt-az";
}

std::string MountTypeNote(bool isAltAz, bool driverAltAz)
{
    if (isAltAz)
        return "Mount in alt-az mode: no meridian flip, the live stack aligns with rotation (field rotation), "
               "polar alignment is not available";
    if (driverAltAz)
        return "The driver reports an alt-az mount, the mount type is set to equatorial";
    return {};
}

int32_t EffectiveDirection(int32_t direction, bool reverseNS, bool reverseEW)
{
    // Each pair is mirrored by its index sum: 1 - 0 gives 1 for north to south, and 5 - 2 gives 3
    // for east to west. Other values pass unchanged.
    if (reverseNS && (direction == 0 || direction == 1))
        return 1 - direction;
    if (reverseEW && (direction == 2 || direction == 3))
        return 5 - direction;
    return direction;
}

bool TParkPending::Update(bool requestedParked, bool reportedParked, uint64_t now)
{
    // The comparison is strict, so a request is still pending at exactly 300000 ms and ends at
    // 300001. The subtraction is unsigned, so now must not lie before Since.
    if (Pending && (requestedParked == reportedParked || now - Since > kTimeoutMs))
        Pending = false;
    return Pending;
}

} // namespace capture
