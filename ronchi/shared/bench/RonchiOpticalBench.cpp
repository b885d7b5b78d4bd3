// ComputePsf of a 241 x 241 map (one 2048 x 2048 transform plus the MTF's 101 shifts) against
// the bare 2048 x 2048 transform of the Roddier FFT service that it calls (its plan made once,
// before the timing, as in the full-frame solve, where the first PSF pays for it), and on the
// plan made for each call that the Ronchi window uses, planning included.

#include "roddier/shared/ComplexMathUnit.h"
#include "ronchi/shared/RonchiOptical.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace
{

roddier::TWavefrontResult Map241()
{
    roddier::TWavefrontResult wave;
    wave.Wavefront = framework::TDoubleImage(241, 241, 0.0);
    wave.Mask = framework::TByteMask(241, 241, 0);
    for (int32_t y = 0; y < 241; ++y)
        for (int32_t x = 0; x < 241; ++x)
        {
            const double r2 = ((x - 120.0) * (x - 120.0) + (y - 120.0) * (y - 120.0)) / (120.0 * 120.0);
            if (r2 <= 1)
            {
                wave.Mask[y][x] = 1;
                wave.Wavefront[y][x] = 60 * (6 * r2 * r2 - 6 * r2 + 1);
            }
        }
    return wave;
}

void BM_ComputePsf241(benchmark::State& state)
{
    const roddier::TWavefrontResult wave = Map241();
    ronchi::TOpticalAnalysisData data;
    ronchi::ComputePsf(wave, false, data, 550); // the 2048 plan is made once, not timed
    for (auto _ : state)
        ronchi::ComputePsf(wave, false, data, 550);
    state.counters["grid"] = data.GridSize;
}
BENCHMARK(BM_ComputePsf241)->Unit(benchmark::kMillisecond);

void BM_ComputePsf241OneCallPlan(benchmark::State& state)
{
    const roddier::TWavefrontResult wave = Map241();
    ronchi::TOpticalAnalysisData data;
    for (auto _ : state)
        ronchi::ComputePsf(wave, false, data, 550, ronchi::TPsfPlanning::ppOneCallPlan);
    state.counters["grid"] = data.GridSize;
}
BENCHMARK(BM_ComputePsf241OneCallPlan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FFT2D2048(benchmark::State& state)
{
    roddier::TComplexImage field;
    roddier::NewComplexImage(field, 2048, 2048);
    field[1000][1000] = 1;
    for (auto _ : state)
        roddier::FFT2D(field, false);
}
BENCHMARK(BM_FFT2D2048)->Unit(benchmark::kMillisecond);

} // namespace
