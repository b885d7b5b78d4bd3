// The cost of one solve job of our own: from the start of the job to its parsed result, with a
// solver that answers at once, against the floor of starting and reaping the same program.

#include "capture/sky/solve/uPlateSolve.h"
#include "platform/os/Process.h"
#include "testing/OrvoBench.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <thread>

namespace
{

using namespace capture;

void BM_SolveJobInstantSolver(benchmark::State& state)
{
    static orvo::testing::TRepeatedRuns runs;
    if (!runs.Go(state))
        return;
    orvo::testing::TTempDir dir;
    orvo::testing::WriteTextFile(dir / "frame.fits", "fits");
    TSolveParams p;
    p.AstapPath = FAKE_ASTAP_INSTANT;
    p.TimeoutSec = 10;
    for (auto _ : state)
    {
        TSolveJob job(p, dir / "frame.fits", dir / "solve", 100, 80, false);
        // The owner polls on its 25 ms timer; here the finished flag is watched closely so
        // that the figure is the job's own latency.
        while (!job.Finished())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (!job.Result().Solved)
            return runs.Fail(state, job.Result().Message);
    }
}
BENCHMARK(BM_SolveJobInstantSolver)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_SpawnAndReapFloor(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    for (auto _ : state)
    {
        std::string error;
        auto child = platform::TChildProcess::Spawn(FAKE_ASTAP_INSTANT, {"-f", dir / "frame.fits", "-o", dir / "solve"},
                                                    "", error);
        child->WaitForEnd(10000);
    }
}
BENCHMARK(BM_SpawnAndReapFloor)->Unit(benchmark::kMillisecond)->Repetitions(3);

} // namespace
