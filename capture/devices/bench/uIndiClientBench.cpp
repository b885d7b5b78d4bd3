// The INDI client's BLOB path: base64 decoding, the memory a 30 MB image costs while it
// arrives, and the time from the element's last byte to the queued BLOB; the property store's
// cost for 20 000 and 40 000 properties, defined and updated or deleted (twice the count should
// cost about twice the time).

#include "capture/devices/uIndiClient.h"
#include "testing/OrvoMemory.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>

namespace
{

using namespace capture;

std::string Base64Of(size_t bytes)
{
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(bytes / 3 * 4 + 4);
    uint32_t x = 12345;
    for (size_t i = 0; i < bytes / 3 * 4; ++i)
    {
        x = x * 1103515245u + 12345u;
        out += abc[(x >> 16) & 63];
    }
    return out;
}

std::string BlobElement(size_t imageBytes)
{
    return "<setBLOBVector device=\"CCD\" name=\"CCD1\" state=\"Ok\"><oneBLOB name=\"CCD1\" size=\"" +
           std::to_string(imageBytes) + "\" format=\".fits\">\n" + Base64Of(imageBytes) +
           "\n</oneBLOB></setBLOBVector>\n";
}

void BM_Base64Decode(benchmark::State& state)
{
    const std::string text = Base64Of(30'000'000);
    std::vector<uint8_t> out;
    for (auto _ : state)
        benchmark::DoNotOptimize(IndiBase64Decode(text, out));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);

using orvo::testing::PeakResidentBytes;
using orvo::testing::ResetPeakResident;
using orvo::testing::ResidentBytes;

// Feeds the element in 64 KiB pieces as the reader does and hands it to the client; the
// counter "peak_per_image" is the growth of the resident peak over the image size.
void BM_PeakMemoryOf30MBBlob(benchmark::State& state)
{
    constexpr size_t kImage = 30'000'000;
    const std::string stream = BlobElement(kImage);
    double ratio = 0;
    for (auto _ : state)
    {
        TIndiClient client;
        TIndiXmlSplitter splitter;
        std::string element;
        const int64_t before = ResidentBytes();
        ResetPeakResident();
        for (size_t at = 0; at < stream.size(); at += 65536)
        {
            splitter.Feed(stream.data() + at, int32_t(std::min<size_t>(65536, stream.size() - at)));
            while (splitter.NextElement(element))
                client.HandleElement(std::move(element));
        }
        ratio = double(PeakResidentBytes() - before) / double(kImage);
        benchmark::DoNotOptimize(client.CountBlobs("CCD", false));
    }
    state.counters["peak_per_image"] = ratio;
}
BENCHMARK(BM_PeakMemoryOf30MBBlob)->Unit(benchmark::kMillisecond)->Iterations(3);

// From the last 64 KiB piece of a 30 MB BLOB to the queued record.
void BM_LastByteToQueuedBlob(benchmark::State& state)
{
    const std::string stream = BlobElement(30'000'000);
    const size_t last = stream.size() - 65536;
    TIndiClient client;
    for (auto _ : state)
    {
        state.PauseTiming();
        TIndiXmlSplitter splitter;
        std::string element;
        for (size_t at = 0; at < last; at += 65536)
            splitter.Feed(stream.data() + at, int32_t(std::min<size_t>(65536, last - at)));
        client.ClearBlobs("CCD");
        state.ResumeTiming();
        splitter.Feed(stream.data() + last, int32_t(stream.size() - last));
        while (splitter.NextElement(element))
            client.HandleElement(std::move(element));
        benchmark::DoNotOptimize(client.CountBlobs("CCD", false));
    }
}
BENCHMARK(BM_LastByteToQueuedBlob)->Unit(benchmark::kMillisecond);

// Definitions of `count` distinct properties, then one update of each.
void BM_PropertyStore(benchmark::State& state)
{
    const int count = int(state.range(0));
    std::vector<std::string> elements;
    for (int i = 0; i < count; ++i)
        elements.push_back("<defNumberVector device=\"Dev\" name=\"P" + std::to_string(i) +
                           "\" state=\"Idle\" perm=\"rw\"><defNumber name=\"V\" min=\"0\" max=\"10\" "
                           "step=\"1\">1</defNumber></defNumberVector>");
    for (int i = 0; i < count; ++i)
        elements.push_back("<setNumberVector device=\"Dev\" name=\"P" + std::to_string(i) +
                           "\" state=\"Ok\"><oneNumber name=\"V\">2</oneNumber></setNumberVector>");
    for (auto _ : state)
    {
        TIndiClient client;
        for (const std::string& e : elements)
            client.HandleElement(std::string(e));
        benchmark::DoNotOptimize(client.GetCounter());
    }
}
BENCHMARK(BM_PropertyStore)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

// Definitions of `count` distinct properties, then the deletion of each by its name (twice the
// count should cost about twice the time).
void BM_PropertyDeletion(benchmark::State& state)
{
    const int count = int(state.range(0));
    std::vector<std::string> definitions, deletions;
    for (int i = 0; i < count; ++i)
    {
        definitions.push_back("<defNumberVector device=\"Dev\" name=\"P" + std::to_string(i) +
                              "\" state=\"Idle\" perm=\"rw\"><defNumber name=\"V\">1</defNumber></defNumberVector>");
        deletions.push_back("<delProperty device=\"Dev\" name=\"P" + std::to_string(i) + "\"/>");
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        TIndiClient client;
        for (const std::string& e : definitions)
            client.HandleElement(std::string(e));
        state.ResumeTiming();
        for (const std::string& e : deletions)
            client.HandleElement(std::string(e));
        benchmark::DoNotOptimize(client.GetDevices());
    }
}
BENCHMARK(BM_PropertyDeletion)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

} // namespace
