// The .foucaultset file: a full measurement written and read back (and written again to the same
// bytes), Python's configparser on our file, hand-written sets for the defaults, clamps and
// errors, a set written on Windows, the sections of other programs kept over a save, and a save
// that cannot be written.

#include "foucault/engine/FoucaultSet.h"

#include "interferogram/model/IFSet.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

using namespace foucault;
using orvo::testing::ReadTextFile;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

namespace
{

// Builds the fixture that the round trip and the save tests share. The image, dark and flat names
// lie in the caller's temp folder, so a set saved in the same folder can store them as bare names.
// None of those files is created; saving and loading work on the names alone.
TFoucaultMeasurement Full(const TTempDir& dir)
{
    TFoucaultMeasurement m = DefaultFoucaultMeasurement();
    m.Title = "300 mm f/4 - week 3";
    m.Mirror.DiameterMm = 300;
    m.Mirror.RocMm = 2400.125;
    m.Mirror.ConicTarget = -1;
    m.Mirror.ObstructionMm = 60;
    m.Mirror.Source = TFoucaultSource::fsFixed;
    m.Mirror.ZoneCenter = TZoneCenterMode::zcRMS;
    m.Mirror.ReadingsIncreaseAway = false;
    m.Mirror.Reference = TReferenceMode::rmMinPV;
    m.Mirror.ReadingErrorMm = 0.015;
    // The runs below hold seven values because there are seven zones. The loader sizes a run's
    // values by the zones and drops sigmas of another length, so a different count here would have
    // to change in the runs too.
    MakeEqualAreaZones(m.Zones, 7, 300, 15);
    for (int j = 0; j < 3; ++j)
    {
        TReadingRun run = NewReadingRun("run " + std::to_string(j + 1), 7);
        // Only 0 and 90 survive a load: the hand-written case with Axis=45 comes back as 0.
        // Another angle here would break the round trip.
        run.Axis = j == 1 ? 90 : 0;
        // The 1/3 has no finite decimal form, so each reading is rounded when it is written. The
        // NaN in the first run's fourth zone stands for a reading not taken and has to survive as
        // an empty list entry.
        for (int z = 0; z < 7; ++z)
            run.Values[size_t(z)] = z == 3 && j == 0 ? NAN : 0.1 * z + 0.001 * j + 1.0 / 3;
        if (j == 2)
        {
            run.FromImages = true;
            run.Sigmas.assign(7, 0.004);
            // A gap between numbers, so the sigma list too must keep its positions: if the empty
            // entry were skipped, the list would have six entries for seven zones.
            run.Sigmas[2] = NAN;
        }
        m.Runs.push_back(run);
    }
    m.Runs[1].Enabled = false;
    for (int i = 0; i < 3; ++i)
    {
        TFoucaultImageItem item;
        item.FileName = dir / ("img" + std::to_string(i) + ".fits");
        // Gives -0.1, 0.15 and 0.4: a negative position is included, and all three are short
        // decimals that come back exactly, which lets ExpectSame compare them without a tolerance.
        item.KnifeMm = 0.25 * i - 0.1;
        item.Enabled = i != 1;
        m.Images.push_back(std::move(item));
    }
    m.ImageOptions.AxisDeg = 30;
    m.ImageOptions.BandRel = 0.05;
    m.ImageOptions.Channel = TOrvoChannel::ocGreen;
    m.ImageOptions.SingleImage = 2;
    m.ImageOptions.SingleCalib = TSingleCalibration::scManual;
    m.ImageOptions.SingleWidthUm = 42.5;
    // The radius has to be above zero for the last member to come back true; a manual pupil with
    // PupilR=0 is loaded as not valid.
    m.ImageOptions.Pupil = {810.5, 602.25, 400, true};
    // Stays on after a load only because files are named as well. A set with Enabled=1 and no
    // files is read as switched off.
    m.DarkFrame.Enabled = true;
    m.DarkFrame.LegacyFile = dir / "dark1.fits";
    m.DarkFrame.Files[framework::TOrvoCalibKind::ockFlat] = {dir / "flat1.fits", dir / "flat2.fits"};
    return m;
}

// Compares field by field, with exact equality where the written text gives the same double back
// and a tolerance where 12 digits round the number. The ASSERT on each list size guards the
// indexing after it. It leaves only this helper, so the calling test goes on after such a failure.
void ExpectSame(const TFoucaultMeasurement& a, const TFoucaultMeasurement& b)
{
    // NaN is unequal to itself, so a plain comparison would fail on every missing reading that was
    // kept correctly.
    auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    EXPECT_EQ(a.Title, b.Title);
    EXPECT_EQ(a.Mirror.DiameterMm, b.Mirror.DiameterMm);
    EXPECT_EQ(a.Mirror.RocMm, b.Mirror.RocMm);
    EXPECT_EQ(a.Mirror.Source, b.Mirror.Source);
    EXPECT_EQ(a.Mirror.ZoneCenter, b.Mirror.ZoneCenter);
    EXPECT_EQ(a.Mirror.ReadingsIncreaseAway, b.Mirror.ReadingsIncreaseAway);
    EXPECT_EQ(a.Mirror.Reference, b.Mirror.Reference);
    EXPECT_EQ(a.Mirror.ReadingErrorMm, b.Mirror.ReadingErrorMm);
    ASSERT_EQ(a.Zones.size(), b.Zones.size());
    for (size_t z = 0; z < a.Zones.size(); ++z)
    {
        // Equal-area radii are square roots and lose digits in the file. The tolerance scales with
        // the zone's outer radius: at 150 mm it is 1.5e-7 mm, far above the rounding at the 12th
        // digit.
        EXPECT_NEAR(a.Zones[z].InnerMm, b.Zones[z].InnerMm, 1e-9 * b.Zones[z].OuterMm);
        EXPECT_NEAR(a.Zones[z].OuterMm, b.Zones[z].OuterMm, 1e-9 * b.Zones[z].OuterMm);
    }
    ASSERT_EQ(a.Runs.size(), b.Runs.size());
    for (size_t j = 0; j < a.Runs.size(); ++j)
    {
        EXPECT_EQ(a.Runs[j].Name, b.Runs[j].Name);
        EXPECT_EQ(a.Runs[j].Enabled, b.Runs[j].Enabled);
        EXPECT_EQ(a.Runs[j].FromImages, b.Runs[j].FromImages);
        EXPECT_EQ(a.Runs[j].Axis, b.Runs[j].Axis);
        ASSERT_EQ(a.Runs[j].Values.size(), b.Runs[j].Values.size());
        // Exact or both NaN passes first; otherwise the rounding to 12 digits is allowed for. 1/3
        // is stored as 0.333333333333, which is off by about 3e-13 and well inside 1e-11. A NaN
        // against a number fails both parts.
        for (size_t z = 0; z < a.Runs[j].Values.size(); ++z)
            EXPECT_TRUE(same(a.Runs[j].Values[z], b.Runs[j].Values[z]) ||
                        std::abs(a.Runs[j].Values[z] - b.Runs[j].Values[z]) < 1e-11)
                << j << " " << z;
        ASSERT_EQ(a.Runs[j].Sigmas.size(), b.Runs[j].Sigmas.size());
        // No tolerance here, since the sigmas in use, such as 0.004, are short decimals that the
        // file holds in full.
        for (size_t z = 0; z < a.Runs[j].Sigmas.size(); ++z)
            EXPECT_TRUE(same(a.Runs[j].Sigmas[z], b.Runs[j].Sigmas[z]));
    }
    ASSERT_EQ(a.Images.size(), b.Images.size());
    for (size_t i = 0; i < a.Images.size(); ++i)
    {
        EXPECT_EQ(a.Images[i].FileName, b.Images[i].FileName);
        EXPECT_EQ(a.Images[i].KnifeMm, b.Images[i].KnifeMm);
        EXPECT_EQ(a.Images[i].Enabled, b.Images[i].Enabled);
    }
    EXPECT_EQ(a.ImageOptions.AxisDeg, b.ImageOptions.AxisDeg);
    EXPECT_EQ(a.ImageOptions.Channel, b.ImageOptions.Channel);
    EXPECT_EQ(a.ImageOptions.SingleImage, b.ImageOptions.SingleImage);
    EXPECT_EQ(a.ImageOptions.SingleCalib, b.ImageOptions.SingleCalib);
    EXPECT_EQ(a.ImageOptions.SingleWidthUm, b.ImageOptions.SingleWidthUm);
    EXPECT_EQ(a.ImageOptions.Pupil.Valid, b.ImageOptions.Pupil.Valid);
    EXPECT_EQ(a.ImageOptions.Pupil.X, b.ImageOptions.Pupil.X);
    EXPECT_EQ(a.DarkFrame.Enabled, b.DarkFrame.Enabled);
    EXPECT_EQ(a.DarkFrame.LegacyFile, b.DarkFrame.LegacyFile);
    EXPECT_TRUE(framework::SameCalibFiles(a.DarkFrame.Files, b.DarkFrame.Files));
}

} // namespace

