// TfrmMain: the devices as one session. The kinds connected last time are remembered in
// [Session] so that "Connect all" connects them again; disconnect-all parks the mount first and
// warns that it moves; STOP halts the mount at once; the start-up connects what the settings ask.

#include "capture/app/core/uCameraTexts.h"
#include "capture/app/core/uCaptureStart.h"
#include "capture/app/core/uCommandLine.h"
#include "capture/app/fMain.h"
#include "capture/app/fSmallDialogs.h"
#include "capture/core/uIniFiles.h"
#include "capture/devices/uQhyCamera.h"
#include "capture/panels/core/uSavedConnection.h"
#include "capture/panels/uFilterPanel.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/panels/uMountPanel.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/sequencer/ui/uGuidePanel.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/ControlLayout.h"
#include "platform/gui/FormParts.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPolygon>
#include <cmath>

namespace capture
{

namespace
{

// Index i pairs a key with slot i of Session, and in StartupAutoConnect with the flags passed on
// as camera, mount, wheel, focuser. The array connected in WatchDevices uses the same order, so a
// change here has to be made in all these places. The same four names are read from [Session] and
// from [Startup].
constexpr const char* kSessionKeys[4] = {"Camera", "Mount", "Wheel", "Focuser"};
constexpr uint64_t kConnectAllDebounceMs = 1500;
constexpr uint64_t kParkWarningMs = 8000;
// Five minutes, counted from ParkStartMs; WatchDevices then gives up waiting but does not
// disconnect.
constexpr uint64_t kParkLimitMs = 300000;
constexpr uint16_t kIconConnect = 59163;
constexpr uint16_t kIconDisconnect = 59597;

// A panel that does not exist counts as not connected, so callers can pass a null pointer.
bool PanelConnected(const TDevicePanelBase* panel)
{
    return panel && panel->IsConnected();
}

} // namespace

// All coordinates are fractions of the scaled size s. With s = 22 the corner cut is 6, and the
// white bar covers x 4 to 17 and y 9 to 12, which is 14 by 4 pixels.
QImage TfrmMain::MakeStopGlyph()
{
    const int32_t s = ScalePx(22);
    QImage image(s, s, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so without this fill the four corners outside the octagon
    // would show garbage.
    image.fill(Qt::transparent);
    QPainter p(&image);
    const int32_t cut = int32_t(std::lround(s * 0.29));
    const QPolygon octagon({QPoint(cut, 0), QPoint(s - 1 - cut, 0), QPoint(s - 1, cut), QPoint(s - 1, s - 1 - cut),
                            QPoint(s - 1 - cut, s - 1), QPoint(cut, s - 1), QPoint(0, s - 1 - cut), QPoint(0, cut)});
    const QColor red(208, 0, 0);
    // The outline has the fill colour, so the shape reaches its outermost points at 0 and s - 1
    // without a visible border.
    p.setPen(red);
    p.setBrush(red);
    p.drawPolygon(octagon);
    const int32_t left = int32_t(std::lround(s * 0.2)), right = int32_t(std::lround(s * 0.8));
    const int32_t top = int32_t(std::lround(s * 0.41)), bottom = int32_t(std::lround(s * 0.59));
    // QRect built from two points includes both corners, hence the - 1 on right and bottom.
    p.fillRect(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)), Qt::white);
    return image;
}

