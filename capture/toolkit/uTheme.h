#pragma once
// The colour vocabulary of the day and night looks: 25 colour roles with a day and a night table,
// the palette in force, the mapper that carries colours of existing controls from one palette to
// the other, the dimming of fixed colours at night, and icon lists whose glyphs are drawn from an
// icon font in one tint.

#include "platform/gui/Graphics.h"

#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace capture
{

using platform::TColor;

enum TThemeColor : uint8_t
{
    tcToolbar,
    tcToolLine,
    tcPanel,
    tcPanelHead,
    tcPanelHeadTx,
    tcSection,
    tcSectionLine,
    tcSectionTx,
    tcHint,
    tcPreviewBg,
    tcIcon,
    tcText,
    tcEditBg,
    tcDefBg,
    tcBtnFace,
    tcBtnHot,
    tcBtnDown,
    tcBtnLine,
    tcDisabled,
    tcAccent,
    tcOk,
    tcBusy,
    tcErr,
    tcOverlay,
    tcOverlay2,
    tcCount
};

using TThemePalette = std::array<TColor, tcCount>;

extern const TThemePalette DayPalette;
extern const TThemePalette NightPalette;
extern bool NightMode;

TThemePalette CurrentPalette();
// The palette of `color` in force; short for CurrentPalette()[color].
TColor ThemeColor(TThemeColor color);
// Switches the palette in force and returns the one before; nothing is repainted here.
TThemePalette SetNightMode(bool on);
// At night a colour's brightest channel as red with a fifth of it as green; unchanged by day.
TColor NightColor(TColor c);
TColor MapPaletteColor(TColor c, const TThemePalette& fromPalette, const TThemePalette& toPalette, bool isFont);

// Installed-font test used to choose the icon font; the tests put a list without icon fonts in
// place. An empty function goes back to Qt's font database.
void SetFontInstalledHook(std::function<bool(const QString& family)> hook);
// "Segoe Fluent Icons", else "Segoe MDL2 Assets", else "FontAwesome"; empty when none is
// installed (the search is repeated at the next call).
QString IconFontName();
bool IconFontIsFontAwesome();
QString IconGlyphText(uint16_t code);
uint16_t FontAwesomeCode(uint16_t code);
// Forgets the chosen icon font (the next IconFontName searches again).
void ResetIconFont();

// The section pop-up menu calls it before it is shown; the night painting sets it.
extern std::function<void(QMenu* menu)> ThemeMenuHook;

// An image list of size x size glyphs of one icon font, tinted one colour: each image is an
// alpha mask in that colour, so a new tint renders every glyph again at the same index.
class TIconList
{
public:
    TIconList(int32_t size, TColor color);
    ~TIconList();
    TIconList(const TIconList&) = delete;
    TIconList& operator=(const TIconList&) = delete;

    int32_t Width() const { return size_; }
    int32_t Height() const { return size_; }
    int32_t Count() const { return int32_t(images_.size()); }
    TColor Color() const { return color_; }
    const QImage& Image(int32_t index) const { return images_.at(size_t(index)); }

    int32_t IconIndex(uint16_t code);
    void SetColor(TColor color);
    TIconList* DisabledList();
    uint16_t CodeAt(int32_t index) const;
    // Draws an image; disabled images are drawn faded (glyph images of the companion list are
    // the speed button's business).
    void Draw(QPainter& painter, int32_t x, int32_t y, int32_t index, bool enabled = true) const;

private:
    QImage Render(uint16_t code) const;

    int32_t size_;
    TColor color_;
    std::vector<uint16_t> codes_;
    std::vector<QImage> images_;
    std::unique_ptr<TIconList> disabled_;
};

// Every icon list in existence, in creation order.
const std::vector<TIconList*>& IconLists();

} // namespace capture
