// The numeric core as one chain on a generated 512 x 512 pair (diffraction, 40 nm astigmatism,
// 25 nm coma, 30 nm spherical, a disc of about 400 px) with a budget of 8 threads: mapping,
// calibration and the geometric solve alone, and with the DM fit of the same pair.

#include "platform/os/Parallel.h"
#include "roddier/tests/RoddierChain.h"
#include "roddier/tests/RoddierGeneratedPair.h"

#include <benchmark/benchmark.h>

namespace
{

using roddier::testing::TChainInput;

const TChainInput& Input()
{
    static const TChainInput in = []
    {
        const roddier::testing::TGeneratedPair g = roddier::testing::GeneratePair(
            {"--mode", "diffraction", "--defocus-mm", "7.5", "--size", "512", "--turn-extra", "--level", "2000",
             "--background", "20", "--terms", "2,2,40;3,1,25;4,0,30"});
        TChainInput c;
        c.Intra = g.Intra.Clone();
        c.Extra = g.Extra.Clone();
        c.Instrument = {200, 1000, 3.76, 1, 550, 7.5};
        c.DiscDiameterPx = 2 * g.Truth["radius_px"].get<double>();
        c.DmGrid = 0;
        return c;
    }();
    return in;
}

void Chain(benchmark::State& state, bool dm)
{
    TChainInput in = Input();
    in.Intra = Input().Intra.Clone();
    in.Extra = Input().Extra.Clone();
    in.DmFit = dm;
    platform::SetProcessorCount(8);
    const platform::TThreadBudget budget(8);
    for (auto _ : state)
    {
        const roddier::testing::TChainOutput out = roddier::testing::RunRoddierChain(in);
        if (out.Final->Failed)
            state.SkipWithError(out.Final->RejectionReason.c_str());
        benchmark::DoNotOptimize(out.Final->RmsNm);
    }
    platform::SetProcessorCount(0);
}

void BM_ChainGeometric(benchmark::State& state)
{
    Chain(state, false);
}
void BM_ChainWithDmFit(benchmark::State& state)
{
    Chain(state, true);
}
BENCHMARK(BM_ChainGeometric)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainWithDmFit)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
