// The main window's shared routines (reading the instrument and the solver settings, the message
// box, the action states, clearing everything), the model settings panel and the layout of the
// pages.
#include "platform/classlib/Paths.h"
#include "platform/gui/ControlLayout.h"
#include "platform/os/System.h"
#include "roddier/app/MainUnit.h"
#include "roddier/core/RoddierCudaBackend.h"
#include "roddier/shared/ComplexMathUnit.h"
#include "roddier/views/GuiLayout.h"
#include "roddier/views/ResultsUnit.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <algorithm>

namespace roddier
{

namespace
{

// std::string texts are taken as UTF-8 here, and Text hands them back in the same encoding, so
// characters outside ASCII survive the way into a control and out again.
QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string Text(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

// Sizes in the layout code below are design pixels and go through here first. A bare number such
// as the 10 in std::max(..., 10) is a floor in real pixels and is not scaled.
int32_t S(int32_t designPx)
{
    return ScaleDesignPx(designPx);
}

// Clearing the picture does not by itself promise a repaint, so update() asks for one; otherwise
// the old image could stay on the screen.
void SetPictureEmpty(TImage* image)
{
    image->Picture().Clear();
    image->update();
}

} // namespace

// The title is stored before it is changed, so that the destructor can put it back. Instances may
// be nested: an inner one stores the title with the outer note already in it.
TWaitCaption::TWaitCaption(QWidget* form, const std::string& note) : form_(form), caption_(form->windowTitle())
{
    // The outermost note keeps the plain caption, which a message box shows while it waits.
    outermost_ = !form_->property(PlainCaptionProperty).isValid();
    // The property doubles as the sign that a note is active. An inner instance finds it set and
    // leaves it alone, otherwise the caption with the outer note would be kept as the plain one.
    if (outermost_)
        form_->setProperty(PlainCaptionProperty, caption_);
    form_->setWindowTitle(Q(WithWaitNote(caption_.toStdString(), note)));
}

// Each instance puts back the title it found, so nested instances must end in the reverse order of
// their creation, as local variables do. Ended in another order, a stale note would stay in the
// title.
TWaitCaption::~TWaitCaption()
{
    form_->setWindowTitle(caption_);
    // Setting an invalid QVariant removes a dynamic property, so the next TWaitCaption sees none
    // and becomes the outermost again.
    if (outermost_)
        form_->setProperty(PlainCaptionProperty, QVariant());
}

// Lifts the wait note for the lifetime of this object. With no note active the property is invalid
// and the title stays as it is; the destructor then writes back the same text.
TPlainCaption::TPlainCaption(QWidget* form) : form_(form), caption_(form->windowTitle())
{
    const QVariant plain = form_->property(TWaitCaption::PlainCaptionProperty);
    if (plain.isValid())
        form_->setWindowTitle(plain.toString());
}

// Puts the noted title back while the TWaitCaption around it is still alive. This object must
// therefore end before that one does.
TPlainCaption::~TPlainCaption()
{
    form_->setWindowTitle(caption_);
}

// ---- reading the settings --------------------------------------------------------------------

bool TMainForm::ReadInstrument(TRoddierInstrument& in, int32_t& sign, std::string& message) const
{
    in = TRoddierInstrument{};
    // The second argument is the value that stands in for a text that gives no number. The fields
    // are filled before any check, so the caller's structure holds values even when the method
    // returns false; the return value decides whether they may be used.
    in.ApertureMm = ParseFloatDefault(Text(edApertureMm), 0);
    in.FocalLengthMm = ParseFloatDefault(Text(edFocalLengthMm), 0);
    in.PixelSizeUm = ParseFloatDefault(Text(edPixelSizeUm), 0);
    // Binning and wavelength have usable defaults, so an empty field means 1 and 555 nm and is not
    // reported by the loop below.
    in.Binning = ParseFloatDefault(Text(edBinning), 1);
    in.WavelengthNm = ParseFloatDefault(Text(edWavelengthNm), 555);
    in.DefocusMm = ParseFloatDefault(Text(edDefocusMm), 0);
    // Index 1 is the inverted sign. Any other index, also -1 for no selection, gives +1.
    sign = cbDefocusSign->currentIndex() == 1 ? -1 : 1;
    message.clear();
    // These have no default a text that is no number could stand for: it is named, where the
    // check of the values would only see the 0 it gives.
    for (const auto& [edit, name] : {std::pair{edApertureMm, "Aperture"}, std::pair{edFocalLengthMm, "Focal length"},
                                     std::pair{edPixelSizeUm, "Pixel size"}})
        if (message.empty())
            message = NotANumberText(name, Text(edit));
    // The loop keeps the first unreadable field, since it looks on only while the message is
    // empty. Returning here keeps that text from being replaced by the range check, which would
    // see just a 0.
    if (!message.empty())
        return false;
    // The range check runs on numbers that were readable or defaulted, and its text goes out
    // through the same message.
    return ValidateRoddierInstrument(in, message);
}

// Shows the message and then leads the user to the field it is about. The field is found by the
// beginning of the message, so the names in the table must match the first words that
// ReadInstrument and the check behind it produce. If no name matches, the instrument page is
// opened and the focus stays where it was.
void TMainForm::RefuseInstrument(const std::string& message)
{
    ShowMessageBox("Instrument parameters", message, TMsgDlgType::mtError);
    // In an unattended run ShowMessageBox has recorded the text already, and there is nobody to
    // lead to the field.
    if (DialogsOff)
        return;
    // The page comes first: scrolling to a field and giving it the focus helps the user only on
    // the page that is shown.
    PageControl1->setCurrentWidget(TabInstrument);
    // Every message of the instrument begins with the name of its field.
    for (const auto& [edit, name] :
         {std::pair{edApertureMm, "Aperture"}, std::pair{edFocalLengthMm, "Focal length"},
          std::pair{edPixelSizeUm, "Pixel size"}, std::pair{edBinning, "Binning"},
          std::pair{edWavelengthNm, "Wavelength"}, std::pair{edDefocusMm, "Defocus"}})
        if (message.rfind(name, 0) == 0)
        {
            // The field may lie outside the visible part of the scroll box. Selecting its text
            // lets the next key typed replace the wrong value.
            ScrollBoxInstrument->ensureWidgetVisible(edit);
            edit->setFocus(Qt::OtherFocusReason);
            edit->selectAll();
            return;
        }
}

// An invalid instrument is no error here, as the user may be in the middle of typing. The message
// is dropped and just the flag goes to DerivedValuesText.
void TMainForm::UpdateDerivedValues()
{
    TRoddierInstrument in;
    int32_t sign = 1;
    std::string message;
    const bool valid = ReadInstrument(in, sign, message);
    LabelInstrumentInfo->setText(Q(DerivedValuesText(valid, in)));
}

void TMainForm::ApplySolverGlobals()
{
    // The tolerance is brought into range before it is stored. An unreadable text counts as 0,
    // which the hint of the field describes as a fixed number of iterations.
    const double tolerance = ClampSorTolerance(ParseFloatDefault(Text(edSORTolerance), 0));
    ChangeSolverSettings([tolerance](TRoddierSolverSettings& s) { s.SorStopTolerance = tolerance; });
    // The count is held between 1 and 64: 0 becomes 1, 200 becomes 64, and a text that is no
    // number becomes 1.
    const int32_t threads = std::clamp(ParseIntDefault(Text(edFFTThreads), 1), 1, 64);
    // The field is overwritten with the count that SetFftwThreads returns, so that it shows the
    // count in force and not the one asked for.
    edFFTThreads->setText(QString::number(SetFftwThreads(threads)));
}

// Collects the solver options from the controls without changing any of them. It starts from the
// defaults, so an option without a control here keeps its default value.
TChromaticSolverOptions TMainForm::BuildSolverOptions() const
{
    TChromaticSolverOptions o = DefaultChromaticOptions();
    o.UseAdvancedSolver = rbMode->ItemIndex() == 1;
    // Numeric fields that cannot be read give -1. That value reaches ValidateChromaticOptions at
    // the end, so that call must stay after the last assignment.
    o.SorIterations = ParseIntDefault(Text(edIterations), -1);
    o.ZernikeOrder = ParseIntDefault(Text(edZernikeOrder), -1);
    o.AdvancedPasses = ParseIntDefault(Text(edIterations_Adv), -1);
    o.InitialStepNm = ParseFloatDefault(Text(edIniStep), -1);
    o.MinStepNm = ParseFloatDefault(Text(edMinStep), -1);
    o.FftGrid = ParseIntDefault(Text(edGridSize), -1);
    // The three DM choices go by position: index 1 takes the second choice, and anything else,
    // also no selection, takes the first. Reordering the items of a combo box would change what is
    // solved.
    o.GridProfile =
        cbGridProfile->currentIndex() == 1 ? TAdvancedGridProfile::agpFast : TAdvancedGridProfile::agpPrecise;
    o.Optimizer =
        cbOptimizer->currentIndex() == 1 ? TAdvancedOptimizer::aoAdaptiveParabolic : TAdvancedOptimizer::aoFixedStep;
    o.PairKernel = cbDMKernel->currentIndex() == 1 ? TAdvancedPairKernel::apkMultiPlane : TAdvancedPairKernel::apkDM;
    o.DefocusSign = cbDefocusSign->currentIndex() == 1 ? -1 : 1;
    o.RotateExtra = cbRotateExtra180->isChecked();
    o.Autocollimation = cbAutocolimation->isChecked();
    // These five boxes are read inverted: a ticked box sets its Remove option to false, so the
    // mode stays in the result. Code that copies the state between box and option must turn it
    // round as well.
    o.RemoveTilt = !cbRemoveTilt->isChecked();
    o.RemoveDefocus = !cbRemoveDefocus->isChecked();
    o.RemoveComa = !cbRemoveComa->isChecked();
    o.RemoveAstigmatism = !cbRemoveAstigmatism->isChecked();
    o.RemoveSpherical = !cbRemoveSpherical->isChecked();
    ValidateChromaticOptions(o);
    return o;
}

// Sets three fields and leaves the rest of the options as the caller filled them. Unlike
// BuildSolverOptions it compares the shown text, so renaming an item such as "Adaptive" without
// changing it here would quietly select the other choice.
void TMainForm::ReadDmCombos(TAdvancedOptions& options) const
{
    options.GridProfile =
        cbGridProfile->currentText() == "Fast" ? TAdvancedGridProfile::agpFast : TAdvancedGridProfile::agpPrecise;
    options.Optimizer = cbOptimizer->currentText() == "Adaptive" ? TAdvancedOptimizer::aoAdaptiveParabolic
                                                                 : TAdvancedOptimizer::aoFixedStep;
    options.PairKernel = cbDMKernel->currentText() == "Multi-plane fit" ? TAdvancedPairKernel::apkMultiPlane
                                                                        : TAdvancedPairKernel::apkDM;
}

// ---- shared routines -------------------------------------------------------------------------

TModalResult TMainForm::ShowMessageBox(const std::string& caption, const std::string& message, TMsgDlgType type,
                                       TMsgDlgButtons buttons)
{
    // With dialogs off nothing is shown and mrOK is returned, whatever buttons were asked for. A
    // caller that waits for mrYes therefore does not get it and has to test DialogsOff itself, as
    // actClearExecute does.
    if (DialogsOff)
    {
        // The first message is kept, since later ones are often consequences of it.
        if (BatchErrorText.empty())
            BatchErrorText = BatchMessageText(caption, message);
        return TModalResult::mrOK;
    }
    // No wait note while the box waits for its answer.
    const TPlainCaption plain(this);
    // Any button set other than a single OK is a question. The platform call knows two forms, with
    // and without Cancel, and its answer is mapped one to one to the modal results.
    if (buttons != TMsgDlgButtons::mbOK)
    {
        switch (platform::AskQuestion(this, caption, message, type == TMsgDlgType::mtWarning,
                                      buttons == TMsgDlgButtons::mbYesNoCancel))
        {
        case platform::TDialogAnswer::daYes:
            return TModalResult::mrYes;
        case platform::TDialogAnswer::daNo:
            return TModalResult::mrNo;
        case platform::TDialogAnswer::daCancel:
            return TModalResult::mrCancel;
        }
    }
    // Types other than error and warning are shown as information.
    const platform::TMessageKind kind = type == TMsgDlgType::mtError     ? platform::TMessageKind::mtError
                                        : type == TMsgDlgType::mtWarning ? platform::TMessageKind::mtWarning
                                                                         : platform::TMessageKind::mtInformation;
    platform::ShowMessageBox(kind, caption, message, this);
    return TModalResult::mrOK;
}

// Recomputes what may be used from the present images, result and running solve. It keeps no state
// of its own, so it has to be called again after any of these change; ClearAll calls it near its
// end for that reason.
void TMainForm::UpdateActionStates()
{
    TActionInputs in;
    in.IntraLoaded = !IntraImage.Empty();
    in.ExtraLoaded = !ExtraImage.Empty();
    // Both images must be loaded before their sizes count as equal. Two empty images would
    // otherwise compare equal as well.
    in.EqualSizes = in.IntraLoaded && in.ExtraLoaded && IntraImage.Width() == ExtraImage.Width() &&
                    IntraImage.Height() == ExtraImage.Height();
    in.RegisterOn = cbZarovnat->isChecked();
    // Without a hook the only problem known is a missing image. With one, its answer is used
    // alone.
    in.PairProblem = PairProblemHook ? PairProblemHook() : !(in.IntraLoaded && in.ExtraLoaded);
    in.ResultWithoutImages = ResultWithoutImages();
    // The rules about images and results are settled here; the running solve is then laid over
    // them with "free", so an action needs both.
    const TActionStates s = ComputeActionStates(in);
    // While the pair is being solved, what would change the pair or bring another result waits;
    // Clear stops the solve first.
    const bool free = !PairRunning();
    actLoadExtra->setEnabled(free && s.LoadExtra);
    ToolButtonLoadExtra->setEnabled(free && s.LoadExtra);
    actRegister->setEnabled(free && s.Register);
    actCalculateWavefront->setEnabled(free && s.CalculateWavefront);
    actSolveResult->setEnabled(free && s.SolveResult);
    ToolButtonSolve->setEnabled(free && s.SolveResult);
    ToolButtonRegister->setEnabled(free && s.ToolButtonRegister);
    // These depend on nothing but the solve: each of them can start work without a loaded pair.
    for (QAction* a : {actLoadIntra, actOpenSet, actFrameCalibration, actMeasureDisk, actMultiFrame, actFullFrame,
                       actChromatic, actMultiPlane})
        a->setEnabled(free);
    for (QWidget* w : std::initializer_list<QWidget*>{ToolButtonLoadIntra, cbPhotometricCalibration, ComboRegMethod,
                                                      cbRotateExtra180, cbTimingLog})
        w->setEnabled(free);
    // The timing log's box decides what the solve's timing writes when it ends; the report reads
    // the solver's process-wide state (back end, precision) that the solve runs with: both wait.
    actReport->setEnabled(free && ResultValid);
    ToolButtonReport->setEnabled(free && ResultValid);
    // The solve took the settings that shape it when it started; they stay as they are until it
    // ends, so that what the window shows afterwards is what the result was solved with.
    for (QWidget* w : SolveSettingControls())
        w->setEnabled(free);
    // The distance needs two conditions, no running solve and a ticked box, so it is not part of
    // SolveSettingControls, where the loop above would enable it regardless of the box.
    edArtificialStarDistanceM->setEnabled(free && cbCompensateStar->isChecked());
    lbArtificialStarDistanceM->setEnabled(free && cbCompensateStar->isChecked());
    lblIntraFile->setText(Q(FileLabelText(IntraFile)));
    lblExtraFile->setText(Q(FileLabelText(ExtraFile)));
}

// The controls locked while a pair is solved. A new control that shapes the solve belongs in this
// list; left out, it could be edited during the run and the window would then show a setting the
// result was not solved with.
std::vector<QWidget*> TMainForm::SolveSettingControls() const
{
    return {edApertureMm,     edFocalLengthMm,  edCentralObstructionPct, edPixelSizeUm,  edBinning,
            edWavelengthNm,   edDiskDiameterPx, edDefocusMm,             cbDefocusSign,  cbZarovnat,
            cbAutocolimation, cbCompensateStar, rbMode,                  edZernikeOrder1, edZernikeOrder,
            edIterations,     edSORTolerance,   edIterations_Adv,        edIniStep,      edMinStep,
            edGridSize,       cbGridProfile,    cbOptimizer,             cbDMKernel,     edFFTThreads,
            rgGpuPrecision,   rgSorEdge};
}

void TMainForm::ClearAll()
{
    PairInputsChanged();
    // The solver keeps no pair buffers between calls here, so there is nothing of it to release.
    IntraImage = {};
    ExtraImage = {};
    RegisteredIntra = {};
    RegisteredExtra = {};
    IntraHeader = {};
    ExtraHeader = {};
    // The result, its validity flag and its kind are reset together, as are the texts derived from
    // them further down. Resetting just some would let a report or an action speak of a result
    // that is gone.
    Result = {};
    Calibration = {};
    ResultValid = false;
    ResultKind = TRoddierResultKind::rkNone;
    StarMeansValid = false;
    StarCount = 0;
    StarMeanRms = StarMeanPv = StarMeanStrehl = 0;
    ResultTime.clear();
    ResultSource.clear();
    ResultBackend.clear();
    ReliabilityText.clear();
    StatisticsText.clear();
    CalcReport.clear();
    RegistrationState = {};
    PupilMapping = {};
    IntraFile.clear();
    ExtraFile.clear();
    IntraInfo.clear();
    ExtraInfo.clear();
    LoadInfo.clear();
    for (TImage* image : {ImageIntra, ImageExtra, ImageWavefront, ImageInterferogram, ImageWavefrontProfile})
        SetPictureEmpty(image);
    // Clearing the table drops the header captions along with the cells, so they have to be built
    // again from an empty result. The row count is set last, which leaves one empty row whatever
    // that call made.
    GridCoefficients->clear();
    ShowZernikeTable(TWavefrontResult(), GridCoefficients); // the captions and their column widths
    GridCoefficients->setRowCount(1);
    lblShift->setText("Extra-image shift: -");
    lblCorrelation->setText("Correlation: -");
    LabelResultRMS->setText("RMS of selected modes: -");
    LabelResultPV->setText("PV of selected modes: -");
    LabelStrehl->setText("Strehl ratio (SR): -");
    LabelResultScale->setText("Black: outside mask; blue: negative OPD; red: positive OPD");
    LabelFiniteDistanceInfo->setText("Artificial-star correction: disabled.");
    // LayoutPages gives this label room in the results header unless it is hidden. It is hidden
    // here, before the layout at the end, so that the header shrinks back.
    LabelMultiStatistics->setVisible(false);
    SetStatus("Load the intra-focal image first, then load the extra-focal image.");
    actReport->setEnabled(false);
    ToolButtonReport->setEnabled(false);
    // A redraw still waiting on the timer would work on data that has just been cleared, so the
    // timer is stopped and the pending ones are forgotten.
    tmResize->stop();
    PendingRedraws = 0;
    // The pointer may be null when there are no advanced results to clear.
    if (AdvancedResults)
        AdvancedResults->Clear();
    // The states are worked out from the images and flags, so this follows their reset.
    UpdateActionStates();
    LayoutPages();
}

void TMainForm::SetStatus(const std::string& text)
{
    lbStatusText->setText(Q(text));
}

std::string TMainForm::StatusText() const
{
    return lbStatusText->text().toStdString();
}

// Without a running solve the window is cleared at once. With one, this method merely asks, marks
// the run and requests its stop, and the clearing is left to the end of the run.
void TMainForm::actClearExecute()
{
    if (PairRunning())
    {
        // The solve's work is lost with it: the user says so first (an unattended run has nobody to ask).
        if (!DialogsOff && ShowMessageBox("New calculation",
                           "The wavefront is being solved. Stop the solve and clear the images and the result?",
                           TMsgDlgType::mtWarning, TMsgDlgButtons::mbYesNo) != TModalResult::mrYes)
            return;
        // The solve is stopped first; the window is cleared once it has ended (also when it ended
        // while the question was open: its result is dropped then).
        ClearAfterRun = true;
        // Both flags are set before the stop is requested, so that they are already in place when
        // the end of the run is handled.
        PairRunStale = true;
        // Asked a second time because the solve can end while the question is open; there is then
        // nothing left to stop.
        if (PairRunning())
            btStopClick();
        return;
    }
    // Reached only with no solve running, so the images can be dropped here directly.
    ClearAll();
    PageControl1->setCurrentWidget(TabInstrument);
}

void TMainForm::actExitExecute()
{
    close();
}

void TMainForm::ToolButtonSettingsClick()
{
    PageControl1->setCurrentWidget(TabInstrument);
}

// ---- the model settings panel ------------------------------------------------------------------

void TMainForm::btSettingsClick()
{
    // isHidden() asks for the panel's own state. isVisible() would also be false while the panel
    // is merely on a page that is not shown, and the button would then open a panel that is open
    // already.
    const bool show = pgSettings->isHidden();
    pgSettings->setVisible(show);
    lbSettingsTitle->setVisible(show);
    btSettings->setText(show ? "<" : ">");
    // The back end is queried only if its tab is the one that comes into view.
    if (show && pgSettings->currentWidget() == tsCommon)
        RefreshGpuInfo();
    // The scrollable size is taken from the children that are not hidden, so it changes with the
    // panel.
    LayoutInstrumentPage();
}

void TMainForm::rbModeClick()
{
    const int32_t index = rbMode->ItemIndex();
    // The pages of pgSettings must be in the order of the rbMode items. The range test leaves the
    // page alone when nothing is selected (-1).
    if (index >= 0 && index < 2)
        pgSettings->setCurrentIndex(index);
}

void TMainForm::tsCommonShow()
{
    RefreshGpuInfo();
}

// The setting is stored for every call; fromControl tells a click by the user from a change made
// by code and decides just whether the shown status is refreshed.
void TMainForm::rgGpuPrecisionClick(bool fromControl)
{
    SetGpuPrecisionSetting(rgGpuPrecision->ItemIndex() == 1 ? TRoddierGpuPrecision::rgpFP64
                                                            : TRoddierGpuPrecision::rgpFP32);
    if (fromControl && !pgSettings->isHidden())
        RefreshGpuInfo();
}

void TMainForm::rgSorEdgeClick()
{
    bool folding = false, robust = false;
    SorEdgeSwitchesOf(rgSorEdge->ItemIndex(), folding, robust);
    // Both switches change within one call, so they are handed over as a pair. They are captured
    // by value and do not depend on the local variables.
    ChangeSolverSettings(
        [folding, robust](TRoddierSolverSettings& s)
        {
            s.SorEdgeFold = folding;
            s.SorEdgeRobust = robust;
        });
}

void TMainForm::RefreshGpuInfo()
{
    // Qt stacks override cursors, so this call needs the matching restore at the end; a return
    // added in between would leave the wait cursor on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::string text = GpuBackendStatusText();
    // The mere presence of this variable is shown, even with an empty value, whereas the next one
    // counts only when it is exactly "1".
    if (platform::GetEnv("RODDIER_GPU_PRECISION").has_value())
        text += " (RODDIER_GPU_PRECISION)";
    if (platform::GetEnv("RODDIER_FORCE_CPU").value_or("") == "1")
        text += " (RODDIER_FORCE_CPU)";
    lbGpuUsed->setText(Q(text));
    lbGpuWarning->setVisible(GpuFp64Missing());
    QApplication::restoreOverrideCursor();
}

// The order is shown on two pages, and edZernikeOrder is the field BuildSolverOptions reads. This
// handler carries its text to the other field.
void TMainForm::edZernikeOrderChange()
{
    edZernikeOrder1->setText(edZernikeOrder->text());
}

void TMainForm::edZernikeOrder1Change()
{
    // The copy back is made only while the user is typing in this field. When the other handler
    // fills it, it normally has no focus and the change ends here instead of going round.
    if (edZernikeOrder1->hasFocus())
        edZernikeOrder->setText(edZernikeOrder1->text());
}

// The three outputs follow the box directly, without a test for a running solve: the box itself is
// locked by SolveSettingControls during one.
void TMainForm::cbCompensateStarChange()
{
    const bool on = cbCompensateStar->isChecked();
    edArtificialStarDistanceM->setEnabled(on);
    lbArtificialStarDistanceM->setEnabled(on);
    LabelFiniteDistanceInfo->setText(on ? "Artificial-star correction: enabled."
                                        : "Artificial-star correction: disabled.");
}

// ---- layout --------------------------------------------------------------------------------------

void TMainForm::LayoutInstrumentPage()
{
    // The panel reaches 8 px beyond its farthest visible control, so that the scroll box scrolls.
    int32_t right = 0, bottom = 0;
    for (QWidget* child : PanelInstrument->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!child->isHidden())
        {
            // QRect::right() is left + width - 1, so 1 is added to get the edge: a control at x =
            // 10 with a width of 100 gives 109 + 1 = 110.
            right = std::max(right, child->geometry().right() + 1);
            bottom = std::max(bottom, child->geometry().bottom() + 1);
        }
    // With a farthest edge at 110 and no scaling the panel becomes 118 wide. With no visible child
    // it is just the margin, 8 by 8.
    PanelInstrument->resize(right + S(8), bottom + S(8));
    ScrollBoxInstrument->setGeometry(0, 0, TabInstrument->width(), TabInstrument->height());
}

// Gives the width at which the coefficient table shows its columns in full; LayoutPages passes it
// on when it divides the results page.
int32_t TMainForm::GridNeededWidth() const
{
    // A table that is hidden or has no width yet has not been laid out, so its column widths say
    // nothing. An estimate from the texts is used instead.
    if (GridCoefficients->isHidden() || GridCoefficients->width() <= 0)
    {
        // The sum starts at a fixed 210 design pixels and leaves out column 3, so the text of that
        // column does not affect the estimate. The other columns count with at least 40 each.
        int32_t sum = S(210);
        for (int32_t c = 0; c < GridCoefficients->columnCount(); ++c)
            if (c != 3)
                sum += std::max(GridColumnTextWidth(GridCoefficients, c), S(40));
        return sum + S(24);
    }
    // Every column at its width (which holds its caption) or its widest text, so that no
    // caption runs out of view.
    int32_t sum = 0;
    // The largest of the three counts: a text of 80 in a column 95 wide gives 95, a text of 120 in
    // it gives 120.
    for (int32_t c = 0; c < GridCoefficients->columnCount(); ++c)
        sum += std::max({GridColumnTextWidth(GridCoefficients, c), GridCoefficients->columnWidth(c), S(20)});
    // The 24 design pixels are added on top of the columns, as in the estimate above.
    return sum + S(24);
}

// Places everything on the four pages from the present tab sizes, and can be called at any time,
// as it keeps nothing between calls. The lower limits in the std::max calls keep sizes positive
// when a tab is still tiny or has no size yet.
void TMainForm::LayoutPages()
{
    LayoutInstrumentPage();

    // Page 2: the registration row above, the two image panels below.
    const int32_t w2 = TabImages->width(), h2 = TabImages->height();
    PanelRegistration->setGeometry(0, 0, w2, S(64));
    // Unscaled, a tab of 1000 by 700 gives the splitter 992 by 630 at (4, 66), just below the 64
    // of the registration row.
    SplitterImages->setGeometry(S(4), S(66), std::max(w2 - S(8), S(20)), std::max(h2 - S(70), S(20)));
    {
        // The handle takes its own width, so it is subtracted first; the two sizes set below then
        // add up to what is really there.
        const int32_t available = SplitterImages->width() - SplitterImages->handleWidth();
        const int32_t extra = SplitPanelWidth(TSplitKind::skExtraImage, available, ExtraPanelRatio, 0);
        SplitterImages->setSizes({available - extra, extra});
        for (auto [panel, title, file, image] : {std::tuple{PanelIntra, lbIntraTitle, lblIntraFile, ImageIntra},
                                                 std::tuple{PanelExtra, lbExtraTitle, lblExtraFile, ImageExtra}})
        {
            // The width is taken from the division just computed and not from the panel.
            const int32_t pw = panel == PanelIntra ? available - extra : extra;
            const int32_t ph = SplitterImages->height();
            title->setGeometry(S(4), S(2), std::max(pw - S(8), 10), S(20));
            file->setGeometry(S(4), S(22), std::max(pw - S(8), 10), S(20));
            image->setGeometry(S(4), S(44), std::max(pw - S(8), 10), std::max(ph - S(48), 10));
        }
    }

    // Page 3: the header (with the reliability label when shown), the wavefront panel and the grid.
    const int32_t w3 = TabResults->width(), h3 = TabResults->height();
    int32_t header = S(78);
    if (!LabelMultiStatistics->isHidden())
    {
        const int32_t width = std::max(w3 - S(16), S(100));
        const int32_t lineHeight = LabelMultiStatistics->fontMetrics().height();
        // The label is limited to eight lines, so that a long text cannot push the wavefront and
        // the table off the page. With lines of 16 px a text of 160 px is cut to 128, and the
        // header grows unscaled from 78 to 78 + 128 + 6 = 212.
        const int32_t textHeight =
            std::min(WrappedCaptionHeight(LabelMultiStatistics, LabelMultiStatistics->text().toStdString(), width),
                     8 * lineHeight);
        LabelMultiStatistics->setGeometry(S(8), header, width, textHeight + S(2));
        header += textHeight + S(6);
    }
    PanelResultsHeader->setGeometry(0, 0, w3, header);
    SplitterResults->setGeometry(S(4), header, std::max(w3 - S(8), S(20)), std::max(h3 - header - S(4), S(20)));
    {
        const int32_t available = SplitterResults->width() - SplitterResults->handleWidth();
        // The wavefront may not take the last 20 design pixels, which stay for the table. If there
        // is less than that in all, the inner std::max makes the limit 0 and not negative.
        const int32_t wf =
            std::min(SplitPanelWidth(TSplitKind::skWavefront, available, WavefrontPanelRatio, GridNeededWidth()),
                     std::max(available - S(20), 0));
        SplitterResults->setSizes({wf, available - wf});
        const int32_t ph = SplitterResults->height();
        const int32_t igram = InterferogramWidth(wf);
        // The maps get the upper 64 percent and the profile the rest: of 500 px, 320 go to the
        // maps and the profile starts at 324 with a height of 176.
        const int32_t top = ph * 64 / 100;
        // The interferogram stands at the right edge with its own width; the map takes what is
        // left of it, less a gap of 4 design pixels.
        ImageWavefront->setGeometry(0, 0, std::max(wf - igram - S(4), 10), std::max(top, 10));
        ImageInterferogram->setGeometry(std::max(wf - igram, 0), 0, std::max(igram, 10), std::max(top, 10));
        ImageWavefrontProfile->setGeometry(0, top + S(4), std::max(wf, 10), std::max(ph - top - S(4), 10));
        GridCoefficients->setGeometry(0, 0, std::max(available - wf, 10), std::max(ph, 10));
    }

    // Page 4: PSF and Ronchigram above, the MTF below.
    const int32_t w4 = TabResult2->width(), h4 = TabResult2->height();
    const int32_t upper = Page4UpperHeight(h4);
    SplitterPsf->setGeometry(S(4), S(4), std::max(w4 - S(8), S(20)), std::max(upper - S(4), S(20)));
    {
        const int32_t available = SplitterPsf->width() - SplitterPsf->handleWidth();
        const int32_t ronchi = SplitPanelWidth(TSplitKind::skRonchigram, available, RonchiPanelRatio, 0);
        const int32_t psf = available - ronchi;
        SplitterPsf->setSizes({psf, ronchi});
        const int32_t ph = SplitterPsf->height();
        // The square is held to the shorter side of its panel. The 10 is the floor of that limit
        // for a panel that has hardly any size.
        const int32_t side = std::min(SquareSide(psf, ph), std::max(std::min(psf, ph), 10));
        // Half of the spare room goes on each side: a square of 400 in a panel of 600 by 400
        // stands at (100, 0).
        ImagePSF->setGeometry((psf - side) / 2, (ph - side) / 2, side, side);
        // Height kept free below the Ronchigram for its two labels and sliders: the label takes
        // 20, the slider starts at 22 and ends at 46, within the 56.
        const int32_t bars = S(56);
        const int32_t ronchiSide = std::min(SquareSide(ronchi, ph - bars), std::max(std::min(ronchi, ph - bars), 10));
        ImageRonchigram->setGeometry((ronchi - ronchiSide) / 2, std::max((ph - bars - ronchiSide) / 2, 0), ronchiSide,
                                     ronchiSide);
        // The two sliders share the width, each in its own half.
        const int32_t half = std::max(ronchi / 2 - S(8), 10);
        lbRonchiDensity->setGeometry(S(4), ph - bars, half, S(20));
        tbRonchiDensity->setGeometry(S(4), ph - bars + S(22), half, S(24));
        lbRonchiDefocus->setGeometry(ronchi / 2 + S(4), ph - bars, half, S(20));
        tbRonchiDefocus->setGeometry(ronchi / 2 + S(4), ph - bars + S(22), half, S(24));
    }
    // The MTF panel fills the page below the upper part, with a margin of 4 design pixels above
    // and below.
    PanelMtf->setGeometry(S(4), upper + S(4), std::max(w4 - S(8), S(20)), std::max(h4 - upper - S(8), S(20)));
    lbMtf->setGeometry(S(4), 0, std::max(PanelMtf->width() - S(8), 10), S(20));
    ImageMTF->setGeometry(S(4), S(22), std::max(PanelMtf->width() - S(8), 10),
                          std::max(PanelMtf->height() - S(24), 10));
}

// The base class goes first, so that the tabs are measured after the main window has dealt with
// its new size.
void TMainForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    LayoutPages();
}

// Watches sizes that change without the window changing, such as those of a page or of a map after
// its splitter moved. The events are not consumed: they go on to the base class and the widgets
// handle them as usual.
bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize &&
        (watched == ImageWavefront || watched == ImageInterferogram || watched == ImageWavefrontProfile))
        ImageWavefrontResize(watched);
    // LayoutPages moves what is inside these tabs and not the tabs themselves, so it does not set
    // off this branch again.
    if (event->type() == QEvent::Resize &&
        (watched == TabInstrument || watched == TabImages || watched == TabResults || watched == TabResult2))
        LayoutPages();
    return QMainWindow::eventFilter(watched, event);
}

