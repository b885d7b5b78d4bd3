// TfrmMain: enhancement of the stack result from the "Enhance" page. The raw stack stays untouched
// next to its enhanced version; small frames are enhanced at once in the GUI thread, frames of
// 4 MP or more in the background job, so the timer never waits. Every submission and cancel
// raises a serial that travels with the job's tag (kind + 2 x serial, kind 0 for the live stack
// and 1 for the file result), so a result made with outdated settings or for a replaced frame is
// recognised and dropped.

#include "capture/app/core/uStackTexts.h"
#include "capture/app/fMain.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/sky/core/OrvoSkyDso.h"
#include "capture/stacking/uEnhanceJob.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <chrono>
#include <thread>
#include <vector>

namespace capture
{

void TfrmMain::ConnectEnhanceControls()
{
    for (TFlatTrack* t : {tbSharp[0], tbSharp[1], tbSharp[2], tbPlanetHalo})
        if (t)
            t->OnChange = [this](TFlatTrack*) { EnhanceChange(); };
    if (chkPlanetRGB)
        chkPlanetRGB->OnChange = [this](TFlatCheck*) { EnhanceChange(); };
    // valueChanged is also sent when the program sets a value, which is why RestoreEnhanceState
    // raises SuppressStack.
    for (QDoubleSpinBox* s : {seShiftRX, seShiftRY, seShiftBX, seShiftBY})
        if (s)
            connect(s, &QDoubleSpinBox::valueChanged, this, [this] { EnhanceChange(); });
}

// If one control is missing, default settings are returned instead of a partly read set.
TEnhanceSettings TfrmMain::CollectEnhanceSettings() const
{
    if (!tbSharp[0] || !tbSharp[1] || !tbSharp[2] || !tbPlanetHalo || !chkPlanetRGB || !seShiftRX || !seShiftRY ||
        !seShiftBX || !seShiftBY)
        return TEnhanceSettings{};
    return EnhanceSettingsOf({tbSharp[0]->Position(), tbSharp[1]->Position(), tbSharp[2]->Position()},
                             tbPlanetHalo->Position(), chkPlanetRGB->Checked(), seShiftRX->value(), seShiftRY->value(),
                             seShiftBX->value(), seShiftBY->value());
}

// An empty result means that at least one control is missing. RestoreEnhanceState uses it as its
// test for a complete page.
std::string TfrmMain::EnhanceStateText() const
{
    if (!tbSharp[0] || !tbSharp[1] || !tbSharp[2] || !tbPlanetHalo || !chkPlanetRGB || !seShiftRX || !seShiftRY ||
        !seShiftBX || !seShiftBY)
        return std::string();
    return EnhanceStateValue({tbSharp[0]->Position(), tbSharp[1]->Position(), tbSharp[2]->Position()},
                             tbPlanetHalo->Position(), chkPlanetRGB->Checked(), seShiftRX->value(), seShiftRY->value(),
                             seShiftBX->value(), seShiftBY->value());
}

void TfrmMain::RestoreEnhanceState(const std::string& value)
{
    if (EnhanceStateText().empty())
        return;
    const std::vector<std::string> fields = SplitAtEvery(value, ';');
    // Nine fields are needed: 0 to 3 for the sliders, 4 for the check box, 5 to 8 for the shifts.
    // A shorter text is ignored as a whole, and further fields are not read.
    if (fields.size() <= 8)
        return;
    // Each field falls back to the control's current value when it is not a number.
    SuppressStack = true;
    TFlatTrack* const tracks[4] = {tbSharp[0], tbSharp[1], tbSharp[2], tbPlanetHalo};
    for (size_t i = 0; i < 4; ++i)
    {
        int32_t position = 0;
        if (platform::TryStrToInt(fields[i], position))
            tracks[i]->SetPosition(position);
    }
    // Unlike the numeric fields this one has no fallback: any text other than "1" clears the box.
    chkPlanetRGB->SetCheckedQuiet(fields[4] == "1");
    QDoubleSpinBox* const shifts[4] = {seShiftRX, seShiftRY, seShiftBX, seShiftBY};
    for (size_t i = 0; i < 4; ++i)
    {
        double shift = 0;
        if (platform::TryStrToFloat(fields[5 + i], shift))
            shifts[i]->setValue(shift);
    }
    // Restoring starts no enhancement by itself; the new values are used the next time one is
    // applied.
    SuppressStack = false;
}

void TfrmMain::EnhanceChange()
{
    if (!tbSharp[0] || !tbPlanetHalo || !seShiftBY || !chkPlanetRGB || SuppressStack)
        return;
    // One undo point per pause: the moves of a slider drag merge into the state before it.
    PushViewUndo(800);
    ReapplyEnhancement();
}

// A live stack takes precedence. The file result is enhanced only without a stacker and when both
// its raw and its display frame exist.
void TfrmMain::ReapplyEnhancement()
{
    if (Stacker)
        EnhanceLiveStack();
    else if (FileRaw.Width > 0 && FileDisplay.Width > 0)
        EnhanceFileStack();
}

void TfrmMain::EnhanceLiveStack()
{
    if (StackPreview.Width <= 0)
        return;
    const TEnhanceSettings settings = CollectEnhanceSettings();
    if (EnhanceIsActive(settings))
    {
        // The raw copy is made only on the change from plain to enhanced. Afterwards StackPreview
        // holds enhanced pixels, and copying it again would enhance an already enhanced picture.
        if (!StackEnhanced)
        {
            StackRaw.Assign(StackPreview);
            StackEnhanced = true;
        }
        if (IsLargeFrame(StackRaw))
        {
            if (EnhanceJobIdle())
                SubmitEnhance(StackRaw, 0);
            else
            {
                // The job is occupied. The new serial makes its result outdated, and the pending
                // flag lets EnhanceTick submit again with the settings of that moment, so many
                // slider moves lead to one new job.
                ++EnhanceSerial;
                EnhancePending = true;
            }
        }
        else
        {
            // A background result from earlier settings must not overwrite the preview that is
            // computed here.
            CancelEnhance();
            LastEnhance = ApplyEnhancement(StackRaw, StackPreview, settings);
        }
    }
    else
    {
        CancelEnhance();
        // With the enhancement switched off, the kept raw stack returns to the preview. Clearing
        // StackEnhanced makes the next activation take a new copy.
        if (StackEnhanced)
            StackPreview.Assign(StackRaw);
        StackEnhanced = false;
        LastEnhance = {};
    }
    // For a large frame this shows the preview as it stands; the enhanced one follows from
    // EnhanceTick.
    if (StackViewShown())
        ShowFrame(&StackPreview);
}

void TfrmMain::EnhanceFileStack()
{
    const TEnhanceSettings settings = CollectEnhanceSettings();
    // Inactive settings take the direct path below even for a large frame.
    if (EnhanceIsActive(settings) && IsLargeFrame(FileRaw))
    {
        if (EnhanceJobIdle())
            SubmitEnhance(FileRaw, 1);
        else
        {
            ++EnhanceSerial;
            EnhancePending = true;
        }
        return;
    }
    CancelEnhance();
    const TRGBShift shift = ApplyEnhancement(FileRaw, FileDisplay, settings);
    // The alignment is reported when the check box has changed since the last result, not after
    // every slider move.
    if (chkPlanetRGB->Checked() != FileColorsAligned)
    {
        FileColorsAligned = chkPlanetRGB->Checked();
        if (FileColorsAligned)
            ReportColorAlignment(shift);
    }
    // While the camera is live, the file result is stored but does not replace the picture on
    // screen.
    if (!(CameraWorker && CameraWorker->IsLive()))
    {
        LatestFrame->Assign(FileDisplay);
        ShowFrame(LatestFrame.get());
    }
}

// A finished result that nobody has fetched also counts as occupied. Without a job object the
// answer is false.
bool TfrmMain::EnhanceJobIdle()
{
    int32_t tag = 0;
    return EnhanceJob && !EnhanceJob->Busy() && !EnhanceJob->GetState(tag);
}

void TfrmMain::CancelEnhance()
{
    // A result that still arrives later carries the old serial and is dropped in EnhanceTick.
    ++EnhanceSerial;
    EnhancePending = false;
    if (EnhanceJob)
        EnhanceJob->DiscardResult();
}

bool TfrmMain::SubmitEnhance(const TQVFrame& frame, int32_t kind)
{
    ++EnhanceSerial;
    EnhancePending = false;
    // With serial 7 the file result gets tag 1 + 14 = 15 and the live stack gets 14. EnhanceTick
    // recovers the serial as 15 / 2 = 7 and the kind as 15 % 2 = 1.
    if (!EnhanceJob || !EnhanceJob->Submit(frame, CollectEnhanceSettings(), kind + 2 * EnhanceSerial))
    {
        // A refused submission stays pending, so EnhanceTick tries it again.
        EnhancePending = true;
        return false;
    }
    return true;
}

void TfrmMain::EnhanceTick()
{
    if (!EnhanceJob)
        return;
    int32_t tag = 0;
    if (EnhanceJob->GetState(tag))
    {
        TRGBShift shift;
        std::string error;
        // If a job was sent with tag 15 and a change then raised the serial to 8, 15 / 2 = 7 no
        // longer matches. The result has to be discarded and not just ignored, because
        // EnhanceJobIdle stays false while one is waiting.
        if (tag / 2 != EnhanceSerial)
            EnhanceJob->DiscardResult();
        else if (tag % 2 == 1)
        {
            if (EnhanceJob->TakeResult(FileDisplay, shift, error))
            {
                if (chkPlanetRGB && chkPlanetRGB->Checked() != FileColorsAligned)
                {
                    FileColorsAligned = chkPlanetRGB->Checked();
                    if (FileColorsAligned)
                        ReportColorAlignment(shift);
                }
                // The file result is kept in FileDisplay in any case, but shown only when neither
                // a live stack nor a live camera uses the view.
                if (!Stacker && !(CameraWorker && CameraWorker->IsLive()))
                {
                    LatestFrame->Assign(FileDisplay);
                    ShowFrame(LatestFrame.get());
                }
            }
            else if (!error.empty())
                AddLog("Enhancement (Enhance tab) failed: " + error);
        }
        else if (!Stacker)
            EnhanceJob->DiscardResult();
        else if (EnhanceJob->TakeResult(StackPreview, shift, error))
        {
            LastEnhance = shift;
            if (StackViewShown())
                ShowFrame(&StackPreview);
        }
        else if (!error.empty())
            AddLog("Enhancement (Enhance tab) failed: " + error);
    }
    // Checked after the finished result has been handled, so the job can be free again within the
    // same tick.
    if (EnhancePending && EnhanceJobIdle())
    {
        // A resubmission is no user change: no undo point.
        EnhancePending = false;
        // The flag is cleared before this call because the call may set it again when the
        // submission is refused.
        ReapplyEnhancement();
    }
}

void TfrmMain::WaitForEnhance()
{
    if (!EnhanceJob)
        return;
    // Two rounds are needed: the first finishes the running job, and its tick may submit pending
    // settings, which the second round waits for.
    for (int round = 0; round < 2; ++round)
    {
        if (EnhanceJobIdle() && !EnhancePending)
            return;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // This blocks the GUI thread without handling events, so no control can change the
        // settings during the wait.
        while (EnhanceJob->Busy())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EnhanceTick();
        QApplication::restoreOverrideCursor();
    }
}

void TfrmMain::ReportColorAlignment(const TRGBShift& result)
{
    // Only a raw stack with three planes has colours to align, so others get no message.
    if (!chkPlanetRGB || !chkPlanetRGB->Checked() || FileRaw.Planes != 3)
        return;
    if (result.Ok)
        AddLog(
            platform::Format("Stack from files: colors aligned (dispersion) \u2013 red shifted by %.2f, %.2f px, blue "
                             "by %.2f, %.2f px.",
                             {result.RX, result.RY, result.BX, result.BY}));
    else
        AddLog("Stack from files: colors could not be aligned (shift over 10 px), left as they are.");
}

} // namespace capture
