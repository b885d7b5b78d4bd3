#pragma once
// The field-star window: two full frames loaded, their discs detected and matched, the selection
// adjusted in the image or the table, the selected stars analysed, the field results read in
// tables and a plot of the MTF across the field, the tables saved as CSV; and the same sequence
// run unattended. Everything runs in the GUI thread; the long steps let the message loop run
// between phases, and a busy flag keeps a second run (or a close) out meanwhile.

#include "framework/views/OrvoZoom.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/ImageControl.h"
#include "roddier/field/FullFrameTables.h"
#include "roddier/field/FullFrameUnit.h"
#include "roddier/multiframe/MultiFrameUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace roddier
{

class TFullFrameForm : public QDialog
{
public:
    TFullFrameForm(QWidget* owner, const TRoddierInstrument& instrument, int32_t defocusSign,
                   const TMultiFrameOptions& settings, double obstruction);
    ~TFullFrameForm() override;

    void LoadFromSet(const std::string& intraPath, const std::string& extraPath);
    void ReadOptions(const std::vector<std::string>& lines);
    std::vector<std::string> WriteOptions() const;
    // Starts the unattended run on the first tick of a 300 ms timer.
    void StartScripted(const std::string& intraPath, const std::string& extraPath,
                       const std::vector<std::string>* options);
    void RunScripted();

    // Read by the caller after the window closes.
    TWavefrontResult FieldWavefront;
    TRoddierCalibration FieldCalibration;
    TFullFrameStatistics FieldStatistics;
    bool HasResults = false;
    std::string IntraPath, ExtraPath;
    std::string FirstError;

    // The handlers.
    void btnLoadIntraClick();
    void btnLoadExtraClick();
    void btnClearClick();
    void btnDetectClick();
    void btnAnalyzeClick();
    void cbPreselectDirectionChange();
    void cbPhotometricCalibrationClick();
    // Reloads every known image with the calibration state of the check box.
    void ReloadImages();
    void ToggleStarSelection(int32_t index);
    void ImageFieldMouseDown(platform::TImage* sender, platform::TMouseButton button, platform::TShiftState shift,
                             int32_t x, int32_t y);
    void ShowStarDetails(int32_t index);
    void ClearStarDetails();
    void SaveGridToCsv(QTableWidget* grid, const std::string& suggested);

    // Pictures.
    void RenderFieldView();
    void RenderFieldMap();
    void RenderMtfFieldPlot();
    void RefreshStarGrids();

    // State the tests read.
    const TFullFrameStarArray& Stars() const { return stars_; }
    TFullFrameStarArray& MutableStars() { return stars_; }
    bool ShowExtra() const { return showExtra_; }
    int32_t SelectedStar() const { return selectedStar_; }
    bool Busy() const { return busy_; }
    // The star table's share of the star-results tab, kept when the splitter is moved.
    double StarPanelShare() const { return starPanelShare_; }
    // The millisecond tick counter of the timing line (injectable).
    std::function<int64_t()> TickCount;
    // Called between the phases of a long step, where the message loop runs (tests hook in here).
    std::function<void()> OnPhase;
    // The one-shot timers of the field redraw and the star details (250 ms each), restarted by
    // every resize, and the count of field redraws they made.
    QTimer FieldRedrawTimer;
    int32_t FieldRedraws = 0;
    QTimer DetailsTimer;
    QTimer ScriptTimer;

    // Controls.
    QPushButton* btnClear;
    QCheckBox* cbPhotometricCalibration;
    QPushButton* btnLoadIntra;
    QPushButton* btnLoadExtra;
    QPushButton* btnDetect;
    QPushButton* btnAnalyze;
    QGroupBox* rbModel;
    QRadioButton* rbModelSOR;
    QRadioButton* rbModelDM;
    QLabel* lblPreselectDirection;
    QComboBox* cbPreselectDirection;
    QLabel* LabelInfo;
    QLineEdit* edMaxStars;
    QLabel* LabelInfo1;
    QLineEdit* edThreshold;
    QLabel* LabelInfo3;
    QLineEdit* edMatchTolerance;
    QLabel* LabelInfo2;
    QLineEdit* edSeparation;
    platform::TImage* ImageMap;
    QTabWidget* pgResults;
    QWidget* tsSelection;
    QWidget* tsFieldResults;
    QWidget* tsStarResults;
    platform::TImage* ImageField;
    QTableWidget* StarGrid;
    platform::TImage* ImageProfile;
    QTableWidget* ResultsGrid;
    QSplitter* SplitterStars;
    QTableWidget* StarResultsGrid;
    QWidget* pnStarDetails;
    QLabel* LabelStarTitle;
    QLabel* LabelStarRMS;
    QLabel* LabelStarPV;
    QLabel* LabelStarStrehl;
    QLabel* LabelStarField;
    QLabel* LabelStarMTF;
    QLabel* LabelStarWavefront;
    platform::TImage* ImageStarWavefront;
    QLabel* LabelStarInterferogram;
    platform::TImage* ImageStarInterferogram;
    QLabel* LabelStatus;
    QPushButton* btnClose;
    // The zoom set of the small map, the field plot and the two star pictures, with its menu.
    framework::TImageZoomSet ZoomSet;
    platform::TPopupMenu* pmImage;
    platform::TSaveDialog PictureDialog;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LoadFieldImage(const std::string& path, TDoubleImage& image, std::string& calibrationText);
    bool LoadOneImage(bool extra);
    void ShowMessageOrRecord(const std::string& title, const std::string& text, int32_t kind);
    void SetStatus(const std::string& text);
    void Phase();
    void DropCachedPictures();
    void LayoutControls();
    void LayoutTabs();
    void ClearFieldResult();
    TFullFrameEdits Edits() const;
    int32_t FieldWidth() const;
    int32_t FieldHeight() const;
    void FillGrid(QTableWidget* grid, const TTextGrid& rows);

    TRoddierInstrument instrument_;
    int32_t defocusSign_ = 1;
    TMultiFrameOptions settings_;
    double obstruction_ = 0;
    TDoubleImage intra_, extra_;
    std::string calibrationText_;
    TFullFrameDetectionArray intraDetections_, extraDetections_;
    TFullFrameStarArray stars_;
    bool showExtra_ = false;
    int32_t selectedStar_ = -1;
    bool busy_ = false;
    bool loading_ = true;
    bool scripted_ = false;
    std::string scriptIntra_, scriptExtra_;
    std::vector<std::string> scriptOptions_;
    // Per image: grey-level range, computed once per loaded image.
    double intraMin_ = 0, intraMax_ = 0, extraMin_ = 0, extraMax_ = 0;
    bool intraRange_ = false, extraRange_ = false;
    double starPanelShare_ = 0.45;
};

} // namespace roddier
