// The calibration frames dialog driven as a user would: file choosing answered by a hook, the
// lists edited with the buttons, the check building masters from generated frames, OK and Cancel.

#include "framework/image/tests/ImageFixtures.h"
#include "framework/views/OrvoCalibFormUnit.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

using namespace framework;

namespace
{

const std::string& CalibDir()
{
    // The fixture directory is requested once per process; the trailing slash lets the tests
    // append bare file names.
    static const std::string dir = test::GeneratedDir("make_calib_fixtures.py") + "/";
    return dir;
}

std::vector<std::string> Items(const QListWidget* list)
{
    std::vector<std::string> items;
    for (int i = 0; i < list->count(); ++i)
        items.push_back(list->item(i)->text().toStdString());
    return items;
}

// Runs `drive` on the modal dialog once it is shown; a dialog the test left open is cancelled,
// so that a failing test never hangs in the dialog's event loop.
void WhenShown(std::function<void(TOrvoCalibForm*)> drive)
{
    // The timer has to be running before the dialog opens, since the modal call blocks the test;
    // its ticks are then delivered by the dialog's own event loop.
    auto* poll = new QTimer(qApp);
    // Shared, because the copied lambda must go on counting after this function has returned.
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, qApp,
                     [poll, tries, drive]
                     {
                         auto* form = dynamic_cast<TOrvoCalibForm*>(QApplication::activeModalWidget());
                         // Ticks without a dialog are counted, and the 500th gives up, after about
                         // five seconds at 10 ms each.
                         if (!form && ++*tries < 500)
                             return;
                         // Stopped before `drive` runs, as the clicks may process events and a
                         // further tick would drive the dialog a second time. deleteLater is
                         // needed because this code is running inside the timer's own signal.
                         poll->stop();
                         poll->deleteLater();
                         if (!form)
                         {
                             ADD_FAILURE() << "the dialog was not shown";
                             return;
                         }
                         drive(form);
                         if (form->isVisible())
                             form->reject();
                     });
    poll->start(10);
}

} // namespace

TEST(CalibFormTest, AddRemoveAndOkReturnTheListsWithTheFirstDarkAsLegacyDark)
{
    // The legacy dark is kept apart from the list, yet the dialog must show it as the first dark:
    // d1, then d2.
    std::string legacy = "/frames/d1.fits";
    TOrvoCalibFiles lists;
    lists[TOrvoCalibKind::ockDark] = {"/frames/d2.fits"};
    lists[TOrvoCalibKind::ockFlat] = {"/frames/f1.fits"};
    std::string title;
    const platform::TScopedDialogAnswers answers({.OpenFiles = [&](QWidget*, platform::TOpenDialog& d)
                                                  {
                                                      title = d.Title;
                                                      // d2 is listed already
                                                      d.Files = {"/new/d3.fits", "/frames/d2.fits", "/new/d4.fits"};
                                                      return true;
                                                  }});
    WhenShown(
        [](TOrvoCalibForm* form)
        {
            EXPECT_EQ(Items(form->lbDark), (std::vector<std::string>{"/frames/d1.fits", "/frames/d2.fits"}));
            QTest::mouseClick(form->AddButtons[0], Qt::LeftButton);
            EXPECT_EQ(Items(form->lbDark),
                      (std::vector<std::string>{"/frames/d1.fits", "/frames/d2.fits", "/new/d3.fits", "/new/d4.fits"}));
            // The next file choice starts in the folder of the frames just added.
            EXPECT_EQ(form->OpenFramesDialog->InitialDir, "/new/");
            // Rows 0 and 2 of d1, d2, d3, d4 are removed together, leaving d2 and d4. On OK the
            // first, d2, becomes the legacy dark and only d4 stays in the list; the cleared flats
            // come back empty.
            form->lbDark->item(0)->setSelected(true);
            form->lbDark->item(2)->setSelected(true);
            QTest::mouseClick(form->RemoveButtons[0], Qt::LeftButton);
            QTest::mouseClick(form->ClearButtons[1], Qt::LeftButton);
            platform::testing::KeepShot(form, "Calibration_dialog");
            QTest::mouseClick(form->btOK, Qt::LeftButton);
        });
    // Blocks until the driver above has closed the dialog, so WhenShown must be called first.
    EXPECT_TRUE(EditCalibFrames(nullptr, legacy, lists, ""));
    EXPECT_EQ(title, "Add dark frames");
    EXPECT_EQ(legacy, "/frames/d2.fits");
    EXPECT_EQ(lists[TOrvoCalibKind::ockDark], std::vector<std::string>{"/new/d4.fits"});
    EXPECT_TRUE(lists[TOrvoCalibKind::ockFlat].empty());

    // OK with an empty dark list: no legacy dark.
    WhenShown(
        [](TOrvoCalibForm* form)
        {
            QTest::mouseClick(form->ClearButtons[0], Qt::LeftButton);
            QTest::mouseClick(form->btOK, Qt::LeftButton);
        });
    // Starts from the results of the first round, legacy d2 and list d4, so both have to be
    // emptied.
    EXPECT_TRUE(EditCalibFrames(nullptr, legacy, lists, ""));
    EXPECT_EQ(legacy, "");
    EXPECT_TRUE(lists[TOrvoCalibKind::ockDark].empty());
}

