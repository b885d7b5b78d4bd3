// ComputeOpticsResult with the unit's own FFT (four 512 x 512 transforms) against the
// interferogram engine's ComputeOpticsResult over FFTW, on the same 256 x 256 map. It runs in the
// Foucault window's GUI thread: aim under 150 ms.

#include "foucault/shared/OrvoOptics.h"
#include "interferogram/engine/IFOptics.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace
{

struct TMap
{
    framework::TDoubleImage Map;
    framework::TByteMask Mask;
};

const TMap& Map()
{
    static const TMap m = []
    {
        TMap t{framework::TDoubleImage(256, 256, 0.0), framework::TByteMask(256, 256, 0)};
        for (int32_t y = 0; y < 256; ++y)
            for (int32_t x = 0; x < 256; ++x)
            {
                const double u = (x - 127.5) / 127.5, v = (y - 127.5) / 127.5, r2 = u * u + v * v;
                if (r2 <= 1)
                {
                    t.Mask[y][x] = 1;
                    t.Map[y][x] = 60 * (6 * r2 * r2 - 6 * r2 + 1) + 30 * (u * u - v * v);
                }
            }
        return t;
    }();
    return m;
}

void BM_FoucaultOpticsOwnFft(benchmark::State& state)
{
    for (auto _ : state)
    {
        foucault::TOpticsResult r;
        foucault::ComputeOpticsResult(Map().Map, Map().Mask, r, 550);
        benchmark::DoNotOptimize(r.PeakStrehl);
    }
}
BENCHMARK(BM_FoucaultOpticsOwnFft)->Unit(benchmark::kMillisecond);

void BM_InterferogramOpticsFftw(benchmark::State& state)
{
    {
        // The first call plans the transforms (FFTW): not part of one evaluation.
        interferogram::TOpticsResult warm;
        interferogram::ComputeOpticsResult(550, Map().Map, Map().Mask, warm);
    }
    for (auto _ : state)
    {
        interferogram::TOpticsResult r;
        interferogram::ComputeOpticsResult(550, Map().Map, Map().Mask, r);
        benchmark::DoNotOptimize(&r);
    }
}
BENCHMARK(BM_InterferogramOpticsFftw)->Unit(benchmark::kMillisecond);

} // namespace
