#pragma once
// The "Guiding" page of the Devices panel: connects to the PHD2 guider and lets it connect its
// equipment, starts and stops guiding, holds the settling criteria and shows the guiding state,
// the RMS error and a chart of the last guide steps. It owns the PHD2 client and gives the
// sequencer's host the guiding operations. GUI thread only; the main window calls
// RefreshStatus on its 25 ms timer.

#include "capture/sequencer/uPhd2Client.h"
#include "platform/classlib/IniFiles.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPainter;
class QSpinBox;

namespace capture
{

class TFlatButton;
class TGuidePanel;

// The chart of the last guide steps, painted by its panel.
class TGuideChart : public QWidget
{
    Q_OBJECT
public:
    TGuideChart(QWidget* parent, TGuidePanel& panel);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TGuidePanel& panel_;
};

class TGuidePanel : public QObject
{
    Q_OBJECT
public:
    static constexpr int32_t kConnectTimeoutMs = 3000;
    static constexpr int32_t kChartSteps = 120;

    // The sections go into `sectionHost` with the sort keys 0, 1000 and 2000.
    TGuidePanel(QObject* owner, QWidget* sectionHost, TWaitClock& clock = SystemWaitClock());
    ~TGuidePanel() override;

    TPhd2Client& Client() { return *client_; }
    std::function<void(TGuidePanel* sender, const std::vector<std::string>& lines)> OnLog;

    // Section "PHD2"
    QLineEdit* ComputerEdit = nullptr;
    QSpinBox* PortSpin = nullptr;
    TFlatButton* ConnectButton = nullptr;
    TFlatButton* EquipmentButton = nullptr;
    QLabel* StateLabel = nullptr;
    QLabel* EquipmentLabel = nullptr;
    // Section "Guiding"
    TFlatButton* StartButton = nullptr;
    TFlatButton* StopButton = nullptr;
    QLabel* RmsLabel = nullptr;
    TGuideChart* Chart = nullptr;
    // Section "Settling"
    QDoubleSpinBox* DistanceSpin = nullptr;
    QDoubleSpinBox* TimeSpin = nullptr;
    QDoubleSpinBox* LimitSpin = nullptr;

    void RefreshStatus();
    void LoadSettings(const platform::TMemIniFile& ini);
    void SaveSettings(platform::TMemIniFile& ini);
    bool IsConnected();
    bool IsGuiding();
    void Phd2Status(TPhd2Status& status);
    bool StartGuiding(std::string& message);
    void StopGuiding();
    bool Dither(double amount, std::string& message);

    void ConnectClick();
    void EquipmentClick();
    void StartGuidingClick();
    void UpdateButtons();
    void PaintChart(QPainter& painter, int32_t width, int32_t height);

private:
    void BuildSections(QWidget* sectionHost);
    void SendLog(const std::vector<std::string>& lines);

    std::unique_ptr<TPhd2Client> client_;
    std::vector<QPointer<QWidget>> sections_;
};

} // namespace capture
