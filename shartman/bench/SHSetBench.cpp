// Speed of the evaluation of a measurement from files (20 images of 2448 x 2048 written by the
// seeded generator), the first time (every image loaded) and after an option change (nothing
// reloaded), and of reading a set file with 200 images.

#include "shartman/engine/SHSet.h"
#include "shartman/tests/SHTestData.h"

#include <benchmark/benchmark.h>

namespace
{

using namespace shartman;

TSHMeasurement BenchMeasurement()
{
    const std::string dir = orvo::testing::GeneratedDir("shartman/tests/spotgen.py", {"bench2448"}) + "/";
    TSHMeasurement m;
    InitMeasurement(m);
    m.Sensor.PitchUm = 250; // 50 px of 5 um
    m.RefImageFile = dir + "bench2448.fits";
    for (int32_t i = 0; i < 20; ++i)
    {
        TSHImageItem item;
        item.FileName = dir + "bench2448.fits";
        m.Images.push_back(std::move(item));
    }
    return m;
}

void BM_EvaluateMeasurementFirstTime(benchmark::State& state)
{
    TSHMeasurement m = BenchMeasurement();
    TSHReference ref;
    TSHResult r;
    for (auto _ : state)
    {
        InvalidateDarkFrame(m); // drops every loaded image
        benchmark::DoNotOptimize(EvaluateMeasurement(m, ref, r));
    }
    state.counters["valid"] = r.Valid ? 1 : 0;
}
BENCHMARK(BM_EvaluateMeasurementFirstTime)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_EvaluateMeasurementAfterOptionChange(benchmark::State& state)
{
    TSHMeasurement m = BenchMeasurement();
    TSHReference ref;
    TSHResult r;
    EvaluateMeasurement(m, ref, r);
    int32_t k = 0;
    for (auto _ : state)
    {
        m.Options.ThresholdPct = (k++ % 2) ? 15 : 16;
        benchmark::DoNotOptimize(EvaluateMeasurement(m, ref, r));
    }
    state.counters["valid"] = r.Valid ? 1 : 0;
}
BENCHMARK(BM_EvaluateMeasurementAfterOptionChange)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_LoadSHSetFile(benchmark::State& state)
{
    static orvo::testing::TTempDir dir;
    TSHMeasurement m;
    InitMeasurement(m);
    for (int32_t i = 0; i < 200; ++i)
    {
        TSHImageItem item;
        item.FileName = dir.Path() + "images/frame_" + std::to_string(i) + ".fits";
        m.Images.push_back(std::move(item));
    }
    SaveSHSetFile(m, dir / "big.shset");
    for (auto _ : state)
    {
        TSHMeasurement back;
        std::string error;
        benchmark::DoNotOptimize(LoadSHSetFile(dir / "big.shset", back, error));
    }
}
BENCHMARK(BM_LoadSHSetFile)->Unit(benchmark::kMillisecond);

} // namespace
