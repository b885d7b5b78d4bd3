#pragma once
// The simulator's deep-sky catalogue in its two forms, both taken from the one catalogue file of
// the settings (ObjectCatalogPath): the object catalogue of a solver "deep_sky.csv", which the
// window searches by name, and the deep-sky list that the camera draws (OpenNGC, a planetarium
// nebula catalogue or "deep_sky.csv", whichever is found). Each is loaded on first use and again
// only when the path changes; a search or load that found nothing is not repeated for the same
// path (the object catalogue alone is tried again at every call while it gives none).
//
// The camera program's getters of capture/sky/solve/uObjectCatalog keep their own state; these
// are the simulator's. Thread contract: the path and both caches sit under one mutex, taken once
// per call; both results are handed out as shared immutable objects, so a caller may keep reading
// one while another thread changes the path and the cache moves on.

#include "capture/sky/core/OrvoSkyDso.h"
#include "capture/sky/solve/uObjectCatalog.h"

#include <cstdint>
#include <memory>
#include <string>

namespace skysim
{

void SetObjectCatalogPath(const std::string& path);
std::string ObjectCatalogPath();

// The object catalogue of ObjectCatalogPath when that names an existing "deep_sky.csv" (any letter
// case) that loads; nullptr otherwise.
std::shared_ptr<const capture::TObjectCatalog> GetObjectCatalog();
// The deep-sky list: ObjectCatalogPath itself when it is an existing file not named
// "deep_sky.csv", else the first catalogue in the configuration folder, its "OpenNGC" folder, the
// folder of the path and the standard solver folders; empty when none is found or loads.
std::shared_ptr<const capture::TOrvoDsos> GetDsoCatalog();

// Catalogue loads since the start, for the tests of the caching rules.
int64_t ObjectCatalogLoads();
int64_t DsoCatalogLoads();
// Back to the start: no path, empty caches (tests).
void ResetObjectCatalogs();

} // namespace skysim
