// The star sources behind one interface: the Stellarium reader (geodesic grid and queries against
// stellarium_fixture.py's numpy construction and brute-force search), the wrapped solver
// database and planetarium catalogues of the sky core, the factory, and the catalogue search
// below a configured folder.

#include "skysim/engine/SkySimCatalogs.h"

#include "capture/sky/core/OrvoCdcCat.h"
#include "testing/OrvoTesting.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <numbers>
#include <sstream>

namespace
{

using namespace skysim;
namespace ot = orvo::testing;
namespace fs = std::filesystem;
constexpr double Pi = std::numbers::pi;
constexpr double Deg = Pi / 180.0;
// 2026-06-01 00:00 UTC, the date of the fixture's proper motions.
constexpr platform::TDateTime FixtureDate = 46174.0;

// The static local calls GeneratedDir on the first use only, so the tests of this process share
// one generated tree and must not change it. With no argument the tree's root comes back as it is.
// A trailing slash in the argument survives the join, which the folder comparisons below rely on.
std::string Fixture(const std::string& below = {})
{
    static const std::string dir = ot::GeneratedDir("skysim/engine/tests/stellarium_fixture.py");
    return below.empty() ? dir : (fs::path(dir) / below).string();
}

// Returns the shared folder itself; a test that wants to damage the database has to copy the tiles
// elsewhere first.
std::string StarDbFixture()
{
    static const std::string dir = ot::GeneratedDir("capture/sky/core/tests/stardb_fixture.py");
    return dir;
}

std::string CdcFixture(const std::string& below)
{
    static const std::string dir = ot::GeneratedDir("capture/sky/core/tests/cdc_fixture.py");
    return (fs::path(dir) / below).string();
}

// Creates the missing parent folders first, so a test can name a deep path in one call. The
// content is a placeholder: tests that use it look at names, places and times of files, not at
// what is in them.
void Touch(const std::string& name, const std::string& text = "x")
{
    fs::create_directories(fs::path(name).parent_path());
    ot::WriteTextFile(name, text);
}

TEST(SkySimStellarium, GridMatchesTheNumpyConstruction)
{
    // The argument is the deepest level, so levels 0 to 3 exist and each of them is compared.
    const TGeodesicGrid grid(3);
    ASSERT_EQ(grid.MaxLevel(), 3);
    std::istringstream in(ot::ReadTextFile(Fixture("grid.tsv")));
    int32_t level, index, rows = 0;
    double x, y, z, radius;
    // The loop ends at the first failed read, which is the end of the file or a malformed row
    // alike. The row count after it tells the two apart.
    while (in >> level >> index >> x >> y >> z >> radius)
    {
        const TGeodesicGrid::TZone& zone = grid.Zone(level, index);
        ASSERT_NEAR(zone.X, x, 1e-12) << level << " " << index;
        ASSERT_NEAR(zone.Y, y, 1e-12) << level << " " << index;
        ASSERT_NEAR(zone.Z, z, 1e-12) << level << " " << index;
        ASSERT_NEAR(zone.Radius, radius, 1e-12) << level << " " << index;
        ++rows;
    }
    // Level 0 has 20 zones and each level has four times as many as the one above it, 1700 rows
    // together. An empty or cut table would otherwise pass without a single comparison.
    EXPECT_EQ(rows, 20 + 80 + 320 + 1280);
}

TEST(SkySimStellarium, QueriesMatchBruteForce)
{
    TSkyStellariumSource source(Fixture("sky"));
    ASSERT_TRUE(source.IsReady());
    EXPECT_EQ(source.Folder(), Fixture("sky/stars/hip_gaia3/"));
    ASSERT_EQ(source.Files().size(), 4u); // the "stars_hip_sp" file is not a star file
    // The files must come in level order. Types run 0, 1, 2, 2 for levels 0, 1, 2, 3, which is
    // what the minimum of the index and 2 gives.
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(source.Files()[i].Type, std::min<int32_t>(int32_t(i), 2));
        EXPECT_EQ(source.Files()[i].Level, int32_t(i));
    }
    EXPECT_EQ(source.Description(), "Stellarium, 0.01 M stars  " + Fixture("sky/stars/hip_gaia3/"));
    // Replaces the source's clock, because star positions depend on the date through proper
    // motion. With today's date the positions would drift away from the expected ones, which are
    // held to 1e-9 rad.
    source.Clock = [] { return FixtureDate; };

