/*
 * Works out approximate places, phases, brightness and apparent sizes of seven planets and the
 * Moon, paints them as lit discs into an image, and draws up random satellite trails for the same
 * view. BodyPosition drives the first half: it finds the Sun, branches to the planet or Moon path,
 * then shifts the result to the observer and derives the disc size and limb angle. RenderBodies
 * takes those records, samples a shading function over each disc and adds electrons to pixels
 * already there. Nothing is kept between calls; only constant tables are shared. Right ascension
 * and declination are J2000 radians, while phase, tilt and position angles are degrees.
 */
#include "capture/sky/core/OrvoSkyBodies.h"

#include "platform/classlib/Strings.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace capture
{

namespace
{

constexpr double Pi = std::numbers::pi;
constexpr double Rad = Pi / 180.0;
constexpr double AuKm = 149597870.7;

// Keplerian elements and their rates per Julian century for approximate positions, valid
// 1800-2050, with respect to the mean ecliptic and equinox of J2000: E. M. Standish (JPL Solar
// System Dynamics), "Keplerian Elements for Approximate Positions of the Major Planets", Table 1.
// Columns: a, da, e, de, I, dI, L, dL, long. perihelion, rate, long. node, rate.
constexpr double Elements[8][12] = {
    {0.38709927, 0.00000037, 0.20563593, 0.00001906, 7.00497902, -0.00594749, 252.25032350, 149472.67411175,
     77.45779628, 0.16047689, 48.33076593, -0.12534081},
    {0.72333566, 0.00000390, 0.00677672, -0.00004107, 3.39467605, -0.00078890, 181.97909950, 58517.81538729,
     131.60246718, 0.00268329, 76.67984255, -0.27769418},
    {1.00000261, 0.00000562, 0.01671123, -0.00004392, -0.00001531, -0.01294668, 100.46457166, 35999.37244981,
     102.93768193, 0.32327364, 0.0, 0.0},
    {1.52371034, 0.00001847, 0.09339410, 0.00007882, 1.84969142, -0.00813131, -4.55343205, 19140.30268499, -23.94362959,
     0.44441088, 49.55953891, -0.29257343},
    {5.20288700, -0.00011607, 0.04838624, -0.00013253, 1.30439695, -0.00183714, 34.39644051, 3034.74612775, 14.72847983,
     0.21252668, 100.47390909, 0.20469106},
    {9.53667594, -0.00125060, 0.05386179, -0.00050991, 2.48599187, 0.00193609, 49.95424423, 1222.49362201, 92.59887831,
     -0.41897216, 113.66242448, -0.28867794},
    {19.18916464, -0.00196176, 0.04725744, -0.00004397, 0.77263783, -0.00242939, 313.23810451, 428.48202785,
     170.95427630, 0.40805281, 74.01692503, 0.04240589},
    {30.06992276, 0.00026291, 0.00859048, 0.00005105, 1.77004347, 0.00035372, -55.12002969, 218.45945325, 44.96476227,
     -0.32241464, 131.78422574, -0.00508664},
};
constexpr int32_t EarthRow = 2;
// Maps a body's enum value to its row in Elements, skipping Earth's row 2, so Mars (2) reads row
// 3. The Moon's value 7 has no entry here, which is why PlanetPosition must never be given the
// Moon.
constexpr std::array<int32_t, 7> PlanetRow = {0, 1, 3, 4, 5, 6, 7};

struct TLunarTerm
{
    // Integer multiples of the four lunar arguments, summed to give the angle of the term: {2, 0,
    // -1, 0} stands for 2D - Mp.
    int8_t D, M, Mp, F;
    int32_t A, B; // sine coefficient (1e-6 degree); cosine coefficient of the distance (m)
};

// The largest terms of the lunar longitude and distance (the first 32 rows of table 47.A) and of
// the latitude (the first 14 rows of table 47.B) of J. Meeus, Astronomical Algorithms, 2nd ed.,
// chapter 47 (after ELP-2000/82).
constexpr TLunarTerm LongitudeTerms[32] = {
    {0, 0, 1, 0, 6288774, -20905355}, {2, 0, -1, 0, 1274027, -3699111}, {2, 0, 0, 0, 658314, -2955968},
    {0, 0, 2, 0, 213618, -569925},    {0, 1, 0, 0, -185116, 48888},     {0, 0, 0, 2, -114332, -3149},
    {2, 0, -2, 0, 58793, 246158},     {2, -1, -1, 0, 57066, -152138},   {2, 0, 1, 0, 53322, -170733},
    {2, -1, 0, 0, 45758, -204586},    {0, 1, -1, 0, -40923, -129620},   {1, 0, 0, 0, -34720, 108743},
    {0, 1, 1, 0, -30383, 104755},     {2, 0, 0, -2, 15327, 10321},      {0, 0, 1, 2, -12528, 0},
    {0, 0, 1, -2, 10980, 79661},      {4, 0, -1, 0, 10675, -34782},     {0, 0, 3, 0, 10034, -23210},
    {4, 0, -2, 0, 8548, -21636},      {2, 1, -1, 0, -7888, 24208},      {2, 1, 0, 0, -6766, 30824},
    {1, 0, -1, 0, -5163, -8379},      {1, 1, 0, 0, 4987, -16675},       {2, -1, 1, 0, 4036, -12831},
    {2, 0, 2, 0, 3994, -10445},       {4, 0, 0, 0, 3861, -11650},       {2, 0, -3, 0, 3665, 14403},
    {0, 1, -2, 0, -2689, -7003},      {2, 0, -1, 2, -2602, 0},          {2, -1, -2, 0, 2390, 10056},
    {1, 0, 1, 0, -2348, 6322},        {2, -2, 0, 0, 2236, -9884},
};
// Only A is used for the latitude; B stays 0 because the distance is summed from LongitudeTerms
// alone.
constexpr TLunarTerm LatitudeTerms[14] = {
    {0, 0, 0, 1, 5128122, 0}, {0, 0, 1, 1, 280602, 0},  {0, 0, 1, -1, 277693, 0}, {2, 0, 0, -1, 173237, 0},
    {2, 0, -1, 1, 55413, 0},  {2, 0, -1, -1, 46271, 0}, {2, 0, 0, 1, 32573, 0},   {0, 0, 2, 1, 17198, 0},
    {2, 0, 1, -1, 9266, 0},   {0, 0, 2, -1, 8822, 0},   {2, -1, 0, -1, 8216, 0},  {2, 0, -2, -1, 4324, 0},
    {2, 0, 1, 1, 4200, 0},    {2, 1, 0, -1, -3359, 0},
};

constexpr const char* Names[BodyCount] = {"Mercury", "Venus", "Mars", "Jupiter", "Saturn", "Uranus", "Neptune", "Moon"};

// Julian centuries from J2000, the time unit of all the polynomials below. JD 2451545.0 gives 0,
// and earlier dates give negative values.
double Centuries(double jd)
{
    return (jd - 2451545.0) / 36525.0;
}

double WrapTwoPi(double a)
{
    return a - 2 * Pi * std::floor(a / (2 * Pi));
}

TVector3 Minus(const TVector3& a, const TVector3& b)
{
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}
double Length(const TVector3& v)
{
    return std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z);
}

// Rounding can push a computed sine or cosine just past 1, and asin or acos would then return NaN.
double Clamp1(double x)
{
    return std::clamp(x, -1.0, 1.0);
}

// The Sun seen from Earth is Earth's heliocentric vector reversed, so no separate solar theory is
// needed.
void SunPosition(double T, double& ra, double& dec, double& distance)
{
    const TVector3 earth = PlanetHelioEcliptic(EarthRow, T);
    EclipticVectorToEquatorial({-earth.X, -earth.Y, -earth.Z}, ra, dec, distance);
}

// Fills the geocentric record of a planet. It relies on sunRa and sunDec being geocentric J2000
// values for the same T, since the elongation is measured against them.
void PlanetPosition(TOrvoBody body, double T, TOrvoBodyPos& p, double sunRa, double sunDec)
{
    const int32_t row = PlanetRow[size_t(body)];
    const TVector3 earth = PlanetHelioEcliptic(EarthRow, T);
    // Light time: the planet where it was when the light we see left it.
    double tau = 0;
    TVector3 helio, geo;
    // The first pass uses tau = 0 and the next two refine it. Tau is in days, at 0.0057755183 day
    // per AU: a planet 5 AU away is seen where it was about 0.0289 day, or 42 minutes, earlier.
    // Earth stays at T throughout, because only the planet's light is old.
    for (int k = 0; k < 3; ++k)
    {
        helio = PlanetHelioEcliptic(row, T - tau / 36525.0);
        geo = Minus(helio, earth);
        tau = Length(geo) * 0.0057755183;
    }
    EclipticVectorToEquatorial(geo, p.RaRad, p.DecRad, p.DistanceAu);
    p.SunDistanceAu = Length(helio);
    // Both vectors end at the planet, so the angle between them equals the angle at the planet
    // between Sun and Earth. Fully lit is 0 degrees.
    const double dot = helio.X * geo.X + helio.Y * geo.Y + helio.Z * geo.Z;
    p.PhaseAngle = std::acos(Clamp1(dot / (p.SunDistanceAu * p.DistanceAu))) / Rad;
    p.Elongation = AngularDistanceRad(sunRa, sunDec, p.RaRad, p.DecRad) / Rad;
    p.Magnitude = PlanetMagnitude(body, p.SunDistanceAu, p.DistanceAu, p.PhaseAngle);
    if (body == TOrvoBody::obySaturn)
    {
        // J2000 right ascension and declination of Saturn's ring pole, in radians. s is the cosine
        // of the angle between the pole and the line of sight from Earth; its negated arcsine is
        // the tilt, positive when the pole leans towards Earth.
        const double a0 = 0.7084116900919784, d0 = 1.457995697238503;
        const double s = std::sin(d0) * std::sin(p.DecRad) + std::cos(d0) * std::cos(p.DecRad) * std::cos(p.RaRad - a0);
        p.RingTilt = std::asin(Clamp1(-s)) / Rad;
        p.RingAngle = PositionAngleDeg(p.RaRad, p.DecRad, a0, d0);
    }
}

// The lunar series refers to the equinox of date, while the Sun's position is J2000. The Moon is
// therefore precessed to J2000 before the elongation is taken.
void MoonPosition(double jd, double T, TOrvoBodyPos& p, double sunRa, double sunDec, double sunDistance)
{
    double lambda, beta, km;
    MoonEclipticMeeus(T, lambda, beta, km);
    double ra, dec;
    MoonEclipticToEquatorial(lambda, beta, T, ra, dec);
    PrecessDateToJ2000Rad(ra, dec, jd, p.RaRad, p.DecRad);
    // Kept in AU like the planets, so that TopocentricShift and the disc size in BodyPosition work
    // for either kind of body.
    p.DistanceAu = km / AuKm;
    p.SunDistanceAu = sunDistance;
    const double e = AngularDistanceRad(sunRa, sunDec, p.RaRad, p.DecRad);
    p.Elongation = e / Rad;
    // Solves the Sun-Moon-Earth triangle from the elongation. At e = 180 degrees the second
    // argument is positive and the sine is 0, giving phase angle 0 (full); at e = 0 it is
    // negative, giving 180 (new).
    p.PhaseAngle = std::atan2(sunDistance * std::sin(e), p.DistanceAu - sunDistance * std::cos(e)) / Rad;
    const double i = std::abs(p.PhaseAngle);
    p.Magnitude = -12.73 + 0.026 * i + 4e-9 * i * i * i * i + 5 * std::log10(km / 384400.0);
}

} // namespace

