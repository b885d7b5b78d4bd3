// The simulator's own star files: the text helpers and row rules as tables, the importer against
// an independent Python reader of the byte layout (orvostars_oracle.py), the tiles of the records,
// the source's readiness and its cone query against a brute-force numpy search over the file.

#include "platform/classlib/Format.h"
#include "platform/os/Files.h"
#include "skysim/engine/SkySimCatalogs.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <numbers>
#include <set>
#include <sstream>

namespace
{

using namespace skysim;
namespace ot = orvo::testing;
constexpr double Pi = std::numbers::pi;
constexpr double Deg = Pi / 180.0;

const std::string& FixtureDir()
{
    // A static inside the function is set once, at the first call, so the generator is asked for
    // the folder once however many tests use it.
    static const std::string dir = ot::GeneratedDir("skysim/engine/tests/orvostars_oracle.py");
    return dir;
}

TSkyImportSpec CsvParams()
{
    // Columns count from 1. The first one of the fixture is left out, and the line skipped is its
    // header. The units stay at their defaults, degrees for both coordinates.
    TSkyImportSpec spec;
    spec.Separator = SeparatorDetect;
    spec.SkipLines = 1;
    spec.RaCol = 2;
    spec.DecCol = 3;
    spec.MagCol = 4;
    spec.ColourCol = 5;
    return spec;
}

// The records of a file as written: per tile, in file order.
std::vector<std::vector<TOrvoRec>> ReadRecords(const std::string& file)
{
    std::string data;
    EXPECT_TRUE(platform::ReadWholeFile(file, data));
    std::vector<std::vector<TOrvoRec>> tiles(capture::StarDbTiles);
    // The records follow the header without gaps, tile after tile, so one running offset is
    // enough. Where a tile starts follows from the counts before it.
    size_t at = OrvoStarsHeaderSize;
    for (int32_t t = 0; t < capture::StarDbTiles; ++t)
    {
        int32_t count = 0;
        // The counts are 32-bit numbers from byte 20 on, one for each tile. They are copied
        // because a position in a string need not be aligned for an int32_t.
        std::memcpy(&count, data.data() + 20 + 4 * t, 4);
        for (int32_t i = 0; i < count; ++i, at += OrvoStarsRecordSize)
        {
            TOrvoRec r;
            // Field by field, at the byte positions of the format, so the result does not depend
            // on how the compiler lays out TOrvoRec.
            std::memcpy(&r.RaMas, data.data() + at, 4);
            std::memcpy(&r.DecMas, data.data() + at + 4, 4);
            std::memcpy(&r.Mag, data.data() + at + 8, 2);
            std::memcpy(&r.Colour, data.data() + at + 10, 2);
            tiles[size_t(t)].push_back(r);
        }
    }
    return tiles;
}

std::string Import(const ot::TTempDir& temp, const std::string& text, const TSkyImportSpec& spec, int32_t& imported,
                   int32_t& skipped, std::string& error, const std::string& name = "out.orvostars")
{
    const std::string out = temp / name;
    const std::string in = temp / "list.txt";
    // The same list.txt is written over at each call, while the output can be given a name of its
    // own to keep several imports side by side.
    ot::WriteTextFile(in, text);
    const bool ok = ImportTextCatalog(in, out, spec, imported, skipped, error);
    // Success and an empty error text have to go together. A failure is noted here, but the path
    // is still returned.
    EXPECT_EQ(ok, error.empty()) << error;
    return out;
}

TEST(SkySimTextHelpers, SeparatorsAndFields)
{
    struct TSep
    {
        const char* line;
        char sep;
    };
    // With several candidates in a line a fixed rank decides, not the first one met: the tab wins
    // in "a|b,c\td", the comma over the semicolon, the semicolon over the bar. 0 stands for
    // blanks.
    for (const TSep& c : {TSep{"10 20 5", 0}, TSep{"1,2;3", ','}, TSep{"1;2|3", ';'}, TSep{"a|b,c\td", '\t'},
                          TSep{"x|y", '|'}, TSep{"", 0}})
        EXPECT_EQ(DetectSeparator(c.line), c.sep) << c.line;

    struct TSplit
    {
        const char* line;
        char sep;
        std::vector<std::string> fields;
    };
    // A named separator keeps empty fields, also at the end, and an empty line is one empty field.
    // With blanks a run counts as one separator and an empty line has no fields. Control
    // characters at the ends are trimmed like blanks. In the last row "-05 10 00" falls into three
    // fields: among blanks a sexagesimal value needs colons to stay whole.
    const TSplit splits[] = {
        {"a, b,,c", ',', {"a", "b", "", "c"}},
        {"  a \t b  ", 0, {"a", "b"}},
        {"", ',', {""}},
        {" \t ", 0, {}},
        {"a;", ';', {"a", ""}},
        {"\x01x\x02|\t y \r", '|', {"x", "y"}},
        {"12:30:00  -05 10 00\t7.5", 0, {"12:30:00", "-05", "10", "00", "7.5"}},
    };
    for (const TSplit& c : splits)
        EXPECT_EQ(SplitFields(c.line, c.sep), c.fields) << c.line;
}

TEST(SkySimTextHelpers, Numbers)
{
    struct TCase
    {
        const char* text;
        bool ok;
        double value;
    };
    // A comma is taken as the decimal point. The whole text has to be a finite decimal number, so
    // "5 6", hexadecimal, "inf" and the overflowing "1e999" are refused.
    const TCase numbers[] = {
        {" 1.5 ", true, 1.5}, {"1,5", true, 1.5},  {"-2e3", true, -2000}, {"+7", true, 7},
        {"abc", false, 0},    {"", false, 0},      {"nan", false, 0},     {"inf", false, 0},
        {"1.2.3", false, 0},  {"1e999", false, 0}, {"0x10", false, 0},    {"5 6", false, 0},
    };
    for (const TCase& c : numbers)
    {
        double v = -1;
        EXPECT_EQ(ParseNumberText(c.text, v), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // The sign holds for the whole value, so "-00 30 00" is -0.5 although its first part is zero.
    // "1,5 30" is 1.5 + 30/60 = 2, and a fourth part is ignored. The unit letters must be small.
    // The degree sign is two bytes in UTF-8, and its literal ends early because the digits after
    // it would otherwise be read as part of the hexadecimal escape.
    const TCase sexa[] = {
        {"12:30:00", true, 12.5},
        {"-00 30 00", true, -0.5},
        {"+10d30m", true, 10.5},
        {"5h30m36s", true, 5.0 + 30.0 / 60 + 36.0 / 3600},
        {"45\xC2\xB0"
         "30'36\"",
         true, 45.0 + 30.0 / 60 + 36.0 / 3600},
        {"12", true, 12},
        {" -1:30 ", true, -1.5},
        {"1,5 30", true, 2.0},
        {"1 2 3 4", true, 1.0 + 2.0 / 60 + 3.0 / 3600},
        {"", false, 0},
        {"-", false, 0},
        {"12:xx", false, 0},
        {"12H30M", false, 0},
        {"nan", false, 0},
    };
    for (const TCase& c : sexa)
    {
        double v = -1;
        EXPECT_EQ(ParseSexagesimal(c.text, v), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}

TEST(SkySimTextHelpers, StarRows)
{
    struct TCase
    {
        std::vector<std::string> fields;
        TSkyRaUnit ra;
        TSkyDecUnit dec;
        int32_t colourCol;
        bool ok;
        double raDeg, decDeg;
        float mag;
        float colour; // NaN: none
    };
    const float none = std::nanf("");
    // Right ascension may be 0 to 360 degrees, with 360 and 24 hours turned into 0; 1.5 hours are
    // 1.5 x 15 = 22.5 degrees. A magnitude of 33 would be 33000 thousandths, too many for the 16
    // bits of a record. Colour is optional: when it is empty, out of range like 12.3, or in a
    // column the row does not have, the star is kept without one.
    const TCase cases[] = {
        {{"10", "20", "5.5", "0.65"}, TSkyRaUnit::ruDegrees, TSkyDecUnit::duDegrees, 4, true, 10, 20, 5.5f, 0.65f},
        {{"360.0", "-90", "1", ""}, TSkyRaUnit::ruDegrees, TSkyDecUnit::duDegrees, 4, true, 0, -90, 1, none},
        {{"360.5", "0", "1"}, TSkyRaUnit::ruDegrees, TSkyDecUnit::duDegrees, 0, false, 0, 0, 0, none},
        {{"-0.1", "0", "1"}, TSkyRaUnit::ruDegrees, TSkyDecUnit::duDegrees, 0, false, 0, 0, 0, none},
        {{"10", "90.01", "1"}, TSkyRaUnit::ruDegrees, TSkyDecUnit::duDegrees, 0, false, 0, 0, 0, none},
        {{"10", "0", "33"}, TSkyRaUnit::ruDegrees, TSkyDecUnit::duDegrees, 0, false, 0, 0, 0, none},
        {{"10", "0", "-30"}, TSkyRaUnit::ruDegrees, TSkyDecUnit::duDegrees, 0, true, 10, 0, -30, none},
        {{"10", "0", "-30.5"}, TSkyRaUnit::ruDegrees, TSkyDecUnit::duDegrees, 0, false, 0, 0, 0, none},
        {{"10", "0", "1", "12.3"}, TSkyRaUnit::ruDegrees, TSkyDecUnit::duDegrees, 4, true, 10, 0, 1, none},
        {{"10", "0", "1", "-9.99"}, TSkyRaUnit::ruDegrees, TSkyDecUnit::duDegrees, 4, true, 10, 0, 1, -9.99f},
        {{"10", "0", "1"}, TSkyRaUnit::ruDegrees, TSkyDecUnit::duDegrees, 9, true, 10, 0, 1, none},
        {{"1.5", "0", "1"}, TSkyRaUnit::ruHours, TSkyDecUnit::duDegrees, 0, true, 22.5, 0, 1, none},
        {{"24", "0", "1"}, TSkyRaUnit::ruHours, TSkyDecUnit::duDegrees, 0, true, 0, 0, 1, none},
        {{"01:30:00", "-10:30:00", "1"},
         TSkyRaUnit::ruSexagesimal,
         TSkyDecUnit::duSexagesimal,
         0,
         true,
         22.5,
         -10.5,
         1,
         none},
        {{"x", "0", "1"}, TSkyRaUnit::ruDegrees, TSkyDecUnit::duDegrees, 0, false, 0, 0, 0, none},
        {{"10", "0"}, TSkyRaUnit::ruDegrees, TSkyDecUnit::duDegrees, 0, false, 0, 0, 0, none},
        {{"10", "0", "nan"}, TSkyRaUnit::ruDegrees, TSkyDecUnit::duDegrees, 0, false, 0, 0, 0, none},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const TCase& c = cases[i];
        TSkyImportSpec spec;
        spec.RaCol = 1;
        spec.DecCol = 2;
        spec.MagCol = 3;
        spec.ColourCol = c.colourCol;
        spec.RaUnit = c.ra;
        spec.DecUnit = c.dec;
        TOrvoDbStar star;
        // A wrong verdict ends the test, since the star of a refused row has no values worth
        // comparing.
        ASSERT_EQ(ParseStarRow(c.fields, spec, star), c.ok) << "row " << i;
        if (!c.ok)
            continue;
        EXPECT_DOUBLE_EQ(star.RaRad, c.raDeg * Deg) << "row " << i;
        EXPECT_DOUBLE_EQ(star.DecRad, c.decDeg * Deg) << "row " << i;
        EXPECT_EQ(star.Mag, c.mag) << "row " << i;
        // NaN is not equal to itself, so a missing colour cannot be checked with EXPECT_EQ.
        if (std::isnan(c.colour))
        {
            EXPECT_TRUE(std::isnan(star.Colour)) << "row " << i;
        }
        else
        {
            EXPECT_EQ(star.Colour, c.colour) << "row " << i;
        }
    }
    // Columns 0 (none) for a required value refuse every row.
    TSkyImportSpec spec;
    spec.RaCol = 1;
    spec.DecCol = 2;
    TOrvoDbStar star;
    EXPECT_FALSE(ParseStarRow({"1", "2", "3"}, spec, star));
}

TEST(SkySimTextHelpers, DetectColumnsFromHeaders)
{
    std::string wide;
    // 498 filler names push RA to column 499 and DE to 500, the numbers the "500 columns" row
    // expects.
    for (int32_t i = 1; i <= 498; ++i)
        wide += "x" + std::to_string(i) + ",";
    wide += "RA,DE";
    struct TCase
    {
        const char* Name;
        std::string Header, Sample;
        bool Found;
        char Separator;
        int32_t Ra, Dec, Mag, Colour;
        TSkyRaUnit RaUnit;
        TSkyDecUnit DecUnit;
    };
    using R = TSkyRaUnit;
    using D = TSkyDecUnit;
    // Column 0 means not found. Names match without regard to case or quotes, and the first of two
    // equal names counts. BTmag is taken before VTmag, and bp_rp is not taken as a colour. With
    // unknown names the magnitude is guessed from the sample: 0.65 in column 3 is the first number
    // after the position that fits. Without an RA column the result is false, yet Dec and Mag are
    // filled in and the units stay untouched.
    const TCase cases[] = {
        {"VizieR TSV", "RAJ2000\tDEJ2000\tVmag\tB-V", "10.68\t41.27\t8.1\t0.6", true, '\t', 1, 2, 3, 4, R::ruDegrees,
         D::duDegrees},
        {"ICRS names", "RA_ICRS,DE_ICRS,Vmag", "10.68,41.27,8.1", true, ',', 1, 2, 3, 0, R::ruDegrees, D::duDegrees},
        {"quoted names", "\"Name\",\"RA\",\"Dec\",\"Vmag\",\"B-V\"", "\"a\",10.68,41.27,8.1,0.6", true, ',', 2, 3, 4, 5,
         R::ruDegrees, D::duDegrees},
        {"Gaia", "source_id,ra,dec,phot_g_mean_mag,bp_rp", "1,10.68,41.27,12.5,0.9", true, ',', 2, 3, 4, 0,
         R::ruDegrees, D::duDegrees},
        {"Tycho-2", "TYC|RA_ICRS|DE_ICRS|BTmag|VTmag", "1-2-1|10.68|41.27|9.1|8.7", true, '|', 2, 3, 4, 0, R::ruDegrees,
         D::duDegrees},
        {"Hipparcos, VizieR positions", "_RAJ2000;_DEJ2000;HIP;Hpmag;B-V", "10.68;41.27;5;8.3;0.4", true, ';', 1, 2, 4,
         5, R::ruDegrees, D::duDegrees},
        {"planetarium export, blanks", "Name RA Dec Mag Color", "M31 10.68 41.27 3.4 0.9", true, SeparatorBlanks, 2, 3,
         4, 5, R::ruDegrees, D::duDegrees},
        {"unknown names: the first numeric field in -2..25", "RA,Dec,foo,bar", "10.5,41.2,0.65,8.1", true, ',', 1, 2, 3,
         0, R::ruDegrees, D::duDegrees},
        {"sexagesimal with blanks", "RA;Dec;Mag", "10 30 00;+41 12 00;8.1", true, ';', 1, 2, 3, 0, R::ruSexagesimal,
         D::duSexagesimal},
        {"hours by the header's h", "RAJ2000h,DEdeg,Vmag", "10.5,41.2,8.1", true, ',', 1, 2, 3, 0, R::ruHours,
         D::duDegrees},
        {"RA repeated", "RA,RA,Dec,mag", "10,11,41,8", true, ',', 1, 3, 4, 0, R::ruDegrees, D::duDegrees},
        {"500 columns", wide, "", true, ',', 499, 500, 0, 0, R::ruHours, D::duSexagesimal},
        {"no RA", "Name,Dec,Vmag", "a,41,8", false, ',', 0, 2, 3, 0, R::ruHours, D::duSexagesimal},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TSkyImportSpec spec;
        spec.RaUnit = TSkyRaUnit::ruHours; // a short sample leaves the units as they were
        spec.DecUnit = TSkyDecUnit::duSexagesimal;
        // Values the detection has no business with, set to unusual numbers so that a reset to the
        // defaults would show.
        spec.SkipLines = 7;
        spec.MagLimit = 12;
        EXPECT_EQ(DetectColumns(c.Header, c.Sample, spec), c.Found);
        EXPECT_EQ(spec.Separator, c.Separator);
        EXPECT_EQ(spec.RaCol, c.Ra);
        EXPECT_EQ(spec.DecCol, c.Dec);
        EXPECT_EQ(spec.MagCol, c.Mag);
        EXPECT_EQ(spec.ColourCol, c.Colour);
        EXPECT_EQ(spec.RaUnit, c.RaUnit);
        EXPECT_EQ(spec.DecUnit, c.DecUnit);
        EXPECT_EQ(spec.SkipLines, 7);
        EXPECT_EQ(spec.MagLimit, 12);
    }
}

TEST(SkySimImport, RulesAndCounts)
{
    struct TCase
    {
        const char* name;
        const char* text;
        int32_t skip;
        double magLimit;
        int32_t imported, skipped;
    };
    // A refused row counts as skipped; comments, blank lines and stars fainter than the limit
    // count as neither. A comment mark works in the first column alone, so the indented one is a
    // bad row. An unbalanced quote spoils its own line and does not run on into the next: the
    // third row is still read. The byte-order mark has to go, or the first number would not parse.
    const TCase cases[] = {
        {"header read as a row", "ra,dec,mag\n10,20,5\n", 0, 99, 1, 1},
        {"header skipped", "ra,dec,mag\n10,20,5\n", 1, 99, 1, 0},
        {"comments and blank lines", "# c\n! c\n; c\n   \n\n10,20,5\n", 0, 99, 1, 0},
        {"indented comment is a row", " # c,x\n10,20,5\n", 0, 99, 1, 1},
        {"fainter than the limit", "10,20,15\n10,20,5\n", 0, 12, 1, 0},
        {"magnitude 33 skipped", "10,20,33\n10,20,5\n", 0, 99, 1, 1},
        {"RA 360.5 skipped", "360.5,0,5\n360,0,5\n", 0, 99, 1, 1},
        {"CR LF line ends", "10,20,5\r\n11,21,6\r\n", 0, 99, 2, 0},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "10,20,5\n",
         0, 99, 1, 0},
        {"NaN and inf", "nan,0,5\n10,inf,5\n10,0,NaN\n10,20,5\n", 0, 99, 1, 3},
        {"unbalanced quotes", "\"10,20,5\n10,\"20,5\n10,20,5\n", 0, 99, 1, 2},
        {"no last line end", "10,20,5", 0, 99, 1, 0},
    };
    for (const TCase& c : cases)
    {
        ot::TTempDir temp;
        TSkyImportSpec spec;
        spec.SkipLines = c.skip;
        spec.RaCol = 1;
        spec.DecCol = 2;
        spec.MagCol = 3;
        spec.MagLimit = c.magLimit;
        // Started at -1 so that a count the importer does not set is noticed.
        int32_t imported = -1, skipped = -1;
        std::string error;
        Import(temp, c.text, spec, imported, skipped, error);
        EXPECT_EQ(imported, c.imported) << c.name;
        EXPECT_EQ(skipped, c.skipped) << c.name;
    }
}

TEST(SkySimImport, SeparatorIsDetectedOnceAndKept)
{
    ot::TTempDir temp;
    TSkyImportSpec spec;
    spec.RaCol = 1;
    spec.DecCol = 2;
    spec.MagCol = 3;
    int32_t imported = 0, skipped = 0;
    std::string error;
    // The first data line says ";"; the comma of the second line is then a decimal comma.
    Import(temp, "# 1,2,3\n10;20;5\n10,5;20;6\n10 20 7\n", spec, imported, skipped, error);
    // Imported are 10;20;5 and 10,5;20;6. The line "10 20 7" has no semicolon, stays one field and
    // is skipped. The commas in the comment line must not decide the separator.
    EXPECT_EQ(imported, 2);
    EXPECT_EQ(skipped, 1);
    TSkyOrvoSource source(temp / "out.orvostars");
    TOrvoDbStars stars;
    ASSERT_TRUE(source.IsReady());
    // The cone reaches one degree around 10.25, so both 10 and 10.5 lie in it. That proves the
    // second star was read as 10.5.
    ASSERT_EQ(source.QueryStars(stars, 10.25 * Deg, 20 * Deg, 1 * Deg, 99), 2);
}

TEST(SkySimImport, FailuresWriteNoFile)
{
    ot::TTempDir temp;
    TSkyImportSpec spec = CsvParams();
    int32_t imported = -1, skipped = -1;
    std::string error;
    EXPECT_FALSE(ImportTextCatalog(temp / "missing.csv", temp / "a.orvostars", spec, imported, skipped, error));
    EXPECT_EQ(error, "file not found: " + temp / "missing.csv");
    // Reset from -1 to 0 although the input could not even be opened.
    EXPECT_EQ(imported, 0);

    ot::WriteTextFile(temp / "bad.csv", "id,ra,dec\nx,y,z\n1,2\n");
    EXPECT_FALSE(ImportTextCatalog(temp / "bad.csv", temp / "b.orvostars", spec, imported, skipped, error));
    EXPECT_EQ(error, "no star was read (columns, units or separator?)");
    // The header passed over by SkipLines is not counted, just the two rows after it.
    EXPECT_EQ(skipped, 2);
    EXPECT_FALSE(std::filesystem::exists(temp / "b.orvostars"));

    // The output folder is made; an existing file is replaced whole.
    ot::WriteTextFile(temp / "one.csv", "h\n1,10,20,5,0.5\n");
    const std::string out = temp / "sub/dir/c.orvostars";
    EXPECT_TRUE(ImportTextCatalog(temp / "one.csv", out, spec, imported, skipped, error)) << error;
    EXPECT_TRUE(ImportTextCatalog(temp / "one.csv", out, spec, imported, skipped, error)) << error;
    // The size is that of a single record although the import ran twice, so the second run did not
    // append to the first.
    EXPECT_EQ(std::filesystem::file_size(out), size_t(OrvoStarsHeaderSize + OrvoStarsRecordSize));
}

TEST(SkySimImport, RecordConversion)
{
    struct TCase
    {
        TOrvoDbStar star;
        TOrvoRec rec;
    };
    const float none = std::nanf("");
    // Positions are whole milliarcseconds: 90 degrees are 90 x 3600 x 1000 = 324000000, and 180
    // degrees twice that. Magnitude and colour are thousandths, so 32.0 becomes 32000, which still
    // fits 16 bits. A colour of -0.0005 is -0.5 thousandths and goes to the even 0. NaN becomes
    // the special value OrvoStarsNoColour.
    const TCase cases[] = {
        // Half a milliarcsecond goes to the even neighbour.
        {{2.5 * MasRad, -3.5 * MasRad, 1.0f, none}, {2, -4, 1000, OrvoStarsNoColour}},
        {{0.0, -Pi / 2, 32.0f, 9.99f}, {0, -324000000, 32000, 9990}},
        {{Pi, Pi / 2, -30.0f, -0.0005f}, {648000000, 324000000, -30000, 0}},
        // 0.0015 x 1000 in single precision is 1.5 (ties to 2), 0.0025 x 1000 is 2.5 (to 2).
        {{0, 0, 0.0015f, 0.0025f}, {0, 0, 2, 2}},
    };
    for (const TCase& c : cases)
    {
        const TOrvoRec r = StarToRecord(c.star);
        EXPECT_EQ(r.RaMas, c.rec.RaMas) << c.star.RaRad;
        EXPECT_EQ(r.DecMas, c.rec.DecMas) << c.star.DecRad;
        EXPECT_EQ(r.Mag, c.rec.Mag) << c.star.Mag;
        EXPECT_EQ(r.Colour, c.rec.Colour) << c.star.Colour;
    }
}

// The whole importer against the Python reader and its own conversion of the same rows.
TEST(SkySimImport, FilesMatchTheIndependentReader)
{
    struct TCase
    {
        const char* input;
        TSkyImportSpec spec;
        std::vector<std::string> args;
    };
    TSkyImportSpec sexa;
    sexa.Separator = SeparatorBlanks;
    sexa.RaCol = 1;
    sexa.DecCol = 2;
    sexa.MagCol = 3;
    sexa.RaUnit = TSkyRaUnit::ruSexagesimal;
    sexa.DecUnit = TSkyDecUnit::duSexagesimal;
    // A limit within the range of the fixture makes the script apply the same cut; the other case
    // runs with 99.
    sexa.MagLimit = 7.5;
    // The strings repeat the spec in the words of the script: separator, the four columns, the two
    // units, the limit. The script converts the rows by itself, so a change to a spec has to be
    // made in both places.
    const TCase cases[] = {
        {"stars.csv", CsvParams(), {",", "2", "3", "4", "5", "deg", "deg", "99"}},
        {"sexa.tsv", sexa, {"blank", "1", "2", "3", "0", "sexa", "sexa", "7.5"}},
    };
    for (const TCase& c : cases)
    {
        ot::TTempDir temp;
        const std::string input = (std::filesystem::path(FixtureDir()) / c.input).string();
        const std::string out = temp / "x.orvostars";
        int32_t imported = 0, skipped = 0;
        std::string error;
        ASSERT_TRUE(ImportTextCatalog(input, out, c.spec, imported, skipped, error)) << error;
        // Guards against agreement over an empty or nearly empty file.
        EXPECT_GT(imported, 100);
        std::vector<std::string> argv = {ot::Python(), ot::SourcePath("skysim/engine/tests/orvostars_oracle.py"), "check",
                                         input, out};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ot::TToolResult r = ot::RunTool(argv);
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        // The script prints its own number of stars, which has to be the importer's.
        EXPECT_EQ(r.Output, "ok " + std::to_string(imported) + "\n") << c.input;
    }
}

// Every record sits in the tile that the solver's tiling gives its row, and rows keep their order.
TEST(SkySimImport, RecordsLieInTheirTiles)
{
    ot::TTempDir temp;
    const std::string input = (std::filesystem::path(FixtureDir()) / "stars.csv").string();
    int32_t imported = 0, skipped = 0;
    std::string error;
    ASSERT_TRUE(ImportTextCatalog(input, temp / "x.orvostars", CsvParams(), imported, skipped, error)) << error;
    std::vector<TOrvoDbStar> rows;
    std::istringstream lines(ot::ReadTextFile(input));
    std::string line;
    // The header line, which CsvParams makes the importer skip, is dropped by hand here.
    std::getline(lines, line);
    while (std::getline(lines, line))
    {
        TOrvoDbStar star;
        // The comma is named because SplitFields needs the real separator, not the request to
        // detect it. Each row must parse, or the row numbers below would no longer fit.
        ASSERT_TRUE(ParseStarRow(SplitFields(line, ','), CsvParams(), star)) << line;
        rows.push_back(star);
    }
    const auto tiles = ReadRecords(temp / "x.orvostars");
    int32_t seen = 0, nearPole = 0, lastOfRing = 0;
    for (int32_t t = 1; t <= capture::StarDbTiles; ++t)
    {
        // Starts anew for each tile, as the order of rows holds within a tile and not across the
        // file.
        int32_t previous = -1;
        for (const TOrvoRec& rec : tiles[size_t(t - 1)])
        {
            // Magnitudes are stored in thousandths, so the row with index 5 has magnitude 2.005,
            // stored as 2005, and 2005 - 2000 = 5.
            const int32_t row = rec.Mag - 2000; // the fixture's magnitudes name their rows
            // These two have to stop the test, because the number is used as an index right after.
            ASSERT_GE(row, 0);
            ASSERT_LT(row, int32_t(rows.size()));
            EXPECT_EQ(capture::TileOfPosition(rows[size_t(row)].RaRad, rows[size_t(row)].DecRad), t) << row;
            // Strictly rising, so a record written twice would fail here as well.
            EXPECT_GT(row, previous) << "tile " << t;
            previous = row;
            ++seen;
            // The first and the last tile are the two polar caps.
            nearPole += (t == 1 || t == capture::StarDbTiles);
            // Stars just short of the full circle, where rounding could push the position into a
            // tile that does not exist or back to the first of the ring.
            lastOfRing += rows[size_t(row)].RaRad > 2 * Pi - 1e-6;
        }
    }
    EXPECT_EQ(seen, imported);
    // Both minimums make sure that the fixture really holds these border cases; without such stars
    // the checks above would pass and show nothing.
    EXPECT_GE(nearPole, 6);
    EXPECT_GE(lastOfRing, 5);
}

TEST(SkySimOrvoSource, ReadinessAndDescription)
{
    ot::TTempDir temp;
    TSkyImportSpec spec = CsvParams();
    int32_t imported = 0, skipped = 0;
    std::string error;
    // One star close to each pole, so that the first and the last tile hold one each, and a third
    // far from both.
    const std::string good = Import(temp, "h\n1,10,20,5\n2,200,-89.9,6\n3,359.99,89.9,7\n", spec, imported, skipped,
                                    error, "good.orvostars");
    TSkyOrvoSource ok(good);
    ASSERT_TRUE(ok.IsReady());
    EXPECT_EQ(ok.Description(), "good.orvostars  3 stars");
    EXPECT_EQ(ok.Total(), 3);
    EXPECT_EQ(ok.TileCount(1), 1);
    EXPECT_EQ(ok.TileCount(capture::StarDbTiles), 1);
    // Tiles count from 1, and the records of the first one begin right behind the header.
    EXPECT_EQ(ok.TileOffset(1), OrvoStarsHeaderSize);

    std::string bytes;
    ASSERT_TRUE(platform::ReadWholeFile(good, bytes));
    // Each variant starts from the intact bytes and changes one thing, so a refusal can be traced
    // to it.
    const auto variant = [&](const std::string& name, auto change)
    {
        std::string b = bytes;
        change(b);
        ot::WriteTextFile(temp / name, b);
        return temp / name;
    };
    const auto putInt = [](std::string& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); };
    struct TCase
    {
        std::string file;
        const char* why;
    };
    // The total is at byte 16 and the counts follow from byte 20. In "negative" the counts -1 and
    // 2 add up to the 1 that tile 1 held before, so the total still fits and just the sign gives
    // the file away. In "huge" a sum kept in 32 bits would overflow.
    const TCase bad[] = {
        {temp / "none.orvostars", "missing"},
        {variant("short", [](std::string& b) { b.resize(OrvoStarsHeaderSize - 1); }), "shorter than the index"},
        {variant("magic", [](std::string& b) { b[9] = '2'; }), "tenth magic byte"},
        {variant("cut", [](std::string& b) { b.pop_back(); }), "last tile cut short"},
        {variant("negative",
                 [&](std::string& b)
                 {
                     putInt(b, 20, -1);
                     putInt(b, 24, 2);
                 }),
         "negative count"},
        {variant("total", [&](std::string& b) { putInt(b, 16, 4); }), "counts do not add up"},
        {variant("huge", [&](std::string& b) { putInt(b, 20 + 4 * 700, 0x7FFFFFFF); }), "huge count"},
    };
    for (const TCase& c : bad)
    {
        TSkyOrvoSource s(c.file);
        EXPECT_FALSE(s.IsReady()) << c.why;
        EXPECT_EQ(s.Description(), "") << c.why;
        // Three stars are in the list beforehand, to show that a query that fails empties it.
        TOrvoDbStars stars(3);
        // A radius of Pi covers the whole sky, so the 0 cannot come from a cone that happens to be
        // empty.
        EXPECT_EQ(s.QueryStars(stars, 0, 0, Pi, 99), 0) << c.why;
        EXPECT_TRUE(stars.empty());
        EXPECT_FALSE(s.Complete());
    }
    // Reserved bytes are not checked.
    TSkyOrvoSource reserved(variant("reserved", [](std::string& b) { b[12] = 'x'; }));
    EXPECT_TRUE(reserved.IsReady());
}

TEST(SkySimOrvoSource, ConesMatchBruteForce)
{
    ot::TTempDir temp;
    const std::string file = temp / "x.orvostars";
    int32_t imported = 0, skipped = 0;
    std::string error;
    ASSERT_TRUE(ImportTextCatalog((std::filesystem::path(FixtureDir()) / "stars.csv").string(), file, CsvParams(),
                                  imported, skipped, error))
        << error;
    // The script searches the imported file without an index and writes the cones with their stars
    // as text.
    const ot::TToolResult r =
        ot::RunTool({ot::Python(), ot::SourcePath("skysim/engine/tests/orvostars_oracle.py"), "cones", file, temp / "c.tsv"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    std::istringstream in(ot::ReadTextFile(temp / "c.tsv"));
    TSkyOrvoSource source(file);
    ASSERT_TRUE(source.IsReady());
    double ra, dec, radius, magLimit;
    int32_t count, cones = 0;
    // One line for each cone, followed by as many star lines as its count says.
    while (in >> ra >> dec >> radius >> magLimit >> count)
    {
        // A star marked sure has to be found. One that is not may be given or left out, but a star
        // missing from this list must not appear.
        std::map<std::pair<int64_t, int64_t>, bool> expected; // -> sure
        for (int32_t i = 0; i < count; ++i)
        {
            int64_t a, d;
            int sure;
            in >> a >> d >> sure;
            expected[{a, d}] = sure != 0;
        }
        TOrvoDbStars stars;
        const int32_t n = source.QueryStars(stars, ra, dec, radius, magLimit);
        ASSERT_EQ(n, int32_t(stars.size()));
        EXPECT_TRUE(source.Complete());
        std::set<std::pair<int64_t, int64_t>> got;
        for (const TOrvoDbStar& s : stars)
        {
            // The source gives radians, the script whole milliarcseconds. Rounding the quotient
            // takes away the error of the conversion, so the keys can be compared exactly.
            const std::pair<int64_t, int64_t> key{std::llround(s.RaRad / MasRad), std::llround(s.DecRad / MasRad)};
            EXPECT_TRUE(expected.count(key)) << "cone " << cones << ": extra star " << key.first << " " << key.second;
            got.insert(key);
        }
        int32_t sure = 0;
        for (const auto& [key, isSure] : expected)
            if (isSure)
            {
                ++sure;
                EXPECT_TRUE(got.count(key)) << "cone " << cones << ": missing star " << key.first << " " << key.second;
            }
        // A cone without a sure star would pass whatever the query returned.
        EXPECT_GT(sure, 0) << "cone " << cones;
        ++cones;
    }
    // The reading loop also ends at a line it cannot parse, so the number of cones is checked to
    // see that it got to the end.
    EXPECT_EQ(cones, 14);
}

TEST(SkySimOrvoSource, ReadFailuresAndReplacement)
{
    ot::TTempDir temp;
    int32_t imported = 0, skipped = 0;
    std::string error;
    // The list has no header, hence 0 lines to skip; right ascension, declination and magnitude
    // are in columns 2, 3 and 4, behind a running number.
    const std::string file = Import(temp, "1,10,20,5\n2,10.1,20,6\n3,0,89.95,7\n", TSkyImportSpec{'\1', 0, 2, 3, 4},
                                    imported, skipped, error);
    TSkyOrvoSource source(file);
    ASSERT_TRUE(source.IsReady());
    TOrvoDbStars stars;
    EXPECT_EQ(source.QueryStars(stars, 10.05 * Deg, 20 * Deg, 1 * Deg, 99), 2);
    // The limit of 5.5 keeps the star of magnitude 5 and drops the one of 6.
    EXPECT_EQ(source.QueryStars(stars, 10.05 * Deg, 20 * Deg, 1 * Deg, 5.5), 1);
    // A cone of 0.1 degree around the pole reads the whole polar ring.
    EXPECT_EQ(source.QueryStars(stars, 3.0, Pi / 2, 0.1 * Deg, 99), 1);

    // The file cut below its last tile: the polar tile cannot be read, the others still can.
    std::filesystem::resize_file(file, std::filesystem::file_size(file) - 6);
    // The six bytes were cut from the last record, which belongs to the polar tile. The source
    // still goes by the index it read when it was made, so it learns of the loss at this query.
    EXPECT_EQ(source.QueryStars(stars, 0, Pi / 2, 1 * Deg, 99), 0);
    EXPECT_FALSE(source.Complete());
    EXPECT_EQ(source.QueryStars(stars, 10.05 * Deg, 20 * Deg, 1 * Deg, 99), 2);
    // Complete speaks of the latest query: it is true again, although the one before failed.
    EXPECT_TRUE(source.Complete());

    // Replaced by a new import: the old index reads the new file without leaving it or the cone.
    Import(temp, "1,10.02,20,5\n", TSkyImportSpec{'\1', 0, 2, 3, 4}, imported, skipped, error);
    // The number of stars is left open, as old counts meet new records. What is checked is that
    // the stars given lie in the cone.
    source.QueryStars(stars, 10.05 * Deg, 20 * Deg, 1 * Deg, 99);
    // The angle between star and centre from the spherical law of cosines, with 1e-12 radian to
    // spare for rounding.
    for (const TOrvoDbStar& s : stars)
        EXPECT_LE(std::acos(std::sin(s.DecRad) * std::sin(20 * Deg) +
                            std::cos(s.DecRad) * std::cos(20 * Deg) * std::cos(s.RaRad - 10.05 * Deg)),
                  1 * Deg + 1e-12);
    // A source made after the replacement reads the new index and finds the one star.
    EXPECT_EQ(TSkyOrvoSource(file).QueryStars(stars, 10.05 * Deg, 20 * Deg, 1 * Deg, 99), 1);

    // Removed: the query fails without a star.
    std::filesystem::remove(file);
    EXPECT_EQ(source.QueryStars(stars, 10.05 * Deg, 20 * Deg, 1 * Deg, 99), 0);
    EXPECT_FALSE(source.Complete());

    // Positions that are not numbers give nothing and raise nothing.
    TSkyOrvoSource fresh(Import(temp, "1,10,20,5\n", TSkyImportSpec{'\1', 0, 2, 3, 4}, imported, skipped, error));
    // The list still has to come out empty-handed without an exception for NaN and for a negative
    // radius.
    EXPECT_EQ(fresh.QueryStars(stars, std::nan(""), 0, 1, 99), 0);
    EXPECT_EQ(fresh.QueryStars(stars, 10.5 * Deg, 20 * Deg, -1, 99), 0);
    // The radius is in radians, so 1e300 is far beyond the whole sphere. It has to count as the
    // full sky and find the one star.
    EXPECT_EQ(fresh.QueryStars(stars, 10 * Deg, 20 * Deg, 1e300, 99), 1);
}

} // namespace
