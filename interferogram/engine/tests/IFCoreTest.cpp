// The whole evaluation of a measurement: seeded interferograms (IFFringeFixture.h) written as
// FITS and PNG camera files by write_interferogram.py, a `.wft` import, a phase-shifting series,
// the dark frame, the progress stages and the stop, and the figures program.

#include "interferogram/engine/IFCore.h"

#include "IFFFTTestUtil.h"
#include "framework/image/OrvoWft.h"
#include "framework/image/OrvoZernike.h"
#include "interferogram/engine/tests/IFCameraFile.h"
#include "interferogram/engine/tests/IFFringeFixture.h"
#include "interferogram/model/IFSet.h"
#include "platform/os/Files.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

using namespace interferogram;
namespace test = orvo::testing;

namespace
{

constexpr double kLambda = 632.8;

// The figures the evaluation must find: RMS and PV of the terms it keeps, and the Strehl ratio
// of that wavefront on the engine's own PSF grid.
struct TTruth
{
    double RmsNm = 0;
    double PvNm = 0;
    double Strehl = 0;
};

// On a disc of 256 cells, or on the cells of `onMask` (a pupil grid) when given.
TTruth TruthOf(const std::vector<double>& waves, const TByteMask* onMask = nullptr)
{
    std::vector<double> kept(waves);
    for (const int32_t j : {0, 1, 2, 4})
        kept[size_t(j)] = 0;
    TTruth t;
    for (const double c : kept)
        t.RmsNm += c * c;
    t.RmsNm = std::sqrt(t.RmsNm) * kLambda;
    const int32_t n = onMask ? onMask->Width() : 256;
    TDoubleImage map(n, n, 0.0);
    TByteMask mask(n, n, 0);
    double sum = 0, sum2 = 0;
    int32_t count = 0;
    double lo = 1e300, hi = -1e300;
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
        {
            const double x = (c - n / 2.0 + 0.5) / (n / 2.0), y = (n / 2.0 - 0.5 - r) / (n / 2.0);
            if (onMask ? !(*onMask)[r][c] : x * x + y * y > 1)
                continue;
            mask[r][c] = 1;
            map[r][c] = kLambda * framework::ZernikeSum(kept, 0, x, y);
            sum += map[r][c];
            sum2 += map[r][c] * map[r][c];
            ++count;
            lo = std::min(lo, map[r][c]);
            hi = std::max(hi, map[r][c]);
        }
    t.PvNm = hi - lo;
    if (onMask) // the RMS of the cells themselves, not of the whole disc
        t.RmsNm = std::sqrt(std::max(0.0, sum2 / count - (sum / count) * (sum / count)));
    TOpticsResult optics;
    ComputeOpticsResult(kLambda, map, mask, optics);
    t.Strehl = optics.Strehl;
    return t;
}

void WriteCameraFile(const TDoubleImage& plane, const std::string& file, const std::string& exposure = {})
{
    ASSERT_EQ(if_fixture::WriteCameraFile(plane, file, exposure), "");
}

TIFMeasurement SinglePassMeasurement()
{
    TIFMeasurement m;
    InitIFMeasurement(m);
    m.Optics.TestType = TIFTestType::ttSinglePass;
    m.Optics.WavelengthNm = kLambda;
    m.Optics.ArtificialNull = false;
    return m;
}

struct TRun
{
    std::string Error;
    TIFPhaseResults Phases;
    std::vector<TIFWavefront> Wavefronts;
    TIFResult Result;
    TOpticsResult Optics;
};

TRun Analyse(TIFMeasurement& m, const platform::TProgressReport& report = {})
{
    TRun run;
    AnalyseMeasurement(run.Error, m, run.Phases, run.Wavefronts, run.Result, run.Optics, report);
    return run;
}

// The figures of a result against the truth on the cells the evaluation kept: RMS within 3 % +
// 1 nm, the Zernike PV within 6 %, the Strehl ratio within 0.03, and the kept terms (sign free)
// within 3 nm.
void ExpectTruth(const TRun& run, const std::vector<double>& waves)
{
    ASSERT_EQ(run.Error, "");
    ASSERT_TRUE(run.Result.Ok);
    const TTruth truth = TruthOf(waves, &run.Result.Wavefront.Mask);
    EXPECT_NEAR(run.Result.RmsNm, truth.RmsNm, 0.03 * truth.RmsNm + 1);
    EXPECT_NEAR(run.Result.FitPvNm, truth.PvNm, 0.06 * truth.PvNm);
    EXPECT_GE(run.Result.PvNm, run.Result.FitPvNm * 0.9);
    ASSERT_TRUE(run.Optics.Ok);
    EXPECT_NEAR(run.Optics.Strehl, truth.Strehl, 0.03);
    EXPECT_NEAR(run.Result.Strehl, truth.Strehl, 0.03);
    const TDoubleVector& coefs = run.Result.Wavefront.Coefs;
    ASSERT_GE(coefs.size(), size_t(13));
    const double sign = coefs[5] * waves[5] >= 0 ? 1 : -1;
    for (const int32_t j : {3, 5, 6, 7, 8, 9, 12})
        EXPECT_NEAR(sign * coefs[size_t(j)], kLambda * waves[size_t(j)], 3.0) << "term " << j;
    EXPECT_NE(run.Result.Reliability, TIFReliability::irLow);
    EXPECT_FALSE(run.Result.Checks.empty());
}

// Records the stages an engine call reports through Report() and stops at one of them.
class TRecordingReport
{
public:
    explicit TRecordingReport(std::string stopAt = {}) : stopAt_(std::move(stopAt)) {}
    TRecordingReport(const TRecordingReport&) = delete;
    TRecordingReport& operator=(const TRecordingReport&) = delete;

