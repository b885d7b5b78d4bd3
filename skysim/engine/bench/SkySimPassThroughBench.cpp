// A real mount behind the simulator: an Alpaca GET of the telescope's right ascension through the
// simulator to indiserver's telescope simulator and back, against the same value read straight
// from the INDI telescope with the device layer's INDI mount (one status read each).

#include "capture/devices/tests/IndiTestSupport.h"
#include "capture/devices/uIndiDevices.h"
#include "platform/os/Sockets.h"
#include "skysim/engine/SkySimExtDevices.h"
#include "skysim/engine/SkySimServer.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <httplib.h>
#include <thread>

namespace
{

using namespace skysim;

// Builds a chain of INDI server, wrapped external mount and simulator server, then times a GET
// through all of it; the second benchmark starts an INDI server of its own and reads the mount
// directly. The constructor returns at the first step that fails and leaves Ready false, so a
// benchmark must check Ready before it uses Server. The server gets a plain pointer to a mount
// that Wrapper owns, which decides the order of the teardown.
struct TRig
{
    orvo::testing::TTempDir Temp;
    // Members are initialised in declaration order: Temp must exist before its path is used, and
    // the variable is set before the server is created.
    orvo::testing::TScopedEnv Config{"ORVO_CONFIG_DIR", (Temp / "config").c_str()};
    capture::testing::TIndiServerProcess Indi{{"indi_simulator_telescope"}};
    TSimSkyState State;
    std::unique_ptr<TSkySimServer> Server;
    std::unique_ptr<capture::TAstroDevice> Wrapper;
    bool Ready = false;

    TRig()
    {
        if (!Indi.Running())
            return;
        Server = std::make_unique<TSkySimServer>(uint16_t(platform::FreeLoopbackPort()), "127.0.0.1",
                                                 capture::SystemSimClock(), State);
        if (!Server->Start())
            return;
        std::string error;
        auto real = CreateExtDevice(1, 2, "127.0.0.1:" + std::to_string(Indi.Port()), "Telescope Simulator", error);
        if (!real)
            return;
        Wrapper = WrapExtDevice(std::move(real), State, capture::SystemSimClock());
        std::string message;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!PollExtConnect(*Wrapper, message) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!message.empty())
            return;
        Server->SetExtMount(dynamic_cast<capture::TAstroMount*>(Wrapper.get()));
        Ready = true;
    }
    ~TRig()
    {
        // The server lets go of the mount before Wrapper destroys it, otherwise it would keep a
        // dangling pointer. Server is null when the INDI process did not run.
        if (Server)
            Server->SetExtMount(nullptr);
        Wrapper.reset();
        Server.reset();
    }
};

void BM_AlpacaGetThroughToIndi(benchmark::State& state)
{
    TRig rig;
    if (!rig.Ready)
    {
        state.SkipWithError("indiserver with the telescope simulator did not start");
        return;
    }
    httplib::Client client("127.0.0.1", rig.Server->Port());
    client.Put("/api/v1/telescope/0/connected", "Connected=True", "application/x-www-form-urlencoded");
    for (auto _ : state)
    {
        auto r = client.Get("/api/v1/telescope/0/rightascension");
        if (!r || r->status != 200)
        {
            state.SkipWithError("the GET failed");
            break;
        }
        benchmark::DoNotOptimize(r->body);
    }
}
// The work happens in other threads and another process, which this thread's CPU time would leave
// out.
BENCHMARK(BM_AlpacaGetThroughToIndi)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_IndiStatusReadDirect(benchmark::State& state)
{
    capture::testing::TIndiServerProcess indi({"indi_simulator_telescope"});
    if (!indi.Running())
    {
        state.SkipWithError("indiserver with the telescope simulator did not start");
        return;
    }
    capture::TIndiMount mount("127.0.0.1", indi.Port(), "Telescope Simulator");
    mount.Connect();
    // The whole status is read although one value is kept, so the time is that of a full read.
    for (auto _ : state)
        benchmark::DoNotOptimize(mount.ReadStatus().RightAscension);
    mount.Disconnect();
}
BENCHMARK(BM_IndiStatusReadDirect)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
