// The dock panel manager on a host form of 1200 x 800 with the camera program's seven panels,
// offscreen: every layout is checked by the rectangles of its sites, bars, pages and frames.

#include "capture/panels/uDockPanels.h"

#include "capture/toolkit/uFlatNight.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace capture
{
namespace
{

using platform::testing::KeepShot;

// The tests drive a TPanelManager through its commands, its menus, simulated mouse input and saved
// layout text, then compare widget rectangles with values worked out from the host size. The
// fixture registers the panels in a fixed order, and that order decides the tabs, the bottom
// tiles, the menu entries and the lookup by index. With the default right site of 340 and its bar
// of 5, the centre column is 1200 - 345 = 855 wide, the base of most numbers below. Screen areas
// and scale factors are pinned, since limits and sizes depend on them.
constexpr int kW = 1200, kH = 800;

// Gives the rectangle within the parent, or an empty one when the widget or one of its ancestors
// is hidden. Comparing with QRect() therefore tests for "not shown".
QRect Geo(QWidget* w)
{
    return w->isVisible() ? w->geometry() : QRect();
}

// Owns the host form and builds a fresh manager on it for each test. The host starts at (100, 50),
// which the expected positions of floating windows rely on.
class DockPanels : public ::testing::Test
{
protected:
    // Global scale values and the screen hook are set before the manager is built, so its first
    // layout already uses them.
    void SetUp() override
    {
        SetScreenPixelsPerInch(96);
        GuiScalePercent = 100;
        FontFitPercent = 100;
        // The hook captures the fixture, so it must be removed before the fixture goes away;
        // TearDown does that.
        SetScreenAreasHook([this] { return screens; });
        host = std::make_unique<QWidget>();
        host->setGeometry(100, 50, kW, kH);
        manager = new TPanelManager(host.get(), host.get());
        struct TRow
        {
            const char* id;
            const char* title;
            int place;
            int tile;
        };
        // Place 1 is right and 2 is bottom, the numbers of dpRight and dpBottom. Adding or moving
        // a row shifts the indices used further down, such as 6 for Log.
        for (const TRow& r : {TRow{"Capture", "Capture", 1, 300},
                              {"Tools", "Tools", 1, 300},
                              {"Histogram", "Histogram and stretch", 2, 300},
                              {"Devices", "Devices", 1, 300},
                              {"Solve", "Astrometry", 1, 300},
                              {"Sequence", "Sequence", 1, 300},
                              {"Log", "Log", 2, 440}})
            manager->AddPanel(r.id, r.title, r.place, true, r.tile);
        // The host has to be visible first, as Geo reports an empty rectangle for anything on a
        // hidden form.
        host->show();
        manager->Relayout();
    }
    // The host and its windows go while the screen hook still answers; only then is the hook
    // cleared and the global night mode switched off.
    void TearDown() override
    {
        host.reset();
        SetScreenAreasHook({});
        SetNightMode(false);
    }
    // Looks a panel up by its exact id; an unknown id gives a null pointer, which the tests would
    // dereference.
    TToolPanel* P(const char* id) { return manager->FindPanel(id); }
    // Processes pending events after the resize, so that the layout has reacted before a test
    // reads rectangles.
    void Resize(int w, int h)
    {
        host->resize(w, h);
        QApplication::processEvents();
    }

    // The first rectangle is the work area, from which the size limits of the sites are taken; the
    // second is the whole desktop, 40 pixels higher.
    TScreenAreas screens{QRect(0, 0, 1920, 1040), QRect(0, 0, 1920, 1080)};
    std::unique_ptr<QWidget> host;
    TPanelManager* manager = nullptr;
};

TEST_F(DockPanels, DefaultLayoutPutsFivePanelsRightAndTwoAtTheBottom)
{
    TDockSite& right = manager->RightSite();
    EXPECT_EQ(Geo(right.Outer), QRect(kW - 340, 0, 340, kH));
    EXPECT_EQ(Geo(right.Splitter), QRect(kW - 345, 0, 5, kH));
    EXPECT_EQ(Geo(manager->LeftSite().Outer), QRect());
    // The centre keeps the full height of 800 because the bottom site takes its 190 pixels out of
    // the same column.
    EXPECT_EQ(Geo(manager->CentrePanel()), QRect(0, 0, kW - 345, kH));
    EXPECT_EQ(right.Pages->PageCount(), 5);
    EXPECT_TRUE(right.Pages->ShowTabs());
    EXPECT_EQ(right.Pages->PageCaption(4), "Sequence");
    EXPECT_FALSE(P("Capture")->TitleLabel->isVisible()); // the tab shows the title
    // Bottom: the histogram fills what the log tile leaves.
    const int centre = kW - 345;
    EXPECT_EQ(Geo(manager->BottomSite().Outer), QRect(0, kH - 190, centre, 190));
    EXPECT_EQ(Geo(manager->BottomSite().Splitter), QRect(0, kH - 195, centre, 5));
    // 855 - 427 - 5 = 423, less than the tile's own 440, so the log is shrunk and the histogram
    // keeps the other 427.
    const int log = centre - centre / 2 - 5; // the room left when the first panel keeps half
    EXPECT_EQ(Geo(P("Log")->Frame), QRect(centre - log, 0, log, 190));
    EXPECT_EQ(Geo(P("Histogram")->Frame), QRect(0, 0, centre - log - 5, 190));
    EXPECT_TRUE(P("Log")->TitleLabel->isVisible());
    // The header buttons are 24 wide and counted from the right edge: with a log of 423 they start
    // at 399 and 351, with one more slot between them.
    EXPECT_EQ(P("Log")->HideButton->geometry(), QRect(log - 24, 0, 24, 26));
    EXPECT_EQ(P("Log")->PlaceButton->geometry(), QRect(log - 72, 0, 24, 26));
    EXPECT_EQ(P("Log")->FloatButton->toolTip(), "Floating window (double-click the header)");
    KeepShot(host.get(), "dock-default-day");
    // Switching the mode is followed by applying the theme to the existing form; this part only
    // takes a picture.
    SetNightMode(true);
    ApplyThemeToForm(host.get());
    KeepShot(host.get(), "dock-default-night");
}

// Layouts reached by the user's commands, each checked by its rectangles.
TEST_F(DockPanels, LayoutTable)
{
    // Each case pairs a command with the check of its outcome. Both receive the manager as an
    // argument, so the lambdas need no capture.
    struct TCase
    {
        const char* name;
        std::function<void(TPanelManager&)> act;
        std::function<void(TPanelManager&)> check;
    };
    const std::vector<TCase> cases = {
        {"one panel left: no tabs, the title in its header",
         [](TPanelManager& m) { m.SetPanelPlace(m.FindPanel("Capture"), dpLeft); },
         [](TPanelManager& m)
         {
             EXPECT_EQ(Geo(m.LeftSite().Outer), QRect(0, 0, 320, kH));
             EXPECT_EQ(Geo(m.LeftSite().Splitter), QRect(320, 0, 5, kH));
             // The left site and its bar take 325 pixels and the right side 345, leaving 530 for
             // the centre.
             EXPECT_EQ(Geo(m.CentrePanel()), QRect(325, 0, kW - 345 - 325, kH));
             EXPECT_FALSE(m.LeftSite().Pages->ShowTabs());
             EXPECT_TRUE(m.FindPanel("Capture")->TitleLabel->isVisible());
             EXPECT_EQ(Geo(m.FindPanel("Capture")->Frame).size(), QSize(320, kH));
             EXPECT_EQ(m.RightSite().Pages->PageCount(), 4);
         }},
        {"two panels left: two tabs",
         [](TPanelManager& m)
         {
             m.SetPanelPlace(m.FindPanel("Capture"), dpLeft);
             m.SetPanelPlace(m.FindPanel("Tools"), dpLeft);
         },
         [](TPanelManager& m)
         {
             EXPECT_TRUE(m.LeftSite().Pages->ShowTabs());
             // The panel that arrived last is the active tab. A docked frame's parent is its page,
             // which is how the page is found.
             EXPECT_EQ(m.LeftSite().Pages->ActivePage(), m.FindPanel("Tools")->Frame->parentWidget());
             EXPECT_FALSE(m.FindPanel("Tools")->TitleLabel->isVisible());
         }},
        {"hiding the only left panel hides the site and its bar",
         [](TPanelManager& m)
         {
             m.SetPanelPlace(m.FindPanel("Capture"), dpLeft);
             m.SetPanelVisible(m.FindPanel("Capture"), false);
         },
         [](TPanelManager& m)
         {
             EXPECT_EQ(Geo(m.LeftSite().Outer), QRect());
             EXPECT_EQ(Geo(m.LeftSite().Splitter), QRect());
             EXPECT_EQ(Geo(m.CentrePanel()), QRect(0, 0, kW - 345, kH));
             // A hidden panel's frame is moved to the parking panel, so it no longer belongs to
             // any site and can be docked again later.
             EXPECT_EQ(m.FindPanel("Capture")->Frame->parentWidget(), m.ParkingPanel());
         }},
        {"every right panel hidden: the centre reaches the right edge",
         [](TPanelManager& m)
         {
             for (const char* id : {"Capture", "Tools", "Devices", "Solve", "Sequence"})
                 m.SetPanelVisible(m.FindPanel(id), false);
         },
         [](TPanelManager& m)
         {
             EXPECT_EQ(Geo(m.RightSite().Outer), QRect());
             EXPECT_EQ(Geo(m.CentrePanel()), QRect(0, 0, kW, kH));
         }},
        {"three bottom panels read first, bar, second, bar, third",
         [](TPanelManager& m) { m.SetPanelPlace(m.FindPanel("Tools"), dpBottom); },
         [](TPanelManager& m)
         {
             // In list order: Tools (the first, filling), Histogram, Log.
             const QRect first = Geo(m.FindPanel("Tools")->Frame), second = Geo(m.FindPanel("Histogram")->Frame),
                         log = Geo(m.FindPanel("Log")->Frame);
             // Three tiles need two bars. QRect::right() is the last pixel inside, so a bar starts
             // at right + 1 and, being 5 wide, the next tile at right + 6.
             ASSERT_EQ(m.BottomSite().SplitterList.size(), 2u);
             EXPECT_EQ(first.left(), 0);
             EXPECT_EQ(Geo(m.BottomSite().SplitterList[0]).left(), first.right() + 1);
             EXPECT_EQ(second.left(), first.right() + 6);
             EXPECT_EQ(Geo(m.BottomSite().SplitterList[1]).left(), second.right() + 1);
             EXPECT_EQ(log.left(), second.right() + 6);
             EXPECT_EQ(log.right(), m.BottomSite().Outer->width() - 1);
         }},
        {"hide all hides every site, showing a panel brings them back",
         [](TPanelManager& m)
         {
             // Hiding everything leaves the panels' own visibility alone: choosing just Log from
             // the menu afterwards also brings back the right site at its full 340.
             m.SetPanelsHidden(true);
             EXPECT_EQ(Geo(m.RightSite().Outer), QRect());
             EXPECT_EQ(Geo(m.BottomSite().Outer), QRect());
             QMenu menu;
             m.FillPanelsMenu(&menu);
             EXPECT_FALSE(menu.actions()[0]->isChecked());
             menu.actions()[6]->trigger(); // Log
         },
         [](TPanelManager& m)
         {
             EXPECT_FALSE(m.PanelsHidden());
             EXPECT_TRUE(m.FindPanel("Log")->Visible);
             EXPECT_EQ(Geo(m.RightSite().Outer), QRect(kW - 340, 0, 340, kH));
             EXPECT_TRUE(m.BottomSite().Outer->isVisible());
         }},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starting from the default layout keeps the cases independent of their order. No events
        // are processed between act and check, so a command must have finished its layout by the
        // time it returns.
        manager->ResetLayout();
        c.act(*manager);
        c.check(*manager);
    }
    manager->ResetLayout();
    manager->SetPanelPlace(P("Capture"), dpLeft);
    manager->SetPanelPlace(P("Tools"), dpBottom);
    KeepShot(host.get(), "dock-left-and-three-bottom");
}

TEST_F(DockPanels, ClosingAFloatingWindowHidesThePanelAndReopensItAtTheSamePlace)
{
    TToolPanel* log = P("Log");
    manager->SetPanelPlace(log, dpFloat);
    // An ASSERT, because the lines below dereference the window. Its first position works out as
    // 100 + 1200 - 420 = 880 across and 50 + 120 = 170 down.
    ASSERT_TRUE(log->FloatForm && log->FloatForm->isVisible());
    // First placement: near the main window's right edge.
    EXPECT_EQ(log->FloatForm->geometry(), QRect(100 + kW - 420, 50 + 120, 340, 480));
    EXPECT_EQ(log->Frame->parentWidget(), log->FloatForm);
    EXPECT_EQ(log->FloatButton->toolTip(), "Dock (double-click the header)");
    EXPECT_EQ(log->FloatForm->windowTitle(), "Log");
    EXPECT_TRUE(log->FloatForm->windowFlags() & Qt::Tool);
    log->FloatForm->setGeometry(300, 200, 400, 300);
    KeepShot(log->FloatForm, "dock-floating-log");

    log->FloatForm->close();
    EXPECT_FALSE(log->FloatForm->isVisible());
    EXPECT_FALSE(log->Visible);
    // The bounds hold edges, not a size: 300 + 400 = 700 and 200 + 300 = 500. They are taken over
    // on closing, which is what lets the window return to the same spot.
    EXPECT_EQ(log->FloatBounds, (TPanelBounds{300, 200, 700, 500}));
    EXPECT_EQ(manager->BottomSite().SplitterList.size(), 0u); // the histogram is alone again

    QMenu menu;
    manager->FillPanelsMenu(&menu);
    // The entry is chosen by its index in registration order. Showing the panel again reopens it
    // floating, as closing changed its visibility and not its place.
    menu.actions()[6]->trigger();
    EXPECT_TRUE(log->FloatForm->isVisible());
    EXPECT_EQ(log->FloatForm->geometry(), QRect(300, 200, 400, 300));
}

TEST_F(DockPanels, DoubleClicksOnHeaderAndTitleFloatAndDock)
{
    TToolPanel* log = P("Log");
    QTest::mouseDClick(log->TitleLabel, Qt::LeftButton);
    EXPECT_EQ(log->Place, dpFloat);
    // LastDock keeps the site the panel came from; the second double-click uses it to go back to
    // the bottom.
    EXPECT_EQ(log->LastDock, dpBottom);
    QTest::mouseDClick(log->Header, Qt::LeftButton, {}, QPoint(4, 4)); // left of the title's margin
    EXPECT_EQ(log->Place, dpBottom);
    EXPECT_FALSE(log->FloatForm->isVisible());
    EXPECT_EQ(log->Frame->parentWidget(), manager->BottomSite().Outer);
    log->FloatButton->Click();
    EXPECT_EQ(log->Place, dpFloat);
    // Hiding a floating panel has to hide its window as well, not just clear the Visible flag.
    log->HideButton->Click();
    EXPECT_FALSE(log->Visible);
    EXPECT_FALSE(log->FloatForm->isVisible());
}

TEST_F(DockPanels, PlacementMenuOffersTheFourPlacesAndHide)
{
    TToolPanel* tools = P("Tools");
    // The click returns with the menu filled, so the test can inspect and trigger its entries
    // directly.
    tools->PlaceButton->Click();
    QMenu* menu = manager->PlacementMenu();
    ASSERT_EQ(manager->PlacementPanel(), tools);
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 6);
    const char* const names[] = {"Dock left", "Dock right", "Dock bottom", "Floating window"};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(items[i]->text(), names[i]);
        // The mark sits on the current place, and Tools starts on the right.
        EXPECT_EQ(items[i]->isChecked(), i == dpRight) << i;
        // The entry's data is the place number itself, 0 to 3, in the order of the names above; -1
        // stands for hiding.
        EXPECT_EQ(items[i]->data().toInt(), i);
    }
    EXPECT_TRUE(items[4]->isSeparator());
    EXPECT_EQ(items[5]->text(), "Hide panel");
    EXPECT_EQ(items[5]->data().toInt(), -1);
    items[0]->trigger();
    // Triggering an action from code does not close an open menu, so it is closed by hand before
    // the button is used again.
    menu->hide();
    EXPECT_EQ(tools->Place, dpLeft);
    EXPECT_EQ(tools->LastDock, dpLeft);
    tools->PlaceButton->Click();
    EXPECT_TRUE(manager->PlacementMenu()->actions()[0]->isChecked());
    manager->PlacementMenu()->actions()[5]->trigger();
    manager->PlacementMenu()->hide();
    EXPECT_FALSE(tools->Visible);
}

