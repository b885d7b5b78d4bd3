// The L-BFGS minimiser (edge cases, analytic functions against scipy), the mode list, the solver's
// rebuild, rounds, joint vector and prior, cancellation from another thread, the progress hook,
// the profile and the small routines.

#include "roddier/multiplane/DiffractionSolver.h"

#include "roddier/multiplane/tests/MultiPlaneCase.h"
#include "testing/OrvoTesting.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace roddier
{
namespace
{

using framework::TDoubleImage;
using orvo::testing::TScopedEnv;
using testing::Plane;
using testing::TMpCase;

// Drives the minimiser with small hand-made functions, then a solver over simulated planes, and
// checks exact stop reasons, evaluation counts and values. Minimize wraps MinimizeLbfgs and
// gathers its outputs in a TRun, with Quadratic as the usual function. TSolverSetup simulates the
// planes and fills a solver, which the tests then rebuild, pack, evaluate and fit. The
// cancellation tests share the process-wide DiffractionStopFlag and must clear it before they end,
// or the next minimisation in the process would stop. The profile test starts its own executable
// again as a child, since the setting is read from the environment.
struct TRun
{
    double F = 0;
    int32_t Iterations = 0, Evaluations = 0;
    std::string Reason;
};

// The limits come before firstStep here, while MinimizeLbfgs takes firstStep before the
// tolerances. A case that sets only maxIterations keeps tolerances of 1e-12 and a first step of 1.
TRun Minimize(const TEvalFunction& fn, TDoubleVector& x, int32_t maxIterations = 1000, double relTol = 1e-12,
              double stepTol = 1e-12, double firstStep = 1)
{
    TRun r;
    r.F = MinimizeLbfgs(fn, x, maxIterations, r.Iterations, r.Evaluations, r.Reason, firstStep, relTol, stepTol);
    return r;
}

// The minimum is 0 at x = (1, 1, ...), and the curvature along coordinate k is k + 1, so two
// variables already have unequal scales. At (3, 4) the value is 0.5 * 1 * 4 + 0.5 * 2 * 9 = 11.
double Quadratic(const TDoubleVector& x, TDoubleVector& g)
{
    // The gradient is sized here, so callers may pass an empty vector.
    g.resize(x.size());
    double f = 0;
    for (size_t k = 0; k < x.size(); ++k)
    {
        f += 0.5 * (k + 1) * (x[k] - 1) * (x[k] - 1);
        g[k] = (k + 1) * (x[k] - 1);
    }
    return f;
}

TEST(MinimizeLbfgs, EdgeCases)
{
    {
        TDoubleVector x = {3, 4};
        int32_t calls = 0;
        // With a limit of 0 the start point is still evaluated once, so F is valid (11 here)
        // although no step is taken.
        const TRun r =
            Minimize([&](const TDoubleVector& v, TDoubleVector& g) { return ++calls, Quadratic(v, g); }, x, 0);
        EXPECT_EQ(r.Reason, "iteration limit");
        EXPECT_EQ(r.Evaluations, 1);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(r.F, 0.5 * 4 + 9.0);
    }
    {
        TDoubleVector x;
        // An empty vector still costs one evaluation; the loop in Quadratic does not run and gives
        // 0 with an empty gradient.
        const TRun r = Minimize(Quadratic, x);
        EXPECT_EQ(r.Reason, "no variables");
        EXPECT_EQ(r.Evaluations, 1);
    }
    {
        // NaN for every trial: 31 trials, x stays at the start.
        TDoubleVector x = {3, 4};
        int32_t call = 0;
        const TRun r = Minimize(
            [&](const TDoubleVector&, TDoubleVector& g)
            {
                g = {1, 1};
                // Only the start value is finite. One evaluation of the start and 31 rejected
                // trials make the 32 expected below.
                return ++call == 1 ? 1.0 : NAN;
            },
            x);
        EXPECT_EQ(r.Reason, "line search failed (minimum within rounding)");
        EXPECT_EQ(r.Evaluations, 32);
        EXPECT_EQ(x, (TDoubleVector{3, 4}));
    }
    {
        // The start is the exact minimum, so the gradient is exactly 0 and this stop does not
        // depend on a tolerance.
        TDoubleVector x = {1, 1};
        const TRun r = Minimize(Quadratic, x);
        EXPECT_EQ(r.Reason, "zero gradient");
    }
    {
        // f = 1e12 - x with a drop of 1e6 once x reaches 2: steps of 1 give relative decreases of
        // 1e-12, the drop one of 1e-6, which starts the count again.
        TDoubleVector x = {0};
        // The steps to 1, 3, 4 and 5 are small ones, and the step to 2 resets the count. Three
        // small decreases in a row are therefore needed, which gives 5 iterations; without the
        // reset the run would end after 4. The threshold of 1.5 keeps the drop on the step to 2
        // even if x is slightly rounded.
        const TRun r = Minimize(
            [&](const TDoubleVector& v, TDoubleVector& g)
            {
                g = {-1};
                return 1e12 - v[0] - (v[0] >= 1.5 ? 1e6 : 0);
            },
            x, 100, 1e-8, 0);
        EXPECT_EQ(r.Reason, "converged (relative decrease)");
        EXPECT_EQ(r.Iterations, 5);
    }
    {
        TDoubleVector x = {5.3, -2.7};
        // A relative tolerance of 0 leaves the step length as the criterion under test.
        const TRun r = Minimize(Quadratic, x, 100, 0, 1e-3);
        EXPECT_EQ(r.Reason, "converged (step)");
    }
    {
        // A function whose gradient change is orthogonal to the step: no pair is stored, so
        // every direction is the scaled steepest descent (g = (1, 0) always, f linear in x0).
        TDoubleVector x = {0, 0};
        int32_t evaluations = 0;
        // The path is 0, -2, -4, -6. Each step is accepted at its first trial, so the evaluations
        // are one for the start and three for the steps.
        const TRun r = Minimize(
            [&](const TDoubleVector& v, TDoubleVector& g)
            {
                ++evaluations;
                g = {1, v[0] * 0};
                return v[0];
            },
            x, 3, 0, 0, 2);
        EXPECT_EQ(r.Reason, "iteration limit");
        EXPECT_DOUBLE_EQ(x[0], -6); // three steps of the first length 2
        EXPECT_EQ(evaluations, 4);
    }
    {
        // An uphill quasi-Newton direction (a concave direction stored as a pair of negative
        // curvature cannot be stored, so build one with a gradient that flips) falls back.
        TDoubleVector x = {1};
        int32_t call = 0;
        const TRun r = Minimize(
            [&](const TDoubleVector& v, TDoubleVector& g)
            {
                ++call;
                g = {v[0] > 0 ? 1.0 : -1.0};
                return std::abs(v[0]);
            },
            x, 5, 0, 0, 0.5);
        // Only descent from the start value 1 is required. The gradient jumps at 0, so neither the
        // stop reason nor the end point is fixed here.
        EXPECT_LT(r.F, 1.0);
        EXPECT_GT(call, 1);
    }
}

// The script's output is parsed on the first call and kept for the life of the process, so later
// calls return the same object.
const nlohmann::json& Oracle()
{
    static const nlohmann::json j = nlohmann::json::parse(orvo::testing::ReadTextFile(
        orvo::testing::GeneratedDir("roddier/multiplane/tests/objective_oracle.py") + "/oracle.json"));
    return j;
}

TEST(MinimizeLbfgs, AnalyticFunctionsReachScipysMinimum)
{
    for (const auto& run : Oracle()["lbfgs"])
    {
        const std::string name = run["name"];
        TDoubleVector x = run["start"].get<TDoubleVector>();
        const TDoubleVector expected = run["x"].get<TDoubleVector>();
        TEvalFunction fn;
        // Any other name in the oracle is taken as a diagonal quadratic and must bring "diag" and
        // "shift".
        if (name == "rosenbrock")
            fn = [](const TDoubleVector& v, TDoubleVector& g)
            {
                const size_t n = v.size();
                // Neighbouring terms both add to the gradient entry they share, so it has to start
                // from zero.
                g.assign(n, 0.0);
                double f = 0;
                for (size_t k = 0; k + 1 < n; ++k)
                {
                    const double a = v[k + 1] - v[k] * v[k], b = 1 - v[k];
                    f += 100 * a * a + b * b;
                    g[k] += -400 * v[k] * a - 2 * b;
                    g[k + 1] += 200 * a;
                }
                return f;
            };
        else
        {
            const TDoubleVector diag = run["diag"].get<TDoubleVector>(), shift = run["shift"].get<TDoubleVector>();
            // The vectors are captured by value because they go out of scope before Minimize calls
            // the function.
            fn = [diag, shift](const TDoubleVector& v, TDoubleVector& g)
            {
                g.resize(v.size());
                double f = 0;
                for (size_t k = 0; k < v.size(); ++k)
                {
                    f += 0.5 * diag[k] * (v[k] - shift[k]) * (v[k] - shift[k]);
                    g[k] = diag[k] * (v[k] - shift[k]);
                }
                return f;
            };
        }
        // The tolerances lie far below the 1e-6 compared next, so an early stop is not mistaken
        // for a wrong minimum.
        const TRun r = Minimize(fn, x, 20000, 1e-16, 1e-13, 1);
        // The tolerance is relative for expected values above 1 in size and absolute below, so an
        // expected 0 still allows 1e-6.
        for (size_t k = 0; k < x.size(); ++k)
            EXPECT_NEAR(x[k], expected[k], 1e-6 * std::max(1.0, std::abs(expected[k]))) << name << " " << k;
        const int32_t scipy = run["nfev"];
        std::cout << name << " " << x.size() << "-D: " << r.Evaluations << " evaluations (scipy " << scipy << "), "
                  << r.Reason << "\n";
        // The count need not equal scipy's, only stay in its range. The added 20 gives room to
        // easy functions: 10 evaluations in scipy allow up to 59 here.
        EXPECT_LT(r.Evaluations, 4 * scipy + 20) << name;
    }
}

TEST(DiffractionSolver, ModeListsAndSmallRoutines)
{
    TMpIntArray n, m;
    // The list starts at n = 2, and each n gives n + 1 modes with m from -n to n in steps of 2.
    // Order 8 therefore has 3 + 4 + ... + 9 = 42 modes, and order 1 has none.
    EXPECT_EQ(BuildModeList(2, n, m), 3);
    EXPECT_EQ(n, (TMpIntArray{2, 2, 2}));
    EXPECT_EQ(m, (TMpIntArray{-2, 0, 2}));
    EXPECT_EQ(BuildModeList(8, n, m), 42);
    EXPECT_EQ(BuildModeList(1, n, m), 0);

    struct NoteRow
    {
        std::string Text, Note, Expected;
    };
    // The separator appears only between two non-empty parts, so an empty text or note leaves no
    // stray "; ".
    for (const NoteRow& r :
         {NoteRow{"", "a", "a"}, NoteRow{"a", "b", "a; b"}, NoteRow{"a", "", "a"}, NoteRow{"", "", ""}})
    {
        std::string t = r.Text;
        AppendNote(t, r.Note);
        EXPECT_EQ(t, r.Expected) << r.Text << "|" << r.Note;
    }
    // The differences are 3, 4 and 0, hence the length 5.
    EXPECT_DOUBLE_EQ(VectorDistance({1, 2, 3}, {4, 6, 3}), 5.0);
    TMeasurementPlane plane;
    TPupilModel pupil;
    pupil.WavelengthNm = 550;
    // A plane without a wavelength of its own takes the pupil's; its own value wins once set.
    EXPECT_EQ(PlaneWavelength(plane, pupil), 550);
    plane.WavelengthNm = 600;
    EXPECT_EQ(PlaneWavelength(plane, pupil), 600);

    TDoubleImage star(30, 40, 10.0);
    for (int32_t r = 0; r < 30; ++r)
        for (int32_t c = 0; c < 40; ++c)
            star[r][c] += (r + c) % 2 * 0.5; // noise at the border
    star[12][20] = 110;
    star[12][21] = 60;
    double x = 0, y = 0;
    ASSERT_TRUE(BrightCentroid(star, x, y));
    // Above the background of 10 the two bright pixels weigh 100 and 50, so x = 3050 / 150 =
    // 20.33. x counts columns and y rows. The tolerance in x leaves room for the ripple of 0.5.
    EXPECT_NEAR(x, (100 * 20 + 50 * 21) / 150.0, 0.01);
    EXPECT_NEAR(y, 12, 1e-9);
    // A constant image has no bright spot, whether tiny or large enough. The result is then false,
    // so it must be tested before x and y are used.
    EXPECT_FALSE(BrightCentroid(TDoubleImage(5, 2, 1.0), x, y));
    EXPECT_FALSE(BrightCentroid(TDoubleImage(30, 30, 1.0), x, y));
}

// A solver over two generated planes.
struct TSolverSetup
{
    TMpCase Case;
    TSolver Solver;

    TSolverSetup()
    {
        Case.Planes = {Plane(-1.0, 40, 36, 19.3, 17.8), Plane(1.2, 40, 36, 20.1, 17.2)};
        for (TPlaneGeometry& g : Case.Planes)
            g.PitchXUm = g.PitchYUm = 7.52;
        Case.MinPad = 2;
        Case.N = 0;
        // The variable is set only until the constructor returns, so the propagator has to be made
        // inside this scope.
        const TScopedEnv cpu("RODDIER_MP_GPU", "0");
        Solver.Pupil = Case.Pupil();
        Solver.Propagator = std::make_unique<TMultiPlanePropagator>(Solver.Pupil, Case.Planes, Case.Plan());
        TMpIntArray n, m;
        BuildModeList(3, n, m);
        TDoubleImage opd;
        // Order 3 has 3 + 4 = 7 modes, one for each coefficient given here. This wavefront is what
        // a fit of order 3 should find again.
        ZernikeOpdMap(opd, Solver.Pupil, n, m, {20, -30, 10, 15, -10, 5, 8});
        auto planes = std::make_shared<TPreparedPlaneArray>();
        for (int32_t i = 0; i < 2; ++i)
        {
            TDoubleImage sim;
            Solver.Propagator->Forward(i, sim, opd, false);
            TPreparedPlane p;
            p.Data = TDoubleImage(sim.Height(), sim.Width(), 0.0);
            // The remainder runs from 0 to 12 and adds a ripple of 0 to 1.2 to the background of
            // 10. The data are thus not an exact model, yet are the same on each run.
            for (size_t e = 0; e < sim.Size(); ++e)
                p.Data.Data()[e] = 1e5 * sim.Data()[e] + 10 + 0.1 * double((e * 7919) % 13);
            p.Valid = framework::TByteMask(sim.Height(), sim.Width(), 1);
            p.Variance = TDoubleImage(sim.Height(), sim.Width(), 1.0);
            // The count has to agree with the mask, which marks all pixels valid.
            p.ValidCount = int32_t(sim.Size());
            p.Weight = 1;
            planes->push_back(std::move(p));
        }
        Solver.Planes = planes;
        Solver.InitialGeometries = Case.Planes;
    }
};

TEST(DiffractionSolver, RebuildRoundsJointVectorAndPrior)
{
    TSolverSetup s;
    TSolver& solver = s.Solver;
    solver.RebuildObjective(2);
    solver.Coefficients = {11, 22, 33};
    // Going from order 2 to 3 keeps the three fitted values on their modes and gives the four new
    // ones 0.
    solver.RebuildObjective(3);
    ASSERT_EQ(solver.Coefficients.size(), 7u);
    EXPECT_EQ(solver.Coefficients[0], 11);                       // (2, -2)
    EXPECT_EQ(solver.Coefficients[2], 33);                       // (2, 2)
    EXPECT_EQ(solver.Coefficients[5], 0);                        // (3, 1) is new
    EXPECT_EQ(&solver.Objective->Planes(), solver.Planes.get()); // shared, not copied

    // Every group on: the joint vector packs with the scalings and unpacks to the same values.
    solver.FitCentres = true;
    solver.CentreScales = {2, 4};
    solver.FitFocus = true;
    solver.FocusOffsets = {0.2, -0.1};
    // A sigma of 0 leaves the second plane's focus out of the vector, so FocusCount is 1 although
    // two offsets are set.
    solver.FocusSigmas = {0.5, 0};
    solver.FitBlur = true;
    solver.BlurParameters = {0.3, 0.2, 0.05, 0.4, 0.4, 0};
    // A held plane keeps its three places in the vector, so BlurCount stays 6, but they are packed
    // as 0 instead of its 0.4.
    solver.BlurHeld = {false, true};
    solver.FitAmplitude = true;
    solver.AmplitudeN = {2};
    solver.AmplitudeM = {0};
    solver.AmplitudeCoefficients = {0.03};
    solver.FitComa = true;
    solver.ComaSlopes = {2, -1};
    solver.ComaScale = 5;
    solver.RebuildObjective(3);
    const TDoubleVector x = solver.PackJoint();
    // The groups follow each other in a fixed order: modes 0 to 6, centres 7 to 10, focus 11, blur
    // 12 to 17, amplitude 18, coma 19 and 20. The indices below rest on this layout.
    ASSERT_EQ(x.size(), 7u + 4 + 1 + 6 + 1 + 2);
    EXPECT_DOUBLE_EQ(x[7], 19.3 * 2);
    EXPECT_DOUBLE_EQ(x[10], 17.2 * 4);
    EXPECT_DOUBLE_EQ(x[11], 0.2);
    // Blur is packed times 10 (0.3 gives 3), amplitude times 100 (0.03 gives 3), and coma times
    // ComaScale (2 * 5 = 10).
    EXPECT_DOUBLE_EQ(x[12], 3.0);
    EXPECT_DOUBLE_EQ(x[15], 0.0); // held plane
    EXPECT_DOUBLE_EQ(x[18], 3.0);
    EXPECT_DOUBLE_EQ(x[19], 10.0);
    EXPECT_EQ(solver.FocusCount(), 1);
    EXPECT_EQ(solver.BlurCount(), 6);
    EXPECT_EQ(solver.AmplitudeCount(), 1);
    EXPECT_EQ(solver.ComaCount(), 2);
    solver.UnpackJoint(x);
    EXPECT_EQ(solver.PackJoint(), x);
    // The first term is the focus offset of 0.2 measured in its sigma of 0.5, which gives 0.16.
    // With the other three the sum is 0.1761.
    EXPECT_DOUBLE_EQ(solver.PriorPenalty(), (0.2 / 0.5) * (0.2 / 0.5) + 0.06 * 0.06 + 0.1 * 0.1 + 0.05 * 0.05);

    // The joint gradient against central differences of EvalJoint.
    TDoubleVector g;
    solver.EvalJoint(x, g);
    ASSERT_EQ(g.size(), x.size());
    // At least one entry of each group is probed, so a wrong scaling or chain factor in any group
    // shows up.
    for (size_t k : {size_t(1), size_t(8), size_t(11), size_t(12), size_t(18), size_t(19), size_t(20)})
    {
        const double h = k == 8 ? 1e-6 : 1e-4;
        TDoubleVector p = x, m = x, scratch;
        p[k] += h;
        m[k] -= h;
        const double numeric = (solver.EvalJoint(p, scratch) - solver.EvalJoint(m, scratch)) / (2 * h);
        // The absolute part keeps a derivative near 0 from failing on rounding alone.
        EXPECT_NEAR(g[k], numeric, 1e-5 * std::abs(numeric) + 1e-8) << k;
    }
    // The gradient of a held entry has to be exactly 0, otherwise the minimiser would move it.
    EXPECT_EQ(g[15], 0.0);
    const int32_t before = solver.Evaluations;
    solver.ValueWithPenalty();
    EXPECT_EQ(solver.Evaluations, before + 1);
}

TEST(DiffractionSolver, ZeroRoundsRunOneAndTheFitDescends)
{
    TSolverSetup s;
    TSolver& solver = s.Solver;
    solver.Coefficients = {};
    std::string reason;
    // The value before the fit is taken at zero coefficients: the vector is empty, and the rebuild
    // fills it with 7 zeros.
    const double start = [&]
    {
        solver.RebuildObjective(3);
        TPlaneFitArray fits;
        return solver.Objective->Value(solver.Coefficients, fits);
    }();
    // The 0 is the number of rounds. More than one evaluation afterwards shows that a round was
    // run all the same.
    const double value = RunOrderRounds(solver, 3, 15, 0, reason);
    EXPECT_GT(solver.Evaluations, 1);
    EXPECT_LT(value, 0.5 * start) << reason;
    // A rebuild happens only for another order.
    const TMultiPlaneObjective* kept = solver.Objective.get();
    RunOrderRounds(solver, 3, 1, 1, reason);
    EXPECT_EQ(solver.Objective.get(), kept);
    RunOrderRounds(solver, 2, 1, 1, reason);
    EXPECT_EQ(solver.ModeN.size(), 3u);
    EXPECT_EQ(solver.Objective->ModeN().size(), 3u);
}

TEST(DiffractionCancel, AStopFromAnotherThreadEndsTheMinimisation)
{
    // One thread writes the flag while another reads it, so a plain bool would be a data race.
    static_assert(std::is_same_v<decltype(DiffractionStopFlag), std::atomic<bool>>);
    struct Row
    {
        const char* Name;
        int32_t StopAtCall; // the flag is set inside this evaluation
    };
    for (const Row& r : {Row{"before the first evaluation", 0}, Row{"before a line-search trial", 3}})
    {
        DiffractionStopFlag = false;
        TDoubleVector x = {4, -3};
        std::atomic<int32_t> calls{0};
        TDoubleVector accepted;
        std::thread stopper;
        if (r.StopAtCall == 0)
        {
            stopper = std::thread([] { DiffractionStopFlag = true; });
            // Joining before Minimize starts makes the stop certain to be visible at its first
            // check, so the outcome does not depend on timing.
            stopper.join();
        }
        bool cancelled = false;
        try
        {
            Minimize(
                [&](const TDoubleVector& v, TDoubleVector& g)
                {
                    if (++calls == r.StopAtCall)
                    {
                        accepted = v; // accepted by the line search, then the next check stops
                        std::thread t([] { DiffractionStopFlag = true; });
                        t.join();
                    }
                    // The evaluation that sets the flag still returns a normal value. The trial
                    // can thus be accepted and written to x before the next check throws.
                    return Quadratic(v, g);
                },
                x);
        }
        catch (const EDiffractionCancelled& e)
        {
            cancelled = true;
            EXPECT_STREQ(e.what(), "Calculation stopped by the user.");
        }
        EXPECT_TRUE(cancelled) << r.Name;
        if (r.StopAtCall == 0)
        {
            EXPECT_EQ(calls.load(), 0);
            EXPECT_EQ(x, (TDoubleVector{4, -3}));
        }
        else
        {
            EXPECT_EQ(calls.load(), r.StopAtCall) << r.Name; // no evaluation after the stop
            EXPECT_EQ(x, accepted) << r.Name;                // the last accepted point
        }
        DiffractionStopFlag = false;
    }
    // A progress report is a cancellation point too.
    DiffractionStopFlag = true;
    // The flag is checked even when nobody listens to the report.
    EXPECT_THROW(ReportProgress({}, "step"), EDiffractionCancelled);
    DiffractionStopFlag = false;
}

// The reconstruction's report hears each step; its answer of stop cancels as the flag does.
TEST(DiffractionCancel, TheReportHearsEachStepAndItsAnswerStops)
{
    std::vector<std::string> heard;
    const platform::TProgressReport listen = [&](const std::string& t, double)
    {
        heard.push_back(t);
        return false;
    };
    ReportProgress(listen, "first");
    // An empty report is allowed and skipped; calling an empty std::function would throw.
    ReportProgress({}, "nobody listens");
    ReportProgress(listen, "second");
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));
    // The flag is clear here, so the answer true alone causes the exception.
    EXPECT_THROW(ReportProgress([](const std::string&, double) { return true; }, "stop"), EDiffractionCancelled);
}

