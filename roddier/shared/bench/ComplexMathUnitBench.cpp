// FFT2D of a whole image and the shared square buffer at 1024^2 and 2048^2 on 1, 4 and 8 FFTW
// threads, against a bare in-place fftw_execute of a plan of the same size and count (through the
// FFTW binding, without the unit). Forward transforms; the first run of each size plans.

#include "framework/runtime/OrvoFftw.h"
#include "roddier/shared/ComplexMathUnit.h"

#include <benchmark/benchmark.h>

namespace
{

using namespace roddier;

void Args(benchmark::internal::Benchmark* b)
{
    for (int n : {1024, 2048})
        for (int t : {1, 4, 8})
            b->Args({n, t});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_FFT2D(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    SetFftwThreads(int32_t(state.range(1)));
    TComplexImage img(n, n, {1, 0});
    FFT2D(img, false); // plans
    for (auto _ : state)
    {
        FFT2D(img, false);
        benchmark::DoNotOptimize(img.Data());
    }
}
BENCHMARK(BM_FFT2D)->Apply(Args);

void BM_SharedBuffer(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    SetFftwThreads(int32_t(state.range(1)));
    const TFftwHold hold;
    PComplexSample b = AcquireFFT2DBuffer(n);
    std::fill_n(b, size_t(n) * size_t(n), TComplexSample(1, 0));
    for (auto _ : state)
    {
        ExecuteFFT2DBuffer(false);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_SharedBuffer)->Apply(Args);

void BM_BareExecute(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    framework::TFftwBinding& fftw = framework::Fftw();
    auto* data = static_cast<double*>(fftw.Malloc(size_t(n) * size_t(n) * 16));
    framework::TFftwPlan plan = fftw.PlanDft2D(n, n, data, data, -1, framework::kFftwMeasure, int(state.range(1)));
    std::fill_n(data, size_t(n) * size_t(n) * 2, 0.5);
    for (auto _ : state)
    {
        fftw.ExecuteDft(plan, data, data);
        benchmark::DoNotOptimize(data);
    }
    fftw.DestroyPlan(plan);
    fftw.Free(data);
}
BENCHMARK(BM_BareExecute)->Apply(Args);

} // namespace
