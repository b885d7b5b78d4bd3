#pragma once
// Finding sky objects by name: the solver's deep_sky.csv read into normalised search keys, ranked
// name searches with the Sun-system bodies listed first, the display operations of a found
// object, the catalogue-designation filter, the cached deep-sky catalogue of the annotation, and
// the object picker's search with its filters (Qt-free, so that the picker window only shows it).
//
// The unit's state (the catalogue in use, its error text, the site, the caches) belongs to the
// GUI thread: every function here is called from it only.

#include "capture/sky/core/OrvoSkyDso.h"
#include "platform/classlib/DateTime.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace capture
{

struct TSkyObject
{
    std::string Name; // all names joined by " / "
    double RaHours = 0;
    double DecDeg = 0;
    double SizeMajor = 0; // arcminutes
    double SizeMinor = 0;
    double Pa = 0; // degrees
};

struct THit
{
    int32_t Index = 0;
    int32_t Score = 0; // lower is better
};

class TObjectCatalog
{
public:
    std::vector<TSkyObject> Items;
    std::vector<std::string> Keys; // "|KEY1|KEY2|" per entry
    std::string FileName;

    // Number of entries; raises platform::EInOutError when the file cannot be read.
    int32_t Load(const std::string& fileName);
    // The same for the file's text; lines that do not make an entry are skipped.
    int32_t LoadText(std::string_view content, const std::string& fileName);
    int32_t Count() const { return int32_t(Items.size()); }
    TSkyObject Get(int32_t i) const { return Items.at(size_t(i)); }
    // The bodies first, then at most `max` entries in all, best score first.
    void Search(std::vector<TSkyObject>& results, std::string_view query, int32_t max) const;
    // The ranked catalogue hits alone (no bodies).
    std::vector<THit> Hits(std::string_view query, int32_t max) const;
};

// Unit state.
extern std::string ObjectCatalogPath;
extern std::string CatalogError;
extern double SiteLat; // degrees, NaN until known
extern double SiteLon; // degrees east, NaN until known
// The clock of the body positions and the picker's altitudes (UTC); tests pin it.
extern std::function<platform::TDateTime()> CatalogClock;
extern const char* const CatalogPrefixes[4];

std::string NormalizeKey(std::string_view text);
void ParseQuery(std::string_view query, std::string& first, std::string& keyList);

// The catalogue of ObjectCatalogPath, loaded once per path; nullptr with CatalogError set.
TObjectCatalog* ObjectCatalog();
void SearchBodies(std::vector<TSkyObject>& results, std::string_view query);
bool FindSkyObject(const TObjectCatalog* catalog, std::string_view query, TSkyObject& object);
std::string CatalogFileFromAstap(const std::string& programPath);
// The annotation's deep-sky catalogue, reloaded when ObjectCatalogPath changes; a copy.
TOrvoDsos GetDsoCatalog();
// The folders GetDsoCatalog searches, in order.
std::vector<std::string> DsoCatalogFolders();

void DescribeSkyObject(std::string& text, const TSkyObject& object);
void FirstName(std::string& text, const std::string& name);
void CleanObjectName(std::string& text, const std::string& name);
bool IsCatalogDesignation(const TSkyObject& object, int32_t index);
void EllipsePoints(const TSkyObject& object, int32_t count, std::vector<double>& ras, std::vector<double>& decs);

// The object picker's search (its Find button). `catalog` may be null.
struct TPickRequest
{
    std::string Text;
    bool IgnoreFilters = false; // a search by name only (SearchFor)
    bool AboveHorizon = false;
    int32_t CatalogIndex = 0; // 0 all, 1 Messier, 2 NGC, 3 IC, 4 Sharpless
    bool HasSite = false;
    double Lat = 0, Lon = 0;
};

enum class TPickKind
{
    pkNothing,  // nothing to search
    pkError,    // no catalogue and no body: Text is the catalogue's error
    pkNotFound, // Text says so
    pkList,     // several candidates and no exact name: Text counts them
    pkSelect    // the first result is the choice
};

struct TPickOutcome
{
    TPickKind Kind = TPickKind::pkNothing;
    std::string Text;
    std::vector<TSkyObject> Results;
};

TPickOutcome PickObjects(const TObjectCatalog* catalog, const TPickRequest& request);
// The picker's line for a chosen object: its description and, with a site, where it is now.
std::string PickedObjectText(const TSkyObject& object, bool hasSite, double lat, double lon);

} // namespace capture
