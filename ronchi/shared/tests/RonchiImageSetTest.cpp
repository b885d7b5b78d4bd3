// The image set's list, its .ronchiset file (read, write, merge, replace) and loading and
// analysing images from files.

#include "ronchi/shared/RonchiImageSet.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/Paths.h"
#include "platform/os/tests/WriteFaults.h"
#include "ronchi/tests/RonchiGenFixture.h"
#include "testing/OrvoTesting.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ronchi
{
namespace
{

using orvo::testing::ReadTextFile;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

// Both image sections are announced here, so each case below has to append [Image1] and [Image2]
// itself. Reference counts from 1 in the file while ReferenceIndex counts from 0.
const char* const kHeader = "[Set]\nVersion=1\nCount=2\nReference=2\n";

// Hand-written sets and what they read as.
struct TReadCase
{
    const char* Name;
    std::string Text;
    // Runs on the loaded set. The second argument is the folder of the set file with its trailing
    // slash, so expected paths are built by plain concatenation.
    std::function<void(const TRonchiImageSet&, const std::string& dir)> Check;
};

// Each case is written to the same file name and loaded into a new set. The checks cover the
// values that were given and the fallback for those that were missing or unusable.
TEST(RonchiImageSetFile, ReadsEveryValueForm)
{
    TTempDir dir;
    const std::string d = dir.Path();
    const std::vector<TReadCase> cases = {
        {"defaults", std::string(kHeader) + "[Image1]\n[Image2]\n",
         [](const TRonchiImageSet& s, const std::string&)
         {
             EXPECT_EQ(s.Count(), 2);
             // Reference=2 in the header becomes index 1.
             EXPECT_EQ(s.ReferenceIndex, 1);
             EXPECT_EQ(s.Settings.Optics.Aperture, 200);
             EXPECT_EQ(s.Settings.LinesPerMm, 10);
             EXPECT_TRUE(s.Settings.Validate);
             const TRonchiImageEntry& e = s.Images[0];
             EXPECT_TRUE(e.Enabled);
             EXPECT_EQ(e.Side, TRonchiFocusSide::rsBefore);
             EXPECT_FALSE(e.SideEntered); // no Side key: a default "before"
             EXPECT_EQ(e.CameraTurnDeg, 90);
             EXPECT_EQ(e.FileName, "");
         }},
        {"numbers",
         std::string(kHeader) +
             "[Instrument]\nApertureMm= 150,5 \nObstructionPct=25\nWavelengthNm=NaN\nFocalLengthMm=1e999\n"
             "DoublePass=1yes\n[Image1]\nDistanceMm=2,5\nGratingTurnDeg=abc\nCameraTurnDeg=\n[Image2]\n",
         [](const TRonchiImageSet& s, const std::string&)
         {
             // Blanks around the value are dropped and a decimal comma is read like a point: "
             // 150,5 " gives 150.5.
             EXPECT_EQ(s.Settings.Optics.Aperture, 150.5);
             // The file holds a percentage and the settings a fraction, so 25 becomes 0.25.
             EXPECT_EQ(s.Settings.Optics.Obstruction, 0.25);
             // NaN is refused as a value although number parsers commonly accept the word; letting
             // it through would spoil every later calculation that uses the wavelength.
             EXPECT_EQ(s.Settings.Optics.Wavelength, 555);
             // 1e999 is beyond the range of a double, so it counts as not a number and the default
             // of 1000 applies.
             EXPECT_EQ(s.Settings.Optics.FocalLength, 1000);
             // Switches are judged by their first character, so "1yes" is on.
             EXPECT_EQ(s.Settings.Optics.PassMode, TRonchiPassMode::rpmDoublePass);
             EXPECT_EQ(s.Images[0].DistanceMm, 2.5);
             EXPECT_EQ(s.Images[0].GratingTurnDeg, 0);
             // An empty value is treated like a missing key: the default of 90 applies and no
             // warning is raised, unlike "abc" for the grating turn above.
             EXPECT_EQ(s.Images[0].CameraTurnDeg, 90);
             // Each value that was there but not a number is named; empty and missing ones are not.
             EXPECT_EQ(s.ValueWarning, "Set values that are not numbers were replaced by their defaults: "
                                       "Instrument/FocalLengthMm, Instrument/WavelengthNm, Image1/GratingTurnDeg.");
         }},
        {"booleans", std::string(kHeader) + "[Analysis]\nValidate=true\nTrefoil=10\n[Image1]\nEnabled=0\n[Image2]\n",
         [](const TRonchiImageSet& s, const std::string&)
         {
             EXPECT_FALSE(s.Settings.Validate); // judged by its first character
             // "10" starts with 1 and so counts as on, by the same rule that makes "true" count as
             // off.
             EXPECT_TRUE(s.Settings.Trefoil);
             EXPECT_FALSE(s.Images[0].Enabled);
         }},
        {"words",
         std::string(kHeader) + "[Image1]\nSide=extra\nChannel=green\nOrientation=camera\n"
                                "[Image2]\nSide=Behind\nSideEntered=0\nChannel=Red\nOrientation=grating\n",
         [](const TRonchiImageSet& s, const std::string&)
         {
             // "extra" is read as another word for behind.
             EXPECT_EQ(s.Images[0].Side, TRonchiFocusSide::rsBehind);
             // There is no SideEntered key for this image; naming a side is enough for it to count
             // as entered.
             EXPECT_TRUE(s.Images[0].SideEntered);
             EXPECT_EQ(s.Images[0].Channel, TRonchiChannel::rcGreen);
             EXPECT_EQ(s.Images[0].Orientation, TRonchiOrientationMode::romCameraRotated);
             EXPECT_EQ(s.Images[1].Side, TRonchiFocusSide::rsBefore); // words are case-sensitive
             EXPECT_FALSE(s.Images[1].SideEntered);
             // "Red" with a capital is not recognised, so the channel falls back to automatic.
             EXPECT_EQ(s.Images[1].Channel, TRonchiChannel::rcAuto);
             EXPECT_EQ(s.Images[1].Orientation, TRonchiOrientationMode::romGratingRotated);
         }},
        {"unknown side", std::string(kHeader) + "[Image1]\nSide=unknown\n[Image2]\nSide=auto\nSideEntered=1\n",
         [](const TRonchiImageSet& s, const std::string&)
         {
             // "unknown" leaves the side open; "auto" is the word that SaveToFile writes for it.
             EXPECT_EQ(s.Images[0].Side, TRonchiFocusSide::rsUnknown);
             // With Side=auto there is no side that could have been entered, so SideEntered=1 has
             // no effect.
             EXPECT_FALSE(s.Images[1].SideEntered);
         }},
        {"paths",
         std::string(kHeader) + "[Dark]\nEnabled=1\nFile=darks\\d1.fits\nDark2=d2.fits\nFlat1=../flat.fits\n"
                                "[Image1]\nFile=sub\\a b.png\n[Image2]\nFile=C:\\Data\\Ümlaut.fits\n",
         [](const TRonchiImageSet& s, const std::string& dir)
         {
             EXPECT_TRUE(s.Settings.DarkEnabled);
             // Backslashes become slashes and a relative path is taken from the folder of the set
             // file.
             EXPECT_EQ(s.Settings.DarkFile, dir + "darks/d1.fits");
             // The first dark has its own key, File, and its own field, DarkFile. Only the further
             // ones, from Dark2 on, go into the list, hence one element here. Flats have no such
             // field and start at Flat1.
             ASSERT_EQ(s.Settings.CalibFiles[framework::TOrvoCalibKind::ockDark].size(), 1u);
             EXPECT_EQ(s.Settings.CalibFiles[framework::TOrvoCalibKind::ockDark][0], dir + "d2.fits");
             // The parent folder with its slash. The search starts at size - 2 to skip the
             // trailing slash: for "/tmp/x/" it starts at 5, finds the slash at 4 and gives
             // "/tmp/".
             const std::string parent = dir.substr(0, dir.rfind('/', dir.size() - 2) + 1);
             EXPECT_EQ(s.Settings.CalibFiles[framework::TOrvoCalibKind::ockFlat][0], parent + "flat.fits");
             EXPECT_EQ(s.Images[0].FileName, dir + "sub/a b.png");
             // A path with a drive letter counts as absolute and is not joined to the folder; only
             // its separators change, and the non-ASCII letter is kept.
             EXPECT_EQ(s.Images[1].FileName, "C:/Data/Ümlaut.fits");
         }},
        {"absolute path and keys in other case",
         std::string(kHeader) + "[image1]\nFILE=/abs/x.fits\n[Image2]\nfile=/abs/y.fits\n"
                                "[Image2]\nDistanceMm=3\n",
         [](const TRonchiImageSet& s, const std::string&)
         {
             // Section and key names are matched without regard to case, in contrast to the words
             // used as values.
             EXPECT_EQ(s.Images[0].FileName, "/abs/x.fits");
             EXPECT_EQ(s.Images[1].FileName, "/abs/y.fits");
             EXPECT_EQ(s.Images[1].DistanceMm, 3); // a section written twice reads as one
         }},
        {"version 2 and a reference beyond the list", "[Set]\nVersion=2\nCount=1\nReference=7\n[Image1]\n",
         [](const TRonchiImageSet& s, const std::string&)
         {
             EXPECT_EQ(s.Count(), 1);
             // Reference=7 would be index 6, which a list of one image does not have, so it ends
             // on the only image.
             EXPECT_EQ(s.ReferenceIndex, 0);
         }},
    };
    for (const TReadCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const std::string file = dir / "case.ronchiset";
        WriteTextFile(file, c.Text);
        // A new set for each case, so that a value left from the case before cannot pass for a
        // default.
        TRonchiImageSet set;
        std::string error;
        ASSERT_TRUE(set.LoadFromFile(file, error)) << error;
        // A successful load leaves the error text empty; replaced values are reported through
        // ValueWarning instead.
        EXPECT_EQ(error, "");
        c.Check(set, d);
    }
}

// A load that is refused must not touch the set it was called on. Each case starts from a set with
// one image and a changed setting and finds both again afterwards.
TEST(RonchiImageSetFile, RefusalsLeaveTheSetUnchanged)
{
    TTempDir dir;
    const std::string file = dir / "bad.ronchiset";
    // Each pair is the text of the set file and the exact message expected. The empty text and the
    // word "folder" are markers for cases without a file, not contents.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "File not found: " + dir / "missing.ronchiset"},
        {"folder", dir / "folder.ronchiset" + " is a folder, not a set file"},
        {"[Instrument]\nApertureMm=100\n", "Not a Ronchi image set file: " + file},
        {"[Set]\nVersion=0\nCount=1\n", "Not a Ronchi image set file: " + file},
        {"[Set]\nVersion=1\nCount=9\n", "Number of images 9 outside 1 .. 8."},
        {"[Set]\nVersion=1\nCount=0\n", "Number of images 0 outside 1 .. 8."},
        {"[Set]\nVersion=1\nCount=100000\n[Image1]\n", "Number of images 100000 outside 1 .. 8."},
    };
    for (const auto& [text, message] : cases)
    {
        TRonchiImageSet set;
        set.AddImage("/x/keep.fits");
        // Differs from the default of 10, so a load that reset the settings before refusing the
        // file would show up.
        set.Settings.LinesPerMm = 4;
        std::string error;
        // No text: a file that is not there; "folder": a folder of that name.
        const bool folder = text == "folder";
        const std::string name = text.empty() ? dir / "missing.ronchiset" : folder ? dir / "folder.ronchiset" : file;
        if (folder)
            std::filesystem::create_directory(name);
        else if (!text.empty())
            WriteTextFile(file, text);
        EXPECT_FALSE(set.LoadFromFile(name, error));
        EXPECT_EQ(error, message);
        ASSERT_EQ(set.Count(), 1);
        EXPECT_EQ(set.Images[0].FileName, "/x/keep.fits");
        EXPECT_EQ(set.Settings.LinesPerMm, 4);
    }
    // A set file that cannot be read.
    WriteTextFile(file, "[Set]\nVersion=1\nCount=1\n");
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    // Root can read a file whatever its mode, so the refusal can only be expected for other users.
    if (::geteuid() != 0)
    {
        TRonchiImageSet set;
        set.AddImage("/x/keep.fits");
        std::string error;
        EXPECT_FALSE(set.LoadFromFile(file, error));
        EXPECT_EQ(error, "cannot read " + file);
        EXPECT_EQ(set.Count(), 1);
    }
}

// A set with every conditional key.
TRonchiImageSet GoldenSet(const std::string& dir)
{
    // The three images cover the three ways a side is stored: entered by the user, chosen by the
    // fit, and left at its default. Changing anything here means changing kGolden as well, and the
    // Python test also reads values from this set.
    TRonchiImageSet set;
    set.Settings.Optics.Aperture = 254;
    // Appears in the file as ObstructionPct=20.
    set.Settings.Optics.Obstruction = 0.2;
    set.Settings.Optics.PassMode = TRonchiPassMode::rpmDoublePass;
    set.Settings.LinesPerMm = 3.937;
    set.Settings.Trefoil = true;
    set.Settings.DarkEnabled = true;
    set.Settings.DarkFile = dir + "dark.fits";
    set.Settings.CalibFiles[framework::TOrvoCalibKind::ockFlat].push_back(dir + "cal/flat1.fits");
    set.AddImage(dir + "a.fits");
    set.AddImage(dir + "sub/b.png");
    // The path is made absolute without its "..", so the writer has to work out ../elsewhere/c.tif
    // again from the folder of the set.
    set.AddImage(platform::ExpandFileName(dir + "../elsewhere/c.tif"));
    TRonchiImageEntry& a = set.Images[0];
    a.Side = TRonchiFocusSide::rsBehind;
    a.SideEntered = true;
    a.DistanceMm = 2.5;
    // The pupil values are written only when this flag is set; the other two images have no
    // PupilX, PupilY or PupilR in the file.
    a.ManualPupil = true;
    a.PupilX = 100.25;
    a.PupilY = 99.5;
    a.PupilR = 80;
    TRonchiImageEntry& b = set.Images[1];
    b.Side = TRonchiFocusSide::rsBefore; // a side the fit chose
    // A side chosen by the fit is saved as Side=auto, not as before, so that after loading it is
    // open again rather than taken for something the user entered.
    b.SideFromFit = true;
    b.GratingTurnDeg = 90;
    b.Orientation = TRonchiOrientationMode::romCameraRotated;
    b.Channel = TRonchiChannel::rcGreen;
    // Its side is written as before together with SideEntered=0. Without that extra key it would
    // read back as a side the user had entered.
    TRonchiImageEntry& c = set.Images[2]; // a default side
    c.Enabled = false;
    c.CameraTurnDeg = -90;
    set.SetReference(1);
    return set;
}

// The expected text for GoldenSet, including the order of sections and keys. Paths are relative to
// the set's folder, so the text does not depend on where the temporary folder lies.
const char* const kGolden = R"([Set]
Version=1
Count=3
Reference=2

[Instrument]
ApertureMm=254
FocalLengthMm=1000
ObstructionPct=20
WavelengthNm=555
DoublePass=1
LinesPerMm=3.937

[Analysis]
PositionTolMm=0.02
SamePositionTolMm=0.002
AngleTolDeg=0.5
Trefoil=1
Validate=1
ExcludeComa=0
ExcludeAstigmatism=0
ExcludeSpherical=0

[Dark]
Enabled=1
File=dark.fits
Flat1=cal/flat1.fits

[Image1]
File=a.fits
Enabled=1
Channel=auto
Side=behind
DistanceMm=2.5
GratingTurnDeg=0
Orientation=auto
CameraTurnDeg=90
ManualPupil=1
PupilX=100.25
PupilY=99.5
PupilR=80

[Image2]
File=sub/b.png
Enabled=1
Channel=green
Side=auto
DistanceMm=0
GratingTurnDeg=90
Orientation=camera
CameraTurnDeg=90
ManualPupil=0

[Image3]
File=../elsewhere/c.tif
Enabled=0
Channel=auto
Side=before
SideEntered=0
DistanceMm=0
GratingTurnDeg=0
Orientation=auto
CameraTurnDeg=-90
ManualPupil=0
)";

