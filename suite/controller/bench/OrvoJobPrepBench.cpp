// Grading a job of 100 frames of 24 megapixels (6000 x 4000, one seeded star field on disk,
// listed 100 times): the wall time of the whole run and the longest gap between two progress
// calls, which is where the job page lets its window messages through.

#include "services/OrvoStack.h"
#include "services/tests/StarFieldFixtures.h"
#include "suite/controller/OrvoJobPrep.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>

namespace
{

void BM_GradeJob100Frames24MP(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    suite::testing::TFieldParams f;
    f.Width = 6000;
    f.Height = 4000;
    const auto stars = suite::testing::RandomStars(f, 400, 2.0, 30, 40, 7);
    const std::string file = dir / "frame.fits";
    suite::SaveFloatFits(file, suite::testing::RenderField(f, stars), {"EXPTIME =                 30.0"});
    suite::TOrvoJob job;
    for (int i = 0; i < 100; ++i)
        job.AddImage(file, {i % 2 ? "Side=intra" : "Side=extra"});
    double longestMs = 0;
    for (auto _ : state)
    {
        auto last = std::chrono::steady_clock::now();
        const auto counts = suite::EvaluateJobQuality(
            job,
            [&](const std::string&)
            {
                const auto now = std::chrono::steady_clock::now();
                longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(now - last).count());
                last = now;
            },
            {});
        benchmark::DoNotOptimize(counts);
    }
    state.counters["longest_gap_ms"] = longestMs;
}
BENCHMARK(BM_GradeJob100Frames24MP)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
