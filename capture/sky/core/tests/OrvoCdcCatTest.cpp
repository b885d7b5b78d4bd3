// The planetarium catalogue reader: header validation, the zone and region numbering against a
// brute-force enumeration, cone searches in every file layout and in the Tycho-2 files against the
// brute-force scan of cdc_fixture.py, the catalogue tree with its magnitude split, nebula loading
// and the damaged inputs.

#include "capture/sky/core/OrvoCdcCat.h"

#include "platform/classlib/Paths.h"
#include "platform/os/Files.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <sstream>

namespace
{

using namespace capture;
namespace ot = orvo::testing;
// Multiplying by this turns degrees into radians; the queries take radians while the fixture
// tables hold degrees.
constexpr double Deg = std::numbers::pi / 180.0;

const std::string& Fixture()
{
    // The static asks for the generated folder once per process, and the tests share it; a test
    // that damages files works on a copy from CopyTree.
    static const std::string dir = ot::GeneratedDir("capture/sky/core/tests/cdc_fixture.py");
    return dir;
}

void PutInt(std::string& b, size_t at, int32_t v)
{
    // Copied byte by byte because offsets such as 66 and 70 are not multiples of 4. The four bytes
    // must already lie inside the string.
    std::memcpy(&b[at], &v, 4);
}

// A valid star header: 20-byte records, RA and Dec fields of 4 bytes, V magnitude of 2.
std::string HeaderBytes()
{
    // The zero fill matters: fields that are not set below have length 0 and read as missing.
    std::string b(CdcHeaderSize, '\0');
    PutInt(b, 0, CdcHeaderSize);
    std::memcpy(&b[4], "CDCSTAR1", 8);
    std::memcpy(&b[12], "TST ", 4);
    // The leading blank and the trailing control code are there to be trimmed when the name is
    // read.
    std::memcpy(&b[16], " Long name\x01", 11);
    PutInt(b, 66, 20);
    PutInt(b, 70, 50);
    const double epoch = 2000.0, mag = 12.5;
    std::memcpy(&b[82], &epoch, 8);
    std::memcpy(&b[90], &mag, 8);
    // Positions count from 1, so field 1 takes bytes 1 to 4, field 2 bytes 5 to 8 and field 4
    // bytes 9 and 10 of the record. Field 3 has length 0 and is absent.
    const int32_t pos[] = {1, 5, 9, 9}, len[] = {4, 4, 0, 2};
    for (int i = 0; i < 4; ++i)
    {
        PutInt(b, 206 + 4 * size_t(i), pos[i]);
        PutInt(b, 426 + 4 * size_t(i), len[i]);
    }
    std::memcpy(&b[646 + 22], "mGaia", 5);
    return b;
}

TEST(OrvoCdcHeader, ValidationRules)
{
    // Each row makes one change to a header that is otherwise valid, so a wrong result points at a
    // single rule.
    struct Case
    {
        const char* what;
        void (*change)(std::string&);
        bool valid;
        // Compared only when the decoder recognised a kind in a header of full size; in the other
        // rows this value has no effect.
        bool version1;
    };
    // The bounds follow from the 20-byte record: field 2 moved to position 18 with its 4 bytes
    // would end at byte 21. A version 2 header still counts as valid here and is told apart by
    // IsVersion1.
    const Case cases[] = {
        {"as made", [](std::string&) {}, true, true},
        {"1250 bytes", [](std::string& b) { b.resize(1250); }, false, false},
        {"length word 1250", [](std::string& b) { PutInt(b, 0, 1250); }, false, false},
        {"record length 8", [](std::string& b) { PutInt(b, 66, 8); }, false, true},
        {"record length 0", [](std::string& b) { PutInt(b, 66, 0); }, false, true},
        {"record length 4096", [](std::string& b) { PutInt(b, 66, 4096); }, false, true},
        {"field 1 of 2 bytes", [](std::string& b) { PutInt(b, 426, 2); }, false, true},
        {"field 2 past the record", [](std::string& b) { PutInt(b, 210, 18); }, false, true},
        {"field 2 starting at 0", [](std::string& b) { PutInt(b, 210, 0); }, false, true},
        {"not CDC", [](std::string& b) { b[6] = 'X'; }, false, true},
        {"version 2", [](std::string& b) { b[11] = '2'; }, true, false},
        {"variable stars", [](std::string& b) { std::memcpy(&b[4], "CDCVAR 1", 8); }, true, true},
        {"unknown kind", [](std::string& b) { std::memcpy(&b[4], "CDCFOO 1", 8); }, false, true},
    };
    for (const auto& c : cases)
    {
        // A fresh copy per row keeps one change from leaking into the next.
        std::string b = HeaderBytes();
        c.change(b);
        TOrvoCdcHeader h;
        EXPECT_EQ(DecodeCdcHeader(b, "/x/cat/test.hdr", h), c.valid) << c.what;
        // A refused header can still have a known kind, as with a bad record length, so the
        // version is checked for those rows too.
        if (b.size() >= size_t(CdcHeaderSize) && h.Kind != TOrvoCdcKind::ockUnknown)
        {
            EXPECT_EQ(h.IsVersion1, c.version1) << c.what;
        }
    }
    TOrvoCdcHeader h;
    ASSERT_TRUE(DecodeCdcHeader(HeaderBytes(), "/x/cat/test.hdr", h));
    // The folder keeps its final slash and the base name loses the extension.
    EXPECT_EQ(h.Dir, "/x/cat/");
    EXPECT_EQ(h.BaseName, "test");
    EXPECT_EQ(h.ShortName, "TST");
    EXPECT_EQ(h.LongName, "Long name"); // codes below 33 trimmed at both ends
    EXPECT_EQ(h.FileCount, 50);
    EXPECT_EQ(h.Epoch, 2000.0);
    EXPECT_EQ(h.MagMax, 12.5);
    EXPECT_EQ(h.FieldName[3], "mGaia");

    // Field reads: a zero-length field gives 0, NaN or ""; 32767 is a missing magnitude.
    uint8_t rec[20] = {};
    const uint32_t ra = 123456789;
    std::memcpy(rec, &ra, 4);
    // The two bytes are stored low first: FF 7F is 0x7FFF, or 32767.
    rec[8] = 0xFF;
    rec[9] = 0x7F;
    EXPECT_EQ(CdcFieldUInt(h, rec, 1), ra);
    EXPECT_TRUE(std::isnan(CdcFieldMag(h, rec, 4)));
    // Field 5 was never given a length, so it stands for a field the catalogue does not have.
    EXPECT_TRUE(std::isnan(CdcFieldMag(h, rec, 5)));
    EXPECT_EQ(CdcFieldText(h, rec, 3), "");
    // 18 FC is 0xFC18, which is -1000 as a signed 16-bit number; magnitudes are in thousandths,
    // hence -1.0.
    rec[8] = 0x18;
    rec[9] = 0xFC; // -1000
    EXPECT_EQ(CdcFieldMag(h, rec, 4), -1.0);
}

TEST(OrvoCdcHeader, FirstValidHeaderOfTheKindInNameOrder)
{
    ot::TTempDir temp;
    const std::string dir = temp.Folder().string();
    auto write = [&](const std::string& name, std::string bytes) { ot::WriteTextFile(dir + "/" + name, bytes); };
    // Valid by the table above, yet the search has to pass over it: the expected star header comes
    // later in name order.
    std::string v2 = HeaderBytes();
    v2[11] = '2';
    std::string neb = HeaderBytes();
    std::memcpy(&neb[4], "CDCNEB 1", 8);
    std::string odd = HeaderBytes();
    // A file count of 51 does not make the header invalid, so the search still stops at this one.
    PutInt(odd, 70, 51);
    write("a.hdr", v2);
    write("b.hdr", neb);
    // The upper-case extension is not matched, or this file would be found before d.hdr.
    write("c.HDR", HeaderBytes());
    write("d.hdr", odd);
    write("e.hdr", HeaderBytes());
    EXPECT_EQ(FindCdcHeader(dir, TOrvoCdcKind::ockStar), dir + "/d.hdr");
    EXPECT_EQ(FindCdcHeader(dir, TOrvoCdcKind::ockNebula), dir + "/b.hdr");
    EXPECT_EQ(FindCdcHeader(dir + "/none", TOrvoCdcKind::ockStar), "");
    EXPECT_EQ(FindCdcHeader("", TOrvoCdcKind::ockStar), "");
    // d.hdr names 51 files, a layout the reader does not know: no part.
    EXPECT_FALSE(TOrvoCdcStars(dir).HasStars());
}

TEST(OrvoCdcZones, NumberingEqualsEnumeration)
{
    for (int32_t files : {50, 184, 732, 9537})
    {
        // This many zones lie on each side of the equator, so zones run from 0 in the far south to
        // 2n - 1 in the far north.
        const int32_t n = CdcBandsPerHemisphere(files);
        const double h = CdcZoneHeight(files);
        // Enumerate regions: north band 0..n-1, then south band 0..n-1, RA eastward from 0.
        int32_t number = 1;
        for (bool north : {true, false})
            for (int32_t band = 0; band < n; ++band)
            {
                // Band 0 touches the equator on both sides. With n = 12, north band 1 is zone 13
                // and south band 11 is zone 0.
                const int32_t zone = north ? n + band : n - 1 - band;
                bool zn;
                int32_t zb;
                CdcZoneBand(files, zone, zn, zb);
                EXPECT_EQ(zn, north);
                EXPECT_EQ(zb, band);
                EXPECT_EQ(CdcFirstRegion(files, zone), number) << files << " zone " << zone;
                const int32_t m = CdcZoneRegionCount(files, zone);
                // The middle of the zone stays clear of its edges, where rounding could choose the
                // neighbour.
                const double decMid = -90 + (zone + 0.5) * h;
                EXPECT_EQ(CdcZoneOfDec(files, decMid), zone);
                for (int32_t k = 0; k < m; ++k, ++number)
                    EXPECT_EQ(CdcRegionOf(files, (k + 0.5) * 360.0 / m - 720.0, decMid), number);
            }
        // The layout of 9537 files uses the same 732 regions and splits some of them into several
        // files.
        EXPECT_EQ(number - 1, files == 9537 ? 732 : files);
        // Declinations past a pole go to the outermost zone, and +90 itself belongs to the last
        // zone instead of starting another one.
        EXPECT_EQ(CdcZoneOfDec(files, -95), 0);
        EXPECT_EQ(CdcZoneOfDec(files, 90), 2 * n - 1);
    }
    // The names give the edge nearer the equator in degrees and minutes: zone 13 is north band 1,
    // 7.5 degrees high, so it starts at 7 degrees 30.
    EXPECT_EQ(CdcZoneFolder(9537, 13), "n0730");
    EXPECT_EQ(CdcZoneFolder(732, 12), "n0000");
    EXPECT_EQ(CdcZoneFolder(732, 0), "s8230");
    EXPECT_EQ(CdcZoneFolder(184, 2), "s4500");
    // Across RA 0: a window around 359.9 meets the first and the last RA region.
    EXPECT_TRUE(CdcRaRangeHits(0, 7.5, 359.9, 0.55));
    EXPECT_TRUE(CdcRaRangeHits(352.5, 7.5, 359.9, 0.55));
    EXPECT_FALSE(CdcRaRangeHits(7.5, 7.5, 359.9, 0.55));
    // A half-width of 180 covers the full circle, so a narrow region on any side is met.
    EXPECT_TRUE(CdcRaRangeHits(100, 1, 0, 180));
}

struct TCone
{
    std::string Label;
    // Angles are in degrees, Lim is the faintest magnitude asked for and Epoch is a year.
    double Ra, Dec, R, Lim, Epoch;
    // Right ascension, declination and magnitude, in rising order of right ascension, as
    // ExpectSameStars relies on.
    std::vector<std::array<double, 3>> Stars;
};

std::vector<TCone> Cones()
{
    std::vector<TCone> cones;
    std::ifstream in(Fixture() + "/cones.tsv");
    std::string line;
    // A line with the cone and its star count is followed by that many star lines. A file that
    // does not open yields no cones, which the total at the end of the cone test catches.
    while (std::getline(in, line))
    {
        std::istringstream s(line);
        TCone c;
        size_t n;
        s >> c.Label >> c.Ra >> c.Dec >> c.R >> c.Lim >> c.Epoch >> n;
        // The count is tested before the read, so the loop does not swallow the next cone's line.
        for (size_t i = 0; i < n && std::getline(in, line); ++i)
        {
            std::istringstream t(line);
            std::array<double, 3> v;
            t >> v[0] >> v[1] >> v[2];
            c.Stars.push_back(v);
        }
        cones.push_back(std::move(c));
    }
    return cones;
}

void ExpectSameStars(TOrvoDbStars got, const TCone& c)
{
    // The stars may arrive in the order of the files searched, so the copy is sorted to line up
    // with the expected list.
    std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.RaRad < b.RaRad; });
    const std::string where = c.Label + " cone " + std::to_string(c.Ra) + " " + std::to_string(c.Dec);
    // Stops here on a different count, because the loop below indexes both lists. It leaves this
    // helper only; the caller goes on with the next cone.
    ASSERT_EQ(got.size(), c.Stars.size()) << where;
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_NEAR(got[i].RaRad / Deg, c.Stars[i][0], 1e-9) << where << " star " << i;
        EXPECT_NEAR(got[i].DecRad / Deg, c.Stars[i][1], 1e-9) << where << " star " << i;
        EXPECT_NEAR(got[i].Mag, c.Stars[i][2], 1e-5) << where << " star " << i;
    }
}

