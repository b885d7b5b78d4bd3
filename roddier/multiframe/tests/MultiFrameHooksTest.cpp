// The multi-frame side of the circle of calls, installed into the multi-plane solver: the joint
// fit started from the SOR solution of the best pair ends where the low-order multi-start ends,
// with fewer evaluations; the pair kernel runs the joint fit.

#include "roddier/multiframe/DiffractionPairKernel.h"
#include "roddier/multiframe/MultiFrameSorStart.h"
#include "roddier/multiplane/DiffractionSolver.h"
#include "roddier/multiplane/tests/ReconstructionSetup.h"
#include "roddier/shared/InstrumentCalibration.h"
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
    testing::TGenParams spec;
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

// A generated pair through the multi-plane kernel (the recorded images with their star centres):
// the injected coefficients come back within max(4 nm, 10 %).
TEST(MultiFrameHooks, PairKernelRunsTheJointFit)
{
    const TScopedEnv cpu("RODDIER_MP_GPU", "0");
    const TScopedEnv check("RODDIER_MP_KERNEL_CHECK", "0"), amp("RODDIER_MP_KERNEL_AMP", "0"),
        defects("RODDIER_MP_KERNEL_DEFECTS", "0");
    InstallMultiFrameHooks();
    testing::TGenParams spec;
    spec.F = 500;
    spec.Z = {-1.0, 1.0};
    spec.Size = 72;
    spec.Flux = 4e6;
    spec.Gain = 2;
    spec.Read = 4;
    spec.Terms = {{2, 2, 30}, {3, 1, 25}, {4, 0, 20}};
    const testing::TGenSet set = testing::Generate(spec);
    const TRoddierInstrument instrument{100, 500, 3.76, 1, 550, 1.0};
    TRoddierCalibration calibration;
    std::string error;
    ASSERT_TRUE(BuildRoddierCalibration(instrument, 1, calibration, error, 26.6, 72, 0)) << error;
    TAdvancedOptions o = DefaultAdvancedOptions();
    o.PairKernel = TAdvancedPairKernel::apkMultiPlane;
    o.ZernikeOrder = 4;
    o.RemoveTilt = o.RemoveDefocus = false;
    const TPlaneGeometry& gi = set.Case.Planes[0];
    const TPlaneGeometry& ge = set.Case.Planes[1];
    const TPairRawImages raw = MakePairRawImages(set.Planes[0].Image, set.Planes[1].Image, gi.CentreX, gi.CentreY,
                                                 ge.CentreX, ge.CentreY, 3.76);
    TByteMask mask;
    MakeDiscMask(mask, 72, 72, 35.5, 35.5, 26.6);
    TWavefrontResult result;
    TAdvancedDiagnostics d;
    SolvePairKernel(result, set.Planes[0].Image, set.Planes[1].Image, mask, instrument, calibration, o, raw, d);
    for (const testing::TTerm& t : spec.Terms)
    {
        double fitted = NAN;
        for (const TZernikeCoefficient& z : result.Coefficients)
            if (z.N == t.N && z.M == t.M)
                fitted = z.Value;
        EXPECT_NEAR(fitted, t.Value, std::max(4.0, 0.1 * std::abs(t.Value))) << "Z(" << t.N << "," << t.M << ")";
    }
    // The real kernel's summary is the note the analyses show.
    EXPECT_EQ(d.KernelText.rfind("multi-plane kernel (recorded images): z -1.000 / +1.000 mm, start ", 0), 0u)
        << d.KernelText;
    SetPairStartHook(nullptr);
    SetPairKernelReconstruction(nullptr);
}

} // namespace
} // namespace roddier
