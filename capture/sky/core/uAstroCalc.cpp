/*
 * Computes sky positions from UTC dates and observer coordinates, and turns angles into
 * sexagesimal text and back. Dates pass through JulianDateFromDateTime and enter the formulas as
 * days or centuries from kJ2000; angles become radians for the trigonometry, and the cyclic
 * results are wrapped by NormHours or NormDegrees. SunAltitude chains the Sun's position, the
 * sidereal time and the horizontal conversion. The text functions all split through
 * SplitSexagesimal, while ParseRA and ParseDec put a range check on ParseSexagesimal.
 */
#include "capture/sky/core/uAstroCalc.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace capture
{
namespace
{

// Rounding can push a sine a hair beyond 1, for which asin would give NaN. A NaN argument fails
// both comparisons and passes through, so bad input stays visible in the result.
double Clamp1(double x)
{
    return std::clamp(x, -1.0, 1.0);
}

// The en dash that stands for a missing angle.
constexpr const char* kNoValue = "\u2013";

} // namespace

TDateTime NowUtc()
{
    // The system clock counts UTC already, so no time-zone offset is needed.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return platform::UnixToDateTime(std::chrono::duration<double>(now).count());
}

double JulianDateFromDateTime(TDateTime t)
{
    // Julian days begin at noon and TDateTime days at midnight, hence the half: 36526.5 becomes
    // 2451545.0.
    return t + 2415018.5;
}

namespace
{

// x - floor(x / period) x period, which rounds up to the period itself for tiny negative x: that
// value is the start of the range.
double Wrap(double x, double period)
{
    // With x = -1 and a period of 24 the floor is -1, so the result is 23. An infinite x ends as
    // infinity minus infinity, which is NaN.
    const double r = x - std::floor(x / period) * period;
    return r >= period ? 0.0 : r;
}

} // namespace

double NormHours(double hours)
{
    return Wrap(hours, 24.0);
}

double NormDegrees(double degrees)
{
    return Wrap(degrees, 360.0);
}

double LocalSiderealTime(TDateTime utc, double eastLongitudeDeg)
{
    // Carries the time of day as its fraction, so the one linear term below covers both date and
    // clock time. The sum is in degrees, which is why the longitude is added before the division
    // by 15.
    const double d = JulianDateFromDateTime(utc) - kJ2000;
    const double t = d / 36525.0;
    return NormHours(
        (280.46061837 + 360.98564736629 * d + 0.000387933 * t * t - t * t * t / 38710000.0 + eastLongitudeDeg) / 15.0);
}

double SunPosition(double& ra, double& dec, TDateTime utc)
{
    const double n = JulianDateFromDateTime(utc) - kJ2000;
    const double l = NormDegrees(280.46 + 0.9856474 * n);
    const double g = NormDegrees(357.528 + 0.9856003 * n) * kDegToRad;
    // Two sine terms correct the mean longitude for the uneven motion along the orbit. The Sun's
    // ecliptic latitude is taken as zero, so this longitude and the obliquity suffice for RA and
    // Dec.
    const double lambda = (l + 1.915 * std::sin(g) + 0.02 * std::sin(2 * g)) * kDegToRad;
    const double eps = (23.439 - 0.0000004 * n) * kDegToRad;
    ra = NormHours(std::atan2(std::cos(eps) * std::sin(lambda), std::cos(lambda)) * kRadToDeg / 15.0);
    dec = std::asin(Clamp1(std::sin(eps) * std::sin(lambda))) * kRadToDeg;
    return dec;
}

double SunAltitude(TDateTime utc, double latitudeDeg, double eastLongitudeDeg)
{
    // The azimuth is needed only as an output argument and is dropped.
    double ra = 0, dec = 0, alt = 0, az = 0;
    SunPosition(ra, dec, utc);
    EquatorialToHorizontal(alt, az, ra, dec, LocalSiderealTime(utc, eastLongitudeDeg), latitudeDeg);
    return alt;
}

double HourAngle(double ra, double lst)
{
    // Shifting by half a turn before wrapping and back afterwards gives [-12, 12), positive west
    // of the meridian. For ra = 23 and lst = 1: -10 wraps to 14, and the result is 2.
    return NormHours(lst - ra + 12.0) - 12.0;
}

double FieldRotationRate(double altitudeDeg, double azimuthDeg, double latitudeDeg)
{
    // The finite checks are needed beside the limit, because a NaN altitude would fail the
    // comparison and slip past it. Near the zenith the cosine in the divisor goes to zero and the
    // rate grows without bound.
    if (!std::isfinite(altitudeDeg) || !std::isfinite(azimuthDeg) || !std::isfinite(latitudeDeg) ||
        std::fabs(altitudeDeg) > 89.5)
        return std::nan("");
    // The factor is the Earth's turn in degrees per minute: 360 / 0.25068445 is about 1436
    // minutes, one sidereal day.
    return 0.25068445 * std::cos(latitudeDeg * kDegToRad) * std::cos(azimuthDeg * kDegToRad) /
           std::cos(altitudeDeg * kDegToRad);
}

double EquatorialToHorizontal(double& alt, double& az, double ra, double dec, double lst, double latitudeDeg)
{
    const double h = HourAngle(ra, lst) * 15.0 * kDegToRad;
    const double d = dec * kDegToRad;
    const double phi = latitudeDeg * kDegToRad;
    alt = std::asin(Clamp1(std::sin(d) * std::sin(phi) + std::cos(d) * std::cos(phi) * std::cos(h))) * kRadToDeg;
    // Both terms keep the factor cos(d) instead of dividing by it, so nothing blows up at the
    // celestial pole. The minus sign counts azimuth from north through east: an object west of the
    // meridian has h > 0 and lands between 180 and 360.
    az = NormDegrees(std::atan2(-std::cos(d) * std::sin(h),
                                std::sin(d) * std::cos(phi) - std::cos(d) * std::sin(phi) * std::cos(h)) *
                     kRadToDeg);
    return az;
}

double HorizontalToEquatorial(double& ra, double& dec, double alt, double az, double lst, double latitudeDeg)
{
    const double a = alt * kDegToRad;
    const double z = az * kDegToRad;
    const double phi = latitudeDeg * kDegToRad;
    dec = std::asin(Clamp1(std::sin(a) * std::sin(phi) + std::cos(a) * std::cos(phi) * std::cos(z))) * kRadToDeg;
    // The same formulas as in EquatorialToHorizontal with the roles swapped. This hour angle is in
    // degrees, hence the division by 15 below.
    const double h = std::atan2(-std::sin(z) * std::cos(a),
                                std::sin(a) * std::cos(phi) - std::cos(a) * std::sin(phi) * std::cos(z)) *
                     kRadToDeg;
    ra = NormHours(lst - h / 15.0);
    return ra;
}

double AngularSeparationDeg(double ra1, double dec1, double ra2, double dec2)
{
    // The haversine form stays accurate for tiny distances. The RA difference needs no wrapping: a
    // full turn only flips the sign of sa, which is squared, so 23.9 h and 0.1 h count as 0.2 h
    // apart.
    const double sd = std::sin((dec2 - dec1) * kDegToRad / 2);
    const double sa = std::sin((ra2 - ra1) * 15.0 * kDegToRad / 2);
    const double a = std::clamp(sd * sd + std::cos(dec1 * kDegToRad) * std::cos(dec2 * kDegToRad) * sa * sa, 0.0, 1.0);
    return 2 * std::asin(std::sqrt(a)) * kRadToDeg;
}

void Precess(double& ra, double& dec, double jdFrom, double jdTo)
{
    // Leaves the pair exactly as given, so an RA outside [0, 24) is not normalised on this path.
    if (std::fabs(jdTo - jdFrom) < 0.01)
        return;
    // T is the starting date in centuries from J2000 and t the interval in centuries, negative
    // when going back.
    const double T = (jdFrom - kJ2000) / 36525.0;
    const double t = (jdTo - jdFrom) / 36525.0;
    const double arcsec = kDegToRad / 3600.0;
    const double base = 2306.2181 + 1.39656 * T - 0.000139 * T * T;
    const double zeta = (base * t + (0.30188 - 0.000344 * T) * t * t + 0.017998 * t * t * t) * arcsec;
    const double z = (base * t + (1.09468 + 0.000066 * T) * t * t + 0.018203 * t * t * t) * arcsec;
    const double theta =
        ((2004.3109 - 0.85330 * T - 0.000217 * T * T) * t - (0.42665 + 0.000217 * T) * t * t - 0.041833 * t * t * t) *
        arcsec;
    const double a = ra * 15.0 * kDegToRad + zeta;
    const double d = dec * kDegToRad;
    // A, B and C are the components of the direction after the rotation. atan2(A, B) is still
    // short of the new RA by z, which is added afterwards.
    const double A = std::cos(d) * std::sin(a);
    const double B = std::cos(theta) * std::cos(d) * std::cos(a) - std::sin(theta) * std::sin(d);
    const double C = std::sin(theta) * std::cos(d) * std::cos(a) + std::cos(theta) * std::sin(d);
    ra = NormHours((std::atan2(A, B) + z) * kRadToDeg / 15.0);
    dec = std::asin(Clamp1(C)) * kRadToDeg;
}

void PrecessJ2000ToNow(double& ra, double& dec)
{
    Precess(ra, dec, kJ2000, JulianDateFromDateTime(NowUtc()));
}

void PrecessNowToJ2000(double& ra, double& dec)
{
    Precess(ra, dec, JulianDateFromDateTime(NowUtc()), kJ2000);
}

void SplitSexagesimal(int decimals, int32_t& whole, int32_t& minutes, double& seconds, double value)
{
    whole = 0;
    minutes = 0;
    const double scale = std::pow(10.0, decimals);
    // The total is rounded before it is split, so that a carry reaches the minutes and the whole
    // part: 10.9999 is 39599.64 s, becomes 39600 and gives 11 0 0. Rounding the seconds last could
    // show 60.
    double s = std::nearbyint(std::fabs(value) * 3600.0 * scale) / scale;
    // Also catches a finite value whose product with 3600 and the scale overflows.
    if (!std::isfinite(s))
    {
        seconds = std::nan("");
        return;
    }
    const double w = std::trunc(s / 3600.0);
    // Must come before the cast, as converting a double outside the range of int32_t is undefined.
    if (w > 2147483647.0)
    {
        // Angles far beyond a turn only need not crash: the whole part saturates.
        whole = 2147483647;
        seconds = 0;
        return;
    }
    whole = static_cast<int32_t>(w);
    s -= w * 3600.0;
    const double m = std::clamp(std::trunc(s / 60.0), 0.0, 59.0);
    minutes = static_cast<int32_t>(m);
    seconds = s - m * 60.0;
}

namespace
{

// Hours, minutes and seconds to 0.1 s of an RA, 24 h shown as 0.
void SplitRA(double hours, int32_t& h, int32_t& m, double& s)
{
    // NormHours stays below 24, but the rounding can still reach it: 23.99999 h is 86399.964 s,
    // which becomes 86400.0 and h = 24.
    SplitSexagesimal(1, h, m, s, NormHours(hours));
    if (h == 24)
        h = 0;
}

// The %.2d of the Dec texts needs an integer; the seconds were already rounded to whole ones by
// the split with 0 decimals.
int64_t WholeSeconds(double seconds)
{
    return platform::Round(seconds);
}

} // namespace

std::string FormatRA(double hours)
{
    if (!std::isfinite(hours))
        return kNoValue;
    int32_t h = 0, m = 0;
    double s = 0;
    SplitRA(hours, h, m, s);
    return platform::Format("%.2dh %.2dm %04.1fs", {h, m, s});
}

std::string FormatDec(double degrees)
{
    if (!std::isfinite(degrees))
        return kNoValue;
    int32_t d = 0, m = 0;
    double s = 0;
    SplitSexagesimal(0, d, m, s, degrees);
    // The split drops the sign, so it is taken from the argument. This keeps the minus on -0.5,
    // whose whole part is 0.
    return platform::Format("%s%.2d\u00B0 %.2d\u2032 %.2d\u2033",
                            {degrees < 0 ? "\u2212" : "+", d, m, WholeSeconds(s)});
}

std::string FormatDegMin(double degrees)
{
    if (!std::isfinite(degrees))
        return kNoValue;
    int32_t d = 0, m = 0;
    double s = 0;
    SplitSexagesimal(0, d, m, s, std::fabs(degrees));
    // The seconds are cut off, not rounded into the minutes: 10.99 is 10° 59′ 24″ and shows 10°
    // 59′.
    return platform::Format("%d\u00B0 %.2d\u2032", {d, m});
}

std::string FormatRAPlain(double hours)
{
    if (!std::isfinite(hours))
        return {};
    int32_t h = 0, m = 0;
    double s = 0;
    SplitRA(hours, h, m, s);
    return platform::Format("%.2d %.2d %04.1f", {h, m, s});
}

std::string FormatDecPlain(double degrees)
{
    if (!std::isfinite(degrees))
        return {};
    int32_t d = 0, m = 0;
    double s = 0;
    SplitSexagesimal(0, d, m, s, degrees);
    return platform::Format("%s%.2d %.2d %.2d", {degrees < 0 ? "-" : "+", d, m, WholeSeconds(s)});
}

bool ParseSexagesimal(std::string_view text, double& value)
{
    // Set first, so that each refusal below leaves 0 behind.
    value = 0;
    std::string s = platform::Trim(text);
    // The signs and marks outside ASCII take several bytes in UTF-8, while the loop below looks at
    // single chars, so they are replaced beforehand.
    s = platform::ReplaceAll(s, "\u2212", "-");
    for (const char* mark : {"\u00B0", "\u2032", "\u2033"})
        s = platform::ReplaceAll(s, mark, " ");
    std::replace(s.begin(), s.end(), ',', '.');
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-'))
    {
        negative = s[0] == '-';
        // With the leading sign gone, a further one is an unknown character to the loop, which
        // refuses "--5" and "12-30".
        s.erase(0, 1);
    }
    // A number is stored only when a separator follows, so the last one needs this space.
    s += ' ';
    std::vector<double> values;
    std::string token;
    for (const char c : s)
    {
        if ((c >= '0' && c <= '9') || c == '.')
        {
            token += c;
            continue;
        }
        if (std::string_view("\t \"':DHMSdhms").find(c) == std::string_view::npos)
            return false;
        // Runs of separators, such as a mark followed by a space, count as one.
        if (token.empty())
            continue;
        double v = 0;
        if (!platform::TryStrToFloat(token, v) || values.size() == 3)
            return false;
        values.push_back(v);
        token.clear();
    }
    if (values.empty())
        return false;
    values.resize(3, 0.0);
    // Written as a negated less-than so that a NaN would be refused too.
    if (!(values[1] < 60.0) || !(values[2] < 60.0))
        return false;
    const double v = values[0] + values[1] / 60.0 + values[2] / 3600.0;
    // The sign applies to the whole sum, so "-0:30" gives -0.5.
    value = negative ? -v : v;
    return true;
}

bool ParseRA(std::string_view text, double& hours)
{
    // A number outside the range returns false but stays in hours, so the result counts only when
    // this returns true. ParseDec behaves the same way.
    return ParseSexagesimal(text, hours) && hours >= 0.0 && hours < 24.0;
}

bool ParseDec(std::string_view text, double& degrees)
{
    return ParseSexagesimal(text, degrees) && std::fabs(degrees) <= 90.0;
}

} // namespace capture
