// OrvoFoucault as a batch job of the suite controller: from the start to the status "loading",
// and a whole run of typed readings (20 zones, 20 runs) to the exit.

#include "foucault/app/bench/FoucaultBenchData.h"
#include "foucault/engine/FoucaultSet.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Process.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

using namespace foucault;

namespace
{

std::string Scratch()
{
    static const std::string dir = []
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvofoucault-jobbench-XXXXXX").string();
        return mkdtemp(pattern.data()) ? pattern + "/" : std::string();
    }();
    return dir;
}

std::string TypedSet()
{
    TFoucaultMeasurement m = DefaultFoucaultMeasurement();
    foucault_bench::FillMeasurement(m);
    const std::string file = Scratch() + "typed.foucaultset";
    SaveFoucaultSet(m, file);
    return file;
}

void RunJob(benchmark::State& state, bool toLoading)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("ORVO_CONFIG_DIR", Scratch().c_str(), 1);
    const std::string set = TypedSet();
    const std::string out = Scratch() + "out/";
    for (auto _ : state)
    {
        platform::DeleteFile(out + "status.ini");
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        auto child = platform::TChildProcess::Spawn(ORVO_FOUCAULT_PROGRAM, {"--batch", "--job=" + set, "--out=" + out},
                                                    Scratch(), error);
        if (!child)
        {
            state.SkipWithError(error.c_str());
            return;
        }
        if (toLoading)
        {
            while (!platform::FileExists(out + "status.ini") &&
                   std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            child->WaitForEnd(60000);
        }
        else
        {
            child->WaitForEnd(60000);
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
}

void BM_StartToStatusLoading(benchmark::State& state)
{
    RunJob(state, true);
}
BENCHMARK(BM_StartToStatusLoading)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BatchRunTypedReadings(benchmark::State& state)
{
    RunJob(state, false);
}
BENCHMARK(BM_BatchRunTypedReadings)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
