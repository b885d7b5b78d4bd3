// TPlaneBlur::Apply plus Adjoint on a 275 x 275 plane, against two bare transforms (forward and
// backward) of a plan of the padded size.

#include "roddier/multiplane/DiffractionBlur.h"

#include <benchmark/benchmark.h>
#include <random>

namespace
{

using namespace roddier;

framework::TDoubleImage RandomPlane(int32_t n)
{
    // The fixed seed gives the same image in each run, so timings from different runs refer to
    // equal input.
    std::mt19937 rng(7);
    std::normal_distribution<double> nd;
    framework::TDoubleImage img(n, n);
    for (int32_t k = 0; k < n * n; ++k)
        img.Data()[k] = nd(rng);
    return img;
}

void BM_BlurApplyAdjoint(benchmark::State& state)
{
    const int32_t n = 275;
    // The blur object and the input image are made before the loop, so their set-up is not part of
    // the measured time.
    TPlaneBlur blur(n, n);
    const framework::TDoubleImage x = RandomPlane(n);
    framework::TDoubleImage out, grad;
    double a, b, c;
    for (auto _ : state)
    {
        blur.Apply(out, x, 1.3, 0.8, 0.2);
        blur.Adjoint(x, grad, a, b, c);
        benchmark::DoNotOptimize(grad.Data());
    }
    state.counters["Nx"] = blur.Nx();
}
BENCHMARK(BM_BlurApplyAdjoint)->Unit(benchmark::kMicrosecond);

void BM_TwoBareTransforms(benchmark::State& state)
{
    // Starts from 275 + 32 = 307. Both benchmarks report their Nx; the two times compare like with
    // like only while these counters agree, so a change of the blur's padding needs the same
    // change here.
    const int32_t nx = static_cast<int32_t>(NextSmooth235(275 + 32));
    TFFTRectPlan plan;
    FFTRectCreate(nx, nx, plan);
    // The buffer is filled once, outside the timing, and is not refilled between iterations.
    for (int32_t k = 0; k < nx * nx; ++k)
        plan.Buffer[k] = TComplexSample(k % 7, 0);
    for (auto _ : state)
    {
        FFTRectExecute(plan, false);
        FFTRectExecute(plan, true);
        benchmark::DoNotOptimize(plan.Buffer);
    }
    state.counters["Nx"] = nx;
}
BENCHMARK(BM_TwoBareTransforms)->Unit(benchmark::kMicrosecond);

} // namespace
