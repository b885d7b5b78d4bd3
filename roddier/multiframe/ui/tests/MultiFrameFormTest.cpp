// The multi-frame window offscreen, driven as a user would: its controls and layout, the option
// controls, loading every picture form of a generated series (roddier/multiframe/ui/tests/
// mf_series_files.py), the table edits through QTest, the boxes answered by the dialog hooks,
// the pairing preview, the analysis with a known truth and its failure, the calibration reload,
// and the job and self-test runs with a test host that plays the main window.

#include "framework/views/OrvoFormFit.h"
#include "platform/classlib/Strings.h"
#include "platform/classlib/UserDecimal.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/os/System.h"
#include "roddier/multiframe/MultiFrameAnalysis.h"
#include "roddier/multiframe/MultiFrameLines.h"
#include "roddier/multiframe/MultiFrameProtocol.h"
#include "roddier/multiframe/ui/MultiFrameFormUnit.h"
#include "roddier/views/FrameCalibrationFormUnit.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace roddier
{
namespace
{

// The same distance as in the --defocus argument of Series(), in mm. LoadingEveryPictureForm also
// expects it as each loaded frame's DefocusMm, so the constant and the generator argument must
// change together.
constexpr double kDefocus = 1.6;

TRoddierInstrument Instrument()
{
    // Positional order is aperture, focal length, pixel size, binning, wavelength, defocus. With
    // these values the defocused disc is about 200 * 1.6 / 1000 = 0.32 mm across, and 320 / 3.76
    // gives about 85 pixels. That fits the 112 pixel pictures and explains the 70 to 100 window
    // checked on MeasuredDiscPx.
    return {200, 1000, 3.76, 1, 550, kDefocus};
}

// Order 4 is the lowest that still holds both generated terms, since the spherical one has radial
// order 4. The analysis tests compare the RMS with the truth, so lowering the order would remove
// part of the signal they look for.
TMultiFrameOptions Options()
{
    TMultiFrameOptions o = DefaultMultiFrameOptions();
    o.ZernikeOrder = 4;
    o.Iterations = 1000;
    return o;
}

// Three pairs at 1.6 mm of astigmatism 40 nm and spherical 30 nm (RMS 50 nm), each its own noise.
struct TSeries
{
    std::string Dir;
    // Root of the summed squares of the two terms: sqrt(40 * 40 + 30 * 30) = 50. It is read from
    // the generator's own series.json, so changed --terms carry through to the tolerance checks.
    double RmsNm = 0;
    // Division binds tighter than addition, so Series() / "gone.fits" + ": text" first builds the
    // path and then appends to it. The expected messages below depend on this.
    std::string operator/(const std::string& name) const { return Dir + "/" + name; }
};

const TSeries& Series()
{
    // Generated on the first call and then shared by the tests of this process, whatever their
    // order. A test must not change or delete files in this folder; CalibrationReload copies what
    // it needs to a temporary folder first.
    static const TSeries s = []
    {
        TSeries t;
        t.Dir = orvo::testing::GeneratedDir("roddier/multiframe/ui/tests/mf_series_files.py",
                                            {"--defocus", "1.6,1.6,1.6", "--terms", "2,2,40;4,0,30", "--size", "112",
                                             "--turn-extra", "--level", "3000", "--background", "20", "--poisson"});
        t.RmsNm = nlohmann::json::parse(orvo::testing::ReadTextFile(t.Dir + "/series.json"))["rms_nm"];
        return t;
    }();
    return s;
}

// The prefix picks the side: "i" gives i0.fits, i1.fits and i2.fits, "e" the matching EXTRA files.
// The index order is the load order, which the row checks rely on, such as i1.fits in the second
// pair.
std::vector<std::string> SeriesFiles(const char* prefix)
{
    return {Series() / (std::string(prefix) + "0.fits"), Series() / (std::string(prefix) + "1.fits"),
            Series() / (std::string(prefix) + "2.fits")};
}

// Boxes recorded as "title|text"; questions answered with `answer` and recorded too.
struct TBoxes
{
    // In order of appearance. Tests clear it before a step, so a count of 1 means that step alone
    // raised one box.
    std::vector<std::string> Seen;
    // Read at the moment a question comes up, not when the hooks are installed. A test can
    // therefore change it between two clicks.
    platform::TDialogAnswer Answer = platform::TDialogAnswer::daYes;
    // Declared after Seen and Answer, so the hooks go away before the members they write to. The
    // lambdas hold this, so an instance must stay where it was built and must not be copied. Tests
    // create it before the form, which makes it outlive the form.
    platform::TScopedDialogAnswers Scope{
        platform::TDialogAnswers{.Ask =
                                     [this](QWidget*, const std::string& title, const std::string& text, bool, bool)
                                 {
                                     // Only questions get the "ASK " mark. Warnings, errors and
                                     // information are recorded in one shape, so a check on Seen
                                     // fixes title and text but not which of the three kinds was
                                     // shown.
                                     Seen.push_back("ASK " + title + "|" + text);
                                     return Answer;
                                 },
                                 .Warn = [this](QWidget*, const std::string& title, const std::string& text)
                                 { Seen.push_back(title + "|" + text); },
                                 .Error = [this](QWidget*, const std::string& title, const std::string& text)
                                 { Seen.push_back(title + "|" + text); },
                                 .Inform = [this](QWidget*, const std::string& title, const std::string& text)
                                 { Seen.push_back(title + "|" + text); }}};
};

// A text as the memo gives it back: CR LF as LF.
std::string Lf(std::string text)
{
    // The search restarts at the front after each erase, so a run such as CR CR LF also ends as a
    // single LF. A CR without a following LF stays.
    for (size_t p; (p = text.find("\r\n")) != std::string::npos;)
        text.erase(p, 1);
    return text;
}

std::string Cell(QTableWidget* grid, int row, int column)
{
    const QTableWidgetItem* item = grid->item(row, column);
    // A missing item and an item with empty text both read as an empty string. Checks for an
    // emptied row therefore hold whether the form deletes the items or blanks them.
    return item ? item->text().toStdString() : std::string();
}

std::vector<std::string> Row(QTableWidget* grid, int row)
{
    std::vector<std::string> cells;
    for (int c = 0; c < grid->columnCount(); ++c)
        cells.push_back(Cell(grid, row, c));
    return cells;
}

// Types into a cell of the frame table as a user does: the editor opens, the text replaces
// what it holds, Return commits.
void TypeIntoCell(TMultiFrameForm& f, int row, int column, const QString& text)
{
    QTableWidget* g = f.StringGridFrames;
    g->setCurrentCell(row, column);
    g->editItem(g->item(row, column));
    // An editor that has been closed can remain a child of the viewport until Qt deletes it, so
    // the visible one is taken. Visibility also needs the form itself to be shown, which is why a
    // test must call show() before typing into cells.
    QLineEdit* editor = nullptr;
    for (QLineEdit* e : g->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible())
            editor = e;
    // A fatal assertion leaves only this helper. The calling test goes on and then reports its own
    // cell comparison as well.
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Delete);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
}

TEST(MultiFrameForm, ControlsTablesAndLayout)
{
    // The two zeros are the default disc diameter in pixels and the obstruction as a fraction, in
    // the order in which RunHost passes them.
    TMultiFrameForm f(nullptr, Instrument(), 0, 0, 1, Options());
    EXPECT_EQ(f.windowTitle(), "OrvoRoddier - Multiple INTRA/EXTRA Images");
    EXPECT_GE(f.minimumWidth(), 1128);
    EXPECT_GE(f.minimumHeight(), 700);
    const std::vector<std::pair<QWidget*, const char*>> captions = {
        {f.LabelTitle, "Multiple INTRA/EXTRA image analysis"},
        {f.btnAddIntra, "Add INTRA..."},
        {f.btnAddExtra, "Add EXTRA..."},
        {f.btnRemove, "Remove row"},
        {f.btnClear, "Clear list"},
        {f.cbPhotometricCalibration, "Photometric calibration"},
        {f.LabelDefaultDefocus, "Default |dz| [mm]:"},
        {f.LabelRobustSigma, "Robust limit [sigma]:"},
        {f.LabelMinCorrelation, "Min. correlation:"},
        {f.CheckRejectInconsistent, "Reject inconsistent pairs (D vs. dz)"},
        {f.LabelPairingMode, "Pairing:"},
        {f.LabelPairTol, "Tol. [mm]:"},
        {f.LabelRegMethod, "Registration:"},
        {f.CheckAutoModel, "Auto model: DM if asym. >"},
        {f.LabelAsymPercent, "%"},
        {f.LabelPreview, "Selected image preview"},
        {f.CheckBoxUseRegistration, "Register"},
        {f.CheckBoxRotateExtra, "Rotate EXTRA by 180 degrees"},
        {f.CheckResidualWeights, "Residual weights"},
        {f.CheckAllGroups, "Merge all dz groups"},
        {f.CheckBoxRobustMedian, "Use robust median for maps and coefficients"},
        {f.LabelResultSummary, "No result yet."},
        {f.btnAnalyze, "Analyze all"},
        {f.btnPreviewPairs, "Preview pairs"},
        {f.rbModeSOR, "SOR Neumann"},
        {f.rbModeDM, "DM (Diffraction Model)"},
        {f.btnClose, "Close"},
        {f.LabelStatus, "No result yet."},
    };
    for (auto [w, text] : captions)
    {
        // Stays empty for a widget that is neither a label nor a button, so adding another kind to
        // the table fails the comparison instead of passing unnoticed.
        QString shown;
        if (auto* l = qobject_cast<QLabel*>(w))
            shown = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            shown = b->text();
        EXPECT_EQ(shown.toStdString(), text) << w->objectName().toStdString();
    }
    EXPECT_EQ(f.rbMode->title(), "Analysis model");
    EXPECT_TRUE(f.btnAnalyze->isDefault());
    // Searching backwards from position 0 can match only at position 0, so rfind(text, 0) == 0 is
    // a prefix test. The same form is used below wherever the rest of a text varies.
    EXPECT_EQ(f.LabelInfo->text().toStdString().rfind("Add INTRA and EXTRA images. Enter the absolute", 0), 0u);
    const std::string sigmaHint = f.edRobustSigma->toolTip().toStdString();
    const std::string sigmaEnd = "(1.4826 x MAD).\r\nTypical 3 to 3.5; 0 = no outlier test.";
    // Guards the subtraction in the next line. With a shorter hint the unsigned difference would
    // wrap round and substr would throw.
    ASSERT_GE(sigmaHint.size(), sigmaEnd.size());
    EXPECT_EQ(sigmaHint.substr(sigmaHint.size() - sigmaEnd.size()), sigmaEnd);
    EXPECT_EQ(f.edMinCorrelation->toolTip().toStdString(),
              "Registered pairs with a lower INTRA / EXTRA correlation (-1 to 1) are rejected.\r\n-1 = no limit.");
    EXPECT_EQ(f.btnPreviewPairs->toolTip().toStdString(),
              "Show the pairs, asymmetry, unpaired frames and the planned model without any calculation.");
    ASSERT_EQ(f.ComboPairing->count(), 3);
    EXPECT_EQ(f.ComboPairing->itemText(2), "manual (Pair # column)");
    ASSERT_EQ(f.ComboRegMethod->count(), 3);
    // The combo index is cast straight to the enum, so the items must stand in the order of
    // TRegistrationMethod. An entry inserted in only one of the two places breaks the match.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(f.ComboRegMethod->itemText(i).toStdString(), RegistrationMethodName(TRegistrationMethod(i)));
    EXPECT_EQ(f.PageControlMain->tabText(0), "Images and registration");
    EXPECT_EQ(f.PageControlMain->tabText(1), "Result and statistics");
    EXPECT_EQ(f.PageControlMain->tabText(2), "Protocol");
    EXPECT_TRUE(f.MemoProtocol->isReadOnly());
    EXPECT_EQ(f.MemoProtocol->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(
        f.OpenDialogImages.Filter,
        framework::ImageDialogFilter("Images|*.fit;*.fits;*.fts;*.bmp;*.png;*.jpg;*.jpeg;*.tif;*.tiff|All files|*.*"));
    EXPECT_TRUE(f.OpenDialogImages.AllowMultiSelect);
    EXPECT_EQ(f.SaveImageDialog.Title, "Save picture");
    ASSERT_EQ(f.pmImage->actions().size(), 3);
    EXPECT_EQ(f.miImageSaveFull->text(), "Save the whole picture...");
    EXPECT_EQ(f.ZoomSet.Count(), 1);
    EXPECT_EQ(f.ZoomSet.NamePrefix, "multiframe");
    // The three tables: headers, column counts, initial widths (never narrowed), two rows.
    const struct
    {
        // Headers and widths are held by reference to the shared constants, so the form is
        // compared with the same tables and not with copies written out here.
        QTableWidget* grid;
        const std::vector<std::string>& header;
        const std::vector<int32_t>& widths;
    } tables[] = {{f.StringGridFrames, kFrameGridHeader, kFrameGridWidths},
                  {f.GridPairs, kPairGridHeader, kPairGridWidths},
                  {f.GridStatistics, kStatisticsGridHeader, kStatisticsGridWidths}};
    for (const auto& t : tables)
    {
        EXPECT_EQ(t.grid->columnCount(), int(t.widths.size()));
        // Row 0 holds the header texts as ordinary cells, and one blank row follows it. An empty
        // list therefore has two rows, while a list of n frames has n + 1.
        EXPECT_EQ(t.grid->rowCount(), 2);
        EXPECT_EQ(Row(t.grid, 0), t.header);
        for (size_t c = 0; c < t.widths.size(); ++c)
            EXPECT_GE(t.grid->columnWidth(int(c)), t.widths[c]) << t.grid->objectName().toStdString() << c;
    }
    // Cell checks further down address columns by number, for example 10 and 13 in the pairs
    // table. A changed column count is a sign that those numbers need to be gone through again.
    EXPECT_EQ(kFrameGridHeader.size(), 9u);
    EXPECT_EQ(kPairGridHeader.size(), 14u);
    EXPECT_EQ(kStatisticsGridHeader.size(), 12u);
    // The four layout routines at the minimum size and wider.
    f.show();
    // 1128 is the smallest width the form must at least enforce, 1700 leaves room to spare. Both
    // passes run the same checks, so rules that hold only at one width do not belong in this loop.
    for (int w : {1128, 1700})
    {
        f.resize(w, 700);
        QApplication::processEvents();
        EXPECT_EQ(f.PanelTop->width(), w);
        // QRect::right() is x + width - 1, hence the + 1 to get the true edge. At width 1128 the
        // button has to end at 1120, which leaves a margin of 8 pixels. The bottom edges below are
        // compared in the same way.
        EXPECT_EQ(f.btnClose->geometry().right() + 1, w - 8) << w;
        EXPECT_LE(f.btnAnalyze->geometry().right(), f.btnClose->x());
        EXPECT_LE(f.rbMode->geometry().right(), f.btnClose->x() - 16) << w;
        EXPECT_GE(f.LabelStatus->y(), f.btnClose->geometry().bottom());
        EXPECT_EQ(f.PanelBottom->geometry().bottom() + 1, f.height());
        EXPECT_EQ(f.PageControlMain->y(), f.PanelTop->height());
        EXPECT_EQ(f.PageControlMain->geometry().bottom() + 1, f.PanelBottom->y());
        // The second flow row starts below the buttons' row.
        EXPECT_GT(f.LabelDefaultDefocus->y(), f.btnAddIntra->geometry().bottom());
        EXPECT_GE(f.btnAddIntra->y(), f.LabelInfo->geometry().bottom());
        EXPECT_LE(f.EditAsymThreshold->geometry().right(), w - 16);
        // The right panel: check boxes in two columns above the note, the preview above them.
        EXPECT_EQ(f.CheckBoxRotateExtra->y(), f.CheckBoxUseRegistration->y());
        EXPECT_EQ(f.CheckAllGroups->x(), f.CheckBoxRotateExtra->x());
        EXPECT_GT(f.CheckBoxRotateExtra->x(), f.CheckBoxUseRegistration->geometry().right());
        EXPECT_LT(f.ImagePreview->geometry().bottom(), f.CheckBoxUseRegistration->y());
        EXPECT_LE(f.LabelPairing->geometry().bottom(), f.PanelImagesRight->height());
        EXPECT_GE(f.StringGridFrames->width(), 300);
        // Each page is made current and its events are processed before the audit, so the child
        // bounds are read after that page has been laid out.
        for (int tab : {0, 1, 2})
        {
            f.PageControlMain->setCurrentIndex(tab);
            QApplication::processEvents();
            std::vector<std::string> findings;
            framework::AuditChildBoundsForm(&f, "", findings);
            // The streamed part is evaluated only when the check fails. That is why
            // findings.front() is not reached while the list is empty; the boxes.Seen.front()
            // messages in other tests work the same way.
            EXPECT_TRUE(findings.empty()) << w << " tab " << tab << ": " << findings.front();
            platform::testing::KeepShot(&f, "multiframe_form_" + std::to_string(w) + "_tab" + std::to_string(tab));
        }
        // The results tab: pairs table at least 60 high, statistics below it.
        EXPECT_GE(f.GridPairs->height(), 60);
        EXPECT_EQ(f.GridStatistics->y(), f.GridPairs->geometry().bottom() + 1);
        // Back to the first page, so the next width is measured with the images page current, as
        // in the first pass.
        f.PageControlMain->setCurrentIndex(0);
    }
}

TEST(MultiFrameForm, OptionControlsAndInvalidation)
{
    TMultiFrameOptions o = Options();
    o.RobustSigmaLimit = 3.5;
    o.MinCorrelation = -1;
    o.PairingToleranceMm = 0.1;
    o.AsymmetryThreshold = 0.2;
    o.CombineWeighting = TCombineWeighting::cwResidual;
    o.GroupCombination = TGroupCombination::gcConsistentGroupsOnly;
    o.PairingMode = TPairingMode::pmAllowAsymmetric;
    // This setting is global, not part of the form. It has to be in place before the form is
    // built, because the constructor already writes the numbers into the edit fields.
    platform::SetUserDecimalSeparator(',');
    TMultiFrameForm f(nullptr, Instrument(), 0, 0, 1, o);
    EXPECT_EQ(f.edDefaultDefocus->text(), "1,600000");
    EXPECT_EQ(f.edRobustSigma->text(), "3,5");
    EXPECT_EQ(f.edMinCorrelation->text(), "-1,000");
    EXPECT_EQ(f.EditPairTol->text(), "0,100");
    // The option is a fraction and the field shows percent: 0.2 appears as 20,0. WriteOptions also
    // uses percent, so 7,5 typed further down comes out as AsymmetryThresholdPct=7.5.
    EXPECT_EQ(f.EditAsymThreshold->text(), "20,0");
    EXPECT_EQ(f.ComboPairing->currentIndex(), 1);
    EXPECT_TRUE(f.CheckResidualWeights->isChecked());
    EXPECT_FALSE(f.CheckAllGroups->isChecked());
    EXPECT_TRUE(f.rbModeSOR->isChecked());
    // Typing 0 into the robust limit gives 0.1; either separator reads.
    f.edRobustSigma->setText("0");
    f.EditPairTol->setText("0.25");
    f.ControlsToOptions();
    EXPECT_EQ(f.Options.RobustSigmaLimit, 0.1);
    EXPECT_EQ(f.Options.PairingToleranceMm, 0.25);
    // Ends the decimal comma for the rest of the process. The later check on EditPairTol expects
    // 0.050 with a point.
    platform::SetUserDecimalSeparator('\0');

    // Which controls drop a result and which leave it.
    struct Case
    {
        const char* what;
        std::function<void()> change;
        // True when the change must clear ResultAvailable and put the status back to "No result
        // yet."; false when both must stay untouched.
        bool drops;
    };
    // The cases run in sequence on one form, so each starts from what the previous one left. A new
    // text or index must differ from the current one, since Qt sends no change signal for an equal
    // value; the tolerance goes from 0.25 to 0.3, the pairing from 1 to 2.
    const std::vector<Case> cases = {
        {"edDefaultDefocus", [&] { f.edDefaultDefocus->setText("2"); }, false},
        {"edRobustSigma", [&] { f.edRobustSigma->setText("2"); }, false},
        {"edMinCorrelation", [&] { f.edMinCorrelation->setText("0.3"); }, false},
        {"CheckBoxUseRegistration", [&] { f.CheckBoxUseRegistration->toggle(); }, false},
        {"CheckBoxRotateExtra", [&] { f.CheckBoxRotateExtra->toggle(); }, false},
        {"CheckBoxRobustMedian", [&] { f.CheckBoxRobustMedian->toggle(); }, false},
        {"CheckRejectInconsistent", [&] { f.CheckRejectInconsistent->toggle(); }, true},
        {"ComboPairing", [&] { f.ComboPairing->setCurrentIndex(2); }, true},
        {"EditPairTol", [&] { f.EditPairTol->setText("0.3"); }, true},
        {"ComboRegMethod", [&] { f.ComboRegMethod->setCurrentIndex(1); }, true},
        {"CheckAutoModel", [&] { f.CheckAutoModel->toggle(); }, true},
        {"EditAsymThreshold", [&] { f.EditAsymThreshold->setText("12"); }, true},
        {"CheckResidualWeights", [&] { f.CheckResidualWeights->toggle(); }, true},
        {"CheckAllGroups", [&] { f.CheckAllGroups->toggle(); }, true},
        {"Clear list", [&] { f.btnClear->click(); }, true},
    };
    for (const Case& c : cases)
    {
        // A result is faked through the flag and two labels, which avoids a real analysis per
        // case. It is set again before each change because a dropping case clears it.
        f.ResultAvailable = true;
        f.LabelResultSummary->setText("a result");
        f.LabelStatus->setText("status of the result");
        c.change();
        EXPECT_EQ(f.ResultAvailable, !c.drops) << c.what;
        EXPECT_EQ(f.LabelStatus->text() == "No result yet.", c.drops) << c.what;
    }
    // ReadOptions shows the lines without raising the change handling; WriteOptions reads the controls.
    f.ResultAvailable = true;
    const std::vector<std::string> lines = {"Model=dm", "Pairing=0", "PairToleranceMm=0.05", "AllGroups=1"};
    // The model name is read without regard to case: "dm" is accepted here and comes back as "DM"
    // from WriteOptions.
    f.ReadOptions(&lines);
    EXPECT_TRUE(f.ResultAvailable);
    EXPECT_TRUE(f.rbModeDM->isChecked());
    EXPECT_EQ(f.ComboPairing->currentIndex(), 0);
    EXPECT_EQ(f.EditPairTol->text(), "0.050");
    // Neither a null pointer nor an empty list resets anything. The lines written below still show
    // the DM model and the 0.05 tolerance from the first call.
    f.ReadOptions(nullptr);
    const std::vector<std::string> none;
    f.ReadOptions(&none);
    f.EditAsymThreshold->setText("7,5");
    // The old entry shows that WriteOptions replaces the contents. Appending would give 15 lines
    // and leave "old" at index 0.
    std::vector<std::string> written = {"old"};
    f.WriteOptions(written);
    ASSERT_EQ(written.size(), 14u);
    EXPECT_EQ(written[0], "Model=DM");
    EXPECT_EQ(written[7], "PairToleranceMm=0.05");
    EXPECT_EQ(written[10], "AsymmetryThresholdPct=7.5");
    EXPECT_EQ(written[13], "AllGroups=1");
}

TEST(MultiFrameForm, LoadingEveryPictureForm)
{
    TBoxes boxes;
    TMultiFrameForm f(nullptr, Instrument(), 0, 0, 1, Options());
    // One picture in five file forms, so the size and the disc window in the loop below can be the
    // same for all of them.
    f.AddFrames(TRoddierFrameKind::rfkIntra, {Series() / "i0.fits", Series() / "i0_8.png", Series() / "i0_16.png",
                                              Series() / "i0_16.tif", Series() / "i0.bmp"});
    EXPECT_TRUE(boxes.Seen.empty()) << boxes.Seen.front();
    ASSERT_EQ(f.Frames.size(), 5u);
    EXPECT_EQ(f.Frames[0].FitsHeader.Exposure, 2.5);
    for (const TRoddierFrame& fr : f.Frames)
    {
        EXPECT_EQ(fr.Image.Width(), 112) << fr.FileName;
        EXPECT_EQ(fr.DefocusMm, kDefocus);
        // Zero means that no sign has been entered for this frame. The table then shows the
        // default without a sign, 1.600000, whereas a typed value appears as +1.250000 in
        // TableEditsAndModelQuestion.
        EXPECT_EQ(fr.SignedDefocusMm, 0);
        EXPECT_EQ(fr.StatusText, "");                    // "OK" until the result is invalidated at the end of the load
        EXPECT_GT(fr.MeasuredDiscPx, 70) << fr.FileName; // MeasureFrameDiscs ran
        EXPECT_LT(fr.MeasuredDiscPx, 100) << fr.FileName;
    }
    // The 16-bit pictures keep their precision: the PNG and the TIFF give the same plane.
    EXPECT_EQ(f.Frames[2].Image[56][56], f.Frames[3].Image[56][56]);
    // The frame table's cells.
    ASSERT_EQ(f.StringGridFrames->rowCount(), 6);
    const std::vector<std::string> row = Row(f.StringGridFrames, 1);
    EXPECT_EQ(row[0], "YES");
    EXPECT_EQ(row[1], "INTRA");
    EXPECT_EQ(row[2], "i0.fits");
    EXPECT_EQ(row[3], "1.600000");
    EXPECT_EQ(row[4], "0.00");
    EXPECT_EQ(row[5], "112 x 112");
    EXPECT_EQ(row[6], "Loaded");
    EXPECT_EQ(row[7], "0");
    EXPECT_NE(row[8].find(" +/- "), std::string::npos);
    // Unreadable files are skipped with their box, the others load.
    struct Bad
    {
        const char* file;
        const char* message;
    };
    const Bad bad[] = {{"tiny2.bmp", "The image is too small."},
                       {"tiny1.bmp", "The image is too small."},
                       {"noimage.fits", "Failed to load FITS file."},
                       {"missing.fits", "Failed to load FITS file."}};
    for (const Bad& b : bad)
    {
        boxes.Seen.clear();
        // The bad file stands between two good ones, so e1.fits is added only if loading goes on
        // after the failure. Each of the four passes adds two frames: 5 + 4 * 2 = 13.
        f.AddFrames(TRoddierFrameKind::rfkExtra, {Series() / "e0.fits", Series() / b.file, Series() / "e1.fits"});
        ASSERT_EQ(boxes.Seen.size(), 1u) << b.file;
        EXPECT_EQ(boxes.Seen[0], std::string("Image loading error|") + b.file + ": " + b.message);
    }
    EXPECT_EQ(f.Frames.size(), 13u);
    boxes.Seen.clear();
    f.AddFrames(TRoddierFrameKind::rfkExtra, {Series() / "corrupt.png"});
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen[0].rfind("Image loading error|corrupt.png: ", 0), 0u) << boxes.Seen[0];
    // In an unattended run the failure is a log line with the full path instead.
    f.ScriptLog = std::make_unique<std::vector<std::string>>();
    boxes.Seen.clear();
    f.AddFrames(TRoddierFrameKind::rfkExtra, {Series() / "tiny2.bmp"});
    EXPECT_TRUE(boxes.Seen.empty());
    EXPECT_EQ(*f.ScriptLog,
              std::vector<std::string>{"LOAD ERROR " + Series() / "tiny2.bmp" + ": The image is too small."});
    // The preview follows the selected row; Remove row takes it out.
    f.StringGridFrames->setCurrentCell(2, 2);
    EXPECT_EQ(f.ImagePreview->Picture().Width(), 112);
    f.btnRemoveClick();
    EXPECT_EQ(f.Frames.size(), 12u);
    EXPECT_EQ(Cell(f.StringGridFrames, 2, 2), "i0_16.png");
    f.btnClearClick();
    EXPECT_TRUE(f.Frames.empty());
    // Clearing goes back to the header and one blank row, not to the header alone, and the preview
    // loses its picture along with the list.
    EXPECT_EQ(f.StringGridFrames->rowCount(), 2);
    EXPECT_EQ(Cell(f.StringGridFrames, 1, 2), "");
    EXPECT_TRUE(f.ImagePreview->Picture().Empty());
}

TEST(MultiFrameForm, TableEditsAndModelQuestion)
{
    TBoxes boxes;
    TMultiFrameForm f(nullptr, Instrument(), 0, 0, 1, Options());
    f.resize(1300, 760);
    // The cell editors and the mouse clicks below need a visible form.
    f.show();
    f.AddFrames(TRoddierFrameKind::rfkIntra, {Series() / "i0.fits"});
    struct Case
    {
        int column;
        const char* typed;
        // The text shown after the commit, which differs from the typed text where the form
        // normalises or refuses the entry.
        const char* cell;
    };
    // The order matters, because a refused entry shows the value left by the case before it: "abc"
    // keeps +1.250000. A negative disc diameter or pair number becomes zero. In the first column
    // "no" in either case gives NO, while a mere "n" gives YES even though the cell held NO
    // before.
    const Case cases[] = {
        {3, "1,25", "+1.250000"}, {3, "1.25", "+1.250000"}, {3, "abc", "+1.250000"}, {3, "-1.5", "-1.500000"},
        {4, "-2", "0.00"},        {4, "80,5", "80.50"},     {7, "-3", "0"},          {7, "2", "2"},
        {0, "no", "NO"},          {0, "n", "YES"},          {0, "NO", "NO"},         {0, "yes", "YES"},
    };
    for (const Case& c : cases)
    {
        TypeIntoCell(f, 1, c.column, c.typed);
        EXPECT_EQ(Cell(f.StringGridFrames, 1, c.column), c.cell) << c.column << " " << c.typed;
    }
    // The signed field keeps the typed sign and DefocusMm holds the magnitude, so -1.5 is stored
    // as -1.5 and 1.5.
    EXPECT_EQ(f.Frames[0].SignedDefocusMm, -1.5);
    EXPECT_EQ(f.Frames[0].DefocusMm, 1.5);
    EXPECT_EQ(f.Frames[0].DiscDiameterPx, 80.5);
    EXPECT_EQ(f.Frames[0].PairId, 2);
    EXPECT_TRUE(f.Frames[0].Use);
    // The file column is not editable.
    EXPECT_FALSE(f.StringGridFrames->item(1, 2)->flags() & Qt::ItemIsEditable);
    // DM asked for: No leaves SOR, Yes keeps DM; both invalidate with the model's status.
    boxes.Answer = platform::TDialogAnswer::daNo;
    QTest::mouseClick(f.rbModeDM, Qt::LeftButton);
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen[0], "ASK Warning| Warning!\nThe calculation may take a very long time if there are a large "
                             "number of images.\nDo you want to keep DM mode?");
    EXPECT_TRUE(f.rbModeSOR->isChecked());
    EXPECT_EQ(f.LabelStatus->text(), "Selected model: SOR Neumann.");
    boxes.Answer = platform::TDialogAnswer::daYes;
    QTest::mouseClick(f.rbModeDM, Qt::LeftButton);
    EXPECT_TRUE(f.rbModeDM->isChecked());
    EXPECT_EQ(f.LabelStatus->text().toStdString(),
              "Selected model: " + MultiFrameModelName(TMultiFrameModel::mfmDiffraction) + ".");
    QTest::mouseClick(f.rbModeSOR, Qt::LeftButton);
    EXPECT_EQ(boxes.Seen.size(), 2u); // no question for SOR
    EXPECT_EQ(f.LabelStatus->text(), "Selected model: SOR Neumann.");
}