// The INI writer separates sections by a blank line; compare without the line-end style.
std::string Normalised(std::string text)
{
    // Removes carriage returns and brings the end of the text to exactly one newline. Blank lines
    // between sections stay and are still compared.
    std::string out;
    for (char ch : text)
        if (ch != '\r')
            out += ch;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out + "\n";
}

TEST(RonchiImageSetFile, WritesTheGoldenFileAndReadsItBack)
{
    TTempDir dir;
    const std::string file = dir / "golden.ronchiset";
    GoldenSet(dir.Path()).SaveToFile(file);
    const std::string first = ReadTextFile(file);
    EXPECT_EQ(Normalised(first), kGolden);
    // The temporary file used for the save must be gone once the set is in place.
    EXPECT_FALSE(platform::FileExists(file + ".tmp"));

    TRonchiImageSet back;
    std::string error;
    ASSERT_TRUE(back.LoadFromFile(file, error)) << error;
    // The fit's choice of before for this image is deliberately lost on the way through the file.
    EXPECT_EQ(back.Images[1].Side, TRonchiFocusSide::rsUnknown);
    EXPECT_FALSE(back.Images[1].SideEntered);
    EXPECT_FALSE(back.Images[2].SideEntered);
    EXPECT_TRUE(back.Images[0].SideEntered);
    EXPECT_EQ(back.Images[1].FileName, dir / "sub/b.png");
    EXPECT_EQ(back.Settings.CalibFiles[framework::TOrvoCalibKind::ockFlat][0], dir / "cal/flat1.fits");
    // This save goes over an existing file and so also passes through the merge with old contents,
    // which must not add or reorder anything.
    back.SaveToFile(file);
    EXPECT_EQ(ReadTextFile(file), first); // save, load, save: the same bytes
}

