// PSF, MTF and Strehl of a 512 x 512 wavefront map (four 512 x 512 transforms).

#include "interferogram/engine/IFOptics.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace
{

// Times ComputeOpticsResult alone: the map, 30 units of defocus plus an astigmatic 12xy, and its
// disc mask are built once before the loop. One result object serves all iterations.
void BM_ComputeOpticsResult(benchmark::State& state)
{
    const int32_t n = 512;
    framework::TDoubleImage map(n, n, 0.0);
    framework::TByteMask mask(n, n, 0);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
        {
            // Pixel centres scaled to -1..1 with y upwards: column 0 gives x = -0.998, row 0 gives
            // y = +0.998.
            const double x = 2.0 * (c + 0.5) / n - 1, y = 1 - 2.0 * (r + 0.5) / n, rho = std::hypot(x, y);
            mask[r][c] = rho <= 1 ? 1 : 0;
            map[r][c] = 30 * (2 * rho * rho - 1) + 12 * x * y;
        }
    interferogram::TOpticsResult result;
    for (auto _ : state)
    {
        interferogram::ComputeOpticsResult(632.8, map, mask, result);
        benchmark::DoNotOptimize(result.Strehl);
    }
}
BENCHMARK(BM_ComputeOpticsResult)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
