// The other analyses as the OrvoRoddier main window opens them, offscreen: the options each gets
// from the window, the refusals, the preloading from a set, the adoption of a returned result
// (and a Cancel that keeps the previous one), the job-mode error texts, the chromatic window's
// failed automatic load, and the multi-frame and multi-plane self tests. The windows are driven
// through the window's modal hook or run their own unattended starts.
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "roddier/app/MainUnit.h"
#include "roddier/app/MainUnitSet.h"
#include "roddier/app/tests/MainWindowTestSupport.h"
#include "roddier/chromatic/ui/ChromaticFormUnit.h"
#include "roddier/field/ui/FullFrameFormUnit.h"
#include "roddier/multiframe/ui/MultiFrameFormUnit.h"
#include "roddier/multiplane/ui/MultiPlaneFormUnit.h"
#include "roddier/multiplane/ui/tests/MultiPlaneFormFixture.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

using namespace roddier;
using orvo::testing::ReadTextFile;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

namespace
{

using roddier::testing::Text;

// Three pairs at 1.6 mm of astigmatism 40 nm and spherical 30 nm (the multi-frame window's series).
struct TSeries
{
    std::string Dir;
    double RmsNm = 0;
};

const TSeries& Series()
{
    static const TSeries s = []
    {
        TSeries t;
        t.Dir = orvo::testing::GeneratedDir("roddier/multiframe/ui/tests/mf_series_files.py",
                                            {"--defocus", "1.6,1.6,1.6", "--terms", "2,2,40;4,0,30", "--size", "112",
                                             "--turn-extra", "--level", "3000", "--background", "20", "--poisson"});
        t.RmsNm = nlohmann::json::parse(ReadTextFile(t.Dir + "/series.json"))["rms_nm"];
        return t;
    }();
    return s;
}

std::vector<std::string> SeriesLines(int32_t pairs)
{
    std::vector<std::string> lines;
    for (int32_t k = 0; k < pairs; ++k)
        for (const char* side : {"INTRA ", "EXTRA "})
        {
            lines.push_back(side + Series().Dir + "/" + (side[0] == 'I' ? "i" : "e") + std::to_string(k) + ".fits");
            lines.push_back(std::string("DEFOCUS ") + (side[0] == 'I' ? "-1.6" : "1.6"));
        }
    return lines;
}

// Boxes as "title: text".
struct TBoxes
{
    std::vector<std::string> Seen;
    platform::TScopedDialogAnswers Scope{
        platform::TDialogAnswers{.Warn = [this](QWidget*, const std::string& title, const std::string& text)
                                 { Seen.push_back(title + ": " + text); },
                                 .Error = [this](QWidget*, const std::string& title, const std::string& text)
                                 { Seen.push_back(title + ": " + text); },
                                 .Inform = [this](QWidget*, const std::string& title, const std::string& text)
                                 { Seen.push_back(title + ": " + text); }}};
};

class MainOtherTest : public ::testing::Test
{
protected:
    TTempDir dir;
    TScopedEnv config{"ORVO_CONFIG_DIR", dir.Path().c_str()};
    std::unique_ptr<TMainForm> form = std::make_unique<TMainForm>();

