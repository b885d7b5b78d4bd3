// The OrvoFoucault main window: editing of the mirror, the Couder-mask zones, the readings and the
// runs in place, and the image evaluations that fill the runs "Images" and "Single image".
#include "foucault/app/FoucaultMainFormUnit.h"
#include "framework/image/shared/OrvoTypes.h"
#include "interferogram/model/IFTexts.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/FormParts.h"
#include "platform/gui/Graphics.h"

#include <QApplication>
#include <algorithm>
#include <exception>
#include <memory>
#include <cmath>
#include <limits>

namespace foucault
{

namespace
{

// Stands for "no reading" in the values and sigmas of a run: an emptied grid cell becomes NaN, and
// WriteImageRun fills zones without a result with it.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// A number edit read back: the field keeps its value when the text is no number, and the first
// such edit names the error and is kept as the refused one.
void ReadNumber(QLineEdit* edit, const char* name, double& field, std::string& error, QWidget*& refused)
{
    // `error` and `refused` are written only while `error` is empty, so the caller clears both
    // before the first of a series of reads, as ReadMirrorControls does.
    double value = 0;
    if (framework::TryStrToFloatDot(edit->text().toStdString(), value))
        field = value;
    else if (error.empty())
    {
        error = std::string(name) + ": not a number.";
        refused = edit;
    }
}

// Two empty readings count as equal. NaN never equals itself, so a plain comparison would report
// every empty cell as edited and discard the result each time.
bool ValuesDiffer(double a, double b)
{
    if (std::isnan(a) && std::isnan(b))
        return false;
    // With exactly one NaN the comparison is false and the values differ, so clearing a cell and
    // filling an empty one both count as changes.
    return !(a == b);
}

} // namespace

// ---- controls and the measurement ----------------------------------------------------------

void TFoucaultMainForm::MeasurementToControls()
{
    // The edit handlers return at once while Updating is set. Without the guard, a change signal
    // from one of these setters could read half-filled controls back into the measurement.
    platform::formparts::TFlagScope guard(Updating);
    const TFoucaultMirror& m = Measurement.Mirror;
    edTitle->setText(Q(Measurement.Title));
    edDiameter->setText(Q(interferogram::FloatToEditText(m.DiameterMm)));
    edRoc->setText(Q(interferogram::FloatToEditText(m.RocMm)));
    edConic->setText(Q(interferogram::FloatToEditText(m.ConicTarget)));
    edObstruction->setText(Q(interferogram::FloatToEditText(m.ObstructionMm)));
    edLambda->setText(Q(interferogram::FloatToEditText(m.WavelengthNm)));
    edReadingErr->setText(Q(interferogram::FloatToEditText(m.ReadingErrorMm)));
    // The combo indices here are the numeric enum values, while ReadMirrorControls maps index 1
    // back by name. The order of the items and the enum values must stay in step.
    cbSource->setCurrentIndex(int32_t(m.Source));
    cbReadingDir->setCurrentIndex(m.ReadingsIncreaseAway ? 0 : 1);
    cbZoneCenter->setCurrentIndex(int32_t(m.ZoneCenter));
    cbReference->setCurrentIndex(int32_t(m.Reference));
    // The count shown is limited to the range the generator accepts, so an empty mask shows 2. The
    // zone list itself is not changed.
    seZoneCount->setValue(std::clamp(int32_t(Measurement.Zones.size()), 2, FoucaultMaxZones));
    const double inner = Measurement.Zones.empty() ? 0 : Measurement.Zones.front().InnerMm;
    edInner->setText(Q(framework::FloatToFixedStr(inner, 2)));
    SeriesOptionsToControls();
}

// A mistyped number does not stop the reading: its field keeps the old value and all other fields
// are still taken over. `error` names just the first refusal and RefusedField points to its edit.
void TFoucaultMainForm::ReadMirrorControls(std::string& error)
{
    error.clear();
    RefusedField = nullptr;
    TFoucaultMirror& m = Measurement.Mirror;
    Measurement.Title = platform::Trim(edTitle->text().toStdString());
    ReadNumber(edDiameter, "Diameter", m.DiameterMm, error, RefusedField);
    ReadNumber(edRoc, "Radius of curvature", m.RocMm, error, RefusedField);
    ReadNumber(edConic, "Target conic", m.ConicTarget, error, RefusedField);
    ReadNumber(edObstruction, "Obstruction", m.ObstructionMm, error, RefusedField);
    ReadNumber(edLambda, "Wavelength", m.WavelengthNm, error, RefusedField);
    ReadNumber(edReadingErr, "Accuracy of one reading", m.ReadingErrorMm, error, RefusedField);
    // The accuracy gets a floor of 0.0001 mm, so an entry of 0 or below is stored as that value.
    // The text in the edit is left as typed.
    m.ReadingErrorMm = std::max(m.ReadingErrorMm, 1e-4);
    // Index 1 selects the second choice and anything else, including -1 for no selection, the
    // first. The combos below follow the same pattern.
    m.Source = cbSource->currentIndex() == 1 ? TFoucaultSource::fsFixed : TFoucaultSource::fsMoving;
    m.ReadingsIncreaseAway = cbReadingDir->currentIndex() != 1;
    m.ZoneCenter = cbZoneCenter->currentIndex() == 1 ? TZoneCenterMode::zcRMS : TZoneCenterMode::zcMean;
    m.Reference = cbReference->currentIndex() == 1 ? TReferenceMode::rmMinPV : TReferenceMode::rmMinRMS;
}

void TFoucaultMainForm::ShowMirrorInfo()
{
    std::string error;
    // The mirror text is shown in either case; a non-empty `error` only turns the label from gray
    // to red.
    const std::string text = MirrorInfoText(Measurement.Mirror, Measurement.Zones, error);
    lbMirrorInfo->setText(Q(text));
    QPalette palette = lbMirrorInfo->palette();
    palette.setColor(QPalette::WindowText,
                     error.empty() ? platform::ColorToQColor(platform::clGrayText) : QColor(Qt::red));
    lbMirrorInfo->setPalette(palette);
}

// The model is read before anything is redrawn, because the info, zone and reading displays work
// from Measurement. An error is reported at the end and does not hold back the valid fields.
void TFoucaultMainForm::MirrorEditChange()
{
    if (Updating)
        return;
    std::string error;
    ReadMirrorControls(error);
    MarkModified();
    ClearResult();
    ShowMirrorInfo();
    ShowZones();
    ShowReadings();
    if (!error.empty())
        SetStatus(error);
}

// The title takes no part in the calculation, so the result is kept and only the modified mark is
// set.
void TFoucaultMainForm::TitleEditChange()
{
    if (Updating)
        return;
    Measurement.Title = platform::Trim(edTitle->text().toStdString());
    MarkModified();
}

// ---- zones ------------------------------------------------------------------------------------

void TFoucaultMainForm::SetZonesChanged()
{
    MarkModified();
    SeriesStale = true;
    SingleStale = true;
    ClearResult();
    RefreshAll();
}

void TFoucaultMainForm::btGenerateZonesClick()
{
    if (Updating)
        return;
    // Takes over what is still typed in the edits. Errors in other fields are ignored, since only
    // the diameter is needed here and a refused field keeps its last value.
    std::string ignored;
    ReadMirrorControls(ignored);
    double inner = 0;
    // An inner radius that is no number counts as 0, a mask starting at the centre.
    if (!framework::TryStrToFloatDot(edInner->text().toStdString(), inner))
        inner = 0;
    const double d = Measurement.Mirror.DiameterMm;
    // Written as a negated comparison so that NaN is refused along with zero and negative
    // diameters.
    if (!(d > 0))
    {
        SetStatus("Enter the mirror diameter first.");
        return;
    }
    // The question is asked only when there are runs whose readings would now belong to other
    // radii. A non-empty TestMarker skips it, as it does the other dialogs of these handlers.
    if (!Measurement.Runs.empty() && TestMarker.empty() &&
        platform::AskQuestion(this, "Couder mask", "New zones keep the readings by zone number only. Continue?") !=
            platform::TDialogAnswer::daYes)
        return;
    const int32_t count = std::clamp(seZoneCount->value(), 2, FoucaultMaxZones);
    MakeEqualAreaZones(Measurement.Zones, count, d, inner);
    SetZonesChanged();
    SetStatus(platform::Format("%d zones of equal area from %s mm to %s mm.",
                               {count, framework::FloatToFixedStr(inner, 1), framework::FloatToFixedStr(d / 2, 1)}));
}

void TFoucaultMainForm::btAddZoneClick()
{
    if (Updating || int32_t(Measurement.Zones.size()) >= FoucaultMaxZones)
        return;
    TCouderZones& zones = Measurement.Zones;
    // The first zone of an empty mask covers the whole mirror, from the centre to the edge.
    if (zones.empty())
        zones.push_back({0, Measurement.Mirror.DiameterMm / 2});
    else
    {
        // A copy, not a reference: the outer radius is overwritten two lines further on, and
        // push_back may move the elements.
        const TCouderZone last = zones.back();
        // Splits the last zone into two of equal area, at the root mean square of its radii. A
        // zone from 60 to 80 mm is cut at sqrt((3600 + 6400) / 2) = 70.71 mm, and both parts have
        // r2^2 - r1^2 = 1400.
        const double rm = std::sqrt((last.InnerMm * last.InnerMm + last.OuterMm * last.OuterMm) / 2);
        zones.back().OuterMm = rm;
        zones.push_back({rm, last.OuterMm});
    }
    SetZonesChanged();
}

void TFoucaultMainForm::btRemoveZoneClick()
{
    // Removal needs at least three zones, so two are always left, the minimum that the zone count
    // control is set to as well.
    if (Updating || Measurement.Zones.size() < 3)
        return;
    // Taken before the erase, because the sigmas of the runs are compared with the former number
    // of zones below.
    const int32_t count = int32_t(Measurement.Zones.size());
    const int32_t row = gridZones->currentRow();
    // Row 0 is the header, so row 3 means zone index 2. Without a valid row the outermost entry of
    // the list goes: with 5 zones, row 0 or -1 gives index 4.
    const int32_t zone = row >= 1 && row <= count ? row - 1 : count - 1;
    Measurement.Zones.erase(Measurement.Zones.begin() + zone);
    for (TReadingRun& run : Measurement.Runs)
    {
        // Sigmas can be matched to zones only when there is one for each. A list of any other
        // length is dropped, as erasing one entry could leave the rest with the wrong zones.
        if (int32_t(run.Sigmas.size()) == count)
            run.Sigmas.erase(run.Sigmas.begin() + zone);
        else
            run.Sigmas.clear();
        // A run may hold fewer values than there are zones; then there is nothing to erase for
        // this zone.
        if (zone < int32_t(run.Values.size()))
            run.Values.erase(run.Values.begin() + zone);
    }
    SetZonesChanged();
}

void TFoucaultMainForm::gridZonesEditingDone()
{
    if (Updating)
        return;
    bool changed = false;
    for (size_t i = 0; i < Measurement.Zones.size(); ++i)
    {
        // Both radii must be numbers for a row to be taken. If one is not, the zone keeps both of
        // its old radii and the remaining rows are still read.
        double r1 = 0, r2 = 0;
        if (!framework::TryStrToFloatDot(CellText(gridZones, int32_t(i) + 1, 1), r1) ||
            !framework::TryStrToFloatDot(CellText(gridZones, int32_t(i) + 1, 2), r2))
            continue;
        TCouderZone& z = Measurement.Zones[i];
        if (r1 != z.InnerMm || r2 != z.OuterMm)
        {
            z = {r1, r2};
            changed = true;
        }
    }
    // Leaving a cell without changing a radius must not discard the result or make the image
    // evaluations stale.
    if (!changed)
        return;
    MarkModified();
    ClearResult();
    SeriesStale = true;
    SingleStale = true;
    ShowZones();
    ShowMirrorInfo();
    ShowReadings();
    DrawFoucaultgramView();
}

// ---- readings and runs ------------------------------------------------------------------------

void TFoucaultMainForm::gridReadingsEditingDone()
{
    if (Updating)
        return;
    FitGridColumns(gridReadings); // a reading typed with all its digits is shown whole
    bool changed = false;
    for (size_t i = 0; i < Measurement.Runs.size(); ++i)
    {
        TReadingRun& run = Measurement.Runs[i];
        // Bounded by the zones and by the run's own values, since the two lengths can differ.
        for (size_t j = 0; j < Measurement.Zones.size() && j < run.Values.size(); ++j)
        {
            // The first three columns come before the runs, so run i is in column i + 3, and zone
            // j is in row j + 1 below the header.
            const std::string text = platform::Trim(CellText(gridReadings, int32_t(j) + 1, int32_t(i) + 3));
            // Stays NaN when the cell is empty, which is how a reading is deleted.
            double value = NaN;
            if (!text.empty() && !framework::TryStrToFloatDot(text, value))
            {
                // The reading keeps its old value and the loop goes on, so other cells edited
                // correctly are still taken. With several bad cells the status names the last one.
                SetStatus(
                    platform::Format("Zone %d, run %s: \"%s\" is not a number.", {int32_t(j) + 1, run.Name, text}));
                continue;
            }
            if (!ValuesDiffer(run.Values[j], value))
                continue;
            run.Values[j] = value;
            // The sigma described the replaced reading; a value typed by hand comes without one.
            if (j < run.Sigmas.size())
                run.Sigmas[j] = NaN;
            changed = true;
        }
    }
    if (!changed)
        return;
    MarkModified();
    ClearResult();
    DrawReadingGraphs();
    UpdateControls();
}

void TFoucaultMainForm::gridReadingsSelection(int32_t column, int32_t row)
{
    (void)row;
    if (Updating)
        return;
    // A click in the first three columns keeps the selected run. Column 5 selects run index 2.
    if (column > 2)
        SelectedRun = column - 3;
    {
        // Filling the run controls must not run their change handlers, which would write the
        // values back as edits and clear the result.
        platform::formparts::TFlagScope guard(Updating);
        const bool valid = SelectedRun >= 0 && SelectedRun < int32_t(Measurement.Runs.size());
        for (QWidget* w : std::initializer_list<QWidget*>{cbRunEnabled, edRunName, cbRunAxis})
            w->setEnabled(SelectedRun >= 0);
        if (valid)
        {
            const TReadingRun& run = Measurement.Runs[size_t(SelectedRun)];
            cbRunEnabled->setChecked(run.Enabled);
            edRunName->setText(Q(run.Name));
            cbRunAxis->setCurrentIndex(RunAxisClass(run));
        }
    }
    UpdateControls();
}

void TFoucaultMainForm::btAddRunClick()
{
    if (Updating || int32_t(Measurement.Runs.size()) >= FoucaultMaxRuns)
        return;
    const int32_t n = int32_t(Measurement.Runs.size());
    Measurement.Runs.push_back(NewReadingRun("Run " + std::to_string(n + 1), int32_t(Measurement.Zones.size())));
    // Set before the displays are refreshed, so that they already work with the new run. Its index
    // is the former count.
    SelectedRun = n;
    MarkModified();
    ShowReadings();
    UpdateControls();
    PageMain->setCurrentWidget(tsReadings);
    {
        // Moving the current cell can call gridReadingsSelection; the guard suppresses that, since
        // the run is already selected. The cell is the first zone of the new column.
        platform::formparts::TFlagScope guard(Updating);
        gridReadings->setCurrentCell(1, n + 3);
    }
    gridReadings->setFocus();
}

void TFoucaultMainForm::btRemoveRunClick()
{
    if (Updating || SelectedRun < 0 || SelectedRun >= int32_t(Measurement.Runs.size()))
        return;
    // A copy, needed for the question before the run is erased.
    const std::string name = Measurement.Runs[size_t(SelectedRun)].Name;
    if (TestMarker.empty() &&
        platform::AskQuestion(this, "Remove run", "Remove the run \"" + name + "\"?") != platform::TDialogAnswer::daYes)
        return;
    Measurement.Runs.erase(Measurement.Runs.begin() + SelectedRun);
    // The index stays, so the next run moves into the selection. After removing the last one it
    // steps back: index 2 of three runs becomes 1, and the only run leaves -1, no selection.
    if (SelectedRun >= int32_t(Measurement.Runs.size()))
        SelectedRun = int32_t(Measurement.Runs.size()) - 1;
    MarkModified();
    ClearResult();
    ShowReadings();
    UpdateControls();
}

void TFoucaultMainForm::cbRunEnabledChange()
{
    if (Updating || SelectedRun < 0 || SelectedRun >= int32_t(Measurement.Runs.size()))
        return;
    Measurement.Runs[size_t(SelectedRun)].Enabled = cbRunEnabled->isChecked();
    MarkModified();
    ClearResult();
    ShowReadings();
}

void TFoucaultMainForm::edRunNameEditingDone()
{
    if (Updating || SelectedRun < 0 || SelectedRun >= int32_t(Measurement.Runs.size()))
        return;
    const std::string name = platform::Trim(edRunName->text().toStdString());
    TReadingRun& run = Measurement.Runs[size_t(SelectedRun)];
    // An empty name is refused and the run keeps its old one. A new name does not affect the
    // numbers, so the result stays.
    if (name.empty() || name == run.Name)
        return;
    run.Name = name;
    MarkModified();
    ShowReadings();
}

void TFoucaultMainForm::cbRunAxisChange()
{
    if (Updating || SelectedRun < 0 || SelectedRun >= int32_t(Measurement.Runs.size()))
        return;
    // The combo index counts steps of 90 degrees: 0 gives 0, 1 gives 90. No selection (-1) is
    // taken as 0.
    Measurement.Runs[size_t(SelectedRun)].Axis = std::max(cbRunAxis->currentIndex(), 0) * 90;
    MarkModified();
    ClearResult();
    ShowReadings();
}

// Turns a run filled by an image evaluation into an ordinary one. With both origin flags cleared,
// later evaluations no longer overwrite it.
void TFoucaultMainForm::btKeepImageRunClick()
{
    if (Updating || SelectedRun < 0 || SelectedRun >= int32_t(Measurement.Runs.size()))
        return;
    TReadingRun& run = Measurement.Runs[size_t(SelectedRun)];
    if (!run.FromImages && !run.FromSingle)
        return;
    // Copied before the rename, because the test for an automatic name and the status text both
    // need it.
    const std::string oldName = run.Name;
    // The choice of the single image goes with its run; -1 means that no image is chosen.
    if (run.FromSingle)
        Measurement.ImageOptions.SingleImage = -1;
    run.FromImages = false;
    run.FromSingle = false;
    // Only the automatic names are changed, to leave them free for the next evaluation: "Images"
    // at 90 degrees becomes "Images 90 deg". A name given by the user is kept.
    if (oldName == "Images" || oldName == "Single image")
        run.Name = platform::Format("%s %d deg", {oldName, RunAxisClass(run) * 90});
    const std::string newName = run.Name;
    MarkModified();
    ShowReadings();
    UpdateControls();
    SetStatus("The run \"" + oldName + "\" is kept as \"" + newName +
              "\" - the next evaluation of the images creates a new run.");
}

// ---- image evaluations into runs ----------------------------------------------------------

void TFoucaultMainForm::ResetSingleResult()
{
    // The index is set to -1 explicitly, so that the empty result does not refer to an image.
    SingleResult = TSingleImageResult();
    SingleResult.ImageIndex = -1;
    SingleShown = false;
    SingleStale = true;
}

namespace
{

// Writes the evaluation's readings and sigmas into the run of its kind: the first one, else a new
// one with the axis class of the series option. `read` counts the zones with a reading.
TReadingRun& WriteImageRun(TFoucaultMeasurement& m, bool single, const TDoubleVector& values,
                           const TDoubleVector& sigmas, int32_t& read)
{
    const int32_t index = single ? FirstSingleRun(m) : FirstSeriesRun(m);
    if (index < 0)
    {
        TReadingRun run = NewReadingRun(single ? "Single image" : "Images", int32_t(m.Zones.size()));
        run.FromImages = !single;
        run.FromSingle = single;
        run.Axis = AxisClassDeg(m.ImageOptions.AxisDeg);
        m.Runs.push_back(run);
    }
    // Taken after the push_back, which may move all runs. The returned reference is likewise valid
    // only until a run is added or removed.
    TReadingRun& run = index < 0 ? m.Runs.back() : m.Runs[size_t(index)];
    const size_t zones = m.Zones.size();
    // Everything is reset first, so no reading of an earlier evaluation survives. With 5 zones and
    // 4 values the fifth zone stays NaN, and `read` is at most 4.
    run.Values.assign(zones, NaN);
    run.Sigmas.assign(zones, NaN);
    read = 0;
    for (size_t i = 0; i < zones; ++i)
    {
        if (i < values.size())
            run.Values[i] = values[i];
        if (i < sigmas.size())
            run.Sigmas[i] = sigmas[i];
        if (std::isfinite(run.Values[i]))
            ++read;
    }
    return run;
}

// A successful evaluation that would need a 21st run fails instead.
bool RunLimitReached(const TFoucaultMeasurement& m, bool single)
{
    // The limit matters only when a run would have to be added. If a run of this kind exists it is
    // overwritten, even in a full set.
    return (single ? FirstSingleRun(m) : FirstSeriesRun(m)) < 0 && int32_t(m.Runs.size()) >= FoucaultMaxRuns;
}

std::string RunLimitText()
{
    return platform::Format("the set already has %d runs (at most) - remove a run first", {FoucaultMaxRuns});
}

} // namespace

// Takes the edits into the model first, so that the check and the evaluation see what is typed. It
// then requires a valid mirror and mask, and a dark frame without complaint; the reason for a
// refusal goes to the status line.
bool TFoucaultMainForm::ImageEvaluationReady(bool warnCalibration)
{
    std::string ignored;
    ReadMirrorControls(ignored);
    ReadSeriesControls();
    const std::string error = ValidateFoucault(Measurement.Mirror, Measurement.Zones);
    if (!error.empty())
    {
        SetStatus(error);
        return false;
    }
    std::string darkText;
    DarkFrameStatus(darkText, Measurement.DarkFrame);
    if (darkText.empty())
        return true;
    // The dark frame's own status is preferred when it has one, otherwise the general text is
    // shown.
    SetStatus(Measurement.DarkFrame.Status.empty() ? darkText : Measurement.DarkFrame.Status);
    ShowCalibrationLabel();
    if (warnCalibration && TestMarker.empty())
        platform::ShowWarning(this, "Foucaultgrams", StatusText());
    return false;
}

void TFoucaultMainForm::RunWithHourglass(const std::string& status, const std::function<void()>& work)
{
    // Qt keeps override cursors on a stack, so each one set needs exactly one restore. The catch
    // below provides it when `work` throws, and passes the exception on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    SetStatus(status);
    try
    {
        work();
    }
    catch (...)
    {
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
}

// Returns false only when another evaluation is still running. A stop by the user returns true
// with `stopped` set, and any other exception of the worker is thrown on to the caller.
bool TFoucaultMainForm::RunImageEvaluation(const std::string& status,
                                           const std::function<void(TImageEvaluation& input)>& evaluate,
                                           bool& stopped)
{
    if (!EvaluationRun)
        EvaluationRun = new framework::TAnalysisRun(this);
    if (EvaluationRun->Busy())
    {
        SetStatus(FoucaultEvaluationBusyText);
        return false;
    }
    // The worker owns a copy of what it reads: the window may draw and be edited meanwhile.
    auto input = std::make_shared<TImageEvaluation>(ImageEvaluationOf(Measurement));
    std::exception_ptr failure;
    // EvaluationStopDue never clears this flag, so a stop of the previous evaluation would end the
    // new one at once.
    EvaluationStopped = false;
    RunWithHourglass(status,
                     [&]
                     {
                         // The masters must be filled in first, because they are handed to the
                         // prefetch together with the images and the channel.
                         ActiveCalibMasters(input->Masters, Measurement.DarkFrame);
                         ImagePrefetch.Adopt(input->Items, input->Options.Channel, input->Masters);
                         EvaluationRun->Start(
                             [input, evaluate](const platform::TProgressReport& report)
                             {
                                 input->Report = report;
                                 evaluate(*input);
                             },
                             [this](const std::string&, double) { return EvaluationStopDue(); },
                             [&failure](std::exception_ptr raised) { failure = raised; });
                         // Nothing after this may run earlier: the images are taken back from
                         // `input`, and the failure callback writes to a local variable of this
                         // method.
                         EvaluationRun->Wait();
                     });
    // The images as the evaluation prepared them, when the list is still the one it read.
    if (input->Items.size() == Measurement.Images.size())
        Measurement.Images = std::move(input->Items);
    stopped = false;
    if (!failure)
        return true;
    try
    {
        // Rethrown in order to sort by type. Only EStopped is handled here.
        std::rethrow_exception(failure);
    }
    catch (const platform::EStopped&)
    {
        stopped = EvaluationStopped = true;
    }
    return true;
}

bool TFoucaultMainForm::EvaluationStopDue()
{
    // Once set, the flag stays set for the rest of the evaluation, so every later query also asks
    // for the stop.
    if (TermCloseRequested || EvaluationStopWatch.StopDue(Contract))
        EvaluationStopped = true;
    return EvaluationStopped;
}

// Runs after success and failure alike, so that the views also show a failed evaluation with its
// error.
void TFoucaultMainForm::ShowImageEvaluationDone()
{
    ClearResult();
    ShowReadings();
    DrawFoucaultgramView();
    ShowImageEvaluation();
    UpdateControls();
}

// Returns true only when the series gave a valid result that was written into its run. `silent`
// suppresses the warning dialogs; the status line is set in either case.
bool TFoucaultMainForm::EvaluateImages(bool silent)
{
    if (!ImageEvaluationReady(!silent))
        return false;
    // Shared with the worker's function, which keeps its own reference to the result object. It is
    // moved into the form only after the run has ended.
    auto series = std::make_shared<TImageSeriesResult>();
    bool stopped = false;
    TImagePrefetch& prefetch = ImagePrefetch;
    if (!RunImageEvaluation("Evaluating the Foucaultgrams...",
                            [series, &prefetch](TImageEvaluation& input)
                            {
                                // A series already worked out by the prefetch is taken over; the
                                // full evaluation runs only when there is none to take.
                                if (!prefetch.TakeSeries(input, *series))
                                    EvaluateFoucaultSeries(*series, input);
                            },
                            stopped))
        return false;
    SeriesResult = std::move(*series);
    if (stopped)
    {
        // A stopped evaluation may have left a partly filled result, so it is marked invalid and
        // carries the text of the stop as its error.
        SeriesResult.Valid = false;
        SeriesResult.Error = platform::EStopped().what();
    }
    // Cleared after a failure too: the stored result, with its error, belongs to the present
    // input.
    SeriesStale = false;
    SingleShown = false;
    // Checked before anything is written, so at the limit the existing runs stay as they are.
    if (SeriesResult.Valid && RunLimitReached(Measurement, false))
    {
        SeriesResult.Valid = false;
        SeriesResult.Error = RunLimitText();
    }
    const bool ok = SeriesResult.Valid;
    if (ok)
    {
        TDoubleVector nulls, sigmas;
        // Both lists follow the order of the zones, which is how WriteImageRun assigns them.
        for (const TZoneImageData& z : SeriesResult.Zones)
        {
            nulls.push_back(z.Null);
            sigmas.push_back(z.NullSigma);
        }
        int32_t read = 0;
        const TReadingRun& run = WriteImageRun(Measurement, false, nulls, sigmas, read);
        MarkModified();
        SetStatus(platform::Format("Foucaultgrams evaluated: null found in %d of %d zones (run \"%s\").",
                                   {read, int32_t(Measurement.Zones.size()), run.Name}));
    }
    else
    {
        SetStatus("Evaluation of the images failed: " + SeriesResult.Error);
        // No dialog after a stop, which the user asked for.
        if (!silent && !stopped && TestMarker.empty())
            platform::ShowWarning(this, "Foucaultgrams", StatusText());
    }
    ShowImageEvaluationDone();
    return ok;
}

bool TFoucaultMainForm::EvaluateSingle(bool silent)
{
    if (!ImageEvaluationReady(false))
        return false;
    auto single = std::make_shared<TSingleImageResult>();
    bool stopped = false;
    if (!RunImageEvaluation("Evaluating the single Foucaultgram...",
                            [single](TImageEvaluation& input) { EvaluateSingleFoucaultgram(*single, input); },
                            stopped))
        return false;
    SingleResult = std::move(*single);
    if (stopped)
    {
        SingleResult.Valid = false;
        SingleResult.Error = platform::EStopped().what();
    }
    SingleStale = false;
    // Selects the single image's result for display, where EvaluateImages switches back to the
    // series.
    SingleShown = true;
    if (SingleResult.Valid && RunLimitReached(Measurement, true))
    {
        SingleResult.Valid = false;
        SingleResult.Error = RunLimitText();
    }
    const bool ok = SingleResult.Valid;
    if (ok)
    {
        int32_t read = 0;
        TReadingRun& run = WriteImageRun(Measurement, true, SingleResult.ZoneReading, SingleResult.ZoneSigma, read);
        // Switched on even if the user had disabled it before, because an existing run is reused
        // with its old setting.
        run.Enabled = true;
        std::string text = platform::Format(
            "Single Foucaultgram %d evaluated: readings in %d of %d zones (run \"%s\").",
            {Measurement.ImageOptions.SingleImage + 1, read, int32_t(Measurement.Zones.size()), run.Name});
        // The series run is switched off so that the images do not count twice, once in each run.
        // Runs typed by hand keep their state, and the status text tells the user about the
        // change.
        const int32_t series = FirstSeriesRun(Measurement);
        if (series >= 0 && Measurement.Runs[size_t(series)].Enabled)
        {
            Measurement.Runs[size_t(series)].Enabled = false;
            text += " The run \"" + Measurement.Runs[size_t(series)].Name + "\" of the series was switched off.";
        }
        MarkModified();
        SetStatus(text);
    }
    else
    {
        SetStatus("Single Foucaultgram: " + SingleResult.Error);
        if (!silent && !stopped && TestMarker.empty())
            platform::ShowWarning(this, "Single Foucaultgram", SingleResult.Error);
    }
    ShowImageEvaluationDone();
    return ok;
}

void TFoucaultMainForm::btEvaluateImagesClick()
{
    EvaluateImages(false);
}

void TFoucaultMainForm::btEvaluateSingleClick()
{
    // Without a valid selection nothing happens, and the earlier choice of image stays.
    if (SelectedImage < 0 || SelectedImage >= int32_t(Measurement.Images.size()))
        return;
    if (Measurement.ImageOptions.SingleImage != SelectedImage)
    {
        // Stored before the evaluation starts, because the worker gets a copy of the options. The
        // choice remains even if the evaluation then fails.
        Measurement.ImageOptions.SingleImage = SelectedImage;
        MarkModified();
    }
    EvaluateSingle(false);
}

} // namespace foucault
