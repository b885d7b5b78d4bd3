// OrvoIF's hooks of the job runner and the self-test frame, driven by the test timer: a batch job
// opens the set, analyses it, writes the contract outputs and ends the program with its outcome
// code; a setup job opens the set for the user and watches the controller's process; the self-test
// walks the window through its pages and leaves pictures and outputs under fixed names.

#include "framework/app/OrvoJobRunner.h"
#include "framework/app/OrvoWindowFrame.h"
#include "framework/runtime/OrvoContract.h"
#include "framework/runtime/OrvoProcess.h"
#include "framework/views/OrvoProtocolFormUnit.h"
#include "interferogram/app/IFJobMode.h"
#include "interferogram/app/IFMainFormUnit.h"
#include "interferogram/model/IFReport.h"
#include "interferogram/model/IFVersion.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/Dialogs.h"
#include "platform/os/Files.h"
#include "platform/os/Parallel.h"

#include <QApplication>
#include <exception>
#include <string>
#include <vector>

namespace interferogram
{

void TIFMainForm::StartJob(const framework::TOrvoContract& contract)
{
    framework::StartWindowJob(framework::TEarlyCloseRule::ecExitCodeOnly, this, tmTest, contract, FContract,
                              FQuietMarker, ExitCode);
}

void TIFMainForm::StartTestSet(const std::string& text)
{
    framework::StartTestSet(this, tmTest, text, FQuietMarker);
}

void TIFMainForm::tmTestTimer()
{
    if (FContract.Active)
        RunJob();
    else
        RunSelfTest();
}

bool TIFMainForm::WriteJobOutputs(std::string& errorText)
{
    const std::string& out = FContract.OutDir;
    // The wavefront file only reads the result: it is written while the protocol and its
    // pictures are, on the window's thread.
    platform::RunSideBySide([&] { SaveProtocolOutputs(out + "protocol.txt"); },
                            [&] { ExportResultWft(out + "wavefront.wft", FResult, FMeas); },
                            platform::ProcessorCount());
    framework::TOrvoContractResult result =
        framework::AnalysedJobResult(IFProgramName, IFProgramVersion(), FContract.JobFile);
    result.Reliability = IFReliabilityName(FResult.Reliability);
    result.Warnings = FResult.Warnings;
    result.WavelengthNm = FMeas.Optics.WavelengthNm;
    result.DiameterMm = FMeas.Optics.DiameterMm;
    result.RmsNm = FResult.RmsNm;
    result.PvNm = FResult.PvNm;
    result.Strehl = FResult.Strehl;
    result.RmsUncNm = FResult.RmsStdErr;
    return framework::WriteContractResult(out, result, errorText);
}

bool TIFMainForm::JobCloseRefused()
{
    if (!FBatchRunning)
        return false;
    // The running job ends itself as stopped at its next step.
    FCloseRequested = true;
    FStopRequested = true;
    return true;
}

bool TIFMainForm::JobSetSavedOnClose(bool& closes)
{
    if (!FContract.Active || FContract.Batch || FContract.JobFile.empty() || !FJobSetOpened)
        return false;
    closes = framework::CloseWithJobSet(this, SaveSet(FContract.JobFile), FParentGone);
    return true;
}

void TIFMainForm::RunJob()
{
    framework::TJobTickHooks hooks;
    hooks.Module = IFProgramName;
    hooks.Version = IFProgramVersion();
    hooks.Batch.OpenSet = [this] { return OpenSet(FContract.JobFile); };
    hooks.Batch.Analyse = [this] { return RunAnalysis(true); };
    hooks.Batch.WriteOutputs = [this](std::string& error) { return WriteJobOutputs(error); };
    hooks.Batch.StopRequested = [this] { return FCloseRequested || FStopRequested; };
    hooks.Batch.FailureText = [this] { return StatusText(); };
    // The set reader's reason, from the status line a failed opening writes ("Set not opened: "
    // and the reason); a set that was never read (no name given) has none, and the status line
    // then still shows what it showed before.
    hooks.Batch.OpenFailureText = [this]
    {
        const std::string status = StatusText(), lead = "Set not opened: ";
        return status.rfind(lead, 0) == 0 ? status.substr(lead.size()) : std::string();
    };
    hooks.BatchEnded = [this](int32_t outcome)
    {
        ExitCode = outcome;
        FModified = false;
        FBatchRunning = false;
        close();
    };
    hooks.ShowSetupPage = [this] { PageMain->setCurrentWidget(tsSetup); };
    hooks.SetStatus = [this](const std::string& status) { SetStatus(status); };
    hooks.ParentGone = [this]
    {
        FParentGone = true;
        // A running analysis refuses the close and stops: the next tick closes again.
        if (close())
            tmTest->stop();
    };
    // While a batch job runs, a close ends it as stopped instead of closing the window.
    if (!FJobStarted)
        FBatchRunning = FContract.Batch;
    framework::RunJobTick(FContract, tmTest, FJobStarted, FJobSetOpened, hooks);
}

void TIFMainForm::SavePageScreenshot(QWidget* page, const std::string& fileName)
{
    framework::SavePageScreenshot(this, PageMain, page, fileName);
}

void TIFMainForm::PrintSelfTestProtocol(const std::string& printerName, std::vector<std::string>& log)
{
    framework::TProtocolPictures pictures;
    framework::TProtocolHeader header;
    BuildProtocolPreview(pictures, header);
    // The PDF printer is the print layout's own file output: no printer queue is chosen.
    const std::string printer = printerName == framework::SelfTestPdfPrinterName ? std::string() : printerName;
    const std::string error = framework::PrintProtocolOn(this, BuildProtocolText(), header, pictures, printer,
                                                         FTestOutDir + "if_gui_protocol_print.pdf");
    if (!error.empty())
    {
        log.push_back("print: " + error);
        ExitCode = stPrintFailed;
    }
}

void TIFMainForm::RunSelfTest()
{
    framework::TWindowSelfTest test{FQuietMarker, IFSelfTestFolderPrefix, IFSelfTestStatusFile};
    test.SetStatus = [this](const std::string& status) { SetStatus(status); };
    test.Steps = [this](const framework::TTestSetText& text, std::vector<std::string>& log)
    {
        FTestOutDir = text.OutDir;
        RunSelfTestSteps(text, log);
    };
    test.Finish = [this](std::vector<std::string>& log)
    {
        framework::LogWindowState(log, StatusText(),
                                  {{"protocol", btShowProtocol}, {"export", btExportWft}, {"analyze", btAnalyze}});
    };
    framework::RunWindowSelfTest(this, tmTest, test, ExitCode, FModified);
}

void TIFMainForm::RunSelfTestSteps(const framework::TTestSetText& test, std::vector<std::string>& log)
{
    if (test.SetFile.empty() || !OpenSet(test.SetFile))
    {
        ExitCode = stSetNotOpened;
        return;
    }
    SavePageScreenshot(tsSetup, FTestOutDir + "if_gui_setup.png");
    if (!RunAnalysis(true))
    {
        ExitCode = stAnalysisFailed;
        return;
    }
    SavePageScreenshot(tsImages, FTestOutDir + "if_gui_images.png");
    SavePageScreenshot(tsPhase, FTestOutDir + "if_gui_phase.png");
    SavePageScreenshot(tsResult, FTestOutDir + "if_gui_result.png");
    SavePageScreenshot(tsAverage, FTestOutDir + "if_gui_average.png");
    SaveProtocolOutputs(FTestOutDir + "if_gui_protocol.txt");
    ExportResultWft(FTestOutDir + "if_gui.wft", FResult, FMeas);

    PageMain->setCurrentWidget(tsResult);
    QApplication::processEvents();
    if (framework::TImageZoomer* zoomer = ZoomerOf(ImageMap))
    {
        for (int i = 0; i < 4; ++i)
            zoomer->ZoomAt(ImageMap->width() / 3, ImageMap->height() / 3, 1);
        log.push_back(platform::Format("zoom map: %.2fx, whole picture %dx%d",
                                       {zoomer->Zoom, zoomer->Source.Width(), zoomer->Source.Height()}));
        zoomer->ZoomFit();
    }
    if (SelfTestOutlineEditing(log) > 0)
        ExitCode = stOutlineEditingFailed;
    if (!test.PrinterName.empty())
        PrintSelfTestProtocol(test.PrinterName, log);
}

} // namespace interferogram
