// The multi-plane propagator: Forward plus Adjoint of one plane at N = 1024 (pupil 256, 275 x 275
// pixels, S = 4) on 1 and 8 FFTW threads against two bare transforms of the shared buffer; the
// preparation of one sampled plane with its table size against 32 B W H S^2; and the fake GPU
// library's path against the CPU path at N = 512 (the binding's own cost on top of the fake's
// plain transform).

#include "roddier/core/RoddierCudaBackend.h"
#include "roddier/multiplane/DiffractionPropagation.h"
#include "roddier/shared/ComplexMathUnit.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include <random>

namespace
{

using namespace roddier;
using framework::TDoubleImage;

struct TBenchSetup
{
    TPupilModel Pupil;
    TPlaneGeometryArray Planes;
    TPropagationPlan Plan;
    TDoubleImage Opd, Weight;

    TBenchSetup(int32_t m, int32_t n, int32_t pixels, int32_t sub, double aperture)
    {
        TPlaneGeometry g;
        g.Width = g.Height = pixels;
        g.PitchXUm = g.PitchYUm = 3.76;
        g.CentreX = g.CentreY = (pixels - 1) / 2.0 + 0.3;
        g.ZMm = 5.0;
        Planes = {g};
        TPropagationSettings s = DefaultPropagationSettings();
        s.PupilSamples = m;
        s.GridSize = n;
        s.PixelSubsamples = sub;
        std::string error;
        if (!BuildPropagationPlan(Planes, s, Plan, error, aperture, 1000, 550))
            throw std::runtime_error(error);
        BuildCircularPupil(Pupil, m, 4, aperture, 0.3, 1000, 550);
        ZernikeOpdMap(Opd, Pupil, {2, 3, 4}, {2, -1, 0}, {40, 30, 20});
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(-1, 1);
        Weight = TDoubleImage(pixels, pixels, 0.0);
        for (size_t e = 0; e < Weight.Size(); ++e)
            Weight.Data()[e] = u(rng);
    }
    std::unique_ptr<TMultiPlanePropagator> Make() const
    {
        return std::make_unique<TMultiPlanePropagator>(Pupil, Planes, Plan);
    }
};

void BM_ForwardAdjoint1024(benchmark::State& state)
{
    setenv("RODDIER_MP_GPU", "0", 1);
    SetFftwThreads(int32_t(state.range(0)));
    static const TBenchSetup setup(256, 1024, 275, 4, 100);
    auto prop = setup.Make();
    TDoubleImage image, grad;
    double gx = 0, gy = 0;
    prop->Forward(0, image, setup.Opd, true); // plans the transforms
    prop->Adjoint(0, setup.Weight, grad, gx, gy);
    for (auto _ : state)
    {
        prop->Forward(0, image, setup.Opd, true);
        prop->Adjoint(0, setup.Weight, grad, gx, gy);
        benchmark::DoNotOptimize(grad.Data());
    }
    state.counters["fftw_threads"] = FftwThreadCount();
}
BENCHMARK(BM_ForwardAdjoint1024)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TwoBareTransforms1024(benchmark::State& state)
{
    SetFftwThreads(int32_t(state.range(0)));
    const TFftwHold hold;
    TComplexSample* b = AcquireFFT2DBuffer(1024);
    for (int32_t k = 0; k < 1024 * 1024; ++k)
        b[k] = TComplexSample(k % 7, 0);
    for (auto _ : state)
    {
        ExecuteFFT2DBuffer(false);
        ExecuteFFT2DBuffer(true);
        benchmark::DoNotOptimize(b[0]);
    }
}
BENCHMARK(BM_TwoBareTransforms1024)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Creating a CPU propagator of one plane prepares its sampling table.
void BM_PreparePlane(benchmark::State& state)
{
    setenv("RODDIER_MP_GPU", "0", 1);
    const int32_t sub = int32_t(state.range(0));
    const TBenchSetup setup(256, 1024, 275, sub, 100);
    for (auto _ : state)
    {
        auto prop = setup.Make();
        benchmark::DoNotOptimize(prop.get());
    }
    state.counters["table_MB"] = SamplingTableBytes(275, 275, sub) / 1048576.0;
}
BENCHMARK(BM_PreparePlane)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fake library (its own radix-2 transform) against the CPU path at N = 512.
void BM_FakeGpuForwardAdjoint(benchmark::State& state)
{
    const bool gpu = state.range(0) != 0;
    const char* dir = std::getenv("RODDIER_MP_FAKE_GPU");
    if (gpu && (dir == nullptr || *dir == 0))
    {
        state.SkipWithError("set RODDIER_MP_FAKE_GPU to the path of a fake libroddier_cuda.so");
        return;
    }
    SetFftwThreads(1);
    if (gpu)
    {
        setenv("RODDIER_CUDA_LIBRARY", dir, 1);
        unsetenv("RODDIER_MP_GPU");
    }
    else
        setenv("RODDIER_MP_GPU", "0", 1);
    ResetGpuBackend();
    const TBenchSetup setup(128, 512, 60, 2, 100);
    auto prop = setup.Make();
    if (gpu && !prop->HasGpu())
    {
        state.SkipWithError(prop->BackendText().c_str());
        return;
    }
    TDoubleImage image, grad;
    double gx = 0, gy = 0;
    prop->Forward(0, image, setup.Opd, true);
    prop->Adjoint(0, setup.Weight, grad, gx, gy);
    for (auto _ : state)
    {
        prop->Forward(0, image, setup.Opd, true);
        prop->Adjoint(0, setup.Weight, grad, gx, gy);
        benchmark::DoNotOptimize(grad.Data());
    }
}
BENCHMARK(BM_FakeGpuForwardAdjoint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
