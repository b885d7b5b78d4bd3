// The three collimation analyses on 6 MP and 26 MP mono frames of one star (the capture window runs
// one of them every 300 ms on its newest frame).

#include "capture/stacking/tests/CollimationFixture.h"
#include "capture/stacking/uCollimation.h"

#include <benchmark/benchmark.h>

namespace
{

using namespace capture;
using namespace capture::test;

// A frame size in pixels; the benchmark argument picks one of these by its index in kSizes.
struct TSize
{
    int32_t W, H;
};
const TSize kSizes[] = {{3000, 2000}, {6252, 4176}};

// Renders a test frame on first use and keeps it for the rest of the process. Kind 0 is a
// defocused star, 1 a Bahtinov pattern and any other a tri-Bahtinov one; the array has room for
// kinds 0 to 2 only.
const TQVFrame& Frame(int kind, int size)
{
    static TQVFrame frames[3][2];
    TQVFrame& f = frames[kind][size];
    // A zero width marks a slot that has not been rendered yet.
    if (f.Width == 0)
    {
        const TSize s = kSizes[size];
        // The star sits off the centre: at 3000 x 2000 it is at (1380, 1060).
        const double cx = s.W * 0.46, cy = s.H * 0.53;
        const TNoise noise{1000, 15, 11};
        if (kind == 0)
            f = MakeDefocusedStar(s.W, s.H, {cx, cy, 150, 55, 3.2, -1.4}, TStarColour::Mono, noise);
        else if (kind == 1)
            f = MakeSpikeStar(s.W, s.H, cx, cy, BahtinovSpikes(cx, cy, 25, 30, 1.7, 3000, 400), noise);
        else
        {
            const double errors[3] = {1.2, -0.5, 0.4};
            f = MakeSpikeStar(s.W, s.H, cx, cy, TriBahtinovSpikes(cx, cy, 15, 30, errors, 3000, 400), noise);
        }
    }
    return f;
}

void BM_DefocusedStar(benchmark::State& state)
{
    // Fetched before the loop, so the rendering is not part of the measured time.
    const TQVFrame& f = Frame(0, int(state.range(0)));
    TDefocusResult r;
    for (auto _ : state)
        benchmark::DoNotOptimize(AnalyseDefocusedStar(f, r));
    // Checked once after the loop: r holds the last run's result, and a failed analysis is
    // reported as an error instead of a timing.
    if (!r.Ok)
        state.SkipWithError(r.Msg.c_str());
}

void BM_Bahtinov(benchmark::State& state)
{
    const TQVFrame& f = Frame(1, int(state.range(0)));
    TBahtinovResult r;
    for (auto _ : state)
        benchmark::DoNotOptimize(AnalyseBahtinov(f, r));
    if (!r.Ok)
        state.SkipWithError(r.Msg.c_str());
}

void BM_TriBahtinov(benchmark::State& state)
{
    const TQVFrame& f = Frame(2, int(state.range(0)));
    TTriBahtinovResult r;
    for (auto _ : state)
        benchmark::DoNotOptimize(AnalyseTriBahtinov(f, r));
    if (!r.Ok)
        state.SkipWithError(r.Msg.c_str());
}

// Argument 0: 6 MP, 1: 26 MP.
BENCHMARK(BM_DefocusedStar)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Bahtinov)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_TriBahtinov)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(0.5);

} // namespace