    void SetUp() override
    {
        InstallSetCommands(*form);
        form->edApertureMm->setText("200");
        form->edFocalLengthMm->setText("1000");
        form->edPixelSizeUm->setText("3.76");
        form->edWavelengthNm->setText("550");
        form->edDefocusMm->setText("1.6");
        form->edCentralObstructionPct->setText("0");
        form->edZernikeOrder->setText("4");
        form->edIterations->setText("1000");
    }
    // A result of the window: the previous one that a failed or cancelled run must keep.
    void MarkPreviousResult()
    {
        form->ResultValid = true;
        form->ResultKind = TRoddierResultKind::rkPair;
        form->ResultSource = "previous";
        form->Result.FilteredRms = 12.5;
    }
};

TEST_F(MainOtherTest, OptionsFromTheWindow)
{
    struct Case
    {
        const char *maxShift, *subPixel, *iterations, *order, *distance;
        bool compensate, autocollimation, registration;
        int32_t mfShift, ffShift;
        double subPixelStep;
        int32_t iterationsUsed, orderUsed;
        double distanceUsed;
    };
    const Case cases[] = {
        {"1", "0.05", "2500", "8", "0", false, false, true, 1, 3, 0.05, 2500, 8, 0},
        {"abc", "0,5", "x", "y", "12", true, false, false, 40, 40, 0.5, 2500, 8, 12},
        {"999", "0.001", "50", "1", "12", true, true, true, 250, 250, 0.02, 100, 2, 0},
        {"-4", "5", "40000", "30", "-3", true, false, true, 0, 3, 1, 30000, 20, 0},
    };
    for (const Case& c : cases)
    {
        form->edMaxShift->setText(c.maxShift);
        form->edSubPixel->setText(c.subPixel);
        form->edIterations->setText(c.iterations);
        form->edZernikeOrder->setText(c.order);
        form->cbCompensateStar->setChecked(c.compensate);
        form->edArtificialStarDistanceM->setText(c.distance);
        form->cbAutocolimation->setChecked(c.autocollimation);
        form->cbZarovnat->setChecked(c.registration);
        form->ComboRegMethod->setCurrentIndex(1);
        const TMultiFrameOptions mf = form->OtherAnalysisOptions(false);
        const TMultiFrameOptions ff = form->OtherAnalysisOptions(true);
        EXPECT_EQ(mf.MaxShiftPx, c.mfShift) << c.maxShift;
        EXPECT_EQ(ff.MaxShiftPx, c.ffShift) << c.maxShift;
        for (const TMultiFrameOptions* o : {&mf, &ff})
        {
            EXPECT_DOUBLE_EQ(o->SubPixelStep, c.subPixelStep) << c.subPixel;
            EXPECT_EQ(o->Iterations, c.iterationsUsed) << c.iterations;
            EXPECT_EQ(o->DM.SorIterations, c.iterationsUsed);
            EXPECT_EQ(o->ZernikeOrder, c.orderUsed) << c.order;
            EXPECT_EQ(o->DM.ZernikeOrder, c.orderUsed);
            EXPECT_EQ(o->AutoCollimation, c.autocollimation);
            EXPECT_DOUBLE_EQ(o->SORRelaxation, 1.65);
            EXPECT_DOUBLE_EQ(o->DM.SorOmega, 1.65);
        }
        EXPECT_EQ(mf.UseRegistration, c.registration);
        EXPECT_TRUE(ff.UseRegistration);
        EXPECT_EQ(mf.RegistrationMethod, TRegistrationMethod::rmDiscEdge);
        EXPECT_DOUBLE_EQ(mf.ArtificialStarDistanceM, c.distanceUsed) << c.distance;
        EXPECT_DOUBLE_EQ(ff.ArtificialStarDistanceM, 0);
    }
    // The DM part: passes at least 1, steps, grid and the unticked mode boxes as remove flags.
    form->edIterations_Adv->setText("0");
    form->edIniStep->setText("2,5");
    form->edMinStep->setText("q");
    form->edGridSize->setText("512");
    form->rbMode->SetItemIndex(1);
    form->cbRemoveComa->setChecked(true);
    form->cbRemoveTilt->setChecked(false);
    const TMultiFrameOptions o = form->OtherAnalysisOptions(false);
    EXPECT_EQ(o.Model, TMultiFrameModel::mfmDiffraction);
    EXPECT_EQ(o.DM.MaxPasses, 1);
    EXPECT_DOUBLE_EQ(o.DM.InitialStep, 2.5);
    EXPECT_DOUBLE_EQ(o.DM.MinStep, 0.5);
    EXPECT_EQ(o.DM.ManualGrid, 512);
    EXPECT_FALSE(o.RemoveComa);
    EXPECT_TRUE(o.RemoveTilt);
    EXPECT_FALSE(o.DM.RemoveComa);
}

TEST_F(MainOtherTest, RefusalsOpenNoWindow)
{
    int opened = 0;
    form->ShowModalHook = [&](QDialog&)
    {
        ++opened;
        return int(QDialog::Rejected);
    };
    struct Case
    {
        QAction* action;
        QLineEdit* edit;
        const char* text;
        std::string box; // empty: the window opens
    };
    const std::string disc = "Disc diameter: Enter 0 for automatic detection or a default diameter greater than 4 px.";
    const Case cases[] = {
        {form->actMultiFrame, form->edApertureMm, "abc", "Instrument parameters: Aperture: \"abc\" is not a number."},
        {form->actMultiFrame, form->edDiskDiameterPx, "3", disc},
        {form->actMultiFrame, form->edDiskDiameterPx, "-1", disc},
        {form->actMultiFrame, form->edDiskDiameterPx, "0", ""},
        {form->actMultiFrame, form->edDiskDiameterPx, "4,5", ""},
        {form->actFullFrame, form->edFocalLengthMm, "-5", "Instrument parameters: Focal length must be > 0."},
        {form->actFullFrame, form->edCentralObstructionPct, "95",
         "Obstruction: Obstruction must be from 0 to less than 95%."},
        {form->actFullFrame, form->edCentralObstructionPct, "-1",
         "Obstruction: Obstruction must be from 0 to less than 95%."},
        {form->actFullFrame, form->edCentralObstructionPct, "94,9", ""},
        {form->actMultiPlane, form->edPixelSizeUm, "zz", "Instrument parameters: Pixel size: \"zz\" is not a number."},
        {form->actMultiPlane, form->edPixelSizeUm, "3.76", ""},
        {form->actChromatic, form->edIterations, "50", "Solver settings: SOR iterations must be 100 through 50000."},
        {form->actChromatic, form->edIterations, "1000", ""},
    };
    for (const Case& c : cases)
    {
        const QString old = c.edit->text();
        c.edit->setText(c.text);
        TBoxes boxes;
        opened = 0;
        form->PageControl1->setCurrentWidget(form->TabResults);
        c.action->trigger();
        if (c.box.empty())
        {
            EXPECT_TRUE(boxes.Seen.empty()) << c.text << ": " << (boxes.Seen.empty() ? "" : boxes.Seen[0]);
            EXPECT_EQ(opened, 1) << c.text;
        }
        else
        {
            EXPECT_EQ(boxes.Seen, std::vector<std::string>{c.box}) << c.text;
            EXPECT_EQ(opened, 0) << c.text;
            if (c.box.rfind("Instrument", 0) == 0)
            {
                EXPECT_EQ(form->PageControl1->currentWidget(), form->TabInstrument);
            }
        }
        c.edit->setText(old);
    }
}

TEST_F(MainOtherTest, WindowsGetTheSettingsAndTheSet)
{
    form->edDiskDiameterPx->setText("90");
    form->edCentralObstructionPct->setText("25");
    form->cbDefocusSign->setCurrentIndex(1);
    form->edZernikeOrder->setText("30");
    form->cbAutocolimation->setChecked(true);
    std::vector<std::string> seen;
    form->ShowModalHook = [&](QDialog& d)
    {
        if (auto* mf = dynamic_cast<TMultiFrameForm*>(&d))
            seen.push_back(platform::Format("mf %.0f %.2f %d %d", {mf->DefaultDiscPx, mf->Obstruction, mf->DefocusSign,
                                                                   int32_t(mf->Frames.size())}));
        else if (auto* mp = dynamic_cast<TMultiPlaneForm*>(&d))
            seen.push_back(platform::Format("mp %d %.2f %d %d", {mp->Task.Options.Order, mp->Task.Obstruction,
                                                                 int32_t(mp->Task.Options.Autocollimation),
                                                                 int32_t(mp->Task.Planes.size())}));
        else if (dynamic_cast<TFullFrameForm*>(&d))
            seen.push_back("ff");
        return int(QDialog::Rejected);
    };
    form->actMultiFrame->trigger();
    form->actMultiPlane->trigger();
    EXPECT_EQ(seen, (std::vector<std::string>{"mf 90 0.25 -1 0", "mp 20 0.25 1 0"}));

    // A multi-frame set preloads its frames and options; a multi-plane set its task.
    TBoxes boxes;
    const std::string set = dir.File("series.roddierset");
    std::string text = "[Set]\r\nFormat=OrvoRoddierSet\r\nVersion=1\r\nMethod=multiframe\r\n[Instrument]\r\n"
                       "ApertureMm=200\r\nFocalLengthMm=1000\r\nPixelSizeUm=3.76\r\nWavelengthNm=550\r\n"
                       "DefocusMm=1.6\r\nDiscDiameterPx=0\r\n[MultiFrame]\r\nMinCorrelation=0.25\r\n[Images]\r\n"
                       "Count=4\r\n";
    for (int32_t k = 0; k < 4; ++k)
        text += platform::Format(
            "[Image%d]\r\nFile=%s/%s%d.fits\r\nSide=%s\r\nDefocusMm=%s\r\n",
            {k + 1, Series().Dir, k % 2 ? "e" : "i", k / 2, k % 2 ? "extra" : "intra", k % 2 ? "1.6" : "-1.6"});
    WriteTextFile(set, text);
    form->OpenSetByPath(set);
    ASSERT_EQ(RememberedSetMethod(*form), TRoddierSetMethod::smMultiFrame) << form->StatusText();
    double minCorrelation = 0;
    form->ShowModalHook = [&](QDialog& d)
    {
        auto* mf = dynamic_cast<TMultiFrameForm*>(&d);
        EXPECT_NE(mf, nullptr);
        if (mf)
        {
            seen.push_back(platform::Format("mf %d", {int32_t(mf->Frames.size())}));
            mf->ControlsToOptions();
            minCorrelation = mf->Options.MinCorrelation;
        }
        return int(QDialog::Rejected);
    };
    form->actMultiFrame->trigger();
    EXPECT_EQ(seen.back(), "mf 4");
    EXPECT_DOUBLE_EQ(minCorrelation, 0.25);
    EXPECT_TRUE(boxes.Seen.empty()) << boxes.Seen[0];
}

TEST_F(MainOtherTest, MultiFrameResultBecomesTheWindowsResult)
{
    const std::vector<std::string> lines = SeriesLines(2);
    form->edDiskDiameterPx->setText("0");
    form->edCentralObstructionPct->setText("10");
    int32_t afterResult = 0;
    form->AfterResultHook = [&](TMainForm&) { ++afterResult; };
    form->ShowModalHook = [&](QDialog& d)
    {
        auto& mf = dynamic_cast<TMultiFrameForm&>(d);
        mf.ParseFrameList(lines);
        QTest::mouseClick(mf.btnAnalyze, Qt::LeftButton);
        return mf.ResultAvailable ? int(QDialog::Accepted) : int(QDialog::Rejected);
    };
    MarkPreviousResult();
    const roddier::testing::TViewDraws drawn(*form);
    form->actMultiFrame->trigger();
    ASSERT_TRUE(form->ResultValid);
    EXPECT_EQ(drawn.Count, roddier::testing::TViewDraws::Once());
    EXPECT_EQ(form->ResultKind, TRoddierResultKind::rkMultiFrame);
    EXPECT_EQ(form->ResultSource, "MultiFrame (combined map)");
    EXPECT_EQ(form->MultiFrameLines, lines);
    EXPECT_EQ(form->MultiFrameOptionLines.size(), 14u);
    EXPECT_EQ(form->MultiFrameStats.UsedPairs, 2);
    EXPECT_FALSE(form->StarMeansValid);
    EXPECT_DOUBLE_EQ(form->Calibration.Obstruction, 0.1);
    EXPECT_GT(form->Calibration.DiscRadiusPx, 10);
    EXPECT_DOUBLE_EQ(form->Calibration.DiscDiameterPx, 2 * form->Calibration.DiscRadiusPx);
    EXPECT_NEAR(form->Calibration.DefocusMm, 1.6, 1e-9);
    EXPECT_TRUE(form->Calibration.DefocusSpecified);
    EXPECT_DOUBLE_EQ(form->Calibration.FRatio, 5);
    EXPECT_DOUBLE_EQ(form->Calibration.PixelUm, 3.76);
    EXPECT_EQ(form->StatusText().rfind("Model: SOR Neumann; pairs: 2 used / 2 total; combined map: RMS ", 0), 0u)
        << form->StatusText();
    EXPECT_NE(Text(form->LabelMultiStatistics).find("Multi-image statistics: Model: "), std::string::npos);
    EXPECT_EQ(Text(form->LabelMultiStatistics).rfind("Reliability: ", 0), 0u);
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabResults);
    EXPECT_TRUE(form->actReport->isEnabled());
    EXPECT_EQ(afterResult, 1);
    EXPECT_NEAR(form->Result.FilteredRms, Series().RmsNm, 0.1 * Series().RmsNm);
    EXPECT_TRUE(form->IntraFile.empty()); // the loaded pair is gone with ClearAll
    // The set written from it is a multi-frame set with these frames.
    EXPECT_EQ(CurrentSetMethod(*form), TRoddierSetMethod::smMultiFrame);
    platform::testing::KeepShot(form.get(), "main_multiframe_result");
}

