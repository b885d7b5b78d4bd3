// The job page offscreen: New, Open, From set and Save with their texts and log lines, the last
// job at start, the profile fields and profiles, the module box, the image list's commands and
// sort, and a batch through the scripted analyser with the page's buttons and its end at close;
// a result job.ini did not take, as the page says it until a later save and guards it from
// another job and from the main window's close.

#include "framework/image/OrvoDebayer.h"
#include "framework/image/OrvoWft.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/os/tests/WriteFaults.h"
#include "suite/controller/OrvoSetAdapters.h"
#include "suite/controller/shared/OrvoProfiles.h"
#include "suite/controller/ui/JobFrameUnit.h"
#include "suite/controller/ui/tests/JobFrameFixture.h"

#include <QImage>
#include <QLabel>
#include <QTest>
#include <csignal>
#include <fstream>
#include <sys/resource.h>

namespace suite::testing
{
namespace
{

using platform::TDialogAnswer;

class JobFrameTest : public JobFrameFixture
{
protected:
    JobFrameTest()
    {
        std::filesystem::create_directories(dir_ / "img");
        for (const char* name : {"a.png", "b.png", "c.png"})
            orvo::testing::WriteTextFile(dir_ / (std::string("img/") + name), name);
    }
    TJobFrame& FrameWithJob()
    {
        TJobFrame& f = MakeFrame();
        f.edJobName->setText("Mirror A");
        f.btJobNew->click();
        openAnswer_ = {dir_ / "img/a.png", dir_ / "img/b.png", dir_ / "img/c.png"};
        f.btImgAdd->click();
        return f;
    }
    // The page with a job, the scripted analyser as OrvoIF with that script and the module chosen.
    TJobFrame& FrameWithAnalyser(const std::string& script)
    {
        const std::string exe = Install(dir_ / "m/OrvoIF");
        std::filesystem::copy_file(ORVO_FAKE_ANALYSER, exe, std::filesystem::copy_options::overwrite_existing);
        orvo::testing::WriteTextFile(dir_ / "m/script.ini", script);
        settings_.Modules = {"OrvoIF=" + exe};
        runner_.LocateAll(&settings_.Modules);
        TJobFrame& f = FrameWithJob();
        f.SetAdapters.WriteJobModuleSet = WriteEmptySet;
        f.cbJobModule->setCurrentIndex(1);
        return f;
    }
    // The set of the scripted analyser's runs: one without images.
    static bool WriteEmptySet(TOrvoJob& job, TOrvoModuleId, std::string& setPath, std::string&)
    {
        setPath = job.SetsDir() + "job.ifset";
        std::ofstream(setPath) << "[Images]\r\nCount=0\r\n";
        return true;
    }
    // The main window with the scripted analyser as OrvoIF and a job whose batch result job.ini
    // did not take (the disk was full when the run ended).
    void FormWithUnsavedResult()
    {
        const std::string exe = Install(dir_ / "bin/OrvoIF");
        std::filesystem::copy_file(ORVO_FAKE_ANALYSER, exe, std::filesystem::copy_options::overwrite_existing);
        orvo::testing::WriteTextFile(dir_ / "bin/script.ini", "result=ok\nrms=28.8\n");
        TOrvoMainForm& form = MakeForm();
        TJobFrame& f = *form.JobFrame;
        f.SetAdapters.WriteJobModuleSet = WriteEmptySet;
        // The job's set is taken as complete: the batch runs without a set-up run first.
        f.SetAdapters.JobHasStoredSetFor = [](const TOrvoJob&, TOrvoModuleId) { return true; };
        f.edJobName->setText("Mirror A");
        f.btJobNew->click();
        openAnswer_ = {dir_ / "img/a.png"};
        f.btImgAdd->click();
        f.cbJobModule->setCurrentIndex(1);
        f.btRunBatch->click();
        ASSERT_EQ(f.RunState().RunKind, TOrvoRunKind::rkBatch);
        {
            // The window's own poll ends the run.
            const platform::testing::TScopedFileSizeLimit full(64);
            ASSERT_TRUE(full.Set());
            ASSERT_TRUE(WaitFor([&] { return f.RunState().RunKind == TOrvoRunKind::rkNone; }));
        }
        ASSERT_EQ(f.Job()->ResultValue("RmsNm"), "28.8");
        ASSERT_FALSE(f.UnsavedReason().empty());
        asked_.clear();
    }
    // The page's poll while a file-size limit below job.ini's size stands in for a full disk.
    void PollOnAFullDisk(TJobFrame& f)
    {
        const platform::testing::TScopedFileSizeLimit full(64);
        ASSERT_TRUE(full.Set());
        f.PollStep();
    }
    // A batch of the page whose result job.ini does not take.
    void BatchNotSaved(TJobFrame& f)
    {
        f.btRunBatch->click();
        ASSERT_EQ(f.RunState().RunKind, TOrvoRunKind::rkBatch);
        ASSERT_TRUE(WaitFor([&] { return !runner_.Running(uint32_t(TOrvoModuleId::omIF)); }));
        PollOnAFullDisk(f);
        ASSERT_EQ(f.RunState().RunKind, TOrvoRunKind::rkNone);
        ASSERT_FALSE(f.UnsavedReason().empty());
    }
};

TEST_F(JobFrameTest, NewOpenFromSetAndSave)
{
    TJobFrame& f = MakeFrame();
    EXPECT_EQ(f.lbJobFolder->text().toStdString(), "no job - New, Open or From set");
    f.btJobSave->setEnabled(true);
    f.btJobSave->click();
    EXPECT_EQ(asked_.back(), "inform|Job|Create or open a job first (New, Open, From set).");

    f.edWave->setText("abc");
    f.btJobNew->click();
    EXPECT_EQ(asked_.back(), "error|New job|Profile: wavelength: not a number");
    EXPECT_EQ(f.Job(), nullptr);

    f.edWave->setText("632.8");
    f.edJobName->setText("Mirror A");
    f.btJobNew->click();
    ASSERT_NE(f.Job(), nullptr);
    const std::string folder = f.Job()->Folder;
    EXPECT_EQ(log_.back(), "Job: new job " + folder);
    EXPECT_TRUE(std::filesystem::exists(folder + "job.ini"));
    EXPECT_EQ(f.lbJobFolder->text().toStdString(),
              platform::ExtractFileName(platform::ExcludeTrailingPathDelimiter(folder)));
    EXPECT_EQ(settings_.LastJob, platform::ExcludeTrailingPathDelimiter(folder));
    EXPECT_DOUBLE_EQ(platform::TMemIniFile(folder + "job.ini").ReadFloat("Profile", "WavelengthNm", 0), 632.8);
    f.cbJobModule->setCurrentIndex(1);
    f.btJobSave->click();
    EXPECT_EQ(log_.back(), "Job: job saved");
    EXPECT_EQ(platform::TMemIniFile(folder + "job.ini").ReadString("Job", "Module", ""), "OrvoIF");

    // Open: a job whose image has gone is opened with the warning.
    openAnswer_ = {dir_ / "img/a.png"};
    f.btImgAdd->click();
    std::filesystem::rename(dir_ / "img/a.png", dir_ / "a-moved.png");
    f.btJobNew->click();
    ASSERT_NE(f.Job()->Folder, folder);
    folderAnswer_ = folder;
    f.btJobOpenClick();
    EXPECT_EQ(asked_[asked_.size() - 2], "folder|Job folder|" + settings_.DataDir + "Jobs");
    EXPECT_EQ(log_.back(), "Job: job opened " + folder);
    EXPECT_EQ(asked_.back(),
              "warn|Open job|Some images are missing or changed - see the list (Find folder after moving them).");
    EXPECT_EQ(Column(2), std::vector<std::string>{"MISSING"});
    folderAnswer_ = dir_ / "nowhere";
    f.btJobOpenClick();
    EXPECT_EQ(asked_.back(), "error|Open job|no job.ini in " + dir_.Path() + "nowhere/");
    EXPECT_EQ(f.Job()->Folder, folder);

    // From set: without a set reader the error is shown; with one the new job is filled.
    orvo::testing::WriteTextFile(dir_ / "test.ifset", "[Images]\nCount=0\n");
    openAnswer_ = {dir_ / "test.ifset"};
    f.btJobFromSetClick();
    EXPECT_EQ(asked_.back(), "error|Job from set|no set reader");
    f.SetAdapters.ReadSetIntoJob = [](TOrvoJob& job, const std::string&, std::string&)
    {
        job.SetModule = "OrvoIF";
        return true;
    };
    f.btJobFromSetClick();
    EXPECT_EQ(log_.back(), "Job: job from " + dir_.Path() + "test.ifset -> " + f.Job()->Folder);
    EXPECT_EQ(f.Job()->SetModule, "OrvoIF");
    EXPECT_NE(f.Job()->Folder.find("-test"), std::string::npos) << f.Job()->Folder;
}

TEST_F(JobFrameTest, AJobFromASetWhoseImagesAreGoneShowsThemMissingAtOnce)
{
    TJobFrame& f = MakeFrame();
    f.SetAdapters = MakeSetAdapters();
    orvo::testing::WriteTextFile(dir_ / "gone.shset", "[Images]\nCount=3\n[Image1]\nFile=img/a.png\n"
                                                      "[Image2]\nFile=img/gone.png\n[Image3]\nFile=img/b.png\n");
    openAnswer_ = {dir_ / "gone.shset"};
    QTest::mouseClick(f.btJobFromSet, Qt::LeftButton);
    ASSERT_NE(f.Job(), nullptr);
    EXPECT_EQ(Column(2), (std::vector<std::string>{"ok", "MISSING", "ok"}));
    EXPECT_EQ(f.lbImgCount->text().toStdString(), "3 image(s), 1 not ok");
    EXPECT_EQ(asked_.back(),
              "warn|Job from set|Some images are missing or changed - see the list (Find folder after moving them).");
}

TEST_F(JobFrameTest, EveryFieldIsNamedAndUnknownValuesSayWhatTheyMean)
{
    TJobFrame& f = MakeFrame();
    f.SetAdvanced(true);
    f.show();
    // Each field has a visible label that names it.
    const std::vector<std::pair<QWidget*, std::string>> named = {
        {f.edJobName, "Job name:"}, {f.cbTestType, "Test:"}, {f.cbChannel, "Channel:"}, {f.cbStackMethod, "Stacking:"}};
    for (const auto& [field, caption] : named)
    {
        const QLabel* label = nullptr;
        for (const QLabel* l : f.findChildren<QLabel*>())
            if (l->buddy() == field)
                label = l;
        ASSERT_NE(label, nullptr) << field->objectName().toStdString();
        EXPECT_EQ(label->text().toStdString(), caption);
        EXPECT_TRUE(label->isVisible()) << caption;
    }
    // A radius of curvature and a pixel of 0 are not numbers the user typed: the fields stay
    // empty and say what an empty field means; reading them back gives the same profile.
    EXPECT_EQ(f.edRoc->text().toStdString(), "");
    EXPECT_EQ(f.edRoc->placeholderText().toStdString(), "2 x focal length");
    EXPECT_EQ(f.edPixel->text().toStdString(), "");
    EXPECT_EQ(f.edPixel->placeholderText().toStdString(), "unknown");
    f.edJobName->setText("Mirror A");
    f.btJobNew->click();
    ASSERT_NE(f.Job(), nullptr);
    EXPECT_EQ(f.Job()->Profile.RocMm, 0);
    EXPECT_EQ(f.Job()->Profile.PixelUm, 0);
    f.edPixel->setText("3.75");
    EXPECT_DOUBLE_EQ(f.Job()->Profile.PixelUm, 3.75);
    f.edPixel->clear();
    EXPECT_EQ(f.Job()->Profile.PixelUm, 0);
    platform::testing::KeepShot(&f, "controller_jobpage_labels");
}

TEST_F(JobFrameTest, LastJobAtStartAlsoByBareName)
{
    TJobFrame& f = FrameWithJob();
    const std::string folder = f.Job()->Folder;
    frame_.reset();
    settings_.LastJob = platform::ExtractFileName(platform::ExcludeTrailingPathDelimiter(folder));
    log_.clear();
    TJobFrame& again = MakeFrame();
    ASSERT_NE(again.Job(), nullptr);
    EXPECT_EQ(again.Job()->Folder, folder);
    EXPECT_EQ(again.edJobName->text().toStdString(), "Mirror A");
    EXPECT_EQ(again.lbImgCount->text().toStdString(), "3 image(s)");
    EXPECT_TRUE(log_.empty());
}

TEST_F(JobFrameTest, ProfileFieldsProfilesAndModuleBox)
{
    TJobFrame& f = FrameWithJob();
    f.edObstruction->setText("12.5");
    EXPECT_DOUBLE_EQ(f.Job()->Profile.ObstructionRatio, 0.125);
    // Invalid input leaves the job's profile as it was.
    f.edWave->setText("1,5");
    EXPECT_DOUBLE_EQ(f.Job()->Profile.WavelengthNm, 550);
    f.edWave->setText("632,8");
    EXPECT_DOUBLE_EQ(f.Job()->Profile.WavelengthNm, 632.8);
    TOrvoProfile p = f.Job()->Profile;
    p.ObstructionRatio = 0.123456789012345;
    f.ShowProfile(p);
    EXPECT_EQ(f.edObstruction->text().toStdString(), "12.3456789012");

    f.cbProfile->setEditText("Newton 200");
    f.btProfileSave->click();
    EXPECT_EQ(log_.back(), "Job: profile saved: " + ProfileFileName("Newton 200"));
    ASSERT_GE(f.cbProfile->findText("Newton 200"), 0);
    f.edDiameter->setText("0");
    f.btProfileSave->click();
    EXPECT_EQ(asked_.back(), "error|Profile|Not saved: diameter must be positive");
    f.edDiameter->setText("300");
    f.cbProfile->setCurrentIndex(f.cbProfile->findText("Newton 200"));
    f.cbProfileSelect();
    EXPECT_EQ(f.edDiameter->text().toStdString(), "200");

    f.cbJobModule->setCurrentIndex(4);
    EXPECT_EQ(f.Job()->Module, "OrvoRoddier");
    ASSERT_EQ(f.cbJobModule->count(), 5);
    EXPECT_EQ(f.cbJobModule->itemText(0).toStdString(), "OrvoRonchi (Ronchi test)");
}

TEST_F(JobFrameTest, ImageCommandsOnASortedList)
{
    TJobFrame& f = FrameWithJob();
    EXPECT_EQ(f.lbImgCount->text().toStdString(), "3 image(s)");
    for (int i = 0; i < 3; ++i)
    {
        f.Job()->Images[size_t(i)].Quality.Valid = i != 1;
        f.Job()->Images[size_t(i)].Quality.Score = 0.2 + i;
    }
    f.lvJobImagesColumnClick(9);
    EXPECT_EQ(Column(1), (std::vector<std::string>{"c.png", "a.png", "b.png"}));
    // Remove the first two rows of the sorted list: exactly their images go.
    f.lvJobImages->topLevelItem(0)->setSelected(true);
    f.lvJobImages->topLevelItem(1)->setSelected(true);
    f.btImgRemove->click();
    EXPECT_EQ(log_.back(), "Job: 2 image(s) removed from the job (the files stay)");
    ASSERT_EQ(f.Job()->Images.size(), 1u);
    EXPECT_EQ(f.Job()->Images[0].File, "b.png");
    // Score sorts descending at once, so the second click returns to the list's order.
    f.lvJobImagesColumnClick(9);
    EXPECT_EQ(f.SortColumn, -1);

    // Find folder: the images moved to another folder.
    std::filesystem::create_directories(dir_ / "moved");
    std::filesystem::copy_file(dir_ / "img/b.png", dir_ / "moved/b.png");
    folderAnswer_ = dir_ / "elsewhere";
    std::filesystem::create_directories(dir_ / "elsewhere");
    f.btImgRemap->click();
    EXPECT_EQ(asked_.back(), "warn|Find folder|1 image(s) of the job are not in this folder.");
    folderAnswer_ = dir_ / "moved";
    f.btImgRemap->click();
    EXPECT_EQ(log_.back(), "Job: images found in " + dir_.Path() + "moved/");

    askAnswers_ = {TDialogAnswer::daNo, TDialogAnswer::daYes};
    f.btImgClear->click();
    EXPECT_EQ(asked_.back(), "ask|Job|Remove all images from the job? (The files stay.)");
    EXPECT_EQ(f.Job()->Images.size(), 1u);
    f.btImgClear->click();
    EXPECT_TRUE(f.Job()->Images.empty());
    EXPECT_EQ(f.lbImgCount->text().toStdString(), "0 image(s)");
    EXPECT_FALSE(f.btImgRemove->isEnabled());
    EXPECT_FALSE(f.btRunBatch->isEnabled());
}

TEST_F(JobFrameTest, BatchButtonsAndTheCloseDuringABatch)
{
    const std::string exe = Install(dir_ / "m/OrvoIF");
    std::filesystem::copy_file(ORVO_FAKE_ANALYSER, exe, std::filesystem::copy_options::overwrite_existing);
    orvo::testing::WriteTextFile(dir_ / "m/script.ini", "hang=1\n");
    settings_.Modules = {"OrvoIF=" + exe};
    runner_.LocateAll(&settings_.Modules);
    TJobFrame& f = FrameWithJob();
    f.SetAdapters.WriteJobModuleSet = [](TOrvoJob& job, TOrvoModuleId, std::string& setPath, std::string&)
    {
        setPath = job.SetsDir() + "job.ifset";
        std::ofstream(setPath) << "[Images]\r\nCount=0\r\n";
        return true;
    };
    f.cbJobModule->setCurrentIndex(1);
    f.btRunBatch->click();
    ASSERT_EQ(f.RunState().RunKind, TOrvoRunKind::rkBatch) << (asked_.empty() ? "" : asked_.back());
    EXPECT_EQ(f.btRunBatch->text().toStdString(), "Stop");
    EXPECT_TRUE(f.btRunBatch->isEnabled());
    EXPECT_FALSE(f.btImgAdd->isEnabled());
    EXPECT_FALSE(f.btRunOpen->isEnabled());
    EXPECT_FALSE(f.cbJobModule->isEnabled());
    EXPECT_EQ(f.lbRunState->text().toStdString(), "Evaluating in OrvoIF ...");
    const std::string folder = f.Job()->Folder;
    // The window closes during the batch: without an earlier result the job was interrupted.
    f.Done();
    EXPECT_EQ(platform::TMemIniFile(folder + "job.ini").ReadString("Job", "State", ""), "interrupted");
}

// "2x0" in Diameter: saving or evaluating names the field and writes nothing, neither the job
// nor the module's set, and no module is started; the job keeps the diameter it had, also when
// an image command saves it meanwhile (the field's "2" typed before the "x" does not reach it).
TEST_F(JobFrameTest, AFieldThatHoldsNoNumberIsRefusedAndNothingIsWrittenOrRun)
{
    const std::string exe = Install(dir_ / "m/OrvoIF");
    std::filesystem::copy_file(ORVO_FAKE_ANALYSER, exe, std::filesystem::copy_options::overwrite_existing);
    settings_.Modules = {"OrvoIF=" + exe};
    runner_.LocateAll(&settings_.Modules);
    TJobFrame& f = FrameWithJob();
    int setsWritten = 0;
    f.SetAdapters.WriteJobModuleSet = [&](TOrvoJob& job, TOrvoModuleId, std::string& setPath, std::string&)
    {
        ++setsWritten;
        setPath = job.SetsDir() + "job.ifset";
        std::ofstream(setPath) << "[Images]\r\nCount=0\r\n";
        return true;
    };
    f.cbJobModule->setCurrentIndex(1);
    const std::string ini = f.Job()->Folder + "job.ini";
    const double diameter = platform::TMemIniFile(ini).ReadFloat("Profile", "DiameterMm", 0);
    ASSERT_GT(diameter, 0);
    f.edDiameter->clear();
    QTest::keyClicks(f.edDiameter, "2x0");
    const std::string refused = "error|Job|Profile: diameter: not a number";
    f.btJobSave->click();
    EXPECT_EQ(asked_.back(), refused);
    EXPECT_EQ(f.edDiameter->text().toStdString(), "2x0"); // kept for the user to mend
    f.btRunBatch->click();
    EXPECT_EQ(asked_.back(), refused);
    EXPECT_NE(f.RunState().RunKind, TOrvoRunKind::rkBatch);
    EXPECT_EQ(setsWritten, 0);
    openAnswer_ = {dir_ / "img/a.png"};
    f.btImgAdd->click();
    EXPECT_DOUBLE_EQ(platform::TMemIniFile(ini).ReadFloat("Profile", "DiameterMm", 0), diameter);
    EXPECT_DOUBLE_EQ(f.Job()->Profile.DiameterMm, diameter);

    f.edDiameter->setText("250");
    f.btJobSave->click();
    EXPECT_EQ(log_.back(), "Job: job saved");
    EXPECT_DOUBLE_EQ(platform::TMemIniFile(ini).ReadFloat("Profile", "DiameterMm", 0), 250);
}

TEST_F(JobFrameTest, StopEndsTheBatchAndDoneKeepsAnEarlierResult)
{
    const std::string exe = Install(dir_ / "m/OrvoIF");
    std::filesystem::copy_file(ORVO_FAKE_ANALYSER, exe, std::filesystem::copy_options::overwrite_existing);
    orvo::testing::WriteTextFile(dir_ / "m/script.ini", "hang=1\n");
    settings_.Modules = {"OrvoIF=" + exe};
    runner_.LocateAll(&settings_.Modules);
    TJobFrame& f = FrameWithJob();
    f.SetAdapters.WriteJobModuleSet = [](TOrvoJob& job, TOrvoModuleId, std::string& setPath, std::string&)
    {
        setPath = job.SetsDir() + "job.ifset";
        std::ofstream(setPath) << "[Images]\r\nCount=0\r\n";
        return true;
    };
    f.Job()->State = "done";
    f.Job()->Results = {{"Module", "OrvoIF"}, {"RmsNm", "10"}};
    f.cbJobModule->setCurrentIndex(1);
    f.btRunBatch->click();
    ASSERT_EQ(f.RunState().RunKind, TOrvoRunKind::rkBatch);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir_ / "m/ready"); }));
    f.btRunBatch->click();
    EXPECT_EQ(f.lbRunState->text().toStdString(), "Stopping ...");
    ASSERT_TRUE(WaitFor(
        [&]
        {
            f.PollStep();
            return f.RunState().RunKind == TOrvoRunKind::rkNone;
        }));
    EXPECT_EQ(f.btRunBatch->text().toStdString(), "Evaluate (batch)");
    EXPECT_EQ(f.Job()->State, "done");
    EXPECT_EQ(f.Job()->ResultValue("RmsNm"), "10");
    EXPECT_NE(f.mmJobResult->toPlainText().toStdString().find("OrvoIF, , exit code , job done"), std::string::npos)
        << f.mmJobResult->toPlainText().toStdString();
}

