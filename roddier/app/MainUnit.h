#pragma once
// TMainForm, the one main window of OrvoRoddier: every instrument, registration, solver and
// display setting of one INTRA/EXTRA pair analysis on the pages "1. Instrument and calibration",
// "2. Images and registration", "3. Results: wavefront and Zernike" and "4. Results: PSF,
// Ronchigram and MTF", the loaded images, their registration and the last result.
//
// Everything runs in the GUI thread but the pair's solve, which runs on a worker of its own while
// the window answers: the caption shows a wait note, the status bar the solve's progress and a
// Stop, and the commands that would change the pair wait for its end. Number edits hold the text
// as typed and are read leniently where a value is used (MainRules.h). Every refusal box goes through ShowMessageBox: while dialogs are off (an
// unattended run) it keeps the first message in BatchErrorText instead of asking anybody. The
// other questions and file choices go through the dialog service of platform/gui, which tests
// answer with a scoped answerer.
//
// Sources: MainUnit.cpp (controls, creation and destruction, self-test timers),
// MainUnitSettings.cpp (the shared routines, the model settings panel, the layout),
// MainUnitJob.cpp (the program's entry points into the window: job, set file, hooks),
// MainUnitImages.cpp (image input and display, pair registration), MainUnitCalc.cpp (the
// wavefront calculation, its report and its timing log).

