/*
 * Builds the main window with its tabs, menus and status bar and runs it from loading the settings
 * to the final save. The constructor creates the widgets first; FormCreate then creates the
 * settings and the runner, which the frames, handlers and closing code share. Many menu items only
 * click a button on a page, so the button's enabled state governs both. A timer polls the runner
 * and the job frame. Closing first asks, then stops the timer, finishes the frames and saves. The
 * update check works in its own thread and reports through a call queued to the GUI thread.
 */
#include "suite/controller/ui/OrvoMainFormUnit.h"

#include "framework/app/OrvoWindowFrame.h"
#include "framework/runtime/OrvoPlatform.h"
#include "framework/views/OrvoAboutFormUnit.h"
#include "framework/views/OrvoFormFit.h"
#include "framework/views/OrvoGuiTour.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/TermClose.h"
#include "platform/gui/WindowPlace.h"
#include "platform/os/Threads.h"
#include "suite/controller/OrvoSetAdapters.h"
#include "suite/controller/ui/OrvoControllerDialogs.h"
#include "suite/controller/ui/SettingsFormUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTime>
#include <QVBoxLayout>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace suite
{

namespace
{

constexpr int32_t kDesignWidth = 1320;
constexpr int32_t kDesignHeight = 720;
const char* const kCrLf = "\r\n";

// Raised in the GUI thread and lowered in the check thread, hence atomic.
std::atomic<int32_t> gUpdateChecksRunning{0};

// The main window the GUI tour's "Settings" maker belongs to (the newest one).
QPointer<TOrvoMainForm> gTourForm;

// The object name is more than a label: BuildMenuMap finds the page's buttons by it, so renaming
// one leaves its menu item disabled. The button gets its natural size here because its panel has
// no Qt layout, only the row wrapping in LayoutModulesPage.
QPushButton* AddButton(QWidget* parent, const char* name, const char* caption, const char* hint)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setToolTip(hint);
    button->adjustSize();
    return button;
}

// Connects nothing: the caller does that in BuildMenus, or BuildMenuMap ties the item to a button.
QAction* AddItem(QMenu* menu, const char* name, const char* caption, const QKeySequence& shortcut = {})
{
    QAction* item = menu->addAction(caption);
    item->setObjectName(name);
    if (!shortcut.isEmpty())
        item->setShortcut(shortcut);
    return item;
}

} // namespace

// Shared between the window and its check thread: the window sets Dropped (GUI thread) when it
// no longer wants the result, and the queued report (GUI thread) looks at it.
struct TOrvoMainForm::TUpdateCheckState
{
    // A plain bool is enough, since the check thread only holds the shared pointer and does not
    // touch the flag.
    bool Dropped = false;
};

// Counts checks whose thread has not yet queued its report. A dropped check still counts until its
// thread gets that far, even when the window that began it is closed.
int32_t UpdateChecksRunning()
{
    return gUpdateChecksRunning.load();
}

// Decides whether a stored window position can still be used on the given work area, for instance
// after a monitor was removed. On false the caller's bounds are not written.
bool PlacementApplies(const TOrvoWindowPos& stored, const QRect& workArea, QRect& bounds)
{
    if (!stored.Valid)
        return false;
    // A small normal window is what an older version stored for a window never sized by the
    // user: it counts as not stored.
    if (!stored.Maximized && stored.Width <= 640 && stored.Height <= 390)
        return false;
    // The sums are made in 64 bits because stored values come from a settings file and could
    // overflow 32 bits. The edges are left plus width and top plus height, as QRect::right() and
    // bottom() are one less.
    const int64_t left = workArea.left();
    const int64_t top = workArea.top();
    const int64_t right = int64_t(workArea.left()) + workArea.width();
    const int64_t bottom = int64_t(workArea.top()) + workArea.height();
    const int64_t w = stored.Width;
    // More than 100 pixels must remain inside at either side. On an area from 0 to 1920, a window
    // 1320 wide is accepted at left -1200 (-1200 + 1320 - 100 = 20, above 0) and refused at -1230
    // (-10); at the other side 1819 is accepted and 1820 refused. The top may lie at most 10 above
    // the area and must leave more than 50 below it, so that the title bar can be reached.
    const bool overlaps = int64_t(stored.Left) + w - 100 > left && int64_t(stored.Left) + 100 < right &&
                          int64_t(stored.Top) >= top - 10 && int64_t(stored.Top) + 50 < bottom;
    if (!overlaps)
        return false;
    // The size is cut to the work area, but the position stays as stored.
    bounds = QRect(stored.Left, stored.Top, std::min(stored.Width, workArea.width()),
                   std::min(stored.Height, workArea.height()));
    return true;
}

namespace
{

// A status panel whose text, too long for the room the window leaves it, is shortened in the
// middle (a long data folder) and shown whole as its hint; the panel never widens the window.
class TElidedStatusPanel : public QLabel
{
public:
    explicit TElidedStatusPanel(QWidget* parent) : QLabel(parent)
    {
        // With the Ignored policy the label's size hint has no say in the width, so a long text
        // cannot push the window wider.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    // The full text is kept apart from the shown one, so that Elide can start from it again at
    // each new width.
    void SetFullText(const QString& text)
    {
        full_ = text;
        setToolTip(text);
        Elide();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // Shortened again after the base class has handled the event, when the new width is in
        // force.
        Elide();
    }

private:
    void Elide()
    {
        const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, contentsRect().width()));
        // Compares with what the label really shows, not with a remembered text. Text put there
        // directly with setText, as StartModule does, is therefore replaced by the next
        // SetFullText. An unchanged text causes no new layout.
        if (shown != text())
            setText(shown);
    }
    QString full_;
};

} // namespace