TEST(FoucaultSet, FullMeasurementRoundTripAndStableBytes)
{
    TTempDir dir;
    const TFoucaultMeasurement m = Full(dir);
    const std::string file = dir / "mirror.foucaultset";
    SaveFoucaultSet(m, file);
    TFoucaultMeasurement back;
    std::string error;
    ASSERT_TRUE(LoadFoucaultSet(file, back, error)) << error;
    ExpectSame(back, m);
    // Has to be read before the second save, which overwrites the same file. The first save rounds
    // the numbers, so the reloaded set already holds rounded values; writing those must give the
    // same text, or a set would drift with every load and save.
    const std::string first = ReadTextFile(file);
    SaveFoucaultSet(back, file);
    EXPECT_EQ(ReadTextFile(file), first);
    // Names are relative to the set, NaN readings are empty list entries, 12 digits.
    EXPECT_NE(first.find("File=img0.fits"), std::string::npos) << first;
    // The readings of the first run: 1/3 plus 0.1 per zone, then the NaN of the fourth zone as
    // nothing between two semicolons.
    EXPECT_NE(first.find("Values=0.333333333333;0.433333333333;0.533333333333;;"), std::string::npos) << first;
    EXPECT_NE(first.find("Sigmas=0.004;0.004;;0.004"), std::string::npos) << first;
    EXPECT_NE(first.find("[FoucaultSet]"), std::string::npos);
    EXPECT_LT(first.find("[Mirror]"), first.find("[Zones]"));
    EXPECT_LT(first.find("[Dark]"), first.find("[Image1]"));
    // Python's configparser reads the file.
    WriteTextFile(dir / "read.py", "import configparser, sys\n"
                                   "c = configparser.ConfigParser(interpolation=None)\n"
                                   "c.optionxform = str\n"
                                   "c.read(sys.argv[1])\n"
                                   "print(c['Mirror']['RocMm'], c['Images']['Count'], c['Run3']['FromImages'])\n");
    // By default configparser raises an error on a repeated section or key, so exit code 0 also
    // shows that the file has none. Setting optionxform to str keeps the case of the keys, and
    // without interpolation a percent sign in a value is plain text.
    const auto run = orvo::testing::RunTool({orvo::testing::Python(), dir / "read.py", file});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    // The radius as text, the three images, and the flag of the third run, the one that Full marks
    // as taken from images.
    EXPECT_EQ(run.Output, "2400.125 3 1\n");
}

