/*
 * Drives the flat button, check, track and speed button with synthetic input and compares their
 * state, geometry, callbacks and painted pixels with expected values. QTest and sendEvent deliver
 * input synchronously and grab() paints on demand, so no event loop has to run. The tests share
 * one process-wide state, the night mode, which the fixture's TearDown resets. Night tests
 * therefore switch the mode first and only then colour the form or take pictures.
 */
#include "capture/toolkit/uFlatCtrls.h"

#include "capture/toolkit/tests/NightPixels.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <memory>

namespace capture
{

using platform::ColorToQColor;

// The form the way the night painting of windows leaves it: background from the palette.
void PaintFormFromPalette(QWidget* form)
{
    // Works on a copy of the form's own palette, so only the Window role changes. The colour is
    // stored as it is now: a later mode switch does not reach the form.
    QPalette palette = form->palette();
    palette.setColor(QPalette::Window, ColorToQColor(ThemeColor(tcPanel)));
    form->setPalette(palette);
    form->setAutoFillBackground(true);
}

namespace
{

class FlatControls : public ::testing::Test
{
protected:
    void TearDown() override { SetNightMode(false); }
};

// Paints the widget afresh on each call, so the pixel shows its present state, such as pressed or
// disabled, without show(). Coordinates are image pixels, equal to widget coordinates only at a
// device pixel ratio of 1.
QColor Pixel(QWidget* w, int x, int y)
{
    return w->grab().toImage().pixelColor(x, y);
}

TEST_F(FlatControls, ModalResultClosesTheDialogOnClickEnterAndSpace)
{
    for (int how = 0; how < 3; ++how)
    {
        QDialog dialog;
        dialog.resize(200, 100);
        auto* button = new TFlatButton(&dialog);
        button->SetText(QStringLiteral("OK"));
        button->ModalResult = 1;
        int clicks = 0;
        button->OnClick = [&](TFlatButton*) { ++clicks; };
        // open() returns at once, while exec() would block here. The dialog must be visible before
        // the press, or finding it hidden afterwards would prove nothing.
        dialog.open();
        ASSERT_TRUE(dialog.isVisible());
        if (how == 0)
            QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(10, 10));
        else
            QTest::keyClick(button, how == 1 ? Qt::Key_Return : Qt::Key_Space);
        EXPECT_EQ(clicks, 1) << how;
        EXPECT_FALSE(dialog.isVisible()) << how;
        EXPECT_EQ(dialog.result(), 1) << how;
    }
    // Shifted keys, a disabled button and a release outside do not click.
    QDialog dialog;
    auto* button = new TFlatButton(&dialog);
    int clicks = 0;
    button->OnClick = [&](TFlatButton*) { ++clicks; };
    QTest::keyClick(button, Qt::Key_Return, Qt::ShiftModifier);
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
    // x = 500 lies outside a button ScalePx(75) wide, so this release must cancel the press at (5,
    // 5).
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(500, 5));
    button->setEnabled(false);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(button->size(), QSize(ScalePx(75), ScalePx(28)));
}

