/*
 * Tests the night file dialog against a real temporary folder, mostly by driving its parts
 * directly: Prepare fills it from a request, helpers select rows or type a name, and Accept writes
 * the result back into that request or returns false. Accept can block in a modal message box, so
 * a timer that answers the box has to be started first. One test goes through Execute to check
 * which dialog is used by day and at night. Night mode and LastFolder are global state, which the
 * fixture resets around each test.
 */
#include "capture/toolkit/uFileDlg.h"

#include "capture/toolkit/tests/NightPixels.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace capture
{

namespace
{

namespace fs = std::filesystem;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

// Answers the next modal message box with the button of `caption` and keeps its text.
void AnswerBox(std::string& text, const QString& caption)
{
    // The box runs its own event loop inside the call that opens it, so only something already
    // queued, such as this timer, can answer it. `text` is held by reference and must outlive the
    // timer. Start it only when a box is certain to come: without one it goes on polling and would
    // answer a later dialog.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout,
                     [timer, &text, caption]
                     {
                         auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                         if (!box)
                             return;
                         // Stopped before the click so that it cannot fire again, and deleted
                         // later because this code runs inside the timer's own signal.
                         timer->stop();
                         timer->deleteLater();
                         // Read before the click, which may close the box and destroy its label.
                         if (auto* message = box->findChild<QLabel*>(QStringLiteral("Message")))
                             text = message->text().toStdString();
                         // The caption must match exactly. If no button has it, the box stays open
                         // with the timer already stopped, and the test hangs.
                         for (TFlatButton* b : box->findChildren<TFlatButton*>())
                             if (b->Text() == caption)
                                 b->Click();
                     });
    timer->start();
}

// Googletest builds a new fixture for each test, so every test starts with its own folder and
// request and may change both.
class FileDialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetNightMode(true);
        LastFolder.clear();
        // Path() ends with a delimiter. It is cut off here because parent_path() of "/a/b/" is
        // "/a/b", while that of "/a/b" is "/a".
        root = dir.Path().substr(0, dir.Path().size() - 1);
        // The names cover the listing rules: mixed case for sorting and filtering, leading dots
        // for hidden entries, a line break, a byte that is not valid UTF-8, and a link whose
        // target does not exist.
        fs::create_directories(dir / "beta");
        fs::create_directories(dir / "Alpha");
        fs::create_directories(dir / ".hidden");
        WriteTextFile(dir / "a.fits", "0123456789");
        WriteTextFile(dir / "b.FITS", std::string(2000, 'x'));
        WriteTextFile(dir / "c.txt", "t");
        WriteTextFile(dir / "Zeta.fit", "z");
        WriteTextFile(dir / ".secret.fits", "s");
        WriteTextFile(dir / "new\nline.fits", "n");
        WriteTextFile(dir / "bad\xFF.fits", "b");
        fs::create_symlink(dir / "gone.fits", dir / "dangling.fits");
        // The time is built as local time and then converted to the file clock, so the row shows
        // 07:08 in whatever time zone the test runs.
        const auto local = std::chrono::sys_seconds(
            std::chrono::seconds(QDateTime(QDate(2024, 5, 6), QTime(7, 8)).toSecsSinceEpoch()));
        fs::last_write_time(dir / "b.FITS", std::chrono::file_clock::from_sys(local));
        request.Title = "Open frames";
        // Captions and patterns alternate between the bars, and a semicolon separates patterns of
        // one type, so this gives two types.
        request.Filter = "FITS files|*.fits;*.fit|Text|*.txt";
        request.InitialDir = dir.Path();
    }
    void TearDown() override
    {
        // Both settings outlive the fixture, so they are put back for whatever test runs next.
        SetNightMode(false);
        LastFolder.clear();
    }

    // Returns the names as stored bytes, in row order and including "..", so that invalid UTF-8
    // can be compared too.
    std::vector<std::string> Names(const TNightDlg& d)
    {
        std::vector<std::string> names;
        for (const auto& e : d.FEntries)
            names.push_back(e.Name);
        return names;
    }
    // Relies on FEntries and the list rows sharing their indexes. Without `add` the old selection
    // is dropped first; a name that is not listed selects nothing.
    void Select(TNightDlg& d, const std::string& name, bool add = false)
    {
        if (!add)
            d.FList->clearSelection();
        for (size_t i = 0; i < d.FEntries.size(); ++i)
            if (d.FEntries[i].Name == name)
                d.FList->item(int(i))->setSelected(true);
    }
    void Type(TNightDlg& d, const QString& text)
    {
        // What the user types (key clicks cannot type every character of a path).
        d.FNameEdit->setText(text);
        // setText does not emit textEdited, so the signal is sent by hand to make the dialog react
        // as it does to a user.
        emit d.FNameEdit->textEdited(text);
    }

    TTempDir dir;
    std::string root; // the folder without its trailing delimiter
    // Accept writes its results into the request given to Prepare, so the request has to outlive
    // the dialog.
    TFileDialogRequest request;
};

