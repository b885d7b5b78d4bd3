// OrvoRonchi as the suite controller starts it: from the start of the process to its first
// status ("loading"), and a whole batch job of the generator's four Ronchigrams against the
// engine's calls (fit input, side search with the joint fit, validation) in-process on the same
// files; the difference is the program's overhead.
#include "framework/app/bench/JobBatchRun.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Files.h"
#include "platform/os/Process.h"
#include "ronchi/app/tests/RonchiAppTestData.h"
#include "ronchi/shared/RonchiImageSet.h"
#include "ronchi/shared/RonchiSideSearch.h"
#include "ronchi/shared/RonchiValidation.h"
#include "testing/OrvoTesting.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace ronchi;

namespace
{

// Three timings share one job set, written on first use into a folder beside the test binaries.
// Two of them start the program on that set through RunBatch, which hands back the time to the
// first status and the time to the end; each benchmark reports one of the two. The third loads the
// same set and calls the engine in this process, so its time is the one to hold against the whole
// batch run.
std::string Folder()
{
    return orvo::testing::BinaryDir() + "/bench/ronchijob/";
}

// The static lambda writes the frames and the set file on the first call; later calls return the
// same path. Folder() ends in a slash, so file names are appended to it directly.
const std::string& JobSet()
{
    static const std::string set = []
    {
        std::filesystem::create_directories(Folder());
        TRonchiImageSet s;
        testing::FillJointSet(s, testing::WriteJointFrames(Folder(), 4));
        s.SaveToFile(Folder() + "job.ronchiset");
        return Folder() + "job.ronchiset";
    }();
    return set;
}

bool RunBatch(const std::string& out, bool stopFirst, double& toStatus, double& toEnd)
{
    // Set before the start, because a child process inherits the environment as it is at that
    // moment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("ORVO_CONFIG_DIR", Folder().c_str(), 1);
    return framework::bench::RunBatchJob(ORVO_RONCHI_PROGRAM, JobSet(), out, stopFirst, 300, toStatus, toEnd);
}

void BM_StartToLoadingStatus(benchmark::State& state)
{
    for (auto _ : state)
    {
        double toStatus = 0, toEnd = 0;
        if (!RunBatch(Folder() + "out-start/", true, toStatus, toEnd))
            return state.SkipWithError("the stopped job failed");
        // With UseManualTime the library counts only this value, in seconds, so writing the job
        // set on the first pass is not in the figure.
        state.SetIterationTime(toStatus);
    }
}
BENCHMARK(BM_StartToLoadingStatus)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_BatchRunOfFour(benchmark::State& state)
{
    for (auto _ : state)
    {
        double toStatus = 0, toEnd = 0;
        if (!RunBatch(Folder() + "out-run/", false, toStatus, toEnd))
            return state.SkipWithError("the job failed");
        state.SetIterationTime(toEnd);
    }
}
BENCHMARK(BM_BatchRunOfFour)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_EngineCallsOfFour(benchmark::State& state)
{
    for (auto _ : state)
    {
        TRonchiImageSet set;
        std::string error;
        // The order matters: images are analysed only after the file has loaded, and any result
        // but 0 ends the benchmark.
        if (!set.LoadFromFile(JobSet(), error) || set.LoadAndAnalyzeAll() != 0)
            return state.SkipWithError("the set did not load");
        TRonchiObservations obs;
        std::vector<bool> unknown;
        std::vector<int32_t> index;
        TRonchiFitOptions options;
        // Fills the observations, the unknown sides and the options that the side search takes;
        // the fit's result then goes into the validation.
        if (!set.BuildFitInput(obs, unknown, index, options, error))
            return state.SkipWithError(error.c_str());
        TRonchiFitResult result;
        double ratio = 0;
        if (!FitWithSideSearch(obs, unknown, options, result, ratio, error))
            return state.SkipWithError(error.c_str());
        TRonchiValidationResult validation;
        benchmark::DoNotOptimize(ValidateRonchiFit(obs, options, result, DefaultValidationOptions(), validation));
    }
}
BENCHMARK(BM_EngineCallsOfFour)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The frames are written as PNG through Qt's image writer.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt chooses its platform plugin in this constructor, so the variable above must already be
    // set.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
