// Display stretch, demosaicing, the FITS writer and a SER capture through the session, each
// against its floor: memcpy of the output, or the same bytes written to the same folder.

#include "capture/pipeline/uCaptureSession.h"
#include "capture/pipeline/uDebayer.h"
#include "capture/pipeline/uFitsWriter.h"
#include "capture/pipeline/uStretch.h"
#include "platform/os/Files.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace
{

using namespace capture;

TQVFrame MakeFrame(int32_t w, int32_t h, TSensorType type = TSensorType::stRGGB)
{
    TQVFrame f;
    f.SetSize(w, h, 1);
    f.MaxValue = 65535;
    f.SensorType = type;
    // With a 64-bit size_t the product is not cut to 32 bits; the cast to uint16_t does the
    // wrapping. Pixel 0 gets 1000, pixel 1 gets 1000 + 2531 = 3531, and pixel 26 gets 66818 -
    // 65536 = 1282. The samples thus spread over the 16-bit range and are the same in each run.
    for (size_t i = 0; i < f.Pixels.size(); ++i)
        f.Pixels[i] = uint16_t(1000 + ((i * 2654435761u) >> 20));
    f.DateObs = 46000;
    return f;
}

// 26 MP: 6248 x 4176.
constexpr int32_t kW = 6248, kH = 4176;

void BM_Histogram26MP(benchmark::State& state)
{
    const TQVFrame f = MakeFrame(kW, kH);
    THistogram h;
    for (auto _ : state)
        ComputeHistogram(f, h);
}
BENCHMARK(BM_Histogram26MP)->Unit(benchmark::kMillisecond);

void BM_AutoStretch26MP(benchmark::State& state)
{
    const TQVFrame f = MakeFrame(kW, kH);
    THistogram h;
    // Computed before the loop, so only the three AutoStretchChannel calls are timed; the loop
    // itself does not read the frame.
    ComputeHistogram(f, h);
    for (auto _ : state)
    {
        TColorLevels levels;
        for (int32_t c = 0; c < 3; ++c)
            levels[size_t(c)] = AutoStretchChannel(h, c, 0.25, -2.8);
        benchmark::DoNotOptimize(levels);
    }
}
BENCHMARK(BM_AutoStretch26MP)->Unit(benchmark::kMillisecond);

void BM_LutAndRender26MP(benchmark::State& state)
{
    const TQVFrame f = MakeFrame(kW, kH);
    TRgbLUT luts;
    TBitmap32 bitmap;
    for (auto _ : state)
    {
        // The tables are rebuilt in each pass, so their cost is part of the figure. Arg(0) and
        // Arg(1) run the benchmark with RenderFrame's flag off and on.
        BuildRgbLut(TStretchParams{0.05, 1, 0.2, 0}, DefaultColorLevels(), f.MaxValue, luts);
        RenderFrame(f, luts, state.range(0) != 0, bitmap);
    }
}
BENCHMARK(BM_LutAndRender26MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DebayerBilinear26MP(benchmark::State& state)
{
    const TQVFrame f = MakeFrame(kW, kH);
    TQVFrame out;
    for (auto _ : state)
        DebayerBilinear(f, out);
}
BENCHMARK(BM_DebayerBilinear26MP)->Unit(benchmark::kMillisecond);

void BM_MemcpyDebayerOutput(benchmark::State& state)
{
    // Three 16-bit samples per pixel: 6248 * 4176 * 3 * 2 = 156,549,888 bytes per copy. Both
    // vectors are filled here, so their memory is already in use when timing starts.
    std::vector<uint16_t> a(size_t(kW) * kH * 3, 1), b(a.size());
    for (auto _ : state)
    {
        std::memcpy(b.data(), a.data(), a.size() * 2);
        // Makes the compiler assume that the copy is read; otherwise it could drop the memcpy.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyDebayerOutput)->Unit(benchmark::kMillisecond);

void BM_SaveFits26MP(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    const TQVFrame f = MakeFrame(kW, kH);
    for (auto _ : state)
        SaveFits(dir / "bench.fits", f, TFitsMeta{});
    state.SetBytesProcessed(int64_t(state.iterations()) * f.ByteSize());
}
BENCHMARK(BM_SaveFits26MP)->Unit(benchmark::kMillisecond);

// The floor: the same number of bytes through the same durable write.
void BM_DurableWriteOfTheSameBytes(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    // The pixels at 2 bytes each plus one FITS block of 2880 bytes: 52,183,296 + 2880 = 52,186,176
    // bytes.
    const std::string bytes(size_t(kW) * kH * 2 + 2880, 'x');
    for (auto _ : state)
    {
        platform::TDurableFile file(dir / "floor.bin");
        file.Write(bytes);
        file.Commit();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_DurableWriteOfTheSameBytes)->Unit(benchmark::kMillisecond);

// 1920 x 1080 16-bit frames offered at 300 fps for 1 s (the disk of the shared machine is small);
// counters: dropped frames and the 99th percentile of Consume in microseconds.
void BM_SerCapture300fps(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    TQVFrame f = MakeFrame(1920, 1080, TSensorType::stMono);
    double dropped = 0, p99 = 0;
    for (auto _ : state)
    {
        TCaptureSettings s;
        s.Format = TCaptureFormat::cfSER;
        s.Folder = dir.Path() + "ser";
        s.NameTemplate = "bench";
        std::vector<double> times;
        {
            // The session lives in its own block, so it is destroyed before its folder is removed
            // below.
            TCaptureSession session(s);
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 300; ++i)
            {
                // Each due time counts from the start, not from the previous frame, so a slow
                // Consume does not shift the later ones: a late frame is offered at once until the
                // pace is caught up. The last is due at 299 * 3333 = 996,567 microseconds.
                std::this_thread::sleep_until(start + std::chrono::microseconds(3333 * i));
                const auto t0 = std::chrono::steady_clock::now();
                session.Consume(f);
                // The clock is read before push_back runs, so growth of the vector does not count
                // towards Consume.
                times.push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
            }
            session.Stop();
            dropped = double(session.GetStats().Dropped);
        }
        std::sort(times.begin(), times.end());
        // With 300 sorted times the index is 300 * 99 / 100 = 297, which leaves two larger values
        // above it.
        p99 = times[times.size() * 99 / 100];
        std::filesystem::remove_all(dir.Path() + "ser");
    }
    state.counters["dropped"] = dropped;
    state.counters["consume_p99_us"] = p99;
}
// The offered pace fixes the length of the pass at about a second or more, so the counters are the
// result to read, not the time.
BENCHMARK(BM_SerCapture300fps)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DurableWriteOfTheSerBytes(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    // One frame is 4,147,200 bytes, and 300 of them make 1,244,160,000. They are written back to
    // back, without the pacing of the capture above.
    const std::string frame(size_t(1920) * 1080 * 2, 'x');
    for (auto _ : state)
    {
        platform::TDurableFile file(dir / "floor.ser");
        for (int i = 0; i < 300; ++i)
            file.Write(frame);
        file.Commit();
        std::filesystem::remove(dir / "floor.ser");
    }
}
BENCHMARK(BM_DurableWriteOfTheSerBytes)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
