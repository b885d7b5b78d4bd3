// The device worker: from queueing a command to the driver's call (the wake event should make it
// far below the 100 ms wait), p50 and p99; and an idle worker's processor time per minute.

#include "capture/panels/core/uDeviceWorker.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

using namespace capture;

namespace
{

using TClock = std::chrono::steady_clock;

// A mount whose guide pulse notes when the driver was called.
class TTimedMount : public TAstroMount
{
public:
    // Zero means "not called yet". Atomic, because the benchmark thread polls it while the driver
    // call writes it.
    std::atomic<int64_t> CalledNs{0};
    std::string Description() override { return "timed mount"; }
    void Connect() override { connected_ = true; }
    void Disconnect() override { connected_ = false; }
    bool Connected() override { return connected_; }
    TMountStatus ReadStatus() override { return {}; }
    void SlewTo(double, double) override {}
    void SyncTo(double, double) override {}
    void AbortSlew() override {}
    void MoveAxis(TMoveDir, bool, int32_t) override {}
    void PulseGuide(TMoveDir, int32_t) override
    {
        // Taken from the same steady clock as the start time in the benchmark, so the two can be
        // subtracted.
        CalledNs = std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now().time_since_epoch()).count();
    }
    void SetTracking(bool) override {}
    void SetTrackingRate(int32_t) override {}
    void Park() override {}
    void Unpark() override {}
    void FindHome() override {}

private:
    std::atomic<bool> connected_{false};
};

void BM_QueueToDriverCall(benchmark::State& state)
{
    auto m = std::make_unique<TTimedMount>();
    // The worker takes over the mount, so this plain pointer is good only while the worker keeps
    // it.
    TTimedMount* mount = m.get();
    TDeviceWorker worker(std::move(m));
    // Connecting ends before the first sample, so its cost stays out of the latencies.
    while (worker.State() == TDevWorkerState::dsConnecting)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<double> us;
    for (auto _ : state)
    {
        // Cleared before the command is queued. With the last round's time still in it, the loop
        // below would end at once and give a negative latency.
        mount->CalledNs = 0;
        const auto t0 = TClock::now();
        worker.PulseGuide(TMoveDir::mdNorth, 0);
        // The latency uses the time stored by the mount, so a late look from this loop does not
        // lengthen it.
        while (mount->CalledNs == 0)
            std::this_thread::yield();
        us.push_back(double(mount->CalledNs -
                            std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count()) /
                     1000.0);
        // Some idle time, so that the worker is back in its wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    worker.StopAndWait();
    std::sort(us.begin(), us.end());
    // With 300 samples these are the sorted entries 150 and 297.
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
}
// The time per iteration includes the 2 ms pause, so the latency is in the counters.
BENCHMARK(BM_QueueToDriverCall)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_IdleWorkerCpuPerMinute(benchmark::State& state)
{
    for (auto _ : state)
    {
        TDeviceWorker worker(std::make_unique<TTimedMount>());
        while (worker.State() == TDevWorkerState::dsConnecting)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // std::clock counts the process and not one thread, so this thread only sleeps during the
        // measurement.
        const std::clock_t c0 = std::clock();
        const auto t0 = TClock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double cpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
        const double wall = std::chrono::duration<double>(TClock::now() - t0).count();
        // For example, 0.003 s of processor time in 3 s gives 0.001 x 60 x 1000 = 60 ms per
        // minute.
        state.counters["cpu_ms_per_min"] = cpu / wall * 60 * 1000;
        worker.StopAndWait();
    }
}
BENCHMARK(BM_IdleWorkerCpuPerMinute)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