TEST(OrvoCdcStars, ConesMatchBruteForceInEveryLayout)
{
    int32_t checked = 0;
    for (const auto& c : Cones())
    {
        // The label is also the folder of the layout, and a new reader per cone keeps a failure of
        // Ok tied to that one query.
        TOrvoCdcStars src(Fixture() + "/" + c.Label);
        ASSERT_TRUE(src.HasStars()) << c.Label;
        TOrvoDbStars stars;
        src.Query(c.Ra * Deg, c.Dec * Deg, c.R * Deg, c.Lim, c.Epoch, stars);
        EXPECT_TRUE(src.Ok()) << c.Label;
        ExpectSameStars(stars, c);
        checked += int32_t(c.Stars.size());
    }
    // Guards against a missing or shortened table, with which the loop would pass after few or no
    // comparisons.
    EXPECT_GT(checked, 5000);
}

TEST(OrvoCdcStars, LayoutPartsAndDescriptions)
{
    TOrvoCdcStars big(Fixture() + "/star9537");
    ASSERT_EQ(big.PartCount(), 1);
    // One entry per region. Regions are numbered from the north while the files start in the
    // south, so the first entry does not hold file 1.
    const auto& large = big.Part(0).Large;
    ASSERT_EQ(large.size(), 732u);
    EXPECT_EQ(large[0].Side, 4);         // the first northern region: a 4 x 4 grid
    EXPECT_EQ(large[0].FirstFile, 3389); // after the southern hemisphere's numbering
    EXPECT_EQ(large[731].Side, 1);
    int32_t checked = 0, misplaced = 0;
    big.VerifyRegions(97, checked, misplaced);
    // Without a lower limit on the regions checked, zero misplaced ones would prove nothing.
    EXPECT_GT(checked, 50);
    EXPECT_EQ(misplaced, 0);
    EXPECT_EQ(big.Description(), "Cartes du Ciel: Test stars 9537 to 16.0 mag  " + Fixture() + "/star9537");
    EXPECT_FALSE(TOrvoCdcStars("").HasStars());
    // A folder with a nebula catalogue alone does not count as a star catalogue; the next line
    // also shows that a trailing slash is accepted.
    EXPECT_FALSE(CdcCatalogAvailable(Fixture() + "/neb"));
    EXPECT_TRUE(CdcCatalogAvailable(Fixture() + "/tycho/"));
}

