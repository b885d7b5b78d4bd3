#pragma once
// TfrmMain: the camera program's only main window and its hub. It owns the frame buffers, the
// camera worker, the dock panel manager with its seven panels, the device, guide and astrometry
// panels and every long-lived service object; its one 25 ms timer is the program's main loop.
//
// The class is defined in one source file per group of features, each filling its block below:
//   fMain.cpp          construction (FormCreate, BuildUi, the dock panels), log, close, destroy
//   fMainTimer.cpp     the main timer (TimerTick) and the command line's queued actions
//   fMainSettings.cpp  LoadProgramSettings / SaveProgramSettings and the single-key writes
//   fMainScale.cpp     GUI scale and user guide
//   fMainCamera.cpp    camera connection, warm-up and capture steps the timer calls
//   fMainDevices.cpp   device session, connect all, disconnect-all with its park, emergency stop
//   fMainView.cpp      display, preview and window-mode steps
//   fMainStack.cpp     live stacks, stacks of files and enhancement steps
//   fMainTools.cpp     calibration masters, collimation and sensor-analysis steps
//   fMainSeqHost.cpp   the sequence panel and its host; fills the Sequence* hooks below
//   fMainMenuBar.cpp   main menu, command handler by tag, night and advanced mode, status bar
//   fMainToolbar.cpp   toolbar layout, menu-command buttons, overflow, customising
//   fMainMenus.cpp     command line and the tour's page walk
// A step of a feature whose objects do not exist finds nothing and does nothing. Everything runs
// in the GUI thread; worker threads are read only through their own locked operations.

#include "capture/app/core/uMainSettings.h"
#include "capture/app/core/uMainTools.h"
#include "capture/app/core/uMainTimerRules.h"
#include "capture/devices/uCameraIntf.h"
#include "capture/devices/uFrame.h"
#include "capture/pipeline/uCalibration.h"
#include "capture/pipeline/uCaptureSession.h"
#include "capture/pipeline/uStretch.h"
#include "capture/stacking/uColorStack.h"
#include "capture/stacking/uEnhance.h"

#include <QImage>
#include <QMainWindow>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QScrollArea;
class QSpinBox;

namespace suite
{
class TOrvoUndo;
}

namespace capture
{

class TAstroCamera;
class TCameraWorker;
class TExposureSpinEdit;
class TEnhanceJob;
class TFilterPanel;
class TFlatButton;
class TFlatCheck;
class TFlatPages;
class TFlatRadioGroup;
class TFlatSpeed;
class TFlatTrack;
class TFocuserPanel;
class TfrmParkWarn;
class TfrmFilterPrompt;
class TGuidePanel;
class TIconList;
class TMountPanel;
class TPanelManager;
class TSolvePanel;
class TSensorDlg;
class TSensorHost;
struct TProfileGeneral;
class TMainSeqHost;
class TSequencePanel;
class TWcsQueue;
class TStatusBar;
struct TCmdStep;
class TToolPanel;

// What runs when a warm-up of the cooler has ended.
enum class TWarmAfter : int32_t
{
    waNone,
    waDisconnect,
    waDisconnectAll,
    waClose
};

// Where the histogram panel's stretch strip docks: at the right with a width, or at the bottom
// with a height (screen pixels).
struct TStripDock
{
    bool Right = false;
    int32_t Size = 0;
};
TStripDock HistogramStripDock(int32_t panelWidth, int32_t panelHeight, int32_t needed, int32_t firstPageNeeded);

// One set of camera controls: the Camera page's (set 0) or its compact copy in the Capture panel
// (set 1). A field is empty when the camera does not offer that control.
struct TCamControls
{
    TExposureSpinEdit* Exposure = nullptr;
    QComboBox* ExposurePreset = nullptr;
    TFlatCheck* LongExposure = nullptr;
    QLabel* ExposureCaption = nullptr;
    QSpinBox* GainEdit = nullptr;
    QSpinBox* OffsetEdit = nullptr;
    TFlatTrack* GainTrack = nullptr;
    TFlatTrack* OffsetTrack = nullptr;
    QComboBox* GainList = nullptr;
    QComboBox* OffsetList = nullptr;
    QComboBox* ReadoutMode = nullptr;
    QComboBox* Binning = nullptr;
    TFlatCheck* VideoStream = nullptr;
    TFlatCheck* Cooler = nullptr;
    QDoubleSpinBox* TargetTemp = nullptr;
    QLabel* Temperature = nullptr;
    std::vector<QWidget*> Sections; // the contents of the set's sections
};

// Stacks (fMainStack*.cpp, fMainEnhance.cpp).
class TStackerBase;
class TColorStacker;
class TFileStackDlg;
class TColorFilesJob;
struct TColorFileInfo;
struct TSolveResult;
struct TPlanetSettings;
enum class TFileStackMode : int32_t;

class TfrmMain : public QMainWindow
{
    Q_OBJECT

public:
    // Builds the window (FormCreate); the destructor runs FormDestroy.
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // ---- Construction, log, close and destroy (fMain.cpp) ----
    void FormCreate();
    void FormShowEv();
    void FormCloseQuery(bool& canClose);
    void FormDestroy();
    void AddLog(const std::string& text);
    void AppendPanelLog(QObject* sender, const std::vector<std::string>& lines);
    void BuildUi();
    void BuildDockPanels();
    void BuildHistogramPages();
    QWidget* MakeSectionHost(QWidget* parent, const std::string& name);
    QWidget* MakeSectionPanel(QWidget* host, int32_t tag);
    void RegisterTourDialogs();
    // Docks the stretch strip at the right or the bottom of the histogram panel by its size.
    void HistogramPanelResize();
    // Set by the close request of SIGTERM (the controller's stop) for the close it causes: the
    // close asks nothing then.
    bool TermCloseRequested = false;

