// Font fitting of forms built in the test, and the layout audit of forms with planted faults.

#include "framework/views/OrvoFormFit.h"

#include "platform/gui/ControlLayout.h"
#include "framework/views/OrvoDraw.h"
#include "platform/gui/DrawnTexts.h"
#include "platform/gui/FormParts.h"
#include "platform/gui/ImageControl.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QCheckBox>
#include <algorithm>
#include <functional>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace framework;
using platform::LayoutOf;
using platform::SetBounds;

namespace
{

// A form of ours (the fitting leaves Qt's own windows alone).
class TTestForm : public QWidget
{
};

QWidget* Control(QWidget* parent, const char* name, QRect r)
{
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    SetBounds(w, r.x(), r.y(), r.width(), r.height());
    return w;
}

} // namespace

TEST(FontFitTest, FactorFromTheEnvironment)
{
    struct Case
    {
        const char* value;
        double expected;
    };
    const Case cases[] = {{nullptr, 1.0}, {"", 1.0}, {"abc", 1.0}, {"1,25", 1.0}, {"1.02", 1.02}, {"1.25", 1.25}};
    for (const Case& c : cases)
    {
        orvo::testing::TScopedEnv env("ORVO_FONT_FIT", c.value);
        EXPECT_EQ(FontFitFactorFromEnv(), c.expected) << (c.value ? c.value : "unset");
    }
}

TEST(FontFitTest, ScalesClientAreaBoundsLimitsColumnsAndAnchoredGaps)
{
    TTestForm form;
    form.resize(400, 300);
    QWidget* free = Control(&form, "free", QRect(8, 8, 75, 25));
    QWidget* right = Control(&form, "right", QRect(304, 8, 80, 25));
    LayoutOf(right).Anchors = platform::akRight | platform::akTop;
    QWidget* limited = Control(&form, "limited", QRect(8, 40, 100, 20));
    LayoutOf(limited).Constraints.MaxWidth = 200;
    QWidget* top = Control(&form, "top", QRect(0, 0, 400, 30));
    LayoutOf(top).Align = platform::TAlign::alTop;
    auto* list = new QTreeWidget(&form);
    list->setColumnCount(2);
    list->header()->resizeSection(0, 100);
    list->header()->resizeSection(1, 60);
    SetBounds(list, 8, 100, 300, 150);
    platform::AutoArrange(&form);

    EXPECT_EQ(FitFormScale(&form, 1.02), 1.0);
    EXPECT_EQ(form.size(), QSize(400, 300));
    EXPECT_EQ(free->geometry(), QRect(8, 8, 75, 25));

    EXPECT_EQ(FitFormScale(&form, 1.25), 1.25);
    EXPECT_EQ(form.size(), QSize(500, 375));
    EXPECT_EQ(free->geometry(), QRect(10, 10, 94, 31)); // 93.75 and 31.25 rounded
    EXPECT_EQ(500 - (right->x() + right->width()), 20); // the right gap of 16
    EXPECT_EQ(right->size(), QSize(100, 31));
    EXPECT_EQ(LayoutOf(limited).Constraints.MaxWidth, 250);
    EXPECT_EQ(top->geometry(), QRect(0, 0, 500, 38)); // 37.5 to even
    EXPECT_EQ(list->header()->sectionSize(0), 125);
    EXPECT_EQ(list->header()->sectionSize(1), 75);
    // The anchors keep the new gap when the user resizes the form.
    form.show();
    form.resize(600, 375);
    EXPECT_EQ(600 - (right->x() + right->width()), 20);
}

TEST(FontFitTest, WrappedLabelsGrowAndPushTheControlsBelowThem)
{
    TTestForm form;
    form.resize(400, 300);
    auto* label =
        new QLabel("A long explanation of what this setting does, far too long for one line of this label", &form);
    label->setObjectName("note");
    label->setWordWrap(true);
    SetBounds(label, 8, 8, 200, 20);
    QWidget* below = Control(&form, "below", QRect(8, 32, 80, 25));
    QWidget* beside = Control(&form, "beside", QRect(250, 8, 80, 25)); // beside the label
    int32_t extra = 0;
    EXPECT_TRUE(FitControlTree(&form, extra));
    EXPECT_GT(label->height(), 40);
    EXPECT_EQ(below->y(), label->y() + label->height());
    EXPECT_EQ(beside->y(), 8);
    int32_t again = 0;
    EXPECT_FALSE(FitControlTree(&form, again)); // nothing left to do
}