TEST_F(DockPanels, ResetLayoutAndLookups)
{
    manager->SetPanelPlace(P("Capture"), dpFloat);
    manager->SetPanelVisible(P("Log"), false);
    // Writes the width straight into the layout data, as a dragged bar would leave it changed;
    // ResetLayout must bring back 340.
    platform::LayoutOf(manager->RightSite().Outer).Bounds.setWidth(500);
    manager->ResetLayout();
    EXPECT_EQ(P("Capture")->Place, dpRight);
    // The window object outlives the reset and is merely hidden.
    EXPECT_FALSE(P("Capture")->FloatForm->isVisible());
    EXPECT_TRUE(P("Log")->Visible);
    EXPECT_EQ(Geo(manager->RightSite().Outer).width(), 340);

    EXPECT_EQ(manager->FindPanel("Solve")->Title, "Astrometry");
    // Ids are compared with their case.
    EXPECT_EQ(manager->FindPanel("solve"), nullptr);
    EXPECT_EQ(manager->PanelByIndex(6)->Id, "Log");
    // The two values just outside the valid range of 0 to 6.
    for (int bad : {-1, 7})
    {
        try
        {
            manager->PanelByIndex(bad);
            // Reached only when no exception was thrown.
            ADD_FAILURE() << bad;
        }
        catch (const EListError& e)
        {
            EXPECT_EQ(e.Message(), "List index (" + std::to_string(bad) + ") out of bounds");
        }
    }
}

