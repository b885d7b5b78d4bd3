/*
 * Exercises the INI-style set files from single values up to whole files on disk: number and path
 * conversion first, then the readers for method, images and calibration, and last the save through
 * CommitSetFile. The reader tests feed in-memory INI text to the function under test and compare
 * every output, so leftovers from earlier contents show up. The save tests work in a temporary
 * folder, where CommitSetFile merges the new contents with the file already there, and they check
 * the bytes, the folder's entries and the error text. BuildPairSet supplies the same set to the
 * golden-file test and to the exchange with Python's configparser, so a change to it affects both.
 */
#include "roddier/shared/RoddierSetFile.h"

#include "platform/classlib/Paths.h"
#include "platform/os/tests/WriteFaults.h"
#include "testing/OrvoTesting.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace roddier;
using orvo::testing::ReadTextFile;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;
using platform::TMemIniFile;

namespace
{

// Returns the INI object by pointer so that a call can use *IniOf(text) directly. The temporary
// lives until the end of that full expression, which covers the reader call, but a reference to it
// must not be kept any longer.
std::unique_ptr<TMemIniFile> IniOf(const std::string& text)
{
    auto ini = std::make_unique<TMemIniFile>();
    ini->SetText(text);
    return ini;
}

// A set folder with the image files a + ".fits" for every name given.
struct TSetFolder
{
    // Owns the folder on disk. The paths handed out by operator/ are plain strings, so they are of
    // use only while this object lives.
    TTempDir dir;
    explicit TSetFolder(std::initializer_list<const char*> images = {})
    {
        // The six bytes written are no complete image. They are enough because the set readers are
        // tested for finding the file, not for reading pixels from it.
        for (const char* name : images)
            WriteTextFile(dir / (std::string(name) + ".fits"), "SIMPLE");
    }
    // Joins without checking that the name exists, so tests also use it for the expected path of a
    // missing image such as gone.fits.
    std::string operator/(const std::string& name) const { return dir / name; }
};

} // namespace

TEST(RoddierSetNumbers, GeneralFormatAndDecimalComma)
{
    // Output uses a decimal point, drops trailing zeros and writes the exponent with a capital E
    // and no padding: -1.5e-6 becomes -1.5E-6, while 0.05 stays in plain notation.
    const std::pair<double, const char*> written[] = {
        {2.9, "2.9"}, {1000, "1000"}, {0.05, "0.05"}, {-1.5e-6, "-1.5E-6"}};
    for (const auto& [x, text] : written)
        EXPECT_EQ(FloatToIni(x), text);
    // Reading is more lenient than writing: blanks around the number are dropped and a comma may
    // stand for the decimal point, so " 2,9 " gives 2.9. A second comma makes the text invalid; it
    // is not taken as a thousands separator. Empty text is a failure too, not zero.
    const std::tuple<const char*, bool, double> read[] = {{" 2,9 ", true, 2.9}, {"2.9", true, 2.9},
                                                          {"1e3", true, 1000},  {"", false, 0},
                                                          {"abc", false, 0},    {"1,2,3", false, 0}};
    for (const auto& [text, ok, x] : read)
    {
        // Starts from a number that no row expects, so a call that reports success without storing
        // a value fails below. After a failed call the content is not compared, and the 0 in those
        // rows is just a filler.
        double value = -7;
        EXPECT_EQ(TryIniFloat(text, value), ok) << text;
        if (ok)
        {
            EXPECT_DOUBLE_EQ(value, x) << text;
        }
    }
}

