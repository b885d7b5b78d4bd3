// The toolbar dialog on plain item lists, offscreen: rows, result, moves and separators as
// tables, and the modal run answered by keys as a user would.

#include "capture/panels/fToolbarCfg.h"

#include "capture/toolkit/uFlatNight.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace capture
{
namespace
{

// Most tests build a TTbDlg directly, fill it from a list of ids, call its click handlers as plain
// functions and read the result back twice: as text rows through Rows and as ids through
// CollectItems. The last one goes through ShowToolbarConfig instead, where a queued timer edits
// the rows and sends the key while the call blocks. The two lists here run in parallel, and a
// row's index is a position in them, so "stop" reads "Stop #2". A separator has no position and
// reads #-1.
const TItemList kIds = {"connect", "capture", "stop", "solve"};
const TItemList kCaptions = {"Connect", "Capture", "Stop", "Plate solve"};

// A row as "[x] caption #index"; "-" stands for the separator caption.
std::vector<std::string> Rows(const TTbDlg& d)
{
    std::vector<std::string> rows;
    for (int i = 0; i < d.lbItems->count(); ++i)
    {
        const QListWidgetItem* item = d.lbItems->item(i);
        const int32_t index = d.RowIndex(i);
        // The caption is replaced by the sign of the index, so the tables need not spell out the
        // long line-drawing text of a separator.
        const std::string caption = index < 0 ? "-" : item->text().toStdString();
        rows.push_back(std::string(item->checkState() == Qt::Checked ? "[x] " : "[ ] ") + caption + " #" +
                       std::to_string(index));
    }
    return rows;
}

class ToolbarDialog : public ::testing::Test
{
protected:
    // Pins the resolution and both scale factors, which are global, so that the 560 x 560 form
    // size holds on any machine.
    void SetUp() override
    {
        SetScreenPixelsPerInch(96);
        GuiScalePercent = 100;
        FontFitPercent = 100;
    }
    // Night mode is global too. Resetting it here also covers a test that stops early at a failed
    // ASSERT.
    void TearDown() override { SetNightMode(false); }
};

TEST_F(ToolbarDialog, FormAndCaptions)
{
    TTbDlg d(nullptr, kIds, kCaptions, "");
    EXPECT_EQ(d.windowTitle(), "Customize toolbar");
    EXPECT_EQ(d.size(), QSize(560, 560));
    EXPECT_EQ(d.ItemCaption("solve"), "Plate solve");
    // An id without a caption is shown as itself.
    EXPECT_EQ(d.ItemCaption("gone"), "gone");
    EXPECT_EQ(d.ItemCaption("|").toStdString(),
              "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80 "
              "separator "
              "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80");
    EXPECT_TRUE(d.lblInfo->text().startsWith("Checked buttons are on the toolbar, in the order shown."));
    EXPECT_TRUE(d.btnOK->Default);
    EXPECT_TRUE(d.btnCancel->Cancel);
}

TEST_F(ToolbarDialog, FillAndCollectTable)
{
    struct TCase
    {
        const char* name;
        TItemList items;
        std::vector<std::string> rows;
        TItemList result; // what OK gives back untouched
    };
    // Ids missing from the toolbar follow unchecked in the order of kIds: with "stop" and
    // "connect" placed, Capture #1 and Plate solve #3 remain.
    const std::vector<TCase> cases = {
        {"toolbar first, then the rest unchecked",
         {"stop", "|", "connect"},
         {"[x] Stop #2", "[x] - #-1", "[x] Connect #0", "[ ] Capture #1", "[ ] Plate solve #3"},
         {"stop", "|", "connect"}},
        {"an id no longer offered is dropped",
         {"gone", "capture"},
         {"[x] Capture #1", "[ ] Connect #0", "[ ] Stop #2", "[ ] Plate solve #3"},
         {"capture"}},
        {"empty toolbar", {}, {"[ ] Connect #0", "[ ] Capture #1", "[ ] Stop #2", "[ ] Plate solve #3"}, {}},
        {"separators only",
         {"|", "|"},
         {"[x] - #-1", "[x] - #-1", "[ ] Connect #0", "[ ] Capture #1", "[ ] Stop #2", "[ ] Plate solve #3"},
         {"|", "|"}},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        TTbDlg d(nullptr, kIds, kCaptions, "");
        d.FillList(c.items);
        EXPECT_EQ(Rows(d), c.rows);
        // The junk entry shows that CollectItems replaces the list it is given and does not append
        // to it.
        TItemList out = {"junk"};
        d.CollectItems(out);
        EXPECT_EQ(out, c.result);
    }
}

TEST_F(ToolbarDialog, MovesAndSeparators)
{
    TTbDlg d(nullptr, kIds, kCaptions, "");
    d.FillList({"connect", "capture"});
    d.UpClick(); // nothing selected
    d.lbItems->setCurrentRow(0);
    d.UpClick(); // first row: nothing
    EXPECT_EQ(Rows(d)[0], "[x] Connect #0");
    // FillList put the two given ids first, then Stop and Plate solve, so Plate solve is row 3.
    d.lbItems->item(3)->setCheckState(Qt::Checked); // Plate solve, the last row
    d.lbItems->setCurrentRow(3);
    d.DownClick(); // last row: nothing
    d.UpClick();   // the check mark travels with the row
    EXPECT_EQ(Rows(d),
              (std::vector<std::string>{"[x] Connect #0", "[x] Capture #1", "[x] Plate solve #3", "[ ] Stop #2"}));
    EXPECT_EQ(d.lbItems->currentRow(), 2);

    d.AddSepClick(); // below the selected row, and selected
    EXPECT_EQ(Rows(d)[3], "[x] - #-1");
    EXPECT_EQ(d.lbItems->currentRow(), 3);
    d.lbItems->setCurrentRow(0);
    d.RemoveSepClick(); // not a separator: nothing
    EXPECT_EQ(d.lbItems->count(), 5);
    d.lbItems->setCurrentRow(-1);
    // The new separator makes six rows and becomes the current one, which is why the next call can
    // remove it without a selection being made.
    d.AddSepClick(); // nothing selected: at the end
    EXPECT_EQ(Rows(d).back(), "[x] - #-1");
    d.RemoveSepClick(); // the last row: the new last row is selected
    EXPECT_EQ(d.lbItems->count(), 5);
    EXPECT_EQ(d.lbItems->currentRow(), 4);
    // Row 3 is the separator added first. Once it is gone, Stop moves up from row 4 to row 3.
    d.lbItems->setCurrentRow(3);
    d.RemoveSepClick(); // the row now there is selected
    EXPECT_EQ(d.lbItems->currentRow(), 3);
    TItemList out;
    d.CollectItems(out);
    EXPECT_EQ(out, (TItemList{"connect", "capture", "solve"}));

    // With no row checked, the three ids still in out from the previous call must disappear.
    for (int i = 0; i < d.lbItems->count(); ++i)
        d.lbItems->item(i)->setCheckState(Qt::Unchecked);
    d.CollectItems(out);
    EXPECT_TRUE(out.empty());
}

// The default text gives four parts: "solve", "|", " stop" and "connect". The third matches no id
// and is dropped, so Stop returns unchecked among the rest. DefaultClick also replaces the earlier
// list, which leaves Capture unchecked.
TEST_F(ToolbarDialog, DefaultSplitsAtCommasOnly)
{
    TTbDlg d(nullptr, kIds, kCaptions, "solve,|, stop,connect");
    d.FillList({"capture"});
    d.DefaultClick();
    // " stop" is no id: blanks are part of the item.
    EXPECT_EQ(Rows(d), (std::vector<std::string>{"[x] Plate solve #3", "[x] - #-1", "[x] Connect #0", "[ ] Capture #1",
                                                 "[ ] Stop #2"}));
}

TEST_F(ToolbarDialog, ManyIdsFillOnce)
{
    TItemList ids, captions, items;
    for (int i = 0; i < 10000; ++i)
    {
        ids.push_back("id" + std::to_string(i));
        captions.push_back("Item " + std::to_string(i));
        // Even numbers give a separator and odd ones their id: 5000 of each are checked, and the
        // 5000 even ids follow unchecked, 15000 rows in all.
        items.push_back(i % 2 ? ids.back() : "|");
    }
    TTbDlg d(nullptr, ids, captions, "");
    d.FillList(items);
    EXPECT_EQ(d.lbItems->count(), 15000);
    TItemList out;
    d.CollectItems(out);
    EXPECT_EQ(out, items);
}

// The modal run: keys go to the dialog the way the user presses them.
TEST_F(ToolbarDialog, EnterTakesTheListEscLeavesItAsItWas)
{
    struct TCase
    {
        Qt::Key key;
        bool result;
        TItemList items;
    };
    for (const TCase& c : {TCase{Qt::Key_Return, true, {"stop"}}, TCase{Qt::Key_Escape, false, {"capture", "|"}}})
    {
        SCOPED_TRACE(int(c.key));
        TItemList items = {"capture", "|"};
        // The timer must be queued before ShowToolbarConfig, which does not return until the
        // dialog closes; it fires inside the dialog's own event loop.
        QTimer::singleShot(0,
                           [&]
                           {
                               auto* d = qobject_cast<TTbDlg*>(QApplication::activeModalWidget());
                               ASSERT_NE(d, nullptr);
                               d->lbItems->item(0)->setCheckState(Qt::Unchecked);
                               d->lbItems->item(1)->setCheckState(Qt::Unchecked);
                               // The dialog opens with Capture, separator, Connect, Stop, Plate
                               // solve, so row 3 is Stop.
                               d->lbItems->item(3)->setCheckState(Qt::Checked); // Stop
                               // The picture has to be taken before the key, because the key ends
                               // the dialog.
                               platform::testing::KeepShot(d, c.result ? "toolbar-dialog-day" : "toolbar-dialog-night");
                               QTest::keyClick(d, c.key);
                           });
        if (!c.result)
            SetNightMode(true);
        EXPECT_EQ(ShowToolbarConfig(nullptr, kIds, kCaptions, items, "connect"), c.result);
        // The same edits were made in both runs, so after Escape the unchanged list proves that
        // they were discarded.
        EXPECT_EQ(items, c.items);
    }
}

} // namespace
} // namespace capture
