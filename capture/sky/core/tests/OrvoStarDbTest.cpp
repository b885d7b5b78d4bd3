// The star database reader: the tiling (single-precision ring boundaries, tiles per ring, RA
// wrapping, file names), the record decoder, cone searches against a brute-force numpy search
// over every star of a generated database, the cache's depth rule and the failed loads.

#include "capture/sky/core/OrvoStarDb.h"

#include "platform/classlib/Paths.h"
#include "platform/os/Files.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <sstream>

namespace
{

using namespace capture;
namespace ot = orvo::testing;
constexpr double Pi = std::numbers::pi;

// The generator script runs at the first call, and the tests of this process share the folder. It
// must therefore stay unchanged; tests that damage tiles work on CopyFixture.
const std::string& FixtureDir()
{
    static const std::string dir = ot::GeneratedDir("capture/sky/core/tests/stardb_fixture.py");
    return dir;
}

// A scratch copy of the generated database, for tests that damage a tile.
std::string CopyFixture(const ot::TTempDir& temp)
{
    const auto dst = temp.Folder() / "db";
    // The tiles alone are copied. The list of expected cones is read from the original folder.
    std::filesystem::create_directories(dst);
    for (const auto& entry : std::filesystem::directory_iterator(FixtureDir()))
        if (entry.path().extension() == ".1476")
            std::filesystem::copy_file(entry.path(), dst / entry.path().filename());
    return dst.string() + "/";
}

// Builds a tile in memory: 108 bytes of text, the record type, the record size and then the
// records, so the header is 110 bytes long. The records go in as given, without a check against
// recordSize, which lets a test add a cut one.
std::string TileBytes(uint8_t recordType, uint8_t recordSize, const std::vector<std::vector<uint8_t>>& records)
{
    std::string data = "Hand-made tile";
    data.resize(108, ' ');
    data += char(recordType);
    data += char(recordSize);
    for (const auto& r : records)
        data.append(r.begin(), r.end());
    return data;
}

TEST(OrvoStarDbTiling, RingsTilesAndNames)
{
    // Boundaries as the solver computes them: the product in single precision.
    EXPECT_EQ(RingBoundaryDeg(0), -90.0);
    // Ring numbers below 1 are held at the south pole.
    EXPECT_EQ(RingBoundaryDeg(-3), -90.0);
    EXPECT_EQ(RingBoundaryDeg(36), 90.0);
    EXPECT_EQ(RingBoundaryDeg(1), -87.42857143);
    EXPECT_EQ(RingBoundaryDeg(18), -87.42857143 + double(17.0f * 5.142857f));
    // The double product has to differ, or this test could not tell the two precisions apart. A
    // star close to a boundary would be looked for in the wrong tile if the reader rounded
    // differently from the solver.
    EXPECT_NE(RingBoundaryDeg(18), -87.42857143 + 17.0 * 5.142857);
    EXPECT_NEAR(RingBoundaryDeg(35), 87.42857143, 1e-5);

    int32_t total = 0;
    for (int32_t ring = 1; ring <= StarDbRings; ++ring)
    {
        // Tiles are numbered from 1 through the rings from south to north, so each ring starts one
        // after the sum of those before it.
        EXPECT_EQ(FirstTileOfRing(ring), total + 1);
        total += StarDbTilesPerRing[ring - 1];
    }
    EXPECT_EQ(total, StarDbTiles);

    struct TCase
    {
        double ra, dec;
        int32_t tile;
        const char* suffix;
    };
    // Ring 18 has 69 tiles, so offset 68 is its last. An RA just under 2 pi must stay in that
    // tile, 2 pi itself wraps to the first, and a slightly negative RA wraps back to the last. A
    // NAN as RA falls into the first tile of its ring; its null suffix skips the name check.
    const TCase cases[] = {
        {0.0, -Pi / 2, 1, "0101"},
        {3.0, Pi / 2, 1476, "3601"},
        {0.0, 0.0, FirstTileOfRing(18), "1801"},
        {2 * Pi - 1e-15, 0.0, FirstTileOfRing(18) + 68, "1869"},
        {2 * Pi, 0.0, FirstTileOfRing(18), "1801"},
        {-1e-9, 0.0, FirstTileOfRing(18) + 68, "1869"},
        {Pi, -1.5, FirstTileOfRing(2) + 1, "0202"},
        {std::nan(""), 0.3, FirstTileOfRing(RingOfDec(0.3)), nullptr},
    };
    for (const auto& c : cases)
    {
        const int32_t tile = TileOfPosition(c.ra, c.dec);
        EXPECT_EQ(tile, c.tile) << c.ra << " " << c.dec;
        if (c.suffix)
        {
            EXPECT_EQ(TileFileSuffix(tile), c.suffix);
        }
    }
    // The equator shows the effect of single precision. In double, the upper boundary of ring 18
    // would be -87.42857143 + 87.428569, slightly below zero, and declination 0 would fall into
    // ring 19. The float product rounds up and leaves the boundary just above zero.
    EXPECT_EQ(RingOfDec(0.0), 18);
    EXPECT_EQ(RingOfDec(-Pi / 2), 1);
    EXPECT_EQ(RingOfDec(Pi / 2), 36);
    // A declination exactly on a boundary belongs to the ring below it.
    double lower = 0, upper = 0;
    RingDecBounds(10, lower, upper);
    EXPECT_EQ(RingOfDec(upper), 10);
    EXPECT_EQ(RingOfDec(std::nextafter(upper, 1.0)), 11);

    // Every tile's suffix names its own ring and place.
    for (int32_t t = 1; t <= StarDbTiles; ++t)
    {
        const std::string s = TileFileSuffix(t);
        const int32_t ring = std::stoi(s.substr(0, 2));
        // The suffix is two digits of ring and two digits of place, both counted from 1, so the -
        // 1 leads back to the tile number.
        ASSERT_EQ(FirstTileOfRing(ring) + std::stoi(s.substr(2)) - 1, t) << s;
    }
    EXPECT_DOUBLE_EQ(NormRadians(-Pi / 2), 1.5 * Pi);
    EXPECT_DOUBLE_EQ(NormRadians(5 * Pi), Pi);
}

TEST(OrvoStarDbDecode, RecordsHeadersAndColours)
{
    TStarRecordState state;
    TOrvoDbStar star;
    // Three bytes of 0xFF in place of an RA mark a header record, which yields no star but sets
    // the state for those after it. The fourth byte is the high part of the declination plus 128,
    // the fifth the magnitude in tenths plus 16: 131 - 16 = 115, magnitude 11.5.
    const uint8_t header[] = {0xFF, 0xFF, 0xFF, 128 - 2, 131};
    EXPECT_FALSE(DecodeStarRecord(header, 5, 1, state, star));
    EXPECT_EQ(state.DecHigh, -2);
    EXPECT_EQ(state.MagTenths, 115);

    // The low byte comes first. The RA is 0x800000, half of 2^24 and so half a turn. The
    // declination joins 0x1234 to the -2 kept from the header: -131072 + 4660 = -126412, about
    // -1.356 degrees. Records must therefore be decoded in order, after their header.
    const uint8_t rec[] = {0x00, 0x00, 0x80, 0x34, 0x12, 0xCE};
    ASSERT_TRUE(DecodeStarRecord(rec, 6, 2, state, star));
    EXPECT_DOUBLE_EQ(star.RaRad, Pi);
    EXPECT_DOUBLE_EQ(star.DecRad, (-2 * 65536 + 0x1234) * (Pi / 2) / 8388608.0);
    EXPECT_FLOAT_EQ(star.Mag, 11.5f);
    EXPECT_FLOAT_EQ(star.Colour, -1.0f);
    // A colour needs both record type 2 and a size of six bytes. If either is missing, it is NAN
    // and the star is still valid.
    ASSERT_TRUE(DecodeStarRecord(rec, 6, 1, state, star));
    EXPECT_TRUE(std::isnan(star.Colour));
    ASSERT_TRUE(DecodeStarRecord(rec, 5, 2, state, star));
    EXPECT_TRUE(std::isnan(star.Colour));

    // Reading stops at the first magnitude group beyond the limit; a cut last record is dropped.
    const std::string tile = TileBytes(1, 5,
                                       {{0xFF, 0xFF, 0xFF, 128, 16 + 100},
                                        {1, 0, 0, 0, 0},
                                        {2, 0, 0, 0, 0},
                                        {0xFF, 0xFF, 0xFF, 128, 131},
                                        {3, 0, 0, 0, 0},
                                        {4, 0}});
    TOrvoDbStars stars;
    // Set to true beforehand, so that the check below proves that DecodeTile clears it.
    bool bad = true;
    ASSERT_TRUE(DecodeTile(tile, 11.0f, stars, bad));
    EXPECT_FALSE(bad);
    EXPECT_EQ(stars.size(), 2u);
    // The limit itself is included. The first group has magnitude (116 - 16) / 10 = 10.0 and two
    // stars, the second 11.5 and one whole star, so a limit of 11.0 gives two and 11.5 gives
    // three.
    ASSERT_TRUE(DecodeTile(tile, 11.5f, stars, bad));
    ASSERT_EQ(stars.size(), 3u);
    EXPECT_FLOAT_EQ(stars[2].Mag, 11.5f);

    // One byte short of the 110-byte header. This fails without being marked bad, while the
    // unknown record size below is. The cache retries the first kind and gives up on the second.
    EXPECT_FALSE(DecodeTile(tile.substr(0, 109), 20.0f, stars, bad));
    EXPECT_FALSE(bad);
    EXPECT_FALSE(DecodeTile(TileBytes(1, 7, {}), 20.0f, stars, bad));
    EXPECT_TRUE(bad);
}

// One search from cones.tsv with the stars it has to find. They must be sorted by RA and then
// declination, because the test compares them by index.
struct TExpectedCone
{
    double ra, dec, radius;
    float mag;
    std::vector<std::pair<double, double>> stars;
};

std::vector<TExpectedCone> ReadCones()
{
    std::istringstream in(ot::ReadTextFile(FixtureDir() + "/cones.tsv"));
    std::vector<TExpectedCone> cones;
    TExpectedCone c;
    size_t count = 0;
    // Each cone is a line of five values followed by count pairs of coordinates. The loop ends
    // when no further set of five can be read.
    while (in >> c.ra >> c.dec >> c.radius >> c.mag >> count)
    {
        c.stars.resize(count);
        for (auto& s : c.stars)
            in >> s.first >> s.second;
        cones.push_back(c);
    }
    return cones;
}

TEST(OrvoStarDbSearch, ConesEqualBruteForce)
{
    TOrvoStarDb db(FixtureDir());
    ASSERT_TRUE(db.Available());
    EXPECT_EQ(db.Prefix(), "d50");
    const auto cones = ReadCones();
    // A cut or empty list would otherwise let the test pass with fewer comparisons.
    ASSERT_EQ(cones.size(), 11u);
    for (const auto& c : cones)
    {
        TOrvoDbStars found;
        const int32_t n = db.ConeSearch(found, c.ra, c.dec, c.radius, c.mag);
        EXPECT_TRUE(db.LastSearchComplete());
        // This has to be fatal, since the loop below uses the index of one list in the other.
        ASSERT_EQ(size_t(n), c.stars.size()) << c.ra << " " << c.dec << " " << c.radius;
        std::vector<std::pair<double, double>> got;
        for (const auto& s : found)
        {
            got.emplace_back(s.RaRad, s.DecRad);
            EXPECT_LE(s.Mag, c.mag);
        }
        // The search returns stars tile by tile, so they are brought into the order of the
        // expected list first.
        std::sort(got.begin(), got.end());
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_DOUBLE_EQ(got[i].first, c.stars[i].first);
            EXPECT_DOUBLE_EQ(got[i].second, c.stars[i].second);
        }
    }
    EXPECT_EQ(db.DbInfo(), "Seeded test database, 6-byte records with colour");
    TOrvoDbStars nan;
    EXPECT_EQ(db.ConeSearch(nan, std::nan(""), 0.0, 0.1, 12.0f), 0);
    EXPECT_EQ(db.ConeSearch(nan, 1.0, 0.0, 0.1, std::nanf("")), 0);
}