// Saving over an existing file merges with it. Foreign sections stay, and unknown keys of an image
// section follow the image by its file name, not by its number: Exposure moves from [Image7] to
// the new [Image1].
TEST(RonchiImageSetFile, SavingKeepsWhatOtherProgramsWrote)
{
    TTempDir dir;
    const std::string file = dir / "merge.ronchiset";
    // [Image7] holds a foreign key, Exposure, next to two keys the set itself owns. [Image8]
    // differs from the image in the set only by the case of its file name.
    WriteTextFile(file, "[Job]\nOwner=controller\n[Set]\nVersion=1\nLegacy=x\n"
                        "[Image7]\nFile=a.fits\nExposure=2.5\nSideEntered=1\nPupilR=3\n"
                        "[Image8]\nFile=A.FITS\nNote=other file\n");
    TRonchiImageSet set;
    // Added with its full path, yet it has to match the relative File=a.fits of the old section,
    // so names are compared after they are resolved.
    set.AddImage(dir / "a.fits");
    set.SaveToFile(file);
    const std::string text = Normalised(ReadTextFile(file));
    EXPECT_NE(text.find("[Job]\nOwner=controller"), std::string::npos) << text;
    EXPECT_NE(text.find("Exposure=2.5"), std::string::npos);
    EXPECT_EQ(text.find("Legacy"), std::string::npos);     // an owned section is ours
    EXPECT_EQ(text.find("PupilR"), std::string::npos);     // never copied back
    EXPECT_EQ(text.find("other file"), std::string::npos); // names compare case-sensitively
    // Old image sections beyond the new list are removed; what was worth keeping has already moved
    // to [Image1].
    EXPECT_EQ(text.find("[Image7]"), std::string::npos);
    TRonchiImageSet back;
    std::string error;
    ASSERT_TRUE(back.LoadFromFile(file, error));
    // The old section said SideEntered=1, but for keys the set owns its current state wins over
    // the file.
    EXPECT_TRUE(back.Images[0].SideEntered == false); // the default side, written with SideEntered=0
}