TEST(OrvoCdcStars, TreeSplitsMagnitudesBetweenXhipAndFainterParts)
{
    TOrvoCdcStars tree(Fixture() + "/tree");
    // The order matters: the bright part comes first, and the fainter parts begin at 9.0, where it
    // ends, so that no star is delivered twice.
    ASSERT_EQ(tree.PartCount(), 3);
    EXPECT_EQ(tree.PartDescription(0), "XHIP to 9.0 mag");
    EXPECT_EQ(tree.PartDescription(1), "Gaia part 1 9.0-15.0 mag");
    EXPECT_EQ(tree.PartDescription(2), "Gaia part 2 9.0-18.0 mag");
    EXPECT_TRUE(tree.Part(1).GaiaMags);
    TOrvoDbStars stars;
    const int32_t n = tree.Query(122 * Deg, 45 * Deg, 5 * Deg, 20, 2016, stars);
    // Truth: every xhip star, and the Gaia stars whose Johnson V is 9.0 or fainter.
    std::ifstream in(Fixture() + "/tree_truth.tsv");
    std::string label;
    double ra, dec, g;
    int32_t expected = 0;
    while (in >> label >> ra >> dec >> g)
    {
        double v = g, bv;
        // The magnitudes are rounded to thousandths, the step in which the catalogue stores them,
        // so a star close to the limit falls on the same side here as in the reader.
        if (label != "xhip")
            GaiaToJohnson(std::round(g * 1000) / 1000, std::round((g + 0.6) * 1000) / 1000,
                          std::round((g - 0.7) * 1000) / 1000, v, bv);
        // The cut is on V, not on G. With a colour of 1.3, V is about 0.34 fainter than G, so a
        // star of G 8.7 counts and one of G 8.6 does not.
        if (label == "xhip" || v >= 9.0)
            ++expected;
    }
    EXPECT_EQ(n, expected);
    // The check starts at index 60 because the stars of the bright part come first and may be
    // brighter than 9.0.
    for (size_t i = 60; i < stars.size(); ++i)
        EXPECT_GE(stars[i].Mag, 9.0f);
    // Without a Gaia folder, Tycho-2 follows the xhip part.
    TOrvoCdcStars tree2(Fixture() + "/tree2");
    ASSERT_EQ(tree2.PartCount(), 2);
    EXPECT_TRUE(tree2.Part(1).IsTycho2);
    EXPECT_EQ(tree2.PartDescription(1), "Tycho-2 9.0-13.0 mag");
}

