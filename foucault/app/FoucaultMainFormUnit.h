#pragma once
// The OrvoFoucault main window: one measurement (mirror and test, Couder-mask zones, runs of knife
// readings, Foucaultgrams with their options and calibration frames) edited in place on the pages
// "Mirror and mask", "Readings" and "Foucaultgrams", the Analyze road into the result pages
// "Result" and "Result-Wavefront", the settings file, and the job and self-test frames of
// framework/app. Everything runs in the GUI thread; long evaluations show the hourglass cursor.
//
// While code fills controls, Updating is set and every change handler returns at once. A
// non-empty TestMarker (the self-test text, or "--batch") means nobody is at the window: no
// question or message box waits, and the settings file is not written. The status line carries
// the outcome of every action. Questions, file choices and boxes go through the dialog service of
// platform/gui, which tests answer with a scoped answerer.
//
// Sources: FoucaultMainFormUnit.cpp (creation, life cycle, settings, Analyze road),
// FoucaultMainFormEdit.cpp (editing of mirror, zones and runs; image evaluations into runs),
// FoucaultMainFormTables.cpp (tables, control states, layout and deferred redraw).

#include "foucault/app/FoucaultWindowRules.h"
#include "foucault/engine/FoucaultPrefetch.h"
#include "foucault/engine/FoucaultSeries.h"
#include "foucault/engine/FoucaultSet.h"
#include "foucault/shared/OrvoOptics.h"
#include "foucault/shared/ui/OrvoPupilEdit.h"
#include "framework/app/OrvoAnalyserApp.h"
#include "framework/app/OrvoAnalysisRun.h"
#include "framework/app/OrvoJobRunner.h"
#include "framework/runtime/OrvoContract.h"
#include "framework/views/OrvoDraw.h"
#include "framework/views/OrvoProtocolFormUnit.h"
#include "framework/views/OrvoZoom.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/ImageControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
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

namespace foucault
{

using platform::TImage;

// The folder of the settings files of older versions; empty: the program's folder.
extern std::string FoucaultLegacySettingsDir;

// The window's state in one record, in the order the window keeps it; tests read it directly.
struct TFoucaultWindowState
{
    TFoucaultMeasurement Measurement = DefaultFoucaultMeasurement();
    TFoucaultResult Result;
    TImageSeriesResult SeriesResult;
    TSingleImageResult SingleResult;
    bool SingleStale = true;
    bool SingleShown = false;
    TOpticsResult OpticsResult;
    framework::TDoubleMatrix WavefrontMap;
    framework::TByteMask WavefrontMask;
    TDoubleVector ZernikeCoefficients;
    std::string SetFileName;
    bool Updating = false;
    bool Modified = false;
    bool SeriesStale = false;
    int32_t SelectedRun = -1;
    int32_t SelectedImage = -1;
    std::string LastFolder;
    bool Maximized = false;
    std::string Version;
    bool ShowingSlopeMap = false;
    std::string TestMarker;
    framework::TOrvoContract Contract;
    bool JobSetLoaded = false, JobStarted = false, ParentGone = false;
    std::string TestOutputFolder;
    int32_t ExitCode = 0;
    // The close came from the process tools (SIGTERM): nobody answers a question.
    bool TermCloseRequested = false;
    // The image evaluations on a worker, and the controller's stop looked at during them.
    framework::TAnalysisRun* EvaluationRun = nullptr;
    framework::TContractStopWatch EvaluationStopWatch;
    bool EvaluationStopped = false;
    // A batch job's Foucaultgrams, prepared and evaluated as a series while the job waits for its
    // first tick; the first image evaluation takes over what is still what it would do.
    TImagePrefetch ImagePrefetch;
    // A batch job draws the Foucaultgram view of the opened set once: when its image evaluation
    // is done (with the series' pupil, from the prepared image the evaluation hands back), or
    // after an analysis that evaluated no images, not when the set is opened.
    bool DeferFoucaultgramView = false;
    bool FoucaultgramViewPending = false;
};

class TFoucaultMainForm : public QMainWindow, public framework::TAnalyserWindow, public TFoucaultWindowState
{
public:
    explicit TFoucaultMainForm(QWidget* parent = nullptr);
    ~TFoucaultMainForm() override;

