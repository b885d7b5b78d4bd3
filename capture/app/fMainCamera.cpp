// TfrmMain: the camera connection as the main timer sees it (connected, failed, disconnected),
// and the steps of the warm-up, the capture session and the status bar that the timer calls.

#include "capture/app/core/uCameraTexts.h"
#include "capture/app/core/uCaptureStart.h"
#include "capture/app/fMain.h"
#include "capture/core/uIniFiles.h"
#include "capture/panels/fConnect.h"
#include "capture/panels/uFilterPanel.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/panels/uMountPanel.h"
#include "capture/panels/uSensorDlg.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uFlatStatus.h"
#include "platform/gui/FormParts.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace capture
{

using platform::formparts::TFlagScope;
using platform::formparts::TWaitCursor;

// Swaps in a new worker, or none when worker is null, and leaves the form in the not-yet-connected
// state; CameraConnected turns true only in OnCameraConnected. CameraDevice is a plain pointer
// beside the owned worker, so it is kept only while there is a worker to go with it.
void TfrmMain::AttachCameraWorker(std::unique_ptr<TCameraWorker> worker, TAstroCamera* device)
{
    // The old worker has to go first: DisconnectCameraNow clears CameraDevice and releases
    // CameraWorker, so running it after the assignments below would throw away the new camera.
    if (CameraWorker)
        DisconnectCameraNow();
    CameraConnected = false;
    CameraDevice = worker ? device : nullptr;
    if (worker)
        worker->SetCalibration(Calibration.get());
    CameraWorker = std::move(worker);
    UpdateConnectionUi();
}

// One button serves both directions. The test is on CameraWorker, not on CameraConnected, so a
// click during a connection still in progress disconnects instead of opening the camera choice
// again.
void TfrmMain::ConnectClick()
{
    if (CameraWorker)
    {
        DisconnectCameraClick();
        return;
    }
    // A standard exception from the settings file, the camera choice or the connection ends as a
    // log line and does not reach the Qt event loop.
    try
    {
        TQvIniFile ini(CaptureSettingsPath());
        std::unique_ptr<TAstroCamera> camera = ChooseCamera(this, ini);
        ConnectCamera(std::move(camera));
    }
    catch (const std::exception& e)
    {
        AddLog(std::string("Camera: ") + e.what());
    }
}

void TfrmMain::DisconnectCameraClick()
{
    // True means that a warm-up has begun and WarmUpTick will disconnect later. A second click
    // during the warm-up gets false and goes on to disconnect at once.
    if (StartWarmUp(TWarmAfter::waDisconnect))
        return;
    DisconnectCameraNow();
    if (Session[sdCamera])
    {
        Session[sdCamera] = false;
        SaveSession();
    }
}

// Needs a live CameraWorker, which is used without a null test. The camera's description is stored
// in CamInfo and CamCaps before the panel is built, and live view starts after the controls are
// set.
void TfrmMain::OnCameraConnected()
{
    CommandLineCameraPending = false;
    CameraConnected = true;
    // The worker has connected the camera: its description no longer changes.
    CamInfo = CameraDevice ? CameraDevice->Info : TCameraInfo{};
    CamCaps = CameraDevice ? CameraDevice->Caps : TCameraCaps{};
    BuildCameraPanel();
    UpdateColorControls();
    ConnectQhyCameraWheel();
    // A cooler that was already running shows as such.
    const TCameraStatus cooler = CameraWorker->GetCoolerStatus();
    if (cooler.CoolerOn && CamFull.Cooler)
    {
        // Qt's setValue emits valueChanged, so the flag stays raised for the whole block: the
        // controls are only being matched to the camera's present state.
        const TFlagScope quiet(SuppressCam);
        CamFull.Cooler->SetCheckedQuiet(true);
        // A set point that is not finite leaves the spin box as it is; one outside the box's range
        // is pulled to the nearest end.
        if (CamFull.TargetTemp && std::isfinite(cooler.SetPoint))
            CamFull.TargetTemp->setValue(
                std::clamp(cooler.SetPoint, CamFull.TargetTemp->minimum(), CamFull.TargetTemp->maximum()));
    }
    CameraWorker->SetLive(true);
    ApplyPendingProfile();
    UpdateConnectionUi();
}

// Needs a CameraWorker, since it is stopped without a null test. Moving it to a local first makes
// the member null, so UpdateConnectionUi already shows the disconnected state before the message
// box opens.
void TfrmMain::OnCameraConnectFailed()
{
    std::unique_ptr<TCameraWorker> worker = std::move(CameraWorker);
    worker->StopAndWait();
    WorkerLog.clear();
    // Drained after the stop, so that lines written while the worker was shutting down also reach
    // the log.
    worker->DrainLog(WorkerLog);
    AppendPanelLog(nullptr, WorkerLog);
    TCameraWorker::Release(std::move(worker));
    CameraConnected = false;
    CameraDevice = nullptr;
    UpdateConnectionUi();
    // A camera named on the command line can take the failure over; then no message box is shown.
    if (CommandLineCameraFailed())
        return;
    // The box runs its own event loop: the timer pauses so that no tick runs inside it.
    Timer->stop();
    // Restarts the timer when the function is left, also if the message box throws.
    struct TRestart
    {
        QTimer* timer;
        ~TRestart() { timer->start(); }
    } restart{Timer};
    FlatMessageDlg("Connection", "The camera could not be connected. Details are in the log.", TMsgDlgType::mtError,
                   mbOK);
}

// Disconnects without any warm-up. What uses the camera ends first (analysis, sequence, capture,
// master, stack, autofocus, solving), while CameraWorker still exists; StopCapture, for one, needs
// it to remove its sink. These steps also run when there is no worker.
void TfrmMain::DisconnectCameraNow()
{
    if (SensorDlg)
        SensorDlg->StopAnalysis();
    if (SequenceActive() && StopSequence)
        StopSequence("camera disconnected");
    StopCapture();
    FinishMaster();
    StopStack();
    if (FocuserPanel && FocuserPanel->AutofocusRunning())
        FocuserPanel->AbortAutofocus("camera disconnected");
    if (SolvePanel && SolvePanel->IsBusy())
        SolvePanel->Abort("camera disconnected");
    if (!CameraWorker)
        return;
    // This filter wheel hangs on the camera's own port, so it is disconnected while the camera is
    // still there. Other wheels stay connected.
    if (FilterPanel && FilterPanel->Worker() && FilterPanel->Info().QhyWheel)
    {
        AddLog("QHY: disconnecting the filter wheel on the camera CFW port");
        FilterPanel->Disconnect();
    }
    const TWaitCursor wait;
    // The member is null from here on, so CameraConnectedNow and the interface code no longer find
    // a worker while this one is stopped, drained and released.
    std::unique_ptr<TCameraWorker> worker = std::move(CameraWorker);
    worker->StopAndWait();
    WorkerLog.clear();
    worker->DrainLog(WorkerLog);
    AppendPanelLog(nullptr, WorkerLog);
    TCameraWorker::Release(std::move(worker));
    CameraConnected = false;
    CameraDevice = nullptr;
    ResetCameraPanel();
    UpdateConnectionUi();
    UpdateStatusBar();
    UpdateColorControls();
}

// Derives the state of the controls afresh from CameraWorker, CameraConnected, the sequence and
// CaptureSession, so it can be called after any change to them. A worker without a connection
// counts as connecting. Controls may be missing, hence the null tests.
void TfrmMain::UpdateConnectionUi()
{
    const bool connected = CameraConnectedNow();
    ShownLive = connected && CameraWorker->IsLive();
    if (CameraWorker)
        SetToolButton(btnConnectCam, "Disconnect Cam", "Disconnect camera", 59597);
    else
        SetToolButton(btnConnectCam, "Connect Cam", "Connect camera\u2026", 59163);
    if (btnConnect)
        btnConnect->setEnabled(CameraWorker == nullptr);
    if (btnDisconnect)
        btnDisconnect->setEnabled(CameraWorker != nullptr);
    if (lblCamStatus && !connected)
        SetCameraStatus(!CameraWorker ? "Not connected." : "Connecting\u2026");
    if (btnLive)
    {
        btnLive->setEnabled(connected);
        btnLive->SetText(ShownLive ? "Stop" : "Live");
        if (Icons)
            btnLive->SetImageIndex(Icons->IconIndex(ShownLive ? 59162 : 59240));
    }
    if (btnSnapshot)
        btnSnapshot->setEnabled(DisplayedFrame && DisplayedFrame->Width > 0);
    LockCameraControls(SequenceRunning());
    const bool canCapture = connected && !SequenceActive();
    if (btnCapture)
    {
        btnCapture->setEnabled(canCapture);
        btnCapture->SetText(CaptureSession ? "Stop" : "Capture");
    }
    if (btnCapStart)
    {
        btnCapStart->setEnabled(canCapture);
        btnCapStart->SetText(CaptureSession ? "\u25a0 Stop capture" : "\u25b6 Start capture");
    }
    if (cbFormat)
    {
        // The target, format and file fields are locked while a session exists, so StopCapture
        // must reset CaptureSession before it calls this method.
        const bool idle = !CaptureSession;
        for (QWidget* w :
             std::initializer_list<QWidget*>{edObject, edTarget, cbFormat, cbLimit, edFolder, edSubTpl, edFileTpl})
            if (w)
                w->setEnabled(idle);
        LimitChange();
    }
    if (StatusBar && !StatusBar->Panels.empty())
        StatusBar->SetPanelText(0, !CameraWorker ? "Disconnected" : connected ? "Connected" : "Connecting\u2026");
}

void TfrmMain::UpdateStatusBar()
{
    // Panel 6 is the highest index written below, so at least seven panels are needed.
    if (!StatusBar || StatusBar->Panels.size() < 7)
        return;
    const auto set = [this](size_t panel, const std::string& text)
    { StatusBar->SetPanelText(panel, QString::fromStdString(text)); };
    if (!CameraConnectedNow())
    {
        // Frame rate, phase and sensor text are cleared without a connection; the frame count in
        // panel 2 and the image size in panel 4 keep their last text.
        for (size_t panel : {1, 3, 6})
            set(panel, {});
        return;
    }
    char buffer[96];
    if (CameraWorker->IsLive())
    {
        std::snprintf(buffer, sizeof buffer, "%.1f fps", CameraWorker->Fps());
        set(1, buffer);
    }
    else
        set(1, {});
    set(2, FrameCountStatusText(CameraWorker->GetFrameCount()));
    TPhaseText phase = TPhaseText::ptIdle;
    switch (CameraWorker->GetPhase())
    {
    case TWorkerPhase::wpExposing:
        phase = TPhaseText::ptExposing;
        break;
    case TWorkerPhase::wpWaitingImage:
        phase = TPhaseText::ptWaiting;
        break;
    case TWorkerPhase::wpDownloading:
        phase = TPhaseText::ptDownloading;
        break;
    case TWorkerPhase::wpIdle:
        break;
    }
    set(3, PhaseStatusText(phase, CameraWorker->ExposureProgress(), CameraWorker->WaitingSeconds()));
    const TCameraStatus cooler = CameraWorker->GetCoolerStatus();
    // Without a finite reading, panel 6 and the temperature label keep their last text. At -10.04
    // degrees with the cooler at 45 % and a ramp to -15, the panel reads "Sensor -10.0 °C (45 %) →
    // -15.0 °C"; the label gets the same without "Sensor".
    if (std::isfinite(cooler.Temperature))
    {
        std::snprintf(buffer, sizeof buffer, "%.1f \u00b0C", cooler.Temperature);
        std::string text = buffer;
        if (cooler.CoolerOn && std::isfinite(cooler.CoolerPower))
        {
            std::snprintf(buffer, sizeof buffer, " (%.0f %%)", cooler.CoolerPower);
            text += buffer;
        }
        double target = 0;
        const TCoolPhase ramp = CameraWorker->GetCoolPhase(target);
        if (ramp == TCoolPhase::cpRamp)
        {
            std::snprintf(buffer, sizeof buffer, " \u2192 %.1f \u00b0C", target);
            text += buffer;
        }
        else if (ramp == TCoolPhase::cpWarming)
            text += " \u2013 warming up";
        set(6, "Sensor " + text);
        if (CamFull.Temperature)
            CamFull.Temperature->setText(QString::fromStdString(text));
    }
    if (DisplayedFrame && DisplayedFrame->Width > 0)
    {
        std::string text = std::to_string(DisplayedFrame->Width) + " \u00d7 " + std::to_string(DisplayedFrame->Height);
        if (DisplayedFrame->BinX > 1)
            text += " (bin " + std::to_string(DisplayedFrame->BinX) + ")";
        set(4, text + ", " + FormatExposureTime(DisplayedFrame->Exposure));
    }
}

// Returns true when the caller must wait because WarmUpTick will carry out the action, false when
// the caller should go on now. A call while a warm-up is pending cancels the wait, which is how a
// second click or close skips it.
bool TfrmMain::StartWarmUp(TWarmAfter after)
{
    if (PendingWarmUp != TWarmAfter::waNone)
    {
        PendingWarmUp = TWarmAfter::waNone;
        AddLog("Warming up skipped");
        return false;
    }
    if (!CameraConnectedNow() || !chkWarmBeforeOff || !chkWarmBeforeOff->Checked())
        return false;
    const TCameraStatus cooler = CameraWorker->GetCoolerStatus();
    // A warm-up needs a running cooler and a known temperature below 19 degrees: 18.9 starts one,
    // 19.0 does not.
    if (!cooler.CoolerOn || !std::isfinite(cooler.Temperature) || cooler.Temperature >= 19.0)
        return false;
    if (CamFull.Cooler)
    {
        // The switch is moved quietly because the command to the camera is queued explicitly just
        // below.
        const TFlagScope quiet(SuppressCam);
        CamFull.Cooler->SetCheckedQuiet(false);
    }
    CameraWorker->QueueBoolCommand(TCamCmdKind::ccCoolerOn, false);
    PendingWarmUp = after;
    AddLog(after == TWarmAfter::waClose
               ? "Warming up the camera before closing the program \u2013 close again to quit at once"
               : "Warming up the camera before disconnecting \u2013 disconnect again to disconnect at once");
    return true;
}

// Waits for the warm-up to end, then performs the action that StartWarmUp stored. If the worker
// has gone meanwhile, the stored action is dropped.
void TfrmMain::WarmUpTick()
{
    if (!CameraWorker)
    {
        PendingWarmUp = TWarmAfter::waNone;
        return;
    }
    double target = 0;
    // Both tests are needed: the switch-off is only queued, so just after StartWarmUp the phase
    // may not be warming yet while the cooler still reports on.
    if (CameraWorker->GetCoolPhase(target) == TCoolPhase::cpWarming || CameraWorker->GetCoolerStatus().CoolerOn)
        return;
    const TWarmAfter action = PendingWarmUp;
    // Cleared before the action runs; otherwise a StartWarmUp reached from it would take the
    // warm-up as still pending and log it as skipped.
    PendingWarmUp = TWarmAfter::waNone;
    switch (action)
    {
    case TWarmAfter::waDisconnect:
        DisconnectCameraNow();
        break;
    case TWarmAfter::waDisconnectAll:
        DisconnectAll();
        break;
    case TWarmAfter::waClose:
        close();
        break;
    case TWarmAfter::waNone:
        break;
    }
}

// The capture session: its metadata at most once a second; the capture controls, the progress
// and the session's start come with the capture control.
void TfrmMain::CaptureMetaTick()
{
    if (!CaptureSession)
        return;
    const uint64_t now = TickMs();
    if (!IntervalPassed(now, LastCaptureMeta, 1000))
        return;
    LastCaptureMeta = now;
    // The settings are gathered anew so that mount, focuser and filter values follow the
    // equipment, but only Meta is passed on; format, folder and limit of the running session are
    // not touched.
    CaptureSession->SetMeta(GetCaptureSettings().Meta);
    ++CaptureMetaUpdates;
}

// Collects the settings from the controls, with the stored Settings standing in for a control that
// does not exist. An existing but empty edit field gives empty text, not the stored value.
TCaptureSettings TfrmMain::GetCaptureSettings()
{
    const auto text = [](QLineEdit* edit, const std::string& fallback)
    { return edit ? edit->text().trimmed().toStdString() : QString::fromStdString(fallback).trimmed().toStdString(); };
    TCaptureSettings s;
    const int32_t format = cbFormat ? cbFormat->currentIndex() : Settings.Format;
    s.Format = format == 1 ? TCaptureFormat::cfSER : TCaptureFormat::cfFITS;
    s.Folder = text(edFolder, Settings.Folder);
    s.SubfolderTemplate = text(edSubTpl, Settings.SubfolderTemplate);
    s.NameTemplate = text(edFileTpl, Settings.FileTemplate);
    if (s.NameTemplate.empty())
        s.NameTemplate = "{target}_{yymmdd}_{hhmm}";
    // The clamp turns a combo box without a selection (-1) into 0, which means no limit; a stored
    // 5 becomes 2, a limit in seconds.
    const int32_t limit = std::clamp(cbLimit ? cbLimit->currentIndex() : Settings.LimitKind, 0, 2);
    s.Limit = limit == 1 ? TCaptureLimit::clFrames : limit == 2 ? TCaptureLimit::clSeconds : TCaptureLimit::clNone;
    s.LimitValue = seLimit ? seLimit->value() : Settings.LimitValue;
    s.MaxQueueMB = 1024;
    // edTarget wins whenever it exists, even when empty; edObject is read only in its absence.
    s.Meta.Object = text(edTarget ? edTarget : edObject, std::string());
    s.Meta.ImageType = "Light Frame";
    if (FilterPanel)
        s.Meta.Filter = FilterPanel->CurrentFilterName();
    TFocuserStatus focuser;
    if (FocuserPanel && FocuserPanel->GetFocuserStatus(focuser))
    {
        s.Meta.HasFocuser = true;
        s.Meta.FocuserPosition = focuser.Position;
        s.Meta.FocuserTemp = focuser.Temperature;
    }
    TMountStatus mount;
    // While the mount is slewing its position is changing, so no coordinates are recorded. The
    // site below does not depend on this and is taken from any connected mount that reports both
    // values.
    if (MountPanel && MountPanel->GetMountStatus(mount) && !mount.Slewing)
    {
        s.Meta.HasRaDec = true;
        s.Meta.RaHours = mount.RightAscension;
        s.Meta.DecDegrees = mount.Declination;
    }
    if (MountPanel && MountPanel->IsConnected())
    {
        const TMountCaps caps = MountPanel->GetMountCaps();
        if (std::isfinite(caps.SiteLatitude) && std::isfinite(caps.SiteLongitude))
        {
            s.Meta.HasSite = true;
            s.Meta.SiteLatitude = caps.SiteLatitude;
            s.Meta.SiteLongitude = caps.SiteLongitude;
        }
    }
    if (CameraWorker)
    {
        const TCameraInfo& i = CamInfo;
        s.Meta.Instrument = i.Name;
        s.Meta.SensorName = i.SensorName;
        s.Meta.PixelSizeX = i.PixelSizeX;
        s.Meta.PixelSizeY = i.PixelSizeY;
        s.Meta.FocalLength = Settings.FocalLength;
        char size[64];
        std::snprintf(size, sizeof size, "Size=%dx%d\r\nPixelSize=%.2f um\r\n", i.CameraXSize, i.CameraYSize,
                      i.PixelSizeX);
        s.CameraText = "Name=" + i.Name + "\r\nSensor=" + i.SensorName + "\r\n" + size + "Driver=" + i.DriverInfo +
                       " " + i.DriverVersion + "\r\nConnection=" + i.Description;
    }
    return s;
}

// Ends the session and reports its result. Does nothing without a session, so DisconnectCameraNow
// can call it unconditionally.
void TfrmMain::StopCapture()
{
    if (!CaptureSession)
        return;
    // The worker was given a plain pointer to the session, so it must be removed there before the
    // session is stopped and, further down, destroyed.
    if (CameraWorker)
        CameraWorker->RemoveSink(CaptureSession.get());
    TCaptureStats st;
    {
        const TWaitCursor wait;
        CaptureSession->Stop();
        // Read after Stop, so that the report counts what was written up to the end.
        st = CaptureSession->GetStats();
    }
    const double mb = st.BytesWritten / 1048576.0;
    char line[256];
    std::snprintf(line, sizeof line, "Capture finished: %lld frames written (%.1f MB) in %.1f s, dropped %lld",
                  static_cast<long long>(st.Written), mb, st.ElapsedSeconds, static_cast<long long>(st.Dropped));
    AddLog(line);
    // Logs the folder with its final slash: "/a/b/x.fits" gives "/a/b/".
    if (!st.LastFile.empty())
        AddLog("  " + st.LastFile.substr(0, st.LastFile.find_last_of('/') + 1));
    if (!st.ErrorText.empty())
        AddLog("  WRITE ERROR: " + st.ErrorText);
    std::snprintf(line, sizeof line, "Done: %lld frames, %.1f MB", static_cast<long long>(st.Written), mb);
    std::string done = line;
    if (st.Dropped > 0)
        done += ", dropped " + std::to_string(st.Dropped);
    if (lblCapStatus)
        lblCapStatus->setText(QString::fromStdString(done));
    CaptureSession.reset();
    if (pbCapture)
        pbCapture->setValue(0);
    UpdateConnectionUi();
}

// Shows the running session's figures, for example "Written 120 (queue 3, dropped 2)" on the first
// line; the closing bracket comes with the second part because the dropped count is optional.
void TfrmMain::UpdateCaptureStatus()
{
    if (!CaptureSession)
        return;
    const TCaptureStats st = CaptureSession->GetStats();
    char line[160];
    std::snprintf(line, sizeof line, "Written %lld (queue %lld", static_cast<long long>(st.Written),
                  static_cast<long long>(st.Queued));
    std::string text = line;
    if (st.Dropped > 0)
        text += ", dropped " + std::to_string(st.Dropped);
    std::snprintf(line, sizeof line, ")\r\n%.1f MB, %.1f s", st.BytesWritten / 1048576.0, st.ElapsedSeconds);
    text += line;
    if (!st.LastFile.empty())
        text += "\r\n" + st.LastFile.substr(st.LastFile.find_last_of('/') + 1);
    if (lblCapStatus)
        lblCapStatus->setText(QString::fromStdString(text));
    // A negative Progress leaves the bar alone. Otherwise the fraction is scaled to thousandths,
    // so 0.25 sets 250.
    if (pbCapture && st.Progress >= 0)
        pbCapture->setValue(int32_t(std::lround(st.Progress * 1000)));
    // Must stay last: StopCapture destroys the session and replaces the text and bar value just
    // set with the final result.
    if (st.Finished)
        StopCapture();
}

} // namespace capture