TEST(OrvoCdcStars, GaiaToJohnsonAndTychoWords)
{
    struct Case
    {
        double g, bp, rp, v, bv;
    };
    // Stands for a missing magnitude: without the blue one, V falls back to G and the colour is
    // unknown.
    const double nan = std::nan("");
    // V = G + 0.02704 - 0.01424 c + 0.2156 c^2 - 0.01426 c^3, B-V = c (0.85 - 0.11 c), c clamped.
    const Case cases[] = {{10, 10.5, 9.5, 10.0 + 0.02704 - 0.01424 + 0.2156 - 0.01426, 0.74},
                          {12, 12, 12, 12.02704, 0.0},
                          {8, 16, 6, 8 + 0.02704 - 0.0712 + 5.39 - 1.7825, 1.5},
                          {8, 5, 6, 8 + 0.02704 + 0.00712 + 0.0539 + 0.0017825, -0.4},
                          {9, nan, 8, 9, nan}};
    // The third row has a colour of 10, which is cut to 5, and the fourth has -1, cut to -0.5.
    // There B-V would come to -0.4525 and is itself held at -0.4.
    for (const auto& c : cases)
    {
        double v, bv;
        GaiaToJohnson(c.g, c.bp, c.rp, v, bv);
        EXPECT_NEAR(v, c.v, 1e-12) << c.g;
        // NaN compares unequal to everything, itself included, so it needs a check of its own.
        if (std::isnan(c.bv))
            EXPECT_TRUE(std::isnan(bv));
        else
            EXPECT_NEAR(bv, c.bv, 1e-12) << c.g;
    }
    EXPECT_TRUE(std::isnan(TychoMagnitude(0)));
    EXPECT_TRUE(std::isnan(TychoMagnitude(2701))); // 25.01 mag
    // The low 12 bits hold hundredths of a magnitude shifted by 2, so 1200 gives 12.00 - 2 = 10.0;
    // the top four bits belong to the proper motion and must be masked off.
    EXPECT_DOUBLE_EQ(TychoMagnitude(0xF000 | 1200), 10.0);
    // The top four bits of the second word go above the 16 bits of the first: 1 and 0x86A0 make
    // 0x186A0, which is 100000.
    EXPECT_EQ(TychoProperMotion20(0x86A0, 0x1000 | 500), 100000); // zero motion
    EXPECT_EQ(TychoProperMotion20(0xFFFF, 0xF000), 0xFFFFF);
}

