/*
 * Finds the axis a mount turns about from three pointing directions and measures how far it lies
 * from the celestial pole. Directions are vectors in the horizontal frame: equatorial positions
 * are converted through the site's sidereal time, refraction and the sky's turning can be taken
 * out, and the normal of the plane through the three points is compared with PoleVector.
 * SolveAltAzAdjust separately fits the turn and tilt that carry one direction onto another, and
 * ChoosePolarStart scores where the three points may begin.
 */
#include "capture/sky/solve/polar/uPolarAlign.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace capture
{

namespace
{

// Sidereal rotation of the sky in degrees per SI second.
constexpr double kSiderealDegPerSecond = 0.004178074166666667;
// One hour of sidereal rotation (15.041067 degrees) in radians.
constexpr double kSiderealHourRad = 0.26251614216306596;
// Declination of the north galactic pole and RA (deg) of its ascending node reference.
constexpr double kGalPoleDecDeg = 27.12825;
constexpr double kGalNodeRaDeg = 192.85948;

// Rounding can push a sine just past 1, where asin returns NaN. A NaN argument passes through
// unchanged, and ChoosePolarStart relies on that to notice a missing latitude.
double Clamp1(double v)
{
    return std::clamp(v, -1.0, 1.0);
}

TVec3 Add3(const TVec3& a, const TVec3& b)
{
    return {a.X + b.X, a.Y + b.Y, a.Z + b.Z};
}

TVec3 Scale3(const TVec3& a, double s)
{
    return {a.X * s, a.Y * s, a.Z * s};
}

double Length3(const TVec3& a)
{
    return std::sqrt(Dot3(a, a));
}

// The same azimuth at another altitude (degrees).
TVec3 WithAltitude(const TVec3& v, double altDeg)
{
    double alt = 0, az = 0;
    VectorToAngles(v, alt, az);
    (void)alt;
    return UnitVector(altDeg, az);
}

} // namespace

TVec3 Vec3(double x, double y, double z)
{
    return {x, y, z};
}

double Dot3(const TVec3& a, const TVec3& b)
{
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}

TVec3 Cross3(const TVec3& a, const TVec3& b)
{
    return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}

TVec3 Sub3(const TVec3& a, const TVec3& b)
{
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}

// The zero vector passes through instead of becoming NaN, which is how AxisFromThreePoints reports
// points that span no plane.
TVec3 Normalize3(const TVec3& v)
{
    const double len = Length3(v);
    return len == 0 ? v : Scale3(v, 1.0 / len);
}

// Both atan2 arguments scale with the two lengths, so the inputs need not be unit vectors.
double AngleBetween(const TVec3& a, const TVec3& b)
{
    return std::atan2(Length3(Cross3(a, b)), Dot3(a, b));
}

TVec3 UnitVector(double latDeg, double lonDeg)
{
    const double p = latDeg * kDegToRad, l = lonDeg * kDegToRad;
    return {std::cos(p) * std::cos(l), std::cos(p) * std::sin(l), std::sin(p)};
}

void VectorToAngles(const TVec3& v, double& latDeg, double& lonDeg)
{
    const TVec3 n = Normalize3(v);
    latDeg = std::asin(Clamp1(n.Z)) * kRadToDeg;
    lonDeg = NormDegrees(std::atan2(n.Y, n.X) * kRadToDeg);
}

// A positive quarter turn about the zenith takes north (1, 0, 0) to east (0, 1, 0).
TVec3 RotateAboutAxis(const TVec3& v, const TVec3& axis, double theta)
{
    const TVec3 k = Normalize3(axis);
    const double c = std::cos(theta), s = std::sin(theta);
    return Add3(Add3(Scale3(v, c), Scale3(Cross3(k, v), s)), Scale3(k, Dot3(k, v) * (1 - c)));
}

// The tilt must come first, since the two rotations do not commute. With a = 0 and b = 0.01 the
// north horizon rises by 0.01 rad, while a direction due south sinks by as much.
TVec3 AltAzAdjust(const TVec3& v, double a, double b)
{
    const double cb = std::cos(b), sb = std::sin(b), ca = std::cos(a), sa = std::sin(a);
    const TVec3 t{v.X * cb - v.Z * sb, v.Y, v.X * sb + v.Z * cb};
    return {t.X * ca - t.Y * sa, t.X * sa + t.Y * ca, t.Z};
}

// Undoes the steps in reverse order: the turn by -a first, then the tilt by -b.
TVec3 AltAzAdjustInverse(const TVec3& v, double a, double b)
{
    const double cb = std::cos(b), sb = std::sin(b), ca = std::cos(a), sa = std::sin(a);
    const TVec3 t{v.X * ca + v.Y * sa, -v.X * sa + v.Y * ca, v.Z};
    return {t.X * cb + t.Z * sb, t.Y, -t.X * sb + t.Z * cb};
}

void SolveAltAzAdjust(const TVec3& from, const TVec3& to, double& a, double& b)
{
    constexpr double h = 1e-6;
    // Starting from no adjustment leads the fit to the solution near zero, and gives the caller
    // zeros if the first system is already singular.
    a = 0;
    b = 0;
    for (int iter = 0; iter < 20; ++iter)
    {
        const TVec3 g = AltAzAdjust(from, a, b);
        const TVec3 r = Sub3(to, g);
        // Forward differences stand in for the derivatives by a and b.
        const TVec3 ja = Scale3(Sub3(AltAzAdjust(from, a + h, b), g), 1.0 / h);
        const TVec3 jb = Scale3(Sub3(AltAzAdjust(from, a, b + h), g), 1.0 / h);
        const double saa = Dot3(ja, ja), sbb = Dot3(jb, jb), sab = Dot3(ja, jb);
        const double ra = Dot3(ja, r), rb = Dot3(jb, r);
        // The determinant vanishes when one movement has no effect: turning does nothing to a
        // direction at the zenith, tilting nothing to one due east on the horizon.
        const double det = saa * sbb - sab * sab;
        // A singular system (also NaN input, which fails this test) keeps the last estimate.
        if (!(std::fabs(det) >= 1e-18))
            return;
        // Cramer's rule on the 2 by 2 normal equations.
        const double da = (sbb * ra - sab * rb) / det;
        const double db = (saa * rb - sab * ra) / det;
        a += da;
        b += db;
        if (std::fabs(da) < 1e-12 && std::fabs(db) < 1e-12)
            return;
    }
}

TVec3 HorizontalVector(double ra, double dec, TDateTime utc, double latitudeDeg, double eastLongitudeDeg)
{
    double alt = 0, az = 0;
    EquatorialToHorizontal(alt, az, ra, dec, LocalSiderealTime(utc, eastLongitudeDeg), latitudeDeg);
    return UnitVector(alt, az);
}

void HorizontalVectorToRaDec(const TVec3& v, double& ra, double& dec, TDateTime utc, double latitudeDeg,
                             double eastLongitudeDeg)
{
    double alt = 0, az = 0;
    VectorToAngles(v, alt, az);
    HorizontalToEquatorial(ra, dec, alt, az, LocalSiderealTime(utc, eastLongitudeDeg), latitudeDeg);
}

// The visible pole stands as high as the latitude's absolute value, due north or due south:
// latitude -30 gives altitude 30 at azimuth 180. The equator counts as north.
TVec3 PoleVector(double latitudeDeg)
{
    return latitudeDeg >= 0 ? UnitVector(std::fabs(latitudeDeg), 0) : UnitVector(std::fabs(latitudeDeg), 180);
}

TVec3 AxisFromThreePoints(const TVec3& p1, const TVec3& p2, const TVec3& p3, double latitudeDeg)
{
    // Points reached by turning about one axis lie on a circle whose plane is perpendicular to it.
    // The order of the points only flips the normal's sign, which the next line settles.
    const TVec3 n = Normalize3(Cross3(Sub3(p2, p1), Sub3(p3, p1)));
    return Dot3(n, PoleVector(latitudeDeg)) < 0 ? Scale3(n, -1) : n;
}

TPolarError AxisError(const TVec3& axis, const TVec3& pole)
{
    TPolarError e;
    double poleAlt = 0, poleAz = 0;
    VectorToAngles(axis, e.AxisAlt, e.AxisAz);
    VectorToAngles(pole, poleAlt, poleAz);
    e.AltErr = (e.AxisAlt - poleAlt) * 60;
    const double dAz = e.AxisAz - poleAz;
    // Wraps the difference into [-180, 180): an axis at 359.5 against a pole at 0 gives k = 1 and
    // -0.5 degrees, not 359.5. The cosine then turns it into distance on the sky, -15 arcmin at
    // altitude 60.
    const double k = std::floor((dAz + 180) / 360);
    e.AzErr = (dAz - 360 * k) * std::cos(e.AxisAlt * kDegToRad) * 60;
    e.TotalErr = AngleBetween(axis, pole) * kRadToDeg * 60;
    return e;
}

TPolarError AxisErrorToPole(const TVec3& axis, double latitudeDeg)
{
    return AxisError(axis, PoleVector(latitudeDeg));
}

double RefractionDeg(double trueAltDeg)
{
    // Cutting off here also keeps the formula away from its division by zero at -5.11.
    if (trueAltDeg < -1)
        return 0;
    // The formula yields arcminutes, hence the final division by 60. At altitude 0 the argument is
    // 2.016 degrees and the result 28.98 arcmin, or 0.483 degrees.
    const double arg = (trueAltDeg + 10.3 / (trueAltDeg + 5.11)) * kDegToRad;
    return 1.02 / std::tan(arg) / 60;
}

double ApparentAltitude(double trueAltDeg)
{
    return trueAltDeg + RefractionDeg(trueAltDeg);
}

// RefractionDeg expects the true altitude, which is the unknown here, so the estimate is fed back
// four times, starting from the apparent one.
double TrueAltitude(double apparentAltDeg)
{
    double t = apparentAltDeg;
    for (int i = 0; i < 4; ++i)
        t = apparentAltDeg - RefractionDeg(t);
    return t;
}

TVec3 RefractVector(const TVec3& v)
{
    double alt = 0, az = 0;
    VectorToAngles(v, alt, az);
    return WithAltitude(v, ApparentAltitude(alt));
}

TVec3 UnrefractVector(const TVec3& v)
{
    double alt = 0, az = 0;
    VectorToAngles(v, alt, az);
    return WithAltitude(v, TrueAltitude(alt));
}

// Compares where RA 0, Dec 0 really stands an hour later with a positive turn about the pole. That
// point is 90 degrees from the pole, so a wrong sense misses by about 30 degrees, far over the
// 0.01 rad limit.
int32_t DiurnalRotationSign(double latitudeDeg)
{
    const TDateTime t0 = platform::EncodeDateTime(2026, 1, 1, 0, 0, 0, 0);
    const TVec3 u1 = HorizontalVector(0, 0, t0, latitudeDeg, 0);
    const TVec3 u2 = HorizontalVector(0, 0, t0 + 1.0 / 24, latitudeDeg, 0);
    const TVec3 w = RotateAboutAxis(u1, PoleVector(latitudeDeg), kSiderealHourRad);
    return AngleBetween(w, u2) < 0.01 ? 1 : -1;
}

// The axis must point to the same pole as PoleVector(latitudeDeg), because the sign is determined
// for that one. At latitude 50, 3600 seconds give -15.04 degrees.
TVec3 UndoSiderealRotation(const TVec3& v, const TVec3& axis, double seconds, double latitudeDeg)
{
    const double deg = -DiurnalRotationSign(latitudeDeg) * kSiderealDegPerSecond * seconds;
    return RotateAboutAxis(v, axis, deg * kDegToRad);
}

double PolarPointHourAngle(int32_t direction, int32_t k, double ha0, double stepDeg)
{
    // Hour angle falls as RA grows, hence the minus; dividing by 15 turns degrees into hours.
    return ha0 - direction * k * stepDeg / 15;
}

double AltitudeOf(double haHours, double decDeg, double latitudeDeg)
{
    const double p = latitudeDeg * kDegToRad, d = decDeg * kDegToRad;
    return std::asin(
               Clamp1(std::sin(p) * std::sin(d) + std::cos(p) * std::cos(d) * std::cos(haHours * 15 * kDegToRad))) *
           kRadToDeg;
}

double GalacticLatitude(double raHours, double decDeg)
{
    const double d = decDeg * kDegToRad, g = kGalPoleDecDeg * kDegToRad;
    // The sine reaches 1, latitude 90, exactly at the declination and RA held in the two
    // constants.
    const double s =
        std::sin(d) * std::sin(g) + std::cos(d) * std::cos(g) * std::cos((raHours * 15 - kGalNodeRaDeg) * kDegToRad);
    return std::asin(Clamp1(s)) * kRadToDeg;
}

bool ChoosePolarStart(TPaStart kind, double& ha0, double& dec, int32_t& direction, double& lowestAlt,
                      double latitudeDeg, double stepDeg, double minAltDeg, double lst)
{
    // Set before any test, so a failed search never leaves the caller's old values in the outputs.
    ha0 = 0;
    dec = 0;
    direction = 1;
    lowestAlt = -90;
    struct TCandidate
    {
        double Ha0;
        int32_t Dir;
    };
    // Hours from the first point to the third, 4 for a step of 30 degrees.
    const double span = 2 * stepDeg / 15;
    TCandidate list[4];
    int count = 0;
    if (kind == TPaStart::psAuto || kind == TPaStart::psMeridian)
    {
        // With a step of 30 the points fall at -4.25, -2.25 and -0.25 h, stopping a quarter hour
        // short of the meridian; the next entry mirrors them, so neither run crosses it.
        list[count++] = {-(span + 0.25), -1};
        list[count++] = {span + 0.25, +1};
    }
    // Centres the run on hour angle -3: a step of 30 gives -5, -3 and -1 h. The west entry mirrors
    // it. psCurrent adds no candidate and so returns false.
    if (kind == TPaStart::psAuto || kind == TPaStart::psEast)
        list[count++] = {-3 - stepDeg / 15, -1};
    if (kind == TPaStart::psAuto || kind == TPaStart::psWest)
        list[count++] = {3 + stepDeg / 15, +1};

    const double s = latitudeDeg >= 0 ? 1 : -1;
    const bool haveLst = !std::isnan(lst);
    double best = -std::numeric_limits<double>::max();
    bool found = false;
    for (int c = 0; c < count; ++c)
        for (int j = 0; j <= 6; ++j)
        {
            // Tries declinations from 0 to 60 on the side of the visible pole.
            const double d = s * 10 * j;
            double lowest = 90, galactic = 0;
            for (int k = 0; k < 3; ++k)
            {
                const double ha = PolarPointHourAngle(list[c].Dir, k, list[c].Ha0, stepDeg);
                const double alt = AltitudeOf(ha, d, latitudeDeg);
                // NaN (a site without a latitude) makes the whole position unusable.
                lowest = std::isnan(alt) ? alt : std::min(lowest, alt);
                // Sidereal time minus hour angle is the RA; it may leave 0 to 24, which the cosine
                // in GalacticLatitude tolerates.
                if (haveLst)
                    galactic = std::max(galactic, std::fabs(GalacticLatitude(lst - ha, d)));
                if (std::isnan(lowest))
                    break;
            }
            // Written as a negation so that NaN is refused too.
            if (!(lowest >= minAltDeg))
                continue;
            // Height beyond 50 degrees earns nothing more. Lowest 55, Dec 20 and galactic latitude
            // 45 score 50 + 14.1 - 15 = 49.1.
            const double score = std::min(lowest, 50.0) + 15 * std::cos(d * kDegToRad) - std::max(0.0, galactic - 30);
            // East and west mirror images tie when there is no sidereal time; the margin keeps
            // rounding from deciding, so the earlier candidate stays.
            if (score > best + 1e-9)
            {
                best = score;
                ha0 = list[c].Ha0;
                dec = d;
                direction = list[c].Dir;
                lowestAlt = lowest;
                found = true;
            }
        }
    return found;
}

} // namespace capture