TEST_F(FileDialogs, ListsFoldersFirstSortedWithoutCaseFilteredByType)
{
    TNightDlg d;
    d.Prepare(request, 0);
    EXPECT_EQ(d.FFolder, dir.Path());
    EXPECT_EQ(d.FPathEdit->text().toStdString(), dir.Path());
    // c.txt is left out by the type and the two dot names because they are hidden, while "b.FITS"
    // matches "*.fits" in spite of its case. The dangling link is listed all the same.
    const std::vector<std::string> fits = {"..",           "Alpha",         "beta",           "a.fits",  "b.FITS",
                                           "bad\xFF.fits", "dangling.fits", "new\nline.fits", "Zeta.fit"};
    EXPECT_EQ(Names(d), fits);
    EXPECT_EQ(d.FList->count(), int(fits.size()));
    // Row 0 is "..", so index 1 is Alpha and index 4 is b.FITS with its 2000 bytes.
    EXPECT_TRUE(d.FEntries[1].IsDir);
    EXPECT_EQ(d.FEntries[4].Size, 2000);
    EXPECT_EQ(d.FFilterBox->count(), 2);

    // FillList works with the type chosen in the box, so the index has to be set before the list
    // is refilled.
    d.FFilterBox->setCurrentIndex(1);
    d.FillList();
    EXPECT_EQ(Names(d), (std::vector<std::string>{"..", "Alpha", "beta", "c.txt"}));

    TFileDialogRequest all = request;
    all.Filter.clear();
    all.FilterIndex = 7; // limited to the one entry
    TNightDlg unfiltered;
    unfiltered.Prepare(all, 0);
    EXPECT_EQ(unfiltered.FFilterBox->itemText(0), QStringLiteral("All files"));
    EXPECT_EQ(unfiltered.FFilterBox->currentIndex(), 0);
    // The one extra row is c.txt: without a filter the hidden names still stay out.
    EXPECT_EQ(unfiltered.FEntries.size(), fits.size() + 1);

    TNightDlg folders;
    folders.Prepare(request, 2);
    EXPECT_EQ(Names(folders), (std::vector<std::string>{"..", "Alpha", "beta"}));
    EXPECT_EQ(folders.FFilterBox, nullptr);
    EXPECT_EQ(folders.FNameEdit->text().toStdString(), dir.Path());
    folders.ChangeFolder("/");
    EXPECT_NE(Names(folders).front(), "..") << "the root has no parent";
    EXPECT_EQ(folders.FDriveBox->currentText(), QStringLiteral("/"));

    d.FForm->show();
    platform::testing::KeepShot(d.FForm.get(), "night-file-dialog");
    // Inspects the list as actually painted; a single pixel outside the night colours fails the
    // test.
    EXPECT_EQ(CountNonNightPixels(d.FList->grab().toImage()), 0);
}

