// The spot picture of a 5000 x 4000 frame drawn into an 800 x 800 control, whole and zoomed, and
// the window from its creation to being shown.
#include "shartman/app/SHMainFormUnit.h"
#include "shartman/tests/SHTestData.h"
#include "shartman/ui/SHPictures.h"

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

using namespace shartman;

namespace
{

// The static lambda runs once, on the first call, so both environment variables are set before
// BenchApp makes the application. Qt reads QT_QPA_PLATFORM when the application object is
// constructed; a later change would have no effect. The benchmarks that draw or open a window
// therefore call App() first.
QApplication& App()
{
    static const bool prepared = []
    {
        // The last argument 0 keeps a platform already chosen in the environment; the folder below
        // is set with 1 and replaces whatever was there.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // The window saves its settings when it closes: never into the user's folder.
        const std::string dir = (std::filesystem::temp_directory_path() / "orvoshartman_bench_config/").string();
        setenv("ORVO_CONFIG_DIR", dir.c_str(), 1);
        return true;
    }();
    (void)prepared;
    return orvo::testing::BenchApp();
}

// A 5000 x 4000 frame of spots on a 130 px lattice with noise, and its reference.
struct TScene
{
    // Height comes first, then width, matching the [y][x] access below.
    TDoubleImage Image{4000, 5000, 0.0};
    TSHReference Ref;
    TScene()
    {
        // The fixed seed gives the same noise in every run, so timings are taken on equal pixels.
        std::mt19937 random(7);
        std::normal_distribution<double> noise(300, 4);
        for (int32_t y = 0; y < Image.Height(); ++y)
            for (int32_t x = 0; x < Image.Width(); ++x)
                Image[y][x] = noise(random);
        Ref.Valid = true;
        Ref.Grid.Pitch = 130;
        // Centres run from 65 to 3965 in y and from 65 to 4875 in x: 31 rows of 38, 1178 spots.
        // The 4 px patch around each one stays inside the frame, so the writes need no bounds
        // check.
        for (double y = 65; y < 4000; y += 130)
            for (double x = 65; x < 5000; x += 130)
            {
                TSHSpot s;
                s.X = x;
                s.Y = y;
                Ref.Spots.push_back(s);
                // The spot is added to the noise as a Gaussian of sigma 2 px, cut at 4 px: 20000
                // in the centre, about 2707 at an offset of (4, 0).
                for (int32_t dy = -4; dy <= 4; ++dy)
                    for (int32_t dx = -4; dx <= 4; ++dx)
                        Image[int32_t(y) + dy][int32_t(x) + dx] += 20000 * std::exp(-(dx * dx + dy * dy) / 8.0);
            }
    }
};

// Built on first use and then shared, so both zoom levels draw the same frame. DrawSpots calls it
// ahead of its loop, which keeps the construction out of the timing.
const TScene& Scene()
{
    static const TScene scene;
    return scene;
}

void DrawSpots(benchmark::State& state, double zoom)
{
    App();
    const TScene& s = Scene();
    platform::TImage control;
    control.resize(800, 800);
    TSHMeasSpots spots(s.Ref.Spots.size());
    // The fifth value cycles with the index from 0 to 0.06 (k = 6 gives 0.06, k = 7 gives 0
    // again), so neighbouring spots differ.
    for (size_t k = 0; k < spots.size(); ++k)
        spots[k] = TSHMeasSpot{true, true, s.Ref.Spots[k].X, s.Ref.Spots[k].Y, 0.01 * double(k % 7), -0.02, 1, 1};
    const TSHPupil pupil{true, 2500, 2000, 1900};
    for (auto _ : state)
        DrawSpotPicture(&control, s.Image, s.Ref, spots, pupil, "Spots", 0.3, zoom, 400, 400);
}

void BM_DrawSpotPictureWhole(benchmark::State& state)
{
    DrawSpots(state, 1);
}
BENCHMARK(BM_DrawSpotPictureWhole)->Unit(benchmark::kMillisecond);

void BM_DrawSpotPictureZoomed(benchmark::State& state)
{
    DrawSpots(state, 8);
}
BENCHMARK(BM_DrawSpotPictureZoomed)->Unit(benchmark::kMillisecond);

void BM_WindowCreatedAndShown(benchmark::State& state)
{
    App();
    for (auto _ : state)
    {
        auto form = std::make_unique<TSHMainForm>();
        form->AutomationArg = "--batch"; // no settings written at the end
        form->show();
        // Handled inside the timed part, so the events queued by show() count as well.
        QApplication::processEvents();
        state.PauseTiming();
        // Destroyed while the clock is stopped; left to the end of the scope, the window's
        // destruction would be timed.
        form.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WindowCreatedAndShown)->Unit(benchmark::kMillisecond);

// Three 2448 x 2048 images of the seeded generator with their reference.
std::string BenchFile()
{
    return orvo::testing::GeneratedDir("shartman/tests/spotgen.py", {"bench2448"}) + "/bench2448.fits";
}

void BM_AnalyzeThreeImagesInTheWindow(benchmark::State& state)
{
    App();
    const std::string file = BenchFile();
    for (auto _ : state)
    {
        state.PauseTiming();
        auto form = std::make_unique<TSHMainForm>();
        form->AutomationArg = "--batch";
        form->show();
        QApplication::processEvents();
        form->edPitch->setText("250");
        form->ReadSetup();
        // Only the name is assigned, so reading the reference image falls into the timed part.
        form->Measurement.RefImageFile = file;
        form->Measurement.CalSource = TSHCalSource::csImage;
        state.ResumeTiming();
        // From adding the images to the result page: loading, reference, spots, analysis, pages.
        form->AddImageFiles({file, file, file});
        benchmark::DoNotOptimize(form->Analyze(true));
        state.PauseTiming();
        // Read before the window is destroyed. A value of 0 tells that the time belongs to an
        // analysis without a valid result.
        state.counters["valid"] = form->Result.Valid ? 1 : 0;
        form.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AnalyzeThreeImagesInTheWindow)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same pitch, reference and three images as in the window benchmark, but without a window; the
// difference between the two is roughly the window's share. Fresh objects in each iteration carry
// nothing over.
void BM_EvaluateMeasurementInProcess(benchmark::State& state)
{
    const std::string file = BenchFile();
    for (auto _ : state)
    {
        TSHMeasurement m;
        InitMeasurement(m);
        m.Sensor.PitchUm = 250;
        m.RefImageFile = file;
        for (int32_t i = 0; i < 3; ++i)
        {
            TSHImageItem item;
            item.FileName = file;
            m.Images.push_back(std::move(item));
        }
        TSHReference ref;
        TSHResult r;
        benchmark::DoNotOptimize(EvaluateMeasurement(m, ref, r));
        state.counters["valid"] = r.Valid ? 1 : 0;
    }
}
BENCHMARK(BM_EvaluateMeasurementInProcess)->Unit(benchmark::kMillisecond)->Iterations(3);

// The analysis runs once, ahead of the loop, so the time covers only showing a finished result
// again in the same window.
void BM_ShowResult(benchmark::State& state)
{
    App();
    auto form = std::make_unique<TSHMainForm>();
    form->AutomationArg = "--batch";
    form->show();
    QApplication::processEvents();
    const std::string file = BenchFile();
    form->edPitch->setText("250");
    form->ReadSetup();
    form->Measurement.RefImageFile = file;
    form->AddImageFiles({file, file, file});
    form->Analyze(true);
    for (auto _ : state)
        form->ShowResult();
    state.counters["valid"] = form->Result.Valid ? 1 : 0;
}
BENCHMARK(BM_ShowResult)->Unit(benchmark::kMillisecond);

} // namespace
