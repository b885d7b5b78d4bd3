// The object catalogue and the picker's search: keys and queries, the score rules and their
// order, bodies first under a pinned clock, the cache by path, the display operations, the
// designation filter, the outline, the deep-sky folders and the picker's filters and texts.

#include "capture/sky/solve/uObjectCatalog.h"

#include "capture/sky/core/OrvoSkyBodies.h"
#include "capture/sky/core/OrvoSkyPhot.h"
#include "capture/sky/core/uAstroCalc.h"
#include "platform/classlib/DateTime.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

namespace
{

using namespace capture;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

// RA in units of 0.1 s of time, Dec in arcseconds, names, sizes in 0.1', position angle.
std::string Line(double raHours, double decDeg, const std::string& names, const std::string& rest = "")
{
    // One hour holds 36000 tenths of a second and one degree 3600 arcseconds, and both are rounded
    // to whole numbers. RA 0.7123 h gives 25642.8, written as 25643, so a value read back can be
    // off by half a unit; comparisons with the input therefore need a tolerance.
    return std::to_string(std::lround(raHours * 36000)) + "," + std::to_string(std::lround(decDeg * 3600)) + "," +
           names + rest + "\n";
}

// A small catalogue with the cases of the score rules, Messier objects M 1 to M 60 and lines that
// must be skipped.
std::string Catalogue()
{
    std::string text = "RA,DEC,NAME,LENGTH,WIDTH,PA\n";
    text += Line(13.703, 28.377, "M_3/NGC_5272", ",180,180");
    text += Line(0.7123, 41.269, "M_31/NGC_224/Andromeda_Galaxy", ",1780,630,35");
    text += Line(1.564, 30.66, "M_33/NGC_598/Triangulum_Galaxy", ",708,415,23");
    // The same designations as the first M 31 line but no common name: a query can then tie
    // between the two, or equal the whole key text of this one alone.
    text += Line(0.7123, 41.269, "M_31/NGC_224");
    text += Line(5.588, -5.39, "M_42/NGC_1976/Orion_Nebula", ",850,600");
    text += Line(5.593, -5.27, "M_43/NGC_1982", ",200,150");
    text += Line(18.893, 33.03, "M_57/NGC_6720/Ring_Nebula", ",14,10");
    text += Line(3.79, 24.1, "Mel_22/Pleiades", ",1100");
    // Size fields that are no numbers must not cost the line: it is kept with sizes and angle of
    // 0.
    text += Line(5.68, -2.46, "IC_434/Horsehead_Nebula", ",x,y,z");
    text += Line(22.95, 62.6, "Sh2-155/Cave_Nebula", ",500,100.04");
    text += Line(20.98, 44.5, "NGC_7000/North_America_Nebula", ",1200,1000");
    // At Dec -80 and latitude 50 the highest altitude is 90 - (50 + 80) = -40 degrees, so this
    // object is below the horizon at any time the clock is pinned to. Its two sizes differ by only
    // 0.04', too little to show at one decimal.
    text += Line(12.0, -80.0, "NGC_9999/Southern_Thing", ",100,100.4");
    // The coordinates are valid, so only the NP_ name can have this line dropped.
    text += Line(0, 90, "NP_1");
    text += "abc,123,NGC_1\n";
    text += "100,200\n";
    text += "100,200,   \n";
    // RA must be a whole number: 1.5 has the line skipped, not rounded.
    text += "1.5,200,NGC_2\n";
    text += "100,200, / /_/ \n";
    // The numbers left out are the Messier objects written above. Dec falls from 58 for k = 1 to
    // -60 for k = 60, so at latitude 50 some of these objects never set and others, below Dec -40,
    // never rise; the horizon filter thus has something to remove.
    for (int k = 1; k <= 60; ++k)
        if (k != 3 && k != 31 && k != 33 && k != 42 && k != 43 && k != 57)
            text += Line(k * 0.4, 60 - 2.0 * k, "M_" + std::to_string(k) + "/NGC_" + std::to_string(1000 + k), ",50");
    return text;
}

// Each test gets its own scratch folder and a freshly loaded catalogue. The clock, the catalogue
// path and the site are globals shared by the whole test program, so they are set here or in a
// test and put back in TearDown.
class ObjectCatalogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        file_ = dir_ / "astap/deep_sky.csv";
        std::filesystem::create_directories(dir_ / "astap");
        WriteTextFile(file_, Catalogue());
        ASSERT_GT(catalog_.Load(file_), 0);
        // Must be read before the next assignment replaces it, as TearDown has no other source for
        // the former clock.
        savedClock_ = CatalogClock;
        // 2026-12-27 22:00 UTC
        CatalogClock = [] { return platform::EncodeDateTime(2026, 12, 27, 22, 0, 0, 0); };
    }
    void TearDown() override
    {
        // Globals outlive the fixture: a pinned clock, a path into the deleted scratch folder or a
        // site left behind would change the results of later tests.
        CatalogClock = savedClock_;
        ObjectCatalogPath.clear();
        SiteLat = SiteLon = std::nan("");
    }

    // Looks for the full display name, with blanks for underscores and " / " between the names,
    // and gives the first match. A missing name gives -1, which must not be used as an index.
    int32_t IndexOf(const std::string& name) const
    {
        for (int32_t i = 0; i < catalog_.Count(); ++i)
            if (catalog_.Items[size_t(i)].Name == name)
                return i;
        return -1;
    }

    TTempDir dir_;
    std::string file_;
    // Loaded directly from the file and separate from the shared instance that ObjectCatalog()
    // hands out by path.
    TObjectCatalog catalog_;
    std::function<platform::TDateTime()> savedClock_;
};

