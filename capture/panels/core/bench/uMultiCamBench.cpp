// The start spread of a synchronized sequence on loopback against the stand-in Alpaca server,
// for 2 and 4 cameras: maximum and mean over the cycles (counters, ms), against starting the same
// exposures one after another from one thread; one startexposure round trip as the floor.

#include "capture/devices/tests/AlpacaFakeServer.h"
#include "capture/devices/uAlpacaCamera.h"
#include "capture/panels/core/uMultiCam.h"
#include "framework/runtime/OrvoPlatform.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <filesystem>
#include <memory>
#include <vector>

using namespace capture;

namespace
{

void Cameras(test::TFakeAlpacaServer& fake)
{
    nlohmann::json values = test::FakeCameraValues();
    values["cameraxsize"] = 8;
    values["cameraysize"] = 6;
    fake.SetValues("camera", values);
    fake.Set("camera", "imagearray",
             test::TFakeAnswer::Raw(test::MakeJsonImage(std::vector<uint16_t>(48, 500), 8, 6, 1)));
}

TMultiCamSpecs Specs(int32_t port, int64_t n)
{
    TMultiCamSpecs specs;
    for (int64_t i = 0; i < n; ++i)
        specs.push_back({"C" + std::to_string(i), "127.0.0.1", port, int32_t(i)});
    return specs;
}

double Ms(int64_t ticks)
{
    return double(ticks) * 1000.0 / double(framework::PerfFrequency());
}

// Synchronized: 20 cycles of a zero-length exposure per iteration.
void BM_SynchronizedStart(benchmark::State& state)
{
    test::TFakeAlpacaServer fake;
    Cameras(fake);
    orvo::testing::TTempDir dir;
    double maxSpread = 0, meanSpread = 0;
    for (auto _ : state)
    {
        TMultiCamOptions o;
        o.Exposure = 0;
        o.Count = 20;
        o.Folder = dir.File("run");
        o.Prefix = "b";
        TMultiCamRun run(Specs(fake.Port(), state.range(0)), o);
        const TMultiCamResult r = run.Execute();
        if (!r.Ok)
            state.SkipWithError(r.Error.c_str());
        maxSpread = std::max(maxSpread, r.MaxStartSpread);
        meanSpread = r.MeanStartSpread;
        std::filesystem::remove_all(o.Folder);
    }
    state.counters["spread_max_ms"] = maxSpread;
    state.counters["spread_mean_ms"] = meanSpread;
}
BENCHMARK(BM_SynchronizedStart)->Arg(2)->Arg(4)->Iterations(5)->Unit(benchmark::kMillisecond);

// One after another from one thread: from the first request to the start of the last.
void BM_SequentialStart(benchmark::State& state)
{
    test::TFakeAlpacaServer fake;
    Cameras(fake);
    std::vector<std::unique_ptr<TAlpacaCamera>> cams;
    for (int64_t i = 0; i < state.range(0); ++i)
    {
        cams.push_back(std::make_unique<TAlpacaCamera>("127.0.0.1", fake.Port(), int32_t(i)));
        cams.back()->Connect();
    }
    double sum = 0, worst = 0;
    int64_t n = 0;
    for (auto _ : state)
    {
        const int64_t first = framework::PerfCounter();
        int64_t last = first;
        for (auto& c : cams)
        {
            last = framework::PerfCounter();
            c->StartExposure(0, true);
        }
        const double spread = Ms(last - first);
        sum += spread;
        worst = std::max(worst, spread);
        ++n;
    }
    state.counters["spread_max_ms"] = worst;
    state.counters["spread_mean_ms"] = n ? sum / double(n) : 0;
    for (auto& c : cams)
        c->Disconnect();
}
BENCHMARK(BM_SequentialStart)->Arg(2)->Arg(4)->Iterations(20)->Unit(benchmark::kMillisecond);

// The floor: one startexposure round trip.
void BM_StartExposureRoundTrip(benchmark::State& state)
{
    test::TFakeAlpacaServer fake;
    Cameras(fake);
    TAlpacaCamera cam("127.0.0.1", fake.Port(), 0);
    cam.Connect();
    for (auto _ : state)
        cam.StartExposure(0, true);
    cam.Disconnect();
}
BENCHMARK(BM_StartExposureRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
