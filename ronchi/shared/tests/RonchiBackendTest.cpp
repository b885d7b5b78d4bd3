#include "ronchi/shared/RonchiBackend.h"

#include "roddier/shared/RoddierCore.h"

#include <gtest/gtest.h>

namespace ronchi
{
namespace
{

using framework::TDoubleImage;

TEST(RonchiBackend, GpuEntryRefusesAndTheSolveRunsOnTheCpu)
{
    roddier::TSorGpuReply reply;
    reply.Iterations = 7;
    reply.Residual = 1;
    EXPECT_FALSE(SolveSorOnGpu(roddier::TSorGpuRequest{}, reply));
    EXPECT_EQ(reply.Iterations, 0);
    EXPECT_EQ(reply.Residual, 0);
    EXPECT_EQ(reply.Message, "GPU backend not available (OrvoRonchi is CPU only)");
    EXPECT_EQ(SorBackendName(), "CPU");
    EXPECT_EQ(SorPrecisionName(), "FP64");

    // A disc of 13 x 13 with a smooth signal: the dispatcher gets the refusal and its CPU path
    // gives the plain CPU solve.
    TDoubleImage signal(13, 13, 0.0);
    framework::TByteMask mask(13, 13, 0);
    for (int32_t y = 0; y < 13; ++y)
        for (int32_t x = 0; x < 13; ++x)
            if ((x - 6) * (x - 6) + (y - 6) * (y - 6) <= 30)
            {
                mask[y][x] = 1;
                signal[y][x] = 0.01 * (x - 6);
            }
    InstallCpuOnlyBackend();
    TDoubleImage viaDispatcher, direct;
    {
        roddier::TRoddierSolverHold hold;
        roddier::RunSor(hold, signal, mask, 200, viaDispatcher, 1.0, 1.5);
        EXPECT_EQ(hold.Run().GpuMessage, "GPU backend not available (OrvoRonchi is CPU only)");
        roddier::SorSolveCpu(hold, signal, mask, 200, direct, 1.0, hold.Run().OmegaUsed);
    }
    EXPECT_TRUE(viaDispatcher == direct);
    roddier::SetSorGpuEntry(nullptr);
}

TEST(RonchiBackend, FillDoubleMatrix)
{
    TDoubleImage m(2, 2, 1.0);
    // Columns first, then rows: a non-square case pins the order.
    FillDoubleMatrix(m, 5, 3, 2.5);
    EXPECT_EQ(m.Width(), 5);
    EXPECT_EQ(m.Height(), 3);
    EXPECT_EQ(m[2][4], 2.5);
    FillDoubleMatrix(m, 0, 3, 1.0);
    EXPECT_TRUE(m.Empty());
    FillDoubleMatrix(m, 4, 0, 1.0);
    EXPECT_TRUE(m.Empty());
}

} // namespace
} // namespace ronchi