TEST(CalibFormTest, CancelLeavesEverythingAsItWas)
{
    std::string legacy = "/frames/d1.fits";
    TOrvoCalibFiles lists;
    lists[TOrvoCalibKind::ockBias] = {"/frames/b1.fits"};
    WhenShown(
        [](TOrvoCalibForm* form)
        {
            // The edits reach only the dialog's own lists; Cancel must leave the caller's legacy
            // dark and bias list untouched.
            QTest::mouseClick(form->ClearButtons[0], Qt::LeftButton);
            QTest::mouseClick(form->ClearButtons[3], Qt::LeftButton);
            QTest::mouseClick(form->btCancel, Qt::LeftButton);
        });
    EXPECT_FALSE(EditCalibFrames(nullptr, legacy, lists, ""));
    EXPECT_EQ(legacy, "/frames/d1.fits");
    EXPECT_EQ(lists[TOrvoCalibKind::ockBias], std::vector<std::string>{"/frames/b1.fits"});
}

TEST(CalibFormTest, CheckShowsTheMastersReportOrWhyThereIsNone)
{
    TOrvoCalibForm form(nullptr);
    form.show();
    QTest::mouseClick(form.btCheck, Qt::LeftButton);
    EXPECT_EQ(form.MemoInfo->toPlainText(), "No calibration frame chosen - the images are used as loaded.");

    TOrvoCalibFiles files;
    // A flat dark on its own yields no master, so the check shows an error although a file is
    // listed, unlike the plain note for empty lists.
    files[TOrvoCalibKind::ockFlatDark] = {CalibDir() + "flatdark1.fits"};
    form.SetFiles(files);
    QTest::mouseClick(form.btCheck, Qt::LeftButton);
    EXPECT_EQ(form.MemoInfo->toPlainText(), "ERROR: No calibration frame chosen.");

    files[TOrvoCalibKind::ockDark] = {CalibDir() + "dark1.fits", CalibDir() + "dark2.fits"};
    form.SetFiles(files);
    // New lists must clear the old report, which would otherwise appear to describe them.
    EXPECT_TRUE(form.MemoInfo->toPlainText().isEmpty());
    QTest::mouseClick(form.btCheck, Qt::LeftButton);
    // Compared with the report function itself, so the test follows changes in its wording and
    // fixes only the opening word.
    EXPECT_EQ(form.MemoInfo->toPlainText().toStdString(), CalibrationReport(form.GetFiles()));
    EXPECT_TRUE(form.MemoInfo->toPlainText().startsWith("Masters: "));

    // A frame that does not exist: the report's error goes on to the application's handler,
    // and the cursor is the normal one again.
    files[TOrvoCalibKind::ockDark] = {CalibDir() + "missing.fits"};
    form.SetFiles(files);
    // Called directly instead of by a click, because an exception should not travel through Qt's
    // event delivery; here it reaches the test.
    EXPECT_ANY_THROW(form.CheckClick(form.btCheck));
    // A null override cursor shows that none was left set when the exception ended the check.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
