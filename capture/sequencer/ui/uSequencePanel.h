#pragma once
// The "Sequence" dock panel: the editor of capture sequences and the control of their runs. It
// owns the edited sequence and the engine that runs it, builds its ten collapsible sections in
// code, keeps controls and sequence in step, loads and saves `.tkseq` files, keeps the current
// sequence in the program settings, and mirrors the engine's state, prompt and progress. The main
// window steps it from its 25 ms timer. GUI thread only.

#include "capture/sequencer/uSeqEngine.h"
#include "capture/sequencer/uSequencer.h"
#include "platform/classlib/IniFiles.h"

#include <QComboBox>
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
class QListWidget;
class QPainter;
class QProgressBar;
class QRect;
class QSpinBox;

namespace capture
{

class TFlatButton;
class TFlatCheck;
class TSequencePanel;

// The exposure of a step line as "0.###" followed by " s" from 1 s upwards, else in milliseconds
// with " ms" (the toolkit's FormatExposure of the exposure presets is another text).
namespace usequencepanel
{
std::string FormatExposure(double seconds);
}
// One line of the step list (without the disabled mark) and of the target list.
std::string StepText(const TSeqStep& step, int32_t index, const TSeqOptions& options);
std::string TargetText(const TSeqTarget& target);
// "Total %d frames, exposure %s", or "No frames.".
std::string TotalsText(const TSequence& sequence);

// The progress texts of a run, from the engine's figures.
struct TSeqProgress
{
    int32_t FramesDone = 0;
    int32_t FramesTotal = 0;
    int32_t SetNo = 0;
    bool Active = false;
    std::string TargetName;
    double RemainingSeconds = 0;
    platform::TDateTime EstimatedEnd = 0;
};
int32_t ProgressPosition(int32_t done, int32_t total);
std::string ProgressText(const TSeqProgress& p);

// An editable combo that asks for fresh items each time it drops down.
class TDropCombo : public QComboBox
{
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    std::function<void()> OnDropDown;
    void showPopup() override;
};

class TSequencePanel : public QObject
{
    Q_OBJECT
public:
    // The sections go into `host` with the sort keys 0, 1000, ... 9000.
    TSequencePanel(QObject* owner, QWidget* host, TSeqHost& seqHost);
    ~TSequencePanel() override;

    TSequence& Sequence() { return *sequence_; }
    TSeqEngine& Engine() { return *engine_; }
    std::string LastFolder;
    bool LoadedExternally = false;

    std::function<void(std::vector<std::string>& names)> OnGetFilterNames;
    std::function<void()> OnAttention;
    std::function<void()> OnRunningChange;

    bool LoadSequenceFile(const std::string& fileName, std::string& message, bool fromCommandLine);
    void LoadSettings(const platform::TMemIniFile& ini);
    void SaveSettings(platform::TMemIniFile& ini);

    // Run control.
    bool IsRunning() const;
    bool StartSequence(std::string& message);
    void StopSequence(const std::string& reason);
    void AskStopSequence();
    void Tick();