TEST(RoddierSetPaths, LinuxAnswersAndWindowsFormsOfTheSet)
{
    // Drive-letter and double-backslash paths count as absolute on Linux too, because a set may
    // have been written on Windows. A single leading backslash does not: "\intra.fits" is taken as
    // relative, whereas a single leading slash is absolute.
    const std::pair<const char*, bool> absolute[] = {{"/data/intra.fits", true},
                                                     {"C:\\x\\intra.fits", true},
                                                     {"\\\\server\\share\\a.fits", true},
                                                     {"//server/share/a.fits", true},
                                                     {"\\intra.fits", false},
                                                     {"data\\intra.fits", false},
                                                     {"a", false},
                                                     {"", false}};
    for (const auto& [p, expected] : absolute)
        EXPECT_EQ(IsAbsoluteSetPath(p), expected) << p;

    const std::string folder = "/sets/m/";
    // Only relative paths are rewritten: backslashes turn into slashes, the folder goes in front
    // and ".." is folded, so "../x.fits" under /sets/m/ gives /sets/x.fits. Absolute Windows forms
    // keep their backslashes. An empty path stays empty; otherwise a missing file name would turn
    // into the folder itself.
    const std::pair<const char*, const char*> resolved[] = {{"data\\intra.fits", "/sets/m/data/intra.fits"},
                                                            {"data/intra.fits", "/sets/m/data/intra.fits"},
                                                            {"\\intra.fits", "/sets/m/intra.fits"},
                                                            {"C:\\x\\intra.fits", "C:\\x\\intra.fits"},
                                                            {"\\\\srv\\a.fits", "\\\\srv\\a.fits"},
                                                            {"/abs/x.fits", "/abs/x.fits"},
                                                            {"../x.fits", "/sets/x.fits"},
                                                            {"", ""}};
    for (const auto& [p, expected] : resolved)
        EXPECT_EQ(ResolveSetPath(folder, p), expected) << p;
    // Without a folder there is nothing to resolve against, and the text comes back untouched,
    // backslashes included.
    EXPECT_EQ(ResolveSetPath("", "data\\intra.fits"), "data\\intra.fits");

    // The prefix comparison is case-sensitive here, and stops at a folder boundary.
    const std::pair<const char*, const char*> relative[] = {
        {"/sets/m/a.fits", "a.fits"},           {"/sets/m/sub/b.fits", "sub/b.fits"},
        {"/sets/m/../m/a.fits", "a.fits"},      {"/sets/M/a.fits", "/sets/M/a.fits"},
        {"/sets/mx/a.fits", "/sets/mx/a.fits"}, {"/other/../sets/x.fits", "/other/../sets/x.fits"}};
    // Dot segments are folded before the comparison, so /sets/m/../m/a.fits is found to be inside
    // and becomes a.fits. A path outside the folder is returned exactly as given, which is why
    // /other/../sets/x.fits keeps its dots.
    for (const auto& [p, expected] : relative)
        EXPECT_EQ(MakeSetRelativePath("/sets/m", p), expected) << p;
    EXPECT_EQ(MakeSetRelativePath("", "/sets/m/a.fits"), "/sets/m/a.fits");
    // The folder comes back with its dot segments folded and with a closing slash, the form in
    // which the other tests pass "/sets/m/" to the path and calibration functions.
    EXPECT_EQ(SetFolderOf("/sets/m/../m/one.roddierset"), "/sets/m/");
}

TEST(RoddierSetReading, Method)
{
    // A missing section, a missing key and an empty value all mean the pair method and count as
    // success. An unknown word such as "stack" also yields smPair but returns false, so a caller
    // must look at the result to tell the two apart. Case, blanks, CR LF and a leading UTF-8 byte
    // order mark make no difference.
    const std::tuple<const char*, bool, TRoddierSetMethod> cases[] = {
        {"[Set]\nMethod=MultiFrame\n", true, TRoddierSetMethod::smMultiFrame},
        {"[Set]\nMethod=\n", true, TRoddierSetMethod::smPair},
        {"[Instrument]\nApertureMm=200\n", true, TRoddierSetMethod::smPair},
        {"[set]\nmethod= fullframe \n", true, TRoddierSetMethod::smFullFrame},
        {"[Set]\nMethod=MULTIPLANE\n", true, TRoddierSetMethod::smMultiPlane},
        {"[Set]\nMethod=stack\n", false, TRoddierSetMethod::smPair},
        {"\xEF\xBB\xBF[Set]\r\nMethod=multiframe\r\n", true, TRoddierSetMethod::smMultiFrame}};
    for (const auto& [text, ok, method] : cases)
    {
        // Holds a value that only the MULTIPLANE row expects, so in the other rows an output the
        // reader left unset is noticed.
        TRoddierSetMethod got = TRoddierSetMethod::smMultiPlane;
        EXPECT_EQ(ReadSetMethod(*IniOf(text), got), ok) << text;
        EXPECT_EQ(got, method) << text;
    }
}