TEST(MultiFrameForm, PreviewAndAnalysisWithAKnownTruth)
{
    TBoxes boxes;
    SetMultiFrameVersionText("test 1.0");
    TMultiFrameForm f(nullptr, Instrument(), 0, 0, 1, Options());
    f.resize(1400, 800);
    f.show();
    // Nothing loaded: the information box, nothing else.
    f.btnAnalyzeClick();
    // Without frames the click ends at the information box. AnalysisRuns staying at 0 shows that
    // no run was counted for it.
    EXPECT_EQ(boxes.Seen,
              std::vector<std::string>{"Multi-image analysis|Add at least one INTRA and one EXTRA image first."});
    EXPECT_EQ(f.AnalysisRuns, 0);
    f.btnPreviewPairsClick(); // nothing either
    EXPECT_EQ(f.MemoProtocol->toPlainText(), "");
    f.AddFrames(TRoddierFrameKind::rfkIntra, SeriesFiles("i"));
    f.AddFrames(TRoddierFrameKind::rfkExtra, SeriesFiles("e"));
    // The pairing preview, and its failure text (a negative disc diameter fails the checks).
    f.btnPreviewPairsClick();
    EXPECT_EQ(f.PageControlMain->currentWidget(), f.TabProtocol);
    EXPECT_EQ(f.LabelStatus->text(), "Pairing preview shown in the Protocol tab (nothing was calculated).");
    // The expected text is built from the form's own frames, instrument and options. This checks
    // that the button passes the right data and shows the text unchanged, not what the text says.
    EXPECT_EQ(f.MemoProtocol->toPlainText().toStdString(),
              Lf(PairingPreviewText(f.Frames, f.Instrument, f.Options, f.Obstruction)));
    EXPECT_FALSE(f.ResultAvailable);

    // A second Analyze from the message pumping before the run, and a close, are both refused.
    int32_t innerRuns = -1;
    bool visibleInside = false;
    // Runs inside the outer btnAnalyzeClick, while the form is already busy. The inner click must
    // return at once: a second run would call this hook again, and an accepted close would hide
    // the form in the middle of the analysis.
    f.OnBeforeAnalysis = [&]
    {
        f.btnAnalyzeClick();
        f.close();
        visibleInside = f.isVisible();
        innerRuns = f.AnalysisRuns;
    };
    boxes.Seen.clear();
    f.btnAnalyzeClick();
    // The lambda refers to local variables and also closes the form. Left in place, it would run
    // again in the failure case at the end of this test.
    f.OnBeforeAnalysis = nullptr;
    EXPECT_EQ(innerRuns, 0);
    EXPECT_TRUE(visibleInside);
    EXPECT_EQ(f.AnalysisRuns, 1);
    EXPECT_FALSE(f.Busy());
    EXPECT_TRUE(f.btnAnalyze->isEnabled());
    ASSERT_TRUE(f.ResultAvailable) << f.LabelStatus->text().toStdString();
    EXPECT_TRUE(boxes.Seen.empty()) << boxes.Seen.front();
    EXPECT_EQ(f.PageControlMain->currentWidget(), f.TabResults);
    EXPECT_EQ(f.LabelStatus->text().toStdString(), AnalysisFinishedStatus(f.Statistics));
    EXPECT_EQ(
        f.LabelStatus->text().toStdString().rfind("Finished (SOR Neumann): 3 of 3 pairs used; combined map RMS ", 0),
        0u);
    // The truth within 10 %.
    EXPECT_NEAR(f.Statistics.RmsNm, Series().RmsNm, 0.1 * Series().RmsNm);
    EXPECT_EQ(f.LabelResultSummary->text().toStdString(), MultiFrameSummary(f.Statistics));
    EXPECT_EQ(f.MemoProtocol->toPlainText().toStdString(), Lf(WriteMultiFrameProtocol(f.Statistics)));
    // Three pairs and the header row.
    ASSERT_EQ(f.GridPairs->rowCount(), 4);
    EXPECT_EQ(Cell(f.GridPairs, 1, 10).rfind("ACCEPTED; ", 0), 0u) << Cell(f.GridPairs, 1, 10);
    EXPECT_EQ(Cell(f.GridPairs, 1, 13), PairModelText(f.PairResults[0]));
    EXPECT_EQ(Cell(f.GridPairs, 1, 13).rfind("symmetric; SOR Neumann (", 0), 0u) << Cell(f.GridPairs, 1, 13);
    EXPECT_EQ(Cell(f.GridPairs, 2, 1), "i1.fits");
    EXPECT_EQ(f.GridStatistics->rowCount(), int(f.Statistics.Coefficients.size()) + 1);
    EXPECT_EQ(Row(f.GridStatistics, 1), StatisticsGridRows(f.Statistics, true)[1]);
    EXPECT_EQ(Cell(f.StringGridFrames, 1, 6).rfind(FrameStatusName(TRoddierFrameStatus::rfsSolved) + ": OK (SOR", 0),
              0u)
        << Cell(f.StringGridFrames, 1, 6);
    platform::testing::KeepShot(&f, "multiframe_form_result");
    // "Group spread [nm]" takes the rest of the statistics table's width.
    int32_t columns = 0;
    for (int c = 0; c < f.GridStatistics->columnCount(); ++c)
        columns += f.GridStatistics->columnWidth(c);
    EXPECT_EQ(columns, f.GridStatistics->viewport()->width() - 2);
    // A change of the pairing list drops the result; the robust limit did not.
    f.edRobustSigma->setText("2.5");
    EXPECT_TRUE(f.ResultAvailable);
    f.ComboPairing->setCurrentIndex(1);
    EXPECT_FALSE(f.ResultAvailable);
    EXPECT_EQ(f.GridPairs->rowCount(), 2);
    EXPECT_EQ(Cell(f.GridPairs, 1, 0), "");
    EXPECT_EQ(f.MemoProtocol->toPlainText(), "");
    EXPECT_EQ(f.LabelResultSummary->text(), "No result yet.");

    // The failure path: INTRA frames only cannot be paired.
    f.btnClearClick();
    f.AddFrames(TRoddierFrameKind::rfkIntra, SeriesFiles("i"));
    boxes.Seen.clear();
    f.btnAnalyzeClick();
    EXPECT_FALSE(f.ResultAvailable);
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen[0].rfind("Multi-image analysis error|No INTRA/EXTRA pair could be formed.", 0), 0u)
        << boxes.Seen[0];
    EXPECT_EQ(f.LabelStatus->text().toStdString().rfind("Analysis failed: No INTRA/EXTRA pair could be formed.", 0),
              0u);
    EXPECT_EQ(Cell(f.StringGridFrames, 1, 6).rfind("Error: analysis failed: No INTRA/EXTRA pair", 0), 0u)
        << Cell(f.StringGridFrames, 1, 6);
}

