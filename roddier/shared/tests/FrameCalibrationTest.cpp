// The frame calibration of the Roddier analyser: masters and calibrated images against numpy
// (roddier/shared/tests/calibration_fixture.py), every description and summary text, the master
// cache, the settings file and the lock.

#include "roddier/shared/FrameCalibration.h"

#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Exception.h"
#include "testing/OrvoTesting.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace roddier
{
namespace
{

using orvo::testing::ReadTextFile;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using K = TCalibrationFrameKind;

// The static is initialised on the first call, so GeneratedDir is called once in this process and
// later calls return the same path.
const std::string& Fixture()
{
    static const std::string dir = orvo::testing::GeneratedDir("roddier/shared/tests/calibration_fixture.py");
    return dir;
}

std::string F(const std::string& name)
{
    return Fixture() + "/" + name;
}

// Reads raw doubles into h rows of w columns. A file with several planes stores them one after
// another, so plane 2 of a 32 x 40 file starts at byte 2 * 32 * 40 * 8 = 20480. The constructor
// takes height first, while the texts checked below print width first ("40 x 32 px").
TDoubleImage ReadBin(const std::string& name, int32_t h = 32, int32_t w = 40, int32_t plane = 0)
{
    TDoubleImage img(h, w);
    std::ifstream in(F(name), std::ios::binary);
    // The cast comes first so that the whole product is computed in the stream's offset type and
    // not in 32 bits.
    in.seekg(std::streamoff(plane) * h * w * 8);
    in.read(reinterpret_cast<char*>(img.Data()), std::streamsize(img.Size() * sizeof(double)));
    return img;
}

// The worst pixel difference, divided by the expected value where that exceeds 1 and left absolute
// below it. Expecting 1000 and getting 1000.001 gives 1e-6; expecting 0 and getting 0.001 gives
// 0.001, with no division by zero.
double MaxRelativeDifference(const TDoubleImage& a, const TDoubleImage& b)
{
    // Images of different shape start at infinity, so they fail any tolerance even if the pixels
    // they share agree.
    double worst = a.Width() == b.Width() && a.Height() == b.Height() ? 0 : INFINITY;
    for (size_t i = 0; i < a.Size() && i < b.Size(); ++i)
        worst = std::max(worst, std::fabs(a.Data()[i] - b.Data()[i]) / std::max(1.0, std::fabs(b.Data()[i])));
    return worst;
}

// Builds enabled settings from (kind, names) pairs. A name without a slash is taken from the
// fixture folder; one with a slash, such as a path in a temporary folder, is kept as it stands. A
// kind that is not named keeps an empty list.
TFrameCalibrationSettings Lists(std::initializer_list<std::pair<K, std::vector<std::string>>> lists)
{
    TFrameCalibrationSettings s;
    s.Enabled = true;
    for (const auto& [kind, names] : lists)
        for (const std::string& n : names)
            s[kind].push_back(n.find('/') == std::string::npos ? F(n) : n);
    return s;
}

// The list lengths matter to the expected texts: one file is used as it is, two are averaged
// ("mean"), three or more here give a "median".
const std::vector<std::string> kDarks = {"dark1.fits", "dark2.fits", "dark3.fits"};
const std::vector<std::string> kBiases = {"bias1.fits", "bias2.fits"};
const std::vector<std::string> kFlats = {"flat1.fits", "flat2.fits", "flat3.fits", "flat4.fits"};

// Installs the settings and calibrates the image in place, returning the description. The settings
// stay installed afterwards, and installing the same lists again keeps the cached masters, which
// MasterCache relies on.
std::string Calibrate(const TFrameCalibrationSettings& s, TDoubleImage& image, double exposure)
{
    SetCalibrationSettings(s);
    std::string text;
    CalibrateMonoImage(text, image, true, exposure);
    return text;
}

// Returns the message of the exception a calibration throws, or an empty string if it throws none.
// The image comes by reference so that the caller can check afterwards that the failure left it
// alone.
std::string CalibrationError(const TFrameCalibrationSettings& s, TDoubleImage& image, double exposure)
{
    try
    {
        Calibrate(s, image, exposure);
    }
    catch (const platform::Exception& e)
    {
        return e.what();
    }
    return "";
}

// The band budget, the settings and the master cache belong to the process, not to a test, so both
// setters run before and after each test to keep one test's lists and bands out of the next. The
// environment variable is a member: it is set before SetUp runs and lasts until after TearDown.
class FrameCalibration : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Fixture();
        SetMedianBandBudget(0);
        SetCalibrationSettings({});
    }
    void TearDown() override
    {
        SetMedianBandBudget(0);
        SetCalibrationSettings({});
    }
    // The ini is never touched by these calibrations.
    TScopedEnv testMode_{"RODDIER_TEST_CALIBRATION", "1"};
};

