#pragma once
// The exposure field: its arrows, keys, wheel and preset menu step through a grid whose step
// grows with the value (10 ms below 1 s, 1 s below 10 s, 10 s below 2 min, then 1 min). The
// program works in milliseconds; the field shows milliseconds or seconds.

#include <QDoubleSpinBox>
#include <QMenu>
#include <string>

namespace capture
{

// The grid step for a move from `ms`: stepping down from a boundary takes the finer step.
double ExposureStep(bool up, double ms);
double NextExposure(bool up, double ms);
// "1 ms", "10 s", "2 min": the general number format, shortest form.
std::string FormatExposure(double ms);
// The presets of the menu, in milliseconds, in menu order.
const std::vector<double>& ExposurePresets();

class TExposureSpinEdit : public QDoubleSpinBox
{
    Q_OBJECT

public:
    explicit TExposureSpinEdit(QWidget* parent);
    bool InSeconds = false;
    double ValueMs() const;
    void SetValueMs(double ms);
    void StepExposure(bool up);
    QMenu* PresetMenu() const { return presetMenu_; }
    void PresetClick(QAction* item);
    void stepBy(int steps) override;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    StepEnabled stepEnabled() const override;

private:
    QMenu* presetMenu_;
};

} // namespace capture