TEST(FontFitTest, CaptionsRowsAndLabelOverflow)
{
    EXPECT_EQ(CaptionWithoutAccelerators("&Save && close"), "Save & close");
    EXPECT_EQ(CaptionWithoutAccelerators("a&&&b&"), "a&b");

    TTestForm form;
    form.resize(50, 200);
    std::vector<QWidget*> buttons;
    for (const char* name : {"a", "b", "hidden", "c"})
        buttons.push_back(Control(&form, name, QRect(0, 0, 40, 20)));
    buttons[2]->hide();
    SetBounds(buttons[2], 5, 150, 40, 20);
    WrapControlsInRows(&form, 4, 2);
    EXPECT_EQ(buttons[0]->geometry(), QRect(4, 4, 40, 20));
    EXPECT_EQ(buttons[1]->geometry(), QRect(4, 26, 40, 20));
    EXPECT_EQ(buttons[3]->geometry(), QRect(4, 48, 40, 20));
    EXPECT_EQ(buttons[2]->geometry(), QRect(5, 150, 40, 20));

    TTestForm other;
    other.resize(300, 200);
    auto* label = new QLabel("Words that need several lines in a narrow label, so it must grow", &other);
    label->setWordWrap(true);
    SetBounds(label, 8, 8, 120, 16);
    QWidget* next = Control(&other, "next", QRect(8, 30, 50, 20));
    const int32_t grown = LabelOverflow(label);
    EXPECT_GT(grown, 0);
    EXPECT_EQ(label->height(), 16 + grown);
    EXPECT_EQ(next->y(), 30 + grown);
    EXPECT_EQ(other.height(), 200 + grown);
    EXPECT_EQ(LabelOverflow(label), 0);
}

TEST(FontFitTest, FormsAreFittedOnceWhenFirstShownAndQtDialogsNever)
{
    orvo::testing::TScopedEnv env("ORVO_FONT_FIT", "1.25");
    InitFontFit();
    EXPECT_EQ(FontFitFactor, 1.25);
    TTestForm form;
    form.resize(400, 300);
    EXPECT_EQ(FindFontFitMarker(&form, false), nullptr);
    form.show();
    EXPECT_EQ(form.size(), QSize(500, 375));
    TFontFitMarker* marker = FindFontFitMarker(&form, false);
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->objectName(), "OrvoFontFitDone");
    EXPECT_TRUE(marker->Applied);
    EXPECT_EQ(marker->Scale, 1.25);
    EXPECT_EQ(marker->OrigWidth, 400);
    EXPECT_EQ(marker->OrigHeight, 300);
    EXPECT_EQ(FormFontFitScale(&form), 1.25);
    EXPECT_EQ(FitScale96(&form, 100), int(std::lround(100 * form.logicalDpiX() / 96.0 * 1.25)));
    form.hide();
    form.show();
    EXPECT_EQ(form.size(), QSize(500, 375));

    QMessageBox box(QMessageBox::Information, "About", "text");
    box.resize(300, 200);
    box.show();
    EXPECT_EQ(FindFontFitMarker(&box, false), nullptr);
    box.hide();
}

namespace
{

std::vector<std::string> Audit(QWidget& form)
{
    FontFitFactor = 1.0; // forms shown by these tests keep their design sizes
    std::vector<std::string> findings;
    AuditChildBoundsForm(&form, "FormTest", findings);
    return findings;
}

} // namespace

