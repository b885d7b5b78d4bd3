// The Alpaca server on 127.0.0.1: an ImageBytes download of a 1936 x 1096 frame (4.2 MB, the
// frame already rendered, so the answer alone is measured) against a bare cpp-httplib server
// sending a static body of that size, and GETs of a camera member with one connection each.

#include "platform/os/Sockets.h"
#include "skysim/SkySimServer.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <thread>

namespace
{

using namespace skysim;

// Member order matters here: the folder exists before Config points at it, and the server goes
// away before the state, the environment setting and the folder it was started with.
struct TRig
{
    orvo::testing::TTempDir Temp;
    orvo::testing::TScopedEnv Config{"ORVO_CONFIG_DIR", (Temp / "config").c_str()};
    TSimSkyState State;
    std::unique_ptr<TSkySimServer> Server;
    uint16_t Port = 0;

    TRig()
    {
        State.SensorWidth = 1936;
        State.SensorHeight = 1096;
        Port = uint16_t(platform::FreeLoopbackPort());
        Server = std::make_unique<TSkySimServer>(Port, "127.0.0.1", capture::SystemSimClock(), State);
        Server->Start();
        httplib::Client c("127.0.0.1", Port);
        // The order counts: connect, then a zero-second exposure, then one download, so the cost
        // of making the frame is paid here and not in the first timed pass.
        c.Put("/api/v1/camera/0/connected", "Connected=true", "application/x-www-form-urlencoded");
        c.Put("/api/v1/camera/0/startexposure", "Duration=0&Light=true", "application/x-www-form-urlencoded");
        c.Get("/api/v1/camera/0/imagearray", {{"Accept", "application/imagebytes"}});
    }
};

// Built on the first call, which both users make before their timed loop, and shared by them until
// the program exits.
TRig& Rig()
{
    static TRig rig;
    return rig;
}

void BM_ImageBytesDownload1936x1096(benchmark::State& state)
{
    httplib::Client c("127.0.0.1", Rig().Port);
    size_t bytes = 0;
    for (auto _ : state)
    {
        auto r = c.Get("/api/v1/camera/0/imagearray", {{"Accept", "application/imagebytes"}});
        // A failed request records 0, so the counter shows whether the last download really
        // carried a frame.
        bytes = r ? r->body.size() : 0;
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_ImageBytesDownload1936x1096)->Unit(benchmark::kMillisecond);

void BM_BareHttplibStaticBody(benchmark::State& state)
{
    httplib::Server bare;
    // 44 + 1936 * 1096 * 2 gives 4,243,756 bytes, built once outside the loop.
    const std::string body(44 + size_t(1936) * 1096 * 2, 'x');
    bare.Get("/x",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/imagebytes"); });
    const int port = bare.bind_to_any_port("127.0.0.1");
    std::thread t([&] { bare.listen_after_bind(); });
    while (!bare.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    httplib::Client c("127.0.0.1", port);
    for (auto _ : state)
        benchmark::DoNotOptimize(c.Get("/x"));
    // stop() makes listen_after_bind return; the join has to follow, because destroying a joinable
    // std::thread ends the program.
    bare.stop();
    t.join();
}
BENCHMARK(BM_BareHttplibStaticBody)->Unit(benchmark::kMillisecond);

void BM_GetWithConnectionClose(benchmark::State& state)
{
    // The httplib client does not keep connections alive by default, so each Get below pays for a
    // new one.
    httplib::Client c("127.0.0.1", Rig().Port);
    for (auto _ : state)
        benchmark::DoNotOptimize(c.Get("/api/v1/camera/0/gain"));
    state.counters["per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetWithConnectionClose)->Unit(benchmark::kMicrosecond);

} // namespace
