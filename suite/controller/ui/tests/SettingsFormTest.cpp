// The settings dialog offscreen: filling, the jobs label, Browse, Defaults, the checks of OK and
// Cancel, the RAW decoder label; and the main window's Settings command around it.

#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/IniFiles.h"
#include "suite/controller/ui/SettingsFormUnit.h"
#include "suite/controller/ui/tests/OrvoMainFormFixture.h"

#include <QTest>
#include <QTimer>

namespace suite::testing
{
namespace
{

using platform::TDialogAnswer;

// Builds the settings dialog from a settings_ object and works it through its fields and buttons,
// with prompts answered from folderAnswer_ and askAnswers_ and recorded in asked_ as
// "kind|title|text". The dialog edits its own fields; settings_ gets them through ApplyTo after
// OK. The starting values differ on purpose from the ones the Defaults button gives (25 s against
// 10 s, 0 min against 60 min, GRBG against auto), so a field that was not filled or not reset
// shows up. The last test runs the same dialog from the main window and reads the saved file back.
class SettingsFormTest : public MainFormTest
{
protected:
    SettingsFormTest() : settings_(dir_ / "config/OrvoAnalyser.cfg")
    {
        settings_.DataDir = dir_ / "data/";
        settings_.CloseTimeoutSec = 25;
        settings_.CloseModulesOnExit = false;
        settings_.BatchTimeoutMin = 0;
        settings_.BayerMode = framework::TOrvoBayerMode::obmGRBG;
        settings_.DebayerMethod = framework::TOrvoDebayerMethod::odmVNG;
        std::filesystem::create_directories(dir_ / "data");
    }
    // The dialog has no parent, so the returned pointer is its only owner. The callback stands in
    // for the real LibRaw lookup: its result selects the "available" or "not available" label, and
    // its text carries the library path or the load error, so the tests do not depend on what is
    // installed.
    std::unique_ptr<TSettingsForm> Make(bool withLibRaw = true)
    {
        return std::unique_ptr<TSettingsForm>(CreateSettingsForm(
            nullptr, settings_,
            [withLibRaw](std::string& text)
            {
                text = withLibRaw ? "/usr/lib/x/libraw.so.20 (LibRaw 0.20.2)" : "libraw.so.20: cannot open";
                return withLibRaw;
            }));
    }
    bool SameSettings(const TOrvoSettings& a, const TOrvoSettings& b)
    {
        // Compares the fields the dialog edits, not FileName. A field added to the dialog has to
        // be added here too, or the Cancel test will not notice a change to it.
        return a.DataDir == b.DataDir && a.CloseTimeoutSec == b.CloseTimeoutSec &&
               a.CloseModulesOnExit == b.CloseModulesOnExit && a.BatchTimeoutMin == b.BatchTimeoutMin &&
               a.BayerMode == b.BayerMode && a.DebayerMethod == b.DebayerMethod;
    }
    TOrvoSettings settings_;
};

TEST_F(SettingsFormTest, FilledFromTheSettingsWithTheJobsLabel)
{
    auto form = Make();
    EXPECT_EQ(form->windowTitle().toStdString(), "Settings");
    EXPECT_EQ(form->edDataDir->text().toStdString(), dir_ / "data/");
    EXPECT_EQ(form->seCloseTimeout->value(), 25);
    EXPECT_EQ(form->seCloseTimeout->minimum(), 1);
    EXPECT_EQ(form->seCloseTimeout->maximum(), 600);
    EXPECT_EQ(form->seBatchTimeout->maximum(), 1440);
    EXPECT_FALSE(form->cbCloseModules->isChecked());
    EXPECT_EQ(form->seBatchTimeout->value(), 0);
    EXPECT_EQ(form->cbBayer->currentText().toStdString(), "GRBG");
    EXPECT_EQ(form->cbDebayer->currentText().toStdString(), "VNG");
    EXPECT_EQ(form->lbConfigFile->text().toStdString(), "Settings file: " + settings_.FileName);
    EXPECT_EQ(form->lbConfigFile->toolTip().toStdString(), settings_.FileName);
    EXPECT_EQ(form->lbJobsDir->text().toStdString(), "Jobs: " + dir_.Path() + "data/Jobs/");
    // The label keeps only the file name of the library, while the hint on the next line has the
    // full path: "/usr/lib/x/libraw.so.20" becomes "libraw.so.20".
    EXPECT_EQ(form->lbLibRaw->text().toStdString(), "RAW of cameras: libraw.so.20 (LibRaw 0.20.2)");
    EXPECT_EQ(form->lbLibRaw->toolTip().toStdString(), "RAW of cameras: /usr/lib/x/libraw.so.20 (LibRaw 0.20.2)");

    form->edDataDir->clear();
    // Real key strokes show that the jobs label follows the typing. The two spaces on both sides
    // are trimmed and the missing slash is added, so "  .../typed  " gives ".../typed/Jobs/".
    QTest::keyClicks(form->edDataDir, QString::fromStdString("  " + dir_.Path() + "typed  "));
    EXPECT_EQ(form->lbJobsDir->text().toStdString(), "Jobs: " + dir_.Path() + "typed/Jobs/");
    form->edDataDir->clear();
    EXPECT_EQ(form->lbJobsDir->text().toStdString(), "Jobs: (no folder)");

    auto without = Make(false);
    EXPECT_EQ(without->lbLibRaw->text().toStdString(), "RAW of cameras not available (LibRaw not found, see the hint)");
    EXPECT_EQ(without->lbLibRaw->toolTip().toStdString(), "RAW of cameras not available: libraw.so.20: cannot open");
}

TEST_F(SettingsFormTest, BrowseStartsInTheFolderOrInTheDocuments)
{
    auto form = Make();
    folderAnswer_ = dir_.Path() + "chosen";
    form->btBrowse->click();
    // The fixture's constructor created data/, so Browse can start there. The answer "chosen" has
    // no slash at its end; the field gets one.
    EXPECT_EQ(asked_.back(), "folder|Data folder|" + dir_.Path() + "data/");
    EXPECT_EQ(form->edDataDir->text().toStdString(), dir_.Path() + "chosen/");
    folderAnswer_.clear();
    form->btBrowse->click();
    // The folder "chosen" was never created on disk, so Browse now falls back to the documents
    // folder. The empty answer means the user cancelled, and the field keeps its text.
    EXPECT_EQ(asked_.back(), "folder|Data folder|" + framework::DocumentsDir());
    EXPECT_EQ(form->edDataDir->text().toStdString(), dir_.Path() + "chosen/");
}

TEST_F(SettingsFormTest, DefaultsResetOnlyTheirFieldsAndCancelChangesNothing)
{
    const TOrvoSettings before = settings_;
    auto form = Make();
    form->btDefaultsClick();
    EXPECT_EQ(form->edDataDir->text().toStdString(), DefaultDataDir());
    EXPECT_EQ(form->seCloseTimeout->value(), 10);
    EXPECT_TRUE(form->cbCloseModules->isChecked());
    EXPECT_EQ(form->seBatchTimeout->value(), 60);
    EXPECT_EQ(form->cbBayer->currentText().toStdString(), "auto");
    EXPECT_EQ(form->cbDebayer->currentText().toStdString(), "bilinear");
    form->btCancel->click();
    EXPECT_EQ(form->result(), QDialog::Rejected);
    // Defaults has changed the fields by now, but they live in the dialog until ApplyTo, so
    // leaving with Cancel has nothing to take back.
    EXPECT_TRUE(SameSettings(settings_, before));
}

TEST_F(SettingsFormTest, OkChecksTheFolder)
{
    auto form = Make();
    // Spaces alone count as no folder, because the text is trimmed before the check.
    form->edDataDir->setText("   ");
    form->btOK->click();
    EXPECT_EQ(asked_.back(), "warn|Settings|Enter the data folder.");
    EXPECT_NE(form->result(), QDialog::Accepted);

    const std::string missing = dir_.Path() + "new/deep/folder/";
    form->edDataDir->setText(QString::fromStdString(missing));
    // One answer is used per question, in this order: No for this click, Yes for the blocked
    // folder and Yes for the last click, which creates the folder.
    askAnswers_ = {TDialogAnswer::daNo, TDialogAnswer::daYes, TDialogAnswer::daYes};
    form->btOK->click();
    EXPECT_EQ(asked_.back(), "ask|Settings|The folder\r\n" + missing + "\r\ndoes not exist. Create it?");
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_NE(form->result(), QDialog::Accepted);

    // A file where a parent folder should be: the folder cannot be created.
    orvo::testing::WriteTextFile(dir_ / "blocker", "x");
    const std::string blocked = dir_.Path() + "blocker/sub/";
    form->edDataDir->setText(QString::fromStdString(blocked));
    form->btOK->click();
    EXPECT_EQ(asked_.back(), "error|Settings|The folder cannot be created:\r\n" + blocked);
    EXPECT_NE(form->result(), QDialog::Accepted);

    form->edDataDir->setText(QString::fromStdString(missing));
    form->seCloseTimeout->setValue(30);
    // The remaining Yes creates all three missing levels, new, deep and folder, in one go.
    form->btOK->click();
    EXPECT_TRUE(std::filesystem::is_directory(missing));
    EXPECT_EQ(form->result(), QDialog::Accepted);
    form->ApplyTo(settings_);
    EXPECT_EQ(settings_.DataDir, missing);
    EXPECT_EQ(settings_.CloseTimeoutSec, 30);
}

TEST_F(SettingsFormTest, MainWindowSavesAfterOk)
{
    TOrvoMainForm& form = MakeForm();
    std::filesystem::create_directories(dir_ / "main-data");
    // The trigger below does not return until the modal dialog closes, so the steps must be queued
    // first. The zero timer fires inside the dialog's own event loop, when it is the active modal
    // widget.
    QTimer::singleShot(0, qApp,
                       [this]
                       {
                           auto* dialog = dynamic_cast<TSettingsForm*>(QApplication::activeModalWidget());
                           if (!dialog)
                               return;
                           // The folder exists and is given without its last slash: no question
                           // comes up, and the path is stored with the slash.
                           dialog->edDataDir->setText(QString::fromStdString(dir_.Path() + "main-data"));
                           dialog->seBatchTimeout->setValue(5);
                           dialog->btOK->click();
                       });
    form.mnSettings->trigger();
    EXPECT_EQ(form.Settings().DataDir, dir_ / "main-data/");
    // Reads the file from disk again, so this checks what was saved and not what the window holds
    // in memory. The default 0 differs from the expected 5, so a missing key fails as well.
    const platform::TMemIniFile ini(ConfigFile());
    EXPECT_EQ(ini.ReadString("Paths", "DataDir", ""), dir_ / "main-data/");
    EXPECT_EQ(ini.ReadInteger("Process", "BatchTimeoutMin", 0), 5);
    EXPECT_EQ(form.StatusPanel1->toolTip().toStdString(), "Data folder: " + dir_.Path() + "main-data/");
}

} // namespace
} // namespace suite::testing