TEST(LayoutAuditTest, PlantedFaultsGiveTheirLinesAndACleanFormNone)
{
    FontFitFactor = 1.0;
    TTestForm form;
    form.setObjectName("FormTest");
    form.resize(400, 300);
    QWidget* panel = Control(&form, "P", QRect(10, 10, 100, 100));
    Control(panel, "sticksOut", QRect(90, 10, 13, 20));  // 3 px past the right edge
    Control(panel, "justInside", QRect(90, 40, 12, 20)); // 2 px: fine
    auto* b1 = new QPushButton("A", panel);
    b1->setObjectName("btA");
    b1->setGeometry(0, 70, 30, 20);
    auto* b2 = new QPushButton("B", panel);
    b2->setObjectName("btB");
    b2->setGeometry(27, 87, 30, 20); // overlaps btA by 3 x 3 and sticks out at the bottom by 7
    auto* b3 = new QPushButton("C", panel);
    b3->setObjectName("btC");
    b3->setGeometry(55, 70, 20, 10); // touches btB by 2 px across: no overlap
    auto* label = new QLabel("A caption much wider than its label", panel);
    label->setGeometry(0, 0, 40, 15);
    auto* hidden = new QPushButton("A hidden button with a long caption", panel);
    hidden->setGeometry(0, 0, 10, 10);
    hidden->hide();
    // Directly on the form: overlap and bounds are not audited, captions are.
    Control(&form, "onForm1", QRect(200, 10, 50, 50));
    Control(&form, "onForm2", QRect(220, 20, 250, 50));
    auto* combo = new QComboBox(&form);
    combo->setObjectName("cbMode");
    combo->addItems({"short", "a much longer item text"});
    combo->setGeometry(200, 100, 60, 22);
    form.show();

    const QFontMetrics fm(label->font());
    const int labelNeeds =
        fm.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft | Qt::AlignTop, "A caption much wider than its label")
            .width();
    const int comboNeeds =
        fm.horizontalAdvance("a much longer item text") + int(std::lround(26 * form.logicalDpiX() / 96.0));
    const std::vector<std::string> expected = {
        "FormTest: OUTSIDE P.sticksOut (90,10 13x20) parent client 100x100",
        "FormTest: OUTSIDE P.btB (27,87 30x20) parent client 100x100",
        "FormTest: TEXT CUT P.<QLabel> (one line needs " + std::to_string(labelNeeds) +
            " px, width 40): \"A caption much wider than its label\"",
        "FormTest: OVERLAP P.btA (0,70 30x20) x P.btB (27,87 30x20)",
        "FormTest: combo items wider than cbMode (needs " + std::to_string(comboNeeds) + " px, width 60)",
    };
    std::vector<std::string> findings = Audit(form);
    std::vector<std::string> sortedFindings = findings, sortedExpected = expected;
    std::sort(sortedFindings.begin(), sortedFindings.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(sortedFindings, sortedExpected);
    platform::testing::KeepShot(&form, "LayoutAudit_faults");

    TTestForm clean;
    clean.resize(300, 200);
    QWidget* p = Control(&clean, "P", QRect(10, 10, 200, 100));
    auto* ok = new QPushButton("OK", p);
    ok->setGeometry(10, 10, 80, 25);
    auto* check = new QCheckBox("&Keep", p);
    check->setGeometry(10, 50, 120, 22);
    auto* group = new QGroupBox("Options", &clean);
    group->setGeometry(10, 120, 200, 60);
    clean.show();
    EXPECT_EQ(Audit(clean), std::vector<std::string>{});
}

TEST(LayoutAuditTest, CaptionRulesOfButtonsChecksAndGroups)
{
    FontFitFactor = 1.0;
    TTestForm form;
    form.resize(400, 300);
    auto* button = new QPushButton("&Evaluate all", &form);
    button->setObjectName("btEval");
    button->setGeometry(0, 0, 20, 20);
    auto* check = new QCheckBox("Subtract &dark", &form);
    check->setObjectName("cbDark");
    check->setGeometry(0, 30, 30, 20);
    auto* group = new QGroupBox("A long group title", &form);
    group->setObjectName("gbOptions");
    group->setGeometry(0, 60, 30, 60);
    form.show();
    const QFontMetrics fm(button->font());
    auto width = [&](const char* t)
    { return fm.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft | Qt::AlignTop, t).width(); };
    const int scaled20 = int(std::lround(20 * form.logicalDpiX() / 96.0));
    const std::vector<std::string> expected = {
        "FormTest: TEXT CUT btEval (needs " + std::to_string(width("Evaluate all") + 6) +
            " px, width 20): \"Evaluate all\"",
        "FormTest: TEXT CUT cbDark (needs " + std::to_string(width("Subtract dark") + scaled20) +
            " px, width 30): \"Subtract dark\"",
        "FormTest: TEXT CUT gbOptions caption (needs " + std::to_string(width("A long group title") + 16) +
            " px, width 30)",
    };
    EXPECT_EQ(Audit(form), expected);
}

