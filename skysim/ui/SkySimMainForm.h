#pragma once
// The simulator's main window. Creating it starts the simulator: it loads the settings, applies
// the command line, starts the Alpaca server and, when that listens, the discovery responder. Its
// tabs edit the settings (each change applied at once to the running sky and saved), drive the
// active mount, focuser and filter wheel by hand and show the server's state. Its status timer
// takes the loopback clients' quit, setup and minimize requests and ends a hidden simulator
// without clients after the idle minutes. Hidden, the server keeps serving.
//
// Every device call and every application of settings takes the server's device lock; the
// device labels are read at most once a second and only when that lock is free at once.

#include "platform/classlib/Format.h"
#include "platform/os/Sockets.h"
#include "skysim/engine/SkySimConfig.h"
#include "skysim/engine/SkySimDiscovery.h"
#include "skysim/engine/SkySimServer.h"

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStatusBar;
class QTabWidget;

namespace skysim
{

class TSkySimPreview;
class TSkySimPreviewView;

struct TSkySimFormOptions
{
    std::vector<std::string> Args; // the command line without the program name
    bool StartHidden = false;      // --minimized: hidden right after it is first shown
    TSimClock* Clock = nullptr;    // the server's and the idle rule's clock (tests); system clock
    TSimSkyState* State = nullptr; // the simulation's state (tests); SimSky()
    // Where Find sends the Alpaca discovery (tests: 127.0.0.1); empty: this machine's networks.
    std::vector<platform::TUdpEndpoint> DiscoveryTargets;
};

// The hint shown in red when the star catalogue of a kind (0..3) is not found.
const char* CatalogHint(int32_t kind);

class TSkySimForm : public QWidget
{
public:
    explicit TSkySimForm(TSkySimFormOptions options = {});
    ~TSkySimForm() override;

    bool ServerStarted() const { return ServerStarted_; }
    TSkySimServer& Server() { return *Server_; }
    const TSkySimDiscovery* Discovery() const { return Discovery_.get(); }
    TSkySimPreviewView* PreviewView() { return pbView_; }
    bool Quitting() const { return Quitting_; }
    // True once the window asked the program to end (quit request, idle time, a closing close).
    bool Ended() const { return Ended_; }

    TSkySimConfig Config;      // in use
    TSkySimConfig FileConfig;  // as in the settings file
    TSkySimConfig StartConfig; // at the start, after the command line

    // The handlers the timers run (public so that tests drive them).
    void StatusTimer();
    void FocalTimer();
    void SettingChange(QObject* sender);
    void Defaults();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TSkySimFormOptions Options_;
    TSimClock& Clock_;
    TSimSkyState& State_;
    std::unique_ptr<TSkySimServer> Server_;
    std::unique_ptr<TSkySimDiscovery> Discovery_;
    std::unique_ptr<TSkySimPreview> Preview_;
    int32_t PreviewSequence_ = 0;
    uint64_t PreviewTick_ = 0;
    TSkySimPreviewView* pbView_ = nullptr;
    bool ServerStarted_ = false;
    bool Updating_ = false;
    bool Quitting_ = false;
    bool Ended_ = false;
    bool StartHidden_ = false;
    uint64_t StartTick_ = 0;
    uint64_t LastLabelsTick_ = 0;
    bool LabelsRead_ = false;
    uint64_t LastMessageTick_ = 0;
    bool MessageShown_ = false;
    std::string MountLine_;
    uint8_t ManualMoves_ = 0; // bit per direction (the pad buttons' tags) held down
    std::string FilterKey_;

    QTimer tmStatus_;
    QTimer tmFocal_;
    QStatusBar* sbStatus_ = nullptr;
    QTabWidget* pcMain_ = nullptr;
    QLabel* lbStatus_ = nullptr;
    QLabel* lbMountPos_ = nullptr;
    QLabel* lbTarget_ = nullptr;
    QLineEdit* edTarget_ = nullptr;
    QComboBox* cbRate_ = nullptr;
    QCheckBox* cbTracking_ = nullptr;
    QPushButton* btPark_ = nullptr;
    QLabel* lbFocuser_ = nullptr;
    QSpinBox* seFocTarget_ = nullptr;
    QSpinBox* seFocStep_ = nullptr;
    QCheckBox* cbFocTempComp_ = nullptr;
    QComboBox* cbFilter_ = nullptr;
    QLabel* lbWheel_ = nullptr;
    QComboBox* cbSensor_ = nullptr;
    QLabel* lbOptics_ = nullptr;
    QComboBox* cbCatalog_ = nullptr;
    QLineEdit* edAstap_ = nullptr;
    QLineEdit* edDso_ = nullptr;
    QLabel* lbDb_ = nullptr;
    QLabel* lbDso_ = nullptr;
    QLineEdit* edCatDir_ = nullptr;
    QLineEdit* edPtc_ = nullptr;
    QPushButton* btFocSharpHere_ = nullptr;
    QCheckBox* cbViewPreview_ = nullptr;
    QCheckBox* cbViewCross_ = nullptr;
    bool RatesReal_ = false;   // cbRate holds the real mount's axis rates
    int32_t SimRateIndex_ = 4; // the rate chosen for the simulated mount