TEST_F(FileDialogs, RowTexts)
{
    // The unit is chosen from the exact byte count before any rounding. Kilobytes are cut down, so
    // 1048575 / 1024 = 1023.99 gives "1023 kB"; megabytes are rounded to one decimal, so one byte
    // less than a gigabyte reads "1024.0 MB".
    const std::pair<int64_t, const char*> sizes[] = {{0, "0 B"},
                                                     {1023, "1023 B"},
                                                     {1024, "1 kB"},
                                                     {1048575, "1023 kB"},
                                                     {1048576, "1.0 MB"},
                                                     {1572864, "1.5 MB"},
                                                     {1073741823, "1024.0 MB"},
                                                     {1073741824, "1.00 GB"},
                                                     {5368709120, "5.00 GB"}};
    for (const auto& [n, text] : sizes)
        EXPECT_EQ(FormatFileSize(n), text) << n;

    TNightDlg d;
    d.Prepare(request, 0);
    // 2000 / 1024 = 1.95 is cut to 1 kB.
    EXPECT_EQ(d.RowDetail(d.FEntries[4]), QStringLiteral("1 kB     2024-05-06  07:08"));
    // "2024-05-06  07:08" has 10 + 2 + 5 = 17 characters, so a longer text would mean that a size
    // had slipped in.
    EXPECT_EQ(d.RowDetail(d.FEntries[1]).size(), 17) << "folders show the date only";

    const QFontMetrics metrics(QApplication::font());
    const QString longName = QStringLiteral("a-very-long-file-name-for-a-narrow-row.fits");
    EXPECT_EQ(FitRowName(metrics, longName, 100000), longName);
    EXPECT_EQ(FitRowName(metrics, longName, 0), QStringLiteral("a-ve")) << "never fewer than four characters";
    EXPECT_EQ(FitRowName(metrics, QStringLiteral("abc"), 0), QStringLiteral("abc"));
    // The cut must be the longest that fits: it stays within 120 pixels, and one more character of
    // the name would exceed them.
    const QString cut = FitRowName(metrics, longName, 120);
    EXPECT_LE(metrics.horizontalAdvance(cut), 120);
    EXPECT_GT(metrics.horizontalAdvance(cut + longName[cut.size()]), 120);
}

TEST_F(FileDialogs, SelectionTypingBackspaceAndDoubleClick)
{
    // Set before Prepare, which builds the dialog from the request.
    request.AllowMultiSelect = true;
    TNightDlg d;
    d.Prepare(request, 0);
    // A selected file goes into the name field and leaves FSelPath empty; a selected folder puts
    // its full path into FSelPath, without a trailing delimiter.
    Select(d, "a.fits");
    EXPECT_EQ(d.FNameEdit->text(), QStringLiteral("a.fits"));
    EXPECT_TRUE(d.FSelPath.empty());
    Select(d, "beta");
    EXPECT_EQ(d.FSelPath, dir / "beta");
    Select(d, "..");
    EXPECT_EQ(d.FSelPath, fs::path(root).parent_path().string());
    Type(d, QStringLiteral("x"));
    EXPECT_TRUE(d.FSelPath.empty()) << "typing forgets the chosen folder";

    Select(d, "a.fits");
    Select(d, "b.FITS", true);
    Select(d, "Zeta.fit", true);
    Select(d, "Alpha", true);
    EXPECT_EQ(d.FNameEdit->text(), QStringLiteral("4 files"));
    // Row 0 is "..", which must not be part of the selection that gets accepted.
    d.FList->item(0)->setSelected(false);
    Select(d, "Alpha");
    d.FList->item(0)->setSelected(false);
    Select(d, "a.fits");
    Select(d, "b.FITS", true);
    Select(d, "Zeta.fit", true);
    EXPECT_EQ(d.FNameEdit->text(), QStringLiteral("3 files"));
    ASSERT_TRUE(d.Accept());
    // Several files come back as full paths in list order, and FileName repeats the first.
    EXPECT_EQ(request.Files, (std::vector<std::string>{dir / "a.fits", dir / "b.FITS", dir / "Zeta.fit"}));
    EXPECT_EQ(request.FileName, dir / "a.fits");
    // With several files LastFolder keeps its trailing delimiter; the single-file cases further
    // down expect it without one.
    EXPECT_EQ(LastFolder, dir.Path());

    // Backspace in the list and a double click on a folder row.
    d.FList->setFocus();
    QTest::keyClick(d.FList, Qt::Key_Backspace);
    EXPECT_EQ(d.FFolder, fs::path(root).parent_path().string() + "/");
    // ChangeFolder takes a path without the delimiter, while FFolder ends with one afterwards.
    d.ChangeFolder(root);
    Select(d, "beta");
    // Row 2 is beta, after ".." and Alpha.
    d.RowDoubleClicked(2);
    EXPECT_EQ(d.FFolder, dir / "beta/");
    d.FUpButton->Click();
    EXPECT_EQ(d.FFolder, dir.Path());

    // A name that is not valid UTF-8 is returned with its bytes.
    Select(d, "bad\xFF.fits");
    // Decoding as UTF-8 turns the byte FF into a replacement character, so a path rebuilt from the
    // decoded text would not match the file.
    ASSERT_TRUE(d.Accept());
    EXPECT_EQ(request.FileName, dir / "bad\xFF.fits");
}

