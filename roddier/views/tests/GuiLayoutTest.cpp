// The layout toolkit, the hint policy and the recorder of the GUI self-test, offscreen.

#include "roddier/views/GuiLayout.h"

#include "platform/classlib/Exception.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QToolTip>
#include <filesystem>
#include <gtest/gtest.h>

using namespace roddier;
namespace ot = orvo::testing;

namespace
{

// Overrides the density for the length of a block. The destructor withdraws it, also when a failed
// ASSERT leaves the test early, so later tests do not inherit it.
struct TPpi
{
    explicit TPpi(int32_t ppi) { SetPixelsPerInchOverride(ppi); }
    ~TPpi() { SetPixelsPerInchOverride(0); }
};

// The parent owns the new widget and deletes it, so callers keep plain pointers and never delete
// them.
QWidget* Box(QWidget* parent, int w, int h)
{
    auto* b = new QWidget(parent);
    b->resize(w, h);
    return b;
}

// A line is stored when its newline is met, so text after the last newline is not returned: "a\nb"
// gives only "a".
std::vector<std::string> Lines(const std::string& file)
{
    std::vector<std::string> out;
    std::string text = ot::ReadTextFile(file), line;
    for (char c : text)
        if (c == '\n')
            out.push_back(line), line.clear();
        else
            line += c;
    return out;
}

// Counts lines and not occurrences; a line that contains the part twice counts once.
int Count(const std::vector<std::string>& lines, const std::string& part)
{
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

} // namespace

TEST(GuiLayout, ScaleDesignPxAtThreeDensities)
{
    struct Case
    {
        int32_t Ppi, In, Out;
    };
    // Rounding is to the nearest pixel with halves away from zero: 3 at 120 PPI is 3.75 and gives
    // 4, -3 gives -4, and 7 at 144 PPI is 10.5 and gives 11. Truncation would fail all three.
    const Case cases[] = {{96, 100, 100}, {96, -7, -7},    {120, 100, 125}, {120, 3, 4},
                          {120, -3, -4},  {144, 100, 150}, {144, 7, 11},    {144, 0, 0}};
    for (const Case& c : cases)
    {
        TPpi ppi(c.Ppi);
        EXPECT_EQ(ScreenPixelsPerInch(), c.Ppi);
        EXPECT_EQ(ScaleDesignPx(c.In), c.Out) << c.Ppi << " " << c.In;
    }
}

TEST(GuiLayout, FlowLayoutGroupsBreaksAndHiddenControls)
{
    QWidget form;
    // Control, nil, control, break, control: three groups, the third on a new row.
    QWidget *a = Box(&form, 50, 20), *b = Box(&form, 60, 30), *c = Box(&form, 40, 10);
    int32_t bottom = FlowLayoutControls({a, nullptr, b, FlowBreakMarker(), c}, 10, 5, 1000, 12, 6, 4);
    // The row is as high as its tallest control, 30, so the 20 high control moves down by 5, from
    // 5 to 10.
    EXPECT_EQ(a->pos(), QPoint(10, 10)); // centred in a row of 30
    // The next group starts after the width and the group gap: 10 + 50 + 12 = 72.
    EXPECT_EQ(b->pos(), QPoint(72, 5));
    // The break starts a row below the first one and the row gap: 5 + 30 + 6 = 41. The returned
    // bottom is then 41 + 10 = 51.
    EXPECT_EQ(c->pos(), QPoint(10, 41));
    EXPECT_EQ(bottom, 51);

    // A group of two with a hidden control between; the right limit wraps the second group.
    QWidget *d = Box(&form, 30, 20), *hidden = Box(&form, 500, 90), *e = Box(&form, 30, 20), *f = Box(&form, 80, 20);
    // The form is never shown, so none of its children is visible on screen. Only a control hidden
    // explicitly may be skipped; a layout that went by isVisible() would place nothing here.
    hidden->hide();
    bottom = FlowLayoutControls({d, hidden, e, nullptr, f}, 0, 0, 100, 10, 3, 5);
    EXPECT_EQ(d->pos(), QPoint(0, 0));
    // The hidden control takes neither width nor gap: 30 + 5 = 35. The group ends at 65, and 65 +
    // 10 + 80 = 155 is beyond the limit of 100, so the last control goes to 20 + 3 = 23.
    EXPECT_EQ(e->pos(), QPoint(35, 0));
    EXPECT_EQ(f->pos(), QPoint(0, 23));
    EXPECT_EQ(bottom, 43);
    // A group that fits stays on the row; nothing visible places nothing.
    bottom = FlowLayoutControls({d, nullptr, e}, 0, 0, 100, 10, 3, 5);
    // As a separate group the control follows after the group gap of 10 instead of the control gap
    // of 5.
    EXPECT_EQ(e->pos(), QPoint(40, 0));
    EXPECT_EQ(bottom, 20);
    // With nothing visible the given top comes back unchanged, and the break adds no row gap.
    EXPECT_EQ(FlowLayoutControls({hidden, nullptr, FlowBreakMarker()}, 3, 77, 100, 1, 1, 1), 77);
    EXPECT_EQ(FlowLayoutControls({}, 3, 8, 100, 1, 1, 1), 8);
}

TEST(GuiLayout, WrappedLabelsAndHints)
{
    QWidget form;
    auto* label = new QLabel("word word word word word word word word word word word word word", &form);
    const int32_t one = WrappedCaptionHeight(label, "word", 200);
    const int32_t wrapped = WrappedCaptionHeight(label, label->text().toStdString(), 60);
    // Text heights depend on the font of the machine, so only a relation is checked and no pixel
    // value.
    EXPECT_GT(wrapped, 2 * one);
    // The result is the bottom edge: top 10, the measured height and 2 pixels extra. The last two
    // arguments are the least and the greatest height, with 0 for no limit.
    EXPECT_EQ(PlaceWrappedLabel(label, 5, 10, 60, 0, 0), 10 + wrapped + 2);
    EXPECT_EQ(label->geometry(), QRect(5, 10, 60, wrapped + 2));
    EXPECT_TRUE(label->wordWrap());
    EXPECT_FALSE(ControlShowsHint(label));
    EXPECT_EQ(PlaceWrappedLabel(label, 5, 10, 400, 100, 0), 110);
    // A greatest height of 20 cuts the text, so the full text has to become the hint; in the uncut
    // case above there was none.
    EXPECT_EQ(PlaceWrappedLabel(label, 5, 10, 60, 0, 20), 30);
    EXPECT_TRUE(ControlShowsHint(label));
    EXPECT_EQ(label->toolTip(), label->text());
    // A width of 2 is raised to 10 before measuring, so the height has to match that of a 10 pixel
    // column.
    EXPECT_EQ(PlaceWrappedLabel(label, 0, 0, 2, 0, 0) - 2,
              WrappedCaptionHeight(label, label->text().toStdString(), 10));
    EXPECT_EQ(label->width(), 10);
    SetControlHint(label, "");
    EXPECT_FALSE(ControlShowsHint(label));
    // A null control has to be ignored; the call passes by returning.
    SetControlHint(nullptr, "x");
}

TEST(GuiLayout, GridColumnsAndComboDropDowns)
{
    QTableWidget grid(250, 3);
    grid.resize(400, 200);
    for (int c = 0; c < 3; ++c)
        grid.setColumnWidth(c, 50);
    grid.setItem(0, 0, new QTableWidgetItem("short"));
    grid.setItem(3, 0, new QTableWidgetItem("a much longer cell text"));
    grid.setItem(220, 0, new QTableWidgetItem("a cell beyond the two hundred rows that are measured"));
    grid.setItem(1, 1, new QTableWidgetItem("mid"));
    const QFontMetrics fm(grid.font());
    const int32_t longW = fm.horizontalAdvance("a much longer cell text");
    {
        TPpi ppi(144);
        // The margin beside the text is 12 design pixels, so it is 18 at 144 PPI and 12 again
        // after the block.
        EXPECT_EQ(GridColumnTextWidth(&grid, 0), longW + 18);
    }
    EXPECT_EQ(GridColumnTextWidth(&grid, 0), longW + 12);
    // An empty column, a column outside the grid on either side and a null grid all measure 0.
    EXPECT_EQ(GridColumnTextWidth(&grid, 2), 0);
    EXPECT_EQ(GridColumnTextWidth(&grid, 3), 0);
    EXPECT_EQ(GridColumnTextWidth(&grid, -1), 0);
    EXPECT_EQ(GridColumnTextWidth(nullptr, 0), 0);
    grid.setColumnWidth(1, 500);
    AutoSizeGridColumns(&grid, 100);
    EXPECT_EQ(grid.columnWidth(0), std::min(100, longW + 12));
    EXPECT_EQ(grid.columnWidth(1), 500); // never narrowed
    EXPECT_EQ(grid.columnWidth(2), 50);
    // Made narrow again so that the 400 pixel grid has room left for the last column to take.
    grid.setColumnWidth(1, 40);
    StretchGridColumn(&grid, 2, 30);
    // The column takes what the others leave, less 2 pixels. With a viewport of 380 and column 0
    // at 100 that is 380 - 100 - 40 - 2 = 238; the 30 applies only when less is left.
    EXPECT_EQ(grid.columnWidth(2), std::max(30, grid.viewport()->width() - grid.columnWidth(0) - 40 - 2));
    // The least width wins even when it is far wider than the grid.
    StretchGridColumn(&grid, 2, 5000);
    EXPECT_EQ(grid.columnWidth(2), 5000);
    StretchGridColumn(&grid, 7, 1);
    StretchGridColumn(nullptr, 0, 1);

    QWidget form;
    auto* panel = new QWidget(&form);
    // Placed in a panel, not directly on the form, so the search has to go through all
    // descendants.
    auto* combo = new QComboBox(panel);
    combo->addItems({"a", "an item much wider than the box itself"});
    combo->resize(60, 24);
    auto* narrow = new QComboBox(&form);
    narrow->addItem("x");
    narrow->resize(200, 24);
    WidenComboDropDowns(&form);
    EXPECT_EQ(combo->view()->minimumWidth(),
              QFontMetrics(combo->font()).horizontalAdvance("an item much wider than the box itself") + 24);
    // A list that fits its box keeps the minimum width of 0 and is not touched.
    EXPECT_EQ(narrow->view()->minimumWidth(), 0);
    WidenComboDropDowns(nullptr);
}

TEST(GuiLayout, HintPolicyTable)
{
    struct Case
    {
        int32_t Length, Screen, Current, MaxWidth, Timeout;
    };
    // The time is 8000 ms plus 60 per character, at most 60000: 10 characters give 8600, and 867
    // give 60020, which is cut. A longer current time stays, as 9000 does over 8600. The width is
    // 440 design pixels, or the screen width if that is smaller.
    const Case cases[] = {{10, 1920, 2500, 440, 8600},  {1000, 1920, 2500, 440, 60000}, {0, 1920, 2500, 440, 8000},
                          {200, 300, 2500, 300, 20000}, {10, 1920, 9000, 440, 9000},    {867, 1920, 0, 440, 60000}};
    for (const Case& c : cases)
    {
        const THintPolicy p = HintPolicyFor(std::string(size_t(c.Length), 'h'), c.Screen, c.Current);
        EXPECT_EQ(p.MaxWidth, c.MaxWidth) << c.Length;
        EXPECT_EQ(p.HideTimeout, c.Timeout) << c.Length;
    }
    TPpi ppi(120);
    EXPECT_EQ(HintPolicyFor("x", 1920, 0).MaxWidth, 550);
}

TEST(GuiLayout, InstalledPolicyShowsToolTipsAndWidensNewForms)
{
    // Installed twice on purpose: the second call must not disturb the hints or the widening
    // checked below.
    InstallHintHandler();
    InstallHintHandler();
    QWidget form;
    auto* edit = new QLineEdit(&form);
    SetControlHint(edit, std::string(400, 'w') + " " + std::string(300, 'v'));
    auto* combo = new QComboBox(&form);
    combo->addItem("an item much wider than the box itself");
    combo->resize(40, 20);
    form.resize(300, 100);
    form.show();
    QApplication::processEvents();
    // Nobody called WidenComboDropDowns for this form; showing it with the handler installed has
    // to be enough.
    EXPECT_GT(combo->view()->minimumWidth(), 40);
    // The tool tip event is built by hand because no mouse rests on the control. sendEvent
    // delivers it at once, so the policy can be read on the next line.
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), edit->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(edit, &help);
    // The hint has 400 + 1 + 300 = 701 characters, which gives 50060 ms, still below the upper
    // limit.
    EXPECT_EQ(LastHintPolicy().HideTimeout, std::min(8000 + 60 * 701, 60000));
    EXPECT_EQ(LastHintPolicy().MaxWidth,
              std::min(QGuiApplication::primaryScreen()->geometry().width(), ScaleDesignPx(440)));
    EXPECT_TRUE(QToolTip::isVisible());
    // The tip is a window of its own and is closed here so that it does not reach into the tests
    // that follow.
    QToolTip::hideText();
}

