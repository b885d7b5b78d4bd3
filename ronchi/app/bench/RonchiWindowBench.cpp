// The pictures and the progress display of the OrvoRonchi window: a 4000 x 3000 frame rendered
// into a thumbnail and into 600 x 600, the geometry views of a set of eight images, one tick of
// the progress timer and the result tabs of a result (PSF and MTF on the 2048 x 2048 grid).
#include "ronchi/app/RonchiAnalysisFormUnit.h"
#include "ronchi/app/tests/RonchiAppTestData.h"
#include "testing/OrvoBench.h"
#include "testing/OrvoTesting.h"

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace ronchi;

namespace
{

// The benchmarks draw on two shared fixtures, each built on first use: a synthetic frame for the
// renderer and a window holding eight images. The geometry benchmark needs that window with all
// eight, while the results benchmark cuts it down to four and fits them, so the geometry one is
// registered first. The progress tick needs no window, and the full analysis opens its own for
// each repetition.
QApplication& App()
{
    return orvo::testing::BenchApp();
}

const framework::TDoubleImage& LargeFrame()
{
    static const framework::TDoubleImage frame = []
    {
        // Rows come first: 3000 high, 4000 wide. The loops lay a checkerboard of 40-pixel squares:
        // x = 45, y = 10 gives 1 + 0, odd, so 1.0; x = 45, y = 45 gives 2, even, so 0.2.
        framework::TDoubleImage f(3000, 4000, 0.0);
        for (int32_t y = 0; y < 3000; ++y)
            for (int32_t x = 0; x < 4000; ++x)
                f[y][x] = ((x / 40 + y / 40) % 2) ? 1.0 : 0.2;
        return f;
    }();
    return frame;
}

void BM_RenderGrayPicture(benchmark::State& state)
{
    const int32_t side = int32_t(state.range(0));
    TGrayOverlayInfo info;
    info.Overlay = true;
    info.High = 1;
    // The centre is the middle of the frame, and radius 1400 leaves 100 rows above and below the
    // circle. The analysed radius is 95 % of it.
    info.CenterX = 2000;
    info.CenterY = 1500;
    info.Radius = 1400;
    info.AnalysedRadius = 1330;
    for (auto _ : state)
        benchmark::DoNotOptimize(RenderGrayPicture(LargeFrame(), nullptr, side, side, info));
}
BENCHMARK(BM_RenderGrayPicture)->Arg(92)->Arg(600)->Unit(benchmark::kMillisecond);

// A window with eight generator frames, made once.
TRonchiAnalysisForm& EightImageWindow()
{
    // Held by a pointer that is never deleted, so the window is not destroyed among the statics at
    // exit.
    static TRonchiAnalysisForm* form = []
    {
        // A widget can be constructed only once the application object exists.
        App();
        static const std::string dir = orvo::testing::BinaryDir() + "/bench/ronchiwindow";
        std::filesystem::create_directories(dir);
        setenv("ORVO_CONFIG_DIR", dir.c_str(), 1);
        const auto frames = testing::WriteJointFrames(dir, 4);
        auto* f = new TRonchiAnalysisForm();
        f->show();
        std::vector<std::string> files;
        // Four files fill eight places: image 5 is frame 1 again.
        for (int32_t i = 0; i < 8; ++i)
            files.push_back(frames[size_t(i % 4)].File);
        f->AddImageFiles(files);
        f->PageResults->setCurrentWidget(f->tsGeometry);
        // Lets the pending show and layout events run before anything is timed.
        QApplication::processEvents();
        return f;
    }();
    return *form;
}

void BM_DrawGeometryViewsOfEight(benchmark::State& state)
{
    TRonchiAnalysisForm& form = EightImageWindow();
    // Holds only until BM_ShowResults has removed images from the shared window.
    if (form.ImageSet.Count() != 8)
        return state.SkipWithError("the eight images were not added");
    for (auto _ : state)
        form.DrawGeometryViews();
}
BENCHMARK(BM_DrawGeometryViewsOfEight)->Unit(benchmark::kMillisecond);

void BM_ProgressTick(benchmark::State& state)
{
    TProgressDisplay display;
    double now = 45000;
    for (auto _ : state)
    {
        // The clock is in days, so each pass moves it a quarter of a second; four passes make one
        // second. The display is kept between passes, so the stage text changes only on the first.
        now += 0.25 / 86400;
        benchmark::DoNotOptimize(ProgressTick(display, "Validation: 19 re-fits", 40, 100, 7, 19, false, now));
    }
}
BENCHMARK(BM_ProgressTick);

void BM_ShowResults(benchmark::State& state)
{
    TRonchiAnalysisForm& form = EightImageWindow();
    // The result of the real fit of the window's first four images, made once.
    static bool ready = false;
    if (!ready)
    {
        form.btRemoveImageClick();
        while (form.ImageSet.Count() > 4)
            form.btRemoveImageClick();
        for (int32_t i = 0; i < 4; ++i)
        {
            // Images 0 and 2 are set before focus, 1 and 3 behind, all at 2.5 mm and marked as
            // entered.
            TRonchiImageEntry& e = form.ImageSet.Images[size_t(i)];
            e.Side = i % 2 ? TRonchiFocusSide::rsBehind : TRonchiFocusSide::rsBefore;
            e.SideEntered = true;
            e.DistanceMm = 2.5;
        }
        form.cbValidate->setChecked(false);
        form.btAnalyzeClick();
        // The click returns while the run goes on, so events are handled here until it has ended
        // and finished up. The turn limit bounds the wait: 60000 sleeps of 5 ms are at least 300
        // seconds.
        for (int32_t i = 0; i < 60000 && (form.IsRunning() || form.Finishing); ++i)
        {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ready = form.HasResult;
    }
    if (!ready)
        return state.SkipWithError(("no result: " + form.lbStatus->text().toStdString()).c_str());
    // Only the redisplay is timed; the fit was made before this loop.
    for (auto _ : state)
        form.ShowResults();
}
BENCHMARK(BM_ShowResults)->Unit(benchmark::kMillisecond)->Iterations(3);

// One analysis of the generator's four frames, sides entered, with its validation, as Analyze
// starts it in the window: from the click to the shown result.
void BM_AnalyseFromTheWindow(benchmark::State& state)
{
    // Static because each repetition calls this function anew and all of them share this object.
    static orvo::testing::TRepeatedRuns runs;
    if (!runs.Go(state))
        return;
    App();
    static const std::string dir = orvo::testing::BinaryDir() + "/bench/ronchianalysis";
    std::filesystem::create_directories(dir);
    setenv("ORVO_CONFIG_DIR", dir.c_str(), 1);
    static const std::string setFile = []
    {
        TRonchiImageSet set;
        testing::FillJointSet(set, testing::WriteJointFrames(dir, 4));
        // Validation is stored in the set file, so opening the set switches it on for the timed
        // run.
        set.Settings.Validate = true;
        set.SaveToFile(dir + "/joint.ronchiset");
        return dir + "/joint.ronchiset";
    }();
    TRonchiAnalysisForm form;
    form.show();
    form.OpenSetFile(setFile);
    QApplication::processEvents();
    for (auto _ : state)
    {
        form.btAnalyzeClick();
        // Both conditions are needed: the run may be over while its result is still being taken
        // in, and HasResult is read right after.
        while (form.IsRunning() || form.Finishing)
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        if (!form.HasResult)
            return runs.Fail(state, "no result: " + form.lbStatus->text().toStdString());
    }
}
// Wall-clock time also covers work done outside this thread, which its CPU time would miss. Each
// repetition is one full analysis.
BENCHMARK(BM_AnalyseFromTheWindow)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

} // namespace