TEST_F(ObjectCatalogTest, KeysQueriesAndLoading)
{
    EXPECT_EQ(NormalizeKey("NGC 7000"), "NGC7000");
    EXPECT_EQ(NormalizeKey("ngc-7000"), "NGC7000");
    EXPECT_EQ(NormalizeKey("\tngc_70 00"), "NGC7000");
    std::string first, keys;
    ParseQuery("  M 31 / NGC 224 ", first, keys);
    EXPECT_EQ(first, "M 31");
    EXPECT_EQ(keys, "|M31|NGC224|");
    // Parts with no letter or digit yield no key and cannot be the first name either, so the third
    // part counts as the first here.
    ParseQuery(" / - /Vega", first, keys);
    EXPECT_EQ(first, "Vega");
    EXPECT_EQ(keys, "|VEGA|");
    ParseQuery(" / / ", first, keys);
    EXPECT_EQ(keys, "");
    // Without a slash the key list stays empty, even though the text is a good name; only the
    // first name is then there to search by.
    ParseQuery(" m 57 ", first, keys);
    EXPECT_EQ(first, "m 57");
    EXPECT_EQ(keys, "");

    // 12 named lines and 54 generated ones; the header, NP_, non-numeric, short, empty and nameless
    // lines go.
    EXPECT_EQ(catalog_.Count(), 12 + 54);
    const int32_t andromeda = IndexOf("M 31 / NGC 224 / Andromeda Galaxy");
    ASSERT_GE(andromeda, 0);
    EXPECT_EQ(catalog_.Keys[size_t(andromeda)], "|M31|NGC224|ANDROMEDAGALAXY|");
    const TSkyObject m31 = catalog_.Get(andromeda);
    EXPECT_NEAR(m31.RaHours, 0.7123, 1e-4);
    EXPECT_NEAR(m31.DecDeg, 41.269, 1e-3);
    EXPECT_DOUBLE_EQ(m31.SizeMajor, 178);
    EXPECT_DOUBLE_EQ(m31.SizeMinor, 63);
    EXPECT_DOUBLE_EQ(m31.Pa, 35);
    const TSkyObject horse = catalog_.Get(IndexOf("IC 434 / Horsehead Nebula"));
    EXPECT_EQ(horse.SizeMajor, 0);
    EXPECT_EQ(horse.Pa, 0);
    const TSkyObject pleiades = catalog_.Get(IndexOf("Mel 22 / Pleiades"));
    EXPECT_EQ(pleiades.SizeMinor, 110); // a missing minor size is the major one
}