TEST_F(DockPanels, BottomTilesShrinkInProportionWithTheirFloors)
{
    // The site's width comes from the centre: host width minus the right site and its bar.
    struct TCase
    {
        int site;
        std::vector<int> tiles; // the tiles right of the first panel
        std::vector<int> widths;
    };
    // The first panel keeps half the site but at least 280, and each bar takes 5. What remains is
    // shared in proportion to the tile sizes: at 500 the room is 210, so 300 gets 300 * 210 / 400,
    // about 158, and 100 would get 53 but is raised to the floor of 120.
    const std::vector<TCase> cases = {
        {1000, {300}, {300}},           // room 1000 - 500 - 5 = 495: full size
        {855, {440}, {423}},            // room 423 < 440
        {600, {300, 300}, {145, 145}},  // room 600 - 300 - 10 = 290: half each
        {500, {300, 100}, {158, 120}},  // room 500 - 280 - 10 = 210: 158 and 53, floor 120
        {300, {200}, {120}},            // no room at all: the floor
        {1600, {440, 300}, {440, 300}}, // wide: every tile at its size
    };
    // The histogram stays as the first, filling panel. In the cases with a single tile Sequence is
    // that tile and Log stays hidden.
    manager->SetPanelVisible(P("Log"), false);
    std::vector<TToolPanel*> tiles = {P("Sequence"), P("Log")}; // after the histogram in list order
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.site);
        for (size_t i = 0; i < 2; ++i)
        {
            // The fields are set directly, without the manager's commands, so the explicit
            // Relayout below is needed for them to take effect.
            tiles[i]->Visible = i < c.tiles.size();
            tiles[i]->Place = dpBottom;
            if (i < c.tiles.size())
                tiles[i]->TileSize = c.tiles[i];
        }
        // Adding 345 for the right site and its bar makes the centre, and with it the bottom site,
        // exactly as wide as the case asks. The right site still has panels, so it stays shown.
        Resize(c.site + 345, kH);
        manager->Relayout();
        ASSERT_EQ(manager->BottomSite().Outer->width(), c.site);
        for (size_t i = 0; i < c.tiles.size(); ++i)
        {
            EXPECT_EQ(tiles[i]->Frame->width(), c.widths[i]) << i;
            EXPECT_EQ(tiles[i]->AppliedTileWidth, c.widths[i]);
            // Shrinking changes the applied width only. If it overwrote TileSize, a tile could not
            // grow back when the host is widened.
            EXPECT_EQ(tiles[i]->TileSize, c.tiles[i]); // the sizes themselves stay
        }
    }
}

