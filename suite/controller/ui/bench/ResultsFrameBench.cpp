// The Results page's Refresh over a data folder of 200 evaluated jobs (64 x 64 maps), offscreen:
// listing, loading each job for its row, and showing the first result.
#include "suite/controller/tests/OrvoResultFixture.h"
#include "suite/controller/ui/ResultsFrameUnit.h"
#include "suite/controller/ui/bench/OffscreenBenchApp.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

namespace
{

void BM_RefreshWith200Jobs(benchmark::State& state)
{
    suite::bench::OffscreenApp();
    orvo::testing::TTempDir dir;
    suite::TOrvoSettings settings(dir / "OrvoAnalyser.cfg");
    settings.DataDir = dir / "data/";
    for (int i = 0; i < 200; ++i)
    {
        suite::testing::TResultJobCase c;
        c.Folder = c.Name = "job" + std::to_string(i);
        c.Time = "2026-03-01 10:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 50);
        c.MapSize = 64;
        suite::testing::WriteResultJob(settings.DataDir, c);
    }
    QWidget page;
    page.resize(1100, 600);
    suite::TResultsFrame frame(&page);
    frame.Init(&settings, {});
    for (auto _ : state)
    {
        frame.Refresh();
        benchmark::DoNotOptimize(frame.lvResults->topLevelItemCount());
    }
}
BENCHMARK(BM_RefreshWith200Jobs)->Unit(benchmark::kMillisecond);

} // namespace
