// The OrvoRonchi window offscreen, driven as a user would: the settings file, the edits read into
// the set, the image list and set commands with the file dialogs answered in the user's place,
// the two detail panels, calibration frames, the geometry views and the pupil editor, closing and
// the user guide. The Ronchigrams are the seeded generator's frames.
#include "framework/runtime/OrvoPlatform.h"
#include "framework/views/OrvoAboutFormUnit.h"
#include "framework/views/OrvoViewDialogs.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/os/Files.h"
#include "ronchi/app/RonchiAnalysisFormUnit.h"
#include "ronchi/app/tests/RonchiAppTestData.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QFontInfo>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace ronchi
{
namespace
{

using orvo::testing::ReadTextFile;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

// Returns a std::string so that the checks can compare with plain literals and print the label's
// text when they fail.
std::string Text(const QLabel* l)
{
    return l->text().toStdString();
}

// Each test gets its own empty settings folder, legacy folder and image folder, so a window starts
// from the design values unless the test writes a file first. Windows made within one test share
// these folders, so a later one can read what an earlier one stored.
class RonchiWindowTest : public ::testing::Test
{
protected:
    // The legacy folder is a global that the window reads, so it has to be set before the first
    // MakeForm. TearDown clears it because it outlives the fixture, whose folders go away with the
    // test.
    void SetUp() override { RonchiLegacySettingsDir = legacy.Path(); }
    void TearDown() override { RonchiLegacySettingsDir.clear(); }
    // Shows the window and runs the pending events once, so that layout and deferred work are done
    // before a test reads widgets. A second call builds a new window that loads the settings
    // again, which is how the tests check what was stored.
    std::unique_ptr<TRonchiAnalysisForm> MakeForm()
    {
        auto form = std::make_unique<TRonchiAnalysisForm>();
        form->show();
        QApplication::processEvents();
        return form;
    }
    // The generator's frames 1 .. 4 (line normals 0, 0, 90, 90), written once per test.
    const std::vector<testing::TJointFrame>& Frames()
    {
        // The empty vector marks "not written yet". The returned reference points at the fixture's
        // member, so tests can keep it for their whole body, and a later call does not write the
        // files again.
        if (frames.empty())
            frames = testing::WriteJointFrames(images.Path(), 4);
        return frames;
    }
    // Writes a set of the four generated frames with validation switched off, and returns its full
    // path. The set lies in the same folder as the pictures.
    std::string SetFile(const std::string& name = "mirror1.ronchiset")
    {
        TRonchiImageSet set;
        testing::FillJointSet(set, Frames());
        set.Settings.Validate = false;
        const std::string file = images / name;
        set.SaveToFile(file);
        return file;
    }
    // The order of these members matters: configEnv is initialised from config.Path(), so config
    // must be declared before it. Destruction runs in reverse, so configEnv goes before the folder
    // it names.
    TTempDir config, legacy, images;
    TScopedEnv configEnv{"ORVO_CONFIG_DIR", config.Path().c_str()};
    std::vector<testing::TJointFrame> frames;
};

TEST_F(RonchiWindowTest, SettingsFileKeepsTheTextsAsTyped)
{
    EXPECT_EQ(RonchiSettingsFileName(), config / "OrvoRonchi.cfg");
    {
        auto form = MakeForm();
        EXPECT_EQ(form->edAperture->text().toStdString(), "200");
        EXPECT_TRUE(form->cbValidate->isChecked());
        // A comma decimal and a word that is no number: neither is converted or refused here. The
        // settings keep the edit's text, so the user finds the same text again at the next start.
        form->edObstruction->setText("12,5");
        form->edLines->setText("ten");
        form->cbTrefoil->setChecked(true);
        form->OpenDialog.InitialDir = "/data/ronchi";
        // Closing writes the settings file. The block then destroys the window, so the texts
        // checked further down can only come from the file.
        form->close();
    }
    const std::string text = ReadTextFile(config / "OrvoRonchi.cfg");
    EXPECT_NE(text.find("ObstructionPct=12,5"), std::string::npos) << text;
    EXPECT_NE(text.find("LinesPerMm=ten"), std::string::npos);
    EXPECT_NE(text.find("Trefoil=1"), std::string::npos);
    EXPECT_NE(text.find("Images=/data/ronchi"), std::string::npos);
    EXPECT_NE(text.find("Maximized=0"), std::string::npos);
    // A set folder that was never chosen leaves no key at all rather than an empty one. The next
    // window takes that absence as the sign to use the image folder for both set dialogs.
    EXPECT_EQ(text.find("Sets="), std::string::npos);
    auto form = MakeForm();
    EXPECT_EQ(form->edObstruction->text().toStdString(), "12,5");
    EXPECT_EQ(form->edLines->text().toStdString(), "ten");
    // No set folder stored: the set dialogs start in the image folder.
    EXPECT_EQ(form->OpenSetDialog.InitialDir, "/data/ronchi");
    EXPECT_EQ(form->SaveSetDialog.InitialDir, "/data/ronchi");
    EXPECT_FALSE(form->StartsMaximized());
}

TEST_F(RonchiWindowTest, SettingsComeFromTheLegacyFileAndSurviveGarbage)
{
    // The executable's own ".ini" comes first, then "Marvesta.ini".
    WriteTextFile(legacy / "OrvoRonchi.ini", "[Settings]\r\nFocalLengthMm=800\r\n");
    WriteTextFile(legacy / "Marvesta.ini", "[Settings]\r\nApertureMm=150\r\n[Window]\r\nMaximized=1\r\n");
    {
        // Both legacy files are present, but only the first is used. Its focal length 800 arrives,
        // while the aperture stays at the design value 200 instead of the 150 in the second file:
        // the two are not merged.
        auto form = MakeForm();
        EXPECT_EQ(form->edFocal->text().toStdString(), "800");
        EXPECT_EQ(form->edAperture->text().toStdString(), "200");
    }
    // The new settings file has to go as well as the first legacy file, because an existing
    // settings file is used before any legacy one.
    platform::DeleteFile(config / "OrvoRonchi.cfg");
    platform::DeleteFile(legacy / "OrvoRonchi.ini");
    {
        auto form = MakeForm();
        EXPECT_EQ(form->edAperture->text().toStdString(), "150");
        EXPECT_TRUE(form->StartsMaximized());
    }
    // The window was not closed by a call here, yet the settings taken from the legacy file are
    // now in the new place.
    EXPECT_TRUE(platform::FileExists(config / "OrvoRonchi.cfg"));
    // Garbage, and a settings file that cannot be read (a folder): the design values.
    WriteTextFile(config / "OrvoRonchi.cfg", std::string("\x01\x02 garbage ]]] [[[\n=\n", 20));
    {
        auto form = MakeForm();
        // "Marvesta.ini" still holds 150 at this point. Getting 200 shows that an unreadable
        // settings file does not send the window back to the legacy files; the fields fall to
        // their design values.
        EXPECT_EQ(form->edAperture->text().toStdString(), "200");
    }
    platform::DeleteFile(config / "OrvoRonchi.cfg");
    std::filesystem::create_directory(config / "OrvoRonchi.cfg");
    auto form = MakeForm();
    EXPECT_EQ(form->edFocal->text().toStdString(), "1000");
    // Closing while a folder sits at the file's path must get through without an exception. The
    // folder is removed only afterwards, so the close meets it too.
    form->close();
    std::filesystem::remove(config / "OrvoRonchi.cfg");
    // With this last legacy file gone there is nothing left to take over, so the settings file
    // checked at the end could come only from the closing window.
    platform::DeleteFile(legacy / "Marvesta.ini");
    // A self-test writes nothing.
    auto test = MakeForm();
    // The flag is set after the window was built and before it closes, so the check covers both:
    // neither building the window nor closing it may leave a settings file.
    test->TestRun = true;
    test->close();
    EXPECT_FALSE(platform::FileExists(config / "OrvoRonchi.cfg"));
}

TEST_F(RonchiWindowTest, EditsGoIntoTheSetInTheirOrder)
{
    auto form = MakeForm();
    form->edAperture->setText("250");
    form->edObstruction->setText("12,5");
    form->edLines->setText("x");
    form->cbTrefoil->setChecked(true);
    // The message itself is checked, so the exception is caught by hand. FAIL ends the test if
    // nothing is thrown, which keeps the checks below from running on a set that took every field.
    try
    {
        form->ApplyEditsToSet();
        FAIL() << "no raise";
    }
    catch (const platform::Exception& e)
    {
        EXPECT_STREQ(e.what(), "Grating lines/mm: \"x\" is not a number.");
    }
    // The optics before the failing edit are in, the fields after it are not.
    EXPECT_EQ(form->ImageSet.Settings.Optics.Aperture, 250);
    // The edit holds a percentage and the set a fraction: "12,5" is read with its comma as 12.5
    // and stored as 0.125. The lines stay at 10, their value before the call, and the ticked
    // trefoil box is not read, since it comes after the failing edit.
    EXPECT_DOUBLE_EQ(form->ImageSet.Settings.Optics.Obstruction, 0.125);
    EXPECT_EQ(form->ImageSet.Settings.LinesPerMm, 10);
    EXPECT_FALSE(form->ImageSet.Settings.Trefoil);
    EXPECT_DOUBLE_EQ(form->ObstructionFromEdit(), 0.125);
    form->edObstruction->setText("95");
    // 95 percent is outside the accepted range. The result is 0, meaning no obstruction, and not a
    // limit value or an exception.
    EXPECT_EQ(form->ObstructionFromEdit(), 0);

    form->ImageSet.Settings.LinesPerMm = 12.5;
    form->ImageSet.Settings.AngleTolDeg = 0.25;
    form->ImageSet.Settings.Optics.Obstruction = 0.2;
    form->ImageSet.Settings.Validate = false;
    // The other direction, from the set to the edits. It replaces the unreadable "x" too, writes a
    // decimal point whatever the user typed before, and turns the fraction 0.2 back into "20"
    // percent.
    form->ShowSetSettings();
    EXPECT_EQ(form->edLines->text().toStdString(), "12.5");
    EXPECT_EQ(form->edAngleTol->text().toStdString(), "0.25");
    EXPECT_EQ(form->edObstruction->text().toStdString(), "20");
    EXPECT_FALSE(form->cbValidate->isChecked());
    EXPECT_EQ(Text(form->lbDarkFile), "Calibration frames: not chosen (dark = light blocked, same exposure)");
}

TEST_F(RonchiWindowTest, ImagesAreAddedRemovedMovedAndRebased)
{
    auto form = MakeForm();
    const auto& f = Frames();
    {
        // The answer stands in for the file dialog: it fills in the files and returns true for OK.
        // The block limits it to this one click.
        platform::TScopedDialogAnswers answers({.OpenFiles = [&](QWidget*, platform::TOpenDialog& d)
                                                {
                                                    EXPECT_EQ(d.Title, "Add Ronchigrams");
                                                    d.Files = {f[0].File, f[2].File, images / "missing.png"};
                                                    d.FileName = d.Files[0];
                                                    return true;
                                                }});
        QTest::mouseClick(form->btAddImages, Qt::LeftButton);
    }
    // An ASSERT, because the lines below index the second image. The missing file costs only
    // itself: the two readable ones are added and the status line names the third.
    ASSERT_EQ(form->ImageSet.Count(), 2);
    EXPECT_EQ(Text(form->lbStatus), "missing.png: File not found: " + images / "missing.png");
    // The second frame's lines lie at 90 degrees to the reference's: its grating turn becomes 90.
    EXPECT_EQ(form->ImageSet.Images[1].GratingTurnDeg, 90);
    EXPECT_EQ(form->SelectedImage, 1);
    // Row 0 is the heading, so image i stands in row i + 1 and two images give three rows. The
    // star in column 0 marks the reference, and the selected image 1 is current row 2.
    EXPECT_EQ(form->gridImages->rowCount(), 3);
    EXPECT_EQ(form->gridImages->item(1, 0)->text().toStdString(), "1 *");
    EXPECT_EQ(form->gridImages->item(2, 1)->text().toStdString(), "ronchigram 3.png");
    EXPECT_EQ(form->gridImages->item(2, 3)->text().toStdString(), "90");
    EXPECT_EQ(form->gridImages->item(2, 4)->text().toStdString(), "auto");
    EXPECT_EQ(form->gridImages->item(2, 6)->text().toStdString(), "ok");
    EXPECT_EQ(form->gridImages->currentRow(), 2);
    platform::testing::KeepShot(form.get(), "ronchi_window_added");

    // This frame has the reference's line direction, so its turn stays 0. The list now holds
    // frames 1, 3 and 2 in that order, which the moves below build on.
    form->AddImageFiles({f[1].File});
    EXPECT_EQ(Text(form->lbStatus),
              "1 image(s) added - 3 in the set. Check the side of focus, the grating distance and "
              "the grating turn of every image, then Analyze.");
    // Up moves the selection with the image; the reference follows its image.
    form->SelectImage(2);
    QTest::mouseClick(form->btImageUp, Qt::LeftButton);
    EXPECT_EQ(form->SelectedImage, 1);
    // The frame added last has changed places with frame 3, which is now at index 2.
    EXPECT_EQ(form->ImageSet.Images[1].FileName, f[1].File);
    // Image 3 (turn 90) becomes the reference: every turn is re-based by 90.
    form->SelectImage(2);
    // The turn is set to 45 first, so the result can be told from the automatic 90. Making this
    // image the reference subtracts its turn from all: 45 - 45 = 0 for itself, and 0 - 45 = -45
    // for the first image.
    form->ImageSet.Images[2].GratingTurnDeg = 45;
    QTest::mouseClick(form->btReference, Qt::LeftButton);
    EXPECT_EQ(form->ImageSet.ReferenceIndex, 2);
    EXPECT_EQ(form->ImageSet.Images[2].GratingTurnDeg, 0);
    EXPECT_EQ(form->ImageSet.Images[0].GratingTurnDeg, -45);
    EXPECT_EQ(form->gridImages->item(3, 3)->text().toStdString(), "reference");
    EXPECT_EQ(Text(form->lbStatus), "Image 3 is the reference now (grating turns re-based).");
    // The reference's turn is 0 by definition, as the other turns are measured from it. Its turn
    // box and the button that would make it the reference are therefore disabled.
    EXPECT_FALSE(form->btReference->isEnabled());
    EXPECT_FALSE(form->cbTurn->isEnabled());
    // Removing the last row selects the new last row; removing the only image leaves none.
    QTest::mouseClick(form->btRemoveImageInput, Qt::LeftButton);
    // The removed image was the reference and stood at index 2, so the selection has to drop to 1
    // to stay within the list. After the last removal the index is -1, the value for no selection.
    EXPECT_EQ(form->ImageSet.Count(), 2);
    EXPECT_EQ(form->SelectedImage, 1);
    form->btRemoveImageClick();
    form->btRemoveImageClick();
    EXPECT_EQ(form->SelectedImage, -1);
    EXPECT_EQ(Text(form->lbSelFile), "No image selected - add images (toolbar) or open a set.");
    EXPECT_FALSE(form->btAnalyze->isEnabled());
}

TEST_F(RonchiWindowTest, TenFilesGiveEightAndASetAmongPicturesEndsTheAdd)
{
    auto form = MakeForm();
    const std::string file = Frames()[0].File;
    std::vector<std::string> ten;
    // Ten separate copies, so that each file has its own name and the status line can show where
    // the adding stopped.
    for (int32_t i = 0; i < 10; ++i)
    {
        ten.push_back(images / ("copy" + std::to_string(i + 1) + ".png"));
        std::filesystem::copy_file(file, ten.back());
    }
    form->AddImageFiles(ten);
    // Files 1 to 8 fill the set. The adding ends at the first one that does not fit, so the
    // message names copy9 and says nothing of copy10.
    EXPECT_EQ(form->ImageSet.Count(), 8);
    EXPECT_EQ(Text(form->lbStatus), "At most 8 images can be in a set - copy9.png not added.");
    EXPECT_FALSE(form->btAddImages->isEnabled());
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_FALSE(form->lbThumb[size_t(i)]->text().isEmpty());

    // A dropped set opens; the picture after it is not added. A folder dropped before it is not
    // an image.
    const std::string set = SetFile();
    // A new window gives an empty set; the full one would refuse the pictures for lack of room and
    // hide what the drop does.
    form = MakeForm();
    form->FormDropFiles({images.Path(), set, file});
    EXPECT_EQ(form->SetFileName, set);
    // Four images come from the set file. A fifth would mean that the picture behind the set had
    // been added as well.
    EXPECT_EQ(form->ImageSet.Count(), 4);
    EXPECT_EQ(Text(form->lbStatus), "Set opened: 4 image(s). Check the settings, then Analyze.");
    EXPECT_EQ(Text(form->lbSetFile),
              "Image set: mirror1.ronchiset\r\n" + platform::IncludeTrailingPathDelimiter(images.Path()));
    EXPECT_TRUE(form->btAnalyze->isEnabled());
    // Index 4 is the first cell beyond the four images: both its label and its picture have to be
    // empty.
    EXPECT_TRUE(form->lbThumb[4]->text().isEmpty());
    EXPECT_TRUE(form->ImageThumb[4]->Picture().Empty());
    EXPECT_EQ(form->lbThumb[0]->text().toStdString(), "[1* before]");

    // A set that fails to read: the error box, and the set stays.
    WriteTextFile(images / "bad.ronchiset", "no set");
    std::vector<std::string> errors;
    platform::TScopedDialogAnswers answers({.Error = [&](QWidget*, const std::string& title, const std::string& text)
                                            { errors.push_back(title + ": " + text); }});
    form->OpenSetFile(images / "bad.ronchiset");
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 looks for the text at the very start only, so this is a "starts with"
    // test. What follows the prefix is left open.
    EXPECT_EQ(errors[0].rfind("Image set: Not a Ronchi image set file: ", 0), 0u) << errors[0];
    EXPECT_EQ(form->ImageSet.Count(), 4);
}

TEST_F(RonchiWindowTest, SetSavesUnderTheProposedNameAndAutoOrientationCorrectsTurns)
{
    auto form = MakeForm();
    const auto& f = Frames();
    form->AddImageFiles({f[0].File, f[2].File});
    std::string proposed;
    platform::TScopedDialogAnswers answers({.SaveFile =
                                                [&](QWidget*, platform::TSaveDialog& d)
                                            {
                                                // The proposal is noted before the answer replaces
                                                // it. For this new set it is made from the first
                                                // image's name: "ronchigram 1.png" gives "ronchigram
                                                // 1.ronchiset".
                                                proposed = d.FileName;
                                                d.FileName = images / "saved.ronchiset";
                                                return true;
                                            },
                                            .Inform = [&](QWidget*, const std::string& title, const std::string& text)
                                            { proposed += "|" + title + "|" + text; }});
    QTest::mouseClick(form->btSaveSet, Qt::LeftButton);
    EXPECT_EQ(proposed, "ronchigram 1.ronchiset");
    EXPECT_EQ(Text(form->lbStatus), "Image set saved: " + images / "saved.ronchiset");
    EXPECT_TRUE(platform::FileExists(images / "saved.ronchiset"));

    // A grating turn that does not match the lines is corrected (box and status line).
    form->ImageSet.Images[1].GratingTurnDeg = 0;
    // The turn was written straight into the set, past the window's controls, so the views have to
    // be refreshed by hand before the grid can show the mismatch.
    form->RefreshImageViews();
    EXPECT_EQ(form->gridImages->item(2, 6)->text().toStdString(), "CHECK ORIENT.");
    // The string also collects the message box. Cleared here, it starts with the "|" that the
    // Inform answer puts before the title, as the check below expects.
    proposed.clear();
    form->btAutoOrientClick();
    EXPECT_EQ(form->ImageSet.Images[1].GratingTurnDeg, 90);
    EXPECT_EQ(Text(form->lbStatus).rfind("Orientation corrected: image 2: lines perpendicular", 0), 0u)
        << Text(form->lbStatus);
    EXPECT_EQ(proposed.rfind("|Auto orientation|Changed:\r\nimage 2:", 0), 0u) << proposed;
    // A second run on the corrected set finds the entered turns equal to the measured ones,
    // changes nothing and says so in the status line.
    form->btAutoOrientClick();
    EXPECT_EQ(Text(form->lbStatus), "The entered orientation of every image matches its lines - nothing changed.");
}

TEST_F(RonchiWindowTest, BothDetailPanelsEditTheSelectedImage)
{
    auto form = MakeForm();
    const auto& f = Frames();
    form->AddImageFiles({f[0].File, f[2].File});
    // A reference into the set's list, good only while no image is added or removed. The rest of
    // this test therefore only edits images.
    TRonchiImageEntry& e = form->ImageSet.Images[1];
    struct TCase
    {
        QLineEdit* Edit;
        const char* Text;
        double Stored;
    };
    // The cases build on each other. 1.5 is taken from the first panel, 1200 typed in the second
    // is refused and leaves 1.5, and 0.75 is then accepted there.
    const TCase zCases[] = {{form->edZ, "1,5", 1.5}, {form->edZG, "1200", 1.5}, {form->edZG, "0.75", 0.75}};
    for (const TCase& c : zCases)
    {
        c.Edit->setText(c.Text);
        form->DetailChange(c.Edit);
        EXPECT_EQ(e.DistanceMm, c.Stored) << c.Text;
    }
    // The other panel shows the accepted value at once.
    EXPECT_EQ(form->edZ->text().toStdString(), "0.75");
    form->cbTurnG->setCurrentText("-180");
    EXPECT_EQ(e.GratingTurnDeg, -180);
    // -180 was accepted just above, while 181 is out of range: the stored turn stays, and the
    // other panel keeps showing the stored value and not the refused text.
    form->cbTurn->setCurrentText("181");
    EXPECT_EQ(e.GratingTurnDeg, -180);
    EXPECT_EQ(form->cbTurnG->currentText().toStdString(), "-180");
    form->cbCamTurnG->setCurrentIndex(1);
    EXPECT_EQ(e.CameraTurnDeg, -90);
    EXPECT_EQ(form->cbCamTurn->currentIndex(), 1);
    form->cbSide->setCurrentIndex(0);
    EXPECT_EQ(e.Side, TRonchiFocusSide::rsBefore);
    EXPECT_TRUE(e.SideEntered);
    EXPECT_EQ(form->cbSideG->currentIndex(), 0);
    // Set by hand as if a fit had found the side. Going back to the automatic entry, index 2, has
    // to drop both marks, the side the user entered and the side from the fit.
    e.SideFromFit = true;
    form->cbSideG->setCurrentIndex(2);
    EXPECT_FALSE(e.SideEntered);
    EXPECT_FALSE(e.SideFromFit);
    form->cbEnabledG->setChecked(false);
    EXPECT_FALSE(e.Enabled);
    EXPECT_FALSE(form->cbEnabled->isChecked());
    EXPECT_EQ(form->gridImages->item(2, 6)->text().toStdString(), "not used");
    // A single used image of unknown side needs its side.
    form->SelectImage(0);
    // Image 2 was switched off above, so image 1 is the only one in use. Setting its side to
    // automatic then brings the warning.
    form->cbSide->setCurrentIndex(2);
    EXPECT_EQ(Text(form->lbOrientWarn), "A single Ronchigram needs its side of focus.");

    // A channel change analyses the image again.
    form->cbChannelG->setCurrentIndex(1);
    EXPECT_EQ(form->ImageSet.Images[0].Channel, TRonchiChannel::rcLuminance);
    EXPECT_TRUE(form->ImageSet.Images[0].Analyzed);
    EXPECT_EQ(form->cbChannel->currentIndex(), 1);
}

TEST_F(RonchiWindowTest, CalibrationFramesThroughTheDialog)
{
    auto form = MakeForm();
    form->AddImageFiles({Frames()[0].File});
    const std::string dark = images / "dark.png";
    // An all-zero frame takes nothing off the picture, so the test reads the DarkSubtracted flag
    // and not any pixel values.
    QImage black(181, 181, QImage::Format_Grayscale16);
    black.fill(0);
    ASSERT_TRUE(black.save(QString::fromStdString(dark)));
    int32_t asked = 0;
    bool choose = false;
    // The answer captures choose by reference, so one answer serves both cases: false is a
    // cancelled dialog that leaves the files alone, true picks the dark frame. The counter shows
    // how often the dialog was opened.
    framework::TScopedViewDialogAnswers answers(
        {.EditCalib = [&](QWidget*, std::string&, framework::TOrvoCalibFiles& files, const std::string&)
         {
             ++asked;
             if (choose)
                 files[framework::TOrvoCalibKind(0)] = {dark};
             return choose;
         }});
    // Checked with nothing chosen: the dialog; cancelled: the box is cleared again.
    form->cbDarkSubtract->setChecked(true);
    // The count of one also shows that clearing the box after the cancel does not open the dialog
    // again.
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(form->cbDarkSubtract->isChecked());
    EXPECT_FALSE(form->ImageSet.Settings.DarkEnabled);
    choose = true;
    // Started from the button while the box is clear. The choice ticks the box itself, and the
    // count goes to 2 and not 3: a box ticked this way must not ask a second time.
    form->btDarkFileClick();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(form->cbDarkSubtract->isChecked());
    EXPECT_TRUE(form->ImageSet.Settings.DarkEnabled);
    EXPECT_EQ(Text(form->lbDarkFile), "Calibration frames: dark.png");
    EXPECT_TRUE(form->ImageSet.Images[0].DarkSubtracted);
    // Cleared: the images are analysed again without calibration.
    form->cbDarkSubtract->setChecked(false);
    EXPECT_FALSE(form->ImageSet.Images[0].DarkSubtracted);
    EXPECT_EQ(asked, 2);
    // Checked with files chosen: no dialog.
    form->cbDarkSubtract->setChecked(true);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(form->ImageSet.Images[0].DarkSubtracted);
    // With the calibration lists empty, the label falls back to the single dark file. It then
    // shows the full path, where the lists show the bare file name.
    form->ImageSet.Settings.CalibFiles = framework::TOrvoCalibFiles();
    form->ImageSet.Settings.DarkFile = dark;
    form->ShowDarkFile();
    EXPECT_EQ(Text(form->lbDarkFile), "Dark frame: " + dark);
}

TEST_F(RonchiWindowTest, GeometryViewsAndThePupilDraggedByHand)
{
    auto form = MakeForm();
    form->AddImageFiles({Frames()[0].File, Frames()[2].File});
    // The geometry page has to be the current one and its layout done before points are computed,
    // because ImageToView depends on the view's actual size.
    form->PageResults->setCurrentWidget(form->tsGeometry);
    QApplication::processEvents();
    const TRonchiImageEntry& e = form->ImageSet.Images[1];
    ASSERT_TRUE(e.Analyzed);
    EXPECT_FALSE(form->ImageSelCommon->Picture().Empty());
    EXPECT_EQ(Text(form->lbSelInfo).rfind("Image 2 (ronchigram 3.png): ", 0), 0u);
    EXPECT_EQ(Text(form->lbOrientInfo).rfind("Orientation: ", 0), 0u);
    EXPECT_EQ(form->lbThumb[1]->text().toStdString(), "[2 auto]");
    // The pupil circle is drawn in red at the computed point of the view.
    double vx = 0, vy = 0;
    // The rightmost point of the circle, at the height of its centre. Rounded to the nearest
    // pixel, it has to hit the drawn line exactly, as the colour is compared without tolerance.
    form->ImageToView(e.Frame.CenterX + e.Frame.Radius, e.Frame.CenterY, vx, vy);
    const QImage& shown = form->ImageSel->Picture().Graphic();
    EXPECT_EQ(shown.pixelColor(int(std::lround(vx)), int(std::lround(vy))), QColor(255, 0, 0));
    platform::testing::KeepShot(form.get(), "ronchi_window_geometry");

    // A drag from outside the circle draws a new pupil by hand.
    double ax = 0, ay = 0, bx = 0, by = 0;
    // The press lies 5 pixels left of and 5 above the centre, the release 40 pixels to its right.
    // The press becomes the centre of the new pupil, so the drag length 40 is its radius.
    form->ImageToView(e.Frame.CenterX - 5, e.Frame.CenterY - 5, ax, ay);
    form->ImageToView(e.Frame.CenterX - 5 + 40, e.Frame.CenterY - 5, bx, by);
    // The view's picture maps one to one onto the control (centred, unscaled).
    const QRect dest = form->ImageSel->DestRect();
    // ImageToView gives points within the picture, while mouse events need points within the
    // control, hence the offset of the drawn rectangle. Cutting to whole pixels is part of why the
    // radius is checked with a tolerance of 3.
    const QPoint a(dest.x() + int(ax), dest.y() + int(ay)), b(dest.x() + int(bx), dest.y() + int(by));
    QTest::mousePress(form->ImageSel, Qt::LeftButton, Qt::ControlModifier, a);
    QTest::mouseMove(form->ImageSel, b);
    QTest::mouseRelease(form->ImageSel, Qt::LeftButton, Qt::ControlModifier, b);
    EXPECT_TRUE(form->ImageSet.Images[1].ManualPupil);
    EXPECT_EQ(Text(form->lbStatus), "New pupil drawn (image 2, entered by hand) - press Analyze.");
    EXPECT_NEAR(form->ImageSet.Images[1].PupilR, 40, 3);
    // The spin edits set the pupil by number; radius 0 is not taken.
    form->seRG->setValue(0);
    // The refused 0 leaves the radius from the drag in place. The accepted 50 below also reaches
    // the spin edit of the other panel.
    EXPECT_GT(form->ImageSet.Images[1].PupilR, 0);
    form->seRG->setValue(50);
    EXPECT_EQ(form->ImageSet.Images[1].PupilR, 50);
    EXPECT_EQ(form->seR->value(), 50);
    // The automatic pupil comes back.
    QTest::mouseClick(form->btAutoPupilG, Qt::LeftButton);
    EXPECT_FALSE(form->ImageSet.Images[1].ManualPupil);
    EXPECT_NEAR(form->ImageSet.Images[1].Frame.Radius, 58, 2);
    // No editing while the box is cleared.
    form->cbEditPupilG->setChecked(false);
    EXPECT_FALSE(form->PupilEditAllowed());
}

TEST_F(RonchiWindowTest, LayoutSizesAndOneRedrawPerBurst)
{
    auto form = MakeForm();
    // A fixed resolution makes the expected widths independent of the screen the test runs on. It
    // has to be set before the resize that lays the window out.
    form->PixelsPerInch = [] { return 96.0; };
    form->resize(1200, 721);
    QApplication::processEvents();
    // The design width, plus half of what the tab has beyond 1192.
    EXPECT_EQ(form->pnInputRight->width(), 572 + (form->tsInput->width() - 1192) / 2);
    EXPECT_LE(form->tsInput->width(), 1200);
    EXPECT_EQ(form->ImagePreview->width(), form->ImagePreview->height());
    form->PixelsPerInch = [] { return 144.0; };
    // Design pixels are meant for 96 per inch: 572 * 144 / 96 = 858.
    EXPECT_EQ(form->ScaledPx(572), 858);
    form->PixelsPerInch = [] { return 96.0; };
    std::vector<int32_t> redraws;
    form->OnRedraw = [&](int32_t bit) { redraws.push_back(bit); };
    // A burst of resizes within one message gives one redraw of the group.
    for (int32_t w : {1300, 1400, 1500, 1608})
        form->resize(w, 800);
    // The four resizes above run without the event loop in between, so the redraw they ask for is
    // still pending. It is carried out here, once, at the last size.
    QApplication::processEvents();
    EXPECT_EQ(std::count(redraws.begin(), redraws.end(), 1), 1);
    EXPECT_EQ(form->pnInputRight->width(), 572 + (form->tsInput->width() - 1192) / 2);
    // The last width of 1608 would give 572 + (1608 - 1192) / 2 = 780 if the tab were as wide as
    // the window. The limit of 760 leaves room for the borders.
    EXPECT_GT(form->pnInputRight->width(), 760);
    EXPECT_GE(form->gridImages->columnWidth(1), 170);
}

TEST_F(RonchiWindowTest, UserGuideAndTheAboutBox)
{
    auto form = MakeForm();
    const std::string path = framework::UserGuidePath("OrvoRonchi");
    // A guide already at this path would hide the case of the missing file, which comes first.
    platform::DeleteFile(path);
    std::vector<std::string> errors;
    platform::TScopedDialogAnswers answers({.Error = [&](QWidget*, const std::string& title, const std::string& text)
                                            { errors.push_back(title + ": " + text); }});
    form->mnUserGuide->trigger();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "User guide: User guide not found:\r\n" + path);
    std::filesystem::create_directories(platform::ExtractFilePath(path));
    WriteTextFile(path, "%PDF-1.4\n");
    // The guide goes to the desktop services as the file itself; the offscreen platform has
    // none, so the service's answerer stands in for them.
    std::vector<std::string> opened;
    {
        // Returning false says that the desktop could not open the file, which brings the second
        // error. That error still reaches the outer answer above: the inner one adds its own
        // answer and leaves the others in force.
        platform::TScopedDialogAnswers open({.OpenDocument = [&](const std::string& file)
                                             {
                                                 opened.push_back(file);
                                                 return false;
                                             }});
        form->mnUserGuide->trigger();
    }
    EXPECT_EQ(opened, std::vector<std::string>{path});
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "User guide: PDF extension not associated.\r\nOpen the user guide with a PDF viewer: " + path);
    platform::DeleteFile(path);
    // The about box, read and closed as soon as it shows.
    std::vector<std::string> about;
    // The about box is modal, so trigger() below does not return until the box closes. Only a
    // timer, which fires in the box's own event loop, can read it and close it.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout,
                     [&]
                     {
                         auto* box = dynamic_cast<framework::TOrvoAboutForm*>(QApplication::activeModalWidget());
                         // The box may not be showing yet at this tick; the timer repeats and
                         // looks again 20 ms later.
                         if (!box)
                             return;
                         // The texts are copied before accept(), while the box surely still
                         // exists.
                         about = {box->lbTitle->text().toStdString(), box->lbDescription->text().toStdString(),
                                  box->lbBuild->text().toStdString()};
                         box->accept();
                     });
    poll.start();
    form->mnAbout->trigger();
    poll.stop();
    // Three texts show that the timer did find the box; without this check the lines below would
    // index an empty vector.
    ASSERT_EQ(about.size(), 3u);
    EXPECT_NE(about[0].find("OrvoRonchi"), std::string::npos);
    EXPECT_EQ(about[1], "Analysis of a pair of Ronchigrams: wavefront, Zernike modes, RMS / PV, Strehl, PSF and MTF.");
    EXPECT_EQ(about[2].rfind("Based on the Ronchi module of OrvoRoddier; ", 0), 0u) << about[2];
    // "Arial" is the metric-compatible Liberation font.
    EXPECT_EQ(QFontInfo(QFont("Arial")).family().toStdString(), "Liberation Sans");
}

