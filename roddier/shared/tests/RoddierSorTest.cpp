// The SOR solver (against scipy's sparse direct solve of the same Neumann system), its relaxation
// factor, iteration and stop rules, the residual, the GPU entry, and the pair solver.

#include "roddier/shared/RoddierSor.h"

#include "platform/classlib/Exception.h"
#include "platform/os/Parallel.h"
#include "roddier/shared/RoddierCore.h"
#include "roddier/shared/RoddierProfiler.h"
#include "roddier/tests/SolverSettingsForTest.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace roddier
{
namespace
{

// Gives each test the same solver settings, zeroed counters and no GPU entry, and restores the
// process-wide settings afterwards. The edge-fold flag is saved and restored as well, but SetUp
// leaves it as it finds it.
class RoddierSor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fixed_ = CurrentSolverSettings().SorFixedOmega;
        autoOmega_ = CurrentSolverSettings().SorAutoOmega;
        tolerance_ = CurrentSolverSettings().SorStopTolerance;
        useGpu_ = CurrentSolverSettings().SORUseGPU;
        fold_ = CurrentSolverSettings().SorEdgeFold;
        // These values mean no fixed factor, automatic choice and no early stop, so a solve runs
        // exactly the iterations asked for. Using the GPU is allowed, but without an entry the
        // solves run on the CPU.
        SetSolverSetting(&TRoddierSolverSettings::SorFixedOmega, 0);
        SetSolverSetting(&TRoddierSolverSettings::SorAutoOmega, true);
        SetSolverSetting(&TRoddierSolverSettings::SorStopTolerance, 0);
        SetSolverSetting(&TRoddierSolverSettings::SORUseGPU, true);
        ProfileReset();
    }
    void TearDown() override
    {
        SetSolverSetting(&TRoddierSolverSettings::SorFixedOmega, fixed_);
        SetSolverSetting(&TRoddierSolverSettings::SorAutoOmega, autoOmega_);
        SetSolverSetting(&TRoddierSolverSettings::SorStopTolerance, tolerance_);
        SetSolverSetting(&TRoddierSolverSettings::SORUseGPU, useGpu_);
        SetSolverSetting(&TRoddierSolverSettings::SorEdgeFold, fold_);
        // One test installs a lambda that holds a reference to a local variable. Removing the
        // entry here keeps a later solve from calling it after that variable is gone.
        SetSorGpuEntry(nullptr);
    }

private:
    double fixed_ = 0, tolerance_ = 0;
    bool autoOmega_ = true, useGpu_ = true, fold_ = true;
};

TByteMask Disc(int32_t size, double r, double inner = 0)
{
    TByteMask m;
    // The centre of the pixel grid: 10 for size 21, and between two pixels for an even size. An
    // inner radius of 0 selects the full disc; both radii are in pixels.
    const double c = (size - 1) / 2.0;
    if (inner > 0)
        MakeAnnularMask(m, size, size, c, c, r, inner);
    else
        MakeDiscMask(m, size, size, c, c, r);
    return m;
}

// A smooth signal with zero mean over the mask (a consistent Neumann problem).
TDoubleImage Signal(const TByteMask& mask)
{
    // Images take the height first, whereas the mask makers take the width first. For the square
    // masks of most tests a swap would go unnoticed.
    TDoubleImage s(mask.Height(), mask.Width(), 0.0);
    double sum = 0;
    for (int32_t y = 0; y < mask.Height(); ++y)
        for (int32_t x = 0; x < mask.Width(); ++x)
            if (mask[y][x])
            {
                s[y][x] = std::sin(0.3 * x) + 0.5 * std::cos(0.2 * y) + 0.01 * x * y;
                sum += s[y][x];
            }
    // Dividing by the number of mask pixels, not by the image size, makes the sum over the mask
    // vanish. Without that step the Neumann problem has no exact solution and a residual remains
    // however long the solver runs.
    const double mean = sum / CountMask(mask);
    for (int32_t y = 0; y < mask.Height(); ++y)
        for (int32_t x = 0; x < mask.Width(); ++x)
            if (mask[y][x])
                s[y][x] -= mean;
    return s;
}

