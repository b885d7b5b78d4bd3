// The .roddierset file through the main window offscreen: a generated pair saved, opened in a
// fresh window and saved again; a hand-written set into the controls; the refusals and failures,
// which leave the window as it was.
#include "platform/classlib/Paths.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "roddier/app/MainUnit.h"
#include "roddier/app/MainUnitSet.h"
#include "roddier/multiplane/DiffractionTask.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

using namespace roddier;
using orvo::testing::ReadTextFile;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

namespace
{

// The order of the members matters. The environment override needs the folder's path, so dir comes
// first, and the dialog handlers write into boxes, so boxes is built before them and destroyed
// after them.
class MainSetTest : public ::testing::Test
{
protected:
    TTempDir dir;
    // Set while the fixture is being built, before a test body can create a window, so each window
    // starts with its configuration folder inside the temporary one.
    TScopedEnv config{"ORVO_CONFIG_DIR", dir.Path().c_str()};
    // Folder holding intra.fits and extra.fits, the real images for the tests that have to load a
    // pair.
    std::string pair = orvo::testing::GeneratedDir(
        "roddier/app/tests/rod_pair_files.py", {"--terms", "2,2,30;4,0,20", "--defocus-mm", "2.4", "--size", "140"});
    // Each dialog ends up here as "title|message" instead of on the screen. Tests check the exact
    // entries, or that there are none.
    std::vector<std::string> boxes;
    platform::TScopedDialogAnswers answers{platform::TDialogAnswers{
        .Warn = [this](QWidget*, const std::string& t, const std::string& m) { boxes.push_back(t + "|" + m); },
        .Error = [this](QWidget*, const std::string& t, const std::string& m) { boxes.push_back(t + "|" + m); },
        .Inform = [this](QWidget*, const std::string& t, const std::string& m) { boxes.push_back(t + "|" + m); }}};

    // The set commands are attached separately from construction. A window made without this step
    // would not be the one whose save action and open command are exercised below.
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

// Text fields are normalised on saving where they hold a number: " 2,9 " is stored as "2.9" and "
// 12 " as "12". Text that is no number, such as "two hundred", is kept as typed and not replaced
// by a default.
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
    // The edit counts as derived because its text equals this one. A defocus that differed from it
    // would be a value of the user's own.
    form->AutoDefocusText = "1.25";
    form->cbRemoveTilt->setChecked(true);
    form->cbMapKind->setCurrentIndex(3);

    const std::string file = dir / "pair.roddierset";
    std::string error;
    ASSERT_TRUE(WriteSetFile(*form, file, error)) << error;
    // Read back from disk with empty defaults, so a key that was not written fails its check
    // instead of passing by chance.
    const platform::TMemIniFile saved(file);
    EXPECT_EQ(saved.ReadString("Set", "Method", ""), "pair");
    EXPECT_EQ(saved.ReadString("Instrument", "PixelSizeUm", ""), "2.9");
    EXPECT_EQ(saved.ReadString("Instrument", "ApertureMm", ""), "two hundred");
    EXPECT_EQ(saved.ReadString("Instrument", "DefocusMm", ""), "0");
    EXPECT_EQ(saved.ReadString("Registration", "MaxShiftPx", ""), "12");
    EXPECT_EQ(saved.ReadString("Image1", "File", ""), pair + "/intra.fits"); // outside the set's folder
    EXPECT_EQ(saved.ReadString("Image2", "Side", ""), "extra");
    EXPECT_EQ(form->SetFileName, file);

    // A second window, so the values checked below can come only from the file and not from the
    // state left by saving.
    auto other = NewForm();
    ASSERT_TRUE(ReadSetFile(*other, file, error)) << error;
    EXPECT_EQ(other->IntraFile, pair + "/intra.fits");
    EXPECT_EQ(other->ExtraFile, pair + "/extra.fits");
    EXPECT_EQ(Text(other->edPixelSizeUm), "2.9");
    EXPECT_EQ(Text(other->edMaxShift), "12");
    EXPECT_TRUE(other->cbRemoveTilt->isChecked());
    EXPECT_EQ(other->cbMapKind->currentIndex(), 3);
    // Only the beginning of the status is compared, through rfind at position 0; what follows the
    // file name is left open.
    EXPECT_EQ(other->StatusText().rfind("Set opened: " + file + ". ", 0), 0u) << other->StatusText();
    EXPECT_EQ(other->PageControl1->currentWidget(), other->TabImages);