    std::istringstream in(ot::ReadTextFile(Fixture("queries.tsv")));
    double ra, dec, radius, magLimit;
    int32_t count, queries = 0;
    while (in >> ra >> dec >> radius >> magLimit >> count)
    {
        // An expected star. Sure stars must be returned. The others may be returned or left out,
        // and count as a failure in neither case.
        struct TWant
        {
            double Ra, Dec, Mag;
            bool Sure, Found = false;
        };
        std::vector<TWant> want;
        // Each query row is followed by its own star rows. All of them have to be read here, or
        // the outer loop would take the next star row for a query.
        for (int32_t i = 0; i < count; ++i)
        {
            TWant w{};
            int sure = 0;
            in >> w.Ra >> w.Dec >> w.Mag >> sure;
            w.Sure = sure != 0;
            want.push_back(w);
        }
        TOrvoDbStars stars;
        const int32_t n = source.QueryStars(stars, ra, dec, radius, magLimit);
        EXPECT_EQ(n, int32_t(stars.size()));
        EXPECT_TRUE(source.Complete());
        for (const TOrvoDbStar& s : stars)
        {
            // Matches on position alone, within 1e-9 rad (about 0.0002 arcsec) in each coordinate.
            // Right ascension is compared directly with no wrap at 2 pi, so both sides have to use
            // the same range.
            auto it = std::find_if(want.begin(), want.end(),
                                   [&](const TWant& w)
                                   { return std::fabs(w.Ra - s.RaRad) < 1e-9 && std::fabs(w.Dec - s.DecRad) < 1e-9; });
            // This has to be an ASSERT: the next lines dereference the iterator, which is invalid
            // when no expected star matched.
            ASSERT_NE(it, want.end()) << "query " << queries << ": extra star " << s.RaRad << " " << s.DecRad;
            // The expected value is narrowed to float first, so both sides have the same precision
            // and can be compared for equality.
            EXPECT_EQ(s.Mag, static_cast<float>(it->Mag));
            it->Found = true;
        }
        int32_t sure = 0;
        for (const TWant& w : want)
        {
            // Adds 0 or 1 per star; the sum then shows that the query had at least one star that
            // had to be found, so that an empty answer cannot pass.
            sure += w.Sure;
            EXPECT_TRUE(w.Found || !w.Sure) << "query " << queries << ": missing star " << w.Ra << " " << w.Dec;
        }
        EXPECT_GT(sure, 0) << "query " << queries;
        ++queries;
    }
    EXPECT_EQ(queries, 8);
}

TEST(SkySimStellarium, FaintFilesAreNotOpened)
{
    TSkyStellariumSource source(Fixture("sky"));
    ASSERT_TRUE(source.IsReady());
    source.Clock = [] { return FixtureDate; };
    struct TCase
    {
        double magLimit;
        int64_t opened; // files whose brightest star is not fainter than the limit
    };
    // The same position and radius are used each time, so only the magnitude limit changes the
    // number of files. A limit of 12 still needs two of the four files, and -5 needs none.
    for (const TCase& c : {TCase{99, 4}, TCase{17.5, 3}, TCase{12, 2}, TCase{-5, 0}})
    {
        // FilesOpened is a running total over the source's life, so the difference around one
        // query is what counts. The second case expects 3 after the first has already opened all
        // 4, which means that files are opened again for each query.
        const int64_t before = source.FilesOpened();
        TOrvoDbStars stars;
        source.QueryStars(stars, 1.0, 0.5, 0.2, c.magLimit);
        EXPECT_EQ(source.FilesOpened() - before, c.opened) << c.magLimit;
    }
}

