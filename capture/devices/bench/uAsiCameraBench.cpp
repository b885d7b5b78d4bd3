// ZWO video frames at 1920 x 1080 RAW16 from the fake library, in-process (the fake writes every
// sample, so its fill is part of the figure).

#include "capture/devices/tests/FakeAsiControl.h"
#include "capture/devices/uAsiCamera.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

using namespace capture;

void Put(std::vector<uint8_t>& raw, size_t offset, int32_t v)
{
    std::memcpy(raw.data() + offset, &v, 4);
}

void BM_AsiGetVideoFrame1080p16(benchmark::State& state)
{
    setenv("QV_SDK_DIR", ORVO_FAKE_ASI_DIR, 1);
    FakeAsiReset();
    std::vector<uint8_t> info(240, 0);
    std::memcpy(info.data(), "ASI462MC", 8);
    Put(info, 64, 1);
    Put(info, 68, 1080);
    Put(info, 72, 1920);
    Put(info, 84, 1);
    Put(info, 148, 2);
    Put(info, 152, -1);
    FakeAsiAddCamera(info.data());
    TAsiCamera cam("ASI462MC");
    cam.Connect();
    cam.StartVideo(0.001);
    TQVFrame frame;
    for (auto _ : state)
        benchmark::DoNotOptimize(cam.GetVideoFrame(frame, 100));
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    cam.Disconnect();
}
BENCHMARK(BM_AsiGetVideoFrame1080p16)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
