// The main window's toolbar offscreen: the item list laid out on bars of several widths, the "»"
// overflow and its menu, the menu-command buttons with their captions, icons and hints, the
// customising dialog's round trip through the settings file and the four toolbar handlers.

#include "capture/app/core/uCaptureStart.h"
#include "capture/app/core/uMainSettings.h"
#include "capture/app/core/uToolbarLayout.h"
#include "capture/app/fMain.h"
#include "capture/core/uIniFiles.h"
#include "capture/devices/uSimCamera.h"
#include "capture/devices/uSimDevices.h"
#include "capture/panels/fToolbarCfg.h"
#include "capture/panels/uDockPanels.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/ControlLayout.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Graphics.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace capture
{
namespace
{

using orvo::testing::ReadTextFile;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using platform::testing::KeepShot;
using platform::testing::ProcessEventsUntil;

constexpr int32_t kButtonWidth = 40;
constexpr int32_t kObjectWidth = 140;
constexpr int32_t kRightWidth = 200;

class Toolbar : public ::testing::Test
{
protected:
    // A screen that holds the window at the sizes the bars are checked at.
    void SetUp() override
    {
        SetScreenPixelsPerInch(96);
        TfrmMain::ScreenWorkAreas = [] { return std::vector<QRect>{QRect(0, 0, 1920, 1080)}; };
    }
    void TearDown() override
    {
        if (W)
            W->DisconnectCameraNow();
        W.reset();
        TfrmMain::ScreenWorkAreas = {};
        SetNightMode(false);
        FinalizeSections();
    }
    // The window shown; unless `natural`, every fixed control of a known width, so that the
    // layout's figures are the table's and not the font's.
    TfrmMain& Make(bool natural = false)
    {
        W = std::make_unique<TfrmMain>();
        W->Timer->stop();
        W->TickSource = [this] { return Clock.TickMs(); };
        W->setGeometry(20, 20, 1200, 800);
        W->show();
        EXPECT_TRUE(ProcessEventsUntil([&] { return W->pnlTop->width() >= 1100; }));
        if (natural)
            return *W;
        for (const TToolbarFixedItem& item : ToolbarFixedItems())
            if (QWidget* c = W->ToolbarControl(item.Id))
                platform::SetBounds(c, c->x(), c->y(), item.Id == std::string("object") ? kObjectWidth : kButtonWidth,
                                    c->height());
        platform::LayoutOf(W->pnlTopRight).Bounds.setWidth(kRightWidth);
        W->pnlTopRight->resize(kRightWidth, W->pnlTopRight->height());
        return *W;
    }
    // Lays the list out on a bar whose right edge leaves `limit` pixels to the controls once the
    // "»" button has its room (a wide bar for -1), by resizing the bar as the window does.
    void Lay(const std::vector<std::string>& items, int32_t limit)
    {
        W->ToolbarItems = items;
        const int32_t width = limit < 0 ? 1200 : limit + 2 + W->btnTbMore->width() + kRightWidth + 4;
        W->pnlTop->resize(width, W->pnlTop->height());
        W->LayoutToolbar(); // the same width again: no resize event
    }
    // The bar as text, left to right: the ids of the shown controls, "|" for a separator line
    // and "»" for the overflow button.
    std::string Bar()
    {
        std::vector<std::pair<int32_t, std::string>> seen;
        for (const TToolbarFixedItem& item : ToolbarFixedItems())
            if (QWidget* c = W->ToolbarControl(item.Id); c && c->isVisibleTo(W->pnlTop))
                seen.push_back({c->x(), item.Id});
        for (TFlatSpeed* b : W->MenuButtons)
            if (b->isVisibleTo(W->pnlTop))
                seen.push_back({b->x(), "m" + std::to_string(b->property("Tag").toInt())});
        for (QWidget* line : W->ToolbarSeparators)
            if (line->isVisibleTo(W->pnlTop))
                seen.push_back({line->x(), "|"});
        if (W->btnTbMore->isVisibleTo(W->pnlTop))
            seen.push_back({W->btnTbMore->x(), "\u00bb"});
        std::sort(seen.begin(), seen.end());
        std::string text;
        for (const auto& s : seen)
            text += (text.empty() ? "" : " ") + s.second;
        return text;
    }
    std::string Overflow()
    {
        std::string text;
        for (QWidget* c : W->ToolbarOverflow)
            text += (text.empty() ? "" : " ") + c->objectName().toStdString();
        return text;
    }
    // Each shown control 2 pixels after the one before, 10 more after a separator line, whose
    // left lies 4 pixels into that gap; "»" right after the last shown control.
    void ExpectPlaces()
    {
        std::vector<QWidget*> shown;
        for (QWidget* c : W->pnlTop->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (c != W->pnlTopRight && c->isVisibleTo(W->pnlTop))
                shown.push_back(c);
        std::sort(shown.begin(), shown.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
        int32_t x = 4;
        for (QWidget* c : shown)
        {
            const bool line = c->width() == 1;
            EXPECT_EQ(c->x(), line ? x + 4 : x) << c->objectName().toStdString();
            x = line ? x + 10 : c->x() + c->width() + 2;
        }
    }
    std::vector<std::string> LogLines() const
    {
        std::vector<std::string> lines;
        for (const QString& l : W->memLog->toPlainText().split('\n', Qt::SkipEmptyParts))
            lines.push_back(l.mid(10).toStdString());
        return lines;
    }
    bool Logged(const std::string& text) const
    {
        const auto lines = LogLines();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    // A camera of the simulator, connected.
    void ConnectCamera()
    {
        W->AttachCameraWorker(std::make_unique<TCameraWorker>(std::make_unique<TSimCamera>(false, Clock), SharedClock));
        ASSERT_TRUE(ProcessEventsUntil(
            [&]
            {
                W->TimerTick();
                return W->CameraConnected;
            },
            30000));
    }
    bool MenusBuilt() const { return W->MenuItemOfTag(55) != nullptr; }

    TTempDir Dir;
    TScopedEnv Config{"ORVO_CONFIG_DIR", Dir.Path().c_str()};
    TScopedEnv NoTour{"ORVO_GUI_TOUR", nullptr};
    // Shared with the camera worker: a worker whose stop gave up keeps it after the test.
    std::shared_ptr<TVirtualWaitClock> SharedClock = std::make_shared<TVirtualWaitClock>(1000, 100);
    TVirtualWaitClock& Clock = *SharedClock;
    std::unique_ptr<TfrmMain> W;
};

TEST_F(Toolbar, ItemListsOnBarsOfSeveralWidths)
{
    Make();
    struct TCase
    {
        std::vector<std::string> items;
        int32_t limit;
        const char* bar;
        const char* overflow;
    };
    const TCase cases[] = {
        {{}, -1, "", ""},
        {{"|", "|", "|"}, -1, "", ""},
        {{"|", "|", "live", "|", "|", "capture", "|"}, -1, "live | capture", ""},
        {{"live", "capture", "live", "|", "capture"}, -1, "live capture", ""},
        {{"bogus", "m", "mx", "m999", "object", "", "zoomin"}, -1, "object zoomin", ""},
        // Everything fits exactly: the last right edge at the limit needs no "»".
        {{"live", "snapshot"}, 4 + 40 + 2 + 40 - 2 - 24, "live snapshot", ""},
        // Two controls leave the bar, in list order; widening brings them back.
        {{"connectall", "|", "object", "|", "live", "snapshot", "capture"},
         260,
         "connectall | object | live \u00bb",
         "btnSnapshot btnCapture"},
        {{"connectall", "|", "object", "|", "live", "snapshot", "capture"},
         -1,
         "connectall | object | live snapshot capture",
         ""},
        // The object field behind "»", and nothing at all beside it.
        {{"live", "|", "object"}, 100, "live \u00bb", "edObject"},
        {{"object"}, 50, "\u00bb", "edObject"},
    };
    for (const TCase& c : cases)
    {
        std::string list;
        for (const std::string& id : c.items)
            list += id + ",";
        SCOPED_TRACE(list + " limit " + std::to_string(c.limit));
        if (c.limit == 4 + 40 + 2 + 40 - 2 - 24)
        {
            // Right edge of snapshot exactly at avail: the bar's width without the "»" reserve.
            W->ToolbarItems = c.items;
            W->pnlTop->resize(4 + 40 + 2 + 40 + kRightWidth + 4, W->pnlTop->height());
            W->LayoutToolbar();
        }
        else
            Lay(c.items, c.limit);
        EXPECT_EQ(Bar(), c.bar);
        EXPECT_EQ(Overflow(), c.overflow);
        ExpectPlaces();
        if (c.limit == 260)
            KeepShot(W->pnlTop, "capture-toolbar-overflow");
    }
}

TEST_F(Toolbar, WindowResizeMovesControlsBehindTheOverflowButtonAndBack)
{
    Make(true);
    W->ToolbarItems = SplitToolbarItems(kDefaultToolbarItems);
    W->resize(1900, W->height());
    ASSERT_TRUE(ProcessEventsUntil([&] { return W->pnlTop->width() >= 1800; }));
    ExpectPlaces();
    KeepShot(W->pnlTop, "capture-toolbar-default");
    // The separator lines in the palette's toolbar line colour, by day and by night.
    ASSERT_FALSE(W->ToolbarSeparators.empty());
    const QWidget* line = W->ToolbarSeparators.front();
    const auto lineColour = [&] { return W->pnlTop->grab().toImage().pixelColor(line->x(), line->y() + 10); };
    EXPECT_EQ(lineColour(), platform::ColorToQColor(ThemeColor(tcToolLine)));
    W->ApplyNightMode(true);
    EXPECT_EQ(lineColour(), platform::ColorToQColor(ThemeColor(tcToolLine)));
    EXPECT_NE(lineColour(), QColor(211, 216, 221));
    KeepShot(W->pnlTop, "capture-toolbar-night");
    W->ApplyNightMode(false);
    const std::string wide = Bar();
    EXPECT_EQ(wide.find("\u00bb"), std::string::npos) << wide;
    // The resize handler of the bar, as the window narrows to its smallest.
    W->resize(W->minimumWidth(), W->height());
    ASSERT_TRUE(ProcessEventsUntil([&] { return W->pnlTop->width() <= W->minimumWidth(); }));
    EXPECT_FALSE(W->ToolbarOverflow.empty());
    EXPECT_NE(Bar().find("\u00bb"), std::string::npos) << Bar();
    ExpectPlaces();
    EXPECT_LE(W->btnTbMore->x() + W->btnTbMore->width(), W->pnlTopRight->x());
    KeepShot(W->pnlTop, "capture-toolbar-narrow");
    W->resize(1900, W->height());
    ASSERT_TRUE(ProcessEventsUntil([&] { return W->pnlTop->width() >= 1800; }));
    EXPECT_EQ(Bar(), wide);
    EXPECT_TRUE(W->ToolbarOverflow.empty());
}

TEST_F(Toolbar, OverflowMenuListsTheRestWithTheirStatesAndRunsThem)
{
    Make();
    W->btnFocus->SetDown(true);
    W->btnLive->setEnabled(false);
    Lay({"connectall", "|", "zoomin", "focus", "live", "object", "zoomout"}, 100);
    ASSERT_EQ(Overflow(), "btnFocus btnLive edObject btnZoomOut");
    W->TbMoreClick();
    ASSERT_TRUE(W->pmTbMore->isVisible());
    struct TRow
    {
        const char* caption;
        bool enabled, checked;
    };
    const TRow rows[] = {{"Focus assistant", true, true},
                         {"Live view (Live)", false, false},
                         {"Object name\u2026", true, false},
                         {"Zoom out", true, false}};
    const QList<QAction*> items = W->pmTbMore->actions();
    ASSERT_EQ(items.size(), 4);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(items[i]->text().toStdString(), rows[i].caption);
        EXPECT_EQ(items[i]->isEnabled(), rows[i].enabled) << rows[i].caption;
        EXPECT_EQ(items[i]->isChecked(), rows[i].checked) << rows[i].caption;
        EXPECT_EQ(items[i]->data().toInt(), i);
    }
    // Below the "»" button.
    EXPECT_EQ(W->pmTbMore->pos(), W->btnTbMore->mapToGlobal(QPoint(0, W->btnTbMore->height())));
    W->pmTbMore->hide();

    // A button's item runs its click (the focus assistant goes off), a disabled one's nothing, an
    // out-of-range item nothing.
    W->pmTbMore->actions()[0]->trigger();
    EXPECT_FALSE(W->btnFocus->Down());
    W->TbMoreItemClick(1);
    EXPECT_FALSE(W->btnLive->isEnabled());
    W->TbMoreItemClick(4);
    W->TbMoreItemClick(-1);

    // The object's item shows the name and asks for a new one.
    W->edObject->setText("M 42");
    W->TbMoreClick();
    EXPECT_EQ(W->pmTbMore->actions()[2]->text().toStdString(), "Object name: M 42\u2026");
    W->pmTbMore->hide();
    std::vector<std::string> asked;
    {
        platform::TScopedDialogAnswers answers{platform::TDialogAnswers{
            .Input = [&](QWidget*, const std::string& title, const std::string& prompt, std::string& value)
            {
                asked = {title, prompt, value};
                value = "NGC 7000";
                return true;
            }}};
        W->pmTbMore->actions()[2]->trigger();
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"Object", "Object name:", "M 42"}));
    EXPECT_EQ(W->edObject->text().toStdString(), "NGC 7000");
    EXPECT_EQ(W->edTarget->text().toStdString(), "NGC 7000");
    {
        platform::TScopedDialogAnswers cancel{platform::TDialogAnswers{
            .Input = [&](QWidget*, const std::string&, const std::string&, std::string&) { return false; }}};
        W->TbMoreItemClick(2);
    }
    EXPECT_EQ(W->edObject->text().toStdString(), "NGC 7000");
}

TEST_F(Toolbar, RightClickOnTheBarOrAButtonOffersCustomizing)
{
    Make();
    W->LayoutToolbar();
    for (QWidget* target : std::initializer_list<QWidget*>{W->pnlTop, W->btnLive, W->btnTbMore})
    {
        SCOPED_TRACE(target->objectName().toStdString());
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), target->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(target, &event);
        EXPECT_TRUE(W->pmToolbar->isVisible());
        W->pmToolbar->hide();
    }
    ASSERT_NE(W->miToolbarCfg, nullptr);
    EXPECT_EQ(W->miToolbarCfg->text().toStdString(), "Customize toolbar\u2026");
}

TEST_F(Toolbar, CustomizingReplacesTheListLogsItAndSurvivesARestart)
{
    Make();
    std::vector<std::string> ids, captions;
    W->ToolbarChoices(ids, captions);
    ASSERT_GE(ids.size(), 19u);
    for (size_t i = 0; i < 19; ++i)
    {
        EXPECT_EQ(ids[i], ToolbarFixedItems()[i].Id);
        EXPECT_EQ(captions[i], ToolbarFixedItems()[i].Caption);
    }
    // The menu's commands follow in menu order, each as its menu path.
    for (size_t i = 19; i < ids.size(); ++i)
    {
        const int32_t tag = ParseMenuItemId(ids[i]);
        ASSERT_GT(tag, 0) << ids[i];
        EXPECT_EQ(captions[i], W->MenuPath(tag));
        EXPECT_EQ(W->MenuItemOfTag(tag)->menu(), nullptr) << ids[i];
    }

    // The dialog as the user works it: the current list first; "Default" gives the default list.
    W->ToolbarItems = {"live", "|", "capture"};
    QTimer::singleShot(
        0,
        [&]
        {
            auto* d = qobject_cast<TTbDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->lbItems->item(0)->text().toStdString().find("Live view (Live)") != std::string::npos, true);
            d->DefaultClick();
            d->lbItems->item(0)->setCheckState(Qt::Unchecked); // connectall off
            KeepShot(d, "capture-toolbar-customize");
            QTest::keyClick(d, Qt::Key_Return);
        });
    W->ToolbarCfgClick();
    std::vector<std::string> expected = SplitToolbarItems(kDefaultToolbarItems);
    expected.erase(expected.begin());
    if (!MenusBuilt()) // without menu items the dialog offers no "m" ids, so it drops them
        expected.resize(expected.size() - 2);
    EXPECT_EQ(W->ToolbarItems, expected);
    EXPECT_TRUE(Logged("Toolbar: " + JoinToolbarItems(expected))) << W->memLog->toPlainText().toStdString();
    EXPECT_FALSE(W->btnConnectAll->isVisibleTo(W->pnlTop));
    EXPECT_TRUE(W->btnStackTb->isVisibleTo(W->pnlTop));

    // Cancel leaves everything as it was.
    const size_t lines = LogLines().size();
    QTimer::singleShot(0, [&] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape); });
    W->ToolbarCfgClick();
    EXPECT_EQ(W->ToolbarItems, expected);
    EXPECT_EQ(LogLines().size(), lines);

    // Saved with the settings and laid out again by the next window.
    W->SaveProgramSettings();
    EXPECT_NE(ReadTextFile(CaptureSettingsPath()).find("Items=" + JoinToolbarItems(expected)), std::string::npos);
    W.reset();
    Make();
    EXPECT_EQ(W->ToolbarItems, expected);
    EXPECT_FALSE(W->btnConnectAll->isVisibleTo(W->pnlTop));
    EXPECT_TRUE(W->edObject->isVisibleTo(W->pnlTop));
}

