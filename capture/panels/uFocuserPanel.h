#pragma once
// The dock panel of the focuser: position, motion, temperature and temperature compensation,
// moves by steps or to a target, STOP, the V-curve autofocus with its parameters, status, chart
// and result, and the switch that lets filter changes shift the focus. The autofocus run itself
// is the Qt-free TAutofocusRun, which this panel owns, steps on every poll and feeds with frames.

#include "capture/devices/uFrame.h"
#include "capture/panels/core/uAutofocusRun.h"
#include "capture/panels/uDevicePanels.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QDoubleSpinBox;
class QSpinBox;

namespace capture
{

class TFlatCheck;

class TFocuserPanel : public TDevicePanelBase
{
public:
    TFocuserPanel(QWidget* owner, QWidget* host, TWaitClock& clock = SystemWaitClock());
    ~TFocuserPanel() override;

    bool GetFocuserStatus(TFocuserStatus& status);
    bool CanMove();
    bool AutofocusRunning() const { return run_->Running(); }
    bool AutofocusSucceeded() const { return run_->Succeeded(); }
    bool UseFilterOffsets() const;
    void MoveTo(int32_t position);
    void MoveBy(int32_t steps);
    void StartAutofocus();
    // One live frame and its measurement (stars found, their median HFR in pixels, NaN none).
    void AfMeasureFrame(const TQVFrame& frame, int32_t stars, double hfr);
    void AbortAutofocus(const std::string& reason);
    int32_t PendingTarget() const { return pendingTarget_; }
    TAutofocusRun& Run() { return *run_; }
    TAfParams AfParams() const;

    void LoadSettings(const platform::TMemIniFile& ini);
    void SaveSettings(platform::TMemIniFile& ini);
    void SaveToProfile(platform::TMemIniFile& ini, const std::string& section);
    void LoadFromProfile(const platform::TMemIniFile& ini, const std::string& section);

    // A camera is connected (the host starts its live view); the camera switched to the
    // autofocus binning and exposure (on) or back to its own settings (off).
    std::function<bool(TFocuserPanel*)> OnCanAutofocus;
    std::function<void(TFocuserPanel*, int32_t binning, bool on, double exposure)> OnSetAfCamera;

    // "Focuser – state"
    QLabel *PositionLabel = nullptr, *StateLabel = nullptr, *TempLabel = nullptr;
    TFlatCheck* TempCompCheck = nullptr;
    // "Focusing (focuser)", per copy.
    struct TCopy
    {
        QLabel* Position = nullptr;
        std::array<TFlatButton*, 4> Step{};
        QSpinBox *SmallStep = nullptr, *LargeStep = nullptr, *Target = nullptr;
        TFlatButton *Move = nullptr, *Stop = nullptr;
    };
    std::vector<TCopy> Copies;
    // "Autofocus"
    QSpinBox *AfStep = nullptr, *AfPoints = nullptr, *AfFrames = nullptr, *AfBacklash = nullptr, *AfBin = nullptr;
    QDoubleSpinBox* AfExposure = nullptr;
    TFlatButton* AfButton = nullptr;
    QLabel *AfStatus = nullptr, *AfResult = nullptr;
    QWidget* AfChart = nullptr;
    // "Filter focus offsets"
    TFlatCheck* FilterOffsetsCheck = nullptr;

    void StepClick(int32_t tag, size_t copy = 0);
    void StopClick();

protected:
    void DeviceConnected() override;
    void UpdateControls() override;
    void ShowStatus() override;

private:
    class TAdapter;
    void AfLog(const std::string& text);

    TWaitClock& tick_;
    std::unique_ptr<TAdapter> adapter_;
    std::unique_ptr<TAutofocusRun> run_;
    TFocuserStatus status_;
    bool statusRead_ = false;
    int32_t pendingTarget_ = 0;
};

} // namespace capture