TEST_F(DockPanels, ADraggedTileKeepsItsWidthAndWideningGivesFullSizesBack)
{
    TToolPanel* log = P("Log");
    // Half of 1600 less the bar leaves 795, so the log starts at its full 440 and has room to be
    // dragged wider.
    Resize(1600 + 345, kH);
    ASSERT_EQ(log->Frame->width(), 440);
    TDockSplitter* bar = manager->BottomSite().SplitterList.at(0);
    const QPoint c = bar->rect().center();
    QTest::mousePress(bar, Qt::LeftButton, {}, c);
    // The log lies to the right of the bar, so moving the bar 60 to the left widens it from 440 to
    // 500.
    QTest::mouseMove(bar, c - QPoint(60, 0));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, c - QPoint(60, 0));
    EXPECT_EQ(log->TileSize, 500);
    EXPECT_EQ(log->Frame->width(), 500);
    Resize(900 + 345, kH);
    // The room is now 445, below the dragged 500. Widening the host again must give 500, not 445
    // or the original 440.
    EXPECT_EQ(log->Frame->width(), 900 - 450 - 5);
    Resize(1600 + 345, kH);
    EXPECT_EQ(log->Frame->width(), 500);
    // The site bar resizes the right site.
    TDockSplitter* side = manager->RightSite().Splitter;
    // The move from 2 to -98 is 100 pixels to the left, which takes the right site from 340 to
    // 440.
    QTest::mousePress(side, Qt::LeftButton, {}, QPoint(2, 10));
    QTest::mouseMove(side, QPoint(-98, 10));
    QTest::mouseRelease(side, Qt::LeftButton, {}, QPoint(-98, 10));
    EXPECT_EQ(manager->RightSite().Outer->width(), 440);
}