TEST(RonchiImageSetFile, AFailedReplaceKeepsTheOldFileAndRaises)
{
    TTempDir dir;
    TRonchiImageSet set;
    set.AddImage(dir / "a.fits");
    // Expects SaveToFile to raise EInOutError with a message that begins with the given text.
    // Another exception type is not caught here and fails the test.
    auto expectRaise = [&](const std::string& file, const std::string& text)
    {
        try
        {
            set.SaveToFile(file);
            ADD_FAILURE() << "no exception for " << file;
        }
        catch (const platform::EInOutError& ex)
        {
            // The text may go on with the system's reason.
            EXPECT_EQ(std::string(ex.what()).substr(0, text.size()), text);
        }
    };
    // The target is a folder: the new file cannot replace it and nothing is left beside it.
    const std::string folder = dir / "folder.ronchiset";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    expectRaise(folder, "cannot write " + folder + ": ");
    // The folder is the only entry left, so the temporary file was removed when the replace
    // failed.
    EXPECT_EQ(platform::testing::FolderEntries(dir.Path()), std::vector<std::string>{"folder.ronchiset"});
    // A set folder that cannot be written (not for root, who may write anywhere): the old set stays.
    const std::string locked = dir / "locked";
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
    WriteTextFile(locked + "/set.ronchiset", "old");
    // Without write permission on the folder no new file can be created or renamed into it,
    // although the old set file itself is still writable.
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    if (::geteuid() != 0)
        expectRaise(locked + "/set.ronchiset", "cannot write " + locked + "/set.ronchiset: ");
    // Holds for root too, because the save is skipped for it.
    EXPECT_EQ(ReadTextFile(locked + "/set.ronchiset"), "old");
    ::chmod(locked.c_str(), 0755);
}

