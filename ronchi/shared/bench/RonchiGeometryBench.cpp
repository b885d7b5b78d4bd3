// The geometry of a 6000 x 4000 16-bit frame (the generator's big.tif): DetectRonchiPupil and
// AnalyzeRonchiFrame; and DiscClosing of a 300 x 300 image over disc radii 5 to 80 (its cost
// per pixel grows with the disc rows only; `ronchigen.py --time-closing` times scipy's grey
// closing with the same footprints).

#include "ronchi/shared/RonchiGeometry.h"
#include "ronchi/shared/RonchiPreprocess.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>

namespace
{

const ronchi::TRonchiRawImage& Frame()
{
    static const ronchi::TRonchiRawImage image = []
    {
        ronchi::TRonchiRawImage img;
        std::string error;
        ronchi::LoadRonchigram(orvo::testing::GeneratedDir("ronchi/tests/ronchigen.py", {"bigfiles"}) + "/big.tif", img,
                               error);
        return img;
    }();
    return image;
}

void BM_DetectRonchiPupil(benchmark::State& state)
{
    ronchi::TRonchiFrame frame;
    std::string error;
    for (auto _ : state)
        ronchi::DetectRonchiPupil(Frame().Red, ronchi::DefaultFrameOptions(), frame, error);
    state.counters["radius"] = frame.Radius;
}
BENCHMARK(BM_DetectRonchiPupil)->Unit(benchmark::kMillisecond);

void BM_AnalyzeRonchiFrame(benchmark::State& state)
{
    ronchi::TRonchiFrame frame;
    std::string error;
    for (auto _ : state)
        ronchi::AnalyzeRonchiFrame(Frame().Red, ronchi::DefaultFrameOptions(), Frame().FullScale, frame, error);
    state.counters["radius"] = frame.Radius;
}
BENCHMARK(BM_AnalyzeRonchiFrame)->Unit(benchmark::kMillisecond);

void BM_DiscClosing(benchmark::State& state)
{
    framework::TDoubleImage image(300, 300, 0.0);
    for (int32_t y = 0; y < 300; ++y)
        for (int32_t x = 0; x < 300; ++x)
            image[y][x] = ((x * 7919 + y * 104729) % 1000) / 1000.0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ronchi::DiscClosing(image, int32_t(state.range(0))));
}
BENCHMARK(BM_DiscClosing)->Arg(5)->Arg(10)->Arg(20)->Arg(40)->Arg(80)->Unit(benchmark::kMillisecond);

} // namespace
