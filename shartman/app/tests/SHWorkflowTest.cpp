// The set-up of the OrvoSHartman window offscreen: its checks, the sensor information, the
// reference source and calibration files, the image list with calibration frames and the pupil,
// the evaluation commands and the command states.
#include "shartman/app/tests/SHWorkflowFixture.h"

#include <QTest>

namespace
{

using namespace shartman;
using namespace sh_workflow;
using framework::FloatToFixedStr;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

// The calibration line as read: without the zero-width spaces that let a file name wrap.
std::string CalFileText(const TSHMainForm& form)
{
    return form.lbCalFile->text().remove(QChar(0x200B)).toStdString();
}

TEST_F(SHWorkflowTest, ReadSetupReportsTheFirstInvalidNumberAndStillWritesTheFields)
{
    struct TCase
    {
        std::vector<std::pair<QLineEdit*, const char*>> Typed;
        std::string Error;
    };
    // The third and fourth cases hold two bad numbers and name the one typed second, so the error
    // reported follows the order in which ReadSetup checks the fields, not the order of typing.
    // The first case shows that a decimal comma is accepted. The last two numbers parse but are
    // out of range, and their expected texts come from CheckSensor and CheckSystem, so a reworded
    // message needs no change here.
    const TCase cases[] = {
        {{{form->edPixel, "2,5"}}, ""},
        {{{form->edPixel, "abc"}}, "Invalid number: pixel size."},
        {{{form->edLensF, "nan"}, {form->edPitch, "1e999"}}, "Invalid number: lenslet pitch."},
        {{{form->edMinFlux, "x"}, {form->edConic, "y"}}, "Invalid number: target conic."},
        {{{form->edPixel, "0"}}, CheckSensor(TSHSensor{150, 5.2, 0, 632.8})},
        {{{form->edDiameter, "-5"}},
         []
         {
             std::string e;
             TSHSystem s;
             s.DiameterMm = -5;
             CheckSystem(e, s);
             return e;
         }()},
    };
    for (const TCase& c : cases)
    {
        // Each case starts from a newly initialised measurement shown in the controls; otherwise
        // the bad text of the case before would still stand in its field and could be the first
        // error found.
        form->Measurement = TSHMeasurement();
        InitMeasurement(form->Measurement);
        form->ShowSetup();
        for (auto [edit, text] : c.Typed)
            edit->setText(text);
        form->edTitle->setText("  M1 ");
        form->cbTestMode->setCurrentIndex(2);
        EXPECT_EQ(form->ReadSetup(), c.Error);
        // The other fields are written even when an error is given.
        EXPECT_EQ(form->Measurement.Title, "M1");
        EXPECT_EQ(form->Measurement.System.TestMode, TSHTestMode::tmCenterOfCurvature);
    }
    form->edPixel->setText("2,5");
    form->ReadSetup();
    EXPECT_EQ(form->Measurement.Sensor.PixelUm, 2.5);
    form->edPixel->setText("abc");
    form->ReadSetup();
    EXPECT_EQ(form->Measurement.Sensor.PixelUm, 2.5) << "an invalid number keeps the old value";
    // A pupil by hand of radius 2 or less is no pupil.
    for (auto [r, valid] : {std::pair{2.0, false}, {2.5, true}})
    {
        form->cbPupilManual->setChecked(true);
        form->seR->setValue(r);
        form->ReadSetup();
        EXPECT_EQ(form->Measurement.Options.Pupil.Valid, valid) << r;
    }
    // The evaluation commands report an invalid number.
    form->edPixel->setText("abc");
    // False means not quiet: the same message goes to the status line and to a box whose title is
    // the command's name.
    EXPECT_FALSE(form->EvaluateSpots(false));
    EXPECT_EQ(form->StatusText(), "Invalid number: pixel size.");
    EXPECT_EQ(warnings.back(), "Evaluate: Invalid number: pixel size.");
    EXPECT_FALSE(form->Analyze(true));
    // The list is not cleared in this test, so the single entry is the one from EvaluateSpots. It
    // also proves that the earlier ReadSetup calls, which returned errors, showed no box
    // themselves.
    EXPECT_EQ(warnings.size(), 1u) << "quiet: no box";
}

// A number typed wrong is said once, in the status line and the box of Analyze with the same
// words; after OK the field is in front with the focus and its text selected, so that the next
// key replaces it, and the measurement keeps the value it had: nothing is evaluated.
TEST_F(SHWorkflowTest, ABadNumberIsSaidOnceAndItsFieldTakesTheNextKey)
{
    ReferenceAndImages(3);
    // Adding images may or may not evaluate them, so the count is taken here and compared later,
    // instead of expecting zero.
    const int32_t evaluated = evaluations;
    form->activateWindow();
    // Qt gives a widget the keyboard focus only in an active window, so the focus check below
    // would fail without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    TSHMeasurement& m = form->Measurement;
    // In each case the page where Analyze is pressed differs from the page of the field. Only then
    // does the check of the current page show that the window switched to the faulty field. Value
    // points into the form's own measurement, so it sees any write that ReadSetup makes.
    const struct
    {
        QLineEdit* Field;
        double* Value;
        QWidget* FieldPage;
        QWidget* Page; // where the user presses Analyze
        const char* Message;
    } cases[] = {
        {form->edPitch, &m.Sensor.PitchUm, form->tsSetup, form->tsResult, "Invalid number: lenslet pitch."},
        {form->edDiameter, &m.System.DiameterMm, form->tsSetup, form->tsImages, "Invalid number: aperture diameter."},
        {form->edMinFlux, &m.Options.MinFluxPct, form->tsImages, form->tsSetup, "Invalid number: minimum spot flux."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Message);
        const QString good = c.Field->text();
        const double kept = *c.Value;
        form->PageMain->setCurrentWidget(c.FieldPage);
        c.Field->setFocus();
        c.Field->clear();
        // The text starts with a valid digit, so a reader that stopped at the first bad character
        // would store 2; the comparison with kept below rules that out.
        QTest::keyClicks(c.Field, "2x0");
        form->PageMain->setCurrentWidget(c.Page);
        warnings.clear();
        QTest::mouseClick(form->btAnalyze, Qt::LeftButton);
        EXPECT_EQ(warnings, std::vector<std::string>{std::string("Analyze: ") + c.Message});
        EXPECT_EQ(form->StatusText(), c.Message);
        EXPECT_EQ(form->PageMain->currentWidget(), c.FieldPage);
        EXPECT_TRUE(platform::testing::FieldTakesTheNextKey(c.Field, "2x0"));
        EXPECT_EQ(*c.Value, kept);
        EXPECT_FALSE(form->EvaluationBusy());
        EXPECT_EQ(evaluations, evaluated);
        // The good text goes back before the next case, since a field left invalid could be
        // reported in place of the one under test.
        c.Field->setText(good);
        form->ReadSetup();
    }
}

TEST_F(SHWorkflowTest, EnablingFollowsTheTestAndTheManualPupil)
{
    // Index 2 is the test at the centre of curvature, where the number typed is a radius and the
    // focal length is half of it. The same numbers therefore give f/4.00 here and f/8.00 as a
    // plain focal length at index 1.
    form->cbTestMode->setCurrentIndex(2);
    EXPECT_EQ(form->lbFocal->text().toStdString(), "Radius of curvature [mm]:");
    EXPECT_TRUE(form->edConic->isEnabled());
    EXPECT_FALSE(form->cbRemoveDefocus->isEnabled());
    EXPECT_EQ(form->lbSystemInfo->text().toStdString(), "f/4.00 (focal length R/2)");
    form->cbTestMode->setCurrentIndex(1);
    EXPECT_EQ(form->lbFocal->text().toStdString(), "Focal length [mm]:");
    EXPECT_FALSE(form->edConic->isEnabled());
    EXPECT_FALSE(form->lbConic->isEnabled());
    EXPECT_TRUE(form->cbRemoveDefocus->isEnabled());
    EXPECT_EQ(form->lbSystemInfo->text().toStdString(), "f/8.00");
    EXPECT_FALSE(form->seR->isEnabled());
    form->cbPupilManual->setChecked(true);
    // The three spin boxes open together once the pupil is set by hand; before that the automatic
    // pupil is what they show.
    EXPECT_TRUE(form->seCx->isEnabled() && form->seCy->isEnabled() && form->seR->isEnabled());
}

TEST_F(SHWorkflowTest, SensorInfoIsAFixedText)
{
    const std::string crlf = "\r\n";
    const std::string tail =
        crlf +
        "The wavefront is computed in the pupil coordinates of the sensor; the magnification between the tested "
        "pupil and the lenslet array does not change the optical path difference." +
        crlf + crlf +
        "Reference: an image of a plane (or reference) wavefront through the same sensor and optics - its spot "
        "positions are subtracted, so the aberrations of the relay optics cancel.";
    // The figures fit a pitch of 150 um, a lenslet focal length of 5.2 mm, a pixel of 5 um and a
    // wavelength of 632.8 nm: 150 / 5 = 30 px, 5.2 / 0.15 = 34.7, 5 um / 5.2 mm = 0.962 mrad, half
    // a pitch 75 um / 5.2 mm = 14.42 mrad, and 2.44 * 0.6328 * 34.67 = 53.5 um, or 10.7 px. A
    // change of the default set-up changes this text.
    const std::string sensor = "SENSOR" + crlf + crlf + "Pitch on the camera: 30.00 px" + crlf +
                               "Lenslet f-number: f/34.7" + crlf + "Sensitivity: 1 px = 0.962 mrad slope" + crlf +
                               "Dynamic range (spot to the edge of its sub-aperture): +-14.42 mrad" + crlf +
                               "Diffraction spot (Airy diameter 2.44 lambda f / p): 53.5 um = 10.7 px" + crlf;
    // The Airy disc uses the f-number of the system instead of the lenslet's: 2.44 * 0.6328 * 8 =
    // 12.4 um.
    const std::string system = crlf + "TESTED SYSTEM" + crlf + crlf + "f/8.00, Airy disc diameter 12.4 um" + crlf;
    EXPECT_EQ(form->lbSensorInfo->text().toStdString(), sensor + system + tail);
    // The result is filled in by hand, without an analysis, because the text takes only the radius
    // and the lenslet count from it. Twice the radius, 1200.4, is shown as 1200, and 36.37 as
    // 36.4.
    form->Result.Valid = true;
    form->Result.Pupil.Radius = 600.2;
    form->Result.LensletsAcross = 36.37;
    form->ShowSensorInfo();
    EXPECT_EQ(form->lbSensorInfo->text().toStdString(),
              sensor + system + "Pupil on the sensor: diameter 1200 px = 36.4 lenslets" + crlf + tail);
    form->Result = TSHResult();
    // The text shrinks in steps: an invalid system drops only its own section, while the invalid
    // sensor further down replaces everything with the message of CheckSensor.
    form->edDiameter->setText("0");
    form->MirrorEditChange();
    EXPECT_EQ(form->lbSensorInfo->text().toStdString(), sensor + tail);
    form->edPixel->setText("0");
    form->SensorEditChange();
    EXPECT_EQ(form->lbSensorInfo->text().toStdString(), CheckSensor(form->Measurement.Sensor));
}

TEST_F(SHWorkflowTest, TheReferenceSourceAndItsTexts)
{
    EXPECT_EQ(form->lbCalFile->text().toStdString(), "Image: not chosen");
    EXPECT_EQ(form->lbRefInfo->text().toStdString(), "Reference: not built yet.");
    // Index 1 takes the reference from a calibration file. With no file chosen yet, switching
    // gives a hint in the status line and builds nothing, which the count after the switch back
    // confirms.
    form->cbCalSource->setCurrentIndex(1);
    EXPECT_EQ(form->StatusText(), "Load the calibration file (button Calibration file...).");
    form->ShowCalibrationInfo();
    EXPECT_EQ(form->lbCalFile->text().toStdString(), "File: not chosen");
    form->cbCalSource->setCurrentIndex(0);
    EXPECT_EQ(form->StatusText(), "Load the reference image (button Reference image...).");
    EXPECT_EQ(builds, 0);

    TypeSetup();
    form->SetReferenceImage(Scene("sref"));
    // Setting the image builds the reference at once, and the page stays on the set-up, unlike
    // adding measurement images, which brings the image page forward.
    EXPECT_EQ(builds, 1);
    ASSERT_TRUE(form->Reference.Valid) << form->ReferenceError;
    EXPECT_EQ(form->PageMain->currentWidget(), form->tsSetup);
    EXPECT_EQ(CalFileText(*form), "Image: " + Scene("sref"));
    const std::string info = ReferenceInfoText(form->Reference, form->Measurement.Sensor);
    EXPECT_EQ(form->lbRefInfo->text().toStdString(), info);
    // The label shows the information on several lines; the status line has room for one, so the
    // line breaks become semicolons.
    EXPECT_EQ(form->StatusText(), platform::ReplaceAll(info, "\r\n", "; "));
    EXPECT_TRUE(form->Modified);
    EXPECT_TRUE(form->EnsureReference(false));
    EXPECT_EQ(builds, 1) << "a current reference is not built again";
    EXPECT_TRUE(form->btSaveCalFile->isEnabled());

    // A reference image that cannot be read: the status, a box unless quiet, an empty reference.
    form->SetReferenceImage(config / "missing.png");
    EXPECT_FALSE(form->Reference.Valid);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Reference: " + form->ReferenceError);
    EXPECT_EQ(form->StatusText(), form->ReferenceError);
    EXPECT_EQ(form->lbRefInfo->text().toStdString(), "Reference: " + form->ReferenceError);
    // A failed reference does not count as current, so EnsureReference fails again here. The
    // argument true keeps it quiet, and the box count below stays at one.
    EXPECT_FALSE(form->EnsureReference(true));
    EXPECT_EQ(warnings.size(), 1u);
    // Index 2 is the ideal grid, which needs no file, so the line describes the method instead of
    // naming a path.
    form->cbCalSource->setCurrentIndex(2);
    form->ShowCalibrationInfo();
    EXPECT_EQ(form->lbCalFile->text().toStdString(),
              "Ideal grid with the nominal pitch, fitted to the first measurement image.");
    platform::testing::KeepShot(form.get(), "shartman_setup_reference");
}

TEST_F(SHWorkflowTest, CalibrationFilesLoadAndSave)
{
    TypeSetup();
    form->SetReferenceImage(Scene("sref"));
    ASSERT_TRUE(form->Reference.Valid);
    // The proposed names, ".txt" for the text filter, the status texts.
    std::string proposed;
    // The name is typed without an extension on purpose: with filter 2 the command has to add
    // ".txt" itself.
    std::string typed = config / "cal";
    int32_t filter = 2;
    // The answer captures typed and filter by reference, so changing these variables later in the
    // test steers the next save without a new answer.
    platform::TScopedDialogAnswers save({.SaveFile = [&](QWidget*, platform::TSaveDialog& d)
                                         {
                                             proposed = d.FileName;
                                             d.FileName = typed;
                                             d.FilterIndex = filter;
                                             return true;
                                         }});
    form->btSaveCalFileClick();
    // ChangeFileExt replaces ".png" with the whole ending, so sref.png proposes
    // sref_calibration.json in the same folder.
    EXPECT_EQ(proposed, platform::ChangeFileExt(Scene("sref"), "_calibration.json"));
    EXPECT_TRUE(platform::FileExists(config / "cal.txt"));
    EXPECT_EQ(form->StatusText(), platform::Format("Calibration saved: %s (%d reference spots).",
                                                   {config / "cal.txt", int32_t(form->Reference.Spots.size())}));
    typed = config / "cal.json";
    filter = 1;
    form->btSaveCalFileClick();
    ASSERT_TRUE(platform::FileExists(config / "cal.json"));

    // Loading it: the sensor and the reference spots come from the file.
    form->edPitch->setText("100");
    form->ReadSetup();
    const int32_t before = builds;
    ASSERT_TRUE(form->LoadCalibration(config / "cal.json"));
    EXPECT_EQ(form->edPitch->text().toStdString(), "165");
    EXPECT_EQ(form->Measurement.CalSource, TSHCalSource::csFile);
    EXPECT_EQ(form->cbCalSource->currentIndex(), 1);
    // Loading switches the source to the file and builds the reference exactly once, although the
    // combo box and the sensor fields change on the way.
    EXPECT_EQ(builds, before + 1);
    EXPECT_TRUE(form->Reference.Valid);
    EXPECT_EQ(CalFileText(*form), "File: " + (config / "cal.json"));

    // A file that fails: status and box, nothing changes.
    WriteTextFile(config / "bad.json", "{ this is no calibration");
    // A calibration file that cannot be read is an error box, whereas an unreadable reference
    // image is a warning, so the two lists are checked separately.
    EXPECT_FALSE(form->LoadCalibration(config / "bad.json"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(form->StatusText().rfind("Calibration file: ", 0), 0u);
    EXPECT_EQ(form->Measurement.CalFile, config / "cal.json");

    // A sensor-only file without images leaves the reference unbuilt; with an image it is the
    // ideal grid fitted to it.
    WriteTextFile(config / "sensor.txt", "pitch_um = 165\r\nlenslet_focal_mm = 6\r\npixel_um = 5.5\r\n");
    // True means that the file was read, not that a reference exists: Reference.Valid is still
    // false below, as there is no image yet to fit the grid to.
    ASSERT_TRUE(form->LoadCalibration(config / "sensor.txt")) << form->StatusText();
    EXPECT_EQ(form->StatusText(),
              "Calibration file without reference spots: the ideal grid is fitted to the first measurement image.");
    EXPECT_FALSE(form->Reference.Valid);
    form->AddImageFiles({Scene("simg1")});
    ASSERT_TRUE(form->LoadCalibration(config / "sensor.txt"));
    EXPECT_TRUE(form->Reference.Valid) << form->ReferenceError;
    // IdealGrid tells a fitted grid from measured spots. Saving such a reference writes the sensor
    // parameters only, as the status text says.
    EXPECT_TRUE(form->Reference.IdealGrid);
    typed = config / "ideal.json";
    form->btSaveCalFileClick();
    EXPECT_EQ(form->StatusText(),
              "Calibration saved (sensor parameters only - ideal grid): " + (config / "ideal.json"));
}

TEST_F(SHWorkflowTest, TheImageListItsLimitAndItsGrid)
{
    // A tiny FITS frame stands in for many images.
    WriteFlatPng(config / "tiny.png", 4);
    // One file listed 201 times is one more than the limit. Duplicates are kept, the list stops at
    // 200, and the last image accepted, index 199, becomes the current one.
    std::vector<std::string> many(201, config / "tiny.png");
    form->AddImageFiles(many);
    EXPECT_EQ(form->Measurement.Images.size(), 200u);
    EXPECT_EQ(form->StatusText(), "At most 200 images.");
    EXPECT_EQ(form->CurrentImage, 199);
    // The answer lambda reads this variable on each call, so the same button is refused first and
    // confirmed the second time.
    platform::TDialogAnswer answer = platform::TDialogAnswer::daNo;
    std::vector<std::string> asked;
    platform::TScopedDialogAnswers ask({.Ask = [&](QWidget*, const std::string& t, const std::string& s, bool, bool)
                                        {
                                            asked.push_back(t + ": " + s);
                                            return answer;
                                        }});
    form->btClearImagesClick();
    EXPECT_EQ(asked, std::vector<std::string>{"Measurement images: Remove all images from the list?"});
    EXPECT_EQ(form->Measurement.Images.size(), 200u);
    answer = platform::TDialogAnswer::daYes;
    form->btClearImagesClick();
    EXPECT_TRUE(form->Measurement.Images.empty());
    EXPECT_EQ(form->CurrentImage, -1);
    EXPECT_FALSE(form->btClearImages->isEnabled());
    ASSERT_EQ(form->gridImages->rowCount(), 2) << "an empty list keeps one blank row under its captions";
    for (int32_t c = 0; c < form->gridImages->columnCount(); ++c)
        EXPECT_EQ(form->gridImages->item(1, c)->text().toStdString(), "") << c;

    ReferenceAndImages(3);
    EXPECT_EQ(form->StatusText(), "3 image(s) added - press Evaluate the spots or Analyze.");
    // Row 0 of the grid holds the captions, so image i stands in row i + 1. The texts are read
    // again at each call, because evaluating can rewrite the column.
    const auto notes = [&]
    {
        std::vector<std::string> texts;
        for (int32_t row = 1; row < form->gridImages->rowCount(); ++row)
            texts.push_back(form->gridImages->item(row, 6)->text().toStdString());
        return texts;
    };
    const std::vector<std::string> added = notes();
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(form->CurrentImage, 2);
    EXPECT_EQ(form->PageMain->currentWidget(), form->tsImages);
    // A file that does not exist still takes a place in the list, not loaded and with its error.
    // It does not make the evaluation fail as long as other images succeed, hence 3 of 4 below.
    form->AddImageFiles({config / "gone.png"});
    EXPECT_FALSE(form->Measurement.Images[3].Loaded);
    ASSERT_TRUE(form->EvaluateSpots(false));
    EXPECT_FALSE(form->Result.Valid) << "evaluating alone gives no result";
    EXPECT_EQ(form->lbReliability->text().toStdString(), "No result yet - press Analyze.");
    EXPECT_EQ(form->StatusText(), "Spots measured: 3 of 4 enabled images valid.");
    QTableWidget* g = form->gridImages;
    ASSERT_EQ(g->columnCount(), 7);
    // One caption row and four images.
    EXPECT_EQ(g->rowCount(), 5);
    std::vector<std::string> header;
    for (int32_t c = 0; c < 7; ++c)
        header.push_back(g->item(0, c)->text().toStdString());
    EXPECT_EQ(header, (std::vector<std::string>{"#", "File", "Use", "Spots", "Sat.", "RMS [nm]", "Note"}));
    const TSHImageItem& first = form->Measurement.Images[0];
    EXPECT_EQ(g->item(1, 0)->text().toStdString(), "1");
    EXPECT_EQ(g->item(1, 1)->text().toStdString(), "simg1.png");
    EXPECT_EQ(g->item(1, 2)->text().toStdString(), "yes");
    EXPECT_EQ(g->item(1, 3)->text().toStdString(), std::to_string(first.Eval.Info.ValidCount));
    // The RMS of an image comes from the combined result, so this column stays empty after an
    // evaluation alone and is filled once Analyze has run.
    EXPECT_EQ(g->item(1, 5)->text().toStdString(), "");
    EXPECT_EQ(g->item(4, 6)->text().toStdString(), form->Measurement.Images[3].Error);
    // An image whose file vanished stays with its error; removing the selected one.
    form->gridImagesSelection(0, 4);
    EXPECT_EQ(form->CurrentImage, 3);
    form->btRemoveImageClick();
    EXPECT_EQ(form->Measurement.Images.size(), 3u);
    // The last image was removed, so the selection moves back to the new last one instead of
    // pointing past the end.
    EXPECT_EQ(form->CurrentImage, 2);
    ASSERT_TRUE(form->Analyze(true));
    EXPECT_EQ(g->item(1, 5)->text().toStdString(), FormatFloatOrEmpty(form->Result.ImageRms[0], 1));
    // The images evaluated without a word of their own keep the notes they had when added.
    for (size_t i = 0; i < added.size(); ++i)
    {
        const TSHImageItem& item = form->Measurement.Images[i];
        ASSERT_FALSE(added[i].empty()) << i;
        EXPECT_EQ(notes()[i], item.Eval.Message.empty() ? added[i] : item.Eval.Message) << i;
    }
    // Unticking an image: evaluations stale, the reference only for a source other than the image.
    form->gridImagesSelection(0, 1);
    // The reference comes from its own image here, so the choice of measurement images does not
    // affect it. The row loses its spot count, as the image no longer takes part.
    form->cbImageEnabled->setChecked(false);
    EXPECT_TRUE(form->EvaluationsStale);
    EXPECT_FALSE(form->ReferenceStale);
    EXPECT_EQ(g->item(1, 2)->text().toStdString(), "no");
    EXPECT_EQ(g->item(1, 3)->text().toStdString(), "");
    // The source is written straight into the measurement, because changing the combo box could
    // mark the reference stale by itself. The ideal grid is fitted to a measurement image, so
    // enabling one can change what it is fitted to.
    form->Measurement.CalSource = TSHCalSource::csIdealGrid;
    form->cbImageEnabled->setChecked(true);
    EXPECT_TRUE(form->ReferenceStale);
}

TEST_F(SHWorkflowTest, CalibrationFramesThroughTheDialog)
{
    ReferenceAndImages(1);
    int32_t shown = 0;
    bool accept = false;
    // The dialog is answered by this lambda, which counts its calls and adds a dark frame only
    // when accept is set. Any readable picture will do as the frame, since nothing is evaluated in
    // this test.
    framework::TScopedViewDialogAnswers dialog(
        {.EditCalib = [&](QWidget*, std::string&, framework::TOrvoCalibFiles& files, const std::string&)
         {
             ++shown;
             if (accept)
                 files[framework::TOrvoCalibKind::ockDark] = {Scene("sref")};
             return accept;
         }});
    // Ticking with no frames opens the dialog; cancelling leaves the box unticked.
    form->cbDarkSubtract->setChecked(true);
    // The box is unticked again after the cancel, and this change must not open the dialog a
    // second time.
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(form->cbDarkSubtract->isChecked());
    EXPECT_FALSE(form->cbDarkRef->isEnabled());
    accept = true;
    // Accepting frames through the button ticks the box too, and the evaluations become stale
    // because the pictures they were measured on are now calibrated.
    form->btDarkFileClick();
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(form->cbDarkSubtract->isChecked());
    EXPECT_TRUE(form->cbDarkRef->isEnabled());
    EXPECT_TRUE(form->Measurement.Dark.Enabled);
    EXPECT_TRUE(form->EvaluationsStale);
    EXPECT_EQ(form->StatusText(), "Images calibrated: " + framework::CalibFilesSummary(form->Measurement.Dark.FileName,
                                                                                       form->Measurement.Dark.Files));
    EXPECT_EQ(form->lbDarkFile->text().toStdString().rfind("Calibration frames: ", 0), 0u);
    form->cbDarkSubtract->setChecked(false);
    EXPECT_EQ(form->StatusText(), "Calibration frames not used.");
    EXPECT_FALSE(form->cbDarkRef->isEnabled());
}

// CurrentPupil takes the automatic circle after an evaluation, the result's pupil after an
// analysis and the circle set by hand before both; the steps below go through them in this order.
TEST_F(SHWorkflowTest, PupilPrecedenceAndAutoPupil)
{
    ReferenceAndImages(1);
    ASSERT_TRUE(form->EvaluateSpots(true));
    ASSERT_TRUE(form->AutoPupilCircle.Valid);
    EXPECT_EQ(form->CurrentPupil().CenterX, form->AutoPupilCircle.CenterX);
    // The spins show the automatic pupil with one decimal.
    EXPECT_EQ(form->seCx->value(), std::round(form->AutoPupilCircle.CenterX * 10) / 10);
    ASSERT_TRUE(form->Analyze(true));
    EXPECT_EQ(form->CurrentPupil().Radius, form->Result.Pupil.Radius);
    form->cbPupilManual->setChecked(true);
    form->seR->setValue(400);
    EXPECT_EQ(form->CurrentPupil().Radius, 400);
    // Changing the pupil by hand drops the result, while the spots already measured stay usable,
    // which is why the automatic pupil below needs no new evaluation.
    EXPECT_FALSE(form->Result.Valid);
    // Auto pupil on an evaluated measurement does not evaluate again.
    evaluations = 0;
    form->btAutoPupilClick();
    EXPECT_EQ(evaluations, 0);
    EXPECT_FALSE(form->cbPupilManual->isChecked());
    EXPECT_EQ(form->StatusText(), platform::Format("Automatic pupil: x %s, y %s, r %s px.",
                                                   {FloatToFixedStr(form->AutoPupilCircle.CenterX, 1),
                                                    FloatToFixedStr(form->AutoPupilCircle.CenterY, 1),
                                                    FloatToFixedStr(form->AutoPupilCircle.Radius, 1)}));
    // A pupil dragged outside the picture is taken as drawn; nothing breaks.
    form->PupilChanged({-5000, -5000, 30, true}, foucault::TPupilDrag::pdMove);
    EXPECT_TRUE(form->cbPupilManual->isChecked());
    EXPECT_EQ(form->StatusText(), "Pupil moved (entered by hand) - press Evaluate the spots.");
    form->RedrawSpots();
}

TEST_F(SHWorkflowTest, EveryImageFailing)
{
    TypeSetup();
    // A good reference is set first, so that the failure can only come from the flat picture,
    // which has no spots.
    form->SetReferenceImage(Scene("sref"));
    WriteFlatPng(config / "flat.png", 64);
    form->AddImageFiles({config / "flat.png"});
    EXPECT_FALSE(form->Analyze(false));
    // Each image's reason follows, for a job's result.ini and the log as for the window.
    const std::string reason = form->Measurement.Images[0].Eval.Message;
    EXPECT_FALSE(reason.empty());
    const std::string text = "No measurement image could be evaluated - see the column Note. flat.png: " + reason;
    EXPECT_EQ(form->StatusText(), text);
    // The box is titled Evaluate although Analyze was called, because the spot evaluation inside
    // it is the step that failed. A number typed wrong is reported under Analyze instead.
    EXPECT_EQ(warnings.back(), "Evaluate: " + text);
    EXPECT_FALSE(form->Result.Valid);
    EXPECT_FALSE(form->btShowProtocol->isEnabled());
}

TEST_F(SHWorkflowTest, CommandsFollowTheState)
{
    // One digit for each button in the order of the list: three for the result, then Analyze,
    // Evaluate and the automatic pupil, then two for the image list, and last the saving of the
    // calibration.
    auto state = [&]
    {
        std::string s;
        for (QPushButton* b :
             {form->btShowProtocol, form->btSaveProtocol, form->btExportWft, form->btAnalyze, form->btEvaluate,
              form->btAutoPupil, form->btRemoveImage, form->btClearImages, form->btSaveCalFile})
            s += b->isEnabled() ? "1" : "0";
        return s;
    };
    EXPECT_EQ(state(), "000000000");
    // The command state looks at the name only and the file is never opened, so any path serves.
    // It enables the last button alone.
    form->Measurement.RefImageFile = "/x.png";
    form->UpdateCommands();
    EXPECT_EQ(state(), "000000001");
    form->Measurement.CalSource = TSHCalSource::csIdealGrid;
    form->UpdateCommands();
    EXPECT_EQ(state(), "000000000");
    TSHImageItem item;
    // An image that is not enabled can be removed or cleared but gives nothing to evaluate, so
    // only the two list buttons are on.
    item.Enabled = false;
    form->Measurement.Images.push_back(item);
    // The image was pushed straight into the list, past AddImageFiles, so the selection has to be
    // set by hand as well.
    form->CurrentImage = 0;
    form->UpdateCommands();
    EXPECT_EQ(state(), "000000110");
    form->Measurement.Images[0].Enabled = true;
    form->Result.Valid = true;
    form->UpdateCommands();
    EXPECT_EQ(state(), "111111111");
    EXPECT_TRUE(form->mnSaveCal->isEnabled() && form->mnAnalyze->isEnabled() && form->mnExportWft->isEnabled());
    // With a file as the source the calibration cannot be saved again, even with an enabled image
    // and a valid result.
    form->Measurement.CalSource = TSHCalSource::csFile;
    form->UpdateCommands();
    EXPECT_FALSE(form->mnSaveCal->isEnabled());

    // In an interactive job a cleared result deletes result.ini.
    TTempDir out;
    WriteTextFile(out / "result.ini", "[Result]\r\n");
    // The job is made up by setting its two fields, so no job has to be started to reach this path
    // of ClearResult.
    form->Contract.Active = true;
    form->Contract.OutDir = out.Path();
    form->ClearResult();
    EXPECT_FALSE(platform::FileExists(out / "result.ini"));
    // The local folder out is gone before TearDown runs, so the job that points to it is ended
    // here, and the hand-made list is emptied together with its selection.
    form->Contract = framework::TOrvoContract();
    form->Measurement.Images.clear();
    form->CurrentImage = -1;
}

} // namespace
