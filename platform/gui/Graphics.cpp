/*
 * Converts between packed colour values and QColor, and reports picture changes through an
 * optional hook. ColorToQColor goes through ColorToRGB, so a system colour is looked up in the
 * palette before its bytes are split.
 */
#include "platform/gui/Graphics.h"

#include <QGuiApplication>
#include <QPalette>

namespace platform
{

namespace
{

QColor SystemColor(TColor color)
{
    const QPalette palette = QGuiApplication::palette();
    // The low byte is the index: clBtnFace, 0x8000000F, gives 15. An index without a case gets the
    // window background.
    switch (color & 0xFF)
    {
    case 5:
        return palette.color(QPalette::Base);
    case 8:
        return palette.color(QPalette::Text);
    case 13:
        return palette.color(QPalette::Highlight);
    case 14:
        return palette.color(QPalette::HighlightedText);
    case 15:
        return palette.color(QPalette::Button);
    case 17:
        return palette.color(QPalette::Disabled, QPalette::Text);
    case 18:
        return palette.color(QPalette::ButtonText);
    case 24:
        return palette.color(QPalette::ToolTipBase);
    default:
        return palette.color(QPalette::Window);
    }
}

} // namespace

TColor ColorToRGB(TColor color)
{
    // Tested before the mask below, which would turn clNone into 0xFFFFFF, white.
    if (color == clNone || color == clDefault)
        return clBlack;
    if (color & clSystemColor)
        return QColorToColor(SystemColor(color));
    return color & 0xFFFFFF;
}

QColor ColorToQColor(TColor color)
{
    const TColor rgb = ColorToRGB(color);
    return QColor(Red(rgb), Green(rgb), Blue(rgb));
}

TColor QColorToColor(const QColor& color)
{
    const QColor c = color.toRgb();
    // Alpha is dropped. Red 255, green 128, blue 0 gives 0x0080FF.
    return RGBToColor(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
}

void TPicture::Assign(const QImage& image)
{
    image_ = image;
    Changed();
}

void TPicture::Clear()
{
    image_ = QImage();
    Changed();
}

void TPicture::Changed()
{
    if (OnChange)
        OnChange(this);
}

} // namespace platform
