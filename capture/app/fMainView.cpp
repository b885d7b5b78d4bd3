// TfrmMain: the display stretch and its controls. A frame reaches the screen through ShowFrame (the
// histogram, the automatic stretch and colour levels) and RenderPreview (the bitmap); the stretch
// handlers push the view state before each user change, and the histogram drag moves the markers
// and channel shifts with a preview render at most every 40 ms. The view's controls of the toolbar
// and the strip are built here too. Nothing here changes frame data.

#include "capture/app/fMainView.h"

#include "capture/app/core/uCaptureStart.h"
#include "capture/app/fMain.h"
#include "capture/core/uIniFiles.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/panels/uPanelRows.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/ControlLayout.h"
#include "services/OrvoUndo.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QSignalBlocker>
#include <QSpinBox>
#include <algorithm>
#include <cmath>

namespace capture
{

void TfrmMain::TViewStateFree::operator()(TViewState* state) const
{
    // The filters go first: the window's controls are destroyed after its members.
    delete state->Events;
    delete state;
}

// Takes a snapshot of everything that defines the look of the preview. Callers change the copy and
// hand it to StoreDisplayState; controls that do not exist read as off.
TDisplayState CurrentDisplayState(const TfrmMain& form)
{
    TDisplayState s;
    s.Master = form.Stretch;
    s.Levels = form.ColorLevels;
    s.Auto = form.chkAuto && form.chkAuto->Checked();
    s.Balance = form.chkBalance && form.chkBalance->Checked();
    if (form.View)
    {
        s.BalanceMode = form.View->BalanceMode;
        s.EditedChannel = form.View->EditedChannel;
    }
    s.Enh = form.EnhanceStateText();
    return s;
}

// Writes back only the master stretch and the channel levels. Switches, balance mode, edited
// channel and enhancement in the state are ignored here, so a caller that changes those has to set
// the controls itself, as ViewUndoClick does.
void StoreDisplayState(TfrmMain& form, const TDisplayState& state)
{
    form.Stretch = state.Master;
    form.ColorLevels = state.Levels;
}

TReticleState WindowReticle(const TfrmMain& form)
{
    TReticleState r;
    r.Mode = form.Settings.Reticle;
    r.CX = form.ReticleCX;
    r.CY = form.ReticleCY;
    r.Radius = form.ReticleRadius;
    return ClampReticle(r);
}

bool StackViewOn(const TfrmMain& form)
{
    // Another buffer than the live frame on the screen is the stack preview.
    return form.StackerExists() || (form.DisplayedFrame && form.DisplayedFrame != form.LatestFrame.get());
}

// Maps a normalized level to a pixel column of the histogram, whose visible width covers HistRange
// ADU. With MaxADU 4096, HistRange 2048 and width 101, the value 0.25 lands at 0.25 * 4096 / 2048
// * 100 = column 50. Levels beyond the visible range stick to the nearest edge.
int32_t HistMarkerColumn(const TViewState& view, int32_t width, double value)
{
    width = std::max(width, 2);
    const double range = std::max(view.HistRange, 1);
    const double x = value * double(view.Histogram.MaxADU) / range * double(width - 1);
    if (!std::isfinite(x))
        return 0;
    // The inner clamp comes before the conversion because casting a double outside the int32_t
    // range is undefined behaviour.
    return std::clamp(int32_t(std::nearbyint(std::clamp(x, -1e9, 1e9))), 0, width - 1);
}

namespace
{

TFlatSpeed* ViewButton(QWidget* parent, const char* name, const QString& caption, const QString& hint, int32_t left,
                       int32_t width, bool toggle)
{
    auto* b = new TFlatSpeed(parent);
    b->setObjectName(name);
    b->SetText(caption);
    b->setToolTip(hint);
    if (toggle)
    {
        // The unscaled left position makes the group number unique within the toolbar: Focus
        // starts at 400 and gets group 1400, ROI at 450 gets 1450. Without separate groups,
        // pressing one toggle would release another.
        b->GroupIndex = 1000 + left; // a group of its own
        b->AllowAllUp = true;
    }
    platform::SetBounds(b, ScalePx(left), 0, ScalePx(width), ScalePx(34));
    return b;
}

} // namespace

// Creates the view state, then the controls, then their handlers. It relies on the window's basic
// controls, such as chkBalance, the histogram buttons and both popup menus, being there already.
void TfrmMain::BuildViewControls()
{
    View.reset(new TViewState);
    TViewState& v = *View;
    if (pbPreview)
        pbPreview->setFocusPolicy(Qt::ClickFocus);
    v.Geometry.BoxWidth = pbPreview ? pbPreview->width() : 0;
    v.Geometry.BoxHeight = pbPreview ? pbPreview->height() : 0;

    // The view's toolbar buttons sit after the object field until the toolbar lays them out.
    int32_t left = 150;
    const auto add = [&](const char* name, const QString& caption, const QString& hint, int32_t width, bool toggle)
    {
        TFlatSpeed* b = ViewButton(pnlTop, name, caption, hint, left, width, toggle);
        left += width;
        return b;
    };
    btnZoomFit = add("btnZoomFit", "Fit", "Fit to window (Ctrl+0)", 36, false);
    btnZoom100 = add("btnZoom100", "1:1", "100 % (Ctrl+1)", 36, false);
    btnZoomIn = add("btnZoomIn", "+", "Zoom in (Ctrl++)", 26, false);
    btnZoomOut = add("btnZoomOut", "\u2212", "Zoom out (Ctrl+-)", 26, false);
    btnZoomMenu = add("btnZoomMenu", "Fit \u25BE", "Zoom", 70, false);
    btnReticle = add("btnReticle", "Reticle", "Reticle", 56, false);
    btnFocus = add("btnFocus", "Focus", "Focus assistant: star detection, HFR and FWHM, progress chart", 50, true);
    btnROI = add("btnROI", "ROI", "Select a sensor region with the mouse", 40, true);
    btnFullFrame = add("btnFullFrame", "Full", "Full chip", 40, false);
    btnDebayer = add("btnDebayer", "Debayer", "Preview debayer", 60, true);
    // The debayer quality and the focal length stay off the toolbar: rows of the "Preview" section.
    QWidget* preview = secPreview ? secPreview : pnlTop;
    panelrows::TRows rows(preview, ScalePx(280));
    cbDebayerQ = new QComboBox(preview);
    cbDebayerQ->setObjectName("cbDebayerQ");
    cbDebayerQ->addItems({"fast", "bilinear"});
    rows.Row("Debayer quality", cbDebayerQ);
    seFocal = new QSpinBox(preview);
    seFocal->setObjectName("seFocal");
    seFocal->setRange(0, 20000);
    seFocal->setSingleStep(10);
    seFocal->setToolTip("Telescope focal length \u2013 for the angular size of the circles (0 = pixels only)");
    rows.Row("Focal length [mm]", seFocal);
    if (secPreview)
    {
        rows.End();
        if (auto* outer = qobject_cast<TSectionOuter*>(secPreview->parentWidget()))
            outer->UpdateSize();
    }
    {
        // The stored values go into the controls before any handler is connected further down, so
        // loading them does not run DebayerChange or FocalChange.
        const TQvMemIniFile ini(CaptureSettingsPath());
        const TMainSettings s = ReadMainSettings(ini, {0, 0, 1, 1});
        seFocal->setValue(s.FocalLength);
        btnDebayer->SetDown(s.Debayer);
        v.Geometry.Zoom = ClampZoom(s.ZoomScale);
    }

    // The shift label of the "Colors" page.
    QWidget* colors = chkBalance->parentWidget();
    lblShift = new QLabel(colors);
    lblShift->setObjectName("lblShift");
    platform::SetBounds(lblShift, ScalePx(6), ScalePx(152), ScalePx(256), ScalePx(18));
    // The label ends at 152 + 18 = 170 unscaled pixels, so the page is made at least 176 high to
    // keep it visible.
    colors->resize(colors->width(), std::max(colors->height(), ScalePx(176)));

    btnZoomFit->OnClick = [this](TFlatSpeed*) { ZoomFitClick(); };
    btnZoom100->OnClick = [this](TFlatSpeed*) { Zoom100Click(); };
    btnZoomIn->OnClick = [this](TFlatSpeed*) { ZoomInClick(); };
    btnZoomOut->OnClick = [this](TFlatSpeed*) { ZoomOutClick(); };
    btnZoomMenu->OnClick = [this](TFlatSpeed*) { ZoomMenuBtnClick(); };
    btnReticle->OnClick = [this](TFlatSpeed*) { ReticleBtnClick(); };
    btnFocus->OnClick = [this](TFlatSpeed*) { FocusChange(); };
    btnROI->OnClick = [this](TFlatSpeed*) { ToggleClick(); };
    btnFullFrame->OnClick = [this](TFlatSpeed*) { FullFrameClick(); };
    btnDebayer->OnClick = [this](TFlatSpeed*) { DebayerChange(); };
    connect(cbDebayerQ, &QComboBox::currentIndexChanged, this, [this] { DebayerChange(); });
    connect(seFocal, &QSpinBox::valueChanged, this, [this] { FocalChange(); });
    btnFullScreen->GroupIndex = 999;
    btnFullScreen->AllowAllUp = true;
    btnFullScreen->OnClick = [this](TFlatSpeed*) { FullScreenClick(); };
    btnPanels->OnClick = [this](TFlatSpeed*) { PanelsClick(); };

    chkAuto->OnChange = [this](TFlatCheck*) { AutoStretchChange(); };
    chkHistZoom->OnChange = [this](TFlatCheck*) { HistZoomChange(); };
    chkBalance->OnChange = [this](TFlatCheck*) { BalanceChange(); };
    btnStretchLinear->OnClick = [this](TFlatButton*) { ResetStretchClick(); };
    btnShiftReset->OnClick = [this](TFlatButton*) { ShiftResetClick(); };
    btnViewUndo->OnClick = [this](TFlatButton*) { ViewUndoClick(); };
    btnViewUndo->setEnabled(false);
    rgColorMethod->OnClick = [this](TFlatRadioGroup*) { BalanceModeChange(); };
    connect(cbHistChan, &QComboBox::currentIndexChanged, this, [this] { HistChanChange(); });

    // Filled only while empty, so a second build would not double the entries. Each action
    // captures its own index by value, and that index is what the click handler receives.
    if (pmReticle->isEmpty())
    {
        const char* items[] = {"No reticle", "Cross", "Cross + circles", "Grid"};
        for (int32_t i = 0; i < 4; ++i)
        {
            QAction* a = pmReticle->addAction(items[i]);
            a->setCheckable(true);
            a->setData(i);
            connect(a, &QAction::triggered, this, [this, i] { ReticleMenuClick(i); });
        }
    }
    if (pmZoom->isEmpty())
    {
        const char* items[] = {"Fit to window", "25 %", "50 %", "100 %", "200 %", "400 %", "800 %"};
        for (int32_t i = 0; i < 7; ++i)
        {
            QAction* a = pmZoom->addAction(items[i]);
            a->setData(i);
            connect(a, &QAction::triggered, this, [this, i] { ZoomMenuClick(i); });
        }
    }
    InstallViewEvents(*this);
    WireObjectFields();
}

// Distributes a new live frame. Autofocus and a waiting solver are served first, because they need
// live frames even while the stack is on the screen; only then does the stack view end the method.
// The remaining steps concern the displayed live frame.
void TfrmMain::NewLiveFrame()
{
    ++NewFrames;
    CollimationFrame();
    if (!View || !LatestFrame)
        return;
    TViewState& v = *View;
    TQVFrame& frame = *LatestFrame;
    // The status text is rebuilt only when the frame's maximum value differs from the last one
    // seen, not for each frame.
    if (lblCamStatus && CameraConnectedNow() && frame.MaxValue > 0 && frame.MaxValue != v.LastMaxValue)
    {
        v.LastMaxValue = frame.MaxValue;
        SetCameraStatus(QString::fromStdString(CameraInfoText(frame.MaxValue)));
    }
    bool measured = false;
    if (FocuserPanel && FocuserPanel->AutofocusRunning())
    {
        v.Focus.Measure(frame);
        measured = true;
        FocuserPanel->AfMeasureFrame(frame, v.Focus.Count(), v.Focus.HFR());
    }
    if (SolvePanel && SolvePanel->WaitingForFrame())
        SolvePanel->SolveFrame(frame);
    if (StackViewOn(*this))
        return;
    // The flag keeps a frame that autofocus has already measured from being measured again. The
    // history grows by one entry per frame, whether the Focus button, autofocus or both asked for
    // it.
    if ((btnFocus && btnFocus->Down()) || measured)
    {
        if (!measured)
            v.Focus.Measure(frame);
        v.Focus.AppendHistory();
    }
    ShowFrame(LatestFrame.get());
}

// The order matters: the histogram decides the number of channels, the colour levels are computed
// from it, and the automatic master stretch then works on a state that already holds the new
// levels. The result is stored before the label and the bitmap read it back. A null frame is
// remembered as "nothing displayed" and ends the method.
void TfrmMain::ShowFrame(TQVFrame* frame)
{
    DisplayedFrame = frame;
    if (!View || !frame)
        return;
    TViewState& v = *View;
    // A frame whose buffer is shorter than its dimensions demand gets an empty histogram, which
    // also switches off the automatic steps below.
    if (frame->Width > 0 && frame->Height > 0 && frame->Pixels.size() >= frame->SampleCount())
        ComputeHistogram(*frame, v.Histogram);
    else
        v.Histogram = THistogram{};
    UpdateColorControls();
    // A mono frame has no channel to edit, so editing falls back to the master. The signal is
    // blocked because HistChanChange would repaint in the middle of this update; the field is
    // therefore set by hand.
    if (v.Histogram.Channels < 3 && v.EditedChannel != 0)
    {
        v.EditedChannel = 0;
        const QSignalBlocker block(cbHistChan);
        cbHistChan->setCurrentIndex(0);
    }
    TDisplayState s = CurrentDisplayState(*this);
    if (s.Balance && s.BalanceMode != bmOff && v.Histogram.Channels == 3)
        s.Levels = ComputeColorLevels(s, frame, v.Histogram);
    if (s.Auto && v.Histogram.Count > 0)
        s.Master = ComputeAutoStretch(s, v.Histogram);
    StoreDisplayState(*this, s);
    RefreshStretchLabel();
    RenderPreview();
}

// Renders the displayed frame with the current state and can be called at any time: without a
// complete frame it returns and the previous picture stays. It does not recompute the histogram or
// the automatic stretch, which is ShowFrame's job.
void TfrmMain::RenderPreview()
{
    if (!View || !DisplayedFrame || DisplayedFrame->Width <= 0 || DisplayedFrame->Height <= 0 ||
        DisplayedFrame->Pixels.size() < DisplayedFrame->SampleCount())
        return;
    TViewState& v = *View;
    const TDisplayState s = CurrentDisplayState(*this);
    // This text is what PushViewUndo stores later, so each render fixes the state that the next
    // user change can return to.
    v.CurrentText = ViewStateText(s);
    TRenderOptions o;
    o.Debayer = btnDebayer && btnDebayer->Down();
    o.Bilinear = cbDebayerQ && cbDebayerQ->currentIndex() == 1;
    o.NightRed = NightMode && Settings.NightRedPreview;
    if (!RenderPreviewBitmap(*DisplayedFrame, s, v.Histogram, o, v.DebayerWork, v.Luts, v.Bitmap))
        return;
    // This QImage constructor does not copy the pixels; it refers to v.Bitmap, which must stay
    // alive and in place as long as the image is used. A row takes four bytes per pixel, so a
    // width of 1000 gives a stride of 4000.
    PreviewBitmap = QImage(reinterpret_cast<const uchar*>(v.Bitmap.Pixels.data()), v.Bitmap.Width, v.Bitmap.Height,
                           v.Bitmap.Width * 4, QImage::Format_RGB32);
    v.FrameShown = true;
    // The view is centred again only for a new bitmap size or when it has not been centred yet.
    // Otherwise the user's position would be lost with each frame.
    if (v.Geometry.BitmapWidth != v.Bitmap.Width || v.Geometry.BitmapHeight != v.Bitmap.Height || !v.Geometry.Centred)
    {
        RecentreView(v.Geometry, v.Bitmap.Width, v.Bitmap.Height);
        RefreshZoomCaption();
    }
    if (pbPreview)
        pbPreview->update();
    if (pbHistogram)
        pbHistogram->update();
}

// Adapts the controls to colour or mono. A displayed frame decides by its histogram channels;
// before one is shown, the connected camera's sensor type does.
void TfrmMain::UpdateColorControls()
{
    if (!View)
        return;
    TViewState& v = *View;
    const bool shown = v.FrameShown && DisplayedFrame && DisplayedFrame->Width > 0;
    const bool cameraColour = CameraConnectedNow() && CamInfo.SensorType != TSensorType::stMono;
    const bool colour = shown ? v.Histogram.Channels == 3 : cameraColour;
    const bool filterStack = UseColorStack();
    const bool bayer = shown && DisplayedFrame->IsBayer();
    if (btnDebayer)
        btnDebayer->setEnabled(cameraColour || bayer);
    if (cbDebayerQ)
        cbDebayerQ->setEnabled(cameraColour || bayer);
    // The two conditions are packed into one number, for example 3 for a colour image with a
    // filter stack. ShowFrame calls this for each frame, and without the early return the
    // remembered tab would be forced back on a user who has just chosen another one.
    const int32_t state = (colour ? 1 : 0) | (filterStack ? 2 : 0);
    if (state == v.ColorUi)
        return;
    v.ColorUi = state;
    for (QWidget* c : std::initializer_list<QWidget*>{chkBalance, cbHistChan, btnShiftReset, lblShift})
        if (c)
            c->setVisible(colour);
    for (QWidget* c : std::initializer_list<QWidget*>{lblStackGain, lblColorR, seColorR, lblColorB, seColorB})
        if (c)
            c->setVisible(filterStack);
    if (pcStretch)
    {
        pcStretch->SetPageVisible(1, colour || filterStack);
        if (RememberedHistogramTab >= 0 && RememberedHistogramTab < pcStretch->PageCount() &&
            pcStretch->PageVisible(RememberedHistogramTab))
            pcStretch->SetActiveIndex(RememberedHistogramTab);
    }
    HistogramPanelResize();
}

// Runs for each frame and each mouse move of a drag, so a label is touched only when its text has
// changed.
void TfrmMain::RefreshStretchLabel()
{
    if (!View || !lblStretch)
        return;
    const TDisplayState s = CurrentDisplayState(*this);
    const QString text = QString::fromStdString(StretchLabelText(s));
    if (lblStretch->text() != text)
        lblStretch->setText(text);
    if (lblShift && View->Histogram.Channels == 3)
    {
        const QString shift = QString::fromStdString(ShiftLabelText(s, View->Histogram));
        if (lblShift->text() != shift)
            lblShift->setText(shift);
    }
}

// Saves the state before a change. A handler runs after its control has already switched, so
// reading the controls now would store the new state; the text of the last render still holds the
// old one. Only when nothing has been rendered yet are the controls read. While Suppress is set,
// no undo point is added.
void TfrmMain::PushViewUndo(int32_t windowMs)
{
    if (!View || View->Suppress || !ViewUndo)
        return;
    if (View->CurrentText.empty())
        View->CurrentText = ViewStateText(CurrentDisplayState(*this));
    ViewUndo->Push(View->CurrentText, windowMs);
    btnViewUndo->setEnabled(ViewUndo->CanUndo());
}

// Limits the mode to 0..2, so 5 becomes 2 and -1 becomes 0, and enables the controls that depend
// on it. The radio group is written only under Suppress, when the program restores a state; after
// a user's click it already shows the mode.
void TfrmMain::SetBalanceMode(int32_t mode)
{
    if (!View)
        return;
    TViewState& v = *View;
    v.BalanceMode = std::clamp(mode, 0, 2);
    if (v.Suppress)
        rgColorMethod->SetItemIndex(v.BalanceMode);
    chkBalance->setEnabled(v.BalanceMode != bmOff);
    cbHistChan->setEnabled(v.BalanceMode != bmOff);
    // With balancing off only the master can be edited, so an open channel selection is reset. The
    // blocked signal means that EditedChannel has to be set here as well.
    if (v.BalanceMode == bmOff && cbHistChan->currentIndex() > 0)
    {
        const QSignalBlocker block(cbHistChan);
        cbHistChan->setCurrentIndex(0);
        v.EditedChannel = 0;
    }
}

namespace
{

// The automatic master stretch after a change of the colour settings, when "Auto stretch" is on.
void AutoAfterChange(TfrmMain& w)
{
    if (!w.chkAuto->Checked() || !w.View->FrameShown || w.View->Histogram.Count <= 0)
        return;
    TDisplayState s = CurrentDisplayState(w);
    s.Master = ComputeAutoStretch(s, w.View->Histogram);
    StoreDisplayState(w, s);
}

// Before the first render the frame is passed as null, and the levels are then computed from the
// state and the histogram alone.
void SetColorLevels(TfrmMain& w)
{
    TDisplayState s = CurrentDisplayState(w);
    const TQVFrame* frame = w.View->FrameShown ? w.DisplayedFrame : nullptr;
    s.Levels = ComputeColorLevels(s, frame, w.View->Histogram);
    StoreDisplayState(w, s);
}

} // namespace

// Selects which levels the markers edit, which leaves the picture unchanged: the histogram is
// repainted, but nothing is rendered and no undo point is added. An empty combo box reports -1,
// which becomes 0, the master.
void TfrmMain::HistChanChange()
{
    if (!View)
        return;
    View->EditedChannel = std::max(cbHistChan->currentIndex(), 0);
    RefreshStretchLabel();
    pbHistogram->update();
}

// Switching on computes new levels; switching off keeps the last ones as a starting point for
// manual work. The master stretch follows afterwards because it depends on the levels.
void TfrmMain::BalanceChange()
{
    if (!View || View->Suppress)
        return;
    PushViewUndo(0);
    if (chkBalance->Checked())
        SetColorLevels(*this);
    AutoAfterChange(*this);
    RefreshStretchLabel();
    RenderPreview();
}

void TfrmMain::BalanceModeChange()
{
    if (!View || View->Suppress)
        return;
    PushViewUndo(0);
    SetBalanceMode(rgColorMethod->ItemIndex());
    SetColorLevels(*this);
    AutoAfterChange(*this);
    RefreshStretchLabel();
    RenderPreview();
    pbHistogram->update();
    // The colour stacker composes its channels by this mode: the live stack's options follow when
    // the stacker exists.
    StackOptionChange();
}

// Switching off needs no render, since the last automatic stretch simply stays in force.
void TfrmMain::AutoStretchChange()
{
    if (!View || View->Suppress)
        return;
    PushViewUndo(0);
    if (chkAuto->Checked() && View->FrameShown)
    {
        AutoAfterChange(*this);
        RefreshStretchLabel();
        RenderPreview();
    }
}

void TfrmMain::HistZoomChange()
{
    if (pbHistogram)
        pbHistogram->update();
}

void TfrmMain::ResetStretchClick()
{
    if (!View)
        return;
    PushViewUndo(0);
    // Both switches must go off along with the reset, otherwise ShowFrame would compute stretch
    // and levels anew with the next frame and replace the defaults.
    chkAuto->SetCheckedQuiet(false);
    chkBalance->SetCheckedQuiet(false);
    Stretch = DefaultStretchParams();
    ColorLevels = DefaultColorLevels();
    RefreshStretchLabel();
    RenderPreview();
}

void TfrmMain::ShiftResetClick()
{
    if (!View)
        return;
    PushViewUndo(0);
    // Only the shifts are cleared; black, white and midtone of each channel keep their values.
    for (TStretchParams& l : ColorLevels)
        l.Offset = 0;
    AutoAfterChange(*this);
    RefreshStretchLabel();
    RenderPreview();
}

// Restores the last stored state into fields and controls. The work starts from the current state,
// and the enhancement text from before is kept to tell afterwards whether the enhancement really
// changed. The final render also makes the restored state the basis of the next undo point.
void TfrmMain::ViewUndoClick()
{
    if (!View || !ViewUndo || !ViewUndo->CanUndo())
        return;
    TViewState& v = *View;
    const std::string enhBefore = EnhanceStateText();
    std::string text;
    ViewUndo->Pop(text);
    TDisplayState s = CurrentDisplayState(*this);
    {
        // While the flag is set, change handlers triggered by the controls return early. Without
        // it, the undo could add new undo points or recompute the levels it has just restored.
        v.Suppress = true;
        RestoreViewState(text, s);
        StoreDisplayState(*this, s);
        chkAuto->SetCheckedQuiet(s.Auto);
        chkBalance->SetCheckedQuiet(s.Balance);
        rgColorMethod->SetItemIndex(s.BalanceMode);
        SetBalanceMode(rgColorMethod->ItemIndex());
        if (!s.Enh.empty())
            RestoreEnhanceState(s.Enh);
        v.Suppress = false;
    }
    btnViewUndo->setEnabled(ViewUndo->CanUndo());
    // The enhancement follows its restored controls; the undo itself adds no undo point.
    if (!s.Enh.empty() && EnhanceStateText() != enhBefore)
        ReapplyEnhancement();
    RefreshStretchLabel();
    RenderPreview();
    pbHistogram->update();
}

// ---- Histogram drag ----

namespace
{

// At least 2, because the callers divide by the width minus 1.
int32_t HistWidth(const TfrmMain& w)
{
    return std::max(w.pbHistogram->width(), 2);
}

// The marker under x: 1 black, 2 midtone, 3 white; 0 none. The midtone is tried first.
int32_t MarkerAt(const TfrmMain& w, int32_t x)
{
    const TStretchParams e = EditedStretch(CurrentDisplayState(w));
    const int32_t width = HistWidth(w);
    const int32_t cols[3] = {HistMarkerColumn(*w.View, width, e.Black + (e.White - e.Black) * e.Midtone),
                             HistMarkerColumn(*w.View, width, e.Black), HistMarkerColumn(*w.View, width, e.White)};
    const int32_t modes[3] = {2, 1, 3};
    int32_t best = ScalePx(8) + 1, found = 0;
    for (int32_t i = 0; i < 3; ++i)
    {
        const int32_t d = std::abs(x - cols[i]);
        if (d <= ScalePx(8) && d < best)
        {
            best = d;
            found = modes[i];
        }
    }
    return found;
}

// The channel curve under (x, y), -1 for none.
int32_t CurveAt(const TfrmMain& w, int32_t x, int32_t y)
{
    const TViewState& v = *w.View;
    if (!v.FrameShown || v.Histogram.Channels != 3 || v.HistRange <= 0)
        return -1;
    // With a single channel selected, that channel is returned at any distance from its curve.
    // Selection 2, for example, gives index 1, since selection 0 is the master. Only with the
    // master selected does the nearest curve within 12 scaled pixels count.
    if (v.EditedChannel >= 1)
        return v.EditedChannel - 1;
    int32_t best = -1, bestD = ScalePx(12) + 1;
    for (int32_t c = 0; c < 3; ++c)
    {
        if (x < 0 || size_t(x) >= v.CurveY[c].size())
            continue;
        const int32_t d = std::abs(v.CurveY[c][size_t(x)] - y);
        if (d <= ScalePx(12) && d < bestD)
        {
            bestD = d;
            best = c;
        }
    }
    return best;
}

} // namespace

// Decides what a press grabs: modes 1 to 3 are the markers, 4 shifts a channel curve, 0 is no
// drag. The left button tries the markers first; the right button goes straight to the curves,
// which helps where a marker covers one.
void TfrmMain::HistMouseDown(int32_t x, int32_t y, Qt::MouseButton button)
{
    if (!View)
        return;
    TViewState& v = *View;
    v.DragMode = 0;
    if (button == Qt::LeftButton && v.FrameShown)
        v.DragMode = MarkerAt(*this, x);
    if (v.DragMode == 0 && (button == Qt::LeftButton || button == Qt::RightButton))
    {
        const int32_t c = CurveAt(*this, x, y);
        if (c >= 0)
        {
            v.DragMode = 4;
            v.DragChannel = c;
            v.DragStartX = x;
            v.DragStartShift = ColorLevels[size_t(c)].Offset;
        }
    }
    // The undo point is set once at the press, so a whole drag is taken back in one step.
    if (v.DragMode != 0)
        PushViewUndo(0);
}

// Without a drag it only sets the cursor to show what a press would grab. During a drag it
// converts the position into a level or a shift, stores it, and renders at a limited rate.
void TfrmMain::HistMouseMove(int32_t x, int32_t y)
{
    if (!View)
        return;
    TViewState& v = *View;
    if (v.DragMode == 0)
    {
        Qt::CursorShape cursor = Qt::ArrowCursor;
        if (v.FrameShown && MarkerAt(*this, x) != 0)
            cursor = Qt::SizeHorCursor;
        else if (CurveAt(*this, x, y) >= 0)
            cursor = Qt::SplitHCursor;
        pbHistogram->setCursor(cursor);
        return;
    }
    const int32_t width = HistWidth(*this);
    // The inverse of HistMarkerColumn: with HistRange 2048 and MaxADU 4096 the scale is 0.5, so x
    // = 50 in a width of 101 gives 50 / 100 * 0.5 = 0.25.
    const double scale = double(std::max(v.HistRange, 1)) / double(std::max(v.Histogram.MaxADU, 1));
    v.Suppress = true;
    if (v.DragMode == 4)
    {
        // The shift is measured from the press position and the offset at that time, so rounding
        // does not add up over many moves. Balance goes off because it would overwrite the manual
        // shift with the next frame.
        const double shift = v.DragStartShift + double(x - v.DragStartX) / double(width - 1) * scale;
        ColorLevels[size_t(v.DragChannel)].Offset = std::clamp(shift, -0.5, 0.5);
        chkBalance->SetCheckedQuiet(false);
    }
    else
    {
        const double value = std::clamp(double(x) / double(width - 1), 0.0, 1.0) * scale;
        TDisplayState s = CurrentDisplayState(*this);
        TStretchParams e = EditedStretch(s);
        // Black and white stay at least 0.0001 apart and cannot cross. The midtone is stored
        // relative to them: with black 0.1 and white 0.5, a marker dragged to 0.3 gives (0.3 -
        // 0.1) / 0.4 = 0.5.
        if (v.DragMode == 1)
            e.Black = std::min(value, e.White - 0.0001);
        else if (v.DragMode == 3)
            e.White = std::max(value, e.Black + 0.0001);
        else
            e.Midtone = std::clamp((value - e.Black) / std::max(e.White - e.Black, 0.000001), 0.0001, 0.9999);
        SetEditedStretch(s, e);
        StoreDisplayState(*this, s);
        // The automatic function responsible for the edited levels is switched off, balance for a
        // channel and auto stretch for the master, so that the next frame does not undo the drag.
        if (v.EditedChannel != 0)
            chkBalance->SetCheckedQuiet(false);
        else
            chkAuto->SetCheckedQuiet(false);
    }
    v.Suppress = false;
    RefreshStretchLabel();
    const int64_t now = int64_t(v.Clock->TickMs());
    // Within 40 ms of the last render only the histogram is repainted, so the markers follow the
    // mouse smoothly. The picture catches up with a later move or, at the latest, in HistMouseUp.
    if (now - v.DragLastRender < 40)
        pbHistogram->update();
    else
    {
        v.DragLastRender = now;
        ++v.DragRenders;
        RenderPreview();
    }
}

// Ends the drag with a full render, which also shows a last move that the time limit held back.
// After a channel shift the automatic master stretch is adjusted once here instead of during the
// movement.
void TfrmMain::HistMouseUp()
{
    if (!View || View->DragMode == 0)
        return;
    if (View->DragMode == 4)
        AutoAfterChange(*this);
    View->DragMode = 0;
    RefreshStretchLabel();
    RenderPreview();
    pbHistogram->update();
}

} // namespace capture
