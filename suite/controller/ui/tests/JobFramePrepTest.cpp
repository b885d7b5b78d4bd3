// The job page's preparation row and capture group offscreen, driven as a user would: grading
// with Busy held and the window responsive (a timer of the test keeps firing), Keep best, Use /
// reject (also Space), Stack, the calibration question's three answers, the cameras' choice list,
// and "Measure" with the scripted camera program (its button, Stop, the refusals, the evaluation
// that follows).

#include "suite/controller/ui/JobFramePrep.h"

#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "services/OrvoStack.h"
#include "services/tests/StarFieldFixtures.h"
#include "services/tests/SuiteTestTools.h"
#include "suite/controller/ui/JobFrameUnit.h"
#include "suite/controller/ui/tests/JobFrameFixture.h"

#include <QTest>
#include <QTimer>
#include <fstream>

namespace suite::testing
{
namespace
{

using platform::TDialogAnswer;

// Fixture for the preparation row and the capture group. It answers the two dialogs the base
// fixture leaves open, the three-way question and the choice list, and records each with Record,
// so tests read them in asked_ beside the other questions. Both default to cancelling: a test that
// expects a change has to set chooseAnswer_ or listAnswer_ before the click.
class JobFramePrepTest : public JobFrameFixture
{
protected:
    // The lambdas capture this and read the answer members only when a dialog is opened, so it
    // does no harm that those members are declared, and so initialised, after choose_ and list_.
    JobFramePrepTest()
        : choose_(platform::TDialogAnswers{.Choose =
                                               [this](QWidget*, const std::string& title, const std::string& text,
                                                      const std::vector<int32_t>& results)
                                           {
                                               Record("choose", title, text);
                                               EXPECT_EQ(results.size(), 3u);
                                               return chooseAnswer_;
                                           }}),
          list_(TJobPrepAnswers{.ChooseItem = [this](QWidget*, const std::string& title, const std::string& prompt,
                                                     const std::vector<std::string>& items, int32_t& index)
                                {
                                    Record("list", title, prompt);
                                    listItems_ = items;
                                    // A negative answer plays the user cancelling the list; index
                                    // is then left as the page passed it.
                                    if (listAnswer_ < 0)
                                        return false;
                                    index = listAnswer_;
                                    return true;
                                }})
    {
        std::filesystem::create_directories(dir_ / "lights");
    }
    // A job of star frames whose sharpness falls with the number (sigma 1.4 + 0.1 n).
    TJobFrame& FrameWithStars(int count, int size = 96)
    {
        // The stars are drawn once and copied for each frame, so all frames show the same field
        // and differ in star width and seed. The finished paths go into openAnswer_, the reply to
        // the file dialog that btImgAdd opens at the end.
        testing::TFieldParams f;
        f.Width = f.Height = size;
        const auto stars = testing::RandomStars(f, 12, 2.0, 10, 12, 3);
        openAnswer_.clear();
        for (int n = 0; n < count; ++n)
        {
            auto s = stars;
            for (auto& star : s)
            {
                // The width repeats every ten frames: numbers 0, 10, 20 get sigma 1.4 and numbers
                // 9, 19, 29 get 2.3. A job of 100 frames therefore has ten equally wide sharpest
                // ones, while jobs of up to ten frames have a single best, number 0.
                star.Sigma = 1.4 + 0.1 * (n % 10);
                star.Flux *= 3;
            }
            f.Seed = uint64_t(n + 1);
            // Starting at 100 keeps the number at three digits (f100 to f199 for 100 frames), so
            // the order by name is also the order by number.
            const std::string file = dir_ / ("lights/f" + std::to_string(100 + n) + ".fits");
            // The exposure card matters to the measuring test: its sequence takes "exposure 5 s"
            // from the images of the job.
            SaveFloatFits(file, testing::RenderField(f, s), {"EXPTIME =                  5.0"});
            openAnswer_.push_back(file);
        }
        // MakeFrame runs Init with settings_, so a test that wants its own settings shown in the
        // page's boxes fills them in before calling this method.
        TJobFrame& frame = MakeFrame();
        frame.edJobName->setText("Stars");
        frame.btJobNew->click();
        frame.btImgAdd->click();
        return frame;
    }
    // Compares whole log lines; a part of a line is not found.
    bool LogHas(const std::string& line) const { return std::find(log_.begin(), log_.end(), line) != log_.end(); }