    // Design-time controls.
    QWidget* pnlTop = nullptr;
    QLineEdit* edObject = nullptr;
    QWidget* pnlTopRight = nullptr;
    TFlatSpeed* btnStopMount = nullptr;
    TFlatSpeed* btnNight = nullptr;
    TFlatSpeed* btnFullScreen = nullptr;
    TFlatSpeed* btnPanels = nullptr;
    TStatusBar* StatusBar = nullptr;
    QWidget* pnlWork = nullptr;
    QWidget* pnlView = nullptr;
    QWidget* pbPreview = nullptr;
    QMenu* pmToolbar = nullptr;
    QMenu* pmPanels = nullptr;
    QMenu* pmTbMore = nullptr;
    QMenu* pmReticle = nullptr;
    QMenu* pmZoom = nullptr;
    QTimer* Timer = nullptr;
    QPlainTextEdit* memLog = nullptr;
    QWidget* pbHistogram = nullptr;
    QWidget* pnlStretch = nullptr;
    TFlatPages* pcStretch = nullptr; // the strip's pages "Stretch", "Colors", "Enhance"
    // Page "Stretch"
    TFlatCheck* chkAuto = nullptr;
    TFlatCheck* chkHistZoom = nullptr;
    TFlatButton* btnStretchLinear = nullptr;
    TFlatButton* btnViewUndo = nullptr;
    QLabel* lblStretch = nullptr;
    // Page "Colors"
    TFlatCheck* chkBalance = nullptr;
    QComboBox* cbHistChan = nullptr;
    TFlatButton* btnShiftReset = nullptr;
    QLabel* lblColorCorrection = nullptr;
    TFlatRadioGroup* rgColorMethod = nullptr;
    QLabel* lblStackGain = nullptr;
    QLabel* lblColorR = nullptr;
    QDoubleSpinBox* seColorR = nullptr;
    QLabel* lblColorB = nullptr;
    QDoubleSpinBox* seColorB = nullptr;
    // Page "Enhance"
    QLabel* lblSharp[3] = {};
    TFlatTrack* tbSharp[3] = {};
    TFlatCheck* chkPlanetRGB = nullptr;
    QLabel* lblShiftR = nullptr;
    QDoubleSpinBox* seShiftRX = nullptr;
    QDoubleSpinBox* seShiftRY = nullptr;
    QLabel* lblShiftB = nullptr;
    QDoubleSpinBox* seShiftBX = nullptr;
    QDoubleSpinBox* seShiftBY = nullptr;
    QLabel* lblPlanetHalo = nullptr;
    TFlatTrack* tbPlanetHalo = nullptr;

    // Objects of the construction.
    TPanelManager* PanelManager = nullptr;
    TToolPanel* CapturePanel = nullptr;
    TToolPanel* ToolsPanel = nullptr;
    TToolPanel* HistogramPanel = nullptr;
    TToolPanel* DevicesPanel = nullptr;
    TToolPanel* SolveDockPanel = nullptr;
    TToolPanel* SequenceDockPanel = nullptr;
    TToolPanel* LogPanel = nullptr;
    QWidget* CaptureHost = nullptr;
    QWidget* ToolsHost = nullptr;
    QWidget* SolveHost = nullptr;
    QWidget* SequenceHost = nullptr;
    QWidget* ToolsSection = nullptr; // tag 2
    QWidget* MountMirror = nullptr;  // tag 4
    QWidget* FocusMirror = nullptr;  // tag 5
    TFlatPages* pcDevices = nullptr; // "Camera", "Mount", "Filter wheel", "Focuser", "Guiding"
    QWidget* CameraPageHost = nullptr;
    TFlatButton* btnConnect = nullptr;
    TFlatButton* btnDisconnect = nullptr;
    QLabel* lblCamStatus = nullptr;
    TMountPanel* MountPanel = nullptr;
    TFilterPanel* FilterPanel = nullptr;
    TFocuserPanel* FocuserPanel = nullptr;
    TGuidePanel* GuidePanel = nullptr;
    TSolvePanel* SolvePanel = nullptr;
    // The background plate solver of saved frames, made when first needed.
    std::unique_ptr<TWcsQueue> WcsQueue;

