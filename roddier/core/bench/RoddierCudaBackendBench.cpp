// The Roddier GPU back end with the complete fake library (no device is needed): the one-time load
// with its export binding and self test, and the cost of one guarded call into the library
// (floating-point environment saved, masked and restored around it).

#include "framework/runtime/OrvoGpu.h"
#include "roddier/core/RoddierCudaBackend.h"

#include <benchmark/benchmark.h>
#include <cstdlib>

namespace
{

using namespace roddier;

void UseFake()
{
    setenv("RODDIER_CUDA_LIBRARY", RODDIER_FAKE_GPU_LIBRARY, 1);
}

void BM_LoadAndSelfTest(benchmark::State& state)
{
    UseFake();
    for (auto _ : state)
    {
        ResetGpuBackend();
        std::string msg;
        benchmark::DoNotOptimize(RoddierGpuAvailable(msg));
    }
    ResetGpuBackend();
}
BENCHMARK(BM_LoadAndSelfTest)->Unit(benchmark::kMicrosecond);

void BM_GuardedCall(benchmark::State& state)
{
    UseFake();
    std::string msg;
    RoddierGpuAvailable(msg);
    double freeMiB = 0, totalMiB = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(GpuMemoryInfo(freeMiB, totalMiB));
    ResetGpuBackend();
}
BENCHMARK(BM_GuardedCall);

void BM_GuardAlone(benchmark::State& state)
{
    for (auto _ : state)
    {
        const framework::TGpuFpuGuard guard;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GuardAlone);

} // namespace
