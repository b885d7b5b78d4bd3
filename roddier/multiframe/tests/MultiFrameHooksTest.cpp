// The multi-frame side of the circle of calls, installed into the multi-plane solver: the joint
// fit started from the SOR solution of the best pair ends where the low-order multi-start ends,
// with fewer evaluations; the pair kernel runs the joint fit.

#include "roddier/multiframe/DiffractionPairKernel.h"
#include "roddier/multiframe/MultiFrameSorStart.h"
#include "roddier/multiplane/DiffractionSolver.h"
#include "roddier/multiplane/tests/ReconstructionSetup.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <iostream>

namespace roddier
{
namespace
{

using orvo::testing::TScopedEnv;

TEST(MultiFrameHooks, SorPairStartAgainstTheMultiStartOnFourPlanes)
{
    const TScopedEnv cpu("RODDIER_MP_GPU", "0");
    InstallMultiFrameHooks();
    EXPECT_TRUE(HasPairStartHook());
    testing::TGenSpec spec;
    spec.F = 500; // f/5: an FFT grid of 256
    spec.Z = {-1.0, -0.8, 0.8, 1.0};
    spec.Size = 72;
    spec.Terms = {{2, 2, 30}, {2, -2, -20}, {3, 1, 25}, {4, 0, 20}};
    const testing::TGenSet set = testing::Generate(spec);
    TDiffractionOptions o = testing::SmallOptions(4);
    o.PixelSubsamples = 2;
    o.MinPad = 2;
    o.MaxIterations = 15;
    o.OutputRadiusPx = -1;
    TWavefrontResult r1, r2;
    TDiffractionDiagnostics sor, multi;
    o.Start = TDiffractionInitialization::dinSORPair;
    ReconstructPass(r1, set.Planes, set.Pupil, o, sor);
    o.Start = TDiffractionInitialization::dinMultiStart;
    ReconstructPass(r2, set.Planes, set.Pupil, o, multi);
    EXPECT_EQ(sor.StartText.rfind("SOR start from the pair intra0 / extra3 (z -1.000 / +1.000 mm, asymmetry 0.00, "
                                  "order 4)",
                                  0),
              0u)
        << sor.StartText;
    EXPECT_LT(VectorDistance(sor.Coefficients, multi.Coefficients), 1.0);
    EXPECT_LT(sor.Evaluations, multi.Evaluations);
    std::cout << "SOR start: " << sor.Evaluations << " evaluations, multi-start: " << multi.Evaluations
              << ", difference " << VectorDistance(sor.Coefficients, multi.Coefficients) << " nm RMS\n";
    SetPairStartHook(nullptr);
    SetPairKernelReconstruction(nullptr);
}

} // namespace
} // namespace roddier
