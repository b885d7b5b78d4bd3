#pragma once
// The Results page of the controller's main window: the list of every job with an evaluated map
// (newest first), one result shown with its map, PSF and MTF and its report, or two results
// compared (both maps and their difference A - B without piston, tilt and defocus). The report
// is saved as a summary protocol (text, PNG pictures, PDF) or printed. The main window hands the
// frame its settings and its log, refreshes it when the page is shown, and runs its self-test
// for --test-results=. Loading, comparing and the report text are Qt-free (OrvoResult); the
// drawing and the protocol export are the framework's.
//
// The list view reports one selection event per changed row; the selection key (the folders last
// shown) makes a burst of them load and draw once. GUI thread only.

#include "platform/gui/Dialogs.h"
#include "platform/gui/ImageControl.h"
#include "suite/controller/OrvoResult.h"
#include "suite/controller/OrvoRunner.h"
#include "suite/controller/OrvoSettings.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPrinter;

namespace suite
{

// What the last PrintSummary laid out.
struct TSummaryPrintLayout
{
    int32_t CharsPerLine = 0;
    int32_t Pages = 0;
};

// One memo line in printed pieces of n characters, continuations after six blanks; an empty
// line stays one (empty) piece.
std::vector<std::string> SplitSummaryLine(const std::string& line, int32_t n);

// The self-test text "JOB;[JOB;]OUT[;PRINTER]", split at ";" only.
struct TResultsTestArgs
{
    std::vector<std::string> JobFolders; // expanded, with a trailing delimiter
    std::string OutFolder;               // with a trailing delimiter; '' when none or a job folder
    std::string PrinterName;
};
TResultsTestArgs SplitResultsTestArgs(const std::string& argument);

class TResultsFrame : public QWidget
{
public:
    explicit TResultsFrame(QWidget* parent);
    ~TResultsFrame() override;

    // ---- controls ----
    QWidget* pnResLeft;
    QLabel* lbResList;
    QTreeWidget* lvResults;
    QPushButton* btResRefresh;
    QPushButton* btResSave;
    QPushButton* btResPrint;
    QLabel* lbResState;
    QWidget* pnResImages;
    platform::TImage* imgRes1;
    platform::TImage* imgRes2;
    platform::TImage* imgRes3;
    QPlainTextEdit* mmResText;
    platform::TSaveDialog dlgResSave;

    // ---- what the main window calls ----
    void Init(TOrvoSettings* settings, TOrvoLogEvent log);
    void Done();
    // The page was shown or the menu item chosen: Refresh (or the test's hook).
    void RefreshResults();
    // The results self-test (or the test's hook); its outcome is the program's exit code.
    int32_t SelfTest(const std::string& argument);
    QAbstractButton* Button(const std::string& name) const;
    // What RefreshResults and SelfTest run instead, when set; a main-window test counts or
    // answers them.
    std::function<void()> OnRefresh{};
    std::function<int32_t(const std::string& argument)> OnSelfTest{};

    // ---- operations ----
    void Refresh();
    void ShowSelection();
    void DrawGraphs();
    bool ExportPng(const std::string& textFile, std::string& error);
    // The picture writer of the protocol export: ExportPng, raising its error.
    void WritePicture(const std::string& fileName);
    // Prints the summary on the current printer, or into the PDF file fileName when one is given.
    bool PrintSummary(const std::string& fileName, std::string& error);
    int32_t RunResultsTest(const std::string& argument);
    void Notify(const std::string& text);

    // ---- handlers ----
    void btResRefreshClick();
    void btResSaveClick();
    void btResPrintClick();
    void lvResultsSelectItem();
    void pnResImagesResize();

    // 0 nothing shown, 1 one result, 2 two results.
    int32_t State() const { return state_; }
    const TOrvoResult& ResultA() const { return resultA_; }
    const TOrvoResult& ResultB() const { return resultB_; }
    const TOrvoComparison& Comparison() const { return comparison_; }
    const std::vector<std::string>& Folders() const { return folders_; }
    // How often the pictures were drawn (a burst of selection events draws once).
    int32_t DrawCount() const { return drawCount_; }
    const TSummaryPrintLayout& LastPrint() const { return lastPrint_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FitColumns();
    int32_t LeftWidth() const;
    void LayoutFrame();
    std::array<platform::TImage*, 3> Images() const { return {imgRes1, imgRes2, imgRes3}; }

    TOrvoSettings* settings_ = nullptr;
    TOrvoLogEvent log_;
    bool initialised_ = false;
    std::vector<std::string> folders_;
    std::string selectionKey_;
    int32_t state_ = 0;
    TOrvoResult resultA_;
    TOrvoResult resultB_;
    TOrvoComparison comparison_;
    int32_t drawCount_ = 0;
    bool filling_ = false;
    bool showAfterRefresh_ = true; // Refresh shows the selected row
    std::unique_ptr<QPrinter> printer_;
    TSummaryPrintLayout lastPrint_;
};

} // namespace suite
