// SorSolveCpu with 2500 iterations on a disc of about 125 000 pixels, and a whole SolvePair of a
// 512^2 pair (folded robust signal, 2500 iterations, Zernike order 8). The memory-bandwidth bound
// of the sweep: per pixel and iteration it reads b, phi, the count and four neighbour indices
// (8 + 8 + 4 + 16 bytes) and four neighbour values (mostly from cache), about 36 bytes.

#include "roddier/shared/RoddierCore.h"
#include "roddier/shared/RoddierSor.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace
{

using namespace roddier;

void BM_SorSolveCpu2500(benchmark::State& state)
{
    TByteMask mask;
    MakeDiscMask(mask, 400, 400, 199.5, 199.5, 199.5);
    TDoubleImage s(400, 400, 0.0);
    for (int32_t y = 0; y < 400; ++y)
        for (int32_t x = 0; x < 400; ++x)
            if (mask[y][x])
                s[y][x] = std::sin(0.02 * x) * std::cos(0.03 * y);
    SorStopTolerance = 0;
    TDoubleImage phi;
    const TRoddierSolverHold hold;
    for (auto _ : state)
    {
        SorSolveCpu(hold, s, mask, 2500, phi, 1.0, 1.95);
        benchmark::DoNotOptimize(phi.Data());
    }
    state.counters["pixels"] = CountMask(mask);
    state.counters["GB/s at 36 B/px/it"] =
        benchmark::Counter(CountMask(mask) * 2500 * 36 / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SorSolveCpu2500)->Unit(benchmark::kMillisecond);

void BM_SolvePair512(benchmark::State& state)
{
    const int32_t n = 512;
    const double c = 255.5;
    TByteMask mask;
    MakeDiscMask(mask, n, n, c, c, 200);
    TDoubleImage intra(n, n, 10.0), extra(n, n, 10.0);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
        {
            const double r = std::hypot(x - c, y - c);
            if (r <= 199)
                intra[y][x] += 1000 * (1 + 0.05 * r * r / 40000);
            if (r <= 201)
                extra[y][x] += 1000 * (1 - 0.05 * r * r / 40000 + 0.0002 * (x - c));
        }
    SorStopTolerance = 0;
    for (auto _ : state)
    {
        TWavefrontResult r =
            SolvePair(intra, extra, mask, -1.77, 2500, 1.65, 8, true, true, false, false, false, false);
        benchmark::DoNotOptimize(r.ModalRms);
    }
}
BENCHMARK(BM_SolvePair512)->Unit(benchmark::kMillisecond);

} // namespace
