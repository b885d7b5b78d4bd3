// TfrmMain: the camera connection as the main timer sees it (connected, failed, disconnected),
// and the steps of the warm-up, the capture session and the status bar that the timer calls.

#include "capture/app/core/uCameraTexts.h"
#include "capture/app/core/uCaptureStart.h"
#include "capture/app/fMain.h"
#include "capture/core/uIniFiles.h"
#include "capture/panels/fConnect.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uFlatStatus.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <cmath>
#include <cstdio>

namespace capture
{

void TfrmMain::AttachCameraWorker(std::unique_ptr<TCameraWorker> worker, TAstroCamera* device)
{
    if (CameraWorker)
        DisconnectCameraNow();
    CameraConnected = false;
    CameraDevice = worker ? device : nullptr;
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
        ConnectCamera(std::move(camera));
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
    // The worker has connected the camera: its description no longer changes.
    CamInfo = CameraDevice ? CameraDevice->Info : TCameraInfo{};
    CamCaps = CameraDevice ? CameraDevice->Caps : TCameraCaps{};
    BuildCameraPanel();
    UpdateColorControls();
    CameraWorker->SetLive(true);
    ApplyPendingProfile();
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
    CameraDevice = nullptr;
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
    FinishMaster();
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
    CameraDevice = nullptr;
    ResetCameraPanel();
    UpdateConnectionUi();
    UpdateStatusBar();
    UpdateColorControls();
}

void TfrmMain::UpdateConnectionUi()
{
    const bool connected = CameraConnectedNow();
    ShownLive = connected && CameraWorker->IsLive();
    if (btnConnect)
        btnConnect->setEnabled(CameraWorker == nullptr);
    if (btnDisconnect)
        btnDisconnect->setEnabled(CameraWorker != nullptr);
    if (lblCamStatus && !connected)
        lblCamStatus->setText(!CameraWorker ? "Not connected." : "Connecting\u2026");
    if (btnCapStart)
    {
        btnCapStart->setEnabled(connected && !SequenceActive());
        btnCapStart->SetText(CaptureSession ? "\u25a0 Stop capture" : "\u25b6 Start capture");
    }
    if (StatusBar && !StatusBar->Panels.empty())
        StatusBar->SetPanelText(0, !CameraWorker ? "Disconnected" : connected ? "Connected" : "Connecting\u2026");
}

void TfrmMain::UpdateStatusBar()
{
    if (!StatusBar || StatusBar->Panels.size() < 7)
        return;
    const auto set = [this](size_t panel, const std::string& text)
    { StatusBar->SetPanelText(panel, QString::fromStdString(text)); };
    if (!CameraConnectedNow())
    {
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
    set(2, "Frames: " + std::to_string(CameraWorker->GetFrameCount()));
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
    s.Folder = QString::fromStdString(Settings.Folder).trimmed().toStdString();
    s.SubfolderTemplate = QString::fromStdString(Settings.SubfolderTemplate).trimmed().toStdString();
    s.NameTemplate = QString::fromStdString(Settings.FileTemplate).trimmed().toStdString();
    if (s.NameTemplate.empty())
        s.NameTemplate = "{target}_{yymmdd}_{hhmm}";
    s.Limit = Settings.LimitKind == 1   ? TCaptureLimit::clFrames
              : Settings.LimitKind == 2 ? TCaptureLimit::clSeconds
                                        : TCaptureLimit::clNone;
    s.LimitValue = Settings.LimitValue;
    s.MaxQueueMB = 1024;
    s.Meta.Object = edObject ? edObject->text().trimmed().toStdString() : std::string();
    s.Meta.ImageType = "Light Frame";
    if (CameraWorker)
    {
        const TCameraInfo& i = CamInfo;
        s.Meta.Instrument = i.Name;
        s.Meta.SensorName = i.SensorName;
        s.Meta.PixelSizeX = i.PixelSizeX;
        s.Meta.PixelSizeY = i.PixelSizeY;
        char size[64];
        std::snprintf(size, sizeof size, "Size=%dx%d\r\nPixelSize=%.2f um\r\n", i.CameraXSize, i.CameraYSize,
                      i.PixelSizeX);
        s.CameraText = "Name=" + i.Name + "\r\nSensor=" + i.SensorName + "\r\n" + size + "Driver=" + i.DriverInfo +
                       " " + i.DriverVersion + "\r\nConnection=" + i.Description;
    }
    return s;
}

void TfrmMain::StopCapture()
{
    if (!CaptureSession)
        return;
    if (CameraWorker)
        CameraWorker->RemoveSink(CaptureSession.get());
    TCaptureStats st;
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        struct TCursor
        {
            ~TCursor() { QApplication::restoreOverrideCursor(); }
        } cursor;
        CaptureSession->Stop();
        st = CaptureSession->GetStats();
    }
    const double mb = st.BytesWritten / 1048576.0;
    char line[256];
    std::snprintf(line, sizeof line, "Capture finished: %lld frames written (%.1f MB) in %.1f s, dropped %lld",
                  static_cast<long long>(st.Written), mb, st.ElapsedSeconds, static_cast<long long>(st.Dropped));
    AddLog(line);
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
    UpdateConnectionUi();
}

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
    if (st.Finished)
        StopCapture();
}

} // namespace capture
