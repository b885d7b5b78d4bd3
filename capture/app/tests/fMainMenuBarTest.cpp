// The main window's menu bar offscreen: the menu-by-tag table and the items' paths, the command
// states copied onto the items in the window's states, each command's effect, every tag in every
// state, the profile and panels submenus, night mode over the window, the status bar's colours,
// the sky simulator's start with a recording stand-in, the about box and the advanced mode.

#include "capture/app/core/uCaptureStart.h"
#include "capture/app/core/uProfiles.h"
#include "capture/app/fMain.h"
#include "capture/app/fMainView.h"
#include "capture/app/tests/fMainTestCameras.h"
#include "capture/app/tests/fMainTestTicks.h"
#include "capture/core/uIniFiles.h"
#include "capture/devices/uSimCamera.h"
#include "capture/panels/uDevicePanels.h"
#include "capture/panels/uDockPanels.h"
#include "capture/panels/uFilterPanel.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/panels/uMountPanel.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/pipeline/uWaitPump.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uFlatNight.h"
#include "capture/toolkit/uFlatStatus.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "services/OrvoModules.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolTip>
#include <csignal>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace capture
{
namespace
{

using apptest::TickUntil;
using orvo::testing::ReadTextFile;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;
using platform::testing::KeepShot;
using platform::testing::ProcessEventsUntil;

// The items of the menu bar as the menus show them: tag, top-level menu, caption.
struct TItemRow
{
    // Used as an index into a table of 100 flags by the first test, so it must lie between 0 and
    // 99.
    int tag;
    const char* menu;
    // Compared as a whole, so the mnemonic, the ellipsis and the key text after the tab belong to
    // it.
    const char* caption;
};
// The table must be complete: a tag that is missing here is expected to have no item at all, as 8,
// 9, 37 to 39 and 73 to 99 are. A new command therefore needs a row, or the first test fails. The
// order of the rows inside a menu is not checked.
const TItemRow kItems[] = {
    {1, "&File", "Save frame"},
    {68, "&File", "Program settings\u2026"},
    {3, "&File", "Save settings profile\u2026"},
    {4, "&File", "Load profile"},
    {5, "&File", "Save stack (FITS)"},
    {6, "&File", "Export stack (PNG / TIFF)\u2026"},
    {7, "&File", "Exit\tAlt+F4"},
    {10, "&Devices", "Camera \u2013 connect\u2026"},
    {11, "&Devices", "Camera \u2013 disconnect"},
    {12, "&Devices", "Mount \u2013 connect\u2026"},
    {13, "&Devices", "Mount \u2013 disconnect"},
    {14, "&Devices", "Filter wheel \u2013 connect\u2026"},
    {15, "&Devices", "Filter wheel \u2013 disconnect"},
    {16, "&Devices", "Focuser \u2013 connect\u2026"},
    {17, "&Devices", "Focuser \u2013 disconnect"},
    {55, "&Devices", "Mount \u2013 GoTo / Sync\u2026"},
    {56, "&Devices", "Mount \u2013 STOP"},
    {18, "&Devices", "Disconnect all"},
    {19, "&Devices", "Devices panel"},
    {72, "&Devices", "Sky simulator (OrvoSkySim)..."},
    {40, "&Capture", "Live view\tF5"},
    {2, "&Capture", "Start capture"},
    {41, "&Capture", "Live stack"},
    {62, "&Capture", "RGB Live stack"},
    {65, "&Capture", "Live stack of planets"},
    {42, "&Capture", "Create master dark\u2026"},
    {43, "&Capture", "Create master flat\u2026"},
    {44, "&Capture", "Load master dark\u2026"},
    {45, "&Capture", "Load master flat\u2026"},
    {47, "&Capture", "Mouse ROI"},
    {48, "&Capture", "Full chip"},
    {66, "&Tools", "Mono stack from files\u2026"},
    {59, "&Tools", "Color from LRGB files\u2026"},
    {67, "&Tools", "Planetary stack from files\u2026"},
    {50, "&Tools", "Solve frame (plate solving)"},
    {51, "&Tools", "Solve file\u2026"},
    {71, "&Tools", "Annotation \u2013 names of objects and stars"},
    {52, "&Tools", "GoTo + center\u2026"},
    {53, "&Tools", "Polar alignment"},
    {57, "&Tools", "Sequencer (Sequence panel)"},
    {58, "&Tools", "Start sequence"},
    {46, "&Tools", "Focus assistant"},
    {49, "&Tools", "Autofocus"},
    {64, "&Tools", "Collimation and Bahtinov mask"},
    {61, "&Tools", "Sensor analysis\u2026"},
    {70, "&Tools", "Synchronized sequence of several cameras (Alpaca)\u2026"},
    {54, "&Tools", "Astrometry \u2013 ASTAP settings\u2026"},
    {20, "&View", "Fit to window\tCtrl+0"},
    {21, "&View", "Actual size 100 %\tCtrl+1"},
    {22, "&View", "Zoom in\tCtrl++"},
    {23, "&View", "Zoom out\tCtrl+\u2212"},
    {24, "&View", "No reticle"},
    {25, "&View", "Cross"},
    {26, "&View", "Cross + circles"},
    {27, "&View", "Grid"},
    {28, "&View", "Preview debayer"},
    {33, "&View", "Panels"},
    {29, "&View", "Hide all panels\tF9"},
    {30, "&View", "Restore default layout"},
    {31, "&View", "Full screen\tF11"},
    {34, "&View", "Night mode\tCtrl+N"},
    {35, "&View", "Red preview in night mode"},
    {36, "&View", "Advanced mode"},
    {32, "&View", "Customize toolbar\u2026"},
    {63, "&View", "GUI scale\u2026"},
    {69, "&Help", "User guide"},
    {60, "&Help", "About\u2026"},
};

// Answers every question of the dialog service in the user's place and keeps what was asked.
struct TAnswerer
{
    // Titles and Texts run in step until the first input: an input adds a title but no text, so
    // after it the same index no longer means the same question.
    std::vector<std::string> Titles, Texts, Documents;
    std::string InputAnswer; // empty: the input is cancelled
    // The handlers write into the members above through this, so Answers has to be declared after
    // them: it is then built last and taken down first. For the same reason an object of this type
    // must stay where it was built. Create it before the command that asks, or the question
    // reaches the real dialog service.
    platform::TScopedDialogAnswers Answers{platform::TDialogAnswers{
        .OpenFiles = [](QWidget*, platform::TOpenDialog&) { return false; },
        .SaveFile = [](QWidget*, platform::TSaveDialog&) { return false; },
        .Ask =
            [this](QWidget*, const std::string& title, const std::string& text, bool, bool)
        {
            Titles.push_back(title);
            Texts.push_back(text);
            // No is the answer that refuses, so a close that asks first does not go through; the
            // test that walks through the states relies on it.
            return platform::TDialogAnswer::daNo;
        },
        .Warn = [this](QWidget*, const std::string& title, const std::string& text) { Record(title, text); },
        .Error = [this](QWidget*, const std::string& title, const std::string& text) { Record(title, text); },
        .Inform = [this](QWidget*, const std::string& title, const std::string& text) { Record(title, text); },
        .Choose =
            [this](QWidget*, const std::string& title, const std::string& text, const std::vector<int32_t>& results)
        {
            Record(title, text);
            // The last button: No, Cancel or OK, never the one that goes ahead.
            return results.empty() ? 0 : results.back();
        },
        .Input =
            [this](QWidget*, const std::string& title, const std::string&, std::string& value)
        {
            Titles.push_back(title);
            if (InputAnswer.empty())
                return false;
            // The value is passed on exactly as set, with its spaces, so that the window's own
            // trimming can be tested.
            value = InputAnswer;
            return true;
        },
        .OpenDocument =
            [this](const std::string& file)
        {
            Documents.push_back(file);
            return true;
        }}};
    void Record(const std::string& title, const std::string& text)
    {
        Titles.push_back(title);
        Texts.push_back(text);
    }
};

// Closes every modal window that opens while it lives (the windows of their own: connection,
// settings, scale, multi-camera) and keeps their titles.
struct TModalCloser
{
    std::vector<std::string> Titles;
    QTimer Timer;
    // A modal window started from a command runs its own event loop and does not return to the
    // test. The timer keeps firing inside that loop, so the window is found and rejected from
    // within, and the command then returns. Without this object such a command would block the
    // test.
    TModalCloser()
    {
        Timer.setInterval(5);
        QObject::connect(&Timer, &QTimer::timeout,
                         [this]
                         {
                             // One window is closed per timeout, the active one, so windows
                             // stacked on each other go from the top down. A modal widget that is
                             // not a QDialog is left alone.
                             if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                             {
                                 Titles.push_back(d->windowTitle().toStdString());
                                 d->reject();
                             }
                         });
        Timer.start();
    }
};

// The members are built in the order written, and that order counts: Config and NoTour are set
// before a window is made and are undone after the test's window is gone, Dir outlives them both,
// and Clock can refer to SharedClock because that comes first.
class MenuBar : public ::testing::Test
{
protected:
    void SetUp() override { SetScreenPixelsPerInch(96); }
    void TearDown() override
    {
        // Night mode is a state of the whole program, not of one window, so a test that stops
        // early at night would hand it on to the next test.
        if (NightMode)
            SetNightMode(false);
        FinalizeSections();
    }
    std::unique_ptr<TfrmMain> Make()
    {
        auto w = std::make_unique<TfrmMain>();
        // Without the timer the periodic work happens when a test calls for it, which keeps the
        // number and the moment of the ticks in the test's hands.
        w->Timer->stop();
        // The folder does not exist, so the simulator command fails in a known way and cannot
        // start a simulator that is installed on the machine.
        w->SkySimFolder = Dir.File("nosim");
        w->edFolder->setText(QString::fromStdString(Dir.File("captures")));
        return w;
    }
    // Returns once the camera is connected and has delivered a frame, so commands that need a
    // picture can be given straight away.
    void ConnectSim(TfrmMain& w)
    {
        auto camera = std::make_unique<TSimCamera>(false, Clock);
        // Taken before the move, since camera is null afterwards. The worker owns the camera from
        // then on, and the window gets this pointer beside it, so the pointer is good only as long
        // as the worker keeps the camera.
        TSimCamera* raw = camera.get();
        w.AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera), SharedClock), raw);
        ASSERT_TRUE(TickUntil(w, [&] { return w.CameraConnected && w.NewFrames >= 1; }));
    }
    // Leaves the window with a worker that is still connecting, until Release is set. A promise
    // gives out its future once, so a second call in the same test needs a new promise in Release
    // first.
    void Park(TfrmMain& w)
    {
        auto camera = std::make_unique<apptest::TParkedCamera>(Clock, Release.get_future().share());
        apptest::TParkedCamera* raw = camera.get();
        w.AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera), SharedClock), raw);
    }
    // Clicks the item of a tag as the user does (a disabled item does nothing).
    static void Click(TfrmMain& w, int tag)
    {
        // The items carry the states of the last update. Without a fresh one a command that has
        // just become available could still look disabled, and trigger would silently do nothing.
        w.UpdateMenuStates();
        QAction* a = w.MenuItemOfTag(tag);
        // A failed assertion leaves this helper and not the calling test, which then goes on to
        // its own checks.
        ASSERT_NE(a, nullptr) << tag;
        a->trigger();
        QApplication::processEvents();
    }
    static QMenu* TopMenu(TfrmMain& w, const char* caption)
    {
        // The text is compared with its ampersand, so callers pass "&File" and not "File".
        for (QAction* a : w.menuBar()->actions())
            if (a->text() == caption)
                return a->menu();
        return nullptr;
    }
    // Opens a top-level menu and closes it again, as a look into it does.
    static void Open(TfrmMain& w, const char* caption)
    {
        QMenu* menu = TopMenu(w, caption);
        ASSERT_NE(menu, nullptr) << caption;
        // popup returns at once, where exec would wait for the user. Showing the menu is what
        // makes the window fill its submenus, so hiding it again leaves them filled for the test
        // to read.
        menu->popup(QPoint(10, 10));
        QApplication::processEvents();
        menu->hide();
    }
    static std::string Log(const TfrmMain& w) { return w.memLog->toPlainText().toStdString(); }

    TTempDir Dir;
    TScopedEnv Config{"ORVO_CONFIG_DIR", Dir.Path().c_str()};
    TScopedEnv NoTour{"ORVO_GUI_TOUR", nullptr};
    // Shared with the camera worker: a worker whose stop gave up keeps it after the test.
    std::shared_ptr<TVirtualWaitClock> SharedClock = std::make_shared<TVirtualWaitClock>(1000, 100);
    TVirtualWaitClock& Clock = *SharedClock;
    // Set by the test to let the camera of Park go on.
    std::promise<void> Release;
};

