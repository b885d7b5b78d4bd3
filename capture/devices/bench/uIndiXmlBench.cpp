// The INDI stream reader on a 40 MB setBLOBVector fed in 64 KiB pieces, as the reader thread
// receives it, against memchr over the same bytes (the floor: one pass looking for "<").

#include "capture/devices/uIndiXml.h"

#include <benchmark/benchmark.h>
#include <cstring>

namespace
{

using namespace capture;

// Times three independent paths: splitting plus parsing a large BLOB element, a bare scan over the
// same bytes, and entity unescaping on a text of its own. The first two share one static string,
// built on first use, so both report bytes per second over identical input.
const std::string& BlobElement()
{
    static const std::string element = []
    {
        std::string payload(40'000'000, 'Q');
        // Puts a newline after every 76 characters, at indices 76, 153, 230 and so on, so the
        // payload has line breaks like wrapped base64.
        for (size_t i = 76; i < payload.size(); i += 77)
            payload[i] = '\n';
        return "<setBLOBVector device=\"CCD Simulator\" name=\"CCD1\" state=\"Ok\"><oneBLOB name=\"CCD1\" "
               "size=\"30000000\" "
               "format=\".fits\">\n" +
               payload + "\n</oneBLOB></setBLOBVector>\n";
    }();
    return element;
}

void BM_SplitAndParse(benchmark::State& state)
{
    const std::string& stream = BlobElement();
    constexpr size_t kPiece = 65536;
    // The splitter outlives the iterations, so the stream has to end with a complete element; a
    // partial one would run into the next pass.
    TIndiXmlSplitter splitter;
    std::string element;
    for (auto _ : state)
    {
        size_t nodes = 0;
        for (size_t at = 0; at < stream.size(); at += kPiece)
        {
            // The 40 MB stream takes 611 pieces, and the min keeps the shorter last one within the
            // string.
            splitter.Feed(stream.data() + at, int32_t(std::min(kPiece, stream.size() - at)));
            while (splitter.NextElement(element))
            {
                auto node = ParseIndiXmlConsuming(std::move(element));
                // The move leaves the string in an unspecified state, so it gets a fresh value
                // before the splitter uses it again.
                element = std::string();
                nodes += node ? node->Children.size() : 0;
            }
        }
        benchmark::DoNotOptimize(nodes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(BM_SplitAndParse)->Unit(benchmark::kMillisecond);

void BM_MemchrFloor(benchmark::State& state)
{
    const std::string& stream = BlobElement();
    for (auto _ : state)
    {
        size_t hits = 0;
        const char* p = stream.data();
        const char* end = p + stream.size();
        while (p < end)
        {
            const void* hit = std::memchr(p, '<', size_t(end - p));
            if (hit == nullptr)
                break;
            ++hits;
            // Stepping past the hit is what ends the loop. The element holds four "<", all in its
            // tags, so nearly all the time goes into one long scan.
            p = static_cast<const char*>(hit) + 1;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(BM_MemchrFloor)->Unit(benchmark::kMillisecond);

void BM_Unescape(benchmark::State& state)
{
    std::string text(4'000'000, 'a');
    // Five characters replace five, so the length stays at 4,000,000 while 40,000 entities are
    // spread through the text.
    for (size_t i = 0; i < text.size(); i += 100)
        text.replace(i, 5, "&amp;");
    for (auto _ : state)
        benchmark::DoNotOptimize(IndiXmlUnescape(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Unescape)->Unit(benchmark::kMillisecond);

} // namespace
