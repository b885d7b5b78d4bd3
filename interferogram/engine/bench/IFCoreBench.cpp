// The whole evaluation through the one-call driver, from camera files on disk to the optics
// figures: one and ten 1024 x 1024 interferograms with an 800-pixel mirror on 1 and 8 FFT threads,
// and one and five 24-megapixel interferograms with the peak resident memory of the process.
//
// The files are written once per run by write_interferogram.py (16-bit FITS). The FFT service
// writes its wisdom into the configuration folder: without ORVO_CONFIG_DIR the benchmark uses a
// folder beside itself rather than the user's.

#include "interferogram/engine/IFCore.h"
#include "interferogram/engine/IFFFT.h"
#include "interferogram/engine/tests/IFCameraFile.h"
#include "interferogram/engine/tests/IFFringeFixture.h"
#include "interferogram/model/IFSet.h"
#include "platform/os/System.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace interferogram;

namespace
{

const bool kConfigDirSet = []
{
    if (!std::getenv("ORVO_CONFIG_DIR"))
    {
        const std::string exe = platform::ExecutablePath();
        setenv("ORVO_CONFIG_DIR", (exe.substr(0, exe.rfind('/') + 1) + "config").c_str(), 1);
    }
    return true;
}();

std::string BenchFolder()
{
    const std::string exe = platform::ExecutablePath();
    const std::string dir = exe.substr(0, exe.rfind('/') + 1) + "ifcore_bench_files/";
    std::filesystem::create_directories(dir);
    return dir;
}

if_fixture::TFringeParams Params(int32_t width, int32_t height, double r, uint64_t seed)
{
    if_fixture::TFringeParams p;
    p.Width = width;
    p.Height = height;
    p.CX = width / 2.0 + 3.3;
    p.CY = height / 2.0 - 4.6;
    p.R = r;
    p.Fringes = 40;
    p.FringeAngle = 0.5 + 0.1 * double(seed);
    p.ZernikeWaves = {0, 0.05, 0.02, 0.01, 0.15, 0.06, 0, -0.04, 0.02, 0, 0, 0, 0.05};
    p.Mean = 20000;
    p.Background = 800;
    p.Noise = 0.01;
    p.Seed = seed;
    return p;
}

// The files of one benchmark, written once; empty with the failure in `error`.
std::vector<std::string> Files(const std::string& name, int32_t count, int32_t width, int32_t height, double r,
                               std::string& error)
{
    std::vector<std::string> files;
    for (int32_t i = 0; i < count; ++i)
    {
        const std::string file = BenchFolder() + name + std::to_string(i) + ".fits";
        if (!std::filesystem::exists(file))
        {
            error = if_fixture::WriteCameraFile(
                if_fixture::MakeFringes(Params(width, height, r, uint64_t(i + 1))).Image, file);
            if (!error.empty())
                return {};
        }
        files.push_back(file);
    }
    return files;
}

TIFMeasurement Measurement(const std::vector<std::string>& files)
{
    TIFMeasurement m;
    InitIFMeasurement(m);
    m.Optics.TestType = TIFTestType::ttSinglePass;
    m.Optics.ArtificialNull = false;
    for (size_t i = 0; i < files.size(); ++i)
    {
        m.Items.push_back(InitIFImageItem(files[i]));
        m.Items.back().RotationDeg = 36.0 * double(i);
    }
    return m;
}

double PeakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void RunEvaluation(benchmark::State& state, const std::vector<std::string>& files)
{
    FFTThreadLimit = int32_t(state.range(0));
    for (auto _ : state)
    {
        TIFMeasurement m = Measurement(files);
        std::string error;
        TIFPhaseResults phases;
        std::vector<TIFWavefront> wavefronts;
        TIFResult result;
        TOpticsResult optics;
        AnalyseMeasurement(error, m, phases, wavefronts, result, optics);
        if (!error.empty())
        {
            state.SkipWithError(error.c_str());
            break;
        }
        state.counters["RmsNm"] = result.RmsNm;
        state.counters["Strehl"] = optics.Strehl;
    }
    state.counters["PeakRssMB"] = PeakRssMb();
    FFTThreadLimit = 0;
}

void BM_EvaluateOne1024(benchmark::State& state)
{
    std::string error;
    const auto files = Files("one1024_", 1, 1024, 1024, 400, error);
    if (files.empty())
        return state.SkipWithError(error.c_str());
    RunEvaluation(state, files);
}
BENCHMARK(BM_EvaluateOne1024)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EvaluateTen1024(benchmark::State& state)
{
    std::string error;
    const auto files = Files("ten1024_", 10, 1024, 1024, 400, error);
    if (files.empty())
        return state.SkipWithError(error.c_str());
    RunEvaluation(state, files);
}
BENCHMARK(BM_EvaluateTen1024)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One 24-megapixel item: its peak memory is the process's when it runs alone
// (--benchmark_filter=One24).
void BM_EvaluateOne24Megapixel(benchmark::State& state)
{
    std::string error;
    const auto files = Files("mp24_", 1, 6000, 4000, 1800, error);
    if (files.empty())
        return state.SkipWithError(error.c_str());
    RunEvaluation(state, files);
}
BENCHMARK(BM_EvaluateOne24Megapixel)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Last, so that its peak memory is not hidden by a smaller run's and the others' by its.
void BM_EvaluateFive24Megapixel(benchmark::State& state)
{
    std::string error;
    const auto files = Files("mp24_", 5, 6000, 4000, 1800, error);
    if (files.empty())
        return state.SkipWithError(error.c_str());
    RunEvaluation(state, files);
}
BENCHMARK(BM_EvaluateFive24Megapixel)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