    platform::TScopedDialogAnswers choose_;
    TScopedJobPrepAnswers list_;
    // Cancel leaves the job as it is, so a question a test did not prepare for changes nothing.
    int32_t chooseAnswer_ = int32_t(TDialogAnswer::daCancel);
    // Index of the entry to pick in the choice list, negative to cancel.
    int32_t listAnswer_ = -1;
    std::vector<std::string> listItems_;
};

TEST_F(JobFramePrepTest, GradingHoldsBusyAndKeepsTheWindowResponsive)
{
    TJobFrame& f = FrameWithStars(100, 64);
    ASSERT_EQ(f.Job()->Images.size(), 100u);
    // Keep best needs scores: before any grading it only informs the user.
    f.btImgKeep->click();
    EXPECT_EQ(asked_.back(), "inform|Job|Evaluate the quality of the images first.");

    int fired = 0, busy = 0;
    std::string counted;
    QTimer timer;
    // With interval 0 the timer fires whenever events are processed, so fired counts how often
    // grading lets the window react.
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout,
                     [&]
                     {
                         ++fired;
                         if (f.IsBusy() && !f.btJobSave->isEnabled() && !f.btRunBatch->isEnabled() &&
                             !f.btImgQuality->isEnabled() && !f.btMeasure->isEnabled())
                             ++busy;
                         // The poll returns at once and other commands are refused meanwhile.
                         f.PollStep();
                         // The handler is called directly because click() on a disabled button
                         // does nothing. This shows that the handler itself refuses to start a
                         // second grading inside the first.
                         f.btImgQualityClick();
                         counted = f.lbImgCount->text().toStdString();
                     });
    timer.start();
    // The click returns only when grading has ended; the timer's callbacks run inside this call,
    // and so the counts can be checked right after it.
    f.btImgQuality->click();
    timer.stop();
    // For 100 images this asks for one firing per two images on average. Equality of busy and
    // fired below means that not a single firing found the page idle or one of the four buttons
    // enabled.
    EXPECT_GE(fired, 50);
    EXPECT_EQ(busy, fired);
    EXPECT_EQ(counted, "quality 100 / 100");
    EXPECT_FALSE(f.IsBusy());
    EXPECT_TRUE(f.btJobSave->isEnabled());
    EXPECT_EQ(log_.back(), "Job: quality of 100 image(s) evaluated");
    // One reference (the sharpest of the first frames); every row scored.
    const auto uses = Column(3);
    EXPECT_EQ(std::count(uses.begin(), uses.end(), "REFERENCE"), 1);
    // The list is still unsorted, so the row is the image number, and a multiple of ten has sigma
    // 1.4.
    const auto ref = std::find(uses.begin(), uses.end(), "REFERENCE") - uses.begin();
    EXPECT_EQ(ref % 10, 0) << "one of the sharpest frames";
    for (const std::string& score : Column(9))
        EXPECT_FALSE(score.empty());
    TOrvoJob saved;
    std::string error;
    // Loading the job afresh from its folder proves that grading wrote the scores to disk without
    // a click on Save.
    ASSERT_TRUE(saved.Load(f.Job()->Folder, error));
    EXPECT_TRUE(saved.Images[5].Quality.Valid);

