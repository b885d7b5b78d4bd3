// The object catalogue at its real size: loading a 30,000-line deep_sky.csv and one search per
// keystroke as the user types (bodies included, 40 results, as the picker asks).

#include "capture/sky/solve/uObjectCatalog.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <cstring>

namespace
{

using namespace capture;

// Each field is computed from the row number, so every run loads the same text and timings can be
// compared.
std::string CatalogueFile(const orvo::testing::TTempDir& dir)
{
    std::string text = "RA,DEC,NAME,LENGTH,WIDTH,PA\n";
    for (int i = 0; i < 30000; ++i)
    {
        // Row 0 meets all three conditions below and gets the longest alias list,
        // "NGC_1/IC_1/PGC_100000/Galaxy_in_Group_0"; row 1 is plain "NGC_2".
        std::string names = "NGC_" + std::to_string(i + 1);
        if (i % 3 == 0)
            names += "/IC_" + std::to_string(i / 3 + 1);
        if (i % 7 == 0)
            names += "/PGC_" + std::to_string(100000 + i);
        if (i % 11 == 0)
            names += "/Galaxy_in_Group_" + std::to_string(i % 500);
        // The second product passes 3.1 billion in the last rows, beyond 32 bits, hence int64_t.
        // Row 1 gives 7919 and 104729 - 324000 = -219271.
        text += std::to_string((int64_t(i) * 7919) % 864000) + "," +
                std::to_string((int64_t(i) * 104729) % 648000 - 324000) + "," + names + "," +
                std::to_string(10 + i % 300) + "," + std::to_string(5 + i % 200) + "," + std::to_string(i % 180) + "\n";
    }
    const std::string file = dir / "deep_sky.csv";
    orvo::testing::WriteTextFile(file, text);
    return file;
}

void BM_LoadCatalogue30000(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    const std::string file = CatalogueFile(dir);
    for (auto _ : state)
    {
        // A new catalogue per pass makes every load start from empty; writing the file stays
        // outside the timed loop.
        TObjectCatalog catalog;
        benchmark::DoNotOptimize(catalog.Load(file));
    }
}
BENCHMARK(BM_LoadCatalogue30000)->Unit(benchmark::kMillisecond)->Repetitions(3);

// One search per keystroke of "galaxy in gr", "NGC 700" and "ma" (bodies first).
void BM_SearchPerKeystroke30000(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    TObjectCatalog catalog;
    catalog.Load(CatalogueFile(dir));
    const char* typed[] = {"galaxy in gr", "NGC 700", "ma"};
    // Holds every prefix of the three texts, 12 + 7 + 2 = 21 queries.
    std::vector<std::string> queries;
    for (const char* t : typed)
        for (size_t n = 1; n <= std::strlen(t); ++n)
            queries.emplace_back(t, n);
    size_t q = 0;
    std::vector<TSkyObject> results;
    for (auto _ : state)
    {
        catalog.Search(results, queries[q], 40);
        benchmark::DoNotOptimize(results.data());
        // Wraps after the last prefix, so the reported time is a mean over short and long queries.
        q = (q + 1) % queries.size();
    }
}
BENCHMARK(BM_SearchPerKeystroke30000)->Unit(benchmark::kMillisecond)->Repetitions(3);

} // namespace
