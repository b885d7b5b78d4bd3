/*
 * Checks the exposure field in two layers: the free functions that work out grid steps and
 * captions in milliseconds, then the widget that applies them within its range and unit. The
 * widget test runs as one sequence on a single field, so each expectation builds on the value left
 * by the step before it.
 */
#include "capture/toolkit/uExposureSpin.h"

#include "capture/toolkit/core/uTxtUI.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace capture
{
namespace
{

// A value within a millionth of a millisecond of a boundary counts as on it.
TEST(ExposureGrid, NextValueAtAndAroundEveryBoundary)
{
    struct TCase
    {
        double Ms, Up, Down;
    };
    // A boundary takes the coarser step going up and the finer one going down: 1000 goes up by
    // 1000 to 2000 but down by 10 to 990. A value off the grid moves to the nearest grid point in
    // that direction, so 15 gives 20 or 10. The functions apply no limits, which is why 0 goes
    // down to -10.
    const TCase cases[] = {
        {1234, 2000, 1000},
        {1000, 2000, 990},
        {120000, 180000, 110000},
        {600000, 660000, 540000},
        {10, 20, 0},
        {15, 20, 10},
        {990, 1000, 980},
        {999.9999995, 2000, 990},
        {1000.0000005, 2000, 990},
        {9999.9999995, 20000, 9000},
        {10000, 20000, 9000},
        {10000.0000005, 20000, 9000},
        {10001, 20000, 10000},
        {119999.9999995, 180000, 110000},
        {120001, 180000, 120000},
        {0, 10, -10},
    };
    for (const TCase& c : cases)
    {
        EXPECT_DOUBLE_EQ(NextExposure(true, c.Ms), c.Up) << c.Ms;
        EXPECT_DOUBLE_EQ(NextExposure(false, c.Ms), c.Down) << c.Ms;
    }
    // 999.9999995 lies 0.0000005 below 1000 and so already takes the step of the range above.
    EXPECT_EQ(ExposureStep(true, 999.9999995), 1000);
    EXPECT_EQ(ExposureStep(false, 1000.0000005), 10);
}

TEST(ExposureGrid, PresetCaptions)
{
    std::vector<std::string> captions;
    for (const double ms : ExposurePresets())
        captions.push_back(FormatExposure(ms));
    EXPECT_EQ(captions,
              (std::vector<std::string>{"1 ms", "10 ms", "50 ms", "100 ms", "500 ms", "1 s", "2 s", "5 s", "10 s",
                                        "20 s", "30 s", "1 min", "2 min", "3 min", "5 min", "10 min"}));
    // Values between presets keep a fraction in the larger unit: 1500 / 1000 = 1.5 s and 90000 /
    // 60000 = 1.5 min.
    EXPECT_EQ(FormatExposure(1500), "1.5 s");
    EXPECT_EQ(FormatExposure(90000), "1.5 min");
}

TEST(ExposureEdit, UnitsLimitsPresetsAndInput)
{
    QWidget window;
    auto* edit = new TExposureSpinEdit(&window);
    edit->setDecimals(3);
    edit->setRange(1, 3600000);
    edit->setValue(10);
    EXPECT_EQ(edit->PresetMenu()->actions().size(), 16);
    EXPECT_EQ(edit->toolTip().toStdString(),
              utxtui::rsarrowsstep10msupto.Text + "\r\n" + utxtui::rsrightbuttonpresettimes.Text);

    // One step down from 10 lands on 0, which is below the range set above.
    edit->StepExposure(false);
    EXPECT_EQ(edit->value(), 1) << "0 is raised to the minimum";
    edit->SetValueMs(600000);
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->ValueMs(), 660000) << "the minute grid goes on above the presets";
    edit->stepBy(-1);
    EXPECT_EQ(edit->ValueMs(), 600000);
    edit->SetValueMs(1e9);
    EXPECT_EQ(edit->value(), 3600000);
    edit->PresetClick(edit->PresetMenu()->actions().last());
    EXPECT_EQ(edit->value(), 600000);

    // From here value() and the range are in seconds while ValueMs() stays in milliseconds, so the
    // range has to be set again. The steps still follow the millisecond grid: 1.5 s is 1500 ms,
    // which goes up to 2000 ms and reads as 2.
    edit->InSeconds = true;
    edit->setRange(0.001, 3600);
    edit->setValue(1.5);
    EXPECT_EQ(edit->ValueMs(), 1500);
    edit->StepExposure(true);
    EXPECT_DOUBLE_EQ(edit->value(), 2);
    edit->setValue(1.5);
    edit->StepExposure(false);
    EXPECT_DOUBLE_EQ(edit->value(), 1);
    edit->PresetMenu()->actions().last()->trigger();
    EXPECT_DOUBLE_EQ(edit->value(), 600);

    // Sends a wheel event straight to the field and returns whether it was accepted; a refused
    // event is left for the parent widget.
    auto wheel = [&](int delta)
    {
        QWheelEvent event(QPointF(5, 5), edit->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(edit, &event);
        return event.isAccepted();
    };
    edit->setValue(2);
    EXPECT_FALSE(wheel(120)) << "without the focus the wheel passes on";
    EXPECT_DOUBLE_EQ(edit->value(), 2);
    window.show();
    window.activateWindow();
    edit->setFocus();
    // The window system grants focus through events, so wait for it before testing the wheel.
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, 2000));
    EXPECT_TRUE(wheel(120));
    EXPECT_DOUBLE_EQ(edit->value(), 3);
    EXPECT_TRUE(wheel(-120));
    EXPECT_DOUBLE_EQ(edit->value(), 2);
    EXPECT_FALSE(wheel(0));

    edit->setReadOnly(true);
    wheel(120);
    QTest::keyClick(edit, Qt::Key_Up);
    edit->StepExposure(true);
    EXPECT_DOUBLE_EQ(edit->value(), 2) << "read-only ignores arrows and wheel";
}

} // namespace
} // namespace capture