TEST_F(ObjectCatalogTest, ScoreRulesAndTheirOrder)
{
    struct Case
    {
        const char* query;
        int32_t max;
        // Lower is better. -1: the query's key list equals the object's whole key text; 0: one key
        // is equal; 1000 plus the surplus letters: a key begins with the query, so ANDROMEDA
        // against ANDROMEDAGALAXY gives 1000 + 15 - 9 = 1006; 100000 plus the length of the key
        // text: the query stands inside it. Two letters, as in "ga", are too few for that last
        // rule. Equal scores keep file order.
        std::vector<std::pair<const char*, int32_t>> hits; // name, score
    } const cases[] = {
        {"m 31", 2, {{"M 31 / NGC 224 / Andromeda Galaxy", 0}, {"M 31 / NGC 224", 0}}},
        {"M3",
         3,
         {{"M 3 / NGC 5272", 0},
          {"M 31 / NGC 224 / Andromeda Galaxy", 1001},
          {"M 33 / NGC 598 / Triangulum Galaxy", 1001}}},
        {"andromeda", 5, {{"M 31 / NGC 224 / Andromeda Galaxy", 1006}}},
        {"M 31/NGC 224", 2, {{"M 31 / NGC 224", -1}, {"M 31 / NGC 224 / Andromeda Galaxy", 0}}},
        {"ga", 5, {}},
        // The shortest key texts first: |SH2155|CAVENEBULA| and |IC434|HORSEHEADNEBULA|.
        {"nebula", 2, {{"Sh2-155 / Cave Nebula", 100000 + 19}, {"IC 434 / Horsehead Nebula", 100000 + 23}}},
        {"xyz", 5, {}},
        {"", 5, {}},
        {"M 3", 0, {}},
    };
    for (const auto& c : cases)
    {
        const auto hits = catalog_.Hits(c.query, c.max);
        // The sizes must agree before the loop below indexes both lists by the same i.
        ASSERT_EQ(hits.size(), c.hits.size()) << c.query;
        for (size_t i = 0; i < hits.size(); ++i)
        {
            EXPECT_EQ(catalog_.Items[size_t(hits[i].Index)].Name, c.hits[i].first) << c.query << " #" << i;
            EXPECT_EQ(hits[i].Score, c.hits[i].second) << c.query << " #" << i;
        }
    }
    // A better hit pushes out the last of a full list, an equal one does not.
    const auto two = catalog_.Hits("M4", 2);
    // M 42 and M 43 come first in the file and fill the list with 1001 each. M 4 then scores 0,
    // goes to the front and drops M 43; M 40 and the later ones score 1001 as well and do not
    // displace M 42.
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(catalog_.Items[size_t(two[0].Index)].Name, "M 4 / NGC 1004");
    EXPECT_EQ(catalog_.Items[size_t(two[1].Index)].Name, "M 42 / NGC 1976 / Orion Nebula");
}

