// The disc measurement of a 2048^2 frame, and the gradient-correlation registration of a 512^2
// pair with the default search range (40 px: 81 x 81 integer shifts, then 41 x 41 sub-pixel
// shifts), on one thread and on every processor. The same integer search by an FFT
// cross-correlation in numpy, for comparison: registration_numpy.py beside this file.

#include "platform/os/Parallel.h"
#include "roddier/shared/RoddierPupilGeometry.h"
#include "roddier/shared/RoddierRegistration.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <random>

namespace
{

using namespace roddier;

// A lit disc with a soft rim, a bright patch off its centre (so that the gradients pin a shift),
// a background of 100 and seeded Gaussian noise of 10.
TDoubleImage Scene(int32_t n, double cx, double cy, double r, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 10);
    TDoubleImage img(n, n);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
        {
            const double d = std::hypot(x - cx, y - cy);
            const double px = x - cx + 0.3 * r, py = y - cy - 0.2 * r;
            img[y][x] =
                100 +
                1000 * std::clamp(r + 0.5 - d, 0.0, 1.0) * (1 + 0.4 * std::exp(-(px * px + py * py) / (0.02 * r * r))) +
                noise(rng);
        }
    return img;
}

void BM_MeasureDisc2048(benchmark::State& state)
{
    static const TDoubleImage img = Scene(2048, 1023.3, 1020.8, 700, 1);
    TDiscMeasurement m;
    for (auto _ : state)
    {
        MeasureDisc(img, m, 0);
        benchmark::DoNotOptimize(&m);
        benchmark::ClobberMemory();
    }
    state.counters["radius_px"] = benchmark::Counter(m.Radius);
    state.counters["edge_points"] = benchmark::Counter(m.EdgePoints);
}
BENCHMARK(BM_MeasureDisc2048)->Unit(benchmark::kMillisecond);

// Arg: threads (0 = every processor). EXTRA is INTRA moved by (-6.4, 3.7).
void BM_RegisterPair512(benchmark::State& state)
{
    static const TDoubleImage intra = Scene(512, 255.5, 255.5, 180, 2);
    static const TDoubleImage extra = Scene(512, 249.1, 259.2, 180, 3);
    const platform::TThreadBudget budget(int32_t(state.range(0)));
    TRegistrationResult r;
    for (auto _ : state)
    {
        RegisterPair(r, intra, extra, 40, 1, -1, 0.05);
        benchmark::DoNotOptimize(&r);
        benchmark::ClobberMemory();
    }
    state.counters["shift_x"] = r.ShiftX;
    state.counters["shift_y"] = r.ShiftY;
}
BENCHMARK(BM_RegisterPair512)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The integer search alone, the part that numpy's FFT cross-correlation replaces.
void BM_IntegerSearch512(benchmark::State& state)
{
    static const TDoubleImage intra = Scene(512, 255.5, 255.5, 180, 2);
    static const TDoubleImage extra = Scene(512, 249.1, 259.2, 180, 3);
    TDoubleImage ga, gb;
    GradientMagnitude(ga, intra);
    GradientMagnitude(gb, extra);
    const platform::TThreadBudget budget(int32_t(state.range(0)));
    int32_t dx = 0, dy = 0;
    double best = 0;
    for (auto _ : state)
    {
        SearchIntegerShift(ga, gb, 40, dx, dy, best);
        benchmark::DoNotOptimize(&best);
        benchmark::ClobberMemory();
    }
    state.counters["dx"] = dx;
    state.counters["dy"] = dy;
}
BENCHMARK(BM_IntegerSearch512)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
