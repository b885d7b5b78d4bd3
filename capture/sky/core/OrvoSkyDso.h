#pragma once
// Deep-sky objects: one list of galaxies, clusters and nebulae loaded from whichever catalogue is
// at hand (an OpenNGC table with its addendum, a planetarium nebula catalogue read by OrvoCdcCat,
// or the plate solver's deep_sky.csv), name normalisation and lookup, a cone filter, and the
// rendering of the objects into the simulated sky as surface-brightness profiles in electrons.
//
// Rendering: each drawn object gets a profile by kind (de Vaucouleurs or disk plus bulge for
// galaxies, King-like for globulars, a ring for planetaries, a textured Gaussian for nebulae),
// normalised by its integral so that the drawn electrons match its magnitude.
//
// Thread contract: the loaders and filters keep no state. The profile integrals are cached
// process-wide under one mutex, so RenderDsos may run in several threads at once; the image
// belongs to the caller.

#include "capture/sky/core/OrvoSkySim.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace capture
{

enum class TOrvoDsoKind
{
    odkGalaxy,
    odkGlobular,
    odkOpenCluster,
    odkPlanetary,
    odkNebula,
    odkOther
};

struct TOrvoDso
{
    std::string Name;
    std::string Messier;
    TOrvoDsoKind Kind = TOrvoDsoKind::odkGalaxy;
    double Ra = 0.0;     // J2000, radians
    double Dec = 0.0;    // J2000, radians
    double Major = 0.0;  // arcminutes, 0 = unknown
    double Minor = 0.0;  // arcminutes
    double Pa = 0.0;     // degrees from north through east
    double Mag = 0.0;    // NaN when unknown
    double SurfBr = 0.0; // mag per square arcsecond, NaN when unknown
    bool EarlyType = false;
};
using TOrvoDsos = std::vector<TOrvoDso>;

// Cuts a line at every separator; a field opened by a double quote runs to its closing quote and
// may hold the separator ("" inside stands for one quote).
std::vector<std::string> SplitDsoLine(std::string_view line, char separator);
// Cuts a text at every separator, quotes or not.
std::vector<std::string> SplitAtEvery(std::string_view text, char separator);

std::string FindDsoCatalogFile(const std::vector<std::string>& dirs);
bool LoadDsoCatalog(const std::string& fileName, TOrvoDsos& dsos, std::string& error);
bool LoadOpenNgc(const std::string& fileName, TOrvoDsos& dsos, std::string& error, bool append);
bool LoadDeepSkyCsv(const std::string& fileName, TOrvoDsos& dsos, std::string& error);
bool OpenNgcTypeToKind(std::string_view type, TOrvoDsoKind& kind);
// Sexagesimal "h:m:s" or "[+-]d:m:s" in radians; NaN when not three parts.
double ParseHmsDms(std::string_view text, bool isHours);
TOrvoDsoKind ClassifyAstapNames(std::string_view names);
int32_t DesignationNumber(std::string_view name, std::string_view prefix);
std::string DsoKindName(TOrvoDsoKind kind);
double DsoSeparation(double ra1, double dec1, double ra2, double dec2);
void DsosInCone(TOrvoDsos& result, const TOrvoDsos& dsos, double raRad, double decRad, double radiusRad);
std::string NormalizeDsoName(std::string_view name);
int32_t FindDso(const TOrvoDsos& dsos, std::string_view name);

// Rendering into the simulated sky.
double DsoMagnitude(const TOrvoDso& dso);
double DsoProfile(const TOrvoDso& dso, double a, double b);
double NebulaTexture(const TOrvoDso& dso, double u, double v);
double DeVaucouleurs(double r, double re);
std::string DsoCacheKey(const TOrvoDso& dso);
bool CachedDsoIntegral(const std::string& key, double& value);
void StoreDsoIntegral(const std::string& key, double value);
// Number of keys in the integral cache (it starts over past MaxDsoCacheKeys).
int32_t DsoCacheCount();
inline constexpr int32_t MaxDsoCacheKeys = 20000;
int32_t RenderDsos(const TOrvoSkyView& view, const TOrvoSkyRender& render, const TOrvoDsos& dsos, TSingleArray& image);

} // namespace capture
