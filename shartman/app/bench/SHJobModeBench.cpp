// OrvoSHartman as the suite controller starts it: from the start of the process to its first
// status, and a whole batch job of three 2448 x 2048 images against the engine's one call on the
// same set, which gives the program's overhead. The analysis runs in the GUI thread, so the batch
// run is also the longest time the window does not look at a stop request.
#include "framework/app/bench/JobBatchRun.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Files.h"
#include "platform/os/Process.h"
#include "shartman/engine/SHSet.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace shartman;

namespace
{

std::string Folder()
{
    return orvo::testing::BinaryDir() + "/bench/shjob/";
}

// The set: the generator's 2448 x 2048 frame as the reference and three images.
const std::string& JobSet()
{
    static const std::string set = []
    {
        const std::string file =
            orvo::testing::GeneratedDir("shartman/tests/spotgen.py", {"bench2448"}) + "/bench2448.fits";
        TSHMeasurement m;
        InitMeasurement(m);
        m.Sensor.PitchUm = 250;
        m.RefImageFile = file;
        for (int32_t i = 0; i < 3; ++i)
        {
            TSHImageItem item;
            item.FileName = file;
            m.Images.push_back(std::move(item));
        }
        std::filesystem::create_directories(Folder());
        SaveSHSetFile(m, Folder() + "job.shset");
        return Folder() + "job.shset";
    }();
    return set;
}

// The program timed: this build's, or the one ORVO_SH_BENCH_PROGRAM names (another build's, for
// a side-by-side run on the same set; scipy_spots.py FRAME.fits 50 4 times the bound).
std::string Program()
{
    const char* other = std::getenv("ORVO_SH_BENCH_PROGRAM");
    return other && *other ? other : ORVO_SH_PROGRAM;
}

bool RunBatch(const std::string& out, bool stopFirst, double& toStatus, double& toEnd)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("ORVO_CONFIG_DIR", Folder().c_str(), 1);
    return framework::bench::RunBatchJob(Program(), JobSet(), out, stopFirst, 120, toStatus, toEnd);
}

void BM_StartToLoadingStatus(benchmark::State& state)
{
    for (auto _ : state)
    {
        double toStatus = 0, toEnd = 0;
        if (!RunBatch(Folder() + "out-start/", true, toStatus, toEnd))
            return state.SkipWithError("the stopped job failed");
        state.SetIterationTime(toStatus);
    }
}
BENCHMARK(BM_StartToLoadingStatus)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_BatchRunOfThree2448(benchmark::State& state)
{
    for (auto _ : state)
    {
        double toStatus = 0, toEnd = 0;
        if (!RunBatch(Folder() + "out-run/", false, toStatus, toEnd))
            return state.SkipWithError("the job failed");
        state.SetIterationTime(toEnd);
    }
}
BENCHMARK(BM_BatchRunOfThree2448)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_EngineOneCallOfThree2448(benchmark::State& state)
{
    for (auto _ : state)
    {
        TSHMeasurement m;
        std::string error;
        if (!LoadSHSetFile(JobSet(), m, error))
            return state.SkipWithError(error.c_str());
        TSHReference ref;
        TSHResult r;
        benchmark::DoNotOptimize(EvaluateMeasurement(m, ref, r));
    }
}
BENCHMARK(BM_EngineOneCallOfThree2448)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
