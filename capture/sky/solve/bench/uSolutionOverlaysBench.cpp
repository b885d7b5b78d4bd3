// The preview labels after a new solution: a 14,000-object deep-sky catalogue (a copy per
// build, as the annotation's catalogue hands it out) and a 30,000-entry object catalogue for the
// named stars, on a 6 MP frame at 1.5"/px whose field holds a dense cluster of galaxies.

#include "capture/sky/core/uAstroCalc.h"
#include "capture/sky/solve/uSolutionOverlays.h"

#include <benchmark/benchmark.h>
#include <random>

namespace
{

using namespace capture;

void BM_PreviewLabelsAfterNewSolution14000(benchmark::State& state)
{
    const int32_t width = 3000, height = 2000;
    TSolveResult s;
    ParseAstapResultText("PLTSOLVD=T\nCRPIX1=1500.5\nCRPIX2=1000.5\nCRVAL1=186.0\nCRVAL2=12.9\n"
                         "CD1_1=-4.1666666666666669E-4\nCD1_2=0\nCD2_1=0\nCD2_2=4.1666666666666669E-4\n",
                         width, height, s);
    std::mt19937 gen(42);
    std::uniform_real_distribution<double> u(0, 1);
    TOrvoDsos dsos;
    for (int i = 0; i < 14000; ++i)
    {
        TOrvoDso d;
        d.Name = "NGC" + std::to_string(i + 1);
        if (i % 10 == 0)
        {
            // A cluster of 1,400 objects around the field.
            d.Ra = (186.0 + (u(gen) - 0.5) * 3) * kDegToRad;
            d.Dec = (12.9 + (u(gen) - 0.5) * 3) * kDegToRad;
        }
        else
        {
            d.Ra = u(gen) * 2 * M_PI;
            d.Dec = std::asin(2 * u(gen) - 1);
        }
        d.Major = 0.2 + u(gen) * 8;
        d.Minor = d.Major * (0.3 + 0.7 * u(gen));
        d.Pa = u(gen) * 180;
        if (i % 200 == 0)
            d.Messier = "M " + std::to_string(i / 200 + 1);
        dsos.push_back(std::move(d));
    }
    TObjectCatalog stars;
    for (int i = 0; i < 30000; ++i)
    {
        TSkyObject o;
        o.Name = i % 5 == 0 ? "\u03b1 Star" + std::to_string(i) : "NGC " + std::to_string(i);
        o.RaHours = i % 50 == 0 ? 12.4 + (u(gen) - 0.5) * 0.1 : u(gen) * 24;
        o.DecDeg = i % 50 == 0 ? 12.9 + (u(gen) - 0.5) * 1.5 : std::asin(2 * u(gen) - 1) * kRadToDeg;
        o.SizeMajor = i % 5 == 0 ? 0 : 5;
        stars.Items.push_back(std::move(o));
    }
    size_t count = 0;
    for (auto _ : state)
    {
        const TOrvoDsos copy = dsos;
        const TPreviewLabels labels = BuildPreviewLabels(s, width, height, copy, &stars);
        count = labels.size();
        benchmark::DoNotOptimize(labels.data());
    }
    state.counters["labels"] = double(count);
}
BENCHMARK(BM_PreviewLabelsAfterNewSolution14000)->Unit(benchmark::kMillisecond);

} // namespace