void TfrmMain::BuildDeviceButtons()
{
    if (!pnlTop)
        return;
    // The button is taken by reference to the pointer so that the member itself is filled. The
    // click method is copied into the handler, because it is called long after this method has
    // returned.
    const auto make = [&](TFlatSpeed*& button, const char* name, int32_t x, int32_t width, auto click)
    {
        // A button that already exists keeps its place and handler, so a repeated call creates no
        // duplicates.
        if (button)
            return;
        button = new TFlatSpeed(pnlTop);
        button->setObjectName(name);
        button->SetImages(Icons.get());
        button->OnClick = [this, click](TFlatSpeed*) { (this->*click)(); };
        platform::SetBounds(button, ScalePx(x), ScalePx(2), ScalePx(width), ScalePx(30));
    };
    // Positions and widths are unscaled and leave a gap of 2: 150 + 110 = 260, and the next button
    // starts at 262.
    make(btnConnectAll, "btnConnectAll", 150, 110, &TfrmMain::AllToggleClick);
    make(btnConnectCam, "btnConnectCam", 262, 120, &TfrmMain::ConnectClick);
    make(btnLive, "btnLive", 384, 70, &TfrmMain::LiveClick);
    make(btnSnapshot, "btnSnapshot", 456, 90, &TfrmMain::SnapshotClick);
    make(btnCapture, "btnCapture", 548, 80, &TfrmMain::CaptureClick);
    SetToolButton(btnConnectAll, "Connect all", "Connect devices from the last session", kIconConnect);
    btnSnapshot->SetText("Snapshot");
    btnSnapshot->setToolTip("Save the current frame as FITS");
    btnSnapshot->SetImageIndex(Icons->IconIndex(59278));
    btnSnapshot->setEnabled(false);
    btnCapture->SetText("Capture");
    btnCapture->setToolTip("Start / stop capture (FITS / SER)");
    btnCapture->SetImageIndex(Icons->IconIndex(59196));
    btnCapture->setEnabled(false);
    if (btnStopMount)
    {
        auto glyph = std::make_unique<TIconList>(ScalePx(22), ThemeColor(tcErr));
        glyph->AddImage(MakeStopGlyph());
        btnStopMount->SetImages(glyph.get());
        btnStopMount->SetImageIndex(0);
        // The button was given a plain pointer to the list. Moving the unique_ptr into the member
        // keeps the list alive at the same address after this method ends.
        StopImages = std::move(glyph);
        btnStopMount->OnClick = [this](TFlatSpeed*) { EmergencyStop(); };
        // STOP stays disabled until WatchDevices sees a connected mount.
        btnStopMount->setEnabled(false);
    }
}

// The caption decides whether anything is done. WatchDevices calls this on every pass, and an
// equal caption returns before any text, icon or layout work. A new hint or icon therefore takes
// effect only together with a new caption.
void TfrmMain::SetToolButton(TFlatSpeed* button, const QString& caption, const QString& hint, uint16_t icon)
{
    if (!button || button->Text() == caption)
        return;
    button->SetText(caption);
    button->setToolTip(hint);
    if (Icons)
        button->SetImageIndex(Icons->IconIndex(icon));
    // The toolbar is laid out again only when the new caption really changed the width of the
    // button.
    const int32_t before = button->width();
    button->AutoFitWidth(ScalePx(8));
    if (button->width() != before)
        LayoutToolbar();
}

// A missing key reads as false. If reading throws, the slots not reached yet keep their values and
// the program goes on.
void TfrmMain::LoadSession()
{
    try
    {
        const TQvMemIniFile ini(CaptureSettingsPath());
        for (int32_t i = 0; i < 4; ++i)
            Session[i] = ini.ReadBool("Session", kSessionKeys[i], false);
    }
    catch (const std::exception& e)
    {
        AddLog(std::string("Session not read: ") + e.what());
    }
}

void TfrmMain::SaveSession()
{
    try
    {
        TQvIniFile ini(CaptureSettingsPath());
        for (int32_t i = 0; i < 4; ++i)
            ini.WriteBool("Session", kSessionKeys[i], Session[i]);
    }
    catch (const std::exception& e)
    {
        AddLog(std::string("Session not saved: ") + e.what());
    }
}

// Takes the kind out of the saved session, so that the next "Connect all" no longer asks for it. A
// sender that is none of the three panels leaves kind at -1 and changes nothing; the camera has no
// branch here.
void TfrmMain::DevicePanelDisconnected(QObject* panel)
{
    int32_t kind = -1;
    if (panel == MountPanel)
    {
        kind = sdMount;
        // A mount that is gone can no longer report its park position, so the wait in WatchDevices
        // ends here.
        ParkPendingFlag = false;
    }
    else if (panel == FilterPanel)
        kind = sdWheel;
    else if (panel == FocuserPanel)
        kind = sdFocuser;
    if (kind < 0)
        return;
    Session[kind] = false;
    SaveSession();
}

