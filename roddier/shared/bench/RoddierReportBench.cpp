// The measurement report of a 512 x 512 map (its pictures, curves, pages and the file), beside
// the framework's protocol export writing the same two pictures and text into its PDF.
#include "framework/runtime/OrvoProtocolExport.h"
#include "roddier/shared/RoddierReport.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace
{

// Times two ways of writing a PDF, each into a temporary folder. The input (a synthetic annular
// wavefront for the report, two random-noise PNGs and 60 text lines for the protocol) is made
// before the timing loop, so only the PDF calls are measured. The two benchmarks share no state
// and can run in either order.
constexpr int kN = 512;

roddier::TWavefrontResult Map()
{
    roddier::TWavefrontResult r;
    r.Wavefront.Assign(kN, kN, 0.0);
    r.Mask.Assign(kN, kN, 0);
    const double c = (kN - 1) / 2.0;
    for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x)
        {
            // With c = 255.5 and a divisor of 256, px and py stay just inside -1..1, so the disc
            // touches no border pixel outside the array. Pixels left out here keep mask 0 and
            // height 0.
            const double px = (x - c) / (kN / 2.0), py = (y - c) / (kN / 2.0), rho = std::hypot(px, py);
            if (rho > 1 || rho < 0.25)
                continue;
            r.Mask[y][x] = 1;
            // Defocus plus astigmatism: near the rim on the x axis about 60 + 25 = 85, and on the
            // y axis about 60 - 25 = 35.
            r.Wavefront[y][x] = 60 * (2 * rho * rho - 1) + 25 * (px * px - py * py);
        }
    // Placeholder modes, not a fit of the map: i = 7 gives the indices 1 and -2, the value 7 and a
    // false flag.
    for (int i = 0; i < 36; ++i)
        r.Coefficients.push_back({i / 6, i % 6 - 3, "Mode", 1.0 * i, i % 2 == 0});
    // Fixed figures, not computed from the map above.
    r.FilteredRms = 20;
    r.FilteredPv = 90;
    return r;
}

void BM_RoddierReport512(benchmark::State& state)
{
    const roddier::TWavefrontResult wf = Map();
    orvo::testing::TTempDir dir;
    roddier::TRoddierInstrument instrument{200, 1000, 3.76, 1, 532, 0};
    roddier::TRoddierCalibration calibration;
    calibration.FRatio = 5;
    for (auto _ : state)
        roddier::BuildReportPdf(dir / "r.pdf", "Bench", "intra.fits", "extra.fits", instrument, calibration, wf, false,
                                "OrvoRoddier\nCPU", "");
}
BENCHMARK(BM_RoddierReport512)->Unit(benchmark::kMillisecond);

void BM_ProtocolExportOfTheSamePictures(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    // Two 512 x 512 RGB pictures written once by numpy and Pillow.
    const std::string script = "import numpy as np; from PIL import Image; import sys; "
                               "rng = np.random.default_rng(1); "
                               "[Image.fromarray(rng.integers(0, 255, (512, 512, 3), dtype=np.uint8)).save(sys.argv[1] + n)"
                               " for n in ('a.png', 'b.png')]";
    const auto made = orvo::testing::RunTool({orvo::testing::Python(), "-c", script, dir.Path()});
    if (made.ExitCode != 0)
    {
        // Returning before the loop reports the tool's output as the error and times nothing.
        state.SkipWithError(made.Output.c_str());
        return;
    }
    const std::vector<std::string> lines(60, "Aperture: 200.000 mm; Strehl ratio (SR): 0.97844");
    std::string error;
    for (auto _ : state)
        if (!framework::WriteProtocolPdf(dir / "p.pdf", "Bench", lines, {dir / "a.png", dir / "b.png"}, error))
            state.SkipWithError(error.c_str());
}
BENCHMARK(BM_ProtocolExportOfTheSamePictures)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
