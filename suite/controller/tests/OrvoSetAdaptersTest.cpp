// The set adapters against the analysers' own set readers: a job written as each dialect is
// opened by the analyser's reader, read back and merged into the same job; the refusals leave
// no file; the image merge and the profile merge follow their rules.

#include "suite/controller/OrvoSetAdapters.h"

#include "foucault/engine/FoucaultSet.h"
#include "interferogram/model/IFSet.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "ronchi/shared/RonchiImageSet.h"
#include "shartman/engine/SHSet.h"
#include "testing/OrvoTesting.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace suite
{
namespace
{

namespace fs = std::filesystem;

// Fixture with a valid mirror profile and four images, one for each kind of use from used to
// stacked. Two of them count for a set, the used frame0 and the reference frame2, so the written
// sets hold two images and a merge has to put back the other two. Tests set the test type
// themselves, since each module accepts only certain types.
class SetAdaptersTest : public ::testing::Test
{
protected:
    SetAdaptersTest()
    {
        job_.Folder = dir_.Path() + "job/";
        fs::create_directories(job_.Folder + "sets");
        fs::create_directories(dir_.Path() + "src");
        job_.Profile.Name = "Mirror 8";
        job_.Profile.DiameterMm = 203.2;
        job_.Profile.FocalMm = 1000;
        // 0 means that the radius is not given; the adapters then take twice the focal length,
        // 2000 here.
        job_.Profile.RocMm = 0;
        job_.Profile.ConicTarget = -1;
        job_.Profile.ObstructionRatio = 0.25;
        job_.Profile.PixelUm = 3.76;
        const TOrvoImageUse uses[] = {TOrvoImageUse::oiuUsed, TOrvoImageUse::oiuRejectedManual,
                                      TOrvoImageUse::oiuReference, TOrvoImageUse::oiuStacked};
        for (int32_t i = 0; i < 4; ++i)
        {
            const std::string file = dir_.Path() + "src/frame" + std::to_string(i) + ".fits";
            // One character instead of an image: the adapters write these paths into a set without
            // reading the files.
            orvo::testing::WriteTextFile(file, "x");
            // Includes an extra without a key and one without a value, the two odd forms that the
            // writer has to cope with.
            const int32_t index = job_.AddImage(file, {"Note=n" + std::to_string(i), "=ignored", "Empty="});
            job_.Images[size_t(index)].Use = uses[i];
            job_.Images[size_t(index)].Quality.Valid = true;
            // Star counts 10 to 13 mark the images, so a merge that mixes up their quality values
            // can be noticed.
            job_.Images[size_t(index)].Quality.Stars = 10 + i;
        }
    }

    orvo::testing::TTempDir dir_;
    TOrvoJob job_;
};

// One row for each reason to refuse. The path must stay empty, so a caller cannot take a stale
// path for a written set.
TEST_F(SetAdaptersTest, RefusalsNameTheReasonAndWriteNothing)
{
    struct TCase
    {
        TOrvoModuleId Module;
        TOrvoTestType Type;
        int32_t Images;
        std::string Error;
    };
    // The image limits are tried with one image too many: 9 for 8, 201 for 200 and 41 for 40. The
    // Roddier rows come from the other side, as one image cannot be both INTRA and EXTRA.
    const TCase cases[] = {
        {TOrvoModuleId::omOrvoCapture, TOrvoTestType::ottSinglePass, 1,
         ModuleTable(TOrvoModuleId::omOrvoCapture).Caption + " has no set file"},
        {TOrvoModuleId::omRonchi, TOrvoTestType::ottCenterOfCurvature, 1,
         "the Ronchi test of the module is at the focus (single pass or autocollimation), not at the centre of "
         "curvature"},
        {TOrvoModuleId::omFoucault, TOrvoTestType::ottSinglePass, 1,
         "the Foucault test of the module is at the centre of curvature"},
        {TOrvoModuleId::omRoddier, TOrvoTestType::ottCenterOfCurvature, 2,
         "the Roddier test of the module is a star test at the focus (single pass or autocollimation), not at the "
         "centre of curvature"},
        {TOrvoModuleId::omRonchi, TOrvoTestType::ottSinglePass, 9,
         "the Ronchi test takes at most 8 images (the job uses 9)"},
        {TOrvoModuleId::omSH, TOrvoTestType::ottSinglePass, 201,
         "the Shack-Hartmann test takes at most 200 images (the job uses 201)"},
        {TOrvoModuleId::omFoucault, TOrvoTestType::ottCenterOfCurvature, 41,
         "the Foucault test takes at most 40 images (the job uses 41)"},
        {TOrvoModuleId::omRoddier, TOrvoTestType::ottSinglePass, 1,
         "the Roddier test needs an INTRA and an EXTRA image"},
    };
    for (const TCase& c : cases)
    {
        TOrvoJob job = job_;
        job.Profile.TestType = c.Type;
        // Copies of the used first image, so the number given in the row is also the number that
        // counts for the set.
        job.Images.assign(size_t(c.Images), job_.Images[0]);
        std::string setPath, error;
        EXPECT_FALSE(WriteJobModuleSet(job, c.Module, setPath, error));
        // Only the start of the message is compared, so a text may go on with further advice.
        EXPECT_EQ(error.substr(0, c.Error.size()), c.Error);
        EXPECT_TRUE(setPath.empty());
    }
    TOrvoJob noFolder = job_;
    noFolder.Folder.clear();
    std::string setPath, error;
    EXPECT_FALSE(WriteJobModuleSet(noFolder, TOrvoModuleId::omIF, setPath, error));
    EXPECT_EQ(error, "the job has no folder");
    // The profile is checked before the set is written, and the prefix tells the user where to
    // look.
    job_.Profile.DiameterMm = -1;
    EXPECT_FALSE(WriteJobModuleSet(job_, TOrvoModuleId::omIF, setPath, error));
    EXPECT_EQ(error.rfind("profile: ", 0), 0u) << error;
    // Covers temporary files as well as sets, for all the refusals above that had a folder.
    EXPECT_TRUE(fs::is_empty(job_.Folder + "sets"));
}

// A text comparison of whole sets, so a change in the order of keys, in number formats or in line
// ends shows up too. A deliberate change of a dialect needs its golden file updated with it.
TEST_F(SetAdaptersTest, TheSetsEqualTheirGoldenFiles)
{
    // Each dialect written from one job: profile and header keys, the restored sections of the
    // same module (a stale image section among them), the images that count with their extras,
    // Count and the calibration keys. The golden files hold "@DIR@/" for the test's folder.
    job_.Profile.WavelengthNm = 546.1;
    job_.Profile.Channel = "green";
    // One master lies inside the sets folder and two outside it, so the golden files cover both
    // kinds of path; the third place is empty.
    job_.CalibMasters = {dir_.Path() + "masters/dark.fits", dir_.Path() + "job/sets/flats/flat.fits", "",
                         dir_.Path() + "masters/bias.fits"};
    // Images 0 and 2 form a complete pair for the Roddier dialect. Image 1 has a pair id of its
    // own but is rejected, so its id must not appear.
    job_.SetImageExtra(0, "PairId", "1");
    job_.SetImageExtra(0, "Side", "INTRA");
    job_.SetImageExtra(2, "PairId", "1");
    job_.SetImageExtra(2, "Side", "extra");
    job_.SetImageExtra(1, "PairId", "2");
    struct TCase
    {
        TOrvoModuleId Module;
        TOrvoTestType Type;
        std::string Golden;
    };
    const TCase cases[] = {{TOrvoModuleId::omRonchi, TOrvoTestType::ottSinglePass, "golden.ronchiset"},
                           {TOrvoModuleId::omIF, TOrvoTestType::ottAutocollimation, "golden.ifset"},
                           {TOrvoModuleId::omSH, TOrvoTestType::ottCenterOfCurvature, "golden.shset"},
                           {TOrvoModuleId::omFoucault, TOrvoTestType::ottCenterOfCurvature, "golden.foucaultset"},
                           {TOrvoModuleId::omRoddier, TOrvoTestType::ottAutocollimation, "golden.roddierset"}};
    // The tests need ORVO_SOURCE_DIR in the environment to find the golden files, and
    // ORVO_BINARY_DIR to store a differing result.
    const std::string dataDir = std::string(std::getenv("ORVO_SOURCE_DIR")) + "/suite/controller/tests/data/";
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Golden);
        TOrvoJob job = job_;
        job.Profile.TestType = c.Type;
        // Marks the sections below as taken over from the same module, the condition for writing
        // them into the set.
        job.SetModule = ModuleTable(c.Module).Name;
        job.SetSection("Options").Values = {{"Method", "fast"}, {"Blank", ""}};
        // Two images count, so Image3 has no place in the new set; written out, it would look like
        // a third image.
        job.SetSection("Image3").Values = {{"File", "/old/stale.fits"}, {"Note", "old"}};
        std::string setPath, error;
        ASSERT_TRUE(WriteJobModuleSet(job, c.Module, setPath, error)) << error;
        std::string text = orvo::testing::ReadTextFile(setPath);
        // Starts the next search at the place just replaced, not behind it. That ends because the
        // replacement does not contain the folder's path.
        for (size_t at = text.find(dir_.Path()); at != std::string::npos; at = text.find(dir_.Path(), at))
            text.replace(at, dir_.Path().size(), "@DIR@/");
        const std::string golden = orvo::testing::ReadTextFile(dataDir + c.Golden);
        EXPECT_EQ(text, golden);
        // Keeps the actual text in the build folder, where it can be compared with the golden file
        // or replace it after a wanted change.
        if (text != golden)
            orvo::testing::WriteTextFile(std::string(std::getenv("ORVO_BINARY_DIR")) + "/tests/" + c.Golden, text);

        // Sections taken over from another module's set are not written.
        job.SetModule = c.Module == TOrvoModuleId::omIF ? "OrvoRonchi" : "OrvoIF";
        ASSERT_TRUE(WriteJobModuleSet(job, c.Module, setPath, error)) << error;
        EXPECT_FALSE(platform::TMemIniFile(setPath).ValueExists("Options", "Method"));
    }
}

