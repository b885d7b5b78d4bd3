/*
 * Turns magnitudes, sky conditions and optics into electrons per second for the simulated sky.
 * ComputeSkyCond collects the altitudes, Moon distance and phase for a date, site and target;
 * StarElectronRate and SkyElectronRate then combine them with the band, aperture and efficiency.
 * Sky light is summed in nanolamberts, because magnitudes cannot be added, and converted back at
 * the end. Every function works from its arguments alone. Altitudes, distances and phase are in
 * degrees, right ascension and declination in radians.
 */
#include "capture/sky/core/OrvoSkyPhot.h"

#include "platform/classlib/Strings.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace capture
{
namespace
{

constexpr double kPi = std::numbers::pi;
constexpr double kRad = kPi / 180.0;

double Pow10(double x)
{
    return std::pow(10.0, x);
}

// The enum order must match BandNames, BandZeroPoints and BandSkyOffsets, since the value is used
// as their index.
size_t BandIndex(TOrvoBand band)
{
    return static_cast<size_t>(band);
}

} // namespace

TOrvoSkyPhot DefaultSkyPhot()
{
    return {};
}
TOrvoSkyCond DefaultSkyCond()
{
    return {};
}
TOrvoSkyFlat DefaultSkyFlat()
{
    return {};
}

// Case and outer spaces are ignored. "Red" gives obR and "H-alpha 7nm" gives obHa through its
// prefix; an empty or unknown name falls back to obL.
TOrvoBand ParseBand(std::string_view filterName)
{
    const std::string name = platform::UpperCase(platform::Trim(filterName));
    for (size_t i = 0; i < BandNames.size(); ++i)
        if (name == platform::UpperCase(BandNames[i]))
            return static_cast<TOrvoBand>(i);
    if (name == "RED")
        return TOrvoBand::obR;
    if (name == "GREEN")
        return TOrvoBand::obG;
    if (name == "BLUE")
        return TOrvoBand::obB;
    if (name.starts_with("HA") || name.starts_with("H-A"))
        return TOrvoBand::obHa;
    return TOrvoBand::obL;
}

double BandZeroPoint(TOrvoBand band)
{
    return BandZeroPoints[BandIndex(band)];
}

double Airmass(double altitudeDeg)
{
    // Kasten and Young; also NaN ends here rather than in the power.
    if (!(altitudeDeg > 0))
        return 40.0;
    // The result runs from about 1.0 at the zenith to about 37.9 just above the horizon, so the 40
    // returned at or below it continues the curve with a small step.
    return 1.0 / (std::sin(altitudeDeg * kRad) + 0.50572 * std::pow(altitudeDeg + 6.07995, -1.6364));
}

// A gentler airmass for scattered light: 1 at the zenith and 1 / sqrt(0.04) = 5 at the horizon.
// The clamp holds that 5 for targets below the horizon.
double ScatterAirmass(double altitudeDeg)
{
    const double z = (90.0 - std::clamp(altitudeDeg, 0.0, 90.0)) * kRad;
    const double s = std::sin(z);
    return 1.0 / std::sqrt(1.0 - 0.96 * s * s);
}

// Magnitudes to add for a star's colour, relative to an index of 0.65; an unknown index (NaN)
// gives 0. An index of 1.65 gives -0.55 in R, about 1.66 times the light, and +0.75 in B, about
// half.
double ColourTerm(TOrvoBand band, double colourIndex)
{
    const double c = std::isnan(colourIndex) ? 0.65 : colourIndex;
    const double x = c - 0.65;
    switch (band)
    {
    case TOrvoBand::obR:
    case TOrvoBand::obHa:
        return -0.55 * x;
    case TOrvoBand::obB:
        return 0.75 * x;
    default:
        return 0.0;
    }
}

void ColourFactorsRGB(double colourIndex, double& r, double& g, double& b)
{
    r = Pow10(-0.4 * ColourTerm(TOrvoBand::obR, colourIndex));
    g = 1.0;
    b = Pow10(-0.4 * ColourTerm(TOrvoBand::obB, colourIndex));
}

double ApertureAreaCm2(const TOrvoSkyPhot& phot)
{
    const double d = phot.ApertureMm / 10.0;
    // Stopping at 99 percent keeps the area above zero, which SkyMagFromRate needs as a divisor.
    // With 80 mm and no obstruction the area is about 50.3 cm²; 50 percent obstruction leaves
    // three quarters of it.
    const double o = std::clamp(phot.ObstructionPct, 0.0, 99.0) / 100.0;
    return d * d * kPi / 4.0 * (1.0 - o * o);
}

double StarElectronRate(const TOrvoSkyPhot& phot, const TOrvoSkyCond& cond, double magnitude, double colourIndex)
{
    // Colour and extinction both act as added magnitudes. With the default optics and conditions a
    // star of magnitude 10 and index 0.65 becomes 10.2 and yields about 6400 electrons per second.
    const double mag = magnitude + ColourTerm(phot.Band, colourIndex) + cond.Extinction * Airmass(cond.TargetAlt);
    return BandZeroPoint(phot.Band) * Pow10(-0.4 * mag) * ApertureAreaCm2(phot) * phot.Transmission * phot.Qe *
           std::clamp(cond.Transparency, 0.0, 1.0);
}

double SqmToNanolambert(double magPerArcsec2)
{
    return 34.08 * std::exp(20.7233 - 0.92104 * magPerArcsec2);
}

double NanolambertToSqm(double nanolambert)
{
    // The floor keeps the logarithm finite for zero or negative light.
    return (20.7233 - std::log(std::max(nanolambert, 1e-30) / 34.08)) / 0.92104;
}

double SkyBrightness(const TOrvoSkyCond& cond, TOrvoBand band)
{
    const double k = cond.Extinction;
    const double x = ScatterAirmass(cond.TargetAlt);
    // A longer path through the air adds glow (times x) but also absorbs it. The extinction term
    // uses x - 1 because Sqm is already measured through one zenith airmass.
    const double dark = SqmToNanolambert(cond.Sqm) * Pow10(-0.4 * k * (x - 1.0)) * x;
    double moon = 0.0;
    if (cond.MoonAlt > 0)
    {
        const double alpha = std::fabs(cond.MoonPhase);
        // Moonlight by phase angle, brightest at 0 (full).
        const double illum = Pow10(-0.4 * (3.84 + 0.026 * alpha + 4e-9 * std::pow(alpha, 4)));
        const double rho = std::clamp(cond.MoonDistance, 0.5, 180.0);
        const double cr = std::cos(rho * kRad);
        const double scatter = Pow10(5.36) * (1.06 + cr * cr) + Pow10(6.15 - rho / 40.0);
        // The last factor is the share of light removed along the line of sight; with zero
        // extinction nothing is scattered and the Moon adds no light.
        moon = scatter * illum * Pow10(-0.4 * k * ScatterAirmass(cond.MoonAlt)) * (1.0 - Pow10(-0.4 * k * x));
    }
    double twilight = 0.0;
    if (cond.SunAlt > -18)
        twilight = SqmToNanolambert(12.5 + 0.75 * (-6.0 - cond.SunAlt));
    return NanolambertToSqm(dark + moon + twilight) + BandSkyOffsets[BandIndex(band)];
}

namespace
{

// Electrons per second and pixel of a source of magnitude 0 per arcsec².
double SkyThroughput(const TOrvoSkyPhot& phot, double arcsecPerPixel)
{
    return BandZeroPoint(phot.Band) * arcsecPerPixel * arcsecPerPixel * ApertureAreaCm2(phot) * phot.Transmission *
           phot.Qe;
}

} // namespace

double SkyElectronRate(const TOrvoSkyPhot& phot, const TOrvoSkyCond& cond, double arcsecPerPixel)
{
    // Transparency dims the stars only: thin cloud brightens the sky about as much as it absorbs.
    return Pow10(-0.4 * SkyBrightness(cond, phot.Band)) * SkyThroughput(phot, arcsecPerPixel);
}

// Inverse of SkyElectronRate for the same optics and pixel scale. The result still contains the
// band's sky offset, so it is the brightness in that band and not Sqm.
double SkyMagFromRate(const TOrvoSkyPhot& phot, double rate, double arcsecPerPixel)
{
    return -2.5 * std::log10(std::max(rate, 1e-30) / SkyThroughput(phot, arcsecPerPixel));
}

double SeeingAtAirmass(double fwhmZenithArcsec, double airmass, double wavelengthNm)
{
    // The constant stands first so that std::max returns it for NaN as well. An airmass of 2
    // widens the seeing by 2^0.6, about 1.52.
    const float x = std::max(1.0f, static_cast<float>(airmass));
    const float lambda = std::max(100.0f, static_cast<float>(wavelengthNm));
    return fwhmZenithArcsec * std::pow(static_cast<double>(x), 0.6) *
           std::pow(static_cast<double>(lambda) / 500.0, -0.2);
}

double TipTiltRms(double seeingArcsec, double apertureMm, double wavelengthNm)
{
    if (!(seeingArcsec > 0) || !(apertureMm > 0))
        return 0.0;
    const double d = apertureMm * 0.001;
    const double lambda = wavelengthNm * 1e-9;
    // Fried parameter from the seeing, with 206264.806 arcseconds in a radian. Seeing of 2
    // arcseconds at 500 nm gives about 51 mm, and an 80 mm aperture then moves the image by about
    // 0.81 arcseconds rms.
    const double r0 = 0.98 * lambda / (seeingArcsec / 206264.806);
    return std::sqrt(0.182 * (lambda / d) * (lambda / d) * std::pow(d / r0, 5.0 / 3.0)) * 206264.806;
}

double MoffatAlpha(double fwhm, double beta)
{
    // Solves the Moffat profile for the scale at which it falls to half at fwhm / 2. With beta 2.5
    // that is about 0.885 times fwhm. Beta is held above 1 because the profile's total flux
    // diverges there.
    return fwhm / (2.0 * std::sqrt(std::pow(2.0, 1.0 / std::max(beta, 1.01)) - 1.0));
}

double SkyJulianDate(platform::TDateTime t)
{
    // No time zone is applied; BodyAltitude's sidereal angle expects universal time.
    return t + 2415018.5;
}

double SkyNorm360(double degrees)
{
    // The floor brings negative angles into range too: -30 becomes 330.
    return degrees - std::floor(degrees / 360.0) * 360.0;
}

// T counts Julian centuries from J2000. The right ascension comes out in 0 to 2 pi; the latitude
// must stay away from the poles, where its tangent grows without bound.
void EclipticToEquatorial(double& ra, double& dec, double longitudeDeg, double latitudeDeg, double T)
{
    const double eps = (23.4393 - 0.013 * T) * kRad;
    const double l = longitudeDeg * kRad;
    const double b = latitudeDeg * kRad;
    ra = std::atan2(std::sin(l) * std::cos(eps) - std::tan(b) * std::sin(eps), std::cos(l));
    if (ra < 0)
        ra += 2 * kPi;
    dec = std::asin(std::clamp(std::sin(b) * std::cos(eps) + std::cos(b) * std::sin(eps) * std::sin(l), -1.0, 1.0));
}

void SunEquatorial(double& ra, double& dec, double julianDate)
{
    const double T = (julianDate - 2451545.0) / 36525.0;
    const double l = SkyNorm360(280.46 + 36000.771 * T);
    const double g = SkyNorm360(357.528 + 35999.05 * T) * kRad;
    // The sine terms correct the mean longitude for the elliptical orbit; the Sun's ecliptic
    // latitude is taken as 0.
    EclipticToEquatorial(ra, dec, l + 1.915 * std::sin(g) + 0.02 * std::sin(2 * g), 0.0, T);
}

void MoonEquatorial(double& ra, double& dec, double julianDate)
{
    const double T = (julianDate - 2451545.0) / 36525.0;
    const auto S = [T](double a, double b) { return std::sin(SkyNorm360(a + b * T) * kRad); };
    const double lambda =
        SkyNorm360(218.32 + 481267.881 * T + 6.29 * S(135.0, 477198.87) - 1.27 * S(259.3, -413335.36) +
                   0.66 * S(235.7, 890534.22) + 0.21 * S(269.9, 954397.74) - 0.19 * S(357.5, 35999.05) -
                   0.11 * S(186.5, 966404.03));
    const double beta =
        5.13 * S(93.3, 483202.02) + 0.28 * S(228.2, 960400.89) - 0.28 * S(318.3, 6003.15) - 0.17 * S(217.6, -407332.21);
    EclipticToEquatorial(ra, dec, lambda, beta, T);
}

double BodyAltitude(double ra, double dec, double julianDate, double latitudeDeg, double eastLongitudeDeg)
{
    const double theta = SkyNorm360(280.46061837 + 360.98564736629 * (julianDate - 2451545.0));
    // The hour angle is left unreduced, because only its cosine is used.
    const double h = (theta + eastLongitudeDeg) * kRad - ra;
    const double phi = latitudeDeg * kRad;
    return std::asin(
               std::clamp(std::sin(phi) * std::sin(dec) + std::cos(phi) * std::cos(dec) * std::cos(h), -1.0, 1.0)) /
           kRad;
}

double ArcBetweenRad(double ra1, double dec1, double ra2, double dec2)
{
    // Rounding can push the sum just past 1 for nearly equal directions, and acos would then
    // return NaN.
    return std::acos(
        std::clamp(std::sin(dec1) * std::sin(dec2) + std::cos(dec1) * std::cos(dec2) * std::cos(ra1 - ra2), -1.0, 1.0));
}

void ComputeSkyCond(TOrvoSkyCond& cond, double julianDate, double latitudeDeg, double longitudeDeg, double targetRa,
                    double targetDec, double sqm, double extinction)
{
    // Every field starts from its default, so a Transparency set before this call is lost and has
    // to be set afterwards.
    cond = DefaultSkyCond();
    cond.Sqm = sqm;
    cond.Extinction = extinction;
    double sunRa = 0, sunDec = 0, moonRa = 0, moonDec = 0;
    SunEquatorial(sunRa, sunDec, julianDate);
    MoonEquatorial(moonRa, moonDec, julianDate);
    cond.TargetAlt = BodyAltitude(targetRa, targetDec, julianDate, latitudeDeg, longitudeDeg);
    cond.SunAlt = BodyAltitude(sunRa, sunDec, julianDate, latitudeDeg, longitudeDeg);
    cond.MoonAlt = BodyAltitude(moonRa, moonDec, julianDate, latitudeDeg, longitudeDeg);
    cond.MoonDistance = ArcBetweenRad(moonRa, moonDec, targetRa, targetDec) / kRad;
    // The phase angle is 180 minus the elongation from the Sun: a Moon opposite the Sun gets 0, a
    // Moon beside it 180.
    cond.MoonPhase = 180.0 - ArcBetweenRad(moonRa, moonDec, sunRa, sunDec) / kRad;
}

namespace
{

// The flat's own small generator, so that every pixel sees the same dust from the seed.
double DustRandom(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) * (1.0 / 16777216.0);
}

} // namespace

