// Saving and loading a set of 40 images and 20 runs (20 zones).

#include "foucault/engine/FoucaultSet.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>

using namespace foucault;

namespace
{

// Times the saving and loading of a large measurement that is assembled in memory with fixed
// values. The image entries get file names, but no image files are written here. Both benchmarks
// work in a temporary folder, and the loading one saves its set once before the timed loop.
TFoucaultMeasurement Big(const std::string& folder)
{
    TFoucaultMeasurement m = DefaultFoucaultMeasurement();
    MakeEqualAreaZones(m.Zones, 20, m.Mirror.DiameterMm, 5);
    for (int j = 0; j < 20; ++j)
    {
        TReadingRun run = NewReadingRun("run " + std::to_string(j + 1), 20);
        // Readings grow with the square of the zone index, plus a small offset per run: z = 19, j
        // = 19 gives 3.61 + 0.019 = 3.629.
        for (int z = 0; z < 20; ++z)
            run.Values[size_t(z)] = 0.01 * z * z + 0.001 * j;
        run.Axis = j % 2 ? 90 : 0;
        m.Runs.push_back(run);
    }
    for (int i = 0; i < 40; ++i)
    {
        TFoucaultImageItem item;
        item.FileName = folder + "frames/fg_" + std::to_string(i) + ".fits";
        item.KnifeMm = 0.05 * i;
        m.Images.push_back(std::move(item));
    }
    return m;
}

void BM_SaveSet40Images20Runs(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    const TFoucaultMeasurement m = Big(dir.Path());
    // Every pass saves to the same path, so from the second one on the file already exists.
    for (auto _ : state)
        SaveFoucaultSet(m, dir / "big.foucaultset");
}
BENCHMARK(BM_SaveSet40Images20Runs)->Unit(benchmark::kMillisecond);

void BM_LoadSet40Images20Runs(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    SaveFoucaultSet(Big(dir.Path()), dir / "big.foucaultset");
    for (auto _ : state)
    {
        TFoucaultMeasurement m;
        std::string error;
        benchmark::DoNotOptimize(LoadFoucaultSet(dir / "big.foucaultset", m, error));
    }
}
BENCHMARK(BM_LoadSet40Images20Runs)->Unit(benchmark::kMillisecond);

} // namespace