TEST(FoucaultSet, HandWrittenSetsDefaultsClampsAndErrors)
{
    TTempDir dir;
    // One set file as text and what loading it must give. An empty error means that the load has
    // to succeed; check may be null, and then only the result and the message are compared.
    struct Case
    {
        const char* what;
        std::string text;
        std::string error;
        std::function<void(const TFoucaultMeasurement&)> check;
    };
    // The error cases for counts sit just past a limit (21 zones, 41 images) or at the extremes
    // (-1 and 2147483647 runs). The message has to name the count as it stood in the file, so the
    // check must come before any list is sized by it.
    const Case cases[] = {
        {"defaults", "[Mirror]\r\n", "",
         [](const TFoucaultMeasurement& m)
         {
             // An empty [Mirror] section is enough for a valid set. Zones stay empty here, unlike
             // in DefaultFoucaultMeasurement, which brings six.
             EXPECT_EQ(m.Mirror.DiameterMm, 200);
             EXPECT_EQ(m.Mirror.RocMm, 2000);
             EXPECT_TRUE(m.Zones.empty());
             EXPECT_TRUE(m.Runs.empty());
             EXPECT_EQ(m.ImageOptions.HalfAngleDeg, 25);
             EXPECT_EQ(m.ImageOptions.SingleImage, -1);
         }},
        {"clamps",
         "[Mirror]\r\nSource=5\r\nZoneCenter=-3\r\nReference=9\r\nDiameterMm=1,5e2\r\n[Images]\r\nBandRel=0.9\r\n"
         "SingleWidthUm=0\r\nChannel=7\r\nPupilManual=1\r\nPupilR=0\r\n",
         "",
         [](const TFoucaultMeasurement& m)
         {
             // Enum numbers out of range go to the nearest end: 5 and 9 to the last value, -3 to
             // the first.
             EXPECT_EQ(m.Mirror.Source, TFoucaultSource::fsFixed);
             EXPECT_EQ(m.Mirror.ZoneCenter, TZoneCenterMode::zcMean);
             EXPECT_EQ(m.Mirror.Reference, TReferenceMode::rmMinPV);
             // The text is 1,5e2: a decimal comma is accepted together with an exponent, giving
             // 1.5 * 100 = 150.
             EXPECT_EQ(m.Mirror.DiameterMm, 150);
             // Numbers are pulled to the limit rather than replaced by the default: 0.9 becomes
             // 0.5, and the width of 0 becomes 0.1.
             EXPECT_EQ(m.ImageOptions.BandRel, 0.5);
             EXPECT_EQ(m.ImageOptions.SingleWidthUm, 0.1);
             EXPECT_EQ(m.ImageOptions.Channel, TOrvoChannel::ocBlue);
             EXPECT_FALSE(m.ImageOptions.Pupil.Valid);
         }},
        {"runs",
         "[Mirror]\r\n[Zones]\r\nCount=2\r\nZone1=0;50\r\nZone2=50;x\r\n[Runs]\r\nCount=2\r\n[Run1]\r\nAxis=45\r\n"
         "Values=1;;2;7\r\nSigmas=0.1;0.2;0.3\r\nFromImages=1\r\nFromSingle=1\r\n[Run2]\r\nName=B\r\nAxis=90\r\n"
         "Values=nan;1e999\r\nSigmas=0.1;0.2\r\nEnabled=0\r\n",
         "",
         [](const TFoucaultMeasurement& m)
         {
             ASSERT_EQ(m.Zones.size(), 2u);
             EXPECT_EQ(m.Zones[1].OuterMm, 0); // unreadable: 0
             ASSERT_EQ(m.Runs.size(), 2u);
             // The section has no Name key, so the name is made from the run's number, counted
             // from 1.
             EXPECT_EQ(m.Runs[0].Name, "Run 1");
             EXPECT_EQ(m.Runs[0].Axis, 0);
             EXPECT_EQ(m.Runs[0].Values[0], 1);
             EXPECT_TRUE(std::isnan(m.Runs[0].Values[1]));
             // The file lists four values for two zones; the surplus 2 and 7 are cut off. Surplus
             // sigmas are treated differently: the whole list is dropped.
             EXPECT_EQ(m.Runs[0].Values.size(), 2u);
             EXPECT_TRUE(m.Runs[0].Sigmas.empty()); // three sigmas for two zones
             EXPECT_FALSE(m.Runs[0].FromSingle);    // ignored with FromImages
             EXPECT_EQ(m.Runs[1].Axis, 90);
             EXPECT_FALSE(m.Runs[1].Enabled);
             // Both the word nan and the overflowing 1e999 count as no reading, so no infinity
             // gets into the values.
             EXPECT_TRUE(std::isnan(m.Runs[1].Values[0]) && std::isnan(m.Runs[1].Values[1]));
             EXPECT_EQ(m.Runs[1].Sigmas.size(), 2u);
         }},
        {"dark without files", "[Mirror]\r\n[Dark]\r\nEnabled=1\r\n", "",
         [](const TFoucaultMeasurement& m) { EXPECT_FALSE(m.DarkFrame.Enabled); }},
        {"no mirror", "[FoucaultSet]\r\nTitle=x\r\n", "Not a Foucault set file: case.foucaultset", nullptr},
        {"21 zones", "[Mirror]\r\n[Zones]\r\nCount=21\r\n", "The set has 21 zones - at most 20 are supported.",
         nullptr},
        {"zone missing", "[Mirror]\r\n[Zones]\r\nCount=3\r\nZone1=0;10\r\nZone2=10;20\r\n",
         "Zone 3 is missing in the set file.", nullptr},
        {"zone of one part", "[Mirror]\r\n[Zones]\r\nCount=1\r\nZone1=5\r\n", "Zone 1 is missing in the set file.",
         nullptr},
        {"negative runs", "[Mirror]\r\n[Runs]\r\nCount=-1\r\n", "The set has -1 runs - at most 20 are supported.",
         nullptr},
        {"huge runs", "[Mirror]\r\n[Runs]\r\nCount=2147483647\r\n",
         "The set has 2147483647 runs - at most 20 are supported.", nullptr},
        {"41 images", "[Mirror]\r\n[Images]\r\nCount=41\r\n", "The set has 41 images - at most 40 are supported.",
         nullptr},
        {"binary junk", std::string("[Mirror]\r\n\x01\x02\xff=\x00zz\r\n[Zones]\r\nCount=abc\r\n", 32), "", nullptr},
    };
    for (const Case& c : cases)
    {
        // The name is the same for every case because the message for a set without a mirror
        // quotes it, without the folder.
        const std::string file = dir / "case.foucaultset";
        WriteTextFile(file, c.text);
        TFoucaultMeasurement m;
        std::string error;
        const bool ok = LoadFoucaultSet(file, m, error);
        EXPECT_EQ(ok, c.error.empty()) << c.what << ": " << error;
        EXPECT_EQ(error, c.error) << c.what;
        // The check looks at loaded values, which mean something only after a successful load.
        if (ok && c.check)
            c.check(m);
    }
    TFoucaultMeasurement m;
    std::string error;
    EXPECT_FALSE(LoadFoucaultSet(dir / "none.foucaultset", m, error));
    EXPECT_EQ(error, "File not found: " + (dir / "none.foucaultset"));
    // A folder is named as one, as the image loader does.
    std::filesystem::create_directory(dir / "folder.foucaultset");
    EXPECT_FALSE(LoadFoucaultSet(dir / "folder.foucaultset", m, error));
    EXPECT_EQ(error, (dir / "folder.foucaultset") + " is a folder, not a set file");
}

