// The export and job texts without a window: base names, the provenance block and the result
// text file against golden files of a fixed result (one per result kind), the reliability input
// and warning list per result kind, and the non-finite pixel rules of the job outputs.
#include "roddier/app/MainExportRules.h"

#include "platform/classlib/Strings.h"
#include "roddier/shared/RoddierSolverTexts.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace roddier;

namespace
{

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Traced through the cases, "Star_INTRA-3_intra " loses "INTRA-" and becomes "Star_3_intra ", then
// loses "intra " and becomes "Star_3_". Upper and lower case count alike, but the word needs a
// separator after it, which is why "intraVega" stays whole. When nothing is left, as with "INTRA
// .fits" or an empty path, the name falls back to "Roddier".
TEST(DefaultBaseName, PrefixesAreCutAndTheRestTrimmed)
{
    struct Case
    {
        const char* file;
        const char* base;
    };
    const Case cases[] = {
        {"/data/INTRA_M42.fits", "M42"},
        {"/data/m42 intra-1.fit", "m42 1"},
        {"/data/INTRA .fits", "Roddier"},
        {"intra-Vega_intra_2.fits", "Vega_2"}, // the prefix cut, then the first "intra_" anywhere
        {"/data/Star_INTRA-3_intra .fit", "Star_3_"},
        {"/data/intraVega.fits", "intraVega"}, // no separator: not a prefix form
        {"", "Roddier"},
        {"/data/  spaced  .fits", "spaced"},
        {"/data/INTRA-INTRA-x.fits", "x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DefaultBaseName(c.file), c.base) << c.file;
    // PlainBaseName cuts only the folder and the extension, so the INTRA_ prefix stays. Its second
    // argument is used when the path gives no name.
    EXPECT_EQ(PlainBaseName("/a/INTRA_M42.fits", "Roddier"), "INTRA_M42");
    EXPECT_EQ(PlainBaseName("", "Roddier-wavefront"), "Roddier-wavefront");
}

// The values are typed in rather than computed by the calibration code, so the golden texts depend
// on the formatting alone. A changed number here has to be matched in the golden files.
TRoddierCalibration FixedCalibration()
{
    TRoddierCalibration c;
    c.FRatio = 5;
    c.PixelUm = 3.76;
    c.DiscRadiusPx = 53.191489;
    c.DiscDiameterPx = 106.382979;
    c.MaskSizePx = 8888;
    c.Obstruction = 0.25;
    c.DefocusMm = 2.4;
    // The defocus is held in three units that must agree: 2.4 mm is 2.4e6 nm, which at 550 nm
    // makes about 4363.6 waves.
    c.DefocusNm = 2.4e6;
    c.DefocusWaves = 2.4e6 / 550;
    c.MapScaleNm = -2.94533;
    c.DefocusSpecified = true;
    return c;
}

// Version and times are fixed strings, because a real clock or build number would make the golden
// comparison fail on the next run.
TProvenanceInput FixedProvenance()
{
    TProvenanceInput p;
    p.Version = "1.2.3";
    p.ResultTime = "2026-12-28 07:00:00";
    p.ResultSource = "single pair, SOR (TIE)";
    p.Backend = "CPU lexicographic SOR";
    p.GpuStatus = "CPU (libfftw3), FP64";
    p.ModeText = "SOR Neumann (fast)";
    p.SorIterations = 2500;
    p.ZernikeOrder = 8;
    p.DmPasses = 6;
    p.InitialStepNm = 20;
    p.MinStepNm = 0.5;
    p.RemoveTilt = true;
    p.RemoveDefocus = true;
    p.RotateExtra = true;
    p.RegistrationOn = true;
    p.RegistrationMethod = "Disc centroid";
    p.SubPixelText = "0.05";
    p.Calibration = FixedCalibration();
    p.IntraFile = "/data/INTRA_M42.fits";
    p.ExtraFile = "/data/EXTRA_M42.fits";
    return p;
}

// The base result is a single pair. The cases of the golden test change a fresh copy of it, so
// what is set here reaches the other kinds too unless a case overwrites it.
TResultTextInput FixedResult()
{
    TResultTextInput r;
    // The provenance goes in as finished text. Changing a TProvenanceInput later has no effect on
    // it, so a case that needs other provenance has to call ProvenanceText again.
    r.Provenance = ProvenanceText(FixedProvenance());
    r.BaseName = "M42";
    r.IntraFile = "/data/INTRA_M42.fits";
    r.ExtraFile = "/data/EXTRA_M42.fits";
    r.ModeText = "SOR Neumann (fast)";
    r.RegistrationOn = true;
    r.DisplayedMapName = "Zernike (modal) map";
    r.Instrument = TRoddierInstrument{200, 1000, 3.76, 1, 550, 2.4};
    r.Calibration = FixedCalibration();
    r.DisplayedRms = 36.0554;
    r.DisplayedPv = 180.25;
    r.ModalRms = 40.5;
    r.FilteredRms = 36.0554;
    r.FilteredPv = 180.25;
    r.Strehl = 0.6;
    r.ReliabilityText = "NORMAL - single pair";
    r.CausticsWarning = "caustics";
    // The report uses CRLF, trailing blanks and an empty last line, while the map note below uses
    // bare LF and a leading blank. Together they fix how multi-line input of either form is split
    // into result lines.
    r.CalcReport = "Scales (HiResolution stage 1):\r\n  line two  \r\n\r\n";
    r.DisplayedMapNote = "Displayed map note\n second line\n";
    // The last member is false for the first term and true for the others, so both states reach
    // the coefficient table, as do a negative order and a negative value.
    r.Coefficients = {{2, -2, "Astigmatism 45", 1.5, false},
                      {2, 2, "Astigmatism 0", 30.25, true},
                      {4, 0, "Spherical", -20.125, true}};
    return r;
}

// The golden files are read from the source tree, so an edited one takes effect without being
// copied to a build folder.
std::string Golden(const std::string& name)
{
    return orvo::testing::ReadTextFile(orvo::testing::SourcePath("roddier/app/tests/golden/" + name));
}

TEST(ResultText, GoldenFilesOfEachKind)
{
    struct Case
    {
        const char* golden;
        // A plain function pointer is enough because the lambdas capture nothing; one with a
        // capture would not convert and would not compile.
        void (*change)(TResultTextInput&);
    };
    const Case cases[] = {
        {"result_pair.txt", [](TResultTextInput&) {}},
        {"result_fullframe.txt",
         [](TResultTextInput& r)
         {
             r.StarMeans = true;
             r.StarCount = 7;
             r.StarMeanRms = 41.25;
             r.StarMeanPv = 200.5;
             r.StarMeanStrehl = 0.55;
             r.FullFrame = true;
             r.FullFrameSolved = 7;
             r.FullFrameSelected = 9;
             r.FullFrameCandidates = 30;
             r.FullFrameMeanRms = 41.25;
             r.FullFrameRmsSd = 3.5;
             r.FullFrameIntra = "/data/field_intra.fits";
             r.FullFrameExtra = "/data/field_extra.fits";
             r.CalcReport.clear();
         }},
        {"result_multiframe.txt",
         [](TResultTextInput& r)
         {
             // Only the provenance input knows the pair counts, the backends and the options, so
             // the block is built anew from a changed copy and replaces the single-pair text.
             TProvenanceInput p = FixedProvenance();
             p.MultiFrame = true;
             p.UsedPairs = 4;
             p.Pairs = 5;
             p.AnalysisTime = "2026-12-28 07:10:00";
             p.Backends = "SOR";
             p.MultiFrameOptions = "Model=SOR\r\nMaxShift=40\r\n";
             r.Provenance = ProvenanceText(p);
             r.MultiFrame = true;
             r.MultiFrameSummary = "Model: SOR; pairs: 4 used / 5 total; combined map: RMS 36.055 nm";
             r.MultiFrameProtocol = "MULTIFRAME PROTOCOL\r\nPair 1\r\n";
         }},
        {"result_multiplane.txt",
         [](TResultTextInput& r)
         {
             r.MultiPlane = true;
             r.MultiPlaneProtocol = "Task: 3 planes\r\nResult: RMS 36.1 nm\r\n";
             r.CausticsWarning.clear();
             r.SmallDefocusWarning = "small defocus";
         }},
    };
    for (const Case& c : cases)
    {
        TResultTextInput r = FixedResult();
        c.change(r);
        // The whole text is compared, line breaks and blanks included, so any change of wording or
        // spacing needs the golden file changed with it.
        EXPECT_EQ(platform::JoinLines(ResultTextLines(r)), Golden(c.golden)) << c.golden;
    }
}

TEST(ResultText, ProvenanceLinesWithoutTrailingBreaks)
{
    TProvenanceInput p = FixedProvenance();
    p.Version.clear();
    p.CompensateStar = true;
    p.StarDistanceText = "150";
    p.Calibration.DefocusSpecified = false;
    const std::string text = ProvenanceText(p);
    // A search for the last match that may start no later than position 0 is a starts-with test,
    // so the version line must open the block.
    EXPECT_EQ(text.rfind("Program version: (unknown)\r\n", 0), 0u);
    EXPECT_NE(text.find("\r\nArtificial-star correction: distance 150 m (not applied in autocollimation)\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("(derived from the disc diameter)"), std::string::npos);
    // The block has to end on the EXTRA line itself, without a line break after it; the tail of
    // the text is compared to show that.
    const std::string last = "\r\nEXTRA: /data/EXTRA_M42.fits";
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

// ---- reliability and warnings ---------------------------------------------------------------------

TEST(ResultFacts, ReliabilityAndWarningsPerKind)
{
    using K = TRoddierResultKind;
    struct Case
    {
        const char* name;
        TResultFacts facts;
        const char* grade;
        std::string warnings;
    };
    // A residual of 0.0001 lies below the tolerance of 0.001 checked at the end, so the clean pair
    // has no warning. The 0.01 of the warned pair is ten times the tolerance and adds the SOR
    // entry.
    TResultFacts pair;
    pair.Kind = K::rkPair;
    pair.SolvedBySor = true;
    pair.SorResidual = 0.0001;
    TResultFacts pairWarned = pair;
    pairWarned.SorResidual = 0.01;
    // A break inside a warning becomes one blank, since the list is a single line with " | "
    // between its entries.
    pairWarned.SmallDefocusWarning = "small\r\ndefocus";
    pairWarned.PairWarning = "caustics";
    pairWarned.CalibrationWarnings = "INTRA: pixel";
    // The copy keeps the residual of 0.01. Only SolvedBySor differs, so the lost SOR entry is due
    // to that flag.
    TResultFacts dm = pairWarned;
    dm.SolvedBySor = false; // the residual of a DM result is not the solver's
    TResultFacts frames;
    frames.Kind = K::rkMultiFrame;
    frames.Count = 6;
    frames.Total = 6;
    frames.MeanRmsNm = 40;
    frames.SpreadNm = 2;
    // The two warnings bring the grade from HIGH to NORMAL, with counts and spread unchanged.
    TResultFacts framesWarned = frames;
    framesWarned.Warning = "drift";
    framesWarned.SecondWarning = "asymmetric\npairs";
    TResultFacts stars;
    stars.Kind = K::rkFullFrame;
    stars.Count = 7;
    stars.Total = 9;
    stars.MeanRmsNm = 40;
    stars.SpreadNm = 3;
    // This text must not appear: the field-star case expects an empty list and the grade HIGH.
    stars.Warning = "ignored";
    TResultFacts planes;
    planes.Kind = K::rkMultiPlane;
    planes.Count = 3;
    planes.Positions = 3;
    planes.Warning = "Reliability: caution";
    const Case cases[] = {
        {"pair", pair, "NORMAL", ""},
        {"pair warned", pairWarned, "LIMITED",
         "INTRA: pixel | small defocus | caustics | SOR " + SorConvergenceText(0.01)},
        {"dm pair", dm, "LIMITED", "INTRA: pixel | small defocus | caustics"},
        {"multi-frame", frames, "HIGH", ""},
        {"multi-frame warned", framesWarned, "NORMAL", "drift | asymmetric pairs"},
        {"field stars", stars, "HIGH", ""},
        {"multi-plane", planes, "LIMITED", "Reliability: caution"},
    };
    for (const Case& c : cases)
    {
        TRoddierReliabilityInput in;
        FillReliabilityInputOf(c.facts, in);
        EXPECT_EQ(ReliabilityGradeText(BuildReliabilityVerdict(in, nullptr)), c.grade) << c.name;
        EXPECT_EQ(CollectResultWarningsOf(c.facts), c.warnings) << c.name;
    }
    // The same input is filled twice on purpose. The DM pair leaves NaN as residual, and the pair
    // after it must overwrite that with its own value.
    TRoddierReliabilityInput in;
    FillReliabilityInputOf(dm, in);
    EXPECT_TRUE(std::isnan(in.SorResidual));
    FillReliabilityInputOf(pair, in);
    EXPECT_EQ(in.Count, 1);
    EXPECT_EQ(in.SorResidual, 0.0001);
    EXPECT_EQ(in.SorTolerance, 0.001);
    // NaN means that no residual is known, which must not read as a failed convergence.
    TResultFacts nanResidual = pair;
    nanResidual.SorResidual = NaN;
    EXPECT_EQ(CollectResultWarningsOf(nanResidual), "");
}

// The arguments are the bad and the finite pixels, not the total: 6 and 94 give 6 / 100 = 6.0 %,
// and 1 and 2 give 1 / 3 = 33.3 %.
TEST(ResultFacts, NonFinitePixelNoteAndLimit)
{
    EXPECT_EQ(NonFinitePixelNote(0, 100), "");
    EXPECT_EQ(NonFinitePixelNote(6, 94), "6 pixels of the pupil (6.0 %) are not finite and were left out of RMS / PV");
    EXPECT_EQ(NonFinitePixelNote(1, 2), "1 pixels of the pupil (33.3 %) are not finite and were left out of RMS / PV");
    EXPECT_TRUE(NonFiniteAboveLimit(6, 94));
    EXPECT_FALSE(NonFiniteAboveLimit(4, 96));
    EXPECT_FALSE(NonFiniteAboveLimit(5, 95)); // exactly 5 % is not above
    // An empty pupil has no share to compute and counts as within the limit.
    EXPECT_FALSE(NonFiniteAboveLimit(0, 0));
}

} // namespace
