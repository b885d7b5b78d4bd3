// The multi-plane protocol against two golden files (a record with every section filled, and an
// empty one), checked line by line when they were made; then its rules one by one: sections that
// vanish when empty, the grid lines, six terms to a line, the name cut, "z unknown", the
// autocollimation remark, CR LF, the injected clock and the mix of number formats.

#include "roddier/multiplane/DiffractionTaskProtocol.h"

#include "platform/classlib/DateTime.h"
#include "platform/classlib/Strings.h"
#include "platform/classlib/UserDecimal.h"
#include "testing/CommaLocale.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{

using namespace roddier;

const platform::TDateTime kCreated = platform::EncodeDateTime(2026, 3, 14, 21, 5, 9, 0);

class DiffractionTaskProtocol : public ::testing::Test
{
protected:
    void SetUp() override { platform::SetUserDecimalSeparator('.'); }
    void TearDown() override { platform::SetUserDecimalSeparator('\0'); }
};

TDiffractionTaskData FullTask()
{
    TDiffractionTaskData t = DefaultTaskData();
    t.ApertureMm = 254;
    t.FocalLengthMm = 1219.2;
    t.Obstruction = 0.32;
    t.PixelSizeUm = 3.76;
    t.Binning = 2;
    t.WavelengthNm = 532;
    t.GainElectronsPerADU = 0.8;
    t.ReadNoiseElectrons = 2.5;
    t.SaturationADU = 65000;
    t.Options.Order = 8;
    t.Options.Autocollimation = true;
    AddTaskPlane(t, "/data/night/intra_-3.0mm.fits");
    t.Planes.back().HasPosition = true;
    t.Planes.back().PositionMm = -3;
    t.Planes.back().PositionSource = TPlanePositionSource::ppsFocuser;
    t.Planes.back().PositionSigmaMm = 0.05;
    AddTaskPlane(t, "/data/night/focus.fits");
    t.Planes.back().HasPosition = true;
    t.Planes.back().PositionMm = 0;
    t.Planes.back().PositionSource = TPlanePositionSource::ppsExplicit;
    t.Planes.back().Weight = 0.5;
    t.Planes.back().WavelengthNm = 656.3;
    AddTaskPlane(t, "/data/night/unplaced.fits");
    t.Planes.back().Use = false;
    return t;
}

TDiffractionDiagnostics FullDiagnostics()
{
    TDiffractionDiagnostics d;
    ResetDiffractionDiagnostics(d);
    d.PlanesInFit = 2;
    d.DistinctPositions = 2;
    d.PositionsText = "calibrated (given positions)";
    d.NoiseText = "background 3.2 ADU; gain 0.8 e/ADU (given)";
    d.FocusOffsetMm = -0.012346;
    d.ModelText = "pupil 128 samples; piston and tilt fixed";
    d.DiscShapeText = "elongation 0.4 %; astigmatism from the edges 12 nm";
    d.SymmetryText = "even 62 %, odd 38 %";
    d.DiscPositionText = "plane 1: scale 1.002; plane 2: at focus";
    d.ObstructionText = "0.318 (given 0.32)";
    d.PupilEdgeText = "round within 0.2 %";
    d.ObstructionOffsetText = "0.4 %, 0.1 %";
    d.EdgeDefectText = "none";
    d.ReliabilityText = "weights changed: 3.1 nm";
    d.AmplitudeCorrectionText = "pass 1: 0.8 %";
    d.AmplitudeFitText = "Z(2,0) 0.01";
    d.ComaSlopeText = "0.4 nm/mm";
    d.GridText = "pupil 128 samples, FFT grid 512\r\n  plane 1: 2.1 samples per pixel";
    d.StartText = "SOR pair (planes 1 and 2)";
    d.MultiStartText = "J 1.25E+03: 0 nm; J 1.31E+03: 18.2 nm";
    d.ModeCount = 7;
    d.StartJ = 123456.789;
    d.FinalJ = 0.000123456;
    d.Evaluations = 321;
    d.StopText = "gradient small";
    d.BackendText = "CPU (libfftw3)";
    d.PrecisionText = "FP64";
    d.ElapsedMs = 12345;
    d.LeaveOneOutText = "plane 1: 4.2 nm; plane 2: 6.0 nm";
    d.Warnings = "few valid pixels in plane 2; gain guessed";
    d.ModeN = {2, 2, 2, 3, 3, 4, 3};
    d.ModeM = {-2, 0, 2, -1, 1, 0, 3};
    d.Coefficients = {12.346, -3.004, 0, 1.5, -0.25, 20.126, 7};
    TPlaneDiagnostics p;
    p.Name = "intra_-3.0mm_a_very_long_plane_name.fits";
    p.ZMm = -3.00004;
    p.Kind = TPlaneKind::plkIntra;
    p.ValidPixels = 40401;
    p.ReducedChi2 = 1.0234;
    p.Flux = 2.5e6;
    p.BackgroundADU = 101.25;
    p.ShiftXPx = 0.125;
    p.ShiftYPx = -0.5;
    p.SigmaMm = 0.05;
    p.PositionCorrectionMm = 0.001234;
    p.BlurMajorPx = 0.75;
    p.BlurMinorPx = 0.5;
    p.BlurAngleDeg = 12.4;
    p.Note = "2 saturated px";
    d.Planes.push_back(p);
    TPlaneDiagnostics q;
    q.Name = "focus.fits";
    q.ZMm = 0;
    q.Kind = TPlaneKind::plkFocus;
    q.ValidPixels = 1089;
    q.ReducedChi2 = 3.5;
    q.Flux = 1e6;
    q.BackgroundADU = -0.5;
    q.BlurMajorPx = std::numeric_limits<double>::quiet_NaN();
    d.Planes.push_back(q);
    return d;
}