// Opens the written sets with the analysers' own loading code, so a key that writer and controller
// agree on but the analyser does not know would show here. Each dialect stores the optics in its
// own units and terms, which the expected numbers spell out.
TEST_F(SetAdaptersTest, TheAnalysersOpenTheSetsTheControllerWrites)
{
    job_.Profile.TestType = TOrvoTestType::ottAutocollimation;
    std::string setPath, error;
    ASSERT_TRUE(WriteJobModuleSet(job_, TOrvoModuleId::omIF, setPath, error)) << error;
    EXPECT_EQ(setPath, job_.Folder + "sets/job.ifset");
    // The set appears under its final name and no temporary file stays beside it.
    EXPECT_FALSE(fs::exists(setPath + ".tmp"));
    interferogram::TIFMeasurement ifm;
    ASSERT_TRUE(interferogram::LoadIFSet(setPath, ifm, error)) << error;
    EXPECT_EQ(ifm.Optics.Title, "Mirror 8");
    EXPECT_DOUBLE_EQ(ifm.Optics.DiameterMm, 203.2);
    EXPECT_DOUBLE_EQ(ifm.Optics.RocMm, 2000); // the effective radius of curvature
    // Frame0 and frame2; the rejected and the stacked image are left out, and the remaining order
    // is that of the job.
    ASSERT_EQ(ifm.Items.size(), 2u);
    EXPECT_EQ(ifm.Items[0].File, job_.ImageFullPath(0));
    EXPECT_EQ(ifm.Items[1].File, job_.ImageFullPath(2));

    job_.Profile.TestType = TOrvoTestType::ottSinglePass;
    // The profile's channel applies to the images of the set, so the second one has it as well.
    job_.Profile.Channel = "red";
    ASSERT_TRUE(WriteJobModuleSet(job_, TOrvoModuleId::omRonchi, setPath, error)) << error;
    ronchi::TRonchiImageSet ronchiSet;
    ASSERT_TRUE(ronchiSet.LoadFromFile(setPath, error)) << error;
    ASSERT_EQ(ronchiSet.Count(), 2);
    EXPECT_EQ(ronchiSet.Images[1].FileName, job_.ImageFullPath(2));
    EXPECT_EQ(ronchiSet.Images[1].Channel, ronchi::TRonchiChannel::rcRed);

    job_.Profile.TestType = TOrvoTestType::ottCenterOfCurvature;
    ASSERT_TRUE(WriteJobModuleSet(job_, TOrvoModuleId::omSH, setPath, error)) << error;
    shartman::TSHMeasurement sh;
    ASSERT_TRUE(shartman::LoadSHSetFile(setPath, sh, error)) << error;
    // In a test at the centre of curvature this dialect's focal length carries the radius: 2 x
    // 1000 mm.
    EXPECT_DOUBLE_EQ(sh.System.FocalMm, 2000);
    EXPECT_DOUBLE_EQ(sh.System.ObstructionPct, 25);
    ASSERT_EQ(sh.Images.size(), 2u);
    EXPECT_EQ(sh.Images[1].FileName, job_.ImageFullPath(2));

    ASSERT_TRUE(WriteJobModuleSet(job_, TOrvoModuleId::omFoucault, setPath, error)) << error;
    foucault::TFoucaultMeasurement fm;
    ASSERT_TRUE(foucault::LoadFoucaultSet(setPath, fm, error)) << error;
    EXPECT_DOUBLE_EQ(fm.Mirror.RocMm, 2000);
    // The Foucault set takes the obstruction in millimetres: 0.25 x 203.2 = 50.8.
    EXPECT_DOUBLE_EQ(fm.Mirror.ObstructionMm, 50.8);
    ASSERT_EQ(fm.Images.size(), 2u);
    EXPECT_EQ(fm.Images[0].FileName, job_.ImageFullPath(0));
}

