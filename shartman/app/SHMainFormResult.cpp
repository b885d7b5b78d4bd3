// The evaluation side of the Shack-Hartmann window: staleness of the results, the two evaluation
// commands, the result page (reliability panel, Zernike table, summary, map, cross-sections,
// bars, PSF and MTF), the per-image charts and the enabled state of the commands.
#include "framework/image/OrvoZernike.h"
#include "framework/image/shared/OrvoTypes.h"
#include "framework/views/OrvoDraw.h"
#include "framework/views/OrvoFormFit.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/FieldFocus.h"
#include "platform/gui/FormParts.h"
#include "platform/gui/Graphics.h"
#include "shartman/app/SHMainFormUnit.h"
#include "shartman/engine/SHProtocol.h"
#include "shartman/engine/SHPupil.h"
#include "shartman/ui/SHPictures.h"

#include <QGuiApplication>
#include <QPalette>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>

namespace shartman
{

using namespace platform::formparts;
using framework::FloatToFixedStr;

namespace
{

std::string E(double v, int32_t decimals)
{
    return FormatFloatOrEmpty(v, decimals);
}

// A position outside the vector gives NaN instead of an invalid read, so ShowResult can run
// through every mode although a vector holds fewer entries. With three entries, At(v, 2) reads the
// last one and At(v, 3) gives NaN.
double At(const framework::TDoubleVector& v, int32_t i)
{
    return i >= 0 && i < int32_t(v.size()) ? v[size_t(i)] : std::numeric_limits<double>::quiet_NaN();
}

} // namespace

// The colours run from green for the best grade to red. The red sits in the default branch, so a
// value outside the named grades is shown as the worst and not as a good one.
platform::TColor SHReliabilityColor(TSHReliability grade)
{
    switch (grade)
    {
    case TSHReliability::srHigh:
        return platform::RGBToColor(176, 240, 176);
    case TSHReliability::srNormal:
        return platform::RGBToColor(200, 240, 208);
    case TSHReliability::srLimited:
        return platform::RGBToColor(255, 240, 160);
    default:
        return platform::RGBToColor(255, 160, 160);
    }
}

// Samples the map along its middle row and middle column into three vectors of equal length.
// Points outside the mask become NaN rather than being left out, which keeps each value at the
// index of its coordinate. The map height sets the number of samples for both directions; an empty
// map leaves all three vectors empty.
void ResultCrossSections(const TSHResult& r, framework::TDoubleVector& x, framework::TDoubleVector& horizontal,
                         framework::TDoubleVector& vertical)
{
    x.clear();
    horizontal.clear();
    vertical.clear();
    const int32_t n = r.Map.Height();
    // With an even height no row lies exactly in the centre and the one just after it is taken: n
    // = 4 gives row 2, whose own coordinate is 0.25.
    const int32_t mid = n / 2;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto value = [&](int32_t row, int32_t col)
    {
        // The bounds are tested before the mask is read, and the short-circuit keeps an outside
        // index from reaching it. The map width is tested as well because the horizontal loop runs
        // to the map height, which can be larger.
        const bool inside = row >= 0 && row < r.Mask.Height() && col >= 0 && col < r.Mask.Width() &&
                            col < r.Map.Width() && r.Mask[row][col] != 0;
        return inside ? r.Map[row][col] : nan;
    };
    for (int32_t i = 0; i < n; ++i)
    {
        // Coordinate of the pixel centre in the range -1 to 1. For n = 4 the samples lie at -0.75,
        // -0.25, 0.25 and 0.75, symmetric about zero and short of the pupil edge.
        x.push_back((i + 0.5) / n * 2 - 1);
        horizontal.push_back(value(mid, i));
        // The rows are read from the last to the first, so the vertical coordinate grows towards
        // row 0. With n = 4 the sample at -0.75 comes from row 3.
        vertical.push_back(value(n - 1 - i, mid));
    }
}

// ---- staleness -------------------------------------------------------------------------------

void TSHMainForm::ClearResult()
{
    // What a running evaluation computes no longer belongs to the measurement.
    if (EvaluationBusy())
    {
        // The flag is needed besides the stop request: a worker that finishes before it notices
        // the request still delivers an outcome, and EvaluationDone drops it because of this flag.
        RunInvalidated = true;
        Run->RequestStop();
    }
    // A failed analysis has no valid result but leaves its message on the panel, so the message
    // counts as something to clear too.
    if (Result.Valid || !Result.Message.empty())
    {
        Result = TSHResult();
        Optics = interferogram::TOpticsResult();
        ShowResult();
        DrawImageCharts();
        if (Contract.Active && !Contract.Batch && !Contract.OutDir.empty())
            platform::DeleteFile(Contract.OutDir + "result.ini");
    }
    // Runs even when there was no result to drop, since the images or the calibration source may
    // have changed and the commands depend on them.
    UpdateCommands();
}

// The stronger form of ClearResult, for changes that affect the reference or the spot positions.
// With both flags set, the next StartEvaluation builds the reference and measures the spots again;
// after ClearResult alone an analysis can reuse them.
void TSHMainForm::InvalidateEvaluation()
{
    ReferenceStale = true;
    EvaluationsStale = true;
    ClearResult();
}

// ---- the commands ----------------------------------------------------------------------------

void TSHMainForm::btEvaluateClick()
{
    // Tested here although StartEvaluation tests it too: ClearResult below would otherwise stop
    // the running evaluation and void its outcome.
    if (EvaluationBusy())
    {
        SetStatus(SHRunBusyText);
        return;
    }
    // The spot command produces no new analysis, so a result from the earlier spots must not stay
    // on display.
    ClearResult();
    StartEvaluation(false, false);
}

// The old result is not cleared first. It stays visible until EvaluationDone replaces it, and
// survives when the run is stopped.
void TSHMainForm::btAnalyzeClick()
{
    StartEvaluation(true, false);
}

bool TSHMainForm::EvaluateSpots(bool quiet)
{
    return RunEvaluationToEnd(false, quiet);
}

bool TSHMainForm::Analyze(bool quiet)
{
    return RunEvaluationToEnd(true, quiet);
}

// Blocking form of StartEvaluation for callers that need the outcome as a return value. False
// covers both a run that did not start and one that ended without success.
bool TSHMainForm::RunEvaluationToEnd(bool analysis, bool quiet)
{
    // The window keeps answering while it waits.
    bool outcome = false;
    // The handler writes to a local variable by reference, so this function must not return while
    // the run can still call it; the Wait below holds the frame until then.
    if (!StartEvaluation(analysis, quiet, [&outcome](bool ok) { outcome = ok; }))
        return false;
    Run->Wait();
    return outcome;
}

// The return value tells whether a run was started, not whether it succeeded; success is passed to
// `then` when the run ends. A refusal because of a running evaluation or bad input returns before
// `then` is ever used.
bool TSHMainForm::StartEvaluation(bool analysis, bool quiet, std::function<void(bool ok)> then)
{
    if (EvaluationBusy())
    {
        SetStatus(SHRunBusyText);
        return false;
    }
    // Must come before the job is made, because it moves the contents of the controls into
    // Measurement, which the job copies.
    const std::string error = ReadSetup();
    if (!error.empty())
    {
        SetStatus(error);
        if (!quiet && !Automated())
        {
            platform::ShowWarning(this, analysis ? "Analyze" : "Evaluate", error);
            // RefusedField is the first field whose number could not be read. It is null when the
            // refusal came from the sensor or system check.
            platform::FocusField(RefusedField);
        }
        return false;
    }
    // The spot command measures the spots again; an analysis only when they are stale. The
    // reference is built again when it is stale.
    const bool measureSpots = !analysis || ReferenceStale || EvaluationsStale || !Reference.Valid;
    // A stale reference makes measureSpots true as well, so it is rebuilt for an analysis too.
    // With everything current an analysis gets false for both and reuses reference and spots,
    // while the spot command gets true for the spots and false for the reference.
    const bool buildReference = measureSpots && (ReferenceStale || !Reference.Valid);
    // The worker gets copies: the window keeps showing and answering from its own.
    auto job = std::make_shared<TSHEvaluationJob>(
        TSHEvaluationJob{TSHMeasurement(Measurement), TSHReference(Reference), {}, {}, {}, false, false});
    job->Analysis = analysis;
    job->Quiet = quiet;
    job->Run.ReferenceCurrent = !buildReference;
    job->Run.EvaluationsCurrent = !measureSpots;
    job->Run.SpotsOnly = !analysis;
    job->Run.WithOptics = true;
    if (!Run)
        Run = std::make_unique<framework::TAnalysisRun>();
    // The flags describe one run and have to be reset before Start. RunInvalidated left over from
    // an earlier run would make EvaluationDone throw away the new outcome.
    RunInvalidated = CloseAfterRun = JobStopRequested = false;
    // Qt stacks override cursors, so this one needs exactly one restore: in the completion handler
    // after a run, or below when no run started.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The work step and the completion handler each hold a shared pointer to the job, so it lives
    // until both are released, even though this function has long returned.
    const bool started = Run->Start(
        [job](const platform::TProgressReport& report)
        {
            // The report is attached for the evaluation alone and taken off afterwards, since the
            // job lives on into the completion handler.
            job->Run.Progress = report;
            EvaluateMeasurement(job->Measurement, job->Reference, job->Result, job->Run);
            job->Run.Progress = nullptr;
            // Made from the job's copy and only for a newly built reference. Loading a picture can
            // take file access, which this keeps out of the window's own data.
            if (!job->Run.ReferenceCurrent)
                job->ReferencePicture = SHReferencePicture(job->Measurement);
        },
        [this](const std::string& stage, double fraction) { return ShowEvaluationProgress(stage, fraction); },
        [this, job, buildReference, measureSpots, then = std::move(then)](std::exception_ptr failure)
        {
            // Comes before EvaluationDone, which can open a warning; the dialog would otherwise
            // appear under the hourglass.
            QGuiApplication::restoreOverrideCursor();
            const bool ok = EvaluationDone(*job, buildReference, measureSpots, failure);
            // Carries out a close that CloseStopsEvaluation put off. The zero timer defers it to
            // the event loop, so that the window does not close inside this handler while `then`
            // is still to be called. A batch job does not close the window here.
            if (CloseAfterRun && !(Contract.Active && Contract.Batch))
                QTimer::singleShot(0, this, [this] { close(); });
            if (then)
                then(ok);
        });
    if (!started)
        QGuiApplication::restoreOverrideCursor();
    return started;
}

// Returning true asks the run to stop. The job's stop condition is remembered in JobStopRequested,
// so once seen it holds for the rest of the run. The stop test comes before the status line, which
// therefore shows no further stage after a stop.
bool TSHMainForm::ShowEvaluationProgress(const std::string& stage, double)
{
    if (StopWatch.StopDue(Contract))
        JobStopRequested = true;
    if (Run->StopRequested() || JobStopRequested)
        return true;
    SetStatus(stage + "...");
    return false;
}

// True means that a run was in progress and the close has to wait. The completion handler of
// StartEvaluation then calls close() again, once the run has ended.
bool TSHMainForm::CloseStopsEvaluation()
{
    if (!EvaluationBusy())
        return false;
    CloseAfterRun = true;
    Run->RequestStop();
    return true;
}

// Takes the job's outcome over into the window in stages: images, reference, spots, analysis. Each
// stage can end the sequence with false, and what was taken over before it stays. The parts are
// moved out of the job, so it must not be used for them afterwards.
bool TSHMainForm::EvaluationDone(TSHEvaluationJob& job, bool buildReference, bool measureSpots,
                                 std::exception_ptr failure)
{
    if (failure)
    {
        try
        {
            // Rethrowing is the way to learn the type of the stored exception. A stop ends quietly
            // with the window's data untouched; other exceptions pass on to the code that runs the
            // completion handler.
            std::rethrow_exception(failure);
        }
        catch (const platform::EStopped&)
        {
            return false;
        }
    }
    // A change while it ran: the outcome belongs to the measurement as it was.
    if (RunInvalidated)
        return false;
    // The images loaded, the calibration masters and the evaluations stay with the window.
    Measurement.Images = std::move(job.Measurement.Images);
    Measurement.Dark = std::move(job.Measurement.Dark);
    if (buildReference)
    {
        // The hook is called before the new reference is put in place, the same order as in
        // EnsureReference.
        if (OnReferenceBuilt)
            OnReferenceBuilt();
        Reference = std::move(job.Reference);
        ReferencePicture = std::move(job.ReferencePicture);
        // An empty text stands for success, so the message is passed on only when the reference is
        // not valid.
        if (!ShowReferenceOutcome(Reference.Valid ? std::string() : job.Result.Message, job.Quiet))
            return false;
    }
    // Has to follow the reference stage: ShowReferenceOutcome marks the evaluations stale, and
    // ShowSpotsOutcome takes that mark away again for the spots measured in this run.
    if (measureSpots)
    {
        if (OnSpotsEvaluated)
            OnSpotsEvaluated();
        if (!ShowSpotsOutcome(job.Run, job.Quiet))
            return false;
    }
    if (!job.Analysis)
        return true;
    // A failed analysis is stored as well, because ShowResult and ShowAnalysisOutcome take the
    // reason from its message.
    Result = std::move(job.Result);
    Optics = std::move(job.Run.Optics);
    return ShowAnalysisOutcome(job.Quiet);
}

bool TSHMainForm::ShowSpotsOutcome(const TSHEvaluationRun& run, bool quiet)
{
    // Cleared even when no image passed: the spots were measured with the present settings, so an
    // analysis need not repeat it until something changes.
    EvaluationsStale = false;
    AutoPupilCircle = run.AutoPupilCircle;
    bool ok = true;
    if (run.Evaluated < 1)
    {
        // The reasons go with the text: a job's result and a log have no column to look at.
        std::string text = "No measurement image could be evaluated - see the column Note.";
        if (const std::string failed = FailedImagesText(Measurement); !failed.empty())
            text += " " + failed;
        SetStatus(text);
        if (!quiet && !Automated())
            platform::ShowWarning(this, "Evaluate", text);
        ok = false;
    }
    else
        SetStatus(platform::Format("Spots measured: %d of %d enabled images valid.",
                                   {run.Evaluated, EnabledImageCount(Measurement)}));
    // Refreshed after success and failure alike, since the status text sends the user to the notes
    // in this table.
    ShowImagesGrid();
    UpdateCommands();
    return ok;
}

bool TSHMainForm::ShowAnalysisOutcome(bool quiet)
{
    // A job writes the pictures drawn here before the result page was ever shown.
    if (Contract.Active)
        LayoutUnshownPages();
    ShowResult();
    ShowImagesGrid();
    ShowSensorInfo();
    UpdateCommands();
    if (!Result.Valid)
    {
        SetStatus("Analysis failed: " + Result.Message);
        if (!quiet && !Automated())
            platform::ShowWarning(this, "Analyze", Result.Message);
        return false;
    }
    // The page is brought forward only after success; a failure leaves the user on the page where
    // the input can be corrected.
    PageMain->setCurrentWidget(tsResult);
    SetStatus(platform::Format(
        "Done: wavefront PV %s nm, RMS %s nm, Strehl %s, reliability %s (%d images, %d lenslets).",
        {FloatToFixedStr(Result.PvNm, 1), FloatToFixedStr(Result.RmsNm, 1), FloatToFixedStr(Result.Strehl, 3),
         SHReliabilityName(Result.Reliability), Result.ImageCount, int32_t(Result.Lenslets.size())}));
    // Comes after ShowResult, so the pictures are already drawn from this result. Batch jobs are
    // left out here.
    if (Contract.Active && !Contract.Batch && !Contract.OutDir.empty())
        framework::WriteSetupOutputs(
            Contract, [this](std::string& e) { return WriteJobOutputs(e); },
            [this](const std::string& status) { SetStatus(status); });
    return true;
}

// ---- the result page -------------------------------------------------------------------------

void TSHMainForm::ShowResult()
{
    QPalette palette = pnReliability->palette();
    gridResult->setColumnCount(8);
    static const char* headers[] = {"n", "m", "Name", "Coef [nm]", "Sigma [nm]", "Waves", "Circle fit [nm]", "Note"};
    static const int32_t widths[] = {24, 27, 120, 64, 69, 56, 80, 61};
    for (int32_t c = 0; c < 8; ++c)
    {
        // The captions are ordinary cells in row 0, which is why the terms start in row 1 and the
        // table needs at least one row.
        SetCell(gridResult, 0, c, headers[c]);
        SetColumnWidthForCaption(gridResult, c, framework::FitScale96(this, widths[c]));
    }
    if (!Result.Valid)
    {
        palette.setColor(QPalette::Window, platform::ColorToQColor(platform::clBtnFace));
        pnReliability->setPalette(palette);
        lbReliability->setText(Result.Message.empty() ? "No result yet - press Analyze."
                                                      : Q("No result: " + Result.Message));
        DrawResultPictures();
        // Cuts the table down to the caption row, which removes the terms of the previous result.
        gridResult->setRowCount(1);
        MemoSummary->clear();
        return;
    }
    const TSHResult& r = Result;
    palette.setColor(QPalette::Window, platform::ColorToQColor(SHReliabilityColor(r.Reliability)));
    pnReliability->setPalette(palette);
    // Turns a bulleted list into one line: "- a\r\n- b" becomes "a; b".
    std::string reasons = platform::ReplaceAll(platform::ReplaceAll(r.ReliabilityText, "\r\n", "; "), "- ", "");
    lbReliability->setText(Q("Reliability " + SHReliabilityName(r.Reliability) + ": " + reasons + ".   Wavefront PV " +
                             FloatToFixedStr(r.PvNm, 1) + " nm, RMS " + FloatToFixedStr(r.RmsNm, 1) + " nm, Strehl " +
                             FloatToFixedStr(r.Strehl, 3)));
    DrawResultPictures();
    const double lambda = Measurement.Sensor.WavelengthNm;
    gridResult->setRowCount(std::max(1, r.ModeCount));
    // Mode j goes into row j. Mode 0, the piston, is skipped and its row holds the captions; 15
    // modes thus fill rows 1 to 14.
    for (int32_t j = 1; j < r.ModeCount; ++j)
    {
        int32_t n = 0, m = 0;
        framework::AnsiZernikeNM(j, n, m);
        const double a = At(r.Annular, j);
        SetCell(gridResult, j, 0, std::to_string(n));
        SetCell(gridResult, j, 1, std::to_string(m));
        SetCell(gridResult, j, 2, framework::ZernikeTermName(n, m));
        SetCell(gridResult, j, 3, FloatToFixedStr(a, 2));
        SetCell(gridResult, j, 4, FloatToFixedStr(At(r.AnnularSigma, j), 2));
        // Nanometres divided by the wavelength in nanometres: 55 nm at 550 nm gives 0.1000 waves.
        SetCell(gridResult, j, 5, FloatToFixedStr(a / lambda, 4));
        SetCell(gridResult, j, 6, FloatToFixedStr(At(r.Coefficients, j), 2));
        // The list of excluded modes may be shorter than the mode count; modes beyond its end
        // count as kept.
        SetCell(gridResult, j, 7, j < int32_t(r.Excluded.size()) && r.Excluded[size_t(j)] ? "removed" : "");
    }
    // The term names ("Astigmatism 45 deg") are shown whole.
    const QAbstractItemView* view = gridResult;
    // Called through the base class because QTableView makes sizeHintForColumn protected, while it
    // is public in QAbstractItemView. The column is widened if needed but not narrowed.
    gridResult->setColumnWidth(2, std::max(gridResult->columnWidth(2), view->sizeHintForColumn(2)));
    GridResize(gridResult);
    std::vector<std::string> lines;
    // The lower bound of 1e-9 keeps a perfect wavefront from dividing by zero. A PV of 110 nm at
    // 550 nm reads lambda/5.0.
    lines.push_back(platform::Format(
        "Wavefront error PV %s +- %s nm (lambda/%s), RMS %s +- %s nm (lambda/%s), Strehl %s +- %s%s",
        {FloatToFixedStr(r.PvNm, 1), FloatToFixedStr(r.PvSigma, 1), FloatToFixedStr(lambda / std::max(r.PvNm, 1e-9), 1),
         FloatToFixedStr(r.RmsNm, 1), FloatToFixedStr(r.RmsSigma, 1),
         FloatToFixedStr(lambda / std::max(r.RmsNm, 1e-9), 1), FloatToFixedStr(r.Strehl, 3),
         FloatToFixedStr(r.StrehlSigma, 3), Optics.Ok ? " (PSF " + FloatToFixedStr(Optics.Strehl, 3) + ")" : ""}));
    lines.push_back(platform::Format(
        "Modal PV / RMS %s / %s nm, zonal %s / %s nm; astigmatism %s, coma %s, trefoil %s, spherical %s nm RMS",
        {FloatToFixedStr(r.ModalPv, 1), FloatToFixedStr(r.ModalRms, 1), E(r.ZonalPv, 1), E(r.ZonalRms, 1),
         E(r.Astigmatism, 1), E(r.Coma, 1), E(r.Trefoil, 1), E(r.Spherical, 1)}));
    // The test at the centre of curvature reports the surface and its conic. The other modes
    // report a focus offset, provided it is not NaN; it is converted from millimetres, so 0.0125
    // becomes 12.5 um.
    if (Measurement.System.TestMode == TSHTestMode::tmCenterOfCurvature)
        lines.push_back(platform::Format(
            "Surface PV / RMS %s / %s nm; best-fit conic %s +- %s (target %s, correction %s %%)",
            {FloatToFixedStr(r.SurfacePv, 1), FloatToFixedStr(r.SurfaceRms, 1), E(r.BestConic, 4),
             E(r.BestConicSigma, 4), FloatToFixedStr(Measurement.System.ConicTarget, 3), E(r.ConicPercent, 1)}));
    else if (!std::isnan(r.DefocusMm))
        lines.push_back(platform::Format("Defocus term %s nm RMS = focus offset %s um",
                                         {FloatToFixedStr(At(r.Annular, framework::AnsiZernikeIndex(2, 0)), 1),
                                          FloatToFixedStr(r.DefocusMm * 1000, 1)}));
    lines.push_back(platform::Format(
        "%d images, %d lenslets (%s across the pupil), Zernike order %d (%d modes), pupil %s, %s, r %s px (%s), slope "
        "residual %s nm",
        {r.ImageCount, int32_t(r.Lenslets.size()), FloatToFixedStr(r.LensletsAcross, 1), r.ZernikeOrder, r.ModeCount,
         FloatToFixedStr(r.Pupil.CenterX, 1), FloatToFixedStr(r.Pupil.CenterY, 1), FloatToFixedStr(r.Pupil.Radius, 1),
         r.PupilAuto ? "automatic" : "entered", FloatToFixedStr(r.FitResidual, 1)}));
    if (!r.Notes.empty())
        lines.push_back("Warnings: " + platform::ReplaceAll(r.Notes, "\r\n", " "));
    // Texts taken from the result can carry carriage returns, which are removed so that single
    // line feeds separate the lines.
    MemoSummary->setPlainText(Q(platform::ReplaceAll(platform::JoinLines(lines, "\n"), "\r", "")).trimmed());
}

// PSF and MTF depend on Optics as well as on Result. The early return after drawing them is the
// one path that skips the two placeholders at the end, so a valid result without optics still
// clears the old pictures.
void TSHMainForm::DrawResultPictures()
{
    if (!Result.Valid)
    {
        Zoomers.DrawPlaceholder(ImageMap, "Wavefront");
        Zoomers.DrawPlaceholder(ImageProfile, "Cross-sections");
        Zoomers.DrawPlaceholder(ImageZernike, "Zernike coefficients");
    }
    else
    {
        const TSHResult& r = Result;
        const std::string title = Measurement.Options.Reconstruction == TSHReconstruction::rcZonal
                                      ? std::string("Wavefront error (zonal)")
                                      : "Wavefront error (modal, order " + std::to_string(r.ZernikeOrder) + ", " +
                                            std::to_string(r.ModeCount) + " modes)";
        framework::DrawMapWithScale(ImageMap, r.Map, r.Mask, title, framework::TMapPalette::mpJet, "nm", false);
        framework::TDoubleVector x, h, v;
        ResultCrossSections(r, x, h, v);
        framework::TGraphSeriesArray series(2);
        framework::MakeGraphSeries(series[0], x, h, platform::RGBToColor(0, 64, 192), framework::TSeriesStyle::ssLine,
                                   "horizontal (x)");
        framework::MakeGraphSeries(series[1], x, v, platform::RGBToColor(208, 128, 0), framework::TSeriesStyle::ssLine,
                                   "vertical (y)");
        framework::TGraphOptions o;
        framework::InitGraphOptions(o, "Cross-sections of the wavefront", "pupil coordinate", "nm");
        // The full pupil is shown even when the masked samples end earlier, so cross-sections of
        // different results share one axis.
        o.FixedX = true;
        o.XMin = -1;
        o.XMax = 1;
        framework::DrawXYChart(ImageProfile, series, o);
        DrawSHZernikeBars(ImageZernike, r, "Zernike coefficients (n, m)");
        if (Optics.Ok)
        {
            framework::DrawPsfImage(ImagePSF, Optics.PsfCrop, "PSF (Strehl " + FloatToFixedStr(Optics.Strehl, 3) + ")");
            framework::TGraphSeriesArray mtf(2);
            framework::MakeGraphSeries(mtf[0], Optics.MtfFreq, Optics.Mtf, platform::RGBToColor(0, 64, 192),
                                       framework::TSeriesStyle::ssLine, "measured");
            framework::MakeGraphSeries(mtf[1], Optics.MtfFreq, Optics.PerfectMtf, platform::RGBToColor(128, 128, 128),
                                       framework::TSeriesStyle::ssDash, "perfect");
            framework::TGraphOptions mo;
            framework::InitGraphOptions(mo, "MTF", "frequency / cut-off", "");
            mo.FixedY = true;
            mo.YMin = 0;
            // A little above 1, so that a curve starting at full contrast does not run along the
            // frame.
            mo.YMax = 1.02;
            mo.FixedX = true;
            mo.XMin = 0;
            mo.XMax = 1;
            framework::DrawXYChart(ImageMTF, mtf, mo);
            return;
        }
    }
    Zoomers.DrawPlaceholder(ImagePSF, "PSF");
    Zoomers.DrawPlaceholder(ImageMTF, "MTF");
}

void TSHMainForm::DrawImageCharts()
{
    const TSHResult& r = Result;
    // The test for an empty index list also protects the front() and back() calls below.
    if (!r.Valid || r.ImageIndex.empty())
    {
        Zoomers.DrawPlaceholder(ImageStability, "RMS of the single images");
        Zoomers.DrawPlaceholder(ImageTilt, "Tilt of the single images");
        return;
    }
    framework::TDoubleVector x;
    // Images are numbered from 1 on the axis. Indices 0 and 2 appear at 1 and 3, so an image
    // without a share in the result leaves a gap.
    for (int32_t index : r.ImageIndex)
        x.push_back(index + 1);
    framework::TGraphSeriesArray rms(2);
    framework::MakeGraphSeries(rms[0], x, r.ImageRms, platform::RGBToColor(0, 64, 192),
                               framework::TSeriesStyle::ssLinePoints, "RMS of the image");
    // Two points are enough for the level line of the combined result across all images.
    framework::MakeGraphSeries(rms[1], {x.front(), x.back()}, {r.RmsNm, r.RmsNm}, platform::RGBToColor(128, 128, 128),
                               framework::TSeriesStyle::ssDash, "result");
    framework::TGraphOptions o;
    framework::InitGraphOptions(o, "RMS of the single images", "image", "nm");
    o.FixedX = true;
    // The half step on both sides gives a usable axis even for a single image: image 3 alone spans
    // 2.5 to 3.5. The first and last entries serve as limits, which relies on ascending indices.
    o.XMin = x.front() - 0.5;
    o.XMax = x.back() + 0.5;
    o.IncludeZero = true;
    framework::DrawXYChart(ImageStability, rms, o);
    framework::TGraphSeriesArray tilt(2);
    framework::MakeGraphSeries(tilt[0], x, r.ImageTiltX, platform::RGBToColor(192, 0, 0),
                               framework::TSeriesStyle::ssLinePoints, "tilt x Z(1,1)");
    framework::MakeGraphSeries(tilt[1], x, r.ImageTiltY, platform::RGBToColor(0, 128, 0),
                               framework::TSeriesStyle::ssLinePoints, "tilt y Z(1,-1)");
    framework::InitGraphOptions(o, "Tilt of the single images", "image", "nm RMS");
    o.FixedX = true;
    o.XMin = x.front() - 0.5;
    o.XMax = x.back() + 0.5;
    o.IncludeZero = true;
    framework::DrawXYChart(ImageTilt, tilt, o);
}

// Derives every enabled state anew from the data, so it can be called after any change and in any
// order. Buttons and menu entries of the same command get the same condition.
void TSHMainForm::UpdateCommands()
{
    const bool result = Result.Valid;
    const bool images = EnabledImageCount(Measurement) > 0;
    bool cal = false;
    switch (Measurement.CalSource)
    {
    case TSHCalSource::csImage:
        cal = !Measurement.RefImageFile.empty();
        break;
    case TSHCalSource::csFile:
        cal = !Measurement.CalFile.empty();
        break;
    default:
        // The ideal grid is fitted to a measurement image, so without an enabled image there is
        // nothing to save.
        cal = images;
        break;
    }
    for (QPushButton* b : {btShowProtocol, btSaveProtocol, btExportWft})
        b->setEnabled(result);
    for (QAction* a : {mnShowProtocol, mnSaveProtocol, mnExportWft})
        a->setEnabled(result);
    for (QPushButton* b : {btAnalyze, btEvaluate, btAutoPupil})
        b->setEnabled(images);
    for (QAction* a : {mnAnalyze, mnEvaluate, mnAutoPupil})
        a->setEnabled(images);
    btRemoveImage->setEnabled(CurrentImage >= 0 && CurrentImage < int32_t(Measurement.Images.size()));
    // Counts all images, including disabled ones, unlike the evaluation commands, which need at
    // least one enabled image.
    btClearImages->setEnabled(!Measurement.Images.empty());
    btSaveCalFile->setEnabled(cal);
    mnSaveCal->setEnabled(cal);
}

} // namespace shartman
