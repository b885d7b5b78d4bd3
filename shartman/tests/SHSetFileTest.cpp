// The .shset set file: the golden layout, numbers against Free Pascal, the save through a
// temporary file, Python's configparser, and the reader's edge cases and bad files.

#include "interferogram/model/IFSet.h"
#include "platform/classlib/Exception.h"
#include "platform/os/tests/WriteFaults.h"
#include "shartman/engine/SHSet.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace
{

using namespace shartman;
namespace test = orvo::testing;

// Fills a measurement with values that mostly differ from the defaults, so that a dropped or
// swapped key shows in the stored text. The dir argument must end in a slash because names are
// appended to it directly. None of the named images has to exist: saving and loading a set work on
// the names alone. Diameter 200 and focal length 1600 in the golden text come from
// InitMeasurement, not from the title.
TSHMeasurement Sample(const std::string& dir)
{
    TSHMeasurement m;
    InitMeasurement(m);
    m.Title = "Newton 200/1600";
    // Positional: pitch, lenslet focal length, pixel size, wavelength. A reordered struct would
    // shift these silently, and the golden [Sensor] section would show it.
    m.Sensor = TSHSensor{148, 5.1, 4.8, 532};
    // Held in Options but stored under [Sensor], as the golden text shows.
    m.Options.FlipY = true;
    m.System.ObstructionPct = 22.5;
    m.System.TestMode = TSHTestMode::tmCenterOfCurvature;
    m.CalSource = TSHCalSource::csFile;
    m.RefImageFile = dir + "ref/flat.fits";
    // Beside the set's folder: stored with a ".." step (Linux has no drives that keep a name absolute).
    m.CalFile = std::filesystem::path(dir).parent_path().parent_path().string() + "/cal/sensor.json";
    m.Dark.Enabled = true;
    m.Dark.FileName = dir + "dark1.fits";
    // Files holds a list for each kind. The keys count from 1, so the first flat becomes Flat1.
    m.Dark.Files[framework::TOrvoCalibKind::ockFlat].push_back(dir + "flat1.fits");
    m.Options.Channel = framework::TOrvoChannel::ocGreen;
    m.Options.ZernikeOrder = 8;
    m.Options.Reconstruction = TSHReconstruction::rcZonal;
    m.Options.Pupil = {true, 640.25, 480.5, 300};
    for (const char* name : {"img/a.fits", "img/b.fits"})
    {
        TSHImageItem i;
        i.FileName = dir + name;
        m.Images.push_back(std::move(i));
    }
    // Index 1 here is section [Image2] in the file, which gets Enabled=0.
    m.Images[1].Enabled = false;
    return m;
}

TEST(SHSetFile, GoldenLayoutAndSavingTwice)
{
    test::TTempDir dir;
    const TSHMeasurement m = Sample(dir.Path());
    SaveSHSetFile(m, dir / "a.shset");
    const std::string text = test::ReadTextFile(dir / "a.shset");
    // The layout is fixed to the byte: CRLF line ends, a blank line between sections but none
    // after the last, booleans as 0 or 1, enums as their numbers (ocGreen is 3) and file names
    // relative to the set's folder with forward slashes. Renumbering an enum changes the meaning
    // of stored sets and fails here.
    EXPECT_EQ(text, "[SHSet]\r\nVersion=1\r\nTitle=Newton 200/1600\r\n\r\n"
                    "[Sensor]\r\nPitchUm=148\r\nLensletFocalMm=5.1\r\nPixelUm=4.8\r\nWavelengthNm=532\r\nFlipX=0\r\n"
                    "FlipY=1\r\nInvertSign=0\r\n\r\n"
                    "[System]\r\nDiameterMm=200\r\nFocalMm=1600\r\nObstructionPct=22.5\r\nConicTarget=-1\r\n"
                    "TestMode=2\r\n\r\n"
                    "[Calibration]\r\nSource=1\r\nImageFile=ref/flat.fits\r\nCalFile=../cal/sensor.json\r\n\r\n"
                    "[Dark]\r\nEnabled=1\r\nFile=dark1.fits\r\nForReference=0\r\nFlat1=flat1.fits\r\n\r\n"
                    "[Options]\r\nChannel=3\r\nZernikeOrder=8\r\nReconstruction=1\r\nRemoveDefocus=1\r\n"
                    "ThresholdPct=15\r\nMinFluxPct=50\r\nPupilManual=1\r\nPupilX=640.25\r\nPupilY=480.5\r\n"
                    "PupilR=300\r\n\r\n"
                    "[Images]\r\nCount=2\r\n\r\n"
                    "[Image1]\r\nFile=img/a.fits\r\nEnabled=1\r\n\r\n"
                    "[Image2]\r\nFile=img/b.fits\r\nEnabled=0\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.shset.tmp"));
    // The second save has to replace an existing file, and must give the same bytes.
    SaveSHSetFile(m, dir / "a.shset");
    EXPECT_EQ(test::ReadTextFile(dir / "a.shset"), text);

    // Read back: the same measurement.
    TSHMeasurement back;
    std::string error;
    ASSERT_TRUE(LoadSHSetFile(dir / "a.shset", back, error)) << error;
    // Comparing the texts covers every stored field without an equality operator on the
    // measurement. The path is passed because the names are made relative to it.
    EXPECT_EQ(SHSetFileText(back, dir / "a.shset"), text);
    // The text shows names in relative form, so their resolved form in memory is checked
    // separately.
    EXPECT_EQ(back.Images[0].FileName, dir / "img/a.fits");
    EXPECT_EQ(back.Dark.Files[framework::TOrvoCalibKind::ockFlat][0], dir / "flat1.fits");

    // Python's configparser reads it.
    const auto run = test::RunTool({test::Python(), "-c",
                                    "import configparser,sys; c=configparser.ConfigParser(interpolation=None); "
                                    "c.read(sys.argv[1]); print(c['Sensor']['pitchum'], c['Images']['count'], "
                                    "c['Image2']['file'])",
                                    dir / "a.shset"});
    // configparser lower-cases keys but not section names, hence 'pitchum' under 'Sensor'. With
    // interpolation off, a percent sign in a value is plain text.
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output, "148 2 img/b.fits\n");
}

