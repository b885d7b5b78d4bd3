// The set file: loading every clamp, default and message from hand-written sets (CR LF and LF),
// the writer's layout against a golden file, round trips, paths and failed saves.

#include "interferogram/model/IFSet.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "testing/OrvoTesting.h"

#include <bit>
#include <cmath>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace interferogram
{
namespace
{

using orvo::testing::TTempDir;

// Test data is found through the ORVO_SOURCE_DIR environment variable. When it is not set, the
// path starts at ".", so the tests then have to be started from the top of the source tree. The
// null check matters because a std::string must not be built from a null pointer.
std::string SourceFile(const std::string& name)
{
    const char* src = std::getenv("ORVO_SOURCE_DIR");
    return std::string(src ? src : ".") + "/interferogram/model/tests/" + name;
}

// A failed read is recorded with the file's name but does not stop the test. The caller goes on
// with whatever text holds, so a comparison that follows may add a second failure.
std::string ReadText(const std::string& name)
{
    std::string text;
    EXPECT_TRUE(platform::ReadWholeFile(name, text)) << name;
    return text;
}

// Writes a set from lines, with the given line end.
std::string WriteSet(const TTempDir& dir, const std::vector<std::string>& lines, const std::string& lineEnd,
                     const std::string& name = "t.ifset")
{
    // The default name is the same for each call, so a later set in the same folder replaces the
    // earlier one. A name with a subfolder, such as "sets/t.ifset", needs that folder to be
    // created first.
    const std::string file = dir / name;
    EXPECT_TRUE(platform::WriteWholeFile(file, platform::JoinLines(lines, lineEnd)));
    return file;
}

// One row of the load table. A row has either a Check or an Error: rows that expect a failure pass
// nullptr as Check, so Error has to be tested before Check is called, as calling an empty
// std::function throws.
struct TLoadCase
{
    const char* Name;
    // The test puts "[IFSet]" and "Version=7" in front of these lines, so a row normally starts
    // with a section header of its own; a key before one would fall into [IFSet].
    std::vector<std::string> Lines; // after "[IFSet]"
    // Returns void because the ASSERT macros used in some checks need a function without a result.
    std::function<void(const TIFMeasurement&)> Check;
    const char* Error = nullptr; // the expected failure, or none
};

std::vector<TLoadCase> LoadCases()
{
    const double nan = std::nan("");
    (void)nan;
    // Rows that leave out the last value get Error = nullptr from the member's initializer and
    // count as loads that must succeed. Out-of-range lengths, wavelengths and conics are refused
    // with a message, while the options and the beam geometry are pulled to the nearest limit.
    return {
        {"only the set section",
         {},
         [](const TIFMeasurement& m)
         {
             TIFMeasurement d;
             InitIFMeasurement(d);
             // These are the values a set gets when it names no key. Later rows rely on them:
             // 632.8, 8 and 800 come back wherever a text cannot be read as a number.
             EXPECT_EQ(m.Optics.WavelengthNm, 632.8);
             EXPECT_EQ(m.Options.ZernikeOrder, 8);
             EXPECT_EQ(m.Options.MaxPupilPx, 800);
             EXPECT_TRUE(m.Optics.ArtificialNull);
             EXPECT_TRUE(m.Options.AdaptiveFilter);
             EXPECT_FALSE(m.Dark.Enabled);
             EXPECT_TRUE(m.Items.empty());
         }},
        {"odd order raised",
         {"[Options]", "ZernikeOrder=5"},
         [](const TIFMeasurement& m) { EXPECT_EQ(m.Options.ZernikeOrder, 6); }},
        {"order above 14",
         {"[Options]", "ZernikeOrder=15"},
         [](const TIFMeasurement& m) { EXPECT_EQ(m.Options.ZernikeOrder, 14); }},
        {"order below 4",
         {"[Options]", "ZernikeOrder=3"},
         [](const TIFMeasurement& m) { EXPECT_EQ(m.Options.ZernikeOrder, 4); }},
        {"wavelength 0 is the default",
         {"[Optics]", "WavelengthNm=0"},
         [](const TIFMeasurement& m) { EXPECT_EQ(m.Optics.WavelengthNm, 632.8); }},
        {"wavelength 100",
         {"[Optics]", "WavelengthNm=100"},
         nullptr,
         "Optics: wavelength 100 nm out of range 200 - 2000 nm"},
        {"negative diameter", {"[Optics]", "DiameterMm=-5"}, nullptr, "Optics: diameter -5 mm out of range"},
        {"focal length", {"[Optics]", "FocalMm=20000000"}, nullptr, "Optics: focal length 20000000 mm out of range"},
        {"radius of curvature",
         {"[Optics]", "RocMm=-0.5"},
         nullptr,
         "Optics: radius of curvature -0.5 mm out of range"},
        {"conic", {"[Optics]", "ConicTarget=101"}, nullptr, "Optics: conic 101 out of range"},
        {"diameter checked before wavelength",
         {"[Optics]", "WavelengthNm=100", "DiameterMm=-5"},
         nullptr,
         "Optics: diameter -5 mm out of range"},
        {"decimal comma",
         {"[Optics]", "DiameterMm=200,5"},
         [](const TIFMeasurement& m) { EXPECT_EQ(m.Optics.DiameterMm, 200.5); }},
        {"obstruction clamped",
         {"[Optics]", "ObstructionRatio=2"},
         [](const TIFMeasurement& m) { EXPECT_EQ(m.Optics.ObstructionRatio, 0.9); }},
        {"test type in capitals",
         {"[Optics]", "TestType=COC"},
         [](const TIFMeasurement& m) { EXPECT_EQ(m.Optics.TestType, TIFTestType::ttCenterOfCurvature); }},
        {"unknown test type",
         {"[Optics]", "TestType=knife-edge"},
         [](const TIFMeasurement& m) { EXPECT_EQ(m.Optics.TestType, TIFTestType::ttAutocollimation); }},
        {"single pass",
         {"[Optics]", "TestType=SinglePass"},
         [](const TIFMeasurement& m) { EXPECT_EQ(m.Optics.TestType, TIFTestType::ttSinglePass); }},
        {"channel with a capital",
         {"[Options]", "Channel=Green"},
         [](const TIFMeasurement& m) { EXPECT_EQ(m.Options.Channel, framework::TOrvoChannel::ocGreen); }},
        {"unknown channel",
         {"[Options]", "Channel=infrared"},
         [](const TIFMeasurement& m) { EXPECT_EQ(m.Options.Channel, framework::TOrvoChannel::ocAuto); }},
        {"true reads as false",
         {"[Optics]", "ArtificialNull=true", "BathCorrection=true", "[Options]", "RemoveComa=1x"},
         [](const TIFMeasurement& m)
         {
             // ArtificialNull is true by default, so false here shows that the text "true" was
             // read and taken as false, not skipped in favour of the default. "1x" on the other
             // hand counts as true.
             EXPECT_FALSE(m.Optics.ArtificialNull);
             EXPECT_FALSE(m.Optics.BathCorrection);
             EXPECT_TRUE(m.Options.RemoveComa);
         }},
        {"maximum pupil below 128",
         {"[Options]", "MaxPupilPx=100"},
         [](const TIFMeasurement& m) { EXPECT_EQ(m.Options.MaxPupilPx, 128); }},
        {"option clamps",
         {"[Options]", "Method=PSI", "DCRadius=0.1", "FilterRel=1", "ExtrapolateIter=-3", "EdgeMaskPct=25",
          "SmoothPx=99", "MinContrastRel=0.95", "MaxPupilPx=9999", "[Optics]", "BeamSepMm=2000", "BeamAngleDeg=-400"},
         [](const TIFMeasurement& m)
         {
             // Each number in this row lies beyond one end of its range and must land on that
             // limit, for example DCRadius 0.1 on 0.5, FilterRel 1 on 0.95 and ExtrapolateIter -3
             // on 0. The lower limit of MaxPupilPx, 128, has its own row above.
             EXPECT_EQ(m.Options.Method, TIFMethod::imPSI);
             EXPECT_EQ(m.Options.DCRadius, 0.5);
             EXPECT_EQ(m.Options.FilterRel, 0.95);
             EXPECT_EQ(m.Options.ExtrapolateIter, 0);
             EXPECT_EQ(m.Options.EdgeMaskPct, 20);
             EXPECT_EQ(m.Options.SmoothPx, 50);
             EXPECT_EQ(m.Options.MinContrastRel, 0.9);
             EXPECT_EQ(m.Options.MaxPupilPx, 4096);
             EXPECT_EQ(m.Optics.BeamSepMm, 1000);
             EXPECT_EQ(m.Optics.BeamAngleDeg, -360);
         }},
        {"items and outlines",
         {"[Images]",      "Count=4",      "[Image1]",           "File=a.fits",    "PsiStepDeg=",
          "PupilValid=1",  "PupilR=4",     "PupilCX=10",         "[Image2]",       "File=b.fits",
          "PsiStepDeg=45", "Group=-2",     "Enabled=0",          "PupilValid=1",   "PupilR=6",
          "PupilCX=10",    "PupilCY=11",   "PupilObstruction=3", "PupilObsDX=0.8", "PupilObsDY=-0.7",
          "[Image3]",      "PupilValid=0", "PupilR=100",         "[Image4]",       "File=c.fits"},
         [](const TIFMeasurement& m)
         {
             // A fatal failure leaves only this lambda, which is enough to keep the indexing below
             // from running past the end of Items.
             ASSERT_EQ(m.Items.size(), 4u);
             // An empty "PsiStepDeg=" loads as NaN. NaN is not equal to itself, so the test has to
             // be isnan and not a comparison.
             EXPECT_TRUE(std::isnan(m.Items[0].PsiStepDeg));
             // The first outline says PupilValid=1 but has a radius of 4 and is dropped as a
             // whole: CX stays 0 although the set gives 10. The second, with radius 6, is kept.
             EXPECT_FALSE(m.Items[0].Pupil.Valid);
             EXPECT_EQ(m.Items[0].Pupil.CX, 0);
             EXPECT_TRUE(m.Items[0].Enabled);
             EXPECT_EQ(m.Items[0].Group, 1);
             const TIFImageItem& b = m.Items[1];
             EXPECT_EQ(b.PsiStepDeg, 45);
             // A group below 1 is raised to 1, which is also the group of an item without the key,
             // as in the first image.
             EXPECT_EQ(b.Group, 1);
             EXPECT_FALSE(b.Enabled);
             // An outline that comes from a set is marked as manual. This fits the writer, which
             // leaves out outlines that were merely detected.
             EXPECT_TRUE(b.Pupil.Valid && b.Pupil.Manual);
             EXPECT_EQ(b.Pupil.R, 6);
             EXPECT_EQ(b.Pupil.CY, 11);
             // The obstruction is limited to 0.9 and its offsets to 0.5 on either side of zero, so
             // 3, 0.8 and -0.7 become 0.9, 0.5 and -0.5.
             EXPECT_EQ(b.Pupil.Obstruction, 0.9);
             EXPECT_EQ(b.Pupil.ObsDX, 0.5);
             EXPECT_EQ(b.Pupil.ObsDY, -0.5);
             // PupilValid=0 decides, even with a usable radius of 100 next to it.
             EXPECT_FALSE(m.Items[2].Pupil.Valid);
             // The third section has no File key. The item still counts, and its empty name must
             // stay empty instead of being turned into the path of the set's folder.
             EXPECT_EQ(m.Items[2].File, "");
         }},
        // Bad input: merged sections, other case, blanks, quotes, garbage, NaN, overflow.
        {"odd texts",
         {"[optics]", "diametermm = 150 ", "FocalMm=\"1200\"", "RocMm=abc", "ConicTarget=NaN", "WavelengthNm=1e999",
          "Title=  \"quoted\" title", "[OPTIONS]", "zernikeorder=ten", "MaxPupilPx=12.5", "[Optics]",
          "ConicTarget=-1.5", "[Options]", "DCRadius=inf", "FilterRel=1e-999"},
         [](const TIFMeasurement& m)
         {
             // Section and key names match in any case, and blanks around the key and the value
             // are dropped.
             EXPECT_EQ(m.Optics.DiameterMm, 150);
             // Quotes are not removed, so "1200" with its quotes is no number and the default of
             // 1000 stays. The title below keeps its quotes for the same reason.
             EXPECT_EQ(m.Optics.FocalMm, 1000);
             EXPECT_EQ(m.Optics.RocMm, 2000);
             EXPECT_EQ(m.Optics.ConicTarget, -1); // the first value of a key in merged sections wins
             // 1e999 does not fit a double. It is handled like unreadable text and gives the
             // default, not the out-of-range error that a readable wavelength of 100 gets.
             EXPECT_EQ(m.Optics.WavelengthNm, 632.8);
             EXPECT_EQ(m.Optics.Title, "\"quoted\" title");
             EXPECT_EQ(m.Options.ZernikeOrder, 8);
             // 12.5 is refused as an integer instead of being cut to 12, which the lower limit
             // would have turned into 128.
             EXPECT_EQ(m.Options.MaxPupilPx, 800);
             // Infinity is treated as unreadable too, so it does not end up at an upper limit.
             EXPECT_EQ(m.Options.DCRadius, 3);
             EXPECT_EQ(m.Options.FilterRel, 0.1);
         }},
        {"count far beyond the sections",
         {"[Images]", "Count=2000000000", "[Image1]", "File=a.fits", "[Image3]", "File=c.fits", "[Image03]", "[Image0]",
          "[ImageX]"},
         [](const TIFMeasurement& m)
         {
             // Count is only a wish: the sections present bound it, so a huge number cannot create
             // two billion items. There is no [Image2], yet [Image3] still fills the third place,
             // because the place follows the number in the section's name and gaps are not closed.
             ASSERT_EQ(m.Items.size(), 3u);
             // Only the file name is compared, as the loader has put the temporary folder in front
             // and this check does not know that folder.
             EXPECT_EQ(platform::ExtractFileName(m.Items[2].File), "c.fits");
         }},
        {"count below the sections",
         {"[Images]", "Count=1", "[Image1]", "File=a.fits", "[Image2]", "File=b.fits"},
         [](const TIFMeasurement& m) { EXPECT_EQ(m.Items.size(), 1u); }},
        {"negative count",
         {"[Images]", "Count=-4", "[Image1]"},
         [](const TIFMeasurement& m) { EXPECT_TRUE(m.Items.empty()); }},
    };
}

TEST(IFSetLoad, TableOfHandWrittenSets)
{
    TTempDir dir;
    // Each row must give the same result or the same error text with both line ends.
    for (const char* lineEnd : {"\r\n", "\n"})
        for (const TLoadCase& c : LoadCases())
        {
            SCOPED_TRACE(std::string(c.Name) + (lineEnd[0] == '\r' ? " (CR LF)" : " (LF)"));
            std::vector<std::string> lines{"[IFSet]", "Version=7"};
            lines.insert(lines.end(), c.Lines.begin(), c.Lines.end());
            // A new measurement and error text for each row, so nothing left by an earlier load
            // can make a later row pass.
            TIFMeasurement m;
            std::string error;
            const bool ok = LoadIFSet(WriteSet(dir, lines, lineEnd), m, error);
            // Rows with an Error end here, since their Check is empty. The EXPECTs let the
            // remaining rows run even if this one fails.
            if (c.Error)
            {
                EXPECT_FALSE(ok);
                EXPECT_EQ(error, c.Error);
                continue;
            }
            // Unlike the EXPECTs above, this ends the whole test, because Check would make no
            // sense on a measurement that did not load.
            ASSERT_TRUE(ok) << error;
            EXPECT_EQ(error, "");
            c.Check(m);
        }
}

TEST(IFSetLoad, MissingFileAndMissingSection)
{
    TTempDir dir;
    TIFMeasurement m;
    std::string error;
    EXPECT_FALSE(LoadIFSet(dir / "none.ifset", m, error));
    EXPECT_EQ(error, "file not found: " + (dir / "none.ifset"));
    // The same error string is passed again and must hold only the new message afterwards. The
    // [Optics] section is valid in itself, but without [IFSet] the file is refused.
    EXPECT_FALSE(LoadIFSet(WriteSet(dir, {"[Optics]", "DiameterMm=100"}, "\r\n"), m, error));
    EXPECT_EQ(error, "not an OrvoIF set (section [IFSet] missing)");
}

TEST(IFSetLoad, PathsRelativeWindowsAndParent)
{
    TTempDir dir;
    // WriteSet below writes into this folder. The extra level also gives the ".." names a parent
    // that is still inside the temporary folder.
    std::filesystem::create_directories(dir / "sets");
    const std::string file = WriteSet(dir,
                                      {"[IFSet]", "[Dark]", "Enabled=1", "File=..\\darks\\d.fits", "Flat1=f.fits",
                                       "Flat3=x.fits", "[Images]", "Count=3", "[Image1]", "File=sub\\a.fits",
                                       "[Image2]", "File=/abs/b.fits", "[Image3]", "File=../up/c.fits"},
                                      "\r\n", "sets/t.ifset");
    TIFMeasurement m;
    std::string error;
    ASSERT_TRUE(LoadIFSet(file, m, error)) << error;
    // Relative names start from the folder of the set, not from the working directory. Backslashes
    // become slashes and ".." is folded away, so "..\darks\d.fits" in "sets" gives "darks/d.fits"
    // beside it; an absolute name stays as it is.
    EXPECT_EQ(m.Items[0].File, dir / "sets/sub/a.fits");
    EXPECT_EQ(m.Items[1].File, "/abs/b.fits");
    EXPECT_EQ(m.Items[2].File, dir / "up/c.fits");
    EXPECT_TRUE(m.Dark.Enabled);
    EXPECT_EQ(m.Dark.DarkFile, dir / "darks/d.fits");
    const auto& flats = m.Dark.CalibFiles[framework::TOrvoCalibKind::ockFlat];
    ASSERT_EQ(flats.size(), 1u); // the list ends at the first gap
    EXPECT_EQ(flats[0], dir / "sets/f.fits");
}

// A measurement whose fields all differ from the defaults, as the golden file holds it.
TIFMeasurement GoldenMeasurement(const std::string& folder)
{
    // The folder is joined to the names as plain text, so it has to end with a slash.
    TIFMeasurement m;
    InitIFMeasurement(m);
    TIFOptics& o = m.Optics;
    o.Title = "Mirror 200/1000 [test]";
    o.DiameterMm = 200.5;
    o.ObstructionRatio = 0.25;
    o.TestType = TIFTestType::ttCenterOfCurvature;
    o.ArtificialNull = false;
    o.BathCorrection = true;
    o.BeamSepMm = 12.5;
    o.BeamAngleDeg = -45;
    TIFOptions& p = m.Options;
    p.Method = TIFMethod::imPSI;
    p.ZernikeOrder = 10;
    p.MaxPupilPx = 1024;
    p.ExtrapolateIter = 20;
    p.Refine = false;
    p.EdgeMaskPct = 1.5;
    p.RemoveComa = p.RemoveSpherical = true;
    p.AutoInvert = false;
    // One third has no finite decimal form, so saving must round it to 12 significant digits. The
    // round trip checks exactly this value.
    p.SmoothPx = 1.0 / 3;
    p.Channel = framework::TOrvoChannel::ocGreen;
    p.ShowFringe = true;
    p.AnnularZernike = p.RejectOutliers = p.RemoveStripes = false;
    m.Dark.Enabled = true;
    m.Dark.DarkFile = folder + "dark/d1.fits";
    m.Dark.CalibFiles[framework::TOrvoCalibKind::ockDark] = {folder + "dark/d2.fits"};
    m.Dark.CalibFiles[framework::TOrvoCalibKind::ockFlat] = {folder + "flat/f1.fits"};
    // Lies above the set's folder, so its relative name has to climb with "..".
    m.Dark.CalibFiles[framework::TOrvoCalibKind::ockBias] = {folder + "../bias.fits"};

    TIFImageItem a = InitIFImageItem(folder + "a.fits");
    // The values are matched by position and the last one is the manual flag. A new field in the
    // middle of the outline type would shift them.
    a.Pupil = {true, 512.25, 498, 400, 0.3, 0, 0, true};
    TIFImageItem b = InitIFImageItem(folder + "sub/b.png");
    b.Enabled = false;
    b.RotationDeg = 90;
    b.Invert = true;
    b.PsiStepDeg = 90;
    b.Group = 2;
    b.Pupil = {true, 100, 101, 80, 0.2, 0.05, -0.1, true};
    TIFImageItem w = InitIFImageItem(folder + "w.wft");
    w.RotationDeg = 45;
    w.Pupil = {true, 1, 2, 300, 0, 0, 0, false}; // detected, not the user's: not stored
    m.Items.clear();
    // The loop goes over pointers because the elements of an initializer list are const and could
    // only be copied, not moved. The order a, b, w decides the image numbers in the golden file.
    for (TIFImageItem* item : {&a, &b, &w})
        m.Items.push_back(std::move(*item));
    return m;
}

TEST(IFSetSave, GoldenLayoutAndRoundTrip)
{
    TTempDir dir;
    std::filesystem::create_directories(dir / "set");
    const std::string folder = dir / "set/";
    const std::string file = folder + "golden.ifset";
    SaveIFSet(GoldenMeasurement(folder), file);
    const std::string first = ReadText(file);
    // The comparison is exact, so a change to key order, number format or line ends needs a new
    // golden file. It can match although the temporary folder differs from run to run, because the
    // names are stored relative to the set.
    EXPECT_EQ(first, ReadText(SourceFile("data/golden.ifset.txt")));

    TIFMeasurement loaded;
    std::string error;
    ASSERT_TRUE(LoadIFSet(file, loaded, error)) << error;
    EXPECT_FALSE(loaded.Items[2].Pupil.Valid);
    EXPECT_TRUE(std::isnan(loaded.Items[0].PsiStepDeg));
    // The loaded number is the rounded text read back, not the 1.0 / 3 that was saved.
    EXPECT_EQ(loaded.Options.SmoothPx, std::stod("0.333333333333"));
    // Rounding happens only once: 0.333333333333 prints as the same digits again, so saving a
    // loaded set must not change the file.
    SaveIFSet(loaded, file);
    EXPECT_EQ(ReadText(file), first);

    // Moving the set with its images keeps every relative name working.
    std::filesystem::rename(dir / "set", dir / "moved");
    // Loads into the measurement that still holds the old paths. The items must be replaced and
    // not appended, or Items[1] would still point into "set".
    ASSERT_TRUE(LoadIFSet(dir / "moved/golden.ifset", loaded, error)) << error;
    EXPECT_EQ(loaded.Items[1].File, dir / "moved/sub/b.png");
    EXPECT_EQ(loaded.Dark.DarkFile, dir / "moved/dark/d1.fits");
    // The bias frame was not moved. "set" and "moved" have the same parent, so ".." leads to the
    // same file from both.
    EXPECT_EQ(loaded.Dark.CalibFiles[framework::TOrvoCalibKind::ockBias][0], dir / "bias.fits");
}

// Accepts both message openings, since a save can fail while writing or while replacing the
// target. Either way the message must name the file the caller asked for. Any other exception type
// passes through and fails the test.
void ExpectSaveFails(const std::string& file)
{
    TIFMeasurement m;
    InitIFMeasurement(m);
    try
    {
        SaveIFSet(m, file);
        ADD_FAILURE() << "no exception";
    }
    catch (const platform::EInOutError& e)
    {
        EXPECT_TRUE(e.Message().starts_with("cannot write ") || e.Message().starts_with("cannot replace "))
            << e.Message();
        EXPECT_NE(e.Message().find(file), std::string::npos) << e.Message();
    }
}

TEST(IFSetSave, FailedSaveKeepsTheOldFile)
{
    TTempDir dir;
    // A folder in the set's place cannot be replaced, even by root: what it holds stays.
    const std::string blocked = dir / "blocked.ifset";
    std::filesystem::create_directories(blocked);
    ASSERT_TRUE(platform::WriteWholeFile(blocked + "/inside", "kept"));
    ExpectSaveFails(blocked);
    EXPECT_EQ(ReadText(blocked + "/inside"), "kept");

    if (geteuid() == 0)
        return; // root writes into read-only folders
    const std::string file = dir / "old.ifset";
    ASSERT_TRUE(platform::WriteWholeFile(file, "old contents"));
    // Only the folder loses its write permission; old.ifset itself stays writable. A save that
    // overwrote the file in place would therefore succeed and fail this test, whereas one that
    // first needs a new file in the folder is stopped before the old contents are touched.
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    ExpectSaveFails(file);
    // The permission must come back before the temporary folder is cleaned up, as files in a
    // folder without write permission cannot be deleted.
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(ReadText(file), "old contents");
}

// Texts printed by Free Pascal 3.2.2 (FloatToStrF(v, ffGeneral, 12, 0)), values as bit patterns.
TEST(IFSetText, FloatToSetTextMatchesTheClassLibrary)
{
    // Bit patterns fix the exact double without relying on how decimal literals are converted.
    // Some entries sit just beside a round number: 0x3FEFFFFFFFFFEE68 is slightly below 1 and
    // rounds to "1" at 12 digits. Others mark the change to exponent form: 123456789012 is still
    // written out, while the 13-digit 1000000000000 becomes "1E12".
    const std::vector<std::pair<uint64_t, const char*>> table = {
        {0x0000000000000000, "0"},
        {0x4083C66666666666, "632.8"},
        {0x4069100000000000, "200.5"},
        {0xBFF0000000000000, "-1"},
        {0x3FD5555555555555, "0.333333333333"},
        {0x3FE5555555555555, "0.666666666667"},
        {0x3FB999999999999A, "0.1"},
        {0x3EE4F8B588E368F1, "0.00001"},
        {0x3E8421F5F40D8376, "1.5E-7"},
        {0x423CBE991A140000, "123456789012"},
        {0x4271F71FB04CB000, "1.23456789012E12"},
        {0x426D1A94A1FFF000, "1E12"},
        {0x3F202E85BE180B5B, "0.000123456789012"},
        {0xBFD6666666666666, "-0.35"},
        {0x400921FB54442D11, "3.14159265359"},
        {0x430C6BF526340000, "1E15"},
        {0x40C81CD6E63C53B2, "12345.6789012"},
        {0x3FEFFFFFFFFFEE68, "1"},
        {0x2B2BFF2EE48E0530, "1E-100"},
        {0xBDF12E0BE826D695, "-2.5E-10"},
        {0x4059000000000D78, "100"},
        {0x401D000000000000, "7.25"},
    };
    for (const auto& [bits, text] : table)
        EXPECT_EQ(FloatToSetText(std::bit_cast<double>(bits)), text) << text;
    // The counterpart of the empty "PsiStepDeg=" that loads as NaN.
    EXPECT_EQ(FloatToSetText(std::nan("")), "");
}

TEST(IFSetServices, UsedCountAndCalibration)
{
    TTempDir dir;
    TIFMeasurement m;
    InitIFMeasurement(m);
    m.Items.clear();
    // The names need no files behind them: the count of 2 is the three items less the one disabled
    // below.
    for (const char* name : {"a", "b", "c"})
        m.Items.push_back(InitIFImageItem(name));
    m.Items[1].Enabled = false;
    EXPECT_EQ(UsedItemCount(m), 2);

    // Off, or on without files: no masters, no message.
    m.Dark.DarkFile = dir / "missing.fits";
    // Calibration is still off, so the missing file must not be reported.
    EXPECT_EQ(PrepareCalibration(m), "");
    EXPECT_FALSE(m.Dark.Masters.Valid);
    m.Dark.DarkFile.clear();
    m.Dark.Enabled = true;
    EXPECT_EQ(PrepareCalibration(m), "");

    // An unreadable dark frame: the builder's text behind "dark frame: ", again on a second call.
    ASSERT_TRUE(platform::WriteWholeFile(dir / "bad.fits", "not a picture"));
    m.Dark.DarkFile = dir / "bad.fits";
    const std::string first = PrepareCalibration(m);
    ASSERT_TRUE(first.starts_with("dark frame: ")) << first;
    EXPECT_EQ(first, "dark frame: " + m.Dark.Masters.Message);
    // The equality above would also hold with an empty reason, so this makes sure some text
    // follows the prefix.
    EXPECT_GT(first.size(), std::string("dark frame: ").size());
    // A failed build must be reported again and not be passed over as already done.
    EXPECT_EQ(PrepareCalibration(m), first);
}

} // namespace
} // namespace interferogram
