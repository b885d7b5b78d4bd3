// The synthetic interferogram of a 1024 x 1024 defocus map on a disc (numpy of the same formula:
// interferogram_numpy.py beside this file), and the luminance of a 24-megapixel 16-bit grey TIFF
// against the image input alone (the picture is written once by tifffile into the build tree).

#include "framework/image/OrvoImageLoad.h"
#include "roddier/shared/InterferogramRender.h"
#include "roddier/shared/RasterLuminanceLoad.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

using namespace roddier;

void BM_RenderInterferogram1024(benchmark::State& state)
{
    const int32_t n = 1024;
    TByteMask mask;
    MakeDiscMask(mask, n, n, 511.5, 511.5, 511.5);
    TDoubleImage map(n, n, 0.0), out;
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            map[y][x] = 300.0 * ((x - 511.5) * (x - 511.5) + (y - 511.5) * (y - 511.5)) / (511.5 * 511.5);
    TInterferogramOptions o;
    for (auto _ : state)
    {
        RenderInterferogram(map, mask, o, out);
        benchmark::DoNotOptimize(out.Data());
    }
}
BENCHMARK(BM_RenderInterferogram1024)->Unit(benchmark::kMillisecond);

const std::string& BigTiff()
{
    static const std::string file = []
    {
        const std::string f = std::string(ORVO_BENCH_DIR) + "/roddier_luminance_24mp.tif";
        if (!std::filesystem::exists(f))
        {
            const std::string cmd = "/usr/bin/python3 -c \"import numpy as np, tifffile; "
                                    "tifffile.imwrite('" +
                                    f +
                                    "', np.random.default_rng(1).integers(0, 65536, (4000, 6000), dtype=np.uint16))\"";
            if (std::system(cmd.c_str()) != 0)
                std::abort();
        }
        return f;
    }();
    return file;
}

void BM_Luminance24MpTiff(benchmark::State& state)
{
    TDoubleImage img;
    std::string info;
    for (auto _ : state)
    {
        LoadRasterLuminance(BigTiff(), img, info);
        benchmark::DoNotOptimize(img.Data());
    }
}
BENCHMARK(BM_Luminance24MpTiff)->Unit(benchmark::kMillisecond);

void BM_LoadRasterImage24MpTiff(benchmark::State& state)
{
    framework::TOrvoRawImage img;
    std::string msg;
    for (auto _ : state)
    {
        framework::LoadRasterImage(BigTiff(), ".tif", img, msg);
        benchmark::DoNotOptimize(img.Red.Data());
    }
}
BENCHMARK(BM_LoadRasterImage24MpTiff)->Unit(benchmark::kMillisecond);

} // namespace
