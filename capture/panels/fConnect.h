#pragma once
// The connection dialog of one device kind: which interface reaches the camera, mount, filter
// wheel or focuser, with a page per interface group and the searches of the ASCOM drivers, the
// Alpaca servers on the network and the devices of an INDI server. It edits a saved-connection
// record (capture/panels/core/uSavedConnection.h); loading, saving and creating the device are
// the record's.

#include "capture/devices/uAlpacaDiscovery.h"
#include "capture/panels/core/uSavedConnection.h"

#include <QDialog>
#include <cstdint>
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

    TDeviceKind Kind() const { return kind_; }
    std::string DeviceTypeName() const;
    TIfGroup CurrentGroup() const;
    int32_t CurrentInterface() const;
    void SelectInterface(int32_t code);
    void FillAscomList(const std::string& progId);
    // The record as the controls show it.
    TSavedConnection Connection() const;

    void InterfaceClick();
    void DiscoverClick();
    void DeviceClick();
    void IndiListClick();
    void ChooserClick();

    QComboBox* InterfaceCombo = nullptr;
    QGroupBox *SystemPage = nullptr, *NativePage = nullptr, *AscomPage = nullptr, *AlpacaPage = nullptr,
              *IndiPage = nullptr, *SimPage = nullptr;
    QComboBox* NativeCombo = nullptr;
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

private:
    void Build();
    void Load(const TSavedConnection& c);
    QGroupBox* Page(const char* caption);

    TDeviceKind kind_;
    std::vector<TIfGroup> groups_;
    int32_t nativeKind_ = icAsi;
    TSavedConnection saved_;
    std::vector<std::string> progIds_;
    TAlpacaDeviceInfoArray alpacaDevices_;
};

// The dialog shown modally for a kind; on "Connect" the connection is saved into `ini` and the
// device created (null when the connection builds none); on Cancel nothing is saved.
std::unique_ptr<TAstroDevice> ChooseDevice(QWidget* owner, TDeviceKind kind, platform::TMemIniFile& ini);

} // namespace capture
