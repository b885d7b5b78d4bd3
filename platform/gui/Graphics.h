#pragma once
// Colours and pictures of the class library on Qt: TColor values are 0xBBGGRR (blue in the high
// byte), system colours carry the flag 0x80000000 and a palette index, and a TPicture holds one
// graphic with a change hook that fires on every change of its contents.

#include <QColor>
#include <QImage>
#include <cstdint>
#include <functional>

namespace platform
{

using TColor = uint32_t;

// The class library's named colours.
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clCream = 0xF0FBFF;
constexpr TColor clMoneyGreen = 0xC0DCC0;
constexpr TColor clSkyBlue = 0xF0CAA6;
constexpr TColor clMedGray = 0xA4A0A0;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

// System colours: resolved from the application palette when drawn.
constexpr TColor clSystemColor = 0x80000000;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clInfoBk = clSystemColor | 24;

constexpr TColor RGBToColor(uint8_t r, uint8_t g, uint8_t b)
{
    return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}
constexpr uint8_t Red(TColor c)
{
    return uint8_t(c & 0xFF);
}
constexpr uint8_t Green(TColor c)
{
    return uint8_t((c >> 8) & 0xFF);
}
constexpr uint8_t Blue(TColor c)
{
    return uint8_t((c >> 16) & 0xFF);
}

// A plain 0xBBGGRR value; system colours are first taken from the application palette, clNone
// and clDefault give black.
TColor ColorToRGB(TColor color);
QColor ColorToQColor(TColor color);
TColor QColorToColor(const QColor& color);

// A picture with the class library's change notification. The graphic is kept as a QImage;
// an empty QImage means no graphic.
class TPicture
{
public:
    std::function<void(TPicture* sender)> OnChange;

    int32_t Width() const { return image_.width(); }
    int32_t Height() const { return image_.height(); }
    bool Empty() const { return image_.isNull() || image_.width() <= 0 || image_.height() <= 0; }
    const QImage& Graphic() const { return image_; }

    // Takes a copy of the image (QImage shares its data until one side writes).
    void Assign(const QImage& image);
    void Assign(const TPicture& other) { Assign(other.image_); }
    void Clear();
    // Raises the change hook after a caller changed the contents in place (through Canvas()).
    void Changed();
    // The graphic for drawing in place; call Changed() afterwards.
    QImage& Canvas() { return image_; }

private:
    QImage image_;
};

} // namespace platform