// Checks the table in both directions: each row must have its item, and each tag without a row
// must have none. That way an item added or dropped without changing the table is noticed too.
TEST_F(MenuBar, EveryTagHasItsItemAndPath)
{
    auto w = Make();
    std::vector<bool> listed(100, false);
    for (const TItemRow& r : kItems)
    {
        listed[size_t(r.tag)] = true;
        QAction* a = w->MenuItemOfTag(r.tag);
        ASSERT_NE(a, nullptr) << r.tag;
        EXPECT_EQ(a->text().toStdString(), r.caption) << r.tag;
        const std::vector<std::string> path = w->MenuItemPath(r.tag);
        // The shortest path is the top-level menu and the item itself; an item in a submenu has
        // the submenu's caption between them, as tag 66 with its three parts shows below.
        ASSERT_GE(path.size(), 2u) << r.tag;
        EXPECT_EQ(path.front(), r.menu) << r.tag;
        EXPECT_EQ(path.back(), r.caption) << r.tag;
    }
    for (int tag = 0; tag < 100; ++tag)
        if (!listed[size_t(tag)])
        {
            EXPECT_EQ(w->MenuItemOfTag(tag), nullptr) << tag;
            EXPECT_TRUE(w->MenuItemPath(tag).empty()) << tag;
        }
    // One past the table and one before it: a tag out of range must give null and not read outside
    // the tags' storage.
    EXPECT_EQ(w->MenuItemOfTag(100), nullptr);
    EXPECT_EQ(w->MenuItemOfTag(-1), nullptr);
    EXPECT_EQ(w->MenuItemPath(66), (std::vector<std::string>{"&Tools", "Stack files", "Mono stack from files\u2026"}));
    EXPECT_EQ(w->MenuItemPath(25), (std::vector<std::string>{"&View", "Reticle", "Cross"}));
    // The six top-level menus in order; the two filled submenus hold their placeholders.
    QStringList tops;
    for (QAction* a : w->menuBar()->actions())
        tops << a->text();
    EXPECT_EQ(tops.join("|").toStdString(), "&File|&Devices|&Capture|&Tools|&View|&Help");
    ASSERT_EQ(w->MenuItemOfTag(4)->menu(), w->miLoadProfile);
    ASSERT_EQ(w->MenuItemOfTag(33)->menu(), w->miPanels);
    for (QMenu* sub : {w->miLoadProfile, w->miPanels})
    {
        // No menu has been opened yet, so the submenus still hold the single disabled item they
        // were built with. Opening the parent menu replaces it, which the profile test shows.
        ASSERT_EQ(sub->actions().size(), 1);
        EXPECT_FALSE(sub->actions()[0]->isEnabled());
    }
    EXPECT_EQ(w->miLoadProfile->actions()[0]->text(), "(none)");
    EXPECT_EQ(w->miPanels->actions()[0]->text(), "\u2013");
    EXPECT_EQ(w->MenuItemOfTag(69)->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(w->MenuItemOfTag(36)->toolTip().toStdString(),
              "Show the expert tools (astrometry, polar alignment, sequencer, sensor analysis); off = simple mode");
}

TEST_F(MenuBar, CommandStatesFollowTheWindowsStates)
{
    TAnswerer answers;
    auto w = Make();
    struct TExpect
    {
        int tag;
        bool enabled;
        int checked; // -1: not looked at
        // Null when the caption is not looked at; it is given where the caption is to be checked
        // as well as the state.
        const char* caption;
    };
    // Updates the states once and then reads a set of items, so the rows describe one moment. The
    // name of the state appears in the messages because the same tags come up again in several
    // states.
    const auto expect = [&](const char* state, std::initializer_list<TExpect> rows)
    {
        w->UpdateMenuStates();
        for (const TExpect& e : rows)
        {
            QAction* a = w->MenuItemOfTag(e.tag);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->isEnabled(), e.enabled) << state << " tag " << e.tag;
            if (e.checked >= 0)
            {
                EXPECT_EQ(a->isChecked(), e.checked == 1) << state << " tag " << e.tag;
            }
            if (e.caption)
            {
                EXPECT_EQ(a->text().toStdString(), e.caption) << state << " tag " << e.tag;
            }
        }
    };
    // The starting point of a fresh configuration: advanced mode is on, night mode off and no
    // reticle chosen. The mouse region can already be switched without a camera, while the full
    // chip command cannot be used.
    expect("no camera", {{10, true, -1, nullptr},
                         {11, false, -1, nullptr},
                         {18, false, -1, nullptr},
                         {2, false, 0, "Start capture"},
                         {41, false, 0, nullptr},
                         {48, false, -1, nullptr},
                         {49, false, -1, "Autofocus"},
                         {53, false, -1, nullptr},
                         {56, false, -1, nullptr},
                         {58, false, 0, "Start sequence"},
                         {24, true, 1, nullptr},
                         {25, true, 0, nullptr},
                         {36, true, 1, nullptr},
                         {34, true, 0, nullptr},
                         {4, true, -1, nullptr},
                         {47, true, 0, nullptr}});

    // Modes of the window.
    w->SetReticleMode(2);
    w->AnnotationMode = true;
    w->btnROI->SetDown(true);
    w->PanelManager->SetPanelsHidden(true);
    // The reticle items follow the mode number from tag 24 on, so mode 2 checks tag 24 + 2 = 26
    // and the check on 24 must go, as the items exclude each other.
    expect("modes", {{24, true, 0, nullptr},
                     {26, true, 1, nullptr},
                     {71, true, 1, nullptr},
                     {47, true, 1, nullptr},
                     {29, true, 1, nullptr}});
    w->PanelManager->SetPanelsHidden(false);
    w->btnROI->SetDown(false);

    // A camera worker that has not connected yet.
    Park(*w);
    expect("camera connecting", {{10, false, -1, nullptr},
                                 {11, true, -1, nullptr},
                                 {18, true, -1, nullptr},
                                 {41, false, -1, nullptr},
                                 {48, false, -1, nullptr}});
    // The window drops the released worker in a later tick. The wait is needed so that the
    // simulated camera below is attached to a window without one.
    Release.set_value();
    ASSERT_TRUE(TickUntil(*w, [&] { return !w->CameraWorker; }));

    // The live simulated camera.
    ConnectSim(*w);
    // Live view is checked without a click, since the camera starts live. The camera alone is
    // enough for the sequence command but not for autofocus, which stays disabled.
    expect("camera live", {{10, false, -1, nullptr},
                           {11, true, -1, nullptr},
                           {40, true, 1, nullptr},
                           {41, true, 0, nullptr},
                           {48, true, -1, nullptr},
                           {58, true, 0, "Start sequence"},
                           {49, false, -1, "Autofocus"}});

    // A running sequence locks the capture, the region, the full chip and the profiles.
    const auto running = w->SequenceRunActive;
    // No sequence is started: the window asks this function whether one runs, and replacing the
    // answer is enough to bring the locks on. Start sequence becomes Stop sequence and must stay
    // enabled, as it is the way out of that state.
    w->SequenceRunActive = [] { return true; };
    expect("sequence running", {{2, false, 0, nullptr},
                                {47, false, -1, nullptr},
                                {48, false, -1, nullptr},
                                {4, false, -1, nullptr},
                                {58, true, 1, "Stop sequence"}});
    // The window's own answer is put back so that the last rows prove that the locks are lifted
    // again and do not stick.
    w->SequenceRunActive = running;
    expect("sequence over", {{47, true, -1, nullptr}, {48, true, -1, nullptr}, {58, true, 0, "Start sequence"}});
}

