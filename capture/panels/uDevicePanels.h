#pragma once
// The dock panels of the accessories (mount, filter wheel, focuser) share this base: a
// connection section in the panel's host, one device worker while a device is connected or
// connecting, the poll of that worker on every tick of the main timer, and the optional copies
// of chosen sections in a second host. The panels never call a device: they queue commands on
// the worker and read its cached state.

#include "capture/devices/uDeviceIntf.h"
#include "capture/panels/core/uDeviceAddress.h"
#include "capture/panels/core/uDeviceWorker.h"
#include "capture/pipeline/uWaitPump.h"
#include "platform/classlib/IniFiles.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QWidget;

namespace capture
{

class TFlatButton;

// Set by the main window before it creates the panels; empty: no section copies.
extern QWidget* MountMirrorHost;
extern QWidget* FocusMirrorHost;
// The process-wide section counter (each panel section takes the next 1000).
extern int32_t DeviceSectionCounter;

class TDevicePanelBase : public QObject
{
public:
    using TLogEvent = std::function<void(TDevicePanelBase*, const std::vector<std::string>&)>;
    using TChooser = std::function<std::unique_ptr<TAstroDevice>(QWidget* owner, TDeviceKind kind)>;

    // Creates the connection section in `host`; the workers' waits run on `clock`.
    TDevicePanelBase(QWidget* owner, QWidget* host, TDeviceKind kind, TWaitClock& clock = SystemWaitClock());
    ~TDevicePanelBase() override;

    int32_t SectionCopies = 1;
    TLogEvent OnLog;
    std::function<void(TDevicePanelBase*)> OnDisconnect;
    // The program's settings file: the connection dialog loads and saves the kind's connection
    // there, opening the file afresh each time; empty: "Connect…" opens nothing.
    std::string SettingsFile;
    // The connection dialog; by default ChooseDevice over `SettingsFile`.
    TChooser Chooser;

    void ChooseAndConnect();
    void Connect(std::unique_ptr<TAstroDevice> device);
    void Disconnect();
    void UserDisconnect();
    bool IsConnected() const { return worker_ && connected_; }
    void PollWorker();

    TDeviceKind Kind() const { return kind_; }
    TDeviceWorker* Worker() const { return worker_.get(); }
    QWidget* Host() const { return host_; }
    QLabel* StateLabel() const { return stateLabel_; }
    TFlatButton* ConnectButton() const { return connectBtn_; }
    TFlatButton* DisconnectButton() const { return disconnectBtn_; }
    int32_t SectionNumber() const { return sectionNumber_; }
    const std::vector<QWidget*>& MirrorContents() const { return mirrorContents_; }
    // The information and capabilities copied when the worker first reported connected.
    const TDeviceInfoCopy& Info() const { return info_; }

protected:
    virtual void DeviceConnected();
    virtual void UpdateControls();
    virtual void ShowStatus() = 0;

    // A panel section titled `caption` in the host, keyed "Dev_" + the English caption; with a
    // mirror host a second, hidden copy there. Returns the content of copy 0; copy 1's content is
    // the last of MirrorContents().
    QWidget* AddDeviceSection(const QString& caption, QWidget* mirrorHost);
    // A section that is not mirrored (the caption's default key).
    QWidget* AddPlainSection(const QString& caption);
    void Log(const std::string& line);

    QWidget* owner_;
    QWidget* host_;
    TDeviceKind kind_;
    bool destroying_ = false;
    bool updating_ = false; // set while a handler copies its value into the other section copy

private:
    void HandLog();

    TWaitClock& clock_;
    std::unique_ptr<TDeviceWorker> worker_;
    bool connected_ = false;
    std::vector<std::string> logLines_;
    std::vector<QWidget*> mirrorContents_;
    QLabel* stateLabel_ = nullptr;
    TFlatButton* connectBtn_ = nullptr;
    TFlatButton* disconnectBtn_ = nullptr;
    int32_t sectionNumber_ = 0;
    TDeviceInfoCopy info_;
};

} // namespace capture