TEST_F(FileDialogs, AcceptingInOpenSaveAndFolderMode)
{
    struct TCase
    {
        // 0 opens a file, 1 saves one and 2 chooses a folder.
        int Mode;
        std::string Typed;
        bool OverwritePrompt;
        const char* Answer; // the button that answers a question or warning, "" when none comes
        bool Accepted;
        std::string Expected; // FileName (accepted), the message start (warned) or the folder shown
    };
    const std::string folder = dir.Path();
    // When saving, a name without an extension gets the default one, so "m31" becomes "m31.fits"
    // while "m31.fit" stays. The overwrite question is about the completed name: typing "a" asks
    // about a.fits. In folder mode an empty name means the folder shown, and results lose their
    // trailing delimiter.
    const TCase cases[] = {
        {0, "a.fits", false, "", true, folder + "a.fits"},
        {0, "missing.fits", false, "OK", false, "The file does not exist:\n" + folder + "missing.fits"},
        {0, "dangling.fits", false, "OK", false, "The file does not exist:\n" + folder + "dangling.fits"},
        {0, "beta", false, "", false, folder + "beta/"}, // a sub-folder opens
        {0, "  ", false, "", false, folder},
        {1, "m31", false, "", true, folder + "m31.fits"},
        {1, "m31.fit", false, "", true, folder + "m31.fit"},
        {1, "a", true, "No", false, "The file already exists. Overwrite?\n" + folder + "a.fits"},
        {1, "a", true, "Yes", true, folder + "a.fits"},
        {1, folder + "beta/abs.fits", false, "", true, folder + "beta/abs.fits"},
        {2, "", false, "", true, root},
        {2, "nowhere", false, "OK", false, "The folder does not exist:\nnowhere"},
        {2, folder + "beta/", false, "", true, folder + "beta"},
    };
    for (const TCase& c : cases)
    {
        // Each case works on its own copy, so results written by one Accept cannot reach the next.
        // It is declared before the dialog and is therefore destroyed after it.
        TFileDialogRequest r = request;
        r.DefaultExt = ".fits";
        r.OverwritePrompt = c.OverwritePrompt;
        TNightDlg d;
        d.Prepare(r, c.Mode);
        const std::string what = std::to_string(c.Mode) + " " + c.Typed;
        Type(d, QString::fromStdString(c.Typed));
        std::string message;
        // Has to come before Accept, which does not return until the box is answered.
        if (*c.Answer)
            AnswerBox(message, QString::fromLatin1(c.Answer));
        const bool accepted = d.Accept();
        EXPECT_EQ(accepted, c.Accepted) << what;
        if (c.Accepted)
        {
            EXPECT_EQ(r.FileName, c.Expected) << what;
            EXPECT_EQ(r.Files, std::vector<std::string>{c.Expected}) << what;
            EXPECT_EQ(r.FilterIndex, c.Mode == 2 ? 1 : 1) << what;
        }
        else if (*c.Answer)
            EXPECT_EQ(message, c.Expected) << what;
        else
            EXPECT_EQ(d.FFolder, c.Expected) << what;
    }

    // A folder chosen in the list opens instead of accepting; so does a path typed in the path field.
    TNightDlg d;
    d.Prepare(request, 0);
    Select(d, "Alpha");
    // False here means that the dialog stays open, now showing the chosen folder.
    EXPECT_FALSE(d.Accept());
    EXPECT_EQ(d.FFolder, dir / "Alpha/");
    d.FForm->show();
    d.FForm->activateWindow();
    d.FPathEdit->setFocus();
    d.FPathEdit->setText(QString::fromStdString(dir / "beta"));
    // Accept takes the path field into account when it has the focus, so this part is skipped if
    // the focus did not get there.
    if (d.FForm->focusWidget() == d.FPathEdit)
    {
        EXPECT_FALSE(d.Accept());
        EXPECT_EQ(d.FFolder, dir / "beta/");
    }
    // The second file type is returned as the filter index.
    d.ChangeFolder(root);
    d.FFilterBox->setCurrentIndex(1);
    d.FillList();
    // Takes the focus off the path field so that Accept goes by the selected file and not by the
    // path.
    d.FNameEdit->setFocus();
    Select(d, "c.txt");
    ASSERT_TRUE(d.Accept());
    // FilterIndex counts from 1 and the box from 0, so box index 1 is returned as 2.
    EXPECT_EQ(request.FilterIndex, 2);
    EXPECT_EQ(LastFolder, root);
}

