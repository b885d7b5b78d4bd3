// TfrmMain: the hooks the device and astrometry panels call (position refinement, the filter's
// focus offset, live view for autofocus and solving, the optics), the sensor-analysis host and
// dialog, and the steps of the Tools features that the main timer calls.

#include "capture/app/fMain.h"
#include "capture/app/fMainSensorHost.h"
#include "capture/app/fSettings.h"
#include "capture/panels/uFilterPanel.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/panels/uMountPanel.h"
#include "capture/panels/uSensorDlg.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/sky/core/uAstroCalc.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "framework/views/OrvoGuiTour.h"

#include <QPointer>
#include <algorithm>

namespace capture
{

uint64_t TMainSensorHost::NowMs()
{
    return owner_.TickMs();
}

void TMainSensorHost::Log(const std::string& text)
{
    owner_.AddLog(text);
}

// Gathers the conditions that can block a run and lets SensorStartRefusal turn them into text. An
// empty message is the permission itself, and the caller's string is overwritten either way. A
// control that does not exist counts as switched off.
bool TMainSensorHost::CanStart(std::string& message)
{
    TSensorStartState s;
    s.CameraConnected = owner_.CameraConnectedNow();
    s.VideoStream = owner_.CamFull.VideoStream && owner_.CamFull.VideoStream->Checked();
    s.Capturing = owner_.CaptureRunning();
    s.Sequence = owner_.SequenceActive();
    s.Stacking = owner_.StackerExists();
    s.Calibrating =
        (owner_.chkUseDark && owner_.chkUseDark->Checked()) || (owner_.chkUseFlat && owner_.chkUseFlat->Checked());
    message = SensorStartRefusal(s);
    return message.empty();
}

bool TMainSensorHost::IsLive()
{
    return owner_.CameraWorker && owner_.CameraWorker->IsLive();
}

void TMainSensorHost::StartLive()
{
    if (owner_.CameraWorker)
        owner_.CameraWorker->SetLive(true);
}

void TMainSensorHost::SetFrameCount(int32_t n)
{
    if (owner_.CameraWorker)
        owner_.CameraWorker->SetFrameCount(n);
}

void TMainSensorHost::ApplySettings(int32_t gain, double exposure)
{
    owner_.ApplyCameraSettings(gain, -1, 0, exposure);
}

// Limits an exposure to the camera's range: with limits of 0.001 and 10 s, a request for 30 s
// becomes 10 s. Without a camera worker the value comes back unchanged.
double TMainSensorHost::ClampExposure(double seconds)
{
    if (!owner_.CameraWorker)
        return seconds;
    const TCameraCaps& caps = owner_.CamCaps;
    // Limits count only when the maximum lies above a minimum that is not negative, so caps left
    // at 0 and 0 limit nothing. This also keeps std::clamp within its precondition that the low
    // bound is not above the high one.
    if (caps.ExposureMax > caps.ExposureMin && caps.ExposureMin >= 0)
        return std::clamp(seconds, caps.ExposureMin, caps.ExposureMax);
    return seconds;
}

// The host keeps no list of sinks. Registration goes straight to the worker, and without one the
// call does nothing.
void TMainSensorHost::AddSink(TFrameSink* sink)
{
    if (owner_.CameraWorker)
        owner_.CameraWorker->AddSink(sink);
}

void TMainSensorHost::RemoveSink(TFrameSink* sink)
{
    if (owner_.CameraWorker)
        owner_.CameraWorker->RemoveSink(sink);
}

// A panel that does not exist yet is skipped without a retry, so this has to run after the panels
// are built. The hooks capture this window and must not be called once it is gone.
void TfrmMain::ConnectPanelHooks()
{
    if (MountPanel)
        MountPanel->OnRefine = [this](TMountPanel*, double ra, double dec) { MountRefine(ra, dec); };
    if (FilterPanel)
        FilterPanel->OnFilterChanged = [this](TFilterPanel*, int32_t oldSlot, int32_t newSlot)
        { FilterChanged(oldSlot, newSlot); };
    if (FocuserPanel)
        FocuserPanel->OnCanAutofocus = [this](TFocuserPanel*) { return EnsureLiveView(); };
    if (SolvePanel)
    {
        SolvePanel->Core().OnCameraReady = [this] { return EnsureLiveView(); };
        SolvePanel->Core().OnGetOptics = [this](double& pixelUm, double& focalMm)
        { SolveCameraOptics(pixelUm, focalMm); };
    }
}

// The coordinates arrive for the current date and are converted in place, which is harmless
// because ra and dec are copies. A missing camera or a busy solver is reported to the user; a
// missing solve panel ends the call silently.
void TfrmMain::MountRefine(double ra, double dec)
{
    if (!CameraConnectedNow())
    {
        FlatMessageDlg("Refine position",
                       "Connect a camera \u2013 the position is determined by plate solving a frame.",
                       TMsgDlgType::mtInformation, mbOK);
        return;
    }
    if (!SolvePanel)
        return;
    if (SolvePanel->IsBusy())
    {
        FlatMessageDlg("Refine position", "Astrometry is busy right now (Astrometry panel \u2013 Abort).",
                       TMsgDlgType::mtInformation, mbOK);
        return;
    }
    PrecessNowToJ2000(ra, dec);
    SolvePanel->GotoAndCenter(false, ra, dec);
}

// A pixel size of 0 stands for "no camera connected". The focal length comes from the settings in
// either case.
void TfrmMain::SolveCameraOptics(double& pixelUm, double& focalMm)
{
    pixelUm = CameraConnectedNow() ? CamInfo.PixelSizeX : 0;
    focalMm = Settings.FocalLength;
}

// Serves as the permission hook of both autofocus and solving: false means no camera and changes
// nothing, true means live view is on, started here if necessary.
bool TfrmMain::EnsureLiveView()
{
    if (!CameraConnectedNow())
        return false;
    // The stack view is no obstacle, since NewLiveFrame feeds autofocus and the solver before it
    // checks which view is shown.
    if (StackViewShown())
        AddLog("Autofocus: the stack view is on \u2013 live frames are measured");
    if (!CameraWorker->IsLive())
    {
        CameraWorker->SetLive(true);
        UpdateConnectionUi();
    }
    return true;
}

// Moves the focuser by the difference of the two filters' offsets. From a filter with offset 120
// to one with 150 it moves by +30, and by -30 on the way back. During autofocus nothing is moved,
// as a second source of movement would disturb the measured positions.
void TfrmMain::FilterChanged(int32_t oldSlot, int32_t newSlot)
{
    if (!FilterPanel || !FocuserPanel || !FocuserPanel->UseFilterOffsets() || !FocuserPanel->IsConnected() ||
        FocuserPanel->AutofocusRunning())
        return;
    const int32_t d = FilterPanel->FilterFocusOffset(newSlot) - FilterPanel->FilterFocusOffset(oldSlot);
    if (d == 0)
        return;
    AddLog(FilterOffsetLogLine(d));
    FocuserPanel->MoveBy(d);
}

// Host and dialog are created on first use and then kept, so reopening shows the same dialog. The
// host must exist first because the dialog is given a reference to it.
void TfrmMain::OpenSensorAnalysis()
{
    if (!SensorDlg)
    {
        if (!SensorHost)
            SensorHost = std::make_shared<TMainSensorHost>(*this);
        SensorDlg = std::make_shared<TSensorDlg>(this, *SensorHost);
    }
    SensorDlg->show();
    SensorDlg->raise();
}

void TfrmMain::SensorDialogTick()
{
    if (SensorDlg)
        SensorDlg->Refresh();
}

namespace
{

// The window whose dialogs the tour shows. The tour keeps the first maker of each name for the
// whole process, so the makers ask for the newest window instead of holding the one that
// registered them (a later window of the same process would otherwise reach a freed one).
QPointer<TfrmMain> gToolsTourForm;

} // namespace

// The makers capture nothing and look the window up when they are called. A QPointer reads null
// once its object is destroyed, in which case no dialog is made.
void TfrmMain::RegisterToolsTourDialogs()
{
    gToolsTourForm = this;
    framework::GuiTourRegisterMakerParam("Settings",
                                         [](QObject* owner) -> QWidget*
                                         {
                                             TfrmMain* form = gToolsTourForm.data();
                                             if (!form)
                                                 return nullptr;
                                             TProgramSettings s;
                                             s.Folder = form->Settings.Folder;
                                             s.Format = form->Settings.Format;
                                             s.CaptureRunning = form->CaptureRunning();
                                             if (form->SolvePanel)
                                                 form->SolvePanel->GetSolverOptions(s.AstapPath, s.FieldDeg,
                                                                                    s.RadiusDeg);
                                             return CreateSettingsDialog(qobject_cast<QWidget*>(owner), s);
                                         });
    framework::GuiTourRegisterMakerParam("Sensor",
                                         [](QObject* owner) -> QWidget*
                                         {
                                             TfrmMain* form = gToolsTourForm.data();
                                             if (!form)
                                                 return nullptr;
                                             // The tour shares the host with OpenSensorAnalysis
                                             // but gets a dialog of its own, which is not stored
                                             // in SensorDlg and so is not refreshed by
                                             // SensorDialogTick.
                                             if (!form->SensorHost)
                                                 form->SensorHost = std::make_shared<TMainSensorHost>(*form);
                                             return new TSensorDlg(qobject_cast<QWidget*>(owner), *form->SensorHost);
                                         });
}

} // namespace capture