// The captions a header draws whole: in the font it draws them in, within the rectangle the
// style gives the label.
class TDrawnCaptions : public QProxyStyle
{
public:
    TDrawnCaptions() : QProxyStyle(QStyleFactory::create("Fusion")) {}
    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                      const QString& text, QPalette::ColorRole role) const override
    {
        if (painter->fontMetrics().horizontalAdvance(text) <= rect.width())
            Drawn.push_back(text); // drawn whole, not clipped at the section's edges
        QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, role);
    }
    mutable QStringList Drawn;
};

bool HasFinding(const std::vector<std::string>& findings, const std::string& part)
{
    return std::any_of(findings.begin(), findings.end(),
                       [&](const std::string& f) { return f.find(part) != std::string::npos; });
}

// A caption that the header or the caption row draws shortened, although it is as wide as the
// caption text and the margins; captions with room and hidden columns are not cut.
TEST(LayoutAuditTest, ColumnCaptionsCutAsTheTableDrawsThem)
{
    FontFitFactor = 1.0;
    TTestForm form;
    form.resize(900, 400);
    TDrawnCaptions style;
    auto* withHeader = new QTableWidget(2, 4, &form);
    withHeader->setObjectName("gridHeader");
    withHeader->setStyle(&style);
    withHeader->horizontalHeader()->setStyle(&style);
    withHeader->setHorizontalHeaderLabels({"Spots", "Coefficient [nm]", "A wide column caption", "Hidden, too long"});
    withHeader->horizontalHeader()->setSortIndicatorShown(true);
    withHeader->horizontalHeader()->setSortIndicator(1, Qt::AscendingOrder);
    withHeader->setGeometry(0, 0, 800, 150);
    const int margins = 2 * withHeader->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, withHeader);
    const QFontMetrics headerFont(withHeader->horizontalHeader()->font());
    // Text and margins: the bold of a selection does not fit, nor does the sort indicator.
    withHeader->setColumnWidth(0, headerFont.horizontalAdvance("Spots") + margins);
    withHeader->setColumnWidth(1, headerFont.horizontalAdvance("Coefficient [nm]") + margins);
    withHeader->setColumnWidth(2, 260);
    withHeader->setColumnWidth(3, 20);
    withHeader->setColumnHidden(3, true);
    auto* captionRow = new QTableWidget(2, 3, &form);
    captionRow->setObjectName("gridRow");
    captionRow->horizontalHeader()->hide();
    captionRow->setWordWrap(false);
    captionRow->setItem(0, 0, new QTableWidgetItem("RMS [nm]"));
    captionRow->setItem(0, 1, new QTableWidgetItem("#"));
    captionRow->setItem(0, 2, new QTableWidgetItem("Circle fit [nm]"));
    captionRow->setItem(1, 1, new QTableWidgetItem("a body cell much wider than its column"));
    captionRow->setGeometry(0, 200, 200, 150);
    // Text and the cell's focus margins: the grid line drawn inside the column does not fit.
    const int cellMargins = 2 * (captionRow->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, captionRow) + 1);
    captionRow->setColumnWidth(0, QFontMetrics(captionRow->font()).horizontalAdvance("RMS [nm]") + cellMargins);
    captionRow->setColumnWidth(1, 40);
    // Starts in view and runs past the view's right edge.
    captionRow->setColumnWidth(2, 200);
    form.show();
    captionRow->selectRow(1); // headers of selected columns are drawn bold
    withHeader->selectRow(1);

    std::vector<std::string> findings = Audit(form);
    EXPECT_EQ(findings.size(), 5u) << ::testing::PrintToString(findings);
    EXPECT_TRUE(HasFinding(findings, "HEADER CUT gridHeader (needs ")) << ::testing::PrintToString(findings);
    for (const char* cut : {"): \"Spots\"", "): \"Coefficient [nm]\"", "): \"RMS [nm]\"",
                            "HEADER CUT gridRow (by the view's edge",
                            "CELL CUT gridRow row 1 column 1 (needs "})
        EXPECT_TRUE(HasFinding(findings, cut)) << cut << "\n" << ::testing::PrintToString(findings);
    // What the header drew: both captions shortened, the wide one whole.
    style.Drawn.clear();
    platform::testing::KeepShot(&form, "LayoutAudit_captions_cut");
    EXPECT_TRUE(style.Drawn.contains("A wide column caption")) << style.Drawn.join('|').toStdString();
    EXPECT_FALSE(style.Drawn.contains("Spots")) << style.Drawn.join('|').toStdString();
    EXPECT_FALSE(style.Drawn.contains("Coefficient [nm]")) << style.Drawn.join('|').toStdString();

    // At the widths the grid's own measure gives (and a wider view), every caption is drawn whole.
    for (int c = 0; c < 2; ++c)
        platform::formparts::SetColumnWidthForCaption(withHeader, c, 10);
    platform::formparts::SetColumnWidthForCaption(captionRow, 0, 10);
    captionRow->setGeometry(0, 200, 600, 150);
    captionRow->item(1, 1)->setText("body");
    EXPECT_EQ(Audit(form), std::vector<std::string>{});
    style.Drawn.clear();
    platform::testing::KeepShot(&form, "LayoutAudit_captions_whole");
    for (const char* whole : {"Spots", "Coefficient [nm]", "A wide column caption"})
        EXPECT_TRUE(style.Drawn.contains(whole)) << whole << ": " << style.Drawn.join('|').toStdString();
}

