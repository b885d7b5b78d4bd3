#pragma once
// Brightness of the simulated sky: electrons per second of a star through telescope, filter band
// and atmosphere; the sky background per pixel with a dark sky, moonlight (Krisciunas and
// Schaefer) and a linear twilight term; low-precision Sun and Moon positions and the sky
// conditions of a date, site and target; seeing and image motion; vignetting and dust shadows of
// the flat field. RA and Dec are in radians in this unit. No state.

#include "platform/classlib/DateTime.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace capture
{

enum class TOrvoBand
{
    obL,
    obR,
    obG,
    obB,
    obHa,
    obV
};

inline constexpr std::array<const char*, 6> BandNames = {"L", "R", "G", "B", "Ha", "V"};
// Photons per second and cm² at magnitude 0.
inline constexpr std::array<double, 6> BandZeroPoints = {3000000.0, 750000.0, 950000.0, 1300000.0, 49000.0, 870000.0};
// Sky colour of each band against L, magnitudes per arcsec².
inline constexpr std::array<double, 6> BandSkyOffsets = {0.0, -0.4, 0.0, 0.6, 0.0, 0.0};

struct TOrvoSkyPhot
{
    double ApertureMm = 80.0;
    double ObstructionPct = 0.0; // central obstruction, percent of the diameter
    double Transmission = 0.85;
    double Qe = 0.6;
    TOrvoBand Band = TOrvoBand::obL;
};

struct TOrvoSkyCond
{
    double Sqm = 20.5;       // zenith brightness of the dark sky, mag per arcsec²
    double Extinction = 0.2; // magnitudes per airmass
    double TargetAlt = 90.0;
    double SunAlt = -90.0;
    double MoonAlt = -90.0;
    double MoonDistance = 180.0; // Moon to target, degrees
    double MoonPhase = 180.0;    // phase angle, 0 = full, 180 = new
    double Transparency = 1.0;
};

struct TOrvoSkyFlat
{
    double Vignetting = 0.0;
    int32_t DustCount = 0;
    double DustSize = 30.0; // radius of a dust shadow, pixels
    double DustDepth = 0.05;
    int32_t DustSeed = 7;
};

TOrvoSkyPhot DefaultSkyPhot();
TOrvoSkyCond DefaultSkyCond();
TOrvoSkyFlat DefaultSkyFlat();

TOrvoBand ParseBand(std::string_view filterName);
double BandZeroPoint(TOrvoBand band);
double Airmass(double altitudeDeg);
double ScatterAirmass(double altitudeDeg);
double ColourTerm(TOrvoBand band, double colourIndex);
void ColourFactorsRGB(double colourIndex, double& r, double& g, double& b);
double ApertureAreaCm2(const TOrvoSkyPhot& phot);
double StarElectronRate(const TOrvoSkyPhot& phot, const TOrvoSkyCond& cond, double magnitude, double colourIndex);
double SqmToNanolambert(double magPerArcsec2);
double NanolambertToSqm(double nanolambert);
double SkyBrightness(const TOrvoSkyCond& cond, TOrvoBand band);
double SkyElectronRate(const TOrvoSkyPhot& phot, const TOrvoSkyCond& cond, double arcsecPerPixel);
double SkyMagFromRate(const TOrvoSkyPhot& phot, double rate, double arcsecPerPixel);
double SeeingAtAirmass(double fwhmZenithArcsec, double airmass, double wavelengthNm);
double TipTiltRms(double seeingArcsec, double apertureMm, double wavelengthNm);
double MoffatAlpha(double fwhm, double beta);

double SkyJulianDate(platform::TDateTime t);
double SkyNorm360(double degrees);
void EclipticToEquatorial(double& ra, double& dec, double longitudeDeg, double latitudeDeg, double T);
void SunEquatorial(double& ra, double& dec, double julianDate);
void MoonEquatorial(double& ra, double& dec, double julianDate);
double BodyAltitude(double ra, double dec, double julianDate, double latitudeDeg, double eastLongitudeDeg);
double ArcBetweenRad(double ra1, double dec1, double ra2, double dec2);
void ComputeSkyCond(TOrvoSkyCond& cond, double julianDate, double latitudeDeg, double longitudeDeg, double targetRa,
                    double targetDec, double sqm, double extinction);

double FlatFactor(const TOrvoSkyFlat& flat, int32_t width, int32_t height, double x, double y);

} // namespace capture
