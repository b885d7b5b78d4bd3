// One timer tick of the stack-from-files window with 2,000 rows: the tick that takes every result
// of a finished listing at once (rows rewritten, summary, finish step), and a tick that only
// switches the grid between day and night colours.
#include "capture/panels/fFileStack.h"
#include "capture/toolkit/uTheme.h"
#include "testing/OrvoTesting.h"

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{

QApplication& App()
{
    return orvo::testing::BenchApp();
}

constexpr int kRows = 2000;

// Paths that do not exist: the listing notes each one quickly, so the setup stays short.
std::vector<std::string> Paths(int round)
{
    std::vector<std::string> paths;
    for (int i = 0; i < kRows; ++i)
        paths.push_back("/nonexistent/orvo-bench/r" + std::to_string(round) + "/frame" + std::to_string(i) + ".fits");
    return paths;
}

void WaitListed(capture::TFileStackDlg& dlg)
{
    while (!dlg.Job->IsFinished())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void BM_TickTakingAListingOf2000(benchmark::State& state)
{
    App();
    capture::TFileStackDlg dlg(nullptr, capture::TFileStackMode::fmColor);
    int round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        dlg.ClearClick();
        dlg.AddPaths(Paths(round++));
        WaitListed(dlg);
        state.ResumeTiming();
        dlg.UpdateProgress();
        benchmark::DoNotOptimize(dlg.Files.size());
    }
}
BENCHMARK(BM_TickTakingAListingOf2000)->Unit(benchmark::kMillisecond);

void BM_TickSwitchingGridColours2000(benchmark::State& state)
{
    App();
    capture::TFileStackDlg dlg(nullptr, capture::TFileStackMode::fmColor);
    dlg.AddPaths(Paths(0));
    WaitListed(dlg);
    dlg.UpdateProgress();
    bool night = false;
    for (auto _ : state)
    {
        night = !night;
        capture::SetNightMode(night);
        dlg.UpdateProgress();
    }
    capture::SetNightMode(false);
}
BENCHMARK(BM_TickSwitchingGridColours2000)->Unit(benchmark::kMicrosecond);

void BM_IdleTick2000(benchmark::State& state)
{
    App();
    capture::TFileStackDlg dlg(nullptr, capture::TFileStackMode::fmColor);
    dlg.AddPaths(Paths(0));
    WaitListed(dlg);
    dlg.UpdateProgress();
    for (auto _ : state)
        dlg.UpdateProgress();
}
BENCHMARK(BM_IdleTick2000)->Unit(benchmark::kMicrosecond);

} // namespace
