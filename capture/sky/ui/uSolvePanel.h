#pragma once
// The astrometry panel of the camera program's main window: its collapsible sections "ASTAP",
// "Plate solving" and "GoTo and centering" in the main window's side panel and "Polar alignment"
// in a second column, over TSolvePanelCore, which holds the state machine. The panel
// copies the controls into the core's settings before every operation and shows the core's
// readout after it; the main window calls Tick on its 25 ms timer and SolveFrame with each new
// frame while WaitingForFrame.

#include "capture/sky/solve/uGotoCenter.h"
#include "capture/sky/solve/uSolvePanelCore.h"
#include "capture/sky/solve/uThreePointPolar.h"

#include <QObject>
#include <QPointer>
#include <memory>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QWidget;

namespace capture
{

class TFlatButton;
class TFlatCheck;
class TObjectPicker;

class TSolvePanel : public QObject
{
    Q_OBJECT
public:
    // The sections go into `sectionHost` (sort keys 1000, 2000, 3000) and "Polar alignment" into
    // `polarHost` (none without one).
    TSolvePanel(QObject* owner, QWidget* sectionHost, ISolveMount* mount, QWidget* polarHost,
                TSimClock& clock = SystemSimClock());
    ~TSolvePanel() override;

    TSolvePanelCore& Core() { return *core_; }
    TGotoCenter& Centering() { return *goto_; }
    TThreePointPolar& Polar() { return *polar_; }

    // The sections' content panels.
    QWidget* AstapSection = nullptr;
    QWidget* SolveSection = nullptr;
    QWidget* GotoSection = nullptr;
    QWidget* PolarSection = nullptr;

    // Section "ASTAP"
    QLineEdit* AstapPathEdit = nullptr;
    TFlatButton* AstapBrowseButton = nullptr;
    QDoubleSpinBox* FieldSpin = nullptr;
    QLabel* FieldInfoLabel = nullptr;
    QDoubleSpinBox* SearchSpin = nullptr;
    QComboBox* DownsampleCombo = nullptr;
    QDoubleSpinBox* SettleSpin = nullptr;
    // Section "Plate solving"
    TFlatButton* SolveFrameButton = nullptr;
    TFlatButton* SolveFileButton = nullptr;
    TFlatButton* AbortButton = nullptr;
    TFlatButton* SyncButton = nullptr;
    QLabel* StatusLabel = nullptr;
    QLabel* CenterJ2000Value = nullptr;
    QLabel* CenterJNowValue = nullptr;
    QLabel* ScaleFieldValue = nullptr;
    QLabel* RotationValue = nullptr;
    QLabel* MountOffByValue = nullptr;
    // Section "GoTo and centering"
    TObjectPicker* Picker = nullptr;
    TFlatCheck* OutlineCheck = nullptr;
    QLineEdit* TargetRAEdit = nullptr;
    QLineEdit* TargetDecEdit = nullptr;
    TFlatButton* FromSolutionButton = nullptr;
    TFlatButton* FromMountButton = nullptr;
    QDoubleSpinBox* AccuracySpin = nullptr;
    QSpinBox* IterationsSpin = nullptr;
    TFlatButton* GotoCenterButton = nullptr;
    // Section "Polar alignment"
    QLabel* PolarInfoLabel = nullptr;
    QDoubleSpinBox* PolarStepSpin = nullptr;
    QComboBox* PolarStartCombo = nullptr;
    QComboBox* PolarDirectionCombo = nullptr;
    TFlatCheck* PolarArrowCheck = nullptr;
    TFlatCheck* PolarRefractionCheck = nullptr;
    TFlatCheck* PolarManualCheck = nullptr;
    QDoubleSpinBox* SiteLatSpin = nullptr;
    QDoubleSpinBox* SiteLonSpin = nullptr;
    TFlatButton* PolarStartButton = nullptr;
    TFlatButton* PolarNextButton = nullptr;
    QLabel* PolarStatusLabel = nullptr;
    QLabel* PolarAltitudeValue = nullptr;
    QLabel* PolarAzimuthValue = nullptr;
    QLabel* PolarTotalValue = nullptr;

    void GetSolverOptions(std::string& path, double& fieldDeg, double& radiusDeg);
    // Sets the path edit (trimmed), the field and the radius.
    void SetSolverOptions(const std::string& path, double fieldDeg, double radiusDeg);
    std::string AstapPath();
    void GetSolveParams(TSolveParams& params);
    void LoadSettings(const platform::TMemIniFile& ini);
    void SaveSettings(platform::TMemIniFile& ini);
    void Tick();
    void SolveFrame(const TQVFrame& frame);
    bool WaitingForFrame() const { return core_->WaitingForFrame(); }
    bool IsBusy() const { return core_->IsBusy(); }
    void StartLiveSolve();
    void SolveFileFromMenu();
    void SolveStack(const TQVFrame& image, int32_t heightDivisor);
    bool SolveStackBlocking(const TQVFrame& image, int32_t heightDivisor, TSolveResult& result);
    void Abort(const std::string& reason);

    // GoTo and centring, polar alignment: the window's, the sequencer's and the command line's
    // entries.
    void GotoAndCenter(bool slewFirst, double raJ2000, double decJ2000);
    bool CenterOnEnteredTarget(const std::string& name);
    void StartPolarAlignment();
    bool PolarArrowActive() const { return polar_->PolarArrowActive(); }
    void PolarPickStar(double x, double y);
    bool GetPolarArrow(double& x1, double& y1, double& x2, double& y2) const
    {
        return polar_->GetPolarArrow(x1, y1, x2, y2);
    }

private:
    void BuildSections(QWidget* sectionHost, QWidget* polarHost);
    void BuildAstapSection(QWidget* parent);
    void BuildSolveSection(QWidget* parent);
    void BuildGotoSection(QWidget* parent);
    void BuildPolarSection(QWidget* parent);
    // Copies the controls into the settings, runs `act` and shows the outcome.
    template <class TAct> void Run(TAct act);
    QLabel* AddValueRow(QWidget* parent, const char* caption, const char* name, int32_t& top);
    void ReadControls();
    void WriteControls();
    void ShowReadout();
    void ChooseAstapProgram();

    std::unique_ptr<TSolvePanelCore> core_;
    std::unique_ptr<TGotoCenter> goto_;
    std::unique_ptr<TThreePointPolar> polar_;
    // The sections this panel added; they go with it, so that no control outlives its handlers.
    std::vector<QPointer<QWidget>> sections_;
};

} // namespace capture