// The record of a fit in calibrated positions before anything was measured.
TDiffractionDiagnostics EmptyDiagnostics()
{
    TDiffractionDiagnostics d;
    ResetDiffractionDiagnostics(d);
    d.FocusOffsetMm = std::numeric_limits<double>::quiet_NaN();
    return d;
}

TWavefrontResult FullResult()
{
    TWavefrontResult r;
    r.ModalRms = 25.124;
    r.ModalPv = 130.5;
    r.FilteredRms = 12.346;
    r.FilteredPv = 66.6;
    return r;
}

std::vector<std::string> Lines(const std::string& text)
{
    return platform::SplitLines(text);
}

// The text against the golden file; a difference leaves the text beside the build for review.
void ExpectGolden(const std::string& text, const std::string& name)
{
    const std::string golden =
        orvo::testing::ReadTextFile(orvo::testing::SourcePath("roddier/multiplane/tests/golden/" + name));
    if (text != golden)
    {
        const std::string actual = orvo::testing::BinaryDir() + "/tests/" + name;
        orvo::testing::WriteTextFile(actual, text);
        ADD_FAILURE() << name << " differs from the golden file; the text is in " << actual;
    }
}

TEST_F(DiffractionTaskProtocol, GoldenFull)
{
    ExpectGolden(TaskProtocolText(FullTask(), FullDiagnostics(), FullResult(), "Test run 1", kCreated),
                 "protocol_full.txt");
}

TEST_F(DiffractionTaskProtocol, GoldenEmpty)
{
    TDiffractionDiagnostics d = EmptyDiagnostics();
    ExpectGolden(TaskProtocolText(DefaultTaskData(), d, TWavefrontResult(), "", kCreated), "protocol_empty.txt");
}

TEST_F(DiffractionTaskProtocol, LineEndsClockAndSections)
{
    const std::string full = TaskProtocolText(FullTask(), FullDiagnostics(), FullResult(), "T", kCreated);
    // Every line ends with CR LF, and there is no bare LF or CR.
    ASSERT_GE(full.size(), 2u);
    EXPECT_EQ(full.substr(full.size() - 2), "\r\n");
    EXPECT_EQ(platform::ReplaceAll(full, "\r\n", "").find_first_of("\r\n"), std::string::npos);
    const std::vector<std::string> lines = Lines(full);
    EXPECT_EQ(lines[1], "Created 2026-03-14 21:05:09");

    const TDiffractionDiagnostics empty = EmptyDiagnostics();
    const std::vector<std::string> bare = Lines(TaskProtocolText(FullTask(), empty, TWavefrontResult(), "T", kCreated));
    for (const char* heading :
         {"Noise (E9g):", "Fixed parameters", "Disc shapes", "Residual symmetry", "Positions vs the discs",
          "Obstruction from", "Pupil edge", "Offset of the", "Reliability", "Pupil amplitude", "Blur of the model",
          "Coma vs", "Minima of", "Leave-one-out", "Warnings:", "Fitted focus offset", "  Z("})
        for (const std::string& line : bare)
            EXPECT_FALSE(line.starts_with(heading)) << line;
    // An empty grid text still gives its heading and one line of two blanks.
    const auto grid = std::find(bare.begin(), bare.end(), "Grid:");
    ASSERT_NE(grid, bare.end());
    EXPECT_EQ(*(grid + 1), "  ");
    EXPECT_TRUE((grid + 2)->starts_with("Start: "));
}

