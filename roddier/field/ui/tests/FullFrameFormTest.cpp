// The field-star window offscreen: its controls, detection and analysis with their boxes answered
// by the dialog hooks, the selection from the table and the image, the pictures, the CSV files
// and the scripted run on a generated field.

#include "framework/image/FitsSimple.h"
#include "framework/views/OrvoFormFit.h"
#include "platform/classlib/UserDecimal.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "roddier/field/tests/FieldTestSupport.h"
#include "roddier/field/ui/FullFrameFormUnit.h"
#include "roddier/views/FrameCalibrationFormUnit.h"

#include <QApplication>
#include <QSplitter>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

namespace roddier
{
namespace
{

TRoddierInstrument Instrument()
{
    return {200, 1000, 3.76, 1, 550, 1.0};
}

// The scripted-run test passes these same settings to the engine directly, so a change here moves
// both sides of that comparison together.
TMultiFrameOptions Settings()
{
    TMultiFrameOptions s = DefaultMultiFrameOptions();
    s.RemoveComa = false;
    s.ZernikeOrder = 4;
    s.Iterations = 600; // the window's wiring is under test here, not the solver's accuracy
    return s;
}

// Four columns by two rows give the eight stars on which the star counts, row counts and row
// numbers below depend. Another layout means adjusting all of them.
const std::vector<std::string> FieldArgs = {"--cols", "4", "--rows", "2", "--seed", "9", "--shift-x", "6"};

struct TFieldFiles
{
    std::string Intra, Extra;
};

// The generator reports its output folder through dir. Tests only read these files; one that needs
// to delete an image works on its own copy.
TFieldFiles FieldFiles()
{
    std::string dir;
    testing::GenerateField(FieldArgs, &dir);
    return {dir + "/intra.fits", dir + "/extra.fits"};
}

// QWidget has no common text(), so the concrete type is tried in turn. Any other widget gives an
// empty string, which fails against each of the captions compared here.
QString Text(QWidget* w)
{
    if (auto* b = qobject_cast<QPushButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    return {};
}

// Checks the freshly built window before an image is loaded, then its layout at the minimum and at
// a wide size.
TEST(FullFrameForm, ControlsAsDesigned)
{
    TFullFrameForm f(nullptr, Instrument(), 1, Settings(), 0);
    EXPECT_EQ(f.windowTitle(), "FullFrame - field star analysis");
    EXPECT_GE(f.minimumWidth(), 1200);
    EXPECT_GE(f.minimumHeight(), 745);
    const std::vector<std::pair<QWidget*, const char*>> captions = {{f.btnClear, "CLEAR IMG ..."},
                                                                    {f.btnLoadIntra, "Load INTRA..."},
                                                                    {f.btnLoadExtra, "Load EXTRA..."},
                                                                    {f.btnDetect, "Detect and match"},
                                                                    {f.btnAnalyze, "Analyze selected"},
                                                                    {f.lblPreselectDirection, "Preselect direction:"},
                                                                    {f.LabelInfo, "Number of stars: "},
                                                                    {f.edMaxStars, "10"},
                                                                    {f.LabelInfo1, "Threshold sigma:  "},
                                                                    {f.edThreshold, "5.0"},
                                                                    {f.LabelInfo3, "Match tol. px:"},
                                                                    {f.edMatchTolerance, "35"},
                                                                    {f.LabelInfo2, "Min star separation:"},
                                                                    {f.edSeparation, "1.35"},
                                                                    {f.LabelStarTitle, "Selected field star: none"},
                                                                    {f.LabelStarMTF, "MTF:"},
                                                                    {f.btnClose, "Close"}};
    for (auto [w, text] : captions)
        EXPECT_EQ(Text(w), QString::fromUtf8(text)) << w->objectName().toStdString();
    EXPECT_EQ(f.cbPhotometricCalibration->text(), "Photometric calibration");
    EXPECT_EQ(f.rbModel->title(), "Model");
    EXPECT_TRUE(f.rbModelSOR->isChecked());
    EXPECT_EQ(f.cbPreselectDirection->count(), 4);
    EXPECT_EQ(f.cbPreselectDirection->itemText(2), "Diagonal (\\)");
    EXPECT_EQ(f.pgResults->tabText(0), "Selection");
    EXPECT_EQ(f.pgResults->tabText(2), "Stars results");
    EXPECT_EQ(f.StarGrid->columnCount(), 12);
    EXPECT_EQ(f.ResultsGrid->columnCount(), 12);
    EXPECT_EQ(f.StarResultsGrid->columnCount(), 10);
    // With no stars the table still has two rows: the heading, which is an ordinary row 0, and one
    // below it. Eight stars later give nine rows.
    EXPECT_EQ(f.StarGrid->rowCount(), 2);
    // rfind with start position 0 can only match at the beginning, so this tests for a prefix.
    EXPECT_EQ(f.edThreshold->toolTip().toStdString().rfind("Detection threshold", 0), 0u);
    EXPECT_EQ(f.LabelStatus->text(), "Load a full-frame INTRA and EXTRA image.");
    EXPECT_EQ(f.ZoomSet.Count(), 4);
    ASSERT_EQ(f.pmImage->actions().size(), 3);
    EXPECT_EQ(f.pmImage->actions()[1]->text(), "Save picture as shown...");
    EXPECT_EQ(f.PictureDialog.Title, "Save picture");
    // The model in the settings passed to the constructor decides which radio button starts
    // checked.
    TMultiFrameOptions dm = Settings();
    dm.Model = TMultiFrameModel::mfmDiffraction;
    TFullFrameForm g(nullptr, Instrument(), 1, dm, 0);
    EXPECT_TRUE(g.rbModelDM->isChecked());
    // Layout: the groups wrap before the small map and everything stays inside the window.
    for (int32_t w : {1200, 1700})
    {
        // 745 is the minimum height checked above. Qt delivers the resize event of a hidden widget
        // only when it is shown, so the geometry is read after show() and a round of the message
        // loop.
        f.resize(w, 745);
        f.show();
        QApplication::processEvents();
        for (QWidget* c : {static_cast<QWidget*>(f.edSeparation), static_cast<QWidget*>(f.cbPreselectDirection)})
            EXPECT_LE(c->geometry().right(), f.ImageMap->x()) << w;
        EXPECT_LE(f.pgResults->geometry().bottom(), f.LabelStatus->y() + 1);
        EXPECT_GT(f.pgResults->height(), 300);
        std::vector<std::string> findings;
        framework::AuditChildBoundsForm(&f, "", findings);
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(findings.empty()) << findings.front();
        platform::testing::KeepShot(&f, "fullframe_form_" + std::to_string(w));
    }
}

// Drags the splitter's handle by dx pixels as a user does.
void DragSplitter(QSplitter* splitter, int dx)
{
    // Handle 0 of a QSplitter is always hidden; handle 1 is the one between the first and the
    // second widget.
    QSplitterHandle* handle = splitter->handle(1);
    const QPoint start(handle->width() / 2, handle->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    // One move: the handle follows the drag, so a later position would count from where it went.
    QTest::mouseMove(handle, start + QPoint(dx, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->rect().center());
    QApplication::processEvents();
}

// Follows the share through its whole life: the initial 0.45, a drag that sets it, a window resize
// that keeps it, and drags far beyond both limits.
TEST(FullFrameForm, StarSplitterKeepsItsShareWithinLimits)
{
    TFullFrameForm f(nullptr, Instrument(), 1, Settings(), 0);
    f.resize(1400, 800);
    f.show();
    // The tab has to be the current one before its widths are measured, so that its page has been
    // laid out.
    f.pgResults->setCurrentWidget(f.tsStarResults);
    QApplication::processEvents();
    const int tw = f.SplitterStars->width();
    // A splitter 1000 pixels wide would give the table 450; the tolerance covers rounding and the
    // handle.
    EXPECT_NEAR(f.StarResultsGrid->width(), 0.45 * tw, 2);
    EXPECT_EQ(f.StarResultsGrid->parentWidget(), f.SplitterStars);
    EXPECT_EQ(f.pnStarDetails->parentWidget(), f.SplitterStars);
    // A move of the splitter sets the share; the details take the rest.
    DragSplitter(f.SplitterStars, -150);
    const int left = f.StarResultsGrid->width();
    // The drag may end a few pixels off, but the stored share must match the width actually
    // reached, hence the much tighter tolerance on the next check.
    EXPECT_NEAR(left, 0.45 * tw - 150, 3);
    EXPECT_NEAR(f.StarPanelShare(), double(left) / tw, 1e-9);
    // QRect::right() is x + width - 1, so adding 1 gives the outer edge and shows that the details
    // fill the rest.
    EXPECT_EQ(f.pnStarDetails->geometry().right() + 1, tw);
    // A wide details panel shows the value labels in two columns.
    EXPECT_GT(f.LabelStarField->x(), f.LabelStarRMS->x());
    EXPECT_EQ(f.LabelStarField->y(), f.LabelStarRMS->y());
    // The share stays when the window grows.
    f.resize(1700, 800);
    QApplication::processEvents();
    EXPECT_NEAR(f.StarResultsGrid->width(), f.StarPanelShare() * f.SplitterStars->width(), 2);
    // The limits: at least min(200, half), at most max(width - 300, half).
    const struct
    {
        int dx;
        bool right;
    } limits[] = {{-2000, false}, {2000, true}};
    for (const auto& l : limits)
    {
        DragSplitter(f.SplitterStars, l.dx);
        const int w = f.SplitterStars->width();
        if (l.right)
        {
            // At a width of 1000 the table may take max(700, 500) = 700. Below 600 the half wins:
            // at 500 it may take max(200, 250) = 250.
            EXPECT_EQ(f.StarResultsGrid->width(), std::max(w - 300, w / 2));
        }
        else
        {
            // At a width of 1000 the table keeps min(200, 500) = 200; below 400 the half is the
            // smaller value.
            EXPECT_EQ(f.StarResultsGrid->width(), std::min(200, w / 2));
        }
        // A narrow one in one column.
        EXPECT_EQ(f.LabelStarField->x() == f.LabelStarRMS->x(), l.right) << l.dx;
        std::vector<std::string> findings;
        framework::AuditChildBoundsForm(&f, "", findings);
        EXPECT_TRUE(findings.empty()) << findings.front();
    }
    platform::testing::KeepShot(&f, "fullframe_form_star_splitter");
}

// One long session in the order a user works. The steps build on each other: star 3, deselected by
// the image click, is the reason why later counts are seven solved stars and not eight.
TEST(FullFrameForm, DetectAnalyzeSelectAndSave)
{
    const TFieldFiles files = FieldFiles();
    TFullFrameForm f(nullptr, Instrument(), 1, Settings(), 0);
    f.resize(1400, 800);
    f.show();
    std::vector<std::string> boxes;
    const auto record = [&boxes](QWidget*, const std::string& title, const std::string& text)
    { boxes.push_back(title + "|" + text); };
    // While this object lives, message boxes go to the recorder instead of waiting for a user, and
    // their order and wording can be compared.
    platform::TScopedDialogAnswers answers(platform::TDialogAnswers{.Warn = record, .Error = record, .Inform = record});

    // Without images detection complains about the images, but the analysis complains about the
    // selection, since no star is matched yet.
    f.btnDetectClick();
    f.btnAnalyzeClick();
    EXPECT_EQ(boxes, (std::vector<std::string>{"FullFrame|Load both images first.",
                                               "FullFrame|Select at least one matched star."}));
    // Emptied here and expected to stay empty until the failed save near the end, so an unexpected
    // box in between is noticed.
    boxes.clear();

    f.LoadFromSet(files.Intra, files.Extra);
    EXPECT_EQ(f.LabelStatus->text(), "Loaded from the set: intra.fits, extra.fits");
    f.edMaxStars->setText("x"); // no integer: 20 stars, or all of the 8
    int64_t tick = 1000;
    f.TickCount = [&tick] { return tick += 7; };
    // While detection lets the message loop run, neither a second run nor a close gets through.
    int32_t phases = 0;
    // Plays a user who clicks during the long step. The inner clicks must return without effect: a
    // nested detection would call this hook again and raise the count above three.
    f.OnPhase = [&]
    {
        ++phases;
        EXPECT_TRUE(f.Busy());
        f.btnDetectClick();
        f.btnAnalyzeClick();
        f.close();
        EXPECT_TRUE(f.isVisible());
    };
    f.btnDetectClick();
    // Removed so that the analysis below does not run these checks and nested clicks.
    f.OnPhase = {};
    EXPECT_EQ(phases, 3);
    EXPECT_FALSE(f.Busy());
    // Later steps index the stars directly, so the test stops here if the count is wrong.
    ASSERT_EQ(f.Stars().size(), 8u);
    EXPECT_EQ(f.LabelStatus->text(), "Preselection: Horizontal"); // the direction handler replaced the timing line
    for (const TFullFrameStar& s : f.Stars())
        EXPECT_TRUE(s.Selected);
    // One heading row plus eight stars.
    EXPECT_EQ(f.StarGrid->rowCount(), 9);
    EXPECT_EQ(f.StarGrid->item(1, 11)->text(), "selected");

    // Selection from the table: Enter and double click on row 2 (star 2).
    f.pgResults->setCurrentIndex(0);
    // Row 0 is the heading, so row 2 belongs to the star at index 1.
    f.StarGrid->setCurrentCell(2, 0);
    QTest::keyClick(f.StarGrid, Qt::Key_Return);
    EXPECT_FALSE(f.Stars()[1].Selected);
    EXPECT_EQ(f.Stars()[1].Message, "candidate");
    emit f.StarGrid->cellDoubleClicked(2, 0);
    EXPECT_TRUE(f.Stars()[1].Selected);
    // From the image: a click on star 3 toggles it; far away nothing; right click switches the view.
    f.RenderFieldView();
    const TDoubleImage probe(1, 1, 0.0);
    double s = 1;
    int32_t ox = 0, oy = 0;
    // Yields the scale and the offset with which the 900 x 600 frame is placed in the control; the
    // clicks and the pixel probes below depend on them.
    FieldPreviewPlacement(900, 600, f.ImageField->width(), f.ImageField->height(), s, ox, oy);
    const TFullFrameStar& star3 = f.Stars()[2];
    // A frame position becomes offset + position * scale: with offset 20 and scale 0.5, a star at
    // 300 is clicked at 170.
    f.ImageFieldMouseDown(f.ImageField, platform::TMouseButton::mbLeft, 0, int32_t(ox + star3.IntraX * s),
                          int32_t(oy + star3.IntraY * s));
    EXPECT_FALSE(f.Stars()[2].Selected);
    // This point lies at the top left corner of the drawn frame, away from the stars; star 3 must
    // stay deselected.
    f.ImageFieldMouseDown(f.ImageField, platform::TMouseButton::mbLeft, 0, ox + 1, oy + 1);
    EXPECT_FALSE(f.Stars()[2].Selected);
    // Shift decides which image a right click shows: with it EXTRA, without it INTRA.
    f.ImageFieldMouseDown(f.ImageField, platform::TMouseButton::mbRight, platform::ssShift, 5, 5);
    EXPECT_TRUE(f.ShowExtra());
    f.ImageFieldMouseDown(f.ImageField, platform::TMouseButton::mbRight, 0, 5, 5);
    EXPECT_FALSE(f.ShowExtra());
    // Pixel probe: a green circle at a selected star, a red one at the deselected star 3.
    const QImage& view = f.ImageField->Picture().Graphic();
    // Looks for the star's circle at its topmost point. The radius is 1.25 times the disc radius
    // on screen, but at least 5: a disc radius of 20 at scale 0.8 gives 20, a radius of 4 gives 5.
    // Three pixels in a column are tried, as rounding may shift the line by one.
    const auto ringColour = [&](const TFullFrameStar& st)
    {
        const int32_t r = std::max(5, int32_t(std::lround(1.25 * st.IntraRadius * s)));
        const int32_t cx = int32_t(std::lround(ox + st.IntraX * s)), cy = int32_t(std::lround(oy + st.IntraY * s));
        for (int32_t dy = -1; dy <= 1; ++dy)
        {
            const QRgb c = view.pixel(cx, cy - r + dy);
            if (qRed(c) > 200 || qGreen(c) > 200)
                return c;
        }
        // Zero equals neither expected colour, so a missing circle fails the checks.
        return QRgb(0);
    };
    EXPECT_EQ(ringColour(f.Stars()[0]), qRgb(0, 255, 0));
    EXPECT_EQ(ringColour(f.Stars()[2]), qRgb(255, 0, 0));
    bool yellow = false;
    for (int32_t y = 0; y < view.height() && !yellow; ++y)
        for (int32_t x = 0; x < view.width() && !yellow; ++x)
            yellow = view.pixel(x, y) == qRgb(255, 255, 0);
    EXPECT_TRUE(yellow);
    platform::testing::KeepShot(view, "fullframe_field_view");

    f.btnAnalyzeClick();
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(f.HasResults);
    // Eight stars were matched and star 3 was deselected, which leaves seven; the results table
    // adds its heading and has eight rows.
    EXPECT_EQ(f.FieldStatistics.SolvedCount, 7);
    EXPECT_EQ(f.pgResults->currentWidget(), f.tsFieldResults);
    EXPECT_EQ(f.LabelStatus->text(), " ");
    EXPECT_EQ(f.ResultsGrid->rowCount(), 8);
    // After the analysis the details show the first star without a click.
    EXPECT_EQ(f.SelectedStar(), 0);
    EXPECT_EQ(f.LabelStarTitle->text(), "Selected field star #1");
    EXPECT_TRUE(f.LabelStarRMS->text().startsWith("RMS of displayed modes: "));
    EXPECT_TRUE(f.LabelStarRMS->text().endsWith(" lambda)"));
    EXPECT_TRUE(f.LabelStarField->text().startsWith("Field position: X = "));
    EXPECT_FALSE(f.ImageStarWavefront->Picture().Empty());
    // The picture must be reduced to the control's own width, not left at the supersampled size.
    EXPECT_EQ(f.ImageStarWavefront->Picture().Width(), f.ImageStarWavefront->width());
    EXPECT_FALSE(f.ImageProfile->Picture().Empty());
    platform::testing::KeepShot(f.ImageProfile->Picture().Graphic(), "fullframe_mtf_plot");
    f.pgResults->setCurrentWidget(f.tsStarResults);
    QApplication::processEvents();
    platform::testing::KeepShot(&f, "fullframe_form_star_results");
    // The small map: red dots at the solved stars, a green cross at the star in the details.
    {
        const QImage& map = f.ImageMap->Picture().Graphic();
        int32_t red = 0, green = 0;
        for (int32_t y = 0; y < map.height(); ++y)
            for (int32_t x = 0; x < map.width(); ++x)
            {
                red += map.pixel(x, y) == qRgb(255, 0, 0);
                green += map.pixel(x, y) == qRgb(0, 255, 0);
            }
        // Asks for 120 red pixels, about 20 for each of six dots. Seven stars are solved, so one
        // dot may be hidden, for instance under the green cross.
        EXPECT_GT(red, 6 * 20);
        EXPECT_GT(green, 10);
        platform::testing::KeepShot(map, "fullframe_small_map");
    }
    // The selection moved by the keyboard shows the star of the new row, in both result tables.
    for (QTableWidget* grid : {f.ResultsGrid, f.StarResultsGrid})
    {
        // The table's tab must be in front before the table can take the focus and the key
        // presses.
        f.pgResults->setCurrentWidget(grid == f.ResultsGrid ? f.tsFieldResults : f.tsStarResults);
        grid->setFocus();
        // Starts at the first star below the heading; two Down keys then lead to row 3.
        grid->setCurrentCell(1, 0);
        QTest::keyClick(grid, Qt::Key_Down);
        QTest::keyClick(grid, Qt::Key_Down);
        ASSERT_EQ(grid->currentRow(), 3);
        // The field table carries the star number, counted from 1, in column 0. The star table is
        // checked through the third solved star, index 2 from zero. As star 3 was not analysed,
        // that is star 4, at index 3.
        const int32_t star =
            grid == f.ResultsGrid ? grid->item(3, 0)->text().toInt() - 1 : IndexOfSolvedStar(f.Stars(), 2);
        EXPECT_EQ(f.SelectedStar(), star);
        EXPECT_EQ(f.LabelStarTitle->text(), QString("Selected field star #%1").arg(star + 1));
    }
    f.ClearStarDetails();
    EXPECT_EQ(f.LabelStarTitle->text(), "Selected field star: none");
    EXPECT_TRUE(f.ImageStarWavefront->Picture().Empty());

    // CSV: written through the save dialog hook, read back by Python's csv module.
    orvo::testing::TTempDir tmp;
    std::string chosen = tmp / "field.csv";
    // Only the save dialog is answered here; the recorder for message boxes stays in force, as the
    // error box below shows. The hook reads chosen by reference, so assigning a new path redirects
    // the next save.
    platform::TScopedDialogAnswers save(platform::TDialogAnswers{.SaveFile = [&](QWidget*, platform::TSaveDialog& d)
                                                                 {
                                                                     EXPECT_EQ(d.Title, "Save table to CSV");
                                                                     EXPECT_EQ(d.Filter, "CSV files|*.csv");
                                                                     d.FileName = chosen;
                                                                     return true;
                                                                 }});
    // A right click on a table is what starts its CSV export; emitting the signal stands in for
    // it.
    emit f.ResultsGrid->customContextMenuRequested(QPoint(3, 3));
    EXPECT_EQ(f.LabelStatus->text(), "CSV saved: field.csv");
    // An independent reader parses the file, and every cell, the heading row included, must come
    // back as the text shown in the table.
    const nlohmann::json back = nlohmann::json::parse(testing::RunFieldOracle({"csv", chosen}));
    ASSERT_EQ(int32_t(back.size()), f.ResultsGrid->rowCount());
    for (int32_t r = 0; r < f.ResultsGrid->rowCount(); ++r)
        for (int32_t c = 0; c < f.ResultsGrid->columnCount(); ++c)
            EXPECT_EQ(back[size_t(r)][size_t(c)].get<std::string>(), f.ResultsGrid->item(r, c)->text().toStdString());
    // A missing folder: the error box, no status text.
    f.LabelStatus->setText("before");
    // The folder does not exist, so opening the file for writing fails.
    chosen = tmp / "missing/folder/x.csv";
    emit f.StarGrid->customContextMenuRequested(QPoint(3, 3));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("FullFrame|Cannot write", 0), 0u);
    EXPECT_EQ(f.LabelStatus->text(), "before");

    // A toggle drops the result but keeps the solved stars' rows.
    f.ToggleStarSelection(0);
    EXPECT_FALSE(f.HasResults);
    EXPECT_EQ(f.ResultsGrid->rowCount(), 7); // the toggled star is a candidate again
    EXPECT_EQ(f.Stars()[1].Status, TFullFrameStarStatus::ffsSolved);
    f.btnClearClick();
    EXPECT_TRUE(f.Stars().empty());
    EXPECT_EQ(f.LabelStatus->text(), "Cleared. Load a full-frame INTRA and EXTRA image.");
    EXPECT_EQ(f.StarGrid->rowCount(), 2);
}

// Relies on the redraw timer being restarted by each resize, so that only the last resize of a
// burst leads to a redraw.
TEST(FullFrameForm, ABurstOfResizesGivesOneFieldRedraw)
{
    TFullFrameForm f(nullptr, Instrument(), 1, Settings(), 0);
    // Shortens the 250 ms wait to keep the test quick.
    f.FieldRedrawTimer.setInterval(20);
    // Lets events run until the timer has fired, checking every 25 ms and giving up after 400
    // rounds, about 10 seconds.
    const auto settle = [&f]
    {
        for (int32_t k = 0; k < 400 && f.FieldRedrawTimer.isActive(); ++k)
            QTest::qWait(25);
    };
    f.show();
    QApplication::processEvents();
    settle(); // the redraw of the first layout
    // The first layout has already caused redraws, so the burst is measured against this count.
    const int32_t before = f.FieldRedraws;
    // Resizes of a shown window are handled at once, so the burst restarts the timer five times
    // before it can fire once.
    for (int32_t w : {1250, 1300, 1350, 1400, 1450})
        f.resize(w, 760);
    // A pending timer shows that the redraw of the burst is still to come.
    EXPECT_TRUE(f.FieldRedrawTimer.isActive());
    settle();
    EXPECT_EQ(f.FieldRedraws, before + 1);
    // The plot takes half the tab; the table below gets the rest.
    const int32_t th = f.ImageProfile->height() + f.ResultsGrid->height();
    EXPECT_NEAR(f.ImageProfile->height(), th / 2, 8);
}

// Detection works without the wavelength, so the stars are found and selected and the failure
// comes only in the analysis.
TEST(FullFrameForm, AnalysisFailureShowsItsBoxAndKeepsNoResult)
{
    const TFieldFiles files = FieldFiles();
    TRoddierInstrument bad = Instrument();
    bad.WavelengthNm = 0; // the calibration refuses every star
    TFullFrameForm f(nullptr, bad, 1, Settings(), 0);
    f.LoadFromSet(files.Intra, files.Extra);
    f.btnDetectClick();
    std::vector<std::string> boxes;
    const auto record = [&boxes](QWidget*, const std::string& title, const std::string& text)
    { boxes.push_back(title + "|" + text); };
    platform::TScopedDialogAnswers answers(platform::TDialogAnswers{.Warn = record, .Error = record, .Inform = record});
    f.btnAnalyzeClick();
    // One box for the whole run, not one for each star that fails.
    EXPECT_EQ(boxes, (std::vector<std::string>{"FullFrame analysis|No selected star was successfully reconstructed."}));
    EXPECT_FALSE(f.HasResults);
    EXPECT_EQ(f.LabelStatus->text(), " ");
    // The window must be usable again after a failure, so the button may not stay disabled.
    EXPECT_TRUE(f.btnAnalyze->isEnabled());
    EXPECT_EQ(f.Stars()[0].Status, TFullFrameStarStatus::ffsError);
}

TEST(FullFrameForm, TimingLineAndLoadErrors)
{
    orvo::testing::TTempDir tmp;
    // Two frames without discs: the timing line stays.
    TDoubleImage flat(64, 64, 0.0);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
            flat[y][x] = (x * 7 + y * 13) % 5;
    TFullFrameForm f(nullptr, Instrument(), 1, Settings(), 0);
    std::vector<std::string> boxes;
    const auto record = [&boxes](QWidget*, const std::string& title, const std::string& text)
    { boxes.push_back(title + "|" + text); };
    platform::TScopedDialogAnswers answers(platform::TDialogAnswers{.Warn = record, .Error = record, .Inform = record});
    const TFieldFiles files = FieldFiles();
    // The same file serves as both images, as this part needs only two loadable frames.
    f.LoadFromSet(files.Intra, files.Intra);
    // No disc stands out by 1e9 sigma, so there are no candidates. With stars found, the
    // preselection text would replace the timing line, as it does in the session test.
    f.edThreshold->setText("1e9");
    int64_t tick = 0;
    // Clock readings at the start and after each of four phases. The line shows their differences:
    // 130 - 100 = 30, 170 - 130 = 40, 220 - 170 = 50 and 300 - 220 = 80, with 300 - 100 = 200 in
    // total.
    const int64_t steps[] = {100, 130, 170, 220, 300};
    int32_t k = 0;
    // The index stops at 4, so a further reading would repeat 300 instead of running past the
    // array.
    f.TickCount = [&] { return steps[std::min(k++, 4)]; };
    f.btnDetectClick();
    EXPECT_EQ(f.LabelStatus->text(),
              "0 candidates; Horizontal | INTRA 30 ms; EXTRA 40 ms; match 50 ms; select/draw 80 ms; total 200 ms");
    (void)tick;
    // Load errors through the open dialog hook.
    testing::WriteFieldPlane(tmp / "bad.fits", flat);
    orvo::testing::WriteTextFile(tmp / "bad.png", "no picture");
    std::string next;
    // The hook reads next when a dialog opens, so each assignment below picks the file for the
    // following click.
    platform::TScopedDialogAnswers open(platform::TDialogAnswers{.OpenFiles = [&](QWidget*, platform::TOpenDialog& d)
                                                                 {
                                                                     d.FileName = next;
                                                                     d.Files = {next};
                                                                     return true;
                                                                 }});
    next = tmp / "bad.fits";
    f.btnLoadIntraClick();
    next = tmp / "bad.png";
    f.btnLoadExtraClick();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "Load error|FITS load failed.");
    // For the broken picture only the box title is fixed; the text after it is left open.
    EXPECT_EQ(boxes[1].rfind("Load error|", 0), 0u);
    EXPECT_EQ(f.IntraPath, files.Intra); // the path stays
    next = files.Extra;
    f.btnLoadExtraClick();
    EXPECT_EQ(f.LabelStatus->text(), "EXTRA loaded: extra.fits");
    // Loading an image also brings it into view.
    EXPECT_TRUE(f.ShowExtra());
}

TEST(FullFrameForm, CalibrationReload)
{
    orvo::testing::TTempDir tmp;
    const TFieldFiles files = FieldFiles();
    const std::string intra = tmp / "intra.fits", extra = tmp / "extra.fits";
    // Works on copies because the test deletes one image later and the generated files are used by
    // other tests.
    std::filesystem::copy_file(files.Intra, intra);
    std::filesystem::copy_file(files.Extra, extra);
    TFullFrameForm f(nullptr, Instrument(), 1, Settings(), 0);
    f.LoadFromSet(intra, extra);
    f.btnDetectClick();
    ASSERT_FALSE(f.Stars().empty());
    // Both images reload: the stars are gone, the paths stay.
    SetCheckedSilently(f.cbPhotometricCalibration, false);
    // The check box was changed without running its handler, so the reload has to be called here.
    f.ReloadImages();
    EXPECT_EQ(f.LabelStatus->text(), "Images reloaded uncalibrated. Run \"Detect and match\" again.");
    EXPECT_TRUE(f.Stars().empty());
    EXPECT_EQ(f.IntraPath, intra);
    // A failing reload with the calibration on: the box, the switch turned off quietly and the
    // repeated reload, which fails again with the calibration off; the window stays as it was.
    f.btnDetectClick();
    // Kept to show that a failed reload leaves the star list alone.
    const size_t stars = f.Stars().size();
    // INTRA can still be read, so the failure comes from the second image alone.
    std::filesystem::remove(extra);
    std::vector<std::string> boxes;
    const auto record = [&boxes](QWidget*, const std::string& title, const std::string& text)
    { boxes.push_back(title + "|" + text); };
    platform::TScopedDialogAnswers answers(platform::TDialogAnswers{.Warn = record, .Error = record, .Inform = record});
    SetCheckedSilently(f.cbPhotometricCalibration, true);
    f.LabelStatus->setText("kept");
    f.ReloadImages();
    // The first box belongs to the calibrated attempt, the second to its uncalibrated repeat. A
    // third would mean that the window went on retrying.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "Photometric calibration|extra.fits: FITS load failed.\nThe calibration is switched off and "
                        "the images are reloaded uncalibrated.");
    EXPECT_EQ(boxes[1], "Load error|extra.fits: FITS load failed.");
    EXPECT_FALSE(f.cbPhotometricCalibration->isChecked());
    EXPECT_EQ(f.Stars().size(), stars);
    EXPECT_EQ(f.LabelStatus->text(), "kept");
}

// Options survive a round trip as lines of text, the unattended run gives the engine's own
// numbers, and failures end the dialog with a recorded error.
TEST(FullFrameForm, OptionLinesAndScriptedRun)
{
    const TFieldFiles files = FieldFiles();
    TFullFrameForm f(nullptr, Instrument(), 1, Settings(), 0);
    // Odd lines must do no harm: Model=7 names no known model and leaves the choice as it was, and
    // a line without an equals sign is skipped.
    f.ReadOptions({"ThresholdSigma=4,5", "MaxStars=5", "Preselect=1", "Model=7", "junk"});
    EXPECT_EQ(f.edThreshold->text(), "4,5");
    EXPECT_EQ(f.cbPreselectDirection->currentIndex(), 1);
    EXPECT_TRUE(f.rbModelSOR->isChecked());
    // The threshold is written back as typed, with its decimal comma; fields not mentioned above
    // appear with their starting values.
    EXPECT_EQ(f.WriteOptions(), (std::vector<std::string>{"ThresholdSigma=4,5", "MaxStars=5", "MatchTolerancePx=35",
                                                          "Separation=1.35", "Preselect=1", "Model=0"}));
    const std::vector<std::string> options = {"MaxStars=3", "Preselect=0"};
    f.StartScripted(files.Intra, files.Extra, &options);
    // If the run never closes the dialog, exec() would not return. After 120 seconds the guard
    // rejects it, so the test fails instead of hanging.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &f, [&f] { f.done(QDialog::Rejected); });
    guard.start(120000);
    // The run starts from a timer inside this message loop and closes the dialog itself when it
    // succeeds.
    EXPECT_EQ(f.exec(), QDialog::Accepted) << f.FirstError;
    EXPECT_TRUE(f.FirstError.empty()) << f.FirstError;
    ASSERT_TRUE(f.HasResults);
    EXPECT_EQ(f.FieldStatistics.SolvedCount, 3);
    // The field results equal those of the engine on the same images.
    TDoubleImage intra, extra;
    framework::TFitsHeader h;
    ASSERT_TRUE(framework::LoadFitsPlane(files.Intra, intra, h));
    ASSERT_TRUE(framework::LoadFitsPlane(files.Extra, extra, h));
    // Repeats the window's steps by hand: detect in both images, match, preselect, solve. The
    // inputs must agree with the script, which is why 3 and 0 below mirror MaxStars=3 and
    // Preselect=0.
    TFullFrameDetectionOptions d = DefaultFullFrameDetectionOptions();
    TFullFrameDetectionArray di, de;
    DetectFieldStars(intra, d, di);
    DetectFieldStars(extra, d, de);
    TFullFrameStarArray stars;
    double dx = 0, dy = 0;
    MatchFieldStars(di, de, intra.Width(), intra.Height(), d, stars, dx, dy);
    PreselectFieldStars(stars, 3, 0, intra.Width(), intra.Height());
    TWavefrontResult field;
    TRoddierCalibration cal;
    TFullFrameStatistics st;
    SolveFieldStars(intra, extra, stars, Instrument(), 1, AnalysisOptionsFromSettings(Settings(), false), field, cal, 0,
                    st);
    // The same code on the same data must agree to within a few units in the last place, so a
    // difference points to the window's wiring.
    EXPECT_DOUBLE_EQ(f.FieldStatistics.MeanRmsNm, st.MeanRmsNm);
    EXPECT_DOUBLE_EQ(f.FieldWavefront.FilteredRms, field.FilteredRms);
    EXPECT_DOUBLE_EQ(f.FieldCalibration.DefocusMm, cal.DefocusMm);

    // Missing files and a field without stars end with their first error and Cancel.
    struct TCase
    {
        std::string Intra, Extra, Error;
    };
    orvo::testing::TTempDir tmp;
    std::string emptyDir;
    // Zero columns give a pair of readable images without a star, so loading succeeds and the run
    // fails at the selection.
    testing::GenerateField({"--cols", "0", "--rows", "1", "--width", "300", "--height", "200"}, &emptyDir);
    for (const TCase& c : std::vector<TCase>{
             {tmp / "none.fits", tmp / "none.fits", "FullFrame: FITS load failed."},
             {emptyDir + "/intra.fits", emptyDir + "/extra.fits",
              "FullFrame: no star selected for the analysis (0 candidates)"},
         })
    {
        TFullFrameForm g(nullptr, Instrument(), 1, Settings(), 0);
        // No dialog hooks are installed here, so the error has to reach FirstError without a box
        // that waits for an answer.
        g.StartScripted(c.Intra, c.Extra, nullptr);
        EXPECT_EQ(g.exec(), QDialog::Rejected);
        EXPECT_EQ(g.FirstError, c.Error);
        EXPECT_FALSE(g.HasResults);
    }
}

} // namespace
} // namespace roddier