TEST(FoucaultSet, WindowsSetsOtherProgramsSectionsAndFailedSaves)
{
    TTempDir dir;
    // Written on Windows: CR LF, "\" in relative names, a comma, a drive letter.
    const std::string windows = "[FoucaultSet]\r\nVersion=1\r\nTitle=win\r\n[Mirror]\r\nRocMm=1800,5\r\n"
                                "[Images]\r\nCount=2\r\n[Image1]\r\nFile=sub\\fg1.fits\r\nKnifeMm=0,25\r\n"
                                "[Image2]\r\nFile=D:\\frames\\fg2.fits\r\n";
    const std::string file = dir / "win.foucaultset";
    WriteTextFile(file, windows);
    TFoucaultMeasurement m;
    std::string error;
    ASSERT_TRUE(LoadFoucaultSet(file, m, error)) << error;
    EXPECT_EQ(m.Mirror.RocMm, 1800.5);
    ASSERT_EQ(m.Images.size(), 2u);
    // The backslash becomes a slash and the name is taken relative to the folder of the set.
    EXPECT_EQ(m.Images[0].FileName, dir / "sub/fg1.fits");
    EXPECT_EQ(m.Images[0].KnifeMm, 0.25);
    // Compared with what ResolveSetPath returns instead of a fixed text, so the test holds the
    // loader to that function's rule for names with a drive letter.
    EXPECT_EQ(m.Images[1].FileName, interferogram::ResolveSetPath(dir.Path(), "D:\\frames\\fg2.fits"));

    // Saving over a set of another program keeps its sections and its keys in the image sections;
    // a stale run section is not carried over.
    const std::string shared = dir / "shared.foucaultset";
    TFoucaultMeasurement three = Full(dir);
    three.Runs.resize(3);
    SaveFoucaultSet(three, shared);
    std::string text = ReadTextFile(shared);
    text += "[Run5]\r\nName=stale\r\n[Controller]\r\nJob=42\r\n";
    // The 14 characters are the length of "File=img2.fits". The extra key lands right after it,
    // inside [Image3], since the images are numbered from 0 in the names and from 1 in the
    // sections.
    text = text.replace(text.find("File=img2.fits"), 14, "File=img2.fits\r\nStackFrames=12");
    WriteTextFile(shared, text);
    // The second save finds the edited file in place and has to merge with it; the first one had
    // nothing to keep.
    SaveFoucaultSet(three, shared);
    platform::TMemIniFile after(shared);
    EXPECT_EQ(after.ReadString("Controller", "Job", ""), "42");
    // Run sections belong to the set itself. The measurement has three runs, so a leftover [Run5]
    // must go, while [Controller] stays.
    EXPECT_FALSE(after.SectionExists("Run5"));
    EXPECT_EQ(after.ReadString("Image3", "StackFrames", ""), "12");

    // A save into a folder that does not exist raises and leaves nothing behind; over an existing
    // set that cannot be replaced (a folder of that name), the old content stays.
    EXPECT_THROW(SaveFoucaultSet(three, dir / "no/such/folder/x.foucaultset"), platform::EInOutError);
    const std::string before = ReadTextFile(shared);
    platform::ForceDirectories(dir / "blocked.foucaultset");
    // Written out instead of EXPECT_THROW because the message is checked too: it must not be
    // empty.
    try
    {
        SaveFoucaultSet(three, dir / "blocked.foucaultset");
        FAIL() << "no error";
    }
    catch (const platform::EInOutError& e)
    {
        EXPECT_NE(std::string(e.what()), "");
    }
    EXPECT_EQ(ReadTextFile(shared), before);
}