// The order matters: pages, frames, status bar and menus must exist before FormCreate, which logs,
// fills the list, writes the status bar and looks up buttons by name. The timer is started last
// because its handler uses the objects FormCreate makes.
TOrvoMainForm::TOrvoMainForm(TOrvoMainFormOptions options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options))
{
    setObjectName("OrvoMainForm");
    resize(kDesignWidth, kDesignHeight);
    setMinimumSize(625, 375);

    PageMain = new QTabWidget(this);
    PageMain->setObjectName("PageMain");
    setCentralWidget(PageMain);
    tsJobs = framework::AddFramePage(PageMain, "tsJobs", "Jobs");
    tsResults = framework::AddFramePage(PageMain, "tsResults", "Results");
    tsImages = framework::AddFramePage(PageMain, "tsImages", "Viewer");
    tsModules = framework::AddFramePage(PageMain, "tsModules", "Modules");
    JobFrame = new TJobFrame(tsJobs);
    // The job frame grows with the window from its design size on; a smaller window scrolls it
    // instead of cutting off its lower and right parts.
    auto* jobsScroll = new QScrollArea(tsJobs);
    jobsScroll->setObjectName("sbJobs");
    jobsScroll->setFrameShape(QFrame::NoFrame);
    // The scroll area resizes its widget to the view, and only this minimum stops it from
    // squeezing the frame below its design size. It is taken here, while the frame still has that
    // size.
    JobFrame->setMinimumSize(JobFrame->size());
    jobsScroll->setWidgetResizable(true);
    jobsScroll->setWidget(JobFrame);
    auto* jobsLayout = new QVBoxLayout(tsJobs);
    jobsLayout->setContentsMargins(0, 0, 0, 0);
    jobsLayout->addWidget(jobsScroll);
    // Set before FormCreate calls the frame's Init.
    JobFrame->SetAdapters = MakeSetAdapters();
    ResultsFrame = new TResultsFrame(tsResults);
    ViewerFrame = new TViewerFrame(tsImages);
    BuildModulesPage();

    auto* bar = new QStatusBar(this);
    bar->setObjectName("StatusBar");
    setStatusBar(bar);
    StatusPanel0 = new QLabel(bar);
    StatusPanel0->setObjectName("StatusPanel0");
    StatusPanel0->setFixedWidth(280);
    // UpdateStatusBar casts this label back to TElidedStatusPanel without a check, so it must stay
    // an object of that class.
    StatusPanel1 = new TElidedStatusPanel(bar);
    StatusPanel1->setObjectName("StatusPanel1");
    bar->addWidget(StatusPanel0);
    // The stretch of 1 gives this panel the room left beside the fixed 280 of the first.
    bar->addWidget(StatusPanel1, 1);

    BuildMenus();

    tmPoll = framework::MakeFrameTimer(this, "tmPoll", 500, [this] { tmPollTimer(); });
    // Also fires when code changes the page, so a menu command that leads to the results refreshes
    // them too.
    connect(PageMain, &QTabWidget::currentChanged, this,
            [this](int)
            {
                if (PageMain->currentWidget() == tsResults)
                    ResultsFrame->RefreshResults();
            });

    FormCreate();
    tmPoll->start();
}

TOrvoMainForm::~TOrvoMainForm()
{
    // FormDestroy: the poll stops, a check still running is dropped; the runner leaves the
    // modules that still run running.
    tmPoll->stop();
    // Needed here for a window destroyed without having been closed: a report already queued holds
    // a pointer to this window and is held back only by the Dropped flag. After FormClose the call
    // finds nothing to do.
    DropUpdateCheck();
    // The runner is destroyed after this body, and its log handler points into this window.
    // Clearing it keeps a late message from reaching a window that is being taken down.
    if (runner_)
        runner_->OnLog = nullptr;
}

// The options can supply the area in place of the real screen. Without any screen the result is an
// empty rectangle, which RestorePlacement turns into an empty list of areas.
QRect TOrvoMainForm::WorkArea() const
{
    if (options_.WorkArea)
        return options_.WorkArea();
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// The same replaceable clock is handed to the runner in FormCreate, so that the waiting in
// FormCloseQuery and the runner go by one time.
uint64_t TOrvoMainForm::TickMs() const
{
    return options_.TickMs ? options_.TickMs() : framework::ProcessTickMs();
}

// ---- building --------------------------------------------------------------------------------

void TOrvoMainForm::BuildModulesPage()
{
    // The widgets of this page have no Qt layout; LayoutModulesPage places them at each resize. A
    // widget added here needs its place there.
    lvModules = new QTreeWidget(tsModules);
    lvModules->setObjectName("lvModules");
    lvModules->setRootIsDecorated(false);
    // SelectedModule looks at the current item only and so relies on single selection.
    lvModules->setSelectionMode(QAbstractItemView::SingleSelection);
    lvModules->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvModules->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvModules->setHeaderLabels({"Module", "Role", "State", "Version", "Found", "Path"});
    const int widths[] = {220, 80, 150, 100, 100, 600};
    for (int i = 0; i < 6; ++i)
        lvModules->setColumnWidth(i, widths[i]);
    // The path column widens to the longest path (the list then scrolls sideways) instead of
    // filling the view and cutting it.
    lvModules->header()->setStretchLastSection(false);
    // Every change of the selection refreshes the buttons and the note, whether made by the user
    // or by code such as FillModuleList.
    connect(lvModules, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateModuleControls(); });
    connect(lvModules, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) { lvModulesDblClick(); });

    pnModuleCtrl = new QWidget(tsModules);
    pnModuleCtrl->setObjectName("pnModuleCtrl");
    // The buttons have a panel of their own because LayoutModulesPage wraps its children into rows
    // and measures the height from them.
    pnModButtons = new QWidget(pnModuleCtrl);
    pnModButtons->setObjectName("pnModButtons");
    btModStart =
        AddButton(pnModButtons, "btModStart", "Start", "Start the selected module (with the parameters below)");
    btModStartFiles = AddButton(pnModButtons, "btModStartFiles", "Start with files...",
                                "Start the selected module with image or set files");
    btModClose = AddButton(pnModButtons, "btModClose", "Close",
                           "Ask the module to close (it is ended after the time limit from the settings)");
    btModKill =
        AddButton(pnModButtons, "btModKill", "End now", "End the module at once (unsaved data in the module are lost)");
    btModLocate = AddButton(pnModButtons, "btModLocate", "Choose exe...",
                            "Choose the executable of the selected module (stored in the settings)");
    btModAuto = AddButton(pnModButtons, "btModAuto", "Automatic",
                          "Forget the chosen executable and search the module automatically");
    btModRefresh = AddButton(pnModButtons, "btModRefresh", "Search again", "Search all modules again");
    connect(btModStart, &QPushButton::clicked, this, [this] { btModStartClick(); });
    connect(btModStartFiles, &QPushButton::clicked, this, [this] { btModStartFilesClick(); });
    connect(btModClose, &QPushButton::clicked, this, [this] { btModCloseClick(); });
    connect(btModKill, &QPushButton::clicked, this, [this] { btModKillClick(); });
    connect(btModLocate, &QPushButton::clicked, this, [this] { btModLocateClick(); });
    connect(btModAuto, &QPushButton::clicked, this, [this] { btModAutoClick(); });
    connect(btModRefresh, &QPushButton::clicked, this, [this] { btModRefreshClick(); });

    lbArgs = new QLabel("Parameters:", pnModuleCtrl);
    lbArgs->setObjectName("lbArgs");
    lbArgs->adjustSize();
    edArgs = new QLineEdit(pnModuleCtrl);
    edArgs->setObjectName("edArgs");
    edArgs->setToolTip("Command line parameters for Start, e.g. a set file or --job=\"set\" --out=\"folder\" --batch "
                       "(quotes keep spaces)");
    lbModuleNote = new QLabel(pnModuleCtrl);
    lbModuleNote->setObjectName("lbModuleNote");
    lbModuleNote->setWordWrap(true);
    QPalette grey = lbModuleNote->palette();
    grey.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    lbModuleNote->setPalette(grey);

    mmLog = new QPlainTextEdit(tsModules);
    mmLog->setObjectName("mmLog");
    mmLog->setReadOnly(true);
    // A long line (a failed run's outputs and why the job was not saved) stays one line, read by
    // scrolling sideways.
    mmLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

