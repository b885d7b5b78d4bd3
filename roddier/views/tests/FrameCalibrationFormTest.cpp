// The frame calibration dialog and the check-box helpers, offscreen: texts, the list buttons with
// files chosen through the dialog service, "Check frames", OK / Cancel with the save, the layout
// at two sizes, and the check box's edge cases.

#include "framework/runtime/OrvoPlatform.h"
#include "framework/views/OrvoFormFit.h"
#include "platform/gui/Dialogs.h"
#include "roddier/views/FrameCalibrationFormUnit.h"
#include "roddier/views/GuiLayout.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace roddier
{
namespace
{

using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using K = TCalibrationFrameKind;

std::string Frame(const std::string& name)
{
    // The folder is asked for once per process; later calls only join the file name to it.
    static const std::string dir = orvo::testing::GeneratedDir("roddier/shared/tests/calibration_fixture.py");
    return dir + "/" + name;
}

// Keeps the row order, so comparing the result with a QStringList checks the order of the files as
// well as their names.
QStringList Items(const QListWidget* list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->item(i)->text();
    return items;
}

// Runs `act` on the dialog once it is shown modally, then presses OK or Cancel.
void WhenShown(std::function<void(TFrameCalibrationForm&)> act, bool ok)
{
    // The pending timers hold the poll; the poll itself holds only a weak reference (no cycle).
    auto poll = std::make_shared<std::function<void(int)>>();
    std::weak_ptr<std::function<void(int)>> self = poll;
    *poll = [act, ok, self](int tries)
    {
        // No modal window and a modal window of another type both give null here, and both lead to
        // another try.
        auto* form = dynamic_cast<TFrameCalibrationForm*>(QApplication::activeModalWidget());
        if (!form)
        {
            // Tries are 10 ms apart and stop after 200 waits, about two seconds. The lock succeeds
            // during a run because the timer's lambda holds a strong reference.
            if (auto again = self.lock(); again && tries < 200)
                QTimer::singleShot(10, [again, tries] { (*again)(tries + 1); });
            return;
        }
        // The edit has to come before the click, since the click ends the modal call that the test
        // is blocked in.
        act(*form);
        (ok ? form->btOK : form->btCancel)->click();
    };
    // A zero timer fires only once an event loop runs, which is the dialog's own loop. WhenShown
    // must therefore be called before the blocking call that opens the dialog.
    QTimer::singleShot(0, [poll] { (*poll)(0); });
}

// Gives each test empty calibration settings, a density of 96 PPI and a configuration folder of
// its own. The member order matters: config_ is initialised from tmp_, and messages_ is declared
// before answers_, whose callbacks write to it, so it also outlives them.
class FrameCalibrationForm : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // At 96 PPI a design pixel is one screen pixel, so the layout test can compare with plain
        // numbers.
        SetPixelsPerInchOverride(96);
        SetCalibrationSettings({});
    }
    void TearDown() override
    {
        SetCalibrationSettings({});
        SetPixelsPerInchOverride(0);
    }
    TTempDir tmp_;
    TScopedEnv config_{"ORVO_CONFIG_DIR", (tmp_ / "cfg").c_str()};
    // Every message box is answered and recorded; none is expected unless a test says so.
    std::vector<std::string> messages_;
    // Each callback records "title: text" instead of opening a box, so no test blocks on a
    // message, and a test can demand that none came.
    platform::TScopedDialogAnswers answers_{platform::TDialogAnswers{
        .Warn = [this](QWidget*, const std::string& t, const std::string& s) { messages_.push_back(t + ": " + s); },
        .Error = [this](QWidget*, const std::string& t, const std::string& s) { messages_.push_back(t + ": " + s); },
        .Inform = [this](QWidget*, const std::string& t, const std::string& s) { messages_.push_back(t + ": " + s); },
    }};
};

