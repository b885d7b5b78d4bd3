#pragma once
// What the Alpaca and ASCOM mounts share: tracking-rate names, the manual-motion rates built from
// the rate ranges a mount reports, and the axis and sign of a manual motion.

#include "capture/devices/uDeviceIntf.h"

#include <cstdint>
#include <string>
#include <vector>

namespace capture
{

inline constexpr double kSiderealRateDegPerS = 0.004178074166666667;

// 0 "sidereal", 1 "lunar", 2 "solar", 3 "King", else "rate N".
std::string TrackingRateName(int32_t code);
TPierSide PierSideFromAscom(int32_t value);
void BuildMountRates(TMountRates& rates, const std::vector<int32_t>& codes, const std::vector<TRateRange>& ranges);
void BuildMountRatesFromMax(TMountRates& rates, const std::vector<int32_t>& codes, double maxRate);
// The rate itself when a range holds it, else the nearest range end (the first met on a tie).
double SnapToRateRanges(double rate, const std::vector<TRateRange>& ranges);
int32_t IndexOfRateCode(const std::vector<int32_t>& codes, int32_t code);
// Axis 0 (RA) or 1 (Dec) and the signed rate of a manual motion; raises EDeviceError when the
// mount has no axis rates.
void AxisMotion(const TMountRates& rates, TMoveDir dir, bool on, int32_t rateIndex, TPierSide pierSide, int32_t& axis,
                double& rate);

} // namespace capture
