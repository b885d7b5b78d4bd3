// The INDI mount's ReadStatus against the real telescope simulator: store reads only.

#include "capture/devices/tests/IndiTestSupport.h"
#include "capture/devices/uIndiDevices.h"

#include <benchmark/benchmark.h>

namespace
{

using namespace capture;

void BM_MountReadStatus(benchmark::State& state)
{
    capture::testing::TIndiServerProcess server({"indi_simulator_telescope"});
    TIndiMount mount("127.0.0.1", server.Port(), "Telescope Simulator");
    mount.Connect();
    for (auto _ : state)
        benchmark::DoNotOptimize(mount.ReadStatus());
    mount.Disconnect();
}
BENCHMARK(BM_MountReadStatus)->Unit(benchmark::kMicrosecond);

} // namespace
