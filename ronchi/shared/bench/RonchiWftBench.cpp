// WriteDftFringeWft of a 241 x 241 map (58 081 sample lines and the header) into a scratch file,
// the durable replace included.

#include "ronchi/shared/RonchiWft.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <filesystem>
#include <unistd.h>

namespace
{

void BM_WriteWft241(benchmark::State& state)
{
    roddier::TWavefrontResult wave;
    wave.FilteredMap = framework::TDoubleImage(241, 241, 0.0);
    wave.Mask = framework::TByteMask(241, 241, 0);
    for (int32_t y = 0; y < 241; ++y)
        for (int32_t x = 0; x < 241; ++x)
        {
            // Squared radius over the disc's: 0 at pixel (120, 120), 1 at (240, 120), which still
            // counts as inside, and 2 in the corners.
            const double r2 = ((x - 120.0) * (x - 120.0) + (y - 120.0) * (y - 120.0)) / (120.0 * 120.0);
            wave.Mask[y][x] = r2 <= 1 ? 1 : 0;
            // Gives 60 at the centre and the rim and -30 where r2 is 0.5; pixels outside the mask
            // get values too, up to 780 in the corners.
            wave.FilteredMap[y][x] = 60 * (6 * r2 * r2 - 6 * r2 + 1);
        }
    ronchi::TDftFringeExportOptions o;
    o.Diameter = 200;
    o.Roc = 2000;
    o.WavelengthNm = 555;
    o.CentreX = o.CentreY = o.OuterRadius = 120;
    o.UseModalMap = o.WriteNullMarker = true;
    // The process id keeps concurrent runs apart. Passes share the one name, so later writes meet
    // the file left by the first.
    const std::string file =
        (std::filesystem::temp_directory_path() / ("ronchi-wft-bench-" + std::to_string(getpid()) + ".wft")).string();
    for (auto _ : state)
        ronchi::WriteDftFringeWft(file, wave, o);
    std::filesystem::remove(file);
}
BENCHMARK(BM_WriteWft241)->Unit(benchmark::kMillisecond);

} // namespace
