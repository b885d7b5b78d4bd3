#pragma once
// Geometry of the three-point polar alignment: unit vectors in the local horizontal frame, the
// mount's right-ascension axis from three pointing directions, its error against the celestial
// pole, atmospheric refraction, the sky's diurnal rotation, the altitude and azimuth adjustment
// that moves one direction onto another, and the choice of a start position for the three points.
// Pure functions without state.
//
// Horizontal frame: X to the north horizon, Y to the east horizon, Z to the zenith; altitude h and
// azimuth A (from north through east) give (cos h cos A, cos h sin A, sin h). Angles in degrees
// unless a name or comment says radians; RA, hour angle and sidereal time in hours.

#include "capture/sky/core/uAstroCalc.h"

#include <cstdint>

namespace capture
{

struct TVec3
{
    double X = 0;
    double Y = 0;
    double Z = 0;
};

// Altitude error (arcmin, axis minus pole), azimuth error (arcmin on the sky), total error (arcmin,
// the angle between axis and pole), axis altitude and azimuth (degrees).
struct TPolarError
{
    double AltErr = 0;
    double AzErr = 0;
    double TotalErr = 0;
    double AxisAlt = 0;
    double AxisAz = 0;
};

// Kind of start position of a three-point run; the ordinals are list indices and stored values.
enum class TPaStart : int32_t
{
    psCurrent = 0,
    psAuto = 1,
    psMeridian = 2,
    psEast = 3,
    psWest = 4
};

TVec3 Vec3(double x, double y, double z);
double Dot3(const TVec3& a, const TVec3& b);
TVec3 Cross3(const TVec3& a, const TVec3& b);
TVec3 Sub3(const TVec3& a, const TVec3& b);
// Unchanged when the length is 0.
TVec3 Normalize3(const TVec3& v);
// Radians, atan2(|a x b|, a . b): accurate for small and for nearly opposite angles.
double AngleBetween(const TVec3& a, const TVec3& b);
TVec3 UnitVector(double latDeg, double lonDeg);
void VectorToAngles(const TVec3& v, double& latDeg, double& lonDeg);
// Rodrigues rotation by theta radians about `axis` (normalised here).
TVec3 RotateAboutAxis(const TVec3& v, const TVec3& axis, double theta);
// Altitude tilt b about the east-west line, then azimuth turn a about the zenith (radians).
TVec3 AltAzAdjust(const TVec3& v, double a, double b);
TVec3 AltAzAdjustInverse(const TVec3& v, double a, double b);
// Gauss-Newton fit of the a and b (radians) with AltAzAdjust(from, a, b) closest to `to`.
void SolveAltAzAdjust(const TVec3& from, const TVec3& to, double& a, double& b);
TVec3 HorizontalVector(double ra, double dec, TDateTime utc, double latitudeDeg, double eastLongitudeDeg);
void HorizontalVectorToRaDec(const TVec3& v, double& ra, double& dec, TDateTime utc, double latitudeDeg,
                             double eastLongitudeDeg);
// The north pole for latitudes >= 0, else the south pole.
TVec3 PoleVector(double latitudeDeg);
// Normal of the plane through the three points, turned towards the visible pole; the zero vector
// when the points do not span a plane (identical or collinear), which callers must refuse.
TVec3 AxisFromThreePoints(const TVec3& p1, const TVec3& p2, const TVec3& p3, double latitudeDeg);
TPolarError AxisError(const TVec3& axis, const TVec3& pole);
TPolarError AxisErrorToPole(const TVec3& axis, double latitudeDeg);
// Refraction in degrees for a true altitude (0 below -1 degree).
double RefractionDeg(double trueAltDeg);
double ApparentAltitude(double trueAltDeg);
double TrueAltitude(double apparentAltDeg);
TVec3 RefractVector(const TVec3& v);
TVec3 UnrefractVector(const TVec3& v);
// +1 when a positive rotation about PoleVector(latitude) follows the sky's motion, else -1.
int32_t DiurnalRotationSign(double latitudeDeg);
// Turns a direction back by the sidereal rotation of `seconds` about `axis`.
TVec3 UndoSiderealRotation(const TVec3& v, const TVec3& axis, double seconds, double latitudeDeg);
// Hour angle of point k of a run starting at ha0 with direction +1 (RA grows) or -1.
double PolarPointHourAngle(int32_t direction, int32_t k, double ha0, double stepDeg);
double AltitudeOf(double haHours, double decDeg, double latitudeDeg);
double GalacticLatitude(double raHours, double decDeg);
// Best start of the three points for `kind`; false (outputs at HA0 0, Dec 0, direction +1, lowest
// -90) when no candidate keeps all points at least minAltDeg high. `lst` may be NaN (no
// galactic-plane term); a latitude that is not a number qualifies no position.
bool ChoosePolarStart(TPaStart kind, double& ha0, double& dec, int32_t& direction, double& lowestAlt,
                      double latitudeDeg, double stepDeg, double minAltDeg, double lst);

} // namespace capture