TEST(RoddierSetReading, PairImagesBySideUnassignedAndFirstError)
{
    TSetFolder set({"a", "b", "c"});
    const std::string a = set / "a.fits", b = set / "b.fits", c = set / "c.fits";
    // A folder that carries an image's name: it exists, so a bare existence check would accept it.
    // The reader has to report it with a message of its own.
    ASSERT_EQ(::mkdir((set / "frames.fits").c_str(), 0755), 0);
    struct TCase
    {
        const char* text;
        // The paths expected in the outputs, also when reading fails, and the expected message. An
        // empty error stands for a return value of true.
        std::string intra, extra, error;
    };
    // Images with a stated Side are placed first, and those without one then fill the free sides,
    // INTRA before EXTRA. In the third row a.fits claims extra, so the unmarked b.fits becomes
    // intra although it comes second. The INTRA side is checked before EXTRA: with both files
    // missing, the message names gone.fits, yet both resolved paths are still returned. A Count
    // beyond the existing sections is harmless, while a negative or unreadable one yields no
    // images.
    const TCase cases[] = {
        {"[Images]\nCount=2\n[Image1]\nFile=a.fits\nSide=extra\n[Image2]\nFile=b.fits\nSide=INTRA\n", b, a, ""},
        {"[Images]\nCount=2\n[Image1]\nFile=a.fits\n[Image2]\nFile=b.fits\n", a, b, ""},
        {"[Images]\nCount=2\n[Image1]\nFile=a.fits\nSide=extra\n[Image2]\nFile=b.fits\n", b, a, ""},
        // A second "intra" and an unknown Side are left out; an empty File skips its section.
        {"[Images]\nCount=4\n[Image1]\nFile=a.fits\nSide=intra\n[Image2]\nFile=b.fits\nSide=intra\n"
         "[Image3]\nFile= \nSide=extra\n[Image4]\nFile=c.fits\nSide=extra\n",
         a, c, ""},
        {"[Images]\nCount=3\n[Image1]\nFile=a.fits\nSide=top\n[Image2]\nFile=b.fits\n[Image3]\nFile=c.fits\n", b, c,
         ""},
        {"[Images]\nCount=1\n[Image1]\nFile=a.fits\nSide=extra\n", "", a, "the set has no INTRA image"},
        {"[Images]\nCount=1\n[Image1]\nFile=a.fits\n", a, "", "the set has no EXTRA image"},
        {"[Images]\nCount=2\n[Image1]\nFile=gone.fits\n[Image2]\nFile=none.fits\n", set / "gone.fits",
         set / "none.fits", "INTRA image not found: " + set / "gone.fits"},
        {"[Images]\nCount=2\n[Image1]\nFile=a.fits\n[Image2]\nFile=sub/../none.fits\n", a, set / "none.fits",
         "EXTRA image not found: " + set / "none.fits"},
        {"[Images]\nCount=2\n[Image1]\nFile=frames.fits\n[Image2]\nFile=b.fits\n", set / "frames.fits", b,
         set / "frames.fits" + " is a folder, not an image file"},
        // Count huge, negative or not a number; a missing [Images].
        {"[Images]\nCount=1000000\n[Image1]\nFile=a.fits\n[Image2]\nFile=b.fits\n", a, b, ""},
        {"[Images]\nCount=-3\n[Image1]\nFile=a.fits\n[Image2]\nFile=b.fits\n", "", "", "the set has no INTRA image"},
        {"[Images]\nCount=two\n[Image1]\nFile=a.fits\n", "", "", "the set has no INTRA image"},
        {"[Image1]\nFile=a.fits\n", "", "", "the set has no INTRA image"}};
    for (const TCase& t : cases)
    {
        // All three start out non-empty because the reader has to overwrite each of them: a side
        // without an image must come back empty, and so must the error after a success.
        std::string intra = "x", extra = "x", error = "x";
        EXPECT_EQ(ReadPairImages(*IniOf(t.text), set.dir.Path(), intra, extra, error), t.error.empty()) << t.text;
        EXPECT_EQ(intra, t.intra) << t.text;
        EXPECT_EQ(extra, t.extra) << t.text;
        EXPECT_EQ(error, t.error) << t.text;
    }
}