    platform::TProgressReport Report()
    {
        return [this](const std::string& phase, double fraction)
        {
            Stages.emplace_back(phase, fraction);
            return phase == stopAt_;
        };
    }

    std::vector<std::pair<std::string, double>> Stages;

private:
    std::string stopAt_;
};

const if_fixture::TFringeFixture& Fringes()
{
    static const if_fixture::TFringeFixture f = if_fixture::MakeFringes(if_fixture::StandardMirrorParams(12));
    return f;
}

} // namespace

TEST(IFCore, WftNamesByExtension)
{
    const std::pair<const char*, bool> cases[] = {{"a.wft", true},      {"/d/A.WFT", true}, {"x.Wft", true},
                                                  {"a.wft.png", false}, {"a.fits", false},  {"wft", false},
                                                  {".wft", true},       {"", false}};
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(IsWftFile(name), expected) << name;
}

TEST(IFCore, MeanInsideCircle)
{
    TDoubleImage img(20, 30, 1.0);
    for (int32_t r = 0; r < 20; ++r)
        img[r][25] = 100; // outside the circle below
    TIFPupil p;
    p.CX = 10;
    p.CY = 9;
    p.R = 4;
    EXPECT_DOUBLE_EQ(MeanInsideCircle(img, p), 1.0);
    p.CX = 25;
    p.R = 0; // only the centre pixel
    EXPECT_DOUBLE_EQ(MeanInsideCircle(img, p), 100.0);
    p.CX = -50; // no pixel inside
    EXPECT_DOUBLE_EQ(MeanInsideCircle(img, p), 0.0);
    p.CX = 29.5; // clipped at the right edge
    p.R = 100;
    EXPECT_GT(MeanInsideCircle(img, p), 1.0);
}

// One interferogram per camera format, the outline detected, figures against the truth.
class IFCorePipeline : public testing::TestWithParam<const char*>
{
};

