// The Roddier dialect of the set adapters: the pairing rules and the multi-frame method, the
// calibration keys, the set opened by the Roddier window's own reader (offscreen), and the XISF
// images converted into float FITS copies (fitsverify, astropy), cached by path and time.

#include "suite/controller/OrvoSetAdapterRoddier.h"

#include "framework/image/OrvoXisf.h"
#include "framework/image/tests/ImageFixtures.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "roddier/app/MainUnit.h"
#include "roddier/app/MainUnitSet.h"
#include "services/OrvoStack.h"
#include "suite/controller/OrvoSetAdapters.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace suite
{
namespace
{

namespace fs = std::filesystem;
using orvo::testing::RunTool;

// A defocused disc of radius 24 on 64 x 64 samples.
TDoubleMatrix Disc(double level)
{
    // The background is 10 and the disc rises by one per column, so a sample shows both its
    // brightness level and its column. With level 1000, row 31 and column 40 hold 1040, the value
    // the converted copy is checked for.
    TDoubleMatrix m;
    m.Assign(64, 64, 10.0);
    // The centre 31.5 lies between two samples, which keeps the disc symmetric on an even number
    // of samples.
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
            if ((x - 31.5) * (x - 31.5) + (y - 31.5) * (y - 31.5) <= 24 * 24)
                m[y][x] = level + x;
    return m;
}

// Fixture with a job for a 200 mm Newton in single pass and no images yet. Tests create image
// files with Fits, enter them with Add and call Write, which produces the set through
// WriteJobModuleSet and hands it back as an INI file. The order of the Add calls is the order of
// the images in the job and therefore of the image sections in the set.
class RoddierSetAdapterTest : public ::testing::Test
{
protected:
    RoddierSetAdapterTest()
    {
        job_.Folder = dir_.Path() + "job/";
        // Only the source folder is made here; the job folder and its sets folder are left to the
        // code under test.
        fs::create_directories(dir_.Path() + "src");
        job_.Profile.Name = "Newton 8";
        job_.Profile.DiameterMm = 200;
        job_.Profile.FocalMm = 1000;
        job_.Profile.PixelUm = 3.76;
        job_.Profile.WavelengthNm = 550;
        job_.Profile.ObstructionRatio = 0.25;
        job_.Profile.TestType = TOrvoTestType::ottSinglePass;
    }
    // Returns the full path, the form in which the job and the set are compared later.
    std::string Fits(const std::string& name, double level)
    {
        const std::string file = dir_.Path() + "src/" + name;
        SaveFloatFits(file, Disc(level), {});
        return file;
    }
    // The extras are "Key=Value" texts. The use is set afterwards on the index that AddImage
    // returns.
    void Add(const std::string& file, const std::vector<std::string>& extras,
             TOrvoImageUse use = TOrvoImageUse::oiuUsed)
    {
        const int32_t i = job_.AddImage(file, extras);
        job_.Images[size_t(i)].Use = use;
    }
    // Writes the job as it stands now, so a test changes job_ and calls this again to see the
    // effect. A failure is reported but does not stop the test, since the function returns a
    // value.
    platform::TMemIniFile Write()
    {
        std::string setPath, error;
        EXPECT_TRUE(WriteJobModuleSet(job_, TOrvoModuleId::omRoddier, setPath, error)) << error;
        setPath_ = setPath;
        return platform::TMemIniFile(setPath);
    }

    orvo::testing::TTempDir dir_;
    TOrvoJob job_;
    // Path of the set written last, for tests that open it with another reader.
    std::string setPath_;
};

// A PairId is written only when an INTRA and an EXTRA with the same numeric id both take part in
// the set. An image of an incomplete pair stays in the set and merely loses its id.
TEST_F(RoddierSetAdapterTest, PairIdOnlyForCompletePairsAndMultiFrameForTwo)
{
    const std::string a = Fits("a.fits", 1000), b = Fits("b.fits", 900);
    struct TImage
    {
        std::vector<std::string> Extras;
        TOrvoImageUse Use;
        const char* Written; // the PairId written, "" for none
    };
    // Pair 1 is complete although the sides differ in case and one image is the reference. Pair 3
    // has both sides, but its INTRA is rejected, which leaves the EXTRA alone.
    const TImage images[] = {
        {{"PairId=1", "Side=INTRA"}, TOrvoImageUse::oiuUsed, "1"},
        {{"Side=extra", "PairId=1"}, TOrvoImageUse::oiuReference, "1"},
        {{"PairId=2", "Side=intra"}, TOrvoImageUse::oiuUsed, ""},           // no EXTRA of pair 2
        {{"PairId=3", "Side=extra"}, TOrvoImageUse::oiuUsed, ""},           // its INTRA is rejected
        {{"PairId=3", "Side=intra"}, TOrvoImageUse::oiuRejectedManual, ""}, // not in the set
        {{"PairId=x", "Side=intra"}, TOrvoImageUse::oiuUsed, ""},           // not a number
    };
    // The first image gets one file and the other five share the second: pairing goes by the
    // extras, not by the file. Comparing addresses works because the loop runs over references
    // into the array.
    for (const TImage& image : images)
        Add(&image == &images[0] ? a : b, image.Extras, image.Use);
    EXPECT_EQ(CompleteRoddierPairs(job_), (std::set<std::string>{"1"}));
    platform::TMemIniFile ini = Write();
    // Six images less the rejected one.
    EXPECT_EQ(ini.ReadInteger("Images", "Count", 0), 5);
    // Sections are numbered over the written images without gaps: the rejected fifth row is
    // skipped, so the sixth row is Image5.
    int32_t n = 0;
    for (const TImage& image : images)
    {
        if (image.Use == TOrvoImageUse::oiuRejectedManual)
            continue;
        const std::string section = "Image" + std::to_string(++n);
        EXPECT_EQ(ini.ReadString(section, "PairId", ""), image.Written) << section;
    }
    // A single complete pair writes no method.
    EXPECT_EQ(ini.ReadString("Set", "Method", ""), "");
    EXPECT_EQ(ini.ReadString("Set", "Format", ""), "OrvoRoddierSet");
    EXPECT_EQ(ini.ReadString("Instrument", "PixelSizeUm", ""), "3.76");
    // The profile holds a ratio and the set a percentage: 0.25 becomes 25.
    EXPECT_EQ(ini.ReadString("Instrument", "ObstructionPct", ""), "25");

    // Two complete pairs: a multi-frame set, unless the set taken over names a method.
    Add(a, {"PairId=2", "Side=Extra"});
    // The new EXTRA completes pair 2, whose INTRA has been in the job from the start.
    EXPECT_EQ(CompleteRoddierPairs(job_), (std::set<std::string>{"1", "2"}));
    EXPECT_EQ(Write().ReadString("Set", "Method", ""), "multiframe");
    // Sections are restored when the set taken over came from the same module, and then its method
    // wins over the computed "multiframe".
    job_.SetModule = "OrvoRoddier";
    job_.SetSections = {{"Set", {{"Method", "pair"}}}};
    EXPECT_EQ(Write().ReadString("Set", "Method", ""), "pair");
}

TEST_F(RoddierSetAdapterTest, CalibrationKeysAndTheWindowOpensTheSet)
{
    const std::string intra = Fits("intra.fits", 1000), extra = Fits("extra.fits", 800);
    const std::string dark = Fits("dark.fits", 5), flat = Fits("flat.fits", 1);
    // No PairId here: one INTRA and one EXTRA make a usable set by their sides alone.
    Add(intra, {"Side=intra"});
    Add(extra, {"Side=extra"});
    // The first two places reach Dark1 and Flat1. An empty place writes no key, rather than a key
    // with an empty value.
    job_.CalibMasters = {dark, flat, "", ""};
    platform::TMemIniFile ini = Write();
    EXPECT_EQ(ini.ReadString("Calibration", "Dark1", ""), dark);
    EXPECT_EQ(ini.ReadString("Calibration", "Flat1", ""), flat);
    EXPECT_FALSE(ini.ValueExists("Calibration", "FlatDark1"));
    EXPECT_EQ(ini.ReadInteger("Calibration", "Frames", 0), 2);
    EXPECT_EQ(ini.ReadString("Registration", "PhotometricCalibration", ""), "1");

    // The Roddier window's reader shows the images and the profile.
    job_.CalibMasters = {"", "", "", ""};
    // Written again without masters, so the file that setPath_ names now holds just the images and
    // the profile.
    Write();
    // Set before the application and the form are created, so that a configuration read during
    // their construction already comes from the temporary folder.
    orvo::testing::TScopedEnv config{"ORVO_CONFIG_DIR", dir_.Path().c_str()};
    // QApplication keeps references to argc and argv, so both have to outlive it.
    int argc = 1;
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    // Widgets need an application object. The form is declared after it and so destroyed before
    // it.
    QApplication app(argc, argv);
    roddier::TMainForm form;
    std::string error;
    ASSERT_TRUE(roddier::ReadSetFile(form, setPath_, error)) << error;
    EXPECT_EQ(form.IntraFile, intra);
    EXPECT_EQ(form.ExtraFile, extra);
    // The width shows that the reader loaded the image and did not just take over its name.
    EXPECT_EQ(form.IntraImage.Width(), 64);
    EXPECT_EQ(form.edApertureMm->text().toStdString(), "200");
    EXPECT_EQ(form.edPixelSizeUm->text().toStdString(), "3.76");
    EXPECT_EQ(form.edCentralObstructionPct->text().toStdString(), "25");
    // The single-pass test type of the profile arrives as an unchecked autocollimation box.
    EXPECT_FALSE(form.cbAutocolimation->isChecked());
}

// The copy's name depends on the source path and its modification time. An existing copy under
// that name is therefore used as it is, and a touched source gets a new name instead of
// overwriting the old copy.
TEST_F(RoddierSetAdapterTest, XisfIsConvertedOnceAndAgainWhenTouched)
{
    const std::string mosaic = dir_.Path() + "src/mosaic.xisf";
    framework::TXisfWriteOptions options = framework::DefaultXisfWriteOptions();
    // One plane with a Bayer pattern, so the copy should keep both the samples and the pattern.
    // The colour file below has three planes, which have to become one.
    framework::WriteXisfFile(mosaic, {Disc(1000)}, options, {"EXPTIME=12.5", "BAYERPAT=RGGB"});
    const std::string colour = dir_.Path() + "src/colour.xisf";
    framework::WriteXisfFile(colour, {Disc(900), Disc(600), Disc(300)}, options, {"EXPTIME=2"});
    const std::string folder = job_.Folder + "sets/";
    std::string error;
    // The counter runs on through the whole process, so the test compares with its value at this
    // point.
    const int32_t loads = RoddierConversionLoads();
    const std::string a = ConvertForRoddier(mosaic, folder, error);
    ASSERT_FALSE(a.empty()) << error;
    EXPECT_EQ(a, RoddierConvertedName(mosaic, folder));
    // A search with rfind from position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(a.rfind(folder + "converted/mosaic-", 0), 0u) << a;
    EXPECT_EQ(a.size(), (folder + "converted/mosaic-").size() + 8 + 5);
    const std::string b = ConvertForRoddier(colour, folder, error);
    ASSERT_FALSE(b.empty()) << error;
    EXPECT_EQ(RoddierConversionLoads(), loads + 2);
    EXPECT_EQ(ConvertForRoddier(mosaic, folder, error), a);
    EXPECT_EQ(RoddierConversionLoads(), loads + 2); // the cache: the source is not opened
    // This file does not exist. Its path comes back unchanged, so a FITS source is passed on
    // without being opened.
    EXPECT_EQ(ConvertForRoddier(dir_.Path() + "src/plain.fits", folder, error), dir_.Path() + "src/plain.fits");

    for (const std::string& file : {a, b})
    {
        // The outside checker judges the files by the FITS standard, independently of our own
        // writer; exit code 0 means that it found no errors.
        const auto verify = RunTool({"fitsverify", "-q", file}, {}, 60000);
        EXPECT_EQ(verify.ExitCode, 0) << verify.Output;
    }
    // Astropy serves as a second, independent reader, so an error made alike in our writer and our
    // reader would still show.
    const std::string script =
        "from astropy.io import fits\n"
        "import sys\n"
        "a = fits.open(sys.argv[1])[0]\n"
        "b = fits.open(sys.argv[2])[0]\n"
        "print(a.header['BAYERPAT'], float(a.header['EXPTIME']), float(a.data[31, 40]), a.data.shape)\n"
        "print('BAYERPAT' in b.header, float(b.header['EXPTIME']), b.data.shape)\n";
    orvo::testing::WriteTextFile(dir_.Path() + "read.py", script);
    const auto read = RunTool({orvo::testing::Python(), dir_.Path() + "read.py", a, b}, {}, 60000);
    ASSERT_EQ(read.ExitCode, 0) << read.Output;
    // Row 31, column 40 of the first disc is 1000 + 40. The colour copy has a single 64 x 64 plane
    // and no Bayer key, and both copies keep their exposure time.
    EXPECT_EQ(read.Output, "RGGB 12.5 1040.0 (64, 64)\nFalse 2.0 (64, 64)\n");

    // A new modification time: a new copy.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Same samples and same header as before, so nothing but the modification time can cause the
    // new copy. The pause above makes sure that the two times differ.
    framework::WriteXisfFile(mosaic, {Disc(1000)}, options, {"EXPTIME=12.5", "BAYERPAT=RGGB"});
    const std::string c = ConvertForRoddier(mosaic, folder, error);
    EXPECT_NE(c, a);
    EXPECT_TRUE(platform::FileExists(c));
    EXPECT_EQ(RoddierConversionLoads(), loads + 3);

    // A set with the XISF image names its copy; a failed conversion fails the write.
    Add(mosaic, {"Side=intra"});
    // Both copies exist already, so the set should name the cached paths found above.
    Add(colour, {"Side=extra"});
    platform::TMemIniFile ini = Write();
    EXPECT_EQ(ini.ReadString("Image1", "File", ""), c);
    EXPECT_EQ(ini.ReadString("Image2", "File", ""), b);
    // Begins like an XISF file but has no valid content, so the failure comes from reading it and
    // not from its file name.
    orvo::testing::WriteTextFile(dir_.Path() + "src/broken.xisf", "XISF0100 not really");
    job_.Images[0].File = dir_.Path() + "src/broken.xisf";
    std::string setPath;
    EXPECT_FALSE(WriteJobModuleSet(job_, TOrvoModuleId::omRoddier, setPath, error));
    EXPECT_FALSE(error.empty());
    // After the failed conversion no temporary file may be left, neither beside the sets nor in
    // the folder of the copies.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST_F(RoddierSetAdapterTest, CameraRawIsConvertedAsItsMosaicOrItsLuminance)
{
    // Synthetic DNG files of the image tests' generator, decoded by LibRaw: a Bayer sensor keeps
    // its mosaic and pattern; a linear (no Bayer) file falls back to its luminance.
    const std::string bayer = dir_.Path() + "src/bayer.dng", linear = dir_.Path() + "src/linear.dng";
    fs::copy_file(framework::test::Fixture("bayer_rggb.dng"), bayer);
    fs::copy_file(framework::test::Fixture("linear_rgb.dng"), linear);
    // The generator's own sensor values, used below for the image size and for one sample.
    const framework::test::TTruth truth =
        framework::test::ReadTruth(framework::test::Fixture("bayer_rggb.dng.truth.u16"));
    const std::string folder = job_.Folder + "sets/";
    std::string error;
    const std::string a = ConvertForRoddier(bayer, folder, error);
    ASSERT_FALSE(a.empty()) << error;
    // Camera raw files follow the same naming rule as XISF files.
    EXPECT_EQ(a, RoddierConvertedName(bayer, folder));
    const std::string b = ConvertForRoddier(linear, folder, error);
    ASSERT_FALSE(b.empty()) << error;
    for (const std::string& file : {a, b})
    {
        const auto verify = RunTool({"fitsverify", "-q", file}, {}, 60000);
        EXPECT_EQ(verify.ExitCode, 0) << verify.Output;
    }
    // Reads one sample away from the corner and off the diagonal, so swapped rows and columns
    // would be likely to show.
    const std::string script = "from astropy.io import fits\n"
                               "import sys\n"
                               "a = fits.open(sys.argv[1])[0]\n"
                               "b = fits.open(sys.argv[2])[0]\n"
                               "print(a.header['BAYERPAT'], float(a.header['EXPTIME']), a.data.shape, "
                               "float(a.data[3, 5]))\n"
                               "print('BAYERPAT' in b.header, float(b.header['EXPTIME']), b.data.shape)\n";
    orvo::testing::WriteTextFile(dir_.Path() + "read.py", script);
    const auto read = RunTool({orvo::testing::Python(), dir_.Path() + "read.py", a, b}, {}, 60000);
    ASSERT_EQ(read.ExitCode, 0) << read.Output;
    // Built from the truth file, so a fixture of another size needs no change here. The sample is
    // printed as a whole number and ".0" is added, because Python prints it as a float.
    std::ostringstream expected;
    // The exposure of 0.02 s is held as a 32-bit float, and its nearest value printed with 15
    // digits is 0.0199999995529652.
    expected << "RGGB 0.0199999995529652 (" << truth.Height << ", " << truth.Width << ") " << truth.At(3, 5)
             << ".0\nFalse 30.0 (" << truth.Height << ", " << truth.Width << ")\n";
    EXPECT_EQ(read.Output, expected.str());
}

// Goes once around: write the set, read it back, which replaces the job's images and profile by
// what the set holds, then merge in what was kept from before. The result must be the job as it
// was.
TEST_F(RoddierSetAdapterTest, WriteReadAndMergeKeepTheJob)
{
    const std::string intra = Fits("intra.fits", 1000), extra = Fits("extra.fits", 800);
    Add(intra, {"PairId=1", "Side=intra", "DefocusMm=-2.4"});
    // Rejected for quality, so the set does not name it. It stands between the two others to show
    // that the merge puts it back in its old place.
    Add(Fits("blurred.fits", 700), {"PairId=1", "Side=intra"}, TOrvoImageUse::oiuRejectedQuality);
    Add(extra, {"PairId=1", "Side=extra", "DefocusMm=2.4"}, TOrvoImageUse::oiuReference);
    job_.Profile.TestType = TOrvoTestType::ottAutocollimation;
    job_.Profile.ConicTarget = -1;
    job_.Profile.Channel = "green";
    Write();
    // These copies must be taken before ReadSetIntoJob, which overwrites both members. The full
    // paths are computed now too, because they are what the merge matches images by.
    const TOrvoProfile keptProfile = job_.Profile;
    const TOrvoJobImages keptImages = job_.Images;
    std::vector<std::string> keptPaths;
    for (int32_t i = 0; i < int32_t(job_.Images.size()); ++i)
        keptPaths.push_back(job_.ImageFullPath(i));
    std::string error;
    ASSERT_TRUE(ReadSetIntoJob(job_, setPath_, error)) << error;
    EXPECT_EQ(job_.Module, "OrvoRoddier");
    // The one image put back is the rejected one; the other two came with the set.
    EXPECT_EQ(MergeImagesAfterSet(job_, keptImages, keptPaths), 1);
    TOrvoModuleId module{};
    ASSERT_TRUE(ModuleFromSetFile(setPath_, module));
    job_.Profile = MergeProfileFromSet(module, keptProfile, job_.Profile);
    ASSERT_EQ(job_.Images.size(), keptImages.size());
    for (int32_t i = 0; i < int32_t(job_.Images.size()); ++i)
    {
        EXPECT_EQ(job_.ImageFullPath(i), keptPaths[size_t(i)]);
        EXPECT_EQ(job_.Images[size_t(i)].Use, keptImages[size_t(i)].Use);
    }
    // The pair id survives because images 0 and 2 complete pair 1; half a pair would have lost it
    // in the set.
    EXPECT_EQ(job_.GetImageExtra(0, "PairId"), "1");
    EXPECT_EQ(job_.GetImageExtra(2, "Side"), "extra");
    EXPECT_EQ(job_.GetImageExtra(2, "DefocusMm"), "2.4");
    const TOrvoProfile& p = job_.Profile;
    EXPECT_EQ(p.Name, "Newton 8");
    EXPECT_EQ(p.Channel, "green");
    EXPECT_DOUBLE_EQ(p.DiameterMm, 200);
    EXPECT_DOUBLE_EQ(p.FocalMm, 1000);
    EXPECT_DOUBLE_EQ(p.PixelUm, 3.76);
    EXPECT_DOUBLE_EQ(p.ObstructionRatio, 0.25);
    EXPECT_DOUBLE_EQ(p.ConicTarget, -1);
    EXPECT_EQ(p.TestType, TOrvoTestType::ottAutocollimation);
}

} // namespace
} // namespace suite