// A batch whose result job.ini does not take (a full disk, stood in for by a file-size limit)
// says so in the state line instead of "Done", the folder label marks the job unsaved and the
// main window hears why; Save stores the result once the disk takes it and the mark goes.
TEST_F(JobFrameTest, AResultJobIniDidNotTakeIsMarkedUnsavedUntilSaved)
{
    const std::string exe = Install(dir_ / "m/OrvoIF");
    std::filesystem::copy_file(ORVO_FAKE_ANALYSER, exe, std::filesystem::copy_options::overwrite_existing);
    orvo::testing::WriteTextFile(dir_ / "m/script.ini", "result=ok\nrms=28.8\n");
    settings_.Modules = {"OrvoIF=" + exe};
    runner_.LocateAll(&settings_.Modules);
    TJobFrame& f = FrameWithJob();
    std::vector<std::string> told;
    f.OnSaveState = [&](const std::string& error) { told.push_back(error); };
    f.SetAdapters.WriteJobModuleSet = [](TOrvoJob& job, TOrvoModuleId, std::string& setPath, std::string&)
    {
        setPath = job.SetsDir() + "job.ifset";
        std::ofstream(setPath) << "[Images]\r\nCount=0\r\n";
        return true;
    };
    f.cbJobModule->setCurrentIndex(1);
    const std::string folderName = f.lbJobFolder->text().toStdString();
    f.btRunBatch->click();
    ASSERT_EQ(f.RunState().RunKind, TOrvoRunKind::rkBatch);
    ASSERT_TRUE(WaitFor([&] { return !runner_.Running(uint32_t(TOrvoModuleId::omIF)); }));
    told.clear();
    {
        const platform::testing::TScopedFileSizeLimit full(64);
        ASSERT_TRUE(full.Set());
        f.PollStep();
    }
    ASSERT_EQ(f.RunState().RunKind, TOrvoRunKind::rkNone);
    EXPECT_NE(f.lbRunState->text().toStdString().rfind("Done", 0), 0u) << f.lbRunState->text().toStdString();
    const std::string error = told.empty() ? "" : told.back();
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find("job.ini"), std::string::npos) << error;
    EXPECT_EQ(f.lbRunState->text().toStdString(), "The job was not saved: " + error);
    EXPECT_EQ(f.lbJobFolder->text().toStdString(), "not saved - " + folderName);
    EXPECT_EQ(f.UnsavedReason(), error);
    const std::string ini = f.Job()->Folder + "job.ini";
    EXPECT_NE(platform::TMemIniFile(ini).ReadString("Result", "RmsNm", ""), "28.8");
    EXPECT_NE(f.mmJobResult->toPlainText().toStdString().find("RMS 28.8 nm"), std::string::npos);

    f.btJobSave->click();
    EXPECT_EQ(told.back(), "");
    EXPECT_EQ(f.lbJobFolder->text().toStdString(), folderName);
    EXPECT_EQ(platform::TMemIniFile(ini).ReadString("Result", "RmsNm", ""), "28.8");
    EXPECT_EQ(platform::TMemIniFile(ini).ReadString("Job", "State", ""), "done");
}

