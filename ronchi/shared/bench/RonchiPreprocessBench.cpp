// Loading and preprocessing a 6000 x 4000 16-bit frame: LoadRonchigram of the generator's TIFF
// and FITS files (`ronchigen.py --time-load FOLDER` times tifffile and astropy reading them into
// float64), then RemoveRonchiBackground and RemoveRonchiHotPixels of the loaded frame.

#include "ronchi/shared/RonchiBackground.h"
#include "ronchi/shared/RonchiPreprocess.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>

namespace
{

// The function-local static asks for the generated folder once per process, on the first call; the
// trailing slash lets callers append a bare file name.
const std::string& BigDir()
{
    static const std::string dir = orvo::testing::GeneratedDir("ronchi/tests/ronchigen.py", {"bigfiles"}) + "/";
    return dir;
}

void BM_LoadRonchigram(benchmark::State& state, const char* name)
{
    const std::string file = BigDir() + name;
    ronchi::TRonchiRawImage image;
    std::string error;
    for (auto _ : state)
        ronchi::LoadRonchigram(file, image, error);
    state.counters["width"] = image.Red.Width();
}
BENCHMARK_CAPTURE(BM_LoadRonchigram, tiff, "big.tif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadRonchigram, fits, "big.fits")->Unit(benchmark::kMillisecond);

const ronchi::TRonchiRawImage& Frame()
{
    // Loaded on the first call and kept, so a benchmark must make that call outside its timed span
    // or the load is counted too.
    static const ronchi::TRonchiRawImage image = []
    {
        ronchi::TRonchiRawImage img;
        std::string error;
        ronchi::LoadRonchigram(BigDir() + "big.tif", img, error);
        return img;
    }();
    return image;
}

void BM_RemoveRonchiBackground(benchmark::State& state)
{
    const framework::TDoubleImage& frame = Frame().Red;
    framework::TDoubleImage out;
    ronchi::TRonchiBackgroundInfo info;
    // The centre is (2999.5, 1999.5), the middle of a 6000 x 4000 frame counted from pixel 0, and
    // the radius is 720 pixels.
    for (auto _ : state)
        ronchi::RemoveRonchiBackground(frame, 2200 + 799.5, 1200 + 799.5, 0.45 * 1600, 0, out, info);
    state.counters["removed"] = info.GradientRemoved ? 1 : 0;
}
BENCHMARK(BM_RemoveRonchiBackground)->Unit(benchmark::kMillisecond);

// The same frame on a tilted background of 5 % of its full scale: the model is subtracted.
void BM_RemoveRonchiBackgroundTilted(benchmark::State& state)
{
    // Static because the library may run this function several times while it settles the
    // iteration count; the clone and its ramp are then built once.
    static const framework::TDoubleImage tilted = []
    {
        framework::TDoubleImage img = Frame().Red.Clone();
        // The ramp runs from 0 at the left edge to just under 5 % at the right; over the pupil's
        // 1440 pixels it rises by 1.2 % of full scale.
        for (int32_t y = 0; y < img.Height(); ++y)
            for (int32_t x = 0; x < img.Width(); ++x)
                img[y][x] += 0.05 * Frame().FullScale * x / img.Width();
        return img;
    }();
    framework::TDoubleImage out;
    ronchi::TRonchiBackgroundInfo info;
    for (auto _ : state)
        ronchi::RemoveRonchiBackground(tilted, 2200 + 799.5, 1200 + 799.5, 0.45 * 1600, 0, out, info);
    state.counters["removed"] = info.GradientRemoved ? 1 : 0;
}
BENCHMARK(BM_RemoveRonchiBackgroundTilted)->Unit(benchmark::kMillisecond);

void BM_RemoveRonchiHotPixels(benchmark::State& state)
{
    for (auto _ : state)
    {
        // Each pass gets a fresh clone, made with the clock stopped, so none starts from a frame
        // already worked on; a first load by Frame() falls in this pause too.
        state.PauseTiming();
        framework::TDoubleImage work = Frame().Red.Clone();
        state.ResumeTiming();
        benchmark::DoNotOptimize(ronchi::RemoveRonchiHotPixels(work, 8));
    }
}
BENCHMARK(BM_RemoveRonchiHotPixels)->Unit(benchmark::kMillisecond);

} // namespace