TEST(RoddierSetReading, MultiFrameListAndItsStops)
{
    TSetFolder set({"i1", "i2", "e1"});
    // Every row uses these full paths, since the reader returns resolved names while the INI text
    // holds bare ones.
    const std::string i1 = set / "i1.fits", i2 = set / "i2.fits", e1 = set / "e1.fits";
    ASSERT_EQ(::mkdir((set / "frames.fits").c_str(), 0755), 0);
    struct TCase
    {
        const char* text;
        // The expected flat list: each image gives one INTRA or EXTRA line, and the option lines
        // after it belong to that image until the next side line.
        std::vector<std::string> frames;
        std::string error;
    };
    // Options at their neutral value produce no line: DefocusMm=0, PairId=0, DiskDiameterPx=-1 and
    // Enabled=1 leave no trace, while 1,5 becomes "DEFOCUS 1.5" and Enabled=0 becomes "DISABLED".
    // An empty File skips its section before Side is looked at. Otherwise a missing Side is an
    // error here, unlike in the pair reader. Reading stops at the first bad image and keeps the
    // lines collected before it.
    const TCase cases[] = {
        {"[Images]\nCount=4\n[Image1]\nFile=i1.fits\nSide=intra\nDefocusMm=1,5\nPairId=2\nDiskDiameterPx=120\n"
         "[Image2]\nFile=\n[Image3]\nFile=i2.fits\nSide=Intra\nDefocusMm=0\nPairId=0\nEnabled=0\n"
         "[Image4]\nFile=e1.fits\nSide=extra\nDiskDiameterPx=-1\nEnabled=1\n",
         {"INTRA " + i1, "DEFOCUS 1.5", "PAIR 2", "DISC 120", "INTRA " + i2, "DISABLED", "EXTRA " + e1},
         ""},
        {"[Images]\nCount=2\n[Image1]\nFile=i1.fits\nSide=intra\n[Image2]\nFile=e1.fits\n",
         {"INTRA " + i1},
         "Image2: Side must be intra or extra"},
        {"[Images]\nCount=2\n[Image1]\nFile=i1.fits\nSide=intra\n[Image2]\nFile=gone.fits\nSide=extra\n",
         {"INTRA " + i1},
         "image not found: " + set / "gone.fits"},
        {"[Images]\nCount=2\n[Image1]\nFile=i1.fits\nSide=intra\n[Image2]\nFile=frames.fits\nSide=extra\n",
         {"INTRA " + i1},
         set / "frames.fits" + " is a folder, not an image file"},
        {"[Images]\nCount=1\n[Image1]\nFile=i1.fits\nSide=intra\n", {"INTRA " + i1}, "the set has no EXTRA image"},
        {"[Images]\nCount=1\n[Image1]\nFile=e1.fits\nSide=extra\n", {"EXTRA " + e1}, "the set has no INTRA image"}};
    for (const TCase& t : cases)
    {
        // The list is replaced, not extended: "old" must be gone also in the rows that end with an
        // error.
        std::vector<std::string> frames{"old"};
        std::string error;
        EXPECT_EQ(ReadMultiFrameImageList(*IniOf(t.text), set.dir.Path(), frames, error), t.error.empty()) << t.text;
        EXPECT_EQ(frames, t.frames) << t.text;
        EXPECT_EQ(error, t.error) << t.text;
    }

    // Written back and read again, the list is the same; stray lines are left out.
    std::vector<std::string> list = cases[0].frames;
    // This option line comes before any side line, so there is no image it could belong to. The
    // line appended at the end has a keyword that the writer does not know.
    list.insert(list.begin(), "DEFOCUS 9");
    list.push_back("NOISE 3");
    TMemIniFile ini;
    // Leftovers of a longer list. Three images are written, so Image6 would survive if the writer
    // merely overwrote the sections it needs, and its stale file name would stay in the set.
    ini.SetText("[Images]\nCount=6\n[Image6]\nFile=stale.fits\n");
    WriteMultiFrameImages(ini, set.dir.Path(), list);
    EXPECT_FALSE(ini.SectionExists("Image6"));
    EXPECT_EQ(ini.ReadString("Image1", "File", ""), "i1.fits");
    std::vector<std::string> back;
    std::string error;
    ASSERT_TRUE(ReadMultiFrameImageList(ini, set.dir.Path(), back, error)) << error;
    // Compared with the list before the two stray lines were added, so this shows both that they
    // were dropped and that every option survived the round trip.
    EXPECT_EQ(back, cases[0].frames);
}

