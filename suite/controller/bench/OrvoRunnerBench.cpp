// One poll of the runner's six slots while three children run (aim: well below 1 ms, the
// controller polls every 500 ms from its GUI thread).

#include "suite/controller/OrvoRunner.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <thread>

namespace
{

void BM_PollSixSlotsThreeRunning(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    suite::TOrvoRunner runner;
    runner.Locator().ProgramDir = dir.Path();
    runner.Locator().InstallRoot = dir.Path();
    runner.Locator().UsePath = false;
    // The same test child is copied under three program names, so the locator finds three modules
    // without any real program. This must come before LocateAll.
    for (const char* name : {"orvocapture", "OrvoIF", "OrvoRoddier"})
        std::filesystem::copy_file(ORVO_TEST_CHILD, dir / name);
    runner.LocateAll(nullptr);
    std::string error;
    for (suite::TOrvoModuleId id :
         {suite::TOrvoModuleId::omOrvoCapture, suite::TOrvoModuleId::omIF, suite::TOrvoModuleId::omRoddier})
    {
        if (!runner.Start(uint32_t(id), {"honour", dir / "ready"}, error))
        {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    // Timing begins only after all three starts have succeeded. The counter is read after the loop
    // and shows 3 if no child ended meanwhile.
    for (auto _ : state)
        benchmark::DoNotOptimize(runner.Poll());
    state.counters["running"] = runner.RunningCount();
    // The children are asked to close and then polled every 5 ms for at most 5 s; KillAll is the
    // last resort for one that has not ended by then.
    runner.CloseAll(2000);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (runner.RunningCount() > 0 && std::chrono::steady_clock::now() < end)
    {
        runner.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    runner.KillAll();
}
BENCHMARK(BM_PollSixSlotsThreeRunning)->Unit(benchmark::kMicrosecond);

} // namespace
