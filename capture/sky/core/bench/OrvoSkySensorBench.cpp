// The simulated sensor: a frame with a warm cache against the floor (one Poisson deviate per
// pixel and nothing else) and against the direct path; map building on 1 and 8 threads.

#include "capture/sky/core/OrvoSkySensor.h"

#include <benchmark/benchmark.h>
#include <cmath>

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

// The floor: one Poisson deviate per pixel and nothing else, drawn the cheapest way the sensor's
// own method allows (a 32-bit congruential generator, multiplication below 30 e-, the normal
// approximation above), stored as the output.
void BM_PoissonFloor(benchmark::State& state)
{
    const TGeometry g = kSizes[state.range(0)];
    const std::vector<float> signal = Sky(g);
    std::vector<float> out(signal.size());
    uint32_t s = 1;
    const auto uniform = [&s]
    {
        s = s * 1664525u + 1013904223u;
        return (float(s >> 8) + 0.5f) * (1.0f / 16777216.0f);
    };
    for (auto _ : state)
    {
        for (size_t i = 0; i < signal.size(); ++i)
        {
            const double lambda = signal[i];
            double k = 0;
            if (lambda <= 30)
            {
                const double limit = std::exp(-lambda);
                for (double p = uniform(); p > limit; p *= uniform())
                    k += 1;
            }
            else
            {
                const double u1 = uniform(), u2 = uniform();
                k = std::nearbyint(lambda +
                                   std::sqrt(lambda) * std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307179586 * u2));
            }
            out[i] = float(k);
        }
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