TEST_F(MainOtherTest, JobModeKeepsTheWindowsError)
{
    MarkPreviousResult();
    form->JobAutoRun = true;
    form->DialogsOff = true;
    // The multi-frame window on a frame list whose files are missing.
    form->SetFrameList = {"INTRA /nonexistent/i0.fits", "EXTRA /nonexistent/e0.fits"};
    form->actMultiFrame->trigger();
    EXPECT_NE(form->BatchErrorText.find("/nonexistent/i0.fits"), std::string::npos) << form->BatchErrorText;
    EXPECT_EQ(form->ResultSource, "previous");
    // The multi-plane window on a task that cannot be read: the text after "ERROR: ".
    form->BatchErrorText.clear();
    form->MultiPlaneClick(dir.File("missing.mpd"));
    EXPECT_EQ(form->BatchErrorText, "Multi-plane diffraction: Task file not found: " + dir.File("missing.mpd"));
    // Without a window message: "no result".
    form->BatchErrorText.clear();
    form->ShowModalHook = [](QDialog&) { return int(QDialog::Rejected); };
    form->MultiPlaneClick(dir.File("missing.mpd"));
    EXPECT_EQ(form->BatchErrorText, "Multi-plane diffraction: no result");
    form->BatchErrorText.clear();
    form->FullFrameClick();
    EXPECT_EQ(form->BatchErrorText, "FullFrame: no result");
    // Instrument settings that cannot be read: no window at all.
    form->BatchErrorText.clear();
    form->edWavelengthNm->setText("-1");
    form->MultiPlaneClick(dir.File("missing.mpd"));
    EXPECT_EQ(form->BatchErrorText, "Instrument parameters: Wavelength must be > 0.");
    EXPECT_EQ(form->ResultSource, "previous");
    EXPECT_DOUBLE_EQ(form->Result.FilteredRms, 12.5);
}