TEST_F(DiffractionTaskProtocol, PlanesTermsAndAutocollimation)
{
    TDiffractionTaskData task = FullTask();
    TDiffractionDiagnostics d = FullDiagnostics();
    std::vector<std::string> lines = Lines(TaskProtocolText(task, d, FullResult(), "T", kCreated));
    auto find = [&](const std::string& start)
    {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].starts_with(start))
                return i;
        return lines.size();
    };
    // Input planes: a plane without a position is listed as "z unknown".
    EXPECT_EQ(lines[find("  3. ")], "  3. [disabled] unplaced.fits, z unknown, weight 1");
    EXPECT_EQ(lines[find("  1. ")],
              "  1. [used]     intra_-3.0mm.fits, z = -3.0000 mm (intra, focuser, sigma 0.0500 mm), weight 1");
    // The per-plane table cuts the name to 24 characters.
    const size_t row = find("  intra_-3.0mm_a_very_long ");
    ASSERT_LT(row, lines.size());
    EXPECT_EQ(lines[row].substr(0, 27), "  intra_-3.0mm_a_very_long ");
    // Seven modes: six terms and one.
    const size_t terms = find("Wavefront (OPD");
    EXPECT_EQ(lines[terms + 1], "  Z(2,-2) 12.35  Z(2,0) -3.00  Z(2,2) 0.00  Z(3,-1) 1.50  Z(3,1) -0.25  Z(4,0) 20.13");
    EXPECT_EQ(lines[terms + 2], "  Z(3,3) 7.00");
    // With autocollimation the map line says so and the terms stay as fitted.
    EXPECT_NE(lines[terms + 3].find("(removed modes per settings, autocollimation 0.5) RMS 12.35 nm"),
              std::string::npos);
    task.Options.Autocollimation = false;
    lines = Lines(TaskProtocolText(task, d, FullResult(), "T", kCreated));
    EXPECT_NE(lines[terms + 3].find("(removed modes per settings) RMS"), std::string::npos);
    EXPECT_EQ(lines[terms + 1].substr(0, 16), "  Z(2,-2) 12.35 ");
}

// One rule for the whole protocol: every number follows the user's decimal separator, those of
// the task values and of the solver's embedded texts too; names and file names keep their points.
TEST_F(DiffractionTaskProtocol, NumberFormatsUnderACommaSeparator)
{
    platform::SetUserDecimalSeparator(',');
    const std::string text = TaskProtocolText(FullTask(), FullDiagnostics(), FullResult(), "T", kCreated);
    const std::vector<std::string> lines = Lines(text);
    EXPECT_EQ(lines[3],
              "Instrument: aperture 254 mm, focal length 1219,2 mm, central obstruction 0,32, pixel 3,76 um x "
              "binning 2, wavelength 532 nm");
    EXPECT_NE(text.find("\r\n  background 3,2 ADU\r\n  gain 0,8 e/ADU (given)\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("3.2"), std::string::npos);
    // The process's own comma locale gives the same text as the injected comma.
    platform::SetUserDecimalSeparator('\0');
    {
        orvo::testing::TCommaLocale comma;
        if (!comma.Active())
            GTEST_SKIP() << "no comma locale could be made";
        EXPECT_EQ(TaskProtocolText(FullTask(), FullDiagnostics(), FullResult(), "T", kCreated), text);
    }
    platform::SetUserDecimalSeparator(',');
    bool sawCompute = false, sawOffset = false;
    for (const std::string& line : lines)
    {
        if (line.starts_with("Compute: "))
            sawCompute = line == "Compute: CPU (libfftw3), FP64, 12,3 s";
        if (line.starts_with("Fitted focus offset: "))
            sawOffset = line.starts_with("Fitted focus offset: -0,01235 mm");
    }
    EXPECT_TRUE(sawCompute);
    EXPECT_TRUE(sawOffset);
}

} // namespace
