// The PHD2 client on loopback: from a GuideStep's last byte written by the stand-in server to a
// status whose RMS includes it, against a bare loopback line round trip (write a line, an echo
// thread sends it back); and ComputeRms per guide step over a full history of 600 samples.

#include "capture/sequencer/tests/FakePhd2Server.h"
#include "capture/sequencer/uPhd2Client.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace capture;

namespace
{

// Sorts the caller's vector in place and picks by index: 3000 samples give indexes 1500 and 2970.
// Both indexes stay below the size for any non-empty vector.
void Percentiles(benchmark::State& state, std::vector<double>& us)
{
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
}

void BM_GuideStepToStatus(benchmark::State& state)
{
    test::TFakePhd2Server server;
    TPhd2Client client;
    client.Connect("127.0.0.1", server.Port(), 2000);
    server.WaitLines(2);
    std::vector<double> us;
    int i = 0;
    for (auto _ : state)
    {
        // Alternating errors with a growing spread: every step changes the RMS.
        const double v = (i % 2 ? 1 : -1) * (1.0 + i * 1e-3);
        ++i;
        const std::string line = "{\"Event\":\"GuideStep\",\"Frame\":" + std::to_string(i) +
                                 ",\"RADistanceRaw\":" + std::to_string(v) + ",\"DECDistanceRaw\":0.1}";
        // Taken before the push, so that growth of the history can prove the new step has arrived.
        const size_t before = client.GetSamples(1000).size();
        server.PushLine(line);
        const auto t0 = std::chrono::steady_clock::now();
        for (;;)
        {
            const TPhd2Samples s = client.GetSamples(1);
            // The line carries v as to_string prints it, with six decimals, so the expected value
            // takes the same path through text before the exact comparison. The count check
            // applies only while fewer than 600 samples are held; a full history no longer grows,
            // and the changing value alone must then identify the step.
            if (!s.empty() && s.back().RA == std::stod(std::to_string(v)) &&
                (before >= 600 || client.GetSamples(1000).size() > before))
                break;
        }
        benchmark::DoNotOptimize(client.GetStatus().RmsRA);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    Percentiles(state, us);
}
// A fixed count bounds the spread: the last step has an error of about 4.0.
BENCHMARK(BM_GuideStepToStatus)->Iterations(3000);

void BM_BareLoopbackLineRoundTrip(benchmark::State& state)
{
    std::string error;
    auto listener = platform::TTcpListener::ListenLoopback(0, error);
    std::atomic<bool> stop{false};
    platform::TThread echo = platform::StartThread(
        [&]
        {
            auto s = listener->Accept(5000);
            if (!s)
                return;
            // The short read time-out lets the echo loop look at stop again about every 100 ms
            // when no data comes.
            s->SetTimeouts(100, 1000);
            char buf[4096];
            while (!stop)
            {
                const int64_t n = s->Read(buf, sizeof buf);
                if (n == 0)
                    break;
                if (n > 0)
                    s->Write(buf, size_t(n));
            }
        });
    auto client = platform::TTcpSocket::Connect("127.0.0.1", listener->Port(), 2000, error);
    client->SetTimeouts(1000, 1000);
    const std::string line = "{\"Event\":\"GuideStep\",\"Frame\":1,\"RADistanceRaw\":0.5,\"DECDistanceRaw\":0.1}\r\n";
    std::vector<double> us;
    char buf[4096];
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        client->Write(line.data(), line.size());
        size_t got = 0;
        // TCP keeps no message borders, so the echo may arrive in pieces and is summed up to the
        // full line length.
        while (got < line.size())
        {
            const int64_t n = client->Read(buf, sizeof buf);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    stop = true;
    client->Shutdown();
    // The thread uses listener and stop by reference, so it must end before these locals go out of
    // scope.
    echo.Join();
    Percentiles(state, us);
}
BENCHMARK(BM_BareLoopbackLineRoundTrip)->Iterations(3000);

void BM_ComputeRmsPerStep(benchmark::State& state)
{
    // The fixed seed gives the same samples in each run, which keeps results comparable.
    std::mt19937 rng(7);
    std::normal_distribution<double> d(0, 0.5);
    std::deque<TPhd2Sample> samples;
    for (size_t i = 0; i < TPhd2Client::kMaxSamples; ++i)
        samples.push_back({d(rng), d(rng)});
    double ra = 0, dec = 0;
    for (auto _ : state)
    {
        ComputeRms(samples, ra, dec);
        // Keeps the compiler from dropping a computation whose results are otherwise unused.
        benchmark::DoNotOptimize(ra);
        benchmark::DoNotOptimize(dec);
    }
}
BENCHMARK(BM_ComputeRmsPerStep);

} // namespace
