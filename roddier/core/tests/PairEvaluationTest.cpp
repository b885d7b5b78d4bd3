// The memory a pair's evaluation needs against the machine's: a pair that cannot fit is refused
// with its picture size and both figures, before anything is loaded. The solver settings an
// evaluation starts with are the ones its solve uses and its report describes.

#include "roddier/core/PairEvaluation.h"
#include "roddier/core/RoddierCore_AdvancedFit.h"
#include "roddier/shared/RoddierSolverTexts.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace
{

using namespace roddier;

constexpr int64_t GB = int64_t(1) << 30;

TEST(PairEvaluationMemory, APairTheMachineCannotHoldIsRefusedWithBothFigures)
{
    const struct
    {
        int64_t side, machine;
        const char* error;
    } cases[] = {
        {4000, 24 * GB, ""},
        {12000, 64 * GB, ""},
        {12000, 24 * GB,
         "the picture has 12000 x 12000 pixels: a pair of them needs about 30.0 GB, more than the 24.0 GB of this "
         "machine"},
        {12000, 0, ""}, // the machine's memory unknown
    };
    for (const auto& c : cases)
        EXPECT_EQ(PairMemoryError(c.side, c.side, c.machine), c.error) << c.side << " " << c.machine;
    // Sides whose product overflows 64 bits are still refused.
    EXPECT_NE(PairMemoryError(int64_t(1) << 40, int64_t(1) << 40, 24 * GB), "");
}

// A flat disc pair of a 200 mm f/5 with 7.52 um pixels at 2.4 mm defocus (disc 63.8 px across),
// on 96 x 96 maps.
TPairEvaluationInput FlatDiscPair()
{
    TPairEvaluationInput in;
    in.Instrument = TRoddierInstrument{200, 1000, 3.76, 2, 550, 2.4};
    in.DiscDiameterPx = 2 * 100 * 2.4 / 1000 / 0.00752;
    TByteMask disc;
    MakeDiscMask(disc, 96, 96, 47.5, 47.5, in.DiscDiameterPx / 2);
    for (TDoubleImage* image : {&in.Intra, &in.Extra})
    {
        image->Assign(96, 96, 5.0);
        for (size_t i = 0; i < disc.Size(); ++i)
            if (disc.Data()[i] != 0)
                image->Data()[i] = 1000;
    }
    in.SorIterations = 200;
    in.ZernikeOrder = 4;
    in.Dm.SorIterations = 200;
    in.Dm.ManualGrid = 512;
    // The DM road's kernel as the program's: the fit of the pair with the settings it is handed.
    in.SolveKernel = [instrument = in.Instrument](const TDoubleImage& intra, const TDoubleImage& extra,
                                                  const TByteMask& mask, const TRoddierCalibration& calibration,
                                                  const TAdvancedOptions& options,
                                                  const TRoddierSolverSettings& settings, TWavefrontResult& result,
                                                  TAdvancedDiagnostics& diagnostics)
    {
        RunAdvancedDiffractionFit(result, intra, extra, mask, instrument, calibration, options, diagnostics,
                                  settings);
    };
    return in;
}

// The window takes the evaluation's settings when the user starts it and may change the current
// ones before the solve begins: both roads solve with the evaluation's record, and the report's
// relaxation and disc edge texts are those of that record.
TEST(PairEvaluationSettings, TheRecordTheEvaluationStartedWithIsTheOneItsSolveReports)
{
    const TRoddierSolverSettings current = CurrentSolverSettings();
    ASSERT_EQ(current.SorFixedOmega, 0);
    const struct
    {
        int32_t mode;
        const char* edgeLine;
    } cases[] = {{0, "  SOR disc edge: "}, {1, "  SOR disc edge (DM start): "}};
    for (const auto& c : cases)
    {
        TPairEvaluationInput in = FlatDiscPair();
        in.ModeIndex = c.mode;
        in.Settings.SorFixedOmega = 1.5;
        in.Settings.SorEdgeFold = !current.SorEdgeFold;
        const TPairEvaluationResult out = EvaluatePair(in);
        ASSERT_TRUE(out.Done) << c.mode << ": " << out.Error;
        const double omega = c.mode == 0 ? out.Sor.OmegaUsed : out.Dm.SorOmegaUsed;
        EXPECT_NEAR(omega, 1.5, 1e-12) << c.mode;
        EXPECT_NE(out.Report.find(" (" + SorOmegaText(in.Settings) + "), "), std::string::npos)
            << c.mode << "\n" << out.Report;
        EXPECT_NE(out.Report.find(c.edgeLine + SorEdgeModeText(in.Settings) + "\r\n"), std::string::npos)
            << c.mode << "\n" << out.Report;
        EXPECT_EQ(out.Report.find(SorEdgeModeText(current)), std::string::npos) << c.mode << "\n" << out.Report;
    }
}

} // namespace