// The rows run in order on one window, so each starts from what the rows before it left behind.
// Tags listed twice are switches: the first click turns the mode on or off and the second one
// back, which also restores the state for the rows that follow.
TEST_F(MenuBar, EachCommandHasItsEffect)
{
    TAnswerer answers;
    // Needed for tag 10, whose connection window is modal and does not go through the dialog
    // service that answers covers.
    TModalCloser modals;
    auto w = Make();
    w->resize(1400, 900);
    w->show();
    QApplication::processEvents();
    struct TRow
    {
        int tag;
        std::function<bool(TfrmMain&)> effect;
    };
    const auto logHas = [](const char* text)
    { return [text](TfrmMain& m) { return Log(m).find(text) != std::string::npos; }; };
    // Takes a pointer to the member and not the panel, so the row can be written without a window
    // and the panel is looked up when the effect is checked.
    const auto panelShown = [](TToolPanel* TfrmMain::*panel)
    { return [panel](TfrmMain& m) { return m.PanelManager->PanelShown(m.*panel); }; };
    // Keep tag 7 last, since it closes the window, and the two clicks of a switch in their order.
    // The row of tag 28 compares the button with the setting, so it holds for either position and
    // checks that the two agree.
    const TRow rows[] = {
        {26, [](TfrmMain& m) { return m.Settings.Reticle == 2; }},
        {24, [](TfrmMain& m) { return m.Settings.Reticle == 0; }},
        {28, [](TfrmMain& m) { return m.btnDebayer->Down() == m.Settings.Debayer; }},
        {29, [](TfrmMain& m) { return m.PanelManager->PanelsHidden(); }},
        {29, [](TfrmMain& m) { return !m.PanelManager->PanelsHidden(); }},
        {35, [](TfrmMain& m) { return !m.Settings.NightRedPreview; }},
        {35, [](TfrmMain& m) { return m.Settings.NightRedPreview; }},
        {46, [](TfrmMain& m) { return m.btnFocus->Down(); }},
        {46, [](TfrmMain& m) { return !m.btnFocus->Down(); }},
        {47, [](TfrmMain& m) { return m.btnROI->Down(); }},
        {47, [](TfrmMain& m) { return !m.btnROI->Down(); }},
        {31, [](TfrmMain& m) { return m.View->FullScreen && m.btnFullScreen->Down(); }},
        {31, [](TfrmMain& m) { return !m.View->FullScreen && !m.btnFullScreen->Down(); }},
        {19, panelShown(&TfrmMain::DevicesPanel)},
        {55, [](TfrmMain& m) { return m.pcDevices->ActiveIndex() == 1; }},
        {57, panelShown(&TfrmMain::SequenceDockPanel)},
        {54, panelShown(&TfrmMain::SolveDockPanel)},
        {64, [](TfrmMain& m) { return m.cbCollim->currentIndex() == 1; }},
        {65, [](TfrmMain& m) { return m.chkPlanet->Checked(); }},
        {71, logHas("Annotation: objects and named stars are labelled after plate solving")},
        {71, [](TfrmMain& m) { return !m.AnnotationMode && m.LastAnnotationSolve == 0; }},
        {72, logHas("Sky simulator OrvoSkySim cannot be started: OrvoSkySim not found beside")},
        {34, [](TfrmMain&) { return NightMode; }},
        {34, [](TfrmMain&) { return !NightMode; }},
        {36, [](TfrmMain& m) { return !m.Settings.Advanced && !m.MenuItemOfTag(50)->isVisible(); }},
        {36, [](TfrmMain& m) { return m.Settings.Advanced && m.MenuItemOfTag(50)->isVisible(); }},
        // The guide opens, or its box says why not (the build tree may not hold it).
        {69, [&](TfrmMain&)
         { return !answers.Documents.empty() || (!answers.Titles.empty() && answers.Titles.back() == "User guide"); }},
        {10, [&](TfrmMain&) { return !modals.Titles.empty(); }},
        {3, [](TfrmMain& m) { return Log(m).find("Profile \"Dusk & dawn\" saved") != std::string::npos; }},
        {30, [](TfrmMain& m) { return m.PanelManager->PanelShown(m.LogPanel); }},
        {7, [](TfrmMain& m) { return !m.isVisible(); }},
    };
    // The spaces around the name are deliberate: the log and the saved list must show "Dusk &
    // dawn" without them.
    answers.InputAnswer = "  Dusk & dawn ";
    for (const TRow& r : rows)
    {
        // Tags 30 and 19 are meant to bring a panel up. It is hidden first, because with the panel
        // already showing the check would pass even if the command did nothing.
        if (r.tag == 30)
            w->PanelManager->SetPanelVisible(w->LogPanel, false);
        if (r.tag == 19)
            w->PanelManager->SetPanelVisible(w->DevicesPanel, false);
        Click(*w, r.tag);
        EXPECT_TRUE(r.effect(*w)) << "tag " << r.tag;
    }
    EXPECT_NE(std::find(answers.Titles.begin(), answers.Titles.end(), "Save profile"), answers.Titles.end());
    // Read from the file while the window is still open, so the profile must have been written by
    // the command itself and not on closing.
    const TQvMemIniFile ini(CaptureSettingsPath());
    EXPECT_EQ(ProfileNames(ini), std::vector<std::string>{"Dusk & dawn"});
}