TEST(RonchiImageSetFile, PythonConfigParserReadsOurFiles)
{
    TTempDir dir;
    const std::string file = dir / "py.ronchiset";
    GoldenSet(dir.Path()).SaveToFile(file);
    // Interpolation is switched off so that a percent sign in a value is taken literally, and
    // optionxform is replaced because configparser would otherwise turn the keys to lower case.
    const std::string script = "import configparser,sys\n"
                               "c=configparser.ConfigParser(interpolation=None)\nc.optionxform=str\n"
                               "c.read(sys.argv[1])\n"
                               "print(c['Set']['Count'], c['Image2']['Side'], c['Image1']['PupilX'], "
                               "c['Instrument']['LinesPerMm'], 'SideEntered' in c['Image2'])\n";
    const auto r = orvo::testing::RunTool({orvo::testing::Python(), "-c", script, file});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // The values are printed as the strings in the file. The last one is False because an image
    // with Side=auto gets no SideEntered key.
    EXPECT_EQ(r.Output, "3 auto 100.25 3.937 False\n");
}

TEST(RonchiImageSetList, AddDeleteMoveWithTheReference)
{
    // A list filled to its limit of eight, f0 to f7, so that a name tells where an image started.
    // AddImage returns the index of the new image.
    auto full = []
    {
        TRonchiImageSet s;
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(s.AddImage("f" + std::to_string(i)), i);
        return s;
    };
    TRonchiImageSet set = full();
    // A full list refuses the image with -1 and stays as it was.
    EXPECT_EQ(set.AddImage("ninth"), -1);
    EXPECT_EQ(set.Count(), 8);
    EXPECT_THROW(set.Entry(8), platform::Exception);
    try
    {
        set.Entry(-1);
    }
    catch (const platform::Exception& ex)
    {
        EXPECT_STREQ(ex.what(), "Ronchi image set: index -1 out of range");
    }
    struct TMoveCase
    {
        int From, To, Ref, NewRef;
    };
    // The reference follows its image, not its position. Moving 0 to 2 shifts f1 from index 1 to
    // 0, so reference 1 becomes 0; moving 6 to 2 pushes f4 from 4 to 5. In {1, 3, 1, 3} the
    // reference itself is moved. Target 9 is outside the list and nothing moves: putting the image
    // last instead would have turned reference 4 into 3.
    for (const TMoveCase& c :
         std::vector<TMoveCase>{{0, 2, 1, 0}, {2, 0, 1, 2}, {1, 3, 1, 3}, {5, 5, 5, 5}, {0, 9, 4, 4}, {6, 2, 4, 5}})
    {
        TRonchiImageSet s = full();
        s.SetReference(c.Ref);
        s.MoveImage(c.From, c.To);
        EXPECT_EQ(s.ReferenceIndex, c.NewRef) << c.From << "->" << c.To;
    }
    set.MoveImage(0, 2);
    // A move takes the image out and inserts it again, shifting those between: f0, f1, f2 becomes
    // f1, f2, f0. A swap would have put f2 at index 0.
    EXPECT_EQ(set.Images[2].FileName, "f0");
    EXPECT_EQ(set.Images[0].FileName, "f1");
    TRonchiImageSet s = full();
    s.SetReference(3);
    s.DeleteImage(3);
    EXPECT_EQ(s.ReferenceIndex, 0); // the reference deleted
    // With f3 gone, index 4 is f5. Deleting f1 next shifts it to index 3, which the two checks
    // below confirm by index and by name.
    s.SetReference(4);
    s.DeleteImage(1);
    EXPECT_EQ(s.ReferenceIndex, 3); // an image before it deleted: the same image stays
    EXPECT_EQ(s.Images[3].FileName, "f5");
    // An index outside the list is ignored without an exception, unlike in Entry; eight images
    // less the two deleted leaves six.
    s.DeleteImage(42);
    EXPECT_EQ(s.Count(), 6);
    // A reference past the end is held at the last image, here index 5.
    s.SetReference(99);
    EXPECT_EQ(s.ReferenceIndex, 5);
    s.Clear();
    EXPECT_EQ(s.Count(), 0);
    EXPECT_EQ(s.ReferenceIndex, 0);
}

} // namespace
} // namespace ronchi

