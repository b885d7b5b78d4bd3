// The whole CPU diffraction-model fit of a 250 x 250 pair (a disc of 200 px), a 256 x 256 and a
// 512 x 512 one at the default options (the grid of the precise profile, or its fast fallback),
// with its evaluations and passes, and the cost of one evaluation of the joint objective against
// two bare FFTs of the same grid in the same run. The pairs are images of the forward model of a
// map with 30 nm of astigmatism, 20 nm of coma and 25 nm of spherical aberration, on a background
// of 5.

#include "roddier/core/RoddierCore_AdvancedFit.h"
#include "roddier/shared/ComplexMathUnit.h"
#include "roddier/shared/RoddierZernike.h"

#include <benchmark/benchmark.h>

namespace
{

using namespace roddier;

struct TPair
{
    TRoddierInstrument Instrument;
    TRoddierCalibration Calibration;
    TByteMask Mask;
    TDoubleImage Intra, Extra, Truth;
    TSimContext Context;
};

// A disc of 0.4 of the map size: 3.76 um pixels, 200 mm f/5, the defocus that gives that disc.
TPair MakePair(int32_t size)
{
    TPair p;
    const double radius = 0.4 * size;
    p.Instrument = {200, 1000, 3.76, 1, 550, radius * 0.00376 * 1000 / 100};
    std::string error;
    BuildRoddierCalibration(p.Instrument, 1, p.Calibration, error, radius, size, 0);
    MakeDiscMask(p.Mask, size, size, (size - 1) / 2.0, (size - 1) / 2.0, radius);
    TIntArray px, py;
    MaskSampleCoordinates(p.Mask, px, py);
    TModes modes;
    BuildModeBasis(modes, p.Mask, 4, false, px, py);
    p.Truth.Assign(size, size, 0.0);
    AddScaledMode(p.Truth, modes[1].Map, 30, px, py);  // Z(2,2)
    AddScaledMode(p.Truth, modes[4].Map, -20, px, py); // Z(3,1)
    AddScaledMode(p.Truth, modes[8].Map, 25, px, py);  // Z(4,0)
    const TAdvancedOptions o;
    std::string message, profile;
    int32_t n = 0, precise = 0;
    double step = 0;
    bool fallback = false;
    ChooseFFTGrid(message, size, size, p.Instrument, p.Calibration, o, n, precise, step, profile, fallback);
    InitSimContext(p.Context, size, size, p.Mask, p.Calibration, p.Instrument, n, 1, step, o, false);
    SimulatePlaneImage(p.Context, 0, p.Truth, p.Intra);
    SimulatePlaneImage(p.Context, 1, p.Truth, p.Extra);
    for (TDoubleImage* img : {&p.Intra, &p.Extra})
        for (size_t i = 0; i < img->Size(); ++i)
            img->Data()[i] = 1e7 * img->Data()[i] + 5;
    return p;
}

// The whole fit of a generated pair with the options, timed, with its search's figures.
void TimeWholeFit(benchmark::State& state, const TAdvancedOptions& options)
{
    const TPair p = MakePair(int32_t(state.range(0)));
    TAdvancedDiagnostics d;
    for (auto _ : state)
    {
        TWavefrontResult r;
        RunAdvancedDiffractionFit(r, p.Intra, p.Extra, p.Mask, p.Instrument, p.Calibration, options, d);
        benchmark::DoNotOptimize(r.ModalRms);
    }
    state.counters["N"] = d.GridSize;
    state.counters["evaluations"] = d.Evaluations;
    state.counters["passes"] = d.Passes;
    state.counters["improved"] = d.Improved;
    state.counters["search_ms"] = d.SearchMs;
}

void BM_WholeFit(benchmark::State& state)
{
    TimeWholeFit(state, TAdvancedOptions{});
}
BENCHMARK(BM_WholeFit)->Arg(250)->Arg(256)->Arg(512)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same fit with the adaptive search run to its end (10 nm down to 0.1 nm, up to 60 passes) at
// radial order 8, as a user runs it for the best fit.
void BM_WholeFitAdaptive(benchmark::State& state)
{
    TAdvancedOptions o;
    o.Optimizer = TAdvancedOptimizer::aoAdaptiveParabolic;
    o.InitialStep = 10;
    o.MinStep = 0.1;
    o.MaxPasses = 60;
    o.ZernikeOrder = 8;
    TimeWholeFit(state, o);
}
BENCHMARK(BM_WholeFitAdaptive)->Arg(250)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OneEvaluation(benchmark::State& state)
{
    TPair p = MakePair(int32_t(state.range(0)));
    TDoubleImage intra, extra;
    NormaliseObservedImage(intra, p.Intra, p.Mask);
    NormaliseObservedImage(extra, p.Extra, p.Mask);
    double a = 0, b = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(JointObjective(p.Context, p.Truth, intra, extra, a, b));
    state.counters["N"] = p.Context.GridN;
}
BENCHMARK(BM_OneEvaluation)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_TwoBareFFTs(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    const TFftwHold hold;
    PComplexSample buffer = AcquireFFT2DBuffer(n);
    for (int64_t i = 0; i < int64_t(n) * n; ++i)
        buffer[i] = TComplexSample(double(i % 7), 0);
    for (auto _ : state)
    {
        ExecuteFFT2DBuffer(false);
        ExecuteFFT2DBuffer(false);
        benchmark::DoNotOptimize(buffer[1]);
    }
}
BENCHMARK(BM_TwoBareFFTs)->Arg(2048)->Unit(benchmark::kMillisecond);

} // namespace