// Texts a control paints itself: a status bar's message, a placeholder picture's line and the
// cells a painter records; cut where they need more room than they have, and gone with the
// picture that held them.
TEST(LayoutAuditTest, StatusMessagesAndPaintedTextsCutWhereTheyHaveNoRoom)
{
    FontFitFactor = 1.0;
    TTestForm form;
    form.resize(700, 300);
    auto* bar = new QStatusBar(&form);
    bar->setObjectName("sbStatus");
    bar->setSizeGripEnabled(false);
    bar->setGeometry(0, 270, 150, 24);
    bar->showMessage("Done: wavefront PV 597.9 nm, RMS 103.7 nm, Strehl 0.347");
    // A strip too low for the wrapped hint in any font.
    auto* picture = new platform::TImage(&form, "ImageSpots");
    picture->setGeometry(0, 0, 120, 40);
    auto* cells = new QWidget(&form);
    cells->setObjectName("StatusCells");
    cells->setGeometry(0, 150, 300, 22);
    platform::SetDrawnTexts(cells, {{"Frames: continuous", QRect(4, 1, 60, 20), QSize(110, 15)},
                                    {"Gain 100", QRect(70, 1, 80, 20), QSize(50, 15)}});
    form.show();
    DrawNoData(picture, "No measurement image - Add images... (or drop files onto the window).");

    std::vector<std::string> findings = Audit(form);
    EXPECT_EQ(findings.size(), 3u) << ::testing::PrintToString(findings);
    for (const char* cut : {"TEXT CUT sbStatus (status message needs ",
                            "TEXT CUT ImageSpots (drawn text needs ", "room 104x24): \"No measurement image",
                            "TEXT CUT StatusCells (drawn text needs 110x15 px, room 60x20): \"Frames: continuous\""})
        EXPECT_TRUE(HasFinding(findings, cut)) << cut << "\n" << ::testing::PrintToString(findings);

    bar->setGeometry(0, 270, 700, 24);
    picture->setGeometry(0, 0, 600, 100);
    DrawNoData(picture, "No measurement image - Add images... (or drop files onto the window).");
    platform::SetDrawnTexts(cells, {{"Frames: continuous", QRect(4, 1, 120, 20), QSize(110, 15)}});
    EXPECT_EQ(Audit(form), std::vector<std::string>{});
    picture->setGeometry(0, 0, 100, 100);
    picture->Picture().Assign(QImage(100, 100, QImage::Format_RGB32)); // a picture, not the placeholder
    EXPECT_EQ(Audit(form), std::vector<std::string>{});
    platform::testing::KeepShot(&form, "LayoutAudit_painted_texts");
}

