// The multi-plane window offscreen, driven as a user would: its controls, texts and layout, the
// option and grid edits, task loading with its errors, dialogs answered by the hook, a run of a
// generated three-plane task in the worker (against RunTask alone), stopping, failures, the
// protocol files, the calibration reload and the unattended runs through the test host.

#include "framework/views/OrvoFormFit.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "roddier/multiplane/DiffractionDumps.h"
#include "roddier/multiplane/DiffractionSolver.h"
#include "roddier/multiplane/tests/MultiPlaneCase.h"
#include "roddier/multiplane/ui/tests/MultiPlaneFormFixture.h"
#include "roddier/multiplane/ui/tests/MultiPlaneTestHost.h"
#include "roddier/views/FrameCalibrationFormUnit.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

namespace roddier
{
namespace
{

using roddier::testing::Generated;
using roddier::testing::RunMultiPlaneHost;
using roddier::testing::SetupHostInstrument;
using roddier::testing::SmallTask;

// Boxes recorded as "title|text"; file dialogs answered with the given names.
struct TBoxes
{
    // Entries arrive in the order the dialogs open, so a test can check which boxes appeared and
    // also that none did, as the successful run does with an empty list.
    std::vector<std::string> Seen;
    // An empty list makes the open dialog answer false, the same as a user pressing Cancel.
    std::vector<std::string> OpenFiles;
    // An empty name cancels the save dialog. The tests give the name without an extension and
    // expect the window to add it, so "saved" becomes "saved.mpd".
    std::string SaveName;
    // Declared last because the lambdas hold this and use the three members above: those are
    // constructed before the answers are installed and destroyed after them. A copied TBoxes would
    // still record into the object it was copied from.
    platform::TScopedDialogAnswers Scope{
        platform::TDialogAnswers{.OpenFiles =
                                     [this](QWidget*, platform::TOpenDialog& d)
                                 {
                                     Seen.push_back("OPEN " + d.Title + "|" + d.Filter);
                                     if (OpenFiles.empty())
                                         return false;
                                     // Both the list and the single name are filled, so one answer
                                     // serves the handler that adds several images and the one
                                     // that loads a single task.
                                     d.Files = OpenFiles;
                                     d.FileName = OpenFiles.front();
                                     return true;
                                 },
                                 .SaveFile =
                                     [this](QWidget*, platform::TSaveDialog& d)
                                 {
                                     Seen.push_back("SAVE " + d.Title);
                                     d.FileName = SaveName;
                                     return !SaveName.empty();
                                 },
                                 .Warn = [this](QWidget*, const std::string& title, const std::string& text)
                                 { Seen.push_back(title + "|" + text); },
                                 .Error = [this](QWidget*, const std::string& title, const std::string& text)
                                 { Seen.push_back(title + "|" + text); },
                                 .Inform = [this](QWidget*, const std::string& title, const std::string& text)
                                 { Seen.push_back(title + "|" + text); }}};
};

std::string Cell(QTableWidget* grid, int row, int column)
{
    // A cell that was never given an item reads as an empty string, so a check against "" cannot
    // tell a missing item from an item with empty text.
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text().toStdString() : std::string();
}

// Types into a grid cell as a user does: the editor opens, the text replaces what it holds,
// Return commits.
void TypeIntoCell(TMultiPlaneForm& f, int row, int column, const QString& text)
{
    // Rows are grid rows, not plane indices: row 0 holds the column titles, so plane i is typed
    // into at row i + 1. The window must have been shown first, because the editor is looked up by
    // its visibility.
    QTableWidget* g = f.GridPlanes;
    g->setCurrentCell(row, column);
    g->editItem(g->item(row, column));
    QLineEdit* editor = nullptr;
    // An editor closed by an earlier edit can stay a child of the viewport until Qt deletes it, so
    // the visible one is taken instead of the first one found.
    for (QLineEdit* e : g->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible())
            editor = e;
    // A failed ASSERT returns from this helper alone. The calling test goes on, with the failure
    // recorded, and its next checks then see the unedited cell.
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    // The old text is deleted by a key of its own because keyClicks sends nothing for an empty
    // text. Without this step, typing "" would leave the cell as it was instead of clearing it.
    QTest::keyClick(editor, Qt::Key_Delete);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // Lets work queued by the commit run before the caller compares the grid with the task.
    QApplication::processEvents();
}

// Opens the pick list of a "Position source" cell and picks `item` as a user does; returns the
// items it offered.
QStringList PickFromCell(TMultiPlaneForm& f, int row, const QString& item)
{
    QTableWidget* g = f.GridPlanes;
    // Column 4 is "Position source". The cell is editable only while the plane has a position, so
    // a z has to be typed before a source can be picked.
    g->setCurrentCell(row, 4);
    g->editItem(g->item(row, 4));
    QComboBox* box = nullptr;
    for (QComboBox* b : g->viewport()->findChildren<QComboBox*>("GridPlanesPickList"))
        if (b->isVisible())
            box = b;
    // No pick list opened. The empty list makes a caller that compares the offered items fail
    // there, without a null box being used below.
    if (!box)
        return {};
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    // findText gives -1 for an item the list does not offer, and the box is then left with no
    // selection.
    const int index = box->findText(item);
    box->setCurrentIndex(index);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
    // signal is sent by hand to stand for the click.
    emit box->activated(index);
    QApplication::processEvents();
    return items;
}

void TypeInto(QLineEdit* edit, const QString& text)
{
    // Unlike TypeIntoCell this sends no Return. The text stays in the field until ReadControls, or
    // an action that reads the fields such as saving, takes it into the task.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Copies the generated task and its images into `dir` (ending in "/"; each test its own
// protocol files).
std::string CopyTask(const std::string& dir)
{
    // copy_file throws when the target exists, so the folder must not already hold these images.
    // The source images are generated once per process and shared by the tests, which is why a
    // test that changes or removes files works on copies.
    for (const std::string& f : Generated().Files)
        std::filesystem::copy_file(f, dir + platform::ExtractFileName(f));
    // The task is built again from the new paths instead of being copied as a file, because the
    // generated .mpd names the images in the shared folder.
    std::vector<std::string> files;
    for (const std::string& f : Generated().Files)
        files.push_back(dir + platform::ExtractFileName(f));
    WriteTaskFile(SmallTask(files), dir + "task.mpd");
    return dir + "task.mpd";
}

// The window's wavefront is the one RunTask alone gives for `task` with the window's images.
void ExpectWavefrontOfRunTask(const TMultiPlaneForm& f, const TDiffractionTaskData& task)
{
    TWavefrontResult direct;
    TDiffractionDiagnostics diag;
    // The window's own images are passed in, so both runs start from the same pixels and a
    // difference can come only from the task or from the way the window ran it.
    RunTask(direct, task, f.Images, roddier::testing::HostImageLoader, diag);
    // The sizes must agree before the loop, which indexes both lists by the same k. The values are
    // then compared exactly, with no tolerance, so both runs have to follow the same arithmetic
    // path.
    ASSERT_EQ(direct.Coefficients.size(), f.Result.Coefficients.size());
    for (size_t k = 0; k < direct.Coefficients.size(); ++k)
        EXPECT_EQ(direct.Coefficients[k].Value, f.Result.Coefficients[k].Value) << k;
    EXPECT_EQ(direct.ModalRms, f.Result.ModalRms);
}

bool WaitForRunEnd(TMultiPlaneForm& f)
{
    // Events must be processed while waiting: the worker reports its end by a queued call, and
    // without the event loop Running() would stay true. The wait is bounded, so callers assert the
    // result instead of going on with a run that has not ended.
    return platform::testing::ProcessEventsUntil([&] { return !f.Running(); }, 120000);
}

TEST(MultiPlaneForm, ControlsTextsAndLayout)
{
    // The first blocks check the state of a fresh window, so they have to stay ahead of the
    // noise-model and precise-grid blocks, which change the task and the controls.
    TMultiPlaneForm f;
    EXPECT_EQ(f.windowTitle().toStdString(), "Multi-plane diffraction reconstruction (any planes incl. focus)");
    // Captions, defaults and names of the tool row and the option fields.
    struct TCaption
    {
        const char* Name;
        const char* Caption;
        bool Enabled;
    };
    // Before the first run nothing can be stopped, saved as a protocol or handed over, so those
    // three buttons start disabled and the other six enabled.
    for (const TCaption& c : std::vector<TCaption>{{"btnAddImages", "Add images...", true},
                                                   {"btnRemove", "Remove", true},
                                                   {"btnLoadTask", "Load task...", true},
                                                   {"btnSaveTask", "Save task...", true},
                                                   {"btnCalculate", "Calculate", true},
                                                   {"btnStop", "Stop", false},
                                                   {"btnSaveProtocol", "Save protocol...", false},
                                                   {"btnUseResult", "Show result in main window", false},
                                                   {"btnClose", "Close", true}})
    {
        // The lookup goes by object name, so the names are checked together with the captions. The
        // ASSERT comes before the button is used because findChild gives null for an unknown name.
        auto* b = f.findChild<QPushButton*>(c.Name);
        ASSERT_NE(b, nullptr) << c.Name;
        EXPECT_EQ(b->text().toStdString(), c.Caption);
        EXPECT_EQ(b->isEnabled(), c.Enabled) << c.Name;
    }
    EXPECT_TRUE(f.btnCalculate->font().bold());
    EXPECT_EQ(f.btnUseResult->toolTip().toStdString(),
              "Close and show the map, PSF, MTF and report in the main window");
    for (auto [name, text] : std::vector<std::pair<const char*, const char*>>{
             {"edGain", "0"}, {"edReadNoise", "0"}, {"edSaturation", "0"}, {"edOrder", "8"}})
        EXPECT_EQ(f.findChild<QLineEdit*>(name)->text().toStdString(), text) << name;
    EXPECT_EQ(f.edSaturation->toolTip().toStdString(), "Pixels at or above this value are excluded; 0 = no limit");
    // Check boxes: defaults after FormCreate and a hint with its line breaks.
    struct TBox
    {
        QCheckBox* Box;
        const char* Caption;
        bool Checked;
    };
    for (const TBox& b : std::vector<TBox>{{f.cbPrecise, "Precise grid", false},
                                           {f.cbLeaveOneOut, "Leave-one-out check", false},
                                           {f.cbFitShifts, "Fit image shifts", true},
                                           {f.cbUnknownOffset, "Unknown focus offset", false},
                                           {f.cbFitPositions, "Correct plane positions", false},
                                           {f.cbDiscScale, "Positions from discs", true},
                                           {f.cbObstructionFromDiscs, "Obstruction from discs", true},
                                           {f.cbPupilShape, "Pupil edge from discs", true},
                                           {f.cbObstructionOffset, "Obstruction offset", true},
                                           {f.cbFitBlur, "Fit blur per image", false},
                                           {f.cbFitAmplitude, "Fit pupil amplitude", false},
                                           {f.cbFitComa, "Coma vs position (SCT)", false},
                                           {f.cbResidualAmplitude, "Amplitude from residual", false},
                                           {f.cbWeightCheck, "Reliability check", false}})
    {
        EXPECT_EQ(b.Box->text().toStdString(), b.Caption);
        EXPECT_EQ(b.Box->isChecked(), b.Checked) << b.Caption;
        // Hint lines are separated by a plain line feed. A carriage return left in a hint would
        // fail here.
        EXPECT_FALSE(b.Box->toolTip().contains('\r'));
    }
    EXPECT_EQ(f.cbPrecise->toolTip().toStdString(), "Finer FFT (padding 8) and 8x8 integration over the pixel;\nuseful "
                                                    "for sharp images at or near the focus.\nSpeed: about 3x slower.");
    // The 14 column titles.
    const char* titles[] = {"Use",          "File",       "Position z [mm]",  "Kind",   "Position source",
                            "Sigma z [mm]", "Weight",     "Wavelength [nm]",  "Image",  "chi^2/nu",
                            "Flux alpha",   "Background", "Shift x / y [px]", "dz [um]"};
    ASSERT_EQ(f.GridPlanes->columnCount(), 14);
    for (int c = 0; c < 14; ++c)
        EXPECT_EQ(Cell(f.GridPlanes, 0, c), titles[c]);
    // The titles are ordinary cells of row 0, so a window without planes has one row and a window
    // with n planes has n + 1.
    EXPECT_EQ(f.GridPlanes->rowCount(), 1);
    // The drop-downs, the noise model both ways, and the precise-grid rule.
    EXPECT_EQ(f.cbStart->itemText(1).toStdString(), "SOR of an INTRA/EXTRA pair");
    EXPECT_EQ(f.cbPropagation->itemText(1).toStdString(), "Fresnel (L = f + z)");
    ASSERT_EQ(f.cbVariance->count(), 6);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(f.cbVariance->itemText(i).toStdString(), kNoiseModelItems[i].Caption);
        // Going through the table by index checks both directions: the selected item is read into
        // the three task values, and those values must select the same item again when the
        // controls are written.
        f.cbVariance->setCurrentIndex(i);
        f.ReadControls();
        EXPECT_EQ(f.Task.VarianceAuto, kNoiseModelItems[i].VarianceAuto);
        EXPECT_EQ(f.Task.Options.Variance, kNoiseModelItems[i].Variance);
        EXPECT_EQ(f.Task.Options.Criterion, kNoiseModelItems[i].Criterion);
        f.cbVariance->setCurrentIndex(3 - i / 2);
        f.WriteControls();
        EXPECT_EQ(f.cbVariance->currentIndex(), i) << i;
    }
    // These values are set on the task directly, without the drop-down. With the automatic
    // variance off, dvmGiven selects item 1. With it on, the criterion decides: dcPoissonGauss
    // gives item 4 although Variance still holds dvmGiven.
    f.Task.VarianceAuto = false;
    f.Task.Options.Variance = TDiffractionVarianceModel::dvmGiven;
    EXPECT_EQ(NoiseModelIndexOf(f.Task), 1);
    f.Task.VarianceAuto = true;
    f.Task.Options.Criterion = TDiffractionCriterion::dcPoissonGauss;
    EXPECT_EQ(NoiseModelIndexOf(f.Task), 4);
    // The box stands for padding and pixel subsamples together. Padding 8 with 4 subsamples shows
    // it unticked, and padding 8 with 16 shows it ticked. Reading the ticked box back stores 8
    // subsamples, so a finer value from a task does not survive ReadControls.
    f.Task.Options.MinPad = 8;
    f.Task.Options.PixelSubsamples = 4;
    f.WriteControls();
    EXPECT_FALSE(f.cbPrecise->isChecked());
    f.Task.Options.PixelSubsamples = 16;
    f.WriteControls();
    EXPECT_TRUE(f.cbPrecise->isChecked());
    f.ReadControls();
    EXPECT_EQ(f.Task.Options.PixelSubsamples, 8);
    // The instrument text and the first status.
    f.SetupFromInstrument(200, 1000, 3.76, 0, 550, 25, true, true, false, false, false, false, 0.25, {}, "t");
    // The expected text follows from the call above: 1000 mm / 200 mm gives f/5.0, the obstruction
    // 0.25 is shown as 25 %, a binning of 0 counts as 1, and order 25 is limited to 20.
    EXPECT_EQ(f.LabelInstrument->text().toStdString(),
              "Aperture 200 mm, focal length 1000 mm (f/5.0)\nCentral obstruction 25 %\nPixel 3.76 um x binning "
              "1\nWavelength 550 nm (a plane may set its own)\nOutput: order 20, autocollimation yes");
    EXPECT_EQ(f.StatusText(),
              "Add at least two images at two different known positions (z < 0 intra, z = 0 focus, z > 0 extra).");
    // Layout at the design and the minimum size: no overlap, "Close" 8 px from the right edge,
    // and the tool row wraps before it at the minimum width.
    f.show();
    for (auto [w, h] : {std::pair{1180, 720}, std::pair{900, 600}})
    {
        f.resize(w, h);
        QApplication::processEvents();
        // QRect::right() is x + width - 1, hence the + 1. The button's outer edge has to lie at
        // 1172 for a width of 1180 and at 892 for 900.
        EXPECT_EQ(f.btnClose->geometry().right() + 1, w - 8);
        for (QWidget* b : std::initializer_list<QWidget*>{f.btnAddImages, f.btnUseResult, f.cbPhotometricCalibration})
        {
            // A control that wrapped into another row may lie anywhere horizontally, so the
            // comparison with "Close" is made only for controls in the same row.
            if (b->y() == f.btnClose->y())
            {
                EXPECT_LT(b->geometry().right(), f.btnClose->x()) << b->objectName().toStdString();
            }
        }
        std::vector<std::string> findings;
        framework::AuditChildBoundsForm(&f, "", findings);
        // The message after << is evaluated only when the check fails, that is, when there is at
        // least one finding, so front() is not called on an empty list.
        EXPECT_TRUE(findings.empty()) << w << ": " << findings.front();
        EXPECT_GE(f.MemoProtocol->height(), 40);
        platform::testing::KeepShot(&f, "multiplane_form_" + std::to_string(w));
    }
    // This relies on the loop ending with the 900 px size. With the sizes in the other order the
    // row would be measured at 1180.
    EXPECT_GT(f.cbPhotometricCalibration->y(), f.btnAddImages->y()); // wrapped at 900
}

TEST(MultiPlaneForm, EditingControlsAndGrid)
{
    TBoxes boxes;
    TMultiPlaneForm f;
    SetupHostInstrument(f);
    f.show();
    // Option fields: order and gain through the keyboard.
    struct TOrder
    {
        const char* Text;
        int32_t Order;
    };
    // The order is kept between 2 and 20: 25 becomes 20 and 1 becomes 2. Text that is no number
    // gives the default 8, not the value before it. The last entry leaves 12 in the field, which
    // the save and load at the end of the test expects to find again.
    for (const TOrder& c : std::vector<TOrder>{{"25", 20}, {"1", 2}, {"abc", 8}, {"12", 12}})
    {
        TypeInto(f.edOrder, c.Text);
        f.ReadControls();
        EXPECT_EQ(f.Task.Options.Order, c.Order) << c.Text;
    }
    struct TGain
    {
        const char* Text;
        double Gain;
    };
    // A comma is read as a decimal point and blanks around the number are dropped. A negative
    // number or plain text gives 0. The last entry leaves the gain at 0 for the check after
    // loading.
    for (const TGain& c : std::vector<TGain>{{"1,5", 1.5}, {" 2.25 ", 2.25}, {"-3", 0}, {"x", 0}})
    {
        TypeInto(f.edGain, c.Text);
        f.ReadControls();
        EXPECT_EQ(f.Task.GainElectronsPerADU, c.Gain) << c.Text;
    }
    // Add two planes through the dialog; the second file does not exist.
    boxes.OpenFiles = {Generated().Files[0], "/nonexistent/missing.fits"};
    f.btnAddImagesClick();
    // One entry means that the missing file raised no box of its own; the failure shows only in
    // the Image column.
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen[0], "OPEN Add images|Images (*.fit;*.fits;*.fts;*.png;*.tif;*.tiff;*.bmp;*.jpg;*.jpeg)|*.fit;"
                             "*.fits;*.fts;*.png;*.tif;*.tiff;*.bmp;*.jpg;*.jpeg|All files (*.*)|*.*");
    // The title row and two planes: a file that cannot be loaded still becomes a plane, so its row
    // can be seen and removed.
    ASSERT_EQ(f.GridPlanes->rowCount(), 3);
    EXPECT_EQ(Cell(f.GridPlanes, 1, 1), "plane0.fits");
    EXPECT_EQ(Cell(f.GridPlanes, 1, 8), "40 x 40 px");
    EXPECT_EQ(Cell(f.GridPlanes, 2, 8), "load error");
    EXPECT_EQ(Cell(f.GridPlanes, 1, 3), "unknown");
    EXPECT_EQ(Cell(f.GridPlanes, 1, 4), "enter z");
    EXPECT_EQ(f.StatusText(), "Enter the signed position z [mm] of every image (z < 0 intra, 0 = focus, z > 0 extra).");
    // The grid's edge cases, typed in.
    TypeIntoCell(f, 1, 2, "-1,25");
    // The cell is written back in point-decimal form, and the sign decides the kind: -1.25 is
    // "intra". Typing a z also sets the source, here from "enter z" to "explicit".
    EXPECT_EQ(Cell(f.GridPlanes, 1, 2), "-1.25");
    EXPECT_EQ(Cell(f.GridPlanes, 1, 3), "intra");
    EXPECT_EQ(Cell(f.GridPlanes, 1, 4), "explicit");
    // The source is a pick list of the four sources; the same z keeps the chosen one.
    EXPECT_EQ(PickFromCell(f, 1, "focuser"),
              QStringList({"explicit", "focuser", "migrated INTRA/EXTRA", "disc estimate"}));
    EXPECT_EQ(f.Task.Planes[0].PositionSource, TPlanePositionSource::ppsFocuser);
    EXPECT_EQ(Cell(f.GridPlanes, 1, 4), "focuser");
    // Picks a source other than "explicit" first, so that the reset caused by the new z below can
    // be seen.
    PickFromCell(f, 1, "disc estimate");
    EXPECT_EQ(f.Task.Planes[0].PositionSource, TPlanePositionSource::ppsDiscEstimate);
    TypeIntoCell(f, 1, 2, "0.5"); // a new z: explicit again
    EXPECT_EQ(f.Task.Planes[0].PositionSource, TPlanePositionSource::ppsExplicit);
    EXPECT_EQ(Cell(f.GridPlanes, 1, 3), "extra");
    // An empty cell means that no position is known, which is different from 0: 0 is a valid
    // position and means focus. That is why the task keeps HasPosition beside the number.
    TypeIntoCell(f, 1, 2, "");
    EXPECT_FALSE(f.Task.Planes[0].HasPosition);
    EXPECT_EQ(Cell(f.GridPlanes, 1, 3), "unknown");
    EXPECT_EQ(Cell(f.GridPlanes, 1, 4), "enter z");
    EXPECT_FALSE(f.GridPlanes->item(1, 4)->flags() & Qt::ItemIsEditable); // no source without a z
    // A weight has to be positive: "0" and "abc" both give the neutral weight 1, while "2,5" is
    // read as 2.5. A plane is left out through its use box, not through a weight of 0.
    for (auto [text, weight] : std::vector<std::pair<const char*, double>>{{"0", 1}, {"abc", 1}, {"2,5", 2.5}})
    {
        TypeIntoCell(f, 1, 6, text);
        EXPECT_EQ(f.Task.Planes[0].Weight, weight) << text;
    }
    TypeIntoCell(f, 1, 5, "0,02");
    // A negative wavelength is stored as 0, which stands for a plane without a wavelength of its
    // own and is shown as an empty cell, not as "0".
    TypeIntoCell(f, 1, 7, "-5");
    EXPECT_EQ(f.Task.Planes[0].PositionSigmaMm, 0.02);
    EXPECT_EQ(f.Task.Planes[0].WavelengthNm, 0);
    EXPECT_EQ(Cell(f.GridPlanes, 1, 5), "0.02");
    EXPECT_EQ(Cell(f.GridPlanes, 1, 7), "");
    // The use box.
    f.GridPlanes->item(2, 0)->setCheckState(Qt::Unchecked);
    // Changing the check state opens no editor, so the window has to pick it up from the toggle
    // itself. Grid row 2 is plane 1.
    EXPECT_FALSE(f.Task.Planes[1].Use);
    // ReadGrid / FillGrid round trip keeps every value.
    const TDiffractionTaskData before = f.Task;
    // FillGrid turns the task into cell contents and ReadGrid turns them back, so a field that one
    // of the two handles differently shows up as a change against the copy taken before.
    f.FillGrid();
    f.ReadGrid();
    ASSERT_EQ(f.Task.Planes.size(), before.Planes.size());
    for (size_t i = 0; i < before.Planes.size(); ++i)
    {
        EXPECT_EQ(f.Task.Planes[i].Use, before.Planes[i].Use);
        EXPECT_EQ(f.Task.Planes[i].HasPosition, before.Planes[i].HasPosition);
        EXPECT_EQ(f.Task.Planes[i].PositionSource, before.Planes[i].PositionSource);
        EXPECT_EQ(f.Task.Planes[i].Weight, before.Planes[i].Weight);
        EXPECT_EQ(f.Task.Planes[i].PositionSigmaMm, before.Planes[i].PositionSigmaMm);
    }
    // Remove: nothing for the title row, the selected plane otherwise.
    f.GridPlanes->setCurrentCell(0, 1);
    // The selected row is the title row, which belongs to no plane. Subtracting 1 from it as for
    // the others would give an index of -1, so the handler has to leave the two planes alone.
    f.btnRemoveClick();
    EXPECT_EQ(f.Task.Planes.size(), 2u);
    f.GridPlanes->setCurrentCell(1, 1);
    f.btnRemoveClick();
    ASSERT_EQ(f.Task.Planes.size(), 1u);
    EXPECT_EQ(Cell(f.GridPlanes, 1, 1), "missing.fits");
    // The lists beside Task.Planes are parallel by index and must lose the same entry. Had only
    // the plane been removed, the status of plane0.fits would now stand beside missing.fits.
    EXPECT_EQ(f.ImageStatus, std::vector<std::string>{"load error"});
    // Save the task through the dialog, then load it back through the other.
    orvo::testing::TTempDir tmp;
    boxes.SaveName = tmp / "saved";
    f.btnSaveTaskClick();
    EXPECT_EQ(f.StatusText(), "Task saved: " + (tmp / "saved.mpd"));
    boxes.OpenFiles = {tmp / "saved.mpd"};
    f.btnLoadTaskClick();
    EXPECT_EQ(f.StatusText(), "Task loaded: " + (tmp / "saved.mpd") + " (instrument of the task is used).");
    // Order 12 and gain 0 are what the keyboard entries above left in the fields, so both values
    // have passed through the saved file and back.
    EXPECT_EQ(f.Task.Options.Order, 12);
    EXPECT_EQ(f.Task.GainElectronsPerADU, 0);
}

// The cells and fields show their numbers rounded, but a number typed with more decimals keeps
// them all: through further edits of the grid, into the saved task, back out of it and into the
// run, whose wavefront is the one of the typed values.
TEST(MultiPlaneForm, TypedNumbersKeepTheirDecimals)
{
    // Set for the whole test because the window's run and the direct run at the end are compared
    // exactly and have to compute under the same setting.
    const orvo::testing::TScopedEnv cpu("RODDIER_MP_GPU", "0");
    TBoxes boxes;
    orvo::testing::TTempDir tmp;
    TMultiPlaneForm f;
    SetupHostInstrument(f);
    f.LoadTask(CopyTask(tmp.Path()));
    f.show();
    struct TTyped
    {
        int Row, Column;
        const char* Text;
        const char* Shown;
        // The pointer to member lets one table drive the typing, the shown text and the comparison
        // of the stored value in any task, be it the window's, the saved or the expected one.
        double TDiffractionTaskPlane::*Value;
        double Kept;
    };
    // The shown text loses digits in these cells. Weight 0.0004 is the sharpest case: its cell
    // shows "0.000", and reading that back would give 0, which the window turns into weight 1. The
    // window therefore cannot take the value of an untouched cell from its text.
    const std::vector<TTyped> cells = {{1, 6, "0.0004", "0.000", &TDiffractionTaskPlane::Weight, 0.0004},
                                       {2, 7, "532,25", "532.3", &TDiffractionTaskPlane::WavelengthNm, 532.25},
                                       {3, 5, "0.012345", "0.0123", &TDiffractionTaskPlane::PositionSigmaMm, 0.012345},
                                       {3, 2, "0.912345", "0.9123", &TDiffractionTaskPlane::PositionMm, 0.912345}};
    for (const TTyped& c : cells)
    {
        TypeIntoCell(f, c.Row, c.Column, c.Text);
        EXPECT_EQ(Cell(f.GridPlanes, c.Row, c.Column), c.Shown) << c.Text;
    }
    struct TField
    {
        QLineEdit* Edit;
        const char* Text;
        const char* Shown;
        double TDiffractionTaskData::*Value;
        double Kept;
    };
    const std::vector<TField> fields = {
        {f.edGain, "1.23456", "1.235", &TDiffractionTaskData::GainElectronsPerADU, 1.23456},
        {f.edReadNoise, "3,14159", "3.142", &TDiffractionTaskData::ReadNoiseElectrons, 3.14159},
        {f.edSaturation, "9999999.56789", "9999999.568", &TDiffractionTaskData::SaturationADU, 9999999.56789}};
    // The fields are not read here. The save below has to take them over itself, or the file would
    // still hold the old gain, read noise and saturation.
    for (const TField& c : fields)
        TypeInto(c.Edit, c.Text);
    const auto expectKept = [&](const TDiffractionTaskData& task, const std::string& where)
    {
        // Leaves only the lambda when the number of planes is wrong, which protects the indexing
        // below. Rows count the title row, so row 3 is Planes[2].
        ASSERT_EQ(task.Planes.size(), 3u) << where;
        for (const TTyped& c : cells)
            EXPECT_EQ(task.Planes[size_t(c.Row - 1)].*c.Value, c.Kept) << where << ": " << c.Text;
        for (const TField& c : fields)
            EXPECT_EQ(task.*c.Value, c.Kept) << where << ": " << c.Text;
    };

    // Saved, the file holds the typed values.
    boxes.SaveName = tmp / "typed";
    f.btnSaveTaskClick();
    ASSERT_EQ(f.StatusText(), "Task saved: " + (tmp / "typed.mpd"));
    TDiffractionTaskData saved;
    // Reads the file into a separate task, so the check covers what was written and not what the
    // window still holds in memory.
    ReadTaskFile(saved, tmp / "typed.mpd");
    expectKept(saved, "saved");
    // Read back, the window shows them rounded and keeps them.
    boxes.OpenFiles = {tmp / "typed.mpd"};
    f.btnLoadTaskClick();
    for (const TTyped& c : cells)
        EXPECT_EQ(Cell(f.GridPlanes, c.Row, c.Column), c.Shown) << c.Text;
    for (const TField& c : fields)
        EXPECT_EQ(c.Edit->text().toStdString(), c.Shown) << c.Text;
    TypeIntoCell(f, 1, 5, "0,01"); // an edit elsewhere re-reads and re-fills the grid
    expectKept(f.Task, "read back");

    // The run: the task it took and its wavefront are those of the typed values.
    QTest::mouseClick(f.btnCalculate, Qt::LeftButton);
    ASSERT_TRUE(WaitForRunEnd(f));
    ASSERT_TRUE(f.ResultValid) << f.StatusText();
    expectKept(f.Task, "run");
    const std::string protocol = f.MemoProtocol->toPlainText().toStdString();
    // The protocol has to print the typed digits, not the rounded texts of the cells and fields:
    // 532.25 nm, where the cell shows 532.3.
    for (const char* part : {"weight 0.0004", "wavelength 532.25 nm",
                             "gain 1.23456 e/ADU, read noise 3.14159 e, "
                             "saturation 9999999.56789 ADU"})
        EXPECT_NE(protocol.find(part), std::string::npos) << part << "\n" << protocol;
    // The expected task is built from the saved file and the literals of the tables, not from the
    // window's task. Taking f.Task would let a lost decimal enter both runs and go unnoticed.
    TDiffractionTaskData expected = saved;
    for (const TTyped& c : cells)
        expected.Planes[size_t(c.Row - 1)].*c.Value = c.Kept;
    for (const TField& c : fields)
        expected.*c.Value = c.Kept;
    // The sigma typed after loading is not in the saved file, so it is added here. Row 1 of the
    // grid is Planes[0].
    expected.Planes[0].PositionSigmaMm = 0.01;
    ExpectWavefrontOfRunTask(f, expected);
}

TEST(MultiPlaneForm, LoadTaskAndItsErrors)
{
    orvo::testing::TTempDir tmp;
    TMultiPlaneForm f;
    SetupHostInstrument(f);
    f.LoadTask(Generated().Task);
    EXPECT_EQ(f.StatusText(), "Task loaded: " + Generated().Task + " (instrument of the task is used).");
    ASSERT_EQ(f.GridPlanes->rowCount(), 4);
    EXPECT_EQ(Cell(f.GridPlanes, 1, 2), "-0.9");
    EXPECT_EQ(Cell(f.GridPlanes, 2, 3), "focus");
    EXPECT_EQ(Cell(f.GridPlanes, 3, 4), "focuser");
    EXPECT_EQ(Cell(f.GridPlanes, 3, 8), "40 x 40 px");
    {
        // A position with more decimals than the cell shows keeps its value and its source while
        // the user edits other cells; editing the position itself makes it explicit.
        std::string text = orvo::testing::ReadTextFile(Generated().Task);
        // The search starts at the section of the third plane, so the key found belongs to it and
        // not to plane 1. If the section is missing, the inner search gives npos, the outer one
        // then finds nothing either, and the ASSERT below reports it.
        const size_t at = text.find("PositionMm=", text.find("[Plane3]"));
        ASSERT_NE(at, std::string::npos);
        // Replaces up to the line break but not the break itself, so the next key stays on its own
        // line.
        text.replace(at, text.find("\r\n", at) - at, "PositionMm=0.912345678");
        orvo::testing::WriteTextFile(tmp / "decimals.mpd", text);
        TMultiPlaneForm d;
        SetupHostInstrument(d);
        d.show();
        d.LoadTask(tmp / "decimals.mpd");
        EXPECT_EQ(Cell(d.GridPlanes, 3, 2), "0.9123");
        // Both edits make the window read the whole grid again, one in the same row and one in
        // another. If the position were taken from its cell, 0.912345678 would become 0.9123 and
        // count as a new z, which would also turn the source into "explicit".
        TypeIntoCell(d, 3, 6, "2");
        TypeIntoCell(d, 1, 5, "0,01");
        EXPECT_EQ(d.Task.Planes[2].Weight, 2);
        EXPECT_EQ(d.Task.Planes[2].PositionMm, 0.912345678);
        EXPECT_EQ(d.Task.Planes[2].PositionSource, TPlanePositionSource::ppsFocuser);
        TypeIntoCell(d, 3, 2, "0.91");
        EXPECT_EQ(d.Task.Planes[2].PositionMm, 0.91);
        EXPECT_EQ(d.Task.Planes[2].PositionSource, TPlanePositionSource::ppsExplicit);
    }
    {
        // A hand-written task with positions but no sources: every position counts as explicit.
        std::string text = orvo::testing::ReadTextFile(Generated().Task);
        // Removes whole lines, the + 2 covering the CR LF. The search starts from the beginning
        // again after each removal and ends because each pass takes one occurrence away.
        for (size_t at = text.find("PositionSource="); at != std::string::npos; at = text.find("PositionSource="))
            text.erase(at, text.find("\r\n", at) + 2 - at);
        orvo::testing::WriteTextFile(tmp / "nosources.mpd", text);
        TMultiPlaneForm d;
        SetupHostInstrument(d);
        d.show();
        d.LoadTask(tmp / "nosources.mpd");
        ASSERT_EQ(d.Task.Planes.size(), 3u);
        for (int32_t row = 1; row <= 3; ++row)
        {
            EXPECT_TRUE(d.Task.Planes[size_t(row - 1)].HasPosition) << row;
            EXPECT_EQ(d.Task.Planes[size_t(row - 1)].PositionSource, TPlanePositionSource::ppsExplicit) << row;
            EXPECT_EQ(Cell(d.GridPlanes, row, 4), "explicit") << row;
        }
        EXPECT_EQ(Cell(d.GridPlanes, 1, 2), "-0.9");
    }
    // Back to the first window, which still holds the generated task; the blocks above used
    // windows of their own. Order 3, the Fresnel item 1 and the uniform noise model at item 3 come
    // from SmallTask.
    EXPECT_EQ(f.edOrder->text().toStdString(), "3");
    EXPECT_EQ(f.cbPropagation->currentIndex(), 1);
    EXPECT_EQ(f.cbVariance->currentIndex(), 3);
    EXPECT_NE(f.LabelInstrument->text().indexOf("Aperture 100 mm"), -1);
    // A missing file and an unknown format: the reader's message, the window unchanged.
    orvo::testing::WriteTextFile(tmp / "format2.mpd", "[Task]\r\nFormat=2\r\n");
    for (const std::string& bad : {tmp / "missing.mpd", tmp / "format2.mpd"})
    {
        try
        {
            // LoadTask has to throw here; reaching the next line is itself the failure. The checks
            // after the catch need the file to be read completely before the window is touched, so
            // planes, rows and even the status text are those of the last good load.
            f.LoadTask(bad);
            ADD_FAILURE() << bad;
        }
        catch (const std::exception& e)
        {
            EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
        }
        EXPECT_EQ(f.Task.Planes.size(), 3u);
        EXPECT_EQ(f.GridPlanes->rowCount(), 4);
        EXPECT_EQ(f.StatusText(), "Task loaded: " + Generated().Task + " (instrument of the task is used).");
    }
    // A task of 200 planes and one of a 1 x 1 image load without trouble.
    std::vector<std::string> many(200, Generated().Files[0]);
    // The same file is named 200 times and the positions repeat in the cycle -0.9, 0, 0.9, so
    // duplicate files and duplicate positions must not be refused on loading.
    WriteTaskFile(SmallTask(many), tmp / "many.mpd");
    f.LoadTask(tmp / "many.mpd");
    EXPECT_EQ(f.GridPlanes->rowCount(), 201);
    framework::TDoubleImage tiny(1, 1, 5.0);
    WriteFitsDouble(tmp / "tiny.fits", tiny);
    WriteTaskFile(SmallTask({tmp / "tiny.fits", tmp / "tiny.fits"}), tmp / "tiny.mpd");
    f.LoadTask(tmp / "tiny.mpd");
    EXPECT_EQ(Cell(f.GridPlanes, 1, 8), "1 x 1 px");
}

TEST(MultiPlaneForm, RunMatchesRunTaskAndSavesTheProtocol)
{
    const orvo::testing::TScopedEnv cpu("RODDIER_MP_GPU", "0");
    TBoxes boxes;
    orvo::testing::TTempDir tmp;
    TMultiPlaneForm f;
    SetupHostInstrument(f);
    double now = 100;
    // The clock stands still until the test moves it, so the status texts can be compared exactly.
    // It has to be in place before the run starts, because the elapsed time counts from its value
    // at that moment.
    f.Clock = [&] { return now; };
    f.LoadTask(Generated().Task);
    f.show();
    // Between this click and WaitForRunEnd the test processes no events. The worker's queued end
    // cannot arrive in between, so the checks of the running state do not depend on how fast the
    // run is.
    QTest::mouseClick(f.btnCalculate, Qt::LeftButton);
    // The running state: the status with the injected clock, the controls off, closing refused.
    EXPECT_TRUE(f.Running());
    for (QWidget* c : std::initializer_list<QWidget*>{f.btnAddImages, f.btnRemove, f.btnLoadTask, f.btnSaveTask,
                                                      f.btnCalculate, f.btnClose, f.cbPhotometricCalibration,
                                                      f.PanelOptions, f.GridPlanes, f.btnSaveProtocol, f.btnUseResult})
        EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();
    EXPECT_TRUE(f.btnStop->isEnabled());
    EXPECT_EQ(f.StatusText(), "Calculating (0 s): preparing ...");
    // 102.7 - 100 is 2.7 s and the status shows 2: whole seconds are cut off, not rounded.
    now = 102.7;
    f.SetProgress("round 1");
    EXPECT_EQ(f.StatusText(), "Calculating (2 s): round 1");
    // The close request has to be refused while the worker runs: the window stays visible and the
    // progress text gives way to the reason.
    f.close();
    EXPECT_EQ(f.StatusText(), "The calculation is running - press Stop first.");
    EXPECT_TRUE(f.isVisible());
    ASSERT_TRUE(WaitForRunEnd(f));
    EXPECT_TRUE(f.ResultValid) << f.StatusText();
    EXPECT_TRUE(f.btnUseResult->isEnabled());
    EXPECT_TRUE(f.btnSaveProtocol->isEnabled());
    EXPECT_TRUE(f.btnCalculate->isEnabled());
    // rfind with position 0 can match only at the start, so this is a prefix test. The figures
    // behind the prefix depend on the run and are left open.
    EXPECT_EQ(f.StatusText().rfind("Done: map RMS ", 0), 0u) << f.StatusText();
    EXPECT_NE(f.StatusText().find(", 3 images, "), std::string::npos) << f.StatusText();
    EXPECT_TRUE(boxes.Seen.empty());

    // The same task through RunTask alone gives the same wavefront; the grid shows its planes.
    ExpectWavefrontOfRunTask(f, f.Task);
    // The comparison above would also pass for two flat wavefronts. This lower limit makes sure
    // that the astigmatism and coma put into the images were found.
    EXPECT_GT(f.Result.ModalRms, 10);
    ASSERT_EQ(f.Diagnostics.Planes.size(), 3u);
    for (const TPlaneDiagnostics& d : f.Diagnostics.Planes)
    {
        // The row comes from PlaneIndex and not from the place in the diagnostics list; the + 1
        // skips the title row.
        const int row = d.PlaneIndex + 1;
        EXPECT_EQ(Cell(f.GridPlanes, row, 9), FormatFloatDot(d.ReducedChi2, "0.000"));
        EXPECT_EQ(Cell(f.GridPlanes, row, 10), FormatFloatDot(d.Flux, "0.000E+00"));
        EXPECT_EQ(Cell(f.GridPlanes, row, 12),
                  FormatFloatDot(d.ShiftXPx, "0.00") + " / " + FormatFloatDot(d.ShiftYPx, "0.00"));
        EXPECT_EQ(Cell(f.GridPlanes, row, 13), ""); // no sigma
    }
    EXPECT_EQ(f.MemoProtocol->toPlainText().toStdString().rfind(
                  "Joint multi-plane diffraction reconstruction - Test host", 0),
              0u);

    // The protocol files: the text and the PDF beside it; a missing folder names the writer's error.
    boxes.SaveName = tmp / "protocol";
    // One name gives two files. The status names the PDF, while the text file beside it is checked
    // for its heading and its CR LF line ends.
    f.btnSaveProtocolClick();
    EXPECT_EQ(f.StatusText(), "Protocol saved: " + (tmp / "protocol.pdf"));
    const std::string txt = orvo::testing::ReadTextFile(tmp / "protocol.txt");
    EXPECT_EQ(txt.rfind("Joint multi-plane diffraction reconstruction - Test host\r\n", 0), 0u);
    // Needs the pdftotext program on the machine; without it the ASSERT ends the test here. The
    // single quotes keep blanks in the temporary path from splitting the arguments.
    const std::string cmd = "pdftotext '" + (tmp / "protocol.pdf") + "' '" + (tmp / "pdf.txt") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_NE(orvo::testing::ReadTextFile(tmp / "pdf.txt").find("Test host"), std::string::npos);
    // Calls the saving step directly, past the dialog, with a folder that does not exist. The
    // error has to end in the status line, and the length check below makes sure that a reason
    // follows the prefix.
    f.SaveProtocol(tmp / "no/folder/p.txt");
    EXPECT_EQ(f.StatusText().rfind("Protocol not saved: ", 0), 0u) << f.StatusText();
    EXPECT_GT(f.StatusText().size(), std::string("Protocol not saved: ").size());
    // Editing the planes drops the result.
    f.GridPlanesEditingDone();
    // No cell was changed: finishing an edit is enough to drop the result, because it would no
    // longer be certain to belong to the planes shown.
    EXPECT_FALSE(f.ResultValid);
    EXPECT_FALSE(f.btnUseResult->isEnabled());
    EXPECT_EQ(Cell(f.GridPlanes, 1, 9), "");
}

TEST(MultiPlaneForm, StopFailureAndDestructionDuringARun)
{
    const orvo::testing::TScopedEnv cpu("RODDIER_MP_GPU", "0");
    TBoxes boxes;
    {
        TMultiPlaneForm f;
        SetupHostInstrument(f);
        f.LoadTask(Generated().Task);
        f.StartCalculation();
        // Stop only asks for the end. The window goes on running with the button disabled, so
        // Running() turns false later, when the worker's end arrives.
        f.btnStopClick();
        EXPECT_EQ(f.StatusText().rfind("Stopping (", 0), 0u) << f.StatusText();
        EXPECT_FALSE(f.btnStop->isEnabled());
        ASSERT_TRUE(WaitForRunEnd(f));
        EXPECT_EQ(f.StatusText().rfind("Calculation stopped after ", 0), 0u) << f.StatusText();
        EXPECT_FALSE(f.ResultValid);
        // The flag is shared by the whole process. Left raised, it would also reach the runs
        // started by the next blocks.
        EXPECT_FALSE(DiffractionStopFlag);
    }
    {
        // Images that fail to load: the run starts and fails with the box.
        orvo::testing::TTempDir tmp;
        // None of the three images is written. The task still loads with three planes, and the
        // missing files show up as load errors in the grid.
        WriteTaskFile(SmallTask({tmp / "a.fits", tmp / "b.fits", tmp / "c.fits"}), tmp / "t.mpd");
        TMultiPlaneForm f;
        SetupHostInstrument(f);
        f.LoadTask(tmp / "t.mpd");
        EXPECT_EQ(Cell(f.GridPlanes, 1, 8), "load error");
        f.StartCalculation();
        // A load error does not keep the run from starting. The failure comes from the worker and
        // reaches the user as one box when the run ends.
        EXPECT_TRUE(f.Running());
        ASSERT_TRUE(WaitForRunEnd(f));
        EXPECT_EQ(f.StatusText(), "Calculation failed.");
        ASSERT_EQ(boxes.Seen.size(), 1u);
        EXPECT_EQ(boxes.Seen[0].rfind("Multi-plane diffraction|", 0), 0u) << boxes.Seen[0];
    }
    {
        // The window goes while its worker runs: the stop flag and a bounded wait.
        auto f = std::make_unique<TMultiPlaneForm>();
        SetupHostInstrument(*f);
        f->LoadTask(Generated().Task);
        f->StartCalculation();
        // Destroys the window in the middle of the run. The destructor has to stop the worker and
        // wait for it, since the thread belongs to the window, and it has to leave the shared stop
        // flag lowered.
        f.reset();
        EXPECT_FALSE(DiffractionStopFlag);
        // Delivers calls the worker may have posted before it ended. They must find that the
        // window is gone and not use it.
        QApplication::processEvents();
    }
}

TEST(MultiPlaneForm, CalibrationReload)
{
    TBoxes boxes;
    orvo::testing::TTempDir tmp;
    // Works on a copy because the test deletes one of the images, while the generated files are
    // shared with the other tests.
    const std::string task = CopyTask(tmp.Path());
    TMultiPlaneForm f;
    SetupHostInstrument(f);
    f.LoadTask(task);
    // Unticking needs no confirmation: the images reload uncalibrated.
    SetCheckedSilently(f.cbPhotometricCalibration, true);
    // The box was ticked without its handler, so this click unticks it and takes the path that
    // reloads at once.
    QTest::mouseClick(f.cbPhotometricCalibration, Qt::LeftButton);
    EXPECT_FALSE(f.cbPhotometricCalibration->isChecked());
    EXPECT_EQ(f.StatusText(), "Images reloaded uncalibrated.");
    EXPECT_EQ(Cell(f.GridPlanes, 1, 8), "40 x 40 px");
    // A reload with the calibration on where one image fails: the box with the failed files,
    // the box switched off quietly and the repeated reload.
    std::filesystem::remove(tmp / "plane1.fits");
    SetCheckedSilently(f.cbPhotometricCalibration, true);
    // Enters behind the confirmation, so the one box recorded below is the failure message and not
    // a question.
    f.ReloadImagesForCalibration();
    ASSERT_EQ(boxes.Seen.size(), 1u);
    // Only the failed file is listed. The calibration is then switched off for the whole set, so
    // calibrated and uncalibrated images are not mixed in one reconstruction.
    EXPECT_EQ(boxes.Seen[0], "Photometric calibration|plane1.fits: load error\nThe calibration is switched off and "
                             "the images are reloaded uncalibrated.");
    EXPECT_FALSE(f.cbPhotometricCalibration->isChecked());
    EXPECT_EQ(f.StatusText(), "Images reloaded uncalibrated.");
    EXPECT_EQ(Cell(f.GridPlanes, 2, 8), "load error");
    // The repeated reload brings the other image back, while the deleted one still reads "load
    // error" uncalibrated.
    EXPECT_EQ(Cell(f.GridPlanes, 1, 8), "40 x 40 px");
    // With the file restored the same reload succeeds: the count of boxes stays at 1 and the
    // calibration remains on.
    std::filesystem::copy_file(Generated().Files[1], tmp / "plane1.fits");
    SetCheckedSilently(f.cbPhotometricCalibration, true);
    f.ReloadImagesForCalibration();
    EXPECT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(f.StatusText(), "Images reloaded with the photometric calibration.");
}

TEST(MultiPlaneForm, UnattendedRuns)
{
    const orvo::testing::TScopedEnv cpu("RODDIER_MP_GPU", "0");
    const orvo::testing::TScopedEnv noStop("RODDIER_TEST_MULTIPLANE_STOP", nullptr);
    // Shortens the window's timers to a hundredth. The division is in whole numbers, so an
    // interval below 100 ms becomes 0 and fires as soon as events are processed.
    const auto fast = [](TMultiPlaneForm& f) { f.TimerInterval = [](int32_t ms) { return ms / 100; }; };
    {
        // The self-test task from the environment: loaded and run on the first tick, OK.
        orvo::testing::TTempDir tmp;
        // A folder of its own, because an unattended run writes its protocol beside the task, as
        // task.protocol.txt.
        const std::string task = CopyTask(tmp.Path());
        const orvo::testing::TScopedEnv env("RODDIER_TEST_MULTIPLANE", task.c_str());
        // The task path and the stop file are both empty, so the task can come only from the
        // environment variable set above.
        const auto run = RunMultiPlaneHost("", "", fast);
        EXPECT_EQ(run.Result, QDialog::Accepted) << run.Status;
        EXPECT_TRUE(run.ResultValid);
        EXPECT_EQ(run.Task.Planes.size(), 3u);
        EXPECT_GT(run.Wavefront.ModalRms, 10);
        const std::string protocol = orvo::testing::ReadTextFile(tmp / "task.protocol.txt");
        // The file has to hold the same text the window keeps, so a caller may read either one.
        EXPECT_EQ(protocol, run.Protocol);
        EXPECT_EQ(protocol.rfind("Joint multi-plane diffraction reconstruction - Test host", 0), 0u);
    }
    {
        // RODDIER_TEST_MULTIPLANE_STOP: Stop after N s (scaled here), the cancellation in the protocol.
        orvo::testing::TTempDir tmp;
        const std::string task = CopyTask(tmp.Path());
        // Overrides, within this block, the setting made for the whole test above.
        const orvo::testing::TScopedEnv stop("RODDIER_TEST_MULTIPLANE_STOP", "3");
        // The value "3" becomes an interval of 3000 ms, which the hook turns into 0, while other
        // intervals are only shortened. Stop therefore comes right after the start, before the
        // small task can finish.
        const auto run = RunMultiPlaneHost(task, "",
                                           [](TMultiPlaneForm& f)
                                           {
                                               // The first tick at once, the stop 3 s later in 0 ms.
                                               f.TimerInterval = [](int32_t ms) { return ms == 3000 ? 0 : ms / 100; };
                                           });
        EXPECT_EQ(run.Result, QDialog::Rejected);
        // A stopped run still leaves a protocol. Its "ERROR: " line and the Rejected result are
        // how an unattended caller tells it from a finished run.
        EXPECT_EQ(run.Protocol, "ERROR: Calculation stopped by the user.") << run.Status;
        EXPECT_EQ(orvo::testing::ReadTextFile(tmp / "task.protocol.txt"), run.Protocol);
    }
    for (bool folder : {false, true})
    {
        // A stop file that exists (a file or a folder) stops the run at the first poll.
        orvo::testing::TTempDir tmp;
        const std::string task = CopyTask(tmp.Path());
        const std::string stopFile = tmp / "stop";
        // Only the existence of the path counts, so a folder has to work as well as an empty file.
        if (folder)
            std::filesystem::create_directory(stopFile);
        else
            orvo::testing::WriteTextFile(stopFile, "");
        // The stop file exists before the window starts. With an interval of 0 for all timers the
        // first poll follows the start of the run directly, so the stop is seen while the run is
        // still going.
        const auto run =
            RunMultiPlaneHost(task, stopFile, [](TMultiPlaneForm& f) { f.TimerInterval = [](int32_t) { return 0; }; });
        EXPECT_EQ(run.Result, QDialog::Rejected) << folder;
        EXPECT_EQ(run.Protocol, "ERROR: Calculation stopped by the user.") << run.Status;
    }
    {
        // A task that cannot be read, and a failed run: "ERROR: " and Cancel.
        orvo::testing::TTempDir tmp;
        const auto missing = RunMultiPlaneHost(tmp / "missing.mpd", "", fast);
        EXPECT_EQ(missing.Result, QDialog::Rejected);
        EXPECT_EQ(missing.Protocol.rfind("ERROR: Task file not found: ", 0), 0u) << missing.Protocol;
        // The protocol is written even when the task itself could not be read. Its name comes from
        // the task's path with the extension replaced: missing.mpd gives missing.protocol.txt.
        EXPECT_EQ(orvo::testing::ReadTextFile(tmp / "missing.protocol.txt"), missing.Protocol);
        // Unlike the missing task, this one loads and its run starts, but neither image exists.
        // The error therefore comes from the worker, which the status "Calculation failed." shows.
        WriteTaskFile(SmallTask({tmp / "a.fits", tmp / "b.fits"}), tmp / "bad.mpd");
        const auto failed = RunMultiPlaneHost(tmp / "bad.mpd", "", fast);
        EXPECT_EQ(failed.Result, QDialog::Rejected);
        EXPECT_EQ(failed.Protocol.rfind("ERROR: ", 0), 0u) << failed.Protocol;
        EXPECT_EQ(failed.Status, "Calculation failed.");
    }
}

} // namespace
} // namespace roddier