TEST_F(DockPanels, SavedLayoutText)
{
    manager->SetPanelPlace(P("Capture"), dpLeft);
    manager->SetPanelPlace(P("Solve"), dpFloat);
    P("Solve")->FloatForm->setGeometry(40, 60, 300, 400);
    // A hidden panel is still saved with its place and tile size; only its Visible key becomes 0.
    manager->SetPanelVisible(P("Sequence"), false);
    manager->ActivatePanel(P("Devices"));
    platform::TMemIniFile ini;
    manager->SaveLayout(ini);
    std::string text = ini.GetText();
    // Removing the carriage returns makes the comparison independent of the line ends that GetText
    // writes.
    std::erase(text, '\r');
    // The whole text is compared, so the order of the keys counts too. Places are written as
    // numbers: 0 left, 1 right, 2 bottom, 3 floating. Solve.Float holds left, top, width and
    // height, unlike FloatBounds with its four edges, and panels that never floated have no such
    // key.
    EXPECT_EQ(text, "[Layout]\n"
                    "GuiScale=100\nLeftWidth=320\nRightWidth=340\nBottomHeight=190\n"
                    "LeftActive=Capture\nRightActive=Devices\n"
                    "Capture.Place=0\nCapture.LastDock=0\nCapture.Visible=1\nCapture.Tile=300\n"
                    "Tools.Place=1\nTools.LastDock=1\nTools.Visible=1\nTools.Tile=300\n"
                    "Histogram.Place=2\nHistogram.LastDock=2\nHistogram.Visible=1\nHistogram.Tile=300\n"
                    "Devices.Place=1\nDevices.LastDock=1\nDevices.Visible=1\nDevices.Tile=300\n"
                    "Solve.Place=3\nSolve.LastDock=1\nSolve.Visible=1\nSolve.Tile=300\n"
                    "Solve.Float=40,60,300,400\n"
                    "Sequence.Place=1\nSequence.LastDock=1\nSequence.Visible=0\nSequence.Tile=300\n"
                    "Log.Place=2\nLog.LastDock=2\nLog.Visible=1\nLog.Tile=440\n");
}