TEST_F(Toolbar, MenuCommandButtonsTakeCaptionIconAndHintOfTheirMenuItem)
{
    Make();
    if (!MenusBuilt())
        GTEST_SKIP() << "the main menu is not built in this tree";
    // Tags with a short caption, an icon, or neither (the menu caption then).
    struct TCase
    {
        int32_t tag;
        const char* caption; // "" = icon only
        uint32_t icon;
    };
    const TCase cases[] = {{53, "Polar", 0xE7AD},      {55, "GoTo/Sync", 0xE707}, {56, "STOP", 0xE71A},
                           {58, "Sequence", 0xE768},   {1, "", 0xE722},           {41, "", 0xE81E},
                           {68, "Program settings", 0}};
    std::vector<std::string> items;
    for (const TCase& c : cases)
        items.push_back("m" + std::to_string(c.tag));
    items.insert(items.end(), {"m33", "m999", "m0", "m55"});
    Lay(items, -1);
    // One button per command (the default list made m55 and m53 already); m33 has sub-items.
    ASSERT_EQ(W->MenuButtons.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.tag);
        TFlatSpeed* b = W->MenuButton(c.tag);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->property("Tag").toInt(), c.tag);
        EXPECT_TRUE(b->isVisibleTo(W->pnlTop));
        EXPECT_EQ(b->Text().toStdString(), c.caption);
        EXPECT_EQ(b->ShowCaption(), *c.caption != 0);
        if (c.icon != 0)
        {
            ASSERT_GE(b->ImageIndex(), 0);
            EXPECT_EQ(b->Images()->CodeAt(b->ImageIndex()), c.icon);
            EXPECT_NE(FontAwesomeCode(uint16_t(c.icon)), 0xF128); // the other icon font has it too
        }
        else
            EXPECT_LT(b->ImageIndex(), 0);
        std::string hint = "Menu ";
        const std::vector<std::string> path = W->MenuItemPath(c.tag);
        for (size_t k = 0; k < path.size(); ++k)
            hint += (k ? " \u203a " : "") + MenuCaptionText(path[k]);
        EXPECT_EQ(b->toolTip().toStdString(), hint);
        const int32_t width =
            *c.caption == 0 ? 32 : QFontMetrics(W->font()).horizontalAdvance(c.caption) + 16 + (c.icon ? 24 : 0);
        EXPECT_EQ(b->width(), width);
        EXPECT_EQ(b->height(), 32);
    }
    EXPECT_EQ(W->MenuButton(55)->toolTip().toStdString(), "Menu Devices \u203a Mount \u2013 GoTo / Sync\u2026");
    EXPECT_EQ(W->MenuButton(33), nullptr);
    EXPECT_EQ(W->MenuButton(999), nullptr);
    ExpectPlaces();
    KeepShot(W->pnlTop, "capture-toolbar-menu-buttons");

    // In the overflow, a menu command reads as its path without "Menu ".
    Lay(items, 30);
    W->TbMoreClick();
    EXPECT_EQ(W->pmTbMore->actions()[1]->text().toStdString(), "Devices \u203a Mount \u2013 GoTo / Sync\u2026");
    W->pmTbMore->hide();
}