TEST_F(FrameCalibration, MastersAgainstNumpy)
{
    // Calibrates the image with four combinations of frames and compares the pixels with arrays
    // computed by numpy. The description is only checked for not being empty here; its wording is
    // the subject of the next test.
    const struct
    {
        const char* Name;
        TFrameCalibrationSettings Settings;
        // ImageScale multiplies the loaded image before calibration. It is 1 except in the raster
        // case, whose expected array belongs to an image divided by 20.
        double Exposure, ImageScale;
        const char* Expected;
    } cases[] = {
        {"dark, bias, flat and flat dark",
         Lists(
             {{K::cfkDark, kDarks}, {K::cfkBias, kBiases}, {K::cfkFlat, kFlats}, {K::cfkFlatDark, {"flatdark1.fits"}}}),
         5, 1, "exp_full.bin"},
        {"dark alone", Lists({{K::cfkDark, kDarks}}), 10, 1, "exp_dark.bin"},
        {"flat with the bias as its offset", Lists({{K::cfkFlat, kFlats}, {K::cfkBias, kBiases}}), 1, 1,
         "exp_flatbias.bin"},
        {"PNG flats over TIFF darks",
         Lists({{K::cfkFlat, {"pflat1.png", "pflat2.png", "pflat3.png"}}, {K::cfkDark, {"tdark1.tif", "tdark2.tif"}}}),
         5, 1.0 / 20, "exp_raster.bin"},
    };
    for (const auto& c : cases)
    {
        // Loaded anew for each case, because the previous calibration changed its image in place.
        TDoubleImage image = ReadBin("image.bin");
        for (double& v : image.Values())
            v *= c.ImageScale;
        EXPECT_FALSE(Calibrate(c.Settings, image, c.Exposure).empty()) << c.Name;
        EXPECT_LE(MaxRelativeDifference(image, ReadBin(c.Expected)), 1e-6) << c.Name;
    }

    // Colour: planar RGB frames, decoded with the options of the image; a cache of their own.
    SetCalibrationSettings(Lists(
        {{K::cfkDark, {"cdark1.fits", "cdark2.fits"}}, {K::cfkFlat, {"cflat1.fits", "cflat2.fits", "cflat3.fits"}}}));
    // The three planes of one file become three separate images, which CalibrateRgbPlanes then
    // changes in place.
    TDoubleImage r = ReadBin("cimage.bin", 32, 40, 0), g = ReadBin("cimage.bin", 32, 40, 1),
                 b = ReadBin("cimage.bin", 32, 40, 2);
    std::string text;
    framework::TFitsColorOptions options;
    options.Layout = framework::TFitsColorLayout::fclRGBPlanes;
    CalibrateRgbPlanes(text, r, g, b, options, true, 10);
    // Only the flat's own offset is warned about. The second flat warning, on the image offset,
    // needs both dark and bias to be absent, and here there is a dark.
    EXPECT_EQ(text, "calibrated: dark (2 files, mean), flat (3 files, median) (WARNING: flat without flat dark or bias "
                    "(its offset stays in the flat))");
    EXPECT_LE(MaxRelativeDifference(r, ReadBin("exp_colour_r.bin")), 1e-6);
    EXPECT_LE(MaxRelativeDifference(g, ReadBin("exp_colour_g.bin")), 1e-6);
    EXPECT_LE(MaxRelativeDifference(b, ReadBin("exp_colour_b.bin")), 1e-6);
    // A mono image of the same lists next: the mono cache is built from the first planes, the
    // colour cache stays, so a second colour calibration opens no file.
    TDoubleImage mono = ReadBin("image.bin");
    CalibrateMonoImage(text, mono, true, 10);
    // Taken after the mono calibration, so the files opened for the mono masters are not counted
    // against the colour run that follows.
    const int64_t opened = CalibrationFilesOpened();
    TDoubleImage r2 = ReadBin("cimage.bin", 32, 40, 0), g2 = ReadBin("cimage.bin", 32, 40, 1),
                 b2 = ReadBin("cimage.bin", 32, 40, 2);
    CalibrateRgbPlanes(text, r2, g2, b2, options, true, 10);
    EXPECT_EQ(CalibrationFilesOpened(), opened);
    // Exact equality is right here: the same input goes through the same cached masters, so no
    // tolerance is needed.
    EXPECT_TRUE(r2 == r);
    // Other colour options are another cache key: the colour masters are built again.
    options.BayerXOffset = 1;
    TDoubleImage r3 = ReadBin("cimage.bin", 32, 40, 0), g3 = ReadBin("cimage.bin", 32, 40, 1),
                 b3 = ReadBin("cimage.bin", 32, 40, 2);
    CalibrateRgbPlanes(text, r3, g3, b3, options, true, 10);
    // Two darks and three flats, each opened once, make the 5.
    EXPECT_EQ(CalibrationFilesOpened(), opened + 5);
}