TEST_F(DockPanels, SaveThenLoadAtTheSameScaleReproducesEveryRectangle)
{
    manager->SetPanelPlace(P("Capture"), dpLeft);
    manager->SetPanelPlace(P("Tools"), dpBottom);
    manager->SetPanelPlace(P("Solve"), dpFloat);
    P("Solve")->FloatForm->setGeometry(40, 60, 300, 400);
    manager->ActivatePanel(P("Devices"));
    // Frames have different parents, so each is mapped to its own window to make them comparable.
    // For a floating frame that hides where the window stands, hence the window's geometry is
    // added at the end. Frames on inactive tabs count as empty, so a different active tab also
    // shows up as a difference.
    const auto rects = [&]
    {
        std::vector<QRect> r;
        for (int i = 0; i < manager->PanelCount(); ++i)
        {
            QWidget* f = manager->PanelByIndex(i)->Frame;
            r.push_back(f->isVisible() ? QRect(f->mapTo(f->window(), QPoint()), f->size()) : QRect());
        }
        r.push_back(P("Solve")->FloatForm->geometry());
        return r;
    };
    const std::vector<QRect> before = rects();
    platform::TMemIniFile ini;
    manager->SaveLayout(ini);
    manager->ResetLayout();
    // Makes sure the reset really changed something; otherwise the comparison after loading would
    // prove nothing.
    ASSERT_NE(rects(), before);
    manager->LoadLayout(ini);
    EXPECT_EQ(rects(), before);
    EXPECT_EQ(manager->RightSite().Pages->ActivePage(), P("Devices")->Frame->parentWidget());
}