TEST_F(MainOtherTest, JobStartsAndFieldSetPreload)
{
    // A field set whose images cannot be read: the warning, and the window opens anyway.
    WriteTextFile(dir.File("gone_i.fits"), "not an image");
    WriteTextFile(dir.File("gone_e.fits"), "not an image");
    const std::string set = dir.File("field.roddierset");
    WriteTextFile(set, "[Set]\r\nMethod=fullframe\r\n[FullFrame]\r\nMaxStars=4\r\n[Images]\r\nCount=2\r\n[Image1]\r\n"
                       "File=" +
                           dir.File("gone_i.fits") + "\r\nSide=intra\r\n[Image2]\r\nFile=" + dir.File("gone_e.fits") +
                           "\r\nSide=extra\r\n");
    form->OpenSetByPath(set);
    ASSERT_EQ(RememberedSetMethod(*form), TRoddierSetMethod::smFullFrame) << form->StatusText();
    std::vector<std::string> seen;
    form->ShowModalHook = [&](QDialog& d)
    {
        if (auto* ff = dynamic_cast<TFullFrameForm*>(&d))
            seen.push_back("ff " + platform::JoinLines(ff->WriteOptions(), ","));
        if (auto* mp = dynamic_cast<TMultiPlaneForm*>(&d))
            seen.push_back("mp " + mp->StopFilePath);
        return int(QDialog::Rejected);
    };
    {
        TBoxes boxes;
        form->actFullFrame->trigger();
        ASSERT_EQ(boxes.Seen.size(), 1u);
        EXPECT_EQ(boxes.Seen[0].rfind("FullFrame: Images of the set not loaded: ", 0), 0u) << boxes.Seen[0];
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("MaxStars=4"), std::string::npos) << seen[0];
    // A job's multi-plane task stops at the output folder's stop file.
    form->JobAutoRun = true;
    form->Contract.OutDir = dir.Path();
    form->MultiPlaneClick(dir.File("task.mpd"));
    EXPECT_EQ(seen.back(), "mp " + dir.Path() + "stop");
}

