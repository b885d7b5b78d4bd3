// The image control as a user meets it: where the picture lands for each placement, what the
// control shows, and the mouse handlers reached through real mouse events.

#include "platform/gui/ImageControl.h"

#include "GuiTestSupport.h"

#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace platform;

namespace
{

QImage Filled(int w, int h, QColor c)
{
    QImage image(w, h, QImage::Format_RGB32);
    // A QImage built from a size and a format starts with undefined pixels, so without the fill
    // the colour checks would compare garbage.
    image.fill(c);
    return image;
}

} // namespace

TEST(TImageTest, DestinationRectangleForEachPlacement)
{
    // One row is a picture size, the three switches and the rectangle they must give in the 200 x
    // 100 control. A 50 x 40 picture could grow 4 times in width but only 2.5 times in height, and
    // the smaller factor wins: 125 x 100. Centred, its left edge is (200 - 125) / 2 = 37.5, and
    // the row expects 37.
    struct Case
    {
        int pw, ph;
        bool stretch, proportional, center;
        QRect expected;
    };
    // Control 200 x 100.
    const Case cases[] = {
        {50, 40, false, false, false, QRect(0, 0, 50, 40)},
        {50, 40, false, false, true, QRect(75, 30, 50, 40)},
        {50, 40, true, false, false, QRect(0, 0, 200, 100)},
        {50, 40, true, true, false, QRect(0, 0, 125, 100)}, // wider than high, height limits
        {50, 40, true, true, true, QRect(37, 0, 125, 100)},
        {400, 100, false, true, false, QRect(0, 0, 200, 50)}, // proportional shrinks a big picture
        {400, 100, false, true, true, QRect(0, 25, 200, 50)},
        {50, 40, false, true, false, QRect(0, 0, 50, 40)}, // proportional does not enlarge
        {30, 60, true, true, true, QRect(75, 0, 50, 100)}, // higher than wide
        {0, 0, true, true, true, QRect(0, 0, 200, 100)},   // no picture
    };
    TImage image;
    image.resize(200, 100);
    for (const Case& c : cases)
    {
        // One control serves all rows, so each row sets the picture and all three switches; a
        // skipped setter would leave the previous row's value in force. A width of 0 assigns a
        // null QImage.
        image.Picture().Assign(c.pw > 0 ? Filled(c.pw, c.ph, Qt::red) : QImage());
        image.SetStretch(c.stretch);
        image.SetProportional(c.proportional);
        image.SetCenter(c.center);
        EXPECT_EQ(image.DestRect(), c.expected)
            << c.pw << "x" << c.ph << " s" << c.stretch << " p" << c.proportional << " c" << c.center;
    }
}

// A 40 x 20 picture centred in 120 x 80 starts at ((120 - 40) / 2, (80 - 20) / 2) = (40, 30) and
// ends at pixel (79, 49). The probes at (39, 29) and (80, 50) are therefore the first ones
// diagonally outside it.
TEST(TImageTest, ShowsItsPictureInTheDestinationRectangle)
{
    TImage image(nullptr, "ImageProbe");
    image.resize(120, 80);
    image.SetCenter(true);
    image.Picture().Assign(Filled(40, 20, Qt::blue));
    const QImage shown = image.grab().toImage();
    platform::testing::KeepShot(&image, "TImage_centre");
    EXPECT_EQ(shown.pixelColor(60, 40), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(40, 30), QColor(Qt::blue)); // top-left corner of (40, 30, 40, 20)
    EXPECT_NE(shown.pixelColor(39, 29), QColor(Qt::blue));
    EXPECT_NE(shown.pixelColor(80, 50), QColor(Qt::blue));
    // A new picture is shown without any further call.
    image.Picture().Assign(Filled(40, 20, Qt::green));
    EXPECT_EQ(image.grab().toImage().pixelColor(60, 40), QColor(Qt::green));
}

TEST(TImageTest, MouseHandlersGetControlPixelsButtonsAndShiftState)
{
    TImage image;
    image.resize(100, 100);
    image.show();
    std::vector<std::string> seen;
    image.OnMouseDown = [&](TImage*, TMouseButton b, TShiftState s, int32_t x, int32_t y)
    {
        // The button goes into the log as its enum number, so the expected strings also pin the
        // numbering: 0 for left, 2 for middle.
        seen.push_back("down " + std::to_string(int(b)) + " " + std::to_string(x) + "," + std::to_string(y) +
                       ((s & ssCtrl) ? " ctrl" : ""));
    };
    image.OnMouseMove = [&](TImage*, TShiftState, int32_t x, int32_t y)
    { seen.push_back("move " + std::to_string(x) + "," + std::to_string(y)); };
    image.OnMouseUp = [&](TImage*, TMouseButton b, TShiftState, int32_t x, int32_t y)
    { seen.push_back("up " + std::to_string(int(b)) + " " + std::to_string(x) + "," + std::to_string(y)); };
    image.OnDblClick = [&](TImage*) { seen.push_back("dblclick"); };
    QTest::mousePress(&image, Qt::LeftButton, Qt::ControlModifier, QPoint(10, 20));
    QTest::mouseMove(&image, QPoint(30, 40));
    QTest::mouseRelease(&image, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
    QTest::mousePress(&image, Qt::MiddleButton, Qt::NoModifier, QPoint(5, 6));
    QTest::mouseDClick(&image, Qt::LeftButton, Qt::NoModifier, QPoint(7, 8));
    const std::vector<std::string> expected = {"down 0 10,20 ctrl", "move 30,40", "up 0 30,40", "down 2 5,6"};
    // ASSERT stops the test here on a short log, because begin() + 4 below would run past its end.
    // Entries between the fourth and the last are not compared, which leaves room for presses and
    // releases that belong to the double click.
    ASSERT_GE(seen.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4), expected);
    EXPECT_EQ(seen.back(), "dblclick");
}

TEST(TImageTest, WheelTurnsReachTheHandlerAndUnhandledOnesGoToTheParent)
{
    QWidget form;
    form.resize(200, 200);
    TImage* image = new TImage(&form);
    image->setGeometry(0, 0, 100, 100);
    int delta = 0;
    bool take = true;
    image->OnMouseWheel = [&](QWidget*, TShiftState, int32_t d, QPoint, bool& handled)
    {
        delta += d;
        handled = take;
    };
    QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(image, &wheel);
    EXPECT_EQ(delta, 120);
    EXPECT_TRUE(wheel.isAccepted());
    take = false;
    // The sum goes from 120 to 120 - 240 = -120, so the handler did see this turn. The plain
    // QWidget parent ignores wheel events too, so the event comes back unaccepted.
    QWheelEvent back(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(image, &back);
    EXPECT_EQ(delta, -120);
    EXPECT_FALSE(back.isAccepted());
}

TEST(TImageTest, PopupMenuKnowsTheControlItWasOpenedOver)
{
    TImage image(nullptr, "ImagePupil");
    TPopupMenu menu;
    QWidget* seenComponent = nullptr;
    // Copies the field while the handler runs, which proves that it is set before OnPopup and not
    // just afterwards.
    menu.OnPopup = [&](TPopupMenu* m) { seenComponent = m->PopupComponent; };
    image.PopupMenu = &menu;
    image.resize(50, 50);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), QPoint(10, 10));
    QApplication::sendEvent(&image, &event);
    EXPECT_EQ(menu.PopupComponent, &image);
    EXPECT_EQ(seenComponent, &image);
    menu.hide();
}