    // Frames and services (created in FormCreate in this order).
    std::unique_ptr<TQVFrame> LatestFrame;
    std::unique_ptr<TQVFrame> WorkFrames[4];
    TQVFrame* DisplayedFrame = nullptr;
    std::unique_ptr<TEnhanceJob> EnhanceJob;
    std::unique_ptr<suite::TOrvoUndo> ViewUndo;
    std::unique_ptr<TQVFrame> FifthFrame;
    double ReticleCX = 0.5;
    double ReticleCY = 0.5;
    double ReticleRadius = 0.4;
    QImage PreviewBitmap;
    QImage PreviewBitmap2;
    TStretchParams Stretch;
    TColorLevels ColorLevels;
    int32_t MousePixel = -1;
    std::vector<std::string> WorkerLog;
    std::unique_ptr<TCalibration> Calibration;
    std::vector<std::string> ToolbarItems;
    std::unique_ptr<TIconList> Icons;
    std::unique_ptr<TIconList> StopImages;

    // ---- Main timer (fMainTimer.cpp) ----
    void TimerTick();
    // The millisecond tick every interval of the timer is measured on (monotonic by default).
    std::function<uint64_t()> TickSource;
    uint64_t TickMs() const;
    TQueuedActions Queued;
    uint64_t LastSlowRefresh = 0;
    uint64_t LastAnnotationSolve = 0;
    bool AnnotationMode = false;
    int32_t TickCount = 0;        // ticks that ran (not the refused re-entries)
    int32_t SlowRefreshCount = 0; // 200 ms blocks that ran

    // ---- Settings file (fMainSettings.cpp) ----
    void LoadProgramSettings();
    // The saved place moved onto the work area of the nearest screen, with the window's frame.
    void PlaceOnWorkArea();
    QMargins FrameMargins() const;
    // The smallest inside of the window on a work area of the given inside size.
    static QSize MinimumWindowSize(const QSize& workArea);
    void SaveProgramSettings();
    void SaveCaptureFolder();
    std::string QhyWheelFilterNames();
    // The work areas of the screens (Qt's screens by default; tests put theirs in place).
    static std::function<std::vector<QRect>()> ScreenWorkAreas;
    static std::vector<QRect> WorkAreas();
    TMainSettings Settings; // the window's copy of its own keys
    bool PendingNightMode = false;
    int32_t RememberedHistogramTab = 0;

    // ---- GUI scale and user guide (fMainScale.cpp) ----
    void ApplyGuiScale();
    void GuiScaleCommand();
    void OpenUserGuide();

    // ---- Camera connection, warm-up and capture (fMainCamera.cpp) ----
    // Takes over a camera worker (the connection dialog's, or a test's); the timer reports its
    // connection.
    // `device` is the worker's camera, read only for the copies of its description taken when it
    // has connected.
    void AttachCameraWorker(std::unique_ptr<TCameraWorker> worker, TAstroCamera* device = nullptr);
    void OnCameraConnected();
    void OnCameraConnectFailed();
    void DisconnectCameraNow();
    void ConnectClick();
    void DisconnectCameraClick();
    void UpdateConnectionUi();
    void UpdateStatusBar();
    void SyncCompactControls();
    void ApplyStartupProfile();
    void StartupAutoConnect();
    void DevicePanelDisconnected(QObject* panel);
    void WatchDevices();
    // True when a warm-up started (the caller's action then waits for it).
    bool StartWarmUp(TWarmAfter after);
    void WarmUpTick();
    void StopCapture();
    void UpdateCaptureStatus();
    void CaptureMetaTick();
    bool CameraConnectedNow() const { return CameraWorker && CameraConnected; }
    std::unique_ptr<TCameraWorker> CameraWorker;
    bool CameraConnected = false;
    bool ShownLive = false;
    TWarmAfter PendingWarmUp = TWarmAfter::waNone;
    // The settings and FITS metadata of every file the window writes.
    TCaptureSettings GetCaptureSettings();
    bool CaptureRunning() const { return CaptureSession != nullptr; }
    std::unique_ptr<TCaptureSession> CaptureSession;
    uint64_t LastCaptureMeta = 0;
    int32_t CaptureMetaUpdates = 0; // metadata handed to the session