// Returns an empty string for a value outside the table; Names must stay in enum order.
std::string BodyName(TOrvoBody body)
{
    const auto k = int32_t(body);
    return k >= 0 && k < BodyCount ? Names[k] : "";
}

// Accepts English and Czech names in either case, with spaces ignored. Accented letters are folded
// to ASCII before the table lookup, so "Měsíc" becomes MESIC and matches the Moon. When nothing
// matches, body is left unchanged.
bool ParseBodyName(std::string_view text, TOrvoBody& body)
{
    std::string s = platform::ReplaceAll(platform::Trim(text), " ", "");
    for (const auto& [from, to] : {std::pair{"Ě", "E"}, {"ě", "E"}, {"Í", "I"}, {"í", "I"}, {"Š", "S"}, {"š", "S"}})
        s = platform::ReplaceAll(s, from, to);
    s = platform::UpperCase(s);
    struct TEntry
    {
        const char* Text;
        TOrvoBody Body;
    };
    static constexpr TEntry Table[] = {
        {"MERCURY", TOrvoBody::obyMercury}, {"MERKUR", TOrvoBody::obyMercury}, {"VENUS", TOrvoBody::obyVenus},
        {"VENUSE", TOrvoBody::obyVenus},    {"MARS", TOrvoBody::obyMars},      {"JUPITER", TOrvoBody::obyJupiter},
        {"SATURN", TOrvoBody::obySaturn},   {"URANUS", TOrvoBody::obyUranus},  {"URAN", TOrvoBody::obyUranus},
        {"NEPTUNE", TOrvoBody::obyNeptune}, {"NEPTUN", TOrvoBody::obyNeptune}, {"MOON", TOrvoBody::obyMoon},
        {"MESIC", TOrvoBody::obyMoon},      {"LUNA", TOrvoBody::obyMoon},
    };
    for (const auto& e : Table)
        if (s == e.Text)
        {
            body = e.Body;
            return true;
        }
    return false;
}

