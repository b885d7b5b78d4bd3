// The result texts and the protocol against golden files (constructed records, fixed clock and
// FFT text), the Zernike CSV in both orders, and the `.wft` export read back by the file reader.

#include "interferogram/model/IFReport.h"

#include "framework/image/OrvoWft.h"
#include "framework/image/OrvoZernike.h"
#include "framework/runtime/OrvoPlatform.h"
#include "interferogram/model/IFSet.h"
#include "interferogram/model/IFVersion.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

namespace interferogram
{
namespace
{

// A one-element list built by moving: records that hold pictures are not copied by assignment.
template <class T> std::vector<T> One(T value)
{
    std::vector<T> list;
    list.push_back(std::move(value));
    return list;
}

using framework::TByteMask;
using framework::TDoubleImage;
using orvo::testing::TTempDir;

// Stands for "no value" in the records built here.
const double kNaN = std::nan("");

// Golden files are found through ORVO_SOURCE_DIR. Without it the path is relative to the working
// directory, which must then be the root of the source tree.
std::string SourceFile(const std::string& name)
{
    const char* src = std::getenv("ORVO_SOURCE_DIR");
    return std::string(src ? src : ".") + "/interferogram/model/tests/" + name;
}

std::string ReadText(const std::string& name)
{
    std::string text;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles in void
    // functions alone. A file that cannot be read is reported with its name.
    EXPECT_TRUE(platform::ReadWholeFile(name, text)) << name;
    return text;
}

// Compares with a golden file line by line (so that a failure names the line); with
// ORVO_UPDATE_GOLDEN set the file is written instead, to be checked by hand.
void ExpectGolden(const std::string& text, const std::string& name)
{
    const std::string file = SourceFile("data/" + name);
    if (std::getenv("ORVO_UPDATE_GOLDEN"))
    {
        // There is no early return: the file just written is read back and compared below, so an
        // update run also checks that the text survives the round trip.
        ASSERT_TRUE(platform::WriteWholeFile(file, text));
    }
    const std::string golden = ReadText(file);
    const auto got = platform::SplitLines(text), want = platform::SplitLines(golden);
    for (size_t i = 0; i < std::max(got.size(), want.size()); ++i)
        EXPECT_EQ(i < got.size() ? got[i] : "<none>", i < want.size() ? want[i] : "<none>")
            << name << " line " << i + 1;
    // The split lines no longer carry their line ends, so LF in place of CR LF or a missing last
    // line end is noticed here alone.
    EXPECT_EQ(text, golden) << name << ": line ends or final line differ";
}

// A circular mask of an N x N grid, optionally with a central hole of radius `hole` at (hx, hy)
// (normalised coordinates, y up).
TByteMask PupilMask(int32_t n, double hole = 0, double hx = 0, double hy = 0)
{
    TByteMask mask(n, n, 0);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
        {
            // Pixel centres in normalised coordinates: for n = 64, column 0 gives x = 1/64 - 1 =
            // -0.984 and row 0 gives y = +0.984.
            const double x = 2.0 * (c + 0.5) / n - 1, y = 1 - 2.0 * (r + 0.5) / n;
            // Both edges count as pupil. With hole = 0 the second condition holds for every pixel,
            // so the default is a full disc.
            mask[r][c] = std::hypot(x, y) <= 1 && std::hypot(x - hx, y - hy) >= hole ? 1 : 0;
        }
    return mask;
}

// File names count from 1, as interferograms do in the texts. Zero items are allowed and suffice
// for texts that need just the optics and options.
TIFMeasurement BaseMeasurement(int32_t items)
{
    TIFMeasurement m;
    InitIFMeasurement(m);
    m.Optics.Title = "Test mirror";
    for (int32_t i = 0; i < items; ++i)
        m.Items.push_back(InitIFImageItem("/data/run/ifg" + std::to_string(i + 1) + ".fits"));
    return m;
}

// Sets the figures the cases vary and leaves the remaining fields at their defaults; cases add
// flags such as WindowNarrowed afterwards.
TIFPhaseResult FftPhase(double fringes, double contrast, int32_t errors, double noise, double leftOut)
{
    TIFPhaseResult p;
    p.Ok = true;
    p.CarrierFringes = fringes;
    p.MeanContrast = contrast;
    p.UnwrapErrors = errors;
    p.PhaseNoise = noise;
    p.LowContrastFraction = leftOut;
    return p;
}

TIFWavefront ItemWavefront(const std::vector<double>& coefs)
{
    TIFWavefront w;
    w.Ok = true;
    w.Coefs = coefs;
    // The count follows the list, so the two cannot disagree whatever length a case passes.
    w.TermCount = int32_t(coefs.size());
    return w;
}

// A combined result whose figures all differ, so that a field taken for another shows.
TIFResult DistinctResult(int32_t terms, int32_t used)
{
    TIFResult r;
    r.Ok = true;
    r.Wavefront.Ok = true;
    r.Wavefront.GridSize = 128;
    r.Wavefront.Mask = PupilMask(128);
    r.Wavefront.TermCount = terms;
    r.EvalMap = TDoubleImage(128, 128, 0.0);
    r.RemovedTerms.assign(size_t(terms), false);
    // Piston, both tilts and defocus in ANSI order. Index 4 is written without a check, so terms
    // must be at least 5; the smallest case here passes 6.
    for (int k : {0, 1, 2, 4})
        r.RemovedTerms[size_t(k)] = true;
    for (int32_t k = 0; k < terms; ++k)
    {
        // Signs alternate and sizes fall: 3.25, 5, -3.33, 2.5, -2 and so on. A shifted or swapped
        // row therefore changes the golden text.
        r.ReportCoefs.push_back(k == 0 ? 3.25 : 10.0 / (k + 1) * (k % 2 ? 1 : -1));
        r.ReportCoefErr.push_back(0.01 * (k + 3));
    }
    r.PvNm = 101.11;
    r.RmsNm = 21.234;
    r.FitPvNm = 88.876;
    r.FitRmsNm = 19.87;
    r.ResidualRmsNm = 4.56;
    r.Strehl = 0.9123;
    r.StrehlMarechal = 0.8987;
    r.SurfacePvNm = 50.555;
    r.SurfaceRmsNm = 10.617;
    // No conic by default; the centre-of-curvature case puts a number here.
    r.BestFitConic = kNaN;
    r.Reliability = TIFReliability::irNormal;
    r.Checks = "- all checks passed\r\n";
    r.UsedCount = used;
    r.RmsStdErr = kNaN;
    return r;
}

TIFProtocolContext Context()
{
    // The version is a literal instead of the build's own, so a new release does not change the
    // golden files.
    return {"1.2.3", platform::EncodeDateTime(2026, 12, 21, 9, 5, 7, 42), "FFTW 3 (libfftw3.so.3), threads"};
}

// One protocol scene: the golden file it is compared with, and a function that fills the five
// records handed to the protocol writer. The records arrive freshly constructed, so Build sets
// just what differs from the defaults.
struct TProtocolCase
{
    const char* Golden;
    std::function<void(TIFMeasurement&, std::vector<TIFPhaseResult>&, std::vector<TIFWavefront>&, TIFResult&,
                       TIFProtocolOptics&)>
        Build;
};

std::vector<TProtocolCase> ProtocolCases()
{
    return {
        {"protocol_fft_one.txt",
         [](auto& m, auto& phases, auto& waves, auto& r, auto& optics)
         {
             m = BaseMeasurement(1);
             m.Items[0].Pupil = {true, 512.25, 498.5, 400.75, 0, 0, 0, false};
             phases = One(FftPhase(42.4, 0.612, 3, 0.05, 0.0123));
             phases[0].BandingLevel = 0.0234;
             // Ten item coefficients against fifteen combined terms: the lengths of the two lists
             // need not match.
             waves = One(ItemWavefront({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
             r = DistinctResult(15, 1);
             optics = {true, 4.88};
         }},
        {"protocol_four_rotations.txt",
         [](auto& m, auto& phases, auto& waves, auto& r, auto& optics)
         {
             m = BaseMeasurement(4);
             m.Optics.BathCorrection = true;
             m.Optics.BeamSepMm = 8.5;
             m.Optics.BeamAngleDeg = 30;
             m.Options.RemoveAstig = true;
             m.Options.SmoothPx = 1.5;
             m.Options.Refine = false;
             m.Options.MinContrastRel = 0;
             m.Options.RemoveStripes = false;
             m.Dark.Enabled = true;
             m.Dark.DarkFile = "/data/cal/dark1.fits";
             // The order is deliberately not ascending; ItemRotationDeg below repeats it, so item
             // and result rows describe the same angles.
             const double rot[4] = {0, 90, 45, 135};
             for (int i = 0; i < 4; ++i)
             {
                 m.Items[size_t(i)].RotationDeg = rot[i];
                 m.Items[size_t(i)].Pupil = {true, 500.0 + i, 501.0 + i, 390.5, 0.25, 0.01 * i, -0.02 * i, i == 1};
                 // Most figures depend on i, so rows taken from the wrong item show. The noise is
                 // NaN in all four items, and just the second outline has its last flag set.
                 phases.push_back(FftPhase(30 + i, 0.5 + 0.1 * i, i, kNaN, 0.01 * i));
                 // Index 3, an astigmatism term, grows from 3 to 6 over the four items while the
                 // others stay equal.
                 waves.push_back(ItemWavefront({0, 1, 1, 3.0 + i, 2, 1, 0.5, 0.25}));
             }
             phases[2].WindowNarrowed = true;
             waves[3].Inverted = waves[3].AutoInverted = true;
             r = DistinctResult(15, 4);
             r.RmsStdErr = 1.234;
             r.Reliability = TIFReliability::irHigh;
             r.ItemIndex = {0, 1, 2, 3};
             // The third item has index 2: it is false here, listed in Rejected, and called
             // "Interferogram 3" in the warning, which counts from 1.
             r.Used = {true, true, false, true};
             r.ItemRotationDeg = {0, 90, 45, 135};
             r.ItemRmsNm = {20.1, 21.2, 35.3, 19.4};
             r.ItemAstig0 = {5.1, -3.2, 1.3, 0.4};
             r.ItemAstig45 = {0.5, 1.6, 4.7, -2.8};
             r.Rejected = {2};
             r.StandAstigFitted = true;
             // The components 3 and -4 have the magnitude 5, which makes a figure derived from
             // them easy to check by eye.
             r.StandAstig0 = 3;
             r.StandAstig45 = -4;
             r.OpticsAstig0 = 1.5;
             r.OpticsAstig45 = 2.5;
             r.StandFitResidual = 0.75;
             // The warning ends with a blank line and the notes below with a single line end, so
             // both endings pass through the writer.
             r.Warnings = "Interferogram 3 rejected as an outlier.\r\n\r\n";
             r.Notes = "Stand astigmatism separated by the rotations.\r\n";
             r.Wavefront.Notes = "Averaged over 3 interferograms.\r\n";
             optics = {true, 4.88};
         }},
        {"protocol_psi.txt",
         [](auto& m, auto& phases, auto& waves, auto& r, auto& optics)
         {
             m = BaseMeasurement(5);
             m.Options.Method = TIFMethod::imPSI;
             m.Dark.Enabled = true;
             m.Dark.CalibFiles[framework::TOrvoCalibKind::ockDark] = {"/d/d1.fits", "/d/d2.fits"};
             m.Dark.CalibFiles[framework::TOrvoCalibKind::ockFlat] = {"/d/f1.fits"};
             // Gives 0, 90, 180, NaN, 360: the fourth frame has no entered step. StepsEntered
             // below repeats the same list.
             for (int i = 0; i < 5; ++i)
                 m.Items[size_t(i)].PsiStepDeg = i == 3 ? kNaN : 90.0 * i;
             // One entry per frame, but just the first carries the evaluation of the whole series;
             // the other four keep their defaults. The wavefronts follow the same layout.
             phases.resize(5);
             TIFPhaseResult& p = phases[0];
             p = FftPhase(kNaN, 0.71, 0, 0.02, 0.005);
             p.IsPSI = true;
             p.FrameCount = 5;
             p.MethodText = "five-step (Hariharan)";
             p.StepsEntered = {0, 90, 180, kNaN, 360};
             // The estimates fit the scale of 0.95: 90 becomes 85.5 and 360 becomes 342. The
             // fourth frame has an estimate, 256.5, although no step was entered, and the third is
             // off by 0.04, so the columns do not simply repeat one another.
             p.StepsEstimated = {0, 85.5, 171.04, 256.5, 342.0};
             p.StepsConverged = true;
             p.StepScale = 0.95;
             p.StepResidual = 0.42;
             p.FrameShift = 0.35;
             waves.resize(5);
             waves[0] = ItemWavefront({0, 0.5, 0.5, 2, 8, 3});
             r = DistinctResult(15, 1);
             r.Reliability = TIFReliability::irLimited;
             r.Checks = "- one series only\r\n- frames shifted\r\n";
             optics = {false, 0};
         }},
        {"protocol_failed.txt",
         [](auto& m, auto& phases, auto& waves, auto& r, auto& optics)
         {
             m = BaseMeasurement(2);
             m.Optics.Title.clear();
             m.Items[1].Enabled = false;
             m.Items[1].Invert = true;
             // The two items fail to give a result in different ways: the first is enabled and
             // carries an error text, the second is disabled and has no text.
             phases.resize(2);
             phases[0].Error = "no carrier fringes found";
             waves.resize(2);
             // A default result has Ok false, so the protocol has to be written without combined
             // figures.
             r = TIFResult{};
             optics = {};
         }},
        {"protocol_wft_import.txt",
         [](auto& m, auto& phases, auto& waves, auto& r, auto& optics)
         {
             m = BaseMeasurement(1);
             m.Items[0].File = "/data/run/mirror.wft";
             phases.resize(1);
             phases[0].Ok = true;
             phases[0].IsImportedWft = true;
             phases[0].PhaseNoise = kNaN;
             // A carrier count on a record marked as imported: the golden file fixes how the
             // protocol treats a figure that does not belong to an import.
             phases[0].CarrierFringes = 99;
             // Index 3 is an astigmatism term and index 12 the primary spherical aberration, the
             // last of the 13 entries.
             waves = One(ItemWavefront({0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 4}));
             r = DistinctResult(15, 1);
             r.Wavefront.Notes = "Imported from mirror.wft\r\n";
             optics = {true, 4.88};
         }},
        {"protocol_coc_conic.txt",
         [](auto& m, auto& phases, auto& waves, auto& r, auto& optics)
         {
             m = BaseMeasurement(1);
             m.Optics.TestType = TIFTestType::ttCenterOfCurvature;
             // The target of -1 and the fitted -0.9123 below differ, so the text cannot mix them
             // up unnoticed.
             m.Optics.ConicTarget = -1;
             m.Optics.RocMm = 2400;
             m.Optics.DiameterMm = 250;
             m.Optics.ObstructionRatio = 0.2;
             m.Optics.BathCorrection = true;
             m.Optics.BeamSepMm = 5;
             phases = One(FftPhase(25, 0.4, 0, 0.1, 0));
             waves = One(ItemWavefront({0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, -12}));
             r = DistinctResult(15, 1);
             r.BestFitConic = -0.9123;
             optics = {true, 4.88};
         }},
        {"protocol_annular.txt",
         [](auto& m, auto& phases, auto& waves, auto& r, auto& optics)
         {
             m = BaseMeasurement(1);
             m.Optics.ObstructionRatio = 0.3;
             m.Optics.TestType = TIFTestType::ttSinglePass;
             phases = One(FftPhase(40, 0.55, 12, 0.03, 0.02));
             waves = One(ItemWavefront({0, 1, 2, 3}));
             r = DistinctResult(10, 1);
             r.Wavefront.Mask = PupilMask(128, 0.3);
             // Close to the entered ratio of 0.3 but not equal, so the golden file tells which of
             // the two values a line quotes.
             r.AnnularObstruction = 0.3125;
             // Coefficients without an error list: the writer may not index the errors as if they
             // had the same length.
             r.ReportCoefErr.clear();
             optics = {true, 4.88};
         }},
        {"protocol_fringe_order4.txt",
         [](auto& m, auto& phases, auto& waves, auto& r, auto& optics)
         {
             m = BaseMeasurement(1);
             m.Options.ShowFringe = true;
             // Order 4 has 5 * 6 / 2 = 15 terms, matching the result built below. The mask has a
             // hole, but AnnularObstruction keeps its default.
             m.Options.ZernikeOrder = 4;
             phases = One(FftPhase(40, 0.55, 0, 0.03, 0.02));
             waves = One(ItemWavefront({0, 1, 2, 3}));
             r = DistinctResult(15, 1);
             r.Wavefront.Mask = PupilMask(128, 0.25);
             optics = {true, 4.88};
         }},
        {"protocol_rms_zero.txt",
         [](auto& m, auto& phases, auto& waves, auto& r, auto& optics)
         {
             m = BaseMeasurement(1);
             phases = One(FftPhase(40, 0.55, 0, 0.0, 0.0));
             waves = One(ItemWavefront({0, 0, 0}));
             // Six terms is the shortest result used here and still covers index 4, which
             // DistinctResult marks as removed.
             r = DistinctResult(6, 1);
             // A perfect wavefront: the division of the wavelength by the RMS must not end in a
             // number or a crash.
             r.RmsNm = r.PvNm = r.FitPvNm = r.FitRmsNm = r.ResidualRmsNm = 0;
             r.Strehl = r.StrehlMarechal = 1;
             r.Checks.clear();
             r.RemovedTerms.clear(); // the item RMS falls back to piston, tilt and defocus
             optics = {true, 4.88};
         }},
    };
}

TEST(IFReportProtocol, GoldenFiles)
{
    for (const TProtocolCase& c : ProtocolCases())
    {
        SCOPED_TRACE(c.Golden);
        // The records are declared inside the loop, because a case sets just its own differences
        // and must not inherit fields from the one before.
        TIFMeasurement m;
        std::vector<TIFPhaseResult> phases;
        std::vector<TIFWavefront> waves;
        TIFResult r;
        TIFProtocolOptics optics;
        c.Build(m, phases, waves, r, optics);
        const std::string text = BuildProtocolLines(m, phases, waves, r, optics, Context());
        // Every line ends in CR LF and carries no bare CR or LF.
        ASSERT_TRUE(text.ends_with("\r\n"));
        // With the CR LF pairs taken out, a CR or LF that remains stands alone somewhere in the
        // text.
        EXPECT_EQ(platform::ReplaceAll(text, "\r\n", "").find_first_of("\r\n"), std::string::npos);
        ExpectGolden(text, c.Golden);
    }
}

TEST(IFReportTexts, SummaryNoteAndNumbers)
{
    EXPECT_EQ(ReportNumber(2, kNaN), "-");
    EXPECT_EQ(ReportNumber(2, INFINITY), "-");
    // Halves are rounded away from zero: -0.0005 gives -0.001, and 2.5 gives 3 where rounding to
    // even would give 2.
    EXPECT_EQ(ReportNumber(3, -0.0005), "-0.001");
    EXPECT_EQ(ReportNumber(0, 2.5), "3");
    // A zero error is a valid, perfect result and reads "inf"; a NaN error or a zero wavelength
    // has no meaningful fraction and gives a dash.
    EXPECT_EQ(LambdaFraction(0, 632.8), "lambda/inf");
    EXPECT_EQ(LambdaFraction(63.28, 632.8), "lambda/10.0");
    EXPECT_EQ(LambdaFraction(kNaN, 632.8), "-");
    EXPECT_EQ(LambdaFraction(10, 0), "-");

    TIFMeasurement m = BaseMeasurement(0);
    TIFResult r = DistinctResult(15, 1);
    // The PV shown is FitPvNm, 88.876, and not the map's PvNm of 101.11: 632.8 / 88.876 = 7.1. The
    // RMS fraction is 632.8 / 21.234 = 29.8.
    EXPECT_EQ(ResultSummaryText(r, m), "Strehl 0.912\r\nRMS 21.2 nm (lambda/29.8)\r\nPV 88.9 nm (lambda/7.1)");
    r.RmsNm = 0;
    // "Strehl 0.912" and its CR LF take 14 characters, so the RMS line begins at 14; it is 23
    // characters long.
    EXPECT_EQ(ResultSummaryText(r, m).substr(14, 23), "RMS 0.0 nm (lambda/inf)");

    EXPECT_EQ(ReliabilityNote(r), ""); // NORMAL
    r.Reliability = TIFReliability::irLow;
    r.Checks = "- only one interferogram\r\n- low contrast - at the rim\r\n";
    // Check lines lose their "- " and are joined with "; ". The dash inside the second line
    // disappears as well.
    EXPECT_EQ(ReliabilityNote(r), "Reliability LOW: only one interferogram; low contrast at the rim");
    // Without a valid result there is no note, although the grade is still LOW.
    r.Ok = false;
    EXPECT_EQ(ReliabilityNote(r), "");

    // Without flags the piston of 100 is still left out: the root of 9 + 16 is 5.
    EXPECT_DOUBLE_EQ(RmsWithoutRemoved({100, 3, 4}, {}), 5);
    // Indices 0 and 2 are flagged as removed. Index 3 lies beyond the flag list and counts as
    // kept, which leaves 9 + 144.
    EXPECT_DOUBLE_EQ(RmsWithoutRemoved({100, 3, 4, 12}, {true, false, true}), std::sqrt(9.0 + 144));
}

TIFMeasurement CsvMeasurement()
{
    TIFMeasurement m = BaseMeasurement(1);
    // Differs from the default of 632.8 nm, so a column in waves computed with the default would
    // not match the golden file.
    m.Optics.WavelengthNm = 550;
    return m;
}

TEST(IFReportCsv, BothOrdersAndSigma)
{
    TTempDir dir;
    const TIFMeasurement m = CsvMeasurement();
    TIFResult one = DistinctResult(10, 1);
    SaveZernikeCsv(dir / "one.csv", one, m, false);
    ExpectGolden(ReadText(dir / "one.csv"), "zernike_ansi_one.csv");

    // Four interferograms instead of one bring the error column into play; the NaN set below puts
    // a missing error in the middle of it.
    TIFResult four = DistinctResult(10, 4);
    four.AnnularObstruction = 0.25;
    four.ReportCoefErr[3] = kNaN;
    SaveZernikeCsv(dir / "four.csv", four, m, false);
    ExpectGolden(ReadText(dir / "four.csv"), "zernike_ansi_four.csv");
    SaveZernikeCsv(dir / "fringe.csv", four, m, true);
    ExpectGolden(ReadText(dir / "fringe.csv"), "zernike_fringe.csv");

    TIFResult none;
    // The inner catch checks the message and throws again, so that EXPECT_THROW can still check
    // the type.
    EXPECT_THROW(
        try { SaveZernikeCsv(dir / "none.csv", none, m, false); } catch (const platform::Exception& e) {
            EXPECT_STREQ(e.what(), "No result to export.");
            throw;
        },
        platform::Exception);
    // The refusal has to come before the file is created, so no empty file is left behind.
    EXPECT_FALSE(platform::FileExists(dir / "none.csv"));
}

// A result whose evaluated map is a smooth sum of Zernike terms over the mask.
TIFResult MapResult(const TByteMask& mask)
{
    const int32_t n = mask.Height();
    TIFResult r;
    r.Ok = true;
    r.Wavefront.Ok = true;
    r.Wavefront.GridSize = n;
    // An explicit copy of the pixels, so the result does not depend on the caller's mask.
    r.Wavefront.Mask = mask.Clone();
    r.EvalMap = TDoubleImage(n, n, 0.0);
    for (int32_t row = 0; row < n; ++row)
        for (int32_t c = 0; c < n; ++c)
        {
            const double x = 2.0 * (c + 0.5) / n - 1, y = 1 - 2.0 * (row + 0.5) / n;
            // Pixels outside the mask keep the 0 from the constructor. Inside, the map is 30 of
            // defocus, -12 of spherical aberration and 7 of astigmatism; the import test looks for
            // the 30 again.
            if (mask[row][c])
                r.EvalMap[row][c] = 30 * framework::ZernikeValue(4, x, y) - 12 * framework::ZernikeValue(12, x, y) +
                                    7 * framework::ZernikeValue(5, x, y);
        }
    return r;
}

// One export scene: the pupil and the test settings going in, and the obstruction, centre and null
// flag expected back. A tolerance of 0 demands an exact match.
struct TWftCase
{
    const char* Name;
    TByteMask Mask;
    TIFTestType Test;
    bool Null;
    double Obstruction, CX, CY, Tolerance; // expected obstruction and centre, and their tolerance
    bool DoNotUseNull;
};

TEST(IFReportWft, ExportReadsBackWithOutlineAndHeader)
{
    const int32_t n = 64;
    // One pixel in normalised coordinates, 2 / 64 = 0.03125; a hole drawn on the grid cannot be
    // measured much finer than that.
    const double cell = 2.0 / n;
    // In the tiny-spot case the four pixels around the centre lie at 0.022, inside the radius of
    // 0.03, and the next ones at 0.049. Such a four-pixel hole must be reported as no obstruction.
    const std::vector<TWftCase> cases = {
        {"centred pupil", PupilMask(n), TIFTestType::ttAutocollimation, true, 0, 0, 0, 0, true},
        {"tiny central spot", PupilMask(n, 0.03), TIFTestType::ttCenterOfCurvature, false, 0, 0, 0, 0, false},
        {"decentred obstruction", PupilMask(n, 0.3, 0.1, -0.05), TIFTestType::ttCenterOfCurvature, true, 0.3, 0.1,
         -0.05, cell, true},
        {"single pass", PupilMask(n, 0.25), TIFTestType::ttSinglePass, false, 0.25, 0, 0, cell, true},
    };
    TTempDir dir;
    for (const TWftCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TIFMeasurement m = BaseMeasurement(1);
        m.Optics.TestType = c.Test;
        m.Optics.ArtificialNull = c.Null;
        m.Optics.WavelengthNm = 543.5;
        m.Optics.DiameterMm = 254;
        m.Optics.RocMm = 2032;
        m.Optics.FocalMm = 1100;
        const TIFResult r = MapResult(c.Mask);

        // Started at -1, so the zeros expected for an unobstructed pupil must really have been
        // written by the search.
        double g = -1, cx = -1, cy = -1;
        FindMaskObstruction(c.Mask, g, cx, cy);
        EXPECT_NEAR(g, c.Obstruction, c.Tolerance);
        EXPECT_NEAR(cx, c.CX, c.Tolerance / 2);
        EXPECT_NEAR(cy, c.CY, c.Tolerance / 2);
        if (c.Obstruction == 0)
        {
            EXPECT_TRUE(g == 0 && cx == 0 && cy == 0);
        }

        const std::string file = dir / (std::string(c.Name) + ".wft");
        ExportResultWft(file, r, m);
        framework::TOrvoWftData data;
        // Read at the grid size of the export, so rows and columns line up with the mask and map
        // compared below.
        ASSERT_EQ(framework::LoadWft(file, n, 0, data), "");
        EXPECT_DOUBLE_EQ(data.Lambda, 543.5);
        EXPECT_DOUBLE_EQ(data.Diameter, 254);
        // Just the centre-of-curvature test stores the entered radius of 2032. The others store
        // twice the focal length, 2 * 1100 = 2200, and the two inputs are chosen so that these
        // values differ.
        EXPECT_DOUBLE_EQ(data.Roc, c.Test == TIFTestType::ttCenterOfCurvature ? 2032 : 2200);
        // Compared with the values the search found and not with the ideal ones of the case, so
        // the tolerance can be tight.
        EXPECT_NEAR(data.Obstruction, g, 1e-9);
        EXPECT_NEAR(data.ObstructionX, cx, 1e-9);
        EXPECT_NEAR(data.ObstructionY, cy, 1e-9);
        // The flag is false in one case alone, the centre-of-curvature test with the artificial
        // null switched off. Single pass gives true although its null is off as well.
        EXPECT_EQ(data.DoNotUseNull, c.DoNotUseNull);
        // The reader builds its own mask, and pixels at the edge may differ, so just those valid
        // in both are compared.
        int32_t compared = 0;
        for (int32_t row = 0; row < n; ++row)
            for (int32_t col = 0; col < n; ++col)
                if (data.Mask[row][col] && c.Mask[row][col])
                {
                    ASSERT_NEAR(data.Map[row][col], r.EvalMap[row][col], 1e-6) << row << " " << col;
                    ++compared;
                }
        // Guards against a loop that compared nothing. The full disc has about 3217 pixels, and a
        // hole of radius 0.3 leaves about 2900.
        EXPECT_GT(compared, 2000);

        // The import gives the reader's map and fit, with the note of the file.
        TIFWftData imported;
        // A leftover text, so a successful import has to clear the message itself.
        std::string error = "x";
        ImportWftWavefront(error, file, 0, 8, imported);
        EXPECT_EQ(error, "");
        // Read with the same arguments as the import, so map, mask and coefficients must match
        // exactly and not just closely.
        framework::TOrvoWftData direct;
        ASSERT_EQ(framework::LoadWft(file, 0, 8, direct), "");
        const TIFWavefront& w = imported.Wavefront;
        EXPECT_TRUE(w.Ok);
        EXPECT_EQ(w.GridSize, direct.GridSize);
        EXPECT_TRUE(w.Map == direct.Map);
        EXPECT_TRUE(w.Mask == direct.Mask);
        EXPECT_EQ(w.Coefs, direct.Coefficients);
        // Order 8 has 9 * 10 / 2 = 45 terms.
        EXPECT_EQ(w.TermCount, 45);
        // The defocus that MapResult put into the map, recovered by the fit after the trip through
        // the file.
        EXPECT_NEAR(w.Coefs[4], 30, 0.5);
        EXPECT_EQ(w.Notes, "Imported from " + std::string(c.Name) + ".wft\r\n");
        EXPECT_EQ(imported.Lambda, 543.5);
        EXPECT_EQ(imported.FileWidth, n);
        EXPECT_EQ(imported.DoNotUseNull, c.DoNotUseNull);
    }
}

TEST(IFReportWft, ErrorsPassThrough)
{
    TTempDir dir;
    TIFWftData data;
    std::string error;
    ImportWftWavefront(error, dir / "missing.wft", 0, 8, data);
    EXPECT_EQ(error, "file not found");
    EXPECT_FALSE(data.Wavefront.Ok);
    // The header promises a 4 by 4 grid, but there are three entries and the last is not a number.
    ASSERT_TRUE(platform::WriteWholeFile(dir / "bad.wft", "4 4\n1 2 x\n"));
    ImportWftWavefront(error, dir / "bad.wft", 0, 8, data);
    framework::TOrvoWftData direct;
    // The expected text is taken from the reader itself, so the test holds the import to passing
    // the message on unchanged without fixing its wording.
    EXPECT_EQ(error, framework::LoadWft(dir / "bad.wft", 0, 8, direct));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(data.Wavefront.Ok);

    const TIFMeasurement m = BaseMeasurement(1);
    TIFResult r = MapResult(PupilMask(16));
    // A result that is still marked Ok but has no map must be refused too.
    r.EvalMap.Clear();
    EXPECT_THROW(ExportResultWft(dir / "x.wft", r, m), platform::Exception);
    r = MapResult(PupilMask(16));
    // An 8 x 8 mask against a 16 x 16 map.
    r.Wavefront.Mask = PupilMask(8);
    EXPECT_THROW(ExportResultWft(dir / "y.wft", r, m), platform::Exception); // the writer's own check
}

TEST(IFReportTexts, ProgramVersionIsTheBuildsTrimmed)
{
    const std::string version = IFProgramVersion();
    // IFProgramVersion returns an empty text when reading fails, so this line is what tells a real
    // version from a swallowed exception.
    EXPECT_FALSE(version.empty());
    EXPECT_EQ(version, platform::Trim(version));
    EXPECT_EQ(version, platform::Trim(framework::ProgramVersion()));
}

} // namespace
} // namespace interferogram