// Items without a connect here are bound to a page button by BuildMenuMap. An item should use one
// of the two ways only, or a single click would run two commands.
void TOrvoMainForm::BuildMenus()
{
    QMenuBar* bar = menuBar();
    mnFile = bar->addMenu("&File");
    mnFile->setObjectName("mnFile");
    mnJobNew = AddItem(mnFile, "mnJobNew", "&New job", QKeySequence("Ctrl+N"));
    mnJobOpen = AddItem(mnFile, "mnJobOpen", "&Open job...", QKeySequence("Ctrl+O"));
    mnJobFromSet = AddItem(mnFile, "mnJobFromSet", "New job from a &set...");
    mnJobSave = AddItem(mnFile, "mnJobSave", "&Save job", QKeySequence("Ctrl+S"));
    mnFile->addSeparator();
    mnImgOpen = AddItem(mnFile, "mnImgOpen", "Open i&mage or map...");
    mnFile->addSeparator();
    mnResSave = AddItem(mnFile, "mnResSave", "Save &protocol...");
    mnResPrint = AddItem(mnFile, "mnResPrint", "P&rint protocol...", QKeySequence("Ctrl+P"));
    mnFile->addSeparator();
    mnExit = AddItem(mnFile, "mnExit", "E&xit");
    // Goes through close(), so Exit asks the same questions as the window's close button.
    connect(mnExit, &QAction::triggered, this, [this] { close(); });

    mnJob = bar->addMenu("&Job");
    mnJob->setObjectName("mnJob");
    mnImgAdd = AddItem(mnJob, "mnImgAdd", "&Add images...");
    mnImgRemove = AddItem(mnJob, "mnImgRemove", "&Remove image");
    mnImgClear = AddItem(mnJob, "mnImgClear", "Remove a&ll images");
    mnImgRemap = AddItem(mnJob, "mnImgRemap", "&Find image folder...");
    mnJob->addSeparator();
    mnProfileSave = AddItem(mnJob, "mnProfileSave", "Save &profile");
    mnJob->addSeparator();
    mnRunOpen = AddItem(mnJob, "mnRunOpen", "&Open in module");
    mnRunBatch = AddItem(mnJob, "mnRunBatch", "&Evaluate (batch)", QKeySequence("F9"));
    mnRunTakeOver = AddItem(mnJob, "mnRunTakeOver", "&Take over set");
    mnJob->addSeparator();
    mnMeasure = AddItem(mnJob, "mnMeasure", "&Measure");
    mnCaptureStart = AddItem(mnJob, "mnCaptureStart", "Start Orvo&Capture");

    mnModules = bar->addMenu("&Modules");
    mnModules->setObjectName("mnModules");
    mnModStart = AddItem(mnModules, "mnModStart", "&Start");
    mnModStartFiles = AddItem(mnModules, "mnModStartFiles", "Start with &files...");
    mnModClose = AddItem(mnModules, "mnModClose", "&Close");
    mnModKill = AddItem(mnModules, "mnModKill", "&End now");
    mnModules->addSeparator();
    mnModLocate = AddItem(mnModules, "mnModLocate", "Choose e&xe...");
    mnModAuto = AddItem(mnModules, "mnModAuto", "&Automatic search");
    mnModRefresh = AddItem(mnModules, "mnModRefresh", "Search a&gain");

    mnTools = bar->addMenu("&Tools");
    mnTools->setObjectName("mnTools");
    mnResRefresh = AddItem(mnTools, "mnResRefresh", "&Refresh results");
    mnTools->addSeparator();
    mnAdvanced = AddItem(mnTools, "mnAdvanced", "&Advanced mode");
    // Qt flips the check mark before it emits triggered, so the handler can read the new state
    // from isChecked().
    mnAdvanced->setCheckable(true);
    mnAdvanced->setToolTip("Show the expert controls (stack method, calibration, trails, selection by quality, "
                           "channel, hot pixels); off = simple mode with the defaults");
    mnSettings = AddItem(mnTools, "mnSettings", "&Settings...");
    mnSkySim = AddItem(mnTools, "mnSkySim", "Sky si&mulator (OrvoSkySim)...");
    mnSkySim->setToolTip("Settings of the sky simulator - a hidden ASCOM Alpaca server (camera, mount, focuser, "
                         "filter wheel) for OrvoCapture; starts it when it is not running");
    connect(mnAdvanced, &QAction::triggered, this, [this] { mnAdvancedClick(); });
    connect(mnSettings, &QAction::triggered, this, [this] { mnSettingsClick(); });
    connect(mnSkySim, &QAction::triggered, this, [this] { mnSkySimClick(); });

    mnHelp = bar->addMenu("&Help");
    mnHelp->setObjectName("mnHelp");
    mnUserGuide = AddItem(mnHelp, "mnUserGuide", "&User guide", QKeySequence("F1"));
    mnHelp->addSeparator();
    mnUpdateCheck = AddItem(mnHelp, "mnUpdateCheck", "&Check for updates...");
    mnUpdateAtStart = AddItem(mnHelp, "mnUpdateAtStart", "Check for updates at &start");
    mnUpdateAtStart->setCheckable(true);
    mnHelp->addSeparator();
    mnAbout = AddItem(mnHelp, "mnAbout", "&About");
    connect(mnUserGuide, &QAction::triggered, this, [this] { mnUserGuideClick(); });
    // False marks a check asked for by the user, whose result is shown even when there is nothing
    // new.
    connect(mnUpdateCheck, &QAction::triggered, this, [this] { CheckUpdate(false); });
    connect(mnUpdateAtStart, &QAction::triggered, this, [this] { mnUpdateAtStartClick(); });
    connect(mnAbout, &QAction::triggered, this, [this] { mnAboutClick(); });

    // The states are refreshed just before a menu opens, so the user does not see those of the
    // last timer tick.
    for (QMenu* menu : {mnFile, mnJob, mnModules, mnTools, mnHelp})
        connect(menu, &QMenu::aboutToShow, this, [this] { UpdateMenuItems(); });
}

