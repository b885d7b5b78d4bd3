// The camera program's window on a screen of 1366 x 768 (the offscreen platform's screen from a
// file): restored from a saved place, it opens with its frame and its status bar on the screen,
// and on the part of it that a panel leaves.

#include "capture/app/fMain.h"
#include "capture/toolkit/uFlatStatus.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "framework/views/OrvoFormFit.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace capture
{
namespace
{

using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

QRect GlobalRect(const QWidget* w)
{
    return {w->mapToGlobal(QPoint(0, 0)), w->size()};
}

std::string Describe(const QRect& r)
{
    return std::to_string(r.x()) + ", " + std::to_string(r.y()) + ", " + std::to_string(r.width()) + " x " +
           std::to_string(r.height());
}

// Saved places beside, below and beyond the screen's corner, sizes larger and smaller than the
// screen, with texts drawn at their size and a quarter larger (the window then grows when it is
// first shown): the frame and the status bar are on the available area every time.
TEST(MainWindowOnTheScreen, ARestoredWindowOpensWithItsFrameAndStatusBarOnTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(area.size(), QSize(1366, 768)) << "the test's screen";
    struct TCase
    {
        const char* window;
        const char* fontFit;
    };
    const TCase cases[] = {
        {"Left=3000\r\nTop=2000\r\nWidth=3000\r\nHeight=2000", "1"},
        {"Left=3000\r\nTop=2000\r\nWidth=1000\r\nHeight=600", "1"},
        {"Left=3000\r\nTop=2000\r\nWidth=1000\r\nHeight=600", "1.25"},
        {"Left=200\r\nTop=100\r\nWidth=1000\r\nHeight=600", "1.25"},
        {"Left=-400\r\nTop=-300\r\nWidth=1366\r\nHeight=768", "1"},
        {"Left=3000\r\nTop=2000\r\nWidth=640\r\nHeight=480", "1"},
        {"Left=3000\r\nTop=2000\r\nWidth=100\r\nHeight=100", "1"},
    };
    for (const TCase& c : cases)
    {
        SetScreenPixelsPerInch(96);
        TTempDir dir;
        TScopedEnv config("ORVO_CONFIG_DIR", dir.Path().c_str());
        TScopedEnv noTour("ORVO_GUI_TOUR", nullptr);
        TScopedEnv fit("ORVO_FONT_FIT", c.fontFit);
        framework::InitFontFit();
        framework::FontFitFactor = framework::FontFitFactorFromEnv();
        WriteTextFile(dir.File("OrvoCapture.cfg"), std::string("[Window]\r\n") + c.window + "\r\nMaximized=0\r\n");
        const std::string place = std::string(c.window) + " at " + c.fontFit;
        {
            auto w = std::make_unique<TfrmMain>();
            w->Timer->stop();
            w->show();
            QApplication::processEvents();
            const QRect frame = w->frameGeometry();
            EXPECT_TRUE(area.contains(frame)) << place << ": frame at " << Describe(frame);
            EXPECT_TRUE(area.contains(GlobalRect(w->StatusBar)))
                << place << ": status bar at " << Describe(GlobalRect(w->StatusBar));
        }
        framework::FontFitFactor = 1.0;
        SetNightMode(false);
        FinalizeSections();
    }
}

// A first start and a start from a place saved off the screen, on a screen whose panel takes 40 px
// above or below and on a smaller screen: the frame is on the available area, not merely on the
// screen.
TEST(MainWindowOnTheScreen, OpensWithItsFrameOnTheAreaAPanelLeaves)
{
    const char* const saved[] = {
        "",
        "[Window]\r\nLeft=3000\r\nTop=2000\r\nWidth=1000\r\nHeight=600\r\nMaximized=0\r\n",
        "[Window]\r\nLeft=3000\r\nTop=2000\r\nWidth=3000\r\nHeight=2000\r\nMaximized=0\r\n",
    };
    SetScreenPixelsPerInch(96);
    for (const char* place : saved)
    {
        TTempDir dir;
        TScopedEnv config("ORVO_CONFIG_DIR", dir.Path().c_str());
        TScopedEnv noTour("ORVO_GUI_TOUR", nullptr);
        const auto make = [&]
        {
            // Each window saves its place when it closes: every start reads the place under test.
            FinalizeSections();
            WriteTextFile(dir.File("OrvoCapture.cfg"), place);
            auto w = std::make_unique<TfrmMain>();
            w->Timer->stop();
            return w;
        };
        EXPECT_TRUE(platform::testing::StartsOnTheWorkArea(make)) << "saved: \"" << place << "\"";
        SetNightMode(false);
        FinalizeSections();
    }
}

} // namespace
} // namespace capture