double BodyNorm360(double deg)
{
    return deg - 360.0 * std::floor(deg / 360.0);
}

// Heliocentric position in AU on the J2000 ecliptic, for a row of Elements from 0 to 7. The
// elements are moved linearly to T, Kepler's equation gives the place on the ellipse, and three
// rotations turn the orbital plane into the ecliptic frame.
TVector3 PlanetHelioEcliptic(int32_t row, double T)
{
    const double* r = Elements[row];
    const double a = r[0] + r[1] * T, e = r[2] + r[3] * T, I = (r[4] + r[5] * T) * Rad;
    const double L = r[6] + r[7] * T, peri = r[8] + r[9] * T, node = r[10] + r[11] * T;
    // Mean anomaly is mean longitude less longitude of perihelion. For Earth at T = 0 that is
    // 100.46 - 102.94 = -2.48, wrapped to 357.52 degrees.
    const double M = BodyNorm360(L - peri) * Rad;
    const double w = (peri - node) * Rad, O = node * Rad;
    double E = M + e * std::sin(M);
    // Newton's iteration on E - e sin E = M. The orbits in the table are nearly round, so it
    // settles in a few steps; the limit of 20 only bounds the loop.
    for (int k = 0; k < 20; ++k)
    {
        const double step = (E - e * std::sin(E) - M) / (1 - e * std::cos(E));
        E -= step;
        if (std::abs(step) < 1e-12)
            break;
    }
    const double xp = a * (std::cos(E) - e), yp = a * std::sqrt(1 - e * e) * std::sin(E);
    const double cw = std::cos(w), sw = std::sin(w), cO = std::cos(O), sO = std::sin(O), cI = std::cos(I),
                 sI = std::sin(I);
    return {(cw * cO - sw * sO * cI) * xp + (-sw * cO - cw * sO * cI) * yp,
            (cw * sO + sw * cO * cI) * xp + (-sw * sO + cw * cO * cI) * yp, sw * sI * xp + cw * sI * yp};
}

