// The OrvoFoucault main window offscreen, driven with QTest: the mirror page, the zones, the
// readings and runs, the control states, the Analyze road on typed readings of the engine's
// generator, the close question and the settings file.
#include "foucault/app/tests/FoucaultFormDriver.h"
#include "foucault/engine/FoucaultSet.h"
#include "foucault/engine/tests/FoucaultTruth.h"
#include "framework/image/shared/OrvoTypes.h"
#include "framework/runtime/OrvoContract.h"
#include "framework/runtime/OrvoPlatform.h"
#include "framework/views/tests/LayoutAuditCheck.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <cmath>
#include <filesystem>

using namespace foucault;
using namespace foucault_test;

namespace
{

// The generator's case typed into the window: mirror edits, zones, then every run added with
// "Add run", named, turned and typed cell by cell.
void TypeCase(TFoucaultMainForm& form, const TCaseData& d)
{
    // The numbers go in as text with ten significant digits, the precision in which the window
    // itself shows a diameter, so the typed value and the shown value agree.
    TypeInto(form.edDiameter, platform::FormatGeneral(d.Mirror.DiameterMm, 10));
    TypeInto(form.edRoc, platform::FormatGeneral(d.Mirror.RocMm, 10));
    TypeInto(form.edConic, platform::FormatGeneral(d.Mirror.ConicTarget, 10));
    // The index of the box is the number of the enum value, so the entries must stand in the order
    // of the enum; the zone center box works the same way. The direction box is the other way
    // round from a plain bool: index 0 means that the readings increase away.
    form.cbSource->setCurrentIndex(int(d.Mirror.Source));
    form.cbReadingDir->setCurrentIndex(d.Mirror.ReadingsIncreaseAway ? 0 : 1);
    form.cbZoneCenter->setCurrentIndex(int(d.Mirror.ZoneCenter));
    // The zones are assigned, not typed, so RefreshAll must follow before the runs are added: the
    // readings grid needs a row for each zone before a cell can be typed.
    form.Measurement.Zones = d.Zones;
    form.RefreshAll();
    for (size_t i = 0; i < d.Runs.size(); ++i)
    {
        // Adding a run also selects it, so the name and the axis typed next go to the new run. The
        // column used for the readings counts on a window that had no runs before.
        Click(form.btAddRun);
        TypeInto(form.edRunName, d.Runs[i].Name);
        form.cbRunAxis->setCurrentIndex(d.Runs[i].Axis == 90 ? 1 : 0);
        // Row 0 is the title and three columns stand before the runs, so zone z of run i is the
        // cell (z + 1, i + 3): the second zone of the first run is row 2, column 3. A missing
        // reading is NaN and is typed as an empty cell, which the window reads back as NaN.
        // Seventeen digits bring a double back unchanged, so the typed readings can be compared
        // with the engine's figures for the same data.
        for (size_t z = 0; z < d.Runs[i].Values.size(); ++z)
            TypeIntoCell(form.gridReadings, int(z) + 1, int(i) + 3,
                         std::isnan(d.Runs[i].Values[z]) ? "" : platform::FormatGeneral(d.Runs[i].Values[z], 17));
    }
}

TEST_F(FoucaultFormTest, MirrorEditsReadNumbersAndReportTheFirstBadField)
{
    // Ten significant digits are shown: 203.123456789 is rounded to 203.1234568, while the
    // measurement keeps all its digits.
    form->Measurement.Mirror.DiameterMm = 203.123456789;
    form->MeasurementToControls();
    EXPECT_EQ(form->edDiameter->text().toStdString(), "203.1234568");

    struct TCase
    {
        QLineEdit* Edit;
        std::string Text;
        // A pointer to the member lets one loop read and compare a different field of the mirror
        // for each row.
        double TFoucaultMirror::*Field;
        double Expected; // NaN: the field keeps its value
        std::string Status;
    };
    // The rows cover an overflow (1e999), a text that a parser may take for a number (nan), blanks
    // around a decimal comma, a minus sign standing alone and an empty edit. The last row is a
    // number below the smallest accepted accuracy: 0.00001 is raised to 0.0001 without a message.
    const TCase cases[] = {
        {form->edDiameter, "1e999", &TFoucaultMirror::DiameterMm, NAN, "Diameter: not a number."},
        {form->edDiameter, "nan", &TFoucaultMirror::DiameterMm, NAN, "Diameter: not a number."},
        {form->edRoc, "  1800,5 ", &TFoucaultMirror::RocMm, 1800.5, ""},
        {form->edConic, "\u2212", &TFoucaultMirror::ConicTarget, NAN, "Target conic: not a number."},
        {form->edObstruction, "", &TFoucaultMirror::ObstructionMm, NAN, "Obstruction: not a number."},
        {form->edLambda, "632.8", &TFoucaultMirror::WavelengthNm, 632.8, ""},
        {form->edReadingErr, "0.00001", &TFoucaultMirror::ReadingErrorMm, 1e-4, ""},
    };
    for (const TCase& c : cases)
    {
        // This puts good text back into all the edits. Without it the "1e999" left in the diameter
        // would be reported first in the rows that follow and hide their own message.
        form->MeasurementToControls();
        form->SetStatus("");
        // The old value has to be taken before the typing, because a refused text must leave
        // exactly this value in the field.
        const double before = form->Measurement.Mirror.*c.Field;
        TypeInto(c.Edit, c.Text);
        const double want = std::isnan(c.Expected) ? before : c.Expected;
        EXPECT_DOUBLE_EQ(form->Measurement.Mirror.*c.Field, want) << c.Text;
        EXPECT_EQ(form->StatusText(), c.Status) << c.Text;
    }
    EXPECT_TRUE(form->Modified);
    // Only the first bad field is reported.
    form->edDiameter->setText("x");
    form->edRoc->setText("y");
    std::string error;
    // Text set by the program does not end an edit the way the user's typing does, so the reading
    // is called directly. Both fields are bad here, and the diameter comes before the radius.
    form->ReadMirrorControls(error);
    EXPECT_EQ(error, "Diameter: not a number.");
}

TEST_F(FoucaultFormTest, MirrorInfoShowsTheCheckLineInRed)
{
    form->RefreshAll();
    const std::string info = form->lbMirrorInfo->text().toStdString();
    // The search from position 0 tests for a beginning, since the numbers after the colon are not
    // fixed here. The focal length is half the radius of curvature, and 1000 mm at f/5.00 means a
    // mirror of 200 mm.
    EXPECT_EQ(info.rfind("Focal length 1000.0 mm, f/5.00. Ideal reading of the edge (h = D/2): ", 0), 0u) << info;
    EXPECT_EQ(info.find("CHECK"), std::string::npos);
    // Radii typed in the wrong order are accepted and shown as a CHECK line.
    TypeIntoCell(form->gridZones, 1, 1, "50");
    // The first zone now reaches from 50 to 10. The value is stored as typed and the complaint
    // goes to the info text, so the user can correct the two radii in either order.
    TypeIntoCell(form->gridZones, 1, 2, "10");
    EXPECT_DOUBLE_EQ(form->Measurement.Zones[0].InnerMm, 50);
    const std::string checked = form->lbMirrorInfo->text().toStdString();
    // The line break in front is part of the check: the warning must stand on a line of its own
    // below the figures.
    EXPECT_NE(checked.find("\nCHECK: "), std::string::npos) << checked;
    EXPECT_EQ(form->lbMirrorInfo->palette().color(QPalette::WindowText), QColor(Qt::red));
    // A cell that is no number leaves the zone unchanged, without a message.
    const TCouderZone second = form->Measurement.Zones[1];
    // The bad cell is in the second zone, so the CHECK caused by the first zone plays no part in
    // this.
    TypeIntoCell(form->gridZones, 2, 1, "abc");
    EXPECT_DOUBLE_EQ(form->Measurement.Zones[1].InnerMm, second.InnerMm);
    EXPECT_EQ(form->StatusText().find("abc"), std::string::npos);
}

TEST_F(FoucaultFormTest, ZonesAreGeneratedAddedAndRemoved)
{
    // The test begins without any zone on a mirror of 200 mm, so each radius below can be worked
    // out from the edge at 100 mm.
    form->Measurement.Zones.clear();
    form->Measurement.Mirror.DiameterMm = 200;
    form->MeasurementToControls();
    form->RefreshAll();
    Click(form->btAddZone);
    ASSERT_EQ(form->Measurement.Zones.size(), 1u);
    // The first zone ends at the edge of the mirror, D/2 = 200/2 = 100.
    EXPECT_DOUBLE_EQ(form->Measurement.Zones[0].OuterMm, 100);
    Click(form->btAddZone);
    ASSERT_EQ(form->Measurement.Zones.size(), 2u);
    // With two zones each has half the area of the disc. The area grows with the square of the
    // radius, so the border lies at 100/sqrt(2) = 70.71, which the grid shows as the inner radius
    // of zone 2.
    EXPECT_NEAR(form->Measurement.Zones[0].OuterMm, 70.71, 0.005);
    EXPECT_EQ(Text(form->gridZones, 2, 1), "70.71");
    EXPECT_FALSE(form->btRemoveZone->isEnabled()) << "2 zones remain at least";
    // Calling the handler directly goes past the disabled button, so the lower limit has to hold
    // in the handler as well.
    form->btRemoveZoneClick();
    EXPECT_EQ(form->Measurement.Zones.size(), 2u);

    // Generating asks when runs exist; No keeps the zones.
    Click(form->btAddRun);
    // The count and the inner radius are only inputs; the zones change when the button is pressed
    // and the question is answered with Yes.
    form->seZoneCount->setValue(6);
    TypeInto(form->edInner, "12");
    log.Answer = platform::TDialogAnswer::daNo;
    Click(form->btGenerateZones);
    ASSERT_EQ(log.Asked.size(), 1u);
    EXPECT_EQ(log.Asked[0], "Couder mask: New zones keep the readings by zone number only. Continue?");
    EXPECT_EQ(form->Measurement.Zones.size(), 2u);
    log.Answer = platform::TDialogAnswer::daYes;
    Click(form->btGenerateZones);
    // Equal area means equal steps of the squared radius: (100 * 100 - 12 * 12) / 6 = 1642.67, so
    // the first zone ends near sqrt(144 + 1642.67) = 42.27 mm.
    ASSERT_EQ(form->Measurement.Zones.size(), 6u);
    EXPECT_DOUBLE_EQ(form->Measurement.Zones[0].InnerMm, 12);
    EXPECT_EQ(form->StatusText(), "6 zones of equal area from 12.0 mm to 100.0 mm.");
    EXPECT_EQ(form->Measurement.Runs[0].Values.size(), 6u) << "the runs follow the zone count";
    // Evaluations of the images belong to the mask they were made with, so new zones mark both the
    // series and the single image as out of date.
    EXPECT_TRUE(form->SeriesStale && form->SingleStale);

    // With a test marker nothing is asked.
    form->TestMarker = "--batch";
    form->seZoneCount->setValue(4);
    Click(form->btGenerateZones);
    // The two questions are those answered with No and Yes above; the third press added none and
    // still made the four zones.
    EXPECT_EQ(log.Asked.size(), 2u);
    EXPECT_EQ(form->Measurement.Zones.size(), 4u);
    form->TestMarker.clear();

    // Remove the zone of the current row; the title row removes the last zone.
    form->Measurement.Runs[0].Values = {1, 2, 3, 4};
    form->Measurement.Runs[0].Sigmas = {0.1, 0.2, 0.3, 0.4};
    form->RefreshAll();
    // Row 2 is zone 2, index 1 in the vectors. Its reading and its sigma must go together, or the
    // later sigmas would belong to the wrong zones: {1, 2, 3, 4} becomes {1, 3, 4}.
    form->gridZones->setCurrentCell(2, 1);
    Click(form->btRemoveZone);
    EXPECT_EQ(form->Measurement.Runs[0].Values, (TDoubleVector{1, 3, 4}));
    EXPECT_EQ(form->Measurement.Runs[0].Sigmas, (TDoubleVector{0.1, 0.3, 0.4}));
    // The title row stands for no zone, so the last one goes and {1, 3, 4} becomes {1, 3}.
    form->gridZones->setCurrentCell(0, 1);
    Click(form->btRemoveZone);
    EXPECT_EQ(form->Measurement.Runs[0].Values, (TDoubleVector{1, 3}));

    // At most 20 zones.
    form->Measurement.Zones.clear();
    for (int i = 0; i < 20; ++i)
        form->btAddZoneClick();
    EXPECT_EQ(form->Measurement.Zones.size(), 20u);
    EXPECT_FALSE(form->btAddZone->isEnabled());
    // The limit is in the handler too: a call past the disabled button leaves the 20 zones as they
    // are.
    form->btAddZoneClick();
    EXPECT_EQ(form->Measurement.Zones.size(), 20u);
}

TEST_F(FoucaultFormTest, ReadingsGridAndRuns)
{
    const size_t zones = form->Measurement.Zones.size();
    Click(form->btAddRun);
    Click(form->btAddRun);
    EXPECT_EQ(form->PageMain->currentWidget(), form->tsReadings);
    ASSERT_EQ(form->Measurement.Runs.size(), 2u);
    EXPECT_EQ(form->Measurement.Runs[1].Name, "Run 2");
    EXPECT_EQ(form->SelectedRun, 1);
    // Three fixed columns and one for each of the two runs.
    EXPECT_EQ(form->gridReadings->columnCount(), 5);

    // Sigmas in all the zones make it visible below that an edit clears one of them and leaves its
    // neighbour.
    form->Measurement.Runs[0].Sigmas.assign(zones, 0.01);
    form->RefreshAll();
    TypeIntoCell(form->gridReadings, 1, 3, "1,25");
    EXPECT_DOUBLE_EQ(form->Measurement.Runs[0].Values[0], 1.25);
    EXPECT_TRUE(std::isnan(form->Measurement.Runs[0].Sigmas[0])) << "an edit clears the sigma of the zone";
    EXPECT_DOUBLE_EQ(form->Measurement.Runs[0].Sigmas[1], 0.01);
    // A number goes in first, so the NaN found afterwards comes from emptying the cell and not
    // from the run being new.
    TypeIntoCell(form->gridReadings, 2, 3, "2.5");
    TypeIntoCell(form->gridReadings, 2, 3, "");
    EXPECT_TRUE(std::isnan(form->Measurement.Runs[0].Values[1]));
    // The whole text must be a number; the 12.5 at its beginning is not taken. Column 4 is the
    // second run, and the message counts zones from 1 as the grid does.
    TypeIntoCell(form->gridReadings, 3, 4, "12.5mm");
    EXPECT_EQ(form->StatusText(), "Zone 3, run Run 2: \"12.5mm\" is not a number.");
    EXPECT_TRUE(std::isnan(form->Measurement.Runs[1].Values[2]));

    // Rename, turn and switch off the selected run.
    form->gridReadings->setCurrentCell(1, 3);
    // The column of the current cell chooses the run: column 3 less the three fixed columns is
    // index 0.
    EXPECT_EQ(form->SelectedRun, 0);
    // A name of blanks is not taken, so the run is still "Run 1"; blanks around a real name are
    // cut off.
    TypeInto(form->edRunName, "   ");
    EXPECT_EQ(form->Measurement.Runs[0].Name, "Run 1");
    TypeInto(form->edRunName, " west ");
    EXPECT_EQ(form->Measurement.Runs[0].Name, "west");
    form->cbRunAxis->setCurrentIndex(1);
    EXPECT_EQ(form->Measurement.Runs[0].Axis, 90);
    QTest::mouseClick(form->cbRunEnabled, Qt::LeftButton);
    EXPECT_FALSE(form->Measurement.Runs[0].Enabled);
    // The title cell carries the whole state of the run: its name, the axis in brackets and a mark
    // when it is switched off.
    EXPECT_EQ(Text(form->gridReadings, 0, 3), "west [90] (off)");

    // Remove asks (unless a test marker is set); the selection moves to the new last run.
    form->gridReadings->setCurrentCell(1, 4);
    log.Answer = platform::TDialogAnswer::daNo;
    Click(form->btRemoveRun);
    EXPECT_EQ(form->Measurement.Runs.size(), 2u);
    EXPECT_EQ(log.Asked.back(), "Remove run: Remove the run \"Run 2\"?");
    log.Answer = platform::TDialogAnswer::daYes;
    Click(form->btRemoveRun);
    EXPECT_EQ(form->Measurement.Runs.size(), 1u);
    // The run at index 1 was the last one, so the selection falls back to index 0. Once no run is
    // left it is -1 and the edits of the run are disabled.
    EXPECT_EQ(form->SelectedRun, 0);
    form->TestMarker = "--batch";
    Click(form->btRemoveRun);
    EXPECT_EQ(form->SelectedRun, -1);
    EXPECT_FALSE(form->edRunName->isEnabled());
    form->TestMarker.clear();

    // At most 20 runs.
    for (int i = 0; i < 25; ++i)
        form->btAddRunClick();
    // Twenty-five direct calls leave 20 runs, so the handler keeps the limit without the help of
    // the button.
    EXPECT_EQ(form->Measurement.Runs.size(), 20u);
    EXPECT_FALSE(form->btAddRun->isEnabled());
}

TEST_F(FoucaultFormTest, KeepAsAFixedRun)
{
    struct TCase
    {
        std::string Name;
        int Axis;
        bool Single;
        std::string Kept;
    };
    // The two names given by the evaluations get the axis appended, so that kept runs of different
    // axes can be told apart: "Images" at 90 becomes "Images 90 deg". A name of the user's own
    // stays as it is.
    const TCase cases[] = {{"Images", 90, false, "Images 90 deg"},
                           {"Single image", 0, true, "Single image 0 deg"},
                           {"my night", 90, false, "my night"}};
    for (const TCase& c : cases)
    {
        form->Measurement.Runs.clear();
        TReadingRun run = NewReadingRun(c.Name, int(form->Measurement.Zones.size()));
        run.Axis = c.Axis;
        run.FromImages = !c.Single;
        run.FromSingle = c.Single;
        form->Measurement.Runs.push_back(run);
        // Image 0 is marked as the single one in all three cases, so that the reset to -1 shows
        // for the run of the single image and the untouched 0 for the others.
        form->Measurement.ImageOptions.SingleImage = 0;
        form->SelectedRun = 0;
        form->RefreshAll();
        Click(form->btKeepImageRun);
        const TReadingRun& kept = form->Measurement.Runs[0];
        EXPECT_EQ(kept.Name, c.Kept);
        // These two flags tie a run to the images. With both cleared it is an ordinary run of
        // readings, which is why there is nothing more to keep and the button is disabled.
        EXPECT_FALSE(kept.FromImages || kept.FromSingle);
        EXPECT_EQ(form->Measurement.ImageOptions.SingleImage, c.Single ? -1 : 0);
        EXPECT_EQ(form->StatusText(), "The run \"" + c.Name + "\" is kept as \"" + c.Kept +
                                          "\" - the next evaluation of the images creates a new run.");
        EXPECT_FALSE(form->btKeepImageRun->isEnabled());
    }
}

TEST_F(FoucaultFormTest, MenusFollowTheirButtons)
{
    struct TCase
    {
        int Zones, Runs, Images;
        int SelectedImage;
    };
    // The three states are no runs and no images, three images without runs, and two runs with one
    // image, so that commands for readings and for images are tried apart from each other.
    for (const TCase& c : {TCase{2, 0, 0, -1}, TCase{2, 0, 3, 0}, TCase{8, 2, 1, 0}})
    {
        form->Measurement.Zones.assign(size_t(c.Zones), {0, 10});
        form->Measurement.Runs.assign(size_t(c.Runs), NewReadingRun("r", c.Zones));
        form->Measurement.Images.clear();
        form->Measurement.Images.resize(size_t(c.Images));
        form->SelectedImage = c.SelectedImage;
        form->UpdateControls();
        // The expected states come from the same function of the measurement, the result and the
        // selections. The test is about the window passing them on to its buttons and menu items,
        // not about the rules themselves.
        const TFoucaultControlStates s =
            FoucaultControlStates(form->Measurement, form->Result.Ok, form->SelectedRun, form->SelectedImage);
        EXPECT_EQ(form->btAnalyze->isEnabled(), s.Analyze);
        EXPECT_EQ(form->btEvaluateImages->isEnabled(), s.EvaluateImages);
        EXPECT_EQ(form->btEvaluateSingle->isEnabled(), s.EvaluateSingle);
        // The automatic pupil has no state of its own here; it goes with the state for clearing
        // the images.
        EXPECT_EQ(form->btAutoPupil->isEnabled(), s.ClearImages);
        const std::pair<QAction*, QPushButton*> follow[] = {{form->mnShowProtocol, form->btShowProtocol},
                                                            {form->mnSaveProtocol, form->btSaveProtocol},
                                                            {form->mnExportWft, form->btExportWft},
                                                            {form->mnAnalyze, form->btAnalyze},
                                                            {form->mnEvaluateImages, form->btEvaluateImages},
                                                            {form->mnEvaluateSingle, form->btEvaluateSingle},
                                                            {form->mnAutoPupil, form->btAutoPupil}};
        // Each menu item is compared with its button and not with the state, so a change to one of
        // them alone is noticed.
        for (const auto& [item, button] : follow)
            EXPECT_EQ(item->isEnabled(), button->isEnabled()) << item->objectName().toStdString();
    }
}

// The Foucaultgram commands of the page are in the menu as well, found there by their captions.
TEST_F(FoucaultFormTest, HelpUserGuideOpensTheBuiltGuide)
{
    // The guide the build put beside the programs, placed beside this test program, where the
    // window looks for it.
    const std::string built =
        platform::IncludeTrailingPathDelimiter(orvo::testing::BinaryDir()) + "bin/Help/OrvoFoucault-UserGuide.pdf";
    ASSERT_TRUE(platform::FileExists(built)) << built;
    const std::string path = framework::UserGuidePath("OrvoFoucault");
    ASSERT_EQ(path, framework::ProgramDir() + "Help/OrvoFoucault-UserGuide.pdf");
    std::filesystem::create_directories(platform::ExtractFilePath(path));
    // A guide left by an earlier run that stopped half way would make the copy fail, hence the
    // overwriting.
    std::filesystem::copy_file(built, path, std::filesystem::copy_options::overwrite_existing);

    // The item is looked up by its captions, as a user finds it. An entry of the menu bar may have
    // no menu, so that is tested before its actions are read.
    QAction* guide = nullptr;
    for (QAction* top : form->menuBar()->actions())
        if (top->menu() && top->text() == "&Help")
            for (QAction* a : top->menu()->actions())
                if (a->text() == "User guide")
                    guide = a;
    ASSERT_NE(guide, nullptr);
    std::vector<std::string> opened;
    {
        // The answer takes the place of opening the document: it notes the path and reports
        // success, so no viewer is started. It holds until the end of this block, which is why the
        // item is triggered inside.
        platform::TScopedDialogAnswers open({.OpenDocument = [&](const std::string& file)
                                             {
                                                 opened.push_back(file);
                                                 return true;
                                             }});
        guide->trigger();
    }
    EXPECT_EQ(opened, std::vector<std::string>{path});
    EXPECT_EQ(orvo::testing::ReadTextFile(path), orvo::testing::ReadTextFile(built));
    // The copy beside the test program is taken away again.
    platform::DeleteFile(path);
}

TEST_F(FoucaultFormTest, AddImagesAndCalibrationAreMenuItemsToo)
{
    // Searches all the menus of the bar by caption and gives nullptr when there is none, so a
    // renamed item fails at the ASSERT below and not by a crash.
    const auto item = [&](const QString& caption) -> QAction*
    {
        for (QAction* top : form->menuBar()->actions())
            if (top->menu())
                for (QAction* a : top->menu()->actions())
                    if (a->text() == caption)
                        return a;
        return nullptr;
    };
    QAction* addImages = item("Add images...");
    QAction* calibration = item("Calibration...");
    ASSERT_NE(addImages, nullptr);
    ASSERT_NE(calibration, nullptr);

    platform::TDialogAnswers choose;
    // The answer fills the dialog as a user's choice would: the list of files and, as the single
    // name, the first of them.
    choose.OpenFiles = [&](QWidget*, platform::TOpenDialog& d)
    {
        d.Files = {dir.File("c.fit"), dir.File("d.fit")};
        d.FileName = d.Files[0];
        return true;
    };
    {
        platform::TScopedDialogAnswers scoped(choose);
        addImages->trigger();
    }
    EXPECT_EQ(form->Measurement.Images.size(), 2u);
    EXPECT_EQ(form->PageMain->currentWidget(), form->tsImages);

    int dialogs = 0;
    // The hook stands in for the calibration dialog and counts its calls, so the test shows that
    // the menu item reaches the dialog once without one waiting for input.
    form->EditCalibFramesHook = [&](QWidget*, std::string&, TOrvoCalibFiles&, const std::string&)
    {
        ++dialogs;
        return false;
    };
    calibration->trigger();
    EXPECT_EQ(dialogs, 1);
}

TEST_F(FoucaultFormTest, AnalyzeTypedReadingsGivesTheEngineFigures)
{
    const TCaseData d = Data(Case("astig_moving"));
    TypeCase(*form, d);
    // The mirror is taken from the window and not from the case, because TypeCase sets only some
    // of its fields; the engine and the window must work on the same values in all of them.
    TFoucaultMirror mirror = form->Measurement.Mirror;
    const TFoucaultResult expected = EvaluateFoucault(mirror, d.Zones, d.Runs);
    ASSERT_TRUE(expected.Ok) << expected.ErrorText;
    ASSERT_TRUE(expected.AstigValid);
    Click(form->btAnalyze);
    // The whole status line is compared, built by the same function from the result of the direct
    // call, so a difference in a figure shown there fails the test.
    EXPECT_EQ(form->StatusText(), AnalyzeDoneText(expected));
    EXPECT_NE(form->StatusText().find(" With the astigmatism (PV "), std::string::npos) << form->StatusText();
    EXPECT_EQ(form->PageMain->currentWidget(), form->tsResult);
    EXPECT_TRUE(form->OpticsResult.Valid);
    EXPECT_EQ(form->ZernikeCoefficients.size(), 45u);
    EXPECT_TRUE(form->btShowProtocol->isEnabled() && form->mnExportWft->isEnabled());

    // A validation error sets the status, shows the box and keeps the result (the text is in the
    // edit, the edit not yet left).
    form->edRoc->setText("abc");
    Click(form->btAnalyze);
    EXPECT_EQ(form->StatusText(), "Radius of curvature: not a number.");
    EXPECT_EQ(log.Asked.back(), "Analyze: Radius of curvature: not a number.");
    EXPECT_TRUE(form->Result.Ok);
    // The count is taken after the first box, so the two calls below can be shown to add none: one
    // is silent by its argument, the other is not silent but has a test marker set.
    const size_t boxes = log.Asked.size();
    EXPECT_FALSE(form->Analyze(true));
    form->TestMarker = "--batch";
    EXPECT_FALSE(form->Analyze(false));
    EXPECT_EQ(log.Asked.size(), boxes) << "silent or unattended: no box";
    form->TestMarker.clear();
    platform::testing::KeepShot(form.get(), "orvofoucault_analyze_typed");
}

// A number typed wrong is said once, in the status line and the box of Analyze with the same
// words; after OK the field is in front with the focus and its text selected, so that the next
// key replaces it, and the measurement keeps the value it had.
TEST_F(FoucaultFormTest, ABadNumberIsSaidOnceAndItsFieldTakesTheNextKey)
{
    TypeCase(*form, Data(Case("astig_moving")));
    // Focus and typed keys reach a field only in an active window, so the test waits for the
    // activation before it goes on.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const struct
    {
        QLineEdit* Edit;
        double TFoucaultMirror::*Field;
        QWidget* Page; // where the user presses Analyze
        const char* Message;
    } cases[] = {
        {form->edDiameter, &TFoucaultMirror::DiameterMm, form->tsReadings, "Diameter: not a number."},
        {form->edLambda, &TFoucaultMirror::WavelengthNm, form->tsMirror, "Wavelength: not a number."},
        {form->edReadingErr, &TFoucaultMirror::ReadingErrorMm, form->tsResult,
         "Accuracy of one reading: not a number."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Message);
        // The good text is kept and typed back at the end of each round. Otherwise the bad
        // diameter of the first round would be the first bad field in the next ones too.
        const QString good = c.Edit->text();
        const double kept = form->Measurement.Mirror.*c.Field;
        // The page must be in front before its field can take the focus.
        form->PageMain->setCurrentWidget(form->tsMirror);
        c.Edit->setFocus();
        c.Edit->clear();
        QTest::keyClicks(c.Edit, "2x0");
        // Where the page differs, turning it leaves the field before Analyze is pressed. For the
        // wavelength it is the mirror page itself, so the edit is still open when the button is
        // clicked. Both ways must end in the same message.
        form->PageMain->setCurrentWidget(c.Page);
        // The list starts empty so that comparing all of it below proves a single box for the
        // click.
        log.Asked.clear();
        QTest::mouseClick(form->btAnalyze, Qt::LeftButton);
        EXPECT_EQ(log.Asked, std::vector<std::string>{std::string("Analyze: ") + c.Message});
        EXPECT_EQ(form->StatusText(), c.Message);
        EXPECT_EQ(form->PageMain->currentWidget(), form->tsMirror);
        EXPECT_TRUE(platform::testing::FieldTakesTheNextKey(c.Edit, "2x0"));
        EXPECT_EQ(form->Measurement.Mirror.*c.Field, kept);
        TypeInto(c.Edit, good.toStdString());
    }
}

// No caption cut, no control outside its group and no overlap on any page, at the default size
// and maximised, on the empty start and with a result.
// At the smallest window too, every placeholder shows its whole text on each page as it is shown.
TEST_F(FoucaultFormTest, PlaceholdersShowTheirWholeTextAtTheSmallestSize)
{
    using namespace framework::testing;
    std::vector<std::string> cut;
    // Of all the findings only those about drawn text count here; the others are the matter of the
    // layout test below.
    for (const std::string& f : AuditAtSizes(form.get(), "foucault_smallest", {form->minimumSize()}))
        if (f.find("(drawn text") != std::string::npos)
            cut.push_back(f);
    EXPECT_TRUE(cut.empty()) << FindingsText(cut);
}

TEST_F(FoucaultFormTest, LayoutAuditFindsNothingBeforeAndAfterAnAnalysis)
{
    using namespace framework::testing;
    const std::vector<QSize> sizes = AuditSizes(form.get());
    auto findings = AuditAtSizes(form.get(), "foucault_empty", sizes);
    EXPECT_TRUE(findings.empty()) << FindingsText(findings);
    TypeCase(*form, Data(Case("astig_moving")));
    Click(form->btAnalyze);
    // Without a result the second audit would look at the empty pages again and prove nothing, so
    // the test stops here.
    ASSERT_TRUE(form->Result.Ok) << form->StatusText();
    findings = AuditAtSizes(form.get(), "foucault_result", sizes);
    // At the minimum size (a window on a 1024 x 768 screen) and as wide on a screen 800 high:
    // nothing overlaps or is cut, the result's pictures keep their captions whole. Each page as
    // the user sees it once the resizing has paused and its pictures are drawn anew.
    const auto redrawn = [this] { form->tmRedrawTimer(); };
    // The redraw handler is called directly at each size instead of waiting for the timer. The
    // findings are added to those of the first audit, so one failure lists them all.
    for (const std::string& f :
         AuditAtSizes(form.get(), "foucault_result", {QSize(1000, 640), QSize(1000, 760)}, redrawn))
        findings.push_back(f);
    EXPECT_TRUE(findings.empty()) << FindingsText(findings);
}

TEST_F(FoucaultFormTest, AnalyzeFailureShowsTheEnginesError)
{
    // Two zones and a run without any reading: the engine refuses.
    form->Measurement.Runs = {NewReadingRun("empty", int(form->Measurement.Zones.size()))};
    form->RefreshAll();
    Click(form->btAnalyze);
    EXPECT_EQ(form->StatusText().rfind("Analysis failed: ", 0), 0u) << form->StatusText();
    EXPECT_FALSE(form->Result.Ok);
    // The two texts begin differently: the status line says "Analysis failed: ", the box has the
    // title "Analyze" and then the engine's own words.
    EXPECT_EQ(log.Asked.back(), "Analyze: " + form->Result.ErrorText);
    // Fewer than 3 images: the readings alone; an out-of-date series run in use fails.
    TReadingRun series = NewReadingRun("Images", int(form->Measurement.Zones.size()));
    // The flag, not the name "Images", makes this a run of the series and so open to being out of
    // date.
    series.FromImages = true;
    form->Measurement.Runs = {series};
    form->Measurement.Images.clear();
    // Two images are one fewer than a new evaluation of the series needs, so the stale run cannot
    // be renewed and must not be used silently.
    form->Measurement.Images.resize(2);
    form->SeriesStale = true;
    EXPECT_FALSE(form->Analyze(true));
    EXPECT_EQ(form->StatusText(), "Analysis failed: the run \"Images\" of the Foucaultgrams is out of date and fewer "
                                  "than 3 images are in use - enable at least 3 images or switch the run off");
}

TEST_F(FoucaultFormTest, CloseAsksOnlyAfterAnEdit)
{
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(log.Asked.empty());
    // Closing only hides the window here, so the same object can be shown again for the next case.
    form->show();
    TypeInto(form->edTitle, "Mirror 8 inch");
    EXPECT_TRUE(form->Modified);
    log.Answer = platform::TDialogAnswer::daCancel;
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(log.Asked.back(), "OrvoFoucault: The measurement was changed. Save it?");
    log.Answer = platform::TDialogAnswer::daNo;
    EXPECT_TRUE(form->close());

    // Unattended closes never ask: a quiet marker, and the SIGTERM close.
    const size_t asked = log.Asked.size();
    form->show();
    form->Modified = true;
    form->TestMarker = "--batch";
    EXPECT_TRUE(form->close());
    form->TestMarker.clear();
    form->show();
    form->Modified = true;
    // The proxy may be a child of the window or a top level window without a parent, so both
    // places are searched. Closing it closes the main window without a question, although Modified
    // is set.
    auto* proxy = form->findChild<QWidget*>("TermCloseProxy");
    if (!proxy)
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "TermCloseProxy")
                proxy = w;
    ASSERT_NE(proxy, nullptr);
    proxy->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(log.Asked.size(), asked);
}