TEST_F(Toolbar, MenuCommandButtonFollowsItsMenuItemAndRunsIt)
{
    Make();
    if (!MenusBuilt())
        GTEST_SKIP() << "the main menu is not built in this tree";
    Lay({"m58", "m46", "m20"}, -1);
    TFlatSpeed* sequence = W->MenuButton(58);
    TFlatSpeed* focus = W->MenuButton(46);
    ASSERT_TRUE(sequence && focus);
    // Without a camera the sequence cannot start: its button is disabled as its item is.
    W->UpdateMenuStates();
    W->UpdateMenuButtons();
    EXPECT_EQ(sequence->isEnabled(), W->MenuItemOfTag(58)->isEnabled());
    EXPECT_FALSE(sequence->isEnabled());
    // A checked item shows its button down; the button's click runs the command.
    const bool before = W->btnFocus->Down();
    focus->Click();
    EXPECT_NE(W->btnFocus->Down(), before);
    W->UpdateMenuStates(); // the timer's slow refresh
    W->UpdateMenuButtons();
    EXPECT_EQ(focus->Down(), W->MenuItemOfTag(46)->isChecked());
    EXPECT_EQ(focus->Down(), W->btnFocus->Down());
    // A disabled command's button runs nothing.
    const size_t lines = LogLines().size();
    sequence->Click();
    EXPECT_EQ(LogLines().size(), lines);
}