// Ties menu items to the buttons that do the work. It needs the finished pages, since it searches
// them for the buttons, and is called once: another call would connect the items a second time.
void TOrvoMainForm::BuildMenuMap()
{
    menuMap_.clear();
    unboundItems_.clear();
    struct TRow
    {
        QAction* Item;
        const char* Button;
        QWidget* Page;
    };
    const TRow rows[] = {
        {mnJobNew, "btJobNew", tsJobs},
        {mnJobOpen, "btJobOpen", tsJobs},
        {mnJobFromSet, "btJobFromSet", tsJobs},
        {mnJobSave, "btJobSave", tsJobs},
        {mnImgOpen, "btImgOpen", tsImages},
        {mnResSave, "btResSave", tsResults},
        {mnResPrint, "btResPrint", tsResults},
        {mnResRefresh, "btResRefresh", tsResults},
        {mnImgAdd, "btImgAdd", tsJobs},
        {mnImgRemove, "btImgRemove", tsJobs},
        {mnImgClear, "btImgClear", tsJobs},
        {mnImgRemap, "btImgRemap", tsJobs},
        {mnProfileSave, "btProfileSave", tsJobs},
        {mnRunOpen, "btRunOpen", tsJobs},
        {mnRunBatch, "btRunBatch", tsJobs},
        {mnRunTakeOver, "btRunTakeOver", tsJobs},
        {mnMeasure, "btMeasure", tsJobs},
        {mnCaptureStart, "btCaptureStart", tsJobs},
        {mnModStart, "btModStart", tsModules},
        {mnModStartFiles, "btModStartFiles", tsModules},
        {mnModClose, "btModClose", tsModules},
        {mnModKill, "btModKill", tsModules},
        {mnModLocate, "btModLocate", tsModules},
        {mnModAuto, "btModAuto", tsModules},
        {mnModRefresh, "btModRefresh", tsModules},
    };
    for (const TRow& row : rows)
    {
        // Searches all levels below the page. A misspelt name gives null and not a compile error,
        // and the item then ends up in unboundItems_.
        QAbstractButton* button = row.Page->findChild<QAbstractButton*>(row.Button);
        if (!button)
        {
            // The page does not have this command yet: its item stays disabled.
            row.Item->setEnabled(false);
            unboundItems_.push_back(row.Item);
            continue;
        }
        row.Item->setToolTip(button->toolTip());
        row.Item->setStatusTip(button->toolTip());
        menuMap_.push_back({row.Item, button, row.Page});
        // The handler keeps an index and not a reference, because push_back may move the entries
        // while the vector is still growing.
        const size_t index = menuMap_.size() - 1;
        connect(row.Item, &QAction::triggered, this, [this, index] { MenuItemClick(menuMap_[index]); });
    }
}

void TOrvoMainForm::MenuItemClick(const TMenuMapEntry& entry)
{
    // The item's state can lag behind the button's by up to one timer interval. click() on a
    // disabled button does nothing, but without this test the page would still change.
    if (!entry.Button->isEnabled())
        return;
    // The page is switched first, so the user sees where the command takes effect.
    PageMain->setCurrentWidget(entry.Page);
    entry.Button->click();
}

// Items that found no button are not in the map and so stay disabled. Keeping the states current
// also matters while the menus are closed, because a disabled item ignores its shortcut.
void TOrvoMainForm::UpdateMenuItems()
{
    for (const TMenuMapEntry& entry : menuMap_)
        entry.Item->setEnabled(entry.Button->isEnabled());
}

// ---- creation and first show -----------------------------------------------------------------