// A job with neither --setup nor --batch is the user's own session on the job's set: closing asks
// the save question, and an unchanged set is left as the controller wrote it.
TEST_F(FoucaultFormTest, AJobWithoutSetupNeverRewritesTheSetUnasked)
{
    TFoucaultMeasurement m = DefaultFoucaultMeasurement();
    m.Mirror.DiameterMm = 200;
    const std::string set = dir.File("job.foucaultset");
    SaveFoucaultSet(m, set);
    // The controller writes its numbers in its own way.
    std::string text = orvo::testing::ReadTextFile(set);
    const size_t at = text.find("DiameterMm=");
    ASSERT_NE(at, std::string::npos);
    // The replaced part ends before the line break, so the new "\r" and the old "\n" make a
    // Windows line end. Together with 200.000 this is text that the window's own saving would
    // hardly repeat, so a rewritten file is noticed.
    text.replace(at, text.find('\n', at) - at, "DiameterMm=200.000\r");
    orvo::testing::WriteTextFile(set, text);

    form = std::make_unique<TFoucaultMainForm>();
    form->StartJob(framework::ParseContractArgs({"--job=" + set}));
    // The job is not yet loaded when StartJob returns; events have to run until the window reports
    // it as started.
    ASSERT_TRUE(platform::testing::ProcessEventsUntil([&] { return form->JobStarted; }));
    ASSERT_TRUE(form->JobSetLoaded);
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(log.Asked.empty());
    // The comparison is of the whole text: opening and closing must not even change the form of a
    // number.
    EXPECT_EQ(orvo::testing::ReadTextFile(set), text);

    form->show();
    TypeInto(form->edTitle, "Mirror 8 inch");
    log.Answer = platform::TDialogAnswer::daCancel;
    EXPECT_FALSE(form->close());
    EXPECT_EQ(log.Asked, std::vector<std::string>{"OrvoFoucault: The measurement was changed. Save it?"});
    log.Answer = platform::TDialogAnswer::daNo;
    EXPECT_TRUE(form->close());
    EXPECT_EQ(orvo::testing::ReadTextFile(set), text);
}