TEST_F(FrameCalibration, DescriptionsAndSummaries)
{
    // The mean flat levels are read as text, not as numbers, so they go into the expected
    // summaries with exactly the digits the fixture wrote.
    std::istringstream levels(ReadTextFile(F("levels.txt")));
    std::string afterFlatDark, afterBias;
    levels >> afterFlatDark >> afterBias;
    const std::string crlf = "\r\n";
    // The two texts use different orders: the description names bias, dark, flat, while the
    // summary lists dark, flat, flat dark, bias, then notes. BuildMasterFrames gets no image, so a
    // warning that depends on the image exposure appears in the description alone. When a flat has
    // no flat dark, the bias takes its place ("flat dark bias").
    const struct
    {
        const char* Name;
        TFrameCalibrationSettings Settings;
        // With a bias, the thermal part is scaled by the ratio of exposures above the bias's own
        // 0.001 s: for 5 s, 4.999 / 9.999 = 0.49995, printed as x0.4999, and for 20 s, 19.999 /
        // 9.999 = 2.0001, printed as x2. An image of 10.1 s counts as equal to the 10 s dark, so
        // it is neither scaled nor warned about. An image exposure of 0 means unknown, and the
        // dark is used unscaled.
        double Exposure;
        // An empty Description means that nothing was calibrated and the image must be unchanged.
        // An empty Summary means that the summary is not checked for that case.
        std::string Description, Summary;
    } cases[] = {
        {"bias only", Lists({{K::cfkBias, kBiases}}), 5, "calibrated: bias (2 files, mean)",
         "Master frames 40 x 32 px." + crlf + "Bias (offset): 2 files, mean, EXPTIME 0.001 s" + crlf},
        {"dark only, its exposure", Lists({{K::cfkDark, kDarks}}), 10.1, "calibrated: dark (3 files, median)",
         "Master frames 40 x 32 px." + crlf + "Dark: 3 files, median, EXPTIME 10 s" + crlf},
        {"dark only, another exposure", Lists({{K::cfkDark, {"dark1.fits"}}}), 5,
         "calibrated: dark (1 file) (WARNING: dark exposure 10 s differs from the image exposure 5 s (add a bias to "
         "scale the dark))",
         "Master frames 40 x 32 px." + crlf + "Dark: 1 file, EXPTIME 10 s" + crlf},
        {"dark and bias, equal exposure", Lists({{K::cfkDark, kDarks}, {K::cfkBias, kBiases}}), 10.1,
         "calibrated: bias (2 files, mean), dark (3 files, median)",
         "Master frames 40 x 32 px." + crlf +
             "Dark: 3 files, median, EXPTIME 10 s; thermal part (dark - bias) scaled to the image EXPTIME when it "
             "differs" +
             crlf + "Bias (offset): 2 files, mean, EXPTIME 0.001 s" + crlf},
        {"dark and bias, another exposure", Lists({{K::cfkDark, kDarks}, {K::cfkBias, kBiases}}), 5,
         "calibrated: bias (2 files, mean), dark (3 files, median, thermal part scaled x0.4999 from 10 s to 5 s)", ""},
        {"dark and bias, twice the exposure", Lists({{K::cfkDark, kDarks}, {K::cfkBias, kBiases}}), 20,
         "calibrated: bias (2 files, mean), dark (3 files, median, thermal part scaled x2 from 10 s to 20 s)", ""},
        {"dark and bias, image without exposure", Lists({{K::cfkDark, kDarks}, {K::cfkBias, kBiases}}), 0,
         "calibrated: bias (2 files, mean), dark (3 files, median)", ""},
        {"flat with dust", Lists({{K::cfkFlat, {"flatdust.fits"}}, {K::cfkBias, kBiases}}), 1,
         "calibrated: bias (2 files, mean), flat (1 file - flat dark bias) (WARNING: 3 flat pixels below 5 % of the "
         "level left uncorrected)",
         ""},
        {"dark and bias from rasters (no exposure)",
         Lists({{K::cfkDark, {"tdark1.tif"}}, {K::cfkBias, {"tdark2.tif"}}}), 5,
         "calibrated: bias (1 file), dark (1 file)",
         "Master frames 40 x 32 px." + crlf + "Dark: 1 file; no usable EXPTIME - not scaled" + crlf +
             "Bias (offset): 1 file" + crlf},
        {"flat with flat dark", Lists({{K::cfkFlat, kFlats}, {K::cfkFlatDark, {"flatdark1.fits"}}}), 1,
         "calibrated: flat (4 files, median - flat dark 1 file) (WARNING: no dark or bias (the image offset is divided "
         "by the flat too))",
         "Master frames 40 x 32 px." + crlf +
             "Flat: 4 files, median, each flat normalised by its median (mean level "
             "after the flat dark " +
             afterFlatDark + ")" + crlf + "Flat dark: 1 file" + crlf +
             "Notes: no dark or bias (the image offset is divided by the flat too)" + crlf},
        {"flat with bias", Lists({{K::cfkFlat, kFlats}, {K::cfkBias, kBiases}}), 1,
         "calibrated: bias (2 files, mean), flat (4 files, median - flat dark bias)",
         "Master frames 40 x 32 px." + crlf +
             "Flat: 4 files, median, each flat normalised by its median (mean level "
             "after the flat dark " +
             afterBias + ")" + crlf + "Flat dark: bias" + crlf + "Bias (offset): 2 files, mean, EXPTIME 0.001 s" +
             crlf},
        {"flat alone", Lists({{K::cfkFlat, {"flat1.fits"}}}), 1,
         "calibrated: flat (1 file) (WARNING: flat without flat dark or bias (its offset stays in the flat); no dark "
         "or bias (the image offset is divided by the flat too))",
         ""},
        {"flat darks alone", Lists({{K::cfkFlatDark, {"flatdark1.fits"}}}), 1, "",
         "No dark, flat or bias file selected - the images are loaded unchanged."},
        {"nothing", TFrameCalibrationSettings{}, 1, "",
         "No dark, flat or bias file selected - the images are loaded unchanged."},
    };
    for (const auto& c : cases)
    {
        TDoubleImage image = ReadBin("image.bin");
        // An independent copy is needed, since the calibration works on the image itself.
        const TDoubleImage before = image.Clone();
        EXPECT_EQ(Calibrate(c.Settings, image, c.Exposure), c.Description) << c.Name;
        if (c.Description.empty())
        {
            EXPECT_TRUE(image == before) << c.Name;
        }
        if (!c.Summary.empty())
        {
            std::string summary;
            BuildMasterFrames(summary, c.Settings);
            EXPECT_EQ(summary, c.Summary) << c.Name;
        }
    }
    // A flat dark without a flat is a note of the summary only.
    std::string summary;
    // The flat dark has no flat to act on, so it is left out of the masters and mentioned under
    // the notes.
    BuildMasterFrames(summary, Lists({{K::cfkDark, {"dark1.fits"}}, {K::cfkFlatDark, {"flatdark1.fits"}}}));
    EXPECT_EQ(summary, "Master frames 40 x 32 px." + crlf + "Dark: 1 file, EXPTIME 10 s" + crlf +
                           "Notes: flat dark ignored (no flat)" + crlf);
}