TEST_P(IFCorePipeline, WholeMeasurementMatchesTheGenerator)
{
    test::TTempDir dir;
    const std::string file = dir / (std::string("mirror.") + GetParam());
    WriteCameraFile(Fringes().Image, file);
    if_fixture::WriteTruth(Fringes(), file + ".truth.txt");

    TIFMeasurement m = SinglePassMeasurement();
    m.Items.push_back(InitIFImageItem(file));
    const TRun run = Analyse(m);
    ExpectTruth(run, if_fixture::StandardMirrorTerms());

    const TIFImageItem& item = m.Items[0];
    EXPECT_TRUE(item.Loaded);
    EXPECT_EQ(item.Info, "320 x 300 px, luminance");
    EXPECT_TRUE(item.Pupil.Valid);
    EXPECT_FALSE(item.Pupil.Manual);
    EXPECT_NEAR(item.Pupil.R, 120, 1.5);
    EXPECT_NEAR(item.Pupil.CX, 156.3, 1);
    EXPECT_NEAR(item.Pupil.CY, 151.7, 1);
    EXPECT_NEAR(run.Phases[0].CarrierFringes, 24, 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, IFCorePipeline, testing::Values("fits", "png"));

TEST(IFCore, WftImportIsTheFinishedWavefront)
{
    test::TTempDir dir;
    const int32_t n = 120;
    std::vector<double> waves = if_fixture::StandardMirrorTerms();
    TDoubleImage map(n, n, 0.0);
    TByteMask mask(n, n, 0);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
        {
            const double x = (c - n / 2.0 + 0.5) / (n / 2.0), y = (n / 2.0 - 0.5 - r) / (n / 2.0);
            mask[r][c] = x * x + y * y <= 1;
            map[r][c] = mask[r][c] ? kLambda * framework::ZernikeSum(waves, 0, x, y) : 0.0;
        }
    const std::string file = dir / "mirror.WFT";
    framework::SaveWft(file, map, mask, false, kLambda, 150, 1500, 0, 0, 0);

    TIFMeasurement m = SinglePassMeasurement();
    m.Items.push_back(InitIFImageItem(file));
    const TRun run = Analyse(m);
    // The file keeps the cells inside its outline; the truth is taken on those.
    const TTruth truth = TruthOf(waves, &m.Items[0].ItemMask);
    ASSERT_EQ(run.Error, "");
    EXPECT_NEAR(run.Result.RmsNm, truth.RmsNm, 0.01 * truth.RmsNm);
    EXPECT_NEAR(run.Result.FitPvNm, truth.PvNm, 0.03 * truth.PvNm);
    EXPECT_NEAR(run.Optics.Strehl, truth.Strehl, 0.02);
    EXPECT_NEAR(run.Result.Wavefront.Coefs[12], kLambda * waves[12], 0.5);
    EXPECT_TRUE(run.Phases[0].IsImportedWft);
    EXPECT_TRUE(std::isnan(run.Phases[0].CarrierFringes));
    const TIFImageItem& item = m.Items[0];
    EXPECT_EQ(item.Info.rfind("wavefront .wft ", 0), 0u) << item.Info;
    EXPECT_NE(item.Info.find(", lambda 632.8 nm, diameter 150.0 mm"), std::string::npos) << item.Info;
    EXPECT_DOUBLE_EQ(item.Pupil.R, item.Image.Width() / 2.0);
    EXPECT_NE(run.Wavefronts[0].Notes.find("Wavefront imported (.wft)"), std::string::npos);

    // Inverted by hand: every sample changes sign, also outside the mask.
    TIFImageItem inverted(m.Items[0]);
    inverted.Invert = true;
    inverted.Image[0][0] = 7;
    TIFPhaseResult phase;
    TIFWavefront w;
    ASSERT_TRUE(WavefrontFromWftItem(inverted, m.Options, phase, w));
    EXPECT_EQ(w.Map[0][0], -7);
    EXPECT_TRUE(w.Inverted);
    EXPECT_NEAR(w.Coefs[12], -run.Wavefronts[0].Coefs[12], 1e-9);
}

TEST(IFCore, PhaseShiftingSeries)
{
    test::TTempDir dir;
    TIFMeasurement m = SinglePassMeasurement();
    m.Options.Method = TIFMethod::imPSI;
    const double steps[] = {0, 90, 180, 270};
    std::vector<double> waves = if_fixture::StandardMirrorTerms();
    waves[1] = 0.4; // a few fringes of tilt, so that every frame has structure
    for (const double step : steps)
    {
        if_fixture::TFringeParams p = if_fixture::StandardMirrorParams(12);
        p.Fringes = 0;
        p.ZernikeWaves = waves;
        p.ZernikeWaves[0] = step / 360; // the piston term moves the phase by the step
        p.Seed = 100 + uint64_t(step);
        const std::string file = dir / ("psi" + std::to_string(int(step)) + ".fits");
        WriteCameraFile(if_fixture::MakeFringes(p).Image, file);
        TIFImageItem item = InitIFImageItem(file);
        item.PsiStepDeg = step;
        m.Items.push_back(std::move(item));
    }
    TIFPupil& outline = m.Items[0].Pupil;
    outline.Valid = outline.Manual = true;
    outline.CX = 156.3;
    outline.CY = 151.7;
    outline.R = 119;
    // A lone frame of another group is skipped without a word.
    m.Items.push_back(InitIFImageItem(m.Items[1].File));
    m.Items.back().Group = 2;

    TRecordingReport hook;
    const TRun run = Analyse(m, hook.Report());
    ExpectTruth(run, waves);
    EXPECT_TRUE(run.Phases[0].IsPSI);
    EXPECT_EQ(run.Phases[0].FrameCount, 4);
    EXPECT_FALSE(run.Wavefronts[4].Ok);
    EXPECT_EQ(run.Phases[4].Error, "");
    const std::vector<std::pair<std::string, double>> expected = {{"Pupil", 0.05},
                                                                  {"Frame registration", 0.075},
                                                                  {"Frame registration", 0.1},
                                                                  {"Frame registration", 0.125},
                                                                  {"Frame registration", 0.15},
                                                                  {"PSI phase", 0.2},
                                                                  {"Unwrapping", 0.5},
                                                                  {"Wavefront", 0.75}};
    ASSERT_EQ(hook.Stages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(hook.Stages[i].first, expected[i].first);
        EXPECT_NEAR(hook.Stages[i].second, expected[i].second, 1e-12);
    }
    // Every frame of the series now has the common outline.
    EXPECT_DOUBLE_EQ(m.Items[3].Pupil.R, 119);

    // Two frames are not a series.
    TIFPhaseResult phase;
    TIFWavefront w;
    EXPECT_FALSE(AnalyseInterferogramPSI(m.Items, {0, 1}, m.Optics, m.Options, phase, w));
    EXPECT_EQ(phase.Error, "PSI needs at least 3 frames (used interferograms)");
    m.Items[2].Image = TDoubleImage(10, 10, 1.0);
    EXPECT_FALSE(AnalyseInterferogramPSI(m.Items, {0, 1, 2}, m.Optics, m.Options, phase, w));
    EXPECT_EQ(phase.Error, "the PSI frames differ in size");
    m.Items[1].Loaded = false;
    EXPECT_FALSE(AnalyseInterferogramPSI(m.Items, {0, 1, 2}, m.Optics, m.Options, phase, w));
    EXPECT_EQ(phase.Error, "psi90.fits: image not loaded");
    // The loader's reason follows the text.
    m.Items[1].Error = "the RAW decoder crashed on psi90.fits (signal 11)";
    EXPECT_FALSE(AnalyseInterferogramPSI(m.Items, {0, 1, 2}, m.Optics, m.Options, phase, w));
    EXPECT_EQ(phase.Error, "psi90.fits: image not loaded: the RAW decoder crashed on psi90.fits (signal 11)");
}

// The Fourier stages reach the report in order; an outline found once is not searched again.
TEST(IFCore, FourierStagesInOrder)
{
    TIFMeasurement m = SinglePassMeasurement();
    TIFImageItem item = InitIFImageItem("in-memory.fits");
    item.Image = Fringes().Image.Clone();
    item.Loaded = true;
    item.SaturationLevel = 65535;
    TIFPhaseResult phase;
    TIFWavefront w;
    {
        TRecordingReport hook;
        ASSERT_TRUE(AnalyseInterferogramFFT(item, m.Optics, m.Options, phase, w, hook.Report()));
        const std::vector<std::string> names = {"Pupil", "FFT", "Unwrapping", "Refinement", "Wavefront"};
        ASSERT_GE(hook.Stages.size(), names.size());
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(hook.Stages[i].first, names[i]);
        EXPECT_EQ(hook.Stages.size(), names.size());
        EXPECT_EQ(hook.Stages[2].second, 0.5);
    }
    EXPECT_TRUE(phase.Refined);
    EXPECT_TRUE(item.Pupil.Valid);
    m.Options.Refine = false;
    TRecordingReport hook;
    ASSERT_TRUE(AnalyseInterferogramFFT(item, m.Optics, m.Options, phase, w, hook.Report()));
    ASSERT_EQ(hook.Stages.size(), 3u);
    EXPECT_EQ(hook.Stages[0].first, "FFT");
    EXPECT_EQ(hook.Stages[2].first, "Wavefront");
}

// The banding the Fourier path subtracts is reported relative to the mirror's mean level.
TEST(IFCore, BandingLevelOfTheFourierPath)
{
    if_fixture::TFringeParams p = if_fixture::StandardMirrorParams(12);
    p.ColumnBanding = 0.02;
    p.RowBanding = 0.01;
    const if_fixture::TFringeFixture f = if_fixture::MakeFringes(p);
    for (const bool remove : {true, false})
    {
        TIFMeasurement m = SinglePassMeasurement();
        m.Options.RemoveStripes = remove;
        m.Options.Refine = false;
        TIFImageItem item = InitIFImageItem("banded.fits");
        item.Image = f.Image.Clone();
        item.Loaded = true;
        TIFPhaseResult phase;
        TIFWavefront w;
        ASSERT_TRUE(AnalyseInterferogramFFT(item, m.Optics, m.Options, phase, w));
        if (remove)
            EXPECT_NEAR(phase.BandingLevel, std::hypot(0.02, 0.01), 0.3 * std::hypot(0.02, 0.01));
        else
            EXPECT_EQ(phase.BandingLevel, 0);
        EXPECT_EQ(item.Image[10][10], f.Image[10][10]); // the loaded plane stays as loaded
    }
}

// A stop at any stage raises EIFStopped before the stage's work, and the whole measurement ends.
TEST(IFCore, StopAtEachStage)
{
    for (const char* stage : {"Pupil", "FFT", "Unwrapping", "Refinement", "Wavefront"})
    {
        TIFMeasurement m = SinglePassMeasurement();
        TIFImageItem item = InitIFImageItem("in-memory.fits");
        item.Image = Fringes().Image.Clone();
        item.Loaded = true;
        m.Items.push_back(std::move(item));
        TRecordingReport hook(stage);
        TRun run;
        try
        {
            AnalyseMeasurement(run.Error, m, run.Phases, run.Wavefronts, run.Result, run.Optics, hook.Report());
            ADD_FAILURE() << "no stop at " << stage;
        }
        catch (const EIFStopped& e)
        {
            EXPECT_EQ(e.Message(), "stopped");
        }
        EXPECT_EQ(hook.Stages.back().first, stage);
        EXPECT_FALSE(run.Result.Ok);
        if (std::string(stage) == "Unwrapping")
        {
            EXPECT_TRUE(run.Phases[0].Ok); // demodulated, not unwrapped
            EXPECT_TRUE(run.Phases[0].Unwrapped.Empty());
        }
    }
}

namespace
{

// Two interferograms of other tilts and seeds, one in memory and one from a file, and a missing
// file after them.
TIFMeasurement ThreeItemMeasurement(const std::string& dir)
{
    TIFMeasurement m = SinglePassMeasurement();
    for (int32_t k = 0; k < 2; ++k)
    {
        if_fixture::TFringeParams p = if_fixture::StandardMirrorParams(12);
        p.FringeAngle += 0.3 * k;
        p.Seed = uint64_t(20 + k);
        const TDoubleImage image = if_fixture::MakeFringes(p).Image.Clone();
        if (k == 1)
        {
            WriteCameraFile(image, dir + "/second.fits");
            m.Items.push_back(InitIFImageItem(dir + "/second.fits"));
            m.Items.push_back(InitIFImageItem(dir + "/missing.fits"));
        }
        else
        {
            TIFImageItem item = InitIFImageItem("memory" + std::to_string(k) + ".fits");
            item.Image = image.Clone();
            item.Loaded = true;
            m.Items.push_back(std::move(item));
        }
        m.Items.back().RotationDeg = 40.0 * k;
    }
    return m;
}

TRun AnalyseWithThreads(TIFMeasurement& m, int32_t threads)
{
    FFTThreadLimit = threads;
    TRun run;
    try
    {
        run = Analyse(m);
    }
    catch (...)
    {
        FFTThreadLimit = 0;
        throw;
    }
    FFTThreadLimit = 0;
    return run;
}

} // namespace

// Fourier items analysed side by side, each on one of four threads, give exactly what they give
// one after the other on one thread; a missing file fails only its own item.
TEST(IFCore, ItemsSideBySideMatchOneByOne)
{
    test::TTempDir dir;
    TIFMeasurement alone = ThreeItemMeasurement(dir.Path());
    TIFMeasurement sideBySide = ThreeItemMeasurement(dir.Path());
    const TRun a = AnalyseWithThreads(alone, 1);
    const TRun b = AnalyseWithThreads(sideBySide, 4);
    ASSERT_EQ(a.Error, "");
    ASSERT_EQ(b.Error, "");
    ASSERT_TRUE(a.Result.Ok);
    for (size_t i = 0; i < alone.Items.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(sideBySide.Items[i].Loaded, alone.Items[i].Loaded);
        EXPECT_EQ(sideBySide.Items[i].Info, alone.Items[i].Info);
        EXPECT_EQ(sideBySide.Items[i].Pupil.CX, alone.Items[i].Pupil.CX);
        EXPECT_EQ(sideBySide.Items[i].Pupil.R, alone.Items[i].Pupil.R);
        EXPECT_EQ(b.Phases[i].Error, a.Phases[i].Error);
        EXPECT_TRUE(b.Phases[i].Unwrapped == a.Phases[i].Unwrapped);
        EXPECT_EQ(b.Wavefronts[i].Ok, a.Wavefronts[i].Ok);
        EXPECT_TRUE(b.Wavefronts[i].Map == a.Wavefronts[i].Map);
        EXPECT_EQ(b.Wavefronts[i].Coefs, a.Wavefronts[i].Coefs);
    }
    EXPECT_EQ(a.Phases[2].Error.rfind("not loaded: ", 0), 0u) << a.Phases[2].Error;
    EXPECT_TRUE(a.Wavefronts[0].Ok && a.Wavefronts[1].Ok);
    // The combination itself runs on the caller's four threads: its fit is the same up to the
    // rounding of the parts it is reduced in.
    EXPECT_EQ(b.Result.UsedCount, 2);
    EXPECT_NEAR(b.Result.RmsNm, a.Result.RmsNm, 1e-9 * a.Result.RmsNm);
    ASSERT_EQ(b.Result.Wavefront.Coefs.size(), a.Result.Wavefront.Coefs.size());
    for (size_t j = 0; j < a.Result.Wavefront.Coefs.size(); ++j)
        EXPECT_NEAR(b.Result.Wavefront.Coefs[j], a.Result.Wavefront.Coefs[j], 1e-9 * a.Result.RmsNm) << j;
    EXPECT_EQ(b.Result.Warnings, a.Result.Warnings);
    EXPECT_NEAR(b.Optics.Strehl, a.Optics.Strehl, 1e-9);
}

// While items run side by side the caller's report is still called on the caller's thread only; a
// stop it asks for ends the whole measurement with EIFStopped and stops the stopped item before its
// stage.
TEST(IFCore, StopWhileItemsRunSideBySide)
{
    test::TTempDir dir;
    TIFMeasurement m = ThreeItemMeasurement(dir.Path());
    const auto caller = std::this_thread::get_id();
    int32_t elsewhere = 0, calls = 0;
    const platform::TProgressReport report = [&](const std::string& phase, double)
    {
        ++calls;
        elsewhere += std::this_thread::get_id() != caller;
        return phase == "Unwrapping";
    };
    FFTThreadLimit = 4;
    TRun run;
    bool stopped = false;
    try
    {
        AnalyseMeasurement(run.Error, m, run.Phases, run.Wavefronts, run.Result, run.Optics, report);
    }
    catch (const EIFStopped& e)
    {
        stopped = e.Message() == "stopped";
    }
    FFTThreadLimit = 0;
    EXPECT_TRUE(stopped);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(elsewhere, 0);
    EXPECT_FALSE(run.Result.Ok);
    for (const TIFPhaseResult& phase : run.Phases)
        EXPECT_TRUE(phase.Unwrapped.Empty()); // no item got past its unwrapping report
}

// A window's run with its items side by side ends each item exactly as one after the other does
// (every item keeps all the engine's threads), the missing file's failure included; each report
// keeps its item's text and share. A stop there keeps the unfinished items changed and the
// previous result.
TEST(IFCore, RunItemsSideBySideMatchOneByOne)
{
    test::TTempDir dir;
    TIFMeasurement serial = ThreeItemMeasurement(dir.Path());
    TIFMeasurement sideBySide = ThreeItemMeasurement(dir.Path());
    FFTThreadLimit = 4;
    TIFRun a;
    AnalyseMeasurement(serial, a);
    TIFRun b;
    b.ItemsSideBySide = true;
    std::vector<std::string> texts;
    bool inRange = true;
    b.Progress = [&](const std::string& phase, double fraction)
    {
        texts.push_back(phase);
        inRange = inRange && fraction >= 0 && fraction <= 1;
        return false;
    };
    AnalyseMeasurement(sideBySide, b);

    TIFRun stopped;
    stopped.ItemsSideBySide = true;
    stopped.Result.RmsNm = 12.5; // a previous result
    TIFMeasurement stoppedSet = ThreeItemMeasurement(dir.Path());
    stopped.Progress = [&](const std::string& phase, double) { return phase.find("Unwrapping") != std::string::npos; };
    AnalyseMeasurement(stoppedSet, stopped);
    FFTThreadLimit = 0;

    ASSERT_TRUE(a.Result.Ok);
    EXPECT_EQ(b.Failed, a.Failed);
    EXPECT_EQ(a.Failed, 1);
    EXPECT_EQ(b.Changed, a.Changed);
    EXPECT_FALSE(b.Stopped);
    for (size_t i = 0; i < serial.Items.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(sideBySide.Items[i].Loaded, serial.Items[i].Loaded);
        EXPECT_EQ(b.Phases[i].Error, a.Phases[i].Error);
        EXPECT_TRUE(b.Phases[i].Unwrapped == a.Phases[i].Unwrapped);
        EXPECT_EQ(b.Wavefronts[i].Ok, a.Wavefronts[i].Ok);
        EXPECT_TRUE(b.Wavefronts[i].Map == a.Wavefronts[i].Map);
        EXPECT_EQ(b.Wavefronts[i].Coefs, a.Wavefronts[i].Coefs);
    }
    EXPECT_EQ(b.Result.RmsNm, a.Result.RmsNm);
    EXPECT_EQ(b.Result.Wavefront.Coefs, a.Result.Wavefront.Coefs);
    EXPECT_EQ(b.Optics.Strehl, a.Optics.Strehl);
    EXPECT_TRUE(inRange);
    // The missing file fails before its first report.
    for (const char* prefix : {"Interferogram 1 of 3 (memory0.fits): ", "Interferogram 2 of 3 (second.fits): "})
        EXPECT_NE(
            std::find_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; }),
            texts.end())
            << prefix;

    EXPECT_TRUE(stopped.Stopped);
    EXPECT_EQ(stopped.Result.RmsNm, 12.5);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_TRUE(stopped.Changed[i]) << i; // both stopped at their unwrapping
        EXPECT_TRUE(stopped.Phases[i].Unwrapped.Empty()) << i;
    }
}