// The cells of lists and tables as the view draws them: a column sized to its contents shows
// them whole, a few pixels less cuts them; a check box takes room from the text; a
// wrapping grid wraps at words; a tree's header and its last column running past the view are
// judged as a table's. Widths come from the fonts present, never from fixed figures.
TEST(LayoutAuditTest, ListCellsAndTreeColumnsCutAsTheViewDrawsThem)
{
    FontFitFactor = 1.0;
    TTestForm form;
    form.resize(900, 500);
    auto* tree = new QTreeWidget(&form);
    tree->setObjectName("lvResults");
    tree->setRootIsDecorated(false);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setHeaderLabels({"Job", "Module", "Evaluated"});
    tree->setGeometry(0, 0, 400, 200);
    new QTreeWidgetItem(tree, {"260101-mirror", "OrvoIF (interferograms)", "2026-12-30 15:00:00"});
    new QTreeWidgetItem(tree, {"x", "OrvoRoddier (Roddier test)", "2026-12-30 15:00:01"});
    auto* grid = new QTableWidget(3, 3, &form);
    grid->setObjectName("gridNotes");
    grid->setWordWrap(false);
    grid->setHorizontalHeaderLabels({"#", "Use", "Note"});
    grid->setGeometry(420, 0, 460, 200);
    grid->setItem(0, 0, new QTableWidgetItem("1"));
    grid->setItem(0, 1, new QTableWidgetItem("missing"));
    grid->item(0, 1)->setCheckState(Qt::Checked);
    grid->setItem(0, 2, new QTableWidgetItem("8 points, sigma d 0.004"));
    grid->setItem(1, 2, new QTableWidgetItem("File not found: /data/night/b.fits"));
    auto* wrapped = new QTableWidget(2, 1, &form);
    wrapped->setObjectName("gridWrapped");
    wrapped->setWordWrap(true);
    wrapped->horizontalHeader()->hide();
    wrapped->setGeometry(0, 300, 300, 150);
    wrapped->setItem(0, 0, new QTableWidgetItem("Notes"));
    wrapped->setItem(1, 0, new QTableWidgetItem("Lateral knife position: scatter 12.5 um RMS"));
    wrapped->setColumnWidth(0, 150);
    const auto toContents = [&]
    {
        tree->header()->setStretchLastSection(true);
        tree->setColumnWidth(0, 10);
        tree->resizeColumnToContents(0);
        tree->resizeColumnToContents(1);
        grid->resizeColumnsToContents();
        wrapped->resizeRowsToContents();
        QApplication::processEvents();
    };
    form.show();
    toContents();
    EXPECT_EQ(Audit(form), std::vector<std::string>{}) << "sized to their contents";
    platform::testing::KeepShot(&form, "LayoutAudit_cells_whole");

    struct Case
    {
        const char* what;
        std::function<void()> narrow;
        std::vector<std::string> cut; // each one finding
    };
    const int moduleWidth = tree->columnWidth(1), noteWidth = grid->columnWidth(2), useWidth = grid->columnWidth(1);
    const Case cases[] = {
        {"module_narrower", [&] { tree->setColumnWidth(1, moduleWidth - 3); },
         {"CELL CUT lvResults row 1 column 1 (needs "}},
        {"stretched_last_column", [&] { tree->setColumnWidth(0, 380 - moduleWidth); },
         {"CELL CUT lvResults row 0 column 2", "HEADER CUT lvResults (by the view's edge"}},
        {"last_column_past_the_view",
         [&]
         {
             tree->header()->setStretchLastSection(false);
             tree->setColumnWidth(0, 380 - moduleWidth);
             tree->setColumnWidth(2, 300);
         },
         {"HEADER CUT lvResults (by the view's edge"}},
        {"note_narrower", [&] { grid->setColumnWidth(2, noteWidth - 3); },
         {"CELL CUT gridNotes row 1 column 2 (needs "}},
        {"check_box_room", [&] { grid->setColumnWidth(1, useWidth - 3); },
         {"CELL CUT gridNotes row 0 column 1 (needs "}},
        // A column before the last that starts in view and ends beyond it: its text is cut by
        // the view's edge although the column is wide enough.
        {"middle_column_past_the_view", [&] { grid->setColumnWidth(0, grid->viewport()->width() - useWidth / 2); },
         {"CELL CUT gridNotes row 0 column 1 (by the view's edge"}},
        {"wrapped_lines_too_low", [&] { wrapped->setRowHeight(1, 6); }, {"CELL CUT gridWrapped row 1 column 0 (needs "}},
    };
    for (const Case& c : cases)
    {
        c.narrow();
        QApplication::processEvents();
        const std::vector<std::string> findings = Audit(form);
        EXPECT_EQ(findings.size(), c.cut.size()) << c.what << "\n" << ::testing::PrintToString(findings);
        for (const std::string& cut : c.cut)
            EXPECT_TRUE(HasFinding(findings, cut)) << c.what << ": " << cut << "\n" << ::testing::PrintToString(findings);
        platform::testing::KeepShot(&form, std::string("LayoutAudit_cells_") + c.what);
        toContents();
        EXPECT_EQ(Audit(form), std::vector<std::string>{}) << "after " << c.what;
    }
}

