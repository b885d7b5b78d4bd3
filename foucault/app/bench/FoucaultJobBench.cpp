// OrvoFoucault as a batch job of the suite controller: from the start to the status "loading",
// and a whole run to the exit of typed readings (20 zones, 20 runs) and of a series of 20
// rendered Foucaultgrams (400 x 400 FITS files).

#include "foucault/app/bench/FoucaultBenchData.h"
#include "foucault/engine/tests/FoucaultTestFits.h"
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

// `count` Foucaultgrams of a mirror of conic -0.8 with the knife from -0.2 to 1.7 mm, no typed runs.
std::string SeriesSet(int32_t count)
{
    TSynthMirror synth;
    synth.ActualConic = -0.8;
    TFoucaultMeasurement m = DefaultFoucaultMeasurement();
    m.Mirror = synth.Mirror;
    MakeEqualAreaZones(m.Zones, 6, synth.Mirror.DiameterMm, 10);
    m.Runs.clear();
    const std::string name = "series" + std::to_string(count) + "-";
    for (int32_t k = 0; k < count; ++k)
    {
        TFoucaultImageItem item;
        item.FileName = Scratch() + name + std::to_string(k) + ".fits";
        item.KnifeMm = count == 20 ? -0.2 + 0.1 * k : -0.2 + 1.9 * k / (count - 1);
        TDoubleImage image;
        RenderSynthFoucaultgram(image, synth, item.KnifeMm, 0);
        foucault_test::WriteFits(item.FileName, image);
        m.Images.push_back(item);
    }
    const std::string file = Scratch() + name + ".foucaultset";
    SaveFoucaultSet(m, file);
    return file;
}

// The program timed: this build's, or the one ORVO_FOUCAULT_BENCH_PROGRAM names (another build's,
// for a side-by-side run on the same sets).
std::string Program()
{
    const char* other = std::getenv("ORVO_FOUCAULT_BENCH_PROGRAM");
    return other && *other ? other : ORVO_FOUCAULT_PROGRAM;
}

void RunJob(benchmark::State& state, bool toLoading, int32_t series = 0)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("ORVO_CONFIG_DIR", Scratch().c_str(), 1);
    const std::string set = series > 0 ? SeriesSet(series) : TypedSet();
    const std::string out = Scratch() + "out/";
    for (auto _ : state)
    {
        platform::DeleteFile(out + "status.ini");
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        auto child =
            platform::TChildProcess::Spawn(Program(), {"--batch", "--job=" + set, "--out=" + out}, Scratch(), error);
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
        // A timed run that failed would measure nothing worth reporting.
        if (child->ExitCode() != 0)
        {
            state.SkipWithError(("the batch job ended with code " + std::to_string(child->ExitCode())).c_str());
            return;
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

void BM_BatchRunImageSeries(benchmark::State& state)
{
    RunJob(state, false, 20);
}
BENCHMARK(BM_BatchRunImageSeries)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// 33 Foucaultgrams: the series of the speed comparison with foucault_numpy_bound.py, which reads
// the same files and takes the zone means (the work the job cannot do without).
void BM_BatchRunImageSeries33(benchmark::State& state)
{
    RunJob(state, false, 33);
    state.SetLabel(Scratch());
}
BENCHMARK(BM_BatchRunImageSeries33)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
