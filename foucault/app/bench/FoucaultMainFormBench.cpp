// The OrvoFoucault window: its start-up to the first showing, and Analyze of 20 zones read in 20
// runs in the GUI thread (evaluation, wavefront map, PSF and MTF, Zernike fit, views).

#include "foucault/app/FoucaultDraw.h"
#include "foucault/app/FoucaultMainFormUnit.h"
#include "foucault/app/bench/FoucaultBenchData.h"

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace foucault;

namespace
{

// Call this before creating a form: a widget needs a QApplication, and Qt reads the platform
// variable when that object is built. The static initialiser sets the environment once, however
// many benchmarks call it.
QApplication& App()
{
    static const bool prepared = []
    {
        // The last argument 0 keeps a platform the caller has already chosen; the configuration
        // folder below is replaced in any case.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // The window saves its settings when it closes: into a folder of this run, never the user's.
        std::string pattern = (std::filesystem::temp_directory_path() / "orvofoucault-bench-XXXXXX").string();
        // mkdtemp writes the real name over the X characters in place, so `pattern` holds the
        // created folder afterwards.
        if (mkdtemp(pattern.data()))
            setenv("ORVO_CONFIG_DIR", (pattern + "/").c_str(), 1);
        return true;
    }();
    (void)prepared;
    return orvo::testing::BenchApp();
}

void BM_StartToWindowShown(benchmark::State& state)
{
    App();
    for (auto _ : state)
    {
        // The form is built and destroyed inside the loop, so its construction, showing and
        // destruction all count in the time.
        auto form = std::make_unique<TFoucaultMainForm>();
        form->TestMarker = "bench";
        form->show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(form.get());
    }
}
BENCHMARK(BM_StartToWindowShown)->Unit(benchmark::kMillisecond);

using foucault_bench::FillMeasurement;

void BM_Analyze20Zones20Runs(benchmark::State& state)
{
    App();
    auto form = std::make_unique<TFoucaultMainForm>();
    form->TestMarker = "bench";
    form->show();
    QApplication::processEvents();
    // The data go into the measurement first, then into the controls, and RefreshAll follows; all
    // of it stays outside the timed loop.
    FillMeasurement(form->Measurement);
    form->MeasurementToControls();
    form->RefreshAll();
    for (auto _ : state)
        if (!form->Analyze(true))
            state.SkipWithError(form->StatusText().c_str());
}
BENCHMARK(BM_Analyze20Zones20Runs)->Unit(benchmark::kMillisecond);

// The steps of the road alone: the evaluation, the map with its PSF and MTF, the Zernike fit.
void BM_AnalyzeSteps(benchmark::State& state)
{
    TFoucaultMeasurement m = DefaultFoucaultMeasurement();
    FillMeasurement(m);
    // Computed once before the loop, so that the later steps have their input ready and are timed
    // without the evaluation.
    const TFoucaultResult result = EvaluateFoucault(m.Mirror, m.Zones, m.Runs);
    framework::TDoubleMatrix map;
    framework::TByteMask mask;
    BuildFoucaultWavefrontMap(result, m.Mirror, 256, map, mask);
    for (auto _ : state)
        switch (state.range(0))
        {
        case 0:
            benchmark::DoNotOptimize(EvaluateFoucault(m.Mirror, m.Zones, m.Runs));
            break;
        case 1:
        {
            TOpticsResult optics;
            // Writes into the same map and mask on each pass; the time covers the map and the
            // optics together.
            BuildFoucaultWavefrontMap(result, m.Mirror, 256, map, mask);
            ComputeOpticsResult(map, mask, optics, m.Mirror.WavelengthNm);
            break;
        }
        default:
        {
            TDoubleVector coefficients;
            // Order 8 asks for 9 * 10 / 2 = 45 terms.
            MapZernikeCoefficients(coefficients, map, mask, 8);
            break;
        }
        }
}
// Each argument selects one case of the switch and is reported as a benchmark of its own.
BENCHMARK(BM_AnalyzeSteps)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The result views of an analysed measurement in a 1920 x 1080 window.
void BM_DrawResultViews1920x1080(benchmark::State& state)
{
    App();
    auto form = std::make_unique<TFoucaultMainForm>();
    form->TestMarker = "bench";
    form->resize(1920, 1080);
    form->show();
    FillMeasurement(form->Measurement);
    form->MeasurementToControls();
    form->RefreshAll();
    // The views need a result to draw. After a failure the benchmark library skips the loop below,
    // so no time is reported for empty views.
    if (!form->Analyze(true))
        state.SkipWithError(form->StatusText().c_str());
    // The page change and its pending events are dealt with here, to keep them out of the drawing
    // time.
    form->PageMain->setCurrentWidget(form->tsResultWf);
    QApplication::processEvents();
    for (auto _ : state)
        form->DrawResultViews();
}
BENCHMARK(BM_DrawResultViews1920x1080)->Unit(benchmark::kMillisecond);

// A 1600 x 1200 Foucaultgram with a pupil and 20 zone windows into an 800 x 600 control.
void BM_DrawFoucaultgram1600x1200(benchmark::State& state)
{
    App();
    TSynthMirror synth = DefaultSynthMirror();
    synth.ImageSize = 1200;
    synth.PupilRadiusPx = 500;
    TDoubleImage square;
    RenderSynthFoucaultgram(square, synth, 0.5, 0);
    TDoubleImage data(1200, 1600);
    // Centres the square in the wider image: (1600 - 1200) / 2 = 200, so columns 200 to 1399 take
    // the square's columns 0 to 1199 and the margins are zero.
    for (int32_t r = 0; r < 1200; ++r)
        for (int32_t c = 0; c < 1600; ++c)
            data[r][c] = c >= 200 && c < 1400 ? square[r][c - 200] : 0;
    TFoucaultMirror mirror;
    TCouderZones zones;
    MakeEqualAreaZones(zones, 20, mirror.DiameterMm, 5);
    platform::TImage image;
    image.resize(800, 600);
    // The centre of the square, 600, moves by the margin of 200 to 800; the radius must match the
    // PupilRadiusPx rendered above.
    const TPupil pupil{800, 600, 500, true};
    for (auto _ : state)
        DrawFoucaultgram(&image, data, pupil, mirror, zones, DefaultImageSeriesOptions(), "bench");
}
BENCHMARK(BM_DrawFoucaultgram1600x1200)->Unit(benchmark::kMillisecond);

// "Evaluate the images" on 20 prepared Foucaultgrams of 1600 x 1200 in the GUI thread.
void BM_EvaluateImages20x1600x1200(benchmark::State& state)
{
    App();
    auto form = std::make_unique<TFoucaultMainForm>();
    form->TestMarker = "bench";
    form->show();
    TSynthMirror synth = DefaultSynthMirror();
    synth.ActualConic = -0.8;
    synth.ImageSize = 1200;
    synth.PupilRadiusPx = 480;
    // The zones are cut for the diameter of the synthetic mirror, which becomes the measurement's
    // mirror on the next line, so the two agree.
    MakeEqualAreaZones(form->Measurement.Zones, 8, synth.Mirror.DiameterMm, 10);
    form->Measurement.Mirror = synth.Mirror;
    for (int32_t k = 0; k < 20; ++k)
    {
        TDoubleImage square;
        // Twenty equal steps, both ends included: k = 0 gives -0.2 mm and k = 19 gives 2.2 mm.
        const double knife = -0.2 + 2.4 * k / 19;
        RenderSynthFoucaultgram(square, synth, knife, 0);
        TFoucaultImageItem item;
        item.FileName = "bench_" + std::to_string(k) + ".fits";
        item.KnifeMm = knife;
        // No file of this name is written here; the pixels are handed over in Data, so rendering
        // and file access stay out of the timing.
        item.Prepared = true;
        item.Data = TDoubleImage(1200, 1600);
        for (int32_t r = 0; r < 1200; ++r)
            for (int32_t c = 0; c < 1600; ++c)
                item.Data[r][c] = c >= 200 && c < 1400 ? square[r][c - 200] : 0;
        // Moved because each item holds 1.92 million pixels and is not used again in this pass.
        form->Measurement.Images.push_back(std::move(item));
    }
    form->MeasurementToControls();
    form->RefreshAll();
    for (auto _ : state)
        if (!form->EvaluateImages(true))
            state.SkipWithError(form->StatusText().c_str());
}
// The number of passes is fixed at three, which bounds the run time with images this large.
BENCHMARK(BM_EvaluateImages20x1600x1200)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