TEST(MultiFrameForm, CalibrationReload)
{
    orvo::testing::TTempDir tmp;
    const std::string a = tmp / "a.fits", b = tmp / "b.fits";
    // Copies, because this test deletes one of the files and the generated series is shared with
    // the other tests.
    std::filesystem::copy_file(Series() / "i0.fits", a);
    std::filesystem::copy_file(Series() / "e0.fits", b);
    TBoxes boxes;
    TMultiFrameForm f(nullptr, Instrument(), 0, 0, 1, Options());
    f.AddFrames(TRoddierFrameKind::rfkIntra, {a});
    f.AddFrames(TRoddierFrameKind::rfkExtra, {b});
    // Every frame reloads; the status counts them.
    f.Frames[0].Image.Assign(5, 5, 0.0);
    // Sets the switch without its change handling, so the reload below is the only one and its
    // status text can be checked by itself.
    SetCheckedSilently(f.cbPhotometricCalibration, true);
    f.ReloadFramesForCalibration();
    EXPECT_EQ(f.LabelStatus->text(), "2 images reloaded with the photometric calibration.");
    EXPECT_EQ(f.Frames[0].Image.Width(), 112);
    EXPECT_TRUE(boxes.Seen.empty());
    // A file that has gone: the box, the switch turned off quietly, the uncalibrated reload fails
    // on the same file with its own box, and every frame keeps its image.
    std::filesystem::remove(b);
    // A marker text: it must survive, since a failed reload leaves the status line alone and
    // reports through the boxes only.
    f.LabelStatus->setText("kept");
    f.ReloadFramesForCalibration();
    ASSERT_EQ(boxes.Seen.size(), 2u);
    EXPECT_EQ(boxes.Seen[0], "Photometric calibration|b.fits: Failed to load FITS file.\nThe calibration is switched "
                             "off and the images are reloaded uncalibrated.");
    EXPECT_EQ(boxes.Seen[1], "Reloading images|b.fits: Failed to load FITS file.");
    EXPECT_FALSE(f.cbPhotometricCalibration->isChecked());
    EXPECT_EQ(f.Frames.size(), 2u);
    // Both reload attempts failed on the second file, yet its earlier image is still there. Images
    // are not given up before the replacements have been read.
    EXPECT_EQ(f.Frames[1].Image.Width(), 112);
    EXPECT_EQ(f.LabelStatus->text(), "kept");
    // With the file back the uncalibrated reload succeeds.
    std::filesystem::copy_file(Series() / "e0.fits", b);
    f.ReloadFramesForCalibration();
    EXPECT_EQ(f.LabelStatus->text(), "2 images reloaded uncalibrated.");
}

