// The image set over camera frames: LoadAndAnalyzeAll of N entries of the generator's 6000 x 4000
// 16-bit frame (big.tif; each entry keeps its loaded image, its plane and its analysed frame, about
// 0.6 GB), and BuildFitInput of eight analysed entries (orientation, pupil checks and the 121 x 121
// resampling of every pupil).

#include "ronchi/shared/RonchiImageSet.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>

namespace
{

std::string BigFrame()
{
    return orvo::testing::GeneratedDir("ronchi/tests/ronchigen.py", {"bigfiles"}) + "/big.tif";
}

void BM_LoadAndAnalyzeAll(benchmark::State& state)
{
    int32_t failed = 0;
    for (auto _ : state)
    {
        ronchi::TRonchiImageSet set;
        for (int64_t i = 0; i < state.range(0); ++i)
            set.AddImage(BigFrame());
        failed = set.LoadAndAnalyzeAll();
    }
    state.counters["failed"] = failed;
}
BENCHMARK(BM_LoadAndAnalyzeAll)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BuildFitInput(benchmark::State& state)
{
    ronchi::TRonchiImageSet set;
    set.AddImage(BigFrame());
    set.LoadAndAnalyzeAll();
    for (int i = 1; i < 8; ++i)
    {
        ronchi::TRonchiImageEntry e(set.Images[0]);
        e.Side = i % 2 ? ronchi::TRonchiFocusSide::rsBehind : ronchi::TRonchiFocusSide::rsBefore;
        set.Images.push_back(std::move(e));
    }
    ronchi::TRonchiObservations obs;
    std::vector<bool> unknown;
    std::vector<int32_t> index;
    ronchi::TRonchiFitOptions options;
    std::string error;
    bool ok = false;
    for (auto _ : state)
        ok = set.BuildFitInput(obs, unknown, index, options, error);
    state.counters["ok"] = ok;
}
BENCHMARK(BM_BuildFitInput)->Unit(benchmark::kMillisecond);

} // namespace
