// Speed of the spot field with detection on a 5000 x 4000 frame of the seeded generator (about a
// thousand lenslets), and of the lattice fit of 10 000 spots. scipy_spots.py times a
// scipy.ndimage detection (maximum filter and centre of mass) on the same frame.

#include "shartman/engine/SHGrid.h"
#include "shartman/tests/SHTestData.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace
{

using namespace shartman;

const framework::TDoubleImage& BenchFrame()
{
    static const framework::TDoubleImage frame = sh_test::SingleSceneFrame("bench");
    return frame;
}

void BM_SpotFieldAndDetect(benchmark::State& state)
{
    const framework::TDoubleImage& frame = BenchFrame();
    size_t found = 0;
    for (auto _ : state)
    {
        // The field takes the frame over, as a measurement hands its loaded image on; the copy
        // that stands for the loading is not timed.
        state.PauseTiming();
        framework::TDoubleImage image = frame.Clone();
        state.ResumeTiming();
        TSpotField field;
        BuildSpotField(field, std::move(image), 130, 65535);
        TSHSpots spots;
        DetectSpots(spots, field, TSpotOptions{});
        found = spots.size();
        benchmark::DoNotOptimize(spots.data());
    }
    state.counters["spots"] = double(found);
}
BENCHMARK(BM_SpotFieldAndDetect)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FitLensletGrid(benchmark::State& state)
{
    // 100 x 100 lenslets, pitch 30, rotated 2 degrees, with a small seeded jitter.
    TSHSpots base;
    uint32_t st = 1;
    const double a = 2 * M_PI / 180;
    for (int32_t c = 0; c < 100; ++c)
        for (int32_t r = 0; r < 100; ++r)
        {
            st = st * 1664525u + 1013904223u;
            const double jx = (double(st >> 8) / 16777216.0 - 0.5) * 0.2;
            st = st * 1664525u + 1013904223u;
            const double jy = (double(st >> 8) / 16777216.0 - 0.5) * 0.2;
            TSHSpot s;
            s.X = 20 + c * 30 * std::cos(a) - r * 30 * std::sin(a) + jx;
            s.Y = 80 + c * 30 * std::sin(a) + r * 30 * std::cos(a) + jy;
            s.Flux = 1;
            base.push_back(s);
        }
    for (auto _ : state)
    {
        TSHSpots spots = base;
        TSHGrid grid;
        benchmark::DoNotOptimize(FitLensletGrid(spots, grid, 0));
    }
    state.counters["spots"] = double(base.size());
}
BENCHMARK(BM_FitLensletGrid)->Unit(benchmark::kMillisecond);

} // namespace
