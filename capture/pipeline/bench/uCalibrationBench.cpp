// Publishing cost of one 26 MP frame: dark and flat applied, then copied by three sinks (what the
// camera worker does per frame), against the floor of a bare subtract-multiply pass and three
// memcpy of the same size. And the hot-pixel search that places a sub-frame on a 4096 x 2160 dark.
#include "capture/pipeline/uCalibration.h"
#include "capture/sky/core/OrvoSkySensor.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <random>

using namespace capture;

namespace
{

constexpr int32_t kW = 6248, kH = 4176; // 26 MP

// Both bounds are included. The fixed seed makes the frame the same in each run with a given
// standard library, so timings are taken on equal data.
TQVFrame RandomFrame(int32_t w, int32_t h, uint16_t lo, uint16_t hi, uint32_t seed)
{
    TQVFrame f;
    f.SetSize(w, h, 1);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    for (size_t i = 0; i < f.SampleCount(); ++i)
        f.Pixels[i] = uint16_t(d(rng));
    return f;
}

class TCopySink : public TFrameSink
{
public:
    bool Consume(TQVFrame& frame) override
    {
        Copy.Assign(frame);
        return true;
    }
    TQVFrame Copy;
};

void BM_PublishWithDarkFlatAndThreeSinks(benchmark::State& state)
{
    // The benchmark library may call this function several times while it settles on an iteration
    // count; static frames are generated once. They also outlive cal, which is given the addresses
    // of dark and flat.
    static const TQVFrame source = RandomFrame(kW, kH, 500, 3000, 1);
    static const TQVFrame dark = RandomFrame(kW, kH, 90, 110, 2);
    static const TQVFrame flat = RandomFrame(kW, kH, 20000, 22000, 3);
    TCalibration cal;
    cal.SetUseDark(true);
    cal.SetUseFlat(true);
    cal.SetDark(&dark, "dark");
    cal.SetFlat(&flat, "flat");
    TQVFrame frame;
    // Filled once, outside the loop: reloading the frame in each pass would add another copy to
    // the measured time.
    frame.Assign(source);
    TCopySink sinks[3];
    for (auto _ : state)
    {
        cal.Apply(frame);
        for (auto& s : sinks)
            s.Consume(frame);
        benchmark::DoNotOptimize(sinks[2].Copy.Pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * frame.ByteSize());
}
BENCHMARK(BM_PublishWithDarkFlatAndThreeSinks)->Unit(benchmark::kMillisecond);

void BM_BareSubtractMultiplyAndThreeMemcpy(benchmark::State& state)
{
    const size_t n = size_t(kW) * kH;
    std::vector<uint16_t> frame(n, 1000), dark(n, 100), copies[3];
    std::vector<float> gain(n, 1.01f);
    for (auto& c : copies)
        c.resize(n);
    for (auto _ : state)
    {
        for (size_t i = 0; i < n; ++i)
            frame[i] = uint16_t(float(frame[i] - dark[i] + 100) * gain[i]);
        for (auto& c : copies)
            std::memcpy(c.data(), frame.data(), n * 2);
        benchmark::DoNotOptimize(copies[2].data());
    }
    // Counts the n 16-bit samples once per pass, 52,183,296 bytes, although each pass also copies
    // them three times.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n) * 2);
}
BENCHMARK(BM_BareSubtractMultiplyAndThreeMemcpy)->Unit(benchmark::kMillisecond);

void BM_HotPixelCropMatch4096x2160(benchmark::State& state)
{
    // The lambda runs once and its result is kept, so the slow simulation of both frames stays out
    // of the timing, also when the function is called again.
    static const auto frames = []
    {
        TOrvoSensor sensor = DefaultSensor();
        sensor.SensorWidth = 4096;
        sensor.SensorHeight = 2160;
        sensor.TemperatureC = 20;
        TOrvoSensorCache cache;
        std::vector<float> adu;
        std::pair<TQVFrame, TQVFrame> out;
        SimulateSensorFrame(sensor, MakeSensorFrame(4096, 2160, 1, 0, 0), {}, 5, adu, cache, 30);
        out.first.SetSize(4096, 2160, 1);
        // Relies on adu holding no more samples than SetSize has just made room for. The clamp
        // comes before the cast because converting a float outside the range of uint16_t is
        // undefined; the fraction is cut, so 1234.9 becomes 1234.
        for (size_t i = 0; i < adu.size(); ++i)
            out.first.Pixels[i] = uint16_t(std::clamp(adu[i], 0.0f, 65535.0f));
        TOrvoSensorCache subCache;
        // Uses the same sensor as the full frame, but a cache of its own and 512, 256 in place of
        // 0, 0. The vector adu is used again, as the full frame has already been copied out of it.
        SimulateSensorFrame(sensor, MakeSensorFrame(1024, 1024, 1, 512, 256), {}, 6, adu, subCache, 30);
        out.second.SetSize(1024, 1024, 1);
        for (size_t i = 0; i < adu.size(); ++i)
            out.second.Pixels[i] = uint16_t(std::clamp(adu[i], 0.0f, 65535.0f));
        return out;
    }();
    TDarkOffset offset;
    for (auto _ : state)
    {
        const bool found = MatchDarkOffset(frames.first, frames.second, offset);
        benchmark::DoNotOptimize(found);
    }
    // The counters show the offset left by the last pass.
    state.counters["x"] = offset.X;
    state.counters["y"] = offset.Y;
    state.counters["votes"] = offset.Votes;
}
BENCHMARK(BM_HotPixelCropMatch4096x2160)->Unit(benchmark::kMillisecond);

} // namespace
