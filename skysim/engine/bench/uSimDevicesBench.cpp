// The simulated mount's ReadStatus with the whole error model running (periodic error and a
// misaligned polar axis), on a virtual clock that moves 1 s per call; and the load of the
// simulator's deep-sky list from a generated OpenNGC table of 14,000 rows (the size of the full
// catalogue), through the getter with its path changed before each load.

#include "platform/os/Files.h"
#include "skysim/engine/uObjectCatalog.h"
#include "skysim/engine/uSimDevices.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

namespace
{

using namespace skysim;

void BM_ReadStatusWithErrorModel(benchmark::State& state)
{
    capture::TManualSimClock clock;
    TSimSkyState sky;
    sky.PeArcsec = 6;
    sky.PePeriodS = 480;
    sky.PolarAltArcmin = 10;
    sky.PolarAzArcmin = -5;
    TSimMount mount(clock, sky);
    mount.Connect();
    mount.Unpark();
    mount.SetTracking(true);
    mount.ReadStatus();
    for (auto _ : state)
    {
        clock.Advance(1000);
        benchmark::DoNotOptimize(mount.ReadStatus());
    }
    state.counters["active"] = mount.ErrActive() ? 1 : 0;
}
BENCHMARK(BM_ReadStatusWithErrorModel)->Unit(benchmark::kMicrosecond);

void BM_LoadOpenNgcList(benchmark::State& state)
{
    static orvo::testing::TTempDir temp;
    const std::string a = temp / "a/NGC.csv", b = temp / "b/NGC.csv";
    std::string text = "Name;Type;RA;Dec;MajAx;MinAx;PosAng;B-Mag;V-Mag;SurfBr\n";
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 1);
    const char* types[] = {"G", "OCl", "GCl", "PN", "Neb", "HII", "*"};
    char line[160];
    for (int i = 0; i < 14000; ++i)
    {
        const double ra = 24 * u(rng), dec = 180 * u(rng) - 90;
        const int n =
            std::snprintf(line, sizeof line, "NGC%04d;%s;%02d:%02d:%05.2f;%+03d:%02d:%04.1f;%.2f;%.2f;%d;%.2f;;%.2f\n",
                          i, types[i % 7], int(ra), int(ra * 60) % 60, std::fmod(ra * 3600, 60.0), int(dec),
                          int(std::fabs(dec) * 60) % 60, std::fmod(std::fabs(dec) * 3600, 60.0), 10 * u(rng),
                          5 * u(rng), int(180 * u(rng)), 8 + 8 * u(rng), 20 + 4 * u(rng));
        text.append(line, size_t(n));
    }
    std::filesystem::create_directories(temp / "a");
    std::filesystem::create_directories(temp / "b");
    platform::WriteWholeFile(a, text);
    platform::WriteWholeFile(b, text);
    size_t objects = 0;
    int k = 0;
    for (auto _ : state)
    {
        SetObjectCatalogPath(++k % 2 ? a : b);
        objects = GetDsoCatalog()->size();
    }
    state.counters["objects"] = double(objects);
    ResetObjectCatalogs();
}
BENCHMARK(BM_LoadOpenNgcList)->Unit(benchmark::kMillisecond);

} // namespace
