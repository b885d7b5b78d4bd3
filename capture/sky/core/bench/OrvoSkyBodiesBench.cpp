// AllBodyPositions with RenderBodies as the simulator calls them for one frame: the Moon in a
// wide view (a large disc, one sample per pixel) and Jupiter in a long focal length.

#include "capture/sky/core/OrvoSkyBodies.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace
{

using namespace capture;

void BM_BodiesPerFrame(benchmark::State& state)
{
    const TOrvoBody target = state.range(0) ? TOrvoBody::obyJupiter : TOrvoBody::obyMoon;
    TOrvoSkyView v = DefaultSkyOptics();
    v.FocalMm = state.range(0) ? 2000 : 200;
    const TOrvoBodyPos centre = BodyPosition(target, 2460685.5, 50, 14.4);
    v.RaRad = centre.RaRad;
    v.DecRad = centre.DecRad;
    TOrvoSkyRender r;
    TSingleArray image(size_t(v.Width) * v.Height);
    double jd = 2460685.5;
    for (auto _ : state)
    {
        const TOrvoBodyPositions bodies = AllBodyPositions(jd, 50, 14.4);
        benchmark::DoNotOptimize(RenderBodies(v, r, bodies, image));
        jd += 1e-6;
    }
    state.SetLabel(BodyName(target));
}
BENCHMARK(BM_BodiesPerFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AllBodyPositions(benchmark::State& state)
{
    double jd = 2460685.5;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(AllBodyPositions(jd, 50, 14.4));
        jd += 1e-6;
    }
}
BENCHMARK(BM_AllBodyPositions)->Unit(benchmark::kMicrosecond);

} // namespace