// ---- recorder -----------------------------------------------------------------------------

namespace
{

// A sizeable form with one page control of three pages, inputs with and without hints, and two
// overlapping buttons on the first page.
struct TTestForm
{
    TTestForm()
    {
        form.setObjectName("TestForm");
        form.setWindowTitle("Test form");
        form.resize(1000, 700);
        tabs = new QTabWidget(&form);
        tabs->setObjectName("pcMain");
        tabs->setGeometry(5, 5, 900, 600);
        for (int i = 0; i < 3; ++i)
        {
            auto* page = new QWidget;
            page->setObjectName(QString("tab%1").arg(i));
            tabs->addTab(page, QString("Page %1").arg(i));
        }
        auto* p0 = tabs->widget(0);
        auto* e1 = new QLineEdit(p0);
        e1->setObjectName("edDefocusMm");
        e1->setGeometry(10, 10, 100, 24);
        SetControlHint(e1, "Defocus in mm\r\nof the eyepiece");
        auto* e2 = new QComboBox(p0);
        e2->setObjectName("cbMethod");
        e2->setGeometry(10, 40, 100, 24);
        auto* e3 = new QDoubleSpinBox(p0);
        e3->setGeometry(10, 70, 100, 24);
        auto* memo = new QPlainTextEdit(p0);
        memo->setObjectName("meNotes");
        memo->setGeometry(10, 100, 100, 60);
        auto* b1 = new QPushButton("One", p0);
        b1->setObjectName("btOne");
        b1->setGeometry(200, 10, 100, 30);
        auto* b2 = new QPushButton("Two", p0);
        // Covers x 250 to 350 and y 20 to 50, so it shares an area of 50 x 20 with the first
        // button, which the layout audit has to report.
        b2->setObjectName("btTwo");
        b2->setGeometry(250, 20, 100, 30);
    }
    QWidget form;
    QTabWidget* tabs;
};

} // namespace