TEST(IFCore, DarkFrameThroughCalibration)
{
    test::TTempDir dir;
    // A dark with a gradient and a hot column, added to the interferogram.
    TDoubleImage dark(300, 320, 0.0);
    TDoubleImage light = Fringes().Image.Clone();
    for (int32_t r = 0; r < 300; ++r)
        for (int32_t c = 0; c < 320; ++c)
        {
            dark[r][c] = 300 + 4 * c + (c == 100 ? 3000 : 0);
            light[r][c] += dark[r][c];
        }
    WriteCameraFile(dark, dir / "dark.fits", "2");
    WriteCameraFile(light, dir / "light.fits", "2");

    TIFMeasurement m = SinglePassMeasurement();
    m.Items.push_back(InitIFImageItem(dir / "light.fits"));
    m.Dark.Enabled = true;
    m.Dark.DarkFile = dir / "dark.fits";
    const TRun run = Analyse(m);
    ExpectTruth(run, if_fixture::StandardMirrorTerms());
    EXPECT_NE(m.Items[0].Info.find(", dark frame subtracted"), std::string::npos) << m.Items[0].Info;
    EXPECT_TRUE(m.Dark.Masters.Valid);

    // A dark that cannot be read ends the evaluation before any item is loaded.
    ASSERT_TRUE(platform::WriteWholeFile(dir / "bad.fits", "not a picture"));
    TIFMeasurement bad = SinglePassMeasurement();
    bad.Items.push_back(InitIFImageItem(dir / "light.fits"));
    bad.Dark.Enabled = true;
    bad.Dark.DarkFile = dir / "bad.fits";
    const TRun failed = Analyse(bad);
    EXPECT_EQ(failed.Error.rfind("dark frame: ", 0), 0u) << failed.Error;
    EXPECT_GT(failed.Error.size(), std::string("dark frame: ").size());
    EXPECT_FALSE(failed.Result.Ok);
    EXPECT_FALSE(failed.Optics.Ok);
    EXPECT_FALSE(bad.Items[0].Loaded);

    // Disabled, the same bad dark is not looked at.
    bad.Dark.Enabled = false;
    EXPECT_EQ(Analyse(bad).Error, "");
}

