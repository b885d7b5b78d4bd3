// SynthesizeFromMap of a 241 x 241 and a 2048 x 2048 map (astigmatism and coma, the default
// blurred square grating). The generator's numpy rendering of the same maps is timed by
// `ronchigen.py --time SIZE`.

#include "ronchi/shared/RonchiForward.h"

#include <benchmark/benchmark.h>

namespace
{

void BM_SynthesizeFromMap(benchmark::State& state)
{
    const int32_t size = int32_t(state.range(0));
    const ronchi::TRonchiPupilGeometry geo = ronchi::DefaultPupilGeometry(size);
    framework::TDoubleImage map(size, size, 0.0);
    framework::TByteMask mask(size, size, 0);
    const ronchi::TRonchiModes modes = {ronchi::MakeRonchiMode(2, 2, 40), ronchi::MakeRonchiMode(3, 1, 25)};
    for (int32_t r = 0; r < size; ++r)
        for (int32_t c = 0; c < size; ++c)
        {
            const double x = (c - geo.CenterX) / geo.Radius, y = (r - geo.CenterY) / geo.Radius;
            if (x * x + y * y > 1)
                continue;
            double w, wx, wy;
            ronchi::EvaluateModes(modes, x, y, w, wx, wy);
            map[r][c] = w;
            mask[r][c] = 1;
        }
    const ronchi::TRonchiOptics optics;
    const ronchi::TRonchiGrating grating;
    framework::TDoubleImage image;
    std::string error;
    for (auto _ : state)
    {
        ronchi::SynthesizeFromMap(optics, grating, map, mask, geo.CenterX, geo.CenterY, geo.Radius, 0.1, 0.8, image,
                                  error);
        benchmark::DoNotOptimize(image.Data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(size) * size);
}

BENCHMARK(BM_SynthesizeFromMap)->Arg(241)->Arg(2048)->Unit(benchmark::kMillisecond);

} // namespace
