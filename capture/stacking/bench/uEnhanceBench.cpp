// EnhanceFrame of a 12 MP colour frame with every filter on (the band loop uses the machine's
// processor budget).

#include "capture/stacking/uEnhance.h"

#include <benchmark/benchmark.h>

namespace
{

using namespace capture;

void BM_EnhanceFrame12MP(benchmark::State& state)
{
    TQVFrame f;
    f.SetSize(4000, 3000, 3);
    f.MaxValue = 65535;
    f.SensorType = TSensorType::stColor;
    for (size_t i = 0; i < f.SampleCount(); ++i)
        f.Pixels[i] = uint16_t(1000 + ((i * 2654435761u) >> 22));
    TEnhanceSettings s;
    s.Sharpen = {1.5, 1.0, 0.5};
    s.AutoAlign = true;
    s.HaloPct = 50;
    TQVFrame out;
    for (auto _ : state)
        EnhanceFrame(f, out, s);
}
BENCHMARK(BM_EnhanceFrame12MP)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