TEST_F(FileDialogs, AnUnavailableDriveIsReportedAndTheFolderStays)
{
    TNightDlg d;
    d.Prepare(request, 0);
    // The made-up drive goes to the end of the box, so count() - 1 below is its index.
    d.FDriveBox->addItem(QStringLiteral("/no-such-volume/"));
    std::string message;
    AnswerBox(message, QStringLiteral("OK"));
    d.DriveChanged(d.FDriveBox->count() - 1);
    EXPECT_EQ(message, "Drive /no-such-volume/ is not available.");
    EXPECT_EQ(d.FFolder, dir.Path());
    // The box must not go on showing a drive that was refused, as the list still belongs to the
    // old folder.
    EXPECT_NE(d.FDriveBox->currentText(), QStringLiteral("/no-such-volume/"));
    d.DriveChanged(0);
    EXPECT_EQ(d.FFolder, "/");
}

TEST_F(FileDialogs, WhereANewDialogStarts)
{
    const std::string cwd = fs::current_path().string();
    struct TCase
    {
        std::string InitialDir, FileName, Last;
        std::string Expected;
    };
    // The rows leave out one source after another: InitialDir, then the folder of FileName, which
    // wins over LastFolder, then LastFolder, and at last the current directory.
    const TCase cases[] = {
        {dir / "beta/none/deeper", "", "", dir / "beta/"}, // nearest existing ancestor
        {"", dir / "Alpha/x.fits", dir / "beta", dir / "Alpha/"},
        {"", "", dir / "beta", dir / "beta/"},
        {"", "", "", cwd + "/"},
    };
    for (const TCase& c : cases)
    {
        TFileDialogRequest r;
        r.InitialDir = c.InitialDir;
        r.FileName = c.FileName;
        // LastFolder is global, so it is set anew for each case, and before Prepare reads it.
        LastFolder = c.Last;
        TNightDlg d;
        d.Prepare(r, 1);
        EXPECT_EQ(d.FFolder, c.Expected) << c.InitialDir << "|" << c.FileName << "|" << c.Last;
        // The name field gets the bare file name, since its folder is already the one shown.
        EXPECT_EQ(d.FNameEdit->text().toStdString(), c.FileName.empty() ? "" : "x.fits");
    }
    // A file's path leads to the folder that holds it. A relative path with no existing part gives
    // an empty string, and the root is its own answer.
    EXPECT_EQ(ExistingFolder(dir / "a.fits"), root);
    EXPECT_EQ(ExistingFolder("relative/none"), "");
    EXPECT_EQ(ExistingFolder("/"), "/");
}

