/*
 * Turns what a mount reports, its tracking codes and axis rate ranges, into the lists a
 * TMountRates holds, and turns a direction plus an index into those lists into an axis and a
 * signed rate. BuildMountRates fills the lists and AxisMotion reads them, so they must be built
 * first. The functions keep no state between calls.
 */
#include "capture/devices/uMountCommon.h"

#include "capture/core/uTxtDrivers.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"

#include <algorithm>
#include <cmath>

namespace capture
{

std::string TrackingRateName(int32_t code)
{
    switch (code)
    {
    case 0:
        return "sidereal";
    case 1:
        return "lunar";
    case 2:
        return "solar";
    case 3:
        return "King";
    default:
        return platform::Format(utxtdrivers::rsrated.Text, {code});
    }
}

TPierSide PierSideFromAscom(int32_t value)
{
    if (value == 0)
        return TPierSide::psEast;
    if (value == 1)
        return TPierSide::psWest;
    return TPierSide::psUnknown;
}

double SnapToRateRanges(double rate, const std::vector<TRateRange>& ranges)
{
    if (ranges.empty())
        return rate;
    // Both ends get a tolerance of 0.01 percent, so a rate that misses an end through rounding
    // still counts as inside and is returned unchanged.
    for (const TRateRange& r : ranges)
        if (rate >= r.Min * 0.9999 && rate <= r.Max * 1.0001)
            return rate;
    double best = ranges.front().Min;
    double bestDistance = std::fabs(rate - best);
    for (const TRateRange& r : ranges)
        for (const double end : {r.Min, r.Max})
            if (std::fabs(rate - end) < bestDistance)
            {
                best = end;
                bestDistance = std::fabs(rate - end);
            }
    return best;
}

void BuildMountRates(TMountRates& rates, const std::vector<int32_t>& codes, const std::vector<TRateRange>& ranges)
{
    double top = 0;
    for (const TRateRange& r : ranges)
        top = std::max(top, r.Max);
    rates.TrackingCodes = codes.empty() ? std::vector<int32_t>{0} : codes;
    rates.TrackingNames.clear();
    for (const int32_t c : rates.TrackingCodes)
        rates.TrackingNames.push_back(TrackingRateName(c));
    rates.AxisRates.clear();
    rates.AxisRateNames.clear();
    const double limit = top > 0 ? top : 4.0;
    // The factors rise, so the first one above the limit ends the loop. With no ranges the limit
    // is 4 degrees per second, and 720 times sidereal, about 3.008, still fits.
    for (const double factor : {0.5, 1.0, 2.0, 8.0, 32.0, 128.0, 720.0})
    {
        double r = factor * kSiderealRateDegPerS;
        if (r > limit * 1.0001)
            break;
        r = SnapToRateRanges(r, ranges);
        // Several factors can snap to the same range end: with a range starting at 0.01, both 0.5x
        // and 1x become 0.01, which is listed once.
        const bool listed = std::any_of(rates.AxisRates.begin(), rates.AxisRates.end(),
                                        [r](double a) { return std::fabs(a - r) <= r * 0.000001; });
        if (r > 0 && !listed)
        {
            rates.AxisRates.push_back(r);
            rates.AxisRateNames.push_back(platform::FormatFloat("0.#", r / kSiderealRateDegPerS) + "\u00D7");
        }
    }
    // The top rate gets its own entry when the last step is well below it: after 3.008, a top of 6
    // is added (4.51 < 6), a top of 4 is not.
    if (top > 0 && (rates.AxisRates.empty() || rates.AxisRates.back() * 1.5 < top))
    {
        rates.AxisRates.push_back(top);
        rates.AxisRateNames.push_back(platform::Format("max (%.1f\u00B0/s)", {top}));
    }
}

void BuildMountRatesFromMax(TMountRates& rates, const std::vector<int32_t>& codes, double maxRate)
{
    if (maxRate > 0)
        BuildMountRates(rates, codes, {TRateRange{0, maxRate}});
    else
        BuildMountRates(rates, codes, {});
}

int32_t IndexOfRateCode(const std::vector<int32_t>& codes, int32_t code)
{
    const auto it = std::find(codes.begin(), codes.end(), code);
    return it == codes.end() ? -1 : static_cast<int32_t>(it - codes.begin());
}

void AxisMotion(const TMountRates& rates, TMoveDir dir, bool on, int32_t rateIndex, TPierSide pierSide, int32_t& axis,
                double& rate)
{
    if (rates.AxisRates.empty())
        throw EDeviceError(utxtdrivers::rsmountdoesnotsupportmanualmotion2.Text);
    const int32_t last = static_cast<int32_t>(rates.AxisRates.size()) - 1;
    // An index outside the list takes the nearest entry, so -1 gives the first rate.
    rate = rates.AxisRates[size_t(std::clamp(rateIndex, 0, last))];
    switch (dir)
    {
    case TMoveDir::mdNorth:
        axis = 1;
        break;
    case TMoveDir::mdSouth:
        axis = 1;
        rate = -rate;
        break;
    case TMoveDir::mdEast:
        axis = 0;
        rate = -rate;
        break;
    case TMoveDir::mdWest:
        axis = 0;
        break;
    }
    if (axis == 1 && pierSide == TPierSide::psWest)
        rate = -rate;
    // A stop still sets the axis, so the caller knows which one to halt.
    if (!on)
        rate = 0;
}

} // namespace capture
