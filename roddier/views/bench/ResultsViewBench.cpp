// The wavefront picture of a 512 x 512 map into a 700 x 700 control, against the framework's
// colour map with its scale on the same map and control.

#include "framework/views/OrvoDraw.h"
#include "roddier/views/ResultsUnit.h"

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

namespace
{

using namespace roddier;

// Qt needs a QApplication before the first widget exists, so both benchmarks call this ahead of
// creating their image control.
QApplication& App()
{
    return orvo::testing::BenchApp();
}

const TWavefrontResult& Result()
{
    // Built on the first call and then shared, so both benchmarks draw the same map and mask.
    static const TWavefrontResult r = []
    {
        TWavefrontResult w;
        const int32_t n = 512;
        // The centre 255.5 is the middle of the pixel indices 0 to 511.
        MakeDiscMask(w.Mask, n, n, 255.5, 255.5, 255.5);
        w.Wavefront.Assign(n, n);
        // A saddle in x and y: about +100 at the left and right edges, about -100 at the top and
        // bottom, 0 on the diagonals.
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x)
                w.Wavefront[y][x] = 100.0 * ((x - 255.5) * (x - 255.5) - (y - 255.5) * (y - 255.5)) / (255.5 * 255.5);
        return w;
    }();
    return r;
}

void BM_DrawWavefrontMap(benchmark::State& state)
{
    App();
    platform::TImage img;
    img.resize(700, 700);
    for (auto _ : state)
        DrawWavefrontMap(Result(), &img, false, 1);
}
BENCHMARK(BM_DrawWavefrontMap)->Unit(benchmark::kMillisecond);

void BM_DrawMapWithScale(benchmark::State& state)
{
    App();
    platform::TImage img;
    img.resize(700, 700);
    for (auto _ : state)
        framework::DrawMapWithScale(&img, Result().Wavefront, Result().Mask, "Wavefront", framework::TMapPalette{},
                                    "nm", false);
}
BENCHMARK(BM_DrawMapWithScale)->Unit(benchmark::kMillisecond);

} // namespace