TEST_F(ObjectCatalogTest, BodiesComeFirstAtThePinnedTimeAndSite)
{
    // The place matters as well as the time: the expected position of Mars below is computed for
    // these same coordinates.
    SiteLat = 50;
    SiteLon = 15;
    std::vector<TSkyObject> results;
    catalog_.Search(results, "ma", 5);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results[0].Name, "Mars");
    const TOrvoBodyPos mars =
        BodyPosition(TOrvoBody::obyMars, SkyJulianDate(platform::EncodeDateTime(2026, 12, 27, 22, 0, 0, 0)), 50, 15);
    EXPECT_NEAR(results[0].RaHours, NormHours(mars.RaRad * 12 / M_PI), 1e-12);
    EXPECT_NEAR(results[0].DecDeg, mars.DecRad * 180 / M_PI, 1e-12);
    // From a semi-diameter in arcseconds to a full diameter in arcminutes: 960 would give 2 * 960
    // / 60 = 32.
    EXPECT_NEAR(results[0].SizeMajor, 2 * mars.SemiDiameter / 60, 1e-12);

    catalog_.Search(results, "me", 10);
    ASSERT_GE(results.size(), 2u);
    // Both bodies match "me", the Moon through its second name, typed without the accent; "venuse"
    // below relies on the same.
    EXPECT_EQ(results[0].Name, "Mercury / Merkur");
    EXPECT_EQ(results[1].Name, "Moon / M\u011bs\u00edc");
    EXPECT_GT(results[1].SizeMajor, 29); // the Moon's disc, about half a degree

    catalog_.Search(results, "m", 3); // one letter: no body
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].Name.substr(0, 2), "M ");
    catalog_.Search(results, "venuse", 3);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Name, "Venus / Venu\u0161e");

    TSkyObject found;
    EXPECT_TRUE(FindSkyObject(&catalog_, "ring nebula", found));
    EXPECT_EQ(found.Name, "M 57 / NGC 6720 / Ring Nebula");
    // A null catalogue is allowed and leaves the bodies to search.
    EXPECT_TRUE(FindSkyObject(nullptr, "jupiter", found));
    EXPECT_EQ(found.Name, "Jupiter");
    EXPECT_FALSE(FindSkyObject(&catalog_, "nothing like it", found));
    // The variable still held Jupiter from the call before, so the empty name shows that a failed
    // search resets the result.
    EXPECT_EQ(found.Name, "");
}

TEST_F(ObjectCatalogTest, CacheByPathAndItsErrors)
{
    ObjectCatalogPath = file_;
    TObjectCatalog* first = ObjectCatalog();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Count(), catalog_.Count());
    // The same pointer for an unchanged path: the second call has not loaded the file again.
    EXPECT_EQ(ObjectCatalog(), first);

    ObjectCatalogPath = dir_ / "missing/deep_sky.csv";
    EXPECT_EQ(ObjectCatalog(), nullptr);
    EXPECT_EQ(CatalogError, "Object catalog not found (deep_sky.csv in the ASTAP folder).");
    ObjectCatalogPath = "";
    // Emptied first, since the same message is expected again and the old text would hide a call
    // that sets none.
    CatalogError.clear();
    EXPECT_EQ(ObjectCatalog(), nullptr);
    EXPECT_EQ(CatalogError, "Object catalog not found (deep_sky.csv in the ASTAP folder).");
    // A file that exists but cannot be read (even by root).
    ObjectCatalogPath = "/proc/self/mem";
    // On Linux this file opens, but reading from offset 0 means the unmapped start of the
    // process's address space, so the failure comes at the read and gives the other message.
    EXPECT_EQ(ObjectCatalog(), nullptr);
    EXPECT_EQ(CatalogError, "Object catalog cannot be loaded: cannot read /proc/self/mem");

    // A failed load must not stick: going back to the good path gives a full catalogue again. Only
    // the count is compared, as the earlier pointer need not come back.
    ObjectCatalogPath = file_;
    TObjectCatalog* again = ObjectCatalog();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Count(), catalog_.Count());

    WriteTextFile(dir_ / "astap/astap_cli", "");
    // The catalogue is looked for beside the program, whose content plays no part: an empty file
    // will do. A folder without a catalogue gives an empty path.
    EXPECT_EQ(CatalogFileFromAstap(dir_ / "astap/astap_cli"), file_);
    EXPECT_EQ(CatalogFileFromAstap(dir_ / "elsewhere/astap_cli"), "");
    EXPECT_EQ(CatalogFileFromAstap(""), "");
}