// For each dialect the job is written, read back and merged with copies of its earlier state. The
// order matters: reading replaces images and profile, so the copies and the full paths have to be
// taken before it.
TEST_F(SetAdaptersTest, WriteReadAndMergeKeepTheJob)
{
    struct TCase
    {
        TOrvoModuleId Module;
        TOrvoTestType Type;
    };
    const TCase cases[] = {{TOrvoModuleId::omRonchi, TOrvoTestType::ottSinglePass},
                           {TOrvoModuleId::omIF, TOrvoTestType::ottAutocollimation},
                           {TOrvoModuleId::omSH, TOrvoTestType::ottCenterOfCurvature},
                           {TOrvoModuleId::omFoucault, TOrvoTestType::ottCenterOfCurvature}};
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(ModuleTable(c.Module).Name);
        TOrvoJob job = job_;
        job.Profile.TestType = c.Type;
        // For the interferogram set the radius is left at 0 to show the derived one; the other
        // dialects start with the same 2000 given directly. All four therefore end with one
        // expected value.
        job.Profile.RocMm = c.Module == TOrvoModuleId::omIF ? 0 : 2000;
        job.Profile.Channel = "green";
        job.CalibMasters[0] = dir_.Path() + "src/dark.fits";
        job.SetModule = ModuleTable(c.Module).Name;
        job.SetSection("Options").Values = {{"Method", "fast"}, {"Blank", ""}};
        std::string setPath, error;
        ASSERT_TRUE(WriteJobModuleSet(job, c.Module, setPath, error)) << error;

        const TOrvoProfile keptProfile = job.Profile;
        const TOrvoJobImages keptImages = job.Images;
        std::vector<std::string> keptPaths;
        for (int32_t i = 0; i < int32_t(job.Images.size()); ++i)
            keptPaths.push_back(job.ImageFullPath(i));
        ASSERT_TRUE(ReadSetIntoJob(job, setPath, error)) << error;
        EXPECT_EQ(job.Module, ModuleTable(c.Module).Name);
        // The two images put back are the rejected frame1 and the stacked frame3.
        EXPECT_EQ(MergeImagesAfterSet(job, keptImages, keptPaths), 2);
        TOrvoModuleId module{};
        ASSERT_TRUE(ModuleFromSetFile(setPath, module));
        EXPECT_EQ(module, c.Module);
        // Needs both profiles: the one read has the analyser's values, the kept one has what this
        // dialect cannot hold or expresses differently.
        job.Profile = MergeProfileFromSet(module, keptProfile, job.Profile);

        ASSERT_EQ(job.Images.size(), keptImages.size());
        for (int32_t i = 0; i < int32_t(job.Images.size()); ++i)
        {
            // The restored images have to stand in their old places, not behind those of the set.
            EXPECT_EQ(job.ImageFullPath(i), keptPaths[size_t(i)]);
            EXPECT_EQ(job.Images[size_t(i)].Use, keptImages[size_t(i)].Use);
            EXPECT_EQ(job.Images[size_t(i)].Quality.Stars, keptImages[size_t(i)].Quality.Stars);
        }
        EXPECT_EQ(job.GetImageExtra(0, "Note"), "n0");
        EXPECT_EQ(job.GetImageExtra(2, "Note"), "n2");
        const TOrvoProfile& p = job.Profile;
        EXPECT_EQ(p.Name, "Mirror 8");
        EXPECT_DOUBLE_EQ(p.DiameterMm, 203.2);
        EXPECT_DOUBLE_EQ(p.ObstructionRatio, 0.25);
        EXPECT_EQ(p.TestType, c.Type);
        EXPECT_EQ(p.Channel, "green");
        // The focal length stays 1000 although the sets at the centre of curvature carry the
        // radius of 2000 instead.
        EXPECT_DOUBLE_EQ(p.FocalMm, 1000);
        // The IF set carries the effective radius of curvature, so a RocMm of 0 comes back as it.
        EXPECT_DOUBLE_EQ(p.RocMm, 2000);
        const TOrvoSetSection& options = job.SetSection("Options");
        // The options are searched by key and value, since the section may hold further keys of
        // the dialect.
        const auto method = std::find(options.Values.begin(), options.Values.end(),
                                      std::pair<std::string, std::string>("Method", "fast"));
        EXPECT_NE(method, options.Values.end());
        // A key with an empty value has to survive as well; dropping it would change the
        // analyser's section.
        const auto blank =
            std::find(options.Values.begin(), options.Values.end(), std::pair<std::string, std::string>("Blank", ""));
        EXPECT_NE(blank, options.Values.end());
        for (const auto& [key, value] : options.Values)
            EXPECT_NE(key, "Channel"); // a profile key is never stored
        // SetSection also creates a section that is missing, as the code above uses it, so the
        // test asks for values and not merely for the section.
        EXPECT_EQ(job.SetSection("Dark").Values.size() > 0, true);
    }
}