// What fails is named, and nothing is reported as computed.
TEST(IFCore, FailuresReachTheResult)
{
    test::TTempDir dir;
    TIFMeasurement m = SinglePassMeasurement();
    m.Items.push_back(InitIFImageItem(dir / "missing.fits"));
    TIFImageItem flat = InitIFImageItem("flat.fits");
    flat.Image = TDoubleImage(200, 200, 500.0);
    flat.Loaded = true;
    m.Items.push_back(std::move(flat));
    TIFImageItem off = InitIFImageItem(dir / "also-missing.fits");
    off.Enabled = false;
    m.Items.push_back(std::move(off));
    const TRun run = Analyse(m);
    EXPECT_EQ(run.Error.rfind("no interferogram could be analysed - missing.fits: not loaded: ", 0), 0u) << run.Error;
    EXPECT_FALSE(run.Result.Ok);
    EXPECT_FALSE(run.Optics.Ok);
    EXPECT_FALSE(m.Items[0].Error.empty());
    EXPECT_EQ(run.Phases[1].Error, "mirror outline not found - enter it manually");
    EXPECT_FALSE(m.Items[2].Loaded);
    EXPECT_EQ(run.Phases.size(), 3u);

    TIFImageItem notLoaded = InitIFImageItem("x.fits");
    TIFPhaseResult phase;
    TIFWavefront w;
    EXPECT_FALSE(AnalyseInterferogramFFT(notLoaded, m.Optics, m.Options, phase, w));
    EXPECT_EQ(phase.Error, "image not loaded");
    notLoaded.Error = "Cannot read x.fits: the file is too short for a picture of 40 x 30 pixels";
    EXPECT_FALSE(AnalyseInterferogramFFT(notLoaded, m.Optics, m.Options, phase, w));
    EXPECT_EQ(phase.Error, "image not loaded: " + notLoaded.Error);
    TIFImageItem wft = InitIFImageItem("x.wft");
    wft.Image = TDoubleImage(4, 4, 0.0);
    wft.Loaded = true;
    EXPECT_FALSE(AnalyseInterferogramFFT(wft, m.Optics, m.Options, phase, w));
    EXPECT_EQ(phase.Error, "wavefront not loaded");
    wft.Image = TDoubleImage(16, 16, std::numeric_limits<double>::quiet_NaN());
    wft.ItemMask = TByteMask(16, 16, 1);
    EXPECT_FALSE(AnalyseInterferogramFFT(wft, m.Optics, m.Options, phase, w));
    EXPECT_EQ(phase.Error, "Zernike fit failed");
    EXPECT_FALSE(phase.Ok);
    EXPECT_FALSE(w.Ok);

    std::string error;
    TIFImageItem bad = InitIFImageItem(dir / "bad.wft");
    ASSERT_TRUE(platform::WriteWholeFile(dir / "bad.wft", "garbage"));
    LoadInterferogramDefault(error, bad, TOrvoChannel::ocAuto);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(bad.Error, error);
    EXPECT_FALSE(bad.Loaded);
}