// Rotates about the x axis by the J2000 obliquity, so v must be on the J2000 ecliptic. A zero
// vector yields declination 0 instead of dividing by zero.
void EclipticVectorToEquatorial(const TVector3& v, double& ra, double& dec, double& distance)
{
    const double eps = 0.4090926102968565;
    const double Y = v.Y * std::cos(eps) - v.Z * std::sin(eps), Z = v.Y * std::sin(eps) + v.Z * std::cos(eps);
    distance = std::sqrt(v.X * v.X + Y * Y + Z * Z);
    ra = std::atan2(Y, v.X);
    if (ra < 0)
        ra += 2 * Pi;
    dec = distance > 0 ? std::asin(Clamp1(Z / distance)) : 0.0;
}

// Geocentric longitude and latitude in degrees for the mean equinox of date, and distance in km.
// Sine sums are in millionths of a degree and the cosine sum is in metres, hence the divisors
// 1000000 and 1000 at the end.
void MoonEclipticMeeus(double T, double& lambda, double& beta, double& distanceKm)
{
    const double Lp = 218.3164477 + 481267.88123421 * T, D = 297.8501921 + 445267.1114034 * T,
                 M = 357.5291092 + 35999.0502909 * T, Mp = 134.9633964 + 477198.8675055 * T,
                 F = 93.272095 + 483202.0175233 * T;
    const double E = 1 - 0.002516 * T - 0.0000074 * T * T;
    // Terms containing the Sun's mean anomaly M depend on the slowly shrinking eccentricity of
    // Earth's orbit, so they are scaled by E once per multiple of M: a term with M = -2 gets E
    // squared.
    auto factor = [&](int8_t m) { return std::abs(m) == 1 ? E : std::abs(m) == 2 ? E * E : 1.0; };
    auto argument = [&](const TLunarTerm& t) { return (t.D * D + t.M * M + t.Mp * Mp + t.F * F) * Rad; };
    double sl = 0, sr = 0, sb = 0;
    for (const auto& t : LongitudeTerms)
    {
        const double arg = argument(t), f = factor(t.M);
        sl += t.A * f * std::sin(arg);
        sr += t.B * f * std::cos(arg);
    }
    for (const auto& t : LatitudeTerms)
        sb += t.A * factor(t.M) * std::sin(argument(t));
    const double A1 = (119.75 + 131.849 * T) * Rad, A2 = (53.09 + 479264.29 * T) * Rad,
                 A3 = (313.45 + 481266.484 * T) * Rad;
    // Small additive corrections outside the tables, in the same millionths of a degree, so they
    // must be added before the scaling below.
    sl += 3958 * std::sin(A1) + 1962 * std::sin((Lp - F) * Rad) + 318 * std::sin(A2);
    sb += -2235 * std::sin(Lp * Rad) + 382 * std::sin(A3) + 175 * std::sin(A1 - F * Rad) +
          175 * std::sin(A1 + F * Rad) + 127 * std::sin((Lp - Mp) * Rad) - 115 * std::sin((Lp + Mp) * Rad);
    lambda = BodyNorm360(Lp + sl / 1000000.0);
    beta = sb / 1000000.0;
    distanceKm = 385000.56 + sr / 1000.0;
}

