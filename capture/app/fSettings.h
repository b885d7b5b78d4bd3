#pragma once
// TfrmSettings: the "Program settings" dialog: language and GUI scale, capture folder and
// format, the start-up profile, the instruments connected at start-up (with a search for the
// devices of the chosen protocol) and the plate solver's location and search field. It reads the
// settings file when it opens and writes it once when the user presses OK.

#include "capture/app/core/uSettingsChoices.h"
#include "platform/os/Sockets.h"

#include <QDialog>
#include <array>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace capture
{

class TFlatButton;
class TFlatCheck;
class TFlatPages;

class TfrmSettings : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmSettings(QWidget* owner);

    void FolderClick();
    void AstapClick();
    void ProtocolChange();
    void DevicesChange(QObject* sender);
    void FindClick();

    void FillProfileCombo(const std::string& startup);
    void LoadDeviceChoices();
    void UpdateDevicePage();
    void FillDeviceLists();
    void StoreServerFields();
    void ScanAscomDrivers();
    void FindAlpacaDevices();
    void FindIndiDevices();
    // The ini keys of the instruments page (AutoConnect; the rest after a change).
    void SaveDeviceChoices(platform::TMemIniFile& ini);
    QComboBox* DeviceCombo(int32_t kind) const;

    // Where Alpaca discovery asks (this machine's broadcast addresses and 127.0.0.1 by default;
    // tests point it at 127.0.0.1 only).
    static std::function<std::vector<platform::TUdpEndpoint>()> AlpacaTargets;

    TFlatPages* pcPages = nullptr;
    QWidget* pnlGeneral = nullptr;
    QWidget* pnlFiles = nullptr;
    QWidget* pnlDevices = nullptr;
    QWidget* pnlSolve = nullptr;
    QComboBox* cbLanguage = nullptr;
    QSpinBox* seGuiScale = nullptr;
    QLineEdit* edFolder = nullptr;
    TFlatButton* btnFolder = nullptr;
    QComboBox* cbProfile = nullptr;
    QComboBox* cbFormat = nullptr;
    QComboBox* cbProtocol = nullptr;
    QLabel* lblServer = nullptr;
    QLineEdit* edServer = nullptr;
    QLabel* lblPort = nullptr;
    QSpinBox* sePort = nullptr;
    TFlatButton* btnFind = nullptr;
    QLabel* lblFindInfo = nullptr;
    TFlatCheck* chkAutoConnect = nullptr;
    QComboBox* cbCamera = nullptr;
    QComboBox* cbMount = nullptr;
    QComboBox* cbFocuser = nullptr;
    QComboBox* cbWheel = nullptr;
    QLineEdit* edAstap = nullptr;
    TFlatButton* btnAstap = nullptr;
    QDoubleSpinBox* seFov = nullptr;
    QDoubleSpinBox* seRadius = nullptr;
    TFlatButton* btnOK = nullptr;
    TFlatButton* btnCancel = nullptr;

    TDeviceChoices Devices;
    bool AscomListed = false;
    bool Suppress = false;
    int32_t OpenedGuiScale = 100;
};

// Creates and fills the dialog from the record and the settings file.
TfrmSettings* CreateSettingsDialog(QWidget* owner, const TProgramSettings& settings);
// Shows the dialog; on OK the record and the settings file are updated and `restartNeeded` says
// whether the language or the GUI scale changed.
bool RunSettingsDialog(QWidget* owner, TProgramSettings& settings, bool& restartNeeded);

} // namespace capture