TEST_F(DockPanels, LoadingRescalesClampsAndReadsFloatBoundsStrictly)
{
    struct TCase
    {
        const char* text;
        int scale; // the GUI scale now in effect
        int left, right, bottom;
    };
    // Sizes are multiplied by current scale over saved scale, then limited to at least 150 wide or
    // 80 high. A missing or unreadable key rescales the current size: the 340 on the right becomes
    // 170 when going from 200 to 100. The saved height of 100 becomes 50 there and is raised to
    // 80. The huge values make products beyond 32 bits and must still end at a limit.
    const std::vector<TCase> cases = {
        {"GuiScale=100\nLeftWidth=400", 150, 600, 510, 285},  // 400 x 150/100; right 340 x 1.5
        {"GuiScale=100\nLeftWidth=2000", 100, 864, 340, 190}, // 45 % of the work area's 1920
        {"GuiScale=200\nLeftWidth=400\nBottomHeight=100", 100, 200, 170, 80},
        // A saved scale below 1 counts as 1: the current sizes grow 100 times, up to the limits.
        {"GuiScale=0\nLeftWidth=-5\nRightWidth=abc", 100, 150, 864, 624},
        {"GuiScale=-5\nBottomHeight=1000000000", 100, 864, 864, 624},     // 45 % of 1920, 60 % of 1040
        {"GuiScale=1000000000\nLeftWidth=1000000000", 100, 150, 150, 80}, // everything rounds to 0
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The reset happens at 100 percent, so each case starts from 320, 340 and 190 before the
        // scale under test is set.
        GuiScalePercent = 100;
        manager->ResetLayout();
        GuiScalePercent = c.scale;
        platform::TMemIniFile ini;
        ini.SetText(std::string("[Layout]\n") + c.text + "\n");
        manager->LoadLayout(ini);
        // SiteWidth is used because no panel is on the left here: the site is hidden and Geo would
        // return an empty rectangle.
        EXPECT_EQ(SiteWidth(manager->LeftSite().Outer), c.left);
        EXPECT_EQ(SiteWidth(manager->RightSite().Outer), c.right);
        EXPECT_EQ(SiteHeight(manager->BottomSite().Outer), c.bottom);
    }
    GuiScalePercent = 100;

    struct TFloat
    {
        const char* value;
        TPanelBounds bounds;
    };
    // The text holds a position and a size, the result edges: 10 + 300 = 310 and 20 + 400 = 420.
    // Exactly four parts are needed, though a part may be empty.
    const std::vector<TFloat> floats = {
        {"10,20,300,400", {10, 20, 310, 420}},
        {"10,x,300,", {10, 0, 310, 0}},    // parts that are no numbers count 0
        {"10,20,300", {1, 2, 3, 4}},       // three parts: ignored
        {"10,20,300,400,5", {1, 2, 3, 4}}, // five parts: ignored
        {"text", {1, 2, 3, 4}},
    };
    for (const TFloat& f : floats)
    {
        SCOPED_TRACE(f.value);
        // Recognisable start values, so that ignored text can be told from text read as zeros.
        P("Log")->FloatBounds = {1, 2, 3, 4};
        platform::TMemIniFile ini;
        ini.SetText(std::string("[Layout]\nLog.Float=") + f.value + "\n");
        manager->LoadLayout(ini);
        EXPECT_EQ(P("Log")->FloatBounds, f.bounds);
    }
}