TEST_F(ObjectCatalogTest, DisplayOperationsDesignationsAndOutline)
{
    // The minor size is shown only if it is known and differs from the major one at one decimal:
    // 10 and 10.04 both print as 10.0 and become one number. Without a major size the name stands
    // alone.
    struct Describe
    {
        TSkyObject object;
        const char* text;
    } const describe[] = {
        {{"M 57", 0, 0, 1.4, 1.0, 0}, "M 57, 1.4\u2032 \u00d7 1.0\u2032"},
        {{"NGC 1", 0, 0, 10, 10.04, 0}, "NGC 1, 10.0\u2032"},
        {{"NGC 2", 0, 0, 10, 0, 0}, "NGC 2, 10.0\u2032"},
        {{"Vega", 0, 0, 0, 0, 0}, "Vega"},
    };
    for (const auto& d : describe)
    {
        std::string text;
        DescribeSkyObject(text, d.object);
        EXPECT_EQ(text, d.text);
    }
    std::string s;
    FirstName(s, "M 31 / NGC 224");
    EXPECT_EQ(s, "M 31");
    FirstName(s, "Vega");
    EXPECT_EQ(s, "Vega");
    // Takes the first name only and removes its blanks, the leading one included.
    CleanObjectName(s, " M 31 / NGC 224");
    EXPECT_EQ(s, "M31");

    struct Designation
    {
        const char* name;
        // The picker's filter: 1 Messier, 2 NGC, 3 IC, 4 Sh2; 0 and 5 let Vega through, so they
        // filter nothing. Any of an object's names may fit, not just the first, and the prefix
        // must be followed by a number: "Mel 22" and "MARS" are not Messier objects.
        int32_t index;
        bool expected;
    } const designations[] = {
        {"M 57 / NGC 6720", 1, true},
        {"Mel 22 / Pleiades", 1, false},
        {"M 57 / NGC 6720", 2, true},
        {"IC 434", 3, true},
        {"NGC 434", 3, false},
        {"Sh2-155 / Cave", 4, true},
        {"SH 2", 4, false},
        {"Vega", 0, true},
        {"Vega", 5, true},
        {"MARS", 1, false},
    };
    for (const auto& d : designations)
        EXPECT_EQ(IsCatalogDesignation({d.name}, d.index), d.expected) << d.name << " " << d.index;

    // The outline: n points on the ellipse, half-axes in degrees, stretched in RA by 1/cos(Dec).
    TSkyObject ring{"x", 6, 60, 12, 6, 90};
    std::vector<double> ras, decs;
    EllipsePoints(ring, 4, ras, decs);
    ASSERT_EQ(ras.size(), 4u);
    // Half of 12' and of 6', in degrees.
    const double a = 0.1, b = 0.05;
    EXPECT_NEAR(decs[0], 60, 1e-12); // t = 0 lies along the position angle, east
    // At Dec 60 the cosine is 0.5, so 0.1 degrees on the sky are 0.2 degrees of RA, or 0.2 / 15 =
    // 0.0133 hours.
    EXPECT_NEAR(ras[0], 6 + a / std::cos(M_PI / 3) / 15, 1e-12);
    // A quarter turn on from east is south, along the minor axis; the next point lies west.
    EXPECT_NEAR(decs[1], 60 - b, 1e-12);
    EXPECT_NEAR(ras[1], 6, 1e-12);
    EXPECT_NEAR(ras[2], 6 - a / std::cos(M_PI / 3) / 15, 1e-12);
    TSkyObject tiny{"y", 1, 89.999, 0, 0, 0};
    // The vectors still hold the four points of the ring: the new outline has to replace them, not
    // follow them.
    EllipsePoints(tiny, 8, ras, decs);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_TRUE(std::isfinite(ras[i])) << i;     // near the pole the stretch is capped
    EXPECT_NEAR(decs[0], 89.999 + 1.0 / 120, 1e-12); // sizes below 1' count as 1'
}

