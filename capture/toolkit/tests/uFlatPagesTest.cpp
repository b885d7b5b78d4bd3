/*
 * Drives the page container, its tab strip and the radio group through their public calls and
 * synthetic mouse clicks, comparing results with geometry worked out from font metrics. Callbacks
 * only bump counters, so each test also pins down which calls notify and which stay silent. The
 * last test builds a whole form in day and then in night mode and grabs it as an image. Night mode
 * is shared by the process, so the fixture switches it off after each test.
 */
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <QTest>
#include <gtest/gtest.h>

namespace capture
{

int CountNonNightPixels(const QImage& image);
void PaintFormFromPalette(QWidget* form);

namespace
{

class FlatPages : public ::testing::Test
{
protected:
    // The demo test ends its loop in night mode; without this reset the next test would start with
    // the night palette.
    void TearDown() override { SetNightMode(false); }
};

// Follows one container through its life with a running count of change notifications: 1 after the
// first page, 2 after activating the third, 3 after hiding that one, 4 after refilling the cleared
// container.
TEST_F(FlatPages, ActivationVisibilityAndClear)
{
    TFlatPages pages(nullptr);
    pages.resize(400, 300);
    int changes = 0;
    // Installed before the first AddPage, because adding to an empty container activates page 0
    // and already notifies.
    pages.OnChange = [&](TFlatPages*) { ++changes; };
    EXPECT_EQ(pages.ActiveIndex(), -1);
    EXPECT_EQ(pages.ActivePage(), nullptr);
    QWidget* first = pages.AddPage(QStringLiteral("Camera"));
    EXPECT_EQ(pages.ActiveIndex(), 0);
    EXPECT_EQ(changes, 1);
    QWidget* second = pages.AddPage(QStringLiteral("Mount"));
    QWidget* third = pages.AddPage(QStringLiteral("Tools"));
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(first->isHidden());
    EXPECT_TRUE(second->isHidden());
    EXPECT_EQ(pages.IndexOfPage(third), 2);
    EXPECT_EQ(pages.IndexOfPage(&pages), -1);
    EXPECT_EQ(pages.PageCaption(1), QStringLiteral("Mount"));
    // Page throws for a bad index, unlike PageVisible, which answers false for 9, and
    // SetActiveIndex, which ignores 7 and -1.
    try
    {
        pages.Page(3);
        ADD_FAILURE() << "no error";
    }
    catch (const EListError& e)
    {
        EXPECT_STREQ(e.what(), "List index (3) out of bounds");
    }

    // None of these three calls may notify: the count stays at 1 after a repeated index, one past
    // the end and a negative one.
    pages.SetActiveIndex(0); // already active
    pages.SetActiveIndex(7);
    pages.SetActiveIndex(-1);
    EXPECT_EQ(changes, 1);
    pages.SetActivePage(third);
    EXPECT_EQ(pages.ActiveIndex(), 2);
    EXPECT_TRUE(first->isHidden());
    EXPECT_FALSE(third->isHidden());
    EXPECT_EQ(changes, 2);
    // The active page fills what the strip leaves free: it starts at the strip's height, and its
    // own height is 300 less that.
    EXPECT_EQ(third->geometry(), QRect(0, pages.Tabs()->height(), 400, 300 - pages.Tabs()->height()));

    // A hidden page keeps its index, so index 2 still means the third page; its tab rectangle
    // merely becomes empty.
    pages.SetPageVisible(1, false);
    pages.SetActiveIndex(1);
    EXPECT_EQ(pages.ActiveIndex(), 2) << "a hidden page is never activated";
    EXPECT_TRUE(pages.Tabs()->TabRects()[1].isEmpty());
    pages.SetPageVisible(2, false);
    EXPECT_EQ(pages.ActiveIndex(), 0) << "hiding the active page activates the first visible one";
    EXPECT_EQ(changes, 3);
    // Nothing visible is left to switch to, so index 0 stays and no change is counted. The strip
    // itself remains shown, with only empty rectangles.
    pages.SetPageVisible(0, false);
    EXPECT_EQ(pages.ActiveIndex(), 0) << "the only visible page stays active when hidden";
    EXPECT_FALSE(pages.Tabs()->isHidden());
    for (const QRect& r : pages.Tabs()->TabRects())
        EXPECT_TRUE(r.isEmpty());
    pages.SetPageVisible(9, false);
    pages.SetPageVisible(-1, true);
    EXPECT_FALSE(pages.PageVisible(9));

    pages.SetShowTabs(false);
    EXPECT_TRUE(pages.Tabs()->isHidden());
    pages.SetShowTabs(true);
    // Clear drops the active index to -1 without a callback. The next AddPage therefore meets an
    // empty container again, activates page 0 and raises the count to 4.
    pages.Clear();
    EXPECT_EQ(pages.PageCount(), 0);
    EXPECT_EQ(pages.ActiveIndex(), -1);
    EXPECT_TRUE(pages.Tabs()->isHidden());
    EXPECT_EQ(changes, 3) << "Clear fires nothing";
    pages.AddPage(QStringLiteral("Again"));
    EXPECT_EQ(changes, 4);
}

// Repeats the layout rule by hand: a tab is its text width plus 20 and 26 high, rows start at 2,
// and a tab that would pass 198 in the 200 wide strip opens the next row.
TEST_F(FlatPages, TabsWrapIntoRows)
{
    TFlatPages pages(nullptr);
    pages.resize(200, 200);
    const QFontMetrics fm(pages.Tabs()->font());
    const QStringList captions = {QStringLiteral("Imaging"), QStringLiteral("Focus"), QStringLiteral("Guide"),
                                  QStringLiteral("A very very long caption of a tab")};
    for (const QString& c : captions)
        pages.AddPage(c);
    const auto& rects = pages.Tabs()->TabRects();
    int32_t x = 2, y = 2;
    for (int i = 0; i < captions.size(); ++i)
    {
        const int32_t w = fm.horizontalAdvance(captions[i]) + 20;
        // The test for x > 2 keeps a tab that is first in its row where it is. Without it, a
        // caption wider than the strip would leave an empty row above itself.
        if (x + w > 200 - 2 && x > 2)
        {
            x = 2;
            y += 26;
        }
        EXPECT_EQ(rects[size_t(i)], QRect(x, y, w, 26)) << i;
        x += w;
    }
    EXPECT_GT(rects[3].width(), 200) << "a single tab wider than the strip";
    // After the loop y is the top of the last row, so the strip ends one pixel below that row.
    EXPECT_EQ(pages.Tabs()->height(), y + 26 + 1);
    EXPECT_GT(y, 2);

    // A click on a tab activates its page; the mouse makes tabs hot.
    QTest::mouseClick(pages.Tabs(), Qt::LeftButton, {}, rects[1].topLeft());
    EXPECT_EQ(pages.ActiveIndex(), 1);
    // QRect::right() is x + width - 1, so one more is the first pixel outside tab 0. The click
    // must not activate page 0, and page 1 stays active.
    QTest::mouseClick(pages.Tabs(), Qt::LeftButton, {}, QPoint(rects[0].right() + 1, rects[0].top()) + QPoint(0, 0));
    EXPECT_EQ(pages.ActiveIndex(), 1) << "right edge belongs to the next tab";
}

TEST_F(FlatPages, RadioGroupColumnsAndSelection)
{
    TFlatRadioGroup group(nullptr);
    group.resize(300, 100);
    group.show();
    group.SetItemIndex(1);
    EXPECT_EQ(group.ItemIndex(), -1) << "beyond the items";
    int clicks = 0;
    group.OnClick = [&](TFlatRadioGroup*) { ++clicks; };
    group.SetItems({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three"), QStringLiteral("Four")});
    group.SetItemIndex(1);
    EXPECT_TRUE(group.Buttons()[1]->Checked());
    EXPECT_EQ(clicks, 0);
    // One column: full-width rows below a missing caption.
    EXPECT_EQ(group.Buttons()[2]->geometry(), QRect(ScalePx(12), 4 + 2 * 22, 300 - 24, 22));

    group.SetText(QStringLiteral("Mode"));
    group.SetColumns(3);
    const QFontMetrics fm(group.Buttons()[0]->font());
    // Items fill the columns row by row, so with three columns "One" and "Four" share column 0,
    // and the wider of them sets its width. Each column needs its text plus 26.
    std::vector<int32_t> colW = {
        std::max(fm.horizontalAdvance(QStringLiteral("One")), fm.horizontalAdvance(QStringLiteral("Four"))) + 26,
        fm.horizontalAdvance(QStringLiteral("Two")) + 26, fm.horizontalAdvance(QStringLiteral("Three")) + 26};
    const int32_t total = colW[0] + colW[1] + colW[2];
    // The space left of 300 - 12 = 288 is shared equally, rounded down. This holds only while the
    // natural widths fit into 288.
    for (int32_t& w : colW)
        w += (300 - 12 - total) / 3;
    EXPECT_EQ(group.Buttons()[0]->geometry(), QRect(8, 22, colW[0], 22));
    EXPECT_EQ(group.Buttons()[2]->geometry(), QRect(8 + colW[0] + colW[1], 22, colW[2], 22));
    EXPECT_EQ(group.Buttons()[3]->geometry(), QRect(8, 44, colW[0], 22)) << "3 + 1 items: two rows";
    // 60 - 12 leaves 48, less than the texts need, so the natural widths are dropped and each
    // column gets 16.
    group.resize(60, 100);
    EXPECT_EQ(group.Buttons()[1]->width(), 48 / 3) << "too narrow: equal columns";

    QTest::mouseClick(group.Buttons()[3], Qt::LeftButton, {}, QPoint(3, 5));
    EXPECT_EQ(group.ItemIndex(), 3);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(group.Buttons()[1]->Checked());
    // Clicking the button that is already selected changes nothing, so OnClick stays at one call.
    QTest::mouseClick(group.Buttons()[3], Qt::LeftButton, {}, QPoint(3, 5));
    EXPECT_EQ(clicks, 1);
    // The buttons are fetched again through Buttons() because SetItems rebuilds them. Index 3
    // still exists among four items, so it stays checked, and the rebuild does not count as a
    // click.
    group.SetItems({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")});
    EXPECT_TRUE(group.Buttons()[3]->Checked()) << "rebuilt at ItemIndex";
    EXPECT_EQ(clicks, 1);
    // A column count below 1 is raised to 1.
    group.SetColumns(0);
    EXPECT_EQ(group.Columns(), 1);
}

// A demo form of every control, kept as screenshots by day and by night; at night every pixel
// stays dark, red or orange.
TEST_F(FlatPages, DemoFormByDayAndNight)
{
    for (const bool night : {false, true})
    {
        // The mode is set before the form is built, since the icon list below takes its colour
        // from the current palette. The form lives for one round and deletes its child controls
        // with it.
        SetNightMode(night);
        QWidget form;
        form.resize(420, 300);
        if (night)
            PaintFormFromPalette(&form);
        auto* pages = new TFlatPages(&form);
        pages->setGeometry(0, 0, 420, 300);
        QWidget* page = pages->AddPage(QStringLiteral("Imaging"));
        pages->AddPage(QStringLiteral("Focus"));
        pages->AddPage(QStringLiteral("Astrometry"));
        auto* button = new TFlatButton(page);
        button->SetText(QStringLiteral("Start"));
        button->move(10, 10);
        auto* off = new TFlatButton(page);
        off->SetText(QStringLiteral("Stop"));
        off->move(100, 10);
        off->setEnabled(false);
        auto* check = new TFlatCheck(page);
        check->SetText(QStringLiteral("Dark frame"));
        check->SetChecked(true);
        check->move(10, 50);
        auto* red = new TFlatCheck(page);
        red->SetText(QStringLiteral("Warning"));
        red->FontColor = platform::clRed;
        red->move(150, 50);
        auto* track = new TFlatTrack(page);
        track->move(10, 80);
        track->SetPosition(4);
        auto* group = new TFlatRadioGroup(page);
        group->SetText(QStringLiteral("Binning"));
        group->setGeometry(10, 115, 250, 60);
        group->SetColumns(3);
        group->SetItems({QStringLiteral("1x1"), QStringLiteral("2x2"), QStringLiteral("3x3")});
        group->SetItemIndex(0);
        auto* box = new TFlatGroupBox(page);
        box->SetText(QStringLiteral("Cooler"));
        box->setGeometry(270, 115, 140, 60);
        TIconList icons(16, CurrentPalette()[tcIcon]);
        auto* speed = new TFlatSpeed(page);
        speed->SetIconCode(0xE768);
        speed->SetText(QStringLiteral("Live"));
        speed->move(10, 185);
        speed->SetDown(true);
        AssignIconGlyphs(page, &icons);
        speed->AutoFitWidth(4);
        const QImage shot = form.grab().toImage();
        platform::testing::KeepShot(shot, night ? "toolkit-demo-night" : "toolkit-demo-day");
        // By day only the screenshot is kept. By night the count covers the whole grab, including
        // the label set to clRed and the disabled button.
        if (night)
        {
            EXPECT_EQ(CountNonNightPixels(shot), 0);
        }
    }
}

} // namespace
} // namespace capture