TEST_F(FrameCalibrationForm, TextsAndHints)
{
    TFrameCalibrationForm form(nullptr);
    EXPECT_EQ(form.windowTitle().toStdString(), "Calibration frames (dark / flat)");
    EXPECT_EQ(form.lbTitleDark->text().toStdString(), "Dark files:");
    EXPECT_EQ(form.lbTitleFlat->text().toStdString(), "Flat files:");
    EXPECT_EQ(form.lbTitleFlatDark->text().toStdString(), "Flat dark files:");
    EXPECT_EQ(form.lbTitleBias->text().toStdString(), "Bias (offset) files:");
    EXPECT_TRUE(form.lbTitleBias->font().bold());
    // The 67 characters are exactly the length of the expected text, so a change of its wording
    // needs a new count as well.
    EXPECT_EQ(form.lbIntro->text().left(67).toStdString(),
              "Each image loaded in a window with \"Photometric calibration\" ticked");
    EXPECT_TRUE(form.lbIntro->text().endsWith("the flat dark (or bias) those of the flats."));
    EXPECT_TRUE(form.lstFlatDark->toolTip().startsWith("Darks of the flats (the same exposure as the flats)."));
    EXPECT_TRUE(form.lstDark->toolTip().startsWith("Dark frames: the same exposure"));
    for (QPushButton* add : form.AddButtons)
        EXPECT_EQ(add->toolTip().toStdString(),
                  "Adds one or more files (one file = the master frame, several files are combined by the median).");
    EXPECT_TRUE(form.btCheck->toolTip().startsWith("Reads and combines the selected files"));
    EXPECT_EQ(form.btCheck->text().toStdString(), "Check frames");
    EXPECT_TRUE(form.btOK->isDefault());
    EXPECT_TRUE(form.mmSummary->isReadOnly());
    EXPECT_EQ(form.mmSummary->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(form.dlgOpen->AllowMultiSelect);
    for (int32_t k = 0; k < 4; ++k)
    {
        // The Tag of an add button has to equal its index in AddButtons, 0 to 3, and the loop
        // checks the four lists by the same index.
        EXPECT_EQ(form.AddButtons[size_t(k)]->property("Tag").toInt(), k);
        EXPECT_EQ(form.Lists[size_t(k)]->selectionMode(), QAbstractItemView::ExtendedSelection);
    }
}

TEST_F(FrameCalibrationForm, AddRemoveClearAndCheck)
{
    TFrameCalibrationForm form(nullptr);
    std::vector<std::string> titles, folders;
    // The dialog callback captures this by reference, so assigning a new list changes what the
    // next click on an add button receives.
    std::vector<std::string> chosen = {"/frames/d1.fits", "/frames/d2.fits"};
    platform::TScopedDialogAnswers open{platform::TDialogAnswers{.OpenFiles = [&](QWidget*, platform::TOpenDialog& d)
                                                                 {
                                                                     titles.push_back(d.Title);
                                                                     folders.push_back(d.InitialDir);
                                                                     d.Files = chosen;
                                                                     return true;
                                                                 }}};
    // Text is planted in the summary so that finding it empty after the adds proves that a change
    // of the lists clears it.
    form.mmSummary->setPlainText("old");
    form.btAddDark->click();
    chosen = {"/frames/d2.fits", "/other/d3.fits"}; // d2 again: kept once
    form.btAddDark->click();
    EXPECT_EQ(Items(form.lstDark), (QStringList{"/frames/d1.fits", "/frames/d2.fits", "/other/d3.fits"}));
    EXPECT_EQ(titles, (std::vector<std::string>{"Add dark files", "Add dark files"}));
    EXPECT_EQ(folders[1], "/frames/"); // the folder of the list's last item
    EXPECT_TRUE(form.mmSummary->toPlainText().isEmpty());
    chosen = {"/b/b1.fits"};
    form.btAddBias->click();
    EXPECT_EQ(titles.back(), "Add bias (offset) files");

    // Rows 0 and 2 are not adjacent. Once row 0 is gone, the item of row 2 sits in row 1, so a
    // removal that went by the old row numbers would miss it; only d2 may remain.
    form.lstDark->item(0)->setSelected(true);
    form.lstDark->item(2)->setSelected(true);
    form.btRemoveDark->click();
    EXPECT_EQ(Items(form.lstDark), (QStringList{"/frames/d2.fits"}));
    form.btClearBias->click();
    EXPECT_EQ(form.lstBias->count(), 0);

    // Check frames: the summary of the masters, an error as text and never a box.
    TFrameCalibrationSettings s;
    // From here on the files must exist, because the check reads them; the paths used above were
    // only list entries.
    s[K::cfkDark] = {Frame("dark1.fits"), Frame("dark2.fits")};
    form.SetSettings(s);
    form.btCheck->click();
    std::string expected;
    // The expected summary comes from the same function and settings, so this test doesn't repeat
    // its figures.
    BuildMasterFrames(expected, s);
    // The memo shows the summary's CR LF lines as lines.
    EXPECT_EQ(form.mmSummary->toPlainText().toStdString(), QString::fromStdString(expected).remove('\r').toStdString());
    // A fixed beginning is checked too, because comparing two generated texts alone would also
    // pass if both were empty.
    EXPECT_TRUE(form.mmSummary->toPlainText().startsWith("Master frames 40 x 32 px."));
    // One missing file after two good ones turns the whole summary into the error line; no partial
    // result stays in the memo.
    s[K::cfkDark].push_back("/no/such/dark.fits");
    form.SetSettings(s);
    form.btCheck->click();
    EXPECT_EQ(form.mmSummary->toPlainText().toStdString(), "ERROR: Calibration file not found: /no/such/dark.fits");
    EXPECT_TRUE(messages_.empty());
    TFrameCalibrationSettings back;
    // The missing file must still be in the list after the failed check, as the form gives back
    // all three darks.
    form.GetSettings(back);
    EXPECT_TRUE(SameCalibrationFiles(back, s));
}

TEST_F(FrameCalibrationForm, OkCancelAndSave)
{
    const std::string ini = framework::ProgramDataDir("") + "FrameCalibration.ini";
    TFrameCalibrationSettings start;
    start.Enabled = true;
    start[K::cfkDark] = {Frame("dark1.fits")};
    SetCalibrationSettings(start);
    // Starts as true so that the first EXPECT_FALSE shows the dialog really wrote the flag.
    bool changed = true;

    // OK with the lists unchanged: true, not changed, no save.
    WhenShown([](TFrameCalibrationForm&) {}, true);
    EXPECT_TRUE(ShowCalibrationDialog(changed));
    EXPECT_FALSE(changed);
    EXPECT_FALSE(std::filesystem::exists(ini));

    // Cancel after an edit: nothing changes.
    WhenShown([](TFrameCalibrationForm& f) { f.btClearDark->click(); }, false);
    EXPECT_FALSE(ShowCalibrationDialog(changed));
    TFrameCalibrationSettings now;
    // The edit was made in the form's list only, so the stored settings are read back to see that
    // Cancel kept it from them.
    GetCalibrationSettings(now);
    EXPECT_TRUE(SameCalibrationFiles(now, start));

    // OK after an edit: stored and saved, the switch kept as it was.
    WhenShown([](TFrameCalibrationForm& f) { f.lstFlat->addItem(QString::fromStdString(Frame("flat1.fits"))); }, true);
    EXPECT_TRUE(ShowCalibrationDialog(changed));
    EXPECT_TRUE(changed);
    GetCalibrationSettings(now);
    EXPECT_EQ(now[K::cfkFlat], (TStringArray{Frame("flat1.fits")}));
    EXPECT_TRUE(now.Enabled);
    EXPECT_TRUE(std::filesystem::exists(ini));
    EXPECT_TRUE(messages_.empty());

    // A save that fails: the warning, and the result and the settings in memory stay.
    orvo::testing::WriteTextFile(tmp_ / "plain", "a file, not a folder\n");
    // The configuration path runs through a regular file, so its folder cannot be created,
    // whatever rights the account has. The override stays until the end of the test.
    const TScopedEnv broken("ORVO_CONFIG_DIR", (tmp_ / "plain/cfg").c_str());
    WhenShown([](TFrameCalibrationForm& f) { f.btClearFlat->click(); }, true);
    EXPECT_TRUE(ShowCalibrationDialog(changed));
    EXPECT_TRUE(changed);
    // Stops the test if there is no message, since the next line reads the first one. The count
    // also shows that the failure is reported once.
    ASSERT_EQ(messages_.size(), 1u);
    // Searching backwards from position 0 can only match at the start. The reason that follows the
    // fixed text depends on the system and is left open, but is printed on failure.
    EXPECT_EQ(messages_[0].rfind("Frame calibration: The settings could not be saved: ", 0), 0u) << messages_[0];
    GetCalibrationSettings(now);
    EXPECT_TRUE(now[K::cfkFlat].empty());
}

// FormResize at two sizes: the rectangles by the layout rules, the minimum size, no overlap.
TEST_F(FrameCalibrationForm, Layout)
{
    TFrameCalibrationForm form(nullptr);
    EXPECT_EQ(form.minimumWidth(), 560);
    EXPECT_EQ(form.size(), QSize(700, 760));
    form.show();
    for (const QSize size : {QSize(700, 760), QSize(900, 900)})
    {
        form.resize(size);
        // Lets the resize and its layout take effect before any geometry is read.
        QApplication::processEvents();
        const int32_t w = form.width(), h = form.height();
        // QRect::bottom() is the last row inside the rectangle, so one is added to get the first
        // row below the label.
        const int32_t introBottom = form.lbIntro->geometry().bottom() + 1;
        EXPECT_EQ(form.lbIntro->geometry().topLeft(), QPoint(12, 12));
        EXPECT_EQ(form.lbIntro->width(), w - 24);
        // The margins are 12, the gaps 6 and the buttons 100 x 26. At 700 x 760 the OK row starts
        // at 760 - 12 - 26 = 722 and a list is 700 - 24 - 100 - 6 = 570 wide.
        const int32_t okTop = h - 12 - 26, listW = w - 24 - 100 - 6;
        // Four blocks share the height left after 60 for the memo; each spends 20 on its title and
        // 6 on a gap. With introBottom 80 at height 760: (722 - 6 - 86 - 60 - 6) / 4 - 26 = 115.
        // At height 900 the same sum gives 150 and is cut to 120. The lower limit 86 holds three
        // 26 high buttons placed 30 apart.
        const int32_t listH = std::clamp((okTop - 6 - (introBottom + 6) - 60 - 6) / 4 - 20 - 6, 86, 120);
        const int32_t y0 = introBottom + 6, step = 20 + listH + 6;
        // Block k starts at y0 + k * step, with dark as 0, flat as 1 and bias as 3; the memo
        // follows at 4 * step. One control of each sort is enough to pin these offsets.
        const struct
        {
            const char* Name;
            QWidget* Control;
            QRect Rect;
        } rows[] = {
            {"btCancel", form.btCancel, QRect(w - 12 - 100, okTop, 100, 26)},
            {"btOK", form.btOK, QRect(w - 12 - 206, okTop, 100, 26)},
            {"lbTitleDark", form.lbTitleDark, QRect(12, y0, listW, 18)},
            {"lstDark", form.lstDark, QRect(12, y0 + 20, listW, listH)},
            {"btAddDark", form.btAddDark, QRect(12 + listW + 6, y0 + 20, 100, 26)},
            {"btRemoveFlat", form.btRemoveFlat, QRect(12 + listW + 6, y0 + step + 20 + 30, 100, 26)},
            {"btClearBias", form.btClearBias, QRect(12 + listW + 6, y0 + 3 * step + 20 + 60, 100, 26)},
            {"lstBias", form.lstBias, QRect(12, y0 + 3 * step + 20, listW, listH)},
            {"mmSummary", form.mmSummary, QRect(12, y0 + 4 * step, listW, std::max(60, okTop - 6 - (y0 + 4 * step)))},
            {"btCheck", form.btCheck, QRect(12 + listW + 6, y0 + 4 * step, 100, 26)},
        };
        for (const auto& r : rows)
            EXPECT_EQ(r.Control->geometry(), r.Rect) << r.Name << " at " << w << " x " << h;
        EXPECT_GE(form.minimumHeight(), 400);
        // The sum of the parts at their smallest, lists at 86 and memo at 60, plus 40 pixels of
        // tolerance. With introBottom 80 the limit is 678.
        EXPECT_LE(form.minimumHeight(), 12 + (introBottom - 12) + 6 + 4 * (20 + 86 + 6) + 60 + 6 + 26 + 12 + 40);
        std::vector<std::string> findings;
        framework::AuditChildBoundsForm(&form, "", findings);
        EXPECT_TRUE(findings.empty()) << (findings.empty() ? "" : findings[0]);
    }
}

// The check box: set up, ticked and answered, unticked, and set from code.
TEST_F(FrameCalibrationForm, CheckBoxHelpers)
{
    QCheckBox box;
    int reloads = 0;
    QObject::connect(&box, &QCheckBox::toggled,
                     [&]
                     {
                         // Counts a reload only when the helper asks for one. A cancelled tick
                         // must end with 0 reloads: if the box were put back with its signals on,
                         // this handler would run again as an untick, which does count one.
                         if (ConfirmCalibrationToggle(&box))
                             ++reloads;
                     });
    TFrameCalibrationSettings configured;
    configured.Enabled = true;
    configured[K::cfkDark] = {Frame("dark1.fits")};
    // Enabled, but with flat darks only. These do not count as calibration files by themselves, so
    // OK brings the warning and the box ends unticked.
    TFrameCalibrationSettings flatDarksOnly;
    flatDarksOnly.Enabled = true;
    flatDarksOnly[K::cfkFlatDark] = {Frame("flatdark1.fits")};
    const std::string noFiles = "Photometric calibration: No dark, flat or bias file is selected - the images stay "
                                "uncalibrated.";
    const struct
    {
        const char* Name;
        TFrameCalibrationSettings Settings;
        int Answer; // -1: no dialog expected, 0: Cancel, 1: OK
        // Tick is the state the click asks for; EndsTicked is the state after the dialog has been
        // answered.
        bool Tick, EndsTicked;
        int Reloads;
        std::string Message;
    } cases[] = {
        {"tick, cancel", configured, 0, true, false, 0, ""},
        {"tick, OK without dark, flat or bias", flatDarksOnly, 1, true, false, 0, noFiles},
        {"tick, OK with a dark", configured, 1, true, true, 1, ""},
        {"untick", configured, -1, false, false, 1, ""},
    };
    for (const auto& c : cases)
    {
        SetCalibrationSettings(c.Settings);
        // A click inverts the box, so it first gets the opposite state. This is done silently, or
        // the preparation itself would run the handler and open the dialog.
        SetCheckedSilently(&box, !c.Tick);
        reloads = 0;
        messages_.clear();
        bool shown = false;
        // Nothing is queued when no dialog is expected; a poll left waiting could otherwise press
        // a button in the dialog of a later case.
        if (c.Answer >= 0)
            WhenShown([&](TFrameCalibrationForm&) { shown = true; }, c.Answer == 1);
        box.click();
        EXPECT_EQ(shown, c.Answer >= 0) << c.Name;
        EXPECT_EQ(box.isChecked(), c.EndsTicked) << c.Name;
        EXPECT_EQ(reloads, c.Reloads) << c.Name;
        EXPECT_EQ(messages_.empty() ? "" : messages_[0], c.Message) << c.Name;
        // Runs what is still queued while the variables of this case exist, so that it cannot
        // reach into the next one.
        QApplication::processEvents();
    }

    // Set up from the settings, and set from code: never a dialog, never a reload.
    reloads = 0;
    SetCalibrationSettings(configured);
    // Cleared first, so that the tick found below can only come from the set-up call.
    SetCheckedSilently(&box, false);
    InitCalibrationCheckBox(&box);
    EXPECT_EQ(box.text().toStdString(), "Photometric calibration");
    EXPECT_TRUE(box.toolTip().startsWith("Dark / flat calibration of the loaded images."));
    EXPECT_TRUE(box.isChecked());
    // The set-up ticks the box only when the settings are enabled and hold a usable file: the
    // first case has both, this one is disabled, and the next is enabled with flat darks only.
    configured.Enabled = false;
    SetCalibrationSettings(configured);
    InitCalibrationCheckBox(&box);
    EXPECT_FALSE(box.isChecked());
    SetCalibrationSettings(flatDarksOnly);
    InitCalibrationCheckBox(&box);
    EXPECT_FALSE(box.isChecked());
    SetCheckedSilently(&box, true);
    EXPECT_TRUE(box.isChecked());
    // The handler is still connected, so a count of 0 shows that none of these changes asked for a
    // reload.
    EXPECT_EQ(reloads, 0);
    EXPECT_TRUE(messages_.empty());
}

} // namespace
} // namespace roddier