TEST_F(ObjectCatalogTest, DeepSkyCatalogueFollowsThePath)
{
    TScopedEnv config("ORVO_CONFIG_DIR", (dir_ / "cfg").c_str());
    ObjectCatalogPath = file_;
    const auto folders = DsoCatalogFolders();
    ASSERT_GE(folders.size(), 3u);
    // Search order: the configuration folder, its OpenNGC subfolder, then the folder of
    // ObjectCatalogPath. The first two do not exist yet, so nothing in them can hide the file
    // under test.
    EXPECT_EQ(folders[0], dir_ / "cfg/");
    EXPECT_EQ(folders[1], dir_ / "cfg/OpenNGC");
    EXPECT_EQ(folders[2], dir_ / "astap");
    const size_t all = GetDsoCatalog().size();
    EXPECT_GT(all, 0u);

    std::filesystem::create_directories(dir_ / "other");
    // The deep-sky loader skips two header lines and objects without a size.
    const std::string header = "h1\nh2\n";
    WriteTextFile(dir_ / "other/deep_sky.csv",
                  header + Line(1, 2, "NGC_1/One", ",50") + Line(3, 4, "NGC_2/Two", ",60"));
    ObjectCatalogPath = dir_ / "other/deep_sky.csv";
    // The count changes with the path alone, so the list is loaded anew when ObjectCatalogPath
    // points elsewhere.
    EXPECT_EQ(GetDsoCatalog().size(), 2u);
    // The configuration folder comes first.
    std::filesystem::create_directories(dir_ / "cfg");
    WriteTextFile(dir_ / "cfg/deep_sky.csv", header + Line(1, 2, "NGC_3/Three", ",70"));
    ObjectCatalogPath = file_;
    // The path's own file holds dozens of objects, so a single one can only come from the
    // configuration folder.
    EXPECT_EQ(GetDsoCatalog().size(), 1u);
}