void TOrvoMainForm::FormCreate()
{
    const std::string configDir = framework::ConfigDir();
    const std::string cfg = configDir + "OrvoAnalyser.cfg";
    // Has to come before Load, so that settings carried over from the former file are there to be
    // read.
    try
    {
        framework::CopyLegacyFile(cfg, {configDir + "OrvoAnalyser.ini"});
    }
    catch (const std::exception&)
    {
        // The former file cannot be taken over: the settings start from their defaults.
    }
    settings_ = std::make_unique<TOrvoSettings>(cfg);
    settings_->Load();
    // Done before the search and the selection below, which both go by these names.
    MigrateModuleNames(&settings_->Modules, settings_->LastModule);

    setWindowTitle(QString::fromStdString("Orvo Analyser " + framework::ProgramVersion()));

    runner_ = std::make_unique<TOrvoRunner>();
    // Set before LocateAll, so that what the runner reports about the first search reaches the
    // log.
    runner_->OnLog = [this](const std::string& msg) { AddLog(msg); };
    if (options_.TickMs)
        runner_->TickMs = options_.TickMs;
    // The caller's last chance to adjust the locator before it is used.
    if (options_.SetupLocator)
        options_.SetupLocator(runner_->Locator());
    runner_->LocateAll(&settings_->Modules);

    FillModuleList();
    TOrvoModuleId last = TOrvoModuleId::omOrvoCapture;
    // An unknown or missing last module selects row 0, so the list starts with a selection.
    const int32_t row = FindModuleByName(settings_->LastModule, last) ? int32_t(last) : 0;
    lvModules->setCurrentItem(lvModules->topLevelItem(row));
    UpdateModuleControls();

    // A job that job.ini did not take is said in the status bar until a save succeeds.
    JobFrame->OnSaveState = [this](const std::string&) { UpdateStatusBar(); };
    // The frame receives plain pointers; the window keeps owning the settings and the runner.
    JobFrame->Init(settings_.get(), runner_.get(),
                   [this](const std::string& msg)
                   {
                       AddLog(msg);
                       UpdateStatusBar(); // a new job creates the data folder, and the start's note is old news
                   });
    ResultsFrame->Init(settings_.get(), [this](const std::string& msg) { AddLog(msg); });
    ViewerFrame->Init(settings_.get(), [this](const std::string& msg) { AddLog(msg); });

    BuildMenuMap();
    ApplyAdvanced();

    // setChecked does not emit triggered, so this does not save the settings again.
    mnUpdateAtStart->setChecked(settings_->CheckAtStart);
    // A package from a store gets no update check of its own: both items are disabled here, and
    // FormShow skips the check at start for the same reason.
    if (options_.StorePackaged || framework::IsStorePackaged())
    {
        mnUpdateCheck->setEnabled(false);
        mnUpdateAtStart->setEnabled(false);
    }

    framework::EnsureFontFitMarker(this);
    RestorePlacement();
    UpdateStatusBar();

    AddLog("OrvoAnalyser " + framework::ProgramVersion() + " (" + framework::PlatformText() + "), " +
           std::to_string(lvModules->topLevelItemCount()) + " modules");

    // The maker is registered globally and may be called after this window is gone. The QPointer
    // is null by then and the maker returns null.
    gTourForm = this;
    framework::GuiTourRegisterMakerParam(
        "Settings", [](QObject* owner) -> QWidget* { return gTourForm ? gTourForm->TourSettings(owner) : nullptr; });
    framework::StartGuiTour(this, {});
}

void TOrvoMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Show events come more than once in a window's life, so the proxy is installed only while
    // there is none.
    if (!termProxy_)
    {
        // The program block points the SIGTERM close at the window before it is shown.
        termProxy_ = platform::CloseFormOnTermSignal(this, TermCloseRequested);
    }
    if (firstShow_)
    {
        // Cleared before the call because FormShow may maximise the window and process events, and
        // a show event arriving meanwhile would otherwise run it again.
        firstShow_ = false;
        FormShow();
    }
}

// Takes the first case that applies: a self-test switch anywhere in the arguments, an existing
// file as the first argument, or the silent update check. The first two return early, so a test
// run or an opened file never starts a check.
void TOrvoMainForm::FormShow()
{
    if (settings_->Window.Valid && settings_->Window.Maximized)
        showMaximized();
    const std::vector<std::string>& args = options_.Args;
    for (const std::string& arg : args)
    {
        static const std::string kSwitch = "--test-results=";
        // For "--test-results=/tmp/a" the first 15 characters match and "/tmp/a" is passed on. A
        // shorter argument simply compares as different.
        if (arg.compare(0, kSwitch.size(), kSwitch) != 0)
            continue;
        PageMain->setCurrentWidget(tsResults);
        // Gives the page a chance to appear before the test begins.
        QCoreApplication::processEvents();
        testResult_ = ResultsFrame->SelfTest(arg.substr(kSwitch.size()));
        // The message loop may not run yet (the first show comes before it): the end is queued.
        const int32_t code = testResult_;
        QTimer::singleShot(0, qApp, [code] { QCoreApplication::exit(code); });
        return;
    }
    // Only the first argument is taken as a file. The name is expanded before it is passed on, so
    // the viewer does not receive a relative one.
    if (!args.empty() && platform::FileExists(args[0]))
    {
        PageMain->setCurrentWidget(tsImages);
        if (options_.OpenInViewer)
            options_.OpenInViewer(platform::ExpandFileName(args[0]));
        else
            ViewerFrame->LoadPreviewFile(platform::ExpandFileName(args[0]));
        return;
    }
    // Needs an empty argument list: even an argument that names no existing file keeps the check
    // from starting.
    if (settings_->CheckAtStart && args.empty() && !options_.StorePackaged && !framework::IsStorePackaged())
        CheckUpdate(true);
}

// ---- placement -------------------------------------------------------------------------------