// ---- hints ---------------------------------------------------------------------------------------

void TMainForm::SetHints()
{
    // The ranges and defaults in these hints are plain text. Those that repeat a value from the
    // code, such as 555 nm and binning 1 in ReadInstrument, have to be changed together with it.
    SetControlHint(edApertureMm, "Clear aperture of the telescope [mm] (diameter of the entrance pupil).");
    SetControlHint(edFocalLengthMm,
                   "Effective focal length [mm] at the camera, including a Barlow lens, reducer or corrector.");
    SetControlHint(edCentralObstructionPct, "Diameter of the central obstruction (secondary mirror and its holder) in "
                                            "% of the aperture diameter; 0 for a refractor.");
    // The two escapes are the UTF-8 bytes of the micro sign. The letter after them is no
    // hexadecimal digit; one that was would be read as part of the escape.
    SetControlHint(edPixelSizeUm, "Physical pixel size of the camera [\xC2\xB5m], without binning.");
    SetControlHint(edBinning, "Binning factor of the images (1 = no binning; empty = 1).");
    SetControlHint(edWavelengthNm, "Test wavelength [nm] of the light or filter used (empty = 555 nm).");
    SetControlHint(edDiskDiameterPx,
                   "Outer diameter of the defocused disc [px] in the images.\r\n0 = measured automatically during "
                   "registration (both discs); Tools -> Measure intra-disc diameter measures it by hand. Together "
                   "with the defocus it sets the scale of the reconstruction.");
    SetControlHint(edDefocusMm, "Distance of each image from the focus [mm] (one side; INTRA and EXTRA at the same "
                                "distance).\r\n0 = unknown: derived from the disc diameter, aperture and focal "
                                "length.\r\nTools -> Optimal defocus calculates a suitable value.");
    SetControlHint(cbDefocusSign, "Sign convention of the reconstruction: -1 inverts the optical path difference "
                                  "(use it when INTRA and EXTRA were swapped).");
    SetControlHint(edArtificialStarDistanceM,
                   "Distance of the artificial star from the telescope [m]; the spherical aberration of the finite "
                   "distance is removed from the result.");
    SetControlHint(edZernikeOrder1, "Highest radial order of the Zernike fit (2 to 20); the same value as on the "
                                    "results page.");
    SetControlHint(edZernikeOrder, "Highest radial order of the Zernike fit (2 to 20); the same value as on the "
                                   "instrument page.");
    SetControlHint(edIterations, "Number of SOR iterations of the TIE solution (100 to 30000, default 2500; enough "
                                 "also for discs of 400 px). With a stop tolerance it is the maximum.");
    SetControlHint(edSORTolerance,
                   "Stop the SOR early when the relative RMS change of one sweep falls below this value (checked "
                   "every 25 iterations).\r\n0 = fixed number of iterations (default); suggested 1E-6.");
    SetControlHint(edIterations_Adv, "Number of passes of the DM coefficient search (default 3, at most 10).");
    SetControlHint(edIniStep, "Initial step of the DM coefficient search [nm] (default 1.0).");
    SetControlHint(edMinStep, "Smallest step of the DM coefficient search [nm]; the search ends below it "
                              "(default 0.5).");
    SetControlHint(edGridSize, "FFT grid of the diffraction model [px]: 0 = automatic (see Auto grid, typically "
                               "2048); a power of 2 up to 4096. Larger = more precise, slower.");
    SetControlHint(cbGridProfile, "Automatic FFT grid: Precise samples the pupil finely; Fast uses a smaller grid.");
    SetControlHint(cbOptimizer, "Step rule of the DM search: Fixed halves the step; Adaptive fits a parabola.");
    SetControlHint(cbDMKernel, "Kernel of the DM pair fit: the diffraction-model pair or the multi-plane joint fit.");
    // The range repeats the limits of ApplySolverGlobals, which also writes the count in force
    // back into the field.
    SetControlHint(edFFTThreads, "Number of FFTW threads (1 to 64); the edit shows the count in force.");
    SetControlHint(rgGpuPrecision, "Floating-point precision of the GPU back end: FP32 is fast, FP64 is exact but "
                                   "needs a GPU with FP64 support.");
    SetControlHint(rgSorEdge, "Treatment of the disc edge in the SOR solution: Legacy (former edge), Advanced "
                              "(edge-signal folding) or Robust (folding with irregular edge sectors replaced).");
    SetControlHint(cbTimingLog, "Write the phase timing of every calculation into RoddierTiming.log in the "
                                "program's data folder.");
    SetControlHint(edMaxShift, "Largest shift between the INTRA and EXTRA disc searched by the registration [px] "
                               "(0 to 250).");
    SetControlHint(edSubPixel, "Step of the sub-pixel refinement of the registration [px] (0.02 to 1; smaller = "
                               "finer, slower).");
    SetControlHint(ComboRegMethod, "How the registration finds the disc centres: the disc centroid, a fit of the "
                                   "disc edge, or the former gradient correlation.");
    SetControlHint(cbMapKind, "Which wavefront map is shown: the raw map, the raw map minus the removed modes, the "
                              "Zernike (modal) map or the residual.");
}

} // namespace roddier
