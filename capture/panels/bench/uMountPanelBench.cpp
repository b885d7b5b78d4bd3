// The mount panel on the timer's path and on the emergency stop's path, over the built-in
// simulated mount: ShowStatus with both section copies (the timer ticks every 25 ms), and from a
// STOP click to the driver's abort call through the worker, beside a bare queued call.
#include "capture/devices/uSimDevices.h"
#include "capture/panels/uMountPanel.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{

using TClock = std::chrono::steady_clock;

QApplication& App()
{
    return orvo::testing::BenchApp();
}

std::atomic<int64_t> gAbortAt{0};

class TTimedMount : public capture::TSimMount
{
public:
    void AbortSlew() override
    {
        gAbortAt = TClock::now().time_since_epoch().count();
        capture::TSimMount::AbortSlew();
    }
};

struct TAppFirst
{
    TAppFirst() { App(); }
};

struct TRig
{
    TAppFirst app; // before the first widget
    QWidget host, mirror;
    std::unique_ptr<capture::TMountPanel> panel;
    TRig()
    {
        host.resize(280, 900);
        mirror.resize(280, 600);
        capture::RegisterSectionHost(&host, "Mount");
        capture::RegisterSectionHost(&mirror, "Capture");
        capture::MountMirrorHost = &mirror;
        panel = std::make_unique<capture::TMountPanel>(nullptr, &host);
        panel->Connect(std::make_unique<TTimedMount>());
        for (int i = 0; i < 400 && !panel->IsConnected(); ++i)
        {
            panel->PollWorker();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~TRig()
    {
        panel.reset();
        capture::MountMirrorHost = nullptr;
        capture::FinalizeSections();
    }
};

void BM_PollWithBothCopies(benchmark::State& state)
{
    TRig rig;
    if (!rig.panel->IsConnected())
        state.SkipWithError("the simulated mount did not connect");
    for (auto _ : state)
        rig.panel->PollWorker();
    state.counters["copies"] = double(rig.panel->SectionCopies);
}
BENCHMARK(BM_PollWithBothCopies)->Unit(benchmark::kMicrosecond);

// Click to driver call, in microseconds, p50 and p99 over the iterations.
void StopPath(benchmark::State& state, bool throughPanel)
{
    TRig rig;
    std::vector<double> us;
    for (auto _ : state)
    {
        gAbortAt = 0;
        const auto start = TClock::now();
        if (throughPanel)
            rig.panel->Copies[0].Stop->Click();
        else
            rig.panel->Worker()->Command(capture::TDevCmdKind::dcAbort);
        while (gAbortAt.load() == 0)
            std::this_thread::yield();
        us.push_back(double(gAbortAt.load() - start.time_since_epoch().count()) / 1000.0);
    }
    std::sort(us.begin(), us.end());
    if (!us.empty())
    {
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
}
void BM_StopClickToAbort(benchmark::State& state)
{
    StopPath(state, true);
}
void BM_BareQueuedAbort(benchmark::State& state)
{
    StopPath(state, false);
}
BENCHMARK(BM_StopClickToAbort)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareQueuedAbort)->Iterations(300)->Unit(benchmark::kMicrosecond);

} // namespace
