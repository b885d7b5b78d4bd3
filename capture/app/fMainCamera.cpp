// TfrmMain: the camera connection as the main timer sees it (connected, failed, disconnected),
// and the steps of the warm-up, the capture session and the status bar that the timer calls.

#include "capture/app/core/uCaptureStart.h"
#include "capture/app/fMain.h"
#include "capture/core/uIniFiles.h"
#include "capture/panels/fConnect.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"

#include <QApplication>
#include <QLabel>

namespace capture
{

void TfrmMain::AttachCameraWorker(std::unique_ptr<TCameraWorker> worker)
{
    if (CameraWorker)
        DisconnectCameraNow();
    CameraConnected = false;
    if (worker)
        worker->SetCalibration(Calibration.get());
    CameraWorker = std::move(worker);
    UpdateConnectionUi();
}

void TfrmMain::ConnectClick()
{
    try
    {
        TQvIniFile ini(CaptureSettingsPath());
        std::unique_ptr<TAstroCamera> camera = ChooseCamera(this, ini);
        if (camera)
            AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera)));
    }
    catch (const std::exception& e)
    {
        AddLog(std::string("Camera: ") + e.what());
    }
}

void TfrmMain::DisconnectCameraClick()
{
    if (StartWarmUp(TWarmAfter::waDisconnect))
        return;
    DisconnectCameraNow();
}

void TfrmMain::OnCameraConnected()
{
    CameraConnected = true;
    UpdateColorControls();
    CameraWorker->SetLive(true);
    UpdateConnectionUi();
}

void TfrmMain::OnCameraConnectFailed()
{
    std::unique_ptr<TCameraWorker> worker = std::move(CameraWorker);
    worker->StopAndWait();
    WorkerLog.clear();
    worker->DrainLog(WorkerLog);
    AppendPanelLog(nullptr, WorkerLog);
    TCameraWorker::Release(std::move(worker));
    CameraConnected = false;
    UpdateConnectionUi();
    // The box runs its own event loop: the timer pauses so that no tick runs inside it.
    Timer->stop();
    struct TRestart
    {
        QTimer* timer;
        ~TRestart() { timer->start(); }
    } restart{Timer};
    FlatMessageDlg("Connection", "The camera could not be connected. Details are in the log.", TMsgDlgType::mtError,
                   mbOK);
}

void TfrmMain::DisconnectCameraNow()
{
    if (SequenceActive() && StopSequence)
        StopSequence("camera disconnected");
    StopCapture();
    if (SolvePanel && SolvePanel->IsBusy())
        SolvePanel->Abort("camera disconnected");
    if (!CameraWorker)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct TCursor
    {
        ~TCursor() { QApplication::restoreOverrideCursor(); }
    } cursor;
    std::unique_ptr<TCameraWorker> worker = std::move(CameraWorker);
    worker->StopAndWait();
    WorkerLog.clear();
    worker->DrainLog(WorkerLog);
    AppendPanelLog(nullptr, WorkerLog);
    TCameraWorker::Release(std::move(worker));
    CameraConnected = false;
    UpdateConnectionUi();
    UpdateStatusBar();
    UpdateColorControls();
}

void TfrmMain::UpdateConnectionUi()
{
    ShownLive = CameraWorker && CameraWorker->IsLive();
    if (btnDisconnect)
        btnDisconnect->setEnabled(CameraWorker != nullptr);
    if (lblCamStatus)
        lblCamStatus->setText(!CameraWorker ? "Not connected." : CameraConnected ? "Connected." : "Connecting\u2026");
}

// The status bar's texts, the compact camera controls, the start-up profile and connections, the
// watch of the devices' session flags and the warm-up come with the connection features.
void TfrmMain::UpdateStatusBar() {}
void TfrmMain::SyncCompactControls() {}
void TfrmMain::ApplyStartupProfile() {}
void TfrmMain::StartupAutoConnect() {}
void TfrmMain::DevicePanelDisconnected(QObject*) {}
void TfrmMain::WatchDevices() {}
bool TfrmMain::StartWarmUp(TWarmAfter)
{
    return false;
}
void TfrmMain::WarmUpTick()
{
    PendingWarmUp = TWarmAfter::waNone;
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
    CaptureSession->SetMeta(GetCaptureSettings().Meta);
    ++CaptureMetaUpdates;
}

TCaptureSettings TfrmMain::GetCaptureSettings()
{
    TCaptureSettings s;
    s.Format = Settings.Format == 1 ? TCaptureFormat::cfSER : TCaptureFormat::cfFITS;
    s.Folder = Settings.Folder;
    s.SubfolderTemplate = Settings.SubfolderTemplate;
    s.NameTemplate = Settings.FileTemplate;
    s.Limit = Settings.LimitKind == 1   ? TCaptureLimit::clFrames
              : Settings.LimitKind == 2 ? TCaptureLimit::clSeconds
                                        : TCaptureLimit::clNone;
    s.LimitValue = Settings.LimitValue;
    return s;
}

void TfrmMain::StopCapture()
{
    if (!CaptureSession)
        return;
    if (CameraWorker)
        CameraWorker->RemoveSink(CaptureSession.get());
    CaptureSession->Stop();
    CaptureSession.reset();
}

void TfrmMain::UpdateCaptureStatus() {}

} // namespace capture
