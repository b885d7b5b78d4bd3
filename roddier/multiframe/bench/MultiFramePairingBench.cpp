// The greedy pairing of 1000 frames (500 INTRA, 500 EXTRA keys, defocus on a 0.01 mm grid, so that
// many candidates tie and the stable sort decides): 250,000 candidates.

#include "roddier/multiframe/MultiFramePairing.h"

#include <benchmark/benchmark.h>
#include <random>

namespace
{

using namespace roddier;

void BM_PairKeys1000(benchmark::State& state)
{
    std::mt19937 rng(1000);
    std::uniform_int_distribution<int> grid(50, 200);
    TPairingKeys intra, extra;
    for (int32_t f = 0; f < 1000; ++f)
    {
        TPairingKeys& list = f % 2 ? extra : intra;
        list.push_back({f, int32_t(list.size()), grid(rng) / 100.0, TDefocusSource::dsFrame, false});
    }
    TMultiFrameOptions o = DefaultMultiFrameOptions();
    o.PairingMode = TPairingMode::pmAllowAsymmetric;
    size_t pairsFound = 0;
    for (auto _ : state)
    {
        TPairingKeys a = intra, b = extra;
        TFramePairIndexArray pairs;
        TUnpairedFrameArray unpaired;
        std::string warnings;
        PairKeys(a, b, o, pairs, unpaired, warnings);
        pairsFound = pairs.size();
        benchmark::DoNotOptimize(pairs.data());
        benchmark::ClobberMemory();
    }
    state.counters["pairs"] = double(pairsFound);
}
BENCHMARK(BM_PairKeys1000)->Unit(benchmark::kMillisecond);

} // namespace
