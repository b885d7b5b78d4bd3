// The Viewer page's own work without drawing: opening a 24-megapixel FITS frame (load, channel,
// statistics lines) and one undo step (the state taken back and the image prepared again).

#include "services/OrvoStack.h"
#include "services/OrvoUndo.h"
#include "suite/controller/OrvoViewer.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <random>

namespace
{

// The frame is made once and shared by both benchmarks. The fixed seed repeats the same noise
// around 1000 in each run. dir has to be declared before file, whose initialiser writes into it.
const std::string& BigFits()
{
    static orvo::testing::TTempDir dir;
    static const std::string file = [&]
    {
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(1000, 20);
        framework::TDoubleImage img(4000, 6000);
        for (int32_t r = 0; r < img.Height(); ++r)
            for (int32_t c = 0; c < img.Width(); ++c)
                img[r][c] = noise(rng);
        const std::string name = dir / "frame24mp.fits";
        suite::SaveFloatFits(name, img, {"EXPTIME =                  3.0"});
        return name;
    }();
    return file;
}

void BM_ViewerOpen24MpFits(benchmark::State& state)
{
    const std::string& file = BigFits();
    const suite::TViewerOptions options;
    for (auto _ : state)
    {
        // Image and prepared state are new in each pass, so their allocation is part of the
        // opening time.
        framework::TOrvoRawImage image;
        std::string error;
        if (!framework::LoadImageFile(file, image, error))
            state.SkipWithError(error.c_str());
        suite::TViewerPrepared prepared;
        suite::PrepareViewerImage(image, options, prepared);
        benchmark::DoNotOptimize(suite::ImageInfoLines(file, image, prepared, options));
    }
}
BENCHMARK(BM_ViewerOpen24MpFits)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ViewerUndoStep(benchmark::State& state)
{
    framework::TOrvoRawImage image;
    std::string error;
    // Loaded once before the loop, since an undo step works on the image already in memory.
    framework::LoadImageFile(BigFits(), image, error);
    suite::TOrvoUndo undo(50);
    suite::TViewerPrepared prepared;
    for (auto _ : state)
    {
        // The push is kept out of the timing. Each pass pushes one state and pops it again, so the
        // stack does not grow towards its limit of 50.
        state.PauseTiming();
        undo.Push(suite::ViewStateText({.Channel = 1, .HotPixels = true}), 0);
        state.ResumeTiming();
        std::string text;
        undo.Pop(text);
        // The options come from the popped text, so turning the text back into a state is timed
        // together with preparing the image.
        const suite::TViewerOptions options = suite::ViewOptionsOf(text);
        suite::PrepareViewerImage(image, options, prepared);
        benchmark::DoNotOptimize(suite::ImageInfoLines(BigFits(), image, prepared, options));
    }
}
BENCHMARK(BM_ViewerUndoStep)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
