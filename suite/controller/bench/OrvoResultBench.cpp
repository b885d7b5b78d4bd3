// Job results: loading a job whose map file is 1024 x 1024 (read at 256 x 256 with 28 Zernike
// terms), split into reading the map, the map figures (piston, Zernike surface) and the optics
// (PSF, MTF, Strehl); and the comparison of two 256 x 256 results.
#include "suite/controller/OrvoResult.h"
#include "suite/controller/tests/OrvoResultFixture.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>

namespace
{

using suite::testing::TResultJobCase;

// One scratch data folder with a 1024 x 1024 and two 256 x 256 jobs for the whole program.
struct TBenchJobs
{
    orvo::testing::TTempDir Dir;
    std::string Large, A, B;
    TBenchJobs()
    {
        // One case object is changed step by step, and what is not set again carries over: all
        // three jobs have the obstruction 0.25, and job "a" has the terms of the large one on a
        // 256 x 256 map. Reordering these lines changes the jobs.
        TResultJobCase c;
        c.Terms = {{3, 20.0}, {4, 30.0}, {7, 10.0}, {12, 20.0}, {24, 5.0}};
        c.Folder = "large";
        c.MapSize = 1024;
        c.Obstruction = 0.25;
        Large = suite::testing::WriteResultJob(Dir.Path(), c);
        c.MapSize = 256;
        c.Folder = "a";
        A = suite::testing::WriteResultJob(Dir.Path(), c);
        c.Folder = "b";
        // Other terms than in "a", so that the comparison has a real difference to work on.
        c.Terms = {{1, 40.0}, {4, 10.0}, {12, 25.0}};
        B = suite::testing::WriteResultJob(Dir.Path(), c);
    }
};

// The jobs are written at the first call and shared afterwards. The benchmarks call this before
// their loop, which keeps the writing out of the timing.
TBenchJobs& Jobs()
{
    static TBenchJobs jobs;
    return jobs;
}

// Throws instead of returning a half-filled result, so that no benchmark goes on to time work on
// an empty map.
suite::TOrvoResult Loaded(const std::string& folder)
{
    suite::TOrvoResult r;
    std::string error;
    if (!suite::LoadJobResult(folder, r, error))
        throw std::runtime_error(error);
    return r;
}

void BM_LoadJobResult1024(benchmark::State& state)
{
    const std::string folder = Jobs().Large;
    for (auto _ : state)
    {
        suite::TOrvoResult r;
        std::string error;
        benchmark::DoNotOptimize(suite::LoadJobResult(folder, r, error));
    }
}
BENCHMARK(BM_LoadJobResult1024)->Unit(benchmark::kMillisecond);

void BM_LoadJobResult1024_Reading(benchmark::State& state)
{
    // The path is spelled out here and must match the place where WriteResultJob puts the map.
    const std::string wft = Jobs().Large + "out/OrvoIF/wavefront.wft";
    for (auto _ : state)
    {
        framework::TOrvoWftData w;
        benchmark::DoNotOptimize(
            framework::LoadWft(wft, suite::kResultGridSize, suite::kResultZernikeOrder, w).empty());
    }
}
BENCHMARK(BM_LoadJobResult1024_Reading)->Unit(benchmark::kMillisecond);

void BM_LoadJobResult1024_Fits(benchmark::State& state)
{
    // Not const, because ComputeMapFigures writes its figures into r. The map is loaded once, so
    // reading it is not part of this time.
    suite::TOrvoResult r = Loaded(Jobs().Large);
    for (auto _ : state)
    {
        suite::ComputeMapFigures(r);
        benchmark::DoNotOptimize(r.FitRmsNm);
    }
}
BENCHMARK(BM_LoadJobResult1024_Fits)->Unit(benchmark::kMillisecond);

void BM_LoadJobResult1024_Optics(benchmark::State& state)
{
    // Here the result is input only; each pass fills a new TOpticsResult from the same map, mask
    // and wavelength.
    const suite::TOrvoResult r = Loaded(Jobs().Large);
    for (auto _ : state)
    {
        foucault::TOpticsResult o;
        foucault::ComputeOpticsResult(r.Wft.Map, r.Wft.Mask, o, r.LambdaNm);
        benchmark::DoNotOptimize(o.PeakStrehl);
    }
}
BENCHMARK(BM_LoadJobResult1024_Optics)->Unit(benchmark::kMillisecond);

void BM_CompareResults256(benchmark::State& state)
{
    const suite::TOrvoResult a = Loaded(Jobs().A);
    const suite::TOrvoResult b = Loaded(Jobs().B);
    for (auto _ : state)
        benchmark::DoNotOptimize(suite::CompareResults(a, b).RmsNm);
}
BENCHMARK(BM_CompareResults256)->Unit(benchmark::kMillisecond);

} // namespace