TEST_F(RonchiWindowTest, ClosingFollowsTheRunAndTheJob)
{
    auto form = MakeForm();
    std::vector<std::string> boxes;
    platform::TScopedDialogAnswers answers({.Inform = [&](QWidget*, const std::string& title, const std::string& text)
                                            { boxes.push_back(title + ": " + text); }});
    // A run going on (its fit waits for the stop): the box, and the window stays.
    form->AddImageFiles({Frames()[0].File, Frames()[2].File});
    form->cbValidate->setChecked(false);
    // Replaces the fit by one that only waits for the stop request, so the run is sure to be going
    // on during the checks. The 30 second limit keeps a lost request from hanging the test. The
    // run is still on after btAnalyzeClick has returned, so the fit does not hold up the window's
    // thread.
    form->FitOverride = [](TRonchiObservations&, const std::vector<bool>&, const TRonchiFitOptions& o,
                           TRonchiFitResult&, double&, std::string& error)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!IsStopped(o.Progress) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        error = "stopped";
        return false;
    };
    form->btAnalyzeClick();
    ASSERT_TRUE(form->IsRunning());
    bool ended = false;
    // Captured by reference, so changing the local variable plays the controller leaving or coming
    // back.
    form->ControllerEnded = [&] { return ended; };
    EXPECT_FALSE(form->FormCloseQuery());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Ronchi analysis: The calculation is still running - stop it with the Stop button (bottom "
                        "right) first.");
    // The controller has gone: the close asks for the stop instead, and the window closes once
    // the run has ended.
    ended = true;
    // Still false, as the run has not ended yet, but this time without a box: the count stays at
    // one and the stop is requested instead.
    EXPECT_FALSE(form->FormCloseQuery());
    EXPECT_TRUE(form->Progress->StopRequested());
    EXPECT_EQ(boxes.size(), 1u);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The window closes itself from an event once the run has ended, so the events have to be
    // processed here. The time limit turns a window that never closes into a failed check below.
    while (form->isVisible() && std::chrono::steady_clock::now() < end)
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->IsRunning());
    EXPECT_EQ(Text(form->lbStatus).rfind("Analysis stopped by the user after ", 0), 0u) << Text(form->lbStatus);
    // A setup job saves the set into the job file on close.
    form->AddImageFiles({Frames()[0].File});
    // Both flags together make this a setup job. The close query then applies the edits and saves
    // the set into JobFile before it lets the window go.
    form->Contract.Active = form->Contract.Setup = true;
    form->Contract.JobFile = images / "job.ronchiset";
    form->SaveSetOnClose = true;
    EXPECT_TRUE(form->FormCloseQuery());
    EXPECT_TRUE(platform::FileExists(images / "job.ronchiset"));
    // One that cannot be saved keeps the window while the controller lives.
    ended = false;
    // An aperture that is no number makes the edits fail, so the set cannot be saved. While the
    // controller lives this refuses the close, and the user can still correct the field.
    form->edAperture->setText("x");
    std::vector<std::string> errors;
    platform::TScopedDialogAnswers errorBox(
        {.Error = [&](QWidget*, const std::string&, const std::string& text) { errors.push_back(text); }});
    EXPECT_FALSE(form->FormCloseQuery());
    EXPECT_EQ(errors, std::vector<std::string>{"Aperture: \"x\" is not a number."});
    // With the controller gone the same bad edit no longer holds the window open, since nobody is
    // left to take the job file.
    ended = true;
    EXPECT_TRUE(form->FormCloseQuery());
}

} // namespace
} // namespace ronchi
