// OrvoIF as the suite controller starts it: from the start of the process to its first status
// ("loading"), and the whole batch run of one and of four 1024 x 1024 interferograms (start,
// window, analysis, protocol, wavefront, result.ini, end) against the engine's one-call driver on
// the same set in this process; the difference is the program's overhead.
//
// The set is written once per run by the controller script's generator, beside the benchmark,
// and the FFT planner's wisdom is kept in a configuration folder there.

#include "framework/app/bench/JobBatchRun.h"
#include "interferogram/engine/IFCore.h"
#include "interferogram/model/IFSet.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Files.h"
#include "platform/os/Process.h"
#include "platform/os/System.h"
#include "testing/OrvoBench.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

using namespace interferogram;

namespace
{

std::string BenchFolder()
{
    const std::string exe = platform::ExecutablePath();
    return exe.substr(0, exe.rfind('/') + 1) + "ifjob_bench_files/";
}

// The set of one of the controller script's cases ("single": one item, "rotated": four), made
// once.
std::string JobSet(const std::string& kind = "single")
{
    static const bool environment = []
    {
        const std::string dir = BenchFolder();
        std::filesystem::create_directories(dir + "config");
        setenv("ORVO_CONFIG_DIR", (dir + "config/").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The user's own runtime folder, as a session has one.
        std::filesystem::create_directories(dir + "runtime");
        std::filesystem::permissions(dir + "runtime", std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (dir + "runtime").c_str(), 1);
        return true;
    }();
    (void)environment;
    const std::string dir = BenchFolder() + (kind == "single" ? std::string("set") : "set-" + kind);
    const std::string file = dir + "/job.ifset";
    if (!platform::FileExists(file))
    {
        const auto run = orvo::testing::RunTool({ORVO_IF_JOB_FIXTURE, kind, dir, "job.ifset"}, {}, 120000);
        if (run.ExitCode != 0)
            return std::string();
    }
    return file;
}

// Runs one batch job into `out`; with `stopFirst` the controller's stop file is there before the
// start, so the job ends right after its first status. Answers the seconds to the first status
// and to the end, or false when the job failed.
bool RunBatch(const std::string& out, bool stopFirst, double& toStatus, double& toEnd,
              const std::string& set = JobSet())
{
    return framework::bench::RunBatchJob(ORVO_IF_PROGRAM, set, out, stopFirst, 120, toStatus, toEnd);
}

void BM_StartToLoadingStatus(benchmark::State& state)
{
    static orvo::testing::TRepeatedRuns runs;
    if (!runs.Go(state))
        return;
    if (JobSet().empty())
        return runs.Fail(state, "no job set");
    for (auto _ : state)
    {
        double toStatus = 0, toEnd = 0;
        if (!RunBatch(BenchFolder() + "out-start/", true, toStatus, toEnd))
            return runs.Fail(state, "the stopped job failed");
        state.SetIterationTime(toStatus);
    }
}
BENCHMARK(BM_StartToLoadingStatus)->UseManualTime()->Iterations(5)->Repetitions(3)->Unit(benchmark::kMillisecond);

void BM_BatchRunOf1024(benchmark::State& state)
{
    static orvo::testing::TRepeatedRuns runs;
    if (!runs.Go(state))
        return;
    if (JobSet().empty())
        return runs.Fail(state, "no job set");
    double toStatus = 0, toEnd = 0;
    RunBatch(BenchFolder() + "out-run/", false, toStatus, toEnd); // FFT wisdom for the later runs
    for (auto _ : state)
    {
        if (!RunBatch(BenchFolder() + "out-run/", false, toStatus, toEnd))
            return runs.Fail(state, "the job failed");
        state.SetIterationTime(toEnd);
    }
}
BENCHMARK(BM_BatchRunOf1024)->UseManualTime()->Iterations(3)->Repetitions(3)->Unit(benchmark::kMillisecond);

void BM_BatchRunOfFour1024(benchmark::State& state)
{
    static orvo::testing::TRepeatedRuns runs;
    if (!runs.Go(state))
        return;
    const std::string set = JobSet("rotated");
    if (set.empty())
        return runs.Fail(state, "no job set");
    double toStatus = 0, toEnd = 0;
    RunBatch(BenchFolder() + "out-four/", false, toStatus, toEnd, set); // FFT wisdom for the later runs
    for (auto _ : state)
    {
        if (!RunBatch(BenchFolder() + "out-four/", false, toStatus, toEnd, set))
            return runs.Fail(state, "the job failed");
        state.SetIterationTime(toEnd);
    }
}
BENCHMARK(BM_BatchRunOfFour1024)->UseManualTime()->Iterations(3)->Repetitions(3)->Unit(benchmark::kMillisecond);

void BM_EngineOneCallOf1024(benchmark::State& state)
{
    static orvo::testing::TRepeatedRuns runs;
    if (!runs.Go(state))
        return;
    if (JobSet().empty())
        return runs.Fail(state, "no job set");
    for (auto _ : state)
    {
        TIFMeasurement m;
        std::string error;
        if (!LoadIFSet(JobSet(), m, error))
            return runs.Fail(state, error);
        TIFPhaseResults phases;
        std::vector<TIFWavefront> wavefronts;
        TIFResult result;
        TOpticsResult optics;
        AnalyseMeasurement(error, m, phases, wavefronts, result, optics);
        if (!error.empty())
            return runs.Fail(state, error);
        benchmark::DoNotOptimize(result.RmsNm);
    }
}
BENCHMARK(BM_EngineOneCallOf1024)->Iterations(3)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
