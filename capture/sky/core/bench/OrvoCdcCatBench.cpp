// Cone searches of 1 degree to magnitude 15 in the generated 9537-file layout (cdc_fixture.py):
// "cold" builds a new star source for every query (the region index is rebuilt from the files),
// "warm" reuses one source. The files-opened counter shows how few data files a cone touches.

#include "capture/sky/core/OrvoCdcCat.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <numbers>

namespace
{

using namespace capture;
constexpr double Deg = std::numbers::pi / 180.0;

const std::string& Layout()
{
    static const std::string dir = orvo::testing::GeneratedDir("capture/sky/core/tests/cdc_fixture.py") + "/star9537";
    return dir;
}

void BM_CdcCone9537Cold(benchmark::State& state)
{
    int64_t opened = 0, found = 0, queries = 0;
    for (auto _ : state)
    {
        TOrvoCdcStars src(Layout());
        TOrvoDbStars stars;
        found += src.Query(181 * Deg, 7.4 * Deg, 1 * Deg, 15, 2000, stars);
        opened += src.FilesOpened();
        ++queries;
    }
    state.counters["files"] = double(opened) / double(queries);
    state.counters["stars"] = double(found) / double(queries);
}
BENCHMARK(BM_CdcCone9537Cold)->Unit(benchmark::kMillisecond);

void BM_CdcCone9537Warm(benchmark::State& state)
{
    TOrvoCdcStars src(Layout());
    TOrvoDbStars stars;
    int64_t found = 0, queries = 0;
    for (auto _ : state)
    {
        found += src.Query(181 * Deg, 7.4 * Deg, 1 * Deg, 15, 2000, stars);
        ++queries;
    }
    state.counters["files"] = double(src.FilesOpened()) / double(queries);
    state.counters["stars"] = double(found) / double(queries);
}
BENCHMARK(BM_CdcCone9537Warm)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
