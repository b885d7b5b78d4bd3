// TfrmMain: the live stacks of the camera frames. At most one stacker (deep-sky, colour from
// filters or planetary) runs; while it exists it is a frame sink of the camera worker, added and
// removed here in the GUI thread only. The "Live stack" and "Planets" sections hold its options,
// the timer fills the stack preview from it, and the status label describes it.

#include "capture/app/core/uStackTexts.h"
#include "capture/app/fMain.h"
#include "capture/panels/uDockPanels.h"
#include "capture/panels/uFilterPanel.h"
#include "capture/panels/uMountPanel.h"
#include "capture/panels/uPanelRows.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/stacking/uPlanetStack.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>

namespace capture
{

using panelrows::TRows;

namespace
{

// Returns the widget it was given, with its own type, so that creating, naming and storing a
// control fit in one expression. The object name set here is what findChild and style sheets can
// address.
template <class T> T* Named(T* w, const char* name)
{
    w->setObjectName(name);
    return w;
}

// The items go in before the index: setCurrentIndex on a list that is still empty would select
// nothing.
QComboBox* NewCombo(QWidget* parent, const char* name, const QStringList& items, int index)
{
    auto* c = Named(new QComboBox(parent), name);
    c->addItems(items);
    c->setCurrentIndex(index);
    return c;
}

// The range must be set before the value, because setValue clamps to the current range and a new
// QSpinBox runs from 0 to 99. "Best per AP" with its default of 100 would otherwise start at 99.
QSpinBox* NewInt(QWidget* parent, const char* name, int lo, int hi, int value)
{
    auto* s = Named(new QSpinBox(parent), name);
    s->setRange(lo, hi);
    s->setValue(value);
    return s;
}

// One decimal is fixed before the value is written, and the spin box rounds to it: a setting of
// 2.46 loaded later is held, and saved again, as 2.5.
QDoubleSpinBox* NewFloat(QWidget* parent, const char* name, double lo, double hi, double step, double value)
{
    auto* s = Named(new QDoubleSpinBox(parent), name);
    s->setRange(lo, hi);
    s->setSingleStep(step);
    s->setDecimals(1);
    s->setValue(value);
    return s;
}

// The state is set while OnChange is still unassigned, so building a section does not run the
// handlers that BuildProcessingSections attaches at its end.
TFlatCheck* NewCheck(QWidget* parent, const char* name, const QString& caption, bool checked)
{
    auto* c = Named(new TFlatCheck(parent), name);
    c->SetText(caption);
    c->SetChecked(checked);
    return c;
}

TFlatButton* NewButton(QWidget* parent, const char* name, const QString& caption, const QString& hint = {})
{
    auto* b = Named(panelrows::Button(parent, caption, hint), name);
    return b;
}

// Closes the row layout first and then lets the surrounding section take its size from the
// finished content. A content widget whose parent is not a TSectionOuter is left as it is.
void FinishSection(QWidget* content, TRows& rows)
{
    rows.End();
    if (auto* outer = qobject_cast<TSectionOuter*>(content->parentWidget()))
        outer->UpdateSize();
}

} // namespace

// Creates the controls with their defaults, then attaches the handlers, and last brings the
// dependent states (AP size box, section order, status text) in line. Handlers attached earlier
// would run while later controls are still null. Without a host for the sections nothing is built,
// which is why other methods here test their control pointers first.
void TfrmMain::BuildProcessingSections()
{
    if (!CaptureHost)
        return;
    const int32_t width = ScalePx(280);
    secPreview = AddSection(CaptureHost, "Preview", 300);
    secPreview->setObjectName("secPreview");
    {
        TRows rows(secPreview, width);
        FinishSection(secPreview, rows);
    }

    secStack = AddSection(CaptureHost, "Live stack", 310);
    secStack->setObjectName("secStack");
    {
        TRows rows(secStack, width);
        // The item order is a contract: CollectStackSettings reads index 0 as shift and 2 as off,
        // and anything else as shift + rotation. The index is also what StackControlsToSettings
        // stores, so reordering the items changes the meaning of saved settings.
        cbStackAlign =
            rows.Row("Alignment", NewCombo(secStack, "cbStackAlign", {"shift", "shift + rotation", "off"}, 1));
        seStackFWHM = rows.Row("Max FWHM \u00d7", NewFloat(secStack, "seStackFWHM", 0, 20, 0.1, 1.5));
        seStackMinStars = rows.Row("Min. stars", NewInt(secStack, "seStackMinStars", 3, 100, 8));
        chkStackClip = NewCheck(secStack, "chkStackClip", "reject outliers", true);
        rows.Full(chkStackClip);
        seStackSigma = rows.Row("Threshold [\u03c3]", NewFloat(secStack, "seStackSigma", 1.5, 10, 0.1, 3));
        chkStackNorm = NewCheck(secStack, "chkStackNorm", "match the reference", true);
        rows.Full(chkStackNorm);
        // The two lists' items are longer than half the row: short captions, the lists over the rest.
        cbStackGradient = rows.Row(
            "Gradient",
            NewCombo(secStack, "cbStackGradient",
                     {"do not remove", "plane (linear)", "2nd degree polynomial", "3rd degree polynomial"}, 0),
            ScalePx(80));
        cbStackWeight = rows.Row(
            "Weighting", NewCombo(secStack, "cbStackWeight", {"equal weight", "by noise", "by noise and FWHM"}, 0),
            ScalePx(80));
        // The index plus one is the output scale: "off" gives 1 and "× 2" gives 2. A further item
        // would have to keep to this rule in CollectStackSettings and StackSolveClick.
        cbStackDrizzle = rows.Row("Drizzle", NewCombo(secStack, "cbStackDrizzle", {"off", "\u00d7 2"}, 0));
        seStackShift = rows.Row("Max shift [px]", NewInt(secStack, "seStackShift", 0, 5000, 0));
        chkStackColor = NewCheck(secStack, "chkStackColor", "color from filters (mono camera)", false);
        rows.Full(chkStackColor);
        chkStackView = NewCheck(secStack, "chkStackView", "Show stack", false);
        rows.Full(chkStackView);
        btnStack = NewButton(secStack, "btnStack", "\u25b6 Start stack");
        // Disabled until UpdateStackStatus finds a connected camera or a running stacker.
        btnStack->setEnabled(false);
        rows.Full(btnStack, ScalePx(26));
        btnStackReset = NewButton(secStack, "btnStackReset", "Reset");
        rows.Full(btnStackReset);
        btnStackSave = NewButton(secStack, "btnStackSave", "Save FITS", "32-bit float FITS into the capture folder");
        rows.Full(btnStackSave);
        btnStackExport = NewButton(secStack, "btnStackExport", "Export PNG/TIFF\u2026",
                                   "PNG 8 bit stretched as in the preview, TIFF or PNG 16 bit linear");
        rows.Full(btnStackExport);
        btnStackSolve = NewButton(secStack, "btnStackSolve", "Solve stack");
        rows.Full(btnStackSolve);
        btnStackState = NewButton(secStack, "btnStackState", "Save state\u2026",
                                  "Saves the stack in progress so it can be finished next time");
        rows.Full(btnStackState);
        btnStackLoad = NewButton(secStack, "btnStackLoad", "Load state\u2026",
                                 "Continue a previously saved stack (replaces the running stack)");
        rows.Full(btnStackLoad);
        lblColorCount = Named(new QLabel(secStack), "lblColorCount");
        rows.Full(lblColorCount, ScalePx(18));
        // Takes its row in the layout although hidden. UpdateStackStatus shows it for a colour
        // stack and moves lblStack down or up to match.
        lblColorCount->hide();
        lblStack = Named(new QLabel("Stack not running.", secStack), "lblStack");
        lblStack->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        lblStack->setWordWrap(true);
        rows.Full(lblStack, ScalePx(150));
        FinishSection(secStack, rows);
    }

    secPlanet = AddSection(CaptureHost, "Planets", 320);
    secPlanet->setObjectName("secPlanet");
    {
        TRows rows(secPlanet, width);
        chkPlanet = NewCheck(secPlanet, "chkPlanet", "planet mode (no stars)", false);
        rows.Full(chkPlanet);
        sePlanetKeep = rows.Row("Best [%]", NewInt(secPlanet, "sePlanetKeep", 1, 100, 30));
        chkPlanetAP = NewCheck(secPlanet, "chkPlanetAP", "AP points [px]", false);
        sePlanetAP = NewInt(secPlanet, "sePlanetAP", 16, 256, 32);
        // The check box and its size box share one row, which rows.Row cannot be given as a
        // caption and a control, so both halves are placed by hand and rows.y is then advanced by
        // one row and its padding. Without that step the next row would land on top of them.
        chkPlanetAP->setGeometry(rows.pad, rows.y, rows.w / 2 - rows.pad, rows.rowH);
        sePlanetAP->setGeometry(rows.w / 2, rows.y, rows.w / 2 - rows.pad, rows.rowH);
        rows.y += rows.rowH + rows.pad;
        sePlanetLocal = rows.Row("Best per AP [%]", NewInt(secPlanet, "sePlanetLocal", 1, 100, 100));
        btnPlanetStart = NewButton(secPlanet, "btnPlanetStart", "\u25b6 Start planet stack");
        btnPlanetStart->setEnabled(false);
        rows.Full(btnPlanetStart, ScalePx(26));
        FinishSection(secPlanet, rows);
    }

    // Handlers.
    const auto option = [this] { StackOptionChange(); };
    for (QComboBox* c : {cbStackAlign, cbStackGradient, cbStackWeight, cbStackDrizzle})
        connect(c, &QComboBox::currentIndexChanged, this, option);
    // The two colour balance boxes may be absent, hence the null test inside the loop.
    for (QDoubleSpinBox* s : {seStackFWHM, seStackSigma, seColorR, seColorB})
        if (s)
            connect(s, &QDoubleSpinBox::valueChanged, this, option);
    for (QSpinBox* s : {seStackMinStars, seStackShift})
        connect(s, &QSpinBox::valueChanged, this, option);
    chkStackClip->OnChange = [this](TFlatCheck*) { StackOptionChange(); };
    chkStackNorm->OnChange = [this](TFlatCheck*) { StackOptionChange(); };
    chkStackView->OnChange = [this](TFlatCheck*) { StackViewChange(); };
    const auto planet = [this] { PlanetOptionChange(); };
    chkPlanet->OnChange = [this](TFlatCheck*) { PlanetOptionChange(); };
    chkPlanetAP->OnChange = [this](TFlatCheck*) { PlanetOptionChange(); };
    for (QSpinBox* s : {sePlanetKeep, sePlanetAP, sePlanetLocal})
        connect(s, &QSpinBox::valueChanged, this, planet);
    btnStack->OnClick = [this](TFlatButton*) { StackClick(); };
    btnPlanetStart->OnClick = [this](TFlatButton*) { PlanetStartClick(); };
    btnStackReset->OnClick = [this](TFlatButton*) { StackResetClick(); };
    btnStackSave->OnClick = [this](TFlatButton*) { StackSaveClick(); };
    btnStackExport->OnClick = [this](TFlatButton*) { StackExportClick(); };
    btnStackSolve->OnClick = [this](TFlatButton*) { StackSolveClick(); };
    btnStackState->OnClick = [this](TFlatButton*) { StackStateClick(); };
    btnStackLoad->OnClick = [this](TFlatButton*) { StackLoadClick(); };
    ConnectEnhanceControls();
    // Greys the AP size box out to match the unchecked "AP points" default, since no change
    // handler has run yet.
    PlanetOptionChange();
    ArrangeSections(CaptureHost);
    UpdateStackStatus();
}

// Translates the controls into the stacker's settings. It can be called before the section exists:
// without the alignment list the result is shift + rotation, and without the other controls the
// remaining fields stay zero-initialised.
TStackSettings TfrmMain::CollectStackSettings() const
{
    TStackSettings s{};
    s.Align = TStackAlign::saRotation;
    if (cbStackAlign)
    {
        const int index = cbStackAlign->currentIndex();
        if (index == 0)
            s.Align = TStackAlign::saTranslation;
        else if (index == 2)
            s.Align = TStackAlign::saNone;
    }
    // An alt-az mount turns the field during a session, which a pure shift cannot follow, so
    // "shift" becomes rotation here. The list itself keeps showing "shift"; StackClick logs the
    // replacement. "off" is respected on such a mount too.
    if (s.Align == TStackAlign::saTranslation && MountPanel && MountPanel->IsAltAz())
        s.Align = TStackAlign::saRotation;
    if (!seStackFWHM)
        return s;
    s.FwhmLimit = seStackFWHM->value();
    s.MinStars = seStackMinStars->value();
    s.Reject = chkStackClip->Checked();
    s.Kappa = seStackSigma->value();
    s.Normalize = chkStackNorm->Checked();
    s.GradientDegree = std::max(0, cbStackGradient->currentIndex());
    s.Weighting = std::max(0, cbStackWeight->currentIndex());
    // A list without a selection has index -1; the clamp turns that into 0 and the scale into 1,
    // never 0.
    s.OutputScale = std::max(0, cbStackDrizzle->currentIndex()) + 1;
    s.MaxShift = seStackShift->value();
    return s;
}

// Sharpening, dispersion correction and halo are handed over as off, because StackPreviewTick
// enhances the preview after taking it from the stacker. Setting them here as well would apply
// them twice.
TPlanetSettings TfrmMain::CollectPlanetSettings() const
{
    TPlanetSettings s;
    s.Sharpen = {0, 0, 0};
    s.BestPercent = sePlanetKeep ? sePlanetKeep->value() : 30;
    // A point size of 0 stands for an unchecked "AP points" box; with the box checked the default
    // gives 32.
    s.PointSize = chkPlanetAP && chkPlanetAP->Checked() ? sePlanetAP->value() : 0;
    s.PointBestPercent = sePlanetLocal ? sePlanetLocal->value() : 100;
    s.FixDispersion = false;
    s.HaloPercent = 0;
    return s;
}

// Copies the saved settings into the controls. With withPlanet false the planetary and enhancement
// controls keep what they show. The four pointers tested first stand for their groups of controls:
// if one is missing, nothing is written, so the settings are not half applied.
void TfrmMain::StackSettingsToControls(bool withPlanet)
{
    if (!cbStackAlign || !chkPlanet || !tbSharp[0] || !seShiftBY)
        return;
    // Written with the change handlers quiet: a running stacker is handed the result once.
    SuppressStack = true;
    cbStackAlign->setCurrentIndex(Settings.StackAlign);
    seStackFWHM->setValue(Settings.StackMaxFWHM);
    seStackMinStars->setValue(Settings.StackMinStars);
    seStackShift->setValue(Settings.StackMaxShift);
    chkStackClip->SetCheckedQuiet(Settings.StackSigmaClip);
    seStackSigma->setValue(Settings.StackSigmaK);
    chkStackNorm->SetCheckedQuiet(Settings.StackNormalizeBg);
    cbStackGradient->setCurrentIndex(Settings.StackGradient);
    cbStackWeight->setCurrentIndex(Settings.StackWeighting);
    cbStackDrizzle->setCurrentIndex(Settings.StackDrizzle);
    chkStackColor->SetCheckedQuiet(Settings.StackColor);
    if (seColorR && seColorB)
    {
        seColorR->setValue(Settings.ColorR);
        seColorB->setValue(Settings.ColorB);
    }
    if (withPlanet)
    {
        chkPlanet->SetCheckedQuiet(Settings.PlanetEnabled);
        sePlanetKeep->setValue(Settings.PlanetKeepPct);
        chkPlanetAP->SetCheckedQuiet(Settings.PlanetAP);
        sePlanetAP->setValue(Settings.PlanetAPSize);
        sePlanetLocal->setValue(Settings.PlanetLocalPct);
        for (int i = 0; i < 3; ++i)
            tbSharp[i]->SetPosition(Settings.Sharpen[i]);
        chkPlanetRGB->SetCheckedQuiet(Settings.PlanetRGBAlign);
        tbPlanetHalo->SetPosition(Settings.PlanetHaloPct);
        seShiftRX->setValue(Settings.ShiftRX);
        seShiftRY->setValue(Settings.ShiftRY);
        seShiftBX->setValue(Settings.ShiftBX);
        seShiftBY->setValue(Settings.ShiftBY);
    }
    // Must be cleared before StackOptionChange is called below, which returns at once while the
    // flag is set. PlanetOptionChange is needed because chkPlanetAP was set quietly and the AP
    // size box has to follow it.
    SuppressStack = false;
    PlanetOptionChange();
    StackOptionChange();
}

// The reverse of StackSettingsToControls, under the same guard: while controls are missing,
// Settings keeps its loaded values and a save writes those back rather than zeros. Alignment falls
// back to 1 and the other lists to 0, matching the defaults they were built with.
void TfrmMain::StackControlsToSettings()
{
    if (!cbStackAlign || !chkPlanet || !tbSharp[0] || !seShiftBY)
        return;
    TMainSettings& s = Settings;
    // A combo box without a selection stands for its default item.
    s.StackAlign = cbStackAlign->currentIndex() < 0 ? 1 : cbStackAlign->currentIndex();
    s.StackMaxFWHM = seStackFWHM->value();
    s.StackMinStars = seStackMinStars->value();
    s.StackMaxShift = seStackShift->value();
    s.StackSigmaClip = chkStackClip->Checked();
    s.StackSigmaK = seStackSigma->value();
    s.StackNormalizeBg = chkStackNorm->Checked();
    s.StackGradient = std::max(cbStackGradient->currentIndex(), 0);
    s.StackWeighting = std::max(cbStackWeight->currentIndex(), 0);
    s.StackDrizzle = std::max(cbStackDrizzle->currentIndex(), 0);
    s.StackColor = chkStackColor->Checked();
    if (seColorR && seColorB)
    {
        s.ColorR = seColorR->value();
        s.ColorB = seColorB->value();
    }
    s.PlanetEnabled = chkPlanet->Checked();
    s.PlanetKeepPct = sePlanetKeep->value();
    s.PlanetAP = chkPlanetAP->Checked();
    s.PlanetAPSize = sePlanetAP->value();
    s.PlanetLocalPct = sePlanetLocal->value();
    for (int i = 0; i < 3; ++i)
        s.Sharpen[i] = tbSharp[i]->Position();
    s.PlanetRGBAlign = chkPlanetRGB->Checked();
    s.PlanetHaloPct = tbPlanetHalo->Position();
    s.ShiftRX = seShiftRX->value();
    s.ShiftRY = seShiftRY->value();
    s.ShiftBX = seShiftBX->value();
    s.ShiftBY = seShiftBY->value();
}

// A dynamic_cast of a null pointer gives null, so this is false, and ColorStacker null, when no
// stack runs. Callers need no separate test of Stacker.
bool TfrmMain::IsPlanetStacker() const
{
    return dynamic_cast<TPlanetStacker*>(Stacker.get()) != nullptr;
}

TColorStacker* TfrmMain::ColorStacker() const
{
    return dynamic_cast<TColorStacker*>(Stacker.get());
}

// Start and stop share this button. A start clears the old pictures, creates one of three stackers
// from the options, attaches it to the camera worker and turns on live view. Stacker must be
// complete before AddSink, since frames may arrive from then on.
void TfrmMain::StackClick()
{
    if (Stacker)
    {
        StopStack();
        return;
    }
    if (!CameraConnectedNow() || !btnStack)
        return;
    // 1. Nothing of an earlier stack or result stays.
    CancelEnhance();
    StackPreview.Empty();
    StackRaw.Empty();
    StackEnhanced = false;
    LastEnhance = {};
    FileRaw.Empty();
    FileDisplay.Empty();

    // Read from the list itself, because CollectStackSettings returns rotation for this case and
    // the replacement would no longer be visible in its result.
    const bool altAzShift = cbStackAlign->currentIndex() == 0 && MountPanel && MountPanel->IsAltAz();
    const auto altAzLine = [&]
    {
        if (altAzShift)
            AddLog("Live stack: alt-az mount - aligning with rotation instead of shift only");
    };
    std::string startLine;
    bool sequenceLogged = false;
    if (chkPlanet->Checked())
    {
        TFlatCheck* video = CamFull.VideoStream;
        if (CamCaps.CanVideo)
        {
            // The video check box can be missing even on a camera that offers video; then the
            // stack starts without switching the stream.
            if (video && !video->Checked())
            {
                video->SetChecked(true);
                AddLog("Planet stack: camera video stream turned on (faster than repeated exposures).");
            }
        }
        else
            AddLog("Planet stack: the camera has no video stream (ASCOM, Alpaca) \u2013 each frame is a separate "
                   "exposure, fps will be low. For fast video connect the camera via the native SDK or INDI.");
        Stacker = std::make_unique<TPlanetStacker>(CollectPlanetSettings());
        startLine =
            PlanetStartLine(sePlanetKeep->value(), chkPlanetAP->Checked(), sePlanetAP->value(), sePlanetLocal->value());
    }
    else if (UseColorStack())
    {
        altAzLine();
        // Set before StartColorSequence runs; it also decides the start message and whether the
        // filter prompt appears at the end.
        ColorNoWheel = !(FilterPanel && FilterPanel->IsConnected());
        auto color = std::make_unique<TColorStacker>(CollectStackSettings(), CollectColorBalance());
        // The reference is taken before the move, because color is null afterwards. The object
        // itself stays at the same address, now owned by Stacker.
        TColorStacker& stacker = *color;
        Stacker = std::move(color);
        ColorFilterName = " ";
        sequenceLogged = StartColorSequence(stacker);
        if (ColorNoWheel)
            startLine = "Color live stack started: the filter wheel is not connected, a prompt appears before each "
                        "frame.";
        else if (!sequenceLogged)
            startLine = "Color live stack started: the filters do not rotate automatically, the channel is given by "
                        "the wheel position.";
    }
    else
    {
        altAzLine();
        Stacker = std::make_unique<TLiveStacker>(CollectStackSettings());
        startLine = "Live stack started \u2013 the first frame with enough stars is the reference.";
    }

    // 5. - 6. The stacker joins the camera's sinks; live view runs; the stack is shown.
    Stacker->RequestReset();
    // The worker receives a plain pointer while Stacker keeps ownership, so StopStack has to
    // remove the sink before it destroys the object.
    CameraWorker->AddSink(Stacker.get());
    if (!CameraWorker->IsLive())
        CameraWorker->SetLive(true);
    // Checking the box would run StackViewChange, and as StackPreview is still empty that would
    // redraw the latest camera frame. StackPreviewTick shows the stack once the first preview
    // arrives.
    SuppressStack = true;
    chkStackView->SetChecked(true);
    SuppressStack = false;
    // Empty when a colour stack has a wheel and StartColorSequence reported its own line, so the
    // start is not logged twice.
    if (!startLine.empty())
        AddLog(startLine);
    if (ColorStacker() && ColorNoWheel)
        ShowFilterPrompt(int32_t(TColorChannel::ccR));
    UpdateStackStatus();
}

// With a stack running, the planet option is left alone and StackClick simply stops that stack,
// whatever its kind.
void TfrmMain::PlanetStartClick()
{
    if (!Stacker && chkPlanet)
        chkPlanet->SetChecked(true);
    StackClick();
}

// The order matters: the sink is detached first so that the worker delivers no more frames, the
// final status is read while the stacker still exists, and only then is it destroyed. CameraWorker
// is null when StackPreviewTick calls this after the camera went away.
void TfrmMain::StopStack()
{
    if (!Stacker)
        return;
    if (CameraWorker)
        CameraWorker->RemoveSink(Stacker.get());
    ClearColorStackState();
    TStackStatus status;
    Stacker->GetStatus(status);
    AddLog(StackStoppedLine(status));
    Stacker.reset();
    CancelEnhance();
    const bool showingStack = DisplayedFrame == &StackPreview;
    StackPreview.Empty();
    StackRaw.Empty();
    StackEnhanced = false;
    LastEnhance = {};
    // DisplayedFrame must not go on pointing at the preview just emptied, so the view returns to
    // the camera's latest frame. It is skipped when that frame is already shown.
    if (showingStack || DisplayedFrame != LatestFrame.get())
        ShowFrame(LatestFrame.get());
    UpdateStackStatus();
}

// Starts the accumulation over while the stacker stays attached to the camera with its settings,
// so the next frames build a new stack without a new start.
void TfrmMain::StackResetClick()
{
    if (!Stacker)
        return;
    Stacker->RequestReset();
    CancelEnhance();
    StackPreview.Empty();
    StackRaw.Empty();
    StackEnhanced = false;
    ShowFrame(LatestFrame.get());
    AddLog("Live stack reset.");
}

// Hands the complete set of options to a running stacker after any single change. While controls
// are being filled SuppressStack holds it back; without a stacker nothing is lost, as StackClick
// collects the options itself.
void TfrmMain::StackOptionChange()
{
    if (!Stacker || SuppressStack)
        return;
    Stacker->ApplySettings(CollectStackSettings());
    if (TColorStacker* color = ColorStacker())
        color->SetColorBalance(CollectColorBalance());
}

void TfrmMain::PlanetOptionChange()
{
    if (!chkPlanet || !sePlanetKeep || !chkPlanetAP || !sePlanetAP || !sePlanetLocal)
        return;
    // Done before the stacker is looked at, so the size box follows its check box with no stack
    // running as well.
    sePlanetAP->setEnabled(chkPlanetAP->Checked());
    if (auto* planet = dynamic_cast<TPlanetStacker*>(Stacker.get()))
        planet->ApplySettings(CollectPlanetSettings());
}

// The width test keeps an empty picture off the screen between a start or reset and the first
// preview.
bool TfrmMain::StackViewShown() const
{
    return Stacker && chkStackView && chkStackView->Checked() && StackPreview.Width > 0;
}

void TfrmMain::StackViewChange()
{
    if (SuppressStack)
        return;
    // If neither the stack nor a camera frame has pixels, the display stays as it is.
    if (StackViewShown())
        ShowFrame(&StackPreview);
    else if (LatestFrame && LatestFrame->Width > 0)
        ShowFrame(LatestFrame.get());
}

void TfrmMain::StackSolveClick()
{
    // With no stack running, a result opened from a file can be solved, with its own FileScale.
    // The raw picture is preferred, the display version being the fallback.
    if (!Stacker && FileResultExists())
    {
        if (SolveDockPanel)
            PanelManager->ShowPanel(SolveDockPanel);
        if (SolvePanel)
            SolvePanel->SolveStack(FileRaw.Width > 0 ? FileRaw : FileDisplay, FileScale);
        return;
    }
    if (!Stacker || StackPreview.Width <= 0)
    {
        AddLog("The stack is empty so far \u2013 nothing to solve.");
        return;
    }
    if (SolveDockPanel)
        PanelManager->ShowPanel(SolveDockPanel);
    // An enhanced preview is passed over for the raw copy, so that sharpening does not alter the
    // stars being measured. The scale comes from the drizzle list, which UpdateStackStatus locks
    // for the user while a stack runs: "× 2" passes 2.
    if (SolvePanel)
        SolvePanel->SolveStack(StackEnhanced && StackRaw.Width > 0 ? StackRaw : StackPreview,
                               std::max(0, cbStackDrizzle->currentIndex()) + 1);
}

void TfrmMain::StackPreviewTick()
{
    if (!Stacker)
        return;
    // A camera that went away ends its stack.
    if (!CameraWorker)
    {
        StopStack();
        return;
    }
    // With an active enhancement the stacker's preview goes into the raw copy and is enhanced
    // (at once, or in the job for a large frame); a job still running keeps the shown version.
    const TEnhanceSettings settings = CollectEnhanceSettings();
    if (EnhanceIsActive(settings))
    {
        // The idle test comes first on purpose: TakePreview would overwrite StackRaw and use up a
        // preview that a busy job could not process. The skipped preview is taken on a later tick.
        if (!EnhanceJobIdle() || !Stacker->TakePreview(StackRaw))
            return;
        StackEnhanced = true;
        // A large frame goes to the job so that this timer call does not block the window; a
        // smaller one is enhanced and shown right here.
        if (IsLargeFrame(StackRaw))
            SubmitEnhance(StackRaw, 0);
        else
        {
            LastEnhance = ApplyEnhancement(StackRaw, StackPreview, settings);
            if (StackViewShown())
                ShowFrame(&StackPreview);
        }
        return;
    }
    if (!Stacker->TakePreview(StackPreview))
        return;
    // Marks StackPreview as the plain stacker output, so StackSolveClick uses it instead of a
    // StackRaw left from earlier enhancement.
    StackEnhanced = false;
    if (StackViewShown())
        ShowFrame(&StackPreview);
}

// Brings labels, buttons and the toolbar entry in line with the present state, running or idle. It
// derives everything anew on each call, so it can be called after any change without regard to
// what was shown before.
void TfrmMain::UpdateStackStatus()
{
    if (!lblStack)
        return;
    TColorStacker* color = ColorStacker();
    // 1. The colour channels' line above the status.
    const bool countsShown = color != nullptr;
    if (countsShown)
    {
        std::string channels;
        color->DescribeChannels(channels);
        panelrows::SetText(lblColorCount, channels);
    }
    // isVisibleTo gives the label's own state even while the section is hidden; isVisible would
    // then be false and the move would repeat on every call.
    if (lblColorCount->isVisibleTo(secStack) != countsShown)
    {
        lblColorCount->setVisible(countsShown);
        const QRect r = lblStack->geometry();
        // QRect::bottom is the last row inside the rectangle, hence the + 1. At scale 1, a count
        // label at top 100 and 18 high puts the status at 117 + 1 + 4 = 122; with the label hidden
        // it moves up to 103.
        const int32_t top = countsShown ? lblColorCount->geometry().bottom() + 1 + ScalePx(4)
                                        : lblColorCount->geometry().top() + ScalePx(3);
        lblStack->setGeometry(r.left(), top, r.width(), r.height());
    }
    // 2. - 3. The colour option and the toolbar's button.
    chkStackColor->setEnabled(!ColorCameraConnected());
    const bool connected = CameraConnectedNow();
    if (Stacker)
        StackToolButton = {"Stop LiveStack", "Stop live stack", 59162, true};
    else
        StackToolButton = {"LiveStack", "Start live stack", 59422, connected};

    std::vector<std::string> lines;
    if (Stacker)
    {
        // 4. Running.
        const bool planet = IsPlanetStacker();
        btnStack->SetText("\u25a0 Stop stack");
        btnPlanetStart->SetText("\u25a0 Stop stack");
        btnStack->setEnabled(true);
        btnPlanetStart->setEnabled(true);
        for (TFlatButton* b : {btnStackReset, btnStackSave, btnStackExport})
            b->setEnabled(true);
        // Solving and saving or loading a state are offered for star stacks only; a planetary
        // stack leaves these three disabled.
        for (TFlatButton* b : {btnStackSolve, btnStackState, btnStackLoad})
            b->setEnabled(!planet);
        // Keeps the output scale from being changed by the user during a stack; the idle branch
        // unlocks the list again.
        cbStackDrizzle->setEnabled(false);
        TStackStatusInput in;
        in.Planet = planet;
        Stacker->GetStatus(in.Status);
        if (auto* p = dynamic_cast<TPlanetStacker*>(Stacker.get()))
        {
            // Without quality figures the point count is set to 0, so RunningStackLines is not
            // given a leftover value.
            if (!p->GetQualityStats(in.Points, in.MeanShift))
                in.Points = 0;
        }
        in.Weighting = cbStackWeight->currentIndex();
        in.SigmaClip = chkStackClip->Checked();
        in.Normalize = chkStackNorm->Checked();
        in.GradientDegree = cbStackGradient->currentIndex();
        in.Shift = LastEnhance;
        lines = RunningStackLines(in);
    }
    else
    {
        // 5. Idle.
        const bool result = FileResultExists();
        btnStack->SetText("\u25b6 Start stack");
        btnPlanetStart->SetText("\u25b6 Start planet stack");
        btnStack->setEnabled(connected);
        btnPlanetStart->setEnabled(connected);
        for (TFlatButton* b : {btnStackReset, btnStackState, btnStackLoad})
            b->setEnabled(false);
        // Idle, these three work on a result opened from a file, so they depend on that result and
        // not on a camera.
        for (TFlatButton* b : {btnStackSave, btnStackExport, btnStackSolve})
            b->setEnabled(result);
        cbStackDrizzle->setEnabled(true);
        lines.push_back(IdleStackText(result, FileStackTitle(), FileDisplay.Width, FileDisplay.Height));
    }
    std::string text;
    // The break goes in front of a line once there is text, so two lines give "a\r\nb" with none
    // at the end.
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "\r\n") + line;
    // 6. Written only when it changes.
    panelrows::SetText(lblStack, text);
}

} // namespace capture