TEST(SnapshotDriver, SizeableFormSixPicturesAndTheTextFiles)
{
    ot::TTempDir tmp;
    TTestForm t;
    t.form.show();
    // Neither of the two folder levels exists yet, so the driver has to create both.
    TGuiSnapshotDriver driver(tmp / "shots/sub");
    EXPECT_EQ(driver.OutDir, tmp / "shots/sub/");
    driver.SnapshotForm(&t.form, "Main");
    driver.WriteFiles();
    for (const char* size : {"design", "small"})
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(std::filesystem::exists(
                tmp / ("shots/sub/Main_" + std::string(size) + "_pcMain_" + std::to_string(i) + ".png")))
                << size << i;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp / "shots/sub"), {}), 8); // 6 + 2 texts
    // The form was resized and its pages were switched for the pictures; size and page must be
    // back as they were.
    EXPECT_EQ(t.form.size(), QSize(1000, 700));
    EXPECT_EQ(t.tabs->currentIndex(), 0);

    const auto layout = Lines(tmp / "shots/sub/layout.txt");
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_FALSE(layout.empty());
    EXPECT_EQ(layout[0], "Screen " + std::to_string(screen.width()) + "x" + std::to_string(screen.height()) + ", " +
                             std::to_string(ScreenPixelsPerInch()) + " PPI");
    EXPECT_EQ(Count(layout, "Main_design_pcMain_0 [1000x700]"), 1);
    EXPECT_EQ(Count(layout, "Main_small_pcMain_2 [800x560]"), 1);
    // Each picture heading holds " [" before its size, and no other line of the file may contain
    // it, so the count equals the number of pictures.
    EXPECT_EQ(Count(layout, " ["), 6);
    EXPECT_GE(Count(layout, "btTwo"), 2); // the planted overlap, in both sizes

    const auto hints = Lines(tmp / "shots/sub/hints.txt");
    ASSERT_GE(hints.size(), 5u);
    EXPECT_EQ(hints[0], "");
    EXPECT_EQ(hints[1], "TestForm (Test form)");
    char line[200];
    // Repeats the padding of the file's columns. The line break inside the hint has to become " /
    // ", so that each control keeps to one line.
    std::snprintf(line, sizeof line, "  %-8s %-40s %s", "hint", "pcMain.tab0.edDefocusMm",
                  "Defocus in mm / of the eyepiece");
    EXPECT_EQ(Count(hints, line), 1) << line;
    // The combo box and the spin box have no hint. The memo has none either, but it must not be
    // listed at all.
    EXPECT_EQ(Count(hints, "NO HINT"), 2);
    EXPECT_EQ(Count(hints, "meNotes"), 0);
    platform::testing::KeepShot(&t.form, "roddier_snapshot_form");
}

