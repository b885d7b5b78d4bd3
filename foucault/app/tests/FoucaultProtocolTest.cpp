// The protocol, the DFTFringe export and the set files of the OrvoFoucault window: the pictures
// and header of the protocol, the files beside it, the export question, the names proposed from
// the set file, opening, saving, "New" and files dropped on the window.
#include "foucault/app/tests/FoucaultFormDriver.h"
#include "foucault/engine/tests/FoucaultTruth.h"
#include "framework/image/OrvoWft.h"
#include "framework/runtime/OrvoContract.h"
#include "platform/classlib/Paths.h"

#include <QMimeData>
#include <QUrl>

using namespace foucault;
using namespace foucault_test;

namespace
{

void Analysed(TFoucaultMainForm& form, const std::string& generatorCase)
{
    const TCaseData d = Data(Case(generatorCase));
    form.Measurement.Mirror = d.Mirror;
    form.Measurement.Zones = d.Zones;
    form.Measurement.Runs = d.Runs;
    form.MeasurementToControls();
    form.RefreshAll();
    ASSERT_TRUE(form.Analyze(true)) << form.StatusText();
}

// Answers the save dialogs with `file` and records what they proposed.
struct TSaveAnswer
{
    std::string File;
    std::vector<std::string> Proposed;
};

platform::TDialogAnswers SaveAs(TSaveAnswer& answer, TAnswerLog& log)
{
    platform::TDialogAnswers a = Answering(log);
    a.SaveFile = [&answer](QWidget*, platform::TSaveDialog& d)
    {
        answer.Proposed.push_back(d.FileName);
        d.FileName = answer.File;
        return true;
    };
    return a;
}

TEST_F(FoucaultFormTest, ProtocolPartsHeaderAndFiles)
{
    Analysed(*form, "astig_moving");
    framework::TProtocolPictures pictures;
    framework::TProtocolHeader header;
    form->BuildProtocolParts(pictures, header);
    ASSERT_EQ(pictures.size(), 9u) << "no Foucaultgrams: nine pictures";
    EXPECT_EQ(pictures[0].Caption, "Wavefront at the focus");
    EXPECT_EQ(pictures[3].Caption, "Zernike coefficients of the map");
    EXPECT_EQ(pictures[8].Caption, "Couder mask");
    EXPECT_EQ(header.Info, "Version " + form->Version + "; D 200.0 mm, R 2000.0 mm, reliability " +
                               form->StatusText().substr(form->StatusText().find("reliability ") + 12, 4));
    form->Measurement.Title = "Mirror 8";
    form->BuildProtocolParts(pictures, header);
    EXPECT_EQ(header.Info.rfind("Version " + form->Version + "; Mirror 8; D 200.0 mm", 0), 0u) << header.Info;
    form->Measurement.Images.resize(1);
    form->BuildProtocolParts(pictures, header);
    EXPECT_EQ(pictures.size(), 11u);
    EXPECT_EQ(pictures[8].Caption, "Foucaultgram with the virtual Couder mask");
    form->Measurement.Images.clear();

    // Saved beside a set file: its name with "_protocol.txt", the pictures beside it.
    form->SetFileName = dir.File("my mirror.foucaultset");
    TSaveAnswer answer{dir.File("my mirror_protocol.txt"), {}};
    {
        platform::TScopedDialogAnswers scoped(SaveAs(answer, log));
        Click(form->btSaveProtocol);
    }
    ASSERT_EQ(answer.Proposed.size(), 1u);
    EXPECT_EQ(answer.Proposed[0], dir.File("my mirror_protocol.txt"));
    EXPECT_EQ(form->StatusText().rfind("Protocol saved: ", 0), 0u) << form->StatusText();
    for (const char* suffix :
         {"_MAP.png", "_PSF.png", "_MTF.png", "_PROFILE.png", "_TA.png", "_ZERNIKE.png", "_READINGS.png"})
        EXPECT_TRUE(platform::FileExists(dir.File(std::string("my mirror_protocol") + suffix))) << suffix;
    EXPECT_FALSE(platform::FileExists(dir.File("my mirror_protocol_IMAGE.png")));
    const orvo::testing::TToolResult pil = orvo::testing::RunTool(
        {std::getenv("ORVO_PYTHON"), "-c",
         "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1]).convert('L')\nlo,hi=im.getextrema()\n"
         "print('blank' if lo==hi else 'drawn')",
         dir.File("my mirror_protocol_MAP.png")});
    EXPECT_NE(pil.Output.find("drawn"), std::string::npos) << pil.Output;
}

TEST_F(FoucaultFormTest, ExportAsksForALowResultAndReadsBack)
{
    Analysed(*form, "parab_moving_8z_3r");
    form->SetFileName = dir.File("m.foucaultset");
    form->Result.Reliability = TFoucaultReliability::frLow;
    TSaveAnswer answer{dir.File("m.wft"), {}};
    platform::TScopedDialogAnswers scoped(SaveAs(answer, log));
    log.Answer = platform::TDialogAnswer::daNo;
    Click(form->btExportWft);
    EXPECT_EQ(log.Asked.back(), "Export DFTFringe: The reliability of the result is LOW. Export anyway?");
    EXPECT_TRUE(answer.Proposed.empty());
    form->TestMarker = "--test-set=x";
    const size_t asked = log.Asked.size();
    Click(form->btExportWft);
    EXPECT_EQ(log.Asked.size(), asked) << "unattended: no question";
    form->TestMarker.clear();
    ASSERT_EQ(answer.Proposed.size(), 1u);
    EXPECT_EQ(answer.Proposed[0], dir.File("m.wft"));
    EXPECT_EQ(form->StatusText(), "Exported for DFTFringe: " + dir.File("m.wft"));
    framework::TOrvoWftData data;
    EXPECT_EQ(framework::LoadWft(dir.File("m.wft"), 64, 8, data), "");
}

TEST_F(FoucaultFormTest, SetsNewAndDroppedFiles)
{
    Analysed(*form, "parab_moving_8z_3r");
    form->Measurement.Title = "spring mirror";
    form->Measurement.Images.resize(2);
    form->Measurement.Images[0].FileName = dir.File("missing 1.fit");
    form->Measurement.Images[1].FileName = dir.File("missing 2.fit");
    form->Measurement.ImageOptions.SingleImage = 7;
    const std::string set = dir.File("Frühling.FOUCAULTSET");
    TSaveAnswer answer{set, {}};
    {
        platform::TScopedDialogAnswers scoped(SaveAs(answer, log));
        form->SetFileName.clear();
        Click(form->btSaveSet);
    }
    EXPECT_EQ(answer.Proposed.at(0), "spring mirror.foucaultset");
    EXPECT_EQ(form->StatusText(), "Set saved: " + set);
    EXPECT_FALSE(form->Modified);

    // A drop with images and a set in capitals: only the set is opened.
    form->Measurement.Mirror.WavelengthNm = 633;
    form->Measurement.Mirror.ReadingErrorMm = 0.03;
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.File("a.fit"))),
                  QUrl::fromLocalFile(QString::fromStdString(set))});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Straight to the window's event handler (the application routes drops only during a drag).
    static_cast<QObject*>(form.get())->event(&drop);
    EXPECT_EQ(form->StatusText(), "Set opened: " + set + " - 2 image file(s) not found.");
    EXPECT_EQ(form->Measurement.Images.size(), 2u);
    // The single image points past the list, so it selects nothing; the image table then selects
    // its first row as it does for every list with images.
    EXPECT_EQ(form->SelectedImage, 0);
    EXPECT_FALSE(form->Result.Ok);

    // "New" keeps the four defaults and resets everything else.
    form->Measurement.Mirror.WavelengthNm = 633;
    form->Measurement.Mirror.Source = TFoucaultSource::fsFixed;
    form->Measurement.Mirror.ReadingsIncreaseAway = false;
    form->Measurement.Mirror.ReadingErrorMm = 0.03;
    form->Measurement.Mirror.DiameterMm = 150;
    Click(form->btNew);
    EXPECT_EQ(form->StatusText(), "New measurement.");
    EXPECT_EQ(form->Measurement.Mirror.WavelengthNm, 633);
    EXPECT_EQ(form->Measurement.Mirror.Source, TFoucaultSource::fsFixed);
    EXPECT_FALSE(form->Measurement.Mirror.ReadingsIncreaseAway);
    EXPECT_EQ(form->Measurement.Mirror.ReadingErrorMm, 0.03);
    EXPECT_EQ(form->Measurement.Mirror.DiameterMm, DefaultFoucaultMeasurement().Mirror.DiameterMm);
    EXPECT_EQ(form->Measurement.Zones.size(), DefaultFoucaultMeasurement().Zones.size());
    EXPECT_TRUE(form->Measurement.Images.empty());
    EXPECT_TRUE(form->SetFileName.empty());

    // Images alone are added; a set that fails to open leaves the measurement.
    for (const char* name : {"b.fit", "c.fit", "d.fit"})
        orvo::testing::WriteTextFile(dir.File(name), "not a picture");
    form->OpenFiles({dir.File("b.fit"), dir.File("c.fit"), dir.File("d.fit")});
    EXPECT_EQ(form->Measurement.Images.size(), 3u);
    orvo::testing::WriteTextFile(dir.File("bad.foucaultset"), "[Zones]\nCount=abc\n");
    form->TestMarker = "--batch";
    const bool opened = form->OpenSet(dir.File("missing.foucaultset"));
    EXPECT_FALSE(opened);
    EXPECT_EQ(form->Measurement.Images.size(), 3u);
    form->TestMarker.clear();
}

TEST_F(FoucaultFormTest, ABatchJobClosedBeforeItRanEndsStopped)
{
    // The controller's SIGTERM is an ordinary close; before the job's first tick it stops the job.
    framework::TOrvoContract contract;
    contract.Active = true;
    contract.Batch = true;
    contract.JobFile = dir.File("never.foucaultset");
    contract.OutDir = dir.File("out/");
    orvo::testing::WriteTextFile(dir.File("out/result.ini"), "[Result]\nStatus=ok\n");
    form->StartJob(contract);
    EXPECT_EQ(form->TestMarker, "--batch");
    EXPECT_TRUE(form->close());
    EXPECT_EQ(form->Outcome(), framework::coStopped);
    framework::TOrvoContractResult result;
    framework::ReadContractResult(contract.OutDir, result);
    EXPECT_EQ(result.Status, "stopped") << "an old result.ini never survives a run that did not finish";
}

} // namespace