TEST_F(FrameCalibration, FailureMessages)
{
    TTempDir tmp;
    // A FITS name that holds text, a picture of another kind, and a TIFF of 20 x 32.
    orvo::testing::WriteTextFile(tmp / "bad.fits", "not a FITS file\n");
    // Refused for its extension: the message lists the accepted kinds and does not speak of the
    // content.
    orvo::testing::WriteTextFile(tmp / "frame.jpg", "not a picture\n");
    // The array below has 32 rows and 20 columns, hence "20 x 32 px" in the messages, against the
    // 40 x 32 px of the fixture's frames.
    const std::string small = tmp / "small.tif";
    {
        const auto run = orvo::testing::RunTool(
            {orvo::testing::Python(), "-c",
             "import numpy as np, tifffile, sys; tifffile.imwrite(sys.argv[1], np.full((32, 20), 9, np.uint8))",
             small});
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
    }
    const std::string missing = tmp / "missing.fits";
    const struct
    {
        const char* Name;
        TFrameCalibrationSettings Settings;
        // Stored without the "Frame calibration: " prefix, because the thrown message and the
        // summary begin differently. Empty marks the case whose message contains a level that is
        // not spelled out here.
        std::string Error;
    } cases[] = {
        {"missing file", Lists({{K::cfkDark, {missing}}}), "Calibration file not found: " + missing},
        {"text with a FITS name", Lists({{K::cfkDark, {tmp / "bad.fits"}}}),
         "The file does not contain a supported FITS header or image data."},
        {"another extension", Lists({{K::cfkDark, {tmp / "frame.jpg"}}}),
         "frame.jpg: calibration frames must be FITS, PNG or TIFF files."},
        {"two darks of different sizes", Lists({{K::cfkDark, {"tdark1.tif", small}}}),
         "Dark small.tif: 20 x 32 px differs from tdark1.tif (40 x 32 px)."},
        {"dark and bias of different sizes", Lists({{K::cfkDark, {small}}, {K::cfkBias, {"tdark1.tif"}}}),
         "The dark (20 x 32 px) and the other calibration frames (40 x 32 px) differ in size."},
        {"flat dark of another size", Lists({{K::cfkFlat, {"pflat1.png"}}, {K::cfkFlatDark, {small}}}),
         "The flat dark / bias (20 x 32 px) and the flat pflat1.png (40 x 32 px) differ in size."},
        {"flat dark brighter than the flat", Lists({{K::cfkFlat, {"tdark1.tif"}}, {K::cfkFlatDark, {"pflat1.png"}}}),
         ""}, // filled below: the level is the fixture's
    };
    for (const auto& c : cases)
    {
        TDoubleImage image = ReadBin("image.bin");
        const TDoubleImage before = image.Clone();
        const std::string error = CalibrationError(c.Settings, image, 5);
        if (c.Error.empty())
        {
            // A flat no brighter than its flat dark has no positive level left to normalise by.
            // Only the start of the message is compared, up to where the level is described.
            EXPECT_NE(error.find("Frame calibration: Flat tdark1.tif: the level (median -"), std::string::npos)
                << error;
        }
        else
        {
            EXPECT_EQ(error, "Frame calibration: " + c.Error) << c.Name;
        }
        // The masters are built before any pixel is changed, so a failed build must leave the
        // image equal to its copy.
        EXPECT_TRUE(image == before) << c.Name;
        std::string summary;
        BuildMasterFrames(summary, c.Settings);
        // BuildMasterFrames does not throw for these inputs: it puts the same message into the
        // text, with "ERROR: " in place of the 19-character prefix that is cut off here.
        EXPECT_EQ(summary, "ERROR: " + error.substr(std::string("Frame calibration: ").size())) << c.Name;
    }
    // An image of another size than the masters.
    TDoubleImage narrow(32, 20, 5.0);
    // These masters build without error; the mismatch shows only when they meet the image, and it
    // too must be found before a pixel changes.
    const TDoubleImage before = narrow.Clone();
    EXPECT_EQ(CalibrationError(Lists({{K::cfkDark, kDarks}}), narrow, 10),
              "Frame calibration: the calibration frames have 40 x 32 px, the image 20 x 32 px (the same camera, "
              "binning and region are needed).");
    EXPECT_TRUE(narrow == before);
    // Not asked, or nothing to calibrate: unchanged and no text.
    std::string text = "x";
    // The text starts as "x" to show that a call which does nothing still clears it.
    TDoubleImage image = ReadBin("image.bin");
    SetCalibrationSettings(Lists({{K::cfkDark, kDarks}}));
    CalibrateMonoImage(text, image, false, 10);
    EXPECT_EQ(text, "");
    // An image without pixels is passed over with no error, although darks are configured and
    // calibration is asked for.
    TDoubleImage empty;
    CalibrateMonoImage(text, empty, true, 10);
    EXPECT_EQ(text, "");
}