TEST(OrvoStarDbSearch, PoleConesTakeWholeRings)
{
    TOrvoStarDb db(FixtureDir());
    TOrvoDbStars found;
    // A cone that reaches the north pole from 80°: every tile of rings 35 and 36 is needed.
    db.ConeSearch(found, 0.3, 80.5 * Pi / 180, 10 * Pi / 180, 9.0f);
    // A tile limit above zero means that the tile was loaded. The cone passes the pole, 80.5 + 10
    // = 90.5 degrees, and so covers every RA in the rings around it, not just those near 0.3.
    for (int32_t t = FirstTileOfRing(34); t <= StarDbTiles; ++t)
        EXPECT_GT(db.TileLimit(t), 0.0f) << t;
    // Ring 30 ends below 62 degrees and the cone reaches down to 70.5, so its tiles must not be
    // read.
    EXPECT_EQ(db.TileLimit(FirstTileOfRing(30)), 0.0f);
}

TEST(OrvoStarDbCache, DepthRuleAndFailedLoads)
{
    ot::TTempDir temp;
    const std::string folder = CopyFixture(temp);
    TOrvoStarDb db(folder);
    int32_t pauses = 0;
    // Takes the place of the real wait between attempts, which keeps the test fast and lets it
    // count them.
    db.RetryPause = [&](int32_t ms)
    {
        EXPECT_EQ(ms, 30);
        ++pauses;
    };
    TOrvoDbStars found;
    const double ra = 1.0, dec = 0.2, r = 0.01;
    const int32_t tile = TileOfPosition(ra, dec);

    // Never cached shallower than magnitude 10.
    db.ConeSearch(found, ra, dec, r, 8.0f);
    EXPECT_EQ(db.TileLimit(tile), 10.0f);
    db.ConeSearch(found, ra, dec, r, 12.0f);
    // A search deeper than the cached limit reads the tile again and raises the limit.
    EXPECT_EQ(db.TileLimit(tile), 12.0f);

    // Shallower searches use the cache: they succeed with the file gone.
    std::filesystem::remove(db.TileFileName(tile));
    db.ConeSearch(found, ra, dec, r, 11.0f);
    EXPECT_TRUE(db.LastSearchComplete());
    EXPECT_EQ(pauses, 0);
    // A deeper one reloads: ten opens, nine pauses, the other tiles' stars still returned.
    const int32_t n = db.ConeSearch(found, ra, dec, 0.3, 14.0f);
    // The missing tile makes the result incomplete, but the radius of 0.3 rad takes in neighbours
    // that still load.
    EXPECT_FALSE(db.LastSearchComplete());
    EXPECT_EQ(pauses, 9);
    EXPECT_GT(n, 0);
    // The failed reload also discards the stars cached to magnitude 12. With a limit of zero the
    // next search tries the file again.
    EXPECT_EQ(db.TileLimit(tile), 0.0f);

    // A cut header fails and is tried again next time; the repaired tile then loads.
    ot::WriteTextFile(db.TileFileName(tile), std::string(60, ' '));
    // 60 bytes are less than the 110 of a header.
    EXPECT_FALSE(db.LoadTile(tile, 12.0f));
    EXPECT_EQ(db.TileLimit(tile), 0.0f);
    ot::WriteTextFile(db.TileFileName(tile),
                      TileBytes(2, 6, {{0xFF, 0xFF, 0xFF, 128, 16 + 50, 0}, {9, 0, 0, 0, 0, 0}}));
    EXPECT_TRUE(db.LoadTile(tile, 12.0f));
    EXPECT_EQ(db.TileStars(tile).size(), 1u);

    // A record size the reader does not know marks the tile once: it is not read again.
    ot::WriteTextFile(db.TileFileName(tile), TileBytes(2, 4, {}));
    EXPECT_FALSE(db.LoadTile(tile, 12.0f));
    // 1000 is deeper than any magnitude asked for here, so the tile counts as loaded, with no
    // stars, and is left alone.
    EXPECT_EQ(db.TileLimit(tile), 1000.0f);
    ot::WriteTextFile(db.TileFileName(tile),
                      TileBytes(2, 6, {{0xFF, 0xFF, 0xFF, 128, 16 + 50, 0}, {9, 0, 0, 0, 0, 0}}));
    db.ConeSearch(found, ra, dec, r, 14.0f);
    // The file is whole again, but the mark still holds: the search counts as complete and the
    // tile stays empty.
    EXPECT_TRUE(db.LastSearchComplete());
    EXPECT_EQ(db.TileStars(tile).size(), 0u);

    // Clearing the cache removes the mark as well, so the next search reads the repaired tile.
    db.ClearCache();
    EXPECT_EQ(db.TileLimit(tile), 0.0f);
    db.ConeSearch(found, ra, dec, r, 14.0f);
    EXPECT_EQ(db.TileStars(tile).size(), 1u);
}