// A channel can stand in the profile for the whole job or in an image's extra. A definite channel
// in the profile overrides the extras; with auto, an image keeps its own.
TEST_F(SetAdaptersTest, RonchiChannelsPerImageAndUniform)
{
    job_.Profile.TestType = TOrvoTestType::ottSinglePass;
    std::string setPath, error;
    ASSERT_TRUE(WriteJobModuleSet(job_, TOrvoModuleId::omRonchi, setPath, error)) << error;
    {
        platform::TMemIniFile ini(setPath);
        EXPECT_EQ(ini.ReadString("Image1", "Channel", ""), "auto");
        EXPECT_EQ(ini.ReadInteger("Set", "Count", -1), 2);
        EXPECT_FALSE(ini.SectionExists("Image3"));
    }
    // A channel the user chose per image in the analyser (an image extra once read back) stays
    // while the profile says auto.
    job_.SetImageExtra(2, "Channel", "blue");
    ASSERT_TRUE(WriteJobModuleSet(job_, TOrvoModuleId::omRonchi, setPath, error)) << error;
    // Image2 of the set is image 2 of the job, because the rejected image 1 takes no section.
    EXPECT_EQ(platform::TMemIniFile(setPath).ReadString("Image2", "Channel", ""), "blue");
    TOrvoJob mixed = job_;
    ASSERT_TRUE(ReadSetIntoJob(mixed, setPath, error)) << error;
    // The channels read are auto and blue, so no common one can go into the profile and the
    // difference stays with the image. The job read back has two images, hence index 1.
    EXPECT_EQ(mixed.Profile.Channel, "auto");
    EXPECT_EQ(mixed.GetImageExtra(1, "Channel"), "blue");

    // Blanks and case are cleaned up on writing. The extra "blue" is still on the image and must
    // give way to the profile.
    job_.Profile.Channel = " Red ";
    ASSERT_TRUE(WriteJobModuleSet(job_, TOrvoModuleId::omRonchi, setPath, error)) << error;
    EXPECT_EQ(platform::TMemIniFile(setPath).ReadString("Image2", "Channel", ""), "red");
    TOrvoJob uniform = job_;
    ASSERT_TRUE(ReadSetIntoJob(uniform, setPath, error)) << error;
    // With the same channel on both images it moves into the profile and the images get no extra,
    // so a later change in the profile takes effect on them.
    EXPECT_EQ(uniform.Profile.Channel, "red");
    EXPECT_EQ(uniform.GetImageExtra(1, "Channel"), "");
}