// Uses the mean obliquity for T, unlike EclipticVectorToEquatorial with its fixed J2000 value,
// because the input is referred to the equinox of date.
void MoonEclipticToEquatorial(double lambdaDeg, double betaDeg, double T, double& ra, double& dec)
{
    const double eps = (23.4392911 - 0.0130042 * T) * Rad, l = lambdaDeg * Rad, b = betaDeg * Rad;
    ra = WrapTwoPi(std::atan2(std::sin(l) * std::cos(eps) - std::tan(b) * std::sin(eps), std::cos(l)));
    dec = std::asin(Clamp1(std::sin(b) * std::cos(eps) + std::cos(b) * std::sin(eps) * std::sin(l)));
}

// Undoes precession by applying the rotations in reverse: z is taken off first, then theta, then
// zeta. For T = 0.25 the three angles are about 576.6, 501.1 and 576.6 arcseconds; at T = 0 the
// place comes back unchanged.
void PrecessDateToJ2000Rad(double ra, double dec, double jd, double& ra2000, double& dec2000)
{
    const double T = Centuries(jd), as = Pi / 180.0 / 3600.0;
    const double zeta = (2306.2181 * T + 0.30188 * T * T + 0.017998 * T * T * T) * as;
    const double z = (2306.2181 * T + 1.09468 * T * T + 0.018203 * T * T * T) * as;
    const double theta = (2004.3109 * T - 0.42665 * T * T - 0.041833 * T * T * T) * as;
    const double a = ra - z;
    ra2000 = WrapTwoPi(std::atan2(std::cos(dec) * std::sin(a),
                                  std::cos(theta) * std::cos(dec) * std::cos(a) + std::sin(theta) * std::sin(dec)) -
                       zeta);
    dec2000 = std::asin(Clamp1(-std::sin(theta) * std::cos(dec) * std::cos(a) + std::cos(theta) * std::sin(dec)));
}

// Moves a geocentric place to the one seen from the given site on a spherical Earth, with
// longitude positive to the east. A NaN latitude or longitude, or a distance that is not positive,
// leaves the place geocentric.
void TopocentricShift(double jd, double latDeg, double lonDeg, double distanceAu, double& ra, double& dec)
{
    if (std::isnan(latDeg) || std::isnan(lonDeg) || !(distanceAu > 0))
        return;
    const double theta = BodyNorm360(280.46061837 + 360.98564736629 * (jd - 2451545.0));
    const double H = (theta + lonDeg) * Rad - ra, phi = latDeg * Rad;
    // Sine of the horizontal parallax. At 384400 km it is 0.0166, nearly a degree, so the shift
    // matters greatly for the Moon and hardly at all for planets.
    const double p = 6378.14 / (distanceAu * AuKm);
    const double A = std::cos(dec) - p * std::cos(phi) * std::cos(H);
    const double dra = std::atan2(-p * std::cos(phi) * std::sin(H), A);
    // The new declination needs the old one and dra, so both are worked out before anything is
    // overwritten.
    dec = std::atan2((std::sin(dec) - p * std::sin(phi)) * std::cos(dra), A);
    ra = WrapTwoPi(ra + dra);
}

// Distance term plus a polynomial in the phase angle; r and delta are in AU, i in degrees. Jupiter
// at r = 5.2, delta = 4.2 and i = 0 gives 5 log10(21.84) - 9.395, about -2.70.
double PlanetMagnitude(TOrvoBody body, double r, double delta, double i)
{
    const double base = 5 * std::log10(r * delta);
    const double i2 = i * i, i3 = i2 * i, i4 = i3 * i;
    switch (body)
    {
    case TOrvoBody::obyMercury:
        return base - 0.613 + 0.06328 * i - 0.0016336 * i2 + 3.3644e-5 * i3 - 3.4265e-7 * i4 + 1.6893e-9 * i4 * i -
               3.0334e-12 * i4 * i2;
    case TOrvoBody::obyVenus:
        return base - 4.384 - 0.001044 * i + 0.0003687 * i2 - 2.814e-6 * i3 + 8.938e-9 * i4;
    case TOrvoBody::obyMars:
        return base - 1.601 + 0.02267 * i - 0.0001302 * i2;
    case TOrvoBody::obyJupiter:
        return base - 9.395 - 0.00037 * i + 0.000616 * i2;
    case TOrvoBody::obySaturn:
        return base - 8.914 + 0.026 * i;
    case TOrvoBody::obyUranus:
        return base - 7.11 + 0.002 * i;
    case TOrvoBody::obyNeptune:
        return base - 7.0;
    default:
        return base;
    }
}

