// The connection dialog's Alpaca discovery against the loopback responder and one stand-in
// server: the time beyond the discovery's own 1500 ms wait.

#include "capture/devices/tests/AlpacaFakeServer.h"
#include "capture/panels/fConnect.h"

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <QListWidget>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>

using namespace capture;

namespace
{

QApplication& App()
{
    return orvo::testing::BenchApp();
}

void BM_DiscoveryBeyondItsWait(benchmark::State& state)
{
    // Qt needs the application object before the first widget, so this comes before the dialog.
    App();
    test::TFakeAlpacaServer server;
    server.Set("management", "description", test::TFakeAnswer::Val({{"ServerName", "Bench"}}));
    server.Set("management", "configureddevices",
               test::TFakeAnswer::Val(nlohmann::json::array(
                   {{{"DeviceName", "Mount"}, {"DeviceType", "Telescope"}, {"DeviceNumber", 0}}})));
    // The answer carries the port the server really got, so the server has to exist first.
    test::TDiscoveryResponder responder({"{\"AlpacaPort\":" + std::to_string(server.Port()) + "}"});
    platform::TMemIniFile ini;
    TConnectDialog dialog(nullptr, TDeviceKind::dkMount, ini);
    dialog.DiscoveryTargets = {responder.Target()};
    double beyond = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        dialog.DiscoverClick();
        // A click that takes 1530 ms gives 30 here. Each round overwrites the value, so the
        // counter shows the last of the three.
        beyond = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() -
                 TConnectDialog::kDiscoveryMs;
    }
    // Checked after three discoveries into the same dialog: a device found again must not add a
    // second row.
    if (dialog.DeviceList->count() != 1)
        state.SkipWithError("the server's device was not listed");
    state.counters["beyond_1500ms_ms"] = beyond;
}
BENCHMARK(BM_DiscoveryBeyondItsWait)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
