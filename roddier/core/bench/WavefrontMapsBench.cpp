// The "Maps and metrics" report of one 512 x 512 result (order 6, 28 modes, about 200 000 mask
// samples): its three modal maps share one basis build through the cache (the first map misses,
// the other two hit), against the same four maps and metrics with the cache cleared before every
// map. The profiler's cache counters per iteration are reported beside the times.

#include "roddier/core/WavefrontMapsUnit.h"
#include "roddier/shared/RoddierProfiler.h"
#include "roddier/shared/RoddierZernike.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace
{

using namespace roddier;

const TWavefrontResult& Result()
{
    static const TWavefrontResult result = []
    {
        TWavefrontResult r;
        MakeDiscMask(r.Mask, 512, 512, 255.5, 255.5, 252);
        r.Wavefront.Assign(512, 512, 0.0);
        for (int32_t y = 0; y < 512; ++y)
            for (int32_t x = 0; x < 512; ++x)
                if (r.Mask[y][x])
                {
                    const double u = (x - 255.5) / 252, v = (y - 255.5) / 252;
                    r.Wavefront[y][x] = 30 * u * u * u - 20 * v * v + 5 * std::sin(0.3 * x) * std::cos(0.2 * y);
                }
        TDoubleImage modal;
        FitAnnularZernike(r.Wavefront, r.Mask, 6, true, true, false, false, false, r.Coefficients, modal, r.FilteredMap,
                          r.ModalRms, r.ModalPv, r.FilteredRms, r.FilteredPv);
        return r;
    }();
    return result;
}

void CountCache(benchmark::State& state)
{
    const double n = double(state.iterations());
    state.counters["hits/iter"] = double(ProfileZernikeCacheHits()) / n;
    state.counters["rebuilds/iter"] = double(ProfileZernikeCacheRebuilds()) / n;
}

void BM_ReportOneBasisBuild(benchmark::State& state)
{
    const TWavefrontResult& r = Result();
    std::string text;
    ProfileReset();
    for (auto _ : state)
    {
        // Every report starts cold, so that it pays for its one build.
        ClearZernikeBasisCache();
        WavefrontMapsReport(text, r, TWavefrontMapKind::wmkCorrected, "Display", "");
        benchmark::DoNotOptimize(text);
    }
    CountCache(state);
}
BENCHMARK(BM_ReportOneBasisBuild)->Unit(benchmark::kMillisecond);

void BM_MapsWithClearedCache(benchmark::State& state)
{
    const TWavefrontResult& r = Result();
    ProfileReset();
    for (auto _ : state)
        for (int32_t k = 0; k < 4; ++k)
        {
            ClearZernikeBasisCache();
            TDoubleImage map;
            std::string error;
            double rms = 0, pv = 0;
            BuildWavefrontMap(r, TWavefrontMapKind(k), map, error);
            MaskedMapMetrics(map, r.Mask, rms, pv);
            benchmark::DoNotOptimize(rms);
        }
    CountCache(state);
}
BENCHMARK(BM_MapsWithClearedCache)->Unit(benchmark::kMillisecond);

} // namespace
