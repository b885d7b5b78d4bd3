#pragma once
// The multi-frame window: the user assembles a series of INTRA and EXTRA images with their
// defocus and disc sizes, sets the options, previews the pairing, runs the multi-frame analysis
// and reads the pairs, the statistics and the protocol. The main window creates it, may fill it
// from a set's frame and option lines, shows it modally and takes the result over afterwards.
// The same dialog runs unattended: a job run from frame lines (StartWithList) and a self-test
// from a test file (StartScripted), each on the first tick of a one-shot timer once the dialog
// is shown; their log replaces every message box.
//
// Everything runs in the GUI thread. The analysis blocks the window; the message queue runs once
// before it starts, and a busy flag keeps a second run, a change of the list and a close out
// meanwhile (so the window is never freed while it analyses).

#include "framework/image/FitsSimple.h"
#include "framework/views/OrvoZoom.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/ImageControl.h"
#include "roddier/multiframe/MultiFrameFormRules.h"
#include "roddier/multiframe/MultiFrameUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace roddier
{

class TMultiFrameForm : public QDialog
{
public:
    TMultiFrameForm(QWidget* owner, const TRoddierInstrument& instrument, double defaultDiscPx, double obstruction,
                    int32_t defocusSign, const TMultiFrameOptions& options);
    ~TMultiFrameForm() override;

    // ---- filled from text and run unattended ----
    void ParseFrameList(const std::vector<std::string>& lines);
    // Nothing for a missing (null) or empty list.
    void ReadOptions(const std::vector<std::string>* lines);
    // Cleared, then the 14 option lines of what the controls show.
    void WriteOptions(std::vector<std::string>& lines);
    void StartWithList(const std::vector<std::string>& lines);
    void StartScripted(const std::string& testPath);
    void ScriptTimerTick();
    // The timer interval of the two start methods (ms); 0 keeps their own 300 and 500 ms.
    int32_t ScriptIntervalMs = 0;

    // ---- handlers ----
    void btnAddIntraClick();
    void btnAddExtraClick();
    void AddFrames(TRoddierFrameKind kind, const std::vector<std::string>& files);
    // Raises the loader's message; sets LastCalibrationText.
    void LoadFrameImage(const std::string& fileName, TDoubleImage& image, framework::TFitsHeader& header);
    void btnRemoveClick();
    void btnClearClick();
    void cbPhotometricCalibrationClick();
    void ReloadFramesForCalibration();
    void rbModeClick();
    void btnPreviewPairsClick();
    void btnAnalyzeClick();
    void P1OptionChanged();
    void StringGridFramesEditingDone(int32_t row, int32_t column);
    void InvalidateResult();
    void RefreshFrameGrid();
    void RefreshPairsGrid();
    void RefreshStatisticsAndProtocol();
    void GridsResize();
    void ShowSelectedImage();
    void OptionsToControls();
    void ControlsToOptions();
    void LayoutTopPanel();
    void LayoutBottomPanel();
    void LayoutImagesRightPanel();
    void LayoutResultsTab();

    // ---- state ----
    framework::TImageZoomSet ZoomSet;
    std::string LastCalibrationText;
    TRoddierFrameArray Frames;
    TRoddierPairResultArray PairResults;
    TWavefrontResult CombinedResult;
    TMultiFrameStatistics Statistics;
    TRoddierInstrument Instrument;
    double DefaultDiscPx = 0;
    double Obstruction = 0;
    int32_t DefocusSign = 1;
    TMultiFrameOptions Options;
    bool ResultAvailable = false;
    bool UpdatingGrid = false;
    bool Initialized = false;
    std::string TestSetPath;
    // Why the self test's result file could not be written (empty when it was).
    std::string TestResultError;
    QTimer* ScriptTimer = nullptr;
    std::unique_ptr<std::vector<std::string>> ScriptLog;
    std::unique_ptr<std::vector<std::string>> JobFrameList;
    std::string JobError;
    std::string ResultNotes;
    bool Busy() const { return busy_; }
    // Called in the message pumping before an analysis starts (tests hook in here).
    std::function<void()> OnBeforeAnalysis;
    // The number of analyses that reached the engine.
    int32_t AnalysisRuns = 0;

    // ---- controls ----
    QWidget* PanelTop;
    QLabel* LabelTitle;
    QLabel* LabelInfo;
    QPushButton* btnAddIntra;
    QPushButton* btnAddExtra;
    QPushButton* btnRemove;
    QPushButton* btnClear;
    QCheckBox* cbPhotometricCalibration;
    QLabel* LabelDefaultDefocus;
    QLineEdit* edDefaultDefocus;
    QLabel* LabelRobustSigma;
    QLineEdit* edRobustSigma;
    QLabel* LabelMinCorrelation;
    QLineEdit* edMinCorrelation;
    QCheckBox* CheckRejectInconsistent;
    QLabel* LabelPairingMode;
    QComboBox* ComboPairing;
    QLabel* LabelPairTol;
    QLineEdit* EditPairTol;
    QLabel* LabelRegMethod;
    QComboBox* ComboRegMethod;
    QCheckBox* CheckAutoModel;
    QLineEdit* EditAsymThreshold;
    QLabel* LabelAsymPercent;
    QTabWidget* PageControlMain;
    QWidget* TabImages;
    QTableWidget* StringGridFrames;
    QWidget* PanelImagesRight;
    QLabel* LabelPreview;
    platform::TImage* ImagePreview;
    QCheckBox* CheckBoxUseRegistration;
    QCheckBox* CheckBoxRotateExtra;
    QCheckBox* CheckResidualWeights;
    QCheckBox* CheckAllGroups;
    QCheckBox* CheckBoxRobustMedian;
    QLabel* LabelPairing;
    QWidget* TabResults;
    QWidget* PanelResultsTop;
    QLabel* LabelResultSummary;
    QTableWidget* GridPairs;
    QTableWidget* GridStatistics;
    QWidget* TabProtocol;
    QPlainTextEdit* MemoProtocol;
    QWidget* PanelBottom;
    QPushButton* btnAnalyze;
    QPushButton* btnPreviewPairs;
    QGroupBox* rbMode;
    QRadioButton* rbModeSOR;
    QRadioButton* rbModeDM;
    QPushButton* btnClose;
    QLabel* LabelStatus;
    platform::TOpenDialog OpenDialogImages;
    platform::TSaveDialog SaveImageDialog;
    platform::TPopupMenu* pmImage;
    platform::TMenuItem* miImageFit;
    platform::TMenuItem* miImageSave;
    platform::TMenuItem* miImageSaveFull;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void SetStatus(const std::string& text);
    int32_t ModeIndex() const;
    // Sets the model buttons without the click logic.
    void SetModeIndex(int32_t index);
    void FillGrid(QTableWidget* grid, const TMultiFrameGrid& rows);
    int32_t SelectedFrame() const;
    void RunSelfTest();
    void RunJob();
    // An error box, or the log line in an unattended run.
    void ShowErrorOrLog(const std::string& title, const std::string& text);
    void LayoutForm();

    bool busy_ = false;
    bool layingTop_ = false;
    bool layingBottom_ = false;
    bool modeGuard_ = false;
    int32_t lastMode_ = 0;
};

} // namespace roddier
