#pragma once
// The GoTo target of the simulator's window: a text of coordinates (J2000) or a name from the
// object catalogue of the settings, or the Sun, the Moon or a planet.

#include <string>

namespace skysim
{

struct TResolvedTarget
{
    bool Found = false;
    double RaHours = 0; // J2000
    double DecDeg = 0;
    std::string Label;
};

// Coordinates: the text trimmed, commas as spaces; decimal or sexagesimal RA and Dec, with ":" or
// "h"; an RA that is a plain number is read as degrees when it is above 24 or holds a point.
// Names: the object catalogue (GetObjectCatalog), the deep-sky list (GetDsoCatalog, by name or
// its second name; label "name / second name"), then the bodies at the Julian date `jd` seen
// from the site. Not found: Found false.
TResolvedTarget ResolveTarget(const std::string& text, double jd, double latDeg, double lonDeg);
// What the window says of a text that resolves to nothing: "Unknown object or coordinates: %s";
// for a name while neither the object catalogue nor the deep-sky list holds anything, it goes on
// to say that no catalogue is loaded and where one is chosen.
std::string UnresolvedTargetText(const std::string& text);

} // namespace skysim
