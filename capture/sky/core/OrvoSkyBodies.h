#pragma once
// The seven planets and the Moon in the simulated sky: geocentric (optionally topocentric) J2000
// positions for a Julian date from approximate Keplerian elements and a truncated lunar series,
// magnitudes, apparent radii, phase and bright limb, Saturn's ring geometry; their discs drawn
// with phase, limb and surface shading into the electron image; random satellite trails of an
// exposure; body names typed in English, Czech, German and Spanish. Angles in radians except
// where a field says degrees. No state.

#include "capture/sky/core/OrvoSkySim.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace capture
{

enum class TOrvoBody : int32_t
{
    obyMercury,
    obyVenus,
    obyMars,
    obyJupiter,
    obySaturn,
    obyUranus,
    obyNeptune,
    obyMoon
};
inline constexpr int32_t BodyCount = 8;
inline constexpr std::array<double, BodyCount> BodyRadiusKm = {2440.5,  6051.8,  3396.2,  71492.0,
                                                               60268.0, 25559.0, 24764.0, 1737.4};

struct TOrvoBodyPos
{
    TOrvoBody Body = TOrvoBody::obyMercury;
    double RaRad = 0, DecRad = 0;
    double DistanceAu = 0;
    double SunDistanceAu = 0; // planets: from the Sun; the Moon: the Earth's distance from the Sun
    double PhaseAngle = 0;    // degrees
    double Elongation = 0;    // degrees from the Sun
    double LimbAngle = 0;     // position angle of the Sun seen from the body, degrees
    double Magnitude = 0;
    double SemiDiameter = 0; // arcseconds
    double RingTilt = 0;     // Saturn: ring opening, degrees
    double RingAngle = 0;    // Saturn: position angle of the ring pole, degrees
};
using TOrvoBodyPositions = std::vector<TOrvoBodyPos>;
using TOrvoSkyTrails = std::vector<TOrvoSkyTrail>;

struct TVector3
{
    double X = 0, Y = 0, Z = 0;
};

std::string BodyName(TOrvoBody body);
bool ParseBodyName(std::string_view text, TOrvoBody& body);

double BodyNorm360(double deg);
// Heliocentric J2000 ecliptic vector (AU) of element row 0..7 (Mercury, Venus, Earth-Moon
// barycentre, Mars, Jupiter, Saturn, Uranus, Neptune) at T Julian centuries from J2000.
TVector3 PlanetHelioEcliptic(int32_t row, double T);
void EclipticVectorToEquatorial(const TVector3& v, double& ra, double& dec, double& distance);
// Geocentric ecliptic longitude and latitude of date (degrees) and distance (km).
void MoonEclipticMeeus(double T, double& lambda, double& beta, double& distanceKm);
void MoonEclipticToEquatorial(double lambdaDeg, double betaDeg, double T, double& ra, double& dec);
void PrecessDateToJ2000Rad(double ra, double dec, double jd, double& ra2000, double& dec2000);
void TopocentricShift(double jd, double latDeg, double lonDeg, double distanceAu, double& ra, double& dec);
double PlanetMagnitude(TOrvoBody body, double r, double delta, double phaseDeg);
double AngularDistanceRad(double ra1, double dec1, double ra2, double dec2);
double PositionAngleDeg(double ra1, double dec1, double ra2, double dec2);

TOrvoBodyPos BodyPosition(TOrvoBody body, double jd, double latDeg, double lonDeg);
TOrvoBodyPositions AllBodyPositions(double jd, double latDeg, double lonDeg);

// A value in [0, 1] for a lattice point.
double LatticeHash(uint32_t seed, int32_t i, int32_t j);
double BodyValueNoise(uint32_t seed, double x, double y);
double MoonAlbedo(double x, double y);
double DiscShade(const TOrvoBodyPos& body, double x, double y);
// The ring's brightness at (x, y) of the unit disc, 0 off the rings; `inFront` tells whether the
// rings pass in front of the planet there.
double SaturnRingShade(const TOrvoBodyPos& body, double x, double y, bool& inFront);
double BodyElectronRate(const TOrvoSkyRender& render, double magnitude, double colour);

int32_t RenderBodies(const TOrvoSkyView& view, const TOrvoSkyRender& render, const TOrvoBodyPositions& bodies,
                     TSingleArray& image);
inline constexpr int32_t MaxSatelliteTrails = 50;
// Random trails of satellites crossing the frame during the exposure (rate: satellites per
// square degree and hour); the same seed gives the same trails.
void MakeSatelliteTrails(TOrvoSkyTrails& trails, const TOrvoSkyView& view, const TOrvoSkyRender& render, uint32_t seed,
                         double rate);

} // namespace capture
