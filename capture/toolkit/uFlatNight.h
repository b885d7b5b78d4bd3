#pragma once
// Night painting of the controls that are not our own: Qt's own controls follow the night look through their palettes
// and a style of ours that paints edit frames, drop-down and spin arrows in the state colours; the colours a control
// was designed with are kept beside it (ControlColor, ControlFontColor) so that every switch maps them from one palette
// to the other.

#include "capture/toolkit/uTheme.h"

#include <QComboBox>
#include <QProgressBar>
#include <QStyle>
#include <QWidget>

namespace capture
{

// The colour model of the class library kept beside each widget: a colour and a font colour,
// each either the parent's or the control's own. Edits, combo boxes, list boxes and spin boxes
// start with their own clWindow, windows with their own clDefault, everything else with the
// parent's colour; every control starts with the parent's font.
bool ControlParentColor(const QWidget* w);
TColor ControlColor(const QWidget* w);
void SetControlColor(QWidget* w, TColor color);
bool ControlParentFont(const QWidget* w);
TColor ControlFontColor(const QWidget* w);
void SetControlFontColor(QWidget* w, TColor color);
bool IsEditLike(const QWidget* w);

void ApplyThemeToForm(QWidget* form);
void ApplyThemeToControl(QWidget* control, const TThemePalette& fromPalette);
void ApplyPaletteToControl(QWidget* control, const TThemePalette& fromPalette, const TThemePalette& toPalette);
// Qt cannot colour the window manager's title bar: nothing happens.
void ApplyTitleBarTheme(QWidget* form);
void ThemeMenu(QWidget* menu); // a QMenu or a QMenuBar; nullptr is ignored
void ThemeComboBox(QComboBox* combo);
void ThemeProgressBar(QProgressBar* bar);
// Whether the night drop-down painting has taken the combo box over.
bool ComboPainted(const QComboBox* combo);
// Lets every menu the program opens follow the theme (installed once).
void InstallMenuHook();
// The style that paints frames and arrows at night (the base style by day).
QStyle* NightStyle();

} // namespace capture
