#pragma once
// Size arithmetic of the camera program's windows: design lengths (96-dpi pixels at 100 %) to
// screen pixels, the text measures, and the window preparation that repairs the layout after a
// translation made captions longer.
//
// Qt already scales by the device-pixel ratio, so the screen density here is the primary
// screen's logical dots per inch, and the GUI scale and the font fit are the only zoom ScalePx
// adds.

#include <QWidget>
#include <cstdint>
#include <string>

namespace capture
{

extern int32_t GuiScalePercent; // the user's GUI scale, 75..200, set once at start-up
extern int32_t FontFitPercent;  // round(100 x font-fit factor), 100 below 103

// Integer a x b / c on 64 bits, rounded with halves away from zero; a when b == c; -1 when c == 0.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);
// The logical density of the primary screen (96 without a screen), or what SetScreenPixelsPerInch
// put in its place (0 goes back to the screen).
int32_t ScreenPixelsPerInch();
void SetScreenPixelsPerInch(int32_t ppi);
// FontFitPercent for a font-fit factor, and for the one the environment gives (what the main
// window stores at start-up).
int32_t FontFitPercentOf(double factor);
int32_t FontFitPercentFromEnv();

int32_t UiScalePercent();
int32_t ScalePx(int32_t x);
int32_t UnscalePx(int32_t x);

int32_t ControlTextWidth(const QWidget* control, const std::string& text);
int32_t ControlTextWidthInt(const QWidget* control, const std::string& text);
int32_t TextLineHeight(const QWidget* control);
int32_t WrappedLineCount(const QWidget* control, const std::string& text, int32_t maxWidth);
int32_t WrappedTextHeight(const QWidget* control, const std::string& text, int32_t maxWidth);

// The design density of a form (a "PixelsPerInch" property, 96 when absent).
int32_t FormPixelsPerInch(const QWidget* form);
// Brings a form from its design density to the current density and zoom, translates it and
// repairs its captions' layout.
void PrepareForm(QWidget* form);
void FitFormCaptions(QWidget* container);

} // namespace capture