    // ---- controls --------------------------------------------------------------------------
    QWidget* PanelToolbar;
    TImage* ImageLogo;
    QPushButton *btNew, *btOpenSet, *btSaveSet, *btAnalyze, *btShowProtocol, *btSaveProtocol, *btExportWft, *btClose;
    QTabWidget* PageMain;
    QWidget *tsMirror, *tsReadings, *tsImages, *tsResult, *tsResultWf;
    QWidget* PanelStatus;
    QLabel* lbStatus;
    QAction *mnNew, *mnOpenSet, *mnSaveSet, *mnExit, *mnAddImages, *mnCalibration, *mnAnalyze, *mnEvaluateImages,
        *mnEvaluateSingle, *mnAutoPupil, *mnShowProtocol, *mnSaveProtocol, *mnExportWft, *mnUserGuide, *mnAbout;

    // Mirror and mask.
    QGroupBox *gbMirror, *gbZones;
    QLineEdit *edTitle, *edDiameter, *edRoc, *edConic, *edObstruction, *edLambda, *edReadingErr;
    QComboBox *cbSource, *cbReadingDir, *cbZoneCenter, *cbReference;
    QLabel* lbMirrorInfo;
    QSpinBox* seZoneCount;
    QLineEdit* edInner;
    QPushButton *btGenerateZones, *btAddZone, *btRemoveZone;
    QTableWidget* gridZones;
    TImage* ImageMask;

    // Readings.
    QTableWidget* gridReadings;
    QPushButton *btAddRun, *btRemoveRun, *btKeepImageRun;
    QCheckBox* cbRunEnabled;
    QLineEdit* edRunName;
    QComboBox* cbRunAxis;
    QWidget* pnReadGraphs;
    TImage *ImageReadings, *ImageDeviation;

    // Foucaultgrams.
    QWidget* pnImgLeft;
    QTableWidget* gridImages;
    QPushButton *btAddImages, *btRemoveImage, *btClearImages, *btAutoPupil, *btEvaluateImages;
    QCheckBox* cbImageEnabled;
    QGroupBox* GroupSingle;
    QPushButton* btEvaluateSingle;
    TImage* ImageFoucault;
    QWidget* pnImgInfo;
    TImage* ImageContrast;
    QTableWidget* gridImageZones;
    QLabel *lbDarkFile, *lbSingleInfo, *lbImageInfo;
    QCheckBox *cbShowSlope, *cbPupilManual, *cbEditPupil, *cbDarkSubtract;
    QComboBox *cbChannel, *cbSingleCalib;
    QLineEdit *edAxis, *edHalfAngle, *edBand, *edSingleWidth;
    QDoubleSpinBox *seCx, *seCy, *seR;
    QPushButton* btDarkFile;

    // Results.
    QWidget* pnReliability;
    QLabel* lbReliability;
    QWidget* pnResultBody;
    QTableWidget* gridResult;
    QPlainTextEdit* MemoSummary;
    QLabel* lbWfInfo;
    QWidget* pnWfBody;
    TImage *ImageMap, *ImageProfile, *ImageTA, *ImagePSF, *ImageMTF, *ImageZernike;

    platform::TPopupMenu* pmImage;
    QAction *miImageFit, *miImageSave, *miImageSaveFull;
    QTimer *tmTest, *tmRedraw;
    platform::TSaveDialog* SaveImageDialog;
    platform::TOpenDialog* OpenImagesDialog;
    framework::TImageZoomSet ZoomSet;
    // Created on the zoomer of ImageFoucault; freed before the zoom set.
    std::unique_ptr<TPupilEditor> PupilEditor;
    // The calibration frames dialog; tests answer it in the user's place.
    std::function<bool(QWidget* owner, std::string& legacyDark, TOrvoCalibFiles& lists, const std::string& folder)>
        EditCalibFramesHook;

    // ---- framework::TAnalyserWindow ----------------------------------------------------------
    QWidget* MainWidget() override { return this; }
    void StartTestSet(const std::string& text) override;
    void StartJob(const framework::TOrvoContract& contract) override;
    void OpenFiles(const std::vector<std::string>& files) override;
    bool StartsMaximized() const override { return Maximized; }
    int32_t Outcome() const override { return ExitCode; }

