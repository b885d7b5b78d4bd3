// Calibration masters and calibrated planes against the numpy reference of make_calib_fixtures.py,
// the key cache (touch a file: rebuilt; leave it: reused), a failed build that keeps reporting its
// failure, the set-file lists and summary texts, and the messages for bad input.

#include "framework/image/OrvoCalibration.h"

#include "framework/image/tests/ImageFixtures.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>

namespace framework
{
namespace
{

// Takes generated frames through the calibration path: Files groups their names by kind,
// UpdateCalibMasters builds a masters record from them and ApplyCalibration corrects a plane with
// it, so a build has to come before an application. The results are held against reference planes
// from the same generated folder, against simpler calls that must agree, or against values worked
// out by hand. A record carries its cache from one call to the next, which the rebuild tests rely
// on by reusing it. A failed build throws EOrvoCalibration, while an empty selection only fills
// the message.
const std::string& CalibDir()
{
    // GeneratedDir runs on the first call only, and later calls share its folder. Tests that
    // change stamps or leave files out work on copies in a scratch directory, so the shared frames
    // stay as generated.
    static const std::string dir = test::GeneratedDir("make_calib_fixtures.py");
    return dir;
}

std::string Frame(const std::string& name)
{
    return CalibDir() + "/" + name;
}

// Reads a reference plane: two 32-bit words with the shape, then the pixels as doubles in the byte
// order of the machine.
TDoubleImage ReadRef(const std::string& name)
{
    std::ifstream in(Frame(name), std::ios::binary);
    uint32_t shape[2] = {0, 0};
    in.read(reinterpret_cast<char*>(shape), sizeof shape);
    // Rows come first, in the header as in the constructor: 48, 64 makes a plane 64 wide and 48
    // high.
    TDoubleImage p{int32_t(shape[0]), int32_t(shape[1])};
    in.read(reinterpret_cast<char*>(p.Data()), std::streamsize(p.Size() * sizeof(double)));
    // One check covers the open, the header and the data, because a failed stream stays failed
    // through the later reads. It is EXPECT since ASSERT needs a function that returns void.
    EXPECT_TRUE(in) << name;
    return p;
}

// The largest difference relative to the reference's scale; the reference computes every step in
// the same precision and order, so this is 0 or a rounding of the last bit.
double MaxRelativeDifference(const TDoubleImage& got, const TDoubleImage& ref)
{
    // Infinity fails both the comparison with 0 and the one with 1e-15, so callers need no size
    // check of their own.
    if (got.Width() != ref.Width() || got.Height() != ref.Height())
        return INFINITY;
    double worst = 0;
    // The divisor is at least 1, which keeps reference pixels of 0 from dividing by zero. An error
    // of 1e-12 on a reference of 1000 counts as 1e-15, on a reference of 0.5 it counts in full.
    for (size_t i = 0; i < ref.Size(); ++i)
        worst = std::max(worst, std::fabs(got.Data()[i] - ref.Data()[i]) / std::max(1.0, std::fabs(ref.Data()[i])));
    return worst;
}

// The lists come by value because the names are turned into full paths in place. Existence is not
// checked, so a test can name a missing file on purpose.
TOrvoCalibFiles Files(std::vector<std::string> darks, std::vector<std::string> flats = {},
                      std::vector<std::string> flatDarks = {}, std::vector<std::string> biases = {})
{
    TOrvoCalibFiles f;
    // The loop goes over pointers so that it changes the four parameters; a braced list of the
    // vectors themselves would hold copies.
    for (auto* list : {&darks, &flats, &flatDarks, &biases})
        for (auto& name : *list)
            name = Frame(name);
    f[TOrvoCalibKind::ockDark] = darks;
    f[TOrvoCalibKind::ockFlat] = flats;
    f[TOrvoCalibKind::ockFlatDark] = flatDarks;
    f[TOrvoCalibKind::ockBias] = biases;
    return f;
}

// The counts cover the ways of combining: three darks and three biases take an odd median, four
// flats an even one, two flat darks a mean.
TOrvoCalibFiles FullSet()
{
    return Files({"dark1.fits", "dark2.fits", "dark3.fits"}, {"flat1.fits", "flat2.fits", "flat3.fits", "flat4.fits"},
                 {"flatdark1.fits", "flatdark2.fits"}, {"bias1.fits", "bias2.fits", "bias3.fits"});
}

// Loads a mono frame, whose pixels are in the red plane. The explicit move is needed because a
// member of a local is not moved by return alone.
TDoubleImage LoadPlane(const std::string& name)
{
    TOrvoRawImage img;
    std::string msg;
    EXPECT_TRUE(LoadImageFile(Frame(name), img, msg)) << msg;
    return std::move(img.Red);
}

TEST(OrvoCalibration, MastersAndCalibratedPlanesEqualTheNumpyReference)
{
    TOrvoCalibMasters m;
    // Starts non-empty so that the check after the build proves that success clears the text.
    std::string message = "stale";
    UpdateCalibMasters(FullSet(), m, message);
    EXPECT_EQ(message, "");
    ASSERT_TRUE(m.Valid);
    EXPECT_TRUE(m.HasDark && m.HasBias && m.HasFlat);
    EXPECT_EQ(m.DarkExposure, 60);
    EXPECT_EQ(m.BiasExposure, 0);
    EXPECT_EQ(MaxRelativeDifference(m.Dark.Red, ReadRef("dark.ref.f64")), 0);
    EXPECT_EQ(MaxRelativeDifference(m.Bias.Red, ReadRef("bias.ref.f64")), 0);
    // 1e-15 is about 4.5 times the double epsilon of 2.2e-16, a few last bits. The dark and bias
    // masters above get no such margin.
    EXPECT_LE(MaxRelativeDifference(m.Flat.Red, ReadRef("flat.ref.f64")), 1e-15);
    EXPECT_EQ(m.Flat.SaturationLevel, 0);
    EXPECT_EQ(m.FlatBadPixels, 3);
    // With both a flat dark and a bias chosen, the flat names the flat dark as what was taken from
    // it. The bias takes that place only when there is no flat dark, as in ReportTexts.
    EXPECT_EQ(m.Description, "dark (3 files, median), bias (3 files, median), flat (4 files, median, flat dark 2 "
                             "files, mean), 3 flat pixels not corrected");

    // 30 s against a 60 s dark and a 0 s bias: half the thermal part; 59 s: the dark unscaled.
    for (const char* light : {"light30", "light59"})
    {
        TDoubleImage plane = LoadPlane(std::string(light) + ".fits");
        const double exposure = CalibFrameExposure(Frame(std::string(light) + ".fits"));
        std::string error = "stale";
        ASSERT_TRUE(ApplyCalibration(plane, m, false, TOrvoChannel::ocLuminance, 65535, exposure, error)) << error;
        EXPECT_EQ(error, "");
        EXPECT_LE(MaxRelativeDifference(plane, ReadRef(std::string(light) + ".ref.f64")), 1e-15) << light;
        // 65500 is a little below the level of 65535 passed above, so a pixel close to the level
        // already counts as saturated.
        EXPECT_EQ(plane[10][10], 65500) << "a saturated pixel keeps its value";
    }
    // The arguments are the exposures of dark, bias and image, and the factor is (image - bias) /
    // (dark - bias): 30 / 60 = 0.5.
    EXPECT_EQ(ThermalScale(60, 0, 30), 0.5);
    // The formula gives 59 / 60, about 0.983, but exposures this close count as equal and the
    // factor is exactly 1.
    EXPECT_EQ(ThermalScale(60, 0, 59), 1);
    // The bias exposure comes off both sides: (35 - 10) / (60 - 10) = 25 / 50.
    EXPECT_EQ(ThermalScale(60, 10, 35), 0.5);
    // The formula is not used in these three cases: it would divide by zero here, give 0 for the
    // next and 10 / -10 = -1 for the last. The dark is then taken unscaled.
    EXPECT_EQ(ThermalScale(0, 0, 30), 1);   // no dark exposure
    EXPECT_EQ(ThermalScale(60, 0, 0), 1);   // no image exposure
    EXPECT_EQ(ThermalScale(10, 20, 30), 1); // bias longer than the dark
}

TEST(OrvoCalibration, DarkOnlyIsTheDarkFrameSubtraction)
{
    TOrvoCalibMasters m;
    std::string message;
    UpdateCalibMasters(Files({"dark1.fits"}), m, message);
    EXPECT_EQ(m.Description, "dark (1 file)");
    TDoubleImage plane = LoadPlane("light30.fits");
    // SubtractDarkFrame and ApplyCalibration both change their plane in place, so each needs its
    // own copy of the light.
    TDoubleImage expected = plane.Clone();
    std::string error;
    ASSERT_TRUE(SubtractDarkFrame(expected, LoadPlane("dark1.fits"), error, 65535));
    // The light has 30 s and the dark 60 s, yet the dark comes off in full: without a bias there
    // is no thermal part to separate and scale.
    ASSERT_TRUE(ApplyCalibration(plane, m, false, TOrvoChannel::ocLuminance, 65535, 30, error)) << error;
    EXPECT_EQ(plane, expected);

    // The same record is used again; the longer list changes the key, so the one-file master is
    // replaced.
    UpdateCalibMasters(Files({"dark1.fits", "dark2.fits"}), m, message);
    EXPECT_EQ(m.Description, "dark (2 files, mean)");
    const TDoubleImage d1 = LoadPlane("dark1.fits"), d2 = LoadPlane("dark2.fits");
    EXPECT_EQ(m.Dark.Red[5][7], (d1[5][7] + d2[5][7]) / 2);
}

// Builds the same master in two ways, from whole frames through LoadCalibFrames and
// CombineCalibImages and through UpdateCalibMasters, and wants equal pixels, text and exposure.
TEST(OrvoCalibration, CompactBuildEqualsFramesHeldAsDoubles)
{
    // Integer camera frames (held as words), float frames and double frames; odd and even counts.
    const std::vector<std::vector<std::string>> lists = {{"udark1.fits", "udark2.fits", "udark3.fits"},
                                                         {"udark1.fits", "udark2.fits", "udark3.fits", "udark4.fits"},
                                                         {"udark1.fits", "udark2.fits"},
                                                         {"flat1.fits", "flat2.fits", "flat3.fits"},
                                                         {"dark1.fits", "dark2.fits"}};
    for (const auto& list : lists)
    {
        // The list goes into the dark slot even when it names flats, so the frames are just
        // combined and the level check for flats stays out of the comparison.
        const TOrvoCalibFiles files = Files(list);
        std::vector<TOrvoRawImage> frames;
        double exposure = 0;
        LoadCalibFrames(files, TOrvoCalibKind::ockDark, frames, exposure);
        TOrvoRawImage expected;
        std::string text;
        CombineCalibImages(frames, expected, text);
        TOrvoCalibMasters m;
        std::string message;
        UpdateCalibMasters(files, m, message);
        EXPECT_EQ(m.Dark.Red, expected.Red) << list.size() << " from " << list[0];
        // The combining step returns the part in brackets, such as "3 files, median"; the build
        // adds the kind around it.
        EXPECT_EQ(m.Description, "dark (" + text + ")");
        EXPECT_EQ(m.DarkExposure, exposure);
    }
}

// The number of frames selects the method: none leaves the master empty, one is taken over as it
// is, two are averaged in double precision, and from three on the median is taken in single
// precision.
TEST(OrvoCalibration, CombineFramesMeanAndSinglePrecisionMedian)
{
    auto frame = [](double v) { return TDoubleMatrix(1, 2, v); };
    TDoubleMatrix master;
    std::string text;
    CombineFrames({}, master, text);
    EXPECT_TRUE(master.Empty());
    EXPECT_EQ(text, "");
    CombineFrames({frame(0.1)}, master, text);
    EXPECT_EQ(text, "1 file");
    EXPECT_EQ(master[0][1], 0.1);
    CombineFrames({frame(0.1), frame(0.2)}, master, text);
    EXPECT_EQ(text, "2 files, mean");
    EXPECT_EQ(master[0][0], (0.1 + 0.2) / 2);
    // Sorted, the values are 0.1, 5, 7 and the middle one is 5.
    CombineFrames({frame(5), frame(0.1), frame(7)}, master, text);
    EXPECT_EQ(text, "3 files, median");
    EXPECT_EQ(master[0][0], 5);
    // Sorted, the values are 0.1, 0.3, 4, 9, so the median is the mean of 0.3 and 4. The expected
    // value is computed in float as well, because 2.15 worked out in double would differ in the
    // low bits.
    CombineFrames({frame(4), frame(0.1), frame(9), frame(0.3)}, master, text);
    EXPECT_EQ(text, "4 files, median");
    EXPECT_EQ(master[0][0], double((0.3f + 4.0f) / 2)); // single precision, widened
    CombineFrames({frame(1), frame(2), frame(3), frame(0.1)}, master, text);
    EXPECT_EQ(master[0][0], 1.5);
    EXPECT_THROW(CombineFrames({frame(1), TDoubleMatrix(2, 2, 1.0)}, master, text), EOrvoCalibration);
    // NaN counts as larger than every number.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The order is 1, 3, NaN, so a single NaN among three frames still leaves a number in the
    // middle.
    CombineFrames({frame(nan), frame(3), frame(1)}, master, text);
    EXPECT_EQ(master[0][0], 3);
    CombineFrames({frame(nan), frame(nan), frame(1)}, master, text);
    EXPECT_TRUE(std::isnan(master[0][0]));
    // The order is 1, 2, NaN, NaN: the middle pair is 2 and NaN, and its mean is NaN.
    CombineFrames({frame(nan), frame(2), frame(nan), frame(1)}, master, text);
    EXPECT_TRUE(std::isnan(master[0][0]));
    // The order is 1, 2, 4, NaN, which gives (2 + 4) / 2 = 3.
    CombineFrames({frame(nan), frame(2), frame(4), frame(1)}, master, text);
    EXPECT_EQ(master[0][0], 3);
}

// The place of NaN has to be defined explicitly, since a plain less-than gives no valid sort order
// with it. {nan, 1, 2, 7} is taken as 1, 2, 7, NaN and gives (2 + 7) / 2 = 4.5.
TEST(OrvoCalibration, MedianOfSinglesPutsNaNAfterTheNumbers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct TCase
    {
        std::vector<float> Values;
        float Expected; // NaN: the median falls on a NaN
    } cases[] = {{{3, 1, 2}, 2},       {{4, 1, 3, 2}, 2.5f},    {{nan, 5, 1}, 5},  {{nan, 1, 2, 7}, 4.5f},
                 {{nan, nan, 1}, nan}, {{nan, 2, 1, nan}, nan}, {{nan, nan}, nan}, {{6, 6, 6, 0}, 6}};
    for (TCase& c : cases)
    {
        const float got = MedianOfSingles(c.Values);
        // NaN does not equal itself, so the cases that expect it need the second condition.
        EXPECT_TRUE(got == c.Expected || (std::isnan(got) && std::isnan(c.Expected))) << got << " " << c.Expected;
    }
}

TEST(OrvoCalibration, MastersAreRebuiltOnlyWhenTheFilesChange)
{
    test::TScratchDir dir;
    TOrvoCalibFiles files;
    for (const char* name : {"dark1.fits", "dark2.fits", "dark3.fits"})
    {
        std::filesystem::copy_file(Frame(name), dir.File(name));
        // A fixed age makes the later change to 50 a different stamp for certain, whatever the
        // resolution of the file clock.
        test::SetFileAge(dir.File(name), 100);
        files[TOrvoCalibKind::ockDark].push_back(dir.File(name));
    }
    TOrvoCalibMasters m;
    std::string message;
    UpdateCalibMasters(files, m, message);
    ASSERT_TRUE(m.HasDark);
    const double built = m.Dark.Red[0][0];
    // A mark in the record survives a call with unchanged files: nothing was reloaded.
    m.Dark.Red[0][0] = -12345;
    UpdateCalibMasters(files, m, message);
    EXPECT_EQ(m.Dark.Red[0][0], -12345);
    // A new stamp of one file rebuilds.
    test::SetFileAge(dir.File("dark2.fits"), 50);
    UpdateCalibMasters(files, m, message);
    // The contents are the same under the new stamp, so the rebuild shows in the mark giving way
    // to the value first built.
    EXPECT_EQ(m.Dark.Red[0][0], built);
    // So does another list.
    files[TOrvoCalibKind::ockDark].pop_back();
    m.Dark.Red[0][0] = -12345;
    UpdateCalibMasters(files, m, message);
    // Two files are left of three, so the change from median to mean shows that the master was
    // rebuilt.
    EXPECT_EQ(m.Description, "dark (2 files, mean)");
}

// The second run sees the same files as the first. It must report the failure again and not take
// the unchanged key as a sign that the record is up to date.
TEST(OrvoCalibration, AFailedBuildKeepsReportingItsFailureUntilTheFilesChange)
{
    test::TScratchDir dir;
    std::filesystem::copy_file(Frame("dark1.fits"), dir.File("dark1.fits"));
    TOrvoCalibFiles files;
    // dark2.fits is listed but not copied yet, which makes the build fail.
    files[TOrvoCalibKind::ockDark] = {dir.File("dark1.fits"), dir.File("dark2.fits")};
    const std::string failure = "Dark: file not found - dark2.fits";
    TOrvoCalibMasters m;
    std::string message;
    for (int run = 0; run < 2; ++run)
    {
        try
        {
            UpdateCalibMasters(files, m, message);
            ADD_FAILURE() << "run " << run << " did not report the failure";
        }
        catch (const EOrvoCalibration& e)
        {
            EXPECT_EQ(e.Message(), failure) << "run " << run;
        }
        EXPECT_EQ(message, failure);
        EXPECT_FALSE(m.Valid);
        EXPECT_TRUE(m.Failed);
        // The plane has the 64 x 48 size of the frames, so the refusal below comes from the failed
        // build and not from a size check.
        TDoubleImage plane(48, 64, 100.0);
        std::string error;
        EXPECT_FALSE(ApplyCalibration(plane, m, false, TOrvoChannel::ocLuminance, 0, 0, error));
        EXPECT_EQ(error, failure);
    }
    // The missing file appears: the key changes and the build succeeds.
    std::filesystem::copy_file(Frame("dark2.fits"), dir.File("dark2.fits"));
    // A missing file has the stamp -1 in the key and now gets a real one; that is enough to try
    // the build again with the same list.
    UpdateCalibMasters(files, m, message);
    EXPECT_TRUE(m.Valid);
    EXPECT_FALSE(m.Failed);
    EXPECT_EQ(message, "");
}

TEST(OrvoCalibration, BadInputGivesTheMessages)
{
    // Within a kind the first file sets the shape that the others must have. Between kinds, the
    // bias and the flat are compared with the dark, and the flat dark with the flat.
    const struct
    {
        TOrvoCalibFiles files;
        const char* message;
    } cases[] = {
        {Files({"dark1.fits", "dark_small.fits"}),
         "Dark: dark_small.fits is 32 x 24 mono, the first file 64 x 48 mono"},
        {Files({"dark1.fits", "dark_colour.fits"}),
         "Dark: dark_colour.fits is 64 x 48 colour, the first file 64 x 48 mono"},
        {Files({"dark_text.fits"}),
         "Dark: dark_text.fits: The file does not contain a supported FITS header or image data. - dark_text.fits"},
        {Files({"dark_small.fits"}, {}, {}, {"bias1.fits"}), "Bias 64 x 48 mono differs from the dark 32 x 24 mono"},
        {Files({}, {"flat1.fits"}, {"dark_small.fits"}), "Flat dark 32 x 24 mono differs from the flat 64 x 48 mono"},
        {Files({"dark_small.fits"}, {"flat1.fits"}), "Flat 64 x 48 mono differs from the dark 32 x 24 mono"},
        {Files({}, {"flat1.fits", "flat_black.fits"}),
         "Flat flat_black.fits: level (median 0) not positive - flat dark brighter than the flat, or an empty flat?"},
        {Files({}, {"flat1.fits"}, {"flat2.fits"}),
         "Flat flat1.fits: level (median -500.1) not positive - flat dark brighter than the flat, or an empty flat?"},
        {Files({}, {}, {}, {"bias1.fits", "missing.fits"}), "Bias (offset): file not found - missing.fits"},
    };
    for (const auto& c : cases)
    {
        TOrvoCalibMasters m;
        std::string message;
        try
        {
            UpdateCalibMasters(c.files, m, message);
            ADD_FAILURE() << "no failure, expected: " << c.message;
        }
        catch (const EOrvoCalibration& e)
        {
            // For this case only the start of the text is compared, up to the minus sign, so the
            // digits of the median are left open; rfind with position 0 tests for a prefix.
            if (std::strstr(c.message, "median -500.1") != nullptr)
                EXPECT_EQ(e.Message().rfind("Flat flat1.fits: level (median -", 0), 0u) << e.Message();
            else
                EXPECT_EQ(e.Message(), c.message);
            EXPECT_EQ(m.Message, e.Message());
        }
        // The report passes a failed build on as an exception, unlike an empty selection, which it
        // returns as an ERROR text.
        EXPECT_THROW(CalibrationReport(c.files), EOrvoCalibration);
    }
}

TEST(OrvoCalibration, MastersThatDoNotFitTheImageAreRefused)
{
    TOrvoCalibMasters m;
    std::string message, error;
    TDoubleImage small(24, 32, 100.0);
    // Kept to prove, after the three refusals, that a refused plane is left untouched.
    const TDoubleImage before = small.Clone();
    UpdateCalibMasters(Files({"dark1.fits"}), m, message);
    EXPECT_FALSE(ApplyCalibration(small, m, false, TOrvoChannel::ocLuminance, 0, 0, error));
    EXPECT_EQ(error, "the dark frame has a different size (64 x 48, image 32 x 24)");
    // Size and colour both differ here, and the message names the colour: that check comes before
    // the one for the size.
    EXPECT_FALSE(ApplyCalibration(small, m, true, TOrvoChannel::ocGreen, 0, 0, error));
    EXPECT_EQ(error, "colour / mono differs from the image");

    UpdateCalibMasters(Files({}, {"flat1.fits"}), m, message);
    // Without a flat dark or a bias the flat is still built and usable; the description carries
    // the warning.
    EXPECT_EQ(m.Description, "flat (1 file, no flat dark) - WARNING: flat without flat dark or bias, the vignetting "
                             "is under-corrected (add flat darks or bias frames), 3 flat pixels not corrected");
    EXPECT_FALSE(ApplyCalibration(small, m, false, TOrvoChannel::ocLuminance, 0, 0, error));
    EXPECT_EQ(error, "the flat has a different size (64 x 48, image 32 x 24)");
    EXPECT_EQ(small, before);

    UpdateCalibMasters(Files({"dark_colour.fits"}), m, message);
    // This plane matches the master in size, so colour against mono is the one reason left to
    // refuse it.
    TDoubleImage plane(48, 64, 1000.0);
    EXPECT_FALSE(ApplyCalibration(plane, m, false, TOrvoChannel::ocLuminance, 0, 0, error));
    EXPECT_EQ(error, "colour / mono differs from the image");
    // A colour master gives the plane of the channel the image used.
    ASSERT_TRUE(ApplyCalibration(plane, m, true, TOrvoChannel::ocGreen, 0, 0, error)) << error;

    TOrvoCalibMasters none;
    UpdateCalibMasters(TOrvoCalibFiles{}, none, message);
    EXPECT_EQ(message, "No calibration frame chosen.");
    EXPECT_FALSE(ApplyCalibration(plane, none, false, TOrvoChannel::ocLuminance, 0, 0, error));
    EXPECT_EQ(error, "No calibration frame chosen.");
    // A record that was never built has its own text, different from one that was built from an
    // empty selection.
    EXPECT_FALSE(ApplyCalibration(plane, TOrvoCalibMasters{}, false, TOrvoChannel::ocLuminance, 0, 0, error));
    EXPECT_EQ(error, "no calibration frame");
}

TEST(OrvoCalibration, ReportTexts)
{
    // The thermal line needs both a dark and a bias; the dark alone and the bias with flats below
    // do not get it.
    EXPECT_EQ(CalibrationReport(Files({"dark1.fits", "dark2.fits"}, {}, {}, {"bias1.fits"})),
              "Masters: dark (2 files, mean), bias (1 file).\nSize 64 x 48 mono.\nDark EXPTIME 60 s.\n"
              "The thermal part (dark - bias) is scaled to the EXPTIME of each FITS image when it differs.");
    // Missing exposure keys: no exposure line, and the dark is used unscaled.
    EXPECT_EQ(CalibrationReport(Files({"dark_noexp.fits"}, {}, {"flatdark1.fits"})),
              "Masters: dark (1 file).\nSize 64 x 48 mono.\nFlat dark without a flat is not used.");
    // A flat dark corrects nothing by itself, so it counts as no selection.
    EXPECT_EQ(CalibrationReport(Files({}, {}, {"flatdark1.fits"})), "ERROR: No calibration frame chosen.");
    // The bias takes the place of the missing flat dark, hence "minus bias" and no warning.
    EXPECT_EQ(CalibrationReport(Files({}, {"flat1.fits", "flat2.fits"}, {}, {"bias1.fits"})),
              "Masters: bias (1 file), flat (2 files, mean, minus bias), 3 flat pixels not corrected.\n"
              "Size 64 x 48 mono.");
}

TEST(OrvoCalibration, FileListsSummariesAndKeys)
{
    TOrvoCalibFiles lists;
    EXPECT_EQ(CalibFilesSummary("", lists), "not chosen");
    EXPECT_EQ(CalibFilesSummary("/data/dark one.fits", lists), "dark one.fits");
    lists[TOrvoCalibKind::ockDark] = {"/d/a.fits", "/d/b.fits"};
    lists[TOrvoCalibKind::ockFlat] = {"1", "2", "3", "4", "5"};
    lists[TOrvoCalibKind::ockFlatDark] = {"x", "y"};
    // The single legacy dark counts with the two in the list, giving 3, and the empty bias list is
    // left out of the text.
    EXPECT_EQ(CalibFilesSummary("/d/legacy.fits", lists), "dark 3, flat 5, flat dark 2 file(s)");
    lists[TOrvoCalibKind::ockBias] = {"b"};
    EXPECT_EQ(CalibFilesSummary("", lists), "dark 2, flat 5, flat dark 2, bias 1 file(s)");

    // The legacy dark goes in front of the listed ones; SplitLegacyDark relies on that order when
    // it takes the first dark out again.
    const TOrvoCalibFiles built = BuildCalibFiles("/d/legacy.fits", lists);
    EXPECT_EQ(built[TOrvoCalibKind::ockDark], (TStringArray{"/d/legacy.fits", "/d/a.fits", "/d/b.fits"}));
    // 3 darks, 5 flats, 2 flat darks and 1 bias.
    EXPECT_EQ(CalibFileCount(built), 11);
    // A path of blanks counts as no legacy dark, so just the two listed files remain.
    EXPECT_EQ(BuildCalibFiles("  ", lists)[TOrvoCalibKind::ockDark].size(), 2u);
    std::string legacy;
    TOrvoCalibFiles split;
    SplitLegacyDark(built, legacy, split);
    EXPECT_EQ(legacy, "/d/legacy.fits");
    EXPECT_TRUE(SameCalibFiles(split, lists));
    split[TOrvoCalibKind::ockBias] = {"B"};
    EXPECT_FALSE(SameCalibFiles(split, lists)); // file names compare case-sensitively here

    // The key names every file with its stamp, -1 for a missing one.
    TOrvoCalibFiles present = Files({"dark1.fits"});
    present[TOrvoCalibKind::ockBias] = {"/no/such/file.fits"};
    const std::string key = CalibFilesKey(present);
    // The comparison ends at "@" because the stamp after it depends on when the file was
    // generated.
    EXPECT_EQ(key.rfind("Dark:" + platform::ExpandFileName(Frame("dark1.fits")) + "@", 0), 0u) << key;
    // A kind without files still writes its name, so moving a file from one kind to another
    // changes the key.
    EXPECT_NE(key.find("|Flat:FlatDark:Bias:/no/such/file.fits@-1|"), std::string::npos) << key;
}

TEST(OrvoCalibration, SetFileListsRoundTrip)
{
    // Darks a, b, c with a as the legacy dark: Dark2 = b, Dark3 = c; the others from 1.
    TOrvoCalibFiles lists;
    lists[TOrvoCalibKind::ockDark] = {"/sets/a.fits", "/sets/darks/b.fits", "/other/c.fits"};
    lists[TOrvoCalibKind::ockFlat] = {"/sets/flat 1.fits"};
    lists[TOrvoCalibKind::ockBias] = {"/sets/bias.fits", "/sets/bias2.fits"};
    std::string legacy;
    TOrvoCalibFiles files;
    SplitLegacyDark(lists, legacy, files);
    platform::TMemIniFile ini;
    for (const char* key : {"Dark4", "Dark5", "Flat2", "Flat3"}) // from longer lists written before
        ini.WriteString("Calib", key, "stale.fits");
    // Writing has to remove the numbers beyond the new list too; otherwise reading would go on
    // into the stale names.
    WriteCalibFiles(ini, "Calib", "/sets", files);
    for (const char* key : {"Dark4", "Dark5", "Flat2", "Flat3"})
        EXPECT_FALSE(ini.ValueExists("Calib", key)) << key;
    // Dark1 is the slot of the legacy dark and is not written here, so the default comes back.
    EXPECT_EQ(ini.ReadString("Calib", "Dark1", "?"), "?");
    EXPECT_EQ(ini.ReadString("Calib", "Dark2", ""), "darks/b.fits");
    // A file outside the base folder is still stored relative to it, by way of "..".
    EXPECT_EQ(ini.ReadString("Calib", "Dark3", ""), "../other/c.fits");
    EXPECT_EQ(ini.ReadString("Calib", "Flat1", ""), "flat 1.fits");
    EXPECT_EQ(ini.ReadString("Calib", "Bias2", ""), "bias2.fits");
    EXPECT_FALSE(ini.ValueExists("Calib", "FlatDark1"));

    TOrvoCalibFiles read;
    ReadCalibFiles(ini, "Calib", "/sets", read);
    EXPECT_TRUE(SameCalibFiles(read, files));
    EXPECT_TRUE(SameCalibFiles(BuildCalibFiles(legacy, read), lists));

    // Reading stops at the first gap; names written by the Windows build use "\".
    platform::TMemIniFile gap;
    gap.WriteString("Calib", "Flat1", "sub\\f1.fits");
    gap.WriteString("Calib", "Flat3", "f3.fits");
    gap.WriteString("Calib", "Dark1", "legacy-not-read.fits");
    gap.WriteString("Calib", "Bias1", "/abs/b.fits");
    // The lists still hold the two darks of the round trip, so the empty dark list below also
    // shows that reading replaces old contents. Dark1 is skipped, and Flat3 is not reached because
    // Flat2 is absent.
    ReadCalibFiles(gap, "Calib", "/sets/", read);
    EXPECT_EQ(read[TOrvoCalibKind::ockFlat], (TStringArray{"/sets/sub/f1.fits"}));
    EXPECT_TRUE(read[TOrvoCalibKind::ockDark].empty());
    EXPECT_EQ(read[TOrvoCalibKind::ockBias], (TStringArray{"/abs/b.fits"}));

    EXPECT_EQ(RelativeCalibPath("", "x/y.fits"), "x/y.fits");
    // A blank name stays empty and does not turn into the base folder.
    EXPECT_EQ(AbsoluteCalibPath("/base", "  "), "");
    EXPECT_EQ(AbsoluteCalibPath("/base", "a/../b.fits"), "/base/b.fits");
}

TEST(OrvoCalibration, ImageShapeHelpers)
{
    TOrvoRawImage a;
    // The constructor takes rows before columns, while the size text gives the width first: 3, 4
    // reads as 4 x 3.
    a.Red = TDoubleImage(3, 4, 1.0);
    TOrvoRawImage b;
    b.Red = TDoubleImage(3, 4, 2.0);
    b.Green = TDoubleImage(3, 4, 2.0);
    b.Blue = TDoubleImage(3, 4, 2.0);
    b.IsColour = true;
    EXPECT_EQ(ImageSizeText(a), "4 x 3 mono");
    EXPECT_EQ(ImageSizeText(b), "4 x 3 colour");
    EXPECT_FALSE(SameImageShape(a, b));
    EXPECT_EQ(ImagePlaneCount(a), 1);
    EXPECT_EQ(ImagePlaneCount(b), 3);
    // An index past the last plane goes to blue, which the next line reads back as plane 2.
    SetImagePlane(b, 7, TDoubleImage(3, 4, 9.0));
    EXPECT_EQ(ImagePlane(b, 2)[0][0], 9);
    EXPECT_EQ(CalibKindName(TOrvoCalibKind::ockBias), "Bias (offset)");
    EXPECT_EQ(CalibKindName(TOrvoCalibKind::ockFlatDark), "Flat dark");

    TDoubleMatrix plane(1, 3, 10.0);
    // The first matrix is subtracted as it is, the second times the factor 4, and the third
    // divides: (10 - 2 - 1 * 4) / 2 = 2.
    CorrectPlane(plane, TDoubleMatrix(1, 3, 2.0), TDoubleMatrix(1, 3, 1.0), TDoubleMatrix(1, 3, 2.0), 4);
    EXPECT_EQ(plane[0][2], (10 - 2 - 4) / 2.0);
    // An empty matrix skips its step, so the plane keeps the 2 from the call before.
    CorrectPlane(plane, TDoubleMatrix(), TDoubleMatrix(), TDoubleMatrix(), 1);
    EXPECT_EQ(plane[0][0], 2);
    EXPECT_THROW(CorrectPlane(plane, TDoubleMatrix(2, 2, 1.0), {}, {}, 1), EOrvoCalibration);
}

} // namespace
} // namespace framework
