// The multi-plane objective: ValueAndGradient of 5 planes at N = 1024 (pupil 256, 275 x 275
// pixels, S = 4) on 1, 4 and 8 FFTW threads against the sum of its propagator calls (the
// objective's own share), and one order round of the minimiser on a 3-plane problem with its
// evaluation count.

#include "roddier/multiplane/DiffractionObjective.h"
#include "roddier/multiplane/DiffractionSolver.h"
#include "roddier/shared/ComplexMathUnit.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include <random>

namespace
{

using namespace roddier;
using framework::TDoubleImage;

// Construction order matters: the planes give the plan, plan and pupil give the propagator, and
// the propagator then simulates the data that Prepared holds, so the objective sees images its own
// model can explain up to noise.
struct TBenchProblem
{
    TPupilModel Pupil;
    TPlaneGeometryArray Planes;
    TPropagationPlan Plan;
    TSharedPreparedPlanes Prepared;
    TMpIntArray N, M;
    TDoubleVector Truth;
    std::unique_ptr<TMultiPlanePropagator> Propagator;

    TBenchProblem(int32_t planes, int32_t m, int32_t n, int32_t pixels, int32_t sub)
    {
        // This has to be set before the propagator is constructed further down, because the
        // benchmark is meant to time the CPU path.
        setenv("RODDIER_MP_GPU", "0", 1);
        const double z[] = {-5, -3, 0.5, 3, 5};
        for (int32_t i = 0; i < planes; ++i)
        {
            TPlaneGeometry g;
            g.Width = g.Height = pixels;
            g.PitchXUm = g.PitchYUm = 3.76;
            // Each plane is shifted by another 0.2 px, so at 275 pixels the centres run 137.0,
            // 137.2 up to 137.8 and the planes do not share one sampling position.
            g.CentreX = g.CentreY = (pixels - 1) / 2.0 + 0.2 * i;
            // The small pupil gets positions scaled by 0.4: with m = 128 the three planes lie at
            // -2, -1.2 and 0.2 mm, while m = 256 keeps -5 to 5 mm.
            g.ZMm = z[i % 5] * (m > 128 ? 1.0 : 0.4);
            Planes.push_back(g);
        }
        TPropagationSettings s = DefaultPropagationSettings();
        s.PupilSamples = m;
        s.GridSize = n;
        s.PixelSubsamples = sub;
        std::string error;
        if (!BuildPropagationPlan(Planes, s, Plan, error, 100, 1000, 550))
            throw std::runtime_error(error);
        BuildCircularPupil(Pupil, m, 4, 100, 0.3, 1000, 550);
        Propagator = std::make_unique<TMultiPlanePropagator>(Pupil, Planes, Plan);
        BuildModeList(4, N, M);
        Truth.assign(N.size(), 0.0);
        // Fixed coefficients of mixed sign and at most 20 in size: 20, 10.8, -8.3 and so on.
        for (size_t k = 0; k < Truth.size(); ++k)
            Truth[k] = 20.0 * std::cos(double(k));
        TDoubleImage opd;
        ZernikeOpdMap(opd, Pupil, N, M, Truth);
        auto prepared = std::make_shared<TPreparedPlaneArray>();
        // The fixed seed gives the same noise in every run with the same library, which keeps
        // timings and evaluation counts comparable.
        std::mt19937 rng(1);
        std::normal_distribution<double> nd(0, 3);
        for (int32_t i = 0; i < planes; ++i)
        {
            TDoubleImage sim;
            // Nothing is kept for an Adjoint here, as only the image is needed.
            Propagator->Forward(i, sim, opd, false);
            TPreparedPlane p;
            p.Data = TDoubleImage(sim.Height(), sim.Width(), 0.0);
            // The added offset of 100 and the noise sigma of 3 must agree with BackgroundADU = 100
            // and the variance of 9 set below.
            for (size_t e = 0; e < sim.Size(); ++e)
                p.Data.Data()[e] = 1e6 * sim.Data()[e] + 100 + nd(rng);
            p.Valid = framework::TByteMask(sim.Height(), sim.Width(), 1);
            p.Variance = TDoubleImage(sim.Height(), sim.Width(), 9.0);
            p.ValidCount = int32_t(sim.Size());
            p.Weight = 1;
            p.BackgroundADU = 100;
            prepared->push_back(std::move(p));
        }
        Prepared = prepared;
    }
};

// Built once on the first call and then shared by both 5-plane benchmarks and all their thread
// counts, so the costly setup stays out of the timed loops.
TBenchProblem& Large()
{
    static TBenchProblem problem(5, 256, 1024, 275, 4);
    return problem;
}

void BM_ValueAndGradient5Planes(benchmark::State& state)
{
    SetFftwThreads(int32_t(state.range(0)));
    TBenchProblem& p = Large();
    TMultiPlaneObjective objective(*p.Propagator, p.Pupil, p.Prepared, p.N, p.M, TObjectiveSettings());
    TDoubleVector c = p.Truth, g, centres;
    // Moves the first coefficient from 20 to 23, so the evaluation works on a real misfit and not
    // on noise alone.
    c[0] += 3;
    TPlaneFitArray fits;
    // One untimed evaluation first, so that one-time work at this thread count, such as planning
    // the transforms, is not measured.
    objective.ValueAndGradient(c, g, centres, fits);
    for (auto _ : state)
        benchmark::DoNotOptimize(objective.ValueAndGradient(c, g, centres, fits));
}
BENCHMARK(BM_ValueAndGradient5Planes)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The propagator calls of one evaluation alone: Forward with keep and Adjoint of every plane.
void BM_PropagatorCalls5Planes(benchmark::State& state)
{
    SetFftwThreads(int32_t(state.range(0)));
    TBenchProblem& p = Large();
    TDoubleImage opd, image, grad;
    ZernikeOpdMap(opd, p.Pupil, p.N, p.M, p.Truth);
    // The size has to match the 275 x 275 planes of Large(); a constant image takes the place of
    // the weights an objective would compute.
    const TDoubleImage weight(275, 275, 1e-3);
    double gx = 0, gy = 0;
    p.Propagator->Forward(0, image, opd, true);
    p.Propagator->Adjoint(0, weight, grad, gx, gy);
    for (auto _ : state)
        for (int32_t i = 0; i < 5; ++i)
        {
            // Forward with keep must come directly before the Adjoint of the same plane, which
            // works from what Forward kept.
            p.Propagator->Forward(i, image, opd, true);
            p.Propagator->Adjoint(i, weight, grad, gx, gy);
        }
}
BENCHMARK(BM_PropagatorCalls5Planes)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// One order round (order 4, at most 60 iterations) from zero on a 3-plane problem at N = 512.
void BM_OrderRound3Planes(benchmark::State& state)
{
    SetFftwThreads(1);
    TBenchProblem p(3, 128, 512, 64, 2);
    int64_t evaluations = 0;
    for (auto _ : state)
    {
        // A new solver for each pass means no state carries over; copying the pupil and creating
        // the propagator are therefore part of the measured time.
        TSolver solver;
        solver.Pupil = TPupilModel(p.Pupil);
        solver.Propagator = std::make_unique<TMultiPlanePropagator>(p.Pupil, p.Planes, p.Plan);
        solver.Planes = p.Prepared;
        std::string reason;
        RunOrderRounds(solver, 4, 60, 1, reason);
        evaluations = solver.Evaluations;
    }
    state.counters["evaluations"] = double(evaluations);
}
BENCHMARK(BM_OrderRound3Planes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