TEST(RoddierSetReading, CalibrationStopsAtTheFirstGap)
{
    // Four lists in a fixed order: index 0 holds Dark, 1 Flat, 2 FlatDark and 3 Bias. The order is
    // part of the interface, as readers and writers address the kinds by index.
    TSetCalibrationFiles files;
    // A set without a [Calibration] section returns false, but the lists must be emptied all the
    // same, or the files of the set opened before would stay in use.
    files[0] = {"old"};
    EXPECT_FALSE(ReadSetCalibration(*IniOf("[Set]\nMethod=pair\n"), "/sets/m/", files));
    EXPECT_TRUE(files[0].empty());

    // Each kind is numbered from 1 and ends at the first missing number: Dark3 is absent, so Dark4
    // is ignored, and Bias2 without Bias1 gives an empty list. The paths are resolved like image
    // paths, but the files need not exist.
    EXPECT_TRUE(ReadSetCalibration(
        *IniOf(
            "[Calibration]\nDark1=d1.fits\nDark2=darks\\d2.fits\nDark4=d4.fits\nFlat1=/abs/f1.fits\nBias2=b2.fits\n"),
        "/sets/m/", files));
    EXPECT_EQ(files[0], (std::vector<std::string>{"/sets/m/d1.fits", "/sets/m/darks/d2.fits"}));
    EXPECT_EQ(files[1], std::vector<std::string>{"/abs/f1.fits"});
    EXPECT_TRUE(files[2].empty());
    EXPECT_TRUE(files[3].empty());

    TMemIniFile ini;
    // A key from a former, longer list. It has to vanish, because after a later save with two
    // darks it would close the gap and come back as the third.
    ini.SetText("[Calibration]\nDark3=stale.fits\n");
    // Files inside the folder are stored relative to it, others with their full path. Frames holds
    // the total over the four lists, here 1 + 0 + 2 + 0 = 3. The exact list compared below also
    // fixes the order of the keys.
    WriteSetCalibration(ini, "/sets/m/", {{{"/sets/m/d1.fits"}, {}, {"/x/fd.fits", "/sets/m/s/fd2.fits"}, {}}});
    EXPECT_EQ(ini.ReadSectionValues("Calibration"),
              (std::vector<std::string>{"Dark1=d1.fits", "FlatDark1=/x/fd.fits", "FlatDark2=s/fd2.fits", "Frames=3"}));
}