double FlatFactor(const TOrvoSkyFlat& flat, int32_t width, int32_t height, double x, double y)
{
    const double cx = (width - 1) / 2.0;
    const double cy = (height - 1) / 2.0;
    const double r0 = std::max(1.0, std::hypot(cx, cy));
    // Distance from the centre with the corners at 1, so Vignetting 0.3 leaves 0.7 of the light in
    // a corner.
    const double r = std::hypot(x - cx, y - cy) / r0;
    double v = 1.0 - std::clamp(flat.Vignetting, 0.0, 1.0) * r * r;
    if (flat.DustCount <= 0)
        return v;
    uint32_t state = static_cast<uint32_t>(flat.DustSeed);
    const double radius = std::max(2.0, flat.DustSize);
    const double inner = 0.45 * radius;
    const double b = std::max(0.7, 0.06 * radius);
    for (int32_t i = 0; i < flat.DustCount; ++i)
    {
        // Both draws come before the distance test, so each shadow keeps its place whichever pixel
        // is asked for.
        const double u1 = DustRandom(state);
        const double u2 = DustRandom(state);
        const double px = radius + u1 * std::max(1.0, width - 2 * radius);
        const double py = radius + u2 * std::max(1.0, height - 2 * radius);
        const double d = std::hypot(x - px, y - py);
        // Two soft edges form a ring. With radius 30 the inner edge is at 13.5 and the softness
        // 1.8: the middle of the ring loses nearly the full DustDepth, the centre almost nothing.
        // Beyond 35.4 pixels the term is small enough to skip.
        if (d <= radius + 3 * b)
            v *= 1.0 - flat.DustDepth / ((1.0 + std::exp((d - radius) / b)) * (1.0 + std::exp((inner - d) / b)));
    }
    return v;
}

} // namespace capture