// The banded median equals the one-band result; its description names the bands.
TEST_F(FrameCalibration, BandedMedian)
{
    const TFrameCalibrationSettings s = Lists({{K::cfkFlat, kFlats}, {K::cfkDark, kDarks}});
    TDoubleImage one = ReadBin("image.bin"), banded = ReadBin("image.bin");
    const std::string oneText = Calibrate(s, one, 10);
    // 40 x 32 x 1 plane x 4 files x 4 bytes = 20480: a budget of 6000 gives 4 bands of 8 rows.
    SetMedianBandBudget(6000);
    // Empties the master cache. Without this, the next Calibrate with the same lists would reuse
    // the masters built in one band, and no file would be read.
    SetCalibrationSettings({});
    const int64_t opened = CalibrationFilesOpened();
    const std::string bandedText = Calibrate(s, banded, 10);
    // The darks (15360 bytes) take 3 bands, the flats (20480) 4; every file is read once per band.
    EXPECT_EQ(CalibrationFilesOpened() - opened, 3 * 3 + 4 * 4);
    // The median is taken pixel by pixel over the files, so splitting the rows into bands must not
    // change a single bit.
    EXPECT_TRUE(banded == one);
    EXPECT_EQ(oneText, "calibrated: dark (3 files, median), flat (4 files, median) (WARNING: flat without flat dark or "
                       "bias (its offset stays in the flat))");
    EXPECT_EQ(bandedText, "calibrated: dark (3 files, median in 3 bands (each file read 3 times)), flat (4 files, "
                          "median in 4 bands (each file read 4 times)) (WARNING: flat without flat dark or bias (its "
                          "offset stays in the flat))");
}