// A set edited by hand or by an analyser may use an extension in capitals, backslashes and
// relative paths. A file that cannot be read as a set must leave the job as it was.
TEST_F(SetAdaptersTest, ReadingBackResolvesPathsAndRefusesUnknownSets)
{
    const std::string setPath = job_.Folder + "sets/edited.IFSET";
    orvo::testing::WriteTextFile(setPath, "[IFSet]\nVersion=1\n[Images]\nCount=2\n[Image1]\nFile=..\\src\\a.fits\n"
                                          "[Image2]\nFile=/abs/b.fits\nRotation=\n[Dark]\nFlat1=flats/f.fits\n");
    TOrvoJob job = job_;
    std::string error;
    ASSERT_TRUE(ReadSetIntoJob(job, setPath, error)) << error;
    ASSERT_EQ(job.Images.size(), 2u);
    // The relative path starts at the set's folder: job/sets, one up, then src/a.fits. The
    // backslashes are taken as separators.
    EXPECT_EQ(job.ImageFullPath(0), job_.Folder + "src/a.fits");
    EXPECT_EQ(job.ImageFullPath(1), "/abs/b.fits");
    // The File key becomes the image's path and not an extra; the empty Rotation stays an extra.
    EXPECT_EQ(job.Images[1].Extras, std::vector<std::string>({"Rotation="}));
    // Calibration paths are resolved against the set's folder just like image paths.
    EXPECT_EQ(job.SetSection("Dark").Values[0].second, job_.Folder + "sets/flats/f.fits");
    // The set gives no title, so the profile is named after the file without its extension.
    EXPECT_EQ(job.Profile.Name, "edited");

    TOrvoJob unchanged = job_;
    EXPECT_FALSE(ReadSetIntoJob(unchanged, job_.Folder + "sets/none.ifset", error));
    EXPECT_EQ(error, "set not found: " + job_.Folder + "sets/none.ifset");
    orvo::testing::WriteTextFile(job_.Folder + "sets/x.txt", "[Set]\n");
    EXPECT_FALSE(ReadSetIntoJob(unchanged, job_.Folder + "sets/x.txt", error));
    EXPECT_EQ(error, "unknown set: x.txt");
    // Checked after both failed reads, so neither may have cleared the image list on its way to
    // the error.
    EXPECT_EQ(unchanged.Images.size(), job_.Images.size());
    TOrvoModuleId module{};
    // The file does not exist: the module follows from the extension alone, regardless of case.
    EXPECT_TRUE(ModuleFromSetFile("/a/JOB.RODDIERSET", module));
    EXPECT_EQ(module, TOrvoModuleId::omRoddier);
}

