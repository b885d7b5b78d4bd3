// The .roddierset file through the main window offscreen: a generated pair saved, opened in a
// fresh window and saved again; a hand-written set into the controls; the refusals and failures,
// which leave the window as it was.
#include "platform/classlib/Paths.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "roddier/app/MainUnit.h"
#include "roddier/app/MainUnitSet.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <memory>

using namespace roddier;
using orvo::testing::ReadTextFile;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

namespace
{

class MainSetTest : public ::testing::Test
{
protected:
    TTempDir dir;
    TScopedEnv config{"ORVO_CONFIG_DIR", dir.Path().c_str()};
    std::string pair = orvo::testing::GeneratedDir(
        "roddier/app/tests/rod_pair_files.py", {"--terms", "2,2,30;4,0,20", "--defocus-mm", "2.4", "--size", "140"});
    std::vector<std::string> boxes;
    platform::TScopedDialogAnswers answers{platform::TDialogAnswers{
        .Warn = [this](QWidget*, const std::string& t, const std::string& m) { boxes.push_back(t + "|" + m); },
        .Error = [this](QWidget*, const std::string& t, const std::string& m) { boxes.push_back(t + "|" + m); },
        .Inform = [this](QWidget*, const std::string& t, const std::string& m) { boxes.push_back(t + "|" + m); }}};

    std::unique_ptr<TMainForm> NewForm()
    {
        auto form = std::make_unique<TMainForm>();
        InstallSetCommands(*form);
        return form;
    }
    static void SetText(QLineEdit* e, const char* t) { e->setText(t); }
    static std::string Text(const QLineEdit* e) { return e->text().toStdString(); }
};

} // namespace

TEST_F(MainSetTest, SaveOpenSaveGivesTheSameFile)
{
    auto form = NewForm();
    form->LoadIntraImage(pair + "/intra.fits");
    form->LoadExtraImage(pair + "/extra.fits");
    SetText(form->edPixelSizeUm, " 2,9 ");
    SetText(form->edMaxShift, " 12 ");
    SetText(form->edApertureMm, "two hundred");
    // The defocus still shows what the program derived: saved as "0", derived again on opening.
    SetText(form->edDefocusMm, "1.25");
    form->AutoDefocusText = "1.25";
    form->cbRemoveTilt->setChecked(true);
    form->cbMapKind->setCurrentIndex(3);

    const std::string file = dir / "pair.roddierset";
    std::string error;
    ASSERT_TRUE(WriteSetFile(*form, file, error)) << error;
    const platform::TMemIniFile saved(file);
    EXPECT_EQ(saved.ReadString("Set", "Method", ""), "pair");
    EXPECT_EQ(saved.ReadString("Instrument", "PixelSizeUm", ""), "2.9");
    EXPECT_EQ(saved.ReadString("Instrument", "ApertureMm", ""), "two hundred");
    EXPECT_EQ(saved.ReadString("Instrument", "DefocusMm", ""), "0");
    EXPECT_EQ(saved.ReadString("Registration", "MaxShiftPx", ""), "12");
    EXPECT_EQ(saved.ReadString("Image1", "File", ""), pair + "/intra.fits"); // outside the set's folder
    EXPECT_EQ(saved.ReadString("Image2", "Side", ""), "extra");
    EXPECT_EQ(form->SetFileName, file);

    auto other = NewForm();
    ASSERT_TRUE(ReadSetFile(*other, file, error)) << error;
    EXPECT_EQ(other->IntraFile, pair + "/intra.fits");
    EXPECT_EQ(other->ExtraFile, pair + "/extra.fits");
    EXPECT_EQ(Text(other->edPixelSizeUm), "2.9");
    EXPECT_EQ(Text(other->edMaxShift), "12");
    EXPECT_TRUE(other->cbRemoveTilt->isChecked());
    EXPECT_EQ(other->cbMapKind->currentIndex(), 3);
    EXPECT_EQ(other->StatusText().rfind("Set opened: " + file + ". ", 0), 0u) << other->StatusText();
    EXPECT_EQ(other->PageControl1->currentWidget(), other->TabImages);

    const std::string first = ReadTextFile(file);
    ASSERT_TRUE(WriteSetFile(*other, file, error)) << error;
    EXPECT_EQ(ReadTextFile(file), first);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MainSetTest, AHandWrittenSetLandsInTheControls)
{
    WriteTextFile(dir / "intra.fits", ReadTextFile(pair + "/intra.fits"));
    WriteTextFile(dir / "extra.fits", ReadTextFile(pair + "/extra.fits"));
    const std::string file = dir / "hand.roddierset";
    WriteTextFile(file, "[set]\r\nmethod=PAIR\r\n[instrument]\r\nfocallengthmm= 1200 \r\nDefocusSign=-1\r\n"
                        "Autocollimation=1\r\n[Solver]\r\nMode=9\r\nSorEdge=-4\r\nKernel=7\r\nZernikeOrder=6\r\n"
                        "[Registration]\r\nMethod=1\r\nRotateExtra180=0\r\n[Images]\r\nCount=2\r\n"
                        "[Image1]\r\nFile=extra.fits\r\nSide=extra\r\n[Image2]\r\nFile=intra.fits\r\n");
    auto form = NewForm();
    const int kernel = form->cbDMKernel->currentIndex();
    std::string error;
    ASSERT_TRUE(ReadSetFile(*form, file, error)) << error;
    EXPECT_EQ(Text(form->edFocalLengthMm), "1200");
    EXPECT_EQ(form->cbDefocusSign->currentIndex(), 1);
    EXPECT_TRUE(form->cbAutocolimation->isChecked());
    EXPECT_EQ(form->rbMode->ItemIndex(), form->rbMode->Count() - 1);
    EXPECT_EQ(form->rgSorEdge->ItemIndex(), 0);
    EXPECT_EQ(form->cbDMKernel->currentIndex(), kernel);
    EXPECT_EQ(Text(form->edZernikeOrder1), "6");
    EXPECT_EQ(form->ComboRegMethod->currentIndex(), 1);
    EXPECT_FALSE(form->cbRotateExtra180->isChecked());
    EXPECT_EQ(form->IntraFile, dir / "intra.fits");
    EXPECT_EQ(form->ExtraFile, dir / "extra.fits");
}

