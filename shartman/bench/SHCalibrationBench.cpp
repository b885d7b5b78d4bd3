// Speed of reading a calibration file of 10 000 reference spots in both forms (the JSON one is
// compared with Python's json.load of the same file in the closing figures).

#include "shartman/engine/SHCalibration.h"
#include "testing/OrvoTesting.h"

#include <array>
#include <benchmark/benchmark.h>
#include <cmath>

namespace
{

using namespace shartman;

// A 100 x 100 lattice written once per form into a scratch folder of the build tree.
const std::string& CalFile(bool json)
{
    static orvo::testing::TTempDir dir;
    static const std::array<std::string, 2> files = []
    {
        TSHReference ref;
        ref.Valid = true;
        for (int32_t c = 0; c < 100; ++c)
            for (int32_t r = 0; r < 100; ++r)
            {
                TSHSpot s;
                s.Col = c;
                s.Row = r;
                s.X = 20 + c * 30.0123 - r * 0.5;
                s.Y = 30 + r * 29.987 + c * 0.5;
                ref.Spots.push_back(s);
            }
        FitGridAffine(ref.Spots, ref.Grid, 0);
        ref.Description = "reference image bench.fits";
        const std::string a = dir / "cal.txt", b = dir / "cal.json";
        WriteCalibrationFile(a, TSHSensor{}, ref);
        WriteCalibrationFile(b, TSHSensor{}, ref);
        return std::array<std::string, 2>{a, b};
    }();
    return files[json ? 1 : 0];
}

void BM_ReadCalibrationFile(benchmark::State& state)
{
    const std::string& file = CalFile(state.range(0) == 1);
    for (auto _ : state)
    {
        TSHSensor s;
        bool found = false;
        TSHReference ref;
        std::string error;
        benchmark::DoNotOptimize(ReadCalibrationFile(file, s, found, ref, error));
    }
    state.SetLabel(file);
}
BENCHMARK(BM_ReadCalibrationFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
