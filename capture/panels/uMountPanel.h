#pragma once
// The dock panel of the telescope mount: position and state, the mount type, a target to slew
// to or sync on, manual motion while a direction button is held, single guide pulses, tracking,
// park, unpark and home. Every command is queued on the panel's device worker; the astrometry
// panel steers the mount through this panel's ISolveMount.

#include "capture/panels/core/uMountRules.h"
#include "capture/panels/uDevicePanels.h"
#include "capture/sky/solve/uObjectCatalog.h"
#include "capture/sky/solve/uSolvePanelCore.h"

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace capture
{

class TObjectPicker;

class TMountPanel : public TDevicePanelBase, public ISolveMount
{
public:
    TMountPanel(QWidget* owner, QWidget* host, TWaitClock& clock = SystemWaitClock());
    ~TMountPanel() override;

    // ISolveMount
    bool IsConnected() override { return TDevicePanelBase::IsConnected(); }
    bool GetMountStatus(TMountStatus& status) override;
    TMountCaps GetMountCaps() override;
    bool IsAltAz() override;
    bool SlewTo(double ra, double dec) override;
    bool SyncTo(double ra, double dec) override;
    void SetTracking(bool on) override;
    void Command(TMountCommand kind) override;

    bool GetSite(double& latitude, double& longitude);
    // Programmatic slew: unparks a parked mount and switches tracking on first; no question.
    void GoTo(double ra, double dec);
    void StopMotion();
    void RefinePosition();
    // Focuses the first copy's object search field.
    void FocusObjectSearch();
    // A catalogue object (J2000) chosen in a picker: precessed to the date into both copies'
    // fields, then OnObjectPicked.
    void ObjectPicked(const TSkyObject& object);
    void LoadSettings(const platform::TMemIniFile& ini);
    void SaveSettings(platform::TMemIniFile& ini);
    // The profile keys "Mount.ReverseNS", "Mount.ReverseEW", "Mount.MoveRate" in `section`;
    // loading sets only the keys present.
    void SaveToProfile(platform::TMemIniFile& ini, const std::string& section);
    void LoadFromProfile(const platform::TMemIniFile& ini, const std::string& section);
    int32_t SavedMoveRate() const { return savedMoveRate_; }

    // The left mouse button's state (QGuiApplication::mouseButtons in the program).
    std::function<bool()> LeftButtonDown;
    std::function<void(TMountPanel*, double ra, double dec)> OnRefine;
    std::function<void(TMountPanel*, const TSkyObject&)> OnObjectPicked;

    int32_t MountType = 0;

    // Per section copy (0 the panel's host, 1 the mirror host).
    struct TCopy
    {
        TObjectPicker* Picker = nullptr;
        QLineEdit* RaEdit = nullptr;
        QLineEdit* DecEdit = nullptr;
        TFlatButton *Current = nullptr, *GoTo = nullptr, *Sync = nullptr, *Stop = nullptr;
        std::array<TFlatButton*, 4> Dir{};
        TFlatButton *StopMotion = nullptr, *Refine = nullptr;
        QComboBox* MoveRate = nullptr;
        QCheckBox *ReverseNS = nullptr, *ReverseEW = nullptr, *Park = nullptr;
        QLabel* TrackingLabel = nullptr;
        std::array<TFlatButton*, 4> TrackKind{};
    };
    std::vector<TCopy> Copies;
    // "Mount position": RA, Dec, Alt / Az, sidereal time / HA, pier side, state, field rotation.
    std::array<QLabel*, 7> Values{};
    QComboBox* TypeCombo = nullptr;
    QCheckBox* TrackCheck = nullptr;
    QComboBox* TrackRateCombo = nullptr;
    TFlatButton *ParkBtn = nullptr, *UnparkBtn = nullptr, *HomeBtn = nullptr;
    std::array<TFlatButton*, 4> Pulse{};
    QSpinBox* PulseLength = nullptr;
    QLabel* GuideRateLabel = nullptr;
    const std::array<int32_t, 4>& RateOfKind() const { return rateOfKind_; }
    TParkPending ParkPending;

    // The direction buttons' mouse actions (the buttons' event filter calls them).
    void MotionDown(int32_t direction);
    void MotionUp();

protected:
    void DeviceConnected() override;
    void UpdateControls() override;
    void ShowStatus() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool ParseFields(double& ra, double& dec);
    void SetFields(double ra, double dec);
    void TypeNote();
    void BuildPositionSection(int32_t w);
    void BuildCopiedSections(int32_t w);
    void BuildGotoCopy(size_t k, QWidget* c, int32_t w);
    void BuildManualCopy(TCopy& cp, QWidget* m, int32_t w);
    void BuildPulseSection(int32_t w);
    void BuildTrackingSection(int32_t w);
    void TrackingControls(const TMountStatus& s);
    void GoToClick();
    void SyncClick();
    void ParkCheckChanged(bool checked);
    void TrackKindClick(int32_t kind);
    int32_t MoveRateIndex() const;

    std::array<int32_t, 4> rateOfKind_{-1, -1, -1, -1};
    int32_t activeMotion_ = -1, effectiveMotion_ = -1;
    TMountStatus status_;
    bool statusRead_ = false;
    int32_t savedMoveRate_ = 3;
    TWaitClock& tick_;
};

} // namespace capture
