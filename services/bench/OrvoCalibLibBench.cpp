// The calibration-master library with 50 darks of 4656 x 3520 (float32 FITS, about 3.3 GB on
// disk): building the master against StackImages alone on the same frames, and the reuse path
// of an unchanged set (no frame opened; aim 50 ms or less).

#include "framework/image/FitsSimple.h"
#include "services/OrvoCalibLib.h"
#include "services/OrvoStack.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <filesystem>

namespace
{

using namespace suite;

constexpr int32_t kWidth = 4656;
constexpr int32_t kHeight = 3520;
constexpr int32_t kDarks = 50;

// The frames share their size and header cards and differ in their seed, so they form one set of
// distinct, reproducible darks.
struct TDarks
{
    orvo::testing::TTempDir Dir;
    std::vector<std::string> Files;

    TDarks()
    {
        std::filesystem::create_directories(Dir / "Darks");
        // The height comes first here; the one buffer is refilled for each frame.
        framework::TDoubleImage dark(kHeight, kWidth, 0.0);
        for (int32_t i = 0; i < kDarks; ++i)
        {
            framework::TOrvoRandom rnd;
            framework::RandomSeed(rnd, uint64_t(i + 1));
            for (double& v : dark.Values())
                v = 100 + 3 * framework::RandomNext(rnd);
            Files.push_back(Dir / ("Darks/dark" + std::to_string(i) + ".fits"));
            SaveFloatFits(Files.back(), dark,
                          {"INSTRUME= 'CamX'", "EXPTIME =                 60.0", "CCD-TEMP=                -10.0"});
        }
    }
};

TDarks& Darks()
{
    // Built on first use and shared; the benchmarks call this before their timing loops, so
    // writing the files isn't measured.
    static TDarks darks;
    return darks;
}

void BM_BuildMaster50Darks(benchmark::State& state)
{
    auto& d = Darks();
    for (auto _ : state)
    {
        // Removes the previous master so that each pass builds it anew; the deletion itself is
        // inside the timed loop.
        std::filesystem::remove_all(d.Dir / "masters");
        std::string path, info, error;
        if (!BuildMaster(TOrvoCalibKind::ockDark, d.Files, "", d.Dir / "masters", path, info, error))
            state.SkipWithError(error.c_str());
    }
}
// Wall-clock time, because the main thread's CPU time would miss waits for the disk.
BENCHMARK(BM_BuildMaster50Darks)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StackImagesAloneOn50Darks(benchmark::State& state)
{
    auto& d = Darks();
    // Reading before the loop keeps file access out of the figure. As doubles the frames take 50 x
    // 4656 x 3520 x 8 bytes, about 6.6 GB of memory.
    std::vector<framework::TDoubleImage> frames;
    for (const auto& f : d.Files)
    {
        framework::TDoubleImage plane;
        framework::TFitsHeader h;
        framework::LoadFitsPlane(f, plane, h);
        frames.push_back(std::move(plane));
    }
    TOrvoStackOptions o = DefaultStackOptions();
    o.Norm = TOrvoStackNorm::osnNone;
    for (auto _ : state)
    {
        TOrvoStackResult r;
        std::string error;
        StackImages(frames, o, r, error);
        benchmark::DoNotOptimize(r.Image.Data());
    }
}
BENCHMARK(BM_StackImagesAloneOn50Darks)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReuseOf50Darks(benchmark::State& state)
{
    auto& d = Darks();
    // The light is one of the darks' siblings: same size, camera, exposure and temperature.
    const std::string light = d.Dir / "light.fits";
    // The library can run this function several times to settle the iteration count, and the
    // folder is shared, so the copy may already exist.
    std::filesystem::copy_file(d.Files[0], light, std::filesystem::copy_options::overwrite_existing);
    TOrvoCalibMasterFiles masters;
    std::string log;
    PrepareCalibration(d.Dir.Path(), light, d.Dir / "job", d.Dir / "library", masters, log); // builds once
    for (auto _ : state)
    {
        PrepareCalibration(d.Dir.Path(), light, d.Dir / "job", d.Dir / "library", masters, log);
        benchmark::DoNotOptimize(masters[0].data());
    }
    // The figure describes reuse only if the log says so; otherwise the benchmark reports an error
    // with the log as its text.
    if (log.find("reused") == std::string::npos)
        state.SkipWithError(log.c_str());
}
BENCHMARK(BM_ReuseOf50Darks)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