double AngularDistanceRad(double ra1, double dec1, double ra2, double dec2)
{
    return std::acos(Clamp1(std::sin(dec1) * std::sin(dec2) + std::cos(dec1) * std::cos(dec2) * std::cos(ra1 - ra2)));
}

// Direction from the first point to the second, in degrees from north through east, within one
// turn.
double PositionAngleDeg(double ra1, double dec1, double ra2, double dec2)
{
    const double d = ra2 - ra1;
    return BodyNorm360(std::atan2(std::cos(dec2) * std::sin(d),
                                  std::sin(dec2) * std::cos(dec1) - std::cos(dec2) * std::sin(dec1) * std::cos(d)) /
                       Rad);
}

TOrvoBodyPos BodyPosition(TOrvoBody body, double jd, double latDeg, double lonDeg)
{
    TOrvoBodyPos p;
    p.Body = body;
    const double T = Centuries(jd);
    double sunRa, sunDec, sunDistance;
    SunPosition(T, sunRa, sunDec, sunDistance);
    if (body == TOrvoBody::obyMoon)
        MoonPosition(jd, T, p, sunRa, sunDec, sunDistance);
    else
        PlanetPosition(body, T, p, sunRa, sunDec);
    // The shift touches only right ascension and declination: distance, phase and magnitude stay
    // geocentric. It comes before the limb angle, which therefore starts from the place where the
    // disc will be drawn.
    TopocentricShift(jd, latDeg, lonDeg, p.DistanceAu, p.RaRad, p.DecRad);
    // Apparent radius in arcseconds. A radius of 1737.4 km at 384400 km gives about 932.
    p.SemiDiameter = std::atan(BodyRadiusKm[size_t(body)] / (p.DistanceAu * AuKm)) / Rad * 3600.0;
    p.LimbAngle = PositionAngleDeg(p.RaRad, p.DecRad, sunRa, sunDec);
    return p;
}

TOrvoBodyPositions AllBodyPositions(double jd, double latDeg, double lonDeg)
{
    TOrvoBodyPositions all;
    for (int32_t b = 0; b < BodyCount; ++b)
        all.push_back(BodyPosition(TOrvoBody(b), jd, latDeg, lonDeg));
    return all;
}

// Repeatable value from 0 to 1 for a lattice point. The arithmetic is unsigned, so negative
// indices and overflow simply wrap.
double LatticeHash(uint32_t seed, int32_t i, int32_t j)
{
    uint32_t h = uint32_t(i) * 0x165667B1u + uint32_t(j) * 0x27D4EB2Fu + seed * 0x85EBCA77u;
    h = (h ^ (h >> 13)) * 0x4BF19F61u;
    return double((h ^ (h >> 16)) & 0xFFFFFFu) / 16777215.0;
}

double BodyValueNoise(uint32_t seed, double x, double y)
{
    const double fi = std::floor(x), fj = std::floor(y);
    const auto i = int32_t(fi), j = int32_t(fj);
    auto smooth = [](double t) { return t * t * (3 - 2 * t); };
    const double fx = smooth(x - fi), fy = smooth(y - fj);
    auto value = [&](int32_t a, int32_t b)
    {
        const uint32_t h = LatticeHash(seed, a, b);
        return double((h ^ (h >> 16)) & 0xFFFFFFu) / 16777215.0;
    };
    const double top = value(i, j) + (value(i + 1, j) - value(i, j)) * fx;
    const double bottom = value(i, j + 1) + (value(i + 1, j + 1) - value(i, j + 1)) * fx;
    return top + (bottom - top) * fy;
}

double MoonAlbedo(double x, double y)
{
    const double n = 0.55 * BodyValueNoise(17, 2.2 * x + 10, 2.2 * y + 10) +
                     0.3 * BodyValueNoise(29, 5 * x + 3, 5 * y + 7) + 0.15 * BodyValueNoise(41, 12 * x, 12 * y);
    const double m = std::clamp((n - 0.45) * 3, 0.0, 1.0);
    return 1 - 0.45 * m;
}

// Relative brightness at a point of the unit disc, x towards east and y towards north; 0 off the
// disc or on the night side. Only the shape counts, since RenderBodies scales it to the body's
// magnitude.
double DiscShade(const TOrvoBodyPos& body, double x, double y)
{
    const double rr = x * x + y * y;
    if (!(rr < 1))
        return 0.0;
    const double mu = std::sqrt(1 - rr);
    const double i = body.PhaseAngle * Rad, P = body.LimbAngle * Rad;
    // Cosine of the Sun's height angle from the local vertical. LimbAngle points to the Sun on the
    // sky, so (sin P, cos P) is the lit direction; at phase angle 0 this reduces to mu.
    const double mu0 = (x * std::sin(P) + y * std::cos(P)) * std::sin(i) + mu * std::cos(i);
    if (mu0 <= 0)
        return 0.0;
    switch (body.Body)
    {
    case TOrvoBody::obyMercury:
        // Dividing by mu0 + mu makes the full disc evenly bright (0.5 everywhere at phase 0),
        // whereas the plain cosine used for the other planets darkens towards the limb.
        return mu0 / (mu0 + mu);
    case TOrvoBody::obyMoon:
        return mu0 / (mu0 + mu) * MoonAlbedo(x, y);
    default:
        return mu0;
    }
}