// Covers the helpers that look up runs by their origin and the one that fits runs to a changed
// zone list. FitRunsToZones has to be called after the zones have been resized, as it takes the
// new length from them.
TEST(FoucaultSet, RunHelpers)
{
    TFoucaultMeasurement m = DefaultFoucaultMeasurement();
    EXPECT_EQ(m.Zones.size(), 6u);
    EXPECT_NEAR(m.Zones.front().InnerMm, 10, 1e-12);
    EXPECT_EQ(FirstSeriesRun(m), -1);
    m.Runs.push_back(NewReadingRun("a", 6));
    m.Runs.push_back(NewReadingRun("b", 6));
    m.Runs[1].FromSingle = true;
    m.Runs[1].Sigmas.assign(6, 0.01);
    EXPECT_EQ(FirstSingleRun(m), 1);
    // The run marked FromSingle is not taken for a series run, and neither is the plain run before
    // it, so there is still none.
    EXPECT_EQ(FirstSeriesRun(m), -1);
    m.Zones.resize(4);
    FitRunsToZones(m);
    EXPECT_EQ(m.Runs[0].Values.size(), 4u);
    // Sigmas that no longer match the zones are dropped as a whole, while the values are cut from
    // six to four.
    EXPECT_TRUE(m.Runs[1].Sigmas.empty());
    m.Zones.resize(8);
    FitRunsToZones(m);
    // Growing from four zones to eight fills the new places with NaN, so an added zone reads as
    // not measured rather than as 0.
    EXPECT_TRUE(std::isnan(m.Runs[0].Values[7]));
}
TEST(FoucaultSet, DefaultMeasurementGolden)
{
    TTempDir dir;
    SaveFoucaultSet(DefaultFoucaultMeasurement(), dir / "default.foucaultset");
    const std::string golden = orvo::testing::SourcePath("foucault/engine/tests/golden/default.foucaultset");
    // With the variable set, to whatever value, the golden file is rewritten first and the
    // comparison below passes by itself. The list of independent lines then remains as the real
    // check on the new content.
    if (std::getenv("ORVO_WRITE_GOLDEN"))
        WriteTextFile(golden, ReadTextFile(dir / "default.foucaultset"));
    EXPECT_EQ(ReadTextFile(dir / "default.foucaultset"), ReadTextFile(golden));
    // The lines with a reason of their own: the file format's read defaults, and the six zones of
    // equal area from 10 mm to D/2 = 100 mm, by hand r_k = sqrt(10^2 + k (100^2 - 10^2) / 6):
    // sqrt(1750) = 41.8330013267, sqrt(3400) = 58.3095189485, sqrt(8350) = 91.3783344125.
    const std::vector<std::string> independent = {"DiameterMm=200",
                                                  "RocMm=2000",
                                                  "ConicTarget=-1",
                                                  "WavelengthNm=550",
                                                  "ReadingErrorMm=0.02",
                                                  "HalfAngleDeg=25",
                                                  "BandRel=0.03",
                                                  "SingleWidthUm=30",
                                                  "Count=6",
                                                  "Zone1=10;41.8330013267",
                                                  "Zone2=41.8330013267;58.3095189485",
                                                  "Zone6=91.3783344125;100"};
    // Comparing with an empty list, rather than testing a flag, lets a failure print the lines
    // that are missing.
    EXPECT_EQ(orvo::testing::MissingLines(ReadTextFile(dir / "default.foucaultset"), independent),
              std::vector<std::string>{});
}