    // Section "Sequence"
    TFlatButton* btnStart = nullptr;
    TFlatButton* btnPause = nullptr;
    TFlatButton* btnStop = nullptr;
    QWidget* pnlPrompt = nullptr;
    QLabel* lblPrompt = nullptr;
    TFlatButton* btnContinue = nullptr;
    QLabel* lblStatus = nullptr;
    QProgressBar* pbProgress = nullptr;
    QLabel* lblProgress = nullptr;
    // Section "Sequence steps"
    QListWidget* lbSteps = nullptr;
    TFlatButton* btnStepAdd = nullptr;
    TFlatButton* btnStepCopy = nullptr;
    TFlatButton* btnStepRemove = nullptr;
    TFlatButton* btnStepUp = nullptr;
    TFlatButton* btnStepDown = nullptr;
    TFlatCheck* chkStepEnabled = nullptr;
    QComboBox* cbFrameType = nullptr;
    TDropCombo* cbFilter = nullptr;
    QDoubleSpinBox* seExposure = nullptr;
    QSpinBox* seCount = nullptr;
    QSpinBox* seGain = nullptr;
    QSpinBox* seOffset = nullptr;
    QComboBox* cbBinning = nullptr;
    QLabel* lblTotals = nullptr;
    TFlatButton* btnLoad = nullptr;
    TFlatButton* btnSave = nullptr;
    // Section "Sequence options"
    QLineEdit* edObject = nullptr;
    QSpinBox* seRepeats = nullptr;
    QComboBox* cbOrder = nullptr;
    QLineEdit* edFileName = nullptr;
    TFlatCheck* chkConfirmType = nullptr;
    // Section "Sequence targets"
    QListWidget* lbTargets = nullptr;
    TFlatButton* btnTgtAdd = nullptr;
    TFlatButton* btnTgtRemove = nullptr;
    TFlatButton* btnTgtUp = nullptr;
    TFlatButton* btnTgtDown = nullptr;
    TFlatCheck* chkTgtEnabled = nullptr;
    QLineEdit* edTgtName = nullptr;
    QLineEdit* edTgtRA = nullptr;
    QLineEdit* edTgtDec = nullptr;
    QDoubleSpinBox* seTgtMinAlt = nullptr;
    TFlatCheck* chkTgtFrom = nullptr;
    QLineEdit* edTgtFrom = nullptr;
    TFlatCheck* chkTgtTill = nullptr;
    QLineEdit* edTgtTill = nullptr;
    TFlatCheck* chkHorizon = nullptr;
    QLineEdit* edHorizon = nullptr;
    // Section "Centering and dithering"
    TFlatCheck* chkCenterAtStart = nullptr;
    QDoubleSpinBox* seRecenter = nullptr;
    QSpinBox* seDitherEvery = nullptr;
    QDoubleSpinBox* seDitherPx = nullptr;
    QComboBox* cbDitherMode = nullptr;
    QDoubleSpinBox* seSettle = nullptr;
    TFlatCheck* chkGuide = nullptr;
    TFlatCheck* chkSolveFrames = nullptr;
    // Section "Autofocus in the sequence"
    TFlatCheck* chkAfStart = nullptr;
    TFlatCheck* chkAfFilter = nullptr;
    TFlatCheck* chkAfTarget = nullptr;
    QDoubleSpinBox* seAfEvery = nullptr;
    QDoubleSpinBox* seAfTemp = nullptr;
    QDoubleSpinBox* seAuxExposure = nullptr;
    // Section "Sequence start and end"
    TFlatCheck* chkStartAt = nullptr;
    QLineEdit* edStartAt = nullptr;
    TFlatCheck* chkStartSun = nullptr;
    QDoubleSpinBox* seStartSun = nullptr;
    TFlatCheck* chkStartTgt = nullptr;
    QDoubleSpinBox* seStartTgt = nullptr;
    TFlatCheck* chkStopAt = nullptr;
    QLineEdit* edStopAt = nullptr;
    TFlatCheck* chkStopSun = nullptr;
    QDoubleSpinBox* seStopSun = nullptr;
    TFlatCheck* chkStopTgt = nullptr;
    QDoubleSpinBox* seStopTgt = nullptr;
    TFlatCheck* chkParkAtEnd = nullptr;
    TFlatCheck* chkCoolerOffAtEnd = nullptr;
    QLabel* lblEndNote = nullptr;
    // Section "Camera cooling"
    TFlatCheck* chkCool = nullptr;
    QDoubleSpinBox* seCoolTemp = nullptr;
    QDoubleSpinBox* seCoolWait = nullptr;
    // Section "Meridian flip"
    TFlatCheck* chkFlip = nullptr;
    QDoubleSpinBox* seFlipOffset = nullptr;
    TFlatCheck* chkFlipRecenter = nullptr;
    TFlatCheck* chkFlipAf = nullptr;
    // Section "Flats in the sequence"
    TFlatCheck* chkFlatAuto = nullptr;
    QSpinBox* seFlatTarget = nullptr;
    TFlatCheck* chkFlatSky = nullptr;
    QDoubleSpinBox* seFlatSkyMax = nullptr;
    QDoubleSpinBox* seFlatSkyWait = nullptr;

    // The sections' contents, in order.
    std::vector<QWidget*> Sections;

    // Editing and handlers.
    void OptionsToControls();
    void ControlsToOptions();
    void RefreshSteps(int32_t index);
    void StepToEditors();
    void StepEditorsChange();
    void TargetToEditors();
    void TargetEditorsChange();
    void OptionsChange();
    void UpdateTotals();
    void UpdateControls();
    void FilterDropDown();
    void StepAddClick();
    void StepCopyClick();
    void StepRemoveClick();
    void StepMoveClick(int32_t delta);
    void TargetAddClick();
    void TargetRemoveClick();
    void TargetMoveClick(int32_t delta);
    void LoadClick();
    void SaveClick();
    void StartClick();
    void PauseClick();
    void StopClick();
    void ContinueClick();
    void StepListDrawItem(QPainter& painter, int32_t index, const QRect& rect, bool selected);

private:
    void BuildSections(QWidget* host);
    QWidget* NewSection(QWidget* host, const char* caption, int32_t key);
    void BuildRunControls(QWidget* content);
    void BuildStepSection(QWidget* content);
    void BuildOptionSection(QWidget* content, const TSeqOptions& d);
    void BuildTargetSection(QWidget* content);
    void BuildCenteringSection(QWidget* content, const TSeqOptions& d);
    void BuildAutofocusSection(QWidget* content, const TSeqOptions& d);
    void BuildStartEndSection(QWidget* content, const TSeqOptions& d);
    void BuildCoolingSection(QWidget* content, const TSeqOptions& d);
    void BuildFlipSection(QWidget* content, const TSeqOptions& d);
    void BuildFlatSection(QWidget* content, const TSeqOptions& d);
    void ConnectOptionControls();
    void SizeSections();
    void RebuildTargets(int32_t index);
    void RenewStepLines();
    int32_t SelectedStep() const;
    int32_t SelectedTarget() const;
    void ShowStatusColour();

    std::unique_ptr<TSequence> sequence_;
    std::unique_ptr<TSeqEngine> engine_;
    bool loading_ = false;
    TSeqState lastState_ = TSeqState::ssIdle;
    int32_t lastStepIndex_ = -2;
    std::vector<QWidget*> stepEditors_;
    std::vector<QWidget*> targetEditors_;
    std::vector<QWidget*> optionControls_;
    std::vector<QPointer<QWidget>> outers_;
};

} // namespace capture
