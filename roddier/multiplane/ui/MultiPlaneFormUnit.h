#pragma once
// The multi-plane window: the user collects star images taken at several focuser positions,
// types each signed distance from focus, sets the measurement and reconstruction options and
// starts one joint reconstruction of the wavefront from all of them. The window edits a task
// (.mpd), runs it in a worker thread, shows the progress and the per-plane fit values, writes
// the protocol and hands the result to the main window, which opens it modally. The same window
// runs unattended for the self-test and for a job (StartTestRun).
//
// Threads: the GUI thread runs every handler, the timers and the completion; the worker runs
// RunTask on its own copies of the task and the images and reaches the window only by queued
// calls (progress texts and its end). The window owns the thread: it is never destroyed while
// the worker runs (the destructor raises the stop flag and waits, bounded, for the end).

#include "framework/image/shared/ImageTypes.h"
#include "platform/gui/Dialogs.h"
#include "platform/os/Threads.h"
#include "roddier/multiplane/DiffractionTask.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace roddier
{

// Number texts of the window's fields: trimmed, every "," read as ".", point-decimal parse.
bool ParseFloatAny(const std::string& text, double& value);
// "n/a" for NaN, "inf" for an infinite value, else the pattern with "." as decimal separator.
std::string FormatFloatDot(double value, const std::string& pattern);

// The noise-model drop-down items and the task values each gives (reading and writing use the
// same table).
struct TNoiseModelItem
{
    const char* Caption;
    bool VarianceAuto;
    TDiffractionVarianceModel Variance;
    TDiffractionCriterion Criterion;
};
extern const TNoiseModelItem kNoiseModelItems[6];
// The item that shows the task's values.
int32_t NoiseModelIndexOf(const TDiffractionTaskData& task);

class TMultiPlaneForm;

// One run: its own copies of the task and the images, the floating-point environment of the
// thread that created it, and what the run produced.
class TMultiPlaneWorker
{
public:
    TDiffractionTaskData Task;
    std::vector<framework::TDoubleImage> Images;
    TDiffractionImageLoader Loader;
    std::fenv_t FloatEnvironment{};
    TWavefrontResult Result;
    TDiffractionDiagnostics Diagnostics;
    bool Succeeded = false;
    bool Cancelled = false;
    std::string ErrorMessage;
    std::atomic<bool> Finished{false};

    // The latest progress text (written by the worker, read by the window).
    std::string ProgressText() const;
    void SetProgressText(const std::string& text);

    // The thread body: RunTask with the copies; the outcome in the fields above.
    void Execute();

private:
    mutable std::mutex mutex_;
    std::string progress_;
};

// Where the worker posts its progress and its end: the window until it goes.
struct TMultiPlaneLink
{
    std::mutex Mutex;
    TMultiPlaneForm* Form = nullptr;
};

class TMultiPlaneForm : public QDialog
{
public:
    explicit TMultiPlaneForm(QWidget* owner = nullptr);
    ~TMultiPlaneForm() override;

    // ---- set by the main window ----
    void SetupFromInstrument(double apertureMm, double focalLengthMm, double pixelSizeUm, double binning,
                             double wavelengthNm, int32_t order, bool autocollimation, bool removeTilt,
                             bool removeDefocus, bool removeComa, bool removeAstigmatism, bool removeSpherical,
                             double obstruction, TDiffractionImageLoader loader, const std::string& title);
    // Raises the reader's errors with the window unchanged.
    void LoadTask(const std::string& path);
    void StartTestRun(const std::string& taskPath);
    // The job's stop file ("stop" in the output folder): an unattended run stops once it exists.
    std::string StopFilePath;

    // ---- injectable for tests ----
    // Every timer interval (ms) passes through this; the default keeps it.
    std::function<int32_t(int32_t ms)> TimerInterval = [](int32_t ms) { return ms; };
    // The clock of the status line (seconds since an arbitrary origin).
    std::function<double()> Clock = []
    { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };

    // ---- public state read after OK ----
    bool ResultValid = false;
    TDiffractionTaskData Task;
    TWavefrontResult Result;
    TDiffractionDiagnostics Diagnostics;
    std::string ProtocolText;
    bool Running() const { return running_; }

    // ---- per plane, index-parallel to Task.Planes ----
    std::vector<framework::TDoubleImage> Images;
    std::vector<std::string> ImageStatus;
    std::vector<std::string> CalibrationText;

    // ---- handlers ----
    void btnAddImagesClick();
    void AddImages(const std::vector<std::string>& files);
    void btnRemoveClick();
    void btnLoadTaskClick();
    void btnSaveTaskClick();
    void btnCalculateClick();
    void btnStopClick();
    void btnSaveProtocolClick();
    void SaveProtocol(const std::string& txtPath);
    void cbPhotometricCalibrationClick();
    // After the confirmation: every image reloaded with the box's state.
    void ReloadImagesForCalibration();
    void GridPlanesEditingDone();
    void GridPlanesPickListSelect(int32_t column);
    void GridPlanesCheckboxToggled();

    void ReadControls();
    void WriteControls();
    void ReadGrid();
    void FillGrid();
    void ClearResults();
    void LoadPlaneImage(size_t plane);
    void StartCalculation();
    void UpdateRunStatus();
    void SetProgress(const std::string& text);
    void WorkerDone();
    void ShowResult(double elapsedSeconds);
    void SizeGridColumns();
    void LayoutForm();
    std::string InstrumentText() const;
    std::string StatusText() const;

    // ---- controls ----
    QWidget* PanelTools;
    QPushButton* btnAddImages;
    QPushButton* btnRemove;
    QPushButton* btnLoadTask;
    QPushButton* btnSaveTask;
    QPushButton* btnCalculate;
    QPushButton* btnStop;
    QPushButton* btnSaveProtocol;
    QPushButton* btnUseResult;
    QPushButton* btnClose;
    QCheckBox* cbPhotometricCalibration;
    QTableWidget* GridPlanes;
    QWidget* PanelOptions;
    QGroupBox* GroupInstrument;
    QLabel* LabelInstrument;
    QGroupBox* GroupMeasurement;
    QLabel* LabelGain;
    QLineEdit* edGain;
    QLabel* LabelReadNoise;
    QLineEdit* edReadNoise;
    QLabel* LabelSaturation;
    QLineEdit* edSaturation;
    QLabel* LabelOrder;
    QLineEdit* edOrder;
    QGroupBox* GroupReconstruction;
    QLabel* LabelVariance;
    QComboBox* cbVariance;
    QLabel* LabelStart;
    QComboBox* cbStart;
    QLabel* LabelPropagation;
    QComboBox* cbPropagation;
    QCheckBox* cbPrecise;
    QCheckBox* cbLeaveOneOut;
    QCheckBox* cbFitShifts;
    QCheckBox* cbUnknownOffset;
    QCheckBox* cbFitPositions;
    QCheckBox* cbDiscScale;
    QCheckBox* cbObstructionFromDiscs;
    QCheckBox* cbPupilShape;
    QCheckBox* cbObstructionOffset;
    QCheckBox* cbFitBlur;
    QCheckBox* cbFitAmplitude;
    QCheckBox* cbFitComa;
    QCheckBox* cbResidualAmplitude;
    QCheckBox* cbWeightCheck;
    QPlainTextEdit* MemoProtocol;
    QLabel* StatusBar;
    QTimer* TestTimer;
    QTimer* StatusTimer;
    platform::TOpenDialog OpenDialogImages;
    platform::TOpenDialog OpenDialogTask;
    platform::TSaveDialog SaveDialogTask;
    platform::TSaveDialog SaveDialogProtocol;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormCreate();
    void SetRunning(bool running);
    void SetStatus(const std::string& text);
    void ReloadImages();
    void TestTimerTick();
    void FinishTestRun();
    // Refuses (false) with the status text while a run is going.
    bool CanClose();

    bool running_ = false;
    bool unattended_ = false;
    bool fillingGrid_ = false;
    std::string testTaskPath_;
    int32_t testPhase_ = 0; // 0 idle, 1 first tick due, 2 timed stop, 3 stop-file poll
    std::string progressText_;
    double startSeconds_ = 0;
    TDiffractionImageLoader loader_;
    std::string title_;
    std::shared_ptr<TMultiPlaneWorker> worker_;
    std::shared_ptr<TMultiPlaneLink> link_;
    platform::TThread thread_;
};

} // namespace roddier