TDoubleImage Solve(const TDoubleImage& s, const TByteMask& mask, int32_t iterations, double scale = 1,
                   double omega = 1.65)
{
    // The hold collects the record of this one run. RunSor fills it, and only publishing makes it
    // visible to LastSorRunRecord, so without the last step the tests would see the run before.
    const TRoddierSolverHold hold;
    TDoubleImage phi;
    RunSor(hold, s, mask, iterations, phi, scale, omega);
    PublishSorRunRecord(hold);
    return phi;
}

TEST_F(RoddierSor, AgreesWithScipyDirectSolve)
{
    // Three shapes with growing demands on the border handling: a plain disc, one with an inner
    // border, and one with an off-centre hole of 4 x 3 pixels and a cut near the bottom.
    TByteMask irregular = Disc(31, 14);
    for (int32_t y = 10; y < 14; ++y)
        for (int32_t x = 18; x < 21; ++x)
            irregular[y][x] = 0;
    // Row 27 of the disc spans x = 8 to 22, so 20 to 22 remain and link to row 28. A Neumann
    // solution is fixed only up to a constant for each connected piece; a separate piece could
    // differ from the direct solution by a constant of its own.
    for (int32_t x = 0; x < 20; ++x) // a cut that leaves the mask in one piece
        irregular[27][x] = 0;
    const std::pair<const char*, TByteMask> masks[] = {
        {"disc", Disc(25, 11)}, {"annulus", Disc(31, 14, 5)}, {"irregular", std::move(irregular)}};
    orvo::testing::TTempDir dir;
    for (const auto& [name, mask] : masks)
    {
        const TDoubleImage s = Signal(mask);
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement, before the Python tool opens it. Written are raw bytes, one for each pixel,
        // row by row.
        std::ofstream(dir / "mask.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(mask.Data()), std::streamsize(mask.Size()));
        std::ofstream(dir / "signal.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(s.Data()), std::streamsize(s.Size() * sizeof(double)));
        // The scale 2.5 has to equal the one passed to Solve below, and the width goes before the
        // height on this command line.
        const auto out = orvo::testing::RunTool(
            {orvo::testing::Python(), orvo::testing::SourcePath("roddier/shared/tests/sor_oracle.py"),
             std::to_string(mask.Width()), std::to_string(mask.Height()), "2.5", dir / "mask.bin", dir / "signal.bin"});
        ASSERT_EQ(out.ExitCode, 0) << out.Output;
        const TDoubleImage phi = Solve(s, mask, 6000, 2.5);
        // The tool prints one number for each mask pixel and none for the others, row by row. The
        // loops must therefore run in the same order and read only inside the mask, or every later
        // number would be compared with the wrong pixel.
        std::istringstream in(out.Output);
        double worst = 0, peak = 0;
        for (int32_t y = 0; y < mask.Height(); ++y)
            for (int32_t x = 0; x < mask.Width(); ++x)
                if (mask[y][x])
                {
                    double expected = 0;
                    ASSERT_TRUE(in >> expected) << name;
                    worst = std::max(worst, std::abs(phi[y][x] - expected));
                    peak = std::max(peak, std::abs(expected));
                }
                else
                    ASSERT_EQ(phi[y][x], 0) << name;
        // The error is measured against the largest expected value, so the bound does not depend
        // on the scale of the signal.
        EXPECT_LT(worst, 1e-6 * peak) << name;
        EXPECT_LT(LastSorRunRecord().Residual, 1e-6) << name;
        EXPECT_EQ(LastSorRunRecord().MethodText, "CPU lexicographic SOR");
    }
}

TEST_F(RoddierSor, OmegaChoice)
{
    // The factor grows with the number of mask pixels, from 1.0 at 15 pixels towards 2, the bound
    // below which SOR converges.
    const std::pair<int64_t, double> optimal[] = {{15, 1.0}, {100, 1.627}, {1000, 1.864}, {5000, 1.937}};
    for (auto [n, w] : optimal)
        EXPECT_NEAR(OptimalSorOmega(n), w, 5e-4) << n;
    // Marks where the automatic cap starts to act: up to 8098 pixels the optimal factor lies at or
    // below 1.95, from 8099 on it is above.
    EXPECT_GT(OptimalSorOmega(8099), 1.95);
    EXPECT_LE(OptimalSorOmega(8098), 1.95);

    struct TCase
    {
        const char* Name;
        double Fixed;
        bool Auto;
        // What the caller passes in. Used, further down, is what the run must record.
        double Omega;
        int32_t Radius;
        double Used;
    };
    // Disc of radius 5: 81 pixels, optimal 1.594; radius 60: 11 289 pixels, capped at 1.95.
    const TCase cases[] = {
        {"fixed above the clamp", 2.5, true, 1.65, 5, 1.995},
        {"fixed below the clamp", 0.5, true, 1.65, 5, 1.0},
        {"automatic, the caller's larger", 0, true, 1.65, 5, 1.65},
        {"automatic, capped", 0, true, 1.65, 60, 1.95},
        {"legacy", 0, false, 1.3, 60, 1.3},
    };
    for (const TCase& c : cases)
    {
        SetSolverSetting(&TRoddierSolverSettings::SorFixedOmega, c.Fixed);
        SetSolverSetting(&TRoddierSolverSettings::SorAutoOmega, c.Auto);
        // Leaves a free pixel on each side: radius 5 gives size 13 with the centre at 6, so the
        // disc reaches from 1 to 11.
        const TByteMask mask = Disc(2 * c.Radius + 3, c.Radius);
        // One iteration is enough, since the recorded factor is what counts here and not the
        // solution.
        Solve(Signal(mask), mask, 1, 1, c.Omega);
        EXPECT_NEAR(LastSorRunRecord().OmegaUsed, c.Used, 1e-12) << c.Name;
    }
}

TEST_F(RoddierSor, IterationsStopsAndCounters)
{
    const TByteMask mask = Disc(41, 18);
    const TDoubleImage s = Signal(mask);
    // A request for 0 iterations is raised to 1, and the counter of requested iterations also
    // shows the raised number.
    Solve(s, mask, 0);
    EXPECT_EQ(LastSorRunRecord().IterationsDone, 1);
    EXPECT_EQ(ProfileSorRuns(), 1);
    EXPECT_EQ(ProfileSorIterationsRequested(), 1);
    Solve(s, mask, 30);
    EXPECT_EQ(LastSorRunRecord().IterationsDone, 30);
    EXPECT_GT(LastSorRunRecord().SweepChange, 0);
    // A tolerance: the earliest stop is two checks below it, at iteration 50.
    SetSolverSetting(&TRoddierSolverSettings::SorStopTolerance, 1e9);
    // The change is checked every 25 iterations and has to be below the tolerance twice. With a
    // tolerance that every sweep meets, that gives 25 and 50, so 50 of the 1000 are run.
    Solve(s, mask, 1000);
    EXPECT_EQ(LastSorRunRecord().IterationsDone, 50);
    SetSolverSetting(&TRoddierSolverSettings::SorStopTolerance, 1e-3);
    Solve(s, mask, 100000);
    // Between the two extremes: the tolerance is missed at the first checks but reached long
    // before the limit, and the change recorded at the end lies below it.
    EXPECT_GT(LastSorRunRecord().IterationsDone, 50);
    EXPECT_LT(LastSorRunRecord().IterationsDone, 100000);
    EXPECT_LT(LastSorRunRecord().SweepChange, 1e-3);
    SetSolverSetting(&TRoddierSolverSettings::SorStopTolerance, 0);
    EXPECT_EQ(ProfileSorRuns(), 4);
    // Requested iterations count in full even when a run stops early, while the line after this
    // adds up what was really done.
    EXPECT_EQ(ProfileSorIterationsRequested(), 1 + 30 + 1000 + 100000);
    EXPECT_EQ(ProfileSorIterationsDone(), 1 + 30 + 50 + LastSorRunRecord().IterationsDone);
    EXPECT_NE(ProfileReportText("x", 1).find("SOR: 4 run(s), "), std::string::npos);

    // Zero mean over the mask after a CPU solve, a pixel without neighbours included.
    TByteMask withLone = mask.Clone();
    // The corner lies about 28 px from the centre of a disc of radius 18, so it has no neighbour
    // to couple with. It still belongs to the mask and takes part in the mean that the solver
    // removes.
    withLone[0][0] = 1;
    const TDoubleImage phi = Solve(Signal(withLone), withLone, 200);
    double sum = 0;
    for (int32_t y = 0; y < 41; ++y)
        for (int32_t x = 0; x < 41; ++x)
            if (withLone[y][x])
                sum += phi[y][x];
    EXPECT_NEAR(sum, 0, 1e-9);
}

// The sweeps in bands of rows on several threads give the raster-order sweep's result byte for
// byte: random masks (discs, annuli, holes, lone pixels, empty rows, a cut edge), random signals,
// sweep counts that end off and on the check interval, with and without an early stop.
TEST_F(RoddierSor, SweepsOnSeveralThreadsEqualTheSweepInOrderByteForByte)
{
    // A fixed seed makes a failure repeatable: the same masks and signals come up again in the
    // next run. The draws happen in a set order, so inserting one changes all cases after it.
    std::mt19937 random(157);
    std::uniform_real_distribution<double> unit(0, 1);
    struct TCase
    {
        int32_t W, H;
        double Inner;
        int32_t Iterations;
        double Tolerance;
    };
    // The check interval is 25. 137 and 90 end between two checks, 250 ends on one, and 26 ends
    // one sweep after the first. The case with 3000 has a tolerance that it reaches before its
    // limit.
    const TCase cases[] = {{120, 110, 0, 137, 0},
                           {161, 161, 0.3, 250, 0},
                           {96, 300, 0, 90, 0},
                           {140, 140, 0.2, 3000, 1e-2},
                           {256, 64, 0, 26, 0}};
    for (const TCase& c : cases)
    {
        TByteMask mask;
        // The radius is 0.6 of the shorter side, more than half of it, so the image border cuts
        // the disc. For 120 x 110 it is 66 px against 54.5 from the centre to the edge.
        MakeAnnularMask(mask, c.W, c.H, (c.W - 1) / 2.0, (c.H - 1) / 2.0, std::min(c.W, c.H) * 0.6,
                        c.Inner * std::min(c.W, c.H) * 0.5);
        for (int32_t y = 0; y < c.H; ++y)
            for (int32_t x = 0; x < c.W; ++x)
                if (unit(random) < 0.03)
                    mask[y][x] = uint8_t(1 - mask[y][x]);
        // A row without mask pixels in the upper third, so the sweep meets a row with nothing to
        // update and the mask falls apart above and below it.
        for (int32_t x = 0; x < c.W; ++x)
            mask[c.H / 3][x] = 0;
        TDoubleImage signal(c.H, c.W, 0.0);
        // Neither the mean over the mask nor the values outside it are brought to zero. The
        // comparison needs equal results, not a solvable problem.
        for (double& v : signal.Values())
            v = unit(random) - 0.5;
        SetSolverSetting(&TRoddierSolverSettings::SorStopTolerance, c.Tolerance);
        // Calls the CPU solver directly, past the GPU entry, and passes its own factor of 1.9. The
        // counts are read from the hold itself, so nothing has to be published.
        const auto solve = [&](int32_t threads, int32_t& iterations, double& change)
        {
            platform::SetProcessorCount(threads);
            const TRoddierSolverHold hold;
            TDoubleImage phi;
            SorSolveCpu(hold, signal, mask, c.Iterations, phi, 0.7, 1.9);
            iterations = hold.Run().IterationsDone;
            change = hold.Run().SweepChange;
            return phi;
        };
        int32_t inOrderIterations = 0;
        double inOrderChange = 0;
        // With one thread the rows are swept in plain order, which makes this run the reference
        // for the banded ones.
        const TDoubleImage inOrder = solve(1, inOrderIterations, inOrderChange);
        for (const int32_t threads : {2, 3, 4, 8})
        {
            int32_t iterations = 0;
            double change = 0;
            const TDoubleImage banded = solve(threads, iterations, change);
            const std::string where =
                std::to_string(c.W) + "x" + std::to_string(c.H) + " on " + std::to_string(threads) + " threads";
            EXPECT_EQ(iterations, inOrderIterations) << where;
            // Comparing bytes is stricter than ==, which would let 0 and -0 pass as equal. It
            // shows that each pixel saw the same neighbour values in the same order.
            EXPECT_EQ(std::memcmp(&change, &inOrderChange, sizeof change), 0) << where;
            // Has to stop the test on a mismatch, since the byte comparison that follows reads as
            // many values as the reference has.
            ASSERT_EQ(banded.Size(), inOrder.Size());
            EXPECT_EQ(std::memcmp(banded.Data(), inOrder.Data(), inOrder.Size() * sizeof(double)), 0) << where;
        }
        // The early stop took place, so both ways stopped at the same check.
        EXPECT_EQ(c.Tolerance > 0, inOrderIterations < c.Iterations);
    }
    platform::SetProcessorCount(0);
}

TEST_F(RoddierSor, ResidualAndBalance)
{
    const TByteMask mask = Disc(31, 13);
    double residual = 0, balance = 0;
    const TDoubleImage zero(31, 31, 0.0);
    struct TNaN
    {
        const char* Name;
        TDoubleImage Signal;
        TByteMask Mask;
        TDoubleImage Phi;
    };
    // Each row has sizes that do not fit or no pixel to measure. The answer is NaN in both
    // outputs, without any access outside the smaller array; the 0 they start from would look like
    // a perfect result.
    const TNaN nans[] = {
        {"no rows", TDoubleImage(), mask.Clone(), zero.Clone()},
        {"mask of another height", TDoubleImage(31, 31, 1.0), TByteMask(30, 31, 1), zero.Clone()},
        {"phi of another height", TDoubleImage(31, 31, 1.0), mask.Clone(), TDoubleImage(30, 31, 0.0)},
        {"empty mask", TDoubleImage(31, 31, 1.0), TByteMask(31, 31, 0), zero.Clone()},
    };
    for (const TNaN& c : nans)
    {
        PoissonResidual(c.Signal, c.Mask, c.Phi, 1, residual, balance);
        EXPECT_TRUE(std::isnan(residual) && std::isnan(balance)) << c.Name;
    }
    // A constant signal violates the Neumann condition: balance 1, a residual left over; a
    // signal of zero mean has a balance near 0.
    TDoubleImage constant(31, 31, 0.0);
    for (size_t i = 0; i < mask.Size(); ++i)
        constant.Data()[i] = mask.Data()[i] ? 0.7 : 0.0;
    Solve(constant, mask, 500);
    // The mean is given relative to the size of the signal: a constant yields 1 whatever its
    // level, here 0.7.
    EXPECT_NEAR(LastSorRunRecord().SourceMean, 1, 1e-12);
    // The added slope is antisymmetric about the centre column x = 15, so over the symmetric disc
    // it cancels and the mean stays at 0.7. The slope itself can be solved; the constant part
    // cannot, which leaves the residual above 0.1.
    TDoubleImage tilted = constant.Clone();
    for (int32_t y = 0; y < 31; ++y)
        for (int32_t x = 0; x < 31; ++x)
            if (mask[y][x])
                tilted[y][x] += 0.05 * (x - 15);
    Solve(tilted, mask, 500);
    EXPECT_GT(LastSorRunRecord().SourceMean, 0.9);
    EXPECT_GT(LastSorRunRecord().Residual, 0.1);
    Solve(Signal(mask), mask, 500);
    EXPECT_LT(std::abs(LastSorRunRecord().SourceMean), 1e-12);
    // An empty mask: phi all zero, the change 0, the residual NaN.
    const TDoubleImage none = Solve(TDoubleImage(31, 31, 1.0), TByteMask(31, 31, 0), 100);
    EXPECT_EQ(LastSorRunRecord().SweepChange, 0);
    EXPECT_TRUE(std::isnan(LastSorRunRecord().Residual));
    EXPECT_EQ(none[15][15], 0);
}

// A setting changed while a solve runs (from another thread, while the GPU entry is asked and
// before the CPU sweeps) does not reach that solve: a stop tolerance that would end it at the
// first possible stop leaves it to run all its iterations.
TEST_F(RoddierSor, KeepsTheSettingsItStartedWith)
{
    const TByteMask mask = Disc(41, 18);
    const TDoubleImage s = Signal(mask);
    SetSorGpuEntry(
        [](const TSorGpuRequest&, TSorGpuReply& reply)
        {
            // Joining the thread completes the change before the entry returns. The CPU sweeps
            // start after that, so a solver that read the setting anew would see the huge
            // tolerance and stop at iteration 50.
            std::thread([] { SetSolverSetting(&TRoddierSolverSettings::SorStopTolerance, 1e9); }).join();
            reply.Message = "no GPU here";
            return false;
        });
    Solve(s, mask, 1000);
    // Makes sure the change really took place; otherwise the full 1000 iterations below would
    // prove nothing.
    EXPECT_EQ(CurrentSolverSettings().SorStopTolerance, 1e9);
    EXPECT_EQ(LastSorRunRecord().IterationsDone, 1000);
}

TEST_F(RoddierSor, GpuEntry)
{
    const TByteMask mask = Disc(21, 9);
    const TDoubleImage s = Signal(mask);
    Solve(s, mask, 100);
    // Wish and reality are told apart: use of the GPU is allowed but there is no entry. With the
    // setting off, the message names the setting instead.
    EXPECT_EQ(LastSorRunRecord().GpuMessage, "No GPU library is loaded.");
    EXPECT_EQ(LastSorRunRecord().MethodText, "CPU lexicographic SOR");
    SetSolverSetting(&TRoddierSolverSettings::SORUseGPU, false);
    Solve(s, mask, 100);
    EXPECT_EQ(LastSorRunRecord().GpuMessage, "SORUseGPU=False");
    SetSolverSetting(&TRoddierSolverSettings::SORUseGPU, true);

    // The reference for the two fallback solves at the end, which must use the same signal, mask,
    // iterations and default scale.
    const TDoubleImage cpu = Solve(s, mask, 300);
    TSorGpuRequest seen;
    SetSorGpuEntry(
        [&seen](const TSorGpuRequest& r, TSorGpuReply& reply)
        {
            seen = r;
            // The result buffer arrives already sized, so the entry fills it in place. The
            // constant 3 is a value the CPU solver would not produce over the disc, which makes
            // the origin of the result plain.
            std::fill(reply.Result.begin(), reply.Result.end(), 3.0);
            reply.Iterations = 77;
            reply.Residual = 1e-7;
            reply.KindName = "CUDA";
            reply.PrecisionText = "FP64";
            return true;
        });
    // The CPU runs above have been counted too, so the counters are cleared to show this one run
    // alone.
    ProfileReset();
    const TDoubleImage gpu = Solve(s, mask, 300, 2.0);
    // Built from the kind and the precision in the reply, with the name of the method between
    // them.
    EXPECT_EQ(LastSorRunRecord().MethodText, "CUDA Red-Black SOR FP64");
    EXPECT_EQ(LastSorRunRecord().GpuMessage, "");
    EXPECT_EQ(LastSorRunRecord().IterationsDone, 77);
    // A GPU run has no sweep change of its own; the residual from the reply is recorded in its
    // place.
    EXPECT_EQ(LastSorRunRecord().SweepChange, 1e-7);
    EXPECT_EQ(gpu[10][10], 3.0);
    EXPECT_EQ(seen.Width, 21);
    EXPECT_EQ(seen.CheckInterval, 25);
    EXPECT_EQ(seen.Scale, 2.0);
    EXPECT_EQ(ProfileSorRuns(), 1);
    EXPECT_EQ(ProfileSorIterationsDone(), 77);
    EXPECT_EQ(ProfileSorIterationsRequested(), 300);

    SetSorGpuEntry(
        [](const TSorGpuRequest&, TSorGpuReply& reply)
        {
            reply.Message = "kernel launch failed";
            return false;
        });
    // After a refusal the CPU solves from the start, and the result must equal the reference
    // exactly, with nothing taken over from the reply but its message.
    EXPECT_TRUE(Solve(s, mask, 300) == cpu);
    EXPECT_EQ(LastSorRunRecord().GpuMessage, "kernel launch failed");
    EXPECT_EQ(LastSorRunRecord().MethodText, "CPU lexicographic SOR");
    // An exception from the entry must not leave the solver. It is treated like a refusal, with
    // the exception's text as the message.
    SetSorGpuEntry([](const TSorGpuRequest&, TSorGpuReply&) -> bool { throw std::runtime_error("device lost"); });
    EXPECT_TRUE(Solve(s, mask, 300) == cpu);
    EXPECT_EQ(LastSorRunRecord().GpuMessage, "device lost");
}

std::string PairError(const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask)
{
    try
    {
        // Catches only the platform's own exception type, whose text is compared; an exception of
        // another type ends the test as a failure. A call that gets through yields a marker text.
        SolvePair(intra, extra, mask, 1, 10, 1.65, 1, false, false, false, false, false, false);
    }
    catch (const platform::Exception& e)
    {
        return e.what();
    }
    return "(no error)";
}

TEST_F(RoddierSor, PairInputChecks)
{
    const TDoubleImage a(100, 4, 1.0), b(100, 4, 1.0);
    struct TCase
    {
        const char* Name;
        TDoubleImage Intra, Extra;
        TByteMask Mask;
        std::string Error;
    };
    TDoubleImage lit(5, 5, 0.0);
    for (auto& v : lit.Values())
        v = 1;
    // One brighter pixel in an otherwise even image, for the row in which the pair has to pass all
    // checks.
    lit[2][2] = 3;
    // Images are given as height, then width. Width 4 is refused even with 100 rows, while 5 x 5
    // is accepted, so the shorter side decides. A mask with too few rows and one with too few
    // columns have different messages. An all-zero mask of the right size gets past the size
    // checks and is reported as empty.
    const TCase cases[] = {
        {"4 x 100", TDoubleImage(100, 4, 1.0), TDoubleImage(100, 4, 1.0), TByteMask(100, 4, 1),
         "The image is too small."},
        {"EXTRA one column narrower", TDoubleImage(20, 20, 1.0), TDoubleImage(20, 19, 1.0), TByteMask(20, 20, 1),
         "The intra and extra images must have identical dimensions."},
        {"mask one row fewer", TDoubleImage(20, 20, 1.0), TDoubleImage(20, 20, 1.0), TByteMask(19, 20, 1),
         "The mask has an invalid height."},
        {"mask one byte short", TDoubleImage(20, 20, 1.0), TDoubleImage(20, 20, 1.0), TByteMask(20, 19, 1),
         "The image or mask is not rectangular."},
        {"5 x 5 passes", lit.Clone(), lit.Clone(), TByteMask(5, 5, 1), "(no error)"},
        {"empty mask", TDoubleImage(20, 20, 1.0), TDoubleImage(20, 20, 1.0), TByteMask(20, 20, 0), "Empty mask."},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(PairError(c.Intra, c.Extra, c.Mask), c.Error) << c.Name;
    // The phase that was open is closed also when a step raises.
    ProfileReset();
    // This pair is refused for its width, yet the phase must show one count. That means it is
    // closed on the way out of an exception too and does not stay open for the next run.
    PairError(TDoubleImage(100, 4, 1.0), TDoubleImage(100, 4, 1.0), TByteMask(100, 4, 1));
    EXPECT_EQ(ProfileCount(TProfilePhase::ppCurvature), 1);
}

TEST_F(RoddierSor, AutocollimationHalvesAndStrehl)
{
    const TByteMask mask = Disc(41, 17);
    TDoubleImage intra(41, 41, 1.0), extra(41, 41, 1.0);
    for (int32_t y = 0; y < 41; ++y)
        for (int32_t x = 0; x < 41; ++x)
            if (mask[y][x])
            {
                // The squared distance from the centre at (20, 20), where 289 is 17², the squared
                // radius. INTRA brightens towards the rim and EXTRA darkens by the same share; the
                // slope in INTRA adds a part without symmetry. At x = 37 in the middle row the
                // values are 112 and 90.
                const double r2 = (x - 20.0) * (x - 20.0) + (y - 20.0) * (y - 20.0);
                intra[y][x] = 100 * (1 + 0.1 * r2 / 289 + 0.02 * (x - 20) / 17);
                extra[y][x] = 100 * (1 - 0.1 * r2 / 289);
            }
    // The two calls differ in the last argument alone, so any difference in the results comes from
    // the autocollimation flag.
    const TWavefrontResult single =
        SolvePair(intra, extra, mask, -1.8, 400, 1.65, 4, true, true, false, false, false, false);
    const TWavefrontResult doubled =
        SolvePair(intra, extra, mask, -1.8, 400, 1.65, 4, true, true, false, false, false, true);
    // The measured signal must not change: the halving applies to the wavefront derived from it.
    EXPECT_TRUE(single.Signal == doubled.Signal);
    // Exact equality is justified, as multiplying by 0.5 changes just the exponent of a double and
    // rounds nothing at this size.
    for (size_t k = 0; k < single.Coefficients.size(); ++k)
        EXPECT_EQ(doubled.Coefficients[k].Value, 0.5 * single.Coefficients[k].Value) << k;
    for (int32_t y = 0; y < 41; ++y)
        for (int32_t x = 0; x < 41; ++x)
            if (mask[y][x])
            {
                EXPECT_EQ(doubled.Wavefront[y][x], 0.5 * single.Wavefront[y][x]);
                EXPECT_EQ(doubled.FilteredMap[y][x], 0.5 * single.FilteredMap[y][x]);
            }
    EXPECT_EQ(doubled.ModalRms, 0.5 * single.ModalRms);
    EXPECT_EQ(doubled.ModalPv, 0.5 * single.ModalPv);
    EXPECT_EQ(doubled.FilteredRms, 0.5 * single.FilteredRms);
    EXPECT_EQ(doubled.FilteredPv, 0.5 * single.FilteredPv);
    // Keeps the comparisons above from passing emptily: with a result of zero, half of it would be
    // equal as well.
    EXPECT_GT(single.ModalRms, 0);
    EXPECT_TRUE(single.Mask == mask);

    const double pi = 3.14159265358979323846;
    // A perfect wavefront gives 1. A wavelength of zero or below gives 0 instead of a division by
    // zero or a value that looks plausible.
    EXPECT_EQ(StrehlFromRms(0, 550), 1);
    EXPECT_EQ(StrehlFromRms(40, 0), 0);
    EXPECT_EQ(StrehlFromRms(40, -1), 0);
    // 137.5 is a quarter of 550, so the phase error is 2π / 4 = π / 2. Its square, π² / 4 or about
    // 2.47, is the exponent, and the ratio comes out near 0.085.
    EXPECT_NEAR(StrehlFromRms(137.5, 550), std::exp(-pi * pi / 4), 1e-15);
}

} // namespace
} // namespace roddier
