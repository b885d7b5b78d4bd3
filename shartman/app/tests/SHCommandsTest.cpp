// The set, protocol and export commands of the OrvoSHartman window offscreen, the files handed
// over in order, and the window's side of an interactive job.
#include "framework/runtime/OrvoContract.h"
#include "framework/views/tests/LayoutAuditCheck.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "shartman/app/SHApplication.h"
#include "shartman/app/tests/SHWorkflowFixture.h"

#include <QImage>
#include <QProcess>
#include <QTest>

namespace
{

using namespace shartman;
using namespace sh_workflow;
using orvo::testing::ReadTextFile;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

class SHCommandsTest : public SHWorkflowTest
{
};

TEST_F(SHCommandsTest, NewKeepsTheSensorAndTheCalibrationFileSource)
{
    TypeSetup();
    form->cbFlipY->setChecked(true);
    form->edTitle->setText("M1");
    form->edDiameter->setText("150");
    form->ReadSetup();
    form->Measurement.Dark.Enabled = true;
    form->Measurement.Dark.FileName = "/d.fits";
    form->Measurement.Dark.Files[framework::TOrvoCalibKind::ockFlat] = {"/f.fits"};
    form->Measurement.CalSource = TSHCalSource::csFile;
    form->Measurement.CalFile = "/c.json";
    form->Modified = false;
    form->btNewClick();
    const TSHMeasurement& m = form->Measurement;
    EXPECT_EQ(m.Sensor.PitchUm, 165);
    EXPECT_EQ(m.Sensor.PixelUm, 5.5);
    EXPECT_TRUE(m.Options.FlipY);
    EXPECT_EQ(m.Title, "");
    EXPECT_EQ(m.System.DiameterMm, 200);
    EXPECT_TRUE(m.Dark.Enabled);
    EXPECT_EQ(m.Dark.FileName, "/d.fits");
    EXPECT_TRUE(m.Dark.Files[framework::TOrvoCalibKind::ockFlat].empty());
    EXPECT_EQ(m.CalSource, TSHCalSource::csFile);
    EXPECT_EQ(m.CalFile, "/c.json");
    EXPECT_EQ(form->StatusText(), "New measurement.");
    EXPECT_EQ(form->PageMain->currentWidget(), form->tsSetup);
    // After a reference-image measurement the source returns to the image, without a file.
    form->Measurement.CalSource = TSHCalSource::csImage;
    form->Measurement.RefImageFile = "/r.png";
    form->btNewClick();
    EXPECT_EQ(form->Measurement.CalSource, TSHCalSource::csImage);
    EXPECT_EQ(form->Measurement.RefImageFile, "");
}

TEST_F(SHCommandsTest, SetsOpenAndSave)
{
    ReferenceAndImages(2);
    form->edTitle->setText("M1");
    form->TitleEditChange();
    std::string proposed;
    std::string typed;
    platform::TScopedDialogAnswers answers({.SaveFile =
                                                [&](QWidget*, platform::TSaveDialog& d)
                                            {
                                                proposed = d.FileName;
                                                d.FileName = typed;
                                                return !typed.empty();
                                            },
                                            .Ask = [&](QWidget*, const std::string&, const std::string&, bool, bool)
                                            { return platform::TDialogAnswer::daNo; }});
    form->btSaveSetClick();
    EXPECT_EQ(proposed, "M1.shset");
    typed = config / "mirror.shset";
    form->btSaveSetClick();
    EXPECT_FALSE(form->Modified);
    EXPECT_EQ(form->SetFileName, typed);
    EXPECT_EQ(form->StatusText(), "Set saved: " + typed);
    // A set whose images partly vanished opens with them counted.
    std::filesystem::copy_file(Scene("simg2"), config / "copy.png");
    form->AddImageFiles({config / "copy.png"});
    form->btSaveSetClick();
    platform::DeleteFile(config / "copy.png");
    form->btNewClick();
    EXPECT_EQ(form->SetFileName, "");
    ASSERT_TRUE(form->OpenSet(typed));
    EXPECT_EQ(form->Measurement.Images.size(), 3u);
    EXPECT_EQ(form->StatusText(), platform::Format("Set opened: %s - %d image file(s) not found.", {typed, 1}));
    EXPECT_TRUE(form->Reference.Valid) << "the reference is built when the set opens";
    EXPECT_FALSE(form->Modified);
    // An unreadable set leaves the window as it is.
    WriteTextFile(config / "bad.shset", "garbage");
    EXPECT_FALSE(form->OpenSet(config / "bad.shset"));
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(form->SetFileName, typed);
    // A sensor value that is not a number opens as its default, and the status line says so.
    const std::string odd = config / "odd.shset";
    WriteTextFile(odd, platform::ReplaceAll(ReadTextFile(typed), "PixelUm=", "PixelUm=nan;"));
    ASSERT_TRUE(form->OpenSet(odd));
    EXPECT_EQ(form->Measurement.Sensor.PixelUm, 5);
    EXPECT_EQ(form->StatusText(),
              platform::Format("Set opened: %s - %d image file(s) not found.", {odd, 1}) +
                  " Set values that are not numbers were replaced by their defaults: Sensor/PixelUm.");
    ASSERT_TRUE(form->OpenSet(typed));
    // A set that cannot be written: a box, Modified kept.
    form->MarkModified();
    typed = config / "no/such/folder/x.shset";
    form->btSaveSetClick();
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_TRUE(form->Modified);
    proposed.clear();
    typed.clear();
    form->btSaveSetClick();
    EXPECT_EQ(proposed, config / "mirror.shset");
}

TEST_F(SHCommandsTest, ImagesGoneSinceTheSetWasSavedAreMarkedAsSoonAsItOpens)
{
    TypeSetup();
    form->SetReferenceImage(Scene("sref"));
    std::vector<std::string> copies;
    for (int32_t i = 1; i <= 4; ++i)
    {
        copies.push_back(config / ("img" + std::to_string(i) + ".png"));
        std::filesystem::copy_file(Scene("simg" + std::to_string(1 + i % 3)), copies.back());
    }
    form->AddImageFiles(copies);
    const std::string set = config / "gone.shset";
    ASSERT_TRUE(form->SaveSetTo(set));
    platform::DeleteFile(copies[1]);
    platform::DeleteFile(copies[3]);
    form->btNewClick();
    platform::TScopedDialogAnswers open({.OpenFiles = [&](QWidget*, platform::TOpenDialog& d)
                                         {
                                             d.FileName = set;
                                             return true;
                                         }});
    QTest::mouseClick(form->btOpenSet, Qt::LeftButton);
    ASSERT_EQ(form->SetFileName, set);
    // Before anything is evaluated the list says which images cannot be used, and why.
    for (int32_t i = 0; i < 4; ++i)
    {
        const bool gone = i == 1 || i == 3;
        const std::string use = form->gridImages->item(i + 1, 2)->text().toStdString();
        const std::string note = form->gridImages->item(i + 1, 6)->text().toStdString();
        EXPECT_EQ(use, gone ? "missing" : "yes") << "image " << i + 1;
        EXPECT_EQ(note.find(copies[size_t(i)]) != std::string::npos, gone) << note;
        EXPECT_EQ(form->gridImages->item(i + 1, 6)->toolTip().toStdString(), note) << "the whole reason";
        // The whole word shows in its column.
        const QFontMetrics metrics(form->gridImages->font());
        EXPECT_GE(form->gridImages->columnWidth(2), metrics.horizontalAdvance(QString::fromStdString(use)));
    }
    EXPECT_EQ(form->StatusText(), platform::Format("Set opened: %s - %d image file(s) not found.", {set, 2}));
    form->PageMain->setCurrentWidget(form->tsImages);
    platform::testing::KeepShot(form.get(), "shartman_images_missing");
    // The reasons are read whole in the list, at every size of the window.
    {
        using namespace ::framework::testing;
        std::vector<QSize> sizes = AuditSizes(form.get());
        for (const QSize& size : SmallerSizes(form.get()))
            sizes.push_back(size);
        const std::vector<std::string> cut = CutTexts(AuditAtSizes(form.get(), "shartman_images_missing", sizes));
        EXPECT_TRUE(cut.empty()) << FindingsText(cut);
    }
    // An image put back is used again when the set opens the next time.
    std::filesystem::copy_file(Scene("simg2"), copies[1]);
    ASSERT_TRUE(form->OpenSet(set));
    EXPECT_EQ(form->gridImages->item(2, 2)->text().toStdString(), "yes");
    EXPECT_EQ(form->gridImages->item(4, 2)->text().toStdString(), "missing");
}

TEST_F(SHCommandsTest, FilesAreHandedOverInOrder)
{
    int32_t asked = 0;
    platform::TScopedDialogAnswers discard({.Ask = [&](QWidget*, const std::string&, const std::string&, bool, bool)
                                            {
                                                ++asked;
                                                return platform::TDialogAnswer::daNo;
                                            }});
    TypeSetup();
    form->SetReferenceImage(Scene("sref"));
    ASSERT_TRUE(form->Reference.Valid);
    // A calibration file of that reference and a saved set.
    WriteCalibrationFile(config / "cal.json", form->Measurement.Sensor, form->Reference);
    form->AddImageFiles({Scene("simg1")});
    ASSERT_TRUE(form->SaveSetTo(config / "one.shset"));
    form->btNewClick();
    // Two images, a calibration file and a set: the set ends the processing, the images are dropped.
    form->FormDropFiles({Scene("simg2"), Scene("simg3"), config / "cal.json", config / "ONE.SHSET"});
    // The capitals name no file here: the set cannot be read, and the images are dropped all the same.
    EXPECT_EQ(form->Measurement.CalFile, config / "cal.json");
    EXPECT_TRUE(form->Measurement.Images.empty());
    EXPECT_EQ(asked, 1) << "the calibration file made the measurement modified";
    form->FormDropFiles({Scene("simg2"), config / "cal.json", config / "one.shset"});
    EXPECT_EQ(form->SetFileName, config / "one.shset");
    ASSERT_EQ(form->Measurement.Images.size(), 1u);
    EXPECT_EQ(form->Measurement.Images[0].FileName, Scene("simg1"));
    // ".txt" is a calibration file; images come at the end, in order.
    form->btNewClick();
    WriteTextFile(config / "sensor.txt", "pitch_um = 165\r\nlenslet_focal_mm = 6\r\npixel_um = 5.5\r\n");
    form->OpenFiles({Scene("simg2"), config / "sensor.txt", Scene("simg3")});
    EXPECT_EQ(form->Measurement.CalFile, config / "sensor.txt");
    ASSERT_EQ(form->Measurement.Images.size(), 2u);
    EXPECT_EQ(form->Measurement.Images[0].FileName, Scene("simg2"));
    EXPECT_EQ(form->Measurement.Images[1].FileName, Scene("simg3"));
    EXPECT_TRUE(IsCalibrationFileName("x.CAL"));
    EXPECT_FALSE(IsCalibrationFileName("x.png"));
}

TEST_F(SHCommandsTest, AMissingFileOnTheCommandLineIsNamedAndNotAdded)
{
    const std::string missing = config / "missing.png";
    form->OpenFiles(framework::ParseAnalyserCommandLine({missing}, SHStartRules()).Files);
    EXPECT_TRUE(form->Measurement.Images.empty());
    EXPECT_EQ(form->StatusText(), "File not found: " + missing);

    form->OpenFiles(framework::ParseAnalyserCommandLine({Scene("simg1"), missing}, SHStartRules()).Files);
    ASSERT_EQ(form->Measurement.Images.size(), 1u);
    EXPECT_EQ(form->Measurement.Images[0].FileName, Scene("simg1"));
    EXPECT_EQ(form->StatusText(), "File not found: " + missing);
}

TEST_F(SHCommandsTest, ProtocolPreviewFilesAndExport)
{
    ReferenceAndImages(1);
    form->SetFileName = config / "mirror.shset";
    ASSERT_TRUE(form->Analyze(true));
    // The preview's pictures and header.
    std::vector<std::string> captions;
    framework::TProtocolHeader shown;
    framework::TScopedViewDialogAnswers preview(
        {.ShowProtocol = [&](QWidget*, const std::string& text, const framework::TProtocolHeader& header,
                             const framework::TProtocolPictures& pictures, framework::TProtocolSaveEvent)
         {
             EXPECT_EQ(text.substr(0, 12), form->ProtocolText().substr(0, 12));
             shown = header;
             for (const auto& p : pictures)
             {
                 captions.push_back(p.Caption);
                 EXPECT_NE(p.Picture, nullptr);
             }
         }});
    form->btShowProtocolClick();
    EXPECT_EQ(captions, (std::vector<std::string>{"Wavefront error", "PSF", "MTF", "Cross-sections of the wavefront",
                                                  "Zernike coefficients", "Spot image with the displacement vectors",
                                                  "Reference"}));
    EXPECT_EQ(shown.Info, "Version " + form->ProgramVersionText + "; D 200.0 mm, " +
                              TestModeText(TSHTestMode::tmSinglePass) + ", reliability " +
                              SHReliabilityName(form->Result.Reliability));
    // Saving the protocol: the text, the pictures (no stability chart for one image) and the PDF.
    std::string proposed;
    platform::TScopedDialogAnswers save({.SaveFile = [&](QWidget*, platform::TSaveDialog& d)
                                         {
                                             proposed = d.FileName;
                                             d.FileName = config / "p.txt";
                                             return true;
                                         }});
    form->btSaveProtocolClick();
    EXPECT_EQ(proposed, config / "mirror_protocol.txt");
    for (const char* f :
         {"p.txt", "p_MAP.png", "p_PSF.png", "p_MTF.png", "p_PROFILE.png", "p_ZERNIKE.png", "p_SPOTS.png", "p.pdf"})
        EXPECT_TRUE(platform::FileExists(config / f)) << f;
    EXPECT_FALSE(platform::FileExists(config / "p_STABILITY.png"));
    EXPECT_EQ(form->StatusText().rfind("Protocol saved: ", 0), 0u);
    QProcess pdftotext;
    pdftotext.start("pdftotext", {QString::fromStdString(config / "p.pdf"), "-"});
    ASSERT_TRUE(pdftotext.waitForFinished(20000));
    EXPECT_TRUE(pdftotext.readAllStandardOutput().contains("Wavefront"));

    // The export of a LOW result asks first; No writes nothing.
    form->Result.Reliability = TSHReliability::srLow;
    platform::TDialogAnswer answer = platform::TDialogAnswer::daNo;
    std::vector<std::string> asked;
    platform::TScopedDialogAnswers wft({.SaveFile =
                                            [&](QWidget*, platform::TSaveDialog& d)
                                        {
                                            proposed = d.FileName;
                                            d.FileName = config / "x.wft";
                                            return true;
                                        },
                                        .Ask =
                                            [&](QWidget*, const std::string& t, const std::string& s, bool, bool)
                                        {
                                            asked.push_back(t + ": " + s);
                                            return answer;
                                        }});
    form->btExportWftClick();
    EXPECT_EQ(asked,
              std::vector<std::string>{"Export DFTFringe: The reliability of the result is LOW. Export anyway?"});
    EXPECT_FALSE(platform::FileExists(config / "x.wft"));
    answer = platform::TDialogAnswer::daYes;
    form->btExportWftClick();
    EXPECT_EQ(proposed, config / "mirror.wft");
    EXPECT_TRUE(platform::FileExists(config / "x.wft"));
    EXPECT_EQ(form->StatusText(), "Exported for DFTFringe: " + (config / "x.wft"));
}

TEST_F(SHCommandsTest, AnInteractiveJobWritesEachResultAndDropsACleared)
{
    ReferenceAndImages(1);
    TTempDir out;
    form->Contract.Active = true;
    form->Contract.Setup = true;
    form->Contract.OutDir = out.Path();
    form->Contract.JobFile = out / "job.shset";
    ASSERT_TRUE(form->Analyze(true));
    EXPECT_TRUE(platform::FileExists(out / "result.ini"));
    EXPECT_TRUE(platform::FileExists(out / "wavefront.wft"));
    form->edFocal->setText("1500");
    form->MirrorEditChange();
    EXPECT_FALSE(platform::FileExists(out / "result.ini"));
    // Closing a setup job whose set was opened saves it into the job.
    form->JobSetLoaded = true;
    EXPECT_TRUE(form->FormCloseQuery());
    EXPECT_TRUE(platform::FileExists(out / "job.shset"));
    // A job file that cannot be written asks whether to close anyway.
    form->Contract.JobFile = out / "no/such/job.shset";
    std::vector<std::string> asked;
    platform::TScopedDialogAnswers ask({.Ask = [&](QWidget*, const std::string& t, const std::string&, bool, bool)
                                        {
                                            asked.push_back(t);
                                            return platform::TDialogAnswer::daNo;
                                        }});
    EXPECT_FALSE(form->FormCloseQuery());
    EXPECT_EQ(asked, std::vector<std::string>{"Save set"});
    form->Contract = framework::TOrvoContract();
    form->JobSetLoaded = false;
    errors.clear();
    // A timer tick while a step runs does nothing.
    form->InTimerStep = true;
    form->tmTestTimer();
    EXPECT_FALSE(form->JobStarted);
    form->InTimerStep = false;
}

// A job's protocol pictures, analysed with the setup page in front as a job runs, are those the
// window's protocol save writes once the user has looked at the images and the result: drawn at
// the sizes these pages give their views, not at the views' size before any page was laid out.
class SHJobPicturesTest : public SHWorkflowTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(SHJobPicturesTest, AreTheWindowsProtocolPictures)
{
    const bool batch = GetParam();
    ReferenceAndImages(2);
    TTempDir out, saved;
    // A job opens its set in a window that showed none of its pages but the setup page.
    ASSERT_TRUE(form->SaveSetTo(out / "job.shset"));
    form->Modified = false;
    form->AutomationArg = "--batch";
    form.reset();
    form = std::make_unique<TSHMainForm>();
    form->AutomationArg.clear();
    form->show();
    QApplication::processEvents();
    ASSERT_TRUE(form->OpenSet(out / "job.shset"));
    form->PageMain->setCurrentWidget(form->tsSetup);
    form->Contract.Active = true;
    form->Contract.Batch = batch;
    form->Contract.Setup = !batch;
    form->Contract.OutDir = out.Path();
    form->Contract.JobFile = out / "job.shset";
    std::vector<std::string> redrawn;
    ASSERT_TRUE(form->Analyze(true));
    // Drawn once: showing the pages afterwards finds every picture at its view's size.
    form->OnPictureRedraw = [&](TImage* p) { redrawn.push_back(p->objectName().toStdString()); };
    std::string error;
    if (batch)
    {
        ASSERT_TRUE(form->WriteJobOutputs(error)) << error;
    }
    for (QWidget* page : {form->tsImages, form->tsResult})
    {
        form->PageMain->setCurrentWidget(page);
        QTest::qWait(400);
    }
    EXPECT_EQ(redrawn, std::vector<std::string>{});
    form->Contract = framework::TOrvoContract();
    form->WriteProtocolFiles(saved / "window.txt");
    auto text = [](QSize size) { return std::to_string(size.width()) + " x " + std::to_string(size.height()); };
    for (const char* kind : {"MAP", "PSF", "MTF", "PROFILE", "ZERNIKE", "SPOTS", "STABILITY"})
    {
        const QImage job(QString::fromStdString(out / ("protocol_" + std::string(kind) + ".png")));
        const QImage window(QString::fromStdString(saved / ("window_" + std::string(kind) + ".png")));
        ASSERT_FALSE(window.isNull()) << kind;
        EXPECT_NE(text(window.size()), "100 x 100") << kind;
        EXPECT_EQ(text(job.size()), text(window.size())) << kind;
        EXPECT_TRUE(job == window) << kind;
    }
}

INSTANTIATE_TEST_SUITE_P(SHJob, SHJobPicturesTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "Batch" : "Interactive"; });

} // namespace