// Radio items with the same parent form one group: a click checks one item and unchecks its
// siblings. Only the clicked item reports a change, so a listener hears of a choice once, not
// again from the items that lost their check.
TEST_F(FlatControls, RadioItemsAndCheckEventsFireOnce)
{
    QWidget parent;
    std::vector<TFlatCheck*> items;
    std::vector<int> changes(3), clicks(3);
    std::vector<std::string> order;
    for (int i = 0; i < 3; ++i)
    {
        auto* item = new TFlatCheck(&parent);
        item->RadioItem = true;
        item->SetText(QStringLiteral("Item %1").arg(i));
        // i is captured by value because the handler runs after the loop variable is gone.
        item->OnChange = [&, i](TFlatCheck*)
        {
            ++changes[size_t(i)];
            order.push_back("change");
        };
        item->OnClick = [&, i](TFlatCheck*)
        {
            ++clicks[size_t(i)];
            order.push_back("click");
        };
        items.push_back(item);
    }
    items[0]->SetCheckedQuiet(true);
    items[1]->SetCheckedQuiet(true);
    QTest::mouseClick(items[2], Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(changes, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(clicks, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(order, (std::vector<std::string>{"change", "click"}));
    EXPECT_FALSE(items[0]->Checked());
    EXPECT_FALSE(items[1]->Checked());
    EXPECT_TRUE(items[2]->Checked());
    QTest::mouseClick(items[2], Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(items[2], Qt::Key_Space);
    EXPECT_EQ(changes[2], 1) << "a checked radio item ignores clicks";

    // A stack object with a parent has to be declared after that parent: it is then destroyed
    // first and leaves the parent's child list. Otherwise the parent would delete an object that
    // is not on the heap.
    TFlatCheck box(&parent);
    int boxChanges = 0;
    box.OnChange = [&](TFlatCheck*) { ++boxChanges; };
    box.SetChecked(false);
    EXPECT_EQ(boxChanges, 0) << "the same value fires nothing";
    // Not a radio item, so each press toggles: Space checks it (1 change), SetChecked(true)
    // repeats the value (still 1), the click clears it (2).
    QTest::keyClick(&box, Qt::Key_Space);
    EXPECT_TRUE(box.Checked());
    box.SetChecked(true);
    EXPECT_EQ(boxChanges, 1);
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(box.Checked());
    EXPECT_EQ(boxChanges, 2);
    box.SetText(QStringLiteral("Caption"));
    const QSize hint = box.sizeHint();
    EXPECT_EQ(hint.width(),
              ScalePx(13) + ScalePx(9) + QFontMetrics(box.font()).horizontalAdvance(QStringLiteral("Caption")));
    // The box is centred by whole-number division: at a scale of one, (20 - 13) / 2 = 3 pixels
    // above and 4 below.
    EXPECT_EQ(box.BoxRect(), QRect(1, (ScalePx(20) - ScalePx(13)) / 2, ScalePx(13), ScalePx(13)));
}

TEST_F(FlatControls, TrackGeometryKeysWheelAndClamping)
{
    QWidget parent;
    TFlatTrack track(&parent);
    track.resize(110, 26); // thumb travel 100
    int changes = 0;
    track.OnChange = [&](TFlatTrack*) { ++changes; };
    struct TCase
    {
        int32_t Min, Max, Position, ThumbLeft;
    };
    // ThumbLeft is 100 * (Position - Min) / (Max - Min), halves going to the even neighbour: 1 of
    // 8 gives 12.5 and so 12, 3 of 8 gives 37.5 and so 38.
    const TCase cases[] = {{0, 10, 0, 0}, {0, 10, 10, 100}, {0, 10, 5, 50}, {0, 8, 1, 12},
                           {0, 8, 3, 38}, {0, 200, 1, 0},   {0, 200, 3, 2}, {-5, 5, 0, 50}};
    for (const TCase& c : cases)
    {
        // Lowering Min first lets SetMax take any value without dragging Min along. For a moment
        // the range exceeds int32_t (10 - INT32_MIN = 2147483658), so a difference taken in 32
        // bits would overflow.
        track.SetMin(INT32_MIN);
        track.SetMax(c.Max);
        track.SetMin(c.Min);
        track.SetPosition(c.Position);
        EXPECT_EQ(track.ThumbRect(), QRect(c.ThumbLeft, 13 - 9, 10, 18))
            << c.Min << ".." << c.Max << " @" << c.Position;
    }
    EXPECT_EQ(track.GrooveRect(), QRect(5, 11, 100, 4));

    track.SetMin(0);
    track.SetMax(10);
    track.SetPosition(3);
    changes = 0;
    // Pointer to position: rounded to even, clamped.
    EXPECT_EQ(track.PositionFromX(5), 0);
    // Half the thumb is taken off before scaling: (55 - 5) / 100 * 10 = 5. In the same way x = 20
    // gives 1.5 and x = 30 gives 2.5.
    EXPECT_EQ(track.PositionFromX(55), 5);
    EXPECT_EQ(track.PositionFromX(20), 2) << "1.5 rounds to even 2";
    EXPECT_EQ(track.PositionFromX(30), 2) << "2.5 rounds to even 2";
    // The press alone jumps to the pointer (3 to 10) and the drag goes on to 0: two changes. The
    // release at the same place adds none.
    QTest::mousePress(&track, Qt::LeftButton, {}, QPoint(105, 13));
    EXPECT_EQ(track.Position(), 10);
    QTest::mouseMove(&track, QPoint(-50, 13));
    EXPECT_EQ(track.Position(), 0) << "clamped";
    QTest::mouseRelease(&track, Qt::LeftButton, {}, QPoint(-50, 13));
    EXPECT_EQ(changes, 2);

    track.SetMax(1000);
    struct TKey
    {
        Qt::Key Key;
        int32_t Expected;
    };
    track.SetPosition(500);
    // Each key starts from the position the previous one left, so the order of the rows matters.
    // In 0..1000 an arrow moves by 10 and a page by 100; the keys after End and Home test the
    // limits.
    const TKey keys[] = {{Qt::Key_PageUp, 600}, {Qt::Key_PageDown, 500}, {Qt::Key_Left, 490}, {Qt::Key_Down, 480},
                         {Qt::Key_Up, 490},     {Qt::Key_Right, 500},    {Qt::Key_End, 1000}, {Qt::Key_PageUp, 1000},
                         {Qt::Key_Home, 0},     {Qt::Key_Left, 0}};
    for (const TKey& k : keys)
    {
        QTest::keyClick(&track, k.Key);
        EXPECT_EQ(track.Position(), k.Expected) << k.Key;
    }
    auto wheel = [&](int delta)
    {
        QWheelEvent event(QPointF(50, 13), track.mapToGlobal(QPointF(50, 13)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&track, &event);
    };
    track.SetPosition(100);
    wheel(120);
    EXPECT_EQ(track.Position(), 120);
    wheel(-120);
    // A notch moves by 20: the -120 before led from 120 to 100, and the zero delta leads to 80.
    wheel(0);
    EXPECT_EQ(track.Position(), 80) << "a delta below 1 steps down";

    // Limits crossing each other.
    changes = 0;
    track.SetPosition(900);
    track.SetMax(50);
    EXPECT_EQ(track.Position(), 50);
    EXPECT_EQ(changes, 2);
    // The limit set last wins: Min above Max drags Max up, and further down Max below Min drags
    // Min down. The position follows.
    track.SetMin(70);
    EXPECT_EQ(track.Max(), 70);
    EXPECT_EQ(track.Position(), 70);
    track.SetMax(20);
    EXPECT_EQ(track.Min(), 20);
    EXPECT_EQ(track.Position(), 20);
    EXPECT_EQ(track.ThumbRect().left(), 0) << "Min = Max: the thumb at the left end";
    for (int x : {-10, 0, 50, 200})
        EXPECT_EQ(track.PositionFromX(x), 20);
    // Narrower than the 10-pixel thumb, so the travel would be 8 - 10 = -2.
    track.resize(8, 26);
    EXPECT_EQ(track.PositionFromX(4), 20);
}

// Colours that stand for plain text follow the theme at night and red becomes its error colour,
// while another explicit colour such as 0x123456 is kept. Being disabled wins over the font colour
// in both modes.
TEST_F(FlatControls, FlatTextColorByDayAndNight)
{
    using namespace platform;
    struct TCase
    {
        TColor Font;
        bool Enabled;
        TColor Day, Night;
    };
    const TCase cases[] = {
        {clDefault, true, clBtnText, NightPalette[tcText]},
        {clWindowText, true, clWindowText, NightPalette[tcText]},
        {clBtnText, true, clBtnText, NightPalette[tcText]},
        {clBlack, true, clBlack, NightPalette[tcText]},
        {clRed, true, clRed, NightPalette[tcErr]},
        {0x123456, true, 0x123456, 0x123456},
        {clDefault, false, clGrayText, NightPalette[tcDisabled]},
        {clRed, false, clGrayText, NightPalette[tcDisabled]},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FlatTextColor(c.Font, c.Enabled), c.Day) << c.Font;
    SetNightMode(true);
    for (const TCase& c : cases)
        EXPECT_EQ(FlatTextColor(c.Font, c.Enabled), c.Night) << c.Font;
}

TEST_F(FlatControls, NightColoursReadFromPixels)
{
    SetNightMode(true);
    QWidget form;
    form.resize(300, 200);
    PaintFormFromPalette(&form);
    auto* button = new TFlatButton(&form);
    button->move(10, 10);
    auto* disabled = new TFlatButton(&form);
    disabled->move(100, 10);
    disabled->setEnabled(false);
    auto* track = new TFlatTrack(&form);
    track->setGeometry(10, 60, 110, 26);
    track->SetPosition(5);
    track->setFocusPolicy(Qt::NoFocus);

    EXPECT_EQ(Pixel(button, 5, 5), ColorToQColor(NightPalette[tcBtnFace]));
    EXPECT_EQ(Pixel(button, 0, 5), ColorToQColor(NightPalette[tcBtnLine]));
    EXPECT_EQ(Pixel(disabled, 0, 5), ColorToQColor(NightPalette[tcSectionLine]));
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(Pixel(button, 5, 5), ColorToQColor(NightPalette[tcBtnDown]));
    EXPECT_EQ(Pixel(button, 0, 5), ColorToQColor(NightPalette[tcAccent])) << "pressed is hot";
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 5));

    const QRect thumb = track->ThumbRect();
    EXPECT_EQ(Pixel(track, thumb.center().x(), thumb.center().y()), ColorToQColor(NightPalette[tcText]));
    EXPECT_EQ(Pixel(track, 80, 13), ColorToQColor(NightPalette[tcBtnFace])) << "groove right of the thumb";
    EXPECT_EQ(Pixel(track, 20, 13), ColorToQColor(NightPalette[tcBtnLine])) << "filled part";
    track->setEnabled(false);
    EXPECT_EQ(Pixel(track, thumb.center().x(), thumb.center().y()), ColorToQColor(NightPalette[tcDisabled]));
    EXPECT_EQ(Pixel(track, 20, 13), ColorToQColor(NightPalette[tcBtnFace])) << "no filled part when disabled";

    // The check box: border, fill and tick.
    auto* check = new TFlatCheck(&form);
    check->setGeometry(10, 120, 120, 20);
    check->setFocusPolicy(Qt::NoFocus);
    check->SetChecked(true);
    const QRect box = check->BoxRect();
    const QImage shot = check->grab().toImage();
    EXPECT_EQ(shot.pixelColor(box.left(), box.center().y()), ColorToQColor(NightPalette[tcBtnLine]));
    EXPECT_EQ(shot.pixelColor(box.left() + 2, box.bottom() - 1), ColorToQColor(NightPalette[tcEditBg]));
    // right() and bottom() of a QRect are its last inner pixels, so these bounds leave out the
    // border. Only exact matches count, not blended edge pixels, hence a lower bound instead of a
    // fixed number.
    int tick = 0;
    for (int y = box.top() + 1; y < box.bottom(); ++y)
        for (int x = box.left() + 1; x < box.right(); ++x)
            tick += shot.pixelColor(x, y) == ColorToQColor(NightPalette[tcText]);
    EXPECT_GT(tick, 8);
    EXPECT_EQ(CountNonNightPixels(form.grab().toImage()), 0);
}

TEST_F(FlatControls, SpeedButtonsGlyphsAndWidth)
{
    QWidget bar;
    bar.resize(300, 40);
    TIconList icons(16, DayPalette[tcIcon]);
    auto* plain = new TFlatSpeed(&bar);
    auto* withIcon = new TFlatSpeed(&bar);
    withIcon->SetIconCode(0xE768);
    withIcon->move(40, 0);
    // Only buttons with an icon code get the list, so plain stays without images. The code enters
    // the empty list as its first entry, index 0.
    AssignIconGlyphs(&bar, &icons);
    EXPECT_EQ(plain->Images(), nullptr);
    EXPECT_EQ(withIcon->Images(), &icons);
    EXPECT_EQ(withIcon->ImageIndex(), 0);
    EXPECT_EQ(icons.CodeAt(0), 0xE768);

    // The disabled glyph comes from the companion list, tinted the disabled colour.
    SetNightMode(true);
    // With the caption hidden, pixels in the disabled colour come from the glyph and not from
    // text.
    withIcon->SetShowCaption(false);
    withIcon->setEnabled(false);
    const QImage shot = withIcon->grab().toImage();
    const QColor disabledColor = ColorToQColor(NightPalette[tcDisabled]);
    int exact = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            exact += shot.pixelColor(x, y) == disabledColor;
    EXPECT_GT(exact, 5);
    EXPECT_EQ(icons.DisabledList()->Color(), NightPalette[tcDisabled]) << "created on first use, at night";
    SetNightMode(false);

    withIcon->SetText(QStringLiteral("Capture"));
    withIcon->SetShowCaption(true);
    withIcon->resize(20, 32);
    // Caption, icon, gap and a margin on both sides: a 50-pixel caption at a scale of one needs 50
    // + 16 + 4 + 6 = 76. The margin given to AutoFitWidth is not scaled.
    const int32_t want =
        QFontMetrics(withIcon->font()).horizontalAdvance(QStringLiteral("Capture")) + 16 + ScalePx(4) + 2 * 3;
    EXPECT_TRUE(withIcon->AutoFitWidth(3));
    EXPECT_EQ(withIcon->width(), want);
    EXPECT_FALSE(withIcon->AutoFitWidth(3));
    withIcon->resize(want + 50, 32);
    EXPECT_FALSE(withIcon->AutoFitWidth(3)) << "never narrowed";
    EXPECT_EQ(withIcon->width(), want + 50);
    withIcon->SetShowCaption(false);
    EXPECT_FALSE(withIcon->AutoFitWidth(100));

    int clicks = 0;
    plain->OnClick = [&](TFlatSpeed*) { ++clicks; };
    // Alone in its group, the button works as a toggle: AllowAllUp lets the second click release
    // it. OnClick fires both times.
    plain->GroupIndex = 1;
    plain->AllowAllUp = true;
    QTest::mouseClick(plain, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(plain->Down());
    QTest::mouseClick(plain, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(plain->Down());
    EXPECT_EQ(clicks, 2);
}

} // namespace
} // namespace capture