TEST(SnapshotDriver, FixedDialogsTimerExceptionsAndHints)
{
    ot::TTempDir tmp;
    QWidget main;
    main.setObjectName("MainForm");
    main.resize(300, 200);
    main.show();
    TGuiSnapshotDriver driver(tmp.Path());
    driver.MainForm = &main;

    // A fixed-border dialog with a page control of two pages: one picture per page.
    int result = -1;
    driver.OpenDialog(
        [&]
        {
            QDialog dialog(&main);
            // Pictures are named after the object, with the space and the "!" turned into
            // underscores. The last one meets the separator, hence the double underscore in the
            // names below. The second argument of OpenDialog appears only in the heading.
            dialog.setObjectName("Frame Calibration!");
            dialog.setFixedSize(400, 300);
            auto* tabs = new QTabWidget(&dialog);
            tabs->setObjectName("pages");
            tabs->addTab(new QWidget, "A");
            tabs->addTab(new QWidget, "B");
            result = dialog.exec();
        },
        "FrameCalibration");
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(std::filesystem::exists(tmp / "Frame_Calibration__design_pages_0.png"));
    EXPECT_TRUE(std::filesystem::exists(tmp / "Frame_Calibration__design_pages_1.png"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "Frame_Calibration__small_pages_0.png"));

    // Throws before any dialog is open. The driver has to note the text and stay usable, which the
    // next dialog proves.
    driver.OpenDialog([] { throw platform::Exception("Cannot open the window."); }, "About");
    driver.OpenDialog(
        [&]
        {
            QDialog dialog(&main);
            dialog.setObjectName("Plain");
            dialog.setFixedSize(200, 100);
            dialog.exec();
        },
        "Next");
    // The timer works while exec blocks the caller; it has to be stopped once the last dialog is
    // closed.
    EXPECT_FALSE(driver.Timer->isActive());

    auto* edit = new QLineEdit(&main);
    edit->setGeometry(10, 10, 80, 24);
    SetControlHint(edit, "Distance of the eyepiece from focus, in mm");
    driver.DumpHints(edit, "HintMain_edDefocusMm");
    driver.WriteFiles();
    EXPECT_TRUE(std::filesystem::exists(tmp / "HintMain_edDefocusMm.png"));
    EXPECT_TRUE(std::filesystem::exists(tmp / "Plain_design.png"));

    const auto layout = Lines(tmp / "layout.txt");
    // Gives the line's index, or the number of lines when it is not found; the last comparison
    // therefore checks that the final heading is present.
    auto at = [&](const std::string& l) { return std::find(layout.begin(), layout.end(), l) - layout.begin(); };
    EXPECT_LT(at("--- FrameCalibration"), at("Frame_Calibration__design_pages_0 [400x300]"));
    EXPECT_LT(at("Frame_Calibration__design_pages_1 [400x300]"), at("--- About"));
    EXPECT_EQ(at("About: EXCEPTION Cannot open the window.") - at("--- About"), 1);
    EXPECT_LT(at("--- Next"), at("Plain_design [200x100]"));
    EXPECT_LT(at("Plain_design [200x100]"), int(layout.size()));
    EXPECT_EQ(Count(layout, "HintMain_edDefocusMm: hint window "), 1);
    // The hint has 42 characters, so it hides after 8000 + 42 * 60 = 10520 ms. The huge screen
    // width leaves the scaled 440 as the only limit on the width.
    EXPECT_EQ(Count(layout,
                    "(max width " + std::to_string(HintPolicyFor("", 1 << 20, 0).MaxWidth) + ", hide after 10520 ms)"),
              1);

    // Letters, digits, hyphen and underscore stay, and each other byte becomes an underscore. The
    // umlaut has two bytes in UTF-8, so with the slash and the dot four underscores follow the 9.
    EXPECT_EQ(SafeSnapshotName("a-b_C 9/ä."), "a-b_C_9____");
}

TEST(SnapshotDriver, FolderThatCannotBeCreated)
{
    ot::TTempDir tmp;
    // A regular file stands where the parent folder would have to be, so the constructor itself
    // has to throw.
    ot::WriteTextFile(tmp / "file", "x");
    EXPECT_THROW(TGuiSnapshotDriver(tmp / "file/sub"), platform::Exception);
}