namespace ronchi
{
namespace
{

// Ronchigram frames written by numpy, astropy and PIL: a 16-bit FITS and an 8-bit PNG of a disc
// of radius 90 px with lines whose normal is 30 deg, a mono and a colour dark frame.
const char* const kFramesScript = R"(import sys, numpy as np
from astropy.io import fits
from PIL import Image
out = sys.argv[1]
y, x = np.mgrid[0:240, 0:240].astype(float)
r = np.hypot(x - 120, y - 118)
t = np.cos(np.radians(30)) * x + np.sin(np.radians(30)) * y
disc = np.where(r <= 90, 0.5 + 0.45 * np.cos(2 * np.pi * t / 30), 0.03)
fits.PrimaryHDU(np.rint(disc * 40000 + 100).astype(np.uint16)).writeto(out + '/a.fits')
Image.fromarray(np.rint(disc * 250).astype(np.uint8), mode='L').save(out + '/b b.png')
fits.PrimaryHDU(np.full((240, 240), 100, np.uint16)).writeto(out + '/dark.fits')
fits.PrimaryHDU(np.full((3, 240, 240), 100, np.uint16)).writeto(out + '/dark_rgb.fits')
img = np.rint(disc * 40000 + 100)
img[10:16, 10:16] = 65535
fits.PrimaryHDU(img.astype(np.uint16)).writeto(out + '/sat.fits')
fits.PrimaryHDU((100 + (x.astype(int) % 7) * 10 + (y.astype(int) % 5) * 3).astype(np.uint16)).writeto(out + '/dark_slope.fits')
fits.PrimaryHDU(np.full((240, 240), 50, np.uint16)).writeto(out + '/bias.fits')
)";

// Writes the test frames into its own temporary folder. Each test builds its own, so the script
// runs once per test and the tests share no files.
struct TFrames
{
    TTempDir Dir;
    TFrames()
    {
        WriteTextFile(Dir / "make.py", kFramesScript);
        const auto r = orvo::testing::RunTool({orvo::testing::Python(), Dir / "make.py", Dir.Path()});
        // ASSERT_EQ cannot be used in a constructor, so a failed script is reported here and the
        // test goes on to fail on the missing frames.
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
    }
};

TEST(RonchiImageSetImages, LoadAndAnalyseFramesOfMixedFormats)
{
    TFrames f;
    TRonchiImageSet set;
    set.AddImage(f.Dir / "a.fits");
    set.AddImage(f.Dir / "b b.png");
    set.AddImage(f.Dir / "missing.fits");
    set.AddImage(f.Dir / "missing2.fits");
    set.Images[3].Enabled = false; // not touched
    // The result is the number of enabled images that failed. Only missing.fits counts;
    // missing2.fits is disabled and is not tried.
    EXPECT_EQ(set.LoadAndAnalyzeAll(), 1);
    for (int i = 0; i < 2; ++i)
    {
        const TRonchiImageEntry& e = set.Images[size_t(i)];
        ASSERT_TRUE(e.Analyzed) << e.Info;
        EXPECT_NEAR(e.Frame.Radius, 90, 2);
        EXPECT_NEAR(e.Frame.CenterX, 120, 1.5);
        EXPECT_NEAR(e.Frame.CenterY, 118, 1.5);
        // A line normal has no direction, so 30 and 210 degrees are the same; the difference is
        // taken modulo 180 degrees.
        EXPECT_NEAR(AbsAngleDiff180(e.Frame.LineNormal, 30), 0, 2);
        // The channel was left on automatic, and for a mono frame that comes out as luminance.
        EXPECT_EQ(e.UsedChannel, TRonchiChannel::rcLuminance);
        EXPECT_EQ(e.Info.rfind("channel luminance; pupil r ", 0), 0u) << e.Info;
        // The pupil found automatically is copied back into the entry's own pupil fields.
        EXPECT_EQ(e.PupilR, e.Frame.Radius);
    }
    EXPECT_FALSE(set.Images[2].Loaded);
    EXPECT_NE(set.Images[2].Info, "");
    EXPECT_EQ(set.Images[3].Info, "");
    EXPECT_FALSE(set.AnalyzeImage(2, false));
    // Analysing an image that is not loaded replaces the reason left by the failed load.
    EXPECT_EQ(set.Images[2].Info, "Image not loaded.");

    // A pupil set by hand is kept; the automatic pupil replaces it.
    TRonchiImageEntry& a = *set.Entry(0);
    a.ManualPupil = true;
    // One pixel off the true centre, with a radius of 85 instead of 90, so a kept pupil can be
    // told from a newly found one.
    a.PupilX = 121;
    a.PupilY = 117;
    a.PupilR = 85;
    ASSERT_TRUE(set.AnalyzeImage(0, false)) << a.Info;
    EXPECT_EQ(a.Frame.Radius, 85);
    EXPECT_TRUE(a.ManualPupil);
    // The second argument asks for the automatic pupil: it clears ManualPupil and finds the radius
    // of about 90 again.
    ASSERT_TRUE(set.AnalyzeImage(0, true));
    EXPECT_FALSE(a.ManualPupil);
    EXPECT_NEAR(a.Frame.Radius, 90, 2);
}

// MasterBuilds counts the attempts to build the calibration frames. It should go up once per
// changed file list, however many images use the result.
TEST(RonchiImageSetImages, CalibrationFramesAreBuiltOncePerList)
{
    TFrames f;
    TRonchiImageSet set;
    set.AddImage(f.Dir / "a.fits");
    // The same file twice, so that two images need the same dark and a build per image would show
    // as a count of 2.
    set.AddImage(f.Dir / "a.fits");
    set.Settings.DarkEnabled = true;
    EXPECT_EQ(set.LoadAndAnalyzeAll(), 2);
    EXPECT_EQ(set.Images[0].Info, "Dark frame: choose the file.");
    // With no dark file chosen there is nothing to build, and both images fail before any attempt.
    EXPECT_EQ(set.MasterBuilds, 0);

    set.Settings.DarkFile = f.Dir / "dark.fits";
    EXPECT_EQ(set.LoadAndAnalyzeAll(), 0);
    EXPECT_EQ(set.MasterBuilds, 1);
    EXPECT_TRUE(set.Images[1].DarkSubtracted);
    EXPECT_NE(set.Images[1].Info.find("; dark frame subtracted"), std::string::npos) << set.Images[1].Info;

    set.Settings.DarkFile = f.Dir / "dark_rgb.fits";
    EXPECT_EQ(set.LoadAndAnalyzeAll(), 2);
    // The changed file name makes the earlier dark invalid. The colour dark itself is built; it is
    // the comparison with the mono image that fails, once for each image.
    EXPECT_EQ(set.MasterBuilds, 2);
    EXPECT_EQ(set.Images[0].Info, "Dark frame: colour / mono differs from the image.");
    EXPECT_FALSE(set.Images[0].Analyzed);

    set.Settings.DarkFile = f.Dir / "gone.fits";
    EXPECT_EQ(set.LoadAndAnalyzeAll(), 2);
    EXPECT_EQ(set.Images[0].Info.rfind("Dark frame: ", 0), 0u) << set.Images[0].Info;
    // A failed build counts too, and it is remembered: the second image gets the same error
    // without another attempt.
    EXPECT_EQ(set.MasterBuilds, 3);
}

// A bias beside the dark, without a flat, is subtracted by the rule of the dark alone: the
// dark's median as the pedestal and saturated pixels kept as they are.
TEST(RonchiImageSetImages, BiasAndDarkWithoutAFlatFollowTheDarkRule)
{
    TFrames f;
    // Loads the frame with the saturated block, with or without the bias, and returns the
    // calibrated image. The dark varies from pixel to pixel, so an error in its subtraction could
    // not hide behind a constant offset.
    const auto plane = [&](bool withBias)
    {
        TRonchiImageSet set;
        set.AddImage(f.Dir / "sat.fits");
        set.Settings.DarkEnabled = true;
        set.Settings.DarkFile = f.Dir / "dark_slope.fits";
        if (withBias)
            set.Settings.CalibFiles[framework::TOrvoCalibKind::ockBias] = {f.Dir / "bias.fits"};
        EXPECT_EQ(set.LoadAndAnalyzeAll(), 0) << set.Images[0].Info;
        EXPECT_TRUE(set.Images[0].DarkSubtracted);
        // Cloned because the set that holds the plane is destroyed when the lambda returns.
        return set.Images[0].Plane.Clone();
    };
    const TDoubleImage dark = plane(false), both = plane(true);
    // The sizes have to agree before the loop, which indexes both images by the dark's dimensions.
    // The pixels are then compared exactly, since both ways must follow the same arithmetic.
    ASSERT_EQ(both.Width(), dark.Width());
    for (int32_t y = 0; y < dark.Height(); ++y)
        for (int32_t x = 0; x < dark.Width(); ++x)
            ASSERT_EQ(both[y][x], dark[y][x]) << x << ", " << y;
    // Row and column 12 lie in the block from 10 to 15 that the script set to 65535. The dark is
    // 100 + 5 * 10 + 2 * 3 = 156 there, above its middle level, so a subtraction would have
    // changed the value.
    EXPECT_EQ(dark[12][12], 65535) << "a saturated pixel keeps its value";
}

} // namespace
} // namespace ronchi