    // ---- Camera controls, live view and capture control (fMainCamControls.cpp) ----
    void ConnectCamera(std::unique_ptr<TAstroCamera> camera);
    void BuildCameraPanel();
    void BuildCamControls(int32_t set, QWidget* host, TCamControls& c);
    void ResetCameraPanel();
    void MirrorCompactControl(QObject* sender);
    // Runs the handler of a full-set control.
    void FullControlChanged(QObject* sender);
    std::string CameraInfoText(int32_t maxAdu) const;
    // Shows the text under the Connect buttons; the label and its section grow to all its lines.
    void SetCameraStatus(const QString& text);
    double ExposureFromControls() const;
    void SetExposureControls(double seconds);
    void ApplyExposureMode(TCamControls& c, double seconds);
    void ExposureChange();
    void ExposurePresetChange();
    void LongExposureChange();
    void GainChange(QObject* sender);
    void OffsetChange(QObject* sender);
    void ReadoutModeChange();
    void UsbLimitChange();
    void BinningChange();
    void VideoStreamChange();
    void CoolerChange();
    void TargetTempChange();
    void CoolRampChange();
    void LiveClick();
    void BuildCaptureSection();
    void CaptureClick();
    void StartCapture();
    // Gain or offset below 0 and binning or exposure 0 or below keep the current value.
    void ApplyCameraSettings(int32_t gain, int32_t offset, int32_t binning, double exposure);
    TAstroCamera* CameraDevice = nullptr;
    TCameraInfo CamInfo;
    TCameraCaps CamCaps;
    int32_t DriverMaxAdu = 0;
    int32_t EffectiveMaxAdu = 0;
    bool LongExposure = false;
    bool SuppressCam = false; // set while code writes into the camera controls
    TCamControls CamFull;
    TCamControls CamCompact;
    QSpinBox* seUsbLimit = nullptr;
    QDoubleSpinBox* seCoolRate = nullptr;
    TFlatCheck* chkWarmBeforeOff = nullptr;
    TFlatButton* btnCapStart = nullptr;
    QLabel* lblCapStatus = nullptr;
    // The capture section's fields (their values persist in [Capture]).
    QLineEdit* edTarget = nullptr;
    QComboBox* cbFormat = nullptr;
    QComboBox* cbLimit = nullptr;
    QDoubleSpinBox* seLimit = nullptr;
    QLineEdit* edFolder = nullptr;
    TFlatButton* btnBrowseFolder = nullptr;
    QLineEdit* edSubTpl = nullptr;
    QLineEdit* edFileTpl = nullptr;
    QLabel* lblTokens = nullptr;
    QProgressBar* pbCapture = nullptr;
    void LimitChange();
    void BrowseFolderClick();
    void edFolderEditingDone();
    // Puts a folder into the capture folder field (and the settings record).
    void SetCaptureFolder(const std::string& folder);
    void SnapshotClick();
    bool SequenceRunning() const { return SequenceActive(); }
    void LockCameraControls(bool locked);
    // The focuser panel's request for the camera of an autofocus run.
    void AutofocusExposure(int32_t binning, bool on, double exposure);
    double AfSavedExposure = 0;
    int32_t AfSavedBinning = 0;
    // The capture fields from the settings record, and back (false without the section).
    void SettingsToCaptureSection();
    bool CaptureSectionToSettings();
    // The exposure of the camera controls into the settings record (false without a camera).
    bool CameraControlsToSettings();
    // A new frame's largest sample value corrects the MaxADU of the description; the first frame
    // enables the snapshot.
    void CameraFrameArrived();

    // ---- Display, preview and window modes (fMainView.cpp; fMainViewPaint.cpp, fMainViewMouse.cpp,
    // fMainViewModes.cpp; the state record `View` in fMainView.h) ----
    void NewLiveFrame();
    void ShowFrame(TQVFrame* frame);
    void UpdateColorControls();
    void RefreshStretchLabel();
    void RefreshZoomCaption();
    void PreviewResize();
    void SetObjectName(const std::string& name);
    void SetReticleMode(int32_t mode);
    void LeaveFullScreenModes();
    int32_t NewFrames = 0; // frames handed to NewLiveFrame
    void BuildViewControls();
    void RenderPreview();
    void PushViewUndo(int32_t windowMs);
    void SetBalanceMode(int32_t mode);
    void HistChanChange();
    void BalanceChange();
    void BalanceModeChange();
    void AutoStretchChange();
    void HistZoomChange();
    void ResetStretchClick();
    void ShiftResetClick();
    void ViewUndoClick();
    void HistMouseDown(int32_t x, int32_t y, Qt::MouseButton button);
    void HistMouseMove(int32_t x, int32_t y);
    void HistMouseUp();
    void HistPaintTo(QPaintDevice& device);
    void PreviewPaintTo(QPaintDevice& device);
    double CurrentScale() const;
    void SetZoom(int32_t anchorX, int32_t anchorY, double zoom);
    void ZoomFitClick();
    void Zoom100Click();
    void ZoomInClick();
    void ZoomOutClick();
    void ZoomMenuBtnClick();
    void ZoomMenuClick(int32_t tag);
    void DebayerChange();
    void PreviewMouseDown(int32_t x, int32_t y, Qt::MouseButton button);
    void PreviewMouseMove(int32_t x, int32_t y);
    void PreviewMouseUp(int32_t x, int32_t y, Qt::MouseButton button);
    void PreviewMouseLeave();
    void PreviewMouseWheel(int32_t x, int32_t y, int32_t delta, bool shift);
    void PreviewDblClick(int32_t x, int32_t y);
    void PolarPickStar(int32_t x, int32_t y);
    void FullFrameClick();
    void FocusChange();
    void FocalChange();
    int32_t ReticleHitTest(int32_t x, int32_t y, int32_t& circle) const;
    std::string ReticleDistanceText(double lengthPx) const;
    // A handled key is set to 0.
    void FormKeyDown(int32_t& key, Qt::KeyboardModifiers shift);
    void SetFullScreen(bool on);
    void FullScreenClick();
    void SetPreviewOnly(bool on);
    void PanelsClick();
    void ReticleBtnClick();
    void ReticleMenuClick(int32_t tag);
    void ToggleClick();
    void ObjectEditChange(QObject* sender);
    void SetObjectName(const struct TSkyObject& object);
    // Connects the object fields that exist (edObject, and edTarget once the capture section has it).
    void WireObjectFields();
    TFlatSpeed* btnFocus = nullptr;
    TFlatSpeed* btnROI = nullptr;
    TFlatSpeed* btnReticle = nullptr;
    TFlatSpeed* btnDebayer = nullptr;
    QComboBox* cbDebayerQ = nullptr;
    QSpinBox* seFocal = nullptr;
    TFlatSpeed* btnZoomFit = nullptr;
    TFlatSpeed* btnZoom100 = nullptr;
    TFlatSpeed* btnZoomIn = nullptr;
    TFlatSpeed* btnZoomOut = nullptr;
    TFlatSpeed* btnZoomMenu = nullptr;
    TFlatSpeed* btnFullFrame = nullptr;
    QLabel* lblShift = nullptr;
    struct TViewStateFree
    {
        void operator()(struct TViewState* state) const;
    };
    std::unique_ptr<TViewState, TViewStateFree> View;