// Here the effects may come from the camera worker some ticks after the click, so each is awaited
// with ticks and not checked at once.
TEST_F(MenuBar, TheCameraCommandsActOnTheLiveCamera)
{
    TAnswerer answers;
    auto w = Make();
    w->resize(1400, 900);
    w->show();
    QApplication::processEvents();
    ConnectSim(*w);
    const auto logHas = [](const char* text)
    { return [text](TfrmMain& m) { return Log(m).find(text) != std::string::npos; }; };
    struct TRow
    {
        int tag;
        std::function<bool(TfrmMain&)> effect;
    };
    // The order carries the zoom checks: actual size sets 1.0, zooming in goes above it, and
    // zooming out must come back to 1.0 within 1e-9, so the two steps cancel out. Fitting then
    // gives less than 1.0, as the frame is larger than the view. Disconnecting comes last because
    // the other rows need the camera.
    const TRow rows[] = {
        {21, [](TfrmMain& m) { return std::abs(m.CurrentScale() - 1.0) < 1e-9; }},
        {22, [](TfrmMain& m) { return m.CurrentScale() > 1.0; }},
        {23, [](TfrmMain& m) { return std::abs(m.CurrentScale() - 1.0) < 1e-9; }},
        {20, [](TfrmMain& m) { return m.CurrentScale() < 1.0; }},
        {48, logHas("ROI cleared \u2013 full chip")},
        {1, logHas("Frame saved: ")},
        {41, [](TfrmMain& m) { return m.StackerExists(); }},
        {41, [](TfrmMain& m) { return !m.StackerExists(); }},
        {2, [](TfrmMain& m) { return m.CaptureRunning(); }},
        {2, [](TfrmMain& m) { return !m.CaptureRunning(); }},
        {40, [](TfrmMain& m) { return !m.CameraWorker->IsLive(); }},
        {40, [](TfrmMain& m) { return m.CameraWorker->IsLive(); }},
        {11, [](TfrmMain& m) { return !m.CameraWorker; }},
    };
    for (const TRow& r : rows)
    {
        Click(*w, r.tag);
        EXPECT_TRUE(TickUntil(*w, [&] { return r.effect(*w); })) << "tag " << r.tag;
    }
}