TEST_F(FoucaultFormTest, SettingsKeepTheDefaultsAndAreWrittenOnExitOnly)
{
    TypeInto(form->edLambda, "632,8");
    form->cbSource->setCurrentIndex(1);
    form->cbReadingDir->setCurrentIndex(1);
    TypeInto(form->edReadingErr, "0.05");
    form->LastFolder = dir.Path() + "/sets with blanks/";
    // The settings do not depend on an unsaved measurement: they are written although it is marked
    // as unchanged.
    form->Modified = false;
    // Destroying the window is what writes the settings, so the file can be read only after this
    // line.
    form.reset();
    platform::TMemIniFile ini(dir.File("OrvoFoucault.cfg"));
    // The comma typed above is stored as a point, so the file reads the same whatever the user's
    // way of typing. The source is stored as its number and the accuracy with four decimals.
    EXPECT_EQ(ini.ReadString("Defaults", "WavelengthNm", ""), "632.8");
    EXPECT_EQ(ini.ReadString("Defaults", "Source", ""), "1");
    EXPECT_EQ(ini.ReadString("Defaults", "ReadingsIncreaseAway", ""), "0");
    EXPECT_EQ(ini.ReadString("Defaults", "ReadingErrorMm", ""), "0.0500");
    EXPECT_EQ(ini.ReadString("Paths", "LastDir", ""), dir.Path() + "/sets with blanks/");

    // A second window reads the file just written and takes the values as the defaults of its new
    // measurement.
    form = std::make_unique<TFoucaultMainForm>();
    EXPECT_DOUBLE_EQ(form->Measurement.Mirror.WavelengthNm, 632.8);
    EXPECT_EQ(form->Measurement.Mirror.Source, TFoucaultSource::fsFixed);
    EXPECT_FALSE(form->Measurement.Mirror.ReadingsIncreaseAway);
    EXPECT_EQ(form->edLambda->text().toStdString(), "632.8");
    EXPECT_EQ(form->LastFolder, dir.Path() + "/sets with blanks/");

    // With a test marker the file stays as it was.
    form->TestMarker = "--test-set=x";
    // The wavelength is changed so that an unwanted write would show: the file would then have 500
    // in place of 632.8.
    form->Measurement.Mirror.WavelengthNm = 500;
    const std::string before = orvo::testing::ReadTextFile(dir.File("OrvoFoucault.cfg"));
    form.reset();
    EXPECT_EQ(orvo::testing::ReadTextFile(dir.File("OrvoFoucault.cfg")), before);
    form = std::make_unique<TFoucaultMainForm>();
}