    // ---- Stacks and enhancement (fMainStack.cpp) ----
    bool StackerExists() const { return Stacker != nullptr; }
    void ColorStackTick();
    void EnhanceTick();
    void StackPreviewTick();
    void UpdateStackStatus();
    void FileStackDialogsTick();
    void StackClick();
    bool UseColorStack() const;
    // Live stack controls: the "Preview", "Live stack" and "Planets" sections of the Capture panel.
    void BuildProcessingSections();
    TStackSettings CollectStackSettings() const;
    TPlanetSettings CollectPlanetSettings() const;
    void PlanetStartClick();
    void StopStack();
    void StackResetClick();
    void StackOptionChange();
    void PlanetOptionChange();
    void StackViewChange();
    void StackSolveClick();
    bool StackViewShown() const;
    bool IsPlanetStacker() const;
    TColorStacker* ColorStacker() const;
    // The [Stack] keys of the settings record into their controls (with the [Planet] keys of the
    // planetary stack and the enhancement when asked), and all of them back from the controls.
    void StackSettingsToControls(bool withPlanet);
    void StackControlsToSettings();
    std::unique_ptr<TStackerBase> Stacker;
    TQVFrame StackPreview;    // shown while "Show stack" is ticked
    TQVFrame StackRaw;        // the stacker's preview while the shown one is its enhanced version
    bool StackEnhanced = false;
    bool SuppressStack = false; // set while code writes into the stack controls
    QWidget* secPreview = nullptr;
    QWidget* secStack = nullptr;
    QWidget* secPlanet = nullptr;
    QComboBox* cbStackAlign = nullptr;
    QDoubleSpinBox* seStackFWHM = nullptr;
    QSpinBox* seStackMinStars = nullptr;
    TFlatCheck* chkStackClip = nullptr;
    QDoubleSpinBox* seStackSigma = nullptr;
    TFlatCheck* chkStackNorm = nullptr;
    QComboBox* cbStackGradient = nullptr;
    QComboBox* cbStackWeight = nullptr;
    QComboBox* cbStackDrizzle = nullptr;
    QSpinBox* seStackShift = nullptr;
    TFlatCheck* chkStackColor = nullptr;
    TFlatCheck* chkStackView = nullptr;
    TFlatButton* btnStack = nullptr;
    TFlatButton* btnStackReset = nullptr;
    TFlatButton* btnStackSave = nullptr;
    TFlatButton* btnStackExport = nullptr;
    TFlatButton* btnStackSolve = nullptr;
    TFlatButton* btnStackState = nullptr;
    TFlatButton* btnStackLoad = nullptr;
    QLabel* lblColorCount = nullptr;
    QLabel* lblStack = nullptr;
    TFlatCheck* chkPlanet = nullptr;
    QSpinBox* sePlanetKeep = nullptr;
    TFlatCheck* chkPlanetAP = nullptr;
    QSpinBox* sePlanetAP = nullptr;
    QSpinBox* sePlanetLocal = nullptr;
    TFlatButton* btnPlanetStart = nullptr;
    // The toolbar's stack button as the status wants it (the toolbar shows it once it exists).
    struct TToolButtonState
    {
        std::string Caption, Hint;
        int32_t Icon = 0;
        bool Enabled = false;
    } StackToolButton;