TEST_F(SetAdaptersTest, DamagedSetsReadAsFarAsTheyGo)
{
    // Each damaged set is read with the defaults for what is missing: the images are the image
    // sections up to Count that name a file, relative paths (with "..") resolve against the set
    // folder, and an unreadable number keeps the profile's default.
    const double defaultDiameter = TOrvoProfile{}.DiameterMm;
    struct TCase
    {
        std::string Name;
        std::string File;
        std::string Text;
        std::vector<std::string> Images; // relative to the job folder
        double DiameterMm;
    };
    // Image sections are looked up by number up to Count. With the huge Count, Image1 and Image3
    // are found although Image2 is missing, and the search must not run through two thousand
    // million numbers. A negative or unreadable Count gives no images, even where Image1 exists.
    const TCase cases[] = {
        {"no sections", "a.ifset", "", {}, defaultDiameter},
        {"no profile section",
         "a.ifset",
         "[Images]\nCount=1\n[Image1]\nFile=a.fits\n",
         {"sets/a.fits"},
         defaultDiameter},
        // A section given twice: the INI class keeps its first value of a key.
        {"duplicate sections",
         "a.ifset",
         "[Optics]\nDiameterMm=150\n[Images]\nCount=1\n[Image1]\nFile=a.fits\n[Optics]\nDiameterMm=160\n",
         {"sets/a.fits"},
         150},
        {"Count negative", "a.shset", "[Images]\nCount=-3\n[Image1]\nFile=a.fits\n", {}, defaultDiameter},
        {"Count huge",
         "a.foucaultset",
         "[Mirror]\nDiameterMm=200\n[Images]\nCount=2147483647\n[Image1]\nFile=a.fits\n[Image3]\nFile=c.fits\n",
         {"sets/a.fits", "sets/c.fits"},
         200},
        {"Count not a number", "a.ifset", "[Images]\nCount=two\n[Image1]\nFile=a.fits\n", {}, defaultDiameter},
        {"image without File",
         "a.ronchiset",
         "[Set]\nCount=3\n[Image1]\nChannel=red\n[Image2]\nFile=\n[Image3]\nFile=b.fits\n",
         {"sets/b.fits"},
         defaultDiameter},
        {"relative paths with ..",
         "a.roddierset",
         "[Images]\nCount=2\n[Image1]\nFile=../../src/../a.fits\n[Image2]\nFile=..\\b.fits\n",
         {"../a.fits", "b.fits"},
         defaultDiameter},
        {"numbers that are not numbers", "a.ifset", "[Optics]\nDiameterMm=wide\nFocalMm=1e999x\n", {}, defaultDiameter},
        {"wrong dialect under a known extension",
         "a.ifset",
         "[Set]\nCount=1\n[Instrument]\nApertureMm=120\n[Image1]\nFile=a.fits\n",
         {},
         defaultDiameter},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const std::string setPath = job_.Folder + "sets/" + c.File;
        orvo::testing::WriteTextFile(setPath, c.Text);
        TOrvoJob job = job_;
        std::string error;
        // Reading succeeds even for the empty text, since the known extension is enough to choose
        // the dialect.
        ASSERT_TRUE(ReadSetIntoJob(job, setPath, error)) << error;
        std::vector<std::string> images;
        for (int32_t i = 0; i < int32_t(job.Images.size()); ++i)
            images.push_back(job.ImageFullPath(i));
        std::vector<std::string> expected;
        // Expanding removes the ".." parts, so both sides are compared in one form. For the
        // Roddier row, job/sets plus ../../src/../a.fits ends one folder above the job, which the
        // table writes as ../a.fits.
        for (const std::string& image : c.Images)
            expected.push_back(platform::ExpandFileName(job_.Folder + image));
        EXPECT_EQ(images, expected);
        EXPECT_DOUBLE_EQ(job.Profile.DiameterMm, c.DiameterMm);
        // What the job had and the set does not name stays after the merge.
        std::vector<std::string> oldPaths;
        for (int32_t i = 0; i < int32_t(job_.Images.size()); ++i)
            oldPaths.push_back(job_.ImageFullPath(i));
        // The two are frame1 and frame3, which take no part in a set, so their absence from it
        // means nothing.
        EXPECT_EQ(MergeImagesAfterSet(job, job_.Images, oldPaths), 2);
        platform::DeleteFile(setPath);
    }
}

