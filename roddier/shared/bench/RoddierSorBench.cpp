// SorSolveCpu with 2500 iterations on discs of about 31 000 and 125 000 pixels, on 1 to 8 threads, and a whole
// SolvePair of a 512^2 pair (folded robust signal, 2500 iterations, Zernike order 8). The memory-bandwidth bound of the
// sweep: per pixel and iteration it reads b, phi, the count and four neighbour indices (8 + 8 + 4 + 16 bytes) and four
// neighbour values (mostly from cache), about 36 bytes.

#include "platform/os/Parallel.h"
#include "roddier/shared/RoddierCore.h"
#include "roddier/shared/RoddierSor.h"
#include "roddier/tests/SolverSettingsForTest.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace
{

using namespace roddier;

// The sweeps on state.range(1) threads (1: in raster order on the calling thread), on a disc of
// state.range(0) pixels across.
void BM_SorSolveCpu2500(benchmark::State& state)
{
    const int32_t side = int32_t(state.range(0));
    const double c = (side - 1) / 2.0;
    TByteMask mask;
    MakeDiscMask(mask, side, side, c, c, c);
    TDoubleImage s(side, side, 0.0);
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x)
            if (mask[y][x])
                s[y][x] = std::sin(0.02 * x) * std::cos(0.03 * y);
    SetSolverSetting(&TRoddierSolverSettings::SorStopTolerance, 0);
    platform::SetProcessorCount(int32_t(state.range(1)));
    TDoubleImage phi;
    const TRoddierSolverHold hold;
    for (auto _ : state)
    {
        SorSolveCpu(hold, s, mask, 2500, phi, 1.0, 1.95);
        benchmark::DoNotOptimize(phi.Data());
    }
    platform::SetProcessorCount(0);
    state.counters["pixels"] = CountMask(mask);
    state.counters["GB/s at 36 B/px/it"] =
        benchmark::Counter(CountMask(mask) * 2500 * 36 / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SorSolveCpu2500)
    ->ArgsProduct({{200, 400}, {1, 2, 4, 8}})
    ->ArgNames({"disc", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
    SetSolverSetting(&TRoddierSolverSettings::SorStopTolerance, 0);
    for (auto _ : state)
    {
        TWavefrontResult r =
            SolvePair(intra, extra, mask, -1.77, 2500, 1.65, 8, true, true, false, false, false, false);
        benchmark::DoNotOptimize(r.ModalRms);
    }
}
BENCHMARK(BM_SolvePair512)->Unit(benchmark::kMillisecond);

} // namespace