double SaturnRingShade(const TOrvoBodyPos& body, double x, double y, bool& inFront)
{
    inFront = false;
    const double sinB = std::sin(body.RingTilt * Rad);
    if (std::abs(sinB) < 0.005)
        return 0.0; // edge-on: the rings vanish
    const double P = body.RingAngle * Rad;
    // u runs along the projected ring pole and v across it. Dividing u by sinB undoes the
    // foreshortening, giving the true ring radius in planet radii: u = 0.6, v = 0, sinB = 0.4 lies
    // at 1.5, in the faint inner band.
    const double u = x * std::sin(P) + y * std::cos(P), v = x * std::cos(P) - y * std::sin(P);
    const double rho = std::sqrt(v * v + (u / sinB) * (u / sinB));
    double shade = 0;
    if (rho >= 1.24 && rho <= 2.27)
        shade = rho < 1.53 ? 0.08 : rho < 1.95 ? 0.65 : rho < 2.03 ? 0.03 : 0.4;
    // With the pole leaning towards the viewer the near half of the rings lies on the side away
    // from the pole (u < 0); the opposite tilt swaps the halves.
    inFront = u * (sinB > 0 ? 1.0 : -1.0) < 0;
    return shade;
}

// Without photometry the colour is ignored and five magnitudes mean a factor of 100 around the
// zero-point rate.
double BodyElectronRate(const TOrvoSkyRender& render, double magnitude, double colour)
{
    if (render.UsePhotometry)
        return StarElectronRate(render.Phot, render.Cond, magnitude, colour);
    return render.ZeroPointRate * std::pow(10.0, -0.4 * magnitude);
}

// Adds to the image and never clears it. An image smaller than the view is refused with 0 before
// any pixel is touched.
int32_t RenderBodies(const TOrvoSkyView& view, const TOrvoSkyRender& render, const TOrvoBodyPositions& bodies,
                     TSingleArray& image)
{
    if (view.Width <= 0 || view.Height <= 0 || image.size() < size_t(view.Width) * size_t(view.Height))
        return 0;
    const double scale = PlateScaleArcsec(view);
    int32_t drawn = 0;
    for (const TOrvoBodyPos& b : bodies)
    {
        double x, y, ex, ey, nx, ny;
        if (!SkyToPixelAxes(view, b.RaRad, b.DecRad, x, y, ex, ey, nx, ny))
            continue;
        if (!(b.SemiDiameter > 0) || !std::isfinite(b.Magnitude))
            continue;
        const double R = b.SemiDiameter / std::max(scale, 1e-9);
        // Half-size in pixels of the area to scan. Saturn needs 2.3 radii because its rings reach
        // 2.27; the 2 extra pixels keep very small discs from losing their edge.
        const double extent = R * (b.Body == TOrvoBody::obySaturn ? 2.3 : 1.05) + 2;
        if (x + extent < 0 || y + extent < 0 || x - extent > view.Width - 1 || y - extent > view.Height - 1)
            continue;
        const double flux = BodyElectronRate(render, b.Magnitude, 0.8) * render.ExposureS;
        double S = 0;
        for (int32_t gj = 0; gj < 160; ++gj)
            for (int32_t gi = 0; gi < 160; ++gi)
                S += DiscShade(b, -1 + (gi + 0.5) / 80.0, -1 + (gj + 0.5) / 80.0);
        // Area of one grid cell, (2/160) squared, which turns the sum into the integral of the
        // shade over the unit disc. A thin crescent thus has a small S and a higher k, so phase
        // does not alter the total flux.
        S *= 0.00015625;
        if (!(S > 0))
            continue;
        ++drawn;
        // Dividing by S and the squared radius in pixels makes the globe's pixels add up to about
        // flux. S covers the globe alone, so ring light comes on top.
        const double k = flux / S / std::pow(std::max(R, 1e-6), 2);
        const double det = ex * ny - nx * ey;
        if (!(std::abs(det) >= 1e-12) || !std::isfinite(k))
            continue;
        // Small discs are mostly edge, so each pixel averages 4 x 4 samples, at offsets from
        // -0.375 to 0.375 about its centre. From 30 pixels radius one central sample is enough.
        const int32_t n = R < 30 ? 4 : 1;
        const int32_t i0 = int32_t(std::max(0.0, std::floor(x - extent)));
        const int32_t i1 = int32_t(std::min(double(view.Width - 1), std::ceil(x + extent)));
        const int32_t j0 = int32_t(std::max(0.0, std::floor(y - extent)));
        const int32_t j1 = int32_t(std::min(double(view.Height - 1), std::ceil(y + extent)));
        const double ringLight = std::cos(b.PhaseAngle * Rad / 2);
        for (int32_t j = j0; j <= j1; ++j)
            for (int32_t i = i0; i <= i1; ++i)
            {
                double E = 0;
                for (int32_t sb = 0; sb < n; ++sb)
                    for (int32_t sa = 0; sa < n; ++sa)
                    {
                        const double dx = i - 0.5 + (sa + 0.5) / n - x, dy = j - 0.5 + (sb + 0.5) / n - y;
                        // Pixel offset to arcseconds east and north, then to the unit disc.
                        const double east = (dx * ny - dy * nx) / det, north = (ex * dy - ey * dx) / det;
                        const double ux = east / b.SemiDiameter, uy = north / b.SemiDiameter;
                        double value = DiscShade(b, ux, uy);
                        if (b.Body == TOrvoBody::obySaturn)
                        {
                            bool front = false;
                            const double ring = SaturnRingShade(b, ux, uy, front);
                            // The ring is seen where the globe gives no light and where its near
                            // half crosses the disc; the far half stays hidden behind the lit
                            // globe.
                            if (ring > 0 && (value <= 0 || front))
                                value = ring * ringLight;
                        }
                        E += value;
                    }
                if (E > 0)
                    image[size_t(j) * size_t(view.Width) + size_t(i)] += float(k * E / (n * n));
            }
    }
    return drawn;
}

