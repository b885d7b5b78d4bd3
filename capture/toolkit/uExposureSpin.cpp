/*
 * Steps an exposure time along a grid that gets coarser with the value. Arrows, keys and the wheel
 * meet in StepExposure, which reads the field in milliseconds, asks for the next grid point and
 * writes it back; the preset menu writes through the same setter. That setter converts to the unit
 * of the field and clamps to its limits, so the grid functions need to know neither.
 */
#include "capture/toolkit/uExposureSpin.h"

#include "capture/toolkit/core/uTxtUI.h"
#include "platform/classlib/Format.h"

#include <QContextMenuEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace capture
{

double ExposureStep(bool up, double ms)
{
    // The margins absorb rounding, and the two directions differ on the boundary itself: from 1000
    // ms a step up is 1000 and leads to 2000, a step down is 10 and leads to 990.
    if (up)
        return ms < 999.999999 ? 10 : ms < 9999.999999 ? 1000 : ms < 119999.999999 ? 10000 : 60000;
    return ms <= 1000.000001 ? 10 : ms <= 10000.000001 ? 1000 : ms <= 120000.000001 ? 10000 : 60000;
}

double NextExposure(bool up, double ms)
{
    const double s = ExposureStep(up, ms);
    // Lands on grid points instead of adding the step: 1234 goes up to 2000 and down to 1000. The
    // small margin treats 289.9999999999 as 290, so a step up gives 300; without it the value
    // would seem to stand still.
    return up ? (std::floor(ms / s + 0.000001) + 1) * s : (std::ceil(ms / s - 0.000001) - 1) * s;
}

std::string FormatExposure(double ms)
{
    if (ms < 1000)
        return platform::Format("%g ms", {ms});
    if (ms < 60000)
        return platform::Format("%g s", {ms / 1000});
    return platform::Format("%g min", {ms / 60000});
}

const std::vector<double>& ExposurePresets()
{
    static const std::vector<double> presets = {1,     10,    50,    100,   500,    1000,   2000,   5000,
                                                10000, 20000, 30000, 60000, 120000, 180000, 300000, 600000};
    return presets;
}

TExposureSpinEdit::TExposureSpinEdit(QWidget* parent) : QDoubleSpinBox(parent), presetMenu_(new QMenu(this))
{
    const auto& presets = ExposurePresets();
    for (size_t i = 0; i < presets.size(); ++i)
    {
        QAction* item = presetMenu_->addAction(QString::fromStdString(FormatExposure(presets[i])));
        item->setData(int(i));
        connect(item, &QAction::triggered, this, [this, item] { PresetClick(item); });
    }
    setToolTip(
        QString::fromStdString(utxtui::rsarrowsstep10msupto.Text + "\r\n" + utxtui::rsrightbuttonpresettimes.Text));
}

double TExposureSpinEdit::ValueMs() const
{
    // Changing InSeconds does not convert the number already in the field; it is simply read in
    // the new unit until SetValueMs is called again.
    return InSeconds ? value() * 1000 : value();
}

void TExposureSpinEdit::SetValueMs(double ms)
{
    double v = InSeconds ? ms / 1000 : ms;
    v = std::max(v, minimum());
    setValue(std::clamp(v, minimum(), maximum()));
}

void TExposureSpinEdit::StepExposure(bool up)
{
    if (isReadOnly())
        return;
    SetValueMs(NextExposure(up, ValueMs()));
}

void TExposureSpinEdit::PresetClick(QAction* item)
{
    const int index = item->data().toInt();
    const auto& presets = ExposurePresets();
    if (index >= 0 && index < int(presets.size()))
        SetValueMs(presets[size_t(index)]);
}

// Arrow buttons and arrow keys: one grid step per press, whatever the spin box's increment.
void TExposureSpinEdit::stepBy(int steps)
{
    // Only the sign counts, so Page Up, which asks for ten steps, also moves by one grid point.
    if (steps != 0)
        StepExposure(steps > 0);
}

QAbstractSpinBox::StepEnabled TExposureSpinEdit::stepEnabled() const
{
    // The grid continues to the limits; the arrows never stop short of them.
    return isReadOnly() ? StepNone : (StepUpEnabled | StepDownEnabled);
}

void TExposureSpinEdit::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    if (hasFocus() && delta != 0)
    {
        StepExposure(delta > 0);
        event->accept();
        return;
    }
    // Without the focus the wheel belongs to whatever scrolls around the field.
    event->ignore();
}

void TExposureSpinEdit::contextMenuEvent(QContextMenuEvent* event)
{
    // popup returns at once; the choice arrives later through the triggered signal of the item.
    presetMenu_->popup(event->globalPos());
    event->accept();
}

} // namespace capture