void TOrvoMainForm::RestorePlacement()
{
    QRect bounds;
    if (PlacementApplies(settings_->Window, WorkArea(), bounds))
        setGeometry(bounds);
    else
    {
        const QRect area = WorkArea();
        // Centres the window: on an area of 1920 by 1040 a window of 1320 by 720 is placed 300
        // from the left and 160 from the top.
        move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
    }
    // The stored place and the centre leave the frame out of account: the window is kept on the
    // work area with its frame, once that is known at the first show, too.
    platform::KeepOnWorkAreaAtStart(
        this,
        [this]
        {
            const QRect area = WorkArea();
            return area.isEmpty() ? std::vector<QRect>{} : std::vector<QRect>{area};
        },
        platform::MinimumWithinArea(this, minimumSize()));
    // The window opens on the Jobs page, whichever page was stored.
    PageMain->setCurrentWidget(tsJobs);
}

void TOrvoMainForm::StorePlacement()
{
    // Sizes are stored with the font scale divided out: at a scale of 1.25 a width of 1650 is
    // stored as 1320 plus the width of the frame. Positions are stored unscaled.
    const double scale = framework::FormFontFitScale(this);
    TOrvoWindowPos& w = settings_->Window;
    w.Valid = true;
    w.Maximized = isMaximized();
    const int32_t borderW = frameGeometry().width() - width();
    const int32_t borderH = frameGeometry().height() - height();
    if (w.Maximized)
    {
        // While maximised, x() and width() describe the full screen, so the size to return to is
        // taken from normalGeometry().
        const QRect restored = normalGeometry();
        w.Left = restored.left();
        w.Top = restored.top();
        w.Width = borderW + int32_t(std::nearbyint(restored.width() / scale));
        w.Height = borderH + int32_t(std::nearbyint(restored.height() / scale));
    }
    else
    {
        w.Left = x();
        w.Top = y();
        w.Width = borderW + int32_t(std::nearbyint(width() / scale));
        w.Height = borderH + int32_t(std::nearbyint(height() / scale));
    }
    w.ActivePage = PageMain->currentIndex();
    const int32_t selected = SelectedModule();
    // Without a selection the name stored before is kept.
    if (selected >= 0)
        settings_->LastModule = runner_->Info(uint32_t(selected)).Def.Name;
}

void TOrvoMainForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    LayoutModulesPage();
}

void TOrvoMainForm::LayoutModulesPage()
{
    // The lower limits keep the sizes below positive while the page is still very small.
    const int32_t w = std::max(tsModules->width(), 200);
    const int32_t h = std::max(tsModules->height(), 200);
    const int32_t margin = framework::FitScaleDesign(this, 8);
    const int32_t gap = framework::FitScaleDesign(this, 6);
    // The wrapping needs the final width; the height of 10 is only a start and is replaced once
    // the rows are known.
    pnModButtons->setGeometry(0, 0, w, 10);
    framework::WrapControlsInRows(pnModButtons, margin, gap);
    int32_t buttonsBottom = 0;
    for (QObject* child : pnModButtons->children())
        if (auto* widget = qobject_cast<QWidget*>(child))
            buttonsBottom = std::max(buttonsBottom, widget->geometry().bottom() + 1);
    pnModButtons->setGeometry(0, 0, w, buttonsBottom + margin);
    const int32_t argsTop = pnModButtons->height() + framework::FitScaleDesign(this, 2);
    const int32_t argsLeft = margin + lbArgs->width() + gap;
    edArgs->setGeometry(argsLeft, argsTop, std::max(60, w - argsLeft - margin), edArgs->sizeHint().height());
    lbArgs->move(margin, argsTop + (edArgs->height() - lbArgs->height()) / 2);
    const int32_t noteTop = edArgs->geometry().bottom() + 1 + framework::FitScaleDesign(this, 10);
    const int32_t noteWidth = std::max(60, w - 2 * margin);
    // The note is word-wrapped, so its height follows from the width. The minimum of 16 keeps a
    // line free for an empty note.
    lbModuleNote->setGeometry(margin, noteTop, noteWidth, std::max(lbModuleNote->heightForWidth(noteWidth), 16));
    const int32_t panelHeight = lbModuleNote->geometry().bottom() + 1 + framework::FitScaleDesign(this, 6);
    const int32_t logHeight = h / 3;
    // The log gets a third and the list the rest: with a height of 900 and a panel of 120 the log
    // has 300 and the list 480. In a low window the minimums win: at 200 the list takes 60 and the
    // log 40, which together with the panel makes 220, so the log runs past the lower edge.
    const int32_t listHeight = std::max(60, h - panelHeight - logHeight);
    lvModules->setGeometry(0, 0, w, listHeight);
    pnModuleCtrl->setGeometry(0, listHeight, w, panelHeight);
    mmLog->setGeometry(0, listHeight + panelHeight, w, std::max(40, h - listHeight - panelHeight));
}

// ---- log, status bar, settings ---------------------------------------------------------------

void TOrvoMainForm::AddLog(const std::string& Msg)
{
    // Writes to a widget, so it may be called in the GUI thread only.
    const std::string line = QTime::currentTime().toString("hh:mm:ss").toStdString() + "  " + Msg;
    mmLog->appendPlainText(QString::fromStdString(line));
    mmLog->moveCursor(QTextCursor::End);
}

void TOrvoMainForm::UpdateStatusBar()
{
    StatusPanel0->setText(
        QString::fromStdString("Version " + framework::ProgramVersion() + ", " + framework::PlatformText()));
    // The text grows at both ends: notes about the folder and the settings are appended, while an
    // unsaved job is put in front, as in "Job not saved: ...; Data folder: ...". The load note and
    // the job message exclude each other, since one needs no open job and the other needs one.
    std::string text = "Data folder: " + settings_->DataDir;
    if (!platform::DirectoryExists(settings_->DataDir))
        text += " (will be created with the first job)";
    // How the settings were loaded is news at the start, until a job is open.
    if (!settings_->LoadNote.empty() && !(JobFrame && JobFrame->Job()))
        text += "; " + settings_->LoadNote;
    // A job that job.ini did not take comes first, without its folder (the Jobs page names it).
    if (JobFrame && JobFrame->Job() && !JobFrame->UnsavedReason().empty())
        text = "Job not saved: " + platform::ReplaceAll(JobFrame->UnsavedReason(), JobFrame->Job()->Folder, "") +
               "; " + text;
    static_cast<TElidedStatusPanel*>(StatusPanel1)->SetFullText(QString::fromStdString(text));
}