// The same seed, view and render settings give the same trails, because every random number comes
// from one local generator. The list is cleared first, so an early return leaves it empty.
void MakeSatelliteTrails(TOrvoSkyTrails& trails, const TOrvoSkyView& view, const TOrvoSkyRender& render, uint32_t seed,
                         double rate)
{
    trails.clear();
    if (!(rate > 0) || !(render.ExposureS > 0) || view.Width <= 0 || view.Height <= 0)
        return;
    uint32_t s = (seed * 0x9E3779B1u) ^ 0x51A7E111u;
    s = (s ^ (s >> 15)) * 0x85EBCA77u;
    auto next = [&s]()
    {
        s = s * 1664525u + 1013904223u;
        // The added half keeps the result above 0, so one draw cannot force the running product
        // below to zero.
        return double((float(s >> 8) + 0.5f) * (1.0f / 16777216.0f));
    };
    const double scale = PlateScaleArcsec(view);
    // Expected number: rate is per square degree and hour. A 1000 x 1000 view at 3.6 arcseconds
    // per pixel covers one square degree, so rate 5 over 360 s gives 0.5.
    const double mean =
        rate * (double(view.Width) * view.Height * (scale / 3600) * (scale / 3600)) * render.ExposureS / 3600.0;
    if (!std::isfinite(mean))
        return;
    // Poisson count by the multiplication method, capped.
    const double limit = std::exp(-mean);
    int32_t count = 0;
    // Counts how many draws can be multiplied before the product falls to the limit. With mean 0.5
    // the limit is 0.607: draws 0.8 and 0.6 give 0.8, then 0.48, so one trail results.
    for (double p = next(); p > limit && count < MaxSatelliteTrails; p *= next())
        ++count;
    // Longer than the image diagonal, so both ends fall outside the frame whatever the angle
    // through the chosen point.
    const double L = double(view.Width) + view.Height;
    for (int32_t k = 0; k < count; ++k)
    {
        // The order of these draws is part of the result: swapping, adding or removing one changes
        // every later trail for a given seed.
        const double theta = Pi * next(), cx = next() * view.Width, cy = next() * view.Height;
        const double mag = 3 + 4 * next(), speed = 0.3 + 0.9 * next();
        TOrvoSkyTrail t;
        t.X0 = cx - L * std::cos(theta);
        t.Y0 = cy - L * std::sin(theta);
        t.X1 = cx + L * std::cos(theta);
        t.Y1 = cy + L * std::sin(theta);
        t.WidthPx = std::max(1.2, render.SeeingArcsec / std::max(scale, 1e-6));
        // Electrons per pixel of trail length: the rate times the seconds spent on one pixel, with
        // speed in degrees per second. At 3.6 arcseconds per pixel and speed 0.5 that is 0.002 s,
        // whatever the exposure.
        t.Flux = BodyElectronRate(render, mag, 0.7) * scale / (speed * 3600);
        trails.push_back(t);
    }
}

} // namespace capture
