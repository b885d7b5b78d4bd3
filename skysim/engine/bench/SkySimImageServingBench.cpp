// A 26 MP frame (6248 x 4176) downloaded over 127.0.0.1 as ImageBytes and as JSON, by one client
// and by eight at once, from three servers side by side in one run:
//   plain  - a bare server of the same bytes (each answer prepared once): the loopback's pace;
//   before - the earlier way of the simulator, kept here as the reference: a cpp-httplib server
//            with a pool of 64 threads whose handler builds the whole answer under the device
//            lock, walking the row-major frame column by column;
//   after  - the simulator's server as it is.
// The clients read with plain sockets and discard what they read, so the servers are measured.
// The first JSON download of an exposure, which formats its text. A mount move while eight
// clients download the frame as JSON, before and after. Then two hundred
// clients fetch the frame at once from the simulator's server: the peak growth
// of the process's resident memory meanwhile.

#include "platform/os/Sockets.h"
#include "platform/os/Threads.h"
#include "skysim/engine/SkySimServer.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <charconv>
#include <chrono>
#include <fstream>
#include <httplib.h>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using namespace skysim;

constexpr int32_t FrameWidth = 6248, FrameHeight = 4176;
const char* const ImagePath = "/api/v1/camera/0/imagearray";

// The earlier answers, as the simulator built them: column after column of the row-major frame.
std::string BeforeImageBytes(const capture::TQVFrame& f)
{
    std::string out;
    const int32_t w = f.Width, h = f.Height;
    out.reserve(44 + size_t(w) * size_t(h) * 2);
    for (uint32_t v : {1u, 0u, 0u, 1u, 44u, 2u, 8u, 2u, uint32_t(w), uint32_t(h), 0u})
        for (int k = 0; k < 4; ++k)
            out += char(v >> (8 * k) & 0xFF);
    const size_t at = out.size();
    out.resize(at + size_t(w) * size_t(h) * 2);
    char* p = out.data() + at;
    for (int32_t x = 0; x < w; ++x)
        for (int32_t y = 0; y < h; ++y)
        {
            const uint16_t s = f.Pixels[size_t(y) * size_t(w) + size_t(x)];
            *p++ = char(s & 0xFF);
            *p++ = char(s >> 8);
        }
    return out;
}

std::string BeforeJson(const capture::TQVFrame& f)
{
    const int32_t w = f.Width, h = f.Height;
    std::string out = "{\"Type\":2,\"Rank\":2,\"Value\":[";
    out.reserve(size_t(w) * size_t(h) * 6 + 200);
    char number[8];
    for (int32_t x = 0; x < w; ++x)
    {
        out += x ? ",[" : "[";
        for (int32_t y = 0; y < h; ++y)
        {
            const auto [end, ec] =
                std::to_chars(number, number + sizeof number, f.Pixels[size_t(y) * size_t(w) + size_t(x)]);
            if (y)
                out += ',';
            out.append(number, size_t(end - number));
        }
        out += ']';
    }
    out += "],\"ClientTransactionID\":0,\"ServerTransactionID\":1,\"ErrorNumber\":0,\"ErrorMessage\":\"\"}";
    return out;
}

std::string WithHead(const std::string& type, const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The bare server: reads a request's head and writes the prepared answer, a thread per connection.
class TPlainServer
{
public:
    TPlainServer(std::string bytes, std::string json) : Bytes_(std::move(bytes)), Json_(std::move(json))
    {
        std::string error;
        Listener_ = platform::TTcpListener::ListenLoopback(0, error);
        Accepting_ = platform::StartThread([this] { Loop(); });
    }
    ~TPlainServer()
    {
        Stop_ = true;
        Accepting_.Join();
        for (auto& t : Serving_)
            t.Join();
    }
    uint16_t Port() const { return uint16_t(Listener_->Port()); }

private:
    std::string Bytes_, Json_;
    std::unique_ptr<platform::TTcpListener> Listener_;
    std::atomic<bool> Stop_{false};
    platform::TThread Accepting_;
    std::vector<platform::TThread> Serving_;

    void Loop()
    {
        while (!Stop_)
        {
            std::shared_ptr<platform::TTcpSocket> s = Listener_->Accept(100);
            if (!s)
                continue;
            Serving_.push_back(platform::StartThread([this, s] { Serve(*s); }));
        }
    }
    void Serve(platform::TTcpSocket& s)
    {
        s.SetTimeouts(10000, 30000);
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos)
        {
            const int64_t n = s.Read(buffer, sizeof buffer);
            if (n <= 0)
                return;
            head.append(buffer, size_t(n));
        }
        const std::string& answer = head.find("application/imagebytes") != std::string::npos ? Bytes_ : Json_;
        for (size_t at = 0; at < answer.size();)
        {
            const int64_t n = s.Write(answer.data() + at, answer.size() - at);
            if (n <= 0)
                return;
            at += size_t(n);
        }
    }
};