TEST(SkySimStellarium, FilesAreCheckedBeforeUse)
{
    struct TCase
    {
        const char* file;
        bool ok;
    };
    // One file per check, plus two that must pass so that a reader refusing everything would fail
    // here. The epoch appears on both sides: epoch2000 is refused and epoch_ok accepted.
    const TCase cases[] = {
        {"bad/magic.cat", false},   {"bad/type.cat", false},
        {"bad/level.cat", false},   {"bad/epoch2000.cat", false},
        {"bad/epoch_ok.cat", true}, {"bad/cut.cat", false},
        {"bad/short.cat", false},   {"bad/counts.cat", false},
        {"bad/missing.cat", false}, {"sky/stars/hip_gaia3/stars_1_0v0_8.cat", true},
    };
    for (const TCase& c : cases)
    {
        TStelFile file;
        EXPECT_EQ(OpenStelFile(Fixture(c.file), file), c.ok) << c.file;
        if (c.ok)
        {
            // The shift by twice the level is 4 to the power of the level, and the table has one
            // entry more than the grid has zones. At level 1 that is 20 * 4 + 1 = 81 entries.
            EXPECT_EQ(file.ZoneCounts.size(), 20u * (1u << (2 * file.Level)) + 1) << c.file;
            // The star records follow the header and the count table directly, with 4 bytes per
            // count. At level 1 the 81 counts put them 324 bytes after the header.
            EXPECT_EQ(file.DataStart, StelHeaderSize + 4 * int64_t(file.ZoneCounts.size())) << c.file;
        }
    }
    TStelFile one;
    ASSERT_TRUE(OpenStelFile(Fixture("sky/stars/hip_gaia3/stars_1_0v0_8.cat"), one));
    EXPECT_EQ(one.RecordSize, 32);
    EXPECT_NEAR(one.MagMin, 7.0, 0.05); // the brightest of magnitudes from 7 to 11
    // Offsets are running sums of the zone sizes: a zone with 3 records of 32 bytes puts the next
    // zone 96 bytes further on. An empty zone shares its offset with the one after it.
    for (size_t i = 1; i < one.ZoneOffsets.size(); ++i)
        EXPECT_EQ(one.ZoneOffsets[i], one.ZoneOffsets[i - 1] + 32 * int64_t(one.ZoneCounts[i - 1]));
}

TEST(SkySimStellarium, FoldersAndTheirCandidates)
{
    ot::TTempDir temp;
    // Neither name in this folder may make it a star folder: the hip_sp file resembles a star file
    // but does not count as one, and other.cat lacks the prefix.
    Touch(temp / "sp/stars_hip_sp_0v0_8.cat");
    Touch(temp / "sp/other.cat");
    EXPECT_FALSE(IsStellariumFolder(temp / "sp"));
    EXPECT_FALSE(TSkyStellariumSource(temp / "sp").IsReady());
    Touch(temp / "one/stars_0_0v0_8.cat");
    EXPECT_TRUE(IsStellariumFolder(temp / "one"));

    // A configured folder: itself, then hip_gaia3, stars/hip_gaia3, Contents/Resources/stars/hip_gaia3.
    for (const std::string below : {"a", "b/hip_gaia3", "c/stars/hip_gaia3", "d/Contents/Resources/stars/hip_gaia3"})
    {
        // The first letter of each path is its own root, so the four layouts cannot find each
        // other's files. For "b/hip_gaia3" the root is "b" and the answer is "b/hip_gaia3/", with
        // a slash added at the end.
        Touch(temp / below + "/stars_2_0v0_8.cat");
        const std::string root = temp / below.substr(0, 1);
        EXPECT_EQ(FindStellariumFolder(root), temp / below + "/") << below;
    }
    EXPECT_EQ(FindStellariumFolder(temp / "nothing"), "");

    // Without one: the user's data folder, then the system's.
    ot::TScopedEnv data("XDG_DATA_HOME", (temp / "xdg").c_str());
    // These are candidates only, listed whether they exist or not and without a final slash.
    // FindStellariumFolder adds the slash to the one it picks.
    EXPECT_EQ(DefaultStellariumFolders(), (std::vector<std::string>{temp / "xdg/stellarium/stars/hip_gaia3",
                                                                    "/usr/share/stellarium/stars/hip_gaia3"}));
    Touch(temp / "xdg/stellarium/stars/hip_gaia3/stars_0_0v0_8.cat");
    EXPECT_EQ(FindStellariumFolder(""), temp / "xdg/stellarium/stars/hip_gaia3/");
    // A null value unsets the variable, and the user's data folder is then taken from HOME with
    // .local/share below it.
    ot::TScopedEnv noData("XDG_DATA_HOME", nullptr);
    ot::TScopedEnv home("HOME", (temp / "home").c_str());
    EXPECT_EQ(DefaultStellariumFolders().front(), temp / "home/.local/share/stellarium/stars/hip_gaia3");
}