    // Colour stack from filters (fMainStackColor.cpp).
    void RgbStackCommand();
    bool ColorCameraConnected() const;
    TColorBalance CollectColorBalance() const;
    bool StartColorSequence(TColorStacker& stacker);
    void ColorSequenceStep(TColorStacker& stacker);
    void ShowFilterPrompt(int32_t channel);
    void FilterPromptReady();
    void FilterPromptStop();
    void ClearColorStackState();
    // The manual filter prompt, made on first use and owned by the window.
    TfrmFilterPrompt* frmFilterPrompt = nullptr;
    std::string ColorFilterName = " ";
    bool ColorNoWheel = false;
    bool ColorManualPending = false;
    bool ColorAutomatic = false;
    std::vector<int32_t> ColorSequence;
    int32_t ColorSequencePos = 0;
    bool ColorFrameRequested = false;
    bool ColorSettling = false;
    uint64_t ColorSettleStart = 0;

    // Stacks from files (fMainStackFiles.cpp).
    TFileStackDlg* FileStackDialog(TFileStackMode mode);
    void OpenColorFilesDialog();
    void OpenMonoFilesDialog();
    void OpenPlanetFilesDialog();
    int32_t FileStackMinStars() const;
    std::unique_ptr<TColorFilesJob> CreateFilesJob(const std::vector<TColorFileInfo>& files, bool onlyComplete,
                                                   const std::vector<std::string>& darks,
                                                   const std::vector<std::string>& flats, TFileStackMode mode,
                                                   int32_t keepPct, int32_t pointSize);
    void TakeFilesResult(const TQVFrame& frame, TFileStackMode mode, const std::string& name);
    std::string FileStackTitle() const;
    std::string FileStackBaseName() const;
    bool FileResultExists() const { return FileDisplay.Width > 0; }
    std::unique_ptr<TFileStackDlg> FileStackDialogs[3];
    TFileStackMode FileMode{};
    std::string FileName;
    TQVFrame FileRaw;
    TQVFrame FileDisplay;
    int32_t FileScale = 1;
    bool FileColorsAligned = false;

    // Saving, export and state files (fMainStackFiles.cpp).
    void StackSaveClick();
    void StackExportClick();
    bool ExportSolve(const TQVFrame& frame, bool fromFiles, TSolveResult& solution);
    void StackStateClick();
    void StackLoadClick();
    std::string StackTargetFolder(const TCaptureSettings& settings, const TQVFrame& frame, double time);

    // Enhancement of the stack result (fMainEnhance.cpp).
    void EnhanceChange();
    TEnhanceSettings CollectEnhanceSettings() const;
    void EnhanceLiveStack();
    void EnhanceFileStack();
    bool EnhanceJobIdle();
    void CancelEnhance();
    bool SubmitEnhance(const TQVFrame& frame, int32_t kind);
    void WaitForEnhance();
    void ReportColorAlignment(const TRGBShift& result);
    // The "enh" value of the view state from the Enhance controls (empty while they do not
    // exist), and the controls set back from one (quietly; fields that are no number keep theirs).
    std::string EnhanceStateText() const;
    void RestoreEnhanceState(const std::string& value);
    // Enhances the live stack or, without a stacker, the file result again with the controls.
    void ReapplyEnhancement();
    void ConnectEnhanceControls();
    TRGBShift LastEnhance;
    int32_t EnhanceSerial = 0;
    bool EnhancePending = false;

    // ---- Calibration, collimation, sensor analysis (fMainTools.cpp) ----
    void MasterTick();
    void UpdateCalibrationUi();
    void UpdateSimMaskControls();
    void SensorDialogTick();
    void OpenSensorAnalysis();
    // The Tools panel's sections: calibration, collimation and the sensor-analysis header.
    void BuildCalibrationSections();
    // The hooks of the mount, filter wheel, focuser and astrometry panels.
    void ConnectPanelHooks();
    // The GUI tour's makers of the settings and sensor-analysis dialogs.
    void RegisterToolsTourDialogs();
    void MountRefine(double ra, double dec);
    void FilterChanged(int32_t oldSlot, int32_t newSlot);
    bool EnsureLiveView();
    void SolveCameraOptics(double& pixelUm, double& focalMm);
    std::shared_ptr<TSensorHost> SensorHost;
    std::shared_ptr<TSensorDlg> SensorDlg; // after its host: it goes first

    // Calibration masters (fMainCalib.cpp).
    void MakeMasterClick(bool flat);
    void LoadMasterClick(bool flat);
    void UseCalibChange();
    void ClearMastersClick();
    void FinishMaster();
    QWidget* secCalib = nullptr;
    QSpinBox* seCalibCount = nullptr;
    TFlatButton* btnMakeDark = nullptr;
    TFlatButton* btnMakeFlat = nullptr;
    TFlatButton* btnLoadDark = nullptr;
    TFlatButton* btnLoadFlat = nullptr;
    TFlatCheck* chkUseDark = nullptr;
    TFlatCheck* chkUseFlat = nullptr;
    TFlatButton* btnClearCalib = nullptr;
    QLabel* lblCalib = nullptr;
    std::unique_ptr<TMasterRun> MasterRun; // the creation in progress
    bool SuppressCalib = false;

