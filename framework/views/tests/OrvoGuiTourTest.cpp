// The GUI tour over a window with two tab pages, an extra step and registered dialogs, with its
// log and audit file; and the about box that registers itself with the tour.

#include "framework/views/OrvoGuiTour.h"

#include "framework/runtime/OrvoPlatform.h"
#include "framework/views/OrvoAboutFormUnit.h"
#include "framework/views/OrvoProtocolFormUnit.h"
#include "platform/classlib/Exception.h"
#include "platform/gui/ControlLayout.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/os/Files.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QPainter>
#include <QTabWidget>
#include <QTimer>
#include <gtest/gtest.h>
#include <regex>

using namespace framework;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;

namespace
{

// The window the tour walks. The object names matter, because the audit builds its paths from
// them, as in Pages.PageGeneral.panel.a. Renaming a widget here changes the expected audit text
// below.
class TTourMain : public QWidget
{
public:
    TTourMain()
    {
        setObjectName("MainTest");
        setWindowTitle("Tour test");
        resize(400, 300);
        auto* tabs = new QTabWidget(this);
        tabs->setObjectName("Pages");
        tabs->setGeometry(0, 0, 400, 300);
        auto* general = new QWidget;
        general->setObjectName("PageGeneral");
        auto* panel = new QWidget(general);
        panel->setObjectName("panel");
        panel->setGeometry(10, 10, 200, 100);
        // The two rectangles share the 10 x 10 pixels from (40,40) to (49,49). This is the one
        // overlap the audit has to find, so moving either rectangle changes the expected findings.
        for (QRect r : {QRect(0, 0, 50, 50), QRect(40, 40, 50, 50)})
        {
            auto* w = new QWidget(panel);
            w->setObjectName(r.x() == 0 ? "a" : "b");
            w->setGeometry(r);
        }
        tabs->addTab(general, "General");
        auto* results = new QWidget;
        results->setObjectName("PageResults");
        tabs->addTab(results, "Results");
    }
};

// A dialog with pages of its own, so that the tour has to walk tabs inside a dialog too. Its log
// lines read "Sample/tabs:One": the registered name, then the object name of the tab widget, then
// the tab's caption. The object name SampleDialog does not show up there.
class TSampleDialog : public QWidget
{
public:
    TSampleDialog()
    {
        setObjectName("SampleDialog");
        resize(300, 200);
        auto* tabs = new QTabWidget(this);
        tabs->setObjectName("tabs");
        tabs->setGeometry(0, 0, 300, 200);
        tabs->addTab(new QWidget, "One");
        tabs->addTab(new QWidget, "Two");
    }
};

// Splits a file into lines without their '\n'. Only text that ends in a line feed counts, so
// "a\nb" gives just "a".
std::vector<std::string> Lines(const std::string& file)
{
    std::string text;
    platform::ReadWholeFile(file, text);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

} // namespace

TEST(GuiTourTest, WalksPagesExtraStepsAndDialogsThenEnds)
{
    // The registry is not tied to this test: entries made here stay beside those of the linked
    // units. The comparison below wants exactly five names, so a further unit that registers a
    // dialog has to be added to that list.
    GuiTourRegisterMaker("Sample", [](QObject*) -> QWidget* { return new TSampleDialog; });
    GuiTourRegisterMaker("Broken", [](QObject*) -> QWidget* { return nullptr; });
    GuiTourRegisterMaker("Sample", [](QObject*) -> QWidget* { return nullptr; }); // the first one stays
    // The about box and the protocol window register themselves when their units are linked in.
    std::vector<std::string> names;
    // The names are kept in registry order, because the log is checked in that order further down.
    // Only a copy is sorted for the comparison: C++ does not fix the order in which static objects
    // of different units are initialised.
    for (const TGuiTourDialogEntry& e : GuiTourRegistry())
        names.push_back(e.Name);
    std::vector<std::string> sortedNames = names;
    std::sort(sortedNames.begin(), sortedNames.end());
    ASSERT_EQ(sortedNames, (std::vector<std::string>{"About", "Broken", "Calibration frames", "Protocol", "Sample"}));

    TTempDir tmp;
    // The variables have to be set before StartGuiTour, which returns no tour when ORVO_GUI_TOUR
    // is missing.
    TScopedEnv log("ORVO_GUI_TOUR", (tmp / "tour.log").c_str());
    TScopedEnv audit("ORVO_LAYOUT_AUDIT", (tmp / "audit.txt").c_str());
    TScopedEnv ms("ORVO_GUI_TOUR_MS", "50");
    TTourMain main;
    int extraAsked = 0;
    // The callback supplies extra steps by index until it returns an empty string. Index 0 gives
    // "extra view" and index 1 ends the extras, hence the two calls counted at the end.
    TGuiTour* tour = StartGuiTour(&main,
                                  [&](int32_t index)
                                  {
                                      ++extraAsked;
                                      return index == 0 ? std::string("extra view") : std::string();
                                  });
    ASSERT_NE(tour, nullptr);
    EXPECT_EQ(tour->Timer->interval(), 50);
    main.show();
    QTimer::singleShot(20000, qApp, [] { QCoreApplication::quit(); }); // never hang the suite
    // The tour advances by its timer, so no step runs before the event loop does. The loop returns
    // once the tour is through and the window is closed, or when the time limit above strikes.
    QApplication::exec();
    EXPECT_FALSE(main.isVisible());

    const std::vector<std::string> lines = Lines(tmp / "tour.log");
    // The expected lines are regular expressions because the time of day differs from run to run.
    // That is why the parentheses of the start line are escaped.
    const std::string t = R"(\d\d:\d\d:\d\d\.\d\d\d)";
    std::vector<std::string> patterns = {
        "0 " + t + " Tour test \\(start, 400x300\\)",
        "1 " + t + " /Pages:General",
        "2 " + t + " /Pages:Results",
        "3 " + t + " extra view",
    };
    // Steps 0 to 3 are the start, the two pages and the extra view, so dialogs count from 4.
    // Sample uses three numbers, one for the dialog and one for each page, while Broken gets an
    // indented line and uses none. With the three other dialogs taking one each, the end line is
    // number 10.
    int step = 4;
    for (const std::string& name : names)
    {
        if (name == "Broken")
        {
            patterns.push_back("  Broken: not created");
            continue;
        }
        patterns.push_back(std::to_string(step++) + " " + t + " dialog " + name);
        if (name == "Sample")
            for (const char* page : {"One", "Two"})
                patterns.push_back(std::to_string(step++) + " " + t + " Sample/tabs:" + page);
    }
    patterns.push_back(std::to_string(step) + " " + t + " end");
    // The sizes must agree before the loop, which uses the same index for both vectors.
    ASSERT_EQ(lines.size(), patterns.size()) << orvo::testing::ReadTextFile(tmp / "tour.log");
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << lines[i];
    EXPECT_EQ(extraAsked, 2);

    // The overlap shows on the first page only once, with the label of the step it was seen on;
    // the about box, the protocol window and the sample dialog are clean.
    EXPECT_EQ(Lines(tmp / "audit.txt"),
              (std::vector<std::string>{
                  "MainTest: OVERLAP Pages.PageGeneral.panel.a (0,0 50x50) x Pages.PageGeneral.panel.b (40,40 50x50)"
                  "   [start]",
                  "Broken: cannot show: not created",
                  "2 finding(s)",
              }));
}

// A missing and an empty variable both mean no tour. An interval that is not a number, here
// "fast", falls back to 2500 ms. The callback for extra steps may be null.
TEST(GuiTourTest, NoTourWithoutTheVariableAndTheDefaultInterval)
{
    TTourMain main;
    {
        TScopedEnv log("ORVO_GUI_TOUR", nullptr);
        EXPECT_EQ(StartGuiTour(&main, nullptr), nullptr);
    }
    {
        TScopedEnv log("ORVO_GUI_TOUR", "");
        EXPECT_EQ(StartGuiTour(&main, nullptr), nullptr);
    }
    TTempDir tmp;
    TScopedEnv log("ORVO_GUI_TOUR", (tmp / "tour.log").c_str());
    TScopedEnv ms("ORVO_GUI_TOUR_MS", "fast");
    TGuiTour* tour = StartGuiTour(&main, nullptr);
    ASSERT_NE(tour, nullptr);
    EXPECT_EQ(tour->Timer->interval(), 2500);
    // With the timer stopped, the direct call below is the only thing that writes to the replaced
    // path.
    tour->Timer->stop();
    // A log that cannot be written raises: the application's guard shows the message.
    tour->LogFile = "/proc/no-such-folder/tour.log";
    EXPECT_THROW(tour->Log("x"), platform::EInOutError);
}

TEST(AboutFormTest, ShowsNameVersionDescriptionAndBuildLine)
{
    const std::string longText =
        "Interferograms of optical systems (Bath interferometer in autocollimation or at the centre of curvature): "
        "FFT / PSI phase, unwrapping, Zernike, wavefront, Strehl, PSF, MTF. And a third line of text that the "
        "label cannot hold in its two lines, so the box must grow when it is shown.";
    std::unique_ptr<TOrvoAboutForm> form(CreateAboutForm(nullptr, "OrvoIF", longText, "", ""));
    EXPECT_EQ(form->windowTitle(), "About OrvoIF");
    EXPECT_EQ(form->lbTitle->text(), "OrvoIF");
    EXPECT_EQ(form->lbVersion->text(), "Version not specified");
    // The build line is compared only up to the platform and the comma; rfind(..., 0) == 0 tests
    // for a prefix.
    EXPECT_EQ(form->lbBuild->text().toStdString().rfind(PlatformText() + ", ", 0), 0u);
    EXPECT_TRUE(form->ImageIcon->Picture().Empty()); // the test program has no icon
    // No placeholder address: the product has no page, so the box shows no link.
    EXPECT_EQ(ProductWebAddress(), "");
    EXPECT_EQ(form->lbWeb->text().toStdString(), "");
    // The positions are taken before show(), because the box grows only when it is shown.
    const int webTop = form->lbWeb->y(), buildTop = form->lbBuild->y(), closeTop = form->btClose->y();
    const int height = form->height();
    form->show();
    // 45 is the height of the description label before it grows. The growth is measured, since the
    // number of lines depends on the font. If the label became 75 high, the link, the build line,
    // the button and the form's height would all have to change by 30.
    const int grown = form->lbDescription->height() - 45;
    EXPECT_GT(grown, 0);
    EXPECT_EQ(form->lbWeb->y(), webTop + grown);
    EXPECT_EQ(form->lbBuild->y(), buildTop + grown);
    EXPECT_EQ(form->btClose->y(), closeTop + grown);
    EXPECT_EQ(form->height(), height + grown);
    // The empty link label is hidden but still moves with the rest.
    EXPECT_FALSE(form->lbWeb->isVisible());
    platform::testing::KeepShot(form.get(), "About_long_description");

    // A program shows the version of its own file.
    std::unique_ptr<TOrvoAboutForm> own(CreateAboutForm(nullptr, "OrvoIF", "short", "", ProgramVersion()));
    EXPECT_EQ(own->lbVersion->text().toStdString(),
              "Version " + (ProgramVersion().empty() ? std::string("not specified") : ProgramVersion()));

    std::unique_ptr<TOrvoAboutForm> withExtra(CreateAboutForm(nullptr, "OrvoIF", "short", "Companion", "1.2.3.4"));
    EXPECT_EQ(withExtra->lbVersion->text(), "Version 1.2.3.4");
    // The extra text goes in front of the platform, separated by a semicolon.
    EXPECT_EQ(withExtra->lbBuild->text().toStdString().rfind("Companion; " + PlatformText() + ", ", 0), 0u);
}

TEST(AboutFormTest, IconIsCompositedOntoTheFormColour)
{
    // The left half of the icon is opaque and the right half transparent. Pixel (2,8) must
    // therefore keep the icon's colour and pixel (13,8) must show the form's. Both lie well away
    // from the border at x = 8.
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            icon.setPixelColor(x, y, QColor(200, 10, 30));
    // The window icon belongs to the whole application. It is cleared again right after the
    // picture is made, both for the last check here and for the other about box test, which
    // expects no icon.
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    const QImage picture = AboutIconPicture(16, 16, platform::RGBToColor(0, 128, 255));
    QApplication::setWindowIcon(QIcon());
    ASSERT_EQ(picture.size(), QSize(16, 16));
    EXPECT_EQ(picture.pixelColor(2, 8), QColor(200, 10, 30));
    EXPECT_EQ(picture.pixelColor(13, 8), QColor(0, 128, 255));
    EXPECT_TRUE(AboutIconPicture(16, 16, platform::clWhite).isNull()); // no icon any more
}