TEST_F(DockPanels, BadKeysKeepTheirDefaultsAndNoWindowLeavesTheDesktop)
{
    platform::TMemIniFile ini;
    // Place 7 and -1 lie outside 0 to 3, and 3 is a place but not a dock, so LastDock refuses it.
    // A tile of 5 is raised to 80, while a huge one is kept and limited only when laid out. The
    // active names match no panel id, and loading has to get past them.
    ini.SetText("[Layout]\nCapture.Place=7\nCapture.LastDock=3\nTools.Place=-1\nTools.Tile=5\n"
                "Log.Tile=1000000000\nLeftActive=Nobody\nRightActive=\xC3\xA9\n"
                "Devices.Place=3\nDevices.Float=900000000,900000000,99999999,99999999\n"
                "Solve.Place=3\nSolve.Float=5000,5000,300,300\n");
    manager->LoadLayout(ini);
    EXPECT_EQ(P("Capture")->Place, dpRight);
    EXPECT_EQ(P("Capture")->LastDock, dpRight);
    EXPECT_EQ(P("Tools")->Place, dpRight);
    EXPECT_EQ(P("Tools")->TileSize, 80);
    EXPECT_EQ(P("Log")->TileSize, 1000000000);
    EXPECT_GE(P("Log")->Frame->width(), 120); // shrunk to the site, not to overflow
    // A window saved on a screen that is gone comes back near the main window, no larger than
    // the desktop.
    EXPECT_EQ(P("Solve")->FloatForm->geometry(), QRect(200, 150, 300, 300));
    // Both off-screen windows land 100 right of and 100 below the host's corner at (100, 50).
    // Solve keeps its 300 x 300, while this one is cut down to the desktop size.
    const QRect huge = P("Devices")->FloatForm->geometry();
    EXPECT_EQ(huge.topLeft(), QPoint(200, 150));
    EXPECT_LE(huge.width(), 1920);
    EXPECT_LE(huge.height(), 1080);
}

} // namespace
} // namespace capture