TEST_F(JobFrameTest, ForbiddenNamesAndADataFolderThatIsAFile)
{
    TJobFrame& f = MakeFrame();
    f.edJobName->setText("a/b:c*?\"<>|");
    f.btJobNew->click();
    ASSERT_NE(f.Job(), nullptr) << (asked_.empty() ? "" : asked_.back());
    EXPECT_TRUE(std::filesystem::is_directory(f.Job()->Folder));
    EXPECT_EQ(platform::ExtractFilePath(platform::ExcludeTrailingPathDelimiter(f.Job()->Folder)),
              settings_.DataDir + "Jobs/");
    const std::string folder = f.Job()->Folder;

    // A name longer than a folder name may be: the folder's error, and the open job stays.
    f.edJobName->setText(QString::fromStdString(std::string(300, 'n')));
    f.btJobNew->click();
    EXPECT_EQ(asked_.back().rfind("error|New job|cannot create the job folder ", 0), 0u) << asked_.back();
    EXPECT_EQ(f.Job()->Folder, folder);

    orvo::testing::WriteTextFile(dir_ / "plainfile", "x");
    settings_.DataDir = dir_ / "plainfile/";
    f.edJobName->setText("ok");
    f.btJobNew->click();
    EXPECT_EQ(asked_.back().rfind("error|New job|", 0), 0u) << asked_.back();
    EXPECT_EQ(f.Job()->Folder, folder);
}

