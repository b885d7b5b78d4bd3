// Speed of the measurement of one image against its reference (1600 lenslets on a 2448 x 2048
// frame of the seeded generator), against the free detection alone on the same frame.

#include "shartman/engine/SHMeasure.h"
#include "shartman/tests/SHTestData.h"

#include <benchmark/benchmark.h>

namespace
{

using namespace shartman;

const framework::TDoubleImage& Frame()
{
    static const framework::TDoubleImage frame = sh_test::SingleSceneFrame("bench2448");
    return frame;
}

// The reference: the frame's own spots with their lattice.
const TSHReference& Reference()
{
    static const TSHReference ref = []
    {
        TSHReference r;
        TSHSensor s;
        s.PitchUm = 250; // 50 px of 5 um
        ReferenceFromImage(Frame(), s, TSpotOptions{}, "bench2448", r, 65535);
        return r;
    }();
    return ref;
}

void BM_MeasureSpots(benchmark::State& state)
{
    const TSHReference& ref = Reference();
    TSHMeasSpots spots;
    TSHMeasureInfo info;
    for (auto _ : state)
    {
        MeasureSpots(spots, Frame(), ref.Spots, TSpotOptions{}, info, 65535, ref.Grid.Pitch);
        benchmark::DoNotOptimize(spots.data());
    }
    state.counters["lenslets"] = double(ref.Spots.size());
    state.counters["valid"] = double(info.ValidCount);
}
BENCHMARK(BM_MeasureSpots)->Unit(benchmark::kMillisecond);

void BM_DetectSpotsInImage(benchmark::State& state)
{
    TSHSpots spots;
    for (auto _ : state)
    {
        DetectSpotsInImage(spots, Frame(), TSpotOptions{}, 50, 65535);
        benchmark::DoNotOptimize(spots.data());
    }
    state.counters["spots"] = double(spots.size());
}
BENCHMARK(BM_DetectSpotsInImage)->Unit(benchmark::kMillisecond);

} // namespace