TEST_F(FileDialogs, ExecuteShowsTheOwnDialogOnlyAtNight)
{
    // By day the system's dialog answers (here the test's hook) and no own dialog is built.
    SetNightMode(false);
    int asked = 0;
    platform::SetOpenDialogHook(
        [&](platform::TOpenDialog& d)
        {
            ++asked;
            d.Files = {"/x/y.fits"};
            return true;
        });
    // The counter runs on across tests, so only its difference from this value means anything.
    const int built = NightDialogsBuilt();
    TFlatOpenDialog day;
    EXPECT_TRUE(day.Execute());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(day.FileName, "/x/y.fits");
    EXPECT_EQ(NightDialogsBuilt(), built);
    // The hook refers to the local `asked`, so it must be removed before this test ends.
    platform::SetOpenDialogHook(nullptr);

    // At night: a double click on a file accepts and closes.
    SetNightMode(true);
    TFlatOpenDialog open;
    open.InitialDir = dir.Path();
    open.Filter = request.Filter;
    QTimer::singleShot(0, [] {});
    // Execute blocks until the dialog closes, so the double click has to come from a timer started
    // beforehand. It waits for a modal dialog that contains the widget named "List".
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout,
                     [timer]
                     {
                         auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                         auto* list = form ? form->findChild<QListWidget*>(QStringLiteral("List")) : nullptr;
                         if (!list)
                             return;
                         timer->stop();
                         timer->deleteLater();
                         // Rows 0 to 2 are "..", Alpha and beta, which makes row 3 a.fits.
                         list->setCurrentRow(3);
                         emit list->itemDoubleClicked(list->item(3));
                     });
    timer->start();
    ASSERT_TRUE(open.Execute());
    EXPECT_EQ(NightDialogsBuilt(), built + 1);
    EXPECT_EQ(open.FileName, dir / "a.fits");
    EXPECT_EQ(LastFolder, root);

    // Save and folder dialogs at night: Esc cancels.
    for (int mode = 1; mode <= 2; ++mode)
    {
        auto* esc = new QTimer;
        esc->setInterval(5);
        QObject::connect(esc, &QTimer::timeout,
                         [esc]
                         {
                             auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                             if (!form)
                                 return;
                             esc->stop();
                             esc->deleteLater();
                             // Real key presses go to the focused widget and move up from there;
                             // the form itself is used when nothing has the focus.
                             QTest::keyClick(form->focusWidget() ? form->focusWidget() : form, Qt::Key_Escape);
                         });
        esc->start();
        if (mode == 1)
        {
            TFlatSaveDialog save;
            save.FileName = "keep.fits";
            EXPECT_FALSE(save.Execute());
            // Cancelling must leave the caller's file name as it was.
            EXPECT_EQ(save.FileName, "keep.fits");
        }
        else
        {
            TFlatDirDialog folder;
            EXPECT_FALSE(folder.Execute());
            EXPECT_TRUE(folder.FileName.empty());
        }
    }
}

TEST_F(FileDialogs, ShownFolderDeletedOrUnreadable)
{
    TNightDlg d;
    d.Prepare(request, 0);
    d.ChangeFolder(dir / "beta");
    // beta is empty, so a plain remove succeeds. The dialog still shows it and learns of the loss
    // at the next refill.
    fs::remove(dir / "beta");
    d.FillList();
    // A folder that cannot be read still gets its ".." row, so the user has a way out.
    EXPECT_EQ(Names(d), std::vector<std::string>{".."});
    d.ChangeFolder(d.FFolder); // goes to the nearest existing ancestor
    EXPECT_EQ(d.FFolder, dir.Path());

    fs::create_directories(dir / "locked");
    WriteTextFile(dir / "locked/inside.fits", "x");
    // The rights are taken away after the file is written, as nothing could be created inside
    // afterwards.
    fs::permissions(dir / "locked", fs::perms::none);
    d.ChangeFolder(dir / "locked");
    EXPECT_EQ(d.FFolder, dir / "locked/");
    // A user who may not read the folder sees it empty (an administrator reads it all the same).
    if (::geteuid() != 0)
    {
        EXPECT_EQ(Names(d), std::vector<std::string>{".."});
    }
    // Gives the rights back so that the temporary folder can be emptied and deleted.
    fs::permissions(dir / "locked", fs::perms::owner_all);
}

} // namespace
} // namespace capture