// ---- the test host: what the main window does with this dialog -----------------------------

struct THostRun
{
    // The value returned by exec(): Accepted, Rejected, or 99 when the watchdog ended the dialog.
    // The fields are copies, because the form is destroyed when RunHost returns.
    int Result = -1;
    bool ResultAvailable = false;
    std::string JobError, ResultNotes, TestResultError;
    std::vector<std::string> FrameLines, OptionLines;
    double RmsNm = 0;
    TRoddierInstrument Instrument;
    double DefaultDiscPx = 0, Obstruction = 0;
    bool DmSelected = false;
    size_t Frames = 0;
};

// The self-test timer and the multi-frame command of the main window: the instrument edits from
// RODDIER_TEST_INSTRUMENT (seven values; the binning is not set), the dialog prepared in the main
// window's order, shown modally (ended by a watchdog after 120 s at the latest), the result
// taken over.
THostRun RunHost(const std::vector<std::string>* setOptions, const std::vector<std::string>* setFrames, bool jobMode)
{
    TRoddierInstrument instrument{200, 1000, 3.76, 1, 550, 0};
    double discPx = 0, obstructionPct = 0;
    const std::string values = platform::GetEnv("RODDIER_TEST_INSTRUMENT").value_or("");
    // Starts with one part, so n semicolons give n + 1 parts. An unset variable gives a single
    // empty part, which is below seven and leaves the defaults alone. Semicolons separate the
    // values because a comma can be a decimal sign, as in 3,76.
    std::vector<std::string> parts(1);
    for (char c : values)
        if (c == ';')
            parts.emplace_back();
        else
            parts.back() += c;
    // Fewer than seven values change nothing at all; values after the seventh are ignored.
    if (parts.size() >= 7)
    {
        // The order of the variable's values, which is not the order of the struct: binning is
        // left out, and disc diameter and obstruction stand between wavelength and defocus.
        // Changing this array changes the meaning of the variable.
        double* targets[] = {&instrument.ApertureMm,
                             &instrument.FocalLengthMm,
                             &instrument.PixelSizeUm,
                             &instrument.WavelengthNm,
                             &discPx,
                             &obstructionPct,
                             &instrument.DefocusMm};
        for (size_t i = 0; i < 7; ++i)
            *targets[i] = ParseNumberText(parts[i], *targets[i]);
    }
    THostRun run;
    // The variable gives the obstruction in percent and the form takes a fraction, so 30 becomes
    // 0.3.
    TMultiFrameForm form(nullptr, instrument, discPx, obstructionPct / 100, 1, Options());
    form.ScriptIntervalMs = 50;
    // The options go in before the work is started, so that a job runs with the settings of its
    // set. A null pointer is allowed and leaves the defaults.
    form.ReadOptions(setOptions);
    // A self-test script takes precedence over job mode and over the frame list. Tests of the
    // other two ways must therefore keep this variable empty.
    const std::string test = platform::GetEnv("RODDIER_TEST_MULTIFRAME").value_or("");
    if (!test.empty())
        form.StartScripted(test);
    else if (jobMode)
        form.StartWithList(setFrames ? *setFrames : std::vector<std::string>());
    else if (setFrames)
        form.ParseFrameList(*setFrames);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // 99 is neither Accepted nor Rejected, so a dialog that hangs fails the checks on Result
    // instead of looking like a normal refusal.
    QObject::connect(&watchdog, &QTimer::timeout, &form, [&form] { form.done(99); });
    watchdog.start(120000);
    run.Result = form.exec();
    run.ResultAvailable = form.ResultAvailable;
    run.JobError = form.JobError;
    run.ResultNotes = form.ResultNotes;
    run.TestResultError = form.TestResultError;
    run.Instrument = form.Instrument;
    run.DefaultDiscPx = form.DefaultDiscPx;
    run.Obstruction = form.Obstruction;
    run.DmSelected = form.rbModeDM->isChecked();
    run.Frames = form.Frames.size();
    // The frame and option lines are taken only with a result. After a failed run they stay empty
    // and JobError carries the reason.
    if (form.ResultAvailable)
    {
        run.RmsNm = form.Statistics.RmsNm;
        run.FrameLines = MultiFrameFrameLines(form.Frames);
        form.WriteOptions(run.OptionLines);
    }
    return run;
}