namespace
{

// The width of a text in the charts' type at `points` (bold or not), as the picture measures it.
int ChartTextWidth(const std::string& text, double points, bool bold)
{
    QImage device(10, 10, QImage::Format_RGB32);
    QFont font("Arial");
    font.setPointSizeF(points);
    font.setBold(bold);
    return QFontMetrics(font, &device).horizontalAdvance(QString::fromStdString(text));
}

} // namespace

// The texts a chart draws, seen by the audit as a label's caption: a caption centred under the
// plot stays in the picture and takes smaller type before it is cut, the colour bar's labels
// keep a line each on a short bar, and what even the smallest type cannot hold is cut. Picture
// widths come from the fonts present.
TEST(LayoutAuditTest, ChartTextsCutOnlyWhereThePictureCannotHoldThem)
{
    const std::string zernike = "Zernike mode n,m (ANSI order, as Roddier; grey = removed)";
    const std::string frequency = "frequency / cut-off";
    const auto bars = [](platform::TImage* image)
    { DrawZernikeBars(image, TDoubleVector(15, 20.0), {}, {}, 1, false, "Zernike", "nm"); };
    const auto mtf = [&](platform::TImage* image)
    {
        TGraphOptions options;
        InitGraphOptions(options, "MTF", frequency, "");
        TGraphSeriesArray series(1);
        MakeGraphSeries(series[0], {0.0, 0.5, 1.0}, {1.0, 0.5, 0.0}, platform::clBlue, TSeriesStyle::ssLine, "");
        DrawXYChart(image, series, options);
    };
    const auto flatMap = [](platform::TImage* image)
    {
        TDoubleImage map(4, 100, 0.0);
        for (int c = 0; c < 100; ++c)
            map[0][c] = c;
        DrawMapWithScale(image, map, TByteMask(4, 100, 1), "W", TMapPalette::mpJet, "nm", true);
    };
    struct Case
    {
        const char* what;
        std::function<void(platform::TImage*)> draw;
        QSize size;
        std::string cut; // the text of the one finding; empty: none
    };
    const Case cases[] = {
        // Wider than the picture less the plot's left margin: centred under the plot it ran out.
        {"caption_moved_in", bars, QSize(ChartTextWidth(zernike, 8, false) + 12, 200), ""},
        {"caption_in_smaller_type", bars, QSize(ChartTextWidth(zernike, 7, false) + 8, 200), ""},
        {"caption_cut", bars, QSize(ChartTextWidth(zernike, 6, false) * 4 / 5, 200), zernike},
        {"x_caption_in_smaller_type", mtf, QSize(ChartTextWidth(frequency, 7, false) + 8, 160), ""},
        {"x_caption_cut", mtf, QSize(ChartTextWidth(frequency, 6, false) * 4 / 5, 160), frequency},
        // A map four rows high: its colour bar is a few pixels tall.
        {"short_colour_bar", flatMap, QSize(200, 200), ""},
    };
    for (const Case& c : cases)
    {
        TTestForm form;
        form.resize(c.size + QSize(20, 20));
        auto* image = new platform::TImage(&form, "Chart");
        image->setGeometry(QRect(QPoint(0, 0), c.size));
        form.show();
        c.draw(image);
        const std::vector<std::string> findings = Audit(form);
        platform::testing::KeepShot(&form, std::string("LayoutAudit_chart_") + c.what);
        if (c.cut.empty())
            EXPECT_EQ(findings, std::vector<std::string>{}) << c.what;
        else
        {
            ASSERT_EQ(findings.size(), 1u) << c.what << "\n" << ::testing::PrintToString(findings);
            EXPECT_TRUE(HasFinding(findings, "TEXT CUT Chart (drawn text needs ")) << findings[0];
            EXPECT_TRUE(HasFinding(findings, "\"" + c.cut.substr(0, 40))) << findings[0];
        }
    }
}

