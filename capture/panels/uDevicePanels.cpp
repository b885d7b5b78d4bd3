/*
 * Builds the common part of a device panel: a section with a status label and connect and
 * disconnect buttons, plus the life cycle of the worker that talks to the device. Connect hands
 * the device to a new worker and returns at once; repeated calls to PollWorker then collect its
 * log and notice when it has connected or failed. A non-null worker_ means an attempt or a
 * connection exists, while connected_ is set only once a poll has seen success. Sections may have
 * a copy in a second host, shown only while connected.
 */
#include "capture/panels/uDevicePanels.h"

#include "capture/core/uIniFiles.h"
#include "capture/panels/fConnect.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/FormParts.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

namespace capture
{

QWidget* MountMirrorHost = nullptr;
QWidget* FocusMirrorHost = nullptr;
// Shared by all panels and raised before use, so sections get 1000, 2000, 3000 and so on in the
// order they are created.
int32_t DeviceSectionCounter = 0;

namespace
{

QString KindCaption(TDeviceKind kind)
{
    switch (kind)
    {
    case TDeviceKind::dkMount:
        return "Mount";
    case TDeviceKind::dkFilterWheel:
        return "Filter wheel";
    case TDeviceKind::dkFocuser:
        return "Focuser";
    default:
        return "Connection";
    }
}

} // namespace

TDevicePanelBase::TDevicePanelBase(QWidget* owner, QWidget* host, TDeviceKind kind, TWaitClock& clock)
    : QObject(owner), owner_(owner), host_(host), kind_(kind), clock_(clock)
{
    // SettingsFile is read when the user clicks, not when the panel is built. A null result means
    // no device was chosen, and ChooseAndConnect then does nothing.
    Chooser = [this](QWidget* o, TDeviceKind k) -> std::unique_ptr<TAstroDevice>
    {
        if (SettingsFile.empty())
            return nullptr;
        TQvIniFile ini(SettingsFile);
        return ChooseDevice(o, k, ini);
    };

    DeviceSectionCounter += 1000;
    sectionNumber_ = DeviceSectionCounter;
    QWidget* content = AddSection(host_, KindCaption(kind_), sectionNumber_);
    const int32_t w = std::max(host_->width(), ScalePx(200));
    // Three gaps surround two equal buttons. With w = 200 and pad = 4 each is (200 - 12) / 2 = 94
    // wide; the second starts at 102 and ends at 196, leaving 4 on the right.
    const int32_t pad = ScalePx(4), lineH = content->fontMetrics().height();
    stateLabel_ = new QLabel("Not connected.", content);
    stateLabel_->setWordWrap(true);
    stateLabel_->setGeometry(pad, pad, w - 2 * pad, 2 * lineH + pad);
    const int32_t btnY = stateLabel_->geometry().bottom() + pad, btnW = (w - 3 * pad) / 2, btnH = ScalePx(24);
    connectBtn_ = new TFlatButton(content);
    connectBtn_->SetText("Connect…");
    connectBtn_->setGeometry(pad, btnY, btnW, btnH);
    connectBtn_->OnClick = [this](TFlatButton*) { ChooseAndConnect(); };
    disconnectBtn_ = new TFlatButton(content);
    disconnectBtn_->SetText("Disconnect");
    disconnectBtn_->setGeometry(2 * pad + btnW, btnY, btnW, btnH);
    disconnectBtn_->OnClick = [this](TFlatButton*) { UserDisconnect(); };
    content->resize(w, btnY + btnH + pad);
    ArrangeSections(host_);
    TDevicePanelBase::UpdateControls();
}

TDevicePanelBase::~TDevicePanelBase()
{
    // Must come before Disconnect, which then still stops the worker and hands over its last log
    // lines but no longer touches the label or buttons.
    destroying_ = true;
    Disconnect();
}

// Returns the content of the main section; the copy is reached through mirrorContents_. With the
// counter at 1000 the section gets 2000 and its copy 3000, and sectionNumber_ ends at 3000.
QWidget* TDevicePanelBase::AddDeviceSection(const QString& caption, QWidget* mirrorHost)
{
    DeviceSectionCounter += 1000;
    sectionNumber_ = DeviceSectionCounter;
    QWidget* content = AddSection(host_, caption, sectionNumber_, "Dev_" + SectionKeyOf(caption));
    SectionCopies = 1;
    if (mirrorHost)
    {
        SectionCopies = 2;
        DeviceSectionCounter += 1000;
        sectionNumber_ = DeviceSectionCounter;
        QWidget* copy = AddSection(mirrorHost, caption, sectionNumber_);
        // The whole copy (header and content) shows only while a device is connected.
        copy->parentWidget()->hide();
        mirrorContents_.push_back(copy);
    }
    return content;
}

QWidget* TDevicePanelBase::AddPlainSection(const QString& caption)
{
    DeviceSectionCounter += 1000;
    sectionNumber_ = DeviceSectionCounter;
    return AddSection(host_, caption, sectionNumber_);
}

void TDevicePanelBase::HandLog()
{
    if (!logLines_.empty() && OnLog)
        OnLog(this, logLines_);
}

void TDevicePanelBase::Log(const std::string& line)
{
    logLines_.clear();
    logLines_.push_back(line);
    HandLog();
}

void TDevicePanelBase::ChooseAndConnect()
{
    if (worker_ || !Chooser)
        return;
    try
    {
        if (std::unique_ptr<TAstroDevice> device = Chooser(owner_, kind_))
            Connect(std::move(device));
    }
    catch (const std::exception& e)
    {
        Log(KindCaption(kind_).toStdString() + ": " + e.what());
    }
}

void TDevicePanelBase::Connect(std::unique_ptr<TAstroDevice> device)
{
    if (!device || worker_)
        return; // the given device is freed here
    connected_ = false;
    // Read before the move below, after which `device` is null.
    const std::string description = device->Description();
    worker_ = std::make_unique<TDeviceWorker>(std::move(device), clock_);
    stateLabel_->setText(QString::fromStdString("Connecting: " + description));
    UpdateControls();
}

void TDevicePanelBase::Disconnect()
{
    if (worker_)
    {
        platform::formparts::TWaitCursor cursor;
        // The worker has to stop before its log is taken, so that lines written while shutting
        // down are included. Ownership passes on only after that.
        worker_->StopAndWait();
        logLines_.clear();
        worker_->TakeLog(logLines_);
        HandLog();
        ReleaseDeviceWorker(std::move(worker_));
        worker_.reset();
    }
    connected_ = false;
    if (destroying_)
        return;
    stateLabel_->setText("Not connected.");
    UpdateControls();
}

void TDevicePanelBase::UserDisconnect()
{
    Disconnect();
    // Reported only for a disconnect by the user, and after the panel has returned to its
    // unconnected state. A plain Disconnect does not raise it.
    if (OnDisconnect)
        OnDisconnect(this);
}

void TDevicePanelBase::PollWorker()
{
    if (!worker_)
        return;
    logLines_.clear();
    worker_->TakeLog(logLines_);
    HandLog();
    switch (worker_->State())
    {
    case TDevWorkerState::dsConnecting:
        return;
    case TDevWorkerState::dsConnected:
        // Runs once per connection: DeviceConnected sets connected_, and later polls go straight
        // to ShowStatus.
        if (!connected_)
        {
            worker_->InfoCopy(info_);
            DeviceConnected();
            UpdateControls();
        }
        ShowStatus();
        return;
    case TDevWorkerState::dsFailed:
        // These lines were already handed over above; without clearing they would be logged twice.
        logLines_.clear();
        worker_->StopAndWait();
        worker_->TakeLog(logLines_);
        HandLog();
        ReleaseDeviceWorker(std::move(worker_));
        worker_.reset();
        connected_ = false;
        stateLabel_->setText("Connection failed – details in the log.");
        UpdateControls();
        return;
    }
}

void TDevicePanelBase::DeviceConnected()
{
    connected_ = true;
    // The worker copied the name and description under its lock before reporting connected.
    stateLabel_->setText(QString::fromStdString(info_.Info.Name + "\r\n" + info_.Info.Description));
}

void TDevicePanelBase::UpdateControls()
{
    connectBtn_->setEnabled(!worker_);
    disconnectBtn_->setEnabled(worker_ != nullptr);
    bool changed = false;
    QWidget* mirrorHost = nullptr;
    for (QWidget* content : mirrorContents_)
    {
        QWidget* outer = content->parentWidget();
        // Asks whether the copy itself is hidden, regardless of its host. isVisible would also be
        // false when the host is not on screen, and the sections would be rearranged needlessly on
        // each call.
        if (outer->isVisibleTo(outer->parentWidget()) != IsConnected())
        {
            outer->setVisible(IsConnected());
            changed = true;
            mirrorHost = outer->parentWidget();
        }
    }
    if (changed && !destroying_ && mirrorHost)
        ArrangeSections(mirrorHost);
}

} // namespace capture
