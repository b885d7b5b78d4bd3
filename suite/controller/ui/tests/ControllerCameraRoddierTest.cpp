// The controller with the real OrvoRoddier and the real camera program: frames of two synchronised
// cameras (the Roddier generator's INTRA and EXTRA images with CAMID and MCSEQ cards) paired INTRA
// / EXTRA by the job page make a multi-frame job, evaluated in a batch against the generator's
// truth. Then "Measure" starts orvocapture on its simulated camera: its frames land in the
// capture folder, replace the job's images (taking over their sides and pairs) and the
// multi-frame batch runs on them. The simulated camera forms plain stars, no defocused discs, so
// that run must end with the analyser's own failure, recorded as such, with no image lost and no
// process left.

#include "framework/runtime/OrvoContract.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "suite/controller/ui/JobFramePrep.h"
#include "suite/controller/ui/tests/ControllerRoddierFixture.h"

namespace suite::testing
{
namespace
{

constexpr uint32_t kCaptureRow = uint32_t(TOrvoModuleId::omOrvoCapture);

class ControllerCameraRoddierTest : public ControllerRoddierFixture
{
protected:
    ControllerCameraRoddierTest()
        : list_(TJobPrepAnswers{.ChooseItem = [this](QWidget*, const std::string& title, const std::string& prompt,
                                                     const std::vector<std::string>& items, int32_t& index)
                                {
                                    Record("list", title, prompt);
                                    listItems_ = items;
                                    index = 0; // the first pairing: INTRA = camI, EXTRA = camX
                                    return true;
                                }})
    {
    }

    // The generated pair's images copied as two exposures of two cameras (camI the INTRA one, camX
    // the EXTRA one, MCSEQ 1 and 2); the set's path.
    std::string MakeCameraFrames()
    {
        const std::string set = MakePairSet();
        const std::string cams = dir_ / "cams/";
        const auto tag = orvo::testing::RunTool(
            {ORVO_PYTHON, "-c",
             "import sys, os\n"
             "from astropy.io import fits\n"
             "src, dst = sys.argv[1], sys.argv[2]\n"
             "os.makedirs(dst, exist_ok=True)\n"
             "for side, cam in (('intra', 'camI'), ('extra', 'camX')):\n"
             "    for seq in (1, 2):\n"
             "        with fits.open(os.path.join(src, side + '.fits')) as f:\n"
             "            h = f[0].header\n"
             "            h['CAMID'] = cam\n"
             "            h['MCSEQ'] = seq\n"
             "            h['EXPTIME'] = 0.1\n"
             "            f.writeto(os.path.join(dst, '%s_%d.fits' % (cam, seq)), overwrite=True)\n",
             platform::ExtractFilePath(set), cams});
        EXPECT_EQ(tag.ExitCode, 0) << tag.Output;
        for (const char* name : {"camI_1.fits", "camI_2.fits", "camX_1.fits", "camX_2.fits"})
            cameraFrames_.push_back(cams + name);
        return set;
    }
    std::string SetValue(const TOrvoJob& job, const std::string& section, const std::string& key)
    {
        return platform::TMemIniFile(job.SetsDir() + "job.roddierset").ReadString(section, key, "");
    }
    static std::vector<std::string> FitsBelow(const std::string& folder)
    {
        std::vector<std::string> files;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_regular_file() && it->path().extension() == ".fits")
                files.push_back(it->path().string());
        std::sort(files.begin(), files.end());
        return files;
    }