// The earlier server: cpp-httplib with 64 pooled threads, the answer built under the lock.
class TBeforeServer
{
public:
    explicit TBeforeServer(const capture::TQVFrame& frame) : Frame_(frame)
    {
        Http_.new_task_queue = [] { return new httplib::ThreadPool(64); };
        Http_.set_keep_alive_max_count(1);
        Http_.set_tcp_nodelay(true);
        Http_.Get(ImagePath,
                  [this](const httplib::Request& req, httplib::Response& res)
                  {
                      std::lock_guard lock(DeviceLock_);
                      if (req.get_header_value("Accept").find("application/imagebytes") != std::string::npos)
                          res.set_content(BeforeImageBytes(Frame_), "application/imagebytes");
                      else
                          res.set_content(BeforeJson(Frame_), "application/json");
                  });
        // A mount call took the same device lock.
        Http_.Put("/api/v1/telescope/0/moveaxis",
                  [this](const httplib::Request&, httplib::Response& res)
                  {
                      std::lock_guard lock(DeviceLock_);
                      res.set_content("{\"ErrorNumber\":0,\"ErrorMessage\":\"\"}", "application/json");
                  });
        Port_ = uint16_t(Http_.bind_to_any_port("127.0.0.1"));
        Thread_ = std::thread([this] { Http_.listen_after_bind(); });
        while (!Http_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~TBeforeServer()
    {
        Http_.stop();
        Thread_.join();
    }
    uint16_t Port() const { return Port_; }

private:
    const capture::TQVFrame& Frame_;
    std::mutex DeviceLock_;
    httplib::Server Http_;
    std::thread Thread_;
    uint16_t Port_ = 0;
};

// One download with a plain socket; the bytes read (head and body), discarded.
size_t Download(uint16_t port, bool json)
{
    std::string error;
    auto s = platform::TTcpSocket::Connect("127.0.0.1", port, 5000, error);
    if (!s)
        return 0;
    s->SetTimeouts(60000, 60000);
    const std::string request = std::string("GET ") + ImagePath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                (json ? "" : "Accept: application/imagebytes\r\n") + "\r\n";
    if (s->Write(request.data(), request.size()) != int64_t(request.size()))
        return 0;
    std::vector<char> buffer(size_t(64) << 10);
    size_t total = 0;
    for (;;)
    {
        const int64_t n = s->Read(buffer.data(), buffer.size());
        if (n <= 0)
            break;
        total += size_t(n);
    }
    return total;
}

struct TRig
{
    orvo::testing::TTempDir Temp;
    orvo::testing::TScopedEnv Config{"ORVO_CONFIG_DIR", (Temp / "config").c_str()};
    TSimSkyState State;
    std::unique_ptr<TSkySimServer> Server;
    capture::TQVFrame Frame;
    std::unique_ptr<TPlainServer> Plain;
    std::unique_ptr<TBeforeServer> Before;

    TRig()
    {
        State.SensorWidth = FrameWidth;
        State.SensorHeight = FrameHeight;
        const auto port = uint16_t(platform::FreeLoopbackPort());
        Server = std::make_unique<TSkySimServer>(port, "127.0.0.1", capture::SystemSimClock(), State);
        Server->Start();
        httplib::Client c("127.0.0.1", port);
        c.Put("/api/v1/camera/0/connected", "Connected=true", "application/x-www-form-urlencoded");
        c.Put("/api/v1/camera/0/startexposure", "Duration=0&Light=true", "application/x-www-form-urlencoded");
        c.Put("/api/v1/telescope/0/connected", "Connected=true", "application/x-www-form-urlencoded");
        c.Put("/api/v1/telescope/0/unpark", "", "application/x-www-form-urlencoded");
        Download(port, false); // renders the frame once
        uint64_t ms = 0;
        int32_t seq = 0;
        Server->TakeServedFrame(ms, seq, Frame);
        Plain = std::make_unique<TPlainServer>(WithHead("application/imagebytes", BeforeImageBytes(Frame)),
                                               WithHead("application/json", BeforeJson(Frame)));
        Before = std::make_unique<TBeforeServer>(Frame);
    }
    uint16_t Port(int64_t kind) const
    {
        return kind == 0 ? Plain->Port() : kind == 1 ? Before->Port() : Server->Port();
    }
};

TRig& Rig()
{
    static TRig rig;
    return rig;
}

// range(0): 0 plain, 1 before, 2 after; range(1): 0 ImageBytes, 1 JSON; range(2): clients.
void BM_Download26MP(benchmark::State& state)
{
    const uint16_t port = Rig().Port(state.range(0));
    const bool json = state.range(1) == 1;
    const int32_t clients = int32_t(state.range(2));
    size_t bytes = 0;
    for (auto _ : state)
    {
        std::vector<size_t> got(size_t(clients), 0);
        std::vector<std::thread> threads;
        for (int32_t k = 0; k < clients; ++k)
            threads.emplace_back([&, k] { got[size_t(k)] = Download(port, json); });
        for (auto& t : threads)
            t.join();
        bytes = got[0];
        std::string sizes;
        for (size_t g : got)
            sizes += " " + std::to_string(g);
        // The answers differ only in the digits of their transaction ids.
        for (size_t g : got)
            if (g + 16 < bytes || g > bytes + 16)
            {
                static std::string message;
                message = "the clients got answers of different sizes:" + sizes;
                state.SkipWithError(message.c_str());
            }
    }
    state.counters["answer_MB"] = double(bytes) / 1e6;
    state.SetLabel(std::string(state.range(0) == 0 ? "plain" : state.range(0) == 1 ? "before" : "after") +
                   (json ? " JSON" : " ImageBytes"));
}
BENCHMARK(BM_Download26MP)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {1, 8}})
    ->ArgNames({"server", "json", "clients"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

// The first JSON download of a new exposure, which formats the exposure's text once for every
// later download (the frame is rendered and put into column order beforehand, outside the timing).
void BM_FirstJsonDownload26MP(benchmark::State& state)
{
    TRig& rig = Rig();
    httplib::Client c("127.0.0.1", rig.Server->Port());
    for (auto _ : state)
    {
        state.PauseTiming();
        c.Put("/api/v1/camera/0/startexposure", "Duration=0&Light=true", "application/x-www-form-urlencoded");
        Download(rig.Server->Port(), false);
        state.ResumeTiming();
        benchmark::DoNotOptimize(Download(rig.Server->Port(), true));
    }
    state.SetLabel("after JSON, first download");
}
BENCHMARK(BM_FirstJsonDownload26MP)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// A mount move (PUT moveaxis) while eight clients download the frame as JSON without pause:
// the median and the longest answer time. range(0): 1 before, 2 after.
void BM_MountMoveDuringJsonDownloads(benchmark::State& state)
{
    const uint16_t port = Rig().Port(state.range(0));
    std::atomic<bool> done{false};
    std::vector<std::thread> downloaders;
    for (int32_t k = 0; k < 8; ++k)
        downloaders.emplace_back(
            [&]
            {
                while (!done)
                    Download(port, true);
            });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(std::chrono::seconds(60));
    std::vector<double> ms;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(
            c.Put("/api/v1/telescope/0/moveaxis", "Axis=0&Rate=0", "application/x-www-form-urlencoded"));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    done = true;
    for (auto& t : downloaders)
        t.join();
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
    state.SetLabel(state.range(0) == 1 ? "before" : "after");
}
BENCHMARK(BM_MountMoveDuringJsonDownloads)->Arg(1)->Arg(2)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

int64_t ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6));
    return 0;
}

// Two hundred clients at once on the simulator's server: the peak growth of resident memory.
void BM_TwoHundredClientsMemory(benchmark::State& state)
{
    const uint16_t port = Rig().Server->Port();
    const bool json = state.range(0) == 1;
    int64_t peak = 0;
    for (auto _ : state)
    {
        const int64_t base = ResidentKiB();
        std::atomic<bool> done{false};
        std::thread sampler(
            [&]
            {
                while (!done)
                {
                    peak = std::max(peak, ResidentKiB() - base);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
        std::vector<std::thread> threads;
        for (int32_t k = 0; k < 200; ++k)
            threads.emplace_back([&] { Download(port, json); });
        for (auto& t : threads)
            t.join();
        done = true;
        sampler.join();
    }
    state.counters["peak_rss_growth_MB"] = double(peak) / 1024.0;
    state.SetLabel(json ? "after JSON" : "after ImageBytes");
}
BENCHMARK(BM_TwoHundredClientsMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