// The profile reads RODDIER_MP_PROFILE once per process: this runs in a child of the test (see
// below), with an injected clock.
TEST(DiffractionProfile, DISABLED_WriteLines)
{
    double now = 100;
    // The clock reads the variable by reference, so assigning to now moves the time. The marks
    // fall at 0 and 1.25 s after the first.
    SetProfileClock([&] { return now; });
    ProfileMark("first");
    now = 101.25;
    ProfileMark("second line");
    // The injected clock refers to a local variable and must be removed before that goes out of
    // scope.
    SetProfileClock(nullptr);
}

TEST(DiffractionProfile, LinesGoToStandardOutputOrAreAppendedToAFile)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The filter names just the one disabled test, so the child does not run this test again and
    // start children of its own.
    const std::vector<std::string> args = {self, "--gtest_also_run_disabled_tests",
                                           "--gtest_filter=DiffractionProfile.DISABLED_WriteLines"};
    const orvo::testing::TToolResult out = orvo::testing::RunTool(args, {"RODDIER_MP_PROFILE=1"}, 60000);
    ASSERT_EQ(out.ExitCode, 0) << out.Output;
    // The test framework prints its own lines around these, so the output is searched, not
    // compared whole.
    EXPECT_NE(out.Output.find("    0.000  +   0.000  first\n    1.250  +   1.250  second line\n"), std::string::npos)
        << out.Output;
    const orvo::testing::TTempDir dir;
    const std::string file = dir.Path() + "profile.txt";
    // The second run must add to the file, not replace it, so both pairs of lines are expected.
    for (int32_t run = 0; run < 2; ++run)
        ASSERT_EQ(orvo::testing::RunTool(args, {"RODDIER_MP_PROFILE=" + file}, 60000).ExitCode, 0);
    EXPECT_EQ(orvo::testing::ReadTextFile(file),
              std::string("    0.000  +   0.000  first\n    1.250  +   1.250  second line\n") +
                  "    0.000  +   0.000  first\n    1.250  +   1.250  second line\n");
    const orvo::testing::TToolResult off = orvo::testing::RunTool(args, {"RODDIER_MP_PROFILE="}, 60000);
    EXPECT_EQ(off.Output.find("second line"), std::string::npos);
}

} // namespace
} // namespace roddier