    TScopedJobPrepAnswers list_;
    std::vector<std::string> listItems_;
    std::vector<std::string> cameraFrames_;
};

TEST_F(ControllerCameraRoddierTest, PairedCamerasThenAMeasurementOfTheSimulatedCamera)
{
    TOrvoMainForm& form = StartController(
        {std::string("OrvoRoddier=") + ORVO_RODDIER_PROGRAM, std::string("OrvoCapture=") + ORVO_CAPTURE_PROGRAM});
    const std::string set = MakeCameraFrames();
    ASSERT_FALSE(set.empty());
    NewJobFromSet(form, set, kRoddierBoxRow);
    TJobFrame& page = *form.JobFrame;
    ASSERT_EQ(page.Job()->Images.size(), 2u);
    const std::string folder = page.Job()->Folder;

    // The set's own pair out, the two cameras' frames in, paired INTRA / EXTRA by MCSEQ.
    page.lvJobImages->selectAll();
    QTest::mouseClick(page.btImgRemove, Qt::LeftButton);
    ASSERT_TRUE(page.Job()->Images.empty());
    openAnswer_ = cameraFrames_;
    QTest::mouseClick(page.btImgAdd, Qt::LeftButton);
    ASSERT_EQ(page.Job()->Images.size(), 4u);
    ASSERT_FALSE(page.btImgCameras->isHidden());
    QTest::mouseClick(page.btImgCameras, Qt::LeftButton);
    ASSERT_FALSE(listItems_.empty()) << LastAsked();
    EXPECT_EQ(listItems_[0], "OrvoRoddier pairs: INTRA = camI, EXTRA = camX");
    EXPECT_TRUE(LogHas("Job: cameras: 2 INTRA / EXTRA pair(s) camI / camX by MCSEQ, 0 image(s) without a partner"))
        << form.mmLog->toPlainText().toStdString();
    ASSERT_EQ(page.cbJobModule->currentIndex(), kRoddierBoxRow);
    const std::vector<std::pair<std::string, std::string>> sides = {
        {"intra", "1"}, {"intra", "2"}, {"extra", "1"}, {"extra", "2"}};
    for (int32_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(page.Job()->GetImageExtra(i, "Side"), sides[size_t(i)].first) << i;
        EXPECT_EQ(page.Job()->GetImageExtra(i, "PairId"), sides[size_t(i)].second) << i;
    }

    // The paired frames evaluated as a multi-frame series: both pairs hold the generator's truth.
    EvaluateBatch(form);
    EXPECT_EQ(SetValue(*page.Job(), "Set", "Method"), "multiframe");
    EXPECT_EQ(SetValue(*page.Job(), "Image4", "PairId"), "2");
    ASSERT_EQ(JobIni(folder).ReadString("Job", "State", ""), "done") << page.lbRunState->text().toStdString();
    const double rms = JobRms(folder);
    EXPECT_NEAR(rms, truthNm_, Tolerance());
    EXPECT_EQ(form.Runner().Process(kRoddierRow).ExitCode(), framework::coDone);
    EXPECT_NE(orvo::testing::ReadTextFile(folder + "out/OrvoRoddier/protocol.txt").find("\nMULTIFRAME PROTOCOL"),
              std::string::npos);
    EXPECT_FALSE(page.imgJobMap->Picture().Graphic().isNull());
    platform::testing::KeepShot(&form, "e2e_roddier_cameras_job");

    // "Measure": the controller starts the camera program on its simulated camera with a
    // sequence of four frames into the capture folder.
    const std::string capture = dir_ / "capture";
    page.edCaptureDir->setText(QString::fromStdString(capture));
    page.edCaptureArgs->setText("-connect sim");
    page.seMeasureCount->setValue(4);
    QTest::mouseClick(page.btMeasure, Qt::LeftButton);
    ASSERT_TRUE(page.Measuring()) << LastAsked() << form.mmLog->toPlainText().toStdString();
    EXPECT_TRUE(form.Runner().Running(kCaptureRow));
    EXPECT_TRUE(LogHas("Job: measure: sequence " + folder +
                       "capture/measure.tkseq - 4 light frame(s), exposure 0.1 s (from the images of the job)"))
        << form.mmLog->toPlainText().toStdString();
    ASSERT_TRUE(WaitFor([&] { return !page.Measuring(); }, kLongWaitMs)) << page.lbRunState->text().toStdString();
    const std::vector<std::string> frames = FitsBelow(capture);
    ASSERT_EQ(frames.size(), 4u) << form.mmLog->toPlainText().toStdString();
    EXPECT_TRUE(LogHas("Job: measure: 4 image(s) put into the job, evaluation follows"));

    // The frames replaced the images and took over their sides and pairs by position.
    ASSERT_EQ(page.Job()->Images.size(), 4u);
    std::vector<std::string> inJob;
    for (int32_t i = 0; i < 4; ++i)
    {
        inJob.push_back(page.Job()->ImageFullPath(i));
        EXPECT_EQ(page.Job()->GetImageExtra(i, "Side"), sides[size_t(i)].first) << i;
        EXPECT_EQ(page.Job()->GetImageExtra(i, "PairId"), sides[size_t(i)].second) << i;
    }
    std::sort(inJob.begin(), inJob.end());
    EXPECT_EQ(inJob, frames);
    EXPECT_EQ(page.lvJobImages->topLevelItemCount(), 4);

    // The multi-frame batch on the camera's frames: plain stars are no defocused discs, so the
    // analyser refuses them, and that is what the job records.
    ASSERT_TRUE(WaitFor([&] { return RunIdle(form); }, kLongWaitMs));
    EXPECT_EQ(SetValue(*page.Job(), "Set", "Method"), "multiframe");
    EXPECT_EQ(SetValue(*page.Job(), "Image1", "File"), page.Job()->ImageFullPath(0));
    const platform::TMemIniFile ini = JobIni(folder);
    const std::string refusal = "No valid image pair remains after quality control.";
    EXPECT_EQ(form.Runner().Process(kRoddierRow).ExitCode(), framework::coAnalysisFailed);
    EXPECT_EQ(ini.ReadString("Job", "State", ""), "failed");
    EXPECT_EQ(ini.ReadString("Result", "ExitCode", ""), "1");
    EXPECT_EQ(ini.ReadString("Result", "Summary", "").rfind("failed: EXCEPTION Exception: " + refusal, 0), 0u)
        << ini.ReadString("Result", "Summary", "");
    EXPECT_EQ(
        page.lbRunState->text().toStdString().rfind("Failed (exit code 1): failed: EXCEPTION Exception: " + refusal, 0),
        0u)
        << page.lbRunState->text().toStdString();
    // The paired cameras' result is not passed off as the measurement's.
    EXPECT_EQ(JobRms(folder), -1);
    EXPECT_EQ(ini.ReadString("Result", "Wft", ""), "");
    EXPECT_TRUE(page.imgJobMap->Picture().Graphic().isNull());
    // No image lost: the frames and the paired cameras' files are all still there.
    for (const std::string& f : frames)
        EXPECT_TRUE(fs::exists(f)) << f;
    for (const std::string& f : cameraFrames_)
        EXPECT_TRUE(fs::exists(f)) << f;
    platform::testing::KeepShot(&form, "e2e_roddier_measure_job");

    // The camera program stays open after its sequence; the user closes it on the Modules page.
    const std::string instance = dir_ / "config/OrvoCapture/instance.pid";
    EXPECT_TRUE(fs::exists(instance));
    form.PageMain->setCurrentWidget(form.tsModules);
    Select(TOrvoModuleId::omOrvoCapture);
    QTest::mouseClick(form.btModClose, Qt::LeftButton);
    ASSERT_TRUE(WaitFor(
        [&]
        {
            form.Runner().Poll();
            return !form.Runner().Running(kCaptureRow);
        },
        kLongWaitMs));
    EXPECT_EQ(form.Runner().Process(kCaptureRow).ExitCode(), 0);
    EXPECT_EQ(form.Runner().RunningCount(), 0);
    EXPECT_FALSE(fs::exists(instance));
}

} // namespace
} // namespace suite::testing