TEST_F(MainOtherTest, MultiPlaneResultAdoptedAndCancelKeepsThePrevious)
{
    const roddier::testing::TGenerated& g = roddier::testing::Generated();
    form->edApertureMm->setText("100");
    // The self-test road: the window runs the task and closes with OK by itself.
    const roddier::testing::TViewDraws drawn(*form);
    form->OpenMultiPlane(g.Task);
    ASSERT_TRUE(form->ResultValid) << form->StatusText();
    EXPECT_EQ(drawn.Count, roddier::testing::TViewDraws::Once());
    EXPECT_EQ(form->ResultKind, TRoddierResultKind::rkMultiPlane);
    EXPECT_EQ(form->ResultSource, "Multi-plane diffraction (joint fit)");
    EXPECT_EQ(form->MultiPlaneTask.Planes.size(), 3u);
    EXPECT_DOUBLE_EQ(form->Calibration.DiscRadiusPx, 16);
    EXPECT_DOUBLE_EQ(form->Calibration.DiscDiameterPx, 32);
    EXPECT_DOUBLE_EQ(form->Calibration.DefocusMm, 0.9);
    EXPECT_TRUE(form->Calibration.DefocusSpecified);
    EXPECT_DOUBLE_EQ(form->Calibration.FRatio, 10);
    EXPECT_DOUBLE_EQ(form->Calibration.PixelUm, 3.76);
    EXPECT_EQ(form->StatusText(), platform::Format("Multi-plane diffraction: map RMS %s nm, 3 images",
                                                   {platform::FormatFloat("0.00", form->Result.FilteredRms)}));
    EXPECT_NE(Text(form->LabelMultiStatistics).find("Multi-plane diffraction: 3 images, 3 positions, start: "),
              std::string::npos)
        << Text(form->LabelMultiStatistics);
    EXPECT_NE(form->MultiPlaneProtocol.find(g.Files[0].substr(g.Files[0].rfind('/') + 1)), std::string::npos);
    // "Save set" of this result writes its own task.
    std::string error;
    const std::string saved = dir.File("saved.roddierset");
    ASSERT_TRUE(WriteSetFile(*form, saved, error)) << error;
    EXPECT_NE(ReadTextFile(saved).find("Method=multiplane"), std::string::npos);

    // The menu road: a fit, then Cancel: the previous result stays.
    const int32_t counter = form->ResultCounter;
    const double rms = form->Result.FilteredRms;
    bool fitted = false;
    form->ShowModalHook = [&](QDialog& d)
    {
        auto& mp = dynamic_cast<TMultiPlaneForm&>(d);
        mp.LoadTask(g.Task);
        mp.btnCalculateClick();
        fitted = QTest::qWaitFor([&] { return !mp.Running(); }, 60000) && mp.ResultValid;
        return int(QDialog::Rejected);
    };
    form->actMultiPlane->trigger();
    EXPECT_TRUE(fitted);
    EXPECT_EQ(form->ResultCounter, counter);
    EXPECT_DOUBLE_EQ(form->Result.FilteredRms, rms);
    EXPECT_EQ(form->ResultKind, TRoddierResultKind::rkMultiPlane);
}

