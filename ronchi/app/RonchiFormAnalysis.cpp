// The analysis run of the OrvoRonchi window on the shell's worker run (its start, the progress
// display, the stop and the completion in the GUI thread) and the fit and result tabs.
#include "framework/app/OrvoJobRunner.h"
#include "framework/runtime/OrvoContract.h"
#include "framework/views/OrvoProtocolFormUnit.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/FormParts.h"
#include "platform/os/Files.h"
#include "roddier/shared/RoddierCore.h"
#include "roddier/views/ResultsUnit.h"
#include "ronchi/app/RonchiAnalysisFormUnit.h"
#include "ronchi/shared/RonchiUserText.h"
#include "ronchi/shared/RonchiWft.h"
#include "ronchi/ui/RonchiPictures.h"

#include <QApplication>
#include <QPainter>
#include <cmath>
#include <exception>

namespace ronchi
{

using namespace platform::formparts;

namespace
{

// The pace of the progress display during an analysis.
constexpr int kProgressLookMs = 250;

} // namespace

// ---- Analyze ------------------------------------------------------------------------------------------

void TRonchiAnalysisForm::btAnalyzeClick()
{
    // Finishing is true while RunEnded takes over the results of a run; a new start at that moment
    // would clear the observations and replace the progress object under it.
    if (IsRunning() || Finishing)
    {
        SetStatus(RunBusyText);
        return;
    }
    if (!AllUsedImagesAnalysed(ImageSet))
        return;
    // The fit input is built from ImageSet, so the edits are applied to it first. The old results
    // go before the input is checked, so a refused input leaves the window without a result.
    ApplyEditsToSet();
    ClearResults();
    Observations.clear();
    SideUnknown.clear();
    ObservationImage.clear();
    FitOptions = TRonchiFitOptions();
    std::string error;
    if (!ImageSet.BuildFitInput(Observations, SideUnknown, ObservationImage, FitOptions, error))
    {
        // An unattended run has nobody to close a dialog: it reports through the status text and
        // exit code 1.
        if (!Unattended())
            platform::ShowError(this, "Ronchi analysis", error);
        SetStatus(error);
        if (Unattended())
            ExitCode = 1;
        return;
    }
    std::string warning, note;
    ImageSet.SideOfFocusNotes(warning, note);
    // The question is for interactive use. An unattended run goes on despite the warning, which
    // still reaches the status text through FittingStatusText below.
    if (!warning.empty() && !Unattended() &&
        platform::AskQuestion(this, "Side of focus", warning + "\r\n\r\nAnalyze anyway?") !=
            platform::TDialogAnswer::daYes)
    {
        SetStatus(warning);
        PageResults->setCurrentWidget(tsInput);
        return;
    }
    SetSummary = ImageSet.SummaryText();
    // The name of the set file wins over that of the first observed image. A set "mirror.txt" with
    // a first image "a.png" gives "mirror", without a set file it is "a", and "Ronchi" stands in
    // when both are empty.
    BaseName = ObservationImage.empty()
                   ? std::string()
                   : platform::ChangeFileExt(
                         platform::ExtractFileName(ImageSet.Images[size_t(ObservationImage[0])].FileName), "");
    if (!SetFileName.empty())
        BaseName = platform::ChangeFileExt(platform::ExtractFileName(SetFileName), "");
    if (BaseName.empty())
        BaseName = "Ronchi";
    // Counts the images with an unknown side of focus; one is enough to mark the run as a side
    // search.
    int32_t n = 0;
    for (bool unknown : SideUnknown)
        n += unknown ? 1 : 0;

    // The hook runs before the options are copied to the worker, so its changes reach the fit.
    // Progress is set after it and therefore cannot be replaced by the hook.
    if (OnFitOptions)
        OnFitOptions(FitOptions);
    // Shared by the function that runs the analysis and the completion handler, so the worker
    // lives as long as either of them needs it.
    auto worker = std::make_shared<TRonchiWorker>();
    worker->Observations = TRonchiObservations(Observations);
    worker->SideUnknown = SideUnknown;
    Progress = std::make_shared<TRonchiProgress>();
    // The options carry a bare pointer, also in the worker's copy. The object is owned by the
    // Progress field and by the capture of the look callback below.
    FitOptions.Progress = Progress.get();
    worker->FitOptions = FitOptions;
    worker->Validate = cbValidate->isChecked();
    worker->Fit = FitOverride;
    // The optics of this run are kept apart from the edits: the result views and the wavefront
    // export must use the wavelength that was fitted, even if the user changes the input
    // afterwards.
    Optics = FitOptions.Optics;

    Display = TProgressDisplay();
    Display.RunStart = Now();
    Display.StageStart = Display.RunStart;
    SidesSearched = n > 0;
    // Start gets four callbacks: the analysis itself, the display of its status texts, the
    // completion, and the regular look at the counters. Only the first works on the worker's data
    // while the run is going on; the window takes the results over in the third. The fraction sent
    // with a status text is 0 and the display ignores it.
    try
    {
        // The analysis reports its status texts; its progress counters are looked at here.
        Run->Start(
            [worker](const platform::TProgressReport& report)
            { RunRonchiWorker(*worker, [&](const TRonchiRunNews& n) { return report(n.Stage, n.Fraction()); }); },
            [this](const std::string& status, double)
            { return ShowRunNews(TRonchiRunNews{.Status = true, .Stage = status}); },
            [this, worker](std::exception_ptr failure) { RunEnded(*worker, failure); },
            [this, progress = Progress]
            {
                try
                {
                    ShowRunNews(LookAtProgress(progress.get()));
                }
                catch (...)
                {
                    // The analysis must not outlive the display that failed.
                    progress->RequestStop();
                    throw;
                }
            },
            kProgressLookMs);
    }
    catch (const std::exception& e)
    {
        throw platform::Exception(std::string("The analysis thread could not be started: ") + e.what());
    }
    // The progress controls appear only after Start has returned, so a failed start does not leave
    // them on the screen.
    UpdateCommandStates();
    ShowProgressControls(true);
    SetStatus(FittingStatusText(n, warning, note, FitOptions.PupilWarning));
}

void TRonchiAnalysisForm::ShowProgressControls(bool on)
{
    pbProgress->setValue(0);
    pbProgress->setVisible(on);
    btStop->setVisible(on);
    const int32_t left = lbStatus->x();
    // With the bar shown, the label ends 8 pixels before it; otherwise it keeps its left margin on
    // the right too. For a label at x 8, a bar at x 600 and a panel 800 wide, that is 584 or 784
    // pixels.
    const int32_t width = on ? pbProgress->x() - 8 - left : PanelStatus->width() - 2 * left;
    // The lower limit keeps the width positive when the window is very narrow.
    platform::SetBounds(lbStatus, left, lbStatus->y(), std::max(10, width), lbStatus->height());
}

// Handles both kinds of news. A status text is shown as it is; a look at the counters goes through
// ProgressTick, and an empty text from it leaves the bar and the status unchanged. Unattended runs
// also keep a log here and check their two reasons to stop, so those checks come at the pace of
// the looks.
bool TRonchiAnalysisForm::ShowRunNews(const TRonchiRunNews& news)
{
    if (news.Status)
    {
        SetStatus(news.Stage);
        return false;
    }
    const double now = Now();
    const std::string text = ProgressTick(Display, news.Stage, news.Done, news.Total, news.JobsDone, news.JobsTotal,
                                          news.StopRequested || Run->StopRequested(), now);
    if (!text.empty())
    {
        // The bar counts in thousandths: a shown fraction of 0.256 sets it to 256.
        pbProgress->setValue(int32_t(platform::Round(1000 * Display.ShownFraction)));
        SetStatus(text);
    }
    if (!Unattended())
        return false;
    // Now() counts in days, hence the factor: a difference of 0.0005 days is 43.2 seconds.
    const double seconds = (now - Display.RunStart) * 86400;
    if (!text.empty())
        ProgressLog.push_back(platform::Format("%7.1f s  %s", {seconds, text}));
    // The run's own flag is asked first, so that a stop already under way is not logged and
    // requested again.
    if (!Run->StopRequested() && JobStopDue())
    {
        ProgressLog.push_back(platform::Format("%7.1f s  stop file of OrvoAnalyser", {seconds}));
        btStopClick();
    }
    // Zero, the default, means no time limit.
    if (StopAfterSeconds > 0 && seconds >= StopAfterSeconds && !Run->StopRequested())
    {
        ProgressLog.push_back(platform::Format("%7.1f s  STOP pressed", {seconds}));
        btStopClick();
    }
    // A stop asked for here is the answer to this report.
    return false;
}

bool TRonchiAnalysisForm::JobStopDue()
{
    if (!stopWatch_.StopDue(Contract))
        return false;
    // The controller's end stops the job as its stop file does, and leaves that file for it.
    if (!ParentEnded && stopWatch_.ParentEnded())
    {
        // The flag makes this a single write. OutDir is joined to the name without a separator, so
        // it has to end with one.
        ParentEnded = true;
        platform::ReplaceFileContents(Contract.OutDir + "stop", "parent ended\r\n");
    }
    return true;
}

void TRonchiAnalysisForm::btStopClick()
{
    if (!Progress || !IsRunning())
        return;
    // The engine's flag at once, and the run's answer to its next report.
    Progress->RequestStop();
    Run->RequestStop();
    // The stop is only requested at this point. The calculation goes on until it notices the flag,
    // and RunEnded then settles the result.
    SetStatus("Stopping ...");
    UpdateCommandStates();
}

// ---- completion ----------------------------------------------------------------------------------------

void TRonchiAnalysisForm::RunEnded(TRonchiWorker& worker, std::exception_ptr failure)
{
    if (failure)
    {
        // The run itself failed (its thread, or a report): no result, like a failed fit.
        worker.Succeeded = false;
        // The worker may have been cut off before it set its own Stopped, so the answer is taken
        // from the progress object.
        worker.Stopped = IsStopped(Progress.get());
        try
        {
            // Raising the stored exception again is the way to get at its text; a type outside the
            // standard family gets a fixed one.
            std::rethrow_exception(failure);
        }
        catch (const std::exception& e)
        {
            worker.ErrorText = e.what();
        }
        catch (...)
        {
            worker.ErrorText = "unknown error";
        }
    }
    // Blocks a new analysis until the results are taken over. It is reset on the error path too,
    // as otherwise Analyze would refuse to start from then on.
    Finishing = true;
    try
    {
        AnalysisFinished(worker);
    }
    catch (...)
    {
        Finishing = false;
        // The controls must not be touched once the window has been torn down.
        if (!destroyed_)
            UpdateCommandStates();
        throw;
    }
    Finishing = false;
    if (!destroyed_)
        UpdateCommandStates();
    // A close put off during the run is carried out now. It is queued, so the window closes after
    // this handler has returned and not in the middle of it.
    if (closeAfterRun_)
    {
        closeAfterRun_ = false;
        // Unattended runs end through their own flow, which closes the window.
        if (!Unattended())
            QMetaObject::invokeMethod(
                this, [this] { close(); }, Qt::QueuedConnection);
    }
}

// Sorts the ended run into stopped, failed or done. The first two return early and leave the
// results as btAnalyzeClick cleared them; the last moves the worker's results into the window,
// refreshes the views and writes the files that a job or self-test expects.
void TRonchiAnalysisForm::AnalysisFinished(TRonchiWorker& worker)
{
    ShowProgressControls(false);
    UpdateCommandStates();
    const bool batch = Contract.Active && Contract.Batch;
    const std::string duration = FormatDuration(Now() - Display.RunStart);
    // A stop during the validation still leaves a good fit. An interactive run keeps it, marked as
    // not validated, while a batch job gives it up.
    if (worker.Stopped && (!worker.Succeeded || batch))
    {
        SetStatus(platform::Format(batch ? "Analysis stopped by OrvoAnalyser after %s - no result."
                                         : "Analysis stopped by the user after %s - no result.",
                                   {duration}));
        // Code 4 lets the caller tell a stop from a failed fit, which gives 1.
        if (Unattended())
            ExitCode = 4;
        return;
    }
    if (!worker.Succeeded)
    {
        SetStatus("Fit failed: " + worker.ErrorText);
        if (Unattended())
            ExitCode = 1;
        else
            platform::ShowError(this, "Ronchi analysis", "The fit failed: " + worker.ErrorText);
        return;
    }
    // The worker's observations replace the window's because the fit has set the signs of their
    // distances, from which the loop below reads the sides.
    Observations = std::move(worker.Observations);
    FitResult = std::move(worker.FitResult);
    // Set values read as their defaults stay with every result of the set.
    if (!ImageSet.ValueWarning.empty())
        AppendSentence(FitResult.Warnings, ImageSet.ValueWarning);
    // The worker clears Validate when the validation was stopped or failed, so what is left tells
    // whether it was completed.
    Validated = worker.Validate;
    ValidationResult = std::move(worker.ValidationResult);
    CostRatio = worker.CostRatio;
    ResultTime = platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", platform::Now());
    HasResult = true;
    std::string list;
    for (size_t i = 0; i < Observations.size() && i < SideUnknown.size(); ++i)
    {
        // Sides that were given are left alone. If observation 0 had an unknown side, belongs to
        // image index 2 and came back with distance -1.5, that entry becomes "before" and the list
        // gets "3 before".
        if (!SideUnknown[i] || i >= ObservationImage.size())
            continue;
        const int32_t index = ObservationImage[i];
        if (index < 0 || index >= ImageSet.Count())
            continue;
        TRonchiImageEntry& e = ImageSet.Images[size_t(index)];
        const bool before = Observations[i].Grating.Distance < 0;
        e.Side = before ? TRonchiFocusSide::rsBefore : TRonchiFocusSide::rsBehind;
        // Marks the side as found by the fit and not entered by the user.
        e.SideEntered = false;
        e.SideFromFit = true;
        list += (list.empty() ? "" : ", ") + platform::Format("%d %s", {index + 1, before ? "before" : "behind"});
    }
    std::string status = list.empty()
                             ? platform::Format("Done in %s.", {duration})
                             : UserFormat("Done in %s. Side of focus chosen automatically: %s (cost ratio %.2f).",
                                          {duration, list, CostRatio});
    if (worker.Stopped)
        status += " The validation was stopped by the user - the result is NOT validated.";
    SetStatus(status);
    FillImagesGrid();
    ShowDetails();
    DrawGeometryViews();
    ShowResults();
    UpdateCommandStates();
    // An interactive job hands every result to the controller at once; a batch job writes its
    // outputs in its own course.
    if (Contract.Active && !batch)
        framework::WriteSetupOutputs(
            Contract, [this](std::string& error) { return WriteJobResults(error); },
            [this](const std::string& failure) { SetStatus(StatusText() + " " + failure); });
    if (!Unattended() || batch)
        return;
    // The files of a self-test.
    SaveControlPicture(tsFit, TestOutDir + "ronchi_gui_fit.png");
    SaveControlPicture(tsResult, TestOutDir + "ronchi_gui_result.png");
    // The status text is taken before the print, whose error is added to the same file later.
    std::string memo = StatusText() + "\r\n";
    for (const QString& line : MemoSummary->toPlainText().split('\n'))
        memo += S8(line) + "\r\n";
    platform::ReplaceFileContents(TestOutDir + "ronchi_gui_summary.txt", memo);
    WriteProtocolFiles(TestOutDir + "ronchi_gui_protocol.txt");
    ExportRonchiWft(TestOutDir + "ronchi_gui_wavefront.wft", FitResult, Optics);
    if (!PrinterName.empty())
    {
        std::string error;
        try
        {
            const framework::TProtocolPictures pictures = BuildProtocolPictures();
            // The suite's PDF printer is the print layout's own file output: no printer queue.
            const std::string printer = PrinterName == framework::SelfTestPdfPrinterName ? std::string() : PrinterName;
            error = framework::PrintProtocolOn(this, BuildRonchiProtocol(BuildReportInput()), BuildProtocolHeader(),
                                               pictures, printer, TestOutDir + "ronchi_gui_protocol_print.pdf");
        }
        catch (const std::exception& e)
        {
            // A raised error is treated like a returned one, so a failed print does not undo the
            // files already written.
            error = e.what();
        }
        if (!error.empty())
        {
            memo += "Print: " + error + "\r\n";
            // Writes the summary again, now with the print error at its end; code 3 stands for
            // this case.
            platform::ReplaceFileContents(TestOutDir + "ronchi_gui_summary.txt", memo);
            ExitCode = 3;
        }
    }
}

// ---- the result tabs ---------------------------------------------------------------------------------------

void TRonchiAnalysisForm::ClearResults()
{
    HasResult = false;
    Validated = false;
    for (TImage* image : {ImageFitA, ImageModelA, ImageResA, ImageMap, ImagePSF, ImageMTF})
        image->Picture().Clear();
    FitOverview.Clear();
    FitPictures.clear();
    ClearPsfResult(PsfData);
    MemoSummary->clear();
    // Row 0 holds the headings, so one row is an empty table and the data start at row 1.
    GridModes->setRowCount(1);
    gridFit->setRowCount(1);
    {
        // Clearing the box can fire its change handler, which does nothing while this flag is set.
        TFlagScope updating(UpdatingControls);
        cbFitImage->clear();
    }
    lbFitSel->setText("measured | model | residual");
    lbReliability->clear();
    QPalette palette = pnReliability->palette();
    palette.setColor(QPalette::Window, platform::ColorToQColor(platform::clBtnFace));
    pnReliability->setPalette(palette);
    platform::SetBounds(pnReliability, pnReliability->x(), pnReliability->y(), pnReliability->width(), 30);
    // The body takes what the 30 pixel bar leaves: 570 of a tab 600 high, and never less than 0.
    platform::SetBounds(pnResultBody, 0, 30, tsResult->width(), std::max(0, tsResult->height() - 30));
    UpdateCommandStates();
}

// Fills the result views from the stored fit, so it needs AnalysisFinished to have set HasResult,
// Optics and the validation fields. The order matters in two places: the pictures are drawn after
// the PSF calculation, and the tab is switched at the end, when its contents are complete.
void TRonchiAnalysisForm::ShowResults()
{
    if (!HasResult)
        return;
    const double lambda = Optics.Wavelength;
    const TRonchiReliability grade = ResultReliability(FitResult, Validated, ValidationResult);
    QPalette palette = pnReliability->palette();
    palette.setColor(QPalette::Window, platform::ColorToQColor(ReliabilityBannerColour(grade)));
    pnReliability->setPalette(palette);
    std::string banner = "Reliability: " + ReliabilityText(FitResult, Validated, ValidationResult);
    const std::string zNote = LineCountZNote(FitResult);
    if (!zNote.empty())
        banner += "\r\n" + zNote;
    lbReliability->setText(Q(banner));
    // Comes after the text is set, as the note can add a second line to the banner.
    FitReliabilityBar();

    {
        // Keeps the change handlers quiet while the box and the table are being filled and do not
        // match yet.
        TFlagScope updating(UpdatingControls);
        cbFitImage->clear();
        for (const TRonchiObservation& o : Observations)
            cbFitImage->addItem(Q(o.Name));
        gridFit->setRowCount(int32_t(FitResult.Images.size()) + 1);
        for (size_t i = 0; i < FitResult.Images.size(); ++i)
        {
            const TRonchiImageFit& f = FitResult.Images[i];
            const int32_t r = int32_t(i) + 1;
            SetCell(gridFit, r, 0, f.Name);
            SetCell(gridFit, r, 1, f.Distance < 0 ? "before" : "behind");
            SetCell(gridFit, r, 2, platform::FormatFloat("0.000", f.Distance));
            SetCell(gridFit, r, 3, platform::FormatFloat("0.00", f.NormalAngle));
            SetCell(gridFit, r, 4, platform::FormatFloat("0.00", f.LineBlur));
            SetCell(gridFit, r, 5, platform::FormatFloat("0.00", f.Duty));
            SetCell(gridFit, r, 6, platform::FormatFloat("0.000", f.Correlation));
            SetCell(gridFit, r, 7, platform::FormatFloat("0.0000", f.Residual));
            const int32_t index = i < ObservationImage.size() ? ObservationImage[i] : -1;
            if (index < 0 || index >= ImageSet.Count() || index == ImageSet.ReferenceIndex)
                SetCell(gridFit, r, 8, "0 (reference)");
            else
                SetCell(gridFit, r, 8,
                        platform::FormatFloat("0", ImageSet.Images[size_t(index)].PairOrientation.ImageRotation));
        }
        // The box counts observations, not images of the set. With ObservationImage 0, 2, 3 and
        // image 2 selected, entry 1 is chosen; a selected image that took no part in the fit falls
        // back to entry 0.
        int32_t chosen = 0;
        for (size_t i = 0; i < ObservationImage.size(); ++i)
            if (ObservationImage[i] == SelectedImage)
            {
                chosen = int32_t(i);
                break;
            }
        if (cbFitImage->count() > 0)
            cbFitImage->setCurrentIndex(std::min(chosen, cbFitImage->count() - 1));
    }
    FitGridColumn(gridFit, 0, 330);
    // Called directly, because the change handler was held off while the box was filled.
    ShowFitImage(cbFitImage->currentIndex());
    BuildFitPictures();

    GridModes->setRowCount(int32_t(FitResult.Modes.size()) + 1);
    for (int32_t i = 0; i < int32_t(FitResult.Modes.size()); ++i)
    {
        const std::vector<std::string> row = ModeRowTexts(FitResult, Validated, ValidationResult, i);
        // Each row of texts must have at least four entries, one for each column.
        for (int32_t c = 0; c < 4; ++c)
            SetCell(GridModes, i + 1, c, row[size_t(c)]);
    }
    FitGridColumn(GridModes, 3, 240);

    ClearPsfResult(PsfData);
    try
    {
        ComputePsf(FitResult.Wavefront, true, PsfData, lambda, TPsfPlanning::ppOneCallPlan);
    }
    catch (const std::exception&)
    {
        // A map the PSF cannot be made of: the PSF and MTF views stay empty.
        ClearPsfResult(PsfData);
    }
    DrawResultPictures();

    const std::vector<std::string> lines =
        ResultSummaryLines(Observations, FitResult, Validated, ValidationResult, lambda);
    QString text;
    for (const std::string& line : lines)
        text += Q(line) + "\n";
    // Removes the line break after the last line, so the memo does not end with an empty one.
    text.chop(1);
    MemoSummary->setPlainText(text);
    PageResults->setCurrentWidget(tsResult);
}

void TRonchiAnalysisForm::ShowFitImage(int32_t k)
{
    // An empty box gives index -1, which ends here and leaves the pictures as they are.
    if (!HasResult || k < 0 || k >= int32_t(Observations.size()) || k >= int32_t(FitResult.Images.size()))
        return;
    const TRonchiObservation& o = Observations[size_t(k)];
    const TRonchiImageFit& f = FitResult.Images[size_t(k)];
    TGrayOverlayInfo unit;
    unit.Low = 0;
    unit.High = 1;
    TGrayOverlayInfo residual;
    // The measured and the model picture share the range 0 to 1 and can be compared directly. The
    // residual has a sign, so its range is centred on zero.
    residual.Low = -0.5;
    residual.High = 0.5;
    ShowGrayImage(o.Image, &o.Mask, ImageFitA, unit);
    // The model and the residual are drawn with the mask of the observation, so the three pictures
    // cover the same area.
    ShowGrayImage(f.ModelImage, &o.Mask, ImageModelA, unit);
    ShowGrayImage(f.ResidualImage, &o.Mask, ImageResA, residual);
    lbFitSel->setText(
        Q(UserFormat("%s: measured | model | residual   (correlation %.3f, z %.3f mm %s focus, line duty %.2f)",
                     {o.Name, f.Correlation, f.Distance, f.Distance < 0 ? "before" : "behind", f.Duty})));
}

void TRonchiAnalysisForm::cbFitImageChange()
{
    if (UpdatingControls)
        return;
    ShowFitImage(cbFitImage->currentIndex());
}

void TRonchiAnalysisForm::gridFitSelection(int32_t row)
{
    // Row 0 is the heading: row 1 stands for entry 0 of the box.
    if (UpdatingControls || row < 1 || row - 1 >= cbFitImage->count())
        return;
    // Without the flag, setting the index would also run the change handler and draw the pictures
    // twice.
    TFlagScope updating(UpdatingControls);
    cbFitImage->setCurrentIndex(row - 1);
    ShowFitImage(row - 1);
}

namespace
{

QImage Rendered(const TDoubleImage& image, const TByteMask& mask, int32_t size, double low, double high)
{
    TGrayOverlayInfo info;
    info.Low = low;
    info.High = high;
    QImage bitmap;
    roddier::RgbImageToBitmap(RenderGrayPicture(image, &mask, size, size, info), bitmap);
    return bitmap;
}

} // namespace

// Makes the composite pictures: an overview with a captioned strip for each image, and one larger
// strip per image in FitPictures, in the order of the observations. Both are built anew from the
// current result, and both stay empty when there is nothing to show.
void TRonchiAnalysisForm::BuildFitPictures()
{
    FitOverview.Clear();
    FitPictures.clear();
    const int32_t n = int32_t(std::min(FitResult.Images.size(), Observations.size()));
    if (n == 0)
        return;
    int32_t width = 0, height = 0;
    FitOverviewSize(n, width, height);
    const int32_t columns = n == 1 ? 1 : 2;
    QImage overview(width, height, QImage::Format_RGB888);
    overview.fill(Qt::white);
    {
        QPainter painter(&overview);
        QFont font("Arial");
        // A size in pixels keeps the caption within its 20 pixel line whatever the screen's
        // resolution.
        font.setPixelSize(13);
        painter.setFont(font);
        painter.setPen(Qt::black);
        for (int32_t i = 0; i < n; ++i)
        {
            const TRonchiObservation& o = Observations[size_t(i)];
            const TRonchiImageFit& f = FitResult.Images[size_t(i)];
            // Cells are 468 by 180 pixels with a margin of 10. With two columns, image i = 3 lands
            // at x 478, y 190. Three pictures of 150 with gaps of 4 take 458 pixels, the width of
            // the caption's clip.
            const int32_t x = (i % columns) * 468 + 10, y = (i / columns) * 180 + 10;
            const std::string caption =
                UserFormat("%d: %s - z %.3f mm %s, corr. %.3f",
                           {i + 1, o.Name, f.Distance, f.Distance < 0 ? "before" : "behind", f.Correlation});
            // Saving the state limits the clip to the caption; the pictures below it would
            // otherwise be cut away.
            painter.save();
            painter.setClipRect(QRect(x, y, 458, 20));
            // This form of drawText places the baseline, so the ascent is added to keep the text
            // below the top of the cell.
            painter.drawText(QPoint(x, y + 2 + QFontMetrics(font).ascent()), Q(caption));
            painter.restore();
            painter.drawImage(x, y + 20, Rendered(o.Image, o.Mask, 150, 0, 1));
            painter.drawImage(x + 154, y + 20, Rendered(f.ModelImage, o.Mask, 150, 0, 1));
            painter.drawImage(x + 308, y + 20, Rendered(f.ResidualImage, o.Mask, 150, -0.5, 0.5));
        }
    }
    FitOverview.Assign(overview);
    for (int32_t i = 0; i < n; ++i)
    {
        const TRonchiObservation& o = Observations[size_t(i)];
        const TRonchiImageFit& f = FitResult.Images[size_t(i)];
        // Three pictures of 300 with borders and gaps of 4 make 916 by 308, hence the positions 4,
        // 308 and 612.
        QImage picture(916, 308, QImage::Format_RGB888);
        picture.fill(Qt::white);
        QPainter painter(&picture);
        painter.drawImage(4, 4, Rendered(o.Image, o.Mask, 300, 0, 1));
        painter.drawImage(308, 4, Rendered(f.ModelImage, o.Mask, 300, 0, 1));
        painter.drawImage(612, 4, Rendered(f.ResidualImage, o.Mask, 300, -0.5, 0.5));
        // The painter has to let go of the image before it is handed on.
        painter.end();
        FitPictures.emplace_back();
        FitPictures.back().Assign(picture);
    }
}

// Draws from the stored wavefront and PSF data without calculating anything anew, so it can be
// repeated at little cost. When no PSF could be made, the map is still drawn and the other two
// views are left alone.
void TRonchiAnalysisForm::DrawResultPictures()
{
    if (!HasResult)
        return;
    roddier::DrawWavefrontMap(FitResult.Wavefront, ImageMap, true, 1);
    if (PsfData.Valid && PsfData.Psf.Width() > 0)
    {
        DrawPsf(PsfData.Psf, ImagePSF, 2);
        DrawMtfGraph(PsfData, ImageMTF);
    }
}

} // namespace ronchi
