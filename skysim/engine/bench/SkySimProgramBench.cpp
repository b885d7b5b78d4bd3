// The OrvoSkySim program as a process on 127.0.0.1 (hidden, offscreen): the time from the start
// of the process to its first answered status request, and the CPU time a hidden idle simulator
// takes over a minute (user + system time from /proc, as a share of the wall time).

#include "platform/os/Process.h"
#include "platform/os/Sockets.h"
#include "skysim/engine/SkySimServer.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace
{

namespace ot = orvo::testing;

struct TSimulator
{
    ot::TTempDir Dir;
    ot::TScopedEnv Config{"ORVO_CONFIG_DIR", Dir.Path().c_str()};
    ot::TScopedEnv Bind{"ORVO_SKYSIM_BIND", "127.0.0.1"};
    ot::TScopedEnv Udp{"ORVO_SKYSIM_DISCOVERY_PORT", std::to_string(platform::FreeLoopbackUdpPort()).c_str()};
    ot::TScopedEnv Offscreen{"QT_QPA_PLATFORM", "offscreen"};
    uint16_t Port = uint16_t(platform::FreeLoopbackPort());
    std::unique_ptr<platform::TChildProcess> Child;

    // Starts the simulator; the milliseconds until it answered its status request (-1: never).
    double Start()
    {
        const auto t0 = std::chrono::steady_clock::now();
        std::string error;
        Child = platform::TChildProcess::Spawn(ORVO_SKYSIM_PROGRAM, {"--hidden", "--port", std::to_string(Port)},
                                               Dir.Path(), error);
        if (!Child)
            return -1;
        while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20))
        {
            if (skysim::PingRunningInstance(Port))
                return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return -1;
    }
    ~TSimulator()
    {
        if (!Child)
            return;
        skysim::SendControlRequest(Port, "quit");
        if (!Child->WaitForEnd(10000))
            Child->Kill();
    }
    // User + system seconds of the process so far.
    double CpuSeconds() const
    {
        std::ifstream in("/proc/" + std::to_string(Child->Pid()) + "/stat");
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::istringstream fields(all.substr(all.rfind(')') + 2));
        std::string f;
        double utime = 0, stime = 0;
        for (int k = 3; k <= 15 && fields >> f; ++k)
            if (k == 14)
                utime = std::stod(f);
            else if (k == 15)
                stime = std::stod(f);
        return (utime + stime) / double(sysconf(_SC_CLK_TCK));
    }
};

void BM_StartToFirstStatusAnswer(benchmark::State& state)
{
    double total = 0;
    for (auto _ : state)
    {
        TSimulator sim;
        const double ms = sim.Start();
        if (ms < 0)
            state.SkipWithError("the simulator did not answer");
        total += ms;
    }
    state.counters["start_ms"] = total / double(state.iterations());
}
BENCHMARK(BM_StartToFirstStatusAnswer)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HiddenIdleCpuOverAMinute(benchmark::State& state)
{
    for (auto _ : state)
    {
        TSimulator sim;
        if (sim.Start() < 0)
        {
            state.SkipWithError("the simulator did not answer");
            break;
        }
        const double cpu0 = sim.CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(60));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["cpu_percent"] = 100 * (sim.CpuSeconds() - cpu0) / wall;
    }
}
BENCHMARK(BM_HiddenIdleCpuOverAMinute)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