    // None of these images has a Side, so they form one group and 50 % of 100 leaves 50 rejected.
    f.seImgKeep->setValue(50);
    f.btImgKeep->click();
    EXPECT_EQ(log_.back(), "Job: best 50 % kept (in each group by Side): 50 of 100 evaluated image(s) rejected by "
                           "quality");
    EXPECT_EQ(f.lbImgCount->text().toStdString(), "100 image(s), 50 rejected");
}

TEST_F(JobFramePrepTest, UseRejectBySpaceKeepsTheSelection)
{
    TJobFrame& f = FrameWithStars(4);
    f.btImgQuality->click();
    ASSERT_EQ(f.Job()->Images[0].Use, TOrvoImageUse::oiuReference);
    // Sorted by score the list shows the best first; its row and the third one are rejected.
    f.lvJobImagesColumnClick(9);
    QTreeWidget* list = f.lvJobImages;
    list->clearSelection();
    list->topLevelItem(0)->setSelected(true);
    list->topLevelItem(2)->setSelected(true);
    const int first = list->topLevelItem(0)->data(0, Qt::UserRole).toInt();
    const int third = list->topLevelItem(2)->data(0, Qt::UserRole).toInt();
    EXPECT_EQ(first, 0);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(f.Job()->Images[size_t(first)].Use, TOrvoImageUse::oiuRejectedManual);
    EXPECT_EQ(f.Job()->Images[size_t(third)].Use, TOrvoImageUse::oiuRejectedManual);
    // Rejecting the reference hands the role to the sharpest image left: number 1 with sigma 1.5.
    EXPECT_EQ(f.Job()->Images[1].Use, TOrvoImageUse::oiuReference);
    // The selection is compared by sorted image numbers, not by rows or item pointers, so the
    // check holds even if the list was filled anew or reordered.
    std::vector<int> selected;
    for (QTreeWidgetItem* item : list->selectedItems())
        selected.push_back(item->data(0, Qt::UserRole).toInt());
    std::sort(selected.begin(), selected.end());
    std::vector<int> expected{first, third};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(selected, expected);
    EXPECT_EQ(list->currentItem()->data(0, Qt::UserRole).toInt(), first);
    // With shift held, Space does nothing; pressed again, the images come back.
    QTest::keyClick(list, Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_EQ(f.Job()->Images[size_t(first)].Use, TOrvoImageUse::oiuRejectedManual);
    list->clearSelection();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
    {
        const int index = list->topLevelItem(i)->data(0, Qt::UserRole).toInt();
        list->topLevelItem(i)->setSelected(index == first || index == third);
    }
    // The same command brings back images that are all rejected, and image 0, again the sharpest
    // in use, regains the reference from image 1.
    f.btImgUse->click();
    EXPECT_EQ(f.Job()->Images[0].Use, TOrvoImageUse::oiuReference);

    // Stack: one group of four used images; the question first.
    f.btImgStack->click();
    EXPECT_EQ(asked_.back(), "ask|Job|Stack 1 group(s) of images (4) by auto? The stacks are added to the job and "
                             "replace their images in the set (Use / reject returns them).");
    EXPECT_EQ(f.Job()->Images.size(), 4u);
    askAnswers_ = {TDialogAnswer::daYes};
    f.btImgStack->click();
    ASSERT_EQ(f.Job()->Images.size(), 5u);
    EXPECT_EQ(log_.back(), "Job: 1 stack(s) added to the job");
    EXPECT_EQ(Column(3)[4], "used");
    EXPECT_EQ(f.Job()->Images[1].Use, TOrvoImageUse::oiuStacked);
    // The four originals now count as stacked and only the stack itself is in use, one image where
    // a group needs two.
    f.btImgStack->click();
    EXPECT_EQ(asked_.back(), "inform|Job|No group of at least 2 used images with the same settings of the method.");
}

TEST_F(JobFramePrepTest, CalibrationQuestionAndItsAnswers)
{
    TJobFrame& f = FrameWithStars(2);
    // The simple mode hides the expert controls of the row and the parameters.
    f.SetAdvanced(false);
    // isHidden tells whether the widget itself was hidden. isVisible would be false for all of
    // them, since the page is never shown in this test.
    for (QWidget* w : std::initializer_list<QWidget*>{f.cbStackMethod, f.btImgCalib, f.chkStackTrails, f.seImgKeep,
                                                      f.btImgKeep, f.edCaptureArgs})
        EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
    EXPECT_FALSE(f.btImgQuality->isHidden());
    f.SetAdvanced(true);
    EXPECT_FALSE(f.btImgCalib->isHidden());
    // No calibration frames anywhere: the search's text is shown, nothing set.
    f.btImgCalib->click();
    // Only the start of the text is compared; 96x96 is the default frame size of FrameWithStars.
    ASSERT_EQ(asked_.back().rfind("inform|Calibration|light: 96x96", 0), 0u) << asked_.back();
    EXPECT_TRUE(LogHas("Job: calibration: no calibration frames (folders Bias / Dark / Flat / FlatDark next to the "
                       "images, or a matching master in the library)"));
    EXPECT_FALSE(f.Job()->CalibMasters[0].size());

    // A master entered in the job makes the next click ask first instead of searching at once.
    f.Job()->CalibMasters[0] = dir_ / "m/dark.fits";
    f.Job()->CalibInfo = "dark: old";
    const std::string question = "choose|Calibration|The job has calibration masters:\r\ndark: old\r\n\r\nFind the "
                                 "calibration frames again, or remove the calibration of the job?";
    f.btImgCalib->click();
    EXPECT_EQ(asked_.back(), question);
    EXPECT_EQ(f.Job()->CalibInfo, "dark: old");
    // Yes searches again. The search still finds nothing, and the old master must survive that;
    // only No, below, removes it, and the removal is also saved.
    chooseAnswer_ = int32_t(TDialogAnswer::daYes);
    f.btImgCalib->click();
    EXPECT_EQ(asked_.back().rfind("inform|Calibration|", 0), 0u) << asked_.back();
    EXPECT_EQ(f.Job()->CalibMasters[0], dir_ / "m/dark.fits");
    chooseAnswer_ = int32_t(TDialogAnswer::daNo);
    f.btImgCalib->click();
    EXPECT_EQ(log_.back(), "Job: calibration of the job removed");
    EXPECT_TRUE(f.Job()->CalibMasters[0].empty());
    TOrvoJob saved;
    std::string error;
    ASSERT_TRUE(saved.Load(f.Job()->Folder, error));
    EXPECT_TRUE(saved.CalibMasters[0].empty());
    EXPECT_TRUE(saved.CalibInfo.empty());
}

TEST_F(JobFramePrepTest, CamerasOfASynchronisedSequence)
{
    // The generator script fills the scratch folder, including cams/; an empty reply means that it
    // succeeded.
    ASSERT_EQ(RunOracle("make_calib_tree.py", "'" + dir_.Path() + "'"), "") << "fixture generator";
    TJobFrame& f = MakeFrame();
    f.btJobNew->click();
    EXPECT_TRUE(f.btImgCameras->isHidden());
    openAnswer_.clear();
    // The cameras overlap only in frames 2 and 3. That gives the two pairs expected below, with
    // camA_1 and camB_4 left without a partner.
    for (const char* name : {"camA_1.fits", "camA_2.fits", "camA_3.fits", "camB_2.fits", "camB_3.fits", "camB_4.fits"})
        openAnswer_.push_back(dir_ / (std::string("cams/") + name));
    f.btImgAdd->click();
    EXPECT_FALSE(f.btImgCameras->isHidden());
    EXPECT_EQ(f.Job()->GetImageExtra(0, "CamId"), "camA");

    f.btImgCameras->click();
    EXPECT_EQ(asked_.back(), "list|Synchronized sequence|2 camera(s): camA, camB. Frames with the same MCSEQ were "
                             "exposed at the same moment.");
    EXPECT_EQ(listItems_.size(), 5u);
    // Of the five entries, number 3 keeps camB alone and number 0 pairs the cameras.
    listAnswer_ = 3;
    f.btImgCameras->click();
    EXPECT_EQ(log_.back(), "Job: cameras: only camB (3 image(s)), the others rejected by hand");
    EXPECT_EQ(Column(3)[0], "rejected (by hand)");
    // Pairing starts from all six images: it finds both pairs although every camA frame was just
    // rejected by hand.
    listAnswer_ = 0;
    f.btImgCameras->click();
    EXPECT_EQ(log_.back(), "Job: cameras: 2 INTRA / EXTRA pair(s) camA / camB by MCSEQ, 2 image(s) without a partner");
    // Successful pairing also switches the job's module and writes it to job.ini at once.
    EXPECT_EQ(f.cbJobModule->currentIndex(), 4);
    EXPECT_EQ(platform::TMemIniFile(f.Job()->JobIniPath()).ReadString("Job", "Module", ""), "OrvoRoddier");

    // A pairing error is shown; the module stays.
    f.cbJobModule->setCurrentIndex(1);
    // Images 0 and 5 are camA_1 and camB_4, the two without a partner. The job is changed behind
    // the page's back, hence the call of ShowImages.
    f.Job()->Images = {f.Job()->Images[0], f.Job()->Images[5]};
    f.ShowImages();
    f.btImgCameras->click();
    EXPECT_EQ(asked_.back(), "warn|Synchronized sequence|no frame of camA has a partner of the same MCSEQ in camB");
    EXPECT_EQ(f.cbJobModule->currentIndex(), 1);
}

TEST_F(JobFramePrepTest, MeasureButtonStopAndTheCaptureSettings)
{
    std::filesystem::create_directories(dir_ / "bin");
    // The scripted camera program goes into the locator's ProgramDir. With frames=0 and stay=1 it
    // delivers no image and keeps running, so the measurement can end only by Stop.
    std::filesystem::copy_file(ORVO_FAKE_CAPTURE, dir_ / "bin/orvocapture");
    orvo::testing::WriteTextFile(dir_ / "bin/script.ini", "frames=0\nstay=1\n");
    const std::string exe = Install(dir_ / "m/OrvoIF");
    settings_.Modules = {"OrvoIF=" + exe};
    settings_.CaptureDir = dir_ / "cap";
    settings_.CaptureArgs = "-connect sim";
    // The modules are located before the page is made and before Measure, which is to be followed
    // by an evaluation with OrvoIF.
    runner_.LocateAll(&settings_.Modules);
    TJobFrame& f = FrameWithStars(1);
    EXPECT_EQ(f.edCaptureDir->text().toStdString(), dir_ / "cap");
    EXPECT_EQ(f.edCaptureArgs->text().toStdString(), "-connect sim");
    f.cbJobModule->setCurrentIndex(1);
    f.btMeasure->click();
    ASSERT_TRUE(f.Measuring()) << (asked_.empty() ? "" : asked_.back());
    EXPECT_EQ(f.btMeasure->text().toStdString(), "Stop");
    EXPECT_TRUE(f.btMeasure->isEnabled());
    EXPECT_FALSE(f.btImgAdd->isEnabled());
    EXPECT_FALSE(f.btRunBatch->isEnabled());
    EXPECT_FALSE(f.seMeasureCount->isEnabled());
    // The 4 is the count box's own default; this test does not set it.
    EXPECT_EQ(f.lbRunState->text().toStdString(), "Measure: 0 of 4 new image(s) in " + (dir_ / "cap"));
    EXPECT_TRUE(LogHas("Job: measure: sequence " + f.Job()->Folder +
                       "capture/measure.tkseq - 4 light frame(s), exposure 5 s (from the images of the job)"));
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir_ / "bin/done"); }));
    f.PollStep();
    EXPECT_TRUE(f.edCaptureDir->isReadOnly());
    EXPECT_FALSE(f.btCaptureDir->isEnabled());
    // The button now ends the measurement but not the camera program, which is why starting it
    // below is refused.
    f.btMeasure->click();
    EXPECT_FALSE(f.Measuring());
    EXPECT_EQ(f.lbRunState->text().toStdString(), "Measure stopped (0 of 4 images).");
    EXPECT_EQ(f.btMeasure->text().toStdString(), "Measure");
    // Started again while the camera program runs: nothing else is started.
    f.btCaptureStart->click();
    EXPECT_EQ(asked_.back(), "inform|Capture|OrvoCapture is already running.");

    // The box and the folder are kept at close.
    f.edCaptureDir->setText(QString::fromStdString(dir_ / "cap2"));
    // cap2 does not exist yet: the box unticks itself and logs the reason. Once the folder is
    // there, the same click starts the watch.
    f.cbWatch->setChecked(true);
    EXPECT_TRUE(LogHas("Job: capture folder not found: " + (dir_ / "cap2")));
    EXPECT_FALSE(f.cbWatch->isChecked());
    std::filesystem::create_directories(dir_ / "cap2");
    f.cbWatch->setChecked(true);
    EXPECT_TRUE(LogHas("Job: watching " + (dir_ / "cap2/")));
    // Done writes the folder and the watch box back to settings_.
    f.Done();
    EXPECT_EQ(settings_.CaptureDir, dir_ / "cap2");
    EXPECT_TRUE(settings_.CaptureWatch);
}