    // The settings controls: each spin edit and check box bound to its field of Config. A spin
    // edit remembers the value the window last showed in it: only a box whose value differs from
    // that was changed by the user and is read back, so a value the box rounds or clamps on
    // showing stays as it was in Config.
    struct TIntBinding
    {
        QSpinBox* Edit;
        int32_t TSkySimConfig::*Field;
        int32_t Shown = 0;
    };
    struct TFloatBinding
    {
        QDoubleSpinBox* Edit;
        double TSkySimConfig::*Field;
        int Decimals = 0; // at least; more when the value needs them
        double Shown = 0;
    };
    struct TBoolBinding
    {
        QCheckBox* Box;
        bool TSkySimConfig::*Field;
    };
    std::vector<TIntBinding> Ints_;
    std::vector<TFloatBinding> Floats_;
    std::vector<TBoolBinding> Bools_;

    QWidget* MakeMountTab();
    QWidget* MakeFocuserTab();
    QWidget* MakeCameraTab();
    QWidget* MakeSkyTab();
    QWidget* MakeServerTab();
    QSpinBox* IntEdit(const char* name, int32_t min, int32_t max, int32_t TSkySimConfig::*field, int32_t step = 1);
    QDoubleSpinBox* FloatEdit(const char* name, double min, double max, int decimals, double TSkySimConfig::*field);
    QCheckBox* BoolBox(const char* name, const char* caption, bool TSkySimConfig::*field);

    void FillControls();
    // The preview bar's switches from Config, and the Camera tab's from the bar's.
    void MirrorViewSwitches();
    void ViewSwitchChange(QCheckBox* box);
    // Every control into Config; a spin edit only when the user changed it or it is `sender`.
    void ReadControls(const QObject* sender = nullptr);
    void SaveSettings();
    void RefreshOptics();
    void RefreshCatalogLabels();
    void RefreshDeviceLabels();
    void ShowStatusMessage(const std::string& text);
    // Says in the status line whether the camera can use the sensor-analysis file.
    void ReportSensorAnalysis();
    // Runs a device call under the server lock; a device error goes to the status bar.
    template <typename F> void UnderLock(F&& call);
    void GoTo(bool sync);

    // The choosers, Find and Help (SkySimMainFormTools.cpp). Every dialog goes through the
    // dialog service of platform/gui, so a scoped answerer can answer in the user's place.
    QWidget* WithChooser(QLineEdit* edit, const char* buttonName, std::function<void()> click);
    void CatDirClick();
    void AstapClick();
    void FindAstapClick();
    // Tells the preview thread whether it may expose and takes its newer picture.
    void RefreshPreview(bool shown);
    // The import window; a catalogue it made becomes the own-catalogue star source.
    void ImportClick();
    void PtcClick();
    void DsoClick();
    void HelpClick();
    // Puts a chosen path into an edit and applies it as if the user had typed it.
    void TakeChoice(QLineEdit* edit, const std::string& path);
    void EndProgram();

    // Real devices, per kind (0 mount, 1 focuser, 2 filter wheel): the one connecting in the
    // background, the one in use, the last connection error and the controls.
    struct TExtKind
    {
        std::unique_ptr<capture::TAstroDevice> Pending;
        std::unique_ptr<capture::TAstroDevice> InUse;
        std::string Error;
        QComboBox* Kind = nullptr;
        QLineEdit* Address = nullptr;
        QLineEdit* Device = nullptr;
        QPushButton* Connect = nullptr;
        QPushButton* Disconnect = nullptr;
        QPushButton* Find = nullptr;
        QComboBox* Found = nullptr; // items carry "address|device|name"
        QLabel* Source = nullptr;
    };
    TExtKind Ext_[3];
    void MakeExtControls(QWidget* page, QFormLayout* form, int32_t kind);
    void ConnectExtDevice(int32_t kind, bool interactive);
    void DisconnectExtDevice(int32_t kind);
    void FindExtDevices(int32_t kind);
    void FoundChosen(int32_t kind);
    // cbRate from the active mount: the real one's axis rates ("1" when it names none) at the
    // middle item, else the simulated rates at the index chosen for them.
    void RefreshRates();
    // The real focuser's sharp position and steps per pixel from Config, its blur recomputed.
    void UpdateBlurModel();
    void SharpHereClick();
    void PollPending();
    void RefreshSourceLabel(int32_t kind);
    void PutInPlace(int32_t kind, capture::TAstroDevice* device);

public:
    // The device of a kind in use (tests); nullptr while the simulated one serves.
    capture::TAstroDevice* ExtInUse(int32_t kind) const { return Ext_[kind].InUse.get(); }
    bool ExtPending(int32_t kind) const { return Ext_[kind].Pending != nullptr; }
};

template <typename F> void TSkySimForm::UnderLock(F&& call)
{
    Server_->Lock();
    try
    {
        call();
    }
    catch (const std::exception& e)
    {
        Server_->Unlock();
        ShowStatusMessage(platform::Format("Device: %s", {std::string(e.what())}));
        return;
    }
    Server_->Unlock();
}

} // namespace skysim
