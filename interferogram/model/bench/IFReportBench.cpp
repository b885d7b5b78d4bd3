// The `.wft` export of a 1024 x 1024 result (with the flood fill of its central obstruction)
// against the bare writer on the same map, and the protocol of a 50-item set.

#include "framework/image/OrvoWft.h"
#include "interferogram/model/IFReport.h"
#include "interferogram/model/IFSet.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

using namespace interferogram;

namespace
{

// A 1024 x 1024 pupil with a 30 % central obstruction and a smooth map.
const TIFResult& BigResult()
{
    // Built on the first call and then shared. The benchmarks fetch it before their timed loop, so
    // filling the map does not count in their figures.
    static const TIFResult result = []
    {
        const int32_t n = 1024;
        TIFResult r;
        r.Ok = true;
        r.Wavefront.Ok = true;
        r.Wavefront.GridSize = n;
        r.Wavefront.Mask = framework::TByteMask(n, n, 0);
        r.EvalMap = framework::TDoubleImage(n, n, 0.0);
        for (int32_t row = 0; row < n; ++row)
            for (int32_t c = 0; c < n; ++c)
            {
                // Coordinates are taken at pixel centres with y pointing up: column 0 gives x =
                // 1/1024 - 1 = -0.999, column 1023 gives +0.999, and row 0 gives y = +0.999.
                const double x = 2.0 * (c + 0.5) / n - 1, y = 1 - 2.0 * (row + 0.5) / n, rho = std::hypot(x, y);
                if (rho <= 1 && rho >= 0.3)
                {
                    r.Wavefront.Mask[row][c] = 1;
                    // The first term runs from -32.8 at the inner edge (rho 0.3) to 40 at the rim,
                    // and the second adds at most 5 either way.
                    r.EvalMap[row][c] = 40 * (2 * rho * rho - 1) + 10 * x * y;
                }
            }
        return r;
    }();
    return result;
}

// A random number ends the name, so parallel runs do not normally share a file. Callers append the
// extension themselves. An unset or empty XDG_RUNTIME_DIR leads to the system's temporary folder.
std::string ScratchFile(const std::string& name)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path dir =
        runtime && *runtime ? std::filesystem::path(runtime) : std::filesystem::temp_directory_path();
    return (dir / (name + std::to_string(std::random_device{}()))).string();
}

void BM_SaveWftAlone(benchmark::State& state)
{
    const TIFResult& r = BigResult();
    const std::string file = ScratchFile("orvo-bench-save-") + ".wft";
    // The obstruction is handed over as the constant 0.3, so no mask search is timed here. Later
    // passes overwrite the same file.
    for (auto _ : state)
        framework::SaveWft(file, r.EvalMap, r.Wavefront.Mask, true, 632.8, 200, 2000, 0.3, 0, 0);
    std::filesystem::remove(file);
}
BENCHMARK(BM_SaveWftAlone)->Unit(benchmark::kMillisecond);

void BM_ExportResultWft(benchmark::State& state)
{
    const TIFResult& r = BigResult();
    TIFMeasurement m;
    InitIFMeasurement(m);
    const std::string file = ScratchFile("orvo-bench-export-") + ".wft";
    // Same map and mask as the bare writer above, so the difference between the two timings is the
    // extra work of the export around the writer.
    for (auto _ : state)
        ExportResultWft(file, r, m);
    std::filesystem::remove(file);
}
BENCHMARK(BM_ExportResultWft)->Unit(benchmark::kMillisecond);

void BM_FindMaskObstruction(benchmark::State& state)
{
    const TIFResult& r = BigResult();
    double g = 0, cx = 0, cy = 0;
    for (auto _ : state)
    {
        FindMaskObstruction(r.Wavefront.Mask, g, cx, cy);
        // Makes the result count as used, so that the compiler cannot drop the search.
        benchmark::DoNotOptimize(g);
    }
}
BENCHMARK(BM_FindMaskObstruction)->Unit(benchmark::kMillisecond);

void BM_BuildProtocolLines50(benchmark::State& state)
{
    TIFMeasurement m;
    InitIFMeasurement(m);
    m.Optics.Title = "Bench mirror";
    std::vector<TIFPhaseResult> phases(50);
    std::vector<TIFWavefront> waves(50);
    TIFResult r;
    r.Ok = true;
    // 45 is the number of Zernike terms up to radial order 8: 9 * 10 / 2. The coefficient lists
    // below have the same length.
    r.Wavefront.TermCount = 45;
    r.ReportCoefs.assign(45, 1.5);
    r.ReportCoefErr.assign(45, 0.1);
    r.UsedCount = 50;
    for (int32_t i = 0; i < 50; ++i)
    {
        // The paths are just text for the protocol; no picture is loaded for them.
        m.Items.push_back(InitIFImageItem("/data/ifg" + std::to_string(i) + ".fits"));
        m.Items.back().Pupil = {true, 500.5, 499.5, 400.25, 0.2, 0.01, 0.02, true};
        phases[size_t(i)].Ok = true;
        phases[size_t(i)].CarrierFringes = 40 + i;
        phases[size_t(i)].PhaseNoise = 0.03;
        waves[size_t(i)].Ok = true;
        waves[size_t(i)].Coefs.assign(45, 2.0);
        r.ItemIndex.push_back(i);
        // Items 0, 7, 14 and so on up to 49 are marked as not used, so both states occur in the
        // item rows.
        r.Used.push_back(i % 7 != 0);
        r.ItemRotationDeg.push_back(7.5 * i);
        r.ItemRmsNm.push_back(20 + 0.1 * i);
        r.ItemAstig0.push_back(1);
        r.ItemAstig45.push_back(-1);
    }
    // The time is a constant, so repeated passes build the same text.
    const TIFProtocolContext context{"1.0", 46000.5, "own radix-2 FFT"};
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildProtocolLines(m, phases, waves, r, {true, 4.88}, context));
}
BENCHMARK(BM_BuildProtocolLines50)->Unit(benchmark::kMicrosecond);

} // namespace