TEST_F(FrameCalibration, MasterCache)
{
    // The test overwrites and renames darks, so it works on copies and leaves the fixture folder,
    // which other tests share, as it was.
    TTempDir tmp;
    for (const std::string& n : kDarks)
        std::filesystem::copy_file(F(n), tmp / n);
    const TFrameCalibrationSettings s = Lists({{K::cfkDark, {tmp / kDarks[0], tmp / kDarks[1], tmp / kDarks[2]}}});
    TDoubleImage image = ReadBin("image.bin");
    Calibrate(s, image, 10);
    // The counter is a running total for the process, so this test compares differences from saved
    // values.
    const int64_t built = CalibrationFilesOpened();
    image = ReadBin("image.bin");
    Calibrate(s, image, 10); // the same lists: the cache stays and no file is opened
    EXPECT_EQ(CalibrationFilesOpened(), built);
    // Installing equal lists by way of a set keeps the cache as well: what counts is the lists,
    // not which call installed them.
    SetCalibrationFromSet(s, true);
    image = ReadBin("image.bin");
    Calibrate(s, image, 10);
    EXPECT_EQ(CalibrationFilesOpened(), built);

    // The same content written again within the same second: a new stamp, a rebuild.
    std::filesystem::copy_file(F(kDarks[1]), tmp / kDarks[1], std::filesystem::copy_options::overwrite_existing);
    image = ReadBin("image.bin");
    Calibrate(s, image, 10);
    // One dark changed, yet all three are read again, because the median master needs every file
    // of its list.
    EXPECT_EQ(CalibrationFilesOpened(), built + 3);

    // A failed build empties the cache and leaves the image; the file back, the masters rebuild.
    std::filesystem::rename(tmp / kDarks[2], tmp / "aside.fits");
    image = ReadBin("image.bin");
    const TDoubleImage before = image.Clone();
    EXPECT_EQ(CalibrationError(s, image, 10), "Frame calibration: Calibration file not found: " + tmp / kDarks[2]);
    EXPECT_TRUE(image == before);
    std::filesystem::rename(tmp / "aside.fits", tmp / kDarks[2]);
    // Read after the failure, since the failed build may itself have opened files before it came
    // to the missing one.
    const int64_t failed = CalibrationFilesOpened();
    // No fresh image is needed: the failed calibration left this one untouched.
    Calibrate(s, image, 10);
    EXPECT_EQ(CalibrationFilesOpened(), failed + 3);
    EXPECT_LE(MaxRelativeDifference(image, ReadBin("exp_dark.bin")), 1e-6);

    // Other lists drop the cache.
    SetCalibrationSettings(Lists({{K::cfkDark, {tmp / kDarks[0]}}}));
    SetCalibrationSettings(s);
    image = ReadBin("image.bin");
    Calibrate(s, image, 10);
    // Three opens for the rebuild above and three for this one. The one-dark list in between adds
    // none, so installing lists only drops the cache; files are opened when a calibration or a
    // summary needs the masters.
    EXPECT_EQ(CalibrationFilesOpened(), failed + 6);
}