TEST(SkySimWrappedSources, SolverDatabase)
{
    const std::string folder = StarDbFixture();
    TSkyAstapSource source(folder);
    ASSERT_TRUE(source.IsReady());
    // A second reader opened directly on the same folder gives the reference answer, so the test
    // holds for whatever stars the fixture contains.
    capture::TOrvoStarDb db(capture::FindAstapFolder(folder));
    EXPECT_EQ(source.Description(), "ASTAP D50  " + db.Folder());
    TOrvoDbStars mine, theirs;
    const int32_t n = source.QueryStars(mine, 1.0, 0.3, 2 * Deg, 12.0);
    EXPECT_EQ(n, db.ConeSearch(theirs, 1.0, 0.3, 2 * Deg, 12.0f));
    // Equal counts alone would also hold if both readers found nothing.
    EXPECT_GT(n, 0);
    EXPECT_TRUE(source.Complete());
    // A file of the folder names the folder.
    const std::string anyTile = (fs::path(folder) / "d50_0101.1476").string();
    EXPECT_TRUE(TSkyAstapSource(anyTile).IsReady());

    // A tile that cannot be read clears Complete.
    ot::TTempDir temp;
    // Copies the tiles to a private folder, because one of them is deleted below and the fixture
    // folder is shared with other tests.
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".1476")
            fs::copy_file(e.path(), fs::path(temp.Path()) / e.path().filename());
    TSkyAstapSource damaged(temp.Path());
    ASSERT_TRUE(damaged.IsReady());
    // The same query around the celestial pole runs first on the whole copy, to show that the
    // later failure comes from the deleted tile alone.
    damaged.QueryStars(mine, 0, Pi / 2, 1 * Deg, 12);
    EXPECT_TRUE(damaged.Complete());
    // The polar query needs this tile. A new source is opened after the deletion, so data already
    // read by the first one cannot cover the gap.
    fs::remove(temp / "d50_3601.1476");
    TSkyAstapSource again(temp.Path());
    again.QueryStars(mine, 0, Pi / 2, 1 * Deg, 12);
    EXPECT_FALSE(again.Complete());

    ot::TTempDir empty;
    TSkyAstapSource none(empty.Path());
    EXPECT_FALSE(none.IsReady());
    EXPECT_EQ(none.Description(), "");
    // Without a database the query returns 0 stars and Complete is false, which lets a caller tell
    // this apart from a field that really has no stars.
    EXPECT_EQ(none.QueryStars(mine, 0, 0, 1, 12), 0);
    EXPECT_FALSE(none.Complete());
}