// The tags go through MenuClick directly, which skips the enabled state of the item. A command
// therefore has to cope by itself with a state in which its menu item would be disabled, and also
// with numbers that no item has.
TEST_F(MenuBar, EveryTagInEveryStateRunsWithoutHarm)
{
    TAnswerer answers;
    TModalCloser modals;
    // Five states: no camera, a camera still connecting, a live camera, a live camera with a
    // sequence reported as running, and night with simple mode and hidden panels. The position in
    // this list matters, as the end of the loop treats state 1 separately.
    const std::function<void(TfrmMain&)> states[] = {
        [](TfrmMain&) {},
        [this](TfrmMain& w) { Park(w); },
        [this](TfrmMain& w) { ConnectSim(w); },
        [this](TfrmMain& w)
        {
            ConnectSim(w);
            w.SequenceRunActive = [] { return true; };
        },
        [](TfrmMain& w)
        {
            w.ApplyNightMode(true);
            w.SetAdvancedMode(false, true);
            w.PanelManager->SetPanelsHidden(true);
        },
    };
    int state = 0;
    for (const auto& enter : states)
    {
        // Each state gets a new window, so what the commands did in one state does not carry over
        // in the window itself.
        auto w = Make();
        w->resize(1200, 800);
        w->show();
        QApplication::processEvents();
        // Kept before enter runs, because the fourth state replaces the function and the close at
        // the end needs the original.
        const auto sequenceActive = w->SequenceRunActive;
        enter(*w);
        // Tag 7 is left out because it closes the window; it gets its turn after the loop. The
        // tick after each command lets the work it put off run while that command is still the
        // latest one.
        for (int tag = 1; tag < 100; ++tag)
            if (tag != 7)
            {
                w->MenuClick(tag);
                w->TimerTick();
                QApplication::processEvents();
            }
        // Profile items are numbered 1000 plus their index. InputAnswer is empty here, so saving a
        // profile was cancelled and the list is empty: even 1000 then names a profile that does
        // not exist.
        for (int tag : {1000, 1001, 1999, 5000})
            w->MenuClick(tag);
        EXPECT_TRUE(w->isVisible()) << "state " << state;
        // The close asks while a sequence runs (answered No above): the window's own state again.
        w->SequenceRunActive = sequenceActive;
        w->MenuClick(7);
        QApplication::processEvents();
        EXPECT_FALSE(w->isVisible()) << "state " << state;
        // The camera is released only after the close, so the window has to close while its camera
        // is still held. The promise is then replaced, because it can be set only once and its
        // future has been given out.
        if (state == 1)
        {
            Release.set_value();
            Release = std::promise<void>();
        }
        // The loop clicks tag 34 once in each state, so a window that began by day ends at night.
        // The next window has to begin by day again.
        if (NightMode)
            SetNightMode(false);
        ++state;
    }
}