    // Must be read before the next save, which overwrites the same path. Using one path also keeps
    // the stored image paths comparable, as they depend on the set's folder.
    const std::string first = ReadTextFile(file);
    ASSERT_TRUE(WriteSetFile(*other, file, error)) << error;
    EXPECT_EQ(ReadTextFile(file), first);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MainSetTest, AHandWrittenSetLandsInTheControls)
{
    // The images are copied next to the set so that the bare names in its File keys resolve
    // against the set's own folder.
    WriteTextFile(dir / "intra.fits", ReadTextFile(pair + "/intra.fits"));
    WriteTextFile(dir / "extra.fits", ReadTextFile(pair + "/extra.fits"));
    const std::string file = dir / "hand.roddierset";
    // Section and key names are in mixed case, one number has blanks around it, and several
    // choices lie out of range. The images are listed in reverse: Image1 is marked as extra, and
    // Image2, which has no Side, has to become INTRA.
    WriteTextFile(file, "[set]\r\nmethod=PAIR\r\n[instrument]\r\nfocallengthmm= 1200 \r\nDefocusSign=-1\r\n"
                        "Autocollimation=1\r\n[Solver]\r\nMode=9\r\nSorEdge=-4\r\nKernel=7\r\nZernikeOrder=6\r\n"
                        "[Registration]\r\nMethod=1\r\nRotateExtra180=0\r\n[Images]\r\nCount=2\r\n"
                        "[Image1]\r\nFile=extra.fits\r\nSide=extra\r\n[Image2]\r\nFile=intra.fits\r\n");
    auto form = NewForm();
    // Taken before opening, because the unknown Kernel=7 must leave this choice alone.
    const int kernel = form->cbDMKernel->currentIndex();
    std::string error;
    ASSERT_TRUE(ReadSetFile(*form, file, error)) << error;
    EXPECT_EQ(Text(form->edFocalLengthMm), "1200");
    EXPECT_EQ(form->cbDefocusSign->currentIndex(), 1);
    EXPECT_TRUE(form->cbAutocolimation->isChecked());
    // Out-of-range choices are not all treated alike: Mode=9 lands on the last entry and
    // SorEdge=-4 on the first, while the kernel stays as it was.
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
    // A marker value. The refused sets carry ApertureMm=1, so a set applied too early would show
    // up as 1 in this field.
    SetText(form->edApertureMm, "321");
    WriteTextFile(dir / "bad.fits", "not an image");
    WriteTextFile(dir / "good.fits", ReadTextFile(pair + "/extra.fits"));
    // Each refusal comes before anything is applied. The huge Count has no image sections behind
    // it and ends as a missing INTRA image. In the last case the EXTRA image exists, so the error
    // has to name the INTRA path, written out in full.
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
    // A folder is named as one, as the image loader does.
    std::filesystem::create_directory(dir / "folder.roddierset");
    EXPECT_FALSE(ReadSetFile(*form, dir / "folder.roddierset", error));
    EXPECT_EQ(error, dir / "folder.roddierset" + " is a folder, not a set file");

    // An image that cannot be loaded resets the window.
    WriteTextFile(dir / "f.roddierset", "[Instrument]\nApertureMm=1\n[Images]\nCount=2\n[Image1]\nFile=bad.fits\n"
                                        "[Image2]\nFile=good.fits\n");
    // Unlike the cases above, bad.fits exists, so the set passes the file checks and the failure
    // comes during loading. Both image names are then empty, although good.fits is a usable image:
    // no half-loaded pair remains.
    EXPECT_FALSE(ReadSetFile(*form, dir / "f.roddierset", error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(form->IntraFile.empty());
    EXPECT_TRUE(form->ExtraFile.empty());

    // Saving a pair without both images: refused, by the command with its own text first.
    EXPECT_FALSE(WriteSetFile(*form, dir / "f.roddierset", error));
    EXPECT_EQ(error, "load the INTRA and EXTRA images first");
    // The action reports through a dialog with its own wording, which also mentions the other
    // kinds of result, while WriteSetFile only returns its short error text.
    form->actSaveSet->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Save set|Load the INTRA and EXTRA images first (or calculate a MultiFrame, FullFrame or "
                        "multi-plane result).");
    // Emptied so that the next count covers the open command alone.
    boxes.clear();
    form->OpenSetByPath(dir / "none.roddierset");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Open set|set not found: " + dir / "none.roddierset");
    EXPECT_EQ(form->SetFileName, ""); // a failed open names no set
}

TEST_F(MainSetTest, AMultiPlaneSetGoesThroughItsTaskFile)
{
    // These files hold a single word and no image data: opening a multi-plane set needs them to
    // exist but does not decode them.
    WriteTextFile(dir / "near.fits", "SIMPLE");
    WriteTextFile(dir / "far.fits", "SIMPLE");
    const std::string file = dir / "planes.roddierset";
    // The Mine section and OwnKey mean nothing to this program. They are there to show that saving
    // over the set keeps foreign entries.
    const std::string text = "[Set]\nMethod=multiplane\n[Instrument]\nApertureMm=203\nObstructionPct=25\n"
                             "[Mine]\nNote=kept\n[Images]\nCount=2\n"
                             "[Image1]\nFile=near.fits\nPositionMm=-2\nOwnKey=kept\n"
                             "[Image2]\nFile=far.fits\nPositionMm=2\n";
    WriteTextFile(file, text);
    auto form = NewForm();
    std::string error;
    ASSERT_TRUE(ReadSetFile(*form, file, error)) << error;
    EXPECT_EQ(form->StatusText(),
              "Multi-plane set opened: " + file + ". Processing -> Multi-plane diffraction shows its task.");
    EXPECT_EQ(Text(form->edApertureMm), "203");
    // The remembered method comes from the opened set, the current one is what a save would use.
    // With no result calculated yet, they agree.
    EXPECT_EQ(RememberedSetMethod(*form), TRoddierSetMethod::smMultiPlane);
    EXPECT_EQ(CurrentSetMethod(*form), TRoddierSetMethod::smMultiPlane);

    // The task lies in a private folder of its own, not under a fixed name in the shared one.
    const std::string task = RememberedSetTaskFile(*form);
    ASSERT_FALSE(task.empty());
    EXPECT_EQ(platform::ExtractFileName(task), "OrvoRoddier_set.mpd");
    const std::filesystem::path taskFolder = std::filesystem::path(task).parent_path();
    EXPECT_NE(taskFolder, std::filesystem::temp_directory_path());
    // Masking with the group bits leaves nothing when the group has no access at all, whatever the
    // owner's bits are.
    EXPECT_EQ(std::filesystem::status(taskFolder).permissions() & std::filesystem::perms::group_all,
              std::filesystem::perms::none);
    // The task lies in another folder than the set, so the plane's relative name has been turned
    // into a full path. The obstruction changes its unit on the way: 25 percent becomes the
    // fraction 0.25.
    TDiffractionTaskData data;
    ReadTaskFile(data, task);
    ASSERT_EQ(data.Planes.size(), 2u);
    EXPECT_EQ(data.Planes[0].File, dir / "near.fits");
    EXPECT_EQ(data.ApertureMm, 203);
    EXPECT_EQ(data.Obstruction, 0.25);

    // Saved over itself from that task: the planes come back, what this program does not know stays.
    ASSERT_TRUE(WriteSetFile(*form, file, error)) << error;
    platform::TMemIniFile saved(file);
    EXPECT_EQ(saved.ReadString("Set", "Method", ""), "multiplane");
    EXPECT_EQ(saved.ReadInteger("Images", "Count", 0), 2);
    // Back in the set the path is relative again, since the image lies in the set's folder; the
    // pair test stores full paths for images outside it.
    EXPECT_EQ(saved.ReadString("Image1", "File", ""), "near.fits");
    EXPECT_EQ(saved.ReadString("Image2", "PositionMm", ""), "2");
    EXPECT_EQ(saved.ReadString("Image1", "OwnKey", ""), "kept");
    EXPECT_EQ(saved.ReadString("Mine", "Note", ""), "kept");
    EXPECT_EQ(saved.ReadString("Instrument", "ObstructionPct", ""), "25");
    // Reopened, the window's Keep switches go into the task's options and back: from then on
    // open and save give the same file.
    std::string first;
    // The first round may still change the file, as it adds the options, so its result is only
    // stored. The second round must reproduce it exactly.
    for (int round = 0; round < 2; ++round)
    {
        auto other = NewForm();
        ASSERT_TRUE(ReadSetFile(*other, file, error)) << error;
        ASSERT_TRUE(WriteSetFile(*other, file, error)) << error;
        if (round == 1)
        {
            EXPECT_EQ(ReadTextFile(file), first);
        }
        // After the loop this holds the final content of the file, which the failed save further
        // down is compared with.
        first = ReadTextFile(file);
    }
    EXPECT_EQ(platform::TMemIniFile(file).ReadString("MultiPlaneOptions", "RemoveTilt", ""), "1");

    // A result of the multi-plane solver saves its own task, written under the save name; its
    // writer's failure is the save's error and leaves the file.
    std::string hookPath;
    bool hookFails = false;
    // The lambda captures by reference, so setting hookFails later changes the hook already
    // installed, and hookPath shows where the save asked for its task.
    form->SaveMultiPlaneTaskHook = [&](TMainForm&, const std::string& path, std::string& e)
    {
        hookPath = path;
        if (hookFails)
        {
            e = "cannot write the task";
            return false;
        }
        // Copies the task of the opened set, so the save gets a valid file with the same two
        // planes.
        WriteTextFile(path, ReadTextFile(task));
        return true;
    };
    // With a valid multi-plane result the save asks the hook for the task instead of using the
    // remembered one.
    form->ResultValid = true;
    form->ResultKind = TRoddierResultKind::rkMultiPlane;
    const std::string copy = dir / "copy.roddierset";
    ASSERT_TRUE(WriteSetFile(*form, copy, error)) << error;
    EXPECT_EQ(platform::ExtractFileName(hookPath), "OrvoRoddier_save.mpd");
    EXPECT_NE(hookPath, task);
    EXPECT_EQ(platform::TMemIniFile(copy).ReadString("Image2", "File", ""), "far.fits");
    // The existing set is the target this time: the hook fails before the file is touched, so its
    // content must still equal first.
    hookFails = true;
    EXPECT_FALSE(WriteSetFile(*form, file, error));
    EXPECT_EQ(error, "cannot write the task");
    EXPECT_EQ(ReadTextFile(file), first);

    // In a job the task is the output folder's.
    auto job = NewForm();
    // The output folder is created before the contract points to it, and the task is then expected
    // there under a fixed name.
    std::filesystem::create_directories(dir.Folder() / "out");
    job->Contract.Active = true;
    job->Contract.OutDir = dir / "out/";
    ASSERT_TRUE(ReadSetFile(*job, file, error)) << error;
    EXPECT_EQ(RememberedSetTaskFile(*job), dir / "out/multiplane_task.mpd");
    EXPECT_TRUE(platform::FileExists(dir / "out/multiplane_task.mpd"));

    // Too few images: refused before the window changes.
    WriteTextFile(dir / "one.roddierset", "[Set]\nMethod=multiplane\n[Instrument]\nApertureMm=1\n[Images]\n"
                                          "Count=1\n[Image1]\nFile=near.fits\n");
    EXPECT_FALSE(ReadSetFile(*job, dir / "one.roddierset", error));
    EXPECT_EQ(error, "a multi-plane set needs at least two images");
    // The aperture of 203 and the task path come from the set opened just before, so the refused
    // set with ApertureMm=1 has replaced neither.
    EXPECT_EQ(Text(job->edApertureMm), "203");
    EXPECT_EQ(RememberedSetTaskFile(*job), dir / "out/multiplane_task.mpd");
    // None of these calls opens a dialog, not even the failing ones: the set functions report
    // through the error text, and showing it is left to the commands.
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MainSetTest, AFieldStarResultSavesItsOwnImages)
{
    auto form = NewForm();
    form->ResultValid = true;
    form->ResultKind = TRoddierResultKind::rkFullFrame;
    // The kind of result alone is not enough: as long as the result names no INTRA image, the
    // method falls back to the pair.
    EXPECT_EQ(CurrentSetMethod(*form), TRoddierSetMethod::smPair); // no INTRA image of the result
    WriteTextFile(dir / "field_in.fits", "SIMPLE");
    WriteTextFile(dir / "field_out.fits", "SIMPLE");
    form->FullFrameIntra = dir / "field_in.fits";
    form->FullFrameExtra = dir / "field_out.fits";
    ASSERT_EQ(CurrentSetMethod(*form), TRoddierSetMethod::smFullFrame);
    std::string error;
    // No pair was loaded into this window, yet the save succeeds, because the images are taken
    // from the result's own two fields: INTRA as Image1 and EXTRA as Image2.
    ASSERT_TRUE(WriteSetFile(*form, dir / "field.roddierset", error)) << error;
    const platform::TMemIniFile saved(dir / "field.roddierset");
    EXPECT_EQ(saved.ReadString("Set", "Method", ""), SetMethodName(TRoddierSetMethod::smFullFrame));
    EXPECT_EQ(saved.ReadString("Image1", "File", ""), "field_in.fits");
    EXPECT_EQ(saved.ReadString("Image2", "File", ""), "field_out.fits");
}