TEST(IFCore, GroupsOfPhaseShiftingItems)
{
    TIFImageItems items;
    for (const auto& [name, group, enabled] : std::vector<std::tuple<const char*, int32_t, bool>>{{"a.fits", 3, true},
                                                                                                  {"b.fits", 1, true},
                                                                                                  {"c.wft", 1, true},
                                                                                                  {"d.fits", 3, true},
                                                                                                  {"e.fits", 1, false},
                                                                                                  {"f.fits", 1, true}})
    {
        items.push_back(InitIFImageItem(name));
        items.back().Group = group;
        items.back().Enabled = enabled;
    }
    std::vector<std::vector<int32_t>> groups;
    GroupPsiItems(groups, items);
    EXPECT_EQ(groups, (std::vector<std::vector<int32_t>>{{0, 3}, {1, 5}}));
}

// The figures program prints the evaluation of a file.
TEST(IFCore, FiguresProgram)
{
    test::TTempDir dir;
    const std::string file = dir / "mirror.fits";
    WriteCameraFile(Fringes().Image, file);
    // The program keeps FFTW's wisdom where the tests keep theirs.
    const std::vector<std::string> env = {"ORVO_CONFIG_DIR=" + std::string(std::getenv("ORVO_CONFIG_DIR"))};
    const auto run = test::RunTool({IFCORE_FIGURES, "--lambda", "632.8", file}, env, 60000);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const TTruth truth = TruthOf(if_fixture::StandardMirrorTerms());
    const size_t at = run.Output.find("\nRMS nm: ");
    ASSERT_NE(at, std::string::npos) << run.Output;
    EXPECT_NEAR(std::stod(run.Output.substr(at + 9)), truth.RmsNm, 0.03 * truth.RmsNm + 1);
    for (const char* key : {"\nPV nm: ", "\nStrehl (PSF): ", "\nreliability: ", "\nZ12 nm: ", "\nchecks:\n"})
        EXPECT_NE(run.Output.find(key), std::string::npos) << key;

    EXPECT_EQ(test::RunTool({IFCORE_FIGURES}, env, 10000).ExitCode, 2);
    const auto missing = test::RunTool({IFCORE_FIGURES, dir / "none.png"}, env, 10000);
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_NE(missing.Output.find("error: no interferogram could be analysed - none.png"), std::string::npos)
        << missing.Output;
}
