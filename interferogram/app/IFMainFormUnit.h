#pragma once
// The OrvoIF main window: tool bar, menus, the pages "Optics and test", "Interferograms", "Phase",
// "Result" and "Average", the status bar, the per-user settings, the zoomable views with their
// popup menu, the optics and image-list inputs and the editing of the mirror outline over the
// preview. Controls are placed by ArrangeControls with absolute geometry. GUI thread only;
// the analysis runs on a worker thread of its own, which never touches the window.

#include "framework/app/OrvoAnalyserApp.h"
#include "framework/app/OrvoAnalysisRun.h"
#include "framework/app/OrvoJobRunner.h"
#include "framework/runtime/OrvoContract.h"
#include "framework/views/OrvoDraw.h"
#include "framework/views/OrvoProtocolFormUnit.h"
#include "framework/views/OrvoViewGallery.h"
#include "framework/views/OrvoZoom.h"
#include "interferogram/engine/IFOptics.h"
#include "interferogram/model/IFModel.h"
#include "interferogram/model/IFTexts.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/ImageControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace interferogram
{

using platform::TImage;
using platform::TMouseButton;
using platform::TShiftState;

// The class library's radio group: a titled box of radio buttons with one item index.
class TRadioGroup : public QGroupBox
{
public:
    TRadioGroup(QWidget* parent, const QString& name, const QString& caption, const QStringList& items);
    int32_t ItemIndex() const;
    void SetItemIndex(int32_t index);
    std::vector<QRadioButton*> Buttons;
};

// The folder of the settings files of older versions; empty: the program's folder.
extern std::string IFLegacySettingsDir;

// Background of the reliability panel.
platform::TColor ReliabilityColor(TIFReliability reliability);

namespace formparts
{
struct TRunJob;
} // namespace formparts

// The window's state in one record: the measurement and its results, the run, the editing and
// the job; tests set it directly.
struct TIFWindowState
{
    TIFMeasurement FMeas;
    std::vector<TIFPhaseResult> FPhase;
    std::vector<TIFWavefront> FWavefronts;
    std::vector<bool> FDirty;
    TIFResult FResult;
    TOpticsResult FOptics;
    framework::TContractStopWatch FStopWatch;
    std::string FSetFile;
    std::string FLastDir;
    bool FModified = false;
    bool FUpdating = false;
    // An analysis runs on the worker: the commands that change the set or its results are refused.
    bool FBusy = false;
    bool FStopRequested = false;
    // Called on the GUI thread when the window has shown a report of a running analysis, before it
    // answers the engine; a raise fails the item being analysed.
    std::function<void()> OnProgressShown;
    // The message loop turns inside a command that walks the item list: list-changing commands
    // wait until it returns.
    bool FListLocked = false;
    int32_t FDragMode = 0;
    TIFPupil FDragStartPupil;
    double FDragStartX = 0, FDragStartY = 0;
    int32_t FSelected = -1;
    std::vector<int32_t> FPhaseMap; // item index of each entry of cbPhaseImage
    std::string FQuietMarker;
    framework::TOrvoContract FContract;
    bool FJobSetOpened = false, FJobStarted = false, FParentGone = false;
    bool FLayoutReady = false;
    bool StartMaximized = false;
    bool FBatchRunning = false, FCloseRequested = false;
    // The outcome the program ends with (job and self-test modes).
    int32_t ExitCode = 0;
    std::string FTestOutDir;
    // The title of the map the result tab shows.
    std::string ResultMapTitle;
    // The titles (or placeholder texts) of the spectrum, wrapped phase, contrast and unwrapped views.
    std::vector<std::string> PhaseTitles;
};

class TIFMainForm : public QMainWindow, public framework::TAnalyserWindow, public TIFWindowState
{
public:
    explicit TIFMainForm(QWidget* parent = nullptr);
    ~TIFMainForm() override;

    // ---- controls ------------------------------------------------------------------------
    QWidget* PanelToolbar;
    TImage* ImageLogo;
    QPushButton *btNew, *btOpenSet, *btSaveSet, *btAddImages, *btAnalyze, *btShowProtocol, *btSaveProtocol,
        *btExportWft;
    QTabWidget* PageMain;
    QWidget *tsSetup, *tsImages, *tsPhase, *tsResult, *tsAverage;
    QWidget* PanelStatus;
    QLabel* lbStatus;
    QProgressBar* pbProgress;
    QPushButton* btStop;
    QAction *mnNew, *mnOpenSet, *mnSaveSet, *mnAddImages, *mnDark, *mnShowProtocol, *mnSaveProtocol, *mnExportWft,
        *mnExit, *mnAnalyze, *mnStop, *mnUserGuide, *mnAbout;

    // Setup page.
    QGroupBox *gbOptics, *gbTest, *gbAnalysis, *gbDark;
    QLineEdit *edTitle, *edDiameter, *edFocal, *edRoc, *edConic, *edObstruction;
    QLabel *lbFocal, *lbRoc, *lbBeamSep, *lbBeamAngle;
    QComboBox* cbWavelength;
    TRadioGroup* rgTestType;
    QCheckBox *cbArtificialNull, *cbAutoInvert, *cbBathCorr;
    QLineEdit *edBeamSep, *edBeamAngle;
    QComboBox *cbMethod, *cbZernOrder, *cbChannel;
    QLineEdit *edFilterRel, *edDCRadius, *edEdgeMask, *edSmooth, *edMaxPupil, *edExtrapIter, *edMinContrast;
    QCheckBox *cbRefine, *cbRemoveAstig, *cbRemoveComa, *cbRemoveSph, *cbShowFringe, *cbAnnular, *cbRemoveStripes,
        *cbAdaptiveFilter;
    QCheckBox* cbDark;
    QPushButton* btDark;
    QLabel* lbDarkFile;

    // Interferogram page.
    QTreeWidget* lvImages;
    QPushButton *btRemoveImage, *btClearImages;
    QLabel* lbImageCount;
    QGroupBox* gbItem;
    QCheckBox *cbItemEnabled, *cbItemInvert, *cbEditOutline;
    QLineEdit *edRotation, *edPsiStep, *edGroup, *edPupilX, *edPupilY, *edPupilR, *edPupilObs;
    QPushButton *btPupilApply, *btPupilAuto, *btShadowCentre;
    QLabel* lbItemInfo;
    TImage* ImagePreview;
    QLabel* lbPreview;

    // Phase, result and average pages.
    QComboBox* cbPhaseImage;
    QLabel *lbPhaseInfo, *lbPhaseHelp;
    QFrame* pnReliability;
    QLabel* lbReliability;
    TImage *ImageSpectrum, *ImageWrapped, *ImageModulation, *ImageUnwrapped;
    TImage *ImageMap, *ImageProfile, *ImagePSF, *ImageMTF, *ImageZernike;
    QComboBox* cbMapKind;
    QLabel *lbMapKind, *lbResultNotes;
    QPlainTextEdit* mmSummary;
    QGroupBox* gbAverage;
    QCheckBox *cbStandAstig, *cbRejectOutliers, *cbSignAgreement;
    QTreeWidget* lvAverage;
    QPlainTextEdit* mmAverage;
    TImage* ImageAstig;
    QLabel* lbAverageHelp;

    platform::TPopupMenu* pmImage;
    QAction *miImageFit, *miImageSave, *miImageSaveFull;
    QTimer *tmTest, *tmRedraw;
    platform::TSaveDialog* SaveImageDialog;

    // ---- services --------------------------------------------------------------------------
    void SetStatus(const std::string& text);
    std::string StatusText() const;
    void MarkModified();
    void UpdateButtons();
    bool ConfirmSaveModified();
    framework::TImageZoomer* ZoomerOf(const TImage* image) const { return FGallery.ZoomerOf(image); }
    void OpenFiles(const std::vector<std::string>& files) override;
    bool OpenSet(const std::string& fileName);
    void LoadSettings();
    void SaveSettings();
    void ArrangeControls(QWidget* page);
    void SaveViewPicture(TImage* view, const platform::TPicture& picture);

    // Job mode and the GUI self-test, driven by tmTest (IFMainFormJob.cpp).
    void StartTestSet(const std::string& text) override;
    void StartJob(const framework::TOrvoContract& contract) override;
    QWidget* MainWidget() override { return this; }
    bool StartsMaximized() const override { return StartMaximized; }
    int32_t Outcome() const override { return ExitCode; }
    void tmTestTimer();
    void RunJob();
    // The protocol, the wavefront and result.ini of a job into its output folder; raises or
    // answers false with the error (the job runner reports the status around it).
    bool WriteJobOutputs(std::string& errorText);
    void RunSelfTest();
    void RunSelfTestSteps(const framework::TTestSetText& test, std::vector<std::string>& log);
    void SavePageScreenshot(QWidget* page, const std::string& fileName);
    // While a batch job runs, a close request (the controller's SIGTERM) stops it instead.
    bool JobCloseRefused();
    // A setup job whose set was opened saves it into the job's set file when the window closes;
    // false for other runs, else closes says whether the window may close.
    bool JobSetSavedOnClose(bool& closes);
    void PrintSelfTestProtocol(const std::string& printerName, std::vector<std::string>& log);

    // Inputs and the image list.
    void SetToControls();
    std::string ControlsToSet();
    // The field of the last ControlsToSet's refusal (null when it accepted every field).
    QWidget* FRefusedField = nullptr;
    void UpdateTestControls();
    TOrvoCalibMasters ActiveCalibMasters() const;
    void CalibrationSummary();
    void ReloadImages();
    void AddImageFiles(const std::vector<std::string>& names);
    void RefreshImageList();
    void ShowSelectedItem();
    void SizeItemArrays();
    void MarkAllDirty();
    void ClearResults();

    // The analysis run: every used item that changed since its last analysis, then the combined
    // result, through the engine's driver on the shell's worker run (FRun), which brings the
    // engine's reports and the run's end to the window on the GUI thread. StartAnalysis refuses
    // (False) or starts the run and returns. RunAnalysis starts the run and waits for its end
    // while the message loop turns; True when a result was combined. A run started while one is
    // under way is refused with RunBusyText.
    static constexpr const char* RunBusyText = "An analysis is under way - wait for its end or press Stop.";
    bool StartAnalysis(bool quiet);
    bool RunAnalysis(bool quiet);
    bool WaitForRun();
    void CombineResults();
    // Shows a report of the running analysis; True asks the engine to stop.
    bool ShowProgress(const std::string& text, double position);
    void SetBusy(bool on);
    void WriteSetupOutputs();
    void DropJobResult();
    void RedrawResultViews();
    void UpdateResultView();
    // The five pictures of the "Result" tab while there is no result: each with its own title.
    void DrawEmptyResultViews();
    void UpdateAverageView();
    void cbMapKindChange();
    void FillPhaseImages();
    void UpdatePhaseView();
    void cbPhaseImageChange();

    // Set and protocol files.
    bool SaveSet(const std::string& fileName);
    std::string BuildProtocolText();
    void BuildProtocolPreview(framework::TProtocolPictures& pictures, framework::TProtocolHeader& header);
    // The text protocol under FileName (CR LF), the pictures of the views that show one as
    // <base>_MAP.png, _PSF, _MTF, _PROFILE, _ZERN, _IGRAM, _PHASE and the Zernike table as
    // <base>_ZERNIKE.csv, each written durably; raises with the message on the first failure.
    void SaveProtocolOutputs(const std::string& fileName);
    void DoSaveProtocol();

    // Outline editing.
    void RenderPreview(double zoom, double centerX, double centerY);
    bool EditingOutline() const;
    bool ScreenToImage(int32_t x, int32_t y, double& ix, double& iy, double& perScreenPixel) const;
    int32_t HitTestOutline(bool ctrl, bool shift, double x, double y, double tolerance) const;
    void SetEditCursor(int32_t mode);
    void OutlineMouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y);
    void DragOutline(TShiftState shift, int32_t x, int32_t y);
    void EndOutlineDrag();
    int32_t SelfTestOutlineEditing(std::vector<std::string>& log);

    // ---- handlers --------------------------------------------------------------------------
    void FormCreate();
    void FormDestroy();
    bool FormCloseQuery();
    void FormDropFiles(const std::vector<std::string>& files);
    void TabResize(QWidget* page);
    void tmRedrawTimer();
    void ZoomImageMouseWheel(QWidget* sender, TShiftState shift, int32_t wheelDelta, QPoint mousePos, bool& handled);
    void ZoomImageMouseDown(TImage* sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y);
    void ZoomImageMouseMove(TImage* sender, TShiftState shift, int32_t x, int32_t y);
    void ZoomImageMouseUp(TImage* sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y);
    void ZoomImageDblClick(TImage* sender);
    void pmImagePopup(platform::TPopupMenu* sender);
    void miImageFitClick();
    void miImageSaveClick();
    void miImageSaveFullClick();
    void SetupChange(QObject* sender);
    void TestTypeClick();
    void DisplayChange();
    void ChannelChange();
    void DarkChange();
    void btDarkClick();
    void btAddImagesClick();
    void lvImagesSelectItem();
    void ItemChange(QObject* sender);
    void btRemoveImageClick();
    void btClearImagesClick();
    void btPupilApplyClick();
    void btPupilAutoClick();
    void btShadowCentreClick();
    void cbEditOutlineClick();
    void btNewClick();
    void btOpenSetClick();
    void btSaveSetClick();
    void btShowProtocolClick();
    void btSaveProtocolClick();
    void btAnalyzeClick();
    void btExportWftClick();
    void mnHelpClick();
    void btStopClick();
    void AverageChange();

    // The zoomable views with their popup and placeholders.
    framework::TViewGallery FGallery;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void CreateSetupPage();
    void CreateImagesPage();
    void CreateResultPages();
    void CreateMenus();
    void CreateZoomers();
    void ConnectHandlers();
    void ArrangeImagesPage(int32_t W, int32_t H);
    void ArrangePhasePage(int32_t W, int32_t H);
    void ArrangeResultPage(int32_t W, int32_t H);
    void ArrangeAveragePage(int32_t W, int32_t H);
    int32_t S(int32_t design);
    TIFImageItem* SelectedItem();
    double EffectiveObstruction(const TIFPupil& pupil) const;
    void ShowOutlineEdits(const TIFPupil& pupil);
    void ItemOutlineChanged(const std::string& status);
    void DrawResultProfile(const TDoubleImage& map, const TByteMask& mask);
    void DrawResultOptics();
    void DrawResultZernike();
    void DrawAstigScatter(const TDoubleVector& used0, const TDoubleVector& used45, const TDoubleVector& rejected0,
                          const TDoubleVector& rejected45);
    void ShowReliability();
    void ShowNoReliability();
    void DrawFourierPhase(const TIFPhaseResult& r);
    void DrawPsiPhase(const TIFPhaseResult& r);
    void DrawPhaseMaps(const TIFPhaseResult& r, const std::string& wrappedTitle);
    void RunFinished();
    bool destroyed_ = false;
    // The running analysis: its inputs and outcome (the worker's alone until it ended) and the
    // worker run that carries it.
    std::shared_ptr<formparts::TRunJob> FRunJob;
    framework::TAnalysisRun FRun;
    bool FRunQuiet = false, FRunOutcome = false, FRecombineAfterRun = false;
};

// The evaluator's about box: its name, description, companion line and version.
void ShowProgramAbout(QWidget* owner);

} // namespace interferogram
