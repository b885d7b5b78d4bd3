// The mode basis of the DM fit, the rules of its CPU search on constructed objectives, and the
// whole fit: on images of our own forward model, against the pair generator, its failures and its
// result choice.

#include "platform/classlib/Exception.h"
#include "roddier/core/RoddierCore_AdvancedFit.h"
#include "roddier/core/RoddierCore_AdvancedText.h"
#include "roddier/shared/RoddierProfiler.h"
#include "roddier/shared/RoddierSolverTexts.h"
#include "roddier/shared/RoddierSor.h"
#include "roddier/shared/RoddierZernike.h"
#include "roddier/tests/RoddierGeneratedPair.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace roddier
{
namespace
{

template <class F> std::string ErrorOf(F&& f)
{
    try
    {
        f();
    }
    catch (const platform::Exception& e)
    {
        return e.Message();
    }
    return "";
}

TEST(RoddierCoreAdvancedFit, ModeBasis)
{
    TByteMask mask;
    MakeAnnularMask(mask, 50, 46, 24.5, 22.5, 20, 4);
    TIntArray px, py;
    MaskSampleCoordinates(mask, px, py);
    struct TCase
    {
        int32_t Order;
        bool Defocus;
        size_t Count;
    };
    for (const TCase& c : {TCase{2, false, 2}, TCase{2, true, 3}, TCase{3, false, 6}, TCase{3, true, 7},
                           TCase{4, false, 11}, TCase{4, true, 12}})
    {
        TModes modes;
        BuildModeBasis(modes, mask, c.Order, c.Defocus, px, py);
        ASSERT_EQ(modes.size(), c.Count) << c.Order << c.Defocus;
        EXPECT_EQ(modes[0].N, 2);
        EXPECT_EQ(modes[0].M, -2); // m = -2 first
        EXPECT_EQ(modes[1].M, c.Defocus ? 0 : 2);
        const double n = double(px.size());
        for (size_t a = 0; a < modes.size(); ++a)
        {
            double mean = 0;
            for (size_t i = 0; i < px.size(); ++i)
                mean += modes[a].Map[py[i]][px[i]] / n;
            EXPECT_NEAR(mean, 0, 1e-12);
            for (size_t b = a; b < modes.size(); ++b)
            {
                double dot = 0;
                for (size_t i = 0; i < px.size(); ++i)
                    dot += modes[a].Map[py[i]][px[i]] * modes[b].Map[py[i]][px[i]] / n;
                EXPECT_NEAR(dot, a == b ? 1 : 0, 1e-12) << a << " " << b;
            }
            for (int32_t y = 0; y < 46; ++y)
                for (int32_t x = 0; x < 50; ++x)
                    if (!mask[y][x])
                    {
                        ASSERT_EQ(modes[a].Map[y][x], 0);
                    }
        }
    }
    TModes modes;
    EXPECT_EQ(ErrorOf([&] { BuildModeBasis(modes, mask, 4, false, {}, {}); }), "Empty pupil.");
    // One pixel at the centre of a 5 x 5 map: no radius.
    EXPECT_EQ(ErrorOf([&] { BuildModeBasis(modes, TByteMask(5, 5, uint8_t(1)), 4, false, {2}, {2}); }), "Empty pupil.");
    // Five pupil pixels cannot carry eleven modes.
    EXPECT_EQ(ErrorOf(
                  [&] {
                      BuildModeBasis(modes, TByteMask(9, 9, uint8_t(1)), 4, false, {4, 3, 5, 4, 4}, {4, 4, 4, 3, 5});
                  }),
              "Singular advanced basis.");
}

TEST(RoddierCoreAdvancedFit, ZernikeModeValue)
{
    EXPECT_EQ(Factorial(0), 1);
    EXPECT_EQ(Factorial(1), 1);
    EXPECT_EQ(Factorial(10), 3628800);
    for (const auto& [n, m] :
         std::vector<std::pair<int32_t, int32_t>>{{4, 0}, {6, -2}, {12, 4}, {13, 1}, {14, -6}, {16, 0}, {20, 8}})
        for (const auto& [x, y] : std::vector<std::pair<double, double>>{{0.3, -0.2}, {-0.7, 0.55}, {0.05, 0.9}})
        {
            const double rho = std::hypot(x, y), theta = std::atan2(y, x);
            double radial = 0;
            const double v = ZernikeModeValue(n, m, x, y, radial);
            const double norm = m == 0 ? std::sqrt(n + 1.0) : std::sqrt(2.0 * (n + 1));
            const double r =
                n > 12 ? RadialPolynomialJacobi(n, std::abs(m), rho) : RadialPolynomial(n, std::abs(m), rho);
            EXPECT_NEAR(radial, norm * r, 1e-12) << n << " " << m;
            EXPECT_NEAR(v, ZernikeModeValue(n, m, rho, theta), 1e-12) << n << " " << m;
        }
    // Above n = 12 the recurrence; the direct sum would lose digits there.
    double radial = 0;
    ZernikeModeValue(18, 0, 0.97, 0, radial);
    EXPECT_NEAR(radial, std::sqrt(19.0) * RadialPolynomialJacobi(18, 0, 0.97), 1e-12);
}

// Two modes on a pupil of four pixels: mode 0 is (1, 1, -1, -1), mode 1 is (1, -1, 1, -1), so a
// map's coefficients are plain means of products and the objective can be written over them.
struct TToy
{
    TModes Modes;
    TIntArray Px{0, 1, 0, 1}, Py{0, 0, 1, 1};
    TDoubleImage Map{TDoubleImage(2, 2, 0.0)};
    TToy()
    {
        Modes.push_back({2, -2, TDoubleImage(2, 2, 0.0)});
        Modes.push_back({2, 2, TDoubleImage(2, 2, 0.0)});
        const double a[4] = {1, 1, -1, -1}, b[4] = {1, -1, 1, -1};
        for (int32_t i = 0; i < 4; ++i)
        {
            Modes[0].Map[Py[i]][Px[i]] = a[i];
            Modes[1].Map[Py[i]][Px[i]] = b[i];
        }
    }
    double Coefficient(const TDoubleImage& map, int32_t k) const
    {
        double s = 0;
        for (int32_t i = 0; i < 4; ++i)
            s += map[Py[i]][Px[i]] * Modes[k].Map[Py[i]][Px[i]] / 4;
        return s;
    }
};

struct TSearchCase
{
    const char* Name;
    TAdvancedOptimizer Optimizer;
    int32_t MaxPasses;
    // The plane parts over the two coefficients.
    double (*Intra)(double, double);
    double (*Extra)(double, double);
    double C0, C1; // expected final coefficients
    int32_t Passes, Evaluations;
};

TEST(RoddierCoreAdvancedFit, SearchRules)
{
    using O = TAdvancedOptimizer;
    const TSearchCase cases[] = {
        // Fixed step 10: +10 twice reaches 20; no gain at 10, then halving 10 -> 5 -> 2.5 -> 1.25 -> 1
        // and two passes at the minimum step without a gain: 8 passes of 4 trials.
        {"fixed: optimum at 20", O::aoFixedStep, 20, [](double a, double) { return 1 + (a - 20) * (a - 20); },
         [](double, double b) { return 1 + b * b; }, 20, 0, 8, 1 + 8 * 4},
        // Nothing ever improves: h halves down to the minimum step, two stalled passes end it.
        {"fixed: halving and stall", O::aoFixedStep, 20, [](double a, double) { return 1 + a * a; },
         [](double, double b) { return 1 + b * b; }, 0, 0, 6, 1 + 6 * 4},
        {"fixed: one pass", O::aoFixedStep, 1, [](double a, double) { return 1 + (a - 20) * (a - 20); },
         [](double, double b) { return 1 + b * b; }, 10, 0, 1, 5},
        // The joint objective falls with c0, but INTRA rises by 1 % per nm: never accepted.
        {"fixed: a plane may not rise", O::aoFixedStep, 3, [](double a, double) { return 100 + 1.0 * a; },
         [](double a, double b) { return 100 - 3.0 * a + b * b; }, 0, 0, 3, 1 + 3 * 4},
        // A rise within 0.05 % of INTRA is allowed.
        {"fixed: within the plane tolerance", O::aoFixedStep, 1,
         [](double a, double) { return 100000 + 0.001 * a * a; }, [](double a, double b) { return 100 - a + b * b; },
         10, 0, 1, 5},
        // Adaptive: the parabola through -10, 0, +10 of 1 + (c0 - 3)^2 has its vertex at 3: a third
        // trial there. Mode 1 is at its optimum; its step halves each pass until it freezes.
        {"adaptive: parabola", O::aoAdaptiveParabolic, 1, [](double a, double) { return 1 + (a - 3) * (a - 3); },
         [](double, double b) { return 1 + b * b; }, 3, 0, 1, 1 + 3 + 2},
        // The vertex at 100 is clamped to two steps (20); +10 was the best before it.
        {"adaptive: clamp", O::aoAdaptiveParabolic, 1, [](double a, double) { return (a - 100) * (a - 100); },
         [](double, double b) { return 1 + b * b; }, 20, 0, 1, 1 + 3 + 2},
        // Both modes at their optimum: the steps go 10, 5, 2.5, 1.25, 1 and then freeze (0).
        {"adaptive: frozen modes", O::aoAdaptiveParabolic, 20, [](double a, double) { return 1 + a * a; },
         [](double, double b) { return 1 + b * b; }, 0, 0, 5, 1 + 5 * 4},
    };
    for (const TSearchCase& c : cases)
    {
        TToy toy;
        TAdvancedOptions o;
        o.Optimizer = c.Optimizer;
        o.MaxPasses = c.MaxPasses;
        const TSearchObjectiveFunction objective = [&](const TDoubleImage& m)
        {
            const double a = toy.Coefficient(m, 0), b = toy.Coefficient(m, 1);
            return TSearchObjective{c.Intra(a, b) + c.Extra(a, b), c.Intra(a, b), c.Extra(a, b)};
        };
        TSearchObjective current = objective(toy.Map);
        int32_t passes = -1, evaluations = 1;
        RunCpuSearch(toy.Map, current, toy.Modes, toy.Px, toy.Py, o, objective, passes, evaluations);
        EXPECT_NEAR(toy.Coefficient(toy.Map, 0), c.C0, 1e-12) << c.Name;
        EXPECT_NEAR(toy.Coefficient(toy.Map, 1), c.C1, 1e-12) << c.Name;
        EXPECT_EQ(passes, c.Passes) << c.Name;
        EXPECT_EQ(evaluations, c.Evaluations) << c.Name;
        const TSearchObjective again = objective(toy.Map);
        EXPECT_EQ(current.F, again.F) << c.Name;
    }
    EXPECT_TRUE(AdvancedFitImproved(1.0, 0.999));
    EXPECT_FALSE(AdvancedFitImproved(1.0, 1.0));
    EXPECT_FALSE(AdvancedFitImproved(1.0, 0.9999999995)); // within the factor 0.999999999
    EXPECT_TRUE(AdvancedFitImproved(1.0, 0.999999998));
}

// The least passes a fixed-step search needs to end by its own rule are those of a search whose
// steps never gain: it ends after exactly that many, and not within one pass fewer; for steps that
// halve onto the smallest step and steps that are cut to it.
TEST(RoddierCoreAdvancedFit, FixedStepPassesToEnd)
{
    const struct
    {
        double Initial, Min;
        int32_t Passes;
    } cases[] = {{10, 1, 6}, {10, 5, 3}, {10, 10, 2}, {1, 0.5, 3}, {3, 1, 4}, {10, 0.1, 9}};
    for (const auto& c : cases)
    {
        TAdvancedOptions o;
        o.InitialStep = c.Initial;
        o.MinStep = c.Min;
        EXPECT_EQ(FixedStepPassesToEnd(o), c.Passes) << c.Initial << " / " << c.Min;
        for (const int32_t limit : {50, c.Passes - 1})
        {
            TToy toy;
            o.MaxPasses = limit;
            const TSearchObjectiveFunction objective = [&](const TDoubleImage& m)
            {
                const double a = 1 + toy.Coefficient(m, 0) * toy.Coefficient(m, 0);
                const double b = 1 + toy.Coefficient(m, 1) * toy.Coefficient(m, 1);
                return TSearchObjective{a + b, a, b};
            };
            TSearchObjective current = objective(toy.Map);
            int32_t passes = 0, evaluations = 1;
            TSearchEnd end;
            RunCpuSearch(toy.Map, current, toy.Modes, toy.Px, toy.Py, o, objective, passes, evaluations, &end);
            EXPECT_EQ(end.Converged, limit >= c.Passes) << c.Initial << " / " << c.Min << ", " << limit << " passes";
            EXPECT_EQ(passes, std::min(limit, c.Passes)) << c.Initial << " / " << c.Min << ", " << limit << " passes";
        }
    }
    TAdvancedOptions endless;
    endless.InitialStep = std::numeric_limits<double>::infinity();
    EXPECT_GT(FixedStepPassesToEnd(endless), 1000);
}

// The search's map replaces the seed only when the search moved it, ended by its own rule, lowered
// the joint objective and left neither image agreeing worse than a trial may; each other end says
// why.
TEST(RoddierCoreAdvancedFit, KeptReasons)
{
    const TSearchObjective seed{2.0, 1.0, 1.0};
    const struct
    {
        const char* Name;
        TSearchEnd End;
        TSearchObjective Final;
        TAdvancedOptimizer Optimizer;
        const char* Reason;
    } cases[] = {
        {"improved", {3, true, false, {}}, {1.5, 0.7, 0.8}, TAdvancedOptimizer::aoFixedStep, ""},
        {"a plane within the tolerance",
         {3, true, false, {}},
         {1.9, 1.0004, 0.8996},
         TAdvancedOptimizer::aoFixedStep,
         ""},
        {"nothing accepted",
         {0, true, false, {}},
         {1.5, 0.7, 0.8},
         TAdvancedOptimizer::aoFixedStep,
         "no trial step of the search lowered the objective (4 passes)"},
        {"at the pass limit",
         {3, false, false, {}},
         {1.5, 0.7, 0.8},
         TAdvancedOptimizer::aoFixedStep,
         "the search was still moving after 4 passes (objective 1.5000E+00 there; raise the passes or use the "
         "adaptive parabolic optimizer)"},
        {"adaptive at the pass limit",
         {3, false, false, {}},
         {1.5, 0.7, 0.8},
         TAdvancedOptimizer::aoAdaptiveParabolic,
         "the search was still moving after 4 passes (objective 1.5000E+00 there; raise the passes)"},
        {"no change supported",
         {0, true, true, {}},
         {2.0, 1.0, 1.0},
         TAdvancedOptimizer::aoAdaptiveParabolic,
         "the images support none of the search's changes (4 passes): taking each back raised the joint objective "
         "by less than 0.5 % or lowered one image's part, and (outside tilt and coma) by less than 0.2 % or with one "
         "image's part under a quarter of the rise"},
        {"EXTRA rose",
         {3, true, false, {}},
         {1.9, 0.8, 1.1},
         TAdvancedOptimizer::aoFixedStep,
         "the EXTRA image agrees worse at the search's end than at the seed (objective 1.0000E+00 -> 1.1000E+00)"},
        {"INTRA rose",
         {3, true, false, {}},
         {1.9, 1.001, 0.899},
         TAdvancedOptimizer::aoFixedStep,
         "the INTRA image agrees worse at the search's end than at the seed (objective 1.0000E+00 -> 1.0010E+00)"},
        {"a negligible gain",
         {3, true, false, {}},
         {2.0 * (1 - 5e-10), 1.0, 1.0 - 1e-9},
         TAdvancedOptimizer::aoFixedStep,
         "the search lowered the objective by less than a part in 10^9"},
    };
    for (const auto& c : cases)
    {
        TAdvancedOptions o;
        o.Optimizer = c.Optimizer;
        EXPECT_EQ(AdvancedFitKeptReason(c.End, seed, c.Final, 4, o), c.Reason) << c.Name;
    }
}

// 200 mm f/5 with 7.52 um pixels (3.76 um binned 2), 550 nm, 2.4 mm defocus: a disc of 31.9 px
// radius and W020 of 21.8 waves, on 96 x 96 maps; the manual grid 512 keeps a fit short.
const TRoddierInstrument kInstrument{200, 1000, 3.76, 2, 550, 2.4};
constexpr double kRadius = 100 * 2.4 / 1000 / 0.00752;

TRoddierCalibration Calibration()
{
    TRoddierCalibration c;
    std::string error;
    EXPECT_TRUE(BuildRoddierCalibration(kInstrument, 1, c, error, kRadius, 96, 0)) << error;
    return c;
}

TAdvancedOptions FitOptions()
{
    TAdvancedOptions o;
    o.ManualGrid = 512;
    o.MaxPasses = 12;
    return o;
}

// Coefficient k of a map: its mean product with mode k over the pupil pixels.
double Projection(const TDoubleImage& map, const TMode& mode, const TIntArray& px, const TIntArray& py)
{
    double s = 0;
    for (size_t i = 0; i < px.size(); ++i)
        s += map[py[i]][px[i]] * mode.Map[py[i]][px[i]];
    return s / double(px.size());
}

struct TRendered
{
    TByteMask Mask;
    TIntArray Px, Py;
    TModes Modes;
    TDoubleImage Truth, Intra, Extra;
};

// Images of our own forward model from a map of known modes (astigmatism, coma, trefoil and
// spherical aberration of 30 to 60 nm), as a camera would record them: 1000 counts of flux per
// unit and a background of 5. The SOR seed of these images is off by up to 1.4 nm in a mode
// (for half these aberrations within 0.25 nm, too close for a search to improve on).
TRendered Rendered(const TAdvancedOptions& o, double margin = 0)
{
    TRendered r;
    MakeDiscMask(r.Mask, 96, 96, 47.5, 47.5, kRadius + margin);
    MaskSampleCoordinates(r.Mask, r.Px, r.Py);
    BuildModeBasis(r.Modes, r.Mask, 4, false, r.Px, r.Py);
    r.Truth.Assign(96, 96, 0.0);
    const struct
    {
        int32_t N, M;
        double Nm;
    } terms[] = {{2, 2, 60}, {3, 1, -40}, {3, -3, 30}, {4, 0, 50}};
    for (const auto& t : terms)
        for (const TMode& m : r.Modes)
            if (m.N == t.N && m.M == t.M)
                AddScaledMode(r.Truth, m.Map, t.Nm, r.Px, r.Py);
    const TRoddierCalibration cal = Calibration();
    std::string message, profile;
    int32_t n = 0, precise = 0;
    double step = 0;
    bool fallback = false;
    ChooseFFTGrid(message, 96, 96, kInstrument, cal, o, n, precise, step, profile, fallback);
    EXPECT_EQ(message, "");
    TSimContext ctx;
    InitSimContext(ctx, 96, 96, r.Mask, cal, kInstrument, n, 1, step, o, false);
    SimulatePlaneImage(ctx, 0, r.Truth, r.Intra);
    SimulatePlaneImage(ctx, 1, r.Truth, r.Extra);
    for (TDoubleImage* img : {&r.Intra, &r.Extra})
        for (size_t i = 0; i < img->Size(); ++i)
            img->Data()[i] = 1000 * 96 * 96 * img->Data()[i] + 5;
    return r;
}

// The adaptive search with a fine minimum step. What is left of the error is the seed's: the
// search starts from the SOR map, whose rest beyond the modes it keeps, and spherical aberration
// stays where the seed put it (1.4 nm short here).
TEST(RoddierCoreAdvancedFit, FitsImagesOfItsOwnModel)
{
    TAdvancedOptions o = FitOptions();
    o.Optimizer = TAdvancedOptimizer::aoAdaptiveParabolic;
    o.MaxPasses = 30;
    o.MinStep = 0.25;
    const TRendered r = Rendered(o);
    const int64_t sorRuns = ProfileSorRuns();
    TWavefrontResult result;
    TAdvancedDiagnostics d;
    RunAdvancedDiffractionFit(result, r.Intra, r.Extra, r.Mask, kInstrument, Calibration(), o, d);
    EXPECT_TRUE(d.Improved);
    // No GPU library beside the test program: the CPU path with the loader's reason.
    const std::string fallback = "CPU fallback: no GPU backend (CUDA: library not found or not loadable: ";
    EXPECT_TRUE(d.StatusText.starts_with("Diffraction fit improved both-plane joint objective (" + fallback))
        << d.StatusText;
    EXPECT_TRUE(d.StatusText.ends_with(d.BackendText + ")."));
    for (const TMode& m : r.Modes)
        EXPECT_NEAR(Projection(result.Wavefront, m, r.Px, r.Py), Projection(r.Truth, m, r.Px, r.Py), 3)
            << "Z(" << m.N << "," << m.M << ")";
    // The diagnostics agree with each other.
    EXPECT_GT(d.StartObjective, d.FinalObjective);
    EXPECT_DOUBLE_EQ(d.StartObjective, d.StartIntra + d.StartExtra);
    EXPECT_DOUBLE_EQ(d.FinalObjective, d.FinalIntra + d.FinalExtra);
    EXPECT_EQ(d.ModeCount, 11);
    EXPECT_GE(d.Passes, 1);
    EXPECT_LE(d.Passes, o.MaxPasses);
    // Two or three trials per active mode and pass.
    EXPECT_GE(d.Evaluations, 1 + 2 * d.Passes);
    EXPECT_LE(d.Evaluations, 1 + 3 * d.ModeCount * d.Passes);
    EXPECT_EQ(d.FftCount, 2 * d.Evaluations);
    EXPECT_EQ(d.GridSize, 512);
    EXPECT_EQ(d.LargestFftGrid, 512);
    EXPECT_EQ(d.ProfileText, "manual");
    EXPECT_EQ(d.RequestedText, "manual 512");
    EXPECT_TRUE(d.BackendText.starts_with(fallback)) << d.BackendText;
    EXPECT_EQ(d.OptimizerText, "adaptive parabolic");
    EXPECT_EQ(d.PixelSubsamples, CurrentSolverSettings().PixelSubsamples);
    EXPECT_TRUE(d.GeometryValid);
    EXPECT_EQ(d.ActiveMapPixels, int32_t(r.Px.size()));
    EXPECT_EQ(d.ZernikeCount, 15);
    EXPECT_EQ(d.IntraDefocusMm, 2.4);
    EXPECT_EQ(d.IntraSignedDefocusMm, -2.4);
    EXPECT_EQ(d.ExtraSignedDefocusMm, 2.4);
    EXPECT_GT(d.SorIterationsDone, 0);
    EXPECT_EQ(ProfileSorRuns(), sorRuns + 1);
    EXPECT_TRUE(std::isnan(d.GpuEstimateMiB));
    EXPECT_EQ(d.GpuFreeMiB, -1);
    EXPECT_GT(d.ObjectiveMs, 0);
    EXPECT_LE(d.ObjectiveMs, d.SearchMs + d.SetupMs + 1e-6 + d.TotalMs);
    EXPECT_GE(d.TotalMs, d.SorMs + d.SearchMs);
    // The result is the fitted map refitted with the options' switches.
    EXPECT_EQ(result.Mask.Size(), r.Mask.Size());
    for (const TZernikeCoefficient& c : result.Coefficients)
        if (c.N > 0)
        {
            EXPECT_EQ(c.Used, !(c.N == 1 || (c.N == 2 && c.M == 0) || (c.N == 3 && std::abs(c.M) == 1))) << c.Name;
        }
}

// The window may change the solver settings while a fit runs (here from another thread during the
// seed solve, through the GPU SOR entry that every SOR asks first): the fit goes on with the
// settings it started with, in the model's sub-sampling and in the forward correction after the
// seed, and its report describes those settings, not the ones in force when the report is written.
TEST(RoddierCoreAdvancedFit, KeepsTheSettingsItStartedWith)
{
    const TAdvancedOptions o = FitOptions();
    const TRendered r = Rendered(o);
    const TRoddierSolverSettings start = CurrentSolverSettings();
    ASSERT_EQ(start.SorForwardIterations, 0);
    ASSERT_EQ(start.SorFixedOmega, 0);
    SetSorGpuEntry(
        [&](const TSorGpuRequest&, TSorGpuReply& reply)
        {
            std::thread(
                []
                {
                    ChangeSolverSettings(
                        [](TRoddierSolverSettings& s)
                        {
                            ++s.PixelSubsamples;
                            s.SorForwardIterations = 1;
                            s.SorFixedOmega = 1.5;
                        });
                })
                .join();
            reply.Message = "no GPU here";
            return false;
        });
    TWavefrontResult result;
    TAdvancedDiagnostics d;
    RunAdvancedDiffractionFit(result, r.Intra, r.Extra, r.Mask, kInstrument, Calibration(), o, d);
    SetSorGpuEntry(nullptr);
    std::string text; // written while the changed settings are in force
    AdvancedDiagnosticsText(text, d, "");
    const TRoddierSolverSettings changed = CurrentSolverSettings();
    SetSolverSettings(start);
    ASSERT_EQ(changed.PixelSubsamples, start.PixelSubsamples + 1); // the change happened during the fit
    EXPECT_EQ(d.PixelSubsamples, start.PixelSubsamples);
    EXPECT_EQ(d.ForwardText, "");
    EXPECT_NE(text.find("(" + SorOmegaText(start) + ")"), std::string::npos) << text;
    EXPECT_EQ(text.find(SorOmegaText(changed)), std::string::npos) << text;
}

TEST(RoddierCoreAdvancedFit, NoImprovementKeepsTheSeedAndAutocollimationHalves)
{
    TAdvancedOptions o = FitOptions();
    const TRendered r = Rendered(o);
    const TRoddierCalibration cal = Calibration();
    // Radial order 3: the seed's terms up to order 2 or 3 leave out its 25 nm of spherical, so no
    // start but the seed's own map comes near the images; and steps of a micrometre never lower
    // the objective.
    o.ZernikeOrder = 3;
    const TWavefrontResult seed =
        SolvePair(r.Intra, r.Extra, r.Mask, cal.MapScaleNm, o.SorIterations, o.SorOmega, o.ZernikeOrder, o.RemoveTilt,
                  o.RemoveDefocus, o.RemoveComa, o.RemoveAstigmatism, o.RemoveSpherical, false);
    o.InitialStep = 1000;
    o.MinStep = 1000;
    o.MaxPasses = 2; // the two passes at the smallest step that end the search
    for (const bool autocollimation : {false, true})
    {
        o.Autocollimation = autocollimation;
        TWavefrontResult result;
        TAdvancedDiagnostics d;
        RunAdvancedDiffractionFit(result, r.Intra, r.Extra, r.Mask, kInstrument, cal, o, d);
        EXPECT_FALSE(d.Improved);
        EXPECT_EQ(d.StatusText, "No improvement: SOR result retained (" + d.BackendText + ").");
        EXPECT_TRUE(d.BackendText.starts_with("CPU fallback: no GPU backend")) << d.BackendText;
        EXPECT_EQ(d.Passes, 2);
        EXPECT_EQ(d.FinalObjective, d.StartObjective);
        const double f = autocollimation ? 0.5 : 1;
        ASSERT_EQ(result.Coefficients.size(), seed.Coefficients.size());
        for (size_t k = 0; k < seed.Coefficients.size(); ++k)
            EXPECT_DOUBLE_EQ(result.Coefficients[k].Value, f * seed.Coefficients[k].Value);
        EXPECT_DOUBLE_EQ(result.Wavefront[47][60], f * seed.Wavefront[47][60]);
    }
    // An improving fit is halved too (steps of 2 nm: the seed's modes are within a few nm of the
    // truth of these images; passes enough for the search to end by its own rule).
    o = FitOptions();
    o.InitialStep = 2;
    TWavefrontResult plain, halved;
    TAdvancedDiagnostics d;
    RunAdvancedDiffractionFit(plain, r.Intra, r.Extra, r.Mask, kInstrument, cal, o, d);
    ASSERT_TRUE(d.Improved);
    o.Autocollimation = true;
    RunAdvancedDiffractionFit(halved, r.Intra, r.Extra, r.Mask, kInstrument, cal, o, d);
    for (size_t k = 0; k < plain.Coefficients.size(); ++k)
        EXPECT_NEAR(halved.Coefficients[k].Value, 0.5 * plain.Coefficients[k].Value, 1e-9);
}

// The seed's own SOR solve of the fit's options, as the fit makes it.
TWavefrontResult SeedOf(const TRendered& r, const TRoddierCalibration& cal, const TAdvancedOptions& o)
{
    return SolvePair(r.Intra, r.Extra, r.Mask, cal.MapScaleNm, o.SorIterations, o.SorOmega, o.ZernikeOrder,
                     o.RemoveTilt, o.RemoveDefocus, o.RemoveComa, o.RemoveAstigmatism, o.RemoveSpherical, false);
}

void ExpectTheSeed(const TWavefrontResult& result, const TWavefrontResult& seed, const std::string& name)
{
    ASSERT_EQ(result.Coefficients.size(), seed.Coefficients.size()) << name;
    for (size_t k = 0; k < seed.Coefficients.size(); ++k)
        EXPECT_DOUBLE_EQ(result.Coefficients[k].Value, seed.Coefficients[k].Value) << name << " " << k;
    ASSERT_EQ(result.Wavefront.Size(), seed.Wavefront.Size()) << name;
    for (size_t i = 0; i < seed.Wavefront.Size(); ++i)
        ASSERT_DOUBLE_EQ(result.Wavefront.Data()[i], seed.Wavefront.Data()[i]) << name << " " << i;
}

// The report's line of the search.
std::string SearchLine(const TAdvancedDiagnostics& d)
{
    std::string text;
    AdvancedDiagnosticsText(text, d, "");
    const size_t at = text.find("DM search:");
    return at == std::string::npos ? "" : text.substr(at, text.find("\r\n", at) - at);
}

// A fixed-step search that cannot end by its own rule within its passes is not run: the fit costs
// the seed and its objective, keeps the seed as it is and says why and what to change. The
// options' defaults (10 nm down to 1 nm in 3 passes) are such a search: it halves the step four
// times before the two passes at the smallest step that end it. A search that can end runs.
TEST(RoddierCoreAdvancedFit, AFixedStepSearchThatCannotEndIsNotRun)
{
    const TRendered r = Rendered(FitOptions());
    const TRoddierCalibration cal = Calibration();
    struct TCase
    {
        const char* Name;
        void (*Set)(TAdvancedOptions&);
        const char* Reason; // empty: the search runs
    };
    const TCase cases[] = {
        {"the defaults", [](TAdvancedOptions&) {},
         "no search: a fixed-step search from 10 to 1 nm ends by its own rule after 6 passes at the least, 3 "
         "allowed (raise the passes to 6, the smallest step to 5 nm, or lower the first step to 2 nm)"},
        {"one step, one pass",
         [](TAdvancedOptions& o)
         {
             o.InitialStep = o.MinStep = 1000;
             o.MaxPasses = 1;
         },
         "no search: a fixed-step search from 1000 to 1000 nm ends by its own rule after 2 passes at the least, 1 "
         "allowed (raise the passes to 2)"},
        {"10 to 5 nm in 3 passes", [](TAdvancedOptions& o) { o.MinStep = 5; }, ""},
        {"adaptive, 3 passes", [](TAdvancedOptions& o) { o.Optimizer = TAdvancedOptimizer::aoAdaptiveParabolic; },
         ""},
    };
    for (const TCase& c : cases)
    {
        TAdvancedOptions o = DefaultAdvancedOptions();
        o.ManualGrid = 512;
        c.Set(o);
        TWavefrontResult result;
        TAdvancedDiagnostics d;
        RunAdvancedDiffractionFit(result, r.Intra, r.Extra, r.Mask, kInstrument, cal, o, d);
        std::printf("%s: %s\n", c.Name, SearchLine(d).c_str());
        if (*c.Reason == 0)
        {
            EXPECT_GE(d.Passes, 1) << c.Name;
            EXPECT_FALSE(d.KeptText.starts_with("no search:")) << c.Name << ": " << d.KeptText;
            continue;
        }
        EXPECT_FALSE(d.Improved) << c.Name;
        EXPECT_EQ(d.KeptText, c.Reason) << c.Name;
        EXPECT_EQ(d.StatusText, "No improvement: SOR result retained (" + d.BackendText + ").") << c.Name;
        // The seed's objective alone: no start candidates, no trials.
        EXPECT_EQ(d.Passes, 0) << c.Name;
        EXPECT_EQ(d.Evaluations, 1) << c.Name;
        EXPECT_EQ(d.FinalObjective, d.StartObjective) << c.Name;
        EXPECT_TRUE(d.GeometryValid) << c.Name;
        EXPECT_NE(SearchLine(d).find(c.Reason), std::string::npos) << c.Name << ": " << SearchLine(d);
        ExpectTheSeed(result, SeedOf(r, cal, o), c.Name);
    }
}

// Every way of keeping the seed says why, and the report's line gives the objective of the seed
// and that of the map returned: the seed's again when it is kept, whatever the search found.
TEST(RoddierCoreAdvancedFit, EveryKeptSeedSaysWhy)
{
    const TRendered r = Rendered(FitOptions());
    struct TCase
    {
        const char* Name;
        void (*Set)(TAdvancedOptions&, TRoddierCalibration&);
        const char* Reason; // the start of the reason; empty: improved
    };
    const TCase cases[] = {
        // Steps of a micrometre lower nothing.
        {"no step accepted",
         [](TAdvancedOptions& o, TRoddierCalibration&)
         {
             o.ZernikeOrder = 3;
             o.InitialStep = o.MinStep = 1000;
             o.MaxPasses = 2;
         },
         "no trial step of the search lowered the objective"},
        // One adaptive pass of 2 nm steps moves the map and stops at the pass limit.
        {"still moving",
         [](TAdvancedOptions& o, TRoddierCalibration&)
         {
             o.Optimizer = TAdvancedOptimizer::aoAdaptiveParabolic;
             o.InitialStep = 2;
             o.MaxPasses = 1;
         },
         "the search was still moving after 1 passes"},
        {"no search", [](TAdvancedOptions& o, TRoddierCalibration&) { o.MaxPasses = 3; },
         "no search: a fixed-step search"},
        // A disc derived from the images and a plane defocus that gives another one.
        {"the defocus contradicts the disc",
         [](TAdvancedOptions& o, TRoddierCalibration& c)
         {
             c.DefocusSpecified = false;
             o.IntraDefocusMm = o.ExtraDefocusMm = 2.6;
             o.InitialStep = 2;
         },
         "no search: the defocus gives discs of"},
        {"improved", [](TAdvancedOptions& o, TRoddierCalibration&) { o.InitialStep = 2; }, ""},
    };
    for (const TCase& c : cases)
    {
        TAdvancedOptions o = FitOptions();
        TRoddierCalibration cal = Calibration();
        c.Set(o, cal);
        TWavefrontResult result;
        TAdvancedDiagnostics d;
        RunAdvancedDiffractionFit(result, r.Intra, r.Extra, r.Mask, kInstrument, cal, o, d);
        const std::string line = SearchLine(d);
        std::printf("%s: %s\n", c.Name, line.c_str());
        const std::string seed = ExpText(d.StartObjective, 5);
        if (*c.Reason == 0)
        {
            ASSERT_TRUE(d.Improved) << c.Name;
            EXPECT_EQ(d.KeptText, "") << c.Name;
            EXPECT_TRUE(line.starts_with("DM search: objective seed " + seed + " -> result " +
                                         ExpText(d.FinalObjective, 5) + " (improved), "))
                << c.Name << ": " << line;
            continue;
        }
        EXPECT_FALSE(d.Improved) << c.Name;
        EXPECT_TRUE(d.KeptText.starts_with(c.Reason)) << c.Name << ": " << d.KeptText;
        EXPECT_TRUE(line.starts_with("DM search: objective seed " + seed + " -> result " + seed +
                                     " (not improved, SOR result kept: " + d.KeptText + "), "))
            << c.Name << ": " << line;
        ExpectTheSeed(result, SeedOf(r, cal, o), c.Name);
    }
}

TEST(RoddierCoreAdvancedFit, FailuresLeaveEverythingUntouched)
{
    const TRendered r = Rendered(FitOptions());
    struct TCase
    {
        const char* Name;
        void (*Change)(TRoddierInstrument&, TRoddierCalibration&, TAdvancedOptions&, TByteMask&);
        const char* Error;
        bool BeforeTheSeed;
    };
    const TCase cases[] = {
        {"instrument", [](auto& i, auto&, auto&, auto&) { i.WavelengthNm = 0; }, "Wavelength must be > 0.", true},
        {"negative defocus", [](auto&, auto& c, auto&, auto&) { c.DefocusMm = -1; },
         "Resolved plane defocus must be finite and greater than zero.", true},
        {"order 25", [](auto&, auto&, auto& o, auto&) { o.ZernikeOrder = 25; }, "Zernike order must be 2 through 20.",
         true},
        {"steps", [](auto&, auto&, auto& o, auto&) { o.MinStep = -1; }, "Invalid advanced optimization options.", true},
        {"small mask",
         [](auto&, auto&, auto&, auto& m)
         {
             m.Assign(96, 96, uint8_t(0));
             m[40][40] = 1;
         },
         "Resolved nonzero defocus and pupil mask required.", true},
        {"grid 3000", [](auto&, auto&, auto& o, auto&) { o.ManualGrid = 3000; },
         "FFT grid 3000: must be a power of two from 512 to 4096; crop images, reduce binning or adjust geometry.",
         false},
        {"no background", [](auto&, auto&, auto&, auto& m) { m.Assign(96, 96, uint8_t(1)); },
         "Background pixels required outside mask.", false},
    };
    for (const TCase& c : cases)
    {
        TRoddierInstrument instrument = kInstrument;
        TRoddierCalibration cal = Calibration();
        TAdvancedOptions o = FitOptions();
        TByteMask mask = r.Mask.Clone();
        c.Change(instrument, cal, o, mask);
        const TDoubleImage intra = r.Intra.Clone(), extra = r.Extra.Clone();
        TWavefrontResult result;
        result.ModalRms = 123;
        TAdvancedDiagnostics d;
        const int64_t sorRuns = ProfileSorRuns();
        EXPECT_EQ(ErrorOf([&] { RunAdvancedDiffractionFit(result, intra, extra, mask, instrument, cal, o, d); }),
                  c.Error)
            << c.Name;
        EXPECT_EQ(result.ModalRms, 123) << c.Name;
        EXPECT_EQ(ProfileSorRuns() == sorRuns, c.BeforeTheSeed) << c.Name;
        for (size_t i = 0; i < intra.Size(); ++i)
            ASSERT_TRUE(intra.Data()[i] == r.Intra.Data()[i] && extra.Data()[i] == r.Extra.Data()[i]) << c.Name;
    }
}

// Generator pairs (diffraction, W020 of 20 waves, noise): the searched terms are no further from
// the generator's truth than the SOR seed's (within 0.5 nm RMS), and the joint objective falls
// unless the fit keeps the seed.
// The generator's diffraction mode needs its half-pixel sample below lambda x f-ratio (2.75 um
// here), so these pairs use 3.76 um pixels: 2.2 mm defocus, a disc of 58.5 px on 150 px.
TEST(RoddierCoreAdvancedFit, GeneratorPairsAreNoWorseThanTheSeed)
{
    const TRoddierInstrument instrument{200, 1000, 3.76, 1, 550, 2.2};
    const std::vector<std::vector<std::string>> noises = {
        {"--poisson", "--level", "20000", "--background", "20", "--seed", "3"},
        {"--gauss-noise", "2", "--background", "20", "--seed", "5"}};
    for (const std::vector<std::string>& noise : noises)
    {
        std::vector<std::string> args = {"--mode",       "diffraction", "--size",  "150",
                                         "--defocus-mm", "2.2",         "--terms", "2,2,30;3,1,-20;4,0,25;3,-3,15"};
        args.insert(args.end(), noise.begin(), noise.end());
        const testing::TGeneratedPair g = testing::GeneratePair(args);
        ASSERT_GE(g.Truth["w020_waves"].get<double>(), 20);
        TRoddierCalibration cal;
        std::string error;
        ASSERT_TRUE(BuildRoddierCalibration(instrument, 1, cal, error, g.Truth["radius_px"], 150, 0));
        // The search starts from the seed's modes, within a nanometre of the fit's optimum here:
        // the adaptive search with its finer steps.
        TAdvancedOptions o = FitOptions();
        o.Optimizer = TAdvancedOptimizer::aoAdaptiveParabolic;
        o.MinStep = 0.25;
        // The truth: the fit of the generator's own wavefront on the same mask.
        TDoubleImage truthMap = g.Wavefront.Clone();
        for (size_t i = 0; i < truthMap.Size(); ++i)
            if (!g.Mask.Data()[i] || !std::isfinite(truthMap.Data()[i]))
                truthMap.Data()[i] = 0;
        const TWavefrontResult truth = FitResultFromMap(truthMap, g.Mask, o, TWavefrontResult{});
        const TWavefrontResult sor =
            SolvePair(g.Intra, g.Extra, g.Mask, cal.MapScaleNm, o.SorIterations, o.SorOmega, o.ZernikeOrder,
                      o.RemoveTilt, o.RemoveDefocus, o.RemoveComa, o.RemoveAstigmatism, o.RemoveSpherical, false);
        TWavefrontResult fit;
        TAdvancedDiagnostics d;
        RunAdvancedDiffractionFit(fit, g.Intra, g.Extra, g.Mask, instrument, cal, o, d);
        // Over the searched terms: radial order 2 to 4 without defocus.
        auto rms = [&](const TWavefrontResult& r)
        {
            double s = 0;
            int32_t n = 0;
            for (size_t k = 0; k < truth.Coefficients.size(); ++k)
            {
                const TZernikeCoefficient& t = truth.Coefficients[k];
                if (t.N >= 2 && !(t.N == 2 && t.M == 0))
                {
                    s += (r.Coefficients[k].Value - t.Value) * (r.Coefficients[k].Value - t.Value);
                    ++n;
                }
            }
            return std::sqrt(s / n);
        };
        std::printf("%s: SOR %.3f nm, DM %.3f nm RMS error of the searched terms; objective %.4g -> %.4g\n",
                    noise[0].c_str(), rms(sor), rms(fit), d.StartObjective, d.FinalObjective);
        // A fit that keeps the seed (no change the images support) returns it as it is.
        if (d.Improved)
            EXPECT_LT(d.FinalObjective, d.StartObjective);
        else
            EXPECT_EQ(d.FinalObjective, d.StartObjective);
        EXPECT_LE(rms(fit), rms(sor) + 0.5);
    }
}

} // namespace
} // namespace roddier
