#pragma once
// The controller's main window: the pages Jobs, Results, Viewer and Modules, the menus (each
// command item bound to the button that does the same job), the status bar, the log and the
// 500 ms poll of the module runner and the job page. From the Modules page the user starts,
// closes and ends the analysers and the camera program; the exit asks before it closes running
// modules and never ends the camera program, whose running sequence would be lost.
//
// Threads: everything runs in the GUI thread except the update check, which runs curl on a
// thread of its own (4 MiB stack), touches no window and hands its result back through a queued
// call; a check still running when the window closes is dropped.

#include "suite/controller/OrvoRunner.h"
#include "suite/controller/OrvoSettings.h"
#include "suite/controller/OrvoUpdate.h"
#include "suite/controller/ui/JobFrameUnit.h"
#include "suite/controller/ui/ResultsFrameUnit.h"
#include "suite/controller/ui/ViewerFrameUnit.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRect>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace suite
{

// What the program block (or a test) decides about the window before it is made.
struct TOrvoMainFormOptions
{
    // The command-line parameters, without the program name.
    std::vector<std::string> Args;
    // Adjusts the module search before the modules are first located.
    std::function<void(TOrvoModuleLocator& locator)> SetupLocator{};
    // The screen's work area; the primary screen's by default.
    std::function<QRect()> WorkArea{};
    // The monotonic millisecond tick of the exit wait and of the runner's close deadlines.
    std::function<uint64_t()> TickMs{};
    // The folder the sky simulator is searched in; the program's folder when empty.
    std::string SkySimFolder;
    TOrvoUpdateOptions Update = DefaultUpdateOptions();
    // Runs from a store package: no update check.
    bool StorePackaged = false;
    // Opens a file in the Viewer page (the first argument naming a file); the page's own loader
    // when not set.
    std::function<void(const std::string& fileName)> OpenInViewer{};
};

// Whether a stored placement is applied to a work area, and where (Left, Top, Width, Height).
bool PlacementApplies(const TOrvoWindowPos& stored, const QRect& workArea, QRect& bounds);

class TOrvoMainForm : public QMainWindow
{
public:
    explicit TOrvoMainForm(TOrvoMainFormOptions options = {}, QWidget* parent = nullptr);
    ~TOrvoMainForm() override;

    // ---- controls ----
    QTabWidget* PageMain;
    QWidget* tsJobs;
    QWidget* tsResults;
    QWidget* tsImages;
    QWidget* tsModules;
    TJobFrame* JobFrame;
    TResultsFrame* ResultsFrame;
    TViewerFrame* ViewerFrame;
    QTreeWidget* lvModules;
    QWidget* pnModuleCtrl;
    QWidget* pnModButtons;
    QPushButton* btModStart;
    QPushButton* btModStartFiles;
    QPushButton* btModClose;
    QPushButton* btModKill;
    QPushButton* btModLocate;
    QPushButton* btModAuto;
    QPushButton* btModRefresh;
    QLabel* lbArgs;
    QLineEdit* edArgs;
    QLabel* lbModuleNote;
    QPlainTextEdit* mmLog;
    QLabel* StatusPanel0;
    QLabel* StatusPanel1;
    QTimer* tmPoll;

    // ---- menus ----
    QMenu* mnFile;
    QMenu* mnJob;
    QMenu* mnModules;
    QMenu* mnTools;
    QMenu* mnHelp;
    QAction *mnJobNew, *mnJobOpen, *mnJobFromSet, *mnJobSave, *mnImgOpen, *mnResSave, *mnResPrint, *mnExit;
    QAction *mnImgAdd, *mnImgRemove, *mnImgClear, *mnImgRemap, *mnProfileSave;
    QAction *mnRunOpen, *mnRunBatch, *mnRunTakeOver, *mnMeasure, *mnCaptureStart;
    QAction *mnModStart, *mnModStartFiles, *mnModClose, *mnModKill, *mnModLocate, *mnModAuto, *mnModRefresh;
    QAction *mnResRefresh, *mnAdvanced, *mnSettings, *mnSkySim;
    QAction *mnUserGuide, *mnUpdateCheck, *mnUpdateAtStart, *mnAbout;

    // ---- operations ----
    void AddLog(const std::string& Msg);
    void CheckUpdate(bool Silent);
    void ApplyAdvanced();
    QWidget* TourSettings(QObject* owner);
    void SaveSettings(bool Silent);
    void UpdateStatusBar();
    void FillModuleList();
    void UpdateModuleRow(int32_t index);
    void UpdateModuleControls();
    void UpdateMenuItems();
    // The selected row 0..5, or -1.
    int32_t SelectedModule() const;
    void StartModule(int32_t index, const std::vector<std::string>& args);
    void StorePlacement();
    void RestorePlacement();

    // ---- handlers ----
    void btModStartClick();
    void btModStartFilesClick();
    void btModCloseClick();
    void btModKillClick();
    void btModLocateClick();
    void btModAutoClick();
    void btModRefreshClick();
    void lvModulesDblClick();
    void mnAdvancedClick();
    void mnSettingsClick();
    void mnSkySimClick();
    void mnUserGuideClick();
    void mnAboutClick();
    void mnUpdateAtStartClick();
    void tmPollTimer();
    bool FormCloseQuery();
    void FormClose();

    TOrvoSettings& Settings() { return *settings_; }
    TOrvoRunner& Runner() { return *runner_; }
    // The exit code of the results self-test (0 when none ran).
    int32_t TestResult() const { return testResult_; }
    bool UpdateCheckRunning() const { return bool(updateCheck_); }
    // The close came from the process tools (SIGTERM): nobody answers a question.
    bool TermCloseRequested = false;

    // The update check's report in the GUI thread.
    void UpdateCheckDone(const TOrvoUpdateInfo& info, bool silent);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct TMenuMapEntry
    {
        QAction* Item;
        QAbstractButton* Button;
        QWidget* Page;
    };
    struct TUpdateCheckState;

    void FormCreate();
    void FormShow();
    void BuildMenus();
    void BuildModulesPage();
    void BuildMenuMap();
    void MenuItemClick(const TMenuMapEntry& entry);
    void LayoutModulesPage();
    std::string ModuleNote(int32_t index) const;
    void DropUpdateCheck();
    QRect WorkArea() const;
    uint64_t TickMs() const;

    TOrvoMainFormOptions options_;
    std::unique_ptr<TOrvoSettings> settings_;
    std::unique_ptr<TOrvoRunner> runner_;
    std::shared_ptr<TUpdateCheckState> updateCheck_;
    std::vector<TMenuMapEntry> menuMap_;
    std::vector<QAction*> unboundItems_;
    std::unique_ptr<QWidget> termProxy_;
    bool firstShow_ = true;
    bool closed_ = false;
    int32_t testResult_ = 0;
};

// Check threads that have not ended yet (a test waits for them before it stops its server).
int32_t UpdateChecksRunning();

} // namespace suite
