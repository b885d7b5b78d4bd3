// A 300 x 200 wavefront view drawn at four times its size and reduced.

#include "roddier/field/ui/SupersampledViewRender.h"

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{

using namespace roddier;

QApplication& App()
{
    return orvo::testing::BenchApp();
}

// Builds a 128 x 128 result with a round, unobstructed pupil of radius 56 centred at 63.5. The
// filtered map stays zero, as both benchmarks ask for the unfiltered view.
TWavefrontResult Sample()
{
    TWavefrontResult w;
    constexpr int32_t n = 128;
    const double c = (n - 1) / 2.0, r = 56;
    MakeAnnularMask(w.Mask, n, n, c, c, r, 0);
    w.Wavefront.Assign(n, n, 0.0);
    w.FilteredMap.Assign(n, n, 0.0);
    // The cubic term reaches 40 at the right pupil edge and the linear one 25 at the bottom edge;
    // samples outside the mask stay 0.
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            if (w.Mask[y][x] != 0)
                w.Wavefront[y][x] = 40 * std::pow((x - c) / r, 3) + 25 * ((y - c) / r);
    return w;
}

void BM_WavefrontView300x200(benchmark::State& state)
{
    App();
    const TWavefrontResult w = Sample();
    platform::TImage img;
    img.resize(300, 200);
    // Each pass covers normalising, drawing at 1200 x 800 and averaging back.
    for (auto _ : state)
        RenderWavefrontView(w, &img, false, 0.2);
}
BENCHMARK(BM_WavefrontView300x200)->Unit(benchmark::kMillisecond);

void BM_InterferogramView300x200(benchmark::State& state)
{
    App();
    const TWavefrontResult w = Sample();
    platform::TImage img;
    img.resize(300, 200);
    TInterferogramOptions io;
    // Set up before the loop, so the timing covers rendering alone.
    InterferogramDefaults(io);
    for (auto _ : state)
        RenderInterferogramView(w, &img, io, false, 0.2);
}
BENCHMARK(BM_InterferogramView300x200)->Unit(benchmark::kMillisecond);

} // namespace
