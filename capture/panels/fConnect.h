#pragma once
// The connection dialog of one device kind: which interface reaches the camera, mount, filter
// wheel or focuser, with a page per interface group and the searches of the ASCOM drivers, the
// Alpaca servers on the network and the devices of an INDI server. It edits a saved-connection
// record (capture/panels/core/uSavedConnection.h); loading, saving and creating the device are
// the record's.

#include "capture/devices/uAlpacaDiscovery.h"
#include "capture/devices/uSdkLoader.h"
#include "capture/devices/uSysCamBase.h"
#include "capture/panels/core/uSavedConnection.h"

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;

namespace capture
{

class TFlatButton;

enum class TIfGroup : int32_t
{
    igSystem,
    igNative,
    igAscom,
    igAlpaca,
    igIndi,
    igSim
};

class TConnectDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int32_t kDiscoveryMs = 1500;
    static constexpr int32_t kIndiListMs = 3000;

    // Builds the dialog for a kind and loads the saved connection of `ini` into it.
    TConnectDialog(QWidget* owner, TDeviceKind kind, const platform::TMemIniFile& ini);

    // Where the Alpaca discovery sends its datagram; empty: this machine's default targets.
    std::vector<platform::TUdpEndpoint> DiscoveryTargets;
    // The system-camera and vendor-camera listings (the device layer's by default).
    std::function<TSysCamDevices()> EnumSysCams = SysCamEnumDevices;
    std::function<TSysCamProbe(const std::string&)> QuerySysCam = SysCamQueryCaps;
    std::function<TNativeCamArray()> EnumAsiCams, EnumQhyCams;

    TDeviceKind Kind() const { return kind_; }
    std::string DeviceTypeName() const;
    TIfGroup CurrentGroup() const;
    int32_t CurrentInterface() const;
    void SelectInterface(int32_t code);
    void FillAscomList(const std::string& progId);
    // The record as the controls show it.
    TSavedConnection Connection() const;

    void FormShown();
    void InterfaceClick();
    void SysScanClick();
    void SysCameraChange();
    void NativeScanClick();
    void DiscoverClick();
    void DeviceClick();
    void IndiListClick();
    void ChooserClick();
    void AscomSetupClick();
    void SysSettingsClick();

    QComboBox* InterfaceCombo = nullptr;
    QGroupBox *SystemPage = nullptr, *NativePage = nullptr, *AscomPage = nullptr, *AlpacaPage = nullptr,
              *IndiPage = nullptr, *SimPage = nullptr;
    QComboBox* SysCombo = nullptr;
    TFlatButton* SysScanButton = nullptr;
    QComboBox* SysFormatCombo = nullptr;
    TFlatButton* SysSettingsButton = nullptr;
    QCheckBox* SysMonoCheck = nullptr;
    QLabel* SysInfo = nullptr;
    QComboBox* NativeCombo = nullptr;
    TFlatButton* NativeScanButton = nullptr;
    QLabel* NativeLabel = nullptr;
    QLabel* NativeInfo = nullptr;
    QComboBox* AscomCombo = nullptr;
    TFlatButton* ChooserButton = nullptr;
    TFlatButton* AscomSetupButton = nullptr;
    QLabel* AscomInfo = nullptr;
    QLineEdit* HostEdit = nullptr;
    QSpinBox* PortSpin = nullptr;
    QSpinBox* DeviceSpin = nullptr;
    TFlatButton* DiscoverButton = nullptr;
    QListWidget* DeviceList = nullptr;
    QLineEdit* IndiHostEdit = nullptr;
    QSpinBox* IndiPortSpin = nullptr;
    QComboBox* IndiDeviceCombo = nullptr;
    TFlatButton* IndiListButton = nullptr;
    QCheckBox* IndiConfigCheck = nullptr;
    QLabel* IndiInfo = nullptr;
    QComboBox* SimCombo = nullptr;
    QLabel* SimInfo = nullptr;
    TFlatButton* OkButton = nullptr;
    TFlatButton* CancelButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::string SysInfoText() const;
    void Build();
    void Load(const TSavedConnection& c);
    QGroupBox* Page(const char* caption);

    TDeviceKind kind_;
    std::vector<TIfGroup> groups_;
    int32_t nativeKind_ = icAsi;
    TSavedConnection saved_;
    std::vector<std::string> progIds_;
    TNativeCamArray nativeCams_;
    std::vector<int32_t> nativeKinds_;
    TSysCamDevices sysCams_;
    TSysCamFormats sysFormats_;
    std::string sysFormatsFor_;
    bool shown_ = false;
    TAlpacaDeviceInfoArray alpacaDevices_;
};

// The dialog shown modally for a kind; on "Connect" the connection is saved into `ini` and the
// device created (null when the connection builds none); on Cancel nothing is saved.
std::unique_ptr<TAstroDevice> ChooseDevice(QWidget* owner, TDeviceKind kind, platform::TMemIniFile& ini);
std::unique_ptr<TAstroCamera> ChooseCamera(QWidget* owner, platform::TMemIniFile& ini);

} // namespace capture
