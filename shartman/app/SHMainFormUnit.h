#pragma once
// The OrvoSHartman main window: tool bar, menus, the pages "Sensor and calibration",
// "Measurement images" and "Result", the status line, the nine zoomable pictures with their
// popup menu and the pupil editor on the spot picture, the settings file and closing. Controls
// are placed with the class library's absolute geometry; LayoutResize keeps the pictures in
// proportion. The evaluations run as the engine's EvaluateMeasurement on a worker; the window
// reads its controls before and draws the outcome after.

#include "foucault/shared/ui/OrvoPupilEdit.h"
#include "framework/app/OrvoAnalyserApp.h"
#include "framework/app/OrvoAnalysisRun.h"
#include "framework/app/OrvoJobRunner.h"
#include "framework/runtime/OrvoContract.h"
#include "framework/views/OrvoProtocolFormUnit.h"
#include "framework/views/OrvoViewGallery.h"
#include "framework/views/OrvoZoom.h"
#include "interferogram/engine/IFOptics.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/ImageControl.h"
#include "shartman/engine/SHSet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shartman
{

using platform::TImage;
using platform::TMouseButton;
using platform::TShiftState;

inline constexpr const char* SHProgramName = "OrvoSHartman";
// The settings file an older version kept beside the program.
inline constexpr const char* SHLegacySettingsName = "Tiberane.ini";
inline constexpr int32_t SHMaxImages = 200;
inline constexpr const char* SHSelfTestFolderPrefix = "orvoshartman-test-";
inline constexpr const char* SHSelfTestStatusFile = "sh_gui_status.txt";
// The exit code of a self-test whose protocol could not be printed.
inline constexpr int32_t SHSelfTestPrintFailed = 3;
// The status of an evaluation command refused while an evaluation runs.
inline constexpr const char* SHRunBusyText = "An evaluation is under way - wait for its end.";

// ".json", ".txt" or ".cal" in any letter case.
bool IsCalibrationFileName(const std::string& fileName);

// The folder searched for the settings files of older versions; empty: the program's folder.
extern std::string SHLegacySettingsDir;
// The settings file (ProgramConfigFile of the program), taken over from an older file first.
std::string SHSettingsFileName();

// The window's open dialog with its filter list and start folder.
using TSHOpenDialog = platform::TOpenDialog;
using TSHSaveDialog = platform::TSaveDialog;

// Background of the reliability panel for a grade.
platform::TColor SHReliabilityColor(TSHReliability grade);
// The cross-sections of a result's map: x from -1 to 1 over the rows, the middle row and the
// middle column read from the last row upwards; NaN outside the mask.
void ResultCrossSections(const TSHResult& result, framework::TDoubleVector& x, framework::TDoubleVector& horizontal,
                         framework::TDoubleVector& vertical);
// The picture of the reference page: the reference image (calibrated as the reference is) for
// the source csImage, else the first enabled image that loads; empty when there is none.
TDoubleImage SHReferencePicture(TSHMeasurement& m);

// What an evaluation's worker gets and gives: a copy of the window's measurement and reference,
// what the engine computes from them, and the reference picture when the reference is built.
struct TSHEvaluationJob
{
    TSHMeasurement Measurement;
    TSHReference Reference;
    TSHResult Result;
    TSHEvaluationRun Run;
    TDoubleImage ReferencePicture;
    bool Analysis = false, Quiet = false;
};

// The state that the window's source files share (see the class below).
struct TSHWindowState
{
    TSHMeasurement Measurement;
    TSHReference Reference;
    std::string ReferenceError;
    TDoubleImage ReferencePicture;
    bool ReferenceStale = true;
    bool EvaluationsStale = true;
    TSHPupil AutoPupilCircle;
    TSHResult Result;
    interferogram::TOpticsResult Optics;
    std::string SetFileName;
    bool Updating = false;
    bool Modified = false;
    int32_t CurrentImage = -1;
    std::string LastDir;
    std::string ProgramVersionText;
    std::string AutomationArg;
    std::string TestOutDir;
    framework::TOrvoContract Contract;
    bool JobSetLoaded = false, JobStarted = false, ParentGone = false;
    // The outcome the program ends with (job and self-test modes).
    int32_t ExitCode = 0;
    // The evaluation run: a change of the measurement while it runs stops it and drops its
    // outcome; a close asked for meanwhile stops it and closes when it has ended; the stop file
    // or the controller's end stops a batch job's run.
    bool RunInvalidated = false, CloseAfterRun = false, JobStopRequested = false;
    framework::TContractStopWatch StopWatch;
};

class TSHMainForm : public QMainWindow, public framework::TAnalyserWindow, public TSHWindowState
{
public:
    explicit TSHMainForm(QWidget* parent = nullptr);
    ~TSHMainForm() override;

    // ---- controls ----------------------------------------------------------------------
    QWidget *PanelToolbar, *PanelStatus;
    TImage* ImageLogo;
    QPushButton *btNew, *btOpenSet, *btSaveSet, *btReference, *btAddImages, *btAnalyze, *btShowProtocol,
        *btSaveProtocol, *btExportWft;
    QLabel* lbStatus;
    QTabWidget* PageMain;
    QWidget *tsSetup, *tsImages, *tsResult;

    // "Sensor and calibration".
    QGroupBox *GroupSensor, *GroupSystem, *GroupCalib;
    QLineEdit *edTitle, *edPitch, *edLensF, *edPixel, *edLambda, *edDiameter, *edFocal, *edObstruction, *edConic;
    QCheckBox *cbFlipX, *cbFlipY, *cbInvertSign;
    QComboBox *cbTestMode, *cbCalSource;
    QLabel *lbFocal, *lbConic, *lbSystemInfo, *lbSensorInfo, *lbCalFile, *lbRefInfo;
    QPushButton *btLoadRefImage, *btLoadCalFile, *btSaveCalFile;
    TImage* ImageReference;

    // "Measurement images".
    QWidget *pnImagesLeft, *pnImagesMid, *pnImagesRight;
    QGroupBox *GroupImages, *GroupDark, *GroupOptions;
    QTableWidget* gridImages;
    QPushButton *btAddImages2, *btRemoveImage, *btClearImages, *btDarkFile, *btEvaluate, *btAutoPupil;
    QCheckBox *cbImageEnabled, *cbDarkSubtract, *cbDarkRef, *cbRemoveDefocus, *cbPupilManual, *cbEditPupil;
    QLabel *lbDarkFile, *lbImageInfo;
    QComboBox *cbChannel, *cbRecon;
    QSpinBox* seOrder;
    QLineEdit *edThreshold, *edMinFlux;
    QDoubleSpinBox *seCx, *seCy, *seR;
    TImage *ImageSpots, *ImageStability, *ImageTilt;

    // "Result".
    QFrame *pnReliability, *pnResultBody, *pnResTop, *pnResBottom;
    QLabel* lbReliability;
    TImage *ImageMap, *ImageProfile, *ImageZernike, *ImagePSF, *ImageMTF;
    QTableWidget* gridResult;
    QPlainTextEdit* MemoSummary;

    platform::TPopupMenu* pmImage;
    QAction *miImageFit, *miImageSave, *miImageSaveFull;
    QAction *mnNew, *mnOpenSet, *mnSaveSet, *mnRefImage, *mnCalFile, *mnSaveCal, *mnAddImages, *mnCalFrames,
        *mnShowProtocol, *mnSaveProtocol, *mnExportWft, *mnExit, *mnAnalyze, *mnEvaluate, *mnAutoPupil, *mnUserGuide,
        *mnAbout;
    QTimer *tmTest, *tmRedraw;

    TSHOpenDialog OpenDialog, OpenRefDialog, OpenCalDialog, OpenSetDialog;
    TSHSaveDialog SaveCalDialog, SaveSetDialog, SaveDialog, SaveWftDialog, SaveImageDialog;

    // The zoomers of the nine pictures and the pupil editor on the spot picture.
    framework::TViewGallery Zoomers;
    std::unique_ptr<foucault::TPupilEditor> PupilEditor;

    // ---- hooks for tests -----------------------------------------------------------------
    // Each picture that tmRedrawTimer draws again.
    std::function<void(TImage* picture)> OnPictureRedraw;
    // Design pixels to window pixels; empty: FitScaleDesign of the window.
    std::function<int32_t(int32_t design)> DesignScale;
    // Counted by the change-handler tests: reference builds and spot evaluations.
    std::function<void()> OnReferenceBuilt, OnSpotsEvaluated;

    // ---- the window's services ----------------------------------------------------------
    QWidget* MainWidget() override { return this; }
    void StartTestSet(const std::string& text) override;
    void StartJob(const framework::TOrvoContract& contract) override;
    void OpenFiles(const std::vector<std::string>& files) override;
    bool StartsMaximized() const override { return false; }
    int32_t Outcome() const override { return ExitCode; }
    // The entry points the start-up called, in order (for the start-up tests).
    std::vector<std::string> StartCalls;

    bool Automated() const { return !AutomationArg.empty(); }
    void SetStatus(const std::string& text);
    std::string StatusText() const;
    void MarkModified();
    bool ConfirmDiscard();
    framework::TImageZoomer* FindZoomer(const QWidget* control) const;
    framework::TImageZoomer* ZoomerUnderMouse() const;
    void LoadSettings();
    void SaveSettings();
    std::vector<TImage*> Pictures() const;

    // Layout.
    int32_t S(int32_t design) const;
    void LayoutResize(QWidget* sender);
    // Lays out the images and result pages at the size of the page shown, though the tabs never
    // showed them: a job draws its protocol pictures at the sizes the window gives these views.
    void LayoutUnshownPages();
    void RestartRedrawTimer();
    void tmRedrawTimer();
    void GridResize(QTableWidget* grid);

    // Mouse on the pictures.
    void ZoomImageMouseDown(TImage* sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y);
    void ZoomImageMouseMove(TImage* sender, TShiftState shift, int32_t x, int32_t y);
    void ZoomImageMouseUp(TImage* sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y);
    void ZoomImageMouseWheel(QWidget* sender, TShiftState shift, int32_t wheelDelta, QPoint mousePos, bool& handled);
    void FormMouseWheel(TShiftState shift, int32_t wheelDelta, QPoint mousePos, bool& handled);
    void ZoomImageDblClick(TImage* sender);

    // Picture menu.
    void pmImagePopup(platform::TPopupMenu* sender);
    void miImageFitClick();
    void miImageSaveClick();
    void miImageSaveFullClick();
    void SavePicture(TImage* control, bool full);

    // Frame commands.
    bool FormCloseQuery();
    void btAboutClick();
    void btCloseClick();
    void mnHelpClick();

    // Set-up page, sensor info and reference (SHMainFormSetup.cpp).
    void ShowSetup();
    std::string ReadSetup();
    void UpdateSetupEnabling();
    void TitleEditChange();
    void SensorEditChange();
    void MirrorEditChange();
    void OptionsChange();
    void SpotOptionsChange();
    void PupilEditChange();
    void CalSourceChange();
    void ShowSensorInfo();
    void ShowCalibrationInfo();
    void DrawReference(double zoom = 1, double centerX = 0, double centerY = 0);
    bool EnsureReference(bool quiet);
    // The window's part of a reference build: its error (empty: built), status, message box,
    // staleness and the reference page.
    bool ShowReferenceOutcome(const std::string& error, bool quiet);
    void SetReferenceImage(const std::string& fileName);
    bool LoadCalibration(const std::string& fileName);
    void btLoadRefImageClick();
    void btLoadCalFileClick();
    void btSaveCalFileClick();
    void RefreshAll();

    // Images, calibration frames and the pupil (SHMainFormImages.cpp).
    void ShowImagesGrid();
    TSHPupil CurrentPupil() const;
    void DrawSpots(double zoom = 1, double centerX = 0, double centerY = 0);
    void RedrawSpots();
    // Where the spot picture puts the image: scale and offsets of the picture of the zoomer.
    void SpotPictureLayout(double& scale, double& left, double& top) const;
    void PictureToImage(double px, double py, double& ix, double& iy) const;
    void ImageToPicture(double ix, double iy, double& px, double& py) const;
    bool PupilCanEdit() const;
    bool PupilGetCircle(foucault::TPupilCircle& circle) const;
    void PupilPreview(const foucault::TPupilCircle& circle);
    void PupilChanged(const foucault::TPupilCircle& circle, foucault::TPupilDrag kind);
    void AddImageFiles(const std::vector<std::string>& files);
    void btAddImagesClick();
    void btRemoveImageClick();
    void btClearImagesClick();
    void cbImageEnabledChange();
    void gridImagesSelection(int32_t column, int32_t row);
    void ShowCalibFrames();
    void ApplyCalibFrames();
    void DarkOptionsChange();
    void btDarkFileClick();
    void btAutoPupilClick();

    // Evaluation and the result pages (SHMainFormResult.cpp).
    void btEvaluateClick();
    void btAnalyzeClick();
    // Run the evaluation to its end and answer its outcome (jobs, self-tests, internal rebuilds).
    bool EvaluateSpots(bool quiet);
    bool Analyze(bool quiet);
    bool RunEvaluationToEnd(bool analysis, bool quiet);
    // Reads the controls and starts the evaluation ("Evaluate the spots" without `analysis`);
    // `then` gets its outcome on the GUI thread. False when it did not start (busy, or the
    // controls' error, reported as the commands report it).
    bool StartEvaluation(bool analysis, bool quiet, std::function<void(bool ok)> then = {});
    bool EvaluationBusy() const { return Run && Run->Busy(); }
    // The close query's part: while an evaluation runs, a close stops it and waits for its end.
    bool CloseStopsEvaluation();
    // A batch job's analysis was stopped (a close, the stop file, the controller's end).
    bool EvaluationStopRequested() const { return CloseAfterRun || JobStopRequested; }
    bool ShowEvaluationProgress(const std::string& stage, double fraction);
    bool EvaluationDone(TSHEvaluationJob& job, bool buildReference, bool measureSpots, std::exception_ptr failure);
    bool ShowSpotsOutcome(const TSHEvaluationRun& run, bool quiet);
    bool ShowAnalysisOutcome(bool quiet);
    void ShowResult();
    void DrawResultPictures();
    void DrawImageCharts();
    void UpdateCommands();
    void ClearResult();
    void InvalidateEvaluation();

    // Set, protocol and export commands (SHMainFormCommands.cpp).
    void btNewClick();
    void btOpenSetClick();
    void btSaveSetClick();
    bool OpenSet(const std::string& fileName);
    bool SaveSetTo(const std::string& fileName);
    void FormDropFiles(const std::vector<std::string>& files);
    void OpenFileList(const std::vector<std::string>& files);
    void btShowProtocolClick();
    void btSaveProtocolClick();
    void btExportWftClick();
    // The protocol pictures (the zoomers' whole pictures) and its header.
    void BuildProtocolPictures(framework::TProtocolPictures& pictures, framework::TProtocolHeader& header);
    std::string ProtocolText() const;
    // The text protocol under fileName and the pictures shown beside it (<base>_MAP.png, ...);
    // raises on the first file that cannot be written.
    void WriteProtocolFiles(const std::string& fileName);
    const platform::TPicture& ProtocolPicture(TImage* control) const;

    // Job and self-test modes (SHMainFormJob.cpp).
    void tmTestTimer();
    bool WriteJobOutputs(std::string& error);
    void JobStep();
    void RunSelfTest();
    void RunSelfTestSteps(const framework::TTestSetText& test, std::vector<std::string>& log);
    void ShowPageAndCapture(QWidget* page, const std::string& fileName);
    void TestZoomViews(std::vector<std::string>& log);
    // True while a timer step runs: a tick that comes meanwhile does nothing.
    bool InTimerStep = false;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateControls();
    void CreateSetupPage();
    void CreateImagesPage();
    void CreateResultPage();
    void CreateMenus();
    void CreateDialogs();
    void CreateZoomers();
    void ConnectHandlers();
    void FormCreate();
    void FormDestroy();
    bool ReadNumberField(QLineEdit* edit, const std::string& label, double& field, std::string& error);
    // The edit of the last ReadSetup's invalid number (null when every number parsed).
    QWidget* RefusedField = nullptr;
    bool destroyed_ = false;
    // Made by the first evaluation; its end waits for a running worker.
    std::unique_ptr<framework::TAnalysisRun> Run;
};

} // namespace shartman