TEST_F(JobFrameTest, PreviewOfTheSelectedImage)
{
    QImage big(1300, 700, QImage::Format_Grayscale8);
    big.fill(90);
    ASSERT_TRUE(big.save(QString::fromStdString(dir_ / "img/big.png")));
    QImage small(400, 300, QImage::Format_Grayscale8);
    small.fill(30);
    ASSERT_TRUE(small.save(QString::fromStdString(dir_ / "img/small.png")));
    TJobFrame& f = MakeFrame();
    f.btJobNew->click();
    openAnswer_ = {dir_ / "img/big.png", dir_ / "img/small.png", dir_ / "img/a.png"};
    f.btImgAdd->click();
    f.Job()->Images[0].Quality.Valid = true;
    f.Job()->Images[0].Quality.Score = 0.756;
    f.Job()->Images[1].Use = TOrvoImageUse::oiuRejectedManual;
    struct Case
    {
        int row;
        const char* text;
        int32_t bin;
    };
    const Case cases[] = {{0, "#1  score 0.76", 3}, {1, "#2  REJECTED", 1}};
    for (const Case& c : cases)
    {
        f.lvJobImages->setCurrentItem(f.lvJobImages->topLevelItem(c.row));
        EXPECT_EQ(f.ShownIndex, c.row);
        EXPECT_EQ(f.PreviewText, c.text);
        EXPECT_EQ(f.PreviewBin, c.bin);
        EXPECT_FALSE(f.imgJobFrame->Picture().Empty());
    }
    // A file that is no picture: the picture shows the loader's error.
    f.lvJobImages->setCurrentItem(f.lvJobImages->topLevelItem(2));
    EXPECT_FALSE(f.PreviewText.empty());
    EXPECT_EQ(f.PreviewBin, 0);
    EXPECT_FALSE(f.imgJobFrame->Picture().Empty());
}