TEST_F(ObjectCatalogTest, PickerFiltersAndTexts)
{
    // Runs one request with the site fixed at 50 N, 15 E; the coordinates are filled in even when
    // `site` is false, so HasSite alone decides whether they count. A null `catalog` stands for
    // the fixture's, which is why a request without any catalogue needs the separate `noCatalog`.
    auto pick = [&](const std::string& text, bool horizon, int32_t cat, bool site, bool ignore = false,
                    const TObjectCatalog* catalog = nullptr, bool noCatalog = false)
    {
        TPickRequest r;
        r.Text = text;
        r.AboveHorizon = horizon;
        r.CatalogIndex = cat;
        r.HasSite = site;
        r.Lat = 50;
        r.Lon = 15;
        r.IgnoreFilters = ignore;
        return PickObjects(noCatalog ? nullptr : (catalog ? catalog : &catalog_), r);
    };

    // Blanks count as no text, and with no filter chosen there is nothing to list.
    EXPECT_EQ(pick("  ", false, 0, false).Kind, TPickKind::pkNothing);

    // An empty text with the Messier filter lists the first 40 Messier objects in file order.
    const auto messier = pick("", false, 1, false);
    ASSERT_EQ(messier.Kind, TPickKind::pkList);
    // The file has 61 lines with a Messier number, so 40 is the list's limit and not the end of
    // the data.
    ASSERT_EQ(messier.Results.size(), 40u);
    for (const auto& o : messier.Results)
        EXPECT_TRUE(IsCatalogDesignation(o, 1)) << o.Name;
    EXPECT_EQ(messier.Results[0].Name, "M 3 / NGC 5272");
    EXPECT_EQ(messier.Text, "40 matches \u2013 select from the list");

    // The horizon filter without a site leaves the catalogue filter alone; with one it keeps only
    // objects above the horizon now.
    const auto noSite = pick("", true, 2, false);
    EXPECT_EQ(noSite.Results.size(), 40u);
    const auto withSite = pick("", true, 2, true);
    // Same clock and longitude as the picker used. The pinned time keeps an object close to the
    // horizon from changing sides between the search and this check.
    const double lst = LocalSiderealTime(CatalogClock(), 15);
    ASSERT_FALSE(withSite.Results.empty());
    EXPECT_LT(withSite.Results.size(), 40u);
    for (const auto& o : withSite.Results)
    {
        double alt = 0, az = 0;
        EquatorialToHorizontal(alt, az, o.RaHours, o.DecDeg, lst, 50);
        EXPECT_GE(alt, 0) << o.Name;
    }

    // An exact name selects at once; an ambiguous text opens the list with the count.
    const auto exact = pick("M 4", false, 0, false);
    EXPECT_EQ(exact.Kind, TPickKind::pkSelect);
    // M 40 to M 49 match too, yet the exact key in front settles the choice without a list.
    EXPECT_GT(exact.Results.size(), 1u);
    EXPECT_EQ(exact.Results[0].Name, "M 4 / NGC 1004");
    const auto ambiguous = pick("NGC 19", false, 0, false);
    EXPECT_EQ(ambiguous.Kind, TPickKind::pkList);
    // NGC 1976 and NGC 1982; the generated numbers run from 1001 to 1060 and cannot match.
    EXPECT_EQ(ambiguous.Text, "2 matches \u2013 select from the list");
    // Not an exact name, but the only match, which also selects at once.
    EXPECT_EQ(pick("ring", false, 0, false).Kind, TPickKind::pkSelect);

    // A search by name ignores the filters: below the horizon and no Messier designation.
    const auto filtered = pick("southern", true, 1, true);
    EXPECT_EQ(filtered.Kind, TPickKind::pkNotFound);
    // The text differs from the plain "not found" below: here the name does match and the filters
    // removed it.
    EXPECT_EQ(filtered.Text, "No object matches the search and the filter.");
    const auto byName = pick("southern", true, 1, true, true);
    ASSERT_EQ(byName.Kind, TPickKind::pkSelect);
    EXPECT_EQ(byName.Results[0].Name, "NGC 9999 / Southern Thing");
    const auto missing = pick("zzz", false, 0, false);
    EXPECT_EQ(missing.Kind, TPickKind::pkNotFound);
    EXPECT_EQ(missing.Text, "Object \"zzz\" not found.");

    // Without a catalogue only bodies are found, else the catalogue's error shows.
    CatalogError = "Object catalog not found (deep_sky.csv in the ASTAP folder).";
    EXPECT_EQ(pick("saturn", false, 0, false, false, nullptr, true).Kind, TPickKind::pkSelect);
    const auto none = pick("M 31", false, 0, false, false, nullptr, true);
    EXPECT_EQ(none.Kind, TPickKind::pkError);
    // The picker passes on the global error text as it stands, so it must have been set before the
    // request.
    EXPECT_EQ(none.Text, CatalogError);

    // The chosen object's line.
    const TSkyObject polaris{"Polaris", 2.53, 89.26, 0, 0, 0};
    const TSkyObject south = byName.Results[0];
    // Without a site there is no altitude to give, and the zero coordinates are ignored.
    EXPECT_EQ(PickedObjectText(polaris, false, 0, 0), "Polaris");
    // rfind with position 0 tests only the beginning of the text, so the altitude's digits are
    // left open.
    EXPECT_EQ(PickedObjectText(polaris, true, 50, 15).rfind("Polaris \u00b7 altitude ", 0), 0u);
    EXPECT_EQ(PickedObjectText(south, true, 50, 15)
                  .rfind("NGC 9999 / Southern Thing, 10.0\u2032 \u00b7 below the horizon (", 0),
              0u);
}

} // namespace