TEST_F(JobFramePrepTest, AMeasurementEndsInTheEvaluation)
{
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::copy_file(ORVO_FAKE_CAPTURE, dir_ / "bin/orvocapture");
    orvo::testing::WriteTextFile(dir_ / "bin/script.ini", "frames=2\nburst=1\n");
    const std::string exe = Install(dir_ / "m/OrvoIF");
    // The scripted analyser overwrites the installed file under the same path, so the entry in
    // Modules stays right. Its hang=1 keeps the batch running until the test stops it.
    std::filesystem::copy_file(ORVO_FAKE_ANALYSER, exe, std::filesystem::copy_options::overwrite_existing);
    orvo::testing::WriteTextFile(dir_ / "m/script.ini", "hang=1\n");
    settings_.Modules = {"OrvoIF=" + exe};
    settings_.CaptureDir = dir_ / "cap";
    runner_.LocateAll(&settings_.Modules);
    TJobFrame& f = FrameWithStars(1);
    // The two adapters stand in for the method's settings: one writes a minimal set file, the
    // other reports a stored set, so that the evaluation is a batch and not a setup run.
    f.SetAdapters.WriteJobModuleSet = [](TOrvoJob& job, TOrvoModuleId, std::string& setPath, std::string&)
    {
        setPath = job.SetsDir() + "job.ifset";
        std::ofstream(setPath) << "[Images]\r\nCount=0\r\n";
        return true;
    };
    f.SetAdapters.JobHasStoredSetFor = [](const TOrvoJob&, TOrvoModuleId) { return true; };
    f.Job()->SetImageExtra(0, "Side", "intra");
    f.cbJobModule->setCurrentIndex(1);
    f.seMeasureCount->setValue(2);
    f.btMeasure->click();
    ASSERT_TRUE(f.Measuring()) << (asked_.empty() ? "" : asked_.back());
    // The measurement advances only through PollStep, so the wait has to call it on each pass.
    ASSERT_TRUE(WaitFor(
        [&]
        {
            f.PollStep();
            return !f.Measuring();
        }));
    // The two measured frames replace the one star image; added to it they would make three. The
    // first takes over the Side of the image in its place, the second has no forerunner and gets
    // none.
    ASSERT_EQ(f.Job()->Images.size(), 2u);
    EXPECT_EQ(f.Job()->GetImageExtra(0, "Side"), "intra");
    EXPECT_EQ(f.Job()->GetImageExtra(1, "Side"), "");
    EXPECT_EQ(f.RunState().RunKind, TOrvoRunKind::rkBatch);
    EXPECT_EQ(f.btMeasure->text().toStdString(), "Stop");
    EXPECT_TRUE(LogHas("Job: measure: 2 image(s) put into the job, evaluation follows"));
    EXPECT_EQ(f.lvJobImages->topLevelItemCount(), 2);
    // "Measure" now stops the batch.
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir_ / "m/ready"); }));
    f.btMeasure->click();
    EXPECT_EQ(f.lbRunState->text().toStdString(), "Stopping ...");
    // Stop is only a request: the run kind returns to rkNone in a later PollStep, after the
    // analyser has ended.
    ASSERT_TRUE(WaitFor(
        [&]
        {
            f.PollStep();
            return f.RunState().RunKind == TOrvoRunKind::rkNone;
        }));
}

} // namespace
} // namespace suite::testing