namespace
{

// A pair set as the window builds it, with images inside the set's folder.
void BuildPairSet(TMemIniFile& ini, const std::string& folder)
{
    // The saved text is compared as a whole with the golden file, so a key or value changed here
    // needs the same change there. The Python test also expects some of these values in its output
    // line.
    ini.WriteString("Set", "Format", "OrvoRoddierSet");
    ini.WriteInteger("Set", "Version", 1);
    ini.WriteString("Set", "Method", SetMethodName(TRoddierSetMethod::smPair));
    ini.WriteString("Instrument", "ApertureMm", FloatToIni(200));
    ini.WriteString("Instrument", "PixelSizeUm", FloatToIni(2.9));
    ini.WriteBool("Instrument", "Autocollimation", false);
    ini.WriteString("Instrument", "DefocusMm", "0");
    ini.WriteInteger("Instrument", "DefocusSign", -1);
    ini.WriteString("Registration", "MaxShiftPx", "10");
    // The folder must end with a slash, since file names are simply appended to it; without one
    // the paths would lie outside the folder and be stored in full. One dark and one bias make
    // Frames=2.
    WriteSetCalibration(ini, folder, {{{folder + "dark/d1.fits"}, {}, {}, {"/elsewhere/bias.fits"}}});
    ini.WriteInteger("Solver", "Mode", 1);
    ini.WriteBool("Display", "KeepComa", true);
    // INTRA is written as Image1 and EXTRA as Image2. The images need not exist: saving does not
    // look for them, and the tests that use this set never create img/extra.fits.
    WritePairImages(ini, folder, folder + "intra.fits", folder + "img/extra.fits");
}

} // namespace

TEST(RoddierSetSaving, GoldenFileAndSaveOpenSaveIdentical)
{
    TSetFolder set;
    const std::string file = set / "pair.roddierset";
    TMemIniFile ini;
    BuildPairSet(ini, set.dir.Path());
    std::string error;
    ASSERT_TRUE(CommitSetFile(ini, file, error)) << error;
    EXPECT_EQ(ReadTextFile(file),
              ReadTextFile(orvo::testing::SourcePath("roddier/shared/tests/golden/pair.roddierset")));
    // Nothing but the set file may remain, so any helper file used during the save has to be gone
    // after a success.
    EXPECT_EQ(platform::testing::FolderEntries(set.dir.Path()), std::vector<std::string>{"pair.roddierset"});

    TMemIniFile reopened(file);
    TMemIniFile again;
    // Passing the text on to a second object imitates opening and saving. This save runs against
    // an existing file, unlike the first one, and merging with it must neither double nor reorder
    // anything.
    again.SetText(reopened.GetText());
    ASSERT_TRUE(CommitSetFile(again, file, error)) << error;
    EXPECT_EQ(ReadTextFile(file),
              ReadTextFile(orvo::testing::SourcePath("roddier/shared/tests/golden/pair.roddierset")));
}