void TOrvoMainForm::SaveSettings(bool Silent)
{
    // Silent only suppresses the message; the settings are written either way.
    std::string error;
    if (!settings_->Save(error) && !Silent)
        platform::ShowWarning(this, "Settings", "The settings cannot be saved:" + std::string(kCrLf) + error);
}

void TOrvoMainForm::ApplyAdvanced()
{
    // The menu item and both frames take the mode from the settings, so callers change the setting
    // first. setChecked does not emit triggered and therefore does not lead back to
    // mnAdvancedClick.
    mnAdvanced->setChecked(settings_->Advanced);
    JobFrame->SetAdvanced(settings_->Advanced);
    ViewerFrame->SetAdvanced(settings_->Advanced);
}

void TOrvoMainForm::mnAdvancedClick()
{
    settings_->Advanced = mnAdvanced->isChecked();
    ApplyAdvanced();
    SaveSettings(true);
}

void TOrvoMainForm::mnUpdateAtStartClick()
{
    settings_->CheckAtStart = mnUpdateAtStart->isChecked();
    SaveSettings(true);
}

QWidget* TOrvoMainForm::TourSettings(QObject* owner)
{
    auto* ownerWidget = qobject_cast<QWidget*>(owner);
    // The form's parent is the tour's owner if that is a widget, otherwise this window.
    return CreateSettingsForm(ownerWidget ? ownerWidget : this, *settings_);
}

void TOrvoMainForm::mnSettingsClick()
{
    if (!ExecuteSettingsForm(this, *settings_))
        return;
    // Load at the end reads all settings anew, so the current placement and module must be stored
    // and saved before it, or the older values from the file would replace them.
    StorePlacement();
    SaveSettings(false);
    settings_->Load();
    UpdateStatusBar();
}

void TOrvoMainForm::mnSkySimClick()
{
    std::string error;
    // The simulator's path is looked up once more only for the log line.
    if (StartSkySimFrom(options_.SkySimFolder, {"--minimized"}, error))
        AddLog("Sky simulator OrvoSkySim: started minimized (" + FindSkySimExe(options_.SkySimFolder) + ")");
    else
        platform::ShowError(this, "OrvoSkySim", "The sky simulator cannot be started: " + error);
}

void TOrvoMainForm::mnUserGuideClick()
{
    framework::OpenUserGuide(this, "OrvoAnalyser", kCrLf);
}

void TOrvoMainForm::mnAboutClick()
{
    framework::ShowAboutBox(this, "Orvo Analyser",
                            "Optics evaluation suite: capture in OrvoCapture, evaluation in OrvoRonchi, OrvoIF, "
                            "OrvoSHartman, OrvoFoucault and OrvoRoddier.",
                            "Parent of the analyser modules", framework::ProgramVersion());
}

// ---- the poll --------------------------------------------------------------------------------

void TOrvoMainForm::tmPollTimer()
{
    // Nothing can be polled without a runner.
    if (!runner_)
        return;
    // Rows and buttons are renewed only when Poll returns true, which spares the list a rewrite
    // twice a second.
    if (runner_->Poll())
    {
        for (int32_t i = 0; i < kModuleCount; ++i)
            UpdateModuleRow(i);
        UpdateModuleControls();
    }
    // A job frame in the middle of its work is not given another step; it gets one at a later
    // tick.
    if (!JobFrame->Busy())
        JobFrame->PollStep();
    // Runs at every tick, because the frames can change their buttons without any news from the
    // runner.
    UpdateMenuItems();
}

// ---- closing ---------------------------------------------------------------------------------

void TOrvoMainForm::closeEvent(QCloseEvent* event)
{
    // After the first accepted close, further close events pass at once, so the questions and
    // FormClose do not run a second time.
    if (closed_)
    {
        event->accept();
        return;
    }
    if (!FormCloseQuery())
    {
        event->ignore();
        return;
    }
    // Reached only once every question allows the exit, since it finishes the frames for good.
    FormClose();
    event->accept();
}