// The settings file: its format, the former locations, test mode, the lists of a set file.
TEST(FrameCalibrationSettings, IniFile)
{
    // This test and the next do not use the fixture class, whose environment variable turns on
    // test mode, in which the file is neither read nor written.
    TTempDir tmp;
    std::filesystem::create_directories(tmp / "cfg");
    const TScopedEnv config("ORVO_CONFIG_DIR", (tmp / "cfg").c_str());
    const TScopedEnv xdg("XDG_CONFIG_HOME", (tmp / "xdg").c_str());
    const std::string path = framework::ProgramDataDir("") + "FrameCalibration.ini";
    EXPECT_EQ(FrameCalibrationIniPath(), path);

    // A former installation's file beside the configuration folder is copied once.
    std::filesystem::create_directories(tmp / "Kelvaro");
    // The counts are deliberately wrong: three darks with one name empty, a negative number of
    // flats, and two billion biases of which one exists. Loading must give two darks, no flats and
    // one bias.
    orvo::testing::WriteTextFile(tmp / "Kelvaro/FrameCalibration.ini",
                                 "[FrameCalibration]\nEnabled=1\nDarkCount=3\nDark1=/a.fits\nDark2=\nDark3=/a.fits\n"
                                 "FlatCount=-4\nBiasCount=2000000000\nBias1=/b.fits\n");
    // The former file is copied only when the current one does not exist; removing a file that is
    // not there is no error.
    std::filesystem::remove(path);
    LoadFrameCalibration();
    EXPECT_TRUE(std::filesystem::exists(path));
    TFrameCalibrationSettings s;
    GetCalibrationSettings(s);
    EXPECT_TRUE(s.Enabled);
    EXPECT_EQ(s[K::cfkDark], (TStringArray{"/a.fits", "/a.fits"})); // the empty name skipped, duplicates kept
    EXPECT_TRUE(s[K::cfkFlat].empty());
    EXPECT_EQ(s[K::cfkBias], (TStringArray{"/b.fits"}));
    // The former file now says Enabled=0, so the switch still being on below proves that the
    // existing copy was read.
    orvo::testing::WriteTextFile(tmp / "Kelvaro/FrameCalibration.ini", "[FrameCalibration]\nEnabled=0\n");
    LoadFrameCalibration(); // the copy exists: the former file is not copied again
    GetCalibrationSettings(s);
    EXPECT_TRUE(s.Enabled);

    // Saving writes the file's fixed layout.
    TFrameCalibrationSettings a;
    a.Enabled = false;
    a[K::cfkDark] = {"/d1.fits", "/d2.fits"};
    a[K::cfkFlatDark] = {"/fd.fits"};
    SetCalibrationSettings(a);
    SaveFrameCalibration();
    // A count line is written for every kind, even at zero; the names follow it, numbered from 1,
    // and lines end in CRLF.
    EXPECT_EQ(ReadTextFile(path),
              "[FrameCalibration]\r\nEnabled=0\r\nDarkCount=2\r\nDark1=/d1.fits\r\nDark2=/d2.fits\r\n"
              "FlatCount=0\r\nFlatDarkCount=1\r\nFlatDark1=/fd.fits\r\nBiasCount=0\r\n");
    // The switch is off in these settings, so this asks whether there are lists to calibrate with,
    // not whether calibration is enabled.
    EXPECT_TRUE(CalibrationConfigured());
    TFrameCalibrationSettings flatDarksOnly;
    flatDarksOnly[K::cfkFlatDark] = {"/fd.fits"};
    SetCalibrationSettings(flatDarksOnly);
    EXPECT_FALSE(CalibrationConfigured()); // flat darks alone do not count
    // Puts the saved lists back as the file's own, which the following steps expect to find again
    // after a set has replaced them for a while.
    SetCalibrationSettings(a);

    // A set's own lists are not saved: the switch goes to the file with the file's lists.
    TFrameCalibrationSettings fromSet;
    fromSet[K::cfkFlat] = {"/set-flat.fits"};
    SetCalibrationFromSet(fromSet, true);
    EXPECT_TRUE(CalibrationConfigured());
    // Changing the switch saves at once, with no call of SaveFrameCalibration. The set's flat must
    // not appear in the file, yet it stays in use, as the check after the file comparison shows.
    SetCalibrationEnabled(true);
    EXPECT_EQ(ReadTextFile(path),
              "[FrameCalibration]\r\nEnabled=1\r\nDarkCount=2\r\nDark1=/d1.fits\r\nDark2=/d2.fits\r\n"
              "FlatCount=0\r\nFlatDarkCount=1\r\nFlatDark1=/fd.fits\r\nBiasCount=0\r\n");
    GetCalibrationSettings(s);
    EXPECT_EQ(s[K::cfkFlat], fromSet[K::cfkFlat]);
    // Without its lists a set takes only the switch; the file's lists come back.
    fromSet.Enabled = false;
    SetCalibrationFromSet(fromSet, false);
    GetCalibrationSettings(s);
    EXPECT_FALSE(s.Enabled);
    EXPECT_EQ(s[K::cfkDark], a[K::cfkDark]);
    // With the file gone, its absence after the next call shows that setting the switch to the
    // value it already has writes nothing.
    std::filesystem::remove(path);
    SetCalibrationEnabled(false); // unchanged: no save
    EXPECT_FALSE(std::filesystem::exists(path));

    // Test mode: neither read nor written.
    {
        // The name is in lower case and its ending is made up, unlike the fixture's variable:
        // neither the case nor the ending matters for test mode.
        const TScopedEnv test("roddier_test_anything", "1");
        EXPECT_TRUE(RoddierTestModeActive());
        // The switch was off, so this is a real change that would be saved outside test mode.
        SetCalibrationEnabled(true);
        SaveFrameCalibration();
        EXPECT_FALSE(std::filesystem::exists(path));
        orvo::testing::WriteTextFile(path, "[FrameCalibration]\nEnabled=1\nBiasCount=1\nBias1=/x.fits\n");
        // Cleared first, so that a bias found afterwards could only have come from the file just
        // written.
        SetCalibrationSettings({});
        LoadFrameCalibration();
        GetCalibrationSettings(s);
        EXPECT_TRUE(s[K::cfkBias].empty());
    }
    EXPECT_FALSE(RoddierTestModeActive());
    SetCalibrationSettings({});
}