TEST_F(MainSetTest, FailuresLeaveTheWindowAndTheFile)
{
    auto form = NewForm();
    SetText(form->edApertureMm, "321");
    WriteTextFile(dir / "bad.fits", "not an image");
    WriteTextFile(dir / "good.fits", ReadTextFile(pair + "/extra.fits"));
    const std::pair<std::string, std::string> cases[] = {
        {"[Set]\nMethod=stack\n[Instrument]\nApertureMm=1\n", "unknown method of the set: stack"},
        {"[Instrument]\nApertureMm=1\n[Images]\nCount=1000000\n", "the set has no INTRA image"},
        {"[Instrument]\nApertureMm=1\n[Images]\nCount=2\n[Image1]\nFile=../x/gone.fits\n[Image2]\nFile=good.fits\n",
         "INTRA image not found: " + platform::ExpandFileName(dir / "../x/gone.fits")}};
    for (const auto& [text, expected] : cases)
    {
        WriteTextFile(dir / "f.roddierset", text);
        std::string error;
        EXPECT_FALSE(ReadSetFile(*form, dir / "f.roddierset", error));
        EXPECT_EQ(error, expected);
        EXPECT_EQ(Text(form->edApertureMm), "321");
    }
    std::string error;
    EXPECT_FALSE(ReadSetFile(*form, dir / "none.roddierset", error));
    EXPECT_EQ(error, "set not found: " + dir / "none.roddierset");

    // An image that cannot be loaded resets the window.
    WriteTextFile(dir / "f.roddierset", "[Instrument]\nApertureMm=1\n[Images]\nCount=2\n[Image1]\nFile=bad.fits\n"
                                        "[Image2]\nFile=good.fits\n");
    EXPECT_FALSE(ReadSetFile(*form, dir / "f.roddierset", error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(form->IntraFile.empty());
    EXPECT_TRUE(form->ExtraFile.empty());

    // Saving a pair without both images: refused, by the command with its own text first.
    EXPECT_FALSE(WriteSetFile(*form, dir / "f.roddierset", error));
    EXPECT_EQ(error, "load the INTRA and EXTRA images first");
    form->actSaveSet->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Save set|Load the INTRA and EXTRA images first (or calculate a MultiFrame, FullFrame or "
                        "multi-plane result).");
    boxes.clear();
    form->OpenSetByPath(dir / "none.roddierset");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Open set|set not found: " + dir / "none.roddierset");
}
