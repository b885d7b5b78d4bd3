// StackJobGroup of 10 frames of 4656 x 3520 aligned by stars (FITS files of a job, loading and
// writing included), against its registration, warp and stack alone on the same frames.

#include "services/OrvoRegister.h"
#include "services/tests/StarFieldFixtures.h"
#include "suite/job/OrvoJobStack.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <memory>

namespace
{

using namespace suite;
using framework::TDoubleMatrix;

// One frame has 16,389,120 pixels, about 131 MB as doubles, so the ten kept in memory take about
// 1.3 GB.
constexpr int32_t kWidth = 4656;
constexpr int32_t kHeight = 3520;
constexpr int32_t kFrames = 10;

// Holds the same frames twice, as files for the whole job path and as matrices for the bare steps.
struct TBenchJob
{
    orvo::testing::TTempDir Dir;
    TOrvoJob Job;
    std::vector<TDoubleMatrix> Frames;
    TOrvoIndexList Group;

    TBenchJob()
    {
        testing::TFieldParams f;
        f.Width = kWidth;
        f.Height = kHeight;
        // One star list serves all frames, so registration finds common stars.
        const auto stars = testing::RandomStars(f, 300, 2.5, 60, 40, 7);
        Job.Folder = Dir / "job/";
        std::filesystem::create_directories(Dir / "lights");
        for (int32_t i = 0; i < kFrames; ++i)
        {
            auto moved = stars;
            for (auto& s : moved)
            {
                // The shifts run from (-15, 8) for frame 0 to (18.3, -10.9) for frame 9. Relative
                // to frame 0 each x shift is fractional, so the warp has to interpolate.
                s.X += 3.7 * i - 15;
                s.Y += -2.1 * i + 8;
            }
            f.Seed = uint64_t(i + 1);
            Frames.push_back(testing::RenderField(f, moved));
            const std::string file = Dir / ("lights/f" + std::to_string(i) + ".fits");
            SaveFloatFits(file, Frames.back(), {});
            Group.push_back(Job.AddImage(file, {}));
        }
    }
};

// Built on the first call and shared. Each benchmark fetches it before its loop, which keeps the
// rendering out of the timing.
TBenchJob& Bench()
{
    static TBenchJob job;
    return job;
}

void BM_StackJobGroupByStars(benchmark::State& state)
{
    auto& b = Bench();
    TOrvoGroupStack g;
    std::string error;
    for (auto _ : state)
    {
        if (!StackJobGroup(b.Job, b.Group, DefaultStackOptions(), TOrvoStackAlign::osaStars, false, g, error))
            state.SkipWithError(error.c_str());
        // Part of the timed loop. Without it, each run would leave its large files behind and take
        // a higher number.
        std::filesystem::remove_all(b.Job.Folder + "stack");
    }
    // Fewer than 10 means frames were skipped and the time covers less work.
    state.counters["used"] = g.Used;
}
BENCHMARK(BM_StackJobGroupByStars)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RegisterWarpStackAlone(benchmark::State& state)
{
    auto& b = Bench();
    for (auto _ : state)
    {
        std::vector<TDoubleMatrix> aligned;
        // Cloned, because the frames are shared with the other benchmarks.
        aligned.push_back(b.Frames[0].Clone());
        for (int32_t i = 1; i < kFrames; ++i)
        {
            TOrvoRegResult r;
            RegisterImages(r, b.Frames[0], b.Frames[size_t(i)], 2);
            TDoubleMatrix w;
            WarpImage(w, b.Frames[size_t(i)], r.Transform, kWidth, kHeight);
            aligned.push_back(std::move(w));
        }
        TOrvoStackResult result;
        std::string error;
        StackImages(aligned, DefaultStackOptions(), result, error);
        benchmark::DoNotOptimize(result.Image.Data());
    }
}
BENCHMARK(BM_RegisterWarpStackAlone)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Nine registrations per pass; the difference from the benchmark above is roughly the cost of
// warping and stacking.
void BM_RegisterImagesOnly(benchmark::State& state)
{
    auto& b = Bench();
    for (auto _ : state)
        for (int32_t i = 1; i < kFrames; ++i)
        {
            TOrvoRegResult r;
            RegisterImages(r, b.Frames[0], b.Frames[size_t(i)], 2);
            benchmark::DoNotOptimize(r.Matched);
        }
}
BENCHMARK(BM_RegisterImagesOnly)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
