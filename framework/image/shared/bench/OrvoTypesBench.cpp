// ImagePercentile must cost about the same for any frame size (it samples ~200 000 values), and
// a 60-megapixel plane must move for free where a Clone pays for the whole copy.

#include "framework/image/shared/OrvoTypes.h"
#include "platform/classlib/FloatText.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>

namespace framework
{
namespace
{

// A frame of about `megapixels` million samples in a 3:2 format, filled with noise.
TDoubleImage NoiseFrame(int64_t megapixels)
{
    const auto height = static_cast<int32_t>(std::sqrt(megapixels * 1e6 / 1.5));
    const auto width = static_cast<int32_t>(megapixels * 1000000 / height);
    TDoubleImage image;
    NewDoubleMatrix(image, width, height, 0.0);
    TOrvoRandom random;
    RandomSeed(random, 1);
    for (double& v : image.Values())
        v = 1000 + 100 * RandomNext(random);
    return image;
}

void BM_ImagePercentile(benchmark::State& state)
{
    const TDoubleImage image = NoiseFrame(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(ImagePercentile(image, 50));
    // The sampling grid of ImagePercentile, to show the work stays near 200 000 values.
    const auto step = std::max<int64_t>(1, platform::Round(std::sqrt(double(image.Size()) / 200000)));
    state.counters["samples"] = double(((image.Height() + step - 1) / step) * ((image.Width() + step - 1) / step));
}
BENCHMARK(BM_ImagePercentile)->Arg(1)->Arg(4)->Arg(16)->Arg(60)->Unit(benchmark::kMillisecond);

void BM_CloneImage60MP(benchmark::State& state)
{
    const TDoubleImage image = NoiseFrame(60);
    for (auto _ : state)
    {
        TDoubleImage copy = image.Clone();
        benchmark::DoNotOptimize(copy.Data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.Size() * sizeof(double)));
}
BENCHMARK(BM_CloneImage60MP)->Unit(benchmark::kMillisecond);

// Two moves per iteration (there and back).
void BM_MoveImage60MP(benchmark::State& state)
{
    TDoubleImage a = NoiseFrame(60);
    TDoubleImage b;
    for (auto _ : state)
    {
        b = std::move(a);
        a = std::move(b);
        benchmark::DoNotOptimize(a.Data());
    }
}
BENCHMARK(BM_MoveImage60MP)->Unit(benchmark::kNanosecond);

} // namespace
} // namespace framework
