// Loading an OpenNGC table of 14,000 rows, and RenderDsos of 100 objects (galaxies, globulars,
// planetaries and nebulae of 1' to 12') on the default view, with and without FastDeepSky. The
// render is measured with the integral cache warm, as the simulator redraws every frame.

#include "capture/sky/core/OrvoSkyDso.h"
#include "platform/classlib/Format.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <numbers>
#include <random>

namespace
{

using namespace capture;

void BM_LoadOpenNgc14000(benchmark::State& state)
{
    // The benchmark library may call this function several times to settle the iteration count;
    // the static directory is shared by those calls. The table is built before the timed loop and
    // is not measured.
    static orvo::testing::TTempDir temp;
    const std::string file = temp.Path() + "/NGC.csv";
    std::string text = "Name;Type;RA;Dec;Const;MajAx;MinAx;PosAng;B-Mag;V-Mag;J-Mag;SurfBr;Hubble;M;NGC;IC\n";
    const char* types[] = {"G", "GCl", "OCl", "PN", "HII", "Dup", "GPair", "Neb"};
    for (int32_t i = 0; i < 14000; ++i)
        text +=
            platform::Format("NGC%.4d;%s;%.2d:%.2d:%.2d.%.2d;%s%.2d:%.2d:%.2d.%d;And;%d.%.2d;%d.%.2d;%d;%d.%.2d;;;"
                             "%d.%.2d;Sb;;;\n",
                             {i,       types[i % 8], i % 24,        i % 60,  (i * 7) % 60, i % 100, i % 2 ? "-" : "+",
                              i % 90,  (i * 3) % 60, (i * 11) % 60, i % 10,  i % 20,       i % 100, i % 10,
                              i % 100, i % 180,      8 + i % 8,     i % 100, 20 + i % 4,   i % 100});
    orvo::testing::WriteTextFile(file, text);
    TOrvoDsos dsos;
    std::string error;
    for (auto _ : state)
        benchmark::DoNotOptimize(LoadOpenNgc(file, dsos, error, false));
    state.counters["objects"] = double(dsos.size());
}
BENCHMARK(BM_LoadOpenNgc14000)->Unit(benchmark::kMillisecond);

void BM_RenderDsos100(benchmark::State& state)
{
    const TOrvoSkyView view = DefaultSkyOptics();
    TOrvoSkyRender render;
    render.FastDeepSky = state.range(0) != 0;
    // A fixed seed draws the same scene for both arguments, so their times can be compared.
    std::mt19937 rng(100);
    std::uniform_real_distribution<double> u(-1, 1);
    const TOrvoDsoKind kinds[] = {TOrvoDsoKind::odkGalaxy, TOrvoDsoKind::odkGlobular, TOrvoDsoKind::odkPlanetary,
                                  TOrvoDsoKind::odkNebula};
    TOrvoDsos dsos(100);
    for (size_t i = 0; i < dsos.size(); ++i)
    {
        auto& d = dsos[i];
        d.Name = "Obj" + std::to_string(i);
        d.Kind = kinds[i % 4];
        // Offsets in radians around zero: about 14' either way in right ascension and 9' in
        // declination. Half the range of right ascension is negative.
        d.Ra = u(rng) * 0.004;
        d.Dec = u(rng) * 0.0025;
        // Maps the deviate from [-1, 1) to 1 to 12: -1 gives 1 and 0 gives 6.5.
        d.Major = 1 + 11 * (u(rng) + 1) / 2;
        d.Minor = d.Major * 0.6;
        d.Pa = 30.0 * double(i % 6);
        d.Mag = 10;
        // Kinds repeat every four objects, starting with a galaxy, so this marks every second
        // galaxy (0, 8, 16) and no other kind.
        d.EarlyType = i % 8 == 0;
    }
    TSingleArray image(size_t(view.Width) * size_t(view.Height));
    int32_t drawn = 0;
    for (auto _ : state)
        drawn = RenderDsos(view, render, dsos, image);
    state.counters["drawn"] = drawn;
}
// The argument sets FastDeepSky: 0 is off, 1 is on.
BENCHMARK(BM_RenderDsos100)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
