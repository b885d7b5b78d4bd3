// RenderSky of 5,000 stars on one CPU thread (the GPU route off) with the Gaussian and the Moffat
// PSF, on the default 1936 × 1096 view and on a 26 MP view (6248 × 4176), without noise so that
// the star pass shows.

#include "capture/sky/core/OrvoSkyGpu.h"
#include "capture/sky/core/OrvoSkySim.h"

#include <benchmark/benchmark.h>
#include <random>

namespace
{

using namespace capture;

TOrvoSkyView View(int64_t large)
{
    TOrvoSkyView v = DefaultSkyOptics();
    v.RaRad = 1.0;
    v.DecRad = 0.4;
    if (large)
    {
        v.Width = 6248;
        v.Height = 4176;
    }
    return v;
}

// 5,000 stars spread over the frame, magnitudes 8 to 16.
TOrvoDbStars Stars(const TOrvoSkyView& v)
{
    std::mt19937 rng(5000);
    std::uniform_real_distribution<double> ux(0, v.Width - 1), uy(0, v.Height - 1), um(8, 16);
    TOrvoDbStars stars;
    for (int i = 0; i < 5000; ++i)
    {
        TOrvoDbStar s;
        PixelToSky(v, ux(rng), uy(rng), s.RaRad, s.DecRad);
        s.Mag = float(um(rng));
        s.Colour = 0.5f;
        stars.push_back(s);
    }
    return stars;
}

void Render(benchmark::State& state, TOrvoSkyPsfMode mode)
{
    SkyGpuEnabled = false;
    const TOrvoSkyView v = View(state.range(0));
    const TOrvoDbStars stars = Stars(v);
    TOrvoSkyRender r;
    r.Seed = 0;
    r.PsfMode = mode;
    TSingleArray image;
    for (auto _ : state)
        benchmark::DoNotOptimize(RenderSky(v, r, stars, image));
    state.SetLabel(std::to_string(v.Width) + "x" + std::to_string(v.Height));
}

void BM_RenderGauss(benchmark::State& state)
{
    Render(state, TOrvoSkyPsfMode::opGauss);
}
void BM_RenderMoffat(benchmark::State& state)
{
    Render(state, TOrvoSkyPsfMode::opMoffat);
}
BENCHMARK(BM_RenderGauss)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderMoffat)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