TEST(SkySimWrappedSources, PlanetariumCatalogue)
{
    const std::string dir = CdcFixture("star50");
    TSkyCdcSource source(dir);
    ASSERT_TRUE(source.IsReady());
    capture::TOrvoCdcStars cat(dir);
    EXPECT_EQ(source.Description(), cat.Description());
    TOrvoDbStars mine, theirs;
    const int32_t n = source.QueryStars(mine, 123 * Deg, 45 * Deg, 3 * Deg, 14);
    EXPECT_EQ(n, cat.Query(123 * Deg, 45 * Deg, 3 * Deg, 14, 0, theirs));
    EXPECT_GT(n, 0);
    // Complete has to pass on the state of the wrapped reader after the same query, whichever
    // value that is.
    EXPECT_EQ(source.Complete(), cat.Ok());

    ot::TTempDir empty;
    TSkyCdcSource none(empty.Path());
    EXPECT_FALSE(none.IsReady());
    EXPECT_EQ(none.Description(), "");
    EXPECT_EQ(none.QueryStars(mine, 0, 0, 1, 12), 0);
}

TEST(SkySimFactory, KindsAndDescriptions)
{
    ot::TTempDir temp;
    TSkyImportSpec spec;
    // Columns count from 1: the line "10,20,5" gives 10 as right ascension, 20 as declination and
    // 5 as magnitude.
    spec.RaCol = 1;
    spec.DecCol = 2;
    spec.MagCol = 3;
    ot::WriteTextFile(temp / "l.csv", "10,20,5\n");
    int32_t imported = 0, skipped = 0;
    std::string error;
    ASSERT_TRUE(ImportTextCatalog(temp / "l.csv", temp / "own.orvostars", spec, imported, skipped, error));

    struct TCase
    {
        int32_t kind;
        std::string path;
        bool ready;
        std::string description; // empty: not checked beyond being set
    };
    // The unknown kinds 7 and -1 must fall back to the solver's database. The last four rows give
    // each kind a path without its data; the text list that was imported above is itself not
    // accepted as an own catalogue.
    const TCase cases[] = {
        {StarSourceAstap, StarDbFixture(), true, ""},
        {7, StarDbFixture(), true, ""},
        {-1, StarDbFixture(), true, ""},
        {StarSourceStellarium, Fixture("sky"), true, "Stellarium, 0.01 M stars  " + Fixture("sky/stars/hip_gaia3/")},
        {StarSourceOrvo, temp / "own.orvostars", true, "own.orvostars  1 stars"},
        {StarSourceCdc, CdcFixture("star50"), true, ""},
        {StarSourceAstap, temp.Path(), false, ""},
        {StarSourceStellarium, temp.Path(), false, ""},
        {StarSourceOrvo, temp / "l.csv", false, ""},
        {StarSourceCdc, temp.Path(), false, ""},
    };
    for (const TCase& c : cases)
    {
        // The factory returns null when the source is not ready, so callers test the pointer and
        // never receive a source that cannot be used.
        const auto source = CreateStarSource(c.kind, c.path);
        ASSERT_EQ(source != nullptr, c.ready) << c.kind << " " << c.path;
        EXPECT_EQ(DescribeStarSource(c.kind, c.path), source ? source->Description() : "") << c.kind;
        if (!source)
            continue;
        EXPECT_FALSE(source->Description().empty());
        if (!c.description.empty())
        {
            EXPECT_EQ(source->Description(), c.description);
        }
        // The concrete class is checked too, since a description alone would not prove that the
        // unknown kinds really end up with the solver's database.
        const bool astap = dynamic_cast<TSkyAstapSource*>(source.get()) != nullptr;
        EXPECT_EQ(astap, c.kind != StarSourceStellarium && c.kind != StarSourceOrvo && c.kind != StarSourceCdc);
    }
}

