// Three iterations of the SOR forward correction (every first try accepted, so each runs its SOR
// solve, two model images and two blur fits) against one CPU DM fit of the same 256 x 256 pair:
// images of the forward model of a map with astigmatism, coma and spherical aberration.

#include "roddier/core/RoddierCore_AdvancedFit.h"
#include "roddier/core/RoddierSorForward.h"
#include "roddier/shared/RoddierZernike.h"
#include "roddier/tests/SolverSettingsForTest.h"

#include <benchmark/benchmark.h>

namespace
{

using namespace roddier;

// The input both benchmarks share, handed out by const reference so that neither run can change
// what the other reads.
struct TPair
{
    TRoddierInstrument Instrument;
    TRoddierCalibration Calibration;
    TByteMask Mask;
    TDoubleImage Intra, Extra;
};

const TPair& Pair()
{
    // A function-local static is built on the first call and reused afterwards. Both benchmarks
    // call Pair() before their timing loop, so building the images stays out of the measured time.
    static const TPair p = []
    {
        TPair r;
        const int32_t size = 256;
        const double radius = 0.4 * size;
        // The last value follows from similar triangles: a disc radius of 102.4 px at 0.00376 mm
        // is 0.385 mm, and 1000 / 100, the focal length over half the aperture, turns that into
        // about 3.85 mm along the axis.
        r.Instrument = {200, 1000, 3.76, 1, 550, radius * 0.00376 * 1000 / 100};
        std::string error;
        BuildRoddierCalibration(r.Instrument, 1, r.Calibration, error, radius, size, 0);
        MakeDiscMask(r.Mask, size, size, (size - 1) / 2.0, (size - 1) / 2.0, radius);
        TIntArray px, py;
        MaskSampleCoordinates(r.Mask, px, py);
        TModes modes;
        BuildModeBasis(modes, r.Mask, 4, false, px, py);
        TDoubleImage truth(size, size, 0.0);
        AddScaledMode(truth, modes[1].Map, 30, px, py);
        AddScaledMode(truth, modes[4].Map, -20, px, py);
        AddScaledMode(truth, modes[8].Map, 25, px, py);
        const TAdvancedOptions o;
        std::string message, profile;
        int32_t n = 0, precise = 0;
        double step = 0;
        bool fallback = false;
        // n and step are still zero here; InitSimContext takes both, so the grid must be chosen
        // first.
        ChooseFFTGrid(message, size, size, r.Instrument, r.Calibration, o, n, precise, step, profile, fallback);
        TSimContext ctx;
        InitSimContext(ctx, size, size, r.Mask, r.Calibration, r.Instrument, n, 1, step, o, false);
        SimulatePlaneImage(ctx, 0, truth, r.Intra);
        SimulatePlaneImage(ctx, 1, truth, r.Extra);
        // Gives the model images a gain and a background: a value of 0.0001 becomes 1000 + 5 =
        // 1005.
        for (TDoubleImage* img : {&r.Intra, &r.Extra})
            for (size_t i = 0; i < img->Size(); ++i)
                img->Data()[i] = 1e7 * img->Data()[i] + 5;
        return r;
    }();
    return p;
}

void BM_ForwardCorrectionThreeIterations(benchmark::State& state)
{
    const TPair& p = Pair();
    const TAdvancedOptions o;
    const TWavefrontResult seed =
        SolvePair(p.Intra, p.Extra, p.Mask, p.Calibration.MapScaleNm, o.SorIterations, o.SorOmega, o.ZernikeOrder,
                  o.RemoveTilt, o.RemoveDefocus, o.RemoveComa, o.RemoveAstigmatism, o.RemoveSpherical, false);
    // The setting outlives this function, so it is switched off again after the loop, before
    // another benchmark reads it.
    SetSolverSetting(&TRoddierSolverSettings::SorForwardForce, true);
    TSORForwardDiagnostics d;
    for (auto _ : state)
    {
        // Each pass starts again from the seed; carrying r over would make the second pass correct
        // an already corrected map.
        TWavefrontResult r = FitResultFromMap(seed.Wavefront, seed.Mask, o, seed);
        SorForwardCorrection(p.Intra, p.Extra, p.Mask, p.Instrument, p.Calibration, o, 3, r, d);
        benchmark::DoNotOptimize(r.ModalRms);
    }
    SetSolverSetting(&TRoddierSolverSettings::SorForwardForce, false);
    // d is reused by the passes, so the counters and label describe the last one, not an average.
    state.counters["accepted"] = d.AcceptedIterations;
    state.counters["grid"] = d.ForwardGrid;
    state.SetLabel(d.Message.substr(0, 60));
}
BENCHMARK(BM_ForwardCorrectionThreeIterations)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_OneDmFit(benchmark::State& state)
{
    const TPair& p = Pair();
    const TAdvancedOptions o;
    TAdvancedDiagnostics d;
    for (auto _ : state)
    {
        // A fresh result per pass, so no pass starts from an earlier fit.
        TWavefrontResult r;
        RunAdvancedDiffractionFit(r, p.Intra, p.Extra, p.Mask, p.Instrument, p.Calibration, o, d);
        benchmark::DoNotOptimize(r.ModalRms);
    }
    state.counters["evaluations"] = d.Evaluations;
    state.counters["grid"] = d.GridSize;
}
BENCHMARK(BM_OneDmFit)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
