// Alpaca image transfer of a 4656 x 3520 UInt16 image: ImageBytes decoding against a memcpy of
// its bytes, the fast JSON scan against nlohmann-json parsing plus the general path, and
// ReadImage over loopback from the tests' fake server in both forms.

#include "capture/devices/tests/AlpacaFakeServer.h"
#include "capture/devices/uAlpacaCamera.h"
#include "capture/devices/uAlpacaClient.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <nlohmann/json.hpp>

namespace
{

using namespace capture;

constexpr int32_t kW = 4656;
constexpr int32_t kH = 3520;

// Row-major reference image, built once from a fixed seed, so both transfer forms carry the same
// pixels in every run.
const std::vector<uint16_t>& Truth()
{
    static const std::vector<uint16_t> truth = []
    {
        std::vector<uint16_t> t(size_t(kW) * kH);
        uint32_t state = 12345;
        for (auto& v : t)
            v = uint16_t((state = state * 1664525u + 1013904223u) >> 20); // 12-bit camera values
        return t;
    }();
    return truth;
}

const std::string& ImageBytesBody()
{
    static const std::string body = []
    {
        const auto& truth = Truth();
        std::string data(truth.size() * 2, '\0');
        // The body runs column by column, with y changing fastest, while Truth runs row by row.
        // Pixel x=1, y=0 is sample 1 of Truth but lands at byte (1 * 3520 + 0) * 2 = 7040 of the
        // data.
        for (int32_t x = 0; x < kW; ++x)
            for (int32_t y = 0; y < kH; ++y)
                std::memcpy(&data[(size_t(x) * kH + y) * 2], &truth[size_t(y) * kW + x], 2);
        // The 44 is the offset of the pixel data within the body; BM_MemcpyOfTheImage skips the
        // same number of bytes, so the two have to change together.
        return test::MakeImageBytes(8, 2, kW, kH, 1, data, 0, 44, 1, 8);
    }();
    return body;
}

const std::string& JsonBody()
{
    static const std::string body = test::MakeJsonImage(Truth(), kW, kH, 1);
    return body;
}

void BM_ImageBytesDecode(benchmark::State& state)
{
    ImageBytesBody(); // built before the clock runs
    TFramePixels pixels;
    TAlpacaImage image;
    for (auto _ : state)
    {
        DecodeImageBytes(ImageBytesBody(), pixels, image);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ImageBytesBody().size()));
}
BENCHMARK(BM_ImageBytesDecode)->Unit(benchmark::kMillisecond);

// Copies 4656 * 3520 * 2 = 32,778,240 bytes without reordering them, which makes it a floor for a
// decoder that also has to turn columns into rows.
void BM_MemcpyOfTheImage(benchmark::State& state)
{
    std::vector<uint16_t> out(Truth().size());
    for (auto _ : state)
    {
        std::memcpy(out.data(), ImageBytesBody().data() + 44, out.size() * 2);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size() * 2));
}
BENCHMARK(BM_MemcpyOfTheImage)->Unit(benchmark::kMillisecond);

void BM_JsonFastScan(benchmark::State& state)
{
    JsonBody();
    TFramePixels pixels;
    TAlpacaImage image;
    for (auto _ : state)
    {
        DecodeJsonImage(JsonBody(), 200, pixels, image);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["MB"] = double(JsonBody().size()) / 1e6;
}
BENCHMARK(BM_JsonFastScan)->Unit(benchmark::kMillisecond);

void BM_JsonTreeAndGeneralPath(benchmark::State& state)
{
    JsonBody();
    TFramePixels pixels;
    TAlpacaImage image;
    for (auto _ : state)
    {
        // Parsing stays inside the loop, so the figure covers building the whole JSON tree as well
        // as converting it.
        AlpacaJsonImage(nlohmann::json::parse(JsonBody()), pixels, image);
        benchmark::DoNotOptimize(pixels.data());
    }
}
// The fixed count of three keeps the library from choosing its own number of passes.
BENCHMARK(BM_JsonTreeAndGeneralPath)->Unit(benchmark::kMillisecond)->Iterations(3);

// ReadImage of the camera over loopback; arg 1: ImageBytes, 0: JSON.
void BM_ReadImageLoopback(benchmark::State& state)
{
    ImageBytesBody();
    JsonBody();
    test::TFakeAlpacaServer fake;
    fake.SetValues("camera", test::FakeCameraValues());
    const bool binary = state.range(0) == 1;
    // Only the body and its content type differ between the two arguments; the camera calls below
    // are the same.
    fake.Set("camera", "imagearray",
             binary ? test::TFakeAnswer::Raw(ImageBytesBody(), "application/imagebytes")
                    : test::TFakeAnswer::Raw(JsonBody()));
    {
        // The inner block destroys the camera while the fake server it is connected to still
        // exists.
        TAlpacaCamera camera("127.0.0.1", fake.Port(), 0);
        camera.Connect();
        TQVFrame frame;
        for (auto _ : state)
        {
            camera.ReadImage(frame);
            benchmark::DoNotOptimize(frame.Pixels.data());
        }
        state.counters["body_MB"] = double(camera.Image.ResponseBytes) / 1e6;
    }
}
// Wall-clock time is used because waiting for the socket costs this thread hardly any CPU time.
BENCHMARK(BM_ReadImageLoopback)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