#include "framework/app/OrvoAnalyserApp.h"
#include "framework/app/OrvoAnalysisRun.h"
#include "framework/image/FitsSimple.h"
#include "framework/runtime/OrvoContract.h"
#include "framework/views/OrvoZoom.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/ImageControl.h"
#include "roddier/app/AdvancedResultsUnit.h"
#include "roddier/app/MainCalcRules.h"
#include "roddier/app/MainExportRules.h"
#include "roddier/app/MainRules.h"
#include "roddier/chromatic/ChromaticOptions.h"
#include "roddier/core/PairEvaluation.h"
#include "roddier/core/RoddierCore_Advanced.h"
#include "roddier/core/RoddierReliability.h"
#include "roddier/core/WavefrontMapsUnit.h"
#include "roddier/multiframe/MultiFrameUnit.h"
#include "roddier/multiplane/DiffractionTask.h"
#include "roddier/shared/InstrumentCalibration.h"
#include "roddier/shared/InterferogramRender.h"
#include "roddier/shared/RoddierCore.h"
#include "roddier/shared/RoddierPupilGeometry.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace roddier
{

using platform::TImage;

// The class library's radio group: a titled box of exclusive items with one item index.
class TRadioGroup : public QGroupBox
{
public:
    TRadioGroup(const QString& title, const QStringList& items, QWidget* parent);
    int32_t ItemIndex() const;
    // -1 unticks every item. Runs OnClick like a click only when `notify` is set.
    void SetItemIndex(int32_t index, bool notify = false);
    QRadioButton* Item(int32_t index) const { return items_[size_t(index)]; }
    int32_t Count() const { return int32_t(items_.size()); }
    std::function<void()> OnClick;

private:
    std::vector<QRadioButton*> items_;
};

// The kinds of ShowMessageBox and its button sets, as the class library names them.
enum class TMsgDlgType
{
    mtError,
    mtWarning,
    mtInformation,
    mtConfirmation
};
enum class TMsgDlgButtons
{
    mbOK,
    mbYesNo,
    mbYesNoCancel
};
enum class TModalResult
{
    mrOK,
    mrYes,
    mrNo,
    mrCancel
};

// Adds a wait note to the window's caption for the life of the object: the caption is put back
// when the action ends, whatever happens.
class TWaitCaption
{
public:
    TWaitCaption(QWidget* form, const std::string& note);
    ~TWaitCaption();
    TWaitCaption(const TWaitCaption&) = delete;
    TWaitCaption& operator=(const TWaitCaption&) = delete;
    // The form's property that holds its caption without the note while a note is shown.
    static constexpr const char* PlainCaptionProperty = "orvoPlainCaption";

private:
    QWidget* form_;
    QString caption_;
    bool outermost_ = false;
};

// Shows the caption without the wait note for the life of the object (a message box that waits).
class TPlainCaption
{
public:
    explicit TPlainCaption(QWidget* form);
    ~TPlainCaption();
    TPlainCaption(const TPlainCaption&) = delete;
    TPlainCaption& operator=(const TPlainCaption&) = delete;

private:
    QWidget* form_;
    QString caption_;
};

// The state of the window; the set-file and job parts read and write it too.
struct TMainWindowState
{
    TDoubleImage IntraImage, ExtraImage;
    TDoubleImage RegisteredIntra, RegisteredExtra;
    std::string IntraFile, ExtraFile;
    framework::TFitsHeader IntraHeader, ExtraHeader;
    std::string LoadInfo, IntraInfo, ExtraInfo;
    TRegistrationResult RegistrationState;
    TPupilMappingResult PupilMapping;
    TWavefrontResult Result;
    TRoddierCalibration Calibration;
    bool ResultValid = false;
    TRoddierResultKind ResultKind = TRoddierResultKind::rkNone;
    bool StarMeansValid = false;
    int32_t StarCount = 0;
    double StarMeanRms = 0, StarMeanPv = 0, StarMeanStrehl = 0;
    std::string AutoDiscText, AutoDefocusText;
    std::string CausticsWarning;
    std::string CalcReport;
    std::string ReliabilityText;
    TRoddierReliability ReliabilityLevel = TRoddierReliability::rrLow;
    std::string StatisticsText;
    // Provenance of the result.
    std::string ResultsVersion, ResultTime, ResultSource, ResultBackend;
    int32_t ResultCounter = 0;
    int32_t ResultModeIndex = 0;
    double ResultSorResidual = 0;
    // The result is a SOR solve (that of the SOR mode, or the one a DM fit kept): its residual
    // says whether the result converged.
    bool ResultSolvedBySor = false;
    // Timing of the calculation actions.
    int32_t TimingDepth = 0;
    std::string TimingCaption;
    double TimingStartMs = 0;
    bool TimingDmPresent = false, TimingReportPresent = false, TimingLogWritten = false;
    TAdvancedDiagnostics DmDiagnostics;
    // The SOR iteration limit of the last pair evaluation (of the DM fit's seed in its timing).
    int32_t TimingSorIterations = 0;
    // The six string lists of the set's frames and the other analyses.
    std::vector<std::string> SetFrameList, SetMultiFrameOptions, MultiFrameLines, FieldSelection, SetFieldOptions,
        MultiFrameOptionLines;
    // The set file last opened (for the default picture names).
    std::string SetFileName;
    // Dialogs are off while a job runs unattended; the first refusal is kept here.
    bool DialogsOff = false;
    std::string BatchErrorText;
    framework::TOrvoContract Contract;
    bool WisdomImported = false;
    // Every image the window holds gets a new number when it is replaced, so that the display
    // knows "the same image" although images are values.
    uint64_t IntraGeneration = 0, ExtraGeneration = 0, RegisteredGeneration = 0;
    // Reading a set file (no rotation warning then).
    bool ReadingSet = false;
    // The SOR solve's last-run values of the result.
    int32_t LastSorIterations = 0;
    std::string LastSorBackend;
    int32_t ExitCode = 0;
    bool Creating = false;
    // The absolute defocus (mm) of the multi-frame statistics; 0 when there is none.
    double MultiFrameDefocusMm = 0;
    // The result images waiting for a redraw: 1 wavefront map, 2 interferogram, 4 profile.
    int32_t PendingRedraws = 0;
    // A batch job's result views are drawn once, when its outputs need them, at the sizes of the
    // laid-out window: meanwhile a result or a resize only marks them (nobody sees the window).
    bool ViewsDeferred = false;
    // What the multi-frame, field-star and multi-plane windows hand back with their result: the
    // multi-frame statistics (PairCount > 0 when they hold pairs) and options, the counts and
    // warnings of the verdict, the field run's figures and the multi-plane protocol text.
    TMultiFrameStatistics MultiFrameStats;
    TMultiFrameOptions MultiFrameOptionsUsed;
    TResultFacts OtherResultFacts;
    int32_t FullFrameSelected = 0, FullFrameCandidates = 0;
    double FullFrameRmsSd = 0;
    std::string FullFrameIntra, FullFrameExtra;
    std::string MultiPlaneProtocol;
    // The task and the run record of the multi-plane result (a set saved from it writes this task).
    TDiffractionTaskData MultiPlaneTask;
    TDiffractionDiagnostics MultiPlaneDiagnostics;
    // Job mode: the first contract tick has run; the job's set opened (setup); the controller's
    // process has gone; the batch analysis runs (its commands record their refusals too); the
    // output writer found RMS or PV not finite; the result counter of the last setup outputs; a
    // close (SIGTERM) asked for while the batch ran, which stops it.
    bool ContractStarted = false, SetOpened = false, ParentGone = false, JobAutoRun = false, NonFiniteRms = false;
    bool BatchRunning = false, CloseStopRequested = false;
    std::string LastWrittenCounter;
};

class TMainForm : public QMainWindow, public framework::TAnalyserWindow, public TMainWindowState
{
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // ---- controls ----------------------------------------------------------------------------
    QToolBar* ToolBar1;
    QToolButton *ToolButtonLoadIntra, *ToolButtonLoadExtra, *ToolButtonSettings, *ToolButtonRegister, *ToolButtonSolve,
        *ToolButtonReport, *ToolButtonClear;
    QStatusBar* StatusBar1;
    QLabel* lbStatusText;
    // Shown while the pair's solve runs.
    QProgressBar* pbProgress;
    QPushButton* btStop;
    QTabWidget* PageControl1;
    QWidget *TabInstrument, *TabImages, *TabResults, *TabResult2;
    QAction *actLoadIntra, *actLoadExtra, *actRegister, *actSolveResult, *actCalculateWavefront, *actReport, *actClear,
        *actExit, *actMeasureDisk, *actOpenSet, *actSaveSet, *actFrameCalibration, *actResultFiles, *actWavefrontExport,
        *actMultiFrame, *actFullFrame, *actChromatic, *actMultiPlane, *actCalcDefocus, *actUserGuide, *actAbout;

    // Page 1.
    QScrollArea* ScrollBoxInstrument;
    QWidget* PanelInstrument;
    QLineEdit *edApertureMm, *edFocalLengthMm, *edCentralObstructionPct, *edPixelSizeUm, *edBinning, *edWavelengthNm,
        *edDiskDiameterPx, *edDefocusMm, *edArtificialStarDistanceM, *edZernikeOrder1;
    QLabel *lbApertureMm, *lbFocalLengthMm, *lbCentralObstructionPct, *lbPixelSizeUm, *lbBinning, *lbWavelengthNm,
        *lbDiskDiameterPx, *lbDefocusMm, *lbDefocusSign, *lbArtificialStarDistanceM, *lbZernikeOrder1;
    QComboBox* cbDefocusSign;
    QCheckBox *cbRotateExtra180, *cbZarovnat, *cbAutocolimation, *cbCompensateStar, *cbTimingLog;
    TRadioGroup* rbMode;
    QLabel *LabelInstrumentInfo, *LabelCalibrationInfo, *LabelFiniteDistanceInfo;
    QPushButton* btSettings;
    QLabel* lbSettingsTitle;
    QTabWidget* pgSettings;
    QWidget *tsSor, *tsDm, *tsCommon;
    QLineEdit *edIterations, *edSORTolerance, *edIterations_Adv, *edIniStep, *edMinStep, *edGridSize, *edFFTThreads;
    QLabel *lbIterations, *lbSORTolerance, *lbIterations_Adv, *lbIniStep, *lbMinStep, *lbGridSize, *lbGridProfile,
        *lbOptimizer, *lbDMKernel, *lbFFTThreads;
    QComboBox *cbGridProfile, *cbOptimizer, *cbDMKernel;
    TRadioGroup *rgGpuPrecision, *rgSorEdge;
    QLabel *lbGpuUsed, *lbGpuWarning;

    // Page 2.
    QWidget* PanelRegistration;
    QLineEdit *edMaxShift, *edSubPixel;
    QLabel *lbMaxShift, *lbSubPixel, *lbRegMethod, *lblShift, *lblCorrelation;
    QComboBox* ComboRegMethod;
    QCheckBox* cbPhotometricCalibration;
    QSplitter* SplitterImages;
    QWidget *PanelIntra, *PanelExtra;
    QLabel *lbIntraTitle, *lbExtraTitle, *lblIntraFile, *lblExtraFile;
    TImage *ImageIntra, *ImageExtra;

    // Page 3.
    QWidget* PanelResultsHeader;
    QLabel *LabelResultRMS, *LabelResultPV, *LabelStrehl, *LabelResultScale, *lbModes, *lbZernikeOrder,
        *LabelMultiStatistics;
    QComboBox* cbMapKind;
    QCheckBox *cbRemoveTilt, *cbRemoveDefocus, *cbRemoveComa, *cbRemoveSpherical, *cbRemoveAstigmatism;
    QLineEdit* edZernikeOrder;
    QSplitter* SplitterResults;
    QWidget *PanelWavefront, *PanelGrid;
    TImage *ImageWavefront, *ImageInterferogram, *ImageWavefrontProfile;
    QTableWidget* GridCoefficients;

    // Page 4.
    QSplitter* SplitterPsf;
    QWidget *PanelPsf, *PanelRonchi, *PanelMtf;
    TImage *ImagePSF, *ImageRonchigram, *ImageMTF;
    QSlider *tbRonchiDensity, *tbRonchiDefocus;
    QLabel *lbRonchiDensity, *lbRonchiDefocus, *lbMtf;

    platform::TPopupMenu* PopupResultsImages;
    QAction *miZoomFit, *miZoomSaveView, *miZoomSaveFull;
    platform::TSaveDialog* SaveImageDialog;
    platform::TOpenDialog* OpenImageDialog;
    framework::TImageZoomSet ZoomSet;
    QTimer *tmResize, *tmContract, *tmTestQuit, *tmTestMultiFrame, *tmTestGui, *tmTestMultiPlane;

    // ---- hooks that later parts of the program fill -----------------------------------------
    // Job mode with the parsed contract; empty: the contract is only kept.
    std::function<void(TMainForm& form, const framework::TOrvoContract& contract)> StartJobHook;
    // Opens a .roddierset file; empty: the path is only noted in the status line.
    std::function<void(TMainForm& form, const std::string& fileName)> OpenSetHook;
    // The multi-frame window as its menu entry opens it (the multi-frame self test included).
    std::function<void(TMainForm& form)> OpenMultiFrameHook;
    // The field-star window as its menu entry opens it.
    std::function<void(TMainForm& form)> OpenFullFrameHook;
    // The multi-plane window run on a task file (the batch of a multi-plane set).
    std::function<void(TMainForm& form, const std::string& taskFile)> RunMultiPlaneHook;
    // Writes the task of the current multi-plane result to taskFile (saving a set); false with the
    // error text. Empty: a save uses the task of the set read.
    std::function<bool(TMainForm& form, const std::string& taskFile, std::string& error)> SaveMultiPlaneTaskHook;

    // The pair solver's seams: tests record what the window hands over.
    std::function<void(TPupilMappingResult& r, const TDoubleImage& intra, const TDoubleImage& extra,
                       const TPupilMappingOptions& options)>
        MapPupilPairSeam;
    struct TPairKernelInput
    {
        const TDoubleImage* Intra = nullptr; // the solver inputs
        const TDoubleImage* Extra = nullptr;
        const TByteMask* Mask = nullptr;
        const TDoubleImage* RawIntra = nullptr; // the loaded images
        const TDoubleImage* RawExtra = nullptr;
        double IntraCentreX = 0, IntraCentreY = 0, ExtraCentreX = 0, ExtraCentreY = 0; // NaN: unknown
        double EffectivePixelUm = 0;
        TRoddierInstrument Instrument;
        TRoddierCalibration Calibration;
        TAdvancedOptions Options;
        TRoddierSolverSettings Settings; // the evaluation's
    };
    // The DM pair kernel; the default is the multi-frame analysis's pair kernel.
    std::function<void(const TPairKernelInput& in, TWavefrontResult& result, TAdvancedDiagnostics& diagnostics)>
        SolvePairKernelHook;
    // After a result: the job part; a changed result (a new mode filter): the job part again.
    std::function<void(TMainForm&form)> AfterResultHook, ResultChangedHook;
    // What the map and interferogram renderers are handed (tests record it).
    struct TResultViewDraw
    {
        int32_t View = 0; // 1 wavefront map, 2 interferogram, 4 profile
        bool UsesModalSlot = false;
        double Obstruction = 0;
        TInterferogramOptions Options; // the interferogram only
    };
    std::function<void(const TResultViewDraw& draw)> OnResultViewDrawn;
    // The manual disc measurement window on the INTRA image with the expected diameter; true with
    // the measured diameter and centre.
    std::function<bool(TMainForm& form, const TDoubleImage& image, double expectedDiameter, double& diameter,
                       double& centreX, double& centreY)>
        MeasureDiscHook;
    // Counts the pictures ShowImage draws.
    std::function<void(TImage* control)> OnImageDrawn;

    // ---- framework::TAnalyserWindow ----------------------------------------------------------
    QWidget* MainWidget() override { return this; }
    // The analysers' "--test-set=" switch means nothing here: the start goes on as without it.
    void StartTestSet(const std::string& text) override;
    void StartJob(const framework::TOrvoContract& contract) override;
    // The last .roddierset file among the arguments.
    void OpenFiles(const std::vector<std::string>& files) override;
    bool StartsMaximized() const override { return false; }
    int32_t Outcome() const override { return ExitCode; }
    void OpenSetByPath(const std::string& fileName);

    // ---- shared routines ---------------------------------------------------------------------
    bool ReadInstrument(TRoddierInstrument& instrument, int32_t& sign, std::string& message) const;
    // The "Instrument parameters" box with ReadInstrument's message; then the field the message
    // names is in front with the focus, so that it can be mended at once.
    void RefuseInstrument(const std::string& message);
    void UpdateDerivedValues();
    void ApplySolverGlobals();
    // A job's FFT thread count: the machine's cores, put into the window's field and applied.
    void UseJobFftThreads();
    // Raises platform::Exception with the validation's message.
    TChromaticSolverOptions BuildSolverOptions() const;
    void ReadDmCombos(TAdvancedOptions& options) const;
    TModalResult ShowMessageBox(const std::string& caption, const std::string& message, TMsgDlgType type,
                                TMsgDlgButtons buttons = TMsgDlgButtons::mbOK);
    void UpdateActionStates();
    // The controls whose values the solve of the pair reads when it starts: off while it runs.
    std::vector<QWidget*> SolveSettingControls() const;
    void ClearAll();
    void SetStatus(const std::string& text);
    std::string StatusText() const;
    // Whether the pair check of the calculation finds a problem (filled in with the calculation).
    std::function<bool()> PairProblemHook;

    // ---- image input (MainUnitImages.cpp) ----------------------------------------------------
    // Raises with the reader's message.
    void LoadImageFile(const std::string& fileName, TDoubleImage& image, framework::TFitsHeader& header);
    // The same without the window (any thread, no calibration): whether the image is not empty, with
    // the load description or the reader's message.
    static bool LoadImageFile(const std::string& fileName, TDoubleImage& image, std::string& message);
    static void ReadImageFile(const std::string& fileName, TDoubleImage& image, framework::TFitsHeader& header,
                              std::string& info);
    void LoadCalibratedImage(const std::string& fileName, TDoubleImage& image, framework::TFitsHeader& header);
    void LoadIntraImage(const std::string& fileName);
    void LoadExtraImage(const std::string& fileName);
    void ClearAutoFilled();
    void ReloadImages();
    void actLoadIntraExecute();
    void actLoadExtraExecute();
    void FrameCalibrationClick();
    void cbPhotometricCalibrationClick();
    void actMeasureDiskExecute();
    void ShowImage(const TDoubleImage& image, TImage* control);
    void ShowImageIfChanged(const TDoubleImage& image, uint64_t generation, TImage* control);
    void ImageIntraResize();
    void ImageExtraResize();
    // ---- registration ------------------------------------------------------------------------
    void actRegisterExecute();
    void ResetRegistration(const std::string& status = {});
    void RegMethodChange();
    void cbRotateExtra180Change();
    void cbZarovnatChange();
    void CentreWithoutRegistration(TPupilMappingResult& mapping);
    bool PairRegistered() const;
    // ---- calculation (MainUnitCalc.cpp) ------------------------------------------------------
    std::string PairProblem() const;
    bool ResultWithoutImages() const;
    void PrepareDerived();
    void actSolveResultExecute();
    // True when the calculation stored a new result or filtered the one without images again.
    bool actCalculateWavefrontExecute(bool fromSolve = false);
    bool CalculateWavefront();
    // The evaluation's inputs from the controls; false after a refusal shown.
    bool ReadPairEvaluation(TPairEvaluationInput& in);
    void ReadScaleText(TPairEvaluationInput& in, bool registerOn) const;
    TPairKernelSolve PairKernelSolve(bool registerOn, const TRoddierInstrument& instrument,
                                     const TAdvancedOptions& dm) const;
    // The evaluation on the worker, waited for while the window answers; false when one runs
    // already (refused with the busy text), when it was stopped, or when the pair changed while it
    // ran (its result then belongs to no pair the window holds and is dropped).
    bool RunPairEvaluation(TPairEvaluationInput& in, TPairEvaluationResult& out);
    // keptSorStart: a diffraction-model fit kept the SOR solution it started from (the status,
    // the result page and the provenance say so).
    void StorePairEvaluation(TPairEvaluationResult& out, bool registerOn, int32_t modeIndex, bool keptSorStart);
    // Whether the pair's solve runs.
    bool PairRunning() const { return PairRun && PairRun->Busy(); }
    // While the solve runs: shows the busy text and answers True (the caller refuses).
    bool EvaluationBusy();
    // The pair, its registration or the window's result changed: a running solve is stopped and
    // its result dropped.
    void PairInputsChanged();
    // One report of the running solve: the bar and the stage; True asks the solve to stop.
    bool ShowPairProgress(const std::string& stage, double fraction);
    void ShowPairRunControls(bool on);
    void btStopClick();
    // A status text of the run; it gives way to the text of before when the run ends.
    void SetRunStatus(const std::string& text);
    std::string PairRunStatus;
    // After a report of the solve has been shown (tests look at the window then).
    std::function<void(const std::string& stage, double fraction)> OnPairProgress;
    // The worker of the pair evaluation (made on first use).
    framework::TAnalysisRun* PairRun = nullptr;
    // The run's pair changed; Clear or a close waits for the stopped run to end.
    bool PairRunStale = false, ClearAfterRun = false, CloseAfterRun = false;
    // Of a result the other analyses made: the mode shown and the solver's last SOR residual.
    void RecordProvenance(const std::string& source, const std::string& backend);
    // Of the pair's result: the mode it was solved in and its SOR residual.
    void RecordProvenance(const std::string& source, const std::string& backend, int32_t modeIndex,
                          double sorResidual);
    void BeginCalcTiming(const std::string& caption);
    void EndCalcTiming();
    void WriteTimingLog(const std::string& text);
    void cbTimingLogChange();
    // Where the timing log goes: the program's data folder, else a file of this user's own.
    std::string TimingLogFolder;
    std::string TimingLogFallback;

    // ---- results display (MainUnitResults.cpp) -----------------------------------------------
    // The page-4 views of the result.
    TAdvancedResultsController* AdvancedResults = nullptr;
    TWavefrontMapKind DisplayedMapKind() const;
    // The result with the displayed map in the modal slot (every kind but the raw map, which uses
    // the dense raw map slot); a kind that cannot be built leaves the modal map and says so.
    TWavefrontResult SelectDisplayedMap(bool& usesModalSlot);
    // The one way a result reaches its views: the reliability and quality labels, the coefficient
    // grid, the wavefront map, the interferogram, the profile and the page-4 views, each drawn
    // once; raises the optical views' check messages (the other views are drawn by then).
    void RefreshResultViews();
    void ShowWavefrontMap();
    // True (and the view marked) while the result views are deferred.
    bool DeferView(int32_t view);
    // The view has been drawn at its present size: a redraw its last resize asked for is dropped.
    void ViewDrawn(int32_t view);
    void DeferResultViews();
    // Lays the window out and draws the marked views; ends the deferral.
    void DrawDeferredViews();
    void ShowQualityLabels();
    void ShowInterferogram();
    void ShowProfile();
    // Raises the check messages; the other views stay as they were then.
    void UpdateOpticalViews();
    void ShowReliability(const std::string& statistics);
    std::string DisplayedMapTitle();
    std::string DisplayedMapNote();
    void cbMapKindChange();
    void cbWavefrontModeChange();
    // With a result: when the instrument cannot be read, its refusal (the box of the calculation,
    // the field in front with the focus) and True: the views are not drawn from it.
    bool ViewInstrumentRefused();
    // The map kind the views show (a refused choice goes back to it).
    int32_t ShownMapKindIndex = 2;
    void actInterferogramExecute();
    void actShowProfileExecute();
    void ImageWavefrontResize(QObject* image);
    // The full-resolution picture behind the control as PNG; false (nothing written) without one.
    bool SavePicturePng(TImage* image, const std::string& fileName);
    // The wavelength of the edit, 555 nm for a value that is not above 0.
    double TestWavelengthNm() const;

    // ---- exports (MainUnitExport.cpp) ----------------------------------------------------------
    TProvenanceInput ProvenanceInput() const;
    std::string ProvenanceText();
    // The lines of the result text file of the current result.
    std::vector<std::string> ResultTextFileLines(const TRoddierInstrument& instrument);
    // The text file and the six pictures (picture base + suffix); raises with what failed.
    void WriteResultFiles(const std::string& textFile, const std::string& pictureBase);
    // A result to export and readable instrument settings; otherwise the box that says which is
    // missing and false.
    bool ReadyForExport(const char* title, const char* noResultText, TRoddierInstrument& instrument);
    void ExportResultFiles();
    void MenuItem2Click();
    void actReportExecute();
    void actWavefrontExportExecute();

    // ---- job mode (MainUnitJob.cpp) ------------------------------------------------------------
    void ContractTimerTimer();
    // Status "writing", the outputs of the current result, then "done" or "failed".
    bool WriteJobOutputs(std::string& error);
    // The outputs alone (protocol, pictures, wavefront.wft, result.ini); raises or false.
    bool WriteJobFiles(std::string& error);
    // RMS and PV that the job outputs carry for the displayed map, with its non-finite and finite
    // pupil pixels; false when RMS or PV is not a number.
    bool JobMapStatistics(const TWavefrontResult& shown, bool modal, double& rms, double& pv, int32_t& bad,
                          int32_t& finite) const;
    void NotifyResultChanged();
    void WriteSetupOutputs();
    void SetupCloseQuery(bool& canClose);
    void UpdateReliability();
    TResultFacts CurrentResultFacts() const;
    void FillReliabilityInput(TRoddierReliabilityInput& input) const;
    std::string CollectResultWarnings() const;
    void FullFrameClick();
    void MultiPlaneClick(const std::string& taskFile);

    // ---- the other analyses (MainUnitOther.cpp) -------------------------------------------------
    // The options the multi-frame and the field-star analyses get from the window's instrument,
    // registration and solver settings (also runs ApplySolverGlobals).
    TMultiFrameOptions OtherAnalysisOptions(bool fieldAnalysis);
    // What the menu entries open; the window's hooks call them (tests may put their own in place).
    void OpenMultiFrameWindow();
    void OpenFullFrameWindow();
    void mmChromaticClick();
    void mnMultiPlaneClick();
    // The multi-plane window, on a task file (job, self test) or on none (the menu entry).
    void OpenMultiPlane(const std::string& taskFile);
    void mnCalcDefocusClick();
    // The task of the multi-plane result into a task file; false with the writer's text.
    bool SaveMultiPlaneTask(const std::string& taskFile, std::string& error);
    // The common end of an adopted result: reliability and statistics, the views, page 3, the report
    // button, the status and the job part's after-result hook.
    void FinishAdoptedResult(const std::string& statistics, const std::string& status);
    void TestGuiTimerTimer();
    void TestMultiPlaneTimerTimer();
    // How every analysis and tool window is shown modally (QDialog::exec; tests drive it).
    std::function<int(QDialog& dialog)> ShowModalHook;
    int ShowModal(QDialog& dialog);

    // ---- handlers ----------------------------------------------------------------------------
    void FormCreate();
    void FormDestroy();
    void ToolButtonSettingsClick();
    void btSettingsClick();
    void rbModeClick();
    void tsCommonShow();
    void rgGpuPrecisionClick(bool fromControl);
    void rgSorEdgeClick();
    void edZernikeOrderChange();
    void edZernikeOrder1Change();
    void cbCompensateStarChange();
    void actClearExecute();
    void actExitExecute();
    void ResizeTimerTimer();
    void TestQuitTimerTimer();
    void TestMultiFrameTimerTimer();
    void MultiFrameClick();
    void mnAboutClick();
    // Help -> User guide: the program's PDF guide with the system's document handler.
    void mnHelpClick();
    void RefreshGpuInfo();

    // The FFTW wisdom file; forLoading first takes over a file of an earlier installation.
    static std::string WisdomFilePath(bool forLoading);
    // The layout of the pages for the current size.
    void LayoutPages();
    // The ratios the splitters keep (panel width / available width).
    double ExtraPanelRatio = 0.5, WavefrontPanelRatio = 0.62, RonchiPanelRatio = 0.5;
    // The width the coefficient grid needs.
    int32_t GridNeededWidth() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void CreateInstrumentPage();
    void CreateSettingsPanel();
    void CreateImagesPage();
    void CreateResultPages();
    void CreateMenus();
    void ConnectHandlers();
    void ConnectResultHandlers();
    void SetHints();
    void LayoutInstrumentPage();
    void ReadSelfTestVariables();
    void LoadSide(bool intra, const std::string& fileName);
    void ShowBothSides();
    void StatusAfterLoad(bool intra);
    bool RunBatchAnalysis();
    bool OpenJobSet();
    bool destroyed_ = false;
    // Per image control: the generation and size it shows.
    struct TShown
    {
        uint64_t Generation = 0;
        int32_t Width = 0, Height = 0;
    };
    TShown shownIntra_, shownExtra_;
};

// The program block: the analysers' start routine with this window.
int RunProgram(int argc, char** argv);

} // namespace roddier