TEST(RoddierSetSaving, KeepsWhatThisProgramDoesNotKnow)
{
    TSetFolder set({"intra", "extra", "other"});
    const std::string file = set / "hand.roddierset";
    // Written by hand or by a newer version: CR LF, a decimal comma, mixed-case names.
    WriteTextFile(file, "[set]\r\nmethod=Pair\r\n[INSTRUMENT]\r\npixelsizeum=2,9\r\nApertureMm=200\r\n"
                        "[Images]\r\ncount=3\r\n[image1]\r\nfile=intra.fits\r\nside=intra\r\nExposure=2.5\r\n"
                        "[Image2]\r\nFILE=extra.fits\r\nSide=Extra\r\nGain=100\r\n"
                        "[Image3]\r\nFile=other.fits\r\nFilter=R\r\n"
                        "[Telescope]\r\nName=Newton 200\r\n[Instrument]\r\nFutureKey=7\r\n");
    const TMemIniFile old(file);
    TRoddierSetMethod method{};
    ASSERT_TRUE(ReadSetMethod(old, method));
    EXPECT_EQ(method, TRoddierSetMethod::smPair);
    double pixel = 0;
    // The file has "pixelsizeum" under "[INSTRUMENT]", so this lookup works only because section
    // and key names are matched without regard to case.
    ASSERT_TRUE(TryIniFloat(old.ReadString("Instrument", "PixelSizeUm", ""), pixel));
    EXPECT_DOUBLE_EQ(pixel, 2.9);
    std::string intra, extra, error;
    // Both sides are claimed by Image1 and Image2, so Image3, which has no Side, finds no free
    // place and is left out without an error.
    ASSERT_TRUE(ReadPairImages(old, set.dir.Path(), intra, extra, error)) << error;
    EXPECT_EQ(intra, set / "intra.fits");
    EXPECT_EQ(extra, set / "extra.fits");

    // Saved again with the images swapped: unknown sections stay, known ones are rebuilt, and the
    // unknown keys follow their image file into its new section.
    TMemIniFile fresh;
    // Holds only what the program itself would write. Everything else in the saved file has to
    // come from the old file on disk, which CommitSetFile reads before replacing it.
    fresh.WriteString("Set", "Method", "pair");
    fresh.WriteString("Instrument", "PixelSizeUm", FloatToIni(pixel));
    WritePairImages(fresh, set.dir.Path(), extra, intra);
    ASSERT_TRUE(CommitSetFile(fresh, file, error)) << error;
    const TMemIniFile saved(file);
    EXPECT_EQ(saved.ReadString("Telescope", "Name", ""), "Newton 200");
    // Instrument is a section the program rebuilds, so an unknown key in it is dropped. Only image
    // sections carry their unknown keys over.
    EXPECT_FALSE(saved.ValueExists("Instrument", "FutureKey"));
    EXPECT_EQ(saved.ReadString("Instrument", "PixelSizeUm", ""), "2.9");
    EXPECT_EQ(saved.ReadString("Image1", "File", ""), "extra.fits");
    // Gain belonged to extra.fits in the old Image2 and is found again by file name, not by
    // section number. Side on the other hand is a known key and takes the new value, intra,
    // instead of the old one.
    EXPECT_EQ(saved.ReadString("Image1", "Gain", ""), "100");
    EXPECT_EQ(saved.ReadString("Image1", "Side", ""), "intra");
    EXPECT_EQ(saved.ReadString("Image2", "Exposure", ""), "2.5");
    // The new set has two images, so the third section goes together with its Filter key, and
    // Count drops from 3 to 2.
    EXPECT_FALSE(saved.SectionExists("Image3"));
    EXPECT_EQ(saved.ReadInteger("Images", "Count", 0), 2);
}