TEST(MultiFrameForm, JobRuns)
{
    // Clears the self-test variable for this test, since RunHost would otherwise run the script
    // instead of the job.
    const orvo::testing::TScopedEnv noTest("RODDIER_TEST_MULTIFRAME", nullptr);
    // A job with DEFOCUS lines and the set's options: the result, its frame lines written back,
    // which read back through ParseFrameList to the same frames.
    const std::vector<std::string> options = {"Pairing=1", "RobustSigma=3"};
    std::vector<std::string> frames;
    for (int k = 0; k < 3; ++k)
    {
        frames.push_back("INTRA " + Series() / ("i" + std::to_string(k) + ".fits"));
        // A DEFOCUS line belongs to the frame line before it. The lower case and the decimal comma
        // in the other variant check that the parser accepts both.
        frames.push_back("DEFOCUS -1.6");
        frames.push_back("EXTRA " + Series() / ("e" + std::to_string(k) + ".fits"));
        frames.push_back("defocus 1,6");
    }
    // A frame that cannot be loaded must not stop the job, and the DISABLED line after it must not
    // fall on the frame before. The last EXTRA frame stays in use, and the missing file appears
    // only in ResultNotes.
    frames.push_back("INTRA " + Series() / "gone.fits");
    frames.push_back("DISABLED");
    const THostRun ok = RunHost(&options, &frames, true);
    EXPECT_EQ(ok.Result, QDialog::Accepted);
    ASSERT_TRUE(ok.ResultAvailable) << ok.JobError;
    EXPECT_EQ(ok.JobError, "");
    EXPECT_EQ(ok.ResultNotes, "image not loaded: " + Series() / "gone.fits" + ": Failed to load FITS file.");
    EXPECT_NEAR(ok.RmsNm, Series().RmsNm, 0.1 * Series().RmsNm);
    // Six loaded frames with a frame line and a DEFOCUS line each. The missing file leaves no line
    // behind.
    ASSERT_EQ(ok.FrameLines.size(), 12u);
    EXPECT_EQ(ok.FrameLines[1], "DEFOCUS -1.6");
    EXPECT_EQ(ok.OptionLines[6], "Pairing=1");
    TMultiFrameForm back(nullptr, Instrument(), 0, 0, 1, Options());
    back.ParseFrameList(ok.FrameLines);
    ASSERT_EQ(back.Frames.size(), 6u);
    // The list alternates i0, e0, i1, e1, so index 3 is the second EXTRA frame. Its +1.6 comes
    // from the "defocus 1,6" line.
    EXPECT_EQ(back.Frames[3].FileName, Series() / "e1.fits");
    EXPECT_EQ(back.Frames[3].SignedDefocusMm, 1.6);
    EXPECT_EQ(MultiFrameFrameLines(back.Frames), ok.FrameLines);

    // The only frame file missing: the job error is its LOAD ERROR line, the notes name it.
    const std::vector<std::string> missing = {"INTRA " + Series() / "gone.fits", "PAIR 2"};
    const THostRun bad = RunHost(nullptr, &missing, true);
    EXPECT_EQ(bad.Result, QDialog::Rejected);
    EXPECT_FALSE(bad.ResultAvailable);
    EXPECT_EQ(bad.JobError, "LOAD ERROR " + Series() / "gone.fits" + ": Failed to load FITS file.");
    EXPECT_EQ(bad.ResultNotes, "image not loaded: " + Series() / "gone.fits" + ": Failed to load FITS file.");
    // An empty list.
    const THostRun empty = RunHost(nullptr, nullptr, true);
    EXPECT_EQ(empty.Result, QDialog::Rejected);
    EXPECT_EQ(empty.JobError, "MultiFrame: no result");
    // Frames that cannot be paired: the exception lines, joined.
    const std::vector<std::string> unpaired = {"INTRA " + Series() / "i0.fits"};
    const THostRun failed = RunHost(nullptr, &unpaired, true);
    EXPECT_EQ(failed.Result, QDialog::Rejected);
    EXPECT_EQ(failed.JobError.rfind("EXCEPTION Exception: No INTRA/EXTRA pair could be formed.", 0), 0u)
        << failed.JobError;
    EXPECT_NE(failed.JobError.find(" |   at $"), std::string::npos) << failed.JobError;
    // Outside job mode the set's frame lines only fill the list.
    const THostRun shown = [&]
    {
        // Queued before the dialog exists and delivered once the event loop of exec() runs, when
        // the dialog is the active modal widget. Closing it makes exec() return Rejected, so this
        // case does not wait for the watchdog.
        QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
        return RunHost(nullptr, &unpaired, false);
    }();
    EXPECT_EQ(shown.Result, QDialog::Rejected);
    EXPECT_EQ(shown.Frames, 1u);
}

