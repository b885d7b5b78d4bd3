// The simulator's own star files against the solver's database on the same 2 million stars
// (about 48 per square degree, magnitudes 4 to 16): 1-degree cones read from the files (the
// database's cache cleared before each cone, since the own-file source reads its tiles on every
// query), and the import of a 1-million-line CSV against reading that file alone.

#include "platform/os/Files.h"
#include "skysim/engine/SkySimCatalogs.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <random>

namespace
{

using namespace skysim;
// Builds one random sky on first use and times four jobs on the files made from it. Sky() writes
// the same stars as two CSV files, as the own-format file imported from the larger CSV, and as
// database tiles. The two cone benchmarks walk the same six centres and report stars found per
// cone, so both speed and results can be compared. The import and line-reading benchmarks share
// the smaller CSV.
constexpr double Pi = std::numbers::pi;

struct TSky
{
    orvo::testing::TTempDir Temp;
    std::string Csv1M;
    std::string OrvoFile;
    std::string DbFolder;
};

// Writes the first count stars, which must not exceed stars.size(), in degrees, and hands the name
// back so a caller can store it at once.
std::string WriteCsv(const std::string& name, const std::vector<TOrvoDbStar>& stars, size_t count)
{
    std::string text = "ra,dec,mag\n";
    char line[96];
    for (size_t i = 0; i < count; ++i)
    {
        // The longest row, such as 360.00000000,-90.00000000,16.00 with its newline, has 32
        // characters, so nothing is cut and n is the length to append.
        const int n = std::snprintf(line, sizeof line, "%.8f,%.8f,%.2f\n", stars[i].RaRad * 180 / Pi,
                                    stars[i].DecRad * 180 / Pi, double(stars[i].Mag));
        text.append(line, size_t(n));
    }
    platform::WriteWholeFile(name, text);
    return name;
}

// The solver's tiles of the same stars: per tile by magnitude tenths, a header record whenever
// the declination's high part or the magnitude changes.
void WriteDatabase(const std::string& folder, const std::vector<TOrvoDbStar>& stars)
{
    std::vector<std::vector<const TOrvoDbStar*>> tiles(capture::StarDbTiles);
    for (const TOrvoDbStar& s : stars)
        tiles[size_t(capture::TileOfPosition(s.RaRad, s.DecRad) - 1)].push_back(&s);
    for (int32_t t = 1; t <= capture::StarDbTiles; ++t)
    {
        auto& list = tiles[size_t(t - 1)];
        const auto key = [](const TOrvoDbStar* s)
        {
            // floor, not truncation, keeps the low part within 0 to 65535 south of the equator.
            // For -0.2 rad, units is -1068071, the high part -17 and the low part -1068071 + 17 *
            // 65536 = 46041.
            const int32_t units = int32_t(std::floor(s->DecRad * 8388608.0 / (Pi / 2)));
            return std::pair<int32_t, int32_t>{int32_t(std::lround(s->Mag * 10)), int32_t(std::floor(units / 65536.0))};
        };
        // Sorting brings equal keys together, so each pair of magnitude and high part needs only
        // one header record in a tile.
        std::sort(list.begin(), list.end(), [&](auto a, auto b) { return key(a) < key(b); });
        std::string data(108, ' ');
        data += char(1);
        data += char(5);
        // No real key is this low, so the first star of a tile gets a header.
        std::pair<int32_t, int32_t> last{-1000, -1000};
        for (const TOrvoDbStar* s : list)
        {
            const auto k = key(s);
            if (k != last)
            {
                // The offsets make both values non-negative: high part -17 is stored as 111,
                // magnitude 4.0 as 40 + 16 = 56.
                data += {char(0xFF), char(0xFF), char(0xFF), char(k.second + 128), char(k.first + 16)};
                last = k;
            }
            // The full circle maps to 24 bits, low byte first: a right ascension of Pi / 2 gives
            // 0x400000, stored as 00 00 40.
            const int32_t ru = int32_t(s->RaRad * 16777216.0 / (2 * Pi)) & 0xFFFFFF;
            const int32_t du = int32_t(std::floor(s->DecRad * 8388608.0 / (Pi / 2))) - k.second * 65536;
            data += {char(ru & 0xFF), char((ru >> 8) & 0xFF), char(ru >> 16), char(du & 0xFF), char(du >> 8)};
        }
        platform::WriteWholeFile(folder + "d50_" + capture::TileFileSuffix(t) + ".1476", data);
    }
}

TSky& Sky()
{
    static TSky s;
    static bool made = false;
    if (!made)
    {
        made = true;
        std::mt19937_64 rng(2024);
        std::uniform_real_distribution<double> u(0, 1);
        std::vector<TOrvoDbStar> stars(2000000);
        for (TOrvoDbStar& star : stars)
            star = {2 * Pi * u(rng), std::asin(2 * u(rng) - 1), float(4 + 12 * std::pow(u(rng), 0.3)), 0.5f};
        s.Csv1M = WriteCsv(s.Temp / "stars1m.csv", stars, 1000000);
        const std::string csv2M = WriteCsv(s.Temp / "stars2m.csv", stars, stars.size());
        TSkyImportSpec spec;
        spec.SkipLines = 1;
        spec.RaCol = 1;
        spec.DecCol = 2;
        spec.MagCol = 3;
        int32_t imported = 0, skipped = 0;
        std::string error;
        s.OrvoFile = s.Temp / "stars2m.orvostars";
        ImportTextCatalog(csv2M, s.OrvoFile, spec, imported, skipped, error);
        s.DbFolder = s.Temp.Path();
        WriteDatabase(s.DbFolder, stars);
    }
    return s;
}

// Paired by index with ConeDec; the first and last centres lie close to right ascension 0, on
// either side of it.
constexpr double ConeRa[] = {0.01, 1.2, 2.5, 4.0, 5.5, 6.27};
constexpr double ConeDec[] = {0.0, 0.4, -0.9, 1.3, -0.2, 0.7};

void BM_OrvoStarsCone1Deg(benchmark::State& state)
{
    TSkyOrvoSource source(Sky().OrvoFile);
    TOrvoDbStars stars;
    size_t i = 0, found = 0;
    for (auto _ : state)
    {
        found += size_t(source.QueryStars(stars, ConeRa[i % 6], ConeDec[i % 6], Pi / 180, 99));
        ++i;
    }
    state.counters["stars"] = double(found) / double(i);
}
BENCHMARK(BM_OrvoStarsCone1Deg)->Unit(benchmark::kMillisecond);

void BM_StarDbCone1DegCold(benchmark::State& state)
{
    capture::TOrvoStarDb db(Sky().DbFolder);
    TOrvoDbStars stars;
    size_t i = 0, found = 0;
    for (auto _ : state)
    {
        db.ClearCache();
        found += size_t(db.ConeSearch(stars, ConeRa[i % 6], ConeDec[i % 6], Pi / 180, 99.0f));
        ++i;
    }
    state.counters["stars"] = double(found) / double(i);
}
BENCHMARK(BM_StarDbCone1DegCold)->Unit(benchmark::kMillisecond);

void BM_ImportCsv1M(benchmark::State& state)
{
    TSkyImportSpec spec;
    spec.SkipLines = 1;
    spec.RaCol = 1;
    spec.DecCol = 2;
    spec.MagCol = 3;
    // Calling Sky() here builds the files before the timed loop starts.
    const std::string out = Sky().Temp / "import.orvostars";
    for (auto _ : state)
    {
        int32_t imported = 0, skipped = 0;
        std::string error;
        benchmark::DoNotOptimize(ImportTextCatalog(Sky().Csv1M, out, spec, imported, skipped, error));
    }
}
BENCHMARK(BM_ImportCsv1M)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadCsv1MLines(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::ifstream in(Sky().Csv1M, std::ios::binary);
        std::string line;
        size_t n = 0;
        while (std::getline(in, line))
            n += line.size();
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_ReadCsv1MLines)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
