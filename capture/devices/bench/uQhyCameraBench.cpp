// QHY: the cooler poll while the exposure thread holds the SDK lock for a read (it must not
// wait), and the exposure overhead, StartExposure to ImageReady minus the exposure itself.

#include "capture/devices/tests/FakeQhyControl.h"
#include "capture/devices/uQhyCamera.h"
#include "platform/os/System.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{

using namespace capture;

// Both benchmarks start from this reset of the fake SDK, then connect a camera to it. One keeps an
// exposure thread inside a read while it polls the cooler; the other times whole exposures and
// reports only what exceeds the requested time.
void Setup()
{
    setenv("QV_SDK_DIR", ORVO_FAKE_QHY_DIR, 1);
    FakeQhyReset();
    FakeQhyAddCamera("QHY268M-1", "QHY268M");
    FakeQhySetControl(14, 0, -50, 50, -5);
    FakeQhySetControl(15, 0, 0, 255, 51);
    FakeQhySetControl(18, 0, -50, 50, 0);
}

void BM_QhyCoolerStatusDuringRead(benchmark::State& state)
{
    Setup();
    TQhyCamera cam("QHY268M-1");
    cam.Connect();
    // The hold has to be set before the exposure starts, or the read could finish before the first
    // poll.
    FakeQhyHoldRead(true);
    cam.StartExposure(0, true);
    FakeQhyWaitReading();
    for (auto _ : state)
        benchmark::DoNotOptimize(cam.GetCoolerStatus());
    // Release comes before the abort, because the exposure thread stays in its read while the hold
    // is on.
    FakeQhyHoldRead(false);
    cam.AbortExposure();
    cam.Disconnect();
}
BENCHMARK(BM_QhyCoolerStatusDuringRead)->Unit(benchmark::kMicrosecond);

void BM_QhyExposureOverhead(benchmark::State& state)
{
    Setup();
    TQhyCamera cam("QHY268M-1");
    cam.Connect();
    const double seconds = 0.05;
    TQVFrame frame;
    for (auto _ : state)
    {
        const int64_t t0 = platform::MonotonicCounter();
        cam.StartExposure(seconds, true);
        while (!cam.ImageReady())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        const double elapsed = double(platform::MonotonicCounter() - t0) / platform::kMonotonicFrequency;
        // With 0.05 s requested, 0.053 s elapsed is reported as 3 ms. The figure includes the
        // polling sleep of at least 100 microseconds, and ReadImage falls outside it.
        state.SetIterationTime(std::max(elapsed - seconds, 0.0));
        cam.ReadImage(frame);
    }
    cam.Disconnect();
}
// The fixed count bounds the real run time: 20 exposures take at least 1 s, though the manual time
// counts only the overhead.
BENCHMARK(BM_QhyExposureOverhead)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

} // namespace