TEST(MultiFrameForm, SelfTestRuns)
{
    orvo::testing::TTempDir tmp;
    const std::string shots = tmp / "shots";
    const std::string test = tmp / "multiframe.test";
    // Four frames load, and the DEFOCUS and PAIR lines after the missing file must not touch e1.
    // REMOVE 9 is out of range. The PNG makes five frames and REMOVE 5 takes it out again. The
    // line with a leading blank has no effect and leaves no log line; "remove x" counts as number
    // 0 and removes nothing. The last two files bring the count to six. One line ends in CR LF to
    // check that this is read too.
    orvo::testing::WriteTextFile(
        test, "SNAPSHOT " + shots + "\n" + "INTRA " + Series() / "i0.fits" + "\n" + "EXTRA " + Series() / "e0.fits" +
                  "\n" + "INTRA " + Series() / "i1.fits" + "\n" + "EXTRA " + Series() / "e1.fits" + "\r\n" + "INTRA " +
                  Series() / "nothere.fits" + "\n" + "DEFOCUS 3\n" + "PAIR 2\n" + "MODEL SOR\n" + "REMOVE 9\n" +
                  "INTRA " + Series() / "i0_8.png" + "\n" + "REMOVE 5\n" + " REMOVE 1\n" + "remove x\n" + "INTRA " +
                  Series() / "i2.fits" + "\n" + "EXTRA " + Series() / "e2.fits" + "\n");
    const orvo::testing::TScopedEnv env("RODDIER_TEST_MULTIFRAME", test.c_str());
    // A decimal comma in one value and a point in another, and an eighth value that must be
    // ignored.
    const orvo::testing::TScopedEnv inst("RODDIER_TEST_INSTRUMENT", "200;1000;3,76;550;0;0;1.6;99");
    const THostRun run = RunHost(nullptr, nullptr, false);
    EXPECT_EQ(run.Result, QDialog::Accepted);
    ASSERT_TRUE(run.ResultAvailable);
    // The seven values in their order; the binning is not set.
    EXPECT_EQ(run.Instrument.PixelSizeUm, 3.76);
    EXPECT_EQ(run.Instrument.WavelengthNm, 550);
    EXPECT_EQ(run.Instrument.DefocusMm, 1.6);
    // Still the value set in RunHost, which shows that the fourth number went to the wavelength
    // and not to the binning.
    EXPECT_EQ(run.Instrument.Binning, 1);
    EXPECT_EQ(run.DefaultDiscPx, 0);
    EXPECT_NEAR(run.RmsNm, Series().RmsNm, 0.1 * Series().RmsNm);
    const std::string result = orvo::testing::ReadTextFile(test + ".result.txt");
    std::vector<std::string> lines;
    for (size_t start = 0; start < result.size();)
    {
        const size_t end = result.find('\n', start);
        lines.push_back(result.substr(start, end - start));
        start = end + 1;
    }
    // One load error, three REMOVE reports, the frame count and the result. The ignored line with
    // the leading blank is the reason there are not four reports.
    ASSERT_EQ(lines.size(), 6u) << result;
    EXPECT_EQ(lines[0], "LOAD ERROR " + Series() / "nothere.fits" + ": Failed to load FITS file.");
    EXPECT_EQ(lines[1], "after REMOVE 9: 4 frames, grid rows 5, row 1 file \"i0.fits\"");
    EXPECT_EQ(lines[2], "after REMOVE 5: 4 frames, grid rows 5, row 1 file \"i0.fits\"");
    EXPECT_EQ(lines[3], "after REMOVE 0: 4 frames, grid rows 5, row 1 file \"i0.fits\"");
    EXPECT_EQ(lines[4], "6 frames");
    EXPECT_EQ(lines[5].rfind("RESULT ", 0), 0u);
    EXPECT_NE(lines[5].find("RMS"), std::string::npos) << lines[5];
    // The snapshot files.
    EXPECT_TRUE(std::filesystem::exists(shots + "/layout.txt"));
    // Only the start of the name and the extension are checked, so the snapshot may add to the
    // name after "MultiFrameResult".
    bool picture = false;
    for (const auto& entry : std::filesystem::directory_iterator(shots))
        picture = picture || (entry.path().extension() == ".png" &&
                              entry.path().filename().string().rfind("MultiFrameResult", 0) == 0);
    EXPECT_TRUE(picture);

    EXPECT_EQ(run.TestResultError, "");
    // MODEL DM selects DM without waiting on anyone and without a line of its own; no frames, no
    // analysis.
    orvo::testing::WriteTextFile(test, "model dm\n");
    const THostRun dm = RunHost(nullptr, nullptr, false);
    EXPECT_EQ(dm.Result, QDialog::Rejected);
    EXPECT_TRUE(dm.DmSelected);
    EXPECT_EQ(orvo::testing::ReadTextFile(test + ".result.txt"), "0 frames\n");
    // A result file that cannot be written is reported.
    const std::string blocked = tmp / "blocked.test";
    orvo::testing::WriteTextFile(blocked, "model dm\n");
    // A folder in the place of the result file makes opening it for writing fail. The entry inside
    // keeps that folder from being empty.
    std::filesystem::create_directories(blocked + ".result.txt/inside");
    {
        // Hides the outer setting only inside this block; afterwards the variable has its former
        // value again.
        const orvo::testing::TScopedEnv env("RODDIER_TEST_MULTIFRAME", blocked.c_str());
        const THostRun r = RunHost(nullptr, nullptr, false);
        EXPECT_EQ(r.TestResultError.rfind("cannot write " + blocked + ".result.txt: ", 0), 0u) << r.TestResultError;
    }

    // A test path that is a folder, or names nothing: TEST ERROR and its "  at " line.
    for (const std::string& path : {std::string(tmp / "shots"), std::string(tmp / "none.test")})
    {
        const orvo::testing::TScopedEnv bad("RODDIER_TEST_MULTIFRAME", path.c_str());
        const THostRun r = RunHost(nullptr, nullptr, false);
        EXPECT_EQ(r.Result, QDialog::Rejected);
        const std::string text = orvo::testing::ReadTextFile(path + ".result.txt");
        EXPECT_EQ(text.rfind("TEST ERROR Exception: Cannot open file \"" + path + "\".\n  at $", 0), 0u) << text;
    }
}

} // namespace
} // namespace roddier
