// One full 1936 x 1096 frame of the camera simulator at binning 1 on one core: without a mask
// and with the tri-Bahtinov mask, at a defocus of 0, 10 and 80 pixels, against the noise-and-
// rounding pass alone (the floor of every frame).

#include "capture/devices/uSimCamera.h"

#include <benchmark/benchmark.h>

namespace
{

using namespace capture;

void BM_SimFrame(benchmark::State& state)
{
    ResetSimCameraVariables();
    SimMask = int32_t(state.range(0));
    SimDefocus = double(state.range(1));
    TManualSimClock clock;
    TSimCamera cam(false, clock);
    cam.Connect();
    TQVFrame frame;
    for (auto _ : state)
    {
        cam.StartExposure(1, true);
        clock.Advance(1000);
        cam.ImageReady();
        cam.ReadImage(frame);
        benchmark::DoNotOptimize(frame.Pixels.data());
    }
    state.counters["Mpix/s"] =
        benchmark::Counter(double(state.iterations()) * frame.SampleCount() / 1e6, benchmark::Counter::kIsRate);
    ResetSimCameraVariables();
}
BENCHMARK(BM_SimFrame)
    ->ArgNames({"mask", "defocus"})
    ->Args({0, 0})
    ->Args({0, 10})
    ->Args({0, 80})
    ->Args({2, 0})
    ->Args({2, 10})
    ->Args({2, 80})
    ->Unit(benchmark::kMillisecond);

void BM_SimNoiseAndRounding(benchmark::State& state)
{
    const size_t count = size_t(TSimCamera::kSensorWidth) * TSimCamera::kSensorHeight;
    std::vector<float> signal(count, 120.0f), noise(TSimCamera::kNoiseCount);
    for (size_t k = 0; k < noise.size(); ++k)
        noise[k] = float(int32_t(k % 7) - 3) * 0.5f;
    std::vector<uint16_t> out(count);
    int32_t pos = 0;
    for (auto _ : state)
    {
        ConvertSimSignal(signal.data(), count, noise, pos, 3.16, 200, 1.5, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SimNoiseAndRounding)->Unit(benchmark::kMillisecond);

} // namespace
