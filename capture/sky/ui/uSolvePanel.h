#pragma once
// The astrometry panel of the camera program's main window: its collapsible sections "ASTAP",
// "Plate solving" and "GoTo and centering" in the main window's side panel and "Polar alignment"
// in a second column, over TSolvePanelCore, which holds the state machine. The panel
// copies the controls into the core's settings before every operation and shows the core's
// readout after it; the main window calls Tick on its 25 ms timer and SolveFrame with each new
// frame while WaitingForFrame.

#include "capture/sky/solve/uSolvePanelCore.h"

#include <QObject>
#include <QPointer>
#include <memory>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace capture
{

class TFlatButton;

// Puts the UI language's translation into the astrometry texts (English without one). The panel
// runs it when it is built, after the program has chosen its language.
void TranslateSolveTexts();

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

    // The sections' content panels. The centring and polar sections stay hidden while they hold
    // no controls, so the column shows no empty headers.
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

private:
    void BuildSections(QWidget* sectionHost, QWidget* polarHost);
    void BuildAstapSection(QWidget* parent);
    void BuildSolveSection(QWidget* parent);
    QLabel* AddValueRow(QWidget* parent, const char* caption, const char* name, int32_t& top);
    void ReadControls();
    void WriteControls();
    void ShowReadout();
    void ChooseAstapProgram();

    std::unique_ptr<TSolvePanelCore> core_;
    // The sections this panel added; they go with it, so that no control outlives its handlers.
    std::vector<QPointer<QWidget>> sections_;
};

} // namespace capture