// Returns false to keep the window open. Apart from the job's own question, a close by termination
// signal asks nothing here and leaves running modules alone.
bool TOrvoMainForm::FormCloseQuery()
{
    // Refused without a question while the job frame is busy.
    if (JobFrame->Busy())
        return false;
    // The job first: Yes in the exit box below ends modules, which a later Cancel could not undo.
    if (!JobFrame->MayClose(TermCloseRequested))
        return false;
    if (runner_->RunningCount() == 0)
        return true;
    const std::string names = runner_->RunningNames();
    // With the setting off, the modules are left running and only the log tells.
    if (!settings_->CloseModulesOnExit)
    {
        AddLog("modules left running: " + names);
        return true;
    }
    const std::string limit = std::to_string(settings_->CloseTimeoutSec);
    const std::string text =
        "Running modules: " + names + "." + kCrLf + kCrLf + "Yes - close them (a module not ended within " + limit +
        " s is ended; unsaved data in it are lost; OrvoCapture is only asked to close, it is never ended - a running "
        "sequence would be lost)" +
        kCrLf +
        "No - leave them running (a module evaluating a job of OrvoAnalyser ends anyway - its result is not taken "
        "over; OrvoCapture keeps running)" +
        kCrLf + "Cancel - do not exit";
    // Nobody attends a close of the process tools: the question gets its safe answer.
    const platform::TDialogAnswer answer =
        TermCloseRequested ? platform::TDialogAnswer::daNo : platform::AskQuestion(this, "Exit", text, false, true);
    if (answer == platform::TDialogAnswer::daCancel)
        return false;
    // The log line is written only for the signal, where no one has seen the names in the
    // question.
    if (answer == platform::TDialogAnswer::daNo)
    {
        if (TermCloseRequested)
            AddLog("modules left running: " + names);
        return true;
    }
    const int32_t limitMs = settings_->CloseTimeoutSec * 1000;
    for (uint32_t i = 0; i < uint32_t(kModuleCount); ++i)
        if (runner_->Running(i))
            runner_->Close(i, i == uint32_t(TOrvoModuleId::omOrvoCapture) ? 0 : limitMs);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Gives the modules their limit and 5 seconds more: with a limit of 10 s the loop ends after
    // 15 s at the latest, or as soon as nothing runs.
    const uint64_t deadline = TickMs() + uint64_t(limitMs) + 5000;
    while (runner_->RunningCount() > 0 && TickMs() < deadline)
    {
        // Poll is called directly, so the runner keeps up with modules that end while this loop
        // holds up the normal flow. processEvents keeps the window painted meanwhile.
        runner_->Poll();
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The loop begins at 1, so the module at index 0 is not killed here.
    for (uint32_t i = 1; i < uint32_t(kModuleCount); ++i)
        runner_->Kill(i);
    if (runner_->Running(uint32_t(TOrvoModuleId::omOrvoCapture)))
        AddLog("OrvoCapture left running (it was asked to close; a running sequence asks first)");
    QApplication::restoreOverrideCursor();
    return true;
}

void TOrvoMainForm::FormClose()
{
    // Set first, so that a close event arriving during the steps below is simply accepted.
    closed_ = true;
    // Stopped before the frames finish, so that no tick calls PollStep on a finished frame.
    tmPoll->stop();
    DropUpdateCheck();
    JobFrame->Done();
    ResultsFrame->Done();
    ViewerFrame->Done();
    // Uses the runner and the module list, which still exist here. Saving comes last, so that
    // changes the frames make to the shared settings in Done are written too.
    StorePlacement();
    // During a close by signal nobody could answer a warning, so a failed save stays silent.
    SaveSettings(TermCloseRequested);
}

// ---- update check ----------------------------------------------------------------------------

void TOrvoMainForm::DropUpdateCheck()
{
    // The check thread has its own share of the state, so the flag outlives the window's pointer.
    // May be called with no check under way.
    if (updateCheck_)
        updateCheck_->Dropped = true;
    updateCheck_.reset();
}

void TOrvoMainForm::CheckUpdate(bool Silent)
{
    // One check at a time: while one is running, another request is ignored, including one made
    // from the menu during the silent check at start.
    if (updateCheck_)
        return;
    auto state = std::make_shared<TUpdateCheckState>();
    updateCheck_ = state;
    if (!Silent)
        AddLog("Check for updates ...");
    // Version and options are copied for the thread, because it may outlive the window and must
    // not read its members.
    const std::string version = framework::ProgramVersion();
    const TOrvoUpdateOptions options = options_.Update;
    QObject* app = QCoreApplication::instance();
    // Counted before the thread starts, so that its own decrement cannot come first.
    ++gUpdateChecksRunning;
    try
    {
        platform::StartThread(
            [this, state, version, options, Silent, app]
            {
                // Runs in the check thread, so the window stays usable meanwhile. The report is
                // posted to the application object, which still exists when the window may not.
                const TOrvoUpdateInfo info = CheckLatestRelease(version, options);
                // The report runs in the GUI thread; the window may be gone by then, which the
                // state's Dropped flag (set by the window, read in the GUI thread) tells.
                QMetaObject::invokeMethod(
                    app,
                    [this, state, info, Silent]
                    {
                        // The window pointer is used only after this test. Setting the flag and
                        // testing it both happen in the GUI thread, so the window cannot disappear
                        // in between.
                        if (!state->Dropped)
                            UpdateCheckDone(info, Silent);
                    },
                    Qt::QueuedConnection);
                // Lowered after the report is queued, so a count of 0 means that each started
                // check has posted its report, though not that it has been handled.
                --gUpdateChecksRunning;
            },
            4u << 20)
            .Detach();
    }
    catch (const std::exception& e)
    {
        // The thread did not start and so cannot lower the count itself. The exception's text is
        // reported by a direct call, as this is already the GUI thread.
        --gUpdateChecksRunning;
        updateCheck_.reset();
        TOrvoUpdateInfo info;
        info.Message = e.what();
        UpdateCheckDone(info, Silent);
    }
}

void TOrvoMainForm::UpdateCheckDone(const TOrvoUpdateInfo& info, bool silent)
{
    // Released before any dialog opens, so that a new check is no longer refused.
    updateCheck_.reset();
    const std::string version = framework::ProgramVersion();
    const std::string title = "Check for updates";
    if (info.Ok)
    {
        AddLog("Check for updates: latest release " + info.Tag + ", running " + version);
        // A newer release is offered even after a silent check; silent only leaves out the "up to
        // date" and failure messages.
        if (info.Newer)
        {
            const std::string text =
                "A newer release " + info.Tag + " is available (running " + version + ")." + kCrLf + "Open its page?";
            if (platform::AskQuestion(this, title, text) == platform::TDialogAnswer::daYes)
                OpenWebPage(info.HtmlUrl);
        }
        else if (!silent)
            platform::ShowMessageBox(platform::TMessageKind::mtInformation, title,
                                     "OrvoAnalyser " + version + " is up to date (latest release " + info.Tag + ").",
                                     this);
        return;
    }
    AddLog("Check for updates: " + info.Message);
    // A failed check at start leaves just its line in the log, so working offline brings up no
    // box.
    if (silent)
        return;
    // Only this exact message is read as "nothing published yet"; any other is shown as the reason
    // for the failure.
    const std::string text = info.Message == "Not Found"
                                 ? "No public release of OrvoAnalyser is available yet." + std::string(kCrLf) +
                                       "Releases: " + options_.Update.Addresses.ReleasesPage
                                 : "The latest release could not be found: " + info.Message;
    platform::ShowMessageBox(platform::TMessageKind::mtInformation, title, text, this);
}

} // namespace suite
