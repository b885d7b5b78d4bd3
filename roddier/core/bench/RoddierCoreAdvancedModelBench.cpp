// The DM fit's joint objective (two planes: pupil scatter, one FFT, bilinear gather of a 256 x 256
// map at 2 x 2 sub-samples each) on grids of 1024 and 2048 with 1 and 8 FFTW threads, against two
// bare in-place FFTs of the shared buffer of the same size in the same run; and building the model
// context of a 512 x 512 map.

#include "roddier/core/RoddierCore_AdvancedModel.h"
#include "roddier/shared/ComplexMathUnit.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace
{

using namespace roddier;

const TRoddierInstrument kInstrument{200, 1000, 3.76, 1, 550, 1.0};

TRoddierCalibration Calibration(double radiusPx)
{
    TRoddierCalibration c;
    std::string error;
    BuildRoddierCalibration(kInstrument, 1, c, error, radiusPx, 2 * radiusPx, 0);
    return c;
}

void BM_JointObjective(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    SetFftwThreads(int32_t(state.range(1)));
    const int32_t size = 256;
    const TRoddierCalibration cal = Calibration(100);
    TByteMask mask;
    MakeDiscMask(mask, size, size, 127.5, 127.5, 100);
    TSimContext ctx;
    // The pupil step that puts about 4 grid samples on a map pixel at this N.
    const double step = 550.0 / (n * 3.76 / 4);
    InitSimContext(ctx, size, size, mask, cal, kInstrument, n, 1, step, TAdvancedOptions{}, false);
    TDoubleImage map(size, size, 0.0), intra(size, size, 1.0 / (size * size)), extra = intra.Clone();
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
            map[y][x] = 30 * std::sin(0.05 * x) * std::cos(0.04 * y);
    double a = 0, b = 0;
    JointObjective(ctx, map, intra, extra, a, b); // plans the grid
    for (auto _ : state)
        benchmark::DoNotOptimize(JointObjective(ctx, map, intra, extra, a, b));
    state.counters["samples"] = ctx.SampleCount;
    SetFftwThreads(1);
}
BENCHMARK(BM_JointObjective)
    ->Args({1024, 1})
    ->Args({1024, 8})
    ->Args({2048, 1})
    ->Args({2048, 8})
    ->Unit(benchmark::kMillisecond);

void BM_TwoBareFFTs(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    SetFftwThreads(int32_t(state.range(1)));
    const TFftwHold hold;
    PComplexSample buffer = AcquireFFT2DBuffer(n);
    for (int64_t i = 0; i < int64_t(n) * n; ++i)
        buffer[i] = TComplexSample(std::cos(0.001 * double(i)), 0);
    for (auto _ : state)
    {
        ExecuteFFT2DBuffer(false);
        ExecuteFFT2DBuffer(false);
        benchmark::DoNotOptimize(buffer[1]);
    }
    SetFftwThreads(1);
}
BENCHMARK(BM_TwoBareFFTs)
    ->Args({1024, 1})
    ->Args({1024, 8})
    ->Args({2048, 1})
    ->Args({2048, 8})
    ->Unit(benchmark::kMillisecond);

void BM_BuildContext512(benchmark::State& state)
{
    const TRoddierCalibration cal = Calibration(250);
    TByteMask mask;
    MakeDiscMask(mask, 512, 512, 255.5, 255.5, 250);
    std::string message, profile;
    int32_t n = 0, precise = 0;
    double step = 0;
    bool fallback = false;
    ChooseFFTGrid(message, 512, 512, kInstrument, cal, TAdvancedOptions{}, n, precise, step, profile, fallback);
    for (auto _ : state)
    {
        TSimContext ctx;
        InitSimContext(ctx, 512, 512, mask, cal, kInstrument, n, 1, step, TAdvancedOptions{}, false);
        benchmark::DoNotOptimize(ctx.SampleCount);
    }
    state.counters["N"] = n;
}
BENCHMARK(BM_BuildContext512)->Unit(benchmark::kMillisecond);

} // namespace