TEST(FoucaultLegacySettings, TheFirstExistingLegacyFileIsCopied)
{
    orvo::testing::TTempDir dir;
    orvo::testing::TScopedEnv config("ORVO_CONFIG_DIR", dir.File("cfg").c_str());
    // The folder of the old settings is turned to the temporary one, so files on the user's
    // machine play no part.
    FoucaultLegacySettingsDir = dir.Path() + "/";
    orvo::testing::WriteTextFile(dir.File("Dunsefa.ini"), "[Defaults]\nWavelengthNm=600\n");
    {
        TFoucaultMainForm form;
        EXPECT_DOUBLE_EQ(form.Measurement.Mirror.WavelengthNm, 600);
    }
    orvo::testing::WriteTextFile(dir.File("OrvoFoucault.ini"), "[Defaults]\nWavelengthNm=610\n");
    // The first window wrote its own settings file when it was destroyed. It is removed so that
    // the second window finds none and turns to the old files again.
    std::remove(dir.File("cfg/OrvoFoucault.cfg").c_str());
    {
        TFoucaultMainForm form;
        // Both old files exist now, with 600 and 610, so the value tells which of them was taken.
        EXPECT_DOUBLE_EQ(form.Measurement.Mirror.WavelengthNm, 610) << "the executable's .ini comes first";
    }
    // The folder is a global, so it is cleared for the tests that run after this one.
    FoucaultLegacySettingsDir.clear();
}

} // namespace
