// Frames per second of the planetary stacker's processing (disc, sharpness, template match, point
// search, Lanczos resampling into the sum): 640 x 480 mono without alignment points, and
// 1920 x 1080 RGB with 32 px points. Every frame is kept (BestPercent 100), the slowest case.

#include "capture/stacking/tests/PlanetFixture.h"
#include "capture/stacking/uPlanetStack.h"

#include <benchmark/benchmark.h>

namespace
{

using namespace capture;
using namespace capture::testing;

void Run(benchmark::State& state, int32_t w, int32_t h, int32_t planes, double radius, int32_t pointSize)
{
    TPlanetParams spec;
    spec.Width = w;
    spec.Height = h;
    spec.DiscX = w / 2.0;
    spec.DiscY = h / 2.0;
    spec.Radius = radius;
    spec.Planes = planes;
    spec.Noise = 800;
    spec.Seeing = 1.2;
    spec.SeeingScale = 160;
    const TPlanetSequence seq(spec);
    std::vector<TQVFrame> frames;
    for (int32_t i = 0; i < 8; ++i)
        frames.push_back(seq.Frame(i));
    TPlanetSettings s;
    s.BestPercent = 100;
    s.PointSize = pointSize;
    TPlanetStacker st(s);
    st.SetRefFrames(1);
    st.AddFrame(frames[0]);
    size_t k = 0;
    for (auto _ : state)
        st.AddFrame(frames[++k % frames.size()]);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    TStackStatus status;
    st.GetStatus(status);
    state.counters["stacked"] = status.Stacked;
    state.counters["crop"] = st.Geometry().CropW;
}

void BM_PlanetMono640NoPoints(benchmark::State& state)
{
    Run(state, 640, 480, 1, 120, 0);
}
BENCHMARK(BM_PlanetMono640NoPoints)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlanetRgb1080Points32(benchmark::State& state)
{
    Run(state, 1920, 1080, 3, 400, 32);
}
BENCHMARK(BM_PlanetRgb1080Points32)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
