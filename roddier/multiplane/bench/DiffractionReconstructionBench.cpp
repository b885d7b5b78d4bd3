// The joint reconstruction on 3 and 5 planes of 275 x 275 px at order 8 on a pool of 8 threads
// (wall time, evaluations, peak resident memory), and a reconstruction with gain estimation and
// the weight check against one pass on the same 3 planes. The planes are simulated with the
// propagator from known Zernike terms (Fresnel model, exact defocus) with photon and read noise.

#include "roddier/multiplane/DiffractionReconstruction.h"
#include "roddier/multiplane/DiffractionSolver.h"
#include "testing/OrvoBench.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <random>
#include <sys/resource.h>

namespace
{

using namespace roddier;
using framework::TDoubleImage;

struct TBenchSet
{
    TPupilModel Pupil;
    TMeasurementPlaneArray Planes;
};

TDiffractionOptions BenchOptions()
{
    TDiffractionOptions o = DefaultDiffractionOptions();
    o.Order = 8;
    o.Propagation = TDiffractionPropagation::dpmFresnel;
    o.ExactDefocus = true;
    // A --once run only shows that the reconstruction runs: one start from a flat map and
    // three iterations, seconds instead of minutes.
    o.Start = orvo::testing::BenchOnce() ? TDiffractionInitialization::dinGiven
                                         : TDiffractionInitialization::dinMultiStart;
    o.MaxIterations = orvo::testing::BenchOnce() ? 3 : 30;
    o.PixelSubsamples = 2;
    o.EstimateGain = false;
    o.DiscScale = o.ObstructionFromDiscs = o.PupilShapeFromDiscs = o.ObstructionOffsetFromDiscs =
        TDiscScaleMode::dsmOff;
    o.Variance = TDiffractionVarianceModel::dvmGainReadNoise;
    return o;
}

// Planes at the positions, gain 2 e/ADU and read noise 4 e, entered or not.
TBenchSet MakeSet(const std::vector<double>& z, bool gainEntered)
{
    setenv("RODDIER_MP_GPU", "0", 1);
    setenv("RODDIER_MP_THREADS", "8", 1);
    TBenchSet s;
    BuildCircularPupil(s.Pupil, 128, 8, 100, 0.25, 1000, 550);
    TPlaneGeometryArray geometries;
    for (double zz : z)
    {
        TPlaneGeometry g;
        g.Width = g.Height = 275;
        g.PitchXUm = g.PitchYUm = 3.76;
        g.CentreX = 137.3;
        g.CentreY = 136.8;
        g.ZMm = zz;
        geometries.push_back(g);
    }
    TPropagationSettings ps = DefaultPropagationSettings();
    ps.Propagation = TDiffractionPropagation::dpmFresnel;
    ps.ExactDefocus = true;
    ps.PixelSubsamples = 4;
    TPropagationPlan plan;
    std::string error;
    if (!BuildPropagationPlan(geometries, ps, plan, error, 100, 1000, 550))
        throw std::runtime_error(error);
    TPupilModel p;
    RebuildPupil(p, s.Pupil, plan.PupilSamples, 8);
    TMpIntArray n = {2, 2, 3, 3, 4, 6}, m = {2, -2, 1, -1, 0, 0};
    TDoubleImage opd;
    ZernikeOpdMap(opd, p, n, m, {30, -20, 25, -15, 20, -10});
    TMultiPlanePropagator prop(p, geometries, plan);
    std::mt19937 rng(3);
    for (size_t k = 0; k < geometries.size(); ++k)
    {
        TMeasurementPlane mp;
        InitMeasurementPlane(mp, "plane " + std::to_string(k + 1));
        mp.Enabled = true;
        SetKnownPosition(mp, TPlanePositionSource::ppsExplicit, z[k], 0);
        prop.Forward(int32_t(k), mp.Image, opd, false);
        for (size_t e = 0; e < mp.Image.Size(); ++e)
        {
            const double electrons = std::max(0.0, mp.Image.Data()[e]) * 2e7;
            std::normal_distribution<double> noise(0, std::sqrt(electrons + 16));
            mp.Image.Data()[e] = (electrons + noise(rng)) / 2 + 100;
        }
        mp.PitchXUm = mp.PitchYUm = 3.76;
        mp.CentreX = geometries[k].CentreX;
        mp.CentreY = geometries[k].CentreY;
        mp.Weight = 1;
        if (gainEntered)
        {
            mp.GainElectronsPerADU = 2;
            mp.ReadNoiseElectrons = 4;
        }
        s.Planes.push_back(std::move(mp));
    }
    return s;
}

void Report(benchmark::State& state, const TDiffractionDiagnostics& d)
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    state.counters["evaluations"] = d.Evaluations;
    state.counters["peak_rss_MB"] = double(u.ru_maxrss) / 1024;
    double err = 0;
    const double truth[][3] = {{2, 2, 30}, {2, -2, -20}, {3, 1, 25}, {3, -1, -15}, {4, 0, 20}, {6, 0, -10}};
    for (const auto& t : truth)
        for (size_t k = 0; k < d.ModeN.size(); ++k)
            if (d.ModeN[k] == int32_t(t[0]) && d.ModeM[k] == int32_t(t[1]))
                err = std::max(err, std::abs(d.Coefficients[k] - t[2]));
    state.counters["max_error_nm"] = err;
}

void BM_Reconstruct(benchmark::State& state)
{
    const std::vector<double> z =
        state.range(0) == 3 ? std::vector<double>{-3, 0, 3} : std::vector<double>{-3, -1.5, 0, 1.5, 3};
    const TBenchSet s = MakeSet(z, true);
    TDiffractionDiagnostics d;
    for (auto _ : state)
    {
        TWavefrontResult r;
        ReconstructMultiPlane(r, s.Planes, s.Pupil, BenchOptions(), d);
        benchmark::DoNotOptimize(r.FilteredRms);
    }
    Report(state, d);
}
BENCHMARK(BM_Reconstruct)->Arg(3)->Arg(5)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Gain estimated (not entered) and the weight check, against the single pass above.
void BM_ReconstructGainAndWeightCheck(benchmark::State& state)
{
    const TBenchSet s = MakeSet({-3, 0, 3}, false);
    TDiffractionOptions o = BenchOptions();
    o.EstimateGain = true;
    o.WeightCheck = true;
    TDiffractionDiagnostics d;
    for (auto _ : state)
    {
        TWavefrontResult r;
        ReconstructMultiPlane(r, s.Planes, s.Pupil, o, d);
        benchmark::DoNotOptimize(r.FilteredRms);
    }
    Report(state, d);
    state.counters["gain"] = d.EstimatedGain;
}
BENCHMARK(BM_ReconstructGainAndWeightCheck)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
