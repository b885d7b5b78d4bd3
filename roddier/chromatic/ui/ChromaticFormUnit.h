#pragma once
// The chromatic window: one colour INTRA and one colour EXTRA image loaded (FITS or raster), the
// instrument, the three channel wavelengths and weights and a few image and solver settings read,
// the chromatic analysis run, its results shown as a summary, a per-channel table and a text memo,
// and the report "chromatic-analysis.txt" saved.
//
// Everything runs in the GUI thread. The analysis lets the message loop run from its progress
// handler: the busy flag keeps a second analysis out, the input page and the Analyze button are
// disabled, and an input change that still arrives meanwhile discards the finished result.

#include "framework/image/FitsSimple.h"
#include "roddier/chromatic/ChromaticCore.h"
#include "roddier/chromatic/ui/ChromaticFormTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableWidget>
#include <array>
#include <functional>
#include <string>

namespace roddier
{

// The number fields of the window. A decimal field is trimmed, "," and "." both read as the
// decimal separator; empty or invalid gives the fallback. An integer field is trimmed and
// converted; invalid gives -1 (which the option check refuses).
double ChromaticDecimalField(const std::string& text, double fallback);
int32_t ChromaticIntegerField(const std::string& text);
// The FITS layout of the layout box's item (any other index: automatic).
framework::TFitsColorLayout ChromaticFitsLayoutOfItem(int32_t index);

class TChromaticForm : public QDialog
{
public:
    explicit TChromaticForm(QWidget* owner = nullptr);
    ~TChromaticForm() override;

    // Hands over the main window's solver settings and instrument values.
    void SetInstrument(const TChromaticSolverOptions& options, double apertureMm, double focalLengthMm,
                       double pixelSizeUm, double binning, double obstructionPercent);
    // Loads the given files (either may be empty); raises and keeps the loaded pair on a failure.
    void LoadPairFiles(const std::string& intraFile, const std::string& extraFile);

    // The handlers.
    void FormCreate();
    void btLoadIntraClick();
    void btLoadExtraClick();
    void cbPhotometricCalibrationClick();
    void rbModeClick();
    void edIterationsChange();
    void btAnalyzeClick();
    void btSaveClick();
    void btCloseClick();

    void ClearResults();
    void ShowResults();
    void SetupChannelGrid();
    // The grid's cells as shown (the header row first).
    std::vector<TChromaticGridRow> GridRows() const;
    void LayoutInputPage();
    // Reloads both files after the calibration box changed (its failure handling included).
    void ReloadForCalibration();

    // State the tests read.
    const TChromaticResult& Result() const { return result_; }
    const TChromaticSolverOptions& StoredOptions() const { return options_; }
    const TFitsRGBImage& IntraImage() const { return intra_; }
    const TFitsRGBImage& ExtraImage() const { return extra_; }
    const framework::TFitsColorInfo& IntraInfo() const { return intraInfo_; }
    const framework::TFitsHeader& IntraHeader() const { return intraHeader_; }
    const std::string& IntraFile() const { return intraFile_; }
    const std::string& ExtraFile() const { return extraFile_; }
    const std::string& CalibrationNote() const { return calibrationNote_; }
    bool Busy() const { return busy_; }
    // Called from the progress handler after the message loop ran (tests hook in here).
    std::function<void(const std::string& message)> OnProgress;

    // Controls, page "Input and parameters".
    QTabWidget* pcPages;
    QWidget* tsInput;
    QScrollArea* sbInput;
    QWidget* pnInput;
    QGroupBox* gbImages;
    QPushButton* btLoadIntra;
    QPushButton* btLoadExtra;
    QLabel* lblIntraFile;
    QLabel* lblExtraFile;
    QCheckBox* cbPhotometricCalibration;
    QGroupBox* gbInstrument;
    QLabel* lblAperture;
    QLineEdit* edAperture;
    QLabel* lblFocalLength;
    QLineEdit* edFocalLength;
    QLabel* lblPixelSize;
    QLineEdit* edPixelSize;
    QLabel* lblBinning;
    QLineEdit* edBinning;
    QLabel* lblObstruction;
    QLineEdit* edObstruction;
    QGroupBox* gbChannels;
    QLabel* lblWavelengthHead;
    QLabel* lblWeightHead;
    std::array<QLabel*, 3> lblChannel{};
    QLineEdit* edLambdaB;
    QLineEdit* edLambdaG;
    QLineEdit* edLambdaR;
    QLineEdit* edWeightB;
    QLineEdit* edWeightG;
    QLineEdit* edWeightR;
    QLabel* lblWeightsNote;
    QGroupBox* gbSettings;
    QLabel* lblFitsLayout;
    QComboBox* cbFitsLayout;
    QLabel* lblBayerPattern;
    QLineEdit* edBayerPattern;
    QLabel* lblThreshold;
    QLineEdit* edThreshold;
    QGroupBox* rbMode;
    QRadioButton* rbModeSor;
    QRadioButton* rbModeDm;
    QLabel* lblIterations;
    QLineEdit* edIterations;
    QLabel* lblZernikeOrder;
    QLineEdit* edZernikeOrder;
    QCheckBox* cbRotateExtra;
    QCheckBox* cbAutoCollimation;
    QLabel* lblLinearNote;
    QPushButton* btAnalyze;
    std::array<QLabel*, 3> lblExplain{};
    // Page "Results".
    QWidget* tsResults;
    QGroupBox* gbSummary;
    std::array<QLabel*, ChromaticSummaryCount> lblSummary{};
    QTableWidget* GridChannels;
    QPlainTextEdit* MemoResults;
    // Under both pages.
    QPushButton* btSave;
    QPushButton* btClose;
    QLabel* StatusBar;
    std::string OpenFilter;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetStatus(const std::string& text);
    int32_t ModeIndex() const;
    void SetModeIndex(int32_t index);
    void SyncMode();
    TChromaticSolverOptions ReadSolverOptions() const;
    framework::TFitsColorOptions ReadFitsColorOptions() const;
    void LoadColourFile(const std::string& path, TFitsRGBImage& rgb, framework::TFitsHeader& header,
                        framework::TFitsColorInfo& info, std::string& note) const;
    void LoadOne(bool extra);
    void RunAnalysis();
    void FitGridColumns();
    void LayoutResultsPage();
    void LayoutForm();

    TFitsRGBImage intra_, extra_;
    framework::TFitsHeader intraHeader_, extraHeader_;
    framework::TFitsColorInfo intraInfo_, extraInfo_;
    std::string intraFile_, extraFile_;
    std::string calibrationNote_;
    TChromaticResult result_;
    TChromaticSolverOptions options_;
    bool updating_ = false;
    bool busy_ = false;
    bool inputsChanged_ = false;
    bool arranging_ = false;
    bool created_ = false;
};

} // namespace roddier