std::string CopyTree(const std::string& from, const ot::TTempDir& temp, const std::string& name)
{
    const auto dst = temp.Folder() / name;
    // Works on a copy because the tests cut and overwrite files that others read from the shared
    // fixture.
    std::filesystem::copy(from, dst, std::filesystem::copy_options::recursive);
    return dst.string();
}

TEST(OrvoCdcStars, DamagedFilesAndIndexes)
{
    ot::TTempDir temp;
    // tyc2b.dat cut short: a limit of 10.4 never reads it, a fainter one notices.
    const std::string ty = CopyTree(Fixture() + "/tycho", temp, "ty");
    std::filesystem::resize_file(ty + "/tyc2b.dat", 100);
    TOrvoCdcStars src(ty);
    TOrvoDbStars stars;
    // The brighter limit comes first: it shows that a damaged file does no harm to a query that
    // has no need of it.
    src.Query(0, 0, 0.5 * Deg, 10.4, 2000, stars);
    EXPECT_TRUE(src.Ok());
    src.Query(0, 0, 0.5 * Deg, 12, 2000, stars);
    EXPECT_FALSE(src.Ok());

    // An index with huge or missing first records: checked against the data before reading.
    struct Case
    {
        const char* index;
        // Whether the index gives a usable part, and below it whether a query then succeeds. A
        // refused index leaves a reader without parts, whose query has nothing to read and stays
        // Ok.
        bool part;
        bool ok;
    };
    const Case cases[] = {
        {"1|1|0|360|-90|90\n1|99999999999|0|0|0|0\n", true, true},  // not a number: count 0
        {"1|1|0|360|-90|90\n1|2147483647|0|0|0|0\n", true, false},  // 2^31 records claimed
        {"1|-2147483648|0|360|-90|90\n1|5|0|0|0|0\n", true, false}, // before the file's start
        {"1|1|x|y|z|w\n1|3|0|0|0|0\n", true, true},                 // defaults 0, 360, -90, 90
        {"1|1|0|360|-90\n1|3|0|0|0|0\n", false, true},              // five fields
        {"1|1|0|360|-90|90\n", false, true},                        // one line
    };
    for (const auto& c : cases)
    {
        // Written before the reader is made, so that each reader starts from its own index.
        ot::WriteTextFile(ty + "/tyc2idx.dat", c.index);
        TOrvoCdcStars t(ty);
        EXPECT_EQ(t.HasStars(), c.part) << c.index;
        // A radius of 180 degrees and a limit of 99 take in the whole sky, so neither position nor
        // brightness hides a bad record range.
        t.Query(0, 0, 180 * Deg, 99, 2000, stars);
        EXPECT_EQ(t.Ok(), c.ok) << c.index;
    }

    // A data file of an odd size: whole records are read, the rest ignored.
    const std::string one = CopyTree(Fixture() + "/star1", temp, "one");
    // This one reader is queried before the file grows, after it and again after the cut, so it
    // has to go by the file's current size.
    TOrvoCdcStars full(one);
    TOrvoDbStars all;
    full.Query(0, 0, 180 * Deg, 99, 2000, all);
    {
        // The inner block closes the stream, which puts the bytes on disk before the next query.
        std::ofstream out(one + "/sky.dat", std::ios::binary | std::ios::app);
        out << "tail";
    }
    full.Query(0, 0, 180 * Deg, 99, 2000, stars);
    EXPECT_TRUE(full.Ok());
    EXPECT_EQ(stars.size(), all.size());
    // Records are 28 bytes long, so these 89 bytes hold three whole ones and 5 bytes left over.
    std::filesystem::resize_file(one + "/sky.dat", 28 * 3 + 5);
    EXPECT_EQ(full.Query(0, 0, 180 * Deg, 99, 2000, stars), 3);
}