// The camera counts as soon as its worker exists, while WatchDevices also requires CameraConnected
// before it records the camera in the session.
int32_t TfrmMain::ConnectedCount() const
{
    return (CameraWorker ? 1 : 0) + (PanelConnected(MountPanel) ? 1 : 0) + (PanelConnected(FilterPanel) ? 1 : 0) +
           (PanelConnected(FocuserPanel) ? 1 : 0);
}

void TfrmMain::AllToggleClick()
{
    const uint64_t now = TickMs();
    // ConnectAllClicked lets the very first click through whatever the tick count is. After a
    // click accepted at 10000 ms, one at 11200 is ignored and one at 11500 is accepted. Ignored
    // clicks do not extend the period, because the time is stored for accepted ones only.
    if (ConnectAllClicked && now - LastConnectAllMs < kConnectAllDebounceMs)
        return;
    ConnectAllClicked = true;
    LastConnectAllMs = now;
    // With one device connected the button still connects the others. The limit of two is the one
    // WatchDevices uses for the caption, so the two must change together.
    if (ConnectedCount() < 2)
        ConnectAll();
    else
        DisconnectAll();
}

void TfrmMain::ConnectAll()
{
    if (!Session[sdCamera] && !Session[sdMount] && !Session[sdWheel] && !Session[sdFocuser])
    {
        AddLog("Connect all: the last session is not saved \u2013 select a camera");
        if (!CameraWorker)
            ConnectClick();
        return;
    }
    // Only kinds that the session wants and that are not connected count as missing. With camera
    // and mount in the session and the mount already connected, the call below adds just the
    // camera.
    const bool missing = (Session[sdCamera] && !CameraWorker) || (Session[sdMount] && !PanelConnected(MountPanel)) ||
                         (Session[sdWheel] && !PanelConnected(FilterPanel)) ||
                         (Session[sdFocuser] && !PanelConnected(FocuserPanel));
    if (missing)
        ConnectSessionDevices(Session[sdCamera], Session[sdMount], Session[sdWheel], Session[sdFocuser]);
    else
        AddLog("Connect all: the devices of the last session are connected");
}

// Devices that are already connected are skipped, so a partly connected set can be completed. A
// saved device that cannot be created is logged and the next one is tried, but an exception ends
// the whole run.
void TfrmMain::ConnectSessionDevices(bool camera, bool mount, bool wheel, bool focuser)
{
    // The wait cursor lasts as long as this object, so it also ends when an exception is caught.
    const platform::formparts::TWaitCursor wait;
    try
    {
        const TQvMemIniFile ini(CaptureSettingsPath());
        if (camera && !CameraWorker)
        {
            std::unique_ptr<TAstroCamera> device = CreateSavedCamera(ini);
            if (device)
                ConnectCamera(std::move(device));
            else
                AddLog("Connect all: the saved camera is not available");
        }
        const std::pair<bool, TDevicePanelBase*> others[3] = {
            {mount, MountPanel}, {wheel, FilterPanel}, {focuser, FocuserPanel}};
        // Runs parallel to the array others: entry i must name the kind of device that panel i
        // accepts.
        const TDeviceKind kinds[3] = {TDeviceKind::dkMount, TDeviceKind::dkFilterWheel, TDeviceKind::dkFocuser};
        for (int32_t i = 0; i < 3; ++i)
        {
            auto [wanted, panel] = others[i];
            if (!wanted || !panel || panel->IsConnected())
                continue;
            std::unique_ptr<TAstroDevice> device = CreateSavedDevice(ini, kinds[i]);
            if (device)
                panel->Connect(std::move(device));
            else
                AddLog("Connect all: saved device is not available \u2013 " + DeviceKindName(kinds[i]));
        }
    }
    catch (const std::exception& e)
    {
        AddLog(std::string("Connect all: ") + e.what());
    }
}