// Printed by settext_oracle.pas (Free Pascal 3.2.2).
TEST(SHSetFile, FloatTextsAgainstFpc)
{
    // Twelve significant digits are kept: 0.1 + 0.2 is 0.30000000000000004 in binary and comes out
    // as 0.3. A number with more than twelve digits before the point takes the exponent form, as
    // 123456789012345 does, and so does 1e-7, while 1e-5 stays decimal.
    const std::pair<double, const char*> cases[] = {
        {150, "150"},
        {5.2, "5.2"},
        {632.8, "632.8"},
        {-1, "-1"},
        {1e-5, "0.00001"},
        {1e-7, "1E-7"},
        {0.1 + 0.2, "0.3"},
        {666666.666666666, "666666.666667"},
        {123456789012345.0, "1.23456789012E14"},
        {1e15, "1E15"},
        {-0.000123456789012345, "-0.000123456789012"},
    };
    for (const auto& [v, t] : cases)
        EXPECT_EQ(interferogram::FloatToSetText(v), t) << v;
    EXPECT_EQ(interferogram::FloatToSetText(std::nan("")), "");
}

TEST(SHSetFile, SaveFailuresLeaveTheOldFile)
{
    test::TTempDir dir;
    const TSHMeasurement m = Sample(dir.Path());
    SaveSHSetFile(m, dir / "a.shset");
    const std::string old = test::ReadTextFile(dir / "a.shset");
    TSHMeasurement changed = Sample(dir.Path());
    changed.Title = "changed";
    // A full disk, stood in for by a file-size limit: the save fails and the old set stays.
    EXPECT_EQ(platform::testing::RunWithFileSizeLimit(rlim_t(old.size() / 2),
                                                      [&]
                                                      {
                                                          SaveSHSetFile(changed, dir / "a.shset");
                                                          return true;
                                                      }),
              1);
    EXPECT_EQ(test::ReadTextFile(dir / "a.shset"), old);
    // The replacement fails: the target is a folder that is not empty.
    std::filesystem::create_directories(dir / "b.shset/x");
    // Written out instead of EXPECT_THROW because the message is checked too: it must name the set
    // file the user chose. ADD_FAILURE only records the failure and does not throw, so it cannot
    // land in the handler.
    try
    {
        SaveSHSetFile(changed, dir / "b.shset");
        ADD_FAILURE() << "no exception";
    }
    catch (const platform::EInOutError& e)
    {
        EXPECT_NE(std::string(e.what()).find("b.shset"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "b.shset"));
}

TEST(SHSetFile, ReaderEdgeCases)
{
    test::TTempDir dir;
    // One reader input with its expected outcome. The error is compared in full, and check stays
    // empty for refused files, whose measurement is not looked at.
    struct Case
    {
        const char* what;
        std::string text;
        bool ok;
        std::string error;
        std::function<void(const TSHMeasurement&)> check;
    };
    const std::string d = dir.Path();
    // The Terms cases give a number of terms instead of an order: order n has (n+1)(n+2)/2 terms,
    // so 15 = 5*6/2 gives order 4 and 66 = 11*12/2 gives order 10. Two terms, fewer than the 3 of
    // order 1, still give order 1.
    const Case cases[] = {
        {"only a Sensor section", "[Sensor]\r\n", true, "",
         [](const TSHMeasurement& m)
         {
             EXPECT_EQ(m.Sensor.PitchUm, 150);
             EXPECT_EQ(m.Options.ZernikeOrder, 6);
             EXPECT_TRUE(m.Images.empty());
             // Missing keys take their defaults without a warning; only values that cannot be read
             // are named.
             EXPECT_EQ(m.ValueWarning, "");
             EXPECT_TRUE(m.Options.RemoveDefocus);
         }},
        {"clamps",
         "[sensor]\nPITCHUM=1,5e2\n[System]\nTestMode=7\n[Options]\nchannel=-3\nZernikeOrder=12\n"
         "Reconstruction=5\nPupilManual=yes\nPupilR=0\n[Calibration]\nSource=9\n",
         true, "",
         [](const TSHMeasurement& m)
         {
             EXPECT_EQ(m.Sensor.PitchUm, 150);
             // Numbers outside an enum or range go to the nearer end and raise no error: TestMode
             // 7 becomes the mode stored as 2, channel -3 becomes automatic, and order 12 becomes
             // 10.
             EXPECT_EQ(m.System.TestMode, TSHTestMode::tmCenterOfCurvature);
             EXPECT_EQ(m.Options.Channel, framework::TOrvoChannel::ocAuto);
             EXPECT_EQ(m.Options.ZernikeOrder, 10);
             EXPECT_EQ(m.Options.Reconstruction, TSHReconstruction::rcZonal);
             EXPECT_FALSE(m.Options.Pupil.Valid);
             EXPECT_EQ(m.CalSource, TSHCalSource::csIdealGrid);
         }},
        {"floats",
         "[Sensor]\nPitchUm=abc\nPixelUm=NaN\nWavelengthNm=1e999\nLensletFocalMm=inf\n[System]\nFocalMm= 2,5 \n", true,
         "",
         [](const TSHMeasurement& m)
         {
             EXPECT_EQ(m.Sensor.PitchUm, 150);
             EXPECT_EQ(m.Sensor.PixelUm, 5);
             EXPECT_EQ(m.Sensor.WavelengthNm, 632.8);
             EXPECT_EQ(m.Sensor.LensletFocalMm, 5.2);
             EXPECT_EQ(m.System.FocalMm, 2.5);
             // The names follow the order in which the set is written, not that of this input,
             // where PixelUm precedes LensletFocalMm. An overflow such as 1e999 counts as not a
             // number; " 2,5 " is accepted as 2.5 and so is not listed.
             EXPECT_EQ(m.ValueWarning, "Set values that are not numbers were replaced by their defaults: "
                                       "Sensor/PitchUm, Sensor/LensletFocalMm, Sensor/PixelUm, Sensor/WavelengthNm.");
         }},
        {"Terms 15", "[Sensor]\n[Options]\nTerms=15\n", true, "",
         [](const TSHMeasurement& m) { EXPECT_EQ(m.Options.ZernikeOrder, 4); }},
        {"Terms 66", "[Sensor]\n[Options]\nTerms=66\n", true, "",
         [](const TSHMeasurement& m) { EXPECT_EQ(m.Options.ZernikeOrder, 10); }},
        {"Terms 2", "[Sensor]\n[Options]\nTerms=2\n", true, "",
         [](const TSHMeasurement& m) { EXPECT_EQ(m.Options.ZernikeOrder, 1); }},
        {"booleans and integers",
         "[Sensor]\nFlipX= on \nFlipY=2\nInvertSign=-1\n[Images]\nCount= 5\n[Image1]\n"
         "Enabled=TRUE\n[Image2]\nEnabled=false\n[Image3]\nEnabled=\n[Image4]\nEnabled=yes\n",
         true, "",
         [](const TSHMeasurement& m)
         {
             EXPECT_TRUE(m.Options.FlipX);
             // Not every nonzero number is true: 2 reads as false, while -1 reads as true.
             EXPECT_FALSE(m.Options.FlipY);
             EXPECT_TRUE(m.Options.InvertSign);
             // Count alone decides how many items there are. The assertion also protects the
             // indexing below.
             ASSERT_EQ(m.Images.size(), 5u);
             EXPECT_TRUE(m.Images[0].Enabled);
             EXPECT_FALSE(m.Images[1].Enabled);
             // An empty value leaves the image enabled.
             EXPECT_TRUE(m.Images[2].Enabled);
             EXPECT_TRUE(m.Images[3].Enabled);
             EXPECT_TRUE(m.Images[4].Enabled); // a missing section
             // An empty name stays empty and is not resolved to the set's folder.
             EXPECT_EQ(m.Images[4].FileName, "");
         }},
        {"counts the integer reading refuses", "[Sensor]\n[Images]\nCount=1e3\n[Options]\nZernikeOrder=$8\n", true, "",
         [](const TSHMeasurement& m)
         {
             // 1e3 is not taken as 1000, which would exceed the limit of 200 and refuse the set;
             // the list is just empty. $8 is read as 8, since the default order would be 6.
             EXPECT_TRUE(m.Images.empty());
             EXPECT_EQ(m.Options.ZernikeOrder, 8);
         }},
        {"count 2^40", "[Sensor]\n[Images]\nCount=1099511627776\n", true, "",
         [](const TSHMeasurement& m) { EXPECT_TRUE(m.Images.empty()); }},
        {"count 201", "[Sensor]\n[Images]\nCount=201\n", false, "The set has 201 images - at most 200 are supported.",
         nullptr},
        {"count -1", "[Sensor]\n[Images]\nCount=-1\n", false, "The set has -1 images - at most 200 are supported.",
         nullptr},
        {"sections twice, keys in other case",
         "[Sensor]\nPitchUm=140\n[Options]\nzernikeorder=3\n[SENSOR]\nPIXELUM=7\n", true, "",
         [](const TSHMeasurement& m)
         {
             // Repeated sections are merged: the second [SENSOR] adds the pixel size and leaves
             // the earlier pitch in place.
             EXPECT_EQ(m.Sensor.PitchUm, 140);
             EXPECT_EQ(m.Sensor.PixelUm, 7);
             EXPECT_EQ(m.Options.ZernikeOrder, 3);
         }},
        {"names",
         "[Sensor]\n[Calibration]\nImageFile=../up/ref.fits\nCalFile=/abs/cal.json\n[Images]\nCount=2\n"
         "[Image1]\nFile=img\\a.fits\n[Image2]\nFile=sub/../b.fits\n",
         true, "",
         [d](const TSHMeasurement& m)
         {
             // The folder name ends in a slash, so the first parent_path only strips that:
             // "/tmp/t/" gives "/tmp/t", and the second gives "/tmp".
             const std::string parent = std::filesystem::path(d).parent_path().parent_path().string() + "/";
             EXPECT_EQ(m.RefImageFile, parent + "up/ref.fits");
             EXPECT_EQ(m.CalFile, "/abs/cal.json");
             // A backslash in a stored name is read as a folder separator.
             EXPECT_EQ(m.Images[0].FileName, d + "img/a.fits");
             EXPECT_EQ(m.Images[1].FileName, d + "b.fits");
         }},
        {"no Sensor section", "[SHSet]\nVersion=1\n", false, "Not a Shack-Hartmann set file: t.shset", nullptr},
        {"binary", std::string("\0\x01[Sensor\xFF]\n=\n[", 14), false, "Not a Shack-Hartmann set file: t.shset",
         nullptr},
    };
    for (const Case& c : cases)
    {
        test::WriteTextFile(dir / "t.shset", c.text);
        TSHMeasurement m;
        // Starts with text so that a successful load is seen to clear it.
        std::string error = "stale";
        EXPECT_EQ(LoadSHSetFile(dir / "t.shset", m, error), c.ok) << c.what << ": " << error;
        EXPECT_EQ(error, c.error) << c.what;
        if (c.check)
            c.check(m);
    }
    TSHMeasurement m;
    std::string error;
    EXPECT_FALSE(LoadSHSetFile(dir / "none.shset", m, error));
    // The full path is given here, while a file with the wrong content is named without its
    // folder.
    EXPECT_EQ(error, "File not found: " + dir / "none.shset");
    // A folder is named as one, as the image loader does.
    std::filesystem::create_directory(dir / "folder.shset");
    EXPECT_FALSE(LoadSHSetFile(dir / "folder.shset", m, error));
    EXPECT_EQ(error, dir / "folder.shset" + " is a folder, not a set file");
}

} // namespace