TEST_F(MenuBar, TheProfileSubmenuShowsAmpersandsAndLoadsTheProfile)
{
    TAnswerer answers;
    auto w = Make();
    // Opening the menu replaces the placeholder "(none)" by the real list, which says in a
    // disabled item that nothing is saved yet.
    Open(*w, "&File");
    ASSERT_EQ(w->miLoadProfile->actions().size(), 1);
    EXPECT_EQ(w->miLoadProfile->actions()[0]->text(), "(no saved profiles)");
    EXPECT_FALSE(w->miLoadProfile->actions()[0]->isEnabled());
    // The panels submenu is filled when the View menu opens.
    Open(*w, "&View");
    EXPECT_GE(w->miPanels->actions().size(), 7);

    for (const char* name : {"Rock & Roll", "Night"})
    {
        // Both profiles are saved through the menu command, with the name given as the answer to
        // its question, so saving and listing are tested together.
        answers.InputAnswer = name;
        Click(*w, 3);
    }
    Open(*w, "&File");
    const QList<QAction*> items = w->miLoadProfile->actions();
    ASSERT_EQ(items.size(), 2);
    QStringList captions;
    for (int i = 0; i < items.size(); ++i)
    {
        // A menu takes a single ampersand as the mark of a mnemonic and does not show it. "Rock &
        // Roll" must therefore reach the item as "Rock && Roll" to be read correctly.
        captions << items[i]->text();
        // The number tells the window which profile was chosen, so it follows the position in the
        // list and not the name.
        EXPECT_EQ(items[i]->data().toInt(), 1000 + i);
        EXPECT_TRUE(items[i]->isEnabled());
    }
    EXPECT_TRUE(captions.contains("Rock && Roll")) << captions.join("|").toStdString();
    EXPECT_TRUE(captions.contains("Night"));
    // Looked up by caption, since the test does not rely on the order in which the profiles are
    // listed.
    QAction* rock = items[captions.indexOf("Rock && Roll")];
    rock->trigger();
    QApplication::processEvents();
    // The doubled ampersand belongs to the menu alone: the box and the log line show the name as
    // it was saved.
    EXPECT_EQ(w->cbProfile->currentText(), "Rock & Roll");
    EXPECT_NE(Log(*w).find("Profile \"Rock & Roll\" loaded; camera settings will be applied after connecting."),
              std::string::npos)
        << Log(*w);
}

TEST_F(MenuBar, NightModeSwitchesTheWindowAndTheSameStateTwiceChangesNothing)
{
    auto w = Make();
    w->resize(1200, 800);
    w->show();
    QApplication::processEvents();
    // Stands for a window that belongs to the main window, to show that the switch reaches such
    // windows too. It is declared after w and so is destroyed first, before its parent could
    // delete it.
    auto owned = std::make_unique<QDialog>(w.get());
    // The colour has to be one of the day theme, as the switch turns it into the colour with the
    // same role at night.
    SetControlColor(owned.get(), ThemeColor(tcPanel));
    // The palette of the tool tips is shared by the whole program; the copy is what the return to
    // day is measured against.
    const QPalette dayTips = QToolTip::palette();
    ASSERT_GT(w->Icons->Count(), 0);

    Click(*w, 34);
    EXPECT_TRUE(NightMode);
    EXPECT_TRUE(w->btnNight->Down());
    // Click updates the items before the command runs, so the check mark may still be the old one.
    // In that case the states are updated once and the item is read again.
    EXPECT_TRUE(w->MenuItemOfTag(34)->isChecked() || (w->UpdateMenuStates(), w->MenuItemOfTag(34)->isChecked()));
    EXPECT_EQ(w->Icons->Color(), NightPalette[tcIcon]);
    EXPECT_EQ(ControlColor(w->pnlTop), NightPalette[tcToolbar]);
    EXPECT_EQ(ControlColor(owned.get()), NightPalette[tcPanel]);
    EXPECT_EQ(w->menuBar()->palette().color(QPalette::Window), platform::ColorToQColor(NightPalette[tcToolbar]));
    EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipBase), platform::ColorToQColor(NightPalette[tcBtnFace]));
    EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipText), platform::ColorToQColor(NightPalette[tcText]));
    // At night a second bar stands in for the status bar. Exactly one of the two may be visible,
    // and the return to day below swaps them back.
    ASSERT_NE(StatusMirror(), nullptr);
    EXPECT_TRUE(StatusMirror()->isVisible());
    EXPECT_FALSE(w->StatusBar->isVisible());

    // Night again: the icons are not drawn anew, nothing is mapped.
    const qint64 glyphs = w->Icons->Image(0).cacheKey();
    // A night colour that does not belong to this dialog serves as a marker: if the second call
    // went over the windows again, it could be changed.
    SetControlColor(owned.get(), NightPalette[tcText]);
    w->ApplyNightMode(true);
    // An image keeps its cache key until it is changed or replaced, so an equal key shows that the
    // icon was not drawn again.
    EXPECT_EQ(w->Icons->Image(0).cacheKey(), glyphs);
    EXPECT_EQ(ControlColor(owned.get()), NightPalette[tcText]);
    // The marker is taken away, because the way back to day has to start from the panel colour for
    // the dialog to end in the day's panel colour.
    SetControlColor(owned.get(), NightPalette[tcPanel]);

    // Back to day by the night button.
    w->btnNight->Click();
    EXPECT_FALSE(NightMode);
    EXPECT_FALSE(w->btnNight->Down());
    EXPECT_EQ(w->Icons->Color(), DayPalette[tcIcon]);
    EXPECT_EQ(ControlColor(w->pnlTop), DayPalette[tcToolbar]);
    EXPECT_EQ(ControlColor(owned.get()), DayPalette[tcPanel]);
    EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipBase), dayTips.color(QPalette::ToolTipBase));
    EXPECT_TRUE(w->StatusBar->isVisible());
    EXPECT_FALSE(StatusMirror()->isVisible());
    // Day again changes nothing either.
    const qint64 dayGlyphs = w->Icons->Image(0).cacheKey();
    w->ApplyNightMode(false);
    EXPECT_EQ(w->Icons->Image(0).cacheKey(), dayGlyphs);
}