TEST_F(SetAdaptersTest, AnUnwritableSetsFolderLeavesNoSet)
{
    // A plain file where the sets folder should be.
    fs::remove_all(job_.Folder + "sets");
    // The folder cannot be created over a plain file, which makes the write fail even for a user
    // with full rights.
    orvo::testing::WriteTextFile(job_.Folder + "sets", "not a folder");
    job_.Profile.TestType = TOrvoTestType::ottCenterOfCurvature;
    std::string setPath, error;
    EXPECT_FALSE(WriteJobModuleSet(job_, TOrvoModuleId::omSH, setPath, error));
    EXPECT_EQ(error, "cannot create the folder " + job_.Folder + "sets/");
    EXPECT_TRUE(setPath.empty());
    // The file in the way must be left as it was, neither replaced nor removed.
    EXPECT_EQ(orvo::testing::ReadTextFile(job_.Folder + "sets"), "not a folder");
}

TEST_F(SetAdaptersTest, MergedImagesMatchFullPathsCaseSensitively)
{
    // The analyser kept frame0, removed frame2 and added a new one; the job's spelling of frame0
    // in other case is a different file on Linux.
    TOrvoJob job = job_;
    job.Images.clear();
    // The new image comes first in the set, so the expected order below cannot arise by simply
    // keeping the set's order.
    job.AddImage(dir_.Path() + "src/new.fits", {});
    job.AddImage(dir_.Path() + "src/frame0.fits", {"Rotation=5"});
    job.AddImage(dir_.Path() + "src/FRAME0.fits", {});
    std::vector<std::string> oldPaths;
    for (int32_t i = 0; i < int32_t(job_.Images.size()); ++i)
        oldPaths.push_back(job_.ImageFullPath(i));
    // Frame1 and frame3 come back because they were not in the set to begin with. Frame2 was, so
    // its absence means that the user removed it in the analyser, and it stays away.
    EXPECT_EQ(MergeImagesAfterSet(job, job_.Images, oldPaths), 2);
    std::vector<std::string> paths;
    for (int32_t i = 0; i < int32_t(job.Images.size()); ++i)
        paths.push_back(platform::ExtractFileName(job.ImageFullPath(i)));
    // Images the job already had come first in their old order, then the new ones in the order of
    // the set.
    EXPECT_EQ(paths,
              std::vector<std::string>({"frame0.fits", "frame1.fits", "frame3.fits", "new.fits", "FRAME0.fits"}));
    // For an image known on both sides the extras come from the set, where the analyser may have
    // changed them, and the quality from the job, as the next check shows.
    EXPECT_EQ(job.Images[0].Extras, std::vector<std::string>({"Rotation=5"}));
    EXPECT_EQ(job.Images[0].Quality.Stars, 10);
    EXPECT_EQ(job.Images[1].Use, TOrvoImageUse::oiuRejectedManual);
    EXPECT_EQ(job.Images[2].Use, TOrvoImageUse::oiuStacked);
}