TEST(SkySimSearch, ExpandFolders)
{
    ot::TTempDir temp;
    for (const char* d : {"b/x/y/z", "a/q", "c"})
        fs::create_directories(temp / d);
    Touch(temp / "a/file");
    const std::string r = temp.Path();
    // The list runs level by level and by name within a level, starting with the root. Three
    // levels below the root are included, so "b/x/y/" is there and "b/x/y/z" is not; the plain
    // file in "a" is left out.
    EXPECT_EQ(ExpandFolders(r),
              (std::vector<std::string>{r, r + "a/", r + "b/", r + "c/", r + "a/q/", r + "b/x/", r + "b/x/y/"}));
    EXPECT_EQ(ExpandFolders(ot::TTempDir().Path() + "missing"), std::vector<std::string>{});
    EXPECT_EQ(ExpandFolders(temp / "a/file"), std::vector<std::string>{});

    ot::TTempDir wide;
    for (int i = 0; i < 2050; ++i)
        fs::create_directory(wide / ("d" + std::to_string(i)));
    fs::create_directories(wide / "d0/deeper");
    const auto list = ExpandFolders(wide.Path());
    // The root and 2000 folders below it: the list stops there, although 2050 folders exist on the
    // first level.
    EXPECT_EQ(list.size(), 2001u);
    EXPECT_EQ(list[1], wide / "d0/");
}

TEST(SkySimSearch, CatalogPathPerKind)
{
    ot::TTempDir temp;
    // Points the settings folder into the temporary one, so the fallback to the catalogue folder
    // cannot pick up files of the person running the test.
    ot::TScopedEnv config("ORVO_CONFIG_DIR", (temp / "config").c_str());
    const std::string root = temp / "root/";

    // Own files: the newest below the root, else the newest in the catalogue folder.
    Touch(root + "x/old.orvostars");
    Touch(root + "y/z/new.orvostars");
    // Makes a folder whose name ends in .orvostars. It is newer than both files dated below and
    // would win if folders were taken for catalogues.
    Touch(root + "y/z/dir.orvostars/inner");
    Touch(root + "w/plain.txt");
    // The times are set an hour apart by hand, because files written in quick succession can carry
    // the same time.
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(root + "x/old.orvostars", now - std::chrono::hours(2));
    fs::last_write_time(root + "y/z/new.orvostars", now - std::chrono::hours(1));
    EXPECT_EQ(FindCatalogPath(StarSourceOrvo, root), root + "y/z/new.orvostars");
    EXPECT_EQ(SkySimCatalogFolder(), temp / "config/OrvoSkySim-catalogs/");
    EXPECT_EQ(FindCatalogPath(StarSourceOrvo, temp / "nowhere"), "");
    Touch(SkySimCatalogFolder() + "a.orvostars");
    Touch(SkySimCatalogFolder() + "b.orvostars");
    // Moves b three hours back, so that a, written just now, is the newest.
    fs::last_write_time(SkySimCatalogFolder() + "b.orvostars", now - std::chrono::hours(3));
    EXPECT_EQ(FindCatalogPath(StarSourceOrvo, temp / "nowhere"), SkySimCatalogFolder() + "a.orvostars");

    // The solver's database two levels down.
    fs::create_directories(root + "y/astap");
    // A single tile is enough for the folder to be recognised as a database.
    for (const auto& e : fs::directory_iterator(StarDbFixture()))
        if (e.path().filename() == "d50_0101.1476")
            fs::copy_file(e.path(), root + "y/astap/d50_0101.1476");
    EXPECT_EQ(FindCatalogPath(StarSourceAstap, root), root + "y/astap/");
    EXPECT_EQ(FindAstapDbFolder(root), root + "y/astap/");
    EXPECT_EQ(FindCatalogPath(9, root), root + "y/astap/");

    // Stellarium: the first folder in level and name order.
    Touch(root + "y/z/stars_0_0v0_8.cat");
    Touch(root + "w/stars_hip_sp_0.cat");
    Touch(root + "x/q/stars_1_0v0_8.cat");
    EXPECT_EQ(FindCatalogPath(StarSourceStellarium, root), root + "x/q/");

    // Planetarium catalogues: the first folder the reader accepts.
    EXPECT_EQ(FindCatalogPath(StarSourceCdc, fs::path(CdcFixture("star1")).parent_path().string()),
              CdcFixture("star1/"));
}

} // namespace
