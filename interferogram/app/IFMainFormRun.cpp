// The OrvoIF main window: its services, settings, closing and dropping, the analysis run and the exports.
#include "framework/app/OrvoAppSettings.h"
#include "framework/app/OrvoWindowFrame.h"
#include "framework/image/FitsSimple.h"
#include "framework/image/OrvoZernike.h"
#include "framework/runtime/OrvoPlatform.h"
#include "framework/runtime/OrvoProcess.h"
#include "framework/runtime/OrvoProtocolExport.h"
#include "framework/views/OrvoAboutFormUnit.h"
#include "framework/views/OrvoFormFit.h"
#include "framework/views/OrvoGuiTour.h"
#include "framework/views/OrvoViewDialogs.h"
#include "interferogram/app/IFJobMode.h"
#include "interferogram/app/IFMainFormParts.h"
#include "interferogram/app/IFMainFormUnit.h"
#include "interferogram/engine/IFCombine.h"
#include "interferogram/engine/IFCore.h"
#include "interferogram/engine/IFFFT.h"
#include "interferogram/engine/IFPupil.h"
#include "interferogram/model/IFReport.h"
#include "interferogram/model/IFSet.h"
#include "interferogram/model/IFTexts.h"
#include "interferogram/model/IFVersion.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/ControlLayout.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/FieldFocus.h"
#include "platform/os/Files.h"
#include "platform/os/LargeBlocks.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QHeaderView>
#include <QMenuBar>
#include <QMimeData>
#include <QResizeEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace interferogram
{

using namespace formparts;

// ---- window services -------------------------------------------------------------------------

void TIFMainForm::SetStatus(const std::string& text)
{
    lbStatus->setText(Q(text));
}

std::string TIFMainForm::StatusText() const
{
    return lbStatus->text().toStdString();
}

void TIFMainForm::MarkModified()
{
    FModified = true;
    UpdateButtons();
}

void TIFMainForm::UpdateButtons()
{
    const bool idle = !FBusy;
    const bool items = !FMeas.Items.empty();
    const bool result = FResult.Ok;
    // Buttons and groups are widgets, menu entries are not; QObject is their common base, so the
    // state is set through the "enabled" property both have.
    for (QObject* c : std::initializer_list<QObject*>{btNew, btOpenSet, btAddImages, mnNew, mnOpenSet, mnAddImages,
                                                      mnDark, gbOptics, gbTest, gbAnalysis, gbDark})
        c->setProperty("enabled", idle);
    for (QObject* c : std::initializer_list<QObject*>{btSaveSet, mnSaveSet, btClearImages})
        c->setProperty("enabled", idle && items);
    btAnalyze->setEnabled(idle && UsedItemCount(FMeas) > 0);
    mnAnalyze->setEnabled(btAnalyze->isEnabled());
    for (QObject* c : std::initializer_list<QObject*>{btShowProtocol, btSaveProtocol, btExportWft, mnShowProtocol,
                                                      mnSaveProtocol, mnExportWft})
        c->setProperty("enabled", idle && result);
    // Stop is the one entry here that needs a run under way; the others need the window to be
    // idle.
    mnStop->setEnabled(FBusy);
    btRemoveImage->setEnabled(idle && FSelected >= 0);
    gbItem->setEnabled(idle && FSelected >= 0);
}

bool TIFMainForm::ConfirmSaveModified()
{
    // True means that the caller may go on. There is no question when nothing has changed, in
    // quiet operation, when the parent is gone or when the set has no items.
    if (!FModified || !FQuietMarker.empty() || FParentGone || FMeas.Items.empty())
        return true;
    return framework::AskSaveChanges(this, "OrvoIF", "The set was changed. Save it?",
                                     [this]
                                     {
                                         if (!FSetFile.empty())
                                             return SaveSet(FSetFile);
                                         btSaveSetClick();
                                         // The save dialog reports no outcome, so the cleared
                                         // FModified is the sign that the set was written. After a
                                         // cancel it is still set, and the caller does not go on.
                                         return !FModified;
                                     });
}

// ---- settings ----------------------------------------------------------------------------------

namespace
{

framework::TAppSettingsFile IFSettings()
{
    // Loading and saving both get the settings from here, so they cannot end up with different
    // names.
    return framework::TAppSettingsFile(IFProgramName, IFLegacySettingsName, IFLegacySettingsDir);
}

} // namespace

void TIFMainForm::LoadSettings()
{
    framework::TAppSettingsFile settings = IFSettings();
    settings.Load(
        [this](platform::TMemIniFile& ini)
        {
            double wavelength = 0;
            // A missing, unreadable or non-positive wavelength leaves the value that FMeas already
            // has.
            if (ParseEditNumber(ini.ReadString("Optics", "WavelengthNm", ""), wavelength) && wavelength > 0)
                FMeas.Optics.WavelengthNm = wavelength;
            // The present type's own name serves as the default, so a missing entry leaves the
            // type as it is.
            const std::string current = IFTestTypeSetName(FMeas.Optics.TestType);
            FMeas.Optics.TestType = IFTestTypeFromSetName(ini.ReadString("Optics", "TestType", current));
        });
    FLastDir = settings.LastDir;
    StartMaximized = settings.Maximized;
}

void TIFMainForm::SaveSettings()
{
    // Values typed but not yet taken over are brought into FMeas first, otherwise the old ones
    // would be stored.
    ControlsToSet();
    framework::TAppSettingsFile settings = IFSettings();
    settings.LastDir = FLastDir;
    settings.Maximized = isMaximized();
    settings.Save(
        [this](platform::TMemIniFile& ini)
        {
            ini.WriteString("Optics", "WavelengthNm", FloatToEditText(FMeas.Optics.WavelengthNm));
            ini.WriteString("Optics", "TestType", IFTestTypeSetName(FMeas.Optics.TestType));
        });
}

// ---- closing and dropping ------------------------------------------------------------------------

bool TIFMainForm::FormCloseQuery()
{
    // The order matters: a job's refusal comes first, then a run under way, then the saving a job
    // does by itself, and only what is left leads to the question to the user.
    if (JobCloseRefused())
        return false;
    if (FBusy)
    {
        // Closing during a run only asks the run to stop and is refused, since the finish handler
        // still works on this window.
        FStopRequested = true;
        return false;
    }
    if (bool closes = false; JobSetSavedOnClose(closes))
        return closes;
    return ConfirmSaveModified();
}

void TIFMainForm::closeEvent(QCloseEvent* event)
{
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

void TIFMainForm::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TIFMainForm::dropEvent(QDropEvent* event)
{
    std::vector<std::string> files;
    // Any dragged link is accepted on entering; those that are not local files are sorted out
    // here.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            files.push_back(url.toLocalFile().toStdString());
    FormDropFiles(files);
}

void TIFMainForm::FormDropFiles(const std::vector<std::string>& files)
{
    OpenFiles(files);
}

void TIFMainForm::OpenFiles(const std::vector<std::string>& files)
{
    if (FBusy || FListLocked)
        return;
    std::vector<std::string> images;
    for (const std::string& name : files)
    {
        // The first set in the list is opened alone, and the files before and after it are
        // ignored: of a.png, b.ifset and c.png only b.ifset is opened. The extension may be in
        // capitals.
        if (platform::LowerCase(platform::ExtractFileExt(name)) == ".ifset")
        {
            if (ConfirmSaveModified())
                OpenSet(name);
            return;
        }
        images.push_back(name);
    }
    std::vector<std::string> missing;
    const std::vector<std::string> existing = framework::ExistingFiles(images, missing);
    if (!existing.empty())
        AddImageFiles(existing);
    // Reported after the others have been added, so that the missing files are what the status
    // line shows at the end.
    if (!missing.empty())
        SetStatus(framework::MissingFilesText(missing));
}

bool TIFMainForm::OpenSet(const std::string& fileName)
{
    // A run under way and the outline detection of added images hold on to the item list.
    if (FBusy || FListLocked)
        return false;
    // The set is read into a local measurement, so a file that cannot be read leaves the present
    // set and its results untouched.
    TIFMeasurement meas;
    std::string error;
    if (!LoadIFSet(fileName, meas, error))
    {
        SetStatus("Set not opened: " + error);
        if (FQuietMarker.empty())
            platform::ShowError(this, "Open set", error);
        return false;
    }
    FMeas = std::move(meas);
    FSetFile = fileName;
    FLastDir = platform::ExtractFilePath(fileName);
    // These lists run parallel to the items. They are emptied before being sized again, so that
    // nothing computed for the old set is taken for an item of the new one.
    FPhase.clear();
    FWavefronts.clear();
    FDirty.clear();
    SizeItemArrays();
    MarkAllDirty();
    SetToControls();
    int32_t failures = 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try
    {
        // The calibration is prepared before the images, because each image is loaded with the
        // masters it yields. An error here does not stop the opening.
        if (FMeas.Dark.Enabled)
        {
            const std::string message = PrepareCalibration(FMeas);
            if (!message.empty())
                SetStatus(message);
        }
        const TOrvoCalibMasters masters = ActiveCalibMasters();
        for (TIFImageItem& item : FMeas.Items)
        {
            std::string loadError;
            // An image that cannot be loaded stays in the list and is only counted; the set still
            // opens and the function returns true.
            LoadInterferogram(loadError, item, FMeas.Options.Channel, masters);
            if (!loadError.empty())
                ++failures;
        }
    }
    catch (...)
    {
        // Qt stacks override cursors, so the one set above has to be taken off on this way out
        // too.
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
    FSelected = FMeas.Items.empty() ? -1 : 0;
    ClearResults();
    CalibrationSummary();
    RefreshImageList();
    ShowSelectedItem();
    // Cleared after the controls have been filled and the views refreshed: at this point the set
    // is the one in its file.
    FModified = false;
    setWindowTitle(Q("OrvoIF " + IFProgramVersion() + " - " + platform::ExtractFileName(fileName)));
    if (failures == 0)
        SetStatus(platform::Format("Set opened: %s (%d interferograms) - press Analyze.",
                                   {fileName, int32_t(FMeas.Items.size())}));
    else
        SetStatus(platform::Format("Set opened: %s - %d image(s) not loaded.", {fileName, failures}));
    UpdateButtons();
    return true;
}

// ---- the analysis run ------------------------------------------------------------------------

void TIFMainForm::btAnalyzeClick()
{
    StartAnalysis(false);
}

void TIFMainForm::btStopClick()
{
    // The running engine sees the request at its next progress report.
    FStopRequested = true;
}

void TIFMainForm::SetBusy(bool on)
{
    FBusy = on;
    pbProgress->setValue(0);
    pbProgress->setVisible(on);
    btStop->setVisible(on);
    // At the end the loop takes off all override cursors, not just the one set here, so no wait
    // cursor outlives the run.
    if (on)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    UpdateButtons();
}

bool TIFMainForm::ShowProgress(const std::string& text, double position)
{
    // The position is limited to 0..1 and shown in thousandths: 0.254 sets the bar to 254.
    const double p = std::clamp(position, 0.0, 1.0);
    pbProgress->setValue(int32_t(std::lround(1000 * p)));
    SetStatus(text + "...");
    if (OnProgressShown)
        OnProgressShown();
    // The stop watch looks only in a batch job.
    if (FStopWatch.StopDue(FContract))
        FStopRequested = true;
    // True asks the engine to stop. The flag stays set until StartAnalysis clears it, so later
    // reports of the same run repeat the request.
    return FStopRequested;
}

void TIFMainForm::CombineResults()
{
    // Works from the phases and wavefronts already held for the items and writes the result to
    // FResult and FOptics; the views have to be redrawn by the caller.
    CombineAnalysedItems(FMeas, FPhase, FWavefronts, FDirty, FResult, FOptics);
}

void TIFMainForm::WriteSetupOutputs()
{
    framework::WriteSetupOutputs(
        FContract, [this](std::string& error) { return WriteJobOutputs(error); },
        [this](const std::string& status) { SetStatus(status); });
}

void TIFMainForm::DropJobResult()
{
    // For a single active job an earlier result.ini is deleted once there is no valid result, so
    // that it cannot be read as the present one. OutDir is joined directly to the name and so has
    // to end with a separator.
    if (FContract.Active && !FContract.Batch && !FContract.OutDir.empty())
    {
        const std::string name = FContract.OutDir + "result.ini";
        if (platform::FileExists(name))
            platform::DeleteFile(name);
    }
}

// ---- the run ----------------------------------------------------------------------------------

bool TIFMainForm::StartAnalysis(bool quiet)
{
    // True from this method means that the run has started, not that it succeeded: the outcome
    // comes later through RunFinished. One run is allowed at a time.
    if (FBusy)
    {
        SetStatus(RunBusyText);
        return false;
    }
    // Message boxes wait for a user, so a quiet call and quiet operation go without them; the
    // status line gets the text in either case.
    const bool boxes = !quiet && FQuietMarker.empty();
    const auto warn = [&](const std::string& text)
    {
        if (boxes)
            platform::ShowWarning(this, "Analyze", text);
    };
    const std::string checkError = ControlsToSet();
    if (!checkError.empty())
    {
        SetStatus(checkError);
        warn(checkError);
        // The refused field gets the focus after the box is closed, so that the user can correct
        // it at once.
        if (boxes)
            platform::FocusField(FRefusedField);
        return false;
    }
    if (FMeas.Dark.Enabled)
    {
        std::string error = PrepareCalibration(FMeas);
        // A preparation that reports no error but leaves no valid masters counts as an error too;
        // otherwise the images would be analysed without the dark frame that was asked for.
        if (error.empty() && !FMeas.Dark.Masters.Valid)
            error = "dark frame: not available";
        if (!error.empty())
        {
            SetStatus("Analysis not started - " + error);
            warn(error);
            return false;
        }
    }
    // The lists per item must match the item list before they are copied into the job below.
    SizeItemArrays();
    if (UsedItemCount(FMeas) == 0)
    {
        SetStatus("No interferogram to analyse - add images.");
        return false;
    }
    if (FMeas.Options.Method == TIFMethod::imPSI)
    {
        std::vector<std::vector<int32_t>> series;
        GroupPsiItems(series, FMeas.Items);
        // One series with 3 or more frames is enough, whatever the others have: 2 and 4 frames can
        // run, 2 and 2 cannot. An enabled imported wavefront also makes the run possible, as it
        // needs no series.
        bool usable = false;
        for (const auto& s : series)
            usable = usable || s.size() >= 3;
        for (const TIFImageItem& item : FMeas.Items)
            usable = usable || (item.Enabled && IsWftFile(item.File));
        if (!usable)
        {
            const std::string text =
                "PSI needs at least 3 used images in a series (the frames; series = the PSI series number).";
            SetStatus(text);
            warn(text);
            return false;
        }
    }
    // Requests left from an earlier run are cleared here, before the worker starts, so that they
    // cannot stop or recombine this one.
    FStopRequested = false;
    FRunQuiet = quiet;
    FRecombineAfterRun = false;
    // The worker gets copies: the window keeps showing and answering from its own.
    auto job = std::make_shared<TRunJob>(TRunJob{FMeas, TIFRun{}, nullptr});
    job->Run.Masters = ActiveCalibMasters();
    // The change flags go along with the earlier phases and wavefronts, so the run knows which of
    // those results are out of date.
    job->Run.Changed = FDirty;
    job->Run.Phases = TIFPhaseResults(FPhase);
    job->Run.Wavefronts = std::vector<TIFWavefront>(FWavefronts);
    // Nobody watches a batch job's progress: its items may share the machine.
    job->Run.ItemsSideBySide = FContract.Active && FContract.Batch;
    // The window holds the job next to the worker's closure. It must be set before the start,
    // because the finish handler reads it.
    FRunJob = job;
    SetBusy(true);
    bool started = false;
    try
    {
        // Each report of the engine waits on the worker until the window has shown it.
        started = FRun.Start(
            [job](const platform::TProgressReport& report)
            {
                job->Run.Progress = report;
                AnalyseMeasurement(job->Meas, job->Run);
            },
            [this](const std::string& text, double position) { return ShowProgress(text, position); },
            [this](std::exception_ptr failure)
            {
                FRunJob->Failure = failure;
                RunFinished();
            });
    }
    catch (...)
    {
        // If the start raises, no finish handler clears up, so the job and the busy state are
        // undone here; otherwise the window would stay locked.
        FRunJob.reset();
        SetBusy(false);
        throw;
    }
    // A refused start is undone in the same way, but ends with a status text and false instead of
    // an exception.
    if (!started)
    {
        FRunJob.reset();
        SetBusy(false);
        SetStatus(RunBusyText);
    }
    return started;
}

bool TIFMainForm::RunAnalysis(bool quiet)
{
    // A run that was not started is not waited for, so an outcome left by an earlier run is not
    // returned as this one's.
    return StartAnalysis(quiet) && WaitForRun();
}

bool TIFMainForm::WaitForRun()
{
    FRun.Wait();
    // RunFinished sets this: true only after a complete run with a valid result, false after a
    // stop, a failure or a raise.
    return FRunOutcome;
}

void TIFMainForm::RunFinished()
{
    // The job is moved into a local, so FRunJob is empty from here on and the job's data is
    // released however this method ends.
    const std::shared_ptr<TRunJob> job = std::move(FRunJob);
    // Set to false first and to true only at the end of the successful branch, so every early way
    // out counts as a failure.
    FRunOutcome = false;
    // The window is released before a failure is passed on; otherwise an exception would leave it
    // busy for good.
    SetBusy(false);
    if (job->Failure)
        std::rethrow_exception(job->Failure);
    TIFRun& run = job->Run;
    // Only the items come back from the job's measurement. Averaging choices made in the window
    // during the run are in FMeas and would be lost if the whole copy were taken.
    FMeas.Items = std::move(job->Meas.Items);
    FPhase = std::move(run.Phases);
    FWavefronts = std::move(run.Wavefronts);
    FDirty = std::move(run.Changed);
    // After a stop the items, phases, wavefronts and change flags are still taken over, while
    // FResult and FOptics keep the values of the last complete run.
    if (!run.Stopped)
    {
        FResult = std::move(run.Result);
        FOptics = std::move(run.Optics);
        // AverageChange was called during the run, so the result just received was combined with
        // the old choices and is combined again with the present ones.
        if (FRecombineAfterRun)
            CombineResults();
    }
    const bool boxes = !FRunQuiet && FQuietMarker.empty();
    const auto warn = [&](const std::string& text)
    {
        if (boxes)
            platform::ShowWarning(this, "Analyze", text);
    };
    // The views are brought up to date before the branches below, so a stopped or failed run also
    // shows what its items have reached.
    RefreshImageList();
    ShowSelectedItem();
    FillPhaseImages();
    RedrawResultViews();
    UpdateButtons();
    if (run.Stopped)
    {
        SetStatus("Stopped.");
        return;
    }
    const bool psi = FMeas.Options.Method == TIFMethod::imPSI;
    std::vector<std::vector<int32_t>> series;
    if (psi)
        GroupPsiItems(series, FMeas.Items);
    // Index of the first frame of the first series, which stands for the whole PSI run in the
    // messages below; -1 without PSI or without a series.
    const int32_t first = series.empty() ? -1 : series[0][0];
    if (FResult.Ok)
    {
        PageMain->setCurrentWidget(tsResult);
        std::string text;
        if (psi)
        {
            const std::string method = first >= 0 ? FPhase[size_t(first)].MethodText : std::string();
            text = platform::Format("Done (PSI, %d series, %d frames in the first, %s): ",
                                    {int32_t(series.size()), series.empty() ? 0 : int32_t(series[0].size()), method}) +
                   ResultFigures(FResult, FMeas.Optics.WavelengthNm) + ".";
        }
        else
        {
            text = "Done: " + ResultFigures(FResult, FMeas.Optics.WavelengthNm) +
                   platform::Format(" (%d interferogram(s)).", {FResult.UsedCount});
            if (run.Failed > 0)
                text += platform::Format(" %d interferogram(s) failed.", {run.Failed});
        }
        SetStatus(text);
        // A job's outputs are written once the result is in place, and FRunOutcome turns true
        // after that, so a raise while writing leaves it false.
        WriteSetupOutputs();
        FRunOutcome = true;
        return;
    }
    std::string message;
    if (psi)
    {
        message = "PSI analysis failed";
        // A PSI run is reported with the error of its first frame, the other methods with the
        // first item that has one. FPhase and FMeas.Items share their index, which gives the file
        // name.
        if (first >= 0)
            message += ": " + FPhase[size_t(first)].Error;
    }
    else
    {
        message = "No interferogram could be analysed.";
        for (size_t i = 0; i < FPhase.size(); ++i)
            if (!FPhase[i].Error.empty())
            {
                message += " " + ShortName(FMeas.Items[i]) + ": " + FPhase[i].Error;
                break;
            }
    }
    SetStatus(message);
    warn(message);
}

void TIFMainForm::AverageChange()
{
    // Filling the controls from the program must not count as a change by the user.
    if (FUpdating)
        return;
    MarkModified();
    // The new choices have to be in FMeas before CombineResults reads them.
    ControlsToSet();
    if (FBusy)
    {
        // The run combines with the choices it started with: the new ones follow at its end.
        FRecombineAfterRun = true;
        return;
    }
    if (FResult.Ok)
    {
        // The averaging is applied to the wavefronts at hand, so no new run is needed.
        CombineResults();
        RedrawResultViews();
        RefreshImageList();
    }
    // Tested a second time because CombineResults writes FResult and the new choices may leave no
    // valid result. The job then loses its old result file instead of getting a new one.
    if (FResult.Ok)
        WriteSetupOutputs();
    else
        DropJobResult();
}

// ---- exports ---------------------------------------------------------------------------------

void TIFMainForm::btExportWftClick()
{
    if (!FResult.Ok || FBusy)
        return;
    platform::TSaveDialog dialog;
    dialog.Title = "Export for DFTFringe";
    dialog.Filter = "DFTFringe wavefront (*.wft)|*.wft";
    // The proposed name follows the set: mirror.ifset gives mirror.wft in the same folder. Without
    // a set file the title is used, and without a title a fixed name.
    if (!FSetFile.empty())
    {
        dialog.InitialDir = platform::ExtractFilePath(FSetFile);
        dialog.FileName = platform::ChangeFileExt(platform::ExtractFileName(FSetFile), ".wft");
    }
    else
    {
        dialog.InitialDir = FLastDir;
        const std::string title = platform::Trim(FMeas.Optics.Title);
        dialog.FileName = title.empty() ? std::string("wavefront.wft") : title + ".wft";
    }
    if (!dialog.Execute(this))
        return;
    std::string file = dialog.FileName;
    if (platform::ExtractFileExt(file).empty())
        file += ".wft";
    try
    {
        // An export that raises ends in the status line and leaves FLastDir as it was.
        ExportResultWft(file, FResult, FMeas);
        FLastDir = platform::ExtractFilePath(file);
        SetStatus("Wavefront exported for DFTFringe: " + file);
    }
    catch (const std::exception& e)
    {
        SetStatus(std::string("Export failed: ") + e.what());
    }
}

void TIFMainForm::btOpenSetClick()
{
    // The present set is offered for saving before the file dialog opens; a cancel there leaves
    // everything as it is.
    if (FBusy || FListLocked || !ConfirmSaveModified())
        return;
    std::vector<std::string> files;
    if (!ChooseFiles(this, "Open set", "Interferogram set (*.ifset)|*.ifset|All files|*.*", FLastDir, files) ||
        files.empty())
        return;
    // The dialog allows several files to be chosen, but one set is open at a time, so the first
    // one counts.
    OpenSet(files.front());
}

void TIFMainForm::btSaveSetClick()
{
    if (FBusy || FListLocked)
        return;
    platform::TSaveDialog dialog;
    dialog.Title = "Save set";
    dialog.Filter = "Interferogram set (*.ifset)|*.ifset";
    if (!FSetFile.empty())
    {
        dialog.InitialDir = platform::ExtractFilePath(FSetFile);
        dialog.FileName = platform::ExtractFileName(FSetFile);
    }
    else
    {
        dialog.InitialDir = FLastDir;
        // Read from the field and not from FMeas, so that a title just typed is already used for
        // the name.
        const std::string title = platform::Trim(Text(edTitle));
        dialog.FileName = title.empty() ? std::string("interferograms.ifset") : title + ".ifset";
    }
    if (!dialog.Execute(this))
        return;
    // A name without an extension gets one: mirror becomes mirror.ifset, while mirror.txt stays.
    // The outcome is seen in FModified, which ConfirmSaveModified checks.
    SaveSet(WithDefaultExt(dialog.FileName, ".ifset"));
}

bool TIFMainForm::SaveSet(const std::string& fileName)
{
    // Unlike in StartAnalysis, a refused field does not stop the work: the set is saved and the
    // text is shown as a note.
    const std::string note = ControlsToSet();
    if (!note.empty())
        SetStatus("Note: " + note);
    try
    {
        SaveIFSet(FMeas, fileName);
    }
    catch (const std::exception& e)
    {
        SetStatus(std::string("Set not saved: ") + e.what());
        if (FQuietMarker.empty() && !FParentGone)
            platform::ShowError(this, "Save set", e.what());
        return false;
    }
    // File name, folder and the cleared change flag are set only after the file was written. After
    // a failure the set still counts as modified, so closing asks again.
    FSetFile = fileName;
    FLastDir = platform::ExtractFilePath(fileName);
    FModified = false;
    setWindowTitle(Q("OrvoIF " + IFProgramVersion() + " - " + platform::ExtractFileName(fileName)));
    SetStatus("Set saved: " + fileName);
    UpdateButtons();
    return true;
}

std::string TIFMainForm::BuildProtocolText()
{
    // Of the optics figures the protocol gets the Airy radius and the flag that tells whether they
    // are valid.
    TIFProtocolOptics optics;
    optics.Ok = FOptics.Ok;
    optics.AiryRadiusPx = FOptics.AiryRadiusPx;
    TIFProtocolContext context;
    context.ProgramVersion = IFProgramVersion();
    context.Time = platform::Now();
    context.FftBackend = FFTBackendText();
    return BuildProtocolLines(FMeas, FPhase, FWavefronts, FResult, optics, context);
}

void TIFMainForm::BuildProtocolPreview(framework::TProtocolPictures& pictures, framework::TProtocolHeader& header)
{
    using framework::TProtocolPictureKind;
    struct TViewPicture
    {
        TProtocolPictureKind Kind;
        const char* Caption;
        TImage* View;
    };
    // The order of this table is the order of the pictures in the preview; a view that shows no
    // picture is left out.
    const TViewPicture views[] = {{TProtocolPictureKind::ppkMap, "Wavefront map", ImageMap},
                                  {TProtocolPictureKind::ppkPSF, "PSF", ImagePSF},
                                  {TProtocolPictureKind::ppkMTF, "MTF", ImageMTF},
                                  {TProtocolPictureKind::ppkProfile, "Cross-sections", ImageProfile},
                                  {TProtocolPictureKind::ppkGraph2, "Zernike coefficients", ImageZernike},
                                  {TProtocolPictureKind::ppkImage, "Interferogram", ImagePreview},
                                  {TProtocolPictureKind::ppkImage, "Wrapped phase", ImageWrapped},
                                  {TProtocolPictureKind::ppkImage, "Spectrum", ImageSpectrum}};
    // The list receives addresses of pictures held by FGallery and no copies, so it has to be used
    // while the gallery keeps them.
    pictures.clear();
    for (const TViewPicture& v : views)
        if (FGallery.ShowsPicture(v.View))
            pictures.push_back({v.Kind, v.Caption, &FGallery.ViewPicture(v.View)});
    const std::string title = platform::Trim(FMeas.Optics.Title);
    header = framework::TProtocolHeader();
    // The line reads like "title - test type, 632.8 nm, date and time"; an empty title drops out
    // together with its dash.
    header.Info = (title.empty() ? std::string() : title + " - ") + IFTestTypeName(FMeas.Optics.TestType) + ", " +
                  Fixed(FMeas.Optics.WavelengthNm, 1) + " nm, " +
                  platform::FormatDateTime("yyyy-mm-dd hh:nn", platform::Now());
    header.Warning = ReliabilityNote(FResult);
    header.Results = ResultSummaryText(FResult, FMeas);
    header.ResultsColor = ReliabilityColor(FResult.Reliability);
}

void TIFMainForm::btShowProtocolClick()
{
    if (!FResult.Ok || FBusy)
        return;
    framework::TProtocolPictures pictures;
    framework::TProtocolHeader header;
    BuildProtocolPreview(pictures, header);
    const std::string text = BuildProtocolText();
    // The text shown is built once, before the preview opens. Saving from the preview builds it
    // again, so the saved protocol carries the time of saving.
    framework::ShowProtocolPreview(this, text, header, pictures,
                                   [this](framework::TProtocolForm*) { DoSaveProtocol(); });
}

void TIFMainForm::DoSaveProtocol()
{
    btSaveProtocolClick();
}

void TIFMainForm::btSaveProtocolClick()
{
    if (!FResult.Ok || FBusy)
        return;
    platform::TSaveDialog dialog;
    dialog.Title = "Save protocol";
    dialog.Filter = "Protocol (*.txt)|*.txt";
    if (!FSetFile.empty())
    {
        dialog.InitialDir = platform::ExtractFilePath(FSetFile);
        // The set's name without its extension is the stem: mirror.ifset proposes
        // mirror_protocol.txt.
        dialog.FileName = platform::ChangeFileExt(platform::ExtractFileName(FSetFile), "") + "_protocol.txt";
    }
    else
    {
        dialog.InitialDir = FLastDir;
        const std::string title = platform::Trim(FMeas.Optics.Title);
        dialog.FileName = title.empty() ? std::string("protocol.txt") : title + "_protocol.txt";
    }
    if (!dialog.Execute(this))
        return;
    const std::string file = WithDefaultExt(dialog.FileName, ".txt");
    try
    {
        std::string summary, error;
        // SaveProtocolFile calls back with the name of the text file to write. An error it returns
        // is raised here, so that both kinds of failure end in the catch below with one status
        // text.
        if (!framework::SaveProtocolFile(
                file, "OrvoIF protocol", [this](const std::string& textFile) { SaveProtocolOutputs(textFile); },
                summary, error))
            throw platform::EInOutError(error);
        FLastDir = platform::ExtractFilePath(file);
        SetStatus("Protocol saved: " + summary);
    }
    catch (const std::exception& e)
    {
        SetStatus(std::string("Protocol not saved: ") + e.what());
    }
}

void TIFMainForm::SaveProtocolOutputs(const std::string& fileName)
{
    std::string error;
    // The text is written first; if that fails, the raise prevents pictures and table from being
    // saved without their protocol.
    if (!platform::ReplaceFileContents(fileName, BuildProtocolText(), &error))
        throw platform::EInOutError(error);
    // Pictures and table take the protocol's name as their stem: mirror_protocol.txt gives
    // mirror_protocol_MAP.png and mirror_protocol_ZERNIKE.csv.
    const std::string base = platform::ChangeFileExt(fileName, "");
    const std::pair<TImage*, const char*> views[] = {
        {ImageMap, "_MAP"},      {ImagePSF, "_PSF"},       {ImageMTF, "_MTF"},      {ImageProfile, "_PROFILE"},
        {ImageZernike, "_ZERN"}, {ImagePreview, "_IGRAM"}, {ImageWrapped, "_PHASE"}};
    std::vector<std::pair<const platform::TPicture*, std::string>> pictures;
    // Views without a picture get no file, so the set of files depends on what the run has
    // produced.
    for (const auto& [view, suffix] : views)
        if (FGallery.ShowsPicture(view))
            pictures.emplace_back(&FGallery.ViewPicture(view), base + suffix + ".png");
    framework::SavePictureFiles(pictures);
    SaveZernikeCsv(base + "_ZERNIKE.csv", FResult, FMeas, FMeas.Options.ShowFringe);
}

void TIFMainForm::mnHelpClick()
{
    framework::OpenUserGuide(this, "OrvoIF", "\n");
}

} // namespace interferogram
