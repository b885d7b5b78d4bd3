// The simulated sensor: a frame with a warm cache against the floor (one Poisson deviate per
// pixel and nothing else) and against the direct path; map building on 1 and 8 threads.

#include "capture/sky/core/OrvoSkySensor.h"

#include <benchmark/benchmark.h>
#include <random>

namespace
{

using namespace capture;

struct TGeometry
{
    int32_t w;
    int32_t h;
};
constexpr TGeometry kSizes[] = {{1936, 1096}, {6248, 4176}};

std::vector<float> Sky(const TGeometry& g)
{
    std::vector<float> signal(size_t(g.w) * size_t(g.h));
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = 20.0f + float(i % 1013) * 0.05f; // sky background with a faint ramp
    return signal;
}

void BM_SimulateWarmCache(benchmark::State& state)
{
    const TGeometry g = kSizes[state.range(0)];
    const TOrvoSensor s = DefaultSensor();
    const TOrvoSensorFrame f = MakeSensorFrame(g.w, g.h, 1, 0, 0);
    const std::vector<float> signal = Sky(g);
    TOrvoSensorCache cache;
    std::vector<float> adu;
    SimulateSensorFrame(s, f, signal, 1, adu, cache, 10);
    uint32_t seed = 2;
    for (auto _ : state)
    {
        SimulateSensorFrame(s, f, signal, seed++, adu, cache, 10);
        benchmark::DoNotOptimize(adu.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * g.w * g.h);
}

void BM_SimulateDirect(benchmark::State& state)
{
    const TGeometry g = kSizes[state.range(0)];
    const TOrvoSensor s = DefaultSensor();
    const TOrvoSensorFrame f = MakeSensorFrame(g.w, g.h, 1, 0, 0);
    const std::vector<float> signal = Sky(g);
    std::vector<float> adu;
    uint32_t seed = 2;
    for (auto _ : state)
    {
        SimulateSensorFrameDirect(s, f, signal, seed++, adu, 10);
        benchmark::DoNotOptimize(adu.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * g.w * g.h);
}

// The floor: the standard library's Poisson deviate of each pixel's signal into the output.
void BM_PoissonFloor(benchmark::State& state)
{
    const TGeometry g = kSizes[state.range(0)];
    const std::vector<float> signal = Sky(g);
    std::vector<float> out(signal.size());
    std::minstd_rand rng(1);
    for (auto _ : state)
    {
        for (size_t i = 0; i < signal.size(); ++i)
            out[i] = float(std::poisson_distribution<int>(signal[i])(rng));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * g.w * g.h);
}

void BM_BuildSensorMaps26MP(benchmark::State& state)
{
    const TOrvoSensor s = DefaultSensor();
    const TOrvoSensorFrame f = MakeSensorFrame(6248, 4176, 1, 0, 0);
    TOrvoSensorCache cache;
    for (auto _ : state)
    {
        BuildSensorMapsInBands(s, f, cache, int32_t(state.range(0)));
        benchmark::DoNotOptimize(cache.GainMap.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 6248 * 4176);
}

BENCHMARK(BM_SimulateWarmCache)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimulateDirect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PoissonFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSensorMaps26MP)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
