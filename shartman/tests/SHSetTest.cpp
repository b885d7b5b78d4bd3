// The measurement record and its evaluation steps on files of the spot generator: image loading
// with channel, dark frames (written by astropy) and hot pixels, the caches, the three reference
// sources, the evaluation of a set with a broken file, and the notes of images not evaluated.

#include "shartman/engine/SHSet.h"

#include "framework/image/tests/FitsTestTools.h"
#include "shartman/tests/SHTestData.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace
{

using namespace shartman;
using framework::TDoubleImage;
namespace test = orvo::testing;

std::string File(const std::string& scene, const char* ext = ".fits")
{
    return sh_test::SceneDir(scene) + scene + ext;
}

TSHMeasurement Measurement()
{
    TSHMeasurement m;
    InitMeasurement(m);
    m.Sensor = TSHSensor{165, 6.0, 5.5, 632.8};
    m.System.ObstructionPct = 25;
    m.RefImageFile = File("sref");
    for (const char* s : {"simg1", "simg2", "simg3"})
    {
        TSHImageItem i;
        i.FileName = File(s);
        m.Images.push_back(std::move(i));
    }
    return m;
}

// The dark, the reference with the dark, a colour picture and a broken file (shset_extra.py).
const std::string& ExtraDir()
{
    static const std::string dir = test::GeneratedDir("shartman/tests/shset_extra.py", {File("sref", ".f64")}) + "/";
    return dir;
}

TEST(SHSetLoading, InfoTexts)
{
    TDoubleImage img;
    double sat;
    std::string info, error;
    ASSERT_TRUE(LoadSHImageUncalibrated(File("sref"), framework::TOrvoChannel::ocAuto, img, sat, info, error)) << error;
    EXPECT_EQ(info.substr(0, 6), "FITS: ") << info; // the format named once
    EXPECT_EQ(info.find("FITS FITS"), std::string::npos) << info;
    EXPECT_EQ(info.find(", channel"), std::string::npos);
    EXPECT_EQ(img.Width(), 1380);
    // Hot pixels of the pupil scene are counted in the info.
    ASSERT_TRUE(LoadSHImageUncalibrated(File("pupil", ".png"), framework::TOrvoChannel::ocAuto, img, sat, info, error));
    EXPECT_EQ(sat, 65535);
    EXPECT_NE(info.find(" hot pixels"), std::string::npos) << info;
    // A colour file with the automatic channel names the channel used.
    ASSERT_TRUE(
        LoadSHImageUncalibrated(ExtraDir() + "colour.png", framework::TOrvoChannel::ocAuto, img, sat, info, error))
        << error;
    EXPECT_NE(info.find(", channel green"), std::string::npos) << info;
    EXPECT_EQ(sat, 255);
    // Missing and corrupt files give the loader's error.
    EXPECT_FALSE(
        LoadSHImageUncalibrated("/nonexistent/x.fits", framework::TOrvoChannel::ocAuto, img, sat, info, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(img.Empty());
    EXPECT_FALSE(
        LoadSHImageUncalibrated(ExtraDir() + "broken.fits", framework::TOrvoChannel::ocAuto, img, sat, info, error));
    EXPECT_FALSE(error.empty());
}

TEST(SHSetLoading, DarkFrames)
{
    TSHMeasurement m = Measurement();
    m.RefImageFile = ExtraDir() + "refdark.fits";
    m.Dark.Enabled = true;
    m.Dark.ForReference = true;
    m.Dark.Files[framework::TOrvoCalibKind::ockDark].push_back(ExtraDir() + "dark.fits");
    TDoubleImage img, plain;
    double sat;
    std::string info, error;
    ASSERT_TRUE(LoadReferenceImage(m, img, sat, info, error)) << error;
    EXPECT_NE(info.find(", dark subtracted"), std::string::npos) << info;
    ASSERT_TRUE(LoadSHImageUncalibrated(File("sref"), framework::TOrvoChannel::ocAuto, plain, sat, info, error));
    // The dark's ramp is gone: the difference to the plain frame is one level everywhere.
    EXPECT_NEAR(img[700][700] - plain[700][700], img[700][725] - plain[700][725], 1e-9);
    EXPECT_NEAR(img[100][1349] - plain[100][1349], img[700][725] - plain[700][725], 1e-9);

    // ForReference without Enabled: the reference is loaded as it is, without error.
    m.Dark.Enabled = false;
    InvalidateDarkFrame(m);
    ASSERT_TRUE(LoadReferenceImage(m, img, sat, info, error)) << error;
    EXPECT_EQ(info.find(", dark subtracted"), std::string::npos);
    EXPECT_NEAR(img[700][725], plain[700][725] + 30 + 725 % 50, 1e-9);

    // Enabled without any file: every image fails with the same text, and so does the search for
    // the first usable image.
    m.Dark = TSHDarkFrame{};
    m.Dark.Enabled = true;
    EXPECT_EQ(EnsureImageLoaded(m, 0), "Dark frame: choose the file.");
    EXPECT_EQ(m.Images[0].Error, "Dark frame: choose the file.");
    EXPECT_FALSE(m.Images[0].Loaded);
    int32_t first = 7;
    EXPECT_EQ(FirstUsableImage(m, first), "Dark frame: choose the file.");
    EXPECT_EQ(first, -1);
}

TEST(SHSetLoading, FirstUsableImage)
{
    TSHMeasurement m = Measurement();
    m.Images[0].FileName = "/nonexistent/a.fits";
    m.Images[1].FileName = ExtraDir() + "broken.fits";
    int32_t first = -1;
    EXPECT_EQ(FirstUsableImage(m, first), "");
    EXPECT_EQ(first, 2);
    m.Images[2].FileName = "/nonexistent/c.fits";
    m.Images[2].Loaded = false;
    std::string lastError;
    {
        TDoubleImage img;
        double sat;
        std::string info;
        LoadSHImageUncalibrated("/nonexistent/c.fits", framework::TOrvoChannel::ocAuto, img, sat, info, lastError);
    }
    EXPECT_EQ(FirstUsableImage(m, first), lastError);
    EXPECT_EQ(first, -1);
    for (TSHImageItem& i : m.Images)
        i.Enabled = false;
    EXPECT_EQ(FirstUsableImage(m, first), "No enabled measurement image.");
    EXPECT_EQ(EnabledImageCount(m), 0);
}

TEST(SHSetEvaluation, FromFilesWithABrokenImage)
{
    TSHMeasurement m = Measurement();
    m.Options.Pupil = {true, 689.5, 689.5, 600};
    TSHImageItem broken;
    broken.FileName = ExtraDir() + "broken.fits";
    m.Images.push_back(broken);
    TSHImageItem disabled;
    disabled.FileName = "/nonexistent/off.fits";
    disabled.Enabled = false;
    m.Images.push_back(disabled);
    m.ValueWarning = "Set values that are not numbers were replaced by their defaults: Sensor/PixelUm.";

    int32_t loads = 0;
    SetSHImageLoadHook([&](const std::string&) { ++loads; });
    TSHReference ref;
    TSHResult r;
    ASSERT_TRUE(EvaluateMeasurement(m, ref, r)) << r.Message;
    EXPECT_EQ(loads, 5); // the reference and four enabled images; the disabled one never
    EXPECT_EQ(ref.Description, "reference image sref.fits");
    const std::vector<double> truth = sh_test::SceneTruth("simg1")["annular_coefficients"].get<std::vector<double>>();
    for (int32_t j = 3; j < r.ModeCount; ++j)
        if (!r.Excluded[size_t(j)])
        {
            const double t = size_t(j) < truth.size() ? truth[size_t(j)] : 0;
            EXPECT_NEAR(r.Annular[size_t(j)], t, std::max(2.0, 0.03 * std::abs(t))) << j;
        }
    EXPECT_EQ(r.ImageIndex, (framework::TIntArray{0, 1, 2}));
    EXPECT_EQ(r.Reliability, TSHReliability::srLimited);
    EXPECT_EQ(r.ReliabilityText, "- 1 image(s) in use not evaluated");
    EXPECT_NE(r.Notes.find("broken.fits: not used - "), std::string::npos) << r.Notes;
    EXPECT_NE(r.Notes.find("Reliability LIMITED: 1 image(s) in use not evaluated."), std::string::npos);
    EXPECT_EQ(r.Notes.find("off.fits"), std::string::npos);
    // The set values read as their defaults are named with the result.
    EXPECT_NE(r.Notes.find(m.ValueWarning), std::string::npos) << r.Notes;

    // An option change reloads nothing (the broken file is tried again: it never loaded); a
    // channel change (the window clears Loaded) and new calibration frames reload.
    loads = 0;
    m.Options.ThresholdPct = 20;
    ASSERT_TRUE(EvaluateMeasurement(m, ref, r));
    EXPECT_EQ(loads, 2); // the reference image and the broken file
    loads = 0;
    for (TSHImageItem& i : m.Images)
        i.Loaded = false;
    ASSERT_TRUE(EvaluateMeasurement(m, ref, r));
    EXPECT_EQ(loads, 5);
    loads = 0;
    InvalidateDarkFrame(m);
    ASSERT_TRUE(EvaluateMeasurement(m, ref, r));
    EXPECT_EQ(loads, 5);
    SetSHImageLoadHook({});

    // Collected evaluations: enabled and Ok, in list order.
    TSHImageEvals evals;
    framework::TIntArray idx;
    CollectEvaluations(m, evals, idx);
    EXPECT_EQ(evals.size(), 3u);
    EXPECT_EQ(idx, (framework::TIntArray{0, 1, 2}));
}

// A measurement picture of another size than the reference is refused from its header, never
// decoded: this one declares 12000 x 12000 pixels and holds none.
TEST(SHSetEvaluation, AnImageOfAnotherSizeIsRefusedBeforeItIsDecoded)
{
    TSHMeasurement m = Measurement();
    m.Options.Pupil = {true, 689.5, 689.5, 600};
    test::TTempDir dir;
    TSHImageItem large;
    large.FileName = dir.File("large.fits");
    test::WriteTextFile(large.FileName, framework::fitstest::HeaderWithoutData(12000, 12000));
    m.Images.push_back(large);

    std::vector<std::string> loaded;
    SetSHImageLoadHook([&](const std::string& file) { loaded.push_back(file); });
    TSHReference ref;
    TSHResult r;
    const bool ok = EvaluateMeasurement(m, ref, r);
    SetSHImageLoadHook({});
    ASSERT_TRUE(ok) << r.Message;
    EXPECT_EQ(loaded.size(), 4u); // the reference and the three images of its size
    EXPECT_EQ(std::count(loaded.begin(), loaded.end(), large.FileName), 0);
    ASSERT_GT(ref.ImageWidth, 0);
    const std::string refused = "image 12000x12000 differs from the reference " + std::to_string(ref.ImageWidth) +
                                "x" + std::to_string(ref.ImageHeight);
    EXPECT_EQ(m.Images[3].Eval.Message, refused);
    EXPECT_TRUE(m.Images[3].Image.Empty());
    EXPECT_NE(r.Notes.find("large.fits: not used - " + refused), std::string::npos) << r.Notes;

    // Loaded as a set loads its pictures, before any reference is built: the reference image's
    // header is the measure.
    TSHMeasurement opened = Measurement();
    opened.Images.push_back(large);
    loaded.clear();
    SetSHImageLoadHook([&](const std::string& file) { loaded.push_back(file); });
    for (int32_t i = 0; i < 4; ++i)
        EnsureImageLoaded(opened, i);
    SetSHImageLoadHook({});
    EXPECT_EQ(loaded.size(), 3u);
    EXPECT_EQ(opened.Images[3].Error, refused);
    EXPECT_FALSE(opened.Images[3].Loaded);
    EXPECT_TRUE(opened.Images[2].Loaded);
}

TEST(SHSetEvaluation, ReferenceSources)
{
    TSHMeasurement m = Measurement();
    TSHReference ref;
    struct Case
    {
        TSHCalSource source;
        std::string ref, cal;
        std::string error;
    };
    test::TTempDir dir;
    test::WriteTextFile(dir / "sensor.txt", "pitch_um = 165\nlenslet_focal_mm = 6\npixel_um = 5.5\n");
    test::WriteTextFile(dir / "bad.json", "{\"spots\": [[0, 0, 1, 2]]}");
    const Case cases[] = {
        {TSHCalSource::csImage, "", "", "Choose the reference (calibration) image."},
        {TSHCalSource::csImage, "/nonexistent/r.fits", "", "Reference image: "},
        {TSHCalSource::csImage, File("sref"), "", ""},
        {TSHCalSource::csFile, "", "", "Choose the calibration file."},
        {TSHCalSource::csFile, "", dir / "none.json", "Calibration file: File not found: "},
        {TSHCalSource::csFile, "", dir / "bad.json", "Calibration file: The calibration file contains only 1 "},
        {TSHCalSource::csFile, "", dir / "sensor.txt", ""},
        {TSHCalSource::csIdealGrid, "", "", ""},
    };
    for (const Case& c : cases)
    {
        m.CalSource = c.source;
        m.RefImageFile = c.ref;
        m.CalFile = c.cal;
        const std::string e = BuildReference(m, ref);
        EXPECT_EQ(e.substr(0, c.error.size()), c.error) << e;
        if (c.error.empty())
        {
            EXPECT_TRUE(e.empty()) << e;
            EXPECT_TRUE(ref.Valid);
        }
        else
            EXPECT_FALSE(ref.Valid);
    }
    // The sensor-only file falls back to the ideal grid with the prefixed description.
    m.CalSource = TSHCalSource::csFile;
    m.CalFile = dir / "sensor.txt";
    ASSERT_EQ(BuildReference(m, ref), "");
    EXPECT_TRUE(ref.IdealGrid);
    EXPECT_EQ(ref.Description, "calibration file sensor.txt (no spots), ideal grid (nominal pitch 30.000 px)");
    // The ideal grid without a usable image passes the image's error unchanged; a bad sensor
    // comes first.
    m.CalSource = TSHCalSource::csIdealGrid;
    for (TSHImageItem& i : m.Images)
        i.Enabled = false;
    EXPECT_EQ(BuildReference(m, ref), "No enabled measurement image.");
    m.Sensor.PixelUm = 0;
    EXPECT_EQ(BuildReference(m, ref), "Enter the pixel size.");
}

TEST(SHSetEvaluation, NothingEvaluated)
{
    TSHMeasurement m = Measurement();
    m.Images[0].FileName = "/nonexistent/first.fits";
    m.Images[1].Enabled = false;
    m.Images[2].Enabled = false;
    TSHReference ref;
    TSHResult r;
    EXPECT_FALSE(EvaluateMeasurement(m, ref, r));
    EXPECT_EQ(r.Message.substr(0, 54), "No measurement image could be evaluated. (first.fits: ");
    m.Images.clear();
    EXPECT_FALSE(EvaluateMeasurement(m, ref, r));
    EXPECT_EQ(r.Message, "No measurement image could be evaluated.");
    // A result graded HIGH with one image not evaluated becomes LIMITED without the
    // "enough lenslets" line; an invalid result is left alone.
    TSHResult high;
    high.Valid = true;
    high.Reliability = TSHReliability::srHigh;
    high.ReliabilityText = "- enough lenslets, several images, consistent results";
    TSHMeasurement one = Measurement();
    one.Images.resize(1);
    one.Images[0].Eval.Message = "";
    AddUnevaluatedNotes(one, high);
    EXPECT_EQ(high.Reliability, TSHReliability::srLimited);
    EXPECT_EQ(high.ReliabilityText, "- 1 image(s) in use not evaluated");
    EXPECT_EQ(high.Notes,
              "simg1.fits: not used - not evaluated\r\nReliability LIMITED: 1 image(s) in use not evaluated.");
    TSHResult invalid;
    AddUnevaluatedNotes(one, invalid);
    EXPECT_EQ(invalid.Notes, "");
}

} // namespace

namespace
{

// The stages a run reported, one per change of stage.
std::vector<std::string> Stages(const std::vector<std::pair<std::string, double>>& reports)
{
    std::vector<std::string> stages;
    for (const auto& [stage, fraction] : reports)
        if (stages.empty() || stages.back() != stage)
            stages.push_back(stage);
    return stages;
}

} // namespace

// The run of a window or a job: the stages it reports in order with rising fractions, what a
// caller keeps current is not done again, the same result as the plain call, and a stop in each
// stage unwinds as EStopped.
TEST(SHSetEvaluation, RunReportsKeepsWhatIsCurrentAndStops)
{
    TSHMeasurement m = Measurement();
    TSHReference plainRef, ref;
    TSHResult plain, r;
    ASSERT_TRUE(EvaluateMeasurement(m, plainRef, plain)) << plain.Message;

    std::vector<std::pair<std::string, double>> reports;
    TSHEvaluationRun run;
    run.WithOptics = true;
    run.Progress = [&](const std::string& stage, double fraction)
    {
        reports.emplace_back(stage, fraction);
        return false;
    };
    ASSERT_TRUE(EvaluateMeasurement(m, ref, r, run)) << r.Message;
    EXPECT_EQ(Stages(reports),
              (std::vector<std::string>{"Building the reference", "Measuring the spots", "Analysing"}));
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_GE(reports[i].second, reports[i - 1].second) << i;
    EXPECT_EQ(r.RmsNm, plain.RmsNm);
    EXPECT_EQ(r.Notes, plain.Notes);
    EXPECT_EQ(run.Evaluated, 3);
    EXPECT_TRUE(run.AutoPupilCircle.Valid);
    interferogram::TOpticsResult optics;
    interferogram::ComputeOpticsResult(632.8, r.Map, r.Mask, optics);
    EXPECT_TRUE(run.Optics.Ok);
    EXPECT_EQ(run.Optics.Strehl, optics.Strehl);

    // With the reference and the evaluations current only the set result is computed; the spot
    // command ends after the spots.
    reports.clear();
    int32_t loads = 0;
    SetSHImageLoadHook([&](const std::string&) { ++loads; });
    run.ReferenceCurrent = run.EvaluationsCurrent = true;
    ASSERT_TRUE(EvaluateMeasurement(m, ref, r, run));
    EXPECT_EQ(Stages(reports), (std::vector<std::string>{"Analysing"}));
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(r.RmsNm, plain.RmsNm);
    SetSHImageLoadHook({});
    reports.clear();
    run.EvaluationsCurrent = false;
    run.SpotsOnly = true;
    EXPECT_TRUE(EvaluateMeasurement(m, ref, r, run));
    EXPECT_EQ(Stages(reports), (std::vector<std::string>{"Measuring the spots"}));
    EXPECT_FALSE(r.Valid);

    // A stop at the first report of each stage.
    for (const std::string stop : {"Building the reference", "Measuring the spots", "Analysing"})
    {
        TSHEvaluationRun stopped;
        stopped.Progress = [&](const std::string& stage, double) { return stage == stop; };
        TSHMeasurement copy = Measurement();
        EXPECT_THROW(EvaluateMeasurement(copy, ref, r, stopped), platform::EStopped) << stop;
    }
    // A stop at the second image's report: the first image is evaluated, as it was before the
    // stop came, the others are not (the images are evaluated side by side once loaded).
    int32_t spotReports = 0;
    TSHEvaluationRun second;
    second.Progress = [&](const std::string& stage, double)
    { return stage == "Measuring the spots" && ++spotReports == 2; };
    TSHMeasurement copy = Measurement();
    EXPECT_THROW(EvaluateMeasurement(copy, ref, r, second), platform::EStopped);
    ASSERT_EQ(copy.Images.size(), 3u);
    EXPECT_TRUE(copy.Images[0].Eval.Ok);
    EXPECT_EQ(copy.Images[0].Eval.Info.ValidCount, m.Images[0].Eval.Info.ValidCount);
    EXPECT_FALSE(copy.Images[1].Eval.Ok);
    EXPECT_FALSE(copy.Images[2].Eval.Ok);
}