    // ---- shared routines -------------------------------------------------------------------
    void SetStatus(const std::string& text);
    std::string StatusText() const;
    void MarkModified();
    bool AskSaveChanges();
    void LoadSettings();
    void SaveSettings();
    void MeasurementToControls();
    void ReadMirrorControls(std::string& error);
    // The edit of the last ReadMirrorControls's error (null when every number was read).
    QWidget* RefusedField = nullptr;
    void ReadSeriesControls();
    void ShowMirrorInfo();
    void RefreshAll();
    bool Analyze(bool silent);
    void AnalysisFailed(const std::string& text, bool silent);
    // The result replaced, the optics result, map, mask and Zernike terms emptied.
    void DropResult(TFoucaultResult result);
    bool OpenSet(const std::string& fileName);
    bool SaveSetTo(const std::string& fileName);
    void WriteSetupOutputs();

    // Protocol, export, job and self test.
    void BuildProtocolParts(framework::TProtocolPictures& pictures, framework::TProtocolHeader& header);
    TSingleImageResult CurrentSingleResult() const;
    std::string ProtocolText() const;
    // The text protocol under fileName and the pictures beside it; raises on the first failure.
    void SaveProtocolOutputs(const std::string& fileName);
    bool WriteJobOutputs(std::string& error);
    // The save dialog in the last folder with a proposed name; the default extension is added to a
    // chosen name without one.
    bool AskOutputFile(const std::string& title, const std::string& filter, const std::string& proposed,
                       const std::string& defaultExt, std::string& file);
    void RunJob();
    void RunSelfTest();

    // The Foucaultgram list, options, pupil and calibration frames.
    void SeriesOptionsToControls();
    void MarkImagesStale();
    // Options read back; when they differ, both evaluations stale and the result cleared.
    void OptionsChanged(bool channelMayChange);
    void AddImageFiles(const std::vector<std::string>& files);
    void DropSeriesResults();
    void DisableStaleImagesRun();
    void ApplyImageCalibration();
    void CreatePupilEditor();
    bool PupilCanEdit() const;
    bool PupilCurrent(TPupilCircle& circle) const;
    TPupilViewGeometry PupilViewGeometry() const;
    void PupilScreenToImage(double x, double y, double& ix, double& iy) const;
    void PupilImageToScreen(double x, double y, double& sx, double& sy) const;
    void PupilPreview(const TPupilCircle& circle);
    void PupilChanged(const TPupilCircle& circle, TPupilDrag kind);

    // Image evaluations into runs.
    bool EvaluateImages(bool silent);
    bool EvaluateSingle(bool silent);
    // The common first steps of both: mirror and zones valid, calibration usable.
    bool ImageEvaluationReady(bool warnCalibration);
    void RunWithHourglass(const std::string& status, const std::function<void()>& work);
    // Runs `evaluate` on the worker over a record of the window's images and image settings, and
    // waits for it with the window going on; the prepared images come back into the measurement.
    // False, with the busy text in the status line, while another evaluation runs. A stop (stop
    // file, SIGTERM) sets `stopped`; anything else the evaluation raised is raised again here.
    bool RunImageEvaluation(const std::string& status, const std::function<void(TImageEvaluation& input)>& evaluate,
                            bool& stopped);
    // Between the steps of an evaluation: True when the run is to stop.
    bool EvaluationStopDue();
    void ShowImageEvaluationDone();
    void ResetSingleResult();
    void ShowCalibrationLabel();

    // Display.
    void ClearResult();
    void DrawResultViews();
    void ShowZones();
    void ShowReadings();
    void ShowImages();
    void UpdateControls();
    void DrawReadingGraphs();
    void DrawFoucaultgramView();
    // Draws the view that a batch job's opening left undrawn (nothing when none is).
    void DrawPendingFoucaultgramView();
    void ShowImageEvaluation();
    void ShowImageEvaluationTexts();
    void DrawCouderMaskView();
    // Prepares image `index` with the channel and calibration of the measurement.
    bool PrepareImage(int32_t index, std::string& error);
    void FitGridColumns(QWidget* grid);
    std::vector<int32_t> WantedColumnWidths(QTableWidget* grid, int32_t& stretch);
    // The width that shows every column whole (frame and, where the rows scroll, the scroll bar).
    int32_t ColumnsWidth(QTableWidget* grid);
    bool PictureNeedsRedraw(TImage* image);
    // Draws the pictures of the views `needed` names, each drawing routine once.
    void RedrawPictures(const std::function<bool(TImage*)>& needed);
    int32_t S(int32_t design);

