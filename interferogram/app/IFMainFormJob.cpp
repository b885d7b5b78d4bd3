// The main window's job mode and GUI self-test, driven by the test timer: a batch job opens the
// set, analyses it, writes the contract outputs and ends the program with its outcome code; a
// setup job opens the set for the user and watches the controller's process; the self-test walks
// the window through its pages and leaves pictures and outputs under fixed names.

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

#include <QApplication>
#include <exception>
#include <string>
#include <vector>

namespace interferogram
{

namespace
{

// The outcome codes of a batch job.
enum TJobOutcome : int32_t
{
    joDone = 0,
    joAnalysisFailed = 1,
    joSetNotOpened = 2,
    joOutputsNotWritten = 3,
    joStopped = 4
};

// The outcome codes of the self-test.
enum TSelfTestOutcome : int32_t
{
    stDone = 0,
    stAnalysisFailed = 1,
    stSetNotOpened = 2,
    stPrintFailed = 3,
    stOutlineEditingFailed = 4
};

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

} // namespace

void TIFMainForm::StartJob(const framework::TOrvoContract& contract)
{
    interferogram::StartJob(this, tmTest, contract, FContract, FQuietMarker);
    // A batch job closed before it could finish counts as stopped.
    if (contract.Batch)
        ExitCode = joStopped;
}

void TIFMainForm::StartTestSet(const std::string& text)
{
    interferogram::StartTestSet(this, tmTest, text, FQuietMarker);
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
    errorText.clear();
    bool ok = false;
    const std::string& out = FContract.OutDir;
    try
    {
        framework::WriteContractStatus(out, "writing", 90, "");
        SaveProtocolOutputs(out + "protocol.txt");
        ExportResultWft(out + "wavefront.wft", FResult, FMeas);
        framework::TOrvoContractResult result = framework::InitContractResult("OrvoIF", IFProgramVersion());
        result.Status = "ok";
        result.Reliability = IFReliabilityName(FResult.Reliability);
        result.Warnings = FResult.Warnings;
        result.WavelengthNm = FMeas.Optics.WavelengthNm;
        result.DiameterMm = FMeas.Optics.DiameterMm;
        result.RmsNm = FResult.RmsNm;
        result.PvNm = FResult.PvNm;
        result.Strehl = FResult.Strehl;
        result.RmsUncNm = FResult.RmsStdErr;
        result.Set = FContract.JobFile;
        result.Wft = "wavefront.wft";
        result.Protocol = "protocol.txt";
        ok = framework::WriteContractResult(out, result, errorText);
    }
    catch (const std::exception& e)
    {
        errorText = e.what();
        ok = false;
    }
    if (ok)
        framework::WriteContractStatus(out, "done", 100, "");
    else
        framework::WriteContractStatus(out, "failed", 100, errorText);
    return ok;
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
    closes = SaveSet(FContract.JobFile) || FParentGone;
    if (!closes)
        closes = platform::AskQuestion(
                     this, "Save set",
                     "The set was not saved into the OrvoAnalyser job.\r\nClose anyway (the changes are lost)?", true,
                     false) == platform::TDialogAnswer::daYes;
    return true;
}

void TIFMainForm::RunJob()
{
    const std::string& out = FContract.OutDir;
    if (FJobStarted)
    {
        // Only a setup job gets further ticks: it watches the controller.
        if (FContract.ParentPid > 0 && !framework::ParentProcessAlive(FContract.ParentPid))
        {
            FParentGone = true;
            // A running analysis refuses the close and stops: the next tick closes again.
            if (close())
                tmTest->stop();
        }
        return;
    }
    FJobStarted = true;
    tmTest->stop();
    if (!out.empty())
    {
        platform::ForceDirectories(out);
        if (platform::FileExists(out + "result.ini"))
            platform::DeleteFile(out + "result.ini");
        framework::WriteContractStatus(out, "loading", 0, "");
    }
    if (FContract.Batch)
    {
        FBatchRunning = true;
        std::string errorText;
        int32_t a = joSetNotOpened;
        const auto stopNow = [&] { return FCloseRequested || framework::ContractStopRequested(out); };
        if (stopNow())
            a = joStopped;
        else if (!FContract.JobFile.empty() && OpenSet(FContract.JobFile))
        {
            framework::WriteContractStatus(out, "analysing", 30, "");
            if (stopNow())
                a = joStopped;
            else if (RunAnalysis(true))
            {
                if (out.empty())
                    a = joDone;
                else
                    a = WriteJobOutputs(errorText) ? joDone : joOutputsNotWritten;
            }
            else
                a = FStopRequested || stopNow() ? joStopped : joAnalysisFailed;
        }
        if (a != joDone && !out.empty())
        {
            framework::TOrvoContractResult result = framework::InitContractResult("OrvoIF", IFProgramVersion());
            std::string reason;
            switch (a)
            {
            case joSetNotOpened:
                reason = "set not opened: " + FContract.JobFile;
                break;
            case joOutputsNotWritten:
                reason = "outputs not written: " + errorText;
                break;
            case joAnalysisFailed:
                reason = platform::Trim(StatusText());
                if (reason.empty())
                    reason = "analysis failed";
                break;
            default:
                result.Status = "stopped";
                break;
            }
            result.Warnings = reason;
            result.Set = FContract.JobFile;
            std::string ignored;
            framework::WriteContractResult(out, result, ignored);
            if (a == joStopped)
                framework::WriteContractStatus(out, "stopped", 100, "");
            else
                framework::WriteContractStatus(out, "failed", 100, reason);
        }
        ExitCode = a;
        FModified = false;
        FBatchRunning = false;
        close();
        return;
    }
    if (!FContract.JobFile.empty())
        FJobSetOpened = OpenSet(FContract.JobFile);
    if (FContract.Setup)
    {
        PageMain->setCurrentWidget(tsSetup);
        SetStatus("OrvoAnalyser: complete the parameters of the test and evaluate - the set is saved into the job "
                  "when this window is closed.");
    }
    if (!out.empty())
        framework::WriteContractStatus(out, "open", 0, "");
    tmTest->setInterval(2000);
    if (FContract.ParentPid > 0)
        tmTest->start();
}

void TIFMainForm::SavePageScreenshot(QWidget* page, const std::string& fileName)
{
    interferogram::SavePageScreenshot(this, PageMain, page, fileName);
}

void TIFMainForm::PrintSelfTestProtocol(const std::string& printerName, std::vector<std::string>& log)
{
    framework::TProtocolPictures pictures;
    framework::TProtocolHeader header;
    BuildProtocolPreview(pictures, header);
    // The PDF printer is the print layout's own file output: no printer queue is chosen.
    const std::string printer = printerName == SelfTestPdfPrinterName ? std::string() : printerName;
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
    tmTest->stop();
    std::vector<std::string> log;
    ExitCode = stDone;
    TTestSetText test;
    try
    {
        test = SplitTestSetText(FQuietMarker == "--test-set" ? std::string() : FQuietMarker, "orvoif-test-");
        FTestOutDir = test.OutDir;
        if (!platform::ForceDirectories(FTestOutDir))
            throw platform::EInOutError("cannot create " + FTestOutDir);
    }
    catch (const std::exception& e)
    {
        // Without an output folder there is nowhere to leave the log.
        SetStatus(e.what());
        ExitCode = stSetNotOpened;
        FModified = false;
        close();
        return;
    }
    const auto step = [&]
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
    };
    try
    {
        step();
    }
    catch (const std::exception& e)
    {
        // A picture or an output that cannot be written fails the test like a failed analysis.
        log.push_back(e.what());
        if (ExitCode == stDone)
            ExitCode = stAnalysisFailed;
    }
    log.push_back(StatusText());
    const auto yes = [](const QWidget* w) { return std::string(w->isEnabled() ? "True" : "False"); };
    log.push_back(platform::Format("buttons: protocol %s, export %s, analyze %s",
                                   {yes(btShowProtocol), yes(btExportWft), yes(btAnalyze)}));
    platform::ReplaceFileContents(FTestOutDir + "if_gui_status.txt", JoinLines(log));
    FModified = false;
    close();
}

} // namespace interferogram