    // Collimation readout (fMainCalibCollim.cpp).
    void BuildCollimationSection();
    void CollimChange();
    // The new live frame, measured when a tool is chosen and the live frame is shown.
    void CollimationFrame();
    void MeasureCollimation(const TQVFrame& frame);
    void SimMaskChange();
    QWidget* secCollim = nullptr;
    QComboBox* cbCollim = nullptr;
    TFlatCheck* chkCollimSign = nullptr;
    QLabel* lblSimMask = nullptr;
    QComboBox* cbSimMask = nullptr;
    QLabel* lblCollim = nullptr;
    TCollimState Collim;

    // ---- Sequence panel and sequencer host (fMainSeqHost.cpp) ----
    // Filled by the sequencer host when it exists: whether a run is active, how it is stopped
    // for a close, its tick, and the start of a sequence file (false with the reason).
    std::function<bool()> SequenceRunActive;
    std::function<void(const std::string& reason)> StopSequence;
    std::function<void()> SequenceTick;
    std::function<bool(const std::string& file, std::string& error)> LoadAndStartSequence;
    bool SequenceActive() const { return SequenceRunActive && SequenceRunActive(); }
    // fMainSeqHost.cpp: the panel and the host that connects its engine to the window's devices.
    void BuildSequencePanel();
    void DestroySequencer();
    void LoadSequenceSettings(const platform::TMemIniFile& ini);
    void SaveSequenceSettings(platform::TMemIniFile& ini);
    void SequenceFilterNames(std::vector<std::string>& names);
    void SequenceShowRequest();
    void SequenceStateChanged();
    class TSequencePanel* SequencePanel = nullptr;
    class TMainSeqHost* SeqHost = nullptr; // owned; freed by DestroySequencer after the panel

    // ---- Main menu, night mode, advanced mode, status bar (fMainMenuBar.cpp) ----
    void PrepareMenus();
    void UpdateMenuStates();
    // Runs the command of a menu tag: from its menu item, a toolbar button or the tour.
    void MenuClick(int32_t Tag);
    void LoadProfileOfMenu(int32_t index);
    bool FileCommand(int32_t tag);
    bool DeviceCommand(int32_t tag);
    bool ViewCommand(int32_t tag);
    bool CaptureCommand(int32_t tag);
    bool ToolCommand(int32_t tag);
    void ShowToolPanel(TToolPanel* panel);
    void ConnectDevicePage(int32_t tab, class TDevicePanelBase* panel);
    void CalibrationCommand(bool flat, bool make);
    // The menu item of a tag (nullptr: none), and its captions from the top-level menu down.
    QAction* MenuItemOfTag(int32_t Tag) const;
    std::vector<std::string> MenuItemPath(int32_t Tag) const;
    void SetAdvancedMode(bool on, bool panels);
    // Fills the menu-by-tag table and gives the two filled submenus their placeholders.
    void IndexMenuTags();
    // Before a top-level menu opens: the command states, the "Panels" and "Load profile" submenus.
    void UpdateMenu();
    void ShowDevicePage(int32_t tab);
    void NightClick();
    // Switches every owned form, icon list, menu and the status bar between day and night.
    void ApplyNightMode(bool on);
    // Themes every menu among `owner`'s children, and recursively theirs.
    void ThemeMenusRecursive(QObject* owner);
    std::vector<QAction*> MenuByTag = std::vector<QAction*>(100, nullptr); // slot 33: "Panels"
    std::vector<std::vector<std::string>> MenuPaths = std::vector<std::vector<std::string>>(100);
    QMenu* miLoadProfile = nullptr;
    QMenu* miPanels = nullptr;
    QMenu* miStackFiles = nullptr;
    QMenu* miReticle = nullptr;
    QAction* miSep14 = nullptr;
    QAction* miSep15 = nullptr;
    QAction* miSep16 = nullptr;
    bool NightThemed = false; // the window was themed once
    // Where the sky simulator is searched (empty: beside the program).
    std::string SkySimFolder;

    // ---- Toolbar (fMainToolbar.cpp) ----
    // The solve, stack, autofocus and "»" buttons, the bar's pop-up menu, its right-click and
    // resize; the other fixed buttons are made by their features (devices, view).
    void BuildToolbar();
    void LayoutToolbar();
    void UpdateMenuButtons();
    // The control of an item id (nullptr: none); the button of an id; the button of a menu
    // command (made when first asked for; nullptr for a tag without a plain menu item).
    QWidget* ToolbarControl(const std::string& id);
    TFlatSpeed* ToolbarButton(const std::string& id);
    TFlatSpeed* MenuButton(int32_t tag);
    void MenuButtonClick(TFlatSpeed* button);
    // "Menu › Devices › Mount – GoTo / Sync…" of a tag ("Menu " alone without a menu item).
    std::string MenuPath(int32_t tag) const;
    void TbMoreClick();
    void TbMoreItemClick(int32_t index);
    void ToolbarCfgClick();
    // The ids and captions the toolbar dialog offers: the fixed items, then the menu commands in
    // menu order.
    void ToolbarChoices(std::vector<std::string>& ids, std::vector<std::string>& captions) const;
    void TbCaptureClick();
    void TbStackClick();
    void TbSolveClick();
    void TbAfClick();
    void RegisterToolbarTourDialog();
    TFlatSpeed* btnSolveTb = nullptr;
    TFlatSpeed* btnStackTb = nullptr;
    TFlatSpeed* btnAfTb = nullptr;
    TFlatSpeed* btnTbMore = nullptr;
    QAction* miToolbarCfg = nullptr;
    std::vector<TFlatSpeed*> MenuButtons;     // in creation order; each holds its tag as "Tag"
    QObject* ToolbarEvents = nullptr; // the bar's filter of resizes and right-clicks, owned by pnlTop
    std::vector<QWidget*> ToolbarSeparators;  // made on demand, reused
    std::vector<QWidget*> ToolbarOverflow;    // the laid-out controls that did not fit, in list order