TEST(RoddierSetSaving, AFailedSaveLeavesTheOldFileWhole)
{
    TSetFolder set;
    const std::string file = set / "keep.roddierset";
    const std::string before = "[Set]\r\nMethod=pair\r\n[Telescope]\r\nName=kept\r\n";
    WriteTextFile(file, before);
    TMemIniFile big;
    big.WriteString("Set", "Method", "pair");
    // Far more than the 4096 bytes allowed in the child process, so the write is certain to be
    // cut.
    big.WriteString("Notes", "Text", std::string(200000, 'x'));

    // A file-size limit cuts the write of the new file in a child process.
    const pid_t child = ::fork();
    // The limit applies to a whole process, and lowering the hard limit cannot be undone without
    // privileges. It is therefore set in a child, and the test process keeps writing freely.
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Exceeding the limit raises SIGXFSZ, which by default ends the process. With the signal
        // ignored, the write returns an error instead, and CommitSetFile gets the chance to report
        // it.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        // The child answers through its exit code, because test failures recorded in it would not
        // reach the parent: 0 means that the save failed with the expected message. _exit skips
        // the exit handlers and the flushing of output buffers copied from the parent.
        const bool ok = CommitSetFile(big, file, error);
        ::_exit(!ok && error.rfind("cannot write " + file + ": ", 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadTextFile(file), before);

    // A set name that cannot be replaced reports the writer's text.
    const std::string folderInTheWay = set / "busy.roddierset";
    ASSERT_EQ(::mkdir(folderInTheWay.c_str(), 0755), 0);
    // With an entry inside, the folder can be neither replaced by a file nor removed as an empty
    // one, so the final step of the save has to fail.
    WriteTextFile(folderInTheWay + "/inside", "x");
    std::string error;
    EXPECT_FALSE(CommitSetFile(big, folderInTheWay, error));
    // rfind with position 0 tests for a prefix. The text after the colon comes from the system and
    // may differ, so it is not compared.
    EXPECT_EQ(error.rfind("cannot write " + folderInTheWay + ": ", 0), 0u) << error;
    // Both failed saves must have removed whatever they had begun to write: only the old set and
    // the obstructing folder are left.
    EXPECT_EQ(platform::testing::FolderEntries(set.dir.Path()),
              (std::vector<std::string>{"busy.roddierset", "keep.roddierset"}));

    // A folder that cannot be written.
    if (::geteuid() != 0)
    {
        // Root is not held back by permission bits, so this part runs for other users only. Mode
        // 0555 allows listing and entering the folder but not creating a file in it.
        const std::string locked = set / "locked";
        ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
        EXPECT_FALSE(CommitSetFile(big, locked + "/a.roddierset", error));
        EXPECT_EQ(error.rfind("cannot write " + locked + "/a.roddierset: ", 0), 0u) << error;
    }
}

TEST(RoddierSetPeers, PythonConfigParserReadsOursAndWritesOneWeRead)
{
    TSetFolder set({"intra", "extra"});
    const std::string ours = set / "ours.roddierset";
    TMemIniFile ini;
    BuildPairSet(ini, set.dir.Path());
    std::string error;
    ASSERT_TRUE(CommitSetFile(ini, ours, error)) << error;
    const std::string theirs = set / "theirs.roddierset";
    // By default configparser lowers the case of keys and treats percent signs as special; both
    // are switched off so that names and values pass through unchanged. Its writer puts blanks
    // around the equals sign, which makes the second file differ in form from one of ours.
    const std::string script =
        "import configparser,sys\n"
        "c=configparser.ConfigParser(interpolation=None)\nc.optionxform=str\n"
        "c.read(sys.argv[1])\n"
        "print(c['Set']['Method'], c['Images']['Count'], c['Image2']['File'], c['Image2']['Side'],"
        " c['Instrument']['PixelSizeUm'], c['Calibration']['Bias1'], c['Calibration']['Frames'])\n"
        "w=configparser.ConfigParser(interpolation=None)\nw.optionxform=str\n"
        "w['Set']={'Method':'FullFrame'}\n"
        "w['Images']={'Count':'2'}\n"
        "w['Image1']={'File':'extra.fits','Side':'extra'}\n"
        "w['Image2']={'File':'intra.fits'}\n"
        "w['Calibration']={'Dark1':'d.fits','Dark3':'e.fits'}\n"
        "w.write(open(sys.argv[2],'w'))\n";
    const auto r = orvo::testing::RunTool({orvo::testing::Python(), "-c", script, ours, theirs});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // One line with the values in the order printed: the path inside the folder is relative, the
    // one outside it is in full, and the last 2 is Frames, one dark plus one bias.
    EXPECT_EQ(r.Output, "pair 2 img/extra.fits extra 2.9 /elsewhere/bias.fits 2\n");

    const TMemIniFile back(theirs);
    TRoddierSetMethod method{};
    ASSERT_TRUE(ReadSetMethod(back, method));
    EXPECT_EQ(method, TRoddierSetMethod::smFullFrame);
    std::string intra, extra;
    // The method here is FullFrame, yet the image sections are read in the same way, as
    // ReadPairImages does not depend on Method. Image1 claims extra, so the unmarked Image2
    // becomes intra.
    ASSERT_TRUE(ReadPairImages(back, set.dir.Path(), intra, extra, error)) << error;
    EXPECT_EQ(intra, set / "intra.fits");
    EXPECT_EQ(extra, set / "extra.fits");
    TSetCalibrationFiles files;
    ASSERT_TRUE(ReadSetCalibration(back, set.dir.Path(), files));
    // Dark3 follows a gap and is ignored. The file d.fits does not exist, which the calibration
    // reader accepts.
    EXPECT_EQ(files[0], std::vector<std::string>{set / "d.fits"});
}
