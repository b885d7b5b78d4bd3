// Zernike fit over a 512 x 512 pupil (order 8, 45 terms) and the .wft writer and reader on a
// 1024 x 1024 map. lstsq_compare.py times numpy's least squares on the same samples.

#include "framework/image/OrvoWavefrontGrid.h"
#include "framework/image/OrvoWft.h"
#include "framework/image/OrvoZernike.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

using namespace framework;

namespace
{

// Times the Zernike fit and the saving and loading of .wft files on synthetic wavefront maps.
// DiscMask marks the samples inside the unit circle, and BenchMap renders fixed Zernike
// coefficients on that mask and adds a ripple. Each benchmark builds its mask and map before the
// timing loop. The two file benchmarks work on a scratch file of their own, which they remove
// after the loop.
TByteMask DiscMask(int32_t n)
{
    TByteMask mask(n, n, 0);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
        {
            double x = 0, y = 0;
            PupilCoordinates(n, c, r, x, y);
            mask[r][c] = std::hypot(x, y) <= 1.0 ? 1 : 0;
        }
    return mask;
}

// The surface that lstsq_compare.py rebuilds: a few low orders plus a deterministic ripple.
TDoubleImage BenchMap(int32_t n, const TByteMask& mask)
{
    // These values and the ripple below have to match lstsq_compare.py, or the two programs would
    // time different samples.
    TDoubleVector coefs(45, 0.0);
    coefs[4] = 150.0;
    coefs[5] = -60.0;
    coefs[7] = 30.0;
    coefs[12] = -25.0;
    coefs[24] = 8.0;
    coefs[40] = 3.0;
    TDoubleImage map;
    RenderZernikeMap(map, coefs, n, mask, 0);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
            if (mask[r][c])
                map[r][c] += 0.5 * std::sin(0.37 * r + 0.11 * c);
    return map;
}

// Uses XDG_RUNTIME_DIR when it is set and not empty, otherwise the current folder. The random
// number keeps runs apart, and the name keeps the save and load files apart.
std::string ScratchFile(const std::string& name)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path dir =
        runtime && *runtime ? std::filesystem::path(runtime) : std::filesystem::current_path();
    return (dir / ("orvo-wft-bench-" + std::to_string(std::random_device{}()) + "-" + name)).string();
}

void BM_FitZernikeOnMask512Order8(benchmark::State& state)
{
    const TByteMask mask = DiscMask(512);
    const TDoubleImage map = BenchMap(512, mask);
    TDoubleVector coefs;
    for (auto _ : state)
    {
        const bool ok = FitZernikeOnMask(map, mask, ZernikeCount(8), coefs);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["terms"] = double(coefs.size());
    // BenchMap puts -25 into coefficient 12, which gives a value to hold the fitted one against.
    // The size test covers a result too short to have that term.
    state.counters["Z12"] = coefs.size() > 12 ? coefs[12] : 0.0;
}
BENCHMARK(BM_FitZernikeOnMask512Order8)->Unit(benchmark::kMillisecond);

void BM_SaveWft1024(benchmark::State& state)
{
    const TByteMask mask = DiscMask(1024);
    const TDoubleImage map = BenchMap(1024, mask);
    const std::string file = ScratchFile("save.wft");
    for (auto _ : state)
        SaveWft(file, map, mask, false, 632.8, 200.0, 1600.0, 0.2, 0.0, 0.0);
    // The size must be read before the file is removed.
    state.counters["MB"] = double(std::filesystem::file_size(file)) / 1e6;
    std::filesystem::remove(file);
}
BENCHMARK(BM_SaveWft1024)->Unit(benchmark::kMillisecond);

void BM_LoadWft1024(benchmark::State& state)
{
    const TByteMask mask = DiscMask(1024);
    const TDoubleImage map = BenchMap(1024, mask);
    const std::string file = ScratchFile("load.wft");
    // Written once ahead of the loop, so only loading is timed.
    SaveWft(file, map, mask, false, 632.8, 200.0, 1600.0, 0.2, 0.0, 0.0);
    const int32_t order = int32_t(state.range(0));
    TOrvoWftData data;
    for (auto _ : state)
    {
        const std::string error = LoadWft(file, 0, order, data);
        // LoadWft reports failure through its text; an empty string means success.
        if (!error.empty())
            state.SkipWithError(error.c_str());
    }
    state.counters["N"] = data.GridSize;
    std::filesystem::remove(file);
}
// The argument is the order handed to LoadWft, 0 or 8.
BENCHMARK(BM_LoadWft1024)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond);

} // namespace