    // ---- Command line and the tour's page walk (fMainMenus.cpp) ----
    void ParseCommandLine();
    // The program's arguments after its name: the application's, or the source's when set (tests).
    std::vector<std::string> ProgramArguments() const;
    std::function<std::vector<std::string>()> ArgumentSource;
    void CommandLineDevice(const TCmdStep& step);
    void CommandLineProfile(const std::string& name);
    bool MultiCamRequest = false; // "-multicam": the dialog opens at the first show
    std::string TourPageSelect(int32_t index);
    // The camera of "-connect" is connecting: its failure is logged, no box waits on a person.
    bool CommandLineCameraPending = false;
    // True (with the log line) when the failed camera was the command line's.
    bool CommandLineCameraFailed();
    // Closes the open modal boxes and dialogs (the close request of SIGTERM does not wait on them).
    void CloseModalBoxes();

    // ---- Settings profiles (fMainProfiles.cpp) ----
    void BuildProfileSection();
    void SaveProfileClick();
    void LoadProfileClick();
    void DeleteProfileClick();
    // Empty when applied; else why nothing was (the file cannot be read, the profile is not in it).
    std::string ApplyProfile(const std::string& name, bool camera);
    // Applies a listed profile without its camera part (that part waits for a camera); false when
    // the list does not hold the name.
    bool ApplyProfileByName(const std::string& name);
    void RefreshProfileList();
    // The camera part of the pending profile, once the camera has connected.
    void ApplyPendingProfile();
    // The general part as the window holds it, and applied to it.
    TProfileGeneral ProfileGeneralFromWindow();
    void ApplyProfileGeneral(const TProfileGeneral& g);
    QWidget* secProfile = nullptr;
    QComboBox* cbProfile = nullptr;
    TFlatButton* btnProfileSave = nullptr;
    TFlatButton* btnProfileLoad = nullptr;
    TFlatButton* btnProfileDelete = nullptr;
    std::string PendingProfile;

    // ---- Program settings dialog (fSettings.cpp, the dialog TfrmSettings with it) ----
    void ShowProgramSettings();

    // ---- Device connections, session, disconnect-all and emergency stop (fMainDevices.cpp) ----
    // The toolbar's device buttons, made here while the toolbar does not make them.
    void BuildDeviceButtons();
    void LoadSession();
    void SaveSession();
    void AllToggleClick();
    void ConnectAll();
    void ConnectSessionDevices(bool camera, bool mount, bool wheel, bool focuser);
    void DisconnectAll();
    int32_t ConnectedCount() const;
    void EmergencyStop();
    void ShowParkWarning();
    void SetToolButton(TFlatSpeed* button, const QString& caption, const QString& hint, uint16_t icon);
    // The filter wheel on a QHY camera's port, connected and disconnected with its camera.
    void ConnectQhyCameraWheel();
    // The icon of btnStopMount: a red octagon with a white bar, 22 design pixels square, on a
    // transparent ground.
    static QImage MakeStopGlyph();
    enum TSessionDevice : int32_t
    {
        sdCamera,
        sdMount,
        sdWheel,
        sdFocuser
    };
    bool Session[4] = {};
    bool ParkPendingFlag = false;
    uint64_t ParkStartMs = 0;
    uint64_t LastConnectAllMs = 0;
    bool ConnectAllClicked = false;
    TfrmParkWarn* ParkWarn = nullptr;
    uint64_t ParkWarnDeadline = 0;
    TFlatSpeed* btnConnectCam = nullptr; // the toolbar's camera button
    TFlatSpeed* btnConnectAll = nullptr;
    TFlatSpeed* btnLive = nullptr;
    TFlatSpeed* btnSnapshot = nullptr;
    TFlatSpeed* btnCapture = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void QueuedActionsTick();
    void TimerTickBody();
    // Step 1 of the tick: the annotation mode's own solve of the next live frame.
    void AnnotationSolveTick(uint64_t now);
    bool ticking_ = false;
    bool firstShow_ = true;
    bool destroyed_ = false;
    std::unique_ptr<QWidget> termProxy_;
    std::unique_ptr<QWidget> tourSettingsOwner_;
};

} // namespace capture
