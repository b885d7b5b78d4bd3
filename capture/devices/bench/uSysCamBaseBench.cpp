// The system camera's conversions of one 1920 x 1080 frame (YUYV, NV12 and grey to the frame
// record, MJPG through the JPEG reader), on one thread, and steady capture through the camera on
// an in-memory backend, counting the allocations per delivered frame (the goal is none).

#include "capture/devices/uSysCamBase.h"
#include "capture/devices/uSysCamera.h"
#include "testing/OrvoTesting.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>

namespace
{

std::atomic<int64_t> gAllocations{0};

} // namespace

// Every allocation of the program is counted, so the capture loop's can be seen.
__attribute__((noinline)) void* operator new(size_t n)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept
{
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

namespace
{

using namespace capture;

constexpr int32_t W = 1920, H = 1080;

TSysFrameBuf MakeRaw(TSysPix kind, int32_t stride, int32_t rows)
{
    TSysFrameBuf b;
    b.Kind = kind;
    b.Width = W;
    b.Height = H;
    b.Stride = stride;
    b.Data.resize(size_t(stride) * size_t(rows));
    for (size_t i = 0; i < b.Data.size(); ++i)
        b.Data[i] = uint8_t((i * 2654435761u) >> 24);
    b.DataSize = int32_t(b.Data.size());
    return b;
}

void Convert(benchmark::State& state, const TSysFrameBuf& raw, bool mono)
{
    TQVFrame frame;
    for (auto _ : state)
    {
        SysCamConvert(raw, mono, {0, 0, W, H}, frame);
        benchmark::DoNotOptimize(frame.Pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * W * H);
}

void BM_ConvertYuyvToRgb(benchmark::State& state)
{
    Convert(state, MakeRaw(TSysPix::spYUYV, W * 2, H), false);
}
BENCHMARK(BM_ConvertYuyvToRgb)->Unit(benchmark::kMillisecond);

void BM_ConvertNv12ToRgb(benchmark::State& state)
{
    Convert(state, MakeRaw(TSysPix::spNV12, W, H + H / 2), false);
}
BENCHMARK(BM_ConvertNv12ToRgb)->Unit(benchmark::kMillisecond);

void BM_ConvertGrey8(benchmark::State& state)
{
    Convert(state, MakeRaw(TSysPix::spGrey8, W, H), false);
}
BENCHMARK(BM_ConvertGrey8)->Unit(benchmark::kMillisecond);

// A 1920 x 1080 MJPEG frame of ffmpeg's test pattern without its Huffman tables, as webcams send it.
void BM_DecodeMjpg(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    const std::string file = dir / "frame.jpg";
    const auto r = orvo::testing::RunTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                           "testsrc2=size=1920x1080:rate=1", "-frames:v", "1", "-c:v", "mjpeg",
                                           "-huffman", "default", "-pix_fmt", "yuvj422p", "-q:v", "3", file});
    if (r.ExitCode != 0)
    {
        state.SkipWithError("ffmpeg did not make the frame");
        return;
    }
    std::ifstream in(file, std::ios::binary);
    TSysFrameBuf raw;
    raw.Kind = TSysPix::spMJPG;
    raw.Width = W;
    raw.Height = H;
    raw.Data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    raw.DataSize = int32_t(raw.Data.size());
    Convert(state, raw, false);
}
BENCHMARK(BM_DecodeMjpg)->Unit(benchmark::kMillisecond);

// Frames as fast as the camera takes them: the backend fills its buffer in place.
class TStreamBackend : public TSysCamBackend
{
public:
    using TSysCamBackend::TSysCamBackend;
    void Open() override { Formats = {{640, 480, "YUYV", 30, 0}}; }
    void Close() override {}
    void SetFormat(int32_t) override {}
    void Flush() override {}
    bool ReadFrame(TSysFrameBuf& buf, int32_t) override
    {
        buf.Kind = TSysPix::spYUYV;
        buf.Width = 640;
        buf.Height = 480;
        buf.Stride = 1280;
        buf.DataSize = 1280 * 480;
        if (buf.Data.size() < size_t(buf.DataSize))
            buf.Data.resize(size_t(buf.DataSize));
        buf.Data[size_t(counter_++ % 1000)] = 1;
        return true;
    }
    void SetControl(TSysCtl, int32_t, bool) override {}
    int32_t SecondsToControl(double s) override { return int32_t(s * 1000); }
    double ControlToSeconds(int32_t v) override { return v / 1000.0; }

private:
    int64_t counter_ = 0;
};

void BM_SteadyCaptureAllocations(benchmark::State& state)
{
    TSysCamEnvironment env;
    env.EnumDevices = [] { return TSysCamDevices{{"Stream", "stream"}}; };
    env.CreateBackend = [](const std::string& id) { return std::make_unique<TStreamBackend>(id); };
    TSysCamera cam("stream", "", "", false, env);
    cam.Connect();
    TQVFrame frame;
    for (int i = 0; i < 10; ++i) // buffers and frame reach their size
        cam.GetVideoFrame(frame, 1000);
    const int64_t before = gAllocations.load();
    int64_t frames = 0;
    for (auto _ : state)
        frames += cam.GetVideoFrame(frame, 1000) ? 1 : 0;
    state.counters["allocs_per_frame"] = double(gAllocations.load() - before) / double(std::max<int64_t>(frames, 1));
}
BENCHMARK(BM_SteadyCaptureAllocations)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