// The output radius of the task: 0 is the default map of 100 px, a negative one gives no map,
// which is not taken over (the previous result stays).
TEST_F(MainOtherTest, MultiPlaneOutputRadiusOfTheTask)
{
    const roddier::testing::TGenerated& g = roddier::testing::Generated();
    form->edApertureMm->setText("100");
    const auto taskWithRadius = [&](int32_t radius)
    {
        std::string text = ReadTextFile(g.Task);
        const size_t at = text.find("OutputRadiusPx=");
        EXPECT_NE(at, std::string::npos);
        text.replace(at, text.find("\r\n", at) - at, "OutputRadiusPx=" + std::to_string(radius));
        // Beside the generated task: its planes are named relative to its folder.
        const std::string file = platform::ExtractFilePath(g.Task) + "radius" + std::to_string(radius) + ".mpd";
        WriteTextFile(file, text);
        return file;
    };
    form->OpenMultiPlane(taskWithRadius(0));
    ASSERT_TRUE(form->ResultValid) << form->StatusText();
    EXPECT_DOUBLE_EQ(form->Calibration.DiscRadiusPx, 100);
    EXPECT_DOUBLE_EQ(form->Calibration.DiscDiameterPx, 200);
    const int32_t counter = form->ResultCounter;
    const double rms = form->Result.FilteredRms;

    form->OpenMultiPlane(taskWithRadius(-1));
    EXPECT_EQ(form->ResultCounter, counter);
    EXPECT_DOUBLE_EQ(form->Result.FilteredRms, rms);
    EXPECT_DOUBLE_EQ(form->Calibration.DiscRadiusPx, 100);
    EXPECT_EQ(form->StatusText(), "Multi-plane diffraction: the task writes no output map (output radius < 0); the "
                                  "result was not taken over.");
    form->JobAutoRun = true;
    form->OpenMultiPlane(taskWithRadius(-1));
    EXPECT_EQ(form->BatchErrorText, "Multi-plane diffraction: the task writes no output map (output radius < 0)");
    EXPECT_EQ(form->ResultCounter, counter);
}