TEST(OrvoStarDbFolders, PrefixesAndSolverFolder)
{
    ot::TTempDir temp;
    const std::string a = temp / "a/", b = temp / "b/", none = temp / "none/";
    for (const auto& d : {a, b, none})
        std::filesystem::create_directories(d);
    ot::WriteTextFile(a + "v50_0101.1476", TileBytes(1, 5, {}));
    ot::WriteTextFile(a + "d20_0101.1476", TileBytes(1, 5, {}));
    ot::WriteTextFile(b + "d05_0101.1476", TileBytes(1, 5, {}));
    ot::WriteTextFile(b + "astap", "");
    // Both prefixes are present in this folder, and d20 is preferred to v50.
    EXPECT_EQ(FindStarDbPrefix(a), "d20");
    EXPECT_EQ(FindStarDbPrefix(platform::ExcludeTrailingPathDelimiter(b)), "d05");
    EXPECT_EQ(FindStarDbPrefix(none), "");

    // The configured place may be a file, in which case its folder is searched and returned with a
    // trailing slash.
    EXPECT_EQ(FindAstapFolder(b + "astap", {a}), b);
    EXPECT_EQ(FindAstapFolder(a, {b}), a);
    // A configured place without a database gives nothing; the default folders are not tried.
    EXPECT_EQ(FindAstapFolder(none, {a}), "");
    // With nothing configured, the default folders are tried in order: none is passed over for
    // lack of a database, and b comes before a.
    EXPECT_EQ(FindAstapFolder("", {none, b, a}), b);
    EXPECT_EQ(FindAstapFolder("", {none}), "");

    TOrvoStarDb empty(none);
    EXPECT_FALSE(empty.Available());
    // The star put in beforehand shows that a search without a database still empties the list.
    TOrvoDbStars found{{1, 1, 1, 1}};
    EXPECT_EQ(empty.ConeSearch(found, 0, 0, 1, 20), 0);
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(empty.LastSearchComplete());
    TOrvoStarDb named(b, "d80");
    // The folder holds d05 files, but a prefix given by name is not replaced by one that happens
    // to be there.
    EXPECT_FALSE(named.Available());
    EXPECT_EQ(named.Folder(), b);
}

} // namespace
