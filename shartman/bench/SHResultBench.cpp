// Speed of the set result (2000 lenslets x 20 images, displacements of a few Zernike terms with
// seeded noise), and of the zonal integration of 10 000 lenslets (time; its memory grows with
// the edge list, linearly). scipy's sparse CG on the same system: zonal_cg.py.

#include "shartman/engine/SHResult.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace
{

using namespace shartman;

struct TBenchSet
{
    TSHReference Ref;
    TSHImageEvals Evals;
    TSHOptions Options;
};

// A 52 x 52 lattice of pitch 30 px with a pupil of radius 750 px: about 2000 lenslets inside.
const TBenchSet& BenchSet()
{
    static const TBenchSet set = []
    {
        TBenchSet s;
        TSHGrid g;
        g.Valid = true;
        g.ColStepX = g.RowStepY = 30;
        g.Pitch = 30;
        g.OriginX = g.OriginY = 20;
        IdealGridSpots(s.Ref.Spots, g, 1600, 1600);
        s.Ref.Grid = g;
        s.Ref.Valid = true;
        s.Options.Pupil = {true, 800, 800, 750};
        framework::TOrvoRandom rng;
        framework::RandomSeed(rng, 7);
        for (int32_t u = 0; u < 20; ++u)
        {
            TSHImageEval e;
            e.Ok = true;
            e.Spots.resize(s.Ref.Spots.size());
            for (size_t k = 0; k < e.Spots.size(); ++k)
            {
                const double x = (s.Ref.Spots[k].X - 800) / 750, y = -(s.Ref.Spots[k].Y - 800) / 750;
                TSHMeasSpot& m = e.Spots[k];
                m.Valid = true;
                m.Found = true;
                m.DX = 0.3 * x * y + 0.2 * (x * x - y * y) + 0.01 * framework::RandomGauss(rng);
                m.DY = -0.2 * x + 0.1 * y * y + 0.01 * framework::RandomGauss(rng);
            }
            s.Evals.push_back(std::move(e));
        }
        return s;
    }();
    return set;
}

void BM_ComputeSetResult(benchmark::State& state)
{
    const TBenchSet& s = BenchSet();
    TSHResult r;
    for (auto _ : state)
    {
        ComputeSetResult(r, TSHSensor{}, TSHSystem{}, s.Options, s.Ref, s.Evals, {});
        benchmark::DoNotOptimize(r.RmsNm);
    }
    state.counters["lenslets"] = double(r.Lenslets.size());
    state.counters["images"] = double(s.Evals.size());
}
BENCHMARK(BM_ComputeSetResult)->Unit(benchmark::kMillisecond);

void BM_ReconstructZonal(benchmark::State& state)
{
    const auto side = int32_t(state.range(0));
    std::vector<TZonalInput> in;
    std::vector<int32_t> nbr;
    for (int32_t c = 0; c < side; ++c)
        for (int32_t r = 0; r < side; ++r)
        {
            const double x = (c - side / 2.0) / side * 2, y = (r - side / 2.0) / side * 2;
            in.push_back({x, y, 100 * x * y + 40 * x, 50 * x * x + 60 * y});
            const int32_t k = c * side + r;
            nbr.push_back(c + 1 < side ? k + side : -1);
            nbr.push_back(c > 0 ? k - side : -1);
            nbr.push_back(r + 1 < side ? k + 1 : -1);
            nbr.push_back(r > 0 ? k - 1 : -1);
        }
    framework::TDoubleVector v;
    for (auto _ : state)
        benchmark::DoNotOptimize(ReconstructZonal(in, int32_t(in.size()), nbr, 4, v));
    state.counters["lenslets"] = double(in.size());
    // Edges (i, j, g) and five vectors of n doubles: the working memory in bytes.
    state.counters["bytes"] = double(2 * in.size() * 16 + 5 * in.size() * 8);
}
BENCHMARK(BM_ReconstructZonal)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace
