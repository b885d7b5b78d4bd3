// Job mode under the suite controller and the GUI self-test of the Shack-Hartmann window, both
// driven by tmTest once the window is shown.
#include "framework/app/OrvoWindowFrame.h"
#include "framework/runtime/OrvoContract.h"
#include "framework/runtime/OrvoProcess.h"
#include "framework/views/OrvoProtocolFormUnit.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"
#include "shartman/app/SHMainFormUnit.h"
#include "shartman/engine/SHProtocol.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

namespace shartman
{

// Runs the window without a user, as a job of the suite controller or as a self-test. StartTestSet
// and StartJob hand tmTest to the framework, and its tick then goes to JobStep if the contract is
// active, else to RunSelfTest. Both supply callbacks for opening, analysing and writing, while the
// framework decides when they run. The outcome is left in ExitCode, and StartCalls records which
// start routines were called and in what order.
void TSHMainForm::StartTestSet(const std::string& text)
{
    StartCalls.push_back("StartTestSet " + text);
    framework::StartTestSet(this, tmTest, text, AutomationArg);
}

void TSHMainForm::StartJob(const framework::TOrvoContract& contract)
{
    StartCalls.push_back("StartJob");
    // The contract handed in goes along with the member Contract, and it is the member that the
    // timer tick looks at later.
    framework::StartWindowJob(framework::TEarlyCloseRule::ecExitCodeOnly, this, tmTest, contract, Contract,
                              AutomationArg, ExitCode);
}

void TSHMainForm::OpenFiles(const std::vector<std::string>& files)
{
    StartCalls.push_back("OpenFiles");
    // Files from the command line take the same path as files dropped onto the window.
    OpenFileList(files);
}

void TSHMainForm::tmTestTimer()
{
    // The first tick switches the timer off before its long work; a tick that the message loop
    // delivers while a step pumps messages does nothing.
    if (InTimerStep)
        return;
    InTimerStep = true;
    try
    {
        if (Contract.Active)
            JobStep();
        else
            RunSelfTest();
    }
    catch (...)
    {
        // The flag is released before the exception goes on. Left set, it would make all later
        // ticks return at once.
        InTimerStep = false;
        throw;
    }
    InTimerStep = false;
}

// Writes the protocol, the wavefront and last the contract result, so a result file is not written
// when one of the earlier steps throws. Failures of the last step come back as false with the text
// in error.
bool TSHMainForm::WriteJobOutputs(std::string& error)
{
    const std::string& out = Contract.OutDir;
    // The names are joined to OutDir without a separator, so OutDir has to end with one.
    WriteProtocolFiles(out + "protocol.txt");
    ExportWft(out + "wavefront.wft", Result, Measurement);
    framework::TOrvoContractResult r =
        framework::AnalysedJobResult(SHProgramName, ProgramVersionText, Contract.JobFile);
    // No question is asked about a low reliability here. It is passed on in the result together
    // with the notes, for the controller to judge.
    r.Reliability = SHReliabilityName(Result.Reliability);
    r.Warnings = Result.Notes;
    r.WavelengthNm = Measurement.Sensor.WavelengthNm;
    r.DiameterMm = Measurement.System.DiameterMm;
    r.RmsNm = Result.RmsNm;
    r.PvNm = Result.PvNm;
    r.Strehl = Result.Strehl;
    r.RmsUncNm = Result.RmsSigma;
    return framework::WriteContractResult(out, r, error);
}

// Only fills in the hooks; RunJobTick carries out the job. JobStarted and JobSetLoaded are
// members, so the progress survives from one tick to the next.
void TSHMainForm::JobStep()
{
    framework::TJobTickHooks hooks;
    hooks.Module = SHProgramName;
    hooks.Version = ProgramVersionText;
    hooks.Batch.OpenSet = [this] { return OpenSet(Contract.JobFile); };
    hooks.Batch.Analyse = [this] { return Analyze(true); };
    hooks.Batch.WriteOutputs = [this](std::string& error) { return WriteJobOutputs(error); };
    hooks.Batch.StopRequested = [this] { return EvaluationStopRequested(); };
    // A failed analysis may leave no message in Result, and then the status line has to explain
    // it.
    hooks.Batch.FailureText = [this] { return Result.Message.empty() ? StatusText() : Result.Message; };
    // OpenSet puts its reason into the status line. Result is not asked, as it may still belong to
    // an earlier measurement.
    hooks.Batch.OpenFailureText = [this] { return StatusText(); };
    framework::SetWindowJobEnds(hooks, this, tmTest, ExitCode, Modified, ParentGone);
    hooks.ShowSetupPage = [this] { PageMain->setCurrentWidget(tsSetup); };
    hooks.SetStatus = [this](const std::string& status) { SetStatus(status); };
    framework::RunJobTick(Contract, tmTest, JobStarted, JobSetLoaded, hooks);
}

// ---- the self-test ---------------------------------------------------------------------------

void TSHMainForm::ShowPageAndCapture(QWidget* page, const std::string& fileName)
{
    PageMain->setCurrentWidget(page);
    QApplication::processEvents();
    // Six waits of 50 ms give the page about 0.3 s to lay itself out and paint before the
    // screenshot. Timer ticks can arrive meanwhile, which is why tmTestTimer guards against being
    // entered again.
    for (int32_t i = 0; i < 6; ++i)
    {
        QEventLoop wait;
        QTimer::singleShot(50, &wait, &QEventLoop::quit);
        wait.exec();
        QApplication::processEvents();
    }
    framework::SavePageScreenshot(this, PageMain, page, TestOutDir + fileName);
}

// Exercises zooming and dragging and writes what it finds to the log and to pictures. It judges
// nothing itself and leaves ExitCode alone.
void TSHMainForm::TestZoomViews(std::vector<std::string>& log)
{
    PageMain->setCurrentWidget(tsImages);
    QApplication::processEvents();
    if (framework::TImageZoomer* z = FindZoomer(ImageSpots))
    {
        // The size of the whole picture before zooming, logged beside the size afterwards so that
        // the two can be compared.
        const int32_t w0 = z->Bitmap().Width(), h0 = z->Bitmap().Height();
        z->ZoomAt(ImageSpots->width() / 2, ImageSpots->height() / 2, 10);
        // Drags the enlarged picture 100 pixels to the left and 50 up, from (300, 300) to (200,
        // 250).
        z->BeginDrag(TMouseButton::mbLeft, 300, 300);
        z->DragTo(200, 250);
        z->EndDrag();
        log.push_back(
            platform::Format("zoom spots: %.2fx, centre %.1f %.1f, whole picture %dx%d (before %dx%d)",
                             {z->Zoom, z->CenterX, z->CenterY, z->Bitmap().Width(), z->Bitmap().Height(), w0, h0}));
        framework::SavePictureFile(z->Bitmap(), TestOutDir + "sh_gui_spots_full.png");
        framework::SavePictureFile(ImageSpots->Picture(), TestOutDir + "sh_gui_spots_view.png");
        ShowPageAndCapture(tsImages, "sh_gui_images_zoom.png");
        // Draws the picture again while it is zoomed, so that the log shows which zoom a redraw
        // leaves.
        RedrawSpots();
        log.push_back(platform::Format("after redraw: zoom %.2fx", {z->Zoom}));
    }
    PageMain->setCurrentWidget(tsResult);
    QApplication::processEvents();
    if (framework::TImageZoomer* z = FindZoomer(ImageMap))
    {
        z->ZoomAt(ImageMap->width() / 3, ImageMap->height() / 3, 4);
        log.push_back(platform::Format("zoom map: %.2fx, centre %.1f %.1f", {z->Zoom, z->CenterX, z->CenterY}));
        ShowPageAndCapture(tsResult, "sh_gui_result_zoom.png");
        z->ZoomFit();
        log.push_back(platform::Format("map after reset: %.2fx", {z->Zoom}));
    }
}

void TSHMainForm::RunSelfTestSteps(const framework::TTestSetText& test, std::vector<std::string>& log)
{
    // Without an opened set there is nothing to show or analyse, so the run ends here, before the
    // zoom test.
    if (test.SetFile.empty() || !OpenSet(test.SetFile))
    {
        ExitCode = framework::coSetNotOpened;
        return;
    }
    ShowPageAndCapture(tsSetup, "sh_gui_setup.png");
    // A failed analysis sets the exit code but does not end the run: the zoom views are still
    // tested on what the window shows.
    if (Analyze(true))
    {
        ShowPageAndCapture(tsImages, "sh_gui_images.png");
        ShowPageAndCapture(tsResult, "sh_gui_result.png");
        WriteProtocolFiles(TestOutDir + "sh_gui_protocol.txt");
        ExportWft(TestOutDir + "sh_gui.wft", Result, Measurement);
        if (!test.PrinterName.empty())
        {
            framework::TProtocolPictures pictures;
            framework::TProtocolHeader header;
            BuildProtocolPictures(pictures, header);
            // The suite's PDF printer is the print layout's own file output: no printer queue.
            const std::string printer =
                test.PrinterName == framework::SelfTestPdfPrinterName ? std::string() : test.PrinterName;
            std::string error;
            try
            {
                // Printing can fail by returning a text or by throwing. Both end up in error, so
                // they are logged alike and lead to the same exit code, and the zoom test still
                // follows.
                error = framework::PrintProtocolOn(this, ProtocolText(), header, pictures, printer,
                                                   TestOutDir + "sh_gui_protocol_print.pdf");
            }
            catch (const std::exception& e)
            {
                error = e.what();
            }
            if (!error.empty())
            {
                log.push_back("print: " + error);
                ExitCode = SHSelfTestPrintFailed;
            }
        }
    }
    else
        ExitCode = framework::coAnalysisFailed;
    TestZoomViews(log);
}

void TSHMainForm::RunSelfTest()
{
    framework::TWindowSelfTest test{AutomationArg, SHSelfTestFolderPrefix, SHSelfTestStatusFile};
    test.SetStatus = [this](const std::string& status) { SetStatus(status); };
    test.Steps = [this](const framework::TTestSetText& text, std::vector<std::string>& log)
    {
        // Set before the steps run, because the screenshots and output files take their folder
        // from this member.
        TestOutDir = text.OutDir;
        RunSelfTestSteps(text, log);
    };
    test.Finish = [this](std::vector<std::string>& log)
    {
        // The state of these buttons is logged at the end, so the log shows which commands the
        // finished run left available.
        framework::LogWindowState(
            log, StatusText(),
            {{"protocol", btShowProtocol}, {"save calibration", btSaveCalFile}, {"analyze", btAnalyze}});
    };
    framework::RunWindowSelfTest(this, tmTest, test, ExitCode, Modified);
}

} // namespace shartman
