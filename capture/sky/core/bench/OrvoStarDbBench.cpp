// Cone searches of 1° to magnitude 15 on a generated all-sky database (about 150 stars per
// square degree down to magnitude 15), with the cache cold (tiles read from the files) and warm.

#include "capture/sky/core/OrvoStarDb.h"
#include "platform/os/Files.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <numbers>
#include <random>

namespace
{

using namespace capture;

// Writes every tile with stars spread evenly over its area, magnitudes 5.0 to 15.9.
std::string MakeDatabase()
{
    static orvo::testing::TTempDir temp;
    static std::string folder;
    // Both benchmarks share one generated database per process; later calls return here.
    if (!folder.empty())
        return folder;
    folder = temp.Path();
    std::mt19937 rng(15);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double squareDegrees = 41253.0 / StarDbTiles;
    for (int32_t tile = 1; tile <= StarDbTiles; ++tile)
    {
        const std::string suffix = TileFileSuffix(tile);
        // Takes ring and position back out of the suffix: "0301" gives ring 3 and k = 0.
        const int32_t ring = std::stoi(suffix.substr(0, 2));
        const int32_t k = std::stoi(suffix.substr(2)) - 1;
        const int32_t n = StarDbTilesPerRing[ring - 1];
        double lower = 0, upper = 0;
        RingDecBounds(ring, lower, upper);
        std::string data(108, ' ');
        // Completes the 110-byte header with record type 1 and record size 5, so the decoder
        // reports no colour.
        data += char(1);
        data += char(5);
        // 150 stars on each of about 27.95 square degrees, shared by 110 magnitude steps, makes 38
        // stars a step.
        const int32_t perGroup = int32_t(150.0 * squareDegrees / 110.0);
        // Brightness must fall through the file, because the decoder stops at the first header
        // fainter than its limit.
        for (int32_t tenths = 50; tenths < 160; ++tenths)
        {
            data += std::string{char(0xFF), char(0xFF), char(0xFF)};
            const double dec = 0.5 * (lower + upper);
            // Rounds down, not towards zero, because the decoder only adds the low 16 bits, in the
            // south too.
            const int32_t high = int32_t(std::floor(dec * 8388608.0 / (std::numbers::pi / 2) / 65536.0));
            data += char(high + 128);
            data += char(tenths + 16);
            for (int32_t i = 0; i < perGroup; ++i)
            {
                const double ra = (k + unit(rng)) * 2 * std::numbers::pi / n;
                const int32_t ru = int32_t(ra * 16777216.0 / (2 * std::numbers::pi)) & 0xFFFFFF;
                const int32_t du = int32_t(unit(rng) * 65535);
                data += {char(ru & 0xFF), char((ru >> 8) & 0xFF), char(ru >> 16), char(du & 0xFF), char(du >> 8)};
            }
        }
        platform::WriteWholeFile(folder + "d50_" + suffix + ".1476", data);
    }
    return folder;
}

void BM_ConeCold(benchmark::State& state)
{
    TOrvoStarDb db(MakeDatabase());
    TOrvoDbStars stars;
    for (auto _ : state)
    {
        // Clearing drops the decoded tiles only. The system may still hold the files in memory, so
        // this measures reading and decoding rather than the disk.
        db.ClearCache();
        benchmark::DoNotOptimize(db.ConeSearch(stars, 1.2, 0.4, std::numbers::pi / 180, 15.0f));
    }
    state.counters["stars"] = double(stars.size());
}
BENCHMARK(BM_ConeCold)->Unit(benchmark::kMillisecond);

void BM_ConeWarm(benchmark::State& state)
{
    TOrvoStarDb db(MakeDatabase());
    TOrvoDbStars stars;
    // An untimed search fills the cache; tiles loaded to magnitude 15 are not read again by the
    // equal searches in the loop.
    db.ConeSearch(stars, 1.2, 0.4, std::numbers::pi / 180, 15.0f);
    for (auto _ : state)
        benchmark::DoNotOptimize(db.ConeSearch(stars, 1.2, 0.4, std::numbers::pi / 180, 15.0f));
    state.counters["stars"] = double(stars.size());
}
BENCHMARK(BM_ConeWarm)->Unit(benchmark::kMicrosecond);

} // namespace