// A dialect can lose a value or round it. The merge therefore keeps the job's number where the set
// has no place for it or agrees within a small tolerance, and otherwise takes the set's number.
TEST(SetAdapters, ProfileMergeKeepsTheJobsNumbersWhereTheSetAgrees)
{
    TOrvoProfile old;
    old.Name = "Kept";
    old.FocalMm = 1000;
    old.RocMm = 1990;
    old.PixelUm = 2.4;
    old.ConicTarget = -1.05;
    // Starts as a copy of the old profile; only the values changed below can make a difference in
    // the result.
    TOrvoProfile read = old;
    read.Name = "set";
    read.PixelUm = 0;
    read.ConicTarget = -1;
    read.RocMm = 0;
    struct TCase
    {
        TOrvoModuleId Module;
        double ReadFocal;
        double RocKept;
        double PixelKept;
        double ConicKept;
    };
    // A focal length off by 5e-7 of its value still agrees, so the radius of 1990 stays; off by
    // 2e-6 it counts as changed and the radius read, 0, is taken. The interferogram row takes
    // radius and conic from the set, the Roddier row takes the pixel size.
    const TCase cases[] = {
        {TOrvoModuleId::omRonchi, 1000 * (1 + 5e-7), 1990, 2.4, -1.05},
        {TOrvoModuleId::omRonchi, 1000 * (1 + 2e-6), 0, 2.4, -1.05},
        {TOrvoModuleId::omIF, 1000, 0, 2.4, -1},
        {TOrvoModuleId::omRoddier, 1000, 1990, 0, -1.05},
    };
    for (const TCase& c : cases)
    {
        // The same profile is used for all rows, and this is its one value that changes between
        // them.
        read.FocalMm = c.ReadFocal;
        const TOrvoProfile p = MergeProfileFromSet(c.Module, old, read);
        EXPECT_EQ(p.Name, "Kept");
        EXPECT_DOUBLE_EQ(p.RocMm, c.RocKept) << ModuleTable(c.Module).Name;
        EXPECT_DOUBLE_EQ(p.PixelUm, c.PixelKept) << ModuleTable(c.Module).Name;
        EXPECT_DOUBLE_EQ(p.ConicTarget, c.ConicKept) << ModuleTable(c.Module).Name;
    }
    // Foucault: the job's focal length and radius stay when the set's radius is the job's.
    read.TestType = TOrvoTestType::ottCenterOfCurvature;
    // The set holds the radius, and 995 is merely half of it. Since the radius agrees with the
    // job's, the job keeps its own 1000, which need not be exactly half of 1990.
    read.RocMm = 1990;
    read.FocalMm = 995;
    const TOrvoProfile f = MergeProfileFromSet(TOrvoModuleId::omFoucault, old, read);
    EXPECT_DOUBLE_EQ(f.FocalMm, 1000);
    EXPECT_DOUBLE_EQ(f.RocMm, 1990);
}

} // namespace
} // namespace suite
