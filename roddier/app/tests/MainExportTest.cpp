// The exports and the job part of the main window, offscreen, on a result made from known modes:
// "Result as files" (text, pictures, PDF protocol) and the names of what it writes, the .wft
// export read back by the suite's reader, the PDF report, the error boxes of each command, the
// job outputs with non-finite pupil pixels, and the setup window's outputs and close question.
#include "framework/image/OrvoWavefrontGrid.h"
#include "framework/image/OrvoWft.h"
#include "framework/image/OrvoZernike.h"
#include "framework/runtime/OrvoContract.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/os/Parallel.h"
#include "roddier/app/MainUnit.h"
#include "roddier/app/MainUnitSet.h"
#include "roddier/app/tests/MainWindowTestSupport.h"
#include "roddier/multiplane/DiffractionDumps.h"
#include "roddier/shared/ComplexMathUnit.h"
#include "roddier/shared/ResultsPicture.h"
#include "roddier/shared/RoddierZernike.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

using namespace roddier;
using orvo::testing::ReadTextFile;
using orvo::testing::RunTool;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

namespace
{

constexpr int32_t kSide = 64;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A 64 x 64 result on a disc of radius 28 from known modes of order 4, tilt and defocus unused.
TWavefrontResult KnownResult()
{
    // Each coefficient gets its own value (2.0, 3.5, 5.0 and so on), so two terms that changed
    // places would alter the map.
    TWavefrontResult r = roddier::testing::KnownModesResult(kSide, 28, 4,
                                                            [](size_t i, TZernikeCoefficient& c)
                                                            {
                                                                c.Name = framework::ZernikeTermName(c.N, c.M);
                                                                c.Value = 2.0 + 1.5 * double(i);
                                                            });
    double rms = 0, pv = 0;
    // RMS and PV are measured on the maps just built, the filtered one with true and the modal one
    // with false. The stored figures therefore agree with the pixels, which the job output test
    // relies on when it compares the written RMS with fresh map statistics.
    MapRmsPv(r, true, rms, pv);
    r.FilteredRms = rms;
    r.FilteredPv = pv;
    MapRmsPv(r, false, r.ModalRms, r.ModalPv);
    return r;
}

// The map at (x, y) between its samples; rows counted from the bottom (the file order) when
// `fromBottom`.
double Bilinear(const TDoubleImage& m, double x, double y, bool fromBottom)
{
    // The lower corner stops at the last but one sample, so x0 + 1 and y0 + 1 stay inside the map.
    // With a width of 64 and x = 63, x0 is 62 and fx is 1, which puts the full weight on the last
    // column.
    const int32_t x0 = std::min(int32_t(x), m.Width() - 2), y0 = std::min(int32_t(y), m.Height() - 2);
    const double fx = x - x0, fy = y - y0;
    // With `fromBottom`, row 0 reads the last row of the image, so y can be given in file
    // coordinates without flipping the map first.
    auto at = [&](int32_t xx, int32_t yy) { return fromBottom ? m[m.Height() - 1 - yy][xx] : m[yy][xx]; };
    return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
           fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

// Answers every dialog while it lives and records what was shown, so no test waits for a user. The
// handlers capture `this`, so an instance must stay where it was made and not be copied or moved.
struct TAnswered
{
    std::vector<std::string> Boxes; // "caption|text"
    std::vector<std::string> Saves; // the save dialogs' titles
    std::string SaveAs;             // what a save dialog answers ("" cancels)
    platform::TDialogAnswer Answer = platform::TDialogAnswer::daNo;
    // Declared last, after the members the handlers use: it is built when they exist and destroyed
    // before them, so no handler can run on a destroyed list.
    platform::TScopedDialogAnswers Answers{platform::TDialogAnswers{
        .SaveFile =
            [this](QWidget*, platform::TSaveDialog& d)
        {
            // The suggested name is recorded before the answer replaces it. The tests check this
            // entry for the title, the filter and the default name of each command.
            Saves.push_back(d.Title + "|" + d.Filter + "|" + d.FileName);
            d.FileName = SaveAs;
            return !SaveAs.empty();
        },
        .Ask =
            [this](QWidget*, const std::string& t, const std::string& m, bool, bool)
        {
            // A question lands in the same list as warnings and errors, so an empty `Boxes` also
            // proves that nothing was asked.
            Boxes.push_back(t + "|" + m);
            return Answer;
        },
        .Warn = [this](QWidget*, const std::string& t, const std::string& m) { Boxes.push_back(t + "|" + m); },
        .Error = [this](QWidget*, const std::string& t, const std::string& m) { Boxes.push_back(t + "|" + m); },
        .Inform = [this](QWidget*, const std::string& t, const std::string& m) { Boxes.push_back(t + "|" + m); }}};
    std::string Last() const { return Boxes.empty() ? "" : Boxes.back(); }
};

// Gives each test a shown main window with a known instrument, its own temporary folder and
// scripted dialogs. Most tests put a finished result into the window through SetResult instead of
// solving one.
class MainExportTest : public ::testing::Test
{
protected:
    // The order of these members matters. The folder must exist before the variable points to it,
    // and the variable must be set before the window is constructed. Destruction runs backwards,
    // so the window is gone before the variable is restored and the folder is released.
    TTempDir dir;
    TScopedEnv config{"ORVO_CONFIG_DIR", dir.Path().c_str()};
    std::unique_ptr<TMainForm> form = std::make_unique<TMainForm>();
    TAnswered ui;

    void SetUp() override
    {
        TMainForm& f = *form;
        roddier::testing::SetTestInstrument(f);
        f.show();
        QApplication::processEvents();
    }

    // The result with its views drawn; without allViews the interferogram and the profile stand as
    // never drawn.
    void SetResult(TWavefrontResult r, bool allViews = true)
    {
        TMainForm& f = *form;
        // Result, calibration, files and kind are written straight into the form, and all of them
        // must be in place before RefreshResultViews draws from them.
        f.Result = std::move(r);
        f.Calibration.Obstruction = 0.2;
        f.Calibration.DefocusMm = 2;
        // The radius of 28 pixels is the one KnownResult builds its disc with; the two have to
        // change together.
        f.Calibration.DiscRadiusPx = 28;
        f.Calibration.DiscDiameterPx = 56;
        f.Calibration.FRatio = 8;
        f.Calibration.PixelUm = 3.76;
        f.IntraFile = dir / "INTRA_M42.fits";
        f.ExtraFile = dir / "EXTRA_M42.fits";
        f.ResultValid = true;
        f.ResultKind = TRoddierResultKind::rkPair;
        f.ResultModeIndex = 0;
        // Well below the SOR tolerance of 0.001, so the residual adds no warning and the grade
        // starts at NORMAL.
        f.ResultSorResidual = 1e-5;
        f.ResultSolvedBySor = true;
        f.RefreshResultViews();
        // The pictures are cleared after the refresh, because the refresh would draw them again.
        if (!allViews)
            for (TImage* image : {f.ImageInterferogram, f.ImageWavefrontProfile})
                image->Picture().Clear();
    }

    // The state that no export may change.
    std::string StateText() const
    {
        const TMainForm& f = *form;
        // Takes in the result counter, the validity, the RMS, the aperture text, the map choice
        // and the INTRA path. A test compares the text from before a command with the one after
        // it, so a deliberate change of one of these has to come before the first call.
        return std::to_string(f.ResultCounter) + "|" + std::to_string(f.ResultValid) + "|" +
               std::to_string(f.Result.FilteredRms) + "|" + f.edApertureMm->text().toStdString() + "|" +
               std::to_string(f.cbMapKind->currentIndex()) + "|" + f.IntraFile;
    }
};

TEST_F(MainExportTest, ResultAsFilesWritesTextPicturesAndPdfInTheChosenFolder)
{
    // No interferogram drawn: its picture is not written and the protocol has one picture less.
    SetResult(KnownResult(), false);
    TMainForm& f = *form;
    const std::string state = StateText();
    // The chosen folder differs from that of the images, so a file written next to the INTRA image
    // would not be found by the checks below.
    std::filesystem::create_directories(dir / "other");
    ui.SaveAs = dir / "other/Foo.txt";
    f.ExportResultFiles();
    ASSERT_TRUE(ui.Boxes.empty()) << ui.Last();
    ASSERT_EQ(ui.Saves.size(), 1u);
    // The suggested name comes from the INTRA file: INTRA_M42.fits gives M42, and _RESULTS.txt is
    // added.
    EXPECT_EQ(ui.Saves[0], "Export to TXT and PNG files|Text files (*.txt)|*.txt|M42_RESULTS.txt");
    EXPECT_EQ(f.StatusText(), "Results are exported to: " + dir / "other/Foo.txt" + " + PDF");
    EXPECT_EQ(StateText(), state);

    const std::string text = ReadTextFile(dir / "other/Foo.txt");
    EXPECT_EQ(text.rfind("ORVORODDIER - RESULT EXPORT\r\n\r\nPROVENANCE (P3.4)\r\nProgram version: ", 0), 0u);
    EXPECT_NE(text.find("\r\nBase name: M42\r\nINTRA file: " + dir / "INTRA_M42.fits" + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nZERNIKE COEFFICIENTS [nm]\r\nUse\tn\tm\tName\tValue\r\n"), std::string::npos);
    // The pictures keep the base name; each one PIL opens; the PDF holds the text and one picture
    // per PNG written.
    const char* suffixes[] = {"_WAVEFRONT", "_INTERFEROGRAM", "_PROFILE", "_PSF", "_RONCHI", "_MTF"};
    // The checks are gathered into one Python script, so the interpreter starts once. A picture
    // that PIL rejects raises an exception, which shows as a non-zero exit code.
    std::string script = "from PIL import Image\nimport sys\n";
    int32_t pngs = 0;
    for (const char* s : suffixes)
    {
        const std::string png = dir / ("other/M42" + std::string(s) + ".png");
        if (platform::FileExists(png))
        {
            ++pngs;
            script += "Image.open('" + png + "').verify()\n";
        }
    }
    // Six views less the two cleared by SetResult leave four pictures.
    EXPECT_EQ(pngs, 4);
    EXPECT_FALSE(platform::FileExists(dir / "other/M42_INTERFEROGRAM.png"));
    EXPECT_FALSE(platform::FileExists(dir / "other/M42_PROFILE.png"));
    // The user's file name applies to the text and the PDF only. The pictures take the folder from
    // it but keep M42 in their names.
    EXPECT_FALSE(platform::FileExists(dir / "other/Foo_WAVEFRONT.png"));
    WriteTextFile(dir / "pil.py", script);
    const auto pil = RunTool({orvo::testing::Python(), dir / "pil.py"}, {}, 60000);
    EXPECT_EQ(pil.ExitCode, 0) << pil.Output;
    const auto pdftext = RunTool({"pdftotext", dir / "other/Foo.pdf", "-"}, {}, 60000);
    ASSERT_EQ(pdftext.ExitCode, 0) << pdftext.Output;
    EXPECT_NE(pdftext.Output.find("ORVORODDIER - RESULT EXPORT"), std::string::npos);
    EXPECT_NE(pdftext.Output.find("Base name: M42"), std::string::npos);
    const auto images = RunTool({"pdfimages", "-list", dir / "other/Foo.pdf"}, {}, 60000);
    ASSERT_EQ(images.ExitCode, 0) << images.Output;
    // One line per picture below the two heading lines.
    int32_t listed = -2;
    for (char ch : images.Output)
        listed += ch == '\n';
    EXPECT_EQ(listed, pngs) << images.Output;
}

TEST_F(MainExportTest, EveryViewWithAPictureIsWritten)
{
    // WriteResultFiles takes the text file and the base of the picture names as two separate
    // paths, so no save dialog is involved here.
    SetResult(KnownResult());
    form->WriteResultFiles(dir / "r.txt", dir / "base");
    for (const char* s : {"_WAVEFRONT", "_INTERFEROGRAM", "_PROFILE", "_PSF", "_RONCHI", "_MTF"})
        EXPECT_TRUE(platform::FileExists(dir / ("base" + std::string(s) + ".png"))) << s;
}

// Follows each map through the whole export: the command writes the file, the suite's reader loads
// it, and the loaded grid is compared with the displayed map sampled at the same pupil points.
TEST_F(MainExportTest, WftExportReadsBackAsTheSelectedMap)
{
    SetResult(KnownResult());
    TMainForm& f = *form;
    for (int32_t kind : {0, 2})
    {
        f.cbMapKind->setCurrentIndex(kind);
        // Taken after the map kind is set, since that index is part of the state text.
        const std::string state = StateText();
        // The answer carries a foreign extension on purpose: map0.dat must be saved as map0.wft,
        // and nothing may appear under the .dat name.
        ui.SaveAs = dir / ("map" + std::to_string(kind) + ".dat");
        f.actWavefrontExportExecute();
        ASSERT_TRUE(ui.Boxes.empty()) << ui.Last();
        const std::string file = dir / ("map" + std::to_string(kind) + ".wft");
        EXPECT_EQ(f.StatusText(), "DFTFringe WFT file saved: " + file);
        EXPECT_FALSE(platform::FileExists(ui.SaveAs));
        framework::TOrvoWftData data;
        ASSERT_EQ(framework::LoadWft(file, 0, 0, data), "");
        // Wavelength in nm, aperture and radius of curvature in mm. The last one is 2 x 150 x 8 =
        // 2400, twice the focal length at the focal ratio that SetResult sets.
        EXPECT_DOUBLE_EQ(data.Lambda, 550);
        EXPECT_DOUBLE_EQ(data.Diameter, 150);
        EXPECT_DOUBLE_EQ(data.Roc, 2400);
        bool modal = false;
        // The form decides which map is on display. `modal` tells which member holds it, so the
        // comparison follows the form's own choice rather than the index.
        const TWavefrontResult shown = f.SelectDisplayedMap(modal);
        const TDoubleImage& map = modal ? shown.FilteredMap : shown.Wavefront;
        // The reader samples the file bilinearly at its pupil coordinates: the map sampled there.
        const std::string text = ReadTextFile(file);
        // The centre and the radii are taken from the file text, because they are needed to turn
        // the reader's pupil coordinates back into pixels of the map.
        const size_t at = text.find("outside ellipse ");
        ASSERT_NE(at, std::string::npos);
        double cx = 0, cy = 0, rx = 0, ry = 0;
        ASSERT_EQ(std::sscanf(text.c_str() + at, "outside ellipse %lf %lf %lf %lf", &cx, &cy, &rx, &ry), 4);
        double sum = 0, sum2 = 0;
        int32_t n = 0;
        for (int32_t r = 0; r < data.GridSize; ++r)
            for (int32_t c = 0; c < data.GridSize; ++c)
                if (data.Mask[r][c] != 0)
                {
                    double u = 0, v = 0;
                    framework::PupilCoordinates(data.GridSize, c, r, u, v);
                    // u and v are pupil coordinates about the centre, so u = 0 lands on cx. The
                    // file counts rows from the bottom, hence the last argument.
                    const double d = data.Map[r][c] - Bilinear(map, cx + u * (rx + 0.5), cy + v * (ry + 0.5), true);
                    sum += d;
                    sum2 += d * d;
                    ++n;
                }
        // Without a lower bound on the compared points a nearly empty mask would pass unnoticed,
        // and an empty one would divide by zero below.
        ASSERT_GT(n, 1000);
        const double mean = sum / n;
        // The measure is the standard deviation of the differences, so a constant offset between
        // file and map does not count. The max keeps a tiny negative rounding result out of the
        // square root.
        EXPECT_LT(std::sqrt(std::max(0.0, sum2 / n - mean * mean)), 0.01) << kind;
        EXPECT_EQ(StateText(), state);
    }
    // This command suggests the full name of the INTRA file, prefix included, unlike the result
    // files, which use M42.
    EXPECT_EQ(ui.Saves[0], "Export wavefront for DFTFringe|DFTFringe wavefront (*.wft)|*.wft|INTRA_M42.wft");
}

TEST_F(MainExportTest, ReportPdfIsWritten)
{
    SetResult(KnownResult());
    TMainForm& f = *form;
    ui.SaveAs = dir / "report.pdf";
    f.actReportExecute();
    ASSERT_TRUE(ui.Boxes.empty()) << ui.Last();
    EXPECT_EQ(ui.Saves[0], "Export measurement report|PDF files (*.pdf)|*.pdf|INTRA_M42-Roddier-report.pdf");
    EXPECT_EQ(f.StatusText(), "PDF report saved: " + dir / "report.pdf");
    // An outside tool reads the report, so the test covers the validity of the PDF and not just
    // the presence of a file.
    const auto info = RunTool({"pdfinfo", dir / "report.pdf"}, {}, 60000);
    EXPECT_EQ(info.ExitCode, 0) << info.Output;
    EXPECT_NE(info.Output.find("Pages:"), std::string::npos) << info.Output;
}

// Runs the three commands through three failures in turn: no result, an instrument value that
// cannot be used, and a folder that cannot be written to.
TEST_F(MainExportTest, EachCommandsBoxesHaveTheirCaptionsAndChangeNothing)
{
    TMainForm& f = *form;
    ui.SaveAs = dir / "x";
    f.actReportExecute();
    f.actWavefrontExportExecute();
    f.ExportResultFiles();
    EXPECT_EQ(ui.Boxes, (std::vector<std::string>{"PDF report|Calculate the wavefront first.",
                                                  "DFTFringe export|Calculate the wavefront first.",
                                                  "Result export|Wavefront not found. Solve wavefront first."}));
    SetResult(KnownResult());
    // Taken while the aperture is still valid. The field is set to "0" and later back to "150", so
    // the final comparison holds only if the text returns to exactly what it was.
    const std::string state = StateText();
    ui.Boxes.clear();
    f.edApertureMm->setText("0");
    f.actReportExecute();
    f.actWavefrontExportExecute();
    f.ExportResultFiles();
    ASSERT_EQ(ui.Boxes.size(), 3u);
    for (const std::string& box : ui.Boxes)
        EXPECT_EQ(box.rfind("Instrument parameters|", 0), 0u) << box;
    // `Saves` is not cleared between the rounds, so this covers both: neither a lacking result nor
    // a bad instrument value gets as far as the save dialog.
    EXPECT_TRUE(ui.Saves.empty());
    f.edApertureMm->setText("150");
    ui.Boxes.clear();
    // Files that cannot be written: the commands' own error boxes.
    ui.SaveAs = dir / "missing/folder/x.pdf";
    f.actReportExecute();
    ui.SaveAs = dir / "missing/folder/x.wft";
    f.actWavefrontExportExecute();
    ASSERT_EQ(ui.Boxes.size(), 2u);
    EXPECT_EQ(ui.Boxes[0].rfind("PDF report error|", 0), 0u) << ui.Boxes[0];
    EXPECT_EQ(ui.Boxes[1].rfind("DFTFringe export error|", 0), 0u) << ui.Boxes[1];
    // "Result as files" lets its errors reach the application's handler.
    ui.SaveAs = dir / "missing/folder/x.txt";
    // Unlike the other two commands, this one shows no box of its own, so the test has to catch
    // the exception.
    EXPECT_THROW(f.ExportResultFiles(), std::exception);
    EXPECT_EQ(StateText(), state);
}

// ---- job outputs -----------------------------------------------------------------------------

TEST_F(MainExportTest, JobOutputsWithNonFinitePupilPixels)
{
    // The shares lie on both sides of the 5 % limit. Any bad pixel brings the note, but only a
    // share above the limit lowers the grade.
    struct Case
    {
        double share; // of the pupil pixels made NaN
        const char* reliability;
        const char* note; // the start of the note in Warnings
    };
    const Case cases[] = {{0.0, "NORMAL", ""},
                          {0.04, "NORMAL", " pixels of the pupil (4.0 %) are not finite"},
                          {0.06, "LIMITED", " pixels of the pupil (6.0 %) are not finite"}};
    for (const Case& c : cases)
    {
        TWavefrontResult r = KnownResult();
        int32_t pupil = 0;
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x)
                pupil += r.Mask[y][x] != 0;
        // Rounding to whole pixels shifts the share by half a pixel at most. On a full disc of
        // radius 28, about 2460 pixels, that is 0.02 %, so the note still prints 4.0 or 6.0.
        const int32_t bad = int32_t(std::lround(c.share * pupil));
        int32_t made = 0;
        // Both loops test the count, so the marking stops at exactly `bad` pixels, and a share of
        // 0 leaves the map as it was.
        for (int32_t y = 0; y < kSide && made < bad; ++y)
            for (int32_t x = 0; x < kSide && made < bad; ++x)
                if (r.Mask[y][x] != 0)
                {
                    r.FilteredMap[y][x] = NaN;
                    ++made;
                }
        SetResult(KnownResult());
        TMainForm& f = *form;
        f.Result = std::move(r); // the views refuse maps that are not finite: drawn before
        // The window still holds the grade of the finite result. The LIMITED of the last case must
        // therefore come from WriteJobOutputs, which looks at the pixels again.
        EXPECT_EQ(ReliabilityGradeText(f.ReliabilityLevel), "NORMAL");
        // The folder is named after the number of bad pixels, which differs from case to case, so
        // no case can read the result of an earlier one. The closing slash is needed because file
        // names are simply appended.
        const std::string out = dir / ("out" + std::to_string(made) + "/");
        f.Contract.Active = true;
        f.Contract.Batch = true;
        f.Contract.OutDir = out;
        f.Contract.JobFile = dir / "job.roddierset";
        std::filesystem::create_directories(out);
        std::string error;
        ASSERT_TRUE(f.WriteJobOutputs(error)) << error;
        framework::TOrvoContractResult result;
        ASSERT_TRUE(framework::ReadContractResult(out, result));
        EXPECT_EQ(result.Status, "ok");
        EXPECT_EQ(result.Reliability, c.reliability) << c.share;
        if (made == 0)
            EXPECT_EQ(result.Warnings, "");
        else
            EXPECT_EQ(result.Warnings, std::to_string(made) + c.note + " and were left out of RMS / PV");
        double rms = 0, pv = 0;
        int32_t badCount = 0, finite = 0;
        bool modal = false;
        const TWavefrontResult shown = f.SelectDisplayedMap(modal);
        // The expected figures are computed again from the displayed map, and the bad count must
        // equal the pixels marked above.
        ASSERT_TRUE(MapStatistics(shown, modal, rms, pv, badCount, finite));
        EXPECT_EQ(badCount, made);
        // The tolerance is relative, since the RMS has passed through the text of result.ini.
        EXPECT_NEAR(result.RmsNm, rms, 1e-7 * rms);
        // Strehl is checked against the RMS read back, so the two figures in the file must fit
        // each other at 550 nm.
        EXPECT_NEAR(result.Strehl, StrehlFromRms(result.RmsNm, 550), 1e-9);
        EXPECT_EQ(result.Set, dir / "job.roddierset");
        EXPECT_EQ(result.Wft, "wavefront.wft");
        EXPECT_TRUE(platform::FileExists(out + "protocol.txt"));
        EXPECT_TRUE(platform::FileExists(out + "protocol_WAVEFRONT.png"));
        EXPECT_NE(ReadTextFile(out + "status.ini").find("Phase=done\r\nPercent=100"), std::string::npos);
    }
    // RMS that is no number: a failed analysis, nothing but the status written.
    TWavefrontResult r = KnownResult();
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x)
            r.FilteredMap[y][x] = NaN;
    // With no finite pixel the map yields no statistics, so the stored RMS is made NaN as well and
    // no usable figure remains.
    r.FilteredRms = NaN;
    TMainForm& f = *form;
    f.Result = std::move(r);
    f.Contract.OutDir = dir / "nan/";
    std::filesystem::create_directories(f.Contract.OutDir);
    std::string error;
    EXPECT_FALSE(f.WriteJobOutputs(error));
    EXPECT_EQ(error, "the wavefront RMS / PV is not a finite number");
    EXPECT_TRUE(f.NonFiniteRms);
    // The absence of result.ini shows that WriteJobOutputs gives up before writing it; the status
    // file still has to report the failure to whoever follows the job.
    EXPECT_FALSE(platform::FileExists(f.Contract.OutDir + "result.ini"));
    EXPECT_NE(ReadTextFile(f.Contract.OutDir + "status.ini").find("Phase=failed"), std::string::npos);
}

// A batch job whose result has no map statistics and no finite PV of its own: the analysis
// failed (exit 1), not the writing of its outputs (3).
TEST_F(MainExportTest, BatchWithoutMapStatisticsIsAFailedAnalysis)
{
    TMainForm& f = *form;
    const std::string set = dir / "series.roddierset";
    for (const char* name : {"i.fits", "e.fits"})
        WriteFitsDouble(dir / name, TDoubleImage(64, 64, 100.0));
    // The set names the multiframe method, which leads the job to OpenMultiFrameHook. Both image
    // files exist, so the job can get that far.
    WriteTextFile(set, "[Set]\r\nFormat=OrvoRoddierSet\r\nVersion=1\r\nMethod=multiframe\r\n[Instrument]\r\n"
                       "ApertureMm=200\r\nFocalLengthMm=1000\r\nPixelSizeUm=3.76\r\nWavelengthNm=550\r\n[Images]\r\n"
                       "Count=2\r\n[Image1]\r\nFile=" +
                           (dir / "i.fits") + "\r\nSide=intra\r\n[Image2]\r\nFile=" + (dir / "e.fits") +
                           "\r\nSide=extra\r\n");
    // Stands in for the multi-frame window and delivers a result at once. Both maps are filled
    // with NaN, so it does not matter which of them is on display.
    f.OpenMultiFrameHook = [](TMainForm& m)
    {
        TWavefrontResult r = KnownResult();
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x)
                r.FilteredMap[y][x] = r.Wavefront[y][x] = NaN;
        // The PV is the one made NaN here, while the RMS stays finite. The job output test does it
        // the other way round, so together they show that either figure alone is enough to fail.
        r.FilteredPv = NaN;
        m.Result = std::move(r);
        m.ResultValid = true;
    };
    framework::TOrvoContract c;
    c.Active = c.Batch = true;
    c.JobFile = set;
    c.OutDir = dir / "out/";
    f.StartJob(c);
    // The job ends by closing the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }, 20000));
    EXPECT_EQ(f.ExitCode, 1);
    framework::TOrvoContractResult result;
    // Here a result file does exist: the ending batch job writes one with the status "failed" and
    // puts the error text into Warnings.
    ASSERT_TRUE(framework::ReadContractResult(c.OutDir, result));
    EXPECT_EQ(result.Status, "failed");
    EXPECT_EQ(result.Warnings, "the wavefront RMS / PV is not a finite number");
}

// The set carries no FFT thread count: a job of either kind transforms on the machine's cores
// (clamped to the field's 1 .. 64), and the field shows the count in force.
TEST_F(MainExportTest, AJobTransformsOnTheMachinesCores)
{
    TMainForm& f = *form;
    f.StartJobHook = nullptr;
    const bool threads = InitFftwThreads();
    // 3 lies inside the range of the field and 100 above it, so the expected counts are 3 and 64,
    // or 1 in both rounds if FFTW threads are not available.
    for (const int32_t cores : {3, 100})
    {
        platform::SetProcessorCount(cores);
        framework::TOrvoContract c;
        c.Active = c.Setup = true;
        c.JobFile = dir / "job.roddierset";
        c.OutDir = dir / "out/";
        f.StartJob(c);
        // The timer is stopped before it can fire and go on to open the set, which does not exist
        // here.
        f.tmContract->stop();
        const int32_t expected = threads ? std::min(cores, 64) : 1;
        EXPECT_EQ(FftwThreadCount(), expected) << cores;
        EXPECT_EQ(f.edFFTThreads->text().toStdString(), std::to_string(FftwThreadCount())) << cores;
    }
    // The processor count and the FFTW threads belong to the process, not to the window, so they
    // are put back for the tests that follow.
    platform::SetProcessorCount(0);
    SetFftwThreads(1);
}

// Follows one setup job from start to close: the set that cannot be opened, one result file per
// new result, and the question asked when the set cannot be saved.
TEST_F(MainExportTest, SetupWritesEachResultOnceAndAsksWhenTheSetIsNotSaved)
{
    TMainForm& f = *form;
    f.StartJobHook = nullptr;
    framework::TOrvoContract c;
    c.Active = true;
    c.Setup = true;
    c.JobFile = dir / "job.roddierset";
    c.OutDir = dir / "out/";
    f.StartJob(c);
    EXPECT_TRUE(f.tmContract->isActive());
    EXPECT_EQ(f.tmContract->interval(), 300);
    // The timer is stopped and its handler called by hand, so the step runs at once and only once.
    f.tmContract->stop();
    f.ContractTimerTimer();
    // No set file was made, so opening it fails with a box. The window stays usable all the same
    // and the job remains in the phase "open".
    EXPECT_EQ(ui.Last(), "Open set|set not found: " + dir / "job.roddierset");
    EXPECT_EQ(f.StatusText(), "OrvoAnalyser: complete the parameters of the test and evaluate - the set is saved "
                              "into the job when this window is closed.");
    EXPECT_NE(ReadTextFile(dir / "out/status.ini").find("Phase=open\r\nPercent=0"), std::string::npos);
    EXPECT_FALSE(f.SetOpened);

    // Each new result written once; the same result again writes nothing.
    SetResult(KnownResult());
    // The counter is what tells a new result from an old one. SetResult writes the fields
    // directly, so the test sets the number itself.
    f.ResultCounter = 1;
    f.AfterResultHook(f);
    ASSERT_TRUE(platform::FileExists(dir / "out/result.ini"));
    // With the file deleted, a second write would show as a file that is back again; comparing
    // contents could not reveal it.
    std::filesystem::remove(dir / "out/result.ini");
    f.AfterResultHook(f);
    EXPECT_FALSE(platform::FileExists(dir / "out/result.ini"));
    // The toggle makes the form recompute the result, which raises the counter and writes the file
    // without the test calling the hook.
    f.cbRemoveComa->setChecked(!f.cbRemoveComa->isChecked()); // a changed result
    EXPECT_EQ(f.ResultCounter, 2);
    EXPECT_TRUE(platform::FileExists(dir / "out/result.ini"));

    // Closing: a set that cannot be saved asks; No keeps the window, Yes closes it.
    f.SetOpened = true;
    f.IntraFile.clear(); // nothing to save: the save fails
    ui.Boxes.clear();
    ui.Answer = platform::TDialogAnswer::daNo;
    // close() returns false when the window refuses to close, which is how the answer No becomes
    // visible.
    EXPECT_FALSE(f.close());
    ASSERT_EQ(ui.Boxes.size(), 1u);
    EXPECT_EQ(ui.Boxes[0], "Save set|The set was not saved into the OrvoAnalyser job: load the INTRA and EXTRA "
                           "images first\r\nClose anyway?");
    ui.Answer = platform::TDialogAnswer::daYes;
    EXPECT_TRUE(f.close());
    // With the controller gone, no question.
    f.show();
    ui.Boxes.clear();
    // The prepared answer is still Yes, so a successful close alone would prove nothing. It is the
    // empty list of boxes that shows the question was skipped.
    f.ParentGone = true;
    EXPECT_TRUE(f.close());
    EXPECT_TRUE(ui.Boxes.empty());
}

} // namespace
