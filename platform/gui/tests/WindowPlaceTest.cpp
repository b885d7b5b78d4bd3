#include "platform/gui/WindowPlace.h"

#include "GuiTestSupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QStatusBar>
#include <gtest/gtest.h>

namespace platform
{
namespace
{

QRect GlobalRect(const QWidget* w)
{
    return {w->mapToGlobal(QPoint(0, 0)), w->size()};
}

TEST(WorkArea, TheAreaOverlappedMostElseTheClosest)
{
    const std::vector<QRect> areas = {QRect(0, 0, 1600, 1000), QRect(1600, 0, 1280, 1000)};
    struct TCase
    {
        QRect window;
        size_t expected;
    };
    const TCase cases[] = {
        {QRect(100, 100, 900, 600), 0},   {QRect(1500, 100, 900, 600), 1}, {QRect(5000, -300, 2000, 700), 1},
        {QRect(-3000, 200, 100, 100), 0}, {QRect(1590, 2000, 20, 20), 0},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(NearestWorkArea(areas, c.window), areas[c.expected]) << c.window.x() << ", " << c.window.y();
    EXPECT_EQ(NearestWorkArea({}, QRect(3, 4, 5, 6)), QRect(3, 4, 5, 6));
}

TEST(WorkArea, ARectangleIsShrunkAndMovedOntoTheAreaByTheLeast)
{
    const QRect area(0, 40, 1366, 728);
    struct TCase
    {
        QRect rect;
        QRect expected;
    };
    const TCase cases[] = {
        {QRect(100, 100, 800, 500), QRect(100, 100, 800, 500)},
        {QRect(3000, 2000, 1280, 800), QRect(86, 40, 1280, 728)},
        {QRect(-500, -300, 900, 600), QRect(0, 40, 900, 600)},
        {QRect(1300, 700, 200, 100), QRect(1166, 668, 200, 100)},
        {QRect(-10, 10, 5000, 5000), QRect(0, 40, 1366, 728)},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(KeepRectOnArea(c.rect, area), c.expected) << c.rect.x();
}

// A main window with a status bar, given a place and a size at start as a program restores them,
// opens with its frame and its status bar on the screen's available area; one that fits stays as
// it is, and once shown the window is the user's to move.
TEST(WindowPlace, AWindowOpensWithItsFrameAndStatusBarOnTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(area.size(), QSize(1366, 768)) << "the test's screen";
    const QRect cases[] = {QRect(0, 0, 1280, 800),      QRect(3000, 2000, 1280, 800), QRect(3000, 2000, 3000, 2000),
                           QRect(-500, -300, 900, 600), QRect(1300, 700, 400, 300),   QRect(100, 100, 800, 500)};
    for (const QRect& place : cases)
    {
        QMainWindow window;
        window.setCentralWidget(new QLabel("centre"));
        window.statusBar()->showMessage("status");
        window.move(place.topLeft());
        window.resize(place.size());
        KeepOnWorkAreaAtStart(&window);
        window.show();
        QApplication::processEvents();
        const QRect frame = window.frameGeometry();
        ASSERT_LT(frame.top(), window.geometry().top()) << "the window has a frame";
        EXPECT_TRUE(area.contains(frame))
            << place.x() << ", " << place.y() << ", " << place.width() << " x " << place.height() << ": frame at "
            << frame.x() << ", " << frame.y() << ", " << frame.width() << " x " << frame.height();
        EXPECT_TRUE(area.contains(GlobalRect(window.statusBar()))) << place.x() << ", " << place.y();
        if (area.contains(place.adjusted(0, 0, 4, 4)))
        {
            EXPECT_EQ(frame.topLeft(), place.topLeft()) << "a window that fits stays where it is";
        }

        window.move(1200, 600);
        QApplication::processEvents();
        EXPECT_EQ(window.frameGeometry().topLeft(), QPoint(1200, 600)) << "moved by the user";
    }
}

// Where the platform gives the frame only after the window was shown (as some window managers do;
// offscreen, a window shown full screen has no frame until it is back in the normal state), the
// window is kept on the area again once its frame is known, and only then left to the user.
TEST(WindowPlace, AFrameKnownOnlyAfterTheShowIsKeptOnTheScreenToo)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QMainWindow window;
    window.resize(1366, 768);
    KeepOnWorkAreaAtStart(&window);
    window.setWindowState(Qt::WindowFullScreen);
    window.show();
    QApplication::processEvents();
    ASSERT_EQ(window.frameGeometry(), window.geometry()) << "no frame yet";
    window.setWindowState(Qt::WindowNoState);
    QApplication::processEvents();
    const QRect frame = window.frameGeometry();
    ASSERT_LT(frame.top(), window.geometry().top()) << "the frame is there";
    EXPECT_TRUE(area.contains(frame)) << frame.x() << ", " << frame.y() << ", " << frame.width() << " x "
                                      << frame.height();
    window.move(200, 100);
    QApplication::processEvents();
    EXPECT_EQ(window.frameGeometry().topLeft(), QPoint(200, 100)) << "moved by the user";
}

// The stand-in areas take the place of the screens.
TEST(WindowPlace, GivenAreasStandInForTheScreens)
{
    QMainWindow window;
    window.move(900, 700);
    window.resize(600, 400);
    KeepOnWorkAreaAtStart(&window, [] { return std::vector<QRect>{QRect(0, 0, 1000, 700)}; });
    window.show();
    QApplication::processEvents();
    EXPECT_TRUE(QRect(0, 0, 1000, 700).contains(window.frameGeometry()));
}

} // namespace
} // namespace platform