TEST_F(Toolbar, HandlersShowTheirPanelsAndSayWhatIsMissing)
{
    Make();
    std::vector<std::string> boxes;
    platform::TScopedDialogAnswers answers{platform::TDialogAnswers{
        .Choose = [&](QWidget*, const std::string& title, const std::string& text, const std::vector<int32_t>& results)
        {
            boxes.push_back(title + ": " + text);
            return results.front();
        }}};
    W->LayoutToolbar();
    // Autofocus without a focuser, then without a camera.
    W->btnAfTb->Click();
    W->FocuserPanel->Connect(std::make_unique<TSimFocuser>());
    TFocuserStatus status;
    ASSERT_TRUE(ProcessEventsUntil(
        [&]
        {
            W->FocuserPanel->PollWorker();
            return W->FocuserPanel->IsConnected() && W->FocuserPanel->GetFocuserStatus(status);
        },
        15000));
    W->btnAfTb->Click();
    EXPECT_EQ(boxes, (std::vector<std::string>{"Autofocus: Connect a focuser (menu Devices \u2192 Focuser).",
                                               "Autofocus: Connect a camera."}));

    // Capture and stack show the capture panel with their section alone.
    W->PanelManager->SetPanelVisible(W->CapturePanel, false);
    W->btnCapture->Click();
    EXPECT_TRUE(W->CapturePanel->Visible);
    W->btnStackTb->Click();
    EXPECT_TRUE(W->CapturePanel->Visible);

    ConnectCamera();
    // The stack button follows the stack's state.
    W->UpdateStackStatus();
    W->UpdateMenuButtons();
    EXPECT_EQ(W->btnStackTb->Text().toStdString(), "LiveStack");
    EXPECT_TRUE(W->btnStackTb->isEnabled());
    W->btnStackTb->Click();
    ASSERT_NE(W->Stacker, nullptr);
    W->UpdateStackStatus();
    W->UpdateMenuButtons();
    EXPECT_EQ(W->btnStackTb->Text().toStdString(), "Stop LiveStack");
    EXPECT_EQ(W->btnStackTb->toolTip().toStdString(), "Stop live stack");
    EXPECT_EQ(W->btnStackTb->Images()->CodeAt(W->btnStackTb->ImageIndex()), 59162);
    ExpectPlaces(); // the wider caption laid the bar out again
    W->btnStackTb->Click();
    EXPECT_EQ(W->Stacker, nullptr);
    EXPECT_TRUE(Logged("Live stack started \u2013 the first frame with enough stars is the reference."));

    // Capture runs the capture command: it starts and stops.
    W->btnCapture->Click();
    EXPECT_TRUE(W->CaptureRunning());
    W->btnCapture->Click();
    EXPECT_FALSE(W->CaptureRunning());

    // Solve shows the astrometry panel and hands it the next live frame (here without a solver
    // program, which the panel says).
    W->PanelManager->SetPanelVisible(W->SolveDockPanel, false);
    W->btnSolveTb->Click();
    EXPECT_TRUE(W->SolveDockPanel->Visible);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].substr(0, 14), "Astrometry: AS") << boxes[2];
    boxes.pop_back();

    // Autofocus with both: the focuser page and the run; a second click aborts it.
    W->btnAfTb->Click();
    EXPECT_EQ(W->pcDevices->ActiveIndex(), 3);
    EXPECT_TRUE(W->DevicesPanel->Visible);
    EXPECT_TRUE(W->FocuserPanel->AutofocusRunning());
    W->btnAfTb->Click();
    EXPECT_NE(W->memLog->toPlainText().toStdString().find("Autofocus aborted (by the user)"), std::string::npos);
    EXPECT_EQ(boxes.size(), 2u) << boxes.back();
    if (W->SolvePanel->IsBusy())
        W->SolvePanel->Abort("test over");
    W->FocuserPanel->Disconnect();
}

} // namespace
} // namespace capture