    // ---- handlers --------------------------------------------------------------------------
    void FormCreate();
    void FormDestroy();
    bool FormCloseQuery();
    void btAnalyzeClick();
    void btAboutClick();
    void btCloseClick();
    void mnUserGuideClick();
    void MirrorEditChange();
    void TitleEditChange();
    void btGenerateZonesClick();
    void btAddZoneClick();
    void btRemoveZoneClick();
    void gridZonesEditingDone();
    void gridReadingsEditingDone();
    void gridReadingsSelection(int32_t column, int32_t row);
    // Whether the cell of `grid` takes an editor.
    bool GridSelectEditor(QTableWidget* grid, int32_t column, int32_t row) const;
    void btAddRunClick();
    void btRemoveRunClick();
    void cbRunEnabledChange();
    void edRunNameEditingDone();
    void cbRunAxisChange();
    void btKeepImageRunClick();
    void btAddImagesClick();
    void btRemoveImageClick();
    void btClearImagesClick();
    void gridImagesEditingDone();
    void gridImagesSelection(int32_t column, int32_t row);
    void cbImageEnabledChange();
    void SeriesOptChange();
    void PupilEditChange();
    void btAutoPupilClick();
    void DarkOptionsChange();
    void btDarkFileClick();
    void btEvaluateImagesClick();
    void btEvaluateSingleClick();
    void btSaveSetClick();
    void btOpenSetClick();
    void btNewClick();
    void FormDropFiles(const std::vector<std::string>& files);
    void btShowProtocolClick();
    void btSaveProtocolClick();
    void btExportWftClick();
    void tmTestTimer();
    void GridResize(QWidget* sender);
    void ImageResize(TImage* image);
    void tsMirrorResize();
    void tsReadingsResize();
    void tsImagesResize();
    void pnResultBodyResize();
    void pnWfBodyResize();
    void tmRedrawTimer();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void CreateMirrorPage();
    void CreateReadingsPage();
    void CreateImagesPage();
    void CreateResultPages();
    void CreateMenus();
    void ConnectHandlers();
    // Fills a grid cell; editable cells follow GridSelectEditor.
    void SetCell(QTableWidget* grid, int32_t row, int32_t column, const std::string& text);
    std::string CellText(QTableWidget* grid, int32_t row, int32_t column) const;
    void SetZonesChanged();
    std::vector<TImage*> PictureControls() const;
    bool destroyed_ = false;
    bool layoutReady_ = false;
    // Receives the SIGTERM close in the window's place, so that the close knows where it came from.
    std::unique_ptr<QWidget> termProxy_;
};

// Texts and colour of the result pages.
platform::TColor ReliabilityColour(TFoucaultReliability grade);
std::string ReliabilityCaption(const TFoucaultResult& result);
std::string WavefrontHeadline(const TFoucaultResult& result);
std::vector<std::string> ResultSummaryLines(const TFoucaultResult& result, const TOpticsResult& optics,
                                            const TFoucaultMirror& mirror, int32_t zoneCount);

// The charts of the window as series and options (the window draws them).
void ProfileChart(const TFoucaultResult& result, const TFoucaultMirror& mirror, const TCouderZones& zones,
                  framework::TGraphSeriesArray& series, framework::TGraphOptions& options);
void TransverseAberrationChart(const TFoucaultResult& result, const TFoucaultMirror& mirror,
                               framework::TGraphSeriesArray& series, framework::TGraphOptions& options);
void ReadingsCharts(const TFoucaultMeasurement& m, framework::TGraphSeriesArray& readings,
                    framework::TGraphSeriesArray& deviations, framework::TGraphOptions& readingsOptions,
                    framework::TGraphOptions& deviationOptions);

// "%d: %s, knife %s mm" of image `index` (0-based), with the binning when the image is binned.
std::string FoucaultgramTitle(int32_t index, const TFoucaultImageItem& item);

// The about box of the program.
void ShowFoucaultAbout(QWidget* owner, const std::string& version);

} // namespace foucault