// A text box that does not wrap its lines cuts a line wider than its view, one finding for the
// box, where no horizontal scroll bar can bring the rest into view; wrapping, or with a bar that
// shows when needed or always, the whole line can be read.
TEST(LayoutAuditTest, UnwrappedLinesOfATextBoxCutWhereWiderThanTheBoxAndNotScrolled)
{
    const struct
    {
        QPlainTextEdit::LineWrapMode Wrap;
        Qt::ScrollBarPolicy Bar;
        bool Cut;
        const char* What;
    } cases[] = {
        {QPlainTextEdit::WidgetWidth, Qt::ScrollBarAlwaysOff, false, "wrapped at the box's width"},
        {QPlainTextEdit::NoWrap, Qt::ScrollBarAlwaysOff, true, "unwrapped without a scroll bar"},
        {QPlainTextEdit::NoWrap, Qt::ScrollBarAsNeeded, false, "unwrapped, a scroll bar when needed"},
        {QPlainTextEdit::NoWrap, Qt::ScrollBarAlwaysOn, false, "unwrapped with its scroll bar"},
    };
    for (const auto& c : cases)
    {
        const std::string what = c.What;
        TTestForm form;
        form.resize(420, 200);
        auto* log = new QPlainTextEdit(&form);
        log->setObjectName("mmLog");
        log->setGeometry(0, 0, 400, 150);
        log->setLineWrapMode(c.Wrap);
        log->setHorizontalScrollBarPolicy(c.Bar);
        log->appendPlainText("02:55:49  modules searched again");
        log->appendPlainText("02:55:50  OrvoRoddier: Failed (exit code 3): RMS 50.8 nm - the previous result kept - "
                             "the job was not saved: cannot write /home/user/Orvo/Jobs/261230-1512/job.ini");
        form.show();
        QApplication::processEvents();
        const std::vector<std::string> findings = Audit(form);
        if (!c.Cut)
            EXPECT_EQ(findings, std::vector<std::string>{}) << what;
        else
        {
            ASSERT_EQ(findings.size(), 1u) << what << "\n" << ::testing::PrintToString(findings);
            EXPECT_TRUE(HasFinding(findings, "TEXT CUT mmLog (a line needs ")) << findings[0];
            EXPECT_TRUE(HasFinding(findings, "OrvoRoddier: Failed")) << findings[0];
            form.resize(1620, 200);
            log->setGeometry(0, 0, 1600, 150);
            QApplication::processEvents();
            EXPECT_EQ(Audit(form), std::vector<std::string>{}) << what << ": a box as wide as its lines";
        }
    }
}