// The mount comes last, because parking needs its connection for some time after the other devices
// are gone. Everything that uses the devices is stopped before the first one is disconnected.
void TfrmMain::DisconnectAll()
{
    if (SequenceActive() || CaptureSession)
    {
        // Any answer but Yes leaves the sequence, the capture and all connections as they are.
        if (FlatMessageDlg("Disconnect all", "A sequence or capture is running. Stop them and disconnect all devices?",
                           TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
            return;
    }
    if (SequenceActive() && StopSequence)
        StopSequence("disconnect");
    if (GuidePanel)
        GuidePanel->StopGuiding();
    if (SolvePanel && SolvePanel->IsBusy())
        SolvePanel->Abort("disconnect");
    // If this returns true, the method ends here with the camera and the panels not yet
    // disconnected. The argument marks disconnect-all as the action the warm-up belongs to.
    if (StartWarmUp(TWarmAfter::waDisconnectAll))
        return;
    DisconnectCameraNow();
    if (FocuserPanel)
        FocuserPanel->Disconnect();
    if (FilterPanel)
        FilterPanel->Disconnect();
    if (!MountPanel || !MountPanel->Worker())
        return;
    TMountStatus status;
    // The status is asked only of a connected mount. If it cannot be read, the mount is not taken
    // as parked and the code goes on to the park command.
    if (!MountPanel->IsConnected() || (MountPanel->GetMountStatus(status) && status.AtPark))
    {
        MountPanel->Disconnect();
        return;
    }
    if (MountPanel->GetMountCaps().CanPark)
    {
        AddLog("Disconnect all: parking the mount\u2026");
        // This only starts the park. The connection stays open and WatchDevices disconnects once
        // AtPark is reported; the flag and the start time set below are what it works with.
        MountPanel->Worker()->Command(TDevCmdKind::dcPark);
        ParkPendingFlag = true;
        ParkStartMs = TickMs();
        ShowParkWarning();
        return;
    }
    AddLog("Disconnect all: the mount cannot park \u2013 disconnecting without parking");
    MountPanel->Disconnect();
}

// The window is created at first use and shown again for later parks, each time with a new
// deadline.
void TfrmMain::ShowParkWarning()
{
    if (!ParkWarn)
    {
        ParkWarn = new TfrmParkWarn(this);
        ParkWarn->OnStop = [this](TfrmParkWarn*) { EmergencyStop(); };
    }
    ParkWarnDeadline = TickMs() + kParkWarningMs;
    ParkWarn->lblMessage->setText(QString::fromStdString(ParkWarningText(kParkWarningMs)));
    ParkWarn->show();
}

// Made to be called again and again: each pass compares the present state with the remembered one
// and acts only on differences. Without a mount panel the whole pass is skipped.
void TfrmMain::WatchDevices()
{
    if (!MountPanel)
        return;
    // One time value serves the park limit and the countdown, so both judge the same moment.
    const uint64_t now = TickMs();
    // 1. The session follows every device that is connected.
    const bool connected[4] = {CameraWorker && CameraConnected, PanelConnected(MountPanel), PanelConnected(FilterPanel),
                               PanelConnected(FocuserPanel)};
    // Slots are only switched on here; a lost connection does not clear one. The settings file is
    // written only when a slot changed, not on every pass.
    bool changed = false;
    for (int32_t i = 0; i < 4; ++i)
        if (connected[i] && !Session[i])
        {
            Session[i] = true;
            changed = true;
        }
    if (changed)
        SaveSession();

    // 2. The park of disconnect-all.
    if (ParkPendingFlag)
    {
        TMountStatus status;
        // The order matters: a lost connection ends the wait first, then a reached park position
        // counts even if the time limit has passed too.
        if (!MountPanel->IsConnected())
            ParkPendingFlag = false;
        else if (MountPanel->GetMountStatus(status) && status.AtPark)
        {
            ParkPendingFlag = false;
            AddLog("Disconnect all: mount parked");
            MountPanel->Disconnect();
        }
        else if (now - ParkStartMs > kParkLimitMs)
        {
            // The mount may still be moving, so its connection is kept, and with it the STOP
            // button.
            ParkPendingFlag = false;
            AddLog("Disconnect all: the mount did not reach the park position \u2013 it stays connected");
        }
    }

    // 3. The warning counts down and closes (the park goes on).
    if (ParkWarn && ParkWarn->isVisible())
    {
        if (ParkPendingFlag && now < ParkWarnDeadline)
        {
            // The subtraction is unsigned and relies on the check that now lies before the
            // deadline. With a deadline of 20000 and now at 17500, the text is made for 2500 ms.
            const QString text = QString::fromStdString(ParkWarningText(ParkWarnDeadline - now));
            if (ParkWarn->lblMessage->text() != text)
                ParkWarn->lblMessage->setText(text);
        }
        else
            ParkWarn->close();
    }

    // 4. - 5. The connect-all button and STOP.
    const bool many = ConnectedCount() >= 2 || ParkPendingFlag;
    if (many)
        SetToolButton(btnConnectAll, "Disconnect all",
                      "Disconnect all devices; the mount is parked before disconnecting", kIconDisconnect);
    else
        SetToolButton(btnConnectAll, "Connect all", "Connect devices from the last session", kIconConnect);
    // Equal values mean the button is in the wrong state: enabled during a park, or disabled
    // without one. It is locked while parking so that a click cannot start a second run.
    if (btnConnectAll && btnConnectAll->isEnabled() == ParkPendingFlag)
        btnConnectAll->setEnabled(!ParkPendingFlag);
    if (btnStopMount && btnStopMount->isEnabled() != MountPanel->IsConnected())
        btnStopMount->setEnabled(MountPanel->IsConnected());
}

void TfrmMain::EmergencyStop()
{
    if (!MountPanel || !MountPanel->IsConnected())
        return;
    AddLog("EMERGENCY STOP OF THE MOUNT");
    // Clearing the flag keeps WatchDevices from disconnecting the mount later, and makes it close
    // the warning window on its next pass.
    if (ParkPendingFlag)
    {
        ParkPendingFlag = false;
        AddLog("Disconnect all: parking interrupted, the mount stays connected");
    }
    // Guiding, the sequence and plate solving are ended before the halt, so that they do not go on
    // working with a mount that is being stopped.
    if (GuidePanel)
        GuidePanel->StopGuiding();
    if (SequenceActive() && StopSequence)
        StopSequence("emergency stop");
    if (SolvePanel && SolvePanel->IsBusy())
        SolvePanel->Abort("emergency stop");
    MountPanel->StopMotion();
    // Tracking is a separate command, sent only to a mount that reports it can be set.
    if (MountPanel->GetMountCaps().CanSetTracking && MountPanel->Worker())
        MountPanel->Worker()->SetTracking(false);
}

void TfrmMain::StartupAutoConnect()
{
    // Device switches on the command line take precedence over the startup settings.
    if (HasDeviceSwitches(ProgramArguments()))
        return;
    bool flags[4] = {};
    try
    {
        const TQvMemIniFile ini(CaptureSettingsPath());
        if (!ini.ReadBool("Startup", "AutoConnect", false))
            return;
        for (int32_t i = 0; i < 4; ++i)
            flags[i] = ini.ReadBool("Startup", kSessionKeys[i], false);
    }
    catch (const std::exception&)
    {
        // Unreadable settings mean no automatic connection, and nothing is logged.
        return;
    }
    if (!flags[0] && !flags[1] && !flags[2] && !flags[3])
        return;
    AddLog("Startup: connecting the devices from the program settings\u2026");
    // The flags come from [Startup], so a device can be connected here even if the last session
    // did not have it.
    ConnectSessionDevices(flags[0], flags[1], flags[2], flags[3]);
}

void TfrmMain::ConnectQhyCameraWheel()
{
    // The cast gives null both for no camera and for a camera of another type, so one test covers
    // both.
    auto* qhy = dynamic_cast<TQhyCamera*>(CameraDevice);
    if (!qhy || !qhy->CfwPlugged || !FilterPanel)
        return;
    // A wheel that is already in use is not replaced; the user only gets a hint in the log.
    if (FilterPanel->Worker())
    {
        AddLog("QHY: the camera has a filter wheel on its CFW port; with the camera on the native SDK connect it as "
               "\"QHY CFW on camera\" (the ASCOM QHYCFW driver needs the ASCOM camera driver)");
        return;
    }
    AddLog("QHY: connecting the filter wheel on the camera CFW port (filter names: Connect filter wheel - QHY CFW on "
           "camera)");
    FilterPanel->Connect(std::make_unique<TQhyFilterWheel>(QhyWheelFilterNames()));
}

} // namespace capture
