// The engine's tick against the panel's 25 ms timer: the block choice over 50 targets that all
// rise only hours from now behind a 360-point horizon (every target's visibility tried at up to
// 144 moments), the tick that only polls a running exposure, and the remaining time of a
// 10,000-block plan that the panel asks on every tick. Per-call times give p50 and p99.

#include "capture/sequencer/tests/FakeSeqHost.h"
#include "capture/sequencer/uSeqEngine.h"
#include "capture/sky/core/uAstroCalc.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace capture;
using capture::test::TFakeSeqHost;

namespace
{

struct TBenchRig
{
    std::string dir =
        (std::filesystem::temp_directory_path() / ("seqbench-" + std::to_string(getpid()) + "/")).string();
    TVirtualWaitClock clock;
    std::unique_ptr<TFakeSeqHost> host;
    std::unique_ptr<TSeqEngine> engine;

    TBenchRig()
    {
        std::filesystem::create_directories(dir);
        host = std::make_unique<TFakeSeqHost>(clock, dir);
        engine = std::make_unique<TSeqEngine>(*host);
    }
    ~TBenchRig()
    {
        engine.reset();
        host.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

TSeqStep Lights(double exposure, int32_t count)
{
    TSeqStep s = DefaultSeqStep();
    s.FrameType = TSeqFrameType::sfLight;
    s.Exposure = exposure;
    s.Count = count;
    return s;
}

void Percentiles(benchmark::State& state, std::vector<double>& us)
{
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
}

template <class F> double TimeUs(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

void BM_TickChoosingAmong50LaterTargets(benchmark::State& state)
{
    TBenchRig rig;
    TFakeSeqHost& host = *rig.host;
    host.MountOn = true;
    // Targets at Dec -10 rise about 5.2 h before they cross the meridian: put them to rise some
    // eleven hours from now (above the 5..11° horizon), so each visibility search walks most of its 144 steps.
    const double lst = LocalSiderealTime(host.NowUtc(), host.Longitude);
    TSequence seq;
    seq.Options.ConfirmTypeChange = false;
    seq.Options.HorizonOn = true;
    for (int a = 0; a < 360; ++a)
        seq.Options.Horizon += std::to_string(a) + ":" + std::to_string(5 + a % 7) + ",";
    seq.Steps = {Lights(60, 1)};
    for (int j = 0; j < 50; ++j)
    {
        TSeqTarget t = DefaultSeqTarget();
        t.Name = "T" + std::to_string(j);
        t.MinAlt = 0;
        seq.Targets.push_back(t);
        host.Objects.emplace_back(t.Name, std::fmod(lst + 15.0 + 0.01 * j, 24.0), -10.0);
    }
    std::string message;
    if (!rig.engine->Start(seq, message))
    {
        state.SkipWithError(message.c_str());
        return;
    }
    rig.engine->Tick();
    std::vector<double> us;
    for (auto _ : state)
    {
        rig.engine->Phase = TSeqPhase::spPrepare;
        us.push_back(TimeUs([&] { rig.engine->Tick(); }));
    }
    if (!rig.engine->WaitingVisible)
        state.SkipWithError(("the run did not wait for the targets: " + rig.engine->StatusText).c_str());
    Percentiles(state, us);
}
BENCHMARK(BM_TickChoosingAmong50LaterTargets)->Unit(benchmark::kMicrosecond);

void BM_TickWhileExposing(benchmark::State& state)
{
    TBenchRig rig;
    TSequence seq;
    seq.Options.ConfirmTypeChange = false;
    seq.Steps = {Lights(3600, 1)};
    std::string message;
    if (!rig.engine->Start(seq, message))
    {
        state.SkipWithError(message.c_str());
        return;
    }
    for (int i = 0; i < 2000 && rig.engine->Phase != TSeqPhase::spExposing; ++i)
    {
        rig.engine->Tick();
        rig.host->Advance(25, 25);
    }
    std::vector<double> us;
    for (auto _ : state)
        us.push_back(TimeUs([&] { rig.engine->Tick(); }));
    if (rig.engine->Phase != TSeqPhase::spExposing)
        state.SkipWithError("not exposing");
    Percentiles(state, us);
}
BENCHMARK(BM_TickWhileExposing);

void BM_RemainingSeconds10000Blocks(benchmark::State& state)
{
    TBenchRig rig;
    TSequence seq;
    seq.Options.ConfirmTypeChange = false;
    seq.Options.Order = TSeqOrder::soRotate;
    seq.Options.Repeats = 100;
    for (int i = 0; i < 100; ++i)
        seq.Steps.push_back(Lights(1 + i % 5, 1));
    std::string message;
    if (!rig.engine->Start(seq, message) || rig.engine->Plan().size() != 10000)
    {
        state.SkipWithError(message.empty() ? "the plan is not 10,000 blocks" : message.c_str());
        return;
    }
    std::vector<double> us;
    for (auto _ : state)
        us.push_back(TimeUs([&] { benchmark::DoNotOptimize(rig.engine->RemainingSeconds()); }));
    Percentiles(state, us);
}
BENCHMARK(BM_RemainingSeconds10000Blocks)->Unit(benchmark::kMicrosecond);

} // namespace