TEST_F(MainOtherTest, ChromaticOpensAfterAFailedAutomaticLoad)
{
    int opened = 0;
    double aperture = 0;
    form->ShowModalHook = [&](QDialog& d)
    {
        ++opened;
        auto& c = dynamic_cast<TChromaticForm&>(d);
        aperture = ParseFloatDefault(c.edAperture->text().toStdString(), 0);
        return int(QDialog::Rejected);
    };
    form->edApertureMm->setText("150");
    form->IntraFile = dir.File("gone_intra.fits");
    form->ExtraFile = dir.File("gone_extra.fits");
    TBoxes boxes;
    form->actChromatic->trigger();
    EXPECT_EQ(opened, 1);
    EXPECT_DOUBLE_EQ(aperture, 150);
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen[0].rfind("Chromatic input: Automatic source import failed: ", 0), 0u) << boxes.Seen[0];
}

TEST_F(MainOtherTest, SelfTestsOfTheMultiPlaneWindow)
{
    const roddier::testing::TGenerated& g = roddier::testing::Generated();
    struct Case
    {
        const char* keep;
        bool staysOpen;
    };
    for (const Case& c : {Case{"3", true}, Case{"9", false}})
    {
        TScopedEnv task("RODDIER_TEST_MULTIPLANE", g.Task.c_str());
        TScopedEnv keep("RODDIER_TEST_MULTIPLANE_KEEP", c.keep);
        TMainForm other;
        other.edApertureMm->setText("100");
        EXPECT_TRUE(other.tmTestMultiPlane->isActive());
        other.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return other.ResultValid || !other.isVisible(); }, 90000)) << c.keep;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !other.tmTestMultiPlane->isActive(); }, 90000));
        QTest::qWait(50);
        EXPECT_EQ(other.isVisible(), c.staysOpen) << c.keep;
        EXPECT_TRUE(other.ResultValid) << c.keep;
        if (c.staysOpen)
        {
            EXPECT_EQ(other.PageControl1->currentIndex(), 2);
        }
        other.close();
    }
}

TEST_F(MainOtherTest, SelfTestOfTheMultiFrameWindow)
{
    const std::string script = dir.File("mf_test.txt");
    std::string text;
    for (int32_t k = 0; k < 2; ++k)
        text += "INTRA " + Series().Dir + "/i" + std::to_string(k) + ".fits\nEXTRA " + Series().Dir + "/e" +
                std::to_string(k) + ".fits\n";
    WriteTextFile(script, text);
    TScopedEnv mf("RODDIER_TEST_MULTIFRAME", script.c_str());
    TScopedEnv instrument("RODDIER_TEST_INSTRUMENT", "200;1000;3.76;550;0;0;1.6");
    TMainForm other;
    other.edZernikeOrder->setText("4");
    other.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !other.isVisible(); }, 120000));
    EXPECT_TRUE(other.ResultValid);
    EXPECT_EQ(other.ResultKind, TRoddierResultKind::rkMultiFrame);
    const std::string result = ReadTextFile(script + ".result.txt");
    EXPECT_NE(result.find("4 frames"), std::string::npos) << result;
    EXPECT_NE(result.find("RESULT Model: SOR Neumann; pairs: 2 used / 2 total"), std::string::npos) << result;
}

} // namespace
