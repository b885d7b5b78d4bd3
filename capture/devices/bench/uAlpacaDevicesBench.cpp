// One mount ReadStatus against the tests' fake server on loopback (its requests and its time)
// beside the round trip of a single GET, and how long discovery takes beyond its wait against a
// loopback responder.

#include "capture/devices/tests/AlpacaFakeServer.h"
#include "capture/devices/uAlpacaDevices.h"
#include "capture/devices/uAlpacaDiscovery.h"

#include <benchmark/benchmark.h>
#include <chrono>

namespace
{

using namespace capture;

void BM_SingleGet(benchmark::State& state)
{
    test::TFakeAlpacaServer fake;
    fake.SetValues("telescope", test::FakeTelescopeValues());
    {
        TAlpacaDevice device("127.0.0.1", fake.Port(), "telescope", 0);
        for (auto _ : state)
            benchmark::DoNotOptimize(device.GetDouble("rightascension"));
    }
}
BENCHMARK(BM_SingleGet)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MountReadStatus(benchmark::State& state)
{
    test::TFakeAlpacaServer fake;
    fake.SetValues("telescope", test::FakeTelescopeValues());
    {
        TAlpacaMount mount("127.0.0.1", fake.Port(), 0);
        mount.Connect();
        fake.ClearLog();
        for (auto _ : state)
            benchmark::DoNotOptimize(mount.ReadStatus());
        state.counters["requests"] = double(fake.Log().size()) / double(state.iterations());
    }
}
BENCHMARK(BM_MountReadStatus)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The time a discovery with WaitMs 300 takes beyond those 300 ms.
void BM_DiscoveryBeyondWait(benchmark::State& state)
{
    test::TDiscoveryResponder responder({R"({"AlpacaPort":11111})"});
    double worst = 0;
    for (auto _ : state)
    {
        TAlpacaServerArray servers;
        const auto start = std::chrono::steady_clock::now();
        AlpacaDiscover(servers, 300, {responder.Target()});
        const double beyond = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - 0.300;
        worst = std::max(worst, beyond);
        state.SetIterationTime(beyond);
        if (servers.size() != 1)
            state.SkipWithError("the responder was not found");
    }
    state.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(BM_DiscoveryBeyondWait)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

} // namespace

BENCHMARK_MAIN();