// Two threads calibrate while a third switches the lists and the switch (which saves under the
// lock): every result is one of the two complete calibrations, and nothing deadlocks.
TEST(FrameCalibrationSettings, CalibrationsAndChangesAreSerialised)
{
    TTempDir tmp;
    // Test mode is off, so SetCalibrationEnabled really saves; the temporary folder keeps those
    // writes away from the user's settings.
    const TScopedEnv config("ORVO_CONFIG_DIR", (tmp / "cfg").c_str());
    const TFrameCalibrationSettings darks = Lists({{K::cfkDark, kDarks}}), bias = Lists({{K::cfkBias, kBiases}});
    TDoubleImage withDark = ReadBin("image.bin"), withBias = ReadBin("image.bin");
    // The two possible results are computed before the threads start. This also generates the
    // fixture files and leaves the threads nothing but reading them.
    Calibrate(darks, withDark, 10);
    Calibrate(bias, withBias, 10);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, done{0};
    auto calibrate = [&]
    {
        while (!stop)
        {
            TDoubleImage img = ReadBin("image.bin");
            std::string text;
            CalibrateMonoImage(text, img, true, 10);
            // An empty text stands for a calibration that found the switch off. Otherwise the
            // image must equal one of the two results exactly; a mixture of lists or a half-built
            // master would match neither.
            if (!(text.empty() || img == withDark || img == withBias))
                ++bad;
            ++done;
        }
    };
    std::thread a(calibrate), b(calibrate);
    // Both lists carry Enabled, so installing them turns calibration on, and the second call turns
    // it off again unless i is a multiple of 3. Round 0 leaves the bias on, round 1 turns the
    // darks off, round 3 leaves the darks on, so the threads can meet either list and the off
    // state.
    for (int i = 0; i < 40; ++i)
    {
        SetCalibrationSettings(i % 2 ? darks : bias);
        SetCalibrationEnabled(i % 3 == 0);
    }
    // Must come before the joins, since the two loops end only when they see this flag.
    stop = true;
    a.join();
    b.join();
    EXPECT_EQ(bad, 0);
    // Without at least one finished calibration, a count of zero bad results would prove nothing.
    EXPECT_GT(done, 0);
    // Leaves no lists or cached masters behind for tests that run later in this process.
    SetCalibrationSettings({});
}

} // namespace
} // namespace roddier
