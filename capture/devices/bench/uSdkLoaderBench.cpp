// The raw-buffer copy into frames against a bare memcpy of the same bytes (4656 x 3520 16-bit).

#include "capture/devices/uSdkLoader.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

namespace
{

using namespace capture;

// The frame size is shared by three benchmarks, which convert 16-bit and 8-bit raw buffers into a
// frame and copy the 16-bit bytes plainly for comparison. Source buffers are filled before timing
// starts, and destinations live outside the loops so that their storage can be reused.
constexpr int32_t kW = 4656, kH = 3520;

std::vector<uint8_t> RawBuffer(int32_t bytesPerPixel)
{
    // Widening kW first makes the whole product size_t; two bytes per pixel give 32,778,240 bytes.
    std::vector<uint8_t> raw(size_t(kW) * kH * bytesPerPixel);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = uint8_t(i * 131);
    return raw;
}

void BM_SdkBufferToFrame16(benchmark::State& state)
{
    const std::vector<uint8_t> raw = RawBuffer(2);
    TQVFrame frame;
    for (auto _ : state)
    {
        SdkBufferToFrame(raw.data(), kW, kH, 2, frame);
        benchmark::DoNotOptimize(frame.Pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size()));
}
BENCHMARK(BM_SdkBufferToFrame16)->Unit(benchmark::kMillisecond);

void BM_Memcpy16(benchmark::State& state)
{
    const std::vector<uint8_t> raw = RawBuffer(2);
    std::vector<uint16_t> out(size_t(kW) * kH);
    for (auto _ : state)
    {
        std::memcpy(out.data(), raw.data(), raw.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size()));
}
BENCHMARK(BM_Memcpy16)->Unit(benchmark::kMillisecond);

void BM_SdkBufferToFrame8(benchmark::State& state)
{
    const std::vector<uint8_t> raw = RawBuffer(1);
    TQVFrame frame;
    for (auto _ : state)
    {
        SdkBufferToFrame(raw.data(), kW, kH, 1, frame);
        benchmark::DoNotOptimize(frame.Pixels.data());
    }
    // Throughput counts source bytes, and the 8-bit source has half as many for the same pixels.
    // At equal time per frame this benchmark therefore shows half the rate of the 16-bit one.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size()));
}
BENCHMARK(BM_SdkBufferToFrame8)->Unit(benchmark::kMillisecond);

} // namespace