TEST(OrvoCdcNebulae, KindsSizesAndRefusals)
{
    const std::string hdr = FindCdcNebulaCatalog(Fixture() + "/neb");
    ASSERT_EQ(hdr, Fixture() + "/neb/openngc/ngc.hdr");
    // A path that already names a nebula header is returned as it is, while a star header gives an
    // empty string.
    EXPECT_EQ(FindCdcNebulaCatalog(hdr), hdr);
    EXPECT_EQ(FindCdcNebulaCatalog(Fixture() + "/star1/sky.hdr"), "");
    TOrvoDsos dsos;
    std::string error;
    ASSERT_TRUE(LoadCdcNebulae(hdr, dsos, error, false)) << error;
    // An assertion, because the loop below indexes the table of eight expected rows by position.
    ASSERT_EQ(dsos.size(), 8u); // type 8 and the nameless record skipped
    struct Expect
    {
        const char* name;
        TOrvoDsoKind kind;
        // The sizes are in arcminutes whatever unit the record used. A missing minor axis takes
        // the major one, and a missing position angle is 0.
        double major, minor, pa;
        const char* messier;
        bool early;
    };
    const Expect expect[] = {
        {"NGC224", TOrvoDsoKind::odkGalaxy, 190, 60, 35, "M31", false},
        {"NGC4472", TOrvoDsoKind::odkGalaxy, 10.2, 8.3, 162, "M49", true},
        {"NGC6205", TOrvoDsoKind::odkGlobular, 20, 20, 0, "M13", false}, // arcseconds, no minor, no PA
        {"NGC7293", TOrvoDsoKind::odkPlanetary, 15, 12, 0, "", false},   // degrees
        {"NGC1976", TOrvoDsoKind::odkNebula, 90, 60, 0, "M42", false},
        {"NGC7000", TOrvoDsoKind::odkNebula, 120, 120, 0, "", false},
        {"NGC2632", TOrvoDsoKind::odkOpenCluster, 95, 95, 0, "M44", false},
        {"IC9999", TOrvoDsoKind::odkOther, 2, 1, 0, "", false}, // units 0 become 60
    };
    for (size_t i = 0; i < dsos.size(); ++i)
    {
        const auto& d = dsos[i];
        const auto& e = expect[i];
        EXPECT_EQ(d.Name, e.name);
        EXPECT_EQ(d.Kind, e.kind) << e.name;
        EXPECT_NEAR(d.Major, e.major, 1e-4) << e.name;
        EXPECT_NEAR(d.Minor, e.minor, 1e-4) << e.name;
        EXPECT_EQ(d.Pa, e.pa) << e.name;
        EXPECT_EQ(d.Messier, e.messier) << e.name;
        EXPECT_EQ(d.EarlyType, e.early) << e.name;
        // The records lie 10 degrees apart, so the position shows that the order of the file is
        // kept and that each object has its own coordinates.
        EXPECT_NEAR(d.Ra, (10.0 * double(i) + 1.5) * Deg, 1e-9);
    }
    EXPECT_DOUBLE_EQ(dsos[0].Mag, 3.44);
    EXPECT_DOUBLE_EQ(dsos[0].SurfBr, 13.35);
    // An object without a magnitude gives NaN, so it cannot be taken for a star of magnitude 0.
    EXPECT_TRUE(std::isnan(dsos[7].Mag));

    // A header of this layout is refused with a message that names the catalogue and its file
    // count.
    EXPECT_FALSE(LoadCdcNebulae(Fixture() + "/neb732/big.hdr", dsos, error, false));
    EXPECT_EQ(error, "Big nebulae: 732 files - too large for the simulator (use a smaller catalogue)");
    EXPECT_FALSE(LoadCdcNebulae(Fixture() + "/star1/sky.hdr", dsos, error, false));
    EXPECT_EQ(error, "not a nebula catalogue of Cartes du Ciel: " + Fixture() + "/star1/sky.hdr");
}

TEST(OrvoCdcStars, PlanetariumFolderFromItsSettings)
{
    ot::TTempDir temp;
    const std::string root = temp.Folder().string();
    // The catalogue folder is recognised by its openngc subfolder; the plain one below is made
    // without it.
    std::filesystem::create_directories(root + "/app/share/skychart/cat/openngc");
    std::filesystem::create_directories(root + "/plain/cat");
    // The two entries differ in the case of the key and in the blanks around it and the value. The
    // first points to a folder that does not exist, so the answer has to come from the second.
    ot::WriteTextFile(root + "/skychart.ini", "[main]\n  appdir=" + root + "/none\nAppDir= " + root + "/app \n");
    // The missing settings file is passed over, and a folder found through the settings goes
    // before the fallback list.
    EXPECT_EQ(FindSkychartCatalogDir({root + "/missing.ini", root + "/skychart.ini"}, {root + "/plain/cat"}),
              root + "/app/share/skychart/cat");
    // The fallback folder exists but has no openngc inside, so it is not accepted.
    EXPECT_EQ(FindSkychartCatalogDir({}, {root + "/plain/cat"}), "");
}

} // namespace