// The colour of the status bar's ground and of its text where the text of a panel stands.
void ProbeStatus(QWidget* bar, int32_t panelLeft, TColor ground, TColor text, const char* look)
{
    // The widget is drawn into an image, so the check sees the pixels as painted and not just the
    // colours that were set.
    const QImage image = bar->grab().toImage();
    ASSERT_FALSE(image.isNull());
    const QColor g = platform::ColorToQColor(ground), t = platform::ColorToQColor(text);
    const int32_t y = image.height() / 2;
    // The ground right of the text, inside the panel.
    EXPECT_EQ(QColor(image.pixel(panelLeft + ScalePx(100), y)).rgb(), g.rgb()) << look;
    // The darkest (day) or the most different (night) pixel of the text is the text colour, give or
    // take the smoothing of the glyphs' edges.
    int best = 1 << 30;
    // The text is searched for in the first 90 scaled pixels, while the ground was read at 100, so
    // the two do not get in each other's way. The outermost two rows are left out to keep the
    // border of the bar from counting.
    for (int x = panelLeft; x < panelLeft + ScalePx(90); ++x)
        for (int yy = 2; yy < image.height() - 2; ++yy)
        {
            const QColor c(image.pixel(x, yy));
            // The distance is the sum over the three channels. A text colour of (200, 0, 0) and a
            // pixel of (190, 6, 4) give 10 + 6 + 4 = 20. The largest possible sum is 765, so the
            // start value is replaced by the first pixel.
            best = std::min(best, std::abs(c.red() - t.red()) + std::abs(c.green() - t.green()) +
                                      std::abs(c.blue() - t.blue()));
        }
    EXPECT_LE(best, 24) << look;
}

TEST_F(MenuBar, TheStatusPanelsAreDrawnInTheThemeColours)
{
    auto w = Make();
    w->resize(1400, 900);
    w->show();
    QApplication::processEvents();
    // The left edge of panel 2 is the width of the two panels before it. The same edge is used for
    // the bar shown at night, which has to keep the same layout.
    const int32_t panel2 = w->StatusBar->Panels[0].Width + w->StatusBar->Panels[1].Width;
    // Wide letters with thick strokes give pixels of the full text colour, which thin letters
    // might lose to smoothing.
    w->StatusBar->SetPanelText(2, "MMMMMMM");
    QApplication::processEvents();
    ProbeStatus(w->StatusBar, panel2, DayPalette[tcToolbar], DayPalette[tcText], "day");
    w->ApplyNightMode(true);
    QApplication::processEvents();
    ASSERT_TRUE(StatusMirror() && StatusMirror()->isVisible());
    ProbeStatus(StatusMirror(), panel2, NightPalette[tcToolbar], NightPalette[tcText], "night");
    w->ApplyNightMode(false);
}

// Whether a process has ended (gone, or a zombie its parent has not reaped yet).
bool ProcessEnded(int32_t pid)
{
    // The line has the form "123 (OrvoSkySim) Z 1": the state letter stands two characters after
    // the closing parenthesis. The last parenthesis is searched for because the program name may
    // itself contain one. An empty text counts as a process that is gone.
    const std::string stat = ReadTextFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return stat.empty() || paren == std::string::npos || stat.substr(paren + 2, 1) == "Z";
}

TEST_F(MenuBar, TheSkySimulatorStartsWithSetupOrSaysWhyNot)
{
    auto w = Make();
    // Without a simulator: the failure line with the launcher's reason.
    Click(*w, 72);
    EXPECT_NE(
        Log(*w).find("Sky simulator OrvoSkySim cannot be started: OrvoSkySim not found beside " + Dir.File("nosim")),
        std::string::npos)
        << Log(*w);

    // A stand-in that records its arguments and waits.
    const std::string folder = Dir.File("sim");
    std::filesystem::create_directories(folder);
    const std::string exe = folder + "/OrvoSkySim" + framework::ExeExtension();
    // The arguments are written under another name and then renamed, so args.txt appears with its
    // full content and the wait for its existence is enough. The exec lets sleep take over the
    // shell's process, so there is a single process to end, and it ends by itself after 60
    // seconds.
    WriteTextFile(exe, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.tmp\"\n"
                       "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args.txt\"\nexec sleep 60\n");
    // A written file is not executable by itself, and the start would fail without this.
    ASSERT_EQ(chmod(exe.c_str(), 0700), 0);
    w->SkySimFolder = folder;
    // A simulator may already be running on the machine. The list taken before the click separates
    // it from the one started here, so only the new process is killed below.
    const std::vector<int32_t> before = suite::SkySimProcessIds();
    Click(*w, 72);
    EXPECT_NE(Log(*w).find("Sky simulator OrvoSkySim: settings opened (" + exe +
                           "); it serves as Alpaca devices (camera, mount, focuser, filter wheel) - connect them via "
                           "Alpaca discovery"),
              std::string::npos)
        << Log(*w);
    const std::string args = folder + "/args.txt";
    EXPECT_TRUE(ProcessEventsUntil([&] { return std::filesystem::exists(args); }, 20000));
    // The whole content is compared, so the simulator must have been started with this one
    // argument and no other.
    EXPECT_EQ(ReadTextFile(args), "--setup\n");
    for (int32_t pid : suite::SkySimProcessIds())
        if (std::find(before.begin(), before.end(), pid) == before.end())
        {
            ASSERT_EQ(kill(pid, SIGKILL), 0);
            // A killed child stays in the process table as a zombie until its parent collects it,
            // so the wait accepts that state as ended too.
            EXPECT_TRUE(ProcessEventsUntil([&] { return ProcessEnded(pid); }, 20000)) << pid;
        }
}

