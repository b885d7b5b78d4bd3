// The other analyses and tools opened from the main window: the multi-frame, field-star, chromatic
// and multi-plane windows get the window's instrument and solver settings, the set last read
// preloads them, a job runs them unattended, and a result they hand back becomes the window's
// result (display, exports, sets and job outputs then apply to it as to a pair result). Also the
// defocus calculator, the manual disc window and the GUI and multi-plane self tests.
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/System.h"
#include "roddier/app/DefocusCalculatorUnit.h"
#include "roddier/app/MainUnit.h"
#include "roddier/app/MainUnitSet.h"
#include "roddier/app/ManualDiskMeasureUnit.h"
#include "roddier/app/uAbout.h"
#include "roddier/chromatic/ui/ChromaticFormUnit.h"
#include "roddier/field/ui/FullFrameFormUnit.h"
#include "roddier/multiframe/MultiFrameAnalysis.h"
#include "roddier/multiframe/MultiFrameLines.h"
#include "roddier/multiframe/ui/MultiFrameFormUnit.h"
#include "roddier/multiplane/ui/MultiPlaneFormUnit.h"
#include "roddier/views/GuiLayout.h"

#include <QApplication>
#include <algorithm>
#include <cmath>
#include <memory>

namespace roddier
{
namespace
{

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string Text(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

// The largest |position| among the planes in use that have one; 0 when there is none.
double LargestPlanePositionMm(const TDiffractionTaskData& task)
{
    // Planes at -3.2 and 2.5 mm give 3.2. Planes that all lie at 0 give the same 0 as a task
    // without positions, and OpenMultiPlane then falls back on the instrument's defocus.
    double largest = 0;
    for (const TDiffractionTaskPlane& p : task.Planes)
        if (p.Use && p.HasPosition && std::isfinite(p.PositionMm))
            largest = std::max(largest, std::fabs(p.PositionMm));
    return largest;
}

// Whether every pair of the series took its defocus from its disc size (no frame or instrument
// value).
bool DefocusDerived(const TMultiFrameStatistics& s)
{
    // std::all_of is true for an empty range, so without this test a series with no pairs would
    // count as derived.
    if (s.PairSummaries.empty())
        return false;
    // Both sides of a pair must be derived: one frame with another defocus source makes the answer
    // false for the whole series.
    return std::all_of(s.PairSummaries.begin(), s.PairSummaries.end(),
                       [](const TPairSummary& p)
                       {
                           return p.IntraDefocusSource == TDefocusSource::dsDiscDerived &&
                                  p.ExtraDefocusSource == TDefocusSource::dsDiscDerived;
                       });
}

} // namespace

// Without a hook this blocks in the dialog's own event loop until it closes. Callers keep the
// dialog on the stack and read its fields afterwards, and some test the return value against
// QDialog::Accepted, so a hook has to return a dialog code too.
int TMainForm::ShowModal(QDialog& dialog)
{
    return ShowModalHook ? ShowModalHook(dialog) : dialog.exec();
}

// Turns the main window's fields into the options of a multi-frame (false) or field-star (true)
// analysis. Several settings exist twice, in the options and in their nested DM part, and are
// filled from the same locals so that the two agree. The call also applies the solver globals, so
// it is more than a read of the fields.
TMultiFrameOptions TMainForm::OtherAnalysisOptions(bool fieldAnalysis)
{
    TMultiFrameOptions o = DefaultMultiFrameOptions();
    // Index 1 is the negative sign; any other index, including -1 for no selection, gives +1.
    const int32_t sign = cbDefocusSign->currentIndex() == 1 ? -1 : 1;
    const bool autocollimation = cbAutocolimation->isChecked();
    // Out-of-range entries are moved to the nearest limit without a message: 50 iterations become
    // 100, and an order of 25 in the next line becomes 20.
    const int32_t iterations = std::clamp(ParseIntDefault(Text(edIterations), 2500), 100, 30000);
    const int32_t order = std::clamp(ParseIntDefault(Text(edZernikeOrder), 8), 2, 20);
    o.Model = rbMode->ItemIndex() == 1 ? TMultiFrameModel::mfmDiffraction : TMultiFrameModel::mfmSOR;
    TAdvancedOptions& dm = o.DM;
    dm.SorIterations = iterations;
    dm.ZernikeOrder = order;
    dm.MaxPasses = std::max(1, ParseIntDefault(Text(edIterations_Adv), 3));
    dm.InitialStep = ParseFloatDefault(Text(edIniStep), 1);
    dm.MinStep = ParseFloatDefault(Text(edMinStep), 0.5);
    dm.ManualGrid = ParseIntDefault(Text(edGridSize), 0);
    dm.DefocusSign = sign;
    dm.Autocollimation = autocollimation;
    // The flags are the inverse of the check boxes: an unticked box sets the Remove flag.
    // OpenMultiPlane inverts the same five boxes, so a change of meaning has to be made in both
    // places.
    dm.RemoveTilt = !cbRemoveTilt->isChecked();
    dm.RemoveDefocus = !cbRemoveDefocus->isChecked();
    dm.RemoveComa = !cbRemoveComa->isChecked();
    dm.RemoveAstigmatism = !cbRemoveAstigmatism->isChecked();
    dm.RemoveSpherical = !cbRemoveSpherical->isChecked();
    ReadDmCombos(dm);
    // The relaxation is fixed and not read from a field. SORRelaxation below repeats the number,
    // so the two have to be changed together.
    dm.SorOmega = 1.65;
    ApplySolverGlobals();
    // A shift of 0 is allowed for a multi-frame series, while a field analysis raises it to 3 px.
    o.MaxShiftPx = std::clamp(ParseIntDefault(Text(edMaxShift), 40), fieldAnalysis ? 3 : 0, 250);
    o.SubPixelStep = std::clamp(ParseFloatDefault(Text(edSubPixel), 0.05), 0.02, 1.0);
    // A field analysis registers whatever the check box says and keeps the registration method of
    // the default options.
    if (fieldAnalysis)
        o.UseRegistration = true;
    else
    {
        // With nothing selected the index is -1; the clamp makes it 0, so the cast stays within
        // the three methods offered.
        o.RegistrationMethod = TRegistrationMethod(std::clamp(ComboRegMethod->currentIndex(), 0, 2));
        o.UseRegistration = cbZarovnat->isChecked();
    }
    o.Iterations = iterations;
    o.ZernikeOrder = order;
    o.RotateExtra180 = cbRotateExtra180->isChecked();
    o.AutoCollimation = autocollimation;
    // Copied from the DM part and not read from the boxes again, so the inversion is done once.
    o.RemoveTilt = dm.RemoveTilt;
    o.RemoveDefocus = dm.RemoveDefocus;
    o.RemoveComa = dm.RemoveComa;
    o.RemoveAstigmatism = dm.RemoveAstigmatism;
    o.RemoveSpherical = dm.RemoveSpherical;
    o.SORRelaxation = 1.65;
    // The distance counts only with its box ticked and outside autocollimation; otherwise it is 0,
    // and a negative entry becomes 0 as well. A field analysis leaves the default value in place.
    if (!fieldAnalysis)
        o.ArtificialStarDistanceM = cbCompensateStar->isChecked() && !autocollimation
                                        ? std::max(0.0, ParseFloatDefault(Text(edArtificialStarDistanceM), 0))
                                        : 0;
    return o;
}

// ---- multi-frame ----------------------------------------------------------------------------------

void TMainForm::OpenMultiFrameWindow()
{
    TRoddierInstrument instrument;
    int32_t sign = 1;
    std::string message;
    if (!ReadInstrument(instrument, sign, message))
    {
        RefuseInstrument(message);
        return;
    }
    const double d = ParseFloatDefault(Text(edDiskDiameterPx), 0);
    const double o = ParseFloatDefault(Text(edCentralObstructionPct), 0) / 100;
    // 0 asks for automatic detection and passes; -1, 3 and 4 are refused, 4.5 is accepted.
    if (d < 0 || (d > 0 && d <= 4))
    {
        ShowMessageBox("Disc diameter", "Enter 0 for automatic detection or a default diameter greater than 4 px.",
                       TMsgDlgType::mtError);
        return;
    }
    const TMultiFrameOptions options = OtherAnalysisOptions(false);
    TMultiFrameForm window(this, instrument, d, o, sign, options);
    // The options saved in a set are read after the window has received those of the main window's
    // fields, and only if the set's method is multi-frame. A set of another method leaves the
    // fields' values in force.
    const TRoddierSetMethod method = RememberedSetMethod(*this);
    if (method == TRoddierSetMethod::smMultiFrame)
        window.ReadOptions(&SetMultiFrameOptions);
    // The order is a priority: the test variable comes before a job, and a job before the
    // preloading of a set's frame list for interactive use.
    const std::string test = platform::GetEnv("RODDIER_TEST_MULTIFRAME").value_or("");
    if (!test.empty())
        window.StartScripted(test);
    else if (JobAutoRun)
        window.StartWithList(SetFrameList);
    else if (method == TRoddierSetMethod::smMultiFrame && !SetFrameList.empty())
        window.ParseFrameList(SetFrameList);
    ShowModal(window);
    // The first error is kept: a text already in BatchErrorText names the earlier cause and is not
    // replaced by the general one.
    if (JobAutoRun && !window.ResultAvailable && BatchErrorText.empty())
        BatchErrorText = window.JobError.empty() ? "MultiFrame: no result" : window.JobError;
    // Returning before ClearAll leaves the result shown so far untouched when the window closes
    // without a new one.
    if (!window.ResultAvailable)
        return;

    // Clearing comes before the assignments, since it would otherwise wipe the values just taken
    // over. The new result lives in the dialog until then and is not affected.
    ClearAll();
    ResultKind = TRoddierResultKind::rkMultiFrame;
    MultiFrameLines = MultiFrameFrameLines(window.Frames);
    window.WriteOptions(MultiFrameOptionLines);
    Result = std::move(window.CombinedResult);
    MultiFrameStats = window.Statistics;
    MultiFrameOptionsUsed = window.Options;
    // The magnitude is kept here, while Calibration.DefocusMm below receives the signed mean: -3.1
    // mm is stored as 3.1 here and as -3.1 there.
    MultiFrameDefocusMm = std::fabs(window.Statistics.DefocusMeanMm);
    const TMultiFrameStatistics& s = MultiFrameStats;
    // Starts from empty facts so that fields not set here, such as Positions, hold nothing from an
    // earlier analysis.
    OtherResultFacts = {};
    OtherResultFacts.Count = s.UsedPairs;
    OtherResultFacts.Total = s.PairCount;
    OtherResultFacts.MeanRmsNm = s.PairRmsMean;
    OtherResultFacts.SpreadNm = s.PairRmsSD;
    // Line breaks are replaced because the warnings end up in one line of text, where the job
    // outputs join further notes with " | ".
    OtherResultFacts.Warning = LineBreaksAsBlanks(s.Warnings);
    OtherResultFacts.SecondWarning = s.Drift ? LineBreaksAsBlanks(s.DriftText) : std::string();
    StarMeansValid = false;
    ResultValid = true;
    RecordProvenance("MultiFrame (combined map)", s.Backends);
    Calibration = {};
    // The reference radius takes precedence: 100 px gives a diameter of 200. Without one the mean
    // disc size is used the other way round: 180 px gives a radius of 90.
    if (s.ReferenceRadiusPx > 0)
    {
        Calibration.DiscRadiusPx = s.ReferenceRadiusPx;
        Calibration.DiscDiameterPx = 2 * s.ReferenceRadiusPx;
    }
    else
    {
        Calibration.DiscDiameterPx = s.DiscMeanPx;
        Calibration.DiscRadiusPx = s.DiscMeanPx / 2;
    }
    Calibration.Obstruction = o;
    Calibration.DefocusMm = s.DefocusMeanMm;
    // One frame with a defocus from another source is enough to count the defocus as specified; a
    // series without pair summaries counts as specified too.
    Calibration.DefocusSpecified = !DefocusDerived(s);
    Calibration.FRatio = instrument.FocalLengthMm / instrument.ApertureMm;
    Calibration.PixelUm = instrument.PixelSizeUm * instrument.Binning;
    FinishAdoptedResult("Multi-image statistics: " + MultiFrameSummary(s), MultiFrameSummary(s));
}

// The common last step of taking over a result. The caller must already have set ResultKind,
// Result, Calibration and ResultValid, because the action states, the views and the hook work on
// them.
void TMainForm::FinishAdoptedResult(const std::string& statistics, const std::string& status)
{
    StatisticsText = statistics;
    UpdateActionStates();
    PageControl1->setCurrentWidget(TabResults);
    // A view that cannot be drawn does not undo the result: the exception ends here, and the
    // status and the hook still follow.
    try
    {
        RefreshResultViews();
    }
    catch (const std::exception& e)
    {
        // The wavefront views are drawn; the optical views wait for a defocus (their message says so).
        SetStatus(e.what());
    }
    SetStatus(status);
    // Called last, so the hook finds the result, its statistics and the status text in place.
    if (AfterResultHook)
        AfterResultHook(*this);
}

// ---- field stars ----------------------------------------------------------------------------------

void TMainForm::OpenFullFrameWindow()
{
    TRoddierInstrument instrument;
    int32_t sign = 1;
    std::string message;
    if (!ReadInstrument(instrument, sign, message))
    {
        RefuseInstrument(message);
        return;
    }
    const double o = ParseFloatDefault(Text(edCentralObstructionPct), 0) / 100;
    // Written as a negated range so that a value that is not a number is refused as well. An entry
    // of 94 passes as 0.94, an entry of 95 does not.
    if (!(o >= 0 && o < 0.95))
    {
        ShowMessageBox("Obstruction", "Obstruction must be from 0 to less than 95%.", TMsgDlgType::mtError);
        return;
    }
    const TMultiFrameOptions options = OtherAnalysisOptions(true);
    TFullFrameForm window(this, instrument, sign, options, o);
    std::string setIntra, setExtra;
    RememberedSetFieldImages(*this, setIntra, setExtra);
    // A job hands over the set's paths even when they are empty, and the failure then comes back
    // through FirstError. Interactive use preloads only from a field-star set that names an intra
    // image.
    if (JobAutoRun)
        window.StartScripted(setIntra, setExtra, &SetFieldOptions);
    else if (RememberedSetMethod(*this) == TRoddierSetMethod::smFullFrame && !setIntra.empty())
    {
        window.ReadOptions(SetFieldOptions);
        try
        {
            // Images that cannot be loaded lead to a warning only; the window still opens and
            // others can be chosen there.
            window.LoadFromSet(setIntra, setExtra);
        }
        catch (const std::exception& e)
        {
            ShowMessageBox("FullFrame", std::string("Images of the set not loaded: ") + e.what(),
                           TMsgDlgType::mtWarning);
        }
    }
    ShowModal(window);
    if (JobAutoRun && !window.HasResults && BatchErrorText.empty())
        BatchErrorText = window.FirstError.empty() ? "FullFrame: no result" : window.FirstError;
    if (!window.HasResults)
        return;

    // A reference into the dialog, valid until this method returns; values needed later are copied
    // into members below.
    const TFullFrameStatistics& s = window.FieldStatistics;
    ClearAll();
    ResultKind = TRoddierResultKind::rkFullFrame;
    // With 40 stars found, 12 selected and 10 solved, StarCount is 10, FullFrameSelected 12 and
    // FullFrameCandidates 40.
    StarCount = s.SolvedCount;
    FullFrameSelected = s.SelectedCount;
    FullFrameCandidates = s.StarCount;
    StarMeanRms = s.MeanRmsNm;
    FullFrameRmsSd = s.SdRmsNm;
    FullFrameIntra = window.IntraPath;
    FullFrameExtra = window.ExtraPath;
    FieldSelection = window.WriteOptions();
    Result = std::move(window.FieldWavefront);
    Calibration = window.FieldCalibration;
    StarMeanPv = s.MeanPvNm;
    StarMeanStrehl = s.MeanStrehl;
    // With no star solved the means have no basis, so they are marked as not valid although they
    // were copied.
    StarMeansValid = s.SolvedCount > 0;
    MultiFrameStats = {};
    MultiFrameDefocusMm = 0;
    OtherResultFacts = {};
    OtherResultFacts.Count = s.SolvedCount;
    OtherResultFacts.Total = s.SelectedCount;
    OtherResultFacts.MeanRmsNm = s.MeanRmsNm;
    OtherResultFacts.SpreadNm = s.SdRmsNm;
    ResultValid = true;
    RecordProvenance("FullFrame (average of the solved stars)", LastSorRunRecord().MethodText);
    // The defocus found is entered only when the field holds no positive number, so a value typed
    // by the user stays. A found 3.25 is written as 3.250000, and AutoDefocusText keeps the same
    // text.
    if (!(ParseFloatDefault(Text(edDefocusMm), 0) > 0) && Calibration.DefocusMm > 0)
    {
        AutoDefocusText = platform::FormatFloat("0.000000", Calibration.DefocusMm);
        edDefocusMm->setText(Q(AutoDefocusText));
    }
    FinishAdoptedResult(
        platform::Format("FullFrame: solved %d/%d selected stars; mean RMS %.3f +/- %.3f nm; mean SR %.4f +/- %.4f",
                         {s.SolvedCount, s.SelectedCount, s.MeanRmsNm, s.SdRmsNm, s.MeanStrehl, s.SdStrehl}),
        platform::Format("FullFrame completed: %d of %d selected stars solved.", {s.SolvedCount, s.SelectedCount}));
}

// ---- chromatic ------------------------------------------------------------------------------------

void TMainForm::mmChromaticClick()
{
    if (EvaluationBusy())
        return;
    // The globals are applied before the options are built, and a setting that BuildSolverOptions
    // rejects ends the call before any window is created.
    ApplySolverGlobals();
    TChromaticSolverOptions options;
    try
    {
        options = BuildSolverOptions();
    }
    catch (const std::exception& e)
    {
        ShowMessageBox("Solver settings", e.what(), TMsgDlgType::mtError);
        return;
    }
    TChromaticForm window(this);
    // The fields are passed without ReadInstrument, so an incomplete instrument does not stop this
    // tool: an empty aperture is passed as 200 mm. The obstruction goes over in percent here, not
    // as the fraction the other windows get.
    window.SetInstrument(options, ParseFloatDefault(Text(edApertureMm), 200),
                         ParseFloatDefault(Text(edFocalLengthMm), 1000), ParseFloatDefault(Text(edPixelSizeUm), 2.9),
                         ParseFloatDefault(Text(edBinning), 1), ParseFloatDefault(Text(edCentralObstructionPct), 0));
    // One file of the pair is enough; the other path is then passed empty. A failed import still
    // opens the window.
    if (!IntraFile.empty() || !ExtraFile.empty())
    {
        try
        {
            window.LoadPairFiles(IntraFile, ExtraFile);
        }
        catch (const std::exception& e)
        {
            ShowMessageBox("Chromatic input", std::string("Automatic source import failed: ") + e.what(),
                           TMsgDlgType::mtWarning);
        }
    }
    // Nothing is read back from this window, so the main window's result stays as it is.
    ShowModal(window);
}

// ---- multi-plane ----------------------------------------------------------------------------------

void TMainForm::mnMultiPlaneClick()
{
    // The busy check belongs to the menu command; the self test calls OpenMultiPlane directly and
    // does not pass through it.
    if (EvaluationBusy())
        return;
    OpenMultiPlane("");
}

// An empty taskFile opens the window for interactive use, preloaded from a multi-plane set if
// there is one; a path runs that task. In both cases an accepted, valid result with a map replaces
// the main window's result.
void TMainForm::OpenMultiPlane(const std::string& taskFile)
{
    TRoddierInstrument instrument;
    int32_t sign = 1;
    std::string message;
    if (!ReadInstrument(instrument, sign, message))
    {
        // An instrument that is not valid has three outcomes: interactive use is refused, a job
        // records the error and ends, and a task run outside a job goes on with the default values
        // below.
        if (taskFile.empty())
        {
            RefuseInstrument(message);
            return;
        }
        if (JobAutoRun)
        {
            if (BatchErrorText.empty())
                BatchErrorText = "Instrument parameters: " + message;
            return;
        }
        // A fresh object drops whatever the failed ReadInstrument left in the old one.
        instrument = TRoddierInstrument{};
        instrument.ApertureMm = 200;
        instrument.FocalLengthMm = 1000;
        instrument.PixelSizeUm = 3.76;
        instrument.Binning = 1;
        instrument.WavelengthNm = 550;
        instrument.DefocusMm = 0;
    }
    const double o = ParseFloatDefault(Text(edCentralObstructionPct), 0) / 100;
    TMultiPlaneForm window(this);
    const int32_t order = std::clamp(ParseIntDefault(Text(edZernikeOrder), 8), 2, 20);
    window.SetupFromInstrument(
        instrument.ApertureMm, instrument.FocalLengthMm, instrument.PixelSizeUm, instrument.Binning,
        instrument.WavelengthNm, order, cbAutocolimation->isChecked(), !cbRemoveTilt->isChecked(),
        !cbRemoveDefocus->isChecked(), !cbRemoveComa->isChecked(), !cbRemoveAstigmatism->isChecked(),
        !cbRemoveSpherical->isChecked(), o,
        [](const std::string& file, TDoubleImage& image, std::string& text)
        { return TMainForm::LoadImageFile(file, image, text); },
        AboutVersionText());
    if (!taskFile.empty())
    {
        // The stop file's path is set before the run starts, so that it is known from the
        // beginning. An output folder "job7" gives "job7/stop" on Linux, whether or not it already
        // ends in a delimiter.
        if (JobAutoRun && !Contract.OutDir.empty())
            window.StopFilePath = platform::IncludeTrailingPathDelimiter(Contract.OutDir) + "stop";
        window.StartTestRun(taskFile);
    }
    else if (RememberedSetMethod(*this) == TRoddierSetMethod::smMultiPlane &&
             platform::FileExists(RememberedSetTaskFile(*this)))
    {
        try
        {
            window.LoadTask(RememberedSetTaskFile(*this));
        }
        catch (const std::exception& e)
        {
            ShowMessageBox("Multi-plane diffraction", e.what(), TMsgDlgType::mtWarning);
        }
    }
    const int outcome = ShowModal(window);
    // A task without an output map (a negative output radius) has diagnostics but no wavefront to
    // show: it is not taken over as a result.
    const bool hasMap = window.Result.Wavefront.Width() > 0 && window.Result.Wavefront.Height() > 0;
    const std::string noMap = "Multi-plane diffraction: the task writes no output map (output radius < 0)";
    // Decided before ClearAll, so the previous result survives a task that has no map to show.
    if (outcome == QDialog::Accepted && window.ResultValid && !hasMap)
    {
        if (JobAutoRun && BatchErrorText.empty())
            BatchErrorText = noMap;
        SetStatus(noMap + "; the result was not taken over.");
        return;
    }
    if (outcome == QDialog::Accepted && window.ResultValid && hasMap)
    {
        const TDiffractionDiagnostics& d = window.Diagnostics;
        ClearAll();
        ResultKind = TRoddierResultKind::rkMultiPlane;
        // A copy, not a move: SaveMultiPlaneTask writes it after the dialog is gone, and the
        // calibration below still reads window.Task.
        MultiPlaneTask = window.Task;
        MultiPlaneDiagnostics = d;
        MultiPlaneProtocol = window.ProtocolText;
        Result = std::move(window.Result);
        MultiFrameStats = {};
        MultiFrameDefocusMm = 0;
        OtherResultFacts = {};
        OtherResultFacts.Count = d.PlanesInFit;
        OtherResultFacts.Positions = d.DistinctPositions;
        OtherResultFacts.Warning = LineBreaksAsBlanks(d.Warnings);
        StarMeansValid = false;
        ResultValid = true;
        RecordProvenance("Multi-plane diffraction (joint fit)", d.BackendText);
        // The calibration is taken from the task and not from the instrument fields, since a task
        // carries its own aperture, focal length and pixel size.
        const TDiffractionTaskData& task = window.Task;
        Calibration = {};
        // The output radius 0 stands for the default map of radius 100 px.
        const int32_t radius = task.Options.OutputRadiusPx == 0 ? 100 : task.Options.OutputRadiusPx;
        Calibration.DiscRadiusPx = std::max(1, radius);
        Calibration.DiscDiameterPx = 2 * Calibration.DiscRadiusPx;
        Calibration.Obstruction = task.Obstruction;
        // Used planes at -3.2 and 2.5 mm give a defocus of 3.2 mm; if no used plane has a position
        // other than 0, the instrument's value stands in.
        const double largest = LargestPlanePositionMm(task);
        Calibration.DefocusMm = largest > 0 ? largest : instrument.DefocusMm;
        Calibration.DefocusSpecified = true;
        // An aperture of 0 gives a ratio of 0 instead of a division by zero.
        Calibration.FRatio = task.ApertureMm > 0 ? task.FocalLengthMm / task.ApertureMm : 0;
        Calibration.PixelUm = task.PixelSizeUm * task.Binning;
        FinishAdoptedResult(platform::Format("Multi-plane diffraction: %d images, %d positions, start: %s",
                                             {d.PlanesInFit, d.DistinctPositions, d.StartText}),
                            platform::Format("Multi-plane diffraction: map RMS %s nm, %d images",
                                             {platform::FormatFloat("0.00", Result.FilteredRms), d.PlanesInFit}));
        return;
    }
    // Reached when the dialog was not accepted or holds no valid result. The main window keeps its
    // previous result, and a job gets a reason unless it already has one.
    if (JobAutoRun && BatchErrorText.empty())
    {
        const std::string& last = window.ProtocolText;
        BatchErrorText = last.rfind("ERROR:", 0) == 0 ? "Multi-plane diffraction: " + platform::Trim(last.substr(7))
                                                      : "Multi-plane diffraction: no result";
    }
}

// Writes the task kept when the last multi-plane result was taken over. Exceptions end here: the
// caller gets false and the text in error, which is left unchanged on success.
bool TMainForm::SaveMultiPlaneTask(const std::string& taskFile, std::string& error)
{
    try
    {
        WriteTaskFile(MultiPlaneTask, taskFile);
        return true;
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
}

// ---- tools ----------------------------------------------------------------------------------------

void TMainForm::mnCalcDefocusClick()
{
    TDefocusCalculatorForm window(this);
    if (ShowModal(window) != QDialog::Accepted)
        return;
    edDefocusMm->setText(Q(platform::FormatFloat("0.00000", window.DefocusMm)));
    // Formatted once for both uses, so the remembered text and the field match character for
    // character.
    AutoDiscText = platform::FormatFloat("0.0", window.DiscDiameterPx);
    edDiskDiameterPx->setText(Q(AutoDiscText));
    SetStatus("The optimal defocus was transferred to the instrument parameters.");
    UpdateDerivedValues();
}

// ---- self tests -----------------------------------------------------------------------------------

void TMainForm::TestMultiPlaneTimerTimer()
{
    // Stopped first because OpenMultiPlane runs an event loop of its own, in which another tick
    // would open a second window.
    tmTestMultiPlane->stop();
    OpenMultiPlane(platform::GetEnv("RODDIER_TEST_MULTIPLANE").value_or(""));
    // The page counts from 1: 3 shows the tab with index 2. Unset, 0 or a number beyond the last
    // tab closes the program's window after the run.
    const int32_t page = ParseIntDefault(platform::GetEnv("RODDIER_TEST_MULTIPLANE_KEEP").value_or(""), 0);
    if (page < 1 || page > PageControl1->count())
        close();
    else
        PageControl1->setCurrentIndex(page - 1);
}

void TMainForm::TestGuiTimerTimer()
{
    tmTestGui->stop();
    // Fixed entries keep the snapshots independent of whatever the fields held before.
    const std::pair<QLineEdit*, const char*> values[] = {
        {edApertureMm, "200"},     {edFocalLengthMm, "1000"},      {edPixelSizeUm, "3.76"}, {edWavelengthNm, "550"},
        {edDiskDiameterPx, "200"}, {edCentralObstructionPct, "0"}, {edDefocusMm, "3"}};
    for (const auto& [edit, text] : values)
        edit->setText(text);
    UpdateDerivedValues();
    try
    {
        TGuiSnapshotDriver driver(platform::GetEnv("RODDIER_TEST_GUI").value_or(""));
        driver.MainForm = this;
        if (pgSettings->isHidden())
            btSettingsClick();
        driver.SnapshotForm(this, "Main");
        driver.DumpHints(edDefocusMm, "HintMain_edDefocusMm");
        // Each window is passed as a callable because opening it blocks until it is closed; a
        // direct call here would hold up the driver.
        driver.OpenDialog([this] { MultiFrameClick(); }, "MultiFrame");
        driver.OpenDialog([this] { FullFrameClick(); }, "FullFrame");
        driver.OpenDialog([this] { mmChromaticClick(); }, "Chromatic");
        driver.OpenDialog([this] { mnMultiPlaneClick(); }, "MultiPlane");
        driver.OpenDialog([this] { mnCalcDefocusClick(); }, "DefocusCalculator");
        driver.OpenDialog(
            [this]
            {
                // A synthetic bright disc centred at (150, 150). The limit 9999 leaves out the
                // pixels exactly 100 px away (100 * 100 = 10000), so the middle row runs from x =
                // 51 to 249, which is 199 pixels.
                TDoubleImage disc;
                NewImage(disc, 300, 300, 10.0);
                for (int32_t y = 0; y < 300; ++y)
                    for (int32_t x = 0; x < 300; ++x)
                        if ((x - 150) * (x - 150) + (y - 150) * (y - 150) <= 9999)
                            disc[y][x] = 1000;
                // The measured values are discarded; the dialog is opened for its snapshot only.
                double diameter = 0, cx = 0, cy = 0;
                ManualDiskMeasure(this, disc, 200, diameter, cx, cy);
            },
            "ManualDisc");
        driver.OpenDialog([this] { mnAboutClick(); }, "About");
        driver.OpenDialog([this] { FrameCalibrationClick(); }, "FrameCalibration");
        driver.WriteFiles();
    }
    catch (const std::exception& e)
    {
        SetStatus(std::string("GUI self test: ") + e.what());
    }
    // Outside the try block, so the unattended test also closes the window after an error.
    close();
}

} // namespace roddier
