// TfrmMain: the colour stack from a mono camera and filters. How the filter of each frame is known
// is fixed at the start: without a wheel a prompt asks the user to turn a manual filter; with a
// wheel holding R, G and B the window turns it through the whole sequence itself, one frame per
// position after the wheel has settled and a moving focuser has stopped; otherwise the stack
// follows whatever filter the wheel shows. All of it runs on the main timer.

#include "capture/app/core/uStackTexts.h"
#include "capture/app/fMain.h"
#include "capture/app/fSmallDialogs.h"
#include "capture/panels/uDockPanels.h"
#include "capture/panels/uFilterPanel.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"

#include <QDoubleSpinBox>

namespace capture
{

// False while no camera is connected, so a color stack can be chosen before the camera is known;
// UseColorStack then turns it down once a color sensor connects.
bool TfrmMain::ColorCameraConnected() const
{
    return CameraConnectedNow() && CamInfo.SensorType != TSensorType::stMono;
}

bool TfrmMain::UseColorStack() const
{
    return chkStackColor && chkStackColor->Checked() && !ColorCameraConnected();
}

// A control that does not exist counts as its neutral value: manual mode and a factor of 1.0 for
// red and blue.
TColorBalance TfrmMain::CollectColorBalance() const
{
    TColorBalance b;
    b.Auto = rgColorMethod && rgColorMethod->ItemIndex() == 1;
    b.RedFactor = seColorR ? seColorR->value() : 1.0;
    b.BlueFactor = seColorB ? seColorB->value() : 1.0;
    return b;
}

// Only sets the options and shows the section; the stack itself is started by the user. A color
// camera is turned away before any option changes.
void TfrmMain::RgbStackCommand()
{
    if (ColorCameraConnected())
    {
        AddLog("RGB Live stack combines color from filters and is for mono cameras only \u2013 with a color camera use "
               "the normal live stack.");
        return;
    }
    if (!chkStackColor)
        return;
    chkPlanet->SetChecked(false);
    chkStackColor->SetChecked(true);
    // The colour balance mode "Star" (the display's own handler follows the radio group).
    if (rgColorMethod)
        rgColorMethod->SetItemIndex(1);
    chkStackNorm->SetChecked(true);
    chkStackView->SetChecked(true);
    if (CapturePanel && PanelManager)
        PanelManager->ShowPanel(CapturePanel);
    if (secStack)
        RevealSection(secStack);
    if (ColorStacker())
        AddLog("RGB Live stack is already running.");
    else if (Stacker)
        AddLog("RGB Live stack: a mono stack is running \u2013 stop it and start again.");
    else if (FilterPanel && FilterPanel->IsConnected())
        AddLog("RGB Live stack: set up, start with the Start stack button.");
    else
        AddLog("RGB Live stack: the filter wheel is not connected, a prompt to turn the filter appears before each "
               "frame. Start with the Start stack button.");
}

// Returns false with the sequence state untouched when the wheel is absent, a capture sequence
// runs or the filter names give no plan. ColorStackTick then keeps to its other modes, because
// ColorAutomatic is set only here at the end.
bool TfrmMain::StartColorSequence(TColorStacker& stacker)
{
    if (!FilterPanel || !FilterPanel->IsConnected() || SequenceActive())
        return false;
    std::vector<std::string> names;
    // The names are collected in slot order, because ColorSequenceStep later uses the entries of
    // plan.Slots directly as wheel positions.
    for (int32_t slot = 0; slot < FilterPanel->FilterCount(); ++slot)
        names.push_back(FilterPanel->FilterName(slot));
    const TColorSequence plan = PlanColorSequence(names);
    if (!plan.Ok)
        return false;
    ColorSequence = plan.Slots;
    stacker.EnsureChannels(plan.Set);
    ColorSequencePos = 0;
    ColorFrameRequested = false;
    ColorAutomatic = true;
    AddLog("Color live stack started: sequence " + plan.Name +
           ", the wheel rotates automatically and only complete sequences go into the stack. "
           "It runs until you stop it.");
    return true;
}

void TfrmMain::ClearColorStackState()
{
    // A blank differs from the empty name ColorStackTick builds when the wheel shows no filter, so
    // the first tick reports to the stacker even in that case.
    ColorFilterName.assign(1, ' '); // not = " ": g++ 12 warns falsely (-Wrestrict) on that assignment
    ColorNoWheel = false;
    ColorManualPending = false;
    ColorAutomatic = false;
    ColorSequence.clear();
    ColorSequencePos = 0;
    ColorFrameRequested = false;
    ColorSettling = false;
    ColorSettleStart = 0;
    if (frmFilterPrompt)
        frmFilterPrompt->hide();
}

// Does nothing unless a color stack runs. The manual prompt comes first, then following the wheel,
// and only then the automatic sequence, which also gives way to a running capture sequence.
void TfrmMain::ColorStackTick()
{
    TColorStacker* stacker = ColorStacker();
    if (!stacker)
        return;
    if (ColorNoWheel)
    {
        std::array<int32_t, 4> counts{};
        for (TColorChannel channel : kColorChannels)
            counts[size_t(channel)] = stacker->ChannelFrameCount(channel);
        if (frmFilterPrompt)
            frmFilterPrompt->SetCounts(QString::fromStdString(ColorCountsText(counts)));
        // The next channel follows the filter the user confirmed, which may differ from the one asked.
        const int32_t confirmed = frmFilterPrompt ? frmFilterPrompt->SelectedFilterIndex() : 1;
        // The prompt moves on only when the stacker reports its channel filter after
        // FilterPromptReady has set one. If the live view ends before that, the branch below asks
        // for the same filter again, so no channel is skipped.
        if (ColorManualPending && stacker->HasChannelFilter())
        {
            ColorManualPending = false;
            ShowFilterPrompt(NextPromptChannel(confirmed));
        }
        else if (ColorManualPending && (!CameraWorker || !CameraWorker->IsLive()))
        {
            ColorManualPending = false;
            ShowFilterPrompt(confirmed);
        }
        return;
    }
    if (!ColorAutomatic || SequenceActive())
    {
        // Follow the wheel.
        const int32_t index = FilterPanel ? FilterPanel->CurrentFilterIndex() : -1;
        const std::string name = index >= 0 ? FilterPanel->FilterName(index) : std::string();
        // The stacker hears of a filter only when the name changes, not on every tick.
        if (name != ColorFilterName)
        {
            ColorFilterName = name;
            stacker->UpdateFilter(name, TickMs());
        }
        return;
    }
    ColorSequenceStep(*stacker);
}

// One step per tick, never waiting inside: each return leaves the state for the next tick to pick
// up. The cycle is turn the wheel, settle, wait for the focuser, request a frame, then advance.
void TfrmMain::ColorSequenceStep(TColorStacker& stacker)
{
    if (ColorSequence.empty())
        return;
    if (ColorFrameRequested)
    {
        if (!stacker.HasChannelFilter())
            return;
        ColorFrameRequested = false;
        // The position advances once per requested frame and wraps around: with three slots,
        // position 2 goes to (2 + 1) % 3 = 0.
        ColorSequencePos = (ColorSequencePos + 1) % int32_t(ColorSequence.size());
    }
    if (!FilterPanel || !FilterPanel->IsConnected() || !CameraWorker)
        return;
    const int32_t slot = ColorSequence[size_t(ColorSequencePos)];
    const int32_t current = FilterPanel->CurrentFilterIndex();
    if (current == slot)
    {
        if (ColorSettling)
        {
            const uint64_t now = TickMs();
            // Zero means the clock has not started. It starts at the first tick that sees the
            // wanted slot: seen at 5000 ms, a tick at 5900 still returns and one at 6000 goes on.
            if (ColorSettleStart == 0)
                ColorSettleStart = now;
            if (now - ColorSettleStart < 1000)
                return;
            ColorSettling = false;
        }
        // ColorSettling is already cleared here, so waiting for the focuser does not start the
        // settling time again.
        if (FocuserPanel && FocuserPanel->IsConnected() && !FocuserPanel->CanMove())
            return;
        // The filter is set before the exposure restarts, so the new frame is taken under its
        // name. A live exposure has to be restarted because it may have begun while the wheel was
        // turning.
        stacker.SetFilter(FilterPanel->FilterName(slot), TickMs());
        ColorFrameRequested = true;
        if (CameraWorker->IsLive())
            CameraWorker->QueueIntCommand(TCamCmdKind::ccRestartExposure, 0);
        else
            CameraWorker->SetLive(true);
        return;
    }
    // A negative index means the wheel shows no position, so no command is sent. The settling
    // state is still armed on each such tick, which makes the second count from arrival and not
    // from the command.
    if (current >= 0)
        FilterPanel->SelectFilter(slot);
    ColorSettling = true;
    ColorSettleStart = 0;
}

// The prompt is created on first use and then reused, so its callbacks are connected once. The
// channel is limited to 0 to 3.
void TfrmMain::ShowFilterPrompt(int32_t channel)
{
    if (!frmFilterPrompt)
    {
        frmFilterPrompt = new TfrmFilterPrompt(this);
        frmFilterPrompt->OnGo = [this](TfrmFilterPrompt*) { FilterPromptReady(); };
        frmFilterPrompt->OnStop = [this](TfrmFilterPrompt*) { FilterPromptStop(); };
    }
    frmFilterPrompt->Prompt(std::clamp(channel, 0, 3));
}

void TfrmMain::FilterPromptReady()
{
    TColorStacker* stacker = ColorStacker();
    if (!stacker || !CameraWorker || !frmFilterPrompt)
        return;
    const uint64_t t = TickMs();
    stacker->SetFilter(frmFilterPrompt->SelectedFilterName(), t);
    // Marks the request as open; ColorStackTick clears it when it shows the next prompt.
    ColorManualPending = true;
    frmFilterPrompt->MarkCapturing();
    if (CameraWorker->IsLive())
        CameraWorker->QueueIntCommand(TCamCmdKind::ccRestartExposure, 0);
    else
        CameraWorker->SetLive(true);
}

void TfrmMain::FilterPromptStop()
{
    StopStack();
}

} // namespace capture
