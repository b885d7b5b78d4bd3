// The Alpaca server on 127.0.0.1: an ImageBytes download of a 1936 x 1096 frame (4.2 MB, the
// frame already rendered, so the answer alone is measured) against a bare cpp-httplib server
// sending a static body of that size, GETs of a camera member with one connection each, the
// answer time of a telescope GET while frames of that size render without pause (median and 99th
// percentile), and the throughput of fifty clients mixing mount, focuser, wheel and management
// calls.

#include "platform/os/Sockets.h"
#include "skysim/engine/SkySimServer.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <httplib.h>
#include <thread>
#include <vector>

namespace
{

using namespace skysim;

// Runs one simulator server for the whole process, with a frame already exposed and the other
// devices connected, and times requests against it. Four of the five benchmarks share it through
// Rig(), so each meets the state the earlier ones left: the rendering benchmark, for instance,
// replaces the exposure over and over. The bare server benchmark stands apart and gives the cost
// of the HTTP library alone.
struct TRig
{
    orvo::testing::TTempDir Temp;
    orvo::testing::TScopedEnv Config{"ORVO_CONFIG_DIR", (Temp / "config").c_str()};
    TSimSkyState State;
    std::unique_ptr<TSkySimServer> Server;
    uint16_t Port = 0;

    TRig()
    {
        // The sensor size has to be set before State is handed to the server's constructor below.
        State.SensorWidth = 1936;
        State.SensorHeight = 1096;
        Port = uint16_t(platform::FreeLoopbackPort());
        Server = std::make_unique<TSkySimServer>(Port, "127.0.0.1", capture::SystemSimClock(), State);
        Server->Start();
        httplib::Client c("127.0.0.1", Port);
        c.Put("/api/v1/camera/0/connected", "Connected=true", "application/x-www-form-urlencoded");
        c.Put("/api/v1/camera/0/startexposure", "Duration=0&Light=true", "application/x-www-form-urlencoded");
        // The answer is dropped; this download takes the rendering out of the first timed one.
        c.Get("/api/v1/camera/0/imagearray", {{"Accept", "application/imagebytes"}});
        for (const char* device : {"telescope", "focuser", "filterwheel"})
            c.Put(std::string("/api/v1/") + device + "/0/connected", "Connected=true",
                  "application/x-www-form-urlencoded");
    }
};

TRig& Rig()
{
    // Built on the first call, which each benchmark makes before its loop, so the setup is not
    // timed.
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
        // A failed download sets 0, so the counter shows whether the last one succeeded.
        bytes = r ? r->body.size() : 0;
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_ImageBytesDownload1936x1096)->Unit(benchmark::kMillisecond);

void BM_BareHttplibStaticBody(benchmark::State& state)
{
    httplib::Server bare;
    // A 44-byte header and two bytes per pixel: 44 + 1936 * 1096 * 2 = 4243756 bytes. The handler
    // refers to this string, so it must outlive the server thread.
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
    // stop() makes listen_after_bind return; without it the join would wait forever.
    bare.stop();
    t.join();
}
BENCHMARK(BM_BareHttplibStaticBody)->Unit(benchmark::kMillisecond);

void BM_GetWithConnectionClose(benchmark::State& state)
{
    httplib::Client c("127.0.0.1", Rig().Port);
    for (auto _ : state)
        benchmark::DoNotOptimize(c.Get("/api/v1/camera/0/gain"));
    state.counters["per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetWithConnectionClose)->Unit(benchmark::kMicrosecond);

void BM_TelescopeGetWhileRendering(benchmark::State& state)
{
    const uint16_t port = Rig().Port;
    std::atomic<bool> done{false};
    std::atomic<int64_t> frames{0};
    std::thread renderer(
        [&]
        {
            httplib::Client c("127.0.0.1", port);
            while (!done)
            {
                c.Put("/api/v1/camera/0/startexposure", "Duration=0&Light=true", "application/x-www-form-urlencoded");
                c.Get("/api/v1/camera/0/imagearray", {{"Accept", "application/imagebytes"}});
                ++frames;
            }
        });
    httplib::Client c("127.0.0.1", port);
    std::vector<double> ms;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(c.Get("/api/v1/telescope/0/rightascension"));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    // The renderer looks at the flag only between frames, so the join waits for the frame in
    // progress. Only then is the frame count final.
    done = true;
    renderer.join();
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    // With 400 samples this is index 396 of the sorted times, leaving three longer ones; the
    // median is index 200.
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["frames"] = double(frames);
}
BENCHMARK(BM_TelescopeGetWhileRendering)->Unit(benchmark::kMillisecond)->Iterations(400)->UseRealTime();

void BM_FiftyClientMix(benchmark::State& state)
{
    const uint16_t port = Rig().Port;
    const char* const gets[] = {"/api/v1/telescope/0/rightascension", "/api/v1/focuser/0/position",
                                "/api/v1/filterwheel/0/position", "/management/v1/configureddevices"};
    int64_t requests = 0;
    for (auto _ : state)
    {
        // Threads and clients are created inside the timed loop, so their start-up counts towards
        // the throughput.
        std::vector<std::thread> clients;
        for (int32_t k = 0; k < 50; ++k)
            clients.emplace_back(
                [&, k]
                {
                    httplib::Client c("127.0.0.1", port);
                    for (int32_t r = 0; r < 8; ++r)
                    {
                        // Of eight requests, r = 3 and r = 7 are mount moves, which makes 100 PUTs
                        // and 300 GETs per iteration. Adding k staggers the paths: client 1 asks
                        // for focuser, wheel and management, then moves the mount, and repeats.
                        if (r % 4 == 3)
                            c.Put("/api/v1/telescope/0/moveaxis", "Axis=0&Rate=0&ClientID=" + std::to_string(k + 1),
                                  "application/x-www-form-urlencoded");
                        else
                            c.Get(gets[(k + r) % 4]);
                    }
                });
        for (std::thread& t : clients)
            t.join();
        // This product must follow the limits of the two loops above, or the reported rate is
        // wrong.
        requests += 50 * 8;
    }
    // The rate is taken over wall time because the benchmark is registered with UseRealTime.
    state.counters["requests_per_s"] = benchmark::Counter(double(requests), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FiftyClientMix)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
