// ConvertForRoddier of a 24-megapixel XISF mosaic (6000 x 4000, 16-bit): the first call (load,
// float FITS written) against a call that finds its cached copy.

#include "framework/image/OrvoXisf.h"
#include "suite/controller/OrvoSetAdapterRoddier.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

// The mosaic is written once, at the first call, and both benchmarks share it. mkdtemp replaces
// the X characters in place, so afterwards pattern holds the real folder name.
std::string Folder()
{
    static const std::string dir = []
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvo-roddierconvert-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        const std::string d = pattern + "/";
        framework::TDoubleImage plane;
        plane.Assign(6000, 4000, 0.0);
        // A repeatable pattern that stays within 0 to 4095: x = 600, y = 0 gives 4200 % 4096 =
        // 104.
        for (int32_t y = 0; y < 4000; ++y)
            for (int32_t x = 0; x < 6000; ++x)
                plane[y][x] = double((x * 7 + y * 13) % 4096);
        framework::TXisfWriteOptions options = framework::DefaultXisfWriteOptions();
        options.Sample = framework::TXisfSample::xsUInt16;
        std::vector<framework::TDoubleImage> planes;
        planes.push_back(std::move(plane));
        framework::WriteXisfFile(d + "mosaic.xisf", planes, options, {"EXPTIME=30", "BAYERPAT=RGGB"});
        return d;
    }();
    return dir;
}

void BM_ConvertFirstCall(benchmark::State& state)
{
    const std::string dir = Folder();
    for (auto _ : state)
    {
        // Removing the sets folder takes away the cached copy, so each pass is a first call again.
        // The removal is inside the timed loop and counts towards the result.
        std::filesystem::remove_all(dir + "sets");
        std::string error;
        const std::string file = suite::ConvertForRoddier(dir + "mosaic.xisf", dir + "sets/", error);
        if (file.empty())
            state.SkipWithError(error.c_str());
    }
}
BENCHMARK(BM_ConvertFirstCall)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ConvertCacheHit(benchmark::State& state)
{
    const std::string dir = Folder();
    std::string error;
    // Fills the cache before the timing, so the loop measures hits whether or not the other
    // benchmark ran before.
    suite::ConvertForRoddier(dir + "mosaic.xisf", dir + "sets/", error);
    for (auto _ : state)
        benchmark::DoNotOptimize(suite::ConvertForRoddier(dir + "mosaic.xisf", dir + "sets/", error));
}
BENCHMARK(BM_ConvertCacheHit)->Unit(benchmark::kMicrosecond);

} // namespace
