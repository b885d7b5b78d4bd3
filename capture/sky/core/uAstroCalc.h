#pragma once
// Positional astronomy of the camera program: time scales, the Sun's position, equatorial and
// horizontal coordinates, field rotation, great-circle distance, IAU 1976 precession and the
// sexagesimal texts of right ascension and declination. Pure functions, no state; every text
// uses the point as decimal separator whatever the locale.
//
// Units: RA, sidereal time and hour angle in hours; Dec, altitude, azimuth, latitude, longitude
// (east positive) and distances in degrees; azimuth from north through east. Date-times are the
// class library's TDateTime in UTC.

#include "platform/classlib/DateTime.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace capture
{

using platform::TDateTime;

inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kRadToDeg = 57.29577951308232;
inline constexpr double kJ2000 = 2451545.0;

TDateTime NowUtc();
double JulianDateFromDateTime(TDateTime t);
double NormHours(double hours);
double NormDegrees(double degrees);
double LocalSiderealTime(TDateTime utc, double eastLongitudeDeg);
// Fills RA (h) and Dec (deg) of the Sun, low-precision formula (about 0.01 deg); returns the Dec.
double SunPosition(double& ra, double& dec, TDateTime utc);
double SunAltitude(TDateTime utc, double latitudeDeg, double eastLongitudeDeg);
double HourAngle(double ra, double lst);
// Degrees per minute, or NaN when an argument is not finite or the altitude is above 89.5 deg.
double FieldRotationRate(double altitudeDeg, double azimuthDeg, double latitudeDeg);
double EquatorialToHorizontal(double& alt, double& az, double ra, double dec, double lst, double latitudeDeg);
double HorizontalToEquatorial(double& ra, double& dec, double alt, double az, double lst, double latitudeDeg);
double AngularSeparationDeg(double ra1, double dec1, double ra2, double dec2);
// Moves the pair from one Julian date to another; nothing when they are under 0.01 day apart.
void Precess(double& ra, double& dec, double jdFrom, double jdTo);
void PrecessJ2000ToNow(double& ra, double& dec);
void PrecessNowToJ2000(double& ra, double& dec);

// Splits abs(value) into whole, minutes and seconds, rounded (ties to even) to `decimals`
// decimals of a second first. A value that is not finite gives 0, 0 and NaN.
void SplitSexagesimal(int decimals, int32_t& whole, int32_t& minutes, double& seconds, double value);
// "05h 35m 17.3s"; "–" for a value that is not finite.
std::string FormatRA(double hours);
// "+41° 16′ 09″" with U+2212 as minus sign; "–" for a value that is not finite.
std::string FormatDec(double degrees);
// "11° 00′"; "–" for a value that is not finite.
std::string FormatDegMin(double degrees);
// "05 35 17.3" and "+41 16 09" for FITS values and mount protocols; empty for a value that is not
// finite, so that no garbage number reaches a header or a mount.
std::string FormatRAPlain(double hours);
std::string FormatDecPlain(double degrees);
bool ParseSexagesimal(std::string_view text, double& value);
bool ParseRA(std::string_view text, double& hours);
bool ParseDec(std::string_view text, double& degrees);

} // namespace capture
