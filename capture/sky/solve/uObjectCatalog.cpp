/*
 * Finds sky objects by name for the picker and the GoTo. A catalog text is parsed into Items and,
 * in parallel, Keys, strings of normalized names between bars, on which the search scores its
 * matches. Queries pass through the same normalization, so spacing, hyphens and letter case do not
 * matter. Planets and the Moon are computed for the current time and put ahead of catalog hits.
 * ObjectCatalog and GetDsoCatalog keep what they loaded until ObjectCatalogPath changes, and
 * PickObjects adds the filters and decides between one object and a list.
 */
#include "capture/sky/solve/uObjectCatalog.h"

#include "capture/sky/core/OrvoSkyBodies.h"
#include "capture/sky/core/OrvoSkyPhot.h"
#include "capture/sky/core/OrvoStarDb.h"
#include "capture/sky/core/uAstroCalc.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace capture
{

std::string ObjectCatalogPath;
// Written when ObjectCatalog returns null. A later successful load does not clear it, so it has a
// meaning only right after a null result.
std::string CatalogError;
// NaN until a site is set; both values go to BodyPosition as they are.
double SiteLat = std::numeric_limits<double>::quiet_NaN();
double SiteLon = std::numeric_limits<double>::quiet_NaN();
// Time source for body positions and sidereal time; replacing it fixes the moment for which
// results are computed.
std::function<platform::TDateTime()> CatalogClock = [] { return NowUtc(); };
const char* const CatalogPrefixes[4] = {"M", "NGC", "IC", "SH2"};

namespace
{

constexpr double kPi = 3.14159265358979323846;

// These names and the keys below are indexed by the number of the TOrvoBody, 0 to 7, so both
// arrays must keep that order.
const char* const CzechBodyNames[8] = {"Merkur", "Venu\u0161e", "Mars",   "Jupiter",
                                       "Saturn", "Uran",        "Neptun", "M\u011bs\u00edc"};
// Upper case without accents, so that "venuse" typed on a plain keyboard finds the body.
const char* const CzechBodyKeys[8] = {"MERKUR", "VENUSE", "MARS", "JUPITER", "SATURN", "URAN", "NEPTUN", "MESIC"};

std::unique_ptr<TObjectCatalog>& CachedCatalog()
{
    static std::unique_ptr<TObjectCatalog> catalog;
    return catalog;
}

std::string& CachedCatalogPath()
{
    static std::string path;
    return path;
}

std::vector<std::string> SplitAt(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty parts are kept: "a,,b" gives three parts and an empty text gives one. The fixed column
    // positions in LoadText depend on this.
    for (;;)
    {
        const size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

double FloatOrZero(std::string_view text)
{
    double v = 0;
    return platform::TryStrToFloat(platform::Trim(text), v) ? v : 0;
}

std::string FirstAlternativeKey(std::string_view query)
{
    std::string first, keys;
    ParseQuery(query, first, keys);
    return NormalizeKey(first);
}

// Inserts behind entries of the same score; a full list takes a hit only when it beats the last.
void InsertHit(std::vector<THit>& hits, THit hit, size_t max)
{
    // Lower scores are better. A full list refuses a hit that only equals its last entry, so among
    // equals the one found first stays.
    if (hits.size() >= max && hit.Score >= hits.back().Score)
        return;
    auto at = std::upper_bound(hits.begin(), hits.end(), hit.Score,
                               [](int32_t score, const THit& h) { return score < h.Score; });
    hits.insert(at, hit);
    if (hits.size() > max)
        hits.pop_back();
}

} // namespace

std::string NormalizeKey(std::string_view text)
{
    std::string key;
    key.reserve(text.size());
    for (char c : text)
        if (c != '\t' && c != ' ' && c != '-' && c != '_')
            key += char(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

void ParseQuery(std::string_view query, std::string& first, std::string& keyList)
{
    // "M 31 / NGC 224" gives first = "M 31" and keyList = "|M31|NGC224|". A query without a slash
    // leaves keyList empty, which tells Hits that there is no full list of names to compare.
    const std::string q = platform::Trim(query);
    first = q;
    keyList.clear();
    if (q.find('/') == std::string::npos)
        return;
    bool haveFirst = false;
    for (const std::string& part : SplitAt(q, '/'))
    {
        const std::string key = NormalizeKey(part);
        if (key.empty())
            continue;
        if (!haveFirst)
        {
            first = platform::Trim(part);
            haveFirst = true;
        }
        if (keyList.empty())
            keyList = "|";
        keyList += key + "|";
    }
}

int32_t TObjectCatalog::Load(const std::string& fileName)
{
    std::string content;
    // The exception is turned into CatalogError by ObjectCatalog; direct callers have to catch it
    // themselves.
    if (!platform::ReadWholeFile(fileName, content))
        throw platform::EInOutError("cannot read " + fileName);
    return LoadText(content, fileName);
}

int32_t TObjectCatalog::LoadText(std::string_view content, const std::string& fileName)
{
    // The old content goes first, so loading replaces the catalog and does not add to it.
    Items.clear();
    Keys.clear();
    for (const std::string& line : platform::SplitLines(content))
    {
        const std::vector<std::string> f = SplitAt(line, ',');
        if (f.size() < 3)
            continue;
        int32_t ra = 0, dec = 0;
        const std::string names = platform::Trim(f[2]);
        // Lines whose first two fields are not whole numbers, such as column headings, are skipped
        // without an error, and so are names beginning with NP_ or SP_.
        if (!platform::TryStrToInt(platform::Trim(f[0]), ra) || !platform::TryStrToInt(platform::Trim(f[1]), dec) ||
            names.empty() || names.rfind("NP_", 0) == 0 || names.rfind("SP_", 0) == 0)
            continue;
        TSkyObject o;
        // Built in the same form as keyList in ParseQuery, bars at both ends included, so that
        // Hits can compare the two strings directly.
        std::string keys = "|";
        for (const std::string& part : SplitAt(f[2], '/'))
        {
            const std::string key = NormalizeKey(part);
            if (key.empty())
                continue;
            keys += key + "|";
            o.Name += (o.Name.empty() ? "" : " / ") + platform::ReplaceAll(platform::Trim(part), "_", " ");
        }
        // Names made of separators only give an entry that no search finds and no list can show.
        if (o.Name.empty())
            continue;
        // Right ascension is stored in tenths of a second of time and declination in arcseconds:
        // 25650 / 36000 = 0.7125 h, or 0 h 42 m 45 s, and 148500 / 3600 = 41.25°.
        o.RaHours = ra / 36000.0;
        o.DecDeg = dec / 3600.0;
        // Sizes are in tenths of an arcminute, so 1900 becomes 190'. Missing or unreadable values
        // count as 0, meaning no size known.
        o.SizeMajor = f.size() > 3 ? FloatOrZero(f[3]) / 10 : 0;
        o.SizeMinor = f.size() > 4 ? FloatOrZero(f[4]) / 10 : 0;
        o.Pa = f.size() > 5 ? FloatOrZero(f[5]) : 0;
        // A single size describes a round object.
        if (o.SizeMinor == 0)
            o.SizeMinor = o.SizeMajor;
        // Items and Keys must grow together, because the index of a hit found in Keys is used to
        // fetch from Items.
        Items.push_back(std::move(o));
        Keys.push_back(std::move(keys));
    }
    FileName = fileName;
    return Count();
}

std::vector<THit> TObjectCatalog::Hits(std::string_view query, int32_t max) const
{
    std::vector<THit> hits;
    std::string first, list;
    ParseQuery(query, first, list);
    const std::string k = NormalizeKey(first);
    if (max <= 0 || k.empty())
        return hits;
    // The bars tie the match to whole names: "|M3|" is not found in "|M31|NGC224|", whereas the
    // prefix "|M3" is.
    const std::string exact = "|" + k + "|";
    const std::string prefix = "|" + k;
    for (size_t i = 0; i < Keys.size(); ++i)
    {
        const std::string& keys = Keys[i];
        int32_t score;
        // A query that lists all the names of an entry in order ranks before an entry that merely
        // shares the first name.
        if (!list.empty() && keys == list)
            score = -1;
        else if (keys.find(exact) != std::string::npos)
            score = 0;
        else if (const size_t at = keys.find(prefix); at != std::string::npos)
        {
            const size_t nameEnd = keys.find('|', at + 1);
            // Counts the characters left over, so shorter names come first: for "M3" the name M31
            // scores 1000 + 1. Matches inside a name, tried only for keys of three or more
            // characters, start at 100000 and so rank behind these.
            score = 1000 + int32_t(nameEnd - (at + 1) - k.size());
        }
        else if (k.size() > 2 && keys.find(k) != std::string::npos)
            score = 100000 + int32_t(keys.size());
        else
            continue;
        InsertHit(hits, {int32_t(i), score}, size_t(max));
    }
    return hits;
}

void TObjectCatalog::Search(std::vector<TSkyObject>& results, std::string_view query, int32_t max) const
{
    results.clear();
    if (max <= 0 || FirstAlternativeKey(query).empty())
        return;
    // Bodies go in before the catalog hits; the loop below then fills only the room that is left
    // up to max.
    SearchBodies(results, query);
    for (const THit& h : Hits(query, max))
    {
        if (int32_t(results.size()) >= max)
            break;
        results.push_back(Items[size_t(h.Index)]);
    }
}

void SearchBodies(std::vector<TSkyObject>& results, std::string_view query)
{
    const std::string k = FirstAlternativeKey(query);
    // A single letter would match several bodies at once, so at least two characters are asked
    // for. Results are appended, and clearing the list is left to the caller.
    if (k.size() < 2)
        return;
    const double jd = SkyJulianDate(CatalogClock());
    for (int32_t b = 0; b < 8; ++b)
    {
        const std::string english = BodyName(TOrvoBody(b));
        if (platform::UpperCase(english).rfind(k, 0) != 0 && std::string(CzechBodyKeys[b]).rfind(k, 0) != 0)
            continue;
        const TOrvoBodyPos p = BodyPosition(TOrvoBody(b), jd, SiteLat, SiteLon);
        TSkyObject o;
        // A name that is the same in both languages, such as Mars, is shown once. The separator "
        // / " is the one FirstName and CleanObjectName cut at.
        o.Name = english == CzechBodyNames[b] ? english : english + " / " + CzechBodyNames[b];
        // Radians to hours: pi corresponds to 12 h, and NormHours brings negative angles into the
        // day.
        o.RaHours = NormHours(p.RaRad * 12 / kPi);
        o.DecDeg = p.DecRad * 180 / kPi;
        // The semidiameter in arcseconds is doubled and divided by 60 to give arcminutes, the unit
        // of catalog sizes: 20" becomes 0.67'.
        o.SizeMajor = 2 * p.SemiDiameter / 60;
        o.SizeMinor = o.SizeMajor;
        results.push_back(std::move(o));
    }
}

TObjectCatalog* ObjectCatalog()
{
    // The cache owns the catalog. A pointer returned earlier is no longer valid once the path has
    // changed and this function is called again.
    auto& cached = CachedCatalog();
    // File names compare case-sensitively here, as the file system does.
    if (cached && CachedCatalogPath() == ObjectCatalogPath)
        return cached.get();
    cached.reset();
    CachedCatalogPath() = ObjectCatalogPath;
    // A failure leaves the cache empty, so the next call tries again and finds a file that has
    // appeared meanwhile.
    if (ObjectCatalogPath.empty() || !platform::FileExists(ObjectCatalogPath))
    {
        CatalogError = "Object catalog not found (deep_sky.csv in the ASTAP folder).";
        return nullptr;
    }
    try
    {
        auto catalog = std::make_unique<TObjectCatalog>();
        catalog->Load(ObjectCatalogPath);
        // Stored only after the whole load has succeeded; an exception leaves no half-filled
        // catalog behind.
        cached = std::move(catalog);
    }
    catch (const std::exception& e)
    {
        CatalogError = std::string("Object catalog cannot be loaded: ") + e.what();
        return nullptr;
    }
    return cached.get();
}

bool FindSkyObject(const TObjectCatalog* catalog, std::string_view query, TSkyObject& object)
{
    // Reset first, so a failed search does not leave the previous object in the caller's variable.
    object = TSkyObject{};
    std::vector<TSkyObject> results;
    // Planets and the Moon need no file, so they can be found even when no catalog is loaded.
    if (catalog)
        catalog->Search(results, query, 1);
    else
        SearchBodies(results, query);
    if (results.empty())
        return false;
    object = results.front();
    return true;
}

std::string CatalogFileFromAstap(const std::string& programPath)
{
    if (programPath.empty())
        return {};
    const std::string file = platform::ExtractFilePath(programPath) + "deep_sky.csv";
    return platform::FileExists(file) ? file : std::string();
}

std::vector<std::string> DsoCatalogFolders()
{
    const std::string config = framework::ConfigDir();
    std::vector<std::string> dirs = {config, config + "OpenNGC"};
    if (!ObjectCatalogPath.empty())
        dirs.push_back(platform::ExtractFileDir(ObjectCatalogPath));
    if (std::string astap = FindAstapFolder(""); !astap.empty())
        dirs.push_back(astap);
    return dirs;
}

TOrvoDsos GetDsoCatalog()
{
    static bool loaded = false;
    static std::string loadedFor;
    static TOrvoDsos cache;
    if (!loaded || loadedFor != ObjectCatalogPath)
    {
        // Marked as loaded before the attempt, so a missing or unreadable file is not searched for
        // again on every call, only after ObjectCatalogPath has changed.
        loaded = true;
        loadedFor = ObjectCatalogPath;
        cache.clear();
        const std::string file = FindDsoCatalogFile(DsoCatalogFolders());
        std::string error;
        if (!file.empty() && !LoadDsoCatalog(file, cache, error))
            cache.clear();
    }
    return cache;
}

void DescribeSkyObject(std::string& text, const TSkyObject& o)
{
    text = o.Name;
    // Sizes are printed with one decimal; axes that differ by no more than 0.05' would look alike,
    // so a single figure is shown.
    if (o.SizeMajor > 0 && o.SizeMinor > 0 && std::fabs(o.SizeMajor - o.SizeMinor) > 0.05)
        text += platform::Format(", %.1f\u2032 \u00d7 %.1f\u2032", {o.SizeMajor, o.SizeMinor});
    else if (o.SizeMajor > 0)
        text += platform::Format(", %.1f\u2032", {o.SizeMajor});
}

void FirstName(std::string& text, const std::string& name)
{
    // "M 31 / NGC 224" gives "M 31". Without a separator find returns npos and the whole name is
    // kept.
    text = name.substr(0, name.find(" / "));
}

void CleanObjectName(std::string& text, const std::string& name)
{
    // Like FirstName but with the spaces removed: "M 31 / NGC 224" gives "M31".
    text = platform::ReplaceAll(platform::Trim(name.substr(0, name.find(" / "))), " ", "");
}

bool IsCatalogDesignation(const TSkyObject& object, int32_t index)
{
    // Index 0 means no catalog filter, and other values outside 1 to 4 are treated the same way.
    // The prefixes are thus numbered from 1.
    if (index < 1 || index > 4)
        return true;
    const std::string prefix = CatalogPrefixes[index - 1];
    for (const std::string& part : SplitAt(object.Name, '/'))
    {
        const std::string key = NormalizeKey(part);
        // A digit must follow the prefix: "M31" belongs to M, while "MARS" does not. The length is
        // tested first so that the character behind the prefix exists.
        if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0 &&
            std::isdigit(static_cast<unsigned char>(key[prefix.size()])))
            return true;
    }
    return false;
}

void EllipsePoints(const TSkyObject& o, int32_t count, std::vector<double>& ras, std::vector<double>& decs)
{
    const int32_t n = std::max(count, 0);
    ras.assign(size_t(n), 0);
    decs.assign(size_t(n), 0);
    // The sizes are clamped in single precision, as the outline has always been drawn.
    const double a = double(std::max(1.0f, float(o.SizeMajor))) / 2 / 60;
    const double b = double(std::max(1.0f, float(o.SizeMinor))) / 2 / 60;
    // The position angle runs from north towards increasing right ascension: at 0 the first point
    // lies a degrees north of the centre, at 90 it lies to the east.
    const double p = o.Pa * kPi / 180;
    for (int32_t i = 0; i < n; ++i)
    {
        const double t = 2 * kPi * i / n;
        // The declination has to be computed first, because the line below uses its cosine to
        // widen the step in right ascension. That cosine is held at 0.01 or more near the poles,
        // and the division by 15 turns degrees into hours. The hours are not wrapped to 0 to 24.
        decs[size_t(i)] = o.DecDeg + a * std::cos(t) * std::cos(p) - b * std::sin(t) * std::sin(p);
        ras[size_t(i)] = o.RaHours + (a * std::cos(t) * std::sin(p) + b * std::sin(t) * std::cos(p)) /
                                         std::max(std::cos(decs[size_t(i)] * kPi / 180), 0.01) / 15;
    }
}

TPickOutcome PickObjects(const TObjectCatalog* catalog, const TPickRequest& request)
{
    TPickOutcome out;
    const std::string text = platform::Trim(request.Text);
    // IgnoreFilters wins over both filters. An empty text is a valid request only while a filter
    // is on; it then lists the objects that pass.
    const bool filtering = !request.IgnoreFilters && (request.AboveHorizon || request.CatalogIndex != 0);
    if (!filtering && text.empty())
        return out;
    if (!catalog)
    {
        // Without a catalog only bodies can be offered, and the filters are not applied to them.
        // The catalog error is shown only if no body matches.
        if (!text.empty())
            SearchBodies(out.Results, text);
        if (out.Results.empty())
        {
            out.Kind = TPickKind::pkError;
            out.Text = CatalogError;
            return out;
        }
    }
    else if (!filtering)
        catalog->Search(out.Results, text, 40);
    else
    {
        // The filters discard candidates after the search, so far more than the 40 results shown
        // are collected first.
        std::vector<TSkyObject> candidates;
        if (text.empty())
            candidates = catalog->Items;
        else
            catalog->Search(candidates, text, 5000);
        // The horizon filter needs a site; without one it lets everything through.
        const bool useSite = request.AboveHorizon && request.HasSite;
        const double lst = useSite ? LocalSiderealTime(CatalogClock(), request.Lon) : 0;
        for (const TSkyObject& c : candidates)
        {
            if (out.Results.size() >= 40)
                break;
            if (!IsCatalogDesignation(c, request.CatalogIndex))
                continue;
            if (useSite)
            {
                double alt = 0, az = 0;
                EquatorialToHorizontal(alt, az, c.RaHours, c.DecDeg, lst, request.Lat);
                // Written as a negation so that an altitude of NaN is dropped as well.
                if (!(alt >= 0))
                    continue;
            }
            out.Results.push_back(c);
        }
    }
    if (out.Results.empty())
    {
        out.Kind = TPickKind::pkNotFound;
        out.Text = filtering ? "No object matches the search and the filter." : "Object \"" + text + "\" not found.";
        return out;
    }
    out.Kind = TPickKind::pkSelect;
    // The best hit comes first, so it alone decides. For "m31" and the name "M 31 / NGC 224",
    // "|M31|" is found in "|M31|NGC224|" and the object is selected at once. A mere beginning such
    // as "NGC 22" opens the list, and so does an empty text with several results.
    if (out.Results.size() > 1)
    {
        std::string first, keys;
        ParseQuery(text, first, keys);
        const std::string a = "|" + NormalizeKey(first) + "|";
        const std::string b = "|" + NormalizeKey(platform::ReplaceAll(out.Results[0].Name, " / ", "|")) + "|";
        if (b.find(a) == std::string::npos)
        {
            out.Kind = TPickKind::pkList;
            out.Text = platform::Format("%d matches \u2013 select from the list", {int32_t(out.Results.size())});
        }
    }
    return out;
}

std::string PickedObjectText(const TSkyObject& object, bool hasSite, double lat, double lon)
{
    std::string text;
    DescribeSkyObject(text, object);
    if (hasSite)
    {
        double alt = 0, az = 0;
        // The altitude holds for the moment of the call, since sidereal time is taken from
        // CatalogClock; the text has to be made anew to stay current.
        EquatorialToHorizontal(alt, az, object.RaHours, object.DecDeg, LocalSiderealTime(CatalogClock(), lon), lat);
        text += alt >= 0 ? platform::Format(" \u00b7 altitude %.0f\u00b0, azimuth %.0f\u00b0", {alt, az})
                         : platform::Format(" \u00b7 below the horizon (%.0f\u00b0)", {alt});
    }
    return text;
}

} // namespace capture