TEST_F(JobFrameTest, ResultMemoAndMap)
{
    TJobFrame& f = FrameWithJob();
    const std::string wft = f.Job()->Folder + "out/OrvoIF/wavefront.wft";
    std::filesystem::create_directories(f.Job()->Folder + "out/OrvoIF");
    framework::TDoubleImage map;
    framework::TByteMask mask;
    framework::NewDoubleImage(map, 32, 32, 0);
    mask = framework::TByteMask(32, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
        {
            const double r2 = (x - 15.5) * (x - 15.5) + (y - 15.5) * (y - 15.5);
            mask[y][x] = r2 < 15 * 15 ? 1 : 0;
            map[y][x] = 0.05 * r2;
        }
    framework::SaveWft(wft, map, mask, false, 632.8, 200, 2000, 0, 0, 0);
    f.Job()->State = "done";
    f.Job()->Results = {{"Module", "OrvoIF"},
                        {"Time", "2026-03-14 21:05:09"},
                        {"ExitCode", "0"},
                        {"Summary", "RMS 20 nm"},
                        {"Line1", "first"},
                        {"Line2", "second"},
                        {"Wft", "out/OrvoIF/wavefront.wft"}};
    f.ShowResult();
    EXPECT_EQ(f.mmJobResult->toPlainText().toStdString(),
              "OrvoIF, 2026-03-14 21:05:09, exit code 0, job done\nRMS 20 nm\n\nfirst\nsecond\n\nMap: " + wft);
    EXPECT_FALSE(f.imgJobMap->Picture().Empty());

    orvo::testing::WriteTextFile(wft, "garbage\n");
    f.ShowResult();
    EXPECT_TRUE(f.imgJobMap->Picture().Empty());
    EXPECT_NE(f.mmJobResult->toPlainText().toStdString().find("\nmap: not a .wft file"), std::string::npos)
        << f.mmJobResult->toPlainText().toStdString();
}

// What the page says of a result job.ini did not take, and says once a later save has taken it:
// the state line and the result panel's first line, after a batch and after a setup run whose
// module was closed with its result unsaved.
TEST_F(JobFrameTest, AResultSavedLaterIsNoLongerSaidToBeUnsaved)
{
    const struct
    {
        const char* name;
        bool setup;
        const char* lineOnceSaved; // the state line's start after the later save
    } cases[] = {
        {"batch", false, "Done: RMS 28.8 nm"},
        {"setup run closed", true, "OrvoIF closed"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TJobFrame& f = FrameWithAnalyser(c.setup ? "twice=1\nrms=28.8\n" : "result=ok\nrms=28.8\n");
        if (c.setup)
        {
            f.SetAdapters.JobHasStoredSetFor = [](const TOrvoJob&, TOrvoModuleId) { return false; };
            f.btRunBatch->click();
            ASSERT_EQ(f.RunState().RunKind, TOrvoRunKind::rkOpen);
            const std::string result = f.Job()->ModuleOutDir("OrvoIF") + "result.ini";
            ASSERT_TRUE(
                WaitFor([&] { return platform::TMemIniFile(result).ReadString("Result", "RmsNm", "") == "29.8"; }));
            PollOnAFullDisk(f);
            ASSERT_FALSE(f.UnsavedReason().empty());
            runner_.Kill(uint32_t(TOrvoModuleId::omIF));
            ASSERT_TRUE(WaitFor([&] { return !runner_.Running(uint32_t(TOrvoModuleId::omIF)); }));
            f.PollStep();
            ASSERT_EQ(f.RunState().RunKind, TOrvoRunKind::rkNone);
            EXPECT_EQ(f.lbRunState->text().toStdString(),
                      "OrvoIF closed - the job was not saved: " + f.UnsavedReason());
        }
        else
        {
            BatchNotSaved(f);
            EXPECT_EQ(f.lbRunState->text().toStdString(), "The job was not saved: " + f.UnsavedReason());
        }
        const auto firstLine = [&f]
        { return f.mmJobResult->toPlainText().toStdString().substr(0, f.mmJobResult->toPlainText().indexOf('\n')); };
        EXPECT_NE(firstLine().find(", job done (not saved)"), std::string::npos) << firstLine();

        f.btJobSave->click();
        EXPECT_EQ(f.UnsavedReason(), "");
        EXPECT_EQ(f.lbRunState->text().toStdString().rfind(c.lineOnceSaved, 0), 0u)
            << f.lbRunState->text().toStdString();
        EXPECT_EQ(f.lbRunState->text().toStdString().find("not saved"), std::string::npos);
        EXPECT_EQ(firstLine().find("not saved"), std::string::npos) << firstLine();
        EXPECT_NE(firstLine().find(", job done"), std::string::npos) << firstLine();
    }
}

// A result job.ini did not take is not dropped unasked by New, Open or From set: the page asks,
// and on No keeps the job and its result; on Yes the other job is opened.
TEST_F(JobFrameTest, AnUnsavedResultIsDroppedOnlyOnTheUsersWord)
{
    TJobFrame& f = FrameWithAnalyser("result=ok\nrms=28.8\n");
    const std::string other = f.Job()->Folder;
    f.btJobNew->click();
    openAnswer_ = {dir_ / "img/a.png"};
    f.btImgAdd->click();
    BatchNotSaved(f);
    const std::string folder = f.Job()->Folder;
    ASSERT_NE(folder, other);
    orvo::testing::WriteTextFile(dir_ / "test.ifset", "[Images]\nCount=0\n");
    f.SetAdapters.ReadSetIntoJob = [](TOrvoJob&, const std::string&, std::string&) { return true; };
    const std::string question = "The job Mirror A was not saved: " + f.UnsavedReason() +
                                 ". Its unsaved result and changes are lost when another job is opened. Continue?";
    const struct
    {
        const char* title;
        std::function<void()> click;
    } actions[] = {
        {"New job", [&] { f.btJobNew->click(); }},
        {"Open job", [&] { f.btJobOpenClick(); }},
        {"Job from set", [&] { f.btJobFromSetClick(); }},
    };
    const auto jobs = platform::testing::FolderEntries(settings_.DataDir + "Jobs");
    for (const auto& a : actions)
    {
        SCOPED_TRACE(a.title);
        folderAnswer_ = other;
        openAnswer_ = {dir_ / "test.ifset"};
        asked_.clear();
        askAnswers_ = {TDialogAnswer::daNo};
        {
            // The disk still takes no job.ini.
            const platform::testing::TScopedFileSizeLimit full(64);
            ASSERT_TRUE(full.Set());
            a.click();
        }
        EXPECT_NE(std::find(asked_.begin(), asked_.end(), std::string("ask|") + a.title + "|" + question), asked_.end())
            << ::testing::PrintToString(asked_);
        EXPECT_EQ(f.Job()->Folder, folder);
        EXPECT_EQ(f.Job()->ResultValue("RmsNm"), "28.8");
        EXPECT_FALSE(f.UnsavedReason().empty());
        EXPECT_EQ(platform::testing::FolderEntries(settings_.DataDir + "Jobs"), jobs);
    }
    askAnswers_ = {TDialogAnswer::daYes};
    folderAnswer_ = other;
    {
        const platform::testing::TScopedFileSizeLimit full(64);
        ASSERT_TRUE(full.Set());
        f.btJobOpenClick();
    }
    EXPECT_EQ(f.Job()->Folder, other);
}

// Closing the window with a result job.ini did not take asks as New and Open do, before the exit
// box of the running modules (whose Yes would end them): Cancel or No keep the window open with
// the job, its result (which a later close saves when it can) and the modules; Yes goes on to the
// exit box and closes without the job. A close by SIGTERM, which nobody attends, asks nothing and
// says in the log what was not saved.
TEST_F(JobFrameTest, ClosingTheWindowDropsAnUnsavedResultOnlyOnTheUsersWord)
{
    const struct
    {
        const char* name;
        TDialogAnswer answer;
        bool term;
        bool closes;
    } cases[] = {
        {"Cancel", TDialogAnswer::daCancel, false, false},
        {"No", TDialogAnswer::daNo, false, false},
        {"Yes", TDialogAnswer::daYes, false, true},
        {"SIGTERM", TDialogAnswer::daCancel, true, true},
    };
    Install(dir_ / "bin/OrvoFoucault");
    const auto isExitBox = [](const std::string& asked) { return asked.rfind("ask|Exit|Running modules: ", 0) == 0; };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(FormWithUnsavedResult());
        TOrvoMainForm& form = *form_;
        TJobFrame& f = *form.JobFrame;
        const std::string folder = f.Job()->Folder;
        const std::string reason = f.UnsavedReason();
        const std::string question = "ask|Exit|The job Mirror A was not saved: " + reason +
                                     ". Its unsaved result and changes are lost when OrvoAnalyser closes. Continue?";
        const uint32_t foucault = uint32_t(TOrvoModuleId::omFoucault);
        const std::string ready = dir_ / (std::string("ready-") + c.name);
        std::string error;
        ASSERT_TRUE(form.Runner().Start(foucault, {"honour", ready}, error)) << error;
        ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(ready); }));
        // After the job's question the exit box leaves the module running.
        askAnswers_ = {c.answer, TDialogAnswer::daNo};
        bool closed = false;
        {
            // The disk still takes no job.ini.
            const platform::testing::TScopedFileSizeLimit full(64);
            ASSERT_TRUE(full.Set());
            if (c.term)
            {
                form.show();
                ::raise(SIGTERM);
                closed = WaitFor([&] { return !form.isVisible(); });
            }
            else
                closed = form.close();
        }
        EXPECT_EQ(closed, c.closes);
        EXPECT_TRUE(form.Runner().Running(foucault));
        std::vector<std::string> questions;
        std::copy_if(asked_.begin(), asked_.end(), std::back_inserter(questions),
                     [](const std::string& a) { return a.rfind("ask|", 0) == 0; });
        if (c.term)
        {
            EXPECT_TRUE(questions.empty()) << ::testing::PrintToString(questions);
            EXPECT_TRUE(LogHas("Job: closed without saving the job: " + reason)) << ::testing::PrintToString(Log());
        }
        else
        {
            ASSERT_EQ(questions.size(), c.closes ? 2u : 1u) << ::testing::PrintToString(questions);
            EXPECT_EQ(questions[0], question);
            if (c.closes)
            {
                EXPECT_TRUE(isExitBox(questions[1])) << questions[1];
            }
        }
        if (c.closes)
            continue;
        ASSERT_NE(f.Job(), nullptr);
        EXPECT_EQ(f.Job()->Folder, folder);
        EXPECT_EQ(f.Job()->ResultValue("RmsNm"), "28.8");
        EXPECT_EQ(f.UnsavedReason(), reason);
        asked_.clear();
        askAnswers_ = {TDialogAnswer::daNo};
        EXPECT_TRUE(form.close());
        ASSERT_EQ(asked_.size(), 1u) << ::testing::PrintToString(asked_);
        EXPECT_TRUE(isExitBox(asked_[0])) << asked_[0];
        EXPECT_EQ(platform::TMemIniFile(folder + "job.ini").ReadString("Result", "RmsNm", ""), "28.8");
    }
}

} // namespace
} // namespace suite::testing
