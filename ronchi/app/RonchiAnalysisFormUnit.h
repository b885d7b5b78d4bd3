#pragma once
// The OrvoRonchi main window: the image set with its list and per-image settings, the geometry
// views with the pupil editor, the analysis run in a worker thread with its progress and stop,
// the fit and result tabs, the protocol and export commands, the settings file, and the job and
// self-test modes. Controls are placed with the class library's absolute geometry; the layout
// routines keep the pictures square. The GUI thread owns everything but the run's own copies.

#include "foucault/shared/ui/OrvoPupilEdit.h"
#include "framework/app/OrvoAnalyserApp.h"
#include "framework/app/OrvoAnalysisRun.h"
#include "framework/app/OrvoJobRunner.h"
#include "framework/runtime/OrvoContract.h"
#include "framework/views/OrvoProtocolFormUnit.h"
#include "framework/views/OrvoZoom.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/ImageControl.h"
#include "ronchi/app/RonchiAnalysisRun.h"
#include "ronchi/app/RonchiFormRules.h"
#include "ronchi/shared/RonchiImageSet.h"
#include "ronchi/shared/RonchiOptical.h"
#include "ronchi/shared/RonchiReport.h"
#include "ronchi/shared/RonchiValidation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ronchi
{

using platform::TImage;

class TRonchiAnalysisForm;

// The folder searched for the settings files of older versions; empty: the program's folder.
extern std::string RonchiLegacySettingsDir;
std::string RonchiSettingsFileName();

// One of the two sets of per-image controls (Input tab, Geometry tab).
struct TDetailPanel
{
    QGroupBox* Group = nullptr;
    QLabel* FileLabel = nullptr;
    QComboBox *Channel = nullptr, *Side = nullptr, *Turn = nullptr, *OrientMode = nullptr, *CamTurn = nullptr;
    QCheckBox* Enabled = nullptr;
    QLineEdit* Z = nullptr;
    QDoubleSpinBox *Cx = nullptr, *Cy = nullptr, *R = nullptr;
    QPushButton* AutoPupil = nullptr;
};

class TRonchiAnalysisForm : public QMainWindow, public framework::TAnalyserWindow
{
public:
    explicit TRonchiAnalysisForm(QWidget* parent = nullptr);
    ~TRonchiAnalysisForm() override;

    // ---- controls ----------------------------------------------------------------------------
    QWidget *PanelToolbar, *PanelStatus;
    TImage* ImageLogo;
    QPushButton *btOpenSet, *btSaveSet, *btAddImages, *btAnalyze, *btShowProtocol, *btSaveProtocol, *btExportWft,
        *btStop;
    QLabel* lbStatus;
    QProgressBar* pbProgress;
    QTabWidget* PageResults;
    QWidget *tsInput, *tsGeometry, *tsFit, *tsResult;

    // Input tab.
    QWidget *pnInputLeft, *pnInputRight;
    QGroupBox *GroupInstrument, *GroupAnalysis, *GroupImages, *GroupDetail, *GroupDark;
    QLineEdit *edAperture, *edFocal, *edObstruction, *edLambda, *edLines, *edZTol, *edSameZTol, *edAngleTol;
    QCheckBox *cbDoublePass, *cbTrefoil, *cbValidate, *cbExcludeComa, *cbExcludeAstigmatism, *cbExcludeSpherical;
    QTableWidget* gridImages;
    QPushButton *btRemoveImageInput, *btImageUp, *btImageDown, *btReference, *btAutoOrient, *btDarkFile;
    QLabel *lbSelFile, *lbSelInfoInput, *lbOrientWarn, *lbDarkFile, *lbSetFile;
    QComboBox *cbChannel, *cbSide, *cbTurn, *cbOrientMode, *cbCamTurn;
    QCheckBox *cbEnabled, *cbDarkSubtract;
    QLineEdit* edZ;
    QDoubleSpinBox *seCx, *seCy, *seR;
    QPushButton* btAutoPupil;
    TImage *ImagePreview, *ImagePreviewCommon;

    // Geometry tab.
    QWidget *pnGeoLeft, *pnGeoRight;
    QGroupBox* GroupGeoDetail;
    QLabel *lbSelFileG, *lbSelInfo, *lbOrientInfo, *lbGroups;
    QComboBox *cbChannelG, *cbSideG, *cbTurnG, *cbOrientModeG, *cbCamTurnG;
    QCheckBox *cbEnabledG, *cbEditPupilG;
    QLineEdit* edZG;
    QDoubleSpinBox *seCxG, *seCyG, *seRG;
    QPushButton* btAutoPupilG;
    TImage *ImageRef, *ImageSel, *ImageSelCommon;
    std::array<TImage*, 8> ImageThumb{};
    std::array<QLabel*, 8> lbThumb{};

    // Fit tab.
    QComboBox* cbFitImage;
    QLabel* lbFitSel;
    TImage *ImageFitA, *ImageModelA, *ImageResA;
    QTableWidget* gridFit;

    // Result tab.
    QFrame *pnReliability, *pnResultBody, *pnResultRight;
    QLabel* lbReliability;
    TImage *ImageMap, *ImagePSF, *ImageMTF;
    QTableWidget* GridModes;
    QPlainTextEdit* MemoSummary;

    platform::TPopupMenu* pmImage;
    QAction *miImageFit, *miImageSave, *miImageSaveFull;
    QAction *mnAddImages, *mnOpenSet, *mnSaveSet, *mnDarkFile, *mnShowProtocol, *mnSaveProtocol, *mnExportWft, *mnExit,
        *mnAnalyze, *mnStop, *mnAutoOrient, *mnUserGuide, *mnAbout;
    QTimer* tmTest;

    platform::TOpenDialog OpenDialog, OpenSetDialog;
    platform::TSaveDialog SaveSetDialog, SaveDialog, SaveImageDialog;

    // ---- window state --------------------------------------------------------------------------
    TRonchiImageSet ImageSet;
    framework::TImageZoomSet ZoomSet;
    std::unique_ptr<foucault::TPupilEditor> PupilEditor;
    platform::TPicture FitOverview;
    std::vector<platform::TPicture> FitPictures;
    TOpticalAnalysisData PsfData;
    std::array<TDetailPanel, 2> Details;
    int32_t SelectedImage = -1;
    std::string SetFileName;
    bool UpdatingControls = false;

    // Run state.
    // The shell's worker run: "running" everywhere in the window means it is busy.
    framework::TAnalysisRun* Run = new framework::TAnalysisRun(this);
    bool Finishing = false;
    std::shared_ptr<TRonchiProgress> Progress;
    TProgressDisplay Display;

    // Result state.
    TRonchiObservations Observations;
    std::vector<int32_t> ObservationImage;
    std::vector<bool> SideUnknown;
    TRonchiFitOptions FitOptions;
    TRonchiOptics Optics;
    TRonchiFitResult FitResult;
    bool Validated = false;
    TRonchiValidationResult ValidationResult;
    double CostRatio = 0;
    bool SidesSearched = false;
    bool HasResult = false;
    std::string ResultTime, SetSummary, BaseName;

    // Unattended runs.
    framework::TOrvoContract Contract;
    bool TestRun = false; // the window is driven by a self-test or a batch job: TestItems exist
    std::vector<std::string> TestItems;
    bool SetMode = false;
    std::string TestOutDir, PrinterName;
    double StopAfterSeconds = 0;
    bool SaveSetOnClose = false;
    bool ParentEnded = false;
    bool JobStarted = false;
    std::vector<std::string> ProgressLog;
    int32_t ExitCode = 0;

    // Layout.
    int32_t PendingRedraw = 0;
    bool RedrawQueued = false;

    // ---- hooks for tests ------------------------------------------------------------------------
    // The clock of the run in days (0 at the Pascal epoch); empty: the system clock.
    std::function<double()> Clock;
    // The screen's pixels per inch for ScaledPx; empty: the window's logical dpi.
    std::function<double()> PixelsPerInch;
    // Each picture group that the deferred redraw draws (bits 1, 2, 4).
    std::function<void(int32_t bit)> OnRedraw;
    // Whether the controller's process has ended, asked by the close query; empty: ParentEnded.
    std::function<bool()> ControllerEnded;
    // Adjusts the fit options of a run before its worker starts (fewer starts in tests).
    std::function<void(TRonchiFitOptions&)> OnFitOptions;
    // Stands in for the fit of a run.
    TRonchiFitFunction FitOverride;
    // The entry points the start-up called, in order.
    std::vector<std::string> StartCalls;

    // ---- the shell ----------------------------------------------------------------------------
    QWidget* MainWidget() override { return this; }
    void StartTestSet(const std::string& text) override;
    void StartJob(const framework::TOrvoContract& contract) override;
    void OpenFiles(const std::vector<std::string>& files) override;
    bool StartsMaximized() const override { return StartMaximized; }
    int32_t Outcome() const override { return ExitCode; }
    bool StartMaximized = false;

    // ---- frame (RonchiAnalysisFormUnit.cpp) ------------------------------------------------------
    void FormCreate();
    void FormDestroy();
    bool FormCloseQuery();
    void LoadSettings();
    void SaveSettings();
    void mnHelpClick();
    double ReadNumberEdit(QLineEdit* edit, const std::string& name, double minimum, double maximum) const;
    TRonchiOptics ReadOpticsEdits() const;
    double ObstructionFromEdit() const;
    void ApplyEditsToSet();
    void ShowSetSettings();
    bool Unattended() const { return TestRun; }
    bool IsRunning() const { return Run->Busy(); }
    void SetStatus(const std::string& text);
    std::string StatusText() const;
    double Now() const;
    void btAboutClick();
    void btCloseClick();
    // Layout and command states.
    int32_t ScaledPx(int32_t n) const;
    void FitGridColumn(QTableWidget* grid, int32_t column, int32_t minimum);
    void GridFillResize(QTableWidget* grid);
    void LayoutResize(QWidget* sender);
    void FitReliabilityBar();
    void RequestRedraw(int32_t bits);
    void FlushRedraw();
    void UpdateCommandStates();
    // Pupil editor and zoom callbacks.
    bool PupilEditAllowed();
    bool GetPupilCircle(foucault::TPupilCircle& circle);
    void GetImageViewFit(double& scale, double& offsetX, double& offsetY);
    void ViewToImage(double vx, double vy, double& ix, double& iy);
    void ImageToView(double ix, double iy, double& vx, double& vy);
    void PupilEditPreview(const foucault::TPupilCircle& circle);
    void PupilEditDone(const foucault::TPupilCircle& circle, foucault::TPupilDrag kind);
    std::string PictureBaseName() const;

    // ---- images, details, views (RonchiFormImages.cpp) -------------------------------------------
    void FormDropFiles(const std::vector<std::string>& files);
    void btAddImagesClick();
    void AddImageFiles(const std::vector<std::string>& files);
    void OpenSetFile(const std::string& name);
    void btOpenSetClick();
    void btSaveSetClick();
    bool SaveSetTo(const std::string& name);
    void ShowSetFile(const std::string& name);
    void btRemoveImageClick();
    void btImageMoveClick(bool up);
    void btReferenceClick();
    void btAutoOrientClick();
    bool HasSelection() const;
    void SelectImage(int32_t index);
    void gridImagesSelection(int32_t row);
    void ThumbClick(TImage* sender);
    void RefreshImageViews();
    void FillImagesGrid();
    void ShowDetailControls(int32_t set);
    void ShowDetails();
    void ShowSelectedInfo();
    bool IsGeometryControl(const QWidget* control) const;
    void DetailChange(QWidget* sender);
    void cbChannelChange(QWidget* sender);
    void ReanalyzeImage(int32_t index, bool automatic);
    void SettingChange();
    void ShowDarkFile();
    void ReanalyzeAllForDark();
    void cbDarkSubtractChange();
    void btDarkFileClick();
    void ShowGrayImage(const TDoubleImage& image, const TByteMask* mask, TImage* control, const TGrayOverlayInfo& info);
    void ShowEntryPreview(const TRonchiImageEntry* entry, TImage* control, double obstruction);
    void DrawGeometryViews();
    void PupilEditChange(QWidget* sender);
    void btAutoPupilClick();

    // ---- analysis and results (RonchiFormAnalysis.cpp) --------------------------------------------
    // What Analyze says while a run is under way.
    static constexpr const char* RunBusyText =
        "The calculation is still running - stop it with the Stop button (bottom right) first.";
    void btAnalyzeClick();
    // One report of the run: a status text, or the progress display with the unattended stops.
    bool ShowRunNews(const TRonchiRunNews& news);
    void btStopClick();
    void ShowProgressControls(bool on);
    // The run has ended (failure: what it raised, or null).
    void RunEnded(TRonchiWorker& worker, std::exception_ptr failure);
    void AnalysisFinished(TRonchiWorker& worker);
    void ClearResults();
    void ShowResults();
    void ShowFitImage(int32_t index);
    void cbFitImageChange();
    void gridFitSelection(int32_t row);
    void BuildFitPictures();
    void DrawResultPictures();

    // ---- protocol and export (RonchiFormCommands.cpp) -----------------------------------------------
    TRonchiReportInput BuildReportInput() const;
    framework::TProtocolHeader BuildProtocolHeader() const;
    framework::TProtocolPictures BuildProtocolPictures();
    std::string ResultTitleLine() const;
    void WriteProtocolFiles(const std::string& fileName);
    void SavePicturePng(const std::string& base, const platform::TPicture& picture, const std::string& suffix);
    void SaveControlPicture(QWidget* page, const std::string& fileName);
    void btShowProtocolClick();
    void btSaveProtocolClick();
    void btExportWftClick();

    // ---- job and self-test (RonchiFormJob.cpp) --------------------------------------------------
    void StartTest(const std::string& text) override;
    void StartTestItems(const std::vector<std::string>& items);
    void StartContract(const framework::TOrvoContract& contract);
    void TestTimerTimer();
    bool WriteJobResults(std::string& error);
    void FinishScriptedRun();
    // Waits (messages pumped) until the run has ended.
    void WaitForRun();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateControls();
    void CreateInputTab();
    void CreateGeometryTab();
    void CreateFitTab();
    void CreateResultTab();
    void CreateMenus();
    void ConnectHandlers();
    void CreateDetailPanel(QGroupBox* group, TDetailPanel& panel, const char* suffix, bool input);
    void RunJob();
    // A batch job's stop file or the end of its controller, looked at once a second.
    bool JobStopDue();
    void RunSetTest();
    void RunPairTest();
    void SetTestSteps(const std::string& setFile);
    void AnalyseForTest();
    bool destroyed_ = false;
    bool closeAfterRun_ = false;
    // An unattended run's flow is going on: a close then asks it to stop.
    bool flowActive_ = false;
    bool closeRequested_ = false;
    std::string quietMarker_;
    framework::TContractStopWatch stopWatch_;
};

} // namespace ronchi