TEST_F(MenuBar, TheAboutBoxShowsTheProgramVersion)
{
    TAnswerer answers;
    auto w = Make();
    Click(*w, 60);
    ASSERT_EQ(answers.Titles.size(), 1u);
    EXPECT_EQ(answers.Titles[0], "About");
    // With an empty version the comparison below would pass for a box that shows none.
    ASSERT_FALSE(framework::ProgramVersion().empty());
    // rfind with position 0 looks at the start of the text alone, so the result 0 means that the
    // first line is exactly the name and the version.
    EXPECT_EQ(answers.Texts[0].rfind("OrvoCapture " + framework::ProgramVersion() + "\n", 0), 0u) << answers.Texts[0];
    EXPECT_EQ(answers.Texts[0].find("3.2.1.159"), std::string::npos);
}

// Simple mode hides items and does not just disable them, so the checks ask for visibility. They
// run with the mode on, off and on again, which shows that the way back restores everything that
// was hidden.
TEST_F(MenuBar, AdvancedModeHidesTheExpertCommandsAndPanels)
{
    auto w = Make();
    w->resize(1400, 900);
    w->show();
    QApplication::processEvents();
    const int expert[] = {50, 51, 52, 53, 54, 57, 58, 61, 70};
    const auto shows = [&](bool on)
    {
        for (int tag : expert)
            EXPECT_EQ(w->MenuItemOfTag(tag)->isVisible(), on) << tag;
        // The separators go together with the items between them, or the menu would be left with
        // lines that separate nothing.
        for (QAction* s : {w->miSep14, w->miSep15, w->miSep16})
            EXPECT_EQ(s->isVisible(), on);
        // These two belong to the same menu but not to the expert tools, so they must stay in both
        // modes.
        EXPECT_TRUE(w->MenuItemOfTag(71)->isVisible());
        EXPECT_TRUE(w->MenuItemOfTag(46)->isVisible());
        EXPECT_EQ(w->MenuItemOfTag(36)->isChecked(), on);
        EXPECT_EQ(w->SolveDockPanel->Visible, on);
        EXPECT_EQ(w->SequenceDockPanel->Visible, on);
    };
    shows(true);
    Click(*w, 36);
    EXPECT_FALSE(w->Settings.Advanced);
    shows(false);
    Click(*w, 36);
    shows(true);
    // Without the panels (the window's construction) the panels stay as they are.
    w->SetAdvancedMode(false, false);
    // The second argument decides about the panels. With false the items are hidden, but the panel
    // shown before the call stays.
    EXPECT_FALSE(w->MenuItemOfTag(50)->isVisible());
    EXPECT_TRUE(w->SolveDockPanel->Visible);
    // The mode is saved and a new window starts in it.
    w->SaveProgramSettings();
    // The first window is gone before the next one is made, so the mode can reach the new window
    // only through the saved settings.
    w.reset();
    auto again = Make();
    EXPECT_FALSE(again->Settings.Advanced);
    EXPECT_FALSE(again->MenuItemOfTag(58)->isVisible());
    EXPECT_FALSE(again->MenuItemOfTag(36)->isChecked());
}

TEST_F(MenuBar, TheProfileSectionStandsAtTheTopOfTheCapturePanel)
{
    auto w = Make();
    w->resize(1400, 900);
    w->show();
    QApplication::processEvents();
    QWidget* outer = w->secProfile->parentWidget();
    ASSERT_NE(qobject_cast<TSectionOuter*>(outer), nullptr);
    int sections = 0;
    // Only direct children are looked at, because y is measured within the parent and would mean
    // something else for a section nested deeper.
    for (TSectionOuter* other : w->CaptureHost->findChildren<TSectionOuter*>(Qt::FindDirectChildrenOnly))
    {
        ++sections;
        // A hidden section need not have been laid out, so its y says nothing about the order.
        if (other != outer && other->isVisible())
        {
            EXPECT_LT(outer->y(), other->y()) << other->FKey;
        }
    }
    // Keeps the test from passing without having compared anything, should the panel hold no
    // sections.
    EXPECT_GT(sections, 3);
}

TEST_F(MenuBar, ScreenshotsOfTheLiveWindowByDayAndNight)
{
    auto w = Make();
    w->resize(1400, 900);
    w->show();
    QApplication::processEvents();
    ConnectSim(*w);
    w->chkAuto->SetChecked(true);
    const int shown = w->NewFrames;
    // A frame that arrives after the switch to automatic is awaited, so that the picture is not
    // one from before it.
    ASSERT_TRUE(TickUntil(*w, [&] { return w->NewFrames > shown; }));
    QApplication::processEvents();
    KeepShot(w.get(), "orvocapture-main-live-day");
    w->ApplyNightMode(true);
    // Asks for at least one more frame than the first wait did: with shown at 3, the first wait
    // ends at 4 or later and this one at 5 or later.
    ASSERT_TRUE(TickUntil(*w, [&] { return w->NewFrames > shown + 1; }));
    QApplication::processEvents();
    KeepShot(w.get(), "orvocapture-main-live-night");
    w->ApplyNightMode(false);
}

} // namespace
} // namespace capture
